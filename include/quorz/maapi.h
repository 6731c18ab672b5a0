/*
 * The management API (MAAPI): user sessions, locks, transactions, data
 * access, cursors, iteration, queries and the daemon's other management
 * functions on management sockets. Every operation is one request answered
 * by one reply, except the streamed ones (iteration and XPath evaluation),
 * where the daemon sends items that the library answers one by one; the
 * user sessions and transactions live in the daemon and the client only
 * carries their numbers.
 *
 * Conventions of this header:
 * - fd is a management socket connected with maapi_connect. One thread at a
 *   time may use a socket; the library keeps no per-socket state.
 * - th is a transaction handle from maapi_start_trans (-1: no transaction,
 *   -2: the daemon's initial transaction, see maapi_attach_init); usid a user
 *   session number; db a database (QUORZ_CANDIDATE, QUORZ_RUNNING, ... of
 *   dp.h).
 * - Results are QUORZ_OK, QUORZ_ERR or QUORZ_EOF (the daemon closed the
 *   socket) unless a function says otherwise; "int reply" means the daemon's
 *   integer, or QUORZ_OK when its reply carries none. A failure leaves its
 *   code in quorz_errno and its text in quorz_lasterr() of the calling
 *   thread; an error reply of the daemon leaves the daemon's code and text.
 *   Every operation starts by clearing the thread's error state.
 * - Nodes are named by path formats: "/servers/server{%s}/port" with the
 *   conversions of path.h. A path without a leading "/" is relative to the
 *   transaction's current position (maapi_cd, maapi_pushd, maapi_popd). A
 *   format that does not build fails with code 8 "Bad path <format>". Every
 *   path operation has a va_list twin named with a v after "maapi_"
 *   (maapi_exists, maapi_vexists) unless noted.
 * - Texts handed to the library are only read; NULL where a text is required
 *   fails with code 21. Texts, arrays and records handed back are allocated
 *   with quorz_malloc and belong to the caller, who releases them with free().
 *   Values handed back own their buffers: release them with
 *   quorz_free_value().
 * - Passwords and tokens never appear in diagnostic output at any level.
 */
#ifndef QUORZ_MAAPI_H
#define QUORZ_MAAPI_H

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <sys/socket.h>

#include "core.h"
#include "dp.h"
#include "value.h"

QUORZ_BEGIN_DECLS

struct quorz_cs_node;

/* Serialises schema loading and freeing; created by quorz_init. */
QUORZ_API extern pthread_mutex_t maapi_load_schemas_lock;

/* Transaction modes of maapi_start_trans: 1 read-only, anything else
   read-write. */
#define QUORZ_READ 1
#define QUORZ_READ_WRITE 2

/* Where maapi_move_ordered puts an entry. */
enum maapi_move_where {
    MAAPI_MOVE_FIRST = 1,
    MAAPI_MOVE_BEFORE = 2, /* before the entry with the given keys */
    MAAPI_MOVE_AFTER = 3,  /* after the entry with the given keys */
    MAAPI_MOVE_LAST = 4
};

/* Four optional texts a session or transaction start can carry; the library
   passes them through. NULL members are sent as not given. */
struct maapi_identification {
    char *ident1;
    char *ident2;
    char *ident3;
    char *ident4;
};

struct maapi_queue_result {
    uint64_t id;
    int status;
};

/* The groups the daemon reports for a user session. The record, the array
   and every text belong to the caller. */
struct quorz_authorization_info {
    int group_count;
    char **groups; /* group_count texts; a slot may be NULL */
};

/* One attribute of a node. */
struct quorz_attr_value {
    uint32_t attr;
    quorz_value_t v;
};
typedef struct quorz_attr_value quorz_attr_value_t;

/* --- Connecting --- */

/* Connects fd (a stream socket of addr's family) as a management socket.
   The socket is never closed here. */
QUORZ_API int maapi_connect(int fd, const struct sockaddr *addr, socklen_t addrlen);
/* Closes the socket; nothing is sent. Sessions and transactions it held are
   the daemon's to clean up. */
QUORZ_API int maapi_close(int fd);

/* --- User sessions and authentication --- */

/* Starts a user session for the socket. username may be NULL only with the
   context "system"; groups holds ngroups texts; ident may be NULL. Int reply. */
QUORZ_API int maapi_start_user_session(int fd, const char *username, const char *context,
                                       const char *const *groups, int ngroups,
                                       const struct quorz_ip *src_addr, int src_port, int proto,
                                       const struct maapi_identification *ident);
QUORZ_API int maapi_end_user_session(int fd);
QUORZ_API int maapi_kill_user_session(int fd, int usid);
/* Stores up to max session ids; returns the number of sessions, which may
   exceed max. */
QUORZ_API int maapi_get_user_sessions(int fd, int usids[], int max);
/* Fills *us (session_word included). QUORZ_OK, or -1 on any failure. */
QUORZ_API int maapi_get_user_session(int fd, int usid, struct quorz_user_info *us);
/* The usid of the session the socket runs in (int reply). */
QUORZ_API int maapi_get_my_user_session_id(int fd);
/* Makes the socket use an existing session. */
QUORZ_API int maapi_set_user_session(int fd, int usid);
/* Fills the four texts (each NULL or the caller's). QUORZ_OK, or -1. */
QUORZ_API int maapi_get_user_session_identification(int fd, int usid,
                                                    struct maapi_identification *ident);
/* A new text in *opaque. QUORZ_OK, or -1. */
QUORZ_API int maapi_get_user_session_opaque(int fd, int usid, char **opaque);
/* A new record in *ainfo. QUORZ_OK, or -1. */
QUORZ_API int maapi_get_authorization_info(int fd, int usid,
                                           struct quorz_authorization_info **ainfo);
QUORZ_API int maapi_set_next_user_session_id(int fd, int usid);
/*
 * Asks the daemon to authenticate a user: 1 accepted, with up to n - 1 group
 * names (new texts) stored in groups and NULL after the last; 0 refused,
 * with NULL in groups[0] and the daemon's reason as the thread's error text;
 * or a failure status. groups must have at least one slot.
 */
QUORZ_API int maapi_authenticate(int fd, const char *user, const char *pass, char *groups[], int n);
QUORZ_API int maapi_authenticate_from(int fd, const char *user, const char *pass,
                                      const struct quorz_ip *src_addr, int src_port,
                                      const char *context, int proto, char *groups[], int n);
QUORZ_API int maapi_validate_token(int fd, const char *token, const struct quorz_ip *src_addr,
                                   int src_port, const char *context, int proto, char *groups[],
                                   int n);

/* --- Locks, the candidate and the running database --- */

QUORZ_API int maapi_lock(int fd, int db);
QUORZ_API int maapi_unlock(int fd, int db);
QUORZ_API int maapi_is_lock_set(int fd, int db); /* int reply */
/* Locks the parts of db that nxpaths XPath texts select; the lock's id goes
   to *lockid. */
QUORZ_API int maapi_lock_partial(int fd, int db, const char *const *xpaths, int nxpaths,
                                 int *lockid);
QUORZ_API int maapi_unlock_partial(int fd, int lockid);
QUORZ_API int maapi_candidate_validate(int fd);
QUORZ_API int maapi_delete_config(int fd, int db);
/* The commit texts pass through to the daemon; NULL means not given. */
QUORZ_API int maapi_candidate_commit(int fd);
QUORZ_API int maapi_candidate_commit_id(int fd, const char *text1);
QUORZ_API int maapi_candidate_commit_info(int fd, const char *text1, const char *text2,
                                          const char *text3);
QUORZ_API int maapi_candidate_confirmed_commit(int fd, int timeout);
QUORZ_API int maapi_candidate_confirmed_commit_id(int fd, int timeout, const char *text1,
                                                  const char *text2);
QUORZ_API int maapi_candidate_confirmed_commit_info(int fd, int timeout, const char *text1,
                                                    const char *text2, const char *text3,
                                                    const char *text4);
QUORZ_API int maapi_candidate_reset(int fd);
QUORZ_API int maapi_copy_running_to_startup(int fd);
QUORZ_API int maapi_confirmed_commit_in_progress(int fd); /* int reply */
QUORZ_API int maapi_candidate_abort_commit(int fd);
QUORZ_API int maapi_candidate_abort_commit_id(int fd, const char *text1);
QUORZ_API int maapi_is_running_modified(int fd);   /* int reply */
QUORZ_API int maapi_is_candidate_modified(int fd); /* int reply */
QUORZ_API int maapi_get_running_db_status(int fd); /* int reply */
QUORZ_API int maapi_set_running_db_status(int fd, int status);

/* --- Transactions --- */

/* Starts a transaction on db in mode (QUORZ_READ, QUORZ_READ_WRITE) for the
   session usid (0: the socket's); ident may be NULL. Returns the new th. */
QUORZ_API int maapi_start_trans(int fd, int db, int mode, int usid, int flags,
                                const struct maapi_identification *ident);
/* A transaction inside the transaction th; returns the new th. */
QUORZ_API int maapi_start_trans_in_trans(int fd, int mode, int usid, int th);
QUORZ_API int maapi_stop_trans(int fd, int th);
QUORZ_API int maapi_apply_trans(int fd, int th, int keep_open);
QUORZ_API int maapi_apply_trans_flags(int fd, int th, int keep_open, int flags);
QUORZ_API int maapi_validate_trans(int fd, int th, int unlock, int force);
QUORZ_API int maapi_prepare_trans(int fd, int th);
QUORZ_API int maapi_prepare_trans_flags(int fd, int th, int flags);
QUORZ_API int maapi_commit_trans(int fd, int th);
QUORZ_API int maapi_abort_trans(int fd, int th);
/* QUORZ_OK with *result filled, or -1 on any failure. */
QUORZ_API int maapi_commit_queue_result(int fd, int th, int timeout,
                                        struct maapi_queue_result *result);
/* Applies th with parameters; the daemon's answer is a new tag/value array
   in *values (NULL when empty) with *nvalues elements, whose values the
   caller releases before freeing the array. -1 on any failure. */
QUORZ_API int maapi_znt_apply_trans_params(int fd, int th, int keep_open,
                                           const quorz_tag_value_t *params, int nparams,
                                           quorz_tag_value_t **values, int *nvalues);
QUORZ_API int maapi_set_namespace(int fd, int th, int ns);
QUORZ_API int maapi_set_flags(int fd, int th, int flags);
/* The daemon's integer answer. */
QUORZ_API int maapi_set_delayed_when(int fd, int th, int on);
QUORZ_API int maapi_revert(int fd, int th);
QUORZ_API int maapi_set_label(int fd, int th, const char *label);
QUORZ_API int maapi_set_comment(int fd, int th, const char *comment);
/* Copies the changes of other_th into th. */
QUORZ_API int maapi_copy(int fd, int th, int other_th);
/* Works inside a transaction the daemon gave a data provider. */
QUORZ_API int maapi_attach(int fd, int ns, const struct quorz_trans_ctx *ctx);
/* usid 0: the transaction's own session. th -1 fails with code 1. */
QUORZ_API int maapi_attach_th(int fd, int ns, int usid, int th);
/* Attaches the daemon's initial transaction and stores its handle (-2). */
QUORZ_API int maapi_attach_init(int fd, int *th);
QUORZ_API int maapi_detach(int fd, const struct quorz_trans_ctx *ctx);
QUORZ_API int maapi_detach_th(int fd, int th);
/* The reply is not examined. */
QUORZ_API int maapi_set_readonly(int fd, int flag);

/* --- Reading data --- */

/* The daemon's answer (1 exists, 0 not), or a failure status. */
QUORZ_API int maapi_exists(int fd, int th, const char *fmt, ...);
QUORZ_API int maapi_vexists(int fd, int th, const char *fmt, va_list args);
/* The number of entries of a list, or a failure status. */
QUORZ_API int maapi_num_instances(int fd, int th, const char *fmt, ...);
QUORZ_API int maapi_vnum_instances(int fd, int th, const char *fmt, va_list args);
QUORZ_API int maapi_do_display(int fd, int th, const char *fmt, ...);
QUORZ_API int maapi_vdo_display(int fd, int th, const char *fmt, va_list args);
/* The leaf's value in *v. */
QUORZ_API int maapi_get_elem(int fd, int th, quorz_value_t *v, const char *fmt, ...);
QUORZ_API int maapi_vget_elem(int fd, int th, quorz_value_t *v, const char *fmt, va_list args);
/* As maapi_get_elem; no va_list twins. */
QUORZ_API int maapi_get_elem_no_default(int fd, int th, quorz_value_t *v, const char *fmt, ...);
QUORZ_API int maapi_get_bulk_elem(int fd, int th, quorz_value_t *v, const char *fmt, ...);

/*
 * Typed getters: read a leaf and check its kind. A leaf of another kind
 * fails with code 5 "Returned type is not C_<KIND>". Pointers handed back
 * (buffers of size + 1 bytes ending in NUL, arrays, keypaths, OID records)
 * belong to the caller.
 */
QUORZ_API int maapi_get_int8_elem(int fd, int th, int8_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_int8_elem(int fd, int th, int8_t *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_int16_elem(int fd, int th, int16_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_int16_elem(int fd, int th, int16_t *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_int32_elem(int fd, int th, int32_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_int32_elem(int fd, int th, int32_t *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_int64_elem(int fd, int th, int64_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_int64_elem(int fd, int th, int64_t *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_uint8_elem(int fd, int th, uint8_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_uint8_elem(int fd, int th, uint8_t *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_uint16_elem(int fd, int th, uint16_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_uint16_elem(int fd, int th, uint16_t *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_uint32_elem(int fd, int th, uint32_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_uint32_elem(int fd, int th, uint32_t *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_uint64_elem(int fd, int th, uint64_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_uint64_elem(int fd, int th, uint64_t *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_double_elem(int fd, int th, double *out, const char *fmt, ...);
QUORZ_API int maapi_vget_double_elem(int fd, int th, double *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_bool_elem(int fd, int th, int *out, const char *fmt, ...);
QUORZ_API int maapi_vget_bool_elem(int fd, int th, int *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_ipv4_elem(int fd, int th, struct in_addr *out, const char *fmt, ...);
QUORZ_API int maapi_vget_ipv4_elem(int fd, int th, struct in_addr *out, const char *fmt,
                                   va_list args);
QUORZ_API int maapi_get_ipv6_elem(int fd, int th, struct in6_addr *out, const char *fmt, ...);
QUORZ_API int maapi_vget_ipv6_elem(int fd, int th, struct in6_addr *out, const char *fmt,
                                   va_list args);
QUORZ_API int maapi_get_datetime_elem(int fd, int th, struct quorz_datetime *out, const char *fmt,
                                      ...);
QUORZ_API int maapi_vget_datetime_elem(int fd, int th, struct quorz_datetime *out, const char *fmt,
                                       va_list args);
QUORZ_API int maapi_get_date_elem(int fd, int th, struct quorz_date *out, const char *fmt, ...);
QUORZ_API int maapi_vget_date_elem(int fd, int th, struct quorz_date *out, const char *fmt,
                                   va_list args);
QUORZ_API int maapi_get_time_elem(int fd, int th, struct quorz_time *out, const char *fmt, ...);
QUORZ_API int maapi_vget_time_elem(int fd, int th, struct quorz_time *out, const char *fmt,
                                   va_list args);
QUORZ_API int maapi_get_duration_elem(int fd, int th, struct quorz_duration *out, const char *fmt,
                                      ...);
QUORZ_API int maapi_vget_duration_elem(int fd, int th, struct quorz_duration *out, const char *fmt,
                                       va_list args);
QUORZ_API int maapi_get_enum_value_elem(int fd, int th, int32_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_enum_value_elem(int fd, int th, int32_t *out, const char *fmt,
                                         va_list args);
QUORZ_API int maapi_get_bit32_elem(int fd, int th, uint32_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_bit32_elem(int fd, int th, uint32_t *out, const char *fmt, va_list args);
QUORZ_API int maapi_get_bit64_elem(int fd, int th, uint64_t *out, const char *fmt, ...);
QUORZ_API int maapi_vget_bit64_elem(int fd, int th, uint64_t *out, const char *fmt, va_list args);
/* A new keypath, released with quorz_free_hkeypath. */
QUORZ_API int maapi_get_objectref_elem(int fd, int th, quorz_hkeypath_t **out, const char *fmt,
                                       ...);
QUORZ_API int maapi_vget_objectref_elem(int fd, int th, quorz_hkeypath_t **out, const char *fmt,
                                        va_list args);
QUORZ_API int maapi_get_oid_elem(int fd, int th, quorz_snmp_oid_t **out, const char *fmt, ...);
QUORZ_API int maapi_vget_oid_elem(int fd, int th, quorz_snmp_oid_t **out, const char *fmt,
                                  va_list args);
QUORZ_API int maapi_get_ipv4prefix_elem(int fd, int th, struct quorz_ipv4_prefix *out,
                                        const char *fmt, ...);
QUORZ_API int maapi_vget_ipv4prefix_elem(int fd, int th, struct quorz_ipv4_prefix *out,
                                         const char *fmt, va_list args);
QUORZ_API int maapi_get_ipv6prefix_elem(int fd, int th, struct quorz_ipv6_prefix *out,
                                        const char *fmt, ...);
QUORZ_API int maapi_vget_ipv6prefix_elem(int fd, int th, struct quorz_ipv6_prefix *out,
                                         const char *fmt, va_list args);
QUORZ_API int maapi_get_ipv4_and_plen_elem(int fd, int th, struct quorz_ipv4_prefix *out,
                                           const char *fmt, ...);
QUORZ_API int maapi_vget_ipv4_and_plen_elem(int fd, int th, struct quorz_ipv4_prefix *out,
                                            const char *fmt, va_list args);
QUORZ_API int maapi_get_ipv6_and_plen_elem(int fd, int th, struct quorz_ipv6_prefix *out,
                                           const char *fmt, ...);
QUORZ_API int maapi_vget_ipv6_and_plen_elem(int fd, int th, struct quorz_ipv6_prefix *out,
                                            const char *fmt, va_list args);
QUORZ_API int maapi_get_decimal64_elem(int fd, int th, struct quorz_decimal64 *out, const char *fmt,
                                       ...);
QUORZ_API int maapi_vget_decimal64_elem(int fd, int th, struct quorz_decimal64 *out,
                                        const char *fmt, va_list args);
QUORZ_API int maapi_get_identityref_elem(int fd, int th, struct quorz_identityref *out,
                                         const char *fmt, ...);
QUORZ_API int maapi_vget_identityref_elem(int fd, int th, struct quorz_identityref *out,
                                          const char *fmt, va_list args);
QUORZ_API int maapi_get_dquad_elem(int fd, int th, struct quorz_dotted_quad *out, const char *fmt,
                                   ...);
QUORZ_API int maapi_vget_dquad_elem(int fd, int th, struct quorz_dotted_quad *out, const char *fmt,
                                    va_list args);
/* Buffers: a new block of *size + 1 bytes ending in NUL. */
QUORZ_API int maapi_get_buf_elem(int fd, int th, unsigned char **ptr, unsigned int *size,
                                 const char *fmt, ...);
QUORZ_API int maapi_vget_buf_elem(int fd, int th, unsigned char **ptr, unsigned int *size,
                                  const char *fmt, va_list args);
QUORZ_API int maapi_get_binary_elem(int fd, int th, unsigned char **ptr, unsigned int *size,
                                    const char *fmt, ...);
QUORZ_API int maapi_vget_binary_elem(int fd, int th, unsigned char **ptr, unsigned int *size,
                                     const char *fmt, va_list args);
QUORZ_API int maapi_get_hexstr_elem(int fd, int th, unsigned char **ptr, unsigned int *size,
                                    const char *fmt, ...);
QUORZ_API int maapi_vget_hexstr_elem(int fd, int th, unsigned char **ptr, unsigned int *size,
                                     const char *fmt, va_list args);
QUORZ_API int maapi_get_bitbig_elem(int fd, int th, unsigned char **ptr, unsigned int *size,
                                    const char *fmt, ...);
QUORZ_API int maapi_vget_bitbig_elem(int fd, int th, unsigned char **ptr, unsigned int *size,
                                     const char *fmt, va_list args);
/* A new array of *count values; release each with quorz_free_value, then
   free the array. A leaf of another kind: "Returned type is not a list". */
QUORZ_API int maapi_get_list_elem(int fd, int th, quorz_value_t **values, int *count,
                                  const char *fmt, ...);
QUORZ_API int maapi_vget_list_elem(int fd, int th, quorz_value_t **values, int *count,
                                   const char *fmt, va_list args);
/* The prefix (NULL and 0 when there is none) and the name, both new blocks. */
QUORZ_API int maapi_get_qname_elem(int fd, int th, unsigned char **prefix,
                                   unsigned int *prefix_size, unsigned char **name,
                                   unsigned int *name_size, const char *fmt, ...);
QUORZ_API int maapi_vget_qname_elem(int fd, int th, unsigned char **prefix,
                                    unsigned int *prefix_size, unsigned char **name,
                                    unsigned int *name_size, const char *fmt, va_list args);
/* A string leaf copied into buf with a NUL; a string of n bytes or more fails
   with code 21 and leaves buf alone. */
QUORZ_API int maapi_get_str_elem(int fd, int th, char *buf, int n, const char *fmt, ...);
QUORZ_API int maapi_vget_str_elem(int fd, int th, char *buf, int n, const char *fmt, va_list args);

/* The values of a list entry or container into values[0..n-1]; returns how
   many values the node has (may exceed n), or a failure status. */
QUORZ_API int maapi_get_object(int fd, int th, quorz_value_t *values, int n, const char *fmt, ...);
QUORZ_API int maapi_vget_object(int fd, int th, quorz_value_t *values, int n, const char *fmt,
                                va_list args);
/*
 * Reads selected leaves below the node in one request. The array is the
 * question and the answer: a C_NOEXISTS element receives the leaf's value; a
 * C_TYPED_PTR element receives the payload of a value of its kind at its
 * pointer (storage is left alone when the leaf does not exist); a
 * C_XMLBEGIN/C_XMLEND pair whose container or entry does not exist becomes
 * C_NOEXISTS; other elements are left alone. On failure nothing is left to
 * release: values stored so far are released again.
 */
QUORZ_API int maapi_get_values(int fd, int th, quorz_tag_value_t *values, int n, const char *fmt,
                               ...);
QUORZ_API int maapi_vget_values(int fd, int th, quorz_tag_value_t *values, int n, const char *fmt,
                                va_list args);
/* The selected case of a choice ("c1/p:c2", relative to the node) in *rcase. */
QUORZ_API int maapi_get_case(int fd, int th, const char *choice, quorz_value_t *rcase,
                             const char *fmt, ...);
QUORZ_API int maapi_vget_case(int fd, int th, const char *choice, quorz_value_t *rcase,
                              const char *fmt, va_list args);
/* A new array of *nvals attributes in *vals (NULL when none). */
QUORZ_API int maapi_get_attrs(int fd, int th, const uint32_t *attrs, int nattrs,
                              quorz_attr_value_t **vals, int *nvals, const char *fmt, ...);
QUORZ_API int maapi_vget_attrs(int fd, int th, const uint32_t *attrs, int nattrs,
                               quorz_attr_value_t **vals, int *nvals, const char *fmt,
                               va_list args);
/* The current position as a new keypath (quorz_free_hkeypath). */
QUORZ_API int maapi_getcwd_kpath(int fd, int th, quorz_hkeypath_t **kp);
/* The schema node of the path the daemon resolves, or NULL. */
QUORZ_API struct quorz_cs_node *maapi_path_cs_node(int fd, int th, const char *fmt, ...);
QUORZ_API struct quorz_cs_node *maapi_vpath_cs_node(int fd, int th, const char *fmt, va_list args);

/* --- Writing data --- */

QUORZ_API int maapi_set_elem(int fd, int th, const quorz_value_t *v, const char *fmt, ...);
QUORZ_API int maapi_vset_elem(int fd, int th, const quorz_value_t *v, const char *fmt,
                              va_list args);
/* Sets a leaf from its text form. */
QUORZ_API int maapi_set_elem2(int fd, int th, const char *text, const char *fmt, ...);
QUORZ_API int maapi_vset_elem2(int fd, int th, const char *text, const char *fmt, va_list args);
/* flags are accepted and not sent. */
QUORZ_API int maapi_shared_set_elem(int fd, int th, const quorz_value_t *v, int flags,
                                    const char *fmt, ...);
QUORZ_API int maapi_vshared_set_elem(int fd, int th, const quorz_value_t *v, int flags,
                                     const char *fmt, va_list args);
QUORZ_API int maapi_shared_set_elem2(int fd, int th, const char *text, int flags, const char *fmt,
                                     ...);
QUORZ_API int maapi_vshared_set_elem2(int fd, int th, const char *text, int flags, const char *fmt,
                                      va_list args);
QUORZ_API int maapi_create(int fd, int th, const char *fmt, ...);
QUORZ_API int maapi_vcreate(int fd, int th, const char *fmt, va_list args);
/* In the shared_ operations only bit 0 of flags travels. */
QUORZ_API int maapi_shared_create(int fd, int th, int flags, const char *fmt, ...);
QUORZ_API int maapi_vshared_create(int fd, int th, int flags, const char *fmt, va_list args);
QUORZ_API int maapi_delete(int fd, int th, const char *fmt, ...);
QUORZ_API int maapi_vdelete(int fd, int th, const char *fmt, va_list args);
/* Deletes all data of the transaction as how says; no path. */
QUORZ_API int maapi_delete_all(int fd, int th, int how);
QUORZ_API int maapi_insert(int fd, int th, const char *fmt, ...);
QUORZ_API int maapi_vinsert(int fd, int th, const char *fmt, va_list args);
QUORZ_API int maapi_shared_insert(int fd, int th, int flags, const char *fmt, ...);
QUORZ_API int maapi_vshared_insert(int fd, int th, int flags, const char *fmt, va_list args);
QUORZ_API int maapi_set_object(int fd, int th, const quorz_value_t *values, int n, const char *fmt,
                               ...);
QUORZ_API int maapi_vset_object(int fd, int th, const quorz_value_t *values, int n, const char *fmt,
                                va_list args);
QUORZ_API int maapi_set_values(int fd, int th, const quorz_tag_value_t *values, int n,
                               const char *fmt, ...);
QUORZ_API int maapi_vset_values(int fd, int th, const quorz_tag_value_t *values, int n,
                                const char *fmt, va_list args);
QUORZ_API int maapi_shared_set_values(int fd, int th, const quorz_tag_value_t *values, int n,
                                      int flags, const char *fmt, ...);
QUORZ_API int maapi_vshared_set_values(int fd, int th, const quorz_tag_value_t *values, int n,
                                       int flags, const char *fmt, va_list args);
QUORZ_API int maapi_set_attr(int fd, int th, uint32_t attr, const quorz_value_t *v, const char *fmt,
                             ...);
QUORZ_API int maapi_vset_attr(int fd, int th, uint32_t attr, const quorz_value_t *v,
                              const char *fmt, va_list args);
/* Moves a list entry to where the entry with the n keys tokey is. */
QUORZ_API int maapi_move(int fd, int th, const quorz_value_t *tokey, int n, const char *fmt, ...);
QUORZ_API int maapi_vmove(int fd, int th, const quorz_value_t *tokey, int n, const char *fmt,
                          va_list args);
/* where: a maapi_move_where; the keys name the entry for BEFORE and AFTER.
   Another where fails with code 21 "Bad 'where' <where>". */
QUORZ_API int maapi_move_ordered(int fd, int th, int where, const quorz_value_t *tokey, int n,
                                 const char *fmt, ...);
QUORZ_API int maapi_vmove_ordered(int fd, int th, int where, const quorz_value_t *tokey, int n,
                                  const char *fmt, va_list args);
/* Copies the subtree at the path from other_th into th. */
QUORZ_API int maapi_copy_path(int fd, int th, int other_th, const char *fmt, ...);
QUORZ_API int maapi_vcopy_path(int fd, int th, int other_th, const char *fmt, va_list args);
/* Copies the subtree at from (absolute) to to. Both formats take their
   arguments from the start of the same list. */
QUORZ_API int maapi_copy_tree(int fd, int th, const char *from, const char *to, ...);
QUORZ_API int maapi_vcopy_tree(int fd, int th, const char *from, const char *to, va_list args);
QUORZ_API int maapi_shared_copy_tree(int fd, int th, int flags, const char *from, const char *to,
                                     ...);
QUORZ_API int maapi_vshared_copy_tree(int fd, int th, int flags, const char *from, const char *to,
                                      va_list args);

/* --- The current position --- */

QUORZ_API int maapi_cd(int fd, int th, const char *fmt, ...);
QUORZ_API int maapi_vcd(int fd, int th, const char *fmt, va_list args);
/* Saves the current position and moves to the path. */
QUORZ_API int maapi_pushd(int fd, int th, const char *fmt, ...);
QUORZ_API int maapi_vpushd(int fd, int th, const char *fmt, va_list args);
/* Returns to the position saved last. */
QUORZ_API int maapi_popd(int fd, int th);
/* The current position as text into buf (snprintf rules). */
QUORZ_API int maapi_getcwd(int fd, int th, char *buf, int size);
/* As maapi_getcwd, then the text's full length goes to *size. */
QUORZ_API int maapi_getcwd_len(int fd, int th, char *buf, int *size);

/* --- Cursors --- */

/*
 * A walk over the entries of a list, one step (or one batch) per request.
 * maapi_init_cursor fills it; each step leaves the keys of the entry reached
 * in keys[0..n-1] (they stay valid until the next step or the destroy). The
 * walk has ended when n is 0 after a step; a cursor left before its end is
 * released with maapi_destroy_cursor. A failed step also ends the cursor.
 * One thread at a time may use a cursor, on the socket it was made for.
 */
struct maapi_cursor {
    quorz_value_t keys[MAXKEYLEN];
    int n;                   /* -1 before the first step; 0 once ended */
    int req_flags;           /* sent with every step; 0 after init */
    const char *index_name;  /* sent with every step (NULL: none); the caller's */
    const char *filter_text; /* sent with the first step (NULL: none); the caller's */
    void *prev;              /* the library's: the position the daemon gave */
    void *path;              /* the library's: the list's path */
    int isrel;               /* 1 when the list's path was relative */
    int sock;
    int thandle;
    int cursor_id; /* unique among the cursors of the process */
};

/* Prepares a cursor over the list the path names; nothing is sent. A cursor
   that is still in use must be destroyed before it is initialised again. */
QUORZ_API int maapi_init_cursor(int fd, int th, struct maapi_cursor *mc, const char *fmt, ...);
QUORZ_API int maapi_vinit_cursor(int fd, int th, struct maapi_cursor *mc, const char *fmt,
                                 va_list args);
/* Steps to the next entry. QUORZ_OK with n > 0 on an entry, QUORZ_OK with
   n == 0 at the end; an ended or uninitialised cursor fails with code 21
   "Invalid cursor". */
QUORZ_API int maapi_get_next(struct maapi_cursor *mc);
/* Positions the cursor at the entry with the n keys (type 0 or 1 selects the
   daemon's rule for keys that do not exist) and steps there. */
QUORZ_API int maapi_find_next(struct maapi_cursor *mc, int type, const quorz_value_t *keys, int n);
/*
 * Reads up to *nobj entries at once, entry i into values[i * per_object ..],
 * at most per_object values each (they own their buffers), and moves the
 * cursor past them. *nobj becomes the number of entries read; the result is
 * the largest value count of an entry (which may exceed per_object), or a
 * failure status. On failure nothing is left in values to release.
 */
QUORZ_API int maapi_get_objects(struct maapi_cursor *mc, quorz_value_t *values, int per_object,
                                int *nobj);
/* Releases the cursor and tells the daemon; an ended cursor sends nothing.
   The thread's error state is left as it was. */
QUORZ_API void maapi_destroy_cursor(struct maapi_cursor *mc);

/* --- Iteration --- */

/* What an iteration callback returns: stop the walk, go on (2, 3 and 5
   continue as the daemon defines them; 3 is the plain continue), or suspend
   it (the call returns QUORZ_OK and the walk waits for a resume). */
#define MAAPI_ITER_STOP 1
#define MAAPI_ITER_CONTINUE 3
#define MAAPI_ITER_SUSPEND 4

/* One node of a subtree: its keypath, its value (NULL for a container or
   list entry), and its attributes (NULL when it has none). Everything passed
   is valid during the call only. */
typedef int (*maapi_iterate_fn)(quorz_hkeypath_t *kp, quorz_value_t *v, quorz_attr_value_t *attrs,
                                int nattrs, void *state);
/* One change of a transaction: keypath, operation, the old value and the new
   value (NULL when there is none). For operation 5 newv is an array of values
   ended by C_NOEXISTS; for operation 6 it is a C_UINT32 followed by a
   value. Valid during the call only. */
typedef int (*maapi_diff_iterate_fn)(quorz_hkeypath_t *kp, int op, quorz_value_t *oldv,
                                     quorz_value_t *newv, void *state);

/* Walks the subtree at the path (which must be absolute), one callback per
   node; flags pass to the daemon. The socket carries nothing else until the
   walk ends or, when suspended, is resumed. */
QUORZ_API int maapi_iterate(int fd, int th, maapi_iterate_fn iter, int flags, void *state,
                            const char *fmt, ...);
QUORZ_API int maapi_viterate(int fd, int th, maapi_iterate_fn iter, int flags, void *state,
                             const char *fmt, va_list args);
/* Continues a suspended walk with the verdict the application chose. */
QUORZ_API int maapi_iterate_resume(int fd, int verdict, maapi_iterate_fn iter, void *state);
/* The changes of the transaction below the path (which must be absolute). */
QUORZ_API int maapi_keypath_diff_iterate(int fd, int th, maapi_diff_iterate_fn iter, int flags,
                                         void *state, const char *fmt, ...);
QUORZ_API int maapi_vkeypath_diff_iterate(int fd, int th, maapi_diff_iterate_fn iter, int flags,
                                          void *state, const char *fmt, va_list args);
/* All changes of the transaction. */
QUORZ_API int maapi_diff_iterate(int fd, int th, maapi_diff_iterate_fn iter, int flags,
                                 void *state);
QUORZ_API int maapi_diff_iterate_resume(int fd, int verdict, maapi_diff_iterate_fn iter,
                                        void *state);

/* --- Queries --- */

/* The form of a query's results. */
enum maapi_query_result_type {
    QUERY_AS_STRING = 0,        /* texts */
    QUERY_AS_KEYPATH = 1,       /* keypaths */
    QUERY_AS_KEYPATH_VALUE = 2, /* a keypath and a value */
    QUERY_AS_TAG_VALUE = 3      /* tag/value elements */
};

struct maapi_query_kpv {
    quorz_hkeypath_t kp;
    quorz_value_t val;
};

/* The nelements elements of one result, by the chunk's form. */
union maapi_query_result_entry {
    char **str; /* NULL for an item that held a NUL character */
    quorz_hkeypath_t *kp;
    struct maapi_query_kpv *kv;
    quorz_tag_value_t *tv;
};

/* One chunk of results; released as a whole with maapi_query_free_result.
   Values and keypaths borrow from the chunk and are valid while it lives. */
typedef struct maapi_query_result {
    int type; /* a maapi_query_result_type */
    int offset;
    int nresults;
    int nelements;                           /* elements per result */
    union maapi_query_result_entry *results; /* nresults entries */
    void *reply;                             /* the library's */
} maapi_query_result_t;

/*
 * Starts a query: the XPath expression, evaluated at the context node (NULL
 * or "": none), returns for each match the nselect select expressions in the
 * result form; chunk_size (0: the daemon's) results per chunk, starting at
 * initial_offset (1: the first). nsort sort expressions order the matches;
 * a negative nsort sorts by -nsort expressions in reverse. Returns the query
 * handle, or a failure status.
 */
QUORZ_API int maapi_query_start_sort(int fd, int th, const char *expr, const char *context_node,
                                     int chunk_size, int initial_offset, int result_as, int nselect,
                                     const char *const *select, int nsort, const char *const *sort);
/* As maapi_query_start_sort with the nselect texts as arguments, unsorted. */
QUORZ_API int maapi_query_start(int fd, int th, const char *expr, const char *context_node,
                                int chunk_size, int initial_offset, int result_as, int nselect,
                                ...);
QUORZ_API int maapi_query_vstart(int fd, int th, const char *expr, const char *context_node,
                                 int chunk_size, int initial_offset, int result_as, int nselect,
                                 va_list args);
/* The next chunk of results in a new record (*qrs). */
QUORZ_API int maapi_query_result(int fd, int qh, maapi_query_result_t **qrs);
/* The number of results, or a failure status. */
QUORZ_API int maapi_query_result_count(int fd, int qh);
/* Releases a chunk and everything in it; QUORZ_OK. NULL is allowed. */
QUORZ_API int maapi_query_free_result(maapi_query_result_t *qrs);
/* Back to the first result, or to offset. */
QUORZ_API int maapi_query_reset(int fd, int qh);
QUORZ_API int maapi_query_reset_to(int fd, int qh, int offset);
QUORZ_API int maapi_query_stop(int fd, int qh);

/* --- Loading, saving and rolling back configuration --- */

/* The ids that the load, save and roll operations return name a stream of
   the daemon; the matching _result operation takes one back. Flags, numbers
   and ids pass through to the daemon. */
QUORZ_API int maapi_load_config(int fd, int th, int flags); /* int reply: an id */
QUORZ_API int maapi_load_config_result(int fd, int id);     /* int reply */
QUORZ_API int maapi_load_config_file(int fd, int th, int flags, const char *filename);
/* Loads CLI commands at the path (""/NULL: the top); the path must be
   absolute ("bad path" otherwise). Int reply. */
QUORZ_API int maapi_load_config_cmds(int fd, int th, int flags, const char *cmds, const char *fmt,
                                     ...);
QUORZ_API int maapi_vload_config_cmds(int fd, int th, int flags, const char *cmds, const char *fmt,
                                      va_list args);
/* Saves the configuration at the path (""/NULL: all); with flags 0x100 the
   format is expanded and sent as text. Returns the stream id. */
QUORZ_API int maapi_save_config(int fd, int th, int flags, const char *fmt, ...);
QUORZ_API int maapi_vsave_config(int fd, int th, int flags, const char *fmt, va_list args);
QUORZ_API int maapi_save_config_result(int fd, int id);
/* Rolls configuration out at the path (""/NULL: all; must be absolute).
   Returns the stream id. */
QUORZ_API int maapi_roll_config(int fd, int th, const char *fmt, ...);
QUORZ_API int maapi_vroll_config(int fd, int th, const char *fmt, va_list args);
QUORZ_API int maapi_roll_config_result(int fd, int id);
QUORZ_API int maapi_load_rollback(int fd, int th, int rollback_num);
QUORZ_API int maapi_load_rollback_fixed(int fd, int th, int fixed_num);
QUORZ_API int maapi_get_stream_progress(int fd, int id);

/* One rollback file as the daemon lists it. */
struct maapi_rollback_entry {
    int nr;
    char info1[255];
    char info2[255];
    char info3[255];
    int nr2; /* -1 when not given */
    char info4[255];
    char info5[255];
};
/* Fills at most *count - 1 entries (none when *count is below 2) and stores
   the number filled in *count. */
QUORZ_API int maapi_list_rollbacks(int fd, struct maapi_rollback_entry *entries, int *count);

/* --- Actions --- */

/* Invokes the action at the path (absolute) with nparams parameters; the
   answer is a new tag/value array in *values (NULL when empty) of *nvalues
   elements, whose values the caller releases before freeing the array. */
QUORZ_API int maapi_request_action(int fd, const quorz_tag_value_t *params, int nparams,
                                   quorz_tag_value_t **values, int *nvalues, int ns,
                                   const char *fmt, ...);
QUORZ_API int maapi_vrequest_action(int fd, const quorz_tag_value_t *params, int nparams,
                                    quorz_tag_value_t **values, int *nvalues, int ns,
                                    const char *fmt, va_list args);
/* The same inside the transaction th (a relative path is taken from its
   current position). */
QUORZ_API int maapi_request_action_th(int fd, int th, const quorz_tag_value_t *params, int nparams,
                                      quorz_tag_value_t **values, int *nvalues, const char *fmt,
                                      ...);
QUORZ_API int maapi_vrequest_action_th(int fd, int th, const quorz_tag_value_t *params, int nparams,
                                       quorz_tag_value_t **values, int *nvalues, const char *fmt,
                                       va_list args);
/* An action given as text (the action format, expanded) at the path; both
   formats take their arguments from the start of the same list. The output
   text goes to *output (a new text, its last newline removed). */
QUORZ_API int maapi_request_action_str_th(int fd, int th, char **output, const char *cmd_fmt,
                                          const char *path_fmt, ...);
QUORZ_API int maapi_vrequest_action_str_th(int fd, int th, char **output, const char *cmd_fmt,
                                           const char *path_fmt, va_list args);

/* --- CLI sessions --- */

/* Texts the daemon answers are copied into the caller's buffer of size bytes
   (snprintf rules); a reply that is no text fails with QUORZ_ERR. The forms
   with an int *size store the answer's full length there. */
QUORZ_API int maapi_cli_write(int fd, int usid, const char *buf, int size);
QUORZ_API int maapi_cli_printf(int fd, int usid, const char *fmt, ...) QUORZ_PRINTF(3, 4);
QUORZ_API int maapi_cli_vprintf(int fd, int usid, const char *fmt, va_list args) QUORZ_PRINTF(3, 0);
QUORZ_API int maapi_cli_cmd(int fd, int usid, const char *buf, int size);
QUORZ_API int maapi_cli_cmd_flags(int fd, int usid, const char *buf, int size, int flags);
QUORZ_API int maapi_cli_cmd_text(int fd, int usid, const char *buf, int size, int flags,
                                 const char *text, int text_size);
QUORZ_API int maapi_cli_cmd_list(int fd, int usid, const char *buf, int size, int flags,
                                 const char *const *texts, int ntexts);
/* As the _text and _list forms; the result is the id of the command's I/O
   stream. */
QUORZ_API int maapi_cli_cmd_io_text(int fd, int usid, const char *buf, int size, int flags,
                                    const char *text, int text_size);
QUORZ_API int maapi_cli_cmd_io_list(int fd, int usid, const char *buf, int size, int flags,
                                    const char *const *texts, int ntexts);
QUORZ_API int maapi_cli_cmd_io_result(int fd, int id);
QUORZ_API int maapi_cli_set(int fd, int usid, const char *opt, const char *value);
QUORZ_API int maapi_cli_get(int fd, int usid, const char *opt, char *res, int size);
QUORZ_API int maapi_cli_prompt(int fd, int usid, const char *prompt, int echo, char *res,
                               int *size);
/* timeout in seconds. */
QUORZ_API int maapi_cli_prompt_timeout(int fd, int usid, const char *prompt, int echo, int timeout,
                                       char *res, int *size);
QUORZ_API int maapi_cli_choice_prompt(int fd, int usid, const char *prompt,
                                      const char *const *choices, int count, char *res, int size);
QUORZ_API int maapi_cli_choice_prompt_timeout(int fd, int usid, const char *prompt,
                                              const char *const *choices, int count, int timeout,
                                              char *res, int size);
QUORZ_API int maapi_cli_read_eof(int fd, int usid, int echo, char *res, int size);
QUORZ_API int maapi_cli_read_eof_timeout(int fd, int usid, int echo, int timeout, char *res,
                                         int size);
QUORZ_API int maapi_cli_accounting(int fd, const char *user, int usid, const char *cmdstr);
/* The namespace and path of a CLI command line. */
QUORZ_API int maapi_cli_cmd_to_path(int fd, const char *line, char *ns, int nsize, char *path,
                                    int psize);
QUORZ_API int maapi_cli_cmd_to_path2(int fd, int th, const char *line, char *ns, int nsize,
                                     char *path, int psize);
/* The CLI commands that make the configuration at the path (absolute). */
QUORZ_API int maapi_cli_path_cmd(int fd, int th, char *res, int size, int flags, const char *fmt,
                                 ...);
QUORZ_API int maapi_vcli_path_cmd(int fd, int th, char *res, int size, int flags, const char *fmt,
                                  va_list args);
/* The CLI commands that take the configuration of other_th at the path to
   that of th. */
QUORZ_API int maapi_cli_diff_cmd(int fd, int th, int other_th, char *res, int *size, int flags,
                                 const char *fmt, ...);
QUORZ_API int maapi_vcli_diff_cmd(int fd, int th, int other_th, char *res, int *size, int flags,
                                  const char *fmt, va_list args);
QUORZ_API int maapi_cli_diff_cmd_buf(int fd, int th, int other_th, char *res, int size, int flags,
                                     const char *fmt, ...);
QUORZ_API int maapi_vcli_diff_cmd_buf(int fd, int th, int other_th, char *res, int size, int flags,
                                      const char *fmt, va_list args);

/* --- Messages to users --- */

QUORZ_API int maapi_user_message(int fd, const char *to, const char *message, const char *from);
QUORZ_API int maapi_sys_message(int fd, const char *to, const char *message);
QUORZ_API int maapi_prio_message(int fd, const char *to, const char *message);

/* --- XPath --- */

/* A match of maapi_xpath_eval: its keypath and value (NULL for a node
   without one), valid during the call. Returns MAAPI_ITER_CONTINUE or
   MAAPI_ITER_STOP; anything else stops the evaluation with code 21. */
typedef int (*maapi_xpath_result_fn)(quorz_hkeypath_t *kp, quorz_value_t *v, void *state);
/* A trace text of the evaluation, valid during the call. */
typedef void (*maapi_xpath_trace_fn)(char *text);

/* Evaluates an XPath expression at the context node (""/NULL: the top; must
   be absolute), one callback per match. trace may be NULL. An evaluation
   error of the daemon fails with code 50 and its text. */
QUORZ_API int maapi_xpath_eval(int fd, int th, const char *expr, maapi_xpath_result_fn result,
                               maapi_xpath_trace_fn trace, void *state, const char *fmt, ...);
QUORZ_API int maapi_vxpath_eval(int fd, int th, const char *expr, maapi_xpath_result_fn result,
                                maapi_xpath_trace_fn trace, void *state, const char *fmt,
                                va_list args);
/* The value of an XPath expression as a new text in *res; the context node
   ""/NULL is the transaction's current position. */
QUORZ_API int maapi_xpath_eval_expr(int fd, int th, const char *expr, char **res,
                                    maapi_xpath_trace_fn trace, const char *fmt, ...);
QUORZ_API int maapi_vxpath_eval_expr(int fd, int th, const char *expr, char **res,
                                     maapi_xpath_trace_fn trace, const char *fmt, va_list args);
/* The keypath an XPath text names, as a new keypath (quorz_free_hkeypath). */
QUORZ_API int maapi_xpath2kpath(int fd, const char *xpath, quorz_hkeypath_t **hkp);
QUORZ_API int maapi_xpath2kpath_th(int fd, int th, const char *xpath, quorz_hkeypath_t **hkp);

/* --- Services, progress and templates --- */

/* Progress of the service at the path (absolute); level is sent as its value
   term; annotation may be NULL. The _root forms report on the top. */
QUORZ_API int maapi_report_progress_th(int fd, int th, const quorz_value_t *level, const char *msg,
                                       const char *annotation, const char *fmt, ...);
QUORZ_API int maapi_vreport_progress_th(int fd, int th, const quorz_value_t *level, const char *msg,
                                        const char *annotation, const char *fmt, va_list args);
QUORZ_API int maapi_report_progress_th_root(int fd, int th, const quorz_value_t *level,
                                            const char *msg, const char *annotation);
QUORZ_API int maapi_report_progress_msg_th(int fd, int th, const quorz_value_t *level,
                                           const char *msg, const char *fmt, ...);
QUORZ_API int maapi_vreport_progress_msg_th(int fd, int th, const quorz_value_t *level,
                                            const char *msg, const char *fmt, va_list args);
QUORZ_API int maapi_report_progress_msg_th_root(int fd, int th, const quorz_value_t *level,
                                                const char *msg);
QUORZ_API int maapi_znt_write_service_log_entry(int fd, const char *msg, const quorz_value_t *first,
                                                const quorz_value_t *second, const char *fmt, ...);
QUORZ_API int maapi_vznt_write_service_log_entry(int fd, const char *msg,
                                                 const quorz_value_t *first,
                                                 const quorz_value_t *second, const char *fmt,
                                                 va_list args);

/* One variable of a template. */
struct maapi_template_var {
    const char *name;
    const char *value;
};
/* Applies a template at the context path; only bit 0 of flags travels. */
QUORZ_API int maapi_znt_apply_template(int fd, int th, const char *template_name,
                                       const struct maapi_template_var *vars, int nvars, int flags,
                                       const char *fmt, ...);
QUORZ_API int maapi_vznt_apply_template(int fd, int th, const char *template_name,
                                        const struct maapi_template_var *vars, int nvars, int flags,
                                        const char *fmt, va_list args);
QUORZ_API int maapi_znt_shared_apply_template(int fd, int th, const char *template_name,
                                              const struct maapi_template_var *vars, int nvars,
                                              int flags, const char *fmt, ...);
QUORZ_API int maapi_vznt_shared_apply_template(int fd, int th, const char *template_name,
                                               const struct maapi_template_var *vars, int nvars,
                                               int flags, const char *fmt, va_list args);
/* The template names: a new array of *num new texts. -1 on any failure. */
QUORZ_API int maapi_znt_get_templates(int fd, char ***templates, int *num);

/* --- Upgrade, start phases and the daemon --- */

QUORZ_API int maapi_init_upgrade(int fd, int timeout_secs, int flags);
QUORZ_API int maapi_perform_upgrade(int fd, const char *const *loadpathdirs, int n);
QUORZ_API int maapi_commit_upgrade(int fd);
QUORZ_API int maapi_abort_upgrade(int fd);
/* Moves the daemon to start phase 1 or 2 (code 21 "Invalid phase" else). */
QUORZ_API int maapi_start_phase(int fd, int phase, int synchronous);
QUORZ_API int maapi_wait_start(int fd, int phase);
QUORZ_API int maapi_reload_config(int fd);
/* Stops the daemon; its closing the socket in answer is success. */
QUORZ_API int maapi_stop(int fd, int synchronous);
QUORZ_API int maapi_aaa_reload(int fd, int synchronous);
QUORZ_API int maapi_aaa_reload_path(int fd, int synchronous, const char *fmt, ...);
QUORZ_API int maapi_vaaa_reload_path(int fd, int synchronous, const char *fmt, va_list args);
QUORZ_API int maapi_reopen_logs(int fd);
QUORZ_API int maapi_rebind_listener(int fd, int listener);
/* Clears the operational-data cache at the path (""/NULL: everything). */
QUORZ_API int maapi_clear_opcache(int fd, const char *fmt, ...);
QUORZ_API int maapi_vclear_opcache(int fd, const char *fmt, va_list args);
QUORZ_API int maapi_snmpa_reload(int fd, int synchronous);
/* address: a C_IPV4, C_IPV6 or C_BUF (host name) value. */
QUORZ_API int maapi_netconf_ssh_call_home(int fd, const quorz_value_t *address, int port);
QUORZ_API int maapi_restart_node(int fd);
QUORZ_API int maapi_disconnect_remote(int fd, const char *address);
QUORZ_API int maapi_disconnect_sockets(int fd, const int *sockets, int nsocks);
/* Sends an SNMP trap with nvars variable bindings (types 1 to 3); the three
   texts pass through to the daemon. */
QUORZ_API int maapi_snmp_send_trap(int fd, const char *text1, const char *text2, const char *text3,
                                   const struct quorz_snmp_varbind *varbinds, int nvars);
/* Where the daemon keeps the shared schema file: a new text in *path. */
QUORZ_API int maapi_get_schema_file_path(int fd, char **path);
/* Installs the daemon's encryption keys into quorz_crypto_keys. The keys
   never appear in diagnostic output. QUORZ_OK, or -1 on any failure. */
QUORZ_API int maapi_install_crypto_keys(int fd);
/* The children of node that belong to the schemas mounted at the path: a new
   array of *count nodes in *children (NULL when none). With th -1 the path
   must be absolute. */
QUORZ_API int maapi_mount_children(int fd, int th, const struct quorz_cs_node *node,
                                   struct quorz_cs_node ***children, int *count, const char *fmt,
                                   ...);
QUORZ_API int maapi_vmount_children(int fd, int th, const struct quorz_cs_node *node,
                                    struct quorz_cs_node ***children, int *count, const char *fmt,
                                    va_list args);

QUORZ_END_DECLS

#endif
