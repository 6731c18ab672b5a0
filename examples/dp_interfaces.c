/*
 * A small data provider: it serves a list of network interfaces, keyed by
 * name, each with a read-only "speed" leaf and a read-write "mtu" leaf.
 *
 *   dp_interfaces [ADDRESS PORT]     (default 127.0.0.1 4565)
 *
 * It shows the start-up order of a data provider and its poll loop:
 *   1. quorz_init
 *   2. (an application with a schema loads it here with quorz_load_schemas)
 *   3. quorz_init_daemon
 *   4. quorz_connect the control socket, then a worker socket
 *   5. register the transaction, data, validation and action callbacks,
 *      then quorz_register_done
 *   6. poll both sockets and call quorz_fd_ready for each readable one
 * Writes are kept aside with QUORZ_ACCUMULATE and applied in commit. The
 * validation point "mtu-check" refuses an mtu below 68 and warns about one
 * above 9000; the action "reset" of the actionpoint "interface-actions"
 * takes an interface name and answers with a "result" text. The worker
 * socket serves transactions, validation and actions alike. The program
 * exits with status 0 when the daemon closes the sockets.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <quorz/quorz.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Name hashes of the model (a real provider takes them from the header
   generated from its YANG module). */
#define if__ns 0x1a2b3c4d
#define if_interfaces 0x100
#define if_interface 0x101
#define if_name 0x102
#define if_mtu 0x103
#define if_speed 0x104
#define if_reset 0x105
#define if_result 0x106

struct interface {
    const char *name;
    int32_t mtu;
    int32_t speed;
};

static struct interface interfaces[] = {
    {"eth0", 1500, 1000},
    {"eth1", 1500, 10000},
    {"lo", 65536, 0},
};
#define N_INTERFACES ((int)(sizeof interfaces / sizeof interfaces[0]))

static int worker_sock = -1;

/* The interface a keypath row of keys names, or NULL. */
static struct interface *find_interface(const quorz_value_t *key) {
    int i;
    if (key->type != C_BUF) return NULL;
    for (i = 0; i < N_INTERFACES; i++) {
        if (strlen(interfaces[i].name) == key->val.buf.size &&
            memcmp(interfaces[i].name, key->val.buf.ptr, key->val.buf.size) == 0)
            return &interfaces[i];
    }
    return NULL;
}

static int t_init(struct quorz_trans_ctx *tctx) {
    quorz_trans_set_fd(tctx, worker_sock);
    return QUORZ_OK;
}

/* Applies the accumulated writes: only mtu is writable. */
static int t_commit(struct quorz_trans_ctx *tctx) {
    struct quorz_tr_item *item;
    for (item = tctx->accumulated; item != NULL; item = item->next) {
        struct interface *ifc;
        if (item->op != QUORZ_C_SET_ELEM || item->hkp->len < 2) continue;
        ifc = find_interface(&item->hkp->v[1][0]);
        if (ifc && item->val->type == C_INT32) ifc->mtu = item->val->val.i32;
    }
    return QUORZ_OK;
}

/* Refuses an mtu below 68 before anything is applied. */
static int t_prepare(struct quorz_trans_ctx *tctx) {
    struct quorz_tr_item *item;
    for (item = tctx->accumulated; item != NULL; item = item->next) {
        if (item->op == QUORZ_C_SET_ELEM && item->val->val.i32 < 68) {
            quorz_trans_set_error(tctx, "mtu %d is too small", item->val->val.i32);
            return QUORZ_ERR;
        }
    }
    return QUORZ_OK;
}

static int get_next(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, long next) {
    quorz_value_t key;
    int i = next == -1 ? 0 : (int)next;
    (void)kp;
    if (i >= N_INTERFACES) return quorz_data_reply_next_key(tctx, NULL, 0, 0);
    key.type = C_BUF;
    key.val.buf.ptr = (unsigned char *)interfaces[i].name;
    key.val.buf.size = (uint32_t)strlen(interfaces[i].name);
    return quorz_data_reply_next_key(tctx, &key, 1, i + 1);
}

static int get_elem(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    quorz_value_t v;
    struct interface *ifc = kp->len >= 2 ? find_interface(&kp->v[1][0]) : NULL;
    if (!ifc) return quorz_data_reply_not_found(tctx);
    switch (kp->v[0][0].val.xmltag.tag) {
        case if_name:
            v.type = C_BUF;
            v.val.buf.ptr = (unsigned char *)ifc->name;
            v.val.buf.size = (uint32_t)strlen(ifc->name);
            break;
        case if_mtu:
            v.type = C_INT32;
            v.val.i32 = ifc->mtu;
            break;
        case if_speed:
            v.type = C_INT32;
            v.val.i32 = ifc->speed;
            break;
        default:
            return quorz_data_reply_not_found(tctx);
    }
    return quorz_data_reply_value(tctx, &v);
}

static int set_elem(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *v) {
    if (kp->v[0][0].val.xmltag.tag != if_mtu || v->type != C_INT32) {
        quorz_trans_set_error(tctx, "only mtu is writable");
        return QUORZ_ERR;
    }
    return QUORZ_ACCUMULATE;
}

/* Validation runs on the worker socket too. */
static int v_init(struct quorz_trans_ctx *tctx) {
    quorz_trans_set_fd(tctx, worker_sock);
    return QUORZ_OK;
}

/* The mtu-check validation point: the new value of an mtu leaf. */
static int validate_mtu(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *v) {
    (void)kp;
    if (v->type != C_INT32) return QUORZ_OK;
    if (v->val.i32 < 68) {
        quorz_trans_set_error(tctx, "mtu %d is too small", v->val.i32);
        return QUORZ_ERR;
    }
    if (v->val.i32 > 9000) {
        quorz_trans_set_error(tctx, "mtu %d needs jumbo frames", v->val.i32);
        return QUORZ_VALIDATION_WARN;
    }
    return QUORZ_OK;
}

/* Actions are answered on the worker socket. */
static int a_init(struct quorz_user_info *uinfo) {
    quorz_action_set_fd(uinfo, worker_sock);
    return QUORZ_OK;
}

/* reset(name): answers "result" with what was reset. */
static int a_action(struct quorz_user_info *uinfo, struct quorz_xml_tag *name, quorz_hkeypath_t *kp,
                    quorz_tag_value_t *params, int nparams) {
    char text[64];
    quorz_tag_value_t result;
    struct interface *ifc = NULL;
    int i;
    (void)kp;
    if (name->tag != if_reset) {
        quorz_action_set_error(uinfo, "unknown action");
        return QUORZ_ERR;
    }
    for (i = 0; i < nparams; i++) {
        if (params[i].tag.tag == if_name) ifc = find_interface(&params[i].v);
    }
    if (!ifc) {
        quorz_action_set_error(uinfo, "no such interface");
        return QUORZ_ERR;
    }
    snprintf(text, sizeof text, "reset %s", ifc->name);
    result.tag.tag = if_result;
    result.tag.ns = if__ns;
    result.v.type = C_BUF;
    result.v.val.buf.ptr = (unsigned char *)text;
    result.v.val.buf.size = (uint32_t)strlen(text);
    return quorz_action_reply_values(uinfo, &result, 1);
}

static int connect_socket(struct quorz_daemon_ctx *dx, int type, const struct sockaddr_in *addr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (quorz_connect(dx, fd, type, (const struct sockaddr *)addr, sizeof *addr) != QUORZ_OK) {
        fprintf(stderr, "connect failed: %s\n", quorz_lasterr());
        close(fd);
        return -1;
    }
    return fd;
}

int main(int argc, char **argv) {
    struct sockaddr_in addr;
    struct quorz_daemon_ctx *dx;
    struct quorz_trans_cbs trans;
    struct quorz_data_cbs data;
    struct quorz_trans_validation_cbs validation;
    struct quorz_valpoint_cb valpoint;
    struct quorz_action_cbs action;
    int ctl;
    int status = 1;

    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(argc > 2 ? (uint16_t)atoi(argv[2]) : 4565);
    inet_pton(AF_INET, argc > 1 ? argv[1] : "127.0.0.1", &addr.sin_addr);

    quorz_init("dp_interfaces", stderr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    dx = quorz_init_daemon("interfaces");
    if (!dx) return 1;
    ctl = connect_socket(dx, QUORZ_CONTROL_SOCKET, &addr);
    if (ctl < 0) goto out;
    worker_sock = connect_socket(dx, QUORZ_WORKER_SOCKET, &addr);
    if (worker_sock < 0) goto out;

    memset(&trans, 0, sizeof trans);
    trans.init = t_init;
    trans.prepare = t_prepare;
    trans.commit = t_commit;
    if (quorz_register_trans_callbacks(dx, &trans) != QUORZ_OK) goto out;
    memset(&data, 0, sizeof data);
    snprintf(data.callpoint, sizeof data.callpoint, "interfaces");
    data.get_next = get_next;
    data.get_elem = get_elem;
    data.set_elem = set_elem;
    if (quorz_register_data_callbacks(dx, &data) != QUORZ_OK) goto out;
    memset(&validation, 0, sizeof validation);
    validation.init = v_init;
    if (quorz_register_trans_validation_callbacks(dx, &validation) != QUORZ_OK) goto out;
    memset(&valpoint, 0, sizeof valpoint);
    snprintf(valpoint.valpoint, sizeof valpoint.valpoint, "mtu-check");
    valpoint.validate = validate_mtu;
    if (quorz_register_validation_point(dx, &valpoint) != QUORZ_OK) goto out;
    memset(&action, 0, sizeof action);
    snprintf(action.actionpoint, sizeof action.actionpoint, "interface-actions");
    action.init = a_init;
    action.action = a_action;
    if (quorz_register_action_callbacks(dx, &action) != QUORZ_OK) goto out;
    if (quorz_register_done(dx) != QUORZ_OK) goto out;
    printf("registered\n");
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
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            rv = quorz_fd_ready(dx, fds[i].fd);
            if (rv == QUORZ_EOF) {
                printf("daemon closed the socket\n");
                status = 0;
                goto out;
            }
            if (rv == QUORZ_ERR && quorz_errno != QUORZ_ERR_EXTERNAL) {
                fprintf(stderr, "request failed: %s\n", quorz_lasterr());
                goto out;
            }
        }
    }
out:
    if (ctl >= 0) close(ctl);
    if (worker_sock >= 0) close(worker_sock);
    quorz_release_daemon(dx);
    return status;
}
