// Insertion, lookup, removal, iteration and destruction, with integer and
// text keys, checked against a simple model.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "table_util.h"

namespace hashtable_test {
namespace {

using quorz::ht::UniqueTable;

TEST(HashtableOps, IntegerKeysInsertFindRemove) {
    UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    ASSERT_NE(t, nullptr);
    // The table holds pointers to these elements, so the vector gets its full size now and must
    // not be resized while the table is in use.
    std::vector<int> values(2000);
    // Key 0 is a valid integer key like any other.
    for (uintptr_t k = 0; k < values.size(); ++k) {
        // Keys are the multiples of 7919 from 0 to 15830081. The 2000 entries go far beyond the
        // load limit of 35 that belongs to the initial 53 buckets.
        ASSERT_EQ(quorz_ht_insert(t.get(), int_key(k * 7919), &values[k]), -1);
    }
    EXPECT_EQ(quorz_ht_count(t.get()), 2000u);
    for (uintptr_t k = 0; k < values.size(); ++k) {
        EXPECT_EQ(quorz_ht_search(t.get(), int_key(k * 7919)), &values[k]) << k;
    }
    // 1 is not a multiple of 7919, so it was not inserted. Searching for it and removing it both
    // give null, and the count must stay at 2000.
    EXPECT_EQ(quorz_ht_search(t.get(), int_key(1)), nullptr);
    EXPECT_EQ(quorz_ht_remove(t.get(), int_key(1)), nullptr);
    EXPECT_EQ(quorz_ht_count(t.get()), 2000u);

    // Only even k are removed, which leaves the 1000 odd ones. The search loop below then expects
    // null for even k and the original pointer for odd k, so a removal that broke a chain would
    // lose an odd key.
    for (uintptr_t k = 0; k < values.size(); k += 2) {
        EXPECT_EQ(quorz_ht_remove(t.get(), int_key(k * 7919)), &values[k]);
    }
    EXPECT_EQ(quorz_ht_count(t.get()), 1000u);
    for (uintptr_t k = 0; k < values.size(); ++k) {
        EXPECT_EQ(quorz_ht_search(t.get(), int_key(k * 7919)), k % 2 ? &values[k] : nullptr);
    }
    expect_consistent(t.get());
}

TEST(HashtableOps, IntegerKeysCompareAllPointerBits) {
    // Keys that share their low 32 bits hash alike but stay different keys.
    UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    int a = 1, b = 2;
    uintptr_t low = 0x1234;
    // This is 0x10000001234, whose low 32 bits are again 0x1234. Both entries get the same stored
    // hash and bucket, so only a comparison of the whole key can tell them apart.
    uintptr_t high = (uintptr_t{1} << 40) | low;
    ASSERT_EQ(quorz_ht_insert(t.get(), int_key(low), &a), -1);
    ASSERT_EQ(quorz_ht_insert(t.get(), int_key(high), &b), -1);
    EXPECT_EQ(quorz_ht_search(t.get(), int_key(low)), &a);
    EXPECT_EQ(quorz_ht_search(t.get(), int_key(high)), &b);
}

TEST(HashtableOps, SearchTakesTheIntegerPathOnlyForBothIntegerCallbacks) {
    // Tables where only one of the two callbacks is the library's integer
    // one: a lookup that wrongly took the integer path would find the key by
    // its identity and its low 32 bits instead of asking the table.
    const quorz_ht_hash_fn times_three = [](const void *k) { return quorz_ht_int_hash(k) * 3u; };
    const quorz_ht_equal_fn never = [](const void *, const void *) { return 0; };
    // Compares less than the integer equality does: 0x10000004d and 0x4d match here, since both
    // end in the byte 0x4d.
    const quorz_ht_equal_fn same_low_byte = [](const void *a, const void *b) {
        return static_cast<int>((reinterpret_cast<uintptr_t>(a) & 0xff) ==
                                (reinterpret_cast<uintptr_t>(b) & 0xff));
    };
    struct Case {
        const char *name;
        quorz_ht_hash_fn hash;
        quorz_ht_equal_fn equal;
        uintptr_t stored, probe;
        bool found;
    };
    // Each row gives a result that depends on the table's own callbacks. In the second row the key
    // is stored bit for bit, yet must not be found because equality says no. In the last row the
    // probe differs from the stored key in its upper half, yet must be found because the low bytes
    // agree.
    const Case cases[] = {
        {"integer pair", quorz_ht_int_hash, quorz_ht_int_equal, 77, 77, true},
        {"integer hash, equality never", quorz_ht_int_hash, never, 77, 77, false},
        {"other hash, integer equality", times_three, quorz_ht_int_equal, 77, 77, true},
        // 0x1_0000_004d and 0x4d hash alike under the integer hash.
        {"integer hash, equality by low byte", quorz_ht_int_hash, same_low_byte, 0x4d,
         (uintptr_t{1} << 32) | 0x4d, true},
    };
    for (const Case &c : cases) {
        UniqueTable t(quorz_ht_create_std(0, c.hash, c.equal));
        int value = 0;
        ASSERT_EQ(quorz_ht_insert(t.get(), int_key(c.stored), &value), -1);
        EXPECT_EQ(quorz_ht_search(t.get(), int_key(c.probe)), c.found ? &value : nullptr) << c.name;
    }
}

TEST(HashtableOps, TextKeysMatchByContent) {
    UniqueTable t(quorz_ht_create_std(16, quorz_str_hash, quorz_str_equal));
    ASSERT_NE(t, nullptr);
    std::vector<std::string> names;
    // The list is finished before the first insert. The table keeps the pointers from data(), and
    // a later push_back could move the strings and leave those pointers dangling.
    for (int i = 0; i < 500; ++i) names.push_back("node-" + std::to_string(i));
    names.push_back("");  // the empty text is a key too
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Values start at 1 because a value of 0 would be a null pointer, which a search also
        // returns for a missing key.
        ASSERT_EQ(quorz_ht_insert(t.get(), names[i].data(), int_key(i + 1)), -1);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string probe = names[i];  // other storage, same text
        EXPECT_EQ(quorz_ht_search(t.get(), probe.c_str()), int_key(i + 1)) << probe;
    }
    EXPECT_EQ(quorz_ht_search(t.get(), "node-500"), nullptr);
    // A trailing space makes this a different text from the stored "node-1", so it must not match.
    EXPECT_EQ(quorz_ht_search(t.get(), "node-1 "), nullptr);
    std::string victim = "node-42";
    // "node-42" has index 42 and was stored with the value 42 + 1 = 43. The argument is again a
    // different buffer from the stored key.
    EXPECT_EQ(quorz_ht_remove(t.get(), victim.c_str()), int_key(43));
    EXPECT_EQ(quorz_ht_search(t.get(), "node-42"), nullptr);
    EXPECT_EQ(quorz_ht_count(t.get()), names.size() - 1);
    expect_consistent(t.get());
}

TEST(HashtableOps, SameKeyTwiceStacksEntries) {
    UniqueTable t(quorz_ht_create_std(0, quorz_str_hash, quorz_str_equal));
    int older = 1, newer = 2;
    // Insertion takes a non-const key, hence the cast on the literal.
    ASSERT_EQ(quorz_ht_insert(t.get(), const_cast<char *>("k"), &older), -1);
    ASSERT_EQ(quorz_ht_insert(t.get(), const_cast<char *>("k"), &newer), -1);
    // The second insert adds an entry instead of replacing the first. Search and removal act on
    // the newest one, so removing it brings the older value back into view.
    EXPECT_EQ(quorz_ht_count(t.get()), 2u);
    EXPECT_EQ(quorz_ht_search(t.get(), "k"), &newer);
    EXPECT_EQ(quorz_ht_remove(t.get(), "k"), &newer);
    EXPECT_EQ(quorz_ht_search(t.get(), "k"), &older);
    EXPECT_EQ(quorz_ht_remove(t.get(), "k"), &older);
    EXPECT_EQ(quorz_ht_search(t.get(), "k"), nullptr);
    EXPECT_EQ(quorz_ht_count(t.get()), 0u);
}

TEST(HashtableOps, ForEachVisitsEveryEntryOnce) {
    UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    // A multiset of pairs notices both a skipped entry and one visited twice, and leaves the order
    // of the visits open.
    std::multiset<std::pair<uintptr_t, uintptr_t>> expected;
    for (uintptr_t k = 0; k < 300; ++k) {
        // Keys 0 to 49 occur twice with different values, for example key 0 with 0 and 250. The
        // value 0 is a null pointer, and the visit must report it as well.
        uintptr_t key = k % 250;  // some keys twice
        ASSERT_EQ(quorz_ht_insert(t.get(), int_key(key), int_key(k)), -1);
        expected.emplace(key, k);
    }
    std::multiset<std::pair<uintptr_t, uintptr_t>> seen;
    quorz::ht::for_each(t.get(), [&](void *key, void *value) {
        seen.emplace(reinterpret_cast<uintptr_t>(key), reinterpret_cast<uintptr_t>(value));
    });
    EXPECT_EQ(seen, expected);
}

// Keys leaving the table go to destroy_key with the table's user data.
struct KeyLog {
    std::multiset<std::string> destroyed;
    static void destroy(void *key, void *user_data) {
        auto *log = static_cast<KeyLog *>(user_data);
        // The text is copied into the log before the block is freed on the next line. Keys must
        // come from TrackedHeap, or the release reports a test failure.
        log->destroyed.insert(static_cast<char *>(key));
        TrackedHeap::release(key);
    }
};

// Copies the text with its terminating zero into a tracked block. The block counts as live until
// it is released, so each test has to account for it as a key or as a value.
char *tracked_text(const std::string &s) {
    auto *p = static_cast<char *>(TrackedHeap::alloc(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// These tests hold the table as a raw pointer and destroy it themselves, because the second
// argument of the destroy call is part of what is tested. Teardown then reports any key, value,
// entry or bucket array left behind.
class HashtableOwnership : public ::testing::Test {
  protected:
    void SetUp() override { TrackedHeap::get().reset(); }
    void TearDown() override { EXPECT_TRUE(TrackedHeap::get().live.empty()); }

    // The log's address becomes the table's user data, so the log must outlive the table.
    quorz_hashtable *make(KeyLog *log) {
        return quorz_ht_create(0, quorz_str_hash, quorz_str_equal, TrackedHeap::alloc,
                               TrackedHeap::release, KeyLog::destroy, log);
    }
};

TEST_F(HashtableOwnership, RemoveDestroysKeyButReturnsValue) {
    KeyLog log;
    quorz_hashtable *t = make(&log);
    ASSERT_NE(t, nullptr);
    char *value = tracked_text("value");
    ASSERT_EQ(quorz_ht_insert(t, tracked_text("alpha"), value), -1);
    EXPECT_EQ(quorz_ht_remove(t, "alpha"), value);
    EXPECT_EQ(log.destroyed, std::multiset<std::string>{"alpha"});
    EXPECT_EQ(TrackedHeap::get().live.count(value), 1u);  // still the caller's
    // The table has given this block up, so without this release teardown would find it still
    // live.
    TrackedHeap::release(value);
    quorz_ht_destroy(t, 0);
    // Still 1: the key destroyed on removal must not be destroyed again with the table.
    EXPECT_EQ(log.destroyed.size(), 1u);
}

TEST_F(HashtableOwnership, DestroyWithoutValuesStillDestroysKeys) {
    KeyLog log;
    quorz_hashtable *t = make(&log);
    std::vector<char *> values;
    for (int i = 0; i < 100; ++i) {
        values.push_back(tracked_text("v" + std::to_string(i)));
        ASSERT_EQ(quorz_ht_insert(t, tracked_text("k" + std::to_string(i)), values.back()), -1);
    }
    // With 0 as the second argument the values stay with the caller, while the keys still go
    // through destroy_key.
    quorz_ht_destroy(t, 0);
    EXPECT_EQ(log.destroyed.size(), 100u);
    EXPECT_EQ(log.destroyed.count("k99"), 1u);
    for (char *v : values) {
        // An assertion, so that the test stops before it reads or releases a block that is already
        // gone.
        ASSERT_EQ(TrackedHeap::get().live.count(v), 1u);  // untouched
        EXPECT_EQ(v[0], 'v');
        TrackedHeap::release(v);
    }
}

TEST_F(HashtableOwnership, DestroyWithValuesReleasesThem) {
    KeyLog log;
    quorz_hashtable *t = make(&log);
    for (int i = 0; i < 100; ++i) {
        std::string n = std::to_string(i);
        ASSERT_EQ(quorz_ht_insert(t, tracked_text("k" + n), tracked_text("v" + n)), -1);
    }
    // The total is compared as a difference, so blocks given back during the inserts do not count.
    long releases_before = TrackedHeap::get().releases;
    quorz_ht_destroy(t, 1);
    // 100 keys (through destroy_key), 100 values, 100 entries, buckets, record.
    EXPECT_EQ(TrackedHeap::get().releases - releases_before, 302);
    EXPECT_EQ(log.destroyed.size(), 100u);
}

TEST_F(HashtableOwnership, SetCallbacksKeepsContentsAndSwapsBehaviour) {
    KeyLog log;
    quorz_hashtable *t = make(&log);
    // This key is not from TrackedHeap. If KeyLog::destroy were still called for it, the release
    // inside would report a failure.
    static char key[] = "stays";
    int value = 0;
    ASSERT_EQ(quorz_ht_insert(t, key, &value), -1);
    // Remembered to show that changing the callbacks leaves the bucket array in place. The
    // allocation pair stays the same, so blocks obtained before the change are released by the
    // matching function.
    quorz_ht_entry **buckets = t->buckets;

    // Same hash semantics, other equality and no destroy_key: the entry
    // stays findable, and leaving keys are no longer handed to KeyLog.
    quorz_ht_set_callbacks(
        t, quorz_str_hash, [](const void *a, const void *b) { return quorz_str_equal(a, b); },
        TrackedHeap::alloc, TrackedHeap::release, nullptr, nullptr);
    EXPECT_EQ(t->buckets, buckets);
    EXPECT_EQ(quorz_ht_count(t), 1u);
    // Null was passed for destroy_key, yet the table must hold a callable function in its place.
    ASSERT_NE(t->destroy_key, nullptr);
    EXPECT_EQ(t->user_data, nullptr);
    EXPECT_EQ(quorz_ht_search(t, "stays"), &value);
    EXPECT_EQ(quorz_ht_remove(t, "stays"), &value);
    EXPECT_TRUE(log.destroyed.empty());
    quorz_ht_destroy(t, 0);
}

// A long random mix of inserts (with repeated keys), removals and lookups on
// integer keys, checked against a model where each key holds a stack of
// values, the newest on top.
TEST(HashtableOps, RandomOperationsMatchModel) {
    UniqueTable t(quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal));
    std::map<uintptr_t, std::vector<uintptr_t>> model;
    std::size_t entries = 0;
    // The fixed seed gives the same sequence on every run, so the step number in a failure message
    // can be reproduced.
    std::mt19937 rng(12345);
    // Steps serve as values and start at 1, because a stored 0 could not be told from the null
    // result for a missing key.
    for (uintptr_t step = 1; step <= 60000; ++step) {
        uintptr_t key = rng() % 6000;
        unsigned op = rng() % 10;
        // Of ten outcomes, 0 to 5 insert, 6 to 8 remove and 9 searches. Inserts outnumber removals
        // two to one, so the table keeps growing while entries leave it, and 6000 keys over 60000
        // steps make repeats common.
        if (op < 6) {
            ASSERT_EQ(quorz_ht_insert(t.get(), int_key(key), int_key(step)), -1);
            model[key].push_back(step);
            ++entries;
        } else if (op < 9) {
            auto it = model.find(key);
            void *want = nullptr;
            // A key whose values were all removed stays in the model with an empty stack, so
            // finding the key is not enough; back() on an empty vector would be undefined.
            if (it != model.end() && !it->second.empty()) {
                want = int_key(it->second.back());
                it->second.pop_back();
                --entries;
            }
            ASSERT_EQ(quorz_ht_remove(t.get(), int_key(key)), want) << "step " << step;
        } else {
            auto it = model.find(key);
            void *want =
                it != model.end() && !it->second.empty() ? int_key(it->second.back()) : nullptr;
            ASSERT_EQ(quorz_ht_search(t.get(), int_key(key)), want) << "step " << step;
        }
        // Checked after each step, so a wrong count is caught at the operation that caused it.
        ASSERT_EQ(quorz_ht_count(t.get()), entries);
    }
    expect_consistent(t.get());
    // Covers each key that was ever inserted, including those with an empty stack, which the table
    // must no longer find.
    for (auto &[key, stack] : model) {
        void *want = stack.empty() ? nullptr : int_key(stack.back());
        ASSERT_EQ(quorz_ht_search(t.get(), int_key(key)), want);
    }
}

}  // namespace
}  // namespace hashtable_test
