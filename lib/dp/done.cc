// The end of registration (with the user sessions that already exist) and
// the installation of the daemon's encryption keys.
#include <unistd.h>

#include <cstring>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "term/tree.h"

using namespace quorz::dp;
using quorz::term::Kind;
using quorz::term::Term;

extern "C" int quorz_register_done(quorz_daemon_ctx *dx) {
    if (dx->ctl_sock < 0)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Control socket must be connected first");
    if (dx->flags & QUORZ_DAEMON_REGISTERED)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Not allowed after quorz_register_done()");
    if (dx->num_data_cbs > 0 && !dx->trans.init)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Must register transaction init() callback when data callbacks are "
                       "registered");
    if (dx->num_valp_cbs > 0 && !dx->validation.init)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Must register validation init() callback when validation point "
                       "callbacks are registered");
    OutTerm t;
    t.tuple_header(2);
    t.int64(DP_REGISTER_DONE);
    t.int64(dx->daemon_id);
    Reply reply;
    int rv = quorz_request_plain(dx->ctl_sock, t, reply);
    if (rv != QUORZ_OK) return rv;
    const Term &r = reply.term();
    int64_t tag = 0;
    if (!r.is_tuple(2) || !get_int(r[0], tag) || tag != DP_REGISTER_DONE_REPLY) {
        quorz_internal_error("Got bad data");
        rv = ret_err(QUORZ_ERR_INTERNAL, "Got bad data\n");
    } else {
        const Term *cell = &r[1];
        // Walk a proper list; anything else carries no sessions.
        while (cell->is_cons()) {
            bool stop = false;
            for (uint32_t i = 0; i < cell->size && !stop; ++i) {
                quorz_user_info parsed;
                bool is_new = false;
                quorz_user_info *u = nullptr;
                if (parse_usess((*cell)[i], &parsed)) {
                    u = usess_upsert(dx, parsed, &is_new);
                    if (u && is_new) {
                        quorz_trace(QUORZ_LOG_TRACE,
                                    "Picked up old user session: %d for user:%s ctx:%s\n", u->usid,
                                    u->username, u->context);
                    }
                }
                if (!u) {
                    rv = ret_err(QUORZ_ERR_MALLOC, "Failed to mk uinfo");
                    stop = true;
                    break;
                }
                if (dx->usess.start) dx->usess.start(dx, u);
            }
            if (stop) break;
            cell = &cell->tail();
        }
    }
    dx->flags |= QUORZ_DAEMON_REGISTERED;
    return rv;
}

namespace {

// Prints the crypto-key reply for the protocol dump with every binary
// replaced by its size: key material never reaches the output.
void dump_masked(int fd, const Term &t) {
    if (quorz_debug_level < QUORZ_LOG_PROTO || !quorz_debug_stream) return;
    quorz_log_header(quorz_debug_stream, "", fd, "GOT");
    if (t.kind == Kind::Tuple) {
        std::fputc('{', quorz_debug_stream);
        for (uint32_t i = 0; i < t.size; ++i) {
            if (i) std::fputc(',', quorz_debug_stream);
            if (t[i].kind == Kind::Binary) {
                std::fprintf(quorz_debug_stream, "<<...%u bytes>>", t[i].size);
            } else if (t[i].kind == Kind::Atom) {
                std::fprintf(quorz_debug_stream, "%.*s", static_cast<int>(t[i].size), t[i].bytes);
            } else {
                std::fputs("_", quorz_debug_stream);
            }
        }
        std::fputs("}\n", quorz_debug_stream);
    } else {
        std::fputs("<crypto keys>\n", quorz_debug_stream);
    }
}

// Copies the first n bytes of a binary of at least n bytes.
// Whether a key element is a binary holding at least n bytes.
bool holds(const Term &t, std::size_t n) {
    return t.kind == Kind::Binary && t.size >= n;
}

void take(const Term &t, unsigned char *dst, std::size_t n) {
    std::memcpy(dst, t.bytes, n);
}

}  // namespace

extern "C" int quorz_install_crypto_keys(quorz_daemon_ctx *dx) {
    if (dx->ctl_sock < 0)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Control socket must be connected first");
    if (dx->flags & QUORZ_DAEMON_REGISTERED)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Not allowed after quorz_register_done()");
    OutTerm t;
    t.int64(8);
    int rv = quorz_send_term(dx->ctl_sock, t, -1, -1);
    if (rv != QUORZ_OK) return rv;
    // The reply is read here rather than with quorz_recv_term, whose protocol
    // dump would print the keys.
    char *buf;
    std::size_t len;
    rv = quorz_recv_frame(dx->ctl_sock, buf, len, true);
    if (rv < 0) return rv;
    quorz::term::Tree tree;
    // The tree owns (and frees) the buffer; the bytes are wiped first.
    struct Wipe {
        quorz::term::Tree &tree;
        ~Wipe() {
            auto f = tree.frame();
            if (f.data()) explicit_bzero(const_cast<char *>(f.data()), f.size());
        }
    };
    if (tree.adopt(buf, len) != quorz::term::DecodeStatus::Ok) {
        Wipe w{tree};
        return quorz_internal_error("Bad data for crypto keys");
    }
    Wipe wipe{tree};
    const Term &r = tree.root();
    dump_masked(dx->ctl_sock, r);
    if (r.kind != Kind::Tuple || r.size < 7)
        return quorz_internal_error("Bad data for crypto keys");
    quorz_crypto_keys_rec &k = quorz_crypto_keys;
    // A group is installed whole or not at all: a short element must not
    // leave a half-replaced key marked present.
    if (holds(r[0], 8) && holds(r[1], 8) && holds(r[2], 8) && holds(r[3], 8)) {
        take(r[0], k.des3_key1, 8);
        take(r[1], k.des3_key2, 8);
        take(r[2], k.des3_key3, 8);
        take(r[3], k.des3_iv, 8);
        k.des3_keys_present = 1;
    }
    if (holds(r[4], 16) && holds(r[5], 16)) {
        take(r[4], k.aes_key, 16);
        take(r[5], k.aes_iv, 16);
        k.aes_key_present = 1;
    }
    if (holds(r[6], 32)) {
        take(r[6], k.aes256_key, 32);
        k.aes256_key_present = 1;
    }
    return QUORZ_OK;
}
