// Event sockets against the ei-only daemon: the subscription sent at
// connect with its required data, every event type decoded from a term the
// daemon builds with ei, terms of the wrong shape for every type, texts and
// lists longer than their fields, and the done and synced messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <quorz/quorz.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "base/alloc.h"
#include "dp/notify.h"
#include "dp_peer.h"
#include "term/tree.h"

using namespace dptest;

namespace {

// Runs during static initialisation, before gtest starts a test, so the tests can call the library
// without a set-up step of their own. The two variables are removed first, so whatever the calling
// environment has in them cannot reach quorz_init or the connects that follow.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("events_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

// The nine fields all hold different values, so two fields swapped in encoding or decoding show up
// as a wrong number, in the subscription text as well as in the decoded events.
const quorz_datetime kTime = {2024, 5, 6, 7, 8, 9, 10, 2, 0};

// Appends one term of the form {C_DATETIME, {Year, ..., TimezoneMinutes}}. As elsewhere in B,
// tuple(n) writes just the head, so exactly n terms must follow it. Nine numbers follow the inner
// head; a missing one would make the next term of the caller part of the date.
void put_datetime(B &b, const quorz_datetime &d) {
    b.tuple(2).i(C_DATETIME).tuple(9).i(d.year).i(d.month).i(d.day).i(d.hour).i(d.min).i(d.sec);
    b.i(d.micro).i(d.timezone).i(d.timezone_minutes);
}

// A family that is neither IPv4 nor IPv6 leaves the text at "?", which matches no expected
// address, so a wrong af fails the comparison without either address being read.
std::string ip_text(const quorz_ip &a) {
    char text[64] = "?";
    if (a.af == AF_INET) inet_ntop(AF_INET, &a.ip.v4, text, sizeof text);
    if (a.af == AF_INET6) inet_ntop(AF_INET6, &a.ip.v6, text, sizeof text);
    return text;
}

// Checks the type before it touches val.buf. A value of another type gives a text like "<kind 5>",
// so the failed comparison names the type that came instead. The length comes from size, not from
// a closing NUL.
std::string buf_text(const quorz_value_t &v) {
    if (v.type != C_BUF) return "<kind " + std::to_string(v.type) + ">";
    return std::string(reinterpret_cast<char *>(v.val.buf.ptr), v.val.buf.size);
}

// ---- Connecting ----

struct Connected {
    // Result of quorz_events_connect2. It starts out as QUORZ_ERR, so it reads as a failure until
    // the call has returned.
    int rv;
    std::string hello;         // first byte of the hello
    std::string subscription;  // as the daemon read it
};

// Connects an event socket to a fake daemon that answers answer.
Connected connect_events(int mask, const quorz_events_data *data,
                         const std::function<void(B &)> &answer) {
    // The callback plays the daemon's side in the order of the exchange: hello, its answer, the
    // subscription frame, then the term from answer. It writes into c by reference, so join() has
    // to come before c is returned.
    fake::Daemon d(fake::Family::Local);
    Connected c{QUORZ_ERR, "", ""};
    d.serve([&](fake::Peer &p) {
        auto hello = p.read_hello();
        c.hello = std::to_string(hello[0]);
        p.answer(0);
        fake::Frame f;
        // Without a subscription frame the daemon side stops here: no answer goes out and
        // subscription stays empty, which then fails the comparison in the test.
        if (!p.read_frame(f)) return;
        c.subscription = print_frame(f);
        B a;
        answer(a);
        p.send_frame(&a.term());
    });
    // The address comes from d, so the socket is made and connected while d still exists. The
    // descriptor stays with this function, which closes it whether or not the connect succeeded.
    int fd = d.client_socket();
    c.rv = quorz_events_connect2(fd, d.addr(), d.addrlen(), mask, data);
    d.join();
    close(fd);
    return c;
}

// The value that stands for "no time given" in start_time and stop_time. A zeroed value is not
// used for this, so the type is set explicitly.
quorz_value_t noexists() {
    quorz_value_t v{};
    v.type = C_NOEXISTS;
    return v;
}

// Wraps a date and time as a typed value, the form that start_time and stop_time of the
// subscription data take.
quorz_value_t datetime(const quorz_datetime &dt) {
    quorz_value_t v{};
    v.type = C_DATETIME;
    v.val.datetime = dt;
    return v;
}

}  // namespace

// There is nothing to connect to at the address used, so an attempt would end in a connect error.
// Getting QUORZ_ERR_PROTOUSAGE with the exact text shows that the data was checked first.
TEST(EventsConnect, MissingSubscriptionDataFailsBeforeConnecting) {
    // Both times are marked as absent, so the null stream name is the one thing a stream
    // subscription can complain about.
    quorz_events_data no_name{};
    no_name.start_time = noexists();
    no_name.stop_time = noexists();
    // The second case lacks both the interval and the stream info and expects the interval's text,
    // which pins the order of the checks: health check before stream.
    struct Case {
        int mask;
        const quorz_events_data *data;
        const char *text;
    } cases[] = {
        {QUORZ_EVENT_HEARTBEAT | QUORZ_EVENT_BIT0, nullptr, "Need heartbeat interval"},
        {QUORZ_EVENT_HEALTH_CHECK | QUORZ_EVENT_STREAM, nullptr, "Need health check interval"},
        {QUORZ_EVENT_STREAM, nullptr, "Need notification stream info"},
        {QUORZ_EVENT_STREAM, &no_name, "Need notification stream name"},
    };
    for (const Case &c : cases) {
        // A fresh socket for each case, so no case depends on the state in which the one before
        // left its descriptor.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un nowhere{};
        nowhere.sun_family = AF_UNIX;
        std::snprintf(nowhere.sun_path, sizeof nowhere.sun_path, "/nonexistent/events");
        EXPECT_EQ(quorz_events_connect2(fd, reinterpret_cast<sockaddr *>(&nowhere), sizeof nowhere,
                                        c.mask, c.data),
                  QUORZ_ERR);
        EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE) << c.text;
        EXPECT_STREQ(quorz_lasterr(), c.text);
        close(fd);
    }
}

// Compares the printed subscription with {Mask, Heartbeat, HealthCheck, Stream}. Intervals that
// were not asked for are sent as 0 and a stream that was not asked for as undefined.
TEST(EventsConnect, SubscriptionTerms) {
    quorz_datetime later = kTime;
    later.year = 2025;
    // An interval of 0 is accepted when data is given: the heartbeat case connects and sends
    // {8192,0,0,undefined}. Null data with the same bit is refused in the test above.
    quorz_events_data zero{};  // intervals 0
    zero.start_time = noexists();
    zero.stop_time = noexists();
    // Fills in data for all three kinds of subscription at once, so the same struct can show which
    // parts the mask lets through.
    quorz_events_data full{};
    full.heartbeat_interval = 1000;
    full.health_check_interval = 2000;
    full.stream_name = "netconf";
    full.start_time = datetime(kTime);
    full.stop_time = datetime(later);
    full.filter = "/if";
    full.stream_param = 3;
    // Keeps the stop time of full and drops the start. The null filter is sent as undefined, while
    // the filter of full goes out as the binary <<"/if">>.
    quorz_events_data no_start = full;
    no_start.start_time = noexists();
    no_start.filter = nullptr;
    // The leading 19 is C_DATETIME as put in front of the nine fields. The two texts differ in the
    // year alone, so a start and stop that were swapped would not match.
    const std::string t1 = "{19,{2024,5,6,7,8,9,10,2,0}}", t2 = "{19,{2025,5,6,7,8,9,10,2,0}}";
    // The mask is printed as the sum of its bits: 17 is 1 for bit 0 plus 16 for commit, and 270336
    // is 8192 for the heartbeat plus 262144 for the health check.
    struct Case {
        int mask;
        const quorz_events_data *data;
        std::string term;
    } cases[] = {
        {QUORZ_EVENT_BIT0 | QUORZ_EVENT_COMMIT, nullptr, "{17,0,0,undefined}"},
        {QUORZ_EVENT_HEARTBEAT, &zero, "{8192,0,0,undefined}"},
        // Data for bits that are not set is not sent.
        {QUORZ_EVENT_BIT0, &full, "{1,0,0,undefined}"},
        {QUORZ_EVENT_HEARTBEAT | QUORZ_EVENT_HEALTH_CHECK, &full, "{270336,1000,2000,undefined}"},
        {QUORZ_EVENT_STREAM, &full, "{524288,0,0,{netconf," + t1 + "," + t2 + ",<<\"/if\">>,3,0}}"},
        // Without a start both times are undefined, even with a stop.
        {QUORZ_EVENT_STREAM, &no_start, "{524288,0,0,{netconf,undefined,undefined,undefined,3,0}}"},
    };
    for (const Case &c : cases) {
        // The daemon answers the atom ok, which makes the connect succeed. The subscription is
        // what is under test, so the answer is the same for all cases.
        Connected got = connect_events(c.mask, c.data, [](B &a) { a.a("ok"); });
        EXPECT_EQ(got.rv, QUORZ_OK) << c.term;
        // The first byte of the hello as a decimal number. It is the same whatever the mask, as
        // the mask travels in the subscription frame.
        EXPECT_EQ(got.hello, "11");
        EXPECT_EQ(got.subscription, c.term);
    }
    // A start that is no time fails before connecting.
    quorz_events_data bad = full;
    // Takes a type that is neither a date and time nor C_NOEXISTS. The other fields stay valid, so
    // the failure can be put down to the start time.
    bad.start_time.type = C_TYPED_PTR;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un nowhere{};
    nowhere.sun_family = AF_UNIX;
    EXPECT_EQ(quorz_events_connect2(fd, reinterpret_cast<sockaddr *>(&nowhere), sizeof nowhere,
                                    QUORZ_EVENT_STREAM, &bad),
              QUORZ_ERR);
    // A value of the wrong type gives QUORZ_ERR_BADTYPE, unlike missing data, which gives
    // QUORZ_ERR_PROTOUSAGE.
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    close(fd);
}

// An answer of {error, Code, Text} in place of ok makes the connect fail. The code becomes
// quorz_errno and the text becomes quorz_lasterr, both unchanged.
TEST(EventsConnect, RefusedSubscription) {
    Connected got = connect_events(QUORZ_EVENT_BIT0, nullptr, [](B &a) {
        a.tuple(3).a("error").i(QUORZ_ERR_ACCESS_DENIED).bin("not for you");
    });
    EXPECT_EQ(got.rv, QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_ACCESS_DENIED);
    EXPECT_STREQ(quorz_lasterr(), "not for you");
}

namespace {

// ---- Reading events ----

class EventsRead : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // The notification must be zeroed before its first use, because read() and TearDown free
        // it without asking whether an event was ever read into it.
        std::memset(&n, 0, sizeof n);
    }
    // Closes both ends, so a test that closes sv[1] itself has to put another open descriptor in
    // its place, or the close here would hit a number that is no longer its own.
    void TearDown() override {
        quorz_free_event_notification(&n);
        close(sv[0]);
        close(sv[1]);
    }
    // The daemon sends the event built by build; the library reads it.
    int read(const std::function<void(B &)> &build) {
        // Releases what the last event holds before n is filled again, so a test can call read()
        // in a loop. The context of a commit event is not covered by this; the tests free it or
        // hand it to quorz_event_done.
        quorz_free_event_notification(&n);
        B b;
        build(b);
        // Sending and reading happen one after the other in the same thread. The whole frame
        // therefore has to fit into the socket's buffer, as nobody reads until send_frame has
        // returned.
        fake::Peer(sv[1]).send_frame(&b.term());
        return quorz_read_event_notification(sv[0], &n);
    }

    // sv[0] is the library's end and sv[1] is the daemon's end.
    int sv[2];
    // The last event read. Its pointers are good until the next read() or a free.
    quorz_event_notification n;
};

// Appends a session as one single term, so it fills one place of the tuple around it. The checks
// look for its id 9 and the name bob.
void session(B &b) {
    session_term(b, 9, "bob");
}

// An SNMP event: {512, {Kind, 11, {10,0,0,4}, 161, 3, 4, N, Varbinds, x, SubIds}}.
void snmp_event(B &b, int kind, int n, const std::function<void(B &)> &varbinds,
                const std::function<void(B &)> &subids) {
    // N is written as given and is not taken from the list, so a test can announce a count that
    // does not fit the varbinds. Both callbacks must append exactly one term, or the ten places of
    // the tuple no longer add up.
    b.tuple(2).i(512).tuple(10).i(kind).i(11).tuple(4).i(10).i(0).i(0).i(4).i(161).i(3).i(4).i(n);
    varbinds(b);
    b.a("x");
    subids(b);
}

// build must append one complete term. check is called once the library has read it without error,
// so it can go straight to the union member that belongs to the type.
struct EventCase {
    const char *what;
    std::function<void(B &)> build;
    std::function<void(const quorz_event_notification &)> check;
};

}  // namespace

TEST_F(EventsRead, EveryEventType) {
    quorz_datetime t = kTime;
    const EventCase cases[] = {
        {"bit0", [](B &b) { b.tuple(5).i(1).i(7).bin("first").i(8).bin("second"); },
         [](const quorz_event_notification &e) {
             // The two numbers differ, as do the two texts, so a pair that landed in the wrong
             // fields is noticed.
             EXPECT_EQ(e.ev.texts.i1, 7);
             EXPECT_STREQ(e.ev.texts.t1, "first");
             EXPECT_EQ(e.ev.texts.i2, 8);
             EXPECT_STREQ(e.ev.texts.t2, "second");
         }},
        {"bit11", [](B &b) { b.tuple(4).i(QUORZ_EVENT_BIT11).i(3).i(4).bin("hello"); },
         [](const quorz_event_notification &e) {
             EXPECT_EQ(e.ev.text.i1, 3);
             EXPECT_EQ(e.ev.text.i2, 4);
             EXPECT_STREQ(e.ev.text.text, "hello");
         }},
        {"bit1", [](B &b) { b.tuple(4).i(QUORZ_EVENT_BIT1).i(1).i(2).bin("a"); },
         [](const quorz_event_notification &e) { EXPECT_STREQ(e.ev.text.text, "a"); }},
        {"bit12", [](B &b) { b.tuple(4).i(QUORZ_EVENT_BIT12).i(1).i(2).bin("b"); },
         [](const quorz_event_notification &e) { EXPECT_EQ(e.ev.text.i2, 2); }},
        {"bit26", [](B &b) { b.tuple(4).i(QUORZ_EVENT_BIT26).i(1).i(2).bin("c"); },
         [](const quorz_event_notification &e) { EXPECT_EQ(e.ev.text.i1, 1); }},
        {"bit16", [](B &b) { b.tuple(5).i(QUORZ_EVENT_BIT16).i(1).i(2).i(3).bin(""); },
         [](const quorz_event_notification &e) { EXPECT_STREQ(e.ev.ints_text.text, ""); }},
        {"bit3",
         [](B &b) {
             // The tuple has five places: the type 8, the number 1, the session as one term, and
             // then 2 and 3.
             b.tuple(5).i(8).i(1);
             session(b);
             b.i(2).i(3);
         },
         [](const quorz_event_notification &e) {
             auto &s = e.ev.session_ints;
             // Checks three fields and their order in one number: 1, 2 and 3 give 123, while a
             // swap of the last two would give 132.
             EXPECT_EQ(s.i1 * 100 + s.i2 * 10 + s.i3, 123);
             EXPECT_EQ(s.session.usid, 9);
             EXPECT_STREQ(s.session.username, "bob");
             EXPECT_EQ(s.session.af, AF_INET);
         }},
        {"commit, 5 elements",
         [](B &b) {
             b.tuple(5).i(16).i(QUORZ_RUNNING);
             session(b);
             b.i(77).i(5);
         },
         [](const quorz_event_notification &e) {
             auto &c = e.ev.commit;
             // ASSERT_NE returns from this lambda alone, not from the test, so the loop goes on
             // with its free of the context, which is harmless for a null pointer.
             ASSERT_NE(c.tctx, nullptr);
             EXPECT_EQ(c.tctx->thandle, 77);
             EXPECT_EQ(c.tctx->mode, 1);
             EXPECT_EQ(c.tctx->dbname, QUORZ_RUNNING);
             // The context starts without sockets or daemon data: both descriptors are -1 and dx
             // is null.
             EXPECT_EQ(c.tctx->fd, -1);
             EXPECT_EQ(c.tctx->vfd, -1);
             EXPECT_EQ(c.tctx->dx, nullptr);
             // uinfo points into the notification itself and is no copy. It is therefore valid as
             // long as the notification is, and must not be freed on its own.
             EXPECT_EQ(c.tctx->uinfo, &c.session);
             EXPECT_EQ(c.i3, 5);
             // The form with five elements carries no texts. Both fields are then empty strings,
             // so a reader needs no separate test for which form arrived.
             EXPECT_STREQ(c.t1, "");
             EXPECT_STREQ(c.t2, "");
         }},
        {"bit5",
         [](B &b) {
             b.tuple(4).i(32).i(1);
             session(b);
             b.i(2);
         },
         [](const quorz_event_notification &e) {
             EXPECT_EQ(e.ev.session.i1, 1);
             EXPECT_EQ(e.ev.session.session.usid, 9);
             EXPECT_EQ(e.ev.session.i2, 2);
         }},
        {"ha, data", [](B &b) { b.tuple(2).i(64).tuple(2).i(4).i(42); },
         [](const quorz_event_notification &e) {
             // The sub-type decides which member of u is filled: 4 carries a plain integer, 2
             // carries a node, and 6 carries nothing that is read.
             EXPECT_EQ(e.ev.ha.sub, 4);
             EXPECT_EQ(e.ev.ha.u.data, 42);
         }},
        {"ha, node",
         [](B &b) {
             // The node is {Id, Address}, here "n1" and {10,0,0,1}. An address of four numbers
             // sets af to AF_INET.
             b.tuple(2).i(64).tuple(2).i(2).tuple(2).bin("n1").tuple(4).i(10).i(0).i(0).i(1);
         },
         [](const quorz_event_notification &e) {
             EXPECT_EQ(e.ev.ha.sub, 2);
             EXPECT_EQ(buf_text(e.ev.ha.u.node.nodeid), "n1");
             EXPECT_EQ(e.ev.ha.u.node.af, AF_INET);
         }},
        {"ha, nothing", [](B &b) { b.tuple(2).i(64).tuple(2).i(6).a("x"); },
         [](const quorz_event_notification &e) { EXPECT_EQ(e.ev.ha.sub, 6); }},
        {"bit7", [](B &b) { b.tuple(2).i(128).tuple(2).i(4).bin("short"); },
         [](const quorz_event_notification &e) {
             EXPECT_EQ(e.ev.short_text.i1, 4);
             EXPECT_STREQ(e.ev.short_text.text, "short");
         }},
        {"bit8, address",
         [](B &b) { b.tuple(5).i(256).i(2).i(9).tuple(4).i(10).i(0).i(0).i(3).i(830); },
         [](const quorz_event_notification &e) {
             // kind tells how to read u: 2 means an address and a port, as here, and 3 means a
             // text, as in the next case.
             EXPECT_EQ(e.ev.peer.kind, 2);
             EXPECT_EQ(e.ev.peer.i1, 9);
             EXPECT_EQ(ip_text(e.ev.peer.u.a.addr), "10.0.0.3");
             EXPECT_EQ(e.ev.peer.u.a.port, 830);
         }},
        {"bit8, text", [](B &b) { b.tuple(5).i(256).i(3).i(9).bin("host").i(0); },
         [](const quorz_event_notification &e) {
             EXPECT_EQ(e.ev.peer.kind, 3);
             EXPECT_STREQ(e.ev.peer.u.text, "host");
         }},
        {"snmp",
         [](B &b) {
             snmp_event(
                 b, 2, 2,
                 [](B &v) {
                     // The head announces two varbinds, which must match the two tuples below, and
                     // the nil() after them closes the list.
                     v.list(2);
                     // The name part is {1, 5, "sysName"}: 1 gives QUORZ_SNMP_VARIABLE and 5 ends
                     // up in extra.
                     v.tuple(2).tuple(3).i(1).i(5).bin("sysName").bin("box");
                     // A name part of type 3 has four elements, with the sub-ids [1,2] before the
                     // name. The bare integer 42 as value comes out as C_NOEXISTS.
                     v.tuple(2).tuple(4).i(3).i(6).list(2).i(1).i(2).nil().bin("col").i(42);
                     v.nil();
                 },
                 [](B &s) { s.nil(); });
         },
         [](const quorz_event_notification &e) {
             auto &s = e.ev.snmp;
             EXPECT_EQ(s.kind, 2);
             EXPECT_EQ(s.i1, 11);
             EXPECT_EQ(ip_text(s.addr), "10.0.0.4");
             EXPECT_EQ(s.port, 161);
             // Joins two fields in one number: 3 and 4 give 34, and swapped they would give 43.
             EXPECT_EQ(s.a * 10 + s.b, 34);
             // A fatal check, because the lines below index the array and must not run if fewer
             // varbinds were kept.
             ASSERT_EQ(s.num_varbinds, 2);
             EXPECT_EQ(s.varbinds[0].type, QUORZ_SNMP_VARIABLE);
             EXPECT_EQ(s.varbinds[0].extra, 5);
             EXPECT_STREQ(s.varbinds[0].name, "sysName");
             EXPECT_EQ(buf_text(s.varbinds[0].val), "box");
             EXPECT_EQ(s.varbinds[0].val.val.buf.ptr[3], 0);  // owned, NUL after the bytes
             EXPECT_EQ(s.varbinds[1].type, QUORZ_SNMP_COL_ROW);
             EXPECT_EQ(s.varbinds[1].oid_len, 2);
             EXPECT_STREQ(s.varbinds[1].name, "col");
             EXPECT_EQ(s.varbinds[1].val.type, static_cast<uint32_t>(C_NOEXISTS));
             // An empty sub-id list gives a null pointer, not an array of length 0.
             EXPECT_EQ(s.subids, nullptr);
         }},
        {"snmp, kind 1",
         [](B &b) {
             snmp_event(
                 b, 1, 1,
                 [](B &v) {
                     // The name part is {2, 0, [1,3,6]}: type 2 gives QUORZ_SNMP_OID, where the
                     // sub-ids stand in the third place, and the value is "v". The first nil()
                     // ends the sub-ids and the second one the varbinds.
                     v.list(1)
                         .tuple(2)
                         .tuple(3)
                         .i(2)
                         .i(0)
                         .list(3)
                         .i(1)
                         .i(3)
                         .i(6)
                         .nil()
                         .bin("v")
                         .nil();
                 },
                 [](B &s) { s.list(4).i(1).i(3).i(6).i(1).nil(); });
         },
         [](const quorz_event_notification &e) {
             auto &s = e.ev.snmp;
             EXPECT_EQ(s.kind, 1);
             // With kind 1 the same three places of the tuple go to the k1_ fields, and i1, a and
             // b stay 0: 11 is found in k1_i1, 3 in k1_a and 4 in k1_b.
             EXPECT_EQ(s.i1 + s.a + s.b, 0);
             EXPECT_EQ(s.k1_b, 4);
             EXPECT_EQ(s.k1_a, 3);
             EXPECT_EQ(s.k1_i1, 11);
             ASSERT_EQ(s.num_subids, 4);
             EXPECT_EQ(s.subids[2], 6u);
             ASSERT_EQ(s.num_varbinds, 1);
             EXPECT_EQ(s.varbinds[0].type, QUORZ_SNMP_OID);
             EXPECT_EQ(s.varbinds[0].oid_len, 3);
         }},
        {"bit10",
         [](B &b) {
             // Here the text comes before the session, while the struct gives access to both by
             // name.
             b.tuple(4).i(1024).i(5).bin("ctx");
             session(b);
         },
         [](const quorz_event_notification &e) {
             EXPECT_EQ(e.ev.session_text.i1, 5);
             EXPECT_STREQ(e.ev.session_text.text, "ctx");
             EXPECT_EQ(e.ev.session_text.session.usid, 9);
         }},
        {"heartbeat", [](B &b) { b.tuple(1).i(QUORZ_EVENT_HEARTBEAT); },
         [](const quorz_event_notification &e) { EXPECT_EQ(e.type, QUORZ_EVENT_HEARTBEAT); }},
        {"bit14",
         [](B &b) {
             b.tuple(4).i(0x4000).i(1).i(2);
             session(b);
         },
         [](const quorz_event_notification &e) {
             EXPECT_EQ(e.ev.ints_session.i1 * 10 + e.ev.ints_session.i2, 12);
             EXPECT_EQ(e.ev.ints_session.session.usid, 9);
         }},
        {"bit15", [](B &b) { b.tuple(2).i(0x8000).i(-9); },
         [](const quorz_event_notification &e) { EXPECT_EQ(e.ev.int1.i1, -9); }},
        {"bit24", [](B &b) { b.tuple(5).i(QUORZ_EVENT_BIT24).i(1).i(2).i(3).bin("x"); },
         [](const quorz_event_notification &e) {
             auto &x = e.ev.ints_text;
             EXPECT_EQ(x.i1 * 100 + x.i2 * 10 + x.i3, 123);
             EXPECT_STREQ(x.text, "x");
         }},
        {"health check", [](B &b) { b.tuple(1).i(QUORZ_EVENT_HEALTH_CHECK); },
         [](const quorz_event_notification &e) { EXPECT_EQ(e.type, QUORZ_EVENT_HEALTH_CHECK); }},
        {"stream, notification",
         [&](B &b) {
             // The inner tuple is {Time, Values}. put_datetime appends the time as its first
             // element and the list below is the second.
             b.tuple(2).i(QUORZ_EVENT_STREAM).tuple(2);
             put_datetime(b, t);
             // The atoms start and stop as values mark the ends of a container and become
             // C_XMLBEGIN and C_XMLEND. The leaf between them carries its value as a binary.
             b.list(3).tuple(2).tag(1, 10).a("start").tuple(2).tag(1, 11).bin("eth0");
             b.tuple(2).tag(1, 10).a("stop").nil();
         },
         [](const quorz_event_notification &e) {
             auto &s = e.ev.stream;
             // kind follows from the shape of the second element: {Time, Values} gives 1, the atom
             // replay_complete 3, another atom 2, and {Atom, Text} 4.
             EXPECT_EQ(s.kind, 1);
             EXPECT_EQ(s.time.year, 2024);
             EXPECT_EQ(s.time.micro, 10u);
             ASSERT_EQ(s.num_values, 3);
             EXPECT_EQ(s.values[0].v.type, static_cast<uint32_t>(C_XMLBEGIN));
             EXPECT_EQ(s.values[1].tag.tag, 11u);
             EXPECT_EQ(buf_text(s.values[1].v), "eth0");
             EXPECT_EQ(s.values[2].v.type, static_cast<uint32_t>(C_XMLEND));
         }},
        {"stream, replay complete",
         [](B &b) { b.tuple(2).i(QUORZ_EVENT_STREAM).a("replay_complete"); },
         [](const quorz_event_notification &e) { EXPECT_EQ(e.ev.stream.kind, 3); }},
        {"stream, another atom", [](B &b) { b.tuple(2).i(QUORZ_EVENT_STREAM).a("replay_failed"); },
         [](const quorz_event_notification &e) { EXPECT_EQ(e.ev.stream.kind, 2); }},
        {"stream, text",
         [](B &b) { b.tuple(2).i(QUORZ_EVENT_STREAM).tuple(2).a("replay_failed").bin("why"); },
         [](const quorz_event_notification &e) {
             EXPECT_EQ(e.ev.stream.kind, 4);
             EXPECT_STREQ(e.ev.stream.text, "why");
         }},
        {"bit21", [](B &b) { b.tuple(3).i(QUORZ_EVENT_BIT21).i(1).i(2); },
         [](const quorz_event_notification &e) { EXPECT_EQ(e.type, QUORZ_EVENT_BIT21); }},
        {"cq progress",
         [&](B &b) {
             // After the type come the number, the time, a text, a 64-bit number and five lists,
             // ten elements in all. They are filled in the order l1 to l5.
             b.tuple(10).i(QUORZ_EVENT_CQ_PROGRESS).i(1);
             put_datetime(b, t);
             // 1234567890123 does not fit into 32 bits, so a decoder that narrowed it on the way
             // would fail the check.
             b.bin("t1").i(1234567890123LL);
             b.list(2).bin("a").bin("b").nil();
             // An atom where a list is expected counts as no list: the count is 0 and the pointer
             // is null.
             b.a("none");
             // The second pair has the integer 5 where a text may stand. That is no error: its
             // entry in l3_values is null, so names and values keep the same index.
             b.list(2).tuple(2).bin("n").bin("v").tuple(2).bin("m").i(5).nil();
             b.list(1).tuple(2).bin("k").tuple(2).i(C_UINT32).i(7).nil();
             // Entries of the last list have three elements, a name and two values. A bare integer
             // is accepted as a value here and is read back through val.i32.
             b.list(1).tuple(3).bin("p").i(1).bin("q").nil();
         },
         [](const quorz_event_notification &e) {
             auto &p = e.ev.progress;
             EXPECT_EQ(p.i1, 1);
             EXPECT_EQ(p.time.day, 6);
             EXPECT_STREQ(p.t1, "t1");
             EXPECT_EQ(p.i64, 1234567890123LL);
             ASSERT_EQ(p.num_l1, 2);
             EXPECT_STREQ(p.l1[1], "b");
             EXPECT_EQ(p.num_l2, 0);
             EXPECT_EQ(p.l2, nullptr);
             ASSERT_EQ(p.num_l3, 2);
             EXPECT_STREQ(p.l3_names[1], "m");
             EXPECT_STREQ(p.l3_values[0], "v");
             EXPECT_EQ(p.l3_values[1], nullptr);
             ASSERT_EQ(p.num_l4, 1);
             EXPECT_STREQ(p.l4_names[0], "k");
             EXPECT_EQ(p.l4_values[0].type, static_cast<uint32_t>(C_UINT32));
             ASSERT_EQ(p.num_l5, 1);
             EXPECT_EQ(p.l5_values1[0].val.i32, 1);
             EXPECT_EQ(buf_text(p.l5_values2[0]), "q");
         }},
        {"cq progress, no texts",
         [&](B &b) {
             b.tuple(10).i(QUORZ_EVENT_CQ_PROGRESS).i(1);
             put_datetime(b, t);
             // An atom in place of the text leaves t1 null, and the five atoms a to e stand for
             // five absent lists. The -1 shows that the 64-bit number is signed.
             b.a("undefined").i(-1).a("a").a("b").a("c").a("d").a("e");
         },
         [](const quorz_event_notification &e) {
             auto &p = e.ev.progress;
             EXPECT_EQ(p.t1, nullptr);
             EXPECT_EQ(p.i64, -1);
             EXPECT_EQ(p.num_l1 + p.num_l2 + p.num_l3 + p.num_l4 + p.num_l5, 0);
         }},
        {"bit23", [](B &b) { b.tuple(1).i(QUORZ_EVENT_BIT23); },
         [](const quorz_event_notification &e) { EXPECT_EQ(e.type, QUORZ_EVENT_BIT23); }},
        {"bit25",
         [](B &b) {
             // An IPv6 address is a tuple of eight 16-bit groups: 0x2001, 0xdb8, five zeros and 5,
             // printed as 2001:db8::5. The zeros and the 5 run on into the next line.
             b.tuple(7).i(QUORZ_EVENT_BIT25).i(1).tuple(8).i(0x2001).i(0xdb8).i(0).i(0).i(0).i(0);
             b.i(0).i(5).i(22).bin("text").i(3).bin("text2");
         },
         [](const quorz_event_notification &e) {
             auto &p = e.ev.peer_texts;
             EXPECT_EQ(p.kind, 1);
             EXPECT_STREQ(p.text2, "text2");
             EXPECT_EQ(ip_text(p.addr), "2001:db8::5");
             EXPECT_EQ(p.port, 22);
             EXPECT_STREQ(p.text, "text");
             EXPECT_EQ(p.i1, 3);
         }},
        {"bit25, kind 2",
         [](B &b) {
             // The seventh element is present in the term but is dropped for kind 2: text2 stays
             // null, where kind 1 keeps it.
             b.tuple(7).i(QUORZ_EVENT_BIT25).i(2).tuple(4).i(1).i(2).i(3).i(4).i(22).bin("t");
             b.i(3).bin("ignored");
         },
         [](const quorz_event_notification &e) {
             EXPECT_EQ(e.ev.peer_texts.text2, nullptr);
             EXPECT_STREQ(e.ev.peer_texts.text, "t");
         }},
    };
    // Collects the types as decoded, not as sent, for the comparison with the library's own list
    // at the end.
    std::set<int> seen;
    for (const EventCase &c : cases) {
        // Must be fatal: check would otherwise look into the union of a notification that holds no
        // event.
        ASSERT_EQ(read(c.build), QUORZ_OK) << c.what << ": " << quorz_lasterr();
        seen.insert(n.type);
        c.check(n);
        // The context of a commit event belongs to the receiver. It is freed here, while n still
        // holds the pointer, because the next read() clears n.
        if (n.type == QUORZ_EVENT_COMMIT) free(n.ev.commit.tctx);
    }
    // Every type of the list, those sharing a shape included.
    const int types[] = {
#define QUORZ_TYPE_(name, bit) bit,
        QUORZ_EVENT_TYPE_LIST(QUORZ_TYPE_)
#undef QUORZ_TYPE_
    };
    // A type added to QUORZ_EVENT_TYPE_LIST without a case above fails here, and the number
    // printed is the missing bit.
    for (int type : types) EXPECT_EQ(seen.count(type), 1u) << type;
    // With all listed types found, equal sizes mean that no type outside the list was decoded.
    EXPECT_EQ(seen.size(), std::size(types));
}

TEST_F(EventsRead, CommitEventDoneAndSynced) {
    // The form with seven elements adds two texts to the five of the short form. The handle 31 is
    // the number that must come back in the done message.
    ASSERT_EQ(read([](B &b) {
                  b.tuple(7).i(16).i(QUORZ_CANDIDATE);
                  session(b);
                  b.i(31).i(0).bin("label").bin("comment");
              }),
              QUORZ_OK);
    auto &c = n.ev.commit;
    EXPECT_STREQ(c.t1, "label");
    EXPECT_STREQ(c.t2, "comment");
    EXPECT_EQ(c.tctx->uinfo->usid, 9);
    // Answers the commit and gives up the context, so the pointer is cleared straight after and is
    // neither used nor freed again.
    EXPECT_EQ(quorz_event_done(sv[0], c.tctx), 0);
    c.tctx = nullptr;
    // Takes a bare number, not a context. The 3 is sent as it is and has nothing to do with the
    // event read above.
    EXPECT_EQ(quorz_event_synced(sv[0], 3), 0);
    fake::Peer p(sv[1]);
    fake::Frame f;
    ASSERT_TRUE(p.read_frame(f));
    // The two frames are read in the order in which they were sent. The first carries the handle
    // of the transaction, the second the number passed in.
    EXPECT_EQ(print_frame(f), "{31,done}");
    ASSERT_TRUE(p.read_frame(f));
    EXPECT_EQ(print_frame(f), "{3,synced}");
    // A socket the daemon closed.
    shutdown(sv[1], SHUT_RD);
    close(sv[1]);
    // Puts an open descriptor back into sv[1], because TearDown closes both ends.
    sv[1] = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(quorz_event_synced(sv[0], 4), -1);
}

TEST_F(EventsRead, WrongShapesForEveryType) {
    // Builds {Type, 3, "x", "t"}, with a text where the second number belongs, for the four types
    // of that shape. type is captured by value because the lambda outlives this call.
    auto text_type = [](int type) {
        return [type](B &b) { b.tuple(4).i(type).i(3).bin("x").bin("t"); };
    };
    const std::pair<const char *, std::function<void(B &)>> cases[] = {
        {"bit0, text is a number", [](B &b) { b.tuple(5).i(1).i(7).i(8).i(8).bin("t2"); }},
        {"bit0, short", [](B &b) { b.tuple(4).i(1).i(7).bin("t").i(8); }},
        {"bit1", text_type(QUORZ_EVENT_BIT1)},
        {"bit11", text_type(QUORZ_EVENT_BIT11)},
        {"bit12", text_type(QUORZ_EVENT_BIT12)},
        {"bit26", text_type(QUORZ_EVENT_BIT26)},
        {"bit3, no session", [](B &b) { b.tuple(5).i(8).i(1).a("nobody").i(2).i(3); }},
        {"commit, handle no integer",
         [](B &b) {
             // The atom x stands where the transaction handle must be an integer.
             b.tuple(5).i(16).i(1);
             session(b);
             b.a("x").i(5);
         }},
        {"commit, 6 elements",
         [](B &b) {
             // Commit events have five or seven elements. Six, with one text and not the other, is
             // refused.
             b.tuple(6).i(16).i(1);
             session(b);
             b.i(1).i(5).bin("t");
         }},
        {"bit5, short",
         [](B &b) {
             // The session is there but the number after it is missing, so the tuple has three
             // elements and not four.
             b.tuple(3).i(32).i(1);
             session(b);
         }},
        {"ha, sub-type 9", [](B &b) { b.tuple(2).i(64).tuple(2).i(9).i(1); }},
        {"ha, sub-type 0", [](B &b) { b.tuple(2).i(64).tuple(2).i(0).i(1); }},
        {"ha, node no tuple", [](B &b) { b.tuple(2).i(64).tuple(2).i(3).bin("n"); }},
        {"ha, data no integer", [](B &b) { b.tuple(2).i(64).tuple(2).i(1).bin("n"); }},
        {"bit7, flat", [](B &b) { b.tuple(3).i(128).i(1).bin("x"); }},
        {"bit8, bad address",
         [](B &b) { b.tuple(5).i(256).i(2).i(9).tuple(3).i(1).i(2).i(3).i(1); }},
        {"bit8, text no text", [](B &b) { b.tuple(5).i(256).i(3).i(9).i(5).i(1); }},
        {"snmp, short", [](B &b) { b.tuple(2).i(512).tuple(3).i(1).i(2).i(3); }},
        {"snmp, varbind type 7",
         [](B &b) {
             // The types 1, 2 and 3 are accepted in the tests above; 7 is none of them.
             snmp_event(
                 b, 2, 1, [](B &v) { v.list(1).tuple(2).tuple(3).i(7).i(0).bin("x").i(1).nil(); },
                 [](B &s) { s.nil(); });
         }},
        {"snmp, varbind list improper",
         [](B &b) {
             // The list ends in the atom tail and not in the empty list. Its one varbind is well
             // formed, so the ending alone is what is refused.
             snmp_event(
                 b, 2, 1,
                 [](B &v) { v.list(1).tuple(2).tuple(3).i(1).i(0).bin("x").i(1).a("tail"); },
                 [](B &s) { s.nil(); });
         }},
        {"snmp, sub-id no integer",
         [](B &b) {
             // The first sub-id is valid and the second is an atom, so the fault turns up after
             // the list has been entered.
             snmp_event(
                 b, 1, 0, [](B &v) { v.nil(); }, [](B &s) { s.list(2).i(1).a("x").nil(); });
         }},
        {"bit10", [](B &b) { b.tuple(4).i(1024).i(5).bin("ctx").i(1); }},
        {"bit14", [](B &b) { b.tuple(4).i(0x4000).i(1).i(2).nil(); }},
        {"bit15", [](B &b) { b.tuple(2).i(0x8000).bin("x"); }},
        {"bit16", [](B &b) { b.tuple(4).i(0x10000).i(1).i(2).i(3); }},
        {"bit24", [](B &b) { b.tuple(5).i(0x1000000).i(1).i(2).i(3).i(4); }},
        {"stream, number", [](B &b) { b.tuple(2).i(QUORZ_EVENT_STREAM).i(5); }},
        {"stream, bad tag value",
         [](B &b) {
             // The first value is a correct start marker. The second is the bare atom x, which is
             // not accepted as a value.
             b.tuple(2).i(QUORZ_EVENT_STREAM).tuple(2);
             put_datetime(b, kTime);
             b.list(2).tuple(2).tag(1, 10).a("start").a("x").nil();
         }},
        {"stream, text no text",
         [](B &b) { b.tuple(2).i(QUORZ_EVENT_STREAM).tuple(2).a("failed").i(1); }},
        {"cq progress, list of numbers",
         [](B &b) {
             // The first list of texts is ["a", 2]. An atom in place of a list means "none", but a
             // list with a wrong element is an error.
             b.tuple(10).i(QUORZ_EVENT_CQ_PROGRESS).i(1);
             put_datetime(b, kTime);
             b.a("undefined").i(1).list(2).bin("a").i(2).nil().a("b").a("c").a("d").a("e");
         }},
        {"cq progress, bad value",
         [](B &b) {
             // In the fourth list the first pair is valid and the second holds {5, "x"}, which is
             // refused as a typed value. The failure therefore comes when part of the event has
             // been decoded.
             b.tuple(10).i(QUORZ_EVENT_CQ_PROGRESS).i(1);
             put_datetime(b, kTime);
             b.bin("t").i(1).a("a").a("b").a("c");
             b.list(2).tuple(2).bin("k").i(1).tuple(2).bin("k").tuple(2).i(5).bin("x").nil();
             b.a("e");
         }},
        {"cq progress, short tuple",
         [](B &b) {
             // Everything up to the last list is acceptable. Its one entry has two elements where
             // three are needed.
             b.tuple(10).i(QUORZ_EVENT_CQ_PROGRESS).i(1);
             put_datetime(b, kTime);
             b.bin("t").i(1).a("a").a("b").a("c").a("d").list(1).tuple(2).bin("p").i(1).nil();
         }},
        {"bit25, text no text",
         [](B &b) {
             b.tuple(7).i(QUORZ_EVENT_BIT25).i(1).tuple(4).i(1).i(2).i(3).i(4).i(22).i(5).i(3);
             b.bin("t2");
         }},
        {"bit25, address",
         [](B &b) { b.tuple(7).i(QUORZ_EVENT_BIT25).i(1).a("x").i(22).bin("t").i(3).bin("t2"); }},
        {"unknown type 4", [](B &b) { b.tuple(2).i(4).i(1); }},
        {"unknown type 0x20000", [](B &b) { b.tuple(1).i(0x20000); }},
        {"no tuple", [](B &b) { b.i(QUORZ_EVENT_HEARTBEAT); }},
        {"empty tuple", [](B &b) { b.tuple(0); }},
        {"type no integer", [](B &b) { b.tuple(2).a("heartbeat").i(1); }},
    };
    // Whatever the fault, the outcome is the same: one error code, one text, and a type of -1 for
    // a notification that holds no event.
    for (const auto &[what, build] : cases) {
        EXPECT_EQ(read(build), QUORZ_ERR) << what;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL) << what;
        EXPECT_STREQ(quorz_lasterr(), "Bad notification struct") << what;
        EXPECT_EQ(n.type, -1) << what;
    }
    // A time that is no date-and-time has a reason of its own.
    const std::pair<const char *, std::function<void(B &)>> times[] = {
        {"Bad stream notification time",
         [](B &b) { b.tuple(2).i(QUORZ_EVENT_STREAM).tuple(2).tuple(2).i(20).i(1).nil(); }},
        {"Bad stream notification time",
         [](B &b) { b.tuple(2).i(QUORZ_EVENT_STREAM).tuple(2).tuple(2).i(19).i(1).nil(); }},
        {"Bad cq_progress notification time",
         [](B &b) {
             // The bare integer 5 stands in the place of the time; the other nine elements are
             // acceptable.
             b.tuple(10).i(QUORZ_EVENT_CQ_PROGRESS).i(1).i(5).a("u").i(1).a("a").a("b").a("c");
             b.a("d").a("e");
         }},
    };
    // The stream cases cover two faults: {20,1} has the wrong type number, and {19,1} has the
    // right one but no tuple of nine fields behind it.
    for (const auto &[text, build] : times) {
        EXPECT_EQ(read(build), QUORZ_ERR) << text;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL) << text;
        EXPECT_STREQ(quorz_lasterr(), text);
        EXPECT_EQ(n.type, -1) << text;
    }
    // The daemon closing the socket.
    close(sv[1]);
    // A new socket takes the place of the closed one, so that TearDown has a valid descriptor to
    // close.
    sv[1] = socket(AF_UNIX, SOCK_STREAM, 0);
    // The end of the connection has a result of its own, QUORZ_EOF, which a caller can tell from a
    // malformed event. The type is set to -1 here as well.
    EXPECT_EQ(quorz_read_event_notification(sv[0], &n), QUORZ_EOF);
    EXPECT_EQ(n.type, -1);
}

TEST_F(EventsRead, TextsLongerThanTheirFieldsAreCut) {
    // Longer than the largest field tested, which has 8192 bytes, so one text serves for all of
    // them.
    const std::string longer(10000, 'x');
    // size is the whole field with its NUL, so a text is cut to size - 1 characters: 31 for a
    // field of 32. A text of 8191 characters is the longest that fits 8192 uncut.
    struct Case {
        const char *what;
        std::function<void(B &)> build;
        std::function<const char *(const quorz_event_notification &)> field;
        std::size_t size;
    } cases[] = {
        {"bit0 t1", [&](B &b) { b.tuple(5).i(1).i(1).bin(longer).i(2).bin("t"); },
         [](const quorz_event_notification &e) { return e.ev.texts.t1; }, 255},
        {"bit0 t2", [&](B &b) { b.tuple(5).i(1).i(1).bin("t").i(2).bin(longer); },
         [](const quorz_event_notification &e) { return e.ev.texts.t2; }, 8192},
        {"bit1 text", [&](B &b) { b.tuple(4).i(2).i(1).i(2).bin(longer); },
         [](const quorz_event_notification &e) { return e.ev.text.text; }, 8192},
        {"bit1 text exactly full",
         [&](B &b) { b.tuple(4).i(2).i(1).i(2).bin(longer.substr(0, 8191)); },
         [](const quorz_event_notification &e) { return e.ev.text.text; }, 8192},
        {"commit t1",
         [&](B &b) {
             // The seven-element form is needed here, since the five-element one has no texts.
             b.tuple(7).i(16).i(1);
             session(b);
             b.i(1).i(1).bin(longer).bin("x");
         },
         [](const quorz_event_notification &e) {
             // Also frees the context, which the loop below does not do. This works because field
             // is called exactly once for each event read.
             free(e.ev.commit.tctx);
             return e.ev.commit.t1;
         },
         256},
        {"session user name",
         [&](B &b) {
             // Writes the session out by hand, ten elements with the long name as the second,
             // because session() has a fixed name.
             b.tuple(4).i(32).i(1);
             b.tuple(10).i(9).bin(longer).bin("aux2").a("cli").i(1);
             b.tuple(4).i(127).i(0).i(0).i(1).i(4000).i(1).bin("aux").i(0);
             b.i(2);
         },
         [](const quorz_event_notification &e) { return e.ev.session.session.username; }, 255},
        {"bit7 text", [&](B &b) { b.tuple(2).i(128).tuple(2).i(1).bin(longer); },
         [](const quorz_event_notification &e) { return e.ev.short_text.text; }, 32},
        {"bit8 text", [&](B &b) { b.tuple(5).i(256).i(3).i(1).bin(longer).i(0); },
         [](const quorz_event_notification &e) { return e.ev.peer.u.text; }, 255},
        {"bit10 text",
         [&](B &b) {
             b.tuple(4).i(1024).i(1).bin(longer);
             session(b);
         },
         [](const quorz_event_notification &e) { return e.ev.session_text.text; }, 32},
        {"bit16 text", [&](B &b) { b.tuple(5).i(0x10000).i(1).i(2).i(3).bin(longer); },
         [](const quorz_event_notification &e) { return e.ev.ints_text.text; }, 8192},
        {"snmp varbind name",
         [&](B &b) {
             // The long text is the name inside the varbind, so the cut is checked on an element
             // of an array and not just on fields of the event itself.
             snmp_event(
                 b, 2, 1,
                 [&](B &v) { v.list(1).tuple(2).tuple(3).i(1).i(0).bin(longer).i(1).nil(); },
                 [](B &s) { s.nil(); });
         },
         [](const quorz_event_notification &e) { return e.ev.snmp.varbinds[0].name; }, 256},
        {"ha node id",
         [&](B &b) { b.tuple(2).i(64).tuple(2).i(3).tuple(2).bin(longer).bin(longer); },
         [](const quorz_event_notification &e) { return e.ev.ha.u.node.nodeid_text; }, 128},
        {"ha node address", [&](B &b) { b.tuple(2).i(64).tuple(2).i(3).tuple(2).i(1).bin(longer); },
         [](const quorz_event_notification &e) { return e.ev.ha.u.node.addr.str; }, 128},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(read(c.build), QUORZ_OK) << c.what;
        const char *f = c.field(n);
        // strnlen stops at the size of the field. If the NUL were missing it would return size,
        // and the check below would fail without a read past the end.
        std::size_t len = strnlen(f, c.size);
        EXPECT_EQ(len, c.size - 1) << c.what;  // NUL-terminated inside the field
        EXPECT_EQ(std::string(f, len), longer.substr(0, c.size - 1)) << c.what;
    }
    // n still holds the last case, whose address was a text and not a tuple of numbers. Such an
    // address is kept in addr.str and af is 0, so the last case has to stay last.
    EXPECT_EQ(n.ev.ha.u.node.af, 0);
}

TEST_F(EventsRead, ListsLongerThanTheirArraysAreCut) {
    // Five varbinds in a list announced as two: two are kept.
    ASSERT_EQ(read([](B &b) {
                  snmp_event(
                      b, 2, 2,
                      [](B &v) {
                          v.list(5);
                          // The names are numbered v0 to v4, which shows that the first two are
                          // the ones kept.
                          for (int k = 0; k < 5; ++k)
                              v.tuple(2).tuple(3).i(1).i(k).bin("v" + std::to_string(k)).bin("x");
                          v.nil();
                      },
                      [](B &s) { s.nil(); });
              }),
              QUORZ_OK);
    ASSERT_EQ(n.ev.snmp.num_varbinds, 2);
    EXPECT_STREQ(n.ev.snmp.varbinds[1].name, "v1");
    // An announced count larger than the list, or negative.
    for (int count : {9, -3}) {
        ASSERT_EQ(
            read([count](B &b) {
                // count goes in as the announced number while the list holds one varbind.
                snmp_event(
                    b, 2, count,
                    [](B &v) { v.list(1).tuple(2).tuple(3).i(1).i(0).bin("v").bin("x").nil(); },
                    [](B &s) { s.nil(); });
            }),
            QUORZ_OK);
        // The smaller of the announced count and the length of the list wins: 9 gives 1. A
        // negative count is taken as 0, so -3 gives 0.
        EXPECT_EQ(n.ev.snmp.num_varbinds, count < 0 ? 0 : 1);
    }
    // Sub-ids of a varbind and of the kind-1 block beyond 128.
    ASSERT_EQ(read([](B &b) {
                  snmp_event(
                      b, 1, 1,
                      [](B &v) {
                          // The name part holds the sub-ids 0 to 299, so each value equals its
                          // index.
                          v.list(1).tuple(2).tuple(3).i(2).i(0).list(300);
                          for (int k = 0; k < 300; ++k) v.i(k);
                          // The first nil() ends the sub-ids, i(1) is the value of the varbind,
                          // and the last nil() ends the list of varbinds.
                          v.nil().i(1).nil();
                      },
                      [](B &s) {
                          // These sub-ids start at 1000, so they cannot be mistaken for those of
                          // the varbind: index 127 holds 1127 here and 127 there.
                          s.list(200);
                          for (int k = 0; k < 200; ++k) s.i(1000 + k);
                          s.nil();
                      });
              }),
              QUORZ_OK);
    // Surplus sub-ids are dropped without an error. Index 127 is the last place of an array of
    // 128.
    EXPECT_EQ(n.ev.snmp.varbinds[0].oid_len, QUORZ_MAX_OID_LEN);
    EXPECT_EQ(n.ev.snmp.varbinds[0].oid[127], 127u);
    EXPECT_EQ(n.ev.snmp.num_subids, QUORZ_MAX_OID_LEN);
    EXPECT_EQ(n.ev.snmp.subids[127], 1127u);
}

TEST_F(EventsRead, FreeingIsIdempotentAfterFailures) {
    // A failure half-way leaves nothing to free; a second free does nothing.
    ASSERT_EQ(read([](B &b) {
                  // The time, the text and the first four lists are good. The bad value {5, "x"}
                  // is the very last element, so the decoder fails with all the earlier parts
                  // already made.
                  b.tuple(10).i(QUORZ_EVENT_CQ_PROGRESS).i(1);
                  put_datetime(b, kTime);
                  b.bin("t1").i(1).list(2).bin("a").bin("b").nil().list(1).bin("c").nil();
                  b.list(1).tuple(2).bin("n").bin("v").nil();
                  b.list(1).tuple(2).bin("k").bin("v").nil();
                  b.list(1).tuple(3).bin("p").i(1).tuple(2).i(5).bin("x").nil();
              }),
              QUORZ_ERR);
    EXPECT_EQ(n.type, -1);
    // A notification with type -1 may be freed. read() will do so once more at its start.
    quorz_free_event_notification(&n);
    // This form of the stream event has a text behind a pointer, so there is something to release
    // and a pointer to check afterwards.
    ASSERT_EQ(read([](B &b) { b.tuple(2).i(QUORZ_EVENT_STREAM).tuple(2).a("x").bin("text"); }),
              QUORZ_OK);
    quorz_free_event_notification(&n);
    quorz_free_event_notification(&n);
    // The free resets the pointer, which is what makes the second call harmless.
    EXPECT_EQ(n.ev.stream.text, nullptr);
}

// Running out of memory at every allocation an event needs: each failure
// reports code 20 and frees what was made (the sanitizers check the rest).
TEST(EventsDecode, AllocationFailuresFreeWhatWasMade) {
    // The events were picked for their nested lists, texts, values and the commit context, so that
    // an allocation can fail while earlier ones of the same event are held.
    const std::function<void(B &)> events[] = {
        [](B &b) {
            b.tuple(10).i(QUORZ_EVENT_CQ_PROGRESS).i(1);
            put_datetime(b, kTime);
            b.bin("t1").i(1).list(2).bin("a").bin("b").nil().list(1).bin("c").nil();
            b.list(1).tuple(2).bin("n").bin("v").nil();
            // The value of k is itself a list, which puts one more level below the entry whose
            // allocation may fail.
            b.list(1).tuple(2).bin("k").list(1).bin("e").nil().nil();
            b.list(1).tuple(3).bin("p").bin("x").bin("y").nil();
        },
        [](B &b) {
            snmp_event(
                b, 1, 2,
                [](B &v) {
                    // With two varbinds, a failure in the second has the first one to clean up.
                    v.list(2).tuple(2).tuple(3).i(1).i(0).bin("a").bin("x");
                    v.tuple(2).tuple(3).i(1).i(0).bin("b").bin("y").nil();
                },
                [](B &s) { s.list(1).i(1).nil(); });
        },
        [](B &b) {
            b.tuple(2).i(QUORZ_EVENT_STREAM).tuple(2);
            put_datetime(b, kTime);
            b.list(2).tuple(2).tag(1, 11).bin("eth0").tuple(2).tag(1, 12).bin("up").nil();
        },
        [](B &b) {
            b.tuple(7).i(QUORZ_EVENT_BIT25).i(1).tuple(4).i(1).i(2).i(3).i(4).i(22).bin("t");
            b.i(3).bin("t2");
        },
        [](B &b) {
            b.tuple(5).i(16).i(1);
            session(b);
            b.i(1).i(1);
        },
    };
    for (std::size_t e = 0; e < std::size(events); ++e) {
        B b;
        events[e](b);
        quorz::term::Tree tree;
        // The tree is built before failures are switched on, so the allocations that fail are
        // those made by decode_event.
        ASSERT_EQ(tree.decode_copy({reinterpret_cast<const uint8_t *>(b.term().data()),
                                    static_cast<std::size_t>(b.term().size())}),
                  quorz::term::DecodeStatus::Ok);
        // Not initialised and not freed between the rounds: decode_event has to set it on failure
        // too, and must leave nothing behind in it.
        quorz_event_notification n;
        int failures = 0;
        // Round k makes the k-th allocation fail. An event that needs five allocations fails for k
        // from 1 to 5 and succeeds at 6, where the failure is never reached, so failures ends up
        // as 5.
        for (long k = 1;; ++k) {
            quorz::mem::testing::fail_once(k);
            int rv = quorz::dp::decode_event(tree.root(), &n);
            // Switched off before the result is looked at, so that neither the checks nor their
            // messages run into a pending failure.
            quorz::mem::testing::reset();
            if (rv == QUORZ_OK) break;
            ++failures;
            EXPECT_EQ(quorz_errno, QUORZ_ERR_MALLOC) << e << " at " << k << ": " << quorz_lasterr();
            EXPECT_EQ(n.type, -1);
            // Ends the test if decoding keeps failing, since the loop has no other limit.
            ASSERT_LT(k, 100);
        }
        // An event that decoded at the first attempt would have tested nothing, so at least one
        // failure is required.
        EXPECT_GT(failures, 0) << e;
        // The successful last round leaves a live event. The commit context is freed separately,
        // before the call that releases the rest.
        if (n.type == QUORZ_EVENT_COMMIT) free(n.ev.commit.tctx);
        quorz_free_event_notification(&n);
    }
}
