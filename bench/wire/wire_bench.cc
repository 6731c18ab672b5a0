// A request/reply round trip over loopback TCP through quorz_request (a
// keypath out, a value term back), beside a raw ping-pong of frames of the
// same sizes with plain write/read and no term work (the floor).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <ei.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "wire/wire.h"
#include "value/value_term.h"

#include "bench_io.h"

namespace {

using bench::read_frame;
using bench::read_n;
using bench::write_n;

// A connected loopback TCP pair with TCP_NODELAY on both ends.
struct TcpPair {
    int client = -1, server = -1;
    TcpPair() {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(l, 1);
        socklen_t len = sizeof a;
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len);
        client = socket(AF_INET, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a);
        server = accept(l, nullptr, nullptr);
        close(l);
        int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~TcpPair() {
        close(client);
        close(server);
    }
};

// The peer: reads each request, decodes its operation word and keypath with
// ei, answers with a value term made by ei.
void ei_peer(int fd, std::size_t *request_size, std::size_t *reply_size) {
    ei_x_buff reply;
    ei_x_new(&reply);
    reply.index = 4 + 4;
    ei_x_encode_version(&reply);
    ei_x_encode_tuple_header(&reply, 2);
    ei_x_encode_long(&reply, 12);
    ei_x_encode_ulong(&reply, 1001);
    uint32_t len = static_cast<uint32_t>(reply.index - 4);
    uint32_t be = htonl(len), op = htonl(166);
    std::memcpy(reply.buff, &be, 4);
    std::memcpy(reply.buff + 4, &op, 4);
    *reply_size = static_cast<std::size_t>(reply.index);
    std::vector<char> buf(4096);
    for (;;) {
        char hdr[4];
        if (!read_n(fd, hdr, 4)) break;
        uint32_t n;
        std::memcpy(&n, hdr, 4);
        n = ntohl(n);
        if (!read_n(fd, buf.data(), n)) break;
        *request_size = n + 4;
        int index = 8, version, arity;
        ei_decode_version(buf.data(), &index, &version);
        ei_decode_list_header(buf.data(), &index, &arity);
        ei_skip_term(buf.data(), &index);
        if (write(fd, reply.buff, static_cast<std::size_t>(reply.index)) < 0) break;
    }
    ei_x_free(&reply);
}

void keypath_term(OutTerm &t) {
    // /a:users/user{alice}/uid, leaf first
    t.list_header(4);
    t.uint64(1587813883);
    t.tuple_header(1);
    t.binary(std::string_view("alice"));
    t.uint64(21);
    t.cons_header();
    t.uint64(1745673955);
    t.uint64(20);
    t.nil();
}

void BM_Request_Library(benchmark::State &state) {
    quorz_init("bench", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    TcpPair pair;
    std::size_t req = 0, rep = 0;
    std::thread peer(ei_peer, pair.server, &req, &rep);
    for (auto _ : state) {
        OutTerm path;
        keypath_term(path);
        quorz_value_t v;
        quorz_request_value(pair.client, 166, 3, false, &v, &path);
        benchmark::DoNotOptimize(v.val.u32);
    }
    shutdown(pair.client, SHUT_WR);
    peer.join();
    state.counters["request_bytes"] = static_cast<double>(req);
    state.counters["reply_bytes"] = static_cast<double>(rep);
}

std::vector<char> frame_of(std::size_t total) {
    std::vector<char> f(total, 7);
    uint32_t n = htonl(static_cast<uint32_t>(total - 4));
    std::memcpy(f.data(), &n, 4);
    return f;
}

// The floor: frames of the same sizes written and read the same way (one
// write, then length and body reads), with no term work at all.
void BM_Request_RawPingPong(benchmark::State &state) {
    TcpPair pair;
    const std::size_t req = static_cast<std::size_t>(state.range(0));
    const std::size_t rep = static_cast<std::size_t>(state.range(1));
    std::thread peer([&] {
        std::vector<char> in, out = frame_of(rep);
        while (read_frame(pair.server, in)) {
            if (write(pair.server, out.data(), out.size()) < 0) break;
        }
    });
    std::vector<char> out = frame_of(req), in;
    for (auto _ : state) {
        if (write(pair.client, out.data(), out.size()) < 0) break;
        read_frame(pair.client, in);
    }
    shutdown(pair.client, SHUT_WR);
    peer.join();
}

BENCHMARK(BM_Request_Library)->UseRealTime();
// Sizes of the library's frames (printed as counters by the run above).
BENCHMARK(BM_Request_RawPingPong)->Args({50, 18})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
