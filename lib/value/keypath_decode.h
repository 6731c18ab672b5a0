// Reading a keypath term into the rows of a quorz_hkeypath_t, inline for the
// readers on a request's path: the data callbacks decode one keypath for
// every request. quorz_term_to_hkeypath (value_term.h) is the same decoder
// behind a call.
#pragma once

#include <quorz/value.h>

#include <cstdint>

#include "base/diag.h"
#include "term/term.h"

namespace quorz::value {

enum class Fail { None, Bad, NoMemory };

// The decoder's result; on Bad the innermost offending term is reported once.
struct Outcome {
    Fail fail = Fail::None;
    explicit operator bool() const { return fail == Fail::None; }
};

inline Outcome ok() {
    return {};
}

inline void set_buf(quorz_value_t *v, uint32_t kind, const quorz::term::Term &bytes) {
    v->type = kind;
    v->val.buf.size = bytes.size;
    v->val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.bytes));
}

// Reads the kinds of the keys of most keypaths and of most leaves,
// integers and binaries; false, with v untouched, for any other term.
[[gnu::always_inline]] inline bool decode_common(const quorz::term::Term &t, quorz_value_t *v) {
    if (t.kind == quorz::term::Kind::Binary) {
        set_buf(v, C_BUF, t);
        return true;
    }
    if (t.kind == quorz::term::Kind::Int) {
        v->type = C_INT32;
        v->val.i32 = static_cast<int32_t>(t.low64());
        return true;
    }
    return false;
}

inline void end_row(quorz_value_t *row, int k) {
    if (k < MAXKEYLEN) row[k].type = C_NOEXISTS;
}

// Reads the keys of a tuple element from key k on into row, ended by
// C_NOEXISTS when there is room; false, with the error recorded and the row
// released, when a key does not decode or cannot be held. Sets *owns when a
// key holds memory the decoder allocated.
[[gnu::noinline]] Outcome decode_keys_from(const quorz::term::Term &e, quorz_value_t *row,
                                           uint32_t k, bool *owns);

// decode_keys_from(e, row, 0, owns). The keys decode_common() reads (most
// are) are read here without a call.
[[gnu::always_inline]] inline Outcome decode_keys(const quorz::term::Term &e, quorz_value_t *row,
                                                  bool *owns) {
    // The keys in locals: the values' pointer stores could otherwise be
    // taken to change the term and have it read again for every key.
    const quorz::term::Term *keys = e.items;
    uint32_t size = e.size;
    for (uint32_t k = 0; k < size; ++k) {
        if (!decode_common(keys[k], &row[k])) return decode_keys_from(e, row, k, owns);
    }
    end_row(row, static_cast<int>(size));
    return ok();
}

// The failures of a keypath at its element i, the rows before it released:
// an element whose keys did not decode (the error is recorded), an element
// of no keypath form, and a tuple of too many keys.
[[gnu::noinline]] Outcome refuse_keypath(quorz_hkeypath_t *hkp, uint32_t i, Outcome o);
[[gnu::noinline]] Outcome bad_keypath(quorz_hkeypath_t *hkp, uint32_t i);
[[gnu::noinline]] Outcome too_many_keys(quorz_hkeypath_t *hkp, uint32_t i);

// See quorz_term_to_hkeypath; *owns is always set.
[[gnu::always_inline]] inline Outcome decode_hkeypath(const quorz::term::Term &t,
                                                      quorz_hkeypath_t *hkp, bool *owns) {
    using quorz::term::Kind;
    *owns = false;
    if (!t.is_proper_list()) {
        quorz_internal_error("Bad keypath value\n");
        return {Fail::Bad};
    }
    uint32_t n = t.is_nil() ? 0 : t.size;
    if (n > MAXDEPTH) {
        quorz_internal_error("Maxdepth (%d) of config tree overrun", MAXDEPTH);
        return {Fail::Bad};
    }
    // A bare tag takes the namespace of the next [Ns|Tag] element towards
    // the root; pending is the first bare tag row still waiting for one.
    uint32_t pending = n;
    const quorz::term::Term *elements =
        n > 0 ? t.items : nullptr;  // in a local, as in decode_keys()
    quorz_value_t *row = hkp->v[0];
    for (uint32_t i = 0; i < n; ++i, row += MAXKEYLEN) {
        const quorz::term::Term &e = elements[i];
        if (e.kind == Kind::Int) {
            row[0].type = C_XMLTAG;
            row[0].val.xmltag.tag = static_cast<uint32_t>(e.low64());
            row[0].val.xmltag.ns = 0;
            end_row(row, 1);
            if (pending == n) pending = i;
            continue;
        }
        if (e.kind == Kind::Tuple) {
            if (e.size > MAXKEYLEN) return too_many_keys(hkp, i);
            if (Outcome o = decode_keys(e, row, owns); !o) return refuse_keypath(hkp, i, o);
            continue;
        }
        if (!(e.is_cons() && e.size == 1 && e[0].is_int() && e.tail().is_int()))
            return bad_keypath(hkp, i);
        // [Ns|Tag]: both read before the row is written.
        auto ns = static_cast<uint32_t>(e[0].low64());
        auto tag = static_cast<uint32_t>(e.tail().low64());
        row[0].type = C_XMLTAG;
        row[0].val.xmltag.tag = tag;
        row[0].val.xmltag.ns = ns;
        end_row(row, 1);
        for (uint32_t r = pending; r < i; ++r) {
            if (hkp->v[r][0].type == C_XMLTAG) hkp->v[r][0].val.xmltag.ns = ns;
        }
        pending = n;
    }
    hkp->len = static_cast<int32_t>(n);
    if (n < MAXDEPTH) row[0].type = C_NOEXISTS;
    return ok();
}

}  // namespace quorz::value
