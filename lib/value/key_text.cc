/*
 * Picks bare or quoted form for a key by scanning it, then writes and counts the characters
 * through one lambda.
 */
#include "value/key_text.h"

namespace {

bool needs_quotes(std::string_view key) {
    if (key.empty()) return true;
    for (char c : key) {
        if (c == ' ' || (c >= 8 && c <= 13) || c == '}' || c == '"' || c == '\\') return true;
    }
    return false;
}

}  // namespace

std::size_t quorz_key_text(char *buf, std::size_t size, std::string_view key) {
    std::size_t n = 0;
    auto put = [&](char c) {
        // Counting goes on past the end of buf: the key a}b with size 4 stores "a} and a NUL, and
        // returns 5.
        if (n + 1 < size) buf[n] = c;
        ++n;
    };
    if (!needs_quotes(key)) {
        for (char c : key) put(c);
    } else {
        put('"');
        for (char c : key) {
            if (c == '"' || c == '\\') put('\\');
            put(c);
        }
        put('"');
    }
    if (size > 0) buf[n < size ? n : size - 1] = '\0';
    return n;
}
