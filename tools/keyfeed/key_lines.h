// The key lines the external keys provider passes on: a key file read in
// pieces of at most kPieceChars characters (a longer line continues as a
// piece of its own), each piece without its leading blanks, blank pieces and
// pieces that start with "#" left out.
#pragma once

#include <cstddef>
#include <cstdio>

namespace keyfeed {

inline constexpr std::size_t kPieceChars = 1024;

// Copies the meaningful pieces of in to out, byte for byte (NUL bytes
// included). Two lines never run together: when something of a line went out
// but the piece holding its newline was left out, the newline is written on
// its own. Returns 0, or the errno of a failed read.
int copy_key_lines(std::FILE *in, std::FILE *out);

}  // namespace keyfeed
