// The data-provider side's internals shared by its units: the daemon
// context's lock, error records, user sessions, the transaction slot table,
// replies and the seams later parts of the library plug into.
#pragma once

#include <pthread.h>
#include <quorz/dp.h>

#include <cstdarg>
#include <cstdint>

#include "base/diag.h"
#include "term/term.h"
#include "wire/ops.h"
#include "wire/wire.h"

#if defined(__clang__)
#define DP_TSA(x) __attribute__((x))
#else
#define DP_TSA(x)
#endif

namespace quorz::dp {

// The daemon context's mutex as a capability for clang's thread-safety
// analysis. Every touch of the slot table, the user-session table and the
// reference counts happens inside a Guard.
class DP_TSA(capability("mutex")) Mutex {
  public:
    explicit Mutex(pthread_mutex_t *m) : m_(m) {}
    void lock() DP_TSA(acquire_capability()) { pthread_mutex_lock(m_); }
    void unlock() DP_TSA(release_capability()) { pthread_mutex_unlock(m_); }

  private:
    pthread_mutex_t *m_;
};

class DP_TSA(scoped_lockable) Guard {
  public:
    explicit Guard(Mutex &m) DP_TSA(acquire_capability(m)) : m_(m) { m_.lock(); }
    ~Guard() DP_TSA(release_capability()) { m_.unlock(); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

  private:
    Mutex &m_;
};

// The owned error-information term of an error record.
struct InfoTerm {
    std::size_t len;
    char bytes[1];
};

// Error records.
// Frees the text and the information term of e and forgets them.
void error_free_parts(quorz_error *e);
// Empties e: code application, no tag, no text, no information. Cleared on
// every request, and most records hold nothing to free.
inline void error_clear(quorz_error *e) {
    e->code = QUORZ_ERRCODE_APPLICATION;
    e->apptag_tag = 0;
    e->apptag_ns = 0;
    if (e->text || e->info) error_free_parts(e);
}
// Fills e (see quorz_trans_set_error_info); QUORZ_OK or QUORZ_ERR.
int error_set(quorz_error *e, uint32_t flags, int code, uint32_t ns, uint32_t tag,
              const quorz_tag_value_t *tv, int n, const char *fmt, va_list args);
// Sets code and a plain text (copied) after clearing.
void error_set_text(quorz_error *e, int code, const char *text);
// Writes {CodeAtom, Apptag, Text[, Info]} and clears the record.
void error_to_term(OutTerm &t, quorz_error *e);

// User sessions (the daemon mutex is taken inside).
// Parses a session term into *out; false on a bad shape.
bool parse_usess(const quorz::term::Term &t, quorz_user_info *out);
// Creates or refreshes the record of a parsed session; *is_new tells whether
// usess_start must run. Returns the stored record (one reference added) or
// nullptr when out of memory.
quorz_user_info *usess_upsert(quorz_daemon_ctx *dx, const quorz_user_info &parsed, bool *is_new);
// The record of usid with one reference taken, or nullptr.
quorz_user_info *usess_get(quorz_daemon_ctx *dx, int usid);
// Gives a reference back; the last one frees the record.
void usess_put(quorz_daemon_ctx *dx, quorz_user_info *u);
// Gives the registration reference back at the close of a session: the
// record leaves its usid's place at once and is freed with its last holder.
void usess_close(quorz_daemon_ctx *dx, quorz_user_info *u);

// Transactions.
// The context of handle th, with one reference more when take_ref; nullptr
// when there is none. Inline: every request of a transaction looks it up.
inline quorz_trans_ctx *trans_find(quorz_daemon_ctx *dx, int th, bool take_ref) {
    Mutex m(dx->lock);
    Guard g(m);
    // Newest first: from the slot before the cursor down to the first
    // slot, then from the last slot down to the cursor.
    int n = dx->num_slots;
    int cursor = dx->slot_cursor > 0 && dx->slot_cursor <= n ? dx->slot_cursor : n;
    quorz_trans_ctx *const *slots = dx->slots;
    auto holds = [&](int k) { return slots[k] && slots[k]->thandle == th; };
    int k = cursor - 1;
    while (k >= 0 && !holds(k)) --k;
    if (k < 0) {
        k = n - 1;
        while (k >= cursor && !holds(k)) --k;
        if (k < cursor) return nullptr;
    }
    quorz_trans_ctx *found = slots[k];
    if (take_ref) found->refc++;
    return found;
}
// A new context in the slot table with one reference; nullptr when out of
// memory.
quorz_trans_ctx *trans_create(quorz_daemon_ctx *dx, int th);
// Drops one reference; the last frees the context.
void trans_drop(quorz_trans_ctx *t);
void free_accumulated(quorz_trans_ctx *t);
// Frees one accumulated entry and what it owns.
void free_item(quorz_tr_item *it);

// Replies of transaction requests: the callback's result turned into the
// reply (returns what quorz_fd_ready returns), the OK reply, and the error
// reply {last_op, Ref, Did, error, ErrorTerm} on the socket of last_op,
// which clears the error record ("Cannot reply twice" once replied).
int trans_result(quorz_trans_ctx *t, int rv);
int trans_ok_reply(quorz_trans_ctx *t);
int send_error_reply(quorz_trans_ctx *t);

// The socket data replies go to.
inline int data_fd(const quorz_trans_ctx *t) {
    return t->cb_op == DP_CB_VALIDATE ? t->vfd : t->fd;
}
// Sends {28, Ref, Did, Data} where body writes Data; handles replied.
template <class Body>
int send_data_reply(quorz_trans_ctx *t, Body &&body);

// Request 28 with a data callback op.
int data_dispatch(quorz_trans_ctx *t, const quorz::term::Term &req);
// Fails the current data request with code c and text (error reply).
int data_fail(quorz_trans_ctx *t, int code, const char *fmt, ...) QUORZ_PRINTF(3, 4);

// Names for traces.
const char *db_name(int db);
const char *retval_text(int rv);
// Prints a value for traces (snprintf rules).
void pp_value(const quorz_value_t *v, char *buf, std::size_t size);

// Reads an integer element; false when it is not one.
bool get_int(const quorz::term::Term &t, int64_t &out);

// Whether a data callback op is answered with data; the others (the writes
// and move_after) are answered with C_INT32 0.
bool expects_data(int cb_op);
// Applies a Props list to the transaction.
void apply_props(quorz_trans_ctx *t, const quorz::term::Term &props);

// ---- Actions, validation points, authentication events, access checks
// and error messages (actions.cc, validate.cc, access.cc, error_format.cc).

// Requests 150 (action init) and 151 (action abort) on the control socket.
int action_init_request(quorz_daemon_ctx *dx, int fd, const quorz::term::Term &r, int op);
int action_abort_request(quorz_daemon_ctx *dx, int fd, const quorz::term::Term &r, int op);
// Request 28 with callback op 152-155 on an action socket.
int action_callback_request(quorz_daemon_ctx *dx, int fd, const quorz::term::Term &r);
// Request 28 with callback op 147, after the steps every request 28 takes.
int validate_dispatch(quorz_trans_ctx *t, const quorz::term::Term &r);
// Requests 180 (error message), 181 (authentication event), 190 and 191
// (command and data access checks) on the control socket.
int error_format_request(quorz_daemon_ctx *dx, int fd, const quorz::term::Term &r, int op);
int auth_event_request(quorz_daemon_ctx *dx, int fd, const quorz::term::Term &r, int op);
int access_check_request(quorz_daemon_ctx *dx, int fd, const quorz::term::Term &r, int op);
// The parts of an authentication event that protocol dumps mask: the texts
// that may carry what the user presented.
void auth_event_secrets(const quorz::term::Term &msg, quorz::term::Secrets &out);

// ---- Notification streams, SNMP, services and nano services ----
// Requests 160-164 on the control socket (notify_requests.cc, snmp.cc).
int notif_request(quorz_daemon_ctx *dx, int fd, const quorz::term::Term &req, int op);
// Request 28 with a service callback op (200-209) or a nano-service one
// (210, 211) (service.cc).
int service_dispatch(quorz_trans_ctx *t, const quorz::term::Term &req);
int nano_dispatch(quorz_trans_ctx *t, const quorz::term::Term &req);

}  // namespace quorz::dp

// The path formatter of range registrations: writes the path term of fmt
// into enc and sets *relative; false (with code 8 and a text) when the path
// does not parse. The keypath printers' unit installs it.
using quorz_dp_path_formatter = bool (*)(quorz::term::Encoder &enc, const char *fmt, va_list args,
                                         int *relative);
void quorz_dp_set_path_formatter(quorz_dp_path_formatter f);

template <class Body>
int quorz::dp::send_data_reply(quorz_trans_ctx *t, Body &&body) {
    if (t->replied) return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot reply twice on the same call");
    OutTerm out;
    if (quorz::term::Encoder::Run run{out, 2 + 3 * 5}) {
        run.tuple_header(4);
        run.int32(DP_CALLBACK);
        run.int32(t->ref);
        run.int32(t->dx->daemon_id);
    }
    if (!body(out)) return QUORZ_ERR;
    t->replied = 1;
    error_clear(&t->error);
    return quorz_send_term(data_fd(t), out, -1, -1);
}
