// Service and nano-service callbacks (callback ops 200-211 of request 28):
// decoding the request and its property lists, calling the servicepoint's
// callback, and answering with the property list.
#include <cstdlib>
#include <cstring>

#include <quorz/path.h>

#include "base/alloc.h"
#include "base/diag.h"
#include "dp/notify.h"
#include "value/value_term.h"

using namespace quorz::dp;
using quorz::term::Kind;

namespace {

// A property list of a request: the entries and one block with their texts,
// valid while the request is served.
struct PropList {
    // Each name and value in items points into texts, so the two blocks live and die together. A
    // callback gets these pointers as they are and has to copy what it wants to keep after it
    // returns.
    quorz_name_value *items = nullptr;
    int n = 0;
    char *texts = nullptr;
    PropList() = default;
    // A copy would hold the same two pointers, and both destructors would free them.
    PropList(const PropList &) = delete;
    PropList &operator=(const PropList &) = delete;
    ~PropList() {
        std::free(items);
        std::free(texts);
    }

    // [{Name, Value}, ...]; an atom in place of the list is the empty list.
    bool decode(const Term &t) {
        if (t.is_atom()) return true;
        // The first pass checks the entries and adds up their space so that one block can hold the
        // texts. For [{"a", "xyz"}] bytes becomes 1 + 3 + 2 = 6, the 2 being a terminator for each
        // text.
        std::size_t bytes = 0;
        long count = 0;
        bool ok = each_element(t, [&](const Term &e) {
            if (!e.is_tuple(2) || !e[0].is_text() || !e[1].is_text()) return false;
            bytes += std::size_t{e[0].size} + e[1].size + 2;
            ++count;
            return true;
        });
        if (!ok) {
            quorz_internal_error("Internal error, bad property list\n");
            return false;
        }
        if (count == 0) return true;
        items = static_cast<quorz_name_value *>(
            quorz_malloc(sizeof(quorz_name_value) * static_cast<std::size_t>(count)));
        texts = static_cast<char *>(quorz_malloc(bytes));
        // If just one of the two allocations failed, the destructor frees the other. n is still 0
        // here, so no unfilled entry can be read.
        if (!items || !texts) return false;
        char *at = texts;
        // The second pass relies on the checks of the first and raises n to count. The entry {"a",
        // "xyz"} puts its name at offset 0 and its value at offset 2 of texts, each closed by a
        // zero byte.
        each_element(t, [&](const Term &e) {
            quorz_name_value &p = items[n++];
            for (int k = 0; k < 2; ++k) {
                std::memcpy(at, e[k].bytes, e[k].size);
                (k == 0 ? p.name : p.value) = at;
                at += e[k].size;
                *at++ = '\0';
            }
            return true;
        });
        return true;
    }
};

// [{NameAtom, ValueBinary}, ...]; false when the list cannot be built.
bool proplist_term(OutTerm &o, const quorz_name_value *props, int n) {
    // A negative n is written as an empty list. The list tail below follows only when there were
    // entries, so an empty list consists of the header alone.
    o.list_header(static_cast<uint32_t>(n > 0 ? n : 0));
    for (int k = 0; k < n; ++k) {
        o.tuple_header(2);
        o.atom(props[k].name ? props[k].name : "");
        o.binary(std::string_view(props[k].value ? props[k].value : ""));
    }
    if (n > 0) o.nil();
    // The writes above are not checked one by one; ok() is asked once, after the whole list.
    if (!o.ok()) {
        ret_err(QUORZ_ERR_MALLOC, "Failed to alloc");
        return false;
    }
    return true;
}

int send_proplist(quorz_trans_ctx *t, const quorz_name_value *props, int n) {
    return send_data_reply(t, [&](OutTerm &o) { return proplist_term(o, props, n); });
}

bool is_service_op(int op) {
    // The range is inclusive and so also covers 203 and 204, which service_dispatch turns down as
    // bad ops.
    return (op >= DP_CB_SERVICE_PRE_MODIFICATION && op <= DP_CB_SERVICE_PRE_LOCK_CREATE) ||
           op == DP_CB_NANO_CREATE || op == DP_CB_NANO_DELETE;
}

// The result of a service callback turned into the reply (or none).
int service_result(quorz_trans_ctx *t, int rv, const PropList &props) {
    if (quorz_debug_level >= QUORZ_LOG_TRACE) {
        quorz_trace_raw("%s", rv == QUORZ_OK                 ? " --> QUORZ_OK\n"
                              : rv == QUORZ_DELAYED_RESPONSE ? " --> QUORZ_DELAYED_RESPONSE\n"
                              : rv == QUORZ_ERR              ? " --> QUORZ_ERR\n"
                                                             : " --> BADRETVAL\n");
    }
    switch (rv) {
        case QUORZ_OK:
            // If the callback has already replied, nothing more is sent. Otherwise the list that
            // came with the request goes back as it was received.
            return t->replied ? QUORZ_OK : send_proplist(t, props.items, props.n);
        case QUORZ_DELAYED_RESPONSE:
            // No reply goes out here; the request stays unanswered when this returns.
            return rv;
        case QUORZ_ERR: {
            if (t->replied)
                return ret_err(QUORZ_ERR_PROTOUSAGE,
                               "Got ret QUORZ_ERR allthough ok data reply has already been sent on "
                               "thandle:%d\n",
                               t->thandle);
            char text[256];
            // The text is copied before the error reply is sent, so the ret_err below does not
            // depend on what t->error holds by then.
            std::snprintf(text, sizeof text, "%s", t->error.text ? t->error.text : "");
            send_error_reply(t);
            return ret_err(QUORZ_ERR_EXTERNAL, "%s", text);
        }
        default:
            // An unknown return value is reported to the caller in either case, but the error
            // reply is sent only if the request has not been answered yet.
            if (!t->replied) {
                error_set_text(&t->error, QUORZ_ERRCODE_PROTO_USAGE, "Bad return value");
                send_error_reply(t);
            }
            return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad return value: %d\n", rv);
    }
}

// The point name of request 28 and its registration's index.
std::string_view point_name(const Term &r) {
    // The name comes either bare or as the first half of a pair. The view borrows from the
    // request, and a name that is not text gives an empty view.
    const Term &point = r[4].is_tuple(2) ? r[4][0] : r[4];
    return point.is_text() ? point.text() : std::string_view();
}

template <class Rec>
const Rec *find_point(const Rec *table, int count, const Term &r) {
    // Indexes in requests count from 1, so index 3 means table[2]. A missing or non-integer index
    // becomes 0 and is refused by the range check.
    int64_t index = r[5].is_int() ? r[5].i : 0;
    if (index < 1 || index > count) return nullptr;
    const Rec &rec = table[index - 1];
    // The name must agree with the entry at that index, so an index alone never selects a callback
    // set. strnlen keeps the read inside the field even if the name fills it without a terminator.
    if (point_name(r) !=
        std::string_view(rec.servicepoint, strnlen(rec.servicepoint, MAX_CALLPOINT_LEN)))
        return nullptr;
    return &rec;
}

// The keypath of a request, released at scope end.
struct Keypath {
    quorz_hkeypath_t kp;
    // Set only by a successful decode, so the destructor does not release a kp that was never
    // filled in.
    bool have = false;
    ~Keypath() {
        if (have) quorz_release_decoded_hkeypath(&kp);
    }
    bool decode(const Term &t) { return have = quorz_term_to_hkeypath(t, &kp) != 0; }
};

// Fails the request with the error the decoder recorded.
int decode_failed(quorz_trans_ctx *t) {
    // This reads quorz_errno and quorz_lasterr(), so call it right after the failing step, before
    // other calls can change them. If no error code was recorded, QUORZ_ERR_INTERNAL is used.
    char text[512];
    std::snprintf(text, sizeof text, "%s",
                  quorz_errno == QUORZ_ERR_MALLOC ? "Failed to allocate" : quorz_lasterr());
    return data_fail(t, quorz_errno ? quorz_errno : QUORZ_ERR_INTERNAL, "%s", text);
}

void trace_call(const char *name, int th, const quorz_hkeypath_t *kp) {
    // Leaving early avoids printing the keypath for a trace that would not be shown.
    if (quorz_debug_level < QUORZ_LOG_TRACE) return;
    char path[1024];
    path[0] = '\0';
    quorz_pp_kpath(path, sizeof path, kp);
    quorz_trace(QUORZ_LOG_TRACE, "CALL service %s(thandle=%d, %s)", name, th, path);
}

// 0 create, 1 update, 2 delete, from the first letter of the atom; -1 else.
int modification_op(const Term &t) {
    // The size test has to come before bytes[0] is read. Only the first letter counts, so an atom
    // "create" gives 0 and "update" gives 1.
    if (!t.is_atom() || t.size == 0) return -1;
    switch (t.bytes[0]) {
        case 'c':
            return 0;
        case 'u':
            return 1;
        case 'd':
            return 2;
        default:
            return -1;
    }
}

}  // namespace

namespace quorz::dp {

int service_dispatch(quorz_trans_ctx *t, const Term &r) {
    quorz_daemon_ctx *dx = t->dx;
    const quorz_service_cbs *cb = find_point(dx->service_cbs, dx->num_service_cbs, r);
    if (!cb) {
        std::string_view name = point_name(r);
        return data_fail(t, QUORZ_ERR_INTERNAL, "No service callbacks for %.*s",
                         static_cast<int>(name.size() < 255 ? name.size() : 255), name.data());
    }
    // Set before the callback runs, so that the callback finds the opaque pointer of its own
    // registration in the transaction.
    t->cb_opaque = cb->cb_opaque;
    int op = t->cb_op;
    bool modification =
        op == DP_CB_SERVICE_PRE_MODIFICATION || op == DP_CB_SERVICE_POST_MODIFICATION;
    if (!modification && op != DP_CB_SERVICE_CREATE && op != DP_CB_SERVICE_PRE_LOCK_CREATE)
        return data_fail(t, QUORZ_ERR_INTERNAL, "Bad callback op %d\n", op);
    // 200, 201: [OperationAtom, Keypath, PropList]; 202, 205: [Keypath, PropList, Int].
    const Term *args[3] = {};
    for (long k = 0; k < 3; ++k) args[k] = list_element(r[10], k);
    // All three elements must exist, since they are dereferenced below without another check.
    if (!args[0] || !args[1] || !args[2])
        return data_fail(t, QUORZ_ERR_INTERNAL, "Bad callback op %d\n", op);
    int mod_op = 0;
    int request_int = 0;
    if (modification) {
        mod_op = modification_op(*args[0]);
        if (mod_op < 0) {
            char text[256];
            std::snprintf(text, sizeof text, "%.*s",
                          static_cast<int>(args[0]->is_atom() ? args[0]->size : 0),
                          args[0]->is_atom() ? args[0]->bytes : "");
            // This records the error that decode_failed then reads and puts in the reply.
            quorz_internal_error("Got unknown service op %s\n", text);
            return decode_failed(t);
        }
    } else if (!int_of(*args[2], request_int)) {
        return data_fail(t, QUORZ_ERR_INTERNAL, "Bad callback op %d\n", op);
    }
    // Both objects live until the function returns, that is, until service_result has built its
    // reply from props. On an early return their destructors release whatever had been decoded.
    Keypath kp;
    PropList props;
    if (!kp.decode(*args[modification ? 1 : 0]) || !props.decode(*args[modification ? 2 : 1]))
        return decode_failed(t);
    static const char *const kNames[] = {"pre_modification", "post_modification", "create", "", "",
                                         "pre_lock_create"};
    // The table is indexed by the distance from the first op: 202 - 200 = 2 gives "create" and 205
    // - 200 = 5 gives "pre_lock_create". The two empty slots belong to ops already refused above.
    const char *name = kNames[op - DP_CB_SERVICE_PRE_MODIFICATION];
    trace_call(name, t->thandle, &kp.kp);
    int rv;
    switch (op) {
        case DP_CB_SERVICE_PRE_MODIFICATION:
        case DP_CB_SERVICE_POST_MODIFICATION: {
            auto fn =
                op == DP_CB_SERVICE_PRE_MODIFICATION ? cb->pre_modification : cb->post_modification;
            // A registration may leave a callback null; the request then fails with the callback's
            // name instead of a call through a null pointer.
            if (!fn) return data_fail(t, QUORZ_ERR_PROTOUSAGE, "No %s() callback installed", name);
            rv = fn(t, mod_op, &kp.kp, props.items, props.n);
            break;
        }
        default: {
            auto fn = op == DP_CB_SERVICE_CREATE ? cb->create : cb->pre_lock_create;
            if (!fn) return data_fail(t, QUORZ_ERR_PROTOUSAGE, "No %s() callback installed", name);
            rv = fn(t, &kp.kp, props.items, props.n, request_int);
            break;
        }
    }
    return service_result(t, rv, props);
}

int nano_dispatch(quorz_trans_ctx *t, const Term &r) {
    quorz_daemon_ctx *dx = t->dx;
    const quorz_nano_service_cbs *cb = find_point(dx->nano_cbs, dx->num_nano_cbs, r);
    if (!cb) {
        std::string_view name = point_name(r);
        return data_fail(t, QUORZ_ERR_INTERNAL, "No nano service callbacks for %.*s",
                         static_cast<int>(name.size() < 255 ? name.size() : 255), name.data());
    }
    int op = t->cb_op;
    if (op != DP_CB_NANO_CREATE && op != DP_CB_NANO_DELETE)
        return data_fail(t, QUORZ_ERR_INTERNAL, "Bad nano callback op %d\n", op);
    t->cb_opaque = cb->cb_opaque;
    // [StateKeypath, PropList, Int, PropList2, Keypath2, ...]
    const Term *args[5] = {};
    for (long k = 0; k < 5; ++k) args[k] = list_element(r[10], k);
    // Elements beyond the fifth are ignored, but a shorter list is refused before anything is
    // decoded.
    for (const Term *a : args)
        if (!a) return data_fail(t, QUORZ_ERR_INTERNAL, "Bad nano callback op %d\n", op);
    Keypath kp, kp2;
    PropList props, props2;
    int request_int = 0;
    if (!kp.decode(*args[0]) || !props.decode(*args[1])) return decode_failed(t);
    if (!int_of(*args[2], request_int))
        return data_fail(t, QUORZ_ERR_INTERNAL, "Bad nano callback op %d\n", op);
    if (!props2.decode(*args[3]) || !kp2.decode(*args[4])) return decode_failed(t);
    // The state is the first key of the innermost element, the component
    // type and name the first two keys of element 2.
    auto key = [&](int row, int slot) -> const quorz_value_t * {
        // A keypath with len 2 has rows 0 and 1 only, so asking for row 2 gives null, which is
        // later reported as a missing component type.
        if (kp.kp.len <= row) return nullptr;
        const quorz_value_t *v = kp.kp.v[row];
        // The slots before the wanted one are checked too, because the keys end at the first
        // C_NOEXISTS. With a single key in row 2, key(2, 0) succeeds and key(2, 1) gives null.
        for (int k = 0; k <= slot; ++k)
            if (v[k].type == C_NOEXISTS || v[k].type == C_XMLTAG) return nullptr;
        return &v[slot];
    };
    // state, ctype and cname point into kp and own nothing, so they are valid only as long as kp
    // is.
    const quorz_value_t *state = key(0, 0);
    if (!state) return data_fail(t, QUORZ_ERR_PROTOUSAGE, "No state defined for nano service");
    const quorz_value_t *ctype = key(2, 0);
    if (!ctype)
        return data_fail(t, QUORZ_ERR_PROTOUSAGE, "No component type defined for nano service");
    const quorz_value_t *cname = key(2, 1);
    if (!cname)
        return data_fail(t, QUORZ_ERR_PROTOUSAGE, "No component name defined for nano service");
    bool create = op == DP_CB_NANO_CREATE;
    trace_call(create ? "nano create" : "nano_delete", t->thandle, &kp.kp);
    auto fn = create ? cb->create : cb->delete_;
    if (!fn)
        return data_fail(
            t, QUORZ_ERR_PROTOUSAGE,
            create ? "No create() nano callback installed" : "No delete() nano callback installed");
    int rv = fn(t, &kp.kp, ctype, cname, state, props.items, props.n, props2.items, props2.n,
                &kp2.kp, request_int);
    // The default reply returns the first property list; props2 is only input to the callback.
    return service_result(t, rv, props);
}

}  // namespace quorz::dp

extern "C" int quorz_service_reply_proplist(quorz_trans_ctx *t, const quorz_name_value *props,
                                            int n) {
    // The check keeps the function to transactions whose current op is a service or nano-service
    // callback. A callback uses it to answer with a list of its own, and service_result adds no
    // second list once t->replied is set.
    if (t->last_op != DP_CALLBACK || !is_service_op(t->cb_op))
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot call this function here");
    return send_proplist(t, props, n);
}
