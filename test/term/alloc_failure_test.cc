// Every allocation of decoding and packing made to fail in turn: each failure
// gives code 20 (or the decoder's out-of-memory status), never a crash, and
// leaves nothing allocated behind (LeakSanitizer checks at exit).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/alloc.h"
#include "fixtures.h"
#include "term/encoder.h"
#include "term/tree.h"
#include "value/value_term.h"

using namespace quorz::term;
namespace seam = quorz::mem::testing;

namespace {

class AllocFailure : public ::testing::Test {
  protected:
    void SetUp() override {
        quorz_init("alloc", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        sink_ = std::fopen("/dev/null", "w");
        quorz_debug_stream = sink_;
        quorz_debug_level = QUORZ_LOG_DEBUG;  // DEBUG lines for failed allocations
    }
    void TearDown() override {
        seam::reset();
        quorz_debug_stream = nullptr;
        std::fclose(sink_);
    }
    FILE *sink_ = nullptr;
};

// A value rich in decoder allocations: a list holding an objectref whose
// keys hold a list and an OID, a big binary (forcing node blocks), and more.
std::vector<uint8_t> rich_frame() {
    static fixtures::Samples samples;
    quorz_value_t inner[2];
    inner[0] = samples.values[0].second;
    for (auto &e : samples.values)
        if (e.first == "oid") inner[1] = e.second;
    quorz_value_t keylist{};
    keylist.type = C_LIST;
    keylist.val.list = {2, inner};
    static quorz_hkeypath_t kp = fixtures::sample_keypath();
    kp.v[1][1] = keylist;
    std::vector<quorz_value_t> items;
    for (auto &e : samples.values) items.push_back(e.second);
    quorz_value_t ref{};
    ref.type = C_OBJECTREF;
    ref.val.hkp = &kp;
    items.push_back(ref);
    for (int k = 0; k < 300; ++k) items.push_back(fixtures::v_int32(k));
    quorz_value_t list{};
    list.type = C_LIST;
    list.val.list = {static_cast<uint32_t>(items.size()), items.data()};
    Encoder enc;
    enc.version();
    EXPECT_TRUE(val_to_term(enc, &list));
    return {enc.bytes().begin(), enc.bytes().end()};
}

TEST_F(AllocFailure, DecodingFailsCleanlyAtEveryAllocation) {
    std::vector<uint8_t> frame = rich_frame();
    int failures = 0;
    for (long n = 1;; ++n) {
        seam::fail_once(n);
        quorz_errno = 0;
        bool ok = false;
        {
            Tree tree;
            DecodeStatus st = tree.decode_copy(frame);
            if (st == DecodeStatus::Ok) {
                quorz_value_t v;
                if (quorz_term_to_value(tree.root(), &v) == 1) {
                    ok = true;
                    quorz_release_decoded_value(&v);
                } else {
                    EXPECT_EQ(quorz_errno, QUORZ_ERR_MALLOC) << "allocation " << n;
                }
            } else {
                EXPECT_EQ(st, DecodeStatus::NoMemory) << "allocation " << n;
            }
        }
        long made = seam::count();
        seam::reset();
        if (ok && made < n) break;  // the nth allocation never happened: all covered
        if (!ok) ++failures;
        ASSERT_LT(n, 10000);
    }
    EXPECT_GT(failures, 3);
}

// Arrays of every kind of value, long enough for the buffer to grow several
// times, with each allocation failing in turn: a failure gives code 20 and
// leaves the encoder where the array started.
TEST_F(AllocFailure, ArraysFailCleanlyAtEveryAllocation) {
    fixtures::Samples samples;
    std::vector<quorz_value_t> values;
    std::vector<quorz_tag_value_t> tags;
    for (int round = 0; round < 40; ++round) {
        for (auto &e : samples.values) {
            values.push_back(e.second);
            tags.push_back({{7, 9}, e.second});
        }
    }
    const int n = static_cast<int>(values.size());
    for (bool as_tags : {false, true}) {
        int failures = 0;
        for (long k = 1;; ++k) {
            seam::fail_once(k);
            quorz_errno = 0;
            Encoder enc;
            enc.version();
            bool ok = as_tags ? quorz_tag_values_to_term(enc, tags.data(), n, false)
                              : quorz_values_to_term(enc, values.data(), n, false);
            if (!ok) {
                EXPECT_EQ(quorz_errno, QUORZ_ERR_MALLOC) << "allocation " << k;
                EXPECT_EQ(enc.size(), 1u) << "allocation " << k;
                ++failures;
            }
            long made = seam::count();
            seam::reset();
            if (ok && made < k) break;
            ASSERT_LT(k, 1000);
        }
        EXPECT_GT(failures, 3) << (as_tags ? "tag/values" : "values");
    }
}

TEST_F(AllocFailure, PackingAndUnpackingFailCleanly) {
    fixtures::Samples samples;
    struct quorz_packable p;
    p.kind = QUORZ_PACK_HKEYPATH;
    p.u.hkp = &samples.kp;
    unsigned char *bytes = nullptr;
    size_t len = 0;
    ASSERT_EQ(quorz_pack_term(&p, nullptr, 0, &len, &bytes), 0);
    for (long n = 1;; ++n) {
        seam::fail_once(n);
        struct quorz_unpacked u;
        int rv = quorz_unpack_term(&u, bytes, len);
        if (rv != 0) {
            EXPECT_EQ(quorz_errno, QUORZ_ERR_MALLOC) << "allocation " << n;
        }
        quorz_unpacked_free(&u);
        long made = seam::count();
        seam::reset();
        if (rv == 0 && made < n) break;
        ASSERT_LT(n, 1000);
    }
    std::free(bytes);
}

}  // namespace
