// Text helpers shared by the type conversions.
#include "type/text.h"

#include <quorz/core.h>

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace quorz::type {

bool parse_decimal(std::string_view s, uint64_t &out) {
    if (s.empty()) return false;
    std::size_t i = 0;
    while (i < s.size() && s[i] == '0') ++i;
    if (s.size() - i > 24) return false;
    uint64_t n = 0;
    bool overflow = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (!is_digit(c)) return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // The test is exact and cannot overflow itself: n = 1844674407370955161 passes with d = 5,
        // which gives UINT64_MAX, and fails with d = 6.
        if (n > (UINT64_MAX - d) / 10) overflow = true;
        n = n * 10 + d;
    }
    if (overflow) return false;
    out = n;
    return true;
}

bool read_number(std::string_view s, std::size_t &pos, uint64_t limit, uint64_t &out,
                 int max_digits) {
    std::size_t start = pos;
    uint64_t n = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        // One digit too many is a failure, not a stop: "1234" with max_digits 3 returns false.
        if (max_digits > 0 && static_cast<int>(pos - start) >= max_digits) return false;
        uint64_t d = static_cast<uint64_t>(s[pos] - '0');
        // Testing d first keeps limit - d from wrapping. With limit 255, "256" fails at the 6,
        // since 25 > (255 - 6) / 10 = 24, and pos stays on that digit.
        if (d > limit || n > (limit - d) / 10) return false;
        n = n * 10 + d;
        ++pos;
    }
    if (pos == start) return false;
    out = n;
    return true;
}

void Sink::putf(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char *dst = tail();
    std::size_t room = tail_size();
    // A piece never lands past the buffer: vsnprintf writes at most room bytes.
    char scratch[1];
    // With no room left, a size of 0 makes vsnprintf only measure, so len_ still grows by the full
    // length.
    int n = std::vsnprintf(dst ? dst : scratch, dst ? room : 0, fmt, args);
    va_end(args);
    if (n > 0) len_ += static_cast<std::size_t>(n);
}

int Sink::finish() {
    // With size_ 4 and the text "abcdef", the NUL goes to index 3 and the return value is 6.
    if (size_ > 0) buf_[len_ < size_ ? len_ : size_ - 1] = '\0';
    if (len_ > static_cast<std::size_t>(INT_MAX)) return -1;
    return static_cast<int>(len_);
}

// On failure v is left untouched. With null data the bytes stay uninitialised for the caller to
// fill.
bool make_buf(quorz_value_t *v, uint32_t kind, const void *data, std::size_t size) {
    if (size >= UINT32_MAX) return false;
    auto *p = static_cast<unsigned char *>(quorz_malloc(size + 1));
    if (!p) return false;
    if (data && size) std::memcpy(p, data, size);
    p[size] = 0;
    v->type = kind;
    v->val.buf.size = static_cast<uint32_t>(size);
    v->val.buf.ptr = p;
    return true;
}

// A C_STR text ends at its first NUL, while a C_BUF uses its stored size and may contain NULs.
bool text_of(const quorz_value_t *v, std::string_view &out) {
    if (v->type == C_STR) {
        if (!v->val.s) return false;
        out = v->val.s;
        return true;
    }
    if (v->type == C_BUF) {
        if (!v->val.buf.ptr && v->val.buf.size) return false;
        out = std::string_view(reinterpret_cast<const char *>(v->val.buf.ptr), v->val.buf.size);
        return true;
    }
    return false;
}

}  // namespace quorz::type
