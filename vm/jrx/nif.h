// Shared pieces of the library's Erlang-callable functions.
#pragma once

#include <erl_nif.h>

#include <array>
#include <cstddef>
#include <span>

#include "table.h"
#include "term.h"

namespace jrx {

// A tag path read from a leaf-first list, held root first.
struct PathBuf {
    std::array<Term, kMaxPath> items;
    std::size_t n = 0;
    std::span<const Term> span() const { return {items.data(), n}; }
};

// Reads a proper list of at most kMaxPath tags (leaf first) into root-first
// order; false for an improper or longer list.
bool read_path(ErlNifEnv *env, Term list, PathBuf &out);

// How a lookup key addresses its record.
enum class KeyForm { kCsPath, kDocPath, kOther, kBad };

// Classifies `key`; for path forms fills `path`. kBad for an improper or
// too long path.
KeyForm read_key(ErlNifEnv *env, Term key, PathBuf &path);

// Finds and rebuilds the record of `key` in env; false when there is none.
// Returns false with *bad set for a malformed key.
bool find_record(ErlNifEnv *env, Table &t, Term key, Term *record, bool *bad);

// The first key of the other store, or "$end_of_table".
Term first_other_key(ErlNifEnv *env, Table &t);

using NifFn = ERL_NIF_TERM (*)(ErlNifEnv *, int, const ERL_NIF_TERM[]);

// Runs F and turns any escaping C++ exception into badarg.
template <NifFn F>
ERL_NIF_TERM guarded(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]) {
    try {
        return F(env, argc, argv);
    } catch (...) {
        return enif_make_badarg(env);
    }
}

// The Erlang-callable functions. Each resolves its table and does its work
// under one hold of the table lock; a long insert list takes one hold per
// time slice and resolves the table again for the next.
// Names of all named tables, in registry order.
ERL_NIF_TERM nif_all(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// A new table: its name when named (badarg when taken), else a resource.
ERL_NIF_TERM nif_new_internal(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// Inserts one record or a list of them; true, badarg at the first bad record.
ERL_NIF_TERM nif_insert(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// [Record] or [] for a key; tables by resource or atom name only.
ERL_NIF_TERM nif_lookup(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// Element Pos of the record of a key; badarg when there is none.
ERL_NIF_TERM nif_lookup_element(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// Whether the key addresses a stored record.
ERL_NIF_TERM nif_member(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// The key after a key in table order, or "$end_of_table".
ERL_NIF_TERM nif_next(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// The first key in table order, or "$end_of_table" (also last/1).
ERL_NIF_TERM nif_first(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// delete/2: removes a keyed record; path keys are left as they are.
ERL_NIF_TERM nif_delete_key(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// delete/1: frees a named table; a resource is left to the VM.
ERL_NIF_TERM nif_delete_table(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// delete/0: frees every named table.
ERL_NIF_TERM nif_delete_all(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// Empties a table, keeping its name, defaults and common fields.
ERL_NIF_TERM nif_delete_all_objects(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// Registers a named table under a new, unused name.
ERL_NIF_TERM nif_rename(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// Compacts a table's environment, dropping replaced stored forms.
ERL_NIF_TERM nif_gc(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// Every entry as {Key, StoredForm}, stored forms as kept.
ERL_NIF_TERM nif_tab2list_internal(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// The htags along a tag path, leaf first; [] when a step is missing.
ERL_NIF_TERM nif_tagpath2htagpath(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// Dumps the tree on stderr and the keyed records on stdout.
ERL_NIF_TERM nif_print(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// info/0: registry statistics.
ERL_NIF_TERM nif_info0(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// info/1: the table's 14 statistics.
ERL_NIF_TERM nif_info1(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);
// info/2: one statistic; badarg for an unknown item.
ERL_NIF_TERM nif_info2(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);

}  // namespace jrx
