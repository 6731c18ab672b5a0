// The CPU cost of one get_elem request, for counting instructions under
// callgrind (request_cost.sh runs it). Everything runs in one thread over a
// local socket pair of the test harness: the daemon side writes a request
// frame, the provider side serves it, the daemon side reads the reply.
//
//   request_cost lib N   N requests served by quorz_fd_ready
//   request_cost raw N   the same frames served by a plain read/write loop
//
// The serving calls are quorz_fd_ready and raw_serve_one, so that callgrind's
// --toggle-collect can count them alone, without the daemon side.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_io.h"
#include "dp_peer.h"

using namespace dptest;

namespace {

std::vector<char> frame_of(const B &b) {
    const fake::Term &t = b.term();
    std::vector<char> out(4 + static_cast<std::size_t>(t.size()));
    auto n = static_cast<uint32_t>(t.size());
    for (int k = 0; k < 4; ++k)
        out[static_cast<std::size_t>(k)] = static_cast<char>(n >> (24 - 8 * k));
    std::memcpy(out.data() + 4, t.data(), static_cast<std::size_t>(t.size()));
    return out;
}

// {28, Ref, Did, Th, cp, 1, 102, [], 1, 0, [[{<<"eth0">>}, [1|2]]]}
std::vector<char> request_frame(int did, int th) {
    B b;
    b.tuple(11).i(28).i(1).i(did).i(th).a("cp").i(1).i(102).nil().i(1).i(0);
    b.list(1).list(2).tuple(1).bin("eth0").tag(1, 2).nil().nil();
    return frame_of(b);
}

// {28, Ref, Did, 42}: what the library answers.
std::vector<char> reply_frame(int did) {
    B b;
    b.tuple(4).i(28).i(1).i(did).i(42);
    return frame_of(b);
}

int g_worker = -1;

int c_init(quorz_trans_ctx *t) {
    quorz_trans_set_fd(t, g_worker);
    return QUORZ_OK;
}

int c_get_elem(quorz_trans_ctx *t, quorz_hkeypath_t *) {
    quorz_value_t v{};
    v.type = C_INT32;
    v.val.i32 = 42;
    return quorz_data_reply_value(t, &v);
}

int run_lib(int n) {
    Harness h("request_cost");
    h.connect_control();
    h.connect_worker();
    g_worker = h.wk[0];
    quorz_trans_cbs tc{};
    tc.init = c_init;
    quorz_register_trans_callbacks(h.dx, &tc);
    h.recv(h.ctl_peer);
    quorz_data_cbs dc{};
    std::snprintf(dc.callpoint, sizeof dc.callpoint, "cp");
    dc.get_elem = c_get_elem;
    quorz_register_data_callbacks(h.dx, &dc);
    h.recv(h.ctl_peer);
    h.register_done();
    h.new_trans(0);
    quorz_fd_ready(h.dx, h.ctl);
    h.recv(h.ctl_peer);
    std::vector<char> req = request_frame(h.did, 0), reply;
    for (int i = 0; i < n; ++i) {
        if (!bench::write_n(h.wk_peer[0], req.data(), req.size())) return 1;
        if (quorz_fd_ready(h.dx, h.wk[0]) != QUORZ_OK) return 1;
        if (!bench::read_frame(h.wk_peer[0], reply)) return 1;
    }
    std::printf("lib: %d requests of %zu bytes, replies of %zu bytes\n", n, req.size(),
                reply.size() + 4);
    return 0;
}

}  // namespace

// Reads one request frame and writes the reply frame; false at the end.
extern "C" [[gnu::noinline]] bool raw_serve_one(int fd, std::vector<char> &buf,
                                                const std::vector<char> &reply) {
    return bench::read_frame(fd, buf) && bench::write_n(fd, reply.data(), reply.size());
}

namespace {

int run_raw(int n) {
    Harness h("request_cost");
    h.connect_control();
    h.connect_worker();
    int peer = h.wk_peer[0], served = h.wk[0];
    std::vector<char> req = request_frame(h.did, 0), answer = reply_frame(h.did), buf, reply;
    for (int i = 0; i < n; ++i) {
        if (!bench::write_n(peer, req.data(), req.size())) return 1;
        if (!raw_serve_one(served, buf, answer)) return 1;
        if (!bench::read_frame(peer, reply)) return 1;
    }
    std::printf("raw: %d requests of %zu bytes, replies of %zu bytes\n", n, req.size(),
                reply.size() + 4);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[1], "lib") != 0 && std::strcmp(argv[1], "raw") != 0)) {
        std::fprintf(stderr, "usage: %s lib|raw COUNT\n", argv[0]);
        return 2;
    }
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("request_cost", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    int n = std::atoi(argv[2]);
    int rv = std::strcmp(argv[1], "lib") == 0 ? run_lib(n) : run_raw(n);
    if (rv != 0) std::fprintf(stderr, "%s: a round trip failed\n", argv[1]);
    return rv;
}
