// The process-wide schema state: what one load built, installed and replaced
// as a whole. Lookups read the installed state without a lock.
#pragma once

#include <quorz/schema.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "schema/arena.h"
#include "term/term.h"

namespace quorz::schema {

// A shared schema file mapped into this process. It is unmapped when the last
// state or name table living in it goes.
struct Mapping {
    void *base = nullptr;
    std::size_t length = 0;

    Mapping(void *b, std::size_t n) : base(b), length(n) {}
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping();
    bool overlaps(uintptr_t addr, std::size_t len) const {
        auto b = reinterpret_cast<uintptr_t>(base);
        return addr < b + length && b < addr + len;
    }
};

struct State {
    Arena arena;  // every record, text and table of a state built here
    quorz_ns_schema *ns = nullptr;
    int nns = 0;
    quorz_nsinfo *published = nullptr;  // heap; freed with the state
    int npublished = 0;
    quorz_mount_map *maps = nullptr;
    int nmaps = 0;
    bool mmapped = false;
    std::shared_ptr<const Mapping> mapping;  // set when mmapped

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
    std::shared_ptr<const Mapping> mapping;  // set when the tables live in a file
};

// The installed state, or nullptr before the first load.
const State *installed();
// Installs state (taking ownership) and frees the old one. Caller holds
// maapi_load_schemas_lock.
void install(State *state);
// Installs names (taking ownership) and frees the old tables.
void install_names(Names *names);

const quorz_ns_schema *find_ns(uint32_t hash);
// True when [addr, addr + len) overlaps a schema file the installed state or
// name tables live in. Caller holds maapi_load_schemas_lock.
bool overlaps_installed(uintptr_t addr, std::size_t len);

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
