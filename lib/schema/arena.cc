/*
 * Carves blocks off the newest heap chunk in a linked list, unless a backing supplies them, and
 * frees chunks only all together; the free functions route plain allocator calls to the thread's
 * current arena.
 */
#include "schema/arena.h"

#include "base/alloc.h"

namespace quorz::schema {

thread_local Arena *current_arena = nullptr;

namespace {
constexpr std::size_t kAlign = 16;
constexpr std::size_t kChunk = 64 * 1024;
// With 8-byte pointers, 24 bytes round up to 32, so blocks keep a 16-byte alignment.
constexpr std::size_t kHeader = (sizeof(void *) * 3 + kAlign - 1) / kAlign * kAlign;
}  // namespace

void *Arena::alloc(std::size_t size) {
    if (backing_) return backing_->alloc(size);
    size = (size + kAlign - 1) / kAlign * kAlign;
    if (!chunks_ || chunks_->size - chunks_->used < size) {
        // Whatever the previous chunk had left stays unused; a block too big for a standard chunk
        // gets one cut to its size.
        std::size_t want = size > kChunk - kHeader ? size + kHeader : kChunk;
        void *raw = mem::allocate(want);
        if (!raw) return nullptr;
        auto *c = static_cast<Chunk *>(raw);
        c->next = chunks_;
        c->size = want - kHeader;
        c->used = 0;
        chunks_ = c;
        bytes_ += want;
    }
    char *p = reinterpret_cast<char *>(chunks_) + kHeader + chunks_->used;
    chunks_->used += size;
    std::memset(p, 0, size);
    return p;
}

void Arena::clear() {
    while (chunks_) {
        Chunk *next = chunks_->next;
        mem::release(chunks_);
        chunks_ = next;
    }
    bytes_ = 0;
}

// Only chunks and their byte count move; each arena keeps its own backing.
void Arena::give_to(Arena &other) {
    other.clear();
    other.chunks_ = chunks_;
    other.bytes_ = bytes_;
    chunks_ = nullptr;
    bytes_ = 0;
}

void *arena_alloc(std::size_t size) {
    return current_arena ? current_arena->alloc(size) : nullptr;
}

void arena_release(void *) {}

}  // namespace quorz::schema
