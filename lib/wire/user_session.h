// The user-session term the daemon sends when it announces a session (to a
// data provider) or describes one (to a management client).
#pragma once

#include <quorz/dp.h>

#include "term/term.h"

// Clears *out, then fills it from {Usid, Username, AuxText2, Context, Proto,
// Address, Port, Stamp, AuxText, AuxInt}: texts (atoms or binaries) cut to
// their fields, a 4-tuple address as IPv4, anything else as IPv6. False,
// with *out cleared, for a term of another shape.
bool quorz_term_to_user_info(const quorz::term::Term &t, quorz_user_info *out);
