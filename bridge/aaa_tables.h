// The four AAA tables the bridge serves: users, groups, command rules and data
// rules. Each is a fixed-capacity array of records plus a count; a text field
// is an owned copy or unset (a record created through the data provider starts
// with every text unset and every number 0).
#ifndef QUORZ_BRIDGE_AAA_TABLES_H
#define QUORZ_BRIDGE_AAA_TABLES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorz::aaa {

// A text field: unset (std::nullopt) or an owned copy.
using Text = std::optional<std::string>;

// Rule actions as stored and as the daemon's enumeration carries them.
enum Action : int { kAccept = 0, kReject = 1, kAcceptLog = 2 };

struct User {
    Text name;  // key
    int uid = 0;
    int gid = 0;
    Text text1;
    Text text2;
    Text text3;
    bool operator==(const User &) const = default;
};

struct Group {
    Text name;     // key
    int gid = 0;   // -1: not set
    Text members;  // the rest of the line; may contain blanks
    bool operator==(const Group &) const = default;
};

struct CmdRule {
    uint32_t index = 0;  // key
    Text text1;
    Text text2;
    Text group;
    Text ops;  // a text form of the schema type cmdOperationType
    int action = 0;
    bool operator==(const CmdRule &) const = default;
};

struct DataRule {
    uint32_t index = 0;  // key
    Text text1;
    Text text2;
    Text text3;
    Text group;
    Text ops;  // a text form of the schema type dataOperationType
    int action = 0;
    bool operator==(const DataRule &) const = default;
};

// An array of at most Cap records kept in insertion order. Its storage is
// reserved once, so adding never reallocates and never goes past Cap.
// Records that clear() releases stay constructed behind the live ones, so
// that a reader refilling the table (add_recycled) reuses their texts'
// storage instead of allocating again.
template <class Record, std::size_t Cap>
class Table {
  public:
    static constexpr std::size_t kCapacity = Cap;

    Table() { rows_.reserve(Cap); }
    Table(const Table &other) : Table() { *this = other; }
    // Copies the live records; released ones of this table are dropped.
    Table &operator=(const Table &other) {
        if (this != &other) {
            rows_.assign(other.begin(), other.end());
            size_ = other.size_;
        }
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ >= Cap; }

    // Appends a record with every field 0 or unset; nullptr when the table
    // already holds Cap records (the table is then unchanged).
    Record *add() {
        Record *r = add_recycled();
        if (r != nullptr) *r = Record{};
        return r;
    }

    // As add, but the record may still hold the fields of one that clear()
    // released: for a reader that sets every field.
    Record *add_recycled() {
        if (full()) return nullptr;
        if (size_ == rows_.size()) rows_.emplace_back();
        return &rows_[size_++];
    }

    // Removes record i (i < size()), moving every later record up by one.
    void remove(std::size_t i) {
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        --size_;
    }

    // Releases every record; the count becomes 0 (the records stay
    // constructed for add_recycled).
    void clear() { size_ = 0; }

    Record &operator[](std::size_t i) { return rows_[i]; }
    const Record &operator[](std::size_t i) const { return rows_[i]; }
    auto begin() { return rows_.begin(); }
    auto end() { return rows_.begin() + static_cast<std::ptrdiff_t>(size_); }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.begin() + static_cast<std::ptrdiff_t>(size_); }

    bool operator==(const Table &other) const {
        return std::equal(begin(), end(), other.begin(), other.end());
    }

  private:
    std::vector<Record> rows_;  // the live records, then released ones
    std::size_t size_ = 0;      // live records
};

inline constexpr std::size_t kMaxUsers = 1024;
inline constexpr std::size_t kMaxGroups = 32;
inline constexpr std::size_t kMaxCmdRules = 1024;
inline constexpr std::size_t kMaxDataRules = 1024;

struct Tables {
    Table<User, kMaxUsers> users;
    Table<Group, kMaxGroups> groups;
    Table<CmdRule, kMaxCmdRules> cmdrules;
    Table<DataRule, kMaxDataRules> datarules;

    // Empties all four tables.
    void clear() {
        users.clear();
        groups.clear();
        cmdrules.clear();
        datarules.clear();
    }
    bool operator==(const Tables &) const = default;
};

// The two kinds of rule, for the operation-type check.
enum class RuleKind { kCmd, kData };

}  // namespace quorz::aaa

#endif
