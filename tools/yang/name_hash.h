// The 32-bit hashes under which names and namespaces travel. A hash depends
// on the text alone (FNV-1a over its bytes, folded to 31 bits so that it is
// the same positive integer in every term the library and the daemon
// exchange), so it is the same on every run and every machine. 0 means "no
// name" on the wire and is never produced.
#pragma once

#include <cstdint>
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

}  // namespace yangc
