// How quorzctl fails: one line on standard error and a non-zero exit
// status. Commands throw a Failure; main prints it.
#pragma once

#include <string>

namespace quorzctl {

// Exit statuses: 1 the daemon refused, failed or went away, or the input
// (a path, a value, a batch file) is wrong; 2 the command line is wrong.
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

struct Failure {
    std::string text;
    int status = kFailed;
};

[[noreturn]] inline void fail(std::string text, int status = kFailed) {
    throw Failure{std::move(text), status};
}

// The reason the library gives for the calling thread's last failure, in
// words for a person: the daemon's own error text, or what happened to the
// connection.
std::string library_reason();

// fail() with "what: reason" from the library's error state.
[[noreturn]] void fail_library(const std::string &what);

// Sets the time-out library_reason() names when a socket read timed out.
void set_reason_timeout(int seconds);

// False once a request failed on the socket itself (closed, timed out): the
// socket is out of step and nothing more is sent on it.
bool connection_usable();

}  // namespace quorzctl
