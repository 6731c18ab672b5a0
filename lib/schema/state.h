// The process-wide schema state: what one load built, installed and replaced
// as a whole. Lookups read the installed state without a lock.
#pragma once

#include <quorz/schema.h>

#include <atomic>
#include <functional>

#include "schema/arena.h"
#include "term/term.h"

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

// The next term of a stream: QUORZ_OK with term set (valid until the next
// call), or a failure status.
using NextTerm = std::function<int(const quorz::term::Term *&term)>;
// The streams of one load, in the order they are read.
enum class Stream { Namespaces, MountMaps, Names };
// Told of each stream before it is read (a load over a socket sends the
// stream's request there); QUORZ_OK or a failure status.
using OpenStream = std::function<int(Stream)>;
// Builds and installs a schema from streams that next_term delivers (the
// namespace stream, then the mount maps and the names when asked for). A
// failed load keeps the installed state. Takes maapi_load_schemas_lock.
int load_from_terms(const NextTerm &next_term, const OpenStream &open, bool maps, bool names);
int load_from_terms(const NextTerm &next_term, bool maps, bool names);
// True once a schema or name tables are installed.
bool loaded();
// Hands the instance-identifier text forms to the type table (entry 34);
// idempotent.
void install_objref_forms();

}  // namespace quorz::schema
