// Replies of the data-access operations that decode more than one value: a
// node's values, attribute lists, keypaths and the current position.
#include <quorz/schema.h>

#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "maapi/args.h"
#include "maapi/rules.h"
#include "value/value_term.h"

using quorz::term::Kind;

namespace quorz::maapi {

namespace {

// Makes values[0..n-1] (decoded, borrowing from the reply) own their
// buffers; on failure all of them are released and left C_NOEXISTS.
bool own_all(quorz_value_t *values, int n) {
    for (int k = 0; k < n; ++k) {
        // When the dup fails at slot k, that slot has already been released, so both clean-up
        // loops skip it. With n = 5 and a failure at k = 2, slots 0 and 1 own copies and are
        // freed, while slots 3 and 4 still borrow from the reply and only have their decoded
        // allocations released.
        if (quorz_value_dup_bufs(&values[k]) != 0) {
            for (int j = 0; j < k; ++j) quorz_free_value(&values[j]);
            for (int j = k + 1; j < n; ++j) quorz_release_decoded_value(&values[j]);
            // The types are reset only after both loops, because releasing a value depends on its
            // type.
            for (int j = 0; j < n; ++j) values[j].type = C_NOEXISTS;
            return false;
        }
    }
    return true;
}

// A keypath decoded from a reply; its decoded allocations go with it.
struct DecodedKeypath {
    quorz_hkeypath_t kp;
    // Set only after a successful decode, so the destructor leaves kp alone while it is still
    // uninitialised.
    bool ok = false;
    ~DecodedKeypath() {
        if (ok) quorz_release_decoded_hkeypath(&kp);
    }
};

}  // namespace

int ObjectValues::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK || !reply.has_term) return rv;
    // A null array is accepted when max is 0, which lets a caller ask for the count alone.
    if (max < 0 || (max > 0 && !values)) return bad_count(c, max), QUORZ_ERR;
    int count = quorz_term_to_values(reply.term(), values, max);
    if (count < 0) return QUORZ_ERR;
    // count can exceed max, and then only the first max slots hold values that need their own
    // buffers. With max = 4 and a node of 6 values, 4 slots are made to own their data and 6 is
    // returned, which tells the caller that the array was too short.
    if (!own_all(values, count < max ? count : max)) return QUORZ_ERR;
    return count;
}

int AttrsOut::done(const Call &c, int rv, Reply &reply) const {
    // Both outputs are cleared before any check, so on each failure, and for a reply without
    // attributes, the caller sees a null array and a count of 0.
    if (vals) *vals = nullptr;
    if (n) *n = 0;
    if (rv != QUORZ_OK) return rv;
    if (!vals || !n) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL pointer to %s", c.name);
    if (!reply.has_term) return QUORZ_OK;
    const Term &t = reply.term();
    if (t.is_nil()) return QUORZ_OK;
    if (!t.is_proper_list()) return bad_reply(c);
    // The shape of the whole list is checked before the array is allocated, so a malformed element
    // needs no clean-up.
    for (const Term &e : t.elements()) {
        if (!e.is_tuple(2) || !e[0].is_int()) return bad_reply(c);
    }
    auto *array =
        static_cast<quorz_attr_value_t *>(quorz_malloc(sizeof(quorz_attr_value_t) * t.size));
    if (!array) return QUORZ_ERR;
    for (uint32_t k = 0; k < t.size; ++k) {
        array[k].attr = static_cast<uint32_t>(t[k][0].low64());
        // On failure slot k needs no release: either it was never decoded or the failed dup
        // released it. The slots before k own their buffers and are freed one by one before the
        // array itself.
        if (!quorz_term_to_value(t[k][1], &array[k].v) || quorz_value_dup_bufs(&array[k].v) != 0) {
            for (uint32_t j = 0; j < k; ++j) quorz_free_value(&array[j].v);
            std::free(array);
            return QUORZ_ERR;
        }
    }
    *vals = array;
    *n = static_cast<int>(t.size);
    return QUORZ_OK;
}

int KeypathOut::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    if (!kp) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL pointer to %s", c.name);
    if (!reply.has_term) return bad_reply(c);
    DecodedKeypath decoded;
    if (!quorz_term_to_hkeypath(reply.term(), &decoded.kp)) return QUORZ_ERR;
    decoded.ok = true;
    // The decoded path is released when this function returns, so the caller gets a separate
    // duplicate. *kp is written only on success.
    quorz_hkeypath_t *copy = quorz_hkeypath_dup(&decoded.kp);
    if (!copy) return QUORZ_ERR;
    *kp = copy;
    return QUORZ_OK;
}

int CsNodeOut::done(const Call &c, int rv, Reply &reply) const {
    *node = nullptr;
    if (rv != QUORZ_OK) return rv;
    if (!reply.has_term) return bad_reply(c);
    DecodedKeypath decoded;
    if (!quorz_term_to_hkeypath(reply.term(), &decoded.kp)) return QUORZ_ERR;
    decoded.ok = true;
    *node = find_val_schema(&decoded.kp, decoded.kp.len);
    // The path decoded correctly but matches no node of the loaded schema. This is reported as
    // QUORZ_ERR_NOEXISTS, unlike a malformed reply.
    if (!*node) return ret_err(QUORZ_ERR_NOEXISTS, "No schema node for the path");
    return QUORZ_OK;
}

int CwdText::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    if (!size) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL size pointer to %s", c.name);
    if (!reply.has_term) return bad_reply(c);
    const Term &t = reply.term();
    if (!t.is_text()) return bad_reply(c);
    // A null buf or a size of 0 skips the copy without an error, so a caller can ask for the
    // length alone.
    if (*size > 0 && buf) quorz_term_text_copy(t, buf, static_cast<std::size_t>(*size));
    // The length reported is that of the whole text, not of what was copied. With *size = 8 and a
    // 20-byte path, the copy is limited by 8 and *size becomes 20. maapi_getcwd passes false here,
    // since its size is a by-value parameter and the caller would never see the update.
    if (report_len) *size = static_cast<int>(t.size);
    return QUORZ_OK;
}

}  // namespace quorz::maapi
