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
#include "provider.h"

using namespace dptest;

namespace {

int c_get_elem(quorz_trans_ctx *t, quorz_hkeypath_t *) {
    quorz_value_t v{};
    v.type = C_INT32;
    v.val.i32 = 42;
    return quorz_data_reply_value(t, &v);
}

int run_lib(int n) {
    Harness h("request_cost");
    quorz_data_cbs dc{};
    dc.get_elem = c_get_elem;
    bench::start_provider(h, dc);
    std::vector<char> req = bench::get_elem_request(h.did, 0), reply;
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
    std::vector<char> req = bench::get_elem_request(h.did, 0),
                      answer = bench::get_elem_reply(h.did), buf, reply;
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
