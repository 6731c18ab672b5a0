// quorz_aaa_bridge: serves the daemon's AAA data from the AAA file and writes
// the daemon's changes back through prepare and commit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <quorz/schema.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aaa_store.h"
#include "bridge.h"
#include "log_file.h"

namespace quorz::aaa {
namespace {

constexpr int kDaemonPort = 4565;
constexpr const char *kLogFile = "/tmp/quorz_aaa_bridge.err";

sockaddr_in daemon_address() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kDaemonPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The ops texts are checked against the daemon's operation types.
bool ops_ok(RuleKind kind, std::string_view text) {
    quorz_type *type = kind == RuleKind::kCmd ? bridge().cmd_ops_type : bridge().data_ops_type;
    // Without a loaded type there is nothing to check against, so any text passes.
    if (!type) return true;
    // quorz_str2val is given a C string, and a string_view need not end in a terminator.
    std::string copy(text);
    quorz_value_t v{};
    if (quorz_str2val(type, copy.c_str(), &v) != QUORZ_OK) return false;
    quorz_free_value(&v);
    return true;
}

// Serves one readable socket; exits on EOF and on errors other than a
// callback's own (code 19).
void serve(quorz_daemon_ctx *dx, int fd, const char *eof_text, const char *err_text) {
    int rv = quorz_fd_ready(dx, fd);
    if (rv == QUORZ_EOF) fatal(0, "%s", eof_text);
    if (rv == QUORZ_ERR && quorz_errno != QUORZ_ERR_EXTERNAL) fatal(7, "%s", err_text);
}

[[noreturn]] void event_loop(quorz_daemon_ctx *dx, int ctl, int worker) {
    bool stdin_open = true;
    for (;;) {
        // poll skips an entry with a negative descriptor, so -1 drops standard input while the two
        // sockets keep their places 1 and 2.
        pollfd fds[3] = {{stdin_open ? 0 : -1, POLLIN, 0}, {ctl, POLLIN, 0}, {worker, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            perror("Poll failed:");
            continue;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            // Outside interactive mode, input on stdin ends the program just as its closing does,
            // with status 0.
            if (!bridge().interactive) fatal(0, "EOF on stdin\n");
            char line[8192];
            if (!std::fgets(line, sizeof line, stdin)) {
                // End of standard input: stop polling it rather than
                // printing the tables forever.
                stdin_open = false;
                continue;
            }
            // The line's content does not matter: each one read prints the tables.
            aaa_write(stderr);
            continue;
        }
        // One socket is served per round, the control socket first. A worker request that is still
        // waiting is reported again by the next poll.
        if (fds[1].revents) {
            serve(dx, ctl, "EOF on Control socket\n", "Error on Control socket request\n");
        } else if (fds[2].revents) {
            serve(dx, worker, "EOF on Worker socket\n", "Error on Worker socket request\n");
        }
    }
}

}  // namespace
}  // namespace quorz::aaa

using namespace quorz::aaa;

int main(int argc, char **argv) {
    Bridge &b = bridge();
    b.log = stderr;
    // Done before the options are read, so that a usage error already reaches syslog under this
    // name.
    openlog("quorz_aaa_bridge", 0, LOG_AUTHPRIV);
    std::string file = "/etc/quorz/aaa.conf";
    unsigned debug = 0;
    int opt;
    // Options apply in order and the last one wins: -i -q gives debug 0 but stays interactive,
    // while -q -i gives 2.
    while ((opt = getopt(argc, argv, "iqdtpsc:")) != -1) {
        switch (opt) {
            case 'c':
                file = optarg;
                break;
            case 'q':
                debug = 0;
                break;
            case 'd':
                debug = 1;
                break;
            case 't':
                debug = 2;
                break;
            case 'p':
                debug = 3;
                break;
            case 'i':
                b.interactive = true;
                debug = 2;
                break;
            case 's':
                b.startup_copy = true;
                break;
            default:
                fatal(9, "usage: %s [-qdti][-c aaa_file]\n", argv[0]);
        }
    }
    aaa_set_file(file);
    // Without -s, a startup copy left by an earlier run is deleted, so a later run with -s cannot
    // load that old one.
    if (!b.startup_copy) unlink(aaa_startup_path().c_str());
    if (!b.interactive) {
        // If the file cannot be used, the log stays on stderr and the program goes on.
        if (std::FILE *log = open_private_log(kLogFile)) b.log = log;
    }
    // Comes after the choice above, so the store and the bridge write to the same stream.
    aaa_set_log_stream(b.log);

    quorz_init("aaa", b.log, debug, QUORZ_LIB_API_VSN, 20, 9);
    quorz_daemon_ctx *dx = quorz_init_daemon("aaa");
    if (!dx) fatal(7, "Failed to initialize quorz\n");
    sockaddr_in addr = daemon_address();
    int ctl = socket(AF_INET, SOCK_STREAM, 0);
    if (ctl < 0) fatal(8, "Failed to open ctlsocket\n");
    if (quorz_load_schemas(reinterpret_cast<sockaddr *>(&addr), sizeof addr) != QUORZ_OK)
        fatal(6, "Failed to quorz_load_schemas() from quorz \n");
    // The types come from the schemas, so this has to follow quorz_load_schemas. A null result is
    // tolerated: ops_ok then accepts any text, and reply_ops sends the text as it is.
    b.cmd_ops_type = quorz_find_ns_type(kAaaNamespace, "cmdOperationType");
    b.data_ops_type = quorz_find_ns_type(kAaaNamespace, "dataOperationType");
    // Installed before the first aaa_load below, so the check is in place when the rules are read.
    aaa_set_ops_check(ops_ok);
    if (quorz_connect(dx, ctl, QUORZ_CONTROL_SOCKET, reinterpret_cast<sockaddr *>(&addr),
                      sizeof addr) != QUORZ_OK)
        fatal(6, "Failed to quorz_connect() to quorz \n");
    // Kept in the bridge state because t_init hands it to each transaction; it must be open before
    // requests are served.
    b.worker = socket(AF_INET, SOCK_STREAM, 0);
    if (b.worker < 0) fatal(8, "Failed to create workersocket\n");
    if (quorz_connect(dx, b.worker, QUORZ_WORKER_SOCKET, reinterpret_cast<sockaddr *>(&addr),
                      sizeof addr) != QUORZ_OK)
        fatal(6, "Failed to quorz_connect() to quorz \n");

    quorz_register_trans_callbacks(dx, &transaction_callbacks());
    quorz_register_db_callbacks(dx, &database_callbacks(b.startup_copy));
    if (quorz_register_data_callbacks(dx, &data_callbacks()) != QUORZ_OK)
        fatal(7, "Failed to register data cb \n");
    if (quorz_register_done(dx) != QUORZ_OK) fatal(7, "Failed to complete registration \n");

    // Tries the sources in order: the checkpoint, then the startup copy if -s was given, then the
    // AAA file. A result of 1 means loaded. The checkpoint is deleted once loaded, so it is used
    // for one start only. A checkpoint or startup copy that does not load just leads to the next
    // source, but a failure with the AAA file ends the program with status 2.
    if (aaa_load(aaa_ckp_path().c_str()) == 1) {
        unlink(aaa_ckp_path().c_str());
    } else if (!(b.startup_copy && aaa_load(aaa_startup_path().c_str()) == 1)) {
        int rv = aaa_load(aaa_file_path().c_str());
        if (rv == -2) fatal(2, "Failed to open %s\n", aaa_file_path().c_str());
        if (rv == -1) fatal(2, "Failed to parse %s\n", aaa_file_path().c_str());
    }
    event_loop(dx, ctl, b.worker);
}
