// Value equality per kind, and the ordering of a text against a text value.
#include <gtest/gtest.h>
#include <quorz/value.h>

#include <cmath>
#include <string>

#include "value_builders.h"

namespace {

using namespace qtest;

// Nothing built here is owned, so the cases need no cleanup. The string_view carries the length,
// which lets a case hold zero bytes at its end.
quorz_value_t bytes(std::string_view b, uint32_t kind = C_BUF) {
    quorz_value_t v = borrowed_buf(b);
    v.type = kind;
    return v;
}

quorz_value_t dbl(double d) {
    quorz_value_t v{};
    v.type = C_DOUBLE;
    v.val.d = d;
    return v;
}

// The stored number is value divided by ten to the power of digits, so (150, 2) and (15, 1) are
// both 1.5. They still count as different, because value and digits are compared as stored.
quorz_value_t dec(int64_t value, uint8_t digits) {
    quorz_value_t v{};
    v.type = C_DECIMAL64;
    v.val.d64.value = value;
    v.val.d64.fraction_digits = digits;
    return v;
}

quorz_value_t u64(uint64_t n, uint32_t kind) {
    quorz_value_t v{};
    v.type = kind;
    v.val.u64 = n;
    return v;
}

// The address goes into s_addr without any byte order conversion. That does not matter here, since
// the values are only compared with each other.
quorz_value_t prefix4(uint32_t addr, uint8_t len, uint32_t kind = C_IPV4PREFIX) {
    quorz_value_t v{};
    v.type = kind;
    v.val.ipv4prefix.ip.s_addr = addr;
    v.val.ipv4prefix.len = len;
    return v;
}

// The other 15 bytes are zero, so two of these differ only in the last byte and a comparison that
// stops early would miss it.
quorz_value_t ipv6(unsigned char last) {
    quorz_value_t v{};
    v.type = C_IPV6;
    v.val.ip6.s6_addr[15] = last;
    return v;
}

quorz_value_t date(int8_t tz, int8_t tzmin) {
    quorz_value_t v{};
    v.type = C_DATE;
    v.val.date = {2024, 1, 31, tz, tzmin};
    return v;
}

// psize is given apart from the text so that the two can disagree: size 0 with "aa" is a missing
// prefix that still has a pointer, and size 1 with "aa" is the prefix "a".
quorz_value_t qn(const char *prefix, uint32_t psize, const char *name) {
    quorz_value_t v{};
    v.type = C_QNAME;
    v.val.qname.prefix = {psize, reinterpret_cast<unsigned char *>(const_cast<char *>(prefix))};
    v.val.qname.name = {static_cast<uint32_t>(std::strlen(name)),
                        reinterpret_cast<unsigned char *>(const_cast<char *>(name))};
    return v;
}

struct Case {
    const char *what;
    quorz_value_t a, b;
    int equal;
};

TEST(ValueEqual, PerKind) {
    // Doubles follow the floating point rules and not their bytes: the two zeros have different
    // bits but are equal, and a NaN is not equal even to itself.
    quorz_value_t plus_zero = dbl(0.0), minus_zero = dbl(-0.0), nan = dbl(std::nan(""));
    // A bool is compared by its stored int, so 1 and 2 differ although both are nonzero.
    quorz_value_t bool1 = i32(1, C_BOOL), bool2 = i32(2, C_BOOL);
    quorz_value_t typed{};
    // A typed pointer is never equal, not even to the very same value, so code that looks for
    // changes will see one each time.
    typed.type = C_TYPED_PTR;
    const Case cases[] = {
        {"bitbig trailing zeros ignored", bytes("\x01", C_BITBIG),
         bytes(std::string_view("\x01\x00\x00", 3), C_BITBIG), 1},
        {"bitbig all zero vs empty", bytes(std::string_view("\x00\x00", 2), C_BITBIG),
         bytes("", C_BITBIG), 1},
        {"bitbig inner zero counts", bytes(std::string_view("\x00\x01", 2), C_BITBIG),
         bytes("\x01", C_BITBIG), 0},
        {"buf trailing zero counts", bytes("\x01"), bytes(std::string_view("\x01\x00", 2)), 0},
        {"buf same", bytes("abc"), bytes("abc"), 1},
        {"binary differs", bytes("abc", C_BINARY), bytes("abd", C_BINARY), 0},
        {"buf vs binary", bytes("abc"), bytes("abc", C_BINARY), 0},
        {"int32 vs uint32", i32(5), i32(5, C_UINT32), 0},
        {"int32 same", i32(-5), i32(-5), 1},
        {"bool stored int", bool1, bool2, 0},
        {"bool same", bool2, bool2, 1},
        {"double zeros", plus_zero, minus_zero, 1},
        {"double nan", nan, nan, 0},
        {"decimal64 scale counts", dec(150, 2), dec(15, 1), 0},
        {"decimal64 same", dec(150, 2), dec(150, 2), 1},
        {"bit64 high bit", u64(1ull << 63, C_BIT64), u64(1, C_BIT64), 0},
        {"uint64 same", u64(~0ull, C_UINT64), u64(~0ull, C_UINT64), 1},
        {"ipv4 prefix length", prefix4(0x0a000000, 8), prefix4(0x0a000000, 16), 0},
        {"ipv4 and plen same", prefix4(1, 8, C_IPV4_AND_PLEN), prefix4(1, 8, C_IPV4_AND_PLEN), 1},
        {"ipv6 last byte", ipv6(1), ipv6(2), 0},
        {"xmltag ns", tag(1, 2), tag(1, 3), 0},
        {"xmlbegin same", tag(1, 2, C_XMLBEGIN), tag(1, 2, C_XMLBEGIN), 1},
        {"xmlbegin vs xmlend", tag(1, 2, C_XMLBEGIN), tag(1, 2, C_XMLEND), 0},
        {"date timezone minutes", date(0, -30), date(0, 30), 0},
        {"date same", date(-111, 0), date(-111, 0), 1},
        {"qname no prefix ignores prefix pointer", qn("aa", 0, "n"), qn("bb", 0, "n"), 1},
        {"qname prefix bytes", qn("aa", 2, "n"), qn("ab", 2, "n"), 0},
        {"qname prefix size", qn("aa", 1, "n"), qn("aa", 2, "n"), 0},
        {"qname name", qn("", 0, "n"), qn("", 0, "m"), 0},
        {"noexists", noexists(), noexists(), 1},
        {"default", i32(1, C_DEFAULT), i32(2, C_DEFAULT), 1},
        {"typed ptr never", typed, typed, 0},
        {"kind code without a kind", i32(1, 3), i32(1, 3), 0},
        {"str same text", str("abc"), str("abc"), 1},
        {"str other text", str("abc"), str("abd"), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(quorz_value_equal(&c.a, &c.b), c.equal) << c.what;
        // The swapped call matters where the sides are treated differently, as with a bitbig of
        // one byte against one of three: the extra zeros must be ignored whichever side is longer.
        EXPECT_EQ(quorz_value_equal(&c.b, &c.a), c.equal) << c.what << " (swapped)";
    }
}

TEST(ValueEqual, ListsAndOids) {
    quorz_value_t a = list({buf("x"), i32(1)});
    quorz_value_t b = list({buf("x"), i32(1)});
    quorz_value_t shorter = list({buf("x")});
    // It holds the same two items as a, so the expected 0 shows that order counts.
    quorz_value_t reordered = list({i32(1), buf("x")});
    EXPECT_EQ(quorz_value_equal(&a, &b), 1);
    EXPECT_EQ(quorz_value_equal(&a, &shorter), 0);
    EXPECT_EQ(quorz_value_equal(&a, &reordered), 0);
    // o3 differs from o1 in its last part alone, and o4 is the beginning of o1, so both the parts
    // and the length have to be compared.
    quorz_value_t o1 = oid({1, 3, 6}), o2 = oid({1, 3, 6}), o3 = oid({1, 3, 7}), o4 = oid({1, 3});
    EXPECT_EQ(quorz_value_equal(&o1, &o2), 1);
    EXPECT_EQ(quorz_value_equal(&o1, &o3), 0);
    EXPECT_EQ(quorz_value_equal(&o1, &o4), 0);
    for (quorz_value_t *v : {&a, &b, &shorter, &reordered, &o1, &o2, &o3, &o4}) {
        quorz_free_value(v);
    }
}

TEST(ValueEqual, ObjectrefComparesRowsUpToTheirEnd) {
    quorz_value_t a = objectref({{tag(1, 9)}, {buf("k"), i32(2)}});
    quorz_value_t b = objectref({{tag(1, 9)}, {buf("k"), i32(2)}});
    EXPECT_EQ(quorz_value_equal(&a, &b), 1);
    // Slots after a row's tag or end are not part of the path.
    a.val.hkp->v[0][1] = i32(111);
    b.val.hkp->v[0][1] = i32(222);
    // Row 1 has its marker in slot 2, so slot 3 is past the end and only a has a value there.
    a.val.hkp->v[1][3] = i32(333);
    EXPECT_EQ(quorz_value_equal(&a, &b), 1);
    // The end marker itself is compared: b's row is longer.
    b.val.hkp->v[1][2] = i32(3);
    EXPECT_EQ(quorz_value_equal(&a, &b), 0);
    // The marker is put back first, so that the next check fails because of the key 5 against 2
    // and nothing else.
    b.val.hkp->v[1][2] = noexists();
    b.val.hkp->v[1][1] = i32(5);
    EXPECT_EQ(quorz_value_equal(&a, &b), 0);
    b.val.hkp->v[1][1] = i32(2);
    // The first rows still match, so only the shorter length can make the paths differ.
    b.val.hkp->len = 1;
    EXPECT_EQ(quorz_value_equal(&a, &b), 0);
    // The length must be restored before the free, or the buffer in row 1 of b would not be
    // reached and would leak.
    b.val.hkp->len = 2;
    // The stray numbers after the tags are replaced by end markers, so that both rows end properly
    // again when the paths are freed.
    a.val.hkp->v[0][1] = noexists();
    b.val.hkp->v[0][1] = noexists();
    quorz_free_value(&a);
    quorz_free_value(&b);

    Row full_a, full_b;
    // Full rows have no end marker, so the comparison must stop at MAXKEYLEN by itself. It must
    // also reach the last slot, which is the one changed to 99 below.
    for (int j = 0; j < MAXKEYLEN; ++j) {
        full_a.push_back(i32(j));
        full_b.push_back(i32(j));
    }
    quorz_value_t fa = objectref({full_a, {tag(1, 1)}});
    quorz_value_t fb = objectref({full_b, {tag(1, 1)}});
    EXPECT_EQ(quorz_value_equal(&fa, &fb), 1);
    fb.val.hkp->v[0][MAXKEYLEN - 1] = i32(99);
    EXPECT_EQ(quorz_value_equal(&fa, &fb), 0);
    quorz_free_value(&fa);
    quorz_free_value(&fb);
}

TEST(TextValueCmp, Ordering) {
    // sign holds only the direction of the result. For a C_BUF the bytes decide first and then the
    // length, so "ab" sorts before the three bytes "ab\0". A value that is not a text gives -1
    // whatever the text is.
    struct {
        const char *text;
        quorz_value_t v;
        int sign;
    } cases[] = {
        {"abc", str("abc"), 0},
        {"abc", str("abd"), -1},
        {"abd", str("abc"), 1},
        {"abc", bytes("abc"), 0},
        {"ab", bytes("abc"), -1},
        {"abcd", bytes("abc"), 1},
        {"abd", bytes("abc"), 1},
        {"", bytes(""), 0},
        {"a", bytes(""), 1},
        {"\xff", bytes("a"), 1},  // bytes compare unsigned
        {"ab", bytes(std::string_view("ab\0", 3)), -1},
        {"abc", i32(1), -1},
        {"abc", bytes("abc", C_BINARY), -1},
    };
    for (const auto &c : cases) {
        int r = quorz_text_value_cmp(c.text, &c.v);
        // This reduces a result of any size to -1, 0 or 1, since the function promises no
        // particular magnitude.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << '"' << c.text << "\" kind " << c.v.type;
    }
}

}  // namespace
