// The schema allocator: every record, text and array of one loaded schema
// comes from one arena and goes away with it in one step.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quorz::schema {

class Arena {
  public:
    Arena() = default;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena() { clear(); }

    // size bytes aligned for any record, or nullptr when out of memory.
    void *alloc(std::size_t size);
    // A NUL-terminated copy of text, or nullptr.
    char *text(std::string_view text) {
        auto *p = static_cast<char *>(alloc(text.size() + 1));
        if (!p) return nullptr;
        if (!text.empty()) std::memcpy(p, text.data(), text.size());
        p[text.size()] = '\0';
        return p;
    }
    template <class T>
    T *array(std::size_t n) {
        return static_cast<T *>(alloc(sizeof(T) * (n ? n : 1)));
    }
    template <class T>
    T *make() {
        return array<T>(1);
    }
    void clear();
    // Moves everything into other's ownership (other is cleared first).
    void give_to(Arena &other);
    std::size_t bytes() const { return bytes_; }

  private:
    struct Chunk {
        Chunk *next;
        std::size_t size;
        std::size_t used;
    };
    Chunk *chunks_ = nullptr;
    std::size_t bytes_ = 0;
};

// The arena that allocations through arena_alloc go to, for code that takes
// plain allocator functions (value copies, hash tables, display hints).
extern thread_local Arena *current_arena;
void *arena_alloc(std::size_t size);
void arena_release(void *p);

}  // namespace quorz::schema
