// Term walking, addresses and the frames of notification sockets.

#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "dp/notify.h"
#include "term/printer.h"
#include "term/tree.h"
#include "wire/wire.h"

using quorz::term::Kind;

namespace quorz::dp {

bool copy_text(const Term &t, char *dst, std::size_t size) {
    dst[0] = '\0';
    if (!is_text(t)) return false;
    std::size_t n = t.size < size - 1 ? t.size : size - 1;
    std::memcpy(dst, t.bytes, n);
    dst[n] = '\0';
    return true;
}

char *dup_text(const Term &t) {
    if (!is_text(t)) return nullptr;
    auto *s = static_cast<char *>(quorz_malloc(static_cast<std::size_t>(t.size) + 1));
    if (!s) return nullptr;
    std::memcpy(s, t.bytes, t.size);
    s[t.size] = '\0';
    return s;
}

bool int_of(const Term &t, int &out) {
    if (t.kind != Kind::Int) return false;
    out = static_cast<int>(t.i);
    return true;
}

void address_term(OutTerm &out, int af, const unsigned char *b) {
    if (af == AF_INET) {
        out.tuple_header(4);
        for (int k = 0; k < 4; ++k) out.int64(b[k]);
    } else if (af == AF_INET6) {
        out.tuple_header(8);
        for (int k = 0; k < 8; ++k) out.int64(b[2 * k] << 8 | b[2 * k + 1]);
    } else {
        out.atom("none");
    }
}

bool address_of(const Term &t, quorz_ip &out) {
    std::memset(&out, 0, sizeof out);
    auto *b = reinterpret_cast<unsigned char *>(&out.ip);
    if (t.is_tuple(4)) {
        for (uint32_t k = 0; k < 4; ++k) {
            if (!t[k].is_int()) return false;
            b[k] = static_cast<unsigned char>(t[k].low64());
        }
        out.af = AF_INET;
        return true;
    }
    if (t.is_tuple(8)) {
        for (uint32_t k = 0; k < 8; ++k) {
            if (!t[k].is_int()) return false;
            auto g = static_cast<uint16_t>(t[k].low64());
            b[2 * k] = static_cast<unsigned char>(g >> 8);
            b[2 * k + 1] = static_cast<unsigned char>(g);
        }
        out.af = AF_INET6;
        return true;
    }
    return false;
}

void release_nctx(quorz_notification_ctx *n) {
    error_clear(&n->error);
    std::free(n->name);
    std::free(n->ctx_name);
    std::free(n);
}

namespace {

void put_u32(char *at, uint32_t v) {
    at[0] = static_cast<char>(v >> 24);
    at[1] = static_cast<char>(v >> 16);
    at[2] = static_cast<char>(v >> 8);
    at[3] = static_cast<char>(v);
}

// The protocol dump of a sent notification message.
void dump_sent(int fd, const OutTerm &term) {
    static thread_local char text[65536];
    quorz::term::Tree copy;
    if (copy.decode_copy({reinterpret_cast<const uint8_t *>(term.term_data()), term.term_size()}) !=
        quorz::term::DecodeStatus::Ok)
        return;
    quorz::term::print_term(copy.root(), text, sizeof text);
    quorz_log_header(quorz_debug_stream, "\n", fd, "SEND");
    std::fprintf(quorz_debug_stream, "op=%d isrel=0 th=-1 %s\n", NOTIF_OPERATION, text);
}

}  // namespace

int send_notification(int fd, OutTerm &term) {
    if (!term.ok()) {
        if (term.out_of_memory()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
        return quorz_internal_error("failed to encode");
    }
    char *start = term.data() + kFrameHeader - 8;
    std::size_t total = 8 + term.term_size();
    put_u32(start, static_cast<uint32_t>(total - 4));
    put_u32(start + 4, NOTIF_OPERATION);
    int rv = quorz_send_bytes(fd, start, total);
    if (rv == QUORZ_OK && quorz_debug_level >= QUORZ_LOG_PROTO && quorz_debug_stream)
        dump_sent(fd, term);
    return rv;
}

}  // namespace quorz::dp
