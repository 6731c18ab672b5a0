// Replies about transactions: the commit queue result and the tag/value
// lists that applying with parameters and actions answer with.
#include <climits>
#include <cstdlib>

#include "base/alloc.h"
#include "maapi/rules.h"
#include "value/value_term.h"

using quorz::term::Kind;

namespace quorz::maapi {

int QueueResultOut::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return QUORZ_ERR;
    if (!out) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL pointer to %s", c.name);
    if (!reply.has_term || reply.term().kind != Kind::Tuple) return bad_reply(c);
    const Term &t = reply.term();
    if (t.size != 2)
        return ret_err(QUORZ_ERR_INTERNAL, "internal protocol error (sz=%d)",
                       static_cast<int>(t.size));
    const Term &id = t[0];
    if (!id.is_int() || !t[1].is_int()) return bad_reply(c);
    // A 32-bit integer is taken zero-extended, a 64-bit one whole.
    bool small = !(id.flags & quorz::term::kUnsigned64) && id.i >= INT32_MIN && id.i <= INT32_MAX;
    // An id of -1 becomes 4294967295, while 5000000000 is outside the 32-bit range and is kept
    // whole. The unsigned flag is tested first, so a large unsigned id is not judged by its signed
    // reading.
    out->id = small ? static_cast<uint32_t>(id.i) : id.low64();
    out->status = static_cast<int>(t[1].low64());
    return QUORZ_OK;
}

int ReplyTagValues::done(const Call &c, int rv, Reply &reply) const {
    // The outputs are reset before the status is looked at, so every failure leaves a null array
    // and a count of 0.
    if (values) *values = nullptr;
    if (n) *n = 0;
    if (rv != QUORZ_OK) return keep_status ? rv : QUORZ_ERR;
    if (!values || !n) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL pointer to %s", c.name);
    // A reply without a term is success with nothing in it; the outputs keep their reset values.
    if (!reply.has_term) return QUORZ_OK;
    const Term &t = reply.term();
    // A term that is no cons, the empty list included, gives a count of 0, so the conversion is
    // told there is no room.
    uint32_t count = t.is_cons() ? t.size : 0;
    auto *array = static_cast<quorz_tag_value_t *>(quorz_malloc(sizeof(quorz_tag_value_t) * count));
    if (!array) return QUORZ_ERR;
    int got = quorz_term_to_tag_values(t, array, static_cast<int>(count));
    // A negative result leaves no entries to release here. Any other mismatch releases the decoded
    // entries, with the loop held to count because got may exceed the array.
    if (got != static_cast<int>(count)) {
        if (got >= 0) {
            for (int k = 0; k < got && k < static_cast<int>(count); ++k)
                quorz_release_decoded_value(&array[k].v);
            quorz_internal_error("Internal error, tag value list too long\n");
        }
        std::free(array);
        return QUORZ_ERR;
    }
    // Entries change one by one from decoded to owning their buffers, so a failure finds both
    // sorts. With got = 3 and a failure at k = 1, entry 0 is freed as an owner, entry 2 is
    // released as decoded, and neither loop touches entry 1.
    for (int k = 0; k < got; ++k) {
        if (quorz_value_dup_bufs(&array[k].v) != 0) {
            for (int j = 0; j < k; ++j) quorz_free_value(&array[j].v);
            for (int j = k + 1; j < got; ++j) quorz_release_decoded_value(&array[j].v);
            std::free(array);
            return QUORZ_ERR;
        }
    }
    *values = array;
    *n = got;
    return QUORZ_OK;
}

}  // namespace quorz::maapi
