// Values, keypaths, tag/value elements and value arrays as terms, both ways.
// Encoders write into a term::Encoder and, on failure, record code 5 and
// leave the encoder rolled back to where they started. Decoders read a
// term::Tree node; decoded buffers point into the tree (see
// quorz_release_decoded_value).
#pragma once

#include <quorz/value.h>

#include "term/encoder.h"
#include "term/term.h"

using quorz::term::Encoder;
using quorz::term::Term;

// Whether a value of this kind may point to memory: C_STR text, buffers,
// qualified names, lists, keypaths and OID records (and any unknown kind).
// The others are held whole in the value, with nothing to copy or release.
constexpr bool quorz_kind_points(uint32_t kind) {
    constexpr uint64_t kPointing =
        uint64_t{1} << C_STR | uint64_t{1} << C_BUF | uint64_t{1} << C_QNAME |
        uint64_t{1} << C_LIST | uint64_t{1} << C_OBJECTREF | uint64_t{1} << C_OID |
        uint64_t{1} << C_BINARY | uint64_t{1} << C_HEXSTR | uint64_t{1} << C_BITBIG;
    return kind >= 64 || (kPointing >> kind & 1) != 0;
}

// Whether the decoder allocates for a value of this kind (list arrays,
// keypaths, OID records): the kinds quorz_release_decoded_value frees.
constexpr bool quorz_decoded_owns(uint32_t kind) {
    return kind == C_LIST || kind == C_OBJECTREF || kind == C_OID;
}

// One value's term. False when the kind has no term or the value cannot be
// sent (code 5 with the reason).
bool val_to_term(Encoder &enc, const quorz_value_t *v);
// n values as a list (tuple false) or a tuple.
bool quorz_values_to_term(Encoder &enc, const quorz_value_t *vs, int n, bool tuple);
// The leaf-first list of a keypath.
bool quorz_hkeypath_to_term(Encoder &enc, const quorz_hkeypath_t *hkp);
// Writes the element terms of the top n rows one after the other, without a
// list header: leaf first (n must be len; row 0 first), or root first (top
// row first) with string keys in their path text form. Returns n, or -1.
int quorz_hkeypath_rows_to_terms(Encoder &enc, const quorz_hkeypath_t *hkp, int n, bool root_first);
bool tag_val_to_term(Encoder &enc, const quorz_tag_value_t *tv);
bool quorz_tag_values_to_term(Encoder &enc, const quorz_tag_value_t *tvs, int n, bool tuple);

// 1 on success, 0 on failure (INTERNAL ERROR, or code 20 when out of memory).
int quorz_term_to_value(const Term &t, quorz_value_t *v);
// A keypath's rows; *owns (when given) tells whether the decoded keypath
// holds memory of its own, that quorz_release_decoded_hkeypath must free.
int quorz_term_to_hkeypath(const Term &t, quorz_hkeypath_t *hkp, bool *owns = nullptr);
// out, or nullptr on failure. allow_bare_tag accepts a bare integer tag.
quorz_tag_value_t *quorz_term_to_tag_value(const Term &t, quorz_tag_value_t *out,
                                           bool allow_bare_tag);
// The number of elements in the list (only the first capacity are decoded),
// 0 for [], -1 on failure.
int quorz_term_to_tag_values(const Term &t, quorz_tag_value_t *out, int capacity);
int quorz_term_to_values(const Term &t, quorz_value_t *out, int capacity);
// A NUL-terminated copy (quorz_malloc) of a binary's bytes or an atom's text.
char *quorz_term_text_dup(const Term &t);
// The text of a binary or an atom into dst (size >= 1), cut to size - 1
// bytes and NUL-terminated; false, with dst empty, for any other term.
bool quorz_term_text_copy(const Term &t, char *dst, std::size_t size);

// quorz_release_decoded_value() for a value of a kind the decoder allocates
// for (quorz_decoded_owns).
void quorz_release_decoded_parts(quorz_value_t *v);
// Frees what the decoder allocated (list arrays, keypaths, OID records) and
// leaves the borrowed buffers alone. Most values own nothing: their release
// is one test, without a call.
inline void quorz_release_decoded_value(quorz_value_t *v) {
    if (quorz_decoded_owns(v->type)) quorz_release_decoded_parts(v);
}
void quorz_release_decoded_hkeypath(quorz_hkeypath_t *hkp);

// Makes a decoded value own the bytes it points to; 0, or -1 when out of
// memory (the value is then released as far as it was copied).
int quorz_value_dup_bufs(quorz_value_t *v);
