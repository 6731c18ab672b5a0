// What a user presents at authentication never reaches any output: the
// authentication event is handled at debug level 3 with every output on (the
// debug stream, syslog forwarding and the user log hook) and none of them may
// show the secret texts, while the callback still receives them. This
// program defines syslog itself: the library is linked statically, so its
// records land here.
#include <syslog.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "dp_fixture.h"

using namespace dptest;

namespace {

std::mutex g_mu;
std::string g_syslog, g_hook;

void add(std::string &to, const char *fmt, va_list args) {
    char text[65536];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> g(g_mu);
    to += text;
    to += '\n';
}

void hook(int, const char *fmt, va_list args) {
    add(g_hook, fmt, args);
}

}  // namespace

extern "C" void syslog(int, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    add(g_syslog, fmt, args);
    va_end(args);
}

extern "C" void __syslog_chk(int, int, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    add(g_syslog, fmt, args);
    va_end(args);
}

namespace {

const char kPresented[] = "S3cr3t-presented";
const char kAux2[] = "S3cr3t-aux2";
const char kAux[] = "S3cr3t-aux";

class SecretsTest : public DpTest {
  protected:
    void SetUp() override {
        DpTest::SetUp();
        g_syslog.clear();
        g_hook.clear();
        h->connect_control();
        quorz_auth_cb au{[](quorz_auth_ctx *a) {
            received.push_back(std::string(a->info_text) + "|" + a->uinfo.aux_text2 + "|" +
                               a->uinfo.aux_text);
            quorz_auth_seterr(a, "refused %s", a->uinfo.username);
            return a->success ? 0 : -1;
        }};
        quorz_register_auth_callback(h->dx, &au);
        ctl_reply();
        ASSERT_EQ(h->register_done(), QUORZ_OK);
        quorz_debug_level = QUORZ_LOG_PROTO;
        quorz_lib_use_syslog = 1;
        quorz_user_log_hook = hook;
    }
    void TearDown() override {
        quorz_lib_use_syslog = 0;
        quorz_user_log_hook = nullptr;
        DpTest::TearDown();
    }
    // {181, Ref, 5, {1, <<"alice">>, Aux2, cli, 1, {127,0,0,1}, 4000, 1, Aux, 0},
    //  Presented, Outcome}
    template <class Outcome>
    int event(int ref, Outcome outcome) {
        B b;
        b.tuple(6).i(181).i(ref).i(5);
        b.tuple(10).i(1).bin("alice").bin(kAux2).a("cli").i(1);
        b.tuple(4).i(127).i(0).i(0).i(1);
        b.i(4000).i(1).bin(kAux).i(0);
        b.bin(kPresented);
        outcome(b);
        h->send(h->ctl_peer, b);
        return ready_ctl();
    }
    static std::vector<std::string> received;
};
std::vector<std::string> SecretsTest::received;

}  // namespace

TEST_F(SecretsTest, NoOutputShowsWhatTheUserPresented) {
    received.clear();
    EXPECT_EQ(event(1, [](B &b) { b.tuple(2).a("true").list(1).bin("admin").nil(); }), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{181,1,5,true}");
    EXPECT_EQ(event(2, [](B &b) { b.tuple(3).a("false").i(2).bin("wrong"); }), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{181,2,5,{false,<<\"refused alice\">>}}");
    // Shapes the library refuses: reported, still without the secrets.
    EXPECT_EQ(event(3, [](B &b) { b.tuple(2).a("true").i(4); }), QUORZ_ERR);
    EXPECT_EQ(event(4, [](B &b) { b.a("nonsense"); }), QUORZ_ERR);
    EXPECT_TRUE(h->quiet(h->ctl_peer));

    // The callback had them.
    const std::string all = std::string(kPresented) + "|" + kAux2 + "|" + kAux;
    EXPECT_EQ(received, (std::vector<std::string>{all, all}));

    std::string stream = output();
    // The dumps and traces were written, with the secrets masked.
    EXPECT_NE(stream.find("GOT {181,1,5,{1,<<\"alice\">>,<<...11 bytes>>,cli,"), std::string::npos)
        << stream;
    EXPECT_NE(stream.find("<<...16 bytes>>"), std::string::npos) << stream;
    EXPECT_NE(stream.find("TRACE CALL auth(user=alice, ctx=cli, success=true) --> QUORZ_OK"),
              std::string::npos)
        << stream;
    EXPECT_NE(g_syslog.find("CALL auth(user=alice"), std::string::npos) << g_syslog;
    EXPECT_NE(g_hook.find("CALL auth(user=alice"), std::string::npos) << g_hook;
    for (const std::string *out : {&stream, &g_syslog, &g_hook}) {
        EXPECT_EQ(out->find("S3cr3t"), std::string::npos) << *out;
    }
    EXPECT_EQ(std::string(quorz_lasterr()).find("S3cr3t"), std::string::npos);
}
