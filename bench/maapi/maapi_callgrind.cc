// The client loops of the management benchmarks as a plain program, for
// counting instructions under callgrind: maapi_callgrind MODE N runs N
// round trips of get_elem, get_values, raw_elem or raw_values (raw: frames
// of the library's sizes, no term work). The loops are the functions
// library_loop and raw_loop, so callgrind can count only them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "maapi_peer.h"

using namespace maapi_bench;

extern "C" __attribute__((noinline)) int library_loop(int fd, bool values, long n) {
    quorz_tag_value_t q[kLeaves];
    int bad = 0;
    for (long k = 0; k < n; ++k) bad += values ? !get_values(fd, q) : !get_elem(fd);
    return bad;
}

extern "C" __attribute__((noinline)) int raw_loop(int fd, const std::vector<char> *request,
                                                  long n) {
    std::vector<char> buf;
    int bad = 0;
    for (long k = 0; k < n; ++k) bad += !raw_round_trip(fd, *request, buf);
    return bad;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s get_elem|get_values|raw_elem|raw_values N\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    long n = std::atol(argv[2]);
    bool values = mode.find("values") != std::string::npos;
    quorz_init("maapi_callgrind", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);

    // The library's request size, learnt from one request.
    std::size_t request_size = 0;
    {
        TcpPair p;
        std::thread peer(ei_peer, p.server, &request_size);
        quorz_tag_value_t q[kLeaves];
        bool ok = values ? get_values(p.client, q) : get_elem(p.client);
        shutdown(p.client, SHUT_WR);
        peer.join();
        if (!ok) return 1;
    }
    TcpPair p;
    int bad;
    if (mode.rfind("raw_", 0) == 0) {
        std::thread peer(raw_peer, p.server,
                         reply_frame(values ? kGetValues : kGetElem, values).size());
        std::vector<char> request = raw_frame(request_size);
        bad = raw_loop(p.client, &request, n);
        shutdown(p.client, SHUT_WR);
        peer.join();
    } else {
        std::size_t seen = 0;
        std::thread peer(ei_peer, p.server, &seen);
        bad = library_loop(p.client, values, n);
        shutdown(p.client, SHUT_WR);
        peer.join();
    }
    std::printf("%s: %ld round trips, request %zu bytes\n", mode.c_str(), n, request_size);
    return bad != 0;
}
