// Actions against the ei-only fake daemon: action init with its replies and
// refusals, the action, command and completion callbacks with every reply
// operation, their misuse, delayed replies from another thread, timeouts,
// aborts before, during and instead of the callback, stray requests, and a
// socket closed in the middle of an action.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "base/alloc.h"
#include "dp/dp_internal.h"
#include "dp_fixture.h"

using namespace dptest;

namespace {

using ActionFn = std::function<int(quorz_user_info *, quorz_xml_tag *, quorz_hkeypath_t *,
                                   quorz_tag_value_t *, int)>;
using CommandFn = std::function<int(quorz_user_info *, char *, int, char **)>;
using CompletionFn = std::function<int(quorz_user_info *, int, char *, int, quorz_hkeypath_t *,
                                       char *, char *, quorz_xml_tag *, char *)>;

// What the action callbacks do; reset for every test.
struct Acts {
    // When left empty, a_init falls back to handing over action_fd and accepting, so a test sets
    // this only to refuse or to misbehave.
    std::function<int(quorz_user_info *)> init;
    ActionFn action;
    CommandFn command;
    CompletionFn completion;
    // Callbacks append their name here in the order they run, so a test can also prove that a
    // callback did not run.
    std::vector<std::string> calls;
    int action_fd = -1;
};
// The registered callbacks are plain functions, so they reach the running test's behaviour through
// this one global. It is reset by assignment, never replaced, which keeps the address stored in
// cb_opaque valid.
Acts acts;

// A test that installs its own init must set the descriptor itself; the call to
// quorz_action_set_fd below is skipped then, and an OK without it is refused.
int a_init(quorz_user_info *u) {
    acts.calls.push_back("init");
    if (acts.init) return acts.init(u);
    quorz_action_set_fd(u, acts.action_fd);
    return QUORZ_OK;
}
// The entry carries the numeric state seen at the moment of the abort: "abort4" when the callback
// has not come yet, "abort3" while a reply is delayed.
int a_abort(quorz_user_info *u) {
    acts.calls.push_back("abort" + std::to_string(u->action_state));
    return QUORZ_OK;
}
// An empty function means QUORZ_OK with no reply made, which is itself a case under test: the
// daemon then gets {}.
int a_action(quorz_user_info *u, quorz_xml_tag *name, quorz_hkeypath_t *kp, quorz_tag_value_t *p,
             int n) {
    acts.calls.push_back("action");
    return acts.action ? acts.action(u, name, kp, p, n) : QUORZ_OK;
}
int a_command(quorz_user_info *u, char *path, int argc, char **argv) {
    acts.calls.push_back("command");
    return acts.command ? acts.command(u, path, argc, argv) : QUORZ_OK;
}
// Unlike the other two, falling back to QUORZ_OK here is an error for the library, since a
// completion must be answered with data.
int a_completion(quorz_user_info *u, int style, char *token, int cchar, quorz_hkeypath_t *kp,
                 char *cmdpath, char *param, quorz_xml_tag *type, char *extra) {
    acts.calls.push_back("completion");
    return acts.completion
               ? acts.completion(u, style, token, cchar, kp, cmdpath, param, type, extra)
               : QUORZ_OK;
}

// The namespace is fixed at 1, so tv_i32(10, 42) shows up in the expected replies as {[1|10],42}.
quorz_tag_value_t tv_i32(uint32_t tag, int32_t v) {
    quorz_tag_value_t t{};
    t.tag.tag = tag;
    t.tag.ns = 1;
    t.v.type = C_INT32;
    t.v.val.i32 = v;
    return t;
}

// The payload of an action request: [[1|7], [[1|2]], [{[1|10], 42}, {[1|11], <<"x">>}]].
void action_payload(B &b) {
    // list(n) writes only a header, so each list needs its own nil() after its n elements. The
    // nil() calls on the next two lines close the keypath and the parameter list, and the last one
    // closes this outer list.
    b.list(3).tag(1, 7);
    b.list(1).tag(1, 2).nil();
    b.list(2).tuple(2).tag(1, 10).i(42).tuple(2).tag(1, 11).bin("x").nil();
    b.nil();
}
// [<<"show">>, <<"/a/b">>, [<<"x">>, <<"y">>]]
void command_payload(B &b) {
    // The first nil() ends the argument list, the second the outer one. The callback sees argc 3,
    // because "show" becomes argv[0] ahead of "x" and "y".
    b.list(3).bin("show").bin("/a/b").list(2).bin("x").bin("y").nil().nil();
}
// [99, <<"to">>, 63, [], <<>>, <<"p">>, [1|5]]
void completion_payload(B &b) {
    // The empty list and the empty binary stand for a keypath and a command path that are absent;
    // the callback receives null pointers for both. There is no eighth element, so its last
    // argument is null too.
    b.list(7).i('c').bin("to").i('?').nil().bin("").bin("p").tag(1, 5).nil();
}

class ActionTest : public DpTest {
  protected:
    // The order matters: the sockets must be connected before wk[0] can be read, the callbacks
    // registered before register_done(), and the session present before its references are
    // counted.
    void SetUp() override {
        DpTest::SetUp();
        // Clears the behaviour and the call log of the previous test, which would otherwise leak
        // through the global.
        acts = Acts{};
        h->connect_control();
        h->connect_worker();
        quorz_action_cbs ac{};
        std::snprintf(ac.actionpoint, sizeof ac.actionpoint, "ap");
        ac.init = a_init;
        ac.abort = a_abort;
        ac.action = a_action;
        ac.command = a_command;
        ac.completion = a_completion;
        ac.cb_opaque = &acts;
        ASSERT_EQ(quorz_register_action_callbacks(h->dx, &ac), QUORZ_OK);
        // Reading the registration message here also takes it off the control socket, so the next
        // ctl_reply() in a test returns the answer to that test's own request.
        EXPECT_EQ(ctl_reply(), "{3,5,{132,ap,31,0,1}}");
        ASSERT_EQ(h->register_done({1, 2}), QUORZ_OK);
        // The library's end of the action socket. The tests play the daemon on the matching end,
        // wk_peer[0].
        acts.action_fd = h->wk[0];
        // Taken while no action exists, so a later count above it means that an action still holds
        // the session.
        base_refc = refc(1);
    }

    // {150, Ref, 5, Usid, ap, Index, 77} on the control socket.
    int init(int ref = 1, int usid = 1, const char *point = "ap", int index = 1) {
        B b;
        // The last element comes back as u->init_word in the callbacks, where the table test
        // checks for 77.
        b.tuple(7).i(150).i(ref).i(5).i(usid).a(point).i(index).i(77);
        h->send(h->ctl_peer, b);
        // The library handles the request inside this call, so a refusal shows as the return
        // value. The answer stays unread on the control socket for the caller to check, or to find
        // missing.
        return ready_ctl();
    }
    // init with the expected OK reply.
    void init_ok(int ref = 1, int usid = 1) {
        // A failing ASSERT leaves only this helper, not the calling test, so the later
        // expectations of that test still run.
        ASSERT_EQ(init(ref, usid), QUORZ_OK);
        // The reply names the session as -usid - 10, so session 1 is -11 and session 2 is -12. The
        // same number addresses the session in the callback request.
        ASSERT_EQ(ctl_reply(), "{150," + std::to_string(ref) + ",5," + std::to_string(-usid - 10) +
                                   "," + fd_text() + "}");
    }
    // {28, Ref, 5, -(Usid + 10), Point, 1, Op, [], Usid, 0, Payload} on the
    // action socket.
    template <class Fill>
    int callback(int op, Fill fill, int ref = 2, int usid = 1, bool named = false) {
        // Needs a preceding init for the same session; without one the request is dropped with no
        // reply. The default ref 2 is the number the expected replies start with, as in
        // {28,2,5,...}.
        B b;
        b.tuple(11).i(28).i(ref).i(5).i(-usid - 10);
        // With named set, the point is sent as a pair, and its second name is what the callback
        // finds in u->secondary_name.
        if (named) {
            b.tuple(2).a("ap").a("second");
        } else {
            b.a("ap");
        }
        b.i(1).i(op).nil().i(usid).i(0);
        // The payload writer must add exactly one term, the eleventh element of the tuple opened
        // above.
        fill(b);
        h->send(h->wk_peer[0], b);
        return ready_wk();
    }
    int abort_req(int ref = 4, int usid = 1) {
        // An abort goes over the control socket and names the session by its plain positive usid,
        // unlike the callback request on the action socket.
        B b;
        b.tuple(4).i(151).i(ref).i(5).i(usid);
        h->send(h->ctl_peer, b);
        return ready_ctl();
    }
    // The session's reference count, not counting this lookup.
    int refc(int usid) {
        // The lookup takes a reference of its own, which is subtracted here and given back below.
        // An unknown session yields -1, which no live session can produce.
        quorz_user_info *u = quorz::dp::usess_get(h->dx, usid);
        if (!u) return -1;
        int n = u->refc - 1;
        quorz::dp::usess_put(h->dx, u);
        return n;
    }
    quorz_user_info *session(int usid = 1) {
        // The reference is given back before the pointer is returned, so the record stays valid
        // only as long as the registration or a pending action holds it. Call this for sessions
        // known to exist.
        quorz_user_info *u = quorz::dp::usess_get(h->dx, usid);
        quorz::dp::usess_put(h->dx, u);
        return u;
    }
    // Whether the session is idle with only its registration reference.
    void expect_settled(int usid = 1) {
        // Both conditions are needed: an action can be over by its state and still hold its
        // reference, or the other way round. The count is compared with session 1's baseline for
        // session 2 as well.
        EXPECT_EQ(session(usid)->action_state, QUORZ_ACTION_IDLE);
        EXPECT_EQ(refc(usid), base_refc);
    }
    int base_refc = 0;
};

// One request and all its visible effects. Only the function that matches op runs; the other two
// stay null.
struct Case {
    const char *name;
    // 152 leads to the action callback, 153 to command and 154 to completion.
    int op;
    void (*payload)(B &);
    ActionFn action;
    CommandFn command;
    CompletionFn completion;
    // It follows the callback's return value and its misuse, not the kind of reply: a value that
    // cannot be encoded gives QUORZ_OK here although the daemon is sent an error.
    int rv;             // of quorz_fd_ready
    const char *reply;  // on the action socket
    // A null pointer skips the check, while "" demands that the error text be empty.
    const char *err;    // the thread's error text afterwards, or nullptr
};

// Shared by the cases that send the single value 42 and then misuse the reply, to show that the
// misuse does not change what the daemon receives.
const char kValues[] = "{28,2,5,{hxml,[{[1|10],42}]}}";

}  // namespace

// All cases run in turn on the same session, so each one also relies on the case before it having
// left the session idle.
TEST_F(ActionTest, CallbackRepliesAndMisuse) {
    const Case cases[] = {
        {"values", 152, action_payload,
         [](quorz_user_info *u, quorz_xml_tag *name, quorz_hkeypath_t *kp, quorz_tag_value_t *p,
            int n) {
             // These are the parts of action_payload in order: the name [1|7], a keypath of one
             // element, then the integer and the binary parameter.
             EXPECT_EQ(name->ns, 1u);
             EXPECT_EQ(name->tag, 7u);
             EXPECT_EQ(kp->len, 1);
             EXPECT_EQ(n, 2);
             EXPECT_EQ(p[0].tag.tag, 10u);
             EXPECT_EQ(p[0].v.val.i32, 42);
             EXPECT_EQ(p[1].v.type, static_cast<unsigned>(C_BUF));
             EXPECT_EQ(u->cb_opaque, &acts);
             EXPECT_EQ(u->init_word, 77);
             // The state is RUNNING only while the callback is on the stack; once it returns, the
             // session goes back to idle or becomes delayed.
             EXPECT_EQ(u->action_state, QUORZ_ACTION_RUNNING);
             quorz_tag_value_t r = tv_i32(10, 42);
             return quorz_action_reply_values(u, &r, 1);
         },
         nullptr, nullptr, QUORZ_OK, kValues, nullptr},
        {"ok without a reply", 152, action_payload, nullptr, nullptr, nullptr, QUORZ_OK,
         "{28,2,5,{}}", nullptr},
        {"no values", 152, action_payload,
         [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *, int) {
             // An explicit reply with no values is sent as an empty list, which the daemon can
             // tell from the {} it gets when no reply was made at all.
             return quorz_action_reply_values(u, nullptr, 0);
         },
         nullptr, nullptr, QUORZ_OK, "{28,2,5,{hxml,[]}}", nullptr},
        {"error", 152, action_payload,
         [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *, int) {
             // This only records the error, with printf-style formatting; returning QUORZ_ERR is
             // what sends it. With no code given, the daemon sees application, and undefined in
             // place of the tag.
             quorz_action_set_error(u, "boom %d", 7);
             return QUORZ_ERR;
         },
         nullptr, nullptr, QUORZ_ERR, "{28,2,5,error,{application,undefined,<<\"boom 7\">>}}",
         "boom 7"},
        {"error code and tag", 152, action_payload,
         [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *, int) {
             // The two numbers are the namespace and the tag, so 3 and 4 arrive as [3|4].
             quorz_action_set_error_code(u, QUORZ_ERRCODE_INCONSISTENT_VALUE, 3, 4, "t");
             return QUORZ_ERR;
         },
         nullptr, nullptr, QUORZ_ERR, "{28,2,5,error,{inconsistent_value,[3|4],<<\"t\">>}}", "t"},
        {"error info", 152, action_payload,
         [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *, int) {
             // The extra values travel as one more element after the text. The tag pair 0, 0 means
             // no tag and is sent as undefined.
             quorz_tag_value_t info = tv_i32(12, 9);
             quorz_action_set_error_info(u, QUORZ_ERRCODE_APPLICATION, 0, 0, &info, 1, "i");
             return QUORZ_ERR;
         },
         nullptr, nullptr, QUORZ_ERR,
         "{28,2,5,error,{application,undefined,<<\"i\">>,{{hxml,[{[1|12],9}]},65536}}}", "i"},
        {"bad return value", 152, action_payload,
         [](quorz_user_info *, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *, int) {
             // Not one of the known return codes, so the library answers the daemon itself with
             // proto_usage. The local text ends in a newline, the one on the wire does not.
             return 17;
         },
         nullptr, nullptr, QUORZ_ERR,
         "{28,2,5,error,{proto_usage,undefined,<<\"Bad return value: 17\">>}}",
         "Bad return value: 17\n"},
        {"replying twice", 152, action_payload,
         [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *, int) {
             quorz_tag_value_t r = tv_i32(10, 42);
             // The first call sends the values and the second is refused without touching the
             // socket. The final QUORZ_OK must not add a {} either, which the quiet check in the
             // loop confirms.
             EXPECT_EQ(quorz_action_reply_values(u, &r, 1), QUORZ_OK);
             EXPECT_EQ(quorz_action_reply_values(u, &r, 1), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(), "Duplicate call of quorz_action_reply_values()");
             return QUORZ_OK;
         },
         nullptr, nullptr, QUORZ_OK, kValues, nullptr},
        {"error after a reply", 152, action_payload,
         [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *, int) {
             quorz_tag_value_t r = tv_i32(10, 42);
             // The values are already with the daemon, so the QUORZ_ERR that follows cannot become
             // an error reply. It is reported only to the caller of quorz_fd_ready.
             quorz_action_reply_values(u, &r, 1);
             return QUORZ_ERR;
         },
         nullptr, nullptr, QUORZ_ERR, kValues,
         "Got ret QUORZ_ERR although ok data reply has already been sent usid=1\n"},
        {"delayed after a reply", 152, action_payload,
         [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *, int) {
             quorz_tag_value_t r = tv_i32(10, 42);
             quorz_action_reply_values(u, &r, 1);
             // Nothing is left to delay after a reply, so the action ends here instead of waiting,
             // and the caller gets QUORZ_ERR.
             return QUORZ_DELAYED_RESPONSE;
         },
         nullptr, nullptr, QUORZ_ERR, kValues,
         "Got ret QUORZ_DELAYED_RESPONSE although ok data reply has already been sent usid=1\n"},
        {"a value that cannot be sent", 152, action_payload,
         [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *, int) {
             quorz_tag_value_t r{};
             r.tag.tag = 10;
             r.v.type = C_DOUBLE;
             // The encoding has no form for an infinite double, so the reply call fails. The
             // failure is remembered: although the callback returns QUORZ_OK, the daemon gets an
             // error and not the {} that would mean success.
             r.v.val.d = INFINITY;
             EXPECT_EQ(quorz_action_reply_values(u, &r, 1), QUORZ_ERR);
             EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
             return QUORZ_OK;
         },
         nullptr, nullptr, QUORZ_OK, "{28,2,5,error,{application,undefined,undefined}}", nullptr},
        {"a command reply from action", 152, action_payload,
         [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *, int) {
             // Reply operations of the wrong kind are refused without using up the one reply, so
             // returning QUORZ_OK afterwards still sends the plain {}.
             EXPECT_EQ(quorz_action_reply_command(u, nullptr, 0), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(),
                          "quorz_action_reply_command() only allowed for command() callback");
             EXPECT_EQ(quorz_action_reply_completion(u, nullptr, 0), QUORZ_ERR);
             EXPECT_EQ(quorz_action_reply_enum(u, nullptr, 0, 0), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(),
                          "quorz_action_reply_enum() only allowed for completion() callback");
             return QUORZ_OK;
         },
         nullptr, nullptr, QUORZ_OK, "{28,2,5,{}}", nullptr},
        {"command", 153, command_payload, nullptr,
         [](quorz_user_info *u, char *path, int argc, char **argv) {
             // The command name and its arguments are joined into one vector ended by a null
             // pointer, as main() receives it: "show", "x", "y", null.
             EXPECT_STREQ(path, "/a/b");
             EXPECT_EQ(argc, 3);
             EXPECT_STREQ(argv[0], "show");
             EXPECT_STREQ(argv[2], "y");
             EXPECT_EQ(argv[3], nullptr);
             char *out[] = {const_cast<char *>("a"), const_cast<char *>("b")};
             EXPECT_EQ(quorz_action_reply_command(u, out, 2), QUORZ_OK);
             // Command and rewrite replies share a single slot, so after one of them both are
             // refused as duplicates, each under its own name.
             EXPECT_EQ(quorz_action_reply_command(u, out, 1), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(), "Duplicate call of quorz_action_reply_command()");
             EXPECT_EQ(quorz_action_reply_rewrite(u, out, 1, nullptr, 0), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(), "Duplicate call of quorz_action_reply_rewrite()");
             return QUORZ_OK;
         },
         nullptr, QUORZ_OK, "{28,2,5,[<<\"a\">>,<<\"b\">>]}", nullptr},
        {"command ok without a reply", 153, command_payload, nullptr, nullptr, nullptr, QUORZ_OK,
         "{28,2,5,{}}", nullptr},
        {"rewrite", 153, command_payload, nullptr,
         [](quorz_user_info *u, char *, int, char **) {
             // Each group is preceded by its count: 2 with "x" and "y", then 1 with "u", then 0
             // for the selects that this call cannot pass.
             char *texts[] = {const_cast<char *>("x"), const_cast<char *>("y")};
             char *unhide[] = {const_cast<char *>("u")};
             return quorz_action_reply_rewrite(u, texts, 2, unhide, 1);
         },
         nullptr, QUORZ_OK, "{28,2,5,[2,<<\"x\">>,<<\"y\">>,1,<<\"u\">>,0]}", nullptr},
        {"rewrite with selects", 153, command_payload, nullptr,
         [](quorz_user_info *u, char *, int, char **) {
             // The null unhide list becomes the count 0. Then come 2 select lists, each with its
             // own count: 2 for "s1" and "s2", 1 for "t".
             char *texts[] = {const_cast<char *>("x")};
             char *s1[] = {const_cast<char *>("s1"), const_cast<char *>("s2")};
             char *s2[] = {const_cast<char *>("t")};
             quorz_string_list sel[] = {{s1, 2}, {s2, 1}};
             return quorz_action_reply_rewrite2(u, texts, 1, nullptr, 0, sel, 2);
         },
         nullptr, QUORZ_OK, "{28,2,5,[1,<<\"x\">>,0,2,2,<<\"s1\">>,<<\"s2\">>,1,<<\"t\">>]}",
         nullptr},
        {"values from command", 153, command_payload, nullptr,
         [](quorz_user_info *u, char *, int, char **) {
             // The refused call records no error for the daemon, so the QUORZ_ERR below goes out
             // with an undefined text, and the thread's error text ends up empty rather than
             // keeping the refusal.
             EXPECT_EQ(quorz_action_reply_values(u, nullptr, 0), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(),
                          "quorz_action_reply_values() only allowed for action() callback");
             return QUORZ_ERR;
         },
         nullptr, QUORZ_ERR, "{28,2,5,error,{application,undefined,undefined}}", ""},
        {"completion", 154, completion_payload, nullptr, nullptr,
         [](quorz_user_info *u, int style, char *token, int cchar, quorz_hkeypath_t *kp,
            char *cmdpath, char *param, quorz_xml_tag *type, char *extra) {
             EXPECT_EQ(style, 'c');
             EXPECT_STREQ(token, "to");
             EXPECT_EQ(cchar, '?');
             // The empty keypath and the empty command path arrive as null, not as empty objects,
             // so a callback has to test for null before using them.
             EXPECT_EQ(kp, nullptr);
             EXPECT_EQ(cmdpath, nullptr);
             EXPECT_STREQ(param, "p");
             EXPECT_TRUE(type && type->ns == 1 && type->tag == 5);
             EXPECT_EQ(extra, nullptr);
             // Six entries go in and five come out, as the unknown type 9 is dropped without an
             // error. A missing extra text becomes an empty binary for a plain completion, the
             // default entry is a bare number, and info and description carry only their text.
             quorz_completion_value v[] = {
                 {QUORZ_COMPLETION, const_cast<char *>("v"), const_cast<char *>("e")},
                 {QUORZ_COMPLETION_DEFAULT, nullptr, nullptr},
                 {9, const_cast<char *>("skipped"), nullptr},
                 {QUORZ_COMPLETION_INFO, const_cast<char *>("i"), nullptr},
                 {QUORZ_COMPLETION, const_cast<char *>("w"), nullptr},
                 {QUORZ_COMPLETION_DESC, const_cast<char *>("d"), nullptr}};
             EXPECT_EQ(quorz_action_reply_completion(u, v, 6), QUORZ_OK);
             EXPECT_EQ(quorz_action_reply_completion(u, v, 1), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(), "Duplicate call of quorz_action_reply_completion()");
             return QUORZ_OK;
         },
         QUORZ_OK,
         "{28,2,5,[{67,<<\"v\">>,<<\"e\">>},85,{73,<<\"i\">>},{67,<<\"w\">>,<<\"\">>},{68,<<\"d\">>"
         "}]"
         "}",
         nullptr},
        {"enum", 154, completion_payload, nullptr, nullptr,
         [](quorz_user_info *u, int, char *, int, quorz_hkeypath_t *, char *, char *,
            quorz_xml_tag *, char *) {
             // Both numbers are sent ahead of the cells, in argument order, giving [2,1,"a","b"].
             char *cells[] = {const_cast<char *>("a"), const_cast<char *>("b")};
             EXPECT_EQ(quorz_action_reply_enum(u, cells, 2, 1), QUORZ_OK);
             EXPECT_EQ(quorz_action_reply_enum(u, cells, 2, 1), QUORZ_ERR);
             EXPECT_STREQ(quorz_lasterr(), "Duplicate call of quorz_action_reply_enum()");
             return QUORZ_OK;
         },
         QUORZ_OK, "{28,2,5,[2,1,<<\"a\">>,<<\"b\">>]}", nullptr},
        {"completion ok without a reply", 154, completion_payload, nullptr, nullptr, nullptr,
         QUORZ_ERR, "{28,2,5,error,{proto_usage,undefined,<<\"expect data\">>}}",
         "quorz_action_reply_completion() is required for completion() callback usid=1\n"},
    };
    // The init ref changes with every case, so a stale init reply could not pass for the current
    // one. The callback keeps ref 2, which the expected strings in the table contain.
    int ref = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All three are assigned every time, nulls included, so that no function from an earlier
        // case stays behind and answers in place of the default.
        acts.action = c.action;
        acts.command = c.command;
        acts.completion = c.completion;
        // An init is good for one callback only, so every case needs its own.
        init_ok(ref);
        EXPECT_EQ(callback(c.op, c.payload), c.rv);
        if (c.err) EXPECT_STREQ(quorz_lasterr(), c.err);
        EXPECT_EQ(wk_reply(), c.reply);
        // Catches a second message after the expected one, which the duplicate and late-return
        // cases could otherwise produce unnoticed.
        EXPECT_TRUE(h->quiet(h->wk_peer[0]));
        expect_settled();
        ++ref;
    }
}

// Refusals come in two kinds: those answered on the control socket and those dropped in silence.
// In both, the session must come out idle with no extra reference.
TEST_F(ActionTest, InitRepliesAndRefusals) {
    // init without an action socket, then one that is accepted.
    acts.init = [](quorz_user_info *) { return QUORZ_OK; };
    // Accepting without a descriptor leaves the daemon nowhere to send the callback, so the
    // library turns the QUORZ_OK into a refusal. The local text and the one sent to the daemon
    // differ.
    EXPECT_EQ(init(), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE);
    EXPECT_STREQ(quorz_lasterr(), "No descriptor set for action");
    EXPECT_EQ(ctl_reply(),
              "{150,1,5,error,{proto_usage,undefined,<<\"No file descriptor set\">>}}");
    expect_settled();
    acts.init = [](quorz_user_info *u) {
        // The refused timeout does not fail the init by itself; the error and the return value
        // below do that.
        EXPECT_EQ(quorz_action_set_timeout(u, 5), QUORZ_ERR);
        EXPECT_STREQ(quorz_lasterr(), "Timeout can not be set in init() callback\n");
        quorz_action_set_error(u, "no");
        return QUORZ_ERR;
    };
    EXPECT_EQ(init(2), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_EXTERNAL);
    EXPECT_EQ(ctl_reply(), "{150,2,5,error,{application,undefined,<<\"no\">>}}");
    // As with the callbacks, a return value outside the known codes is answered as proto_usage,
    // here without the number in the text for the daemon.
    acts.init = [](quorz_user_info *) { return 5; };
    EXPECT_EQ(init(3), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Bad application return value: 5 usid=1\n");
    EXPECT_EQ(ctl_reply(), "{150,3,5,error,{proto_usage,undefined,<<\"Bad return value\">>}}");
    expect_settled();

    // Unknown session and unknown action points: no reply.
    acts.init = nullptr;
    // Ref 4 is used for all three requests because none of them is answered. Session 9 was never
    // registered.
    EXPECT_EQ(init(4, 9), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Got new-action on non existing user session 9\n");
    // Name and index must both match the registration: here the name is right and the index wrong,
    // in the next request the reverse.
    EXPECT_EQ(init(4, 1, "ap", 2), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "No actionpoint found for ap\n");
    EXPECT_EQ(init(4, 1, "other", 1), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "No actionpoint found for other\n");
    EXPECT_TRUE(h->quiet(h->ctl_peer));
    expect_settled();

    // A second init while one is pending is refused; the first goes on.
    init_ok(5);
    EXPECT_EQ(init(6), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_EXTERNAL);
    EXPECT_STREQ(quorz_lasterr(), "action already executing for user session 1");
    EXPECT_EQ(ctl_reply(),
              "{150,6,5,error,{resource_denied,undefined,<<\"action already executing\">>}}");
    // The refusal of init 6 must leave init 5 untouched, so its callback is still accepted.
    EXPECT_EQ(callback(152, action_payload), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,{}}");
    expect_settled();
    // Another session runs its own action meanwhile.
    init_ok(7, 2);
    init_ok(8, 1);
    EXPECT_EQ(callback(153, command_payload, 9, 2), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,9,5,{}}");
    EXPECT_EQ(callback(152, action_payload, 10, 1), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,10,5,{}}");
    expect_settled(1);
    expect_settled(2);
}

// A request that cannot be decoded still ends the action: the daemon gets an internal error and
// the session settles, without the application's callback being called.
TEST_F(ActionTest, RequestsOfTheWrongShape) {
    struct Bad {
        const char *name;
        int op;
        void (*payload)(B &);
        const char *reply;
    };
    const Bad cases[] = {
        {"action name not a tag", 152, [](B &b) { b.list(3).i(7).nil().nil().nil(); },
         "{28,2,5,error,{internal,undefined,<<\"Bad action name\">>}}"},
        {"action payload too short", 152, [](B &b) { b.list(1).tag(1, 7).nil(); },
         "{28,2,5,error,{internal,undefined,<<\"Bad action request\">>}}"},
        {"action parameters not tag values", 152,
         [](B &b) { b.list(3).tag(1, 7).nil().list(1).i(3).nil().nil(); },
         "{28,2,5,error,{internal,undefined,<<\"Internal error, bad tag element\\n\">>}}"},
        {"action keypath too deep", 152,
         [](B &b) {
             // The keypath has 21 elements, one more than the limit of 20 that the error text
             // names.
             b.list(3).tag(1, 7).list(21);
             for (int i = 0; i < 21; ++i) b.i(i);
             // These close the keypath, stand for the empty parameter list, and close the outer
             // list.
             b.nil().nil().nil();
         },
         "{28,2,5,error,{internal,undefined,<<\"Maxdepth (20) of config tree overrun\">>}}"},
        {"command argument not a text", 153,
         [](B &b) { b.list(3).bin("show").bin("/").list(1).i(5).nil().nil(); },
         "{28,2,5,error,{internal,undefined,<<\"Got bad params for action callback\\n\">>}}"},
        {"command arguments not a list", 153,
         [](B &b) { b.list(3).bin("show").bin("/").i(5).nil(); },
         "{28,2,5,error,{internal,undefined,<<\"Got bad params for action callback\\n\">>}}"},
        {"completion too short", 154, [](B &b) { b.list(1).i(1).nil(); },
         "{28,2,5,error,{internal,undefined,<<\"Got bad params for action callback\\n\">>}}"},
        {"completion type tag", 154,
         [](B &b) { b.list(7).i('c').bin("to").i('?').nil().bin("").bin("").a("x").nil(); },
         "{28,2,5,error,{internal,undefined,<<\"Got bad params for action callback\\n\">>}}"},
    };
    int ref = 20;
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a valid action first, so the refusal can only come from the payload.
        init_ok(ref++);
        EXPECT_EQ(callback(c.op, c.payload), QUORZ_ERR);
        EXPECT_EQ(wk_reply(), c.reply);
        expect_settled();
    }
    // One "init" for each case and nothing else proves that no malformed request reached a
    // callback.
    EXPECT_EQ(acts.calls, std::vector<std::string>(std::size(cases), "init"));  // nothing else ran

    // A callback the actionpoint lacks.
    quorz_action_cbs only{};
    std::snprintf(only.actionpoint, sizeof only.actionpoint, "ap");
    only.init = a_init;
    only.command = a_command;
    // Overwrites the registered entry in place instead of registering again. It keeps a_init,
    // since init_ok() needs it, and leaves the action callback null.
    h->dx->action_cbs[0] = only;
    init_ok(40);
    // A missing callback is found only when the request comes, after a successful init. It is
    // answered as proto_usage and ends the action.
    EXPECT_EQ(callback(152, action_payload), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "No action() callback installed");
    EXPECT_EQ(wk_reply(),
              "{28,2,5,error,{proto_usage,undefined,<<\"No action() callback installed\">>}}");
    expect_settled();

    // A callback for an unknown session, and one with no action initialised:
    // dropped without a reply.
    EXPECT_EQ(callback(152, action_payload, 3, 9), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Got action callback for non existing user session 9\n");
    EXPECT_EQ(callback(152, action_payload, 3, 1), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Got action callback for user session 1 in action state 0\n");
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
    expect_settled();
}

TEST_F(ActionTest, DelayedRepliesFromAnotherThread) {
    // Kept past the callback, as an application with a worker thread would do. The record outlives
    // each action because the registration still holds it.
    quorz_user_info *held = nullptr;
    acts.action = [&](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *,
                      int) {
        held = u;
        // Sent to the daemon at once as {29,2,5,30}, under the ref of the callback, ahead of the
        // reply itself.
        EXPECT_EQ(quorz_action_set_timeout(u, 30), QUORZ_OK);
        return QUORZ_DELAYED_RESPONSE;
    };
    // The reply to make once the callback has returned, and the exact message it must cause.
    struct Late {
        const char *name;
        std::function<int(quorz_user_info *)> reply;
        const char *sent;
    };
    const Late cases[] = {
        {"values",
         [](quorz_user_info *u) {
             quorz_tag_value_t r = tv_i32(10, 42);
             return quorz_action_reply_values(u, &r, 1);
         },
         "{28,2,5,{hxml,[{[1|10],42}]}}"},
        {"ok", [](quorz_user_info *u) { return quorz_action_delayed_reply_ok(u); }, "{28,2,5,{}}"},
        {"error", [](quorz_user_info *u) { return quorz_action_delayed_reply_error(u, "late"); },
         "{28,2,5,error,{application,undefined,<<\"late\">>}}"},
        {"error from the record",
         [](quorz_user_info *u) {
             // Passing null as the text makes the delayed error use the code and text recorded
             // just before; a text given there goes out as an application error.
             quorz_action_set_error_code(u, QUORZ_ERRCODE_ACCESS_DENIED, 0, 0, "no way");
             return quorz_action_delayed_reply_error(u, nullptr);
         },
         "{28,2,5,error,{access_denied,undefined,<<\"no way\">>}}"},
    };
    int ref = 30;
    for (const Late &c : cases) {
        SCOPED_TRACE(c.name);
        init_ok(ref++);
        // The delay is passed on as the return value, so the caller of quorz_fd_ready can tell it
        // from a finished request.
        EXPECT_EQ(callback(152, action_payload), QUORZ_DELAYED_RESPONSE);
        EXPECT_EQ(wk_reply(), "{29,2,5,30}");
        EXPECT_TRUE(h->quiet(h->wk_peer[0]));
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->action_state, QUORZ_ACTION_DELAYED);
        EXPECT_EQ(refc(1), base_refc + 1);  // the init's reference
        // A value the reply is not expected to return, so that a thread that never assigned it
        // would show.
        int rv = -99;
        // The thread is joined before rv is read and before the state is checked, so the checks
        // below do not race with the reply.
        std::thread([&] { rv = c.reply(held); }).join();
        EXPECT_EQ(rv, QUORZ_OK);
        EXPECT_EQ(wk_reply(), c.sent);
        expect_settled();
        // Replying again, after the daemon has its answer.
        EXPECT_EQ(quorz_action_delayed_reply_ok(held), QUORZ_ERR);
        EXPECT_STREQ(quorz_lasterr(),
                     "Cannot do action delayed reply when data reply has already been sent "
                     "usid=1\n");
        quorz_tag_value_t r = tv_i32(10, 1);
        EXPECT_EQ(quorz_action_reply_values(held, &r, 1), QUORZ_ERR);
        EXPECT_STREQ(quorz_lasterr(), "Duplicate call of quorz_action_reply_values()");
        EXPECT_EQ(quorz_action_set_timeout(held, 5), QUORZ_ERR);
        EXPECT_STREQ(quorz_lasterr(), "Timeout can only be set in action callback\n");
        EXPECT_TRUE(h->quiet(h->wk_peer[0]));
    }

    // A delayed completion needs its own reply operation.
    acts.completion = [](quorz_user_info *, int, char *, int, quorz_hkeypath_t *, char *, char *,
                         quorz_xml_tag *, char *) { return QUORZ_DELAYED_RESPONSE; };
    init_ok(40);
    EXPECT_EQ(callback(154, completion_payload), QUORZ_DELAYED_RESPONSE);
    quorz_user_info *u = session();
    // A bare OK carries no completion data, so it is refused. The action stays delayed and
    // unanswered, and the proper reply below still goes through.
    EXPECT_EQ(quorz_action_delayed_reply_ok(u), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(),
                 "quorz_action_reply_completion() is required for completion() callback");
    quorz_completion_value v{QUORZ_COMPLETION_INFO, const_cast<char *>("later"), nullptr};
    EXPECT_EQ(quorz_action_reply_completion(u, &v, 1), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,[{73,<<\"later\">>}]}");
    expect_settled();
    // No callback invoked: nothing to complete.
    EXPECT_EQ(quorz_action_delayed_reply_error(u, "x"), QUORZ_ERR);
    init_ok(41);
    EXPECT_EQ(quorz_action_delayed_reply_ok(u), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(),
                 "Cannot do action delayed reply when no callback has been invoked usid=1\n");
    EXPECT_EQ(callback(153, command_payload), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,{}}");
    expect_settled();
}

// Here the reply operation comes before the return value is known. Both orders of outcome are
// covered: OK with an OK return, and an error with a delayed return.
TEST_F(ActionTest, DelayedReplyMadeWhileTheCallbackRuns) {
    // A delayed reply operation called before the callback returns is sent
    // when it returns, once.
    acts.action = [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *,
                     int) {
        // The callback's own QUORZ_OK would send {} as well; only one message may reach the
        // daemon.
        EXPECT_EQ(quorz_action_delayed_reply_ok(u), QUORZ_OK);
        return QUORZ_OK;
    };
    init_ok();
    EXPECT_EQ(callback(152, action_payload), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,{}}");
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
    expect_settled();
    acts.action = [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *,
                     int) {
        // The recorded error decides the outcome, so the request ends at once with QUORZ_ERR
        // although the callback asks for a delay.
        EXPECT_EQ(quorz_action_delayed_reply_error(u, "early"), QUORZ_OK);
        return QUORZ_DELAYED_RESPONSE;
    };
    init_ok(2);
    EXPECT_EQ(callback(152, action_payload), QUORZ_ERR);
    EXPECT_EQ(wk_reply(), "{28,2,5,error,{application,undefined,<<\"early\">>}}");
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
    expect_settled();
}

TEST_F(ActionTest, Aborts) {
    // Before the callback: the callback request is answered without calling it.
    init_ok(1);
    // The abort callback runs and the daemon gets its acknowledgement on the control socket, but
    // the action is not over: its callback request is still to come and must be answered.
    EXPECT_EQ(abort_req(4), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{151,4,5}");
    EXPECT_EQ(session()->action_state, QUORZ_ACTION_ABORTED);
    // Returns QUORZ_OK because the request was handled as it should be, even though the daemon is
    // sent an error. The call log below shows that the action callback never ran.
    EXPECT_EQ(callback(152, action_payload), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,error,{resource_denied,undefined,<<\"Action aborted\">>}}");
    EXPECT_EQ(acts.calls, (std::vector<std::string>{"init", "abort4"}));
    expect_settled();

    // With no action: only the acknowledgement.
    EXPECT_EQ(abort_req(5), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{151,5,5}");
    // Still the two entries from before: an idle session is acknowledged without calling the
    // application's abort.
    EXPECT_EQ(acts.calls.size(), 2u);
    EXPECT_EQ(abort_req(5, 9), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Got abort-action on non existing user session 9\n");

    // Aborted before its callback, then a new action: the aborted one's
    // reference goes.
    init_ok(6);
    EXPECT_EQ(abort_req(7), QUORZ_OK);
    // The acknowledgement is read only to clear the socket, so that init_ok() below finds its own
    // reply first.
    ctl_reply();
    init_ok(8);
    // One reference, not two: accepting init 8 released what the aborted init 6 still held.
    // Without that the record would never be freed.
    EXPECT_EQ(refc(1), base_refc + 1);
    EXPECT_EQ(callback(153, command_payload), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,{}}");
    expect_settled();

    // While the reply is delayed: abort is called, the application answers.
    acts.action = [](quorz_user_info *, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *,
                     int) { return QUORZ_DELAYED_RESPONSE; };
    init_ok(9);
    EXPECT_EQ(callback(152, action_payload), QUORZ_DELAYED_RESPONSE);
    // The library only tells the application and acknowledges. The action stays delayed and holds
    // its reference until the application replies below.
    EXPECT_EQ(abort_req(10), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{151,10,5}");
    EXPECT_EQ(acts.calls.back(), "abort3");
    EXPECT_EQ(quorz_action_delayed_reply_error(session(), "stopped"), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,error,{application,undefined,<<\"stopped\">>}}");
    expect_settled();

    // The daemon's abort marker in place of the callback.
    init_ok(11);
    // Op 155 comes on the action socket where the callback request would, so it is answered there
    // at once.
    EXPECT_EQ(callback(155, [](B &b) { b.nil(); }), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,error,{resource_denied,undefined,<<\"Action aborted\">>}}");
    // Unlike an abort over the control socket followed by its callback, this leaves the state at
    // ABORTED while the reference is already gone. That is why expect_settled() does not fit here.
    EXPECT_EQ(session()->action_state, QUORZ_ACTION_ABORTED);
    EXPECT_EQ(refc(1), base_refc);
    // Nothing more may answer it, and a stray callback finds it answered.
    quorz_tag_value_t r = tv_i32(10, 1);
    // The marker has been answered, so every later reply is refused. The callback request after it
    // is dropped with an error, and the count must not fall below the baseline.
    EXPECT_EQ(quorz_action_reply_values(session(), &r, 1), QUORZ_ERR);
    EXPECT_EQ(quorz_action_delayed_reply_ok(session()), QUORZ_ERR);
    EXPECT_EQ(callback(152, action_payload), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Got action callback for user session 1 in action state 4\n");
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
    EXPECT_EQ(refc(1), base_refc);
    init_ok(12);  // a new action is accepted
    // The callback set for the delayed case above is still installed, so this action delays too
    // and is finished from outside.
    EXPECT_EQ(callback(152, action_payload), QUORZ_DELAYED_RESPONSE);
    EXPECT_EQ(quorz_action_delayed_reply_ok(session()), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{28,2,5,{}}");
    expect_settled();
}

TEST_F(ActionTest, TracesAndSecondaryName) {
    // Set before the first request, since the trace lines are written while the requests are
    // handled and collected at the end by output().
    quorz_debug_level = QUORZ_LOG_TRACE;
    acts.action = [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *,
                     int) {
        EXPECT_STREQ(u->secondary_name, "second");
        return QUORZ_OK;
    };
    init_ok();
    EXPECT_EQ(callback(152, action_payload, 2, 1, true), QUORZ_OK);
    // The replies are not under test here; they are read so that they do not pile up on the
    // socket.
    wk_reply();
    // The secondary name is valid only during the callback and is cleared from the session
    // afterwards.
    EXPECT_EQ(session()->secondary_name, nullptr);
    init_ok();
    EXPECT_EQ(callback(153, command_payload), QUORZ_OK);
    wk_reply();
    acts.completion = [](quorz_user_info *u, int, char *, int, quorz_hkeypath_t *, char *, char *,
                         quorz_xml_tag *, char *) {
        quorz_completion_value v{QUORZ_COMPLETION_DEFAULT, nullptr, nullptr};
        return quorz_action_reply_completion(u, &v, 1);
    };
    init_ok();
    EXPECT_EQ(callback(154, completion_payload), QUORZ_OK);
    wk_reply();
    // No action is running at this point, which is what produces the "Ignoring" line; the daemon
    // is acknowledged all the same.
    EXPECT_EQ(abort_req(), QUORZ_OK);
    ctl_reply();
    std::string out = output();
    // In the action line, tag<2> is the keypath element [1|2] from action_payload. Each text is
    // searched for on its own, as the output may hold other lines between them.
    for (const char *line : {"TRACE CALL action init(usid=1) --> QUORZ_OK\n",
                             "TRACE CALL action(usid=1,,/tag<2>) --> QUORZ_OK\n",
                             "TRACE CALL action command(usid=1,/a/b) --> QUORZ_OK\n",
                             "TRACE CALL action completion(usid=1,to) --> QUORZ_OK\n",
                             "TRACE Ignoring action abort(usid=1), no action executing"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(ActionTest, RangeRegistration) {
    // A context of its own, with only a control socket, so this registration does not mix with the
    // one made in SetUp().
    Harness other("range");
    other.connect_control();
    quorz_action_cbs ac{};
    std::snprintf(ac.actionpoint, sizeof ac.actionpoint, "rp");
    ac.init = a_init;
    ac.action = a_action;
    ac.command = a_command;
    // The command callback alone is enough for the refusal, before anything is sent: the message
    // checked at the end is the first one on this socket.
    EXPECT_EQ(quorz_register_range_action_callbacks(other.dx, &ac, nullptr, nullptr, 0, "/a"),
              QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(),
                 "Range registration must have action() and not command() or completion() "
                 "callback\n");
    ac.command = nullptr;
    quorz_value_t lo{}, hi{};
    // Both ends of the range are integers and there is one key, so the bounds appear in the
    // message as {1} and {9}.
    lo.type = hi.type = C_INT32;
    lo.val.i32 = 1;
    hi.val.i32 = 9;
    // Stands in for the path parser: it ignores the text "/a" and always writes the list [3],
    // which makes the path in the expected message predictable.
    quorz_dp_set_path_formatter([](quorz::term::Encoder &enc, const char *, va_list, int *rel) {
        *rel = 0;
        enc.list_header(1);
        enc.int64(3);
        enc.nil();
        return true;
    });
    EXPECT_EQ(quorz_register_range_action_callbacks(other.dx, &ac, &lo, &hi, 1, "/a"), QUORZ_OK);
    // The formatter is set without naming a context, so it has to be removed here or it would stay
    // in force for later tests.
    quorz_dp_set_path_formatter(nullptr);
    EXPECT_EQ(other.recv(other.ctl_peer), "{4,5,{132,rp,5,0,1,0,[3],{1},{9}}}");
}

TEST_F(ActionTest, SocketsClosedMidActionGiveEofAndReleaseFreesAll) {
    // Session 1's action is delayed, session 2 is closed by the daemon while
    // its own action is delayed: both records live on until the release.
    acts.action = [](quorz_user_info *, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *,
                     int) { return QUORZ_DELAYED_RESPONSE; };
    init_ok(1, 1);
    EXPECT_EQ(callback(152, action_payload, 2, 1), QUORZ_DELAYED_RESPONSE);
    init_ok(3, 2);
    EXPECT_EQ(callback(152, action_payload, 4, 2), QUORZ_DELAYED_RESPONSE);
    // Fetched while the session can still be looked up; after the close below, this pointer is the
    // only way for the test to reach the record.
    quorz_user_info *s2 = session(2);
    B close;
    close.tuple(4).i(41).i(5).i(5).i(2);
    h->send(h->ctl_peer, close);
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{90,5,5,ok}");
    // The session is gone for lookups while its record still exists, so code holding the pointer
    // must not expect to find it by usid.
    EXPECT_EQ(quorz::dp::usess_get(h->dx, 2), nullptr);
    EXPECT_EQ(s2->refc, 1);  // the action's reference keeps it
    // The action socket closes with both replies outstanding; session 1's
    // reply fails, session 2's never comes.
    ::close(h->wk_peer[0]);
    // Emptied so that the harness is not left with a descriptor that is already closed.
    h->wk_peer.clear();
    // The reply cannot be delivered, yet the action counts as finished: the reference is released
    // and the state is idle, so a lost socket does not block the session.
    EXPECT_EQ(quorz_action_delayed_reply_ok(session(1)), QUORZ_EOF);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LOST_CONNECTION);
    expect_settled(1);
    // The library notices the closed socket by itself when it next reads from it, separately from
    // the failed reply above.
    EXPECT_EQ(ready_wk(), QUORZ_EOF);
    init_ok(6, 1);  // session 1 is free for another action
    ::close(h->ctl_peer);
    h->ctl_peer = -1;
    EXPECT_EQ(ready_ctl(), QUORZ_EOF);
    // The harness releases the context with session 1's action pending.
}

TEST_F(ActionTest, OutOfMemoryLeavesTheSessionSettled) {
    // The nth allocation of the callback request fails, for each n
    // until the request goes through: the daemon gets a well-formed answer or
    // none, the session ends idle with no reference held, nothing leaks.
    acts.action = [](quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *p,
                     int n) { return quorz_action_reply_values(u, p, n); };
    // Both parameters return because the callback sends back what it was given, so the full answer
    // needs decoding and encoding to succeed.
    const std::string full = "{28,2,5,{hxml,[{[1|10],42},{[1|11],<<\"x\">>}]}}";
    std::set<std::string> answers;
    // The bound only keeps the loop finite. If no request ever went through, the check for the
    // full answer after the loop would fail.
    for (long n = 1; n < 200; ++n) {
        SCOPED_TRACE(n);
        init_ok(static_cast<int>(n));
        // Armed after the init, so that the count starts with the callback request and the init
        // cannot be the one to fail.
        quorz::mem::testing::fail_once(n);
        callback(152, action_payload);
        // Disarmed before the reply is read, because the test's own allocations must not fail when
        // the request made fewer than n.
        quorz::mem::testing::reset();
        // No message at all is recorded as an empty string, so silence counts as one of the
        // possible answers.
        std::string reply = h->quiet(h->wk_peer[0]) ? "" : wk_reply();
        answers.insert(reply);
        expect_settled();
        // A full answer means that the armed failure no longer affects the request, so larger
        // values of n would add nothing.
        if (reply == full) break;
        EXPECT_TRUE(reply.empty() || reply == "{28,2,5,{}}" ||
                    reply.rfind("{28,2,5,error,", 0) == 0)
            << reply;
    }
    EXPECT_TRUE(answers.count(full));
    EXPECT_GE(answers.size(), 2u);  // a failure was answered too
}
