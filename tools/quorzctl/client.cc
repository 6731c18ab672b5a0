/*
 * Ties a management connection, its user session and its transactions to the lifetime of C++
 * objects. Client resolves the address, connects, loads the schema and starts the session, in that
 * order. Trans only borrows the client's socket, so it has to be destroyed first, as happens when
 * it is declared after the Client. Destructors send their closing requests only while
 * connection_usable() holds.
 */
#include "client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <quorz/quorz.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "failure.h"

namespace quorzctl {

namespace {

// quorz_load_schemas opens a socket of its own on which no time-out can be
// set; an alarm bounds it instead.
char g_alarm_text[256];

// Runs as a signal handler, so it keeps to write and _exit, which are async-signal-safe, and
// formats nothing itself. _exit skips destructors and leaves stdio buffers unflushed.
void on_alarm(int) {
    ssize_t rv = write(STDERR_FILENO, g_alarm_text, std::strlen(g_alarm_text));
    (void)rv;
    _exit(kFailed);
}

struct AddrInfoFree {
    void operator()(addrinfo *a) const { freeaddrinfo(a); }
};
using AddrInfo = std::unique_ptr<addrinfo, AddrInfoFree>;

AddrInfo resolve(const Options &o) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    std::string port = std::to_string(o.port);
    int rv = getaddrinfo(o.address.c_str(), port.c_str(), &hints, &res);
    if (rv != 0) fail("cannot resolve the address " + o.address + ": " + gai_strerror(rv));
    return AddrInfo(res);
}

void set_timeouts(int fd, int seconds) {
    // Zero leaves the socket without a limit, as Options promises.
    if (seconds <= 0) return;
    timeval tv{};
    tv.tv_sec = seconds;
    // Also bounds connect() on Linux.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The session's source address and port: this end of the management socket.
quorz_ip source_of(int fd, int &port) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    quorz_ip ip{};
    // IPv4 loopback with port 0 is the answer when getsockname fails or reports another family.
    ip.af = AF_INET;
    ip.ip.v4.s_addr = htonl(INADDR_LOOPBACK);
    port = 0;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0) {
        if (ss.ss_family == AF_INET) {
            auto *in = reinterpret_cast<sockaddr_in *>(&ss);
            ip.ip.v4 = in->sin_addr;
            port = ntohs(in->sin_port);
        } else if (ss.ss_family == AF_INET6) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            ip.af = AF_INET6;
            ip.ip.v6 = in6->sin6_addr;
            port = ntohs(in6->sin6_port);
        }
    }
    return ip;
}

}  // namespace

Client::Client(const Options &options) : options_(options) {
    set_reason_timeout(options.timeout);
    std::string where = options.address + ":" + std::to_string(options.port);
    AddrInfo ai = resolve(options);
    // Only the first address resolved is used, so for a name with both IPv4 and IPv6 addresses the
    // resolver's order decides.
    fd_ = socket(ai->ai_family, SOCK_STREAM, 0);
    if (fd_ < 0) fail(std::string("cannot create a socket: ") + std::strerror(errno));
    // Has to come before maapi_connect, or the connect would wait without this limit.
    set_timeouts(fd_, options.timeout);
    if (maapi_connect(fd_, ai->ai_addr, ai->ai_addrlen) != QUORZ_OK)
        fail_library("cannot connect to the daemon at " + where);

    // The text must be ready before the alarm is armed, since the handler just writes it out.
    // snprintf cuts a long address to fit and still terminates the text.
    std::snprintf(g_alarm_text, sizeof g_alarm_text,
                  "quorzctl: the daemon at %s did not send its schema within %d s\n", where.c_str(),
                  options.timeout);
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
    // Limits the schema load as a whole, unlike the socket time-outs, which apply to single reads
    // and writes.
    if (options.timeout > 0) alarm(static_cast<unsigned>(options.timeout));
    int rv = quorz_load_schemas(ai->ai_addr, ai->ai_addrlen);
    // Disarmed as soon as the load returns; a pending alarm would end the process in the middle of
    // a later request.
    alarm(0);
    if (rv != QUORZ_OK) fail_library("cannot load the schema from the daemon at " + where);

    std::vector<const char *> groups;
    for (const std::string &g : options.groups) groups.push_back(g.c_str());
    int src_port = 0;
    quorz_ip src = source_of(fd_, src_port);
    if (maapi_start_user_session(fd_, options.user.c_str(), options.context.c_str(), groups.data(),
                                 static_cast<int>(groups.size()), &src, src_port, 1,
                                 nullptr) != QUORZ_OK)
        fail_library("cannot start a user session for " + options.user);
    session_ = true;
}

Client::~Client() {
    if (session_ && connection_usable()) maapi_end_user_session(fd_);
    if (fd_ >= 0) close(fd_);
}

Trans::Trans(Client &client, Mode mode) : fd_(client.fd()) {
    // The mode goes to the library as a plain number, so the values in Trans::Mode must stay the
    // ones it expects.
    th_ = maapi_start_trans(fd_, QUORZ_RUNNING, mode, 0, 0, nullptr);
    if (th_ < 0) fail_library("cannot start a transaction");
}

Trans::~Trans() {
    // Runs after a successful apply too. When a command fails before apply, its changes are
    // dropped here with the transaction.
    if (th_ >= 0 && connection_usable()) maapi_stop_trans(fd_, th_);
}

void Trans::apply() {
    if (maapi_apply_trans(fd_, th_, 0) != QUORZ_OK) fail_library("commit failed");
}

}  // namespace quorzctl
