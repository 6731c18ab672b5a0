// The written form of the AAA tables: the exact bytes the bridge saves.
#include <charconv>
#include <string>
#include <string_view>

#include "aaa_format.h"

namespace quorz::aaa {
namespace {

// The section heads carry their own blank lines: each line of a table ends in one newline, so the
// two that open the next head leave two empty lines between sections.
constexpr std::string_view kHead = "# auth file saved by quorz_aaa_bridge \n\n[users]\n\n";
constexpr std::string_view kGroupsHead = "\n\n[groups]\n\n";
constexpr std::string_view kCmdRulesHead = "\n\n[cmdrules]\n\n";
constexpr std::string_view kDataRulesHead = "\n\n[datarules]\n\n";

// An unset text adds nothing, so it gives the same bytes as an empty one.
void put_text(const Text &text, std::string &out) {
    if (text) out += *text;
}

void put_int(int n, std::string &out) {
    // The longest int, "-2147483648", takes 11 characters, so the conversion always fits and its
    // error code needs no test.
    char digits[16];
    auto res = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, res.ptr);
}

// Rule indexes are written the way "%d" writes them: an index above the
// largest int appears negative and reads back to the same index.
void put_index(uint32_t index, std::string &out) {
    // For example, 4294967295 is written as "-1".
    put_int(static_cast<int>(index), out);
}

// A failed write shows only in the stream's error indicator, which the owner of the stream has to
// test.
void put(std::FILE *out, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
}

}  // namespace

// A value outside the enumeration gives "?" instead of failing.
std::string_view action_word(int action) {
    switch (action) {
        case kAccept:
            return "accept";
        case kReject:
            return "reject";
        case kAcceptLog:
            return "accept_log";
        default:
            return "?";
    }
}

// Appends without a newline. The tabs stay even around unset texts, so columns keep their places:
// alice, 1000, 100 and no texts give "alice\t1000\t100\t\t\t".
void user_line(const User &u, std::string &out) {
    put_text(u.name, out);
    out += '\t';
    put_int(u.uid, out);
    out += '\t';
    put_int(u.gid, out);
    out += '\t';
    put_text(u.text1, out);
    out += '\t';
    put_text(u.text2, out);
    out += '\t';
    put_text(u.text3, out);
}

void group_line(const Group &g, std::string &out) {
    put_text(g.name, out);
    out += '\t';
    put_int(g.gid, out);
    out += '\t';
    put_text(g.members, out);
}

void cmdrule_line(const CmdRule &r, std::string &out) {
    put_index(r.index, out);
    // The list order is the column order; pointers avoid copying the texts.
    for (const Text *text : {&r.text1, &r.text2, &r.group, &r.ops}) {
        out += '\t';
        put_text(*text, out);
    }
    out += '\t';
    out += action_word(r.action);
}

void datarule_line(const DataRule &r, std::string &out) {
    put_index(r.index, out);
    for (const Text *text : {&r.text1, &r.text2, &r.text3, &r.group, &r.ops}) {
        out += '\t';
        put_text(*text, out);
    }
    out += '\t';
    out += action_word(r.action);
}

void write_tables(std::FILE *out, const Tables &t) {
    // One buffer serves every record, since clearing it normally keeps its storage.
    std::string line;
    auto put_line = [&](auto format, const auto &record) {
        line.clear();
        format(record, line);
        line += '\n';
        put(out, line);
    };
    put(out, kHead);
    for (const User &u : t.users) put_line(user_line, u);
    put(out, kGroupsHead);
    for (const Group &g : t.groups) put_line(group_line, g);
    put(out, kCmdRulesHead);
    for (const CmdRule &r : t.cmdrules) put_line(cmdrule_line, r);
    // Adds a third empty line ahead of this head, unlike the other sections.
    put(out, "\n");
    put(out, kDataRulesHead);
    for (const DataRule &r : t.datarules) put_line(datarule_line, r);
    put(out, "\n");
}

}  // namespace quorz::aaa
