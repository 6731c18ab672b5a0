// Writing a shared schema file: quorz_mmap_schemas_setup prepares the file and
// its mapping, the next schema load builds its records in that mapping (the
// writer backs the load's arenas), and the end of the load finishes the file.
#pragma once

#include <quorz/type.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "schema/arena.h"
#include "schema/file_format.h"
#include "schema/state.h"

namespace quorz::schema::file {

// Process-wide; every call happens under maapi_load_schemas_lock.
class Writer final : public Arena::Backing {
  public:
    Writer() = default;
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    // A file that was set up and never loaded is removed.
    ~Writer() { discard(); }

    // Creates a new file beside path and maps its first bytes at addr (a hint
    // unless fixed_addr); with keep_size the file is size bytes long for good.
    // QUORZ_OK or QUORZ_ERR with the error set; the writer is then pending.
    int start(void *addr, std::size_t size, const char *path, bool keep_size, bool fixed_addr,
              std::size_t page);
    bool pending() const { return fd_ >= 0; }

    // Records and texts (main region).
    void *alloc(std::size_t size) override;
    // Type records, kept together in page-aligned runs (type region).
    void *alloc_type(std::size_t size) override;
    // The file's copy of the built-in type t (an entry of quorz_types).
    quorz_type *builtin(quorz_type *t) const;

    // Ends the load whose result is rv: stores its namespaces, name tables
    // and mount maps in the header, seals the file and puts it in place of
    // path (on failure the file is removed and path left as it was). Returns
    // the load's final result; the writer is idle afterwards.
    int finish(int rv, const State &state, const Names *names);
    // Drops a pending file without writing it.
    void discard();

  private:
    Header *header() const { return reinterpret_cast<Header *>(base_); }
    bool fail(int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    // Makes the file and the mapping at least need bytes long.
    bool cover(std::size_t need);
    bool map(std::size_t length);
    int complete(const State &state, const Names *names);
    std::size_t used() const;
    // Back to idle (the file and mapping already given up).
    void reset();

    int fd_ = -1;
    std::string path_, temp_;
    unsigned char *base_ = nullptr;
    void *want_ = nullptr;
    std::size_t mapped_ = 0, file_length_ = 0, size_ = 0, page_ = 4096;
    bool keep_size_ = false, fixed_addr_ = false;
    std::size_t main_free_ = 0;
    std::size_t type_start_ = 0, type_end_ = 0, type_used_ = 0;
    // The first failure of an allocation, reported again when the load ends.
    int fail_code_ = 0;
    std::string fail_text_;
};

// The writer a setup left for the next load, or nullptr.
Writer *pending_writer();

}  // namespace quorz::schema::file
