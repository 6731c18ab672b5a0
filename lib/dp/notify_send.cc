// What an application sends on a notification context: notifications (live
// or replayed), the end of a replay, flush; the context's settings and its
// error record.
#include <cstdlib>
#include <cstring>

#include "base/diag.h"
#include "dp/notify.h"
#include "path/path_term.h"
#include "value/value_term.h"

using namespace quorz::dp;

namespace {

constexpr auto kUndefined = quorz::term::atom_literal("undefined");
constexpr auto kHxml = quorz::term::atom_literal("hxml");

// Whether the daemon context owns n (a live stream or an SNMP sender), which
// only quorz_release_daemon may free.
bool owned_by_daemon(const quorz_notification_ctx *n) {
    const quorz_daemon_ctx *dx = n->dx;
    // A context without a daemon context has no owner to be found, so it is treated as a replay.
    if (!dx) return false;
    // Ownership is decided by comparing pointers against the daemon's own list, not by replay_id.
    for (int i = 0; i < dx->num_nctxs; ++i)
        if (dx->nctxs[i] == n) return true;
    return false;
}

const char *name_or_empty(const quorz_notification_ctx *n) {
    return n->name ? n->name : "";
}

bool datetime_term(OutTerm &out, const quorz_datetime &dt) {
    quorz_value_t v;
    v.type = C_DATETIME;
    v.val.datetime = dt;
    return val_to_term(out, &v);
}

// {170, Name, ReplayId | undefined, Time, Flags, {hxml, Values}, Extra} with
// Extra the path term of fmt, or [] without one.
int send_one(quorz_notification_ctx *n, const quorz_datetime *time, const quorz_tag_value_t *tv,
             int ntv, const char *fmt, va_list *args) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    OutTerm t;
    t.tuple_header(7);
    t.int64(NOTIF_SEND);
    t.atom(name_or_empty(n));
    // A replay_id of 0 means a live notification: 7 is sent as 7, but 0 becomes undefined.
    if (n->replay_id != 0) {
        t.int64(n->replay_id);
    } else {
        t.literal(kUndefined);
    }
    // The whole term is built before anything is sent, so a time, value or path that does not
    // convert leaves nothing on the socket.
    if (!datetime_term(t, *time)) return QUORZ_ERR;
    t.uint64(n->flags);
    t.tuple_header(2);
    t.literal(kHxml);
    if (!quorz_tag_values_to_term(t, tv, ntv, false)) return QUORZ_ERR;
    // args is read only when fmt is set, which is why quorz_notification_send can pass null for
    // both.
    if (fmt) {
        int relative = 0;
        if (!quorz_path_to_term(t, &relative, fmt, *args)) {
            // Whatever made the path fail, the caller sees QUORZ_ERR_BADPATH. A code that already
            // says so is left alone.
            if (quorz_errno != QUORZ_ERR_BADPATH) quorz_set_errno(QUORZ_ERR_BADPATH);
            return QUORZ_ERR;
        }
        if (relative) return ret_err(QUORZ_ERR_BADPATH, "Path must be absolute: %s", fmt);
    } else {
        t.nil();
    }
    if (quorz_debug_level >= QUORZ_LOG_TRACE) {
        if (n->replay_id != 0) {
            quorz_trace(QUORZ_LOG_TRACE, "NOTIFICATION_SEND %s (replay=%d)\n", name_or_empty(n),
                        n->replay_id);
        } else {
            quorz_trace(QUORZ_LOG_TRACE, "NOTIFICATION_SEND %s\n", name_or_empty(n));
        }
    }
    return send_notification(n->fd, t);
}

// {171, Name, ReplayId, DaemonId, OtherFd, Which} on fd.
int complete_on(quorz_notification_ctx *n, int fd, int other, const char *which) {
    OutTerm t;
    t.tuple_header(6);
    t.int64(NOTIF_REPLAY_COMPLETE);
    t.atom(name_or_empty(n));
    t.int64(n->replay_id);
    t.int64(n->dx ? n->dx->daemon_id : 0);
    t.int64(other);
    t.atom(which);
    quorz_trace(QUORZ_LOG_TRACE, "NOTIFICATION_REPLAY_COMPLETE %s (replay=%d, %s socket)\n",
                name_or_empty(n), n->replay_id, which);
    return send_notification(fd, t);
}

int not_a_replay() {
    return ret_err(QUORZ_ERR_PROTOUSAGE, "Not a replay context");
}

}  // namespace

extern "C" int quorz_notification_send(quorz_notification_ctx *n, const quorz_datetime *time,
                                       const quorz_tag_value_t *values, int nvalues) {
    return send_one(n, time, values, nvalues, nullptr, nullptr);
}

extern "C" int quorz_notification_send_path(quorz_notification_ctx *n, const quorz_datetime *time,
                                            const quorz_tag_value_t *values, int nvalues,
                                            const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // A null format is replaced so that this call always goes through the path conversion and is
    // not taken for a notification without a path.
    int rv = send_one(n, time, values, nvalues, fmt ? fmt : "", &args);
    va_end(args);
    return rv;
}

extern "C" int quorz_notification_replay_complete(quorz_notification_ctx *n) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // A context the daemon still lists must not reach release_nctx below, or the list would keep a
    // pointer to freed memory.
    if (owned_by_daemon(n)) return not_a_replay();
    int rv;
    // The two differ when quorz_notification_set_fd has given the replay a socket of its own.
    // While they are equal, one short message on the shared socket is enough.
    if (n->fd == n->live_fd) {
        OutTerm t;
        t.tuple_header(3);
        t.int64(NOTIF_REPLAY_COMPLETE);
        t.atom(name_or_empty(n));
        t.int64(n->replay_id);
        quorz_trace(QUORZ_LOG_TRACE, "NOTIFICATION_REPLAY_COMPLETE %s (replay=%d)\n",
                    name_or_empty(n), n->replay_id);
        rv = send_notification(n->fd, t);
    } else {
        // Each socket is told about the other. With fd 9 and live_fd 5, the message on 9 carries 5
        // and replay, and the one on 5 carries 9 and live.
        int first = complete_on(n, n->fd, n->live_fd, "replay");
        int second = complete_on(n, n->live_fd, n->fd, "live");
        // The second message goes out even if the first failed, and the first failure is the one
        // returned.
        rv = first != QUORZ_OK ? first : second;
    }
    // The context is freed whatever the sends returned, so the caller can neither retry nor use n
    // again. The earlier returns above leave it alive.
    release_nctx(n);
    return rv;
}

extern "C" int quorz_notification_replay_failed(quorz_notification_ctx *n) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (owned_by_daemon(n)) return not_a_replay();
    OutTerm t;
    t.tuple_header(4);
    t.int64(NOTIF_REPLAY_FAILED);
    t.atom(name_or_empty(n));
    t.int64(n->replay_id);
    // Carries the error the application stored with one of the set_error functions, so that has to
    // happen before this call. The record is freed together with the context below.
    error_to_term(t, &n->error);
    quorz_trace(QUORZ_LOG_TRACE, "NOTIFICATION_REPLAY_FAILED %s (replay=%d)\n", name_or_empty(n),
                n->replay_id);
    int rv = send_notification(n->fd, t);
    release_nctx(n);
    return rv;
}

extern "C" int quorz_notification_flush(quorz_notification_ctx *n) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    OutTerm t;
    // The message is a bare integer, not a tuple like the others.
    t.int64(NOTIF_FLUSH);
    int rv = send_notification(n->fd, t);
    if (rv != QUORZ_OK) return rv;
    Reply reply;
    // The call returns once a term has arrived on the same socket or receiving has failed. What
    // the term contains is not examined.
    return quorz_recv_term(n->fd, reply, -1);
}

extern "C" int quorz_notification_set_fd(quorz_notification_ctx *n, int fd) {
    // live_fd keeps the original socket, and quorz_notification_replay_complete compares the two.
    // Neither this call nor the release closes a socket, so the new one stays the caller's to
    // close.
    n->fd = fd;
    return QUORZ_OK;
}

extern "C" int quorz_notification_set_snmp_src_addr(quorz_notification_ctx *n,
                                                    const struct quorz_ip *src) {
    n->snmp_src_af = src->af;
    // The size of the destination sets the count, so the same number of bytes is copied for either
    // family, and snmp_src_af tells which of them matter.
    std::memcpy(n->snmp_src_addr, &src->ip, sizeof n->snmp_src_addr);
    return QUORZ_OK;
}

extern "C" int quorz_notification_set_snmp_notify_name(quorz_notification_ctx *n,
                                                       const char *notify_name) {
    // Copied before the old name is freed, so a failed allocation keeps the old name and passing
    // n->name itself works.
    char *copy = strdup(notify_name ? notify_name : "");
    if (!copy) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate\n");
    std::free(n->name);
    n->name = copy;
    return QUORZ_OK;
}

extern "C" int quorz_notification_set_error(quorz_notification_ctx *n, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // A plain text error: the application code with no namespace, tag or values.
    int rv = error_set(&n->error, n->flags, QUORZ_ERRCODE_APPLICATION, 0, 0, nullptr, 0, fmt, args);
    va_end(args);
    return rv;
}

extern "C" int quorz_notification_set_error_code(quorz_notification_ctx *n, int code, uint32_t tag,
                                                 uint32_t ns, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // error_set takes the namespace before the tag, the reverse of this function's parameters.
    // Both are uint32_t here, so a swap would compile without complaint.
    int rv = error_set(&n->error, n->flags, code, ns, tag, nullptr, 0, fmt, args);
    va_end(args);
    return rv;
}

extern "C" int quorz_notification_set_error_info(quorz_notification_ctx *n, int code, uint32_t tag,
                                                 uint32_t ns, const quorz_tag_value_t *tv, int ntv,
                                                 const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The same as the variant with a code, but with tagged values attached to the record.
    int rv = error_set(&n->error, n->flags, code, ns, tag, tv, ntv, fmt, args);
    va_end(args);
    return rv;
}
