// Walking list terms: a list may arrive as several cells (a string piece, then
// more elements), so these follow the cells to the tail.
#pragma once

#include "term/term.h"

namespace quorz::term {

// Calls f(element) for every element of a proper list in order. False when t
// is not a proper list or f returned false.
template <class F>
bool each_element(const Term &t, F &&f) {
    const Term *cell = &t;
    while (cell->is_cons()) {
        for (uint32_t i = 0; i < cell->size; ++i)
            if (!f((*cell)[i])) return false;
        cell = &cell->tail();
    }
    return cell->is_nil();
}

// The element count of a proper list ([] included); -1 for any other term.
inline long list_length(const Term &t) {
    long n = 0;
    const Term *cell = &t;
    while (cell->is_cons()) {
        n += cell->size;
        cell = &cell->tail();
    }
    return cell->is_nil() ? n : -1;
}

// The n-th element (from 0) of a proper list, or nullptr.
inline const Term *list_element(const Term &t, long n) {
    if (n < 0 || list_length(t) <= n) return nullptr;
    const Term *cell = &t;
    while (n >= cell->size) {
        n -= cell->size;
        cell = &cell->tail();
    }
    return &(*cell)[static_cast<uint32_t>(n)];
}

}  // namespace quorz::term
