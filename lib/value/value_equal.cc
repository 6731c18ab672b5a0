// Equality of values and the ordering of a text against a text value.
#include <quorz/value.h>

#include <cstring>

namespace {

// Decides whether two values are equal by comparing their kinds first and then the stored fields
// of that kind, with no conversion or normalising beyond trailing zero bytes in big bit sets.
// quorz_value_equal does the null and kind tests that same_value depends on, and lists and
// keypaths call back into it for their elements. Byte buffers compare sizes first, and empty ones
// match without their pointers being read. quorz_text_value_cmp stands apart and orders a
// NUL-terminated text against a string or buffer value.
bool same_bytes(const quorz_buf &a, const quorz_buf &b) {
    return a.size == b.size && (a.size == 0 || std::memcmp(a.ptr, b.ptr, a.size) == 0);
}

// A bit set of any size: trailing zero bytes carry no bits.
bool same_bits(const quorz_buf &a, const quorz_buf &b) {
    // The bytes 05 00 00 and 05 both shrink to one byte and are equal, and a set of zeros equals
    // an empty one. Leading zeros count: 00 05 differs from 05.
    uint32_t na = a.size, nb = b.size;
    while (na > 0 && a.ptr[na - 1] == 0) --na;
    while (nb > 0 && b.ptr[nb - 1] == 0) --nb;
    return na == nb && (na == 0 || std::memcmp(a.ptr, b.ptr, na) == 0);
}

bool same_keypath(const quorz_hkeypath_t *a, const quorz_hkeypath_t *b) {
    if (a == b) return true;
    if (!a || !b || a->len != b->len) return false;
    // The clamp keeps the row index inside the array if len is out of range. The lengths are
    // already known to be equal, so one clamp serves both.
    int rows = a->len < 0 ? 0 : (a->len > MAXDEPTH ? MAXDEPTH : a->len);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < MAXKEYLEN; ++j) {
            if (!quorz_value_equal(&a->v[i][j], &b->v[i][j])) return false;
            uint32_t kind = a->v[i][j].type;
            // The cells were just found equal, so the kind of a speaks for b too. A tag row uses
            // its first cell alone and a key row ends at C_NOEXISTS; cells after that are not
            // compared. Keys {1} and {1, 2} differ at the second cell, where the kinds differ.
            if (kind == C_NOEXISTS || kind == C_XMLTAG) break;
        }
    }
    return true;
}

bool same_oid(const quorz_snmp_oid_t *a, const quorz_snmp_oid_t *b) {
    if (a == b) return true;
    if (!a || !b || a->len != b->len) return false;
    // Limits the comparison to the size of the oid array.
    uint32_t n = a->len > QUORZ_MAX_OID_LEN ? QUORZ_MAX_OID_LEN : a->len;
    return n == 0 || std::memcmp(a->oid, b->oid, n * sizeof(uint32_t)) == 0;
}

// Order matters and duplicates count: elements are compared position by position. Two empty lists
// are equal whatever their pointers.
bool same_list(const quorz_list &a, const quorz_list &b) {
    if (a.size != b.size) return false;
    for (uint32_t i = 0; i < a.size; ++i) {
        if (!quorz_value_equal(&a.ptr[i], &b.ptr[i])) return false;
    }
    return true;
}

bool same_text(const char *a, const char *b) {
    // A null text equals another null text, but not an empty one.
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

// Both values must already have the same type, as the switch looks at a.type alone to choose the
// union member read from both.
bool same_value(const quorz_value_t &a, const quorz_value_t &b) {
    const auto &x = a.val;
    const auto &y = b.val;
    switch (a.type) {
        case C_NOEXISTS:
        case C_DEFAULT:
            return true;
        case C_STR:
            return same_text(x.s, y.s);
        case C_BUF:
        case C_BINARY:
        case C_HEXSTR:
            return same_bytes(x.buf, y.buf);
        case C_BITBIG:
            return same_bits(x.buf, y.buf);
        // Signed and unsigned kinds can share a case because equal bits mean equal numbers within
        // one kind. An int8 of -1 never meets a uint8 of 255 here, as their kinds differ.
        case C_INT8:
        case C_UINT8:
            return x.u8 == y.u8;
        case C_INT16:
        case C_UINT16:
            return x.u16 == y.u16;
        case C_INT32:
        case C_UINT32:
        case C_ENUM_VALUE:
        case C_BIT32:
        case C_CDBBEGIN:
            return x.u32 == y.u32;
        case C_IPV4:
            return x.ip.s_addr == y.ip.s_addr;
        case C_BOOL:
            return x.boolean == y.boolean;
        case C_INT64:
        case C_UINT64:
        case C_BIT64:
            return x.u64 == y.u64;
        case C_DOUBLE:
            // Ordinary floating point equality: 0.0 equals -0.0, and a NaN is unequal even to
            // itself.
            return x.d == y.d;
        case C_IPV6:
            return std::memcmp(&x.ip6, &y.ip6, sizeof x.ip6) == 0;
        case C_DQUAD:
            return std::memcmp(x.dquad.quad, y.dquad.quad, sizeof x.dquad.quad) == 0;
        case C_IPV4PREFIX:
        case C_IPV4_AND_PLEN:
            return x.ipv4prefix.ip.s_addr == y.ipv4prefix.ip.s_addr &&
                   x.ipv4prefix.len == y.ipv4prefix.len;
        case C_IPV6PREFIX:
        case C_IPV6_AND_PLEN:
            return std::memcmp(&x.ipv6prefix.ip6, &y.ipv6prefix.ip6, sizeof x.ipv6prefix.ip6) ==
                       0 &&
                   x.ipv6prefix.len == y.ipv6prefix.len;
        case C_XMLTAG:
        case C_XMLBEGIN:
        case C_XMLEND:
        case C_XMLBEGINDEL:
            return x.xmltag.tag == y.xmltag.tag && x.xmltag.ns == y.xmltag.ns;
        case C_IDENTITYREF:
            return x.idref.ns == y.idref.ns && x.idref.id == y.idref.id;
        case C_DECIMAL64:
            // The scale is part of the value: 150 with 2 fraction digits differs from 15 with 1,
            // though both read 1.5.
            return x.d64.value == y.d64.value && x.d64.fraction_digits == y.d64.fraction_digits;
        case C_QNAME:
            return x.qname.prefix.size == y.qname.prefix.size &&
                   (x.qname.prefix.size == 0 || same_bytes(x.qname.prefix, y.qname.prefix)) &&
                   same_bytes(x.qname.name, y.qname.name);
        case C_DATETIME: {
            const auto &p = x.datetime;
            const auto &q = y.datetime;
            // Fields are compared as stored, without converting time zones, so one instant written
            // in two zones counts as different.
            return p.year == q.year && p.month == q.month && p.day == q.day && p.hour == q.hour &&
                   p.min == q.min && p.sec == q.sec && p.micro == q.micro &&
                   p.timezone == q.timezone && p.timezone_minutes == q.timezone_minutes;
        }
        case C_DATE: {
            const auto &p = x.date;
            const auto &q = y.date;
            return p.year == q.year && p.month == q.month && p.day == q.day &&
                   p.timezone == q.timezone && p.timezone_minutes == q.timezone_minutes;
        }
        case C_TIME: {
            const auto &p = x.time;
            const auto &q = y.time;
            return p.hour == q.hour && p.min == q.min && p.sec == q.sec && p.micro == q.micro &&
                   p.timezone == q.timezone && p.timezone_minutes == q.timezone_minutes;
        }
        case C_DURATION: {
            const auto &p = x.duration;
            const auto &q = y.duration;
            // Units are not carried over: 60 seconds differs from 1 minute.
            return p.years == q.years && p.months == q.months && p.days == q.days &&
                   p.hours == q.hours && p.mins == q.mins && p.secs == q.secs &&
                   p.micros == q.micros;
        }
        case C_LIST:
            return same_list(x.list, y.list);
        case C_OBJECTREF:
            return same_keypath(x.hkp, y.hkp);
        case C_OID:
            return same_oid(x.oidp, y.oidp);
        default:
            // A kind without a case is unequal even to itself.
            return false;
    }
}

int sign(int n) {
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

}  // namespace

int quorz_value_equal(const quorz_value_t *a, const quorz_value_t *b) {
    // Two null pointers are not equal here, unlike the null texts in same_text.
    if (!a || !b || a->type != b->type) return 0;
    return same_value(*a, *b) ? 1 : 0;
}

int quorz_text_value_cmp(const char *text, const quorz_value_t *v) {
    // The result -1 also covers null arguments and kinds other than C_STR and C_BUF, so it does
    // not by itself prove that text sorts first.
    if (!text || !v) return -1;
    if (v->type == C_STR) return v->val.s ? sign(std::strcmp(text, v->val.s)) : 1;
    if (v->type != C_BUF) return -1;
    // Bytes are compared as unsigned, matching strcmp, so bytes above 127 sort after ASCII in both
    // branches.
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *b = v->val.buf.ptr;
    uint32_t size = v->val.buf.size;
    for (uint32_t i = 0; i < size; ++i) {
        // Tested before the buffer byte, so reading never passes the end of text. "ab" against the
        // buffer "abc" stops here at i = 2 and gives -1.
        if (t[i] == '\0') return -1;  // text is shorter than the buffer
        if (t[i] != b[i]) return t[i] < b[i] ? -1 : 1;
    }
    // The loop met no NUL in the first size bytes, so t[size] is still within text. "abc" against
    // the buffer "ab" gives 1, and an empty text against an empty buffer gives 0.
    return t[size] == '\0' ? 0 : 1;
}
