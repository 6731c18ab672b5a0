// Diagnostic output: levels and prefixes, the pieces the user hook receives,
// INTERNAL ERROR reports and protocol-trace headers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <quorz/core.h>
#include <sys/time.h>
#include <syslog.h>

#include <ctime>
#include <regex>
#include <string>

#include "capture.h"
#include "base/diag.h"

namespace {

using qtest::hook_calls;

// Output goes to a file and to the recording hook at once, so a test can compare what each of them
// received. SetUp leaves the level alone, so a test that depends on a particular one assigns it.
// saved_ undoes the changes to the global controls afterwards.
class Output : public ::testing::Test {
  protected:
    void SetUp() override {
        quorz_init("core_tests", nullptr, QUORZ_LOG_DEBUG, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        quorz_debug_stream = out_.get();
        quorz_lib_use_syslog = 0;
        quorz_user_log_hook = qtest::recording_hook;
        // The recorded calls are shared by the whole process, and the tests below compare exact
        // counts.
        hook_calls().clear();
        quorz_clear_err();
    }

    qtest::OutputControls saved_;
    qtest::StreamFile out_;
};

// A line at DEBUG level ends in a newline, while one at TRACE level stays open for a result. That
// is why "TRACE d2" runs straight into "DEBUG t1", and why quorz_trace_ret completes "TRACE t2".
// None of the calls is at the protocol level, so the last two rows expect the same text.
TEST_F(Output, LinesByLevel) {
    const struct {
        unsigned level;
        std::string expected;
    } cases[] = {
        {QUORZ_LOG_SILENT, ""},
        {QUORZ_LOG_DEBUG, "DEBUG d1\nDEBUG t1\n"},
        {QUORZ_LOG_TRACE, "DEBUG d1\nTRACE d2DEBUG t1\nTRACE t2 --> QUORZ_OK\n"},
        {QUORZ_LOG_PROTO, "DEBUG d1\nTRACE d2DEBUG t1\nTRACE t2 --> QUORZ_OK\n"},
    };
    for (const auto &c : cases) {
        out_.clear();
        quorz_debug_level = c.level;
        quorz_dbg(QUORZ_LOG_DEBUG, "d%d", 1);
        quorz_dbg(QUORZ_LOG_TRACE, "d%d", 2);
        quorz_trace(QUORZ_LOG_DEBUG, "t%d", 1);
        quorz_trace(QUORZ_LOG_TRACE, "t%d", 2);
        // The value comes back unchanged even at the levels where nothing is printed, so callers
        // can return through this call.
        EXPECT_EQ(quorz_trace_ret(QUORZ_OK), QUORZ_OK);
        EXPECT_EQ(out_.text(), c.expected) << "level " << c.level;
    }
}

TEST_F(Output, TraceResultNames) {
    quorz_debug_level = QUORZ_LOG_TRACE;
    // 5 is none of the named results: it prints as UNKNOWN but is still returned as 5.
    for (int rv : {QUORZ_OK, QUORZ_ERR, QUORZ_EOF, 5}) EXPECT_EQ(quorz_trace_ret(rv), rv);
    EXPECT_EQ(out_.text(), " --> QUORZ_OK\n --> QUORZ_ERR\n --> QUORZ_EOF\n --> UNKNOWN\n");
}

TEST_F(Output, RawPiecesIgnoreTheLevel) {
    quorz_debug_level = QUORZ_LOG_SILENT;
    quorz_trace_raw("<%s:%d>", "raw", 42);
    EXPECT_EQ(out_.text(), "<raw:42>");
}

TEST_F(Output, HookGetsEveryPieceWithItsPriority) {
    quorz_debug_level = QUORZ_LOG_TRACE;
    quorz_debug_stream = nullptr;  // the hook works without a stream
    quorz_dbg(QUORZ_LOG_DEBUG, "a%d", 1);
    quorz_dbg(QUORZ_LOG_TRACE, "b");
    quorz_trace(QUORZ_LOG_DEBUG, "c");
    quorz_trace(QUORZ_LOG_TRACE, "d");
    quorz_trace_raw("raw %s %d", "x", 3);
    quorz_trace_ret(QUORZ_ERR);
    // Prefixed lines reach the hook already formatted, behind "%s", while raw pieces and results
    // arrive with their own format. quorz_dbg uses LOG_ERR at both levels, but quorz_trace drops
    // to LOG_DEBUG for a TRACE line.
    const std::vector<qtest::HookCall> expected = {
        {LOG_ERR, "%s", "DEBUG a1\n"},       {LOG_ERR, "%s", "TRACE b"},
        {LOG_ERR, "%s", "DEBUG c\n"},        {LOG_DEBUG, "%s", "TRACE d"},
        {LOG_DEBUG, "raw %s %d", "raw x 3"}, {LOG_DEBUG, " --> %s\n", " --> QUORZ_ERR\n"},
    };
    // Stops the test on a wrong count, since the loop would otherwise index past the recorded
    // calls.
    ASSERT_EQ(hook_calls().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hook_calls()[i].priority, expected[i].priority) << i;
        EXPECT_EQ(hook_calls()[i].format, expected[i].format) << i;
        EXPECT_EQ(hook_calls()[i].text, expected[i].text) << i;
    }
}

TEST_F(Output, InternalErrorIsReportedAtEveryLevel) {
    quorz_debug_level = QUORZ_LOG_SILENT;
    EXPECT_EQ(quorz_internal_error("bad reply %d", 9), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
    EXPECT_STREQ(quorz_lasterr(), "bad reply 9");
    EXPECT_EQ(out_.text(), "INTERNAL ERROR: bad reply 9\n");
    ASSERT_EQ(hook_calls().size(), 1u);
    EXPECT_EQ(hook_calls()[0].priority, LOG_CRIT);
    // The hook gets the caller's own format and a text without prefix or newline. Only the stream
    // shows "INTERNAL ERROR: " and a line end.
    EXPECT_EQ(hook_calls()[0].format, "bad reply %d");
    EXPECT_EQ(hook_calls()[0].text, "bad reply 9");

    // Without a stream the report goes to stderr.
    quorz_debug_stream = nullptr;
    qtest::Redirect err(2);
    quorz_internal_error("no stream");
    // take() puts standard error back before comparing, so the redirection does not swallow a
    // failure message.
    EXPECT_EQ(err.take(), "INTERNAL ERROR: no stream\n");
}

TEST_F(Output, InternalErrorWithEmptyFormatOnlySetsTheCode) {
    quorz_set_lasterr("kept");
    // Clears the code so that the internal error code checked below must come from this call. The
    // text is set beforehand to show that it survives.
    quorz_errno = 0;
    // An empty format string: nothing printed, the text stays.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    EXPECT_EQ(quorz_internal_error(""), QUORZ_ERR);
#pragma GCC diagnostic pop
    EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
    EXPECT_STREQ(quorz_lasterr(), "kept");
    EXPECT_EQ(out_.text(), "");
    EXPECT_TRUE(hook_calls().empty());
}

TEST_F(Output, LostConnection) {
    // The result is QUORZ_EOF, not QUORZ_ERR, so a caller can tell a closed connection from other
    // failures. No level is set here: the printed line needs the level to be at least 1 already.
    EXPECT_EQ(quorz_lost_connection("peer closed fd %d", 5), QUORZ_EOF);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LOST_CONNECTION);
    EXPECT_STREQ(quorz_lasterr(), "peer closed fd 5");
    EXPECT_EQ(out_.text(), "DEBUG peer closed fd 5\n");
}

TEST_F(Output, LogHeaderFormat) {
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Sampled before and after the call, so if midnight passes in between, the date still matches
    // one of the two.
    time_t before = time(nullptr);
    quorz_log_header(out_.get(), "PREFIX", 7, "SEND");
    time_t after = time(nullptr);
    // The match results point into this string, so it has to be a named object that lives as long
    // as they are used.
    std::string line = out_.text();
    std::smatch m;
    // The whole line must match, including the space at its end. Groups 1 to 3 are the date, 4 to
    // 7 the time with milliseconds, 8 the process and 9 the thread. The 7 after the thread is the
    // number passed in.
    ASSERT_TRUE(std::regex_match(
        line, m,
        std::regex(R"(PREFIX (\d{1,2})-([A-Z][a-z]{2})-(\d{4})::(\d\d):(\d\d):(\d\d)\.(\d{3}) )"
                   R"((\d+)/([0-9a-f]+)/7 SEND )")))
        << line;
    // The date is local time, read between two clock samples.
    bool date_matches = false;
    for (time_t t : {before, after}) {
        struct tm local;
        localtime_r(&t, &local);
        // tm_mon counts from 0 and so indexes the month names directly, while tm_year counts from
        // 1900.
        if (std::stoi(m[1]) == local.tm_mday && m[2] == kMonths[local.tm_mon] &&
            std::stoi(m[3]) == local.tm_year + 1900) {
            date_matches = true;
        }
    }
    EXPECT_TRUE(date_matches) << line;
    EXPECT_LT(std::stoi(m[4]), 24);
    EXPECT_LT(std::stoi(m[5]), 60);
    // A second of 60 is allowed, as a leap second can produce it.
    EXPECT_LT(std::stoi(m[6]), 61);
    EXPECT_EQ(std::stoul(m[8]), static_cast<unsigned long>(getpid()));
    // The header prints the thread handle in hexadecimal, cut to the width of unsigned. With 32
    // bits, a handle of 0x7f12a4c6b740 would appear as a4c6b740.
    EXPECT_EQ(std::stoul(m[9], nullptr, 16),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(pthread_self())));
}

}  // namespace
