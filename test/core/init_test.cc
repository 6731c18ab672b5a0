// Initialisation: the compatibility checks that end the process, what a
// first quorz_init sets up, and use before initialisation. The init state is
// process-wide and never goes back, so every case runs in a child process of
// a parent that never initialises the library.
#include <gtest/gtest.h>
#include <quorz/core.h>

#include <cstring>
#include <string>

#include "capture.h"
#include "base/diag.h"

namespace {

using qtest::ChildResult;
using qtest::run_in_child;

// Versions are printed in hexadecimal without the leading zero, so 0x07020000 appears as 7020000.
// This string has to stay above kIncompatible, which copies it during static initialisation in
// order of definition.
const std::string kApiMessage =
    "Library API version (7030000) is not compatible with header file API version (7020000)\n"
    "- application (myapp) must be re-compiled\n";

// One set of arguments for quorz_init and the exact message it must produce, without the DEBUG
// prefix or the extra newline that a debug line adds.
struct IncompatibleCase {
    const char *what;
    uint32_t api;
    int depth, keylen;
    std::string message;
};

// The second row gets all three values wrong and still expects the version message, which fixes
// the order of the checks. In the last two rows one limit differs, so the other shows the
// library's own value on both sides, as in 20/9 against 21/9.
const IncompatibleCase kIncompatible[] = {
    {"api version", 0x07020000, MAXDEPTH, MAXKEYLEN, kApiMessage},
    {"api version checked first", 0x07020000, 21, 3, kApiMessage},
    {"maxdepth", QUORZ_LIB_API_VSN, 21, MAXKEYLEN,
     "Library MAXDEPTH/MAXKEYLEN (20/9) is not compatible with application (21/9)\n"
     "- application (myapp) must be re-compiled\n"},
    {"maxkeylen", QUORZ_LIB_API_VSN, MAXDEPTH, 8,
     "Library MAXDEPTH/MAXKEYLEN (20/9) is not compatible with application (20/8)\n"
     "- application (myapp) must be re-compiled\n"},
};

TEST(InitIncompatible, NoStreamPrintsOneDebugLineOnStderrAndExits1) {
    for (const auto &c : kIncompatible) {
        // Passing stderr explicitly must look the same as passing no stream: one line, not the
        // message twice.
        for (bool pass_stderr : {false, true}) {
            ChildResult r = run_in_child([&] {
                // The level is silent, yet the message is still expected: an incompatible program
                // is told why it ends whatever level it asked for.
                quorz_init("myapp", pass_stderr ? stderr : nullptr, QUORZ_LOG_SILENT, c.api,
                           c.depth, c.keylen);
                // Reached only if quorz_init comes back. The child would then report this text and
                // exit with 0, so the status and the empty report below both show that the call
                // ended the process.
                return std::string("returned");
            });
            EXPECT_TRUE(r.exited) << c.what;
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.report, "") << c.what;
            // The message already ends in a newline; the DEBUG line adds one.
            EXPECT_EQ(r.err, "DEBUG " + c.message + "\n") << c.what;
        }
    }
}

TEST(InitIncompatible, GivenStreamGetsTheDebugLineAndStderrTheMessage) {
    for (const auto &c : kIncompatible) {
        // Opened before the fork, so parent and child share one open file and the parent can read
        // what the child wrote once it has ended.
        FILE *stream = std::tmpfile();
        ChildResult r = run_in_child([&] {
            quorz_init("myapp", stream, QUORZ_LOG_SILENT, c.api, c.depth, c.keylen);
            return std::string("returned");
        });
        EXPECT_EQ(r.status, 1) << c.what;
        // Standard error gets the bare message here, while the stream gets the prefixed line with
        // its additional newline.
        EXPECT_EQ(r.err, c.message) << c.what;
        EXPECT_EQ(qtest::read_all(stream), "DEBUG " + c.message + "\n") << c.what;
        std::fclose(stream);
    }
}

TEST(Init, FirstCallSetsUpAndSecondChangesNothing) {
    FILE *first = std::tmpfile();
    FILE *second = std::tmpfile();
    ChildResult r = run_in_child([&] {
        // A failed expectation in the child would not reach the parent's test result, so the child
        // gathers what it sees as text and the parent compares it.
        std::string seen;
        seen += "before level=" + std::to_string(quorz_debug_level) +
                " stream=" + (quorz_debug_stream ? "set" : "none") + "\n";
        // Set to 1 so that the "keys=000" expected below can only come from quorz_init clearing
        // the flags.
        quorz_crypto_keys.des3_keys_present = 1;
        quorz_crypto_keys.aes_key_present = 1;
        quorz_crypto_keys.aes256_key_present = 1;
        quorz_init("first", first, QUORZ_LOG_TRACE, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        seen += std::string("name=") + quorz_daemon_name +
                " level=" + std::to_string(quorz_debug_level) +
                " stream=" + (quorz_debug_stream == first ? "first" : "other") +
                " keys=" + std::to_string(quorz_crypto_keys.des3_keys_present) +
                std::to_string(quorz_crypto_keys.aes_key_present) +
                std::to_string(quorz_crypto_keys.aes256_key_present) + "\n";
        // Name, stream and level all differ from the first call, so any of them taking effect
        // would change the next line of the report.
        quorz_init_default("second", second, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN);
        seen += std::string("name=") + quorz_daemon_name +
                " level=" + std::to_string(quorz_debug_level) +
                " stream=" + (quorz_debug_stream == first ? "first" : "other") + "\n";
        seen += "guard=" + std::to_string(quorz_check_init()) + "\n";
        return seen;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report,
              "before level=1 stream=none\n"
              "name=first level=2 stream=first keys=000\n"
              "name=first level=2 stream=first\n"
              "guard=0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(qtest::read_all(second), "");
    std::fclose(first);
    std::fclose(second);
}

TEST(Init, NameIsCutTo63CharactersAndNoNameIsEmpty) {
    ChildResult r = run_in_child([] {
        // The kept characters are indexes 0 to 62, so the result must end in the 'x' at 62, and
        // the 'y' at 63 is the first one dropped. A cut one place off in either direction would
        // change the last character.
        std::string name(100, 'n');
        name[62] = 'x';
        name[63] = 'y';
        quorz_init(name.c_str(), nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        return std::string(quorz_daemon_name);
    });
    EXPECT_EQ(r.report, std::string(62, 'n') + "x");

    r = run_in_child([] {
        // Fills the name first, so an empty result means that a null name clears it and does not
        // merely leave it alone.
        std::strcpy(quorz_daemon_name, "stale");
        quorz_init(nullptr, nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        // The brackets tell an empty name from an empty report, which a child that died early
        // would also give.
        return "[" + std::string(quorz_daemon_name) + "]";
    });
    EXPECT_EQ(r.report, "[]");
}

TEST(Init, UseBeforeInitIsNeverRepaired) {
    FILE *stream = std::tmpfile();
    ChildResult r = run_in_child([&] {
        std::string seen;
        auto guard = [&seen] {
            // Zeroed before each check, so the code in the report comes from this call and not
            // from an earlier one.
            quorz_errno = 0;
            int rv = quorz_check_init();
            seen += "rv=" + std::to_string(rv) + " code=" + std::to_string(quorz_errno) +
                    " text=" + quorz_lasterr() + "\n";
        };
        guard();
        seen += std::string("name=") + quorz_daemon_name + "\n";
        guard();
        // The failed checks above have already fixed the state. This call is ignored, so the guard
        // after it still fails and the name stays "amnesiac".
        quorz_init("late", stream, QUORZ_LOG_DEBUG, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        guard();
        seen += std::string("name=") + quorz_daemon_name + "\n";
        return seen;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report,
              "rv=-1 code=34 text=Library not initalized\n"
              "name=amnesiac\n"
              "rv=-1 code=34 text=Library not initalized\n"
              "rv=-1 code=34 text=Library not initalized\n"
              "name=amnesiac\n");
    // Output went to stderr from the first failure on; the late init did not
    // move it to its stream.
    EXPECT_EQ(r.err,
              "DEBUG Library not initalized\n"
              "DEBUG Library not initalized\n"
              "DEBUG Library not initalized\n");
    EXPECT_EQ(qtest::read_all(stream), "");
    std::fclose(stream);
}

TEST(Init, SetDebugSetsLevelAndStream) {
    FILE *stream = std::tmpfile();
    ChildResult r = run_in_child([&] {
        // No quorz_init comes first: the level and the stream can be set in a process that has not
        // initialised the library.
        int rv = quorz_set_debug(QUORZ_LOG_TRACE, stream);
        quorz_dbg(QUORZ_LOG_TRACE, "partial");
        // Above level 1 the stream is unbuffered: the bytes are in the file
        // before any flush.
        char written[32] = "";
        // pread goes to the descriptor and bypasses the stdio buffer, so it sees only bytes
        // already handed to the system. One byte of the array is left for the terminator.
        ssize_t n = pread(fileno(stream), written, sizeof written - 1, 0);
        return std::to_string(rv) + " " + std::to_string(quorz_debug_level) +
               (quorz_debug_stream == stream ? " stream " : " other ") +
               std::string(written, n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    // The fields are the return value, the level, whether the stream is the one passed, and the
    // bytes found in the file.
    EXPECT_EQ(r.report, "0 2 stream TRACE partial");
    EXPECT_EQ(qtest::read_all(stream), "TRACE partial");
    std::fclose(stream);
}

}  // namespace
