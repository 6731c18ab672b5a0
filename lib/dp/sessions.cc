// User-session requests (new sessions, close) and the database requests of
// the control socket with their results.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "value/value_term.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace quorz::dp {

namespace {

int64_t int_at(const Term &r, uint32_t i) {
    // An element that is missing or not an integer reads as 0, so callers that must tell the two
    // apart have to check the request themselves.
    if (i >= r.size || r[i].kind != Kind::Int) return 0;
    return r[i].i;
}

// Sends {90, Ref, Did, ok} or the error form and releases the session.
int db_result(quorz_db_ctx *d, int rv) {
    if (quorz_debug_level >= QUORZ_LOG_TRACE) {
        quorz_trace_raw("%s", rv == QUORZ_OK    ? " --> QUORZ_OK\n"
                              : rv == QUORZ_ERR ? " --> QUORZ_ERR\n"
                                                : "--> UNKNOWN\n");
    }
    // The session reference is given back here, whatever the result, and the pointer is cleared.
    // Code that still needs the session afterwards must have saved its pointer and hold another
    // reference.
    usess_put(d->dx, d->uinfo);
    d->uinfo = nullptr;
    OutTerm out;
    // The fifth element is the error term that follows the atom "error"; the success form ends
    // with "ok".
    out.tuple_header(rv == QUORZ_OK ? 4 : 5);
    out.int64(DP_DB_REPLY);
    out.int64(d->ref);
    out.int64(d->did);
    char text[256] = "";
    if (rv == QUORZ_OK) {
        // An error text that a callback left behind although it returned QUORZ_OK is dropped here.
        error_clear(&d->error);
        out.atom("ok");
    } else {
        if (rv != QUORZ_ERR) {
            error_set_text(&d->error, QUORZ_ERRCODE_PROTO_USAGE, "badretval");
        } else if (d->error.text) {
            // The text is saved before sending so that ret_err can report it afterwards. It stays
            // empty for a bad return value, where the number is reported instead.
            std::snprintf(text, sizeof text, "%s", d->error.text);
        }
        out.atom("error");
        error_to_term(out, &d->error);
    }
    int s = quorz_send_term(d->dx->ctl_sock, out, -1, -1);
    if (rv == QUORZ_ERR) {
        ret_err(QUORZ_ERR_EXTERNAL, "%s", text);
    } else if (rv != QUORZ_OK) {
        ret_err(QUORZ_ERR_PROTOUSAGE, "Bad return value: %d\n", rv);
    }
    // A failed callback outranks the outcome of the send; the send status is returned only when
    // the callback succeeded.
    return rv != QUORZ_OK ? rv : s;
}

void db_init(quorz_db_ctx *d, quorz_daemon_ctx *dx, const Term &r, int op) {
    // The context lives on the caller's stack, so it is zeroed first; the session pointer in
    // particular is null until a lookup fills it in.
    std::memset(d, 0, sizeof *d);
    d->dx = dx;
    d->last_op = op;
    d->did = static_cast<int>(int_at(r, 2));
    d->ref = static_cast<int>(int_at(r, 1));
    error_clear(&d->error);
}

}  // namespace

int usess_request(quorz_daemon_ctx *dx, const Term &r, int op) {
    quorz_db_ctx d;
    db_init(&d, dx, r, op);
    if (op == DP_CLOSE_USESS) {
        int usid = static_cast<int>(int_at(r, 3));
        quorz_trace(QUORZ_LOG_TRACE, "Close user sess %d\n", usid);
        d.uinfo = usess_get(dx, usid);
        if (!d.uinfo) return db_result(&d, QUORZ_ERR);
        // db_result clears d.uinfo, so the pointer is kept here for usess_close.
        quorz_user_info *u = d.uinfo;
        // The stop callback runs while the session is still registered and before the daemon gets
        // its answer.
        if (dx->usess.stop) dx->usess.stop(dx, u);
        int rv = db_result(&d, QUORZ_OK);
        // The registration reference: the session gives up its usid now and
        // is freed once no transaction or action holds it.
        usess_close(dx, u);
        return rv;
    }
    // Request 40: {40, Ref, Did, [Session, ...]}
    if (r.size < 4) return quorz_internal_error("Bad request shape");
    constexpr int kMax = 64;
    // New sessions are collected so their start callbacks can run later. The first 64 go into the
    // array and the rest into the vector: with 70 new sessions, 64 land in fresh and 6 in more.
    quorz_user_info *fresh[kMax];
    int nfresh = 0;
    int last_usid = -1;
    const Term *cell = &r[3];
    std::vector<quorz_user_info *> more;
    // The list may arrive as several cells, each with a run of elements and a tail. The outer loop
    // follows the tails until one is not a cell.
    while (cell->is_cons()) {
        for (uint32_t i = 0; i < cell->size; ++i) {
            quorz_user_info parsed;
            if (!parse_usess((*cell)[i], &parsed)) return quorz_internal_error("Bad user session");
            // A session that was already known is updated and leaves is_new false, so it gets no
            // second start callback.
            bool is_new = false;
            quorz_user_info *u = usess_upsert(dx, parsed, &is_new);
            if (!u) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
            last_usid = u->usid;
            // True just for the final element of the final cell; it only affects the trace text.
            bool last = i + 1 == cell->size && !cell->tail().is_cons();
            if (is_new) {
                quorz_trace(QUORZ_LOG_TRACE, "New user session: %d for user:%s ctx:%s%s", u->usid,
                            u->username, u->context, last ? "" : "\n");
                if (nfresh < kMax) {
                    fresh[nfresh++] = u;
                } else {
                    more.push_back(u);
                }
            }
        }
        cell = &cell->tail();
    }
    // The callbacks run after the whole list has been registered, so the first one already sees
    // the other sessions of the request. The array goes before the vector, which keeps the order
    // of the list.
    if (dx->usess.start) {
        for (int i = 0; i < nfresh; ++i) dx->usess.start(dx, fresh[i]);
        for (auto *u : more) dx->usess.start(dx, u);
    }
    // The reply is made in the name of the last session listed, and the lookup gives db_result a
    // reference to hand back.
    d.uinfo = usess_get(dx, last_usid);
    return db_result(&d, d.uinfo ? QUORZ_OK : QUORZ_ERR);
}

int db_request(quorz_daemon_ctx *dx, const Term &r, int op) {
    quorz_db_ctx d;
    db_init(&d, dx, r, op);
    int usid = static_cast<int>(int_at(r, 3));
    d.uinfo = usess_get(dx, usid);
    // From here on each path ends in one call of db_result, which sends the reply and releases the
    // session.
    if (!d.uinfo) {
        quorz_internal_error("Got %d op on non existing user sess %d", op, usid);
        return db_result(&d, QUORZ_ERR);
    }
    const quorz_db_cbs &c = dx->db;
    int db = static_cast<int>(int_at(r, 4));
    int arg = static_cast<int>(int_at(r, 5));
    const char *dbn = db_name(db);
    // A callback that is not installed is not an error: the call is traced and the operation
    // counts as done.
    auto simple = [&](int (*cb)(quorz_db_ctx *), const char *call, const char *null) {
        if (!cb) {
            quorz_trace(QUORZ_LOG_TRACE, "%s", null);
            return QUORZ_OK;
        }
        quorz_trace(QUORZ_LOG_TRACE, "%s", call);
        return cb(&d);
    };
    // Here call and null are format strings filled with the database name, so each needs exactly
    // one %s.
    auto with_db = [&](int (*cb)(quorz_db_ctx *, int), const char *call, const char *null) {
        if (!cb) {
            quorz_trace(QUORZ_LOG_TRACE, null, dbn);
            return QUORZ_OK;
        }
        quorz_trace(QUORZ_LOG_TRACE, call, dbn);
        return cb(&d, db);
    };
    int rv = QUORZ_OK;
    switch (op) {
        case DP_DB_CANDIDATE_CONFIRMING_COMMIT:
            rv = simple(c.candidate_confirming_commit, "CALL candidate_confirming_commit()",
                        "Warn NULL candidate_confirming_commit()");
            break;
        case DP_DB_CANDIDATE_ROLLBACK_RUNNING:
            rv = simple(c.candidate_rollback_running, "CALL candidate_rollback_running()",
                        "Warn: NULL candidate_rollback_running()");
            break;
        case DP_DB_CANDIDATE_COMMIT: {
            // This request carries a timeout in element 4, where others have the database number.
            int timeout = db;
            if (c.candidate_commit) {
                quorz_trace(QUORZ_LOG_TRACE, "CALL candidate_commit(timeout=%d)", timeout);
                rv = c.candidate_commit(&d, timeout);
            } else {
                quorz_trace(QUORZ_LOG_TRACE, "Warn: NULL candidate_commit(%d)", timeout);
            }
            break;
        }
        case DP_DB_CANDIDATE_RESET:
            rv = simple(c.candidate_reset, "CALL candidate_reset()", "Warn NULL candidate_reset()");
            break;
        case DP_DB_CANDIDATE_VALIDATE:
            rv = simple(c.candidate_validate, "CALL db candidate_validate()",
                        "NULL db candidate_validate()");
            break;
        case DP_DB_CANDIDATE_CHK_NOT_MODIFIED:
            rv = simple(c.candidate_chk_not_modified, "CALL db candidate_chk_not_modified()",
                        "Warn NULL db candidate_chk_not_modified()");
            break;
        case DP_DB_LOCK:
            rv = with_db(c.lock, "CALL db lock(%s)", "NULL db lock(%s)");
            break;
        case DP_DB_UNLOCK:
            rv = with_db(c.unlock, "CALL db unlock(%s)", "NULL db unlock(%s)");
            break;
        case DP_DB_DELETE_CONFIG:
            rv = with_db(c.delete_config, "CALL db delete_config(%s)",
                         "Warn NULL db delete_config(%s)");
            break;
        case DP_DB_ADD_CHECKPOINT_RUNNING:
            rv = simple(c.add_checkpoint_running, "CALL add_checkpoint_running()",
                        "Warn NULL add_checkpoint_running()");
            break;
        case DP_DB_DEL_CHECKPOINT_RUNNING:
            rv = simple(c.del_checkpoint_running, "CALL del_checkpoint_running()",
                        "Warn NULL del_checkpoint_running()");
            break;
        case DP_DB_ACTIVATE_CHECKPOINT_RUNNING:
            rv = simple(c.activate_checkpoint_running, "CALL activate_checkpoint_running()",
                        "Warn NULL activate_checkpoint_running()");
            break;
        case DP_DB_COPY_RUNNING_TO_STARTUP:
            rv = simple(c.copy_running_to_startup, "CALL copy_running_to_startup()",
                        "Warn NULL copy_running_to_startup()");
            break;
        case DP_DB_LOCK_PARTIAL: {
            if (!c.lock_partial) {
                quorz_trace(QUORZ_LOG_TRACE, "NULL db lock_partial(%s, %d)", dbn, arg);
                break;
            }
            // The cells are flattened into one array of pointers first, which gives the number of
            // paths to allocate. The pointers refer to the request term and are not owned.
            std::vector<const Term *> kps;
            const Term *cell = r.size > 6 ? &r[6] : nullptr;
            while (cell && cell->is_cons()) {
                for (uint32_t i = 0; i < cell->size; ++i) kps.push_back(&(*cell)[i]);
                cell = &cell->tail();
            }
            // At least one element is requested, so an empty path list does not ask for zero bytes
            // and a null result can only mean failure.
            auto *paths = static_cast<quorz_hkeypath_t *>(
                quorz_malloc(sizeof(quorz_hkeypath_t) * (kps.empty() ? 1 : kps.size())));
            if (!paths) return db_result(&d, QUORZ_ERR);
            std::size_t done = 0;
            // done counts the paths decoded so far. If the second of three is bad, done stays 1,
            // the callback is not called and only paths[0] is released.
            for (; done < kps.size(); ++done) {
                if (!quorz_term_to_hkeypath(*kps[done], &paths[done])) break;
            }
            if (done == kps.size()) {
                quorz_trace(QUORZ_LOG_TRACE, "CALL db lock_partial(%s, %d)", dbn, arg);
                rv = c.lock_partial(&d, db, arg, paths, static_cast<int>(kps.size()));
            } else {
                rv = QUORZ_ERR;
            }
            // The decoded paths are released right after the callback, so it has to copy those it
            // wants to keep for the duration of the lock.
            for (std::size_t i = 0; i < done; ++i) quorz_release_decoded_hkeypath(&paths[i]);
            std::free(paths);
            break;
        }
        case DP_DB_UNLOCK_PARTIAL:
            if (c.unlock_partial) {
                quorz_trace(QUORZ_LOG_TRACE, "CALL db unlock_partial(%s, %d)", dbn, arg);
                rv = c.unlock_partial(&d, db, arg);
            } else {
                quorz_trace(QUORZ_LOG_TRACE, "NULL db unlock_partial(%s, %d)", dbn, arg);
            }
            break;
        case DP_DB_RUNNING_CHK_NOT_MODIFIED:
            rv = simple(c.running_chk_not_modified, "CALL running_chk_not_modified()",
                        "Warn NULL running_chk_not_modified()");
            break;
        default:
            break;
    }
    return db_result(&d, rv);
}

}  // namespace quorz::dp

extern "C" int quorz_db_set_timeout(quorz_db_ctx *d, int timeout_secs) {
    OutTerm out;
    out.tuple_header(4);
    out.int64(DP_DB_TIMEOUT);
    // ref and did are repeated from the request, so the message names the operation whose timeout
    // is to change.
    out.int64(d->ref);
    out.int64(d->did);
    out.int64(timeout_secs);
    return quorz_send_term(d->dx->ctl_sock, out, -1, -1);
}
