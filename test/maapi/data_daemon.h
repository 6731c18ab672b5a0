// A small management daemon for the example and end-to-end tests: it
// listens on a loopback TCP port, takes one connection, answers the hello,
// and serves management requests from an in-memory list
// /servers/server{Name} with the leaves name, ip and port, until the client
// closes. Terms are built and read with ei only.
//
// It knows user sessions, transactions (read-only ones refuse writes),
// num_instances, get_elem (by key or by position [N]), get_values, set_elem,
// exists, apply_trans and stop_trans; anything else is answered with error
// 51 "Operation not implemented".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mtest {

// The hashes the daemon's schema gives the names, as a generated header
// would define them for an application.
inline constexpr uint32_t kSrvNs = 0x2f5e1a07;
inline constexpr uint32_t kSrvName = 0x4b1e3a01;
inline constexpr uint32_t kSrvIp = 0x4b1e3a02;
inline constexpr uint32_t kSrvPort = 0x4b1e3a03;

struct Server {
    std::string name;
    uint8_t ip[4];
    uint16_t port;
};

class DataDaemon {
  public:
    DataDaemon();
    ~DataDaemon();
    DataDaemon(const DataDaemon &) = delete;
    DataDaemon &operator=(const DataDaemon &) = delete;

    int port() const { return port_; }
    // Serves one connection in a thread of its own.
    void start();
    // Waits for the client to close.
    void join();

    // After join(): the data and one line per request handled.
    std::vector<Server> servers;
    std::vector<std::string> log;

  private:
    void serve(int fd);

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace mtest
