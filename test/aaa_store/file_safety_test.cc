// The AAA file holds password hashes: every copy the store writes is created
// readable by its owner only and never through a link planted at its name, a
// commit keeps the AAA file's owner, mode and symlink, and the bridge's log
// is private.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "aaa_fixture.h"
#include "log_file.h"

namespace aaa_test {
namespace {

using AaaStoreFileSafety = AaaStoreTest;

// Mode bits and owner of a file (not following a symlink).
struct Owner {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner &) const = default;
};
Owner owner_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}
bool is_symlink(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Sets the umask for the life of the object.
class Umask {
  public:
    explicit Umask(mode_t mask) : old_(umask(mask)) {}
    ~Umask() { umask(old_); }

  private:
    mode_t old_;
};

TEST_F(AaaStoreFileSafety, CopiesAreCreatedForTheOwnerOnly) {
    Umask open_umask(0);
    aaa_tables() = sample_tables();
    // Older copies readable by everyone are replaced, not rewritten in place.
    write_file(aaa_ckp_path(), "old");
    ASSERT_EQ(chmod(aaa_ckp_path().c_str(), 0644), 0);
    ASSERT_EQ(aaa_prepare(), QUORZ_OK);
    ASSERT_EQ(aaa_checkpoint_add(), QUORZ_OK);
    ASSERT_EQ(aaa_startup_copy(), QUORZ_OK);
    for (const std::string &copy : {aaa_prep_path(), aaa_ckp_path(), aaa_startup_path()}) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(owner_of(copy).mode, 0600u);
        EXPECT_EQ(aaa_load(copy.c_str()), 1);
    }
}

// A symlink planted at a copy's name must not make the store write the
// tables into the file it points to.
TEST_F(AaaStoreFileSafety, LinksAtCopyNamesAreNotFollowed) {
    write_file(path("victim"), "victim");
    aaa_tables() = sample_tables();
    for (const std::string &copy : {aaa_prep_path(), aaa_ckp_path(), aaa_startup_path()}) {
        ASSERT_EQ(symlink(path("victim").c_str(), copy.c_str()), 0);
    }
    ASSERT_EQ(aaa_prepare(), QUORZ_OK);
    ASSERT_EQ(aaa_checkpoint_add(), QUORZ_OK);
    ASSERT_EQ(aaa_startup_copy(), QUORZ_OK);
    EXPECT_EQ(read_file(path("victim")), "victim");
    for (const std::string &copy : {aaa_prep_path(), aaa_ckp_path(), aaa_startup_path()}) {
        EXPECT_FALSE(is_symlink(copy)) << copy;
    }
}

TEST_F(AaaStoreFileSafety, CommitKeepsTheFilesModeAndOwner) {
    write_file(aaa_file_path(), "[users]\n[groups]\n[cmdrules]\n[datarules]\n");
    ASSERT_EQ(chmod(aaa_file_path().c_str(), 0640), 0);
    Owner want{0640, getuid(), getgid()};
    // Only root can give the file to another user; elsewhere the owner is
    // this process's user and only the mode shows.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(aaa_file_path().c_str(), 4321, 8765), 0);
        want.uid = 4321;
        want.gid = 8765;
    }
    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "not locked");
        if (locked) ASSERT_EQ(aaa_lock(), QUORZ_OK);
        aaa_tables() = sample_tables();
        ASSERT_EQ(aaa_prepare(), QUORZ_OK);
        EXPECT_EQ(owner_of(aaa_prep_path()).mode, 0600u);
        ASSERT_EQ(aaa_commit(), QUORZ_OK) << aaa_error_text();
        EXPECT_EQ(owner_of(aaa_file_path()), want);
        ASSERT_EQ(aaa_unlock(), QUORZ_OK);
    }
}

// Commits write beside the link's target and keep the link.
TEST_F(AaaStoreFileSafety, SymlinkedFileKeepsItsLink) {
    ASSERT_EQ(mkdir(path("real").c_str(), 0700), 0);
    const std::string target = path("real/aaa.conf");
    write_file(target, "[users]\n[groups]\n[cmdrules]\n[datarules]\n");
    ASSERT_EQ(symlink("real/aaa.conf", path("aaa.conf").c_str()), 0);
    aaa_set_file(path("aaa.conf"));
    EXPECT_EQ(aaa_file_path(), target);
    EXPECT_EQ(aaa_prep_path(), target + ".prep");
    EXPECT_EQ(aaa_ckp_path(), path("aaa.conf.ckp"));
    EXPECT_EQ(aaa_startup_path(), path("aaa.conf.startup"));

    ASSERT_EQ(aaa_lock(), QUORZ_OK);
    aaa_tables() = sample_tables();
    ASSERT_EQ(aaa_prepare(), QUORZ_OK);
    ASSERT_EQ(aaa_commit(), QUORZ_OK) << aaa_error_text();
    ASSERT_EQ(aaa_unlock(), QUORZ_OK);
    EXPECT_TRUE(is_symlink(path("aaa.conf")));
    aaa_tables().clear();
    ASSERT_EQ(aaa_load(path("aaa.conf").c_str()), 1);
    EXPECT_TRUE(aaa_tables() == sample_tables());
}

TEST_F(AaaStoreFileSafety, LogIsPrivate) {
    Umask open_umask(0);
    const std::string log = path("bridge.err");
    std::FILE *f = open_private_log(log.c_str());
    ASSERT_NE(f, nullptr);
    std::fputs("one\n", f);
    std::fclose(f);
    EXPECT_EQ(owner_of(log).mode, 0600u);

    // An existing log of this user is narrowed and appended to.
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
    f = open_private_log(log.c_str());
    ASSERT_NE(f, nullptr);
    std::fputs("two\n", f);
    std::fclose(f);
    EXPECT_EQ(owner_of(log).mode, 0600u);
    EXPECT_EQ(read_file(log), "one\ntwo\n");

    // A link, or a file someone else put there, is not used.
    ASSERT_EQ(symlink(log.c_str(), path("link.err").c_str()), 0);
    EXPECT_EQ(open_private_log(path("link.err").c_str()), nullptr);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(log.c_str(), 4321, 4321), 0);
        EXPECT_EQ(open_private_log(log.c_str()), nullptr);
    }
    EXPECT_EQ(read_file(log), "one\ntwo\n");
}

}  // namespace
}  // namespace aaa_test
