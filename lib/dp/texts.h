// Texts of request terms handed to callbacks as NUL-terminated strings, and
// small readers of request elements, for the action, validation, access-check
// and error-message requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "term/list.h"
#include "term/term.h"

namespace quorz::dp {

// The integer element i of a tuple, or 0 when there is none.
int64_t int_elem(const quorz::term::Term &r, uint32_t i);
using quorz::term::list_length;

// Calls f(element) for every element of a list term, in order.
template <class F>
void for_each_element(const quorz::term::Term &list, F &&f) {
    quorz::term::each_element(list, [&](const quorz::term::Term &e) {
        f(e);
        return true;
    });
}

// The elements of a proper list: fills out with up to cap of them and
// returns how many there are; -1 when list is not a proper list.
int list_elements(const quorz::term::Term &list, const quorz::term::Term **out, int cap);

// One text copied out of a binary or an atom, NUL-terminated; freed (and
// wiped first when it is a secret) at scope end.
class OwnedText {
  public:
    explicit OwnedText(bool secret = false) : secret_(secret) {}
    ~OwnedText() { reset(); }
    OwnedText(const OwnedText &) = delete;
    OwnedText &operator=(const OwnedText &) = delete;
    // False when t is not a text (nothing recorded) or memory runs out (code
    // 20).
    bool take(const quorz::term::Term &t);
    char *get() const { return p_; }
    void reset();

  private:
    char *p_ = nullptr;
    std::size_t n_ = 0;
    bool secret_;
};

// NUL-terminated copies of texts in one block: an array of count() pointers
// followed by a NULL entry.
class TextArray {
  public:
    explicit TextArray(bool secret = false) : secret_(secret) {}
    ~TextArray() { reset(); }
    TextArray(const TextArray &) = delete;
    TextArray &operator=(const TextArray &) = delete;
    // Copies the lead texts, then every element of list. False when an
    // element is not a text or list is not a proper list (nothing recorded),
    // or when memory runs out (code 20).
    bool build(const quorz::term::Term *const *lead, int nlead, const quorz::term::Term &list);
    bool build(const quorz::term::Term &list) { return build(nullptr, 0, list); }
    char **items() const { return items_; }
    int count() const { return count_; }
    void reset();

  private:
    char **items_ = nullptr;
    std::size_t bytes_ = 0;
    int count_ = 0;
    bool secret_;
};

}  // namespace quorz::dp
