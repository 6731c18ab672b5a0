// An action given as text: the action format and the path format both take
// their arguments from the start of the same argument list.
#include <quorz/path.h>

#include <cstdarg>

#include "maapi/args.h"
#include "maapi/op_table.h"
#include "maapi/rules.h"
#include "wire/ops.h"

using namespace quorz::maapi;

extern "C" int maapi_vrequest_action_str_th(int fd, int th, char **output, const char *cmd_fmt,
                                            const char *path_fmt, va_list args) {
    if (output) *output = nullptr;
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (!cmd_fmt)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL action to maapi_request_action_str_th");
    // The action's text must fit the buffer with its NUL.
    char text[8192];
    va_list ap;
    va_copy(ap, args);
    int n = quorz_format_path(cmd_fmt, text, sizeof text, ap, 0);
    va_end(ap);
    if (n >= static_cast<int>(sizeof text) || (n == 0 && *cmd_fmt))
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Bad action <%s>", cmd_fmt);
    va_copy(ap, args);
    int rv =
        call(Call{fd, MAAPI_REQUEST_ACTION_STR_TH, th, "maapi_request_action_str_th"},
             Tuple(RuledPath(path_fmt, &ap, action_path(th)), BinN(text, n)), ActionText(output));
    va_end(ap);
    return rv;
}

extern "C" int maapi_request_action_str_th(int fd, int th, char **output, const char *cmd_fmt,
                                           const char *path_fmt, ...) {
    va_list args;
    va_start(args, path_fmt);
    int rv = maapi_vrequest_action_str_th(fd, th, output, cmd_fmt, path_fmt, args);
    va_end(args);
    return rv;
}
