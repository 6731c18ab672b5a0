// The process-wide schema state: what one load built, installed and replaced
// as a whole. Lookups read the installed state without a lock.
#pragma once

#include <quorz/schema.h>

#include <atomic>
#include <functional>

#include "core/wire.h"
#include "schema/arena.h"

namespace quorz::schema {

struct State {
    Arena arena;  // every record, text and table of this state
    quorz_ns_schema *ns = nullptr;
    int nns = 0;
    quorz_nsinfo *published = nullptr;  // heap; freed with the state
    int npublished = 0;
    quorz_mount_map *maps = nullptr;
    int nmaps = 0;
    bool mmapped = false;

    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    ~State();
};

// The name tables of one load of the name stream.
struct Names {
    Arena arena;
    quorz_hashtable *hash2str = nullptr;
    quorz_hashtable *str2hash = nullptr;
};

// The installed state, or nullptr before the first load.
const State *installed();
// Installs state (taking ownership) and frees the old one. Caller holds
// maapi_load_schemas_lock.
void install(State *state);
// Installs names (taking ownership) and frees the old tables.
void install_names(Names *names);

const quorz_ns_schema *find_ns(uint32_t hash);

// The next term of a stream into reply; QUORZ_OK or a failure status.
using NextTerm = std::function<int(::Reply &)>;
// Builds and installs a schema from streams that next_term delivers (the
// namespace stream, then the mount maps and the names when asked for), as a
// load does after sending its requests. Takes maapi_load_schemas_lock.
int load_from_terms(const NextTerm &next_term, bool maps, bool names);

}  // namespace quorz::schema
