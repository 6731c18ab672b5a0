// Formatted output to a CLI session: the text is formatted once into a
// local buffer, and again into one of its full size when it is longer.
#include <cstdarg>
#include <cstdio>

#include "base/alloc.h"
#include "maapi/args.h"
#include "maapi/op_table.h"
#include "maapi/rules.h"
#include "wire/ops.h"

using namespace quorz::maapi;

extern "C" int maapi_cli_vprintf(int fd, int usid, const char *fmt, va_list args) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (!fmt) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL format to maapi_cli_printf");
    char local[8192];
    va_list ap;
    // vsnprintf uses up the list it is given, so each pass formats from its own copy and args
    // stays intact for the second.
    va_copy(ap, args);
    int n = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (n < 0) return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad format to maapi_cli_printf");
    char *text = local;
    // n excludes the terminating NUL: 8191 bytes still fit in local, while 8192 need the heap
    // buffer of 8193.
    if (n >= static_cast<int>(sizeof local)) {
        text = static_cast<char *>(quorz_malloc(static_cast<std::size_t>(n) + 1));
        if (!text) return QUORZ_ERR;
        va_copy(ap, args);
        std::vsnprintf(text, static_cast<std::size_t>(n) + 1, fmt, ap);
        va_end(ap);
    }
    // BinN holds only the pointer and the length, so text must stay valid until call() returns;
    // the explicit n also keeps any NUL bytes that %c produced.
    int rv = call(Call{fd, MAAPI_CLI_WRITE, kNoTh, "maapi_cli_printf"},
                  Tuple(Int(usid), BinN(text, n)), Status());
    if (text != local) quorz::mem::release(text);
    return rv;
}

extern "C" int maapi_cli_printf(int fd, int usid, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = maapi_cli_vprintf(fd, usid, fmt, args);
    va_end(args);
    return rv;
}
