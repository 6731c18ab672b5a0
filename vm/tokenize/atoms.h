// The atoms of the tokenize library, created once when the library is loaded.
#pragma once

#include <erl_nif.h>

namespace quorz::tokenize {

struct Atoms {
    ERL_NIF_TERM tstate, more, done, token, open, paren, quote, false_, semicolon, bar, enomem;
    // Option atoms, index i naming bit 1 << i of the option word.
    ERL_NIF_TERM options[9];
};

// Atoms shared by every call; filled by make_atoms before any call can run.
extern Atoms g_atoms;

// Creates every atom of the library in g_atoms.
void make_atoms(ErlNifEnv *env);

}  // namespace quorz::tokenize
