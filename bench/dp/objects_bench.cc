// Bulk object replies: a provider serves a list of 100,000 entries of five
// leaves through get_next_object and quorz_data_reply_next_object_arrays,
// a batch of objects per reply; the daemon side, written with ei, walks the
// whole list and decodes every value of every reply. The floor is a raw
// server that replays the library's own reply frames, recorded beforehand,
// to the same daemon side: the difference is the provider's work.
//
// Report floor / library time per batch size (10, 100, 1,000): the Turns
// rows, where both sides alternate, are the figure of record.
#include <benchmark/benchmark.h>
#include <ei.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "bench_io.h"
#include "dp_peer.h"
#include "objects_table.h"
#include "provider.h"

using namespace dptest;

namespace {

constexpr int kEntries = bench::kObjectEntries;

const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("objects_bench", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

int g_batch = 100;

// Serves entries from next (-1: the first) on, g_batch of them, the end of
// the list marked by a last object without values.
int c_get_next_object(quorz_trans_ctx *t, quorz_hkeypath_t *, long next) {
    static thread_local std::vector<quorz_next_object> objs;
    int start = next < 0 ? 0 : static_cast<int>(next);
    bench::object_table().batch(start, std::min(g_batch, kEntries - start), objs);
    return quorz_data_reply_next_object_arrays(t, objs.data(), static_cast<int>(objs.size()), 0);
}

// Decodes one value term as the daemon would; false on a shape it does not
// know.
bool decode_value(const char *buf, int *index, uint64_t &sum) {
    int type, size;
    if (ei_get_type(buf, index, &type, &size) < 0) return false;
    switch (type) {
        case ERL_SMALL_INTEGER_EXT:
        case ERL_INTEGER_EXT: {
            long v;
            if (ei_decode_long(buf, index, &v) < 0) return false;
            sum += static_cast<uint64_t>(v);
            return true;
        }
        case ERL_SMALL_BIG_EXT: {
            unsigned long long v;
            if (ei_decode_ulonglong(buf, index, &v) < 0) return false;
            sum += v;
            return true;
        }
        case ERL_BINARY_EXT: {
            char bytes[256];
            long len;
            if (size > static_cast<int>(sizeof bytes) ||
                ei_decode_binary(buf, index, bytes, &len) < 0)
                return false;
            sum += static_cast<uint64_t>(len);
            return true;
        }
        case ERL_ATOM_EXT:
        case ERL_SMALL_ATOM_EXT:
        case ERL_ATOM_UTF8_EXT:
        case ERL_SMALL_ATOM_UTF8_EXT: {
            char atom[MAXATOMLEN_UTF8];
            if (ei_decode_atom(buf, index, atom) < 0) return false;
            sum += atom[0] == 't';
            return true;
        }
        case ERL_SMALL_TUPLE_EXT: {
            int arity;
            if (ei_decode_tuple_header(buf, index, &arity) < 0) return false;
            for (int k = 0; k < arity; ++k) {
                if (!decode_value(buf, index, sum)) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

// One reply of the walk: {28, Ref, Did, {[{{Tid, Next}, [V...]} | false ...], Extra}}.
// Sets next to the last object's next and done at the end of the list;
// false on a reply of another shape.
bool decode_reply(const std::vector<char> &frame, long &next, bool &done, int &entries,
                  uint64_t &sum) {
    const char *buf = frame.data();
    int index = 0, version, arity, n;
    long op;
    if (ei_decode_version(buf, &index, &version) < 0 ||
        ei_decode_tuple_header(buf, &index, &arity) < 0 || arity != 4 ||
        ei_decode_long(buf, &index, &op) < 0 || op != 28 || ei_skip_term(buf, &index) < 0 ||
        ei_skip_term(buf, &index) < 0 || ei_decode_tuple_header(buf, &index, &arity) < 0 ||
        arity != 2 || ei_decode_list_header(buf, &index, &n) < 0)
        return false;
    for (int k = 0; k < n; ++k) {
        int type, size;
        ei_get_type(buf, &index, &type, &size);
        if (type != ERL_SMALL_TUPLE_EXT) {  // false: the end of the list
            done = true;
            if (ei_skip_term(buf, &index) < 0) return false;
            continue;
        }
        long tid;
        int values;
        if (ei_decode_tuple_header(buf, &index, &arity) < 0 ||
            ei_decode_tuple_header(buf, &index, &arity) < 0 || arity != 2 ||
            ei_decode_long(buf, &index, &tid) < 0 || ei_decode_long(buf, &index, &next) < 0 ||
            ei_decode_list_header(buf, &index, &values) < 0)
            return false;
        for (int v = 0; v < values; ++v) {
            if (!decode_value(buf, &index, sum)) return false;
        }
        if (values > 0 && ei_skip_term(buf, &index) < 0) return false;  // []
        ++entries;
    }
    if (next == kEntries) done = true;
    return true;
}

// The daemon side: walks the whole list on fd. Appends the reply frames to
// record when given. False when a round trip fails or the list is short.
bool walk(int fd, int did, std::vector<std::vector<char>> *record, uint64_t &sum) {
    long next = -1;
    bool done = false;
    int entries = 0;
    std::vector<char> reply;
    while (!done) {
        std::vector<char> req = bench::next_object_request(did, next);
        if (!bench::write_n(fd, req.data(), req.size()) || !bench::read_frame(fd, reply) ||
            !decode_reply(reply, next, done, entries, sum))
            return false;
        if (record) record->push_back(reply);
    }
    return entries == kEntries;
}

void nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A provider on a worker socket, served by its own thread.
struct Provider {
    Harness h{"objects_bench", fake::Family::Tcp4};
    std::thread server;

    explicit Provider(int batch) {
        g_batch = batch;
        quorz_data_cbs dc{};
        dc.get_next_object = c_get_next_object;
        bench::start_provider(h, dc);
        nodelay(h.wk_peer[0]);
        server = std::thread([this] {
            while (quorz_fd_ready(h.dx, h.wk[0]) != QUORZ_EOF) {
            }
        });
    }
    ~Provider() {
        shutdown(h.wk_peer[0], SHUT_RDWR);
        server.join();
    }
    int peer() const { return h.wk_peer[0]; }
};

void BM_Library(benchmark::State &state) {
    (void)bench::object_table();
    Provider p(static_cast<int>(state.range(0)));
    uint64_t sum = 0;
    for (auto _ : state) {
        if (!walk(p.peer(), p.h.did, nullptr, sum)) {
            state.SkipWithError("walk failed");
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// A raw server that replays recorded reply frames, one per request read,
// round and round, on a socket pair of its own.
class Replay {
  public:
    // frames as walk records them: bodies without their length prefix.
    explicit Replay(std::vector<std::vector<char>> frames) : frames_(std::move(frames)) {
        // The replayed frames carry their length prefix again.
        for (auto &f : frames_) {
            auto n = static_cast<uint32_t>(f.size());
            char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
            f.insert(f.begin(), len, len + 4);
        }
        d_.serve([&](fake::Peer &peer) { peer_ = dup(peer.fd()); });
        server_ = d_.client_socket();
        connect(server_, d_.addr(), d_.addrlen());
        d_.join();
        nodelay(server_);
        nodelay(peer_);
        thread_ = std::thread([this] {
            std::vector<char> req;
            std::size_t k = 0;
            while (bench::read_frame(server_, req)) {
                const auto &f = frames_[k];
                if (!bench::write_n(server_, f.data(), f.size())) return;
                k = (k + 1) % frames_.size();
            }
        });
    }
    ~Replay() {
        shutdown(peer_, SHUT_RDWR);
        thread_.join();
        close(peer_);
        close(server_);
    }
    Replay(const Replay &) = delete;
    Replay &operator=(const Replay &) = delete;
    // The daemon side's end.
    int peer() const { return peer_; }

  private:
    std::vector<std::vector<char>> frames_;
    fake::Daemon d_{fake::Family::Tcp4};
    int server_ = -1;
    int peer_ = -1;
    std::thread thread_;
};

// The same walk against a server that replays the library's reply frames.
void BM_ReplayFloor(benchmark::State &state) {
    std::vector<std::vector<char>> frames;
    uint64_t sum = 0;
    int did;
    {
        Provider p(static_cast<int>(state.range(0)));
        did = p.h.did;
        if (!walk(p.peer(), did, &frames, sum)) {
            state.SkipWithError("recording failed");
            return;
        }
    }
    Replay replay(std::move(frames));
    for (auto _ : state) {
        if (!walk(replay.peer(), did, nullptr, sum)) {
            state.SkipWithError("walk failed");
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// Seconds that one walk takes; negative when it fails.
double timed_walk(int fd, int did, uint64_t &sum) {
    auto start = std::chrono::steady_clock::now();
    bool ok = walk(fd, did, nullptr, sum);
    auto end = std::chrono::steady_clock::now();
    return ok ? std::chrono::duration<double>(end - start).count() : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The library and its replay floor taking turns, walk by walk, so that each
// ratio compares walks run moments apart: the two benchmarks above run
// minutes apart, and drift on a busy machine lands on one side. Each pass
// walks both (the first of the two alternating); the counter is the median
// of the per-pass ratios floor time / library time.
void BM_Turns(benchmark::State &state) {
    Provider p(static_cast<int>(state.range(0)));
    std::vector<std::vector<char>> frames;
    uint64_t sum = 0;
    if (!walk(p.peer(), p.h.did, &frames, sum)) {
        state.SkipWithError("recording failed");
        return;
    }
    Replay replay(std::move(frames));
    std::vector<double> ratio;
    bool floor_first = true;
    for (auto _ : state) {
        double f, l;
        if (floor_first) {
            f = timed_walk(replay.peer(), p.h.did, sum);
            l = timed_walk(p.peer(), p.h.did, sum);
        } else {
            l = timed_walk(p.peer(), p.h.did, sum);
            f = timed_walk(replay.peer(), p.h.did, sum);
        }
        floor_first = !floor_first;
        if (f < 0 || l < 0) {
            state.SkipWithError("walk failed");
            break;
        }
        ratio.push_back(f / l);
        state.SetIterationTime(f + l);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["floor/library"] = median(ratio);
}

}  // namespace

BENCHMARK(BM_ReplayFloor)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Library)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
// The figure of record.
BENCHMARK(BM_Turns)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(15)->Unit(
    benchmark::kMillisecond);
BENCHMARK_MAIN();
