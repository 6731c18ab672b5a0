// The error state is per thread: threads recording errors at the same time
// each read back their own code, text and tag, and a thread's blocks are
// released when it ends (LeakSanitizer checks the exits).
#include <gtest/gtest.h>
#include <quorz/core.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "base/diag.h"

namespace {

TEST(ThreadErrorState, EachThreadSeesItsOwnError) {
    qtest::OutputControls saved;
    quorz_debug_stream = nullptr;
    quorz_user_log_hook = nullptr;
    quorz_lib_use_syslog = 0;
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::barrier sync(kThreads);
    // Mismatches are counted instead of ending the loop: a thread that left early would miss its
    // next barrier wait, and the other seven would block there.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Every other thread records texts too long for its first block.
            std::string body(t % 2 ? 2000 : 10, static_cast<char>('a' + t));
            for (int round = 0; round < kRounds; ++round) {
                std::string text = body + "#" + std::to_string(t) + "/" + std::to_string(round);
                // t + 1 keeps the codes nonzero, so thread 0 cannot pass by reading back the 0
                // that a new thread starts with.
                ret_err(t + 1, "%s", text.c_str());
                quorz_set_lasterr_tag(static_cast<uint32_t>(t), static_cast<uint32_t>(round));
                // At rounds 0, 50, 100 and 150 the eight threads meet here, after recording and
                // before reading back, so a shared state would by then hold another thread's error
                // for at least seven of them.
                if (round % 50 == 0) sync.arrive_and_wait();
                quorz_xml_tag_t tag = quorz_lasterr_tag();
                if (quorz_errno != t + 1 || quorz_lasterr() != text ||
                    tag.tag != static_cast<uint32_t>(t) || tag.ns != static_cast<uint32_t>(round)) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ThreadErrorState, NewThreadStartsClean) {
    ret_err(QUORZ_ERR_LOCKED, "main thread error");
    quorz_set_lasterr_tag(5, 6);
    // The starting values differ from the expected clean ones, so the checks below fail unless the
    // new thread read an empty state.
    int code = -1;
    std::string text = "unset";
    quorz_xml_tag_t tag = {1, 1};
    std::thread([&] {
        code = quorz_errno;
        text = quorz_lasterr();
        tag = quorz_lasterr_tag();
    }).join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(tag.tag, 0u);
    EXPECT_EQ(tag.ns, 0u);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LOCKED);
    EXPECT_STREQ(quorz_lasterr(), "main thread error");
}

TEST(ThreadErrorState, HookCalledFromManyThreads) {
    qtest::OutputControls saved;
    quorz_debug_stream = nullptr;
    quorz_debug_level = QUORZ_LOG_DEBUG;
    quorz_user_log_hook = qtest::recording_hook;
    {
        std::lock_guard<std::mutex> lock(qtest::hook_mutex());
        qtest::hook_calls().clear();
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) ret_err(QUORZ_ERR_OS, "thread %d line %d", t, i);
        });
    }
    for (auto &th : threads) th.join();
    std::lock_guard<std::mutex> lock(qtest::hook_mutex());
    // The threads are joined first, so the count is final: 4 threads times 50 lines make 200.
    ASSERT_EQ(qtest::hook_calls().size(), 200u);
    for (const auto &call : qtest::hook_calls()) {
        // rfind at position 0 can match only at the start, so this is a prefix test. Thread and
        // line numbers are left out because calls from different threads arrive in no fixed order.
        EXPECT_EQ(call.text.rfind("DEBUG thread ", 0), 0u) << call.text;
        EXPECT_EQ(call.text.back(), '\n');
    }
    quorz_user_log_hook = nullptr;
}

}  // namespace
