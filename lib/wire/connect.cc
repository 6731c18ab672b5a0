/*
 * Sets up a socket to the daemon before other traffic may use it. quorz_connect_socket connects,
 * announces the socket kind and the library's versions and path limits, proves access if a secret
 * is set, and acts on the first byte of the answer. An accepted hello fills the process-wide
 * quorz_version, quorz_maxdepth and quorz_maxkeylen. quorz_stream_connect runs that exchange first
 * and then sends the two numbers that open a stream.
 */
#include "wire/connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <quorz/ipc_access.h>

#include <cerrno>
#include <cstring>

#include "base/diag.h"
#include "wire/wire.h"

namespace {

// Reads four bytes, most significant first: 07 01 02 03 gives 0x07010203. The casts come before
// the shifts because a byte promotes to int, where 0x80 << 24 would not fit.
uint32_t get_u32(const unsigned char *at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

}  // namespace

int quorz_connect_socket(int fd, const struct sockaddr *addr, socklen_t addrlen, int kind) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (connect(fd, addr, addrlen) < 0)
        return ret_err(QUORZ_ERR_OS, "Failed to connect to Quorz: %s", strerror(errno));
    // TCP_NODELAY exists only for TCP, hence the test of the family. Streams keep the kernel's
    // batching, which suits bulk data. The result is ignored, since a failure costs only latency.
    if ((addr->sa_family == AF_INET || addr->sa_family == AF_INET6) && kind != QUORZ_SOCK_STREAM) {
        int one = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    const char *secret = quorz_ipc_access_secret;
    // The top bit of the first byte announces that the access check follows: kind 7 goes out as
    // 0x87 with a secret, as 0x07 without. Socket kinds must therefore stay below 0x80.
    unsigned char hello[9] = {static_cast<unsigned char>(kind | (secret ? 0x80 : 0)),
                              0,
                              QUORZ_LIB_PROTO_VSN,
                              (QUORZ_LIB_API_VSN >> 24) & 0xFF,
                              (QUORZ_LIB_API_VSN >> 16) & 0xFF,
                              (QUORZ_LIB_API_VSN >> 8) & 0xFF,
                              QUORZ_LIB_API_VSN & 0xFF,
                              MAXDEPTH,
                              MAXKEYLEN};
    int rv = quorz_send_bytes(fd, hello, sizeof hello);
    if (rv != QUORZ_OK) return rv;
    // The check has to run between the hello and the answer, on the same byte stream.
    if (secret) {
        int access = quorz_ipc_access_check(fd, secret);
        if (access == 0) return ret_err(QUORZ_ERR_PROTOUSAGE, "Access denied");
        if (access != 1) return ret_err(QUORZ_ERR_PROTOUSAGE, "Access check failed");
    }
    unsigned char answer[9];
    rv = quorz_read_all(fd, answer, sizeof answer);
    if (rv < 0) return rv;
    switch (answer[0]) {
        case 0:
            quorz_version = get_u32(answer + 3);
            quorz_maxdepth = answer[7];
            quorz_maxkeylen = answer[8];
            return QUORZ_OK;
        case 1:
            return ret_err(QUORZ_ERR_PROTOUSAGE,
                           "Library protocol version (%d) is not compatible with Quorz protocol "
                           "version (%d)",
                           QUORZ_LIB_PROTO_VSN, answer[1] << 8 | answer[2]);
        // The limits are stored although the call fails, so the caller can still read what the
        // daemon needs.
        case 2:
            quorz_maxdepth = answer[7];
            quorz_maxkeylen = answer[8];
            return ret_err(QUORZ_ERR_PROTOUSAGE,
                           "Library MAXDEPTH/MAXKEYLEN %d/%d for quorz_hkeypath_t are too small, "
                           "Quorz needs %d/%d",
                           MAXDEPTH, MAXKEYLEN, answer[7], answer[8]);
        default:
            return quorz_internal_error("Failed to decode data");
    }
}

int quorz_stream_connect(int fd, const struct sockaddr *addr, socklen_t addrlen, int id, int arg) {
    int rv = quorz_connect_socket(fd, addr, addrlen, QUORZ_SOCK_STREAM);
    if (rv != QUORZ_OK) return rv;
    // Both numbers go most significant byte first: k = 0 shifts by 24, k = 3 by 0, so id 258
    // becomes 0 0 1 2. The unsigned casts keep the shifts well defined for negative values.
    unsigned char first[8];
    for (int k = 0; k < 4; ++k) {
        first[k] = static_cast<unsigned char>(static_cast<uint32_t>(id) >> (24 - 8 * k));
        first[4 + k] = static_cast<unsigned char>(static_cast<uint32_t>(arg) >> (24 - 8 * k));
    }
    rv = quorz_send_bytes(fd, first, sizeof first);
    if (rv != QUORZ_OK) return rv;
    quorz_trace(QUORZ_LOG_TRACE, "Connected (stream) to Quorz\n");
    return QUORZ_OK;
}
