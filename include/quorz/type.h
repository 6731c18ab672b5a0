/*
 * Built-in YANG types, their text forms, and the restriction records and
 * validators of derived types.
 *
 * Conventions of this header:
 * - A type is a record of three operations (text to value, value to text,
 *   validation) and a parent. A derived type leaves empty the slots it does
 *   not define; quorz_type_inherit fills them from the parent.
 * - Text conversion follows snprintf rules: never more than size - 1
 *   characters plus a NUL are written, nothing when size is 0, and the result
 *   is the length of the full text.
 * - Values produced from text own their payloads: byte buffers, OID records
 *   and list arrays come from quorz_malloc and are released with
 *   quorz_free_value (see value.h).
 * - The public conversion functions clear the thread's error state first; a
 *   rejected text or value leaves code 5 (QUORZ_ERR_BADTYPE) and a text.
 * - Restriction records and their texts belong to whoever built the type
 *   (the schema loader, or an application building its own restricted types).
 */
#ifndef QUORZ_TYPE_H
#define QUORZ_TYPE_H

#include <stddef.h>
#include <stdint.h>

#include "export.h"
#include "value.h"

QUORZ_BEGIN_DECLS

struct quorz_type;

/* Handed to every type callback. The library sets the two words to 0. A
   failing callback may set errstr to a text from quorz_malloc explaining the
   failure; the library reports it as the error text and frees it. */
struct quorz_type_ctx {
    void *reserved1;
    void *reserved2;
    char *errstr;
};

/* 1 when text (exactly len bytes, not necessarily NUL-terminated) is a valid
   text form and *v was filled, else 0. */
typedef int (*quorz_text_to_value_fn)(struct quorz_type *self, struct quorz_type_ctx *ctx,
                                      const char *text, size_t len, quorz_value_t *v);
/* The length of the full text written snprintf-style into buf, or -1 when the
   value is not of a kind this type prints. When the text is a constant and
   strp is not NULL, *strp is set to it. */
typedef int (*quorz_value_to_text_fn)(struct quorz_type *self, struct quorz_type_ctx *ctx,
                                      const quorz_value_t *v, char *buf, size_t size,
                                      const char **strp);
/* Non-zero when v is acceptable for the type. */
typedef int (*quorz_validate_fn)(struct quorz_type *self, struct quorz_type_ctx *ctx,
                                 const quorz_value_t *v);

struct quorz_type {
    struct quorz_type *parent; /* the type this one derives from, or NULL */
    void *defval;              /* unused, NULL */
    quorz_text_to_value_fn text_to_value;
    quorz_value_to_text_fn value_to_text;
    quorz_validate_fn validate;
    /* Type-specific data (restriction records below); (void *)1 marks a
       user-defined type the application supplies, (void *)-1 a schema type
       that was referenced but never defined. */
    void *opaque;
};

/* The built-in table: entries 0 to 51 are indexed by value kind, 52 to 74 are
   derived built-in types. */
#define QUORZ_NUM_TYPES 75
QUORZ_API extern struct quorz_type quorz_types[QUORZ_NUM_TYPES];

/* The built-in type of that name (exact match), or NULL. */
QUORZ_API struct quorz_type *quorz_find_type(const char *name);
/* The built-in type of a value kind, or NULL when the kind has no text form. */
QUORZ_API struct quorz_type *quorz_type_for_kind(int kind);

/* Converts the NUL-terminated text; QUORZ_OK or QUORZ_ERR (code 5). */
QUORZ_API int quorz_str2val(struct quorz_type *type, const char *text, quorz_value_t *v);
/* Writes the text of v snprintf-style; its full length, or -1 (code 5). A
   negative size counts as 0. */
QUORZ_API int quorz_val2str(struct quorz_type *type, const quorz_value_t *v, char *buf, int size);
/* The constant text of v (enumeration name, boolean word, identity name);
   NULL with code 5 on failure, NULL without error for non-constant texts. */
QUORZ_API const char *quorz_val2str_const(struct quorz_type *type, const quorz_value_t *v);

/* Byte size of the bit set of a bits type above 64 bits, else 0. */
QUORZ_API int quorz_type_bitbig_size(struct quorz_type *type);
/* Fraction digits of a decimal64 type, else 0. */
QUORZ_API int quorz_type_fraction_digits(struct quorz_type *type);

/* Fills the empty slots of type (after those of its parents): text_to_value
   with the parent's conversion followed by this type's validate,
   value_to_text with the parent's, validate with the parent's. */
QUORZ_API void quorz_type_inherit(struct quorz_type *type);

/* Sets ctx->errstr from a printf format (replacing an earlier one) and
   returns -1, so that a value_to_text can fail with a message at once. */
QUORZ_API int quorz_type_ctx_error(struct quorz_type_ctx *ctx, const char *fmt, ...)
    QUORZ_PRINTF(2, 3);

/* ---- Restriction records (the opaque of derived types) ---- */

struct quorz_enum_entry {
    char *name;
    int name_len;
    int32_t value;
};
struct quorz_enum_type {
    struct quorz_enum_entry *entries;
    int count;
};

struct quorz_idref_entry {
    char *full_name;  /* prefix ":" name */
    char *short_name; /* the part after ":", or full_name when not unique */
    uint32_t ns;
    uint32_t id;
};
struct quorz_idref_type {
    struct quorz_idref_entry *entries;
    int count;
};

/* Up to 64 bits: mask_lo/mask_hi hold the 64-bit mask 1 << position. Above
   64 bits: mask_lo holds the position and mask_hi is 0. */
struct quorz_bits_entry {
    char *name;
    int name_len;
    uint32_t mask_lo;
    uint32_t mask_hi;
};
struct quorz_bits_type {
    struct quorz_bits_entry *entries;
    int count;
    int size; /* number of bits */
};

#define QUORZ_RANGE_MIN_INCLUSIVE 0x1
#define QUORZ_RANGE_MAX_INCLUSIVE 0x4
/* A bound of kind C_NOEXISTS is open. */
struct quorz_range {
    quorz_value_t min;
    quorz_value_t max;
    uint8_t flags;
};
struct quorz_number_restriction {
    struct quorz_range *ranges;
    int count;
};

struct quorz_decimal64_type {
    int fraction_digits;
    struct quorz_range *ranges;
    int count;
};

/* Length bounds are read as int32 payloads; C_NOEXISTS is open; both bounds
   are inclusive. */
struct quorz_length_range {
    quorz_value_t min;
    quorz_value_t max;
};
struct quorz_string_restriction {
    struct quorz_length_range *ranges;
    int count;
    void *reserved_word;   /* 0 */
    uint8_t reserved_byte; /* 0 */
};
struct quorz_list_restriction {
    struct quorz_length_range *ranges;
    int count;
};

struct quorz_union_type {
    struct quorz_type **members;
    int count;
};

/* The opaque of a list (leaf-list) type points to this cell. */
struct quorz_list_type {
    struct quorz_type *item;
};

/* One part of a parsed display hint. */
struct quorz_display_hint {
    struct quorz_display_hint *next;
    int star;        /* non-zero: the repeat count is taken from the data */
    int octets;      /* octet count */
    char format;     /* 'a', 't', 'd', 'o' or 'x' */
    char separator;  /* 0 when none */
    char terminator; /* 0 when none */
};

/* Parses hint text (len bytes) into a chain allocated with alloc (each part
   one block). NULL when the hint does not parse or an allocation fails; the
   parts made so far are then released with release. */
QUORZ_API struct quorz_display_hint *quorz_display_hint_parse(const char *hint, size_t len,
                                                              void *(*alloc)(size_t),
                                                              void (*release)(void *));
/* Releases a chain made by quorz_display_hint_parse. */
QUORZ_API void quorz_display_hint_free(struct quorz_display_hint *hint, void (*release)(void *));

/* ---- Validators of derived types ---- */

QUORZ_API int quorz_enum_validate(struct quorz_type *self, struct quorz_type_ctx *ctx,
                                  const quorz_value_t *v);
QUORZ_API int quorz_idref_validate(struct quorz_type *self, struct quorz_type_ctx *ctx,
                                   const quorz_value_t *v);
QUORZ_API int quorz_bits_validate(struct quorz_type *self, struct quorz_type_ctx *ctx,
                                  const quorz_value_t *v);
QUORZ_API int quorz_decimal64_validate(struct quorz_type *self, struct quorz_type_ctx *ctx,
                                       const quorz_value_t *v);
QUORZ_API int quorz_union_validate(struct quorz_type *self, struct quorz_type_ctx *ctx,
                                   const quorz_value_t *v);
QUORZ_API int quorz_list_validate(struct quorz_type *self, struct quorz_type_ctx *ctx,
                                  const quorz_value_t *v);
QUORZ_API int quorz_type_validate_list_restriction(struct quorz_type *self,
                                                   struct quorz_type_ctx *ctx,
                                                   const quorz_value_t *v);
QUORZ_API int quorz_type_validate_string_restriction(struct quorz_type *self,
                                                     struct quorz_type_ctx *ctx,
                                                     const quorz_value_t *v);
QUORZ_API int quorz_type_validate_number_restriction(struct quorz_type *self,
                                                     struct quorz_type_ctx *ctx,
                                                     const quorz_value_t *v);
QUORZ_API int quorz_type_validate_display_hint(struct quorz_type *self, struct quorz_type_ctx *ctx,
                                               const quorz_value_t *v);

QUORZ_END_DECLS

#endif
