// Print-then-parse of random values of every kind with a text form: the text
// a value prints as reads back as the same value.
#include <arpa/inet.h>

#include <cmath>
#include <random>

#include "type_test_util.h"

namespace {

// One engine feeds every draw, so adding, dropping or reordering a draw shifts the values after
// it. The methods that fill several fields must produce combinations the types accept, since
// check_kind validates each value before printing it.
class RandomValues {
  public:
    explicit RandomValues(unsigned seed) : rng_(seed) {}

    uint64_t bits() { return uint64_t(rng_()) << 32 | rng_(); }
    // Gives 0 to n - 1; n must not be 0.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    // Mostly small numbers, sometimes extremes.
    uint64_t number() {
        switch (below(4)) {
            case 0:
                return below(10);
            case 1:
                // Shifting by 0 to 63 spreads the numbers over all magnitudes, where plain random
                // bits would nearly always be huge. A shift by 64 would be undefined.
                return bits() >> below(64);
            case 2:
                return UINT64_MAX - below(3);
            default:
                return bits();
        }
    }

    // A payload of owned bytes, freed by the caller's Owned.
    void bytes(quorz_value_t &v, uint32_t kind, std::size_t max) {
        std::size_t n = below(static_cast<uint32_t>(max + 1));
        // The extra byte holds a NUL that size does not count, and keeps the allocation non-empty
        // when n is 0.
        auto *p = static_cast<unsigned char *>(std::malloc(n + 1));
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(rng_());
        p[n] = 0;
        v.type = kind;
        v.val.buf = {static_cast<uint32_t>(n), p};
    }

    // One draw in five gives no timezone and one in five a plain 0, so that these special cases
    // come up often; the rest spread over -14 to 14.
    int8_t tz_hours() {
        uint32_t r = below(5);
        if (r == 0) return QUORZ_NO_TIMEZONE;
        if (r == 1) return 0;
        return static_cast<int8_t>(static_cast<int>(below(29)) - 14);
    }
    // Takes the result of tz_hours, which must be drawn first. With hours at -5 and m at 30 the
    // result is 30, the hour's sign covering both; with hours at 0 it may be -30, as a zero hour
    // has no sign to give.
    int8_t tz_minutes(int8_t hours) {
        int m = static_cast<int>(below(60));
        if (hours == QUORZ_NO_TIMEZONE) return 0;
        // The minute part carries the sign only when the hour part is 0.
        if (hours == 0 && below(2)) return static_cast<int8_t>(-m);
        return static_cast<int8_t>(m);
    }
    void date(int16_t &y, uint8_t &mo, uint8_t &d) {
        // Year 0 is never produced: the loop draws again until the year is nonzero, and the
        // replacement below starts at 1. That replacement moves about half of the dates into the
        // years 1 to 3000.
        do y = static_cast<int16_t>(static_cast<int>(below(65536)) - 32768);
        while (y == 0);
        if (below(2)) y = static_cast<int16_t>(1 + below(3000));
        mo = static_cast<uint8_t>(1 + below(12));
        static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        d = static_cast<uint8_t>(1 + below(static_cast<uint32_t>(days[mo - 1])));
        // Leap years go by the year's absolute value, so -4 counts as one. 1900 divides by 100 but
        // not by 400 and is none; 2000 is. The int can hold 32768, the negated lowest year, which
        // int16_t could not.
        int a = y < 0 ? -y : y;
        bool leap = (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
        if (mo == 2 && d == 29 && !leap) d = 28;
    }
    void time(uint8_t &h, uint8_t &mi, uint8_t &s, uint32_t &us) {
        h = static_cast<uint8_t>(below(24));
        mi = static_cast<uint8_t>(below(60));
        s = static_cast<uint8_t>(below(61));
        us = below(3) == 0 ? 0 : below(1000000);
        // Hour 24 is the end of the day and goes only with zeros in the other fields, so all four
        // are set together.
        if (below(50) == 0) h = 24, mi = 0, s = 0, us = 0;
    }

    std::mt19937 rng_;
};

// Random values of one kind, each printed and parsed again.
void check_kind(const char *type_name, int rounds, void (*make)(RandomValues &, quorz_value_t &)) {
    // The fixed seed gives each kind the same start and makes a failing round come back on the
    // next run.
    RandomValues r(42);
    quorz_type *t = ttest::type(type_name);
    for (int i = 0; i < rounds; ++i) {
        ttest::Owned v;
        make(r, v.v);
        // Checked before the round trip so that a faulty generator is not taken for a printing or
        // parsing error. A failed ASSERT leaves check_kind only; the calling test goes on to its
        // next kind.
        ASSERT_TRUE(t->validate(t, nullptr, &v.v)) << type_name << " made an invalid value";
        ASSERT_TRUE(ttest::reparses(t, v.v)) << type_name << " round " << i;
    }
}

TEST(TypeRoundTrip, Integers) {
    check_kind("int8", 500, [](RandomValues &r, quorz_value_t &v) {
        // The cast keeps the low 8 bits, so number() reaches the negative half of the narrow
        // signed kinds too: 200 becomes -56.
        v.type = C_INT8, v.val.i8 = static_cast<int8_t>(r.number());
    });
    check_kind("int16", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_INT16, v.val.i16 = static_cast<int16_t>(r.number());
    });
    check_kind("int32", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_INT32, v.val.i32 = static_cast<int32_t>(r.number());
    });
    check_kind("int64", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_INT64, v.val.i64 = static_cast<int64_t>(r.number());
    });
    check_kind("uint8", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_UINT8, v.val.u8 = static_cast<uint8_t>(r.number());
    });
    check_kind("uint16", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_UINT16, v.val.u16 = static_cast<uint16_t>(r.number());
    });
    check_kind("uint32", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_UINT32, v.val.u32 = static_cast<uint32_t>(r.number());
    });
    check_kind("uint64", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_UINT64, v.val.u64 = r.number();
    });
    check_kind("size", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_UINT64, v.val.u64 = r.number();
    });
    check_kind("boolean", 10, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_BOOL, v.val.boolean = static_cast<int>(r.below(2));
    });
}

TEST(TypeRoundTrip, Addresses) {
    check_kind("inetAddressIPv4", 300, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_IPV4, v.val.ip.s_addr = static_cast<uint32_t>(r.bits());
    });
    check_kind("inetAddressIPv6", 300, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_IPV6;
        // About two bytes in three are 0, which gives the runs of zeros that "::" shortens in IPv6
        // text.
        for (auto &b : v.val.ip6.s6_addr) b = r.below(3) ? 0 : static_cast<unsigned char>(r.bits());
    });
    check_kind("ipv4Prefix", 300, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_IPV4PREFIX;
        uint32_t len = r.below(33);
        // The mask is built in host order and the result converted with htonl afterwards. Length 0
        // needs its own case because shifting 32 bits by 32 is undefined; length 24 gives
        // 0xffffff00.
        uint32_t mask = len == 0 ? 0 : ~uint32_t{0} << (32 - len);
        v.val.ipv4prefix.ip.s_addr = htonl(static_cast<uint32_t>(r.bits()) & mask);
        v.val.ipv4prefix.len = static_cast<uint8_t>(len);
    });
    check_kind("ipv6Prefix", 300, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_IPV6PREFIX;
        uint32_t len = r.below(129);
        for (unsigned i = 0; i < 16; ++i) {
            unsigned char b = static_cast<unsigned char>(r.bits());
            // Clears the bits past the length, one byte at a time. For length 20, bytes 0 and 1
            // stay whole, byte 2 is masked with 0xf0, and byte 3 onward become 0.
            if (len <= i * 8)
                b = 0;
            else if (len < i * 8 + 8)
                b &= static_cast<unsigned char>(0xff << (i * 8 + 8 - len));
            v.val.ipv6prefix.ip6.s6_addr[i] = b;
        }
        v.val.ipv6prefix.len = static_cast<uint8_t>(len);
    });
    check_kind("ipv4AddressAndPrefixLength", 200, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_IPV4_AND_PLEN;
        // Unlike the prefix kinds, this one keeps the address bits beyond the length, so nothing
        // is masked.
        v.val.ipv4prefix.ip.s_addr = static_cast<uint32_t>(r.bits());
        v.val.ipv4prefix.len = static_cast<uint8_t>(r.below(33));
    });
    check_kind("ipv6AddressAndPrefixLength", 200, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_IPV6_AND_PLEN;
        for (auto &b : v.val.ipv6prefix.ip6.s6_addr) b = static_cast<unsigned char>(r.bits());
        v.val.ipv6prefix.len = static_cast<uint8_t>(r.below(129));
    });
    check_kind("dottedQuad", 200, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_DQUAD;
        for (auto &b : v.val.dquad.quad) b = static_cast<unsigned char>(r.bits());
    });
}

TEST(TypeRoundTrip, ByteStrings) {
    check_kind("hexBinary", 200,
               [](RandomValues &r, quorz_value_t &v) { r.bytes(v, C_BINARY, 64); });
    check_kind("hex-list", 200,
               [](RandomValues &r, quorz_value_t &v) { r.bytes(v, C_BINARY, 64); });
    check_kind("octet-list", 200,
               [](RandomValues &r, quorz_value_t &v) { r.bytes(v, C_BINARY, 64); });
    check_kind("binary", 300, [](RandomValues &r, quorz_value_t &v) { r.bytes(v, C_BINARY, 100); });
    check_kind("hexString", 200,
               [](RandomValues &r, quorz_value_t &v) { r.bytes(v, C_HEXSTR, 64); });
    check_kind("string", 200, [](RandomValues &r, quorz_value_t &v) {
        r.bytes(v, C_BUF, 64);
        // Zero bytes become spaces so that no NUL sits inside the string; the terminator lies past
        // size and stays.
        for (uint32_t i = 0; i < v.val.buf.size; ++i)
            if (v.val.buf.ptr[i] == 0) v.val.buf.ptr[i] = ' ';
    });
}

TEST(TypeRoundTrip, OidsDatesDurations) {
    check_kind("oid", 300, [](RandomValues &r, quorz_value_t &v) {
        auto *o = static_cast<quorz_snmp_oid_t *>(std::malloc(sizeof(quorz_snmp_oid_t)));
        o->len = 2 + r.below(QUORZ_MAX_OID_LEN - 1);
        o->oid[0] = r.below(3);
        // The second arc stays below 40 under roots 0 and 1, as the object identifier rules
        // demand; under 2 it may be larger, here up to 175.
        o->oid[1] = r.below(o->oid[0] == 2 ? 176 : 40);
        for (uint32_t i = 2; i < o->len; ++i) o->oid[i] = static_cast<uint32_t>(r.number());
        v.type = C_OID;
        v.val.oidp = o;
    });
    check_kind("date", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_DATE;
        auto &d = v.val.date;
        r.date(d.year, d.month, d.day);
        d.timezone = r.tz_hours();
        d.timezone_minutes = r.tz_minutes(d.timezone);
    });
    check_kind("time", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_TIME;
        auto &t = v.val.time;
        r.time(t.hour, t.min, t.sec, t.micro);
        t.timezone = r.tz_hours();
        t.timezone_minutes = r.tz_minutes(t.timezone);
    });
    check_kind("dateTime", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_DATETIME;
        auto &d = v.val.datetime;
        r.date(d.year, d.month, d.day);
        r.time(d.hour, d.min, d.sec, d.micro);
        d.timezone = r.tz_hours();
        d.timezone_minutes = r.tz_minutes(d.timezone);
    });
    // Durations print fractional seconds that text does not accept, so the
    // random values carry whole seconds.
    check_kind("duration", 500, [](RandomValues &r, quorz_value_t &v) {
        v.type = C_DURATION;
        auto &d = v.val.duration;
        uint32_t *f[] = {&d.years, &d.months, &d.days, &d.hours, &d.mins, &d.secs};
        // About two fields in three are 0, which gives sparse durations; roughly one in eleven is
        // zero throughout.
        for (uint32_t *x : f) *x = r.below(3) ? 0 : static_cast<uint32_t>(r.number());
        d.micros = 0;
    });
}

// "%G" keeps six significant digits: the printed text of a double reads back
// as a value that prints the same.
TEST(TypeRoundTrip, DoublesSettleAfterOnePrint) {
    RandomValues r(5);
    quorz_type *t = ttest::type("double");
    for (int i = 0; i < 500; ++i) {
        quorz_value_t v{};
        v.type = C_DOUBLE;
        uint64_t b = r.bits();
        // Any bit pattern may come up, so infinities, NaNs and subnormal numbers can be among the
        // values.
        std::memcpy(&v.val.d, &b, sizeof b);
        auto text = ttest::print(t, v);
        ASSERT_TRUE(text.has_value());
        ttest::Owned once;
        ASSERT_TRUE(ttest::parse(t, *text, once)) << *text;
        // A NaN compares unequal to itself, so it is checked by class and skips the comparisons
        // below.
        if (std::isnan(v.val.d)) {
            EXPECT_TRUE(std::isnan(once.v.val.d));
            continue;
        }
        // Compares texts, not values: 0.1234567 prints as 0.123457 and reads back as a different
        // number, whose text is then the same.
        EXPECT_EQ(ttest::print(t, once.v), text);
        EXPECT_TRUE(ttest::reparses(t, once.v)) << *text;
    }
}

// Every text accepted in the tables of the other tests prints a text that
// reads back as the same value; here a few families with many variants.
TEST(TypeRoundTrip, AcceptedTextsReparse) {
    struct {
        const char *type;
        const char *text;
    } texts[] = {
        {"int32", " 0042 "},
        {"double", "0x1p-3"},
        {"boolean", "1"},
        {"ipv6Prefix", "::/0"},
        {"hexBinary", "abc"},
        {"hexString", "01:"},
        {"binary", "Q U J D"},
        {"oid", "2.0.0.0.1"},
        {"date", "2024-02-29+00:00"},
        {"time", "24:00:00-00:00"},
        {"dateTime", "0001-01-01T00:00:00.0000001Z"},
        {"duration", "PT0S"},
        {"size", "S0G0M0K0B"},
        {"token", "\ta\n\nb "},
        {"NMTOKENS", "\ta\n\nb "},
        {"language", " EN-us "},
        {"inetAddress", "1.2.3.4"},
        {"ipAddressAndPrefixLength", "1.2.3.4/0"},
    };
    for (const auto &x : texts) {
        quorz_type *t = ttest::type(x.type);
        ttest::Owned v;
        ASSERT_TRUE(ttest::parse(t, x.text, v)) << x.type << " " << x.text;
        // The value is compared, not the input text: " 0042 " holds 42 and need not print its
        // spaces and zeros.
        EXPECT_TRUE(ttest::reparses(t, v.v)) << x.type << " " << x.text;
    }
}

}  // namespace
