// The daemon's side of a data provider's sockets for protocol tests: a
// control socket and worker sockets connected through the library's own
// quorz_connect, terms built with ei, and replies read back as printed terms.
#pragma once

#include <ei.h>
#include <quorz/quorz.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_daemon.h"

namespace dptest {

// Builds one term with ei, piece by piece.
class B {
  public:
    B() = default;
    B &tuple(int n) { return check(ei_x_encode_tuple_header(t_.get(), n)); }
    // A list header of n > 0 elements; the caller writes them and nil().
    // With n == 0 only the caller's nil() is written.
    B &list(int n) { return n == 0 ? *this : check(ei_x_encode_list_header(t_.get(), n)); }
    B &nil() { return check(ei_x_encode_empty_list(t_.get())); }
    B &i(long long v) { return check(ei_x_encode_longlong(t_.get(), v)); }
    B &a(const char *atom) { return check(ei_x_encode_atom(t_.get(), atom)); }
    B &bin(const std::string &s) {
        return check(ei_x_encode_binary(t_.get(), s.data(), static_cast<long>(s.size())));
    }
    // [Ns | Tag]
    B &tag(long long ns, long long tag) {
        list(1);
        i(ns);
        return i(tag);
    }
    // A one-element keypath [[Ns|Tag]] or, with a key, [{Key}, [Ns|Tag]].
    B &kp_leaf(long long ns, long long tag) {
        list(1);
        this->tag(ns, tag);
        return nil();
    }
    const fake::Term &term() const { return t_; }

  private:
    B &check(int rc) {
        if (rc < 0) ok_ = false;
        return *this;
    }
    fake::Term t_;
    bool ok_ = true;
};

// A session term {Usid, User, Aux2, Ctx, Proto, {127,0,0,1}, Port, Stamp, Aux, AuxInt}.
void session_term(B &b, int usid, const char *user, int stamp = 1);

// The term at offset of a frame body, printed compactly as recv() does.
std::string print_frame(const fake::Frame &f, std::size_t offset = 0);

class Harness {
  public:
    explicit Harness(const char *name = "dp_test", fake::Family family = fake::Family::Local);
    ~Harness();
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    // Connects the control socket; the daemon gives daemon id did.
    void connect_control(int did = 5);
    // Connects one more worker socket; returns its index.
    int connect_worker();
    // Ends registration; the daemon announces sessions (usid, stamp 1).
    int register_done(const std::vector<int> &usids = {1});

    // Sends a term to the library on a peer socket.
    void send(int peer, const B &b);
    // The next frame the library wrote on a peer socket, printed; "" at end.
    std::string recv(int peer);
    // Whether the library wrote nothing more on a peer socket (right now).
    bool quiet(int peer);

    // Request builders.
    void new_trans(int th, int usid = 1, int ref = 1, int mode = 2);
    void trans_op(int op, int th, int worker = 0, int usid = 1, int ref = 1);
    // Request 28 on a worker with the payload written by fill.
    template <class Fill>
    void callback(int th, const char *point, int index, int cb_op, int nargs, Fill fill,
                  int worker = 0, int ref = 1, int usid = 1) {
        B b;
        b.tuple(11).i(28).i(ref).i(did).i(th).a(point).i(index).i(cb_op).nil().i(usid).i(0);
        b.list(nargs);
        fill(b);
        b.nil();
        send(wk_peer[static_cast<std::size_t>(worker)], b);
    }

    // ---- Frames with an operation word (notification sockets) ----
    // The next frame on a peer socket that starts with an operation word,
    // as "<word> <term>"; "" at end of stream.
    std::string recv_op(int peer);

    quorz_daemon_ctx *dx = nullptr;
    int did = 5;
    int ctl = -1;
    int ctl_peer = -1;
    std::vector<int> wk, wk_peer;

  private:
    fake::Daemon daemon_;
};

}  // namespace dptest
