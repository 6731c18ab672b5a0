// Error messages the application may word itself (request 180 on the
// control socket): the error's parameters decoded into a quorz_errinfo, the
// format_error callback, and the reply with the application's text or the
// daemon's default.
#include <cstdlib>
#include <cstring>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "dp/texts.h"
#include "value/value_term.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace quorz::dp {

namespace {

// Used only in the trace line written before the callback. The numeric type reaches the
// application unchanged in the errinfo, so a name added here does not affect decoding.
const char *type_name(int type) {
    switch (type) {
        case QUORZ_ERRTYPE_VALIDATION:
            return "validation";
        case QUORZ_ERRTYPE_BAD_VALUE:
            return "bad_value";
        case QUORZ_ERRTYPE_CLI:
            return "cli";
        case QUORZ_ERRTYPE_MISC:
            return "misc";
        case QUORZ_ERRTYPE_OPERATION:
            return "operation";
        default:
            return "UNKNOWN";
    }
}

// A parameter the daemon sent in a shape the code does not have: the
// request is answered "Unknown error code".
bool bad_param() {
    // The error number carries the cause to the end of error_format_request: QUORZ_ERR_INTERNAL
    // there selects "Unknown error code", any other number "Failed to alloc".
    quorz_set_errno(QUORZ_ERR_INTERNAL);
    return false;
}

// Zero-filled blocks; a zero-filled keypath or value releases as nothing.
template <class T>
T *zeroed(std::size_t n) {
    // A count of 0 still allocates one element, so a null result can only mean a failed
    // allocation. An empty parameter list thus decodes successfully into a non-null block that
    // nobody reads.
    auto *p = static_cast<T *>(quorz_malloc(sizeof(T) * (n ? n : 1)));
    if (p) std::memset(static_cast<void *>(p), 0, sizeof(T) * (n ? n : 1));
    return p;
}

void free_kps(quorz_hkeypath_t *kps, int n) {
    // Null means the decoding never got to this array. That can happen while its count is already
    // set, as in code 13, so the count alone must not be trusted.
    if (!kps) return;
    for (int i = 0; i < n; ++i) quorz_release_decoded_hkeypath(&kps[i]);
    std::free(kps);
}

void free_vals(quorz_value_t *vals, int n) {
    if (!vals) return;
    for (int i = 0; i < n; ++i) quorz_release_decoded_value(&vals[i]);
    std::free(vals);
}

// Everything an errinfo owns, released whatever the decoding reached.
void release(quorz_errinfo &e) {
    // Relies on the record being zero-filled before decoding, so that members never reached are
    // null pointers or zero counts. Type and code must still be those used for decoding, as they
    // decide which member of info is read.
    auto &i = e.info;
    if (e.type != QUORZ_ERRTYPE_VALIDATION && e.type != QUORZ_ERRTYPE_OPERATION) {
        // param_count is the number of parameters started, not the length of the list. If the
        // third of five fails, it is 3 and the last two entries are not looked at.
        for (int k = 0; k < i.generic.param_count; ++k) {
            quorz_errinfo_param &p = i.generic.params[k];
            if (p.kind == QUORZ_ERRPARAM_KEYPATH) {
                quorz_release_decoded_hkeypath(&p.val.kp);
            } else {
                std::free(p.val.text);
            }
        }
        std::free(i.generic.params);
        return;
    }
    switch (e.code) {
        case 12:
            free_kps(i.notset.kp, 1);
            break;
        case 13:
            // One count serves three parallel arrays. It is stored before the first is allocated,
            // so a failure between them leaves the later ones null and they are skipped.
            free_kps(i.non_unique.kps, i.non_unique.count);
            free_kps(i.non_unique.kps2, i.non_unique.count);
            free_vals(i.non_unique.vals, i.non_unique.count);
            break;
        case 14:
            free_kps(i.bad_keyref.kp, 1);
            free_kps(i.bad_keyref.kp2, 1);
            break;
        case 15:
        case 16:
            free_kps(i.cardinality.kp, 1);
            break;
        case 40:
            // The entries are tags and an end mark, which own no memory, so the array goes without
            // a release of its elements, unlike the value in code 41.
            std::free(i.missing_case.choice);
            free_kps(i.missing_case.kp, 1);
            break;
        case 41:
            std::free(i.must_failed.text);
            free_kps(i.must_failed.kp, 1);
            std::free(i.must_failed.text2);
            std::free(i.must_failed.text3);
            free_vals(i.must_failed.val, 1);
            break;
        case 42:
        case 43:
            free_kps(i.instance.kp, 1);
            free_kps(i.instance.kp2, 1);
            break;
        case 53:
            std::free(i.policy.text);
            break;
        case 54:
        case 55:
            std::free(i.policy_xpath.text);
            std::free(i.policy_xpath.text2);
            std::free(i.policy_xpath.text3);
            break;
        // decode_code refuses these codes before it allocates anything, so there is nothing to
        // release.
        default:
            break;
    }
}

// Decoders of one parameter into a fresh record; false on a bad shape (code
// 18) or no memory (code 20).
bool take_kp(const Term *t, quorz_hkeypath_t *&out) {
    if (!t) return bad_param();
    // The block is stored in the record before the keypath is decoded, so release finds and frees
    // it even when the decoding fails.
    out = zeroed<quorz_hkeypath_t>(1);
    if (!out) return false;
    return quorz_term_to_hkeypath(*t, out) != 0;
}

bool take_text(const Term *t, char *&out) {
    if (!t || t->kind != Kind::Binary) return bad_param();
    // One byte more than the binary for the terminating zero, since a binary carries only its
    // length. An empty binary becomes "", never null, which keeps it distinct from an absent
    // optional text.
    out = static_cast<char *>(quorz_malloc(t->size + 1));
    if (!out) return false;
    std::memcpy(out, t->bytes, t->size);
    out[t->size] = '\0';
    return true;
}

bool take_int(const Term *t, int &out) {
    if (!t || !t->is_int()) return bad_param();
    out = static_cast<int>(t->i);
    return true;
}

// A list of keypaths into count records.
bool take_kp_list(const Term *t, int count, quorz_hkeypath_t *&out) {
    const Term *list = t;
    // The callers pass a count of 0 or more, while list_length is negative for a term that is not
    // a proper list, so this one comparison refuses both a wrong length and a wrong shape.
    if (!list || list_length(*list) != count) return bad_param();
    out = zeroed<quorz_hkeypath_t>(static_cast<std::size_t>(count));
    if (!out) return false;
    int k = 0;
    // The callback cannot stop the walk, so after a failure the flag makes it pass over the
    // remaining elements. Their records stay zero-filled.
    bool ok = true;
    for_each_element(*list, [&](const Term &e) {
        if (ok) ok = quorz_term_to_hkeypath(e, &out[k++]) != 0;
    });
    return ok;
}

// A choice path, innermost choice first, as C_XMLTAG values ended by
// C_NOEXISTS: a tag without namespace takes the namespace of the element
// after it, the last element that of the keypath's innermost tag.
bool take_choice(const Term *t, const quorz_hkeypath_t &kp, quorz_value_t *&out) {
    int n = t ? list_length(*t) : -1;
    if (n < 0) return bad_param();
    // The namespaces are resolved from the last element backwards, while a list can only be walked
    // forwards, hence this temporary array of pointers. It borrows the elements, so only the array
    // itself is freed below.
    const Term **items = zeroed<const Term *>(static_cast<std::size_t>(n));
    if (!items) return false;
    list_elements(*t, items, n);
    out = zeroed<quorz_value_t>(static_cast<std::size_t>(n) + 1);
    bool ok = out != nullptr;
    uint32_t ns = 0;
    // Finds the starting namespace: rows that do not begin with a tag are passed over and the
    // first tag wins. If there is none, the namespace stays 0.
    for (int r = 0; r < kp.len && r < MAXDEPTH; ++r) {
        if (kp.v[r][0].type == C_XMLTAG) {
            ns = kp.v[r][0].val.xmltag.ns;
            break;
        }
    }
    // With a keypath tag in namespace 7 and the list [a, [2|b], c], c is read first and gets 7, b
    // brings its own 2, and a then inherits 2 from b.
    for (int k = n - 1; ok && k >= 0; --k) {
        const Term &e = *items[k];
        quorz_value_t &v = out[k];
        v.type = C_XMLTAG;
        if (e.is_int()) {
            v.val.xmltag.tag = static_cast<uint32_t>(e.low64());
            v.val.xmltag.ns = ns;
        } else if (e.is_cons() && e.size == 1 && e[0].is_int() && e.tail().is_int()) {
            v.val.xmltag.ns = ns = static_cast<uint32_t>(e[0].low64());
            v.val.xmltag.tag = static_cast<uint32_t>(e.tail().low64());
        } else {
            quorz_internal_error("Internal error, bad choice path\n");
            ok = false;
        }
    }
    if (out) out[n].type = C_NOEXISTS;
    std::free(items);
    return ok;
}

// The parameters of a bad_value, cli or misc error: keypaths (lists) and
// texts (binaries), in order.
bool decode_generic(quorz_errinfo &e, const Term &params) {
    int n = list_length(params);
    if (n < 0) return bad_param();
    e.info.generic.params = zeroed<quorz_errinfo_param>(static_cast<std::size_t>(n));
    if (!e.info.generic.params) return false;
    bool ok = true;
    for_each_element(params, [&](const Term &p) {
        if (!ok) return;
        quorz_errinfo_param &out = e.info.generic.params[e.info.generic.param_count];
        // The empty list counts as a keypath, not as an empty text. Whatever is neither a list nor
        // a binary goes to take_text, which refuses it.
        if (p.is_cons() || p.is_nil()) {
            out.kind = QUORZ_ERRPARAM_KEYPATH;
            ok = quorz_term_to_hkeypath(p, &out.val.kp) != 0;
        } else {
            out.kind = QUORZ_ERRPARAM_TEXT;
            ok = take_text(&p, out.val.text);
        }
        // Counted even when it failed: its release is a no-op then.
        e.info.generic.param_count++;
    });
    return ok;
}

// The per-code members of a validation or operation error from P0, P1, ...
bool decode_code(quorz_errinfo &e, const Term *const *p, int np) {
    // A parameter the daemon left out reads as null, and the take_ functions answer null with
    // bad_param. With np = 1, P(1) in code 14 fails this way instead of reading past the end.
    auto P = [&](int i) -> const Term * { return i < np ? p[i] : nullptr; };
    auto &i = e.info;
    switch (e.code) {
        case 12:
            return take_kp(P(0), i.notset.kp);
        case 13: {
            int count = P(0) ? list_length(*P(0)) : -1;
            if (count < 0) return bad_param();
            // Stored before any of the three arrays exists, because release uses it for each of
            // them. The lists must have equal lengths, as entry k of each belongs together.
            i.non_unique.count = count;
            if (!take_kp_list(P(0), count, i.non_unique.kps)) return false;
            if (!take_kp_list(P(1), count, i.non_unique.kps2)) return false;
            if (!P(2) || list_length(*P(2)) != count) return bad_param();
            i.non_unique.vals = zeroed<quorz_value_t>(static_cast<std::size_t>(count));
            if (!i.non_unique.vals) return false;
            int k = 0;
            bool ok = true;
            for_each_element(*P(2), [&](const Term &v) {
                if (ok) ok = quorz_term_to_value(v, &i.non_unique.vals[k++]) != 0;
            });
            return ok;
        }
        case 14:
            if (!take_kp(P(0), i.bad_keyref.kp)) return false;
            // An empty list here means there is no second keypath: the decoding succeeds and kp2
            // stays null. A missing parameter is still an error, because take_kp gets a null
            // pointer.
            return (P(1) && P(1)->is_nil()) || take_kp(P(1), i.bad_keyref.kp2);
        case 15:
        case 16:
            return take_kp(P(0), i.cardinality.kp) && take_int(P(1), i.cardinality.num1) &&
                   take_int(P(2), i.cardinality.num2);
        case 40:
            // P1 is decoded before P0 on purpose: take_choice reads the keypath for its starting
            // namespace, and the && keeps it from dereferencing a null kp.
            return take_kp(P(1), i.missing_case.kp) &&
                   take_choice(P(0), *i.missing_case.kp, i.missing_case.choice);
        case 41: {
            auto &m = i.must_failed;
            if (!take_text(P(0), m.text) || !take_kp(P(1), m.kp)) return false;
            // These two texts are optional. A parameter that is missing or not a binary leaves the
            // member null; only a failed copy of a real binary ends the decoding.
            if (P(2) && P(2)->kind == Kind::Binary && !take_text(P(2), m.text2)) return false;
            if (P(3) && P(3)->kind == Kind::Binary && !take_text(P(3), m.text3)) return false;
            if (!P(4)) return bad_param();
            m.val = zeroed<quorz_value_t>(1);
            if (!m.val || !quorz_term_to_value(*P(4), m.val)) return false;
            // "No value" is handed to the application as a null pointer, so it need not test the
            // value's type.
            if (m.val->type == C_NOEXISTS) {
                std::free(m.val);
                m.val = nullptr;
            }
            return true;
        }
        case 42:
        case 43:
            return take_kp(P(0), i.instance.kp) && take_kp(P(1), i.instance.kp2);
        case 53:
            return take_text(P(0), i.policy.text);
        case 54:
        case 55:
            return take_text(P(0), i.policy_xpath.text) && take_text(P(1), i.policy_xpath.text2) &&
                   take_text(P(2), i.policy_xpath.text3);
        default:
            quorz_internal_error("Got error callback for unknown validation error code %d\n",
                                 e.code);
            return false;
    }
}

}  // namespace

int error_format_request(quorz_daemon_ctx *dx, int, const Term &r, int) {
    // {180, Ref, Did, Usid, Type, Code, Params, DefaultText}
    if (!r.is_tuple(8) || !r[4].is_int() || !r[5].is_int())
        return quorz_internal_error("Bad request shape");
    int type = static_cast<int>(r[4].i);
    int code = static_cast<int>(r[5].i);
    // The mask only shows that the application registered for some bit of the type. The exact
    // comparison with the known types comes later, when the parameters are decoded.
    if (!(type & dx->error_cb.error_types) || !dx->error_cb.format_error)
        return quorz_internal_error("No error callback registration found for error type %d\n",
                                    type);
    int usid = static_cast<int>(int_elem(r, 3));
    // A session obtained here is handed back by usess_put near the end. Every path after the null
    // check must run down to that call, which is why later failures set ok instead of returning.
    quorz_user_info *u = usess_get(dx, usid);
    if (!u)
        return quorz_internal_error("Got error callback on non existing user session %d\n", usid);
    quorz_error err{};
    err.code = QUORZ_ERRCODE_APPLICATION;
    // Drops any text left from an earlier request, so that a non-null pointer after the callback
    // means the application set it for this error.
    std::free(u->format_error_text);
    u->format_error_text = nullptr;
    quorz_errinfo info;
    // release depends on this zero fill, also when the default text fails and nothing is decoded.
    std::memset(&info, 0, sizeof info);
    info.type = type;
    info.code = code;
    OwnedText default_text;
    bool ok = default_text.take(r[7]);
    if (!ok && quorz_errno != QUORZ_ERR_MALLOC) bad_param();
    quorz_trans_ctx tctx;
    const Term &params = r[6];
    bool validation = type == QUORZ_ERRTYPE_VALIDATION || type == QUORZ_ERRTYPE_OPERATION;
    if (ok && validation) {
        // validation: {Trans, Flag, P0, P1, ...}; operation: {P0, P1, ...}
        uint32_t first = type == QUORZ_ERRTYPE_VALIDATION ? 2 : 0;
        ok = params.kind == Kind::Tuple && params.size >= first;
        if (ok && type == QUORZ_ERRTYPE_VALIDATION) {
            // The transaction {_, Db, _, Mode, Thandle, Props, Word, ...}.
            const Term &tr = params[0];
            // Seven elements are the least that makes element 6, the last one read below, present.
            ok = tr.kind == Kind::Tuple && tr.size >= 7;
            if (ok) {
                // This context lives on the stack and is filled only for validation errors, where
                // info.tctx points to it. The application must not keep that pointer after the
                // callback; for other types it stays null.
                std::memset(&tctx, 0, sizeof tctx);
                tctx.fd = -1;
                tctx.vfd = -1;
                tctx.dx = dx;
                tctx.dbname = static_cast<int>(int_elem(tr, 1));
                tctx.mode = static_cast<int>(int_elem(tr, 3));
                tctx.thandle = static_cast<int>(int_elem(tr, 4));
                tctx.uinfo = u;
                apply_props(&tctx, tr[5]);
                tctx.daemon_word = static_cast<int>(int_elem(tr, 6));
                info.tctx = &tctx;
                info.flag = params[1].is_atom("true") ? 1 : 0;
            }
        }
        if (!ok) bad_param();
        const Term *p[8] = {};
        int np = 0;
        // Parameters beyond the eighth are dropped; decode_code asks for none past P(4).
        for (uint32_t k = first; ok && k < params.size && np < 8; ++k) p[np++] = &params[k];
        ok = ok && decode_code(info, p, np);
    } else if (ok) {
        if (type != QUORZ_ERRTYPE_BAD_VALUE && type != QUORZ_ERRTYPE_CLI &&
            type != QUORZ_ERRTYPE_MISC) {
            quorz_internal_error("Got error callback for unknown type %d\n", type);
            ok = false;
        } else {
            ok = decode_generic(info, params);
        }
    }
    if (ok) {
        quorz_trace(QUORZ_LOG_TRACE, "CALL format_error(usid=%d, type=%s code=%d)", usid,
                    type_name(type), code);
        // Called only with a completely decoded record. The application answers by leaving a text
        // in u->format_error_text, and what info points to is freed right after the call.
        dx->error_cb.format_error(u, &info, default_text.get());
        if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw(" --> QUORZ_OK\n");
    }
    release(info);
    OutTerm o;
    // Both replies have five elements: the request code, the reference, the daemon id, then either
    // ok and the text or error and the error term.
    o.tuple_header(5);
    o.int64(DP_ERROR_FORMAT);
    o.int64(int_elem(r, 1));
    o.int64(dx->daemon_id);
    if (ok) {
        o.atom("ok");
        o.binary(
            std::string_view(u->format_error_text ? u->format_error_text : default_text.get()));
        std::free(u->format_error_text);
        u->format_error_text = nullptr;
    } else {
        if (quorz_errno == QUORZ_ERR_INTERNAL) {
            error_set_text(&err, QUORZ_ERRCODE_INTERNAL, "Unknown error code");
        } else {
            error_set_text(&err, QUORZ_ERRCODE_RESOURCE_DENIED, "Failed to alloc");
        }
        o.atom("error");
        // Empties err as well, so its text needs no separate free.
        error_to_term(o, &err);
    }
    usess_put(dx, u);
    // The results of the appends above are not looked at one by one; a failure in any of them
    // shows here, after the session has been handed back.
    if (!o.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to alloc");
    return quorz_send_term(dx->ctl_sock, o, -1, -1);
}

}  // namespace quorz::dp
