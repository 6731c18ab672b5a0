#include "link.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "term_text.h"

namespace mtest {

namespace {

void put_u32(std::vector<char> &out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (24 - 8 * k)));
}

uint32_t get_u32(const char *at) {
    const auto *b = reinterpret_cast<const uint8_t *>(at);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

void write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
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

std::vector<char> frame(int op, const Reply &r) {
    std::vector<char> body;
    switch (r.kind) {
        case Reply::Kind::Raw:
            body = r.raw;
            break;
        case Reply::Kind::Empty:
        case Reply::Kind::Term:
            put_u32(body, static_cast<uint32_t>(op));
            break;
        case Reply::Kind::Error:
        case Reply::Kind::ErrorTerm:
            put_u32(body, static_cast<uint32_t>(op) | 0x80000000u);
            put_u32(body, static_cast<uint32_t>(r.code));
            break;
    }
    if (r.kind == Reply::Kind::Term || r.kind == Reply::Kind::ErrorTerm) {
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

Link::~Link() {
    if (lib_ >= 0) close(lib_);
    if (peer_ >= 0) close(peer_);
}

void Link::answer(int op, const Reply &r) {
    std::vector<char> f = frame(op, r);
    write_all(peer_, f.data(), f.size());
}

void Link::answer_cut(int op, const Reply &r, std::size_t cut) {
    std::vector<char> f = frame(op, r);
    write_all(peer_, f.data(), cut < f.size() ? cut : f.size());
    shutdown(peer_, SHUT_WR);
}

void Link::hang_up() {
    close(peer_);
    peer_ = -1;
}

std::optional<Request> Link::request(bool with_handle) {
    char len[4];
    if (!read_ready(peer_, len, 4)) return std::nullopt;
    std::vector<char> body(get_u32(len));
    if (!read_ready(peer_, body.data(), body.size()) || body.size() < 4)
        return Request{-2, false, std::nullopt, std::string("<short frame>")};
    Request r;
    uint32_t word = get_u32(body.data());
    r.op = static_cast<int>(word & 0x7FFFFFFFu);
    r.relative = (word & 0x80000000u) != 0;
    std::size_t at = 4;
    if (with_handle && body.size() >= 8) {
        r.th = static_cast<int>(get_u32(body.data() + 4));
        at = 8;
    }
    if (body.size() > at) r.term = print(body.data() + at, body.size() - at);
    return r;
}

std::size_t Link::unread() {
    int n = 0;
    if (peer_ < 0 || ioctl(peer_, FIONREAD, &n) != 0) return 0;
    return static_cast<std::size_t>(n);
}

}  // namespace mtest
