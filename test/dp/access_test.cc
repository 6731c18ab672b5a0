// Authentication events, command and data access checks and error messages
// against the ei-only fake daemon: the exact request and reply terms, what
// the callbacks receive, every verdict and every refusal.
#include <cstring>
#include <set>

#include <quorz/path.h>

#include "base/alloc.h"
#include "dp/dp_internal.h"
#include "dp_fixture.h"

using namespace dptest;

namespace {

// The library is given the plain functions c_auth, c_cmd, c_data and c_format, which cannot
// capture anything. They forward to these globals, so a test can install a lambda that checks its
// arguments. With an empty global the first three return 0 and c_format does nothing.
std::function<int(quorz_auth_ctx *)> g_auth;
std::function<int(quorz_authorization_ctx *, char **, int, int)> g_cmd;
std::function<int(quorz_authorization_ctx *, uint32_t, quorz_hkeypath_t *, int, int)> g_data;
std::function<void(quorz_user_info *, quorz_errinfo *, char *)> g_format;

int c_auth(quorz_auth_ctx *a) {
    return g_auth ? g_auth(a) : 0;
}
int c_cmd(quorz_authorization_ctx *a, char **tokens, int n, int op) {
    return g_cmd ? g_cmd(a, tokens, n, op) : 0;
}
int c_data(quorz_authorization_ctx *a, uint32_t ns, quorz_hkeypath_t *kp, int op, int how) {
    return g_data ? g_data(a, ns, kp, op, how) : 0;
}
void c_format(quorz_user_info *u, quorz_errinfo *e, char *text) {
    if (g_format) g_format(u, e, text);
}

// A null path gives "none", while an empty one prints as "/". The expected texts in ErrorMessages
// depend on that difference.
std::string kp_text(const quorz_hkeypath_t *kp) {
    if (!kp) return "none";
    char buf[256];
    quorz_pp_kpath(buf, sizeof buf, kp);
    return buf;
}

class AccessTest : public DpTest {
  protected:
    void SetUp() override {
        DpTest::SetUp();
        // These outlive a test, and their lambdas may refer to locals of the test that set them,
        // so they are emptied before anything can call them.
        g_auth = nullptr;
        g_cmd = nullptr;
        g_data = nullptr;
        g_format = nullptr;
        h->connect_control();
        quorz_auth_cb au{c_auth};
        // The expected frame for a registration is read straight after the call. A reply left
        // unread would be taken by the next ctl_reply and shift the comparisons that follow.
        ASSERT_EQ(quorz_register_auth_callback(h->dx, &au), QUORZ_OK);
        EXPECT_EQ(ctl_reply(), "{3,5,{181,auth,0,0,0}}");
        quorz_authorization_cbs az{};
        az.cmd_filter = 1;
        az.data_filter = 2;
        az.chk_cmd_access = c_cmd;
        az.chk_data_access = c_data;
        ASSERT_EQ(quorz_register_authorization_callbacks(h->dx, &az), QUORZ_OK);
        EXPECT_EQ(ctl_reply(), "{3,5,{137,auth,{3,1,2},0,0}}");
        // Every type but misc.
        quorz_error_cb ec{QUORZ_ERRTYPE_VALIDATION | QUORZ_ERRTYPE_BAD_VALUE | QUORZ_ERRTYPE_CLI |
                              QUORZ_ERRTYPE_OPERATION,
                          c_format};
        ASSERT_EQ(quorz_register_error_callbacks(h->dx, &ec), QUORZ_OK);
        // One registration call sends a frame per type bit, lowest first. Bit 8 is the one left
        // out, and ErrorMessages uses it as a type without a callback.
        for (int bit : {1, 2, 4, 16})
            EXPECT_EQ(ctl_reply(), "{3,5,{180," + std::to_string(bit) + ",0,0,0}}");
        ASSERT_EQ(h->register_done({1}), QUORZ_OK);
    }
    // The reply stays in the socket for the caller to read with ctl_reply or to rule out with
    // quiet. The return value is that of handling the request, which can be QUORZ_ERR although a
    // reply was sent.
    int request(const B &b) {
        h->send(h->ctl_peer, b);
        return ready_ctl();
    }
    // {181, 1, 5, Session, <<"pw">>, Outcome}
    template <class Outcome>
    int auth_event(Outcome outcome) {
        B b;
        b.tuple(6).i(181).i(1).i(5);
        session_term(b, 1, "alice");
        b.bin("pw");
        outcome(b);
        return request(b);
    }
    // {190, 1, 5, Usid, [<<"g1">>], [<<"show">>, <<"users">>], 4}
    int cmd_check(int usid = 1) {
        B b;
        // list(n) takes n elements and then the nil() that ends the list. Leaving out the nil()
        // would turn the next element into the tail and leave the outer tuple one short.
        b.tuple(7).i(190).i(1).i(5).i(usid).list(1).bin("g1").nil();
        b.list(2).bin("show").bin("users").nil().i(4);
        return request(b);
    }
    // {191, 1, 5, Usid, [<<"g1">>, <<"g2">>], 9, Path, 2, 3}
    template <class Path>
    int data_check(Path path, int usid = 1) {
        // path adds one term: the atom undefined for no path, or a list of tags. The 9, 2 and 3
        // around it must arrive in the callback as ns, op and how.
        B b;
        b.tuple(9).i(191).i(1).i(5).i(usid).list(2).bin("g1").bin("g2").nil().i(9);
        path(b);
        b.i(2).i(3);
        return request(b);
    }
    // {180, 1, 5, Usid, Type, Code, Params, <<"default">>}
    template <class Params>
    int format(int type, int code, Params params, int usid = 1) {
        B b;
        b.tuple(8).i(180).i(1).i(5).i(usid).i(type).i(code);
        params(b);
        b.bin("default");
        return request(b);
    }
};

}  // namespace

TEST_F(AccessTest, AuthenticationEvents) {
    struct Case {
        const char *name;
        void (*outcome)(B &);
        std::function<int(quorz_auth_ctx *)> cb;
        const char *reply;
    };
    // outcome is what the daemon decided, cb the application's answer to it. A cb result of 0
    // gives true; the other results used here give false, even when the daemon had accepted the
    // login, with the text set by quorz_auth_seterr or an empty one.
    const Case cases[] = {
        {"success", [](B &b) { b.tuple(2).a("true").list(2).bin("admin").bin("oper").nil(); },
         [](quorz_auth_ctx *a) {
             EXPECT_EQ(a->success, 1);
             EXPECT_EQ(a->group_count, 2);
             EXPECT_STREQ(a->groups[0], "admin");
             EXPECT_STREQ(a->groups[1], "oper");
             EXPECT_STREQ(a->info_text, "pw");
             EXPECT_STREQ(a->uinfo.username, "alice");
             EXPECT_EQ(a->uinfo.usid, 1);
             return 0;
         },
         "{181,1,5,true}"},
        {"failure with a text", [](B &b) { b.tuple(3).a("false").i(3).bin("bad credentials"); },
         [](quorz_auth_ctx *a) {
             EXPECT_EQ(a->success, 0);
             EXPECT_EQ(a->fail_code, 3);
             EXPECT_STREQ(a->fail_text, "bad credentials");
             quorz_auth_seterr(a, "first");
             quorz_auth_seterr(a, "denied %s", "here");
             return -1;
         },
         "{181,1,5,{false,<<\"denied here\">>}}"},
        {"refused without a text", [](B &b) { b.tuple(2).a("true").nil(); },
         [](quorz_auth_ctx *a) {
             EXPECT_EQ(a->group_count, 0);
             // With no groups the array still exists and holds its null terminator.
             EXPECT_EQ(a->groups[0], nullptr);
             return -1;
         },
         "{181,1,5,{false,<<\"\">>}}"},
        {"any other result refuses", [](B &b) { b.tuple(2).a("true").nil(); },
         [](quorz_auth_ctx *) { return QUORZ_DELAYED_RESPONSE; }, "{181,1,5,{false,<<\"\">>}}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_auth = c.cb;
        EXPECT_EQ(auth_event(c.outcome), QUORZ_OK);
        EXPECT_EQ(ctl_reply(), c.reply);
    }
    // Wrong shapes and no callback: no reply.
    EXPECT_EQ(auth_event([](B &b) { b.tuple(2).a("true").i(5); }), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Bad request shape");
    // The failure code must be an integer, so a binary in its place is refused; in the next
    // request a group name is an integer.
    EXPECT_EQ(auth_event([](B &b) { b.tuple(3).a("false").bin("x").bin("y"); }), QUORZ_ERR);
    EXPECT_EQ(auth_event([](B &b) { b.tuple(2).a("true").list(1).i(3).nil(); }), QUORZ_ERR);
    h->dx->auth = nullptr;
    EXPECT_EQ(auth_event([](B &b) { b.tuple(2).a("true").nil(); }), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "No authentication callback registration found\n");
    EXPECT_TRUE(h->quiet(h->ctl_peer));
}

TEST_F(AccessTest, CommandChecks) {
    struct Case {
        const char *name;
        int usid;
        std::function<int(quorz_authorization_ctx *, char **, int, int)> cb;
        int rv;
        std::vector<const char *> frames;
        const char *err;
    };
    auto verdict = [](int v) {
        return [v](quorz_authorization_ctx *a, char **, int, int) {
            return quorz_access_reply_result(a, v);
        };
    };
    const Case cases[] = {
        {"accept",
         1,
         [](quorz_authorization_ctx *a, char **tokens, int n, int op) {
             EXPECT_EQ(a->uinfo->usid, 1);
             EXPECT_EQ(a->group_count, 1);
             EXPECT_STREQ(a->groups[0], "g1");
             // -1 stands for no verdict yet. It lets a callback that returns 0 without a verdict
             // be told from one that gave it.
             EXPECT_EQ(a->result, -1);
             EXPECT_EQ(a->ref, 1);
             EXPECT_EQ(n, 2);
             EXPECT_STREQ(tokens[1], "users");
             EXPECT_EQ(op, 4);
             return quorz_access_reply_result(a, QUORZ_ACCESS_RESULT_ACCEPT);
         },
         QUORZ_OK,
         {"{190,1,5,accept}"},
         nullptr},
        {"reject", 1, verdict(QUORZ_ACCESS_RESULT_REJECT), QUORZ_OK, {"{190,1,5,reject}"}, nullptr},
        {"continue without a session",
         0,
         [](quorz_authorization_ctx *a, char **, int, int) {
             // usid 0 means no session: the callback still runs, with a null uinfo. An unknown
             // nonzero usid such as 9 is handled differently further down.
             EXPECT_EQ(a->uinfo, nullptr);
             return quorz_access_reply_result(a, QUORZ_ACCESS_RESULT_CONTINUE);
         },
         QUORZ_OK,
         {"{190,1,5,continue}"},
         nullptr},
        {"default after more time",
         1,
         [](quorz_authorization_ctx *a, char **, int, int) {
             // Asking for more time sends its own frame at once, so {195,1,5,20} is expected
             // before the verdict.
             EXPECT_EQ(quorz_authorization_set_timeout(a, 20), QUORZ_OK);
             return quorz_access_reply_result(a, QUORZ_ACCESS_RESULT_DEFAULT);
         },
         QUORZ_OK,
         {"{195,1,5,20}", "{190,1,5,default}"},
         nullptr},
        {"verdict out of range",
         1,
         [](quorz_authorization_ctx *a, char **, int, int) {
             // 7 is refused and leaves result at -1. The callback then returns 0, which without a
             // verdict counts as an error, so the daemon gets an error frame instead of a verdict.
             EXPECT_EQ(quorz_access_reply_result(a, 7), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(), "Bad access check result 7");
             EXPECT_EQ(a->result, -1);
             return 0;
         },
         QUORZ_ERR,
         {"{190,1,5,error,{proto_usage,undefined,<<\"No access check result returned\">>}}"},
         "No access check result returned"},
        {"error",
         1,
         [](quorz_authorization_ctx *, char **, int, int) { return -1; },
         QUORZ_ERR,
         {"{190,1,5,error,{application,undefined,undefined}}"},
         ""},
        {"bad return value",
         1,
         [](quorz_authorization_ctx *, char **, int, int) { return 5; },
         QUORZ_ERR,
         {"{190,1,5,error,{proto_usage,undefined,<<\"Bad return value\">>}}"},
         "Bad application return value: 5\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_cmd = c.cb;
        EXPECT_EQ(cmd_check(c.usid), c.rv);
        // A null err skips this check, while the empty string demands an empty text, as for the
        // callback that returns -1 without setting one.
        if (c.err) EXPECT_STREQ(quorz_lasterr(), c.err);
        for (const char *f : c.frames) EXPECT_EQ(ctl_reply(), f);
    }
    // Fails the test if it runs, which shows that the reject below comes from the library and not
    // from a callback.
    g_cmd = [](quorz_authorization_ctx *, char **, int, int) -> int {
        ADD_FAILURE() << "called";
        return 0;
    };
    // An unknown session is rejected without a callback.
    EXPECT_EQ(cmd_check(9), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{190,1,5,reject}");
    h->dx->authorization.chk_cmd_access = nullptr;
    EXPECT_EQ(cmd_check(1), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "No chk_cmd_access callback registration found\n");
    EXPECT_TRUE(h->quiet(h->ctl_peer));
    EXPECT_EQ(quorz::dp::usess_get(h->dx, 1)->refc, 2);
    quorz::dp::usess_put(h->dx, quorz::dp::usess_get(h->dx, 1));
}

TEST_F(AccessTest, DataChecks) {
    // The verdict is made to depend on the path, so the replies prove which form arrived: the atom
    // undefined reaches the callback as a null kp and gives reject, a tag list arrives as a
    // keypath and gives accept.
    g_data = [](quorz_authorization_ctx *a, uint32_t ns, quorz_hkeypath_t *kp, int op, int how) {
        EXPECT_EQ(ns, 9u);
        EXPECT_EQ(op, 2);
        EXPECT_EQ(how, 3);
        EXPECT_EQ(a->group_count, 2);
        return quorz_access_reply_result(
            a, kp ? QUORZ_ACCESS_RESULT_ACCEPT : QUORZ_ACCESS_RESULT_REJECT);
    };
    // The lines searched for below are written at trace level, so this has to be set before the
    // first request.
    quorz_debug_level = QUORZ_LOG_TRACE;
    EXPECT_EQ(data_check([](B &b) { b.a("undefined"); }), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{191,1,5,reject}");
    EXPECT_EQ(data_check([](B &b) { b.list(1).tag(1, 2).nil(); }), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{191,1,5,accept}");
    g_cmd = [](quorz_authorization_ctx *a, char **, int, int) {
        return quorz_access_reply_result(a, QUORZ_ACCESS_RESULT_ACCEPT);
    };
    EXPECT_EQ(cmd_check(0), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{190,1,5,accept}");
    // Taken after the three requests, since it has to hold a line for each. A null path is printed
    // as "all", and a command's tokens are each followed by a space.
    std::string out = output();
    for (const char *line :
         {"TRACE CALL chk_data_access(usid=1, ns=9 path=all) (REJECT) "
          " --> QUORZ_OK\n",
          "TRACE CALL chk_data_access(usid=1, ns=9 path=/tag<2>) (ACCEPT) "
          " --> QUORZ_OK\n",
          "TRACE CALL chk_cmd_access(usid=0, cmd=show users ) (ACCEPT)  --> QUORZ_OK\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;

    // Unknown session, undecodable path, no callback.
    EXPECT_EQ(data_check([](B &b) { b.a("undefined"); }, 9), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{191,1,5,reject}");
    EXPECT_EQ(data_check([](B &b) { b.i(5); }), QUORZ_ERR);
    h->dx->authorization.chk_data_access = nullptr;
    EXPECT_EQ(data_check([](B &b) { b.a("undefined"); }), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "No chk_data_access callback registration found\n");
    EXPECT_TRUE(h->quiet(h->ctl_peer));
}

namespace {

// What format_error received, in a few words.
std::string describe(const quorz_errinfo *e) {
    const auto &i = e->info;
    std::string s = std::to_string(e->type) + "/" + std::to_string(e->code) + ":";
    // Validation and operation errors have members of info that belong to their codes, picked by
    // the switch below. The other types carry a plain parameter list, where kind tells whether val
    // holds a text or a keypath; reading the wrong one would misread the data.
    if (e->type != QUORZ_ERRTYPE_VALIDATION && e->type != QUORZ_ERRTYPE_OPERATION) {
        for (int k = 0; k < i.generic.param_count; ++k) {
            const quorz_errinfo_param &p = i.generic.params[k];
            s += p.kind == QUORZ_ERRPARAM_TEXT ? std::string(" text ") + p.val.text
                                               : " kp " + kp_text(&p.val.kp);
        }
        return s;
    }
    // Of the two types left, only validation errors bring a transaction here, so an operation
    // error leaves out this part, flag included. Validation 12 starts with "1/12: th 44 db 2",
    // while operation 16 goes straight to "16/16: /tag<2>".
    if (e->tctx) {
        s += " th " + std::to_string(e->tctx->thandle) + " db " + std::to_string(e->tctx->dbname) +
             " mode " + std::to_string(e->tctx->mode) + " word " +
             std::to_string(e->tctx->daemon_word) + " flag " + std::to_string(e->flag) + ";";
    }
    switch (e->code) {
        case 12:
            return s + " " + kp_text(i.notset.kp);
        case 13:
            s += " " + std::to_string(i.non_unique.count);
            for (int k = 0; k < i.non_unique.count; ++k)
                s += " " + kp_text(&i.non_unique.kps[k]) + "," + kp_text(&i.non_unique.kps2[k]) +
                     "," + std::to_string(i.non_unique.vals[k].val.i32);
            return s;
        case 14:
            return s + " " + kp_text(i.bad_keyref.kp) + " " + kp_text(i.bad_keyref.kp2);
        case 15:
        case 16:
            return s + " " + kp_text(i.cardinality.kp) + " " + std::to_string(i.cardinality.num1) +
                   " " + std::to_string(i.cardinality.num2);
        case 40: {
            // choice has no count; a value of type C_NOEXISTS ends it.
            for (const quorz_value_t *v = i.missing_case.choice; v->type != C_NOEXISTS; ++v)
                s += " " + std::to_string(v->val.xmltag.ns) + ":" +
                     std::to_string(v->val.xmltag.tag);
            return s + " " + kp_text(i.missing_case.kp);
        }
        case 41: {
            const auto &m = i.must_failed;
            return s + " " + m.text + " " + kp_text(m.kp) + " " + (m.text2 ? m.text2 : "none") +
                   " " + (m.text3 ? m.text3 : "none") + " " +
                   (m.val ? std::to_string(m.val->val.i32) : "none");
        }
        case 42:
        case 43:
            return s + " " + kp_text(i.instance.kp) + " " + kp_text(i.instance.kp2);
        case 53:
            return s + " " + i.policy.text;
        case 54:
        case 55:
            return s + " " + i.policy_xpath.text + " " + i.policy_xpath.text2 + " " +
                   i.policy_xpath.text3;
        default:
            return s + " ?";
    }
}

// The transaction element of a validation error, then the flag.
void trans_head(B &b, int n) {
    // Opens a tuple of 2 + n elements and writes the first two, so the caller must add exactly n
    // parameters. From the inner tuple 2 arrives as dbname, 1 as mode, 44 as thandle and 9 as
    // daemon_word, which describe prints as "th 44 db 2 mode 1 word 9"; the atom true then gives
    // flag 1.
    b.tuple(2 + n).tuple(7).a("t").i(2).i(0).i(1).i(44).nil().i(9).a("true");
}
void kp1(B &b) {
    // The first number is the namespace, the second the tag. Only the tag shows in the printed
    // path, here "/tag<2>".
    b.list(1).tag(1, 2).nil();
}

}  // namespace

TEST_F(AccessTest, ErrorMessages) {
    struct Case {
        const char *name;
        int type, code;
        void (*params)(B &);
        const char *seen;  // nullptr: the callback must not run
        const char *reply;
    };
    const Case cases[] = {
        {"cli: a text and a keypath", QUORZ_ERRTYPE_CLI, 99,
         [](B &b) { b.list(3).bin("abc").list(1).tag(1, 2).nil().nil().nil(); },
         "4/99: text abc kp /tag<2> kp /", "{180,1,5,ok,<<\"default\">>}"},
        {"bad value", QUORZ_ERRTYPE_BAD_VALUE, 1, [](B &b) { b.nil(); },
         "2/1:", "{180,1,5,ok,<<\"default\">>}"},
        {"validation 12", QUORZ_ERRTYPE_VALIDATION, 12,
         [](B &b) {
             trans_head(b, 1);
             kp1(b);
         },
         "1/12: th 44 db 2 mode 1 word 9 flag 1; /tag<2>", "{180,1,5,ok,<<\"default\">>}"},
        {"validation 13", QUORZ_ERRTYPE_VALIDATION, 13,
         [](B &b) {
             trans_head(b, 3);
             // Two lists of two keypaths and one of two integers are joined by position: tag 2
             // goes with 4 and 7, tag 3 with 5 and 8.
             b.list(2).list(1).tag(1, 2).nil().list(1).tag(1, 3).nil().nil();
             b.list(2).list(1).tag(1, 4).nil().list(1).tag(1, 5).nil().nil();
             b.list(2).i(7).i(8).nil();
         },
         "1/13: th 44 db 2 mode 1 word 9 flag 1; 2 /tag<2>,/tag<4>,7 /tag<3>,/tag<5>,8",
         "{180,1,5,ok,<<\"default\">>}"},
        {"validation 14 without a second keypath", QUORZ_ERRTYPE_VALIDATION, 14,
         [](B &b) {
             trans_head(b, 2);
             kp1(b);
             // nil here means no second keypath and gives a null pointer, although the same nil as
             // a cli parameter is the empty keypath "/".
             b.nil();
         },
         "1/14: th 44 db 2 mode 1 word 9 flag 1; /tag<2> none", "{180,1,5,ok,<<\"default\">>}"},
        {"operation 16", QUORZ_ERRTYPE_OPERATION, 16,
         [](B &b) {
             b.tuple(3);
             kp1(b);
             b.i(1).i(5);
         },
         "16/16: /tag<2> 1 5", "{180,1,5,ok,<<\"default\">>}"},
        {"operation 40", QUORZ_ERRTYPE_OPERATION, 40,
         [](B &b) {
             // A bare number is a tag without a namespace. The expected text gives it the
             // namespace of the element after it, and the last one that of the keypath: 8 gets 3
             // from tag(3, 2), and 5 gets 2 from tag(2, 6).
             b.tuple(2).list(3).i(5).tag(2, 6).i(8).nil();
             b.list(1).tag(3, 2).nil();
         },
         "16/40: 2:5 2:6 3:8 /tag<2>", "{180,1,5,ok,<<\"default\">>}"},
        {"operation 41", QUORZ_ERRTYPE_OPERATION, 41,
         [](B &b) {
             b.tuple(5).bin("expr");
             kp1(b);
             // Both atoms, undefined and not_found, stand for an absent value: the first leaves
             // text3 null, the second val.
             b.bin("msg").a("undefined").a("not_found");
         },
         "16/41: expr /tag<2> msg none none", "{180,1,5,ok,<<\"default\">>}"},
        {"operation 42", QUORZ_ERRTYPE_OPERATION, 42,
         [](B &b) {
             b.tuple(2);
             kp1(b);
             kp1(b);
         },
         "16/42: /tag<2> /tag<2>", "{180,1,5,ok,<<\"default\">>}"},
        {"operation 53", QUORZ_ERRTYPE_OPERATION, 53, [](B &b) { b.tuple(1).bin("p"); }, "16/53: p",
         "{180,1,5,ok,<<\"default\">>}"},
        {"operation 55", QUORZ_ERRTYPE_OPERATION, 55,
         [](B &b) { b.tuple(3).bin("a").bin("b").bin("c"); }, "16/55: a b c",
         "{180,1,5,ok,<<\"default\">>}"},
        {"unknown validation code", QUORZ_ERRTYPE_VALIDATION, 20, [](B &b) { trans_head(b, 0); },
         nullptr, "{180,1,5,error,{internal,undefined,<<\"Unknown error code\">>}}"},
        {"bad keypath", QUORZ_ERRTYPE_OPERATION, 12, [](B &b) { b.tuple(1).i(3); }, nullptr,
         "{180,1,5,error,{internal,undefined,<<\"Unknown error code\">>}}"},
        {"missing parameter", QUORZ_ERRTYPE_OPERATION, 15, [](B &b) { b.tuple(1).nil(); }, nullptr,
         "{180,1,5,error,{internal,undefined,<<\"Unknown error code\">>}}"},
        {"cli parameter of another shape", QUORZ_ERRTYPE_CLI, 1, [](B &b) { b.list(1).i(3).nil(); },
         nullptr, "{180,1,5,error,{internal,undefined,<<\"Unknown error code\">>}}"},
        {"two type bits", QUORZ_ERRTYPE_CLI | QUORZ_ERRTYPE_BAD_VALUE, 1, [](B &b) { b.nil(); },
         nullptr, "{180,1,5,error,{internal,undefined,<<\"Unknown error code\">>}}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        bool called = false;
        g_format = [&](quorz_user_info *u, quorz_errinfo *e, char *text) {
            called = true;
            EXPECT_EQ(u->usid, 1);
            EXPECT_STREQ(text, "default");
            seen = describe(e);
        };
        // QUORZ_OK is expected even for the cases that are answered with an error: the request was
        // handled, and the frame alone tells the daemon of the failure.
        EXPECT_EQ(format(c.type, c.code, c.params), QUORZ_OK);
        // Parameters that do not decode get the same "Unknown error code" answer as an unknown
        // code, and in both situations the callback must not have seen the error.
        EXPECT_EQ(called, c.seen != nullptr);
        if (c.seen) EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(ctl_reply(), c.reply);
    }

    // The application's own text, consumed by the reply.
    g_format = [](quorz_user_info *u, quorz_errinfo *, char *) {
        // The text is kept on the user session until the reply is built, and then takes the place
        // of "default".
        quorz_error_seterr(u, "mine %d", 3);
    };
    EXPECT_EQ(format(QUORZ_ERRTYPE_CLI, 1, [](B &b) { b.nil(); }), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{180,1,5,ok,<<\"mine 3\">>}");
    quorz_user_info *u = quorz::dp::usess_get(h->dx, 1);
    EXPECT_EQ(u->format_error_text, nullptr);
    quorz::dp::usess_put(h->dx, u);

    // Not registered, unknown session: no reply.
    EXPECT_EQ(format(QUORZ_ERRTYPE_MISC, 1, [](B &b) { b.nil(); }), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "No error callback registration found for error type 8\n");
    EXPECT_EQ(format(
                  QUORZ_ERRTYPE_CLI, 1, [](B &b) { b.nil(); }, 9),
              QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Got error callback on non existing user session 9\n");
    EXPECT_TRUE(h->quiet(h->ctl_peer));
}

TEST_F(AccessTest, OutOfMemoryAnswersFailedToAlloc) {
    // The nth allocation after the request's frame fails, for each n until
    // the request goes through: the daemon gets a well-formed answer or none,
    // and nothing leaks.
    g_format = [](quorz_user_info *u, quorz_errinfo *, char *) { quorz_error_seterr(u, "x"); };
    // Collects the distinct outcomes, an empty string for no reply, so that the checks after the
    // loop can require both a success and a reported failure.
    std::set<std::string> answers;
    // 200 only bounds the search; the break on the application's text "x" is the expected way out.
    for (long n = 2; n < 200; ++n) {
        SCOPED_TRACE(n);
        quorz::mem::testing::fail_once(n);
        format(QUORZ_ERRTYPE_OPERATION, 13, [](B &b) {
            b.tuple(3);
            b.list(2).list(1).tag(1, 2).nil().list(1).tag(1, 3).nil().nil();
            b.list(2).list(1).tag(1, 4).nil().list(1).tag(1, 5).nil().nil();
            b.list(2).i(7).i(8).nil();
        });
        // Done before the reply is read, so that a failure the request did not reach cannot strike
        // in the code that follows.
        quorz::mem::testing::reset();
        std::string reply = h->quiet(h->ctl_peer) ? "" : ctl_reply();
        answers.insert(reply);
        if (reply == "{180,1,5,ok,<<\"x\">>}") break;
        // "default" is accepted too: it goes out when the callback's own text "x" could not be
        // stored, and the answer is still well formed.
        EXPECT_TRUE(reply.empty() ||
                    reply ==
                        "{180,1,5,error,{resource_denied,undefined,<<\"Failed to alloc\">>}}" ||
                    reply == "{180,1,5,ok,<<\"default\">>}")
            << reply;
    }
    // Proves that the loop ended with a request that went through and not at its bound.
    EXPECT_TRUE(answers.count("{180,1,5,ok,<<\"x\">>}"));
    EXPECT_TRUE(
        answers.count("{180,1,5,error,{resource_denied,undefined,<<\"Failed to alloc\">>}}"));
}
