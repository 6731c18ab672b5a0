// Service and nano-service callbacks against the ei-only daemon: every
// callback with its arguments and the property-list reply, every result
// code, delayed replies, and the requests that fail before a callback runs.
#include <cstring>

#include "dp_fixture.h"

using namespace dptest;

namespace {

// Drives the service and nano-service callbacks with encoded requests and compares, as text, what
// each callback received and what the daemon got back. A test sends a request with service() or
// nano_req(), lets the library handle it with ready_wk() and reads the answer with wk_reply(). In
// between, the library calls one of the cb_ functions; they end in record(), which logs the call
// in the global sv and lets sv.act choose the result. SetUp() replaces sv before each test and
// registers the points in a fixed order, because the requests must repeat the index each
// registration was given.
struct ServiceScript {
    // One line per callback run, oldest first. A test that counts the runs of a single request
    // clears it before sending.
    std::vector<std::string> calls;
    // Chooses the callback's result, and may change the properties or reply by itself. Left empty,
    // record() returns QUORZ_OK and the list goes back as it came.
    std::function<int(quorz_trans_ctx *, quorz_name_value *, int)> act;
    // Context of the latest callback, kept after that callback has returned so that a test can
    // answer a delayed request through it.
    quorz_trans_ctx *last = nullptr;
};
ServiceScript sv;

// Takes the bytes by the buffer's size, so no terminating zero is needed. A null pointer or
// another type gives "?", which makes a missing nano argument show up as a text difference instead
// of a crash.
std::string text_of(const quorz_value_t *v) {
    if (!v || v->type != C_BUF) return "?";
    return std::string(reinterpret_cast<char *>(v->val.buf.ptr), v->val.buf.size);
}

// Joins the pairs in array order, as in [p1=v1,p2=v2]. With n at 0 the array is not read and the
// result is []; otherwise each name and value must be a non-null C string.
std::string props_text(const quorz_name_value *p, int n) {
    std::string s = "[";
    for (int k = 0; k < n; ++k) s += (k ? "," : "") + std::string(p[k].name) + "=" + p[k].value;
    return s + "]";
}

// The properties are turned into text before sv.act runs, so the log shows what arrived even when
// the action changes the array. The opaque text is added only if the point was registered with
// one: calls on sp end in "opaque", calls on sp2 do not. It is read as a C string, so a point
// using these callbacks must register a char array or nothing.
int record(const std::string &call, quorz_trans_ctx *t, quorz_name_value *p, int n) {
    sv.calls.push_back(call + " " + props_text(p, n) +
                       (t->cb_opaque ? " " + std::string(static_cast<char *>(t->cb_opaque)) : ""));
    sv.last = t;
    return sv.act ? sv.act(t, p, n) : QUORZ_OK;
}

// The request carries the operation as an atom and the callback gets a number: the tests expect 0
// for create, 1 for update and 2 for delete.
int cb_pre_mod(quorz_trans_ctx *t, int op, quorz_hkeypath_t *kp, quorz_name_value *p, int n) {
    return record("pre_modification op=" + std::to_string(op) + " len=" + std::to_string(kp->len),
                  t, p, n);
}
int cb_create(quorz_trans_ctx *t, quorz_hkeypath_t *kp, quorz_name_value *p, int n, int x) {
    return record("create len=" + std::to_string(kp->len) + " int=" + std::to_string(x), t, p, n);
}
int cb_pre_lock(quorz_trans_ctx *t, quorz_hkeypath_t *, quorz_name_value *p, int n, int x) {
    return record("pre_lock_create int=" + std::to_string(x), t, p, n);
}
int cb_post_mod(quorz_trans_ctx *t, int op, quorz_hkeypath_t *, quorz_name_value *p, int n) {
    return record("post_modification op=" + std::to_string(op), t, p, n);
}

// Folds the arguments that only nano callbacks have into the call text, with both keypath lengths
// as first/second, for example len=4/2. The first property list is passed on to record(), so it is
// the one sv.act works on; the second is only logged.
int nano(const char *what, quorz_trans_ctx *t, quorz_hkeypath_t *kp, const quorz_value_t *ctype,
         const quorz_value_t *cname, const quorz_value_t *state, quorz_name_value *p, int n,
         quorz_name_value *p2, int n2, quorz_hkeypath_t *kp2, int x) {
    return record(std::string(what) + " " + text_of(ctype) + "/" + text_of(cname) + "/" +
                      text_of(state) + " len=" + std::to_string(kp->len) + "/" +
                      std::to_string(kp2->len) + " int=" + std::to_string(x) +
                      " second=" + props_text(p2, n2),
                  t, p, n);
}
int cb_nano_create(quorz_trans_ctx *t, quorz_hkeypath_t *kp, const quorz_value_t *ct,
                   const quorz_value_t *cn, const quorz_value_t *st, quorz_name_value *p, int n,
                   quorz_name_value *p2, int n2, quorz_hkeypath_t *kp2, int x) {
    return nano("nano create", t, kp, ct, cn, st, p, n, p2, n2, kp2, x);
}
int cb_nano_delete(quorz_trans_ctx *t, quorz_hkeypath_t *kp, const quorz_value_t *ct,
                   const quorz_value_t *cn, const quorz_value_t *st, quorz_name_value *p, int n,
                   quorz_name_value *p2, int n2, quorz_hkeypath_t *kp2, int x) {
    return nano("nano delete", t, kp, ct, cn, st, p, n, p2, n2, kp2, x);
}

char kOpaque[] = "opaque";

// Payload writers.
void kp2(B &b) {  // [[1|11], [1|10]]
    b.list(2).tag(1, 11).tag(1, 10).nil();
}
void props(B &b) {
    b.list(2).tuple(2).a("p1").bin("v1").tuple(2).a("p2").bin("v2").nil();
}
// [{State}, [1|20], {CType, CName}, [1|21]]
void state_kp(B &b) {
    // The one-element tuple supplies the state and the two-element tuple the component type and
    // name. Both tuples count as keypath elements, which is why the callbacks report a length of
    // 4.
    b.list(4).tuple(1).bin("ready").tag(1, 20).tuple(2).bin("ct").bin("cn").tag(1, 21).nil();
}

class ServiceTest : public DpTest {
  protected:
    // All registrations come before register_done(). Each one puts a message on the control
    // socket, and each ctl_reply() takes one off, even where the text is not compared, so that the
    // next comparison reads its own message.
    void SetUp() override {
        DpTest::SetUp();
        sv = ServiceScript{};
        h->connect_control();
        h->connect_worker();
        quorz_trans_cbs tc = all_trans_cbs();
        ASSERT_EQ(quorz_register_trans_callbacks(h->dx, &tc), QUORZ_OK);
        ctl_reply();
        quorz_service_cbs sc{};
        std::snprintf(sc.servicepoint, sizeof sc.servicepoint, "sp");
        sc.pre_modification = cb_pre_mod;
        sc.create = cb_create;
        sc.cb_opaque = kOpaque;
        ASSERT_EQ(quorz_register_service_callbacks(h->dx, &sc), QUORZ_OK);
        // The 5 is a bit mask of the callbacks that are set, with bit op - 200: pre_modification
        // (200) gives 1 and create (202) gives 4. The last number, 1, is the index that requests
        // for sp must carry.
        EXPECT_EQ(ctl_reply(), "{3,5,{139,sp,5,0,1}}");
        quorz_service_cbs sc2{};
        std::snprintf(sc2.servicepoint, sizeof sc2.servicepoint, "sp2");
        sc2.pre_lock_create = cb_pre_lock;
        sc2.post_modification = cb_post_mod;
        ASSERT_EQ(quorz_register_service_callbacks(h->dx, &sc2), QUORZ_OK);
        // Here the mask is 2 for post_modification (201) plus 32 for pre_lock_create (205), which
        // makes 34, and the index is 2.
        EXPECT_EQ(ctl_reply(), "{3,5,{139,sp2,34,0,2}}");
        quorz_nano_service_cbs nc{};
        std::snprintf(nc.servicepoint, sizeof nc.servicepoint, "np");
        nc.create = cb_nano_create;
        nc.delete_ = cb_nano_delete;
        ASSERT_EQ(quorz_register_nano_service_callbacks(h->dx, "ct", "ready", &nc), QUORZ_OK);
        // Nano points count their bits from op 210, so create and delete make 1 + 2 = 3. They also
        // have their own index sequence: np gets 1 although sp already holds 1 among the services.
        EXPECT_EQ(ctl_reply(), "{16,5,{140,{np,<<\"ct\">>,<<\"ready\">>},3,0,1}}");
        // A point with no callbacks at all is accepted at registration; the gap shows only when a
        // request needs one of them.
        quorz_nano_service_cbs half{};
        std::snprintf(half.servicepoint, sizeof half.servicepoint, "np2");
        ASSERT_EQ(quorz_register_nano_service_callbacks(h->dx, "ct", "init", &half), QUORZ_OK);
        ctl_reply();
        ASSERT_EQ(h->register_done(), QUORZ_OK);
        script.worker_fd = h->wk[0];
        // The requests in this file name transaction 1, so it is started here, once the callbacks
        // are registered.
        start(1);
    }
    // A service request: op 200/201 [Atom, Kp, Props], 202/205 [Kp, Props, 77].
    void service(const char *point, int index, int cb_op, const char *atom = "update") {
        bool mod = cb_op == 200 || cb_op == 201;
        // The 3 announces the number of payload elements and must agree with what the lambda
        // writes in either branch.
        h->callback(1, point, index, cb_op, 3, [&](B &b) {
            if (mod) b.a(atom);
            kp2(b);
            props(b);
            if (!mod) b.i(77);
        });
    }
    void nano_req(const char *point, int index, int cb_op,
                  const std::function<void(B &)> &first_kp = state_kp) {
        // Five payload elements follow. The integer 3 is sent before the second list but reaches
        // the callback as its last argument. A test passes another first_kp to leave out the state
        // or the component.
        h->callback(1, point, index, cb_op, 5, [&](B &b) {
            first_kp(b);
            props(b);
            b.i(3);
            b.list(1).tuple(2).a("q").bin("w").nil();
            kp2(b);
        });
    }
};

// What props() looks like when it comes back unchanged.
const char *const kProps = "[{p1,<<\"v1\">>},{p2,<<\"v2\">>}]";

}  // namespace

TEST_F(ServiceTest, EveryCallbackWithItsArgumentsAndTheListSentBack) {
    // The CALL lines searched for at the end are written only with tracing switched on, so the
    // level is raised before the first request.
    quorz_debug_level = QUORZ_LOG_TRACE;
    struct Case {
        std::function<void()> send;
        const char *call;
    } cases[] = {
        {[&] { service("sp", 1, 200, "update"); },
         "pre_modification op=1 len=2 [p1=v1,p2=v2] opaque"},
        {[&] { service("sp", 1, 200, "create"); },
         "pre_modification op=0 len=2 [p1=v1,p2=v2] opaque"},
        {[&] { service("sp2", 2, 201, "delete"); }, "post_modification op=2 [p1=v1,p2=v2]"},
        {[&] { service("sp", 1, 202); }, "create len=2 int=77 [p1=v1,p2=v2] opaque"},
        {[&] { service("sp2", 2, 205); }, "pre_lock_create int=77 [p1=v1,p2=v2]"},
        {[&] { nano_req("np", 1, 210); },
         "nano create ct/cn/ready len=4/2 int=3 second=[q=w] [p1=v1,p2=v2]"},
        {[&] { nano_req("np", 1, 211); },
         "nano delete ct/cn/ready len=4/2 int=3 second=[q=w] [p1=v1,p2=v2]"},
    };
    // sv.act is empty here, so each callback returns QUORZ_OK without replying and the library
    // itself sends the received list back, once.
    for (const Case &c : cases) {
        sv.calls.clear();
        c.send();
        EXPECT_EQ(ready_wk(), QUORZ_OK) << c.call;
        ASSERT_EQ(sv.calls.size(), 1u) << c.call;
        EXPECT_EQ(sv.calls[0], c.call);
        EXPECT_EQ(wk_reply(), "{28,1,5," + std::string(kProps) + "}") << c.call;
        EXPECT_TRUE(h->quiet(h->wk_peer[0]));
    }
    std::string out = output();
    // The traces are matched up to the first slash of the keypath. Nano create is traced with a
    // space and nano_delete with an underscore, so the two texts are not interchangeable.
    EXPECT_NE(out.find("CALL service pre_modification(thandle=1, /"), std::string::npos);
    EXPECT_NE(out.find("CALL service nano create(thandle=1, /"), std::string::npos);
    EXPECT_NE(out.find("CALL service nano_delete(thandle=1, /"), std::string::npos);
}

TEST_F(ServiceTest, PropertyListsBothWays) {
    // An atom in place of the list: no array; OK sends [].
    h->callback(1, "sp", 1, 202, 3, [](B &b) {
        kp2(b);
        b.a("undefined");
        b.i(0);
    });
    ASSERT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(sv.calls.back(), "create len=2 int=0 [] opaque");
    EXPECT_EQ(wk_reply(), "{28,1,5,[]}");
    // A value changed in place goes back changed.
    static char changed[] = "changed";
    // The library reads the array again after the callback has returned, so the new value must
    // outlive this function; a static array does, and it needs no capture.
    sv.act = [](quorz_trans_ctx *, quorz_name_value *p, int) {
        p[1].value = changed;
        return QUORZ_OK;
    };
    service("sp", 1, 202);
    ASSERT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,[{p1,<<\"v1\">>},{p2,<<\"changed\">>}]}");
    // A list of its own replaces it, with exactly one reply.
    sv.act = [](quorz_trans_ctx *t, quorz_name_value *, int) {
        quorz_name_value own[1] = {{const_cast<char *>("mine"), const_cast<char *>("1")}};
        EXPECT_EQ(quorz_service_reply_proplist(t, own, 1), QUORZ_OK);
        // The first reply settles the request. A second one is refused with an error, and the
        // QUORZ_OK returned afterwards does not send the original list on top.
        EXPECT_EQ(quorz_service_reply_proplist(t, own, 1), QUORZ_ERR);
        EXPECT_STREQ(quorz_lasterr(), "Cannot reply twice on the same call");
        return QUORZ_OK;
    };
    service("sp", 1, 202);
    ASSERT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,[{mine,<<\"1\">>}]}");
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
}

// One pre_modification request runs per case. The delayed case has to stay last: the steps after
// the loop answer its open request and rely on sv.act still returning QUORZ_DELAYED_RESPONSE.
TEST_F(ServiceTest, Results) {
    struct Case {
        const char *what;
        std::function<int(quorz_trans_ctx *, quorz_name_value *, int)> act;
        int status;
        int code;
        std::string reply;  // "" when nothing is sent
    } cases[] = {
        {"ERR",
         [](quorz_trans_ctx *t, quorz_name_value *, int) {
             quorz_trans_set_error(t, "bad service");
             return QUORZ_ERR;
         },
         QUORZ_ERR, QUORZ_ERR_EXTERNAL,
         "{28,1,5,error,{application,undefined,<<\"bad service\">>}}"},
        {"ERR after a reply",
         [](quorz_trans_ctx *t, quorz_name_value *p, int n) {
             // The list is already on its way, so the failure cannot become an error reply. The
             // daemon keeps the good answer and only the caller of the library sees
             // QUORZ_ERR_PROTOUSAGE.
             quorz_service_reply_proplist(t, p, n);
             return QUORZ_ERR;
         },
         QUORZ_ERR, QUORZ_ERR_PROTOUSAGE, "{28,1,5," + std::string(kProps) + "}"},
        {"bad return value", [](quorz_trans_ctx *, quorz_name_value *, int) { return 7; },
         QUORZ_ERR, QUORZ_ERR_PROTOUSAGE,
         "{28,1,5,error,{proto_usage,undefined,<<\"Bad return value\">>}}"},
        {"accumulate is no service result",
         [](quorz_trans_ctx *, quorz_name_value *, int) { return QUORZ_ACCUMULATE; }, QUORZ_ERR,
         QUORZ_ERR_PROTOUSAGE, "{28,1,5,error,{proto_usage,undefined,<<\"Bad return value\">>}}"},
        {"delayed",
         [](quorz_trans_ctx *, quorz_name_value *, int) { return QUORZ_DELAYED_RESPONSE; },
         QUORZ_DELAYED_RESPONSE, 0, ""},
    };
    for (const Case &c : cases) {
        sv.act = c.act;
        service("sp", 1, 200);
        EXPECT_EQ(ready_wk(), c.status) << c.what;
        // The error number is compared only after a failure; the 0 in the delayed row is a filler.
        if (c.status == QUORZ_ERR) EXPECT_EQ(quorz_errno, c.code) << c.what;
        if (c.reply.empty()) {
            EXPECT_TRUE(h->quiet(h->wk_peer[0])) << c.what;
        } else {
            EXPECT_EQ(wk_reply(), c.reply) << c.what;
            EXPECT_TRUE(h->quiet(h->wk_peer[0])) << c.what;
        }
    }
    // The delayed answer, later, with a list the application kept.
    quorz_name_value kept[1] = {{const_cast<char *>("late"), const_cast<char *>("yes")}};
    ASSERT_EQ(quorz_service_reply_proplist(sv.last, kept, 1), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,[{late,<<\"yes\">>}]}");
    // A delayed error instead.
    service("sp", 1, 200);
    // The delaying action is still installed, so this request stays open too, and record() has
    // moved sv.last on to it.
    ASSERT_EQ(ready_wk(), QUORZ_DELAYED_RESPONSE);
    ASSERT_EQ(quorz_delayed_reply_error(sv.last, "too late"), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,1,5,error,{application,undefined,<<\"too late\">>}}");
    // Outside a service request the reply is refused.
    sv.last->cb_op = 102;
    // The operation is judged first: this request has been answered already, yet the error speaks
    // of the wrong place and not of replying twice.
    EXPECT_EQ(quorz_service_reply_proplist(sv.last, kept, 1), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Cannot call this function here");
}

// Each request breaks one condition, and the daemon must get exactly the matching error while no
// callback runs. A point is found by name and index together, so sp with index 2, which belongs to
// sp2, is unknown. The payload's element count is checked along with the operation: 202 with one
// element is reported as a bad op, just like the unknown 203.
TEST_F(ServiceTest, RequestsThatFailBeforeAnyCallback) {
    struct Case {
        const char *what;
        std::function<void()> send;
        int code;
        std::string reply;
    } cases[] = {
        {"unknown operation atom", [&] { service("sp", 1, 200, "xyz"); }, QUORZ_ERR_INTERNAL,
         "{internal,undefined,<<\"Got unknown service op xyz\\n\">>}"},
        {"unknown servicepoint", [&] { service("zz", 1, 202); }, QUORZ_ERR_INTERNAL,
         "{internal,undefined,<<\"No service callbacks for zz\">>}"},
        {"index of another point", [&] { service("sp", 2, 202); }, QUORZ_ERR_INTERNAL,
         "{internal,undefined,<<\"No service callbacks for sp\">>}"},
        {"missing callback", [&] { service("sp", 1, 201, "update"); }, QUORZ_ERR_PROTOUSAGE,
         "{proto_usage,undefined,<<\"No post_modification() callback installed\">>}"},
        {"missing pre_lock_create", [&] { service("sp", 1, 205); }, QUORZ_ERR_PROTOUSAGE,
         "{proto_usage,undefined,<<\"No pre_lock_create() callback installed\">>}"},
        {"bad callback op", [&] { service("sp", 1, 203); }, QUORZ_ERR_INTERNAL,
         "{internal,undefined,<<\"Bad callback op 203\\n\">>}"},
        {"bad property list",
         [&] {
             h->callback(1, "sp", 1, 202, 3, [](B &b) {
                 kp2(b);
                 // A bare integer stands where a {Name, Value} pair is expected.
                 b.list(1).i(4).nil();
                 b.i(1);
             });
         },
         QUORZ_ERR_INTERNAL, "{internal,undefined,<<\"Internal error, bad property list\\n\">>}"},
        {"bad keypath",
         [&] {
             h->callback(1, "sp", 1, 202, 3, [](B &b) {
                 b.list(1).a("x").nil();
                 props(b);
                 b.i(1);
             });
         },
         QUORZ_ERR_INTERNAL, "{internal,undefined,<<\"Bad keypath value\\n\">>}"},
        {"short payload", [&] { h->callback(1, "sp", 1, 202, 1, [](B &b) { kp2(b); }); },
         QUORZ_ERR_INTERNAL, "{internal,undefined,<<\"Bad callback op 202\\n\">>}"},
        {"no state",
         [&] {
             nano_req("np", 1, 210, [](B &b) {
                 // The list starts with a tag instead of the {State} tuple, so the state is missed
                 // first although type and name are present.
                 b.list(3).tag(1, 20).tag(1, 21).tuple(2).bin("ct").bin("cn").nil();
             });
         },
         QUORZ_ERR_PROTOUSAGE, "{proto_usage,undefined,<<\"No state defined for nano service\">>}"},
        {"no component type",
         [&] {
             nano_req("np", 1, 210,
                      [](B &b) { b.list(3).tuple(1).i(1).tag(1, 20).tag(1, 2).nil(); });
         },
         QUORZ_ERR_PROTOUSAGE,
         "{proto_usage,undefined,<<\"No component type defined for nano service\">>}"},
        {"no component name",
         [&] {
             nano_req("np", 1, 210,
                      [](B &b) { b.list(3).tuple(1).i(1).tag(1, 20).tuple(1).i(2).nil(); });
         },
         QUORZ_ERR_PROTOUSAGE,
         "{proto_usage,undefined,<<\"No component name defined for nano service\">>}"},
        {"unknown nano point", [&] { nano_req("nx", 1, 210); }, QUORZ_ERR_INTERNAL,
         "{internal,undefined,<<\"No nano service callbacks for nx\">>}"},
        {"missing nano callback", [&] { nano_req("np2", 2, 211); }, QUORZ_ERR_PROTOUSAGE,
         "{proto_usage,undefined,<<\"No delete() nano callback installed\">>}"},
    };
    for (const Case &c : cases) {
        c.send();
        EXPECT_EQ(ready_wk(), QUORZ_ERR) << c.what;
        EXPECT_EQ(quorz_errno, c.code) << c.what;
        EXPECT_EQ(wk_reply(), "{28,1,5,error," + c.reply + "}") << c.what;
    }
    // Checked once for the whole table: sv.calls is not cleared in the loop, so a callback run by
    // any case would still be listed.
    EXPECT_TRUE(sv.calls.empty());
}
