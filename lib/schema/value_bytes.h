// Values kept in schema memory hold their kind's fields and nothing else.
#pragma once

#include <quorz/value.h>

namespace quorz::schema {

// Zeroes every byte of v that its kind does not use (padding, the rest of the
// payload union), in v and in the values its list or keypath holds. Decoders
// fill only the fields of a kind and leave the other bytes as they found
// them; schema memory may be written to a file, which must not carry stray
// bytes of the writing process.
void clear_unused_bytes(quorz_value_t *v);

}  // namespace quorz::schema
