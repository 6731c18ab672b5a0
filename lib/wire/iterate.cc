// Streamed iteration: the daemon sends items, the library answers each with
// a verdict, until "return", an error, a stop verdict or a suspension.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/alloc.h"
#include "base/diag.h"
#include "value/value_term.h"
#include "wire/wire.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace {

// Atom names are compared over the length of the expected name.
bool atom_starts(const Term &t, std::string_view name) {
    // A prefix match, so the atom returned passes for "return" too. The size is tested first to
    // keep memcmp inside the atom's bytes.
    return t.is_atom() && t.size >= name.size() &&
           std::memcmp(t.bytes, name.data(), name.size()) == 0;
}

// Records the daemon's own text from {Atom, Text} if there is one, else the standard text of code.
// The size bounds the print, so the text needs no terminator. Returns QUORZ_ERR in both cases, for
// the caller to pass on.
int end_with_text(const Term &item, int code) {
    if (item.size == 2 && (item[1].kind == Kind::Binary || item[1].kind == Kind::Atom)) {
        ret_err(code, "%.*s", static_cast<int>(item[1].size), item[1].bytes);
    } else {
        ret_err(code, "%s", quorz_strerror(code));
    }
    return QUORZ_ERR;
}

// Values decoded for one callback, released when the item is done.
struct ItemValues {
    // Left uninitialized until it is decoded; the destructor touches it only when kp_ok is set.
    quorz_hkeypath_t kp;
    bool kp_ok = false;
    quorz_value_t v{}, old{};
    quorz_value_t *news = nullptr;  // diff: array closed by C_NOEXISTS
    // Raised only after an element is filled, as nattrs is, so that an early return releases the
    // finished elements and no uninitialized ones.
    int nnews = 0;
    quorz_attr_value *attrs = nullptr;
    int nattrs = 0;

    ~ItemValues() {
        quorz_release_decoded_value(&v);
        quorz_release_decoded_value(&old);
        for (int k = 0; k < nnews; ++k) quorz_release_decoded_value(&news[k]);
        quorz::mem::release(news);
        for (int k = 0; k < nattrs; ++k) quorz_release_decoded_value(&attrs[k].v);
        quorz::mem::release(attrs);
        if (kp_ok) quorz_release_decoded_hkeypath(&kp);
    }
};

// Decodes Value unless it is the atom undefined; *present says which.
bool optional_value(const Term &t, quorz_value_t *out, bool *present) {
    // Set first, so that out has a defined type when nothing is decoded into it.
    out->type = C_NOEXISTS;
    *present = !t.is_atom("undefined");
    return !*present || quorz_term_to_value(t, out);
}

// Tells the two item shapes apart by size: up to three elements are {Path, Value, Attrs}, the last
// two optional, for h.item; four are {Path, Op, Old, New}, for h.diff. The caller has made sure
// that item[0] exists. Everything handed to a callback is released on return, so a callback must
// not keep the pointers. *verdict is set only when a callback ran.
int handle_item(const Term &item, const quorz_iter_handler &h, void *state, int *verdict) {
    ItemValues vals;
    if (!quorz_term_to_hkeypath(item[0], &vals.kp)) return QUORZ_ERR;
    vals.kp_ok = true;
    if (item.size <= 3) {
        bool has_value = false;
        if (item.size >= 2 && !optional_value(item[1], &vals.v, &has_value)) return QUORZ_ERR;
        // An empty list, or something other than a list, leaves attrs null and nattrs 0: the item
        // counts as having no attributes.
        if (item.size == 3 && item[2].is_proper_list() && !item[2].is_nil()) {
            const Term &list = item[2];
            vals.attrs =
                static_cast<quorz_attr_value *>(quorz_malloc(sizeof(quorz_attr_value) * list.size));
            if (!vals.attrs) return QUORZ_ERR;
            for (uint32_t k = 0; k < list.size; ++k) {
                const Term &pair = list[k];
                if (!pair.is_tuple(2) || !pair[0].is_int())
                    return quorz_internal_error("Internal error, bad attribute value");
                vals.attrs[k].attr = static_cast<uint32_t>(pair[0].low64());
                if (!quorz_term_to_value(pair[1], &vals.attrs[k].v)) return QUORZ_ERR;
                vals.nattrs = static_cast<int>(k) + 1;
            }
        }
        if (!h.item) return quorz_internal_error("Unexpected iteration item");
        *verdict = h.item(&vals.kp, has_value ? &vals.v : nullptr, vals.attrs, vals.nattrs, state);
        return QUORZ_OK;
    }
    int64_t op = 0;
    // The range test keeps the later cast to int from changing the operation.
    if (!item[1].as_i64(op) || op < INT32_MIN || op > INT32_MAX)
        return quorz_internal_error("Internal error, bad diff operation");
    bool has_old = false, has_new = false;
    if (!optional_value(item[2], &vals.old, &has_old)) return QUORZ_ERR;
    const Term &nw = item[3];
    if (!nw.is_atom("undefined")) {
        has_new = true;
        // Callbacks walk the keys of a move to their end marker and read the
        // value after the attribute number: other shapes are refused.
        if ((op == 5 && nw.kind != Kind::Tuple) || (op == 6 && !(nw.is_tuple(2) && nw[0].is_int())))
            return quorz_internal_error("Internal error, bad diff value");
        // The keys of a move get one more slot for the end marker: two keys take three slots, with
        // C_NOEXISTS in news[2]. The size is widened before the addition so that it cannot wrap at
        // 32 bits. The marker is not counted in nnews, as it holds nothing to release.
        if (op == 5) {
            vals.news = static_cast<quorz_value_t *>(
                quorz_malloc(sizeof(quorz_value_t) * (std::size_t{nw.size} + 1)));
            if (!vals.news) return QUORZ_ERR;
            for (uint32_t k = 0; k < nw.size; ++k) {
                if (!quorz_term_to_value(nw[k], &vals.news[k])) return QUORZ_ERR;
                vals.nnews = static_cast<int>(k) + 1;
            }
            vals.news[nw.size].type = C_NOEXISTS;
        } else if (op == 6) {
            vals.news = static_cast<quorz_value_t *>(quorz_malloc(sizeof(quorz_value_t) * 2));
            if (!vals.news) return QUORZ_ERR;
            // An attribute change {Attr, Value} becomes two values, the number as C_UINT32 and
            // then the value. There is no end marker here.
            vals.news[0].type = C_UINT32;
            vals.news[0].val.u32 = static_cast<uint32_t>(nw[0].low64());
            vals.nnews = 1;
            if (!quorz_term_to_value(nw[1], &vals.news[1])) return QUORZ_ERR;
            vals.nnews = 2;
        } else {
            // Any other operation passes exactly one value, without an end marker, so a callback
            // must look at the operation before it reads past the first.
            vals.news = static_cast<quorz_value_t *>(quorz_malloc(sizeof(quorz_value_t)));
            if (!vals.news) return QUORZ_ERR;
            if (!quorz_term_to_value(nw, &vals.news[0])) return QUORZ_ERR;
            vals.nnews = 1;
        }
    }
    if (!h.diff) return quorz_internal_error("Unexpected iteration item");
    *verdict = h.diff(&vals.kp, static_cast<int>(op), has_old ? &vals.old : nullptr,
                      has_new ? vals.news : nullptr, state);
    return QUORZ_OK;
}

}  // namespace

// The daemon waits for an answer to each item, so a bad verdict still sends one: 9 goes out as 1,
// stop, and only then is the error recorded. Verdict 4 counts as bad here; the callers take care
// of it before.
int quorz_iter_reply(int fd, int verdict) {
    bool good = verdict == 1 || verdict == 2 || verdict == 3 || verdict == 5;
    int rv = quorz_send_word(fd, good ? static_cast<uint32_t>(verdict) : 1);
    if (rv != QUORZ_OK) return rv;
    if (!good) return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad return value: %d\n", verdict);
    return QUORZ_OK;
}

// Runs in lockstep with the daemon: one item in, one verdict out. An atom in first place is the
// end of the iteration or an error, anything else is the path of an item. A failure in handle_item
// returns without a verdict being sent.
int quorz_iterate_loop(int fd, const quorz_iter_handler &handler, void *state) {
    for (;;) {
        Reply reply;
        int rv = quorz_recv_term(fd, reply, -1);
        if (rv != QUORZ_OK) return rv;
        if (!reply.has_term) return quorz_internal_error("Failed to decode data");
        const Term &item = reply.term();
        if (item.kind != Kind::Tuple || item.size == 0)
            return quorz_internal_error("Unexpected iteration item");
        if (item[0].is_atom()) {
            if (atom_starts(item[0], "return")) return QUORZ_OK;
            if (atom_starts(item[0], "error")) return end_with_text(item, QUORZ_ERR_NOEXISTS);
            if (atom_starts(item[0], "badstate")) return end_with_text(item, QUORZ_ERR_BADSTATE);
            return quorz_internal_error("Unexpected iteration item");
        }
        int verdict = 0;
        rv = handle_item(item, handler, state, &verdict);
        if (rv != QUORZ_OK) return rv;
        // Suspended: no verdict goes out, so the daemon still waits for the answer to this item.
        // quorz_iterate_resume sends it later.
        if (verdict == 4) return QUORZ_OK;
        rv = quorz_iter_reply(fd, verdict);
        if (rv != QUORZ_OK) return rv;
        // A stop ends the loop once it is sent, without reading a closing "return".
        if (verdict == 1) return QUORZ_OK;
    }
}

int quorz_iterate_resume(int fd, int verdict, const quorz_iter_handler &handler, void *state,
                         const char *trace_name) {
    // Still suspended, so nothing is sent and the item stays unanswered.
    if (verdict == 4) return QUORZ_OK;
    int rv = quorz_iter_reply(fd, verdict);
    if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw("TRACE %s\n", trace_name);
    // After a stop rv is the result of sending it; there are no more items to read.
    if (rv != QUORZ_OK || verdict == 1) return rv;
    return quorz_iterate_loop(fd, handler, state);
}
