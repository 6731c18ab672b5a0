// Display hints of octet strings: the hint's parsed form, printing bytes by
// the hint and reading them back.
#include <quorz/core.h>

#include <algorithm>
#include <cstring>

#include "type/text.h"
#include "type/type_internal.h"

namespace {

using quorz::type::is_digit;
using quorz::type::Sink;

bool format_char(char c) {
    return c == 'a' || c == 't' || c == 'd' || c == 'o' || c == 'x';
}
// A separator or terminator is any character that cannot start a part.
bool free_char(char c) {
    return c != '*' && !is_digit(c);
}

int digit_value(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d < base ? d : -1;
}

// Appends one repetition's bytes to the output.
void put_item(Sink &out, const quorz_display_hint &h, const unsigned char *p, std::size_t n) {
    if (h.format == 'a' || h.format == 't') {
        out.put(std::string_view(reinterpret_cast<const char *>(p), n));
        return;
    }
    uint64_t x = 0;
    for (std::size_t i = 0; i < n; ++i) x = x << 8 | p[i];
    out.putf(h.format == 'd'   ? "%lu"
             : h.format == 'o' ? "%lo"
                               : "%lx",
             static_cast<unsigned long>(x));
}

// Output buffer of bytes read from text.
struct Bytes {
    unsigned char *p;
    std::size_t cap, n = 0;
    bool push(unsigned char b) {
        if (n >= cap) return false;
        p[n++] = b;
        return true;
    }
};

// Reads one repetition of part h from text at pos; false when nothing fits.
bool read_item(const quorz_display_hint &h, std::string_view s, std::size_t &pos, Bytes &out) {
    if (h.format == 'a' || h.format == 't') {
        std::size_t start = pos;
        while (pos < s.size() && pos - start < static_cast<std::size_t>(h.octets) &&
               (!h.separator || s[pos] != h.separator) &&
               (!h.terminator || s[pos] != h.terminator)) {
            if (!out.push(static_cast<unsigned char>(s[pos]))) return false;
            ++pos;
        }
        return pos > start;
    }
    int base = h.format == 'd' ? 10 : h.format == 'o' ? 8 : 16;
    std::size_t start = pos;
    uint64_t x = 0;
    bool overflow = false;
    while (pos < s.size() && digit_value(s[pos], base) >= 0) {
        uint64_t d = static_cast<uint64_t>(digit_value(s[pos], base));
        if (x > (UINT64_MAX - d) / static_cast<uint64_t>(base)) overflow = true;
        x = x * static_cast<uint64_t>(base) + d;
        ++pos;
    }
    if (pos == start || overflow) return false;
    if (h.octets < 8 && (x >> (8 * h.octets)) != 0) return false;
    for (int i = h.octets - 1; i >= 0; --i)
        if (!out.push(i < 8 ? static_cast<unsigned char>(x >> (8 * i)) : 0)) return false;
    return true;
}

}  // namespace

quorz_display_hint *quorz_display_hint_parse(const char *hint, size_t len, void *(*alloc)(size_t),
                                             void (*release)(void *)) {
    if (!hint || !alloc || !release || len == 0) return nullptr;
    quorz_display_hint *head = nullptr, **tail = &head;
    std::size_t pos = 0;
    auto fail = [&]() -> quorz_display_hint * {
        quorz_display_hint_free(head, release);
        return nullptr;
    };
    while (pos < len) {
        quorz_display_hint part{};
        if (hint[pos] == '*') {
            part.star = 1;
            ++pos;
        }
        int octets = 0, digits = 0;
        while (pos < len && is_digit(hint[pos])) {
            if (++digits > 6) return fail();
            octets = octets * 10 + (hint[pos++] - '0');
        }
        if (digits == 0 || octets == 0 || pos >= len || !format_char(hint[pos])) return fail();
        part.octets = octets;
        part.format = hint[pos++];
        if (pos < len && free_char(hint[pos])) part.separator = hint[pos++];
        if (part.star && pos < len && free_char(hint[pos])) part.terminator = hint[pos++];
        auto *node = static_cast<quorz_display_hint *>(alloc(sizeof(quorz_display_hint)));
        if (!node) return fail();
        *node = part;
        *tail = node;
        tail = &node->next;
    }
    return head;
}

void quorz_display_hint_free(quorz_display_hint *hint, void (*release)(void *)) {
    while (hint) {
        quorz_display_hint *next = hint->next;
        release(hint);
        hint = next;
    }
}

// Walks the bytes and the parts together, the last part serving the rest.
int quorz_display_hint_value_to_text(quorz_type *self, quorz_type_ctx *ctx, const quorz_value_t *v,
                                     char *buf, std::size_t size, const char **strp) {
    (void)ctx, (void)strp;
    auto *h = static_cast<const quorz_display_hint *>(self->opaque);
    if (!h || v->type != C_BINARY || (!v->val.buf.ptr && v->val.buf.size)) return -1;
    const unsigned char *p = v->val.buf.ptr;
    std::size_t n = v->val.buf.size, i = 0;
    Sink out(buf, size);
    while (i < n) {
        std::size_t reps = 1;
        if (h->star) reps = p[i++];
        for (std::size_t r = 0; r < reps && i < n; ++r) {
            std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(h->octets), n - i);
            put_item(out, *h, p + i, take);
            i += take;
            if (i >= n) break;
            if (r + 1 == reps && h->terminator)
                out.put(h->terminator);
            else if (h->separator)
                out.put(h->separator);
        }
        if (h->next) h = h->next;
    }
    return out.finish();
}

// Applies the parts to the text: items are read and stored, separators and
// terminators skipped, and a "*" part stores its repetition count first.
int quorz_display_hint_text_to_value(quorz_type *self, quorz_type_ctx *ctx, const char *text,
                                     std::size_t len, quorz_value_t *v) {
    (void)ctx;
    auto *h = static_cast<const quorz_display_hint *>(self->opaque);
    if (!h) return 0;
    std::string_view s(text, len);
    // Every step reads at least one character and stores at most one count
    // byte and the octets of one number (one byte per character for text).
    // Skipped "*" parts store a count without reading, once per part.
    std::size_t widest = 1, parts = 0;
    for (const quorz_display_hint *q = h; q; q = q->next, ++parts)
        if (q->format != 'a' && q->format != 't')
            widest = std::max<std::size_t>(widest, static_cast<std::size_t>(q->octets));
    constexpr std::size_t kMaxBytes = std::size_t{1} << 24;
    if (len > kMaxBytes / (widest + 1) || parts > kMaxBytes) return 0;
    std::size_t cap = len * (widest + 1) + parts + 1;
    quorz_value_t out;
    if (!quorz::type::make_buf(&out, C_BINARY, nullptr, cap)) return 0;
    Bytes bytes{out.val.buf.ptr, cap};
    std::size_t pos = 0;
    bool ok = true;
    while (ok && pos < s.size()) {
        std::size_t part_at = pos;
        if (h->star) {
            std::size_t count_at = bytes.n;
            ok = bytes.push(0);
            unsigned count = 0;
            while (ok && pos < s.size()) {
                if (h->terminator && s[pos] == h->terminator) {
                    ++pos;
                    break;
                }
                std::size_t item_at = pos;
                if (count == 255 || !read_item(*h, s, pos, bytes)) {
                    // No first item: the part was skipped, as a count of 0
                    // prints nothing.
                    if (count == 0) {
                        pos = item_at;
                        bytes.n = count_at + 1;
                    } else {
                        ok = false;
                    }
                    break;
                }
                ++count;
                if (pos < s.size() && h->terminator && s[pos] == h->terminator) {
                    ++pos;
                    break;
                }
                if (pos < s.size() && h->separator && s[pos] == h->separator) {
                    ++pos;
                    continue;
                }
                break;
            }
            if (ok) bytes.p[count_at] = static_cast<unsigned char>(count);
            // A skipped part at the very end stores nothing, as nothing
            // prints for it.
            if (ok && count == 0 && pos == s.size()) bytes.n = count_at;
        } else {
            ok = read_item(*h, s, pos, bytes);
            if (ok && pos < s.size() && h->separator && s[pos] == h->separator) ++pos;
        }
        // The last part serves the rest of the text and must make progress.
        if (ok && pos == part_at && !h->next) ok = false;
        if (h->next) h = h->next;
    }
    if (!ok) {
        quorz_free_value(&out);
        return 0;
    }
    out.val.buf.ptr[bytes.n] = 0;
    out.val.buf.size = static_cast<uint32_t>(bytes.n);
    *v = out;
    return 1;
}
