// A management connection to the daemon for one command: the socket (with
// time-outs on every read and write), the daemon's schema loaded into the
// library, and a user session; transactions on it.
#pragma once

#include <string>
#include <vector>

namespace quorzctl {

struct Options {
    std::string address = "127.0.0.1";
    int port = 4565;
    std::string user = "admin";
    std::string context = "cli";
    std::vector<std::string> groups;
    int timeout = 60;  // seconds a single request may take; 0: no limit
    bool json = false;
    int debug = 0;  // the library's debug level, traces to standard error
};

class Client {
  public:
    // Connects, loads the schema and starts the user session; fails with a
    // Failure when any of it does not work out.
    explicit Client(const Options &options);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    int fd() const { return fd_; }
    const Options &options() const { return options_; }

  private:
    Options options_;
    int fd_ = -1;
    bool session_ = false;
};

// A transaction on the running database, stopped when it goes out of scope.
class Trans {
  public:
    enum Mode { kRead = 1, kReadWrite = 2 };
    Trans(Client &client, Mode mode);
    ~Trans();
    Trans(const Trans &) = delete;
    Trans &operator=(const Trans &) = delete;

    int th() const { return th_; }
    int fd() const { return fd_; }
    // Applies the changes: the daemon validates, runs the providers'
    // transaction callbacks and makes the running database durable.
    void apply();

  private:
    int fd_;
    int th_ = -1;
};

}  // namespace quorzctl
