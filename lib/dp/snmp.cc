// SNMP notifications: sending traps and informs through the daemon, the
// targets and result of an inform, and notifications the daemon passes on to
// a receiver.
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "dp/notify.h"
#include "value/value_term.h"

using namespace quorz::dp;

namespace {

void oid_list(OutTerm &out, const uint32_t *oid, int n) {
    out.list_header(static_cast<uint32_t>(n));
    // The list tail is written only after at least one sub-id; a count of 0 is complete with its
    // header.
    for (int k = 0; k < n; ++k) out.uint64(oid[k]);
    if (n > 0) out.nil();
}

std::string_view name_of(const char (&field)[256]) {
    // A field filled to its last byte has no terminator; the bound of 256 keeps the read inside
    // it.
    return {field, strnlen(field, sizeof field)};
}

}  // namespace

namespace quorz::dp {

bool varbind_to_term(OutTerm &out, const quorz_snmp_varbind &vb) {
    bool has_oid = vb.type == QUORZ_SNMP_OID || vb.type == QUORZ_SNMP_COL_ROW;
    // The type and length are checked before anything is written, so a binding refused here adds
    // nothing to the term.
    if (vb.type != QUORZ_SNMP_VARIABLE && !has_oid) {
        ret_err(QUORZ_ERR_BADTYPE, "Bad varbind type %d", vb.type);
        return false;
    }
    if (has_oid && (vb.oid_len < 0 || vb.oid_len > QUORZ_MAX_OID_LEN)) {
        ret_err(QUORZ_ERR_BADTYPE, "Bad varbind oid length %d", vb.oid_len);
        return false;
    }
    // The shapes are {Name, Value} for a variable, {Oid, Value} for an OID and {Name, Oid, Value}
    // for a column with a row. varbind_of tells them apart in the other direction.
    out.tuple_header(vb.type == QUORZ_SNMP_COL_ROW ? 3 : 2);
    if (vb.type != QUORZ_SNMP_OID) out.binary(name_of(vb.name));
    if (has_oid) oid_list(out, vb.oid, vb.oid_len);
    return val_to_term(out, &vb.val);
}

}  // namespace quorz::dp

namespace {

// {173, NotifyName, ContextName, Notification, Flags, Varbinds, Inform, Source}.
int send_snmp(quorz_notification_ctx *n, const char *notification, const quorz_snmp_varbind *vbs,
              int nvbs, const char *cb_id, int ref, bool inform) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    OutTerm t;
    t.tuple_header(8);
    t.int64(NOTIF_SNMP);
    t.binary(std::string_view(n->name ? n->name : ""));
    t.binary(std::string_view(n->ctx_name ? n->ctx_name : ""));
    t.binary(std::string_view(notification ? notification : ""));
    t.uint64(n->flags);
    t.list_header(static_cast<uint32_t>(nvbs > 0 ? nvbs : 0));
    // One bad binding abandons the whole notification: the half-built term is dropped and nothing
    // is sent.
    for (int k = 0; k < nvbs; ++k)
        if (!varbind_to_term(t, vbs[k])) return QUORZ_ERR;
    if (nvbs > 0) t.nil();
    // An inform with a cb_id names the registration and the reference for its later callbacks as
    // {cb_id, ref}. Without a cb_id even an inform is sent with "none", just like a trap.
    if (inform && cb_id) {
        t.tuple_header(2);
        t.atom(cb_id);
        t.int64(ref);
    } else {
        t.atom("none");
    }
    address_term(t, n->snmp_src_af, n->snmp_src_addr);
    return send_notification(n->fd, t);
}

const quorz_snmp_inform_cbs *find_inform(const quorz_daemon_ctx *dx, const Term &name,
                                         const Term &index) {
    // The index counts from 1, and the range must be tested before the table is touched. The name
    // has to match as well, so an index that now belongs to another registration finds nothing.
    if (!name.is_text() || !index.is_int() || index.i < 1 || index.i > dx->num_inform_cbs)
        return nullptr;
    const quorz_snmp_inform_cbs &rec = dx->inform_cbs[index.i - 1];
    return name.text() == name_of(rec.cb_id) ? &rec : nullptr;
}

const quorz_snmp_notification_sub *find_receiver(const quorz_daemon_ctx *dx, const Term &name,
                                                 const Term &index) {
    if (!name.is_text() || !index.is_int() || index.i < 1 || index.i > dx->num_snmp_sub_cbs)
        return nullptr;
    const quorz_snmp_notification_sub &rec = dx->snmp_sub_cbs[index.i - 1];
    return name.text() == name_of(rec.subscription_id) ? &rec : nullptr;
}

int not_found(const char *fmt, const Term &name) {
    // The text is passed with its length, cut to 255, because %.*s then needs no terminator.
    std::size_t n = name.is_text() ? name.size : 0;
    return quorz_internal_error(fmt, static_cast<int>(n < 255 ? n : 255),
                                name.is_text() ? name.bytes : "");
}

// A request-local context for the callbacks of a registration.
void local_ctx(quorz_notification_ctx &n, quorz_daemon_ctx *dx, void *opaque, int ref) {
    std::memset(&n, 0, sizeof n);
    // The context has no socket of its own, so both descriptors are -1; zero from the memset would
    // be a valid descriptor.
    n.fd = -1;
    n.live_fd = -1;
    n.dx = dx;
    error_clear(&n.error);
    n.cb_opaque = opaque;
    n.flags = dx->flags;
    n.ref = ref;
}

// Decoded request values released at scope end.
struct Values {
    // These point to values stored elsewhere. The holder must be declared after them, so that it
    // is destroyed first and releases them while they still exist.
    quorz_value_t *v[2] = {};
    ~Values() {
        for (quorz_value_t *p : v)
            if (p) quorz_release_decoded_value(p);
    }
};

// {AddressTerm, Port} into a target whose address may borrow from the term.
bool target_of(const Term &t, quorz_snmp_target &out) {
    if (!t.is_tuple(2) || !t[1].is_int()) {
        quorz_internal_error("Internal error, bad snmp target\n");
        return false;
    }
    // On success the caller owes a release of out.address. The port is checked before this step,
    // so a failure leaves nothing to release.
    if (!quorz_term_to_value(t[0], &out.address)) return false;
    out.port = static_cast<uint16_t>(t[1].low64());
    return true;
}

// Requests 163 and 164: the targets and the result of an inform.
int inform_request(quorz_daemon_ctx *dx, const Term &r, int op) {
    bool targets = op == DP_SNMP_INFORM_TARGETS;
    // Both requests share elements 1 to 5. The targets request ends with a list in element 6,
    // while the result request has one target there and the response flag in element 7.
    if (!r.is_tuple(targets ? 7 : 8) || !r[1].is_int() || !r[5].is_int())
        return quorz_internal_error("Bad request shape");
    const quorz_snmp_inform_cbs *rec = find_inform(dx, r[3], r[4]);
    if (!rec) return not_found("No snmp inform registration found for %.*s\n", r[3]);
    int inform_ref = static_cast<int>(r[5].i);
    quorz_notification_ctx n;
    local_ctx(n, dx, rec->cb_opaque, static_cast<int>(r[1].i));
    if (targets) {
        long count = list_length(r[6]);
        if (count < 0) return quorz_internal_error("Internal error, bad snmp target\n");
        auto *ts = static_cast<quorz_snmp_target *>(
            quorz_malloc(sizeof(quorz_snmp_target) * static_cast<std::size_t>(count)));
        if (!ts) return QUORZ_ERR;
        // got counts the targets decoded so far and is also the next free slot. If the third of
        // five is bad, got is 2, the callback is not called and two addresses are released.
        int got = 0;
        bool ok = each_element(r[6], [&](const Term &e) {
            if (!target_of(e, ts[got])) return false;
            ++got;
            return true;
        });
        if (ok) {
            quorz_trace(QUORZ_LOG_TRACE,
                        "CALL notification_snmp_inform targets(ref=%d num_targets=%d)\n",
                        inform_ref, got);
            // A missing callback is skipped and the daemon still gets its reply.
            if (rec->targets) rec->targets(&n, inform_ref, ts, got);
        }
        // The addresses are released and the array freed as soon as the callback returns, so it
        // must not keep pointers to them.
        for (int k = 0; k < got; ++k) quorz_release_decoded_value(&ts[k].address);
        std::free(ts);
        if (!ok) return QUORZ_ERR;
    } else {
        int got_response = 0;
        quorz_snmp_target target;
        // The flag is read before the target is decoded, so this return has no address to release.
        if (!int_of(r[7], got_response)) return quorz_internal_error("Bad request shape");
        if (!target_of(r[6], target)) return QUORZ_ERR;
        quorz_trace(QUORZ_LOG_TRACE,
                    "CALL notification_snmp_inform result(ref=%d got_response=%d)\n", inform_ref,
                    got_response);
        if (rec->result) rec->result(&n, inform_ref, &target, got_response);
        quorz_release_decoded_value(&target.address);
    }
    error_clear(&n.error);
    OutTerm out;
    out.tuple_header(3);
    // The reply repeats the op and the full 64-bit reference from the request; it carries no
    // result of the callback.
    out.int64(op);
    out.int64(r[1].i);
    out.int64(dx->daemon_id);
    if (!out.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to alloc");
    return quorz_send_term(dx->ctl_sock, out, -1, -1);
}

// Sub-ids of a list into oid (at most QUORZ_MAX_OID_LEN kept).
bool subids_of(const Term &list, uint32_t *oid, int &len) {
    len = 0;
    return each_element(list, [&](const Term &e) {
        if (!e.is_int()) return false;
        // Sub-ids beyond the limit are still checked to be integers but are not stored, so len
        // never exceeds the size of the array.
        if (len < QUORZ_MAX_OID_LEN) oid[len++] = static_cast<uint32_t>(e.low64());
        return true;
    });
}

// A received variable binding; its value borrows from the term.
bool varbind_of(const Term &t, quorz_snmp_varbind &vb) {
    std::memset(&vb, 0, sizeof vb);
    // The value starts out marked as absent, so a binding that fails early does not look as if it
    // held one.
    vb.val.type = C_NOEXISTS;
    const Term *value = nullptr;
    bool ok = false;
    // Both two-element forms are tuples of the same size; a binary in front means a variable name,
    // and anything else is read as a list of sub-ids.
    if (t.is_tuple(2) && t[0].kind == quorz::term::Kind::Binary) {
        vb.type = QUORZ_SNMP_VARIABLE;
        ok = quorz_term_text_copy(t[0], vb.name, sizeof vb.name);
        value = &t[1];
    } else if (t.is_tuple(2)) {
        vb.type = QUORZ_SNMP_OID;
        ok = subids_of(t[0], vb.oid, vb.oid_len);
        value = &t[1];
    } else if (t.is_tuple(3)) {
        vb.type = QUORZ_SNMP_COL_ROW;
        ok = quorz_term_text_copy(t[0], vb.name, sizeof vb.name) &&
             subids_of(t[1], vb.oid, vb.oid_len);
        value = &t[2];
    }
    // value is set in each branch that can make ok true, so it is not null once this check has
    // passed.
    if (!ok) {
        quorz_internal_error("Internal error, bad varbind\n");
        return false;
    }
    if (!quorz_term_to_value(*value, &vb.val)) {
        vb.val.type = C_NOEXISTS;
        return false;
    }
    return true;
}

// The reply to request 162 for the receiver's result rv.
int receive_reply(quorz_daemon_ctx *dx, int64_t ref, quorz_notification_ctx &n, int rv) {
    OutTerm out;
    out.tuple_header(rv == QUORZ_OK ? 4 : 5);
    out.int64(DP_SNMP_RECEIVE);
    out.int64(ref);
    out.int64(dx->daemon_id);
    if (rv == QUORZ_OK) {
        out.atom("ok");
        return quorz_send_term(dx->ctl_sock, out, -1, -1);
    }
    char text[256];
    // The text is taken before error_set_text below can replace it, and it is used only for
    // QUORZ_ERR.
    std::snprintf(text, sizeof text, "%s", n.error.text ? n.error.text : "");
    if (rv != QUORZ_ERR) error_set_text(&n.error, QUORZ_ERRCODE_PROTO_USAGE, "Bad return value");
    out.atom("error");
    error_to_term(out, &n.error);
    quorz_send_term(dx->ctl_sock, out, -1, -1);
    // After a failed callback its error is returned, and the status of the send is ignored.
    if (rv == QUORZ_ERR) return ret_err(QUORZ_ERR_EXTERNAL, "%s", text);
    return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad return value: %d\n", rv);
}

// The varbinds of request 162, decoded; their values borrow from the term.
struct Varbinds {
    quorz_snmp_varbind *v = nullptr;
    int n = 0;
    ~Varbinds() {
        // Only the first n bindings hold decoded values. The array has room for more, but those
        // after n may be uninitialised.
        for (int k = 0; k < n; ++k) quorz_release_decoded_value(&v[k].val);
        std::free(v);
    }
    bool decode(const Term &list) {
        long count = list_length(list);
        if (count < 0) {
            quorz_internal_error("Internal error, bad varbind\n");
            return false;
        }
        v = static_cast<quorz_snmp_varbind *>(
            quorz_malloc(sizeof(quorz_snmp_varbind) * static_cast<std::size_t>(count)));
        if (!v) return false;
        return each_element(list, [&](const Term &e) {
            // n goes up only after a binding has been decoded completely, so after a failure the
            // destructor releases exactly those that succeeded.
            if (!varbind_of(e, v[n])) return false;
            ++n;
            return true;
        });
    }
};

// {162, Ref, D, ReceiverName, Index, Notification, Varbinds, Source, Port}.
int receive(quorz_daemon_ctx *dx, const Term &r) {
    if (!r.is_tuple(9) || !r[1].is_int() || !r[8].is_int() || !r[5].is_text())
        return quorz_internal_error("Bad request shape");
    const quorz_snmp_notification_sub *rec = find_receiver(dx, r[3], r[4]);
    if (!rec) return not_found("No snmp notification subscription found for %.*s\n", r[3]);
    int64_t ref = r[1].i;
    quorz_value_t src;
    if (!quorz_term_to_value(r[7], &src)) return QUORZ_ERR;
    Values held;
    // From here on the source address is released on each return.
    held.v[0] = &src;
    char *notification = quorz_term_text_dup(r[5]);
    if (!notification) {
        quorz_dbg(QUORZ_LOG_DEBUG, "Cannot allocate for snmp notification\n");
        return QUORZ_ERR;
    }
    Varbinds vbs;
    if (!vbs.decode(r[6])) {
        // notification is a plain allocated copy without a holder, so each return after this point
        // has to free it by hand; vbs and held clean up by themselves.
        std::free(notification);
        return QUORZ_ERR;
    }
    quorz_notification_ctx n;
    local_ctx(n, dx, rec->cb_opaque, static_cast<int>(ref));
    int rv;
    if (rec->recv) {
        quorz_trace(QUORZ_LOG_TRACE, "CALL notification recv snmp(notification=%s)", notification);
        // The name, the bindings and the source are lent for the duration of the call. All of them
        // are released when this function returns.
        rv = rec->recv(&n, notification, vbs.v, vbs.n, &src, static_cast<uint16_t>(r[8].low64()));
        if (quorz_debug_level >= QUORZ_LOG_TRACE)
            quorz_trace_raw("%s", rv == QUORZ_OK    ? " --> QUORZ_OK\n"
                                  : rv == QUORZ_ERR ? " --> QUORZ_ERR\n"
                                                    : " --> BADRETVAL\n");
    } else {
        // Nothing to call: the daemon still gets an answer.
        error_set_text(&n.error, QUORZ_ERRCODE_PROTO_USAGE, "No recv() callback installed");
        rv = QUORZ_ERR;
    }
    // The reply is built from n.error, so that error may be cleared only afterwards.
    int res = receive_reply(dx, ref, n, rv);
    error_clear(&n.error);
    std::free(notification);
    return res;
}

}  // namespace

namespace quorz::dp {

int snmp_request(quorz_daemon_ctx *dx, const Term &r, int op) {
    // Any op other than DP_SNMP_RECEIVE goes to inform_request, which treats what is not a targets
    // request as a result.
    if (op == DP_SNMP_RECEIVE) return receive(dx, r);
    return inform_request(dx, r, op);
}

}  // namespace quorz::dp

extern "C" int quorz_notification_send_snmp(quorz_notification_ctx *n, const char *notification,
                                            const quorz_snmp_varbind *vbs, int nvbs) {
    // Without an inform the callback id and reference are not used, and the message carries "none"
    // in their place.
    return send_snmp(n, notification, vbs, nvbs, nullptr, 0, false);
}

extern "C" int quorz_notification_send_snmp_inform(quorz_notification_ctx *n,
                                                   const char *notification,
                                                   const quorz_snmp_varbind *vbs, int nvbs,
                                                   const char *cb_id, int ref) {
    // cb_id must match the id of an inform registration for the later targets and result requests
    // to find their callbacks, and ref comes back to them as the inform reference.
    return send_snmp(n, notification, vbs, nvbs, cb_id, ref, true);
}
