/*
 * Fills the flat C session record from a decoded ten-element tuple, in two passes: the required
 * integers are checked first, then the fields are written.
 */
#include "wire/user_session.h"

#include "value/value_term.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace {

// Lenient, unlike get_int: a non-integer address element becomes 0 instead of failing the whole
// term.
uint64_t int_or_0(const Term &t) {
    return t.is_int() ? t.low64() : 0;
}

bool get_int(const Term &t, int64_t &out) {
    if (t.kind != Kind::Int) return false;
    out = t.i;
    return true;
}

}  // namespace

bool quorz_term_to_user_info(const Term &t, quorz_user_info *out) {
    std::memset(out, 0, sizeof *out);
    if (!t.is_tuple(10)) return false;
    int64_t usid, proto, port, stamp, aux;
    // Nothing is written to *out until all five integers pass, so a refusal here leaves it zeroed.
    if (!get_int(t[0], usid) || !get_int(t[4], proto) || !get_int(t[6], port) ||
        !get_int(t[7], stamp) || !get_int(t[9], aux))
        return false;
    out->usid = static_cast<int>(usid);
    quorz_term_text_copy(t[1], out->username, sizeof out->username);
    quorz_term_text_copy(t[2], out->aux_text2, sizeof out->aux_text2);
    quorz_term_text_copy(t[3], out->context, sizeof out->context);
    out->proto = static_cast<int>(proto);
    const Term &a = t[5];
    if (a.is_tuple(4)) {
        out->af = 2;
        for (uint32_t i = 0; i < 4; ++i) out->ip[i] = static_cast<unsigned char>(int_or_0(a[i]));
    } else {
        // An address that is no tuple at all also lands here and keeps the zeroed ip.
        out->af = 10;
        if (a.kind == Kind::Tuple) {
            // Each 16-bit group is stored high byte first: 0x2001 at i = 0 gives ip[0] = 0x20,
            // ip[1] = 0x01. Groups past the eighth are ignored; absent ones stay zero.
            for (uint32_t i = 0; i < a.size && i < 8; ++i) {
                auto w = static_cast<uint16_t>(int_or_0(a[i]));
                out->ip[2 * i] = static_cast<unsigned char>(w >> 8);
                out->ip[2 * i + 1] = static_cast<unsigned char>(w);
            }
        }
    }
    out->port = static_cast<uint16_t>(port);
    out->instance_stamp = static_cast<int>(stamp);
    quorz_term_text_copy(t[8], out->aux_text, sizeof out->aux_text);
    out->aux_int = static_cast<int>(aux);
    return true;
}
