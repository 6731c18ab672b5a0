/*
 * Turns the library's last error into a Failure text and keeps, for the whole process, a flag that
 * the socket can no longer be used. fail_library() sets the flag before it throws, so destructors
 * that run while the exception unwinds can already ask connection_usable() and stay off the
 * socket.
 */
#include "failure.h"

#include <quorz/quorz.h>

#include <cerrno>
#include <cstring>

namespace quorzctl {

namespace {
int g_timeout = 0;
bool g_broken = false;
}  // namespace

void set_reason_timeout(int seconds) {
    g_timeout = seconds;
}

bool connection_usable() {
    return !g_broken;
}

std::string library_reason() {
    int code = quorz_errno;
    std::string text = quorz_lasterr();
    if (code == QUORZ_ERR_LOST_CONNECTION) return "the daemon closed the connection";
    // A read that the socket's time-out ended: the daemon did not answer.
    if (code == QUORZ_ERR_OS && (text.find(std::strerror(EAGAIN)) != std::string::npos ||
                                 text.find(std::strerror(ETIMEDOUT)) != std::string::npos)) {
        return "no answer from the daemon within " + std::to_string(g_timeout) + " s";
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Trailing newlines and blanks are cut first, so a text of nothing else also falls back to the
    // code's general description.
    if (text.empty()) text = quorz_strerror(code);
    return text;
}

void fail_library(const std::string &what) {
    int code = quorz_errno;
    if (code == QUORZ_ERR_LOST_CONNECTION || code == QUORZ_ERR_OS) g_broken = true;
    fail(what + ": " + library_reason());
}

}  // namespace quorzctl
