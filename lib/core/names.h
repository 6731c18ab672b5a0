// How the library core names schema nodes in traces before and after a
// schema is loaded: the schema loader installs lookups here; until then tags
// and namespaces print as numbers.
#pragma once

#include <quorz/value.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct quorz_name_lookup {
    // Tag name of a hash, or nullptr when unknown.
    const char *(*tag_name)(uint32_t hash);
    // Prefix of a namespace hash, or nullptr when unknown.
    const char *(*ns_prefix)(uint32_t ns);
    // Prints a value as text (snprintf rules, returns the full length).
    int (*print_value)(char *buf, std::size_t size, const quorz_value_t *v);
};

// The installed lookups; nullptr while no schema is loaded.
extern std::atomic<const quorz_name_lookup *> quorz_names;
