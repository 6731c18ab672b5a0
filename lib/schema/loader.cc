// Building the schema state from the daemon's schema streams: the namespace
// stream, the mount-map stream and the name stream, each a sequence of terms
// ended by the atom eof. Where the terms come from (a management socket, a
// test) is the caller's business.
#include <quorz/maapi.h>
#include <quorz/schema.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/alloc.h"
#include "base/diag.h"
#include "schema/arena.h"
#include "schema/file_writer.h"
#include "schema/state.h"
#include "schema/value_bytes.h"
#include "term/term.h"
#include "type/type_internal.h"
#include "value/value_term.h"

using quorz::schema::Arena;
using quorz::schema::Names;
using quorz::schema::State;
using quorz::term::Kind;
using quorz::term::Term;

namespace {

// Indexes in the stream are small positive integers; larger ones are refused.
constexpr int64_t kMaxIndex = 1 << 24;
// Bounds the counts announced by a stream as well as bit positions. 1 << 26 is 67108864, so the
// doubled size passed to quorz_ht_create, 134217728, still fits in uint32_t.
constexpr int64_t kMaxCount = 1 << 26;

// The first error of a stream; later elements are read and dropped so that
// the socket stays in step.
struct StreamError {
    // Stays true once set; the read loops test it to go on reading up to eof without acting on the
    // terms.
    bool failed = false;
    // The format attribute counts the hidden this pointer as argument 1, so fmt is 3 and the first
    // variable argument is 4.
    void set(int code, const char *fmt, ...) __attribute__((format(printf, 3, 4))) {
        if (failed) return;
        failed = true;
        va_list args;
        va_start(args, fmt);
        // quorz_internal_error gets no va_list here, so the text is formatted locally first and
        // cut at 1023 characters. It is handed on through "%s" so that a percent sign in a name
        // from the stream is not read as a format directive.
        if (code == QUORZ_ERR_INTERNAL) {
            char text[1024];
            std::vsnprintf(text, sizeof text, fmt, args);
            quorz_internal_error("%s", text);
        } else {
            vret_err(code, fmt, args);
        }
        va_end(args);
    }
};

// Atoms and binaries are accepted alike. out is a view, not a copy, so callers that keep the text
// copy it into an arena. On false, out is left as it was.
bool text_of(const Term &t, std::string_view &out) {
    if (t.kind != Kind::Binary && t.kind != Kind::Atom) return false;
    out = t.text();
    return true;
}

// The low 64 bits are read as signed, so a caller that needs a range has to test for negative
// values itself. On false, out is not written, which is why callers join these calls with || and
// leave before using their uninitialised locals.
bool int_of(const Term &t, int64_t &out) {
    if (!t.is_int()) return false;
    out = static_cast<int64_t>(t.low64());
    return true;
}

// Keeps the low 32 bits only: 0x100000005 gives 5. The kind is not tested here, so callers check
// is_int() first.
uint32_t u32_of(const Term &t) {
    return static_cast<uint32_t>(t.low64());
}

// Items of one namespace refer to each other by index.
template <class T>
class IndexTable {
  public:
    // Index 0 is refused because get() reads it as "none". Growing fills the gap with null
    // pointers: put(5, item) on an empty table makes six slots, of which 0 to 4 count as
    // undefined. A second put at the same index replaces the first.
    bool put(int64_t idx, T *item) {
        if (idx <= 0 || idx > kMaxIndex) return false;
        if (items_.size() <= static_cast<std::size_t>(idx)) items_.resize(idx + 1, nullptr);
        items_[idx] = item;
        return true;
    }
    // Index 0 is none; an index never defined is an error (ok = false).
    T *get(int64_t idx, bool &ok) const {
        if (idx == 0) return nullptr;
        if (idx < 0 || static_cast<std::size_t>(idx) >= items_.size() || !items_[idx]) {
            // The flag is only cleared, never set to true, so a caller can start with ok = true,
            // do several lookups and test it once at the end.
            ok = false;
            return nullptr;
        }
        return items_[idx];
    }
    // Drops the pointers only; the items themselves belong to the arena and stay alive.
    void clear() { items_.clear(); }

  private:
    std::vector<T *> items_;
};

// A namespace as it is being built.
struct NsBuild {
    uint32_t hash = 0;
    // Stays false while the namespace is known only from a type reference; finish() refuses such a
    // namespace.
    bool has_header = false;
    // Copies in the arena. The last two stay null when the header leaves them out or gives
    // something other than a binary.
    char *uri = nullptr, *prefix = nullptr, *text4 = nullptr, *text5 = nullptr;
    quorz_cs_node *root = nullptr;
    bool has_tree = false;
    std::vector<std::pair<char *, quorz_type *>> types;  // in order of creation
    // Finds the entries of types by name. Both containers are filled together in named_type(), and
    // the keys are copies because the names arrive as views.
    std::unordered_map<std::string, quorz_type *> type_by_name;
};

// Builds arena objects from the namespace stream: take() is called for each term until it returns
// false, then finish() once. Nodes, cases, choices and key lists refer to each other by index and
// must be defined before they are referred to, so lists arrive last element first and children
// before their parents. Types are referred to by name and may be used before their definition.
class NamespaceLoader {
  public:
    // writer: the shared schema file the state is built in, or nullptr.
    NamespaceLoader(State &state, StreamError &error, quorz::schema::file::Writer *writer)
        : state_(state), err_(error), writer_(writer) {}

    // Handles one term of the stream; false at "eof".
    bool take(const Term &t);
    // Builds the namespace array and the published list.
    bool finish();

  private:
    NsBuild &ns_for(uint32_t hash);
    quorz_type *type_ref(uint32_t ns, std::string_view name, bool *unknown_builtin);
    quorz_type *named_type(NsBuild &ns, std::string_view name);
    // The built-in type of that name as the schema refers to it.
    quorz_type *builtin(const char *name) {
        quorz_type *t = quorz_find_type(name);
        return writer_ ? writer_->builtin(t) : t;
    }
    void header(const Term &t);
    void item(const Term &t);
    void keys(const Term &t);
    void case_item(const Term &t);
    void choice(const Term &t);
    void node(const Term &t);
    void type_item(const Term &t);
    bool type_details(quorz_type *type, std::string_view derivation, const Term &details);
    bool ranges(const Term &list, quorz_range *&out, int &count);
    bool length_ranges(const Term &list, quorz_length_range *&out, int &count);
    void end_namespace(bool tree);
    char *text(std::string_view s) { return arena().text(s); }
    Arena &arena() { return state_.arena; }
    void bad() { err_.set(QUORZ_ERR_INTERNAL, "Bad schema data"); }
    void no_memory() { err_.set(QUORZ_ERR_MALLOC, "Failed to allocate"); }

    State &state_;
    // Shared with the function that runs the loop; an error set in any handler makes take() ignore
    // the rest and finish() fail.
    StreamError &err_;
    quorz::schema::file::Writer *writer_;
    // Namespaces in order of first mention, whether by a header or by a type reference. finish()
    // lays out state_.ns in this order; the objects are owned by by_hash_.
    std::vector<NsBuild *> order_;
    std::unordered_map<uint32_t, std::unique_ptr<NsBuild>> by_hash_;
    // The namespace that items are added to: set by header(), null again after end_namespace(). An
    // item that arrives while it is null is bad data.
    NsBuild *current_ = nullptr;
    // These four tables hold the indexes of the current namespace only and are emptied when it
    // ends.
    IndexTable<uint32_t> keys_;
    IndexTable<quorz_cs_case> cases_;
    IndexTable<quorz_cs_choice> choices_;
    IndexTable<quorz_cs_node> nodes_;
};

// Finds or creates the entry for a hash. The reference stays valid while other namespaces are
// added, because the map holds a unique_ptr and a rehash does not move the NsBuild itself.
NsBuild &NamespaceLoader::ns_for(uint32_t hash) {
    auto it = by_hash_.find(hash);
    if (it != by_hash_.end()) return *it->second;
    auto ns = std::make_unique<NsBuild>();
    ns->hash = hash;
    NsBuild &ref = *ns;
    order_.push_back(&ref);
    by_hash_.emplace(hash, std::move(ns));
    return ref;
}

// Returns the one object that stands for this name in ns, creating a placeholder at the first
// mention. Since type_item() later fills in that same object, pointers already stored in nodes,
// unions or lists need no patching once the definition arrives.
quorz_type *NamespaceLoader::named_type(NsBuild &ns, std::string_view name) {
    auto it = ns.type_by_name.find(std::string(name));
    if (it != ns.type_by_name.end()) return it->second;
    auto *type = static_cast<quorz_type *>(arena().alloc_type(sizeof(quorz_type)));
    char *copy = text(name);
    // Leaves before anything is registered, so that a type without a name copy never gets into the
    // tables.
    if (!type || !copy) return nullptr;
    type->opaque = reinterpret_cast<void *>(-1);  // referenced, not yet defined
    ns.type_by_name.emplace(std::string(name), type);
    ns.types.emplace_back(copy, type);
    return type;
}

// (Ns, Name): a type of namespace Ns, or with Ns 0 a built-in type.
quorz_type *NamespaceLoader::type_ref(uint32_t ns, std::string_view name, bool *unknown_builtin) {
    // This may create the namespace too, so a reference can come before the header of its target.
    // finish() checks that both the header and the type definition did arrive.
    if (ns != 0) return named_type(ns_for(ns), name);
    std::string n(name);
    quorz_type *t = builtin(n.c_str());
    // Three names may be missing without being reported as unknown; node() and type_item() then go
    // on with a null type. Union and list pass no flag and refuse a null result themselves.
    if (!t && unknown_builtin)
        *unknown_builtin = n != "anyURI" && n != "hexValue" && n != "identityref";
    return t;
}

bool NamespaceLoader::take(const Term &t) {
    // Tested before the error state, so that the loop also ends at eof after a failure.
    if (t.is_atom("eof")) return false;
    if (err_.failed) return true;  // drained
    if (t.kind != Kind::Tuple || t.size == 0 || !t[0].is_atom()) {
        bad();
        return true;
    }
    if (t[0].is_atom("ns")) {
        header(t);
    } else if (current_) {
        item(t);
    } else {
        bad();
    }
    return true;
}

void NamespaceLoader::header(const Term &t) {
    std::string_view uri, prefix;
    // Four to six elements: the atom, uri, prefix and hash, then up to two optional texts.
    if (t.size < 4 || t.size > 6 || !text_of(t[1], uri) || !text_of(t[2], prefix) ||
        !t[3].is_int()) {
        bad();
        return;
    }
    NsBuild &ns = ns_for(u32_of(t[3]));
    // A later header with the same hash only makes that namespace current again; the texts of the
    // first one are kept.
    if (!ns.has_header) {
        ns.has_header = true;
        ns.uri = text(uri);
        ns.prefix = text(prefix);
        // Another kind of term, such as an atom, is accepted and leaves the field null.
        if (t.size >= 5 && t[4].kind == Kind::Binary) ns.text4 = text(t[4].text());
        if (t.size >= 6 && t[5].kind == Kind::Binary) ns.text5 = text(t[5].text());
        if (!ns.uri || !ns.prefix) no_memory();
    }
    current_ = &ns;
}

void NamespaceLoader::item(const Term &t) {
    const Term &what = t[0];
    if (what.is_atom("keys")) {
        keys(t);
    } else if (what.is_atom("case")) {
        case_item(t);
    } else if (what.is_atom("choice")) {
        choice(t);
    } else if (what.is_atom("node")) {
        node(t);
    } else if (what.is_atom("type")) {
        type_item(t);
    } else if (what.is_atom("root")) {
        bool ok = true;
        int64_t idx = 0;
        if (t.size != 2 || !int_of(t[1], idx)) return bad();
        // Index 0 is valid and leaves the namespace without a root. This lookup needs nodes_, so
        // the root term has to come before the parent term, which empties the tables.
        current_->root = nodes_.get(idx, ok);
        if (!ok) bad();
    } else if (what.is_atom("parent")) {
        // Pairs of child and parent index. The upward links come separately because a node refers
        // to children defined before it, so the parent does not exist yet when the child is read.
        if (t.size != 2 || !t[1].is_proper_list()) return bad();
        const Term &pairs = t[1];
        for (uint32_t k = 0; !pairs.is_nil() && k < pairs.size; ++k) {
            const Term &p = pairs[k];
            int64_t child = 0, parent = 0;
            bool ok = true;
            if (!p.is_tuple(2) || !int_of(p[0], child) || !int_of(p[1], parent)) return bad();
            quorz_cs_node *c = nodes_.get(child, ok);
            quorz_cs_node *par = nodes_.get(parent, ok);
            // A parent index of 0 is accepted and gives a null parent, while a child index of 0 is
            // refused because there would be no node to write to.
            if (!ok || !c) return bad();
            c->parent = par;
        }
        // The parent term closes a namespace that has a tree, as notree closes one without.
        end_namespace(true);
    } else if (what.is_atom("notree")) {
        end_namespace(false);
    } else {
        bad();
    }
}

void NamespaceLoader::keys(const Term &t) {
    int64_t idx = 0;
    if (t.size != 3 || !int_of(t[1], idx) || !t[2].is_proper_list()) return bad();
    uint32_t n = t[2].is_nil() ? 0 : t[2].size;
    // One slot more than there are tags, for the closing 0: three keys take four slots and tags[3]
    // is 0. An empty list gives an array holding just the 0, which differs from the null pointer a
    // node gets for key index 0.
    auto *tags = arena().array<uint32_t>(std::size_t{n} + 1);
    if (!tags) return no_memory();
    for (uint32_t k = 0; k < n; ++k) {
        if (!t[2][k].is_int()) return bad();
        tags[k] = u32_of(t[2][k]);
    }
    tags[n] = 0;
    // Stored last, so an index never leads to a half-filled array.
    if (!keys_.put(idx, tags)) bad();
}

void NamespaceLoader::case_item(const Term &t) {
    int64_t idx, first, last, next, choices = 0;
    // The ninth element is optional. choices starts at 0, so a term of eight elements means a case
    // without choices of its own.
    if ((t.size != 8 && t.size != 9) || !int_of(t[2], idx) || !t[3].is_int() || !t[4].is_int() ||
        !int_of(t[5], first) || !int_of(t[6], last) || !int_of(t[7], next) ||
        (t.size == 9 && !int_of(t[8], choices)))
        return bad();
    auto *c = arena().make<quorz_cs_case>();
    if (!c) return no_memory();
    bool ok = true;
    c->tag = u32_of(t[3]);
    c->ns = u32_of(t[4]);
    c->first = nodes_.get(first, ok);
    c->last = nodes_.get(last, ok);
    // The next case must already be in the table, so a chain is built from its tail: the last case
    // comes first, with next 0.
    c->next = cases_.get(next, ok);
    c->choices = choices_.get(choices, ok);
    if (!ok) return bad();
    // The nested choices were made before this case, so their link back can only be set now. The
    // walk ends because the next pointer of each choice was fixed at its creation to one defined
    // earlier.
    for (quorz_cs_choice *ch = c->choices; ch; ch = ch->next) ch->parent_case = c;
    if (!cases_.put(idx, c)) bad();
}

void NamespaceLoader::choice(const Term &t) {
    int64_t idx, num, def, first, next;
    if (t.size != 9 || !int_of(t[2], idx) || !t[3].is_int() || !t[4].is_int() ||
        !int_of(t[5], num) || !int_of(t[6], def) || !int_of(t[7], first) || !int_of(t[8], next))
        return bad();
    auto *ch = arena().make<quorz_cs_choice>();
    if (!ch) return no_memory();
    bool ok = true;
    ch->tag = u32_of(t[3]);
    ch->ns = u32_of(t[4]);
    ch->num = static_cast<int32_t>(num);
    // A default index of 0 means that there is no default case; any other index must belong to a
    // case already read.
    ch->default_case = cases_.get(def, ok);
    ch->cases = cases_.get(first, ok);
    ch->next = choices_.get(next, ok);
    if (!ok) return bad();
    // As with case_item(), the cases exist before the choice that holds them, and get their parent
    // here.
    for (quorz_cs_case *c = ch->cases; c; c = c->next) c->parent = ch;
    if (!choices_.put(idx, ch)) bad();
}

void NamespaceLoader::node(const Term &t) {
    int64_t idx, keys, num_a, num_b, vtype, flags, child, next, choices, cmp;
    std::string_view type_name;
    // All of the shape is checked before anything is allocated. The default value at index 10 is
    // the one element not covered; it is judged below, when it is decoded.
    if (t.size != 17 || !int_of(t[1], idx) || !t[2].is_int() || !t[3].is_int() ||
        !int_of(t[4], keys) || !int_of(t[5], num_a) || !int_of(t[6], num_b) ||
        !int_of(t[7], vtype) || !t[8].is_int() || !text_of(t[9], type_name) ||
        !int_of(t[11], flags) || !int_of(t[12], child) || !int_of(t[13], next) ||
        !int_of(t[14], choices) || !int_of(t[15], cmp) || !t[16].is_proper_list())
        return bad();
    auto *n = arena().make<quorz_cs_node>();
    if (!n) return no_memory();
    bool ok = true;
    n->tag = u32_of(t[2]);
    n->ns = u32_of(t[3]);
    n->keys = keys_.get(keys, ok);
    n->num_a = static_cast<int32_t>(num_a);
    n->num_b = static_cast<int32_t>(num_b);
    n->vtype = static_cast<uint32_t>(vtype);
    n->flags = static_cast<uint32_t>(flags);
    // The first child and the next sibling must have been read already. n->parent is not known yet
    // and is filled in by the parent term at the end of the namespace.
    n->children = nodes_.get(child, ok);
    n->next = nodes_.get(next, ok);
    n->choices = choices_.get(choices, ok);
    n->cmp = static_cast<uint8_t>(cmp);
    if (!ok) return bad();
    // An empty type name means that the node has no type, and the namespace at index 8 is then
    // ignored.
    if (!type_name.empty()) {
        bool unknown = false;
        // For a type outside the built-ins this may be a placeholder that is defined later, even
        // in another namespace.
        n->type = type_ref(u32_of(t[8]), type_name, &unknown);
        if (unknown) {
            return err_.set(QUORZ_ERR_INTERNAL, "Unknown type 0:%.*s",
                            static_cast<int>(type_name.size()), type_name.data());
        }
    }
    quorz_value_t def;
    if (!quorz_term_to_value(t[10], &def)) return bad();
    // C_NOEXISTS stands for "no default"; defval is not set in that case.
    if (def.type != C_NOEXISTS) {
        auto *copy = arena().make<quorz_value_t>();
        // The decoded value is released below, on the failure path as well as on the normal one,
        // so the node needs a copy whose parts are allocated through arena_alloc.
        if (!copy || !quorz_value_dup_to(&def, copy, quorz::schema::arena_alloc,
                                         quorz::schema::arena_release)) {
            quorz_release_decoded_value(&def);
            return no_memory();
        }
        quorz::schema::clear_unused_bytes(copy);
        n->defval = copy;
    }
    quorz_release_decoded_value(&def);
    // Choices directly under the node get it as their parent; those nested in a case were linked
    // through parent_case instead.
    for (quorz_cs_choice *ch = n->choices; ch; ch = ch->next) ch->parent = n;
    const Term &meta = t[16];
    if (!meta.is_nil()) {
        // One pair more than the list has, so that readers can stop at the pair with a null key.
        auto *pairs = arena().array<quorz_cs_meta_data>(std::size_t{meta.size} + 1);
        if (!pairs) return no_memory();
        for (uint32_t k = 0; k < meta.size; ++k) {
            std::string_view key;
            if (!meta[k].is_tuple(2) || !text_of(meta[k][0], key)) return bad();
            pairs[k].key = text(key);
            // A value that is not a binary leaves a key with a null value, so a null value does
            // not mark the end of the list.
            if (meta[k][1].kind == Kind::Binary) pairs[k].value = text(meta[k][1].text());
        }
        n->meta_data = pairs;  // the closing pair is zero-filled
    }
    // Entered in the table only when complete, so later terms cannot refer to a node that failed
    // halfway.
    if (!nodes_.put(idx, n)) bad();
}

void NamespaceLoader::type_item(const Term &t) {
    std::string_view derivation, name, base_name;
    if (t.size != 6 || !text_of(t[1], derivation) || !text_of(t[2], name) || !t[3].is_int() ||
        !text_of(t[4], base_name))
        return bad();
    // Either the placeholder left by an earlier reference or a new one; in both cases opaque holds
    // the marker -1 at this point.
    quorz_type *type = named_type(*current_, name);
    if (!type) return no_memory();
    // Whatever the derivation, a definition clears the marker, so another value here means that
    // the name has been defined before.
    if (type->opaque != reinterpret_cast<void *>(-1)) return bad();  // defined twice
    type->opaque = nullptr;
    // Without a base name the parent is not set here; the derivation "none" sets its own in
    // type_details().
    if (!base_name.empty()) {
        bool unknown = false;
        type->parent = type_ref(u32_of(t[3]), base_name, &unknown);
        if (unknown) {
            return err_.set(QUORZ_ERR_INTERNAL, "Unknown type 0:%.*s",
                            static_cast<int>(base_name.size()), base_name.data());
        }
    }
    // Most failures in type_details() only return false and get the general message here. Where it
    // has set a more exact error, that one stands.
    if (!type_details(type, derivation, t[5]) && !err_.failed) bad();
}

// Decodes a list of (min, max, flags) into an arena array. On false, out and count may already be
// set, so the caller must give up the whole type.
bool NamespaceLoader::ranges(const Term &list, quorz_range *&out, int &count) {
    if (!list.is_proper_list()) return false;
    count = list.is_nil() ? 0 : static_cast<int>(list.size);
    out = arena().array<quorz_range>(static_cast<std::size_t>(count));
    if (!out) return false;
    for (int k = 0; k < count; ++k) {
        const Term &r = list[static_cast<uint32_t>(k)];
        int64_t flags;
        if (!r.is_tuple(3) || !int_of(r[2], flags)) return false;
        quorz_value_t lo, hi;
        if (!quorz_term_to_value(r[0], &lo)) return false;
        // lo is already decoded and may own memory, so it has to be released before leaving.
        if (!quorz_term_to_value(r[1], &hi)) {
            quorz_release_decoded_value(&lo);
            return false;
        }
        bool copied = quorz_value_dup_to(&lo, &out[k].min, quorz::schema::arena_alloc,
                                         quorz::schema::arena_release) &&
                      quorz_value_dup_to(&hi, &out[k].max, quorz::schema::arena_alloc,
                                         quorz::schema::arena_release);
        // Both decoded values are released whether or not the copies succeeded; copied is tested
        // only afterwards so that neither path leaks them.
        quorz_release_decoded_value(&lo);
        quorz_release_decoded_value(&hi);
        if (!copied) return false;
        quorz::schema::clear_unused_bytes(&out[k].min);
        quorz::schema::clear_unused_bytes(&out[k].max);
        out[k].flags = static_cast<uint8_t>(flags);
    }
    return true;
}

// Like ranges(), but for pairs without flags, and decoded straight into the arena array. That
// works only because the check in the loop admits no kind of value other than integers and
// not_found.
bool NamespaceLoader::length_ranges(const Term &list, quorz_length_range *&out, int &count) {
    if (!list.is_proper_list()) return false;
    count = list.is_nil() ? 0 : static_cast<int>(list.size);
    out = arena().array<quorz_length_range>(static_cast<std::size_t>(count));
    if (!out) return false;
    for (int k = 0; k < count; ++k) {
        const Term &r = list[static_cast<uint32_t>(k)];
        if (!r.is_tuple(2) || !quorz_term_to_value(r[0], &out[k].min)) return false;
        if (!quorz_term_to_value(r[1], &out[k].max)) return false;
        // Lengths are plain integers or not_found: nothing borrowed to copy.
        if ((out[k].min.type != C_INT32 && out[k].min.type != C_NOEXISTS) ||
            (out[k].max.type != C_INT32 && out[k].max.type != C_NOEXISTS))
            return false;
        quorz::schema::clear_unused_bytes(&out[k].min);
        quorz::schema::clear_unused_bytes(&out[k].max);
    }
    return true;
}

// Each derivation builds its own detail structure, hangs it on type->opaque and sets the functions
// that understand it. Functions left unset are filled from the parent type later: by finish(), or
// by the readers of a shared file. Whoever adds a derivation must therefore keep opaque and the
// functions matched.
bool NamespaceLoader::type_details(quorz_type *type, std::string_view d, const Term &details) {
    Arena &a = arena();
    if (d == "none") {
        type->parent = builtin("NO_TYPE");
        // A marker that is neither null nor the -1 of an undefined type, so finish() takes the
        // type as defined.
        type->opaque = reinterpret_cast<void *>(1);
        return true;
    }
    // An identity needs no details: opaque stays null and the parent set by type_item() is kept.
    if (d == "identity") return true;
    if (d == "enum") {
        if (!details.is_proper_list()) return false;
        auto *e = a.make<quorz_enum_type>();
        uint32_t n = details.is_nil() ? 0 : details.size;
        if (!e || !(e->entries = a.array<quorz_enum_entry>(n))) return false;
        for (uint32_t k = 0; k < n; ++k) {
            std::string_view name;
            int64_t value;
            if (!details[k].is_tuple(2) || !text_of(details[k][0], name) ||
                !int_of(details[k][1], value))
                return false;
            // The length is stored beside the text, so the two must come from the same view.
            e->entries[k] = {text(name), static_cast<int>(name.size()),
                             static_cast<int32_t>(value)};
        }
        e->count = static_cast<int>(n);
        type->opaque = e;
        type->text_to_value = quorz_enum_text_to_value;
        type->value_to_text = quorz_enum_value_to_text;
        type->validate = quorz_enum_validate;
        return true;
    }
    if (d == "idref") {
        if (!details.is_proper_list()) return false;
        auto *r = a.make<quorz_idref_type>();
        uint32_t n = details.is_nil() ? 0 : details.size;
        if (!r || !(r->entries = a.array<quorz_idref_entry>(n))) return false;
        for (uint32_t k = 0; k < n; ++k) {
            std::string_view qname;
            const Term &e = details[k];
            if (!e.is_tuple(3) || !text_of(e[0], qname) || !e[1].is_int() || !e[2].is_int())
                return false;
            r->entries[k].full_name = text(qname);
            r->entries[k].ns = u32_of(e[1]);
            r->entries[k].id = u32_of(e[2]);
        }
        // The short form (after the colon) stands alone only when unique.
        for (uint32_t k = 0; k < n; ++k) {
            // Needs a pass of its own, since uniqueness can be judged only once all full names are
            // in place.
            const char *full = r->entries[k].full_name;
            const char *colon = std::strchr(full, ':');
            const char *shrt = colon ? colon + 1 : full;
            int same = 0;
            for (uint32_t j = 0; j < n; ++j) {
                const char *o = r->entries[j].full_name;
                const char *oc = std::strchr(o, ':');
                // The entry also meets itself when j equals k, so a unique name counts 1, not 0.
                // With a:x, b:x and b:y, x counts 2 and both keep their full names, while y counts
                // 1 and b:y gets the short name y.
                if (std::strcmp(oc ? oc + 1 : o, shrt) == 0) ++same;
            }
            // The short name points into the text of full_name and is not an allocation of its
            // own; the two share one lifetime.
            r->entries[k].short_name =
                same == 1 ? const_cast<char *>(shrt) : r->entries[k].full_name;
        }
        r->count = static_cast<int>(n);
        type->opaque = r;
        type->text_to_value = quorz_idref_text_to_value;
        type->value_to_text = quorz_idref_value_to_text;
        type->validate = quorz_idref_validate;
        return true;
    }
    if (d == "bits") {
        int64_t size;
        // The total size comes first because it decides how the positions below are stored.
        if (!details.is_tuple(2) || !int_of(details[0], size) || !details[1].is_proper_list())
            return false;
        const Term &list = details[1];
        uint32_t n = list.is_nil() ? 0 : list.size;
        auto *b = a.make<quorz_bits_type>();
        if (!b || !(b->entries = a.array<quorz_bits_entry>(n))) return false;
        for (uint32_t k = 0; k < n; ++k) {
            std::string_view name;
            int64_t pos;
            if (!list[k].is_tuple(2) || !text_of(list[k][0], name) || !int_of(list[k][1], pos) ||
                pos < 0 || pos >= kMaxCount)
                return false;
            quorz_bits_entry &e = b->entries[k];
            e.name = text(name);
            e.name_len = static_cast<int>(name.size());
            // Wide sets keep the bit position itself in mask_lo; sets of up to 64 bits keep a
            // ready mask split into two halves. Code that reads an entry must look at size first.
            // For size 64, position 3 gives mask_lo 8 and mask_hi 0, and position 40 gives mask_lo
            // 0 and mask_hi 256.
            if (size > 64) {
                e.mask_lo = static_cast<uint32_t>(pos);
                e.mask_hi = 0;
            } else {
                // Shifting by 64 or more is undefined, so a position outside the mask gives a mask
                // of 0.
                uint64_t mask = pos < 64 ? uint64_t{1} << pos : 0;
                e.mask_lo = static_cast<uint32_t>(mask);
                e.mask_hi = static_cast<uint32_t>(mask >> 32);
            }
        }
        b->count = static_cast<int>(n);
        b->size = static_cast<int>(size);
        type->opaque = b;
        type->text_to_value = quorz_bits_text_to_value;
        type->value_to_text = quorz_bits_value_to_text;
        type->validate = quorz_bits_validate;
        return true;
    }
    if (d == "decimal64") {
        int64_t digits;
        if (!details.is_tuple(2) || !int_of(details[0], digits)) return false;
        auto *dec = a.make<quorz_decimal64_type>();
        // The range list may be empty, which leaves count at 0.
        if (!dec || !ranges(details[1], dec->ranges, dec->count)) return false;
        dec->fraction_digits = static_cast<int>(digits);
        type->opaque = dec;
        type->text_to_value = quorz_decimal64_text_to_value;
        type->value_to_text = quorz_decimal64_value_to_text;
        type->validate = quorz_decimal64_validate;
        return true;
    }
    if (d == "union") {
        if (!details.is_proper_list()) return false;
        uint32_t n = details.is_nil() ? 0 : details.size;
        auto *u = a.make<quorz_union_type>();
        if (!u || !(u->members = a.array<quorz_type *>(n))) return false;
        for (uint32_t k = 0; k < n; ++k) {
            std::string_view name;
            if (!details[k].is_tuple(2) || !details[k][0].is_int() || !text_of(details[k][1], name))
                return false;
            // Members may be placeholders that are defined later. No flag is passed, so any
            // built-in that is not found ends in the null test below.
            u->members[k] = type_ref(u32_of(details[k][0]), name, nullptr);
            if (!u->members[k]) return false;
        }
        u->count = static_cast<int>(n);
        type->opaque = u;
        type->text_to_value = quorz_union_text_to_value;
        type->value_to_text = quorz_union_value_to_text;
        type->validate = quorz_union_validate;
        return true;
    }
    if (d == "list") {
        std::string_view name;
        if (!details.is_tuple(2) || !details[0].is_int() || !text_of(details[1], name))
            return false;
        auto *l = a.make<quorz_list_type>();
        if (!l || !(l->item = type_ref(u32_of(details[0]), name, nullptr))) return false;
        type->opaque = l;
        type->text_to_value = quorz_list_text_to_value;
        type->value_to_text = quorz_list_value_to_text;
        type->validate = quorz_list_validate;
        return true;
    }
    if (d == "number") {
        auto *r = a.make<quorz_number_restriction>();
        if (!r || !ranges(details, r->ranges, r->count)) return false;
        // Only validate is set for a restriction; the conversions between text and value come from
        // the base type through inheritance.
        type->opaque = r;
        type->validate = quorz_type_validate_number_restriction;
        return true;
    }
    if (d == "string") {
        // The length ranges are the first element of the tuple.
        if (details.kind != Kind::Tuple || details.size < 1) return false;
        auto *r = a.make<quorz_string_restriction>();
        if (!r || !length_ranges(details[0], r->ranges, r->count)) return false;
        type->opaque = r;
        type->validate = quorz_type_validate_string_restriction;
        return true;
    }
    if (d == "list_restr") {
        auto *r = a.make<quorz_list_restriction>();
        if (!r || !length_ranges(details, r->ranges, r->count)) return false;
        type->opaque = r;
        type->validate = quorz_type_validate_list_restriction;
        return true;
    }
    if (d == "display_hint") {
        if (details.kind != Kind::Binary) return false;
        // The parsed hint is allocated through arena_alloc and hung on the type without a copy, so
        // it lives as long as the arena.
        quorz_display_hint *hint = quorz_display_hint_parse(
            details.bytes, details.size, quorz::schema::arena_alloc, quorz::schema::arena_release);
        if (!hint) {
            // Sets its own message, which type_item() then keeps instead of the general one.
            err_.set(QUORZ_ERR_INTERNAL, "Invalid display_hint binary");
            return false;
        }
        type->opaque = hint;
        type->text_to_value = quorz_display_hint_text_to_value;
        type->value_to_text = quorz_display_hint_value_to_text;
        type->validate = quorz_type_validate_display_hint;
        return true;
    }
    err_.set(QUORZ_ERR_INTERNAL, "Unknown type derivation %.*s", static_cast<int>(d.size()),
             d.data());
    return false;
}

void NamespaceLoader::end_namespace(bool tree) {
    // A namespace can be opened more than once; one part with a tree is enough, and a later notree
    // does not take that back.
    current_->has_tree = current_->has_tree || tree;
    current_ = nullptr;
    // The objects stay in the arena, reachable through root and their links. Only the indexes end
    // here, so the next namespace can number its items from 1 again.
    keys_.clear();
    cases_.clear();
    choices_.clear();
    nodes_.clear();
}

bool NamespaceLoader::finish() {
    if (err_.failed) return false;
    // The stream ended inside a namespace, without its parent or notree term.
    if (current_) {
        bad();
        return false;
    }
    // All references are checked before anything is laid out. They can be judged only now, as a
    // type may be defined in a namespace that comes later in the stream.
    for (NsBuild *ns : order_) {
        if (!ns->has_header) {
            // Without a header the entry came from a type reference, so its first type is the one
            // to name in the message.
            const char *first = ns->types.empty() ? "" : ns->types.front().first;
            err_.set(QUORZ_ERR_INTERNAL, "Reference to type %s in unknown ns %d", first,
                     static_cast<int>(ns->hash));
            return false;
        }
        for (auto &[name, type] : ns->types) {
            // Still the placeholder from named_type(): something refers to the type, but no type
            // term defined it.
            if (type->opaque == reinterpret_cast<void *>(-1)) {
                err_.set(QUORZ_ERR_INTERNAL, "Reference to unknown type %s in ns %d", name,
                         static_cast<int>(ns->hash));
                return false;
            }
        }
    }
    state_.nns = static_cast<int>(order_.size());
    state_.ns = arena().array<quorz_ns_schema>(order_.size());
    if (!state_.ns) {
        no_memory();
        return false;
    }
    int published = 0;
    for (std::size_t k = 0; k < order_.size(); ++k) {
        NsBuild &b = *order_[k];
        // state_.ns keeps the order of order_, and the array takes over the arena pointers without
        // copying any text.
        quorz_ns_schema &ns = state_.ns[k];
        ns.hash = b.hash;
        ns.uri = b.uri;
        ns.prefix = b.prefix;
        ns.ns_text4 = b.text4;
        ns.ns_text5 = b.text5;
        ns.root = b.root;
        ns.has_tree = b.has_tree ? 1 : 0;
        ns.ntypes = static_cast<int>(b.types.size());
        ns.types = arena().array<quorz_ns_type_entry>(b.types.size());
        if (!ns.types) {
            no_memory();
            return false;
        }
        for (std::size_t j = 0; j < b.types.size(); ++j) {
            ns.types[j] = {b.types[j].first, b.types[j].second};
            // A file keeps empty slots empty: its readers fill them.
            if (!writer_) quorz_type_inherit(b.types[j].second);
        }
        if (b.has_tree) ++published;
    }
    // Not from the arena, unlike the rest of the state. With nothing published it still asks for
    // one entry, so that the size is never 0.
    auto *list = static_cast<quorz_nsinfo *>(quorz::mem::allocate(
        sizeof(quorz_nsinfo) * static_cast<std::size_t>(published ? published : 1)));
    if (list) {
        int j = 0;
        for (int k = 0; k < state_.nns; ++k) {
            const quorz_ns_schema &ns = state_.ns[k];
            // Only namespaces with a tree are listed; ones that merely define types are left out.
            // The entries share their texts with state_.ns, so the list must not be used after the
            // arena is gone.
            if (ns.has_tree) list[j++] = {ns.uri, ns.prefix, ns.hash, ns.ns_text4, ns.ns_text5};
        }
        state_.published = list;
        state_.npublished = published;
    }
    return true;
}

using quorz::schema::NextTerm;
using quorz::schema::OpenStream;
using quorz::schema::Stream;

// Reads the namespace stream into state.
int read_namespaces(const NextTerm &next_term, State &state, quorz::schema::file::Writer *writer) {
    StreamError err;
    NamespaceLoader loader(state, err, writer);
    for (;;) {
        const Term *t = nullptr;
        int rv = next_term(t);
        // A failure to get a term ends the reading at once: without a next term there is no eof to
        // drain to.
        if (rv != QUORZ_OK) return rv;
        if (!loader.take(*t)) break;
    }
    // finish() is also what reports an error met in take(); the message has been set by then, so
    // only the code is returned.
    return loader.finish() ? QUORZ_OK : QUORZ_ERR;
}

// Reads the mount-map stream into state.
int read_mount_maps(const NextTerm &next_term, State &state) {
    StreamError err;
    // The number of maps is not announced, so they are gathered here and copied to the arena at
    // the end. The tables inside them are in the arena from the start, and the copy carries just
    // their pointers.
    std::vector<quorz_mount_map> maps;
    // Both run in step with maps: the size announced for each map and the number of its entries
    // seen so far.
    std::vector<int64_t> limits, counts;
    for (;;) {
        const Term *next = nullptr;
        int rv = next_term(next);
        if (rv != QUORZ_OK) return rv;
        const Term &t = *next;
        if (t.is_atom("eof")) break;
        if (err.failed) continue;
        if (t.kind != Kind::Tuple || t.size < 2) {
            err.set(QUORZ_ERR_INTERNAL, "Bad MNS_MAP data - invalid format");
            continue;
        }
        const Term &key = t[0];
        if (key.is_atom("mount_id")) {
            quorz_mount_map m{};
            // Any other second element is accepted and leaves both ids at 0.
            if (t[1].is_tuple(2) && t[1][0].is_int() && t[1][1].is_int()) {
                // The ids are stored in reverse: the second element goes to id_a and the first to
                // id_b.
                m.id_a = u32_of(t[1][1]);
                m.id_b = u32_of(t[1][0]);
            }
            maps.push_back(m);
            limits.push_back(0);
            counts.push_back(0);
        } else if (key.is_atom("size")) {
            int64_t n;
            // A size needs a mount_id term before it, since it applies to the map added last.
            if (maps.empty() || !int_of(t[1], n) || n < 0 || n > kMaxCount) {
                err.set(QUORZ_ERR_INTERNAL, "Bad MNS_MAP data - invalid format");
                continue;
            }
            // arena_alloc is passed as a bare callback with no arena argument, so the arena to use
            // has to be named here first.
            quorz::schema::current_arena = &state.arena;
            quorz_mount_map &m = maps.back();
            m.hash2prefix = quorz_ht_create(static_cast<uint32_t>(2 * n), quorz_ht_int_hash,
                                            quorz_ht_int_equal, quorz::schema::arena_alloc,
                                            quorz::schema::arena_release, nullptr, nullptr);
            m.prefix2hash = quorz_ht_create(static_cast<uint32_t>(2 * n), quorz_str_hash,
                                            quorz_str_equal, quorz::schema::arena_alloc,
                                            quorz::schema::arena_release, nullptr, nullptr);
            if (!m.hash2prefix || !m.prefix2hash) err.set(QUORZ_ERR_MALLOC, "Failed to alloc");
            limits.back() = n;
        } else if (key.kind == Kind::Tuple && key.size >= 1 && key[0].is_atom("ns")) {
            std::string_view prefix;
            const Term &info = t[1];
            // The test of hash2prefix enforces the order of terms: mount_id, then size, then the
            // entries.
            if (maps.empty() || !maps.back().hash2prefix || info.kind != Kind::Tuple ||
                info.size < 4 || !text_of(info[0], prefix) || !info[3].is_int()) {
                err.set(QUORZ_ERR_INTERNAL, "Bad MNS_MAP data - invalid format");
                continue;
            }
            // With an announced size of 2, the third entry is refused.
            if (++counts.back() > limits.back()) {
                err.set(QUORZ_ERR_INTERNAL, "Too many MNS_MAP items");
                continue;
            }
            quorz::schema::current_arena = &state.arena;
            char *p = state.arena.text(prefix);
            // The 32-bit hash itself is stored in the pointer; it must not be dereferenced. Going
            // through uintptr_t widens it to pointer size first.
            void *hash = reinterpret_cast<void *>(static_cast<uintptr_t>(u32_of(info[3])));
            // One copy of the prefix serves as the value in one table and as the key in the other.
            if (!p || !quorz_ht_insert(maps.back().hash2prefix, hash, p) ||
                !quorz_ht_insert(maps.back().prefix2hash, p, hash))
                err.set(QUORZ_ERR_MALLOC, "Failed to alloc");
        } else {
            err.set(QUORZ_ERR_INTERNAL, "Bad MNS_MAP data - invalid key");
        }
    }
    // Nothing is put into state unless the whole stream was good.
    if (err.failed) return QUORZ_ERR;
    state.nmaps = static_cast<int>(maps.size());
    state.maps = state.arena.array<quorz_mount_map>(maps.size());
    if (!state.maps) return ret_err(QUORZ_ERR_MALLOC, "Failed to alloc");
    for (std::size_t k = 0; k < maps.size(); ++k) state.maps[k] = maps[k];
    return QUORZ_OK;
}

// Reads the name stream into names.
int read_names(const NextTerm &next_term, Names &names) {
    StreamError err;
    const Term *first = nullptr;
    int rv = next_term(first);
    if (rv != QUORZ_OK) return rv;
    int64_t n = 0;
    // The first term must be the number of names. If it is not, the error is set but the loop
    // below still reads up to eof, so that the source is left at the end of this stream.
    bool sized = int_of(*first, n) && n >= 0 && n <= kMaxCount;
    // If the stream consists of eof alone, one more read would go past its end.
    bool at_eof = first->is_atom("eof");
    if (!sized) err.set(QUORZ_ERR_INTERNAL, "Bad HASH_DB size");
    if (sized) {
        // Names have an arena of their own, apart from that of the state, since the two are
        // installed separately.
        quorz::schema::current_arena = &names.arena;
        names.hash2str = quorz_ht_create(static_cast<uint32_t>(2 * n), quorz_ht_int_hash,
                                         quorz_ht_int_equal, quorz::schema::arena_alloc,
                                         quorz::schema::arena_release, nullptr, nullptr);
        names.str2hash = quorz_ht_create(static_cast<uint32_t>(2 * n), quorz_str_hash,
                                         quorz_str_equal, quorz::schema::arena_alloc,
                                         quorz::schema::arena_release, nullptr, nullptr);
        if (!names.hash2str || !names.str2hash) err.set(QUORZ_ERR_MALLOC, "Failed to alloc");
    }
    int64_t count = 0;
    while (!at_eof) {
        const Term *next = nullptr;
        rv = next_term(next);
        if (rv != QUORZ_OK) return rv;
        const Term &t = *next;
        if (t.is_atom("eof")) break;
        if (err.failed) continue;
        std::string_view name;
        if (!t.is_tuple(2) || !text_of(t[0], name) || !t[1].is_int()) {
            err.set(QUORZ_ERR_INTERNAL, "Bad HASH_DB data");
            continue;
        }
        // n is an upper limit: fewer names than announced are accepted.
        if (++count > n) {
            err.set(QUORZ_ERR_INTERNAL, "Too many HASH_DB items");
            continue;
        }
        quorz::schema::current_arena = &names.arena;
        char *text = names.arena.text(name);
        // As in the mount maps, the hash is kept in the pointer, and both tables share one text.
        void *hash = reinterpret_cast<void *>(static_cast<uintptr_t>(u32_of(t[1])));
        if (!text || !quorz_ht_insert(names.hash2str, hash, text) ||
            !quorz_ht_insert(names.str2hash, text, hash))
            err.set(QUORZ_ERR_MALLOC, "Failed to alloc");
    }
    return err.failed ? QUORZ_ERR : QUORZ_OK;
}

// Reads the streams from next_term and installs what they describe, or
// writes it into the shared schema file that a setup prepared; open is told
// of each stream before it is read.
int load_streams(const NextTerm &next_term, const OpenStream &open, bool maps, bool names_too) {
    // Null when the schema is built for use in this process.
    quorz::schema::file::Writer *writer = quorz::schema::file::pending_writer();
    auto *state = new (std::nothrow) State;
    if (!state) {
        int rv = ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
        // Even here the writer has to be told of the failure, so finish() gets the error code with
        // an empty state.
        return writer ? writer->finish(rv, State(), nullptr) : rv;
    }
    // Must come before the first allocation, so that everything in the arena goes where the writer
    // wants it.
    state->arena.back_with(writer);
    // Copies of default values and ranges, and display hints, are allocated through callbacks that
    // rely on this pointer.
    quorz::schema::current_arena = &state->arena;
    int rv = open(Stream::Namespaces);
    if (rv == QUORZ_OK) rv = read_namespaces(next_term, *state, writer);
    // Each step runs only if those before it succeeded, so rv holds the first failure.
    if (rv == QUORZ_OK && maps) {
        rv = open(Stream::MountMaps);
        if (rv == QUORZ_OK) rv = read_mount_maps(next_term, *state);
    }
    Names *names = nullptr;
    if (rv == QUORZ_OK && names_too) {
        rv = open(Stream::Names);
        if (rv == QUORZ_OK) {
            names = new (std::nothrow) Names;
            if (names) names->arena.back_with(writer);
            rv = names ? read_names(next_term, *names)
                       : ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
        }
    }
    // The arena is about to be deleted or handed over, so the global pointer must not go on
    // referring to it.
    quorz::schema::current_arena = nullptr;
    if (writer) {
        // The writing process keeps no schema: readers map the file.
        rv = writer->finish(rv, *state, names);
        delete names;
        delete state;
        return rv;
    }
    if (rv != QUORZ_OK) {
        delete names;
        delete state;
        return rv;
    }
    // From here on the state belongs to the installed schema and must not be deleted. Nothing is
    // installed before this point, so a failed load leaves the schema in use as it was.
    quorz::schema::install(state);
    if (names) quorz::schema::install_names(names);
    return QUORZ_OK;
}

}  // namespace

int quorz::schema::load_from_terms(const NextTerm &next_term, const OpenStream &open, bool maps,
                                   bool names) {
    // One load at a time: current_arena and the pending writer are shared by all loads.
    pthread_mutex_lock(&maapi_load_schemas_lock);
    int rv;
    // The standard containers used while loading throw when memory runs out. Catching that here
    // turns it into an error code and makes sure the mutex is unlocked.
    try {
        rv = load_streams(next_term, open, maps, names);
    } catch (const std::bad_alloc &) {
        // The exception skipped the reset at the end of load_streams(), so it is done here.
        quorz::schema::current_arena = nullptr;
        if (auto *writer = quorz::schema::file::pending_writer()) writer->discard();
        rv = ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
    }
    pthread_mutex_unlock(&maapi_load_schemas_lock);
    return rv;
}

// For sources that deliver the streams one after another and need no notice before each: open just
// reports success.
int quorz::schema::load_from_terms(const NextTerm &next_term, bool maps, bool names) {
    return load_from_terms(
        next_term, [](Stream) { return QUORZ_OK; }, maps, names);
}
