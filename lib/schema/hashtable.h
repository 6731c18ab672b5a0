// The library's chained hash table (include/quorz/hashtable.h): the pieces
// other library code needs beyond the public API — the standard allocator
// pair, the bucket sizes, the mixing step and a read-only walk over entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "quorz/hashtable.h"

extern "C" {
// The standard heap allocator of quorz_ht_create_std. A table whose alloc is
// this function may grow by reallocating its bucket array in place; a shared
// schema file reader installs this pair on mapped tables.
void *quorz_ht_std_alloc(size_t size);
void quorz_ht_std_release(void *p);
}

namespace quorz::ht {

// The bucket counts, smallest first; a table never has any other size.
inline constexpr std::array<uint32_t, 26> kPrimes = {
    53,       97,       193,      389,       769,       1543,      3079,      6151,      12289,
    24593,    49157,    98317,    196613,    393241,    786433,    1572869,   3145739,   6291469,
    12582917, 25165843, 50331653, 100663319, 201326611, 402653189, 805306457, 1610612741};

// The largest min_size quorz_ht_create accepts.
inline constexpr uint32_t kMaxMinSize = 0x40000000;

// Index of the first prime strictly above min_size, or -1 when min_size
// exceeds kMaxMinSize.
constexpr int prime_index_above(uint32_t min_size) noexcept {
    if (min_size > kMaxMinSize) return -1;
    for (std::size_t i = 0; i < kPrimes.size(); ++i) {
        if (kPrimes[i] > min_size) return static_cast<int>(i);
    }
    return -1;
}

// The entry count above which a table of n buckets grows: 65 % of n, rounded
// up, computed without overflow for every prime.
constexpr uint32_t load_limit(uint32_t n) noexcept {
    return 65 * (n / 100) + (65 * (n % 100) + 100) / 100;
}

constexpr uint32_t rotl(uint32_t x, int r) noexcept {
    return (x << r) | (x >> (32 - r));
}
constexpr uint32_t rotr(uint32_t x, int r) noexcept {
    return (x >> r) | (x << (32 - r));
}

// x * K. On x86-64 at run time it is one multiplication instruction, where
// the compiler would spell a constant like 511 or 17 as a copy, a shift and
// an add: lookups are bound by how many of them the processor keeps in flight
// at once, so every instruction on their path counts, more than a cycle of
// latency does.
template <uint32_t K>
constexpr uint32_t times(uint32_t x) noexcept {
    static_assert(K <= 0x7fffffff, "the instruction takes a signed 32-bit factor");
#if defined(__x86_64__) && defined(__GNUC__)
    if (!std::is_constant_evaluated()) {
        uint32_t product;
        asm("imull %2, %1, %0" : "=r"(product) : "r"(x), "i"(K));
        return product;
    }
#endif
    return x * K;
}

// The step every key hash goes through before it picks a bucket; stored in
// each entry. Part of the shared schema file format: never change it. It is
//   a = NOT (h * 511); a ^= a rotated left by 18; a *= 17; a ^ (a rotated right by 10),
// computed without the NOT: a rotation commutes with NOT, so the second
// step gives ~b ^ ~rotl(b, 18) = b ^ rotl(b, 18) for b = h * 511.
constexpr uint32_t mix(uint32_t h) noexcept {
    uint32_t b = times<511>(h);
    uint32_t a = times<17>(b ^ rotl(b, 18));
    return a ^ rotr(a, 10);
}

// Calls visit(key, value) for every entry, bucket by bucket, each chain from
// its newest entry. visit must not insert into or remove from the table.
template <class Visit>
void for_each(const quorz_hashtable *table, Visit &&visit) {
    for (uint32_t b = 0; b < table->size; ++b) {
        for (const quorz_ht_entry *e = table->buckets[b]; e != nullptr; e = e->next) {
            visit(e->key, e->value);
        }
    }
}

// Owns a table and destroys it (values left alone) when it goes.
struct TableDestroyer {
    void operator()(quorz_hashtable *table) const noexcept { quorz_ht_destroy(table, 0); }
};
using UniqueTable = std::unique_ptr<quorz_hashtable, TableDestroyer>;

}  // namespace quorz::ht
