// Terms written as Erlang text, for the daemon's side of protocol tests:
// parse() builds the external format with ei, print() reads it back with ei
// into one canonical text. The library's own term layer is never used here,
// so the peer checks the library rather than itself.
//
// Syntax: integers (64-bit, signed or unsigned), floats, atoms (bare or
// 'quoted'), "strings", <<"binaries">> and <<1,2,3>>, {tuples}, [lists] and
// [H|T] cells.
//
// Canonical text: no spaces; strings print as lists of integers (as they are
// in Erlang); binaries as <<"text">> when every byte is printable, else as
// <<1,2,3>>; atoms bare when they may be, else quoted.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mtest {

// The encoded term (version byte first). Throws std::invalid_argument on a
// syntax error.
std::vector<char> parse(const std::string &text);
// The canonical text of the term at offset (version byte first); "<bad
// term>" when it does not decode, "<N trailing bytes>" appended when bytes
// follow it.
std::string print(const char *bytes, std::size_t size);
// The canonical form of a term text.
std::string canonical(const std::string &text);

}  // namespace mtest
