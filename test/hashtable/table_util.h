// Shared pieces of the hash table tests: a structural check of a table and an
// allocator that tracks every block and can refuse chosen requests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>

#include "quorz/hashtable.h"
#include "schema/hashtable.h"

namespace hashtable_test {

inline void *int_key(uintptr_t k) {
    return reinterpret_cast<void *>(k);
}

// Every entry sits in the bucket its stored hash selects, the stored hash is
// the mixed hash of its key, the count matches, and size, prime_index and
// load_limit agree with each other.
inline void expect_consistent(const quorz_hashtable *t) {
    ASSERT_LT(t->prime_index, quorz::ht::kPrimes.size());
    EXPECT_EQ(t->size, quorz::ht::kPrimes[t->prime_index]);
    EXPECT_EQ(t->load_limit, quorz::ht::load_limit(t->size));
    uint32_t seen = 0;
    for (uint32_t b = 0; b < t->size; ++b) {
        for (const quorz_ht_entry *e = t->buckets[b]; e != nullptr; e = e->next) {
            ++seen;
            ASSERT_EQ(e->hash % t->size, b);
            ASSERT_EQ(e->hash, quorz::ht::mix(t->hash(e->key)));
        }
    }
    EXPECT_EQ(seen, t->count);
}

// A process-wide allocator for tables that do not use the standard heap. It
// records every live block, refuses a request when refuse(size) says so, and
// fails the test when something foreign is released.
struct TrackedHeap {
    std::set<void *> live;
    long allocs = 0;
    long refused = 0;
    long releases = 0;
    std::size_t largest_request = 0;
    std::function<bool(std::size_t)> refuse;

    static TrackedHeap &get() {
        static TrackedHeap heap;
        return heap;
    }
    void reset() { *this = TrackedHeap{}; }

    static void *alloc(size_t size) {
        TrackedHeap &h = get();
        if (size > h.largest_request) h.largest_request = size;
        if (h.refuse && h.refuse(size)) {
            ++h.refused;
            return nullptr;
        }
        ++h.allocs;
        void *p = std::malloc(size);
        h.live.insert(p);
        return p;
    }
    static void release(void *p) {
        TrackedHeap &h = get();
        ++h.releases;
        if (h.live.erase(p) != 1) ADD_FAILURE() << "released a block not from alloc: " << p;
        std::free(p);
    }
};

// Bytes of a bucket array of the given prime; requests of at least the
// smallest bucket array are bucket arrays in these tests.
inline std::size_t bucket_bytes(uint32_t size) {
    return std::size_t{size} * sizeof(void *);
}

}  // namespace hashtable_test
