// The AAA file's written form byte for byte, reading it back to the same
// tables, and the forms the reader accepts from hand-edited files.
#include <climits>
#include <cstdlib>
#include <iterator>

#include "aaa_fixture.h"

namespace aaa_test {
namespace {

using AaaStoreFormat = AaaStoreTest;

// What saving sample_tables() must produce. Fields are separated by single tabs, and a group's
// members stay one text with its own blanks. Rule indexes are unsigned in memory but written as
// signed numbers, so 4294967295 appears as -1. Both rule sections end with one more blank line
// than the users and groups sections.
const char kSampleText[] =
    "# auth file saved by quorz_aaa_bridge \n\n[users]\n\n"
    "alice\t1000\t100\t/home/alice\t/bin/sh\tAlice\n"
    "bob\t-5\t0\tx\ty\tz\n"
    "\n\n[groups]\n\n"
    "admin\t100\talice bob\n"
    "nogid\t-1\tcarol\n"
    "\n\n[cmdrules]\n\n"
    "1\tcli\tshow\tadmin\trx\taccept\n"
    "-1\t*\t*\tnogid\tx\treject\n"
    "\n"
    "\n\n[datarules]\n\n"
    "5\tctx\t/aaa\t*\tadmin\tcrud\taccept_log\n"
    "\n";

// The same frame with no records: all four headers are written even when their tables are empty,
// since a file that lacks one does not load.
const char kEmptyText[] =
    "# auth file saved by quorz_aaa_bridge \n\n[users]\n\n"
    "\n\n[groups]\n\n"
    "\n\n[cmdrules]\n\n"
    "\n"
    "\n\n[datarules]\n\n"
    "\n";

// The first save relies on SetUp having cleared the tables; the second replaces them with the
// sample.
TEST_F(AaaStoreFormat, SaveWritesTheExactWrittenForm) {
    EXPECT_EQ(aaa_save(path("empty").c_str()), 1);
    EXPECT_EQ(read_file(path("empty")), kEmptyText);

    aaa_tables() = sample_tables();
    EXPECT_EQ(aaa_save(path("sample").c_str()), 1);
    EXPECT_EQ(read_file(path("sample")), kSampleText);
    EXPECT_STREQ(aaa_error_text(), "");
}

// aaa_write shows any tables (the interactive dump): unset texts come out as
// nothing and an action outside the three as "?".
TEST_F(AaaStoreFormat, WriteShowsUnsetTextsAndUnknownActions) {
    // Only the action is set, so the row shows index 0, four empty texts between tabs, and "?"
    // because 7 is none of the three actions.
    aaa_tables().cmdrules.add()->action = 7;
    aaa_tables().users.add()->name = "carol";
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(aaa_write(out), 1);
    std::rewind(out);
    char buf[512] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buf, n),
              "# auth file saved by quorz_aaa_bridge \n\n[users]\n\n"
              "carol\t0\t0\t\t\t\n"
              "\n\n[groups]\n\n"
              "\n\n[cmdrules]\n\n"
              "0\t\t\t\t\t?\n"
              "\n"
              "\n\n[datarules]\n\n"
              "\n");
}

// Starts from the literal text rather than a saved file, so a mistake made alike in writing and
// reading cannot hide. The written -1 has to come back as index 4294967295, and the empty log
// shows that a good load reports nothing.
TEST_F(AaaStoreFormat, LoadReadsTheWrittenFormBack) {
    write_file(path("sample"), kSampleText);
    ASSERT_EQ(aaa_load(path("sample").c_str()), 1);
    EXPECT_TRUE(aaa_tables() == sample_tables());
    EXPECT_EQ(aaa_tables().cmdrules[1].index, 4294967295u);
    EXPECT_EQ(aaa_tables().groups[0].members, "alice bob");
    EXPECT_EQ(log_text(), "");
}

// Texts at the edges of what the written form carries, numbers at the edges
// of their range, and every table at its capacity.
TEST_F(AaaStoreFormat, SavedTablesLoadBackUnchanged) {
    // Header-like and "#" texts sit where the reader must take them as data: "[users]" as a name
    // inside the users section, "#not-a-comment" away from the line's start. Members keep leading
    // and trailing blanks, and the carriage return survives because it is not the last character.
    // Index 2147483648 is written as -2147483648. Index 4294967295 occurs in both rule tables,
    // since indexes need to differ only within one table.
    Tables edges = sample_tables();
    *edges.users.add() = {"[users]", INT_MIN, INT_MAX, "#not-a-comment", "a\vb\fc", "[groups]"};
    *edges.users.add() = {std::string(kLinePiece - 10, 'u'), 1, 2, "x", "y", "z"};
    *edges.groups.add() = {"[groups]", 0, " \t lead and trail blanks\r \t"};
    *edges.groups.add() = {"g", INT_MIN, "#"};
    *edges.cmdrules.add() = {2147483648u, "t1", "t2", "g", "rx", kAcceptLog};
    *edges.cmdrules.add() = {0, "[datarules]", "t2", "g", "rx", kAccept};
    *edges.datarules.add() = {4294967295u, "a", "b", "c", "g", "r", kReject};
    // The name has kLinePiece - 10 characters and the other fields with their tabs add 10, so the
    // line without its newline is exactly kLinePiece long and must still load. This guards the
    // edge case if the record above is changed.
    ASSERT_EQ(edges.users[3].name->size() + std::string("\t1\t2\tx\ty\tz").size(), kLinePiece);

    for (const Tables &t : {edges, full_tables(), Tables{}}) {
        aaa_tables() = t;
        ASSERT_EQ(aaa_save(path("aaa.conf").c_str()), 1) << aaa_error_text();
        // Other records are put in before loading, so equality with t can only come from the file,
        // and loading must replace the old contents rather than add to them.
        aaa_tables() = sample_tables();
        ASSERT_EQ(aaa_load(path("aaa.conf").c_str()), 1) << log_text();
        EXPECT_TRUE(aaa_tables() == t);
    }
    // The last round loaded empty tables over the two sample users, so none may remain.
    EXPECT_EQ(aaa_tables().users.size(), 0u);
}

// The counts are literals while full_tables() uses the capacity constants, so changing a constant
// fails here instead of passing unnoticed.
TEST_F(AaaStoreFormat, FullCapacityFileLoadsEveryRecord) {
    aaa_tables() = full_tables();
    ASSERT_EQ(aaa_save(path("full").c_str()), 1);
    aaa_tables().clear();
    ASSERT_EQ(aaa_load(path("full").c_str()), 1);
    EXPECT_EQ(aaa_tables().users.size(), 1024u);
    EXPECT_EQ(aaa_tables().groups.size(), 32u);
    EXPECT_EQ(aaa_tables().cmdrules.size(), 1024u);
    EXPECT_EQ(aaa_tables().datarules.size(), 1024u);
    EXPECT_TRUE(aaa_tables().users.full() && aaa_tables().groups.full());
}

// Hand-edited files: comments and blank lines anywhere, text after a
// header, separators of every kind, extra fields, atoi-like numbers.
TEST_F(AaaStoreFormat, LoadAcceptsHandEditedForms) {
    // In the alice line, leading blanks are skipped, a run of separators counts as one, "1000x"
    // reads as 1000 and the fields after the sixth are dropped. In the ops line only one separator
    // after 12 is consumed; the second tab belongs to the members, giving "\tcarol  dave " with
    // its trailing blank.
    write_file(path("edited"),
               "# leading comment\n"
               " \t\v\f\r\n"
               "\n"
               "[users] everything after the header is ignored\n"
               "#alice 1 2 a b c\n"
               "  alice \t 1000x\t-7\r a b c extra fields\r\n"
               "\n"
               "[groups]\n"
               "admin 100 alice bob\n"
               "ops\t12\t\tcarol  dave \r\n"
               "[cmdrules]\n"
               "# rule comment\n"
               "3 cli show admin rx accept_log\n"
               "[datarules]trailing\n"
               "9\tctx\t/p\t*\tadmin\tcrud\treject\t\n"
               "# trailing comment without newline");
    ASSERT_EQ(aaa_load(path("edited").c_str()), 1) << log_text();
    Tables want;
    *want.users.add() = {"alice", 1000, -7, "a", "b", "c"};
    *want.groups.add() = {"admin", 100, "alice bob"};
    *want.groups.add() = {"ops", 12, "\tcarol  dave "};
    *want.cmdrules.add() = {3, "cli", "show", "admin", "rx", kAcceptLog};
    *want.datarules.add() = {9, "ctx", "/p", "*", "admin", "crud", kReject};
    EXPECT_TRUE(aaa_tables() == want);
}

// A file with "\r\n" line ends loads as the same file with "\n": no carriage
// return is left at the end of a members text. A carriage return elsewhere
// in the members text is kept.
TEST_F(AaaStoreFormat, CrLfLineEndsLoadLikeNewlines) {
    std::string crlf;
    for (char c : std::string(kSampleText)) crlf += c == '\n' ? "\r\n" : std::string(1, c);
    write_file(path("crlf"), crlf);
    ASSERT_EQ(aaa_load(path("crlf").c_str()), 1) << log_text();
    EXPECT_TRUE(aaa_tables() == sample_tables());
    EXPECT_EQ(aaa_tables().groups[0].members, "alice bob");

    // Just the one carriage return directly before the newline is removed: "a\rb \r\r\n" leaves
    // "a\rb \r". The last header also ends the file without a newline.
    write_file(path("crlf"), "[users]\r\n[groups]\r\nadmin 1 a\rb \r\r\n[cmdrules]\r\n[datarules]");
    ASSERT_EQ(aaa_load(path("crlf").c_str()), 1) << log_text();
    EXPECT_EQ(aaa_tables().groups[0].members, "a\rb \r");
}

TEST_F(AaaStoreFormat, HeadersOnlyLoadAsEmptyTables) {
    // The tables start filled, so the empty result must come from the load.
    aaa_tables() = sample_tables();
    write_file(path("headers"), "[users]\n[groups]\n[cmdrules]\n[datarules]");
    EXPECT_EQ(aaa_load(path("headers").c_str()), 1);
    EXPECT_TRUE(aaa_tables() == Tables{});
}

TEST_F(AaaStoreFormat, OpsTextsAreCheckedAndKeptAsWritten) {
    // The check accepts a different text for each rule kind, so it also shows that the reader
    // passes the right kind.
    aaa_set_ops_check([](RuleKind kind, std::string_view text) {
        return kind == RuleKind::kCmd ? text == "rx" : text == "crud";
    });
    write_file(path("ops"),
               "[users]\n[groups]\n[cmdrules]\n1 a b g rx accept\n"
               "[datarules]\n2 a b c g crud reject\n");
    ASSERT_EQ(aaa_load(path("ops").c_str()), 1);
    EXPECT_EQ(aaa_tables().cmdrules[0].ops, "rx");
    EXPECT_EQ(aaa_tables().datarules[0].ops, "crud");
    // The same texts under the other rule kind do not convert.
    write_file(path("ops"), "[users]\n[groups]\n[cmdrules]\n1 a b g crud accept\n[datarules]\n");
    EXPECT_EQ(aaa_load(path("ops").c_str()), -1);
    EXPECT_EQ(log_text(), "Unexpected chars at line 4 in " + path("ops") + "\n");
}

}  // namespace
}  // namespace aaa_test

namespace aaa_test {
namespace {

// Numbers read the way atoi reads them on this platform, whatever the text.
TEST_F(AaaStoreFormat, NumbersReadLikeAtoi) {
    const char *texts[] = {"0",
                           "-0",
                           "+12",
                           "12abc",
                           "abc",
                           "-",
                           "\v7",
                           "2147483647",
                           "2147483648",
                           "-2147483649",
                           "4294967295",
                           "99999999999",
                           "9223372036854775807",
                           "9223372036854775808",
                           "-9223372036854775808",
                           "-9223372036854775809",
                           "123456789012345678901234567890"};
    std::string file = "[users]\n";
    // Each text serves as both uid and gid. The names u0 to u16 differ because a repeated user
    // name would reject the file.
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        file += "u" + std::to_string(i) + " " + texts[i] + " " + texts[i] + " a b c\n";
    }
    write_file(path("numbers"), file + "[groups]\n[cmdrules]\n[datarules]\n");
    ASSERT_EQ(aaa_load(path("numbers").c_str()), 1);
    ASSERT_EQ(aaa_tables().users.size(), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(texts[i]);
        // Expected values are computed at run time, so they follow the platform. With a 64-bit
        // long, 2147483648 narrows to -2147483648, and 9223372036854775808 is first clamped to the
        // largest long, whose low 32 bits give -1.
        EXPECT_EQ(aaa_tables().users[i].uid, static_cast<int>(std::strtol(texts[i], nullptr, 10)));
        EXPECT_EQ(aaa_tables().users[i].gid, std::atoi(texts[i]));
    }
}

}  // namespace
}  // namespace aaa_test
