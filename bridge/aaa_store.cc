// The process-wide AAA store: tables, paths, the lock, and the operations the
// bridge's transaction and checkpoint callbacks call.
#include "aaa_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "aaa_state.h"

namespace quorz::aaa {
namespace {

// The line every failing store operation writes to standard error.
void return_err() {
    std::fputs("Return err\n", stderr);
}

// The folder that holds path ("." for a bare file name).
std::string folder_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the folder's entries (a rename into it) durable; errno on failure.
bool sync_folder(const std::string &path) {
    int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

// Appends an empty record; when the table is full, nullptr and the error
// text naming the table.
template <class Record, std::size_t Cap>
Record *add_to(Table<Record, Cap> &table, const char *what) {
    Record *r = table.add();
    if (r == nullptr) {
        store().error = std::string("too many ") + what + " (at most " + std::to_string(Cap) + ")";
    }
    return r;
}

// aaa_save, mapped to a store operation's result.
int save_or_err(const std::string &path) {
    if (aaa_save(path.c_str()) == 1) return QUORZ_OK;
    return_err();
    return QUORZ_ERR;
}

}  // namespace

Store &store() {
    static Store s;
    return s;
}

Tables &aaa_tables() {
    return store().tables;
}

void aaa_set_file(std::string_view path) {
    std::string given(path);
    struct stat st {};
    char *target = nullptr;
    if (lstat(given.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        target = realpath(given.c_str(), nullptr);
    }
    // A dangling link stays as given: opening it fails with a clear error.
    store().name_files(path, target != nullptr ? target : path);
    std::free(target);
}
const std::string &aaa_file_path() {
    return store().file;
}
const std::string &aaa_prep_path() {
    return store().prep;
}
const std::string &aaa_ckp_path() {
    return store().ckp;
}
const std::string &aaa_startup_path() {
    return store().startup;
}

void aaa_set_log_stream(std::FILE *log) {
    store().log = log;
}
void aaa_set_ops_check(OpsCheck check) {
    store().ops = std::move(check);
}
const char *aaa_error_text() {
    return store().error.c_str();
}

User *aaa_add_user() {
    return add_to(store().tables.users, "users");
}
Group *aaa_add_group() {
    return add_to(store().tables.groups, "groups");
}
CmdRule *aaa_add_cmdrule() {
    return add_to(store().tables.cmdrules, "command rules");
}
DataRule *aaa_add_datarule() {
    return add_to(store().tables.datarules, "data rules");
}

int aaa_lock() {
    Store &s = store();
    // A second lock from this process would succeed (lockf locks belong to
    // the process) and lose the first descriptor: report the file as locked.
    if (s.lock_fd >= 0) return QUORZ_ALREADY_LOCKED;
    int fd = open(s.file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd <= 0) {
        if (fd == 0) close(fd);
        return_err();
        return QUORZ_ERR;
    }
    if (lockf(fd, F_TLOCK, 0) != 0) {
        close(fd);
        return QUORZ_ALREADY_LOCKED;
    }
    s.lock_fd = fd;
    return QUORZ_OK;
}

int aaa_unlock() {
    Store &s = store();
    if (s.lock_fd >= 0) {
        lockf(s.lock_fd, F_ULOCK, 0);
        close(s.lock_fd);
        s.lock_fd = -1;
    }
    return QUORZ_OK;
}

int aaa_prepare() {
    return save_or_err(store().prep);
}

namespace {

// Makes the prep file ready to replace the AAA file: gives it the AAA file's
// owner and mode (a new prep file is created readable by its owner alone)
// and, while this process holds the lock on the AAA file, takes the lock on
// it too, so that the lock never lapses when the rename puts it in place.
// Returns the prep file's open descriptor, or -1 with the error text set.
int ready_prep_file(Store &s) {
    int fd = open(s.prep.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        s.error = system_error("open", s.prep, errno);
        return -1;
    }
    struct stat file {};
    int have_file = s.lock_fd >= 0 ? fstat(s.lock_fd, &file) : stat(s.file.c_str(), &file);
    const char *step = nullptr;
    if (have_file == 0) {
        // The owner first: changing it may clear set-id bits of the mode.
        if (fchown(fd, file.st_uid, file.st_gid) != 0) {
            step = "give the AAA file's owner to";
        } else if (fchmod(fd, file.st_mode & 07777) != 0) {
            step = "give the AAA file's mode to";
        }
    }
    if (step == nullptr && s.lock_fd >= 0 && lockf(fd, F_TLOCK, 0) != 0) step = "lock";
    if (step != nullptr) {
        s.error = system_error(step, s.prep, errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int aaa_commit() {
    Store &s = store();
    s.error.clear();
    int fd = ready_prep_file(s);
    if (fd < 0) {
        return_err();
        return QUORZ_ERR;
    }
    if (std::rename(s.prep.c_str(), s.file.c_str()) != 0) {
        s.error = system_error("rename", s.prep, errno);
        close(fd);
        return_err();
        return QUORZ_ERR;
    }
    // The new file is in place and locked: the descriptor of the replaced
    // one (and its lock) can go.
    if (s.lock_fd >= 0) {
        close(s.lock_fd);
        s.lock_fd = fd;
    } else {
        close(fd);
    }
    if (!sync_folder(s.file)) {
        s.error = system_error("sync the folder of", s.file, errno);
        return_err();
        return QUORZ_ERR;
    }
    return QUORZ_OK;
}

int aaa_discard() {
    Store &s = store();
    if (s.lock_fd >= 0) {
        reload_locked(s.lock_fd, s.file);
    } else {
        aaa_load(s.file.c_str());
    }
    unlink(s.prep.c_str());
    return QUORZ_OK;
}

int aaa_checkpoint_add() {
    return save_or_err(store().ckp);
}

int aaa_checkpoint_del() {
    unlink(store().ckp.c_str());
    return QUORZ_OK;
}

int aaa_checkpoint_activate() {
    if (aaa_load(store().ckp.c_str()) == 1) return QUORZ_OK;
    return_err();
    return QUORZ_ERR;
}

int aaa_startup_copy() {
    return save_or_err(store().startup);
}

int aaa_startup_unchanged() {
    Store &s = store();
    struct stat copy {};
    struct stat file {};
    if (stat(s.startup.c_str(), &copy) != 0) return QUORZ_ERR;
    if (stat(s.file.c_str(), &file) != 0) return QUORZ_OK;
    const timespec &a = copy.st_mtim;
    const timespec &b = file.st_mtim;
    bool later = a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
    return later ? QUORZ_OK : QUORZ_ERR;
}

}  // namespace quorz::aaa
