// The term services the tables need beyond plain term construction, built
// on the VM's public native-function interface:
//
// - the number of heap words a term occupies (used for the shallow form's
//   word count, for memory accounting and for the compression threshold),
// - encoding a term in the external term format and decoding it back,
// - copying stored terms onto the caller's heap, which copy_term() in
//   term.h does element by element (immediates are never copied).
#pragma once

#include <erl_nif.h>

#include <cstddef>

#include "term.h"

namespace jrx {

// Number of heap words the term occupies when copied onto a heap: exact for
// lists, tuples, floats, integers, binaries and maps as the 64-bit VM lays
// them out, an estimate for references, funs and external pids and ports.
// 0 for an immediate term.
std::size_t heap_words(ErlNifEnv *env, Term t);

// Accounted size of a term: 0 for an immediate, else its heap words in bytes,
// plus the byte size when the term is a binary.
std::size_t term_bytes(ErlNifEnv *env, Term t);

// The term in the external term format; false when it cannot be encoded.
bool encode_term(ErlNifEnv *env, Term t, ErlNifBinary *out);

// Decodes an external-format term into env; false on malformed data.
bool decode_term(ErlNifEnv *env, const unsigned char *data, std::size_t size, Term *out);

}  // namespace jrx
