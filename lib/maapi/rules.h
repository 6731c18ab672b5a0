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

// A text (a binary or an atom) copied out; -1 on any failure, or with
// keep_status the request's failure status.
struct TextOut {
    char **text;
    bool keep_status;
    explicit TextOut(char **t, bool keep = false) : text(t), keep_status(keep) {}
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

// A list of tag/value terms into a new array; -1 on any failure, or with
// keep_status the request's failure status.
struct ReplyTagValues {
    quorz_tag_value_t **values;
    int *n;
    bool keep_status;
    ReplyTagValues(quorz_tag_value_t **v, int *count, bool keep = false)
        : values(v), n(count), keep_status(keep) {}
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

// --- Rules of the other management operations (other_replies.cc). ---

// A binary reply copied into buf of size bytes (snprintf rules); with len
// the reply's full length goes to *len, and a size of 0 or less copies
// nothing. A reply that is no binary fails with bad_code and bad_text, or
// with QUORZ_ERR alone when bad_text is nullptr.
struct BinInto {
    char *buf;
    int size;
    int *len;
    int bad_code;
    const char *bad_text;
    BinInto(char *b, int s, int *l = nullptr, int code = 0, const char *text = nullptr)
        : buf(b), size(s), len(l), bad_code(code), bad_text(text) {}
    int done(const Call &c, int rv, Reply &reply) const;
};
// The size of an in/out size argument (0 for NULL).
inline int size_in(const int *size) {
    return size ? *size : 0;
}

// {Ns, Path} binaries copied into two buffers; another shape is code 18
// "Bad reply data".
struct CmdToPathOut {
    char *ns;
    int nsize;
    char *path;
    int psize;
    CmdToPathOut(char *n, int ns_size, char *p, int p_size)
        : ns(n), nsize(ns_size), path(p), psize(p_size) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// An action's output binary as a new text whose last newline is removed.
struct ActionText {
    char **out;
    explicit ActionText(char **o) : out(o) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// The daemon stopping closes the socket: QUORZ_EOF is success.
struct StopReply {
    int done(const Call &c, int rv, Reply &reply) const;
};

// The rollback list into at most *count - 1 entries.
struct RollbackList {
    maapi_rollback_entry *entries;
    int *count;
    RollbackList(maapi_rollback_entry *e, int *n) : entries(e), count(n) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// A list of names into a new array of new texts; -1 on any failure.
struct NameList {
    char ***names;
    int *n;
    NameList(char ***t, int *count) : names(t), n(count) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

// An integer is the result; any other reply is code 18 without a text.
struct HandleReply {
    int done(const Call &c, int rv, Reply &reply) const;
};

// A reply value, when there is one, must decode; it is then dropped.
struct DiscardValue {
    int done(const Call &c, int rv, Reply &reply) const;
};

// The daemon's keys into quorz_crypto_keys; -1 on any failure. The reply's
// bytes are cleared once read.
struct CryptoKeys {
    int done(const Call &c, int rv, Reply &reply) const;
};

// The children of node in the schemas mounted at the ids of the reply.
struct MountedChildren {
    const quorz_cs_node *node;
    quorz_cs_node ***children;
    int *count;
    MountedChildren(const quorz_cs_node *n, quorz_cs_node ***c, int *k)
        : node(n), children(c), count(k) {}
    int done(const Call &c, int rv, Reply &reply) const;
};

}  // namespace quorz::maapi
