// A cursor walk over a list of 100,000 entries with maapi_get_objects in
// batches, over loopback TCP against a peer that answers each batch request
// with a reply made once by ei, measured beside a floor: a client that sends
// the same requests and reads the same reply bytes with plain ei into the
// same values (each name copied into a block of its own, as the library
// hands names out). Walks alternate between the two; the counter "ratio" is
// the library's entries per second over the floor's, the median over the
// pairs of walks.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <ei.h>
#include <quorz/maapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_io.h"
#include "maapi_peer.h"

using namespace maapi_bench;

namespace {

constexpr int kEntries = 100000;
constexpr int kValues = 4;  // name, ip, port, enabled
constexpr int kGetObjects = 193;
constexpr int kDestroyCursor = 269;

const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("cursor_bench", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

std::string entry_name(int k) {
    return "server-" + std::to_string(k);
}

// The reply frames of one walk, in batches of batch entries: {Position,
// [[Name, Ip, {11, Port}, Enabled], ...]}, the last one with the position
// atom eol.
std::vector<std::vector<char>> walk_replies(int batch) {
    std::vector<std::vector<char>> frames;
    for (int first = 0; first < kEntries; first += batch) {
        int last = std::min(first + batch, kEntries);
        ei_x_buff x;
        ei_x_new(&x);
        x.index = 8;
        ei_x_encode_version(&x);
        ei_x_encode_tuple_header(&x, 2);
        if (last == kEntries) {
            ei_x_encode_atom(&x, "eol");
        } else {
            std::string key = entry_name(last - 1);
            ei_x_encode_tuple_header(&x, 2);
            ei_x_encode_tuple_header(&x, 2);
            ei_x_encode_atom(&x, "pos");
            ei_x_encode_long(&x, last);
            ei_x_encode_tuple_header(&x, 1);
            ei_x_encode_binary(&x, key.data(), static_cast<long>(key.size()));
        }
        ei_x_encode_list_header(&x, last - first);
        for (int k = first; k < last; ++k) {
            std::string name = entry_name(k);
            ei_x_encode_list_header(&x, kValues);
            ei_x_encode_binary(&x, name.data(), static_cast<long>(name.size()));
            ei_x_encode_tuple_header(&x, 4);
            for (int b : {10, 0, (k >> 8) & 0xFF, k & 0xFF})
                ei_x_encode_ulong(&x, static_cast<unsigned long>(b));
            ei_x_encode_tuple_header(&x, 2);
            ei_x_encode_long(&x, 11);
            ei_x_encode_ulong(&x, static_cast<unsigned long>(1024 + k % 30000));
            ei_x_encode_atom(&x, k % 3 ? "true" : "false");
            ei_x_encode_empty_list(&x);
        }
        ei_x_encode_empty_list(&x);
        put_u32(x.buff, static_cast<uint32_t>(x.index - 4));
        put_u32(x.buff + 4, kGetObjects);
        frames.emplace_back(x.buff, x.buff + x.index);
        ei_x_free(&x);
    }
    return frames;
}

// Answers batch requests with the walk's replies in turn and cursor destroys
// with the operation word alone, until the client closes. It checks each
// request's operation word and version byte, as a daemon would before it
// reads the term.
void walk_peer(int fd, const std::vector<std::vector<char>> *replies) {
    const char destroyed[8] = {0, 0, 0, 4, 0, 0, 1, static_cast<char>(kDestroyCursor & 0xFF)};
    std::vector<char> buf;
    std::size_t next = 0;
    while (bench::read_frame(fd, buf)) {
        if (buf.size() < 9) return;
        uint32_t word;
        std::memcpy(&word, buf.data(), 4);
        int op = static_cast<int>(ntohl(word) & 0x7FFFFFFF);
        int index = 8, version = 0;
        if (ei_decode_version(buf.data(), &index, &version) < 0) return;
        if (op == kDestroyCursor) {
            if (!bench::write_n(fd, destroyed, sizeof destroyed)) return;
            continue;
        }
        const std::vector<char> &reply = (*replies)[next];
        next = (next + 1) % replies->size();
        if (!bench::write_n(fd, reply.data(), reply.size())) return;
    }
}

void free_values(quorz_value_t *v, int n) {
    for (int k = 0; k < n; ++k) quorz_free_value(&v[k]);
}

// One walk with the library; the number of entries read, -1 on a failure.
long library_walk(int fd, int batch, std::vector<quorz_value_t> &values) {
    maapi_cursor mc;
    if (maapi_init_cursor(fd, kTh, &mc, "/servers/server") != QUORZ_OK) return -1;
    long entries = 0;
    while (mc.n != 0) {
        int nobj = batch;
        int r = maapi_get_objects(&mc, values.data(), kValues, &nobj);
        if (r < 0) return -1;
        entries += nobj;
        free_values(values.data(), nobj * kValues);
    }
    return entries;
}

// The floor's value of one item, read with ei as the library reads it.
bool decode_value(const char *buf, int *index, quorz_value_t *v) {
    int type = 0, size = 0, arity = 0;
    ei_get_type(buf, index, &type, &size);
    if (type == ERL_BINARY_EXT) {
        auto *p = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(size) + 1));
        long len = 0;
        if (!p || ei_decode_binary(buf, index, p, &len) < 0) return false;
        p[len] = 0;
        v->type = C_BUF;
        v->val.buf.ptr = p;
        v->val.buf.size = static_cast<unsigned>(len);
        return true;
    }
    if (type == ERL_ATOM_EXT || type == ERL_SMALL_ATOM_EXT || type == ERL_ATOM_UTF8_EXT ||
        type == ERL_SMALL_ATOM_UTF8_EXT) {
        char atom[MAXATOMLEN_UTF8];
        if (ei_decode_atom(buf, index, atom) < 0) return false;
        v->type = C_BOOL;
        v->val.boolean = std::strcmp(atom, "true") == 0;
        return true;
    }
    if (ei_decode_tuple_header(buf, index, &arity) < 0) return false;
    unsigned long a[4];
    if (arity == 4) {
        for (unsigned long &b : a)
            if (ei_decode_ulong(buf, index, &b) < 0) return false;
        v->type = C_IPV4;
        unsigned char bytes[4] = {
            static_cast<unsigned char>(a[0]), static_cast<unsigned char>(a[1]),
            static_cast<unsigned char>(a[2]), static_cast<unsigned char>(a[3])};
        std::memcpy(&v->val.ip, bytes, 4);
        return true;
    }
    long kind = 0;
    unsigned long port = 0;
    if (arity != 2 || ei_decode_long(buf, index, &kind) < 0 ||
        ei_decode_ulong(buf, index, &port) < 0)
        return false;
    v->type = C_UINT16;
    v->val.u16 = static_cast<uint16_t>(port);
    return true;
}

// One walk with plain ei: the same request bytes out, the same replies read
// into the same values. The number of entries read, -1 on a failure.
long floor_walk(int fd, const std::vector<char> &request, std::vector<quorz_value_t> &values) {
    std::vector<char> buf;
    long entries = 0;
    for (;;) {
        if (!bench::write_n(fd, request.data(), request.size()) || !bench::read_frame(fd, buf))
            return -1;
        const char *term = buf.data() + 4;
        int index = 0, version = 0, arity = 0, n = 0;
        if (ei_decode_version(term, &index, &version) < 0 ||
            ei_decode_tuple_header(term, &index, &arity) < 0)
            return -1;
        int type = 0, size = 0;
        ei_get_type(term, &index, &type, &size);
        bool ended = type == ERL_ATOM_EXT || type == ERL_SMALL_ATOM_EXT ||
                     type == ERL_ATOM_UTF8_EXT || type == ERL_SMALL_ATOM_UTF8_EXT;
        if (ei_skip_term(term, &index) < 0 || ei_decode_list_header(term, &index, &n) < 0)
            return -1;
        for (int o = 0; o < n; ++o) {
            int count = 0;
            if (ei_decode_list_header(term, &index, &count) < 0 || count != kValues) return -1;
            for (int k = 0; k < kValues; ++k)
                if (!decode_value(term, &index, &values[static_cast<std::size_t>(o) * kValues + k]))
                    return -1;
            ei_skip_term(term, &index);  // []
        }
        entries += n;
        free_values(values.data(), n * kValues);
        if (ended) break;
    }
    // The destroy that ends a walk.
    const char destroy[15] = {0,
                              0,
                              0,
                              11,
                              0,
                              0,
                              1,
                              static_cast<char>(kDestroyCursor & 0xFF),
                              0,
                              0,
                              0,
                              kTh,
                              static_cast<char>(131),
                              97,
                              1};
    return bench::write_n(fd, destroy, sizeof destroy) && bench::read_frame(fd, buf) ? entries : -1;
}

void BM_CursorWalk(benchmark::State &state) {
    const int batch = static_cast<int>(state.range(0));
    std::vector<std::vector<char>> replies = walk_replies(batch);
    TcpPair lib, raw;
    std::thread lib_peer(walk_peer, lib.server, &replies);
    std::thread raw_peer(walk_peer, raw.server, &replies);
    std::vector<quorz_value_t> values(static_cast<std::size_t>(batch) * kValues);
    // The floor's batch request: as long as the library's.
    std::vector<char> request = raw_frame(64);
    put_u32(request.data() + 4, kGetObjects);
    put_u32(request.data() + 8, kTh);
    request[12] = static_cast<char>(131);

    using clock = std::chrono::steady_clock;
    double lib_time = 0, raw_time = 0;
    long lib_entries = 0, raw_entries = 0;
    bool ok = true;
    std::vector<double> ratios;
    auto timed = [](auto walk) {
        auto t0 = clock::now();
        long n = walk();
        return std::pair{n, std::chrono::duration<double>(clock::now() - t0).count()};
    };
    for (auto _ : state) {
        auto lib_walk = [&] { return library_walk(lib.client, batch, values); };
        auto floor = [&] { return floor_walk(raw.client, request, values); };
        std::pair<long, double> l, r;
        if (ratios.size() % 2) {
            r = timed(floor);
            l = timed(lib_walk);
        } else {
            l = timed(lib_walk);
            r = timed(floor);
        }
        ok &= l.first == kEntries && r.first == kEntries;
        lib_entries += l.first;
        raw_entries += r.first;
        lib_time += l.second;
        raw_time += r.second;
        ratios.push_back(r.second / l.second);
        state.SetIterationTime(l.second);
    }
    shutdown(lib.client, SHUT_WR);
    shutdown(raw.client, SHUT_WR);
    lib_peer.join();
    raw_peer.join();
    if (!ok) state.SkipWithError("a walk failed");
    state.SetItemsProcessed(lib_entries);
    state.counters["library_entries_per_s"] = static_cast<double>(lib_entries) / lib_time;
    state.counters["floor_entries_per_s"] = static_cast<double>(raw_entries) / raw_time;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.counters["reply_bytes"] = static_cast<double>(replies[0].size());
}

BENCHMARK(BM_CursorWalk)->Arg(100)->Arg(1000)->UseManualTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
