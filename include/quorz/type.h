/*
 * Built-in YANG types and their text forms.
 *
 * Conventions: text conversions follow snprintf rules (never more than
 * size - 1 characters plus a NUL; the result is the full length). A rejected
 * text or value leaves code 5 in the thread's error state.
 */
#ifndef QUORZ_TYPE_H
#define QUORZ_TYPE_H

#include "export.h"
#include "value.h"

QUORZ_BEGIN_DECLS

/* The type record; its members come with the type table. */
struct quorz_type;

QUORZ_END_DECLS

#endif
