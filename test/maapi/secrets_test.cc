// Passwords and tokens at the highest debug level, with every output on: the
// debug stream, syslog forwarding, the user log hook and standard error.
// This program defines syslog itself (the library is linked statically), so
// every record is seen.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <quorz/maapi.h>
#include "capture.h"
#include "link.h"
#include "wire/ops.h"

namespace {

std::vector<std::string> g_syslog;

void record(const char *fmt, va_list args) {
    char text[8192];
    std::vsnprintf(text, sizeof text, fmt, args);
    g_syslog.push_back(text);
}

}  // namespace

extern "C" void syslog(int, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    record(fmt, args);
    va_end(args);
}

extern "C" void __syslog_chk(int, int, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    record(fmt, args);
    va_end(args);
}

namespace {

const char kPassword[] = "s3cr3t-pw";
const char kToken[] = "t0k3n-s3cr3t";

TEST(MaapiSecrets, NeverReachAnyOutput) {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("maapi_secrets_test", nullptr, QUORZ_LOG_PROTO, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    qtest::OutputControls saved;
    qtest::StreamFile stream;
    quorz_debug_level = QUORZ_LOG_PROTO;
    quorz_debug_stream = stream.get();
    quorz_lib_use_syslog = 1;
    quorz_user_log_hook = qtest::recording_hook;
    qtest::Redirect err(2);

    quorz_ip ip{};
    ip.af = AF_INET;
    auto authenticate = [](int fd) {
        char *groups[2] = {};
        int r = maapi_authenticate(fd, "alice", kPassword, groups, 2);
        std::free(groups[0]);
        return r;
    };
    auto authenticate_from = [&](int fd) {
        char *groups[2] = {};
        int r = maapi_authenticate_from(fd, "alice", kPassword, &ip, 22, "ssh", 2, groups, 2);
        std::free(groups[0]);
        return r;
    };
    auto validate_token = [&](int fd) {
        char *groups[2] = {};
        int r = maapi_validate_token(fd, kToken, &ip, 443, "webui", 3, groups, 2);
        std::free(groups[0]);
        return r;
    };
    struct Op {
        int code;
        std::function<int(int)> call;
    } ops[] = {{MAAPI_AUTHENTICATE, authenticate},
               {MAAPI_AUTHENTICATE, authenticate_from},
               {MAAPI_VALIDATE_TOKEN, validate_token}};
    // Accepted, refused, an error reply, a reply of no known shape, an
    // undecodable reply, and the daemon closing mid-reply.
    std::vector<mtest::Reply> replies = {
        mtest::ok("[<<\"admin\">>]"),
        mtest::ok("{1,<<\"no such user\">>}"),
        mtest::error(3, "<<\"denied\">>"),
        mtest::ok("42"),
        mtest::raw({0, 0, 0, char(222), char(131), 109, 0, 0, 0, 9}),
    };
    int sent = 0;
    for (const Op &op : ops) {
        for (const mtest::Reply &reply : replies) {
            mtest::Link link;
            link.answer(op.code, reply);
            op.call(link.fd());
            sent += link.request(false).has_value();
        }
        mtest::Link link;
        link.answer_cut(op.code, replies[0], 6);
        EXPECT_EQ(op.call(link.fd()), QUORZ_EOF);
    }
    quorz_debug_stream = nullptr;
    quorz_lib_use_syslog = 0;
    quorz_user_log_hook = nullptr;
    std::string errors = err.take();

    std::string dumps = stream.text();
    std::string hooked;
    for (const auto &call : qtest::hook_calls()) hooked += call.text;
    std::string logged;
    for (const auto &line : g_syslog) logged += line;
    EXPECT_EQ(sent, 15);
    for (const std::string *out : {&dumps, &hooked, &logged, &errors}) {
        EXPECT_EQ(out->find(kPassword), std::string::npos) << *out;
        EXPECT_EQ(out->find(kToken), std::string::npos) << *out;
    }
    // The requests were dumped, with the secrets masked by their sizes.
    EXPECT_NE(dumps.find("SEND op=222 isrel=0 th=-1 {<<\"alice\">>,<<...9 bytes>>}"),
              std::string::npos)
        << dumps;
    EXPECT_NE(dumps.find("SEND op=222 isrel=0 th=-1 {<<\"alice\">>,<<...9 bytes>>,{0,0,0,0},22,"
                         "ssh,2}"),
              std::string::npos)
        << dumps;
    EXPECT_NE(dumps.find("SEND op=263 isrel=0 th=-1 {<<...12 bytes>>,{0,0,0,0},443,webui,3}"),
              std::string::npos)
        << dumps;
    // Traces and DEBUG lines went to syslog and the hook (the dumps go to the
    // debug stream only).
    for (const std::string *out : {&logged, &hooked}) {
        EXPECT_NE(out->find("TRACE MAAPI_VALIDATE_TOKEN"), std::string::npos) << *out;
        EXPECT_NE(out->find("DEBUG access denied - denied"), std::string::npos) << *out;
    }
}

// The encryption keys the daemon sends, at the highest debug level with
// every output on: the keys reach quorz_crypto_keys and no output, whether
// the reply is taken, refused as bad data, cut short or undecodable.
TEST(MaapiSecrets, CryptoKeysNeverReachAnyOutput) {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("maapi_secrets_test", nullptr, QUORZ_LOG_PROTO, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    qtest::OutputControls saved;
    qtest::StreamFile stream;
    quorz_debug_level = QUORZ_LOG_PROTO;
    quorz_debug_stream = stream.get();
    quorz_lib_use_syslog = 1;
    quorz_user_log_hook = qtest::recording_hook;
    qtest::Redirect err(2);

    const std::string des[4] = {"DESKEY-1", "DESKEY-2", "DESKEY-3", "DES-IV-4"};
    const std::string aes = "AES-128-KEY-ABCD", aes_iv = "AES-128-IV-EFGHI";
    const std::string aes256 = "AES-256-KEY-MATERIAL-0123456789A";
    auto bin = [](const std::string &b) { return "<<\"" + b + "\">>"; };
    std::string good = "{" + bin(des[0]) + "," + bin(des[1]) + "," + bin(des[2]) + "," +
                       bin(des[3]) + "," + bin(aes) + "," + bin(aes_iv) + "," + bin(aes256) + "}";
    // A DES key one byte short: bad data, nothing installed.
    std::string short_key = "{" + bin(des[0]) + "," + bin(des[1].substr(0, 7)) + "," + bin(des[2]) +
                            "," + bin(des[3]) + "," + bin(aes) + "," + bin(aes_iv) + "," +
                            bin(aes256) + "}";
    quorz_crypto_keys.des3_keys_present = 0;
    quorz_crypto_keys.aes_key_present = 0;
    quorz_crypto_keys.aes256_key_present = 0;
    {
        mtest::Link link;
        link.answer(MAAPI_GET_CRYPTO_KEYS, mtest::ok(good));
        EXPECT_EQ(maapi_install_crypto_keys(link.fd()), QUORZ_OK) << quorz_lasterr();
    }
    EXPECT_EQ(quorz_crypto_keys.des3_keys_present, 1);
    EXPECT_EQ(quorz_crypto_keys.aes_key_present, 1);
    EXPECT_EQ(quorz_crypto_keys.aes256_key_present, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(quorz_crypto_keys.des3_key2), 8), des[1]);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(quorz_crypto_keys.aes256_key), 32), aes256);
    {
        mtest::Link link;
        link.answer(MAAPI_GET_CRYPTO_KEYS, mtest::ok(short_key));
        EXPECT_EQ(maapi_install_crypto_keys(link.fd()), -1);
        EXPECT_STREQ(quorz_lasterr(), "Bad data for crypto keys");
    }
    {
        mtest::Link link;
        link.answer_cut(MAAPI_GET_CRYPTO_KEYS, mtest::ok(good), 60);
        EXPECT_EQ(maapi_install_crypto_keys(link.fd()), -1);
    }
    {
        // The keys followed by a byte that is no term: undecodable.
        std::vector<char> body = mtest::frame(MAAPI_GET_CRYPTO_KEYS, mtest::ok(good));
        body.erase(body.begin(), body.begin() + 4);
        body.push_back(char(200));
        mtest::Link link;
        link.answer(MAAPI_GET_CRYPTO_KEYS, mtest::raw(body));
        EXPECT_EQ(maapi_install_crypto_keys(link.fd()), -1);
    }
    quorz_debug_stream = nullptr;
    quorz_lib_use_syslog = 0;
    quorz_user_log_hook = nullptr;
    std::string errors = err.take();

    std::string dumps = stream.text();
    std::string hooked;
    for (const auto &call : qtest::hook_calls()) hooked += call.text;
    std::string logged;
    for (const auto &line : g_syslog) logged += line;
    // Each key as text and as the byte list a term printer writes.
    std::vector<std::string> secrets = {des[0], des[1], des[2], des[3], aes, aes_iv, aes256};
    for (std::size_t k = 0, n = secrets.size(); k < n; ++k) {
        std::string codes;
        for (char ch : secrets[k].substr(0, 6))
            codes += (codes.empty() ? "" : ",") + std::to_string(+ch);
        secrets.push_back(codes);
        secrets.push_back(secrets[k].substr(0, 7));
    }
    for (const std::string *out : {&dumps, &hooked, &logged, &errors}) {
        for (const std::string &secret : secrets)
            EXPECT_EQ(out->find(secret), std::string::npos) << secret << " in " << *out;
    }
    // The exchange was dumped, the reply masked.
    EXPECT_NE(dumps.find("SEND op=248 isrel=0 th=-1"), std::string::npos) << dumps;
    EXPECT_NE(dumps.find("GOT '...'"), std::string::npos) << dumps;
    EXPECT_NE(logged.find("TRACE MAAPI_GET_CRYPTO_KEYS"), std::string::npos) << logged;
    EXPECT_NE(dumps.find("INTERNAL ERROR: Bad data for crypto keys"), std::string::npos) << dumps;
}

}  // namespace
