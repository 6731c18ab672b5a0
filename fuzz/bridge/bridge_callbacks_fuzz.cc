// The bridge's data callbacks fed arbitrary keypaths and values through the
// data-provider request path: the first byte picks the callback op (101 to
// 107), the rest is the request's payload term (keypath first), placed into a
// request {28, Ref, DaemonId, Th, aaa, 1, Op, [], Usid, 0, Payload} that
// quorz_fd_ready reads from a socketpair. Every input starts from the same
// tables; a request the bridge refuses must leave them as they were.
#include <ei.h>
#include <fcntl.h>
#include <quorz/quorz.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aaa_format.h"
#include "aaa_store.h"
#include "bridge.h"

namespace {

using namespace quorz::aaa;

constexpr int kDaemonId = 7;
constexpr int kThandle = 2;
constexpr int kUsid = 1;

// The tables every input starts from.
const char kAaaFile[] =
    "[users]\n"
    "alice 1001 100 Alice /home/alice /bin/sh\n"
    "bob 1002 100 Bob /home/bob /bin/sh\n"
    "[groups]\n"
    "admin 100 alice bob\n"
    "nogid -1 carol\n"
    "[cmdrules]\n"
    "1 * * admin rx accept\n"
    "[datarules]\n"
    "1 * * / admin crudx accept_log\n";

int g_ctl[2], g_wk[2];
quorz_daemon_ctx *g_dx;
Tables g_initial;
std::FILE *g_quiet;

void drain(int fd) {
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// Sends one frame holding the encoded term (after its version byte: x holds
// the version first) and lets the library handle it.
void send_frame(int peer, const ei_x_buff &x) {
    auto n = static_cast<uint32_t>(x.index);
    uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                      static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    if (write(peer, len, 4) != 4 || write(peer, x.buff, n) != static_cast<ssize_t>(n)) {
        std::abort();
    }
}

void setup() {
    quorz_init("bridge_fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    g_quiet = std::fopen("/dev/null", "w");
    quorz_debug_stream = g_quiet;
    socketpair(AF_UNIX, SOCK_STREAM, 0, g_ctl);
    socketpair(AF_UNIX, SOCK_STREAM, 0, g_wk);
    fcntl(g_ctl[1], F_SETFL, O_NONBLOCK);
    fcntl(g_wk[1], F_SETFL, O_NONBLOCK);
    g_dx = quorz_init_daemon("aaa");
    g_dx->ctl_sock = g_ctl[0];
    g_dx->daemon_id = kDaemonId;
    bridge().worker = g_wk[0];
    bridge().exit_on_unexpected = false;
    quorz_register_trans_callbacks(g_dx, &transaction_callbacks());
    quorz_register_data_callbacks(g_dx, &data_callbacks());
    g_dx->flags |= QUORZ_DAEMON_REGISTERED;

    // User session 1: {40, Usid, DaemonId, [{Usid, User, Aux2, Ctx, Proto,
    // {127,0,0,1}, Port, Stamp, Aux, AuxInt}]}.
    ei_x_buff x;
    ei_x_new_with_version(&x);
    ei_x_encode_tuple_header(&x, 4);
    ei_x_encode_long(&x, 40);
    ei_x_encode_long(&x, kUsid);
    ei_x_encode_long(&x, kDaemonId);
    ei_x_encode_list_header(&x, 1);
    ei_x_encode_tuple_header(&x, 10);
    ei_x_encode_long(&x, kUsid);
    ei_x_encode_binary(&x, "admin", 5);
    ei_x_encode_binary(&x, "", 0);
    ei_x_encode_atom(&x, "cli");
    ei_x_encode_long(&x, 1);
    ei_x_encode_tuple_header(&x, 4);
    for (int b : {127, 0, 0, 1}) ei_x_encode_long(&x, b);
    ei_x_encode_long(&x, 4000);
    ei_x_encode_long(&x, 1);
    ei_x_encode_binary(&x, "", 0);
    ei_x_encode_long(&x, 0);
    ei_x_encode_empty_list(&x);
    send_frame(g_ctl[1], x);
    quorz_fd_ready(g_dx, g_ctl[0]);

    // A read-write transaction: {20, Ref, DaemonId, Th, Db, Usid, Mode, Th, [], 0}.
    x.index = 0;
    ei_x_encode_version(&x);
    ei_x_encode_tuple_header(&x, 10);
    for (long v : {20L, 1L, long{kDaemonId}, long{kThandle}, 2L, long{kUsid}, 2L, long{kThandle}}) {
        ei_x_encode_long(&x, v);
    }
    ei_x_encode_empty_list(&x);
    ei_x_encode_long(&x, 0);
    send_frame(g_ctl[1], x);
    quorz_fd_ready(g_dx, g_ctl[0]);
    ei_x_free(&x);
    drain(g_ctl[1]);

    std::FILE *in = fmemopen(const_cast<char *>(kAaaFile), sizeof kAaaFile - 1, "r");
    if (!read_tables(in, g_initial, nullptr).ok) std::abort();
    std::fclose(in);
}

// Whether the reply waiting on the daemon's end of the worker socket is an
// error reply {28, Ref, DaemonId, error, Error}. Drains the socket.
bool error_replied() {
    static std::vector<char> bytes(1 << 16);
    ssize_t n = read(g_wk[1], bytes.data(), bytes.size());
    drain(g_wk[1]);
    if (n < 5) return false;
    int index = 4, version, arity;
    if (ei_decode_version(bytes.data(), &index, &version) != 0 ||
        ei_decode_tuple_header(bytes.data(), &index, &arity) != 0 || arity != 5) {
        return false;
    }
    for (int i = 0; i < 3; ++i) ei_skip_term(bytes.data(), &index);
    char atom[MAXATOMLEN];
    return ei_decode_atom(bytes.data(), &index, atom) == 0 && std::strcmp(atom, "error") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    if (size < 2 || size > 60000) return 0;
    static int ref = 0;
    ei_x_buff x;
    ei_x_new_with_version(&x);
    ei_x_encode_tuple_header(&x, 11);
    ei_x_encode_long(&x, 28);
    ei_x_encode_long(&x, ++ref);
    ei_x_encode_long(&x, kDaemonId);
    ei_x_encode_long(&x, kThandle);
    ei_x_encode_atom(&x, "aaa");
    ei_x_encode_long(&x, 1);
    ei_x_encode_long(&x, 101 + data[0] % 7);
    ei_x_encode_empty_list(&x);
    ei_x_encode_long(&x, kUsid);
    ei_x_encode_long(&x, 0);
    ei_x_append_buf(&x, reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));

    aaa_tables() = g_initial;
    // The bridge reports refusals on standard error; not here.
    std::FILE *err = stderr;
    stderr = g_quiet;
    send_frame(g_wk[1], x);
    quorz_fd_ready(g_dx, g_wk[0]);
    stderr = err;
    ei_x_free(&x);
    drain(g_ctl[1]);
    if (error_replied() && !(aaa_tables() == g_initial)) std::abort();
    return 0;
}
