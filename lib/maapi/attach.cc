// Working inside a transaction that the daemon gave a data provider, and in
// the daemon's initial transaction. These check their handles before the
// request goes out.
#include "maapi/args.h"
#include "maapi/rules.h"
#include "wire/ops.h"

using namespace quorz::maapi;

namespace {

// The daemon's initial transaction.
constexpr int kInitTh = -2;

}  // namespace

// Handle -1 is refused here because Call treats it as "leave the handle field out", so the request
// would go out naming no transaction.
extern "C" int maapi_attach_th(int fd, int ns, int usid, int th) {
    Call c{fd, MAAPI_ATTACH, th, "maapi_attach_th"};
    if (th == -1) {
        // This branch returns without reaching call(), so it runs the initialisation guard and
        // clears the old error itself.
        if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
        quorz_clear_err();
        return ret_err(QUORZ_ERR_NOEXISTS, "-1 is an invalid transaction handle");
    }
    // A zero usid shortens the term: usid 0 sends {Ns}, usid 7 sends {Ns, 7}.
    if (usid == 0) return call(c, Tuple(Int(ns)), ViaRequest());
    return call(c, Tuple(Int(ns), Int(usid)), ViaRequest());
}

extern "C" int maapi_attach(int fd, int ns, const struct quorz_trans_ctx *ctx) {
    // Both pointers are read below, for thandle and usid; maapi_detach reads only thandle and so
    // checks ctx alone.
    if (!ctx || !ctx->uinfo) {
        if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
        quorz_clear_err();
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL transaction context");
    }
    return call(Call{fd, MAAPI_ATTACH, ctx->thandle, "maapi_attach"},
                Tuple(Int(ns), Int(ctx->uinfo->usid)), ViaRequest());
}

extern "C" int maapi_attach_init(int fd, int *th) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (!th) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL th pointer");
    // The handle -2 travels twice, as the request's handle and as the tuple's second element.
    int rv = call(Call{fd, MAAPI_ATTACH, kInitTh, "maapi_attach_init"},
                  Tuple(Int(-1), Int(kInitTh)), ViaRequest());
    // On failure the caller's *th keeps its previous value.
    if (rv == QUORZ_OK) *th = kInitTh;
    return rv;
}

extern "C" int maapi_detach(int fd, const struct quorz_trans_ctx *ctx) {
    if (!ctx) {
        if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
        quorz_clear_err();
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL transaction context");
    }
    return call(Call{fd, MAAPI_DETACH, ctx->thandle, "maapi_detach"}, NoTerm(), ViaRequest());
}
