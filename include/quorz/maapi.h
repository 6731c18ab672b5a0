/*
 * The management API (MAAPI): user sessions, locks, transactions and data
 * access on management sockets. Every operation is one request answered by
 * one reply; the user sessions and transactions live in the daemon and the
 * client only carries their numbers.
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

QUORZ_END_DECLS

#endif
