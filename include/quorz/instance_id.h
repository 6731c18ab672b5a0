/*
 * Instance identifiers: the XPath-like text that names one node of the data
 * tree ("/" prefix ":" name steps with key predicates), turned into keypaths
 * with the loaded schema. The same text is the text form of C_OBJECTREF
 * values (built-in type "instance-identifier").
 *
 * Conventions of this header:
 * - Failures return NULL with the code and text in the calling thread's error
 *   state; a partly built keypath is released.
 * - Keypaths handed out come from quorz_malloc; release them with
 *   quorz_free_hkeypath.
 */
#ifndef QUORZ_INSTANCE_ID_H
#define QUORZ_INSTANCE_ID_H

#include "export.h"
#include "schema.h"
#include "type.h"
#include "value.h"

QUORZ_BEGIN_DECLS

/*
 * Parses the NUL-terminated instance identifier text into a new keypath.
 * Without a start node the text must be absolute and its first step is a
 * top-level node; with one, every step (a leading "/" is optional) is
 * resolved below start. The text may be modified.
 * rows, when not NULL, holds on entry the number of rows that precede the
 * text (they count toward MAXDEPTH) and on success receives that number plus
 * the rows of the new keypath.
 * Codes: 8 for malformed paths and unknown nodes, 5 for bad key predicates
 * and the depth and key-count limits, 20 when memory runs out.
 */
QUORZ_API quorz_hkeypath_t *quorz_instance_id_to_hkeypath(char *text,
                                                          const struct quorz_cs_node *start,
                                                          int *rows);

/*
 * The item type of a leaf-list node: that of the first type along the node's
 * type chain validated as a list. NULL with code 21 ("Not a leaf-list") for
 * other nodes, with code 44 ("Type information not loaded") when the chain
 * has no list type.
 */
QUORZ_API struct quorz_type *quorz_leaf_list_item_type(const struct quorz_cs_node *node);

QUORZ_END_DECLS

#endif
