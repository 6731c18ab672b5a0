// Connecting: the hello, every answer status, socket families, TCP_NODELAY,
// stream sockets, and the secret file. No access secret in this process.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <quorz/ipc_access.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "wire/connect.h"
#include "base/diag.h"
#include "fake_daemon.h"

namespace {

// Both variables must be gone before quorz_init, which reads the secret once. The hellos expected
// in these tests therefore lack the secret flag.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("connect_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

// Closes the socket on every way out of a test, including an early return from ASSERT. The tests
// declare it after the Daemon, so it is destroyed first: a script still reading then sees the end
// of the stream, and the Daemon's own join can finish.
struct Client {
    explicit Client(const fake::Daemon &d) : fd(d.client_socket()) {}
    ~Client() { close(fd); }
    int fd;
};

// Gives 1 or 0 for the option's state and -1 where it cannot be read, which is what the test below
// expects of a local socket.
int nodelay(int fd) {
    int on = -1;
    socklen_t len = sizeof on;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) < 0) return -1;
    return on;
}

TEST(Connect, HelloAndAcceptedAnswerOnEveryFamily) {
    for (auto family : {fake::Family::Tcp4, fake::Family::Tcp6, fake::Family::Local}) {
        fake::Daemon d(family);
        std::array<uint8_t, 9> hello{};
        d.serve([&](fake::Peer &p) {
            hello = p.read_hello();
            // These values differ from the defaults of answer(), so the checks below pass only if
            // the library took them from the wire. Four distinct version bytes also expose a wrong
            // byte order.
            p.answer(0, 73, 0x01020304, 22, 11);
        });
        Client c(d);
        ASSERT_EQ(quorz_connect_socket(c.fd, d.addr(), d.addrlen(), QUORZ_SOCK_MAAPI), QUORZ_OK)
            << quorz_lasterr();
        // Waits for the script, which writes hello from its own thread.
        d.join();
        EXPECT_EQ(hello, fake::expected_hello(7, false));
        EXPECT_EQ(quorz_version, 0x01020304u);
        EXPECT_EQ(quorz_maxdepth, 22);
        EXPECT_EQ(quorz_maxkeylen, 11);
        EXPECT_EQ(quorz_errno, 0);
        EXPECT_EQ(nodelay(c.fd), family == fake::Family::Local ? -1 : 1);
    }
}

TEST(Connect, RefusalsAndBrokenAnswers) {
    // Each case gets the same answer apart from the status: protocol 80 and dimensions 30/12.
    // Status 1 is reported with the protocol numbers, 2 with the dimensions, and 9 as an answer
    // that cannot be decoded.
    struct Case {
        uint8_t status;
        int rv, code;
        const char *text;
    } cases[] = {
        {1, QUORZ_ERR, 21,
         "Library protocol version (73) is not compatible with Quorz protocol version (80)"},
        {2, QUORZ_ERR, 21,
         "Library MAXDEPTH/MAXKEYLEN 20/9 for quorz_hkeypath_t are too small, Quorz needs 30/12"},
        {9, QUORZ_ERR, 18, "Failed to decode data"},
    };
    FILE *quiet = std::fopen("/dev/null", "w");
    quorz_debug_stream = quiet;
    for (const auto &c : cases) {
        fake::Daemon d;
        d.serve([&](fake::Peer &p) {
            p.read_hello();
            p.answer(c.status, 80, 0, 30, 12);
        });
        Client client(d);
        EXPECT_EQ(quorz_connect_socket(client.fd, d.addr(), d.addrlen(), 3), c.rv);
        EXPECT_EQ(quorz_errno, c.code);
        EXPECT_STREQ(quorz_lasterr(), c.text);
    }
    EXPECT_EQ(quorz_maxdepth, 30);  // a refusal for dimensions still records them
    // Unhooked before the stream is closed, so later library output cannot reach a closed FILE.
    quorz_debug_stream = nullptr;
    std::fclose(quiet);
}

TEST(Connect, DaemonClosingOrResettingBeforeTheAnswer) {
    // An orderly close makes the library's read return 0, while a reset makes it fail with an
    // error. Callers must see the same result for both: QUORZ_EOF, the same code and the same
    // text.
    for (bool reset : {false, true}) {
        fake::Daemon d;
        d.serve([&](fake::Peer &p) {
            p.read_hello();
            if (reset) {
                p.reset();
            } else {
                p.close();
            }
        });
        Client c(d);
        EXPECT_EQ(quorz_connect_socket(c.fd, d.addr(), d.addrlen(), 7), QUORZ_EOF);
        EXPECT_EQ(quorz_errno, QUORZ_ERR_LOST_CONNECTION);
        EXPECT_STREQ(quorz_lasterr(), "EOF on socket to Quorz");
    }
}

TEST(Connect, AnswerArrivingOneByteAtATime) {
    fake::Daemon d;
    d.serve([&](fake::Peer &p) {
        p.read_hello();
        // Status 0, protocol 73 in two bytes, version 9 8 7 6, then the dimensions. Sent singly
        // with short pauses, they can reach the library in pieces, so it has to keep reading until
        // it has all nine.
        uint8_t a[9] = {0, 0, 73, 9, 8, 7, 6, 20, 9};
        p.write_raw(a, sizeof a, true);
    });
    Client c(d);
    ASSERT_EQ(quorz_connect_socket(c.fd, d.addr(), d.addrlen(), 7), QUORZ_OK);
    EXPECT_EQ(quorz_version, 0x09080706u);
}

TEST(Connect, ConnectFailureIsASystemError) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        // A port that was just free: nothing listens on it.
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        // The port in addr is still zero, so the kernel picks a free one. getsockname then stores
        // that number in addr, where the connect below finds it after the probe is closed.
        bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len);
        close(probe);
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(quorz_connect_socket(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr, 7),
              QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_OS);
    EXPECT_STREQ(quorz_lasterr(), "Failed to connect to Quorz: Connection refused");
    close(fd);
}

TEST(Connect, StreamSocketSendsIdAndArgumentAndKeepsNagle) {
    fake::Daemon d;
    std::array<uint8_t, 9> hello{};
    uint8_t first[8] = {};
    d.serve([&](fake::Peer &p) {
        hello = p.read_hello();
        p.answer(0);
        // Blocks until all eight bytes have arrived, so the comparison after the join sees the
        // complete message.
        p.read_raw(first, sizeof first);
    });
    Client c(d);
    ASSERT_EQ(quorz_stream_connect(c.fd, d.addr(), d.addrlen(), 0x11223344, -2), QUORZ_OK);
    d.join();
    EXPECT_EQ(hello, fake::expected_hello(8, false));
    // Two 32-bit words, high byte first: the id 0x11223344, then -2 in two's complement,
    // 0xFFFFFFFE.
    const uint8_t want[8] = {0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(std::memcmp(first, want, 8), 0);
    EXPECT_EQ(nodelay(c.fd), 0);
}

// Gives each test a temporary folder of its own. Clearing both variables afterwards keeps one
// test's secret file from leaking into the next.
class SecretFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quorz-secret-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        unsetenv("QUORZ_IPC_ACCESS_FILE");
        unsetenv("ZNT_IPC_ACCESS_FILE");
        std::system(("rm -rf " + dir_).c_str());
    }
    std::string file(const std::string &name, const std::string &content) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string dir_;
};

// The return value has three forms: 0 when neither variable is set, 1 when buf holds the secret,
// and -1 when buf holds an error message instead.
TEST_F(SecretFile, ReadFromEitherVariable) {
    char buf[1024];
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    EXPECT_EQ(quorz_ipc_access_get_secret(buf, sizeof buf), 0);

    setenv("ZNT_IPC_ACCESS_FILE", file("znt", "from znt\n").c_str(), 1);
    ASSERT_EQ(quorz_ipc_access_get_secret(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "from znt\n");  // byte for byte, newline included

    // ZNT_IPC_ACCESS_FILE is still set from the step above, so this also shows that the QUORZ name
    // wins when both are present.
    setenv("QUORZ_IPC_ACCESS_FILE", file("quorz", "from quorz").c_str(), 1);
    ASSERT_EQ(quorz_ipc_access_get_secret(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "from quorz");

    // Five bytes hold four characters and the NUL: "from quorz" is cut to "from", and the call
    // still reports success.
    char small[5];
    ASSERT_EQ(quorz_ipc_access_get_secret(small, sizeof small), 1);
    EXPECT_STREQ(small, "from");
}

TEST_F(SecretFile, MissingAndEmptyFiles) {
    char buf[1024];
    std::string missing = dir_ + "/missing";
    setenv("QUORZ_IPC_ACCESS_FILE", missing.c_str(), 1);
    EXPECT_EQ(quorz_ipc_access_get_secret(buf, sizeof buf), -1);
    EXPECT_EQ(std::string(buf), "Failed to open " + missing + ": No such file or directory");

    // An empty file counts as a failure, not as a secret of length zero.
    std::string empty = file("empty", "");
    setenv("QUORZ_IPC_ACCESS_FILE", empty.c_str(), 1);
    EXPECT_EQ(quorz_ipc_access_get_secret(buf, sizeof buf), -1);
    EXPECT_EQ(std::string(buf), "Failed to read " + empty + ": Empty file");

    setenv("QUORZ_IPC_ACCESS_FILE", dir_.c_str(), 1);  // a folder opens but cannot be read
    EXPECT_EQ(quorz_ipc_access_get_secret(buf, sizeof buf), -1);
    EXPECT_EQ(std::string(buf), "Failed to read " + dir_ + ": Is a directory");
}

TEST_F(SecretFile, AnEmptySecretFileAtInitLeavesNoSecret) {
    // quorz_init reads the secret once per process: a probe program of its
    // own initialises with the empty file and reports what it got.
    std::string empty = file("empty", "");
    // The assignment in front of the command sets the variable for the probe alone. 2>&1 joins its
    // error output to the pipe, so the debug line and the report are compared together.
    std::string cmd = "QUORZ_IPC_ACCESS_FILE=" + empty + " " + QUORZ_SECRET_PROBE + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, p)) out += chunk;
    // A zero exit status shows that the probe finished normally in spite of the unusable file.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, "DEBUG Failed to read " + empty + ": Empty file\nsecret: none\n");
}

}  // namespace
