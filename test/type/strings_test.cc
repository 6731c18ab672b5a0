// String types and the XML name rules.
#include "type_test_util.h"

namespace {

using ttest::canon;

// TextForms runs these rows through check_text_form, where a null third column means the text must
// be rejected. string keeps its blanks, normalizedString turns each tab, newline and return into
// one blank, and token also trims and merges runs, so "\t\n" becomes the empty text. The language
// rows probe the part length: the eight characters after "x-" pass, while nine letters or nine
// digits fail.
const ttest::TextCase kCases[] = {
    {"string", "  keep \t blanks ", "  keep \t blanks "},
    {"string", "", ""},
    {"inetAddressDNS", "host.example", "host.example"},
    {"normalizedString", " a\tb\nc\r", " a b c "},
    {"token", "  a \t b  ", "a b"},
    {"token", "\t\n", ""},
    {"NOTATION", "x  y", "x y"},
    {"NMTOKEN", " a.b:c-d_e9 ", "a.b:c-d_e9"},
    {"NMTOKEN", "9lives", "9lives"},
    {"NMTOKEN", "a b", nullptr},
    {"NMTOKEN", "", nullptr},
    {"NMTOKEN", "a/b", nullptr},
    {"NMTOKEN", "caf\xc3\xa9", nullptr},
    {"Name", "_x:y", "_x:y"},
    {"Name", ":a", ":a"},
    {"Name", "9a", nullptr},
    {"Name", "-a", nullptr},
    {"NCName", "abc", "abc"},
    {"NCName", "a:b", nullptr},
    {"ID", "id-1", "id-1"},
    {"IDREF", "1d", nullptr},
    {"language", "en", "en"},
    {"language", "en-US", "en-US"},
    {"language", "x-1a2b3c4d", "x-1a2b3c4d"},
    {"language", " de-CH-1996 ", "de-CH-1996"},
    {"language", "abcdefghi", nullptr},
    {"language", "en-", nullptr},
    {"language", "", nullptr},
    {"language", "en--US", nullptr},
    {"language", "1en", nullptr},
    {"language", "en-123456789", nullptr},
    {"NMTOKENS", "a  b\tc", "a b c"},
    {"NMTOKENS", "", nullptr},
    {"NMTOKENS", "   ", nullptr},
    {"NMTOKENS", "a b/c", nullptr},
    {"IDREFS", "x y", "x y"},
    {"ENTITIES", "x a:b", nullptr},
    {"IDREFS", "", nullptr},
};

TEST(TypeStrings, TextForms) {
    for (const ttest::TextCase &c : kCases) ttest::check_text_form(c.type, c.text, c.printed);
}

TEST(TypeStrings, StringValues) {
    quorz_type *s = ttest::type("string");
    ttest::Owned v;
    ASSERT_TRUE(ttest::parse(s, "abc", v));
    ASSERT_EQ(v.v.type, C_BUF);
    EXPECT_EQ(v.v.val.buf.size, 3u);
    // The size of 3 leaves out the closing NUL, which must still be at index 3 so that the buffer
    // can be read as a C string.
    EXPECT_EQ(v.v.val.buf.ptr[3], 0);
    // A C_STR prints as its text and is valid for the type.
    quorz_value_t str{};
    // The text is a literal that nobody may free, so the value is a plain one and not an Owned.
    str.type = C_STR;
    str.val.s = const_cast<char *>("text");
    EXPECT_EQ(ttest::print(s, str), "text");
    EXPECT_TRUE(s->validate(s, nullptr, &str));
    // Bytes with NUL print in full.
    quorz_value_t nul{};
    nul.type = C_BUF;
    nul.val.buf.size = 3;
    nul.val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>("a\0b"));
    char buf[8];
    // The length must count the byte after the NUL. The expected string needs its explicit 3 as
    // well, or it would end after "a".
    EXPECT_EQ(quorz_val2str(s, &nul, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), std::string("a\0b", 3));
    // An empty buffer without bytes prints as the empty text.
    quorz_value_t empty{};
    empty.type = C_BUF;
    EXPECT_EQ(quorz_val2str(s, &empty, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], '\0');
    // A size of 1 with a null pointer claims a byte that is not there, so printing has to fail.
    empty.val.buf.size = 1;
    EXPECT_EQ(quorz_val2str(s, &empty, buf, sizeof buf), -1);
}

TEST(TypeStrings, NormalizedStringKeepsLength) {
    ttest::Owned v;
    ASSERT_TRUE(ttest::parse(ttest::type("normalizedString"), "\ta\n", v));
    EXPECT_EQ(v.v.val.buf.size, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(v.v.val.buf.ptr)), " a ");
}

TEST(TypeStrings, NameValidatorsOnOtherKinds) {
    quorz_value_t str{};
    str.type = C_STR;
    str.val.s = const_cast<char *>("abc");
    for (const char *name : {"Name", "NCName", "NMTOKEN", "language"}) {
        quorz_type *t = ttest::type(name);
        // "abc" is a valid text for all four types, so the refusal comes from the kind C_STR
        // alone.
        EXPECT_EQ(t->validate(t, nullptr, &str), 0) << name;
    }
    quorz_value_t list{};
    list.type = C_LIST;
    // This list type needs at least one item: size 0 is refused here, and the same list with the
    // single item "a" passes below.
    EXPECT_EQ(quorz_types[67].validate(&quorz_types[67], nullptr, &list), 0);
    quorz_value_t one = {};
    one.type = C_BUF;
    one.val.buf.size = 1;
    one.val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>("a"));
    list.val.list.size = 1;
    list.val.list.ptr = &one;
    EXPECT_EQ(quorz_types[67].validate(&quorz_types[67], nullptr, &list), 1);
    // The unnamed list type accepts the empty list.
    EXPECT_TRUE(ttest::canon("NMTOKENS", "x").has_value());
    ttest::Owned empty;
    // Blank text is accepted here as a list of no items with a null array, whereas the NMTOKENS
    // rows above reject it.
    ASSERT_EQ(quorz_str2val(&quorz_types[66], "  ", &empty.v), QUORZ_OK);
    EXPECT_EQ(empty.v.type, C_LIST);
    EXPECT_EQ(empty.v.val.list.size, 0u);
    EXPECT_EQ(empty.v.val.list.ptr, nullptr);
}

}  // namespace
