// SNMP notifications against the ei-only daemon: traps and informs as sent
// (every varbind type, source addresses, refusals), the inform targets and
// result requests, and notifications passed on to a receiver.
#include <arpa/inet.h>

#include <cstring>

#include "dp_fixture.h"

using namespace dptest;

namespace {

// Checks SNMP notifications in both directions as encoded terms. Going out, a test builds varbinds
// with varbind(), sends them through the sender context and reads the message from the worker
// socket with sent(). Coming in, it writes a request to the control socket, ready_ctl() makes the
// library call cb_targets, cb_result or cb_recv, and ctl_reply() reads the answer. The callbacks
// store what they saw in the global sn and take their result from sn.rv. The values in sn.got are
// duplicates, so they must be freed before sn is reset.
struct SnmpScript {
    std::vector<std::string> calls;
    std::vector<quorz_snmp_varbind> got;  // values copied
    std::string notification;
    quorz_value_t src{};
    uint16_t port = 0;
    // Result returned by cb_targets and cb_recv. cb_result returns nothing, so it has no way to
    // report a failure.
    int rv = QUORZ_OK;
    void *opaque = nullptr;
};
SnmpScript sn;

// Formats an IPv4 or IPv6 value; any other type leaves the "?" in place, so a wrongly decoded
// address shows in the comparison.
std::string addr_text(const quorz_value_t &v) {
    char text[64] = "?";
    if (v.type == C_IPV4) inet_ntop(AF_INET, &v.val.ip, text, sizeof text);
    if (v.type == C_IPV6) inet_ntop(AF_INET6, &v.val.ip6, text, sizeof text);
    return text;
}

// Writes all targets into one line, so a single comparison covers their number, order, addresses
// and ports. With a count of 0 only the ref remains, as in "targets ref=9".
int cb_targets(quorz_notification_ctx *n, int ref, quorz_snmp_target *ts, int count) {
    std::string c = "targets ref=" + std::to_string(ref);
    for (int k = 0; k < count; ++k)
        c += " " + addr_text(ts[k].address) + ":" + std::to_string(ts[k].port);
    sn.calls.push_back(c);
    sn.opaque = n->cb_opaque;
    return sn.rv;
}

void cb_result(quorz_notification_ctx *, int ref, quorz_snmp_target *t, int got_response) {
    sn.calls.push_back("result ref=" + std::to_string(ref) + " " + addr_text(t->address) + ":" +
                       std::to_string(t->port) + " response=" + std::to_string(got_response));
}

int cb_recv(quorz_notification_ctx *n, char *notification, quorz_snmp_varbind *vbs, int count,
            quorz_value_t *src, uint16_t port) {
    sn.notification = notification;
    sn.src = *src;
    sn.port = port;
    for (int k = 0; k < count; ++k) {
        // The struct copy still shares the value's memory with the library's varbind. Duplicating
        // the value gives sn.got its own, so the test can read it after the callback has returned.
        quorz_snmp_varbind copy = vbs[k];
        quorz_value_dup(&vbs[k].val, &copy.val);
        sn.got.push_back(copy);
    }
    // The error text is set on the context before returning; the library puts it in the reply, so
    // notification "n" yields "cannot take n".
    if (sn.rv == QUORZ_ERR) quorz_notification_set_error(n, "cannot take %s", notification);
    return sn.rv;
}

// A null name leaves the name field empty. The oid must fit the fixed array, as its length is not
// checked here; the tests for bad lengths change oid_len afterwards instead. The value is copied
// as a struct, so a buffer in it stays the caller's.
quorz_snmp_varbind varbind(int type, const char *name, std::vector<uint32_t> oid, quorz_value_t v) {
    quorz_snmp_varbind vb{};
    vb.type = type;
    if (name) std::snprintf(vb.name, sizeof vb.name, "%s", name);
    vb.oid_len = static_cast<int>(oid.size());
    for (std::size_t k = 0; k < oid.size(); ++k) vb.oid[k] = oid[k];
    vb.val = v;
    return vb;
}

quorz_value_t i32(int v) {
    quorz_value_t x{};
    x.type = C_INT32;
    x.val.i32 = v;
    return x;
}

class SnmpTest : public DpTest {
  protected:
    void SetUp() override {
        DpTest::SetUp();
        // Resetting sn would drop the vector without freeing the duplicated values, so any left
        // over are released first.
        for (auto &vb : sn.got) quorz_free_value(&vb.val);
        sn = SnmpScript{};
        h->connect_control();
        sock = h->connect_worker();
        ASSERT_EQ(quorz_register_snmp_notification(h->dx, h->wk[0], "trapper", "ctx1", &sender),
                  QUORZ_OK);
        quorz_snmp_inform_cbs ic{};
        std::snprintf(ic.cb_id, sizeof ic.cb_id, "inf");
        ic.targets = cb_targets;
        ic.result = cb_result;
        ic.cb_opaque = &sn;
        ASSERT_EQ(quorz_register_snmp_inform_callbacks(h->dx, &ic), QUORZ_OK);
        // The 3 has one bit for each of the two callbacks set, and the final 1 is the index that
        // inform requests must carry after the name inf.
        EXPECT_EQ(ctl_reply(), "{3,5,{136,inf,3,0,1}}");
        quorz_snmp_notification_sub rc{};
        std::snprintf(rc.subscription_id, sizeof rc.subscription_id, "rcv");
        rc.recv = cb_recv;
        ASSERT_EQ(quorz_register_snmp_notification_receiver(h->dx, &rc), QUORZ_OK);
        EXPECT_EQ(ctl_reply(), "{3,5,{135,rcv,0,0,1}}");
        ASSERT_EQ(h->register_done(), QUORZ_OK);
    }
    void TearDown() override {
        // Freeing goes together with clear(): SetUp() of the next test walks the same vector and
        // would otherwise free the values twice.
        for (auto &vb : sn.got) quorz_free_value(&vb.val);
        sn.got.clear();
        DpTest::TearDown();
    }
    std::string sent() { return h->recv_op(h->wk_peer[0]); }

    int sock = -1;
    quorz_notification_ctx *sender = nullptr;
};

}  // namespace

TEST_F(SnmpTest, TrapsAndInformsAsSent) {
    quorz_value_t text{};
    text.type = C_BUF;
    // The size is the whole truth about the buffer's length: two bytes, without the terminating
    // zero.
    text.val.buf.size = 2;
    text.val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>("up"));
    quorz_value_t u32{};
    u32.type = C_UINT32;
    u32.val.u32 = 7;
    quorz_snmp_varbind vbs[] = {
        varbind(QUORZ_SNMP_VARIABLE, "sysName", {}, text),
        varbind(QUORZ_SNMP_OID, nullptr, {1, 3, 6, 4000000000u}, u32),
        varbind(QUORZ_SNMP_COL_ROW, "ifDescr", {2, 9}, i32(-1)),
        varbind(QUORZ_SNMP_OID, nullptr, {}, i32(0)),
    };
    // An int32 goes out as a bare integer, while the unsigned 7 is wrapped as {12,7}, its type
    // number and the value. Sub-ids are unsigned, so 4000000000 must not turn negative, and an
    // empty oid is sent as an empty list.
    const std::string vb_terms =
        "[{<<\"sysName\">>,<<\"up\">>},{[1,3,6,4000000000],{12,7}},"
        "{<<\"ifDescr\">>,[2,9],-1},{[],0}]";
    // The address family decides the form: 0, as in none, gives the atom none; IPv4 gives four
    // bytes; IPv6 gives eight 16-bit groups in decimal, so 2001:db8 becomes 8193,3512.
    quorz_ip v4{}, v6{}, none{};
    v4.af = AF_INET;
    inet_pton(AF_INET, "10.0.0.1", &v4.ip.v4);
    v6.af = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::1", &v6.ip.v6);
    struct Case {
        const char *what;
        const quorz_ip *src;
        const char *cb_id;  // "-" for a trap
        std::string inform, address;
    } cases[] = {
        {"trap, no source", &none, "-", "none", "none"},
        {"inform, IPv4 source", &v4, "inf", "{inf,9}", "{10,0,0,1}"},
        {"inform without callbacks, IPv6 source", &v6, nullptr, "none", "{8193,3512,0,0,0,0,0,1}"},
    };
    for (const Case &c : cases) {
        quorz_notification_set_snmp_src_addr(sender, c.src);
        // The null test has to come before strcmp. A null cb_id still takes the inform call, but
        // the message then carries none in place of {inf,9}, just as for a trap.
        int rv = c.cb_id && std::strcmp(c.cb_id, "-") == 0
                     ? quorz_notification_send_snmp(sender, "linkDown", vbs, 4)
                     : quorz_notification_send_snmp_inform(sender, "linkDown", vbs, 4, c.cb_id, 9);
        ASSERT_EQ(rv, QUORZ_OK) << c.what;
        EXPECT_EQ(sent(), "15 {173,<<\"trapper\">>,<<\"ctx1\">>,<<\"linkDown\">>,0," + vb_terms +
                              "," + c.inform + "," + c.address + "}")
            << c.what;
    }
    ASSERT_EQ(quorz_notification_set_snmp_notify_name(sender, nullptr), QUORZ_OK);
    ASSERT_EQ(quorz_notification_send_snmp(sender, "", nullptr, 0), QUORZ_OK);
    // The null notify name arrives as an empty binary. The source address set in the last round of
    // the loop stays with the context, so the IPv6 groups appear again without being set anew.
    EXPECT_EQ(sent(), "15 {173,<<\"\">>,<<\"ctx1\">>,<<\"\">>,0,[],none,{8193,3512,0,0,0,0,0,1}}");
}

TEST_F(SnmpTest, VarbindsThatCannotBeSentSendNothing) {
    quorz_value_t inf{};
    inf.type = C_DOUBLE;
    inf.val.d = 1.0 / 0.0;
    quorz_snmp_varbind too_long = varbind(QUORZ_SNMP_OID, nullptr, {1}, i32(1));
    // Only the count is out of range, one above the limit; the array itself still holds a single
    // sub-id.
    too_long.oid_len = QUORZ_MAX_OID_LEN + 1;
    quorz_snmp_varbind negative = too_long;
    negative.oid_len = -1;
    quorz_snmp_varbind bad[] = {
        varbind(4, "x", {}, i32(1)),
        varbind(QUORZ_SNMP_VARIABLE, "x", {}, inf),
        too_long,
        negative,
    };
    for (const quorz_snmp_varbind &vb : bad) {
        // The bad varbind comes second, after one that could be sent, so the test also shows that
        // a failure midway leaves no partial message on the socket.
        quorz_snmp_varbind two[2] = {varbind(QUORZ_SNMP_VARIABLE, "ok", {}, i32(1)), vb};
        EXPECT_EQ(quorz_notification_send_snmp(sender, "n", two, 2), QUORZ_ERR);
        EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    }
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
}

TEST_F(SnmpTest, InformTargetsAndResult) {
    struct Case {
        const char *what;
        std::function<void(B &)> build;
        const char *call;
        const char *reply;
    } cases[] = {
        {"targets",
         [](B &b) {
             b.tuple(7).i(163).i(21).i(5).a("inf").i(1).i(9).list(2);
             // Each target is {Address, Port}; the size of the address tuple, four or eight, tells
             // IPv4 from IPv6.
             b.tuple(2).tuple(4).i(10).i(0).i(0).i(1).i(162);
             b.tuple(2).tuple(8).i(0x2001).i(0xdb8).i(0).i(0).i(0).i(0).i(0).i(1).i(1162).nil();
         },
         "targets ref=9 10.0.0.1:162 2001:db8::1:1162", "{163,21,5}"},
        {"no targets", [](B &b) { b.tuple(7).i(163).i(22).i(5).a("inf").i(1).i(9).nil(); },
         "targets ref=9", "{163,22,5}"},
        {"result",
         [](B &b) {
             b.tuple(8).i(164).i(23).i(5).a("inf").i(1).i(9);
             // Ports are kept in 16 bits: 70162 - 65536 = 4626 is what the callback reports. The
             // last integer is the response flag.
             b.tuple(2).tuple(4).i(10).i(0).i(0).i(2).i(70162).i(1);
         },
         "result ref=9 10.0.0.2:4626 response=1", "{164,23,5}"},
    };
    for (const Case &c : cases) {
        sn.calls.clear();
        B b;
        c.build(b);
        h->send(h->ctl_peer, b);
        EXPECT_EQ(ready_ctl(), QUORZ_OK) << c.what;
        ASSERT_EQ(sn.calls.size(), 1u) << c.what;
        EXPECT_EQ(sn.calls[0], c.call);
        EXPECT_EQ(ctl_reply(), c.reply) << c.what;
    }
    // Only cb_targets stores the opaque pointer, so this shows that the registered address reached
    // it unchanged.
    EXPECT_EQ(sn.opaque, &sn);
    // Whatever the targets callback returns, the daemon gets its answer.
    sn.rv = QUORZ_ERR;
    B b;
    b.tuple(7).i(163).i(24).i(5).a("inf").i(1).i(9).nil();
    h->send(h->ctl_peer, b);
    // The callback's QUORZ_ERR is neither passed to the caller nor sent to the daemon; the answer
    // only echoes the request number, 24.
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{163,24,5}");
}

// Unlike a failing service request, these get no answer at all: the error is visible to the caller
// through the return value and quorz_lasterr(), and the control socket stays quiet.
TEST_F(SnmpTest, InformRequestsTheLibraryCannotServe) {
    struct Case {
        const char *what;
        std::function<void(B &)> build;
        const char *text;
    } cases[] = {
        {"unknown inform", [](B &b) { b.tuple(7).i(163).i(1).i(5).a("other").i(1).i(9).nil(); },
         "No snmp inform registration found for other\n"},
        {"bad target",
         [](B &b) {
             // The address is the integer 1 instead of a tuple, and the port is an atom.
             b.tuple(7).i(163).i(1).i(5).a("inf").i(1).i(9).list(1).tuple(2).i(1).a("x").nil();
         },
         "Internal error, bad snmp target\n"},
        {"targets not a list", [](B &b) { b.tuple(7).i(163).i(1).i(5).a("inf").i(1).i(9).a("x"); },
         "Internal error, bad snmp target\n"},
        {"unknown receiver",
         [](B &b) {
             // The name rcv is registered, but with index 1; the request says 2, so no
             // subscription matches.
             b.tuple(9).i(162).i(1).i(5).a("rcv").i(2).bin("n").nil().tuple(4).i(1).i(2).i(3).i(4);
             b.i(1);
         },
         "No snmp notification subscription found for rcv\n"},
        {"bad varbind",
         [](B &b) {
             // A varbind has two or three elements; this one has four.
             b.tuple(9).i(162).i(1).i(5).a("rcv").i(1).bin("n").list(1).tuple(4).i(1).i(2).i(3);
             b.i(4).nil().tuple(4).i(1).i(2).i(3).i(4).i(1);
         },
         "Internal error, bad varbind\n"},
        {"sub-id not an integer",
         [](B &b) {
             // The varbind has the right shape, but its sub-id list holds an atom.
             b.tuple(9).i(162).i(1).i(5).a("rcv").i(1).bin("n").list(1).tuple(2).list(1).a("x");
             b.nil().i(1).nil().tuple(4).i(1).i(2).i(3).i(4).i(1);
         },
         "Internal error, bad varbind\n"},
    };
    for (const Case &c : cases) {
        B b;
        c.build(b);
        h->send(h->ctl_peer, b);
        EXPECT_EQ(ready_ctl(), QUORZ_ERR) << c.what;
        EXPECT_STREQ(quorz_lasterr(), c.text) << c.what;
        EXPECT_TRUE(h->quiet(h->ctl_peer)) << c.what;
    }
    // Neither list is cleared in the loop, so this covers all the cases: no callback ran, even for
    // requests that were partly readable.
    EXPECT_TRUE(sn.calls.empty());
    EXPECT_TRUE(sn.got.empty());
}

namespace {

// {162, Ref, 5, rcv, 1, Notification, Varbinds, {10,0,0,9}, Port}
void receive_request(B &b, int ref, const std::string &notification,
                     const std::function<void(B &)> &varbinds, long long port = 162) {
    // Nine elements are announced and the seventh comes from varbinds, which must therefore write
    // exactly one term, a complete list or nil.
    b.tuple(9).i(162).i(ref).i(5).a("rcv").i(1).bin(notification);
    varbinds(b);
    b.tuple(4).i(10).i(0).i(0).i(9).i(port);
}

}  // namespace

TEST_F(SnmpTest, ReceivedNotificationsReachTheReceiver) {
    B b;
    receive_request(
        b, 31, "linkUp",
        [](B &v) {
            // The shape of each varbind decides its type: a name and a value make a variable, a
            // sub-id list and a value make an OID, and a name, a list and a value make a column
            // with its row.
            v.list(4);
            v.tuple(2).bin("sysName").bin("box");
            v.tuple(2).list(3).i(1).i(3).i(4000000000LL).nil().i(5);
            v.tuple(3).bin("ifDescr").list(2).i(2).i(9).nil().tuple(2).i(C_UINT32).i(6);
            v.tuple(2).bin(std::string(300, 'n')).a("x");
            v.nil();
        },
        70000);
    h->send(h->ctl_peer, b);
    ASSERT_EQ(ready_ctl(), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{162,31,5,ok}");
    EXPECT_EQ(sn.notification, "linkUp");
    EXPECT_EQ(addr_text(sn.src), "10.0.0.9");
    // The callback takes a 16-bit port, so only the low bits of 70000 arrive: 70000 - 65536 =
    // 4464.
    EXPECT_EQ(sn.port, 70000 & 0xFFFF);
    ASSERT_EQ(sn.got.size(), 4u);
    EXPECT_EQ(sn.got[0].type, QUORZ_SNMP_VARIABLE);
    EXPECT_STREQ(sn.got[0].name, "sysName");
    ASSERT_EQ(sn.got[0].val.type, static_cast<uint32_t>(C_BUF));
    // The length is given because the buffer is counted and need not end in a zero.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sn.got[0].val.val.buf.ptr), 3), "box");
    EXPECT_EQ(sn.got[1].type, QUORZ_SNMP_OID);
    ASSERT_EQ(sn.got[1].oid_len, 3);
    EXPECT_EQ(sn.got[1].oid[2], 4000000000u);
    EXPECT_EQ(sn.got[1].val.val.i32, 5);
    EXPECT_EQ(sn.got[2].type, QUORZ_SNMP_COL_ROW);
    EXPECT_STREQ(sn.got[2].name, "ifDescr");
    EXPECT_EQ(sn.got[2].oid_len, 2);
    EXPECT_EQ(sn.got[2].val.type, static_cast<uint32_t>(C_UINT32));
    // A name longer than the field is cut to 255 characters.
    EXPECT_EQ(std::strlen(sn.got[3].name), 255u);
}

TEST_F(SnmpTest, LongSubIdListsKeepTheirFirst128) {
    B b;
    receive_request(b, 32, "n", [](B &v) {
        v.list(1).tuple(2).list(200);
        // The sub-ids are their own positions, 0 to 199, so the value at index 127 proves that the
        // front of the list was kept and not its end.
        for (int k = 0; k < 200; ++k) v.i(k);
        v.nil().i(1).nil();
    });
    h->send(h->ctl_peer, b);
    ASSERT_EQ(ready_ctl(), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{162,32,5,ok}");
    ASSERT_EQ(sn.got.size(), 1u);
    // A list that is too long is shortened and still acknowledged with ok, whereas sending a
    // varbind with too many sub-ids is refused.
    EXPECT_EQ(sn.got[0].oid_len, QUORZ_MAX_OID_LEN);
    EXPECT_EQ(sn.got[0].oid[127], 127u);
}

TEST_F(SnmpTest, ReceiverResults) {
    struct Case {
        int rv;
        int status;
        int code;
        const char *reply;
    } cases[] = {
        {QUORZ_OK, QUORZ_OK, 0, "{162,40,5,ok}"},
        {QUORZ_ERR, QUORZ_ERR, QUORZ_ERR_EXTERNAL,
         "{162,40,5,error,{application,undefined,<<\"cannot take n\">>}}"},
        {QUORZ_DELAYED_RESPONSE, QUORZ_ERR, QUORZ_ERR_PROTOUSAGE,
         "{162,40,5,error,{proto_usage,undefined,<<\"Bad return value\">>}}"},
    };
    // Whatever the receiver returns, the daemon gets one answer. A delayed response is not
    // available to a receiver: it counts as a bad return value and fails at once.
    for (const Case &c : cases) {
        sn.rv = c.rv;
        B b;
        // An empty varbind list is enough here, since only the receiver's result matters and the
        // callback runs with a count of 0.
        receive_request(b, 40, "n", [](B &v) { v.nil(); });
        h->send(h->ctl_peer, b);
        EXPECT_EQ(ready_ctl(), c.status) << c.rv;
        if (c.status != QUORZ_OK) EXPECT_EQ(quorz_errno, c.code) << c.rv;
        EXPECT_EQ(ctl_reply(), c.reply) << c.rv;
    }
}
