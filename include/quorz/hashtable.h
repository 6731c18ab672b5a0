/*
 * The chained hash table behind every keyed lookup of the library: the schema
 * name tables, the per-namespace type tables, the tables inside a shared
 * schema file and the user-session table of a daemon context.
 *
 * Conventions of this header:
 * - Keys and values are opaque pointers (or integers stored in pointers). The
 *   table never copies or frees a key itself: when an entry leaves the table
 *   it calls destroy_key(key, user_data); values are released only by
 *   quorz_ht_destroy with free_values set, through the table's release.
 * - Every block the table owns (the record, the bucket array, the entries)
 *   comes from the table's alloc and goes back through its release, so a
 *   table can live on the heap or inside a shared mapping.
 * - Creation and insertion report failure only by their result (NULL, 0);
 *   they leave the thread's error state alone. A failed growth is silent and
 *   leaves a working table.
 * - The table has no lock; its user serialises writers against readers.
 * - The record layout is fixed: a shared schema file stores it as is.
 */
#ifndef QUORZ_HASHTABLE_H
#define QUORZ_HASHTABLE_H

#include <stddef.h>
#include <stdint.h>

#include "export.h"

QUORZ_BEGIN_DECLS

/* Key hash, before the table's own mixing step. */
typedef uint32_t (*quorz_ht_hash_fn)(const void *key);
/* Non-zero when the two keys are equal. */
typedef int (*quorz_ht_equal_fn)(const void *a, const void *b);
/* Returns size bytes of memory or NULL. */
typedef void *(*quorz_ht_alloc_fn)(size_t size);
/* Releases memory obtained from the matching alloc. */
typedef void (*quorz_ht_release_fn)(void *p);
/* Called with every key that leaves the table. */
typedef void (*quorz_ht_destroy_key_fn)(void *key, void *user_data);

typedef struct quorz_ht_entry {
    void *key;
    void *value;
    uint32_t hash; /* the mixed hash of key; growth never rehashes */
    struct quorz_ht_entry *next;
} quorz_ht_entry;

typedef struct quorz_hashtable {
    uint32_t size;            /* bucket count, always one of the table primes */
    quorz_ht_entry **buckets; /* size chain heads; NULL for an empty bucket */
    uint32_t count;           /* entries */
    uint32_t load_limit;      /* the table grows when count exceeds this */
    uint32_t prime_index;     /* index of size among the primes */
    quorz_ht_hash_fn hash;
    quorz_ht_equal_fn equal;
    quorz_ht_alloc_fn alloc;
    quorz_ht_release_fn release;
    quorz_ht_destroy_key_fn destroy_key; /* never NULL: a no-op when none */
    void *user_data;                     /* second argument of destroy_key */
} quorz_hashtable;

/*
 * A new empty table whose bucket count is the first table prime strictly
 * above min_size (53 for 0 .. 52). NULL when min_size exceeds 0x40000000 or
 * alloc fails. A NULL destroy_key means nothing is done with leaving keys.
 */
QUORZ_API quorz_hashtable *quorz_ht_create(uint32_t min_size, quorz_ht_hash_fn hash,
                                           quorz_ht_equal_fn equal, quorz_ht_alloc_fn alloc,
                                           quorz_ht_release_fn release,
                                           quorz_ht_destroy_key_fn destroy_key, void *user_data);

/* quorz_ht_create on the standard heap, without destroy_key. */
QUORZ_API quorz_hashtable *quorz_ht_create_std(uint32_t min_size, quorz_ht_hash_fn hash,
                                               quorz_ht_equal_fn equal);

/*
 * Replaces the callbacks of an existing table and leaves its contents alone;
 * used on tables mapped from a shared schema file, whose stored callback
 * addresses belong to the process that wrote the file.
 */
QUORZ_API void quorz_ht_set_callbacks(quorz_hashtable *table, quorz_ht_hash_fn hash,
                                      quorz_ht_equal_fn equal, quorz_ht_alloc_fn alloc,
                                      quorz_ht_release_fn release,
                                      quorz_ht_destroy_key_fn destroy_key, void *user_data);

/*
 * Adds an entry; -1 on success, 0 when the entry cannot be allocated (the
 * table is then unchanged apart from a possible growth). An equal key already
 * present is kept: the new entry is found first.
 */
QUORZ_API int quorz_ht_insert(quorz_hashtable *table, void *key, void *value);

/* The value of the newest entry whose key equals key, or NULL. */
QUORZ_API void *quorz_ht_search(const quorz_hashtable *table, const void *key);

/*
 * Removes the newest entry whose key equals key, calls destroy_key on its key
 * and returns its value (not released); NULL when there is none.
 */
QUORZ_API void *quorz_ht_remove(quorz_hashtable *table, const void *key);

/* The number of entries. */
QUORZ_API uint32_t quorz_ht_count(const quorz_hashtable *table);

/*
 * Calls destroy_key on every key, releases every value through release when
 * free_values is non-zero, and releases the entries, the buckets and the
 * table itself.
 */
QUORZ_API void quorz_ht_destroy(quorz_hashtable *table, int free_values);

/* Keys that are integers or pointers compared by identity: the hash is the
   low 32 bits of the key, equality is identity. */
QUORZ_API uint32_t quorz_ht_int_hash(const void *key);
QUORZ_API int quorz_ht_int_equal(const void *a, const void *b);

/* Keys that are NUL-terminated texts. The hash of the empty text is 0. */
QUORZ_API uint32_t quorz_str_hash(const void *text);
QUORZ_API int quorz_str_equal(const void *a, const void *b);

QUORZ_END_DECLS

#endif
