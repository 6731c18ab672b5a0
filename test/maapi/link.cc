/*
 * Plays the daemon in protocol tests: it turns scripted replies into length-prefixed frames and
 * decodes the requests that come back. With answer() the test thread queues reply bytes in the
 * socket before the library runs; with serve() a thread reads each request, records its body and
 * then replies. That thread alone touches the recorded bodies until finish() joins it, so they are
 * read only through finish().
 */
#include "link.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "term_text.h"

namespace mtest {

namespace {

// Big-endian whatever the host's byte order: shifts of 24, 16, 8 and 0 turn 258 into 0, 0, 1, 2.
void put_u32(std::vector<char> &out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (24 - 8 * k)));
}

uint32_t get_u32(const char *at) {
    const auto *b = reinterpret_cast<const uint8_t *>(at);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

void write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) throw std::runtime_error("reply does not fit the socket");
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Reads n bytes that are already there; false when fewer are.
bool read_ready(int fd, char *p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

Reply ok(const std::string &term) {
    return {Reply::Kind::Term, term, 0, {}};
}
Reply ok() {
    return {};
}
Reply error(int code) {
    return {Reply::Kind::Error, "", code, {}};
}
Reply error(int code, const std::string &term) {
    return {Reply::Kind::ErrorTerm, term, code, {}};
}
Reply raw(std::vector<char> body) {
    return {Reply::Kind::Raw, "", 0, std::move(body)};
}
Reply item(const std::string &term) {
    return {Reply::Kind::Plain, term, 0, {}};
}
Reply close_socket() {
    return {Reply::Kind::Close, "", 0, {}};
}

std::vector<char> frame(int op, const Reply &r) {
    std::vector<char> body;
    switch (r.kind) {
        case Reply::Kind::Raw:
            body = r.raw;
            break;
        case Reply::Kind::Plain:
        case Reply::Kind::Close:
            break;
        case Reply::Kind::Empty:
        case Reply::Kind::Term:
            put_u32(body, static_cast<uint32_t>(op));
            break;
        case Reply::Kind::Error:
        case Reply::Kind::ErrorTerm:
            // Bit 31 marks an error. For op 5 and error(21) the body is 0x80000005 and then 21,
            // and the length put in front is 8, which leaves out its own 4 bytes.
            put_u32(body, static_cast<uint32_t>(op) | 0x80000000u);
            put_u32(body, static_cast<uint32_t>(r.code));
            break;
    }
    if (r.kind == Reply::Kind::Term || r.kind == Reply::Kind::ErrorTerm ||
        r.kind == Reply::Kind::Plain) {
        std::vector<char> t = parse(r.term);
        body.insert(body.end(), t.begin(), t.end());
    }
    std::vector<char> out;
    put_u32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string Request::text() const {
    std::string s = "op=" + std::to_string(op) + " rel=" + (relative ? "1" : "0");
    s += " th=" + (th ? std::to_string(*th) : std::string("none"));
    s += " " + (term ? *term : std::string("none"));
    return s;
}

Link::Link() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
    lib_ = sv[0];
    peer_ = sv[1];
    // A library that waits for a reply the script never gave fails the test
    // instead of hanging it.
    timeval limit{10, 0};
    setsockopt(lib_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

Request Request::parse(const std::vector<char> &body, bool with_handle) {
    if (body.size() < 4) return Request{-2, false, std::nullopt, std::string("<short frame>")};
    Request r;
    uint32_t word = get_u32(body.data());
    r.op = static_cast<int>(word & 0x7FFFFFFFu);
    r.relative = (word & 0x80000000u) != 0;
    std::size_t at = 4;
    // A body of 4 to 7 bytes has no room for a handle, so th stays unset and the bytes after the
    // word are read as a term or raw.
    if (with_handle && body.size() >= 8) {
        r.th = static_cast<int>(get_u32(body.data() + 4));
        at = 8;
    }
    // 131 is the version byte that opens an encoded Erlang term; other bytes are listed in
    // decimal, so 0 and 7 read raw<0,7>.
    if (body.size() > at && static_cast<unsigned char>(body[at]) == 131) {
        r.term = print(body.data() + at, body.size() - at);
    } else if (body.size() > at) {
        std::string bytes = "raw<";
        for (std::size_t k = at; k < body.size(); ++k)
            bytes += (k > at ? "," : "") + std::to_string(static_cast<unsigned char>(body[k]));
        r.term = bytes + ">";
    }
    return r;
}

Link::~Link() {
    // Destroying a joinable std::thread ends the process, so a test that returned early still
    // needs this join.
    if (server_.joinable()) finish();
    if (lib_ >= 0) close(lib_);
    if (peer_ >= 0) close(peer_);
}

void Link::serve(std::vector<Answer> script, std::map<int, Reply> standing) {
    server_ = std::thread(&Link::run, this, std::move(script), std::move(standing));
}

void Link::run(std::vector<Answer> script, std::map<int, Reply> standing) {
    std::size_t next = 0;
    for (;;) {
        char len[4];
        if (recv(peer_, len, 4, MSG_WAITALL) != 4) return;
        std::vector<char> body(get_u32(len));
        if (!body.empty() &&
            recv(peer_, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size()))
            return;
        // Recorded before an answer is looked up, so finish() also returns the request that made
        // the daemon hang up.
        sent_.push_back(body);
        int op = body.size() >= 4 ? static_cast<int>(get_u32(body.data()) & 0x7FFFFFFFu) : -1;
        const std::vector<Reply> *replies = nullptr;
        std::vector<Reply> one;
        // next moves on only when the op matches, so standing replies can come between scripted
        // ones: with script 1, 2 and standing 9, the requests 9, 1, 9, 2 are all answered.
        if (next < script.size() && script[next].op == op) {
            replies = &script[next++].replies;
        } else if (auto s = standing.find(op); s != standing.end()) {
            one.push_back(s->second);
            replies = &one;
        } else {
            shutdown(peer_, SHUT_RDWR);  // the script has no answer: hang up
            return;
        }
        for (const Reply &r : *replies) {
            if (r.kind == Reply::Kind::Close) {
                shutdown(peer_, SHUT_RDWR);
                return;
            }
            std::vector<char> f = frame(op, r);
            if (::send(peer_, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()))
                return;
        }
    }
}

std::vector<std::vector<char>> Link::finish() {
    // The half-close makes the blocked recv in run() return 0 once the requests are read, which
    // ends its loop; without it the join could wait forever.
    shutdown(lib_, SHUT_WR);  // the daemon reads the end of the stream
    if (server_.joinable()) server_.join();
    return std::move(sent_);
}

void Link::answer(int op, const Reply &r) {
    std::vector<char> f = frame(op, r);
    write_all(peer_, f.data(), f.size());
}

void Link::answer_cut(int op, const Reply &r, std::size_t cut) {
    std::vector<char> f = frame(op, r);
    // Ending only the write side lets the library still send its request and then meet the end of
    // the reply.
    write_all(peer_, f.data(), cut < f.size() ? cut : f.size());
    shutdown(peer_, SHUT_WR);
}

void Link::hang_up() {
    close(peer_);
    // -1 keeps the destructor from closing a number that may by then belong to another descriptor.
    peer_ = -1;
}

std::optional<Request> Link::request(bool with_handle) {
    char len[4];
    if (!read_ready(peer_, len, 4)) return std::nullopt;
    std::vector<char> body(get_u32(len));
    if (!read_ready(peer_, body.data(), body.size()) || body.size() < 4)
        return Request{-2, false, std::nullopt, std::string("<short frame>")};
    return Request::parse(body, with_handle);
}

std::size_t Link::unread() {
    int n = 0;
    if (peer_ < 0 || ioctl(peer_, FIONREAD, &n) != 0) return 0;
    return static_cast<std::size_t>(n);
}

}  // namespace mtest
