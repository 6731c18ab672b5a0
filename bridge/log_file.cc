/*
 * Opens a log file for appending and judges it by the open descriptor, not the path, so the file
 * whose type, owner and mode were checked is the one written.
 */
#include "log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorz::aaa {

std::FILE *open_private_log(const char *path) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                  ((st.st_mode & 077) == 0 || fchmod(fd, st.st_mode & 0700) == 0);
    std::FILE *log = usable ? fdopen(fd, "a") : nullptr;
    if (log == nullptr) close(fd);
    return log;
}

}  // namespace quorz::aaa
