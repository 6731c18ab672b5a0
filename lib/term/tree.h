// Decoding one frame of the external term format into a Tree in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "term/term.h"

namespace quorz::term {

enum class DecodeStatus {
    Ok,
    Malformed,  // not a well-formed term, trailing bytes, or a refused shape
    TooDeep,    // nested deeper than kMaxDepth
    NoMemory,   // an allocation failed
};

// Terms nested deeper than this are refused rather than risking the stack.
inline constexpr int kMaxDepth = 512;

// Owns the bytes of one frame and the nodes decoded from it. Not movable:
// nodes point into the frame and into the tree's own first block of nodes.
class Tree {
  public:
    Tree() = default;
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    ~Tree() { release_memory(); }

    // Frames up to this size are read into the tree's own room.
    static constexpr std::size_t kInlineFrame = 512;

    // Room inside the tree for a frame of len bytes, or nullptr when the
    // frame is larger than kInlineFrame. A frame read into it is decoded
    // with adopt() without ever being allocated.
    char *small_frame(std::size_t len) { return len <= kInlineFrame ? frame_ : nullptr; }
    // Frees frame bytes that never reached adopt(): allocated ones are
    // released, the tree's own room is left alone.
    void discard(char *bytes);

    // Takes ownership of bytes (allocated with quorz::mem::allocate and
    // freed by the tree, or the tree's small_frame()) and decodes them. With
    // versioned set the first byte must be the version byte 131. The bytes
    // may be rewritten in place (UTF-8 atoms become latin-1). The term
    // starts offset bytes into the buffer.
    DecodeStatus adopt(char *bytes, std::size_t len, bool versioned = true, std::size_t offset = 0);
    // Copies bytes, then decodes the copy.
    DecodeStatus decode_copy(std::span<const uint8_t> bytes, bool versioned = true);

    const Term &root() const { return root_; }
    std::span<const char> frame() const { return {bytes_, len_}; }
    // Frees everything; the tree can decode again.
    void clear() {
        release_memory();
        bytes_ = nullptr;
        len_ = 0;
        room_ = {inline_, inline_ + kInlineNodes};
        next_block_ = 256;
        root_ = Term{};
    }

  private:
    friend class Parser;
    struct Block {
        Block *next;
        // Term nodes follow.
        Term *nodes() { return reinterpret_cast<Term *>(this + 1); }
    };
    // A run of free nodes, taken from the front.
    struct Room {
        Term *next;
        Term *end;
        bool holds(std::size_t n) const { return static_cast<std::size_t>(end - next) >= n; }
        // n contiguous nodes, or nullptr when fewer are left.
        Term *take(std::size_t n) {
            if (!holds(n)) return nullptr;
            Term *t = next;
            next += n;
            return t;
        }
    };
    // n contiguous nodes; nullptr when allocation fails. Nodes are taken
    // from the free room of the newest block (the tree's own nodes at
    // first); a request that does not fit there starts a new block.
    Term *allocate_nodes(std::size_t n) {
        if (Term *t = room_.take(n)) return t;
        return add_block(n) ? room_.take(n) : nullptr;
    }
    // Starts a new block whose free room holds at least n nodes; false
    // when allocation fails (the room is then left as it was).
    bool add_block(std::size_t n);
    // Frees the blocks and an allocated frame (a tree that holds neither,
    // the common case of a small request, has nothing to do).
    void release_memory() {
        if (blocks_ || (bytes_ && bytes_ != frame_)) release_allocations();
    }
    void release_allocations();
    // adopt() on a tree that holds a frame or blocks.
    DecodeStatus clear_and_adopt(char *bytes, std::size_t len, bool versioned, std::size_t offset);

    // Data requests without long lists fit, and replies of a few dozen
    // values (a get_values of 20 leaves takes about 150 nodes).
    static constexpr std::size_t kInlineNodes = 192;

    char *bytes_ = nullptr;
    std::size_t len_ = 0;
    Term root_{};
    Term inline_[kInlineNodes];
    Room room_{inline_, inline_ + kInlineNodes};  // the free nodes of the newest block
    Block *blocks_ = nullptr;
    std::size_t next_block_ = 256;
    char frame_[kInlineFrame];
};

}  // namespace quorz::term
