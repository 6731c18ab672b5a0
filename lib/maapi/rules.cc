// The reply rules shared by many operations: integers and single values.
#include "maapi/rules.h"

#include <cstring>

#include "value/value_term.h"
#include "wire/ops.h"

namespace quorz::maapi {

// C_LIST is answered ahead of the switch, so its text is "a list" whatever QUORZ_VTYPE_LIST holds.
const char *kind_name(uint32_t kind) {
    if (kind == C_LIST) return "a list";
// Expanded once per entry of QUORZ_VTYPE_LIST: #name gives the constant's own spelling, so the
// text follows the table.
#define QUORZ_KIND_NAME_(name, code) \
    case code:                       \
        return #name;
    switch (kind) {
        QUORZ_VTYPE_LIST(QUORZ_KIND_NAME_)
        default:
            return "a value";
    }
#undef QUORZ_KIND_NAME_
}

namespace {

// Decodes the reply's value into v, owning its buffers.
int reply_value(const Call &c, Reply &reply, quorz_value_t *v) {
    // A request can succeed without a term; for a rule that needs a value this is a reply of the
    // wrong shape.
    if (!reply.has_term) return bad_reply(c);
    if (!quorz_term_to_value(reply.term(), v)) return QUORZ_ERR;
    if (quorz_value_dup_bufs(v) != 0) return QUORZ_ERR;
    return QUORZ_OK;
}

}  // namespace

int bad_reply(const Call &c) {
    return quorz_internal_error("Unexpected reply to %s", quorz_op_name(c.op));
}

// The integer is cut to an int: of a wider reply the low 32 bits remain, so 4294967297 becomes 1.
int IntReply::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    if (!reply.has_term || !reply.term().is_int()) return bad_reply(c);
    return static_cast<int>(reply.term().low64());
}

int IntOut::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    if (!reply.has_term || !reply.term().is_int()) return bad_reply(c);
    // A null out is accepted: the reply's shape has been checked by then and the integer is
    // dropped.
    if (out) *out = static_cast<int>(reply.term().low64());
    return QUORZ_OK;
}

int ValueOut::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    // Tested after the status, so a failed request reports its own error rather than the null
    // pointer.
    if (!v) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL value pointer to %s", c.name);
    return reply_value(c, reply, v);
}

int ValueInt::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    quorz_value_t v;
    rv = reply_value(c, reply, &v);
    if (rv != QUORZ_OK) return rv;
    if (v.type != C_INT32) {
        // reply_value made v own its buffers, so a value of another type, such as a string, must
        // be freed before the error return.
        quorz_free_value(&v);
        return bad_reply(c);
    }
    return v.val.i32;
}

// The member's kind, or the type error: code 5, the error text and a
// DEBUG line that name the kind wanted.
int typed_value(const Call &c, int rv, Reply &reply, uint32_t kind, const char *name,
                quorz_value_t &v) {
    // On QUORZ_OK the caller takes over v and its buffers; after a failure it must not touch v.
    if (rv != QUORZ_OK) return rv;
    rv = reply_value(c, reply, &v);
    if (rv != QUORZ_OK) return rv;
    if (v.type == kind) return QUORZ_OK;
    quorz_free_value(&v);
    quorz_set_errno(QUORZ_ERR_BADTYPE);
    quorz_set_lasterr("Returned type is not %s", name);
    quorz_dbg(QUORZ_LOG_DEBUG, "Type error, returned type is not %s", name);
    return QUORZ_ERR;
}

int StrElem::done(const Call &c, int rv, Reply &reply) const {
    quorz_value_t v;
    rv = typed_value(c, rv, reply, C_BUF, "a string", v);
    if (rv != QUORZ_OK) return rv;
    // The size must stay below n to leave room for the NUL: n = 5 takes 4 bytes and refuses 5.
    // Comparing as signed 64-bit makes a zero or negative n refuse even an empty string.
    if (static_cast<int64_t>(v.val.buf.size) >= n) {
        // Read before the value is freed, because the message needs it afterwards.
        int size = static_cast<int>(v.val.buf.size);
        quorz_free_value(&v);
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "buffer too small in maapi_get_str_elem() (returned buffer is %d bytes)",
                       size);
    }
    // Copies by the counted size, so zero bytes inside the string are carried over too.
    std::memcpy(buf, v.val.buf.ptr, v.val.buf.size);
    buf[v.val.buf.size] = '\0';
    quorz_free_value(&v);
    return QUORZ_OK;
}

}  // namespace quorz::maapi
