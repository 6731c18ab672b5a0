// Values and keypaths as terms: the refusals, limits and decoder rules, with
// terms read back by ei's own decoders or built with ei.
#include <ei.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "term/encoder.h"
#include "term/tree.h"
#include "value/key_text.h"
#include "value/value_term.h"

using namespace quorz::term;
using fixtures::v_int32;

namespace {

// Each test gets a new fixture, so the tree, the debug level and the debug stream start the same
// whatever the test before did to them. Every Term a test reads through reread lives in this
// fixture's one tree.
class ValueTerm : public ::testing::Test {
  protected:
    void SetUp() override {
        // The limits passed here are the ones the keypath tests run into: their messages name 20
        // levels and 9 keys.
        quorz_init("value_term", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        // Set again after the init call so that the refusals provoked below print nothing. The
        // test that wants output raises the level and gives its own stream.
        quorz_debug_level = QUORZ_LOG_SILENT;
        quorz_debug_stream = nullptr;
    }
    // Decodes the encoder's bytes (with the version byte in front).
    const Term &reread(const Encoder &enc) {
        // EXPECT is used because ASSERT returns void and can't stand in a function returning a
        // reference; a failed decode is recorded and the test goes on. The encoder must have had
        // version() called first, since a frame without the version byte is malformed.
        EXPECT_EQ(tree_.decode_copy(enc.bytes()), DecodeStatus::Ok);
        return tree_.root();
    }
    // A member, not a local in reread, because the returned Term and the bytes it views belong to
    // the tree. The next reread replaces them, so a test must finish with one term before it
    // decodes another.
    Tree tree_;
};

TEST_F(ValueTerm, IntegersTravelAsTheKindAsks) {
    // C_INT32 is a bare integer, the other widths a {Kind, Int} pair; read
    // with ei's decoders.
    quorz_value_t u32{}, i16{};
    u32.type = C_UINT32;
    u32.val.u32 = 5;
    i16.type = C_INT16;
    i16.val.i16 = -3;
    Encoder enc;
    enc.version();
    // One outer tuple joins the three values into a single term, so ei can walk them with one
    // running index.
    enc.tuple_header(3);
    ASSERT_TRUE(val_to_term(enc, &u32));
    ASSERT_TRUE(val_to_term(enc, &i16));
    quorz_value_t i32 = v_int32(5);
    ASSERT_TRUE(val_to_term(enc, &i32));
    int index = 0, version = 0, arity = 0;
    long kind = 0, x = 0;
    const char *b = enc.data();
    ASSERT_EQ(ei_decode_version(b, &index, &version), 0);
    ASSERT_EQ(ei_decode_tuple_header(b, &index, &arity), 0);
    // This reads the inner {Kind, Int} pair and overwrites the outer arity of 3, so the check
    // below is on the pair.
    ASSERT_EQ(ei_decode_tuple_header(b, &index, &arity), 0);
    EXPECT_EQ(arity, 2);
    ASSERT_EQ(ei_decode_long(b, &index, &kind), 0);
    ASSERT_EQ(ei_decode_long(b, &index, &x), 0);
    // The numbers that travel are written out, here and for the 7 below, instead of the C_
    // constants. Renumbering a kind would then fail this test instead of passing unnoticed on both
    // sides.
    EXPECT_EQ(kind, 12);
    EXPECT_EQ(x, 5);
    ASSERT_EQ(ei_decode_tuple_header(b, &index, &arity), 0);
    ASSERT_EQ(ei_decode_long(b, &index, &kind), 0);
    ASSERT_EQ(ei_decode_long(b, &index, &x), 0);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(x, -3);
    // No tuple header is read first: a C_INT32 comes with no kind, so the next item is the integer
    // itself.
    ASSERT_EQ(ei_decode_long(b, &index, &x), 0);
    EXPECT_EQ(x, 5);
    // The index has advanced past each item read, so equality with the size shows that nothing was
    // written after the third value.
    EXPECT_EQ(static_cast<size_t>(index), enc.size());
}

TEST_F(ValueTerm, EveryKindRoundTrips) {
    fixtures::Samples samples;
    for (auto &[name, value] : samples.values) {
        Encoder enc;
        enc.version();
        ASSERT_TRUE(val_to_term(enc, &value)) << name;
        quorz_value_t back{};
        ASSERT_EQ(quorz_term_to_value(reread(enc), &back), 1) << name;
        quorz_value_t want = value;
        // The 5 is the length of the sample text, because a C_STR carries no length of its own. A
        // C_STR sample of another length would need this changed, and the same line in
        // PackAndUnpack.
        if (want.type == C_STR) want = fixtures::v_buf(value.val.s, 5);  // text arrives as C_BUF
        // A C_BOOL may hold any non-zero number for true, but only true or false travels. A sample
        // holding 2 comes back as 1, so the expected value is reduced the same way.
        if (want.type == C_BOOL) want.val.boolean = want.val.boolean != 0;
        EXPECT_EQ(quorz_value_equal(&back, &want), 1) << name;
        // Decoding may allocate, so each decoded value is released before the next pass makes a
        // new one.
        quorz_release_decoded_value(&back);
    }
}

// Every kind of fixed size at its longest, and texts of every length around
// the ones written behind a single check of room.
std::vector<std::pair<std::string, quorz_value_t>> longest_values(const std::string &text) {
    // The result has 28 values of fixed size, then five for each text length from 0 up. With a
    // text of 130 bytes that is 131 * 5 + 28 = 683 values. The text values point into the caller's
    // string, which must outlive them.
    std::vector<std::pair<std::string, quorz_value_t>> out;
    // The value is zeroed before fill sets its part of the union, so bytes that fill doesn't touch
    // are zero. fill runs at once and isn't kept, which is why the lambdas below may capture loop
    // variables by reference.
    auto add = [&](const std::string &name, uint32_t kind, auto fill) {
        quorz_value_t v{};
        v.type = kind;
        fill(v.val);
        out.emplace_back(name, v);
    };
    using U = decltype(quorz_value_t{}.val);
    add("noexists", C_NOEXISTS, [](U &) {});
    add("default", C_DEFAULT, [](U &) {});
    add("xmltag", C_XMLTAG, [](U &u) { u.xmltag = {UINT32_MAX, UINT32_MAX}; });
    // The extremes are chosen for their encoded length. A negative number can't use the two-byte
    // form for 0 to 255, so INT8_MIN takes five bytes; INT64_MIN takes the big form with eleven,
    // and UINT32_MAX, above INT32_MAX, the big form with seven.
    add("int8", C_INT8, [](U &u) { u.i8 = INT8_MIN; });
    add("int16", C_INT16, [](U &u) { u.i16 = INT16_MIN; });
    add("int32", C_INT32, [](U &u) { u.i32 = INT32_MIN; });
    add("int64", C_INT64, [](U &u) { u.i64 = INT64_MIN; });
    add("uint8", C_UINT8, [](U &u) { u.u8 = UINT8_MAX; });
    add("uint16", C_UINT16, [](U &u) { u.u16 = UINT16_MAX; });
    add("uint32", C_UINT32, [](U &u) { u.u32 = UINT32_MAX; });
    add("uint64", C_UINT64, [](U &u) { u.u64 = UINT64_MAX; });
    add("enum", C_ENUM_VALUE, [](U &u) { u.enumvalue = INT32_MIN; });
    add("bit32", C_BIT32, [](U &u) { u.b32 = UINT32_MAX; });
    add("bit64", C_BIT64, [](U &u) { u.b64 = UINT64_MAX; });
    add("bool", C_BOOL, [](U &u) { u.boolean = 1; });
    add("ipv4", C_IPV4, [](U &u) { std::memset(&u.ip, 0xFF, sizeof u.ip); });
    add("ipv6", C_IPV6, [](U &u) { std::memset(&u.ip6, 0xFF, sizeof u.ip6); });
    // Both kinds keep their data in the same union member, so one fill serves them. The kind's
    // number in the name tells them apart in a failure message.
    for (uint32_t kind : {C_IPV4PREFIX, C_IPV4_AND_PLEN}) {
        add("ipv4prefix" + std::to_string(kind), kind, [](U &u) {
            std::memset(&u.ipv4prefix.ip, 0xFF, sizeof u.ipv4prefix.ip);
            // 255 is no real prefix length for an IPv4 address. It is here for its width, and the
            // tests that use it expect it to be written without a range check.
            u.ipv4prefix.len = UINT8_MAX;
        });
    }
    for (uint32_t kind : {C_IPV6PREFIX, C_IPV6_AND_PLEN}) {
        add("ipv6prefix" + std::to_string(kind), kind, [](U &u) {
            std::memset(&u.ipv6prefix.ip6, 0xFF, sizeof u.ipv6prefix.ip6);
            u.ipv6prefix.len = UINT8_MAX;
        });
    }
    add("datetime", C_DATETIME, [](U &u) {
        // The fields are given by position, so they must stay in the order the struct declares
        // them. Months, hours and the like are out of range on purpose, as only their size matters
        // here.
        u.datetime = {INT16_MIN, 255, 255, 255, 255, 255, UINT32_MAX, INT8_MIN, INT8_MIN};
    });
    add("date", C_DATE, [](U &u) { u.date = {INT16_MIN, 255, 255, INT8_MIN, INT8_MIN}; });
    add("time", C_TIME, [](U &u) { u.time = {255, 255, 255, UINT32_MAX, INT8_MIN, INT8_MIN}; });
    add("duration", C_DURATION, [](U &u) {
        u.duration = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX,
                      UINT32_MAX, UINT32_MAX, UINT32_MAX};
    });
    add("decimal64", C_DECIMAL64, [](U &u) { u.d64 = {INT64_MIN, UINT8_MAX}; });
    add("identityref", C_IDENTITYREF, [](U &u) { u.idref = {UINT32_MAX, UINT32_MAX}; });
    // For a text of 130 bytes and n = 3 the pointer starts at offset 127, leaving three characters
    // before the NUL.
    add("dquad", C_DQUAD, [](U &u) { std::memset(u.dquad.quad, 0xFF, 4); });
    // Both ends are included. Length 0 has a valid pointer and must be written as empty text,
    // unlike the null pointers refused in UnsendableValuesAreRefusedWithCode5.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        // The const is cast away only because the value's pointers aren't const; the encoder reads
        // these bytes and the caller's string must stay unchanged.
        auto *bytes = reinterpret_cast<unsigned char *>(const_cast<char *>(text.data()));
        for (uint32_t kind : {C_BUF, C_BINARY, C_HEXSTR, C_BITBIG}) {
            add("text" + std::to_string(kind) + "_" + std::to_string(n), kind, [&](U &u) {
                u.buf = {static_cast<uint32_t>(n), bytes};
            });
        }
        // C_STR texts end at their NUL: the tail of the same text.
        add("str_" + std::to_string(n), C_STR,
            [&](U &u) { u.s = const_cast<char *>(text.c_str()) + text.size() - n; });
    }
    return out;
}

// Values are written whole and byte for byte the same wherever they fall in
// the encoder's buffer: at every position up to its very end (a buffer of
// 4096 bytes on the heap, where the sanitizer sees any byte written past
// it), alone and as the value of a tag/value pair with the longest head.
TEST_F(ValueTerm, ValuesNearTheEndOfTheBufferAreWrittenWhole) {
    const std::string text(130, 't');
    const std::vector<char> filler(4096, 0);
    for (auto &[name, value] : longest_values(text)) {
        quorz_tag_value_t tv{{UINT32_MAX, UINT32_MAX}, value};
        // The expected bytes come from encoders that start empty, where these values are far from
        // the point the loop below moves towards.
        Encoder want_value, want_tag;
        ASSERT_TRUE(val_to_term(want_value, &value)) << name;
        ASSERT_TRUE(tag_val_to_term(want_tag, &tv)) << name;
        // The start runs from 3936 to 4096, which is 161 positions. The first leaves 160 bytes,
        // more than the 135 of a 130-byte binary with its head; the last leaves none, so the first
        // byte written already needs new room.
        for (std::size_t at = filler.size() - 160; at <= filler.size(); ++at) {
            Encoder as_value, as_tag;
            as_value.raw({filler.data(), at});
            as_tag.raw({filler.data(), at});
            ASSERT_TRUE(val_to_term(as_value, &value)) << name;
            ASSERT_TRUE(tag_val_to_term(as_tag, &tv)) << name;
            // Cutting off the filler leaves only what the value added, which must not depend on
            // the starting position.
            auto value_bytes = as_value.bytes().subspan(at);
            auto tag_bytes = as_tag.bytes().subspan(at);
            ASSERT_TRUE(std::equal(value_bytes.begin(), value_bytes.end(),
                                   want_value.bytes().begin(), want_value.bytes().end()))
                << name << " at " << at;
            ASSERT_TRUE(std::equal(tag_bytes.begin(), tag_bytes.end(), want_tag.bytes().begin(),
                                   want_tag.bytes().end()))
                << name << " at " << at;
        }
    }
}

// Arrays are their elements one after the other, wherever the room runs
// out: every value of longest_values (short texts and the long ones that go
// the general way) as a list, a tuple (of the large form) and tag/value
// pairs, the first and the last 200 of them (a small tuple), and none,
// started at every position of a heap buffer's last 160 bytes, so that the
// room is renewed before a different element each time. Expected: the
// header as ei writes it, then each element as written alone.
TEST_F(ValueTerm, ArraysAreTheirElementsWhereverRoomRunsOut) {
    const std::string text(130, 't');
    const std::vector<char> filler(4096, 0);
    std::vector<quorz_value_t> all;
    std::vector<quorz_tag_value_t> all_tags;
    for (auto &[name, value] : longest_values(text)) {
        all.push_back(value);
        all_tags.push_back({{UINT32_MAX, UINT32_MAX}, value});
    }
    const int count = static_cast<int>(all.size());
    // A tuple of up to 255 elements has a one-byte arity, and only a larger one takes the
    // four-byte form. If longest_values shrank below this, the large form would go untested.
    ASSERT_GT(count, 255);
    struct Part {
        int first, n;
    };
    // Of the 683 values, the first 200 are the 28 of fixed size and texts up to about 34 bytes.
    // The last 200 are the five text kinds at lengths 91 to 130. The empty part checks that a
    // header alone is right.
    for (Part part : {Part{0, count}, Part{0, 200}, Part{count - 200, 200}, Part{0, 0}}) {
        for (bool tuple : {false, true}) {
            for (bool tags : {false, true}) {
                SCOPED_TRACE(testing::Message() << "from " << part.first << ", " << part.n
                                                << (tuple ? " as a tuple" : " as a list")
                                                << (tags ? " of tag/values" : " of values"));
                const quorz_value_t *vs = all.data() + part.first;
                const quorz_tag_value_t *tvs = all_tags.data() + part.first;
                ei_x_buff head;
                // Made without a version byte, because the array functions compared with it don't
                // write one either.
                ei_x_new(&head);
                if (tuple) {
                    ei_x_encode_tuple_header(&head, part.n);
                } else {
                    ei_x_encode_list_header(&head, part.n);
                }
                std::string want(head.buff, static_cast<std::size_t>(head.index));
                ei_x_free(&head);
                for (int k = 0; k < part.n; ++k) {
                    Encoder alone;
                    ASSERT_TRUE(tags ? tag_val_to_term(alone, &tvs[k])
                                     : val_to_term(alone, &vs[k]));
                    want.append(alone.data(), alone.size());
                }
                // For no elements ei's list header is already the empty list, so adding a tail
                // here would expect one byte too many.
                if (!tuple && part.n > 0) want.push_back(106);  // NIL_EXT
                for (std::size_t at = filler.size() - 160; at <= filler.size(); ++at) {
                    Encoder enc;
                    enc.raw({filler.data(), at});
                    ASSERT_TRUE(tags ? quorz_tag_values_to_term(enc, tvs, part.n, tuple)
                                     : quorz_values_to_term(enc, vs, part.n, tuple));
                    // std::string compares by length, so zero bytes inside the encoding don't end
                    // the comparison early.
                    ASSERT_EQ(std::string(enc.data() + at, enc.size() - at), want) << "at " << at;
                }
            }
        }
    }
}

TEST_F(ValueTerm, UnsendableValuesAreRefusedWithCode5) {
    struct Case {
        quorz_value_t v;
        const char *text;
    };
    // Zeroing gives each value null pointers and zero sizes, so a case sets only what leads to its
    // own refusal. A C_BUF with a null pointer is thus refused even though its size is 0.
    quorz_value_t inf{}, nan{}, str{}, buf{}, bin{}, qn{}, qp{}, list{}, ref{}, oid{}, bad{};
    inf.type = nan.type = C_DOUBLE;
    inf.val.d = INFINITY;
    nan.val.d = NAN;
    str.type = C_STR;
    buf.type = C_BUF;
    bin.type = C_BITBIG;
    qn.type = qp.type = C_QNAME;
    // The name must be valid here, since it is checked before the prefix; with a null name the
    // case would give the same message as qn.
    qp.val.qname.name = {1, (unsigned char *)"n"};
    qp.val.qname.prefix.size = 2;
    list.type = C_LIST;
    list.val.list.size = 2;
    ref.type = C_OBJECTREF;
    oid.type = C_OID;
    bad.type = C_XMLBEGIN;
    Case cases[] = {
        {inf, "Unsupported floating point value: inf"},
        {nan, "Unsupported floating point value: nan"},
        {str, "quorz_value_t val.s is NULL for C_STR"},
        {buf, "quorz_value_t val.buf.ptr is NULL for C_BUF"},
        {bin, "quorz_value_t val.buf.ptr is NULL for C_BITBIG"},
        {qn, "quorz_value_t val.qname.name.ptr is NULL for C_QNAME"},
        {qp, "quorz_value_t val.qname.prefix.ptr is NULL for C_QNAME"},
        {list, "quorz_value_t val.list.ptr is NULL for C_LIST"},
        {ref, "quorz_value_t val.hkp is NULL for C_OBJECTREF"},
        {oid, "quorz_value_t val.oidp is NULL for C_OID"},
        {bad, "Invalid quorz_vtype value: 32"},
    };
    for (auto &c : cases) {
        Encoder enc;
        enc.version();
        // Cleared for each case so that an error left by the previous one can't satisfy the check
        // below.
        quorz_errno = 0;
        EXPECT_FALSE(val_to_term(enc, &c.v)) << c.text;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE) << c.text;
        EXPECT_STREQ(quorz_lasterr(), c.text);
        // The one byte is the version byte written before the call. The encoder goes back to its
        // size at the start of the value, even for a kind with several parts.
        EXPECT_EQ(enc.size(), 1u) << "a refused value leaves nothing behind";
    }
    // A failing element fails the whole list and the whole array.
    quorz_value_t items[2] = {v_int32(1), inf};
    // The first item is good and the second isn't, so the refusal comes after part of the list
    // could have been written. No version byte is written here, so the expected size is 0 after
    // both calls.
    quorz_value_t outer{};
    outer.type = C_LIST;
    outer.val.list = {2, items};
    Encoder enc;
    EXPECT_FALSE(val_to_term(enc, &outer));
    EXPECT_FALSE(quorz_values_to_term(enc, items, 2, false));
    EXPECT_EQ(enc.size(), 0u);
}

TEST_F(ValueTerm, BadTermsAreInternalErrorsWithADump) {
    char *dump = nullptr;
    size_t dump_len = 0;
    // The stream sets dump and dump_len only when it is flushed or closed, hence the fflush before
    // they are read. The buffer belongs to the caller and is freed after fclose.
    FILE *stream = open_memstream(&dump, &dump_len);
    quorz_debug_stream = stream;
    quorz_debug_level = QUORZ_LOG_DEBUG;
    ei_x_buff x;
    ei_x_new_with_version(&x);
    ei_x_encode_tuple_header(&x, 2);
    ei_x_encode_long(&x, 5);
    ei_x_encode_binary(&x, "x", 1);
    Tree tree;
    ASSERT_EQ(tree.decode_copy({reinterpret_cast<uint8_t *>(x.buff), size_t(x.index)}),
              DecodeStatus::Ok);
    // ei's buffer can go before the term is used because decode_copy gave the tree its own copy of
    // the frame.
    ei_x_free(&x);
    quorz_value_t v{};
    EXPECT_EQ(quorz_term_to_value(tree.root(), &v), 0);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
    EXPECT_STREQ(quorz_lasterr(), "Internal error, Bad term value");
    std::fflush(stream);
    std::string out(dump, dump_len);
    EXPECT_NE(out.find("BADTERM: {5,<<\"x\">>}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("INTERNAL ERROR: Internal error, Bad term value\n"), std::string::npos);
    // The library's pointer is dropped before the stream is closed, so nothing can log to a closed
    // stream.
    quorz_debug_stream = nullptr;
    std::fclose(stream);
    std::free(dump);
}

// A keypath term with n tag elements, or one key tuple of k keys.
Encoder &keypath_of_tags(Encoder &enc, int n) {
    enc.version();
    enc.list_header(n);
    for (int k = 0; k < n; ++k) enc.uint64(100 + k);
    enc.nil();
    // Handing back the caller's encoder lets the call sit inside reread, while the encoder itself
    // stays alive in the test.
    return enc;
}

TEST_F(ValueTerm, KeypathLimits) {
    quorz_hkeypath_t kp;
    {
        Encoder enc;
        ASSERT_EQ(quorz_term_to_hkeypath(reread(keypath_of_tags(enc, MAXDEPTH)), &kp), 1);
        EXPECT_EQ(kp.len, MAXDEPTH);
        // The tags count up from 100, so with 20 levels the last row must hold 119. This shows
        // that the rows keep the order of the list.
        EXPECT_EQ(kp.v[MAXDEPTH - 1][0].val.xmltag.tag, 100u + MAXDEPTH - 1);
    }
    {
        Encoder enc;
        EXPECT_EQ(quorz_term_to_hkeypath(reread(keypath_of_tags(enc, MAXDEPTH + 1)), &kp), 0);
        EXPECT_STREQ(quorz_lasterr(), "Maxdepth (20) of config tree overrun");
    }
    for (int keys : {MAXKEYLEN, MAXKEYLEN + 1}) {
        Encoder enc;
        enc.version();
        enc.list_header(1);
        enc.tuple_header(keys);
        for (int k = 0; k < keys; ++k) enc.binary(std::string_view("key"));
        enc.nil();
        int rv = quorz_term_to_hkeypath(reread(enc), &kp);
        if (keys == MAXKEYLEN) {
            ASSERT_EQ(rv, 1);
            EXPECT_EQ(kp.v[0][MAXKEYLEN - 1].type, C_BUF);
            // The row after the last one has C_NOEXISTS in its first cell, which marks the end of
            // the path. The single row here is full, with all nine cells holding keys.
            EXPECT_EQ(kp.v[1][0].type, C_NOEXISTS);
        } else {
            EXPECT_EQ(rv, 0);
            EXPECT_STREQ(quorz_lasterr(), "Max num keys (9) of config tree overrun");
        }
    }
    {
        Encoder enc;
        enc.version();
        enc.list_header(1);
        enc.atom("nope");
        enc.nil();
        EXPECT_EQ(quorz_term_to_hkeypath(reread(enc), &kp), 0);
        EXPECT_STREQ(quorz_lasterr(), "Bad keypath value\n");
    }
    // Keys a row cannot hold: not_found (read as the row's end) and a tag
    // first (read as a tag row). Either would hide the allocated list after
    // it from the release (LeakSanitizer watches).
    for (bool tag_first : {true, false}) {
        Encoder enc;
        enc.version();
        enc.list_header(1);
        enc.tuple_header(2);
        if (tag_first) {
            // A cons header is followed by just a head and a tail, so this makes [1|2], a tag with
            // its namespace, and needs no nil of its own. The whole term is [{[1|2],[7]}]; the
            // other pass makes [{<<"k">>,not_found}].
            enc.cons_header();
            enc.uint64(1);
            enc.uint64(2);
        } else {
            enc.binary(std::string_view("k"));
        }
        if (tag_first) {
            enc.list_header(1);
            enc.int64(7);
            enc.nil();
        } else {
            enc.atom("not_found");
        }
        enc.nil();
        EXPECT_EQ(quorz_term_to_hkeypath(reread(enc), &kp), 0) << tag_first;
        EXPECT_STREQ(quorz_lasterr(), "Bad keypath value\n");
    }
}

// Keypath rows as the daemon sends them, leaf first: which rows take which
// namespace, and whether the decoded keypath holds memory that the release
// must free (LeakSanitizer watches the owning cases).
TEST_F(ValueTerm, KeypathRowsTheirNamespacesAndWhatTheyOwn) {
    struct Case {
        const char *name;
        void (*write)(Encoder &e);
        bool owns;
    };
    const Case cases[] = {
        // [5, {<<"k">>, 3}, 6, [7|8], 9]: 5 and 6 take 7; 9 has none.
        {"bare tags before a namespace",
         [](Encoder &e) {
             e.list_header(5);
             e.uint64(5);
             e.tuple_header(2);
             e.binary(std::string_view("k"));
             e.int64(3);
             e.uint64(6);
             e.cons_header();  // [7|8]
             e.uint64(7);
             e.uint64(8);
             e.uint64(9);
             e.nil();
         },
         false},
        // [{<<"k">>, [1, 2]}]: a list key after a binary one.
        {"a list key",
         [](Encoder &e) {
             e.list_header(1);
             e.tuple_header(2);
             e.binary(std::string_view("k"));
             e.list_header(2);
             e.int64(1);
             e.int64(2);
             e.nil();
             e.nil();
         },
         true},
        // [{{38, <<0,0,0,1>>}}]: an OID key.
        {"an OID key",
         [](Encoder &e) {
             e.list_header(1);
             e.tuple_header(1);
             e.tuple_header(2);
             e.int64(C_OID);
             // The length is given because the text starts with a NUL, where a string_view made
             // from the literal alone would end.
             e.binary(std::string_view("\0\0\0\1", 4));
             e.nil();
         },
         true},
    };
    for (const Case &c : cases) {
        Encoder enc;
        enc.version();
        c.write(enc);
        quorz_hkeypath_t kp;
        // Starts as the opposite of the expected answer, so a decoder that never sets the flag
        // fails the test.
        bool owns = !c.owns;
        ASSERT_EQ(quorz_term_to_hkeypath(reread(enc), &kp, &owns), 1) << c.name;
        EXPECT_EQ(owns, c.owns) << c.name;
        if (c.owns) quorz_release_decoded_hkeypath(&kp);
        // Only the first case has five rows. A bare tag takes the namespace of the next tagged row
        // towards the root, passing over key rows: tags 5 and 6 get 7 from [7|8], while 9 has
        // nothing after it and gets 0.
        if (kp.len == 5) {
            EXPECT_EQ(kp.v[0][0].val.xmltag.ns, 7u);
            EXPECT_EQ(kp.v[1][0].type, C_BUF);
            EXPECT_EQ(kp.v[1][1].val.i32, 3);
            EXPECT_EQ(kp.v[1][2].type, C_NOEXISTS);
            EXPECT_EQ(kp.v[2][0].val.xmltag.ns, 7u);
            EXPECT_EQ(kp.v[3][0].val.xmltag.tag, 8u);
            EXPECT_EQ(kp.v[3][0].val.xmltag.ns, 7u);
            EXPECT_EQ(kp.v[4][0].val.xmltag.ns, 0u);
            EXPECT_EQ(kp.v[5][0].type, C_NOEXISTS);
        }
    }
}

TEST_F(ValueTerm, NamespaceIsAttachedOnlyWhereItChanges) {
    // Rows leaf first: t0 in B, {K}, t2 and t3 in A.
    const uint32_t A = 11, B = 22;
    quorz_hkeypath_t kp{};
    kp.len = 4;
    kp.v[0][0] = fixtures::v_tag(C_XMLTAG, 100, B);
    kp.v[0][1].type = C_NOEXISTS;
    kp.v[1][0] = v_int32(1);
    kp.v[1][1].type = C_NOEXISTS;
    kp.v[2][0] = fixtures::v_tag(C_XMLTAG, 102, A);
    kp.v[2][1].type = C_NOEXISTS;
    kp.v[3][0] = fixtures::v_tag(C_XMLTAG, 103, A);
    kp.v[3][1].type = C_NOEXISTS;
    // The row at index len must be marked as the end too, as each row above is ended by C_NOEXISTS
    // after its last cell.
    kp.v[4][0].type = C_NOEXISTS;
    Encoder enc;
    enc.version();
    ASSERT_TRUE(quorz_hkeypath_to_term(enc, &kp));
    const Term &t = reread(enc);
    ASSERT_EQ(t.size, 4u);
    // The expected term is [[22|100],{1},102,[11|103]]. Tag 102 goes bare because the next tagged
    // row towards the root has the same namespace; 100 carries its own because 22 differs from 11.
    EXPECT_TRUE(t[0].is_cons());
    EXPECT_EQ(t[0][0].i, B);
    EXPECT_TRUE(t[1].is_tuple(1));
    EXPECT_TRUE(t[2].is_int());
    EXPECT_TRUE(t[3].is_cons());
    EXPECT_EQ(t[3][0].i, A);
    // Left uninitialised: the decoder must fill in all that is read below, including the end mark
    // in row 4.
    quorz_hkeypath_t back;
    ASSERT_EQ(quorz_term_to_hkeypath(t, &back), 1);
    EXPECT_EQ(back.v[2][0].val.xmltag.ns, A);
    EXPECT_EQ(back.v[3][0].val.xmltag.ns, A);
    EXPECT_EQ(back.v[0][0].val.xmltag.ns, B);
    EXPECT_EQ(back.v[4][0].type, C_NOEXISTS);
}

TEST_F(ValueTerm, ArraysReportTheirFullLength) {
    quorz_value_t vs[5] = {v_int32(1), v_int32(2), v_int32(3), v_int32(4), v_int32(5)};
    Encoder enc;
    enc.version();
    ASSERT_TRUE(quorz_values_to_term(enc, vs, 5, false));
    quorz_value_t out[3];
    // The return value is the length of the list, not the number stored. Getting 5 with room for 3
    // tells the caller that two values were left out.
    EXPECT_EQ(quorz_term_to_values(reread(enc), out, 3), 5);
    EXPECT_EQ(out[2].val.i32, 3);

    Encoder nil;
    nil.version();
    nil.nil();
    // An empty list gives 0, which a caller must keep apart from the -1 for a term that is no
    // list.
    EXPECT_EQ(quorz_term_to_values(reread(nil), out, 3), 0);

    Encoder bad;
    bad.version();
    bad.atom("x");
    EXPECT_EQ(quorz_term_to_values(reread(bad), out, 3), -1);
    EXPECT_STREQ(quorz_lasterr(), "Internal error, bad value list\n");
    // The tree still holds the atom from the reread above. No output array is needed, as the term
    // is refused and there is room for no elements.
    EXPECT_EQ(quorz_term_to_tag_values(tree_.root(), nullptr, 0), -1);
    EXPECT_STREQ(quorz_lasterr(), "Internal error, bad tag value list\n");
}

TEST_F(ValueTerm, TagElementsNeedANamespaceUnlessBareIsAllowed) {
    Encoder enc;
    enc.version();
    enc.tuple_header(2);
    enc.int64(42);
    enc.atom("leaf");
    const Term &t = reread(enc);
    quorz_tag_value_t tv;
    // Success returns the caller's own pointer and failure returns null, so the result alone tells
    // the two apart.
    EXPECT_EQ(quorz_term_to_tag_value(t, &tv, false), nullptr);
    EXPECT_STREQ(quorz_lasterr(), "Internal error, bad tag element\n");
    ASSERT_EQ(quorz_term_to_tag_value(t, &tv, true), &tv);
    // An atom other than a value's own word stands for an element without a value. {42,leaf}
    // therefore becomes a value of kind C_XMLTAG that repeats the element's tag.
    EXPECT_EQ(tv.v.type, C_XMLTAG);
    EXPECT_EQ(tv.v.val.xmltag.tag, 42u);
    EXPECT_EQ(tv.tag.ns, 0u);
}

TEST_F(ValueTerm, TextDupCopiesBinariesAndAtoms) {
    Encoder enc;
    enc.version();
    enc.tuple_header(3);
    enc.binary(std::string_view("a\0b", 3));
    enc.atom("atom");
    enc.int64(1);
    const Term &t = reread(enc);
    char *bin = quorz_term_text_dup(t[0]);
    ASSERT_NE(bin, nullptr);
    // Four bytes are compared: the three of the binary, whose inner NUL would stop a string
    // comparison, and the NUL added at the end.
    EXPECT_EQ(std::memcmp(bin, "a\0b\0", 4), 0);
    char *atom = quorz_term_text_dup(t[1]);
    EXPECT_STREQ(atom, "atom");
    EXPECT_EQ(quorz_term_text_dup(t[2]), nullptr);
    // The copies are the caller's and come from malloc, so they are released with free.
    std::free(bin);
    std::free(atom);
}

TEST(KeyText, QuotesOnlyWhenNeeded) {
    struct Case {
        std::string key, want;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"x}y", "\"x}y\""},
        {"q\"t", "\"q\\\"t\""},
        {"back\\s", "\"back\\\\s\""},
        {"tab\there", "\"tab\there\""},
        {"bs\b", "\"bs\b\""},
        {"{open", "{open"},
    };
    // An empty key needs quotes to be visible at all. Inside quotes only the quote and the
    // backslash get a backslash before them; a tab or backspace forces quotes but is written as it
    // is. An opening brace alone needs none.
    for (auto &c : cases) {
        char buf[64];
        EXPECT_EQ(quorz_key_text(buf, sizeof buf, c.key), c.want.size()) << c.key;
        EXPECT_EQ(std::string(buf), c.want);
    }
    // snprintf rules: truncated output, full length returned.
    char small[4];
    // Quoted, the key has 5 + 2 = 7 characters. Four bytes hold the first three and a NUL, so the
    // closing quote is lost, and a caller must compare the result with its buffer size.
    EXPECT_EQ(quorz_key_text(small, sizeof small, "a b c"), 7u);
    EXPECT_STREQ(small, "\"a ");
    EXPECT_EQ(quorz_key_text(nullptr, 0, "abc"), 3u);
}

TEST_F(ValueTerm, PackAndUnpack) {
    fixtures::Samples samples;
    for (auto &[name, value] : samples.values) {
        struct quorz_packable p;
        p.kind = QUORZ_PACK_VALUE;
        p.u.value = &value;
        size_t len = 0;
        unsigned char small[4];
        // Too small a buffer makes the call return the size it needs, which is always more than
        // the four bytes offered. The second call, with exactly that size, returns 0 and sets len.
        int need = quorz_pack_term(&p, small, sizeof small, &len, nullptr);
        ASSERT_GT(need, 4) << name;
        std::vector<unsigned char> buf(static_cast<size_t>(need));
        ASSERT_EQ(quorz_pack_term(&p, buf.data(), buf.size(), &len, nullptr), 0);
        EXPECT_EQ(len, buf.size());
        struct quorz_unpacked u;
        ASSERT_EQ(quorz_unpack_term(&u, buf.data(), len), 0) << name;
        // Overwriting the packed bytes before the comparison would expose a value that still
        // pointed into them.
        buf.assign(buf.size(), 0);  // the record keeps its own copy
        quorz_value_t want = value;
        if (want.type == C_STR) want = fixtures::v_buf(value.val.s, 5);
        if (want.type == C_BOOL) want.val.boolean = want.val.boolean != 0;
        EXPECT_EQ(quorz_value_equal(&u.u.value, &want), 1) << name;
        quorz_unpacked_free(&u);
    }
    unsigned char junk[] = {131, 104, 2, 97, 9, 97, 1};  // {9, 1}: no such kind
    struct quorz_unpacked u;
    EXPECT_EQ(quorz_unpack_term(&u, junk, sizeof junk), -1);
    // The record is freed after a failed unpack as well, so unpacking must leave it fit for that
    // even when it returns -1.
    quorz_unpacked_free(&u);
    // With only three bytes the frame ends right after the tuple's arity, so this fails in
    // decoding, while the full frame decodes and fails on its kind.
    EXPECT_EQ(quorz_unpack_term(&u, junk, 3), -1);
    quorz_unpacked_free(&u);
}

}  // namespace
