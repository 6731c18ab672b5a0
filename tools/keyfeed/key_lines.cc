#include "key_lines.h"

#include <cerrno>
#include <cstring>

namespace keyfeed {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Reads the next piece into piece: up to and including a newline, at most
// kPieceChars characters. Returns its length; 0 at the end of the stream or
// on a read error.
std::size_t read_piece(std::FILE *in, char (&piece)[kPieceChars]) {
    std::size_t n = 0;
    int c;
    while (n < kPieceChars && (c = getc_unlocked(in)) != EOF) {
        piece[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return n;
}

}  // namespace

int copy_key_lines(std::FILE *in, std::FILE *out) {
    char piece[kPieceChars];
    bool newline_owed = false;  // text of this line went out, its newline not yet
    errno = 0;
    while (std::size_t n = read_piece(in, piece)) {
        std::size_t start = 0;
        while (start < n && is_blank(piece[start])) ++start;
        bool ends_line = piece[n - 1] == '\n';
        if (start < n && piece[start] != '#') {
            std::fwrite(piece + start, 1, n - start, out);
            newline_owed = !ends_line;
        } else if (ends_line && newline_owed) {
            std::fputc('\n', out);
            newline_owed = false;
        }
        errno = 0;
    }
    int read_error = 0;
    if (std::ferror(in)) read_error = errno ? errno : EIO;
    // The key text must not linger on the stack.
    explicit_bzero(piece, sizeof piece);
    return read_error;
}

}  // namespace keyfeed
