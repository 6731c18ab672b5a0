// The table lookups, the public conversion entry points and their errors,
// and snprintf behaviour of every text form.
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "type_test_util.h"

namespace {

TEST(TypeTable, NamesFindTheirEntries) {
    // Pairs of a name and its index in quorz_types. Several names may share one entry, as "string"
    // and "cryptHash" do with 5. The indexes are literal, so inserting or moving a table entry
    // means updating them here.
    struct {
        const char *name;
        int entry;
    } names[] = {{"string", 5},
                 {"cryptHash", 5},
                 {"byte", 6},
                 {"int", 8},
                 {"long", 9},
                 {"Gauge32", 12},
                 {"float", 14},
                 {"QName", 18},
                 {"time", 23},
                 {"objectRef", 34},
                 {"oid", 38},
                 {"hexString", 47},
                 {"ipv6AddressAndPrefixLength", 49},
                 {"inetAddress", 52},
                 {"ipPrefix", 54},
                 {"size", 56},
                 {"hexList", 57},
                 {"base64Binary", 59},
                 {"NOTATION", 61},
                 {"ENTITY", 65},
                 {"ENTITIES", 69},
                 {"positiveInteger", 73},
                 {"NO_TYPE", 74}};
    // Compares addresses, so the lookup must return the table's own entry and not an equal copy.
    for (const auto &n : names) EXPECT_EQ(quorz_find_type(n.name), &quorz_types[n.entry]) << n.name;
    // Names match exactly: a different case or a trailing space finds nothing, and an empty or
    // null name gives nullptr.
    EXPECT_EQ(quorz_find_type("Int32"), nullptr);
    EXPECT_EQ(quorz_find_type("int32 "), nullptr);
    EXPECT_EQ(quorz_find_type(""), nullptr);
    EXPECT_EQ(quorz_find_type(nullptr), nullptr);
}

TEST(TypeTable, KindLookupOnlyForTextForms) {
    // For these kinds the kind number is also the index of the table entry.
    const int with_text[] = {5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                             19, 20, 23, 27, 34, 38, 39, 40, 41, 46, 47, 48, 49};
    for (int k : with_text) EXPECT_EQ(quorz_type_for_kind(k), &quorz_types[k]) << k;
    // Covers numbers outside the kinds, such as -1, as well as ones that do have a table entry: 52
    // and 74 are reachable by name, as "inetAddress" and "NO_TYPE", but not by kind.
    const int without[] = {-1, 0, 1, 2, 3, 4, 21, 22, 24, 28, 31, 36, 42, 43, 44, 50, 51, 52, 74};
    for (int k : without) EXPECT_EQ(quorz_type_for_kind(k), nullptr) << k;
}

TEST(TypeTable, DerivedEntriesInheritTheirParents) {
    // Entries from 52 on must end up with all three callbacks set, so callers can use them without
    // a null check. This includes "NO_TYPE" at 74, whose callbacks simply reject.
    for (int i = 52; i < QUORZ_NUM_TYPES; ++i) {
        EXPECT_NE(quorz_types[i].text_to_value, nullptr) << i;
        EXPECT_NE(quorz_types[i].value_to_text, nullptr) << i;
        EXPECT_NE(quorz_types[i].validate, nullptr) << i;
    }
    EXPECT_EQ(quorz_types[62].parent, &quorz_types[61]);
    EXPECT_EQ(quorz_types[65].parent, &quorz_types[64]);
    // Entry 71 derives from 9, the entry that "long" names.
    EXPECT_EQ(quorz_types[71].parent, &quorz_types[9]);
    // quorz_init repeats the setup without changing anything.
    quorz_type before[QUORZ_NUM_TYPES];
    // A bytewise snapshot of the table also covers the callback and parent pointers, so a second
    // setup that changed any of them would show.
    std::memcpy(before, quorz_types, sizeof before);
    quorz_init("type_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    EXPECT_EQ(std::memcmp(before, quorz_types, sizeof before), 0);
}

TEST(TypeApi, ErrorsAndTexts) {
    quorz_value_t v{};
    // A null type is refused with its own message. A text that does not fit the type, such as 300
    // for an int8, sets the same error code, so only the message tells the two apart.
    EXPECT_EQ(quorz_str2val(nullptr, "1", &v), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    EXPECT_STREQ(quorz_lasterr(), "Invalid type reference");

    EXPECT_EQ(quorz_str2val(quorz_find_type("int8"), "300", &v), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    EXPECT_STREQ(quorz_lasterr(), "Invalid string for type");

    // A success also clears the error code and text left by the failure before it. The int8 value
    // stored here is what the printing checks below use.
    EXPECT_EQ(quorz_str2val(quorz_find_type("int8"), "30", &v), QUORZ_OK);
    EXPECT_EQ(quorz_errno, 0);
    EXPECT_STREQ(quorz_lasterr(), "");

    EXPECT_EQ(quorz_val2str(nullptr, &v, nullptr, 0), -1);
    EXPECT_STREQ(quorz_lasterr(), "Invalid type reference");
    // v holds an int8, which the string type cannot print. The null buffer of size 0 is not the
    // cause, since a size of zero is allowed when only the length is wanted.
    EXPECT_EQ(quorz_val2str(quorz_find_type("string"), &v, nullptr, 0), -1);
    EXPECT_STREQ(quorz_lasterr(), "Invalid value for type");
    EXPECT_EQ(quorz_val2str_const(nullptr, &v), nullptr);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);

    quorz_type *none = quorz_find_type("NO_TYPE");
    EXPECT_EQ(quorz_str2val(none, "x", &v), QUORZ_ERR);
    EXPECT_EQ(quorz_val2str(none, &v, nullptr, 0), -1);
    // For validate, 0 means rejected, so NO_TYPE refuses in all three directions.
    EXPECT_EQ(none->validate(none, nullptr, &v), 0);
}

TEST(TypeApi, NegativeSizeCountsAsZero) {
    quorz_value_t v{};
    v.type = C_INT32;
    v.val.i32 = -12345;
    char buf[4] = {'x', 'x', 'x', 'x'};
    // The result is still the full length, 6 for "-12345", although nothing may be written. The
    // byte check below shows that the buffer was left alone.
    EXPECT_EQ(quorz_val2str(quorz_find_type("int32"), &v, buf, -3), 6);
    EXPECT_EQ(buf[0], 'x');
}

TEST(TypeApi, ConstantTexts) {
    quorz_value_t b{};
    b.type = C_BOOL;
    // Any nonzero number would be a C truth value, and 7 shows that the text does not depend on
    // the field being exactly 1.
    b.val.boolean = 7;
    EXPECT_STREQ(quorz_val2str_const(quorz_find_type("boolean"), &b), "true");
    b.val.boolean = 0;
    EXPECT_STREQ(quorz_val2str_const(quorz_find_type("boolean"), &b), "false");
    quorz_value_t i{};
    i.type = C_INT32;
    // A null result has two meanings. With quorz_errno at 0 the value suits the type but has no
    // constant text; with QUORZ_ERR_BADTYPE the value is of the wrong kind. Callers have to look
    // at the code to tell them apart.
    EXPECT_EQ(quorz_val2str_const(quorz_find_type("int32"), &i), nullptr);
    EXPECT_EQ(quorz_errno, 0);
    EXPECT_EQ(quorz_val2str_const(quorz_find_type("boolean"), &i), nullptr);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
}

// A callback's message becomes the error text and is freed.
int failing_with_message(quorz_type *, quorz_type_ctx *ctx, const char *, std::size_t,
                         quorz_value_t *) {
    // The message is formatted into the context, and the 0 returned afterwards is what reports the
    // failure.
    quorz_type_ctx_error(ctx, "bad %s number %d", "magic", 7);
    return 0;
}
int printing_failure(quorz_type *, quorz_type_ctx *ctx, const quorz_value_t *, char *, std::size_t,
                     const char **) {
    // Returns the result of quorz_type_ctx_error directly, so a printing callback can set its
    // message and fail in one statement.
    return quorz_type_ctx_error(ctx, "cannot print %d", 3);
}

TEST(TypeApi, CallbackMessages) {
    // A type built outside the table, zeroed except for its two callbacks. The entry points must
    // work with such a type and pass on its message in place of their general one.
    quorz_type t{};
    t.text_to_value = failing_with_message;
    t.value_to_text = printing_failure;
    quorz_value_t v{};
    EXPECT_EQ(quorz_str2val(&t, "x", &v), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    EXPECT_STREQ(quorz_lasterr(), "bad magic number 7");
    v.type = C_INT32;
    EXPECT_EQ(quorz_val2str(&t, &v, nullptr, 0), -1);
    EXPECT_STREQ(quorz_lasterr(), "cannot print 3");
}

TEST(TypeApi, AllocationFailureIsARejection) {
    const char *cases[][2] = {{"string", "x"},       {"hexBinary", "0a"}, {"oid", "1.3"},
                              {"binary", "QQ=="},    {"NMTOKENS", "a b"}, {"hexString", "0a"},
                              {"octet-list", "1.2"}, {"token", " a "}};
    for (const auto &c : cases) {
        const char *name = c[0];
        // Parses the text once with memory available, so that the failure below can only come from
        // the allocator and not from a bad sample.
        ASSERT_TRUE(ttest::canon(name, c[1]).has_value()) << name;
        quorz::mem::testing::fail_from(1);
        quorz_value_t v{};
        int rv = quorz_str2val(quorz_find_type(name), c[1], &v);
        // The result is saved and the allocator restored before any check runs, so a failing
        // expectation cannot leave later tests without memory. The error code must be
        // QUORZ_ERR_MALLOC, not the QUORZ_ERR_BADTYPE of a bad text.
        quorz::mem::testing::reset();
        EXPECT_EQ(rv, QUORZ_ERR) << name;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_MALLOC) << name;
    }
}

// Every text form honours snprintf rules for every buffer size.
TEST(TypeApi, TruncationForEveryForm) {
    // Many samples sit at an edge of their form: the lowest int32, the highest uint64, second 60
    // in a time, a negative year and a prefix of length 0.
    struct {
        const char *type;
        const char *text;
    } samples[] = {
        {"string", "hello world"},
        {"int32", "-2147483648"},
        {"uint64", "18446744073709551615"},
        {"double", "-1.25e-7"},
        {"boolean", "false"},
        {"inetAddressIPv4", "192.168.100.200"},
        {"inetAddressIPv6", "2001:db8::ff00:42:8329"},
        {"ipv4Prefix", "10.1.0.0/16"},
        {"ipv6Prefix", "2001:db8::/32"},
        {"ipv4-address-and-prefix-length", "10.1.2.3/8"},
        {"dottedQuad", "1.2.3.4"},
        {"hexBinary", "0aFF10"},
        {"hexString", "0a:ff:10"},
        {"hex-list", "01:02"},
        {"octet-list", "1.22.255"},
        {"binary", "aGVsbG8gd29ybGQ="},
        {"oid", "1.3.6.1.4.1.99999"},
        {"date", "2024-02-29+05:30"},
        {"time", "23:59:60.5Z"},
        {"dateTime", "-0044-03-15T12:00:00.000001-00:30"},
        {"duration", "P1Y2M3DT4H5M6S"},
        {"size", "S1G2M3K4B"},
        {"inetAddress", "www.example.com"},
        {"ipPrefix", "::/0"},
        {"NMTOKENS", "a b c"},
        {"IDREFS", "x y"},
        {"token", "  a  b  "},
    };
    for (const auto &s : samples) {
        quorz_type *t = ttest::type(s.type);
        ttest::Owned v;
        // Stops at the first sample that does not parse, because the two checks below need a real
        // value. One compares truncated output with snprintf's rules, the other parses the printed
        // text again.
        ASSERT_TRUE(ttest::parse(t, s.text, v)) << s.type << " " << s.text;
        EXPECT_TRUE(ttest::truncates_like_snprintf(t, v.v)) << s.type;
        EXPECT_TRUE(ttest::reparses(t, v.v)) << s.type;
    }
}

// Texts of every length up to and past the usual buffer sizes, with NUL bytes
// and high bytes, never crash and never yield a value that does not print.
TEST(TypeApi, ArbitraryTextsOfAnyLength) {
    const char *names[] = {"int32",       "uint64",    "double",    "inetAddressIPv6",
                           "ipv6Prefix",  "hexBinary", "hexString", "octet-list",
                           "binary",      "oid",       "dateTime",  "duration",
                           "size",        "NMTOKENS",  "language",  "dottedQuad",
                           "inetAddress", "boolean"};
    // The NUL piece is built with a count, since a "\0" literal would be taken as an empty string.
    // The picking expression below uses % 20, so that number must follow the size of this array.
    const std::string pieces[] = {"1",    "9", ":", ".", "/",
                                  "-",    "=", "T", "Z", "P",
                                  "S",    " ", "a", "F", std::string(1, '\0'),
                                  "\xff", "0", "+", "G", "B"};
    // A fixed seed makes every run try the same texts, so a failure can be repeated. Unsigned
    // arithmetic wraps around by definition, which the generator relies on. Its low bits repeat
    // quickly, so the picking expression shifts them away.
    unsigned seed = 12345;
    auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
    for (const char *name : names) {
        quorz_type *t = ttest::type(name);
        // Pairs such as 15 and 16 or 255 and 256 lie on both sides of a buffer boundary. With 18
        // types and 8 rounds, the 13 lengths make 1872 texts.
        for (std::size_t len : {0, 1, 2, 15, 16, 45, 46, 63, 64, 255, 256, 1024, 5000}) {
            for (int round = 0; round < 8; ++round) {
                std::string text;
                while (text.size() < len) text += pieces[(next() >> 8) % 20];
                text.resize(len);
                ttest::Owned v;
                // A NUL byte ends the C text the entry point sees.
                if (quorz_str2val(t, text.c_str(), &v.v) == QUORZ_OK) {
                    // Rejection is a fine outcome for a random text, so only accepted ones are
                    // checked further.
                    EXPECT_TRUE(ttest::print(t, v.v).has_value()) << name;
                }
            }
        }
    }
}

}  // namespace
