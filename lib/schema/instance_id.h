// Instance identifiers inside the library: parsing a text of known length and
// building the text form of a keypath.
#pragma once

#include <quorz/schema.h>
#include <quorz/type.h>
#include <quorz/value.h>

#include <string>
#include <string_view>

namespace quorz::schema {

// Parses all bytes of text (a NUL byte is an ordinary, invalid character)
// into a new keypath from quorz_malloc, as quorz_instance_id_to_hkeypath
// does. NULL with the thread's error set on failure.
quorz_hkeypath_t *parse_instance_id(std::string_view text, const quorz_cs_node *start, int *rows);

// Appends the instance-identifier text form of kp ("/p:name[p:key='v']...")
// to out. Returns 0, or -1 with the reason in ctx->errstr (from quorz_malloc).
int instance_id_text(quorz_type_ctx *ctx, const quorz_hkeypath_t *kp, std::string &out);

}  // namespace quorz::schema
