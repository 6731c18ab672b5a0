// The AAA bridge program: its state and the callbacks it registers with the
// data-provider API.
#pragma once

#include <quorz/dp.h>
#include <quorz/type.h>

#include <cstdint>
#include <cstdio>

namespace quorz::aaa {

// The namespace of the daemon's AAA data model.
inline constexpr uint32_t kAaaNamespace = 1745673955;

// List tags of the four tables.
inline constexpr uint32_t kUsersTag = 1529217067;
inline constexpr uint32_t kGroupsTag = 1540685982;
inline constexpr uint32_t kCmdRulesTag = 367587804;
inline constexpr uint32_t kDataRulesTag = 1666319991;

struct Bridge {
    std::FILE *log = stderr;
    bool interactive = false;
    bool startup_copy = false;
    quorz_type *cmd_ops_type = nullptr;   // cmdOperationType
    quorz_type *data_ops_type = nullptr;  // dataOperationType
    int worker = -1;
    // A request for a list or leaf the bridge does not serve ends the
    // program (status 3); a harness that drives the callbacks with arbitrary
    // requests turns this off and gets such requests refused instead.
    bool exit_on_unexpected = true;
};

Bridge &bridge();

// Ends the program: the message (if any) to syslog (LOG_ERR) and the log
// stream, then exit with status.
[[noreturn]] void fatal(int status, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The callback tables registered at start-up.
const quorz_trans_cbs &transaction_callbacks();
const quorz_db_cbs &database_callbacks(bool startup_copy);
quorz_data_cbs &data_callbacks();

}  // namespace quorz::aaa
