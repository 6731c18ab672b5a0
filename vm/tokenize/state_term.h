// The tokenizer state as it travels between calls: the 11-tuple
// {tstate, Pos, State, Options, OctValue, OctDigits, ParenDepth, Blanks,
//  Pending, LineTokens, Input}, and the option list.
#pragma once

#include <erl_nif.h>

#include "core/tokenizer.h"

namespace quorz::tokenize {

// A state tuple taken apart.
struct StateTerm {
    TokenizerState core;
    ERL_NIF_TERM input;     // the Input binary
    size_t pos;             // where tokenizing continues, at most the size of Input
    ERL_NIF_TERM line_rev;  // the unfinished line's tokens, newest first
};

// Reads a list of option atoms into an option word; false on anything else.
bool parse_options(ErlNifEnv *env, ERL_NIF_TERM list, uint64_t *word);

// How a state tuple is read.
struct DecodeMode {
    bool tokens_reversed;  // LineTokens newest first (a call's own continuation)
    bool check_pos;        // Pos must lie inside Input (it is where tokenizing goes on)
};

// Reads a state tuple. False on a malformed tuple.
bool decode_state(ErlNifEnv *env, ERL_NIF_TERM term, DecodeMode mode, StateTerm *out);

// Builds a state tuple; `line_tokens` goes into LineTokens as it is.
ERL_NIF_TERM encode_state(ErlNifEnv *env, const TokenizerState &core, size_t pos,
                          ERL_NIF_TERM line_tokens, ERL_NIF_TERM input);

}  // namespace quorz::tokenize
