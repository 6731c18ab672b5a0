// Installing and replacing the schema state and the name tables, the lookups
// on them, and the hooks through which QName and instance-identifier
// conversion in the type table reach them.
#include "schema/state.h"

#include <quorz/maapi.h>

#include <sys/mman.h>

#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "type/type_internal.h"

// These two point at the tables of the installed Names and are null when there is none. They
// change only together with g_names, in install_names.
quorz_hashtable *hash2str_tab = nullptr;
quorz_hashtable *str2hash_tab = nullptr;
int quorz_hashtables_mmapped = 0;

namespace quorz::schema {
namespace {

// Replaced by a single exchange, so a reader sees either the old state or the new one. There is no
// reference count: a pointer obtained from installed() is good only until the next install.
std::atomic<State *> g_state{nullptr};
std::atomic<bool> g_loaded{false};
Names *g_names = nullptr;

// Compares by length, so text need not be null-terminated and a partial match does not count.
// Entries lacking the wanted string are passed over.
const quorz_nsinfo *published_by(std::string_view text, bool by_prefix) {
    const State *s = installed();
    if (!s) return nullptr;
    for (int k = 0; k < s->npublished; ++k) {
        const char *t = by_prefix ? s->published[k].prefix : s->published[k].uri;
        if (t && std::string_view(t) == text) return &s->published[k];
    }
    return nullptr;
}

const char *prefix_to_uri(const char *prefix, std::size_t len) {
    const quorz_nsinfo *ns = published_by({prefix, len}, true);
    return ns ? ns->uri : nullptr;
}

const char *uri_to_prefix(const char *uri, std::size_t len) {
    const quorz_nsinfo *ns = published_by({uri, len}, false);
    return ns ? ns->prefix : nullptr;
}

const quorz_type_schema_lookup kTypeLookup = {prefix_to_uri, uri_to_prefix, quorz_str2hash};

void publish_hooks() {
    // Either half keeps the hooks in place. When both are being removed, the first call still
    // finds the names and leaves g_loaded true; the second finds neither, clears it and withdraws
    // the lookup.
    bool any = g_state.load() != nullptr || g_names != nullptr;
    g_loaded.store(any, std::memory_order_release);
    quorz_type_set_schema_lookup(any ? &kTypeLookup : nullptr);
    install_objref_forms();
}

}  // namespace

Mapping::~Mapping() {
    // Every pointer into the mapped range becomes invalid here, so whatever uses such data must be
    // finished with it first.
    munmap(base, length);
}

State::~State() {
    mem::release(published);
}

const State *installed() {
    return g_state.load(std::memory_order_acquire);
}

bool loaded() {
    return g_loaded.load(std::memory_order_acquire);
}

// Takes ownership of state, which may be null. The exchange comes first so that publish_hooks sees
// the new value, and the old state is deleted last. Passing the state already installed would
// delete it while it is still in use.
void install(State *state) {
    State *old = g_state.exchange(state, std::memory_order_acq_rel);
    publish_hooks();
    delete old;
}

// Takes ownership in the same way. The global table pointers are moved to the new tables before
// the old Names is deleted, so they are not left pointing into it.
void install_names(Names *names) {
    Names *old = g_names;
    g_names = names;
    hash2str_tab = names ? names->hash2str : nullptr;
    str2hash_tab = names ? names->str2hash : nullptr;
    quorz_hashtables_mmapped = names && names->mapping ? 1 : 0;
    publish_hooks();
    delete old;
}

// State and names can each have a mapping of their own, so both are checked; one without a mapping
// cannot overlap.
bool overlaps_installed(uintptr_t addr, std::size_t len) {
    const State *s = installed();
    return (s && s->mapping && s->mapping->overlaps(addr, len)) ||
           (g_names && g_names->mapping && g_names->mapping->overlaps(addr, len));
}

const quorz_ns_schema *find_ns(uint32_t hash) {
    const State *s = installed();
    if (!s) return nullptr;
    for (int k = 0; k < s->nns; ++k) {
        if (s->ns[k].hash == hash) return &s->ns[k];
    }
    return nullptr;
}

}  // namespace quorz::schema

using quorz::schema::find_ns;
using quorz::schema::installed;

void quorz_free_schemas(void) {
    // Both removals happen under one hold of the lock, so another holder of it cannot run between
    // them and find names without a state.
    pthread_mutex_lock(&maapi_load_schemas_lock);
    quorz::schema::install(nullptr);
    quorz::schema::install_names(nullptr);
    pthread_mutex_unlock(&maapi_load_schemas_lock);
}

// Hands out the state's own array, not a copy: the caller must not free it, and it lasts only as
// long as the state. A null list just asks for the count, and when the result is 0, *list is left
// untouched.
int quorz_get_nslist(struct quorz_nsinfo **list) {
    const quorz::schema::State *s = installed();
    if (!s || s->npublished == 0) return 0;
    if (list) *list = s->published;
    return s->npublished;
}

// The hash is kept in the table's pointer value, so a miss comes back as 0, the same as a null
// text or no table.
uint32_t quorz_str2hash(const char *text) {
    if (!str2hash_tab || !text) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(quorz_ht_search(str2hash_tab, text)));
}

char *quorz_hash2str(uint32_t hash) {
    if (!hash2str_tab) return nullptr;
    return static_cast<char *>(
        quorz_ht_search(hash2str_tab, reinterpret_cast<void *>(static_cast<uintptr_t>(hash))));
}

// The namespace is ignored because tag names of all namespaces share the one table.
char *quorz_xmltag2str(uint32_t, uint32_t tag) {
    return quorz_hash2str(tag);
}

char *quorz_ns2prefix(uint32_t ns) {
    const quorz_ns_schema *n = find_ns(ns);
    return n ? n->prefix : nullptr;
}

struct quorz_cs_node *quorz_find_cs_root(uint32_t ns) {
    const quorz_ns_schema *n = find_ns(ns);
    return n ? n->root : nullptr;
}

struct quorz_type *quorz_find_ns_type(uint32_t ns, const char *name) {
    if (!name) return nullptr;
    // Namespace 0 stands for types outside the schema state, so this lookup works with no schema
    // installed.
    if (ns == 0) return quorz_find_type(name);
    const quorz_ns_schema *n = find_ns(ns);
    if (!n) return nullptr;
    for (int k = 0; k < n->ntypes; ++k) {
        if (std::strcmp(n->types[k].name, name) == 0) return n->types[k].type;
    }
    return nullptr;
}

struct quorz_cs_node *quorz_find_cs_node_child(const struct quorz_cs_node *parent, uint32_t tag,
                                               uint32_t ns) {
    if (!parent) return nullptr;
    for (quorz_cs_node *c = parent->children; c; c = c->next) {
        // A child with tag 0 matches whatever is asked for, and one with ns 0 matches its tag in
        // any namespace. The first hit in sibling order wins, so a tag 0 child hides the siblings
        // after it.
        if (c->tag == 0 || (c->tag == tag && (c->ns == 0 || c->ns == ns))) return c;
    }
    return nullptr;
}

namespace {

bool is_element(const quorz_value_t &v) {
    return v.type == C_XMLTAG || v.type == C_XMLBEGIN || v.type == C_XMLEND;
}

// Zero in the node is a wildcard for tag and namespace separately: a node with tag 0 and ns 5
// accepts any tag, but only from namespace 5.
quorz_cs_node *match(quorz_cs_node *first, const quorz_xml_tag_t &t) {
    for (quorz_cs_node *n = first; n; n = n->next) {
        if ((n->tag == 0 || n->tag == t.tag) && (n->ns == 0 || n->ns == t.ns)) return n;
    }
    return nullptr;
}

}  // namespace

// Finds the node for the first n levels of kp, whose top level is in the last row and deepest in
// row 0. For a, list, key, x in rows 3 to 0, n = 2 gives list, n = 3 also gives list because the
// third level is its key, and n = 4 gives x. With n = 0 the result is the top node, as for n = 1.
struct quorz_cs_node *find_val_schema(const quorz_hkeypath_t *kp, int n) {
    if (!kp || n < 0 || n > kp->len || kp->len <= 0 || kp->len > MAXDEPTH) return nullptr;
    int row = kp->len - 1;
    if (!is_element(kp->v[row][0])) return nullptr;
    quorz_cs_node *level = quorz_find_cs_root(kp->v[row][0].val.xmltag.ns);
    quorz_cs_node *node = nullptr;
    int depth = 1;  // levels consumed from the top
    for (;;) {
        node = match(level, kp->v[row][0].val.xmltag);
        if (!node) return nullptr;
        if (depth >= n) return node;
        // Past the key rows to the next tag row.
        int next = row - 1;
        while (next >= 0 && !is_element(kp->v[next][0])) {
            ++depth;
            if (depth >= n) return node;  // within the list's key rows
            --next;
        }
        if (next < 0) return nullptr;
        row = next;
        ++depth;
        level = node->children;
    }
}

namespace {

// Follows parent links from t to the placeholder of a user-defined type.
int attach_user_type(quorz_type *t, quorz_type *app) {
    if (!app->text_to_value || !app->value_to_text || !app->validate)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "All functions must be registered");
    while (t) {
        // An opaque value of 1 marks the placeholder. It must be tested before the list case
        // below, which would otherwise treat that 1 as a pointer to a list type.
        if (t->opaque == reinterpret_cast<void *>(1)) {
            // Only the pointer is stored, so app must outlive its use by the schema. The mark
            // stays, so a later registration replaces this one. Every type whose chain passes
            // through the placeholder is affected.
            t->parent = app;
            return QUORZ_OK;
        }
        // At the end of the parent chain a list type continues with its item type, so a list of a
        // user-defined type is reached as well.
        if (!t->parent && t->validate == quorz_list_validate && t->opaque) {
            t = static_cast<quorz_list_type *>(t->opaque)->item;
            continue;
        }
        t = t->parent;
    }
    return ret_err(QUORZ_ERR_PROTOUSAGE, "Not a user-defined type");
}

}  // namespace

int quorz_register_node_type(struct quorz_cs_node *node, struct quorz_type *type) {
    if (!node || !node->type) return ret_err(QUORZ_ERR_PROTOUSAGE, "Node does not have a type");
    if (!type) return ret_err(QUORZ_ERR_PROTOUSAGE, "All functions must be registered");
    return attach_user_type(node->type, type);
}

int quorz_register_ns_type(uint32_t ns, const char *name, struct quorz_type *type) {
    // Namespace 0 is refused here, which keeps quorz_find_ns_type from falling back to
    // quorz_find_type and changing a type outside the schema.
    quorz_type *t = ns != 0 ? quorz_find_ns_type(ns, name) : nullptr;
    if (!t) return ret_err(QUORZ_ERR_NOEXISTS, "Type doesn't exist");
    if (!type) return ret_err(QUORZ_ERR_PROTOUSAGE, "All functions must be registered");
    return attach_user_type(t, type);
}
