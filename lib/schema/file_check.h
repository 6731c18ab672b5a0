// The structural check of a shared schema file before any of it is used. A
// digest only shows that a file is the one its writer sealed; this check
// makes sure that whatever the bytes are, using the schema never reads
// outside the mapping, never calls anything but the library's own type
// callbacks, and never walks a chain without end.
#pragma once

#include <quorz/hashtable.h>
#include <quorz/type.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorz::schema::file {

// The words a reader fills in after the check, as addresses in the mapping.
struct Fixups {
    std::vector<quorz_type *> types;  // every schema type, once, with callback numbers
    struct Table {
        quorz_hashtable *table;
        bool text_keys;
    };
    std::vector<Table> tables;  // every hash table, once
};

// Checks the len bytes at image, a file to be used at address addr (image
// may be addr itself or a copy elsewhere; only image is read), whose header
// has been checked already. True when the schema in it is safe to use once
// the fixups are applied; fixups then lists them. Guarantees:
// - every pointer the library or a lookup follows lands inside the mapping,
//   aligned, on a record of the kind expected, and every text ends there;
// - records never overlap each other or texts, so writes into one record
//   (fixups, node opaque words, table removals) change nothing else;
// - type callbacks are known numbers in the combinations the loader makes,
//   each with the restriction record its callbacks read;
// - node, choice and case links downwards (children, next, choices, cases,
//   members of cases) and upwards (parents) have no cycles, nor have type
//   parents, union members, list items, hash chains and display hints;
// - conversions take bounded time: bits types have at most 2^20 bits, and a
//   type reaches at most 100,000 types through parents, members and items.
bool check_schema(const unsigned char *image, uintptr_t addr, std::size_t len, Fixups &fixups);

}  // namespace quorz::schema::file
