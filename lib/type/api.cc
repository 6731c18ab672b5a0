// The public conversion entry points and the reporting of failed conversions.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag.h"
#include "type/type_internal.h"

namespace {

// Converts between text and values through the callbacks of the given type. The three conversion
// calls clear the last error, run the callback with a fresh context on the stack, and turn a
// failure into a library error. A message left in the context's errstr is heap memory, so it is
// freed on success and consumed by the error report on failure. The two size queries at the end
// call no callback: they search the parent chain for a known validator and read that type's opaque
// data.
constexpr const char *kNoType = "Invalid type reference";
constexpr const char *kBadString = "Invalid string for type";
constexpr const char *kBadValue = "Invalid value for type";

// Follows parent links to the first type validated by fn.
const quorz_type *find_by_validator(const quorz_type *t, quorz_validate_fn fn) {
    // The step limit ends the search with nullptr even if the parent links form a loop.
    for (int depth = 0; t && depth < 256; ++depth, t = t->parent)
        if (t->validate == fn) return t;
    return nullptr;
}

// Reports a failed value_to_text and returns -1.
int value_failure(quorz_type_ctx *ctx) {
    quorz_type_error(ctx, kBadValue);
    return -1;
}

}  // namespace

void quorz_type_error(quorz_type_ctx *ctx, const char *default_text) {
    // The callback's own message wins, then an error already raised in quorz_errno, and
    // default_text comes last. The pointer is cleared after the free so that a second report
    // cannot reuse it.
    if (ctx && ctx->errstr) {
        ret_err(QUORZ_ERR_BADTYPE, "%s", ctx->errstr);
        std::free(ctx->errstr);
        ctx->errstr = nullptr;
    } else if (quorz_errno == 0) {
        ret_err(QUORZ_ERR_BADTYPE, "%s", default_text);
    }
}

int quorz_type_ctx_error(quorz_type_ctx *ctx, const char *fmt, ...) {
    if (!ctx || !fmt) return -1;
    va_list args, again;
    va_start(args, fmt);
    // The measuring call below uses up args, so the real formatting needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (n >= 0) {
        auto *text = static_cast<char *>(quorz_malloc(static_cast<std::size_t>(n) + 1));
        if (text) {
            // Formatted before the old message is freed, because an argument may point into that
            // message.
            std::vsnprintf(text, static_cast<std::size_t>(n) + 1, fmt, again);
            std::free(ctx->errstr);
            ctx->errstr = text;
        }
    }
    va_end(again);
    return -1;
}

int quorz_str2val(quorz_type *type, const char *text, quorz_value_t *v) {
    quorz_clear_err();
    if (!type) return ret_err(QUORZ_ERR_BADTYPE, "%s", kNoType);
    quorz_type_ctx ctx = {nullptr, nullptr, nullptr};
    // Nonzero means success here, while value_to_text signals failure with a negative length.
    if (text && v && type->text_to_value &&
        type->text_to_value(type, &ctx, text, std::strlen(text), v)) {
        if (ctx.errstr) std::free(ctx.errstr);
        return QUORZ_OK;
    }
    quorz_type_error(&ctx, kBadString);
    return QUORZ_ERR;
}

int quorz_val2str(quorz_type *type, const quorz_value_t *v, char *buf, int size) {
    quorz_clear_err();
    if (!type) return ret_err(QUORZ_ERR_BADTYPE, "%s", kNoType);
    quorz_type_ctx ctx = {nullptr, nullptr, nullptr};
    // A negative size counts as 0 instead of wrapping to a huge unsigned value.
    std::size_t n = size > 0 ? static_cast<std::size_t>(size) : 0;
    int len = v && type->value_to_text ? type->value_to_text(type, &ctx, v, buf, n, nullptr) : -1;
    if (len < 0) return value_failure(&ctx);
    if (ctx.errstr) std::free(ctx.errstr);
    return len;
}

const char *quorz_val2str_const(quorz_type *type, const quorz_value_t *v) {
    quorz_clear_err();
    if (!type) {
        ret_err(QUORZ_ERR_BADTYPE, "%s", kNoType);
        return nullptr;
    }
    quorz_type_ctx ctx = {nullptr, nullptr, nullptr};
    const char *text = nullptr;
    // Without a buffer, only the text pointer is of use. A callback that succeeds without setting
    // it makes this return nullptr with no error reported.
    int len = v && type->value_to_text ? type->value_to_text(type, &ctx, v, nullptr, 0, &text) : -1;
    if (len < 0) {
        value_failure(&ctx);
        return nullptr;
    }
    std::free(ctx.errstr);
    return text;
}

int quorz_type_bitbig_size(quorz_type *type) {
    const quorz_type *t = find_by_validator(type, quorz_bits_validate);
    auto *bits = t ? static_cast<const quorz_bits_type *>(t->opaque) : nullptr;
    // A size of 128 gives 16; sizes up to 64 and other types give 0.
    return bits && bits->size > 64 ? bits->size / 8 : 0;
}

int quorz_type_fraction_digits(quorz_type *type) {
    const quorz_type *t = find_by_validator(type, quorz_decimal64_validate);
    auto *d = t ? static_cast<const quorz_decimal64_type *>(t->opaque) : nullptr;
    return d ? d->fraction_digits : 0;
}
