// quorzctl: a command line on the management API. Reads and writes the
// daemon's data (one user session and transaction per command), runs
// actions, lists sessions. See commands.cc for the commands.
//
// Exit status: 0 done; 1 the daemon refused or failed, went away or did not
// answer in time, or a path, value or batch file is wrong; 2 a bad command
// line. Every failure is one line on standard error.
#include <quorz/quorz.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "failure.h"

using namespace quorzctl;

namespace {

int number(const std::string &opt, const char *text, int lo, int hi) {
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || *end || end == text || v < lo || v > hi)
        fail("bad number for " + opt + ": " + text, kUsage);
    return static_cast<int>(v);
}

// Options before the command; returns the index of the command word.
int parse_options(int argc, char **argv, Options &o) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        std::string a = argv[i];
        if (a == "--json") {
            o.json = true;
            continue;
        }
        if (a == "-h" || a == "--help") return -1;
        if (i + 1 >= argc) fail("missing value after " + a, kUsage);
        const char *v = argv[++i];
        if (a == "--address") {
            o.address = v;
        } else if (a == "--port") {
            o.port = number(a, v, 1, 65535);
        } else if (a == "--user") {
            o.user = v;
        } else if (a == "--group") {
            o.groups.push_back(v);
        } else if (a == "--context") {
            o.context = v;
        } else if (a == "--timeout") {
            o.timeout = number(a, v, 0, 86400);
        } else if (a == "--debug") {
            o.debug = number(a, v, 0, 3);
        } else {
            fail("unknown option " + a + " (quorzctl help lists the options)", kUsage);
        }
    }
    return i;
}

int run(int argc, char **argv) {
    Options o;
    int at = parse_options(argc, argv, o);
    if (at >= argc) fail("a command is missing (quorzctl help lists them)", kUsage);
    const Command *cmd = find_command(at < 0 ? "help" : argv[at]);
    if (!cmd)
        fail(std::string("unknown command ") + argv[at] + " (quorzctl help lists them)", kUsage);
    Args args;
    for (int i = at < 0 ? argc : at + 1; i < argc; ++i) args.emplace_back(argv[i]);
    int n = static_cast<int>(args.size());
    if (n < cmd->min_args || (cmd->max_args >= 0 && n > cmd->max_args))
        fail(std::string("usage: quorzctl ") + cmd->name + " " + cmd->args, kUsage);
    quorz_init("quorzctl", stderr, static_cast<unsigned>(o.debug), QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    return cmd->run(o, args);
}

}  // namespace

int main(int argc, char **argv) {
    signal(SIGPIPE, SIG_IGN);
    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    int status;
    try {
        status = run(argc, argv);
    } catch (const Failure &f) {
        std::fflush(stdout);
        std::fprintf(stderr, "quorzctl: %s\n", f.text.c_str());
        status = f.status;
    } catch (const std::bad_alloc &) {
        std::fflush(stdout);
        std::fprintf(stderr, "quorzctl: out of memory\n");
        status = kFailed;
    }
    if (std::fflush(stdout) != 0 && status == 0) status = kFailed;
    return status;
}
