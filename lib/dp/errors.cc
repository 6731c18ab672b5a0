// Error records of transaction and database contexts, the set-error
// operations and the error term sent in error replies.
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "dp/dp_internal.h"
#include "value/value_term.h"

namespace quorz::dp {

// Leaves code and tag as they are. The pointers are set to null, so calling it twice on one record
// frees nothing twice.
void error_free_parts(quorz_error *e) {
    std::free(e->text);
    e->text = nullptr;
    std::free(e->info);
    e->info = nullptr;
}

void error_set_text(quorz_error *e, int code, const char *text) {
    error_clear(e);
    e->code = code;
    // A null or empty text is not stored. If strdup fails the text is null too, and error_to_term
    // then writes undefined in its place.
    if (text && *text) e->text = strdup(text);
}

// Shared by the six public functions below. The new info is built in a local variable and attached
// at the very end, so the record never points to a half-made one.
int error_set(quorz_error *e, uint32_t flags, int code, uint32_t ns, uint32_t tag,
              const quorz_tag_value_t *tv, int n, const char *fmt, va_list args) {
    std::free(e->text);
    e->text = nullptr;
    std::free(e->info);
    e->info = nullptr;
    InfoTerm *info = nullptr;
    if (tv && n > 0) {
        quorz::term::Encoder enc;
        // Builds {{hxml, TagValues}, Flags} now, so the caller's tag values are not needed once
        // this returns.
        enc.tuple_header(2);
        enc.tuple_header(2);
        enc.atom("hxml");
        if (!quorz_tag_values_to_term(enc, tv, n, false)) return QUORZ_ERR;
        enc.uint64(flags);
        if (!enc.ok()) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate\n");
        // Length and bytes share one block, which is why a single free of e->info releases
        // everything.
        info = static_cast<InfoTerm *>(quorz_malloc(sizeof(InfoTerm) + enc.size()));
        if (!info) return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate\n");
        info->len = enc.size();
        std::memcpy(info->bytes, enc.data(), enc.size());
    }
    e->code = code;
    e->apptag_ns = ns;
    e->apptag_tag = tag;
    char text[8192];
    // A message longer than 8191 characters is cut. A null format works like an empty one, and an
    // empty result leaves e->text null.
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    if (text[0]) {
        e->text = strdup(text);
        if (!e->text) {
            // The record does not own info yet, so it has to be freed here.
            std::free(info);
            return ret_err(QUORZ_ERR_MALLOC, "Failed to allocate\n");
        }
    }
    e->info = info;
    return QUORZ_OK;
}

void error_to_term(OutTerm &t, quorz_error *e) {
    static const char *const kAtoms[] = {"in_use",        "resource_denied", "inconsistent_value",
                                         "access_denied", "application",     "application_internal",
                                         "proto_usage",   "internal",        "data_missing",
                                         "interrupt"};
    auto *info = static_cast<InfoTerm *>(e->info);
    // The header must match what follows: {Code, Tag, Text}, plus Info as a fourth element when
    // tag values were given.
    t.tuple_header(info ? 4 : 3);
    // The code is the index into kAtoms, so the order of that table matters. Code 0 gives in_use,
    // 9 gives interrupt, and 10 or -1 gives undefined.
    t.atom(e->code >= 0 && e->code <= 9 ? kAtoms[e->code] : "undefined");
    // A tag of 0 means no tag at all, whatever the namespace holds. Otherwise the pair is one cons
    // cell [Ns|Tag].
    if (e->apptag_tag != 0) {
        t.cons_header();
        t.uint64(e->apptag_ns);
        t.uint64(e->apptag_tag);
    } else {
        t.atom("undefined");
    }
    if (e->text) {
        t.binary(std::string_view(e->text));
    } else {
        t.atom("undefined");
    }
    // The bytes were encoded by error_set and form one complete term, so they go in unchanged as
    // the fourth element.
    if (info) t.raw({info->bytes, info->len});
    // Writing the term uses the record up; the next error starts from an empty one.
    error_clear(e);
}

}  // namespace quorz::dp

using quorz::dp::error_set;

// Tag 0 and no tag values, so the daemon gets undefined for the tag and a term of three elements.
extern "C" int quorz_trans_set_error(quorz_trans_ctx *t, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv =
        error_set(&t->error, t->dx->flags, QUORZ_ERRCODE_APPLICATION, 0, 0, nullptr, 0, fmt, args);
    va_end(args);
    return rv;
}

extern "C" int quorz_trans_set_error_code(quorz_trans_ctx *t, int code, uint32_t ns, uint32_t tag,
                                          const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = error_set(&t->error, t->dx->flags, code, ns, tag, nullptr, 0, fmt, args);
    va_end(args);
    return rv;
}

// Null tv or n of 0 or less gives the same result as quorz_trans_set_error_code.
extern "C" int quorz_trans_set_error_info(quorz_trans_ctx *t, int code, uint32_t ns, uint32_t tag,
                                          const quorz_tag_value_t *tv, int n, const char *fmt,
                                          ...) {
    va_list args;
    va_start(args, fmt);
    int rv = error_set(&t->error, t->dx->flags, code, ns, tag, tv, n, fmt, args);
    va_end(args);
    return rv;
}

// The database functions mirror the transaction ones but fill the error record of the database
// context.
extern "C" int quorz_db_set_error(quorz_db_ctx *d, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv =
        error_set(&d->error, d->dx->flags, QUORZ_ERRCODE_APPLICATION, 0, 0, nullptr, 0, fmt, args);
    va_end(args);
    return rv;
}

extern "C" int quorz_db_set_error_code(quorz_db_ctx *d, int code, uint32_t ns, uint32_t tag,
                                       const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = error_set(&d->error, d->dx->flags, code, ns, tag, nullptr, 0, fmt, args);
    va_end(args);
    return rv;
}

extern "C" int quorz_db_set_error_info(quorz_db_ctx *d, int code, uint32_t ns, uint32_t tag,
                                       const quorz_tag_value_t *tv, int n, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = error_set(&d->error, d->dx->flags, code, ns, tag, tv, n, fmt, args);
    va_end(args);
    return rv;
}
