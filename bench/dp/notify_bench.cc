// Notifications and events against their floors, each pair measured in the
// same run on the same socket:
// - sending notifications of one stream (10 tag/values each) through the
//   library to a daemon-side reader that walks every frame with ei, beside
//   raw writes of the very same frames to the same reader;
// - reading a mixed stream of events through the library into event records,
//   beside reading the same frames and decoding them with plain ei.
// Each benchmark reports its rate, the floor's rate and their ratio.
#include <benchmark/benchmark.h>
#include <ei.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "bench_io.h"
#include "dp_peer.h"

using namespace dptest;
using Clock = std::chrono::steady_clock;

namespace {

using bench::read_frame;
using bench::write_n;

constexpr int kBatch = 20000;

const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("notify_bench", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

const quorz_datetime kAt = {2024, 5, 6, 7, 8, 9, 123456, 2, 0};

// Walks one term with ei, copying texts out as a decoder would; false on a
// malformed term.
bool ei_walk(const char *b, int *index) {
    int type = 0, size = 0;
    if (ei_get_type(b, index, &type, &size) < 0) return false;
    switch (type) {
        case ERL_SMALL_INTEGER_EXT:
        case ERL_INTEGER_EXT:
        case ERL_SMALL_BIG_EXT: {
            long long v;
            return ei_decode_longlong(b, index, &v) == 0;
        }
        case ERL_ATOM_EXT:
        case ERL_SMALL_ATOM_EXT:
        case ERL_ATOM_UTF8_EXT:
        case ERL_SMALL_ATOM_UTF8_EXT: {
            char atom[MAXATOMLEN_UTF8];
            return ei_decode_atom(b, index, atom) == 0;
        }
        case ERL_BINARY_EXT: {
            static thread_local char text[65536];
            long len;
            if (size >= static_cast<int>(sizeof text)) return ei_skip_term(b, index) == 0;
            return ei_decode_binary(b, index, text, &len) == 0;
        }
        case ERL_SMALL_TUPLE_EXT:
        case ERL_LARGE_TUPLE_EXT: {
            int arity;
            if (ei_decode_tuple_header(b, index, &arity) < 0) return false;
            for (int k = 0; k < arity; ++k)
                if (!ei_walk(b, index)) return false;
            return true;
        }
        case ERL_LIST_EXT: {
            int n;
            if (ei_decode_list_header(b, index, &n) < 0) return false;
            for (int k = 0; k < n; ++k)
                if (!ei_walk(b, index)) return false;
            return ei_walk(b, index);  // the tail
        }
        default:
            return ei_skip_term(b, index) == 0;
    }
}

// The daemon side: reads count frames of word 15 and walks each with ei.
void notification_reader(int fd, int count, std::atomic<int> &bad) {
    std::vector<char> body;
    for (int k = 0; k < count; ++k) {
        int index = 4, version;
        if (!read_frame(fd, body) || body.size() < 5 ||
            ei_decode_version(body.data(), &index, &version) < 0 || !ei_walk(body.data(), &index)) {
            bad++;
            return;
        }
    }
}

// A notification of 10 tag/values: a container with eight leaves.
std::vector<quorz_tag_value_t> ten_values() {
    static const char *const kTexts[] = {"eth0", "up", "1000baseT", "full"};
    std::vector<quorz_tag_value_t> tv(10);
    tv[0].tag = {100, 7};
    tv[0].v.type = C_XMLBEGIN;
    tv[0].v.val.xmltag = {100, 7};
    for (int k = 1; k <= 8; ++k) {
        tv[k].tag = {static_cast<uint32_t>(100 + k), 7};
        if (k <= 4) {
            tv[k].v.type = C_BUF;
            tv[k].v.val.buf.size = static_cast<uint32_t>(std::strlen(kTexts[k - 1]));
            tv[k].v.val.buf.ptr =
                reinterpret_cast<unsigned char *>(const_cast<char *>(kTexts[k - 1]));
        } else {
            tv[k].v.type = C_UINT64;
            tv[k].v.val.u64 = 1000000007ull * static_cast<uint64_t>(k);
        }
    }
    tv[9].tag = {100, 7};
    tv[9].v.type = C_XMLEND;
    tv[9].v.val.xmltag = {100, 7};
    return tv;
}

// CPU time of the calling thread, in seconds.
double thread_cpu() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void BM_NotificationSend(benchmark::State &state) {
    Harness h("notify_bench", fake::Family::Tcp4);
    h.connect_control();
    int w = h.connect_worker();
    int fd = h.wk[static_cast<std::size_t>(w)];
    int peer = h.wk_peer[static_cast<std::size_t>(w)];
    nodelay(peer);
    quorz_notification_stream_cbs sc{};
    std::snprintf(sc.streamname, sizeof sc.streamname, "interfaces");
    sc.fd = fd;
    quorz_notification_ctx *live = nullptr;
    quorz_register_notification_stream(h.dx, &sc, &live);
    h.recv(h.ctl_peer);
    h.register_done();
    auto tv = ten_values();
    // The frame the library sends, taken as the raw writer's frame.
    quorz_notification_send(live, &kAt, tv.data(), 10);
    std::vector<char> body;
    read_frame(peer, body);
    std::vector<char> frame(4 + body.size());
    uint32_t n = htonl(static_cast<uint32_t>(body.size()));
    std::memcpy(frame.data(), &n, 4);
    std::memcpy(frame.data() + 4, body.data(), body.size());

    // One batch of either side, timed the same way: a fresh reader, then
    // kBatch sends; the wall time ends when the reader has walked the last
    // frame, the CPU time is the sending thread's.
    std::atomic<int> bad{0};
    auto batch = [&](auto send, double &wall, double &cpu) {
        std::thread reader(notification_reader, peer, kBatch, std::ref(bad));
        auto t0 = Clock::now();
        double c0 = thread_cpu();
        for (int k = 0; k < kBatch; ++k) send();
        cpu += thread_cpu() - c0;
        reader.join();
        wall += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    auto raw = [&] {
        if (!write_n(fd, frame.data(), frame.size())) bad++;
    };
    auto lib = [&] {
        if (quorz_notification_send(live, &kAt, tv.data(), 10) != QUORZ_OK) bad++;
    };
    // A fresh connection starts slow (TCP's first round trips, buffers not
    // grown yet): one untimed batch of each side first, so that this falls
    // on neither side's figure.
    double unused_s = 0, unused_cpu = 0;
    batch(raw, unused_s, unused_cpu);
    batch(lib, unused_s, unused_cpu);

    double lib_s = 0, raw_s = 0, lib_cpu = 0, raw_cpu = 0;
    for (auto _ : state) {
        batch(raw, raw_s, raw_cpu);
        double before = lib_s;
        batch(lib, lib_s, lib_cpu);
        state.SetIterationTime(lib_s - before);
    }
    if (bad) state.SkipWithError("a frame did not arrive whole");
    double total = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(total));
    state.counters["notifs_per_s"] = total / lib_s;
    state.counters["raw_per_s"] = total / raw_s;
    state.counters["ratio"] = raw_s / lib_s;
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
    // The sending thread's CPU time per message: the library's own cost
    // beside the plain write, whatever the reader's speed.
    state.counters["send_cpu_ns"] = lib_cpu / total * 1e9;
    state.counters["write_cpu_ns"] = raw_cpu / total * 1e9;
}

// ---- Events ----

void session(B &b) {
    session_term(b, 9, "bob");
}

void datetime(B &b) {
    b.tuple(2).i(C_DATETIME).tuple(9).i(2024).i(5).i(6).i(7).i(8).i(9).i(10).i(2).i(0);
}

// One frame of each kind in the mix.
std::vector<std::vector<char>> event_frames() {
    std::vector<B> events(12);
    events[0].tuple(5).i(1).i(7).bin("configuration changed").i(8).bin("by admin via cli");
    events[1].tuple(4).i(2).i(3).i(4).bin("daemon started");
    events[2].tuple(5).i(8).i(1);
    session(events[2]);
    events[2].i(2).i(3);
    events[3].tuple(7).i(16).i(2);
    session(events[3]);
    events[3].i(77).i(5).bin("label").bin("comment");
    events[4].tuple(2).i(64).tuple(2).i(2).tuple(2).bin("node-a").tuple(4).i(10).i(0).i(0).i(1);
    events[5].tuple(2).i(128).tuple(2).i(4).bin("upgrade");
    events[6].tuple(5).i(256).i(2).i(9).tuple(4).i(10).i(0).i(0).i(3).i(830);
    B &snmp = events[7];
    snmp.tuple(2).i(512).tuple(10).i(2).i(11).tuple(4).i(10).i(0).i(0).i(4).i(161).i(1).i(2).i(2);
    snmp.list(2).tuple(2).tuple(3).i(1).i(5).bin("sysName").bin("box");
    snmp.tuple(2).tuple(3).i(2).i(6).list(4).i(1).i(3).i(6).i(1).nil().bin("v").nil();
    snmp.a("x").nil();
    events[8].tuple(4).i(1024).i(5).bin("ctx");
    session(events[8]);
    events[9].tuple(5).i(0x10000).i(1).i(2).i(3).bin("commit queue item 42 completed");
    B &stream = events[10];
    stream.tuple(2).i(0x80000).tuple(2);
    datetime(stream);
    stream.list(10).tuple(2).tag(7, 100).a("start");
    for (int k = 1; k <= 8; ++k) stream.tuple(2).tag(7, 100 + k).bin("value" + std::to_string(k));
    stream.tuple(2).tag(7, 100).a("stop").nil();
    B &progress = events[11];
    progress.tuple(10).i(0x400000).i(1);
    datetime(progress);
    progress.bin("commit").i(1234567890123LL).list(2).bin("a").bin("b").nil().a("none");
    progress.list(1).tuple(2).bin("n").bin("v").nil().list(1).tuple(2).bin("k").i(7).nil();
    progress.a("none");
    std::vector<std::vector<char>> frames;
    for (const B &b : events) {
        const fake::Term &t = b.term();
        std::vector<char> f(4 + static_cast<std::size_t>(t.size()));
        uint32_t n = htonl(static_cast<uint32_t>(t.size()));
        std::memcpy(f.data(), &n, 4);
        std::memcpy(f.data() + 4, t.data(), static_cast<std::size_t>(t.size()));
        frames.push_back(std::move(f));
    }
    return frames;
}

// The daemon side: writes the mix round robin, count events.
void event_writer(int fd, const std::vector<std::vector<char>> &frames, int count) {
    for (int k = 0; k < count; ++k) {
        const auto &f = frames[static_cast<std::size_t>(k) % frames.size()];
        if (!write_n(fd, f.data(), f.size())) return;
    }
}

void BM_EventRead(benchmark::State &state) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    auto frames = event_frames();
    static quorz_event_notification ev;
    int bad = 0;
    double lib_s = 0, floor_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::thread w1(event_writer, sv[1], std::cref(frames), kBatch);
        std::vector<char> body;
        for (int k = 0; k < kBatch; ++k) {
            int index = 0, version;
            if (!read_frame(sv[0], body) || ei_decode_version(body.data(), &index, &version) < 0 ||
                !ei_walk(body.data(), &index))
                bad++;
        }
        w1.join();
        auto t1 = Clock::now();
        std::thread w2(event_writer, sv[1], std::cref(frames), kBatch);
        for (int k = 0; k < kBatch; ++k) {
            if (quorz_read_event_notification(sv[0], &ev) != QUORZ_OK) {
                bad++;
                continue;
            }
            if (ev.type == QUORZ_EVENT_COMMIT) std::free(ev.ev.commit.tctx);
            quorz_free_event_notification(&ev);
        }
        w2.join();
        auto t2 = Clock::now();
        floor_s += std::chrono::duration<double>(t1 - t0).count();
        double lib = std::chrono::duration<double>(t2 - t1).count();
        lib_s += lib;
        state.SetIterationTime(lib);
    }
    close(sv[0]);
    close(sv[1]);
    if (bad) state.SkipWithError("an event did not decode");
    double total = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(total));
    state.counters["events_per_s"] = total / lib_s;
    state.counters["ei_per_s"] = total / floor_s;
    state.counters["ratio"] = floor_s / lib_s;
}

}  // namespace

BENCHMARK(BM_NotificationSend)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EventRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
