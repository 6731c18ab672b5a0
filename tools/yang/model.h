// What the compiler collects while it walks the compiled YANG modules: the
// name table with its collision check, one section per namespace (its type
// items and node-tree items in stream order), the restrictions the library
// cannot hold (enforced by the simulated daemon), and the notes about YANG
// statements that are not carried.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "etf.h"

struct lys_module;

namespace yangc {

// Node flags of the node items. 0x1, 0x8, 0x40 and 0x2000 are the bits the
// library reads; the others are stored by the library as sent and used by
// the simulated daemon.
enum NodeFlag : uint32_t {
    kList = 0x1,
    kContainer = 0x2,
    kLeaf = 0x4,
    kOperation = 0x8,  // rpc, action, and their input and output
    kPresence = 0x10,
    kConfigFalse = 0x20,
    kNotification = 0x40,
    kKey = 0x80,
    kMandatory = 0x100,
    kInput = 0x200,
    kOutput = 0x400,
    kOrderedByUser = 0x800,
    kRpc = 0x1000,
    kLeafList = 0x2000,
};

// Names and their hashes; two names with one hash are an error. A pinned
// name gets its pinned hash instead of the computed one (names that a
// program has fixed numbers for); the collision check applies to it too.
class NameTable {
  public:
    uint32_t add(const std::string &name);
    // Pins a name before it is added; false when it is pinned to another
    // hash already.
    bool pin(const std::string &name, uint32_t hash);
    const std::map<std::string, uint32_t> &pins() const { return pins_; }
    const std::map<std::string, uint32_t> &names() const { return by_name_; }
    const std::vector<std::string> &collisions() const { return collisions_; }

  private:
    std::map<std::string, uint32_t> by_name_;
    std::map<uint32_t, std::string> by_hash_;
    std::map<std::string, uint32_t> pins_;
    std::vector<std::string> collisions_;
};

// One namespace of the stream.
struct Section {
    const lys_module *module = nullptr;
    uint32_t hash = 0;
    bool has_tree = false;
    std::vector<Term> types;                       // type items
    std::map<std::string, std::string> type_sigs;  // name -> signature
    std::vector<Term> tree;                        // keys, node, case, choice items
    int root = 0;
    std::vector<std::pair<int, int>> parents;  // (child, parent)
    std::set<std::string> names;               // names defined by this module, for the header
};

// Unsupported statements, counted per module and statement.
struct Notes {
    struct Note {
        int count = 0;
        std::string first_path;
        std::string what;
    };
    std::map<std::pair<std::string, std::string>, Note> notes;
    void add(const std::string &module, const std::string &stmt, const std::string &path,
             const std::string &what) {
        Note &n = notes[{module, stmt}];
        if (n.count++ == 0) {
            n.first_path = path;
            n.what = what;
        }
    }
};

struct Model {
    NameTable names;
    std::vector<Section *> order;  // sections in stream order
    std::map<const lys_module *, Section> sections;
    // Restrictions kept for the simulated daemon: {TagPath, [Restriction]}.
    std::vector<Term> restrictions;
    Notes notes;
    std::vector<std::string> errors;
    // Callpoints and actionpoints given on the command line: path -> name.
    std::map<std::string, std::string> callpoints, actionpoints;
    // Namespace hashes pinned by a module's qz:hash statement: URI -> hash.
    std::map<std::string, uint32_t> ns_pins;

    Section &section(const lys_module *mod);
};

}  // namespace yangc
