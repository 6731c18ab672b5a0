// Growth at the load limit: into a fresh bucket array, in place on the
// standard heap when that array cannot be had, and not at all when neither
// works or the largest size is reached. Failed allocations leave a usable,
// leak-free table.
#include <gtest/gtest.h>

#include <vector>

#include "base/alloc.h"
#include "quorz/core.h"
#include "table_util.h"

namespace hashtable_test {
namespace {

using quorz::ht::kPrimes;
namespace memtest = quorz::mem::testing;

void fill(quorz_hashtable *t, uintptr_t from, uintptr_t to) {
    for (uintptr_t k = from; k < to; ++k) {
        ASSERT_EQ(quorz_ht_insert(t, int_key(k * 2654435761u), int_key(k + 1)), -1) << k;
    }
}

void expect_all_found(const quorz_hashtable *t, uintptr_t to) {
    for (uintptr_t k = 0; k < to; ++k) {
        ASSERT_EQ(quorz_ht_search(t, int_key(k * 2654435761u)), int_key(k + 1)) << k;
    }
}

class HashtableGrowth : public ::testing::Test {
  protected:
    void SetUp() override {
        memtest::reset();
        TrackedHeap::get().reset();
    }
    void TearDown() override {
        memtest::reset();
        EXPECT_TRUE(TrackedHeap::get().live.empty());
        TrackedHeap::get().reset();
    }
};

TEST_F(HashtableGrowth, GrowsToNextPrimeJustAboveTheLimit) {
    quorz::ht::UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    fill(t.get(), 0, 35);
    EXPECT_EQ(t->size, 53u);
    fill(t.get(), 35, 36);  // the 36th entry passes the limit of 35
    EXPECT_EQ(t->size, 97u);
    EXPECT_EQ(t->prime_index, 1u);
    EXPECT_EQ(t->load_limit, 64u);
    fill(t.get(), 36, 64);
    EXPECT_EQ(t->size, 97u);
    fill(t.get(), 64, 65);
    EXPECT_EQ(t->size, 193u);
    expect_consistent(t.get());
    expect_all_found(t.get(), 65);
}

TEST_F(HashtableGrowth, EveryStepTakesTheNextPrime) {
    quorz::ht::UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    uint32_t index = 0;
    for (uintptr_t k = 0; k < 70000; ++k) {
        uint32_t limit = t->load_limit;
        ASSERT_EQ(quorz_ht_insert(t.get(), int_key(k), nullptr), -1);
        if (t->count > limit) {
            ASSERT_EQ(t->prime_index, ++index) << "count " << t->count;
        } else {
            ASSERT_EQ(t->prime_index, index) << "count " << t->count;
        }
    }
    EXPECT_EQ(t->size, 196613u);
    expect_consistent(t.get());
}

// Counts hash calls, to show growth reuses the stored hashes.
uint32_t counting_hash_calls = 0;
uint32_t counting_hash(const void *key) {
    ++counting_hash_calls;
    return quorz_ht_int_hash(key);
}

TEST_F(HashtableGrowth, NeverRehashesKeys) {
    counting_hash_calls = 0;
    quorz::ht::UniqueTable t(quorz_ht_create_std(0, counting_hash, quorz_ht_int_equal));
    fill(t.get(), 0, 5000);  // nine growths
    EXPECT_EQ(t->size, 12289u);
    EXPECT_EQ(counting_hash_calls, 5000u);
    expect_all_found(t.get(), 5000);  // lookups through the table's own callbacks
    EXPECT_EQ(quorz_ht_search(t.get(), int_key(1)), nullptr);
    EXPECT_EQ(counting_hash_calls, 10001u);
}

TEST_F(HashtableGrowth, CustomAllocatorGrowsIntoFreshArray) {
    quorz_hashtable *t =
        quorz_ht_create(0, quorz_ht_int_hash, quorz_ht_int_equal, TrackedHeap::alloc,
                        TrackedHeap::release, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    fill(t, 0, 36);
    EXPECT_EQ(t->size, 97u);
    // Record, current buckets and 36 entries are all that is alive: the old
    // array went back through release.
    EXPECT_EQ(TrackedHeap::get().live.size(), 38u);
    EXPECT_EQ(TrackedHeap::get().live.count(t->buckets), 1u);
    expect_consistent(t);
    expect_all_found(t, 36);
    quorz_ht_destroy(t, 0);
}

TEST_F(HashtableGrowth, StandardHeapFallsBackToGrowingInPlace) {
    // Make the fresh array fail at every growth up to 6151 buckets: each one
    // then goes through realloc and the in-place redistribution.
    quorz::ht::UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    uintptr_t n = 0;
    for (uint32_t step = 1; step <= 7; ++step) {
        fill(t.get(), n, t->load_limit);
        n = t->load_limit;
        memtest::fail_once(1);
        fill(t.get(), n, n + 1);
        ++n;
        // Fresh array refused, realloc, entry.
        ASSERT_EQ(memtest::count(), 3) << "step " << step;
        memtest::reset();
        ASSERT_EQ(t->prime_index, step);
        ASSERT_EQ(t->size, kPrimes[step]);
        expect_consistent(t.get());
        expect_all_found(t.get(), n);
    }
    EXPECT_EQ(t->size, 6151u);
    fill(t.get(), n, 10000);  // and normal growth goes on from there
    EXPECT_EQ(t->size, 24593u);
    expect_all_found(t.get(), 10000);
}

TEST_F(HashtableGrowth, InPlaceGrowthThenNormalGrowthKeepsSizeAndIndexInStep) {
    quorz::ht::UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    fill(t.get(), 0, 35);
    memtest::fail_once(1);
    fill(t.get(), 35, 36);
    memtest::reset();
    ASSERT_EQ(t->size, 97u);
    fill(t.get(), 36, 65);  // next growth must go to 193, not repeat 97
    EXPECT_EQ(t->size, 193u);
    EXPECT_EQ(t->prime_index, 2u);
    expect_consistent(t.get());
}

TEST_F(HashtableGrowth, NewerOfEqualKeysStaysInFrontAcrossGrowth) {
    // Both ways of growing, repeated over several sizes.
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "fresh array");
        quorz::ht::UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
        const uintptr_t dup = 77777;
        int older = 1, newer = 2;
        ASSERT_EQ(quorz_ht_insert(t.get(), int_key(dup), &older), -1);
        ASSERT_EQ(quorz_ht_insert(t.get(), int_key(dup), &newer), -1);
        uintptr_t n = 0;
        for (int growth = 0; growth < 4; ++growth) {
            fill(t.get(), n, t->load_limit - 2);
            n = t->load_limit - 2;
            if (in_place) memtest::fail_once(1);
            fill(t.get(), n, n + 1);
            ++n;
            memtest::reset();
            ASSERT_EQ(t->prime_index, static_cast<uint32_t>(growth + 1));
            ASSERT_EQ(quorz_ht_search(t.get(), int_key(dup)), &newer);
        }
        EXPECT_EQ(quorz_ht_remove(t.get(), int_key(dup)), &newer);
        EXPECT_EQ(quorz_ht_search(t.get(), int_key(dup)), &older);
        expect_consistent(t.get());
    }
}

TEST_F(HashtableGrowth, StandardHeapOutOfMemoryFailsInsertCleanly) {
    quorz::ht::UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    fill(t.get(), 0, 35);
    quorz_errno = 0;
    memtest::fail_from(1);  // fresh array, realloc and entry all fail
    EXPECT_EQ(quorz_ht_insert(t.get(), int_key(999), nullptr), 0);
    memtest::reset();
    EXPECT_EQ(quorz_errno, 0);
    EXPECT_EQ(t->count, 35u);
    EXPECT_EQ(t->size, 53u);
    EXPECT_EQ(t->prime_index, 0u);
    expect_consistent(t.get());
    expect_all_found(t.get(), 35);
    EXPECT_EQ(quorz_ht_search(t.get(), int_key(999)), nullptr);
    fill(t.get(), 35, 36);  // memory is back: the insert grows normally
    EXPECT_EQ(t->size, 97u);
    expect_all_found(t.get(), 36);
}

TEST_F(HashtableGrowth, EntryFailureAfterGrowthKeepsTheGrowth) {
    quorz::ht::UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    fill(t.get(), 0, 35);
    memtest::fail_once(2);  // the fresh array works, the entry does not
    EXPECT_EQ(quorz_ht_insert(t.get(), int_key(999), nullptr), 0);
    memtest::reset();
    EXPECT_EQ(t->count, 35u);
    EXPECT_EQ(t->size, 97u);
    expect_consistent(t.get());
    expect_all_found(t.get(), 35);
}

TEST_F(HashtableGrowth, CustomAllocatorWithoutMemoryKeepsSizeAndRetries) {
    quorz_hashtable *t =
        quorz_ht_create(0, quorz_ht_int_hash, quorz_ht_int_equal, TrackedHeap::alloc,
                        TrackedHeap::release, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    TrackedHeap::get().refuse = [](std::size_t n) { return n >= bucket_bytes(53); };
    // Such a table never goes to realloc: its buckets are not the heap's.
    fill(t, 0, 40);
    EXPECT_EQ(TrackedHeap::get().refused, 5);  // one try per insertion above 35
    EXPECT_EQ(memtest::count(), 0);
    EXPECT_EQ(t->size, 53u);
    EXPECT_EQ(t->prime_index, 0u);
    EXPECT_EQ(t->count, 40u);
    expect_consistent(t);
    expect_all_found(t, 40);

    TrackedHeap::get().refuse = nullptr;
    fill(t, 40, 41);
    EXPECT_EQ(t->size, 97u);
    expect_consistent(t);
    expect_all_found(t, 41);

    TrackedHeap::get().refuse = [](std::size_t) { return true; };
    EXPECT_EQ(quorz_ht_insert(t, int_key(12345), nullptr), 0);
    EXPECT_EQ(t->count, 41u);
    TrackedHeap::get().refuse = nullptr;
    quorz_ht_destroy(t, 0);
}

TEST_F(HashtableGrowth, LargestSizeStopsGrowing) {
    // A table at the last prime would need gigabytes; a small table whose
    // index says it is at the end shows the same rule: no growth is tried.
    quorz_hashtable *t =
        quorz_ht_create(0, quorz_ht_int_hash, quorz_ht_int_equal, TrackedHeap::alloc,
                        TrackedHeap::release, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    t->prime_index = kPrimes.size() - 1;
    TrackedHeap::get().refuse = [](std::size_t n) { return n >= bucket_bytes(53); };
    fill(t, 0, 200);
    EXPECT_EQ(TrackedHeap::get().refused, 0);
    EXPECT_EQ(t->size, 53u);
    EXPECT_EQ(t->count, 200u);
    expect_all_found(t, 200);
    TrackedHeap::get().refuse = nullptr;
    quorz_ht_destroy(t, 0);
}

}  // namespace
}  // namespace hashtable_test
