// Resolving a path text to a schema node.
#include <quorz/schema.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"
#include "schema/state.h"

namespace {

// One step of a path, reduced to what the node lookup needs. Both strings are empty for a doubled
// or trailing '/', and for a step that is only a predicate or key part; the path walk passes over
// such steps.
struct Component {
    std::string prefix;  // empty when none
    std::string name;
};

// Splits a path at '/' outside predicates and key parts; a '[' ends the name
// (its predicate is skipped), a '{' starts a key part skipped to its '}'.
std::vector<Component> split(std::string_view path) {
    std::vector<Component> out;
    Component cur;
    std::string *field = &cur.name;
    bool in_name = true;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '/') {
            // Closes the component even when nothing was collected, so "a//b" gives a, an empty
            // component and b. The push after the loop does the same for the last step, so an
            // empty path still yields one empty component.
            out.push_back(std::move(cur));
            cur = Component{};
            field = &cur.name;
            in_name = true;
        } else if (c == '[') {
            // Text after the closing bracket is dropped too, since collecting resumes only at the
            // next '/'. An unclosed bracket runs to the end of the path and leaves the name as
            // collected so far.
            in_name = false;
            while (i < path.size() && path[i] != ']') ++i;
        } else if (c == '{') {
            in_name = false;
            bool quoted = false;
            for (++i; i < path.size(); ++i) {
                // A backslash within quotes takes the next character with it, so an escaped quote
                // does not end the quoted text. In list{"a/}b"}/x the quoted '/' and '}' belong to
                // the key, and the result is list and x.
                if (quoted && path[i] == '\\' && i + 1 < path.size()) {
                    ++i;
                } else if (path[i] == '"') {
                    quoted = !quoted;
                } else if (!quoted && path[i] == '}') {
                    break;
                }
            }
        } else if (in_name) {
            // A prefix that is already set blocks a second split: "a:b:c" becomes prefix a and
            // name b:c.
            if (c == ':' && field == &cur.name && cur.prefix.empty()) {
                cur.prefix = cur.name;
                cur.name.clear();
            } else {
                field->push_back(c);
            }
        }
    }
    out.push_back(std::move(cur));
    return out;
}

bool is_mount(const quorz_cs_node *n) {
    return n && (n->flags & QUORZ_CS_MOUNT_POINT);
}

// The namespace hash of a prefix outside mount points; 0 with the error set.
uint32_t prefix_ns(const std::string &prefix) {
    const quorz::schema::State *s = quorz::schema::installed();
    if (s && s->nmaps > 0) {
        for (int k = 0; k < s->nmaps; ++k) {
            const quorz_mount_map &m = s->maps[k];
            // Only maps with both ids zero apply outside mount points. The first of these that has
            // a table decides: a miss there ends the search, and the prefixes of the namespaces
            // themselves are consulted only when there are no maps.
            if (m.id_a != 0 || m.id_b != 0 || !m.prefix2hash) continue;
            void *h = quorz_ht_search(m.prefix2hash, prefix.c_str());
            if (!h) break;
            // The table stores the hash in the pointer value itself, so h is converted and must
            // not be dereferenced.
            auto hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
            if (!quorz::schema::find_ns(hash)) {
                ret_err(QUORZ_ERR_BADPATH, "no schema for prefix: %s", prefix.c_str());
                return 0;
            }
            return hash;
        }
    } else if (s) {
        for (int k = 0; k < s->nns; ++k) {
            if (s->ns[k].prefix && prefix == s->ns[k].prefix) return s->ns[k].hash;
        }
    }
    ret_err(QUORZ_ERR_BADPATH, "no such prefix: %s", prefix.c_str());
    return 0;
}

// With a nonzero ns the first child matching both tag and namespace wins. With ns 0 the tag alone
// must identify the child, so the scan goes on after a hit to detect a second one. Either failure
// sets the error and returns null.
quorz_cs_node *child_by_name(const quorz_cs_node *cur, const Component &c, uint32_t ns,
                             int mount_depth) {
    uint32_t tag = quorz_str2hash(c.name.c_str());
    quorz_cs_node *found = nullptr;
    for (quorz_cs_node *ch = cur->children; ch; ch = ch->next) {
        if (ch->tag != tag) continue;
        if (ns != 0) {
            if (ch->ns == ns) return ch;
            continue;
        }
        if (found) {
            // Below a mount point the caller passes ns 0 even for a prefixed name, so the prefix
            // cannot settle the tie. That case gets its own error code, which lets callers tell it
            // from a plain bad path.
            if (mount_depth > 0) {
                if (c.prefix.empty()) {
                    ret_err(QUORZ_ERR_AMBIGUOUS_PATH, "can't resolve %s without mount-id",
                            c.name.c_str());
                } else {
                    ret_err(QUORZ_ERR_AMBIGUOUS_PATH, "can't resolve %s:%s without mount-id",
                            c.prefix.c_str(), c.name.c_str());
                }
            } else {
                ret_err(QUORZ_ERR_BADPATH, "tag is not unique: %s", c.name.c_str());
            }
            return nullptr;
        }
        found = ch;
    }
    if (!found) {
        if (c.prefix.empty()) {
            ret_err(QUORZ_ERR_BADPATH, "no such tag: %s", c.name.c_str());
        } else {
            ret_err(QUORZ_ERR_BADPATH, "no such tag: %s:%s", c.prefix.c_str(), c.name.c_str());
        }
    }
    return found;
}

// A prefixed name is looked up in the root list of its namespace alone; a bare name is searched in
// all namespaces and must occur in just one of them.
quorz_cs_node *top_level(const Component &c) {
    const quorz::schema::State *s = quorz::schema::installed();
    uint32_t tag = quorz_str2hash(c.name.c_str());
    if (!c.prefix.empty()) {
        uint32_t ns = prefix_ns(c.prefix);
        if (ns == 0) return nullptr;
        for (quorz_cs_node *n = quorz_find_cs_root(ns); n; n = n->next) {
            if (n->tag == tag) return n;
        }
        ret_err(QUORZ_ERR_BADPATH, "no such top level tag: %s", c.name.c_str());
        return nullptr;
    }
    quorz_cs_node *found = nullptr;
    for (int k = 0; s && k < s->nns; ++k) {
        for (quorz_cs_node *n = s->ns[k].root; n; n = n->next) {
            if (n->tag != tag) continue;
            if (found) {
                ret_err(QUORZ_ERR_BADPATH, "top level tag is not unique: %s", c.name.c_str());
                return nullptr;
            }
            found = n;
            // One hit per namespace is enough, so uniqueness is judged between namespaces and not
            // among the siblings of one root list.
            break;
        }
    }
    if (!found) ret_err(QUORZ_ERR_BADPATH, "no such top level tag: %s", c.name.c_str());
    return found;
}

}  // namespace

// Walks the components from the top or from start, keeping in mount_depth how many mount points
// lie on the way to cur, cur included. A null path, or one with nothing but slashes, returns null
// without setting an error.
struct quorz_cs_node *quorz_find_cs_node_path(const struct quorz_cs_node *start, const char *path) {
    if (!path) return nullptr;
    std::string_view text(path);
    bool absolute = !text.empty() && text[0] == '/';
    std::vector<Component> parts = split(absolute ? text.substr(1) : text);
    std::size_t i = 0;
    const quorz_cs_node *cur = start;
    int mount_depth = 0;
    if (absolute) {
        while (i < parts.size() && parts[i].name.empty() && parts[i].prefix.empty()) ++i;
        if (i == parts.size()) return nullptr;
        cur = top_level(parts[i++]);
        if (!cur) return nullptr;
        if (is_mount(cur)) ++mount_depth;
    } else {
        if (!start) {
            ret_err(QUORZ_ERR_BADPATH, "path must be absolute when start is NULL");
            return nullptr;
        }
        // A relative walk may begin below a mount point, so start and its ancestors are counted
        // first.
        for (const quorz_cs_node *n = start; n; n = n->parent) {
            if (is_mount(n)) ++mount_depth;
        }
    }
    for (; i < parts.size(); ++i) {
        const Component &c = parts[i];
        // A relative path made only of such steps, such as "" or ".", returns start itself.
        if ((c.name.empty() && c.prefix.empty()) || (c.prefix.empty() && c.name == ".")) continue;
        if (c.prefix.empty() && c.name == "..") {
            if (!cur->parent) {
                ret_err(QUORZ_ERR_BADPATH, "'..' above toplevel element");
                return nullptr;
            }
            // The count drops before cur moves, because it is the node being left that stops
            // counting.
            if (is_mount(cur)) --mount_depth;
            cur = cur->parent;
            continue;
        }
        uint32_t ns = 0;
        // Prefixes are resolved only while no mount point has been entered. For a mount node m,
        // "/m/p:x" looks up x with ns 0, whereas p would be resolved first if m were an ordinary
        // node.
        if (!c.prefix.empty() && mount_depth == 0) {
            ns = prefix_ns(c.prefix);
            if (ns == 0) return nullptr;
        }
        quorz_cs_node *next = child_by_name(cur, c, ns, mount_depth);
        if (!next) return nullptr;
        if (is_mount(next)) ++mount_depth;
        cur = next;
    }
    return const_cast<quorz_cs_node *>(cur);
}
