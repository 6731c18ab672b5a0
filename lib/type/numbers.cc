// Integers, double, boolean and size: their text forms and kind checks.
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/alloc.h"
#include "type/builtin.h"
#include "type/text.h"

namespace quorz::type {
namespace {

// Reads [white space][sign]digits[white space] in one pass: leading zeros
// are skipped and at most 24 significant digits are accepted (more than 20
// never fit). False for any other text or when the number exceeds 64 bits.
bool scan_integer(const char *p, std::size_t len, bool allow_sign, bool &neg, uint64_t &mag) {
    // Only [p, e) is readable and text need not end in NUL, so every dereference below is preceded
    // by a p < e test.
    const char *e = p + len;
    while (p < e && is_space(*p)) ++p;
    neg = false;
    // Without allow_sign a leading '-' or '+' is left in place. The digit loops then find nothing,
    // and the text fails the empty-digits test.
    if (allow_sign && p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
    const char *digits = p;
    while (p < e && *p == '0') ++p;
    // Counting from here rather than from digits lets "000...07" pass with any number of leading
    // zeros, as only significant digits use up the limit of nineteen.
    const char *sig = p;
    uint64_t n = 0;
    // Nineteen digits always fit.
    while (p < e && is_digit(*p) && p - sig < 19) n = n * 10 + static_cast<uint64_t>(*p++ - '0');
    // A twentieth digit may or may not fit, so it is tested before the multiplication can wrap.
    // With n = 1844674407370955161, d = 5 gives exactly UINT64_MAX and passes. With d = 6 the
    // quotient drops to 1844674407370955160 and the number is rejected.
    if (p < e && is_digit(*p)) {
        uint64_t d = static_cast<uint64_t>(*p++ - '0');
        if (n > (UINT64_MAX - d) / 10) return false;
        n = n * 10 + d;
        if (p < e && is_digit(*p)) return false;
    }
    // Compared with digits, not sig: for "0" or "000" the zero loop has moved p, so the text
    // counts as a number and n stays 0.
    if (p == digits) return false;
    while (p < e && is_space(*p)) ++p;
    if (p != e) return false;
    mag = n;
    return true;
}

// Parses an optionally signed decimal integer within [lo, hi].
bool parse_signed(std::string_view text, int64_t lo, int64_t hi, int64_t &out) {
    bool neg;
    uint64_t mag;
    if (!scan_integer(text.data(), text.size(), true, neg, mag)) return false;
    if (neg) {
        // The magnitude of lo is built as -(lo + 1) + 1 because -lo overflows for INT64_MIN. For
        // lo = -128 this gives 127 + 1 = 128, so "-128" passes and "-129" does not.
        if (mag > static_cast<uint64_t>(-(lo + 1)) + 1) return false;
        // The negation is done in unsigned arithmetic, where it wraps by definition. A magnitude
        // of 2^63 therefore becomes INT64_MIN without signed overflow.
        out = mag == 0 ? 0 : static_cast<int64_t>(0 - mag);
    } else {
        if (mag > static_cast<uint64_t>(hi)) return false;
        out = static_cast<int64_t>(mag);
    }
    return true;
}

// Parses an unsigned decimal integer (digits only) up to hi.
bool parse_unsigned(std::string_view text, uint64_t hi, uint64_t &out) {
    bool neg;
    // The scan can store a number in out and the comparison with hi still fail, so callers must
    // test the result before they use out.
    return scan_integer(text.data(), text.size(), false, neg, out) && out <= hi;
}

// T supplies only the bounds, while kind selects the union member, so the two must describe the
// same width. The narrowing casts lose nothing because parse_signed has already confined n to T's
// range. On failure v is left untouched.
template <typename T>
int signed_t2v(const char *text, std::size_t len, quorz_value_t *v, uint32_t kind) {
    int64_t n;
    if (!parse_signed(std::string_view(text, len), std::numeric_limits<T>::min(),
                      std::numeric_limits<T>::max(), n))
        return 0;
    v->type = kind;
    switch (kind) {
        case C_INT8:
            v->val.i8 = static_cast<int8_t>(n);
            break;
        case C_INT16:
            v->val.i16 = static_cast<int16_t>(n);
            break;
        case C_INT32:
            v->val.i32 = static_cast<int32_t>(n);
            break;
        // C_INT64 is the kind that arrives here, and it needs no cast.
        default:
            v->val.i64 = n;
            break;
    }
    return 1;
}

// The same scheme as signed_t2v, but any sign is refused, even "+5" or "-0". The default case
// serves C_UINT64.
template <typename T>
int unsigned_t2v(const char *text, std::size_t len, quorz_value_t *v, uint32_t kind) {
    uint64_t n;
    if (!parse_unsigned(std::string_view(text, len), std::numeric_limits<T>::max(), n)) return 0;
    v->type = kind;
    switch (kind) {
        case C_UINT8:
            v->val.u8 = static_cast<uint8_t>(n);
            break;
        case C_UINT16:
            v->val.u16 = static_cast<uint16_t>(n);
            break;
        case C_UINT32:
            v->val.u32 = static_cast<uint32_t>(n);
            break;
        default:
            v->val.u64 = n;
            break;
    }
    return 1;
}

int print_signed(int64_t n, char *buf, std::size_t size) {
    Sink out(buf, size);
    out.put_i64(n);
    return out.finish();
}

int print_unsigned(uint64_t n, char *buf, std::size_t size) {
    Sink out(buf, size);
    out.put_u64(n);
    return out.finish();
}

}  // namespace

// Generates the three operations of one signed type. The kind test comes before the read of
// v->val.member because the payload is a union, and another kind's bytes would otherwise print as
// a number. The validator needs no range check: the member's own width already bounds the number.
#define QUORZ_SIGNED_FAMILY_(name, T, KIND, member)    \
    QUORZ_T2V_(name) {                                 \
        (void)self, (void)ctx;                         \
        return signed_t2v<T>(text, len, v, KIND);      \
    }                                                  \
    QUORZ_V2T_(name) {                                 \
        (void)self, (void)ctx, (void)strp;             \
        if (v->type != KIND) return -1;                \
        return print_signed(v->val.member, buf, size); \
    }                                                  \
    QUORZ_VAL_(name) {                                 \
        (void)self, (void)ctx;                         \
        return v->type == KIND;                        \
    }
#define QUORZ_UNSIGNED_FAMILY_(name, T, KIND, member)    \
    QUORZ_T2V_(name) {                                   \
        (void)self, (void)ctx;                           \
        return unsigned_t2v<T>(text, len, v, KIND);      \
    }                                                    \
    QUORZ_V2T_(name) {                                   \
        (void)self, (void)ctx, (void)strp;               \
        if (v->type != KIND) return -1;                  \
        return print_unsigned(v->val.member, buf, size); \
    }                                                    \
    QUORZ_VAL_(name) {                                   \
        (void)self, (void)ctx;                           \
        return v->type == KIND;                          \
    }

// Each row must keep type, kind and union member in step. A mismatch would still compile, but
// would read or write a different member than the one the kind announces.
QUORZ_SIGNED_FAMILY_(int8, int8_t, C_INT8, i8)
QUORZ_SIGNED_FAMILY_(int16, int16_t, C_INT16, i16)
QUORZ_SIGNED_FAMILY_(int32, int32_t, C_INT32, i32)
QUORZ_SIGNED_FAMILY_(int64, int64_t, C_INT64, i64)
QUORZ_UNSIGNED_FAMILY_(uint8, uint8_t, C_UINT8, u8)
QUORZ_UNSIGNED_FAMILY_(uint16, uint16_t, C_UINT16, u16)
QUORZ_UNSIGNED_FAMILY_(uint32, uint32_t, C_UINT32, u32)
QUORZ_UNSIGNED_FAMILY_(uint64, uint64_t, C_UINT64, u64)

// The whole stripped text must be consumed by strtod.
QUORZ_T2V_(double) {
    (void)self, (void)ctx;
    std::string_view s;
    if (!common_strip(std::string_view(text, len), s) || s.empty()) return 0;
    // strtod needs a NUL-terminated text and the input has only a length. Texts of up to 127
    // characters are copied to the stack, and longer ones take the heap path.
    char small[128];
    char *copy = small;
    if (s.size() >= sizeof small) {
        copy = static_cast<char *>(quorz::mem::allocate(s.size() + 1));
        if (!copy) return 0;
    }
    std::memcpy(copy, s.data(), s.size());
    copy[s.size()] = '\0';
    char *end = nullptr;
    // strtod may set errno, so the caller's value is put back afterwards.
    int saved = errno;
    double d = std::strtod(copy, &end);
    errno = saved;
    // Worked out before the copy is released, since end points into it. A partial read such as
    // "1.5x" stops at offset 3 of 4 and fails, as does a text with an embedded NUL.
    bool ok = end == copy + s.size();
    if (copy != small) quorz::mem::release(copy);
    if (!ok) return 0;
    v->type = C_DOUBLE;
    v->val.d = d;
    return 1;
}

QUORZ_V2T_(double) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_DOUBLE) return -1;
    Sink out(buf, size);
    // %G keeps six significant digits, so 1234567.0 prints as 1.23457E+06.
    out.putf("%G", v->val.d);
    return out.finish();
}

QUORZ_VAL_(double) {
    (void)self, (void)ctx;
    return v->type == C_DOUBLE;
}

QUORZ_T2V_(bool) {
    (void)self, (void)ctx;
    // Only these exact lower-case words and single digits match after stripping; "TRUE" or "01" is
    // refused with v unchanged.
    std::string_view s = strip(std::string_view(text, len));
    if (s == "true" || s == "1") {
        v->val.boolean = 1;
    } else if (s == "false" || s == "0") {
        v->val.boolean = 0;
    } else {
        return 0;
    }
    v->type = C_BOOL;
    return 1;
}

QUORZ_V2T_(bool) {
    (void)self, (void)ctx;
    if (v->type != C_BOOL) return -1;
    const char *word = v->val.boolean ? "true" : "false";
    // The word is a string literal, so the pointer handed out stays valid for the whole run. The
    // buffer is filled as well.
    if (strp) *strp = word;
    Sink out(buf, size);
    out.put(word);
    return out.finish();
}

QUORZ_VAL_(bool) {
    (void)self, (void)ctx;
    return v->type == C_BOOL;
}

// "S" followed by G, M, K and B parts in this order, each a number and its
// unit. The G part may exceed 32 bits so that every 64-bit size reads back.
QUORZ_T2V_(size) {
    (void)self, (void)ctx;
    std::string_view s;
    if (!common_strip(std::string_view(text, len), s)) return 0;
    // The shortest valid text is "S0B", so a bare "S" or "S5" is turned away here.
    if (s.size() < 3 || s[0] != 'S') return 0;
    static constexpr char kUnits[] = {'G', 'M', 'K', 'B'};
    static constexpr int kShift[] = {30, 20, 10, 0};
    std::size_t pos = 1;
    // Index of the first unit still permitted. It moves past each unit used, which enforces the
    // order and forbids repeats: after K in "S1K1M" only B is left, so M is not found.
    int next_unit = 0;
    uint64_t total = 0;
    while (pos < s.size()) {
        uint64_t n;
        // The G part may hold up to 34 bits; every other part is 32-bit.
        if (!read_number(s, pos, UINT64_MAX >> 30, n)) return 0;
        if (pos == s.size()) return 0;  // a number without unit
        int unit = next_unit;
        while (unit < 4 && kUnits[unit] != s[pos]) ++unit;
        if (unit == 4) return 0;
        if (unit != 0 && n > UINT32_MAX) return 0;
        // For "S1G2K" the parts are 1 << 30 and 2 << 10, which add up to 1073743872.
        uint64_t part = n << kShift[unit];
        // Shifting back reveals bits lost on the left, and the second test stops the sum from
        // wrapping. Both must run before total changes.
        if ((part >> kShift[unit]) != n || total > UINT64_MAX - part) return 0;
        total += part;
        ++pos;
        next_unit = unit + 1;
    }
    v->type = C_UINT64;
    v->val.u64 = total;
    return 1;
}

QUORZ_V2T_(size) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_UINT64) return -1;
    uint64_t n = v->val.u64;
    Sink out(buf, size);
    out.put('S');
    // Only g is unmasked, so it can take the 34 bits that the parser accepts for G. For n = 1536,
    // k is 1 and b is 512, giving "S1K512B".
    uint64_t g = n >> 30, m = (n >> 20) & 1023, k = (n >> 10) & 1023, b = n & 1023;
    if (g) out.put_u64(g), out.put('G');
    if (m) out.put_u64(m), out.put('M');
    if (k) out.put_u64(k), out.put('K');
    if (b) out.put_u64(b), out.put('B');
    // Zero leaves every part out, and a lone "S" would not be readable again.
    if (n == 0) out.put("0B");
    return out.finish();
}

}  // namespace quorz::type
