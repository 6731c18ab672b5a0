// Integers, double, boolean, size and the derived integer types.
#include <cmath>

#include "type_test_util.h"

namespace {

// Accepted texts with their printed form, and rejected texts.
const ttest::TextCase kCases[] = {
    {"int32", "42", "42"},
    {"int32", " \t42\n ", "42"},
    {"int32", "4 2", nullptr},
    {"int32", "", nullptr},
    {"int32", "   ", nullptr},
    {"int32", "+", nullptr},
    {"int32", "-", nullptr},
    {"int32", "+-1", nullptr},
    {"int32", "0x10", nullptr},
    {"int32", "1e3", nullptr},
    {"int32", "2147483647", "2147483647"},
    {"int32", "-2147483648", "-2147483648"},
    {"int32", "2147483648", nullptr},
    {"int32", "-2147483649", nullptr},
    {"int32", "-0", "0"},
    {"int32", "+17", "17"},
    {"int8", "+12", "12"},
    {"int8", "-128", "-128"},
    {"int8", "127", "127"},
    {"int8", "128", nullptr},
    {"int8", "200", nullptr},
    {"int8", "-129", nullptr},
    {"int16", "-32768", "-32768"},
    {"int16", "32767", "32767"},
    {"int16", "32768", nullptr},
    {"int64", "-9223372036854775808", "-9223372036854775808"},
    {"int64", "9223372036854775807", "9223372036854775807"},
    {"int64", "9223372036854775808", nullptr},
    {"int64", "-9223372036854775809", nullptr},
    {"uint8", "+12", nullptr},
    {"uint8", "-0", nullptr},
    {"uint8", "255", "255"},
    {"uint8", "256", nullptr},
    {"uint16", "65535", "65535"},
    {"uint16", "65536", nullptr},
    {"uint32", "4294967295", "4294967295"},
    {"uint32", "4294967296", nullptr},
    {"uint64", "18446744073709551615", "18446744073709551615"},
    {"uint64", "18446744073709551616", nullptr},
    {"uint64", "99999999999999999999999", nullptr},
    // Leading zeros do not count toward the 24 significant digits.
    {"uint64", "000000000000000000000000000000000042", "42"},
    {"int64", "-00000000000000000000000000000009223372036854775808", "-9223372036854775808"},
    {"uint64", "1234567890123456789012345", nullptr},
    {"unsignedByte", "7", "7"},
    {"inetPortNumber", "8080", "8080"},
    {"Counter64", "5", "5"},
    {"integer", "-5", "-5"},
    {"boolean", "true", "true"},
    {"boolean", " 1 ", "true"},
    {"boolean", "false", "false"},
    {"boolean", "0", "false"},
    {"boolean", "TRUE", nullptr},
    {"boolean", "yes", nullptr},
    {"boolean", "", nullptr},
    {"double", "1.5", "1.5"},
    {"double", " -2.25e3 ", "-2250"},
    {"double", "0x10", "16"},
    {"double", "inf", "INF"},
    {"double", "1e400", "INF"},
    {"double", "1.0.0", nullptr},
    {"double", "", nullptr},
    {"double", "1 0", nullptr},
    {"double", "abc", nullptr},
    {"decimal", "3", "3"},
    {"size", "S1G512M", "S1G512M"},
    {"size", "S0B", "S0B"},
    {"size", "S1024B", "S1K"},
    {"size", "S2K3B", "S2K3B"},
    {"size", "S1M", "S1M"},
    {"size", "S5", nullptr},
    {"size", "S", nullptr},
    {"size", "S1B2K", nullptr},
    {"size", "S1G1G", nullptr},
    {"size", "S1X", nullptr},
    {"size", "1B", nullptr},
    {"size", "S4294967296B", nullptr},
    {"size", "S4294967295B", "S3G1023M1023K1023B"},
    {"nonPositiveInteger", "0", "0"},
    {"nonPositiveInteger", "-7", "-7"},
    {"nonPositiveInteger", "1", nullptr},
    {"negativeInteger", "0", nullptr},
    {"negativeInteger", "-1", "-1"},
    {"nonNegativeInteger", "0", "0"},
    {"nonNegativeInteger", "-1", nullptr},
    {"positiveInteger", "0", nullptr},
    {"positiveInteger", "1", "1"},
    {"positiveInteger", "18446744073709551615", "18446744073709551615"},
};

// Signed types accept a leading plus, unsigned ones refuse any sign, even in -0. Hexadecimal is
// accepted for double but not for int32. In a size, units must come in falling order without
// repeats, so S1B2K and S1G1G fail. Printing uses the largest units that fit: S1024B becomes S1K,
// and 4294967295, one less than 4G, becomes S3G1023M1023K1023B.
TEST(TypeNumbers, TextForms) {
    for (const ttest::TextCase &c : kCases) ttest::check_text_form(c.type, c.text, c.printed);
}

// The kind tells a caller which member of the value union to read, so each type must produce a
// fixed one. Types without a kind of their own use a 64-bit one: size and positiveInteger give
// C_UINT64, while negativeInteger gives C_INT64.
TEST(TypeNumbers, KindsProduced) {
    struct {
        const char *type;
        const char *text;
        uint32_t kind;
    } kinds[] = {{"int8", "1", C_INT8},
                 {"int16", "1", C_INT16},
                 {"int32", "1", C_INT32},
                 {"int64", "1", C_INT64},
                 {"uint8", "1", C_UINT8},
                 {"uint16", "1", C_UINT16},
                 {"uint32", "1", C_UINT32},
                 {"uint64", "1", C_UINT64},
                 {"double", "1", C_DOUBLE},
                 {"boolean", "1", C_BOOL},
                 {"size", "S1B", C_UINT64},
                 {"negativeInteger", "-1", C_INT64},
                 {"positiveInteger", "1", C_UINT64}};
    for (const auto &k : kinds) {
        ttest::Owned v;
        // The assertion stops the test on a rejected text, so the kind below is read only from a
        // value that was parsed.
        ASSERT_TRUE(ttest::parse(ttest::type(k.type), k.text, v)) << k.type;
        EXPECT_EQ(v.v.type, k.kind) << k.type;
    }
}

TEST(TypeNumbers, SizeValues) {
    ttest::Owned v;
    ASSERT_TRUE(ttest::parse(ttest::type("size"), "S1G512M", v));
    // One G is 1073741824 and 512 M is 536870912, which add up to 1610612736.
    EXPECT_EQ(v.v.val.u64, 1610612736u);
    // Sizes of a terabyte and more keep their high bits.
    quorz_value_t big{};
    big.type = C_UINT64;
    // The constant is 64 bits wide before the shift, since shifting a 32-bit one by 40 would be
    // undefined. G is the largest unit printed, so 2^40 comes out as 1024G, and the remaining 5 as
    // 5B.
    big.val.u64 = (uint64_t{1} << 40) + 5;
    EXPECT_EQ(ttest::print(ttest::type("size"), big), "S1024G5B");
    big.val.u64 = UINT64_MAX;
    EXPECT_TRUE(ttest::reparses(ttest::type("size"), big));
}

TEST(TypeNumbers, DoubleSpecialValues) {
    ttest::Owned v;
    ASSERT_TRUE(ttest::parse(ttest::type("double"), "nan", v));
    // NaN compares unequal even to itself, so an equality check could never pass here.
    EXPECT_TRUE(std::isnan(v.v.val.d));
    // Special values print in upper case whatever the case of the input, as inf does in the table.
    EXPECT_EQ(ttest::print(ttest::type("double"), v.v), "NAN");
    // A text longer than the conversion's stack copy.
    std::string long_text = "1." + std::string(300, '0') + "1";
    ttest::Owned w;
    ASSERT_TRUE(ttest::parse(ttest::type("double"), long_text, w));
    // The final digit adds 10^-301, far below the spacing of doubles near 1, so the nearest double
    // is exactly 1.0 and an exact comparison is right. The check is about accepting a long text,
    // not about precision.
    EXPECT_EQ(w.v.val.d, 1.0);
}

// Printing goes by the kind tag and not by the number: 5 would fit an int32, but the value is
// tagged C_INT64 and is refused.
TEST(TypeNumbers, PrintRejectsOtherKinds) {
    quorz_value_t v{};
    v.type = C_INT64;
    v.val.i64 = 5;
    EXPECT_EQ(quorz_val2str(ttest::type("int32"), &v, nullptr, 0), -1);
    // The error code and message describe the failed call just above, so they are checked before
    // the next conversion runs.
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    EXPECT_STREQ(quorz_lasterr(), "Invalid value for type");
    // With a null buffer of size 0, a successful call still returns the length of the text, here 1
    // for "5". The same value under its matching type shows that the earlier failure came from the
    // kind and not from the missing buffer.
    EXPECT_EQ(quorz_val2str(ttest::type("int64"), &v, nullptr, 0), 1);
}

}  // namespace
