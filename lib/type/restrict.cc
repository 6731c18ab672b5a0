// Validators of restricted types: member lists (enumeration, identity, bits),
// number and decimal64 ranges, and string and list length ranges.
#include <cstring>

#include "type/type_internal.h"

namespace {

// Orders a against b, reading b's payload as a's kind: -1, 0 or 1. Kinds
// without an order compare equal.
int compare(const quorz_value_t &a, const quorz_value_t &b) {
    // For doubles a NaN is neither less nor greater, so it compares as 0, the same as equal.
    auto order = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    switch (a.type) {
        case C_INT8:
            return order(a.val.i8, b.val.i8);
        case C_INT16:
            return order(a.val.i16, b.val.i16);
        case C_INT32:
            return order(a.val.i32, b.val.i32);
        case C_INT64:
            return order(a.val.i64, b.val.i64);
        case C_DECIMAL64:
            return order(a.val.d64.value, b.val.d64.value);
        case C_UINT8:
            return order(a.val.u8, b.val.u8);
        case C_UINT16:
            return order(a.val.u16, b.val.u16);
        case C_UINT32:
            return order(a.val.u32, b.val.u32);
        case C_UINT64:
            return order(a.val.u64, b.val.u64);
        case C_DOUBLE:
            return order(a.val.d, b.val.d);
        // Since 0 means equal, such a kind satisfies an inclusive bound and fails an exclusive
        // one.
        default:
            return 0;
    }
}

// The first range whose both bounds hold makes the value valid.
bool in_ranges(const quorz_range *ranges, int count, const quorz_value_t &v) {
    // An empty list accepts nothing, so callers for whom "no ranges" means "unrestricted" must
    // test the count themselves. With inclusive ranges 1..4 and 10..20, the value 7 passes the
    // lower bound of the first and the upper bound of the second, but neither range as a whole.
    for (int i = 0; i < count; ++i) {
        const quorz_range &r = ranges[i];
        // The bound is the first argument here and the value is the first argument for the upper
        // bound, so each side's kind steers one comparison. Bounds must therefore be stored in the
        // same kind as the values they restrict.
        bool lower = r.min.type == C_NOEXISTS || compare(r.min, v) < 0 ||
                     ((r.flags & QUORZ_RANGE_MIN_INCLUSIVE) && compare(r.min, v) == 0);
        bool upper = r.max.type == C_NOEXISTS || compare(v, r.max) < 0 ||
                     ((r.flags & QUORZ_RANGE_MAX_INCLUSIVE) && compare(v, r.max) == 0);
        if (lower && upper) return true;
    }
    return false;
}

// Inclusive int32 bounds; C_NOEXISTS is open.
bool in_lengths(const quorz_length_range *ranges, int count, uint64_t n) {
    for (int i = 0; i < count; ++i) {
        const quorz_length_range &r = ranges[i];
        // Both sides are widened to int64, which keeps the int32 bound's sign and avoids a mixed
        // signed and unsigned comparison.
        bool lower = r.min.type == C_NOEXISTS || int64_t(r.min.val.i32) <= int64_t(n);
        bool upper = r.max.type == C_NOEXISTS || int64_t(n) <= int64_t(r.max.val.i32);
        if (lower && upper) return true;
    }
    return false;
}

// A missing parent or a parent without a validator counts as a rejection. Restrictions can thus
// only narrow what the parent accepts.
bool parent_accepts(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v) {
    quorz_type *p = self->parent;
    return p && p->validate && p->validate(p, ctx, v);
}

}  // namespace

int quorz_enum_validate(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v) {
    (void)ctx;
    auto *e = static_cast<const quorz_enum_type *>(self->opaque);
    if (!e || v->type != C_ENUM_VALUE) return 0;
    for (int i = 0; i < e->count; ++i)
        if (e->entries[i].value == v->val.enumvalue) return 1;
    return 0;
}

int quorz_idref_validate(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v) {
    (void)ctx;
    auto *t = static_cast<const quorz_idref_type *>(self->opaque);
    if (!t || v->type != C_IDENTITYREF) return 0;
    // Both halves must match, as the same id may occur under different ns values.
    for (int i = 0; i < t->count; ++i)
        if (t->entries[i].ns == v->val.idref.ns && t->entries[i].id == v->val.idref.id) return 1;
    return 0;
}

int quorz_bits_validate(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v) {
    (void)ctx;
    auto *t = static_cast<const quorz_bits_type *>(self->opaque);
    if (!t) return 0;
    switch (v->type) {
        case C_BIT32:
        case C_BIT64: {
            uint64_t allowed = 0;
            // Collects the permitted bits of all entries, then any bit outside them rejects the
            // value. With allowed 0101, the value 0110 leaves 0010 and fails. A value of zero
            // always passes.
            for (int i = 0; i < t->count; ++i)
                allowed |= v->type == C_BIT32
                               ? t->entries[i].mask_lo
                               : uint64_t(t->entries[i].mask_hi) << 32 | t->entries[i].mask_lo;
            uint64_t value = v->type == C_BIT32 ? v->val.b32 : v->val.b64;
            return (value & ~allowed) == 0;
        }
        case C_BITBIG: {
            if (!v->val.buf.ptr && v->val.buf.size) return 0;
            // In this kind mask_lo is a bit position, not a mask: position 10 is bit 2 of byte 1,
            // so it permits 0x04 there.
            std::size_t nbytes = t->size > 0 ? static_cast<std::size_t>(t->size) / 8 : 0;
            for (std::size_t b = 0; b < nbytes; ++b) {
                // A buffer shorter than the type reads as if padded with zero bytes. Zero bytes
                // need no look at the entries.
                unsigned char have = b < v->val.buf.size ? v->val.buf.ptr[b] : 0;
                if (!have) continue;
                unsigned char allowed = 0;
                for (int i = 0; i < t->count; ++i) {
                    uint32_t bit = t->entries[i].mask_lo;
                    if (bit / 8 == b) allowed |= static_cast<unsigned char>(1u << (bit % 8));
                }
                if (have & ~allowed) return 0;
            }
            return 1;
        }
        default:
            return 0;
    }
}

int quorz_decimal64_validate(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v) {
    (void)ctx;
    auto *t = static_cast<const quorz_decimal64_type *>(self->opaque);
    // Range bounds compare unscaled integers, so the scale must agree first: 1.5 is 15 with one
    // fraction digit but 150 with two.
    if (!t || v->type != C_DECIMAL64 || v->val.d64.fraction_digits != t->fraction_digits) return 0;
    return t->count == 0 || in_ranges(t->ranges, t->count, *v);
}

int quorz_type_validate_list_restriction(quorz_type *self, quorz_type_ctx *ctx,
                                         const quorz_value_t *v) {
    if (!parent_accepts(self, ctx, v)) return 0;
    auto *r = static_cast<const quorz_list_restriction *>(self->opaque);
    // No record or no ranges leaves the parent's verdict as the final one.
    if (!r || r->count == 0) return 1;
    return v->type == C_LIST && in_lengths(r->ranges, r->count, v->val.list.size);
}

int quorz_type_validate_string_restriction(quorz_type *self, quorz_type_ctx *ctx,
                                           const quorz_value_t *v) {
    if (!parent_accepts(self, ctx, v)) return 0;
    auto *r = static_cast<const quorz_string_restriction *>(self->opaque);
    if (!r || r->count == 0) return 1;
    // The length is counted in bytes for both kinds, so a multi-byte character counts more than
    // once.
    uint64_t n;
    if (v->type == C_BUF)
        n = v->val.buf.size;
    else if (v->type == C_STR && v->val.s)
        n = std::strlen(v->val.s);
    else
        return 0;
    return in_lengths(r->ranges, r->count, n);
}

int quorz_type_validate_number_restriction(quorz_type *self, quorz_type_ctx *ctx,
                                           const quorz_value_t *v) {
    if (!parent_accepts(self, ctx, v)) return 0;
    auto *r = static_cast<const quorz_number_restriction *>(self->opaque);
    // Unlike the list and string checks, a missing record or an empty range list rejects the value
    // here.
    return r && in_ranges(r->ranges, r->count, *v);
}

int quorz_type_validate_display_hint(quorz_type *self, quorz_type_ctx *ctx,
                                     const quorz_value_t *v) {
    (void)self, (void)ctx;
    // Only the kind is checked; neither the parent nor the hint takes part.
    return v->type == C_BINARY;
}
