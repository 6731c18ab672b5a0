/*
 * Starts a child process with an environment, argument list and file actions prepared beforehand,
 * then gathers what it printed and how it ended. With a pipe, the parent reads to end of file and
 * only then waits, because a child with more output than the pipe holds would block in write and
 * never exit. With an output path there is nothing to read, so control goes straight to the wait.
 */
#include "run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char **environ;

namespace keyfeed_test {
namespace {

// environ with the changes applied, as "NAME=value" strings.
std::vector<std::string> make_environment(const EnvChanges &changes) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        // A name that is being changed is dropped here even if it gets a new value, so the loop
        // below cannot leave two entries for it.
        if (changes.count(name) == 0) env.push_back(entry);
    }
    for (const auto &[name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

}  // namespace

RunResult run_program(const std::string &program, const EnvChanges &changes,
                      const char *stdout_path) {
    std::vector<std::string> env = make_environment(changes);
    std::vector<char *> envp;
    // envp points into the strings of env, so env must stay unchanged from here until the spawn.
    for (auto &entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char *argv[] = {arg0.data(), nullptr};

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_path) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path, O_WRONLY, 0);
    } else {
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    pid_t pid = -1;
    int rv = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rv != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rv));

    RunResult result;
    if (!stdout_path) {
        // The parent's write end has to go first: while it is open, read never reports end of
        // file.
        close(fds[1]);
        char buf[4096];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0) {
                result.out.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        close(fds[0]);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    return result;
}

}  // namespace keyfeed_test
