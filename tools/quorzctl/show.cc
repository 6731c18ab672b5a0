/*
 * Walks the daemon's data along the schema and feeds it to the Printer. all() starts from the top
 * data nodes of the loaded namespaces, path() from one node or list entry; from there object() and
 * the container and list readers call each other down the tree. The leaves of a container or entry
 * arrive together in one request, while each container or list below is asked for separately.
 * Under all(), guarded() confines a Failure to the subtree it came from and marks the result
 * incomplete; under path() it ends the walk.
 */
#include "show.h"

#include <cstdio>
#include <vector>

#include "failure.h"
#include "object_cursor.h"

namespace quorzctl {

namespace {

// Values read into an array, released when done.
struct Values {
    std::vector<quorz_value_t> v;
    explicit Values(std::size_t n) : v(n) {
        // Marked absent up front, so the destructor and object() meet a defined value in slots the
        // request did not fill.
        for (quorz_value_t &x : v) x.type = C_NOEXISTS;
    }
    ~Values() {
        for (quorz_value_t &x : v) quorz_free_value(&x);
    }
};

}  // namespace

// Names as JSON wants them: with the module's prefix where the namespace
// changes (and at the top); text output uses plain names.
std::string Shower::child_name(const quorz_cs_node *parent, const quorz_cs_node *child) const {
    if (out_.json() && (!parent || parent->ns != child->ns)) return qualified_name(child);
    return node_name(child);
}

template <class F>
void Shower::guarded(F &&show_subtree) {
    if (!lenient_) {
        show_subtree();
        return;
    }
    // Remembered so that a failure half-way can close the frames the subtree left open, which
    // keeps the output balanced for the siblings that follow.
    std::size_t open = out_.open_count();
    try {
        show_subtree();
    } catch (const Failure &f) {
        // With the socket out of step, requests for the remaining subtrees could not work either,
        // so the walk ends here.
        if (!connection_usable()) throw;
        out_.close_to(open);
        // Written out first, so the error line follows the output it belongs to when both streams
        // go to the same terminal.
        out_.flush();
        std::fprintf(stderr, "quorzctl: %s\n", f.text.c_str());
        complete_ = false;
    }
}

bool Shower::all() {
    lenient_ = true;
    struct quorz_nsinfo *list = nullptr;
    int n = quorz_get_nslist(&list);
    for (int i = 0; i < n; ++i) {
        for (const quorz_cs_node *top = quorz_find_cs_root(list[i].hash); top; top = top->next) {
            if (!is_data(top)) continue;
            std::string path = "/";
            // The path takes the prefixed name even in text output, where the name shown is the
            // plain one.
            path += qualified_name(top);
            guarded([&] { node(top, path, child_name(nullptr, top)); });
        }
    }
    return complete_;
}

void Shower::path(const std::string &path) {
    const quorz_cs_node *n = node_for(path);
    std::string name = child_name(nullptr, n);
    NodeKind kind = kind_of(n);
    if (kind == NodeKind::kOperation || kind == NodeKind::kNotification)
        fail(path + " is not data (an rpc, action or notification)");
    // A closing brace at the end tells an entry from its list: /router/interface{eth0} goes on
    // below, /router/interface shows the whole list through node().
    if (kind != NodeKind::kList || path.empty() || path.back() != '}') return node(n, path, name);
    // One list entry, named by its keys.
    Shape shape = shape_of(n);
    Values vals(shape.kids.size());
    int got = maapi_get_object(fd_, th_, vals.v.data(), static_cast<int>(shape.kids.size()), "%s",
                               path.c_str());
    // An entry that does not exist is a failure here, unlike in container(), where it just means
    // no leaves.
    if (got < 0) fail_library("show " + path);
    std::string list_path = path.substr(0, path.rfind('{'));
    // The entry gets its list as a frame around it, which makes the JSON an array of one; in text
    // the frame prints nothing.
    out_.list(name);
    entry(shape, list_path, name, vals.v.data(),
          std::min<int>(got, static_cast<int>(shape.kids.size())));
    out_.close();
}

void Shower::node(const quorz_cs_node *n, const std::string &path, const std::string &name) {
    switch (kind_of(n)) {
        case NodeKind::kList:
            list(n, path, name);
            break;
        case NodeKind::kContainer:
            container(n, path, name);
            break;
        case NodeKind::kLeaf:
        case NodeKind::kLeafList: {
            Value v;
            if (maapi_get_elem(fd_, th_, v.get(), "%s", path.c_str()) == QUORZ_OK) {
                // A leaf without a value takes neither branch and leaves no output; other errors
                // fail.
                leaf(n, name, *v);
            } else if (quorz_errno != QUORZ_ERR_NOEXISTS) {
                fail_library("show " + path);
            }
            break;
        }
        default:
            break;
    }
}

// Worked out once per container or list, so the entries of a long list share the names, path steps
// and key flags. The kids keep the order of data_children(), which is what pairs them with the
// values by index.
Shower::Shape Shower::shape_of(const quorz_cs_node *n) const {
    Shape s;
    s.node = n;
    for (const quorz_cs_node *kid : data_children(n)) {
        // Two names per child: one to show, which depends on the output format, and one for the
        // path, prefixed wherever the namespace changes.
        Kid k{kid, kind_of(kid), child_name(n, kid),
              n->ns == kid->ns ? node_name(kid) : qualified_name(kid), is_key(n, kid)};
        // Taken before the push, so the size is the index this child is about to get.
        if (k.key) s.keys.push_back(s.kids.size());
        if (k.kind == NodeKind::kList || k.kind == NodeKind::kContainer) s.subtrees = true;
        s.kids.push_back(std::move(k));
    }
    return s;
}

// A container's leaves come in one request. One the daemon has no data for
// itself may still hold subtrees that providers serve: those are walked.
// Nothing is written for a container that ends up empty.
void Shower::container(const quorz_cs_node *n, const std::string &path, const std::string &name) {
    Shape shape = shape_of(n);
    Values vals(shape.kids.size());
    int got = maapi_get_object(fd_, th_, vals.v.data(), static_cast<int>(shape.kids.size()), "%s",
                               path.c_str());
    if (got < 0) {
        if (quorz_errno != QUORZ_ERR_NOEXISTS) fail_library("show " + path);
        got = 0;  // no leaves; the containers and lists below are asked
    }
    out_.container(name);
    // The count is capped at the number of slots, so a larger result cannot lead object() past the
    // end of the array.
    object(shape, path, vals.v.data(), std::min<int>(got, static_cast<int>(shape.kids.size())),
           false);
    out_.close();
}

void Shower::list(const quorz_cs_node *n, const std::string &path, const std::string &name) {
    Shape shape = shape_of(n);
    ObjectCursor cursor(fd_, th_, path, static_cast<int>(shape.kids.size()));
    out_.list(name);
    int rv;
    do {
        // The batch that reaches the end hands over its entries before it returns QUORZ_EOF, so
        // the last ones are printed before the loop stops. The callback may send requests of its
        // own for subtrees while the cursor is open.
        rv = cursor.next(chunk_, [&](const quorz_value_t *values, int count) {
            entry(shape, path, name, values, count);
        });
    } while (rv == QUORZ_OK);
    // The list's frame stays open on this way out; when all() is running, guarded() closes it.
    if (rv != QUORZ_EOF) fail_library("show " + path);
    out_.close();
}

void Shower::entry(const Shape &list, const std::string &list_path, const std::string &name,
                   const quorz_value_t *values, int count) {
    std::vector<const quorz_value_t *> keys;
    // Positions beyond the values received are skipped rather than read.
    for (std::size_t k : list.keys)
        if (k < static_cast<std::size_t>(count)) keys.push_back(&values[k]);
    std::string key_text = keys_text(list.node, keys);
    out_.entry(name, key_text);
    // The entry's own path is needed only for what lies below it.
    object(list, list.subtrees ? list_path + "{" + key_text + "}" : std::string(), values, count,
           true);
    out_.close();
}

// The children of a container or entry: leaves from the object's values,
// containers and lists below it read on their own.
void Shower::object(const Shape &shape, const std::string &path, const quorz_value_t *values,
                    int count, bool is_entry) {
    // Child i and value i belong together; containers and lists take up a slot as well, though
    // their value is not looked at.
    for (std::size_t i = 0; i < shape.kids.size(); ++i) {
        const Kid &kid = shape.kids[i];
        switch (kid.kind) {
            case NodeKind::kList:
                // Each subtree is guarded by itself, so under all() one that fails does not cost
                // its siblings. With the path /router/interface{eth0} and the step ipv4, the child
                // is read at /router/interface{eth0}/ipv4.
                guarded([&] { list(kid.n, path + "/" + kid.step, kid.name); });
                break;
            case NodeKind::kContainer:
                guarded([&] { container(kid.n, path + "/" + kid.step, kid.name); });
                break;
            case NodeKind::kLeaf:
            case NodeKind::kLeafList:
                if (i >= static_cast<std::size_t>(count) || values[i].type == C_NOEXISTS) break;
                // In text an entry's keys stand on its own line already.
                if (is_entry && kid.key && !out_.json()) break;
                leaf(kid.n, kid.name, values[i]);
                break;
            default:
                break;
        }
    }
}

void Shower::leaf(const quorz_cs_node *n, const std::string &name, const quorz_value_t &v) {
    // Tested first because value_text() gives such a value an empty text, which would print as an
    // empty string instead of a leaf that is present.
    if (v.type == C_XMLTAG) {
        out_.empty_leaf(name);
    } else if (kind_of(n) == NodeKind::kLeafList || v.type == C_LIST) {
        // The first element decides for the whole list, as the elements share one type. An empty
        // list has nothing to print, so its kind does not matter.
        JsonKind kind = v.type == C_LIST && v.val.list.size > 0 ? json_kind(v.val.list.ptr[0])
                                                                : JsonKind::kString;
        out_.leaf_list(name, item_texts(n, v), kind);
    } else {
        out_.leaf(name, value_text(n, v), json_kind(v));
    }
}

}  // namespace quorzctl
