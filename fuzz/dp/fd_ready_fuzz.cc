// Arbitrary requests through quorz_fd_ready: the first byte picks the control
// (even) or the worker socket (odd), the rest is the frame's body. The
// provider has a session, a data callpoint and transaction callbacks, an
// actionpoint, a validation point, and authentication, authorisation and
// error-message callbacks, so well-formed inputs reach every dispatch. A
// reply a callback delayed is sent after the request, as an application's
// other thread would.
#include <fcntl.h>
#include <quorz/quorz.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dp/dp_internal.h"

namespace {

// In each pair, index 0 is the library's end and index 1 the fuzzer's end, which plays the daemon.
// Requests are written to index 1, and the replies come back there.
int g_ctl[2], g_wk[2];
quorz_daemon_ctx *g_dx;

// Ends when read returns 0 or -1, so the descriptor must be non-blocking, as setup makes both
// fuzzer ends. On a blocking socket the loop would hang once it was empty.
void drain(int fd) {
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// The worker socket is bound before the result is chosen, so a refused transaction has one too.
// Handle 9 gives 9 % 5 == 4 and fails; handle 10 succeeds.
int f_init(quorz_trans_ctx *t) {
    quorz_trans_set_fd(t, g_wk[0]);
    return t->thandle % 5 == 4 ? QUORZ_ERR : QUORZ_OK;
}
// Serves five transaction callbacks, so a given handle gets the same answer at every stage: handle
// 5 is always "already locked", handle 8 always succeeds.
int f_step(quorz_trans_ctx *t) {
    switch (t->thandle % 4) {
        case 0:
            return QUORZ_OK;
        case 1:
            return QUORZ_ALREADY_LOCKED;
        case 2:
            return QUORZ_IN_USE;
        default:
            return QUORZ_ERR;
    }
}
// The answer depends only on the keypath's length: length 3 is not found, length 4 yields the
// integer 4.
int f_get_elem(quorz_trans_ctx *t, quorz_hkeypath_t *kp) {
    if (kp->len % 2) return quorz_data_reply_not_found(t);
    quorz_value_t v{};
    v.type = C_INT32;
    v.val.i32 = kp->len;
    return quorz_data_reply_value(t, &v);
}
// A list of three entries. A walk from -1 returns key -1 with next 0, key 0 with next 1, key 1
// with next 2, and then the reply without a key that ends it. The filter is fetched only to run
// that path, and must be freed here when the fetch succeeds.
int f_get_next(quorz_trans_ctx *t, quorz_hkeypath_t *, long next) {
    quorz_list_filter *f = nullptr;
    if (quorz_data_get_list_filter(t, &f) == QUORZ_OK) quorz_free_list_filter(f);
    if (next >= 2 || next < -1) return quorz_data_reply_next_key(t, nullptr, 0, 0);
    quorz_value_t k{};
    k.type = C_INT32;
    k.val.i32 = static_cast<int32_t>(next);
    return quorz_data_reply_next_key(t, &k, 1, next + 1);
}
// Stores nothing, so what f_get_elem returns never depends on earlier writes.
int f_write(quorz_trans_ctx *, quorz_hkeypath_t *, quorz_value_t *) {
    return QUORZ_ACCUMULATE;
}
int f_create(quorz_trans_ctx *, quorz_hkeypath_t *) {
    return QUORZ_ACCUMULATE;
}
// Maps 0, 1 and 2 to -1, 0 and 1, so the library sees a negative, a zero and a positive result.
int f_db(quorz_db_ctx *, int db) {
    return db % 3 - 1;
}

// A delayed reply to send once the request is handled.
quorz_user_info *g_late_action;
// Filled by f_validate and emptied once the reply is sent, so no later input answers the same
// context again.
quorz_trans_ctx *g_late_validation;

int f_action_init(quorz_user_info *u) {
    quorz_action_set_fd(u, g_wk[0]);
    return u->ref % 7 == 6 ? QUORZ_ERR : QUORZ_OK;
}
int f_action_abort(quorz_user_info *) {
    return QUORZ_OK;
}
// The tag picks the outcome: echo the parameters, delay the reply, fail with a text, or succeed
// without sending values.
int f_action(quorz_user_info *u, quorz_xml_tag *name, quorz_hkeypath_t *, quorz_tag_value_t *p,
             int n) {
    switch (name->tag % 4) {
        case 0:
            return quorz_action_reply_values(u, p, n);
        case 1:
            g_late_action = u;
            return QUORZ_DELAYED_RESPONSE;
        case 2:
            quorz_action_set_error(u, "no");
            return QUORZ_ERR;
        default:
            return QUORZ_OK;
    }
}
int f_command(quorz_user_info *u, char *, int argc, char **argv) {
    if (argc % 2) return quorz_action_reply_command(u, argv, argc);
    return quorz_action_reply_rewrite(u, argv, argc, argv, 1);
}
// An odd style replies with the token as an enumeration; an even one with a completion entry whose
// first member is style % 5, so style 8 gives 3.
int f_completion(quorz_user_info *u, int style, char *token, int, quorz_hkeypath_t *, char *,
                 char *, quorz_xml_tag *, char *) {
    quorz_completion_value v[] = {{style % 5, token, token}};
    if (style % 2) return quorz_action_reply_enum(u, &token, 1, 1);
    return quorz_action_reply_completion(u, v, 1);
}
int f_validation_init(quorz_trans_ctx *t) {
    quorz_trans_set_fd(t, g_wk[0]);
    return QUORZ_OK;
}
// The keypath length picks the result: 4 passes, 5 warns, 6 delays and 7 fails without an error
// text.
int f_validate(quorz_trans_ctx *t, quorz_hkeypath_t *kp, quorz_value_t *) {
    switch (kp->len % 4) {
        case 0:
            return QUORZ_OK;
        case 1:
            quorz_trans_set_error(t, "careful");
            return QUORZ_VALIDATION_WARN;
        case 2:
            g_late_validation = t;
            return QUORZ_DELAYED_RESPONSE;
        default:
            return QUORZ_ERR;
    }
}
// The text goes through "%s" because fail_text comes from the request and may hold percent signs.
int f_auth(quorz_auth_ctx *a) {
    quorz_auth_seterr(a, "%s", a->success ? "" : a->fail_text);
    return a->success ? 0 : -1;
}
// Above three arguments it fails without replying; otherwise the count itself is the access
// result.
int f_cmd(quorz_authorization_ctx *a, char **, int n, int) {
    return n > 3 ? -1 : quorz_access_reply_result(a, n);
}
int f_data(quorz_authorization_ctx *a, uint32_t, quorz_hkeypath_t *kp, int op, int) {
    quorz_access_reply_result(a, kp ? op : 0);
    return 0;
}
// Sets a text for odd codes only, so both a formatted and an untouched error occur.
void f_format(quorz_user_info *u, quorz_errinfo *e, char *) {
    if (e->code % 2) quorz_error_seterr(u, "code %d", e->code);
}

void setup() {
    quorz_init("dp_fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    quorz_debug_stream = std::fopen("/dev/null", "w");
    socketpair(AF_UNIX, SOCK_STREAM, 0, g_ctl);
    socketpair(AF_UNIX, SOCK_STREAM, 0, g_wk);
    fcntl(g_ctl[1], F_SETFL, O_NONBLOCK);
    fcntl(g_wk[1], F_SETFL, O_NONBLOCK);
    g_dx = quorz_init_daemon("fuzz");
    g_dx->ctl_sock = g_ctl[0];
    // Must equal the third element of the session term below, which is also 5.
    g_dx->daemon_id = 5;
    quorz_trans_cbs tc{};
    tc.init = f_init;
    tc.trans_lock = tc.write_start = tc.prepare = tc.commit = tc.finish = f_step;
    quorz_register_trans_callbacks(g_dx, &tc);
    quorz_db_cbs db{};
    db.lock = db.unlock = f_db;
    quorz_register_db_callbacks(g_dx, &db);
    quorz_data_cbs dc{};
    std::snprintf(dc.callpoint, sizeof dc.callpoint, "cp");
    dc.get_elem = f_get_elem;
    dc.get_next = f_get_next;
    dc.set_elem = f_write;
    dc.create = f_create;
    quorz_register_data_callbacks(g_dx, &dc);
    quorz_action_cbs ac{};
    std::snprintf(ac.actionpoint, sizeof ac.actionpoint, "ap");
    ac.init = f_action_init;
    ac.abort = f_action_abort;
    ac.action = f_action;
    ac.command = f_command;
    ac.completion = f_completion;
    quorz_register_action_callbacks(g_dx, &ac);
    quorz_trans_validation_cbs vc{f_validation_init, nullptr};
    quorz_register_trans_validation_callbacks(g_dx, &vc);
    quorz_valpoint_cb vp{};
    std::snprintf(vp.valpoint, sizeof vp.valpoint, "vp");
    vp.validate = f_validate;
    quorz_register_validation_point(g_dx, &vp);
    quorz_auth_cb au{f_auth};
    quorz_register_auth_callback(g_dx, &au);
    quorz_authorization_cbs az{};
    az.chk_cmd_access = f_cmd;
    az.chk_data_access = f_data;
    quorz_register_authorization_callbacks(g_dx, &az);
    quorz_error_cb ec{0x1F, f_format};
    quorz_register_error_callbacks(g_dx, &ec);
    g_dx->flags |= QUORZ_DAEMON_REGISTERED;
    // Session 1: {40, 1, 5, [{1, <<"u">>, <<>>, <<>>, 1, {127,0,0,1}, 1, 1, <<>>, 0}]}
    static const uint8_t kSession[] = {
        131, 104, 4,  97,  40,  97, 1,  97, 5,  108, 0,   0, 0, 1, 104, 10, 97,  1,  109, 0,
        0,   0,   1,  'u', 109, 0,  0,  0,  0,  109, 0,   0, 0, 0, 97,  1,  104, 4,  97,  127,
        97,  0,   97, 0,   97,  1,  97, 1,  97, 1,   109, 0, 0, 0, 0,   97, 0,   106};
    // The frame length is four bytes, high byte first. The term has 58 bytes, so only the last one
    // is non-zero.
    uint8_t len[4] = {0, 0, 0, sizeof kSession};
    (void)!write(g_ctl[1], len, 4);
    (void)!write(g_ctl[1], kSession, sizeof kSession);
    quorz_fd_ready(g_dx, g_ctl[0]);
    drain(g_ctl[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Setup runs once per process; the daemon context then persists, so an input can meet state
    // left by earlier ones.
    static bool ready = (setup(), true);
    (void)ready;
    if (size < 2 || size > 60000) return 0;  // a zero-length frame is the end of the stream
    bool worker = data[0] & 1;
    int lib = worker ? g_wk[0] : g_ctl[0];
    int peer = worker ? g_wk[1] : g_ctl[1];
    auto n = static_cast<uint32_t>(size - 1);
    // Big-endian length of the body without the selector byte: 301 input bytes give n = 300, sent
    // as 0, 0, 1, 44.
    uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                      static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    if (write(peer, len, 4) != 4) return 0;
    if (write(peer, data + 1, n) != static_cast<ssize_t>(n)) return 0;
    // Length and body must both be queued by now, as nothing else would write the rest while this
    // call runs.
    quorz_fd_ready(g_dx, lib);
    if (g_late_action) {
        quorz_action_delayed_reply_ok(g_late_action);
        g_late_action = nullptr;
    }
    if (g_late_validation) {
        quorz_delayed_reply_validation_warn(g_late_validation);
        g_late_validation = nullptr;
    }
    // Both sockets are emptied whichever one was used, since replies left behind would pile up
    // over many inputs until the library's writes no longer fit.
    drain(g_ctl[1]);
    drain(g_wk[1]);
    return 0;
}
