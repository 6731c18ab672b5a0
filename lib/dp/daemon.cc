// Daemon contexts: creation, flags, connecting the control and worker
// sockets, and release of everything a context owns.
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "dp/dp_internal.h"
#include "schema/hashtable.h"
#include "wire/connect.h"

using namespace quorz::dp;

namespace {

// The key is not a pointer to anything but an integer carried in the pointer, so it is never
// dereferenced. Only the low 32 bits count: with 64-bit pointers, 0x100000005 and 5 both hash to
// 5, and usid_equal() tells them apart.
uint32_t usid_hash(const void *key) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
}
int usid_equal(const void *a, const void *b) {
    return a == b;
}

}  // namespace

// Returns nullptr on failure, after freeing whatever had been allocated up to that point. On
// success the caller owns the context and gives it back through quorz_release_daemon().
extern "C" quorz_daemon_ctx *quorz_init_daemon(const char *name) {
    if (!name || !*name) {
        ret_err(QUORZ_ERR_PROTOUSAGE, "Daemon name is required");
        return nullptr;
    }
    auto *dx = static_cast<quorz_daemon_ctx *>(quorz_malloc(sizeof(quorz_daemon_ctx)));
    if (!dx) return nullptr;
    // Zeroing leaves the callback arrays null and the counts at 0, so a daemon released before
    // anything was registered goes through the same code as a full one.
    std::memset(dx, 0, sizeof *dx);
    std::snprintf(dx->name, 255, "%s", name);  // at most 254 characters
    dx->slot_cursor = 0;
    dx->lock = static_cast<pthread_mutex_t *>(quorz_malloc(sizeof(pthread_mutex_t)));
    if (!dx->lock) {
        std::free(dx);
        return nullptr;
    }
    dx->usess_table = quorz_ht_create_std(16, usid_hash, usid_equal);
    if (!dx->usess_table) {
        std::free(dx->lock);
        std::free(dx);
        ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
        return nullptr;
    }
    // Initialised only once nothing more can fail, so the error paths above free the mutex memory
    // without having to destroy a mutex.
    pthread_mutex_init(dx->lock, nullptr);
    // Marks that no control socket is connected yet; 0 would not do, being a valid descriptor.
    dx->ctl_sock = -1;
    return dx;
}

namespace {

void free_usess(quorz_user_info *u) {
    error_clear(&u->error);
    std::free(u->format_error_text);
    std::free(u->pending_reply);
    std::free(u);
}

// Frees a transaction at release. Every session record, closed or replaced
// ones that holders kept alive included, stays in the session table until
// its last holder lets go, so the table frees them all.
void free_trans(quorz_trans_ctx *t) {
    if (quorz_user_info *u = t->uinfo) {
        --u->refc;
        t->uinfo = nullptr;
    }
    error_clear(&t->error);
    free_accumulated(t);
    // A copy is still here when count_loop() was delayed and the count was not finished.
    if (t->count_kp) quorz_free_hkeypath(t->count_kp);
    std::free(t);
}

void free_nctx(quorz_notification_ctx *n) {
    error_clear(&n->error);
    std::free(n->name);
    std::free(n->ctx_name);
    std::free(n);
}

}  // namespace

extern "C" void quorz_release_daemon(quorz_daemon_ctx *dx) {
    if (!dx) return;
    // Transactions go before the session table: free_trans() writes to the reference count of its
    // session record, which the table walk below frees.
    for (int i = 0; i < dx->num_slots; ++i) {
        if (dx->slots[i]) free_trans(dx->slots[i]);
    }
    std::free(dx->slots);
    std::free(dx->data_cbs);
    std::free(dx->service_cbs);
    std::free(dx->nano_cbs);
    std::free(dx->valp_cbs);
    std::free(dx->action_cbs);
    std::free(dx->stream_cbs);
    std::free(dx->inform_cbs);
    std::free(dx->snmp_sub_cbs);
    for (int i = 0; i < dx->num_nctxs; ++i) {
        if (dx->nctxs[i]) free_nctx(dx->nctxs[i]);
    }
    std::free(dx->nctxs);
    if (dx->usess_table) {
        quorz::ht::for_each(dx->usess_table, [](void *, void *value) {
            free_usess(static_cast<quorz_user_info *>(value));
        });
        quorz_ht_destroy(dx->usess_table, 0);
    }
    if (dx->lock) {
        pthread_mutex_destroy(dx->lock);
        std::free(dx->lock);
    }
    std::free(dx);
}

extern "C" int quorz_set_daemon_flags(quorz_daemon_ctx *dx, uint32_t flags) {
    constexpr uint32_t kKeep = 0x1 | QUORZ_DAEMON_REGISTERED;
    // The kept bits come from the current flags, whatever the caller passes: if 0x1 is set, a call
    // with flags 0 leaves it set, and a call cannot turn it on either.
    dx->flags = (flags & ~kKeep) | (dx->flags & kKeep);
    return QUORZ_OK;
}

// The control socket must be connected before any worker socket, because its reply supplies the
// daemon id that a worker announces itself with. Only the control branch waits for a reply.
extern "C" int quorz_connect(quorz_daemon_ctx *dx, int sock, int type, const struct sockaddr *srv,
                             socklen_t addrsz) {
    int rv = quorz_connect_socket(sock, srv, addrsz, QUORZ_SOCK_DP);
    if (rv != QUORZ_OK) return rv;
    quorz_trace(QUORZ_LOG_TRACE, "Connected (dp) to Quorz\n");
    if (type == QUORZ_CONTROL_SOCKET) {
        OutTerm t;
        t.tuple_header(3);
        t.int64(DP_CONNECT_CONTROL);
        t.atom(dx->name);
        t.uint64(dx->flags);
        if (!t.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to create datastruct\n");
        Reply reply;
        rv = quorz_request_plain(sock, t, reply);
        if (rv != QUORZ_OK) return rv;
        const auto &r = reply.term();
        int64_t id = 0;
        // The socket and the id are stored together, after the reply has proved to be a pair with
        // an integer second. A malformed reply leaves both as they were.
        if (r.is_tuple(2) && get_int(r[1], id)) {
            dx->ctl_sock = sock;
            dx->daemon_id = static_cast<int>(id);
            quorz_trace(QUORZ_LOG_TRACE, "Received daemon id %d\n", dx->daemon_id);
            return QUORZ_OK;
        }
        quorz_internal_error("Got bad data");
        return ret_err(QUORZ_ERR_INTERNAL, "Got bad data\n");
    }
    if (type == QUORZ_WORKER_SOCKET) {
        OutTerm t;
        t.tuple_header(3);
        t.int64(DP_CONNECT_WORKER);
        t.int64(dx->daemon_id);
        t.int64(sock);
        return quorz_send_term(sock, t, -1, -1);
    }
    quorz_dbg(QUORZ_LOG_DEBUG, "quorz_connect() Bad type %d\n", type);
    return -1;
}
