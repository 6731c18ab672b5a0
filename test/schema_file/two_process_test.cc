// One process writes the schema file from a schema the fake daemon serves; a
// separate program (another process, linked against the shared library)
// maps it and prints every lookup answer; those answers must be the ones this
// process gets from the same schema loaded over the socket.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "file_fixture.h"
#include "schema_dump.h"

namespace schema_file_test {
namespace {

// Runs program with one argument; its standard output and exit status.
std::string run(const char *program, const std::string &arg, int &status) {
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(program, program, arg.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    waitpid(pid, &status, 0);
    return text;
}

using TwoProcesses = FileTest;

TEST_F(TwoProcesses, AReaderProcessAnswersLikeALoadingProcess) {
    ASSERT_EQ(write_file(path_, sample::streams()), QUORZ_OK) << quorz_lasterr();
    int status = -1;
    std::string mapped = run(QUORZ_SCHEMA_FILE_READER, path_, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string first_line = "mapped 1\n";
    ASSERT_EQ(mapped.compare(0, first_line.size(), first_line), 0) << mapped.substr(0, 80);
    mapped.erase(0, first_line.size());

    ASSERT_EQ(load(sample::streams()), QUORZ_OK);
    std::string loaded = sample::dump_schema();
    EXPECT_EQ(mapped, loaded);
    // The answers cover the whole schema, conversions by every type included.
    for (const char *seen :
         {"node fast-rate", "choice mode", "default kind 34", "default kind 39 'a:b:ff'",
          "[two] kind 44 'a:two' const 'a:two'", "path /aa:servers/server -> /servers/server",
          "keypath level 4 -> /servers/server/port"}) {
        EXPECT_NE(loaded.find(seen), std::string::npos) << seen;
    }
}

TEST_F(TwoProcesses, AReaderProcessRefusesADamagedFile) {
    ASSERT_EQ(write_file(path_, sample::streams()), QUORZ_OK);
    std::vector<unsigned char> bytes = read_bytes(path_);
    bytes[bytes.size() - 100] ^= 0x01;
    write_bytes(path_, bytes);
    int status = -1;
    std::string out = run(QUORZ_SCHEMA_FILE_READER, path_, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace schema_file_test
