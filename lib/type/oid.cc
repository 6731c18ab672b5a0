// Object identifiers: dot-separated unsigned 32-bit components.
#include <quorz/core.h>

#include "type/builtin.h"
#include "type/text.h"

namespace quorz::type {
namespace {

// At least two components, the first at most 2, first * 40 + second below 256.
bool oid_ok(const quorz_snmp_oid_t *oid) {
    // The length test must come first, because the next line reads components 0 and 1.
    if (!oid || oid->len < 2 || oid->len > QUORZ_MAX_OID_LEN) return false;
    // The product is widened to 64 bits so that a huge second component cannot wrap below 256.
    // 2.175 gives 255 and passes, 2.176 gives 256 and fails.
    return oid->oid[0] <= 2 && uint64_t(oid->oid[0]) * 40 + oid->oid[1] < 256;
}

}  // namespace

QUORZ_T2V_(oid) {
    (void)self, (void)ctx;
    std::string_view s;
    if (!common_strip(std::string_view(text, len), s) || s.empty()) return 0;
    // Components are collected on the stack, so the many early returns have nothing to free.
    quorz_snmp_oid_t tmp;
    tmp.len = 0;
    std::size_t pos = 0;
    while (true) {
        if (tmp.len == QUORZ_MAX_OID_LEN) return 0;
        std::size_t start = pos;
        while (pos < s.size() && s[pos] == '0') ++pos;
        uint64_t n = 0;
        if (pos < s.size() && is_digit(s[pos])) {
            if (!read_number(s, pos, UINT32_MAX, n)) return 0;
        } else if (pos == start) {
            return 0;
        }
        tmp.oid[tmp.len++] = static_cast<uint32_t>(n);
        if (pos == s.size()) break;
        if (s[pos] != '.') return 0;
        ++pos;
    }
    if (!oid_ok(&tmp)) return 0;
    auto *rec = static_cast<quorz_snmp_oid_t *>(quorz_malloc(sizeof(quorz_snmp_oid_t)));
    if (!rec) return 0;
    // Only the first len components are copied; those beyond len stay uninitialized and must not
    // be read.
    std::memcpy(rec->oid, tmp.oid, tmp.len * sizeof(uint32_t));
    rec->len = tmp.len;
    v->type = C_OID;
    v->val.oidp = rec;
    return 1;
}

// Components are unsigned: "%u" keeps components above 2^31 readable.
QUORZ_V2T_(oid) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_OID || !v->val.oidp) return -1;
    const quorz_snmp_oid_t *oid = v->val.oidp;
    // Bounds the loop to the array. The rule on the first two components is left to the validator.
    if (oid->len < 2 || oid->len > QUORZ_MAX_OID_LEN) return -1;
    Sink out(buf, size);
    for (uint32_t i = 0; i < oid->len; ++i) {
        if (i) out.put('.');
        out.put_u64(oid->oid[i]);
    }
    return out.finish();
}

QUORZ_VAL_(oid) {
    (void)self, (void)ctx;
    return v->type == C_OID && oid_ok(v->val.oidp);
}

}  // namespace quorz::type
