// Cursor ids are drawn from one counter per process, starting at 1. A
// program of its own, so that no other test made a cursor first.
#include <gtest/gtest.h>
#include <quorz/maapi.h>

#include <thread>
#include <vector>

namespace {

TEST(MaapiCursorIds, TheFirstCursorsGetOneAndTwoAndNoneRepeats) {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("maapi_cursor_id_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    maapi_cursor a{}, b{};
    ASSERT_EQ(maapi_init_cursor(-1, 3, &a, "/l"), QUORZ_OK);
    ASSERT_EQ(maapi_init_cursor(-1, 3, &b, "l"), QUORZ_OK);
    EXPECT_EQ(a.cursor_id, 1);
    EXPECT_EQ(b.cursor_id, 2);
    EXPECT_EQ(a.n, -1);
    EXPECT_EQ(a.isrel, 0);
    EXPECT_EQ(b.isrel, 1);
    a.n = b.n = 0;  // never stepped: nothing to tell the daemon
    maapi_destroy_cursor(&a);
    maapi_destroy_cursor(&b);
    EXPECT_EQ(a.prev, nullptr);
    EXPECT_EQ(b.path, nullptr);

    // Threads initialising at once draw distinct ids.
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            for (int k = 0; k < kEach; ++k) {
                maapi_cursor c{};
                if (maapi_init_cursor(-1, 3, &c, "/l") != QUORZ_OK) return;
                ids[t].push_back(c.cursor_id);
                c.n = 0;
                maapi_destroy_cursor(&c);
            }
        });
    }
    for (auto &th : threads) th.join();
    std::vector<bool> seen(3 + kThreads * kEach, false);
    for (const auto &list : ids) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach));
        for (int id : list) {
            ASSERT_GE(id, 3);
            ASSERT_LT(id, static_cast<int>(seen.size()));
            EXPECT_FALSE(seen[id]) << id;
            seen[id] = true;
        }
    }
}

}  // namespace
