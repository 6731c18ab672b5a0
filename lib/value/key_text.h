// The text form of a string key as written in a path: as it is, or quoted.
#pragma once

#include <cstddef>
#include <string_view>

// Writes key as it appears in a path: unquoted, unless it is empty or holds
// white space (space or codes 8 to 13), "}", a double quote or a backslash;
// then between double quotes with a backslash before every double quote and
// backslash. snprintf rules: at most size - 1 characters and a NUL are
// written; returns the full length.
std::size_t quorz_key_text(char *buf, std::size_t size, std::string_view key);
