// Records the written form cannot carry. Saving such tables would give a file
// that the reader rejects (and the next start would come up with empty
// tables) or reads back differently, so the store refuses to save them.
#include <string>
#include <string_view>

#include "aaa_format.h"
#include "aaa_keys.h"

namespace quorz::aaa {
namespace {

// Characters that end a field when the file is read back.
constexpr std::string_view kSeparators = std::string_view(" \t\r\n\0", 5);

// What is wrong with a one-field text, or empty when it is writable.
std::string_view field_problem(const Text &text) {
    if (!text) return "is not set";
    if (text->empty()) return "is empty";
    if (text->find_first_of(kSeparators) != std::string::npos) {
        return "contains a blank, tab, carriage return, newline or NUL";
    }
    return {};
}

// The members text runs to the end of the line, so blanks and tabs are fine;
// a carriage return at its end would be read back as part of a "\r\n" line
// end.
std::string_view members_problem(const Text &text) {
    if (!text) return "is not set";
    if (text->empty()) return "is empty";
    if (text->find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
        return "contains a newline or NUL";
    }
    if (text->back() == '\r') return "ends with a carriage return";
    return {};
}

// A first field that would turn the line into a comment or into the header
// of the next section.
std::string_view lead_problem(const Text &name, std::string_view next_header) {
    if (name->front() == '#') return "begins with \"#\"";
    if (name->starts_with(next_header)) return "begins with a section header";
    return {};
}

std::string quoted(const std::string &text) {
    return "\"" + text + "\"";
}

// Collects the first problem found.
class Checker {
  public:
    explicit Checker(const OpsCheck &ops) : ops_(ops) {}

    bool user(const User &u, std::size_t pos) {
        std::string id = name_id("user", u.name, pos);
        if (!name(id, u.name, kGroupsHeader)) return false;
        return unique(id, user_names_, *u.name, "user") && text(id, "text1", u.text1) &&
               text(id, "text2", u.text2) && text(id, "text3", u.text3) &&
               line_length(id, u, user_line);
    }

    bool group(const Group &g, std::size_t pos) {
        std::string id = name_id("group", g.name, pos);
        if (!name(id, g.name, kCmdRulesHeader)) return false;
        if (!unique(id, group_names_, *g.name, "group")) return false;
        if (std::string_view p = members_problem(g.members); !p.empty()) {
            return fail(id, "members", p);
        }
        return line_length(id, g, group_line);
    }

    bool cmdrule(const CmdRule &r) {
        std::string id = "command rule " + std::to_string(r.index);
        return text(id, "text1", r.text1) && text(id, "text2", r.text2) &&
               text(id, "group", r.group) && ops(id, RuleKind::kCmd, r.ops) &&
               action(id, r.action) && index(id, cmd_indexes_, r.index) &&
               line_length(id, r, cmdrule_line);
    }

    bool datarule(const DataRule &r) {
        std::string id = "data rule " + std::to_string(r.index);
        return text(id, "text1", r.text1) && text(id, "text2", r.text2) &&
               text(id, "text3", r.text3) && text(id, "group", r.group) &&
               ops(id, RuleKind::kData, r.ops) && action(id, r.action) &&
               index(id, data_indexes_, r.index) && line_length(id, r, datarule_line);
    }

    std::optional<std::string> result() const { return problem_; }

  private:
    // Names a user or group by its name when that is writable, else by its
    // position in the table (from 1).
    static std::string name_id(std::string_view kind, const Text &name, std::size_t pos) {
        if (field_problem(name).empty()) return std::string(kind) + " " + quoted(*name);
        return std::string(kind) + " number " + std::to_string(pos + 1);
    }

    bool fail(const std::string &id, std::string_view field, std::string_view problem) {
        problem_ = id + ": " + std::string(field) + " " + std::string(problem);
        return false;
    }

    bool text(const std::string &id, std::string_view field, const Text &t) {
        std::string_view p = field_problem(t);
        return p.empty() || fail(id, field, p);
    }

    bool name(const std::string &id, const Text &n, std::string_view next_header) {
        if (!text(id, "name", n)) return false;
        std::string_view p = lead_problem(n, next_header);
        return p.empty() || fail(id, "name", p);
    }

    bool ops(const std::string &id, RuleKind kind, const Text &t) {
        if (!text(id, "ops", t)) return false;
        if (!ops_ || ops_(kind, *t)) return true;
        return fail(id, "ops",
                    quoted(*t) + " is not a valid " +
                        (kind == RuleKind::kCmd ? "cmdOperationType" : "dataOperationType"));
    }

    bool action(const std::string &id, int a) {
        if (a == kAccept || a == kReject || a == kAcceptLog) return true;
        return fail(id, "action", std::to_string(a) + " is not accept, reject or accept_log");
    }

    template <std::size_t Cap>
    bool index(const std::string &id, SeenKeys<uint32_t, Cap> &seen, uint32_t i) {
        return seen.insert(i) || fail(id, "index", "is used by another rule");
    }

    template <std::size_t Cap>
    bool unique(const std::string &id, SeenKeys<std::string_view, Cap> &seen, std::string_view name,
                const char *kind) {
        return seen.insert(name) || fail(id, "name", std::string("is used by another ") + kind);
    }

    // A line longer than one read piece would be read back as two lines.
    template <class Record>
    bool line_length(const std::string &id, const Record &r,
                     void (*format)(const Record &, std::string &)) {
        line_.clear();
        format(r, line_);
        if (line_.size() <= kLinePiece) return true;
        problem_ = id + ": the record is longer than " + std::to_string(kLinePiece) + " characters";
        return false;
    }

    const OpsCheck &ops_;
    std::optional<std::string> problem_;
    SeenKeys<std::string_view, kMaxUsers> user_names_;
    SeenKeys<std::string_view, kMaxGroups> group_names_;
    SeenKeys<uint32_t, kMaxCmdRules> cmd_indexes_;
    SeenKeys<uint32_t, kMaxDataRules> data_indexes_;
    std::string line_;
};

}  // namespace

std::optional<std::string> find_unwritable(const Tables &t, const OpsCheck &ops) {
    Checker check(ops);
    for (std::size_t i = 0; i < t.users.size(); ++i) {
        if (!check.user(t.users[i], i)) return check.result();
    }
    for (std::size_t i = 0; i < t.groups.size(); ++i) {
        if (!check.group(t.groups[i], i)) return check.result();
    }
    for (const CmdRule &r : t.cmdrules) {
        if (!check.cmdrule(r)) return check.result();
    }
    for (const DataRule &r : t.datarules) {
        if (!check.datarule(r)) return check.result();
    }
    return std::nullopt;
}

}  // namespace quorz::aaa
