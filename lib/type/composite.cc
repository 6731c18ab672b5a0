// Union types (members tried in order) and list types (white-space separated
// items of one item type).
#include <quorz/core.h>

#include <cstdlib>

#include "base/alloc.h"
#include "type/text.h"
#include "type/type_internal.h"

namespace {

using quorz::type::is_space;

const quorz_union_type *union_of(const quorz_type *t) {
    return static_cast<const quorz_union_type *>(t->opaque);
}

quorz_type *item_type(const quorz_type *t) {
    auto *cell = static_cast<const quorz_list_type *>(t->opaque);
    return cell ? cell->item : nullptr;
}

void drop_errstr(quorz_type_ctx *ctx) {
    if (ctx && ctx->errstr) {
        std::free(ctx->errstr);
        ctx->errstr = nullptr;
    }
}

// Releases the first n items and the array.
void free_items(quorz_value_t *items, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) quorz_free_value(&items[i]);
    std::free(items);
}

}  // namespace

// The first member that accepts the text gives the value. Messages of members
// that failed are dropped.
int quorz_union_text_to_value(quorz_type *self, quorz_type_ctx *ctx, const char *text,
                              std::size_t len, quorz_value_t *v) {
    const quorz_union_type *u = union_of(self);
    if (!u) return 0;
    for (int i = 0; i < u->count; ++i) {
        quorz_type *m = u->members[i];
        if (!m || !m->text_to_value) continue;
        if (m->text_to_value(m, ctx, text, len, v)) return 1;
        drop_errstr(ctx);
    }
    return 0;
}

// The first member that prints the value gives the text.
int quorz_union_value_to_text(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v,
                              char *buf, std::size_t size, const char **strp) {
    const quorz_union_type *u = union_of(self);
    if (!u) return -1;
    for (int i = 0; i < u->count; ++i) {
        quorz_type *m = u->members[i];
        if (!m || !m->value_to_text) continue;
        int n = m->value_to_text(m, ctx, v, buf, size, strp);
        if (n >= 0) return n;
        drop_errstr(ctx);
    }
    return -1;
}

int quorz_union_validate(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v) {
    const quorz_union_type *u = union_of(self);
    if (!u) return 0;
    for (int i = 0; i < u->count; ++i) {
        quorz_type *m = u->members[i];
        if (m && m->validate && m->validate(m, ctx, v)) return 1;
    }
    return 0;
}

// Items separated by white space, each read by the item type; a blank text is
// the empty list. A failing item releases the items read so far.
int quorz_list_text_to_value(quorz_type *self, quorz_type_ctx *ctx, const char *text,
                             std::size_t len, quorz_value_t *v) {
    quorz_type *item = item_type(self);
    if (!item || !item->text_to_value) return 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < len; ++i)
        if (!is_space(text[i]) && (i == 0 || is_space(text[i - 1]))) ++count;
    if (count > UINT32_MAX) return 0;
    quorz_value_t *items = nullptr;
    if (count) {
        items = static_cast<quorz_value_t *>(quorz_malloc(count * sizeof(quorz_value_t)));
        if (!items) return 0;
    }
    std::size_t n = 0, pos = 0;
    while (n < count) {
        while (pos < len && is_space(text[pos])) ++pos;
        std::size_t start = pos;
        while (pos < len && !is_space(text[pos])) ++pos;
        if (!item->text_to_value(item, ctx, text + start, pos - start, &items[n])) {
            free_items(items, n);
            return 0;
        }
        ++n;
    }
    v->type = C_LIST;
    v->val.list.size = static_cast<uint32_t>(count);
    v->val.list.ptr = items;
    return 1;
}

// The items' texts separated by single spaces.
int quorz_list_value_to_text(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v,
                             char *buf, std::size_t size, const char **strp) {
    (void)strp;
    quorz_type *item = item_type(self);
    if (v->type != C_LIST || !item || !item->value_to_text) return -1;
    if (!v->val.list.ptr && v->val.list.size) return -1;
    quorz::type::Sink out(buf, size);
    for (uint32_t i = 0; i < v->val.list.size; ++i) {
        if (i) out.put(' ');
        int n = item->value_to_text(item, ctx, &v->val.list.ptr[i], out.tail(), out.tail_size(),
                                    nullptr);
        if (n < 0) {
            out.finish();
            return -1;
        }
        out.advance(static_cast<std::size_t>(n));
    }
    return out.finish();
}

int quorz_list_validate(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v) {
    quorz_type *item = item_type(self);
    if (v->type != C_LIST || !item || !item->validate) return 0;
    if (!v->val.list.ptr && v->val.list.size) return 0;
    for (uint32_t i = 0; i < v->val.list.size; ++i)
        if (!item->validate(item, ctx, &v->val.list.ptr[i])) return 0;
    return 1;
}
