// keyfeed and znt_keyfeed: the key lines they pass to the daemon, and their
// ERROR lines and exit status for every failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace keyfeed_test {
namespace {

namespace fs = std::filesystem;

struct Program {
    const char *path;
    const char *variable;        // the variable this build reads
    const char *other_variable;  // the other build's, which this one ignores
};

const Program kPrograms[] = {
    {KEYFEED_PROGRAM, "QUORZ_EXTERNAL_KEYS_ARGUMENT", "ZNT_EXTERNAL_KEYS_ARGUMENT"},
    {ZNT_KEYFEED_PROGRAM, "ZNT_EXTERNAL_KEYS_ARGUMENT", "QUORZ_EXTERNAL_KEYS_ARGUMENT"},
};

class KeyfeedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "keyfeed_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Writes content to a new file in the test's folder; returns its path.
    std::string write_file(const std::string &name, const std::string &content) {
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Runs program with its variable set to value (the other build's variable
    // pointing at a file that must not be read).
    RunResult run_with(const Program &program, const std::string &value) {
        std::string decoy = write_file("decoy", "DECOY=1\n");
        return run_program(program.path,
                           {{program.variable, value}, {program.other_variable, decoy}});
    }

    fs::path dir_;
};

struct FileCase {
    const char *what;
    std::string content;
    std::string expected;
};

std::vector<FileCase> file_cases() {
    const std::string a1024(1024, 'A'), b1024(1024, 'B'), c2000(2000, 'C');
    const std::string blanks1024(1024, ' '), e1023(1023, 'E'), f1024(1024, 'F');
    const std::string nul(1, '\0');
    return {
        {"empty file", "", ""},
        {"only comments and blanks", "# one\n\n   \n\t\t\n  # two\n\t#three\n#", ""},
        {"leading blanks removed, rest unchanged", "   KEY=1\n\t \tKEY=2  \t\n",
         "KEY=1\nKEY=2  \t\n"},
        {"mixed file in order",
         "# external keys\n"
         "\n"
         "   KEY=1\n"
         "   \t \n"
         "  \t# indented comment\n"
         "KEY=2 # not a comment\n"
         "\tKEY3=a#b\n",
         "KEY=1\nKEY=2 # not a comment\nKEY3=a#b\n"},
        {"last line without a newline", "KEY=1\n  LAST=x", "KEY=1\nLAST=x"},
        {"last line of blanks without a newline", "KEY=1\n   ", "KEY=1\n"},
        {"long line cut into pieces that are copied whole", c2000 + "\nKEY=1\n",
         c2000 + "\nKEY=1\n"},
        // A line's newline is kept whenever something of the line was written,
        // so that two key lines never run together.
        {"second piece is a comment", a1024 + "   #tail\nKEY=1\n", a1024 + "\nKEY=1\n"},
        {"second piece is blank", a1024 + "   \nKEY=1\n", a1024 + "\nKEY=1\n"},
        {"second piece loses its leading blanks", b1024 + "\t KEY=2\n", b1024 + "KEY=2\n"},
        {"blank first piece skipped", blanks1024 + "KEY=D\n", "KEY=D\n"},
        {"1023 characters and newline are one piece", e1023 + "\n#c\n", e1023 + "\n"},
        {"1024 characters: the newline is a blank piece of its own", f1024 + "\nKEY=1\n",
         f1024 + "\nKEY=1\n"},
        {"NUL bytes are written with the rest of their line",
         "KEY1=abc" + nul + "def\n" + nul + "KEY2\n  " + nul + "\nKEY3=x\n",
         "KEY1=abc" + nul + "def\n" + nul + "KEY2\n" + nul + "\nKEY3=x\n"},
    };
}

TEST_F(KeyfeedTest, CopiesMeaningfulLines) {
    for (const Program &program : kPrograms) {
        for (const FileCase &c : file_cases()) {
            SCOPED_TRACE(std::string(program.path) + ": " + c.what);
            RunResult r = run_with(program, write_file("keys", c.content));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, c.expected);
        }
    }
}

TEST_F(KeyfeedTest, VariableUnsetOrEmpty) {
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.path);
        std::string keys = write_file("keys", "KEY=1\n");
        // Only the other build's variable is set: this build must not read it.
        RunResult unset = run_program(
            program.path, {{program.variable, std::nullopt}, {program.other_variable, keys}});
        EXPECT_EQ(unset.status, 1);
        EXPECT_EQ(unset.out, std::string("ERROR=") + program.variable + " environment not set\n");

        RunResult empty = run_with(program, "");
        EXPECT_EQ(empty.status, 1);
        EXPECT_EQ(empty.out, std::string("ERROR=") + program.variable + " is empty\n");
    }
}

// Tests run as root, so file modes cannot make a file unreadable: a missing
// path and a path through a regular file fail to open, and a directory opens
// but fails on the first read.
TEST_F(KeyfeedTest, UnreadableFiles) {
    std::string missing = (dir_ / "missing").string();
    std::string through_file = write_file("plain", "KEY=1\n") + "/keys";
    std::string directory = (dir_ / "folder").string();
    fs::create_directory(directory);
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.path);
        RunResult r = run_with(program, missing);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "ERROR=unable to open " + missing + ": No such file or directory\n");

        r = run_with(program, through_file);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "ERROR=unable to open " + through_file + ": Not a directory\n");

        r = run_with(program, directory);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "ERROR=failed to read from " + directory + ": Is a directory\n");
    }
}

// Key lines that cannot be written must not end in status 0: the daemon would
// take a cut-off key list for the whole one.
TEST_F(KeyfeedTest, FailedOutputIsAFailure) {
    std::string keys = write_file("keys", "KEY=1\nKEY=2\n");
    for (const Program &program : kPrograms) {
        SCOPED_TRACE(program.path);
        RunResult r = run_program(program.path, {{program.variable, keys}}, "/dev/full");
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
}  // namespace keyfeed_test
