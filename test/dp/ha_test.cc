// HA sockets against the ei-only daemon: the connect with its token, every
// request with its exact term and the daemon's answers, and the status with
// its nodes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <quorz/quorz.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "dp_peer.h"

using namespace dptest;

namespace {

// Runs during static initialisation, before the tests. The two variables are dropped before
// quorz_init so that the caller's environment has no part in the results.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("ha_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

// The value points at text without copying it, so text must outlive the value; the literals used
// here do. The size leaves out the terminating zero.
quorz_value_t buf(const char *text) {
    quorz_value_t v{};
    v.type = C_BUF;
    v.val.buf.size = static_cast<uint32_t>(std::strlen(text));
    v.val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>(text));
    return v;
}

quorz_value_t i32(int x) {
    quorz_value_t v{};
    v.type = C_INT32;
    v.val.i32 = x;
    return v;
}

// sv[0] is the library's end and sv[1] the daemon's, both served by the one test thread. An answer
// must therefore be queued before the call that waits for it, and the request is read back
// afterwards; both rest in the socket buffers meanwhile.
class Ha : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0); }
    void TearDown() override {
        close(sv[0]);
        close(sv[1]);
    }
    // Queues the daemon's answer before the request is made.
    void answer(const std::function<void(B &)> &build) {
        B b;
        build(b);
        fake::Peer(sv[1]).send_frame(&b.term());
    }
    // The next request the daemon reads.
    std::string request() {
        fake::Frame f;
        if (!fake::Peer(sv[1]).read_frame(f)) return "";
        return print_frame(f);
    }
    int sv[2];
};

}  // namespace

TEST(HaConnect, HelloThenTheToken) {
    fake::Daemon d(fake::Family::Local);
    std::string hello_kind, token;
    d.serve([&](fake::Peer &p) {
        hello_kind = std::to_string(p.read_hello()[0]);
        p.answer(0);
        unsigned char len[4];
        if (!p.read_raw(len, 4)) return;
        // The token comes as four length bytes, highest first, and then the bare text: 0, 0, 0, 13
        // for "cluster-token".
        std::size_t n = std::size_t{len[0]} << 24 | std::size_t{len[1]} << 16 |
                        std::size_t{len[2]} << 8 | len[3];
        token.resize(n);
        p.read_raw(token.data(), n);
    });
    int fd = d.client_socket();
    EXPECT_EQ(quorz_ha_connect(fd, d.addr(), d.addrlen(), "cluster-token"), QUORZ_OK);
    // The handler writes hello_kind and token, so they may be compared only after the join.
    d.join();
    close(fd);
    EXPECT_EQ(hello_kind, "17");
    EXPECT_EQ(token, "cluster-token");
}

TEST_F(Ha, RequestsAndAnswers) {
    quorz_ha_node v4{}, v6{}, text{}, none{};
    v4.nodeid = buf("p4");
    v4.af = AF_INET;
    inet_pton(AF_INET, "10.0.0.2", &v4.addr.ip4);
    v6.nodeid = buf("p6");
    v6.af = AF_INET6;
    // An IPv6 address goes out as eight 16-bit numbers, so 2001:db8::2 is expected below as
    // {8193,3512,0,0,0,0,0,2}.
    inet_pton(AF_INET6, "2001:db8::2", &v6.addr.ip6);
    text.nodeid = i32(3);
    text.af = 0;
    text.addr.str = const_cast<char *>("peer.example");
    // none is left without af and address; an empty binary goes out in the address's place.
    none.nodeid = buf("px");
    quorz_value_t me = buf("me");
    struct Case {
        const char *what;
        std::function<void(B &)> answer;  // nullptr: none expected
        std::function<int()> call;
        int status;
        int code;
        const char *term;
    } cases[] = {
        {"node 1", [](B &a) { a.a("ok"); },
         [&] {
             quorz_value_t id = buf("n1");
             return quorz_ha_node_request(sv[0], 1, &id);
         },
         QUORZ_OK, 0, "{1,<<\"n1\">>}"},
        {"node 5, refused", [](B &a) { a.tuple(2).a("error").i(QUORZ_ERR_HA_BADTOKEN); },
         [&] {
             quorz_value_t id = i32(7);
             return quorz_ha_node_request(sv[0], 5, &id);
         },
         QUORZ_ERR, QUORZ_ERR_HA_BADTOKEN, "{5,7}"},
        {"plain 3", [](B &a) { a.a("ok"); }, [&] { return quorz_ha_plain_request(sv[0], 3); },
         QUORZ_OK, 0, "{3}"},
        {"plain 6, refused", [](B &a) { a.tuple(3).a("error").i(QUORZ_ERR_HA_CLOSED).bin("x"); },
         [&] { return quorz_ha_plain_request(sv[0], 6); }, QUORZ_ERR, QUORZ_ERR_HA_CLOSED, "{6}"},
        {"peer IPv4, waiting", [](B &a) { a.a("ok"); },
         [&] { return quorz_ha_peer_request(sv[0], &me, &v4, 1); }, QUORZ_OK, 0,
         "{2,<<\"me\">>,{<<\"p4\">>,{10,0,0,2}},1}"},
        {"peer IPv6, waiting", [](B &a) { a.a("ok"); },
         [&] { return quorz_ha_peer_request(sv[0], &me, &v6, 1); }, QUORZ_OK, 0,
         "{2,<<\"me\">>,{<<\"p6\">>,{8193,3512,0,0,0,0,0,2}},1}"},
        {"peer by name, not waiting", nullptr,
         [&] { return quorz_ha_peer_request(sv[0], &me, &text, 0); }, QUORZ_OK, 0,
         "{2,<<\"me\">>,{3,<<\"peer.example\">>},0}"},
        {"peer without address, not waiting", nullptr,
         [&] { return quorz_ha_peer_request(sv[0], &me, &none, 0); }, QUORZ_OK, 0,
         "{2,<<\"me\">>,{<<\"px\">>,<<\"\">>},0}"},
        {"answer of another shape", [](B &a) { a.i(5); },
         [&] { return quorz_ha_plain_request(sv[0], 3); }, QUORZ_ERR, QUORZ_ERR_INTERNAL, "{3}"},
    };
    for (const Case &c : cases) {
        // The order is fixed: queue the answer, make the call, check quorz_errno before another
        // library call can change it, then read what was sent. A case with no answer queued would
        // hang here if its call waited.
        if (c.answer) answer(c.answer);
        EXPECT_EQ(c.call(), c.status) << c.what;
        if (c.status != QUORZ_OK) EXPECT_EQ(quorz_errno, c.code) << c.what;
        EXPECT_EQ(request(), c.term) << c.what;
    }
    // Nothing was left unread: a request that does not wait read no answer.
    B probe;
    probe.a("probe");
    fake::Peer(sv[1]).send_frame(&probe.term());
    EXPECT_EQ(quorz_ha_plain_request(sv[0], 3), QUORZ_OK);
    EXPECT_EQ(request(), "{3}");
    // Nothing is queued for this call, so it has to return without waiting, and its message is a
    // bare atom, not a tuple.
    EXPECT_EQ(quorz_ha_synced(sv[0]), 0);
    EXPECT_EQ(request(), "ha_synced");
}

TEST_F(Ha, OpsOfAnotherShapeAreRefused) {
    quorz_value_t id = i32(1);
    // 1 and 5 are the operations that take a node id here, 3 and 6 the plain ones. 2 and 4 are
    // refused by both functions: they belong to the peer and status requests.
    for (int op : {0, 2, 3, 4, 6}) {
        EXPECT_EQ(quorz_ha_node_request(sv[0], op, &id), QUORZ_ERR) << op;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE);
    }
    for (int op : {1, 2, 4, 5, 7}) {
        EXPECT_EQ(quorz_ha_plain_request(sv[0], op), QUORZ_ERR) << op;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE);
    }
    // A node id without a term.
    quorz_value_t bad{};
    bad.type = C_TYPED_PTR;
    EXPECT_EQ(quorz_ha_node_request(sv[0], 1, &bad), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    // The refusals must come before anything is written, so the daemon's end stays empty.
    pollfd p{sv[1], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 20), 0);
}

TEST_F(Ha, StatusKeepsAtMost255Nodes) {
    const std::string long_name(300, 'h');
    answer([&](B &a) {
        // Four entries are written by hand and 296 by the loop, which makes the 300 announced. The
        // one at index 254 is the last that fits in 255 places.
        a.tuple(2).i(3).list(300);
        a.tuple(2).bin("n0").tuple(4).i(10).i(0).i(0).i(1);
        a.tuple(2).i(1).tuple(8).i(0x2001).i(0xdb8).i(0).i(0).i(0).i(0).i(0).i(9);
        a.tuple(2).bin(long_name).bin(long_name);
        a.tuple(2).a("n3").a("undefined");
        for (int k = 4; k < 300; ++k) a.tuple(2).i(k).tuple(4).i(10).i(1).i(k / 256).i(k % 256);
        a.nil();
    });
    static quorz_ha_status st;
    ASSERT_EQ(quorz_ha_get_status(sv[0], &st), QUORZ_OK);
    EXPECT_EQ(request(), "{4}");
    EXPECT_EQ(st.state, 3);
    ASSERT_EQ(st.num_nodes, QUORZ_MAX_HA_NODES);
    EXPECT_EQ(st.nodes[0].af, AF_INET);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(st.nodes[0].nodeid.val.buf.ptr),
                          st.nodes[0].nodeid.val.buf.size),
              "n0");
    // The id's pointer leads into the status struct itself, so a copied struct would still point
    // at the original's text.
    EXPECT_EQ(reinterpret_cast<char *>(st.nodes[0].nodeid.val.buf.ptr), st.nodes[0].nodeid_text);
    EXPECT_EQ(st.nodes[1].af, AF_INET6);
    EXPECT_EQ(st.nodes[1].nodeid.val.i32, 1);
    EXPECT_EQ(st.nodes[2].af, 0);
    EXPECT_EQ(std::strlen(st.nodes[2].addr.str), 127u);
    EXPECT_EQ(st.nodes[2].nodeid.val.buf.size, 127u);
    EXPECT_EQ(st.nodes[3].af, 0);
    // af 0 covers both a name and a missing address; the null string tells them apart.
    EXPECT_EQ(st.nodes[3].addr.str, nullptr);
    EXPECT_EQ(st.nodes[254].nodeid.val.i32, 254);
}

TEST_F(Ha, StatusWithNodesThatDoNotDecode) {
    // Each answer breaks one rule of the expected shape. The first node id is a typed binary,
    // whose value would refer to memory of the answer; the last list ends in an atom where nil
    // belongs.
    const std::pair<const char *, std::function<void(B &)>> cases[] = {
        {"node id pointing into the answer",
         [](B &a) { a.tuple(2).i(1).list(1).tuple(2).tuple(2).i(C_BINARY).bin("b").a("x").nil(); }},
        {"node no pair", [](B &a) { a.tuple(2).i(1).list(1).i(5).nil(); }},
        {"address tuple of 3",
         [](B &a) { a.tuple(2).i(1).list(1).tuple(2).i(1).tuple(3).i(1).i(2).i(3).nil(); }},
        {"answer no tuple", [](B &a) { a.a("ok"); }},
        {"node list improper",
         [](B &a) { a.tuple(2).i(1).list(1).tuple(2).i(1).a("x").a("tail"); }},
    };
    static quorz_ha_status st;
    for (const auto &[what, build] : cases) {
        answer(build);
        EXPECT_EQ(quorz_ha_get_status(sv[0], &st), QUORZ_ERR) << what;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL) << what;
        // The request had already gone out when the answer failed to decode, so it must be read
        // here or the next case would see it.
        EXPECT_EQ(request(), "{4}") << what;
    }
}
