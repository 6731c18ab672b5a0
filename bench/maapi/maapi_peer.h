// The daemon's side of the management benchmarks: a loopback TCP pair, a
// peer that reads each request's operation word and version byte and
// answers with a reply made once by ei, and a raw peer that only moves
// frames of the same sizes. Neither walks the request's term (ei_skip_term
// on a 20-leaf request costs the peer about as much as the library spends
// on the whole request), so the difference between the two is the
// library's alone; the protocol tests check what the requests hold. Also
// the client's requests: a leaf with maapi_get_elem and 20 leaves with
// maapi_get_values.
#pragma once

#include <arpa/inet.h>
#include <ei.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <quorz/maapi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "bench_io.h"

namespace maapi_bench {

constexpr int kTh = 7;
constexpr int kLeaves = 20;
constexpr uint32_t kNs = 0x2f5e1a07;
constexpr int kGetElem = 166;  // the operation codes the peer answers
constexpr int kGetValues = 194;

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
    TcpPair(const TcpPair &) = delete;
    TcpPair &operator=(const TcpPair &) = delete;
};

inline void put_u32(char *at, uint32_t v) {
    uint32_t be = htonl(v);
    std::memcpy(at, &be, 4);
}

// An integer as the daemon's VM writes one that fits 32 bits (INTEGER_EXT;
// ei would write a bignum above 2^27).
inline void encode_int32(ei_x_buff *x, int32_t v) {
    char b[5] = {98};
    put_u32(b + 1, static_cast<uint32_t>(v));
    ei_x_append_buf(x, b, 5);
}

// A reply frame (length, operation word, term) made by ei.
inline std::vector<char> reply_frame(int op, bool values) {
    ei_x_buff x;
    ei_x_new(&x);
    x.index = 8;
    ei_x_encode_version(&x);
    if (!values) {
        ei_x_encode_tuple_header(&x, 2);  // {C_UINT16, 80}
        ei_x_encode_long(&x, 11);
        ei_x_encode_ulong(&x, 80);
    } else {
        ei_x_encode_list_header(&x, kLeaves);
        for (int k = 0; k < kLeaves; ++k) {
            ei_x_encode_tuple_header(&x, 2);
            ei_x_encode_list_header(&x, 1);
            encode_int32(&x, static_cast<int32_t>(kNs));
            ei_x_encode_ulong(&x, 100 + static_cast<unsigned long>(k));
            if (k % 4 == 0) {
                ei_x_encode_binary(&x, "server-name", 11);
            } else if (k % 4 == 1) {
                ei_x_encode_tuple_header(&x, 4);
                for (int b : {10, 0, 0, k}) ei_x_encode_ulong(&x, static_cast<unsigned long>(b));
            } else {
                ei_x_encode_tuple_header(&x, 2);
                ei_x_encode_long(&x, 11);
                ei_x_encode_ulong(&x, 1000 + static_cast<unsigned long>(k));
            }
        }
        ei_x_encode_empty_list(&x);
    }
    put_u32(x.buff, static_cast<uint32_t>(x.index - 4));
    put_u32(x.buff + 4, static_cast<uint32_t>(op));
    std::vector<char> out(x.buff, x.buff + x.index);
    ei_x_free(&x);
    return out;
}

// Answers every request on fd until the client closes: reads the
// operation word and checks the handle and the version byte, then writes the
// prepared reply of that operation. request_size is set to the size of the
// last request frame.
inline void ei_peer(int fd, std::size_t *request_size) {
    std::vector<char> elem = reply_frame(kGetElem, false);
    std::vector<char> values = reply_frame(kGetValues, true);
    std::vector<char> buf;
    while (bench::read_frame(fd, buf)) {
        *request_size = buf.size() + 4;
        uint32_t word, th;
        if (buf.size() < 9) return;
        std::memcpy(&word, buf.data(), 4);
        std::memcpy(&th, buf.data() + 4, 4);
        int op = static_cast<int>(ntohl(word) & 0x7FFFFFFF);
        int index = 8, version = 0;
        if (static_cast<int>(ntohl(th)) != kTh ||
            ei_decode_version(buf.data(), &index, &version) < 0)
            return;
        const std::vector<char> &reply = op == kGetValues ? values : elem;
        if (!bench::write_n(fd, reply.data(), reply.size())) return;
    }
}

// Answers frames with a fixed reply of reply_size bytes, no term work.
inline void raw_peer(int fd, std::size_t reply_size) {
    std::vector<char> reply(reply_size, 7), buf;
    put_u32(reply.data(), static_cast<uint32_t>(reply_size - 4));
    while (bench::read_frame(fd, buf)) {
        if (!bench::write_n(fd, reply.data(), reply.size())) return;
    }
}

// One leaf: the value read, then released.
inline bool get_elem(int fd) {
    quorz_value_t v;
    if (maapi_get_elem(fd, kTh, &v, "/servers/server{%s}/port", "www") != QUORZ_OK) return false;
    quorz_free_value(&v);
    return v.type == C_NOEXISTS || v.type == C_UINT16;
}

// 20 leaves in one request; the values read, then released.
inline bool get_values(int fd, quorz_tag_value_t *q) {
    for (int k = 0; k < kLeaves; ++k) {
        q[k].tag.ns = kNs;
        q[k].tag.tag = static_cast<uint32_t>(100 + k);
        q[k].v.type = C_NOEXISTS;
    }
    if (maapi_get_values(fd, kTh, q, kLeaves, "/servers/server{%s}", "www") != QUORZ_OK)
        return false;
    for (int k = 0; k < kLeaves; ++k) quorz_free_value(&q[k].v);
    return true;
}

// One raw round trip: write the request frame, read the reply frame.
inline bool raw_round_trip(int fd, const std::vector<char> &request, std::vector<char> &buf) {
    return bench::write_n(fd, request.data(), request.size()) && bench::read_frame(fd, buf);
}

// A frame of size bytes (length included) with no term in it.
inline std::vector<char> raw_frame(std::size_t size) {
    std::vector<char> f(size, 7);
    put_u32(f.data(), static_cast<uint32_t>(size - 4));
    return f;
}

}  // namespace maapi_bench
