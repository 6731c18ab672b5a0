// Terms read back into values, keypaths and tag/value elements. Buffers of
// decoded values point into the term; list arrays, keypaths and OID records
// are allocated with quorz_malloc and released by quorz_release_decoded_value.
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "term/printer.h"
#include "value/keypath_decode.h"
#include "value/value_term.h"

using quorz::term::Kind;
using namespace quorz::value;

namespace {

// Unlike bad(), this prints no term: running out of memory says nothing about the input.
Outcome no_memory() {
    return {Fail::NoMemory};
}

// Reports t once. Callers that get a failed Outcome from a nested decode pass it on as it is
// instead of calling bad() again, so the term printed is the innermost one. The text is built only
// when debug output is on and has a stream.
Outcome bad(const Term &t) {
    if (quorz_debug_level >= QUORZ_LOG_DEBUG && quorz_debug_stream) {
        char text[4096];
        quorz::term::print_term(t, text, sizeof text);
        std::fprintf(quorz_debug_stream, "BADTERM: %s\n", text);
    }
    quorz_internal_error("Internal error, Bad term value");
    return {Fail::Bad};
}

// Takes the low 64 bits with no range check; callers then narrow to the field they fill. A payload
// of 300 for C_UINT8, for example, is stored as 44.
bool uint_of(const Term &t, uint64_t &out) {
    if (!t.is_int()) return false;
    out = t.low64();
    return true;
}

// The four numbers go into s_addr byte by byte in memory order, so {10,0,0,1} gives network byte
// order on any host. On false, ip may be partly written; callers set the value's type only after
// success.
bool ipv4_of(const Term &t, struct in_addr &ip) {
    if (!t.is_tuple(4)) return false;
    auto *b = reinterpret_cast<uint8_t *>(&ip.s_addr);
    for (int k = 0; k < 4; ++k) {
        if (!t[k].is_int()) return false;
        b[k] = static_cast<uint8_t>(t[k].low64());
    }
    return true;
}

bool ipv6_of(const Term &t, struct in6_addr &ip) {
    if (!t.is_tuple(8)) return false;
    for (int k = 0; k < 8; ++k) {
        if (!t[k].is_int()) return false;
        // Each element is a 16-bit group, stored high byte first: 0x2001 as the first group gives
        // bytes 0x20 and 0x01.
        auto g = static_cast<uint16_t>(t[k].low64());
        ip.s6_addr[2 * k] = static_cast<uint8_t>(g >> 8);
        ip.s6_addr[2 * k + 1] = static_cast<uint8_t>(g);
    }
    return true;
}

// An empty list for the hours means that no timezone is given and is stored as QUORZ_NO_TIMEZONE.
// The minutes must be an integer even then.
bool timezone_of(const Term &hours, const Term &minutes, int8_t &h, int8_t &m) {
    if (hours.is_nil()) {
        h = QUORZ_NO_TIMEZONE;
    } else if (hours.is_int()) {
        h = static_cast<int8_t>(hours.low64());
    } else {
        return false;
    }
    if (!minutes.is_int()) return false;
    m = static_cast<int8_t>(minutes.low64());
    return true;
}

// Reads n unsigned fields of a tuple; false when one is not an integer.
bool fields(const Term &t, uint32_t arity, uint64_t *out, uint32_t n) {
    // The arity is checked before any element is read. n may be smaller than arity: the date and
    // time kinds read their last two elements with timezone_of instead, because the hours there
    // may be an empty list.
    if (!t.is_tuple(arity)) return false;
    for (uint32_t k = 0; k < n; ++k) {
        if (!uint_of(t[k], out[k])) return false;
    }
    return true;
}

// Declared ahead because the decoders are mutually recursive: decode() calls decode_other(), which
// reaches decode() again through decode_list().
Outcome decode_other(const Term &t, quorz_value_t *v);

// A term as a value: decode_common(), or decode_other() for the rest.
[[gnu::always_inline]] inline Outcome decode(const Term &t, quorz_value_t *v) {
    if (decode_common(t, v)) return ok();
    return decode_other(t, v);
}

Outcome decode_list(const Term &t, quorz_value_t *v) {
    if (!t.is_proper_list()) return bad(t);
    uint32_t n = t.is_nil() ? 0 : t.size;
    // An empty list still gets room for one value, so a null pointer here can only mean that
    // allocation failed. The array's owner is then the same for n of 0 as for other sizes.
    auto *items = static_cast<quorz_value_t *>(quorz_malloc(sizeof(quorz_value_t) * (n ? n : 1)));
    if (!items) return no_memory();
    for (uint32_t k = 0; k < n; ++k) {
        Outcome o = decode(t[k], &items[k]);
        if (!o) {
            // Item k has cleaned up after itself, so only items 0 to k-1 are released. With k = 2,
            // items 0 and 1 go, then the array; *v has not been written.
            for (uint32_t j = 0; j < k; ++j) quorz_release_decoded_value(&items[j]);
            quorz::mem::release(items);
            return o;
        }
    }
    v->type = C_LIST;
    v->val.list.size = n;
    v->val.list.ptr = items;
    return ok();
}

// {Kind, Payload}: a value whose kind travels with it.
Outcome decode_tagged(const Term &t, quorz_value_t *v) {
    // The caller has checked that t is a pair. In the cases below v->type is set only after the
    // payload's checks and allocations have succeeded, so a failure leaves the old type in place,
    // though some payload bytes may already have changed. A new kind should keep that order, since
    // callers do not release a value that failed to decode.
    uint64_t kind;
    if (!uint_of(t[0], kind)) return bad(t);
    const Term &p = t[1];
    uint64_t f[9];
    auto &u = v->val;
    switch (kind) {
        case C_INT8:
        case C_INT16:
        case C_INT32:
        case C_INT64:
        case C_UINT8:
        case C_UINT16:
        case C_UINT32:
        case C_UINT64:
        case C_ENUM_VALUE:
        case C_BIT32:
        case C_BIT64: {
            uint64_t x;
            if (!uint_of(p, x)) return bad(t);
            v->type = static_cast<uint32_t>(kind);
            // Picks the union member that matches the kind. The default is C_BIT64, the one kind
            // of the outer case list not named here.
            switch (kind) {
                case C_INT8:
                    u.i8 = static_cast<int8_t>(x);
                    break;
                case C_INT16:
                    u.i16 = static_cast<int16_t>(x);
                    break;
                case C_INT32:
                    u.i32 = static_cast<int32_t>(x);
                    break;
                case C_INT64:
                    u.i64 = static_cast<int64_t>(x);
                    break;
                case C_UINT8:
                    u.u8 = static_cast<uint8_t>(x);
                    break;
                case C_UINT16:
                    u.u16 = static_cast<uint16_t>(x);
                    break;
                case C_UINT32:
                    u.u32 = static_cast<uint32_t>(x);
                    break;
                case C_UINT64:
                    u.u64 = x;
                    break;
                case C_ENUM_VALUE:
                    u.enumvalue = static_cast<int32_t>(x);
                    break;
                case C_BIT32:
                    u.b32 = static_cast<uint32_t>(x);
                    break;
                default:
                    u.b64 = x;
                    break;
            }
            return ok();
        }
        case C_QNAME: {
            if (!p.is_tuple(2) || !p[1].is_atom() || !p[0].is_atom()) return bad(t);
            v->type = C_QNAME;
            // The atom undefined stands for a name without a prefix. Size 0 is what
            // quorz_value_dup_bufs and the release code test before they touch the prefix pointer.
            if (p[0].is_atom("undefined")) {
                u.qname.prefix.size = 0;
                u.qname.prefix.ptr = nullptr;
            } else {
                u.qname.prefix.size = p[0].size;
                u.qname.prefix.ptr =
                    reinterpret_cast<unsigned char *>(const_cast<char *>(p[0].bytes));
            }
            u.qname.name.size = p[1].size;
            // Prefix and name both point at the atoms' text inside the term, so the term must
            // outlive the value unless quorz_value_dup_bufs gives it bytes of its own.
            u.qname.name.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>(p[1].bytes));
            return ok();
        }
        case C_DATETIME: {
            // Nine elements: seven plain numbers, then timezone hours and minutes at 7 and 8.
            // C_DATE and C_TIME follow the same pattern with three and four numbers.
            if (!fields(p, 9, f, 7)) return bad(t);
            auto &dt = u.datetime;
            if (!timezone_of(p[7], p[8], dt.timezone, dt.timezone_minutes)) return bad(t);
            v->type = C_DATETIME;
            dt.year = static_cast<int16_t>(f[0]);
            dt.month = static_cast<uint8_t>(f[1]);
            dt.day = static_cast<uint8_t>(f[2]);
            dt.hour = static_cast<uint8_t>(f[3]);
            dt.min = static_cast<uint8_t>(f[4]);
            dt.sec = static_cast<uint8_t>(f[5]);
            dt.micro = static_cast<uint32_t>(f[6]);
            return ok();
        }
        case C_DATE: {
            if (!fields(p, 5, f, 3)) return bad(t);
            auto &d = u.date;
            if (!timezone_of(p[3], p[4], d.timezone, d.timezone_minutes)) return bad(t);
            v->type = C_DATE;
            d.year = static_cast<int16_t>(f[0]);
            d.month = static_cast<uint8_t>(f[1]);
            d.day = static_cast<uint8_t>(f[2]);
            return ok();
        }
        case C_TIME: {
            if (!fields(p, 6, f, 4)) return bad(t);
            auto &tm = u.time;
            if (!timezone_of(p[4], p[5], tm.timezone, tm.timezone_minutes)) return bad(t);
            v->type = C_TIME;
            tm.hour = static_cast<uint8_t>(f[0]);
            tm.min = static_cast<uint8_t>(f[1]);
            tm.sec = static_cast<uint8_t>(f[2]);
            tm.micro = static_cast<uint32_t>(f[3]);
            return ok();
        }
        case C_DURATION: {
            // A duration has no timezone, so all seven elements are plain numbers.
            if (!fields(p, 7, f, 7)) return bad(t);
            v->type = C_DURATION;
            auto &d = u.duration;
            d.years = static_cast<uint32_t>(f[0]);
            d.months = static_cast<uint32_t>(f[1]);
            d.days = static_cast<uint32_t>(f[2]);
            d.hours = static_cast<uint32_t>(f[3]);
            d.mins = static_cast<uint32_t>(f[4]);
            d.secs = static_cast<uint32_t>(f[5]);
            d.micros = static_cast<uint32_t>(f[6]);
            return ok();
        }
        case C_OBJECTREF: {
            auto *hkp = static_cast<quorz_hkeypath_t *>(quorz_malloc(sizeof(quorz_hkeypath_t)));
            if (!hkp) return no_memory();
            // Required by decode_hkeypath but not used: a C_OBJECTREF value owns at least its
            // keypath record, whatever its keys hold.
            bool owns;
            Outcome o = decode_hkeypath(p, hkp, &owns);
            if (!o) {
                // decode_hkeypath has already released the keys it had read, so only the record is
                // left.
                quorz::mem::release(hkp);
                return o;
            }
            v->type = C_OBJECTREF;
            u.hkp = hkp;
            return ok();
        }
        case C_OID: {
            // Tested before the allocation, so that this return has nothing to free.
            if (p.kind != Kind::Binary) return bad(t);
            auto *oid = static_cast<quorz_snmp_oid_t *>(quorz_malloc(sizeof(quorz_snmp_oid_t)));
            if (!oid) return no_memory();
            // The binary holds four bytes for each number. Division drops an incomplete tail, so 9
            // bytes give 2 numbers, and the count is then capped at the size of the record's
            // array.
            uint32_t n = p.size / 4;
            if (n > QUORZ_MAX_OID_LEN) n = QUORZ_MAX_OID_LEN;
            // Read as unsigned bytes, so that values above 127 are not sign-extended when they are
            // combined. The order is high byte first: 0, 0, 1, 2 gives 258.
            const auto *b = reinterpret_cast<const uint8_t *>(p.bytes);
            for (uint32_t k = 0; k < n; ++k) {
                oid->oid[k] = static_cast<uint32_t>(b[4 * k]) << 24 |
                              static_cast<uint32_t>(b[4 * k + 1]) << 16 |
                              static_cast<uint32_t>(b[4 * k + 2]) << 8 | b[4 * k + 3];
            }
            oid->len = n;
            v->type = C_OID;
            u.oidp = oid;
            return ok();
        }
        case C_BINARY:
        case C_HEXSTR:
        case C_BITBIG:
            if (p.kind != Kind::Binary) return bad(t);
            set_buf(v, static_cast<uint32_t>(kind), p);
            return ok();
        case C_DQUAD:
            // The exact size is needed because four bytes are copied into the value itself; unlike
            // the binary kinds above, the result does not point into the term.
            if (p.kind != Kind::Binary || p.size != 4) return bad(t);
            v->type = C_DQUAD;
            std::memcpy(u.dquad.quad, p.bytes, 4);
            return ok();
        case C_IPV4PREFIX:
        case C_IPV4_AND_PLEN: {
            uint64_t len;
            // The order of the tests matters: p is indexed only after it is known to be a pair.
            // The address is written straight into the union, before the length has been checked.
            if (!p.is_tuple(2) || !ipv4_of(p[0], u.ipv4prefix.ip) || !uint_of(p[1], len))
                return bad(t);
            v->type = static_cast<uint32_t>(kind);
            u.ipv4prefix.len = static_cast<uint8_t>(len);
            return ok();
        }
        case C_IPV6PREFIX:
        case C_IPV6_AND_PLEN: {
            uint64_t len;
            if (!p.is_tuple(2) || !ipv6_of(p[0], u.ipv6prefix.ip6) || !uint_of(p[1], len))
                return bad(t);
            v->type = static_cast<uint32_t>(kind);
            u.ipv6prefix.len = static_cast<uint8_t>(len);
            return ok();
        }
        case C_DECIMAL64: {
            uint64_t value, digits;
            if (!p.is_tuple(2) || !uint_of(p[0], value) || !uint_of(p[1], digits)) return bad(t);
            v->type = C_DECIMAL64;
            // The integer and its number of fraction digits are kept apart, so no precision is
            // lost to floating point: 314 with 2 digits stands for 3.14.
            u.d64.value = static_cast<int64_t>(value);
            u.d64.fraction_digits = static_cast<uint8_t>(digits);
            return ok();
        }
        case C_IDENTITYREF: {
            uint64_t ns, id;
            if (!p.is_tuple(2) || !uint_of(p[0], ns) || !uint_of(p[1], id)) return bad(t);
            v->type = C_IDENTITYREF;
            u.idref.ns = static_cast<uint32_t>(ns);
            u.idref.id = static_cast<uint32_t>(id);
            return ok();
        }
        default:
            return bad(t);
    }
}

// The kinds decode() leaves to it: all but integers and binaries.
Outcome decode_other(const Term &t, quorz_value_t *v) {
    switch (t.kind) {
        case Kind::Atom:
            // Four atoms have a meaning of their own here. Any other atom becomes a C_BUF over its
            // text, so a reader cannot tell it from a binary with the same bytes.
            if (t.is_atom("true") || t.is_atom("false")) {
                v->type = C_BOOL;
                v->val.boolean = t.is_atom("true");
            } else if (t.is_atom("not_found")) {
                v->type = C_NOEXISTS;
            } else if (t.is_atom("default")) {
                v->type = C_DEFAULT;
            } else {
                set_buf(v, C_BUF, t);
            }
            return ok();
        case Kind::Float:
            v->type = C_DOUBLE;
            v->val.d = t.d;
            return ok();
        case Kind::List:
            // An integer tail marks the improper list [Ns|Tag]: [5|7] gives ns 5 and tag 7. It
            // must have exactly one integer before the tail. Lists with any other tail go on to
            // decode_list, which refuses those that are not proper.
            if (t.tail().is_int()) {
                if (t.size != 1 || !t[0].is_int()) return bad(t);
                v->type = C_XMLTAG;
                v->val.xmltag.ns = static_cast<uint32_t>(t[0].low64());
                v->val.xmltag.tag = static_cast<uint32_t>(t.tail().low64());
                return ok();
            }
            return decode_list(t, v);
        case Kind::Nil:
            return decode_list(t, v);
        case Kind::Tuple:
            // A tuple's size alone selects its form: 4 is an IPv4 address, 8 an IPv6 address and 2
            // a {Kind, Payload} pair. Other sizes are refused.
            if (t.size == 4) {
                if (!ipv4_of(t, v->val.ip)) return bad(t);
                v->type = C_IPV4;
                return ok();
            }
            if (t.size == 8) {
                if (!ipv6_of(t, v->val.ip6)) return bad(t);
                v->type = C_IPV6;
                return ok();
            }
            if (t.size == 2) return decode_tagged(t, v);
            return bad(t);
        default:
            return bad(t);
    }
}

// Releases the keys of a row of keys, up to its end.
void release_keys(quorz_value_t *row) {
    // The row must have its end marker, or be full, before this is called. Releasing a key can
    // turn it into C_NOEXISTS, but the loop has then moved on to the next key, so the rest are
    // still reached.
    for (int k = 0; k < MAXKEYLEN && row[k].type != C_NOEXISTS; ++k) {
        quorz_release_decoded_value(&row[k]);
    }
}

void release_rows(quorz_hkeypath_t *hkp, int rows) {
    // decode_hkeypath sets len only once all rows have been read, so while it is failing the field
    // does not tell how many rows are filled. The real count is put in for the call and the old
    // value is put back.
    int saved = hkp->len;
    hkp->len = rows;
    quorz_release_decoded_hkeypath(hkp);
    hkp->len = saved;
}

}  // namespace

namespace quorz::value {

// Carries on at key k, where decode_common() gave up; keys 0 to k-1 are already in the row and are
// released here too on failure. The caller has made sure that e.size is at most MAXKEYLEN.
Outcome decode_keys_from(const Term &e, quorz_value_t *row, uint32_t k, bool *owns) {
    for (; k < e.size; ++k) {
        Outcome o = decode(e[k], &row[k]);
        if (!o) {
            // The marker replaces the failed key, so that release_keys stops there: when key 2
            // fails, keys 0 and 1 are released.
            end_row(row, static_cast<int>(k));
            release_keys(row);
            return o;
        }
        // A key that every reader of the row would take for its end
        // (not_found) or for a tag row ([Ns|Tag] first) cannot be held: the
        // keys after it would be lost to the release.
        if (row[k].type == C_NOEXISTS || (k == 0 && row[k].type == C_XMLTAG)) {
            // Neither of the two refused kinds owns memory, so the key can be overwritten by the
            // marker without a leak.
            end_row(row, static_cast<int>(k));
            release_keys(row);
            quorz_internal_error("Bad keypath value\n");
            return {Fail::Bad};
        }
        // Only ever raised here. decode_hkeypath clears the flag once at its start, so it ends up
        // covering all rows of the keypath.
        if (quorz_decoded_owns(row[k].type)) *owns = true;
    }
    end_row(row, static_cast<int>(e.size));
    return ok();
}

Outcome refuse_keypath(quorz_hkeypath_t *hkp, uint32_t i, Outcome o) {
    // decode_keys_from has released row i and the error is recorded, so only rows 0 to i-1 remain;
    // with i = 0 there is nothing to do.
    release_rows(hkp, static_cast<int>(i));
    return o;
}
Outcome bad_keypath(quorz_hkeypath_t *hkp, uint32_t i) {
    // Nothing of element i has been written to its row yet, here or in too_many_keys, so releasing
    // the rows before it is enough.
    release_rows(hkp, static_cast<int>(i));
    quorz_internal_error("Bad keypath value\n");
    return {Fail::Bad};
}
Outcome too_many_keys(quorz_hkeypath_t *hkp, uint32_t i) {
    release_rows(hkp, static_cast<int>(i));
    quorz_internal_error("Max num keys (%d) of config tree overrun", MAXKEYLEN);
    return {Fail::Bad};
}

}  // namespace quorz::value

int quorz_term_to_value(const Term &t, quorz_value_t *v) {
    return decode(t, v) ? 1 : 0;
}

int quorz_term_to_hkeypath(const Term &t, quorz_hkeypath_t *hkp, bool *owns) {
    // decode_hkeypath writes *owns unconditionally, so a caller that passes null gets this local
    // in its place.
    bool ignored;
    return decode_hkeypath(t, hkp, owns ? owns : &ignored) ? 1 : 0;
}

quorz_tag_value_t *quorz_term_to_tag_value(const Term &t, quorz_tag_value_t *out,
                                           bool allow_bare_tag) {
    if (!t.is_tuple(2)) {
        quorz_internal_error("Internal error, bad tag element\n");
        return nullptr;
    }
    const Term &tag = t[0];
    if (tag.is_cons() && tag.size == 1 && tag[0].is_int() && tag.tail().is_int()) {
        out->tag.ns = static_cast<uint32_t>(tag[0].low64());
        out->tag.tag = static_cast<uint32_t>(tag.tail().low64());
    } else if (allow_bare_tag && tag.is_int()) {
        // A tag without a namespace is stored with ns 0. quorz_unpack_term accepts this form,
        // while quorz_term_to_tag_values refuses it.
        out->tag.ns = 0;
        out->tag.tag = static_cast<uint32_t>(tag.low64());
    } else {
        quorz_internal_error("Internal error, bad tag element\n");
        return nullptr;
    }
    const Term &value = t[1];
    // These atoms are markers only as the value of a tag element; decode() would turn the same
    // atoms into C_BUF text. A result of 0 means that the value is an ordinary one, which requires
    // the four marker constants to be nonzero.
    uint32_t marker = value.is_atom("start")    ? C_XMLBEGIN
                      : value.is_atom("delete") ? C_XMLBEGINDEL
                      : value.is_atom("stop")   ? C_XMLEND
                      : value.is_atom("leaf")   ? C_XMLTAG
                                                : 0;
    if (marker) {
        out->v.type = marker;
        // A marker has no payload of its own, so it repeats the tag, and code that is given only
        // the value still sees which element it belongs to.
        out->v.val.xmltag = out->tag;
        return out;
    }
    return decode(value, &out->v) ? out : nullptr;
}

// Returns the full length of the list even when it exceeds capacity: 10 elements with capacity 4
// fill out[0] to out[3] and return 10. Elements past capacity are not decoded, so errors in them
// go unnoticed. The caller must read and release no more than the smaller of the two numbers.
int quorz_term_to_tag_values(const Term &t, quorz_tag_value_t *out, int capacity) {
    if (t.is_nil()) return 0;
    if (!t.is_cons() || !t.tail().is_nil()) {
        quorz_internal_error("Internal error, bad tag value list\n");
        return -1;
    }
    int n = static_cast<int>(t.size);
    for (int k = 0; k < n && k < capacity; ++k) {
        if (!quorz_term_to_tag_value(t[static_cast<uint32_t>(k)], &out[k], false)) {
            // On -1 the caller has nothing to release: the failed element owns nothing and those
            // before it are undone here.
            for (int j = 0; j < k; ++j) quorz_release_decoded_value(&out[j].v);
            return -1;
        }
    }
    return n;
}

// Follows the counting and clean-up rules of quorz_term_to_tag_values, for a list of plain values.
int quorz_term_to_values(const Term &t, quorz_value_t *out, int capacity) {
    if (t.is_nil()) return 0;
    if (!t.is_cons() || !t.tail().is_nil()) {
        quorz_internal_error("Internal error, bad value list\n");
        return -1;
    }
    int n = static_cast<int>(t.size);
    for (int k = 0; k < n && k < capacity; ++k) {
        if (!decode(t[static_cast<uint32_t>(k)], &out[k])) {
            for (int j = 0; j < k; ++j) quorz_release_decoded_value(&out[j]);
            return -1;
        }
    }
    return n;
}

char *quorz_term_text_dup(const Term &t) {
    if (!t.is_text()) return nullptr;
    // The size is widened before 1 is added, so that the largest 32-bit length does not wrap to 0.
    // A null result can mean either a term that is not text or a failed allocation.
    auto *copy = static_cast<char *>(quorz_malloc(static_cast<std::size_t>(t.size) + 1));
    if (!copy) return nullptr;
    if (t.size) std::memcpy(copy, t.bytes, t.size);
    copy[t.size] = '\0';
    return copy;
}

bool quorz_term_text_copy(const Term &t, char *dst, std::size_t size) {
    // size must be at least 1, since this byte is written unconditionally and size - 1 is computed
    // below. A term that is not text leaves an empty string.
    dst[0] = '\0';
    if (!t.is_text()) return false;
    // Text that is too long is cut and still counts as success: 10 bytes into size 8 gives 7 bytes
    // and a NUL.
    std::size_t n = t.size < size - 1 ? t.size : size - 1;
    if (n > 0) std::memcpy(dst, t.bytes, n);
    dst[n] = '\0';
    return true;
}

// Handles the three kinds for which the decoder allocates memory. Buffers and names fall to the
// default because their bytes belong to the term; once quorz_value_dup_bufs has copied those
// bytes, quorz_free_value is the release to use instead. Each kind released becomes C_NOEXISTS, so
// a second call does nothing.
void quorz_release_decoded_parts(quorz_value_t *v) {
    switch (v->type) {
        case C_LIST:
            // The items are released before the array, which holds their records.
            for (uint32_t k = 0; k < v->val.list.size; ++k)
                quorz_release_decoded_value(&v->val.list.ptr[k]);
            quorz::mem::release(v->val.list.ptr);
            v->val.list.ptr = nullptr;
            v->val.list.size = 0;
            v->type = C_NOEXISTS;
            return;
        case C_OBJECTREF:
            if (v->val.hkp) {
                quorz_release_decoded_hkeypath(v->val.hkp);
                quorz::mem::release(v->val.hkp);
            }
            v->val.hkp = nullptr;
            v->type = C_NOEXISTS;
            return;
        case C_OID:
            quorz::mem::release(v->val.oidp);
            v->val.oidp = nullptr;
            v->type = C_NOEXISTS;
            return;
        default:
            return;
    }
}

// Releases what the keys own, but not the record itself, which may be embedded in a larger struct
// as in quorz_unpacked.
void quorz_release_decoded_hkeypath(quorz_hkeypath_t *hkp) {
    // An out-of-range len is clamped so that the loop stays inside the record's rows.
    int len = hkp->len < 0 ? 0 : hkp->len > MAXDEPTH ? MAXDEPTH : hkp->len;
    for (int r = 0; r < len; ++r) {
        quorz_value_t *row = hkp->v[r];
        // A tag row holds just its tag, which owns nothing, so its later slots need not be looked
        // at.
        if (row[0].type == C_XMLTAG || row[0].type == C_NOEXISTS) continue;
        release_keys(row);
    }
}
