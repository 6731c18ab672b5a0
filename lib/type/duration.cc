// Durations: "P" with year, month and day parts, then "T" with hour, minute
// and second parts.
#include "type/builtin.h"
#include "type/text.h"

namespace quorz::type {
namespace {

// Reads the parts whose units are listed, in that order, each optional; false
// on a malformed part. count is the number of parts read.
bool read_parts(std::string_view s, std::size_t &pos, const char *units, uint32_t *fields,
                int &count) {
    count = 0;
    int next = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        uint64_t n;
        if (!read_number(s, pos, UINT32_MAX, n) || pos == s.size()) return false;
        int u = next;
        while (units[u] && units[u] != s[pos]) ++u;
        if (!units[u]) return false;
        fields[u] = static_cast<uint32_t>(n);
        ++pos;
        next = u + 1;
        ++count;
    }
    return true;
}

}  // namespace

QUORZ_T2V_(duration) {
    (void)self, (void)ctx;
    std::string_view s;
    if (!common_strip(std::string_view(text, len), s)) return 0;
    if (s.empty() || s[0] != 'P') return 0;
    std::size_t pos = 1;
    uint32_t date[3] = {0, 0, 0}, time[3] = {0, 0, 0};
    int ndate, ntime = 0;
    if (!read_parts(s, pos, "YMD", date, ndate)) return 0;
    bool has_t = pos < s.size() && s[pos] == 'T';
    if (has_t) {
        ++pos;
        if (!read_parts(s, pos, "HMS", time, ntime) || ntime == 0) return 0;
    } else if (ndate == 0) {
        return 0;
    }
    if (pos != s.size()) return 0;
    auto &d = v->val.duration;
    v->type = C_DURATION;
    d.years = date[0];
    d.months = date[1];
    d.days = date[2];
    d.hours = time[0];
    d.mins = time[1];
    d.secs = time[2];
    d.micros = 0;
    return 1;
}

// Fields are unsigned 32-bit and print as such.
QUORZ_V2T_(duration) {
    (void)self, (void)ctx, (void)strp;
    if (v->type != C_DURATION) return -1;
    const auto &d = v->val.duration;
    Sink out(buf, size);
    out.put('P');
    if (d.years) out.put_u64(d.years), out.put('Y');
    if (d.months) out.put_u64(d.months), out.put('M');
    if (d.days) out.put_u64(d.days), out.put('D');
    if (!d.years && !d.months && !d.days) out.put("0D");
    if (d.hours || d.mins || d.secs || d.micros) {
        out.put('T');
        if (d.hours) out.put_u64(d.hours), out.put('H');
        if (d.mins) out.put_u64(d.mins), out.put('M');
        if (d.micros) {
            out.put_u64(d.secs);
            out.put('.');
            out.put_padded(d.micros, 6);
            out.put('S');
        } else if (d.secs) {
            out.put_u64(d.secs), out.put('S');
        }
    }
    return out.finish();
}

QUORZ_VAL_(duration) {
    (void)self, (void)ctx;
    return v->type == C_DURATION;
}

}  // namespace quorz::type
