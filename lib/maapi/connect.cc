// Connecting and closing management sockets.
#include <quorz/maapi.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/diag.h"
#include "wire/connect.h"

// The result of quorz_connect_socket is returned unchanged; the trace line is written only on
// success.
extern "C" int maapi_connect(int fd, const struct sockaddr *addr, socklen_t addrlen) {
    int rv = quorz_connect_socket(fd, addr, addrlen, QUORZ_SOCK_MAAPI);
    if (rv == QUORZ_OK) quorz_trace(QUORZ_LOG_TRACE, "Connected (maapi) to Quorz\n");
    return rv;
}

// Makes no initialisation check and sends no request; a successful close leaves the recorded error
// untouched.
extern "C" int maapi_close(int fd) {
    if (close(fd) != 0) return ret_err(QUORZ_ERR_OS, "Failed to close socket: %s", strerror(errno));
    return QUORZ_OK;
}
