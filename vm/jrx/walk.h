// Pre-order walks over a table's tag tree: the key order of first/next,
// the entry list of tab2list_internal and the dump of print.
#pragma once

#include <erl_nif.h>

#include <span>
#include <vector>

#include "node.h"
#include "table.h"

namespace jrx {

// A position in the tree: the nodes from the root down to the current node,
// each with the index of the next child to visit.
class Cursor {
  public:
    struct Frame {
        Node *node;
        int next;
    };

    // At the root (or nowhere when the table has no tree).
    explicit Cursor(Table &t);

    bool valid() const { return !frames_.empty(); }
    Node *node() const { return frames_.back().node; }
    std::size_t depth() const { return frames_.size() - 1; }
    std::span<const Frame> frames() const { return frames_; }

    // Follows `path` (root first) as far as it exists; returns the number of
    // elements matched.
    std::size_t follow(ErlNifEnv *env, std::span<const Term> path);

    // Moves to the next node in pre-order; false (and invalid) after the last.
    bool advance();

    // Moves, from the current node, to the first node in pre-order (the
    // current one included when `include_self`) that holds slot s.
    bool seek(Slot s, bool include_self);

    // The current node's path as a leaf-first list in env.
    Term path_term(ErlNifEnv *env) const;

  private:
    std::vector<Frame> frames_;
};

}  // namespace jrx
