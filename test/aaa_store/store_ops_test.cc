// The store operations' effect on the AAA file and its companions: prepare,
// commit, discard, checkpoints, the startup copy, write errors, and the
// lockf lock between two real processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "aaa_fixture.h"

namespace aaa_test {
namespace {

using AaaStoreOps = AaaStoreTest;

// The written form of some tables, as aaa_save makes it.
std::string written(const Tables &t) {
    Tables keep = aaa_tables();
    aaa_tables() = t;
    std::FILE *out = std::tmpfile();
    aaa_write(out);
    std::rewind(out);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    std::fclose(out);
    aaa_tables() = keep;
    return text;
}

// Runs an operation with standard error captured; returns what it wrote.
template <class Op>
std::string stderr_of(Op op) {
    ::testing::internal::CaptureStderr();
    op();
    return ::testing::internal::GetCapturedStderr();
}

TEST_F(AaaStoreOps, CompanionPathsFollowTheFileName) {
    aaa_set_file("/etc/quorz/aaa.conf");
    EXPECT_EQ(aaa_file_path(), "/etc/quorz/aaa.conf");
    EXPECT_EQ(aaa_prep_path(), "/etc/quorz/aaa.conf.prep");
    EXPECT_EQ(aaa_ckp_path(), "/etc/quorz/aaa.conf.ckp");
    EXPECT_EQ(aaa_startup_path(), "/etc/quorz/aaa.conf.startup");
}

TEST_F(AaaStoreOps, PrepareThenCommitReplacesTheFile) {
    write_file(aaa_file_path(), written(Tables{}));
    aaa_tables() = sample_tables();
    ASSERT_EQ(aaa_prepare(), QUORZ_OK);
    EXPECT_EQ(read_file(aaa_prep_path()), written(sample_tables()));
    EXPECT_EQ(read_file(aaa_file_path()), written(Tables{}));  // untouched until commit

    ASSERT_EQ(aaa_commit(), QUORZ_OK);
    EXPECT_FALSE(file_exists(aaa_prep_path()));
    EXPECT_EQ(read_file(aaa_file_path()), written(sample_tables()));

    // Nothing prepared: the commit fails and the file stays.
    std::string err;
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(aaa_commit(), QUORZ_ERR); }), "Return err\n");
    EXPECT_EQ(read_file(aaa_file_path()), written(sample_tables()));
}

TEST_F(AaaStoreOps, DiscardReloadsTheFileAndDropsThePrepFile) {
    write_file(aaa_file_path(), written(sample_tables()));
    aaa_tables().clear();
    *aaa_add_user() = {"carol", 1, 2, "a", "b", "c"};
    ASSERT_EQ(aaa_prepare(), QUORZ_OK);
    EXPECT_EQ(aaa_discard(), QUORZ_OK);
    EXPECT_TRUE(aaa_tables() == sample_tables());
    EXPECT_FALSE(file_exists(aaa_prep_path()));
    EXPECT_EQ(read_file(aaa_file_path()), written(sample_tables()));

    // A file that no longer parses leaves the tables empty; discard still
    // succeeds.
    write_file(aaa_file_path(), "[users]\nbroken\n");
    EXPECT_EQ(aaa_discard(), QUORZ_OK);
    EXPECT_TRUE(aaa_tables() == Tables{});
}

TEST_F(AaaStoreOps, CheckpointAddActivateDelete) {
    aaa_tables() = sample_tables();
    ASSERT_EQ(aaa_checkpoint_add(), QUORZ_OK);
    EXPECT_EQ(read_file(aaa_ckp_path()), written(sample_tables()));

    aaa_tables() = full_tables();
    ASSERT_EQ(aaa_checkpoint_activate(), QUORZ_OK);
    EXPECT_TRUE(aaa_tables() == sample_tables());

    EXPECT_EQ(aaa_checkpoint_del(), QUORZ_OK);
    EXPECT_FALSE(file_exists(aaa_ckp_path()));
    EXPECT_EQ(aaa_checkpoint_del(), QUORZ_OK);  // nothing to delete

    // Missing: tables kept; corrupt: tables emptied. Both fail.
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(aaa_checkpoint_activate(), QUORZ_ERR); }), "Return err\n");
    EXPECT_TRUE(aaa_tables() == sample_tables());
    write_file(aaa_ckp_path(), "[users]\n[groups]\n");
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(aaa_checkpoint_activate(), QUORZ_ERR); }), "Return err\n");
    EXPECT_TRUE(aaa_tables() == Tables{});
    EXPECT_EQ(log_text(), "Unexpected chars at line 2 in " + aaa_ckp_path() + "\n");
}

void set_mtime(const std::string &path, time_t sec, long nsec) {
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(AaaStoreOps, StartupCopyAndItsModificationCheck) {
    // No startup copy: running differs from startup.
    EXPECT_EQ(aaa_startup_unchanged(), QUORZ_ERR);

    aaa_tables() = sample_tables();
    ASSERT_EQ(aaa_startup_copy(), QUORZ_OK);
    EXPECT_EQ(read_file(aaa_startup_path()), written(sample_tables()));
    // No AAA file: unchanged.
    EXPECT_EQ(aaa_startup_unchanged(), QUORZ_OK);

    write_file(aaa_file_path(), "x");
    set_mtime(aaa_file_path(), 1700000000, 500);
    set_mtime(aaa_startup_path(), 1700000000, 501);
    EXPECT_EQ(aaa_startup_unchanged(), QUORZ_OK);
    set_mtime(aaa_startup_path(), 1700000000, 500);
    EXPECT_EQ(aaa_startup_unchanged(), QUORZ_ERR);  // not strictly later
    set_mtime(aaa_startup_path(), 1699999999, 999999999);
    EXPECT_EQ(aaa_startup_unchanged(), QUORZ_ERR);
    set_mtime(aaa_startup_path(), 1700000001, 0);
    EXPECT_EQ(aaa_startup_unchanged(), QUORZ_OK);
}

// A file size limit makes the writes fail (EFBIG, with SIGXFSZ ignored): the
// prepare must fail and the AAA file must stay as it was.
TEST_F(AaaStoreOps, WriteErrorFailsPrepareAndKeepsTheFile) {
    const std::string original = written(sample_tables());
    write_file(aaa_file_path(), original);
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 64;
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (const Tables &t : {sample_tables(), full_tables()}) {
        aaa_tables() = t;
        EXPECT_EQ(stderr_of([] { EXPECT_EQ(aaa_prepare(), QUORZ_ERR); }), "Return err\n");
        EXPECT_EQ(std::string(aaa_error_text()),
                  "cannot write " + aaa_prep_path() + ": File too large");
        EXPECT_EQ(stderr_of([] { EXPECT_EQ(aaa_checkpoint_add(), QUORZ_ERR); }), "Return err\n");
        EXPECT_EQ(read_file(aaa_file_path()), original);
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(aaa_discard(), QUORZ_OK);
    EXPECT_TRUE(aaa_tables() == sample_tables());
}

TEST_F(AaaStoreOps, UnopenableCompanionFails) {
    aaa_set_file(path("no-such-folder/aaa.conf"));
    aaa_tables() = sample_tables();
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(aaa_prepare(), QUORZ_ERR); }), "Return err\n");
    EXPECT_EQ(std::string(aaa_error_text()),
              "cannot open " + aaa_prep_path() + ": No such file or directory");
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(aaa_startup_copy(), QUORZ_ERR); }), "Return err\n");
    EXPECT_EQ(stderr_of([] { EXPECT_EQ(aaa_lock(), QUORZ_ERR); }), "Return err\n");
}

TEST_F(AaaStoreOps, LockInOneProcess) {
    write_file(aaa_file_path(), "");
    ASSERT_EQ(aaa_lock(), QUORZ_OK);
    EXPECT_EQ(aaa_lock(), QUORZ_ALREADY_LOCKED);  // held by this process already
    EXPECT_EQ(aaa_unlock(), QUORZ_OK);
    EXPECT_EQ(aaa_unlock(), QUORZ_OK);  // nothing held
    EXPECT_EQ(aaa_lock(), QUORZ_OK);
    EXPECT_EQ(aaa_unlock(), QUORZ_OK);
}

// A child process that runs one aaa_lock when told to, reports its result,
// and keeps whatever it locked until told to exit.
class LockingChild {
  public:
    LockingChild() {
        if (pipe(to_child_) != 0 || pipe(to_parent_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) run();
    }
    ~LockingChild() { finish(); }

    bool started() const { return pid_ > 0; }

    // Makes the child call aaa_lock; returns its result.
    int lock() {
        char go = 'l';
        if (write(to_child_[1], &go, 1) != 1) return 100;
        signed char rv = 100;
        if (read(to_parent_[0], &rv, 1) != 1) return 101;
        return rv;
    }

    // Lets the child exit and returns its exit status (-1: killed).
    int finish() {
        if (pid_ <= 0) return -1;
        close(to_child_[1]);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    [[noreturn]] void run() {
        close(to_child_[1]);
        alarm(10);  // a blocking lock would end the child here
        char cmd;
        while (read(to_child_[0], &cmd, 1) == 1) {
            auto rv = static_cast<signed char>(aaa_lock());
            if (write(to_parent_[1], &rv, 1) != 1) _exit(3);
        }
        _exit(0);
    }

    int to_child_[2] = {-1, -1};
    int to_parent_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST_F(AaaStoreOps, SecondProcessCannotLockWhileTheFirstHoldsTheLock) {
    write_file(aaa_file_path(), written(sample_tables()));
    LockingChild child;
    ASSERT_TRUE(child.started());
    ASSERT_EQ(aaa_lock(), QUORZ_OK);
    EXPECT_EQ(child.lock(), QUORZ_ALREADY_LOCKED);
    EXPECT_EQ(child.lock(), QUORZ_ALREADY_LOCKED);

    // An abort inside the transaction reloads the file and keeps the lock.
    aaa_tables().clear();
    ASSERT_EQ(aaa_prepare(), QUORZ_OK);
    EXPECT_EQ(aaa_discard(), QUORZ_OK);
    EXPECT_TRUE(aaa_tables() == sample_tables());
    EXPECT_FALSE(file_exists(aaa_prep_path()));
    EXPECT_EQ(child.lock(), QUORZ_ALREADY_LOCKED);
    ASSERT_EQ(aaa_unlock(), QUORZ_OK);
    EXPECT_EQ(child.lock(), QUORZ_OK);  // now the child holds it
    EXPECT_EQ(aaa_lock(), QUORZ_ALREADY_LOCKED);
    EXPECT_EQ(child.finish(), 0);  // the child exits, its lock goes with it
    EXPECT_EQ(aaa_lock(), QUORZ_OK);
}

// Other programs coordinate by locking the AAA file itself. The commit
// replaces that file, and the lock must hold on the new one from the moment
// it is in place until the transaction ends.
TEST_F(AaaStoreOps, LockHoldsOnTheCommittedFile) {
    write_file(aaa_file_path(), written(Tables{}));
    LockingChild child;
    ASSERT_TRUE(child.started());
    ASSERT_EQ(aaa_lock(), QUORZ_OK);
    aaa_tables() = sample_tables();
    ASSERT_EQ(aaa_prepare(), QUORZ_OK);
    ASSERT_EQ(aaa_commit(), QUORZ_OK);
    // (Reading the file here through another descriptor would drop the
    // lock: closing any descriptor of a file drops the process's locks.)
    EXPECT_EQ(child.lock(), QUORZ_ALREADY_LOCKED);

    // A second transaction under the same lock: abort reads the new file.
    aaa_tables().clear();
    EXPECT_EQ(aaa_discard(), QUORZ_OK);
    EXPECT_TRUE(aaa_tables() == sample_tables());
    EXPECT_EQ(child.lock(), QUORZ_ALREADY_LOCKED);

    ASSERT_EQ(aaa_unlock(), QUORZ_OK);
    EXPECT_EQ(child.lock(), QUORZ_OK);
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(read_file(aaa_file_path()), written(sample_tables()));
}

}  // namespace
}  // namespace aaa_test
