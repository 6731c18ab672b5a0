// The bridge's process-wide state and its way out.
#include "bridge.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdlib>

namespace quorz::aaa {

// Built on the first call; every later call returns the same object.
Bridge &bridge() {
    static Bridge b;
    return b;
}

void fatal(int status, const char *fmt, ...) {
    if (fmt && fmt[0]) {
        // vsnprintf cuts a message longer than 1023 bytes, so formatting cannot overrun the
        // buffer.
        char msg[1024];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(msg, sizeof msg, fmt, args);
        va_end(args);
        syslog(LOG_ERR, "%s", msg);
        std::fputs(msg, bridge().log);
        std::fflush(bridge().log);
    }
    closelog();
    std::exit(status);
}

}  // namespace quorz::aaa
