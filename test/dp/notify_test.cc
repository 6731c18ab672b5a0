// Notification streams against the ei-only daemon: the messages sent on a
// notification socket (live, replayed, path form, flush, replay complete
// and failed), the replay and log-times requests with every result, and the
// socket faults a sender meets (closed socket, full buffer, interrupted
// writes, non-blocking sockets).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "dp_fixture.h"

using namespace dptest;

namespace {

// kTimeTerm is the printed form of kTime and must change with it; micro is 10, timezone 2 and
// timezone_minutes 0.
const quorz_datetime kTime = {2024, 5, 6, 7, 8, 9, 10, 2, 0};
const char *const kTimeTerm = "{19,{2024,5,6,7,8,9,10,2,0}}";

// The stream's callbacks record what they got and do what the test says.
struct StreamScript {
    int replay_rv = QUORZ_OK;
    // The context of a replay still open. A test that ends the replay itself, or lets the library
    // free the context, must set this to null, since TearDown completes whatever is still here.
    quorz_notification_ctx *replay_ctx = nullptr;
    bool had_stop = false;
    quorz_datetime start{}, stop{};
    std::function<int(quorz_notification_ctx *)> log_times;
    std::vector<std::string> calls;
};
StreamScript ss;

// stop is null when the request names no stop time. The times are copied by value and the context
// is kept as a pointer, because the tests send through it after the callback has returned. For
// QUORZ_ERR the error text is set on the context beforehand, and it then shows up in the reply.
int cb_replay(quorz_notification_ctx *n, quorz_datetime *start, quorz_datetime *stop) {
    ss.calls.push_back("replay" + std::to_string(n->replay_id));
    ss.replay_ctx = n;
    ss.start = *start;
    ss.had_stop = stop != nullptr;
    if (stop) ss.stop = *stop;
    if (ss.replay_rv == QUORZ_ERR) quorz_notification_set_error(n, "no such range");
    return ss.replay_rv;
}

int cb_log_times(quorz_notification_ctx *n) {
    ss.calls.push_back("log_times");
    return ss.log_times ? ss.log_times(n) : QUORZ_OK;
}

// A subtree of three elements: begin 10, leaf 11 = 5, end 10 (namespace 1).
std::vector<quorz_tag_value_t> subtree() {
    std::vector<quorz_tag_value_t> tv(3);
    tv[0].tag = {10, 1};
    tv[0].v.type = C_XMLBEGIN;
    tv[0].v.val.xmltag = {10, 1};
    tv[1].tag = {11, 1};
    tv[1].v.type = C_INT32;
    tv[1].v.val.i32 = 5;
    tv[2].tag = {10, 1};
    tv[2].v.type = C_XMLEND;
    tv[2].v.val.xmltag = {10, 1};
    return tv;
}
const std::string kSubtreeTerm = "{hxml,[{[1|10],start},{[1|11],5},{[1|10],stop}]}";

std::string datetime_term(const quorz_datetime &d) {
    return "{19,{" + std::to_string(d.year) + "," + std::to_string(d.month) + "," +
           std::to_string(d.day) + "," + std::to_string(d.hour) + "," + std::to_string(d.min) +
           "," + std::to_string(d.sec) + "," + std::to_string(d.micro) + "," +
           std::to_string(d.timezone) + "," + std::to_string(d.timezone_minutes) + "}}";
}

void put_datetime(B &b, const quorz_datetime &d) {
    b.tuple(2).i(C_DATETIME).tuple(9).i(d.year).i(d.month).i(d.day).i(d.hour).i(d.min).i(d.sec);
    b.i(d.micro).i(d.timezone).i(d.timezone_minutes);
}

class NotifyTest : public DpTest {
  protected:
    void SetUp() override {
        DpTest::SetUp();
        // A fresh script must be in place before the stream is registered, and the worker socket
        // must exist before sc can name it. Registration is closed by register_done, so the stream
        // has to come before that call.
        ss = StreamScript{};
        h->connect_control();
        notif = h->connect_worker();
        quorz_notification_stream_cbs sc{};
        std::snprintf(sc.streamname, sizeof sc.streamname, "events");
        sc.fd = h->wk[static_cast<std::size_t>(notif)];
        sc.replay = cb_replay;
        sc.get_log_times = cb_log_times;
        ASSERT_EQ(quorz_register_notification_stream(h->dx, &sc, &live), QUORZ_OK);
        ASSERT_EQ(ctl_reply(), "{3,5,{133,events,3,0,1}}");
        ASSERT_EQ(h->register_done(), QUORZ_OK);
    }
    void TearDown() override {
        // This comes before the base TearDown because completing a replay still sends a message.
        if (ss.replay_ctx) quorz_notification_replay_complete(ss.replay_ctx);
        DpTest::TearDown();
    }
    int notif_peer() { return h->wk_peer[static_cast<std::size_t>(notif)]; }
    std::string notif_msg() { return h->recv_op(notif_peer()); }

    // Sends request 161 and serves it; returns quorz_fd_ready's result.
    int replay_request(int replay_id, bool with_stop, int ref = 7) {
        // The stop time is a year after the start, or the atom undefined for none. The callback
        // runs inside ready_ctl, so ss holds its results when this returns.
        B b;
        b.tuple(8).i(161).i(ref).i(5).a("events").i(1).i(replay_id);
        put_datetime(b, kTime);
        if (with_stop) {
            quorz_datetime stop = kTime;
            stop.year = 2025;
            put_datetime(b, stop);
        } else {
            b.a("undefined");
        }
        h->send(h->ctl_peer, b);
        return ready_ctl();
    }
    // Sends request 160 and serves it.
    int log_times_request(int ref = 8) {
        B b;
        b.tuple(5).i(160).i(ref).i(5).a("events").i(1);
        h->send(h->ctl_peer, b);
        return ready_ctl();
    }

    int notif = -1;
    quorz_notification_ctx *live = nullptr;
};

}  // namespace

TEST_F(NotifyTest, LiveAndReplayedNotificationsCarryTheirReplayId) {
    quorz_debug_level = QUORZ_LOG_TRACE;
    auto tv = subtree();
    // 0x30 is printed as 48 in the message. It is set on the live context alone, and the replay
    // later shows 65536 instead.
    live->flags = 0x30;
    ASSERT_EQ(quorz_notification_send(live, &kTime, tv.data(), 3), QUORZ_OK);
    EXPECT_EQ(notif_msg(), "15 {170,events,undefined," + std::string(kTimeTerm) + ",48," +
                               kSubtreeTerm + ",[]}");
    EXPECT_NE(output().find("TRACE NOTIFICATION_SEND events\n"), std::string::npos);

    ASSERT_EQ(replay_request(42, false), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{161,7,5,ok}");
    ASSERT_NE(ss.replay_ctx, nullptr);
    EXPECT_FALSE(ss.had_stop);
    EXPECT_EQ(ss.start.year, 2024);
    EXPECT_EQ(ss.start.micro, 10u);
    EXPECT_EQ(ss.replay_ctx->replay_id, 42);
    EXPECT_EQ(ss.replay_ctx->fd, live->fd);
    EXPECT_STREQ(ss.replay_ctx->name, "events");
    // The count decides what is sent, not the tree: with 1 of 3 elements the begin tag goes out
    // without its end.
    ASSERT_EQ(quorz_notification_send(ss.replay_ctx, &kTime, tv.data(), 1), QUORZ_OK);
    // A replay's flags are the daemon's when the replay began: registered.
    EXPECT_EQ(notif_msg(),
              "15 {170,events,42," + std::string(kTimeTerm) + ",65536,{hxml,[{[1|10],start}]},[]}");
    EXPECT_NE(output().find("TRACE NOTIFICATION_SEND events (replay=42)\n"), std::string::npos);
    EXPECT_NE(output().find("CALL notification stream replay(stream=events, replay=42) --> "
                            "QUORZ_OK\n"),
              std::string::npos);

    // One socket: one 3-tuple, and the context is gone.
    ASSERT_EQ(quorz_notification_replay_complete(ss.replay_ctx), QUORZ_OK);
    ss.replay_ctx = nullptr;
    EXPECT_EQ(notif_msg(), "15 {171,events,42}");
    EXPECT_NE(output().find("NOTIFICATION_REPLAY_COMPLETE events (replay=42)\n"),
              std::string::npos);
    EXPECT_TRUE(h->quiet(notif_peer()));
}

TEST_F(NotifyTest, ReplayWithStopTimeOnItsOwnSocket) {
    ASSERT_EQ(replay_request(3, true), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{161,7,5,ok}");
    ASSERT_TRUE(ss.had_stop);
    EXPECT_EQ(ss.stop.year, 2025);
    int own = h->connect_worker();
    quorz_notification_ctx *r = ss.replay_ctx;
    // The context is taken out of ss before the test completes it, so TearDown cannot end it a
    // second time if a later check stops the test.
    ss.replay_ctx = nullptr;
    ASSERT_EQ(quorz_notification_set_fd(r, h->wk[static_cast<std::size_t>(own)]), QUORZ_OK);
    auto tv = subtree();
    ASSERT_EQ(quorz_notification_send(r, &kTime, tv.data(), 0), QUORZ_OK);
    // The two closing messages name the other socket by the library's descriptor number: the one
    // on the replay's socket carries live_fd, the one on the live socket own_fd.
    std::string own_fd = std::to_string(h->wk[static_cast<std::size_t>(own)]);
    std::string live_fd = std::to_string(live->fd);
    int own_peer = h->wk_peer[static_cast<std::size_t>(own)];
    EXPECT_EQ(h->recv_op(own_peer),
              "15 {170,events,3," + std::string(kTimeTerm) + ",65536,{hxml,[]},[]}");
    // Two sockets: each names the other, replay first.
    ASSERT_EQ(quorz_notification_replay_complete(r), QUORZ_OK);
    EXPECT_EQ(h->recv_op(own_peer), "15 {171,events,3,5," + live_fd + ",replay}");
    EXPECT_EQ(notif_msg(), "15 {171,events,3,5," + own_fd + ",live}");
}

TEST_F(NotifyTest, SendPathAndItsRefusals) {
    auto tv = subtree();
    // The path is a format: %s becomes www, and the key in braces becomes a tuple holding a
    // binary, while the plain steps become atoms.
    ASSERT_EQ(
        quorz_notification_send_path(live, &kTime, tv.data(), 1, "/servers/server{%s}/port", "www"),
        QUORZ_OK);
    EXPECT_EQ(notif_msg(), "15 {170,events,undefined," + std::string(kTimeTerm) +
                               ",0,{hxml,[{[1|10],start}]},[servers,server,{<<\"www\">>},port]}");
    struct Case {
        const char *fmt;
    } refused[] = {{"servers/server"}, {"/a{unterminated"}, {""}};
    for (const Case &c : refused) {
        // The bad path goes in as the argument of "%s", so its own characters are not taken as a
        // format. The first lacks the leading slash and the second the closing brace.
        EXPECT_EQ(quorz_notification_send_path(live, &kTime, tv.data(), 1, "%s", c.fmt), QUORZ_ERR)
            << c.fmt;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_BADPATH) << c.fmt;
    }
    // A value that has no term: nothing is sent.
    tv[1].v.type = C_DOUBLE;
    // Infinity cannot be encoded. The bad value is the second of three, so the check for silence
    // also shows that the good first element is not sent alone.
    tv[1].v.val.d = 1.0 / 0.0;
    EXPECT_EQ(quorz_notification_send(live, &kTime, tv.data(), 3), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    EXPECT_TRUE(h->quiet(notif_peer()));
}

TEST_F(NotifyTest, ReplayFailedCarriesTheErrorRecord) {
    quorz_tag_value_t info[1] = {};
    info[0].tag = {7, 1};
    info[0].v.type = C_INT32;
    info[0].v.val.i32 = 3;
    struct Case {
        const char *what;
        std::function<void(quorz_notification_ctx *)> set;
        const char *term;
    } cases[] = {
        {"plain", [](quorz_notification_ctx *n) { quorz_notification_set_error(n, "gone %d", 4); },
         "{application,undefined,<<\"gone 4\">>}"},
        // The tag comes first, then the namespace; the term is [Ns|Tag].
        {"code",
         [](quorz_notification_ctx *n) {
             quorz_notification_set_error_code(n, QUORZ_ERRCODE_RESOURCE_DENIED, 20, 10, "busy");
         },
         "{resource_denied,[10|20],<<\"busy\">>}"},
        {"info",
         [&](quorz_notification_ctx *n) {
             // A tag and namespace of 0 come out as undefined, and the info values follow as a
             // fourth element of the record.
             quorz_notification_set_error_info(n, QUORZ_ERRCODE_INTERNAL, 0, 0, info, 1, "%s", "");
         },
         "{internal,undefined,undefined,{{hxml,[{[1|7],3}]},65536}}"},
        {"none", [](quorz_notification_ctx *) {}, "{application,undefined,undefined}"},
    };
    int id = 100;
    for (const Case &c : cases) {
        ASSERT_EQ(replay_request(++id, false), QUORZ_OK);
        EXPECT_EQ(ctl_reply(), "{161,7,5,ok}");
        quorz_notification_ctx *r = ss.replay_ctx;
        ss.replay_ctx = nullptr;
        c.set(r);
        // The error set just before goes into the 172 message. This call ends the replay, so r is
        // not used after it.
        ASSERT_EQ(quorz_notification_replay_failed(r), QUORZ_OK) << c.what;
        EXPECT_EQ(notif_msg(), "15 {172,events," + std::to_string(id) + "," + c.term + "}")
            << c.what;
    }
}

TEST_F(NotifyTest, ReplayResults) {
    // Of the results tried here, QUORZ_ERR passes on the callback's own text as an external error.
    // QUORZ_DELAYED_RESPONSE is treated as a bad value just like 3, so a replay callback cannot
    // put off its answer that way.
    struct Case {
        int rv;
        int status;
        int code;
        const char *reply;
    } cases[] = {
        {QUORZ_ERR, QUORZ_ERR, QUORZ_ERR_EXTERNAL,
         "{161,7,5,error,{application,undefined,<<\"no such range\">>}}"},
        {QUORZ_DELAYED_RESPONSE, QUORZ_ERR, QUORZ_ERR_PROTOUSAGE,
         "{161,7,5,error,{proto_usage,undefined,<<\"Bad return value\">>}}"},
        {3, QUORZ_ERR, QUORZ_ERR_PROTOUSAGE,
         "{161,7,5,error,{proto_usage,undefined,<<\"Bad return value\">>}}"},
    };
    quorz_debug_level = QUORZ_LOG_TRACE;
    for (const Case &c : cases) {
        ss.replay_rv = c.rv;
        EXPECT_EQ(replay_request(9, false), c.status) << c.rv;
        EXPECT_EQ(quorz_errno, c.code) << c.rv;
        EXPECT_EQ(ctl_reply(), c.reply) << c.rv;
        ss.replay_ctx = nullptr;  // freed by the library
    }
    EXPECT_NE(output().find("replay=9) --> BADRETVAL\n"), std::string::npos);
    EXPECT_STREQ(quorz_lasterr(), "Bad return value: 3\n");
}

TEST_F(NotifyTest, RequestsTheLibraryCannotServeGetNoReply) {
    // Each case fails before a callback is reached, which the empty call list at the end confirms.
    // The daemon gets no error reply either; the failure shows in the return value and in
    // quorz_lasterr().
    struct Case {
        const char *what;
        std::function<void(B &)> build;
        const char *text;
    } cases[] = {
        {"unknown stream", [](B &b) { b.tuple(5).i(160).i(1).i(5).a("other").i(1); },
         "No stream registration found for other\n"},
        {"index out of range", [](B &b) { b.tuple(5).i(160).i(1).i(5).a("events").i(2); },
         "No stream registration found for events\n"},
        {"start is no time",
         [](B &b) {
             b.tuple(8).i(161).i(1).i(5).a("events").i(1).i(4).tuple(2).i(5).bin("x");
             b.a("undefined");
         },
         "Internal error, Bad term value"},
        {"stop is no time",
         [](B &b) {
             b.tuple(8).i(161).i(1).i(5).a("events").i(1).i(4);
             put_datetime(b, kTime);
             b.i(12);
         },
         "Internal error, Bad term value"},
        {"short request", [](B &b) { b.tuple(4).i(161).i(1).i(5).a("events"); },
         "Bad request shape"},
    };
    for (const Case &c : cases) {
        B b;
        c.build(b);
        h->send(h->ctl_peer, b);
        EXPECT_EQ(ready_ctl(), QUORZ_ERR) << c.what;
        EXPECT_STREQ(quorz_lasterr(), c.text) << c.what;
        EXPECT_TRUE(h->quiet(h->ctl_peer)) << c.what;
    }
    EXPECT_TRUE(ss.calls.empty());
}

TEST_F(NotifyTest, LogTimes) {
    quorz_datetime aged = kTime;
    aged.year = 2020;
    const std::string creation = datetime_term(kTime);
    struct Case {
        const char *what;
        std::function<int(quorz_notification_ctx *)> cb;
        int status;
        int code;
        std::string reply;  // "" for none
    } cases[] = {
        {"reply, both times",
         [&](quorz_notification_ctx *n) {
             return quorz_notification_reply_log_times(n, &kTime, &aged);
         },
         QUORZ_OK, 0, "{160,8,5," + creation + "," + datetime_term(aged) + "}"},
        {"reply, no aged time",
         [&](quorz_notification_ctx *n) {
             quorz_notification_reply_log_times(n, &kTime, nullptr);
             return QUORZ_OK;
         },
         QUORZ_OK, 0, "{160,8,5," + creation + ",not_found}"},
        {"OK without a reply", [](quorz_notification_ctx *) { return QUORZ_OK; }, QUORZ_ERR,
         QUORZ_ERR_PROTOUSAGE, "{160,8,5,error,{proto_usage,undefined,<<\"expect data\">>}}"},
        {"replied twice",
         [&](quorz_notification_ctx *n) {
             // The second call must fail without spoiling the first reply: the daemon still gets
             // the one with the creation time, and the request counts as served.
             quorz_notification_reply_log_times(n, &kTime, nullptr);
             EXPECT_EQ(quorz_notification_reply_log_times(n, &kTime, nullptr), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(),
                          "Duplicate call of quorz_notification_reply_log_times()");
             return QUORZ_OK;
         },
         QUORZ_OK, 0, "{160,8,5," + creation + ",not_found}"},
        {"ERR after the reply",
         [&](quorz_notification_ctx *n) {
             // The reply has already gone out, so the error cannot be sent any more. The daemon
             // keeps the times and the misuse shows in the return value, as QUORZ_ERR_PROTOUSAGE
             // and not as the QUORZ_ERR_EXTERNAL of a plain failure.
             quorz_notification_reply_log_times(n, &kTime, nullptr);
             return QUORZ_ERR;
         },
         QUORZ_ERR, QUORZ_ERR_PROTOUSAGE, "{160,8,5," + creation + ",not_found}"},
        {"ERR",
         [](quorz_notification_ctx *n) {
             quorz_notification_set_error(n, "no log");
             return QUORZ_ERR;
         },
         QUORZ_ERR, QUORZ_ERR_EXTERNAL, "{160,8,5,error,{application,undefined,<<\"no log\">>}}"},
        {"bad return value", [](quorz_notification_ctx *) { return 7; }, QUORZ_ERR,
         QUORZ_ERR_PROTOUSAGE, "{160,8,5,error,{proto_usage,undefined,<<\"Bad return value\">>}}"},
    };
    for (const Case &c : cases) {
        ss.log_times = c.cb;
        EXPECT_EQ(log_times_request(), c.status) << c.what;
        if (c.status != QUORZ_OK) EXPECT_EQ(quorz_errno, c.code) << c.what;
        EXPECT_EQ(ctl_reply(), c.reply) << c.what;
        EXPECT_TRUE(h->quiet(h->ctl_peer)) << c.what;  // exactly one reply
    }
}

TEST_F(NotifyTest, FlushWaitsForTheDaemon) {
    B answer;
    answer.a("ok");
    // Flush waits for an answer in this same thread, so the ok has to be in the socket before the
    // call.
    h->send(notif_peer(), answer);
    ASSERT_EQ(quorz_notification_flush(live), QUORZ_OK);
    EXPECT_EQ(notif_msg(), "15 174");
    // The daemon closed the socket instead of answering.
    shutdown(notif_peer(), SHUT_WR);
    EXPECT_EQ(quorz_notification_flush(live), QUORZ_EOF);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LOST_CONNECTION);
}

TEST_F(NotifyTest, OwnedContextsAreNoReplays) {
    // The live context belongs to the registration, not to a replay, so neither call may end it or
    // send anything.
    EXPECT_EQ(quorz_notification_replay_complete(live), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE);
    EXPECT_EQ(quorz_notification_replay_failed(live), QUORZ_ERR);
    EXPECT_TRUE(h->quiet(notif_peer()));
    // The context is still usable.
    ASSERT_EQ(quorz_notification_send(live, &kTime, nullptr, 0), QUORZ_OK);
    EXPECT_EQ(notif_msg(),
              "15 {170,events,undefined," + std::string(kTimeTerm) + ",0,{hxml,[]},[]}");
}

// ---- Socket faults ----

TEST_F(NotifyTest, ClosedSocketGivesEof) {
    close(h->wk_peer[static_cast<std::size_t>(notif)]);
    // The slot gets a new open descriptor, so that a later use of it does not hit a number that is
    // closed or taken by another file.
    h->wk_peer[static_cast<std::size_t>(notif)] = open("/dev/null", O_RDONLY);
    // The write must report the closed peer as a result. A SIGPIPE with its default action would
    // end the whole test run here.
    EXPECT_EQ(quorz_notification_send(live, &kTime, nullptr, 0), QUORZ_EOF);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LOST_CONNECTION);
    EXPECT_STREQ(quorz_lasterr(), "Socket to Quorz is closed");
    // A descriptor that is no socket at all.
    quorz_notification_set_fd(live, -1);
    EXPECT_EQ(quorz_notification_send(live, &kTime, nullptr, 0), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_OS);
}

namespace {

// A notification whose one leaf holds n bytes.
std::vector<quorz_tag_value_t> big_subtree(std::string &bytes, std::size_t n, char fill) {
    bytes.assign(n, fill);
    std::vector<quorz_tag_value_t> tv(1);
    tv[0].tag = {12, 1};
    tv[0].v.type = C_BUF;
    tv[0].v.val.buf.size = static_cast<uint32_t>(n);
    tv[0].v.val.buf.ptr = reinterpret_cast<unsigned char *>(bytes.data());
    return tv;
}

// Reads frames the slow way, a few hundred bytes per read, and checks that
// each is one whole notification whose leaf is n bytes of the next fill.
int read_slowly(int fd, int frames, std::size_t n) {
    int good = 0;
    for (int k = 0; k < frames; ++k) {
        std::vector<char> body;
        char len[4];
        std::size_t got = 0;
        // got is shared by both reads through the reference capture and must be reset to 0 before
        // the body, or the body would seem partly read already.
        auto read_some = [&](char *p, std::size_t want) {
            while (got < want) {
                ssize_t r = read(fd, p + got, std::min<std::size_t>(want - got, 300));
                if (r <= 0) return false;
                got += static_cast<std::size_t>(r);
            }
            return true;
        };
        if (!read_some(len, 4)) return good;
        // The detour through uint8_t keeps a signed char from being extended. In a length of
        // 100000, bytes 00 01 86 A0, the 0x86 would otherwise turn into 0xFFFFFF86 and spoil the
        // bytes above it.
        uint32_t size = uint32_t(uint8_t(len[0])) << 24 | uint32_t(uint8_t(len[1])) << 16 |
                        uint32_t(uint8_t(len[2])) << 8 | uint8_t(len[3]);
        body.resize(size);
        got = 0;
        if (!read_some(body.data(), size)) return good;
        fake::Frame f{body};
        std::string term = print_frame(f, 4);
        // The fill letter follows the frame's index, so senders must use 'a', 'b' and so on in
        // step. The size limit below leaves 200 characters for the rest of the term and thereby
        // rejects a frame that has swallowed a large part of another.
        std::string leaf =
            "{[1|12],<<\"" + std::string(n, static_cast<char>('a' + k % 26)) + "\">>}";
        if (f.word() == 15 && term.find(leaf) != std::string::npos && term.size() < n + 200) ++good;
    }
    return good;
}

}  // namespace

TEST_F(NotifyTest, SlowDaemonGetsWholeFrames) {
    int fd = live->fd;
    int small = 4096;
    // A 100000-byte frame does not fit in so small a send buffer, so the sender has to wait for
    // the slow reader in the middle of a frame.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    constexpr int kFrames = 12;
    constexpr std::size_t kBytes = 100000;
    std::atomic<int> sent{0};
    // The sends block until the reader makes room, so they need a thread of their own, and the
    // join must follow the reading.
    std::thread sender([&] {
        for (int k = 0; k < kFrames; ++k) {
            std::string bytes;
            auto tv = big_subtree(bytes, kBytes, static_cast<char>('a' + k % 26));
            if (quorz_notification_send(live, &kTime, tv.data(), 1) == QUORZ_OK) sent++;
        }
    });
    EXPECT_EQ(read_slowly(notif_peer(), kFrames, kBytes), kFrames);
    sender.join();
    EXPECT_EQ(sent.load(), kFrames);
}

TEST_F(NotifyTest, NonBlockingSocketSendsWholeFramesOrNothing) {
    int fd = live->fd;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Fill the socket with filler bytes until it takes no more.
    std::vector<char> filler(65536, 'x');
    std::size_t stuffed = 0;
    for (;;) {
        // A full socket makes write return -1 here instead of blocking. Partial writes are added
        // up, since exactly this many bytes must be taken off again before the next frame.
        ssize_t w = write(fd, filler.data(), filler.size());
        if (w <= 0) break;
        stuffed += static_cast<std::size_t>(w);
    }
    ASSERT_GT(stuffed, 0u);
    // The socket has no room for the message, so the send gives up with an error. Once part of a
    // frame is out it has to go on, as the large messages below require, or the daemon would lose
    // the frame boundaries.
    EXPECT_EQ(quorz_notification_send(live, &kTime, nullptr, 0), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_OS);
    EXPECT_NE(std::string(quorz_lasterr()).find("Failed to write"), std::string::npos);
    // Nothing of it went out: after the filler comes the next message, whole.
    std::vector<char> sink(stuffed);
    ASSERT_TRUE(fake::Peer(notif_peer()).read_raw(sink.data(), stuffed));
    // A message larger than the socket buffer goes out whole although the
    // socket keeps refusing parts of it.
    std::thread reader([&] { EXPECT_EQ(read_slowly(notif_peer(), 2, 300000), 2); });
    for (int k = 0; k < 2; ++k) {
        std::string bytes;
        auto tv = big_subtree(bytes, 300000, static_cast<char>('a' + k));
        EXPECT_EQ(quorz_notification_send(live, &kTime, tv.data(), 1), QUORZ_OK);
    }
    reader.join();
}

namespace {

std::atomic<int> g_signals{0};
void on_signal(int) {
    g_signals++;
}

}  // namespace

TEST_F(NotifyTest, InterruptedWritesLoseNothing) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: blocked writes return early
    struct sigaction old {};
    sigaction(SIGUSR1, &sa, &old);
    int small = 4096;
    setsockopt(live->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    g_signals = 0;
    std::atomic<bool> done{false};
    std::atomic<int> rv{-99};
    std::thread sender([&] {
        std::string bytes;
        auto tv = big_subtree(bytes, 400000, 'a');
        rv = quorz_notification_send(live, &kTime, tv.data(), 1);
        done = true;
    });
    // Once bytes arrive the sender is inside its write, blocked on the full
    // socket: interrupt it a few times before reading anything.
    pollfd p{notif_peer(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    for (int k = 1; k <= 5 && !done; ++k) {
        // The signal goes to the sender's thread, because a signal taken by another thread would
        // not interrupt the write.
        pthread_kill(sender.native_handle(), SIGUSR1);
        // Signals of this kind do not queue up: a second SIGUSR1 sent before the first is handled
        // would be merged with it. So each round waits until the handler has counted k, giving up
        // after 100000 yields.
        for (int spin = 0; spin < 100000 && g_signals < k; ++spin) sched_yield();
    }
    EXPECT_GE(g_signals.load(), 1);
    // Nothing has been read yet and 400000 bytes do not fit in the socket, so a finished send here
    // would mean that an interrupted write was taken for the end.
    EXPECT_FALSE(done.load());
    EXPECT_EQ(read_slowly(notif_peer(), 1, 400000), 1);
    sender.join();
    EXPECT_EQ(rv.load(), QUORZ_OK);
    sigaction(SIGUSR1, &old, nullptr);
}
