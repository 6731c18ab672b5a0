/*
 * Finds tables by name for the calling natives and sets up and tears down the shared state. A
 * lookup takes a resource directly, then tries the one-entry cache for atoms, then the registry.
 * The registry's keys are terms inside the tables' environments, so the hook installed here
 * replaces a key whenever its table moves to a new environment. Removing a registration also
 * clears the cache, which must happen before the table is destroyed.
 */
#include "registry.h"

#include <new>
#include <vector>

namespace jrx {

State *state = nullptr;

namespace {

// Keeps the registry's key in step with a table whose name was re-copied.
void rekey(Table &t, Term old_name, Term new_name) {
    if (!t.named() || state == nullptr || state->registry == nullptr) return;
    // The lookup reads old_name, so the old environment must still be alive. The new name is an
    // equal copy, so the entry can stay in place and just its key term is replaced.
    if (auto *e = state->registry->find(old_name); e != nullptr && e->value == &t)
        e->key = new_name;
}

void cache_clear() {
    enif_mutex_lock(state->cache_lock);
    state->cache_name = 0;
    state->cache_table = nullptr;
    enif_mutex_unlock(state->cache_lock);
}

}  // namespace

bool state_init(State &s) {
    s.lock = enif_rwlock_create(const_cast<char *>("jrx_tree"));
    s.cache_lock = enif_mutex_create(const_cast<char *>("jrx_last_tree"));
    if (s.lock == nullptr || s.cache_lock == nullptr) return false;
    s.registry = new (enif_alloc(sizeof(TermHash<Table *>))) TermHash<Table *>(0);
    set_env_swap_hook(rekey);
    return true;
}

void state_adopt(State &) {
    // The hook is a static of the loaded library and starts out null, so an adopting instance has
    // to install its own.
    set_env_swap_hook(rekey);
}

void state_destroy(State &s) {
    if (s.registry != nullptr) {
        std::vector<Table *> tables;
        s.registry->for_each([&](TermHash<Table *>::Entry &e) { tables.push_back(e.value); });
        // The keys are terms owned by the tables, so the registry goes before the tables do.
        s.registry->~TermHash<Table *>();
        enif_free(s.registry);
        s.registry = nullptr;
        for (Table *t : tables) table_destroy(t);
    }
    if (s.cache_lock != nullptr) enif_mutex_destroy(s.cache_lock);
    if (s.lock != nullptr) enif_rwlock_destroy(s.lock);
    s.cache_lock = nullptr;
    s.lock = nullptr;
}

Table *resolve_table(ErlNifEnv *env, Term arg, bool atoms_only) {
    TreeResource *res;
    if (enif_get_resource(env, arg, state->tree_type, reinterpret_cast<void **>(&res)))
        return res->table;
    const bool atom = is_atom_word(arg);
    if (atoms_only && !atom) return nullptr;
    // Readers share the table lock, so the cache needs its own mutex. trylock returns 0 on
    // success; when the mutex is busy the lookup goes to the registry without waiting. An atom is
    // a single word, so == is enough to match it.
    if (atom && enif_mutex_trylock(state->cache_lock) == 0) {
        Table *hit = nullptr;
        if (state->cache_name == arg) hit = state->cache_table;
        if (hit == nullptr) {
            auto *e = state->registry->find(arg);
            if (e != nullptr) {
                hit = e->value;
                state->cache_name = arg;
                state->cache_table = hit;
            }
        }
        enif_mutex_unlock(state->cache_lock);
        return hit;
    }
    auto *e = state->registry->find(arg);
    return e != nullptr ? e->value : nullptr;
}

bool register_table(Table *t) {
    if (state->registry->find(t->name) != nullptr) return false;
    state->registry->insert(t->name, t);
    return true;
}

Table *unregister_table(Term name) {
    auto *e = state->registry->find(name);
    if (e == nullptr) return nullptr;
    Table *t = e->value;
    state->registry->erase(name);
    cache_clear();
    return t;
}

std::vector<Table *> unregister_all() {
    std::vector<Table *> tables;
    state->registry->for_each([&](TermHash<Table *>::Entry &e) { tables.push_back(e.value); });
    // Erasing waits until the walk is over, so the registry does not change under for_each.
    for (Table *t : tables) state->registry->erase(t->name);
    cache_clear();
    return tables;
}

void cache_set(Term name, Table *t) {
    enif_mutex_lock(state->cache_lock);
    // Names other than atoms can be equal without being the same word, so they clear the cache.
    state->cache_name = is_atom_word(name) ? name : 0;
    state->cache_table = is_atom_word(name) ? t : nullptr;
    enif_mutex_unlock(state->cache_lock);
}

}  // namespace jrx
