// Plain socket loops shared by the benchmarks' peers and floors: no term
// work, so that they cost the same on both sides of a comparison.
#pragma once

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// Reads exactly n bytes; false at end of stream or on an error.
inline bool read_n(int fd, char *p, std::size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Writes exactly n bytes; false on an error.
inline bool write_n(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// One frame read the plain way: the 4-byte big-endian length, then the body.
inline bool read_frame(int fd, std::vector<char> &body) {
    char hdr[4];
    if (!read_n(fd, hdr, 4)) return false;
    uint32_t n;
    std::memcpy(&n, hdr, 4);
    body.resize(ntohl(n));
    return read_n(fd, body.data(), body.size());
}

}  // namespace bench
