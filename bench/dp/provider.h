// What the data-provider bench programs share: the frames the daemon side
// writes and expects, and a provider on the test harness serving one set of
// data callbacks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dp_peer.h"

namespace bench {

// The frame of term b: its length in 4 bytes, then its bytes.
inline std::vector<char> frame_of(const dptest::B &b) {
    const fake::Term &t = b.term();
    std::vector<char> out(4 + static_cast<std::size_t>(t.size()));
    auto n = static_cast<uint32_t>(t.size());
    for (int k = 0; k < 4; ++k)
        out[static_cast<std::size_t>(k)] = static_cast<char>(n >> (24 - 8 * k));
    std::memcpy(out.data() + 4, t.data(), static_cast<std::size_t>(t.size()));
    return out;
}

// {28, Ref, Did, Th, cp, 1, 102, [], 1, 0, [[{<<"eth0">>}, [1|2]]]}: a
// get_elem request in transaction th.
inline std::vector<char> get_elem_request(int did, int th) {
    dptest::B b;
    b.tuple(11).i(28).i(1).i(did).i(th).a("cp").i(1).i(102).nil().i(1).i(0);
    b.list(1).list(2).tuple(1).bin("eth0").tag(1, 2).nil().nil();
    return frame_of(b);
}

// {28, Ref, Did, 42}: what the provider answers to get_elem_request.
inline std::vector<char> get_elem_reply(int did) {
    dptest::B b;
    b.tuple(4).i(28).i(1).i(did).i(42);
    return frame_of(b);
}

// {28, Ref, Did, 0, cp, 1, 109, [], 1, 0, [[1|2], Next, 0]}: a
// get_next_object request for the list's entries from next on (-1: the
// first).
inline std::vector<char> next_object_request(int did, long next) {
    dptest::B b;
    b.tuple(11).i(28).i(1).i(did).i(0).a("cp").i(1).i(109).nil().i(1).i(0);
    b.list(3).kp_leaf(1, 2).i(next).i(0).nil();
    return frame_of(b);
}

// The worker socket that start_provider's transactions use.
inline int provider_worker = -1;

// Connects the harness's control socket and one worker socket, registers
// dc at the callpoint "cp", and starts transaction 0 on the worker socket:
// the provider then serves requests through quorz_fd_ready(h.dx, h.wk[0]).
inline void start_provider(dptest::Harness &h, quorz_data_cbs dc) {
    h.connect_control();
    h.connect_worker();
    provider_worker = h.wk[0];
    quorz_trans_cbs tc{};
    tc.init = [](quorz_trans_ctx *t) {
        quorz_trans_set_fd(t, provider_worker);
        return QUORZ_OK;
    };
    quorz_register_trans_callbacks(h.dx, &tc);
    h.recv(h.ctl_peer);
    std::snprintf(dc.callpoint, sizeof dc.callpoint, "cp");
    quorz_register_data_callbacks(h.dx, &dc);
    h.recv(h.ctl_peer);
    h.register_done();
    h.new_trans(0);
    quorz_fd_ready(h.dx, h.ctl);
    h.recv(h.ctl_peer);
}

}  // namespace bench
