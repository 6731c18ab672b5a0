// A stand-in for the daemon in protocol tests. It listens on a loopback TCP
// (IPv4 or IPv6) or local socket, accepts one connection at a time and runs
// the test's script on it in a thread of its own. It builds and parses terms
// with ei directly, never with the library's term layer, so that the two
// sides check each other.
#pragma once

#include <ei.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fake {

// An ei-built term, with the version byte.
class Term {
public:
    Term() { ei_x_new_with_version(&x_); }
    ~Term() { ei_x_free(&x_); }
    Term(Term &&other) noexcept : x_(other.x_) {
        other.x_.buff = nullptr;
        other.x_.buffsz = 0;
        other.x_.index = 0;
    }
    Term(const Term &) = delete;
    Term &operator=(const Term &) = delete;
    ei_x_buff *operator->() { return &x_; }
    ei_x_buff *get() { return &x_; }
    const char *data() const { return x_.buff; }
    int size() const { return x_.index; }

private:
    ei_x_buff x_;
};

// One frame as read from the library.
struct Frame {
    std::vector<char> bytes;  // after the length
    uint32_t word(std::size_t at = 0) const;
    // The term at offset, printed by ei (for assertions on shapes).
    std::string print(std::size_t offset = 0) const;
};

// The daemon's end of one connection.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    int fd() const { return fd_; }

    std::array<uint8_t, 9> read_hello();
    // Sends the 9-byte answer.
    void answer(uint8_t status, uint16_t proto = 73, uint32_t version = 0x07030000,
                uint8_t maxdepth = 20, uint8_t maxkeylen = 9);
    // The access challenge; returns the 17-byte response, or an empty vector
    // when the library closed the socket.
    std::vector<uint8_t> challenge(const std::array<uint8_t, 16> &c, uint8_t tag = 11);

    void write_raw(const void *bytes, std::size_t n, bool one_byte_at_a_time = false);
    bool read_raw(void *buf, std::size_t n);
    // Reads one length-prefixed frame; false at end of stream.
    bool read_frame(Frame &f);
    // Sends a frame: [op word] [extra u32] [term].
    void send_frame(const Term *t, int64_t op = -1, int64_t extra = -1, bool slow = false);
    void close();
    // Closes with a reset instead of an orderly shutdown.
    void reset();

private:
    int fd_;
};

enum class Family { Tcp4, Tcp6, Local };

class Daemon {
public:
    explicit Daemon(Family family = Family::Tcp4);
    ~Daemon();
    const sockaddr *addr() const { return reinterpret_cast<const sockaddr *>(&addr_); }
    socklen_t addrlen() const { return addrlen_; }
    Family family() const { return family_; }
    // A client socket of the daemon's family, not yet connected.
    int client_socket() const;
    // Accepts the next connection and runs script on it in a thread.
    void serve(std::function<void(Peer &)> script);
    // Waits for the script to finish.
    void join();

private:
    Family family_;
    int listener_ = -1;
    sockaddr_storage addr_{};
    socklen_t addrlen_ = 0;
    std::string path_;
    std::thread thread_;
};

// The hello the library must send for a socket kind.
std::array<uint8_t, 9> expected_hello(uint8_t kind, bool secret);

}  // namespace fake
