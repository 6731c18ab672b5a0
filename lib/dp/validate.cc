// Validation points: request 28 with callback op 147 on the validation socket
// of a transaction's validation phase (opened by request 145, closed by 146),
// the validate callback's result, and the warning replies.
#include <cstring>

#include <quorz/path.h>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "dp/texts.h"
#include "value/value_term.h"

using quorz::term::Term;

namespace quorz::dp {

namespace {

// {28, Ref, Did, {warning, Text}} on the validation socket with the error
// record's text; clears the record. The request stays unanswered as far as
// replied goes: the warning is the reply.
int send_warning(quorz_trans_ctx *t) {
    OutTerm o;
    o.tuple_header(4);
    o.int64(DP_CALLBACK);
    o.int64(t->ref);
    o.int64(t->dx->daemon_id);
    o.tuple_header(2);
    o.atom("warning");
    o.binary(std::string_view(t->error.text ? t->error.text : ""));
    // The record is cleared whether or not the send then succeeds, so its text is gone when the
    // caller sees the status.
    error_clear(&t->error);
    return quorz_send_term(t->vfd, o, -1, -1);
}

int int32_zero(quorz_trans_ctx *t) {
    return send_data_reply(t, [](OutTerm &o) {
        quorz_value_t v{};
        v.type = C_INT32;
        v.val.i32 = 0;
        return val_to_term(o, &v);
    });
}

// The validate callback's result: validate is answered without data.
int validate_result(quorz_trans_ctx *t, int rv) {
    if (t->replied)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot send data reply on this call thandle=%d\n",
                       t->thandle);
    switch (rv) {
        case QUORZ_OK:
        case QUORZ_ACCUMULATE:
            return int32_zero(t);
        // Nothing is sent here; the request is left for a later delayed reply, such as
        // quorz_delayed_reply_validation_warn.
        case QUORZ_DELAYED_RESPONSE:
            return QUORZ_DELAYED_RESPONSE;
        case QUORZ_VALIDATION_WARN: {
            int s = send_warning(t);
            // A failed send outranks the warning, so the caller sees QUORZ_VALIDATION_WARN only
            // when the warning went out.
            return s != QUORZ_OK ? s : QUORZ_VALIDATION_WARN;
        }
        case QUORZ_ERR: {
            char text[256];
            // Copied to the stack before the reply goes out, so the message below does not depend
            // on what send_error_reply leaves in the record. Text beyond 255 bytes is cut.
            std::snprintf(text, sizeof text, "%s", t->error.text ? t->error.text : "");
            send_error_reply(t);
            return ret_err(QUORZ_ERR_EXTERNAL, "%s", text);
        }
        default:
            error_set_text(&t->error, QUORZ_ERRCODE_PROTO_USAGE, "Bad return value");
            send_error_reply(t);
            return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad return value: %d\n", rv);
    }
}

// The validation point the request names, or nullptr.
const quorz_valpoint_cb *valpoint(const quorz_daemon_ctx *dx, const Term &point, int64_t index) {
    // The index counts from 1: with three registered points, 1 to 3 select entries 0 to 2. A
    // missing or non-integer element reads as 0 through int_elem and is refused here.
    if (!point.is_text() || index < 1 || index > dx->num_valp_cbs) return nullptr;
    const quorz_valpoint_cb &vp = dx->valp_cbs[index - 1];
    // The name has to agree with the index, so an index alone cannot select a different point.
    // strnlen bounds the read if the stored name fills its array without a NUL.
    if (point.text() != std::string_view(vp.valpoint, strnlen(vp.valpoint, MAX_CALLPOINT_LEN)))
        return nullptr;
    return &vp;
}

}  // namespace

// Finds the callback, decodes the keypath and value, runs validate and turns its result into a
// reply. The decoded kp and v belong to this function and are released after the reply, so a
// callback must copy whatever it wants to keep.
int validate_dispatch(quorz_trans_ctx *t, const Term &r) {
    // {28, Ref, Did, Th, Point or {Point, Name2}, Index, 147, Props, Usid, Word,
    //  [Keypath, Value]}
    const Term &point = r[4].is_tuple(2) ? r[4][0] : r[4];
    const quorz_valpoint_cb *vp = valpoint(t->dx, point, int_elem(r, 5));
    if (!vp) {
        std::string_view name = point.is_text() ? point.text() : std::string_view();
        // The name comes from a string_view with no promised NUL, so the format needs an explicit
        // length, capped at MAX_CALLPOINT_LEN - 1.
        int n = name.size() < MAX_CALLPOINT_LEN - 1 ? static_cast<int>(name.size())
                                                    : MAX_CALLPOINT_LEN - 1;
        return ret_err(QUORZ_ERR_INTERNAL, "No validation point found for %.*s\n", n, name.data());
    }
    // Stored before the call so that the callback can find its own opaque pointer in t.
    t->vp_opaque = vp->cb_opaque;
    if (!vp->validate)
        return data_fail(t, QUORZ_ERR_PROTOUSAGE, "No validate() callback installed");
    const Term *e[2];
    // list_elements returns the full length even beyond the cap of 2, so a list of three is
    // refused as well as a short or improper one.
    if (list_elements(r[10], e, 2) != 2)
        return data_fail(t, QUORZ_ERR_INTERNAL, "Bad callback op %d\n", DP_CB_VALIDATE);
    quorz_hkeypath_t kp;
    if (!quorz_term_to_hkeypath(*e[0], &kp)) {
        char text[512];
        std::snprintf(text, sizeof text, "%s", quorz_lasterr());
        return data_fail(t, quorz_errno ? quorz_errno : QUORZ_ERR_INTERNAL, "%s", text);
    }
    quorz_value_t v;
    if (!quorz_term_to_value(*e[1], &v)) {
        // The keypath is already decoded at this point, so this exit has to release it too.
        quorz_release_decoded_hkeypath(&kp);
        return QUORZ_ERR;
    }
    if (quorz_debug_level >= QUORZ_LOG_TRACE) {
        char path[1024], value[1024];
        quorz_pp_kpath(path, sizeof path, &kp);
        pp_value(&v, value, sizeof value);
        quorz_trace(QUORZ_LOG_TRACE, "CALL data %s(thandle=%d, %s, %s)", "validate", t->thandle,
                    path, value);
    }
    int rv = vp->validate(t, &kp, &v);
    if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw("%s", retval_text(rv));
    int res = validate_result(t, rv);
    quorz_release_decoded_value(&v);
    quorz_release_decoded_hkeypath(&kp);
    return res;
}

}  // namespace quorz::dp

using namespace quorz::dp;

extern "C" int quorz_delayed_reply_validation_warn(quorz_trans_ctx *t) {
    quorz_clear_err();
    // A warning only makes sense as the answer to a validate request, so both the last operation
    // and the callback op must match before the text in t->error is sent.
    if (t->last_op != DP_CALLBACK || t->cb_op != DP_CB_VALIDATE) {
        error_set_text(&t->error, QUORZ_ERRCODE_PROTO_USAGE, "invalid validation warning");
        send_error_reply(t);
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot call this function here");
    }
    if (t->replied) return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot reply twice on the same call");
    return send_warning(t);
}
