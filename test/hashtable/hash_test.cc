// The key hashes, the mixing step, the bucket sizes and load limits, and the
// bounds of table creation.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "base/alloc.h"
#include "quorz/core.h"
#include "table_util.h"

namespace hashtable_test {
namespace {

using quorz::ht::kPrimes;

TEST(HashtableHash, MixingStepOnKnownInputs) {
    struct Case {
        uint32_t in, out;
    };
    const Case cases[] = {
        {0x00000000, 0x00000000}, {0x00000001, 0xfc5dcee7}, {0x00000002, 0xf8fb9dce},
        {0x00000035, 0x83757aab}, {0x12345678, 0xf778ba7b}, {0xffffffff, 0xf0d9ffd6},
        {0x80000000, 0x80020880},
    };
    for (const Case &c : cases) EXPECT_EQ(quorz::ht::mix(c.in), c.out) << std::hex << c.in;
}

TEST(HashtableHash, MixingStepAtRunTimeMatchesItsConstantForm) {
    // The run-time form takes other instructions than the one the compiler
    // evaluates; both must agree on every bit pattern.
    constexpr auto at_compile_time = [] {
        std::array<uint32_t, 256> out{};
        // The product repeats the byte i in all four bytes and the shift disturbs the top bits, so
        // i = 1 gives 0x01010101 ^ 0x08000000 = 0x09010101. The loop below must build its inputs
        // by the same formula, since results are compared by index.
        for (uint32_t i = 0; i < out.size(); ++i)
            out[i] = quorz::ht::mix(i * 0x01010101u ^ (i << 27));
        return out;
    }();
    static_assert(quorz::ht::mix(0x12345678) == 0xf778ba7b);
    for (uint32_t i = 0; i < at_compile_time.size(); ++i) {
        // Reading a volatile keeps the compiler from folding the call, so the run-time form is
        // really exercised.
        volatile uint32_t in = i * 0x01010101u ^ (i << 27);
        EXPECT_EQ(quorz::ht::mix(in), at_compile_time[i]) << i;
    }
}

TEST(HashtableHash, EntriesCarryTheMixedHashAndItsBucket) {
    quorz::ht::UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    ASSERT_EQ(quorz_ht_insert(t.get(), int_key(0x12345678), nullptr), -1);
    // A minimum size of 0 gives 53 buckets, and 0xf778ba7b = 4151884411 leaves remainder 38, so
    // the entry must head bucket 38.
    const uint32_t bucket = 0xf778ba7bu % 53;
    ASSERT_NE(t->buckets[bucket], nullptr);
    EXPECT_EQ(t->buckets[bucket]->hash, 0xf778ba7bu);
    EXPECT_EQ(t->buckets[bucket]->key, int_key(0x12345678));
}

TEST(HashtableHash, TextHashOnKnownInputs) {
    struct Case {
        const char *text;
        uint32_t hash;
    };
    // Arithmetic wraps at 32 bits: for "a", 97 × 268436141 + 1 = 26038305678, which is stored as
    // 268501902.
    const Case cases[] = {
        {"", 0},
        {"a", 97u * 268436141u + 1u},
        {"\xff", 0xeffffd54},  // bytes count as signed: -1 × 268436141 + 1
        {"ab", 0x32a54fc3},
        {"hello", 0x1c64301b},
        {"\xe5\xa4\xa7x", 0xbf01d1bc},
        {"ietf-interfaces", 0xc1bad17c},
    };
    for (const Case &c : cases) EXPECT_EQ(quorz_str_hash(c.text), c.hash) << c.text;
}

TEST(HashtableHash, KeyCallbacks) {
    EXPECT_EQ(quorz_ht_int_hash(int_key(0xdeadbeef)), 0xdeadbeefu);
    // The integer hash keeps only the low 32 bits, so the 7 in the upper half is lost. The shift
    // needs a 64-bit uintptr_t.
    EXPECT_EQ(quorz_ht_int_hash(int_key((uintptr_t{7} << 32) | 5)), 5u);
    EXPECT_TRUE(quorz_ht_int_equal(int_key(9), int_key(9)));
    EXPECT_FALSE(quorz_ht_int_equal(int_key(9), int_key(10)));
    // Two separate strings have different addresses, so a comparison of pointers instead of
    // content would fail here.
    std::string a = "same", b = "same";
    EXPECT_TRUE(quorz_str_equal(a.c_str(), b.c_str()));
    EXPECT_FALSE(quorz_str_equal("same", "sam"));
    EXPECT_FALSE(quorz_str_equal("", "x"));
}

TEST(HashtableSizes, BucketCountIsFirstPrimeAboveMinSize) {
    struct Case {
        uint32_t min_size, buckets;
    };
    // The prime must be strictly greater than the request: 52 still fits 53, while 53 already
    // moves on to 97.
    const Case cases[] = {
        {0, 53},
        {16, 53},
        {52, 53},
        {53, 97},
        {96, 97},
        {97, 193},
        {1572868, 1572869},
        {805306457, 1610612741},
        {0x40000000, 1610612741},
    };
    for (const Case &c : cases) {
        int index = quorz::ht::prime_index_above(c.min_size);
        // A negative index would read outside kPrimes on the next line, so the test stops here
        // instead of going on.
        ASSERT_GE(index, 0) << c.min_size;
        EXPECT_EQ(kPrimes[index], c.buckets) << c.min_size;
    }
    // Creation must choose the same prime as the lookup function and start with no entries.
    for (uint32_t min_size : {0u, 16u, 52u, 53u, 500u}) {
        quorz::ht::UniqueTable t(
            quorz_ht_create_std(min_size, quorz_ht_int_hash, quorz_ht_int_equal));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->size, kPrimes[quorz::ht::prime_index_above(min_size)]);
        EXPECT_EQ(t->count, 0u);
        expect_consistent(t.get());
    }
}

TEST(HashtableSizes, LoadLimits) {
    // 53 × 0.65 = 34.45 and 97 × 0.65 = 63.05, rounded up to 35 and 64. For the largest prime,
    // size × 65 is 104689828165, which no longer fits 32 bits.
    EXPECT_EQ(quorz::ht::load_limit(53), 35u);
    EXPECT_EQ(quorz::ht::load_limit(97), 64u);
    EXPECT_EQ(quorz::ht::load_limit(193), 126u);
    EXPECT_EQ(quorz::ht::load_limit(1610612741), 1046898282u);  // no overflow
    // Every limit is 65 % of its size rounded up, never the size itself.
    for (uint32_t p : kPrimes) {
        // Widened to 64 bits because limit × 100 overflows 32 bits for the large primes. For 53
        // the check is 3445 <= 3500 < 3645; rounding down would give 3400 and fail.
        uint64_t limit = quorz::ht::load_limit(p);
        EXPECT_GE(limit * 100, uint64_t{p} * 65) << p;
        EXPECT_LT(limit * 100, uint64_t{p} * 65 + 200) << p;
    }
}

// The heap is cleared before each test, and any block still live at teardown is a failure, so a
// creation that fails halfway must give back what it took. The second reset also drops a refuse
// hook left by the test.
class HashtableCreate : public ::testing::Test {
  protected:
    void SetUp() override { TrackedHeap::get().reset(); }
    void TearDown() override {
        EXPECT_TRUE(TrackedHeap::get().live.empty());
        TrackedHeap::get().reset();
    }
    static quorz_hashtable *create(uint32_t min_size) {
        return quorz_ht_create(min_size, quorz_ht_int_hash, quorz_ht_int_equal, TrackedHeap::alloc,
                               TrackedHeap::release, nullptr, nullptr);
    }
};

TEST_F(HashtableCreate, AboveLimitIsRefusedBeforeAllocating) {
    EXPECT_EQ(create(0x40000001), nullptr);
    EXPECT_EQ(create(0xffffffff), nullptr);
    // Granted and refused requests are counted separately, so only a sum of zero shows that the
    // allocator was not called at all.
    EXPECT_EQ(TrackedHeap::get().allocs + TrackedHeap::get().refused, 0);
}

TEST_F(HashtableCreate, LimitAsksForTheLargestBucketArray) {
    // The array itself (about 13 GB) is refused here; the request shows the
    // bucket count chosen, and the record is given back.
    TrackedHeap::get().refuse = [](std::size_t n) { return n > 4096; };
    // The tracked heap notes the size of a request before deciding to refuse it, so the refused
    // array still shows up as the largest request.
    EXPECT_EQ(create(0x40000000), nullptr);
    EXPECT_EQ(TrackedHeap::get().largest_request, bucket_bytes(1610612741));
    EXPECT_EQ(TrackedHeap::get().allocs, 1);  // the record
}

TEST_F(HashtableCreate, RecordAllocationFailure) {
    TrackedHeap::get().refuse = [](std::size_t) { return true; };
    EXPECT_EQ(create(0), nullptr);
    TrackedHeap::get().refuse = nullptr;
    // The standard table does not use TrackedHeap, so its failures are injected through the
    // library's own allocation hooks. The first request is the record, the second the bucket
    // array.
    quorz::mem::testing::fail_once(1);
    EXPECT_EQ(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal), nullptr);
    quorz::mem::testing::fail_once(2);  // the bucket array
    EXPECT_EQ(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal), nullptr);
    quorz::mem::testing::reset();
}

TEST_F(HashtableCreate, NoErrorStateOnFailure) {
    // Cleared first, so that a value left by earlier code cannot be mistaken for one set by the
    // failed creation.
    quorz_errno = 0;
    quorz::mem::testing::fail_from(1);
    EXPECT_EQ(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal), nullptr);
    quorz::mem::testing::reset();
    EXPECT_EQ(quorz_errno, 0);
}

}  // namespace
}  // namespace hashtable_test
