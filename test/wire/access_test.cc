// The access check, in a process whose library holds a secret.
#include <gtest/gtest.h>
#include <quorz/ipc_access.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "wire/connect.h"
#include "base/diag.h"
#include "wire/wire.h"
#include "fake_daemon.h"

namespace {

// The trailing newline belongs to the secret: it goes into the file, is expected back from the
// library and is hashed along with the rest.
const char kSecret[] = "s3cr3t-Quorz-XYZZY\n";

// Initialising this constant runs the lambda ahead of the test bodies, because the library must
// find the variable and the file when quorz_init runs. The file can be unlinked straight
// afterwards, since the library then holds its own copy of the text.
const std::string kSecretPath = [] {
    char tmpl[] = "/tmp/quorz-access-XXXXXX";
    int fd = mkstemp(tmpl);
    // The size minus one leaves out the terminating NUL, so the file ends with the newline.
    if (write(fd, kSecret, sizeof kSecret - 1) < 0) std::abort();
    close(fd);
    setenv("QUORZ_IPC_ACCESS_FILE", tmpl, 1);
    quorz_init("access_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    unlink(tmpl);
    return std::string(tmpl);
}();

// The MD5 digest of bytes as computed by the openssl command.
std::string openssl_md5(const std::string &bytes) {
    char tmpl[] = "/tmp/quorz-md5-XXXXXX";
    int fd = mkstemp(tmpl);
    if (write(fd, bytes.data(), bytes.size()) < 0) std::abort();
    close(fd);
    // With -r the digest comes first on the line, before the file name, so the first 32 characters
    // are the hex form of its 16 bytes.
    std::string cmd = std::string("openssl dgst -md5 -r ") + tmpl;
    FILE *p = popen(cmd.c_str(), "r");
    char hex[64] = {};
    // If the command prints nothing, the result is an empty string, which fails the comparison
    // instead of matching by chance.
    if (!std::fgets(hex, sizeof hex, p)) hex[0] = '\0';
    pclose(p);
    unlink(tmpl);
    return std::string(hex).substr(0, 32);
}

// Two lowercase digits per byte with leading zeros, so 0x0a becomes "0a", the form openssl prints.
std::string hex(const uint8_t *b, std::size_t n) {
    std::string out;
    char two[3];
    for (std::size_t k = 0; k < n; ++k) {
        std::snprintf(two, sizeof two, "%02x", b[k]);
        out += two;
    }
    return out;
}

TEST(Access, SecretLoadedAtInit) {
    ASSERT_NE(quorz_ipc_access_secret, nullptr);
    EXPECT_STREQ(quorz_ipc_access_secret, kSecret);
}

TEST(Access, GrantedWithTheDigestOfSecretAndChallenge) {
    fake::Daemon d;
    std::array<uint8_t, 9> hello{};
    std::vector<uint8_t> response;
    // The challenge ends in a zero byte, so a digest that treated it as a C string would cover 15
    // bytes and fail to match.
    const std::array<uint8_t, 16> challenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
    d.serve([&](fake::Peer &p) {
        hello = p.read_hello();
        response = p.challenge(challenge);
        uint8_t granted = 0;
        p.write_raw(&granted, 1);
        p.answer(0);
    });
    int fd = d.client_socket();
    ASSERT_EQ(quorz_connect_socket(fd, d.addr(), d.addrlen(), 7), QUORZ_OK) << quorz_lasterr();
    // The script fills hello and response in the daemon's thread; they may be read here only once
    // it has been joined.
    d.join();
    close(fd);
    EXPECT_EQ(hello, fake::expected_hello(7, true));
    // One tag byte, 12, followed by the 16 digest bytes.
    ASSERT_EQ(response.size(), 17u);
    EXPECT_EQ(response[0], 12);
    std::string input(kSecret);
    input.append(reinterpret_cast<const char *>(challenge.data()), 16);
    EXPECT_EQ(hex(response.data() + 1, 16), openssl_md5(input));
}

TEST(Access, DigestMatchesTheRfc1321Vector) {
    // MD5 of "1234567890" eight times is 57edf4a22be3c955ac49da2e2107b67a:
    // the first 64 characters as secret, the last 16 as challenge.
    std::string text;
    // Eight times ten characters make 80: 64 for the secret and 16 for the challenge.
    for (int k = 0; k < 8; ++k) text += "1234567890";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread daemon([&] {
        // Peer has no closing destructor, so sv[1] stays open until the test closes it after the
        // join.
        fake::Peer p(sv[1]);
        std::array<uint8_t, 16> c;
        std::memcpy(c.data(), text.data() + 64, 16);
        auto response = p.challenge(c);
        EXPECT_EQ(hex(response.data() + 1, 16), "57edf4a22be3c955ac49da2e2107b67a");
        uint8_t granted = 0;
        p.write_raw(&granted, 1);
    });
    // The secret is passed in directly, so the one loaded at init plays no part. A return of 1
    // means granted, although the byte on the wire for that is 0.
    EXPECT_EQ(quorz_ipc_access_check(sv[0], text.substr(0, 64).c_str()), 1);
    daemon.join();
    close(sv[0]);
    close(sv[1]);
}

// Three ways to fail: a non-zero verdict byte, a first message whose tag is not 11, and a
// connection closed before the verdict. The second case sends the granting byte 0 all the same, to
// show that it cannot make up for a wrong tag.
TEST(Access, DeniedOrBroken) {
    struct Case {
        const char *name;
        uint8_t tag;
        int verdict;  // -1: close instead of answering
        const char *text;
    } cases[] = {
        {"denied", 11, 1, "Access denied"},
        {"not a challenge", 10, 0, "Access denied"},
        {"closed during the check", 11, -1, "Access check failed"},
    };
    for (const auto &c : cases) {
        fake::Daemon d;
        std::vector<uint8_t> response;
        int fd = d.client_socket();
        d.serve([&](fake::Peer &p) {
            p.read_hello();
            response = p.challenge({}, c.tag);
            if (c.verdict >= 0) {
                uint8_t v = static_cast<uint8_t>(c.verdict);
                p.write_raw(&v, 1);
            }
        });
        EXPECT_EQ(quorz_connect_socket(fd, d.addr(), d.addrlen(), 3), QUORZ_ERR) << c.name;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE) << c.name;
        EXPECT_STREQ(quorz_lasterr(), c.text) << c.name;
        // This has to come before the join: after a bad challenge the script is still waiting for
        // 17 bytes, and joining first would hang the test.
        close(fd);  // the daemon's read of the response ends here
        d.join();
        if (c.tag != 11) {
            EXPECT_TRUE(response.empty()) << "no response to a bad challenge";
        }
    }
}

std::string g_hook_text;
void capture_hook(int, const char *fmt, va_list args) {
    char buf[65536];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    g_hook_text += buf;
}

TEST(Access, SecretNeverReachesAnyOutput) {
    char *dump = nullptr;
    size_t dump_len = 0;
    // The stream's buffer and length are dependable only after a flush or close, hence the fclose
    // before out is built. The buffer then belongs to the test, which frees it.
    FILE *stream = open_memstream(&dump, &dump_len);
    quorz_debug_stream = stream;
    quorz_debug_level = QUORZ_LOG_PROTO;
    quorz_user_log_hook = capture_hook;
    fake::Daemon d;
    d.serve([&](fake::Peer &p) {
        p.read_hello();
        p.challenge({});
        uint8_t granted = 0;
        p.write_raw(&granted, 1);
        p.answer(0);
        fake::Frame f;
        p.read_frame(f);
        fake::Term reply;
        ei_x_encode_binary(reply.get(), "ok", 2);
        p.send_frame(&reply, 166);
        p.read_frame(f);
        // The second reply has no term, just two words: 166 with the top bit set, which is
        // 0x800000A6, and 21. The matching request below is expected to return QUORZ_ERR.
        p.send_frame(nullptr, int64_t{166} | 0x80000000, 21);
    });
    int fd = d.client_socket();
    ASSERT_EQ(quorz_connect_socket(fd, d.addr(), d.addrlen(), 7), QUORZ_OK);
    OutTerm req;
    req.atom("probe");
    Reply reply;
    EXPECT_EQ(quorz_request(fd, 166, -1, false, &req, reply), QUORZ_OK);
    OutTerm again;
    again.atom("probe");
    EXPECT_EQ(quorz_request(fd, 166, 3, false, &again, reply), QUORZ_ERR);
    d.join();
    close(fd);
    quorz_user_log_hook = nullptr;
    quorz_debug_level = QUORZ_LOG_SILENT;
    // Detached before fclose, so that the library is not left holding a closed stream.
    quorz_debug_stream = nullptr;
    std::fclose(stream);
    std::string out(dump, dump_len);
    std::free(dump);
    // Without proof that frames were dumped, finding no secret in the output would show nothing.
    EXPECT_NE(out.find("SEND"), std::string::npos) << "the dump was written";
    EXPECT_NE(out.find("GOT"), std::string::npos);
    // Only the start of the secret is searched for, so a partly printed one is caught too.
    std::string secret = "s3cr3t";
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
    EXPECT_EQ(g_hook_text.find(secret), std::string::npos) << g_hook_text;
    EXPECT_EQ(std::string(quorz_lasterr()).find(secret), std::string::npos);
}

}  // namespace
