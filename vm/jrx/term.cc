#include "term.h"

namespace jrx {
namespace {

// Order of two terms that are not both list cells: immediates by raw word
// and before non-immediates, non-immediates by the VM's order.
int compare_flat(Term a, Term b) {
    const bool ia = is_immediate(a), ib = is_immediate(b);
    if (ia && ib) return raw_word(a) < raw_word(b) ? -1 : (raw_word(a) > raw_word(b) ? 1 : 0);
    if (ia) return -1;
    if (ib) return 1;
    const int c = enif_compare(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compare_tags(ErlNifEnv *env, Term a, Term b) {
    if (is_list_cell(a) && is_list_cell(b)) {
        Term ha, ta, hb, tb;
        enif_get_list_cell(env, a, &ha, &ta);
        enif_get_list_cell(env, b, &hb, &tb);
        const int c = compare_flat(ha, hb);
        return c != 0 ? c : compare_flat(ta, tb);
    }
    return compare_flat(a, b);
}

bool same_term(Term a, Term b) {
    if (raw_word(a) == raw_word(b)) return true;
    if (is_immediate(a) || is_immediate(b)) return false;
    return enif_is_identical(a, b);
}

}  // namespace jrx
