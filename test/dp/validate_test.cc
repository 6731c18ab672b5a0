// Validation points against the ei-only fake daemon: the validation phase
// (requests 145, 147 and 146), every result of the validate callback with
// its reply, warnings (immediate, delayed, misplaced), delayed replies from
// another thread, refused requests, and a socket closed mid-validation.
#include <unistd.h>

#include <thread>

#include "dp/dp_internal.h"
#include "dp_fixture.h"

using namespace dptest;

namespace {

using ValidateFn = std::function<int(quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *)>;
// The registered callbacks are fixed functions that forward to this and to g_stop, so a test can
// swap in a lambda without registering again. While either is empty, the forwarding function
// returns QUORZ_OK.
ValidateFn g_validate;
std::function<int(quorz_trans_ctx *)> g_stop;
// Must be set before request 145 is sent, because v_init reads it while that request is handled.
int g_validation_fd = -1;
// Only the address matters: it is registered as cb_opaque and compared with t->vp_opaque inside
// the callback.
int g_opaque = 0;

int v_init(quorz_trans_ctx *t) {
    quorz_trans_set_fd(t, g_validation_fd);
    return QUORZ_OK;
}
int v_stop(quorz_trans_ctx *t) {
    return g_stop ? g_stop(t) : QUORZ_OK;
}
int v_validate(quorz_trans_ctx *t, quorz_hkeypath_t *kp, quorz_value_t *v) {
    return g_validate ? g_validate(t, kp, v) : QUORZ_OK;
}

// Brings each test to an open validation phase for transaction 7, with vp1 and vp2 registered.
// Tests then call validate() to send a request on the worker socket and read the answer with
// wk_reply().
class ValidateTest : public DpTest {
  protected:
    void SetUp() override {
        DpTest::SetUp();
        // These globals outlive a test, so a lambda left by the previous one would otherwise
        // answer here.
        g_validate = nullptr;
        g_stop = nullptr;
        h->connect_control();
        h->connect_worker();
        quorz_trans_validation_cbs vc{v_init, v_stop};
        quorz_register_trans_validation_callbacks(h->dx, &vc);
        quorz_valpoint_cb vp{};
        std::snprintf(vp.valpoint, sizeof vp.valpoint, "vp1");
        vp.validate = v_validate;
        vp.cb_opaque = &g_opaque;
        ASSERT_EQ(quorz_register_validation_point(h->dx, &vp), QUORZ_OK);
        // The last number is the index the library gave this point: 1 for vp1, then 2 for vp2. A
        // validate request has to carry the index that belongs to its name.
        EXPECT_EQ(ctl_reply(), "{3,5,{131,vp1,0,0,1}}");
        std::snprintf(vp.valpoint, sizeof vp.valpoint, "vp2");
        // Registration accepts a point without a callback; the error shows only when a request
        // reaches it, as RefusedRequests checks.
        vp.validate = nullptr;
        ASSERT_EQ(quorz_register_validation_point(h->dx, &vp), QUORZ_OK);
        EXPECT_EQ(ctl_reply(), "{3,5,{131,vp2,0,0,2}}");
        ASSERT_EQ(h->register_done(), QUORZ_OK);
        g_validation_fd = h->wk[0];
        // {145, 1, 5, Db, Usid, Th, Flag, Props}
        B v;
        v.tuple(8).i(145).i(1).i(5).i(QUORZ_RUNNING).i(1).i(7).a("false").nil();
        h->send(h->ctl_peer, v);
        ASSERT_EQ(ready_ctl(), QUORZ_OK);
        ASSERT_EQ(ctl_reply(), "{145,1,5,7," + fd_text() + "}");
        // The pointer is borrowed from the library and dangles once request 146 has closed the
        // phase.
        t = quorz::dp::trans_find(h->dx, 7, false);
        ASSERT_NE(t, nullptr);
    }

    // {28, Ref, 5, 7, Point, Index, 147, [], 1, 0, Payload}; the payload is
    // [[[1|2]], 42] unless fill writes another.
    int validate(int ref = 2, const char *point = "vp1", int index = 1,
                 const std::function<void(B &)> &fill = nullptr, bool named = false) {
        // Returns what the library made of the request and leaves any reply unread. The caller
        // must take it with wk_reply(), or the next check on this socket meets the old frame.
        B b;
        b.tuple(11).i(28).i(ref).i(5).i(7);
        if (named) {
            // A named request carries {Point, <<"name2">>} where the plain one has just the atom.
            b.tuple(2).a(point).bin("name2");
        } else {
            b.a(point);
        }
        b.i(index).i(147).nil().i(1).i(0);
        if (fill) {
            fill(b);
        } else {
            // The inner list holds the single tag and is the keypath, 42 is the value, and the
            // last nil ends the outer list.
            b.list(2).list(1).tag(1, 2).nil().i(42).nil();
        }
        h->send(h->wk_peer[0], b);
        return ready_wk();
    }
    quorz_trans_ctx *t = nullptr;
};

}  // namespace

// All cases run on the same transaction, so they also show that nothing carries over from one
// request to the next.
TEST_F(ValidateTest, ResultsAndReplies) {
    struct Case {
        const char *name;
        ValidateFn cb;
        int rv;
        std::vector<const char *> frames;  // on the validation socket
        // Null means that the last error text is not checked.
        const char *err;
    };
    const Case cases[] = {
        {"ok",
         [](quorz_trans_ctx *t, quorz_hkeypath_t *kp, quorz_value_t *v) {
             EXPECT_EQ(kp->len, 1);
             EXPECT_EQ(kp->v[0][0].val.xmltag.tag, 2u);
             EXPECT_EQ(v->type, static_cast<unsigned>(C_INT32));
             EXPECT_EQ(v->val.i32, 42);
             EXPECT_EQ(t->vp_opaque, &g_opaque);
             EXPECT_EQ(t->validation_name, nullptr);
             return QUORZ_OK;
         },
         QUORZ_OK,
         {"{28,2,5,0}"},
         nullptr},
        {"accumulate",
         [](quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *) { return QUORZ_ACCUMULATE; },
         QUORZ_OK,
         {"{28,2,5,0}"},
         nullptr},
        {"warning",
         [](quorz_trans_ctx *t, quorz_hkeypath_t *, quorz_value_t *) {
             // The formatted text is kept on the transaction and becomes the binary in the warning
             // frame.
             quorz_trans_set_error(t, "careful %d", 1);
             return QUORZ_VALIDATION_WARN;
         },
         QUORZ_VALIDATION_WARN,
         {"{28,2,5,{warning,<<\"careful 1\">>}}"},
         nullptr},
        {"warning without text",
         [](quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *) {
             return QUORZ_VALIDATION_WARN;
         },
         QUORZ_VALIDATION_WARN,
         {"{28,2,5,{warning,<<\"\">>}}"},
         nullptr},
        {"error",
         [](quorz_trans_ctx *t, quorz_hkeypath_t *, quorz_value_t *) {
             quorz_trans_set_error_code(t, QUORZ_ERRCODE_INCONSISTENT_VALUE, 0, 0, "bad");
             return QUORZ_ERR;
         },
         QUORZ_ERR,
         {"{28,2,5,error,{inconsistent_value,undefined,<<\"bad\">>}}"},
         "bad"},
        {"bad return value",
         [](quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *) { return 9; },
         QUORZ_ERR,
         {"{28,2,5,error,{proto_usage,undefined,<<\"Bad return value\">>}}"},
         "Bad return value: 9\n"},
        {"more time, then a value reply refused",
         [](quorz_trans_ctx *t, quorz_hkeypath_t *, quorz_value_t *) {
             // This sends its own frame, {29,2,5,30}, at once, so the case expects two frames in
             // this order.
             EXPECT_EQ(quorz_data_set_timeout(t, 30), QUORZ_OK);
             quorz_value_t v{};
             v.type = C_INT32;
             // The refusal stays local: nothing is sent, and the callback can still finish with a
             // normal ok.
             EXPECT_EQ(quorz_data_reply_value(t, &v), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(), "Cannot call this function here");
             return QUORZ_OK;
         },
         QUORZ_OK,
         {"{29,2,5,30}", "{28,2,5,0}"},
         nullptr},
        {"replied inside, then ok",
         [](quorz_trans_ctx *t, quorz_hkeypath_t *, quorz_value_t *) {
             // The answer goes out here, so the QUORZ_OK returned next would be a second one. The
             // library refuses that: the request ends in QUORZ_ERR, yet the daemon sees a single
             // frame.
             EXPECT_EQ(quorz_delayed_reply_ok(t), QUORZ_OK);
             return QUORZ_OK;
         },
         QUORZ_ERR,
         {"{28,2,5,0}"},
         "Cannot send data reply on this call thandle=7\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_validate = c.cb;
        EXPECT_EQ(validate(), c.rv);
        if (c.err) EXPECT_STREQ(quorz_lasterr(), c.err);
        for (const char *f : c.frames) EXPECT_EQ(wk_reply(), f);
        // Catches any frame beyond the listed ones, such as a double reply.
        EXPECT_TRUE(h->quiet(h->wk_peer[0]));
        // Text left behind here would turn up in a later reply; "warning without text" expects an
        // empty binary right after "careful 1".
        EXPECT_EQ(t->error.text, nullptr);
    }

    // The phase closes on the validation socket and frees the context.
    B c;
    // The stop request travels on the worker socket, since v_init tied the transaction to it.
    c.tuple(7).i(146).i(3).i(5).i(7).a("true").nil().i(1);
    h->send(h->wk_peer[0], c);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{146,3,5,7}");
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 7, false), nullptr);
}

TEST_F(ValidateTest, DelayedRepliesFromAnotherThread) {
    struct Late {
        const char *name;
        std::function<int(quorz_trans_ctx *)> reply;
        const char *sent;
    };
    const Late cases[] = {
        {"ok", [](quorz_trans_ctx *t) { return quorz_delayed_reply_ok(t); }, "{28,2,5,0}"},
        {"error", [](quorz_trans_ctx *t) { return quorz_delayed_reply_error(t, "no"); },
         "{28,2,5,error,{application,undefined,<<\"no\">>}}"},
        {"warning",
         [](quorz_trans_ctx *t) {
             // The warning reply takes no text argument, unlike the error reply, so the text has
             // to be stored on the transaction first.
             quorz_trans_set_error(t, "think twice");
             return quorz_delayed_reply_validation_warn(t);
         },
         "{28,2,5,{warning,<<\"think twice\">>}}"},
    };
    g_validate = [](quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *) {
        return QUORZ_DELAYED_RESPONSE;
    };
    for (const Late &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate(), QUORZ_DELAYED_RESPONSE);
        // Until the delayed reply is made, the daemon must have received nothing.
        EXPECT_TRUE(h->quiet(h->wk_peer[0]));
        int rv = -99;
        // Joining at once makes rv safe to read and guarantees that the reply was attempted before
        // the socket is read.
        std::thread([&] { rv = c.reply(t); }).join();
        EXPECT_EQ(rv, QUORZ_OK);
        EXPECT_EQ(wk_reply(), c.sent);
    }
    // A second answer to the same request is refused.
    EXPECT_EQ(validate(), QUORZ_DELAYED_RESPONSE);
    EXPECT_EQ(quorz_delayed_reply_ok(t), QUORZ_OK);
    // Takes the one valid answer off the socket, so that the quiet check below can only trip on a
    // second one.
    wk_reply();
    EXPECT_EQ(quorz_delayed_reply_validation_warn(t), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Cannot reply twice on the same call");
    EXPECT_EQ(quorz_delayed_reply_ok(t), QUORZ_ERR);
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));

    // A warning outside a validate request: the daemon gets an error.
    g_stop = [](quorz_trans_ctx *t) {
        // Request 146 is being handled here, not 147, so the warning call fails locally. The
        // daemon still gets exactly one frame, an error about the misplaced warning.
        EXPECT_EQ(quorz_delayed_reply_validation_warn(t), QUORZ_ERR);
        EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE);
        EXPECT_STREQ(quorz_lasterr(), "Cannot call this function here");
        return QUORZ_ERR;
    };
    B c;
    c.tuple(7).i(146).i(3).i(5).i(7).a("false").nil().i(1);
    h->send(h->wk_peer[0], c);
    EXPECT_EQ(ready_wk(), QUORZ_ERR);
    EXPECT_EQ(wk_reply(),
              "{146,3,5,error,{proto_usage,undefined,<<\"invalid validation warning\">>}}");
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
    // The context goes away even though the stop callback failed.
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 7, false), nullptr);
}

TEST_F(ValidateTest, RefusedRequests) {
    // Unknown points: no reply.
    EXPECT_EQ(validate(2, "vp1", 3), QUORZ_ERR);
    // Name and index must both match: index 3 was never given out, vp9 is not registered although
    // index 1 exists, and 0 lies below the first index.
    EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
    EXPECT_STREQ(quorz_lasterr(), "No validation point found for vp1\n");
    EXPECT_EQ(validate(2, "vp9", 1), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "No validation point found for vp9\n");
    EXPECT_EQ(validate(2, "vp1", 0), QUORZ_ERR);
    // A value that does not decode: no reply either.
    EXPECT_EQ(validate(2, "vp1", 1,
                       [](B &b) { b.list(2).list(1).tag(1, 2).nil().tuple(2).i(99).i(1).nil(); }),
              QUORZ_ERR);
    // One check covers all four requests above, since none of them may leave a frame.
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));

    struct Bad {
        const char *name;
        const char *point;
        int index;
        std::function<void(B &)> fill;
        const char *reply;
    };
    // Here the point is found, so each failure is reported to the daemon. The first payload has 5
    // where the keypath list belongs, the second holds one element instead of two, and the third
    // is well formed but vp2 has no callback.
    const Bad cases[] = {
        {"keypath not a list", "vp1", 1, [](B &b) { b.list(2).i(5).i(1).nil(); },
         "{28,2,5,error,{internal,undefined,<<\"Bad keypath value\\n\">>}}"},
        {"payload too short", "vp1", 1, [](B &b) { b.list(1).nil().nil(); },
         "{28,2,5,error,{internal,undefined,<<\"Bad callback op 147\\n\">>}}"},
        {"no validate callback", "vp2", 2, nullptr,
         "{28,2,5,error,{proto_usage,undefined,<<\"No validate() callback installed\">>}}"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        // A null fill, as in the vp2 case, makes validate() send its standard payload.
        EXPECT_EQ(validate(2, c.point, c.index, c.fill), QUORZ_ERR);
        EXPECT_EQ(wk_reply(), c.reply);
    }
    // The socket is still good.
    EXPECT_EQ(validate(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,0}");
}

TEST_F(ValidateTest, TraceAndSecondName) {
    quorz_debug_level = QUORZ_LOG_TRACE;
    g_validate = [](quorz_trans_ctx *t, quorz_hkeypath_t *, quorz_value_t *) {
        // The second name from the request appears in validation_name, not secondary_name, and
        // only during the callback; it is null again afterwards.
        EXPECT_STREQ(t->validation_name, "name2");
        EXPECT_EQ(t->secondary_name, nullptr);
        return QUORZ_OK;
    };
    EXPECT_EQ(validate(2, "vp1", 1, nullptr, true), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,0}");
    EXPECT_EQ(t->validation_name, nullptr);
    std::string out = output();
    // The trace shows the decoded arguments, with the keypath [[1|2]] printed as /tag<2>, and the
    // result by its constant's name.
    EXPECT_NE(out.find("TRACE CALL data validate(thandle=7, /tag<2>, 42) --> QUORZ_OK\n"),
              std::string::npos)
        << out;
}

TEST_F(ValidateTest, SocketClosedMidValidationGivesEofAndReleaseFreesAll) {
    g_validate = [](quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *) {
        return QUORZ_DELAYED_RESPONSE;
    };
    // Leaves the request unanswered, so a reply is still owed when the socket closes.
    EXPECT_EQ(validate(), QUORZ_DELAYED_RESPONSE);
    ::close(h->wk_peer[0]);
    // The system may reuse a closed descriptor number, so the harness must not keep it.
    h->wk_peer.clear();
    // A lost peer is reported as QUORZ_EOF, distinct from QUORZ_ERR, both when replying and when
    // reading.
    EXPECT_EQ(quorz_delayed_reply_ok(t), QUORZ_EOF);
    EXPECT_EQ(ready_wk(), QUORZ_EOF);
    ::close(h->ctl_peer);
    h->ctl_peer = -1;
    EXPECT_EQ(ready_ctl(), QUORZ_EOF);
    // The harness releases the context with the validation phase open.
}
