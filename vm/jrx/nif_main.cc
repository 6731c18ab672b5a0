// Entry points of the "jrx" library: load, upgrade and unload callbacks and
// the table of Erlang-callable functions.
#include <new>

#include "atoms.h"
#include "nif.h"
#include "registry.h"

namespace jrx {
namespace {

// Frees an anonymous table once the VM has collected its last reference.
void tree_destructor(ErlNifEnv *, void *obj) {
    auto *res = static_cast<TreeResource *>(obj);
    if (res->table != nullptr) table_destroy(res->table);
    res->table = nullptr;
}

bool open_tree_type(ErlNifEnv *env, ErlNifResourceFlags flags) {
    ErlNifResourceType *type =
        enif_open_resource_type(env, nullptr, "tree", tree_destructor, flags, nullptr);
    if (type == nullptr) return false;
    state->tree_type = type;
    return true;
}

int load(ErlNifEnv *env, void **priv, ERL_NIF_TERM) {
    make_atoms(env);
    state = new (enif_alloc(sizeof(State))) State();
    if (!open_tree_type(env, ERL_NIF_RT_CREATE) || !state_init(*state)) {
        state_destroy(*state);
        state->~State();
        enif_free(state);
        state = nullptr;
        return 1;
    }
    state->users = 1;
    *priv = state;
    return 0;
}

int upgrade(ErlNifEnv *env, void **priv, void **old_priv, ERL_NIF_TERM) {
    // A second copy of the library has its own atom table to fill; the same
    // copy has it already and other threads may be reading it.
    if (atoms.ok == 0) make_atoms(env);
    state = static_cast<State *>(*old_priv);
    state_adopt(*state);
    if (!open_tree_type(env,
                        static_cast<ErlNifResourceFlags>(ERL_NIF_RT_CREATE | ERL_NIF_RT_TAKEOVER)))
        return 1;
    ++state->users;
    *priv = state;
    return 0;
}

void unload(ErlNifEnv *, void *priv) {
    auto *s = static_cast<State *>(priv);
    if (--s->users > 0) return;
    state_destroy(*s);
    s->~State();
    enif_free(s);
    if (state == s) state = nullptr;
}

ErlNifFunc functions[] = {
    {"all", 0, guarded<nif_all>, 0},
    {"new_internal", 2, guarded<nif_new_internal>, 0},
    {"insert", 2, guarded<nif_insert>, 0},
    {"lookup", 2, guarded<nif_lookup>, 0},
    {"lookup_element", 3, guarded<nif_lookup_element>, 0},
    {"member", 2, guarded<nif_member>, 0},
    {"next", 2, guarded<nif_next>, 0},
    {"first", 1, guarded<nif_first>, 0},
    {"last", 1, guarded<nif_first>, 0},
    {"delete", 2, guarded<nif_delete_key>, 0},
    {"delete", 1, guarded<nif_delete_table>, 0},
    {"delete", 0, guarded<nif_delete_all>, ERL_NIF_DIRTY_JOB_CPU_BOUND},
    {"delete_all_objects", 1, guarded<nif_delete_all_objects>, ERL_NIF_DIRTY_JOB_CPU_BOUND},
    {"rename", 2, guarded<nif_rename>, 0},
    {"gc", 1, guarded<nif_gc>, ERL_NIF_DIRTY_JOB_CPU_BOUND},
    {"tab2list_internal", 1, guarded<nif_tab2list_internal>, ERL_NIF_DIRTY_JOB_CPU_BOUND},
    {"tagpath2htagpath", 2, guarded<nif_tagpath2htagpath>, 0},
    {"print", 1, guarded<nif_print>, ERL_NIF_DIRTY_JOB_CPU_BOUND},
    {"info", 0, guarded<nif_info0>, 0},
    {"info", 1, guarded<nif_info1>, 0},
    {"info", 2, guarded<nif_info2>, 0},
};

}  // namespace
}  // namespace jrx

ERL_NIF_INIT(jrx, jrx::functions, jrx::load, nullptr, jrx::upgrade, jrx::unload)
