// Byte-string encodings and object identifiers; Base64 is checked against
// OpenSSL's encoder.
#include <openssl/evp.h>

#include <random>

#include "type_test_util.h"

namespace {

// Converts byte-string and object identifier texts to values and back, comparing the results with
// fixed expectations and with OpenSSL. The table feeds the first test, where a null third column
// means the text must be rejected and any other entry is the expected printed form. Later tests
// look inside the value at its kind, size and bytes, then at hand-built identifiers that no text
// could produce. The last test sends random bytes through printing and parsing, so both directions
// are compared with the same reference text.
const ttest::TextCase kCases[] = {
    {"hexBinary", "0aFf", "0AFF"},
    {"hexBinary", "", ""},
    {"hexBinary", "abc", "AB"},
    {"hexBinary", " 0102 ", "0102"},
    {"hexBinary", "01 02", nullptr},
    {"hexBinary", "0g", nullptr},
    {"hexBinary", "01:02", nullptr},
    {"hexString", "0A:ff:10", "0a:ff:10"},
    {"hexString", "", ""},
    {"hexString", "01:", "01"},
    {"hexString", "1:2", nullptr},
    {"hexString", "0102", nullptr},
    {"hexString", "01::02", nullptr},
    {"hexString", ":01", nullptr},
    {"hex-list", "de:ad:BE:ef", "de:ad:be:ef"},
    {"hex-list", "zz", nullptr},
    {"octet-list", "1.22.255", "1.22.255"},
    {"octet-list", "", ""},
    {"octet-list", "007", "7"},
    {"octet-list", "256", nullptr},
    {"octet-list", "1..2", nullptr},
    {"octet-list", "1.2.", nullptr},
    {"octet-list", ".1", nullptr},
    {"octet-list", "1,2", nullptr},
    {"binary", "QQ==", "QQ=="},
    {"binary", "QQ", nullptr},
    {"binary", "QQ=", nullptr},
    {"binary", "QUI=", "QUI="},
    {"binary", "QUI", nullptr},
    {"binary", "QUJD", "QUJD"},
    {"binary", "QUJD=", nullptr},
    {"binary", "Q", nullptr},
    {"binary", "Q===", nullptr},
    {"binary", "QQ==QQ==", nullptr},
    {"binary", "QQ== \n", "QQ=="},
    {"binary", "QQ===", "QQ=="},
    {"binary", "Q U\nJ\tD", "QUJD"},
    {"binary", "", ""},
    {"binary", "!!QUJD!!", "QUJD"},
    {"base64Binary", "aGVsbG8=", "aGVsbG8="},
    {"oid", "1.3.6.1", "1.3.6.1"},
    {"oid", "1", nullptr},
    {"oid", "3.1", nullptr},
    {"oid", "2.175", "2.175"},
    {"oid", "2.176", nullptr},
    {"oid", "0.0", "0.0"},
    {"oid", "1.3.4294967295", "1.3.4294967295"},
    {"oid", "1.3.4294967296", nullptr},
    {"oid", "1..3", nullptr},
    {"oid", "1.3.", nullptr},
    {"oid", ".1.3", nullptr},
    {"oid", "1.3.x", nullptr},
    {"oid", " 1.3.06 ", "1.3.6"},
    {"oid", "", nullptr},
};

// The printed column is a normal form and may differ from the input: hexBinary prints upper case,
// hexString lower case, and octet-list turns 007 into 7.
TEST(TypeBinary, TextForms) {
    for (const ttest::TextCase &c : kCases) ttest::check_text_form(c.type, c.text, c.printed);
}

// The base64 letter Q has the value 16, so "QQ==" gives (16 << 2) | (16 >> 4) = 65, the single
// byte 0x41.
TEST(TypeBinary, KindsAndBytes) {
    ttest::Owned a, b, c;
    ASSERT_TRUE(ttest::parse(ttest::type("binary"), "QQ==", a));
    EXPECT_EQ(a.v.type, C_BINARY);
    ASSERT_EQ(a.v.val.buf.size, 1u);
    EXPECT_EQ(a.v.val.buf.ptr[0], 0x41);
    // This reads one byte past the counted size, so the parser must store a zero there that size
    // leaves out.
    EXPECT_EQ(a.v.val.buf.ptr[1], 0);
    ASSERT_TRUE(ttest::parse(ttest::type("hexString"), "ff:00", b));
    EXPECT_EQ(b.v.type, C_HEXSTR);
    // The zero byte in "ff:00" counts toward the size; the data is not a C string.
    EXPECT_EQ(b.v.val.buf.size, 2u);
    ASSERT_TRUE(ttest::parse(ttest::type("octet-list"), "", c));
    EXPECT_EQ(c.v.type, C_BINARY);
    EXPECT_EQ(c.v.val.buf.size, 0u);
    // An empty list is a value of size 0 with a non-null pointer, not a missing buffer.
    ASSERT_NE(c.v.val.buf.ptr, nullptr);
}

TEST(TypeBinary, OidLimitsAndValidation) {
    std::string text = "1.3";
    // "1.3" supplies two components and the loop adds 126, which makes 128, the longest identifier
    // accepted. One more is rejected below.
    for (int i = 2; i < 128; ++i) text += ".7";
    ttest::Owned v;
    ASSERT_TRUE(ttest::parse(ttest::type("oid"), text, v));
    EXPECT_EQ(v.v.val.oidp->len, 128u);
    EXPECT_TRUE(ttest::reparses(ttest::type("oid"), v.v));
    ttest::Owned w;
    EXPECT_FALSE(ttest::parse(ttest::type("oid"), text + ".7", w));

    quorz_type *t = ttest::type("oid");
    quorz_snmp_oid_t one = {{1}, 1};
    quorz_value_t o{};
    o.type = C_OID;
    // The value borrows a local object and is never freed here, so that object must outlive each
    // use of it.
    o.val.oidp = &one;
    // An identifier of one component is refused by printing as well as by validation, matching the
    // rejected text "1" in the table.
    EXPECT_EQ(quorz_val2str(t, &o, nullptr, 0), -1);
    EXPECT_FALSE(t->validate(t, nullptr, &o));
    // Components above 2^31 print unsigned.
    quorz_snmp_oid_t big = {{1, 3, 4000000000u}, 3};
    o.val.oidp = &big;
    EXPECT_EQ(ttest::print(t, o), "1.3.4000000000");
}

// Encoding random byte strings gives OpenSSL's text; decoding it gives the
// bytes back.
TEST(TypeBinary, Base64AgreesWithOpenSsl) {
    std::mt19937 rng(11);
    quorz_type *t = ttest::type("binary");
    // Consecutive lengths cover the three remainders modulo 3, and so no, one and two padding
    // characters, starting from empty input.
    for (int len = 0; len < 300; ++len) {
        std::string bytes(static_cast<std::size_t>(len), '\0');
        for (auto &b : bytes) b = static_cast<char>(rng());
        // Each started group of three bytes takes four characters, and EVP_EncodeBlock also writes
        // a terminating zero. For 4 bytes that is 4 * 2 + 1 = 9.
        std::string want(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(want.data()),
                                reinterpret_cast<const unsigned char *>(bytes.data()), len);
        // The returned count excludes the terminating zero, so this drops it before the
        // comparison.
        want.resize(static_cast<std::size_t>(n));
        quorz_value_t v{};
        v.type = C_BINARY;
        v.val.buf.size = static_cast<uint32_t>(len);
        v.val.buf.ptr = reinterpret_cast<unsigned char *>(bytes.data());
        EXPECT_EQ(ttest::print(t, v), want);
        ttest::Owned back;
        ASSERT_TRUE(ttest::parse(t, want, back)) << want;
        // Building the string from pointer and size keeps zero bytes, which are common in random
        // data.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(back.v.val.buf.ptr), back.v.val.buf.size),
                  bytes);
    }
}

}  // namespace
