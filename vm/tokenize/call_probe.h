// Timing of native calls for the benchmark's measuring build. Compiled with
// TOKENIZE_CALL_PROBE defined, every native call of the library sends, when
// it returns (or hands its rest to a dirty scheduler), the message
// {tokenize_probe, normal | dirty, StartNs, EndNs, CpuNs, SysUs, Faults} to
// the process registered as tokenize_probe, if there is one. Start and end
// are the VM's monotonic clock in nanoseconds, taken at the call's entry and
// just before the message is made; between them the calling thread used
// CpuNs of CPU time, SysUs microseconds of it in the kernel, and took Faults
// page faults. A call the operating system preempted shows as a wall time
// well above its CPU time; one slowed by the kernel, as system time. The shipped library is built
// without it: CallProbe is then empty and costs nothing.
#pragma once

#include <erl_nif.h>
#include <sys/resource.h>
#include <time.h>

namespace quorz::tokenize {

#ifdef TOKENIZE_CALL_PROBE

class CallProbe {
  public:
    explicit CallProbe(ErlNifEnv *env)
        : env_(env),
          start_(enif_monotonic_time(ERL_NIF_NSEC)),
          cpu_start_(thread_cpu_ns()),
          usage_start_(thread_usage()),
          dirty_(enif_thread_type() != ERL_NIF_THR_NORMAL_SCHEDULER) {}

    ~CallProbe() {
        const ErlNifTime end = enif_monotonic_time(ERL_NIF_NSEC);
        const ErlNifSInt64 cpu = thread_cpu_ns() - cpu_start_;
        const rusage usage = thread_usage();
        const ErlNifSInt64 sys_us = micros(usage.ru_stime) - micros(usage_start_.ru_stime);
        const ErlNifSInt64 faults =
            usage.ru_minflt + usage.ru_majflt - usage_start_.ru_minflt - usage_start_.ru_majflt;
        ErlNifPid to;
        if (!enif_whereis_pid(env_, enif_make_atom(env_, "tokenize_probe"), &to)) return;
        ErlNifEnv *msg_env = enif_alloc_env();
        if (msg_env == nullptr) return;
        ERL_NIF_TERM msg = enif_make_tuple7(
            msg_env, enif_make_atom(msg_env, "tokenize_probe"),
            enif_make_atom(msg_env, dirty_ ? "dirty" : "normal"), enif_make_int64(msg_env, start_),
            enif_make_int64(msg_env, end), enif_make_int64(msg_env, cpu),
            enif_make_int64(msg_env, sys_us), enif_make_int64(msg_env, faults));
        enif_send(env_, &to, msg_env, msg);
        enif_free_env(msg_env);
    }

    CallProbe(const CallProbe &) = delete;
    CallProbe &operator=(const CallProbe &) = delete;

  private:
    static ErlNifSInt64 thread_cpu_ns() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ErlNifSInt64{ts.tv_sec} * 1000000000 + ts.tv_nsec;
    }

    static rusage thread_usage() {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return u;
    }

    static ErlNifSInt64 micros(timeval tv) {
        return ErlNifSInt64{tv.tv_sec} * 1000000 + tv.tv_usec;
    }

    ErlNifEnv *env_;
    ErlNifTime start_;
    ErlNifSInt64 cpu_start_;
    rusage usage_start_;
    bool dirty_;
};

#else

class CallProbe {
  public:
    explicit CallProbe(ErlNifEnv *) {}
};

#endif

}  // namespace quorz::tokenize
