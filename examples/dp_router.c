/*
 * dp_router: the data provider of the example module quorz-router
 * (router.yang). The daemon hands it three jobs:
 *
 *   /router/system         (callpoint router-config) configuration the
 *                          provider keeps itself. Reads come to its data
 *                          callbacks; the daemon's changes come through its
 *                          transaction callbacks: set_elem, create and
 *                          remove accumulate them, prepare checks them,
 *                          commit applies them (and prints what it applied),
 *                          abort drops them.
 *   /router/state/counter  (callpoint router-state) operational counters,
 *                          read in bulk with get_next_object: up to 1024
 *                          entries per reply.
 *   clear-counters         (actionpoint router-actions) zeroes the counters,
 *                          answers how many, and sends the notification
 *                          counters-cleared on the stream router-events.
 *
 *   dp_router [-a ADDRESS] [-p PORT] [-n COUNTERS] [-q]
 *
 * Defaults: 127.0.0.1 port 4565, 8 counters; -q prints a line per commit
 * instead of one per change. The names come from router-schema.h, which
 * quorz_yangc writes from router.yang and the AAA module compiled together
 * (the schema the daemon serves). Exits with status 0 when the daemon closes
 * its sockets.
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <quorz/quorz.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "router-schema.h"

#define BULK 1024        /* counters per get_next_object reply */
#define COUNTER_VALUES 4 /* id, name, packets, errors: the entry's leaves in schema order */

/* ---- the configuration ---- */

struct interface {
    /* Room for 32 characters and the terminator. The text is stored inside the struct, so apply
       can shift whole entries with memmove and has no name to free. */
    char name[33];
    /* Each flag tells whether its leaf is set. A removal clears only the flag and leaves the old
       number behind, so check the flag before using mtu or enabled. */
    int has_mtu, has_enabled;
    uint16_t mtu;
    int enabled;
};

/* The committed configuration. Only apply changes it, called from t_commit, while the config_
   callbacks read it. Being static it starts out zeroed: no leaf set and no interface array. */
static struct {
    char hostname[64];
    char contact[256];
    int has_hostname, has_contact;
    /* Heap array holding nifs entries in use out of cap allocated. It is grown in apply, kept
       sorted for find_interface, and freed at the end of main. */
    struct interface *ifs;
    int nifs, cap;
} config;

/* ---- the counters ---- */

static uint64_t *packets;
static uint32_t *errors;
/* Set from -n before packets and errors are allocated and not changed afterwards. It bounds each
   index into the two arrays; counter ids run from 1 to ncounters, indexes from 0. */
static int ncounters = 8;

static int quiet;
/* Connected in main before any callback is registered, so t_init and a_init have a valid
   descriptor to hand out. */
static int worker_sock = -1;
/* Filled in by quorz_register_notification_stream in register_all and used by a_action to send
   counters-cleared. */
static struct quorz_notification_ctx *events;

/* Interfaces are kept sorted by name. The position of the interface a key
   names, or -(the position where it would go) - 1. */
static int find_interface(const quorz_value_t *key) {
    /* Binary search over the half-open range lo to hi. With eth0, eth1, lo stored and the key
       eth2, mid 1 (eth1) is smaller, so lo becomes 2; mid 2 (lo) is larger, so hi becomes 2; the
       result is -3, which apply turns back into position 2. */
    int lo = 0, hi = config.nifs;
    /* The same result as "absent, would go at position 0", so a caller that inserts has to check
       the key's type itself, as apply does. */
    if (key->type != C_BUF) return -1;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        size_t len = strlen(config.ifs[mid].name);
        size_t n = len < key->val.buf.size ? len : key->val.buf.size;
        int c = memcmp(config.ifs[mid].name, key->val.buf.ptr, n);
        /* The common prefix is equal, so the shorter name sorts first: eth1 comes before eth10.
           The key is measured by its size field; only the stored name is read as a terminated
           string. */
        if (c == 0) c = len < key->val.buf.size ? -1 : len > key->val.buf.size ? 1 : 0;
        if (c == 0) return mid;
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    /* Subtracting one more keeps "absent, goes at 0" (-1) apart from "found at 0" (0), so the sign
       alone tells a hit from a miss. */
    return -lo - 1;
}

/* Points the value at text without copying it, so text must stay unchanged until the reply or
   notification that uses the value has been sent. */
static void buf_value(quorz_value_t *v, const char *text) {
    v->type = C_BUF;
    v->val.buf.ptr = (unsigned char *)text;
    v->val.buf.size = (uint32_t)strlen(text);
}

/* Copies a text value into dst (size bytes); 0 when it does not fit. */
static int copy_text(char *dst, size_t size, const quorz_value_t *v) {
    /* A text of exactly size bytes is refused as well, since the terminator needs the last one. On
       refusal dst is left as it was. */
    if (v->type != C_BUF || v->val.buf.size >= size) return 0;
    memcpy(dst, v->val.buf.ptr, v->val.buf.size);
    dst[v->val.buf.size] = '\0';
    return 1;
}

/* ---- transaction callbacks ---- */

static int t_init(struct quorz_trans_ctx *tctx) {
    quorz_trans_set_fd(tctx, worker_sock);
    return QUORZ_OK;
}

/* The checks the module cannot express, before anything is applied. */
static int t_prepare(struct quorz_trans_ctx *tctx) {
    struct quorz_tr_item *item;
    for (item = tctx->accumulated; item != NULL; item = item->next) {
        /* Elements of a keypath are counted from the leaf end, so an interface entry has its key
           in v[0] and the interface tag in v[1]. The type is checked before the buffer is read,
           because a value's members share storage. */
        const quorz_hkeypath_t *kp = item->hkp;
        if (item->op == QUORZ_C_REMOVE && kp->len == 4 &&
            kp->v[1][0].val.xmltag.tag == rt_interface && kp->v[0][0].type == C_BUF &&
            kp->v[0][0].val.buf.size == 2 && memcmp(kp->v[0][0].val.buf.ptr, "lo", 2) == 0) {
            quorz_trans_set_error(tctx, "the loopback interface lo cannot be removed");
            return QUORZ_ERR;
        }
        /* 256 bytes would leave no room for the terminator in config.contact. The refusal has to
           come here: by the time of commit, apply could only treat the text as not fitting and
           leave the contact unset. */
        if (item->op == QUORZ_C_SET_ELEM && item->val->type == C_BUF &&
            kp->v[0][0].val.xmltag.tag == rt_contact && item->val->val.buf.size >= 256) {
            quorz_trans_set_error(tctx, "contact is longer than 255 characters");
            return QUORZ_ERR;
        }
    }
    return QUORZ_OK;
}

/* Applies one accumulated change; keypaths are leaf first:
   [hostname, system, router], [mtu, {eth0}, interface, system, router],
   [{eth0}, interface, system, router]. */
static void apply(const struct quorz_tr_item *item) {
    /* The length of the path selects the kind of node: 2 is the system container, 3 one of its
       leaves, 4 an interface entry, 5 a leaf inside an entry. Each level has a different element
       at v[0], so the length must be tested before v[0] is read as a tag or as a key. */
    const quorz_hkeypath_t *kp = item->hkp;
    if (kp->len == 2 && item->op == QUORZ_C_REMOVE) { /* the whole of /router/system */
        config.has_hostname = config.has_contact = 0;
        /* The array and its capacity are kept, so interfaces created later reuse the block. */
        config.nifs = 0;
    } else if (kp->len == 3) {
        uint32_t leaf = kp->v[0][0].val.xmltag.tag;
        if (leaf == rt_hostname) {
            /* A removal fails the first test, so copy_text is not called and the flag becomes 0.
               The same expression therefore serves for setting and for deleting the leaf. */
            config.has_hostname = item->op == QUORZ_C_SET_ELEM &&
                                  copy_text(config.hostname, sizeof config.hostname, item->val);
        } else if (leaf == rt_contact) {
            config.has_contact = item->op == QUORZ_C_SET_ELEM &&
                                 copy_text(config.contact, sizeof config.contact, item->val);
        }
    } else if (kp->len == 4) {
        int i = find_interface(&kp->v[0][0]);
        /* A create for a name that already exists matches neither branch and leaves the entry and
           its leaves as they are. The type test is needed because find_interface gives -1 for a
           key that is not text, which would otherwise read as position 0. */
        if (item->op == QUORZ_C_CREATE && i < 0 && kp->v[0][0].type == C_BUF) {
            struct interface *ifc;
            /* Undoes the encoding of find_interface: -3 gives position 2, -1 gives position 0. */
            int at = -i - 1;
            if (config.nifs == config.cap) {
                /* Capacity goes 16, 32, 64 and so on. The first create arrives with nifs and cap
                   both 0 and config.ifs NULL, where realloc acts as malloc. */
                int cap = config.cap ? 2 * config.cap : 16;
                /* The result goes into its own pointer so that a failed realloc does not lose the
                   old block, which remains valid. */
                struct interface *grown = realloc(config.ifs, (size_t)cap * sizeof *grown);
                if (!grown) return;
                config.ifs = grown;
                config.cap = cap;
            }
            /* Opens a gap at the sorted position; find_interface depends on this order. With 3
               entries and at 2, one entry moves up; with at equal to nifs, nothing moves. */
            memmove(&config.ifs[at + 1], &config.ifs[at],
                    (size_t)(config.nifs - at) * sizeof *config.ifs);
            config.nifs++;
            ifc = &config.ifs[at];
            /* The slot still holds bytes of the entry that was shifted away or removed earlier.
               Zeroing it clears has_mtu and has_enabled, so the new interface starts with no leaf
               set. */
            memset(ifc, 0, sizeof *ifc);
            copy_text(ifc->name, sizeof ifc->name, &kp->v[0][0]);
        } else if (item->op == QUORZ_C_REMOVE && i >= 0) {
            memmove(&config.ifs[i], &config.ifs[i + 1],
                    (size_t)(config.nifs - i - 1) * sizeof *config.ifs);
            config.nifs--;
        }
    } else if (kp->len == 5) {
        int i = find_interface(&kp->v[1][0]);
        uint32_t leaf = kp->v[0][0].val.xmltag.tag;
        int set = item->op == QUORZ_C_SET_ELEM;
        /* A leaf of an interface that is not there is skipped, so the create of an entry has to
           stand before its leaves in the accumulated list. */
        if (i < 0) return;
        if (leaf == rt_mtu) {
            /* For a removal set is 0, and item->val is not touched; it is read only when the item
               sets a value. */
            config.ifs[i].has_mtu = set;
            if (set) config.ifs[i].mtu = item->val->val.u16;
        } else if (leaf == rt_enabled) {
            config.ifs[i].has_enabled = set;
            if (set) config.ifs[i].enabled = item->val->val.boolean;
        }
    }
}

static int t_commit(struct quorz_trans_ctx *tctx) {
    struct quorz_tr_item *item;
    int n = 0;
    /* Items are applied in list order, and each one sees the effect of those before it. Sorted
       positions may shift between items, which is why apply looks the interface up again every
       time. */
    for (item = tctx->accumulated; item != NULL; item = item->next) {
        apply(item);
        n++;
        if (!quiet) {
            /* value stays empty unless the item sets an element, and the printf leaves out the " =
               " for an empty one. */
            char path[512], value[256] = "";
            quorz_pp_kpath(path, sizeof path, item->hkp);
            if (item->op == QUORZ_C_SET_ELEM) quorz_pp_value(value, sizeof value, item->val);
            printf("dp_router: commit: %s %s%s%s\n",
                   item->op == QUORZ_C_SET_ELEM ? "set"
                   : item->op == QUORZ_C_CREATE ? "create"
                                                : "delete",
                   path, *value ? " = " : "", value);
        }
    }
    if (quiet) printf("dp_router: commit: %d changes applied\n", n);
    /* Stdout is usually fully buffered when it goes to a pipe or a file; flushing makes the line
       appear at the commit. */
    fflush(stdout);
    return QUORZ_OK;
}

static int t_abort(struct quorz_trans_ctx *tctx) {
    (void)tctx;
    /* There is nothing to undo, because config is not modified before t_commit. */
    printf("dp_router: abort: the changes are dropped\n");
    fflush(stdout);
    return QUORZ_OK;
}

/* ---- /router/system ---- */

static int config_get_elem(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    quorz_value_t v;
    uint32_t leaf = kp->v[0][0].val.xmltag.tag;
    /* A leaf that is not set falls through to the not-found reply, so the reader can tell it from
       one set to an empty text. */
    if (kp->len == 3 && leaf == rt_hostname && config.has_hostname) {
        buf_value(&v, config.hostname);
    } else if (kp->len == 3 && leaf == rt_contact && config.has_contact) {
        buf_value(&v, config.contact);
    } else if (kp->len == 5) {
        int i = find_interface(&kp->v[1][0]);
        if (i < 0) return quorz_data_reply_not_found(tctx);
        /* The key leaf needs no flag: it exists whenever the entry does. */
        if (leaf == rt_name) {
            buf_value(&v, config.ifs[i].name);
        } else if (leaf == rt_mtu && config.ifs[i].has_mtu) {
            v.type = C_UINT16;
            v.val.u16 = config.ifs[i].mtu;
        } else if (leaf == rt_enabled && config.ifs[i].has_enabled) {
            v.type = C_BOOL;
            v.val.boolean = config.ifs[i].enabled;
        } else {
            return quorz_data_reply_not_found(tctx);
        }
    } else {
        return quorz_data_reply_not_found(tctx);
    }
    return quorz_data_reply_value(tctx, &v);
}

static int config_get_next(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, long next) {
    quorz_value_t key;
    /* A negative next starts the walk; otherwise it is the position handed back by the previous
       reply. With two interfaces the calls come with -1, 1 and 2, and the last is answered with no
       key, which ends the list. */
    int i = next < 0 ? 0 : (int)next;
    (void)kp;
    if (i >= config.nifs) return quorz_data_reply_next_key(tctx, NULL, 0, 0);
    buf_value(&key, config.ifs[i].name);
    return quorz_data_reply_next_key(tctx, &key, 1, i + 1);
}

/* Writes are answered at once and applied in commit. */
static int config_write(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    (void)tctx;
    (void)kp;
    /* Shared by set_elem, create and remove: the change itself is picked up later from
       tctx->accumulated by t_prepare and t_commit. */
    return QUORZ_ACCUMULATE;
}

static int config_set_elem(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *v) {
    (void)v;
    return config_write(tctx, kp);
}

/* ---- /router/state/counter ---- */

/* The values of counter i in the entry's schema order; name is its text. */
static void counter_values(int i, quorz_value_t *v, char *name, size_t size) {
    /* The caller supplies the text buffer because v[1] only points to it; name must live until the
       reply is made. Index 0 gives id 1 and port-1. */
    snprintf(name, size, "port-%d", i + 1);
    v[0].type = C_UINT32;
    v[0].val.u32 = (uint32_t)(i + 1);
    buf_value(&v[1], name);
    v[2].type = C_UINT64;
    v[2].val.u64 = packets[i];
    v[3].type = C_UINT32;
    v[3].val.u32 = errors[i];
}

/* The counter an id key names, or -1. */
static int counter_of(const quorz_value_t *key) {
    /* Id 0 is refused before the subtraction. The cast of ncounters is harmless because main
       rejects a negative count. With 8 counters, id 8 gives index 7 and id 9 gives -1. */
    if (key->type != C_UINT32 || key->val.u32 < 1 || key->val.u32 > (uint32_t)ncounters) return -1;
    return (int)key->val.u32 - 1;
}

static int state_get_elem(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    quorz_value_t v[COUNTER_VALUES];
    char name[32];
    uint32_t leaf = kp->v[0][0].val.xmltag.tag;
    /* A counter leaf has a path of length 5 with the entry's key at v[1]; any other length is
       answered as not found. */
    int i = kp->len == 5 ? counter_of(&kp->v[1][0]) : -1;
    if (i < 0) return quorz_data_reply_not_found(tctx);
    counter_values(i, v, name, sizeof name);
    if (leaf == rt_id) return quorz_data_reply_value(tctx, &v[0]);
    if (leaf == rt_name) return quorz_data_reply_value(tctx, &v[1]);
    if (leaf == rt_packets) return quorz_data_reply_value(tctx, &v[2]);
    if (leaf == rt_errors) return quorz_data_reply_value(tctx, &v[3]);
    return quorz_data_reply_not_found(tctx);
}

static int reply_counter_key(struct quorz_trans_ctx *tctx, int i) {
    quorz_value_t key;
    /* Takes an index, not an id. Any index outside the array ends the list, so callers may pass -1
       or one past the last counter without checking. */
    if (i < 0 || i >= ncounters) return quorz_data_reply_next_key(tctx, NULL, 0, 0);
    key.type = C_UINT32;
    key.val.u32 = (uint32_t)(i + 1);
    return quorz_data_reply_next_key(tctx, &key, 1, i + 1);
}

static int state_get_next(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, long next) {
    (void)kp;
    return reply_counter_key(tctx, next < 0 ? 0 : (int)next);
}

/* Up to BULK counters from position next on; the list's end is marked by a
   last object without values. */
static int state_get_next_object(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, long next) {
    /* The objects point into values, and the name values point into names, so all three must stay
       in place until the reply call. They are static and reused by each call, which also keeps
       these large tables off the stack. */
    static quorz_value_t values[BULK][COUNTER_VALUES];
    static char names[BULK][32];
    /* One slot more than BULK for the end marker, needed when a full batch also finishes the list:
       with 1024 counters the marker goes into objs[1024]. */
    static struct quorz_next_object objs[BULK + 1];
    int first = next < 0 ? 0 : (int)next;
    int n = 0;
    (void)kp;
    /* Covers the empty list (-n 0) as well as a position past the end. */
    if (first >= ncounters) return quorz_data_reply_next_object_array(tctx, NULL, 0, -1);
    for (; n < BULK && first + n < ncounters; n++) {
        counter_values(first + n, values[n], names[n], sizeof names[n]);
        objs[n].v = values[n];
        objs[n].n = COUNTER_VALUES;
        /* Each object carries the position after itself, so a walk can resume behind any of them.
           With 2000 counters the first reply ends with next 1024, and the second holds 976
           counters and the marker. */
        objs[n].next = first + n + 1;
    }
    if (first + n == ncounters) {
        objs[n].v = NULL;
        objs[n].n = 0;
        objs[n].next = -1;
        n++;
    }
    return quorz_data_reply_next_object_arrays(tctx, objs, n, 0);
}

static int state_num_instances(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    quorz_value_t v;
    (void)kp;
    v.type = C_INT32;
    v.val.i32 = ncounters;
    return quorz_data_reply_value(tctx, &v);
}

/* The first counter after the id (type 0), or at or after it (type 1). */
static int state_find_next(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, int type,
                           quorz_value_t *keys, int nkeys) {
    long id;
    (void)kp;
    if (nkeys < 1 || keys[0].type != C_UINT32) return reply_counter_key(tctx, -1);
    id = (long)keys[0].val.u32;
    /* Ids are one higher than indexes, so the id used as an index already means the counter after
       it. For id 3, QUORZ_FIND_NEXT passes index 3 (id 4), the other type passes index 2 (id 3).
       Id 0 with the other type starts at the first counter. */
    return reply_counter_key(tctx, (int)(type == QUORZ_FIND_NEXT ? id : id < 1 ? 0 : id - 1));
}

/* ---- clear-counters ---- */

static int a_init(struct quorz_user_info *uinfo) {
    quorz_action_set_fd(uinfo, worker_sock);
    return QUORZ_OK;
}

static void now(struct quorz_datetime *t) {
    time_t secs = time(NULL);
    struct tm tm;
    /* UTC, in line with the zeroed remaining fields of the timestamp. */
    gmtime_r(&secs, &tm);
    memset(t, 0, sizeof *t);
    /* struct tm counts years from 1900 and months from 0, while the notification carries calendar
       numbers. */
    t->year = (int16_t)(tm.tm_year + 1900);
    t->month = (uint8_t)(tm.tm_mon + 1);
    t->day = (uint8_t)tm.tm_mday;
    t->hour = (uint8_t)tm.tm_hour;
    t->min = (uint8_t)tm.tm_min;
    t->sec = (uint8_t)tm.tm_sec;
}

/* Clears the whole struct, so it has to run before the value is filled in. */
static void tag_value(quorz_tag_value_t *tv, uint32_t tag) {
    memset(tv, 0, sizeof *tv);
    tv->tag.tag = tag;
    tv->tag.ns = rt__ns;
}

static int a_action(struct quorz_user_info *uinfo, struct quorz_xml_tag *name, quorz_hkeypath_t *kp,
                    quorz_tag_value_t *params, int nparams) {
    int errors_only = 0, i;
    quorz_tag_value_t out, note[4];
    struct quorz_datetime t;
    (void)kp;
    if (name->tag != rt_clear_counters) {
        quorz_action_set_error(uinfo, "unknown action");
        return QUORZ_ERR;
    }
    for (i = 0; i < nparams; i++) {
        if (params[i].tag.tag == rt_errors_only && params[i].v.type == C_BOOL)
            errors_only = params[i].v.val.boolean;
    }
    for (i = 0; i < ncounters; i++) {
        /* Without the errors-only parameter, or with it false, both arrays are cleared; otherwise
           the packet counts survive. */
        if (!errors_only) packets[i] = 0;
        errors[i] = 0;
    }
    printf("dp_router: clear-counters by %s: %d counters cleared%s\n", uinfo->username, ncounters,
           errors_only ? " (errors only)" : "");
    fflush(stdout);

    /* The notification is a flat list that encodes nesting: a begin element, the leaves cleared
       and by, then an end element with the same tag. The order of the four entries is its
       structure. */
    tag_value(&note[0], rt_counters_cleared);
    note[0].v.type = C_XMLBEGIN;
    note[0].v.val.xmltag = note[0].tag;
    tag_value(&note[1], rt_cleared);
    note[1].v.type = C_UINT32;
    note[1].v.val.u32 = (uint32_t)ncounters;
    tag_value(&note[2], rt_by);
    buf_value(&note[2].v, uinfo->username);
    tag_value(&note[3], rt_counters_cleared);
    note[3].v.type = C_XMLEND;
    note[3].v.val.xmltag = note[3].tag;
    now(&t);
    /* A failed send is only logged. The counters are already zeroed by now, so the action still
       answers with its count. */
    if (quorz_notification_send(events, &t, note, 4) != QUORZ_OK)
        fprintf(stderr, "dp_router: sending the notification failed: %s\n", quorz_lasterr());

    tag_value(&out, rt_cleared);
    out.v.type = C_UINT32;
    out.v.val.u32 = (uint32_t)ncounters;
    return quorz_action_reply_values(uinfo, &out, 1);
}

/* ---- start-up and the loop ---- */

static int connect_socket(struct quorz_daemon_ctx *dx, int type, const struct sockaddr_in *addr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    /* On failure the descriptor is closed here; on success it belongs to the caller, which closes
       it at the out label of main. */
    if (quorz_connect(dx, fd, type, (const struct sockaddr *)addr, sizeof *addr) != QUORZ_OK) {
        fprintf(stderr, "dp_router: connect failed: %s\n", quorz_lasterr());
        close(fd);
        return -1;
    }
    return fd;
}

static int register_all(struct quorz_daemon_ctx *dx, int notif_sock) {
    struct quorz_trans_cbs trans;
    struct quorz_data_cbs cfg, state;
    struct quorz_action_cbs action;
    struct quorz_notification_stream_cbs stream;

    /* Each callback struct is zeroed first, so that callbacks this provider does not offer are
       NULL rather than stack garbage. */
    memset(&trans, 0, sizeof trans);
    trans.init = t_init;
    trans.prepare = t_prepare;
    trans.commit = t_commit;
    trans.abort = t_abort;
    if (quorz_register_trans_callbacks(dx, &trans) != QUORZ_OK) return -1;

    memset(&cfg, 0, sizeof cfg);
    snprintf(cfg.callpoint, sizeof cfg.callpoint, "router-config");
    cfg.get_elem = config_get_elem;
    cfg.get_next = config_get_next;
    cfg.set_elem = config_set_elem;
    cfg.create = config_write;
    cfg.remove = config_write;
    if (quorz_register_data_callbacks(dx, &cfg) != QUORZ_OK) return -1;

    memset(&state, 0, sizeof state);
    snprintf(state.callpoint, sizeof state.callpoint, "router-state");
    state.get_elem = state_get_elem;
    state.get_next = state_get_next;
    state.get_next_object = state_get_next_object;
    state.num_instances = state_num_instances;
    state.find_next = state_find_next;
    if (quorz_register_data_callbacks(dx, &state) != QUORZ_OK) return -1;

    memset(&action, 0, sizeof action);
    snprintf(action.actionpoint, sizeof action.actionpoint, "router-actions");
    action.init = a_init;
    action.action = a_action;
    if (quorz_register_action_callbacks(dx, &action) != QUORZ_OK) return -1;

    memset(&stream, 0, sizeof stream);
    snprintf(stream.streamname, sizeof stream.streamname, "router-events");
    /* Notifications get a socket of their own, apart from the worker socket that carries requests.
       The loop in main does not poll it. */
    stream.fd = notif_sock;
    if (quorz_register_notification_stream(dx, &stream, &events) != QUORZ_OK) return -1;
    return quorz_register_done(dx);
}

int main(int argc, char **argv) {
    struct sockaddr_in addr;
    struct quorz_daemon_ctx *dx;
    const char *address = "127.0.0.1";
    /* The sockets start at -1 so that the cleanup at out closes only those that were opened. */
    int port = 4565, ctl = -1, notif_sock = -1, status = 1, opt;

    while ((opt = getopt(argc, argv, "a:p:n:q")) != -1) {
        switch (opt) {
            case 'a':
                address = optarg;
                break;
            case 'p':
                port = atoi(optarg);
                break;
            case 'n':
                ncounters = atoi(optarg);
                break;
            case 'q':
                quiet = 1;
                break;
            default:
                fprintf(stderr, "usage: %s [-a ADDRESS] [-p PORT] [-n COUNTERS] [-q]\n", argv[0]);
                return 2;
        }
    }
    /* Checked before the port is narrowed to 16 bits, where 70000 would silently turn into 4464.
       Text that is not a number gives 0 from atoi and is refused as a port. */
    if (ncounters < 0 || port <= 0 || port > 65535) {
        fprintf(stderr, "dp_router: bad port or counter count\n");
        return 2;
    }
    /* The extra element keeps the size above zero: calloc may return NULL for an empty request,
       and -n 0 would then look like a failed allocation. */
    packets = calloc((size_t)ncounters + 1, sizeof *packets);
    errors = calloc((size_t)ncounters + 1, sizeof *errors);
    if (!packets || !errors) return 1;
    for (opt = 0; opt < ncounters; opt++) {
        /* Sample figures: counter 1 starts with 1000 packets and 0 errors, counter 3 with 3000 and
           2, and the errors repeat as 0, 1, 2. */
        packets[opt] = 1000u * (uint64_t)(opt + 1);
        errors[opt] = (uint32_t)(opt % 3);
    }

    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        fprintf(stderr, "dp_router: bad address %s\n", address);
        return 2;
    }

    quorz_init("dp_router", stderr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    /* The name tables let commit print paths by their names. */
    if (quorz_load_schemas((struct sockaddr *)&addr, sizeof addr) != QUORZ_OK) {
        fprintf(stderr, "dp_router: cannot load the schema: %s\n", quorz_lasterr());
        return 1;
    }
    dx = quorz_init_daemon("router");
    if (!dx) return 1;
    ctl = connect_socket(dx, QUORZ_CONTROL_SOCKET, &addr);
    if (ctl < 0) goto out;
    worker_sock = connect_socket(dx, QUORZ_WORKER_SOCKET, &addr);
    if (worker_sock < 0) goto out;
    notif_sock = connect_socket(dx, QUORZ_WORKER_SOCKET, &addr);
    if (notif_sock < 0) goto out;
    if (register_all(dx, notif_sock) != QUORZ_OK) {
        fprintf(stderr, "dp_router: registration failed: %s\n", quorz_lasterr());
        goto out;
    }
    printf(
        "dp_router: registered router-config, router-state, router-actions, router-events "
        "(%d counters)\n",
        ncounters);
    fflush(stdout);

    for (;;) {
        struct pollfd fds[2];
        int i;
        fds[0].fd = ctl;
        fds[0].events = POLLIN;
        fds[1].fd = worker_sock;
        fds[1].events = POLLIN;
        if (poll(fds, 2, -1) < 0) goto out;
        for (i = 0; i < 2; i++) {
            int rv;
            /* Hang-up and error are passed on as well, so that quorz_fd_ready gets to see a closed
               connection; skipping them would make poll return at once, over and over. */
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            rv = quorz_fd_ready(dx, fds[i].fd);
            if (rv == QUORZ_EOF) {
                printf("dp_router: the daemon closed the socket\n");
                status = 0;
                goto out;
            }
            /* An error marked QUORZ_ERR_EXTERNAL keeps the provider running; any other one ends
               the loop with status 1. */
            if (rv == QUORZ_ERR && quorz_errno != QUORZ_ERR_EXTERNAL) {
                fprintf(stderr, "dp_router: request failed: %s\n", quorz_lasterr());
                goto out;
            }
        }
    }
/* Reached from any failure after dx exists and from the normal end. Only QUORZ_EOF sets status to
   0 beforehand. free accepts the NULL that config.ifs still is when no interface was created. */
out:
    if (ctl >= 0) close(ctl);
    if (worker_sock >= 0) close(worker_sock);
    if (notif_sock >= 0) close(notif_sock);
    quorz_release_daemon(dx);
    free(config.ifs);
    free(packets);
    free(errors);
    return status;
}
