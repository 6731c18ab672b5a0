/*
 * Plays the daemon towards a library context: it answers the connection handshake, writes Erlang
 * terms as requests and turns replies into short text that tests compare as strings. Connecting
 * runs against a scripted fake daemon, and a duplicate of its socket stays with the Harness for
 * later traffic. The request builders hand their term to send(), while recv() and recv_op() read
 * one frame and print it through the recursive print(). The control connection sets did, which
 * later requests repeat, so it comes before them.
 */
#include "dp_peer.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace dptest {

// The ten elements are five before the address, the nested address tuple, which counts as one, and
// four after it. Keep that total equal to the arity in the header, or the following bytes decode
// wrongly.
void session_term(B &b, int usid, const char *user, int stamp) {
    b.tuple(10).i(usid).bin(user).bin("aux2").a("cli").i(1);
    b.tuple(4).i(127).i(0).i(0).i(1);
    b.i(4000).i(stamp).bin("aux").i(0);
}

Harness::Harness(const char *name, fake::Family family) : daemon_(family) {
    dx = quorz_init_daemon(name);
    if (!dx) throw std::runtime_error("quorz_init_daemon");
}

Harness::~Harness() {
    quorz_release_daemon(dx);
    // The Harness owns both ends of each connection. The control descriptors start at -1, so one
    // that was never connected is skipped.
    for (int fd : {ctl, ctl_peer}) {
        if (fd >= 0) close(fd);
    }
    for (int fd : wk) close(fd);
    for (int fd : wk_peer) close(fd);
}

void Harness::connect_control(int id) {
    did = id;
    int peer = -1;
    daemon_.serve([&](fake::Peer &p) {
        p.read_hello();
        p.answer(0);
        fake::Frame f;
        if (!p.read_frame(f)) return;
        B reply;
        reply.tuple(2).a("ok").i(id);
        p.send_frame(&reply.term());
        // The duplicate keeps the connection open even if p's own descriptor is closed. The lambda
        // writes peer by reference, so it is read only after join().
        peer = dup(p.fd());
    });
    ctl = daemon_.client_socket();
    int rv = quorz_connect(dx, ctl, QUORZ_CONTROL_SOCKET, daemon_.addr(), daemon_.addrlen());
    daemon_.join();
    // Checked after join(), so that a throw cannot unwind locals the serving lambda still refers
    // to.
    if (rv != QUORZ_OK) throw std::runtime_error("control connect");
    ctl_peer = peer;
}

int Harness::connect_worker() {
    int peer = -1;
    daemon_.serve([&](fake::Peer &p) {
        p.read_hello();
        p.answer(0);
        fake::Frame f;
        if (!p.read_frame(f)) return;
        peer = dup(p.fd());
    });
    int fd = daemon_.client_socket();
    int rv = quorz_connect(dx, fd, QUORZ_WORKER_SOCKET, daemon_.addr(), daemon_.addrlen());
    daemon_.join();
    if (rv != QUORZ_OK) throw std::runtime_error("worker connect");
    wk.push_back(fd);
    wk_peer.push_back(peer);
    // Both vectors grow together, so one index finds a worker's two ends; the first worker is 0.
    return static_cast<int>(wk.size()) - 1;
}

int Harness::register_done(const std::vector<int> &usids) {
    B b;
    // With no sessions, list(0) writes nothing and the nil() below alone forms an empty list; with
    // one, it ends the list.
    b.tuple(2).i(12).list(static_cast<int>(usids.size()));
    for (int u : usids) session_term(b, u, "admin");
    b.nil();
    // Queued before quorz_register_done, because this thread is busy inside that call and could
    // not send then.
    send(ctl_peer, b);
    int rv = quorz_register_done(dx);
    // Taken off the socket here so that the test's next recv() sees its own reply.
    recv(ctl_peer);  // {11, Did}
    return rv;
}

void Harness::send(int peer, const B &b) {
    fake::Peer p(peer);
    p.send_frame(&b.term());
}

namespace {

// Prints a term compactly: no blanks, binaries as <<"text">> when printable
// (else <<1,2>>), improper lists as [H|T].
bool print(const char *buf, int *index, std::string &out) {
    // Only peeks at the tag. The decode call in the chosen branch moves index past the term, which
    // lets the tuple and list loops print consecutive elements. On false, out may hold partial
    // text.
    int type = 0, size = 0;
    if (ei_get_type(buf, index, &type, &size) < 0) return false;
    switch (type) {
        case ERL_SMALL_INTEGER_EXT:
        case ERL_INTEGER_EXT:
        case ERL_SMALL_BIG_EXT:
        case ERL_LARGE_BIG_EXT: {
            long long v = 0;
            if (ei_decode_longlong(buf, index, &v) == 0) {
                out += std::to_string(v);
                return true;
            }
            // Values above the signed 64-bit maximum fail the first decode, which leaves index in
            // place for this second try.
            unsigned long long u = 0;
            if (ei_decode_ulonglong(buf, index, &u) < 0) return false;
            out += std::to_string(u);
            return true;
        }
        case ERL_ATOM_EXT:
        case ERL_SMALL_ATOM_EXT:
        case ERL_ATOM_UTF8_EXT:
        case ERL_SMALL_ATOM_UTF8_EXT: {
            char atom[MAXATOMLEN_UTF8];
            if (ei_decode_atom(buf, index, atom) < 0) return false;
            out += atom;
            return true;
        }
        case ERL_BINARY_EXT: {
            std::string bytes(static_cast<std::size_t>(size), '\0');
            long len = 0;
            if (ei_decode_binary(buf, index, bytes.data(), &len) < 0) return false;
            bool printable = true;
            // A single control byte other than newline switches the whole binary to numbers: bytes
            // 65 and 0 print as <<65,0>>. An empty binary counts as printable.
            for (char c : bytes) printable = printable && (c >= 32 || c == '\n');
            if (printable) {
                out += "<<\"";
                for (char c : bytes) out += c == '\n' ? std::string("\\n") : std::string(1, c);
                out += "\">>";
            } else {
                out += "<<";
                for (std::size_t i = 0; i < bytes.size(); ++i) {
                    if (i) out += ',';
                    out += std::to_string(static_cast<unsigned char>(bytes[i]));
                }
                out += ">>";
            }
            return true;
        }
        case ERL_SMALL_TUPLE_EXT:
        case ERL_LARGE_TUPLE_EXT: {
            int arity = 0;
            if (ei_decode_tuple_header(buf, index, &arity) < 0) return false;
            out += '{';
            for (int i = 0; i < arity; ++i) {
                if (i) out += ',';
                if (!print(buf, index, out)) return false;
            }
            out += '}';
            return true;
        }
        case ERL_NIL_EXT:
            // An empty list is just its tag byte, so one step passes it.
            ++*index;
            out += "[]";
            return true;
        case ERL_STRING_EXT: {
            // Lists of small integers may arrive in this compact form; printing them as a list
            // makes [1,2] read the same in either encoding. The extra byte holds the terminator
            // that ei_decode_string writes.
            std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
            if (ei_decode_string(buf, index, bytes.data()) < 0) return false;
            out += '[';
            for (int i = 0; i < size; ++i) {
                if (i) out += ',';
                out +=
                    std::to_string(static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]));
            }
            out += ']';
            return true;
        }
        case ERL_LIST_EXT: {
            int n = 0;
            if (ei_decode_list_header(buf, index, &n) < 0) return false;
            out += '[';
            for (int i = 0; i < n; ++i) {
                if (i) out += ',';
                if (!print(buf, index, out)) return false;
            }
            // The tail follows the n counted elements. A nil tail ends a proper list and is
            // skipped; otherwise it is printed, so tag(5, 9) gives [5|9].
            int tail_type = 0, tail_size = 0;
            ei_get_type(buf, index, &tail_type, &tail_size);
            if (tail_type == ERL_NIL_EXT) {
                ++*index;
            } else {
                out += '|';
                if (!print(buf, index, out)) return false;
            }
            out += ']';
            return true;
        }
        default: {
            // Starts null so that ei_s_print_term allocates the buffer, which is freed here.
            char *text = nullptr;
            if (ei_s_print_term(&text, buf, index) < 0) return false;
            out += text;
            std::free(text);
            return true;
        }
    }
}

}  // namespace

std::string print_frame(const fake::Frame &f, std::size_t offset) {
    int index = static_cast<int>(offset), version = 0;
    std::string out;
    // Checked before decoding, since ei is not told the buffer's length. Failures come back as
    // text, so they show up in a failed comparison.
    if (f.bytes.size() <= offset) return "<no term>";
    if (ei_decode_version(f.bytes.data(), &index, &version) < 0) return "<no version>";
    if (!print(f.bytes.data(), &index, out)) return "<bad term>";
    if (static_cast<std::size_t>(index) != f.bytes.size()) return out + "<trailing bytes>";
    return out;
}

std::string Harness::recv(int peer) {
    // A missing reply fails the test instead of hanging it.
    pollfd pfd{peer, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) return "<no reply>";
    fake::Peer p(peer);
    fake::Frame f;
    // A closed connection also wakes poll, so end of stream gives "" while a timeout gives "<no
    // reply>".
    if (!p.read_frame(f)) return "";
    return print_frame(f);
}

std::string Harness::recv_op(int peer) {
    pollfd pfd{peer, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) return "<no reply>";
    fake::Peer p(peer);
    fake::Frame f;
    if (!p.read_frame(f)) return "";
    if (f.bytes.size() < 4) return "<short frame>";
    // The operation word fills the first four bytes, so the term starts at offset 4.
    return std::to_string(f.word()) + " " + print_frame(f, 4);
}

bool Harness::quiet(int peer) {
    pollfd pfd{peer, POLLIN, 0};
    // Waits up to 20 ms and is true only on a timeout; a closed connection counts as not quiet.
    return poll(&pfd, 1, 20) == 0;
}

void Harness::new_trans(int th, int usid, int ref, int mode) {
    B b;
    // The nil() is an empty list standing as the ninth of the ten elements, not a list terminator.
    b.tuple(10).i(20).i(ref).i(did).i(0).i(QUORZ_RUNNING).i(usid).i(mode).i(th).nil().i(0);
    send(ctl_peer, b);
}

void Harness::trans_op(int op, int th, int worker, int usid, int ref) {
    B b;
    b.tuple(7).i(op).i(ref).i(did).i(th).nil().i(usid).i(0);
    // Goes to the worker at the index connect_worker() returned, whereas new_trans uses the
    // control socket.
    send(wk_peer[static_cast<std::size_t>(worker)], b);
}

}  // namespace dptest
