// Loading and saving the tables: the AAA file and its companions.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "aaa_state.h"
#include "aaa_store.h"

namespace quorz::aaa {
namespace {

// Writes the parse error report to syslog and to the log stream:
// "Unexpected chars at line N in PATH", or what is wrong in place of
// "Unexpected chars" when the reader says more.
void report_parse_error(int line, const char *path, const std::string &problem = {}) {
    const char *what = problem.empty() ? "Unexpected chars" : problem.c_str();
    syslog(LOG_ERR, "%s at line %d in %s\n", what, line, path);
    std::FILE *log = store().log != nullptr ? store().log : stderr;
    std::fprintf(log, "%s at line %d in %s\n", what, line, path);
    std::fflush(log);
}

// Reads the stream into the emptied tables: 1; or -1 after reporting the
// parse error, with all four tables empty.
int load_from(std::FILE *in, const char *path) {
    Tables &t = store().tables;
    t.clear();
    ReadOutcome res = read_tables(in, t, store().ops);
    if (res.ok) return 1;
    report_parse_error(res.line, path, res.problem);
    t.clear();
    return -1;
}

// The whole content of the file behind fd, read from its start; the
// descriptor stays open and its offset is not used.
bool read_whole(int fd, std::string &out) {
    char buf[65536];
    off_t offset = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
}

}  // namespace

std::string system_error(const char *what, const std::string &path, int err) {
    return std::string("cannot ") + what + " " + path + ": " + std::strerror(err);
}

// aaa_load of the AAA file while this process holds its lock. Closing any
// descriptor of a file drops the process's lockf locks on it, so the file is
// read through the locked descriptor instead of being opened again.
int reload_locked(int fd, const std::string &path) {
    std::string text;
    std::FILE *in = nullptr;
    if (read_whole(fd, text)) in = fmemopen(text.data(), text.size(), "r");
    if (in == nullptr) {
        report_parse_error(0, path.c_str());
        store().tables.clear();
        return -1;
    }
    int rv = load_from(in, path.c_str());
    std::fclose(in);
    return rv;
}

int aaa_load(const char *path) {
    std::FILE *in = std::fopen(path, "r");
    if (in == nullptr) return -2;
    int rv = load_from(in, path);
    std::fclose(in);
    return rv;
}

int aaa_write(std::FILE *stream) {
    write_tables(stream, store().tables);
    return 1;
}

// A new file at path, created for writing only by this call and readable by
// its owner alone; whatever was at path before (an old copy, a symlink) is
// removed first, never written through. nullptr with errno on failure.
std::FILE *create_private(const char *path) {
    if (unlink(path) != 0 && errno != ENOENT) return nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        int err = errno;
        close(fd);
        unlink(path);
        errno = err;
    }
    return out;
}

int aaa_save(const char *path) {
    Store &s = store();
    s.error.clear();
    if (auto problem = find_unwritable(s.tables, s.ops)) {
        s.error = std::move(*problem);
        return -1;
    }
    std::FILE *out = create_private(path);
    if (out == nullptr) {
        s.error = system_error("open", path, errno);
        return -1;
    }
    write_tables(out, s.tables);
    // Every byte must be on disk before the copy counts as written: check the
    // stream's error indicator, the final flush, the sync and the close.
    int err = 0;
    if (std::ferror(out)) {
        err = errno != 0 ? errno : EIO;
    } else if (std::fflush(out) != 0 || fsync(fileno(out)) != 0) {
        err = errno;
    }
    if (std::fclose(out) != 0 && err == 0) err = errno;
    if (err != 0) {
        s.error = system_error("write", path, err);
        return -1;
    }
    return 1;
}

}  // namespace quorz::aaa
