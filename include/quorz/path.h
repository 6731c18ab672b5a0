/*
 * Values and keypaths as text, and path formats.
 *
 * Conventions: every printer writes into a caller buffer with snprintf rules
 * (at most size - 1 characters and a NUL, nothing when size is 0) and returns
 * the length the full text would have. Path formats are printf-like paths:
 * "/servers/server{%s}/port" with the conversions %d %u %s %ip4 %ip6 %x
 * (a pointer to a value) %*x (a count and a value array) and, only at the
 * very start, %h (a keypath) or %*h (a count and a keypath).
 */
#ifndef QUORZ_PATH_H
#define QUORZ_PATH_H

#include <stdarg.h>
#include <stdio.h>

#include "export.h"
#include "schema.h"
#include "value.h"

QUORZ_BEGIN_DECLS

/* A value as text, without schema types (names come from the name table). */
QUORZ_API int quorz_pp_value(char *buf, int size, const quorz_value_t *v);
/* The keypath in path form, "/servers/server{www}/port". */
QUORZ_API int quorz_pp_kpath(char *buf, int size, const quorz_hkeypath_t *kp);
/* Only the top n levels; n = 0 prints "/". */
QUORZ_API int quorz_pp_kpath_len(char *buf, int size, const quorz_hkeypath_t *kp, int n);
/* The keypath in path form to a stream, or to standard error. */
QUORZ_API int quorz_fprint_kpath(FILE *stream, const quorz_hkeypath_t *kp);
QUORZ_API int quorz_print_kpath(const quorz_hkeypath_t *kp);

/* Expands a path format, printing keys by their schema types. */
QUORZ_API int quorz_format_keypath(char *buf, int size, const char *fmt, ...);
QUORZ_API int quorz_vformat_keypath(char *buf, int size, const char *fmt, va_list args);
/* The path text of a format; with drop_keys, conversions inside braces
   produce nothing. 0 when a conversion other than %d stands in brackets. */
QUORZ_API int quorz_format_path(const char *fmt, char *buf, int size, va_list args,
                                int drop_keys);
/* Formats a path (into 8192 bytes) and resolves it to a schema node; NULL
   when it does not fit or does not resolve. */
QUORZ_API struct quorz_cs_node *quorz_find_cs_node_fmt(const struct quorz_cs_node *start,
                                                       const char *fmt, ...);

QUORZ_END_DECLS

#endif
