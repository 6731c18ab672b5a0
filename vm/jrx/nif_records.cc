// insert, lookup, lookup_element, member, delete/2 and tagpath2htagpath.
#include <algorithm>

#include "atoms.h"
#include "forms.h"
#include "nif.h"
#include "registry.h"

namespace jrx {
namespace {

// Records inserted between two checks of the scheduler time slice.
constexpr int kRecordsPerCheck = 64;
// Microseconds of one full time slice.
constexpr ErlNifTime kSliceMicros = 1000;

// Inserts one record; false when it is not a record the table accepts.
bool insert_one(ErlNifEnv *env, Table &t, Term rec) {
    int arity;
    const Term *elems;
    // classify requires at least two elements, so shorter tuples are turned away first.
    if (!enif_get_tuple(env, rec, &arity, &elems) || arity < 2) return false;
    Term key;
    const Kind kind = classify(env, t, arity, elems, &key);
    PathBuf path;
    // A key of kind kOther may be any term and is not read as a path. For the other kinds a bad
    // path fails here, before the table has been touched.
    if (kind != Kind::kOther && !read_path(env, key, path)) return false;
    switch (kind) {
        case Kind::kCs: {
            // While the common fields are unset, a cs record supplies them from its fourth and
            // fifth elements. This has to come before make_cs_form, because a shallow form leaves
            // the common fields out and relies on the table to give them back.
            if (raw_word(t.cs_common3) == raw_word(atoms.undefined)) {
                t.cs_common3 = copy_term(t.env, elems[3]);
                t.cs_common4 = copy_term(t.env, elems[4]);
                t.env_size += term_bytes(t.env, t.cs_common4);
            }
            const Term form = table_intern(t, make_cs_form(env, t, rec, arity, elems));
            // The third element is handed over as the node's htag, which find_record later passes
            // to rebuild_record.
            table_put(t, path.span(), elems[2], Slot::kCs, form);
            return true;
        }
        case Kind::kDoc:
        case Kind::kListKey: {
            const Term form = table_intern(t, make_stripped_form(env, t, arity, elems));
            // These records have no htag of their own, so [] is passed. A list-key record shares
            // the cs slot, since read_key treats every list key as a cs path and lookups search
            // that slot.
            table_put(t, path.span(), enif_make_list(env, 0),
                      kind == Kind::kDoc ? Slot::kDoc : Slot::kCs, form);
            return true;
        }
        case Kind::kOther: {
            const Term form = table_intern(t, make_stripped_form(env, t, arity, elems));
            // For a known key only the value changes; the key already stored stays, so no second
            // copy of it is added to the table's environment.
            if (auto *e = t.other_store->find(key)) {
                e->value = form;
                return true;
            }
            // The key must outlive this call, so the entry holds a copy in the table's
            // environment, and its size is added to env_size.
            const Term stored_key = copy_term(t.env, key);
            t.env_size += term_bytes(t.env, stored_key);
            t.other_store->insert(stored_key, form);
            return true;
        }
    }
    return false;
}

}  // namespace

ERL_NIF_TERM nif_insert(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    Term rest = argv[1];
    {
        WriteLock lock;
        // A continued call starts here again, so a table deleted between two slices ends the
        // insert with undefined.
        Table *t = resolve_table(env, argv[0]);
        if (t == nullptr) return atoms.undefined;
        if (!enif_is_list(env, rest))
            return insert_one(env, *t, rest) ? atoms.true_ : enif_make_badarg(env);
        ErlNifTime start = enif_monotonic_time(ERL_NIF_USEC);
        int since_check = 0;
        Term rec;
        while (enif_get_list_cell(env, rest, &rec, &rest)) {
            // Records inserted before the bad one stay in the table; nothing is rolled back.
            if (!insert_one(env, *t, rec)) return enif_make_badarg(env);
            if (++since_check < kRecordsPerCheck) continue;
            since_check = 0;
            const ErlNifTime now = enif_monotonic_time(ERL_NIF_USEC);
            // enif_consume_timeslice takes 1 to 100. A batch of 64 records that took 250
            // microseconds reports 25; one of 5 microseconds computes 0 and is raised to 1, and
            // one of 3000 computes 300 and is cut to 100.
            const int percent = static_cast<int>(std::min<ErlNifTime>(
                100, std::max<ErlNifTime>(1, (now - start) * 100 / kSliceMicros)));
            // Each check reports only the time since the previous one, so no time is charged
            // twice.
            start = now;
            // With nothing left to insert, the loop ends by itself and no further call is
            // scheduled.
            if (enif_consume_timeslice(env, percent) && !enif_is_empty_list(env, rest)) break;
        }
        // Three ways lead here: the list is finished, its tail is improper, or the slice ran out
        // with records remaining. Only the last goes on to schedule another call.
        if (enif_is_empty_list(env, rest)) return atoms.true_;
        if (!enif_is_list(env, rest)) return enif_make_badarg(env);
    }
    // The time slice is used up: continue with the rest of the list later,
    // after releasing the lock so that readers can run in between.
    const ERL_NIF_TERM args[2] = {argv[0], rest};
    return enif_schedule_nif(env, "insert", 0, guarded<nif_insert>, 2, args);
}

ERL_NIF_TERM nif_lookup(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    ReadLock lock;
    Table *t = resolve_table(env, argv[0], true);
    if (t == nullptr) return enif_make_badarg(env);
    Term rec;
    bool bad;
    if (find_record(env, *t, argv[1], &rec, &bad)) return enif_make_list1(env, rec);
    // Tells a malformed key, which is badarg, from a well-formed key without a record, which gives
    // [].
    return bad ? enif_make_badarg(env) : enif_make_list(env, 0);
}

ERL_NIF_TERM nif_lookup_element(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    long pos;
    if (!enif_get_long(env, argv[2], &pos) || pos < 1) return enif_make_badarg(env);
    ReadLock lock;
    Table *t = resolve_table(env, argv[0]);
    if (t == nullptr) return enif_make_badarg(env);
    Term rec;
    bool bad;
    int arity;
    const Term *elems;
    // The order of the tests matters: rec is set only when find_record succeeds, and arity only
    // when the tuple is unpacked. With pos at least 1 from above, pos - 1 is then a valid index.
    if (!find_record(env, *t, argv[1], &rec, &bad) || !enif_get_tuple(env, rec, &arity, &elems) ||
        pos > arity)
        return enif_make_badarg(env);
    return elems[pos - 1];
}

ERL_NIF_TERM nif_member(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    ReadLock lock;
    Table *t = resolve_table(env, argv[0]);
    if (t == nullptr) return atoms.undefined;
    PathBuf path;
    // Only the presence of a record is checked, so the cost of rebuilding it is avoided.
    const KeyForm form = read_key(env, argv[1], path);
    switch (form) {
        case KeyForm::kBad:
            return enif_make_badarg(env);
        case KeyForm::kOther:
            return t->other_store->find(argv[1]) != nullptr ? atoms.true_ : atoms.false_;
        case KeyForm::kCsPath:
        case KeyForm::kDocPath: {
            const Slot s = form == KeyForm::kCsPath ? Slot::kCs : Slot::kDoc;
            Node *n = table_find(*t, path.span());
            // Finding the node is not enough, as it may hold a record in the other slot only.
            return n != nullptr && n->has(s) ? atoms.true_ : atoms.false_;
        }
    }
    return atoms.false_;
}

ERL_NIF_TERM nif_delete_key(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    WriteLock lock;
    Table *t = resolve_table(env, argv[0]);
    if (t == nullptr) return atoms.undefined;
    // Tree entries are never removed one by one.
    if (!enif_is_list(env, argv[1])) t->other_store->erase(argv[1]);
    // The result of erase is not used, so deleting an absent key also answers true.
    return atoms.true_;
}

ERL_NIF_TERM nif_tagpath2htagpath(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    PathBuf path;
    Term list = argv[1];
    int arity;
    const Term *elems;
    // {doc, Path} is reduced to Path, so both key forms walk the same nodes.
    if (enif_get_tuple(env, list, &arity, &elems) && arity == 2 &&
        raw_word(elems[0]) == raw_word(atoms.doc) && enif_is_list(env, elems[1]))
        list = elems[1];
    if (!enif_is_list(env, list) || !read_path(env, list, path)) return enif_make_badarg(env);
    ReadLock lock;
    Table *t = resolve_table(env, argv[0], true);
    if (t == nullptr) return enif_make_badarg(env);
    Term result = enif_make_list(env, 0);
    Node *n = t->root;
    if (n == nullptr) return result;
    for (Term tag : path.span()) {
        int pos;
        const int idx = node_search(t->env, n, tag, &pos);
        // A missing step discards the htags gathered so far instead of returning a partial path.
        if (idx < 0) return enif_make_list(env, 0);
        n = n->child(idx);
        // The walk runs from the root down and each htag goes to the front, which leaves the
        // result leaf first. For [c, b, a] it visits a, b, c and returns the htags of c, b, a.
        result = enif_make_list_cell(env, copy_term(env, n->htag), result);
    }
    return result;
}

}  // namespace jrx
