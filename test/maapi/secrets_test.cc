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

}  // namespace
