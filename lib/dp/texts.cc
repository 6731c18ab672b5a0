// Texts of request terms as NUL-terminated strings.
#include "dp/texts.h"

#include <cstdlib>
#include <cstring>

#include <quorz/core.h>

#include "base/diag.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace quorz::dp {

// Reads elements of request terms and copies their texts into NUL-terminated memory that can be
// handed out as C strings. list_elements and TextArray::build take the list's length first, so an
// improper list is refused before its elements are visited. OwnedText keeps one copy, TextArray a
// single block with pointers and characters together; both remember the block's size so that reset
// can wipe a secret before freeing it.
int64_t int_elem(const Term &r, uint32_t i) {
    if (r.kind != Kind::Tuple || i >= r.size || r[i].kind != Kind::Int) return 0;
    return r[i].i;
}

namespace {

// The element count of a proper list that an int can hold; -1 otherwise.
int int_list_length(const Term &t) {
    long n = quorz::term::list_length(t);
    return n <= INT32_MAX ? static_cast<int>(n) : -1;
}

}  // namespace

int list_elements(const Term &list, const Term **out, int cap) {
    int n = int_list_length(list);
    if (n < 0) return -1;
    int k = 0;
    for_each_element(list, [&](const Term &e) {
        // k runs past cap, so only the first cap pointers are stored while the full length is
        // returned: cap 2 with three elements fills two and returns 3.
        if (k < cap) out[k] = &e;
        ++k;
    });
    return n;
}

bool OwnedText::take(const Term &t) {
    reset();
    if (!t.is_text()) return false;
    p_ = static_cast<char *>(quorz_malloc(t.size + 1));
    if (!p_) return false;
    std::memcpy(p_, t.bytes, t.size);
    p_[t.size] = '\0';
    // Counts the NUL too, so "abc" gives 4 and the wipe covers the whole allocation.
    n_ = t.size + 1;
    return true;
}

void OwnedText::reset() {
    if (!p_) return;
    if (secret_) explicit_bzero(p_, n_);
    std::free(p_);
    p_ = nullptr;
    n_ = 0;
}

bool TextArray::build(const Term *const *lead, int nlead, const Term &list) {
    reset();
    int n = int_list_length(list);
    if (n < 0) return false;
    std::size_t text_bytes = 0;
    bool texts = true;
    for (int k = 0; k < nlead; ++k) {
        texts = texts && lead[k]->is_text();
        if (texts) text_bytes += lead[k]->size + 1;
    }
    for_each_element(list, [&](const Term &e) {
        texts = texts && e.is_text();
        if (texts) text_bytes += e.size + 1;
    });
    if (!texts) return false;
    std::size_t count = static_cast<std::size_t>(nlead) + static_cast<std::size_t>(n);
    // With 8-byte pointers, one lead text "a" and a list of "bc" and "" give count 3: 32 bytes of
    // pointers plus 2 + 3 + 1 of text, 38 in all.
    std::size_t bytes = (count + 1) * sizeof(char *) + text_bytes;
    auto *block = static_cast<char **>(quorz_malloc(bytes));
    if (!block) return false;
    char *at = reinterpret_cast<char *>(block + count + 1);
    std::size_t k = 0;
    auto put = [&](const Term &t) {
        std::memcpy(at, t.bytes, t.size);
        at[t.size] = '\0';
        block[k++] = at;
        at += t.size + 1;
    };
    for (int i = 0; i < nlead; ++i) put(*lead[i]);
    for_each_element(list, put);
    block[count] = nullptr;
    items_ = block;
    bytes_ = bytes;
    count_ = static_cast<int>(count);
    return true;
}

void TextArray::reset() {
    if (!items_) return;
    if (secret_) explicit_bzero(items_, bytes_);
    std::free(items_);
    items_ = nullptr;
    bytes_ = 0;
    count_ = 0;
}

}  // namespace quorz::dp
