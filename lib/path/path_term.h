// Path formats and choice paths as the path terms sent to the daemon.
#pragma once

#include <cstdarg>

#include "term/encoder.h"

// Writes the path term of a format (a list, top element first) into enc.
// *relative is 0 for a path starting with "/", 1 otherwise. false with code 8
// on a syntax error or when the expansion reaches 8192 bytes; enc is then
// left as it was. A missing or empty format is the relative path ".".
bool quorz_path_to_term(quorz::term::Encoder &enc, int *relative, const char *fmt,
                        va_list args);
// Writes the list term of a choice path ("c1/p:c2" -> [c1, [p | c2]]).
bool quorz_choice_path_to_term(quorz::term::Encoder &enc, const char *text);
