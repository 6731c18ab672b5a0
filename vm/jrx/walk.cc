/*
 * Keeps the path from root to current node as an explicit stack: follow() positions it, and
 * advance() or seek() continues in pre-order.
 */
#include "walk.h"

namespace jrx {

Cursor::Cursor(Table &t) {
    if (t.root != nullptr) frames_.push_back({t.root, 0});
}

std::size_t Cursor::follow(ErlNifEnv *env, std::span<const Term> path) {
    std::size_t matched = 0;
    for (Term tag : path) {
        Frame &f = frames_.back();
        int pos;
        const int idx = node_search(env, f.node, tag, &pos);
        if (idx < 0) break;
        // Once the matched child's subtree is exhausted, advance() resumes here: a match at index
        // 2 continues with child 3.
        f.next = idx + 1;
        frames_.push_back({f.node->child(idx), 0});
        ++matched;
    }
    return matched;
}

bool Cursor::advance() {
    while (!frames_.empty()) {
        Frame &f = frames_.back();
        if (f.next < static_cast<int>(f.node->nchildren)) {
            // The index moves on before the push, which may reallocate frames_ and leave f
            // dangling.
            Node *c = f.node->child(f.next++);
            frames_.push_back({c, 0});
            return true;
        }
        frames_.pop_back();
    }
    return false;
}

bool Cursor::seek(Slot s, bool include_self) {
    if (!valid()) return false;
    if (include_self && node()->has(s)) return true;
    while (advance())
        if (node()->has(s)) return true;
    return false;
}

Term Cursor::path_term(ErlNifEnv *env) const {
    Term list = enif_make_list(env, 0);
    // Skips the root, which matches no path element; prepending downwards leaves the leaf first.
    for (std::size_t i = 1; i < frames_.size(); ++i)
        list = enif_make_list_cell(env, copy_term(env, frames_[i].node->tag), list);
    return list;
}

}  // namespace jrx
