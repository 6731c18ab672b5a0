// Rows of the streamed exchanges: iteration over a subtree and over the
// changes of a transaction, with verdicts, suspension and resumption, and
// XPath evaluation with its traces and matches.
#include "case_util.h"
#include "wire/ops.h"

namespace mtest {

namespace {

// What the callbacks saw, and the verdicts they give in turn (then 3).
struct Walk {
    // Every callback puts a space before what it adds, so entries join into one line and the
    // expected texts carry single spaces between them.
    std::string log;
    std::vector<int> verdicts;
    std::size_t next = 0;
    // Position in the list is kept in the Walk, so a walk passed first to an iterate call and then
    // to its resume goes on with the next verdict instead of starting again.
    int verdict() { return next < verdicts.size() ? verdicts[next++] : MAAPI_ITER_CONTINUE; }
};

// Logs the path, then the value if there is one, then each attribute. kFirstItem gives
// "/tag<2>{www}=C_UINT16:80 @1=C_BUF:anno"; kSecondItem has neither value nor attributes and gives
// the path alone.
int on_item(quorz_hkeypath_t *kp, quorz_value_t *v, quorz_attr_value_t *attrs, int nattrs,
            void *state) {
    auto *w = static_cast<Walk *>(state);
    w->log += " " + kpath(kp) + (v ? "=" + show(*v) : "");
    // The null test on attrs matters because on_match passes no attribute array.
    for (int k = 0; attrs && k < nattrs; ++k)
        w->log += " @" + std::to_string(attrs[k].attr) + "=" + show(attrs[k].v);
    return w->verdict();
}

// What newv points to depends on op: an array of keys for 5, a pair for 6, and a single value
// otherwise. The op is logged as a number so that the rows can tell the cases apart.
int on_change(quorz_hkeypath_t *kp, int op, quorz_value_t *oldv, quorz_value_t *newv, void *state) {
    auto *w = static_cast<Walk *>(state);
    w->log += " " + kpath(kp) + " op" + std::to_string(op);
    if (oldv) w->log += " old=" + show(*oldv);
    if (newv && op == 5) {
        // No count is passed, so the loop ends only at the C_NOEXISTS element that closes the
        // array.
        for (int k = 0; newv[k].type != C_NOEXISTS; ++k) w->log += " key=" + show(newv[k]);
    } else if (newv && op == 6) {
        // Both elements are read without a check: the attribute first, then its new value. For
        // {2,<<"x">>} the log gets "attr=C_UINT32:2 new=C_BUF:x".
        w->log += " attr=" + show(newv[0]) + " new=" + show(newv[1]);
    } else if (newv) {
        w->log += " new=" + show(*newv);
    }
    return w->verdict();
}

// The trace callback receives no state pointer, so its text cannot go into a Walk. A row that
// passes on_trace must clear this before the call, or it would see the traces of an earlier row.
std::string g_traces;

void on_trace(char *text) {
    g_traces += " trace:" + std::string(text);
}

// Matches carry no attributes, so they are logged, and answered with a verdict, exactly as on_item
// does it.
int on_match(quorz_hkeypath_t *kp, quorz_value_t *v, void *state) {
    return on_item(kp, v, nullptr, 0, state);
}

const char *kFirstItem = "{[{<<\"www\">>},[1|2]],{11,80},[{1,<<\"anno\">>}]}";
// Paths are written last step first: [[1|3],{<<"www">>},[1|2]] is logged as /tag<2>{www}/tag<3>.
// The two undefined fields stand for no value and no attributes.
const char *kSecondItem = "{[[1|3],{<<\"www\">>},[1|2]],undefined,undefined}";

// Takes the case by value and returns it, so a row can be written as one braced list and still get
// the error code of its stream.
Case streamed(Case c, int error_code) {
    c.stream_error = error_code;
    return c;
}

}  // namespace

// A row holds the expected request, the first reply, the call and the expected result text. Its
// "then" list pairs each verdict expected from the client with the messages sent in return, so the
// order of that list is the order of the conversation.
std::vector<Case> stream_cases() {
    std::vector<Case> rows;
    // Shared by the four iterate rows. The 7 is the argument they pass after the callback; the
    // keypath_diff_iterate row passes 0 there and expects {0,0,[servers]}.
    const Expected iterate{MAAPI_ITERATE, kTh, false, "{0,7,[servers]}"};

    Case walk = streamed({"iterate", iterate, item(kFirstItem),
                          [](int fd) {
                              Walk w;
                              int r = maapi_iterate(fd, kTh, on_item, 7, &w, "/servers");
                              return with(r, w.log);
                          },
                          "0 /tag<2>{www}=C_UINT16:80 @1=C_BUF:anno /tag<2>{www}/tag<3>"},
                         QUORZ_ERR_NOEXISTS);
    // One verdict is due for each of the two items. {return} comes after the second one and ends
    // the walk without a further callback.
    walk.then = {{verdict(3), {item(kSecondItem)}}, {verdict(3), {item("{return}")}}};
    rows.push_back(walk);

    Case suspended = streamed({"iterate suspended and resumed", iterate, item(kFirstItem),
                               [](int fd) {
                                   // The first item takes SUSPEND and the second takes STOP. The
                                   // CONTINUE between them is not in this list: it is the argument
                                   // of the resume call.
                                   Walk w{"", {MAAPI_ITER_SUSPEND, MAAPI_ITER_STOP}};
                                   int r = maapi_iterate(fd, kTh, on_item, 7, &w, "/servers");
                                   std::string s = rv(r).text + " suspended" + w.log;
                                   // Resuming makes sense only after a suspension that succeeded,
                                   // so a failed first call is reported by itself.
                                   if (r != QUORZ_OK) return Outcome{r, s};
                                   r = maapi_iterate_resume(fd, MAAPI_ITER_CONTINUE, on_item, &w);
                                   // The log is never cleared between the calls, so the first item
                                   // appears twice in the expected text: once after "suspended"
                                   // and again after "resumed".
                                   return Outcome{r, s + " / " + rv(r).text + " resumed" + w.log};
                               },
                               "0 suspended /tag<2>{www}=C_UINT16:80 @1=C_BUF:anno / 0 resumed "
                               "/tag<2>{www}=C_UINT16:80 @1=C_BUF:anno /tag<2>{www}/tag<3>"},
                              QUORZ_ERR_NOEXISTS);
    // Suspending sends nothing. The first verdict on the wire is the 3 given to the resume call,
    // followed by the 1 for STOP.
    suspended.then = {{verdict(3), {item(kSecondItem)}}, {verdict(1), {}}};
    rows.push_back(suspended);

    Case bad = streamed({"iterate stopped by a verdict of no meaning", iterate, item(kFirstItem),
                         [](int fd) {
                             Walk w{"", {7}};
                             return rv(maapi_iterate(fd, kTh, on_item, 7, &w, "/servers"));
                         },
                         "-1 errno=21 'Bad return value: 7\n'"},
                        QUORZ_ERR_NOEXISTS);
    // The caller gets an error for the 7, while the daemon is sent verdict 1, the same as for a
    // stop, and not the 7 itself.
    bad.then = {{verdict(1), {}}};
    rows.push_back(bad);

    Case closed = streamed({"iterate when the daemon closes mid-stream", iterate, item(kFirstItem),
                            [](int fd) {
                                Walk w;
                                return rv(maapi_iterate(fd, kTh, on_item, 7, &w, "/servers"));
                            },
                            "-2 errno=45 'EOF on socket to Quorz'"},
                           QUORZ_ERR_NOEXISTS);
    // The socket closes where the next item is due, after the verdict was sent, so the call
    // returns -2 rather than the -1 of a refused verdict.
    closed.then = {{verdict(3), {close_socket()}}};
    rows.push_back(closed);

    Case changes = streamed(
        {"keypath_diff_iterate",
         {MAAPI_DIFF_IKP_ITER, kTh, false, "{0,0,[servers]}"},
         item("{[[1|2]],1,undefined,undefined}"),
         [](int fd) {
             Walk w;
             int r = maapi_keypath_diff_iterate(fd, kTh, on_change, 0, &w, "/servers");
             return with(r, w.log);
         },
         "0 /tag<2> op1 /tag<3> op3 old=C_UINT16:80 new=C_UINT16:81 /tag<4> op5 key=C_BUF:a "
         "key=C_BUF:b /tag<5> op6 attr=C_UINT32:2 new=C_BUF:x"},
        QUORZ_ERR_NOEXISTS);
    // With the opening op 1, which has no values, these messages take on_change through each of
    // its branches: old and new values for 3, a key list for 5 and an attribute pair for 6.
    changes.then = {
        {verdict(3), {item("{[[1|3]],3,{11,80},{11,81}}")}},
        {verdict(3), {item("{[[1|4]],5,undefined,{<<\"a\">>,<<\"b\">>}}")}},
        {verdict(3), {item("{[[1|5]],6,undefined,{2,<<\"x\">>}}")}},
        {verdict(3), {item("{return}")}},
    };
    rows.push_back(changes);

    // The request body is compared as raw bytes, not as a term; its last byte is the 5 that the
    // rows pass to maapi_diff_iterate.
    const Expected all_changes{MAAPI_DIFF_ITER, kTh, false, "raw<0,0,0,0,0,0,0,5>"};
    Case diff = streamed({"diff_iterate", all_changes, item("{[[1|2]],2,{11,80},undefined}"),
                          [](int fd) {
                              Walk w;
                              int r = maapi_diff_iterate(fd, kTh, on_change, 5, &w);
                              return with(r, w.log);
                          },
                          "0 /tag<2> op2 old=C_UINT16:80"},
                         QUORZ_ERR_NOEXISTS);
    diff.then = {{verdict(3), {item("{return}")}}};
    rows.push_back(diff);

    // The error arrives in place of the first change, so no callback runs, no verdict is due and
    // the log adds nothing to the expected text.
    rows.push_back(streamed(
        {"diff_iterate in a bad state", all_changes, item("{badstate,<<\"no changes yet\">>}"),
         [](int fd) {
             Walk w;
             return with(maapi_diff_iterate(fd, kTh, on_change, 5, &w), w.log);
         },
         "-1 errno=17 'no changes yet'"},
        QUORZ_ERR_NOEXISTS));

    Case diff_suspended = streamed(
        {"diff_iterate suspended and resumed", all_changes, item("{[[1|2]],1,undefined,undefined}"),
         [](int fd) {
             // Here 2 is a valid verdict and is sent as it is, whereas xpath_eval refuses the same
             // number further down.
             Walk w{"", {MAAPI_ITER_SUSPEND, 2}};
             int r = maapi_diff_iterate(fd, kTh, on_change, 5, &w);
             std::string s = rv(r).text + w.log;
             if (r != QUORZ_OK) return Outcome{r, s};
             r = maapi_diff_iterate_resume(fd, 5, on_change, &w);
             return Outcome{r, s + " / " + rv(r).text + w.log};
         },
         "0 /tag<2> op1 / 0 /tag<2> op1 /tag<3> op2"},
        QUORZ_ERR_NOEXISTS);
    // The leading 5 is the argument of the resume call; the 2 is the callback's answer to the
    // change that follows.
    diff_suspended.then = {{verdict(5), {item("{[[1|3]],2,undefined,undefined}")}},
                           {verdict(2), {item("{return}")}}};
    rows.push_back(diff_suspended);

    // XPath: traces and matches in one stream.
    Case eval = streamed({"xpath_eval",
                          {MAAPI_XPATH_EVAL, kTh, false, "{<<\"/servers/server\">>,true,[]}"},
                          item("{trace,<<\"evaluating\">>}"),
                          [](int fd) {
                              Walk w;
                              g_traces.clear();
                              int r = maapi_xpath_eval(fd, kTh, "/servers/server", on_match,
                                                       on_trace, &w, "");
                              // Traces and matches are collected apart and joined here, so the
                              // expected text lists traces first and does not show how the two
                              // were interleaved.
                              return with(r, g_traces + w.log);
                          },
                          "0 trace:evaluating /tag<2>{www}=C_UINT16:80 /tag<2>{www}/tag<3>"},
                         QUORZ_ERR_XPATH);
    // This match is sent without waiting for a verdict, because the trace before it is not
    // answered.
    eval.also = {item("{[{<<\"www\">>},[1|2]],{11,80}}")};
    eval.then = {{verdict(3), {item("{[[1|3],{<<\"www\">>},[1|2]],undefined}")}},
                 {verdict(3), {item("{return}")}}};
    rows.push_back(eval);

    Case eval_stop =
        streamed({"xpath_eval at a context, stopped",
                  {MAAPI_XPATH_EVAL, kTh, false, "{<<\"x\">>,false,[servers]}"},
                  item("{[[1|2]]}"),
                  [](int fd) {
                      Walk w{"", {MAAPI_ITER_STOP}};
                      int r = maapi_xpath_eval(fd, kTh, "x", on_match, nullptr, &w, "/servers");
                      return with(r, w.log);
                  },
                  "0 /tag<2>"},
                 QUORZ_ERR_XPATH);
    // STOP goes out as verdict 1 with no reply to follow, and the call still returns 0.
    eval_stop.then = {{verdict(1), {}}};
    rows.push_back(eval_stop);

    Case eval_bad =
        streamed({"xpath_eval with a verdict of no meaning",
                  {MAAPI_XPATH_EVAL, kTh, false, "{<<\"x\">>,false,[]}"},
                  item("{[[1|2]],7}"),
                  [](int fd) {
                      // A verdict of 2 is refused here with errno 21, and the daemon is sent 1
                      // instead.
                      Walk w{"", {2}};
                      return rv(maapi_xpath_eval(fd, kTh, "x", on_match, nullptr, &w, nullptr));
                  },
                  "-1 errno=21 'Bad return value: 2'"},
                 QUORZ_ERR_XPATH);
    eval_bad.then = {{verdict(1), {}}};
    rows.push_back(eval_bad);

    Case expr = streamed({"xpath_eval_expr at the current position",
                          {MAAPI_XPATH_EVAL_EXPR, kTh, true, "{<<\"count(x)\">>,true,[]}"},
                          item("{other,1}"),
                          [](int fd) {
                              char *res = nullptr;
                              g_traces.clear();
                              int r =
                                  maapi_xpath_eval_expr(fd, kTh, "count(x)", &res, on_trace, "");
                              std::string s = g_traces + " " + text(res);
                              // The result belongs to the caller and is freed only after its text
                              // was copied into s. It starts as null, so freeing is harmless if
                              // the call sets nothing.
                              std::free(res);
                              return with(r, s);
                          },
                          "0 trace:t 3"},
                         QUORZ_ERR_XPATH);
    // No verdicts are exchanged for an expression: three messages arrive in a row. {other,1}
    // leaves no mark on the result, the trace reaches on_trace, and {ok,...} supplies the "3".
    expr.also = {item("{trace,<<\"t\">>}"), item("{ok,<<\"3\">>}")};
    rows.push_back(expr);

    rows.push_back(streamed({"xpath_eval_expr at a context",
                             {MAAPI_XPATH_EVAL_EXPR, kTh, false, "{<<\"x\">>,false,[servers]}"},
                             item("{ok,<<\"true\">>}"),
                             [](int fd) {
                                 char *res = nullptr;
                                 int r =
                                     maapi_xpath_eval_expr(fd, kTh, "x", &res, nullptr, "/servers");
                                 std::string s = text(res);
                                 std::free(res);
                                 return with(r, s);
                             },
                             "0 true"},
                            QUORZ_ERR_XPATH));
    return rows;
}

}  // namespace mtest
