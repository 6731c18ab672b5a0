// Reading and writing the state tuple.
#include "state_term.h"

#include <cstring>

#include "atoms.h"

namespace quorz::tokenize {

// Translates between Erlang terms and the tokenizer's own state. An option list becomes a bit
// word, decode_state checks a tuple and unpacks it into a StateTerm, and encode_state packs one
// again. Both directions rely on the same element positions, so a change to one needs the same
// change in the other.
bool parse_options(ErlNifEnv *env, ERL_NIF_TERM list, uint64_t *word) {
    uint64_t w = 0;
    ERL_NIF_TERM head;
    while (enif_get_list_cell(env, list, &head, &list)) {
        bool known = false;
        for (int i = 0; i < 9 && !known; ++i) {
            if (enif_is_identical(head, g_atoms.options[i])) {
                // The atom's index in the table is its bit: indexes 0 and 3 give 1 | 8 = 9, and a
                // repeated atom changes nothing.
                w |= uint64_t{1} << i;
                known = true;
            }
        }
        if (!known) return false;
    }
    // The loop also stops at a non-list or an improper tail, so only a proper list gets through,
    // and *word stays unwritten on failure.
    if (!enif_is_empty_list(env, list)) return false;
    *word = w;
    return true;
}

bool decode_state(ErlNifEnv *env, ERL_NIF_TERM term, DecodeMode mode, StateTerm *out) {
    int arity;
    const ERL_NIF_TERM *e;
    if (!enif_get_tuple(env, term, &arity, &e) || arity != 11 ||
        !enif_is_identical(e[0], g_atoms.tstate)) {
        return false;
    }
    ErlNifSInt64 n[7];
    for (int i = 0; i < 7; ++i) {
        if (!enif_get_int64(env, e[1 + i], &n[i])) return false;
    }
    ErlNifBinary input;
    if (!enif_inspect_binary(env, e[10], &input)) return false;
    // Pos equal to the size passes, meaning all input is consumed. Callers that replace or ignore
    // Pos turn the check off.
    if (mode.check_pos && (n[0] < 0 || static_cast<uint64_t>(n[0]) > input.size)) return false;

    TokenizerState &s = out->core;
    // The words travel as signed integers, so one with its top bit set appears negative in the
    // tuple and this cast restores it.
    s.bits = static_cast<uint64_t>(n[1]);
    s.options = static_cast<uint64_t>(n[2]);
    s.oct_value = n[3];
    s.oct_digits = n[4];
    s.paren_depth = n[5];
    s.blanks = n[6];

    ErlNifBinary pending;
    if (enif_inspect_binary(env, e[8], &pending)) {
        s.pending.assign(reinterpret_cast<const char *>(pending.data), pending.size);
    } else if (enif_is_empty_list(env, e[8])) {
        s.pending.clear();
    } else {
        return false;
    }

    if (mode.tokens_reversed) {
        // The sink wants newest first: tokens [a, b, c] in input order become [c, b, a], and an
        // improper list fails.
        out->line_rev = e[9];
    } else if (!enif_make_reverse_list(env, e[9], &out->line_rev)) {
        return false;
    }
    s.line_has_tokens = !enif_is_empty_list(env, e[9]);
    out->input = e[10];
    out->pos = static_cast<size_t>(n[0]);
    return true;
}

ERL_NIF_TERM encode_state(ErlNifEnv *env, const TokenizerState &s, size_t pos,
                          ERL_NIF_TERM line_tokens, ERL_NIF_TERM input) {
    ERL_NIF_TERM pending;
    if (s.pending.empty()) {
        pending = enif_make_list(env, 0);
    } else {
        unsigned char *d = enif_make_new_binary(env, s.pending.size(), &pending);
        std::memcpy(d, s.pending.data(), s.pending.size());
    }
    ERL_NIF_TERM e[11] = {
        g_atoms.tstate,
        enif_make_uint64(env, pos),
        enif_make_int64(env, static_cast<ErlNifSInt64>(s.bits)),
        enif_make_int64(env, static_cast<ErlNifSInt64>(s.options)),
        enif_make_int64(env, s.oct_value),
        enif_make_int64(env, s.oct_digits),
        enif_make_int64(env, s.paren_depth),
        enif_make_int64(env, s.blanks),
        pending,
        line_tokens,
        input,
    };
    return enif_make_tuple_from_array(env, e, 11);
}

}  // namespace quorz::tokenize
