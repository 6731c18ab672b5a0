/*
 * A provider for the command line's fault tests: it serves /served of
 * qz-fault (fault.yang) and misbehaves in its prepare callback as the mode
 * says:
 *
 *   fault_provider PORT crash|hang|refuse
 *
 * crash: the process dies (SIGKILL) in prepare; hang: prepare never
 * returns; refuse: prepare fails with the text "refused by the test".
 * Prints "ready" once registered.
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <quorz/quorz.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Registers transaction and data callbacks with the daemon on the loopback address, then polls a
   control and a worker socket and lets the library run the callbacks. The worker socket is kept
   here because the init callback must hand it to each transaction. Both sockets must be connected
   before registration, and the mode is set once at startup and read in prepare. */
static int worker = -1;
static const char *mode = "refuse";

static int t_init(struct quorz_trans_ctx *tctx) {
    quorz_trans_set_fd(tctx, worker);
    return QUORZ_OK;
}

/* SIGKILL cannot be caught, so no reply or cleanup follows. The loop around pause is needed
   because pause returns after a handled signal. A mode that is neither crash nor hang ends up
   refusing, since main does not check the word. */
static int t_prepare(struct quorz_trans_ctx *tctx) {
    if (strcmp(mode, "crash") == 0) raise(SIGKILL);
    if (strcmp(mode, "hang") == 0) {
        for (;;) pause();
    }
    quorz_trans_set_error(tctx, "refused by the test");
    return QUORZ_ERR;
}

static int get_elem(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    (void)kp;
    return quorz_data_reply_not_found(tctx);
}

/* Keeps nothing of the value; the edit meets its fate in prepare. */
static int set_elem(struct quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *v) {
    (void)tctx;
    (void)kp;
    (void)v;
    return QUORZ_ACCUMULATE;
}

static int connect_socket(struct quorz_daemon_ctx *dx, int type, const struct sockaddr_in *addr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || quorz_connect(dx, fd, type, (const struct sockaddr *)addr, sizeof *addr) != 0) {
        fprintf(stderr, "fault_provider: connect failed: %s\n", quorz_lasterr());
        exit(1);
    }
    return fd;
}

int main(int argc, char **argv) {
    struct sockaddr_in addr;
    struct quorz_daemon_ctx *dx;
    struct quorz_trans_cbs trans;
    struct quorz_data_cbs data;
    int ctl;
    if (argc != 3) {
        fprintf(stderr, "usage: fault_provider PORT crash|hang|refuse\n");
        return 2;
    }
    mode = argv[2];
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)atoi(argv[1]));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    quorz_init("fault_provider", stderr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    dx = quorz_init_daemon("fault");
    ctl = connect_socket(dx, QUORZ_CONTROL_SOCKET, &addr);
    worker = connect_socket(dx, QUORZ_WORKER_SOCKET, &addr);
    memset(&trans, 0, sizeof trans);
    trans.init = t_init;
    trans.prepare = t_prepare;
    memset(&data, 0, sizeof data);
    snprintf(data.callpoint, sizeof data.callpoint, "served");
    data.get_elem = get_elem;
    data.set_elem = set_elem;
    if (quorz_register_trans_callbacks(dx, &trans) != QUORZ_OK ||
        quorz_register_data_callbacks(dx, &data) != QUORZ_OK ||
        quorz_register_done(dx) != QUORZ_OK) {
        fprintf(stderr, "fault_provider: registration failed: %s\n", quorz_lasterr());
        return 1;
    }
    printf("ready\n");
    /* Output to a pipe is buffered in full, so without the flush a waiting parent would not see
       the line while the loop runs. */
    fflush(stdout);
    for (;;) {
        struct pollfd fds[2] = {{ctl, POLLIN, 0}, {worker, POLLIN, 0}};
        int i;
        if (poll(fds, 2, -1) < 0) break;
        for (i = 0; i < 2; i++) {
            int rv;
            if (!fds[i].revents) continue;
            rv = quorz_fd_ready(dx, fds[i].fd);
            if (rv == QUORZ_EOF) return 0;
            /* QUORZ_ERR_EXTERNAL does not end the program, so it can go on serving after such an
               error. */
            if (rv == QUORZ_ERR && quorz_errno != QUORZ_ERR_EXTERNAL) return 1;
        }
    }
    return 1;
}
