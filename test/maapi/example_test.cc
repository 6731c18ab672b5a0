// Runs the example management client against the test daemon: its output,
// the requests the daemon served, and the change it applied.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "data_daemon.h"

namespace {

// Runs the example with the daemon's port; its standard output and status.
std::pair<std::string, int> run_example(int port) {
    int out[2];
    if (pipe(out) != 0) return {"", -1};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::string p = std::to_string(port);
        execl(QUORZ_MAAPI_EXAMPLE, QUORZ_MAAPI_EXAMPLE, "127.0.0.1", p.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(MaapiExample, ReadsTheServersAndMovesOne) {
    mtest::DataDaemon daemon;
    daemon.start();
    auto [text, status] = run_example(daemon.port());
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
    EXPECT_EQ(daemon.servers[0].port, 8080);
    EXPECT_EQ(daemon.servers[1].port, 25);
}

}  // namespace
