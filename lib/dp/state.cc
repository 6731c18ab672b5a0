// The shared state of a daemon context: user sessions, the transaction slot
// table and the reference counts, all under the daemon mutex.
#include <cstdlib>
#include <cstring>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "wire/user_session.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace quorz::dp {

namespace {

void *usid_key(int usid) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(usid));
}

void free_usess(quorz_user_info *u) {
    error_clear(&u->error);
    std::free(u->format_error_text);
    std::free(u->pending_reply);
    std::free(u);
}

// The key of a session that left its usid's place while transactions or an
// action still hold it. Usid keys are sign-extended 32-bit integers; a record
// address with the top bit set is never one, so the two kinds never meet.
void *retired_key(const quorz_user_info *u) {
    return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(u) | (uintptr_t{1} << 63));
}

// Removes u from the table, under whichever key it is listed. Under the
// daemon mutex.
void unlist(quorz_daemon_ctx *dx, quorz_user_info *u) {
    if (quorz_ht_search(dx->usess_table, usid_key(u->usid)) == u) {
        quorz_ht_remove(dx->usess_table, usid_key(u->usid));
    } else {
        quorz_ht_remove(dx->usess_table, retired_key(u));
    }
}

// Moves u out of its usid's place, keeping it in the table (so that
// quorz_release_daemon frees it) until its last holder lets go. Under the
// daemon mutex.
void retire(quorz_daemon_ctx *dx, quorz_user_info *u) {
    if (quorz_ht_search(dx->usess_table, usid_key(u->usid)) != u) return;
    quorz_ht_remove(dx->usess_table, usid_key(u->usid));
    quorz_ht_insert(dx->usess_table, retired_key(u), u);
}

}  // namespace

void usess_close(quorz_daemon_ctx *dx, quorz_user_info *u) {
    bool last;
    {
        Mutex m(dx->lock);
        Guard g(m);
        last = --u->refc <= 0;
        if (last) {
            unlist(dx, u);
        } else {
            retire(dx, u);
        }
    }
    if (last) free_usess(u);
}

bool get_int(const Term &t, int64_t &out) {
    if (t.kind != Kind::Int) return false;
    out = t.i;
    return true;
}

bool parse_usess(const Term &t, quorz_user_info *out) {
    if (!quorz_term_to_user_info(t, out)) return false;
    out->fd = -1;
    return true;
}

quorz_user_info *usess_upsert(quorz_daemon_ctx *dx, const quorz_user_info &parsed, bool *is_new) {
    Mutex m(dx->lock);
    Guard g(m);
    auto *u =
        static_cast<quorz_user_info *>(quorz_ht_search(dx->usess_table, usid_key(parsed.usid)));
    if (u && u->instance_stamp == parsed.instance_stamp) {
        // Refresh the announced members; the action part and the count stay.
        u->af = parsed.af;
        std::memcpy(u->ip, parsed.ip, sizeof u->ip);
        u->port = parsed.port;
        std::memcpy(u->username, parsed.username, sizeof u->username);
        std::memcpy(u->context, parsed.context, sizeof u->context);
        u->proto = parsed.proto;
        std::memcpy(u->aux_text, parsed.aux_text, sizeof u->aux_text);
        std::memcpy(u->aux_text2, parsed.aux_text2, sizeof u->aux_text2);
        u->aux_int = parsed.aux_int;
        *is_new = false;
        // A refresh adds no reference: the registration already holds one.
        return u;
    }
    if (u) {
        // Another incarnation of the usid: the old record gives up its place
        // and lives on only while transactions or an action still hold it.
        if (--u->refc <= 0) {
            unlist(dx, u);
            free_usess(u);
        } else {
            retire(dx, u);
        }
    }
    auto *fresh = static_cast<quorz_user_info *>(quorz_malloc(sizeof(quorz_user_info)));
    if (!fresh) return nullptr;
    *fresh = parsed;
    fresh->refc = 1;
    if (!quorz_ht_insert(dx->usess_table, usid_key(parsed.usid), fresh)) {
        std::free(fresh);
        return nullptr;
    }
    *is_new = true;
    return fresh;
}

quorz_user_info *usess_get(quorz_daemon_ctx *dx, int usid) {
    Mutex m(dx->lock);
    Guard g(m);
    auto *u = static_cast<quorz_user_info *>(quorz_ht_search(dx->usess_table, usid_key(usid)));
    if (u) u->refc++;
    return u;
}

void usess_put(quorz_daemon_ctx *dx, quorz_user_info *u) {
    if (!u) return;
    bool last;
    {
        Mutex m(dx->lock);
        Guard g(m);
        last = --u->refc <= 0;
        if (last) unlist(dx, u);
    }
    if (last) free_usess(u);
}

quorz_trans_ctx *trans_create(quorz_daemon_ctx *dx, int th) {
    auto *t = static_cast<quorz_trans_ctx *>(quorz_malloc(sizeof(quorz_trans_ctx)));
    if (!t) return nullptr;
    std::memset(t, 0, sizeof *t);
    t->fd = -1;
    t->vfd = -1;
    t->dx = dx;
    t->thandle = th;
    t->refc = 1;
    t->error.code = QUORZ_ERRCODE_APPLICATION;
    Mutex m(dx->lock);
    Guard g(m);
    int n = dx->num_slots;
    int slot = -1;
    for (int k = 0; k < n; ++k) {
        int i = (dx->slot_cursor + k) % n;
        if (!dx->slots[i]) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        auto *grown = static_cast<quorz_trans_ctx **>(
            std::realloc(dx->slots, sizeof(quorz_trans_ctx *) * static_cast<std::size_t>(n + 256)));
        if (!grown) {
            std::free(t);
            return nullptr;
        }
        for (int i = n; i < n + 256; ++i) grown[i] = nullptr;
        dx->slots = grown;
        dx->num_slots = n + 256;
        slot = n;
    }
    dx->slots[slot] = t;
    t->slot = slot;
    dx->slot_cursor = (slot + 1) % dx->num_slots;
    return t;
}

void trans_drop(quorz_trans_ctx *t) {
    quorz_daemon_ctx *dx = t->dx;
    {
        Mutex m(dx->lock);
        Guard g(m);
        if (--t->refc > 0) return;
        if (t->slot >= 0 && t->slot < dx->num_slots && dx->slots[t->slot] == t)
            dx->slots[t->slot] = nullptr;
    }
    usess_put(dx, t->uinfo);
    error_clear(&t->error);
    free_accumulated(t);
    if (t->count_kp) quorz_free_hkeypath(t->count_kp);
    std::free(t);
}

void free_accumulated(quorz_trans_ctx *t) {
    quorz_tr_item *it = t->accumulated;
    while (it) {
        quorz_tr_item *next = it->next;
        free_item(it);
        it = next;
    }
    t->accumulated = nullptr;
    t->accumulated_tail = nullptr;
}

void free_item(quorz_tr_item *it) {
    {
        std::free(it->callpoint);
        if (it->hkp) quorz_free_hkeypath(it->hkp);
        if (it->val) {
            if (it->op == QUORZ_C_MOVE_AFTER) {
                for (quorz_value_t *v = it->val; v->type != C_NOEXISTS; ++v) quorz_free_value(v);
            } else {
                quorz_free_value(it->val);
            }
            std::free(it->val);
        }
        std::free(it->choice);
        std::free(it);
    }
}

}  // namespace quorz::dp

extern "C" int quorz_get_user_info(quorz_daemon_ctx *dx, int usid, quorz_user_info *us) {
    quorz_user_info *u = quorz::dp::usess_get(dx, usid);
    if (!u) return ret_err(QUORZ_ERR_NOEXISTS, "No such usessid");
    *us = *u;
    quorz::dp::usess_put(dx, u);
    return QUORZ_OK;
}
