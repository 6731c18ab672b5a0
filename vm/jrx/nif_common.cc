/*
 * Turns a caller's key into a place in the table, and the stored form found there into a full
 * record. read_key sorts the key into a form, and find_record uses that form to search either the
 * tree or the other store. The caller's own key goes on to rebuild_record, so the result carries
 * the key as it was asked for. No function here takes a lock, so the caller must hold the table
 * lock.
 */
#include <algorithm>

#include "atoms.h"
#include "forms.h"
#include "nif.h"

namespace jrx {

bool read_path(ErlNifEnv *env, Term list, PathBuf &out) {
    out.n = 0;
    Term head, tail = list;
    while (enif_get_list_cell(env, tail, &head, &tail)) {
        // Checked before the write: a list of exactly kMaxPath tags fits, and one more cell fails
        // instead of running past the array.
        if (out.n == kMaxPath) return false;
        out.items[out.n++] = head;
    }
    if (!enif_is_empty_list(env, tail)) return false;
    // Only the n filled items are reversed: [c, b, a] becomes a, b, c.
    std::reverse(out.items.begin(), out.items.begin() + static_cast<std::ptrdiff_t>(out.n));
    return true;
}

KeyForm read_key(ErlNifEnv *env, Term key, PathBuf &path) {
    // The empty list is a list too, so [] is a cs path of zero tags.
    if (enif_is_list(env, key)) return read_path(env, key, path) ? KeyForm::kCsPath : KeyForm::kBad;
    int arity;
    const Term *elems;
    if (enif_get_tuple(env, key, &arity, &elems) && arity == 2 &&
        raw_word(elems[0]) == raw_word(atoms.doc) && enif_is_list(env, elems[1]))
        return read_path(env, elems[1], path) ? KeyForm::kDocPath : KeyForm::kBad;
    return KeyForm::kOther;
}

bool find_record(ErlNifEnv *env, Table &t, Term key, Term *record, bool *bad) {
    *bad = false;
    PathBuf path;
    switch (read_key(env, key, path)) {
        case KeyForm::kBad:
            *bad = true;
            return false;
        case KeyForm::kOther: {
            auto *e = t.other_store->find(key);
            if (e == nullptr) return false;
            *record = rebuild_record(env, t, e->value, Origin::kOtherStore, key, atoms.undefined);
            return true;
        }
        case KeyForm::kCsPath: {
            Node *n = table_find(t, path.span());
            if (n == nullptr || !n->has(Slot::kCs)) return false;
            *record = rebuild_record(env, t, n->slot(Slot::kCs), Origin::kCsSlot, key, n->htag);
            return true;
        }
        case KeyForm::kDocPath: {
            Node *n = table_find(t, path.span());
            if (n == nullptr || !n->has(Slot::kDoc)) return false;
            *record = rebuild_record(env, t, n->slot(Slot::kDoc), Origin::kDocSlot, key,
                                     enif_make_list(env, 0));
            return true;
        }
    }
    return false;
}

Term first_other_key(ErlNifEnv *env, Table &t) {
    auto *e = t.other_store->first();
    // The stored key belongs to the table's environment, so the caller gets a copy.
    return e != nullptr ? copy_term(env, e->key) : atoms.end_of_table;
}

}  // namespace jrx
