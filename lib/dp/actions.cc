// Actions, CLI commands and completion. An action runs in a user session:
// action init (request 150) and abort (151) arrive on the control socket, the
// callback itself (request 28, callback op 152-155) on the action socket the
// init callback chose. The session's action part carries the state machine
//   idle -> initialised -> running -> (delayed ->) idle,  initialised -> aborted
// and the reply: a reply made during the callback is kept aside and sent when
// the callback returns; a reply made after QUORZ_DELAYED_RESPONSE goes out at
// once. The state and the hand-over of replies change under the daemon mutex,
// so replies may come from any thread.
#include <cstdlib>
#include <cstring>

#include <quorz/path.h>
#include <quorz/schema.h>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "dp/texts.h"
#include "value/value_term.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace quorz::dp {

namespace {

// A reply term kept aside until its callback returns: the encoded term
// without its version byte.
InfoTerm *keep(const OutTerm &o) {
    // Offset 1 skips the version byte, so an encoded term of 20 bytes keeps 19. Both callers test
    // o.ok() first, and the caller owns the result.
    std::size_t n = o.term_size() - 1;
    auto *k = static_cast<InfoTerm *>(quorz_malloc(sizeof(InfoTerm) + n));
    if (!k) return nullptr;
    k->len = n;
    std::memcpy(k->bytes, o.term_data() + 1, n);
    return k;
}

// The fresh OutTerm supplies the version byte that keep() left out. k still belongs to the caller.
int send_kept(int fd, const InfoTerm *k) {
    OutTerm o;
    o.raw({k->bytes, k->len});
    return quorz_send_term(fd, o, -1, -1);
}

// action_cb is set by action_init_request to the record of the chosen action point, so this needs
// a session that has been through an init.
const quorz_action_cbs &action_rec(const quorz_user_info *u) {
    return *static_cast<const quorz_action_cbs *>(u->action_cb);
}

// {Op, Ref, Did, ...} of a reply to the session's current request.
void head(OutTerm &o, const quorz_user_info *u, int arity, int op) {
    // The arity counts the whole tuple, these three elements included: after head(o, u, 4, op) the
    // caller must add exactly one more element, after 5 exactly two.
    o.tuple_header(static_cast<uint32_t>(arity));
    o.int64(op);
    o.int64(u->ref);
    o.int64(u->dx->daemon_id);
}

// The error reply from the session's error record: {150, ...} on the control
// socket while init runs, else {28, ...} on the action socket. Clears the
// record and makes the session idle (or, for the daemon's abort marker,
// aborted and answered).
int send_action_error(quorz_user_info *u, int end_state = QUORZ_ACTION_IDLE) {
    // cb_op tells which request is being answered: it stays DP_ACTION_INIT until
    // action_callback_request overwrites it. The term is built before the lock is taken and sent
    // after it is released, so the mutex is not held during socket output. The init's reference is
    // not dropped here; that is left to the callers.
    quorz_daemon_ctx *dx = u->dx;
    bool init = u->cb_op == DP_ACTION_INIT;
    OutTerm o;
    head(o, u, 5, init ? DP_ACTION_INIT : DP_CALLBACK);
    o.atom("error");
    error_to_term(o, &u->error);
    int fd;
    {
        Mutex m(dx->lock);
        Guard g(m);
        fd = init ? dx->ctl_sock : u->fd;
        u->action_state = end_state;
        // action_init_request takes an aborted session without a reply as one that still holds its
        // init's reference. Setting replied here keeps it from dropping that reference a second
        // time.
        if (end_state == QUORZ_ACTION_ABORTED) u->replied = 1;
    }
    return quorz_send_term(fd, o, -1, -1);
}

// An error reply built from a record of its own, for requests that must not
// touch the session's action part.
int send_own_error(int fd, int op, int ref, int did, int code, const char *text) {
    quorz_error e{};
    error_set_text(&e, code, text);
    OutTerm o;
    o.tuple_header(5);
    o.int64(op);
    o.int64(ref);
    o.int64(did);
    o.atom("error");
    error_to_term(o, &e);
    return quorz_send_term(fd, o, -1, -1);
}

// Hands a complete reply term on: kept aside while the callback runs, sent
// at once when the callback returned QUORZ_DELAYED_RESPONSE (the session then
// becomes idle and the init's reference goes). Sets replied; a reply that
// raced another one fails as a duplicate.
int hand_on(quorz_user_info *u, const OutTerm &o, const char *dup_text) {
    // The copy is made before the lock and for both outcomes, since the state that decides between
    // keeping and sending can be read only under the lock.
    if (!o.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
    InfoTerm *kept = keep(o);
    if (!kept) return QUORZ_ERR;
    quorz_daemon_ctx *dx = u->dx;
    bool now = false, dup = false;
    int fd = -1;
    {
        Mutex m(dx->lock);
        Guard g(m);
        // reply_checks tested this in an earlier lock section, so two threads can both get this
        // far. The first to enter here wins and the other fails as a duplicate.
        if (u->replied) {
            dup = true;
        } else {
            u->replied = 1;
            error_clear(&u->error);
            // In the delayed state the callback has returned and nobody will call finish_callback,
            // so this thread must send. Otherwise the reply is parked for finish_callback, which
            // owns it from then on.
            if (u->action_state == QUORZ_ACTION_DELAYED) {
                u->action_state = QUORZ_ACTION_IDLE;
                fd = u->fd;
                now = true;
            } else {
                std::free(u->pending_reply);
                u->pending_reply = kept;
                kept = nullptr;
            }
        }
    }
    // Frees the copy of a duplicate or of a reply that is sent directly; a parked copy was set to
    // null above and is left alone.
    std::free(kept);
    if (dup) return ret_err(QUORZ_ERR_PROTOUSAGE, "%s", dup_text);
    if (!now) return QUORZ_OK;
    int rv = quorz_send_term(fd, const_cast<OutTerm &>(o), -1, -1);
    // This ends the hold that the init took for the whole action, so it comes after the last use
    // of u.
    usess_put(dx, u);  // the init's reference
    return rv;
}

// The checks every reply operation starts with.
int reply_checks(quorz_user_info *u, int cb_op, const char *wrong, const char *dup) {
    // cb_op must be the callback that the reply belongs to, which also refuses a reply made from
    // init. The test of replied is an early one that saves building the term; hand_on repeats it
    // when it claims the reply.
    quorz_clear_err();
    if (!u->dx || !u->action_cb || u->cb_op != cb_op)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "%s", wrong);
    Mutex m(u->dx->lock);
    Guard g(m);
    if (u->replied) return ret_err(QUORZ_ERR_PROTOUSAGE, "%s", dup);
    return QUORZ_OK;
}

// Marks the current request answered after a reply that failed half-way.
void mark_replied(quorz_user_info *u) {
    // While the callback runs, this blocks further replies. As no reply is parked, finish_callback
    // then sends the session's error record.
    Mutex m(u->dx->lock);
    Guard g(m);
    u->replied = 1;
}

void text_or_empty(OutTerm &o, const char *s) {
    // A null pointer becomes an empty text, because a string_view must not be built from null.
    o.binary(std::string_view(s ? s : ""));
}

// Each of these texts is used twice: by reply_checks for a plain second call, and by hand_on for
// one that lost a race.
const char *const kDupValues = "Duplicate call of quorz_action_reply_values()";
const char *const kDupCommand = "Duplicate call of quorz_action_reply_command()";
const char *const kDupRewrite = "Duplicate call of quorz_action_reply_rewrite()";
const char *const kDupCompletion = "Duplicate call of quorz_action_reply_completion()";
const char *const kDupEnum = "Duplicate call of quorz_action_reply_enum()";

// The result of the action, command or completion callback (the reply, if
// any, is sent by the caller). Returns the result to go on with.
int callback_result(quorz_user_info *u, int rv, int usid) {
    // Settles, in one lock section, whether a reply exists and who may still make one. Apart from
    // the delayed case finish_callback runs next, so the branches below only have to leave a
    // parked reply or a filled error record.
    quorz_daemon_ctx *dx = u->dx;
    bool made;
    {
        Mutex m(dx->lock);
        Guard g(m);
        made = u->replied != 0;
        // The test of replied and the change to DELAYED share one lock section. A reply from
        // another thread therefore comes either before it and is parked, or after it and is sent
        // at once; none can fall in between.
        if (rv == QUORZ_DELAYED_RESPONSE && !made) {
            u->action_state = QUORZ_ACTION_DELAYED;
            return QUORZ_DELAYED_RESPONSE;
        }
        // Claims the answer for this thread: a reply that another thread makes from now on fails
        // as a duplicate.
        if (!made) u->replied = 1;
    }
    switch (rv) {
        case QUORZ_OK:
            if (made) return QUORZ_OK;
            // A completion without data has no meaningful empty answer, so the daemon gets an
            // error instead.
            if (u->cb_op == DP_CB_COMPLETION) {
                error_set_text(&u->error, QUORZ_ERRCODE_PROTO_USAGE, "expect data");
                return ret_err(QUORZ_ERR_PROTOUSAGE,
                               "quorz_action_reply_completion() is required for completion() "
                               "callback usid=%d\n",
                               usid);
            } else {
                // Returning QUORZ_OK without a reply is enough for an action or a command: {Op,
                // Ref, Did, {}} is parked as if the application had made it.
                OutTerm o;
                head(o, u, 4, DP_CALLBACK);
                o.tuple_header(0);
                InfoTerm *kept = o.ok() ? keep(o) : nullptr;
                if (!kept) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
                error_clear(&u->error);
                Mutex m(dx->lock);
                Guard g(m);
                std::free(u->pending_reply);
                u->pending_reply = kept;
            }
            return QUORZ_OK;
        // Reached when a reply was made before the callback returned. The caller gets this error,
        // yet a parked reply still goes out through finish_callback.
        case QUORZ_DELAYED_RESPONSE:
            return ret_err(QUORZ_ERR_PROTOUSAGE,
                           "Got ret QUORZ_DELAYED_RESPONSE although ok data reply has already been "
                           "sent usid=%d\n",
                           usid);
        case QUORZ_ERR: {
            if (made)
                return ret_err(QUORZ_ERR_PROTOUSAGE,
                               "Got ret QUORZ_ERR although ok data reply has already been sent "
                               "usid=%d\n",
                               usid);
            // The record itself is left filled, because finish_callback has yet to send it; the
            // copy, cut at 255 characters, is for the caller's error.
            char text[256];
            std::snprintf(text, sizeof text, "%s", u->error.text ? u->error.text : "");
            return ret_err(QUORZ_ERR_EXTERNAL, "%s", text);
        }
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "Bad return value: %d", rv);
            error_set_text(&u->error, QUORZ_ERRCODE_PROTO_USAGE, text);
            return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad return value: %d\n", rv);
        }
    }
}

// Sends what the callback left: the reply kept aside, else the error reply
// from the record; then lets the init's reference go. Returns the send
// status.
int finish_callback(quorz_user_info *u) {
    // Takes the parked reply out of the session under the lock, which moves its ownership here and
    // makes sure it is sent once. Must not run for a delayed action, whose reply is still to come
    // and needs the init's reference.
    quorz_daemon_ctx *dx = u->dx;
    InfoTerm *kept;
    int fd;
    {
        Mutex m(dx->lock);
        Guard g(m);
        kept = static_cast<InfoTerm *>(u->pending_reply);
        u->pending_reply = nullptr;
        fd = u->fd;
        // Without a parked reply, send_action_error makes the session idle instead.
        if (kept) u->action_state = QUORZ_ACTION_IDLE;
    }
    int rv;
    if (kept) {
        rv = send_kept(fd, kept);
        std::free(kept);
    } else {
        rv = send_action_error(u);
    }
    usess_put(dx, u);  // the init's reference
    return rv;
}

// A request that fails before its callback is called (a decode failure, a
// missing callback): the daemon gets an error reply with the text, the
// caller gets code.
struct Settled {
    // Tells action_callback_request that the error record is already filled and that rv is no
    // callback result, so callback_result must be skipped.
    bool yes = false;
};
// Fills the session's error record and leaves the sending to finish_callback. A code of 0 is
// replaced by QUORZ_ERR_INTERNAL, so the caller gets a real error code even when the failing
// decoder set none.
int refuse(quorz_user_info *u, Settled &settled, int reply_code, int code, const char *text) {
    // text can be what quorz_lasterr() returned, so it is copied before ret_err sets a new last
    // error.
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", text);
    error_set_text(&u->error, reply_code, copy);
    mark_replied(u);
    settled.yes = true;
    return ret_err(code ? code : QUORZ_ERR_INTERNAL, "%s", copy);
}
// For a request that could not be decoded: the daemon sees an internal error.
int decode_failure(quorz_user_info *u, Settled &settled, int code, const char *text) {
    return refuse(u, settled, QUORZ_ERRCODE_INTERNAL, code, text);
}
// For a callback that the application did not register: both the daemon and the caller see a usage
// error.
int missing(quorz_user_info *u, Settled &settled, const char *text) {
    return refuse(u, settled, QUORZ_ERRCODE_PROTO_USAGE, QUORZ_ERR_PROTOUSAGE, text);
}

// The [Ns | Tag] of an action name or a type tag.
bool xml_tag(const Term &t, quorz_xml_tag &out) {
    // The pair is one list cell with an integer as its tail. [5 | 9] gives ns 5 and tag 9, while
    // the ordinary list [5, 9] has two elements and is refused.
    if (!t.is_cons() || t.size != 1 || !t[0].is_int() || !t.tail().is_int()) return false;
    out.ns = static_cast<uint32_t>(t[0].low64());
    out.tag = static_cast<uint32_t>(t.tail().low64());
    return true;
}

// A decoded keypath (none for []), released at scope end.
struct KeypathArg {
    // kp holds nothing until take() succeeds, and have guards the release. For [] take() succeeds
    // with have still false, so get() gives null.
    quorz_hkeypath_t kp;
    bool have = false;
    ~KeypathArg() {
        if (have) quorz_release_decoded_hkeypath(&kp);
    }
    bool take(const Term &t) {
        if (t.is_nil()) return true;
        if (!quorz_term_to_hkeypath(t, &kp)) return false;
        have = true;
        return true;
    }
    quorz_hkeypath_t *get() { return have ? &kp : nullptr; }
};

// Decoded action parameters, released at scope end.
struct Params {
    // Up to 16 parameters need no allocation; a list of 17 moves tv to the heap. n counts the
    // decoded values, and the destructor releases just those before it frees the array that holds
    // them.
    static constexpr int kInline = 16;
    quorz_tag_value_t inline_[kInline];
    quorz_tag_value_t *tv = inline_;
    int n = 0;
    ~Params() {
        for (int i = 0; i < n; ++i) quorz_release_decoded_value(&tv[i].v);
        if (tv != inline_) std::free(tv);
    }
    // 1 decoded, 0 a bad list, -1 out of memory.
    int take(const Term &list) {
        int len = list_length(list);
        if (len < 0) return 0;
        if (len > kInline) {
            tv = static_cast<quorz_tag_value_t *>(
                quorz_malloc(sizeof(quorz_tag_value_t) * static_cast<std::size_t>(len)));
            if (!tv) {
                // Back to the inline array, so that tv is valid again and the destructor has
                // nothing to free.
                tv = inline_;
                return -1;
            }
        }
        int got = quorz_term_to_tag_values(list, tv, len);
        if (got < 0) return 0;
        // Set before the comparison with len, so that values decoded from a list that then fails
        // are still released.
        n = got;
        if (got != len) {
            quorz_internal_error("Internal error, corrupt tag value list\n");
            return 0;
        }
        return 1;
    }
};

// kp and params are destroyed after the callback has returned. An application that answers later,
// after QUORZ_DELAYED_RESPONSE, must have copied what it needs from them.
int call_action(quorz_user_info *u, const quorz_action_cbs &rec, const Term &payload, int usid,
                Settled &settled) {
    // [[Ns | Tag], Keypath or [], [TagValue, ...]]
    if (!rec.action) return missing(u, settled, "No action() callback installed");
    const Term *e[3];
    if (list_elements(payload, e, 3) != 3)
        return decode_failure(u, settled, QUORZ_ERR_INTERNAL, "Bad action request");
    const Term &name_t = *e[0], &kp_t = *e[1], &params_t = *e[2];
    quorz_xml_tag name;
    if (!xml_tag(name_t, name))
        return decode_failure(u, settled, QUORZ_ERR_INTERNAL, "Bad action name");
    KeypathArg kp;
    if (!kp.take(kp_t)) return decode_failure(u, settled, quorz_errno, quorz_lasterr());
    Params params;
    int got = params.take(params_t);
    if (got < 0) return decode_failure(u, settled, QUORZ_ERR_MALLOC, "Failed to allocate");
    // take() can refuse a list by its length alone without setting an error, so a code and a text
    // are supplied here for the case that quorz_errno is 0.
    if (got == 0)
        return decode_failure(
            u, settled, quorz_errno ? quorz_errno : QUORZ_ERR_INTERNAL,
            quorz_errno ? quorz_lasterr() : "Internal error, bad tag value list\n");
    if (quorz_debug_level >= QUORZ_LOG_TRACE) {
        char path[1024] = "";
        if (kp.get()) quorz_pp_kpath(path, sizeof path, kp.get());
        const char *tag = quorz_hash2str(name.tag);
        quorz_trace(QUORZ_LOG_TRACE, "CALL action(usid=%d,%s,%s)", usid, tag ? tag : "", path);
    }
    // Without parameters the callback gets a null pointer, not the address of the unused inline
    // array.
    return rec.action(u, &name, kp.get(), params.n ? params.tv : nullptr, params.n);
}

int call_command(quorz_user_info *u, const quorz_action_cbs &rec, const Term &payload, int usid,
                 Settled &settled) {
    // [Argv0, Path, [Arg, ...]]
    if (!rec.command) return missing(u, settled, "No command() callback installed");
    OwnedText path;
    TextArray argv;
    const Term *e[3];
    // build() puts the element at e[0] in front of the list: Argv0 "show" with the arguments "a"
    // and "b" gives argv show, a, b and a count of 3.
    if (list_elements(payload, e, 3) != 3 || !e[0]->is_text() || !path.take(*e[1]) ||
        !argv.build(&e[0], 1, *e[2])) {
        if (quorz_errno == QUORZ_ERR_MALLOC)
            return decode_failure(u, settled, QUORZ_ERR_MALLOC, "Failed to allocate");
        return decode_failure(u, settled, QUORZ_ERR_INTERNAL,
                              "Got bad params for action callback\n");
    }
    quorz_trace(QUORZ_LOG_TRACE, "CALL action command(usid=%d,%s)", usid, path.get());
    return rec.command(u, path.get(), argv.count(), argv.items());
}

// Decodes the seven elements in order; the first bad one ends the request with an error reply. The
// texts and the keypath live until the callback returns.
int call_completion(quorz_user_info *u, const quorz_action_cbs &rec, const Term &payload, int usid,
                    Settled &settled) {
    // [Style, Token, CompletionChar, Keypath or [], CmdPath, ParamId, TypeTag]
    if (!rec.completion) return missing(u, settled, "No completion() callback installed");
    static const char kBad[] = "Got bad params for action callback\n";
    const Term *e[7];
    if (list_elements(payload, e, 7) != 7 || !e[0]->is_int() || !e[2]->is_int())
        return decode_failure(u, settled, QUORZ_ERR_INTERNAL, kBad);
    OwnedText token, cmdpath, paramid;
    KeypathArg kp;
    if (!token.take(*e[1])) return decode_failure(u, settled, QUORZ_ERR_INTERNAL, kBad);
    if (!kp.take(*e[3])) return decode_failure(u, settled, quorz_errno, quorz_lasterr());
    // An empty text stands for none.
    auto optional = [](OwnedText &dst, const Term &t) {
        // For an empty text take() is skipped and the callback sees what an unfilled OwnedText
        // gives.
        return (t.is_text() && t.size == 0) || dst.take(t);
    };
    if (!optional(cmdpath, *e[4]) || !optional(paramid, *e[5]))
        return decode_failure(u, settled, QUORZ_ERR_INTERNAL, kBad);
    quorz_xml_tag type{};
    quorz_xml_tag *typep = nullptr;
    // A cell [Ns | Tag] gives the callback a type; a plain integer in its place means there is
    // none and passes null. Anything else is a bad request.
    if (xml_tag(*e[6], type)) {
        typep = &type;
    } else if (!e[6]->is_int()) {
        return decode_failure(u, settled, QUORZ_ERR_INTERNAL, kBad);
    }
    quorz_trace(QUORZ_LOG_TRACE, "CALL action completion(usid=%d,%s)", usid, token.get());
    return rec.completion(u, static_cast<char>(e[0]->i), token.get(), static_cast<char>(e[2]->i),
                          kp.get(), cmdpath.get(), paramid.get(), typep, nullptr);
}

// The name of a point element {Point, Name2}, while the callback runs.
char *secondary(const Term &point) {
    // Static storage keeps the name valid after this function returns, and one copy per thread
    // lets callbacks run side by side. The next call on the same thread overwrites it, which is
    // why action_callback_request clears secondary_name after the callback. Longer names are cut
    // at MAX_CALLPOINT_LEN - 1 bytes.
    static thread_local char name2[MAX_CALLPOINT_LEN];
    if (!point.is_tuple(2) || !point[1].is_text()) return nullptr;
    std::size_t n = point[1].size < sizeof name2 - 1 ? point[1].size : sizeof name2 - 1;
    std::memcpy(name2, point[1].bytes, n);
    name2[n] = '\0';
    return name2;
}

}  // namespace

// Starts an action. The reference taken by usess_get here is the init's reference: on success it
// stays with the session until the action is answered, and the paths that fail after the lookup
// give it back.
int action_init_request(quorz_daemon_ctx *dx, int, const Term &r, int) {
    // {150, Ref, Did, Usid, ActionPoint, Index, InitWord}
    if (!r.is_tuple(7) || !r[4].is_text()) return quorz_internal_error("Bad request shape");
    int ref = static_cast<int>(int_elem(r, 1));
    int usid = static_cast<int>(int_elem(r, 3));
    quorz_user_info *u = usess_get(dx, usid);
    if (!u) return quorz_internal_error("Got new-action on non existing user session %d\n", usid);
    std::string_view point = r[4].text();
    int64_t index = int_elem(r, 5);
    // Index counts from 1, so 1 means action_cbs[0]; the range is tested before the array is read.
    // The name must match as well, which catches a daemon and an application that number their
    // action points differently. strnlen allows for a name that fills its array without a NUL.
    if (index < 1 || index > dx->num_action_cbs ||
        point !=
            std::string_view(dx->action_cbs[index - 1].actionpoint,
                             strnlen(dx->action_cbs[index - 1].actionpoint, MAX_CALLPOINT_LEN))) {
        usess_put(dx, u);
        int n = point.size() < MAX_CALLPOINT_LEN - 1 ? static_cast<int>(point.size())
                                                     : MAX_CALLPOINT_LEN - 1;
        return quorz_internal_error("No actionpoint found for %.*s\n", n, point.data());
    }
    const quorz_action_cbs &rec = dx->action_cbs[index - 1];
    bool busy = false, stale_ref = false;
    {
        // Testing the state and claiming the session share one lock section, so that two inits
        // cannot both start. The claim resets the whole action part, since fields left from the
        // previous action would otherwise show in this one.
        Mutex m(dx->lock);
        Guard g(m);
        int st = u->action_state;
        if (st != QUORZ_ACTION_IDLE && st != QUORZ_ACTION_ABORTED) {
            busy = true;
        } else {
            // An action aborted before its callback came still holds its
            // init's reference.
            stale_ref = st == QUORZ_ACTION_ABORTED && !u->replied;
            u->action_state = QUORZ_ACTION_INITIALISED;
            u->replied = 0;
            u->cb_op = DP_ACTION_INIT;
            u->ref = ref;
            // Stands for "not set": init must call quorz_action_set_fd, and the value is tested
            // again after init returns.
            u->fd = -1;
            u->dx = dx;
            u->action_opaque = nullptr;
            u->cb_opaque = rec.cb_opaque;
            u->init_word = static_cast<int>(int_elem(r, 6));
            u->action_cb = const_cast<quorz_action_cbs *>(&rec);
            std::free(u->pending_reply);
            u->pending_reply = nullptr;
            error_clear(&u->error);
        }
    }
    if (busy) {
        // Built from its own record and ref, because u->error and u->ref belong to the action that
        // is still executing.
        send_own_error(dx->ctl_sock, DP_ACTION_INIT, ref, dx->daemon_id,
                       QUORZ_ERRCODE_RESOURCE_DENIED, "action already executing");
        usess_put(dx, u);
        return ret_err(QUORZ_ERR_EXTERNAL, "action already executing for user session %d", usid);
    }
    // Two references are held at this point, the aborted action's and the one taken above, so u
    // stays valid after this one goes.
    if (stale_ref) usess_put(dx, u);
    quorz_trace(QUORZ_LOG_TRACE, "CALL action init(usid=%d)", usid);
    // Called without the lock, because quorz_action_set_fd takes it.
    int rv = rec.init(u);
    if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw("%s", retval_text(rv));
    if (rv == QUORZ_OK) {
        int fd;
        {
            Mutex m(dx->lock);
            Guard g(m);
            fd = u->fd;
        }
        if (fd == -1) {
            error_set_text(&u->error, QUORZ_ERRCODE_PROTO_USAGE, "No file descriptor set");
            send_action_error(u);
            usess_put(dx, u);
            return ret_err(QUORZ_ERR_PROTOUSAGE, "No descriptor set for action");
        }
        OutTerm o;
        head(o, u, 5, DP_ACTION_INIT);
        // The session id travels as a negative number that action_callback_request turns back:
        // usid 5 is sent as -15, and -10 - (-15) gives 5. Both formulas must change together.
        o.int64(-static_cast<int64_t>(usid) - 10);
        o.int64(fd);
        int s = quorz_send_term(dx->ctl_sock, o, -1, -1);
        // The daemon has not learnt of the action, so no callback will come to end it. The session
        // becomes idle again and the reference is dropped here.
        if (s != QUORZ_OK) {
            {
                Mutex m(dx->lock);
                Guard g(m);
                u->action_state = QUORZ_ACTION_IDLE;
            }
            usess_put(dx, u);
        }
        return s;  // on success the action keeps the reference
    }
    int res;
    if (rv == QUORZ_ERR) {
        // Copied before send_action_error, which clears the record that the text comes from.
        char text[256];
        std::snprintf(text, sizeof text, "%s", u->error.text ? u->error.text : "");
        send_action_error(u);
        res = ret_err(QUORZ_ERR_EXTERNAL, "%s", text);
    } else {
        error_set_text(&u->error, QUORZ_ERRCODE_PROTO_USAGE, "Bad return value");
        send_action_error(u);
        res = ret_err(QUORZ_ERR_PROTOUSAGE, "Bad application return value: %d usid=%d\n", rv, usid);
    }
    usess_put(dx, u);
    return res;
}

// Answers {Op, Ref, Did} whether or not there was something to abort. An action waiting for its
// callback is marked aborted; a running or delayed one keeps its state, and the application's own
// reply still ends it.
int action_abort_request(quorz_daemon_ctx *dx, int, const Term &r, int) {
    // {151, Ref, Did, Usid}
    if (!r.is_tuple(4)) return quorz_internal_error("Bad request shape");
    int usid = static_cast<int>(int_elem(r, 3));
    quorz_user_info *u = usess_get(dx, usid);
    if (!u) return quorz_internal_error("Got abort-action on non existing user session %d\n", usid);
    bool idle;
    int (*abort)(quorz_user_info *) = nullptr;
    {
        Mutex m(dx->lock);
        Guard g(m);
        idle = u->action_state == QUORZ_ACTION_IDLE;
        if (u->action_state == QUORZ_ACTION_INITIALISED) u->action_state = QUORZ_ACTION_ABORTED;
        // The pointer is fetched under the lock but called after it is released, since abort may
        // use operations that take the same lock.
        if (!idle && u->action_cb) abort = action_rec(u).abort;
    }
    if (idle) {
        quorz_trace(QUORZ_LOG_TRACE, "Ignoring action abort(usid=%d), no action executing", usid);
    } else if (abort) {
        quorz_trace(QUORZ_LOG_TRACE, "CALL action abort(usid=%d)", usid);
        abort(u);
        if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw(" --> QUORZ_OK\n");
    } else {
        quorz_trace(QUORZ_LOG_TRACE, "NULL action abort(usid=%d)\n", usid);
    }
    OutTerm o;
    o.tuple_header(3);
    o.int64(DP_ACTION_ABORT);
    o.int64(int_elem(r, 1));
    o.int64(dx->daemon_id);
    int rv = quorz_send_term(dx->ctl_sock, o, -1, -1);
    // Gives back this request's own lookup. The init's reference of an aborted action stays for
    // action_callback_request or for the next init.
    usess_put(dx, u);
    return rv;
}

// Runs one action callback from start to answer. Its own lookup's reference spans the whole
// function, while the init's goes with the answer: in finish_callback, on the abort path below, or
// later with a delayed reply.
int action_callback_request(quorz_daemon_ctx *dx, int, const Term &r) {
    // {28, Ref, Did, -(Usid + 10), Point, Index, CbOp, Props, Usid, Word, Payload}
    int usid = static_cast<int>(-10 - int_elem(r, 3));
    int ref = static_cast<int>(int_elem(r, 1));
    int op = static_cast<int>(int_elem(r, 6));
    quorz_user_info *u = usess_get(dx, usid);
    if (!u)
        return quorz_internal_error("Got action callback for non existing user session %d\n", usid);
    // The lookup's reference is kept until the request is handled: a delayed
    // reply from another thread may let the init's reference go meanwhile.
    int st;
    bool aborted = false;
    {
        Mutex m(dx->lock);
        Guard g(m);
        st = u->action_state;
        // Aborted before its callback came (the init's reference is still
        // held): answered without calling it.
        aborted = st == QUORZ_ACTION_ABORTED && !u->replied;
        // An aborted action also passes through RUNNING, so that a new init is refused as busy
        // until the abort has been answered.
        if (st == QUORZ_ACTION_INITIALISED || aborted) {
            u->action_state = QUORZ_ACTION_RUNNING;
            u->cb_op = op;
            u->replied = 0;
            u->ref = ref;
        }
    }
    // An idle, running or already answered session has no callback due. The state was left as it
    // was, and just the lookup's reference is returned.
    if (st != QUORZ_ACTION_INITIALISED && !aborted) {
        usess_put(dx, u);
        return quorz_internal_error("Got action callback for user session %d in action state %d\n",
                                    usid, st);
    }
    error_clear(&u->error);
    if (aborted || op == DP_CB_ACTION_ABORT) {
        error_set_text(&u->error, QUORZ_ERRCODE_RESOURCE_DENIED, "Action aborted");
        // The daemon's own abort marker leaves the session aborted (and
        // answered, so that nothing lets the init's reference go twice).
        int rv = send_action_error(u, aborted ? QUORZ_ACTION_IDLE : QUORZ_ACTION_ABORTED);
        usess_put(dx, u);  // the init's reference
        usess_put(dx, u);
        return rv;
    }
    const quorz_action_cbs &rec = action_rec(u);
    const Term &payload = r[10];
    u->secondary_name = secondary(r[4]);
    // From here the request is settled in three steps: the call_ function decodes and calls,
    // callback_result judges the return value, and finish_callback sends. A refused request skips
    // the second step, as its error record is already complete.
    Settled settled;
    int rv;
    switch (op) {
        case DP_CB_ACTION:
            rv = call_action(u, rec, payload, usid, settled);
            break;
        case DP_CB_COMMAND:
            rv = call_command(u, rec, payload, usid, settled);
            break;
        case DP_CB_COMPLETION:
            rv = call_completion(u, rec, payload, usid, settled);
            break;
        default:
            quorz_internal_error("unknown action callback %d", op);
            rv = refuse(u, settled, QUORZ_ERRCODE_INTERNAL, QUORZ_ERR_INTERNAL,
                        "unknown action callback");
            break;
    }
    u->secondary_name = nullptr;
    int res = rv;
    if (!settled.yes) {
        if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw("%s", retval_text(rv));
        res = callback_result(u, rv, usid);
    }
    // The reply comes later through hand_on or quorz_action_delayed_reply_error, and these drop
    // the init's reference, so just the lookup's goes here.
    if (res == QUORZ_DELAYED_RESPONSE) {
        usess_put(dx, u);
        return res;
    }
    int s = finish_callback(u);
    usess_put(dx, u);
    // A failed send outranks the callback's own result.
    return s != QUORZ_OK ? s : res;
}

}  // namespace quorz::dp

using namespace quorz::dp;

// Meant for init: action_init_request reads the descriptor back and reports it to the daemon, and
// replies to the later callback are sent on it. Without a dx there is no mutex to take.
extern "C" quorz_user_info *quorz_action_set_fd(quorz_user_info *u, int sock) {
    if (u->dx) {
        Mutex m(u->dx->lock);
        Guard g(m);
        u->fd = sock;
    } else {
        u->fd = sock;
    }
    return u;
}

// Replies {Op, Ref, Did, {hxml, Values}}. Null values count as an empty list, whatever nvalues
// says.
extern "C" int quorz_action_reply_values(quorz_user_info *u, const quorz_tag_value_t *values,
                                         int nvalues) {
    if (reply_checks(u, DP_CB_ACTION,
                     "quorz_action_reply_values() only allowed for action() callback",
                     kDupValues) != QUORZ_OK)
        return QUORZ_ERR;
    OutTerm o;
    head(o, u, 4, DP_CALLBACK);
    o.tuple_header(2);
    o.atom("hxml");
    if (!quorz_tag_values_to_term(o, values, values ? nvalues : 0, false)) {
        // Running out of memory leaves the request unanswered, so the application may try again. A
        // value that cannot be encoded counts as an answer, and while the callback runs its return
        // then sends the error record.
        if (o.out_of_memory()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
        mark_replied(u);
        return QUORZ_ERR;
    }
    return hand_on(u, o, kDupValues);
}

extern "C" int quorz_action_reply_command(quorz_user_info *u, char **values, int nvalues) {
    if (reply_checks(u, DP_CB_COMMAND,
                     "quorz_action_reply_command() only allowed for command() callback",
                     kDupCommand) != QUORZ_OK)
        return QUORZ_ERR;
    // A null array or a negative count gives an empty reply instead of a read through null; the
    // operations below treat their arrays the same way.
    int n = values && nvalues > 0 ? nvalues : 0;
    OutTerm o;
    head(o, u, 4, DP_CALLBACK);
    o.list_header(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) text_or_empty(o, values[i]);
    // The closing nil is written only behind a list that has items.
    if (n) o.nil();
    return hand_on(u, o, kDupCommand);
}

namespace {

// N, the N texts, M, the M texts.
void counted_texts(OutTerm &o, char **texts, int n) {
    // Adds n + 1 list elements, which rewrite() must have counted. The callers pass n as 0 when
    // texts is null.
    o.int64(n);
    for (int i = 0; i < n; ++i) text_or_empty(o, texts[i]);
}

// Shared by both rewrite replies. The list is flat, so each group of texts is preceded by its
// count to let the reader find where it ends.
int rewrite(quorz_user_info *u, char **values, int nvalues, char **unhides, int nunhides,
            const quorz_string_list *selects, int nselects, bool two) {
    if (reply_checks(u, DP_CB_COMMAND,
                     "quorz_action_reply_rewrite() only allowed for command() callback",
                     kDupRewrite) != QUORZ_OK)
        return QUORZ_ERR;
    int n = values && nvalues > 0 ? nvalues : 0;
    int m = unhides && nunhides > 0 ? nunhides : 0;
    int k = selects && nselects > 0 ? nselects : 0;
    // The header must announce exactly what is written below. Two values and one unhide give 2 + 2
    // + 1 + 1 = 6: the 2, two texts, the 1, one text and the final 0. One select with three
    // strings adds 1 + 3 and makes it 10.
    long items = 2L + n + m + 1;  // N, texts, M, unhides, then 0 or K
    for (int s = 0; s < k; ++s)
        items += 1 + (selects[s].strings && selects[s].n > 0 ? selects[s].n : 0);
    OutTerm o;
    head(o, u, 4, DP_CALLBACK);
    o.list_header(static_cast<uint32_t>(items));
    counted_texts(o, values, n);
    counted_texts(o, unhides, m);
    if (two) {
        o.int64(k);
        for (int s = 0; s < k; ++s)
            counted_texts(o, selects[s].strings,
                          selects[s].strings && selects[s].n > 0 ? selects[s].n : 0);
    } else {
        // The same encoding that rewrite2 gives for an empty list of selects.
        o.int64(0);
    }
    o.nil();
    return hand_on(u, o, kDupRewrite);
}

}  // namespace

extern "C" int quorz_action_reply_rewrite(quorz_user_info *u, char **values, int nvalues,
                                          char **unhides, int nunhides) {
    return rewrite(u, values, nvalues, unhides, nunhides, nullptr, 0, false);
}

extern "C" int quorz_action_reply_rewrite2(quorz_user_info *u, char **values, int nvalues,
                                           char **unhides, int nunhides,
                                           const quorz_string_list *selects, int nselects) {
    return rewrite(u, values, nvalues, unhides, nunhides, selects, nselects, true);
}

extern "C" int quorz_action_reply_completion(quorz_user_info *u,
                                             const quorz_completion_value *values, int nvalues) {
    if (reply_checks(u, DP_CB_COMPLETION,
                     "quorz_action_reply_completion() only allowed for completion() callback",
                     kDupCompletion) != QUORZ_OK)
        return QUORZ_ERR;
    int n = values && nvalues > 0 ? nvalues : 0;
    uint32_t items = 0;
    // Counted in advance because the header comes first. Entries of another type are left out here
    // and skipped by the default branch below; a new kind must be added in both places or the
    // header announces the wrong number of items.
    for (int i = 0; i < n; ++i) items += values[i].type >= 0 && values[i].type <= 3;
    OutTerm o;
    head(o, u, 4, DP_CALLBACK);
    o.list_header(items);
    for (int i = 0; i < n; ++i) {
        const quorz_completion_value &c = values[i];
        switch (c.type) {
            case QUORZ_COMPLETION:
                o.tuple_header(3);
                o.int64('C');
                text_or_empty(o, c.value);
                text_or_empty(o, c.extra);
                break;
            case QUORZ_COMPLETION_INFO:
                o.tuple_header(2);
                o.int64('I');
                text_or_empty(o, c.value);
                break;
            case QUORZ_COMPLETION_DESC:
                o.tuple_header(2);
                o.int64('D');
                text_or_empty(o, c.value);
                break;
            case QUORZ_COMPLETION_DEFAULT:
                // The default kind carries no text and is a bare number, not a tuple like the
                // other three.
                o.int64('U');
                break;
            default:
                break;
        }
    }
    if (items) o.nil();
    return hand_on(u, o, kDupCompletion);
}

// values is one flat array of cols * rows texts. With cols 2 and rows 3 the reply is [2, 3, T1,
// ..., T6], announced as 8 elements.
extern "C" int quorz_action_reply_enum(quorz_user_info *u, char **values, int cols, int rows) {
    if (reply_checks(u, DP_CB_COMPLETION,
                     "quorz_action_reply_enum() only allowed for completion() callback",
                     kDupEnum) != QUORZ_OK)
        return QUORZ_ERR;
    // The product is formed as a long, so that two large ints are not multiplied as int. A zero
    // dimension is accepted even with null values. Refused dimensions leave the request
    // unanswered, so a corrected call can follow.
    if (cols < 0 || rows < 0 || (!values && cols * static_cast<long>(rows) > 0))
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad enum dimensions %d x %d", cols, rows);
    long n = static_cast<long>(cols) * rows;
    OutTerm o;
    head(o, u, 4, DP_CALLBACK);
    o.list_header(static_cast<uint32_t>(2 + n));
    o.int64(cols);
    o.int64(rows);
    for (long i = 0; i < n; ++i) text_or_empty(o, values[i]);
    o.nil();
    return hand_on(u, o, kDupEnum);
}

namespace {

// The checks both delayed replies make; QUORZ_OK when the reply may go.
int delayed_checks(quorz_user_info *u) {
    // dx is tested first because the lock lives in it. RUNNING is accepted next to DELAYED, since
    // another thread may answer before the callback has returned. The callers test replied once
    // more when they claim the reply.
    if (!u->dx)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Cannot do action delayed reply when no callback has been invoked usid=%d\n",
                       u->usid);
    Mutex m(u->dx->lock);
    Guard g(m);
    if (u->replied)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Cannot do action delayed reply when data reply has already been sent "
                       "usid=%d\n",
                       u->usid);
    if (u->action_state != QUORZ_ACTION_RUNNING && u->action_state != QUORZ_ACTION_DELAYED)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Cannot do action delayed reply when no callback has been invoked "
                       "usid=%d\n",
                       u->usid);
    return QUORZ_OK;
}

}  // namespace

// Sends the same empty answer that callback_result makes for a plain QUORZ_OK. hand_on parks it or
// sends it, depending on whether the callback has returned.
extern "C" int quorz_action_delayed_reply_ok(quorz_user_info *u) {
    quorz_clear_err();
    if (u->cb_op == DP_CB_COMPLETION)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "quorz_action_reply_completion() is required for completion() callback");
    if (delayed_checks(u) != QUORZ_OK) return QUORZ_ERR;
    OutTerm o;
    head(o, u, 4, DP_CALLBACK);
    o.tuple_header(0);
    return hand_on(u, o, "Cannot do action delayed reply when data reply has already been sent");
}

extern "C" int quorz_action_delayed_reply_error(quorz_user_info *u, const char *errstr) {
    quorz_clear_err();
    if (delayed_checks(u) != QUORZ_OK) return QUORZ_ERR;
    quorz_daemon_ctx *dx = u->dx;
    bool now;
    {
        // Claiming the reply comes before the error record is changed, so a thread that loses the
        // race leaves the winner's record alone.
        Mutex m(dx->lock);
        Guard g(m);
        if (u->replied)
            return ret_err(QUORZ_ERR_PROTOUSAGE,
                           "Cannot do action delayed reply when data reply has already been sent "
                           "usid=%d\n",
                           u->usid);
        u->replied = 1;
        now = u->action_state == QUORZ_ACTION_DELAYED;
    }
    // With a null errstr the record keeps what an earlier quorz_action_set_error call stored.
    if (errstr) error_set_text(&u->error, QUORZ_ERRCODE_APPLICATION, errstr);
    // While the callback still runs, its return sends the error reply.
    if (!now) return QUORZ_OK;
    int rv = send_action_error(u);
    usess_put(dx, u);  // the init's reference
    return rv;
}

extern "C" int quorz_action_set_timeout(quorz_user_info *u, int timeout_secs) {
    // Without a dx the state stays idle and the second test below refuses the call, so head() is
    // not reached with a null dx. A delayed action is refused there too.
    int st = QUORZ_ACTION_IDLE;
    int fd = -1;
    if (u->dx) {
        Mutex m(u->dx->lock);
        Guard g(m);
        st = u->action_state;
        fd = u->fd;
    }
    if (st == QUORZ_ACTION_INITIALISED)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Timeout can not be set in init() callback\n");
    if (st != QUORZ_ACTION_RUNNING)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Timeout can only be set in action callback\n");
    OutTerm o;
    head(o, u, 4, DP_CALLBACK_TIMEOUT);
    o.int64(timeout_secs);
    return quorz_send_term(fd, o, -1, -1);
}

// Fills the error record and sends nothing. The record goes out when the callback returns
// QUORZ_ERR, or with quorz_action_delayed_reply_error; a successful reply clears it.
extern "C" int quorz_action_set_error(quorz_user_info *u, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = error_set(&u->error, u->dx ? u->dx->flags : 0, QUORZ_ERRCODE_APPLICATION, 0, 0,
                       nullptr, 0, fmt, args);
    va_end(args);
    return rv;
}

// As quorz_action_set_error, with the caller's code and an ns and tag pair in place of the general
// application code.
extern "C" int quorz_action_set_error_code(quorz_user_info *u, int code, uint32_t ns, uint32_t tag,
                                           const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = error_set(&u->error, u->dx ? u->dx->flags : 0, code, ns, tag, nullptr, 0, fmt, args);
    va_end(args);
    return rv;
}

// The fullest form, which also passes n tag values to the record; the two functions above pass
// none.
extern "C" int quorz_action_set_error_info(quorz_user_info *u, int code, uint32_t ns, uint32_t tag,
                                           const quorz_tag_value_t *tv, int n, const char *fmt,
                                           ...) {
    va_list args;
    va_start(args, fmt);
    int rv = error_set(&u->error, u->dx ? u->dx->flags : 0, code, ns, tag, tv, n, fmt, args);
    va_end(args);
    return rv;
}
