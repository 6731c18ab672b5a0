// The term layer against frames built with ei directly.
#include <ei.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "term/encoder.h"
#include "term/printer.h"
#include "term/tree.h"

using namespace quorz::term;

namespace {

// A frame written with ei's own encoders.
struct EiFrame {
    ei_x_buff x;
    EiFrame() { ei_x_new_with_version(&x); }
    ~EiFrame() { ei_x_free(&x); }
    std::span<const uint8_t> bytes() const {
        return {reinterpret_cast<const uint8_t *>(x.buff), static_cast<size_t>(x.index)};
    }
};

std::string printed(const Term &t) {
    char buf[512];
    print_term(t, buf, sizeof buf);
    return buf;
}

TEST(Tree, DecodesEiFramesIntoViews) {
    EiFrame f;
    ei_x_encode_tuple_header(&f.x, 5);
    ei_x_encode_atom(&f.x, "hello");
    ei_x_encode_binary(&f.x, "abc", 3);
    ei_x_encode_longlong(&f.x, -5000000000LL);
    ei_x_encode_ulonglong(&f.x, UINT64_MAX);
    ei_x_encode_list_header(&f.x, 1);
    ei_x_encode_long(&f.x, 7);
    ei_x_encode_long(&f.x, 9);  // improper tail
    Tree tree;
    ASSERT_EQ(tree.decode_copy(f.bytes()), DecodeStatus::Ok);
    const Term &t = tree.root();
    ASSERT_TRUE(t.is_tuple(5));
    EXPECT_TRUE(t[0].is_atom("hello"));
    EXPECT_EQ(t[1].kind, Kind::Binary);
    EXPECT_EQ(t[1].text(), "abc");
    // Views point into the tree's own copy of the frame.
    EXPECT_GE(t[1].bytes, tree.frame().data());
    EXPECT_LT(t[1].bytes, tree.frame().data() + tree.frame().size());
    int64_t i = 0;
    ASSERT_TRUE(t[2].as_i64(i));
    EXPECT_EQ(i, -5000000000LL);
    EXPECT_EQ(t[3].flags & kUnsigned64, kUnsigned64);
    EXPECT_EQ(t[3].low64(), UINT64_MAX);
    EXPECT_TRUE(t[4].is_cons());
    EXPECT_FALSE(t[4].is_proper_list());
    EXPECT_EQ(printed(t), "{hello,<<\"abc\">>,-5000000000,18446744073709551615,[7|9]}");
}

TEST(Tree, ByteStringsBecomeListsOfIntegers) {
    EiFrame f;
    ei_x_encode_string(&f.x, "AB");
    Tree tree;
    ASSERT_EQ(tree.decode_copy(f.bytes()), DecodeStatus::Ok);
    const Term &t = tree.root();
    ASSERT_TRUE(t.is_proper_list());
    ASSERT_EQ(t.size, 2u);
    EXPECT_EQ(t[0].i, 'A');
    EXPECT_EQ(printed(t), "\"AB\"");
}

TEST(Tree, ReencodingGivesTheSameBytes) {
    EiFrame f;
    ei_x_encode_list_header(&f.x, 3);
    ei_x_encode_double(&f.x, 2.5);
    ei_x_encode_map_header(&f.x, 1);
    ei_x_encode_atom(&f.x, "k");
    ei_x_encode_tuple_header(&f.x, 0);
    erlang_ref ref{};
    std::strcpy(ref.node, "node@host");
    ref.len = 3;
    ref.n[0] = 1;
    ref.creation = 4;
    ei_x_encode_ref(&f.x, &ref);
    ei_x_encode_empty_list(&f.x);
    Tree tree;
    ASSERT_EQ(tree.decode_copy(f.bytes()), DecodeStatus::Ok);
    EXPECT_EQ(tree.root()[2].kind, Kind::Opaque);
    Encoder enc;
    enc.version();
    enc.term(tree.root());
    ASSERT_TRUE(enc.ok());
    ASSERT_EQ(enc.size(), f.bytes().size());
    EXPECT_EQ(std::memcmp(enc.data(), f.x.buff, enc.size()), 0);
}

TEST(Tree, RefusesMalformedFrames) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        DecodeStatus want;
    };
    std::vector<Case> cases = {
        {"empty", {}, DecodeStatus::Malformed},
        {"no version", {97, 1}, DecodeStatus::Malformed},
        {"trailing byte", {131, 97, 1, 0}, DecodeStatus::Malformed},
        {"short integer", {131, 98, 0, 0}, DecodeStatus::Malformed},
        {"binary longer than frame", {131, 109, 0, 0, 0, 9, 'a'}, DecodeStatus::Malformed},
        {"huge tuple arity", {131, 105, 0xFF, 0xFF, 0xFF, 0xFF}, DecodeStatus::Malformed},
        {"huge list length", {131, 108, 0xFF, 0xFF, 0xFF, 0xFE, 106}, DecodeStatus::Malformed},
        {"huge map", {131, 116, 0x80, 0, 0, 0}, DecodeStatus::Malformed},
        {"list without tail", {131, 108, 0, 0, 0, 1, 97, 1}, DecodeStatus::Malformed},
        {"atom outside latin-1", {131, 119, 3, 0xE2, 0x82, 0xAC}, DecodeStatus::Malformed},
        {"bad big sign", {131, 110, 1, 2, 5}, DecodeStatus::Malformed},
        {"unknown tag", {131, 200}, DecodeStatus::Malformed},
        {"compressed", {131, 80, 0, 0, 0, 1, 0}, DecodeStatus::Malformed},
    };
    for (const auto &c : cases) {
        Tree tree;
        EXPECT_EQ(tree.decode_copy(c.bytes), c.want) << c.name;
    }
}

// Raw frames the decoder reads on its quickest paths (small integers one
// after another, short atoms) and in shapes ei never writes (list cells of no
// elements), with what they decode to or why they are refused.
TEST(Tree, QuickPathsKeepEveryCheck) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *printed;  // nullptr: refused as malformed
    };
    std::vector<Case> cases = {
        {"integers across a nested tuple",
         {131, 104, 4, 97, 1, 97, 2, 104, 2, 97, 3, 97, 4, 97, 5},
         "{1,2,{3,4},5}"},
        {"integers then other kinds", {131, 104, 3, 97, 1, 97, 2, 106}, "{1,2,[]}"},
        {"integer tail of a list", {131, 108, 0, 0, 0, 2, 97, 1, 97, 2, 97, 3}, "[1,2|3]"},
        {"integer cut short in a run", {131, 104, 3, 97, 1, 97, 2, 97}, nullptr},
        {"run longer than its tuple", {131, 104, 1, 97, 1, 97, 2}, nullptr},
        {"short atoms", {131, 104, 2, 119, 2, 'c', 'p', 115, 1, 'x'}, "{cp,x}"},
        {"short atom cut short", {131, 119, 5, 'a', 'b'}, nullptr},
        {"short atom without its length", {131, 104, 1, 119}, nullptr},
        {"empty cell at the top", {131, 108, 0, 0, 0, 0, 97, 7}, "7"},
        {"empty cells in a tuple",
         {131, 104, 2, 108, 0, 0, 0, 0, 108, 0, 0, 0, 0, 106, 97, 1},
         "{[],1}"},
        {"empty cell closing a tuple", {131, 104, 2, 97, 1, 108, 0, 0, 0, 0, 97, 2}, "{1,2}"},
        {"empty cell without a tail", {131, 104, 1, 108, 0, 0, 0, 0}, nullptr},
        // Frames shorter than the longest head, and heads ending exactly at
        // the end of the frame.
        {"lone small integer", {131, 97, 5}, "5"},
        {"lone nil", {131, 106}, "[]"},
        {"integer one byte short", {131, 98, 0, 0, 1}, nullptr},
        {"integer ending the frame", {131, 98, 0, 0, 1, 0}, "256"},
        {"list head ending the frame", {131, 104, 1, 108, 0, 0, 0, 1}, nullptr},
        {"tuple of nothing", {131, 104, 0}, "{}"},
        {"empty binary ending the frame", {131, 109, 0, 0, 0, 0}, "<<>>"},
        {"tag with nothing after it", {131, 104, 2, 97, 1, 97}, nullptr},
    };
    for (const auto &c : cases) {
        Tree tree;
        DecodeStatus st = tree.decode_copy(c.bytes);
        if (!c.printed) {
            EXPECT_EQ(st, DecodeStatus::Malformed) << c.name;
            continue;
        }
        ASSERT_EQ(st, DecodeStatus::Ok) << c.name;
        EXPECT_EQ(printed(tree.root()), c.printed) << c.name;
    }
}

TEST(Tree, BigIntegersBeyond64BitsStayOpaqueDigits) {
    std::vector<uint8_t> bytes = {131, 110, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // -2^64
    Tree tree;
    ASSERT_EQ(tree.decode_copy(bytes), DecodeStatus::Ok);
    EXPECT_EQ(tree.root().kind, Kind::BigInt);
    EXPECT_EQ(printed(tree.root()), "#Bignum<-9 bytes>");
    std::vector<uint8_t> min64 = {131, 110, 8, 1, 0, 0, 0, 0, 0, 0, 0, 0x80};  // -2^63
    ASSERT_EQ(tree.decode_copy(min64), DecodeStatus::Ok);
    int64_t i = 0;
    ASSERT_TRUE(tree.root().as_i64(i));
    EXPECT_EQ(i, INT64_MIN);
}

TEST(Tree, DeepNestingFailsCleanly) {
    // A million nested one-element lists: [[[...]]].
    const size_t depth = 1000000;
    std::vector<uint8_t> bytes;
    bytes.reserve(depth * 5 + depth + 2);
    bytes.push_back(131);
    for (size_t k = 0; k < depth; ++k) {
        const uint8_t cell[] = {108, 0, 0, 0, 1};
        bytes.insert(bytes.end(), cell, cell + 5);
    }
    bytes.push_back(106);
    for (size_t k = 0; k < depth; ++k) bytes.push_back(106);
    Tree tree;
    EXPECT_EQ(tree.decode_copy(bytes), DecodeStatus::TooDeep);

    // Nesting within the limit decodes.
    std::vector<uint8_t> ok = {131};
    for (int k = 0; k < kMaxDepth; ++k) ok.insert(ok.end(), {104, 1});
    ok.push_back(106);
    EXPECT_EQ(tree.decode_copy(ok), DecodeStatus::Ok);

    // One level more, in the fewest bytes that can hold it, with and without
    // a byte after it: the shortest terms that can nest too deep.
    std::vector<uint8_t> over = {131};
    for (int k = 0; k <= kMaxDepth; ++k) over.insert(over.end(), {104, 1});
    over.push_back(106);
    EXPECT_EQ(tree.decode_copy(over), DecodeStatus::TooDeep);
    over.push_back(106);
    EXPECT_EQ(tree.decode_copy(over), DecodeStatus::TooDeep);
}

// The decoder passes from term to term without growing the stack, whatever
// the terms: a list of 200,000 of each kind decodes on a thread whose whole
// stack is 256 KiB (a frame per term would need megabytes).
TEST(Tree, LongListsDecodeOnASmallStack) {
    const int n = 200000;
    struct Kind {
        const char *name;
        void (*put)(ei_x_buff *x);
    };
    const Kind kinds[] = {
        {"small integer", [](ei_x_buff *x) { ei_x_encode_long(x, 7); }},
        {"integer", [](ei_x_buff *x) { ei_x_encode_long(x, 70000); }},
        {"big integer", [](ei_x_buff *x) { ei_x_encode_ulonglong(x, UINT64_MAX); }},
        {"float", [](ei_x_buff *x) { ei_x_encode_double(x, 0.5); }},
        {"[]", [](ei_x_buff *x) { ei_x_encode_empty_list(x); }},
        {"binary", [](ei_x_buff *x) { ei_x_encode_binary(x, "ab", 2); }},
        {"atom", [](ei_x_buff *x) { ei_x_encode_atom(x, "ok"); }},
        {"latin-1 atom",
         [](ei_x_buff *x) { ei_x_encode_atom_len_as(x, "\xe9", 1, ERLANG_LATIN1, ERLANG_UTF8); }},
        {"byte string", [](ei_x_buff *x) { ei_x_encode_string(x, "ab"); }},
        {"tuple",
         [](ei_x_buff *x) {
             ei_x_encode_tuple_header(x, 1);
             ei_x_encode_long(x, 1);
         }},
        {"list",
         [](ei_x_buff *x) {
             ei_x_encode_list_header(x, 1);
             ei_x_encode_long(x, 1);
             ei_x_encode_empty_list(x);
         }},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        // The list's head and tail written by ei, its element written by ei
        // once and repeated (ei's buffer would grow step by step).
        EiFrame head, element;
        ei_x_encode_list_header(&head.x, n);
        kind.put(&element.x);
        std::vector<uint8_t> frame(head.bytes().begin(), head.bytes().end());
        auto one = element.bytes().subspan(1);  // past the version byte
        for (int k = 0; k < n; ++k) frame.insert(frame.end(), one.begin(), one.end());
        frame.push_back(106);  // []

        struct Job {
            std::span<const uint8_t> bytes;
            DecodeStatus status = DecodeStatus::NoMemory;
            uint32_t size = 0;
        } job{frame};
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, &attr,
                      [](void *arg) -> void * {
                          auto *j = static_cast<Job *>(arg);
                          Tree tree;
                          j->status = tree.decode_copy(j->bytes);
                          j->size = tree.root().size;
                          return nullptr;
                      },
                      &job),
                  0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(job.status, DecodeStatus::Ok);
        EXPECT_EQ(job.size, static_cast<uint32_t>(n));
    }
}

// A frame wrong in more than one way gets the status of the first fault met;
// a container checks its count before the depth, and holds no depth when it
// holds nothing.
TEST(Tree, FaultsAreReportedInTheOrderMet) {
    auto nested = [](int levels, std::vector<uint8_t> inner) {
        std::vector<uint8_t> bytes = {131};
        for (int k = 0; k < levels; ++k) bytes.insert(bytes.end(), {104, 1});
        bytes.insert(bytes.end(), inner.begin(), inner.end());
        return bytes;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        DecodeStatus want;
    };
    std::vector<uint8_t> cells = {131};  // 600 list cells, no tails: too deep and cut short
    for (int k = 0; k < 600; ++k) cells.insert(cells.end(), {108, 0, 0, 0, 1});
    std::vector<Case> cases = {
        {"too deep before cut short", cells, DecodeStatus::TooDeep},
        {"count beyond the frame at the limit", nested(kMaxDepth, {104, 200, 97, 1}),
         DecodeStatus::Malformed},
        {"one element past the limit", nested(kMaxDepth, {104, 1, 97, 1}), DecodeStatus::TooDeep},
        {"empty tuple past the limit", nested(kMaxDepth, {104, 0}), DecodeStatus::Ok},
        {"empty map past the limit", nested(kMaxDepth, {116, 0, 0, 0, 0}), DecodeStatus::Ok},
        {"cut short within the limit", nested(kMaxDepth - 1, {104, 1}), DecodeStatus::Malformed},
    };
    for (const auto &c : cases) {
        Tree tree;
        EXPECT_EQ(tree.decode_copy(c.bytes), c.want) << c.name;
    }
}

// UTF-8 atoms are rewritten to latin-1 in place from their first non-ASCII
// character on; ASCII atoms and latin-1 atoms are left as they are.
TEST(Tree, AtomsEndAsLatin1) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    };
    std::vector<Case> cases = {
        {{131, 119, 2, 'c', 'p'}, "cp"},
        {{131, 119, 4, 'a', 0xC3, 0xA9, 'b'},
         "a\xE9"
         "b"},
        {{131, 119, 2, 0xC2, 0xA0}, "\xA0"},
        {{131, 115, 2, 'a', 0xE9}, "a\xE9"},
        {{131, 118, 0, 3, 0xC3, 0xBF, 'z'},
         "\xFF"
         "z"},
    };
    for (const auto &c : cases) {
        Tree tree;
        ASSERT_EQ(tree.decode_copy(c.bytes), DecodeStatus::Ok) << c.text;
        ASSERT_TRUE(tree.root().is_atom());
        EXPECT_EQ(tree.root().text(), c.text);
    }
}

// A term said to start at the end of its frame is refused without reading the
// byte after the frame (here the next byte of an allocation that ends there).
// A term in Erlang syntax (integers, tuples, lists with an optional |tail),
// parsed into a small tree that ei then writes.
struct Shape {
    char kind = 'i';  // 'i', '{' or '['
    long value = 0;
    std::vector<Shape> items;
    std::vector<Shape> tail;  // a list's tail when written after |
};

Shape parse_shape(const char *&s) {
    Shape t;
    if (*s != '{' && *s != '[') {
        char *end = nullptr;
        t.value = std::strtol(s, &end, 10);
        s = end;
        return t;
    }
    t.kind = *s++;
    const char close = t.kind == '{' ? '}' : ']';
    while (*s != close) {
        if (*s == '|') {
            ++s;
            t.tail.push_back(parse_shape(s));
        } else {
            t.items.push_back(parse_shape(s));
        }
        if (*s == ',') ++s;
    }
    ++s;
    return t;
}

void ei_write(ei_x_buff *x, const Shape &t) {
    if (t.kind == 'i') {
        ei_x_encode_long(x, t.value);
        return;
    }
    const auto n = static_cast<long>(t.items.size());
    if (t.kind == '{') {
        ei_x_encode_tuple_header(x, n);
    } else if (n > 0) {
        ei_x_encode_list_header(x, n);
    }
    for (const Shape &item : t.items) ei_write(x, item);
    if (t.kind == '[') {
        if (t.tail.empty()) {
            ei_x_encode_empty_list(x);
        } else {
            ei_write(x, t.tail[0]);
        }
    }
}

// The bytes the tree's term encodes to, with the version byte.
std::vector<uint8_t> reencoded(const Tree &tree) {
    Encoder enc;
    enc.version();
    enc.term(tree.root());
    EXPECT_TRUE(enc.ok());
    return {reinterpret_cast<const uint8_t *>(enc.data()),
            reinterpret_cast<const uint8_t *>(enc.data()) + enc.size()};
}

// Containers that fill the last slot of their parent's elements, at every
// level, with terms after them further out: each element lands in its own
// container, in a short frame and in one long enough to have its nesting
// counted.
TEST(Tree, ContainersClosingTheirParentsResumeTheRightOne) {
    const char *terms[] = {
        "{1,{2,{3}}}",
        "{{1,{2}},3}",
        "{{{{}}}}",
        "[[[[]]]]",
        "[[1|[2|{3}]],4]",
        "{1,[2|[3|[4]]]}",
        "[{1},{2,{3,{}}}|{4}]",
        "{[1,{2,{3,[4]}}],5,{6,[7|{8,{9}}]}}",
        "{{{1,{2,{3}}},{4,[5,[6|[7]]]}},{8}}",
    };
    const std::string pad(2000, 'x');
    for (const char *text : terms) {
        SCOPED_TRACE(text);
        const char *at = text;
        const Shape shape = parse_shape(at);
        for (bool padded : {false, true}) {
            EiFrame f;
            if (padded) {
                ei_x_encode_tuple_header(&f.x, 2);
                ei_x_encode_binary(&f.x, pad.data(), static_cast<long>(pad.size()));
            }
            ei_write(&f.x, shape);
            Tree tree;
            ASSERT_EQ(tree.decode_copy(f.bytes()), DecodeStatus::Ok) << padded;
            std::vector<uint8_t> want(f.bytes().begin(), f.bytes().end());
            EXPECT_EQ(reencoded(tree), want) << padded;
        }
    }
}

// A tree decodes a frame the same whatever it held before: frames that took
// blocks of nodes or an allocated copy, that failed half-way, that sit in the
// tree's own room.
TEST(Tree, DecodesIntoAUsedTreeAsIntoAFreshOne) {
    EiFrame big;
    ei_x_encode_list_header(&big.x, 1000);
    for (int k = 0; k < 1000; ++k) {
        ei_x_encode_tuple_header(&big.x, 2);
        ei_x_encode_long(&big.x, k);
        ei_x_encode_string(&big.x, "ab");
    }
    ei_x_encode_empty_list(&big.x);
    EiFrame small;
    const char *request = "{28,1,2,3,[],1,102,[],1,0,[[{4}],[1|2]]}";
    ei_write(&small.x, parse_shape(request));
    std::vector<uint8_t> broken(big.bytes().begin(), big.bytes().end() - 300);

    struct Step {
        std::span<const uint8_t> bytes;
        bool in_own_room;  // read into small_frame(), then adopted
    };
    const Step steps[] = {
        {big.bytes(), false},  {small.bytes(), true}, {broken, false}, {small.bytes(), false},
        {small.bytes(), true}, {big.bytes(), false},  {broken, false}, {small.bytes(), true},
        {broken, false},       {big.bytes(), false},
    };
    Tree used;
    int n = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(n++);
        Tree fresh;
        const DecodeStatus want = fresh.decode_copy(step.bytes);
        DecodeStatus got;
        if (step.in_own_room) {
            char *room = used.small_frame(step.bytes.size());
            ASSERT_NE(room, nullptr);
            std::memcpy(room, step.bytes.data(), step.bytes.size());
            got = used.adopt(room, step.bytes.size());
        } else {
            got = used.decode_copy(step.bytes);
        }
        ASSERT_EQ(got, want);
        if (want == DecodeStatus::Ok) {
            EXPECT_EQ(reencoded(used), reencoded(fresh));
        }
    }
}

TEST(Tree, TermStartingAtTheEndOfItsFrameIsRefused) {
    for (std::size_t len : {1, 4}) {
        auto *bytes = static_cast<char *>(quorz::mem::allocate(len));
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, 131, len);
        Tree tree;
        EXPECT_EQ(tree.adopt(bytes, len, true, len), DecodeStatus::Malformed) << len;
    }
}

TEST(Tree, PrinterIsBoundedByItsBuffer) {
    std::vector<uint8_t> bytes = {131, 109, 0, 0, 0x10, 0};  // a 4096-byte binary
    bytes.resize(bytes.size() + 4096, 1);
    Tree tree;
    ASSERT_EQ(tree.decode_copy(bytes), DecodeStatus::Ok);
    char buf[32];
    size_t n = print_term(tree.root(), buf, sizeof buf);
    EXPECT_EQ(n, std::strlen(buf));
    EXPECT_LT(n, sizeof buf);
    EXPECT_EQ(std::string(buf).substr(n - 3), "...");
}

TEST(Encoder, RefusesAtomsLongerThan255) {
    Encoder enc;
    enc.atom(std::string(256, 'a'));
    EXPECT_FALSE(enc.ok());
    EXPECT_FALSE(enc.out_of_memory());
}

// Integers beyond 32 bits take the big form, with the same bytes as ei's;
// every integer decodes back to its value.
TEST(Encoder, WritesWideIntegersAsEiDoes) {
    const int64_t signed_cases[] = {INT64_MIN,
                                    INT64_MIN + 1,
                                    -(1LL << 40),
                                    INT32_MIN - 1LL,
                                    INT32_MIN,
                                    -1,
                                    0,
                                    255,
                                    256,
                                    INT32_MAX,
                                    INT32_MAX + 1LL,
                                    1LL << 32,
                                    (1LL << 40) + 77,
                                    INT64_MAX - 1,
                                    INT64_MAX};
    const uint64_t unsigned_cases[] = {
        0,          255,        INT32_MAX,        INT32_MAX + 1ULL, UINT32_MAX,
        1ULL << 32, 1ULL << 56, (1ULL << 63) - 1, 1ULL << 63,       UINT64_MAX - 1,
        UINT64_MAX};
    for (int64_t v : signed_cases) {
        Encoder enc;
        enc.version();
        enc.int64(v);
        ASSERT_TRUE(enc.ok());
        if (v < INT32_MIN || v > INT32_MAX) {
            EiFrame ei;
            ei_x_encode_longlong(&ei.x, v);
            EXPECT_EQ(std::vector<uint8_t>(enc.bytes().begin(), enc.bytes().end()),
                      std::vector<uint8_t>(ei.bytes().begin(), ei.bytes().end()))
                << v;
        }
        Tree tree;
        ASSERT_EQ(tree.decode_copy(enc.bytes()), DecodeStatus::Ok) << v;
        int64_t back = 0;
        EXPECT_TRUE(tree.root().as_i64(back));
        EXPECT_EQ(back, v);
    }
    for (uint64_t v : unsigned_cases) {
        Encoder enc;
        enc.version();
        enc.uint64(v);
        ASSERT_TRUE(enc.ok());
        if (v > INT32_MAX) {
            EiFrame ei;
            ei_x_encode_ulonglong(&ei.x, v);
            EXPECT_EQ(std::vector<uint8_t>(enc.bytes().begin(), enc.bytes().end()),
                      std::vector<uint8_t>(ei.bytes().begin(), ei.bytes().end()))
                << v;
        }
        Tree tree;
        ASSERT_EQ(tree.decode_copy(enc.bytes()), DecodeStatus::Ok) << v;
        EXPECT_EQ(tree.root().low64(), v);
    }
}

// Atoms (ASCII or not, up to the longest) and binaries: the bytes ei writes.
TEST(Encoder, WritesAtomsAndBinariesAsEiDoes) {
    const std::string latin1[] = {"",
                                  "true",
                                  "not_found",
                                  std::string(127, 'a'),
                                  std::string(128, 'a'),
                                  std::string(255, 'a'),
                                  "caf\xe9",
                                  std::string(200, '\xff')};
    for (const std::string &text : latin1) {
        Encoder enc;
        enc.version();
        enc.atom(text);
        enc.binary(text);
        EiFrame ei;
        ei_x_encode_atom_len_as(&ei.x, text.data(), static_cast<int>(text.size()), ERLANG_LATIN1,
                                ERLANG_UTF8);
        ei_x_encode_binary(&ei.x, text.data(), static_cast<int>(text.size()));
        ASSERT_TRUE(enc.ok());
        EXPECT_EQ(std::vector<uint8_t>(enc.bytes().begin(), enc.bytes().end()),
                  std::vector<uint8_t>(ei.bytes().begin(), ei.bytes().end()))
            << text.size();
    }
}

TEST(Encoder, AtomsAreTheBytesEiWrites) {
    // Every length, ASCII and with a latin-1 letter, short and long forms.
    for (std::size_t n = 0; n <= 255; ++n) {
        for (char fill : {'a', static_cast<char>(0xE9)}) {
            std::string name(n, 'x');
            if (n) name[n / 2] = fill;
            Encoder enc;
            enc.atom(name);
            ASSERT_TRUE(enc.ok());
            std::vector<char> want(3 + 2 * n);
            int index = 0;
            ASSERT_EQ(ei_encode_atom_len_as(want.data(), &index, name.data(), static_cast<int>(n),
                                            ERLANG_LATIN1, ERLANG_UTF8),
                      0);
            ASSERT_EQ(enc.size(), static_cast<std::size_t>(index)) << n;
            EXPECT_EQ(std::memcmp(enc.data(), want.data(), enc.size()), 0) << n;
        }
    }
}

// The forms written behind one check of room are the bytes of the
// encoder's own calls, atoms made when compiling those ei writes; a run the
// encoder has no room for writes nothing.
TEST(Encoder, RunsAndAtomLiteralsWriteWhatTheirCallsWrite) {
    constexpr auto kNotFound = atom_literal("not_found");
    constexpr auto kEmpty = atom_literal("");
    const int32_t ints[] = {INT32_MIN, -256, -1, 0, 1, 255, 256, 65535, INT32_MAX};
    for (int32_t v : ints) {
        Encoder run_enc, call_enc;
        {
            Encoder::Run run(run_enc, 17);
            ASSERT_TRUE(run);
            run.tuple_header(2);
            run.cons_header();
            run.int32(v);
            run.int32(~v);
        }
        call_enc.tuple_header(2);
        call_enc.cons_header();
        call_enc.int64(v);
        call_enc.int64(~v);
        ASSERT_TRUE(run_enc.ok());
        EXPECT_EQ(std::vector<uint8_t>(run_enc.bytes().begin(), run_enc.bytes().end()),
                  std::vector<uint8_t>(call_enc.bytes().begin(), call_enc.bytes().end()))
            << v;
    }
    Encoder enc;
    enc.version();
    enc.literal(kNotFound);
    enc.literal(kEmpty);
    EiFrame ei;
    ei_x_encode_atom(&ei.x, "not_found");
    ei_x_encode_atom(&ei.x, "");
    EXPECT_EQ(std::vector<uint8_t>(enc.bytes().begin(), enc.bytes().end()),
              std::vector<uint8_t>(ei.bytes().begin(), ei.bytes().end()));

    Encoder failed;
    failed.atom(std::string(256, 'a'));
    std::size_t before = failed.size();
    {
        Encoder::Run run(failed, 2);
        EXPECT_FALSE(run);
    }
    EXPECT_EQ(failed.size(), before);
}

TEST(Encoder, GrowsPastItsInlineBuffer) {
    Encoder enc(4);
    enc.version();
    enc.list_header(1000);
    for (int k = 0; k < 1000; ++k) enc.int64(k * 1000003LL);
    enc.nil();
    ASSERT_TRUE(enc.ok());
    Tree tree;
    auto bytes = enc.bytes().subspan(4);
    ASSERT_EQ(tree.decode_copy(bytes), DecodeStatus::Ok);
    EXPECT_EQ(tree.root().size, 1000u);
    EXPECT_EQ(tree.root()[999].i, 999 * 1000003LL);
}

}  // namespace
