// Event sockets: connecting with a subscription, reading one event at a
// time, and the small acknowledgements applications send (done, synced).
#include <cstdlib>

#include "base/diag.h"
#include "dp/notify.h"
#include "value/value_term.h"
#include "wire/connect.h"

using namespace quorz::dp;

namespace {

// Start or stop time of a stream subscription: undefined for C_NOEXISTS.
bool time_term(OutTerm &t, const quorz_value_t &v) {
    if (v.type == C_NOEXISTS) {
        t.atom("undefined");
        return true;
    }
    return val_to_term(t, &v);
}

// {Mask, Heartbeat, HealthCheck, StreamInfo}
bool subscription(OutTerm &t, int mask, const quorz_events_data *d) {
    t.tuple_header(4);
    t.int64(mask);
    // An interval counts only when its mask bit is set: with just the heartbeat bit, a
    // heartbeat_interval of 5000 gives 5000 here and 0 in the next element, whatever
    // health_check_interval holds.
    t.int64(d && (mask & QUORZ_EVENT_HEARTBEAT) ? d->heartbeat_interval : 0);
    t.int64(d && (mask & QUORZ_EVENT_HEALTH_CHECK) ? d->health_check_interval : 0);
    if (!d || !(mask & QUORZ_EVENT_STREAM)) {
        t.atom("undefined");
        return true;
    }
    // {StreamName, Start, Stop, Filter, Param, 0}
    t.tuple_header(6);
    t.atom(d->stream_name);
    // Without a start time the stop time is not looked at, so both elements become undefined even
    // if stop_time is set. With a start time, a missing stop still becomes undefined through
    // time_term.
    if (d->start_time.type == C_NOEXISTS) {
        t.atom("undefined");
        t.atom("undefined");
    } else if (!time_term(t, d->start_time) || !time_term(t, d->stop_time)) {
        return false;
    }
    if (d->filter) {
        t.binary(std::string_view(d->filter));
    } else {
        t.atom("undefined");
    }
    t.int64(d->stream_param);
    t.int64(0);
    return true;
}

}  // namespace

extern "C" int quorz_events_connect2(int sock, const struct sockaddr *srv, socklen_t addrsz,
                                     int mask, const quorz_events_data *data) {
    // Each of these three mask bits needs something from data, so a null data passes only when
    // none of them is set. The values of the intervals themselves are not checked here.
    if (!data) {
        if (mask & QUORZ_EVENT_HEARTBEAT)
            return ret_err(QUORZ_ERR_PROTOUSAGE, "Need heartbeat interval");
        if (mask & QUORZ_EVENT_HEALTH_CHECK)
            return ret_err(QUORZ_ERR_PROTOUSAGE, "Need health check interval");
        if (mask & QUORZ_EVENT_STREAM)
            return ret_err(QUORZ_ERR_PROTOUSAGE, "Need notification stream info");
    } else if ((mask & QUORZ_EVENT_STREAM) && !data->stream_name) {
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Need notification stream name");
    }
    // The subscription is made first, so that a time that does not convert
    // fails before the connection.
    OutTerm t;
    if (!subscription(t, mask, data)) return QUORZ_ERR;
    // Appending to the term reports nothing by itself, so its state is tested once after the whole
    // term is built. A failure other than memory is put down to the stream name.
    if (!t.ok())
        return ret_err(t.out_of_memory() ? QUORZ_ERR_MALLOC : QUORZ_ERR_PROTOUSAGE,
                       t.out_of_memory() ? "Failed to allocate" : "Bad notification stream name");
    int rv = quorz_connect_socket(sock, srv, addrsz, QUORZ_SOCK_EVENT);
    if (rv != QUORZ_OK) return rv;
    quorz_trace(QUORZ_LOG_TRACE, "Connected (events) to Quorz\n");
    Reply reply;
    // The subscription goes out only on a connected socket, and the content of the reply is
    // dropped: the caller sees the result code alone.
    return quorz_request_plain(sock, t, reply);
}

extern "C" int quorz_events_connect(int sock, const struct sockaddr *srv, socklen_t addrsz,
                                    int mask) {
    return quorz_events_connect2(sock, srv, addrsz, mask, nullptr);
}

extern "C" int quorz_read_event_notification(int sock, quorz_event_notification *n) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    Reply reply;
    int rv = quorz_recv_term(sock, reply, -1);
    if (rv != QUORZ_OK) {
        // A type of -1 marks the record as holding no event after a failed receive. When the
        // initialisation check fails, n is left untouched.
        n->type = -1;
        return rv;
    }
    return decode_event(reply.term(), n);
}

extern "C" int quorz_event_done(int sock, quorz_trans_ctx *tctx) {
    if (quorz_check_init() != QUORZ_OK) return -1;
    quorz_clear_err();
    // The handle is copied out first because the context is freed before the message is built.
    // Once the initialisation check has passed, tctx is gone even if sending fails and -1 is
    // returned, so the caller must not use it again.
    int th = tctx->thandle;
    error_clear(&tctx->error);
    std::free(tctx);
    OutTerm t;
    t.tuple_header(2);
    t.int64(th);
    t.atom("done");
    // Each failure becomes -1, and no answer from the daemon is read.
    return quorz_send_term(sock, t, -1, -1) == QUORZ_OK ? 0 : -1;
}

extern "C" int quorz_event_synced(int sock, int value) {
    if (quorz_check_init() != QUORZ_OK) return -1;
    quorz_clear_err();
    OutTerm t;
    t.tuple_header(2);
    t.int64(value);
    t.atom("synced");
    return quorz_send_term(sock, t, -1, -1) == QUORZ_OK ? 0 : -1;
}
