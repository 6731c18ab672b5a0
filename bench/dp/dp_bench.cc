// get_elem requests served through quorz_fd_ready over loopback TCP, with a
// daemon side written with ei, beside a raw ping-pong of frames of the same
// sizes: the raw server reads a frame (length, then body) and writes the
// reply frame, which is the floor the library's dispatch is measured against.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_io.h"
#include "dp_peer.h"

using namespace dptest;

namespace {

using bench::read_frame;
using bench::read_n;
using bench::write_n;

constexpr int kRoundTrips = 20000;

const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("dp_bench", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

std::vector<char> frame_of(const B &b) {
    const fake::Term &t = b.term();
    std::vector<char> out(4 + static_cast<std::size_t>(t.size()));
    uint32_t n = static_cast<uint32_t>(t.size());
    for (int k = 0; k < 4; ++k)
        out[static_cast<std::size_t>(k)] = static_cast<char>(n >> (24 - 8 * k));
    std::memcpy(out.data() + 4, t.data(), static_cast<std::size_t>(t.size()));
    return out;
}

std::vector<char> request_frame(int did, int th) {
    B b;
    b.tuple(11).i(28).i(1).i(did).i(th).a("cp").i(1).i(102).nil().i(1).i(0);
    b.list(1).list(2).tuple(1).bin("eth0").tag(1, 2).nil().nil();
    return frame_of(b);
}

std::vector<char> reply_frame(int did) {
    B b;
    b.tuple(4).i(28).i(1).i(did).i(42);
    return frame_of(b);
}

// The daemon side of one socket: kRoundTrips requests, each waiting for its reply.
void drive(int fd, const std::vector<char> &req, std::atomic<int> &bad) {
    std::vector<char> buf;
    for (int i = 0; i < kRoundTrips; ++i) {
        if (!write_n(fd, req.data(), req.size()) || !read_frame(fd, buf)) {
            bad++;
            return;
        }
    }
}

void nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int g_fds[16];
int c_init_fd(quorz_trans_ctx *t) {
    quorz_trans_set_fd(t, g_fds[t->thandle]);
    return QUORZ_OK;
}
int c_get_elem(quorz_trans_ctx *t, quorz_hkeypath_t *) {
    quorz_value_t v{};
    v.type = C_INT32;
    v.val.i32 = 42;
    return quorz_data_reply_value(t, &v);
}

// n worker sockets, each served by its own thread through quorz_fd_ready.
void BM_GetElem(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    Harness h("dp_bench", fake::Family::Tcp4);
    h.connect_control();
    for (int w = 0; w < n; ++w) {
        h.connect_worker();
        g_fds[w] = h.wk[static_cast<std::size_t>(w)];
        nodelay(h.wk_peer[static_cast<std::size_t>(w)]);
    }
    quorz_trans_cbs tc{};
    tc.init = c_init_fd;
    quorz_register_trans_callbacks(h.dx, &tc);
    h.recv(h.ctl_peer);
    quorz_data_cbs dc{};
    std::snprintf(dc.callpoint, sizeof dc.callpoint, "cp");
    dc.get_elem = c_get_elem;
    quorz_register_data_callbacks(h.dx, &dc);
    h.recv(h.ctl_peer);
    h.register_done();
    for (int w = 0; w < n; ++w) {
        h.new_trans(w);
        quorz_fd_ready(h.dx, h.ctl);
        h.recv(h.ctl_peer);
    }
    // One thread per worker socket, blocked in quorz_fd_ready until the
    // daemon side closes.
    std::vector<std::thread> servers;
    for (int w = 0; w < n; ++w) {
        servers.emplace_back([&, w] {
            while (quorz_fd_ready(h.dx, g_fds[w]) != QUORZ_EOF) {
            }
        });
    }
    std::atomic<int> bad{0};
    std::size_t req_size = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> peers;
        for (int w = 0; w < n; ++w) {
            peers.emplace_back([&, w] {
                std::vector<char> req = request_frame(h.did, w);
                req_size = req.size();
                drive(h.wk_peer[static_cast<std::size_t>(w)], req, bad);
            });
        }
        for (auto &p : peers) p.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    for (int w = 0; w < n; ++w) shutdown(h.wk_peer[static_cast<std::size_t>(w)], SHUT_RDWR);
    for (auto &s : servers) s.join();
    if (bad) state.SkipWithError("round trip failed");
    state.SetItemsProcessed(state.iterations() * kRoundTrips * n);
    state.counters["request_bytes"] = static_cast<double>(req_size);
}

// The same frames, answered by a raw server that only reads and writes.
void BM_RawPingPong(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    fake::Daemon d(fake::Family::Tcp4);
    std::vector<int> client(static_cast<std::size_t>(n)), server(static_cast<std::size_t>(n));
    for (int w = 0; w < n; ++w) {
        int accepted = -1;
        d.serve([&](fake::Peer &p) { accepted = dup(p.fd()); });
        int fd = d.client_socket();
        connect(fd, d.addr(), d.addrlen());
        d.join();
        nodelay(fd);
        nodelay(accepted);
        client[static_cast<std::size_t>(w)] = fd;
        server[static_cast<std::size_t>(w)] = accepted;
    }
    std::vector<char> reply = reply_frame(5);
    std::vector<std::thread> servers;
    for (int w = 0; w < n; ++w) {
        servers.emplace_back([&, w] {
            std::vector<char> buf;
            int fd = client[static_cast<std::size_t>(w)];
            while (read_frame(fd, buf)) {
                if (!write_n(fd, reply.data(), reply.size())) return;
            }
        });
    }
    std::atomic<int> bad{0};
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> peers;
        for (int w = 0; w < n; ++w) {
            peers.emplace_back(
                [&, w] { drive(server[static_cast<std::size_t>(w)], request_frame(5, w), bad); });
        }
        for (auto &p : peers) p.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    for (int w = 0; w < n; ++w) {
        shutdown(server[static_cast<std::size_t>(w)], SHUT_RDWR);
    }
    for (auto &s : servers) s.join();
    for (int w = 0; w < n; ++w) {
        close(server[static_cast<std::size_t>(w)]);
        close(client[static_cast<std::size_t>(w)]);
    }
    if (bad) state.SkipWithError("round trip failed");
    state.SetItemsProcessed(state.iterations() * kRoundTrips * n);
}

}  // namespace

BENCHMARK(BM_RawPingPong)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_GetElem)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
