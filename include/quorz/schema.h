/*
 * The daemon's schema information as loaded into the library: namespaces,
 * schema nodes and the name tables. Loading and freeing are serialised by
 * maapi_load_schemas_lock (see maapi.h); lookups rely on the schema being
 * read-only between loads.
 */
#ifndef QUORZ_SCHEMA_H
#define QUORZ_SCHEMA_H

#include "export.h"
#include "value.h"

QUORZ_BEGIN_DECLS

struct quorz_cs_node;
struct quorz_ns_schema;

QUORZ_END_DECLS

#endif
