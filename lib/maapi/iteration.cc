// Streamed iteration: the start request (a keypath term, or for all changes
// of a transaction 8 raw bytes) is answered by a stream of items, each of
// which the library answers with the callback's verdict (wire/iterate.cc).
#include <cstdarg>

#include "maapi/args.h"
#include "maapi/rules.h"
#include "term/tree.h"
#include "wire/ops.h"

using namespace quorz::maapi;

namespace {

// The path of an iteration must be absolute, and is sent without the
// relative flag.
constexpr PathRules kIteratePath{.relative_refused = "Bad path <%s>", .sends_flag = false};

// Common start of the two iterations that take a path. It encodes the path, wraps it with the
// flags in a request, sends that, and then stays in quorz_iterate_loop until the stream is over or
// suspended. have_callback is passed separately because h has two callback fields, one of which is
// null by design.
int start_path_iteration(int fd, int th, int op, const char *name, const quorz_iter_handler &h,
                         bool have_callback, int flags, void *state, const char *fmt,
                         va_list args) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // Refused before anything is sent, so the connection is not left with a stream that no
    // callback can answer.
    if (!have_callback) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL callback to %s", name);
    Call c{fd, op, th, name};
    quorz::term::Encoder path;
    path.version();
    va_list ap;
    // RuledPath takes a pointer to a va_list. Where va_list is an array type, the parameter args
    // has decayed to a pointer and &args would have the wrong type, so a local copy is made. Its
    // va_end below runs whether or not the path could be built.
    va_copy(ap, args);
    bool built = RuledPath(fmt, &ap, kIteratePath).put(path, c) && encoded(path);
    va_end(ap);
    if (!built) return QUORZ_ERR;
    if (quorz_debug_level >= QUORZ_LOG_TRACE) {
        char text[8192] = "";
        quorz::term::Tree tree;
        // The path is decoded back from its encoded bytes, version byte included, so the trace
        // shows what is being sent. If that fails, text stays empty and the trace line is still
        // printed.
        if (tree.decode_copy(path.bytes()) == quorz::term::DecodeStatus::Ok)
            format_path(false, &tree.root(), text, sizeof text);
        quorz_trace_raw("TRACE %s %s\n", quorz_op_name(op), text);
    }
    OutTerm term;
    // The request is the tuple {0, flags, path}. The header's 3 must match the number of elements
    // appended after it.
    term.tuple_header(3);
    term.int64(0);
    term.int64(flags);
    // The path was encoded as a term of its own with a leading version byte. That byte is skipped,
    // because a term nested inside another must not carry one.
    term.raw({path.data() + 1, path.size() - 1});
    if (!encoded(term)) return QUORZ_ERR;
    int rv = quorz_send_term(fd, term, op, th);
    if (rv != QUORZ_OK) return rv;
    return quorz_iterate_loop(fd, h, state);
}

// The handler holds the change callback first and the item callback second. Exactly one of them is
// set, which tells the loop which kind of stream it serves.
quorz_iter_handler items(maapi_iterate_fn iter) {
    return {nullptr, iter};
}

quorz_iter_handler changes(maapi_diff_iterate_fn iter) {
    return {iter, nullptr};
}

int resume(int fd, int verdict, const quorz_iter_handler &h, bool have_callback, void *state,
           const char *name) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    // After a stop or suspend verdict no further items are delivered, so only a verdict that walks
    // on needs a callback.
    bool walks_on = verdict != MAAPI_ITER_STOP && verdict != MAAPI_ITER_SUSPEND;
    if (!have_callback && walks_on)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL callback to %s", name);
    return quorz_iterate_resume(fd, verdict, h, state, name);
}

}  // namespace

extern "C" int maapi_viterate(int fd, int th, maapi_iterate_fn iter, int flags, void *state,
                              const char *fmt, va_list args) {
    // iter is passed twice: once wrapped in the handler and once converted to bool, true when it
    // is not null.
    return start_path_iteration(fd, th, MAAPI_ITERATE, "MAAPI_ITERATE", items(iter), iter, flags,
                                state, fmt, args);
}

extern "C" int maapi_iterate(int fd, int th, maapi_iterate_fn iter, int flags, void *state,
                             const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = maapi_viterate(fd, th, iter, flags, state, fmt, args);
    va_end(args);
    return rv;
}

extern "C" int maapi_vkeypath_diff_iterate(int fd, int th, maapi_diff_iterate_fn iter, int flags,
                                           void *state, const char *fmt, va_list args) {
    return start_path_iteration(fd, th, MAAPI_DIFF_IKP_ITER, "MAAPI_DIFF_IKP_ITER", changes(iter),
                                iter, flags, state, fmt, args);
}

extern "C" int maapi_keypath_diff_iterate(int fd, int th, maapi_diff_iterate_fn iter, int flags,
                                          void *state, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = maapi_vkeypath_diff_iterate(fd, th, iter, flags, state, fmt, args);
    va_end(args);
    return rv;
}

extern "C" int maapi_diff_iterate(int fd, int th, maapi_diff_iterate_fn iter, int flags,
                                  void *state) {
    // This iteration has no path and does not go through start_path_iteration, so it repeats the
    // same opening steps: check the library, clear the old error, refuse a null callback.
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (!iter) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL callback to maapi_diff_iterate");
    // A 32-bit 0, then the flags, big-endian.
    auto word = static_cast<uint32_t>(flags);
    // The shifts work on the unsigned copy, so negative flags keep their bit pattern. Flags of
    // 0x102 give the bytes 0 0 0 0 0 0 1 2.
    const char data[8] = {0,
                          0,
                          0,
                          0,
                          static_cast<char>(word >> 24),
                          static_cast<char>(word >> 16),
                          static_cast<char>(word >> 8),
                          static_cast<char>(word)};
    if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw("TRACE MAAPI_DIFF_ITER\n");
    // The eight bytes go out as raw data rather than as an encoded term, hence a different send
    // routine from the one used for path iterations.
    int rv = quorz_send_op_data(fd, MAAPI_DIFF_ITER, data, sizeof data, th);
    if (rv != QUORZ_OK) return rv;
    return quorz_iterate_loop(fd, changes(iter), state);
}

extern "C" int maapi_iterate_resume(int fd, int verdict, maapi_iterate_fn iter, void *state) {
    return resume(fd, verdict, items(iter), iter, state, "MAAPI_ITERATE_RESUME");
}

extern "C" int maapi_diff_iterate_resume(int fd, int verdict, maapi_diff_iterate_fn iter,
                                         void *state) {
    return resume(fd, verdict, changes(iter), iter, state, "MAAPI_DIFF_ITER_RESUME");
}
