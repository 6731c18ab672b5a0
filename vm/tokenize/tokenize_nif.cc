// The "tokenize" native-function library: init/2, next/2, next/3, done/2 and
// binary/2 over the tokenizer core. A call of a few kilobytes tokenizes in
// slices on its normal scheduler; a longer one, or one that has used its
// time slice, hands the rest, carried in a state tuple, to a dirty CPU
// scheduler, so that no normal scheduler is held for long.
#include <erl_nif.h>

#include <algorithm>
#include <new>

#include "atoms.h"
#include "call_probe.h"
#include "core/tokenizer.h"
#include "state_term.h"
#include "term_sink.h"

namespace quorz::tokenize {
namespace {

// Bytes tokenized between two looks at the clock.
constexpr size_t kSliceBytes = 4 * 1024;
// Input beyond this goes to a dirty scheduler before any of it is tokenized.
// The terms a call builds beyond the process's heap go into new heap
// fragments, and a slice's first touch of their pages takes page faults; on
// a loaded or virtual host one of those may now and then take a millisecond
// or more, and on a normal scheduler that is a millisecond the scheduler is
// held. Input that would use kMaxRunUs and hand its rest on anyway builds
// none of its terms there. Two slices take well under kMaxRunUs.
constexpr size_t kMaxNormalBytes = 2 * kSliceBytes;
// The longest a call runs on a normal scheduler before it hands the rest of
// its input to a dirty one, in microseconds, whatever the VM's reduction
// count says. Well under a millisecond: the process's run also holds the
// slice that crosses it, the hand-off, and the code around the call.
constexpr ErlNifTime kMaxRunUs = 250;
// The time reported to the VM as a whole time slice. Calls that each stay
// under kMaxRunUs but follow one another in one run (chunks fed one by one)
// add up there: once they have used this much together, the call that uses
// it up hands its rest on, and the process yields after a call that ends.
constexpr ErlNifTime kSliceUs = kMaxRunUs;
constexpr ErlNifTime kUsPerPercent = kSliceUs / 100;

// What a call returns once all input is tokenized.
enum class Finish { kMore, kDone };

ERL_NIF_TERM empty_list(ErlNifEnv *env) {
    return enif_make_list(env, 0);
}

ERL_NIF_TERM continue_tokenizing(ErlNifEnv *env, int argc, const ERL_NIF_TERM argv[]);

// Hands the rest of the call, from `pos` on, to continue_tokenizing on a
// dirty CPU scheduler.
ERL_NIF_TERM go_dirty(ErlNifEnv *env, StateTerm &st, size_t pos, TermSink &sink, Finish fin) {
    ERL_NIF_TERM args[3] = {encode_state(env, st.core, pos, sink.line_reversed(), st.input),
                            sink.lines(), fin == Finish::kDone ? g_atoms.done : g_atoms.more};
    return enif_schedule_nif(env, "tokenize", ERL_NIF_DIRTY_JOB_CPU_BOUND, continue_tokenizing, 3,
                             args);
}

// Tokenizes Input from `st.pos`, then returns {more, State, Lines} or, for
// kDone, finishes the line and returns the bare list of lines. On a normal
// scheduler, input of more than kMaxNormalBytes goes to a dirty CPU scheduler
// at once; less is tokenized in slices, and the rest goes there when the
// time slice is used up, or after kMaxRunUs at the latest. A dirty scheduler
// tokenizes the rest in one go (the process is then neither holding a normal
// scheduler nor collected between slices).
ERL_NIF_TERM run(ErlNifEnv *env, StateTerm &st, ERL_NIF_TERM lines, Finish fin) {
    ErlNifBinary input;
    if (!enif_inspect_binary(env, st.input, &input)) return enif_make_badarg(env);
    const auto *data = reinterpret_cast<const char *>(input.data);
    TermSink sink(env, st.core.options, st.line_rev, lines);
    const ErlNifTime start = enif_monotonic_time(ERL_NIF_USEC);
    ErlNifTime last = start;
    size_t pos = st.pos;
    const bool dirty = enif_thread_type() == ERL_NIF_THR_DIRTY_CPU_SCHEDULER;
    if (!dirty && input.size - pos > kMaxNormalBytes) return go_dirty(env, st, pos, sink, fin);
    while (pos < input.size) {
        const size_t n = dirty ? input.size - pos : std::min(kSliceBytes, input.size - pos);
        tokenize(st.core, {data + pos, n}, sink);
        pos += n;
        if (dirty) break;
        // Every slice's time is reported, the last one's too.
        const ErlNifTime now = enif_monotonic_time(ERL_NIF_USEC);
        const int percent =
            static_cast<int>(std::min<ErlNifTime>((now - last) / kUsPerPercent, 100));
        bool used_up = false;
        if (percent > 0) {
            last += percent * kUsPerPercent;  // the remainder counts towards the next report
            used_up = enif_consume_timeslice(env, percent);
        }
        if (pos == input.size) break;
        if (used_up || now - start >= kMaxRunUs) return go_dirty(env, st, pos, sink, fin);
    }
    if (fin == Finish::kDone) {
        finish(st.core, sink);
        return sink.lines();
    }
    ERL_NIF_TERM state = encode_state(env, st.core, input.size, sink.line_in_order(), st.input);
    return enif_make_tuple3(env, g_atoms.more, state, sink.lines());
}

// Runs `body`, turning an allocation failure into the error enomem so that no
// exception leaves the library.
template <typename Body>
ERL_NIF_TERM guarded(ErlNifEnv *env, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return enif_raise_exception(env, g_atoms.enomem);
    }
}

// The rescheduled part of a call: (State with LineTokens newest first, Lines,
// more | done), all built by run().
ERL_NIF_TERM continue_tokenizing(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    CallProbe probe(env);
    return guarded(env, [&] {
        StateTerm st;
        if (!decode_state(env, argv[0], {.tokens_reversed = true, .check_pos = true}, &st))
            return enif_make_badarg(env);
        const Finish fin = enif_is_identical(argv[2], g_atoms.done) ? Finish::kDone : Finish::kMore;
        return run(env, st, argv[1], fin);
    });
}

// init(Input, Options) -> a fresh state.
ERL_NIF_TERM init_nif(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    CallProbe probe(env);
    uint64_t options;
    if (!enif_is_binary(env, argv[0]) || !parse_options(env, argv[1], &options)) {
        return enif_make_badarg(env);
    }
    return guarded(env, [&] {
        TokenizerState s;
        s.options = options;
        return encode_state(env, s, 0, empty_list(env), argv[0]);
    });
}

// next(State, Lines) -> {more, NewState, NewLines}.
ERL_NIF_TERM next2_nif(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    CallProbe probe(env);
    return guarded(env, [&] {
        StateTerm st;
        if (!decode_state(env, argv[0], {.tokens_reversed = false, .check_pos = true}, &st) ||
            !enif_is_list(env, argv[1])) {
            return enif_make_badarg(env);
        }
        return run(env, st, argv[1], Finish::kMore);
    });
}

// next(Input, State, Lines) -> {more, NewState, NewLines}, tokenizing the new
// Input from its start.
ERL_NIF_TERM next3_nif(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    CallProbe probe(env);
    return guarded(env, [&] {
        StateTerm st;
        if (!enif_is_binary(env, argv[0]) ||
            !decode_state(env, argv[1], {.tokens_reversed = false, .check_pos = false}, &st) ||
            !enif_is_list(env, argv[2])) {
            return enif_make_badarg(env);
        }
        st.input = argv[0];
        st.pos = 0;
        return run(env, st, argv[2], Finish::kMore);
    });
}

// done(State, Lines) -> {done, FinalLines}.
ERL_NIF_TERM done_nif(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    CallProbe probe(env);
    return guarded(env, [&] {
        StateTerm st;
        if (!decode_state(env, argv[0], {.tokens_reversed = false, .check_pos = false}, &st) ||
            !enif_is_list(env, argv[1])) {
            return enif_make_badarg(env);
        }
        TermSink sink(env, st.core.options, st.line_rev, argv[1]);
        finish(st.core, sink);
        return enif_make_tuple2(env, g_atoms.done, sink.lines());
    });
}

// binary(Input, Options) -> FinalLines.
ERL_NIF_TERM binary_nif(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    CallProbe probe(env);
    StateTerm st;
    if (!enif_is_binary(env, argv[0]) || !parse_options(env, argv[1], &st.core.options)) {
        return enif_make_badarg(env);
    }
    return guarded(env, [&] {
        st.input = argv[0];
        st.pos = 0;
        st.line_rev = empty_list(env);
        return run(env, st, empty_list(env), Finish::kDone);
    });
}

// Creates the atoms; the library keeps no other data.
int load(ErlNifEnv *env, void **, ERL_NIF_TERM) {
    make_atoms(env);
    return 0;
}

// A newer copy of the library replacing a loaded one needs only its atoms.
int upgrade(ErlNifEnv *env, void **, void **, ERL_NIF_TERM) {
    make_atoms(env);
    return 0;
}

// Nothing to release: atoms live as long as the VM.
void unload(ErlNifEnv *, void *) {}

ErlNifFunc nif_funcs[] = {
    {"init", 2, init_nif, 0}, {"next", 2, next2_nif, 0},    {"next", 3, next3_nif, 0},
    {"done", 2, done_nif, 0}, {"binary", 2, binary_nif, 0},
};

}  // namespace
}  // namespace quorz::tokenize

ERL_NIF_INIT(tokenize, quorz::tokenize::nif_funcs, quorz::tokenize::load, nullptr,
             quorz::tokenize::upgrade, quorz::tokenize::unload)
