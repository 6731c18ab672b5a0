// One term table: its tag tree, its stores and the environment owning every
// term it keeps, with the counters reported by info.
#pragma once

#include <erl_nif.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "hash.h"
#include "node.h"
#include "term.h"
#include "vm_services.h"

namespace jrx {

// Longest tag path a table accepts.
inline constexpr std::size_t kMaxPath = 96;

enum TableFlags : unsigned {
    kCompressed = 0x1,
    kNamedTable = 0x2,
    kSet = 0x4,
    kProtected = 0x8,
    kPublic = 0x10,
    kTrim = 0x20,
};

using FormHash = TermHash<Term>;

// Options a table is created with.
struct TableOptions {
    Term name;
    unsigned flags = 0;
    Term default_cs;   // [] when none
    Term default_exs;  // [] when none
    long exspos = 0;   // 0-based
    ErlNifPid owner;
};

struct Table {
    ErlNifEnv *env = nullptr;
    Term name;
    Node *root = nullptr;
    std::size_t nodecount = 0;
    std::size_t population = 0;
    std::size_t allocated = 0;
    std::size_t env_size = 0;
    std::size_t gc_potential = 0;
    Term cs_common3;
    Term cs_common4;
    Term default_cs;
    const Term *dcs = nullptr;
    int dcs_arity = 0;
    Term default_exs;
    const Term *dexs = nullptr;
    int dexs_arity = 0;
    FormHash *cs_doc_store = nullptr;
    FormHash *other_store = nullptr;
    long exspos = 0;
    unsigned flags = 0;
    int keypos = 1;
    ErlNifPid owner;

    bool compressed() const { return (flags & kCompressed) != 0; }
    bool trim() const { return (flags & kTrim) != 0; }
    bool named() const { return (flags & kNamedTable) != 0; }
};

// A new table holding copies of the options' terms. Never fails.
Table *table_create(const TableOptions &opts);

// Frees the tree, the stores, the environment and the table record.
void table_destroy(Table *t);

// The stored form equal to `form` (a term of any environment): the one
// already interned, or a new copy in the table's environment.
Term table_intern(Table &t, Term form);

// Places the interned form in slot s of the node at `path` (root first),
// creating missing nodes; the last node's htag is set from `htag` when it has
// none yet.
void table_put(Table &t, std::span<const Term> path, Term htag, Slot s, Term form);

// The node at `path` (root first), or nullptr.
Node *table_find(Table &t, std::span<const Term> path);

// Index of the child of n whose tag equals `tag`, or -1; *pos receives the
// index where such a child would be inserted.
int node_search(ErlNifEnv *env, Node *n, Term tag, int *pos);

// Frees every node and both stores and gives the table a fresh environment
// holding only its name, default records and common fields.
void table_clear(Table &t);

// Re-copies everything the table refers to into a fresh environment, keeping
// only the stored forms some slot or key still refers to.
void table_compact(Table &t);

// Registry hook: called with the table's old and new name term whenever the
// table's environment is replaced, before the old one is freed.
using RenameHook = void (*)(Table &t, Term old_name, Term new_name);
void set_env_swap_hook(RenameHook hook);

}  // namespace jrx
