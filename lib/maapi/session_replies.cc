// Replies about user sessions and authentication.
#include <cstdlib>
#include <cstring>
#include <span>

#include "base/alloc.h"
#include "maapi/rules.h"
#include "value/value_term.h"
#include "wire/user_session.h"

using quorz::term::Kind;

namespace quorz::maapi {

namespace {

// A copy of a text term; false (code 20) when out of memory.
bool dup_text(const Term &t, char **out) {
    *out = quorz_term_text_dup(t);
    return *out != nullptr;
}

// The elements of a proper list, or nothing for any other term.
bool list_elements(const Term &t, std::span<const Term> &out) {
    // The empty list is a term of its own, not a cons, so it is taken before the proper list test.
    if (t.is_nil()) {
        out = {};
        return true;
    }
    if (!t.is_proper_list()) return false;
    // The span points into the term and is good only as long as the reply that holds it.
    out = t.elements();
    return true;
}

}  // namespace

// The result counts the sessions in the reply, not those stored: five ids with max 3 fill three
// slots and return 5, which tells the caller that the array was too short.
int UsidList::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    std::span<const Term> ids;
    if (!reply.has_term || !list_elements(reply.term(), ids)) return bad_reply(c);
    // Checks the whole list before the first store, so a reply with a wrong element leaves usids
    // as it was.
    for (const Term &id : ids) {
        if (!id.is_int()) return bad_reply(c);
    }
    // The signed comparison makes a negative max store nothing.
    for (std::size_t k = 0; k < ids.size() && static_cast<int64_t>(k) < max; ++k)
        usids[k] = static_cast<int>(ids[k].low64());
    return static_cast<int>(ids.size());
}

int UserSessionOut::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return QUORZ_ERR;
    if (!us) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL session pointer to %s", c.name);
    if (!reply.has_term || reply.term().kind != Kind::Tuple) return bad_reply(c);
    const Term &t = reply.term();
    // The size is settled before t[0] and t[1] are read.
    if (t.size != 2)
        return ret_err(QUORZ_ERR_INTERNAL, "internal protocol error (sz=%d)",
                       static_cast<int>(t.size));
    if (!t[1].is_int()) return bad_reply(c);
    // Parsed into a local first, so a record that does not decode leaves the caller's *us
    // unchanged.
    quorz_user_info parsed;
    if (!quorz_term_to_user_info(t[0], &parsed)) return bad_reply(c);
    *us = parsed;
    // Must follow the assignment of the whole record, which would otherwise overwrite it.
    us->session_word = static_cast<int>(t[1].low64());
    return QUORZ_OK;
}

int IdentificationOut::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return QUORZ_ERR;
    if (!ident) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL pointer to %s", c.name);
    if (!reply.has_term || reply.term().kind != Kind::Tuple) return bad_reply(c);
    const Term &t = reply.term();
    if (t.size != 4)
        return quorz_internal_error("internal protocol error (sz=%d)", static_cast<int>(t.size));
    // Starts as four null pointers. An element that is no text keeps its null, and the cleanup
    // below can free the whole array, since free ignores null.
    char *texts[4] = {};
    for (uint32_t k = 0; k < 4; ++k) {
        if (t[k].is_text() && !dup_text(t[k], &texts[k])) {
            for (char *done : texts) std::free(done);
            return QUORZ_ERR;
        }
    }
    // Stored only once the copies have succeeded, so a failure leaves *ident untouched. The caller
    // takes over the texts and must expect null for elements that were not text.
    ident->ident1 = texts[0];
    ident->ident2 = texts[1];
    ident->ident3 = texts[2];
    ident->ident4 = texts[3];
    return QUORZ_OK;
}

int TextOut::done(const Call &c, int rv, Reply &reply) const {
    // Without keep_status the caller sees QUORZ_ERR for any failed request; with it, a status such
    // as QUORZ_EOF stays distinguishable.
    if (rv != QUORZ_OK) return keep_status ? rv : QUORZ_ERR;
    if (!text) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL pointer to %s", c.name);
    if (!reply.has_term || !reply.term().is_text()) return bad_reply(c);
    return dup_text(reply.term(), text) ? QUORZ_OK : QUORZ_ERR;
}

// Only the first element of the tuple is read, and it must be a list; further elements are
// ignored. The record, its array and each name are separate allocations that pass to the caller
// together on success.
int AuthorizationOut::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return QUORZ_ERR;
    if (!out) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL pointer to %s", c.name);
    std::span<const Term> groups;
    if (!reply.has_term || reply.term().kind != Kind::Tuple || reply.term().size < 1 ||
        !list_elements(reply.term()[0], groups))
        return ret_err(QUORZ_ERR_INTERNAL, "bad reply data");
    auto *info =
        static_cast<quorz_authorization_info *>(quorz_malloc(sizeof(quorz_authorization_info)));
    if (!info) return QUORZ_ERR;
    info->group_count = static_cast<int>(groups.size());
    info->groups = static_cast<char **>(quorz_malloc(sizeof(char *) * groups.size()));
    if (!info->groups) {
        std::free(info);
        return QUORZ_ERR;
    }
    for (std::size_t k = 0; k < groups.size(); ++k) {
        // A group that is no text keeps a null entry, so positions and group_count still match the
        // reply: with an integer as the second of three groups, groups[1] is null and group_count
        // is 3.
        info->groups[k] = nullptr;
        if (groups[k].is_text() && !dup_text(groups[k], &info->groups[k])) {
            // Entry k is null after its failed copy, so freeing the entries before it is enough.
            for (std::size_t j = 0; j < k; ++j) std::free(info->groups[j]);
            std::free(info->groups);
            std::free(info);
            return QUORZ_ERR;
        }
    }
    *out = info;
    return QUORZ_OK;
}

// Accepted: a list of group binaries (or []); refused: a tuple whose second
// element is the reason. Any other answer counts as refused.
int AuthGroups::done(const Call &c, int rv, Reply &reply) const {
    if (rv != QUORZ_OK) return rv;
    // At least one slot is needed for the closing null; without one the answer is still judged but
    // no names are stored.
    bool slots = groups && n >= 1;
    // Set before the reply is examined, so a refusal leaves an empty list rather than old
    // pointers.
    if (slots) groups[0] = nullptr;
    std::span<const Term> names;
    if (reply.has_term && list_elements(reply.term(), names)) {
        // The names are checked before any is copied. One that is no binary turns the answer into
        // a refusal with the internal error recorded, and no copies have to be undone.
        for (const Term &g : names) {
            if (g.kind != Kind::Binary) {
                bad_reply(c);
                return 0;
            }
        }
        if (!slots) return 1;
        int copied = 0;
        for (const Term &g : names) {
            // One slot is kept for the closing null: with n = 3 and five groups, two are copied,
            // groups[2] becomes null and the rest are dropped without an error.
            if (copied >= n - 1) break;
            if (!dup_text(g, &groups[copied])) {
                // Undoes the copies made so far and resets their slots, so the caller has nothing
                // to free after the failure.
                for (int k = 0; k < copied; ++k) {
                    std::free(groups[k]);
                    groups[k] = nullptr;
                }
                return QUORZ_ERR;
            }
            ++copied;
        }
        groups[copied] = nullptr;
        return 1;
    }
    if (reply.has_term && reply.term().kind == Kind::Tuple) {
        const Term &t = reply.term();
        if (t.size >= 2 && t[1].is_text()) {
            // The precision limits the text to the term's counted size, and the fixed format keeps
            // a % in the reason from being interpreted.
            quorz_set_lasterr("%.*s", static_cast<int>(t[1].size), t[1].bytes);
        } else {
            // Replaces an earlier error text, which would otherwise pass for the reason of this
            // refusal.
            quorz_set_lasterr("%s", "");
        }
        return 0;
    }
    // The internal error is recorded, but its status is dropped: the caller gets 0 as for a
    // refusal.
    bad_reply(c);
    return 0;
}

}  // namespace quorz::maapi
