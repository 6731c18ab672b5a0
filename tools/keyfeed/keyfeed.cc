// The external keys provider the daemon starts: it copies the meaningful lines
// of the key file named by KEYFEED_ENV_VAR to standard output, where the daemon
// reads them. A failure is one "ERROR=" line on standard output and status 1.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef KEYFEED_ENV_VAR
#error "KEYFEED_ENV_VAR must name the environment variable holding the key file"
#endif

namespace {

// The longest piece of a line handled at once; the rest of a longer line is
// handled as a line of its own.
constexpr int kPieceChars = 1024;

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

// The first character of piece that is not a space, tab or newline.
const char *skip_blanks(const char *piece) {
    while (*piece == ' ' || *piece == '\t' || *piece == '\n') ++piece;
    return piece;
}

// Copies every piece that is not blank and does not start with "#" (after its
// leading blanks, which are dropped) to standard output. Returns 0, or the
// errno of a failed read.
int copy_key_lines(FILE *in) {
    char piece[kPieceChars + 1];
    int read_error = 0;
    errno = 0;
    while (std::fgets(piece, sizeof piece, in)) {
        const char *text = skip_blanks(piece);
        if (*text != '\0' && *text != '#') std::fputs(text, stdout);
        errno = 0;
    }
    if (std::ferror(in)) read_error = errno ? errno : EIO;
    // The key text must not linger on the stack.
    explicit_bzero(piece, sizeof piece);
    return read_error;
}

}  // namespace

int main() {
    const char *path = std::getenv(KEYFEED_ENV_VAR);
    if (path == nullptr) fail("%s environment not set", KEYFEED_ENV_VAR);
    if (*path == '\0') fail("%s is empty", KEYFEED_ENV_VAR);

    FILE *in = std::fopen(path, "r");
    if (in == nullptr) fail("unable to open %s: %s", path, std::strerror(errno));
    int read_error = copy_key_lines(in);
    std::fclose(in);
    if (read_error != 0) fail("failed to read from %s: %s", path, std::strerror(read_error));

    // The daemon must not take a cut-off key list for a whole one.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail("failed to write to standard output: %s", std::strerror(errno));
    }
    return 0;
}
