// Path formats without conversions into path terms: every accepted format
// must give a well-formed term.
#include <quorz/core.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "term/tree.h"
#include "path/path_term.h"

namespace {

// Turns the variable arguments into the va_list that quorz_path_to_term takes. The result is held
// in ok so that va_end runs before the return.
bool to_term(quorz::term::Encoder &enc, int *relative, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    bool ok = quorz_path_to_term(enc, relative, fmt, args);
    va_end(args);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        quorz_init("fuzz", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
        return true;
    }();
    (void)ready;
    std::string fmt(reinterpret_cast<const char *>(data), size);
    for (char &c : fmt) {
        // A conversion would fetch an argument that to_term is never given, and a NUL would hide
        // the rest of the input from c_str(). So "a%sb" is tried as "a_sb".
        if (c == '%' || c == '\0') c = '_';  // no conversions
    }
    quorz::term::Encoder enc;
    enc.version();
    // Neither permitted result, so an accepted format that leaves the flag unset traps below.
    int relative = -1;
    if (to_term(enc, &relative, fmt.c_str())) {
        quorz::term::Tree tree;
        if (tree.decode_copy(enc.bytes()) != quorz::term::DecodeStatus::Ok) __builtin_trap();
        if (relative != 0 && relative != 1) __builtin_trap();
    }
    quorz::term::Encoder choice;
    // The result is ignored: this call is run only for crashes and sanitizer reports.
    quorz_choice_path_to_term(choice, fmt.c_str());
    return 0;
}
