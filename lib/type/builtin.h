// The callbacks of the built-in type table, one family per source file. Each
// value_to_text returns -1 for values of a kind it does not print.
#pragma once

#include <quorz/type.h>

#include <cstddef>

#define QUORZ_T2V_(name)                                                              \
    int name##_text_to_value(quorz_type *self, quorz_type_ctx *ctx, const char *text, \
                             std::size_t len, quorz_value_t *v)
#define QUORZ_V2T_(name)                                                                    \
    int name##_value_to_text(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v, \
                             char *buf, std::size_t size, const char **strp)
#define QUORZ_VAL_(name) \
    int name##_validate(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v)
#define QUORZ_TYPE_FAMILY_(name) \
    QUORZ_T2V_(name);            \
    QUORZ_V2T_(name);            \
    QUORZ_VAL_(name)

namespace quorz::type {

// Integers of every width (numbers.cc).
QUORZ_TYPE_FAMILY_(int8);
QUORZ_TYPE_FAMILY_(int16);
QUORZ_TYPE_FAMILY_(int32);
QUORZ_TYPE_FAMILY_(int64);
QUORZ_TYPE_FAMILY_(uint8);
QUORZ_TYPE_FAMILY_(uint16);
QUORZ_TYPE_FAMILY_(uint32);
QUORZ_TYPE_FAMILY_(uint64);
QUORZ_TYPE_FAMILY_(double);
QUORZ_TYPE_FAMILY_(bool);
// "size" (validated as uint64).
QUORZ_T2V_(size);
QUORZ_V2T_(size);

// Strings (strings.cc).
QUORZ_TYPE_FAMILY_(string);
QUORZ_T2V_(normalized_string);
QUORZ_T2V_(token);
QUORZ_VAL_(nmtoken);
QUORZ_VAL_(xml_name);
QUORZ_VAL_(ncname);
QUORZ_VAL_(language);

// Addresses (inet.cc).
QUORZ_TYPE_FAMILY_(ipv4);
QUORZ_TYPE_FAMILY_(ipv6);
QUORZ_TYPE_FAMILY_(ipv4_prefix);
QUORZ_TYPE_FAMILY_(ipv6_prefix);
QUORZ_TYPE_FAMILY_(ipv4_and_plen);
QUORZ_TYPE_FAMILY_(ipv6_and_plen);
QUORZ_TYPE_FAMILY_(dquad);

// Binary encodings (binary.cc).
QUORZ_TYPE_FAMILY_(hex_binary);
QUORZ_TYPE_FAMILY_(hex_string);
QUORZ_T2V_(hex_list);
QUORZ_V2T_(hex_list);
QUORZ_T2V_(octet_list);
QUORZ_V2T_(octet_list);
QUORZ_T2V_(base64);
QUORZ_V2T_(base64);

// OID (oid.cc).
QUORZ_TYPE_FAMILY_(oid);

// Dates, times and durations (datetime.cc, duration.cc).
QUORZ_TYPE_FAMILY_(datetime);
QUORZ_TYPE_FAMILY_(date);
QUORZ_TYPE_FAMILY_(time);
QUORZ_TYPE_FAMILY_(duration);

// QName (qname.cc).
QUORZ_TYPE_FAMILY_(qname);

// Instance identifiers (table.cc forwards to the keypath code).
QUORZ_TYPE_FAMILY_(objref);

// "NO_TYPE": every operation fails.
QUORZ_TYPE_FAMILY_(no_type);

}  // namespace quorz::type
