/*
 * Prepares the ground for the store's tests: raw file helpers, ready-made tables, and a fixture
 * that points the store at a new folder and its own log stream. The store's lock, file path, ops
 * check, log stream and tables outlive a single test, so SetUp and TearDown both reset them to
 * keep one test from leaking into the next. Tests fill aaa_tables() from the builders, call the
 * store, then compare files, tables and log_text().
 */
#include "aaa_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace aaa_test {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream out;
    // For an empty file this insertion sets failbit on out, but str() still returns an empty
    // string, so empty and missing files stay distinct.
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

bool file_exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

Tables sample_tables() {
    Tables t;
    *t.users.add() = {"alice", 1000, 100, "/home/alice", "/bin/sh", "Alice"};
    *t.users.add() = {"bob", -5, 0, "x", "y", "z"};
    *t.groups.add() = {"admin", 100, "alice bob"};
    *t.groups.add() = {"nogid", -1, "carol"};
    *t.cmdrules.add() = {1, "cli", "show", "admin", "rx", kAccept};
    *t.cmdrules.add() = {4294967295u, "*", "*", "nogid", "x", kReject};
    *t.datarules.add() = {5, "ctx", "/aaa", "*", "admin", "crud", kAcceptLog};
    return t;
}

Tables full_tables() {
    Tables t;
    for (std::size_t i = 0; i < kMaxUsers; ++i) {
        std::string n = std::to_string(i);
        *t.users.add() = {"user" + n,
                          static_cast<int>(i * 7919) - 4000000,
                          -static_cast<int>(i),
                          "/home/user" + n,
                          "/bin/sh",
                          "User_#" + n};
    }
    for (std::size_t i = 0; i < kMaxGroups; ++i) {
        std::string n = std::to_string(i);
        *t.groups.add() = {"group" + n, i % 5 == 0 ? -1 : static_cast<int>(i),
                           "user" + n + " user" + std::to_string(i + 1) + "\t user0 "};
    }
    // Loading rejects a repeated index, so these must differ: the largest, 1023 * 4194301 =
    // 4290769923, still fits 32 bits and nothing wraps. From i = 513 on they exceed 2147483647 and
    // are written as negative numbers.
    for (std::size_t i = 0; i < kMaxCmdRules; ++i) {
        std::string n = std::to_string(i);
        *t.cmdrules.add() = {
            static_cast<uint32_t>(i * 4194301u),      "ctx" + n,          "cmd" + n,
            "group" + std::to_string(i % kMaxGroups), i % 2 ? "rx" : "r", static_cast<int>(i % 3)};
    }
    for (std::size_t i = 0; i < kMaxDataRules; ++i) {
        std::string n = std::to_string(i);
        *t.datarules.add() = {static_cast<uint32_t>(i),
                              "ctx" + n,
                              "/path/" + n,
                              "ns" + n,
                              "group" + std::to_string(i % kMaxGroups),
                              "crudx",
                              static_cast<int>((i + 1) % 3)};
    }
    return t;
}

bool ops_not_bad(RuleKind, std::string_view text) {
    return text != "bad";
}

void AaaStoreTest::SetUp() {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/aaa_store_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
    aaa_unlock();
    aaa_set_file(path("aaa.conf"));
    aaa_set_log_stream(log_);
    aaa_set_ops_check(nullptr);
    aaa_tables().clear();
}

void AaaStoreTest::TearDown() {
    aaa_unlock();
    aaa_tables().clear();
    aaa_set_ops_check(nullptr);
    // The stream is detached before it is closed, so the store is not left holding a closed FILE.
    aaa_set_log_stream(nullptr);
    // log_ is still null if SetUp stopped at mkdtemp, because TearDown runs even then.
    if (log_ != nullptr) std::fclose(log_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string AaaStoreTest::log_text() {
    std::fflush(log_);
    std::rewind(log_);
    std::string out;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, log_)) > 0) out.append(buf, n);
    // Back to the end, so the store's next message is appended after the text just read.
    std::fseek(log_, 0, SEEK_END);
    return out;
}

}  // namespace aaa_test
