// Deep copies of values: independence from the source, the NUL after every
// copied buffer, keypath rows inside object references, and failure part-way.
#include <gtest/gtest.h>
#include <quorz/core.h>
#include <quorz/value.h>

#include <cstdlib>
#include <set>

#include "base/alloc.h"
#include "value_builders.h"

namespace {

using namespace qtest;

// Gathers every block a value points to, nested ones included.
void collect_pointers(const quorz_value_t &v, std::set<const void *> *out) {
    switch (v.type) {
        case C_STR:
            out->insert(v.val.s);
            break;
        case C_BUF:
        case C_BINARY:
        case C_HEXSTR:
        case C_BITBIG:
            out->insert(v.val.buf.ptr);
            break;
        case C_QNAME:
            // A missing prefix has a null pointer. Adding it would put null in both sets and make
            // two separate values look shared.
            if (v.val.qname.prefix.size) out->insert(v.val.qname.prefix.ptr);
            out->insert(v.val.qname.name.ptr);
            break;
        case C_LIST:
            out->insert(v.val.list.ptr);
            for (uint32_t i = 0; i < v.val.list.size; ++i) collect_pointers(v.val.list.ptr[i], out);
            break;
        case C_OBJECTREF:
            out->insert(v.val.hkp);
            for (int i = 0; i < v.val.hkp->len; ++i) {
                // A full row has no end marker, so the MAXKEYLEN bound is needed as well as the
                // C_NOEXISTS test.
                for (int j = 0; j < MAXKEYLEN && v.val.hkp->v[i][j].type != C_NOEXISTS; ++j) {
                    collect_pointers(v.val.hkp->v[i][j], out);
                }
            }
            break;
        case C_OID:
            out->insert(v.val.oidp);
            break;
        // The remaining kinds add nothing: numbers and tags lie inside the value itself, and the
        // target of a typed pointer is not followed.
        default:
            break;
    }
}

// Both values must still be alive when this is called, because collecting the pointers reads
// through nested lists and keypaths.
bool shares_memory(const quorz_value_t &a, const quorz_value_t &b) {
    std::set<const void *> pa, pb;
    collect_pointers(a, &pa);
    collect_pointers(b, &pb);
    for (const void *p : pb) {
        if (pa.count(p)) return true;
    }
    return false;
}

TEST(ValueCopy, RichValuesAreEqualAndIndependent) {
    // src is a shallow copy of the vector's element, and the vector does not free payloads, so
    // each payload is released exactly once, through src.
    for (quorz_value_t src : rich_values()) {
        SCOPED_TRACE(src.type);
        quorz_value_t copy;
        ASSERT_EQ(quorz_value_dup(&src, &copy), &copy);
        EXPECT_EQ(quorz_value_equal(&src, &copy), 1);
        EXPECT_FALSE(shares_memory(src, copy));
        quorz_free_value(&src);  // the copy outlives its source
        quorz_value_t again;
        // Copying the copy after its source is gone reads all of its nested blocks again, so a
        // pointer left into the source would be a use after free that AddressSanitizer reports.
        ASSERT_EQ(quorz_value_dup(&copy, &again), &again);
        EXPECT_EQ(quorz_value_equal(&again, &copy), 1);
        quorz_free_value(&copy);
        quorz_free_value(&again);
    }
}

TEST(ValueCopy, BuffersGetATrailingNul) {
    for (uint32_t kind : {C_BUF, C_BINARY, C_HEXSTR, C_BITBIG}) {
        quorz_value_t src = borrowed_buf("abcdef");
        src.type = kind;
        src.val.buf.size = 3;  // "abc", followed in the source by 'd'
        quorz_value_t copy;
        ASSERT_NE(quorz_value_dup(&src, &copy), nullptr);
        EXPECT_EQ(copy.type, kind);
        EXPECT_EQ(copy.val.buf.size, 3u);
        EXPECT_NE(copy.val.buf.ptr, src.val.buf.ptr);
        EXPECT_EQ(std::memcmp(copy.val.buf.ptr, "abc", 3), 0);
        // The NUL must be written by the copy itself. Copying size + 1 bytes from the source would
        // put 'd' here.
        EXPECT_EQ(copy.val.buf.ptr[3], 0);
        quorz_free_value(&copy);
    }
    quorz_value_t empty = borrowed_buf("");
    quorz_value_t copy;
    ASSERT_NE(quorz_value_dup(&empty, &copy), nullptr);
    EXPECT_EQ(copy.val.buf.size, 0u);
    // Even an empty buffer gets a block of its own to hold the NUL, so the pointer can be read at
    // index 0. A qname without a prefix differs: its prefix pointer stays null.
    EXPECT_EQ(copy.val.buf.ptr[0], 0);
    quorz_free_value(&copy);
}

TEST(ValueCopy, TextIsCopiedAndReleasedWithDestroy) {
    char text[] = "hello";
    quorz_value_t src = str(text);
    quorz_value_t copy;
    ASSERT_NE(quorz_value_dup(&src, &copy), nullptr);
    EXPECT_EQ(copy.type, static_cast<uint32_t>(C_STR));
    EXPECT_NE(copy.val.s, text);
    // Changing the source after the copy shows that the text was duplicated and not just pointed
    // to.
    text[0] = 'J';
    EXPECT_STREQ(copy.val.s, "hello");
    quorz_value_destroy(&copy);
}

TEST(ValueCopy, QnamePrefixAndName) {
    quorz_value_t no_prefix = qname("", "name");
    quorz_value_t copy;
    ASSERT_NE(quorz_value_dup(&no_prefix, &copy), nullptr);
    EXPECT_EQ(copy.val.qname.prefix.size, 0u);
    EXPECT_EQ(copy.val.qname.prefix.ptr, nullptr);
    EXPECT_EQ(copy.val.qname.name.size, 4u);
    EXPECT_EQ(std::memcmp(copy.val.qname.name.ptr, "name", 4), 0);
    quorz_free_value(&copy);
    quorz_free_value(&no_prefix);

    quorz_value_t both = qname("pfx", "nm");
    // The copy overwrites its destination without looking at the old content, so the value from
    // the first half has to be freed before copy is used again.
    ASSERT_NE(quorz_value_dup(&both, &copy), nullptr);
    EXPECT_EQ(copy.val.qname.prefix.size, 3u);
    // Comparing as C strings also checks that prefix and name each got their own NUL, which the
    // sizes do not count.
    EXPECT_STREQ(reinterpret_cast<char *>(copy.val.qname.prefix.ptr), "pfx");
    EXPECT_STREQ(reinterpret_cast<char *>(copy.val.qname.name.ptr), "nm");
    EXPECT_EQ(quorz_value_equal(&both, &copy), 1);
    quorz_free_value(&copy);
    quorz_free_value(&both);
}

TEST(ValueCopy, EmptyListCopiesAndFrees) {
    quorz_value_t src{};
    src.type = C_LIST;  // size 0, no array at all
    quorz_value_t copy;
    ASSERT_NE(quorz_value_dup(&src, &copy), nullptr);
    EXPECT_EQ(copy.type, static_cast<uint32_t>(C_LIST));
    EXPECT_EQ(copy.val.list.size, 0u);
    EXPECT_EQ(quorz_value_equal(&src, &copy), 1);
    quorz_free_value(&copy);
    // Freeing also resets the kind, so the value no longer claims a payload.
    EXPECT_EQ(copy.type, static_cast<uint32_t>(C_NOEXISTS));
}

TEST(ValueCopy, ObjectrefRowsKeepTheirEnds) {
    Row full;
    for (int i = 0; i < MAXKEYLEN; ++i) full.push_back(i32(i));
    // The three rows cover the ways a row can end: row 0 is full and has no marker, while rows 1
    // and 2 have theirs in slot 1. Row 3 then holds the marker that ends the path.
    quorz_value_t src = objectref({full, {buf("k")}, {tag(5, 6)}});
    quorz_value_t copy;
    ASSERT_NE(quorz_value_dup(&src, &copy), nullptr);
    const quorz_hkeypath_t &kp = *copy.val.hkp;
    EXPECT_EQ(kp.len, 3);
    for (int i = 0; i < MAXKEYLEN; ++i) EXPECT_EQ(kp.v[0][i].val.i32, i);
    EXPECT_EQ(kp.v[1][0].type, static_cast<uint32_t>(C_BUF));
    EXPECT_EQ(kp.v[1][1].type, static_cast<uint32_t>(C_NOEXISTS));
    EXPECT_EQ(kp.v[2][1].type, static_cast<uint32_t>(C_NOEXISTS));
    EXPECT_EQ(kp.v[3][0].type, static_cast<uint32_t>(C_NOEXISTS));
    EXPECT_EQ(quorz_value_equal(&src, &copy), 1);
    quorz_free_value(&copy);
    quorz_free_value(&src);
}

TEST(ValueCopy, PlainPayloadsAreCopiedAsTheyAre) {
    quorz_value_t d{};
    d.type = C_DATETIME;
    d.val.datetime = {2024, 2, 29, 23, 59, 58, 123456, -5, 30};
    quorz_value_t dur{};
    dur.type = C_DURATION;
    dur.val.duration = {1, 2, 3, 4, 5, 6, 7};
    int target = 0;
    quorz_value_t typed{};
    typed.type = C_TYPED_PTR;
    // The pointer is copied as it is and its target is not duplicated. The target is a local int,
    // so there is nothing to free for this kind.
    typed.val.typed = {C_INT64, &target};
    for (const quorz_value_t &src : {d, dur, typed, i32(-1), tag(1, 2, C_XMLEND)}) {
        quorz_value_t copy;
        ASSERT_NE(quorz_value_dup(&src, &copy), nullptr);
        // The whole struct is compared byte by byte, so a field dropped from the date or the
        // duration would show, as would any change to the bytes around the payload.
        EXPECT_EQ(std::memcmp(&src, &copy, sizeof copy), 0) << "kind " << src.type;
    }
}

TEST(ValueCopy, NullDestinationGivesNull) {
    quorz_value_t src = i32(1);
    EXPECT_EQ(quorz_value_dup(&src, nullptr), nullptr);
    EXPECT_EQ(quorz_value_dup_to(&src, nullptr, std::malloc, std::free), nullptr);
}

TEST(ValueCopy, NewCopyIsReleasedWithDelete) {
    for (quorz_value_t src : rich_values()) {
        // This copy allocates the value struct as well as its payload, so it is released with
        // quorz_value_delete and not with quorz_free_value.
        quorz_value_t *copy = quorz_value_new_copy(&src);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(quorz_value_equal(&src, copy), 1);
        quorz_value_delete(copy);
        quorz_free_value(&src);
    }
}

// An allocator that counts live blocks and can fail its nth call.
struct CountingAllocator {
    // The copy takes plain function pointers with no context argument, so the counters have to be
    // static and shared by all calls.
    static inline long live = 0;
    static inline long calls = 0;
    static inline long fail_at = 0;
    static void *alloc(size_t n) {
        // The count is raised before the test, so the first call is number 1 and a fail_at of 0
        // never matches. A failed call counts in calls but not in live.
        if (++calls == fail_at) return nullptr;
        ++live;
        return std::malloc(n);
    }
    static void release(void *p) {
        // Releasing null is allowed, as with free, and must not lower the count.
        if (p) --live;
        std::free(p);
    }
};

TEST(ValueCopy, CallerAllocatorIsUsedAndFailuresReleaseEverything) {
    using A = CountingAllocator;
    for (quorz_value_t src : rich_values()) {
        SCOPED_TRACE(src.type);
        quorz::mem::testing::reset();
        // The counters start afresh for each value. The previous copy was freed by
        // quorz_free_value, which bypasses release and so leaves live too high.
        A::live = A::calls = A::fail_at = 0;
        quorz_value_t copy;
        ASSERT_NE(quorz_value_dup_to(&src, &copy, A::alloc, A::release), nullptr);
        EXPECT_EQ(quorz::mem::testing::count(), 0) << "library allocator used";
        long needed = A::calls;
        // Every block asked for is still held after a successful copy, so calls also tells how
        // many allocations there are to fail.
        EXPECT_EQ(A::live, needed);
        for (long n = 1; n <= needed; ++n) {
            // This is not zero, because the successful copy is still alive and holds its blocks.
            long live_before = A::live;
            A::calls = 0;
            A::fail_at = n;
            quorz_value_t failed;
            EXPECT_EQ(quorz_value_dup_to(&src, &failed, A::alloc, A::release), nullptr)
                << "allocation " << n;
            // If call 4 fails, three blocks have already been made, and all three must be back
            // before the function returns null.
            EXPECT_EQ(A::live, live_before) << "allocation " << n << " left blocks behind";
        }
        quorz_free_value(&copy);  // the blocks came from malloc underneath
        quorz_free_value(&src);
    }
}

// The nth library allocation fails, for n = 1 until the copy succeeds: the
// result is NULL with code 20 each time, and whatever the copy had made is
// released by the copy itself (LeakSanitizer checks).
TEST(ValueCopy, AllocationFailureAtEachStep) {
    std::vector<quorz_value_t> values = rich_values();
    for (quorz_value_t &src : values) {
        SCOPED_TRACE(src.type);
        bool done = false;
        for (long n = 1; !done && n < 1000; ++n) {
            quorz_errno = 0;
            quorz::mem::testing::fail_once(n);
            quorz_value_t copy;
            quorz_value_t *r = quorz_value_dup(&src, &copy);
            // The hook is disarmed before anything else runs, because when the copy needs fewer
            // than n allocations the failure is still pending.
            quorz::mem::testing::reset();
            if (r) {
                done = true;
                EXPECT_EQ(quorz_value_equal(&src, &copy), 1);
                quorz_free_value(&copy);
            } else {
                EXPECT_EQ(quorz_errno, QUORZ_ERR_MALLOC) << "allocation " << n;
            }
        }
        EXPECT_TRUE(done);

        // The same search is repeated for the allocating variant, which has one more thing to
        // undo: the value struct itself.
        done = false;
        for (long n = 1; !done && n < 1000; ++n) {
            quorz::mem::testing::fail_once(n);
            quorz_value_t *copy = quorz_value_new_copy(&src);
            quorz::mem::testing::reset();
            if (copy) {
                done = true;
                quorz_value_delete(copy);
            }
        }
        EXPECT_TRUE(done);
        quorz_free_value(&src);
    }
}

}  // namespace
