// Malformed AAA files: each is rejected at the right line (lines counted as
// lines, however long), leaves all four tables empty and reports the line and
// what is wrong; a file that cannot be opened leaves the tables as they were.
#include <string>
#include <vector>

#include "aaa_fixture.h"

namespace aaa_test {
namespace {

using AaaStoreParseError = AaaStoreTest;

// One malformed file and the message it must cause. The problem text comes last and has a default,
// so rows for ordinary syntax errors can leave it out.
struct BadFile {
    const char *what;
    // A std::string rather than a C string, because some rows contain NUL bytes.
    std::string text;
    // Counted from 1, with comments and blank lines included; 0 means that no line was read.
    int line;
    std::string problem = "Unexpected chars";
};

// n records whose first fields (names) differ: prefix and a number, then rest.
std::string lines(std::string_view prefix, std::string_view rest, std::size_t n) {
    // Distinct names keep the capacity rows honest: with a repeated name the load would stop at
    // the duplicate, long before the table is full.
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += std::string(prefix) + std::to_string(i) + " " + std::string(rest) + "\n";
    }
    return out;
}

// n records whose keys differ, one per line.
std::string rules(std::size_t n, std::string_view rest) {
    // Indexes run from 0 to n - 1 without a repeat, so rules(1025, ...) fails at its last record
    // for lack of room and not as a duplicate.
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += std::to_string(i) + " " + std::string(rest) + "\n";
    return out;
}

const std::string kHeads = "[users]\n[groups]\n[cmdrules]\n[datarules]\n";

// Many texts stop soon after the faulty line and would also fail for their missing sections. The
// expected line therefore shows that the first error is the one reported. A file that ends too
// early is reported at its last line, a duplicate at its second occurrence.
std::vector<BadFile> bad_files() {
    return {
        {"empty file", "", 0},
        {"text before the users header", "# fine\n\njunk\n" + kHeads, 3},
        {"misspelt users header", "[user]\n[groups]\n[cmdrules]\n[datarules]\n", 1},
        {"groups before users", "[groups]\n[users]\n[cmdrules]\n[datarules]\n", 1},
        {"later header inside users", "[users]\n[cmdrules]\n[groups]\n[cmdrules]\n[datarules]\n",
         2},
        {"ends after the command rules", "[users]\n[groups]\n[cmdrules]\n", 3},
        {"ends after a command rule and a blank line",
         "[users]\n[groups]\n[cmdrules]\n1 a b g rx accept\n\n", 5},
        {"user with five fields", "[users]\nok 1 2 a b c\nalice 1 2 a b\n[groups]\n", 3},
        {"group without members", "[users]\n[groups]\nadmin 100\n[cmdrules]\n", 3},
        {"group with a blank then nothing", "[users]\n[groups]\nadmin 100 \n[cmdrules]\n", 3},
        {"group with only a name", "[users]\n[groups]\nadmin\n[cmdrules]\n", 3},
        {"command rule action in capitals",
         "[users]\n[groups]\n[cmdrules]\n1 a b g rx ACCEPT\n[datarules]\n", 4},
        {"command rule with five fields",
         "[users]\n[groups]\n[cmdrules]\n1 a b g rx\n[datarules]\n", 4},
        {"command rule with an unknown action word",
         "[users]\n[groups]\n[cmdrules]\n1 a b g rx allow\n[datarules]\n", 4},
        {"command rule ops that do not convert",
         "[users]\n[groups]\n[cmdrules]\n1 a b g bad accept\n[datarules]\n", 4},
        {"duplicate command rule index",
         "[users]\n[groups]\n[cmdrules]\n7 a b g rx accept\n# c\n7 c d g rx reject\n[datarules]\n",
         6},
        {"data rule with six fields", kHeads + "1 a b c g crud\n", 5},
        {"duplicate data rule index", kHeads + "5 a b c g crud accept\n5 a b c g crud reject\n", 6},
        {"data rule index written differently but equal",
         kHeads + "5 a b c g crud accept\n05x a b c g crud reject\n", 6},
        {"data rule ops that do not convert", kHeads + "1 a b c g bad accept\n", 5},
        {"data rule action accept_log with trailing text", kHeads + "1 a b c g r accept_logx\n", 5},
        {"comment longer than a line piece continues as a record",
         "[users]\n#" + std::string(kLinePiece + 5, 'x') + "\n[groups]\n", 2},
        {"user line longer than a line piece",
         "[users]\n" + std::string(kLinePiece, 'n') + " 1 2 a b c\n[groups]\n", 2},
        {"error after a line as long as a piece",
         "[users]\n" + std::string(kLinePiece - 10, 'n') + " 1 2 a b c\n" +
             std::string(3 * kLinePiece, ' ') + "\nalice 1 2 a b\n[groups]\n",
         4},
        {"group without members before a CRLF line end",
         "[users]\n[groups]\nadmin 100 \r\n[cmdrules]\n", 3},
        {"NUL byte in a record", kHeads + std::string("1 a b c g crud accept\0junk\n", 27), 5,
         "NUL byte"},
        {"NUL byte in a comment", std::string("# a\0b\n", 6) + kHeads, 1, "NUL byte"},
        {"1025 users", "[users]\n" + lines("u", "1 2 a b c", 1025) + "[groups]\n", 1026,
         "Too many users (at most 1024)"},
        {"33 groups", "[users]\n[groups]\n" + lines("g", "1 m", 33) + "[cmdrules]\n", 35,
         "Too many groups (at most 32)"},
        {"1025 command rules", "[users]\n[groups]\n[cmdrules]\n" + rules(1025, "a b g rx accept"),
         1028, "Too many command rules (at most 1024)"},
        {"1025 data rules", kHeads + rules(1025, "a b c g crud accept"), 1029,
         "Too many data rules (at most 1024)"},
        {"two users named alice",
         "[users]\nalice 1000 100 /home/alice /bin/sh A\nbob 1 2 a b c\n"
         "alice 0 0 /root /bin/sh root\n[groups]\n",
         4, "Duplicate user \"alice\""},
        {"two groups named admin", "[users]\n[groups]\nadmin 1 alice\n#\nadmin 2 bob\n[cmdrules]\n",
         5, "Duplicate group \"admin\""},
    };
}

TEST_F(AaaStoreParseError, MalformedFilesFailAtTheirLineWithEmptyTables) {
    // Needed by the rows whose ops text is "bad"; without a check that text would be accepted.
    aaa_set_ops_check(ops_not_bad);
    const std::string file = path("bad.conf");
    for (const BadFile &bad : bad_files()) {
        SCOPED_TRACE(bad.what);
        write_file(file, bad.text);
        // Refilled for each row, so empty tables afterwards prove that this failed load cleared
        // them, including records read before the error.
        aaa_tables() = sample_tables();
        // The log keeps growing over the rows, so its length is noted here and only the text added
        // by this load is compared. That also catches a second message for the same error.
        std::size_t logged = log_text().size();
        EXPECT_EQ(aaa_load(file.c_str()), -1);
        EXPECT_TRUE(aaa_tables() == Tables{});
        EXPECT_EQ(log_text().substr(logged),
                  bad.problem + " at line " + std::to_string(bad.line) + " in " + file + "\n");
    }
}

// The same files one record short of the failing one load.
TEST_F(AaaStoreParseError, TablesFillToTheirCapacity) {
    // All four tables are filled in one file, each to its last free place; one more record in a
    // section is what the capacity rows above reject. Both rule sections use indexes 0 to 1023,
    // which is allowed because duplicates count per table.
    write_file(path("full.conf"), "[users]\n" + lines("u", "1 2 a b c", 1024) + "[groups]\n" +
                                      lines("g", "1 m", 32) + "[cmdrules]\n" +
                                      rules(1024, "a b g rx accept") + "[datarules]\n" +
                                      rules(1024, "a b c g crud accept"));
    ASSERT_EQ(aaa_load(path("full.conf").c_str()), 1) << log_text();
    EXPECT_TRUE(aaa_tables().users.full());
    EXPECT_TRUE(aaa_tables().groups.full());
    EXPECT_TRUE(aaa_tables().cmdrules.full());
    EXPECT_TRUE(aaa_tables().datarules.full());
}

TEST_F(AaaStoreParseError, UnopenableFileLeavesTablesUnchanged) {
    aaa_tables() = sample_tables();
    // The result -2 sets this apart from a parse error: nothing was read, so the tables stay and
    // nothing is logged, which leaves the reporting to the caller.
    EXPECT_EQ(aaa_load(path("missing.conf").c_str()), -2);
    EXPECT_TRUE(aaa_tables() == sample_tables());
    EXPECT_EQ(log_text(), "");
}

// A folder opens for reading but fails on the first read: that is not an
// empty file that happens to end early, and it is not an unopenable file.
TEST_F(AaaStoreParseError, ReadErrorIsAParseError) {
    aaa_tables() = sample_tables();
    EXPECT_EQ(aaa_load(dir_.c_str()), -1);
    EXPECT_TRUE(aaa_tables() == Tables{});
    EXPECT_EQ(log_text(), "Unexpected chars at line 0 in " + dir_ + "\n");
}

}  // namespace
}  // namespace aaa_test
