/*
 * The shared-secret access check. Plain C on the C library and libcrypto
 * only, so that the same file serves libquorz and the stand-alone module.
 */
#define _GNU_SOURCE
#include <quorz/ipc_access.h>

#include <errno.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Answers a challenge-response handshake over a connected descriptor: it reads a tagged 16-byte
   challenge, replies with the MD5 digest of the secret followed by the challenge, and reads a
   one-byte verdict. The secret itself is not sent. It comes from a file named in the environment,
   and the caller carries it from the getter to the check. The check yields 1 when accepted, 0 when
   refused or when the challenge has the wrong tag, and a negative value on failure. MAX_SECRET
   plus CHALLENGE_LEN is 1023, so the digest input fits in WORK_BUFFER. */
enum {
    CHALLENGE_TAG = 11,
    RESPONSE_TAG = 12,
    CHALLENGE_LEN = 16,
    MAX_SECRET = 1007,
    WORK_BUFFER = 1024
};

/* Reads exactly count bytes: count, -2 when the peer closed the connection,
   -1 on another error. */
static int read_fill(int fd, unsigned char *buf, int count) {
    int got = 0;
    while (got < count) {
        ssize_t n = read(fd, buf + got, (size_t)(count - got));
        if (n == 0) return -2;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == ECONNRESET ? -2 : -1;
        }
        got += (int)n;
    }
    return count;
}

/* Returns as read_fill does. EPIPE can be seen here only while SIGPIPE is ignored or blocked;
   otherwise the signal's default action ends the process first. */
static int write_fill(int fd, const unsigned char *buf, int count) {
    int sent = 0;
    while (sent < count) {
        ssize_t n = write(fd, buf + sent, (size_t)(count - sent));
        if (n < 0) {
            if (errno == EINTR) continue;
            return (errno == EPIPE || errno == ECONNRESET) ? -2 : -1;
        }
        sent += (int)n;
    }
    return count;
}

int quorz_ipc_access_get_secret(char *buf, size_t size) {
    const char *path = getenv("QUORZ_IPC_ACCESS_FILE");
    if (!path) path = getenv("ZNT_IPC_ACCESS_FILE");
    if (!path) return 0;
    if (size == 0) return -1;
    FILE *f = fopen(path, "r");
    if (!f) {
        snprintf(buf, size, "Failed to open %s: %s", path, strerror(errno));
        return -1;
    }
    size_t n = fread(buf, 1, size - 1, f);
    if (n > 0) {
        buf[n] = '\0';
        fclose(f);
        return 1;
    }
    int failed = ferror(f);
    /* fclose may change errno, so the read error is kept before the close. */
    int saved = errno;
    fclose(f);
    snprintf(buf, size, "Failed to read %s: %s", path, failed ? strerror(saved) : "Empty file");
    return -1;
}

int quorz_ipc_access_check(int fd, const char *secret) {
    unsigned char challenge[1 + CHALLENGE_LEN];
    int rv = read_fill(fd, challenge, (int)sizeof challenge);
    if (rv != (int)sizeof challenge) return rv;
    if (challenge[0] != CHALLENGE_TAG) return 0;

    unsigned char work[WORK_BUFFER];
    /* A null or empty secret gives length 0, and the digest then covers the challenge alone. */
    size_t len = secret ? strnlen(secret, MAX_SECRET) : 0;
    if (len) memcpy(work, secret, len);
    memcpy(work + len, challenge + 1, CHALLENGE_LEN);

    unsigned char response[1 + CHALLENGE_LEN];
    unsigned int digest_len = 0;
    response[0] = RESPONSE_TAG;
    int ok = EVP_Digest(work, len + CHALLENGE_LEN, response + 1, &digest_len, EVP_md5(), NULL);
    explicit_bzero(work, sizeof work);
    if (!ok || digest_len != CHALLENGE_LEN) return -1;

    rv = write_fill(fd, response, (int)sizeof response);
    explicit_bzero(response, sizeof response);
    if (rv < 0) return rv;

    unsigned char verdict;
    rv = read_fill(fd, &verdict, 1);
    if (rv != 1) return rv;
    return verdict == 0 ? 1 : 0;
}
