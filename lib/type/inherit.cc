// Inheritance of type operations: the slots a derived type leaves empty are
// filled with calls of its parent's operations.
#include "type/type_internal.h"

namespace {

// The parent's conversion, then this type's validation; a rejected value is
// released.
int inherited_text_to_value(quorz_type *self, quorz_type_ctx *ctx, const char *text,
                            std::size_t len, quorz_value_t *v) {
    quorz_type *p = self->parent;
    if (!p || !p->text_to_value || !p->text_to_value(p, ctx, text, len, v)) return 0;
    if (!self->validate || !self->validate(self, ctx, v)) {
        quorz_free_value(v);
        return 0;
    }
    return 1;
}

int inherited_value_to_text(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v,
                            char *buf, std::size_t size, const char **strp) {
    quorz_type *p = self->parent;
    if (!p || !p->value_to_text) return -1;
    return p->value_to_text(p, ctx, v, buf, size, strp);
}

int inherited_validate(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v) {
    quorz_type *p = self->parent;
    if (!p || !p->validate) return 0;
    return p->validate(p, ctx, v);
}

// Parents are filled first; a chain longer than any real schema is cut so
// that a cyclic chain cannot recurse without end.
void inherit(quorz_type *t, int depth) {
    if (!t || depth > 256) return;
    if (t->parent && t->parent != t) inherit(t->parent, depth + 1);
    if (!t->text_to_value) t->text_to_value = inherited_text_to_value;
    if (!t->value_to_text) t->value_to_text = inherited_value_to_text;
    if (!t->validate) t->validate = inherited_validate;
}

}  // namespace

void quorz_type_inherit(quorz_type *type) {
    inherit(type, 0);
}
