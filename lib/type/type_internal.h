// Internal seams of the type subsystem: error reporting of failed conversions,
// the conversions of schema-derived types (attached by the schema loader), and
// the schema lookups that QName conversion needs.
#pragma once

#include <quorz/type.h>

#include <cstddef>
#include <cstdint>

// A type conversion failed: a message the callback left in ctx->errstr
// becomes the error text (code 5) and is freed; otherwise, when quorz_errno is
// still 0, default_text becomes the error text (code 5).
void quorz_type_error(quorz_type_ctx *ctx, const char *default_text);

// Lookups into the loaded schema that QName conversion needs. The schema
// loader installs them after a load (and NULL on free); they must be safe to
// call from any thread while the schema is installed.
struct quorz_type_schema_lookup {
    // URI of the published namespace with this prefix (len bytes), or NULL.
    const char *(*prefix_to_uri)(const char *prefix, std::size_t len);
    // Prefix of the published namespace with this URI (len bytes), or NULL.
    const char *(*uri_to_prefix)(const char *uri, std::size_t len);
    // Name hash of a NUL-terminated name, 0 when unknown.
    uint32_t (*str2hash)(const char *name);
};
// Installs the lookups (the record must outlive its installation); NULL
// removes them, after which QName conversion fails.
void quorz_type_set_schema_lookup(const quorz_type_schema_lookup *lookup);
const quorz_type_schema_lookup *quorz_type_schema_lookup_get();

// The instance-identifier text form of C_OBJECTREF values (built-in entry
// 34) needs the schema: the schema layer hands its conversions over here.
// Until it has, the entry fails with "Type information not loaded".
struct quorz_type_objref_forms {
    int (*text_to_value)(quorz_type *self, quorz_type_ctx *ctx, const char *text, std::size_t len,
                         quorz_value_t *v);
    int (*value_to_text)(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v, char *buf,
                         std::size_t size, const char **strp);
};
// Installs the forms (the record must outlive the process's use of them).
void quorz_type_set_objref_forms(const quorz_type_objref_forms *forms);
const quorz_type_objref_forms *quorz_type_objref_forms_get();

// Sets up the built-in type table; idempotent and thread-safe. It also runs
// when the library is loaded.
void quorz_init_types();

// Conversions of schema-derived types. The opaque of each type holds the
// restriction record named (quorz_bits_type, quorz_decimal64_type,
// quorz_enum_type, quorz_list_type, quorz_union_type, quorz_idref_type, or a
// quorz_display_hint chain).
int quorz_bits_text_to_value(quorz_type *, quorz_type_ctx *, const char *, std::size_t,
                             quorz_value_t *);
int quorz_bits_value_to_text(quorz_type *, quorz_type_ctx *, const quorz_value_t *, char *,
                             std::size_t, const char **);
int quorz_decimal64_text_to_value(quorz_type *, quorz_type_ctx *, const char *, std::size_t,
                                  quorz_value_t *);
int quorz_decimal64_value_to_text(quorz_type *, quorz_type_ctx *, const quorz_value_t *, char *,
                                  std::size_t, const char **);
int quorz_enum_text_to_value(quorz_type *, quorz_type_ctx *, const char *, std::size_t,
                             quorz_value_t *);
int quorz_enum_value_to_text(quorz_type *, quorz_type_ctx *, const quorz_value_t *, char *,
                             std::size_t, const char **);
int quorz_list_text_to_value(quorz_type *, quorz_type_ctx *, const char *, std::size_t,
                             quorz_value_t *);
int quorz_list_value_to_text(quorz_type *, quorz_type_ctx *, const quorz_value_t *, char *,
                             std::size_t, const char **);
int quorz_union_text_to_value(quorz_type *, quorz_type_ctx *, const char *, std::size_t,
                              quorz_value_t *);
int quorz_union_value_to_text(quorz_type *, quorz_type_ctx *, const quorz_value_t *, char *,
                              std::size_t, const char **);
int quorz_idref_text_to_value(quorz_type *, quorz_type_ctx *, const char *, std::size_t,
                              quorz_value_t *);
int quorz_idref_value_to_text(quorz_type *, quorz_type_ctx *, const quorz_value_t *, char *,
                              std::size_t, const char **);
int quorz_display_hint_text_to_value(quorz_type *, quorz_type_ctx *, const char *, std::size_t,
                                     quorz_value_t *);
int quorz_display_hint_value_to_text(quorz_type *, quorz_type_ctx *, const quorz_value_t *, char *,
                                     std::size_t, const char **);

// The schema conversions and validators in the order the shared schema file
// numbers them (slot number = index + 1; 0 means an empty slot).
extern const quorz_text_to_value_fn quorz_schema_text_to_value_fns[7];
extern const quorz_value_to_text_fn quorz_schema_value_to_text_fns[7];
extern const quorz_validate_fn quorz_schema_validate_fns[10];
