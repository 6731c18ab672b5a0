// Term words and the order of tags as the tables see them.
//
// The tables work on the VM's 64-bit term words: a term is immediate (atom,
// small integer, local pid or port, []) when its two low bits are 3, a list
// cell when they are 1, and an atom when its six low bits are 0x0B, the atom's
// index being the word shifted right by 6.
#pragma once

#include <erl_nif.h>

#include <cstddef>
#include <cstdint>

namespace jrx {

using Term = ERL_NIF_TERM;

// Bytes in one heap word of the VM.
inline constexpr std::size_t kWordBytes = sizeof(Term);

inline uint64_t raw_word(Term t) {
    return static_cast<uint64_t>(t);
}
inline bool is_immediate(Term t) {
    return (raw_word(t) & 3) == 3;
}
inline bool is_list_cell(Term t) {
    return (raw_word(t) & 3) == 1;
}
inline bool is_atom_word(Term t) {
    return (raw_word(t) & 0x3F) == 0x0B;
}
inline uint64_t atom_index(Term t) {
    return raw_word(t) >> 6;
}

// Total order of path tags, used alike for inserting and searching children:
// immediates by raw word and before everything else; two list cells by their
// head, then by their tail (each compared as immediate-by-word, else by the
// VM's term order); anything else by the VM's term order. Returns <0, 0 or >0.
int compare_tags(ErlNifEnv *env, Term a, Term b);

// Exact equality used by the hashes: equal raw words, or two identical
// non-immediate terms (so 1 and 1.0 stay distinct keys and forms).
bool same_term(Term a, Term b);

// A copy of t in env; immediates are returned as they are.
inline Term copy_term(ErlNifEnv *env, Term t) {
    return is_immediate(t) ? t : enif_make_copy(env, t);
}

}  // namespace jrx
