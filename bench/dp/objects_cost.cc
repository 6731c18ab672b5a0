// The CPU cost of bulk object replies, for counting instructions under
// callgrind (objects_cost.sh runs it). One thread over a local socket pair
// of the test harness: the daemon side writes a get_next_object request, the
// provider serves it with quorz_data_reply_next_object_arrays, the daemon
// side reads the reply. The requests walk the list of objects_table.h from
// its start, round and round.
//
//   objects_cost BATCH REQUESTS
//
// The reply call is quorz_data_reply_next_object_arrays, so that callgrind's
// --toggle-collect can count it alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_io.h"
#include "dp_peer.h"
#include "objects_table.h"

using namespace dptest;

namespace {

int g_batch = 100;
int g_worker = -1;
long g_entries = 0;

int c_init(quorz_trans_ctx *t) {
    quorz_trans_set_fd(t, g_worker);
    return QUORZ_OK;
}

int c_get_next_object(quorz_trans_ctx *t, quorz_hkeypath_t *, long next) {
    static std::vector<quorz_next_object> objs;
    int start = next < 0 ? 0 : static_cast<int>(next);
    int n = std::min(g_batch, bench::kObjectEntries - start);
    bench::object_table().batch(start, n, objs);
    g_entries += n;
    return quorz_data_reply_next_object_arrays(t, objs.data(), static_cast<int>(objs.size()), 0);
}

std::vector<char> frame_of(const B &b) {
    const fake::Term &t = b.term();
    std::vector<char> out(4 + static_cast<std::size_t>(t.size()));
    auto n = static_cast<uint32_t>(t.size());
    for (int k = 0; k < 4; ++k)
        out[static_cast<std::size_t>(k)] = static_cast<char>(n >> (24 - 8 * k));
    std::memcpy(out.data() + 4, t.data(), static_cast<std::size_t>(t.size()));
    return out;
}

// {28, Ref, Did, Th, cp, 1, 109, [], 1, 0, [[1|2], Next, 0]}
std::vector<char> request_frame(int did, long next) {
    B b;
    b.tuple(11).i(28).i(1).i(did).i(0).a("cp").i(1).i(109).nil().i(1).i(0);
    b.list(3).kp_leaf(1, 2).i(next).i(0).nil();
    return frame_of(b);
}

int run(int n) {
    (void)bench::object_table();
    Harness h("objects_cost");
    h.connect_control();
    h.connect_worker();
    g_worker = h.wk[0];
    quorz_trans_cbs tc{};
    tc.init = c_init;
    quorz_register_trans_callbacks(h.dx, &tc);
    h.recv(h.ctl_peer);
    quorz_data_cbs dc{};
    std::snprintf(dc.callpoint, sizeof dc.callpoint, "cp");
    dc.get_next_object = c_get_next_object;
    quorz_register_data_callbacks(h.dx, &dc);
    h.recv(h.ctl_peer);
    h.register_done();
    h.new_trans(0);
    quorz_fd_ready(h.dx, h.ctl);
    h.recv(h.ctl_peer);
    std::vector<char> reply;
    std::size_t bytes = 0;
    long next = -1;
    for (int i = 0; i < n; ++i) {
        std::vector<char> req = request_frame(h.did, next);
        if (!bench::write_n(h.wk_peer[0], req.data(), req.size())) return 1;
        if (quorz_fd_ready(h.dx, h.wk[0]) != QUORZ_OK) return 1;
        if (!bench::read_frame(h.wk_peer[0], reply)) return 1;
        bytes += reply.size() + 4;
        next += next < 0 ? 1 + g_batch : g_batch;
        if (next >= bench::kObjectEntries) next = -1;
    }
    std::printf("entries: %ld\nreplies: %d of %zu bytes on average\n", g_entries, n,
                n > 0 ? bytes / static_cast<std::size_t>(n) : 0);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BATCH REQUESTS\n", argv[0]);
        return 2;
    }
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("objects_cost", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    g_batch = std::atoi(argv[1]);
    int rv = g_batch > 0 ? run(std::atoi(argv[2])) : 2;
    if (rv != 0) std::fprintf(stderr, "objects_cost: a round trip failed\n");
    return rv;
}
