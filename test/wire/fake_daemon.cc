/*
 * Plays the daemon's side of the wire protocol over real sockets. A Daemon is already listening
 * when its constructor returns, so a client may connect before the script's thread reaches accept.
 * serve() starts that thread, which wraps the accepted socket in a Peer, runs the script and
 * closes the connection. The Peer's protocol calls all rest on read_raw and write_raw, which carry
 * on after partial transfers, and numbers travel high byte first. Data that a script shares with
 * its test may be read only after join().
 */
#include "fake_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fake {

// Four bytes must exist from at onwards. Going through uint8_t keeps bytes above 0x7F from being
// sign-extended; 00 00 00 A6 gives 166.
uint32_t Frame::word(std::size_t at) const {
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data() + at);
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// The offset skips the words in front of the term. The version byte has to be decoded first, since
// that moves index on to the term itself.
std::string Frame::print(std::size_t offset) const {
    int index = static_cast<int>(offset);
    int version = 0;
    if (ei_decode_version(bytes.data(), &index, &version) < 0) return "<no version>";
    // Starting from null lets ei allocate the text, which is freed here once copied.
    char *text = nullptr;
    if (ei_s_print_term(&text, bytes.data(), &index) < 0) return "<bad term>";
    std::string out(text);
    std::free(text);
    return out;
}

std::array<uint8_t, 9> Peer::read_hello() {
    std::array<uint8_t, 9> hello{};
    read_raw(hello.data(), hello.size());
    // The read's result is not checked: a hello cut short leaves zeros in the remaining places.
    return hello;
}

void Peer::answer(uint8_t status, uint16_t proto, uint32_t version, uint8_t maxdepth,
                  uint8_t maxkeylen) {
    // Status, protocol in two bytes, version in four, then the two dimensions. The default version
    // 0x07030000 goes out as 7, 3, 0, 0.
    uint8_t a[9] = {status,
                    static_cast<uint8_t>(proto >> 8),
                    static_cast<uint8_t>(proto),
                    static_cast<uint8_t>(version >> 24),
                    static_cast<uint8_t>(version >> 16),
                    static_cast<uint8_t>(version >> 8),
                    static_cast<uint8_t>(version),
                    maxdepth,
                    maxkeylen};
    write_raw(a, sizeof a);
}

std::vector<uint8_t> Peer::challenge(const std::array<uint8_t, 16> &c, uint8_t tag) {
    uint8_t msg[17];
    msg[0] = tag;
    std::memcpy(msg + 1, c.data(), 16);
    write_raw(msg, sizeof msg);
    std::vector<uint8_t> response(17);
    if (!read_raw(response.data(), response.size())) return {};
    return response;
}

void Peer::write_raw(const void *bytes, std::size_t n, bool one_byte_at_a_time) {
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        std::size_t chunk = one_byte_at_a_time ? 1 : n;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; a SIGPIPE would
        // end the whole test process.
        ssize_t w = ::send(fd_, p, chunk, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;  // a test's signals may land here
        if (w <= 0) return;
        if (one_byte_at_a_time) usleep(200);
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// End of stream and a read error both give false, and buf may then be partly filled.
bool Peer::read_raw(void *buf, std::size_t n) {
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = ::read(fd_, p, n);
        if (r < 0 && errno == EINTR) continue;  // a test's signals may land here
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool Peer::read_frame(Frame &f) {
    uint8_t len[4];
    if (!read_raw(len, 4)) return false;
    uint32_t n = uint32_t{len[0]} << 24 | uint32_t{len[1]} << 16 | uint32_t{len[2]} << 8 | len[3];
    f.bytes.resize(n);
    return n == 0 || read_raw(f.bytes.data(), n);
}

void Peer::send_frame(const Term *t, int64_t op, int64_t extra, bool slow) {
    // Four bytes are held back for the length, which is filled in last and does not count itself.
    // Op 166 and extra 21 without a term make a length of 8.
    std::vector<char> out(4);
    auto put = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (24 - 8 * k)));
    };
    // -1 leaves a word out. Because the parameters are 64 bits wide, every 32-bit value,
    // 0xFFFFFFFF included, can still be sent.
    if (op != -1) put(static_cast<uint32_t>(op));
    if (extra != -1) put(static_cast<uint32_t>(extra));
    if (t) out.insert(out.end(), t->data(), t->data() + t->size());
    uint32_t len = static_cast<uint32_t>(out.size() - 4);
    for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(len >> (24 - 8 * k));
    write_raw(out.data(), out.size(), slow);
}

void Peer::close() {
    if (fd_ >= 0) ::close(fd_);
    // serve() closes the peer again after the script; the -1 keeps that second call from closing a
    // descriptor number that has since been reused.
    fd_ = -1;
}

void Peer::reset() {
    // Lingering with a zero timeout makes close drop a TCP connection with a reset, so it must be
    // set first.
    struct linger l = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

Daemon::Daemon(Family family) : family_(family) {
    if (family == Family::Local) {
        // bind creates the socket file and fails if the path exists, so each daemon gets a new
        // folder.
        char tmpl[] = "/tmp/quorz-fake-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        path_ = std::string(tmpl) + "/sock";
        auto *un = reinterpret_cast<sockaddr_un *>(&addr_);
        un->sun_family = AF_UNIX;
        std::snprintf(un->sun_path, sizeof un->sun_path, "%s", path_.c_str());
        addrlen_ = sizeof(sockaddr_un);
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    } else if (family == Family::Tcp6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&addr_);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        addrlen_ = sizeof(sockaddr_in6);
        listener_ = socket(AF_INET6, SOCK_STREAM, 0);
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&addr_);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addrlen_ = sizeof(sockaddr_in);
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
    }
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener_, addr(), addrlen_) < 0 || listen(listener_, 16) < 0)
        throw std::runtime_error("bind/listen");
    // The TCP addresses were bound with port 0; this fetches the port the kernel chose, so addr()
    // can be given to clients.
    getsockname(listener_, reinterpret_cast<sockaddr *>(&addr_), &addrlen_);
}

Daemon::~Daemon() {
    // The thread still uses the listener, so it must end first. If no client ever connects after
    // serve(), this waits in accept.
    join();
    ::close(listener_);
    if (!path_.empty()) {
        unlink(path_.c_str());
        rmdir(path_.substr(0, path_.rfind('/')).c_str());
    }
}

int Daemon::client_socket() const {
    int domain = family_ == Family::Local ? AF_UNIX : family_ == Family::Tcp6 ? AF_INET6 : AF_INET;
    return socket(domain, SOCK_STREAM, 0);
}

void Daemon::serve(std::function<void(Peer &)> script) {
    // Assigning to a std::thread that is still joinable would terminate the program, so the
    // previous script is finished first.
    join();
    thread_ = std::thread([this, script = std::move(script)] {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        Peer peer(fd);
        script(peer);
        peer.close();
    });
}

void Daemon::join() {
    if (thread_.joinable()) thread_.join();
}

std::array<uint8_t, 9> expected_hello(uint8_t kind, bool secret) {
    // The secret flag is the top bit of the kind: 7 becomes 0x87. The remaining bytes are fixed
    // and must follow the library's protocol number, version and dimensions.
    return {static_cast<uint8_t>(kind | (secret ? 0x80 : 0)), 0, 73, 7, 3, 0, 0, 20, 9};
}

}  // namespace fake
