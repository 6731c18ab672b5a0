// Damaged frames in the manner of the VM's own decoder tests: every valid
// frame truncated at every byte, every bit of every byte flipped, and length
// and arity fields overwritten with huge and negative numbers. Each case must
// fail cleanly or decode into a tree that re-encodes and decodes again, with
// every value decoder run over it (the sanitizers watch for the rest).
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "fixtures.h"
#include "term/encoder.h"
#include "term/tree.h"
#include "value/value_term.h"

using namespace quorz::term;

namespace {

std::vector<std::vector<uint8_t>> valid_frames() {
    std::vector<std::vector<uint8_t>> frames;
    auto keep = [&](const Encoder &enc) {
        frames.emplace_back(enc.bytes().begin(), enc.bytes().end());
    };
    fixtures::Samples samples;
    for (auto &entry : samples.values) {
        Encoder enc;
        enc.version();
        EXPECT_TRUE(val_to_term(enc, &entry.second));
        keep(enc);
    }
    Encoder kp;
    kp.version();
    EXPECT_TRUE(quorz_hkeypath_to_term(kp, &samples.kp));
    keep(kp);
    // A request-like tuple around a keypath, and a tag/value array.
    Encoder req;
    req.version();
    req.tuple_header(4);
    req.int64(28);
    req.atom("ref");
    req.int64(7);
    EXPECT_TRUE(quorz_hkeypath_to_term(req, &samples.kp));
    keep(req);
    quorz_tag_value_t tvs[3] = {{{2, 1}, fixtures::v_tag(C_XMLBEGIN, 2, 1)},
                                {{3, 1}, fixtures::v_buf("x", 1)},
                                {{2, 1}, fixtures::v_tag(C_XMLEND, 2, 1)}};
    Encoder tv;
    tv.version();
    EXPECT_TRUE(quorz_tag_values_to_term(tv, tvs, 3, false));
    keep(tv);
    return frames;
}

// Decodes a frame and runs every decoder on what comes out.
void exercise(const std::vector<uint8_t> &bytes) {
    Tree tree;
    if (tree.decode_copy(bytes) != DecodeStatus::Ok) return;
    const Term &t = tree.root();
    quorz_value_t v;
    if (quorz_term_to_value(t, &v)) quorz_release_decoded_value(&v);
    quorz_hkeypath_t kp;
    if (quorz_term_to_hkeypath(t, &kp)) quorz_release_decoded_hkeypath(&kp);
    quorz_tag_value_t tvs[4];
    int n = quorz_term_to_tag_values(t, tvs, 4);
    for (int k = 0; k < n && k < 4; ++k) quorz_release_decoded_value(&tvs[k].v);
    quorz_value_t vs[4];
    n = quorz_term_to_values(t, vs, 4);
    for (int k = 0; k < n && k < 4; ++k) quorz_release_decoded_value(&vs[k]);
    quorz_tag_value_t one;
    if (quorz_term_to_tag_value(t, &one, true)) quorz_release_decoded_value(&one.v);
    // What decoded is a well-formed term: it encodes and decodes again.
    Encoder again;
    again.version();
    again.term(t);
    ASSERT_TRUE(again.ok());
    Tree check;
    ASSERT_EQ(check.decode_copy(again.bytes()), DecodeStatus::Ok);
}

class Corruption : public ::testing::Test {
protected:
    void SetUp() override {
        quorz_init("corruption", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
                   MAXKEYLEN);
        sink_ = std::fopen("/dev/null", "w");
        quorz_debug_stream = sink_;  // INTERNAL ERROR reports go somewhere quiet
        quorz_debug_level = QUORZ_LOG_SILENT;
    }
    void TearDown() override {
        quorz_debug_stream = nullptr;
        std::fclose(sink_);
    }
    FILE *sink_ = nullptr;
};

TEST_F(Corruption, TruncatedAtEveryByte) {
    for (const auto &frame : valid_frames()) {
        for (size_t cut = 0; cut < frame.size(); ++cut) {
            std::vector<uint8_t> bytes(frame.begin(), frame.begin() + cut);
            Tree tree;
            EXPECT_NE(tree.decode_copy(bytes), DecodeStatus::Ok) << "cut at " << cut;
        }
    }
}

TEST_F(Corruption, EveryBitFlipped) {
    for (const auto &frame : valid_frames()) {
        for (size_t at = 0; at < frame.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                std::vector<uint8_t> bytes = frame;
                bytes[at] ^= static_cast<uint8_t>(1u << bit);
                exercise(bytes);
            }
        }
    }
}

TEST_F(Corruption, HugeAndNegativeCounts) {
    const uint32_t words[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF0u, 0x80000000u, 0x7FFFFFFFu,
                              0x00010000u};
    for (const auto &frame : valid_frames()) {
        for (size_t at = 1; at < frame.size(); ++at) {
            for (uint32_t w : words) {
                std::vector<uint8_t> bytes = frame;
                for (size_t k = 0; k < 4 && at + k < bytes.size(); ++k)
                    bytes[at + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
                exercise(bytes);
            }
            for (uint8_t b : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0}}) {
                std::vector<uint8_t> bytes = frame;
                bytes[at] = b;
                exercise(bytes);
            }
        }
    }
}

}  // namespace
