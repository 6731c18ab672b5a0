/*
 * Turns libyang's compiled modules into a Model and then into the single term of the schema file.
 * build_model makes two passes over the context: the first records hash pins, the second lets one
 * TreeWalker per module append items to the module's Section. The passes cannot be swapped,
 * because a name keeps the hash it got when it was first added. Items refer to each other by
 * index, 0 meaning none, so a subtree and the later siblings are emitted before a node. Problems
 * gather in errors and notes while the walk goes on; schema_file_term only reads the finished
 * model.
 */
#include "schema.h"

#include <libyang/libyang.h>

#include <cstring>
#include <set>

#include "name_hash.h"
#include "types.h"

namespace yangc {

// emplace leaves an existing pin alone, so the first hash stays. Pinning x to 7 twice returns true
// both times; pinning it to 8 afterwards returns false and x keeps 7. A pin set after add has seen
// the name changes nothing, since add looks in by_name_ first.
bool NameTable::pin(const std::string &name, uint32_t hash) {
    auto [it, fresh] = pins_.emplace(name, hash);
    return fresh || it->second == hash;
}

// After a clash the hash is still returned and the walk goes on; the message waits in collisions_
// until build_model copies it into the errors. by_hash_ keeps the first owner, so a third name
// with that hash is reported against the first too.
uint32_t NameTable::add(const std::string &name) {
    auto it = by_name_.find(name);
    if (it != by_name_.end()) return it->second;
    auto pinned = pins_.find(name);
    uint32_t h = pinned != pins_.end() ? pinned->second : name_hash(name);
    auto clash = by_hash_.find(h);
    if (clash != by_hash_.end()) {
        collisions_.push_back("names \"" + clash->second + "\" and \"" + name +
                              "\" have the same hash " + std::to_string(h));
    } else {
        by_hash_.emplace(h, name);
    }
    // Recorded after a clash too: the next add of this name returns at the top, so the clash is
    // reported once however often the name occurs.
    by_name_.emplace(name, h);
    return h;
}

// Being asked for is enough to get a section, so a module that is only referred to, say through an
// identity, has one without a tree. Stream order is the order of first requests. order points into
// the sections map, whose elements keep their address when others are inserted, so returned
// references stay valid.
Section &Model::section(const lys_module *mod) {
    auto it = sections.find(mod);
    if (it != sections.end()) return it->second;
    Section &s = sections[mod];
    s.module = mod;
    auto pinned = ns_pins.find(mod->ns);
    s.hash = pinned != ns_pins.end() ? pinned->second : name_hash(mod->ns);
    // Runs before the new section joins order, so that it is not compared with itself. An equal
    // hash is recorded as an error, and the section is kept.
    for (const Section *other : order) {
        if (other->hash == s.hash) {
            errors.push_back(std::string("namespaces ") + other->module->ns + " and " + mod->ns +
                             " have the same hash " + std::to_string(s.hash));
        }
    }
    order.push_back(&s);
    return s;
}

namespace {

struct CaseInfo;
struct ChoiceInfo {
    const lysc_node *choice;
    std::vector<CaseInfo> cases;
};
// The range is inclusive and takes in the nodes of nested choices. A case that adds no node to the
// flattened list keeps -1 in both positions.
struct CaseInfo {
    const lysc_node *node;
    int first = -1, last = -1;  // positions in the flattened sibling list
    std::vector<ChoiceInfo> nested;
};

// The node tree of one module, emitted into its section: children before
// their parent, later siblings before earlier ones, cases before their
// choice, choices before the node they hang off.
class TreeWalker {
  public:
    TreeWalker(Model &model, Section &section) : m_(model), sec_(section) {}

    // mod->compiled must be set. libyang keeps rpcs and notifications in lists of their own; here
    // they become the last top-level siblings, rpcs first. An empty module ends with root 0 and
    // still counts as having a tree.
    void module_tree(const lys_module *mod) {
        std::vector<const lysc_node *> ops;
        for (const lysc_node *n = reinterpret_cast<const lysc_node *>(mod->compiled->rpcs); n;
             n = n->next)
            ops.push_back(n);
        for (const lysc_node *n = reinterpret_cast<const lysc_node *>(mod->compiled->notifs); n;
             n = n->next)
            ops.push_back(n);
        Level top = level(mod->compiled->data, ops, {});
        // A nested level hands its first choice to the parent's node item. The top level has no
        // parent, and the root item carries a single node index, so the choice can only be noted;
        // its member nodes stay in the tree.
        if (top.first_choice) {
            m_.notes.add(mod->name, "choice", "/", "a choice among top-level nodes is not kept");
        }
        sec_.root = top.first;
        sec_.has_tree = true;
    }

  private:
    struct Level {
        int first = 0;
        std::vector<int> nodes;
        int first_choice = 0;
    };

    // Takes choices and cases out of the sibling list and remembers the positions each case
    // covers. For leaf a, a choice with case x holding b and c and an empty case y, then leaf d,
    // out becomes a, b, c, d; x gets 1 and 2, y keeps -1 and -1.
    void flatten(const lysc_node *sib, std::vector<const lysc_node *> &out,
                 std::vector<ChoiceInfo> &choices) {
        for (const lysc_node *n = sib; n; n = n->next) {
            if (n->nodetype == LYS_CHOICE) {
                ChoiceInfo ci{n, {}};
                for (const lysc_node *cs = lysc_node_child(n); cs; cs = cs->next) {
                    CaseInfo k{cs, -1, -1, {}};
                    std::size_t before = out.size();
                    flatten(lysc_node_child(cs), out, k.nested);
                    if (out.size() > before) {
                        k.first = static_cast<int>(before);
                        k.last = static_cast<int>(out.size()) - 1;
                    }
                    ci.cases.push_back(std::move(k));
                }
                choices.push_back(std::move(ci));
            } else if (n->nodetype & (LYS_ANYDATA | LYS_ANYXML)) {
                m_.notes.add(n->module->name, n->nodetype == LYS_ANYDATA ? "anydata" : "anyxml",
                             path_of(n), "the node is left out of the schema");
            } else {
                out.push_back(n);
            }
        }
    }

    // Emits one sibling list from last to first, because a node item holds the index of its next
    // sibling. Three childless nodes in a fresh walker get 3, 2 and 1 in schema order, and first
    // is 3. The ops are appended after flattening, so the positions stored in choices stay right.
    Level level(const lysc_node *first, const std::vector<const lysc_node *> &ops,
                const std::vector<Term> &path) {
        std::vector<const lysc_node *> flat;
        std::vector<ChoiceInfo> choices;
        flatten(first, flat, choices);
        flat.insert(flat.end(), ops.begin(), ops.end());
        Level lv;
        lv.nodes.resize(flat.size());
        int next = 0;
        for (std::size_t i = flat.size(); i-- > 0;) {
            lv.nodes[i] = node(flat[i], next, path);
            next = lv.nodes[i];
        }
        lv.first = next;
        // Cases name their first and last node by index, so this has to wait until the whole level
        // is numbered.
        lv.first_choice = emit_choices(choices, lv.nodes);
        return lv;
    }

    // Works in reverse, nested choices before their case and cases before their choice, since the
    // later item holds the index of the earlier one. idx translates a flattened position into a
    // node index. Returns the first choice's index, or 0 for an empty list.
    int emit_choices(const std::vector<ChoiceInfo> &choices, const std::vector<int> &idx) {
        int next_choice = 0;
        for (auto c = choices.rbegin(); c != choices.rend(); ++c) {
            auto *ch = reinterpret_cast<const lysc_node_choice *>(c->choice);
            int next_case = 0, default_case = 0;
            for (auto k = c->cases.rbegin(); k != c->cases.rend(); ++k) {
                int nested = emit_choices(k->nested, idx);
                int cidx = ++cases_;
                sec_.tree.push_back(
                    Term::tuple({Term::atom("case"), Term::integer(0), Term::integer(cidx),
                                 Term::uinteger(tag(k->node)), Term::uinteger(ns(k->node)),
                                 Term::integer(k->first >= 0 ? idx[k->first] : 0),
                                 Term::integer(k->last >= 0 ? idx[k->last] : 0),
                                 Term::integer(next_case), Term::integer(nested)}));
                // ch->dflt is null for a choice without a default; no case matches it then and
                // default_case stays 0.
                if (k->node == reinterpret_cast<const lysc_node *>(ch->dflt)) default_case = cidx;
                next_case = cidx;
            }
            int chidx = ++choices_;
            sec_.tree.push_back(
                Term::tuple({Term::atom("choice"), Term::integer(0), Term::integer(chidx),
                             Term::uinteger(tag(c->choice)), Term::uinteger(ns(c->choice)),
                             Term::integer(c->choice->flags & LYS_MAND_TRUE ? 1 : 0),
                             Term::integer(default_case), Term::integer(next_case),
                             Term::integer(next_choice)}));
            next_choice = chidx;
        }
        return next_choice;
    }

    // Lists the name under the node's own module, which for an augmenting node is not the module
    // being walked. The call may create that module's section and so fix its place in the stream.
    uint32_t tag(const lysc_node *n) {
        m_.section(n->module).names.insert(n->name);
        return m_.names.add(n->name);
    }
    uint32_t ns(const lysc_node *n) { return m_.section(n->module).hash; }

    // Choices and cases do not appear in a data path. Command-line callpoints and actionpoints are
    // looked up by this string, so they have to be written in the same form. The result copies buf
    // before it goes out of scope.
    static std::string path_of(const lysc_node *n) {
        char buf[4096];
        return lysc_path(n, LYSC_PATH_DATA, buf, sizeof buf) ? buf : "?";
    }

    void notes_for(const lysc_node *n) {
        const char *mod = n->module->name;
        if (LY_ARRAY_COUNT(lysc_node_musts(n)))
            m_.notes.add(mod, "must", path_of(n), "the constraint is not evaluated");
        if (LY_ARRAY_COUNT(lysc_node_when(n)))
            m_.notes.add(mod, "when", path_of(n), "the condition is not evaluated");
        if (n->nodetype == LYS_LIST &&
            LY_ARRAY_COUNT(reinterpret_cast<const lysc_node_list *>(n)->uniques))
            m_.notes.add(mod, "unique", path_of(n), "uniqueness is not checked");
        if ((n->nodetype & (LYS_LIST | LYS_LEAFLIST)) && (n->flags & LYS_ORDBY_USER))
            m_.notes.add(mod, "ordered-by user", path_of(n),
                         "entries are kept in key order, not in the order given");
    }

    // Callpoint and actionpoint names from the node's extension instances
    // (quorz-ext) and from the command line.
    std::vector<Term> meta(const lysc_node *n) {
        // Both sources add to the list, statements in the module first, so a node named in both
        // gets two entries under the same key.
        std::vector<Term> out;
        std::string path = path_of(n);
        auto add = [&](const char *key, const std::string &value) {
            out.push_back(Term::tuple({Term::binary(key), Term::binary(value)}));
        };
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(n->exts, i) {
            const lysc_ext_instance &e = n->exts[i];
            if (!e.def || !e.argument || std::strcmp(e.def->module->name, "quorz-ext") != 0)
                continue;
            if (std::strcmp(e.def->name, "callpoint") == 0) add("callpoint", e.argument);
            if (std::strcmp(e.def->name, "actionpoint") == 0) add("actionpoint", e.argument);
        }
        auto cp = m_.callpoints.find(path);
        if (cp != m_.callpoints.end()) {
            add("callpoint", cp->second);
            used_.insert(path);
        }
        auto ap = m_.actionpoints.find(path);
        if (ap != m_.actionpoints.end()) {
            add("actionpoint", ap->second);
            used_.insert(path);
        }
        return out;
    }

    // Emits one node after its subtree and returns its index; next is the following sibling, 0 for
    // the last. In a fresh walker a container with leaves a and b gives b 1, a 2 and the container
    // 3, with first child 2 and the parent pairs (2,3) and (1,3).
    int node(const lysc_node *n, int next, const std::vector<Term> &path) {
        notes_for(n);
        uint32_t t = tag(n), nsh = ns(n);
        // Types go to the section of the module that defines the node, while the node item goes to
        // the tree being walked. The two differ for a node that another module augments in.
        Section &owner = m_.section(n->module);
        std::vector<Term> here = path;
        here.push_back(Term::cell(Term::uinteger(nsh), Term::uinteger(t)));
        uint32_t flags = (n->flags & LYS_CONFIG_R) ? kConfigFalse : 0;
        int keys = 0, num_a = 0, num_b = 0;
        TypeRef type;
        Term dflt = Term::atom("not_found");
        Level kids;
        std::vector<Term> restr;
        switch (n->nodetype) {
            case LYS_CONTAINER:
                flags |= kContainer | ((n->flags & LYS_PRESENCE) ? kPresence : 0);
                kids = level(lysc_node_child(n), ops_of(n), here);
                break;
            case LYS_LIST: {
                auto *l = reinterpret_cast<const lysc_node_list *>(n);
                flags |= kList | ((n->flags & LYS_ORDBY_USER) ? kOrderedByUser : 0);
                std::vector<Term> key_tags;
                for (const lysc_node *c = lysc_node_child(n); c; c = c->next) {
                    if (c->nodetype == LYS_LEAF && (c->flags & LYS_KEY))
                        key_tags.push_back(Term::uinteger(tag(c)));
                }
                num_a = static_cast<int>(l->min);
                // libyang writes an open max-elements as UINT32_MAX. It is sent as 0, which cannot
                // be a real limit because YANG asks for a positive number: 8 stays 8, unbounded
                // becomes 0.
                num_b = l->max == UINT32_MAX ? 0 : static_cast<int>(l->max);
                kids = level(lysc_node_child(n), ops_of(n), here);
                // A list without keys, which YANG allows for state data, gets no keys item and
                // refers to 0.
                if (!key_tags.empty()) {
                    keys = ++keys_;
                    sec_.tree.push_back(Term::tuple({Term::atom("keys"), Term::integer(keys),
                                                     Term::list(std::move(key_tags))}));
                }
                break;
            }
            case LYS_LEAF: {
                auto *leaf = reinterpret_cast<const lysc_node_leaf *>(n);
                flags |= kLeaf | ((n->flags & LYS_KEY) ? kKey : 0) |
                         ((n->flags & LYS_MAND_TRUE) ? kMandatory : 0);
                // priv is read as the parsed node, which libyang stores there when the context has
                // LY_CTX_SET_PRIV_PARSED. Other uses of priv would break this cast. When it is
                // null, the typedef's name and mapping are not available.
                auto *pl = static_cast<const lysp_node_leaf *>(n->priv);
                // translate_type puts the restrictions meant for the daemon into restr through
                // this site; they are picked up after the switch.
                TypeSite site{m_, owner, n->name, path_of(n), restr};
                type = translate_type(site, leaf->type, pl ? &pl->type : nullptr);
                if (leaf->dflt && !default_term(type, leaf->dflt, dflt)) {
                    dflt = Term::atom("not_found");
                    m_.notes.add(n->module->name, "default", path_of(n),
                                 "a default of this type is not carried");
                }
                break;
            }
            case LYS_LEAFLIST: {
                auto *ll = reinterpret_cast<const lysc_node_leaflist *>(n);
                flags |= kLeafList | ((n->flags & LYS_ORDBY_USER) ? kOrderedByUser : 0);
                num_a = static_cast<int>(ll->min);
                num_b = ll->max == UINT32_MAX ? 0 : static_cast<int>(ll->max);
                auto *pl = static_cast<const lysp_node_leaflist *>(n->priv);
                TypeSite site{m_, owner, n->name, path_of(n), restr};
                TypeRef item = translate_type(site, ll->type, pl ? &pl->type : nullptr);
                // Happens for the type empty and for types without a kind. Leaving the switch here
                // still emits the node, but with neither a type nor a default.
                if (item.name.empty()) {
                    m_.notes.add(n->module->name, "type", path_of(n),
                                 "a leaf-list of this type has no item type");
                    break;
                }
                site.hint = std::string(n->name) + "-list";
                TypeSite lsite{m_, owner, site.hint, site.path, restr};
                // The number is what types.cc calls kList. In this file that name means the node
                // flag 0x1, so it cannot stand for the kind.
                type.vtype = 31;
                type.ns = owner.hash;
                type.name = add_list_type(lsite, item);
                LY_ARRAY_COUNT_TYPE i;
                std::vector<Term> values;
                bool ok = true;
                LY_ARRAY_FOR(ll->dflts, i) {
                    Term v = Term::atom("not_found");
                    // Once one default cannot be expressed, ok stays false and the whole list is
                    // dropped, since a shorter list would be a different default.
                    ok = ok && default_term(item, ll->dflts[i], v);
                    values.push_back(v);
                }
                if (ok && !values.empty()) dflt = Term::list(std::move(values));
                break;
            }
            case LYS_RPC:
            case LYS_ACTION:
                // Assigned, not added: an operation drops the config-false bit set above. No ops
                // are passed down, because YANG allows neither actions nor notifications inside an
                // rpc, an action or a notification.
                flags = kOperation | (n->nodetype == LYS_RPC ? kRpc : 0);
                kids = level(lysc_node_child(n), {}, here);
                break;
            case LYS_INPUT:
            case LYS_OUTPUT:
                flags = kOperation | (n->nodetype == LYS_INPUT ? kInput : kOutput);
                kids = level(lysc_node_child(n), {}, here);
                break;
            case LYS_NOTIF:
                flags = kNotification;
                kids = level(lysc_node_child(n), {}, here);
                break;
            default:
                break;
        }
        if (!restr.empty()) {
            m_.restrictions.push_back(
                Term::tuple({Term::list(here), Term::list(std::move(restr))}));
        }
        int idx = ++nodes_;
        sec_.tree.push_back(Term::tuple(
            {Term::atom("node"), Term::integer(idx), Term::uinteger(t), Term::uinteger(nsh),
             Term::integer(keys), Term::integer(num_a), Term::integer(num_b),
             Term::integer(type.vtype), Term::uinteger(type.ns), Term::binary(type.name), dflt,
             Term::uinteger(flags), Term::integer(kids.first), Term::integer(next),
             Term::integer(kids.first_choice), Term::integer(0), Term::list(meta(n))}));
        for (int child : kids.nodes) sec_.parents.emplace_back(child, idx);
        return idx;
    }

    // Names items like add_type in types.cc and shares its type_sigs map; the list prefix keeps
    // the signatures apart. Two leaf-lists named server in one module share server-list when their
    // item types are equal; otherwise the second becomes server-list-2.
    std::string add_list_type(TypeSite &site, const TypeRef &item) {
        Section &sec = site.section;
        Term details = Term::tuple({Term::uinteger(item.ns), Term::binary(item.name)});
        std::string sig = "list|" + details.to_binary();
        std::string name = site.hint;
        for (int n = 2;; ++n) {
            auto it = sec.type_sigs.find(name);
            if (it == sec.type_sigs.end()) break;
            if (it->second == sig) return name;
            name = site.hint + "-" + std::to_string(n);
        }
        sec.type_sigs.emplace(name, sig);
        sec.types.push_back(Term::tuple({Term::atom("type"), Term::atom("list"), Term::binary(name),
                                         Term::integer(0), Term::binary(""), details}));
        return name;
    }

    static std::vector<const lysc_node *> ops_of(const lysc_node *n) {
        std::vector<const lysc_node *> ops;
        for (const lysc_node *a = reinterpret_cast<const lysc_node *>(lysc_node_actions(n)); a;
             a = a->next)
            ops.push_back(a);
        for (const lysc_node *a = reinterpret_cast<const lysc_node *>(lysc_node_notifs(n)); a;
             a = a->next)
            ops.push_back(a);
        return ops;
    }

  public:
    std::set<std::string> used_;

  private:
    Model &m_;
    Section &sec_;
    // Raised before use, so the first index is 1 and 0 stays free for none. A walker serves one
    // module, so the indices hold within one section only.
    int nodes_ = 0, keys_ = 0, cases_ = 0, choices_ = 0;
};

// The argument of a quorz-ext extension instance named name, or null.
const char *quorz_ext(const lysc_ext_instance *exts, const char *name) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(exts, i) {
        const lysc_ext_instance &e = exts[i];
        if (e.def && e.argument && std::strcmp(e.def->module->name, "quorz-ext") == 0 &&
            std::strcmp(e.def->name, name) == 0)
            return e.argument;
    }
    return nullptr;
}

// Pins from qz:hash statements: a node's pins its name, a module's its
// namespace. Collected before any name is hashed, so that every use of a
// pinned name gets the pinned hash.
class PinCollector {
  public:
    explicit PinCollector(Model &model) : m_(model) {}

    void module(const lys_module *mod) {
        if (const char *arg = quorz_ext(mod->compiled->exts, "hash")) {
            uint32_t h = 0;
            if (!parse_hash(arg, h)) {
                bad(mod->name, "module", arg);
            } else {
                auto [it, fresh] = m_.ns_pins.emplace(mod->ns, h);
                if (!fresh && it->second != h)
                    m_.errors.push_back(std::string("the namespace ") + mod->ns +
                                        " is pinned to two hashes");
            }
        }
        siblings(mod->compiled->data);
        siblings(reinterpret_cast<const lysc_node *>(mod->compiled->rpcs));
        siblings(reinterpret_cast<const lysc_node *>(mod->compiled->notifs));
    }

  private:
    void siblings(const lysc_node *first) {
        for (const lysc_node *n = first; n; n = n->next) node(n);
    }

    // Descends through choices and cases too, whose names are hashed like those of nodes. The pin
    // belongs to the name and not to the node: pinning port in one module fixes port wherever it
    // occurs.
    void node(const lysc_node *n) {
        if (const char *arg = quorz_ext(n->exts, "hash")) {
            uint32_t h = 0;
            if (!parse_hash(arg, h)) {
                bad(n->module->name, n->name, arg);
            } else if (!m_.names.pin(n->name, h)) {
                m_.errors.push_back(
                    std::string("the name \"") + n->name + "\" is pinned to two hashes, " +
                    std::to_string(m_.names.pins().at(n->name)) + " and " + std::to_string(h));
            }
        }
        siblings(lysc_node_child(n));
        siblings(reinterpret_cast<const lysc_node *>(lysc_node_actions(n)));
        siblings(reinterpret_cast<const lysc_node *>(lysc_node_notifs(n)));
    }

    void bad(const char *module, const char *where, const char *arg) {
        m_.errors.push_back(std::string(module) + ": qz:hash \"" + arg + "\" at " + where +
                            " is not a number from 1 to 2147483647");
    }

    Model &m_;
};

}  // namespace

// Chooses the modules, collects pins, walks the trees, then checks what is left over. Problems go
// to model.errors and the function returns normally, so a caller has to look there before using
// the result.
void build_model(Model &model, const ly_ctx *ctx, const std::vector<const lys_module *> &given) {
    std::set<const lys_module *> walk(given.begin(), given.end());
    uint32_t internal = ly_ctx_internal_modules_count(ctx);
    uint32_t index = 0;
    const lys_module *mod;
    while ((mod = ly_ctx_get_module_iter(ctx, &index))) {
        // The iterator has already moved on when it returns, so index is the module's position
        // counted from 1. With 7 internal modules, the seventh gives 7 and is skipped, the eighth
        // gives 8 and can be taken.
        if (mod->implemented && index > internal) walk.insert(mod);
    }
    PinCollector pins(model);
    index = 0;
    while ((mod = ly_ctx_get_module_iter(ctx, &index))) {
        if (walk.count(mod) && mod->compiled) pins.module(mod);
    }
    std::set<std::string> used;
    // Walk in context order so that the output does not depend on pointers.
    index = 0;
    while ((mod = ly_ctx_get_module_iter(ctx, &index))) {
        if (!walk.count(mod) || !mod->compiled) continue;
        Section &sec = model.section(mod);
        TreeWalker w(model, sec);
        w.module_tree(mod);
        used.insert(w.used_.begin(), w.used_.end());
    }
    for (const auto &[path, name] : model.callpoints) {
        if (!used.count(path)) model.errors.push_back("no node " + path + " for callpoint " + name);
    }
    for (const auto &[path, name] : model.actionpoints) {
        if (!used.count(path))
            model.errors.push_back("no node " + path + " for actionpoint " + name);
    }
    for (const std::string &c : model.names.collisions()) model.errors.push_back(c);
}

// Node indices start again in each section, so the items of one section must stay together behind
// their ns item. The module strings are read from the libyang context, which therefore has to be
// alive during this call.
Term schema_file_term(const Model &model) {
    std::vector<Term> ns_stream, modules;
    for (const Section *sec : model.order) {
        const lys_module *mod = sec->module;
        std::string rev = mod->revision ? mod->revision : "";
        ns_stream.push_back(
            Term::tuple({Term::atom("ns"), Term::binary(mod->ns), Term::binary(mod->prefix),
                         Term::uinteger(sec->hash), Term::binary(mod->name), Term::binary(rev)}));
        ns_stream.insert(ns_stream.end(), sec->types.begin(), sec->types.end());
        if (sec->has_tree) {
            ns_stream.insert(ns_stream.end(), sec->tree.begin(), sec->tree.end());
            ns_stream.push_back(Term::tuple({Term::atom("root"), Term::integer(sec->root)}));
            std::vector<Term> parents;
            for (auto [child, parent] : sec->parents)
                parents.push_back(Term::tuple({Term::integer(child), Term::integer(parent)}));
            ns_stream.push_back(
                Term::tuple({Term::atom("parent"), Term::list(std::move(parents))}));
        } else {
            ns_stream.push_back(Term::tuple({Term::atom("notree")}));
        }
        modules.push_back(
            Term::tuple({Term::binary(mod->name), Term::binary(rev), Term::uinteger(sec->hash),
                         Term::binary(mod->prefix), Term::atom(sec->has_tree ? "true" : "false")}));
    }
    std::vector<Term> names;
    // The map yields the names sorted, so their order does not depend on the walk.
    for (const auto &[name, hash] : model.names.names())
        names.push_back(Term::tuple({Term::binary(name), Term::uinteger(hash)}));
    return Term::tuple(
        {Term::atom("quorz_schema"), Term::integer(1),
         Term::list({Term::tuple({Term::atom("namespaces"), Term::list(std::move(ns_stream))}),
                     Term::tuple({Term::atom("mount_maps"), Term::nil()}),
                     Term::tuple({Term::atom("names"), Term::list(std::move(names))}),
                     Term::tuple({Term::atom("restrictions"), Term::list(model.restrictions)}),
                     Term::tuple({Term::atom("modules"), Term::list(std::move(modules))})})});
}

}  // namespace yangc
