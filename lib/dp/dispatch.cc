// quorz_fd_ready: reads one request from a control or worker socket and
// hands it to its handler; the transaction requests and their replies.
#include <array>
#include <cstring>
#include <span>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "value/value_term.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace quorz::dp {

// The table has eight entries, so indexes 0 to 7 are valid: 2 gives "running", while 8 or -1 gives
// "Unknown" instead of reading outside the array.
const char *db_name(int db) {
    static const char *const kNames[] = {
        "not set",     "candidate",          "running", "startup", "operational",
        "transaction", "pre_commit_running", "intended"};
    return db >= 0 && db <= 7 ? kNames[db] : "Unknown";
}

// Each text ends in a newline because it completes a trace line that the "CALL ..." message left
// open. The "NULL ..." messages for unregistered callbacks carry their own newline instead.
const char *retval_text(int rv) {
    switch (rv) {
        case QUORZ_OK:
            return " --> QUORZ_OK\n";
        case QUORZ_ERR:
            return " --> QUORZ_ERR\n";
        case QUORZ_ACCUMULATE:
            return " --> QUORZ_ACCUMULATE\n";
        case QUORZ_DELAYED_RESPONSE:
            return " --> QUORZ_DELAYED_RESPONSE\n";
        case QUORZ_VALIDATION_WARN:
            return " --> QUORZ_VALIDATION_WARN\n";
        case QUORZ_ALREADY_LOCKED:
            return " --> QUORZ_ALREADY_LOCKED\n";
        case QUORZ_IN_USE:
            return " --> QUORZ_IN_USE\n";
        default:
            return " --> BADRETVAL\n";
    }
}

// Walks a list that may come as several chained cells, each with its own run of elements, until
// the tail is no longer a cons. Elements of another shape or name are skipped. If the property
// occurs twice the last one wins, and if it is absent the context keeps its earlier value.
void apply_props(quorz_trans_ctx *t, const Term &props) {
    const Term *cell = &props;
    while (cell->is_cons()) {
        for (uint32_t i = 0; i < cell->size; ++i) {
            const Term &p = (*cell)[i];
            if (p.is_tuple(2) && p[0].is_atom("snmp_request_id") && p[1].is_int())
                t->snmp_request_id = static_cast<int>(p[1].i);
        }
        cell = &cell->tail();
    }
}

// Answers the current request with {Op, Ref, Did, error, Err}, built from t->error, so the caller
// must fill that in first. The socket follows from last_op, and for callbacks also from cb_op.
int send_error_reply(quorz_trans_ctx *t) {
    if (t->replied) return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot reply twice on the same call");
    // Set before the send, so a reply whose send fails still counts as given and a second attempt
    // is refused.
    t->replied = 1;
    int fd;
    if (t->last_op == DP_NEW_TRANS || t->last_op == DP_NEW_VALIDATION) {
        // The start of a transaction or validation phase is answered on the control socket; later
        // steps are answered on the worker socket of their phase.
        fd = t->dx->ctl_sock;
    } else if (t->last_op == DP_CLOSE_VALIDATION ||
               (t->last_op == DP_CALLBACK && t->cb_op == DP_CB_VALIDATE)) {
        fd = t->vfd;
    } else {
        fd = t->fd;
    }
    OutTerm out;
    out.tuple_header(5);
    out.int64(t->last_op);
    out.int64(t->ref);
    out.int64(t->dx->daemon_id);
    out.atom("error");
    error_to_term(out, &t->error);
    return quorz_send_term(fd, out, -1, -1);
}

// Sends the success reply for a transaction or validation request. An init reply has five elements
// and tells the daemon which worker descriptor serves the phase; the other replies have four and
// go out on that worker socket.
int trans_ok_reply(quorz_trans_ctx *t) {
    int op = t->last_op;
    OutTerm out;
    int fd;
    if (op == DP_NEW_TRANS || op == DP_NEW_VALIDATION) {
        int wfd = op == DP_NEW_TRANS ? t->fd : t->vfd;
        // The init callback has to choose a worker socket with quorz_trans_set_fd before it
        // returns OK. With -1 still in place the daemon gets an error reply in place of the OK.
        if (wfd == -1) {
            error_set_text(&t->error, QUORZ_ERRCODE_PROTO_USAGE,
                           "No file descriptor set for trans");
            send_error_reply(t);
            return ret_err(QUORZ_ERR_PROTOUSAGE, "No descriptor set for trans");
        }
        out.tuple_header(5);
        out.int64(op);
        out.int64(t->ref);
        out.int64(t->dx->daemon_id);
        out.int64(t->thandle);
        out.int64(wfd);
        fd = t->dx->ctl_sock;
    } else {
        out.tuple_header(4);
        out.int64(op);
        out.int64(t->ref);
        out.int64(t->dx->daemon_id);
        out.int64(t->thandle);
        fd = op == DP_CLOSE_VALIDATION ? t->vfd : t->fd;
    }
    // Overwrites the op just answered, so code that needs it after this call must save it
    // beforehand, as trans_result and quorz_delayed_reply_ok do.
    t->last_op = DP_CB_GET_NEXT;
    return quorz_send_term(fd, out, -1, -1);
}

// Turns the return value of an application callback into the reply to the daemon and the library's
// own return code. The context must still exist here, so callers drop it only afterwards.
int trans_result(quorz_trans_ctx *t, int rv) {
    int op = t->last_op;
    switch (rv) {
        case QUORZ_OK:
            return trans_ok_reply(t);
        case QUORZ_DELAYED_RESPONSE:
            // Nothing is sent now: the application answers later through quorz_delayed_reply_ok or
            // quorz_delayed_reply_error.
            return QUORZ_DELAYED_RESPONSE;
        case QUORZ_ERR: {
            char text[256];
            // Copies the callback's error text, cut to 255 characters, before the reply is sent,
            // so that the error recorded afterwards does not depend on what happens to t->error
            // meanwhile. No text becomes an empty string.
            std::snprintf(text, sizeof text, "%s", t->error.text ? t->error.text : "");
            send_error_reply(t);
            ret_err(QUORZ_ERR_EXTERNAL, "%s", text);
            return QUORZ_ERR;
        }
        default:
            break;
    }
    // These two codes are valid only for certain steps. QUORZ_IN_USE from write_start or prepare
    // is reported to the daemon as in use and returned unchanged; the same code from commit falls
    // through to the bad return value case.
    if ((rv == QUORZ_ALREADY_LOCKED && op == DP_TRANS_LOCK) ||
        (rv == QUORZ_IN_USE && (op == DP_WRITE_START || op == DP_PREPARE))) {
        error_set_text(&t->error, QUORZ_ERRCODE_IN_USE, nullptr);
        send_error_reply(t);
        return rv;
    }
    int th = t->thandle;
    error_set_text(&t->error, QUORZ_ERRCODE_PROTO_USAGE, "bad application retval");
    send_error_reply(t);
    return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad application return value: %d thandle=%d\n", rv, th);
}

namespace {

// Switches the context to the session of usid; false when it is unknown.
bool switch_session(quorz_trans_ctx *t, int usid, const char *what) {
    // Already on the right session: no lookup is made and nothing is given back.
    if (t->uinfo && t->uinfo->usid == usid) return true;
    quorz_user_info *u = usess_get(t->dx, usid);
    if (!u) {
        quorz_internal_error("Got %s with non existing user session %d\n", what, usid);
        return false;
    }
    // The old session is released only after the new one was found, so a failed lookup leaves the
    // context with the session it had.
    usess_put(t->dx, t->uinfo);
    t->uinfo = u;
    return true;
}

// An integer element's value, 0 for any other term.
int64_t int_of(const Term &e) {
    return e.kind == Kind::Int ? e.i : 0;
}

// An index past the end reads as 0, just like a non-integer element, so the result cannot tell a
// missing value from a real 0. Callers check the tuple shape where that matters.
int64_t int_at(const Term &r, uint32_t i) {
    return i < r.size ? int_of(r[i]) : 0;
}

// Requests 20 and 145: a transaction or validation phase starts.
int new_trans(quorz_daemon_ctx *dx, const Term &r, bool validation) {
    // Without an init callback the request is refused before a context is looked up or created.
    auto cb = validation ? dx->validation.init : dx->trans.init;
    if (!cb) {
        return ret_err(QUORZ_ERR_PROTOUSAGE, validation
                                                 ? "No validation init() callback registered"
                                                 : "No transaction init() callback registered");
    }
    // 20: {20, Ref, Did, _, Db, Usid, Mode, Th, Props, Word}
    // 145: {145, Ref, Did, Db, Usid, Th, Flag, Props}
    if (!r.is_tuple(validation ? 8 : 10)) return quorz_internal_error("Bad request shape");
    // The same fields sit at different positions in the two shapes, counted from 0: the handle is
    // element 7 in request 20 but element 5 in request 145.
    int th = static_cast<int>(int_at(r, validation ? 5 : 7));
    int usid = static_cast<int>(int_at(r, validation ? 4 : 5));
    int db = static_cast<int>(int_at(r, validation ? 3 : 4));
    const Term &props = r[validation ? 7 : 8];
    // One context per handle can serve both phases, so a validation may start on a context that a
    // transaction made. Finding none is normal here and leads to a new one.
    quorz_trans_ctx *t = trans_find(dx, th, true);
    if (t) {
        if (!switch_session(t, usid, validation ? "new_validate" : "new_trans")) {
            trans_drop(t);
            return QUORZ_ERR;
        }
    } else {
        quorz_user_info *u = usess_get(dx, usid);
        if (!u) {
            return quorz_internal_error(validation
                                            ? "Got new-validation on non existing user session %d\n"
                                            : "Got new-trans on non existing user session %d\n",
                                        usid);
        }
        t = trans_create(dx, th);
        if (!t) {
            // No context took over the session, so it has to be given back here.
            usess_put(dx, u);
            quorz_dbg(QUORZ_LOG_DEBUG, "Cannot alloc trans\n");
            return QUORZ_ERR;
        }
        // From here on the context holds the session obtained above; switch_session gives it back
        // when another one replaces it.
        t->uinfo = u;
        t->dbname = db;
        // Request 145 carries neither a mode nor a word, so a context created by validation gets
        // fixed values; mode 1 is the one traced as "r". A context that already existed keeps its
        // own.
        if (validation) {
            t->mode = 1;
            t->daemon_word = 1;
        }
    }
    t->ref = static_cast<int>(int_at(r, 1));
    // Must be set before the callback runs: quorz_trans_set_fd looks at last_op to decide between
    // vfd and fd, and the replies use it to choose their socket.
    t->last_op = validation ? DP_NEW_VALIDATION : DP_NEW_TRANS;
    t->replied = 0;
    error_clear(&t->error);
    apply_props(t, props);
    if (validation) {
        // A plain assignment, which starts the flags afresh with bit 0 only; close_validation may
        // later add bit 1.
        t->validation_info = r[6].is_atom("true") ? 1 : 0;
        quorz_trace(QUORZ_LOG_TRACE, "CALL  validate init(thandle=%d)", th);
    } else {
        t->mode = static_cast<int>(int_at(r, 6));
        t->daemon_word = static_cast<int>(int_at(r, 9));
        quorz_trace(QUORZ_LOG_TRACE, "CALL trans init(thandle=%d,mode=%s,db=%s)", th,
                    t->mode == 1 ? "\"r\"" : "\"rw\"", db_name(t->dbname));
    }
    int rv = cb(t);
    if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw("%s", retval_text(rv));
    int res = trans_result(t, rv);
    // The context goes only after trans_result has sent the error reply from it. With a delayed
    // response it stays for the later answer.
    if (rv == QUORZ_ERR) trans_drop(t);
    return res;
}

// Texts for one transaction step. Both trace strings are formats that take the transaction handle
// as their single %d.
struct TransOp {
    const char *name;  // for the session switch
    const char *call;  // TRACE when registered
    const char *null;  // TRACE when missing
};

// Requests 21-27: a step of a transaction on its worker socket.
int trans_step(quorz_daemon_ctx *dx, const Term &r, int op) {
    // Indexed by op - DP_TRANS_LOCK, so the rows must follow the order of the request codes and
    // match the callback array below entry by entry. Request 23, for example, gives index 2, which
    // is write_start in both.
    static const TransOp kOps[] = {
        {"trans_lock", "CALL trans_lock(thandle=%d)", "NULL trans_lock(thandle=%d)\n"},
        {"trans_unlock", "CALL trans_unlock(thandle=%d)", "NULL trans_unlock(thandle=%d)\n"},
        {"write_start", "CALL write_start(thandle=%d)", "NULL write_start(thandle=%d)\n"},
        {"prepare", "CALL trans prepare(thandle=%d)", "NULL trans prepare(thandle=%d)\n"},
        {"abort", "CALL trans abort(thandle=%d)", "NULL trans abort(thandle=%d)\n"},
        {"commit", "CALL trans commit(thandle=%d)", "NULL trans commit(thandle=%d)\n"},
        {"close_trans", "CALL trans finish(thandle=%d)", "NULL trans finish(thandle=%d)\n"},
    };
    // Filled from the daemon context on each call, so it reflects the callbacks registered at that
    // moment; a null entry means the step has no callback.
    int (*const cbs[])(quorz_trans_ctx *) = {
        dx->trans.trans_lock, dx->trans.trans_unlock, dx->trans.write_start, dx->trans.prepare,
        dx->trans.abort,      dx->trans.commit,       dx->trans.finish};
    const TransOp &d = kOps[op - DP_TRANS_LOCK];
    auto cb = cbs[op - DP_TRANS_LOCK];
    // {Op, Ref, Did, Th, Props, Usid, Word}
    if (!r.is_tuple(7)) return quorz_internal_error("Bad request shape");
    int th = static_cast<int>(int_at(r, 3));
    quorz_trans_ctx *t = trans_find(dx, th, false);
    if (!t) return quorz_internal_error("No trans found with tid=%d\n", th);
    if (!switch_session(t, static_cast<int>(int_at(r, 5)), d.name)) return QUORZ_ERR;
    t->ref = static_cast<int>(int_at(r, 1));
    t->replied = 0;
    t->last_op = op;
    error_clear(&t->error);
    apply_props(t, r[4]);
    t->daemon_word = static_cast<int>(int_at(r, 6));
    // A step without a registered callback counts as successful and is answered with OK.
    int rv = QUORZ_OK;
    if (cb) {
        quorz_trace(QUORZ_LOG_TRACE, d.call, th);
        rv = cb(t);
        if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw("%s", retval_text(rv));
    } else {
        quorz_trace(QUORZ_LOG_TRACE, d.null, th);
    }
    // Done as soon as finish has run, even when its answer is delayed, and before the context can
    // be dropped.
    if (op == DP_FINISH) free_accumulated(t);
    int res = trans_result(t, rv);
    // After a delayed finish the context must survive, since the delayed reply functions still
    // read the socket and ids from it; they drop it themselves.
    if (op == DP_FINISH && rv != QUORZ_DELAYED_RESPONSE) trans_drop(t);
    return res;
}

// Request 146: the validation phase ends.
int close_validation(quorz_daemon_ctx *dx, const Term &r) {
    // {146, Ref, Did, Th, Flag, Props, Usid}
    if (!r.is_tuple(7)) return quorz_internal_error("Bad request shape");
    int th = static_cast<int>(int_at(r, 3));
    quorz_trans_ctx *t = trans_find(dx, th, false);
    if (!t) return quorz_internal_error("No trans found with tid=%d\n", th);
    if (!switch_session(t, static_cast<int>(int_at(r, 6)), "close_validate")) return QUORZ_ERR;
    t->ref = static_cast<int>(int_at(r, 1));
    t->replied = 0;
    t->last_op = DP_CLOSE_VALIDATION;
    error_clear(&t->error);
    // Bit 1 is added to what init stored, so a phase begun with the flag set goes from 1 to 3.
    if (r[4].is_atom("true")) t->validation_info |= 2;
    apply_props(t, r[5]);
    int rv = QUORZ_OK;
    if (dx->validation.stop) {
        quorz_trace(QUORZ_LOG_TRACE, "CALL validation stop(thandle=%d)", th);
        rv = dx->validation.stop(t);
        if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw("%s", retval_text(rv));
        // Returns before the drop below, so the context is still there for the delayed reply,
        // which then drops it.
        if (rv == QUORZ_DELAYED_RESPONSE) return rv;
    } else {
        quorz_trace(QUORZ_LOG_TRACE, "NULL validation stop(thandle=%d)\n", th);
    }
    int res = trans_result(t, rv);
    trans_drop(t);
    return res;
}

// Callback ops of request 28 that are not data ops, by the context they run
// in: a transaction, or a user session (element 3 then carries
// -(usid + 10) instead of a transaction handle).
using TransCallback = int (*)(quorz_trans_ctx *t, const Term &r);
using SessionCallback = int (*)(quorz_daemon_ctx *dx, int fd, const Term &r);
// Both ends of the range are included, so a row with first equal to last takes a single op.
struct TransCallbackRow {
    int first, last;  // the callback ops the row takes
    TransCallback handle;
};
struct SessionCallbackRow {
    int cb_op;
    SessionCallback handle;
};

// ---- Validation points.
constexpr TransCallbackRow kValidationCallbacks[] = {
    {DP_CB_VALIDATE, DP_CB_VALIDATE, validate_dispatch},
};
// ---- Actions, CLI commands and completion.
constexpr SessionCallbackRow kActionCallbacks[] = {
    {DP_CB_ACTION, action_callback_request},
    {DP_CB_COMMAND, action_callback_request},
    {DP_CB_COMPLETION, action_callback_request},
    {DP_CB_ACTION_ABORT, action_callback_request},
};

// ---- Services and nano services. The service family owns the ops below the
// nano-service ones; service_dispatch refuses those it does not know.
constexpr TransCallbackRow kServiceCallbacks[] = {
    {DP_CB_SERVICE_PRE_MODIFICATION, DP_CB_NANO_CREATE - 1, service_dispatch},
    {DP_CB_NANO_CREATE, DP_CB_NANO_DELETE, nano_dispatch},
};

constexpr std::span<const TransCallbackRow> kTransCallbackTables[] = {kValidationCallbacks,
                                                                      kServiceCallbacks};
constexpr std::span<const SessionCallbackRow> kSessionCallbackTables[] = {kActionCallbacks};

// The first row whose range holds the op wins, so ranges in these tables should not overlap. An op
// in no range gives null.
TransCallback trans_callback(int cb_op) {
    for (auto table : kTransCallbackTables)
        for (const TransCallbackRow &row : table)
            if (cb_op >= row.first && cb_op <= row.last) return row.handle;
    return nullptr;
}

SessionCallback session_callback(int cb_op) {
    for (auto table : kSessionCallbackTables)
        for (const SessionCallbackRow &row : table)
            if (row.cb_op == cb_op) return row.handle;
    return nullptr;
}

// Request 28: a callback request on a worker socket.
int callback_request(quorz_daemon_ctx *dx, int fd, const Term &r) {
    // {28, Ref, Did, Th, Point, Index, CbOp, Props, Usid, Word, Payload}
    if (!r.is_tuple(11)) return quorz_internal_error("Bad request shape");
    int cb_op = static_cast<int>(int_of(r[6]));
    // Session callbacks have to be picked out first: their element 3 is not a transaction handle,
    // so the lookup below would fail for them.
    if (SessionCallback h = session_callback(cb_op)) return h(dx, fd, r);
    int th = static_cast<int>(int_of(r[3]));
    quorz_trans_ctx *t = trans_find(dx, th, false);
    if (!t) return quorz_internal_error("No trans found with tid=%d\n", th);
    t->replied = 0;
    t->ref = static_cast<int>(int_of(r[1]));
    t->cb_op = cb_op;
    t->last_op = DP_CALLBACK;
    if (!switch_session(t, static_cast<int>(int_of(r[8])), "worker callback")) return QUORZ_ERR;
    apply_props(t, r[7]);
    error_clear(&t->error);
    // A pair {Point, Name2} names a secondary point.
    static thread_local char name2[MAX_CALLPOINT_LEN];
    const Term &point = r[4];
    char *second = nullptr;
    if (point.is_tuple(2) && (point[1].is_atom() || point[1].kind == Kind::Binary)) {
        // The bytes come with a length rather than a terminator, so at most MAX_CALLPOINT_LEN - 1
        // of them are copied and a zero is added; a longer name is cut. The buffer is reused by
        // the next callback on this thread.
        std::size_t n = point[1].size < sizeof name2 - 1 ? point[1].size : sizeof name2 - 1;
        std::memcpy(name2, point[1].bytes, n);
        name2[n] = '\0';
        second = name2;
    }
    int rv;
    // Validation takes the second name through its own field. The lookup cannot give null here, as
    // kValidationCallbacks has a row for this op.
    if (cb_op == DP_CB_VALIDATE) {
        t->validation_name = second;
        rv = trans_callback(cb_op)(t, r);
        t->validation_name = nullptr;
        return rv;
    }
    t->daemon_word = static_cast<int>(int_of(r[9]));
    // Set only while the handler runs and cleared below, because it points into the per-thread
    // buffer.
    t->secondary_name = second;
    // Data ops are tested first and go straight to data_dispatch; the tables are searched only for
    // ops outside this range.
    if (cb_op >= DP_CB_GET_NEXT && cb_op <= DP_CB_FIND_NEXT_OBJECT) {
        rv = data_dispatch(t, r);
    } else if (TransCallback h = trans_callback(cb_op)) {
        rv = h(t, r);
    } else {
        rv = data_dispatch(t, r);  // reports the bad callback op to the daemon
    }
    t->secondary_name = nullptr;
    return rv;
}

// Request 30: interrupt a transaction.
int interrupt(quorz_daemon_ctx *dx, const Term &r) {
    if (r.size < 4) return quorz_internal_error("Bad request shape");
    int th = static_cast<int>(int_at(r, 3));
    // An unknown handle is not an error: the request is then acknowledged below without calling
    // anything.
    if (quorz_trans_ctx *t = trans_find(dx, th, true)) {
        if (dx->trans.interrupt) {
            quorz_trace(QUORZ_LOG_TRACE, "CALL trans interrupt(thandle=%d)", th);
            // The callback's result plays no part; the context is dropped and the daemon gets its
            // acknowledgement either way.
            dx->trans.interrupt(t);
            if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw(" --> QUORZ_OK\n");
        } else {
            quorz_trace(QUORZ_LOG_TRACE, "NULL trans interrupt(thandle=%d)\n", th);
        }
        trans_drop(t);
    }
    OutTerm out;
    out.tuple_header(3);
    out.int64(DP_INTERRUPT);
    out.int64(int_at(r, 1));
    out.int64(dx->daemon_id);
    return quorz_send_term(dx->ctl_sock, out, -1, -1);
}

}  // namespace

int db_request(quorz_daemon_ctx *dx, const Term &r, int op);
int usess_request(quorz_daemon_ctx *dx, const Term &r, int op);

}  // namespace quorz::dp

using namespace quorz::dp;

namespace {

// Every request a control or worker socket brings, by its first element.
using RequestHandler = int (*)(quorz_daemon_ctx *dx, int fd, const Term &r, int op);
struct RequestRow {
    int op;
    RequestHandler handle;
};

// The lambdas capture nothing, so they convert to plain function pointers and adapt handlers with
// fewer parameters to the common signature. Steps that share a handler pass the op along so it can
// tell them apart.
constexpr RequestRow kRequests[] = {
    {DP_NEW_TRANS,
     [](quorz_daemon_ctx *dx, int, const Term &r, int) { return new_trans(dx, r, false); }},
    {DP_NEW_VALIDATION,
     [](quorz_daemon_ctx *dx, int, const Term &r, int) { return new_trans(dx, r, true); }},
    {DP_TRANS_LOCK,
     [](quorz_daemon_ctx *dx, int, const Term &r, int op) { return trans_step(dx, r, op); }},
    {DP_TRANS_UNLOCK,
     [](quorz_daemon_ctx *dx, int, const Term &r, int op) { return trans_step(dx, r, op); }},
    {DP_WRITE_START,
     [](quorz_daemon_ctx *dx, int, const Term &r, int op) { return trans_step(dx, r, op); }},
    {DP_PREPARE,
     [](quorz_daemon_ctx *dx, int, const Term &r, int op) { return trans_step(dx, r, op); }},
    {DP_ABORT,
     [](quorz_daemon_ctx *dx, int, const Term &r, int op) { return trans_step(dx, r, op); }},
    {DP_COMMIT,
     [](quorz_daemon_ctx *dx, int, const Term &r, int op) { return trans_step(dx, r, op); }},
    {DP_FINISH,
     [](quorz_daemon_ctx *dx, int, const Term &r, int op) { return trans_step(dx, r, op); }},
    {DP_CALLBACK,
     [](quorz_daemon_ctx *dx, int fd, const Term &r, int) { return callback_request(dx, fd, r); }},
    {DP_INTERRUPT, [](quorz_daemon_ctx *dx, int, const Term &r, int) { return interrupt(dx, r); }},
    {DP_NEW_USESS,
     [](quorz_daemon_ctx *dx, int, const Term &r, int op) { return usess_request(dx, r, op); }},
    {DP_CLOSE_USESS,
     [](quorz_daemon_ctx *dx, int, const Term &r, int op) { return usess_request(dx, r, op); }},
    {DP_CLOSE_VALIDATION,
     [](quorz_daemon_ctx *dx, int, const Term &r, int) { return close_validation(dx, r); }},
#define QUORZ_DB_ROW_(code, name) \
    {name, [](quorz_daemon_ctx *dx, int, const Term &r, int op) { return db_request(dx, r, op); }},
    QUORZ_DP_DB_OPS(QUORZ_DB_ROW_)
#undef QUORZ_DB_ROW_
// clang-format off
    // ---- Notification streams and SNMP (control socket) ----
#define QUORZ_NOTIF_ROW_(code, name) {name, notif_request},
    QUORZ_DP_NOTIF_REQUESTS(QUORZ_NOTIF_ROW_)
#undef QUORZ_NOTIF_ROW_
    // ---- end of notification streams and SNMP ----
    // clang-format on
};

// ---- Actions, authentication events, access checks and error messages.
constexpr RequestRow kSessionRequests[] = {
    {DP_ACTION_INIT, action_init_request},     {DP_ACTION_ABORT, action_abort_request},
    {DP_ERROR_FORMAT, error_format_request},   {DP_AUTH_EVENT, auth_event_request},
    {DP_CHK_CMD_ACCESS, access_check_request}, {DP_CHK_DATA_ACCESS, access_check_request},
};

constexpr std::span<const RequestRow> kRequestTables[] = {kRequests, kSessionRequests};

// The handlers of the tables above by request code, looked up in one step.
constexpr int kMaxRequestOp = 255;
// Built at compile time from both tables. Codes without a row stay null, which quorz_fd_ready
// treats as unknown.
constexpr auto kRequestsByOp = [] {
    std::array<RequestHandler, kMaxRequestOp + 1> by_op{};
    for (auto table : kRequestTables) {
        for (const RequestRow &row : table) {
            // Reaching the throw during constant evaluation stops the build, so a code out of
            // range or listed twice cannot go unnoticed. The last test finds duplicates by seeing
            // the slot already filled.
            if (row.op < 0 || row.op > kMaxRequestOp || by_op[static_cast<std::size_t>(row.op)])
                throw "request codes are distinct and below kMaxRequestOp";
            by_op[static_cast<std::size_t>(row.op)] = row.handle;
        }
    }
    return by_op;
}();

// Requests that carry secrets: their protocol dump masks the parts the
// finder names, and their bytes are wiped once handled.
struct SecretRow {
    int op;
    SecretFinder find;
};
constexpr SecretRow kRequestSecrets[] = {
    {DP_AUTH_EVENT, auth_event_secrets},
};

// A request needs at least three elements, the first an integer. Anything else gives -1, which
// matches no handler and no secrets row.
int64_t request_op(const Term &r) {
    if (r.kind == Kind::Tuple && r.size >= 3 && r[0].kind == Kind::Int) return r[0].i;
    return -1;
}

SecretFinder secret_finder(int64_t op) {
    for (const SecretRow &row : kRequestSecrets)
        if (row.op == op) return row.find;
    return nullptr;
}

// Handed to quorz_recv_request to name the parts to mask. For kinds of request without a row it
// leaves out untouched.
void request_secrets(const Term &msg, quorz::term::Secrets &out) {
    if (SecretFinder find = secret_finder(request_op(msg))) find(msg, out);
}

// Wipes a handled request's bytes when they held secrets.
struct WipeSecrets {
    // Held by reference, so the reply must outlive this object.
    const Reply &req;
    bool held;  // the request is of a kind that carries secrets
    ~WipeSecrets() {
        if (!held) return;
        auto f = req.tree.frame();
        // explicit_bzero is used because a compiler may remove a plain memset on memory that is
        // not read again. The cast is needed as the frame is exposed read-only.
        if (f.data()) explicit_bzero(const_cast<char *>(f.data()), f.size());
    }
};

}  // namespace

// Handles one request: clears the last error, receives, finds the handler by op and returns the
// handler's result. A failed receive is returned as it is, without dispatching.
extern "C" int quorz_fd_ready(quorz_daemon_ctx *dx, int fd) {
    quorz_clear_err();
    Reply req;
    int rv = quorz_recv_request(fd, req, request_secrets);
    if (rv != QUORZ_OK) return rv;
    const Term &r = req.term();
    int64_t op = request_op(r);
    // Declared after req, so it is destroyed first, while the buffer still exists. It covers each
    // return below, including the one for an unknown op.
    WipeSecrets wipe{req, secret_finder(op) != nullptr};
    // The range is checked on the 64-bit value before it is used as an index or narrowed to int;
    // 256 or -1 goes to the error below.
    if (op >= 0 && op <= kMaxRequestOp) {
        if (RequestHandler handle = kRequestsByOp[static_cast<std::size_t>(op)])
            return handle(dx, fd, r, static_cast<int>(op));
    }
    return quorz_internal_error("Unknown callback op %d\n", static_cast<int>(op));
}

// Meant to be called from an init callback, where last_op tells the phase: during a validation
// init the socket becomes vfd, otherwise fd.
extern "C" quorz_trans_ctx *quorz_trans_set_fd(quorz_trans_ctx *t, int sock) {
    if (t->last_op == DP_NEW_VALIDATION) {
        t->vfd = sock;
    } else {
        t->fd = sock;
    }
    return t;
}

// Sends a bare atom, with no op or reference, on the transaction's worker socket and leaves the
// context unchanged.
extern "C" int quorz_aaa_reload(const quorz_trans_ctx *t) {
    OutTerm out;
    out.atom("aaa_reload");
    return quorz_send_term(t->fd, out, -1, -1);
}

extern "C" int quorz_delayed_reply_ok(quorz_trans_ctx *t) {
    // Saved first because trans_ok_reply overwrites last_op, and the drop below depends on the
    // original op.
    int op = t->last_op;
    if ((op >= DP_NEW_TRANS && op <= DP_FINISH) || op == DP_NEW_VALIDATION ||
        op == DP_CLOSE_VALIDATION) {
        int rv = trans_ok_reply(t);
        // These two ops end the context's life; the drop was put off when the callback asked for a
        // delayed response.
        if (op == DP_FINISH || op == DP_CLOSE_VALIDATION) trans_drop(t);
        return rv;
    }
    // A delayed OK answers the callbacks that reply without data (and 147).
    if (op == DP_CALLBACK && (!expects_data(t->cb_op) || t->cb_op == DP_CB_VALIDATE)) {
        // Such callbacks have no value of their own to return, so the OK travels as a data reply
        // holding the 32-bit integer 0.
        return send_data_reply(t, [](OutTerm &o) {
            quorz_value_t v;
            v.type = C_INT32;
            v.val.i32 = 0;
            return val_to_term(o, &v);
        });
    }
    // Reached, for example, by a callback that expects data: a bare OK cannot answer it, so the
    // daemon gets an error reply.
    error_set_text(&t->error, QUORZ_ERRCODE_PROTO_USAGE, "invalid delayed reply ok");
    send_error_reply(t);
    return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot call this function here");
}

// The strings "locked" and "in_use" have a special meaning only for the steps tested here.
// "in_use" after a commit, for example, is sent as an ordinary application error text.
extern "C" int quorz_delayed_reply_error(quorz_trans_ctx *t, const char *errstr) {
    if (t->replied) return QUORZ_ERR;
    int op = t->last_op;
    int rv;
    if ((op == DP_TRANS_LOCK && errstr && std::strcmp(errstr, "locked") == 0) ||
        ((op == DP_WRITE_START || op == DP_PREPARE) && errstr &&
         std::strcmp(errstr, "in_use") == 0)) {
        error_set_text(&t->error, QUORZ_ERRCODE_IN_USE, nullptr);
        rv = send_error_reply(t);
    } else {
        // With a null errstr the error already stored in the context is sent.
        if (errstr) error_set_text(&t->error, QUORZ_ERRCODE_APPLICATION, errstr);
        rv = send_error_reply(t);
    }
    // A failed init or an ended phase leaves nothing to continue, so the context goes. After a
    // failed lock or prepare it stays for the steps that follow.
    if (op == DP_NEW_TRANS || op == DP_FINISH || op == DP_NEW_VALIDATION ||
        op == DP_CLOSE_VALIDATION)
        trans_drop(t);
    return rv;
}
