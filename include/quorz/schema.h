/*
 * The daemon's schema information as loaded into the library: namespaces,
 * one node tree per namespace (containers, lists, leaves, choices, cases),
 * the namespaces' derived types, the name tables between name texts and the
 * 32-bit name hashes, and the namespace maps of mount points.
 *
 * Conventions of this header:
 * - quorz_load_schemas replaces the whole process-wide state; a failed load
 *   leaves the previous state in place. Loading and freeing hold
 *   maapi_load_schemas_lock.
 * - Lookups take no lock: the state is read-only between loads, and records
 *   and texts they return stay valid until the next load or free. Do not load
 *   or free while other threads look things up.
 * - Failures return QUORZ_ERR (or NULL) with the code and text in the
 *   calling thread's error state.
 */
#ifndef QUORZ_SCHEMA_H
#define QUORZ_SCHEMA_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "export.h"
#include "hashtable.h"
#include "type.h"
#include "value.h"

QUORZ_BEGIN_DECLS

/* Node flags the library interprets; other bits are kept as sent. */
#define QUORZ_CS_IS_LIST 0x1
#define QUORZ_CS_NOT_DATA_A 0x8 /* neither counted as data node nor entered */
#define QUORZ_CS_NOT_DATA_B 0x40
#define QUORZ_CS_IS_LEAF_LIST 0x2000
#define QUORZ_CS_MOUNT_POINT 0x8000
#define QUORZ_CS_IS_STRING 0x10000 /* values handled as text (C_BUF) */

/* Loading only the listed namespaces, then the name tables too. */
#define QUORZ_LOAD_SCHEMA_HASH 0x10000

struct quorz_cs_choice;
struct quorz_cs_case;

struct quorz_cs_meta_data {
    char *key;   /* NULL in the closing pair */
    char *value; /* may be NULL */
};

struct quorz_cs_node {
    uint32_t tag; /* 0 matches any tag in child lookups */
    uint32_t ns;
    uint32_t *keys; /* list: key leaf tags ending with 0; else NULL */
    int32_t num_a;
    int32_t num_b;
    uint32_t vtype;          /* value kind of a leaf's values */
    struct quorz_type *type; /* the leaf's type or NULL */
    quorz_value_t *defval;   /* default value or NULL */
    struct quorz_cs_choice *choices;
    uint32_t flags;
    uint8_t cmp;
    struct quorz_cs_meta_data *meta_data; /* ends with a (NULL, NULL) pair */
    struct quorz_cs_node *parent;
    struct quorz_cs_node *children;
    struct quorz_cs_node *next;
    void *opaque; /* for applications; NULL after loading */
};

struct quorz_cs_choice {
    uint32_t tag;
    uint32_t ns;
    int32_t num;
    struct quorz_cs_case *default_case;
    struct quorz_cs_node *parent; /* the node the choice is directly under */
    struct quorz_cs_case *cases;
    struct quorz_cs_choice *next;
    struct quorz_cs_case *parent_case; /* the case it is nested in */
};

struct quorz_cs_case {
    uint32_t tag;
    uint32_t ns;
    struct quorz_cs_node *first;
    struct quorz_cs_node *last;
    struct quorz_cs_choice *parent;
    struct quorz_cs_case *next;
    struct quorz_cs_choice *choices;
};

struct quorz_ns_type_entry {
    char *name;
    struct quorz_type *type;
};

struct quorz_ns_schema {
    uint32_t hash;
    char *uri;
    char *prefix;
    char *ns_text4; /* NULL when absent */
    char *ns_text5;
    struct quorz_cs_node *root;
    int has_tree;
    struct quorz_ns_type_entry *types;
    int ntypes;
};

struct quorz_nsinfo {
    const char *uri;
    const char *prefix;
    uint32_t hash;
    const char *ns_text4;
    const char *ns_text5;
};

struct quorz_mount_map {
    uint32_t id_a;
    uint32_t id_b;
    quorz_hashtable *hash2prefix;
    quorz_hashtable *prefix2hash;
};

/* Name tables: hash -> text and text -> hash. */
QUORZ_API extern quorz_hashtable *hash2str_tab;
QUORZ_API extern quorz_hashtable *str2hash_tab;
QUORZ_API extern int quorz_hashtables_mmapped;

/* Loads every namespace, then the mount maps, then the name tables, over a
   management socket of its own to the daemon at addr. */
QUORZ_API int quorz_load_schemas(const struct sockaddr *addr, socklen_t addrlen);
/* Loads only the listed namespaces (hash and number per namespace); with
   QUORZ_LOAD_SCHEMA_HASH in flags the name tables too. No mount maps. */
QUORZ_API int quorz_load_schemas_list(const struct sockaddr *addr, socklen_t addrlen, int flags,
                                      const uint32_t *nshash, const int *nsflags, int count);
/* Empties the schema state and the name tables, and unmaps a mapped schema
   file. */
QUORZ_API void quorz_free_schemas(void);

/*
 * Shared schema file. One process writes the whole schema state into a file
 * that is valid at one fixed address; other processes of the same library
 * version map it there and use the schema at once:
 *
 *   writer:  quorz_mmap_schemas_setup(addr, 0, path, QUORZ_MMAP_SCHEMAS_FIXED_ADDR);
 *            quorz_load_schemas(addr, addrlen);   (writes and finishes the file)
 *   readers: quorz_mmap_schemas(path);
 *
 * The writer builds the file beside path and renames it over path when it is
 * complete, so that readers never see a partial file and processes that have
 * the previous file mapped keep it intact. Anything else that replaces the
 * file must do the same: a mapping shows the file's own pages, and a file
 * changed or cut short in place breaks every process that has it mapped.
 * Choose an address range that is free in every reader: a reader never maps
 * over an existing mapping.
 */
/* With this flag the file and its mapping are exactly size bytes and never
   grow; a schema that does not fit fails the load. */
#define QUORZ_MMAP_SCHEMAS_KEEP_SIZE 1
/* Map exactly at addr (else addr is a hint and the file records where the
   mapping landed). */
#define QUORZ_MMAP_SCHEMAS_FIXED_ADDR 2

/* Prepares path to receive the next schema load (quorz_load_schemas or
   quorz_load_schemas_list) instead of the heap. Drops the current schema
   state; after that load the writing process has no schema loaded. */
QUORZ_API int quorz_mmap_schemas_setup(void *addr, size_t size, const char *path, int flags);
/* Replaces the schema state with the contents of the schema file at path,
   mapped privately at the address it was written for. A file of another
   architecture or library version, a damaged or incomplete file, or an
   address range already in use is refused, and the current schema stays. */
QUORZ_API int quorz_mmap_schemas(const char *path);

/* The published namespaces (those that came with a node tree): their count;
 *list is set when it is not 0. */
QUORZ_API int quorz_get_nslist(struct quorz_nsinfo **list);
QUORZ_API uint32_t quorz_str2hash(const char *text);
QUORZ_API char *quorz_hash2str(uint32_t hash);
QUORZ_API char *quorz_xmltag2str(uint32_t ns, uint32_t tag);
QUORZ_API char *quorz_ns2prefix(uint32_t ns);
QUORZ_API struct quorz_cs_node *quorz_find_cs_root(uint32_t ns);
QUORZ_API struct quorz_type *quorz_find_ns_type(uint32_t ns, const char *name);

QUORZ_API struct quorz_cs_node *quorz_find_cs_node_child(const struct quorz_cs_node *parent,
                                                         uint32_t tag, uint32_t ns);
/* The node of the element n levels below the top of kp (n = len: the node the
   path ends at); NULL when n exceeds len or nothing matches. */
QUORZ_API struct quorz_cs_node *find_val_schema(const quorz_hkeypath_t *kp, int n);
/* The node a path text names, absolute or relative to start. */
QUORZ_API struct quorz_cs_node *quorz_find_cs_node_path(const struct quorz_cs_node *start,
                                                        const char *path);

/* Attach an application's type to a type the schema declares user-defined. */
QUORZ_API int quorz_register_node_type(struct quorz_cs_node *node, struct quorz_type *type);
QUORZ_API int quorz_register_ns_type(uint32_t ns, const char *name, struct quorz_type *type);

QUORZ_END_DECLS

#endif
