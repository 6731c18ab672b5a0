// The bridge's log file. With tracing on it holds every AAA row the daemon
// reads or writes, password hashes included, so only its owner may read it.
#ifndef QUORZ_BRIDGE_LOG_FILE_H
#define QUORZ_BRIDGE_LOG_FILE_H

#include <cstdio>

namespace quorz::aaa {

// Opens path for appending. A new file is created readable and writable by
// this process's user only, and an existing one of this user is narrowed to
// that. A symlink, anything but a regular file, or a file of another user
// (in a shared folder such as /tmp, someone else may have put it there) is
// not used: nullptr, as when the file cannot be opened.
std::FILE *open_private_log(const char *path);

}  // namespace quorz::aaa

#endif
