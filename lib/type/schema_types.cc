// Conversions of schema-derived types: enumerations, identity references,
// bits and decimal64. Their restriction records come from the schema loader.
#include <cstring>

#include "type/text.h"
#include "type/type_internal.h"

namespace {

using quorz::type::is_digit;
using quorz::type::is_space;
using quorz::type::Sink;

// For names stored with a length, which need no terminating NUL. A null name or a negative length
// matches nothing, and an empty text skips memcmp.
bool same(std::string_view s, const char *name, int name_len) {
    return name && name_len >= 0 && static_cast<std::size_t>(name_len) == s.size() &&
           (s.empty() || std::memcmp(s.data(), name, s.size()) == 0);
}

// For NUL-terminated names. A null name matches nothing, so an entry without a short name can
// still be compared.
bool same(std::string_view s, const char *name) {
    return name && s == std::string_view(name);
}

// The caller receives the schema's own string through strp, not a copy, so that pointer is good
// only as long as the type's records.
int put_constant(const char *text, char *buf, std::size_t size, const char **strp) {
    if (strp) *strp = text;
    Sink out(buf, size);
    out.put(std::string_view(text));
    return out.finish();
}

// Bits of a type up to 64 bits as one mask.
uint64_t entry_mask(const quorz_bits_entry &e) {
    // mask_hi is widened before the shift so that its bits survive: mask_hi = 1 with mask_lo = 0
    // gives bit 32.
    return uint64_t(e.mask_hi) << 32 | e.mask_lo;
}

// Exact up to n = 19, beyond which 64 bits overflow; the caller limits n to 18.
uint64_t pow10(int n) {
    uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

}  // namespace

// The text must equal an entry's name exactly.
int quorz_enum_text_to_value(quorz_type *self, quorz_type_ctx *ctx, const char *text,
                             std::size_t len, quorz_value_t *v) {
    (void)ctx;
    auto *e = static_cast<const quorz_enum_type *>(self->opaque);
    if (!e) return 0;
    std::string_view s(text, len);
    // Names are compared without stripping, so " up" does not match "up". If a name occurs twice
    // the first entry wins.
    for (int i = 0; i < e->count; ++i) {
        if (same(s, e->entries[i].name, e->entries[i].name_len)) {
            v->type = C_ENUM_VALUE;
            v->val.enumvalue = e->entries[i].value;
            return 1;
        }
    }
    return 0;
}

int quorz_enum_value_to_text(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v,
                             char *buf, std::size_t size, const char **strp) {
    (void)ctx;
    auto *e = static_cast<const quorz_enum_type *>(self->opaque);
    if (!e || v->type != C_ENUM_VALUE) return -1;
    // When several entries share a value, the first one with a name supplies the text.
    for (int i = 0; i < e->count; ++i)
        if (e->entries[i].value == v->val.enumvalue && e->entries[i].name)
            return put_constant(e->entries[i].name, buf, size, strp);
    return -1;
}

// The full name, or the short name where the loader kept it unique.
int quorz_idref_text_to_value(quorz_type *self, quorz_type_ctx *ctx, const char *text,
                              std::size_t len, quorz_value_t *v) {
    (void)ctx;
    auto *t = static_cast<const quorz_idref_type *>(self->opaque);
    if (!t) return 0;
    std::string_view s(text, len);
    for (int i = 0; i < t->count; ++i) {
        const quorz_idref_entry &e = t->entries[i];
        // Either name yields the same ns and id pair. Printing uses the full name, so a value read
        // from a short name comes out in its full form.
        if (same(s, e.full_name) || same(s, e.short_name)) {
            v->type = C_IDENTITYREF;
            v->val.idref.ns = e.ns;
            v->val.idref.id = e.id;
            return 1;
        }
    }
    return 0;
}

int quorz_idref_value_to_text(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v,
                              char *buf, std::size_t size, const char **strp) {
    (void)ctx;
    auto *t = static_cast<const quorz_idref_type *>(self->opaque);
    if (!t || v->type != C_IDENTITYREF) return -1;
    for (int i = 0; i < t->count; ++i) {
        const quorz_idref_entry &e = t->entries[i];
        if (e.ns == v->val.idref.ns && e.id == v->val.idref.id && e.full_name)
            return put_constant(e.full_name, buf, size, strp);
    }
    return -1;
}

// White-space separated bit names; C_BIT32, C_BIT64 or C_BITBIG by size.
int quorz_bits_text_to_value(quorz_type *self, quorz_type_ctx *ctx, const char *text,
                             std::size_t len, quorz_value_t *v) {
    (void)ctx;
    auto *t = static_cast<const quorz_bits_type *>(self->opaque);
    if (!t || t->size < 0) return 0;
    bool big = t->size > 64;
    // Above 64 bits the value lives in a byte buffer; a size of 128 gives 16 bytes. Smaller types
    // collect their bits in mask and allocate nothing.
    std::size_t nbytes = big ? static_cast<std::size_t>(t->size) / 8 : 0;
    quorz_value_t out{};
    if (big && !quorz::type::make_buf(&out, C_BITBIG, nullptr, nbytes)) return 0;
    // The bits are added with OR below, so the buffer must start out as zeros.
    if (big) std::memset(out.val.buf.ptr, 0, nbytes);
    uint64_t mask = 0;
    std::size_t pos = 0;
    while (pos < len) {
        while (pos < len && is_space(text[pos])) ++pos;
        // Trailing white space ends here rather than yielding an empty word. Empty text is valid
        // too and gives a value with no bits set.
        if (pos == len) break;
        std::size_t start = pos;
        while (pos < len && !is_space(text[pos])) ++pos;
        std::string_view word(text + start, pos - start);
        int i = 0;
        while (i < t->count && !same(word, t->entries[i].name, t->entries[i].name_len)) ++i;
        bool ok = i < t->count;
        if (ok && big) {
            uint32_t bit = t->entries[i].mask_lo;
            // Keeps the write inside the buffer. Position 70 lands in byte 8 as 1 << 6, which
            // needs at least nine bytes.
            ok = bit / 8 < nbytes;
            if (ok) out.val.buf.ptr[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
        } else if (ok) {
            mask |= entry_mask(t->entries[i]);
        }
        if (!ok) {
            // out is still local at this point, so its buffer has to be released before leaving; v
            // has not been touched.
            if (big) quorz_free_value(&out);
            return 0;
        }
    }
    if (big) {
        *v = out;
    } else if (t->size <= 32) {
        v->type = C_BIT32;
        v->val.b32 = static_cast<uint32_t>(mask);
    } else {
        v->type = C_BIT64;
        v->val.b64 = mask;
    }
    return 1;
}

// Names of the set bits in the type's order, separated by single spaces.
int quorz_bits_value_to_text(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v,
                             char *buf, std::size_t size, const char **strp) {
    (void)ctx, (void)strp;
    auto *t = static_cast<const quorz_bits_type *>(self->opaque);
    if (!t) return -1;
    bool big = v->type == C_BITBIG;
    if (v->type != C_BIT32 && v->type != C_BIT64 && !big) return -1;
    if (big && !v->val.buf.ptr && v->val.buf.size) return -1;
    uint64_t value = v->type == C_BIT32 ? v->val.b32 : v->type == C_BIT64 ? v->val.b64 : 0;
    Sink out(buf, size);
    bool first = true;
    for (int i = 0; i < t->count; ++i) {
        const quorz_bits_entry &e = t->entries[i];
        bool set;
        if (big) {
            uint32_t bit = e.mask_lo;
            set = t->size > 64 && bit / 8 < v->val.buf.size &&
                  (v->val.buf.ptr[bit / 8] >> (bit % 8) & 1);
        } else {
            // In types above 64 bits the entries hold positions rather than masks, so a small-kind
            // value matches none of them.
            uint64_t m = t->size > 64 ? 0 : entry_mask(e);
            // An entry counts as set only if all of its mask bits are present, and an empty mask
            // never does.
            set = m && (value & m) == m;
        }
        if (!set || !e.name) continue;
        if (!first) out.put(' ');
        out.put(std::string_view(
            e.name, e.name_len >= 0 ? static_cast<std::size_t>(e.name_len) : std::strlen(e.name)));
        // Cleared only after a name is written, so skipped entries leave no leading or doubled
        // space.
        first = false;
    }
    return out.finish();
}

// Optional sign, integer digits, optional "." and up to fraction_digits
// fraction digits; the unscaled number must fit int64. Then validated.
int quorz_decimal64_text_to_value(quorz_type *self, quorz_type_ctx *ctx, const char *text,
                                  std::size_t len, quorz_value_t *v) {
    auto *t = static_cast<const quorz_decimal64_type *>(self->opaque);
    if (!t || t->fraction_digits < 1 || t->fraction_digits > 18) return 0;
    std::string_view s;
    if (!quorz::type::common_strip(std::string_view(text, len), s) || s.empty()) return 0;
    std::size_t pos = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') neg = s[pos++] == '-';
    uint64_t mag = 0;
    // int64 reaches one further below zero than above, so a negative number may have magnitude
    // 2^63.
    const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    int int_digits = 0, frac_digits = 0;
    auto add = [&](char c) {
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Checked before multiplying, so mag never exceeds limit and cannot wrap.
        if (mag > (limit - d) / 10) return false;
        mag = mag * 10 + d;
        return true;
    };
    for (; pos < s.size() && is_digit(s[pos]); ++pos, ++int_digits)
        if (!add(s[pos])) return 0;
    if (pos < s.size()) {
        if (s[pos] != '.') return 0;
        ++pos;
        for (; pos < s.size() && is_digit(s[pos]); ++pos, ++frac_digits)
            if (frac_digits >= t->fraction_digits || !add(s[pos])) return 0;
        // "1." is refused for lack of fraction digits, while ".5" is accepted because the integer
        // part may be empty.
        if (frac_digits == 0 || pos != s.size()) return 0;
    }
    // Catches a lone sign, which would otherwise be read as zero.
    if (int_digits == 0 && frac_digits == 0) return 0;
    // Scales the number to the type: with two fraction digits "1.5" is 15 so far and becomes 150.
    // The padding goes through the same overflow check as typed digits.
    for (; frac_digits < t->fraction_digits; ++frac_digits)
        if (!add('0')) return 0;
    quorz_value_t out;
    out.type = C_DECIMAL64;
    // Negating as unsigned lets magnitude 2^63 become INT64_MIN without signed overflow.
    out.val.d64.value = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    out.val.d64.fraction_digits = static_cast<uint8_t>(t->fraction_digits);
    // The candidate is validated as a local value, so a number outside the ranges leaves v
    // unchanged.
    if (!self->validate || !self->validate(self, ctx, &out)) return 0;
    *v = out;
    return 1;
}

// At least one digit on each side of ".", trailing fraction zeros removed.
int quorz_decimal64_value_to_text(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v,
                                  char *buf, std::size_t size, const char **strp) {
    (void)ctx, (void)strp;
    auto *t = static_cast<const quorz_decimal64_type *>(self->opaque);
    // The digit limits also protect the code below: pow10 stays exact and frac has room for every
    // digit.
    if (!t || v->type != C_DECIMAL64 || v->val.d64.fraction_digits != t->fraction_digits ||
        t->fraction_digits < 1 || t->fraction_digits > 18)
        return -1;
    int fd = t->fraction_digits;
    int64_t x = v->val.d64.value;
    // Negated after the cast because -x overflows for INT64_MIN.
    uint64_t mag = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    uint64_t scale = pow10(fd);
    uint64_t ipart = mag / scale, fpart = mag % scale;
    char frac[20];
    // Filled from the right with exactly fd digits, which keeps inner zeros: 105 with two fraction
    // digits becomes "05" after the point, hence 1.05.
    for (int i = fd - 1; i >= 0; --i) {
        frac[i] = static_cast<char>('0' + fpart % 10);
        fpart /= 10;
    }
    // Stops at one digit, so 100 with two fraction digits prints as "1.0" and not "1.".
    int flen = fd;
    while (flen > 1 && frac[flen - 1] == '0') --flen;
    Sink out(buf, size);
    // The sign comes from x because ipart may be 0: -50 with two fraction digits prints as "-0.5".
    if (x < 0) out.put('-');
    out.put_u64(ipart);
    out.put('.');
    out.put(std::string_view(frac, static_cast<std::size_t>(flen)));
    return out.finish();
}
