/*
 * Rewrites a value in place so that the bytes outside its kind's fields become zero. A switch on
 * the kind copies the live fields into a zeroed value, which is then laid over the original.
 * Pointers are carried across unchanged; list elements and keypath keys are then cleaned by
 * recursion, in the memory they already occupy, while data behind other pointers is not touched.
 * The type, sizes and pointers must be valid beforehand because they steer the walk, and nested
 * values must be writable.
 */
#include "schema/value_bytes.h"

#include <cstring>

namespace quorz::schema {
namespace {

// A copy of v with its kind's fields only, everything else zero.
quorz_value_t fields_of(const quorz_value_t &v) {
    quorz_value_t c;
    // This reaches the padding and the whole payload union, so whatever the copies below do not
    // name stays zero.
    std::memset(&c, 0, sizeof c);
    c.type = v.type;
    auto &d = c.val;
    const auto &s = v.val;
    switch (v.type) {
        case C_XMLTAG:
        case C_XMLBEGIN:
        case C_XMLEND:
        case C_XMLBEGINDEL:
            d.xmltag.tag = s.xmltag.tag;
            d.xmltag.ns = s.xmltag.ns;
            break;
        case C_STR:
            d.s = s.s;
            break;
        case C_BUF:
        case C_BINARY:
        case C_HEXSTR:
        case C_BITBIG:
            // Copied member by member, since assigning the whole struct could bring along padding
            // between size and pointer. The bytes pointed to stay shared with the original.
            d.buf.size = s.buf.size;
            d.buf.ptr = s.buf.ptr;
            break;
        case C_INT8:
            d.i8 = s.i8;
            break;
        case C_INT16:
            d.i16 = s.i16;
            break;
        case C_INT32:
        case C_CDBBEGIN:
            d.i32 = s.i32;
            break;
        case C_INT64:
            d.i64 = s.i64;
            break;
        case C_UINT8:
            d.u8 = s.u8;
            break;
        case C_UINT16:
            d.u16 = s.u16;
            break;
        case C_UINT32:
            d.u32 = s.u32;
            break;
        case C_UINT64:
            d.u64 = s.u64;
            break;
        case C_DOUBLE:
            d.d = s.d;
            break;
        case C_IPV4:
            d.ip = s.ip;
            break;
        case C_IPV6:
            d.ip6 = s.ip6;
            break;
        case C_BOOL:
            d.boolean = s.boolean;
            break;
        case C_QNAME:
            d.qname.prefix.size = s.qname.prefix.size;
            d.qname.prefix.ptr = s.qname.prefix.ptr;
            d.qname.name.size = s.qname.name.size;
            d.qname.name.ptr = s.qname.name.ptr;
            break;
        case C_DATETIME:
            d.datetime.year = s.datetime.year;
            d.datetime.month = s.datetime.month;
            d.datetime.day = s.datetime.day;
            d.datetime.hour = s.datetime.hour;
            d.datetime.min = s.datetime.min;
            d.datetime.sec = s.datetime.sec;
            d.datetime.micro = s.datetime.micro;
            d.datetime.timezone = s.datetime.timezone;
            d.datetime.timezone_minutes = s.datetime.timezone_minutes;
            break;
        case C_DATE:
            d.date.year = s.date.year;
            d.date.month = s.date.month;
            d.date.day = s.date.day;
            d.date.timezone = s.date.timezone;
            d.date.timezone_minutes = s.date.timezone_minutes;
            break;
        case C_TIME:
            d.time.hour = s.time.hour;
            d.time.min = s.time.min;
            d.time.sec = s.time.sec;
            d.time.micro = s.time.micro;
            d.time.timezone = s.time.timezone;
            d.time.timezone_minutes = s.time.timezone_minutes;
            break;
        case C_DURATION:
            d.duration = s.duration;  // seven words, no padding
            break;
        case C_ENUM_VALUE:
            d.enumvalue = s.enumvalue;
            break;
        case C_BIT32:
            d.b32 = s.b32;
            break;
        case C_BIT64:
            d.b64 = s.b64;
            break;
        case C_LIST:
            d.list.size = s.list.size;
            d.list.ptr = s.list.ptr;
            break;
        case C_OBJECTREF:
            // Only the pointer is copied here; clear_unused_bytes cleans the keypath behind it.
            d.hkp = s.hkp;
            break;
        case C_TYPED_PTR:
            d.typed.kind = s.typed.kind;
            d.typed.ptr = s.typed.ptr;
            break;
        case C_OID:
            d.oidp = s.oidp;
            break;
        case C_IPV4PREFIX:
        case C_IPV4_AND_PLEN:
            d.ipv4prefix.ip = s.ipv4prefix.ip;
            d.ipv4prefix.len = s.ipv4prefix.len;
            break;
        case C_IPV6PREFIX:
        case C_IPV6_AND_PLEN:
            d.ipv6prefix.ip6 = s.ipv6prefix.ip6;
            d.ipv6prefix.len = s.ipv6prefix.len;
            break;
        case C_DECIMAL64:
            d.d64.value = s.d64.value;
            d.d64.fraction_digits = s.d64.fraction_digits;
            break;
        case C_IDENTITYREF:
            d.idref.ns = s.idref.ns;
            d.idref.id = s.idref.id;
            break;
        case C_DQUAD:
            std::memcpy(d.dquad.quad, s.dquad.quad, sizeof d.dquad.quad);
            break;
        // Such a value keeps its type and gets an all-zero payload. A new kind that carries data
        // needs its own case above, or clearing would erase that data.
        default:  // kinds without payload
            break;
    }
    return c;
}

}  // namespace

void clear_unused_bytes(quorz_value_t *v) {
    quorz_value_t c = fields_of(*v);
    // Writes back the whole object, padding included. Type, list size and pointers survive, so the
    // tests below can still read them from v.
    std::memcpy(v, &c, sizeof c);
    if (v->type == C_LIST && v->val.list.ptr) {
        // Elements may be lists or keypaths themselves, so the recursion goes as deep as the
        // values nest. An empty list makes no pass.
        for (uint32_t i = 0; i < v->val.list.size; ++i) clear_unused_bytes(&v->val.list.ptr[i]);
    } else if (v->type == C_OBJECTREF && v->val.hkp) {
        quorz_hkeypath_t *kp = v->val.hkp;
        // Keeps the row index inside v whatever len holds: -1 counts as 0, and anything above
        // MAXDEPTH counts as MAXDEPTH. The stored len itself is not changed.
        int32_t len = kp->len < 0 ? 0 : kp->len > MAXDEPTH ? MAXDEPTH : kp->len;
        // Zeroes what lies between len and the v array. The arithmetic relies on len being the
        // first member, and a field added between the two would be wiped here.
        std::memset(reinterpret_cast<char *>(kp) + sizeof kp->len, 0,
                    offsetof(quorz_hkeypath_t, v) - sizeof kp->len);
        for (int32_t i = 0; i < len; ++i) {
            for (int j = 0; j < MAXKEYLEN; ++j) {
                // Cleaned before the test, so the C_NOEXISTS that ends a row is cleaned too. With
                // two keys in a row, slots 0, 1 and 2 are visited; a row with MAXKEYLEN keys has
                // no end mark and stops at the loop bound.
                clear_unused_bytes(&kp->v[i][j]);
                if (kp->v[i][j].type == C_NOEXISTS) break;
            }
        }
        // The first slot after the last used row is cleaned as well; for len 0 that is v[0][0]. A
        // path of full depth has no such row, and without the check this would write past the
        // array.
        if (len < MAXDEPTH) clear_unused_bytes(&kp->v[len][0]);
    }
}

}  // namespace quorz::schema
