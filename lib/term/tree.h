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
    ~Tree();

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
    void clear();

  private:
    friend class Parser;
    struct Block {
        Block *next;
        std::size_t capacity;
        std::size_t used;
        // Term nodes follow.
        Term *nodes() { return reinterpret_cast<Term *>(this + 1); }
    };
    // n contiguous nodes; nullptr when allocation fails.
    Term *allocate_nodes(std::size_t n);

    static constexpr std::size_t kInlineNodes = 48;
    // Data requests without long lists fit.

    char *bytes_ = nullptr;
    std::size_t len_ = 0;
    Term root_{};
    Term inline_[kInlineNodes];
    std::size_t inline_used_ = 0;
    Block *blocks_ = nullptr;
    std::size_t next_block_ = 256;
    char frame_[kInlineFrame];
};

}  // namespace quorz::term
