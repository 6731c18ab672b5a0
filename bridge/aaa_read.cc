// Reading the AAA file into the four tables.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aaa_format.h"
#include "aaa_keys.h"

namespace quorz::aaa {
namespace {

constexpr std::size_t kMaxFields = 7;

enum class Section { kNone, kUsers, kGroups, kCmdRules, kDataRules };

// Character classes by byte: separators end a field; white space (the
// separators, vertical tab and form feed) makes a line blank.
enum : uint8_t { kSeparator = 1, kWhite = 2 };
constexpr auto kClasses = [] {
    std::array<uint8_t, 256> c{};
    for (unsigned char s : {' ', '\t', '\r', '\n'}) c[s] = kSeparator | kWhite;
    for (unsigned char w : {'\v', '\f'}) c[w] = kWhite;
    return c;
}();

bool is_separator(char c) {
    return kClasses[static_cast<unsigned char>(c)] & kSeparator;
}
bool is_white(char c) {
    return kClasses[static_cast<unsigned char>(c)] & kWhite;
}

bool is_blank(std::string_view line) {
    for (char c : line) {
        if (!is_white(c)) return false;
    }
    return true;
}

// Headers all begin with "[", which few record lines do.
bool starts_with(std::string_view line, std::string_view header) {
    return !line.empty() && line[0] == header[0] && line.starts_with(header);
}

// The piece without its line end, "\n" or "\r\n" (a piece cut from a longer
// line has none).
std::string_view without_line_end(std::string_view piece) {
    if (piece.ends_with("\r\n")) return piece.substr(0, piece.size() - 2);
    if (piece.ends_with('\n')) return piece.substr(0, piece.size() - 1);
    return piece;
}

// The first separator in [p, end), or end. Every separator is a byte below
// 0x21, so the scan passes eight bytes at a time while none of them is; a
// byte below 0x21 that is no separator (a vertical tab) is stepped over.
const char *find_separator(const char *p, const char *end) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    while (end - p >= 8) {
        uint64_t bytes;
        std::memcpy(&bytes, p, 8);
        // The high bit of each byte below 0x21; the lowest one is exact (a
        // false mark can only follow a true one).
        uint64_t low = (bytes - kOnes * 0x21) & ~bytes & kHighBits;
        if (low == 0) {
            p += 8;
            continue;
        }
        if constexpr (std::endian::native == std::endian::little) {
            p += std::countr_zero(low) / 8;
        } else {
            p += std::countl_zero(low) / 8;
        }
        if (is_separator(*p)) return p;
        ++p;
    }
    while (p < end && !is_separator(*p)) ++p;
    return p;
}

// Splits line into at most kMaxFields fields; a field ends at a separator.
// Returns the number of fields found (further fields are ignored).
std::size_t split(std::string_view line, std::string_view (&fields)[kMaxFields]) {
    std::size_t n = 0;
    const char *p = line.data();
    const char *end = p + line.size();
    while (n < kMaxFields) {
        while (p < end && is_separator(*p)) ++p;
        if (p == end) break;
        const char *start = p;
        p = find_separator(p, end);
        fields[n++] = std::string_view(start, static_cast<std::size_t>(p - start));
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
    constexpr unsigned long long kLimit = 1ull << 63;        // the magnitude of LONG_MIN
    constexpr unsigned long long kSafe = (kLimit - 9) / 10;  // any digit may follow
    unsigned long long magnitude = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        auto digit = static_cast<unsigned>(field[i] - '0');
        if (magnitude > kSafe && magnitude > (kLimit - digit) / 10) {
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

// Sets a text field, reusing the storage of what it held.
void set(Text &field, std::string_view text) {
    if (field) {
        field->clear();
        field->append(text);
    } else {
        field.emplace(text);
    }
}

bool ops_ok(const OpsCheck &ops, RuleKind kind, std::string_view text) {
    return !ops || ops(kind, text);
}

// Cuts a stream into the pieces that fgets would return with a buffer of
// kLinePiece + 1 bytes: up to and including a newline, at most kLinePiece
// bytes, NUL bytes included. It reads the stream in large blocks and looks
// for NUL bytes once per block.
class PieceReader {
  public:
    explicit PieceReader(std::FILE *in)
        : in_(in), buf_(std::make_unique_for_overwrite<char[]>(kBlock)) {}

    // The next piece, valid until the next call, and whether it holds a NUL
    // byte; false at the end of the stream or at a read error.
    bool next(std::string_view &piece, bool &has_nul) {
        if (end_ - begin_ < kLinePiece && !at_end_) fill();
        if (begin_ == end_) return false;
        const char *start = buf_.get() + begin_;
        std::size_t avail = std::min(end_ - begin_, kLinePiece);
        const void *nl = std::memchr(start, '\n', avail);
        std::size_t n =
            nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - start) + 1 : avail;
        piece = {start, n};
        begin_ += n;
        has_nul = nul_ < begin_;
        if (has_nul) nul_ = find_nul(begin_);
        return true;
    }

  private:
    static constexpr std::size_t kBlock = 65536;
    static constexpr std::size_t kNone = SIZE_MAX;

    // The offset of the first NUL byte at or after from, or kNone.
    std::size_t find_nul(std::size_t from) const {
        const void *nul = std::memchr(buf_.get() + from, '\0', end_ - from);
        return nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - buf_.get()) : kNone;
    }

    // Moves what is left to the front and reads until the block is full or
    // the stream ends.
    void fill() {
        std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
        if (nul_ != kNone) nul_ -= begin_;
        end_ -= begin_;
        begin_ = 0;
        std::size_t old_end = end_;
        while (end_ < kBlock) {
            std::size_t n = std::fread(buf_.get() + end_, 1, kBlock - end_, in_);
            end_ += n;
            if (n == 0) {
                at_end_ = true;
                break;
            }
        }
        if (nul_ == kNone) nul_ = find_nul(old_end);
    }

    std::FILE *in_;
    std::unique_ptr<char[]> buf_;
    std::size_t begin_ = 0, end_ = 0;
    std::size_t nul_ = kNone;  // the first NUL byte at or after begin_
    bool at_end_ = false;
};

// The reader's state between lines.
class Reader {
  public:
    Reader(Tables &t, const OpsCheck &ops) : t_(t), ops_(ops) {}

    // Takes one line piece (its line end included when it has one) and
    // whether it holds a NUL byte; false on an error, with problem() set when
    // there is more to say.
    bool take(std::string_view piece, bool has_nul) {
        if (has_nul) return refuse("NUL byte");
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

    // The next record of table, every field of which the caller sets; or
    // nullptr when the table is full.
    template <class Record, std::size_t Cap>
    Record *add(Table<Record, Cap> &table, const char *what) {
        Record *r = table.add_recycled();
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
        set(u->name, f[0]);
        u->uid = number(f[1]);
        u->gid = number(f[2]);
        set(u->text1, f[3]);
        set(u->text2, f[4]);
        set(u->text3, f[5]);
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
        set(g->name, f[0]);
        g->gid = number(f[1]);
        set(g->members, members);
        return unique(group_names_, g->name, "group");
    }

    bool cmdrule(std::string_view line) {
        std::string_view f[kMaxFields];
        if (split(line, f) < 6) return false;
        int action = action_of(f[5]);
        if (action < 0 || !ops_ok(ops_, RuleKind::kCmd, f[4])) return false;
        CmdRule *r = add(t_.cmdrules, "command rules");
        if (r == nullptr) return false;
        auto index = static_cast<uint32_t>(number(f[0]));
        if (!cmd_indexes_.insert(index)) return false;
        r->index = index;
        set(r->text1, f[1]);
        set(r->text2, f[2]);
        set(r->group, f[3]);
        set(r->ops, f[4]);
        r->action = action;
        return true;
    }

    bool datarule(std::string_view line) {
        std::string_view f[kMaxFields];
        if (split(line, f) < 7) return false;
        int action = action_of(f[6]);
        if (action < 0 || !ops_ok(ops_, RuleKind::kData, f[5])) return false;
        DataRule *r = add(t_.datarules, "data rules");
        if (r == nullptr) return false;
        auto index = static_cast<uint32_t>(number(f[0]));
        if (!data_indexes_.insert(index)) return false;
        r->index = index;
        set(r->text1, f[1]);
        set(r->text2, f[2]);
        set(r->text3, f[3]);
        set(r->group, f[4]);
        set(r->ops, f[5]);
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
    SeenKeys<uint32_t, kMaxCmdRules> cmd_indexes_;
    SeenKeys<uint32_t, kMaxDataRules> data_indexes_;
};

}  // namespace

ReadOutcome read_tables(std::FILE *in, Tables &t, const OpsCheck &ops) {
    Reader reader(t, ops);
    PieceReader pieces(in);
    ReadOutcome out;
    bool line_begins = true;
    std::string_view piece;
    bool has_nul;
    while (pieces.next(piece, has_nul)) {
        // A piece cut from a longer line belongs to the line it was cut from.
        if (line_begins) ++out.line;
        line_begins = piece.back() == '\n';
        if (!reader.take(piece, has_nul)) {
            out.problem = std::move(reader.problem());
            return out;
        }
    }
    // A read error is not the end of the file: what follows it is unknown.
    out.ok = !std::ferror(in) && reader.complete();
    return out;
}

}  // namespace quorz::aaa
