/*
 * The data-provider API: daemon contexts, callback registration, the socket
 * dispatcher and the replies callbacks send.
 *
 * Conventions: callbacks run on the thread of the socket their request came
 * in on; records handed to a callback are valid only during the callback.
 * Callbacks return QUORZ_OK, QUORZ_ERR (after filling their context's error
 * record) or one of the codes below.
 *
 * Start-up order: quorz_init, quorz_init_daemon, quorz_connect (control
 * socket first, then one or more worker sockets), the registrations,
 * quorz_register_done; then call quorz_fd_ready whenever a control or
 * worker socket is readable. One thread at a time may use a socket.
 */
#ifndef QUORZ_DP_H
#define QUORZ_DP_H

#include <pthread.h>

#include "core.h"
#include "hashtable.h"

QUORZ_BEGIN_DECLS

/* Return codes only callbacks use. */
#define QUORZ_ACCUMULATE 1
#define QUORZ_DELAYED_RESPONSE 2
#define QUORZ_VALIDATION_WARN (-3)
#define QUORZ_ALREADY_LOCKED (-4)
#define QUORZ_IN_USE (-5)

/* Socket types of quorz_connect. */
enum quorz_sock_type { QUORZ_CONTROL_SOCKET = 0, QUORZ_WORKER_SOCKET = 1 };

/* Daemon flag set by quorz_register_done. */
#define QUORZ_DAEMON_REGISTERED 0x10000

/* The name field of every named record. */
#define MAX_CALLPOINT_LEN 256

/* Error codes carried in error replies to the daemon. */
enum quorz_errcode_reply {
    QUORZ_ERRCODE_IN_USE = 0,
    QUORZ_ERRCODE_RESOURCE_DENIED = 1,
    QUORZ_ERRCODE_INCONSISTENT_VALUE = 2,
    QUORZ_ERRCODE_ACCESS_DENIED = 3,
    QUORZ_ERRCODE_APPLICATION = 4,
    QUORZ_ERRCODE_APPLICATION_INTERNAL = 5,
    QUORZ_ERRCODE_PROTO_USAGE = 6,
    QUORZ_ERRCODE_INTERNAL = 7,
    QUORZ_ERRCODE_DATA_MISSING = 8,
    QUORZ_ERRCODE_INTERRUPT = 9
};

/* Find types of find_next. */
#define QUORZ_FIND_NEXT 0
#define QUORZ_FIND_SAME_OR_NEXT 1

/* reply_flags bit: the returned entries already satisfy the list filter. */
#define QUORZ_REPLY_FILTERED 0x1

/* Database numbers. */
enum quorz_dbname {
    QUORZ_NO_DB = 0,
    QUORZ_CANDIDATE = 1,
    QUORZ_RUNNING = 2,
    QUORZ_STARTUP = 3,
    QUORZ_OPERATIONAL = 4,
    QUORZ_TRANSACTION = 5,
    QUORZ_PRE_COMMIT_RUNNING = 6,
    QUORZ_INTENDED = 7
};

struct quorz_daemon_ctx;
struct quorz_trans_ctx;
struct quorz_db_ctx;
struct quorz_user_info;
struct quorz_notification_ctx;
struct quorz_auth_ctx;
struct quorz_authorization_ctx;
struct quorz_errinfo;
struct quorz_name_value;
struct quorz_list_filter;
struct quorz_snmp_target;
struct quorz_snmp_varbind;

/* The error record of every context that can fail a request. */
struct quorz_error {
    int code; /* a quorz_errcode_reply */
    uint32_t apptag_tag;
    uint32_t apptag_ns;
    char *text; /* owned, or NULL */
    void *info; /* owned error-information term, or NULL */
};

/* A user session as the daemon announced it. */
struct quorz_user_info {
    int af; /* 2 IPv4, 10 IPv6 */
    unsigned char ip[16];
    uint16_t port;
    char username[255];
    int usid;
    char context[32];
    int proto;
    /* The action part (actions run in a user session). */
    int fd;
    struct quorz_daemon_ctx *dx; /* set at action init */
    void *action_opaque;
    struct quorz_error error;
    void *cb_opaque;
    int init_word;
    char *secondary_name;
    int action_state;
    int cb_op;
    int replied;
    void *pending_reply;
    int ref;
    void *action_cb; /* the action registration in use */
    int instance_stamp;
    int session_word;
    char aux_text[255];
    char aux_text2[255];
    int aux_int;
    char *format_error_text;
    int refc;
};

/* One accumulated write of a transaction. */
struct quorz_tr_item {
    char *callpoint;
    int op; /* QUORZ_C_SET_ELEM ... QUORZ_C_MOVE_AFTER */
    quorz_hkeypath_t *hkp;
    quorz_value_t *val;
    quorz_value_t *choice;
    uint32_t attr;
    struct quorz_tr_item *next;
};
enum quorz_tr_op {
    QUORZ_C_SET_ELEM = 1,
    QUORZ_C_CREATE = 2,
    QUORZ_C_REMOVE = 3,
    QUORZ_C_SET_CASE = 4,
    QUORZ_C_SET_ATTR = 5,
    QUORZ_C_MOVE_AFTER = 6
};

/* One transaction (or validation phase) of the daemon. */
struct quorz_trans_ctx {
    int fd;
    int vfd;
    struct quorz_daemon_ctx *dx;
    int mode; /* 1 read, else read-write */
    int dbname;
    struct quorz_user_info *uinfo;
    void *t_opaque;
    struct quorz_error error;
    struct quorz_tr_item *accumulated;
    int thandle;
    void *cb_opaque;
    void *vp_opaque;
    int get_next_arg;
    int validation_info;
    char *secondary_name;
    char *validation_name;
    int snmp_request_id;
    int daemon_word;
    int traversal_id;
    int reply_flags;
    int slot;
    int last_op;
    int cb_op;
    int replied;
    int ref;
    /* Counting instances through get_next when num_instances is missing. */
    int count_state;
    int count;
    long count_next;
    const void *count_cb;
    quorz_hkeypath_t *count_kp;
    int traversal_counter;
    struct quorz_tr_item *accumulated_tail;
    int refc;
    void *list_filter;
};

/* A database request, valid during its callback. */
struct quorz_db_ctx {
    struct quorz_daemon_ctx *dx;
    int last_op;
    int did;
    int ref;
    struct quorz_user_info *uinfo;
    struct quorz_error error;
};

/* Callback records. */
struct quorz_trans_cbs {
    int (*init)(struct quorz_trans_ctx *tctx);
    int (*trans_lock)(struct quorz_trans_ctx *tctx);
    int (*trans_unlock)(struct quorz_trans_ctx *tctx);
    int (*write_start)(struct quorz_trans_ctx *tctx);
    int (*prepare)(struct quorz_trans_ctx *tctx);
    int (*abort)(struct quorz_trans_ctx *tctx);
    int (*commit)(struct quorz_trans_ctx *tctx);
    int (*finish)(struct quorz_trans_ctx *tctx);
    void (*interrupt)(struct quorz_trans_ctx *tctx);
};

struct quorz_db_cbs {
    int (*candidate_commit)(struct quorz_db_ctx *dbx, int timeout);
    int (*candidate_confirming_commit)(struct quorz_db_ctx *dbx);
    int (*candidate_reset)(struct quorz_db_ctx *dbx);
    int (*candidate_chk_not_modified)(struct quorz_db_ctx *dbx);
    int (*candidate_rollback_running)(struct quorz_db_ctx *dbx);
    int (*candidate_validate)(struct quorz_db_ctx *dbx);
    int (*add_checkpoint_running)(struct quorz_db_ctx *dbx);
    int (*del_checkpoint_running)(struct quorz_db_ctx *dbx);
    int (*activate_checkpoint_running)(struct quorz_db_ctx *dbx);
    int (*copy_running_to_startup)(struct quorz_db_ctx *dbx);
    int (*running_chk_not_modified)(struct quorz_db_ctx *dbx);
    int (*lock)(struct quorz_db_ctx *dbx, int dbname);
    int (*unlock)(struct quorz_db_ctx *dbx, int dbname);
    int (*lock_partial)(struct quorz_db_ctx *dbx, int dbname, int lockid, quorz_hkeypath_t *paths,
                        int npaths);
    int (*unlock_partial)(struct quorz_db_ctx *dbx, int dbname, int lockid);
    int (*delete_config)(struct quorz_db_ctx *dbx, int dbname);
};

struct quorz_usess_cbs {
    void (*start)(struct quorz_daemon_ctx *dx, struct quorz_user_info *uinfo);
    void (*stop)(struct quorz_daemon_ctx *dx, struct quorz_user_info *uinfo);
};

struct quorz_trans_validation_cbs {
    int (*init)(struct quorz_trans_ctx *tctx);
    int (*stop)(struct quorz_trans_ctx *tctx);
};

struct quorz_data_cbs {
    char callpoint[MAX_CALLPOINT_LEN];
    int (*exists_optional)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp);
    int (*get_elem)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp);
    int (*get_next)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, long next);
    int (*set_elem)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *newval);
    int (*create)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp);
    int (*remove)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp);
    int (*find_next)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, int type,
                     quorz_value_t *keys, int nkeys);
    int (*num_instances)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp);
    int (*get_object)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp);
    int (*get_next_object)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, long next);
    int (*find_next_object)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, int type,
                            quorz_value_t *keys, int nkeys);
    int (*get_case)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *choice);
    int (*set_case)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *choice,
                    quorz_value_t *caseval);
    int (*get_attrs)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, uint32_t *attrs,
                     int num_attrs);
    int (*set_attr)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, uint32_t attr,
                    quorz_value_t *v);
    int (*move_after)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *prevkeys);
    int (*write_all)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp);
    void *cb_opaque;
    int flags;
};

struct quorz_valpoint_cb {
    char valpoint[MAX_CALLPOINT_LEN];
    int (*validate)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *newval);
    void *cb_opaque;
};

struct quorz_action_cbs {
    char actionpoint[MAX_CALLPOINT_LEN];
    int (*init)(struct quorz_user_info *uinfo);
    int (*abort)(struct quorz_user_info *uinfo);
    int (*action)(struct quorz_user_info *uinfo, struct quorz_xml_tag *name, quorz_hkeypath_t *kp,
                  quorz_tag_value_t *params, int nparams);
    int (*command)(struct quorz_user_info *uinfo, char *path, int argc, char **argv);
    int (*completion)(struct quorz_user_info *uinfo, int cli_style, char *token,
                      int completion_char, quorz_hkeypath_t *kp, char *cmdpath, char *cmdparam_id,
                      struct quorz_xml_tag *simpleType, char *extra);
    void *cb_opaque;
};

struct quorz_notification_stream_cbs {
    char streamname[MAX_CALLPOINT_LEN];
    int fd;
    int (*get_log_times)(struct quorz_notification_ctx *nctx);
    int (*replay)(struct quorz_notification_ctx *nctx, struct quorz_datetime *start,
                  struct quorz_datetime *stop);
    void *cb_opaque;
};

struct quorz_snmp_inform_cbs {
    char cb_id[MAX_CALLPOINT_LEN];
    int (*targets)(struct quorz_notification_ctx *nctx, int ref, struct quorz_snmp_target *targets,
                   int num_targets);
    void (*result)(struct quorz_notification_ctx *nctx, int ref, struct quorz_snmp_target *target,
                   int got_response);
    void *cb_opaque;
};

struct quorz_snmp_notification_sub {
    char subscription_id[MAX_CALLPOINT_LEN];
    int (*recv)(struct quorz_notification_ctx *nctx, char *notification,
                struct quorz_snmp_varbind *varbinds, int num_vars, quorz_value_t *src_addr,
                uint16_t src_port);
    void *cb_opaque;
};

struct quorz_auth_cb {
    int (*auth)(struct quorz_auth_ctx *actx);
};

struct quorz_authorization_cbs {
    int cmd_filter;
    int data_filter;
    int (*chk_cmd_access)(struct quorz_authorization_ctx *actx, char **cmdtokens, int ntokens,
                          int cmdop);
    int (*chk_data_access)(struct quorz_authorization_ctx *actx, uint32_t hashed_ns,
                           quorz_hkeypath_t *hkp, int dataop, int how);
};

struct quorz_error_cb {
    int error_types;
    void (*format_error)(struct quorz_user_info *uinfo, struct quorz_errinfo *errinfo,
                         char *default_msg);
};

struct quorz_service_cbs {
    char servicepoint[MAX_CALLPOINT_LEN];
    int (*pre_modification)(struct quorz_trans_ctx *tctx, int op, quorz_hkeypath_t *kp,
                            struct quorz_name_value *proplist, int num_props);
    int (*pre_lock_create)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp,
                           struct quorz_name_value *proplist, int num_props, int request_int);
    int (*create)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp,
                  struct quorz_name_value *proplist, int num_props, int request_int);
    int (*post_modification)(struct quorz_trans_ctx *tctx, int op, quorz_hkeypath_t *kp,
                             struct quorz_name_value *proplist, int num_props);
    void *cb_opaque;
};

struct quorz_nano_service_cbs {
    char servicepoint[MAX_CALLPOINT_LEN];
    int (*create)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, const quorz_value_t *ctype,
                  const quorz_value_t *cname, const quorz_value_t *state,
                  struct quorz_name_value *proplist, int num_props,
                  struct quorz_name_value *comp_proplist, int num_comp_props,
                  quorz_hkeypath_t *instance_kp, int request_int);
    int (*delete_)(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, const quorz_value_t *ctype,
                   const quorz_value_t *cname, const quorz_value_t *state,
                   struct quorz_name_value *proplist, int num_props,
                   struct quorz_name_value *comp_proplist, int num_comp_props,
                   quorz_hkeypath_t *instance_kp, int request_int);
    void *cb_opaque;
};

/* The sending side of notifications (streams, replays and SNMP). */
struct quorz_notification_ctx {
    char *name;
    char *ctx_name;
    int fd;
    struct quorz_daemon_ctx *dx;
    struct quorz_error error;
    void *cb_opaque;
    int live_fd;
    int replay_id;
    uint32_t flags;
    int snmp_src_af;
    unsigned char snmp_src_addr[16];
    int log_times_replied;
    int ref;
};

/* A list filter of a get_next family request. */
struct quorz_list_filter {
    int type;
    struct quorz_list_filter *expr1;
    struct quorz_list_filter *expr2;
    int op;
    struct quorz_xml_tag *node;
    int nodelen;
    quorz_value_t *val;
};

/* One object of the multi-object replies. */
struct quorz_next_object {
    quorz_value_t *v;
    int n;
    long next;
};
struct quorz_tag_next_object {
    quorz_tag_value_t *tv;
    int n;
    long next;
};
/* One attribute of get_attrs. */
struct quorz_attr_reply {
    uint32_t attr;
    quorz_value_t v;
};

/* One provider identity: its registrations, sockets, transactions and
   sessions. Create with quorz_init_daemon, free with quorz_release_daemon. */
struct quorz_daemon_ctx {
    struct quorz_usess_cbs usess;
    struct quorz_trans_cbs trans;
    struct quorz_trans_validation_cbs validation;
    struct quorz_db_cbs db;
    int (*auth)(struct quorz_auth_ctx *actx);
    struct quorz_authorization_cbs authorization;
    struct quorz_error_cb error_cb;
    struct quorz_data_cbs *data_cbs;
    int data_cap, num_data_cbs;
    struct quorz_service_cbs *service_cbs;
    int service_cap, num_service_cbs;
    struct quorz_nano_service_cbs *nano_cbs;
    int nano_cap, num_nano_cbs;
    struct quorz_valpoint_cb *valp_cbs;
    int valp_cap, num_valp_cbs;
    struct quorz_action_cbs *action_cbs;
    int action_cap, num_action_cbs;
    struct quorz_notification_stream_cbs *stream_cbs;
    int stream_cap, num_stream_cbs;
    struct quorz_snmp_inform_cbs *inform_cbs;
    int inform_cap, num_inform_cbs;
    struct quorz_snmp_notification_sub *snmp_sub_cbs;
    int snmp_sub_cap, num_snmp_sub_cbs;
    struct quorz_notification_ctx **nctxs;
    int nctx_cap, num_nctxs;
    int ctl_sock;
    char name[256];
    int daemon_id;
    int slot_cursor;
    struct quorz_trans_ctx **slots;
    int num_slots;
    quorz_hashtable *usess_table;
    pthread_mutex_t *lock;
    uint32_t flags;
};

/* Daemon contexts, connecting and registration. */
QUORZ_API struct quorz_daemon_ctx *quorz_init_daemon(const char *name);
QUORZ_API void quorz_release_daemon(struct quorz_daemon_ctx *dx);
QUORZ_API int quorz_set_daemon_flags(struct quorz_daemon_ctx *dx, uint32_t flags);
QUORZ_API int quorz_connect(struct quorz_daemon_ctx *dx, int sock, int type,
                            const struct sockaddr *srv, socklen_t addrsz);
QUORZ_API int quorz_register_trans_callbacks(struct quorz_daemon_ctx *dx,
                                             const struct quorz_trans_cbs *trans);
QUORZ_API int quorz_register_db_callbacks(struct quorz_daemon_ctx *dx,
                                          const struct quorz_db_cbs *dbcbs);
QUORZ_API int quorz_register_usess_callbacks(struct quorz_daemon_ctx *dx,
                                             const struct quorz_usess_cbs *ucb);
QUORZ_API int quorz_register_trans_validation_callbacks(
    struct quorz_daemon_ctx *dx, const struct quorz_trans_validation_cbs *vcbs);
QUORZ_API int quorz_register_data_callbacks(struct quorz_daemon_ctx *dx,
                                            const struct quorz_data_cbs *dcb);
QUORZ_API int quorz_register_range_data_callbacks(struct quorz_daemon_ctx *dx,
                                                  const struct quorz_data_cbs *dcb,
                                                  const quorz_value_t *lower,
                                                  const quorz_value_t *upper, int numkeys,
                                                  const char *fmt, ...);
QUORZ_API int quorz_register_validation_point(struct quorz_daemon_ctx *dx,
                                              const struct quorz_valpoint_cb *vcb);
QUORZ_API int quorz_register_range_validation_point(struct quorz_daemon_ctx *dx,
                                                    const struct quorz_valpoint_cb *vcb,
                                                    const quorz_value_t *lower,
                                                    const quorz_value_t *upper, int numkeys,
                                                    const char *fmt, ...);
QUORZ_API int quorz_register_action_callbacks(struct quorz_daemon_ctx *dx,
                                              const struct quorz_action_cbs *acb);
QUORZ_API int quorz_register_range_action_callbacks(struct quorz_daemon_ctx *dx,
                                                    const struct quorz_action_cbs *acb,
                                                    const quorz_value_t *lower,
                                                    const quorz_value_t *upper, int numkeys,
                                                    const char *fmt, ...);
QUORZ_API int quorz_register_notification_stream(struct quorz_daemon_ctx *dx,
                                                 const struct quorz_notification_stream_cbs *ncb,
                                                 struct quorz_notification_ctx **nctx);
QUORZ_API int quorz_register_snmp_notification(struct quorz_daemon_ctx *dx, int fd,
                                               const char *notify_name, const char *ctx_name,
                                               struct quorz_notification_ctx **nctx);
QUORZ_API int quorz_register_snmp_inform_callbacks(struct quorz_daemon_ctx *dx,
                                                   const struct quorz_snmp_inform_cbs *cb);
QUORZ_API int quorz_register_snmp_notification_receiver(
    struct quorz_daemon_ctx *dx, const struct quorz_snmp_notification_sub *cb);
QUORZ_API int quorz_register_auth_callback(struct quorz_daemon_ctx *dx,
                                           const struct quorz_auth_cb *acb);
QUORZ_API int quorz_register_authorization_callbacks(struct quorz_daemon_ctx *dx,
                                                     const struct quorz_authorization_cbs *acb);
QUORZ_API int quorz_register_error_callbacks(struct quorz_daemon_ctx *dx,
                                             const struct quorz_error_cb *ecb);
QUORZ_API int quorz_register_service_callbacks(struct quorz_daemon_ctx *dx,
                                               const struct quorz_service_cbs *scb);
QUORZ_API int quorz_register_nano_service_callbacks(struct quorz_daemon_ctx *dx,
                                                    const char *component_type, const char *state,
                                                    const struct quorz_nano_service_cbs *scb);
QUORZ_API int quorz_install_crypto_keys(struct quorz_daemon_ctx *dx);
QUORZ_API int quorz_register_done(struct quorz_daemon_ctx *dx);

/* The dispatcher, transactions and sessions. */
QUORZ_API int quorz_fd_ready(struct quorz_daemon_ctx *dx, int fd);
QUORZ_API struct quorz_trans_ctx *quorz_trans_set_fd(struct quorz_trans_ctx *tctx, int sock);
QUORZ_API int quorz_aaa_reload(const struct quorz_trans_ctx *tctx);
QUORZ_API int quorz_delayed_reply_ok(struct quorz_trans_ctx *tctx);
QUORZ_API int quorz_delayed_reply_error(struct quorz_trans_ctx *tctx, const char *errstr);
QUORZ_API int quorz_trans_set_error(struct quorz_trans_ctx *tctx, const char *fmt, ...)
    QUORZ_PRINTF(2, 3);
QUORZ_API int quorz_trans_set_error_code(struct quorz_trans_ctx *tctx, int code, uint32_t apptag_ns,
                                         uint32_t apptag_tag, const char *fmt, ...)
    QUORZ_PRINTF(5, 6);
QUORZ_API int quorz_trans_set_error_info(struct quorz_trans_ctx *tctx, int code, uint32_t apptag_ns,
                                         uint32_t apptag_tag, const quorz_tag_value_t *error_info,
                                         int n, const char *fmt, ...) QUORZ_PRINTF(7, 8);
QUORZ_API int quorz_db_set_error(struct quorz_db_ctx *dbx, const char *fmt, ...) QUORZ_PRINTF(2, 3);
QUORZ_API int quorz_db_set_error_code(struct quorz_db_ctx *dbx, int code, uint32_t apptag_ns,
                                      uint32_t apptag_tag, const char *fmt, ...) QUORZ_PRINTF(5, 6);
QUORZ_API int quorz_db_set_error_info(struct quorz_db_ctx *dbx, int code, uint32_t apptag_ns,
                                      uint32_t apptag_tag, const quorz_tag_value_t *error_info,
                                      int n, const char *fmt, ...) QUORZ_PRINTF(7, 8);
QUORZ_API int quorz_db_set_timeout(struct quorz_db_ctx *dbx, int timeout_secs);
QUORZ_API int quorz_get_user_info(struct quorz_daemon_ctx *dx, int usid,
                                  struct quorz_user_info *us);

/* Data replies. */
QUORZ_API int quorz_data_reply_value(struct quorz_trans_ctx *tctx, const quorz_value_t *v);
QUORZ_API int quorz_data_reply_not_found(struct quorz_trans_ctx *tctx);
QUORZ_API int quorz_data_reply_exists1(struct quorz_trans_ctx *tctx);
QUORZ_API int quorz_data_reply_exists2(struct quorz_trans_ctx *tctx);
QUORZ_API int quorz_data_reply_next_key(struct quorz_trans_ctx *tctx, const quorz_value_t *v,
                                        int num_vals, long next);
QUORZ_API int quorz_data_reply_value_array(struct quorz_trans_ctx *tctx, const quorz_value_t *vs,
                                           int n);
QUORZ_API int quorz_data_reply_tag_value_array(struct quorz_trans_ctx *tctx,
                                               const quorz_tag_value_t *tvs, int n);
QUORZ_API int quorz_data_reply_next_object_array(struct quorz_trans_ctx *tctx,
                                                 const quorz_value_t *v, int n, long next);
QUORZ_API int quorz_data_reply_next_object_tag_value_array(struct quorz_trans_ctx *tctx,
                                                           const quorz_tag_value_t *tv, int n,
                                                           long next);
QUORZ_API int quorz_data_reply_next_object_arrays(struct quorz_trans_ctx *tctx,
                                                  const struct quorz_next_object *obj, int nobj,
                                                  int extra);
QUORZ_API int quorz_data_reply_next_object_tag_value_arrays(
    struct quorz_trans_ctx *tctx, const struct quorz_tag_next_object *tobj, int nobj, int extra);
QUORZ_API int quorz_data_reply_attrs(struct quorz_trans_ctx *tctx,
                                     const struct quorz_attr_reply *attrs, int num_attrs);
QUORZ_API int quorz_data_set_timeout(struct quorz_trans_ctx *tctx, int timeout_secs);
QUORZ_API int quorz_data_get_list_filter(struct quorz_trans_ctx *tctx,
                                         struct quorz_list_filter **filter);
QUORZ_API void quorz_free_list_filter(struct quorz_list_filter *f);

/*
 * Actions, CLI commands and completion; validation points; authentication
 * events, access checks and error messages.
 */

/* action_state of a user session. */
enum quorz_action_state {
    QUORZ_ACTION_IDLE = 0,
    QUORZ_ACTION_INITIALISED = 1,
    QUORZ_ACTION_RUNNING = 2,
    QUORZ_ACTION_DELAYED = 3,
    QUORZ_ACTION_ABORTED = 4
};

/* The type of one completion entry. */
enum quorz_completion_type {
    QUORZ_COMPLETION = 0,        /* a value, with an optional extra text */
    QUORZ_COMPLETION_INFO = 1,   /* an information text */
    QUORZ_COMPLETION_DESC = 2,   /* a description text */
    QUORZ_COMPLETION_DEFAULT = 3 /* "use the default completion" */
};

/* One entry of quorz_action_reply_completion. */
struct quorz_completion_value {
    int type; /* a quorz_completion_type */
    char *value;
    char *extra; /* QUORZ_COMPLETION only; NULL for none */
};

/* One select list of quorz_action_reply_rewrite2. */
struct quorz_string_list {
    char **strings;
    int n;
};

/* The outcome the daemon reports in an authentication event, valid while
   the auth callback runs. */
struct quorz_auth_ctx {
    struct quorz_user_info uinfo; /* a copy; not in the session table */
    char *info_text;              /* element 4 of the event */
    int success;                  /* 1: authenticated */
    union {
        struct {
            int group_count; /* success: the user's groups */
            char **groups;
        };
        struct {
            int fail_code; /* failure: the daemon's code and text */
            char *fail_text;
        };
    };
    char *error_text; /* set with quorz_auth_seterr */
};

/* An access check, valid while the check callback runs. */
struct quorz_authorization_ctx {
    struct quorz_user_info *uinfo; /* NULL for a command check without session */
    int group_count;
    char **groups;
    struct quorz_daemon_ctx *dx;
    int result; /* -1 until quorz_access_reply_result */
    int ref;
};

/* Verdicts of an access check. */
#define QUORZ_ACCESS_RESULT_ACCEPT 0
#define QUORZ_ACCESS_RESULT_REJECT 1
#define QUORZ_ACCESS_RESULT_CONTINUE 2
#define QUORZ_ACCESS_RESULT_DEFAULT 3

/* Error types of quorz_error_cb (bits of error_types). */
#define QUORZ_ERRTYPE_VALIDATION 1
#define QUORZ_ERRTYPE_BAD_VALUE 2
#define QUORZ_ERRTYPE_CLI 4
#define QUORZ_ERRTYPE_MISC 8
#define QUORZ_ERRTYPE_OPERATION 16

/* One parameter of a bad_value, cli or misc error. */
enum quorz_errinfo_param_kind { QUORZ_ERRPARAM_KEYPATH = 0, QUORZ_ERRPARAM_TEXT = 1 };
struct quorz_errinfo_param {
    int kind; /* a quorz_errinfo_param_kind */
    union {
        quorz_hkeypath_t kp;
        char *text;
    } val;
};

/* An error message to format, valid while format_error runs. The member of
   info that is set follows from type and code (see each member). */
struct quorz_errinfo {
    int type; /* one QUORZ_ERRTYPE_ bit */
    int code; /* the daemon's error code */
    union {
        /* bad_value, cli, misc (any code) */
        struct {
            int param_count;
            struct quorz_errinfo_param *params;
        } generic;
        /* validation and operation errors, by code */
        struct {
            quorz_hkeypath_t *kp;
        } notset; /* 12 */
        struct {
            int count;
            quorz_hkeypath_t *kps;  /* count keypaths */
            quorz_hkeypath_t *kps2; /* count keypaths */
            quorz_value_t *vals;    /* count values */
        } non_unique;               /* 13 */
        struct {
            quorz_hkeypath_t *kp;
            quorz_hkeypath_t *kp2; /* or NULL */
        } bad_keyref;              /* 14 */
        struct {
            quorz_hkeypath_t *kp;
            int num1;
            int num2;
        } cardinality; /* 15, 16 */
        struct {
            quorz_value_t *choice; /* C_XMLTAG values ended by C_NOEXISTS */
            quorz_hkeypath_t *kp;
        } missing_case; /* 40 */
        struct {
            char *text;
            quorz_hkeypath_t *kp;
            char *text2;        /* or NULL */
            char *text3;        /* or NULL */
            quorz_value_t *val; /* or NULL */
        } must_failed;          /* 41 */
        struct {
            quorz_hkeypath_t *kp;
            quorz_hkeypath_t *kp2;
        } instance; /* 42, 43 */
        struct {
            char *text;
        } policy; /* 53 */
        struct {
            char *text;
            char *text2;
            char *text3;
        } policy_xpath; /* 54, 55 */
    } info;
    int flag;                     /* validation: the daemon's flag (0 or 1) */
    struct quorz_trans_ctx *tctx; /* validation: the transaction; else NULL */
};

/*
 * Actions. An action runs in a user session: the daemon's action init calls
 * init (which names the action socket with quorz_action_set_fd), then one
 * action, command or completion callback runs on that socket. Its reply is
 * made with one reply operation: during the callback it is sent when the
 * callback returns; after the callback returned QUORZ_DELAYED_RESPONSE, from
 * any thread, it is sent at once. action() and command() returning QUORZ_OK
 * without a reply answer with an empty result; completion() must reply.
 * Every reply operation fails with code 21 when called for another callback
 * or a second time.
 */
QUORZ_API struct quorz_user_info *quorz_action_set_fd(struct quorz_user_info *uinfo, int sock);
/* action(): result values as a tag/value array. */
QUORZ_API int quorz_action_reply_values(struct quorz_user_info *uinfo,
                                        const quorz_tag_value_t *values, int nvalues);
/* command(): output texts. */
QUORZ_API int quorz_action_reply_command(struct quorz_user_info *uinfo, char **values, int nvalues);
/* command(): a rewritten command line and the elements to unhide, and (2)
   select lists. */
QUORZ_API int quorz_action_reply_rewrite(struct quorz_user_info *uinfo, char **values, int nvalues,
                                         char **unhides, int nunhides);
QUORZ_API int quorz_action_reply_rewrite2(struct quorz_user_info *uinfo, char **values, int nvalues,
                                          char **unhides, int nunhides,
                                          const struct quorz_string_list *selects, int nselects);
/* completion(): completion entries (entries of another type are left out). */
QUORZ_API int quorz_action_reply_completion(struct quorz_user_info *uinfo,
                                            const struct quorz_completion_value *values,
                                            int nvalues);
/* completion(): a table of cols x rows texts, row by row. */
QUORZ_API int quorz_action_reply_enum(struct quorz_user_info *uinfo, char **values, int cols,
                                      int rows);
/* After QUORZ_DELAYED_RESPONSE from action() or command(): the empty result,
   or an error (errstr, or the session's error record when NULL). */
QUORZ_API int quorz_action_delayed_reply_ok(struct quorz_user_info *uinfo);
QUORZ_API int quorz_action_delayed_reply_error(struct quorz_user_info *uinfo, const char *errstr);
/* While a callback runs: asks the daemon to wait timeout_secs longer. */
QUORZ_API int quorz_action_set_timeout(struct quorz_user_info *uinfo, int timeout_secs);
/* Fill the session's action error record, sent with the next error reply. */
QUORZ_API int quorz_action_set_error(struct quorz_user_info *uinfo, const char *fmt, ...)
    QUORZ_PRINTF(2, 3);
QUORZ_API int quorz_action_set_error_code(struct quorz_user_info *uinfo, int code,
                                          uint32_t apptag_ns, uint32_t apptag_tag, const char *fmt,
                                          ...) QUORZ_PRINTF(5, 6);
QUORZ_API int quorz_action_set_error_info(struct quorz_user_info *uinfo, int code,
                                          uint32_t apptag_ns, uint32_t apptag_tag,
                                          const quorz_tag_value_t *error_info, int n,
                                          const char *fmt, ...) QUORZ_PRINTF(7, 8);

/*
 * Validation points. validate() runs on the validation socket of a
 * validation phase and answers QUORZ_OK (accept), QUORZ_ERR (reject with the
 * transaction's error record), QUORZ_VALIDATION_WARN (accept with the error
 * record's text as a warning) or QUORZ_DELAYED_RESPONSE; a delayed check is
 * completed with quorz_delayed_reply_ok, quorz_delayed_reply_error or this
 * warning.
 */
QUORZ_API int quorz_delayed_reply_validation_warn(struct quorz_trans_ctx *tctx);

/*
 * Authentication events, access checks and error messages, on the control
 * socket; none of them can be answered later. auth() returns 0 to let the
 * daemon go on, anything else refuses with the text of quorz_auth_seterr.
 * A check callback sets its verdict with quorz_access_reply_result and
 * returns 0. format_error() may word the message with quorz_error_seterr.
 */
QUORZ_API void quorz_auth_seterr(struct quorz_auth_ctx *actx, const char *fmt, ...)
    QUORZ_PRINTF(2, 3);
QUORZ_API int quorz_access_reply_result(struct quorz_authorization_ctx *actx, int result);
QUORZ_API int quorz_authorization_set_timeout(struct quorz_authorization_ctx *actx,
                                              int timeout_secs);
QUORZ_API void quorz_error_seterr(struct quorz_user_info *uinfo, const char *fmt, ...)
    QUORZ_PRINTF(2, 3);
/* ------------------------------------------------------------------------
 * Notification streams, SNMP notifications, services and nano services.
 * ------------------------------------------------------------------------ */

/* The kinds of an SNMP variable binding. */
enum quorz_snmp_var_type {
    QUORZ_SNMP_VARIABLE = 1, /* name: a variable name */
    QUORZ_SNMP_OID = 2,      /* oid, oid_len */
    QUORZ_SNMP_COL_ROW = 3   /* name: a column; oid, oid_len: the instance */
};

/* One SNMP variable binding, for sending and receiving. */
struct quorz_snmp_varbind {
    int type; /* enum quorz_snmp_var_type */
    char name[256];
    uint32_t oid[QUORZ_MAX_OID_LEN];
    int oid_len;
    quorz_value_t val;
    int extra; /* filled only by events */
};

/* Where an SNMP inform went. */
struct quorz_snmp_target {
    quorz_value_t address; /* C_IPV4 or C_IPV6 */
    uint16_t port;
};

/* One property of a service: name and value texts. A callback receives the
   texts of its request, valid only during the callback; it may change the
   entries in place (the same array is sent back on QUORZ_OK) or answer with
   a list of its own through quorz_service_reply_proplist. */
struct quorz_name_value {
    char *name;
    char *value;
};

/*
 * Notification streams. A stream's replay callback receives a context of its
 * own (start and stop are valid during the callback; stop NULL means no end):
 * the application owns it once the callback returned QUORZ_OK, sends the
 * replayed notifications with it from any thread, and ends the replay with
 * quorz_notification_replay_complete or quorz_notification_replay_failed,
 * which free it. get_log_times must answer with
 * quorz_notification_reply_log_times before it returns QUORZ_OK.
 *
 * Sending on a notification context. Every message goes to the context's fd;
 * the application serialises sends that share a socket. A message is written
 * whole or not at all: on a non-blocking socket that cannot take its first
 * byte the result is QUORZ_ERR (code 24) with nothing sent, while a message
 * that has begun to go out is finished before the call returns. QUORZ_EOF
 * means the daemon closed the socket.
 */
/* A notification at time with the tag/value subtree values[0 .. n-1]. */
QUORZ_API int quorz_notification_send(struct quorz_notification_ctx *nctx,
                                      const struct quorz_datetime *time,
                                      const quorz_tag_value_t *values, int nvalues);
/* As quorz_notification_send, naming the absolute path fmt (code 8 for a path
   that does not format or is relative; nothing is sent then). */
QUORZ_API int quorz_notification_send_path(struct quorz_notification_ctx *nctx,
                                           const struct quorz_datetime *time,
                                           const quorz_tag_value_t *values, int nvalues,
                                           const char *fmt, ...) QUORZ_PRINTF(5, 6);
/* Ends a replay and frees its context (also when sending failed). On a
   context that is not a replay's, code 21 and nothing happens. */
QUORZ_API int quorz_notification_replay_complete(struct quorz_notification_ctx *nctx);
/* Ends a replay with the context's error record and frees the context. */
QUORZ_API int quorz_notification_replay_failed(struct quorz_notification_ctx *nctx);
/* The answer of get_log_times, once, during the callback; aged may be NULL. */
QUORZ_API int quorz_notification_reply_log_times(struct quorz_notification_ctx *nctx,
                                                 const struct quorz_datetime *creation,
                                                 const struct quorz_datetime *aged);
/* Asks the daemon to take in everything sent so far and waits for its
   answer on the same socket. */
QUORZ_API int quorz_notification_flush(struct quorz_notification_ctx *nctx);
/* Moves the context to another socket (a replay on a socket of its own). */
QUORZ_API int quorz_notification_set_fd(struct quorz_notification_ctx *nctx, int fd);
/* The source address of SNMP notifications; af 0 means none. */
QUORZ_API int quorz_notification_set_snmp_src_addr(struct quorz_notification_ctx *nctx,
                                                   const struct quorz_ip *src_addr);
/* Replaces the SNMP notify name (NULL: the empty text). */
QUORZ_API int quorz_notification_set_snmp_notify_name(struct quorz_notification_ctx *nctx,
                                                      const char *notify_name);
/* An SNMP notification of the given name with its variable bindings. */
QUORZ_API int quorz_notification_send_snmp(struct quorz_notification_ctx *nctx,
                                           const char *notification,
                                           const struct quorz_snmp_varbind *varbinds, int num_vars);
/* As quorz_notification_send_snmp, as an inform: the targets and the result
   come back to the inform callbacks registered as cb_id (NULL: none), with
   ref. */
QUORZ_API int quorz_notification_send_snmp_inform(struct quorz_notification_ctx *nctx,
                                                  const char *notification,
                                                  const struct quorz_snmp_varbind *varbinds,
                                                  int num_vars, const char *cb_id, int ref);
/* The error record sent with a failed replay or request. Note the order of
   the tag pair: tag first, then namespace. */
QUORZ_API int quorz_notification_set_error(struct quorz_notification_ctx *nctx, const char *fmt,
                                           ...) QUORZ_PRINTF(2, 3);
QUORZ_API int quorz_notification_set_error_code(struct quorz_notification_ctx *nctx, int code,
                                                uint32_t apptag_tag, uint32_t apptag_ns,
                                                const char *fmt, ...) QUORZ_PRINTF(5, 6);
QUORZ_API int quorz_notification_set_error_info(struct quorz_notification_ctx *nctx, int code,
                                                uint32_t apptag_tag, uint32_t apptag_ns,
                                                const quorz_tag_value_t *error_info, int n,
                                                const char *fmt, ...) QUORZ_PRINTF(7, 8);

/* The answer of a service or nano-service callback with its own property
   list (during the callback, or later after QUORZ_DELAYED_RESPONSE). */
QUORZ_API int quorz_service_reply_proplist(struct quorz_trans_ctx *tctx,
                                           const struct quorz_name_value *proplist, int num_props);

QUORZ_END_DECLS

#endif
