/*
 * Stores forms in a tree of tag nodes and keeps all the terms it refers to in one environment per
 * table. A form is first interned, giving one shared copy per distinct form, and then placed in a
 * node's slot by path. Single terms cannot be freed from an environment, so replaced forms pile up
 * until table_compact or table_clear moves the table to a fresh one. Both go through swap_env,
 * which also tells the registry about the new name term, and both free the old environment last.
 * Callers do the locking.
 */
#include "table.h"

#include <cassert>
#include <cstring>
#include <new>

#include "atoms.h"

namespace jrx {
namespace {

RenameHook env_swap_hook = nullptr;

Term nil(ErlNifEnv *env) {
    return enif_make_list(env, 0);
}

// Points the default-record element arrays at the records in the table's
// environment.
void refresh_defaults(Table &t) {
    // dcs and dexs point into the tuples themselves, so they must be refreshed whenever the
    // environment is replaced. A default of [] is not a tuple and gives arity 0 and a null
    // pointer.
    if (!enif_get_tuple(t.env, t.default_cs, &t.dcs_arity, &t.dcs)) {
        t.dcs_arity = 0;
        t.dcs = nullptr;
    }
    if (!enif_get_tuple(t.env, t.default_exs, &t.dexs_arity, &t.dexs)) {
        t.dexs_arity = 0;
        t.dexs = nullptr;
    }
}

Node *new_node(Table &t, Term tag, Term htag) {
    auto *n = static_cast<Node *>(enif_alloc(Node::bytes_for(0, 0)));
    n->tag = tag;
    n->htag = htag;
    n->flags = 0;
    n->unused = 0;
    n->nchildren = 0;
    ++t.nodecount;
    t.allocated += Node::bytes_for(0, 0);
    return n;
}

// Replaces *link by a copy one word larger, leaving the word at item index
// `at` free; returns the new node.
Node *widen(Table &t, Node **link, int at) {
    Node *n = *link;
    const std::size_t old_bytes = n->bytes();
    const int items = n->slot_count() + static_cast<int>(n->nchildren);
    n = static_cast<Node *>(enif_realloc(n, old_bytes + sizeof(Term)));
    Term *it = n->items();
    // With one slot and three children, a new child at position 1 has item index 2, and the last 4
    // - 2 = 2 words move up by one. The realloc may have moved the node, so the parent's pointer
    // is updated through link as well.
    std::memmove(it + at + 1, it + at, sizeof(Term) * static_cast<std::size_t>(items - at));
    t.allocated += sizeof(Term);
    *link = n;
    return n;
}

Node *add_child(Table &t, Node **link, int pos, Node *child) {
    Node *n = widen(t, link, (*link)->slot_count() + pos);
    // Raised after widen, which works out the words to move from the old count.
    ++n->nchildren;
    n->children()[pos] = child;
    return n;
}

void add_slot(Table &t, Node **link, Slot s, Term form) {
    // cs goes to index 0 and pushes an existing doc to index 1; doc goes to index 1 behind cs, or
    // to 0 without it. The slot must still be absent, which table_put checks. Its flag is set
    // after widen because the node's size and the start of its children are derived from the
    // flags.
    const int at = s == Slot::kCs ? 0 : (*link)->slot_count() - ((*link)->has(Slot::kDoc) ? 1 : 0);
    Node *n = widen(t, link, at);
    n->flags |= static_cast<uint16_t>(s);
    n->slot(s) = form;
    ++t.population;
}

void free_nodes(Table &t, Node *n) {
    // Children go first because their pointers are stored in n, and the counters are adjusted
    // while n can still be read.
    for (int i = 0; i < static_cast<int>(n->nchildren); ++i) free_nodes(t, n->child(i));
    --t.nodecount;
    t.allocated -= n->bytes();
    t.population -= static_cast<std::size_t>(n->slot_count());
    enif_free(n);
}

void free_tree(Table &t) {
    if (t.root != nullptr) free_nodes(t, t.root);
    t.root = nullptr;
    // These three counters cover the tree alone, so they must be back at zero once it is gone. A
    // mismatch means that some change to a node was not counted.
    assert(t.nodecount == 0);
    assert(t.population == 0);
    assert(t.allocated == 0);
}

// Copies the name, defaults and common fields into a fresh environment and
// returns the old one, which the caller frees once nothing refers to it.
ErlNifEnv *swap_env(Table &t) {
    ErlNifEnv *old = t.env;
    const Term old_name = t.name;
    t.env = enif_alloc_env();
    t.name = copy_term(t.env, t.name);
    t.default_cs = copy_term(t.env, t.default_cs);
    t.default_exs = copy_term(t.env, t.default_exs);
    t.cs_common3 = copy_term(t.env, t.cs_common3);
    t.cs_common4 = copy_term(t.env, t.cs_common4);
    refresh_defaults(t);
    t.env_size = term_bytes(t.env, t.name) + term_bytes(t.env, t.default_cs) +
                 term_bytes(t.env, t.default_exs) + term_bytes(t.env, t.cs_common4);
    t.gc_potential = 0;
    // The hook looks the table up by its old name, so it runs while the old environment is still
    // alive.
    if (env_swap_hook != nullptr) env_swap_hook(t, old_name, t.name);
    return old;
}

// Interns `form` into `store`, copying it into the table's environment when
// the store has no equal form yet.
Term reintern(Table &t, FormHash &store, Term form) {
    // Equal forms end up as the same word, which is what lets table_put compare forms by raw word.
    if (auto *e = store.find(form)) return e->value;
    const Term copy = copy_term(t.env, form);
    store.insert(copy, copy);
    t.env_size += term_bytes(t.env, copy);
    return copy;
}

void compact_nodes(Table &t, FormHash &store, Node *n) {
    // Tags are copied for each node, whereas forms go through the store, so slots that shared a
    // form share it again. Forms that nothing refers to are not visited and stay behind in the old
    // environment.
    n->tag = copy_term(t.env, n->tag);
    n->htag = copy_term(t.env, n->htag);
    t.env_size += term_bytes(t.env, n->tag) + term_bytes(t.env, n->htag);
    const int slots = n->slot_count();
    for (int i = 0; i < slots; ++i) n->items()[i] = reintern(t, store, n->items()[i]);
    for (int i = 0; i < static_cast<int>(n->nchildren); ++i) compact_nodes(t, store, n->child(i));
}

}  // namespace

void set_env_swap_hook(RenameHook hook) {
    env_swap_hook = hook;
}

Table *table_create(const TableOptions &opts) {
    Table *t = new (enif_alloc(sizeof(Table))) Table();
    t->env = enif_alloc_env();
    t->name = copy_term(t->env, opts.name);
    t->default_cs = copy_term(t->env, opts.default_cs);
    t->default_exs = copy_term(t->env, opts.default_exs);
    t->cs_common3 = atoms.undefined;
    t->cs_common4 = atoms.undefined;
    refresh_defaults(*t);
    t->cs_doc_store = new (enif_alloc(sizeof(FormHash))) FormHash(atoms.cs);
    t->other_store = new (enif_alloc(sizeof(FormHash))) FormHash(atoms.other);
    t->exspos = opts.exspos;
    t->flags = opts.flags;
    // Trimming stays on only when both default records are tuples; otherwise the flag is dropped
    // without an error.
    if (t->trim() &&
        (!enif_is_tuple(t->env, t->default_cs) || !enif_is_tuple(t->env, t->default_exs)))
        t->flags &= ~kTrim;
    t->owner = opts.owner;
    t->env_size = term_bytes(t->env, t->default_cs) + term_bytes(t->env, t->default_exs) +
                  term_bytes(t->env, t->name);
    return t;
}

namespace {
void destroy_store(FormHash *h) {
    h->~FormHash();
    enif_free(h);
}
}  // namespace

void table_destroy(Table *t) {
    free_tree(*t);
    destroy_store(t->cs_doc_store);
    destroy_store(t->other_store);
    enif_free_env(t->env);
    t->~Table();
    enif_free(t);
}

Term table_intern(Table &t, Term form) {
    return reintern(t, *t.cs_doc_store, form);
}

int node_search(ErlNifEnv *env, Node *n, Term tag, int *pos) {
    int lo = 0, hi = static_cast<int>(n->nchildren);
    // Halves the range down to at most four children and scans the rest. With 10 children and a
    // tag that belongs at 7, mid is 5, lo becomes 6, and the scan from 6 stops at child 7, which
    // is greater, giving *pos = 7. On a hit *pos is left unset.
    while (hi - lo > 4) {
        const int mid = lo + (hi - lo) / 2;
        const int c = compare_tags(env, tag, n->child(mid)->tag);
        if (c == 0) return mid;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    for (int i = lo; i < hi; ++i) {
        const int c = compare_tags(env, tag, n->child(i)->tag);
        if (c == 0) return i;
        if (c < 0) {
            *pos = i;
            return -1;
        }
    }
    *pos = hi;
    return -1;
}

void table_put(Table &t, std::span<const Term> path, Term htag, Slot s, Term form) {
    const Term empty = nil(t.env);
    if (t.root == nullptr) t.root = new_node(t, empty, empty);
    // link is the address of the pointer to the current node, in the table or in its parent,
    // because adding a child or slot may move that node. An empty path skips the loop and puts the
    // form in the root.
    Node **link = &t.root;
    for (std::size_t i = 0; i < path.size(); ++i) {
        Node *n = *link;
        // Steps before the last get [] as their htag. Putting at [a, b] creates a with [], and a
        // later put at [a] fills it in below.
        const Term step_htag = i + 1 == path.size() ? htag : empty;
        int pos = 0;
        const int idx = node_search(t.env, n, path[i], &pos);
        if (idx >= 0) {
            Node *child = n->child(idx);
            if (raw_word(child->htag) == raw_word(empty) &&
                raw_word(step_htag) != raw_word(empty)) {
                child->htag = copy_term(t.env, step_htag);
                t.env_size += term_bytes(t.env, child->htag);
            }
            link = &n->children()[idx];
            continue;
        }
        const Term tag = copy_term(t.env, path[i]);
        const Term child_htag = copy_term(t.env, step_htag);
        t.env_size += term_bytes(t.env, tag) + term_bytes(t.env, child_htag);
        n = add_child(t, link, pos, new_node(t, tag, child_htag));
        // Taken from the returned n, since add_child may have moved the node and its child array.
        link = &n->children()[pos];
    }
    Node *last = *link;
    if (last->has(s)) {
        Term &slot = last->slot(s);
        // Both forms are interned, so the same word means the same form and nothing changes.
        if (raw_word(slot) == raw_word(form)) return;
        // The replaced form keeps its space in the environment, so its size is counted as what a
        // compaction might win back. Another slot may still share it.
        t.gc_potential += term_bytes(t.env, slot);
        slot = form;
        return;
    }
    add_slot(t, link, s, form);
}

Node *table_find(Table &t, std::span<const Term> path) {
    // An empty path gives the root, which is null while the table has no nodes.
    Node *n = t.root;
    for (std::size_t i = 0; n != nullptr && i < path.size(); ++i) {
        int pos;
        const int idx = node_search(t.env, n, path[i], &pos);
        n = idx >= 0 ? n->child(idx) : nullptr;
    }
    return n;
}

void table_clear(Table &t) {
    free_tree(t);
    destroy_store(t.cs_doc_store);
    destroy_store(t.other_store);
    // The tree and both stores refer to terms of the old environment, so they are gone before it
    // is replaced.
    ErlNifEnv *old = swap_env(t);
    t.cs_doc_store = new (enif_alloc(sizeof(FormHash))) FormHash(atoms.cs);
    t.other_store = new (enif_alloc(sizeof(FormHash))) FormHash(atoms.other);
    enif_free_env(old);
}

void table_compact(Table &t) {
    ErlNifEnv *old = swap_env(t);
    auto *store = new (enif_alloc(sizeof(FormHash))) FormHash(atoms.cs);
    if (t.root != nullptr) compact_nodes(t, *store, t.root);
    t.other_store->for_each([&](FormHash::Entry &e) {
        // The copy is equal to the old key, so the entry can be updated in place.
        e.key = copy_term(t.env, e.key);
        t.env_size += term_bytes(t.env, e.key);
        // Values of the other store go into the same new store as the node forms, so a form used
        // in both places is copied once.
        e.value = reintern(t, *store, e.value);
    });
    // The old store still refers to terms in the old environment, so it is destroyed before that
    // is freed.
    destroy_store(t.cs_doc_store);
    t.cs_doc_store = store;
    enif_free_env(old);
}

}  // namespace jrx
