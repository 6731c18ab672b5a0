// first/1 (and last/1), next/2, tab2list_internal/1 and print/1.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "atoms.h"
#include "nif.h"
#include "registry.h"
#include "walk.h"

namespace jrx {
namespace {

Term doc_key(ErlNifEnv *env, Term path) {
    return enif_make_tuple2(env, atoms.doc, path);
}

// The first doc key of the tree, else the first key of the other store.
Term first_doc_or_other(ErlNifEnv *env, Table &t) {
    // A fresh cursor is needed because the doc pass starts again from the top of the tree, however
    // far a cs pass has got.
    Cursor c(t);
    if (c.seek(Slot::kDoc, true)) return doc_key(env, c.path_term(env));
    return first_other_key(env, t);
}

// Appends printf-style text (with the VM's %T) to out.
void append(std::string &out, const char *fmt, ...) {
    std::vector<char> buf(256);
    // Formats again with a doubled buffer until the text fits. The first 256 bytes take up to 254
    // characters; at 255 the test n + 1 < size fails and the buffer grows to 512. Doubling works
    // whether n is the full or the truncated length.
    for (;;) {
        va_list ap;
        // Formatting consumes the argument list, so it is started anew for each attempt.
        va_start(ap, fmt);
        const int n = enif_vsnprintf(buf.data(), buf.size(), fmt, ap);
        va_end(ap);
        if (n < 0) return;
        if (static_cast<std::size_t>(n) + 1 < buf.size()) {
            out.append(buf.data(), static_cast<std::size_t>(n));
            return;
        }
        buf.resize(buf.size() * 2);
    }
}

// Follows `path` with the cursor, reporting on stderr where it stops.
void follow_reporting(ErlNifEnv *env, Cursor &c, const PathBuf &path) {
    // With 3 elements of which 1 matched, this prints i=2 plen=4 and then names the elements at
    // index 1 and 2. It only reports: nif_next goes on from where the cursor stopped, so a key
    // that is not in the tree does not end the traversal.
    const std::size_t matched = c.follow(env, path.span());
    if (matched == path.n) return;
    std::fprintf(stderr, "Failed to follow path to end! i=%d plen=%d\n",
                 static_cast<int>(matched + 1), static_cast<int>(path.n + 1));
    for (std::size_t i = matched; i < path.n; ++i) {
        std::string line;
        append(line, "%T is missing\n", path.items[i]);
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace

ERL_NIF_TERM nif_first(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    ReadLock lock;
    Table *t = resolve_table(env, argv[0]);
    if (t == nullptr) return enif_make_badarg(env);
    Cursor c(*t);
    // Sets the order that nif_next continues: cs keys, then doc keys, then the keys of the other
    // store.
    if (c.seek(Slot::kCs, true)) return c.path_term(env);
    return first_doc_or_other(env, *t);
}

ERL_NIF_TERM nif_next(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    ReadLock lock;
    Table *t = resolve_table(env, argv[0]);
    if (t == nullptr) return enif_make_badarg(env);
    PathBuf path;
    const KeyForm form = read_key(env, argv[1], path);
    switch (form) {
        case KeyForm::kBad:
            return enif_make_badarg(env);
        case KeyForm::kOther: {
            // The other store is the last of the three groups, so running out of entries here ends
            // the whole traversal.
            auto *e = t->other_store->next_after(argv[1]);
            return e != nullptr ? copy_term(env, e->key) : atoms.end_of_table;
        }
        case KeyForm::kCsPath:
        case KeyForm::kDocPath: {
            Cursor c(*t);
            // A new cursor without a position means there is no tree to walk, which leaves the
            // other store.
            if (!c.valid()) return first_other_key(env, *t);
            follow_reporting(env, c, path);
            if (form == KeyForm::kCsPath) {
                // Passes false where nif_first passes true, because the cursor already stands at
                // the key the caller has. After the last cs key the doc pass begins at the top, so
                // a node with both records is visited twice, once as its path and once as {doc,
                // Path}.
                if (c.seek(Slot::kCs, false)) return c.path_term(env);
                return first_doc_or_other(env, *t);
            }
            if (c.seek(Slot::kDoc, false)) return doc_key(env, c.path_term(env));
            return first_other_key(env, *t);
        }
    }
    return atoms.end_of_table;
}

ERL_NIF_TERM nif_tab2list_internal(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    ReadLock lock;
    Table *t = resolve_table(env, argv[0]);
    if (t == nullptr) return atoms.undefined;
    // Cells are prepended, so the list is the reverse of the walk: entries of the other store come
    // first, and a node's doc record precedes its cs record.
    Term list = enif_make_list(env, 0);
    for (Cursor c(*t); c.valid(); c.advance()) {
        Node *n = c.node();
        // table_put creates nodes for the steps of a longer path, and these may hold no record of
        // their own.
        if (n->slot_count() == 0) continue;
        const Term path = c.path_term(env);
        if (n->has(Slot::kCs))
            list = enif_make_list_cell(
                env, enif_make_tuple2(env, path, copy_term(env, n->slot(Slot::kCs))), list);
        if (n->has(Slot::kDoc))
            list = enif_make_list_cell(
                env, enif_make_tuple2(env, path, copy_term(env, n->slot(Slot::kDoc))), list);
    }
    t->other_store->for_each([&](FormHash::Entry &e) {
        // Key and value belong to the table's environment and must be copied before the read lock
        // is released.
        list = enif_make_list_cell(
            env, enif_make_tuple2(env, copy_term(env, e.key), copy_term(env, e.value)), list);
    });
    return list;
}

ERL_NIF_TERM nif_print(ErlNifEnv *env, int, const ERL_NIF_TERM argv[]) {
    ReadLock lock;
    Table *t = resolve_table(env, argv[0]);
    if (t == nullptr) return atoms.undefined;
    for (Cursor c(*t); c.valid(); c.advance()) {
        Node *n = c.node();
        if (n->slot_count() == 0) continue;
        std::string path;
        // Each element is followed by its hashed tag, so a tag foo whose htag is still [] prints
        // as /foo([]).
        for (const auto &f : c.frames()) append(path, "/%T(%T)", f.node->tag, f.node->htag);
        std::string line;
        if (n->has(Slot::kCs)) append(line, "{cs,%s}=%T\n", path.c_str(), n->slot(Slot::kCs));
        if (n->has(Slot::kDoc)) append(line, "{doc,%s}=%T\n", path.c_str(), n->slot(Slot::kDoc));
        std::fputs(line.c_str(), stderr);
    }
    t->other_store->for_each([&](FormHash::Entry &e) {
        std::string line;
        append(line, "%T -> %T\n", e.key, e.value);
        std::fputs(line.c_str(), stdout);
    });
    std::fflush(stdout);
    return atoms.ok;
}

}  // namespace jrx
