// The process-wide state: the read-write lock over every table, the registry
// of named tables with its one-entry cache, and the resource type of
// anonymous tables.
#pragma once

#include <erl_nif.h>

#include <vector>

#include "hash.h"
#include "table.h"

namespace jrx {

// A resource holding one anonymous table.
struct TreeResource {
    Table *table;
};

struct State {
    ErlNifRWLock *lock = nullptr;       // "jrx_tree"
    ErlNifMutex *cache_lock = nullptr;  // "jrx_last_tree"
    ErlNifResourceType *tree_type = nullptr;
    TermHash<Table *> *registry = nullptr;
    Term cache_name = 0;  // an atom, 0 when empty
    Table *cache_table = nullptr;
    int users = 0;  // loaded module instances sharing this state
};

// Created by the load callback.
extern State *state;

// Creates the lock, the registry, the cache mutex; false on failure.
bool state_init(State &s);
// Takes over a state created by an earlier instance of the library.
void state_adopt(State &s);
// Frees every named table and the state's own resources.
void state_destroy(State &s);

// The table `arg` names: a tree resource, or a registered name (only atoms
// when atoms_only). nullptr when it does not resolve. Call under the lock.
Table *resolve_table(ErlNifEnv *env, Term arg, bool atoms_only = false);

// Registers t under its name; false when the name is taken. Exclusive lock.
bool register_table(Table *t);
// Removes the registration of `name` and clears the cache; the table or
// nullptr. Exclusive lock.
Table *unregister_table(Term name);
// Removes every registration and clears the cache; the tables.
std::vector<Table *> unregister_all();
// Sets the cache to (name, t) when name is an atom, else clears it.
void cache_set(Term name, Table *t);

// Holds the table lock for one scope.
class ReadLock {
  public:
    ReadLock() { enif_rwlock_rlock(state->lock); }
    ~ReadLock() { enif_rwlock_runlock(state->lock); }
    ReadLock(const ReadLock &) = delete;
    ReadLock &operator=(const ReadLock &) = delete;
};
class WriteLock {
  public:
    WriteLock() { enif_rwlock_rwlock(state->lock); }
    ~WriteLock() { enif_rwlock_rwunlock(state->lock); }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
};

}  // namespace jrx
