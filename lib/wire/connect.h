// Connecting a socket to the daemon: connect, the 9-byte hello, the access
// check when a secret is configured, and the daemon's 9-byte answer.
#pragma once

#include <sys/socket.h>

// Socket kinds, the first byte of the hello.
enum quorz_socket_kind {
    QUORZ_SOCK_DP = 3,      // data-provider control or worker socket
    QUORZ_SOCK_MAAPI = 7,   // management socket
    QUORZ_SOCK_STREAM = 8,  // bulk data stream
    QUORZ_SOCK_EVENT = 11,  // event notifications
    QUORZ_SOCK_HA = 17,     // high availability
};

// QUORZ_OK, or QUORZ_ERR/QUORZ_EOF with the error recorded. The socket is
// never closed here; after a failure the caller closes it.
int quorz_connect_socket(int fd, const struct sockaddr *addr, socklen_t addrlen, int kind);
