// Helpers for the core tests: a debug stream held in memory, a recording user
// log hook, redirection of a standard descriptor to a file, and running a
// body in a child process (the init state is process-wide).
#pragma once

#include <quorz/core.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qtest {

// Reads a whole stdio file from its start.
inline std::string read_all(FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
    return out;
}

// Sets the process-wide output controls for one test and restores them.
class OutputControls {
  public:
    OutputControls()
        : level_(quorz_debug_level),
          stream_(quorz_debug_stream),
          syslog_(quorz_lib_use_syslog),
          hook_(quorz_user_log_hook) {}
    ~OutputControls() {
        quorz_debug_level = level_;
        quorz_debug_stream = stream_;
        quorz_lib_use_syslog = syslog_;
        quorz_user_log_hook = hook_;
    }

  private:
    unsigned level_;
    FILE *stream_;
    int syslog_;
    quorz_log_hook_t hook_;
};

// A debug stream (a temporary file) whose contents the test can read.
class StreamFile {
  public:
    StreamFile() : f_(std::tmpfile()) {}
    ~StreamFile() { std::fclose(f_); }
    StreamFile(const StreamFile &) = delete;
    StreamFile &operator=(const StreamFile &) = delete;

    FILE *get() const { return f_; }
    std::string text() const { return read_all(f_); }
    void clear() {
        std::fflush(f_);
        if (ftruncate(fileno(f_), 0) != 0) std::abort();
        std::rewind(f_);
    }

  private:
    FILE *f_;
};

// What the user log hook received: priority, format and the formatted text.
struct HookCall {
    int priority;
    std::string format;
    std::string text;
};

inline std::mutex &hook_mutex() {
    static std::mutex m;
    return m;
}
inline std::vector<HookCall> &hook_calls() {
    static std::vector<HookCall> calls;
    return calls;
}
inline void recording_hook(int priority, const char *fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    std::lock_guard<std::mutex> lock(hook_mutex());
    hook_calls().push_back({priority, fmt, text});
}

// Sends a standard descriptor (1 or 2) to a temporary file while alive.
class Redirect {
  public:
    explicit Redirect(int fd) : fd_(fd), file_(std::tmpfile()), saved_(dup(fd)) {
        std::fflush(fd == 1 ? stdout : stderr);
        dup2(fileno(file_), fd_);
    }
    ~Redirect() {
        restore();
        std::fclose(file_);
    }
    // Restores the descriptor and returns what was written meanwhile.
    std::string take() {
        restore();
        return read_all(file_);
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(fd_ == 1 ? stdout : stderr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
    int fd_;
    FILE *file_;
    int saved_;
};

// The outcome of a body run in a child process.
struct ChildResult {
    bool exited = false;
    int status = -1;     // exit status when exited
    std::string err;     // what the child wrote to standard error
    std::string report;  // what the body returned (when it returned)
};

// Runs body in a forked child with standard error sent to a file. When the
// body returns, its text is handed back and the child exits with status 0.
inline ChildResult run_in_child(const std::function<std::string()> &body) {
    FILE *err = std::tmpfile();
    FILE *report = std::tmpfile();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(err), 2);
        std::string text = body();
        std::fwrite(text.data(), 1, text.size(), report);
        std::fflush(nullptr);
        _exit(0);
    }
    ChildResult r;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
        r.exited = true;
        r.status = WEXITSTATUS(wstatus);
    }
    r.err = read_all(err);
    r.report = read_all(report);
    std::fclose(err);
    std::fclose(report);
    return r;
}

}  // namespace qtest
