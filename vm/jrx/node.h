// Nodes of a table's tag tree.
//
// A node holds one path element (its tag), the element's hashed tag, up to
// two record slots (cs first, then doc) and its children sorted by tag order,
// all in one allocation of (3 + slots + children) words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "term.h"

namespace jrx {

enum class Slot : uint16_t { kDoc = 1, kCs = 2 };

struct Node {
    Term tag;
    Term htag;
    uint16_t flags;  // Slot bits present
    uint16_t unused;
    // 32 bits in the head's padding: a node may have more than 65535 children.
    uint32_t nchildren;

    bool has(Slot s) const { return (flags & static_cast<uint16_t>(s)) != 0; }
    int slot_count() const { return (flags & 1) + ((flags >> 1) & 1); }
    Term *items() { return reinterpret_cast<Term *>(this + 1); }
    // The slot's stored form; only when has(s).
    Term &slot(Slot s) { return items()[s == Slot::kCs ? 0 : (flags >> 1) & 1]; }
    Node **children() { return reinterpret_cast<Node **>(items() + slot_count()); }
    Node *child(int i) { return children()[i]; }

    // Bytes of a node with that many slots and children.
    static std::size_t bytes_for(int slots, int nchildren) {
        return sizeof(Node) + sizeof(Term) * static_cast<std::size_t>(slots + nchildren);
    }
    std::size_t bytes() const {
        return bytes_for((flags & 1) + ((flags >> 1) & 1), static_cast<int>(nchildren));
    }
};

static_assert(sizeof(Node) == 3 * sizeof(Term), "a node's head is three words");

}  // namespace jrx
