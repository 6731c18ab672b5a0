/*
 * Event sockets and high-availability (HA) sockets.
 *
 * An event socket carries the events of the kinds an application subscribed
 * to with a bit mask; quorz_read_event_notification reads one event into a
 * quorz_event_notification and quorz_free_event_notification releases what
 * it owns. An HA socket carries requests, each answered by the daemon.
 *
 * Conventions: operations return QUORZ_OK, QUORZ_ERR or QUORZ_EOF (the
 * daemon closed the socket) with the failure in the calling thread's error
 * state (core.h); the few that return 0/-1 say so. Event and HA sockets are
 * used by one thread at a time. Texts of an event record are fixed-size
 * fields, always NUL-terminated and cut to their size minus one, unless a
 * member is marked owned: owned texts, arrays and values are allocated with
 * quorz_malloc and released by quorz_free_event_notification. The library
 * keeps no state for these sockets beyond the records it fills.
 */
#ifndef QUORZ_EVENTS_H
#define QUORZ_EVENTS_H

#include "dp.h"

QUORZ_BEGIN_DECLS

/*
 * Event types. Each is the bit of the subscription mask that selects it and
 * the `type` of the events it delivers. The daemon gives the events their
 * meaning; the library names those it treats in a way of its own and the
 * others by their bit.
 */
#define QUORZ_EVENT_TYPE_LIST(X)         \
    X(QUORZ_EVENT_BIT0, 0x1)             \
    X(QUORZ_EVENT_BIT1, 0x2)             \
    X(QUORZ_EVENT_BIT3, 0x8)             \
    X(QUORZ_EVENT_COMMIT, 0x10)          \
    X(QUORZ_EVENT_BIT5, 0x20)            \
    X(QUORZ_EVENT_HA, 0x40)              \
    X(QUORZ_EVENT_BIT7, 0x80)            \
    X(QUORZ_EVENT_BIT8, 0x100)           \
    X(QUORZ_EVENT_SNMP, 0x200)           \
    X(QUORZ_EVENT_BIT10, 0x400)          \
    X(QUORZ_EVENT_BIT11, 0x800)          \
    X(QUORZ_EVENT_BIT12, 0x1000)         \
    X(QUORZ_EVENT_HEARTBEAT, 0x2000)     \
    X(QUORZ_EVENT_BIT14, 0x4000)         \
    X(QUORZ_EVENT_BIT15, 0x8000)         \
    X(QUORZ_EVENT_BIT16, 0x10000)        \
    X(QUORZ_EVENT_HEALTH_CHECK, 0x40000) \
    X(QUORZ_EVENT_STREAM, 0x80000)       \
    X(QUORZ_EVENT_BIT21, 0x200000)       \
    X(QUORZ_EVENT_CQ_PROGRESS, 0x400000) \
    X(QUORZ_EVENT_BIT23, 0x800000)       \
    X(QUORZ_EVENT_BIT24, 0x1000000)      \
    X(QUORZ_EVENT_BIT25, 0x2000000)      \
    X(QUORZ_EVENT_BIT26, 0x4000000)

#define QUORZ_EVENT_ENUM_(name, bit) name = bit,
enum quorz_event_type { QUORZ_EVENT_TYPE_LIST(QUORZ_EVENT_ENUM_) };
#undef QUORZ_EVENT_ENUM_

/*
 * Subscription data. QUORZ_EVENT_HEARTBEAT needs heartbeat_interval,
 * QUORZ_EVENT_HEALTH_CHECK health_check_interval, QUORZ_EVENT_STREAM the
 * stream members (stream_name at least).
 */
struct quorz_events_data {
    int heartbeat_interval;
    int health_check_interval;
    const char *stream_name;
    quorz_value_t start_time; /* C_DATETIME, or C_NOEXISTS: from the start */
    quorz_value_t stop_time;  /* C_DATETIME, or C_NOEXISTS: no end */
    const char *filter;       /* or NULL */
    int stream_param;
};

/* An HA node. The record points into itself (nodeid into nodeid_text, addr.str
   into addr_text): copy it member by member, not by assignment. */
struct quorz_ha_node {
    quorz_value_t nodeid;
    int af; /* 2 IPv4, 10 IPv6, 0 a text address in addr.str (or none) */
    union {
        struct in_addr ip4;
        struct in6_addr ip6;
        char *str;
    } addr;
    char nodeid_text[128]; /* the node id when it is a C_BUF */
    char addr_text[128];   /* the address when it is a text */
};

#define QUORZ_MAX_HA_NODES 255

struct quorz_ha_status {
    int state;
    struct quorz_ha_node nodes[QUORZ_MAX_HA_NODES];
    int num_nodes;
};

/*
 * The members of each event type, named after the elements of the event term
 * {Type, E1, E2, ...} they come from (i1 is the first integer element, and so
 * on); see quorz_event_notification for which type fills which.
 */
struct quorz_ev_texts { /* QUORZ_EVENT_BIT0 */
    int i1;
    char t1[255];
    char t2[8192];
    int i2;
};
struct quorz_ev_text { /* QUORZ_EVENT_BIT1, BIT11, BIT12, BIT26 */
    int i2;
    int i1;
    char text[8192];
};
struct quorz_ev_session_ints { /* QUORZ_EVENT_BIT3 */
    int i1;
    int i2;
    struct quorz_user_info session;
    int i3;
};
struct quorz_ev_commit { /* QUORZ_EVENT_COMMIT */
    int i1;
    struct quorz_user_info session;
    /* A transaction of this event alone (mode 1, dbname i1, uinfo the session
       above, no daemon context); end it with quorz_event_done. */
    struct quorz_trans_ctx *tctx;
    int i3;
    char t1[256]; /* empty when the event carried no texts */
    char t2[256];
};
struct quorz_ev_session { /* QUORZ_EVENT_BIT5 */
    int i1;
    struct quorz_user_info session;
    int i2;
};
struct quorz_ev_ha { /* QUORZ_EVENT_HA */
    int sub;         /* 1 - 7 */
    union {
        int data;                  /* sub 1, 4, 7 */
        struct quorz_ha_node node; /* sub 2, 3 */
    } u;
};
struct quorz_ev_short_text { /* QUORZ_EVENT_BIT7 */
    int i1;
    char text[32];
};
struct quorz_ev_peer { /* QUORZ_EVENT_BIT8 */
    int kind;
    int i1;
    union {
        struct {
            struct quorz_ip addr;
            uint16_t port;
        } a;            /* kind 2 */
        char text[255]; /* kind 3 */
    } u;
};
struct quorz_ev_snmp { /* QUORZ_EVENT_SNMP */
    int kind;
    int i1; /* 0 for kind 1 */
    struct quorz_ip addr;
    uint16_t port;
    int a; /* 0 for kind 1 */
    int b; /* 0 for kind 1 */
    int num_varbinds;
    struct quorz_snmp_varbind *varbinds; /* owned */
    /* Kind 1 only: the sub-ids (an owned block of QUORZ_MAX_OID_LEN), their
       count, and b, a and i1 of the event. */
    uint32_t *subids;
    int num_subids;
    int k1_b;
    int k1_a;
    int k1_i1;
};
struct quorz_ev_session_text { /* QUORZ_EVENT_BIT10 */
    int i1;
    char text[32];
    struct quorz_user_info session;
};
struct quorz_ev_ints_session { /* QUORZ_EVENT_BIT14 */
    int i1;
    int i2;
    struct quorz_user_info session;
};
struct quorz_ev_int { /* QUORZ_EVENT_BIT15 */
    int i1;
};
struct quorz_ev_ints_text { /* QUORZ_EVENT_BIT16, BIT24 */
    int i1;
    int i2;
    int i3;
    char text[8192];
};
struct quorz_ev_stream {        /* QUORZ_EVENT_STREAM */
    int kind;                   /* 1 a notification, 2 another atom, 3 replay complete, 4 a text */
    struct quorz_datetime time; /* kind 1 */
    quorz_tag_value_t *values;  /* kind 1, owned */
    int num_values;             /* kind 1 */
    char *text;                 /* kind 4, owned */
};
struct quorz_ev_progress { /* QUORZ_EVENT_CQ_PROGRESS */
    int i1;
    struct quorz_datetime time;
    char *t1; /* owned, or NULL */
    int64_t i64;
    char **l1; /* owned texts */
    int num_l1;
    char **l2;
    int num_l2;
    char **l3_names;  /* owned texts */
    char **l3_values; /* owned texts, NULL where the value was not a text */
    int num_l3;
    char **l4_names;
    quorz_value_t *l4_values; /* owned values */
    int num_l4;
    char **l5_names;
    quorz_value_t *l5_values1;
    quorz_value_t *l5_values2;
    int num_l5;
};
struct quorz_ev_peer_texts { /* QUORZ_EVENT_BIT25 */
    int kind;
    char *text2; /* kind 1, owned */
    struct quorz_ip addr;
    uint16_t port;
    char *text; /* owned */
    int i1;
};

/* One event. Types without members: QUORZ_EVENT_HEARTBEAT,
   QUORZ_EVENT_HEALTH_CHECK, QUORZ_EVENT_BIT21, QUORZ_EVENT_BIT23. */
struct quorz_event_notification {
    int type; /* an enum quorz_event_type; -1 after an unknown type */
    union {
        struct quorz_ev_texts texts;
        struct quorz_ev_text text;
        struct quorz_ev_session_ints session_ints;
        struct quorz_ev_commit commit;
        struct quorz_ev_session session;
        struct quorz_ev_ha ha;
        struct quorz_ev_short_text short_text;
        struct quorz_ev_peer peer;
        struct quorz_ev_snmp snmp;
        struct quorz_ev_session_text session_text;
        struct quorz_ev_ints_session ints_session;
        struct quorz_ev_int int1;
        struct quorz_ev_ints_text ints_text;
        struct quorz_ev_stream stream;
        struct quorz_ev_progress progress;
        struct quorz_ev_peer_texts peer_texts;
    } ev;
};

/* Connects sock to the daemon as an event socket subscribed to mask. A
   mask bit whose data is missing fails before any connection attempt. */
QUORZ_API int quorz_events_connect(int sock, const struct sockaddr *srv, socklen_t addrsz,
                                   int mask);
QUORZ_API int quorz_events_connect2(int sock, const struct sockaddr *srv, socklen_t addrsz,
                                    int mask, const struct quorz_events_data *data);
/* Reads one event. On QUORZ_ERR nothing in *n needs freeing. */
QUORZ_API int quorz_read_event_notification(int sock, struct quorz_event_notification *n);
/* Releases the owned members of an event read by the call above. */
QUORZ_API void quorz_free_event_notification(struct quorz_event_notification *n);
/* Frees the transaction of a QUORZ_EVENT_COMMIT event, then tells the daemon
   on sock that the application is done with it. 0, or -1 when sending
   failed. */
QUORZ_API int quorz_event_done(int sock, struct quorz_trans_ctx *tctx);
/* Tells the daemon on sock that the application is in sync (value is passed
   on). 0, or -1 when sending failed. */
QUORZ_API int quorz_event_synced(int sock, int value);

/* Connects sock to the daemon as an HA socket and presents token. */
QUORZ_API int quorz_ha_connect(int sock, const struct sockaddr *srv, socklen_t addrsz,
                               const char *token);
/* HA request op 1 or 5 naming a node; waits for the daemon's answer. */
QUORZ_API int quorz_ha_node_request(int sock, int op, const quorz_value_t *nodeid);
/* HA request op 3 or 6; waits for the daemon's answer. */
QUORZ_API int quorz_ha_plain_request(int sock, int op);
/* The HA request naming the own node and a peer; with wait non-zero it waits
   for the daemon's answer, else it returns once sent. */
QUORZ_API int quorz_ha_peer_request(int sock, const quorz_value_t *own_nodeid,
                                    const struct quorz_ha_node *peer, int wait);
/* The daemon's HA state and nodes (at most QUORZ_MAX_HA_NODES are kept). */
QUORZ_API int quorz_ha_get_status(int sock, struct quorz_ha_status *status);
/* Tells the daemon on sock that HA data is in sync. 0, or -1. */
QUORZ_API int quorz_ha_synced(int sock);

QUORZ_END_DECLS

#endif
