/*
 * Defines the global atom table and fills every field of it.
 */
#include "atoms.h"

namespace jrx {

Atoms atoms;

void make_atoms(ErlNifEnv *env) {
#define JRX_ATOM_MAKE(id, text) atoms.id = enif_make_atom(env, text);
    JRX_ATOMS(JRX_ATOM_MAKE)
#undef JRX_ATOM_MAKE
}

}  // namespace jrx
