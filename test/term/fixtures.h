// Values of every kind, and keypaths, shared by the term tests.
#pragma once

#include <arpa/inet.h>
#include <quorz/core.h>
#include <quorz/value.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// The helpers start from a zeroed value, then set the kind and the union member that goes with it.
// The two must agree, since the kind is what tells a reader which member to use.
inline quorz_value_t v_int32(int32_t x) {
    quorz_value_t v{};
    v.type = C_INT32;
    v.val.i32 = x;
    return v;
}

// The bytes are not copied, so they must outlive the value. The length is given by hand, which
// allows zero bytes inside, and kind picks among the kinds that share this layout, such as
// C_BINARY, C_HEXSTR and C_BITBIG.
inline quorz_value_t v_buf(const char *bytes, uint32_t n, uint32_t kind = C_BUF) {
    quorz_value_t v{};
    v.type = kind;
    v.val.buf.size = n;
    v.val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>(bytes));
    return v;
}

// No length is stored, so the text ends at its first zero byte; like v_buf, this keeps the
// caller's pointer.
inline quorz_value_t v_str(const char *s) {
    quorz_value_t v{};
    v.type = C_STR;
    v.val.s = const_cast<char *>(s);
    return v;
}

// The kind is a parameter because C_XMLBEGIN and C_XMLEND carry the same tag and namespace pair as
// C_XMLTAG.
inline quorz_value_t v_tag(uint32_t kind, uint32_t tag, uint32_t ns) {
    quorz_value_t v{};
    v.type = kind;
    v.val.xmltag.tag = tag;
    v.val.xmltag.ns = ns;
    return v;
}

inline void ipv6_sample(struct in6_addr &a) { inet_pton(AF_INET6, "2001:db8::1", &a); }

// The keypath /[1]102/[1]101{www 8080}/[2]100, leaf first.
inline quorz_hkeypath_t sample_keypath() {
    quorz_hkeypath_t kp;
    std::memset(&kp, 0, sizeof kp);
    // The length counts rows, and the keys of a list entry take a row of their own: three tags and
    // one key row make 4.
    kp.len = 4;
    kp.v[0][0] = v_tag(C_XMLTAG, 100, 2);
    kp.v[0][1].type = C_NOEXISTS;
    kp.v[1][0] = v_buf("www", 3);
    kp.v[1][1] = v_int32(8080);
    // Each row ends with C_NOEXISTS after its last cell. This row has two keys, so its mark is in
    // the third column, where a tag row has it in the second.
    kp.v[1][2].type = C_NOEXISTS;
    kp.v[2][0] = v_tag(C_XMLTAG, 101, 1);
    kp.v[2][1].type = C_NOEXISTS;
    kp.v[3][0] = v_tag(C_XMLTAG, 102, 1);
    kp.v[3][1].type = C_NOEXISTS;
    // The row with index len starts with the mark as well, which ends the path for code that does
    // not look at len.
    kp.v[4][0].type = C_NOEXISTS;
    return kp;
}

// Storage that keeps the payloads of the sample values alive.
struct Samples {
    // The objectref, oid and list values point at these members, so the values can be used only
    // while their Samples object lives.
    quorz_snmp_oid_t oid{};
    quorz_hkeypath_t kp = sample_keypath();
    quorz_value_t list_items[3];
    std::vector<std::pair<std::string, quorz_value_t>> values;

    Samples() {
        // The lambda stores a copy of the value, so v can be set up again for the next entry. It
        // is zeroed between kinds to drop the old payload, and kept where only the payload
        // changes.
        auto add = [&](const char *name, quorz_value_t v) { values.emplace_back(name, v); };
        quorz_value_t v{};
        v.type = C_NOEXISTS;
        add("noexists", v);
        add("xmltag", v_tag(C_XMLTAG, 4000000000u, 7));
        add("str", v_str("hello"));
        // The bytes are 0, 1 and 255; with the length taken from the string it would come out
        // empty.
        add("buf", v_buf("\0\1\377", 3));
        v = {};
        v.type = C_INT8;
        v.val.i8 = -128;
        add("int8_min", v);
        v = {};
        v.type = C_INT16;
        v.val.i16 = -3;
        add("int16_neg3", v);
        add("int32_5", v_int32(5));
        add("int32_min", v_int32(INT32_MIN));
        v = {};
        v.type = C_INT64;
        v.val.i64 = INT64_MIN;
        add("int64_min", v);
        v = {};
        v.type = C_UINT8;
        v.val.u8 = 255;
        add("uint8_max", v);
        v = {};
        v.type = C_UINT16;
        v.val.u16 = 65535;
        add("uint16_max", v);
        v = {};
        v.type = C_UINT32;
        // The same number as int32_5 under another kind, so the two differ only in their kind.
        v.val.u32 = 5;
        add("uint32_5", v);
        v.val.u32 = UINT32_MAX;
        add("uint32_max", v);
        v = {};
        v.type = C_UINT64;
        v.val.u64 = UINT64_MAX;
        add("uint64_max", v);
        v = {};
        v.type = C_DOUBLE;
        v.val.d = 3.25e-10;
        add("double", v);
        v = {};
        v.type = C_IPV4;
        inet_pton(AF_INET, "10.1.2.3", &v.val.ip);
        add("ipv4", v);
        v = {};
        v.type = C_IPV6;
        ipv6_sample(v.val.ip6);
        add("ipv6", v);
        v = {};
        v.type = C_BOOL;
        // Any nonzero number counts as true, and 17 shows code that expects exactly 1.
        v.val.boolean = 17;
        add("bool_true", v);
        v.val.boolean = 0;
        add("bool_false", v);
        v = {};
        v.type = C_QNAME;
        v.val.qname.prefix = {1, (unsigned char *)"p"};
        v.val.qname.name = {5, (unsigned char *)"local"};
        add("qname", v);
        v.val.qname.prefix = {0, nullptr};
        // The byte 0xe9 on its own is not valid UTF-8, so the name has to be handled as plain
        // bytes. It is 4 bytes long.
        v.val.qname.name = {4, (unsigned char *)"caf\xe9"};
        add("qname_noprefix", v);
        v = {};
        v.type = C_DATETIME;
        // The numbers follow the order of the fields: 29 February 2024, 23:59:59 and 123456
        // microseconds, with an offset of 5 hours 30 minutes.
        v.val.datetime = {2024, 2, 29, 23, 59, 59, 123456, 5, 30};
        add("datetime", v);
        v.val.datetime = {-3, 12, 31, 0, 0, 0, 0, QUORZ_NO_TIMEZONE, 0};
        add("datetime_notz", v);
        v = {};
        v.type = C_DATE;
        v.val.date = {2024, 2, 29, -3, 0};
        add("date", v);
        v = {};
        v.type = C_TIME;
        // Hour 24 lies just past the usual range of 0 to 23.
        v.val.time = {24, 0, 0, 0, QUORZ_NO_TIMEZONE, 0};
        add("time", v);
        v = {};
        v.type = C_DURATION;
        v.val.duration = {1, 2, 3, 4, 5, 6, 7};
        add("duration", v);
        v = {};
        v.type = C_ENUM_VALUE;
        v.val.enumvalue = -5;
        add("enum", v);
        v = {};
        v.type = C_BIT32;
        v.val.b32 = 0x80000000u;
        add("bit32", v);
        v = {};
        v.type = C_BIT64;
        v.val.b64 = UINT64_MAX;
        add("bit64", v);
        list_items[0] = v_int32(1);
        list_items[1] = v_buf("a", 1);
        list_items[2].type = C_UINT32;
        list_items[2].val.u32 = 7;
        v = {};
        v.type = C_LIST;
        v.val.list = {3, list_items};
        add("list", v);
        // An empty list has no storage at all, so its pointer must not be followed.
        v.val.list = {0, nullptr};
        add("list_empty", v);
        v = {};
        v.type = C_OBJECTREF;
        v.val.hkp = &kp;
        add("objectref", v);
        oid.len = 4;
        oid.oid[0] = 1;
        oid.oid[1] = 3;
        // The last part is the largest that fits in 32 bits, and would turn negative if handled as
        // a signed 32-bit number.
        oid.oid[2] = 6;
        oid.oid[3] = UINT32_MAX;
        v = {};
        v.type = C_OID;
        v.val.oidp = &oid;
        add("oid", v);
        add("binary", v_buf("\1\2\3", 3, C_BINARY));
        v = {};
        v.type = C_IPV4PREFIX;
        inet_pton(AF_INET, "10.0.0.0", &v.val.ipv4prefix.ip);
        v.val.ipv4prefix.len = 8;
        add("ipv4prefix", v);
        v = {};
        v.type = C_IPV6PREFIX;
        ipv6_sample(v.val.ipv6prefix.ip6);
        v.val.ipv6prefix.len = 64;
        add("ipv6prefix", v);
        v = {};
        v.type = C_DEFAULT;
        add("default", v);
        v = {};
        v.type = C_DECIMAL64;
        // With two fraction digits this is -123.45.
        v.val.d64 = {-12345, 2};
        add("decimal64", v);
        v = {};
        v.type = C_IDENTITYREF;
        v.val.idref = {11, UINT32_MAX};
        add("identityref", v);
        v = {};
        v.type = C_DQUAD;
        // Exactly four bytes are copied, leaving out the literal's own zero at the end.
        std::memcpy(v.val.dquad.quad, "\1\2\3\4", 4);
        add("dquad", v);
        add("hexstr", v_buf("\xab\xcd", 2, C_HEXSTR));
        v = {};
        v.type = C_IPV4_AND_PLEN;
        inet_pton(AF_INET, "192.168.1.1", &v.val.ipv4prefix.ip);
        v.val.ipv4prefix.len = 24;
        add("ipv4_and_plen", v);
        v = {};
        v.type = C_IPV6_AND_PLEN;
        ipv6_sample(v.val.ipv6prefix.ip6);
        v.val.ipv6prefix.len = 128;
        add("ipv6_and_plen", v);
        // The octal escapes give the bytes 1, 0 and 128, with a zero in the middle.
        add("bitbig", v_buf("\1\0\200", 3, C_BITBIG));
    }
    // A copy would hold values that still point into the members of the original, so copying is
    // ruled out.
    Samples(const Samples &) = delete;
};

}  // namespace fixtures
