// String types: the plain string, normalizedString and token, and the XML
// name rules of NMTOKEN, Name, NCName and language.
#include <string>

#include "base/alloc.h"
#include "type/builtin.h"
#include "type/text.h"

namespace quorz::type {
namespace {

bool xml_name_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '.' || c == '_' || c == ':' || c == '-';
}

// The bytes of a C_BUF value; false for any other kind.
bool buf_text(const quorz_value_t *v, std::string_view &out) {
    if (v->type != C_BUF || (!v->val.buf.ptr && v->val.buf.size)) return false;
    out = std::string_view(reinterpret_cast<const char *>(v->val.buf.ptr), v->val.buf.size);
    return true;
}

bool valid_name(std::string_view s) {
    if (s.empty()) return false;
    char c = s[0];
    if (!is_alpha(c) && c != '_' && c != ':') return false;
    for (char ch : s)
        if (!xml_name_char(ch)) return false;
    return true;
}

}  // namespace

// The text is kept unchanged, white space included.
QUORZ_T2V_(string) {
    (void)self, (void)ctx;
    return make_buf(v, C_BUF, text, len) ? 1 : 0;
}

QUORZ_V2T_(string) {
    (void)self, (void)ctx, (void)strp;
    std::string_view s;
    if (!text_of(v, s)) return -1;
    Sink out(buf, size);
    out.put(s);
    return out.finish();
}

QUORZ_VAL_(string) {
    (void)self, (void)ctx;
    return v->type == C_STR || v->type == C_BUF;
}

// Every white-space character becomes a space; the length stays.
QUORZ_T2V_(normalized_string) {
    (void)self, (void)ctx;
    if (!make_buf(v, C_BUF, text, len)) return 0;
    for (uint32_t i = 0; i < v->val.buf.size; ++i)
        if (is_space(static_cast<char>(v->val.buf.ptr[i]))) v->val.buf.ptr[i] = ' ';
    return 1;
}

// Leading and trailing white space go, inner runs become one space.
QUORZ_T2V_(token) {
    (void)self, (void)ctx;
    std::string_view s = strip(std::string_view(text, len));
    if (!make_buf(v, C_BUF, nullptr, s.size())) return 0;
    unsigned char *p = v->val.buf.ptr;
    std::size_t n = 0;
    bool in_space = false;
    for (char c : s) {
        if (is_space(c)) {
            in_space = true;
            continue;
        }
        if (in_space) p[n++] = ' ';
        in_space = false;
        p[n++] = static_cast<unsigned char>(c);
    }
    p[n] = 0;
    v->val.buf.size = static_cast<uint32_t>(n);
    return 1;
}

QUORZ_VAL_(nmtoken) {
    (void)self, (void)ctx;
    std::string_view s;
    if (!buf_text(v, s) || s.empty()) return 0;
    for (char c : s)
        if (!xml_name_char(c)) return 0;
    return 1;
}

QUORZ_VAL_(xml_name) {
    (void)self, (void)ctx;
    std::string_view s;
    return buf_text(v, s) && valid_name(s) ? 1 : 0;
}

// A Name (checked through the parent type first) without ":".
QUORZ_VAL_(ncname) {
    std::string_view s;
    if (!buf_text(v, s)) return 0;
    if (!self->parent || !self->parent->validate || !self->parent->validate(self->parent, ctx, v))
        return 0;
    return s.find(':') == std::string_view::npos ? 1 : 0;
}

// One to eight letters, then groups of "-" and one to eight letters or digits.
QUORZ_VAL_(language) {
    (void)self, (void)ctx;
    std::string_view s;
    if (!buf_text(v, s)) return 0;
    std::size_t i = 0, run = 0;
    while (i < s.size() && is_alpha(s[i])) ++i;
    if (i == 0 || i > 8) return 0;
    while (i < s.size()) {
        if (s[i] != '-') return 0;
        ++i;
        run = 0;
        while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]))) ++i, ++run;
        if (run == 0 || run > 8) return 0;
    }
    return 1;
}

}  // namespace quorz::type
