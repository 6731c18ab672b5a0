// get_elem requests and actions served through quorz_fd_ready over loopback
// TCP, with a daemon side written with ei, each beside a raw ping-pong of
// frames of the same sizes: the raw server reads a frame (length, then body)
// and writes the reply frame, which is the floor the library's dispatch is
// measured against.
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
#include "provider.h"

using namespace dptest;

namespace {

using bench::read_frame;
using bench::read_n;
using bench::write_n;

// Round trips per socket in one iteration. Thread start and join are timed as well, and this count
// spreads their cost thin.
constexpr int kRoundTrips = 20000;

// The lambda runs during static initialisation, so the library is set up before main starts a
// benchmark. The two variables are removed first, so that quorz_init cannot pick up a setting from
// the caller's environment.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("dp_bench", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

using bench::frame_of;

// The daemon side of one socket: kRoundTrips requests, each waiting for its reply.
void drive(int fd, const std::vector<char> &req, std::atomic<int> &bad) {
    // Reused for every reply: read_frame only resizes it, so after the first reply a frame of the
    // same size needs no new allocation.
    std::vector<char> buf;
    for (int i = 0; i < kRoundTrips; ++i) {
        // Strict lock step: the next request goes out only after the whole reply is in. A failure
        // ends this socket's run, so bad counts failed drives, not lost round trips.
        if (!write_n(fd, req.data(), req.size()) || !read_frame(fd, buf)) {
            bad++;
            return;
        }
    }
}

// Turns off Nagle's algorithm, so that a small frame leaves at once instead of waiting for an
// acknowledgement, which would swamp the cost being measured.
void nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Worker sockets by transaction handle, global because c_init_fd is handed only the transaction.
// The array limits the benchmark argument to 16.
int g_fds[16];
// Ties the transaction to the worker socket with the same index. Handles must therefore run from 0
// to n - 1, and the slot must be filled before the transaction is opened.
int c_init_fd(quorz_trans_ctx *t) {
    quorz_trans_set_fd(t, g_fds[t->thandle]);
    return QUORZ_OK;
}
// Ignores the path and answers the constant 42, so that the time measured is the library's
// dispatch and not a lookup.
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
    // Fills g_fds before any transaction exists, since c_init_fd reads it. Only the daemon's end
    // gets TCP_NODELAY here.
    for (int w = 0; w < n; ++w) {
        h.connect_worker();
        g_fds[w] = h.wk[static_cast<std::size_t>(w)];
        nodelay(h.wk_peer[static_cast<std::size_t>(w)]);
    }
    quorz_trans_cbs tc{};
    tc.init = c_init_fd;
    quorz_register_trans_callbacks(h.dx, &tc);
    // Takes the library's registration message off the control connection, so that a later recv
    // does not find it in place of its own frame.
    h.recv(h.ctl_peer);
    quorz_data_cbs dc{};
    std::snprintf(dc.callpoint, sizeof dc.callpoint, "cp");
    dc.get_elem = c_get_elem;
    quorz_register_data_callbacks(h.dx, &dc);
    h.recv(h.ctl_peer);
    h.register_done();
    // Opens one transaction per worker while this thread alone serves the control socket: the
    // request is queued, quorz_fd_ready handles it, and the recv takes the answer. The worker
    // threads start only afterwards.
    for (int w = 0; w < n; ++w) {
        h.new_trans(w);
        quorz_fd_ready(h.dx, h.ctl);
        h.recv(h.ctl_peer);
    }
    // One thread per worker socket, blocked in quorz_fd_ready until the
    // daemon side closes.
    std::vector<std::thread> servers;
    for (int w = 0; w < n; ++w) {
        // w is captured by value because the loop variable changes while the thread runs. Any
        // result but QUORZ_EOF keeps the thread serving.
        servers.emplace_back([&, w] {
            while (quorz_fd_ready(h.dx, g_fds[w]) != QUORZ_EOF) {
            }
        });
    }
    std::atomic<int> bad{0};
    std::size_t req_size = 0;
    for (auto _ : state) {
        // The timed span covers starting the peers, building their requests and joining them.
        // BM_RawPingPong times the same steps, so the two figures stay comparable.
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> peers;
        for (int w = 0; w < n; ++w) {
            peers.emplace_back([&, w] {
                std::vector<char> req = bench::get_elem_request(h.did, w);
                req_size = req.size();
                drive(h.wk_peer[static_cast<std::size_t>(w)], req, bad);
            });
        }
        for (auto &p : peers) p.join();
        // Wall time of the whole batch, given by hand because the work is done in other threads.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // The servers sit in a blocking read, so the end of stream must come before the joins, which
    // would otherwise wait forever.
    for (int w = 0; w < n; ++w) shutdown(h.wk_peer[static_cast<std::size_t>(w)], SHUT_RDWR);
    for (auto &s : servers) s.join();
    if (bad) state.SkipWithError("round trip failed");
    // One item is one round trip: with n = 4, an iteration counts 20000 * 4 = 80000 items.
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
        // The dup keeps the connection open even if the peer's own descriptor is closed after the
        // callback. d.join() below must come before accepted is used, as the callback sets it.
        d.serve([&](fake::Peer &p) { accepted = dup(p.fd()); });
        int fd = d.client_socket();
        connect(fd, d.addr(), d.addrlen());
        d.join();
        nodelay(fd);
        nodelay(accepted);
        client[static_cast<std::size_t>(w)] = fd;
        server[static_cast<std::size_t>(w)] = accepted;
    }
    // Built once and shared read-only by all server threads, so that the floor has no encoding
    // cost per reply.
    std::vector<char> reply = bench::get_elem_reply(5);
    std::vector<std::thread> servers;
    for (int w = 0; w < n; ++w) {
        servers.emplace_back([&, w] {
            std::vector<char> buf;
            // The roles are crossed: the connecting end answers, in the library's place, and the
            // accepted end drives as the daemon.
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
            peers.emplace_back([&, w] {
                drive(server[static_cast<std::size_t>(w)], bench::get_elem_request(5, w), bad);
            });
        }
        for (auto &p : peers) p.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // Ends the stream for each server's read_frame; the descriptors are closed only after the
    // joins, when no thread uses them.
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

// ---- Actions: an action init on the control socket, then an action
// callback with five parameters answered with five result values on the
// action socket, beside a raw ping-pong of frames of the same sizes.

constexpr int kActions = 10000;

// Builds {150, 1, Did, 1, ap, 1, 0}. The atom ap matches the actionpoint that BM_ActionRoundTrip
// registers.
std::vector<char> action_init_frame(int did) {
    B b;
    b.tuple(7).i(150).i(1).i(did).i(1).a("ap").i(1).i(0);
    return frame_of(b);
}

// Builds {150, 1, Did, -11, Fd}. The descriptor is part of the frame, and its value can change the
// encoded size, so callers pass a real one.
std::vector<char> action_init_reply_frame(int did, int fd) {
    B b;
    b.tuple(5).i(150).i(1).i(did).i(-11).i(fd);
    return frame_of(b);
}

// {28, 2, Did, -11, ap, 1, 152, [], 1, 0, [[1|7], [], [TagValue x 5]]}
std::vector<char> action_frame(int did) {
    B b;
    b.tuple(11).i(28).i(2).i(did).i(-11).a("ap").i(1).i(152).nil().i(1).i(0);
    b.list(3).tag(1, 7).nil().list(5);
    b.tuple(2).tag(1, 10).i(42);
    b.tuple(2).tag(1, 11).bin("eth0");
    b.tuple(2).tag(1, 12).tuple(2).i(12).i(7);
    b.tuple(2).tag(1, 13).a("true");
    // a_action expects this last parameter to arrive as C_INT64 and rejects the call otherwise.
    b.tuple(2).tag(1, 14).tuple(2).i(9).i(123456789012LL);
    // The first nil ends the list of five values, the second the outer list of three.
    b.nil().nil();
    return frame_of(b);
}

// {28, 2, Did, {hxml, [TagValue x 5]}}: what the action below replies.
std::vector<char> action_reply_frame(int did) {
    // Must mirror the values a_action sends, tag for tag (20 to 24), because BM_ActionRoundTrip
    // compares the sizes.
    B b;
    b.tuple(4).i(28).i(2).i(did).tuple(2).a("hxml").list(5);
    b.tuple(2).tag(1, 20).i(1);
    b.tuple(2).tag(1, 21).bin("up");
    b.tuple(2).tag(1, 22).tuple(2).i(12).i(1500);
    b.tuple(2).tag(1, 23).a("false");
    b.tuple(2).tag(1, 24).tuple(2).i(9).i(98765432101LL);
    b.nil();
    return frame_of(b);
}

// The action socket for a_init, set by BM_ActionRoundTrip before its server threads start.
int g_action_fd = -1;

// Directs the action to the second socket, where drive_actions then sends the call.
int a_init(quorz_user_info *u) {
    quorz_action_set_fd(u, g_action_fd);
    return QUORZ_OK;
}

int a_action(quorz_user_info *u, quorz_xml_tag *, quorz_hkeypath_t *, quorz_tag_value_t *p, int n) {
    // Checks that the parameters of action_frame came through decoding: all five, the last with
    // its 64-bit type.
    if (n != 5 || p[4].v.type != C_INT64) return QUORZ_ERR;
    quorz_tag_value_t r[5] = {};
    for (int i = 0; i < 5; ++i) {
        r[i].tag.ns = 1;
        r[i].tag.tag = static_cast<uint32_t>(20 + i);
    }
    r[0].v.type = C_INT32;
    r[0].v.val.i32 = 1;
    r[1].v.type = C_BUF;
    // The cast only satisfies the non-const field; the literal must never be written to. The size
    // 2 leaves out the terminating zero.
    r[1].v.val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>("up"));
    r[1].v.val.buf.size = 2;
    r[2].v.type = C_UINT32;
    r[2].v.val.u32 = 1500;
    r[3].v.type = C_BOOL;
    r[3].v.val.boolean = 0;
    r[4].v.type = C_INT64;
    r[4].v.val.i64 = 98765432101LL;
    return quorz_action_reply_values(u, r, 5);
}

// The daemon side: kActions actions, each an init on ctl and a callback on
// the action socket, each waiting for its reply. Returns the reply sizes.
void drive_actions(int ctl, int act, const std::vector<char> &init, const std::vector<char> &call,
                   std::atomic<int> &bad, std::size_t sizes[2]) {
    std::vector<char> buf;
    for (int i = 0; i < kActions; ++i) {
        // The init reply must be in before the call is sent: the two sockets are served by
        // different threads, so the call could otherwise overtake its init.
        if (!write_n(ctl, init.data(), init.size()) || !read_frame(ctl, buf)) {
            bad++;
            return;
        }
        // Adds the 4-byte length that read_frame strips, so that the size compares directly with a
        // complete frame.
        sizes[0] = buf.size() + 4;
        if (!write_n(act, call.data(), call.size()) || !read_frame(act, buf)) {
            bad++;
            return;
        }
        sizes[1] = buf.size() + 4;
    }
}

void BM_ActionRoundTrip(benchmark::State &state) {
    Harness h("dp_bench", fake::Family::Tcp4);
    h.connect_control();
    h.connect_worker();
    nodelay(h.ctl_peer);
    nodelay(h.wk_peer[0]);
    g_action_fd = h.wk[0];
    quorz_action_cbs ac{};
    std::snprintf(ac.actionpoint, sizeof ac.actionpoint, "ap");
    ac.init = a_init;
    ac.action = a_action;
    quorz_register_action_callbacks(h.dx, &ac);
    h.recv(h.ctl_peer);
    h.register_done();
    // The control and the action socket, each served by its own thread.
    std::vector<std::thread> servers;
    // Each thread serves one socket and leaves only when that socket ends, so both peers are shut
    // down below before the joins.
    for (int fd : {h.ctl, h.wk[0]}) {
        servers.emplace_back([&h, fd] {
            while (quorz_fd_ready(h.dx, fd) != QUORZ_EOF) {
            }
        });
    }
    std::vector<char> init = action_init_frame(h.did), call = action_frame(h.did);
    std::atomic<int> bad{0};
    std::size_t sizes[2] = {0, 0};
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        drive_actions(h.ctl_peer, h.wk_peer[0], init, call, bad, sizes);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    shutdown(h.ctl_peer, SHUT_RDWR);
    shutdown(h.wk_peer[0], SHUT_RDWR);
    for (auto &s : servers) s.join();
    if (bad) state.SkipWithError("round trip failed");
    // Holds the library's real replies against the hand-built frames, since the raw ping-pong is a
    // fair floor only if the sizes agree.
    if (sizes[0] != action_init_reply_frame(h.did, h.wk[0]).size() ||
        sizes[1] != action_reply_frame(h.did).size())
        state.SkipWithError("the raw replies would differ in size");
    // One item is a whole action, that is two round trips: the init and the call.
    state.SetItemsProcessed(state.iterations() * kActions);
    state.counters["request_bytes"] = static_cast<double>(call.size());
    state.counters["reply_bytes"] = static_cast<double>(sizes[1]);
}

// The same frames answered by raw servers that only read and write: one for
// the control connection, one for the action connection.
void BM_ActionRawPingPong(benchmark::State &state) {
    fake::Daemon d(fake::Family::Tcp4);
    int client[2], server[2];
    // Index 0 stands for the control connection and 1 for the action connection, as in
    // drive_actions.
    for (int k = 0; k < 2; ++k) {
        int accepted = -1;
        d.serve([&](fake::Peer &p) { accepted = dup(p.fd()); });
        int fd = d.client_socket();
        connect(fd, d.addr(), d.addrlen());
        d.join();
        nodelay(fd);
        nodelay(accepted);
        client[k] = fd;
        server[k] = accepted;
    }
    // Built after the connections, because the init reply carries client[1]. The 5 takes the place
    // of h.did.
    const std::vector<char> replies[2] = {action_init_reply_frame(5, client[1]),
                                          action_reply_frame(5)};
    std::vector<std::thread> servers;
    for (int k = 0; k < 2; ++k) {
        servers.emplace_back([&, k] {
            std::vector<char> buf;
            while (read_frame(client[k], buf)) {
                if (!write_n(client[k], replies[k].data(), replies[k].size())) return;
            }
        });
    }
    std::vector<char> init = action_init_frame(5), call = action_frame(5);
    std::atomic<int> bad{0};
    std::size_t sizes[2] = {0, 0};
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        drive_actions(server[0], server[1], init, call, bad, sizes);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    for (int k = 0; k < 2; ++k) shutdown(server[k], SHUT_RDWR);
    for (auto &s : servers) s.join();
    for (int k = 0; k < 2; ++k) {
        close(server[k]);
        close(client[k]);
    }
    if (bad) state.SkipWithError("round trip failed");
    state.SetItemsProcessed(state.iterations() * kActions);
    state.counters["request_bytes"] = static_cast<double>(call.size());
    state.counters["reply_bytes"] = static_cast<double>(sizes[1]);
}

}  // namespace

BENCHMARK(BM_ActionRawPingPong)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ActionRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
// The argument is the number of sockets. Keep the list equal to that of BM_GetElem, so that each
// result has its floor.
BENCHMARK(BM_RawPingPong)
    ->Arg(1)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_GetElem)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
