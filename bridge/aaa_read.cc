// Reading the AAA file into the four tables.
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "aaa_format.h"

namespace quorz::aaa {
namespace {

constexpr std::size_t kMaxFields = 7;

enum class Section { kNone, kUsers, kGroups, kCmdRules, kDataRules };

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_white(char c) {
    return is_separator(c) || c == '\v' || c == '\f';
}

bool is_blank(std::string_view line) {
    for (char c : line) {
        if (!is_white(c)) return false;
    }
    return true;
}

bool starts_with(std::string_view line, std::string_view header) {
    return line.substr(0, header.size()) == header;
}

// Splits line into at most kMaxFields fields; a field ends at a separator.
// Returns the number of fields found (further fields are ignored).
std::size_t split(std::string_view line, std::string_view (&fields)[kMaxFields]) {
    std::size_t n = 0;
    std::size_t pos = 0;
    const std::size_t size = line.size();
    while (n < kMaxFields) {
        while (pos < size && is_separator(line[pos])) ++pos;
        if (pos == size) break;
        std::size_t end = pos;
        while (end < size && !is_separator(line[end])) ++end;
        fields[n++] = line.substr(pos, end - pos);
        pos = end;
    }
    return n;
}

// Like atoi on this platform: leading white space and a sign are taken, a
// value beyond the range of long saturates, and the result keeps the low 32
// bits.
int number(std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && is_white(field[i])) ++i;
    if (i == field.size()) return 0;
    bool negative = false;
    if (field[i] == '+' || field[i] == '-') negative = field[i++] == '-';
    constexpr unsigned long long kLimit = 1ull << 63;  // the magnitude of LONG_MIN
    unsigned long long magnitude = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        auto digit = static_cast<unsigned>(field[i] - '0');
        if (magnitude > (kLimit - digit) / 10) {
            magnitude = kLimit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    long value;
    if (magnitude >= kLimit) {
        value = negative ? LONG_MIN : LONG_MAX;
    } else {
        value = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    }
    return static_cast<int>(value);
}

// The stored action of an action word, or -1 when it is none of the three.
int action_of(std::string_view word) {
    if (word == "accept") return kAccept;
    if (word == "reject") return kReject;
    if (word == "accept_log") return kAcceptLog;
    return -1;
}

bool ops_ok(const OpsCheck &ops, RuleKind kind, std::string_view text) {
    return !ops || ops(kind, text);
}

// The reader's state between lines.
class Reader {
  public:
    Reader(Tables &t, const OpsCheck &ops) : t_(t), ops_(ops) {}

    // Takes one line piece (its newline included when it has one); false on
    // an error.
    bool take(std::string_view line) {
        if (!line.empty() && line[0] == '#') return true;
        if (is_blank(line)) return true;
        switch (section_) {
            case Section::kNone:
                return open(line, kUsersHeader, Section::kUsers);
            case Section::kUsers:
                if (starts_with(line, kGroupsHeader)) return enter(Section::kGroups);
                return user(line);
            case Section::kGroups:
                if (starts_with(line, kCmdRulesHeader)) return enter(Section::kCmdRules);
                return group(line);
            case Section::kCmdRules:
                if (starts_with(line, kDataRulesHeader)) return enter(Section::kDataRules);
                return cmdrule(line);
            case Section::kDataRules:
                return datarule(line);
        }
        return false;
    }

    // True when the stream may end here (inside the data-rules section).
    bool complete() const { return section_ == Section::kDataRules; }

  private:
    bool open(std::string_view line, std::string_view header, Section next) {
        if (!starts_with(line, header)) return false;
        return enter(next);
    }
    bool enter(Section next) {
        section_ = next;
        return true;
    }

    bool user(std::string_view line) {
        std::string_view f[kMaxFields];
        if (split(line, f) < 6) return false;
        User *u = t_.users.add();
        if (u == nullptr) return false;
        u->name = std::string(f[0]);
        u->uid = number(f[1]);
        u->gid = number(f[2]);
        u->text1 = std::string(f[3]);
        u->text2 = std::string(f[4]);
        u->text3 = std::string(f[5]);
        return true;
    }

    // name, gid, then everything after the separator that ends the gid, up
    // to the newline, is the members text.
    bool group(std::string_view line) {
        std::string_view f[kMaxFields];
        if (split(line, f) < 2) return false;
        std::size_t gid_end = static_cast<std::size_t>(f[1].data() - line.data()) + f[1].size();
        if (gid_end >= line.size()) return false;
        std::string_view members = line.substr(gid_end + 1);
        members = members.substr(0, members.find('\n'));
        if (members.empty()) return false;
        Group *g = t_.groups.add();
        if (g == nullptr) return false;
        g->name = std::string(f[0]);
        g->gid = number(f[1]);
        g->members = std::string(members);
        return true;
    }

    bool cmdrule(std::string_view line) {
        std::string_view f[kMaxFields];
        if (split(line, f) < 6) return false;
        int action = action_of(f[5]);
        if (action < 0 || !ops_ok(ops_, RuleKind::kCmd, f[4])) return false;
        auto index = static_cast<uint32_t>(number(f[0]));
        if (!cmd_indexes_.insert(index).second) return false;
        CmdRule *r = t_.cmdrules.add();
        if (r == nullptr) return false;
        r->index = index;
        r->text1 = std::string(f[1]);
        r->text2 = std::string(f[2]);
        r->group = std::string(f[3]);
        r->ops = std::string(f[4]);
        r->action = action;
        return true;
    }

    bool datarule(std::string_view line) {
        std::string_view f[kMaxFields];
        if (split(line, f) < 7) return false;
        int action = action_of(f[6]);
        if (action < 0 || !ops_ok(ops_, RuleKind::kData, f[5])) return false;
        auto index = static_cast<uint32_t>(number(f[0]));
        if (!data_indexes_.insert(index).second) return false;
        DataRule *r = t_.datarules.add();
        if (r == nullptr) return false;
        r->index = index;
        r->text1 = std::string(f[1]);
        r->text2 = std::string(f[2]);
        r->text3 = std::string(f[3]);
        r->group = std::string(f[4]);
        r->ops = std::string(f[5]);
        r->action = action;
        return true;
    }

    Tables &t_;
    const OpsCheck &ops_;
    Section section_ = Section::kNone;
    std::unordered_set<uint32_t> cmd_indexes_;
    std::unordered_set<uint32_t> data_indexes_;
};

}  // namespace

ReadOutcome read_tables(std::FILE *in, Tables &t, const OpsCheck &ops) {
    Reader reader(t, ops);
    ReadOutcome out;
    char buf[kLinePiece + 1];
    while (std::fgets(buf, sizeof buf, in) != nullptr) {
        ++out.line;
        if (!reader.take(std::string_view(buf, std::strlen(buf)))) return out;
    }
    // A read error is not the end of the file: what follows it is unknown.
    out.ok = !std::ferror(in) && reader.complete();
    return out;
}

}  // namespace quorz::aaa
