// Data callbacks (callback ops 101-117 of request 28): decoding the request,
// calling the callpoint's callback, accumulating writes, counting instances
// through get_next, and turning the callback's result into the reply.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <quorz/path.h>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "value/keypath_decode.h"
#include "value/value_term.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace quorz::dp {

// Says who answers the request. True means the callback must send data itself before it returns
// QUORZ_OK; false means other_data_result() sends a plain int32 zero for it. An op not listed
// counts as one that returns data.
bool expects_data(int op) {
    switch (op) {
        case DP_CB_SET_ELEM:
        case DP_CB_CREATE:
        case DP_CB_REMOVE:
        case DP_CB_SET_CASE:
        case DP_CB_SET_ATTR:
        case DP_CB_MOVE_AFTER:
        case DP_CB_WRITE_ALL:
            return false;
        default:
            return true;
    }
}

namespace {

// The writes: every op answered without data except move_after (115).
bool is_write(int op) {
    // The op left out is write_all: its QUORZ_ACCUMULATE is answered like QUORZ_OK and nothing is
    // queued. By this test move_after does count as a write.
    return op != DP_CB_WRITE_ALL && !expects_data(op);
}

// The elements of a list term, following split cells.
std::vector<const Term *> list_items(const Term &t) {
    std::vector<const Term *> out;
    const Term *cell = &t;
    // A cell can hold several elements before its tail, hence the inner loop. The walk ends at the
    // first term that is not a cell, so a term that is no list gives an empty result. The pointers
    // refer into t, which must outlive them.
    while (cell->is_cons()) {
        for (uint32_t i = 0; i < cell->size; ++i) out.push_back(&(*cell)[i]);
        cell = &cell->tail();
    }
    return out;
}

// The first elements of a request's payload list (following split cells):
// the keypath and the arguments after it, as many as any op reads.
struct Payload {
    // Four covers the longest use: the keypath, two arguments and the optional filter that
    // get_next and find_next take.
    static constexpr std::size_t kMax = 4;
    const Term *items[kMax];
    std::size_t count = 0;

    // The first wanted elements of t (at most kMax).
    explicit Payload(const Term &t, std::size_t wanted = kMax) {
        std::size_t n = 0;
        // Both loops test n, so reading stops in the middle of a cell when enough is found: with
        // cells of 2 and 3 elements and 4 wanted, it takes two from each.
        for (const Term *cell = &t; cell->is_cons() && n < wanted; cell = &cell->tail()) {
            for (uint32_t i = 0; i < cell->size && n < wanted; ++i) items[n++] = &(*cell)[i];
        }
        count = n;
    }
    // Element i, or nullptr when the list is shorter.
    const Term *operator[](std::size_t i) const { return i < count ? items[i] : nullptr; }
};

// A request's keypath, released at scope end.
struct DecodedPath {
    // Left uninitialised until decoding succeeds. The destructor looks at have first, so a failed
    // decode releases nothing.
    quorz_hkeypath_t kp;
    bool have = false;
    bool owns = false;  // the keypath holds memory of its own
    ~DecodedPath() {
        if (have && owns) quorz_release_decoded_hkeypath(&kp);
    }
};

// One value of a request, released at scope end.
struct DecodedValue {
    quorz_value_t v;
    // Set only by a successful decode, so the destructor does not touch an uninitialised v.
    bool held = false;
    // Decodes t into v; false when it does not decode.
    bool decode(const Term &t) { return held = quorz_term_to_value(t, &v) != 0; }
    ~DecodedValue() {
        if (held) quorz_release_decoded_value(&v);
    }
};

// Values of a request, released at scope end.
struct DecodedValues {
    // Values decoded before a later one failed are in here too and are released with the rest.
    std::vector<quorz_value_t> vals;
    ~DecodedValues() {
        for (auto &v : vals) quorz_release_decoded_value(&v);
    }
};

// The answer to an op that has no data to return: an int32 with the value 0.
int int32_zero_reply(quorz_trans_ctx *t) {
    return send_data_reply(t, [](OutTerm &o) {
        quorz_value_t v;
        v.type = C_INT32;
        v.val.i32 = 0;
        return val_to_term(o, &v);
    });
}

// Appends a QUORZ_ACCUMULATE entry; false when out of memory.
bool accumulate(quorz_trans_ctx *t, const quorz_data_cbs &rec, const quorz_hkeypath_t *kp,
                const quorz_value_t *val, const quorz_value_t *choice, uint32_t attr) {
    // Indexed by the distance of the op from DP_CB_SET_ELEM, so the order must follow the op
    // numbers: set_elem is entry 0, set_case 7, set_attr 9 and move_after 10. The zeros fill the
    // places of ops that are not accumulated.
    static const int kOps[] = {
        QUORZ_C_SET_ELEM, QUORZ_C_CREATE,    QUORZ_C_REMOVE, 0, 0, 0, 0, QUORZ_C_SET_CASE, 0,
        QUORZ_C_SET_ATTR, QUORZ_C_MOVE_AFTER};
    auto *it = static_cast<quorz_tr_item *>(quorz_malloc(sizeof(quorz_tr_item)));
    if (!it) return false;
    // Fields not reached before a failure stay null, since free_item() is given the half-built
    // entry below.
    std::memset(it, 0, sizeof *it);
    it->op = kOps[t->cb_op - DP_CB_SET_ELEM];
    it->attr = attr;
    // The entry outlives this request, so the name, the keypath and the values are copied; those
    // passed in are released when the request ends.
    bool ok = (it->callpoint = strndup(rec.callpoint, MAX_CALLPOINT_LEN - 1)) != nullptr;
    if (ok && kp) ok = (it->hkp = quorz_hkeypath_dup(kp)) != nullptr;
    if (ok && val) {
        // For move_after val is an array ended by C_NOEXISTS; for the other writes it is one
        // value.
        if (it->op == QUORZ_C_MOVE_AFTER) {
            int n = 0;
            while (val[n].type != C_NOEXISTS) ++n;
            it->val = static_cast<quorz_value_t *>(quorz_malloc(sizeof(quorz_value_t) * (n + 1)));
            ok = it->val != nullptr;
            int done = 0;
            while (ok && done < n) {
                if (quorz_value_dup(&val[done], &it->val[done])) {
                    ++done;
                } else {
                    ok = false;
                }
            }
            if (it->val) {
                // The end goes after the last value really copied, also on failure. With three
                // keys and a failure on the second, done is 1 and val[1] becomes the end, so no
                // uninitialised value is read when the entry is freed.
                it->val[done].type = C_NOEXISTS;
            }
        } else {
            it->val = static_cast<quorz_value_t *>(quorz_malloc(sizeof(quorz_value_t)));
            ok = it->val && quorz_value_dup(val, it->val);
            // The value was not filled in, so it gets a type that marks it as absent before the
            // entry is freed.
            if (it->val && !ok) it->val->type = C_NOEXISTS;
        }
    }
    if (ok && choice) {
        int n = 0;
        while (choice[n].type != C_NOEXISTS) ++n;
        std::size_t bytes = sizeof(quorz_value_t) * static_cast<std::size_t>(n + 1);
        it->choice = static_cast<quorz_value_t *>(quorz_malloc(bytes));
        ok = it->choice != nullptr;
        // A flat copy is enough here: choice_path() fills these values with tag and namespace
        // numbers, which own no memory.
        if (ok) std::memcpy(it->choice, choice, bytes);
    }
    if (!ok) {
        free_item(it);
        ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
        return false;
    }
    // Added at the tail, so the list keeps the writes in the order in which they were made. From
    // here the transaction owns the entry.
    if (t->accumulated_tail) {
        t->accumulated_tail->next = it;
    } else {
        t->accumulated = it;
    }
    t->accumulated_tail = it;
    return ok;
}

// data_result() for every result but the common one.
[[gnu::noinline]] int other_data_result(quorz_trans_ctx *t, int rv) {
    int op = t->cb_op;
    bool expect = expects_data(op);
    // An answer has already gone out for an op that should have none from the callback. The error
    // is only returned, as a second reply to the same request must not follow.
    if (!expect && t->replied)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot send data reply on this call thandle=%d\n",
                       t->thandle);
    switch (rv) {
        case QUORZ_OK:
        case QUORZ_ACCUMULATE:
            if (!expect) return int32_zero_reply(t);
            // Reached only for QUORZ_ACCUMULATE from an op that returns data, since data_result()
            // has already dealt with QUORZ_OK after a reply.
            if (t->replied) return QUORZ_OK;
            error_set_text(&t->error, QUORZ_ERRCODE_PROTO_USAGE, "expect data");
            send_error_reply(t);
            return ret_err(QUORZ_ERR_PROTOUSAGE,
                           "Expect call to return data, cannot return QUORZ_OK when no data is "
                           "sent thandle=%d\n",
                           t->thandle);
        case QUORZ_DELAYED_RESPONSE:
            // Nothing is sent now; the request stays unanswered when this returns.
            return QUORZ_DELAYED_RESPONSE;
        case QUORZ_ERR: {
            if (expect && t->replied)
                return ret_err(QUORZ_ERR_PROTOUSAGE,
                               "Got ret QUORZ_ERR allthough ok data reply has already been sent on "
                               "thandle:%d\n",
                               t->thandle);
            // Copied before the reply is sent, so that the last error set afterwards does not
            // depend on what t->error then holds. Passing it through "%s" keeps percent signs in
            // the callback's text from being read as formats.
            char text[256];
            std::snprintf(text, sizeof text, "%s", t->error.text ? t->error.text : "");
            send_error_reply(t);
            ret_err(QUORZ_ERR_EXTERNAL, "%s", text);
            return QUORZ_ERR;
        }
        case QUORZ_VALIDATION_WARN:
            if (op != DP_CB_VALIDATE) {
                error_set_text(&t->error, QUORZ_ERRCODE_PROTO_USAGE, "invalid validation warning");
                send_error_reply(t);
                return ret_err(QUORZ_ERR_PROTOUSAGE,
                               "Can only return warnings from the validate cb");
            }
            return rv;
        default:
            // An unknown result is reported to the peer only if the request is still open, but the
            // caller gets the error in both cases.
            if (!t->replied) {
                error_set_text(&t->error, QUORZ_ERRCODE_PROTO_USAGE, "Bad return value");
                send_error_reply(t);
            }
            return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad return value: %d\n", rv);
    }
}

// The result of a data callback turned into the reply (or none).
[[gnu::always_inline]] inline int data_result(quorz_trans_ctx *t, int rv) {
    // Most requests end here: the callback sent its data and returned OK.
    if (rv == QUORZ_OK && t->replied && expects_data(t->cb_op)) return QUORZ_OK;
    return other_data_result(t, rv);
}

// Decodes Next or {TraversalId, Next}; sets traversal_id.
bool take_next(quorz_trans_ctx *t, const Term &n, long &next) {
    const Term *v = &n;
    // {7, 3} continues traversal 7 with next 3. A bare 3 also gives next 3 but takes a fresh
    // traversal id from the counter.
    if (n.is_tuple(2)) {
        if (!n[0].is_int()) return false;
        t->traversal_id = static_cast<int>(n[0].i);
        v = &n[1];
    } else {
        t->traversal_id = t->traversal_counter++;
    }
    if (!v->is_int()) return false;
    next = static_cast<long>(v->i);
    return true;
}

void pp_path(const quorz_hkeypath_t *kp, char *buf, std::size_t size) {
    // The buffer is always a valid string, even when there is no keypath, as with write_all, or
    // when tracing is off and the printing is skipped.
    buf[0] = '\0';
    if (kp && quorz_debug_level >= QUORZ_LOG_TRACE) quorz_pp_kpath(buf, static_cast<int>(size), kp);
}

// Decodes a choice path into C_XMLTAG values ended by C_NOEXISTS.
bool choice_path(const Term &t, const quorz_hkeypath_t &kp, std::vector<quorz_value_t> &out) {
    auto items = list_items(t);
    // One more than the number of elements, for the C_NOEXISTS end; an empty list gives just that
    // end.
    out.assign(items.size() + 1, quorz_value_t{});
    // Elements without a namespace start with that of the tag at v[0][0] of the keypath, or 0 when
    // there is no tag there.
    uint32_t ns = kp.len > 0 && kp.v[0][0].type == C_XMLTAG ? kp.v[0][0].val.xmltag.ns : 0;
    // Goes from last to first because a namespace holds for the elements before it. With keypath
    // namespace 2, the list 5, [9|7], 3 gives tag 3 in namespace 2, tag 7 in namespace 9, and tag
    // 5 in namespace 9 as well.
    for (std::size_t k = items.size(); k-- > 0;) {
        const Term &e = *items[k];
        quorz_value_t &v = out[k];
        v.type = C_XMLTAG;
        if (e.is_int()) {
            v.val.xmltag.tag = static_cast<uint32_t>(e.low64());
            v.val.xmltag.ns = ns;
        } else if (e.is_cons() && e.size == 1 && e[0].is_int() && e.tail().is_int()) {
            v.val.xmltag.ns = static_cast<uint32_t>(e[0].low64());
            v.val.xmltag.tag = static_cast<uint32_t>(e.tail().low64());
            ns = v.val.xmltag.ns;
        } else {
            quorz_internal_error("Internal error, bad choice path\n");
            return false;
        }
    }
    out.back().type = C_NOEXISTS;
    return true;
}

// Decodes a tuple of key values into vals, ended by C_NOEXISTS when end.
bool key_values(const Term &t, std::vector<quorz_value_t> &vals, bool end) {
    if (t.kind != Kind::Tuple) return false;
    for (uint32_t i = 0; i < t.size; ++i) {
        quorz_value_t v;
        // On failure the values decoded so far stay in vals, so the caller must pass a vector
        // whose owner releases them, as DecodedValues does.
        if (!quorz_term_to_value(t[i], &v)) return false;
        vals.push_back(v);
    }
    if (end) {
        quorz_value_t e{};
        e.type = C_NOEXISTS;
        vals.push_back(e);
    }
    return true;
}

// A callback's result, traced.
[[gnu::always_inline]] inline int traced_result(int res) {
    if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw("%s", retval_text(res));
    return res;
}

// The keypath of a call as its trace prints it; "" below the trace level.
struct PathText {
    char text[1024];
    explicit PathText(const quorz_hkeypath_t *kp) { pp_path(kp, text, sizeof text); }
};

[[gnu::noinline]] void trace_path_call(const char *name, int th, const quorz_hkeypath_t *kp) {
    // The PathText temporary lives until the end of this statement, so its text is valid
    // throughout the trace call. Being out of line, this function takes stack for the 1024-byte
    // buffer only when tracing is on.
    quorz_trace(QUORZ_LOG_TRACE, "CALL data %s(thandle=%d,%s)", name, th, PathText(kp).text);
}

// Traces the call of a callback that takes the keypath alone.
[[gnu::always_inline]] inline void trace_call(const char *name, int th,
                                              const quorz_hkeypath_t *kp) {
    if (quorz_debug_level >= QUORZ_LOG_TRACE) trace_path_call(name, th, kp);
}

// Whether the eight bytes of w hold a zero byte.
bool has_zero_byte(uint64_t w) {
    // Subtracting 1 from a zero byte sets its top bit, and ~w rules out bytes whose top bit was
    // set before. For 0x00 that is 0xFF & 0xFF & 0x80, not zero; for 0x41 it is 0x40 & 0xBE &
    // 0x80, which is zero. A borrow can also mark the byte above a zero byte, which does not
    // change the answer.
    return ((w - 0x0101010101010101u) & ~w & 0x8080808080808080u) != 0;
}

// Whether the eight registered bytes at k are name's and none is a NUL.
bool same_word(const char *registered, std::string_view name, std::size_t k) {
    uint64_t mine, theirs;
    // Copied rather than read through a cast pointer, since k need not be aligned for a 64-bit
    // read.
    std::memcpy(&mine, registered + k, 8);
    std::memcpy(&theirs, name.data() + k, 8);
    return mine == theirs && !has_zero_byte(mine);
}

// Whether the registered callpoint name (a text of at most cap bytes, ended
// by a NUL when shorter) is name. A name of eight bytes or more is compared a
// word at a time, the last word ending with it (it may overlap the one
// before): a NUL in the registered bytes ends that name before name ends.
bool same_callpoint(const char *registered, std::size_t cap, std::string_view name) {
    std::size_t n = name.size();
    // Besides ruling out a match, this keeps the reads below inside the registered array, which
    // has cap bytes.
    if (n > cap) return false;
    if (n < 8) {
        for (std::size_t k = 0; k < n; ++k)
            if (registered[k] == '\0' || registered[k] != name[k]) return false;
    } else {
        // For 13 bytes the loop compares bytes 0 to 7 and the final word bytes 5 to 12. For 16
        // bytes it compares 0 to 7 and leaves 8 to 15 to the final word.
        for (std::size_t k = 0; k + 8 < n; k += 8)
            if (!same_word(registered, name, k)) return false;
        if (!same_word(registered, name, n - 8)) return false;
    }
    // The registered name must end here too, or "ab" would match a registered "abc". When n equals
    // cap there is no byte left to look at, so the length is tested first.
    return n == cap || registered[n] == '\0';
}

}  // namespace

// A null value prints as an empty string; the set_case trace relies on this.
void pp_value(const quorz_value_t *v, char *buf, std::size_t size) {
    buf[0] = '\0';
    if (v) quorz_pp_value(buf, static_cast<int>(size), v);
}

// Fails the request in one step: logs the text, sends it to the peer as the transaction's error,
// and leaves it as the caller's last error. It always sends a reply, so it must be called only
// while the request is unanswered.
int data_fail(quorz_trans_ctx *t, int code, const char *fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    quorz_dbg(QUORZ_LOG_DEBUG, "%s", text);
    if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw(" --> QUORZ_ERR\n");
    error_set_text(
        &t->error,
        code == QUORZ_ERR_PROTOUSAGE ? QUORZ_ERRCODE_PROTO_USAGE : QUORZ_ERRCODE_INTERNAL, text);
    send_error_reply(t);
    // Set after the reply, so the caller sees this failure and not whatever sending it may have
    // left there.
    quorz_set_errno(code);
    quorz_set_lasterr("%s", text);
    return QUORZ_ERR;
}

// Runs get_next for counting until the end or a delay (see quorz_data_reply_next_key).
int count_loop(quorz_trans_ctx *t, const quorz_data_cbs *rec, quorz_hkeypath_t *kp) {
    // The state is 1 while counting, 2 while waiting for a delayed answer and 0 when finished. It
    // changes, with count and count_next, during the get_next call, so all three are read anew on
    // each round.
    while (t->count_state == 1) {
        long next = t->count_next;
        // Remembered together with next, to see after the call whether the callback made any
        // progress.
        int before = t->count;
        int rv = rec->get_next(t, kp, next);
        if (rv == QUORZ_OK) {
            // A get_next that neither replied a key nor the end would be
            // called again with the same next forever: fail the request.
            if (t->count_state == 1 && t->count == before && t->count_next == next) {
                t->count_state = 0;
                error_set_text(&t->error, QUORZ_ERRCODE_PROTO_USAGE, "expect data");
                send_error_reply(t);
                return ret_err(QUORZ_ERR_PROTOUSAGE,
                               "Expect call to return data, cannot return QUORZ_OK when no data "
                               "is sent thandle=%d\n",
                               t->thandle);
            }
            continue;
        }
        if (rv == QUORZ_DELAYED_RESPONSE) {
            if (t->count_state == 0) return QUORZ_OK;  // replied the end already
            // kp can belong to the request being served, whose keypath is released when
            // data_dispatch() returns, so a copy is kept for resuming. A count that is delayed
            // again already has its copy.
            if (!t->count_kp) {
                t->count_kp = quorz_hkeypath_dup(kp);
                if (!t->count_kp) {
                    t->count_state = 0;
                    return QUORZ_ERR;
                }
            }
            // rec points into the daemon's data_cbs array, so that entry must stay in place until
            // the count resumes.
            t->count_cb = rec;
            t->count_state = 2;
            return QUORZ_DELAYED_RESPONSE;
        }
        // Any other result ends the count, so the copied keypath goes as well. kp may be that copy
        // and must not be used after this.
        t->count_state = 0;
        if (t->count_kp) {
            quorz_free_hkeypath(t->count_kp);
            t->count_kp = nullptr;
        }
        // The request has had its answer, so no error reply may follow.
        if (t->replied) return QUORZ_ERR;
        char text[256];
        std::snprintf(text, sizeof text, "%s", t->error.text ? t->error.text : "");
        send_error_reply(t);
        return ret_err(QUORZ_ERR_EXTERNAL, "%s", text);
    }
    // The loop was left because the state is no longer 1; whether a reply went out decides if that
    // was a success.
    return t->replied ? QUORZ_OK : QUORZ_ERR;
}

namespace {

// The ops whose callback takes the keypath alone, one row each: the
// callback, the name a missing one is reported by, the name its call is
// traced by, and the code of the error when it is missing. A QUORZ_ACCUMULATE
// result of a write among them (is_write) is kept for the commit.
using PathCallback = int (*quorz_data_cbs::*)(quorz_trans_ctx *, quorz_hkeypath_t *);
struct PathOp {
    int op;
    // A member pointer, applied to the callpoint's own registration at call time; one table thus
    // serves all callpoints.
    PathCallback fn;
    const char *name;
    const char *traced;
    int missing;
};
constexpr PathOp kPathOps[] = {
    {DP_CB_GET_ELEM, &quorz_data_cbs::get_elem, "get_elem", "get_elem", QUORZ_ERR_PROTOUSAGE},
    {DP_CB_GET_OBJECT, &quorz_data_cbs::get_object, "get_object", "get_object", QUORZ_ERR_INTERNAL},
    {DP_CB_CREATE, &quorz_data_cbs::create, "create", "create", QUORZ_ERR_PROTOUSAGE},
    {DP_CB_REMOVE, &quorz_data_cbs::remove, "remove", "delete", QUORZ_ERR_PROTOUSAGE},
    {DP_CB_EXISTS_OPTIONAL, &quorz_data_cbs::exists_optional, "exists_optional", "exists_optional",
     QUORZ_ERR_PROTOUSAGE},
    {DP_CB_WRITE_ALL, &quorz_data_cbs::write_all, "write_all", "write_all", QUORZ_ERR_PROTOUSAGE},
};

// The rows of kPathOps by data callback op, nullptr for the other ops.
constexpr std::size_t kDataOps = DP_CB_FIND_NEXT_OBJECT - DP_CB_GET_NEXT + 1;
// Worked out at compile time. A row outside the op range, or two rows for one op, reaches the
// throw, which is not allowed in a constant expression and so stops the build. Ops without a row
// keep nullptr.
constexpr auto kPathOpsByOp = [] {
    std::array<const PathOp *, kDataOps> by_op{};
    for (const PathOp &row : kPathOps) {
        if (row.op < DP_CB_GET_NEXT || row.op > DP_CB_FIND_NEXT_OBJECT ||
            by_op[static_cast<std::size_t>(row.op - DP_CB_GET_NEXT)])
            throw "keypath-only ops are distinct data callback ops";
        by_op[static_cast<std::size_t>(row.op - DP_CB_GET_NEXT)] = &row;
    }
    return by_op;
}();

// Calls the callback of a keypath-only op; its result turned into the reply.
[[gnu::always_inline]] inline int call_path_op(quorz_trans_ctx *t, const quorz_data_cbs &cb,
                                               const PathOp &row, quorz_hkeypath_t *kp) {
    auto fn = cb.*row.fn;
    // The code from the row decides how the peer sees it: for get_object an internal error, for
    // the other rows a protocol usage error.
    if (!fn) return data_fail(t, row.missing, "No %s() callback installed", row.name);
    trace_call(row.traced, t->thandle, kp);
    int rv = traced_result(fn(t, kp));
    // The order of the tests matters, as accumulate() has the side effect of queueing the write. A
    // queued write still goes on to data_result(), which answers it with the int32 zero.
    if (rv == QUORZ_ACCUMULATE && is_write(row.op) && !accumulate(t, cb, kp, nullptr, nullptr, 0))
        return QUORZ_ERR;
    return data_result(t, rv);
}

// The failure of an argument that does not decode, with the decoder's text.
[[gnu::noinline]] int decode_fail(quorz_trans_ctx *t) {
    // Taken before data_fail() runs, because that function logs, replies and then replaces the
    // last error itself.
    char text[512];
    std::snprintf(text, sizeof text, "%s", quorz_lasterr());
    // If the decoder left no error code, the failure counts as internal.
    return data_fail(t, quorz_errno ? quorz_errno : QUORZ_ERR_INTERNAL, "%s", text);
}

// The failure of a request whose payload the op cannot take.
[[gnu::noinline]] int bad_payload(quorz_trans_ctx *t) {
    return data_fail(t, QUORZ_ERR_INTERNAL, "Bad callback op %d\n", t->cb_op);
}

// The ops with arguments after the keypath, and num_instances; kp is the
// keypath of the request's payload list.
[[gnu::noinline]] int call_other_op(quorz_trans_ctx *t, const quorz_data_cbs &cb,
                                    quorz_hkeypath_t *kp, const Term &payload_list) {
    Payload payload(payload_list);
    int op = t->cb_op;
    int th = t->thandle;
    // arg(0) would be the keypath, which the caller has already decoded, so the op's own arguments
    // start at 1. An absent one gives nullptr.
    auto arg = [&](std::size_t i) { return payload[i]; };
    auto missing = [&](const char *name, int code) {
        return data_fail(t, code, "No %s() callback installed", name);
    };
    int rv;
    switch (op) {
        case DP_CB_GET_NEXT:
        case DP_CB_GET_NEXT_OBJECT: {
            auto fn = op == DP_CB_GET_NEXT ? cb.get_next : cb.get_next_object;
            const char *name = op == DP_CB_GET_NEXT ? "get_next" : "get_next_object";
            if (!fn)
                return missing(name,
                               op == DP_CB_GET_NEXT ? QUORZ_ERR_PROTOUSAGE : QUORZ_ERR_INTERNAL);
            long next;
            // The list is filled in order, so when arg(2) exists arg(1) does too and needs no test
            // of its own.
            if (!arg(2) || !take_next(t, *arg(1), next) || !arg(2)->is_int()) return bad_payload(t);
            t->get_next_arg = static_cast<int>(arg(2)->i);
            // Borrowed from the request and null when no filter was sent. It is cleared right
            // after the callback, because the transaction outlives the request term.
            t->list_filter = const_cast<Term *>(arg(3));
            // Cleared before the call so that a mark left by an earlier request does not apply to
            // this one.
            t->reply_flags &= ~QUORZ_REPLY_FILTERED;
            if (quorz_debug_level >= QUORZ_LOG_TRACE) {
                quorz_value_t nv;
                nv.type = C_INT64;
                nv.val.i64 = next;
                char nt[64];
                pp_value(&nv, nt, sizeof nt);
                quorz_trace(QUORZ_LOG_TRACE, "CALL data %s(thandle=%d, %s, %s)", name, th,
                            PathText(kp).text, nt);
            }
            rv = traced_result(fn(t, kp, next));
            t->list_filter = nullptr;
            break;
        }
        case DP_CB_FIND_NEXT:
        case DP_CB_FIND_NEXT_OBJECT: {
            auto fn = op == DP_CB_FIND_NEXT ? cb.find_next : cb.find_next_object;
            const char *name = op == DP_CB_FIND_NEXT ? "find_next" : "find_next_object";
            if (!fn)
                return missing(name,
                               op == DP_CB_FIND_NEXT ? QUORZ_ERR_PROTOUSAGE : QUORZ_ERR_INTERNAL);
            const Term *spec = arg(1);
            // The argument is {Type, Keys} or {Type, Keys, TraversalId}, with an integer type.
            if (!spec || !arg(2) || !arg(2)->is_int() || spec->kind != Kind::Tuple ||
                (spec->size != 2 && spec->size != 3) || !(*spec)[0].is_int())
                return bad_payload(t);
            int type = static_cast<int>((*spec)[0].i);
            DecodedValues from;
            if (!key_values((*spec)[1], from.vals, false)) return decode_fail(t);
            // A third element that is not an integer is treated like a missing one: the search
            // gets a new traversal id.
            if (spec->size == 3 && (*spec)[2].is_int()) {
                t->traversal_id = static_cast<int>((*spec)[2].i);
            } else {
                t->traversal_id = t->traversal_counter++;
            }
            t->get_next_arg = static_cast<int>(arg(2)->i);
            t->list_filter = const_cast<Term *>(arg(3));
            t->reply_flags &= ~QUORZ_REPLY_FILTERED;
            if (quorz_debug_level >= QUORZ_LOG_TRACE) {
                std::string keys;
                for (auto &v : from.vals) {
                    char kt[256];
                    pp_value(&v, kt, sizeof kt);
                    if (!keys.empty()) keys += ' ';
                    keys += kt;
                }
                quorz_trace(QUORZ_LOG_TRACE, "CALL data %s(thandle=%d, %s, %s, {%s})", name, th,
                            PathText(kp).text, type == QUORZ_FIND_NEXT ? "next" : "same_or_next",
                            keys.c_str());
            }
            // With an empty key tuple the count is 0 and the pointer may be null, so a callback
            // must go by the count.
            rv = traced_result(
                fn(t, kp, type, from.vals.data(), static_cast<int>(from.vals.size())));
            t->list_filter = nullptr;
            break;
        }
        case DP_CB_SET_ELEM: {
            if (!cb.set_elem) return missing("set_elem", QUORZ_ERR_PROTOUSAGE);
            if (!arg(1)) return bad_payload(t);
            DecodedValue val;
            if (!val.decode(*arg(1))) return decode_fail(t);
            if (quorz_debug_level >= QUORZ_LOG_TRACE) {
                char vt[512];
                pp_value(&val.v, vt, sizeof vt);
                quorz_trace(QUORZ_LOG_TRACE, "CALL data %s(thandle=%d, %s, %s)", "set_elem", th,
                            PathText(kp).text, vt);
            }
            rv = traced_result(cb.set_elem(t, kp, &val.v));
            // accumulate() makes its own copy, so val can still be released at the end of this
            // block.
            if (rv == QUORZ_ACCUMULATE && !accumulate(t, cb, kp, &val.v, nullptr, 0))
                return QUORZ_ERR;
            break;
        }
        case DP_CB_NUM_INSTANCES: {
            if (cb.num_instances) {
                trace_call("num_instances", th, kp);
                rv = traced_result(cb.num_instances(t, kp));
                break;
            }
            quorz_trace(QUORZ_LOG_TRACE, "No num_instances cb installed, using get_next\n");
            if (!cb.get_next) return missing("get_next", QUORZ_ERR_PROTOUSAGE);
            // Without a num_instances callback the instances are counted by running get_next from
            // -1 to the end. The one traversal id taken here serves the whole count.
            t->count_state = 1;
            t->traversal_id = t->traversal_counter++;
            t->count = 0;
            t->count_next = -1;
            // Returned directly, not through data_result(): count_loop() handles the callback
            // results and its own error replies.
            return count_loop(t, &cb, kp);
        }
        case DP_CB_GET_CASE:
        case DP_CB_SET_CASE: {
            bool set = op == DP_CB_SET_CASE;
            if (set ? !cb.set_case : !cb.get_case)
                return missing(set ? "set_case" : "get_case", QUORZ_ERR_PROTOUSAGE);
            std::vector<quorz_value_t> choice;
            if (!arg(1) || (set && !arg(2))) return bad_payload(t);
            if (!choice_path(*arg(1), *kp, choice))
                return data_fail(t, QUORZ_ERR_INTERNAL, "Internal error, bad choice path\n");
            quorz_value_t *caseval = nullptr;
            DecodedValue val;
            if (set) {
                if (!val.decode(*arg(2))) return decode_fail(t);
                // A C_NOEXISTS value reaches the callback, and the accumulated entry, as a null
                // pointer.
                if (val.v.type != C_NOEXISTS) caseval = &val.v;
            }
            if (quorz_debug_level >= QUORZ_LOG_TRACE) {
                std::string cp;
                // Starts below the C_NOEXISTS end and goes backwards, so a path stored as c, b, a
                // is traced as a/b/c.
                for (std::size_t k = choice.size() - 1; k-- > 0;) {
                    char ct[256];
                    pp_value(&choice[k], ct, sizeof ct);
                    cp += ct;
                    if (k) cp += '/';
                }
                if (set) {
                    char vt[256];
                    pp_value(caseval, vt, sizeof vt);
                    cp += ", ";
                    cp += caseval ? vt : "NULL";
                }
                quorz_trace(QUORZ_LOG_TRACE, "CALL data %s(thandle=%d, %s, %s)",
                            set ? "set_case" : "get_case", th, PathText(kp).text, cp.c_str());
            }
            rv = traced_result(set ? cb.set_case(t, kp, choice.data(), caseval)
                                   : cb.get_case(t, kp, choice.data()));
            if (set && rv == QUORZ_ACCUMULATE && !accumulate(t, cb, kp, caseval, choice.data(), 0))
                return QUORZ_ERR;
            break;
        }
        case DP_CB_GET_ATTRS: {
            if (!cb.get_attrs) return missing("get_attrs", QUORZ_ERR_PROTOUSAGE);
            if (!arg(1)) return bad_payload(t);
            std::vector<uint32_t> attrs;
            for (const Term *a : list_items(*arg(1))) {
                if (!a->is_int()) return bad_payload(t);
                attrs.push_back(static_cast<uint32_t>(a->low64()));
            }
            trace_call("get_attrs", th, kp);
            rv = traced_result(cb.get_attrs(t, kp, attrs.data(), static_cast<int>(attrs.size())));
            break;
        }
        case DP_CB_SET_ATTR: {
            if (!cb.set_attr) return missing("set_attr", QUORZ_ERR_PROTOUSAGE);
            // The presence of arg(2) implies that of arg(1), so arg(1) can be dereferenced here.
            if (!arg(2) || !arg(1)->is_int()) return bad_payload(t);
            auto attr = static_cast<uint32_t>(arg(1)->low64());
            DecodedValue val;
            if (!val.decode(*arg(2))) return decode_fail(t);
            quorz_value_t *pv = val.v.type == C_NOEXISTS ? nullptr : &val.v;
            trace_call("set_attr", th, kp);
            rv = traced_result(cb.set_attr(t, kp, attr, pv));
            if (rv == QUORZ_ACCUMULATE && !accumulate(t, cb, kp, pv, nullptr, attr))
                return QUORZ_ERR;
            break;
        }
        case DP_CB_MOVE_AFTER: {
            if (!cb.move_after) return missing("move_after", QUORZ_ERR_PROTOUSAGE);
            if (!arg(1) || arg(1)->kind != Kind::Tuple) return bad_payload(t);
            DecodedValues after;
            if (!key_values(*arg(1), after.vals, true)) return decode_fail(t);
            // An empty tuple leaves only the end mark, a size of 1, and is passed on as null
            // instead of an empty array.
            quorz_value_t *keys = after.vals.size() > 1 ? after.vals.data() : nullptr;
            trace_call("move_after", th, kp);
            rv = traced_result(cb.move_after(t, kp, keys));
            if (rv == QUORZ_ACCUMULATE && !accumulate(t, cb, kp, keys, nullptr, 0))
                return QUORZ_ERR;
            break;
        }
        default:
            return bad_payload(t);
    }
    return data_result(t, rv);
}

}  // namespace

int data_dispatch(quorz_trans_ctx *t, const Term &r) {
    quorz_daemon_ctx *dx = t->dx;
    // The callpoint comes either bare or as the first element of a pair.
    const Term &point = r[4].is_tuple(2) ? r[4][0] : r[4];
    std::string_view pname = point.is_atom() || point.kind == Kind::Binary ? point.text() : "";
    int64_t index = r[5].is_int() ? r[5].i : 0;
    // The index counts from 1, so index 1 is data_cbs[0], and a value that is no integer becomes 0
    // and is refused. The name must also match the entry, so an index that points at another
    // registration does not run the wrong callbacks.
    if (index < 1 || index > dx->num_data_cbs ||
        !same_callpoint(dx->data_cbs[index - 1].callpoint, MAX_CALLPOINT_LEN, pname))
        return data_fail(t, QUORZ_ERR_INTERNAL, "No data callbacks for %.*s",
                         static_cast<int>(pname.size()), pname.data());
    const quorz_data_cbs &cb = dx->data_cbs[index - 1];
    // Set before any callback runs, so that the callback finds the opaque value of its own
    // registration.
    t->cb_opaque = cb.cb_opaque;
    int op = t->cb_op;
    // This also guards the lookup in kPathOpsByOp below, which is indexed by the op without a
    // further check.
    if (op < DP_CB_GET_NEXT || op > DP_CB_FIND_NEXT_OBJECT) return bad_payload(t);
    Payload head(r[10], 1);  // the keypath: call_other_op() reads the arguments
    if (head.count == 0 && op != DP_CB_WRITE_ALL) return bad_payload(t);
    DecodedPath d;
    if (op != DP_CB_WRITE_ALL) {
        // Inline: the keypath of every data request is read here.
        if (!quorz::value::decode_hkeypath(*head[0], &d.kp, &d.owns)) return decode_fail(t);
        // Set only after decoding succeeded; from here the destructor of d releases the keypath if
        // it owns memory.
        d.have = true;
    }
    // Only write_all runs without a keypath, so its callback gets null here.
    quorz_hkeypath_t *kp = d.have ? &d.kp : nullptr;
    if (const PathOp *row = kPathOpsByOp[static_cast<std::size_t>(op - DP_CB_GET_NEXT)])
        return call_path_op(t, cb, *row, kp);
    return call_other_op(t, cb, kp, r[10]);
}

}  // namespace quorz::dp
