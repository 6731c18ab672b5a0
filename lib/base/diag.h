// The library core's internal reporting helpers: DEBUG/TRACE output, the
// per-thread error state and the initialisation guard. Every subsystem uses
// these; only ret_err is exported (for modules linked beside the library).
#pragma once

#include <quorz/core.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

// 0 when the library is initialised, else QUORZ_ERR with code 34. The first
// guarded call in a process that never called quorz_init sets up output to
// stderr under the name "amnesiac" and leaves the library unusable for good.
int quorz_check_init();

// Formats the last error text only; returns the length written.
int quorz_set_lasterr(const char *fmt, ...) QUORZ_PRINTF(1, 2);
int quorz_vset_lasterr(const char *fmt, va_list args);
void quorz_set_errno(int code);
// Code 0 and an empty text; the tag pair stays.
void quorz_clear_err();
// Records the (tag, ns) pair of an error reply.
void quorz_set_lasterr_tag(uint32_t tag, uint32_t ns);
int vret_err(int code, const char *fmt, va_list args);

// The INTERNAL ERROR report: printed whatever the debug level; code 18.
int quorz_internal_error(const char *fmt, ...) QUORZ_PRINTF(1, 2);
// Text, DEBUG line and code 45; returns QUORZ_EOF.
int quorz_lost_connection(const char *fmt, ...) QUORZ_PRINTF(1, 2);

// One DEBUG (level 1) or TRACE (level 2) line, syslog priority LOG_ERR.
void quorz_dbg(int level, const char *fmt, ...) QUORZ_PRINTF(2, 3);
// As quorz_dbg, but level 2 lines go to syslog with LOG_DEBUG.
void quorz_trace(int level, const char *fmt, ...) QUORZ_PRINTF(2, 3);
// One output piece with no level test, prefix or newline (LOG_DEBUG).
void quorz_trace_raw(const char *fmt, ...) QUORZ_PRINTF(1, 2);
// At level 2 or above prints " --> QUORZ_OK" (or ERR, EOF, UNKNOWN); returns rv.
int quorz_trace_ret(int rv);
// The header of a protocol-trace line: prefix, local time with
// milliseconds, pid/thread/fd and tag.
void quorz_log_header(FILE *stream, const char *prefix, int fd, const char *tag);

// Sends one output piece to the debug stream, syslog and the user hook.
void quorz_output_piece(int priority, const char *fmt, va_list args);
