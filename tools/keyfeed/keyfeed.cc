// The external keys provider the daemon starts: it copies the meaningful lines
// of the key file named by KEYFEED_ENV_VAR to standard output, where the daemon
// reads them. A failure is one "ERROR=" line on standard output and status 1.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "key_lines.h"

#ifndef KEYFEED_ENV_VAR
#error "KEYFEED_ENV_VAR must name the environment variable holding the key file"
#endif

namespace {

// Writes "ERROR=", the message and a newline to standard output and exits
// with status 1. What was written before stays written.
[[noreturn]] void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void fail(const char *fmt, ...) {
    std::fputs("ERROR=", stdout);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stdout, fmt, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace

int main() {
    const char *path = std::getenv(KEYFEED_ENV_VAR);
    if (path == nullptr) fail("%s environment not set", KEYFEED_ENV_VAR);
    if (*path == '\0') fail("%s is empty", KEYFEED_ENV_VAR);

    FILE *in = std::fopen(path, "r");
    if (in == nullptr) fail("unable to open %s: %s", path, std::strerror(errno));
    int read_error = keyfeed::copy_key_lines(in, stdout);
    std::fclose(in);
    if (read_error != 0) fail("failed to read from %s: %s", path, std::strerror(read_error));

    // The daemon must not take a cut-off key list for a whole one.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail("failed to write to standard output: %s", std::strerror(errno));
    }
    return 0;
}
