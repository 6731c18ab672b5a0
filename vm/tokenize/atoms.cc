// Creation of the library's atoms.
#include "atoms.h"

namespace quorz::tokenize {

// Looks up each atom by name once and keeps the terms in one global, which later calls can use
// from any environment because atoms, unlike other terms, belong to none.
Atoms g_atoms;

void make_atoms(ErlNifEnv *env) {
    auto atom = [env](const char *name) { return enif_make_atom(env, name); };
    g_atoms.tstate = atom("tstate");
    g_atoms.more = atom("more");
    g_atoms.done = atom("done");
    g_atoms.token = atom("token");
    g_atoms.open = atom("open");
    g_atoms.paren = atom("paren");
    g_atoms.quote = atom("quote");
    g_atoms.false_ = atom("false");
    g_atoms.semicolon = atom("semicolon");
    g_atoms.bar = atom("bar");
    g_atoms.enomem = atom("enomem");
    // The order must follow the option bits: allow_paren_quotes at index 2 stands for 1 << 2,
    // which is 0x004.
    const char *names[9] = {"tovak",     "juniper",           "allow_paren_quotes",
                            "lax",       "embedded_comments", "escape_backslash",
                            "no_bquote", "token_recs",        "list"};
    for (int i = 0; i < 9; ++i) g_atoms.options[i] = atom(names[i]);
}

}  // namespace quorz::tokenize
