// The 32-bit hashes under which names and namespaces travel. A hash depends
// on the text alone (FNV-1a over its bytes, folded to 31 bits so that it is
// the same positive integer in every term the library and the daemon
// exchange), so it is the same on every run and every machine. 0 means "no
// name" on the wire and is never produced.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace yangc {

inline uint32_t name_hash(std::string_view text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    h = (h ^ (h >> 31)) & 0x7fffffffu;
    return h == 0 ? 1 : h;
}

// A hash written in a module or on the command line (decimal, or hex with
// 0x): a number from 1 to 0x7fffffff, as every computed hash is.
inline bool parse_hash(const std::string &text, uint32_t &out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v == 0 || v > 0x7fffffffull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace yangc
