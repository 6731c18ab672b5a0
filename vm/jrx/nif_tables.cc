// Creating, listing, renaming, emptying, compacting and deleting tables.
#include <vector>

#include "atoms.h"
#include "nif.h"
#include "registry.h"

namespace jrx {
namespace {

// Reads the option list of new_internal/2; false for an unknown option.
bool read_options(ErlNifEnv *env, Term list, TableOptions &opts) {
    Term opt;
    while (enif_get_list_cell(env, list, &opt, &list)) {
        if (opt == atoms.named_table) {
            opts.flags |= kNamedTable;
        } else if (opt == atoms.compressed) {
            opts.flags |= kCompressed;
        } else if (opt == atoms.set) {
            opts.flags |= kSet;
        } else if (opt == atoms.protected_) {
            opts.flags |= kProtected;
        } else if (opt == atoms.trim) {
            opts.flags |= kTrim;
        } else if (opt == atoms.public_) {
            opts.flags |= kPublic;
        } else {
            // Whatever is not one of the flag atoms must be a two-element tuple, so a bare unknown
            // atom fails enif_get_tuple and rejects the whole list.
            int arity;
            const Term *kv;
            long pos;
            if (!enif_get_tuple(env, opt, &arity, &kv) || arity != 2) return false;
            if (kv[0] == atoms.default_cs) {
                opts.default_cs = kv[1];
            } else if (kv[0] == atoms.default_exs) {
                opts.default_exs = kv[1];
            } else if (kv[0] == atoms.exspos && enif_get_long(env, kv[1], &pos)) {
                // The option counts tuple elements from 1 and the table from 0, so {exspos, 3} is
                // stored as 2.
                opts.exspos = pos - 1;
            } else if (kv[0] == atoms.keypos && enif_get_long(env, kv[1], &pos)) {
                // The key is always the second element.
            } else if (kv[0] != atoms.read_concurrency) {
                // read_concurrency is accepted with whatever value and has no effect. An exspos or
                // keypos whose value is not an integer fails its own test above and is rejected
                // here too.
                return false;
            }
        }
    }
    return true;
}

}  // namespace

ERL_NIF_TERM nif_all(ErlNifEnv *env, int, const ERL_NIF_TERM[]) {
    ReadLock lock;
    std::vector<Term> names;
    // The keys live in the tables' own environments, which a writer may free once the lock is
    // dropped, so each name is copied into env while the lock is held.
    state->registry->for_each(
        [&](TermHash<Table *>::Entry &e) { names.push_back(copy_term(env, e.key)); });
    return enif_make_list_from_array(env, names.data(), static_cast<unsigned>(names.size()));
}

ERL_NIF_TERM nif_new_internal(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    TableOptions opts;
    opts.name = argv[0];
    opts.default_cs = opts.default_exs = enif_make_list(env, 0);
    if (!read_options(env, argv[1], opts)) return enif_make_badarg(env);
    enif_self(env, &opts.owner);
    if ((opts.flags & kNamedTable) == 0) {
        auto *res = static_cast<TreeResource *>(
            enif_alloc_resource(state->tree_type, sizeof(TreeResource)));
        res->table = table_create(opts);
        const Term term = enif_make_resource(env, res);
        // The term holds its own reference by now, so giving up the one from enif_alloc_resource
        // ties the table's life to the terms that refer to it.
        enif_release_resource(res);
        return term;
    }
    // Built before locking, since no other thread can reach the table until register_table
    // succeeds. For the same reason a table whose name is taken can be destroyed after the lock is
    // released.
    Table *t = table_create(opts);
    {
        WriteLock lock;
        if (register_table(t)) return argv[0];
    }
    table_destroy(t);
    return enif_make_badarg(env);
}

ERL_NIF_TERM nif_delete_table(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    TreeResource *res;
    if (enif_get_resource(env, argv[0], state->tree_type, reinterpret_cast<void **>(&res)))
        return atoms.true_;  // the VM frees it with its last reference
    WriteLock lock;
    // Unregistering also clears the cache, so neither can hand out the pointer once the table is
    // destroyed.
    Table *t = unregister_table(argv[0]);
    if (t == nullptr) return enif_make_badarg(env);
    table_destroy(t);
    return atoms.true_;
}

ERL_NIF_TERM nif_delete_all(ErlNifEnv *, int, const ERL_NIF_TERM[]) {
    WriteLock lock;
    for (Table *t : unregister_all()) table_destroy(t);
    return atoms.ok;
}

ERL_NIF_TERM nif_delete_all_objects(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    WriteLock lock;
    Table *t = resolve_table(env, argv[0]);
    if (t == nullptr) return enif_make_badarg(env);
    table_clear(*t);
    return atoms.true_;
}

ERL_NIF_TERM nif_rename(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    WriteLock lock;
    // Tested before the old name is given up, so a refused rename leaves the registration as it
    // was. Renaming a table to its current name is refused too, because that name is found.
    if (state->registry->find(argv[1]) != nullptr) return enif_make_badarg(env);
    Table *t = unregister_table(argv[0]);
    if (t == nullptr) return enif_make_badarg(env);
    // register_table uses t->name itself as the registry key, so the name must be a copy in the
    // table's environment and not the caller's term. It changes while the table has no registry
    // entry.
    t->name = copy_term(t->env, argv[1]);
    register_table(t);
    cache_set(t->name, t);
    return argv[1];
}

ERL_NIF_TERM nif_gc(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    WriteLock lock;
    Table *t = resolve_table(env, argv[0]);
    if (t == nullptr) return enif_make_badarg(env);
    // Compaction replaces the environment that readers copy terms from, so it needs the exclusive
    // lock although the contents stay equal.
    table_compact(*t);
    return atoms.ok;
}

}  // namespace jrx
