// Dates, times, date-and-times and durations.
#include "type_test_util.h"

namespace {

// Checks how dates, times and durations are parsed, printed and validated. The table pairs an
// input with its printed form, or with null where the text must be rejected. The other tests cover
// what printed text can't show: how a zone is stored in its two fields, and how validation and
// printing treat structs filled in by hand without parsing. Those structs use positional
// initializers, so they depend on the field order of the value types.
const ttest::TextCase kCases[] = {
    {"dateTime", "2024-02-29T24:00:00Z", "2024-02-29T24:00:00+00:00"},
    {"dateTime", "2023-02-29T10:00:00", nullptr},
    {"dateTime", "2024-01-01T12:60:00", nullptr},
    {"dateTime", "2024-01-01T24:00:01", nullptr},
    {"dateTime", "2024-01-01T24:00:00.1", nullptr},
    {"dateTime", "2024-01-01T25:00:00", nullptr},
    {"dateTime", "2024-01-01T23:59:60", "2024-01-01T23:59:60-00:00"},
    {"dateTime", "2024-01-01T23:59:61", nullptr},
    {"dateTime", "2024-01-01T10:00:00", "2024-01-01T10:00:00-00:00"},
    {"dateTime", "2024-01-01T10:00:00-00:00", "2024-01-01T10:00:00-00:00"},
    {"dateTime", "2024-01-01T10:00:00+00:00", "2024-01-01T10:00:00+00:00"},
    {"dateTime", "2024-01-01T10:00:00+05:30", "2024-01-01T10:00:00+05:30"},
    {"dateTime", "2024-01-01T10:00:00-05:30", "2024-01-01T10:00:00-05:30"},
    {"dateTime", "2024-01-01T10:00:00-00:30", "2024-01-01T10:00:00-00:30"},
    {"dateTime", "2024-01-01T10:00:00+5:3", "2024-01-01T10:00:00+05:03"},
    {"dateTime", "2024-01-01T10:00:00+05", nullptr},
    {"dateTime", "2024-01-01T10:00:00+05:30Z", nullptr},
    {"dateTime", "2024-01-01T10:00:00.5", "2024-01-01T10:00:00.500000-00:00"},
    {"dateTime", "2024-01-01T10:00:00.1234567", "2024-01-01T10:00:00.123456-00:00"},
    {"dateTime", "2024-01-01T10:00:00.", nullptr},
    {"dateTime", "2024-1-1T1:2:3", "2024-01-01T01:02:03-00:00"},
    {"dateTime", "2024-01-01 10:00:00", nullptr},
    {"dateTime", "2024-01-01", nullptr},
    {"dateTime", " 2024-01-01T10:00:00Z ", "2024-01-01T10:00:00+00:00"},
    {"date", "2024-02-29", "2024-02-29"},
    {"date", "2024-02-29Z", "2024-02-29Z"},
    {"date", "2024-02-29+00:00", "2024-02-29Z"},
    {"date", "2024-02-29-00:00", "2024-02-29"},
    {"date", "2024-02-29+01:00", "2024-02-29+01:00"},
    {"date", "1900-02-29", nullptr},
    {"date", "2000-02-29", "2000-02-29"},
    {"date", "-0400-02-29", "-400-02-29"},
    {"date", "-0100-02-29", nullptr},
    {"date", "0000-01-01", nullptr},
    {"date", "00001-01-01", nullptr},
    {"date", "0001-01-01", "0001-01-01"},
    {"date", "32767-12-31", "32767-12-31"},
    {"date", "32768-01-01", nullptr},
    {"date", "-32768-01-01", "-32768-01-01"},
    {"date", "-32769-01-01", nullptr},
    {"date", "99999999999999999999999-01-01", nullptr},
    {"date", "2024-13-01", nullptr},
    {"date", "2024-00-01", nullptr},
    {"date", "2024-04-31", nullptr},
    {"date", "2024-04-30", "2024-04-30"},
    {"date", "2024-001-01", nullptr},
    {"date", "2024-01-01T", nullptr},
    {"time", "24:00:00", "24:00:00"},
    {"time", "24:00:00Z", "24:00:00Z"},
    {"time", "23:59:59.999999+14:00", "23:59:59.999999+14:00"},
    {"time", "12:00:00-00:00", "12:00:00"},
    {"time", "12:00", nullptr},
    {"time", "12:00:00:00", nullptr},
    {"time", "123:00:00", nullptr},
    {"duration", "PT36H", "P0DT36H"},
    {"duration", "P1Y", "P1Y"},
    {"duration", "P", nullptr},
    {"duration", "PT", nullptr},
    {"duration", "P1YT", nullptr},
    {"duration", "PT1.5S", nullptr},
    {"duration", "P1Y2M3DT4H5M6S", "P1Y2M3DT4H5M6S"},
    {"duration", "P0D", "P0D"},
    {"duration", "PT0S", "P0D"},
    {"duration", "P1M", "P1M"},
    {"duration", "PT1M", "P0DT1M"},
    {"duration", "P1D1Y", nullptr},
    {"duration", "P1H", nullptr},
    {"duration", "PT1D", nullptr},
    {"duration", "P1Y1Y", nullptr},
    {"duration", "-P1Y", nullptr},
    {"duration", "P4294967295Y", "P4294967295Y"},
    {"duration", "P4294967296Y", nullptr},
    {"duration", "P1", nullptr},
    {"duration", "1Y", nullptr},
};

// Leap years follow the 400-year rule for negative years too: 2000 and -400 accept 29 February,
// while 1900 and -100 don't. Digits past the sixth of a fraction are cut and not rounded, so
// .1234567 prints as .123456. A missing zone prints as -00:00 in a dateTime but as nothing in a
// date or time. In durations the T decides what M means: P1M is a month, PT1M a minute, printed as
// P0DT1M.
TEST(TypeDateTime, TextForms) {
    for (const ttest::TextCase &c : kCases) ttest::check_text_form(c.type, c.text, c.printed);
}

// A text without a zone and one ending in -00:00 both store QUORZ_NO_TIMEZONE, whereas Z stores a
// real offset of zero. The minutes carry the sign as well as the hours: -05:30 becomes -5 and -30.
// For -00:30 the hours are 0 and can't show the sign, so it survives only in the minutes.
TEST(TypeDateTime, TimezoneFields) {
    struct {
        const char *text;
        int hours, minutes;
    } zones[] = {{"12:00:00", QUORZ_NO_TIMEZONE, 0},
                 {"12:00:00Z", 0, 0},
                 {"12:00:00-00:00", QUORZ_NO_TIMEZONE, 0},
                 {"12:00:00+05:30", 5, 30},
                 {"12:00:00-05:30", -5, 30},
                 {"12:00:00-00:30", 0, -30},
                 {"12:00:00+00:45", 0, 45}};
    for (const auto &z : zones) {
        ttest::Owned v;
        ASSERT_TRUE(ttest::parse(ttest::type("time"), z.text, v)) << z.text;
        EXPECT_EQ(v.v.val.time.timezone, z.hours) << z.text;
        // The minutes have no meaning without a zone, so the 0 in those rows is just a filler and
        // isn't compared.
        if (z.hours != QUORZ_NO_TIMEZONE) {
            EXPECT_EQ(v.v.val.time.timezone_minutes, z.minutes) << z.text;
        }
    }
}

TEST(TypeDateTime, ValidationOfValues) {
    quorz_type *dt = ttest::type("dateTime");
    quorz_value_t v{};
    v.type = C_DATETIME;
    // The order is year, month, day, hour, minute, second, microsecond, then the zone hours and
    // minutes. 2023 has no 29 February, so changing only the year to 2024 makes the same value
    // valid.
    v.val.datetime = {2023, 2, 29, 10, 0, 0, 0, 0, 0};
    EXPECT_FALSE(dt->validate(dt, nullptr, &v));
    v.val.datetime.year = 2024;
    EXPECT_TRUE(dt->validate(dt, nullptr, &v));
    // The largest valid fraction is 999999; a full million would be another second.
    v.val.datetime.micro = 1000000;
    EXPECT_FALSE(dt->validate(dt, nullptr, &v));
    quorz_type *t = ttest::type("time");
    quorz_value_t w{};
    w.type = C_TIME;
    // Hour 24 is valid only as the exact end of the day. Adding one microsecond below makes it
    // invalid, just as the text 24:00:00.1 is rejected in the table.
    w.val.time = {24, 0, 0, 0, QUORZ_NO_TIMEZONE, 0};
    EXPECT_TRUE(t->validate(t, nullptr, &w));
    w.val.time.micro = 1;
    EXPECT_FALSE(t->validate(t, nullptr, &w));
    quorz_type *d = ttest::type("date");
    quorz_value_t x{};
    x.type = C_DATE;
    // There is no year 0, and validation enforces this for built values as the parser does for
    // 0000-01-01.
    x.val.date = {0, 1, 1, QUORZ_NO_TIMEZONE, 0};
    EXPECT_FALSE(d->validate(d, nullptr, &x));
}

TEST(TypeDateTime, DurationValues) {
    quorz_type *t = ttest::type("duration");
    quorz_value_t v{};
    v.type = C_DURATION;
    // The last two fields are seconds and microseconds. This value is filled in by hand because
    // the parser rejects fractional seconds such as PT1.5S, so it is printed but not parsed back.
    v.val.duration = {0, 0, 0, 0, 0, 1, 500000};
    EXPECT_EQ(ttest::print(t, v), "P0DT1.500000S");
    // The fraction is padded to six digits. Without the leading zeros, 5 microseconds would read
    // as half a second.
    v.val.duration = {0, 0, 0, 0, 0, 0, 5};
    EXPECT_EQ(ttest::print(t, v), "P0DT0.000005S");
    // 4000000000 doesn't fit a signed 32-bit integer, so this fails if printing treats the field
    // as signed. With no fraction, the text can also be parsed back.
    v.val.duration = {4000000000u, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ttest::print(t, v), "P4000000000Y");
    EXPECT_TRUE(ttest::reparses(t, v));
}

}  // namespace
