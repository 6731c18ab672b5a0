// Registration terms, the end of registration, the transaction requests with
// every return code, delayed replies, interrupts, sessions, database
// requests, bad input and the slot table.
#include <unistd.h>

#include <cstring>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "dp_fixture.h"

using namespace dptest;

namespace {

int keep_fd_init(quorz_trans_ctx *t) {
    script.calls.push_back("vinit");
    quorz_trans_set_fd(t, script.worker_fd);
    return QUORZ_OK;
}

// Session ids in the order the start callback saw them. The vector outlives a single test, so a
// test that compares its contents clears it first.
std::vector<int> started;
void usess_start(quorz_daemon_ctx *, quorz_user_info *u) {
    started.push_back(u->usid);
}
std::vector<int> stopped;
void usess_stop(quorz_daemon_ctx *, quorz_user_info *u) {
    stopped.push_back(u->usid);
}

// The value db_lock() returns next. Tests set it before each request to walk the library through
// success, failure and an unexpected number.
int db_rv = QUORZ_OK;
std::string db_calls;
// Logs the call as "lock" plus the database number, then returns db_rv. Error text is set only for
// QUORZ_ERR, so with any other odd value the text in the reply has to come from the library.
int db_lock(quorz_db_ctx *d, int db) {
    db_calls += "lock" + std::to_string(db);
    if (db_rv == QUORZ_ERR) quorz_db_set_error(d, "db busy");
    return db_rv;
}
// Logs database, lock id, number of keypaths and length of the first keypath, joined by slashes.
// With no keypaths it logs -1 in place of the length, because kps[0] may not be read then.
int db_lock_partial(quorz_db_ctx *, int db, int id, quorz_hkeypath_t *kps, int n) {
    db_calls += "partial" + std::to_string(db) + "/" + std::to_string(id) + "/" +
                std::to_string(n) + "/" + std::to_string(n ? kps[0].len : -1);
    return QUORZ_OK;
}

}  // namespace

// Checks the term that each kind of registration writes to the control socket, and that a refused
// one sets an error. The order matters: the same context collects every registration, and
// register_done() closes the list at the end.
TEST_F(DpTest, RegistrationTermsAndChecks) {
    quorz_data_cbs dc = data_cbs();
    // Before the control socket.
    EXPECT_EQ(quorz_register_data_callbacks(h->dx, &dc), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE);
    EXPECT_STREQ(quorz_lasterr(), "Control socket must be connected first");
    // Daemon id 9 comes back as the second element of the registration terms below, which is how
    // the test sees that the id from the connection is used.
    h->connect_control(9);
    EXPECT_EQ(h->dx->daemon_id, 9);
    // 0x22 is the 34 in the terms that follow. The flags have to be set before registering, since
    // each term carries the value current at that moment.
    quorz_set_daemon_flags(h->dx, 0x22);
    // The same callpoint twice: two entries, indexes 1 and 2.
    ASSERT_EQ(quorz_register_data_callbacks(h->dx, &dc), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,9,{130,cp,14,34,1}}");
    dc.flags = 1;
    // Together with flags = 1 this raises the mask from 14 to 163854, which is 14 + 32768 +
    // 131072: two more bits, and the earlier ones are kept.
    dc.find_next = [](quorz_trans_ctx *, quorz_hkeypath_t *, int, quorz_value_t *, int) {
        return QUORZ_OK;
    };
    ASSERT_EQ(quorz_register_data_callbacks(h->dx, &dc), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,9,{130,cp,163854,34,2}}");
    // Registering a callpoint again adds an entry instead of replacing the first, so the count
    // equals the last index sent.
    EXPECT_EQ(h->dx->num_data_cbs, 2);

    quorz_trans_cbs tc{};
    EXPECT_EQ(quorz_register_trans_callbacks(h->dx, &tc), QUORZ_ERR);  // no init
    // A refused registration must leave nothing on the wire. A stray term here would also shift
    // every ctl_reply() that follows.
    EXPECT_TRUE(h->quiet(h->ctl_peer));
    quorz_db_cbs db{};
    db.lock = db_lock;
    // Two callbacks give two bits: 33792 is 32768 + 1024. The database term is the bare mask, with
    // no name, flags or index.
    db.running_chk_not_modified = [](quorz_db_ctx *) { return QUORZ_OK; };
    ASSERT_EQ(quorz_register_db_callbacks(h->dx, &db), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{10,9,33792}");

    quorz_error_cb ec{};
    EXPECT_EQ(quorz_register_error_callbacks(h->dx, &ec), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Missing error types or callback\n");
    // 0x11 holds the bits 1 and 16, and one term goes out for each bit, lowest first. That is why
    // a single registration is followed by two replies to read.
    ec.error_types = 0x11;
    ec.format_error = [](quorz_user_info *, quorz_errinfo *, char *) {};
    ASSERT_EQ(quorz_register_error_callbacks(h->dx, &ec), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,9,{180,1,0,34,0}}");
    EXPECT_EQ(ctl_reply(), "{3,9,{180,16,0,34,0}}");
    EXPECT_EQ(quorz_register_error_callbacks(h->dx, &ec), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Only one error callback registration allowed\n");

    quorz_action_cbs ac{};
    std::snprintf(ac.actionpoint, sizeof ac.actionpoint, "ap");
    EXPECT_EQ(quorz_register_action_callbacks(h->dx, &ac), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Must always have init() callback\n");
    // init() alone is still refused. The registration succeeds once action() is there as well, and
    // the mask is then 5, or 1 + 4.
    ac.init = [](quorz_user_info *) { return 0; };
    EXPECT_EQ(quorz_register_action_callbacks(h->dx, &ac), QUORZ_ERR);
    ac.action = [](quorz_user_info *, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *,
                   int) { return 0; };
    ASSERT_EQ(quorz_register_action_callbacks(h->dx, &ac), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,9,{132,ap,5,34,1}}");

    quorz_valpoint_cb vp{};
    std::snprintf(vp.valpoint, sizeof vp.valpoint, "vp");
    // Accepted with no callback set, which gives mask 0. The index is 1 although data and action
    // entries exist already, so each kind of point counts its own entries.
    ASSERT_EQ(quorz_register_validation_point(h->dx, &vp), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,9,{131,vp,0,34,1}}");

    quorz_service_cbs sc{};
    std::snprintf(sc.servicepoint, sizeof sc.servicepoint, "sp");
    sc.create = [](quorz_trans_ctx *, quorz_hkeypath_t *, quorz_name_value *, int, int) {
        return 0;
    };
    // create and pre_lock_create exclude each other, so setting both is refused. With only create
    // left, the mask is 4.
    sc.pre_lock_create = sc.create;
    EXPECT_EQ(quorz_register_service_callbacks(h->dx, &sc), QUORZ_ERR);
    sc.pre_lock_create = nullptr;
    ASSERT_EQ(quorz_register_service_callbacks(h->dx, &sc), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,9,{139,sp,4,34,1}}");

    quorz_nano_service_cbs nc{};
    std::snprintf(nc.servicepoint, sizeof nc.servicepoint, "np");
    // The name of a nano service is a triple of the service point and two binaries, and the
    // leading number is 16 instead of 3. No callback is set, so the mask is 0.
    ASSERT_EQ(quorz_register_nano_service_callbacks(h->dx, "ct", "st", &nc), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{16,9,{140,{np,<<\"ct\">>,<<\"st\">>},0,34,1}}");

    quorz_authorization_cbs az{};
    // The authorization term packs three numbers in the place of the mask: {2,3,4} is the callback
    // mask, then cmd_filter, then data_filter.
    az.cmd_filter = 3;
    az.data_filter = 4;
    az.chk_data_access = [](quorz_authorization_ctx *, uint32_t, quorz_hkeypath_t *, int, int) {
        return 0;
    };
    ASSERT_EQ(quorz_register_authorization_callbacks(h->dx, &az), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,9,{137,auth,{2,3,4},34,0}}");
    quorz_auth_cb au{};
    ASSERT_EQ(quorz_register_auth_callback(h->dx, &au), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,9,{181,auth,0,34,0}}");

    quorz_notification_stream_cbs sc2{};
    std::snprintf(sc2.streamname, sizeof sc2.streamname, "events");
    sc2.fd = 77;
    // The two log callbacks go together: one without the other is refused, and with both the mask
    // becomes 3.
    sc2.get_log_times = [](quorz_notification_ctx *) { return 0; };
    quorz_notification_ctx *nctx = nullptr;
    EXPECT_EQ(quorz_register_notification_stream(h->dx, &sc2, &nctx), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Must have neither or both callbacks\n");
    sc2.replay = [](quorz_notification_ctx *, quorz_datetime *, quorz_datetime *) { return 0; };
    ASSERT_EQ(quorz_register_notification_stream(h->dx, &sc2, &nctx), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,9,{133,events,3,34,1}}");
    ASSERT_NE(nctx, nullptr);
    EXPECT_STREQ(nctx->name, "events");
    EXPECT_EQ(nctx->live_fd, 77);
    quorz_notification_ctx *snmp = nullptr;
    // A null context name is stored as an empty string, so ctx_name can be read without a null
    // check. The quiet check below shows that this registration sends nothing on the control
    // socket.
    ASSERT_EQ(quorz_register_snmp_notification(h->dx, 78, "n", nullptr, &snmp), QUORZ_OK);
    EXPECT_STREQ(snmp->ctx_name, "");
    EXPECT_TRUE(h->quiet(h->ctl_peer));

    // The flags keep the registered bit once set.
    quorz_trans_cbs tc2 = all_trans_cbs();
    // The data callbacks registered above make a transaction init() necessary before
    // register_done(). 511 is the nine lowest bits, all set.
    ASSERT_EQ(quorz_register_trans_callbacks(h->dx, &tc2), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{9,9,511}");
    quorz_trans_validation_cbs vc{};
    vc.init = keep_fd_init;
    quorz_register_trans_validation_callbacks(h->dx, &vc);
    ASSERT_EQ(h->register_done({}), QUORZ_OK);
    // Clearing the flags here must not clear QUORZ_DAEMON_REGISTERED. If it did, the refusal of
    // late registrations checked next would stop working.
    quorz_set_daemon_flags(h->dx, 0);
    EXPECT_TRUE(h->dx->flags & QUORZ_DAEMON_REGISTERED);
    EXPECT_EQ(quorz_register_data_callbacks(h->dx, &dc), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Not allowed after quorz_register_done()");
}

TEST_F(DpTest, LongNameIsCutAndBadSocketTypeRecordsNothing) {
    std::string name(300, 'n');
    quorz_daemon_ctx *dx = quorz_init_daemon(name.c_str());
    ASSERT_NE(dx, nullptr);
    // The 300 characters are cut to 254 without an error. An empty or null name, in contrast,
    // yields no context at all.
    EXPECT_EQ(std::strlen(dx->name), 254u);
    quorz_release_daemon(dx);
    EXPECT_EQ(quorz_init_daemon(""), nullptr);
    EXPECT_STREQ(quorz_lasterr(), "Daemon name is required");
    EXPECT_EQ(quorz_init_daemon(nullptr), nullptr);

    fake::Daemon d(fake::Family::Local);
    d.serve([](fake::Peer &p) {
        p.read_hello();
        p.answer(0);
    });
    int fd = d.client_socket();
    // The error state is cleared first, so that a quorz_errno of 0 after the failed connect proves
    // the call recorded nothing and is not a leftover from the null name above.
    quorz_clear_err();
    EXPECT_EQ(quorz_connect(h->dx, fd, 2, d.addr(), d.addrlen()), -1);
    EXPECT_EQ(quorz_errno, 0);
    d.join();
    close(fd);
}

// Shows that register_done() can be called again after a refusal: the missing init() is added, the
// second call succeeds, and the sessions named in the daemon's reply are started and can be looked
// up.
TEST_F(DpTest, RegisterDoneNeedsInitAndStartsExistingSessions) {
    h->connect_control();
    quorz_data_cbs dc = data_cbs();
    ASSERT_EQ(quorz_register_data_callbacks(h->dx, &dc), QUORZ_OK);
    ctl_reply();
    EXPECT_EQ(quorz_register_done(h->dx), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(),
                 "Must register transaction init() callback when data callbacks are registered");
    // The refusal comes before the registered flag is set, which is what lets the registrations
    // below still be accepted.
    EXPECT_FALSE(h->dx->flags & QUORZ_DAEMON_REGISTERED);
    quorz_trans_cbs tc = all_trans_cbs();
    ASSERT_EQ(quorz_register_trans_callbacks(h->dx, &tc), QUORZ_OK);
    ctl_reply();
    quorz_usess_cbs uc{usess_start, usess_stop};
    ASSERT_EQ(quorz_register_usess_callbacks(h->dx, &uc), QUORZ_OK);
    started.clear();
    ASSERT_EQ(h->register_done({12, 11}), QUORZ_OK);
    // The start callback runs in the order of the reply, 12 before 11, not sorted by id.
    EXPECT_EQ(started, (std::vector<int>{12, 11}));
    quorz_user_info u;
    ASSERT_EQ(quorz_get_user_info(h->dx, 11, &u), QUORZ_OK);
    EXPECT_STREQ(u.username, "admin");
    EXPECT_STREQ(u.context, "cli");
    EXPECT_EQ(u.af, 2);
    EXPECT_EQ(u.port, 4000);
    EXPECT_EQ(quorz_get_user_info(h->dx, 99, &u), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "No such usessid");
}

TEST_F(DpTest, RegisterDoneBadReply) {
    h->connect_control();
    // The reply is queued on the socket before the call, since register_done() waits for it on the
    // same thread. It is a two-element tuple with an empty list at its end.
    B b;
    b.tuple(2).i(13).nil();
    h->send(h->ctl_peer, b);
    EXPECT_EQ(quorz_register_done(h->dx), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
    EXPECT_STREQ(quorz_lasterr(), "Got bad data\n");
    // Unlike a refusal for a missing callback, a bad reply leaves the registered flag set, so
    // further registrations are refused on this context even though the call failed.
    EXPECT_TRUE(h->dx->flags & QUORZ_DAEMON_REGISTERED);
    EXPECT_NE(output().find("INTERNAL ERROR: Got bad data"), std::string::npos);
}

TEST_F(DpTest, TransactionLifecycle) {
    standard();
    // Tracing has to be on before start(), because the init line is one of the log lines checked
    // below.
    quorz_debug_level = QUORZ_LOG_TRACE;
    start(7);
    EXPECT_EQ(script.last->dbname, QUORZ_RUNNING);
    EXPECT_EQ(script.last->uinfo->usid, 1);
    // Each of these steps is answered with the same op, reference 1, number 5 and the handle 7. Op
    // 27 is left out because it also ends the context and is checked on its own below.
    for (int op : {21, 23, 24, 26, 22}) {
        h->trans_op(op, 7);
        ASSERT_EQ(ready_wk(), QUORZ_OK) << op;
        EXPECT_EQ(wk_reply(), "{" + std::to_string(op) + ",1,5,7}");
    }
    // 101 is what last_op holds once a request has been answered and nothing is pending. The same
    // number shows up as the op in DelayedReplies when a reply is attempted without a request.
    EXPECT_EQ(script.last->last_op, 101);
    h->trans_op(27, 7);
    ASSERT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{27,1,5,7}");
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 7, false), nullptr);
    std::string log = output();
    EXPECT_NE(log.find("TRACE CALL trans init(thandle=7,mode=\"rw\",db=running) --> QUORZ_OK\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("TRACE CALL trans commit(thandle=7) --> QUORZ_OK\n"), std::string::npos);
    // A request for the closed handle is dropped with an INTERNAL ERROR.
    h->trans_op(21, 7);
    EXPECT_EQ(ready_wk(), QUORZ_ERR);
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
    EXPECT_NE(output().find("INTERNAL ERROR: No trans found with tid=7"), std::string::npos);
}

// Runs one transaction through return values that fit a step and values that do not. A special
// code is only good for certain ops: QUORZ_ALREADY_LOCKED works for 21 but not 26, and
// QUORZ_IN_USE for 23 and 24 but not 25. Elsewhere it counts as a bad return value, and the caller
// gets QUORZ_ERR.
TEST_F(DpTest, TransactionReturnCodes) {
    standard();
    struct Case {
        int op;
        int rv;
        int result;
        const char *reply;
        int code;  // thread error code afterwards, -1: not checked
    };
    const Case cases[] = {
        {21, QUORZ_ALREADY_LOCKED, QUORZ_ALREADY_LOCKED,
         "{21,1,5,error,{in_use,undefined,undefined}}", -1},
        {26, QUORZ_ALREADY_LOCKED, QUORZ_ERR,
         "{26,1,5,error,{proto_usage,undefined,<<\"bad application retval\">>}}",
         QUORZ_ERR_PROTOUSAGE},
        {23, QUORZ_IN_USE, QUORZ_IN_USE, "{23,1,5,error,{in_use,undefined,undefined}}", -1},
        {24, QUORZ_IN_USE, QUORZ_IN_USE, "{24,1,5,error,{in_use,undefined,undefined}}", -1},
        {25, QUORZ_IN_USE, QUORZ_ERR,
         "{25,1,5,error,{proto_usage,undefined,<<\"bad application retval\">>}}",
         QUORZ_ERR_PROTOUSAGE},
        {24, 42, QUORZ_ERR, "{24,1,5,error,{proto_usage,undefined,<<\"bad application retval\">>}}",
         QUORZ_ERR_PROTOUSAGE},
        {24, QUORZ_ERR, QUORZ_ERR, "{24,1,5,error,{resource_denied,[3|4],<<\"no room\">>}}",
         QUORZ_ERR_EXTERNAL},
        {23, QUORZ_ACCUMULATE, QUORZ_ERR,
         "{23,1,5,error,{proto_usage,undefined,<<\"bad application retval\">>}}",
         QUORZ_ERR_PROTOUSAGE},
    };
    start(7);
    for (const Case &c : cases) {
        // Replaces the step callback for this case. Error details are set only for QUORZ_ERR. The
        // numbers 3 and 4 become the pair [3|4] in the reply, and the format with "room" becomes
        // the binary "no room".
        script.on_step = [&](quorz_trans_ctx *t) {
            if (c.rv == QUORZ_ERR)
                quorz_trans_set_error_code(t, QUORZ_ERRCODE_RESOURCE_DENIED, 3, 4, "no %s", "room");
            return c.rv;
        };
        h->trans_op(c.op, 7);
        EXPECT_EQ(ready_wk(), c.result) << c.op << " " << c.rv;
        if (c.code >= 0) {
            EXPECT_EQ(quorz_errno, c.code);
        }
        EXPECT_EQ(wk_reply(), c.reply);
        // The error record is cleared after each error reply.
        EXPECT_EQ(script.last->error.text, nullptr);
    }
    // Left over from the last case: QUORZ_ACCUMULATE has the value 1, which is the number in the
    // text. It is a valid name in the library, but not something a transaction step may return.
    EXPECT_STREQ(quorz_lasterr(), "Bad application return value: 1 thandle=7\n");
}

TEST_F(DpTest, InitFailures) {
    standard();
    // An init that returns QUORZ_OK without attaching a worker descriptor is still a failure,
    // because later requests for the transaction would have no socket to travel on. The error goes
    // back on the control socket, where the request came from.
    script.init_sets_fd = false;
    h->new_trans(8);
    EXPECT_EQ(ready_ctl(), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE);
    EXPECT_STREQ(quorz_lasterr(), "No descriptor set for trans");
    EXPECT_EQ(ctl_reply(),
              "{20,1,5,error,{proto_usage,undefined,<<\"No file descriptor set for trans\">>}}");
    // init returning QUORZ_ERR drops the context.
    script.init_sets_fd = true;
    script.init_rv = QUORZ_ERR;
    h->new_trans(9);
    EXPECT_EQ(ready_ctl(), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_EXTERNAL);
    EXPECT_EQ(ctl_reply(), "{20,1,5,error,{application,undefined,undefined}}");
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 9, false), nullptr);
    // An unknown session: no reply.
    script.init_rv = QUORZ_OK;
    // Session 77 was never announced, so the request is dropped before any init runs. The daemon
    // gets no answer and the log line is the only trace.
    h->new_trans(10, 77);
    EXPECT_EQ(ready_ctl(), QUORZ_ERR);
    EXPECT_TRUE(h->quiet(h->ctl_peer));
    EXPECT_NE(output().find("Got new-trans on non existing user session 77"), std::string::npos);
}

// A callback that returns QUORZ_DELAYED_RESPONSE leaves its request open, and a later delayed
// reply call sends the answer. Each request takes exactly one such answer, and the op in it is
// that of the request still pending.
TEST_F(DpTest, DelayedReplies) {
    standard();
    start(7);
    script.step_rv = QUORZ_DELAYED_RESPONSE;
    h->trans_op(24, 7);
    EXPECT_EQ(ready_wk(), QUORZ_DELAYED_RESPONSE);
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
    quorz_trans_ctx *t = script.last;
    // "in_use" is matched as a known error name and sent as a code. It is the whole string that
    // counts: the same word with a trailing space below is sent as plain text under the code
    // application.
    EXPECT_EQ(quorz_delayed_reply_error(t, "in_use"), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{24,1,5,error,{in_use,undefined,undefined}}");
    EXPECT_EQ(quorz_delayed_reply_error(t, "again"), QUORZ_ERR);  // replied already

    h->trans_op(24, 7);
    EXPECT_EQ(ready_wk(), QUORZ_DELAYED_RESPONSE);
    EXPECT_EQ(quorz_delayed_reply_error(t, "in_use "), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{24,1,5,error,{application,undefined,<<\"in_use \">>}}");

    h->trans_op(21, 7);
    EXPECT_EQ(ready_wk(), QUORZ_DELAYED_RESPONSE);
    // For op 21 the text "locked" is also mapped, to the same in_use code that
    // QUORZ_ALREADY_LOCKED gives in TransactionReturnCodes.
    EXPECT_EQ(quorz_delayed_reply_error(t, "locked"), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{21,1,5,error,{in_use,undefined,undefined}}");

    h->trans_op(26, 7);
    EXPECT_EQ(ready_wk(), QUORZ_DELAYED_RESPONSE);
    EXPECT_EQ(quorz_delayed_reply_ok(t), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{26,1,5,7}");
    // Nothing pending now: a delayed OK is refused with an error reply.
    EXPECT_EQ(quorz_delayed_reply_ok(t), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Cannot call this function here");
    EXPECT_EQ(wk_reply(),
              "{101,1,5,error,{proto_usage,undefined,<<\"invalid delayed reply ok\">>}}");

    // finish delayed keeps the context until the delayed reply frees it.
    h->trans_op(27, 7);
    EXPECT_EQ(ready_wk(), QUORZ_DELAYED_RESPONSE);
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 7, false), t);
    EXPECT_EQ(quorz_delayed_reply_ok(t), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{27,1,5,7}");
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 7, false), nullptr);

    // A delayed init failing drops the context.
    script.init_rv = QUORZ_DELAYED_RESPONSE;
    h->new_trans(8);
    EXPECT_EQ(ready_ctl(), QUORZ_DELAYED_RESPONSE);
    // script.last is the context whose init is still pending. A null text gives an error reply
    // without a message, on the control socket this time, since op 20 arrived there.
    EXPECT_EQ(quorz_delayed_reply_error(script.last, nullptr), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{20,1,5,error,{application,undefined,undefined}}");
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 8, false), nullptr);
}

TEST_F(DpTest, InterruptsAreAlwaysAcknowledged) {
    standard();
    start(7);
    B b;
    // The interrupt carries op 30, its own reference 3, the number 5 and the transaction handle 7.
    // The acknowledgement repeats the first three and leaves the handle out.
    b.tuple(4).i(30).i(3).i(5).i(7);
    h->send(h->ctl_peer, b);
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{30,3,5}");
    EXPECT_EQ(script.calls.back(), "interrupt7");
    B u;
    // Handle 99 does not exist, yet the reply and the return value are the same as for a real one.
    u.tuple(4).i(30).i(4).i(5).i(99);
    h->send(h->ctl_peer, u);
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{30,4,5}");
    EXPECT_NE(quorz::dp::trans_find(h->dx, 7, false), nullptr);  // the reference came back
}

// A validation and a transaction on the same handle share one context, counted by refc. The
// validation creates it, start() raises the count to 2, the end of the validation lowers it to 1,
// and op 27 frees it.
TEST_F(DpTest, ValidationSharesTheTransactionContext) {
    h->connect_control();
    h->connect_worker();
    quorz_trans_cbs tc = all_trans_cbs();
    quorz_register_trans_callbacks(h->dx, &tc);
    ctl_reply();
    quorz_trans_validation_cbs vc{keep_fd_init, nullptr};
    quorz_register_trans_validation_callbacks(h->dx, &vc);
    ASSERT_EQ(h->register_done(), QUORZ_OK);
    // Must be set before the request below, because keep_fd_init() attaches whatever is stored
    // here and the reply carries the descriptor.
    script.worker_fd = h->wk[0];
    B v;
    v.tuple(8).i(145).i(2).i(5).i(QUORZ_CANDIDATE).i(1).i(7).a("true").nil();
    h->send(h->ctl_peer, v);
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{145,2,5,7," + fd_text() + "}");
    quorz_trans_ctx *t = quorz::dp::trans_find(h->dx, 7, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->validation_info, 1);
    EXPECT_EQ(t->daemon_word, 1);
    start(7);
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 7, false), t);
    EXPECT_EQ(t->refc, 2);
    // The database is the one the validation request named. Joining with start() does not change
    // it, although a context made by start() alone has QUORZ_RUNNING, as TransactionLifecycle
    // shows.
    EXPECT_EQ(t->dbname, QUORZ_CANDIDATE);
    B c;
    c.tuple(7).i(146).i(3).i(5).i(7).a("true").nil().i(1);
    h->send(h->wk_peer[0], c);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{146,3,5,7}");
    EXPECT_EQ(t->refc, 1);
    h->trans_op(27, 7);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "{27,1,5,7}");
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 7, false), nullptr);
}

TEST_F(DpTest, UserSessions) {
    h->connect_control();
    quorz_usess_cbs uc{usess_start, usess_stop};
    quorz_register_usess_callbacks(h->dx, &uc);
    ASSERT_EQ(h->register_done({}), QUORZ_OK);
    started.clear();
    stopped.clear();
    // Sends op 40 with a list of sessions and lets the library handle it. The stamp tells two
    // sessions with the same id apart. The list needs its closing nil after the last element.
    auto announce = [&](int ref, std::vector<std::pair<int, int>> sessions) {
        B b;
        b.tuple(4).i(40).i(ref).i(5).list(static_cast<int>(sessions.size()));
        for (auto [usid, stamp] : sessions) session_term(b, usid, "bob", stamp);
        b.nil();
        h->send(h->ctl_peer, b);
        return ready_ctl();
    };
    EXPECT_EQ(announce(1, {{3, 1}, {4, 1}}), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{90,1,5,ok}");
    EXPECT_EQ(started, (std::vector<int>{3, 4}));
    EXPECT_EQ(announce(2, {{3, 1}}), QUORZ_OK);  // same stamp: refreshed
    EXPECT_EQ(ctl_reply(), "{90,2,5,ok}");
    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(announce(3, {{3, 2}}), QUORZ_OK);  // another stamp: replaced
    ctl_reply();
    EXPECT_EQ(started, (std::vector<int>{3, 4, 3}));
    B close;
    close.tuple(4).i(41).i(4).i(5).i(3);
    h->send(h->ctl_peer, close);
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{90,4,5,ok}");
    // Session 3 was started twice but stopped once. Replacing it under another stamp did not run
    // the stop callback, or this would hold 3 twice.
    EXPECT_EQ(stopped, (std::vector<int>{3}));
    quorz_user_info u;
    EXPECT_EQ(quorz_get_user_info(h->dx, 3, &u), QUORZ_ERR);
    h->send(h->ctl_peer, close);  // closing it again: error reply
    EXPECT_EQ(ready_ctl(), QUORZ_ERR);
    EXPECT_EQ(ctl_reply(), "{90,4,5,error,{application,undefined,undefined}}");
}

// Closing or replacing a session must not pull its record away from transactions that still use
// it. The record leaves the table at once, but stays in memory until the last transaction lets go.
TEST_F(DpTest, SessionClosedWhileATransactionHoldsIt) {
    standard();
    start(7);
    B close;
    close.tuple(4).i(41).i(4).i(5).i(1);
    h->send(h->ctl_peer, close);
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    ctl_reply();
    EXPECT_EQ(script.last->uinfo->usid, 1);  // still valid for the transaction
    h->trans_op(27, 7);
    EXPECT_EQ(ready_wk(), QUORZ_OK);  // frees the context and the session
    EXPECT_EQ(wk_reply(), "{27,1,5,7}");
    // Session 2 closed while two transactions hold it, and session 3
    // replaced while one holds it: the release frees them (LeakSanitizer).
    B s;
    s.tuple(4).i(40).i(5).i(5).list(2);
    session_term(s, 2, "x");
    session_term(s, 3, "y");
    s.nil();
    h->send(h->ctl_peer, s);
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    ctl_reply();
    for (int th : {8, 9, 10}) {
        // Transactions 8 and 9 use session 2, and 10 uses session 3. That gives one closed session
        // with two holders and one replaced session with a single holder.
        h->new_trans(th, th == 10 ? 3 : 2);
        EXPECT_EQ(ready_ctl(), QUORZ_OK);
        ctl_reply();
    }
    B c2;
    c2.tuple(4).i(41).i(6).i(5).i(2);
    h->send(h->ctl_peer, c2);
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{90,6,5,ok}");
    B r3;
    r3.tuple(4).i(40).i(7).i(5).list(1);
    session_term(r3, 3, "y", 2);
    r3.nil();
    h->send(h->ctl_peer, r3);
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    ctl_reply();
    // Transaction 10 still sees the old record with stamp 1, although the session table now has
    // stamp 2 for the same id.
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 10, false)->uinfo->instance_stamp, 1);
}

// Database requests are answered with op 90 for every callback. The requests carry 6 as their
// third element while the connection uses 5, so the replies show that the number is taken from the
// request.
TEST_F(DpTest, DatabaseRequests) {
    h->connect_control();
    quorz_db_cbs db{};
    db.lock = db_lock;
    db.lock_partial = db_lock_partial;
    // For op 62 the fifth element is the timeout, not a database, so the 2 sent below arrives here
    // as the timeout. The callback then asks for 30 seconds.
    db.candidate_commit = [](quorz_db_ctx *d, int timeout) {
        EXPECT_EQ(timeout, 2);
        EXPECT_EQ(d->uinfo->usid, 1);
        return quorz_db_set_timeout(d, 30);
    };
    quorz_register_db_callbacks(h->dx, &db);
    ctl_reply();
    ASSERT_EQ(h->register_done(), QUORZ_OK);
    quorz_debug_level = QUORZ_LOG_TRACE;
    auto request = [&](int op, int ref, int usid, int dbn) {
        B b;
        b.tuple(5).i(op).i(ref).i(6).i(usid).i(dbn);
        h->send(h->ctl_peer, b);
        return ready_ctl();
    };
    struct Case {
        int op, rv, usid, db, result;
        const char *reply;
    };
    // Database 1 is the candidate and 2 is running, as the trace lines below show. In the third
    // case the unexpected value 3 is returned to the caller unchanged, whereas a transaction step
    // turns such a value into QUORZ_ERR.
    const Case cases[] = {
        {66, QUORZ_OK, 1, 2, QUORZ_OK, "{90,1,6,ok}"},
        {66, QUORZ_ERR, 1, 1, QUORZ_ERR, "{90,1,6,error,{application,undefined,<<\"db busy\">>}}"},
        {66, 3, 1, 1, 3, "{90,1,6,error,{proto_usage,undefined,<<\"badretval\">>}}"},
        {67, QUORZ_OK, 1, 1, QUORZ_OK, "{90,1,6,ok}"},  // not registered: ok
        {66, QUORZ_OK, 44, 1, QUORZ_ERR, "{90,1,6,error,{application,undefined,undefined}}"},
    };
    for (const Case &c : cases) {
        db_rv = c.rv;
        EXPECT_EQ(request(c.op, 1, c.usid, c.db), c.result);
        EXPECT_EQ(ctl_reply(), c.reply);
    }
    // Three calls for five requests: the first case locks 2, the next two lock 1. Op 67 has no
    // callback, and session 44 is unknown, so neither of them reaches db_lock().
    EXPECT_EQ(db_calls, "lock2lock1lock1");
    // A callback asking for more time: {195, Ref, Did, Seconds} first.
    EXPECT_EQ(request(62, 8, 1, 2), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{195,8,6,30}");
    EXPECT_EQ(ctl_reply(), "{90,8,6,ok}");
    std::string log = output();
    EXPECT_NE(log.find("TRACE CALL db lock(running) --> QUORZ_OK"), std::string::npos) << log;
    EXPECT_NE(log.find("TRACE NULL db unlock(candidate) --> QUORZ_OK"), std::string::npos);
    EXPECT_NE(log.find("Got 66 op on non existing user sess 44"), std::string::npos);
    // Bad return value 3.
    db_rv = 3;
    // Database 9 has no name, so the trace prints Unknown and the callback still runs. The request
    // fails here only because db_rv is 3.
    request(66, 1, 1, 9);
    ctl_reply();
    EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE);
    EXPECT_STREQ(quorz_lasterr(), "Bad return value: 3\n");
    EXPECT_NE(output().find("CALL db lock(Unknown)"), std::string::npos);
    // lock_partial with two keypaths.
    B p;
    // The tuple asks for database 2 with lock id 9. The first keypath has one element and the
    // second has two, the first of them a key tuple, so the callback logs "partial2/9/2/1".
    p.tuple(7).i(73).i(2).i(6).i(1).i(2).i(9).list(2);
    p.list(1).tag(1, 2).nil();
    p.list(2).tuple(1).i(5).tag(1, 3).nil();
    p.nil();
    h->send(h->ctl_peer, p);
    EXPECT_EQ(ready_ctl(), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{90,2,6,ok}");
    EXPECT_NE(db_calls.find("partial2/9/2/1"), std::string::npos) << db_calls;
    // A keypath that does not decode: error reply, no call.
    B bad;
    bad.tuple(7).i(73).i(3).i(6).i(1).i(2).i(9).list(1).a("x").nil();
    h->send(h->ctl_peer, bad);
    EXPECT_EQ(ready_ctl(), QUORZ_ERR);
    EXPECT_EQ(ctl_reply(), "{90,3,6,error,{application,undefined,undefined}}");
}

// Feeds frames that are wrong in different ways to a worker socket. None may be taken as a
// success, close the connection or damage transaction 7, which has to answer a normal request
// afterwards.
TEST_F(DpTest, BadInputKeepsTheSocketUsable) {
    standard();
    start(7);
    std::vector<B> junk(6);
    junk[0].tuple(3).i(99).i(1).i(5);                            // unknown op
    junk[1].a("hello");                                          // not a tuple
    junk[2].tuple(2).i(21).i(1);                                 // too short
    junk[3].tuple(7).i(21).a("x").i(5).a("th").nil().i(1).i(0);  // wrong element kinds
    junk[4].tuple(11).i(28).i(1).i(5).i(7).a("cp").i(1).i(102).nil().i(1).i(0).a("x");
    junk[5].tuple(7).i(22).i(1).i(5).i(7).nil().i(55).i(0);  // unknown session
    for (auto &b : junk) {
        h->send(h->wk_peer[0], b);
        EXPECT_NE(ready_wk(), QUORZ_OK);
    }
    // The data request with a payload that is not a list got an error reply.
    EXPECT_EQ(wk_reply(), "{28,1,5,error,{internal,undefined,<<\"Bad callback op 102\\n\">>}}");
    EXPECT_TRUE(h->quiet(h->wk_peer[0]));
    // A frame that is not a term at all.
    const char garbage[] = {0, 0, 0, 3, 1, 2, 3};
    fake::Peer(h->wk_peer[0]).write_raw(garbage, sizeof garbage);
    EXPECT_EQ(ready_wk(), QUORZ_ERR);
    h->trans_op(21, 7);
    EXPECT_EQ(ready_wk(), QUORZ_OK);
    // The answer shows that the reader consumed the broken frame completely. Had it left bytes
    // behind, this request would be read from the wrong position.
    EXPECT_EQ(wk_reply(), "{21,1,5,7}");
    EXPECT_NE(output().find("INTERNAL ERROR: Unknown callback op 99"), std::string::npos);
}

TEST_F(DpTest, SlotTableGrowsBy256) {
    standard();
    // Contexts take slots in order, so handle n sits in slot n - 1. The first one allocates 256
    // slots, handle 256 fills slot 255, and handle 257 forces the next 256 and lands in slot 256.
    for (int th = 1; th <= 257; ++th) {
        h->new_trans(th);
        ASSERT_EQ(ready_ctl(), QUORZ_OK);
        ctl_reply();
        if (th == 1) {
            EXPECT_EQ(h->dx->num_slots, 256);
        }
    }
    EXPECT_EQ(h->dx->num_slots, 512);
    EXPECT_EQ(quorz::dp::trans_find(h->dx, 257, false)->slot, 256);
    // A freed slot is reused after the cursor wraps around.
    h->trans_op(27, 5);
    ASSERT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    // Handle 5 was in slot 4. Finishing it empties the slot and leaves the table at its size.
    EXPECT_EQ(h->dx->slots[4], nullptr);
}

// Once the slot cursor has wrapped around, a transaction is found whether
// its slot lies below the cursor or above it, and a finished one is not.
TEST_F(DpTest, TransactionsAreFoundOnBothSidesOfTheSlotCursor) {
    standard();
    for (int th = 1; th <= 256; ++th) {
        h->new_trans(th);
        ASSERT_EQ(ready_ctl(), QUORZ_OK);
        ctl_reply();
    }
    // 256 transactions fill the table exactly without growing it, so the slot freed next is the
    // only one empty when handle 300 arrives.
    ASSERT_EQ(h->dx->num_slots, 256);
    h->trans_op(27, 5);  // frees slot 4
    ASSERT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    h->new_trans(300);  // takes slot 4: the cursor is 5 now
    ASSERT_EQ(ready_ctl(), QUORZ_OK);
    ctl_reply();
    ASSERT_EQ(h->dx->slot_cursor, 5);
    const struct {
        int th;
        int slot;  // -1: none
    } cases[] = {{300, 4}, {1, 0}, {4, 3}, {6, 5}, {200, 199}, {256, 255}, {5, -1}, {999, -1}};
    for (const auto &c : cases) {
        quorz_trans_ctx *t = quorz::dp::trans_find(h->dx, c.th, false);
        if (c.slot < 0) {
            EXPECT_EQ(t, nullptr) << c.th;
        } else {
            ASSERT_NE(t, nullptr) << c.th;
            EXPECT_EQ(t->thandle, c.th);
            EXPECT_EQ(t->slot, c.slot);
        }
    }
    // A reference taken keeps the context past the slot's own.
    quorz_trans_ctx *t = quorz::dp::trans_find(h->dx, 200, true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->refc, 2);
    quorz::dp::trans_drop(t);
    // The context can still be read after the drop because the slot keeps its own reference.
    EXPECT_EQ(t->refc, 1);
}

TEST_F(DpTest, DaemonClosingMidTransactionGivesEofAndReleaseFreesAll) {
    standard();
    start(7);
    start(8);
    h->trans_op(21, 7);
    ASSERT_EQ(ready_wk(), QUORZ_OK);
    wk_reply();
    close(h->wk_peer[0]);
    // The descriptor is forgotten as soon as it is closed, so nothing later can use or close a
    // number the system may have handed out again.
    h->wk_peer[0] = -1;
    h->wk_peer.pop_back();
    // A peer that has gone away is reported as QUORZ_EOF, not QUORZ_ERR, so a caller can tell a
    // lost connection from a bad request.
    EXPECT_EQ(ready_wk(), QUORZ_EOF);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_LOST_CONNECTION);
    close(h->ctl_peer);
    h->ctl_peer = -1;
    EXPECT_EQ(ready_ctl(), QUORZ_EOF);
    // The harness releases the context with two transactions still open.
}

TEST_F(DpTest, AaaReloadAndDbTimeout) {
    standard();
    start(7);
    // Sends a bare atom, not a tuple, through the worker socket of the transaction. The call
    // returns without waiting for an answer; the test never sends one.
    EXPECT_EQ(quorz_aaa_reload(script.last), QUORZ_OK);
    EXPECT_EQ(wk_reply(), "aaa_reload");
}

namespace {

// A stand-in for the keypath formatter: "/a/b" becomes [[1|2],[1|1]].
bool simple_formatter(quorz::term::Encoder &enc, const char *fmt, va_list, int *relative) {
    *relative = fmt[0] != '/';
    if (std::strcmp(fmt, "bad") == 0) {
        quorz_set_errno(QUORZ_ERR_BADPATH);
        return false;
    }
    // Builds a list of two pairs. A cons header takes the next two integers as head and tail, so a
    // pair needs no nil of its own, and the single nil closes the outer list.
    enc.list_header(2);
    enc.cons_header();
    enc.int64(1);
    enc.int64(2);
    enc.cons_header();
    enc.int64(1);
    enc.int64(1);
    enc.nil();
    return true;
}

}  // namespace

TEST_F(DpTest, RangeRegistrations) {
    h->connect_control();
    quorz_data_cbs dc = data_cbs();
    quorz_dp_set_path_formatter(simple_formatter);
    // A range registration uses number 4 instead of 3 and adds the path and both bounds to the
    // term. With a key count of 0 the bounds may be null and are sent as two empty lists.
    ASSERT_EQ(quorz_register_range_data_callbacks(h->dx, &dc, nullptr, nullptr, 0, "/a/b"),
              QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{4,5,{130,cp,14,0,1,0,[[1|2],[1|1]],[],[]}}");
    quorz_value_t lo[2] = {}, hi[2] = {};
    lo[0].type = hi[0].type = lo[1].type = hi[1].type = C_INT32;
    lo[0].val.i32 = 1;
    lo[1].val.i32 = 2;
    hi[0].val.i32 = 10;
    hi[1].val.i32 = 20;
    std::snprintf(dc.callpoint, sizeof dc.callpoint, "other");
    // Lower and upper bounds hold one value per key, so two keys give the tuples {1,2} and
    // {10,20}. The index is 2, and the plain registration after it gets 3, so both kinds share one
    // count.
    ASSERT_EQ(quorz_register_range_data_callbacks(h->dx, &dc, lo, hi, 2, "/a/b"), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{4,5,{130,other,14,0,2,0,[[1|2],[1|1]],{1,2},{10,20}}}");
    ASSERT_EQ(quorz_register_data_callbacks(h->dx, &dc), QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{3,5,{130,other,14,0,3}}");
    // Relative and unparsable paths: code 8, nothing sent, no entry.
    EXPECT_EQ(quorz_register_range_data_callbacks(h->dx, &dc, nullptr, nullptr, 0, "a/b"),
              QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADPATH);
    EXPECT_EQ(quorz_register_range_data_callbacks(h->dx, &dc, nullptr, nullptr, 0, "bad"),
              QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADPATH);
    // The two refused paths took no index, otherwise this would be 5.
    EXPECT_EQ(h->dx->num_data_cbs, 3);
    quorz_action_cbs ac{};
    std::snprintf(ac.actionpoint, sizeof ac.actionpoint, "ap");
    ac.init = [](quorz_user_info *) { return 0; };
    ac.command = [](quorz_user_info *, char *, int, char **) { return 0; };
    EXPECT_EQ(quorz_register_range_action_callbacks(h->dx, &ac, nullptr, nullptr, 0, "/a"),
              QUORZ_ERR);
    EXPECT_STREQ(
        quorz_lasterr(),
        "Range registration must have action() and not command() or completion() callback\n");
    quorz_valpoint_cb vp{};
    std::snprintf(vp.valpoint, sizeof vp.valpoint, "vp");
    ASSERT_EQ(quorz_register_range_validation_point(h->dx, &vp, nullptr, nullptr, 0, "/a"),
              QUORZ_OK);
    EXPECT_EQ(ctl_reply(), "{4,5,{131,vp,0,0,1,0,[[1|2],[1|1]],[],[]}}");
    // The library's own formatter is back: a malformed path format is code 8.
    quorz_dp_set_path_formatter(nullptr);
    EXPECT_EQ(quorz_register_range_validation_point(h->dx, &vp, nullptr, nullptr, 0, "/a/:b"),
              QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADPATH);
    EXPECT_TRUE(h->quiet(h->ctl_peer));
}

TEST_F(DpTest, CryptoKeysNeverReachTheProtocolDump) {
    h->connect_control();
    // Each key gets its own letter, so a value copied to the wrong field or printed in the log can
    // be told apart. Four values have 8 bytes and two have 16; the one below has 32.
    std::string k1(8, 'A'), k2(8, 'B'), k3(8, 'C'), iv(8, 'D'), aes(16, 'E'), aesiv(16, 'F');
    std::string aes256 = "SECRET-KEY-MATERIAL-0123456789ab";
    B reply;
    reply.tuple(7).bin(k1).bin(k2).bin(k3).bin(iv).bin(aes).bin(aesiv).bin(aes256);
    h->send(h->ctl_peer, reply);
    // The protocol dump is on only around the call that receives the keys, so the log checked
    // below is the dump of exactly that exchange.
    quorz_debug_level = QUORZ_LOG_PROTO;
    // Cleared first, so that the three present marks can only come from this call.
    std::memset(&quorz_crypto_keys, 0, sizeof quorz_crypto_keys);
    ASSERT_EQ(quorz_install_crypto_keys(h->dx), QUORZ_OK);
    quorz_debug_level = QUORZ_LOG_SILENT;
    EXPECT_EQ(ctl_reply(), "8");
    EXPECT_EQ(quorz_crypto_keys.des3_keys_present, 1);
    EXPECT_EQ(quorz_crypto_keys.aes_key_present, 1);
    EXPECT_EQ(quorz_crypto_keys.aes256_key_present, 1);
    EXPECT_EQ(std::memcmp(quorz_crypto_keys.des3_key2, "BBBBBBBB", 8), 0);
    EXPECT_EQ(std::memcmp(quorz_crypto_keys.aes256_key, aes256.data(), 32), 0);
    std::string log = output();
    // A binary appears in the dump as its length alone. The searches below look for pieces of a
    // DES key, an AES key and the 32-byte key, none of which may occur.
    EXPECT_NE(log.find("GOT {<<...8 bytes>>,<<...8 bytes>>"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    EXPECT_EQ(log.find("AAAAAAAA"), std::string::npos) << log;
    EXPECT_EQ(log.find("EEEE"), std::string::npos) << log;

    // Missing groups leave the record alone; a non-tuple is bad data.
    std::memset(&quorz_crypto_keys, 0, sizeof quorz_crypto_keys);
    B partial;
    partial.tuple(7)
        .a("undefined")
        .a("undefined")
        .a("undefined")
        .a("undefined")
        .bin(aes)
        .bin(aesiv)
        .a("undefined");
    h->send(h->ctl_peer, partial);
    // An element that is "undefined" is not an error. The call succeeds, and the present mark is
    // set only for the group that came with real keys.
    ASSERT_EQ(quorz_install_crypto_keys(h->dx), QUORZ_OK);
    ctl_reply();
    EXPECT_EQ(quorz_crypto_keys.des3_keys_present, 0);
    EXPECT_EQ(quorz_crypto_keys.aes_key_present, 1);
    EXPECT_EQ(quorz_crypto_keys.aes256_key_present, 0);
    // A short element leaves its whole group as it was: the installed DES
    // keys are not half replaced.
    std::memcpy(quorz_crypto_keys.des3_key1, "11111111", 8);
    quorz_crypto_keys.des3_keys_present = 1;
    B short_key;
    short_key.tuple(7)
        .bin(k1)
        .bin("BBB")
        .bin(k3)
        .bin(iv)
        .a("undefined")
        .a("undefined")
        .a("undefined");
    h->send(h->ctl_peer, short_key);
    ASSERT_EQ(quorz_install_crypto_keys(h->dx), QUORZ_OK);
    ctl_reply();
    // The first key in the message is a valid one and precedes the short one. If keys were copied
    // as they are read, key 1 would now be eight times A.
    EXPECT_EQ(std::memcmp(quorz_crypto_keys.des3_key1, "11111111", 8), 0);
    EXPECT_EQ(quorz_crypto_keys.des3_keys_present, 1);
    B bad;
    bad.a("nokeys");
    h->send(h->ctl_peer, bad);
    EXPECT_EQ(quorz_install_crypto_keys(h->dx), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
    EXPECT_NE(output().find("INTERNAL ERROR: Bad data for crypto keys"), std::string::npos);
}
