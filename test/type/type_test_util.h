// Helpers for the type tests: conversion by type name with owned results, and
// the print-then-parse check.
#pragma once

#include <gtest/gtest.h>
#include <quorz/core.h>
#include <quorz/type.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace ttest {

// A value that releases its payload when it goes out of scope.
struct Owned {
    quorz_value_t v{};
    Owned() { v.type = C_NOEXISTS; }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { quorz_free_value(&v); }
};

inline quorz_type *type(const char *name) {
    quorz_type *t = quorz_find_type(name);
    EXPECT_NE(t, nullptr) << name;
    return t;
}

// Converts text with the type; true when accepted. Text may hold NUL bytes.
inline bool parse(quorz_type *t, std::string_view text, Owned &out) {
    quorz_free_value(&out.v);
    out.v.type = C_NOEXISTS;
    std::string copy(text);
    if (quorz_str2val(t, copy.c_str(), &out.v) == QUORZ_OK) return true;
    out.v.type = C_NOEXISTS;  // a rejected text leaves nothing to release
    return false;
}

// The text of v, or nullopt when the type does not print it.
inline std::optional<std::string> print(quorz_type *t, const quorz_value_t &v) {
    int n = quorz_val2str(t, &v, nullptr, 0);
    if (n < 0) return std::nullopt;
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    int m = quorz_val2str(t, &v, s.data(), n + 1);
    EXPECT_EQ(m, n);
    s.resize(static_cast<std::size_t>(n));
    return s;
}

// Text to value to text; nullopt when the text is rejected.
inline std::optional<std::string> canon(const char *type_name, std::string_view text) {
    quorz_type *t = type(type_name);
    Owned v;
    if (!parse(t, text, v)) return std::nullopt;
    return print(t, v.v);
}

// Printing v and parsing the text again gives an equal value.
inline ::testing::AssertionResult reparses(quorz_type *t, const quorz_value_t &v) {
    auto text = print(t, v);
    if (!text) return ::testing::AssertionFailure() << "value does not print";
    Owned again;
    if (!parse(t, *text, again))
        return ::testing::AssertionFailure() << "printed text \"" << *text << "\" is rejected";
    if (!quorz_value_equal(&v, &again.v))
        return ::testing::AssertionFailure() << "\"" << *text << "\" reads back as another value";
    return ::testing::AssertionSuccess();
}

// Every truncated size gives the prefix of the full text and the full length.
inline ::testing::AssertionResult truncates_like_snprintf(quorz_type *t, const quorz_value_t &v) {
    auto full = print(t, v);
    if (!full) return ::testing::AssertionFailure() << "value does not print";
    for (std::size_t size = 0; size <= full->size() + 1; ++size) {
        std::string buf(size + 1, '#');
        int n = quorz_val2str(t, &v, size ? buf.data() : nullptr, static_cast<int>(size));
        if (n != static_cast<int>(full->size()))
            return ::testing::AssertionFailure() << "size " << size << " gives length " << n;
        if (size == 0) continue;
        std::size_t kept = std::min(size - 1, full->size());
        if (buf.compare(0, kept, *full, 0, kept) != 0 || buf[kept] != '\0')
            return ::testing::AssertionFailure() << "size " << size << " writes a wrong prefix";
        if (buf[size] != '#')
            return ::testing::AssertionFailure() << "size " << size << " writes past the buffer";
    }
    return ::testing::AssertionSuccess();
}

// One row of a text-form table: a rejected text (printed == nullptr), or an
// accepted one that prints as printed, reads back as the same value, and
// truncates like snprintf.
// One row of a text-form table: a text of a type and its printed form, or
// nullptr when the text is rejected.
struct TextCase {
    const char *type;
    std::string_view text;
    const char *printed;
};

inline void check_text_form(const char *type_name, std::string_view text, const char *printed) {
    quorz_type *t = type(type_name);
    Owned v;
    bool ok = parse(t, text, v);
    if (!printed) {
        EXPECT_FALSE(ok) << type_name << " accepts \"" << text << "\"";
        return;
    }
    ASSERT_TRUE(ok) << type_name << " rejects \"" << text << "\"";
    EXPECT_EQ(print(t, v.v), printed) << type_name << " \"" << text << "\"";
    EXPECT_TRUE(reparses(t, v.v)) << type_name << " \"" << text << "\"";
    EXPECT_TRUE(truncates_like_snprintf(t, v.v)) << type_name << " \"" << text << "\"";
}

}  // namespace ttest
