// The shared schema file: a schema state laid out so that it is valid at one
// fixed virtual address. The file starts with the header below; everything
// after it is schema memory as the loader built it (records exactly as in
// memory, pointers absolute inside the mapping). Type pointers to built-in
// types point into the header's copy of the type table.
//
// Words that only make sense inside one process are not kept: the type
// callbacks of schema types hold the numbers of kTextForms / kValidators,
// and the hash tables' callback words and the built-in table copy are left
// zero. Every reader fills them in for itself.
//
// Layout (64-bit; every number in the writer's byte order):
//
//   offset  size  content
//        0    16  "quorz_schema", NUL-padded
//       16     4  pointer size (8)
//       20     4  word size (4)
//       24     4  byte-order mark 0x05060708
//       32     8  address the file must be mapped at
//       40     4  mapping length when the writer used a fixed size, else 0
//       44     4  mapping flags for readers: 0x10 (fixed address) or 0
//       48     4  library version (QUORZ_LIB_VSN)
//       56     8  namespace array
//       64     4  number of namespaces
//       68     4  number of namespaces with a node tree
//       72     8  name hash -> name table
//       80     8  name -> name hash table
//       88     8  mount-map array
//       96     4  number of mount maps
//      104  3600  room for the built-in type table (75 records)
//     3704    16  seal: the length the file was finished with, and a digest
//                 of the whole mapping with the digest word taken as zero
//
// A file without a valid seal (its load failed, it was cut short or changed
// since) is not a schema file.
#pragma once

#include <quorz/core.h>
#include <quorz/schema.h>
#include <quorz/type.h>

#include <cstddef>
#include <cstdint>

namespace quorz::schema::file {

inline constexpr char kMagic[16] = "quorz_schema";
inline constexpr std::size_t kMagicCompared = 13;  // the text and its NUL
inline constexpr uint32_t kByteOrderMark = 0x05060708;
inline constexpr uint32_t kFixedAddress = 0x10;

struct Header {
    char magic[16];
    uint32_t pointer_size;
    uint32_t word_size;
    uint32_t byte_order;
    void *address;
    uint32_t length;
    uint32_t flags;
    uint32_t version;
    quorz_ns_schema *ns;
    int32_t nns;
    int32_t ntree;
    quorz_hashtable *hash2str;
    quorz_hashtable *str2hash;
    quorz_mount_map *maps;
    int32_t nmaps;
    quorz_type types[QUORZ_NUM_TYPES];
};

struct Seal {
    uint64_t length;
    uint64_t digest;
};

inline constexpr std::size_t kSealOffset = sizeof(Header);
inline constexpr std::size_t kDigestOffset = kSealOffset + offsetof(Seal, digest);
// The smallest file that can be a finished schema file.
inline constexpr std::size_t kMinLength = kSealOffset + sizeof(Seal);

static_assert(offsetof(Header, pointer_size) == 16 && offsetof(Header, address) == 32 &&
                  offsetof(Header, length) == 40 && offsetof(Header, version) == 48 &&
                  offsetof(Header, ns) == 56 && offsetof(Header, hash2str) == 72 &&
                  offsetof(Header, maps) == 88 && offsetof(Header, nmaps) == 96 &&
                  offsetof(Header, types) == 104 && sizeof(Header) == 3704,
              "the schema file header layout is fixed");

// Numbers of the schema type callbacks in the file: 1 + the index in these
// tables (lib/type), 0 for an empty slot.
inline constexpr int kTextForms = 7;
inline constexpr int kValidators = 10;

// 64-bit digest of len bytes, the eight bytes at hole (8-aligned) counted as
// zero. Any change of a byte changes it with near certainty; it is a check
// against damage, not against forgery.
uint64_t digest(const unsigned char *bytes, std::size_t len, std::size_t hole);

}  // namespace quorz::schema::file
