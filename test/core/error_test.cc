// The per-thread error state, the error texts and quorz_malloc.
#include <gtest/gtest.h>
#include <quorz/core.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "capture.h"
#include "base/alloc.h"
#include "base/diag.h"

namespace {

// Each test starts from the same output settings with an empty error state. saved_ is built before
// SetUp runs, so it captures the globals before the test changes them and puts them back after
// TearDown. Most checks run a library call and then compare the stored code, the stored text and
// the exact bytes in out_.
class ErrorState : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the first quorz_init in a process takes effect, so the level and stream are
        // assigned directly below and do not rely on these arguments.
        quorz_init("core_tests", nullptr, QUORZ_LOG_DEBUG, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        quorz_debug_level = QUORZ_LOG_DEBUG;
        quorz_debug_stream = out_.get();
        quorz_lib_use_syslog = 0;
        quorz_user_log_hook = nullptr;
        quorz_clear_err();
    }
    // Runs even when an ASSERT leaves a test early, so an armed allocation failure cannot reach
    // the next test.
    void TearDown() override { quorz::mem::testing::reset(); }

    qtest::OutputControls saved_;
    qtest::StreamFile out_;
};

TEST_F(ErrorState, StrerrorTexts) {
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {1, "item does not exist"},
        {5, "item has a bad/wrong type"},
        {12, "notset"},
        {18, "internal error"},
        {20, "Failed to allocate"},
        {22, "A session must be established prior to this command"},
        {31, "Remote HA node doesn't send us any ticks"},
        {34, "Library not initalized"},
        {37, "Data provider returned QUORZ_ERRCODE_RESOURCE_DENIED"},
        {45, "Lost connection to Quorz"},
        {55, "Policy expression failed XPath evaluation"},
        {57, "Failed to proceed to next start phase"},
        {58, "Data provider returned QUORZ_ERRCODE_DATA_MISSING"},
        {61, "Transaction not found"},
        {67, "Path is ambiguous due to traversing a mount point"},
    };
    for (const auto &c : cases) EXPECT_STREQ(quorz_strerror(c.code), c.text) << c.code;
    // Gaps in the table, 0, a negative code and one far past the end all share one fallback text.
    for (int code : {0, 56, 62, 63, 64, 65, 66, 68, -1, 1000}) {
        EXPECT_STREQ(quorz_strerror(code), "Unknown error") << code;
    }
}

TEST_F(ErrorState, RetErrRecordsPrintsAndKeepsErrno) {
    // Printing goes through stdio, which may change errno. A known value set beforehand shows that
    // ret_err puts it back.
    errno = EAGAIN;
    EXPECT_EQ(ret_err(QUORZ_ERR_BADPATH, "bad path %s/%d", "/a/b", 7), QUORZ_ERR);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADPATH);
    EXPECT_STREQ(quorz_lasterr(), "bad path /a/b/7");
    EXPECT_EQ(out_.text(), "DEBUG bad path /a/b/7\n");

    // Recorded at level 0 too, only not printed.
    out_.clear();
    quorz_debug_level = QUORZ_LOG_SILENT;
    ret_err(QUORZ_ERR_OS, "quiet");
    EXPECT_EQ(quorz_errno, QUORZ_ERR_OS);
    EXPECT_STREQ(quorz_lasterr(), "quiet");
    EXPECT_EQ(out_.text(), "");
}

TEST_F(ErrorState, ClearKeepsTheTag) {
    // Set before both the error and the clear, so the checks below show that neither of them
    // touches it.
    quorz_set_lasterr_tag(17, 99);
    ret_err(QUORZ_ERR_NOEXISTS, "gone");
    quorz_clear_err();
    EXPECT_EQ(quorz_errno, 0);
    EXPECT_STREQ(quorz_lasterr(), "");
    quorz_xml_tag_t tag = quorz_lasterr_tag();
    EXPECT_EQ(tag.tag, 17u);
    EXPECT_EQ(tag.ns, 99u);
    // The result is the length of the formatted text: "12-abc" has 2 + 1 + 3 = 6 characters.
    EXPECT_EQ(quorz_set_lasterr("%d-%s", 12, "abc"), 6);
    EXPECT_STREQ(quorz_lasterr(), "12-abc");
    EXPECT_EQ(quorz_errno, 0);  // the text alone leaves the code as it is
}

TEST_F(ErrorState, PrintLasterrWritesTheTextToStdout) {
    quorz_set_lasterr("shown");
    qtest::Redirect out(1);
    quorz_print_lasterr();
    // take() restores standard output before the comparison, so a failure message still reaches
    // the real output.
    EXPECT_EQ(out.take(), "shown\n");
}

// A text longer than the first block and than the 8192-byte line buffer.
std::string long_text() {
    std::string t;
    // Counting numbers make each stretch of the text different, so a lost or repeated block shows
    // up. Numbers of one to three digits give 20 + 270 + 3600 = 3890 characters, and 1222
    // four-digit ones give the other 6110, ending at "2221,".
    for (int i = 0; t.size() < 10000; ++i) t += std::to_string(i) + ",";
    return t.substr(0, 10000);
}

TEST_F(ErrorState, LongTextIsKeptWholeAndPrintedWhole) {
    const std::string text = long_text();
    quorz_user_log_hook = qtest::recording_hook;
    // The list of calls is process-wide and outlives a test, so it is emptied before the one call
    // being counted.
    qtest::hook_calls().clear();
    ret_err(QUORZ_ERR_EXTERNAL, "%s", text.c_str());
    EXPECT_EQ(quorz_lasterr(), text);
    EXPECT_EQ(out_.text(), "DEBUG " + text + "\n");
    ASSERT_EQ(qtest::hook_calls().size(), 1u);
    EXPECT_EQ(qtest::hook_calls()[0].text, "DEBUG " + text + "\n");
    // The finished line travels as an argument to "%s", so a percent sign in the text is not read
    // as a conversion.
    EXPECT_EQ(qtest::hook_calls()[0].format, "%s");
}

TEST_F(ErrorState, FailedLineAllocationPrintsTheCutLine) {
    const std::string text = long_text();
    quorz::mem::testing::fail_once(1);  // the line's heap block
    // Calls quorz_dbg directly because ret_err would also store the text and could use up the
    // armed failure on that allocation.
    quorz_dbg(QUORZ_LOG_DEBUG, "%s", text.c_str());
    quorz::mem::testing::reset();
    std::string out = out_.text();
    const std::string full = "DEBUG " + text + "\n";
    ASSERT_GT(out.size(), 8000u);
    EXPECT_LT(out.size(), 8192u);
    EXPECT_EQ(out.back(), '\n');
    // The last byte is the newline put after the cut, so the comparison with the full line leaves
    // it out.
    EXPECT_EQ(full.compare(0, out.size() - 1, out, 0, out.size() - 1), 0)
        << "the printed part is not the start of the line";
}

TEST_F(ErrorState, FailedTextGrowthKeepsTheCutText) {
    const std::string text = long_text();
    // A fresh thread: its first block (512 characters) is allocation 1 and
    // growing it allocation 2.
    std::string seen;
    std::thread([&] {
        quorz::mem::testing::fail_once(2);
        ret_err(QUORZ_ERR_EXTERNAL, "%s", text.c_str());
        quorz::mem::testing::reset();
        // The error text belongs to the thread, so it is copied out before the thread ends.
        seen = quorz_lasterr();
    }).join();
    // A block of 512 holds 511 characters and the terminator. The printed line below is built from
    // this cut text too.
    EXPECT_EQ(seen, text.substr(0, 511));
    EXPECT_EQ(out_.text(), "DEBUG " + text.substr(0, 511) + "\n");
}

TEST_F(ErrorState, MallocZeroGivesAUsableBlock) {
    // Plain malloc may return null for size 0, which a caller would take for a failure.
    auto *p = static_cast<unsigned char *>(quorz_malloc(0));
    ASSERT_NE(p, nullptr);
    p[0] = 0xa5;  // AddressSanitizer checks the byte is inside the block
    EXPECT_EQ(p[0], 0xa5);
    std::free(p);
}

TEST_F(ErrorState, MallocFailureRecordsCode20AndPrints) {
    quorz_set_lasterr("earlier text");
    quorz::mem::testing::fail_once(1);
    void *p = quorz_malloc(123456);
    quorz::mem::testing::reset();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_MALLOC);
    // A failed allocation changes the code but leaves the stored text alone, so the two can
    // describe different errors.
    EXPECT_STREQ(quorz_lasterr(), "earlier text");
    // The message carries its own newline and the DEBUG line adds one.
    EXPECT_EQ(out_.text(), "DEBUG libquorz failed to malloc 123456 bytes\n\n");
}

}  // namespace
