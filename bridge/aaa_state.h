// The store's process-wide state, shared by the units that implement the
// store operations.
#ifndef QUORZ_BRIDGE_AAA_STATE_H
#define QUORZ_BRIDGE_AAA_STATE_H

#include <cstdio>
#include <string>
#include <string_view>

#include "aaa_format.h"
#include "aaa_tables.h"

namespace quorz::aaa {

// The AAA file until the bridge names another.
inline constexpr std::string_view kDefaultFile = "/etc/quorz/aaa.conf";

// Everything the store keeps for the life of the process.
struct Store {
    Tables tables;
    std::string file, prep, ckp, startup;
    std::FILE *log = nullptr;  // standard error when none is set
    OpsCheck ops;
    std::string error;
    int lock_fd = -1;

    Store() { name_files(kDefaultFile, kDefaultFile); }
    // The AAA file is target (the file a symlinked path points to) and its
    // prep file lies beside it, so that the commit's rename replaces the
    // target; the checkpoint file and startup copy are named after path.
    void name_files(std::string_view path, std::string_view target) {
        file = target;
        prep = file + ".prep";
        ckp = std::string(path) + ".ckp";
        startup = std::string(path) + ".startup";
    }
};

// The one store of the process.
Store &store();

// "cannot WHAT PATH: <system error text>".
std::string system_error(const char *what, const std::string &path, int err);

// aaa_load of the AAA file through fd, the descriptor this process holds
// the lock on: same results, and the descriptor stays open and locked.
int reload_locked(int fd, const std::string &path);

}  // namespace quorz::aaa

#endif
