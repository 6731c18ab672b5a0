// Builders for test values whose payloads are owned by the value (malloc'd,
// as if decoded from the daemon), so that freeing them is checked by the
// leak and address sanitizers.
#pragma once

#include <quorz/value.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace qtest {

inline unsigned char *owned_bytes(std::string_view bytes) {
    auto *p = static_cast<unsigned char *>(std::malloc(bytes.size() + 1));
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = '\0';
    return p;
}

inline quorz_value_t buf(std::string_view bytes, uint32_t kind = C_BUF) {
    quorz_value_t v{};
    v.type = kind;
    v.val.buf.size = static_cast<uint32_t>(bytes.size());
    v.val.buf.ptr = owned_bytes(bytes);
    return v;
}

// A C_BUF that points at the caller's storage (not owned).
inline quorz_value_t borrowed_buf(std::string_view bytes) {
    quorz_value_t v{};
    v.type = C_BUF;
    v.val.buf.size = static_cast<uint32_t>(bytes.size());
    v.val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data()));
    return v;
}

// A C_STR pointing at the caller's text.
inline quorz_value_t str(const char *s) {
    quorz_value_t v{};
    v.type = C_STR;
    v.val.s = const_cast<char *>(s);
    return v;
}

inline quorz_value_t owned_str(const char *s) {
    quorz_value_t v{};
    v.type = C_STR;
    v.val.s = reinterpret_cast<char *>(owned_bytes(s));
    return v;
}

inline quorz_value_t i32(int32_t n, uint32_t kind = C_INT32) {
    quorz_value_t v{};
    v.type = kind;
    v.val.i32 = n;
    return v;
}

inline quorz_value_t tag(uint32_t t, uint32_t ns, uint32_t kind = C_XMLTAG) {
    quorz_value_t v{};
    v.type = kind;
    v.val.xmltag.tag = t;
    v.val.xmltag.ns = ns;
    return v;
}

inline quorz_value_t noexists() {
    quorz_value_t v{};
    v.type = C_NOEXISTS;
    return v;
}

// prefix empty: no prefix (size 0, null pointer).
inline quorz_value_t qname(std::string_view prefix, std::string_view name) {
    quorz_value_t v{};
    v.type = C_QNAME;
    if (!prefix.empty()) {
        v.val.qname.prefix.size = static_cast<uint32_t>(prefix.size());
        v.val.qname.prefix.ptr = owned_bytes(prefix);
    }
    v.val.qname.name.size = static_cast<uint32_t>(name.size());
    v.val.qname.name.ptr = owned_bytes(name);
    return v;
}

inline quorz_value_t list(std::initializer_list<quorz_value_t> items) {
    quorz_value_t v{};
    v.type = C_LIST;
    v.val.list.size = static_cast<uint32_t>(items.size());
    v.val.list.ptr = static_cast<quorz_value_t *>(
        std::malloc(items.size() == 0 ? 1 : items.size() * sizeof(quorz_value_t)));
    uint32_t i = 0;
    for (const auto &item : items) v.val.list.ptr[i++] = item;
    return v;
}

inline quorz_value_t oid(std::initializer_list<uint32_t> parts) {
    quorz_value_t v{};
    v.type = C_OID;
    v.val.oidp = static_cast<quorz_snmp_oid_t *>(std::malloc(sizeof(quorz_snmp_oid_t)));
    v.val.oidp->len = 0;
    for (uint32_t p : parts) v.val.oidp->oid[v.val.oidp->len++] = p;
    return v;
}

using Row = std::vector<quorz_value_t>;

// Fills kp with the rows given leaf first; rows shorter than MAXKEYLEN get
// their end marker. Unused slots hold kind 0 so that a reader going past an
// end shows up as a mismatch.
inline void fill_keypath(quorz_hkeypath_t *kp, const std::vector<Row> &rows) {
    std::memset(kp, 0, sizeof *kp);
    kp->len = static_cast<int32_t>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = 0; j < rows[i].size(); ++j) kp->v[i][j] = rows[i][j];
        if (rows[i].size() < MAXKEYLEN) kp->v[i][rows[i].size()].type = C_NOEXISTS;
    }
    if (rows.size() < MAXDEPTH) kp->v[rows.size()][0].type = C_NOEXISTS;
}

inline quorz_hkeypath_t *keypath(const std::vector<Row> &rows) {
    auto *kp = static_cast<quorz_hkeypath_t *>(std::malloc(sizeof(quorz_hkeypath_t)));
    fill_keypath(kp, rows);
    return kp;
}

inline quorz_value_t objectref(const std::vector<Row> &rows) {
    quorz_value_t v{};
    v.type = C_OBJECTREF;
    v.val.hkp = keypath(rows);
    return v;
}

// A set of values with nested owned payloads of every owning kind.
inline std::vector<quorz_value_t> rich_values() {
    std::vector<quorz_value_t> out;
    out.push_back(buf("www"));
    out.push_back(buf(std::string_view("\x01\x00\x02", 3), C_BINARY));
    out.push_back(buf("\xde\xad", C_HEXSTR));
    out.push_back(buf(std::string_view("\x05\x00", 2), C_BITBIG));
    out.push_back(qname("ex", "iface"));
    out.push_back(qname("", "plain"));
    out.push_back(oid({1, 3, 6, 1, 4, 1, 24961}));
    out.push_back(list({buf("a"), buf("bc"), qname("p", "n"), i32(7)}));
    out.push_back(list({}));
    out.push_back(objectref({{tag(11, 99)},
                             {buf("eth0"), i32(3), qname("", "k")},
                             {tag(12, 99)},
                             {list({buf("x"), oid({1, 2})})}}));
    out.push_back(list({list({buf("deep")}), objectref({{buf("k1"), buf("k2")}, {tag(1, 2)}})}));
    return out;
}

}  // namespace qtest
