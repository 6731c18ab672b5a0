// The schema allocator: every record, text and array of one loaded schema
// comes from one arena and goes away with it in one step. While a schema is
// being written into a shared schema file, the arena hands out file memory
// instead (see back_with).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quorz::schema {

class Arena {
  public:
    // Memory an arena hands out instead of its own heap chunks. Blocks come
    // zero-filled and aligned to 8; they are never released one by one.
    class Backing {
      public:
        virtual void *alloc(std::size_t size) = 0;
        // A block for a type record (kept apart from other records).
        virtual void *alloc_type(std::size_t size) = 0;

      protected:
        ~Backing() = default;
    };

    Arena() = default;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena() { clear(); }

    // From now on blocks come from backing (nullptr: the heap again). The
    // backing must outlive every block handed out.
    void back_with(Backing *backing) { backing_ = backing; }

    // size bytes aligned for any record, or nullptr when out of memory.
    void *alloc(std::size_t size);
    // A block for one type record.
    void *alloc_type(std::size_t size) {
        return backing_ ? backing_->alloc_type(size) : alloc(size);
    }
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
    Backing *backing_ = nullptr;
};

// The arena that allocations through arena_alloc go to, for code that takes
// plain allocator functions (value copies, hash tables, display hints).
extern thread_local Arena *current_arena;
void *arena_alloc(std::size_t size);
void arena_release(void *p);

}  // namespace quorz::schema
