// Dates, times and date-and-times: reading, validation and printing.
#include "type/builtin.h"
#include "type/text.h"

namespace quorz::type {
namespace {

// A fresh Tz means no timezone, marked in hours. The sign of an offset sits on hours, or on
// minutes when hours is 0: "-05:30" is held as -5 and 30, "-00:30" as 0 and -30.
struct Tz {
    int8_t hours = QUORZ_NO_TIMEZONE;
    int8_t minutes = 0;
};

// A cursor over a stripped text.
struct Reader {
    // Starts as an empty view; the readers below move pos forward and leave it just after what
    // they consumed.
    std::string_view s;
    std::size_t pos = 0;

    bool at_end() const { return pos == s.size(); }
    // Consumes c only on a match, so a caller can try another character at the same place after a
    // false.
    bool eat(char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // One or two digits.
    bool small(uint64_t &out) { return read_number(s, pos, 99, out, 2); }
};

// Works on the absolute year, so -4 is a leap year just as 4 is; 1900 is not, 2000 is.
bool leap(int year) {
    int y = year < 0 ? -year : year;
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// month must already be 1 to 12, as it indexes the table directly.
int month_length(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// The month is tested before the day because month_length may only be called with a valid month.
// February 29 passes for 2024 and fails for 2023.
bool date_ok(int year, int month, int day) {
    return year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= month_length(year, month);
}

// 24:00:00 is accepted as the end of a day, but with nothing after it: 24:00:01 fails. Second 60
// leaves room for a leap second and is accepted in whichever minute it appears.
bool time_ok(int hour, int min, int sec, uint32_t micro) {
    if (hour == 24) return min == 0 && sec == 0 && micro == 0;
    return hour >= 0 && hour <= 23 && min <= 59 && sec <= 60 && micro < 1000000;
}

// Year: optional "-", at most 4 digits when it begins with "0", within int16
// and not 0.
bool read_year(Reader &r, int &year) {
    bool neg = r.eat('-');
    std::size_t start = r.pos;
    uint64_t n;
    // The limit is that of the negative side, -32768; a positive 32768 is turned down two lines
    // below, once the sign is taken into account.
    if (!read_number(r.s, r.pos, 32768, n)) return false;
    // "0044" passes, "00044" does not.
    if (r.s[start] == '0' && r.pos - start > 4) return false;
    if (n == 0 || (!neg && n > 32767)) return false;
    year = neg ? -static_cast<int>(n) : static_cast<int>(n);
    return true;
}

// Checks the form only. "2023-02-31" is read here without complaint, so callers must follow with
// date_ok.
bool read_date(Reader &r, int &year, int &month, int &day) {
    uint64_t m, d;
    if (!read_year(r, year) || !r.eat('-') || !r.small(m) || !r.eat('-') || !r.small(d))
        return false;
    month = static_cast<int>(m);
    day = static_cast<int>(d);
    return true;
}

// hour ":" minute ":" second, then an optional fraction of up to six digits
// (further digits are read and ignored).
bool read_time(Reader &r, int &hour, int &min, int &sec, uint32_t &micro) {
    uint64_t h, m, s;
    if (!r.small(h) || !r.eat(':') || !r.small(m) || !r.eat(':') || !r.small(s)) return false;
    hour = static_cast<int>(h);
    min = static_cast<int>(m);
    sec = static_cast<int>(s);
    micro = 0;
    if (r.eat('.')) {
        int digits = 0;
        while (!r.at_end() && is_digit(r.s[r.pos])) {
            // Digits past the sixth are dropped, not rounded: ".1234567" gives 123456. They are
            // still counted, which keeps the scaling loop below from running.
            if (digits < 6) micro = micro * 10 + static_cast<uint32_t>(r.s[r.pos] - '0');
            ++digits;
            ++r.pos;
        }
        // A "." must be followed by at least one digit.
        if (digits == 0) return false;
        // Scales a short fraction to microseconds: ".5" gives 5 after one digit, then five more
        // rounds make it 500000.
        for (; digits < 6; ++digits) micro *= 10;
    }
    return true;
}

// "Z", "-00:00" (no timezone) or a signed hours ":" minutes offset; nothing at
// all is no timezone.
bool read_tz(Reader &r, Tz &tz) {
    // Set first because two paths return with the defaults untouched, the end of the text and
    // "-00:00"; both mean no timezone.
    tz = Tz{};
    if (r.at_end()) return true;
    if (r.eat('Z')) {
        tz.hours = 0;
        tz.minutes = 0;
        return r.at_end();
    }
    bool neg;
    if (r.eat('+'))
        neg = false;
    else if (r.eat('-'))
        neg = true;
    else
        return false;
    uint64_t h, m;
    // The offset has to be the last thing in the text, so the callers need no end check of their
    // own.
    if (!r.small(h) || !r.eat(':') || !r.small(m) || !r.at_end()) return false;
    if (neg && h == 0 && m == 0) return true;  // "-00:00": no timezone
    // With a nonzero hour the sign goes on hours and minutes stay positive. Zero cannot carry a
    // sign, so in the other branch the minutes take it.
    if (h != 0) {
        tz.hours = static_cast<int8_t>(neg ? -static_cast<int>(h) : static_cast<int>(h));
        tz.minutes = static_cast<int8_t>(m);
    } else {
        tz.hours = 0;
        tz.minutes = static_cast<int8_t>(neg ? -static_cast<int>(m) : static_cast<int>(m));
    }
    return true;
}

// The timezone suffix: "Z" for offset 0 when zulu is set (dates and times),
// nothing for no timezone (or "-00:00" for a date-and-time), else +hh:mm.
void put_tz(Sink &out, int hours, int minutes, bool date_time) {
    if (hours == QUORZ_NO_TIMEZONE) {
        if (date_time) out.put("-00:00");
        return;
    }
    // A date-and-time skips this case, so its offset 0 comes out as "+00:00".
    if (hours == 0 && minutes == 0 && !date_time) {
        out.put('Z');
        return;
    }
    // Undoes the sign rule of read_tz: -5 and 30, or 0 and -30, are both negative, and the
    // magnitudes are printed after the sign.
    bool neg = hours < 0 || (hours == 0 && minutes < 0);
    out.put(neg ? '-' : '+');
    out.put_padded(static_cast<uint64_t>(hours < 0 ? -hours : hours), 2);
    out.put(':');
    out.put_padded(static_cast<uint64_t>(minutes < 0 ? -minutes : minutes), 2);
}

void put_year(Sink &out, int year) {
    if (year < 0) {
        out.put('-');
        out.put_padded(static_cast<uint64_t>(-year), 3);
    } else {
        out.put_padded(static_cast<uint64_t>(year), 4);
    }
}

void put_time(Sink &out, int hour, int min, int sec, uint32_t micro) {
    out.put_padded(static_cast<uint64_t>(hour), 2);
    out.put(':');
    out.put_padded(static_cast<uint64_t>(min), 2);
    out.put(':');
    out.put_padded(static_cast<uint64_t>(sec), 2);
    // A zero fraction is left out; any other is written with six digits, so 500000 prints as
    // ".500000" and 5 as ".000005".
    if (micro) {
        out.put('.');
        out.put_padded(micro, 6);
    }
}

}  // namespace

// v is written only after the whole text has been read and checked, so a text that is refused
// leaves it as it was.
QUORZ_T2V_(date) {
    (void)self, (void)ctx;
    Reader r;
    if (!common_strip(std::string_view(text, len), r.s)) return 0;
    int year, month, day;
    Tz tz;
    // The order matters: date_ok may only see the numbers once read_date has set them, and read_tz
    // rejects anything left over at the end.
    if (!read_date(r, year, month, day) || !read_tz(r, tz) || !date_ok(year, month, day)) return 0;
    v->type = C_DATE;
    v->val.date.year = static_cast<int16_t>(year);
    v->val.date.month = static_cast<uint8_t>(month);
    v->val.date.day = static_cast<uint8_t>(day);
    v->val.date.timezone = tz.hours;
    v->val.date.timezone_minutes = tz.minutes;
    return 1;
}

// Prints the fields as they stand, without date_ok. "+00:00" on input comes back as "Z", and
// "-00:00" comes back as no suffix.
QUORZ_V2T_(date) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_DATE) return -1;
    const auto &d = v->val.date;
    Sink out(buf, size);
    put_year(out, d.year);
    out.put('-');
    out.put_padded(d.month, 2);
    out.put('-');
    out.put_padded(d.day, 2);
    put_tz(out, d.timezone, d.timezone_minutes, false);
    return out.finish();
}

// The tag is tested first, so the date fields are read only when the value holds a date.
QUORZ_VAL_(date) {
    (void)self, (void)ctx;
    return v->type == C_DATE && date_ok(v->val.date.year, v->val.date.month, v->val.date.day);
}

// Follows the same steps as the date reader: form, timezone, ranges, and only then the store into
// v.
QUORZ_T2V_(time) {
    (void)self, (void)ctx;
    Reader r;
    if (!common_strip(std::string_view(text, len), r.s)) return 0;
    int hour, min, sec;
    uint32_t micro;
    Tz tz;
    if (!read_time(r, hour, min, sec, micro) || !read_tz(r, tz) || !time_ok(hour, min, sec, micro))
        return 0;
    v->type = C_TIME;
    v->val.time.hour = static_cast<uint8_t>(hour);
    v->val.time.min = static_cast<uint8_t>(min);
    v->val.time.sec = static_cast<uint8_t>(sec);
    v->val.time.micro = micro;
    v->val.time.timezone = tz.hours;
    v->val.time.timezone_minutes = tz.minutes;
    return 1;
}

QUORZ_V2T_(time) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_TIME) return -1;
    const auto &t = v->val.time;
    Sink out(buf, size);
    put_time(out, t.hour, t.min, t.sec, t.micro);
    put_tz(out, t.timezone, t.timezone_minutes, false);
    return out.finish();
}

// Binding t reads nothing; its fields are looked at only after the tag test has passed.
QUORZ_VAL_(time) {
    (void)self, (void)ctx;
    const auto &t = v->val.time;
    return v->type == C_TIME && time_ok(t.hour, t.min, t.sec, t.micro);
}

// The upper-case "T" is required, and so are both halves. An hour of 24 is stored as 24 on the
// given day, not moved to hour 0 of the next one.
QUORZ_T2V_(datetime) {
    (void)self, (void)ctx;
    Reader r;
    if (!common_strip(std::string_view(text, len), r.s)) return 0;
    int year, month, day, hour, min, sec;
    uint32_t micro;
    Tz tz;
    if (!read_date(r, year, month, day) || !r.eat('T') || !read_time(r, hour, min, sec, micro) ||
        !read_tz(r, tz) || !date_ok(year, month, day) || !time_ok(hour, min, sec, micro))
        return 0;
    auto &d = v->val.datetime;
    v->type = C_DATETIME;
    d.year = static_cast<int16_t>(year);
    d.month = static_cast<uint8_t>(month);
    d.day = static_cast<uint8_t>(day);
    d.hour = static_cast<uint8_t>(hour);
    d.min = static_cast<uint8_t>(min);
    d.sec = static_cast<uint8_t>(sec);
    d.micro = micro;
    d.timezone = tz.hours;
    d.timezone_minutes = tz.minutes;
    return 1;
}

QUORZ_V2T_(datetime) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_DATETIME) return -1;
    const auto &d = v->val.datetime;
    Sink out(buf, size);
    put_year(out, d.year);
    out.put('-');
    out.put_padded(d.month, 2);
    out.put('-');
    out.put_padded(d.day, 2);
    out.put('T');
    put_time(out, d.hour, d.min, d.sec, d.micro);
    // The last argument selects the date-and-time suffixes, so a text read with "Z" prints with
    // "+00:00", and one without a timezone gains "-00:00".
    put_tz(out, d.timezone, d.timezone_minutes, true);
    return out.finish();
}

// Date and time are checked separately, by the same two rules the reader applies.
QUORZ_VAL_(datetime) {
    (void)self, (void)ctx;
    const auto &d = v->val.datetime;
    return v->type == C_DATETIME && date_ok(d.year, d.month, d.day) &&
           time_ok(d.hour, d.min, d.sec, d.micro);
}

}  // namespace quorz::type
