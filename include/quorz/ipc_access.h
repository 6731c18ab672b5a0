/*
 * The access check every library socket passes when a shared secret is
 * configured: the daemon sends a challenge, the client answers with the MD5
 * digest of the secret followed by the challenge. Also delivered as the
 * stand-alone object module ipc_access, which needs only the C library and
 * libcrypto.
 *
 * The secret is read from the file named by QUORZ_IPC_ACCESS_FILE, or, when
 * that is not set, ZNT_IPC_ACCESS_FILE. Neither function ever prints it.
 */
#ifndef QUORZ_IPC_ACCESS_H
#define QUORZ_IPC_ACCESS_H

#include <stddef.h>

#include "export.h"

QUORZ_BEGIN_DECLS

/*
 * Reads the secret file into buf (NUL-terminated, at most size - 1 bytes,
 * byte for byte). Returns 1 when buf holds the secret, 0 when neither
 * variable is set, -1 when buf holds an error message.
 */
QUORZ_API int quorz_ipc_access_get_secret(char *buf, size_t size);

/*
 * Answers the daemon's challenge on fd with secret (its text up to the first
 * NUL, at most 1007 bytes). Returns 1 granted, 0 denied (also when the
 * challenge is not introduced by byte 11), -1 on a system error, -2 when the
 * daemon closed the connection.
 */
QUORZ_API int quorz_ipc_access_check(int fd, const char *secret);

QUORZ_END_DECLS

#endif
