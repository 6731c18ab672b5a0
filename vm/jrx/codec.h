// Compression of stored forms in compressed tables.
//
// A form of 70 heap bytes or more is encoded in the external term format; a
// short encoding is kept as it is, a longer one is raw-deflated and kept when
// that saves space. A deflated form is a binary of byte 127, the encoded
// length (4 bytes, little-endian) and the deflated bytes.
#pragma once

#include <erl_nif.h>

#include "term.h"
#include "vm_services.h"

namespace jrx {

// Forms below this many heap bytes are never compressed.
inline constexpr std::size_t kCompressMin = 70;
// Encodings whose accounted size (length + 24) is below this are kept as is.
inline constexpr std::size_t kEncodedKeep = 110;
// First byte of a deflated form.
inline constexpr unsigned char kDeflatedMark = 127;

// The form to store for `form` (built in env): the form itself, its encoding
// or its deflated encoding, whichever the rules above choose.
Term compress_form(ErlNifEnv *env, Term form);

// A stored form read back in env. `local` tells whether `term` already lives
// in env (decoded) or is the stored term itself.
struct Expanded {
    Term term;
    bool local;
};

// Reads a stored form back: binaries are decoded (inflated first when
// deflated); anything else is returned unchanged.
Expanded expand_form(ErlNifEnv *env, Term stored);

}  // namespace jrx
