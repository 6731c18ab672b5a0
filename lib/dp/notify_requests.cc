// The daemon's requests about notification streams on the control socket:
// the oldest time a stream can replay (log times) and the replay of a time
// range, with their callbacks and replies.
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "dp/notify.h"
#include "value/value_term.h"

using namespace quorz::dp;
using quorz::term::Kind;

namespace quorz::dp {
int snmp_request(quorz_daemon_ctx *dx, const Term &r, int op);
}

namespace {

// The registration that Name and Index of a request select, or nullptr.
const quorz_notification_stream_cbs *find_stream(const quorz_daemon_ctx *dx, const Term &name,
                                                 const Term &index) {
    // Index counts from 1, so 1 selects stream_cbs[0]. Both 0 and anything above num_stream_cbs
    // are refused before the array is touched.
    if (!name.is_text() || !index.is_int() || index.i < 1 || index.i > dx->num_stream_cbs)
        return nullptr;
    const quorz_notification_stream_cbs &s = dx->stream_cbs[index.i - 1];
    // The name must match as well as the index, so an index that belongs to another stream is not
    // accepted. strnlen bounds the read of the stored name.
    if (name.text() != std::string_view(s.streamname, strnlen(s.streamname, MAX_CALLPOINT_LEN)))
        return nullptr;
    return &s;
}

int no_stream(const Term &name) {
    // The term's text comes with a length, so it is printed with a precision, at most 255 bytes. A
    // name that is not text prints as nothing.
    std::size_t n = name.is_text() ? name.size : 0;
    return quorz_internal_error("No stream registration found for %.*s\n",
                                static_cast<int>(n < 255 ? n : 255),
                                name.is_text() ? name.bytes : "");
}

// Sends {Op, Ref, Did, error, ErrorTerm} on the control socket.
int error_reply(quorz_daemon_ctx *dx, int op, int64_t ref, quorz_error *e) {
    OutTerm out;
    out.tuple_header(5);
    out.int64(op);
    out.int64(ref);
    out.int64(dx->daemon_id);
    out.atom("error");
    error_to_term(out, e);
    return quorz_send_term(dx->ctl_sock, out, -1, -1);
}

void trace_result(int rv) {
    if (quorz_debug_level < QUORZ_LOG_TRACE) return;
    quorz_trace_raw("%s", rv == QUORZ_OK    ? " --> QUORZ_OK\n"
                          : rv == QUORZ_ERR ? " --> QUORZ_ERR\n"
                                            : " --> BADRETVAL\n");
}

// The error reply of a callback that returned QUORZ_ERR (code 19) or a value
// it must not return (code 21).
int failed(quorz_daemon_ctx *dx, int op, int64_t ref, quorz_error *e, int rv) {
    if (rv == QUORZ_ERR) {
        char text[256];
        // The text is cut to 255 characters, and a callback that failed without setting an error
        // gives an empty one. It is later printed through %s so that percent signs in it are not
        // taken as a format.
        std::snprintf(text, sizeof text, "%s", e->text ? e->text : "");
        error_reply(dx, op, ref, e);
        return ret_err(QUORZ_ERR_EXTERNAL, "%s", text);
    }
    // This replaces whatever error the callback may have set, since the return value itself broke
    // the protocol.
    error_set_text(e, QUORZ_ERRCODE_PROTO_USAGE, "Bad return value");
    error_reply(dx, op, ref, e);
    return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad return value: %d\n", rv);
}

// A callback the registration lacks although the daemon asks for it.
int missing(quorz_daemon_ctx *dx, int op, int64_t ref, quorz_error *e, const char *text) {
    error_set_text(e, QUORZ_ERRCODE_PROTO_USAGE, text);
    error_reply(dx, op, ref, e);
    return ret_err(QUORZ_ERR_PROTOUSAGE, "%s", text);
}

// Request 160: {160, Ref, D, StreamName, Index}.
int log_times(quorz_daemon_ctx *dx, const Term &r) {
    if (!r.is_tuple(5) || !r[1].is_int()) return quorz_internal_error("Bad request shape");
    const quorz_notification_stream_cbs *s = find_stream(dx, r[3], r[4]);
    if (!s) return no_stream(r[3]);
    // The name and the context both live on this stack frame, so the application may use the
    // context only during the callback. For the same reason the exits below clear the error record
    // instead of calling release_nctx, which would free both.
    char name[MAX_CALLPOINT_LEN];
    quorz_term_text_copy(r[3], name, sizeof name);
    quorz_notification_ctx n{};
    n.name = name;
    n.fd = s->fd;
    n.live_fd = s->fd;
    n.dx = dx;
    error_clear(&n.error);
    n.cb_opaque = s->cb_opaque;
    n.flags = dx->flags;
    // Kept in the context so that quorz_notification_reply_log_times can echo it and the daemon
    // can match the reply to its request.
    n.ref = static_cast<int>(r[1].i);
    int64_t ref = r[1].i;
    if (!s->get_log_times) {
        int rv =
            missing(dx, DP_NOTIF_LOG_TIMES, ref, &n.error, "No get_log_times() callback installed");
        error_clear(&n.error);
        return rv;
    }
    quorz_trace(QUORZ_LOG_TRACE, "CALL notification stream get_log_times(stream=%s)", name);
    int rv = s->get_log_times(&n);
    trace_result(rv);
    int res;
    if (rv == QUORZ_OK) {
        // The callback has to reply through quorz_notification_reply_log_times before it returns.
        // If it returns QUORZ_OK without doing so, an error reply is sent in its place so that the
        // daemon is not left without an answer.
        if (n.log_times_replied) {
            res = QUORZ_OK;
        } else {
            error_set_text(&n.error, QUORZ_ERRCODE_PROTO_USAGE, "expect data");
            error_reply(dx, DP_NOTIF_LOG_TIMES, ref, &n.error);
            res = ret_err(QUORZ_ERR_PROTOUSAGE,
                          "Missing notification stream get_log_times() reply\n");
        }
    } else if (rv == QUORZ_ERR && n.log_times_replied) {
        // The daemon already has its reply for this Ref, so no error reply follows. The
        // contradiction is reported to the application alone.
        res = ret_err(QUORZ_ERR_PROTOUSAGE, "Got ret QUORZ_ERR after get_log_times() reply\n");
    } else {
        res = failed(dx, DP_NOTIF_LOG_TIMES, ref, &n.error, rv);
    }
    error_clear(&n.error);
    return res;
}

// A replay time: a C_DATETIME value term.
bool replay_time(const Term &t, quorz_datetime &out) {
    quorz_value_t v;
    if (!quorz_term_to_value(t, &v)) return false;
    if (v.type != C_DATETIME) {
        // A value of the wrong type may own memory, so it is released before the request is
        // refused.
        quorz_release_decoded_value(&v);
        quorz_internal_error("Internal error, Bad term value");
        return false;
    }
    out = v.val.datetime;
    return true;
}

// Request 161: {161, Ref, D, StreamName, Index, ReplayId, Start, Stop | undefined}.
int replay(quorz_daemon_ctx *dx, const Term &r) {
    if (!r.is_tuple(8) || !r[1].is_int() || !r[5].is_int())
        return quorz_internal_error("Bad request shape");
    const quorz_notification_stream_cbs *s = find_stream(dx, r[3], r[4]);
    if (!s) return no_stream(r[3]);
    int64_t ref = r[1].i;
    int replay_id = static_cast<int>(r[5].i);
    quorz_datetime start, stop;
    // Both times are converted before the context is allocated, so these early returns have
    // nothing to free.
    if (!replay_time(r[6], start)) return QUORZ_ERR;
    // Only the atom undefined stands for a replay without an end. The variable stop then stays
    // unset, and the callback gets a null pointer instead of its address.
    bool has_stop = !r[7].is_atom("undefined");
    if (has_stop && !replay_time(r[7], stop)) return QUORZ_ERR;
    // Allocated on the heap, unlike the context of log_times, because a replay goes on after its
    // callback has returned.
    auto *n = static_cast<quorz_notification_ctx *>(quorz_malloc(sizeof(quorz_notification_ctx)));
    if (!n) {
        quorz_dbg(QUORZ_LOG_DEBUG, "Cannot allocate context\n");
        return QUORZ_ERR;
    }
    std::memset(n, 0, sizeof *n);
    n->name = quorz_term_text_dup(r[3]);
    if (!n->name) {
        // Nothing but the block itself exists yet, so a plain free is enough here.
        std::free(n);
        return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate context name\n");
    }
    n->fd = s->fd;
    n->live_fd = s->fd;
    n->dx = dx;
    error_clear(&n->error);
    n->cb_opaque = s->cb_opaque;
    n->replay_id = replay_id;
    n->flags = dx->flags;
    if (!s->replay) {
        int rv = missing(dx, DP_NOTIF_REPLAY, ref, &n->error, "No replay() callback installed");
        release_nctx(n);
        return rv;
    }
    quorz_trace(QUORZ_LOG_TRACE, "CALL notification stream replay(stream=%s, replay=%d)", n->name,
                replay_id);
    // The two times are locals of this function. An application that replays after returning, for
    // instance in another thread, has to copy them during the callback.
    int rv = s->replay(n, &start, has_stop ? &stop : nullptr);
    trace_result(rv);
    if (rv == QUORZ_OK) {
        // The context is the application's from here on, possibly already
        // in the hands of another thread: it is not touched again.
        OutTerm out;
        out.tuple_header(4);
        out.int64(DP_NOTIF_REPLAY);
        out.int64(ref);
        out.int64(dx->daemon_id);
        out.atom("ok");
        return quorz_send_term(dx->ctl_sock, out, -1, -1);
    }
    // The reply is built from the context's error record, so it must come before the release.
    // After returning a failure the application must not finish the replay itself, because the
    // context is freed here.
    int res = failed(dx, DP_NOTIF_REPLAY, ref, &n->error, rv);
    release_nctx(n);
    return res;
}

}  // namespace

namespace quorz::dp {

int notif_request(quorz_daemon_ctx *dx, int, const Term &r, int op) {
    switch (op) {
        case DP_NOTIF_LOG_TIMES:
            return log_times(dx, r);
        case DP_NOTIF_REPLAY:
            return replay(dx, r);
        default:
            // The remaining operations are handed on unchanged to the SNMP side, which shares this
            // entry point.
            return snmp_request(dx, r, op);
    }
}

}  // namespace quorz::dp

extern "C" int quorz_notification_reply_log_times(quorz_notification_ctx *n,
                                                  const quorz_datetime *creation,
                                                  const quorz_datetime *aged) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // One context takes one reply: the flag set below makes a second call fail without sending.
    if (n->log_times_replied)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Duplicate call of quorz_notification_reply_log_times()");
    OutTerm out;
    out.tuple_header(5);
    out.int64(DP_NOTIF_LOG_TIMES);
    out.int64(n->ref);
    out.int64(n->dx->daemon_id);
    quorz_value_t v;
    v.type = C_DATETIME;
    v.val.datetime = *creation;
    if (!val_to_term(out, &v)) return QUORZ_ERR;
    if (aged) {
        v.val.datetime = *aged;
    } else {
        // Without an aged time the last element is the term of a C_NOEXISTS value, so the reply
        // keeps its five elements.
        v.type = C_NOEXISTS;
    }
    if (!val_to_term(out, &v)) return QUORZ_ERR;
    // Set after both conversions, so a time that does not convert leaves the context open for
    // another try. It is set before sending, so a failed send still counts as a reply and
    // log_times sends no error after it.
    n->log_times_replied = 1;
    error_clear(&n->error);
    return quorz_send_term(n->dx->ctl_sock, out, -1, -1);
}
