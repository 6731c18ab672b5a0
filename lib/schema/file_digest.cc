// The digest that seals a shared schema file: four 64-bit lanes over 32-byte
// stripes with multiply-rotate rounds, merged and avalanched at the end (the
// construction of the XXH64 family), fast enough to run over every byte of a
// large file on each mapping.
#include <cstring>

#include "schema/file_format.h"

namespace quorz::schema::file {
namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kP3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ULL;

constexpr uint64_t rotl(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

uint64_t round(uint64_t acc, uint64_t word) {
    acc += word * kP2;
    return rotl(acc, 31) * kP1;
}

uint64_t merge(uint64_t acc, uint64_t lane) {
    acc ^= round(0, lane);
    return acc * kP1 + kP4;
}

// Reads bytes as a stream of little words with the hole word zeroed.
class Words {
  public:
    Words(const unsigned char *bytes, std::size_t hole) : bytes_(bytes), hole_(hole) {}
    uint64_t at(std::size_t offset) const {
        if (offset == hole_) return 0;
        uint64_t w;
        std::memcpy(&w, bytes_ + offset, sizeof w);
        return w;
    }

  private:
    const unsigned char *bytes_;
    std::size_t hole_;
};

}  // namespace

uint64_t digest(const unsigned char *bytes, std::size_t len, std::size_t hole) {
    Words w(bytes, hole);
    std::size_t pos = 0;
    uint64_t h;
    if (len >= 32) {
        uint64_t a = kP1 + kP2, b = kP2, c = 0, d = 0 - kP1;
        for (; pos + 32 <= len; pos += 32) {
            a = round(a, w.at(pos));
            b = round(b, w.at(pos + 8));
            c = round(c, w.at(pos + 16));
            d = round(d, w.at(pos + 24));
        }
        h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18);
        h = merge(merge(merge(merge(h, a), b), c), d);
    } else {
        h = kP5;
    }
    h += len;
    for (; pos + 8 <= len; pos += 8) h = rotl(h ^ round(0, w.at(pos)), 27) * kP1 + kP4;
    for (; pos < len; ++pos) h = rotl(h ^ (bytes[pos] * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

}  // namespace quorz::schema::file
