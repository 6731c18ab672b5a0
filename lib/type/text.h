// Text helpers shared by the type conversions: white-space rules, decimal
// digits, an snprintf-style output sink, and payload allocation.
#pragma once

#include <quorz/type.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorz::type {

// Space, tab, newline, vertical tab, form feed, carriage return.
inline bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
inline bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// s without leading and trailing white space.
inline std::string_view strip(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

inline bool has_space(std::string_view s) {
    for (char c : s)
        if (is_space(c)) return true;
    return false;
}

// The common rule of most types: strip, then no white space may remain.
// False when white space remains inside.
inline bool common_strip(std::string_view in, std::string_view &out) {
    out = strip(in);
    return !has_space(out);
}

// Digits only, at least one; leading zeros are skipped and at most 24
// significant digits are accepted. False for any other text or when the number
// does not fit 64 bits.
bool parse_decimal(std::string_view s, uint64_t &out);

// Reads the leading decimal digits of s (at least one, at most max_digits when
// max_digits > 0) as an unsigned number below or equal to limit; advances pos.
bool read_number(std::string_view s, std::size_t &pos, uint64_t limit, uint64_t &out,
                 int max_digits = 0);

// Writes text into a caller's buffer with snprintf rules: at most size - 1
// bytes and a NUL (nothing when size is 0); length() is the full length.
class Sink {
  public:
    Sink(char *buf, std::size_t size) : buf_(buf), size_(buf ? size : 0) {}

    void put(char c) {
        if (len_ + 1 < size_) buf_[len_] = c;
        ++len_;
    }
    void put(std::string_view s) {
        if (s.empty()) return;
        if (len_ + 1 < size_) {
            std::size_t room = size_ - 1 - len_;
            std::memcpy(buf_ + len_, s.data(), s.size() < room ? s.size() : room);
        }
        len_ += s.size();
    }
    void put_u64(uint64_t n) {
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
        put(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
    }
    void put_i64(int64_t n) {
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
        put(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
    }
    // n in decimal, at least width digits (zero padded).
    void put_padded(uint64_t n, int width) {
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
        for (int w = static_cast<int>(r.ptr - tmp); w < width; ++w) put('0');
        put(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
    }
    void putf(const char *fmt, ...) QUORZ_PRINTF(2, 3);

    // Room left for a nested writer, and the length it reports.
    char *tail() { return len_ < size_ ? buf_ + len_ : nullptr; }
    std::size_t tail_size() const { return len_ < size_ ? size_ - len_ : 0; }
    void advance(std::size_t n) { len_ += n; }

    std::size_t length() const { return len_; }
    // NUL-terminates and returns the full length, or -1 when it exceeds int.
    int finish();

  private:
    char *buf_;
    std::size_t size_;
    std::size_t len_ = 0;
};

// Allocates size + 1 bytes with quorz_malloc (a NUL after the bytes), copies
// data (when not NULL) and stores them as a buf payload of kind.
bool make_buf(quorz_value_t *v, uint32_t kind, const void *data, std::size_t size);

// The text of a C_STR or C_BUF value; false for other kinds.
bool text_of(const quorz_value_t *v, std::string_view &out);

// Copies s into a NUL-terminated stack buffer of N bytes; false when too long.
template <std::size_t N>
bool to_cstr(std::string_view s, char (&out)[N]) {
    if (s.size() >= N) return false;
    if (!s.empty()) std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return true;
}

}  // namespace quorz::type
