// Shared pieces of the schema file tests: a scratch folder, writing a schema
// file from a schema the fake daemon serves, loading the same schema over the
// socket, and reading and changing the bytes of a file.
#pragma once

#include <gtest/gtest.h>
#include <quorz/core.h>
#include <quorz/schema.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sample_schema.h"

namespace schema_file_test {

// Free in plain, ASan and TSan processes alike (below 2 GiB, where no
// sanitizer keeps its own memory and position-independent programs map
// nothing).
inline void *const kAddr = reinterpret_cast<void *>(uintptr_t{0x30000000});

class FileTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Sets up path (FIXED_ADDR at kAddr unless flags say otherwise) and runs
    // a full load from the fake daemon serving s; the load's result.
    int write_file(const std::string &path, const fake::SchemaStreams &s, std::size_t size = 0,
                   int flags = QUORZ_MMAP_SCHEMAS_FIXED_ADDR, void *addr = kAddr);
    // Loads s over the socket into the heap.
    int load(const fake::SchemaStreams &s);

    std::vector<unsigned char> read_bytes(const std::string &path) const;
    void write_bytes(const std::string &path, const std::vector<unsigned char> &bytes) const;
    // Writes the seal of a changed file again, so that only the structure
    // check stands between it and use.
    static void reseal(std::vector<unsigned char> &bytes);
    // Names in the scratch folder.
    std::vector<std::string> folder() const;

    std::string dir_, path_;
    FILE *quiet_ = nullptr;
};

// What shows that the installed schema was left alone.
struct Installed {
    const quorz_cs_node *root;
    const quorz_hashtable *names;
    int mmapped;
    static Installed now() {
        return {quorz_find_cs_root(sample::kNsA), hash2str_tab, quorz_hashtables_mmapped};
    }
    bool operator==(const Installed &) const = default;
};

}  // namespace schema_file_test
