// Values written through an Encoder::Writer, inline where values follow one
// another (value arrays, the objects of bulk replies), so that the writer
// stays in registers from value to value: small values (the kinds of fixed
// size and short texts) behind the writer's check of room, the others
// through its encoder. The forms are those of val_to_term (value_term.h).
#pragma once

#include <quorz/value.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/diag.h"
#include "term/encoder.h"
#include "value/value_term.h"

namespace quorz::value {

using term::Encoder;
using Cursor = Encoder::Cursor;

constexpr auto kNotFound = quorz::term::atom_literal("not_found");

constexpr auto kTrue = quorz::term::atom_literal("true");
constexpr auto kFalse = quorz::term::atom_literal("false");
constexpr auto kDefault = quorz::term::atom_literal("default");

constexpr std::size_t kMaxInt = Encoder::kMaxInt;
// {Kind, - the head of every kind written as a pair.
constexpr std::size_t kKindHead = 2 + kMaxInt;
// The most bytes small_value writes. Of the kinds of fixed size, every
// integer counted at its longest, an IPv6 prefix takes the most:
// {Kind, {{G1, ..., G8}, Len}}.
constexpr std::size_t kMaxSmall = kKindHead + 2 + (2 + 8 * kMaxInt) + kMaxInt;
// Texts up to this length are small values too, {Kind, <<Text>>} included.
constexpr std::size_t kMaxShortText = kMaxSmall - kKindHead - 5;

inline bool short_text(const struct quorz_buf &buf) {
    return buf.ptr && buf.size <= kMaxShortText;
}

// {Kind, through an encoder or a cursor.
inline void kind_tuple(Encoder &enc, uint32_t kind) {
    enc.tuple_header(2);
    enc.uint64(kind);
}

[[gnu::always_inline]] inline void kind_tuple(Cursor &c, uint32_t kind) {
    c.tuple_header(2);
    c.uint64(kind);
}

[[gnu::always_inline]] inline void ipv4(Cursor &c, const struct in_addr &ip) {
    const auto *b = reinterpret_cast<const uint8_t *>(&ip.s_addr);
    c.tuple_header(4);
    for (int k = 0; k < 4; ++k) c.uint64(b[k]);
}

[[gnu::always_inline]] inline void ipv6(Cursor &c, const struct in6_addr &ip) {
    const uint8_t *b = ip.s6_addr;
    c.tuple_header(8);
    for (int k = 0; k < 8; ++k) c.uint64(static_cast<uint32_t>(b[2 * k] << 8 | b[2 * k + 1]));
}

[[gnu::always_inline]] inline void timezone(Cursor &c, int8_t hours, int8_t minutes) {
    if (hours == QUORZ_NO_TIMEZONE) {
        c.nil();
        c.uint64(0);
    } else {
        c.int64(hours);
        c.int64(minutes);
    }
}

// Writes v at out when its term takes at most kMaxSmall bytes and the value
// needs no check: the kinds of fixed size, and short texts. False, with
// nothing written, for the others, which other_value writes or refuses (a
// missing text among them). Inlined where values are written one after the
// other, so that the cursor stays in a register from value to value.
[[gnu::always_inline]] inline bool small_value(Cursor &out, const quorz_value_t &v) {
    Cursor c = out;  // a local cursor stays in a register (see Cursor)
    const auto &u = v.val;
    switch (v.type) {
        case C_STR: {
            if (!u.s) return false;
            std::size_t n = strnlen(u.s, kMaxShortText + 1);
            if (n > kMaxShortText) return false;
            c.binary(u.s, n);
            break;
        }
        case C_BUF:
            if (!short_text(u.buf)) return false;
            c.binary(u.buf.ptr, u.buf.size);
            break;
        case C_BINARY:
        case C_HEXSTR:
        case C_BITBIG:
            if (!short_text(u.buf)) return false;
            kind_tuple(c, v.type);
            c.binary(u.buf.ptr, u.buf.size);
            break;
        case C_NOEXISTS:
            c.literal(kNotFound);
            break;
        case C_XMLTAG:
            c.cons_header();
            c.uint64(u.xmltag.ns);
            c.uint64(u.xmltag.tag);
            break;
        case C_INT8:
            kind_tuple(c, C_INT8);
            c.int64(u.i8);
            break;
        case C_INT16:
            kind_tuple(c, C_INT16);
            c.int64(u.i16);
            break;
        case C_INT32:
            c.int64(u.i32);
            break;
        case C_INT64:
            kind_tuple(c, C_INT64);
            c.int64(u.i64);
            break;
        case C_UINT8:
            kind_tuple(c, C_UINT8);
            c.uint64(u.u8);
            break;
        case C_UINT16:
            kind_tuple(c, C_UINT16);
            c.uint64(u.u16);
            break;
        case C_UINT32:
            kind_tuple(c, C_UINT32);
            c.uint64(u.u32);
            break;
        case C_UINT64:
            kind_tuple(c, C_UINT64);
            c.uint64(u.u64);
            break;
        case C_IPV4:
            ipv4(c, u.ip);
            break;
        case C_IPV6:
            ipv6(c, u.ip6);
            break;
        case C_BOOL:
            if (u.boolean) {
                c.literal(kTrue);
            } else {
                c.literal(kFalse);
            }
            break;
        case C_DATETIME: {
            const auto &dt = u.datetime;
            kind_tuple(c, C_DATETIME);
            c.tuple_header(9);
            c.int64(dt.year);
            c.uint64(dt.month);
            c.uint64(dt.day);
            c.uint64(dt.hour);
            c.uint64(dt.min);
            c.uint64(dt.sec);
            c.uint64(dt.micro);
            timezone(c, dt.timezone, dt.timezone_minutes);
            break;
        }
        case C_DATE: {
            const auto &d = u.date;
            kind_tuple(c, C_DATE);
            c.tuple_header(5);
            c.int64(d.year);
            c.uint64(d.month);
            c.uint64(d.day);
            timezone(c, d.timezone, d.timezone_minutes);
            break;
        }
        case C_TIME: {
            const auto &t = u.time;
            kind_tuple(c, C_TIME);
            c.tuple_header(6);
            c.uint64(t.hour);
            c.uint64(t.min);
            c.uint64(t.sec);
            c.uint64(t.micro);
            timezone(c, t.timezone, t.timezone_minutes);
            break;
        }
        case C_DURATION: {
            const auto &d = u.duration;
            kind_tuple(c, C_DURATION);
            c.tuple_header(7);
            c.int64(static_cast<int32_t>(d.years));
            c.uint64(d.months);
            c.uint64(d.days);
            c.uint64(d.hours);
            c.uint64(d.mins);
            c.uint64(d.secs);
            c.uint64(d.micros);
            break;
        }
        case C_ENUM_VALUE:
            kind_tuple(c, C_ENUM_VALUE);
            c.int64(u.enumvalue);
            break;
        case C_BIT32:
            kind_tuple(c, C_BIT32);
            c.uint64(u.b32);
            break;
        case C_BIT64:
            kind_tuple(c, C_BIT64);
            c.uint64(u.b64);
            break;
        case C_IPV4PREFIX:
        case C_IPV4_AND_PLEN:
            kind_tuple(c, v.type);
            c.tuple_header(2);
            ipv4(c, u.ipv4prefix.ip);
            c.uint64(u.ipv4prefix.len);
            break;
        case C_IPV6PREFIX:
        case C_IPV6_AND_PLEN:
            kind_tuple(c, v.type);
            c.tuple_header(2);
            ipv6(c, u.ipv6prefix.ip6);
            c.uint64(u.ipv6prefix.len);
            break;
        case C_DEFAULT:
            c.literal(kDefault);
            break;
        case C_DECIMAL64:
            kind_tuple(c, C_DECIMAL64);
            c.tuple_header(2);
            c.int64(u.d64.value);
            c.uint64(u.d64.fraction_digits);
            break;
        case C_IDENTITYREF:
            kind_tuple(c, C_IDENTITYREF);
            c.tuple_header(2);
            c.uint64(u.idref.ns);
            c.uint64(u.idref.id);
            break;
        case C_DQUAD:
            kind_tuple(c, C_DQUAD);
            c.binary(u.dquad.quad, 4);
            break;
        default:
            return false;
    }
    out = c;
    return true;
}

// The values that small_value leaves: long texts, lists, keypaths, values
// that need a check, and the refusals (code 5).
bool other_value(Encoder &enc, const quorz_value_t *v);

// One value's term, as val_to_term writes it (value_term.h), for a value
// that follows forms just written into enc (the head of a reply, say): a
// 32-bit integer, the commonest leaf, in place behind the encoder's check of
// room, without a call; the others, and a failed encoder, by val_to_term.
[[gnu::always_inline]] inline bool value_in_place(Encoder &enc, const quorz_value_t &v) {
    if (v.type == C_INT32) {
        if (Encoder::Run run{enc, kMaxInt}) {
            run.int32(v.val.i32);
            return true;
        }
    }
    return val_to_term(enc, &v);
}

// Writes v through w: a small value behind the writer's check of room, the
// others through its encoder.
[[gnu::always_inline]] inline bool value_step(Encoder::Writer &w, const quorz_value_t &v) {
    if (!w.reserve(kMaxSmall)) return false;  // the encoder has failed
    if (small_value(w, v)) return true;
    return other_value(w.pause(), &v);
}

// The n items as a tuple or a proper list through w, each written by
// step(w, item). False when one cannot be sent (code 5), memory ran out
// (code 20) or n < 0; what was written stays, for the caller to roll back or
// discard.
template <class Item, class Step>
[[gnu::always_inline]] inline bool write_sequence(Encoder::Writer &w, const Item *items, int n,
                                                  bool tuple, Step step) {
    if (n < 0 || !w.reserve(5)) return false;
    auto count = static_cast<uint32_t>(n);
    if (tuple) {
        w.tuple_header(count);
    } else if (count == 0) {
        w.nil();
    } else {
        w.list_header(count);
    }
    bool ok = true;
    for (const Item *item = items, *end = items + count; ok && item != end; ++item)
        ok = step(w, *item);
    if (ok && !tuple && count > 0) {
        ok = w.reserve(1);
        if (ok) w.nil();
    }
    if (!ok && w.pause().out_of_memory()) quorz_set_errno(QUORZ_ERR_MALLOC);
    return ok;
}

// value_step as a function object, for write_sequence.
struct ValueStep {
    [[gnu::always_inline]] bool operator()(Encoder::Writer &w, const quorz_value_t &v) const {
        return value_step(w, v);
    }
};

// The n values as a proper list, byte for byte as quorz_values_to_term
// writes them.
[[gnu::always_inline]] inline bool write_value_list(Encoder::Writer &w, const quorz_value_t *vs,
                                                    int n) {
    return write_sequence(w, vs, n, false, ValueStep{});
}

}  // namespace quorz::value
