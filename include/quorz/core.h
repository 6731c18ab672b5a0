/*
 * Library initialisation, diagnostics and the per-thread error state.
 *
 * Conventions of this header:
 * - Call quorz_init once before any other call. Every operation that talks to
 *   the daemon fails with code 34 ("Library not initalized") otherwise.
 * - Operations return QUORZ_OK, QUORZ_ERR or QUORZ_EOF (the daemon closed the
 *   socket), or a pointer that is NULL on failure. A failure leaves its code
 *   in quorz_errno and its text in quorz_lasterr() of the calling thread;
 *   each thread has its own error state.
 * - Blocks the library hands to the application come from quorz_malloc and
 *   are released with free().
 * - The output controls (quorz_debug_level, quorz_debug_stream,
 *   quorz_lib_use_syslog, quorz_user_log_hook) may be set at any time.
 */
#ifndef QUORZ_CORE_H
#define QUORZ_CORE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>

#include "export.h"
#include "value.h"

QUORZ_BEGIN_DECLS

#define QUORZ_LIB_API_VSN 0x07030000
#define QUORZ_LIB_VSN 0x07030000
#define QUORZ_LIB_PROTO_VSN 73

/* Return codes. */
#define QUORZ_OK 0
#define QUORZ_ERR (-1)
#define QUORZ_EOF (-2)

/* Debug levels. */
enum quorz_debug_level {
    QUORZ_LOG_SILENT = 0, /* only INTERNAL ERROR reports */
    QUORZ_LOG_DEBUG = 1,  /* also DEBUG lines: recorded errors, error replies */
    QUORZ_LOG_TRACE = 2,  /* also TRACE lines: requests, callbacks, connections */
    QUORZ_LOG_PROTO = 3   /* also SEND/GOT dumps of every message */
};

/* Error codes (values of quorz_errno) and their texts. */
#define QUORZ_ERRCODE_LIST(X)                                                        \
    X(QUORZ_ERR_NOEXISTS, 1, "item does not exist")                                  \
    X(QUORZ_ERR_ALREADY_EXISTS, 2, "item already exists")                            \
    X(QUORZ_ERR_ACCESS_DENIED, 3, "access denied")                                   \
    X(QUORZ_ERR_NOT_WRITABLE, 4, "item is not writable")                             \
    X(QUORZ_ERR_BADTYPE, 5, "item has a bad/wrong type")                             \
    X(QUORZ_ERR_NOTCREATABLE, 6, "item is not creatable")                            \
    X(QUORZ_ERR_NOTDELETABLE, 7, "item is not deletable")                            \
    X(QUORZ_ERR_BADPATH, 8, "badly formatted or nonexistent path")                   \
    X(QUORZ_ERR_NOSTACK, 9, "cannot pop an empty stack")                             \
    X(QUORZ_ERR_LOCKED, 10, "locked")                                                \
    X(QUORZ_ERR_INUSE, 11, "in use")                                                 \
    X(QUORZ_ERR_NOTSET, 12, "notset")                                                \
    X(QUORZ_ERR_NON_UNIQUE, 13, "non unique")                                        \
    X(QUORZ_ERR_BAD_KEYREF, 14, "bad keyref")                                        \
    X(QUORZ_ERR_TOO_FEW_ELEMS, 15, "too few elems")                                  \
    X(QUORZ_ERR_TOO_MANY_ELEMS, 16, "too many elems")                                \
    X(QUORZ_ERR_BADSTATE, 17, "operation in wrong state")                            \
    X(QUORZ_ERR_INTERNAL, 18, "internal error")                                      \
    X(QUORZ_ERR_EXTERNAL, 19, "external error")                                      \
    X(QUORZ_ERR_MALLOC, 20, "Failed to allocate")                                    \
    X(QUORZ_ERR_PROTOUSAGE, 21, "Bad protocol usage or unexpected retval")           \
    X(QUORZ_ERR_NOSESSION, 22, "A session must be established prior to this command") \
    X(QUORZ_ERR_TOOMANYTRANS, 23, "Too many transactions")                           \
    X(QUORZ_ERR_OS, 24, "system call failed")                                        \
    X(QUORZ_ERR_HA_CONNECT, 25, "Failed to connect to remote HA node")               \
    X(QUORZ_ERR_HA_CLOSED, 26, "Remote HA node closed socket to us")                 \
    X(QUORZ_ERR_HA_BADCONFIG, 27, "Remote HA node has incompatible config to us")    \
    X(QUORZ_ERR_HA_BADTOKEN, 28, "Remote HA node has bad credentials")               \
    X(QUORZ_ERR_HA_BADNAME, 29, "remote HA node has other/wrong name")               \
    X(QUORZ_ERR_HA_BIND, 30, "failed to bind HA socket")                             \
    X(QUORZ_ERR_HA_NOTICK, 31, "Remote HA node doesn't send us any ticks")           \
    X(QUORZ_ERR_VALIDATION_WARNING, 32, "Validation warnings")                       \
    X(QUORZ_ERR_SUBAGENT_DOWN, 33, "Subagent down")                                  \
    X(QUORZ_ERR_LIB_NOT_INITIALIZED, 34, "Library not initalized")                   \
    X(QUORZ_ERR_TOO_MANY_SESSIONS, 35, "Maximum number of sessions reached")         \
    X(QUORZ_ERR_BAD_CONFIG, 36, "Error in a configuration")                          \
    X(QUORZ_ERR_RESOURCE_DENIED, 37,                                                 \
      "Data provider returned QUORZ_ERRCODE_RESOURCE_DENIED")                        \
    X(QUORZ_ERR_INCONSISTENT_VALUE, 38,                                              \
      "Data provider returned QUORZ_ERRCODE_INCONSISTENT_VALUE")                     \
    X(QUORZ_ERR_APPLICATION_INTERNAL, 39,                                            \
      "Data provider returned QUORZ_ERRCODE_APPLICATION_INTERNAL")                   \
    X(QUORZ_ERR_UNSET_CHOICE, 40, "No case selected for mandatory choice")           \
    X(QUORZ_ERR_MUST_FAILED, 41, "Unsatisfied must constraint")                      \
    X(QUORZ_ERR_MISSING_INSTANCE, 42, "Required instance does not exist")            \
    X(QUORZ_ERR_INVALID_INSTANCE, 43, "Instance does not conform to path filters")   \
    X(QUORZ_ERR_UNAVAILABLE, 44, "Unavailable functionality")                        \
    X(QUORZ_ERR_LOST_CONNECTION, 45, "Lost connection to Quorz")                     \
    X(QUORZ_ERR_NOTMOVABLE, 46, "item is not movable")                               \
    X(QUORZ_ERR_HA_WITH_UPGRADE, 47, "HA slave not allowed during upgrade")          \
    X(QUORZ_ERR_TIMEOUT, 48, "Operation timed out")                                  \
    X(QUORZ_ERR_ABORTED, 49, "Operation was aborted")                                \
    X(QUORZ_ERR_XPATH, 50, "XPath compilation/evaluation failed")                    \
    X(QUORZ_ERR_NOT_IMPLEMENTED, 51, "Operation not implemented")                    \
    X(QUORZ_ERR_HA_BADVSN, 52, "Remote HA node has incompatible version")            \
    X(QUORZ_ERR_POLICY_FAILED, 53, "Policy expression evaluated to false")           \
    X(QUORZ_ERR_POLICY_COMPILATION_FAILED, 54,                                       \
      "Policy XPath expression could not be compiled")                               \
    X(QUORZ_ERR_POLICY_EVALUATION_FAILED, 55,                                        \
      "Policy expression failed XPath evaluation")                                   \
    X(QUORZ_ERR_START_FAILED, 57, "Failed to proceed to next start phase")           \
    X(QUORZ_ERR_DATA_MISSING, 58, "Data provider returned QUORZ_ERRCODE_DATA_MISSING") \
    X(QUORZ_ERR_CLI_CMD, 59, "CLI command error")                                    \
    X(QUORZ_ERR_UPGRADE_IN_PROGRESS, 60, "Not allowed during upgrade")               \
    X(QUORZ_ERR_NOTRANS, 61, "Transaction not found")                                \
    X(QUORZ_ERR_AMBIGUOUS_PATH, 67, "Path is ambiguous due to traversing a mount point")

#define QUORZ_ERRCODE_ENUM_(name, code, text) name = code,
enum quorz_errcode { QUORZ_ERRCODE_LIST(QUORZ_ERRCODE_ENUM_) };
#undef QUORZ_ERRCODE_ENUM_

/* An address, as user sessions, SNMP sources and HA nodes carry it. */
struct quorz_ip {
    int af; /* AF_INET (2) or AF_INET6 (10) */
    union {
        struct in_addr v4;
        struct in6_addr v6;
    } ip; /* network byte order */
};

/* The daemon's encryption keys, installed by the data provider or management
   API and read by the decrypt module. quorz_init clears the present flags. */
struct quorz_crypto_keys_rec {
    unsigned char des3_key1[8];
    unsigned char des3_key2[8];
    unsigned char des3_key3[8];
    unsigned char des3_iv[8];
    int des3_keys_present;
    unsigned char aes_key[16];
    unsigned char aes_iv[16];
    int aes_key_present;
    unsigned char aes256_key[32];
    int aes256_key_present;
};

typedef void (*quorz_log_hook_t)(int syslog_priority, const char *fmt, va_list args);

/* Process-wide state. */
QUORZ_API extern unsigned int quorz_debug_level;     /* 1 before quorz_init */
QUORZ_API extern FILE *quorz_debug_stream;           /* NULL: no stream output */
QUORZ_API extern int quorz_lib_use_syslog;           /* non-zero: also syslog */
QUORZ_API extern quorz_log_hook_t quorz_user_log_hook; /* receives every piece */
QUORZ_API extern char quorz_daemon_name[64];
QUORZ_API extern uint32_t quorz_version; /* filled by every handshake */
QUORZ_API extern int quorz_maxdepth;
QUORZ_API extern int quorz_maxkeylen;
QUORZ_API extern char *quorz_ipc_access_secret; /* loaded by quorz_init */
QUORZ_API extern struct quorz_crypto_keys_rec quorz_crypto_keys;

/*
 * Initialises the library; call once, before anything else. name may be
 * NULL, debug_stream NULL for no stream output. Pass QUORZ_LIB_API_VSN,
 * MAXDEPTH and MAXKEYLEN as compiled into the application: when they differ
 * from the library's the process prints why and exits with status 1.
 * A second call changes nothing.
 */
QUORZ_API void quorz_init(const char *name, FILE *debug_stream, unsigned int debug_level,
                          uint32_t api_version, int maxdepth, int maxkeylen);
/* quorz_init with maxdepth MAXDEPTH and maxkeylen MAXKEYLEN. */
QUORZ_API void quorz_init_default(const char *name, FILE *debug_stream, unsigned int debug_level,
                                  uint32_t api_version);
/* Sets quorz_debug_level and quorz_debug_stream; above level 1 the stream is
   made unbuffered. Returns 0. */
QUORZ_API int quorz_set_debug(unsigned int debug_level, FILE *stream);

/* The calling thread's error code, an lvalue. */
QUORZ_API int *quorz_errno_location(void);
#define quorz_errno (*quorz_errno_location())
/* The calling thread's last error text; empty when none is recorded. */
QUORZ_API const char *quorz_lasterr(void);
/* The (tag, namespace) pair of the last error reply received by this thread. */
QUORZ_API quorz_xml_tag_t quorz_lasterr_tag(void);
/* Writes the last error text and a newline to standard output. */
QUORZ_API void quorz_print_lasterr(void);
/* The text of an error code; "Unknown error" for codes without one. */
QUORZ_API const char *quorz_strerror(int code);

/*
 * Connects fd to the daemon at addr as a bulk data stream socket and sends
 * the stream id and its argument. QUORZ_OK, or QUORZ_ERR/QUORZ_EOF with the
 * error recorded; fd is never closed here.
 */
QUORZ_API int quorz_stream_connect(int fd, const struct sockaddr *addr, socklen_t addrlen,
                                   int id, int arg);

/* The allocator of every block the library hands out; size 0 counts as 1.
   NULL with code 20 on failure. Release with free(). */
QUORZ_API void *quorz_malloc(size_t size);

/*
 * For modules linked beside the library (decrypt): records code and the
 * formatted text in the thread's error state, prints it as a DEBUG line and
 * returns QUORZ_ERR. errno is preserved.
 */
QUORZ_API int ret_err(int code, const char *fmt, ...) QUORZ_PRINTF(2, 3);

QUORZ_END_DECLS

#endif
