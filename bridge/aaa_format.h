// The AAA file's text form: reading it into the tables, writing the tables in
// their exact written form, and finding records that form cannot carry. These
// functions work on the tables they are given and touch no process state; the
// store operations (aaa_store.h) wrap them with files, messages and locks.
//
// The file, one record per line:
//   # comment            (a line whose first character is '#')
//   [users]              name uid gid text1 text2 text3
//   [groups]             name gid members...   (members: the rest of the line)
//   [cmdrules]           index text1 text2 group ops action
//   [datarules]          index text1 text2 text3 group ops action
// Fields are separated by runs of blanks, tabs, carriage returns and newlines;
// a line ends with "\n" or "\r\n"; lines made only of white space are
// skipped; lines are read in pieces of at most kLinePiece characters (a longer
// line continues as a new record); a NUL byte anywhere is an error.
#ifndef QUORZ_BRIDGE_AAA_FORMAT_H
#define QUORZ_BRIDGE_AAA_FORMAT_H

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "aaa_tables.h"

namespace quorz::aaa {

// Tells whether an ops text converts under the operation type of its rule
// kind (cmdOperationType or dataOperationType of the daemon's schema). The
// bridge installs one once it has looked the types up; without one every ops
// text is accepted.
using OpsCheck = std::function<bool(RuleKind, std::string_view)>;

// The longest line piece the reader takes at once; a longer line continues as
// a new line.
inline constexpr std::size_t kLinePiece = 8191;

// The section headers, in file order.
inline constexpr std::string_view kUsersHeader = "[users]";
inline constexpr std::string_view kGroupsHeader = "[groups]";
inline constexpr std::string_view kCmdRulesHeader = "[cmdrules]";
inline constexpr std::string_view kDataRulesHeader = "[datarules]";

struct ReadOutcome {
    bool ok = false;
    int line = 0;  // the lines begun so far: on an error, the failing one's number
    // What is wrong, for the errors that have more to say than "Unexpected
    // chars": "NUL byte", "Too many users (at most 1024)", "Duplicate user
    // \"alice\"". Empty otherwise.
    std::string problem;
};

// Reads the whole stream into t, which must be empty. On the first malformed
// line, NUL byte, full table, duplicate key, read error, or the end of the
// stream before the data-rules header, stops with ok false and the number of
// the line it stopped at; t then holds what was read before the error. ops
// may be empty.
ReadOutcome read_tables(std::FILE *in, Tables &t, const OpsCheck &ops);

// Writes t in the written form; an unset text is written as nothing. Write
// errors are left in the stream's error indicator.
void write_tables(std::FILE *out, const Tables &t);

// The written line of one record, without its newline.
void user_line(const User &u, std::string &out);
void group_line(const Group &g, std::string &out);
void cmdrule_line(const CmdRule &r, std::string &out);
void datarule_line(const DataRule &r, std::string &out);

// The action word written for a stored action: "accept", "reject",
// "accept_log", or "?" for any other number.
std::string_view action_word(int action);

// Finds the first record that the written form would not carry back (the
// reader would reject, drop or misread it) and describes it as
// "<record>: <field> <problem>", for example
// "user \"alice\": text2 is not set". Empty when every record is writable.
std::optional<std::string> find_unwritable(const Tables &t, const OpsCheck &ops);

}  // namespace quorz::aaa

#endif
