// Forwarding of diagnostic output to syslog. This program defines syslog
// itself: the library is linked statically, so its calls land here and every
// record can be checked.
#include <gtest/gtest.h>
#include <quorz/core.h>
#include <syslog.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "base/diag.h"

namespace {

// One call to syslog, with its text already formatted because the arguments are gone once the call
// returns.
struct Record {
    int priority;
    std::string text;
};

// Guards appends, which can come from any thread that logs. The tests read the list without it,
// after joining the threads they started.
std::mutex g_records_mutex;
std::vector<Record> g_records;

void record(int priority, const char *fmt, va_list args) {
    // Larger than the longest record checked here, 1023 characters, so a cut seen in a test was
    // made by the library and not by this buffer.
    char text[4096];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> lock(g_records_mutex);
    g_records.push_back({priority, text});
}

}  // namespace

// Needs C linkage and a place outside the unnamed namespace, or the library's calls would not
// resolve to it.
extern "C" void syslog(int priority, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    record(priority, fmt, args);
    va_end(args);
}

// The fortified form some builds call instead.
extern "C" void __syslog_chk(int priority, int, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    record(priority, fmt, args);
    va_end(args);
}

namespace {

// Turns off the stream and the hook, leaving syslog as the destination under test.
class Syslog : public ::testing::Test {
  protected:
    void SetUp() override {
        quorz_init("core_tests", nullptr, QUORZ_LOG_TRACE, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        quorz_debug_level = QUORZ_LOG_TRACE;
        quorz_debug_stream = nullptr;
        quorz_user_log_hook = nullptr;
        quorz_lib_use_syslog = 1;
        g_records.clear();
    }

    qtest::OutputControls saved_;
};

TEST_F(Syslog, TraceLineCompletedLaterIsOneRecord) {
    quorz_trace(QUORZ_LOG_TRACE, "CALL get_elem(thandle=%d)", 12);
    // The trace line has no newline yet, so it is held back. The result adds the newline, and the
    // whole line goes out as one record.
    EXPECT_TRUE(g_records.empty());
    quorz_trace_ret(QUORZ_OK);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].text, "TRACE CALL get_elem(thandle=12) --> QUORZ_OK\n");
    EXPECT_EQ(g_records[0].priority, LOG_DEBUG);
}

TEST_F(Syslog, DebugLinesAndInternalErrors) {
    ret_err(QUORZ_ERR_BADPATH, "bad %s", "path");
    quorz_internal_error("broken %d", 3);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0].text, "DEBUG bad path\n");
    EXPECT_EQ(g_records[0].priority, LOG_ERR);
    // An internal error is sent at once and without a newline, unlike the DEBUG line before it.
    EXPECT_EQ(g_records[1].text, "INTERNAL ERROR: broken 3");
    EXPECT_EQ(g_records[1].priority, LOG_CRIT);
}

TEST_F(Syslog, FullBufferIsSentCut) {
    // Two pieces make 1400 characters. The first stays in the buffer, the second fills it with 323
    // more, and the record goes out at 1023 without a newline. The remaining 377 characters are
    // dropped, as the next record shows.
    std::string piece(700, 'p');
    quorz_trace_raw("%s", piece.c_str());
    EXPECT_TRUE(g_records.empty());
    quorz_trace_raw("%s", piece.c_str());
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].text, std::string(1023, 'p'));
    // The buffer starts empty again.
    quorz_trace_raw("next\n");
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[1].text, "next\n");
}

TEST_F(Syslog, EachThreadAssemblesItsOwnLine) {
    // Left unfinished while the other thread writes a full line. With a shared buffer the two
    // texts would mix; here the other line comes first because it is completed and joined first.
    quorz_trace(QUORZ_LOG_TRACE, "main thread");
    std::thread([] {
        quorz_trace(QUORZ_LOG_TRACE, "other thread");
        quorz_trace_ret(QUORZ_ERR);
    }).join();
    quorz_trace_ret(QUORZ_OK);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0].text, "TRACE other thread --> QUORZ_ERR\n");
    EXPECT_EQ(g_records[1].text, "TRACE main thread --> QUORZ_OK\n");
}

TEST_F(Syslog, OffMeansNoRecords) {
    // Switched off after SetUp turned it on, so the flag is honoured at each call and not just at
    // initialisation.
    quorz_lib_use_syslog = 0;
    ret_err(QUORZ_ERR_OS, "not forwarded");
    quorz_trace_raw("nor this\n");
    EXPECT_TRUE(g_records.empty());
}

}  // namespace
