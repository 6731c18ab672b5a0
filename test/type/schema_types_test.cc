// Schema-derived types built the way the schema loader builds them:
// enumerations, identities, bits, decimal64, display hints, QName.
#include <cstdlib>
#include <cstring>

#include "type/type_internal.h"
#include "type_test_util.h"

namespace {

using ttest::Owned;

// An empty result means that either the parse or the print failed, so a test that needs to know
// which calls them separately. The parsed value is an Owned and is freed on both ways out.
std::optional<std::string> canon(quorz_type *t, std::string_view text) {
    Owned v;
    if (!ttest::parse(t, text, v)) return std::nullopt;
    return ttest::print(t, v.v);
}

// Functions passed as null are left for quorz_type_inherit to take from the parent. The returned
// type points at opaque and parent without owning them, so both must outlive it.
quorz_type make_type(quorz_text_to_value_fn t2v, quorz_value_to_text_fn v2t, quorz_validate_fn val,
                     void *opaque, quorz_type *parent = nullptr) {
    quorz_type t{};
    t.parent = parent;
    t.text_to_value = t2v;
    t.value_to_text = v2t;
    t.validate = val;
    t.opaque = opaque;
    quorz_type_inherit(&t);
    return t;
}

TEST(TypeSchemaEnum, NamesAndValues) {
    quorz_enum_entry entries[] = {{const_cast<char *>("up"), 2, 1},
                                  {const_cast<char *>("down"), 4, 2},
                                  {const_cast<char *>("minus"), 5, -7}};
    quorz_enum_type info{entries, 3};
    quorz_type t =
        make_type(quorz_enum_text_to_value, quorz_enum_value_to_text, quorz_enum_validate, &info);
    Owned v;
    ASSERT_TRUE(ttest::parse(&t, "down", v));
    EXPECT_EQ(v.v.type, C_ENUM_VALUE);
    EXPECT_EQ(v.v.val.enumvalue, 2);
    EXPECT_STREQ(quorz_val2str_const(&t, &v.v), "down");
    EXPECT_EQ(canon(&t, "minus"), "minus");
    // Names match exactly: no trimming, no case folding, and no match on a mere beginning such as
    // "u" for "up".
    EXPECT_FALSE(canon(&t, " up").has_value());
    EXPECT_FALSE(canon(&t, "Up").has_value());
    EXPECT_FALSE(canon(&t, "u").has_value());
    // 3 belongs to no entry, so the value has no name to print and is invalid as well; the
    // negative -7 is listed and passes.
    v.v.val.enumvalue = 3;
    EXPECT_EQ(quorz_val2str(&t, &v.v, nullptr, 0), -1);
    EXPECT_FALSE(t.validate(&t, nullptr, &v.v));
    v.v.val.enumvalue = -7;
    EXPECT_TRUE(t.validate(&t, nullptr, &v.v));
}

TEST(TypeSchemaIdref, ShortNamesOnlyWhenUnique) {
    // "eth" exists in two modules: the loader gave both entries their full
    // name as short name.
    quorz_idref_entry entries[] = {
        {const_cast<char *>("a:eth"), const_cast<char *>("a:eth"), 10, 100},
        {const_cast<char *>("b:eth"), const_cast<char *>("b:eth"), 20, 100},
        {const_cast<char *>("a:ppp"), const_cast<char *>("ppp"), 10, 200}};
    quorz_idref_type info{entries, 3};
    quorz_type t = make_type(quorz_idref_text_to_value, quorz_idref_value_to_text,
                             quorz_idref_validate, &info);
    EXPECT_FALSE(canon(&t, "eth").has_value());
    EXPECT_EQ(canon(&t, "b:eth"), "b:eth");
    // A short name is accepted as input, but printing gives the full name.
    EXPECT_EQ(canon(&t, "ppp"), "a:ppp");
    Owned v;
    ASSERT_TRUE(ttest::parse(&t, "b:eth", v));
    EXPECT_EQ(v.v.type, C_IDENTITYREF);
    // Both "eth" entries have id 100, so just the namespace tells them apart; with namespace 30
    // below, the pair matches no entry.
    EXPECT_EQ(v.v.val.idref.ns, 20u);
    EXPECT_EQ(v.v.val.idref.id, 100u);
    EXPECT_STREQ(quorz_val2str_const(&t, &v.v), "b:eth");
    v.v.val.idref.ns = 30;
    EXPECT_FALSE(t.validate(&t, nullptr, &v.v));
    EXPECT_EQ(quorz_val2str_const(&t, &v.v), nullptr);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
}

// Builds an entry in either of two forms. Sets of up to 64 bits store a mask split into two 32-bit
// halves: position 63 gives low 0 and high 0x80000000. Larger sets store the position itself,
// since position 70 has no bit in a 64-bit mask and shifting by it would be undefined.
quorz_bits_entry bit(const char *name, int pos, bool big = false) {
    uint64_t mask = big ? static_cast<uint64_t>(pos) : uint64_t{1} << pos;
    return {const_cast<char *>(name), static_cast<int>(std::strlen(name)),
            static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32)};
}

TEST(TypeSchemaBits, ThirtyTwoAndSixtyFour) {
    quorz_bits_entry e32[] = {bit("zero", 0), bit("three", 3)};
    quorz_bits_type b32{e32, 2, 32};
    quorz_type t =
        make_type(quorz_bits_text_to_value, quorz_bits_value_to_text, quorz_bits_validate, &b32);
    Owned v;
    ASSERT_TRUE(ttest::parse(&t, " three  zero three", v));
    EXPECT_EQ(v.v.type, C_BIT32);
    // Positions 0 and 3 give 1 + 8 = 9; naming "three" twice sets the same bit again. Printing
    // follows the order of the entries, not of the text.
    EXPECT_EQ(v.v.val.b32, 0x9u);
    EXPECT_EQ(ttest::print(&t, v.v), "zero three");
    EXPECT_TRUE(t.validate(&t, nullptr, &v.v));
    v.v.val.b32 = 0x2;
    EXPECT_FALSE(t.validate(&t, nullptr, &v.v));
    EXPECT_EQ(canon(&t, ""), "");
    EXPECT_FALSE(canon(&t, "four").has_value());

    quorz_bits_entry e64[] = {bit("low", 1), bit("high", 63)};
    quorz_bits_type b64{e64, 2, 64};
    quorz_type u =
        make_type(quorz_bits_text_to_value, quorz_bits_value_to_text, quorz_bits_validate, &b64);
    Owned w;
    ASSERT_TRUE(ttest::parse(&u, "high low", w));
    EXPECT_EQ(w.v.type, C_BIT64);
    EXPECT_EQ(w.v.val.b64, (uint64_t{1} << 63) | 2);
    EXPECT_EQ(ttest::print(&u, w.v), "low high");
    // Bit 0 has no entry in this set, which makes the value invalid.
    w.v.val.b64 |= 1;
    EXPECT_FALSE(u.validate(&u, nullptr, &w.v));
    EXPECT_EQ(quorz_type_bitbig_size(&u), 0);
}

TEST(TypeSchemaBits, LargerSets) {
    quorz_bits_entry e[] = {bit("a", 0, true), bit("b", 70, true), bit("c", 127, true)};
    quorz_bits_type info{e, 3, 128};
    quorz_type t =
        make_type(quorz_bits_text_to_value, quorz_bits_value_to_text, quorz_bits_validate, &info);
    // Has no functions or data of its own, so the size must come from the parent: 128 bits make 16
    // bytes.
    quorz_type derived = make_type(nullptr, nullptr, nullptr, nullptr, &t);
    EXPECT_EQ(quorz_type_bitbig_size(&derived), 16);
    Owned v;
    ASSERT_TRUE(ttest::parse(&t, "c b", v));
    ASSERT_EQ(v.v.type, C_BITBIG);
    ASSERT_EQ(v.v.val.buf.size, 16u);
    // Bytes run from the lowest position up, as do the bits in each: 70 = 8 * 8 + 6 gives byte 8
    // and 1 << 6 = 0x40, 127 = 15 * 8 + 7 gives byte 15 and 0x80.
    EXPECT_EQ(v.v.val.buf.ptr[8], 0x40);
    EXPECT_EQ(v.v.val.buf.ptr[15], 0x80);
    EXPECT_EQ(ttest::print(&t, v.v), "b c");
    EXPECT_TRUE(t.validate(&t, nullptr, &v.v));
    EXPECT_TRUE(ttest::reparses(&t, v.v));
    v.v.val.buf.ptr[3] = 1;
    EXPECT_FALSE(t.validate(&t, nullptr, &v.v));
    // A shorter value counts its missing bytes as 0.
    unsigned char one = 1;
    quorz_value_t s{};
    s.type = C_BITBIG;
    s.val.buf = {1, &one};
    EXPECT_TRUE(t.validate(&t, nullptr, &s));
    EXPECT_EQ(ttest::print(&t, s), "a");
}

TEST(TypeSchemaDecimal64, ParseAndPrint) {
    quorz_decimal64_type d1{1, nullptr, 0}, d2{2, nullptr, 0}, d18{18, nullptr, 0};
    quorz_type t1 = make_type(quorz_decimal64_text_to_value, quorz_decimal64_value_to_text,
                              quorz_decimal64_validate, &d1);
    quorz_type t2 = make_type(quorz_decimal64_text_to_value, quorz_decimal64_value_to_text,
                              quorz_decimal64_validate, &d2);
    quorz_type t18 = make_type(quorz_decimal64_text_to_value, quorz_decimal64_value_to_text,
                               quorz_decimal64_validate, &d18);
    EXPECT_EQ(quorz_type_fraction_digits(&t2), 2);
    // The number is an int64 scaled by the type's digits. With 2 digits the largest text is
    // INT64_MAX hundredths, and one ending in .08 fits only as a negative; with 18 digits, 10
    // would need 10^19. Surplus fraction digits are refused, not rounded. Printing drops trailing
    // zeros but keeps one digit after the point.
    struct {
        quorz_type *t;
        const char *text;
        // Null when the text must be refused.
        const char *printed;
    } cases[] = {
        {&t1, "0.5", "0.5"},
        {&t1, "0", "0.0"},
        {&t2, "-0.25", "-0.25"},
        {&t2, "1.50", "1.5"},
        {&t2, ".5", "0.5"},
        {&t2, "+3", "3.0"},
        {&t2, "1.234", nullptr},
        {&t2, "1.", nullptr},
        {&t2, ".", nullptr},
        {&t2, "-", nullptr},
        {&t2, "1e2", nullptr},
        {&t2, " 7.1 ", "7.1"},
        {&t2, "00012.30", "12.3"},
        {&t2, "1 .5", nullptr},
        {&t2, "92233720368547758.07", "92233720368547758.07"},
        {&t2, "92233720368547758.08", nullptr},
        {&t2, "-92233720368547758.08", "-92233720368547758.08"},
        {&t18, "9.223372036854775807", "9.223372036854775807"},
        {&t18, "10", nullptr},
        {&t18, "-0.000000000000000001", "-0.000000000000000001"},
    };
    for (const auto &c : cases) {
        auto got = canon(c.t, c.text);
        if (c.printed) {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.printed) << c.text;
        } else {
            // The message is evaluated only when the expectation fails, so got is not dereferenced
            // while empty.
            EXPECT_FALSE(got.has_value()) << c.text << " -> " << *got;
        }
    }
    quorz_value_t v{};
    v.type = C_DECIMAL64;
    // The pair is the scaled number and its digits: {5, 1} is 0.5 and {-25, 2} is -0.25, whose
    // sign must be printed although the whole part is 0.
    v.val.d64 = {5, 1};
    EXPECT_EQ(ttest::print(&t1, v), "0.5");
    v.val.d64 = {-25, 2};
    EXPECT_EQ(ttest::print(&t2, v), "-0.25");
    EXPECT_EQ(quorz_val2str(&t1, &v, nullptr, 0), -1);
    // Digits other than the type's are invalid whatever the magnitude.
    v.val.d64 = {0, 3};
    EXPECT_FALSE(t2.validate(&t2, nullptr, &v));
}

TEST(TypeSchemaDecimal64, Ranges) {
    quorz_range r{};
    r.min.type = C_DECIMAL64;
    // The bounds use the type's scale, so -150 and 150 stand for -1.50 and 1.50, and the text
    // "1.5" lands on the bound as 150.
    r.min.val.d64 = {-150, 2};
    r.max.type = C_DECIMAL64;
    r.max.val.d64 = {150, 2};
    r.flags = QUORZ_RANGE_MIN_INCLUSIVE | QUORZ_RANGE_MAX_INCLUSIVE;
    quorz_decimal64_type d{2, &r, 1};
    quorz_type t = make_type(quorz_decimal64_text_to_value, quorz_decimal64_value_to_text,
                             quorz_decimal64_validate, &d);
    EXPECT_EQ(canon(&t, "1.5"), "1.5");
    EXPECT_EQ(canon(&t, "-1.5"), "-1.5");
    EXPECT_FALSE(canon(&t, "1.51").has_value());
    // Reaches t through d: both bounds turn exclusive, leaving 1.49 as the largest value.
    r.flags = 0;
    EXPECT_FALSE(canon(&t, "1.5").has_value());
    EXPECT_EQ(canon(&t, "1.49"), "1.49");
}

// The result is null for a malformed hint; otherwise the caller must free it with
// quorz_display_hint_free and std::free, to match the allocator given here.
quorz_display_hint *hint(const char *text) {
    return quorz_display_hint_parse(text, std::strlen(text), std::malloc, std::free);
}

TEST(TypeSchemaDisplayHint, PrintAndRead) {
    struct {
        const char *hint;
        std::string bytes;
        const char *printed;
    } cases[] = {
        {"1d.1d.1d.1d/1d", std::string("\x0a\x00\x00\x01\x18", 5), "10.0.0.1/24"},
        {"255a", "hello", "hello"},
        {"1x:", std::string("\x00\x1a\xff", 3), "0:1a:ff"},
        {"2d", std::string("\x01\x00\x00\x02", 4), "2562"},
        {"1o", std::string("\x08", 1), "10"},
        {"*1x:/1a",
         std::string("\x02\xab\xcd"
                     "z",
                     4),
         "ab:cd/z"},
        {"1d.", "", ""},
    };
    // The last part of a hint repeats until the bytes run out, and a separator after the final
    // byte is left out: "1x:" turns three bytes into 0:1a:ff. A star makes the first byte a repeat
    // count, so the 02 in the "*1x:/1a" case covers ab and cd, before the slash and z.
    for (const auto &c : cases) {
        quorz_display_hint *h = hint(c.hint);
        ASSERT_NE(h, nullptr) << c.hint;
        quorz_type t = make_type(quorz_display_hint_text_to_value, quorz_display_hint_value_to_text,
                                 quorz_type_validate_display_hint, h);
        quorz_value_t v{};
        v.type = C_BINARY;
        v.val.buf.size = static_cast<uint32_t>(c.bytes.size());
        v.val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>(c.bytes.data()));
        EXPECT_EQ(ttest::print(&t, v), c.printed) << c.hint;
        EXPECT_TRUE(ttest::truncates_like_snprintf(&t, v)) << c.hint;
        // "2d" has no separator: 0x0100 and 0x0002 print as 256 and 2, and "2562" cannot be split
        // again.
        if (std::strcmp(c.hint, "2d") != 0) {
            EXPECT_TRUE(ttest::reparses(&t, v)) << c.hint;
        }
        // The type points at the hint, so this must come after the last use of t.
        quorz_display_hint_free(h, std::free);
    }
    for (const char *bad : {"", "a", "1", "1q", "*", "0d", "1d1", "**1d"})
        EXPECT_EQ(hint(bad), nullptr) << bad;
}

TEST(TypeSchemaDisplayHint, ReadRejects) {
    quorz_display_hint *h = hint("1d.");
    ASSERT_NE(h, nullptr);
    quorz_type t = make_type(quorz_display_hint_text_to_value, quorz_display_hint_value_to_text,
                             quorz_type_validate_display_hint, h);
    EXPECT_EQ(canon(&t, "1.2.3"), "1.2.3");
    // 256 does not fit the single byte that "1d" describes.
    EXPECT_FALSE(canon(&t, "1.256").has_value());
    EXPECT_FALSE(canon(&t, "1.x").has_value());
    quorz_value_t s{};
    s.type = C_BUF;
    EXPECT_FALSE(t.validate(&t, nullptr, &s));
    quorz_display_hint_free(h, std::free);
}

// The schema lookups a test installs in place of a loaded schema.
const char *prefix_to_uri(const char *prefix, std::size_t len) {
    std::string_view p(prefix, len);
    if (p == "ex") return "http://example.com/ex";
    if (p == "if") return "urn:if";
    return nullptr;
}
const char *uri_to_prefix(const char *uri, std::size_t len) {
    std::string_view u(uri, len);
    if (u == "http://example.com/ex") return "ex";
    if (u == "urn:if") return "if";
    return nullptr;
}
// Returns 0 for an unknown name, which is why "eth1" is refused below.
uint32_t str2hash(const char *name) {
    std::string_view n(name);
    return n == "eth0" ? 11 : n == "lo" ? 12 : 0;
}

TEST(TypeQName, ThroughTheSchemaLookups) {
    quorz_type *t = ttest::type("QName");
    // The lookup is state that outlives the test. It is cleared first to see that a QName cannot
    // be parsed without one, and again at the end so that later tests do not find it set.
    quorz_type_set_schema_lookup(nullptr);
    EXPECT_FALSE(canon(t, "ex:eth0").has_value());
    static const quorz_type_schema_lookup lookup = {prefix_to_uri, uri_to_prefix, str2hash};
    quorz_type_set_schema_lookup(&lookup);
    EXPECT_EQ(canon(t, "ex:eth0"), "ex:eth0");
    EXPECT_EQ(canon(t, " lo "), "lo");
    EXPECT_FALSE(canon(t, "zz:eth0").has_value());
    EXPECT_FALSE(canon(t, "ex:eth1").has_value());
    EXPECT_FALSE(canon(t, "ex:").has_value());
    EXPECT_FALSE(canon(t, "").has_value());
    EXPECT_FALSE(canon(t, "ex:" + std::string(5000, 'n')).has_value());
    EXPECT_FALSE(canon(t, std::string(5000, 'p') + ":lo").has_value());
    Owned v;
    ASSERT_TRUE(ttest::parse(t, "if:lo", v));
    EXPECT_EQ(v.v.type, C_QNAME);
    // The value stores the namespace URI, not the prefix, so printing needs the lookup in the
    // other direction.
    EXPECT_EQ(std::string_view(reinterpret_cast<char *>(v.v.val.qname.prefix.ptr),
                               v.v.val.qname.prefix.size),
              "urn:if");
    EXPECT_TRUE(ttest::reparses(t, v.v));
    EXPECT_TRUE(ttest::truncates_like_snprintf(t, v.v));
    Owned w;
    ASSERT_TRUE(ttest::parse(t, "eth0", w));
    EXPECT_EQ(w.v.val.qname.prefix.size, 0u);
    // A URI no namespace has does not print.
    quorz_value_t q{};
    q.type = C_QNAME;
    q.val.qname.prefix = {5, reinterpret_cast<unsigned char *>(const_cast<char *>("urn:x"))};
    // The name "lo" is a known one, so the URI alone makes the print fail.
    q.val.qname.name = {2, reinterpret_cast<unsigned char *>(const_cast<char *>("lo"))};
    EXPECT_EQ(quorz_val2str(t, &q, nullptr, 0), -1);
    quorz_type_set_schema_lookup(nullptr);
}

}  // namespace
