// Atoms the library uses, created once when it is loaded.
#pragma once

#include <erl_nif.h>

namespace jrx {

// clang-format off
#define JRX_ATOMS(X) \
    X(cs_doc_store, "cs_doc_store") \
    X(cs_doc_size, "cs_doc_size") \
    X(other_store, "other_store") \
    X(other_size, "other_size") \
    X(ok, "ok") \
    X(env, "env") \
    X(true_, "true") \
    X(tree, "tree") \
    X(false_, "false") \
    X(not_found, "not_found") \
    X(exists, "exists") \
    X(memory, "memory") \
    X(env_memory, "env_memory") \
    X(size, "size") \
    X(hash_size, "hash_size") \
    X(env_size, "env_size") \
    X(first, "first") \
    X(cs, "cs") \
    X(exs, "exs") \
    X(exs_trim, "exs_trim") \
    X(cs_trim, "cs_trim") \
    X(cs_shallow, "cs_shallow") \
    X(tablesize, "tablesize") \
    X(nodecount, "nodecount") \
    X(undefined, "undefined") \
    X(total, "total") \
    X(tab_size, "tab_size") \
    X(other, "other") \
    X(max_bucket_size, "max_bucket_size") \
    X(end_of_table, "$end_of_table") \
    X(alloc, "alloc") \
    X(named_table, "named_table") \
    X(compressed, "compressed") \
    X(default_cs, "default_cs") \
    X(default_exs, "default_exs") \
    X(exspos, "exspos") \
    X(keypos, "keypos") \
    X(set, "set") \
    X(protected_, "protected") \
    X(name, "name") \
    X(owner, "owner") \
    X(trim, "trim") \
    X(public_, "public") \
    X(type, "type") \
    X(doc, "doc") \
    X(read_concurrency, "read_concurrency") \
    X(gc_potential, "gc_potential") \
    X(protection, "protection") \
    X(tree_lookups, "tree_lookups") \
    X(hash_lookups, "hash_lookups")
// clang-format on

struct Atoms {
// Each entry becomes one field named by its id; the text matters only when the atom is created.
// The two differ where the text is a C++ keyword or not an identifier: true_ holds the atom true,
// and end_of_table holds $end_of_table.
#define JRX_ATOM_MEMBER(id, text) ERL_NIF_TERM id;
    // The same list drives make_atoms, so a new entry gets its field and its value together and
    // cannot be declared without being filled. Atom terms are not tied to an environment, which is
    // what lets them stay in a global after the load callback returns.
    JRX_ATOMS(JRX_ATOM_MEMBER)
#undef JRX_ATOM_MEMBER
};

// Filled by the load callback before anything else runs.
extern Atoms atoms;

// Creates every atom of the library.
void make_atoms(ErlNifEnv *env);

}  // namespace jrx
