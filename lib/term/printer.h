// Printing terms in Erlang syntax for traces and diagnostics.
#pragma once

#include <cstddef>

#include "term/term.h"

namespace quorz::term {

// Parts of a term that printed output must not show (passwords, keys): each
// is a node of the term's tree. A binary or string among them prints as
// <<...N bytes>>, any other term as '...'. Past its capacity the set covers
// the whole term.
class Secrets {
  public:
    void add(const Term &node) {
        if (count_ < kCapacity) {
            nodes_[count_++] = &node;
        } else {
            everything_ = true;
        }
    }
    void add_all() { everything_ = true; }
    bool everything() const { return everything_; }
    bool covers(const Term &node) const {
        for (std::size_t k = 0; k < count_; ++k)
            if (nodes_[k] == &node) return true;
        return false;
    }
    bool empty() const { return count_ == 0 && !everything_; }

  private:
    static constexpr std::size_t kCapacity = 8;
    const Term *nodes_[kCapacity] = {};
    std::size_t count_ = 0;
    bool everything_ = false;
};

// Writes t into buf (at most size - 1 characters and a NUL). Output that does
// not fit ends in "..."; big integers are printed by their size only, so the
// cost is bounded by the buffer. Returns the length written.
std::size_t print_term(const Term &t, char *buf, std::size_t size,
                       const Secrets *secrets = nullptr);

}  // namespace quorz::term
