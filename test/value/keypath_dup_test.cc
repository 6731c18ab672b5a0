// Copies of the top levels of a keypath.
#include <gtest/gtest.h>
#include <quorz/core.h>
#include <quorz/value.h>

#include "base/alloc.h"
#include "value_builders.h"

namespace {

using namespace qtest;

// /servers/server{www 8080}/port, leaf first, with the text key as a C_STR
// pointing at the fixture's own storage.
class KeypathDup : public ::testing::Test {
  protected:
    // The two qname texts are malloc'd and belong to the path, while the first key only borrows
    // name_.
    void SetUp() override {
        fill_keypath(&kp_, {{tag(104, 7)},
                            {str(name_), i32(8080), qname("p", "q")},
                            {tag(102, 7)},
                            {tag(101, 7)}});
    }
    // Only the payloads are released, because kp_ itself is a member. The C_STR key must be left
    // alone, since name_ is an array inside the fixture.
    void TearDown() override { quorz_free_hkeypath_values(&kp_); }

    char name_[4] = "www";
    quorz_hkeypath_t kp_;
};

TEST_F(KeypathDup, WholePathTurnsTextKeysIntoBuffers) {
    quorz_hkeypath_t *copy = quorz_hkeypath_dup(&kp_);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->len, 4);
    const quorz_value_t &key = copy->v[1][0];
    ASSERT_EQ(key.type, static_cast<uint32_t>(C_BUF));
    EXPECT_EQ(key.val.buf.size, 3u);
    EXPECT_NE(reinterpret_cast<char *>(key.val.buf.ptr), name_);
    EXPECT_STREQ(reinterpret_cast<char *>(key.val.buf.ptr), "www");
    EXPECT_EQ(quorz_value_equal(&copy->v[1][1], &kp_.v[1][1]), 1);
    EXPECT_EQ(quorz_value_equal(&copy->v[1][2], &kp_.v[1][2]), 1);
    EXPECT_NE(copy->v[1][2].val.qname.name.ptr, kp_.v[1][2].val.qname.name.ptr);
    // Three keys leave the row short, so slot 3 must hold the end marker. Four levels likewise put
    // the marker of the path in row 4.
    EXPECT_EQ(copy->v[1][3].type, static_cast<uint32_t>(C_NOEXISTS));
    EXPECT_EQ(copy->v[4][0].type, static_cast<uint32_t>(C_NOEXISTS));
    for (int i : {0, 2, 3}) EXPECT_EQ(quorz_value_equal(&copy->v[i][0], &kp_.v[i][0]), 1);
    quorz_free_hkeypath(copy);
    EXPECT_STREQ(name_, "www");  // the source's text is not touched
    EXPECT_EQ(kp_.v[1][0].type, static_cast<uint32_t>(C_STR));
}

TEST_F(KeypathDup, TopLevelsOnly) {
    quorz_hkeypath_t *top = quorz_hkeypath_dup_len(&kp_, 2);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->len, 2);
    // Rows are stored leaf first, so the top 2 of 4 levels are source rows 2 and 3, which move to
    // rows 0 and 1 of the copy.
    EXPECT_EQ(top->v[0][0].val.xmltag.tag, 102u);  // the list, now the leaf-most row
    EXPECT_EQ(top->v[1][0].val.xmltag.tag, 101u);
    EXPECT_EQ(top->v[2][0].type, static_cast<uint32_t>(C_NOEXISTS));
    quorz_free_hkeypath(top);
}

TEST_F(KeypathDup, LengthBounds) {
    EXPECT_EQ(quorz_hkeypath_dup_len(&kp_, kp_.len + 1), nullptr);
    EXPECT_EQ(quorz_hkeypath_dup_len(&kp_, -1), nullptr);
    // Length 0 is valid, unlike 5 or -1 on this path of 4. It gives an allocated path with just
    // the end marker, which the caller must free.
    quorz_hkeypath_t *none = quorz_hkeypath_dup_len(&kp_, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->len, 0);
    EXPECT_EQ(none->v[0][0].type, static_cast<uint32_t>(C_NOEXISTS));
    quorz_free_hkeypath(none);
}

TEST(KeypathDupShape, FullDepthAndFullRows) {
    std::vector<Row> rows;
    for (int i = 0; i < MAXDEPTH; ++i) {
        Row row;
        // With every row and the path itself full there is no end marker at all, so the copy has
        // to stop at MAXKEYLEN and MAXDEPTH. Row 2, slot 3 holds "203", which makes a misplaced
        // value show up.
        for (int j = 0; j < MAXKEYLEN; ++j) row.push_back(buf(std::to_string(i * 100 + j)));
        rows.push_back(row);
    }
    quorz_hkeypath_t *kp = keypath(rows);
    quorz_hkeypath_t *copy = quorz_hkeypath_dup(kp);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->len, MAXDEPTH);
    for (int i = 0; i < MAXDEPTH; ++i) {
        for (int j = 0; j < MAXKEYLEN; ++j) {
            ASSERT_EQ(quorz_value_equal(&copy->v[i][j], &kp->v[i][j]), 1) << i << "," << j;
        }
    }
    quorz_free_hkeypath(copy);
    quorz_free_hkeypath(kp);
}

TEST_F(KeypathDup, AllocationFailureAtEachStep) {
    bool done = false;
    for (long n = 1; !done && n < 100; ++n) {
        // Cleared in each round, so that a code left by the round before cannot satisfy the check
        // below.
        quorz_errno = 0;
        quorz::mem::testing::fail_once(n);
        quorz_hkeypath_t *copy = quorz_hkeypath_dup(&kp_);
        quorz::mem::testing::reset();
        // The first success means the copy needed fewer than n allocations, so every earlier step
        // has been made to fail once.
        if (copy) {
            done = true;
            quorz_free_hkeypath(copy);
        } else {
            EXPECT_EQ(quorz_errno, QUORZ_ERR_MALLOC) << "allocation " << n;
        }
    }
    EXPECT_TRUE(done);
}

}  // namespace
