/*
 * A management client: it connects to the daemon, starts a user session,
 * reads the servers of the list /servers/server in a read transaction, then
 * moves the web server to port 8080 in a read-write transaction and applies
 * it. It prints what it did.
 *
 * Usage: maapi_servers HOST PORT
 *
 * The model has a list server, keyed by name, with the leaves name, ip and
 * port. The hashes below are what the daemon's schema gives those names, as
 * the header generated from the model would define them.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <quorz/quorz.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define srv__ns 0x2f5e1a07
#define srv_name 0x4b1e3a01
#define srv_ip 0x4b1e3a02
#define srv_port 0x4b1e3a03

static int failed(const char *what) {
    fprintf(stderr, "%s failed: %s (code %d)\n", what, quorz_lasterr(), quorz_errno);
    return 1;
}

/* Prints one server: its name by position with maapi_get_elem, then its ip
   and port in one request with maapi_get_values. */
static int show_server(int fd, int th, int position) {
    quorz_value_t name;
    char key[64];
    if (maapi_get_elem(fd, th, &name, "/servers/server[%d]/name", position) != QUORZ_OK)
        return failed("maapi_get_elem");
    if (name.type != C_BUF || name.val.buf.size >= sizeof key) {
        quorz_free_value(&name);
        fprintf(stderr, "unexpected name\n");
        return 1;
    }
    memcpy(key, name.val.buf.ptr, name.val.buf.size + 1);
    quorz_free_value(&name);

    /* The ip comes back as a value; the port straight into a uint16_t. */
    uint16_t port = 0;
    quorz_tag_value_t leaves[2];
    memset(leaves, 0, sizeof leaves);
    leaves[0].tag.tag = srv_ip;
    leaves[0].tag.ns = srv__ns;
    leaves[0].v.type = C_NOEXISTS;
    leaves[1].tag.tag = srv_port;
    leaves[1].tag.ns = srv__ns;
    leaves[1].v.type = C_TYPED_PTR;
    leaves[1].v.val.typed.kind = C_UINT16;
    leaves[1].v.val.typed.ptr = &port;
    if (maapi_get_values(fd, th, leaves, 2, "/servers/server{%s}", key) != QUORZ_OK)
        return failed("maapi_get_values");
    char ip[64];
    quorz_pp_value(ip, sizeof ip, &leaves[0].v);
    quorz_free_value(&leaves[0].v);
    printf("  %s: ip %s port %u\n", key, ip, (unsigned)port);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
        return 2;
    }
    quorz_init("maapi_servers", stderr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);

    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1) {
        fprintf(stderr, "bad address %s\n", argv[1]);
        return 2;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || maapi_connect(fd, (struct sockaddr *)&addr, sizeof addr) != QUORZ_OK)
        return failed("maapi_connect");
    printf("connected to %s:%s\n", argv[1], argv[2]);

    struct quorz_ip source;
    memset(&source, 0, sizeof source);
    source.af = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &source.ip.v4);
    const char *groups[] = {"admin"};
    if (maapi_start_user_session(fd, "admin", "system", groups, 1, &source, 0, 0, NULL) != QUORZ_OK)
        return failed("maapi_start_user_session");
    printf("user session started for admin\n");

    int th = maapi_start_trans(fd, QUORZ_RUNNING, QUORZ_READ, 0, 0, NULL);
    if (th < 0) return failed("maapi_start_trans");
    int n = maapi_num_instances(fd, th, "/servers/server");
    if (n < 0) return failed("maapi_num_instances");
    printf("read transaction %d: %d servers\n", th, n);
    for (int k = 0; k < n; k++) {
        if (show_server(fd, th, k) != 0) return 1;
    }
    if (maapi_stop_trans(fd, th) != QUORZ_OK) return failed("maapi_stop_trans");

    int wth = maapi_start_trans(fd, QUORZ_RUNNING, QUORZ_READ_WRITE, 0, 0, NULL);
    if (wth < 0) return failed("maapi_start_trans");
    uint16_t before = 0;
    if (maapi_get_uint16_elem(fd, wth, &before, "/servers/server{%s}/port", "www") != QUORZ_OK)
        return failed("maapi_get_uint16_elem");
    quorz_value_t port;
    port.type = C_UINT16;
    port.val.u16 = 8080;
    if (maapi_set_elem(fd, wth, &port, "/servers/server{%s}/port", "www") != QUORZ_OK)
        return failed("maapi_set_elem");
    if (maapi_apply_trans(fd, wth, 0) != QUORZ_OK) return failed("maapi_apply_trans");
    if (maapi_stop_trans(fd, wth) != QUORZ_OK) return failed("maapi_stop_trans");
    printf("read-write transaction %d: www port %u -> %u, applied\n", wth, (unsigned)before,
           (unsigned)port.val.u16);

    maapi_end_user_session(fd);
    maapi_close(fd);
    return 0;
}
