// The "knell" native-function library: do_monitor_process(Pid, Msg) returns a
// resource term; when the VM destroys the resource (no process refers to it
// any more) the library sends Msg, as it was at the call, to Pid.
#include <erl_nif.h>

namespace {

// One monitor. `env` is null until the object is fully set up, so that an
// object released on a bad argument sends nothing.
struct Monitor {
    ErlNifPid pid;
    ErlNifEnv *env;
    ERL_NIF_TERM msg;
};

ErlNifResourceType *g_monitor_type = nullptr;

// Sends the message once, at destruction, then frees its environment. A
// process that has gone receives nothing.
void destroy_monitor(ErlNifEnv *caller_env, void *obj) {
    auto *m = static_cast<Monitor *>(obj);
    if (m->env == nullptr) return;
    enif_send(caller_env, &m->pid, nullptr, m->msg);
    enif_free_env(m->env);
    m->env = nullptr;
}

// do_monitor_process(Pid, Msg) -> a resource term; badarg unless Pid is a
// local process identifier.
ERL_NIF_TERM do_monitor_process(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    auto *m = static_cast<Monitor *>(enif_alloc_resource(g_monitor_type, sizeof(Monitor)));
    if (m == nullptr) return enif_make_badarg(env);
    m->env = nullptr;
    if (!enif_get_local_pid(env, argv[0], &m->pid)) {
        enif_release_resource(m);
        return enif_make_badarg(env);
    }
    ErlNifEnv *msg_env = enif_alloc_env();
    if (msg_env == nullptr) {
        enif_release_resource(m);
        return enif_raise_exception(env, enif_make_atom(env, "enomem"));
    }
    m->msg = enif_make_copy(msg_env, argv[1]);
    m->env = msg_env;
    ERL_NIF_TERM term = enif_make_resource(env, m);
    enif_release_resource(m);
    return term;
}

// Opens the resource type with `flags`; fails the load when it cannot.
int open_type(ErlNifEnv *env, ErlNifResourceFlags flags) {
    g_monitor_type = enif_open_resource_type(env, nullptr, "monitor_resource_type", destroy_monitor,
                                             flags, nullptr);
    return g_monitor_type == nullptr ? 1 : 0;
}

// Creates the resource type, or takes it over from an older copy of the
// library, so that monitors made before a reload still notify.
int load(ErlNifEnv *env, void **, ERL_NIF_TERM) {
    return open_type(env,
                     static_cast<ErlNifResourceFlags>(ERL_NIF_RT_CREATE | ERL_NIF_RT_TAKEOVER));
}

// Takes the resource type over from the copy of the library being replaced.
int upgrade(ErlNifEnv *env, void **, void **, ERL_NIF_TERM) {
    return open_type(env, ERL_NIF_RT_TAKEOVER);
}

ErlNifFunc nif_funcs[] = {{"do_monitor_process", 2, do_monitor_process, 0}};

}  // namespace

ERL_NIF_INIT(knell, nif_funcs, load, nullptr, upgrade, nullptr)
