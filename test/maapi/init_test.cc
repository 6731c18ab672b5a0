// Management operations in a process that never initialised the library.
#include <gtest/gtest.h>
#include <quorz/maapi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

TEST(MaapiInit, EveryOperationNeedsTheLibraryInitialised) {
    int sv[2];
    // Both ends stay open until the last check, so each refusal is tested on a working connection.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);  // the first refusal's DEBUG line
    EXPECT_EQ(maapi_lock(sv[0], QUORZ_RUNNING), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LIB_NOT_INITIALIZED);
    quorz_value_t v;
    EXPECT_EQ(maapi_get_elem(sv[0], 1, &v, "/a"), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LIB_NOT_INITIALIZED);
    EXPECT_EQ(maapi_attach_init(sv[0], nullptr), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LIB_NOT_INITIALIZED);
    char buf[1];
    // With sv[0] still open, -1 means nothing is waiting to be read; a byte sent by one of the
    // calls above would give 1. MSG_DONTWAIT keeps the check from blocking.
    EXPECT_EQ(recv(sv[1], buf, 1, MSG_DONTWAIT), -1) << "something was sent";
    (void)quiet;
    close(sv[0]);
    close(sv[1]);
}
