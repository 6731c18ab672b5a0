// Diagnostic output: DEBUG and TRACE lines, raw pieces, INTERNAL ERROR
// reports, protocol-trace headers. Every piece goes to the debug stream, to
// syslog (assembled into whole lines per thread) and to the user hook.
#include <pthread.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/alloc.h"
#include "base/diag.h"

namespace {

// Formats printf-style messages and hands them to the output sinks. The line functions go through
// vline, which tests the debug level and picks the prefix, and emit_line, which builds the
// complete text; raw pieces skip both. The two routes meet in quorz_output_piece. DEBUG lines get
// a newline added but TRACE messages do not, so later pieces can continue them, and the per-thread
// syslog buffer joins such parts again. Internal errors bypass this route and write to the sinks
// directly.
constexpr std::size_t kLineBuffer = 8192;
constexpr std::size_t kSyslogBuffer = 1024;

// The pieces of one syslog record, collected until a newline or until the
// buffer is full, so that a TRACE line written in parts is sent as one.
class SyslogLine {
  public:
    SyslogLine() = default;
    SyslogLine(const SyslogLine &) = delete;
    SyslogLine &operator=(const SyslogLine &) = delete;
    ~SyslogLine() { quorz::mem::release(buf_); }

    void append(int priority, const char *fmt, va_list args) {
        if (!buf_) {
            buf_ = static_cast<char *>(quorz::mem::allocate(kSyslogBuffer));
            // Without a buffer this piece is left out of syslog; the next one tries the allocation
            // again.
            if (!buf_) return;
            buf_[0] = '\0';
            len_ = 0;
        }
        std::size_t room = kSyslogBuffer - len_;
        int n = std::vsnprintf(buf_ + len_, room, fmt, args);
        if (n < 0) return;
        // vsnprintf returns the full length even when it cuts. With 1000 characters held and a
        // piece of 100, room is 24, so 23 are stored, wanted is 1100, len_ becomes 1023 and the
        // record is sent at once.
        std::size_t wanted = len_ + static_cast<std::size_t>(n);
        len_ = wanted < kSyslogBuffer ? wanted : kSyslogBuffer - 1;
        if (wanted > kSyslogBuffer - 1 || (len_ > 0 && buf_[len_ - 1] == '\n')) {
            // The whole record takes the priority of the piece that completes it.
            syslog(priority, "%s", buf_);
            buf_[0] = '\0';
            len_ = 0;
        }
    }

  private:
    char *buf_ = nullptr;
    std::size_t len_ = 0;
};

thread_local SyslogLine t_syslog_line;

void piece(int priority, const char *fmt, ...) QUORZ_PRINTF(2, 3);
void piece(int priority, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    quorz_output_piece(priority, fmt, args);
    va_end(args);
}

// Formats prefix, message and optional newline and emits it as one piece.
void emit_line(int priority, const char *prefix, bool newline, const char *fmt, va_list args) {
    char stack[kLineBuffer];
    std::size_t plen = std::strlen(prefix);
    std::memcpy(stack, prefix, plen);
    va_list again;
    // The first vsnprintf uses up args, so a second pass into the heap block needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(stack + plen, sizeof stack - plen, fmt, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::size_t total = plen + static_cast<std::size_t>(n) + (newline ? 1 : 0);
    char *text = stack;
    std::size_t cap = sizeof stack;
    char *heap = nullptr;
    // The extra byte is the terminator. With the 6-character prefix and a newline, a message of
    // 8184 characters needs exactly 8192 bytes and stays on the stack; one of 8185 needs 8193 and
    // moves to the heap. If that allocation fails, the cut text on the stack is used.
    if (total + 1 > sizeof stack) {
        heap = static_cast<char *>(quorz::mem::allocate(total + 1));
        if (heap) {
            std::memcpy(heap, prefix, plen);
            std::vsnprintf(heap + plen, total + 1 - plen, fmt, again);
            text = heap;
            cap = total + 1;
        }
    }
    va_end(again);
    if (newline) {
        std::size_t end = std::strlen(text);
        // A heap block has room for the newline. A stack text that was cut has end 8191, so the
        // newline replaces its last character at 8190 and the terminator stays at 8191.
        if (end + 1 < cap) {
            text[end] = '\n';
            text[end + 1] = '\0';
        } else {
            text[cap - 2] = '\n';  // truncated: keep the line a line
        }
    }
    // The finished text is passed as an argument, so percent signs in it are not read as
    // conversions, and the user hook sees the format "%s".
    piece(priority, "%s", text);
    quorz::mem::release(heap);
}

void vline(unsigned level, int priority, const char *fmt, va_list args) {
    // A message of level 0 passes at any setting and is printed as DEBUG.
    if (quorz_debug_level < level) return;
    if (level <= QUORZ_LOG_DEBUG) {
        emit_line(priority, "DEBUG ", true, fmt, args);
    } else {
        emit_line(priority, "TRACE ", false, fmt, args);
    }
}

}  // namespace

// Each sink walks its own copy, because a va_list that has been used cannot be read again. The
// caller's list is left unread and remains the caller's to end.
void quorz_output_piece(int priority, const char *fmt, va_list args) {
    if (quorz_debug_stream) {
        va_list copy;
        va_copy(copy, args);
        std::vfprintf(quorz_debug_stream, fmt, copy);
        va_end(copy);
    }
    if (quorz_lib_use_syslog) {
        va_list copy;
        va_copy(copy, args);
        t_syslog_line.append(priority, fmt, copy);
        va_end(copy);
    }
    if (quorz_log_hook_t hook = quorz_user_log_hook) {
        va_list copy;
        va_copy(copy, args);
        hook(priority, fmt, copy);
        va_end(copy);
    }
}

void quorz_dbg(int level, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vline(static_cast<unsigned>(level), LOG_ERR, fmt, args);
    va_end(args);
}

void quorz_trace(int level, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vline(static_cast<unsigned>(level), level >= QUORZ_LOG_TRACE ? LOG_DEBUG : LOG_ERR, fmt, args);
    va_end(args);
}

void quorz_trace_raw(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    quorz_output_piece(LOG_DEBUG, fmt, args);
    va_end(args);
}

int quorz_trace_ret(int rv) {
    if (quorz_debug_level >= QUORZ_LOG_TRACE) {
        const char *name = rv == QUORZ_OK    ? "QUORZ_OK"
                           : rv == QUORZ_ERR ? "QUORZ_ERR"
                           : rv == QUORZ_EOF ? "QUORZ_EOF"
                                             : "UNKNOWN";
        quorz_trace_raw(" --> %s\n", name);
    }
    return rv;
}

int quorz_internal_error(const char *fmt, ...) {
    // With no message only the code is set: nothing is printed, and the last error text stays as
    // it was.
    if (fmt == nullptr || fmt[0] == '\0') {
        quorz_set_errno(QUORZ_ERR_INTERNAL);
        return QUORZ_ERR;
    }
    char msg[kLineBuffer];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, args);
    va_end(args);
    // Falls back to stderr, whereas quorz_output_piece writes to no stream when none is set.
    std::fprintf(quorz_debug_stream ? quorz_debug_stream : stderr, "INTERNAL ERROR: %s\n", msg);
    // Sent directly, so a partial record waiting in this thread's syslog buffer is neither flushed
    // nor mixed in.
    if (quorz_lib_use_syslog) syslog(LOG_CRIT, "INTERNAL ERROR: %s", msg);
    if (quorz_log_hook_t hook = quorz_user_log_hook) {
        // The list is started afresh for the hook, which gets the original format and arguments
        // rather than msg, and so is not bound by the 8191 characters msg can hold.
        va_start(args, fmt);
        hook(LOG_CRIT, fmt, args);
        va_end(args);
    }
    // The state is set directly because vret_err would also print the message as a DEBUG line.
    quorz_set_lasterr("%s", msg);
    quorz_set_errno(QUORZ_ERR_INTERNAL);
    return QUORZ_ERR;
}

int quorz_lost_connection(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vret_err(QUORZ_ERR_LOST_CONNECTION, fmt, args);
    va_end(args);
    // The QUORZ_ERR from vret_err is dropped, so callers can tell a lost connection by the return
    // value alone.
    return QUORZ_EOF;
}

void quorz_log_header(FILE *stream, const char *prefix, int fd, const char *tag) {
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    time_t secs = now.tv_sec;
    localtime_r(&secs, &local);
    // Microseconds are cut to milliseconds and padded to three digits: 45678 prints as 045. The
    // header ends in a space with no newline, so the caller continues the same line.
    std::fprintf(stream, "%s %d-%s-%d::%.2d:%.2d:%.2d.%.3d %lu/%x/%d %s ", prefix, local.tm_mday,
                 kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                 local.tm_sec, static_cast<int>(now.tv_usec / 1000),
                 static_cast<unsigned long>(getpid()),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(pthread_self())), fd, tag);
}
