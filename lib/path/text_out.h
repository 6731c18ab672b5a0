// Building text with snprintf rules: appends never write past the buffer but
// keep counting, so the result is the length the whole text would have.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string_view>

class TextOut {
public:
    TextOut(char *buf, int size) : buf_(buf), size_(size > 0 ? static_cast<std::size_t>(size) : 0) {
        if (size_) buf_[0] = '\0';
    }
    void add(char c) {
        if (len_ + 1 < size_) {
            buf_[len_] = c;
            buf_[len_ + 1] = '\0';
        }
        ++len_;
    }
    void add(std::string_view s) {
        for (char c : s) add(c);
    }
    void addf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[128];
        va_list args;
        va_start(args, fmt);
        int n = std::vsnprintf(tmp, sizeof tmp, fmt, args);
        va_end(args);
        if (n > 0) add(std::string_view(tmp, static_cast<std::size_t>(n) < sizeof tmp ? static_cast<std::size_t>(n) : sizeof tmp - 1));
    }
    // Room left for a nested printer (at least 1 for the NUL), and where.
    char *tail() { return len_ < size_ ? buf_ + len_ : nullptr; }
    int room() const { return len_ < size_ ? static_cast<int>(size_ - len_) : 0; }
    // Accounts for n characters a nested printer wrote (or would have).
    void advanced(int n) {
        if (n > 0) len_ += static_cast<std::size_t>(n);
        if (size_) buf_[len_ < size_ ? len_ : size_ - 1] = '\0';
    }
    int length() const { return static_cast<int>(len_); }
    // The text written so far (possibly cut).
    std::string_view written() const {
        return {buf_, len_ < size_ ? len_ : (size_ ? size_ - 1 : 0)};
    }

private:
    char *buf_;
    std::size_t size_;
    std::size_t len_ = 0;
};
