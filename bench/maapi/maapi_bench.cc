// maapi_get_elem of one leaf and maapi_get_values of 20 leaves over loopback
// TCP against a peer that reads every request with ei, each measured beside
// a raw ping-pong of frames of the same sizes (no term work on either side)
// in alternating blocks of the same run. The counter "ratio" is the
// library's rate over the raw rate: the median over the pairs of blocks, so
// that a burst of load on the machine spoils one pair, not the figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "maapi_peer.h"

using namespace maapi_bench;

namespace {

constexpr int kBlock = 200;

const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("maapi_bench", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

template <class Call>
void compare(benchmark::State &state, int op, bool values, Call call) {
    TcpPair lib, raw;
    std::size_t request_size = 0;
    std::thread peer(ei_peer, lib.server, &request_size);
    if (!call(lib.client)) state.SkipWithError("request failed");  // learns the request size
    std::size_t reply_size = reply_frame(op, values).size();
    std::thread floor(raw_peer, raw.server, reply_size);
    std::vector<char> request = raw_frame(request_size), buf;

    using clock = std::chrono::steady_clock;
    double lib_time = 0, raw_time = 0;
    long n = 0;
    bool ok = true;
    std::vector<double> ratios;
    auto lib_block = [&] {
        auto t0 = clock::now();
        for (int k = 0; k < kBlock; ++k) ok &= call(lib.client);
        return std::chrono::duration<double>(clock::now() - t0).count();
    };
    auto raw_block = [&] {
        auto t0 = clock::now();
        for (int k = 0; k < kBlock; ++k) ok &= raw_round_trip(raw.client, request, buf);
        return std::chrono::duration<double>(clock::now() - t0).count();
    };
    for (auto _ : state) {
        // Alternate which goes first, so neither always follows the other.
        double l, r;
        if (ratios.size() % 2) {
            r = raw_block();
            l = lib_block();
        } else {
            l = lib_block();
            r = raw_block();
        }
        lib_time += l;
        raw_time += r;
        n += kBlock;
        ratios.push_back(r / l);
        state.SetIterationTime(l);
    }
    shutdown(lib.client, SHUT_WR);
    shutdown(raw.client, SHUT_WR);
    peer.join();
    floor.join();
    if (!ok) state.SkipWithError("a round trip failed");
    state.SetItemsProcessed(n);
    state.counters["library_per_s"] = static_cast<double>(n) / lib_time;
    state.counters["raw_per_s"] = static_cast<double>(n) / raw_time;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["request_bytes"] = static_cast<double>(request_size);
    state.counters["reply_bytes"] = static_cast<double>(reply_size);
}

void BM_GetElem(benchmark::State &state) {
    compare(state, kGetElem, false, [](int fd) { return get_elem(fd); });
}

void BM_GetValues20(benchmark::State &state) {
    quorz_tag_value_t q[kLeaves];
    compare(state, kGetValues, true, [&q](int fd) { return get_values(fd, q); });
}

BENCHMARK(BM_GetElem)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_GetValues20)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
