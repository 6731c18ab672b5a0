// Registration of callback records: the tables of the daemon context, the
// callback masks and the registration terms sent on the control socket.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "path/path_term.h"
#include "value/value_term.h"

using namespace quorz::dp;

namespace {

// Path formats become path terms through the library's formatter unless a
// test installs another.
bool library_path_formatter(quorz::term::Encoder &enc, const char *fmt, va_list args,
                            int *relative) {
    // Argument order differs between the two signatures: the encoder comes first in both, but
    // quorz_path_to_term takes relative before the format and its arguments.
    return quorz_path_to_term(enc, relative, fmt, args);
}

// Shared by every range registration through send_range and swapped by
// quorz_dp_set_path_formatter. It has no lock here, so change it before registrations run on other
// threads.
quorz_dp_path_formatter g_path_formatter = library_path_formatter;

// The checks every registration starts with.
int common_checks(const quorz_daemon_ctx *dx) {
    // A negative descriptor means that no control socket has been set. This test comes before the
    // flag test, so an unconnected context gets the connection message whatever its flags say.
    if (dx->ctl_sock < 0)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Control socket must be connected first");
    // Once this flag is set the tables are closed to functions that start with this check, so
    // their indexes and records no longer change through them.
    if (dx->flags & QUORZ_DAEMON_REGISTERED)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Not allowed after quorz_register_done()");
    return QUORZ_OK;
}

// Appends a copy of rec to a table that grows by 16; the new count, or -1.
template <class T>
int append(T *&table, int &cap, int &count, const T &rec) {
    // The table is full when count reaches cap, which also covers the first use: with cap 0 and
    // count 0, realloc gets a null table and acts as malloc for 16 records. The 17th record finds
    // count 16 equal to cap 16 and grows the table to 32.
    if (count == cap) {
        std::size_t bytes = sizeof(T) * static_cast<std::size_t>(cap + 16);
        // realloc moves records as plain bytes, so T must be trivially copyable. The block may
        // move, so an address taken inside a table does not survive the next append; use the index
        // instead.
        auto *grown = static_cast<T *>(std::realloc(table, bytes));
        // When realloc fails the old block is still valid. table and cap have not been touched
        // yet, so the earlier records stay usable and the caller just sees -1.
        if (!grown) {
            ret_err(QUORZ_ERR_MALLOC, "Failed to allocate\n");
            return -1;
        }
        table = grown;
        cap += 16;
    }
    // The result is the count after the insert, so the number sent to the peer starts at 1: the
    // first record sits in table[0] and is announced as index 1. Code that looks a record up by
    // that number has to subtract one.
    table[count++] = rec;
    return count;
}

// A record's name field as text of at most 255 characters.
std::string_view name_of(const char (&field)[MAX_CALLPOINT_LEN]) {
    // The view points into the field itself, without a copy. Callers pass the field of the
    // caller's own record, not of the table copy, so a table that moves while growing cannot
    // invalidate the name.
    return {field, strnlen(field, MAX_CALLPOINT_LEN - 1)};
}

// Sends {DP_REGISTER, DaemonId, {Kind, Name, Mask, Flags, Index}}. index is the count returned by
// append, by which the peer can refer to the record later.
int send_named(quorz_daemon_ctx *dx, int kind, std::string_view name, uint32_t mask, int index) {
    OutTerm t;
    t.tuple_header(3);
    t.int64(DP_REGISTER);
    t.int64(dx->daemon_id);
    t.tuple_header(5);
    t.int64(kind);
    t.atom(name);
    t.uint64(mask);
    t.uint64(dx->flags);
    t.int64(index);
    // The write calls above report nothing one by one; a failure is looked for once here, before
    // anything reaches the socket.
    if (!t.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate\n");
    return quorz_send_term(dx->ctl_sock, t, -1, -1);
}

// Sends the short form {Op, DaemonId, Mask} for callback sets of which the context holds just one.
// No name or index is needed because there is no table to look in.
int send_simple(quorz_daemon_ctx *dx, int op, uint32_t mask) {
    OutTerm t;
    t.tuple_header(3);
    t.int64(op);
    t.int64(dx->daemon_id);
    t.uint64(mask);
    return quorz_send_term(dx->ctl_sock, t, -1, -1);
}

// Turns the non-null callbacks into bits. A record with get_elem and get_next gives 0x2 | 0x4 =
// 0x6. The number travels in the registration term, so a bit must keep its meaning: give a new
// callback an unused bit rather than renumbering.
uint32_t data_mask(const quorz_data_cbs &d) {
    uint32_t m = 0;
    if (d.exists_optional) m |= 0x1;
    if (d.get_elem) m |= 0x2;
    if (d.get_next) m |= 0x4;
    if (d.set_elem) m |= 0x8;
    if (d.create) m |= 0x10;
    if (d.remove) m |= 0x20;
    if (d.num_instances) m |= 0x40;
    if (d.get_object) m |= 0x80;
    if (d.get_next_object) m |= 0x100;
    if (d.get_case) m |= 0x200;
    if (d.set_case) m |= 0x400;
    if (d.get_attrs) m |= 0x800;
    if (d.set_attr) m |= 0x1000;
    if (d.move_after) m |= 0x2000;
    if (d.write_all) m |= 0x4000;
    if (d.find_next) m |= 0x8000;
    if (d.find_next_object) m |= 0x10000;
    // This bit reflects a flag in the record, not a callback pointer, and sits just above the 17
    // callback bits.
    if (d.flags & 1) m |= 0x20000;
    return m;
}

// Both action registrations refuse a record without init, so bit 0x1 is set in each mask they
// send. A record with init and action gives 0x1 | 0x4 = 0x5.
uint32_t action_mask(const quorz_action_cbs &a) {
    return (a.init ? 0x1u : 0) | (a.abort ? 0x2u : 0) | (a.action ? 0x4u : 0) |
           (a.command ? 0x8u : 0) | (a.completion ? 0x10u : 0);
}

// The range registration: path term, the entry, key tuples and the term.
int send_range(quorz_daemon_ctx *dx, int kind, std::string_view name, uint32_t mask,
               const quorz_value_t *lower, const quorz_value_t *upper, int numkeys, const char *fmt,
               va_list args, const std::function<int()> &append_entry) {
    // The path is built in its own encoder first, because it must be known to be valid before the
    // table is changed or the outer term is begun.
    OutTerm path;
    int relative = 0;
    va_list copy;
    // The formatter consumes the list it is given, after which that list may not be read again.
    // Working on a copy leaves args intact for the caller, which still has to end it with va_end.
    va_copy(copy, args);
    bool ok = g_path_formatter(path, fmt, copy, &relative);
    va_end(copy);
    if (!ok) {
        // Whatever made the formatter fail, the caller sees QUORZ_ERR_BADPATH. If that code is
        // already set it is left alone.
        if (quorz_errno != QUORZ_ERR_BADPATH) quorz_set_errno(QUORZ_ERR_BADPATH);
        return QUORZ_ERR;
    }
    // Two separate tests: the formatter can report a relative path through its out parameter, and
    // the format text itself must start with a slash.
    if (relative || !fmt || fmt[0] != '/')
        return ret_err(QUORZ_ERR_BADPATH, "Path must be absolute: %s", fmt ? fmt : "");
    // The append is passed in as a function so that it runs only now, after the path has been
    // accepted. A bad path therefore leaves the table and its indexes as they were. It also lets
    // one send_range serve records of different types.
    int index = append_entry();
    if (index < 0) return QUORZ_ERR;
    OutTerm t;
    t.tuple_header(3);
    t.int64(DP_REGISTER_RANGE);
    t.int64(dx->daemon_id);
    // The nine elements are kind, name, mask, flags, index, a constant 0, path, lower keys and
    // upper keys. Change this number together with the writes below, or the peer reads the term
    // wrongly.
    t.tuple_header(9);
    t.int64(kind);
    t.atom(name);
    t.uint64(mask);
    t.uint64(dx->flags);
    t.int64(index);
    t.int64(0);
    // A version byte belongs only at the start of a complete message. The path was encoded as a
    // message of its own, so its first byte is skipped when it is placed inside this one.
    t.raw({path.term_data() + 1, path.term_size() - 1});  // without the version byte
    // Both bounds are needed for a key range, and each must hold numkeys values. If either is
    // null, both are sent as empty lists and numkeys is not used.
    if (lower && upper) {
        if (!quorz_values_to_term(t, lower, numkeys, true)) return QUORZ_ERR;
        if (!quorz_values_to_term(t, upper, numkeys, true)) return QUORZ_ERR;
    } else {
        t.nil();
        t.nil();
    }
    if (!t.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate\n");
    return quorz_send_term(dx->ctl_sock, t, -1, -1);
}

}  // namespace

void quorz_dp_set_path_formatter(quorz_dp_path_formatter f) {
    // Null restores the library's formatter, so g_path_formatter is never null and send_range can
    // call it without a test.
    g_path_formatter = f ? f : library_path_formatter;
}

extern "C" int quorz_register_trans_callbacks(quorz_daemon_ctx *dx, const quorz_trans_cbs *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    // The context holds one set of transaction callbacks, copied by value, so a later registration
    // replaces the earlier one and the caller's struct need not stay alive.
    dx->trans = *cb;
    if (!cb->init) return QUORZ_ERR;
    uint32_t m = 0;
    // The position in this array is the bit number: init is bit 0, prepare bit 4, commit bit 6 and
    // interrupt bit 8. A set with just init, prepare and commit gives 0x1 + 0x10 + 0x40 = 0x51.
    // Reordering the entries would change what the peer is told.
    void *const members[] = {
        reinterpret_cast<void *>(cb->init),         reinterpret_cast<void *>(cb->trans_lock),
        reinterpret_cast<void *>(cb->trans_unlock), reinterpret_cast<void *>(cb->write_start),
        reinterpret_cast<void *>(cb->prepare),      reinterpret_cast<void *>(cb->abort),
        reinterpret_cast<void *>(cb->commit),       reinterpret_cast<void *>(cb->finish),
        reinterpret_cast<void *>(cb->interrupt)};
    // The bound must match the number of entries in members; a new callback needs both changed.
    for (unsigned i = 0; i < 9; ++i) {
        if (members[i]) m |= 1u << i;
    }
    return send_simple(dx, DP_REGISTER_TRANS, m);
}

extern "C" int quorz_register_db_callbacks(quorz_daemon_ctx *dx, const quorz_db_cbs *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    dx->db = *cb;
    // No callback is required here, so an empty set is sent as mask 0. A set with just lock and
    // unlock gives 0x400 | 0x800 = 0xC00.
    uint32_t m = 0;
    if (cb->candidate_commit) m |= 0x1;
    if (cb->candidate_confirming_commit) m |= 0x2;
    if (cb->candidate_reset) m |= 0x4;
    if (cb->candidate_chk_not_modified) m |= 0x8;
    if (cb->candidate_rollback_running) m |= 0x10;
    if (cb->candidate_validate) m |= 0x20;
    if (cb->add_checkpoint_running) m |= 0x40;
    if (cb->del_checkpoint_running) m |= 0x80;
    if (cb->activate_checkpoint_running) m |= 0x100;
    if (cb->copy_running_to_startup) m |= 0x200;
    if (cb->lock) m |= 0x400;
    if (cb->unlock) m |= 0x800;
    if (cb->delete_config) m |= 0x1000;
    if (cb->lock_partial) m |= 0x2000;
    if (cb->unlock_partial) m |= 0x4000;
    if (cb->running_chk_not_modified) m |= 0x8000;
    return send_simple(dx, DP_REGISTER_DB, m);
}

extern "C" int quorz_register_usess_callbacks(quorz_daemon_ctx *dx, const quorz_usess_cbs *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    // Kept in the context only; unlike the transaction and database sets, this one is not
    // announced on the control socket.
    dx->usess = *cb;
    return QUORZ_OK;
}

extern "C" int quorz_register_trans_validation_callbacks(quorz_daemon_ctx *dx,
                                                         const quorz_trans_validation_cbs *cb) {
    // Stored by value like the other single sets, with no term sent from here.
    dx->validation = *cb;
    return QUORZ_OK;
}

extern "C" int quorz_register_data_callbacks(quorz_daemon_ctx *dx, const quorz_data_cbs *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // The record is stored before the term is sent, because the term carries the index that append
    // hands out.
    int index = append(dx->data_cbs, dx->data_cap, dx->num_data_cbs, *cb);
    if (index < 0) return QUORZ_ERR;
    return send_named(dx, DP_REG_DATA, name_of(cb->callpoint), data_mask(*cb), index);
}

extern "C" int quorz_register_range_data_callbacks(quorz_daemon_ctx *dx, const quorz_data_cbs *cb,
                                                   const quorz_value_t *lower,
                                                   const quorz_value_t *upper, int numkeys,
                                                   const char *fmt, ...) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    va_list args;
    va_start(args, fmt);
    // The lambda captures by reference, which is fine because send_range calls it before
    // returning. The result is kept in rv so that va_end runs on success and on failure alike.
    int rv = send_range(dx, DP_REG_DATA, name_of(cb->callpoint), data_mask(*cb), lower, upper,
                        numkeys, fmt, args,
                        [&] { return append(dx->data_cbs, dx->data_cap, dx->num_data_cbs, *cb); });
    va_end(args);
    return rv;
}

extern "C" int quorz_register_validation_point(quorz_daemon_ctx *dx, const quorz_valpoint_cb *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    int index = append(dx->valp_cbs, dx->valp_cap, dx->num_valp_cbs, *cb);
    if (index < 0) return QUORZ_ERR;
    // The mask is 0 for every validation point; the name and the index are what identify the
    // record.
    return send_named(dx, DP_REG_VALPOINT, name_of(cb->valpoint), 0, index);
}

extern "C" int quorz_register_range_validation_point(quorz_daemon_ctx *dx,
                                                     const quorz_valpoint_cb *cb,
                                                     const quorz_value_t *lower,
                                                     const quorz_value_t *upper, int numkeys,
                                                     const char *fmt, ...) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    va_list args;
    va_start(args, fmt);
    // Follows the same path as the range registration of data callbacks, but the lambda fills the
    // validation table, so the index counts validation records, separately from data records.
    int rv =
        send_range(dx, DP_REG_VALPOINT, name_of(cb->valpoint), 0, lower, upper, numkeys, fmt, args,
                   [&] { return append(dx->valp_cbs, dx->valp_cap, dx->num_valp_cbs, *cb); });
    va_end(args);
    return rv;
}

extern "C" int quorz_register_action_callbacks(quorz_daemon_ctx *dx, const quorz_action_cbs *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // These checks come before append, so a refused record takes no index and nothing is sent.
    if (!cb->init) return ret_err(QUORZ_ERR_PROTOUSAGE, "Must always have init() callback\n");
    if (!cb->action && !cb->command && !cb->completion)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Must have at least one of action(), command(), and completion() "
                       "callbacks\n");
    int index = append(dx->action_cbs, dx->action_cap, dx->num_action_cbs, *cb);
    if (index < 0) return QUORZ_ERR;
    return send_named(dx, DP_REG_ACTION, name_of(cb->actionpoint), action_mask(*cb), index);
}

extern "C" int quorz_register_range_action_callbacks(quorz_daemon_ctx *dx,
                                                     const quorz_action_cbs *cb,
                                                     const quorz_value_t *lower,
                                                     const quorz_value_t *upper, int numkeys,
                                                     const char *fmt, ...) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (!cb->init) return ret_err(QUORZ_ERR_PROTOUSAGE, "Must always have init() callback\n");
    // Stricter than the plain registration: command and completion are refused outright, even next
    // to action. With init required as well, the mask sent is 0x5, or 0x7 when abort is given.
    if (cb->command || cb->completion || !cb->action)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Range registration must have action() and not command() or "
                       "completion() callback\n");
    va_list args;
    va_start(args, fmt);
    int rv = send_range(
        dx, DP_REG_ACTION, name_of(cb->actionpoint), action_mask(*cb), lower, upper, numkeys, fmt,
        args, [&] { return append(dx->action_cbs, dx->action_cap, dx->num_action_cbs, *cb); });
    va_end(args);
    return rv;
}

namespace {

// A zero-filled notification context added to the daemon's list.
quorz_notification_ctx *new_nctx(quorz_daemon_ctx *dx) {
    auto *n = static_cast<quorz_notification_ctx *>(quorz_malloc(sizeof(quorz_notification_ctx)));
    if (!n) {
        ret_err(QUORZ_ERR_MALLOC, "Failed to allocate\n");
        return nullptr;
    }
    // The zero fill matters for cleanup: drop_nctx frees name and ctx_name, which must be null
    // until they are set.
    std::memset(n, 0, sizeof *n);
    // The table holds pointers, so growing it moves the pointers and not the contexts. A context's
    // address stays valid for the caller that received it.
    if (append(dx->nctxs, dx->nctx_cap, dx->num_nctxs, n) < 0) {
        std::free(n);
        return nullptr;
    }
    return n;
}

void drop_nctx(quorz_daemon_ctx *dx, quorz_notification_ctx *n) {
    for (int i = 0; i < dx->num_nctxs; ++i) {
        // The slot is emptied, not removed, so the other entries keep their places and num_nctxs
        // does not shrink. Code that walks nctxs must skip null entries.
        if (dx->nctxs[i] == n) dx->nctxs[i] = nullptr;
    }
    error_clear(&n->error);
    std::free(n->name);
    std::free(n->ctx_name);
    std::free(n);
}

}  // namespace

extern "C" int quorz_register_notification_stream(quorz_daemon_ctx *dx,
                                                  const quorz_notification_stream_cbs *cb,
                                                  quorz_notification_ctx **out) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // The two negations turn the pointers into booleans, so this is true when exactly one of the
    // callbacks is present: replay needs both.
    if (!cb->get_log_times != !cb->replay)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Must have neither or both callbacks\n");
    // The context is created before the record is appended and announced, so running out of memory
    // here leaves the stream table untouched and the peer uninformed.
    quorz_notification_ctx *n = new_nctx(dx);
    if (!n) return QUORZ_ERR;
    int index = append(dx->stream_cbs, dx->stream_cap, dx->num_stream_cbs, *cb);
    if (index < 0) {
        drop_nctx(dx, n);
        return QUORZ_ERR;
    }
    // The check above leaves only two cases, both callbacks or neither, so the mask is 3 or 0 and
    // never 1 or 2.
    uint32_t mask = cb->get_log_times && cb->replay ? 3 : 0;
    int rv = send_named(dx, DP_REG_STREAM, name_of(cb->streamname), mask, index);
    if (rv != QUORZ_OK) {
        drop_nctx(dx, n);
        return rv;
    }
    error_clear(&n->error);
    // The context gets its own copy of the name, released by drop_nctx, so it does not depend on
    // the caller's record.
    n->name = strndup(cb->streamname, MAX_CALLPOINT_LEN - 1);
    if (!n->name) {
        // The error is set after the cleanup, so that it is the last one recorded. *out has not
        // been written at this point; the caller gets a context only on success.
        drop_nctx(dx, n);
        return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate stream name\n");
    }
    n->ctx_name = nullptr;
    // Both descriptors start out as the one from the record.
    n->fd = cb->fd;
    n->live_fd = cb->fd;
    n->dx = dx;
    n->cb_opaque = cb->cb_opaque;
    n->replay_id = 0;
    n->flags = dx->flags;
    n->ref = 0;
    *out = n;
    return QUORZ_OK;
}

extern "C" int quorz_register_snmp_notification(quorz_daemon_ctx *dx, int fd,
                                                const char *notify_name, const char *ctx_name,
                                                quorz_notification_ctx **out) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    quorz_notification_ctx *n = new_nctx(dx);
    if (!n) return QUORZ_ERR;
    // A null name becomes an empty string, so a null pointer after these two calls can only mean
    // that memory ran out. One test covers both copies, and drop_nctx frees whichever one
    // succeeded.
    n->name = strdup(notify_name ? notify_name : "");
    n->ctx_name = strdup(ctx_name ? ctx_name : "");
    if (!n->name || !n->ctx_name) {
        drop_nctx(dx, n);
        return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate\n");
    }
    error_clear(&n->error);
    // The context is tied to the daemon locally; no registration term is sent for this kind of
    // notification.
    n->dx = dx;
    n->fd = fd;
    n->flags = dx->flags;
    n->ref = 0;
    *out = n;
    return QUORZ_OK;
}

extern "C" int quorz_register_snmp_inform_callbacks(quorz_daemon_ctx *dx,
                                                    const quorz_snmp_inform_cbs *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    int index = append(dx->inform_cbs, dx->inform_cap, dx->num_inform_cbs, *cb);
    if (index < 0) return QUORZ_ERR;
    // A record with both callbacks gives 0x1 | 0x2 = 3.
    uint32_t mask = (cb->targets ? 0x1u : 0) | (cb->result ? 0x2u : 0);
    return send_named(dx, DP_REG_SNMP_INFORM, name_of(cb->cb_id), mask, index);
}

extern "C" int quorz_register_snmp_notification_receiver(quorz_daemon_ctx *dx,
                                                         const quorz_snmp_notification_sub *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    int index = append(dx->snmp_sub_cbs, dx->snmp_sub_cap, dx->num_snmp_sub_cbs, *cb);
    if (index < 0) return QUORZ_ERR;
    return send_named(dx, DP_REG_SNMP_RECEIVER, name_of(cb->subscription_id), 0, index);
}

extern "C" int quorz_register_auth_callback(quorz_daemon_ctx *dx, const quorz_auth_cb *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    // Only the function pointer is kept, one per context. With no table behind it, the mask and
    // the index in the term are both 0.
    dx->auth = cb->auth;
    OutTerm t;
    t.tuple_header(3);
    t.int64(DP_REGISTER);
    t.int64(dx->daemon_id);
    // Same five positions as in send_named, written out here because the name is a fixed atom.
    t.tuple_header(5);
    t.int64(DP_REG_AUTHENTICATION);
    t.atom("auth");
    t.int64(0);
    t.uint64(dx->flags);
    t.int64(0);
    return quorz_send_term(dx->ctl_sock, t, -1, -1);
}

extern "C" int quorz_register_authorization_callbacks(quorz_daemon_ctx *dx,
                                                      const quorz_authorization_cbs *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    dx->authorization = *cb;
    uint32_t mask = (cb->chk_cmd_access ? 0x1u : 0) | (cb->chk_data_access ? 0x2u : 0);
    OutTerm t;
    t.tuple_header(3);
    t.int64(DP_REGISTER);
    t.int64(dx->daemon_id);
    t.tuple_header(5);
    t.int64(DP_REG_AUTHORIZATION);
    t.atom("auth");
    // Where other registrations put a plain mask, this one puts {Mask, CmdFilter, DataFilter}. The
    // outer tuple therefore still has five elements, which is why send_named cannot be used.
    t.tuple_header(3);
    t.uint64(mask);
    t.int64(cb->cmd_filter);
    t.int64(cb->data_filter);
    t.uint64(dx->flags);
    t.int64(0);
    return quorz_send_term(dx->ctl_sock, t, -1, -1);
}

extern "C" int quorz_register_error_callbacks(quorz_daemon_ctx *dx, const quorz_error_cb *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    // A non-null format_error marks the slot as taken. The check on empty input below keeps that
    // marker reliable, since a record without the callback is never stored.
    if (dx->error_cb.format_error)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Only one error callback registration allowed\n");
    if (cb->error_types == 0 || !cb->format_error)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Missing error types or callback\n");
    dx->error_cb = *cb;
    // Made unsigned so that the top bit can be tested and sent like the others.
    auto types = static_cast<uint32_t>(cb->error_types);
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t b = 1u << bit;
        // Each error type is registered with a term of its own. With error_types 0x5 the loop
        // sends two terms, one carrying 1 and one carrying 4. It stops at the first send that
        // fails.
        if (!(types & b)) continue;
        OutTerm t;
        t.tuple_header(3);
        t.int64(DP_REGISTER);
        t.int64(dx->daemon_id);
        t.tuple_header(5);
        t.int64(DP_REG_ERROR_FORMAT);
        t.uint64(b);
        t.int64(0);
        t.uint64(dx->flags);
        t.int64(0);
        int rv = quorz_send_term(dx->ctl_sock, t, -1, -1);
        if (rv != QUORZ_OK) return rv;
    }
    return QUORZ_OK;
}

extern "C" int quorz_register_service_callbacks(quorz_daemon_ctx *dx, const quorz_service_cbs *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // The two callbacks exclude each other, so the mask below holds at most one of 0x4 and 0x20.
    // Having neither is accepted.
    if (cb->create && cb->pre_lock_create)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Cannot register both pre_lock_create() and create() callbacks\n");
    int index = append(dx->service_cbs, dx->service_cap, dx->num_service_cbs, *cb);
    if (index < 0) return QUORZ_ERR;
    uint32_t mask = (cb->pre_modification ? 0x1u : 0) | (cb->post_modification ? 0x2u : 0) |
                    (cb->create ? 0x4u : 0) | (cb->pre_lock_create ? 0x20u : 0);
    return send_named(dx, DP_REG_SERVICE, name_of(cb->servicepoint), mask, index);
}

extern "C" int quorz_register_nano_service_callbacks(quorz_daemon_ctx *dx,
                                                     const char *component_type, const char *state,
                                                     const quorz_nano_service_cbs *cb) {
    if (common_checks(dx) != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // Only the callbacks go into the table. component_type and state are not stored with them;
    // they appear just in the term sent below.
    int index = append(dx->nano_cbs, dx->nano_cap, dx->num_nano_cbs, *cb);
    if (index < 0) return QUORZ_ERR;
    uint32_t mask = (cb->create ? 0x1u : 0) | (cb->delete_ ? 0x2u : 0);
    OutTerm t;
    t.tuple_header(3);
    t.int64(DP_REGISTER_NANO);
    t.int64(dx->daemon_id);
    t.tuple_header(5);
    t.int64(DP_REG_NANO_SERVICE);
    // The name position holds {ServicePoint, ComponentType, State}. A null type or state is sent
    // as an empty binary, so the tuple keeps its three elements.
    t.tuple_header(3);
    t.atom(name_of(cb->servicepoint));
    t.binary(std::string_view(component_type ? component_type : ""));
    t.binary(std::string_view(state ? state : ""));
    t.uint64(mask);
    t.uint64(dx->flags);
    t.int64(index);
    if (!t.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate\n");
    return quorz_send_term(dx->ctl_sock, t, -1, -1);
}
