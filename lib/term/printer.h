// Printing terms in Erlang syntax for traces and diagnostics.
#pragma once

#include <cstddef>

#include "term/term.h"

namespace quorz::term {

// Writes t into buf (at most size - 1 characters and a NUL). Output that does
// not fit ends in "..."; big integers are printed by their size only, so the
// cost is bounded by the buffer. Returns the length written.
std::size_t print_term(const Term &t, char *buf, std::size_t size);

}  // namespace quorz::term
