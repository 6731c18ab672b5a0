// Runs the example management client against the test daemon: its output,
// the requests the daemon served, and the change it applied.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <netinet/in.h>
#include <quorz/maapi.h>
#include <sys/socket.h>

#include "data_daemon.h"

namespace {

// Runs the example with the daemon's port; its standard output and status.
std::pair<std::string, int> run_example(int port) {
    int out[2];
    if (pipe(out) != 0) return {"", -1};
    pid_t pid = fork();
    if (pid == 0) {
        // Standard output becomes the pipe before exec, and the example inherits it.
        dup2(out[1], 1);
        close(out[0]);
        std::string p = std::to_string(port);
        execl(QUORZ_MAAPI_EXAMPLE, QUORZ_MAAPI_EXAMPLE, "127.0.0.1", p.c_str(),
              static_cast<char *>(nullptr));
        // Reached only if exec failed. _exit leaves out the exit handlers and stdio buffers copied
        // from the test program, and the parent sees status 127.
        _exit(127);
    }
    // While the parent held a write end, the read loop below would never see the end of the
    // output.
    close(out[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    // The child is waited for only after its output has been drained, since a full pipe would
    // block it and both sides would wait. A child ended by a signal reports -1.
    int status = 0;
    waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(MaapiExample, ReadsTheServersAndMovesOne) {
    mtest::DataDaemon daemon;
    daemon.start();
    auto [text, status] = run_example(daemon.port());
    // The example has exited by now, so its connection is closed and serve() can return. Only
    // after this may log and servers be read.
    daemon.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "connected to 127.0.0.1:" + std::to_string(daemon.port()) +
                        "\n"
                        "user session started for admin\n"
                        "read transaction 1: 3 servers\n"
                        "  www: ip 10.0.0.1 port 80\n"
                        "  mail: ip 10.0.0.2 port 25\n"
                        "  dns: ip 10.0.0.3 port 53\n"
                        "read-write transaction 2: www port 80 -> 8080, applied\n");
    // The order is part of the check: transaction 1 is stopped before 2 starts, and the new port
    // is set before it is applied.
    std::vector<std::string> served = {
        "start_user_session admin",
        "start_trans db=2 mode=1 -> 1",
        "num_instances",
        "get_elem www name",
        "get_values www ip port",
        "get_elem mail name",
        "get_values mail ip port",
        "get_elem dns name",
        "get_values dns ip port",
        "stop_trans 1",
        "start_trans db=2 mode=2 -> 2",
        "get_elem www port",
        "set_elem www port 8080",
        "apply_trans 2 with 1 change(s)",
        "stop_trans 2",
        "end_user_session",
    };
    EXPECT_EQ(daemon.log, served);
    // set_elem only queues the port, so 8080 here shows that the apply reached the list.
    EXPECT_EQ(daemon.servers[0].port, 8080);
    EXPECT_EQ(daemon.servers[1].port, 25);
}

// The library itself over a connected TCP socket: the handshake, the
// daemon's answers and its refusals.
TEST(MaapiEndToEnd, AnswersAndRefusalsOverTcp) {
    // The library now runs in this process, not in a child, so it is initialised here before its
    // first call.
    quorz_init("maapi_example_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    mtest::DataDaemon daemon;
    daemon.start();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(daemon.port()));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(maapi_connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), QUORZ_OK);
    int th = maapi_start_trans(fd, QUORZ_RUNNING, QUORZ_READ, 0, 0, nullptr);
    EXPECT_EQ(th, 1);
    EXPECT_EQ(maapi_exists(fd, th, "/servers/server{%s}", "mail"), 1);
    // No server is called ftp, and exists reports that as 0, not as an error.
    EXPECT_EQ(maapi_exists(fd, th, "/servers/server{%s}", "ftp"), 0);
    uint16_t port = 0;
    EXPECT_EQ(maapi_get_uint16_elem(fd, th, &port, "/servers/server{dns}/port"), QUORZ_OK);
    EXPECT_EQ(port, 53);
    char ip[16];
    // The daemon answers with a tuple of four numbers. The refusal comes from the library, which
    // finds no string in a successful reply.
    EXPECT_EQ(maapi_get_str_elem(fd, th, ip, sizeof ip, "/servers/server{dns}/ip"), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    EXPECT_STREQ(quorz_lasterr(), "Returned type is not a string");
    quorz_value_t v{};
    v.type = C_UINT16;
    v.val.u16 = 1;
    // The path and the type would be accepted, so the refusal comes from the transaction having
    // been opened with QUORZ_READ.
    EXPECT_EQ(maapi_set_elem(fd, th, &v, "/servers/server{dns}/port"), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_NOT_WRITABLE);
    EXPECT_STREQ(quorz_lasterr(), "item is not writable");
    // The entry is missing, so the daemon's code 1 arrives as QUORZ_ERR_NOEXISTS.
    EXPECT_EQ(maapi_get_elem(fd, th, &v, "/servers/server{ftp}/port"), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_NOEXISTS);
    // Only transaction 1 was started, so 99 is unknown to the daemon.
    EXPECT_EQ(maapi_stop_trans(fd, 99), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_NOTRANS);
    // The daemon has no branch for locking, which brings its general answer 51.
    EXPECT_EQ(maapi_lock(fd, QUORZ_RUNNING), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_NOT_IMPLEMENTED);
    // Closing comes before join(), because serve() returns only when its next read finds the
    // connection ended.
    EXPECT_EQ(maapi_close(fd), QUORZ_OK);
    daemon.join();
}

}  // namespace
