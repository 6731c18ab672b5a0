// Arguments the library refuses before anything is sent: the code and text
// of each refusal, and a daemon that received nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include <quorz/maapi.h>
#include "link.h"

namespace {

// Runs during static initialisation and so ahead of the tests. The two variables are removed
// before quorz_init so that the surrounding environment cannot influence the library.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("maapi_args_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    return true;
}();

TEST(MaapiArgs, RefusedArgumentsSendNothing) {
    // inf cannot be encoded and one can, which separates two refusals: inf with the good path /a
    // gives code 5, while one with the broken path /a/b{ gives code 8.
    quorz_value_t inf{};
    inf.type = C_DOUBLE;
    inf.val.d = INFINITY;
    quorz_value_t one{};
    one.type = C_INT32;
    one.val.i32 = 1;
    quorz_ip local{};
    // AF_UNIX is a real family but not an IP one; its number is the 1 in the expected text. v4
    // passes that check, so the rows that use it get as far as the refusals of the user name and
    // the context.
    local.af = AF_UNIX;
    quorz_ip v4{};
    v4.af = AF_INET;
    // The null sits behind a good entry, so both entries have to be checked to find it.
    const char *no_text[] = {"/a", nullptr};
    // Longer than the 255 characters an Erlang atom can hold.
    std::string long_context(300, 'c');
    // code is compared with quorz_errno and text with the whole of quorz_lasterr(). std::function
    // lets rows that capture the locals above by reference sit beside rows that capture nothing;
    // the loop below runs while those locals still live.
    struct Refusal {
        const char *what;
        std::function<int(int)> call;
        int code;
        std::string text;
    } refusals[] = {
        {"path that does not build", [](int fd) { return maapi_exists(fd, 1, "/a{b"); }, 8,
         "Bad path </a{b>"},
        {"NULL text in a path", [](int fd) { return maapi_delete(fd, 1, "/a/%s", nullptr); }, 8,
         "Bad path </a/%s>"},
        {"path after a good value", [&](int fd) { return maapi_set_elem(fd, 1, &one, "/a/b{"); }, 8,
         "Bad path </a/b{>"},
        {"value without a term", [&](int fd) { return maapi_set_elem(fd, 1, &inf, "/a"); }, 5,
         "Unsupported floating point value: inf"},
        {"NULL value", [](int fd) { return maapi_set_elem(fd, 1, nullptr, "/a"); }, 21,
         "Invalid NULL value argument to maapi_set_elem"},
        {"NULL text", [](int fd) { return maapi_set_label(fd, 1, nullptr); }, 21,
         "Invalid NULL text argument to maapi_set_label"},
        {"NULL password",
         [](int fd) {
             // The array has no initial value, so this row counts on the refusal coming before any
             // use of it.
             char *g[1];
             return maapi_authenticate(fd, "alice", nullptr, g, 1);
         },
         21, "Invalid NULL text argument to maapi_authenticate"},
        {"NULL xpath", [&](int fd) { return maapi_lock_partial(fd, 2, no_text, 2, nullptr); }, 21,
         "Invalid NULL text argument to maapi_lock_partial"},
        {"negative count", [&](int fd) { return maapi_set_object(fd, 1, &one, -1, "/a"); }, 21,
         "Invalid count -1 to maapi_set_object"},
        {"address family",
         [&](int fd) {
             return maapi_start_user_session(fd, "u", "cli", nullptr, 0, &local, 0, 0, nullptr);
         },
         21, "Unknown address family 1"},
        {"no user name outside the system context",
         [&](int fd) {
             return maapi_start_user_session(fd, nullptr, "cli", nullptr, 0, &v4, 0, 0, nullptr);
         },
         21, "A user name is required unless the context is \"system\""},
        {"context too long for an atom",
         [&](int fd) {
             return maapi_start_user_session(fd, "u", long_context.c_str(), nullptr, 0, &v4, 0, 0,
                                             nullptr);
         },
         21, "Text too long for an atom in maapi_start_user_session"},
        {"where", [&](int fd) { return maapi_move_ordered(fd, 1, 5, &one, 1, "/l{a}"); }, 21,
         "Bad 'where' 5"},
        {"attach to no transaction", [](int fd) { return maapi_attach_th(fd, 1, 0, -1); }, 1,
         "-1 is an invalid transaction handle"},
        {"attach_init without a place for the handle",
         [](int fd) { return maapi_attach_init(fd, nullptr); }, 21, "Invalid NULL th pointer"},
        {"copy from a bad source", [](int fd) { return maapi_copy_tree(fd, 1, "/a{", "/b"); }, 8,
         "Bad source path </a{>"},
        {"copy from a relative source",
         [](int fd) { return maapi_copy_tree(fd, 1, "a/%s", "/b", "x"); }, 8,
         "Source path must be absolute"},
        {"copy to a bad destination",
         [](int fd) { return maapi_shared_copy_tree(fd, 1, 0, "/a", "/b{"); }, 8,
         "Bad destination path </b{>"},
        {"choice path from the top",
         [](int fd) {
             quorz_value_t v;
             return maapi_get_case(fd, 1, "/c", &v, "/a");
         },
         8, "Choice path cannot start with '/'"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        // A new link for each row, so a request sent by one cannot be counted against the next.
        mtest::Link link;
        EXPECT_EQ(r.call(link.fd()), QUORZ_ERR);
        EXPECT_EQ(quorz_errno, r.code);
        EXPECT_EQ(quorz_lasterr(), r.text);
        // The error code alone would not prove that the refusal came first, since a call could
        // send its request and fail afterwards.
        EXPECT_FALSE(link.request(false)) << "the daemon received a request";
    }
}

}  // namespace

namespace {

// Here the failure comes from the system and not from an argument check: -1 is never an open
// descriptor, so closing it fails with EBADF, whose text follows the library's own prefix in the
// message.
TEST(MaapiArgs, ClosingABadDescriptorReportsTheSystemError) {
    EXPECT_EQ(maapi_close(-1), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_OS);
    EXPECT_STREQ(quorz_lasterr(), "Failed to close socket: Bad file descriptor");
}

}  // namespace
