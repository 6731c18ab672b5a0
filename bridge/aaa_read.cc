// Reading the AAA file into the four tables.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "aaa_format.h"
#include "aaa_keys.h"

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

// The piece without its line end, "\n" or "\r\n" (a piece cut from a longer
// line has none).
std::string_view without_line_end(std::string_view piece) {
    if (piece.ends_with("\r\n")) return piece.substr(0, piece.size() - 2);
    if (piece.ends_with('\n')) return piece.substr(0, piece.size() - 1);
    return piece;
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

// Cuts a stream into the pieces that fgets would return with a buffer of
// kLinePiece + 1 bytes: up to and including a newline, at most kLinePiece
// bytes, NUL bytes included. It reads the stream in large blocks.
class PieceReader {
  public:
    explicit PieceReader(std::FILE *in) : in_(in), buf_(kBlock) {}

    // The next piece, valid until the next call; false at the end of the
    // stream or at a read error.
    bool next(std::string_view &piece) {
        if (end_ - begin_ < kLinePiece && !at_end_) fill();
        if (begin_ == end_) return false;
        const char *start = buf_.data() + begin_;
        std::size_t avail = std::min(end_ - begin_, kLinePiece);
        const void *nl = std::memchr(start, '\n', avail);
        std::size_t n =
            nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - start) + 1 : avail;
        piece = {start, n};
        begin_ += n;
        return true;
    }

  private:
    static constexpr std::size_t kBlock = 65536;

    // Moves what is left to the front and reads until the block is full or
    // the stream ends.
    void fill() {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (end_ < buf_.size()) {
            std::size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, in_);
            end_ += n;
            if (n == 0) {
                at_end_ = true;
                break;
            }
        }
    }

    std::FILE *in_;
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;
    bool at_end_ = false;
};

// The reader's state between lines.
class Reader {
  public:
    Reader(Tables &t, const OpsCheck &ops) : t_(t), ops_(ops) {}

    // Takes one line piece (its line end included when it has one); false on
    // an error, with problem() set when there is more to say.
    bool take(std::string_view piece) {
        if (std::memchr(piece.data(), '\0', piece.size()) != nullptr) {
            return refuse("NUL byte");
        }
        if (!piece.empty() && piece[0] == '#') return true;
        std::string_view line = without_line_end(piece);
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

    std::string &problem() { return problem_; }

  private:
    bool open(std::string_view line, std::string_view header, Section next) {
        if (!starts_with(line, header)) return false;
        return enter(next);
    }
    bool enter(Section next) {
        section_ = next;
        return true;
    }

    bool refuse(std::string problem) {
        problem_ = std::move(problem);
        return false;
    }

    // The next empty record of table, or nullptr when it is full.
    template <class Record, std::size_t Cap>
    Record *add(Table<Record, Cap> &table, const char *what) {
        Record *r = table.add();
        if (r == nullptr)
            refuse(std::string("Too many ") + what + " (at most " + std::to_string(Cap) + ")");
        return r;
    }

    // Records the name of the record just added; false for a name that an
    // earlier record of its table has.
    template <std::size_t Cap>
    bool unique(SeenKeys<std::string_view, Cap> &seen, const Text &name, const char *what) {
        if (seen.insert(*name)) return true;
        return refuse(std::string("Duplicate ") + what + " \"" + *name + "\"");
    }

    bool user(std::string_view line) {
        std::string_view f[kMaxFields];
        if (split(line, f) < 6) return false;
        User *u = add(t_.users, "users");
        if (u == nullptr) return false;
        u->name.emplace(f[0]);
        u->uid = number(f[1]);
        u->gid = number(f[2]);
        u->text1.emplace(f[3]);
        u->text2.emplace(f[4]);
        u->text3.emplace(f[5]);
        return unique(user_names_, u->name, "user");
    }

    // name, gid, then everything after the separator that ends the gid, up
    // to the line end, is the members text.
    bool group(std::string_view line) {
        std::string_view f[kMaxFields];
        if (split(line, f) < 2) return false;
        std::size_t gid_end = static_cast<std::size_t>(f[1].data() - line.data()) + f[1].size();
        if (gid_end >= line.size()) return false;
        std::string_view members = line.substr(gid_end + 1);
        if (members.empty()) return false;
        Group *g = add(t_.groups, "groups");
        if (g == nullptr) return false;
        g->name.emplace(f[0]);
        g->gid = number(f[1]);
        g->members.emplace(members);
        return unique(group_names_, g->name, "group");
    }

    bool cmdrule(std::string_view line) {
        std::string_view f[kMaxFields];
        if (split(line, f) < 6) return false;
        int action = action_of(f[5]);
        if (action < 0 || !ops_ok(ops_, RuleKind::kCmd, f[4])) return false;
        auto index = static_cast<uint32_t>(number(f[0]));
        if (!cmd_indexes_.insert(index)) return false;
        CmdRule *r = add(t_.cmdrules, "command rules");
        if (r == nullptr) return false;
        r->index = index;
        r->text1.emplace(f[1]);
        r->text2.emplace(f[2]);
        r->group.emplace(f[3]);
        r->ops.emplace(f[4]);
        r->action = action;
        return true;
    }

    bool datarule(std::string_view line) {
        std::string_view f[kMaxFields];
        if (split(line, f) < 7) return false;
        int action = action_of(f[6]);
        if (action < 0 || !ops_ok(ops_, RuleKind::kData, f[5])) return false;
        auto index = static_cast<uint32_t>(number(f[0]));
        if (!data_indexes_.insert(index)) return false;
        DataRule *r = add(t_.datarules, "data rules");
        if (r == nullptr) return false;
        r->index = index;
        r->text1.emplace(f[1]);
        r->text2.emplace(f[2]);
        r->text3.emplace(f[3]);
        r->group.emplace(f[4]);
        r->ops.emplace(f[5]);
        r->action = action;
        return true;
    }

    Tables &t_;
    const OpsCheck &ops_;
    Section section_ = Section::kNone;
    std::string problem_;
    // Names point into the tables' records, which never move while the
    // tables are read (their storage is reserved once).
    SeenKeys<std::string_view, kMaxUsers> user_names_;
    SeenKeys<std::string_view, kMaxGroups> group_names_;
    SeenKeys<uint32_t, kMaxCmdRules + 1> cmd_indexes_;
    SeenKeys<uint32_t, kMaxDataRules + 1> data_indexes_;
};

}  // namespace

ReadOutcome read_tables(std::FILE *in, Tables &t, const OpsCheck &ops) {
    Reader reader(t, ops);
    PieceReader pieces(in);
    ReadOutcome out;
    bool line_begins = true;
    std::string_view piece;
    while (pieces.next(piece)) {
        // A piece cut from a longer line belongs to the line it was cut from.
        if (line_begins) ++out.line;
        line_begins = piece.back() == '\n';
        if (!reader.take(piece)) {
            out.problem = std::move(reader.problem());
            return out;
        }
    }
    // A read error is not the end of the file: what follows it is unknown.
    out.ok = !std::ferror(in) && reader.complete();
    return out;
}

}  // namespace quorz::aaa
