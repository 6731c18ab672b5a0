// XPath evaluation: the request, then a stream of plain terms from the
// daemon. maapi_xpath_eval answers each match with the callback's verdict;
// maapi_xpath_eval_expr waits for the one result text. Traces and errors of
// the evaluation come in the same stream.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "maapi/args.h"
#include "maapi/rules.h"
#include "value/value_term.h"
#include "wire/ops.h"

using namespace quorz::maapi;
using quorz::term::Kind;
using quorz::term::Term;

namespace {

// A bad path and a refused relative one give the same text, so the message does not tell the two
// cases apart.
constexpr PathRules kContext{.bad = "Path is not valid context node <%s>",
                             .relative_refused = "Path is not valid context node <%s>",
                             .empty = PathRules::Empty::Nil};
// Without a context the daemon evaluates at the transaction's position.
constexpr PathRules kExprContext{.bad = "Bad path to context node<%s>",
                                 .empty = PathRules::Empty::NilRelative};

int protocol_error() {
    return quorz_internal_error("internal protocol error");
}

// {Atom, Binary}: an evaluation message of the stream.
bool is_message(const Term &t) {
    // The size is tested first, so t[0] and t[1] exist when they are read.
    return t.is_tuple(2) && t[0].is_atom() && t[1].kind == Kind::Binary;
}

// Hands the text of a trace message to the callback.
int trace_text(const Term &text, maapi_xpath_trace_fn trace) {
    // Without a callback the message is dropped and the evaluation goes on.
    if (!trace) return QUORZ_OK;
    // The copy lives only for the call: a callback that wants to keep the text must copy it.
    char *copy = quorz_term_text_dup(text);
    if (!copy) return QUORZ_ERR;
    trace(copy);
    std::free(copy);
    return QUORZ_OK;
}

// Prints by the term's counted size, with the daemon's text as an argument and not as the format.
int evaluation_error(const Term &text) {
    return ret_err(QUORZ_ERR_XPATH, "%.*s", static_cast<int>(text.size), text.bytes);
}

// Sends {Expr, Trace, ContextPath} with op: the start of either evaluation.
int send_evaluation(int fd, int th, int op, const char *name, const char *expr, bool trace,
                    const PathRules &context, const char *fmt, va_list args) {
    Call c{fd, op, th, name};
    OutTerm term;
    va_list ap;
    // A va_list parameter may have decayed to a pointer, so &args need not have the type RuledPath
    // takes; the address of a local copy does. It also leaves the caller's list unread.
    va_copy(ap, args);
    bool built =
        Tuple(Bin(expr), Bool(trace), RuledPath(fmt, &ap, context)).put(term, c) && encoded(term);
    // Ends the copy before the early return, so both outcomes release it.
    va_end(ap);
    if (!built) return QUORZ_ERR;
    // Computed after the term is built, because c goes through put and its relative flag is read
    // here. The top bit carries that flag: an op of 5 is sent as 0x80000005 with a relative path.
    auto word = static_cast<uint32_t>(op) | (c.relative ? 0x80000000u : 0);
    return quorz_send_term(fd, term, static_cast<int>(word), th);
}

// Decodes one match {Keypath} or {Keypath, Value | undefined} and runs the
// callback; *verdict receives its answer.
int match(const Term &item, maapi_xpath_result_fn result, void *state, int *verdict) {
    // The keypath and the value are decoded for this call only and released once the callback
    // returns, so the callback must copy what it wants to keep.
    quorz_hkeypath_t kp;
    if (!quorz_term_to_hkeypath(item[0], &kp)) return QUORZ_ERR;
    // A match without a value and one marked undefined look the same to the callback: a null value
    // pointer.
    if (item.size < 2 || item[1].is_atom("undefined")) {
        *verdict = result(&kp, nullptr, state);
    } else {
        quorz_value_t v;
        if (!quorz_term_to_value(item[1], &v)) {
            // The keypath is already decoded at this point and has to be released on this way out
            // too.
            quorz_release_decoded_hkeypath(&kp);
            return QUORZ_ERR;
        }
        *verdict = result(&kp, &v, state);
        quorz_release_decoded_value(&v);
    }
    quorz_release_decoded_hkeypath(&kp);
    return QUORZ_OK;
}

// Runs in lockstep with the daemon: each match received is answered with one word before the next
// term is read. Trace messages get no answer.
int eval(int fd, int th, const char *expr, maapi_xpath_result_fn result, maapi_xpath_trace_fn trace,
         void *state, const char *fmt, va_list args) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // Refused before anything is sent, so no stream is left open on the socket.
    if (!result) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL callback to maapi_xpath_eval");
    int rv = send_evaluation(fd, th, MAAPI_XPATH_EVAL, "maapi_xpath_eval", expr, trace != nullptr,
                             kContext, fmt, args);
    if (rv != QUORZ_OK) return rv;
    for (;;) {
        // A fresh Reply for each round; item and the decoded match refer to this one and must not
        // outlive the round.
        Reply reply;
        rv = quorz_recv_term(fd, reply, -1);
        if (rv != QUORZ_OK) return rv;
        const Term &item = reply.term();
        // An empty tuple has to be refused here, since item[0] is read next.
        if (item.kind != Kind::Tuple || item.size == 0) return protocol_error();
        // An atom in first place marks a control message; any other first element is taken as the
        // keypath of a match.
        if (item[0].is_atom()) {
            // The normal end of the stream. It is accepted at any tuple size, before the
            // two-element check for the other messages.
            if (item[0].is_atom("return")) return QUORZ_OK;
            if (item.size == 2 && item[1].kind == Kind::Binary) {
                if (item[0].is_atom("trace")) {
                    if (trace_text(item[1], trace) != QUORZ_OK) return QUORZ_ERR;
                    continue;
                }
                if (item[0].is_atom("error")) return evaluation_error(item[1]);
            }
            // Reached by an unknown atom and also by a trace or error message whose second element
            // is no binary.
            return protocol_error();
        }
        int verdict = 0;
        rv = match(item, result, state, &verdict);
        if (rv != QUORZ_OK) return rv;
        // Any verdict but these two is a misuse by the callback. The daemon is still answered,
        // with MAAPI_ITER_STOP, and only then is the error with the callback's number returned.
        bool good = verdict == MAAPI_ITER_STOP || verdict == MAAPI_ITER_CONTINUE;
        rv = quorz_send_word(fd, static_cast<uint32_t>(good ? verdict : MAAPI_ITER_STOP));
        if (rv != QUORZ_OK) return rv;
        if (!good) return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad return value: %d", verdict);
        // After a stop no further term is read; the function does not wait for a "return" message.
        if (verdict == MAAPI_ITER_STOP) return QUORZ_OK;
    }
}

// Traces may come any number of times before the one "ok" or "error" that ends the loop. Nothing
// is sent back to the daemon during the stream.
int eval_expr(int fd, int th, const char *expr, char **res, maapi_xpath_trace_fn trace,
              const char *fmt, va_list args) {
    // Cleared before the first check, so whatever fails later, the caller finds null in *res.
    if (res) *res = nullptr;
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (!res) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL result to maapi_xpath_eval_expr");
    int rv = send_evaluation(fd, th, MAAPI_XPATH_EVAL_EXPR, "maapi_xpath_eval_expr", expr,
                             trace != nullptr, kExprContext, fmt, args);
    if (rv != QUORZ_OK) return rv;
    for (;;) {
        Reply reply;
        rv = quorz_recv_term(fd, reply, -1);
        if (rv != QUORZ_OK) return rv;
        const Term &item = reply.term();
        // Terms that are not an {Atom, Binary} pair are skipped here, whereas eval ends with an
        // error on a term of unknown shape.
        if (!is_message(item)) continue;
        const Term &text = item[1];
        // The copy passes to the caller. When it cannot be made, *res is null and the result is
        // QUORZ_ERR.
        if (item[0].is_atom("ok")) return (*res = quorz_term_text_dup(text)) ? QUORZ_OK : QUORZ_ERR;
        if (item[0].is_atom("error")) return evaluation_error(text);
        // With "ok" and "error" handled above, "trace" is the one atom left that lets the loop go
        // on.
        if (!item[0].is_atom("trace")) return protocol_error();
        if (trace_text(text, trace) != QUORZ_OK) return QUORZ_ERR;
    }
}

}  // namespace

extern "C" int maapi_vxpath_eval(int fd, int th, const char *expr, maapi_xpath_result_fn result,
                                 maapi_xpath_trace_fn trace, void *state, const char *fmt,
                                 va_list args) {
    // The arguments are read through a copy in send_evaluation, so args stays the caller's to end.
    return eval(fd, th, expr, result, trace, state, fmt, args);
}

extern "C" int maapi_xpath_eval(int fd, int th, const char *expr, maapi_xpath_result_fn result,
                                maapi_xpath_trace_fn trace, void *state, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The result is held in rv so that va_end runs on success and failure alike.
    int rv = eval(fd, th, expr, result, trace, state, fmt, args);
    va_end(args);
    return rv;
}

extern "C" int maapi_vxpath_eval_expr(int fd, int th, const char *expr, char **res,
                                      maapi_xpath_trace_fn trace, const char *fmt, va_list args) {
    // As with maapi_vxpath_eval, the caller still has to end args itself.
    return eval_expr(fd, th, expr, res, trace, fmt, args);
}

extern "C" int maapi_xpath_eval_expr(int fd, int th, const char *expr, char **res,
                                     maapi_xpath_trace_fn trace, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // eval_expr finishes reading the stream before it returns, so the argument list can be ended
    // right after it.
    int rv = eval_expr(fd, th, expr, res, trace, fmt, args);
    va_end(args);
    return rv;
}
