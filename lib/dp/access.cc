// The daemon's authentication events (request 181) and access checks
// (requests 190 for commands, 191 for data) on the control socket, with the
// operations their callbacks use. An authentication event may carry what the
// user presented: those texts are masked in protocol dumps, never traced, and
// wiped once the event is answered.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <quorz/path.h>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "dp/texts.h"
#include "value/value_term.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace quorz::dp {

namespace {

// Session term elements that are not the user's name or context.
constexpr uint32_t kSessionAuxText2 = 2;
constexpr uint32_t kSessionAuxText = 8;

// Both tables are indexed by the result number of an access check and must keep the same order: 0
// accept, 1 reject, 2 continue, 3 default. The first serves the trace, the second the reply to the
// daemon.
const char *const kVerdictNames[] = {"ACCEPT", "REJECT", "CONTINUE", "DEFAULT"};
const char *const kVerdictAtoms[] = {"accept", "reject", "continue", "default"};

// Completes the trace that a CALL line began; a value other than 0 and -1 shows as BADRETVAL.
void trace_result(int rv) {
    if (quorz_debug_level < QUORZ_LOG_TRACE) return;
    quorz_trace_raw("%s", rv == 0    ? " --> QUORZ_OK\n"
                          : rv == -1 ? " --> QUORZ_ERR\n"
                                     : " --> BADRETVAL\n");
}

// Sends {Op, Ref, Did, Atom} on the control socket. Verdicts take this form, and so does the
// reject for an unknown session.
int send_head_reply(quorz_daemon_ctx *dx, int op, int64_t ref, const char *atom) {
    OutTerm o;
    o.tuple_header(4);
    o.int64(op);
    o.int64(ref);
    o.int64(dx->daemon_id);
    o.atom(atom);
    if (!o.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to alloc");
    return quorz_send_term(dx->ctl_sock, o, -1, -1);
}

// Sends {Op, Ref, Did, error, Error}. verdict_reply drops the send status, because its caller is
// to see the application's mistake instead.
int send_error(quorz_daemon_ctx *dx, int op, int64_t ref, quorz_error *e) {
    OutTerm o;
    o.tuple_header(5);
    o.int64(op);
    o.int64(ref);
    o.int64(dx->daemon_id);
    o.atom("error");
    error_to_term(o, e);
    if (!o.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to alloc");
    return quorz_send_term(dx->ctl_sock, o, -1, -1);
}

// The answer to an access check from the callback's result and verdict.
int verdict_reply(quorz_daemon_ctx *dx, int op, const quorz_authorization_ctx &actx, int rv) {
    trace_result(rv);
    quorz_error e{};
    if (rv == -1) {
        error_set_text(&e, QUORZ_ERRCODE_APPLICATION, nullptr);
        send_error(dx, op, actx.ref, &e);
        return ret_err(QUORZ_ERR_EXTERNAL, "%s", "");
    }
    if (rv != 0) {
        error_set_text(&e, QUORZ_ERRCODE_PROTO_USAGE, "Bad return value");
        send_error(dx, op, actx.ref, &e);
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad application return value: %d\n", rv);
    }
    // access_check_request starts result at -1, so a negative value here means that the callback
    // returned 0 without giving a verdict.
    if (actx.result < 0) {
        error_set_text(&e, QUORZ_ERRCODE_PROTO_USAGE, "No access check result returned");
        send_error(dx, op, actx.ref, &e);
        return ret_err(QUORZ_ERR_PROTOUSAGE, "No access check result returned");
    }
    int v = actx.result;
    // The range test keeps the table read in bounds: 2 gives continue, while 7 would give reject.
    return send_head_reply(dx, op, actx.ref, v >= 0 && v <= 3 ? kVerdictAtoms[v] : "reject");
}

// A user session reference given back at scope end.
struct SessionRef {
    quorz_daemon_ctx *dx;
    quorz_user_info *u;
    ~SessionRef() { usess_put(dx, u); }
};

// The TRACE text of command tokens: each followed by one blank.
void token_text(const TextArray &tokens, char *buf, std::size_t size) {
    // snprintf returns the length it wanted to write, so at can pass size, and the loop test then
    // stops. With size 8192, a first token of 9000 characters gives n = 9001: the text is cut at
    // 8191 characters and no later token is tried.
    std::size_t at = 0;
    buf[0] = '\0';
    for (int i = 0; i < tokens.count() && at + 1 < size; ++i) {
        int n = std::snprintf(buf + at, size - at, "%s ", tokens.items()[i]);
        if (n < 0) break;
        at += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Picks what a protocol dump must mask in an authentication event: the info text and two elements
// of the session term. When the shape is not as expected it masks more, not less: the whole
// message, or the whole session element.
void auth_event_secrets(const Term &msg, quorz::term::Secrets &out) {
    // {181, Ref, Did, Session, InfoText, Outcome}
    if (msg.kind != Kind::Tuple || msg.size < 5) {
        out.add_all();
        return;
    }
    out.add(msg[4]);
    const Term &s = msg[3];
    // Reading index 8 needs at least nine elements, hence the strict comparison.
    if (s.kind == Kind::Tuple && s.size > kSessionAuxText) {
        out.add(s[kSessionAuxText2]);
        out.add(s[kSessionAuxText]);
    } else {
        out.add(s);
    }
}

int auth_event_request(quorz_daemon_ctx *dx, int, const Term &r, int) {
    // {181, Ref, Did, Session, InfoText, Outcome}; Outcome {true, [Group, ...]}
    // or {Other, FailCode, FailText}
    if (!dx->auth) return quorz_internal_error("No authentication callback registration found\n");
    if (!r.is_tuple(6)) return quorz_internal_error("Bad request shape");
    const Term &outcome = r[5];
    bool success = outcome.kind == Kind::Tuple && outcome.size >= 1 && outcome[0].is_atom("true");
    // The whole outcome is checked before anything is copied, so the branches below can index it
    // freely. {true, [G1, G2]} passes, and so does {false, 7, Text}; {true, 7, Text} fails on its
    // arity.
    if (success ? !outcome.is_tuple(2) || list_length(outcome[1]) < 0
                : !outcome.is_tuple(3) || !outcome[1].is_int() || !outcome[2].is_text())
        return quorz_internal_error("Bad request shape");
    quorz_auth_ctx actx;
    std::memset(&actx, 0, sizeof actx);
    // The context's copies of the session's texts are wiped at the end.
    struct Wipe {
        // Declared before info, groups and fail_text, so it is destroyed after them. error_text is
        // freed first, because the wipe erases the pointer to it.
        quorz_auth_ctx &a;
        ~Wipe() {
            std::free(a.error_text);
            explicit_bzero(&a, sizeof a);
        }
    } wipe{actx};
    if (!parse_usess(r[3], &actx.uinfo)) return quorz_internal_error("Bad user session");
    OwnedText info(true);
    if (!info.take(r[4])) {
        // quorz_errno already names the allocation failure; reporting an internal error here would
        // hide it.
        if (quorz_errno == QUORZ_ERR_MALLOC) return QUORZ_ERR;
        return quorz_internal_error("Bad request shape");
    }
    actx.info_text = info.get();
    actx.success = success ? 1 : 0;
    // actx borrows pointers into these two, so they live in the function's scope and not in the
    // branches that fill them.
    TextArray groups;
    OwnedText fail_text;
    if (success) {
        if (!groups.build(outcome[1])) {
            if (quorz_errno == QUORZ_ERR_MALLOC) return QUORZ_ERR;
            return quorz_internal_error("Bad request shape");
        }
        actx.group_count = groups.count();
        actx.groups = groups.items();
    } else {
        if (!fail_text.take(outcome[2])) return QUORZ_ERR;
        actx.fail_code = static_cast<int>(outcome[1].i);
        actx.fail_text = fail_text.get();
    }
    quorz_trace(QUORZ_LOG_TRACE, "CALL auth(user=%s, ctx=%s, success=%s)", actx.uinfo.username,
                actx.uinfo.context, success ? "true" : "false");
    int rv = dx->auth(&actx);
    trace_result(rv);
    OutTerm o;
    o.tuple_header(4);
    o.int64(DP_AUTH_EVENT);
    o.int64(int_elem(r, 1));
    o.int64(dx->daemon_id);
    // The reply is {Op, Ref, Did, true}, or {Op, Ref, Did, {false, Text}} for a nonzero callback
    // result, with an empty text when quorz_auth_seterr left none. The callback's refusal is not
    // an error of this function, which returns the send status.
    if (rv == 0) {
        o.atom("true");
    } else {
        o.tuple_header(2);
        o.atom("false");
        o.binary(std::string_view(actx.error_text ? actx.error_text : ""));
    }
    if (!o.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to alloc");
    return quorz_send_term(dx->ctl_sock, o, -1, -1);
}

// Decodes an access check, calls the matching callback and leaves the answer to verdict_reply. The
// decoded arguments belong to this function and go when it ends, so the callback must copy what it
// wants to keep.
int access_check_request(quorz_daemon_ctx *dx, int, const Term &r, int op) {
    // 190: {190, Ref, Did, Usid, [Group, ...], [Token, ...], CmdOp}
    // 191: {191, Ref, Did, Usid, [Group, ...], Ns, Path, DataOp, Qualifier}
    bool cmd = op == DP_CHK_CMD_ACCESS;
    if (!r.is_tuple(cmd ? 7 : 9)) return quorz_internal_error("Bad request shape");
    int64_t ref = int_elem(r, 1);
    int usid = static_cast<int>(int_elem(r, 3));
    SessionRef session{dx, nullptr};
    // A command check with usid 0 has no session and its callback gets a null uinfo. In other
    // cases the session must exist; an unknown one is answered with a plain reject, before the
    // callback's presence is looked at.
    if (!cmd || usid != 0) {
        session.u = usess_get(dx, usid);
        if (!session.u) return send_head_reply(dx, op, ref, "reject");
    }
    if (cmd ? !dx->authorization.chk_cmd_access : !dx->authorization.chk_data_access)
        return quorz_internal_error(cmd ? "No chk_cmd_access callback registration found\n"
                                        : "No chk_data_access callback registration found\n");
    TextArray groups;
    if (!groups.build(r[4])) {
        if (quorz_errno == QUORZ_ERR_MALLOC) return QUORZ_ERR;
        return quorz_internal_error("Bad request shape");
    }
    quorz_authorization_ctx actx{};
    actx.uinfo = session.u;
    actx.group_count = groups.count();
    actx.groups = groups.items();
    actx.dx = dx;
    actx.result = -1;
    actx.ref = static_cast<int>(ref);
    int rv;
    if (cmd) {
        TextArray tokens;
        if (!tokens.build(r[5])) {
            if (quorz_errno == QUORZ_ERR_MALLOC) return QUORZ_ERR;
            return quorz_internal_error("Bad request shape");
        }
        if (quorz_debug_level >= QUORZ_LOG_TRACE) {
            char text[8192];
            token_text(tokens, text, sizeof text);
            quorz_trace(QUORZ_LOG_TRACE, "CALL chk_cmd_access(usid=%d, cmd=%s)",
                        session.u ? session.u->usid : 0, text);
        }
        rv = dx->authorization.chk_cmd_access(&actx, tokens.items(), tokens.count(),
                                              static_cast<int>(int_elem(r, 6)));
    } else {
        quorz_hkeypath_t kp;
        // An atom in the path's place means that no single path is meant: the callback gets a null
        // keypath and the trace says "all".
        bool have_kp = !r[6].is_atom();
        if (have_kp && !quorz_term_to_hkeypath(r[6], &kp)) return QUORZ_ERR;
        if (quorz_debug_level >= QUORZ_LOG_TRACE) {
            char path[1024] = "all";
            if (have_kp) quorz_pp_kpath(path, sizeof path, &kp);
            quorz_trace(QUORZ_LOG_TRACE, "CALL chk_data_access(usid=%d, ns=%d path=%s)", usid,
                        static_cast<int>(int_elem(r, 5)), path);
        }
        rv = dx->authorization.chk_data_access(
            &actx, static_cast<uint32_t>(r[5].is_int() ? r[5].low64() : 0), have_kp ? &kp : nullptr,
            static_cast<int>(int_elem(r, 7)), static_cast<int>(int_elem(r, 8)));
        // Must follow the callback, which reads kp, and must be skipped when nothing was decoded
        // into it.
        if (have_kp) quorz_release_decoded_hkeypath(&kp);
    }
    return verdict_reply(dx, op, actx, rv);
}

}  // namespace quorz::dp

using namespace quorz::dp;

namespace {

// Formats fmt into a new text (at most 8192 bytes); nullptr with the DEBUG
// line when it cannot be allocated.
char *format_text(const char *fmt, va_list args) {
    // Formatting goes through a stack buffer so that the copy can have the exact size: "user %s"
    // with "bob" gives 8 characters and n = 9. Longer results are cut at 8191 characters plus the
    // NUL.
    char text[8192];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(quorz_malloc(n));
    if (!copy) {
        quorz_dbg(QUORZ_LOG_DEBUG, "Cannot allocate error string\n");
        return nullptr;
    }
    std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

// Sets the text that auth_event_request sends when the callback refuses. A later call replaces an
// earlier one. The old text is freed after the new one is formatted, so it may appear among the
// arguments, and it stays in place when the allocation fails.
extern "C" void quorz_auth_seterr(quorz_auth_ctx *actx, const char *fmt, ...) {
    if (!fmt) return;
    va_list args;
    va_start(args, fmt);
    char *text = format_text(fmt, args);
    va_end(args);
    if (!text) return;
    std::free(actx->error_text);
    actx->error_text = text;
}

// Records the verdict for verdict_reply; nothing is sent here. A number outside 0 to 3 is refused
// and leaves an earlier verdict standing.
extern "C" int quorz_access_reply_result(quorz_authorization_ctx *actx, int result) {
    if (result < 0 || result > 3)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad access check result %d", result);
    if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw(" (%s) ", kVerdictNames[result]);
    actx->result = result;
    return QUORZ_OK;
}

// Sends {Op, Ref, Did, Seconds} for the check that actx describes. It relies on the ref and dx
// that access_check_request stored, so actx must be the context of a running callback.
extern "C" int quorz_authorization_set_timeout(quorz_authorization_ctx *actx, int timeout_secs) {
    OutTerm o;
    o.tuple_header(4);
    o.int64(DP_DB_TIMEOUT);
    o.int64(actx->ref);
    o.int64(actx->dx->daemon_id);
    o.int64(timeout_secs);
    return quorz_send_term(actx->dx->ctl_sock, o, -1, -1);
}

// Replaces the session's format error text in the same order as quorz_auth_seterr: the old text
// goes once the new one exists. The new text belongs to uinfo.
extern "C" void quorz_error_seterr(quorz_user_info *uinfo, const char *fmt, ...) {
    if (!fmt) return;
    va_list args;
    va_start(args, fmt);
    char *text = format_text(fmt, args);
    va_end(args);
    if (!text) return;
    std::free(uinfo->format_error_text);
    uinfo->format_error_text = text;
}
