// Internal pieces of the value and keypath printers, shared with the path
// formatter.
#pragma once

#include <quorz/schema.h>

#include "path/text_out.h"

void pp_value(TextOut &out, const quorz_value_t *v);
void pp_instance_id(TextOut &out, const quorz_hkeypath_t *kp);
// The type of key k of a list node (or a leaf-list's item type), or NULL.
quorz_type *key_type(const quorz_cs_node *list, int k);
// A key in path form: text keys quoted when needed; other kinds printed by
// type and quoted when the schema knows the list, else with quorz_pp_value.
void pp_key(TextOut &out, const quorz_value_t *v, quorz_type *type, bool schema_known);
