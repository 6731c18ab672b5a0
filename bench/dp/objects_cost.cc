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
#include "provider.h"

using namespace dptest;

namespace {

int g_batch = 100;
long g_entries = 0;

int c_get_next_object(quorz_trans_ctx *t, quorz_hkeypath_t *, long next) {
    static std::vector<quorz_next_object> objs;
    int start = next < 0 ? 0 : static_cast<int>(next);
    int n = std::min(g_batch, bench::kObjectEntries - start);
    bench::object_table().batch(start, n, objs);
    g_entries += n;
    return quorz_data_reply_next_object_arrays(t, objs.data(), static_cast<int>(objs.size()), 0);
}

int run(int n) {
    (void)bench::object_table();
    Harness h("objects_cost");
    quorz_data_cbs dc{};
    dc.get_next_object = c_get_next_object;
    bench::start_provider(h, dc);
    std::vector<char> reply;
    std::size_t bytes = 0;
    long next = -1;
    for (int i = 0; i < n; ++i) {
        std::vector<char> req = bench::next_object_request(h.did, next);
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
