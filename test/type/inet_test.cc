// Addresses, prefixes and dotted quads, checked against the C library's
// address conversions.
#include <arpa/inet.h>

#include <random>

#include "type_test_util.h"

namespace {

// Checks conversion of IPv4 and IPv6 addresses, prefixes, dotted quads and the unions built from
// them. Fixed rows give the expected printed form, or null for a text that must be rejected.
// Hand-built values then test validation apart from parsing. The last two tests use inet_pton and
// inet_ntop as the reference, first for random addresses and a few chosen texts, then for random
// texts, where acceptance must match as well as the resulting address.
const ttest::TextCase kCases[] = {
    {"inetAddressIPv4", " 10.0.0.1 ", "10.0.0.1"},
    {"inetAddressIPv4", "10.0.0", nullptr},
    {"inetAddressIPv4", "256.0.0.1", nullptr},
    {"inetAddressIPv4", "10.0.0.1/8", nullptr},
    {"inetAddressIPv4", "010.000.000.001", nullptr},
    {"inetAddressIPv6", "  2001:DB8::1", "2001:db8::1"},
    {"inetAddressIPv6", "::ffff:1.2.3.4", "::ffff:1.2.3.4"},
    {"inetAddressIPv6", "1:2:3:4:5:6:7:8:9", nullptr},
    {"inetAddressIPv6", "0000:0000:0000:0000:0000:ffff:255.255.255.255", "::ffff:255.255.255.255"},
    {"inetAddressIPv6", "0000:0000:0000:0000:0000:ffff:255.255.255.255 ", "::ffff:255.255.255.255"},
    {"inetAddressIPv6", "::1 ::2", nullptr},
    {"ipv4Prefix", "10.1.0.0/16", "10.1.0.0/16"},
    {"ipv4Prefix", "10.1.0.1/16", nullptr},
    {"ipv4Prefix", "10.0.0.0/0", nullptr},
    {"ipv4Prefix", "0.0.0.0/0", "0.0.0.0/0"},
    {"ipv4Prefix", "10.1.2.3/32", "10.1.2.3/32"},
    {"ipv4Prefix", "10.1.2.3/33", nullptr},
    {"ipv4Prefix", "10.1.2.0/0024", "10.1.2.0/24"},
    {"ipv4Prefix", "10.1.2.0/", nullptr},
    {"ipv4Prefix", "10.1.2.0/+24", nullptr},
    {"ipv4Prefix", "10.1.2.0", nullptr},
    {"ipv4Prefix", "10.1.2.0 /24", nullptr},
    {"ipv4Prefix", "10.128.0.0/9", "10.128.0.0/9"},
    {"ipv4Prefix", "10.192.0.0/9", nullptr},
    {"ipv4-address-and-prefix-length", "10.1.0.1/16", "10.1.0.1/16"},
    {"ipv4-address-and-prefix-length", "10.1.0.1/33", nullptr},
    {"ipv6Prefix", "2001:db8::/32", "2001:db8::/32"},
    {"ipv6Prefix", "2001:db8::1/64", nullptr},
    {"ipv6Prefix", "2001:db8::1/128", "2001:db8::1/128"},
    {"ipv6Prefix", "::/129", nullptr},
    {"ipv6Prefix", "::1/0", nullptr},
    {"ipv6-address-and-prefix-length", "2001:db8::1/64", "2001:db8::1/64"},
    {"dottedQuad", "1.2.3.4", "1.2.3.4"},
    {"dottedQuad", "001.02.0.255", "1.2.0.255"},
    {"dottedQuad", "1.2.3.256", nullptr},
    {"dottedQuad", "1.2.3", nullptr},
    {"dottedQuad", "1.2.3.4.5", nullptr},
    {"dottedQuad", "1..3.4", nullptr},
    {"dottedQuad", "1.2.3.4.", nullptr},
    {"inetAddress", "10.0.0.1", "10.0.0.1"},
    {"inetAddress", "::1", "::1"},
    {"inetAddress", "some.host", "some.host"},
    {"inetAddressIP", "some.host", nullptr},
    {"ipPrefix", "10.0.0.0/8", "10.0.0.0/8"},
    {"ipPrefix", "fe80::/10", "fe80::/10"},
    {"ipPrefix", "10.0.0.1/8", nullptr},
    {"ipAddressAndPrefixLength", "fe80::1/10", "fe80::1/10"},
};

TEST(TypeInet, TextForms) {
    for (const ttest::TextCase &c : kCases) ttest::check_text_form(c.type, c.text, c.printed);
}

// The kind of the parsed value records which member of the union matched. A text that is neither
// address form falls back to a host name held as C_BUF. inetAddressIP has no such member, so it
// validates the IPv4 value and refuses the name.
TEST(TypeInet, UnionsPickTheMemberKind) {
    ttest::Owned a, b, c;
    ASSERT_TRUE(ttest::parse(ttest::type("inetAddress"), "1.2.3.4", a));
    EXPECT_EQ(a.v.type, C_IPV4);
    ASSERT_TRUE(ttest::parse(ttest::type("inetAddress"), "::", b));
    EXPECT_EQ(b.v.type, C_IPV6);
    ASSERT_TRUE(ttest::parse(ttest::type("inetAddress"), "x", c));
    EXPECT_EQ(c.v.type, C_BUF);
    quorz_type *u = ttest::type("inetAddressIP");
    EXPECT_TRUE(u->validate(u, nullptr, &a.v));
    EXPECT_FALSE(u->validate(u, nullptr, &c.v));
}

TEST(TypeInet, PrefixValidation) {
    quorz_type *p4 = ttest::type("ipv4Prefix");
    quorz_value_t v{};
    v.type = C_IPV4PREFIX;
    // inet_pton stores the address in network byte order, which is the layout the value uses.
    inet_pton(AF_INET, "10.1.0.0", &v.val.ipv4prefix.ip);
    v.val.ipv4prefix.len = 16;
    EXPECT_TRUE(p4->validate(p4, nullptr, &v));
    v.val.ipv4prefix.len = 15;
    EXPECT_FALSE(p4->validate(p4, nullptr, &v));
    v.val.ipv4prefix.len = 33;
    EXPECT_FALSE(p4->validate(p4, nullptr, &v));
    quorz_type *p6 = ttest::type("ipv6Prefix");
    quorz_value_t w{};
    w.type = C_IPV6PREFIX;
    inet_pton(AF_INET6, "2001:db8::1", &w.val.ipv6prefix.ip6);
    w.val.ipv6prefix.len = 128;
    EXPECT_TRUE(p6->validate(p6, nullptr, &w));
    // The address ends in a set bit. It belongs to the prefix at length 128 but lies outside it at
    // 127.
    w.val.ipv6prefix.len = 127;
    EXPECT_FALSE(p6->validate(p6, nullptr, &w));
    quorz_type *ap = ttest::type("ipv6-address-and-prefix-length");
    // Both IPv6 kinds use the same struct, so only the kind tag changes here. The length is still
    // 127, which this type accepts because it allows host bits.
    w.type = C_IPV6_AND_PLEN;
    EXPECT_TRUE(ap->validate(ap, nullptr, &w));
    // Allowing host bits doesn't lift the limit of 128 on the length.
    w.val.ipv6prefix.len = 129;
    EXPECT_FALSE(ap->validate(ap, nullptr, &w));
}

// Random addresses print exactly as inet_ntop prints them, and parse as
// inet_pton parses them.
TEST(TypeInet, AgreesWithTheCLibrary) {
    // The fixed seed repeats the same addresses on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    quorz_type *t4 = ttest::type("inetAddressIPv4");
    quorz_type *t6 = ttest::type("inetAddressIPv6");
    for (int i = 0; i < 2000; ++i) {
        quorz_value_t v{};
        v.type = C_IPV6;
        for (auto &b : v.val.ip6.s6_addr) {
            // Runs of zero words exercise the "::" forms.
            b = (rng() % 3 == 0) ? 0 : static_cast<unsigned char>(rng());
        }
        // Every fourth address starts with 10 to 15 zero bytes, a long leading run that the random
        // bytes above would rarely give.
        if (i % 4 == 0) std::memset(v.val.ip6.s6_addr, 0, 10 + rng() % 6);
        // The size includes the terminating zero and is also large enough for the IPv4 text
        // written to the same buffer further down.
        char want[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, &v.val.ip6, want, sizeof want), nullptr);
        EXPECT_EQ(ttest::print(t6, v), want);
        ttest::Owned back;
        ASSERT_TRUE(ttest::parse(t6, want, back));
        EXPECT_EQ(std::memcmp(&back.v.val.ip6, &v.val.ip6, 16), 0);

        quorz_value_t w{};
        w.type = C_IPV4;
        // The bits are random, so byte order doesn't matter; both printers read the same stored
        // bytes.
        w.val.ip.s_addr = static_cast<uint32_t>(rng());
        ASSERT_NE(inet_ntop(AF_INET, &w.val.ip, want, sizeof want), nullptr);
        EXPECT_EQ(ttest::print(t4, w), want);
        EXPECT_TRUE(ttest::reparses(t4, w));
    }
    // Texts the C library rejects are rejected too, and the other way round.
    const char *texts[] = {
        "1.2.3.4",        "1.2.3.04",     "1.2.3",           "::",       ":::",  "1::2::3",
        "::ffff:1.2.3.4", "fe80::1%eth0", "1:2:3:4:5:6:7::", "12345::1", "g::1", "1.2.3.4.5"};
    // Each text goes to both parsers, so a valid address of one family also checks rejection by
    // the other. Don't add texts with outer spaces: the types trim them, as the table shows, but
    // inet_pton doesn't.
    for (const char *text : texts) {
        in6_addr a6;
        in_addr a4;
        ttest::Owned x, y;
        // inet_pton returns 1 only on success, so comparing with 1 turns its result into the same
        // yes or no that parse gives.
        EXPECT_EQ(ttest::parse(t6, text, x), inet_pton(AF_INET6, text, &a6) == 1) << text;
        EXPECT_EQ(ttest::parse(t4, text, y), inet_pton(AF_INET, text, &a4) == 1) << text;
    }
}

// Random short texts over the address alphabet: accepted exactly when the C
// library accepts them, with the same address.
TEST(TypeInet, RandomTextsLikeInetPton) {
    std::mt19937 rng(3);
    // Dots and colons appear twice to raise their share. The first 12 characters are the digits
    // and dots, which is the part used for IPv4 texts, so the order matters.
    const char alphabet[] = "0123456789..::abcdef";
    quorz_type *t4 = ttest::type("inetAddressIPv4");
    quorz_type *t6 = ttest::type("inetAddressIPv6");
    // Most random texts are malformed. These counts keep the test from passing on rejections
    // alone.
    int accepted4 = 0, accepted6 = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        // Lengths run from 0 to 25, so the empty text is tried too.
        std::size_t len = rng() % 26;
        bool v4 = i % 2 == 0;
        for (std::size_t k = 0; k < len; ++k)
            text += alphabet[rng() % (v4 ? 12 : sizeof alphabet - 1)];
        ttest::Owned v;
        if (v4) {
            in_addr a;
            bool want = inet_pton(AF_INET, text.c_str(), &a) == 1;
            ASSERT_EQ(ttest::parse(t4, text, v), want) << text;
            // The reference address is filled in only when inet_pton succeeds, so it must not be
            // read otherwise.
            if (want) {
                ++accepted4;
                EXPECT_EQ(v.v.val.ip.s_addr, a.s_addr) << text;
            }
        } else {
            in6_addr a;
            bool want = inet_pton(AF_INET6, text.c_str(), &a) == 1;
            ASSERT_EQ(ttest::parse(t6, text, v), want) << text;
            if (want) {
                ++accepted6;
                EXPECT_EQ(std::memcmp(&v.v.val.ip6, &a, 16), 0) << text;
            }
        }
    }
    // The sample holds accepted texts of both families.
    EXPECT_GT(accepted4, 50);
    EXPECT_GT(accepted6, 50);
}

}  // namespace
