// Reply rules: what the reply to a management request becomes. Each rule's
// done(call, status, reply) receives QUORZ_OK and the reply, or a failure
// status with no reply, and returns the operation's result. A reply of a
// shape the rule cannot take fails with code 18 and leaves nothing to
// release.
#pragma once

#include <quorz/maapi.h>

#include "maapi/call.h"
#include "term/term.h"

namespace quorz::maapi {

using quorz::term::Term;

// The INTERNAL ERROR report for a reply of the wrong shape; QUORZ_ERR.
int bad_reply(const Call &c);

// The request status; the reply is not examined.
struct Status {
    int done(const Call &, int rv, Reply &) const { return rv; }
};

// The request routine's result: a failure status, else the reply's integer,
// else QUORZ_OK.
struct ViaRequest {
    int done(const Call &, int rv, Reply &reply) const {
        if (rv != QUORZ_OK) return rv;
        return reply.has_term && reply.term().is_int() ? static_cast<int>(reply.term().low64())
                                                       : QUORZ_OK;
    }
};

// The reply must be an integer, which is the result.
struct IntReply {
    int done(const Call &c, int rv, Reply &reply) const;
};

// The reply must be an integer, stored in *out; the result is QUORZ_OK.
struct IntOut {
    int *out;
    explicit IntOut(int *o) : out(o) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// The reply is one value, decoded into *v and made to own its buffers.
struct ValueOut {
    quorz_value_t *v;
    explicit ValueOut(quorz_value_t *x) : v(x) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// The reply is one C_INT32 value, which is the result.
struct ValueInt {
    int done(const Call &c, int rv, Reply &reply) const;
};

// The name of a kind in type errors: "C_INT32", "a list".
const char *kind_name(uint32_t kind);
// The reply value must be of kind; store(value) then takes its payload (the
// value owns its buffers). Another kind fails with code 5 "Returned type is
// not <name>".
int typed_value(const Call &c, int rv, Reply &reply, uint32_t kind, const char *name,
                quorz_value_t &v);
template <class Store>
struct Typed {
    uint32_t kind;
    Store store;
    Typed(uint32_t k, Store s) : kind(k), store(s) {}
    int done(const Call &c, int rv, Reply &reply) const {
        quorz_value_t v;
        rv = typed_value(c, rv, reply, kind, kind_name(kind), v);
        if (rv == QUORZ_OK) store(v);
        return rv;
    }
};

// --- Rules of single operations, each in the file of its family. ---

// Session ids into an array of max; the result is the number of sessions.
struct UsidList {
    int *usids;
    int max;
    UsidList(int *u, int m) : usids(u), max(m) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// {UserSessionTerm, Int}; -1 on any failure.
struct UserSessionOut {
    quorz_user_info *us;
    explicit UserSessionOut(quorz_user_info *u) : us(u) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// A 4-tuple of texts; -1 on any failure.
struct IdentificationOut {
    maapi_identification *ident;
    explicit IdentificationOut(maapi_identification *i) : ident(i) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// A text (a binary or an atom) copied out; -1 on any failure.
struct TextOut {
    char **text;
    explicit TextOut(char **t) : text(t) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// {[Group, ...], ...} into a new record; -1 on any failure.
struct AuthorizationOut {
    quorz_authorization_info **out;
    explicit AuthorizationOut(quorz_authorization_info **o) : out(o) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// An authentication answer: 1 accepted (groups copied), 0 refused.
struct AuthGroups {
    char **groups;
    int n;
    AuthGroups(char **g, int count) : groups(g), n(count) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// {Id, Status}; -1 on any failure.
struct QueueResultOut {
    maapi_queue_result *out;
    explicit QueueResultOut(maapi_queue_result *o) : out(o) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// A list of tag/value terms into a new array; -1 on any failure.
struct ReplyTagValues {
    quorz_tag_value_t **values;
    int *n;
    ReplyTagValues(quorz_tag_value_t **v, int *count) : values(v), n(count) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// The values of a node into values[0..max-1]; the result is their number.
struct ObjectValues {
    quorz_value_t *values;
    int max;
    ObjectValues(quorz_value_t *v, int m) : values(v), max(m) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// The answers to a tag/value question, written into the question.
struct GetValuesAnswer {
    quorz_tag_value_t *values;
    int n;
    GetValuesAnswer(quorz_tag_value_t *v, int count) : values(v), n(count) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// [{Attr, Value}, ...] into a new array.
struct AttrsOut {
    quorz_attr_value_t **vals;
    int *n;
    AttrsOut(quorz_attr_value_t **v, int *count) : vals(v), n(count) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// A leaf-first keypath term into a new keypath.
struct KeypathOut {
    quorz_hkeypath_t **kp;
    explicit KeypathOut(quorz_hkeypath_t **k) : kp(k) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// A keypath resolved to its schema node.
struct CsNodeOut {
    quorz_cs_node **node;
    explicit CsNodeOut(quorz_cs_node **n) : node(n) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// The position as text into buf of *size (snprintf rules); with report_len
// the full length goes back to *size.
struct CwdText {
    char *buf;
    int *size;
    bool report_len;
    CwdText(char *b, int *s, bool len) : buf(b), size(s), report_len(len) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// A string leaf copied into buf of n bytes.
struct StrElem {
    char *buf;
    int n;
    StrElem(char *b, int count) : buf(b), n(count) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

}  // namespace quorz::maapi
