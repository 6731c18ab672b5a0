// info/0, info/1 and info/2.
#include "atoms.h"
#include "nif.h"
#include "registry.h"

namespace jrx {
namespace {

std::size_t total_bytes(const Table &t) {
    // The stores count only their bucket arrays and entries; keys copied into the table's
    // environment are counted in env_size, so the sums do not overlap there.
    return t.env_size + t.allocated + t.cs_doc_store->allocated() + t.other_store->allocated();
}

Term words(ErlNifEnv *env, const Table &t) {
    // Whole words, rounded down. With 8-byte pointers and words, a store of 541 buckets and no
    // entries adds 4328 bytes, or 541 words.
    return enif_make_uint64(env, total_bytes(t) / kWordBytes);
}

Term pair(ErlNifEnv *env, Term k, Term v) {
    return enif_make_tuple2(env, k, v);
}
Term num(ErlNifEnv *env, std::size_t v) {
    return enif_make_uint64(env, v);
}
Term boolean(bool b) {
    return b ? atoms.true_ : atoms.false_;
}

Term store_info(ErlNifEnv *env, const FormHash &h) {
    // The store has no environment of its own to report, hence the constant 0 for env. max_chain
    // walks every entry, so the cost of this list grows with the population.
    return enif_make_list5(env, pair(env, atoms.alloc, num(env, h.allocated())),
                           pair(env, atoms.env, num(env, 0)),
                           pair(env, atoms.size, num(env, h.population())),
                           pair(env, atoms.max_bucket_size, num(env, h.max_chain())),
                           pair(env, atoms.tab_size, num(env, h.size())));
}

}  // namespace

ERL_NIF_TERM nif_info0(ErlNifEnv *env, int, const ERL_NIF_TERM[]) {
    ReadLock lock;
    return enif_make_list2(
        env, pair(env, atoms.memory, num(env, 0)),
        pair(env, atoms.max_bucket_size, num(env, state->registry->max_chain())));
}

ERL_NIF_TERM nif_info1(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    ReadLock lock;
    Table *t = resolve_table(env, argv[0]);
    // An unknown table gives undefined here, not badarg as in lookup.
    if (t == nullptr) return atoms.undefined;
    // The size in this list covers the tree alone, while the top-level size below adds the records
    // of the other store.
    const Term tree = enif_make_list4(env, pair(env, atoms.alloc, num(env, t->allocated)),
                                      pair(env, atoms.env, num(env, t->env_size)),
                                      pair(env, atoms.size, num(env, t->population)),
                                      pair(env, atoms.nodecount, num(env, t->nodecount)));
    // The population of cs_doc_store is not part of size; it appears only in that store's own
    // list. The order of this array is the order of the returned list.
    const Term items[] = {
        pair(env, atoms.memory, words(env, *t)),
        pair(env, atoms.size, num(env, t->population + t->other_store->population())),
        pair(env, atoms.name, copy_term(env, t->name)),
        pair(env, atoms.compressed, boolean(t->compressed())),
        pair(env, atoms.owner, enif_make_pid(env, &t->owner)),
        pair(env, atoms.type, atoms.set),
        pair(env, atoms.keypos, enif_make_int(env, t->keypos + 1)),
        pair(env, atoms.gc_potential, num(env, t->gc_potential)),
        pair(env, atoms.trim, boolean(t->trim())),
        pair(env, atoms.named_table, boolean(t->named())),
        pair(env, atoms.protection, (t->flags & kProtected) ? atoms.protected_ : atoms.public_),
        pair(env, atoms.tree, tree),
        pair(env, atoms.cs_doc_store, store_info(env, *t->cs_doc_store)),
        pair(env, atoms.other_store, store_info(env, *t->other_store)),
    };
    // The length comes from the array itself, so adding an item above needs no second change.
    return enif_make_list_from_array(env, items, sizeof(items) / sizeof(items[0]));
}

ERL_NIF_TERM nif_info2(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    ReadLock lock;
    Table *t = resolve_table(env, argv[0]);
    if (t == nullptr) return atoms.undefined;
    // Atoms are immediate terms, so equal atoms are equal words and plain == is enough to compare
    // them.
    const Term item = argv[1];
    if (item == atoms.size) return num(env, t->population + t->other_store->population());
    if (item == atoms.memory) return words(env, *t);
    // The same sum as memory, but in bytes instead of words.
    if (item == atoms.total) return num(env, total_bytes(*t));
    if (item == atoms.type) return atoms.set;
    if (item == atoms.keypos) return enif_make_int(env, t->keypos + 1);
    if (item == atoms.compressed) return boolean(t->compressed());
    if (item == atoms.read_concurrency) return atoms.true_;
    // Like keypos, this position is held counting from 0 and reported counting from 1.
    if (item == atoms.exspos) return enif_make_long(env, t->exspos + 1);
    if (item == atoms.gc_potential) return num(env, t->gc_potential);
    if (item == atoms.other_size) return num(env, t->other_store->population());
    if (item == atoms.cs_doc_size) return num(env, t->cs_doc_store->population());
    if (item == atoms.name) return copy_term(env, t->name);
    // Reached also for items that only info/1 reports, such as owner or protection.
    return enif_make_badarg(env);
}

}  // namespace jrx
