/*
 * Describes a schema as trees of Def values, turns them into the stream items a daemon would send,
 * and loads them through the library's own schema loader. For each namespace a fresh Writer
 * numbers the nodes, sends them, and closes with the root and the parent pairs; numbering must
 * come first because the links between nodes are indexes. schema_streams joins both namespaces
 * with the table of names. load_test_schema serves the result from a fake daemon and returns what
 * the loader reports.
 */
#include "iid_schema.h"

#include <quorz/core.h>
#include <quorz/schema.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace iid {

namespace {

using fake::Stream;

// One schema node and its subtree, before it is written as stream items.
struct Def {
    uint32_t tag;
    uint32_t ns;
    // Tags of the key leaves in key order, which need not be the order of the children. Empty for
    // a list without keys and for nodes that are not lists.
    std::vector<uint32_t> keys;
    uint32_t vtype = 0;
    uint32_t type_ns = 0;
    // Only the pointer is kept, so the text must outlive the tree; the trees here use string
    // literals.
    const char *type_name = "";
    uint32_t flags = 0;
    std::vector<Def> children;
    // Stays 0 until Writer::number sets it. Real indexes start at 1, which leaves 0 free to mean
    // no node in a link.
    int idx = 0;
};

Def leaf(uint32_t tag, uint32_t vtype, const char *type_name, uint32_t ns = T) {
    // The values follow the order of the fields in Def, so a change to that order must be made
    // here and in the two helpers below as well. idx is left at its default.
    return Def{tag, ns, {}, vtype, 0, type_name, 0, {}};
}

Def container(uint32_t tag, std::vector<Def> children, uint32_t ns = T) {
    return Def{tag, ns, {}, 0, 0, "", 0, std::move(children)};
}

Def list(uint32_t tag, std::vector<uint32_t> keys, std::vector<Def> children) {
    return Def{tag, T, std::move(keys), 0, 0, "", QUORZ_CS_IS_LIST, std::move(children)};
}

// Writes a tree as stream items: indexes are given in pre-order, then every
// sibling chain is sent last first with children before their parent, so
// that items only refer to items sent before them.
class Writer {
  public:
    explicit Writer(Stream &out) : out_(out) {}

    // A node is numbered before its children, and its next sibling after the whole subtree: A with
    // children B and C, followed by D, gets A = 1, B = 2, C = 3, D = 4. The whole tree must be
    // numbered before chain runs, which reads indexes of nodes not yet sent.
    void number(std::vector<Def> &defs) {
        for (Def &d : defs) {
            d.idx = ++next_node_;
            number(d.children);
        }
    }

    // Sends the chain and returns the index of its first node.
    int chain(const std::vector<Def> &defs, int parent) {
        // Counts down from the last sibling, and an empty chain skips the loop. With the numbers
        // above, the order sent is 4, 3, 2, 1, so node 1 can name child 2 and next sibling 4.
        for (std::size_t i = defs.size(); i-- > 0;) {
            const Def &d = defs[i];
            int child = chain(d.children, d.idx);
            int keys_idx = 0;
            if (!d.keys.empty()) {
                // Key lists have their own counter, also from 1, and are sent just before the node
                // that uses them. A node without keys refers to 0.
                keys_idx = ++next_keys_;
                out_.push_back(fake::keys(keys_idx, d.keys));
            }
            int next = i + 1 < defs.size() ? defs[i + 1].idx : 0;
            out_.push_back(fake::node(d.idx, d.tag, d.ns, keys_idx, d.vtype, d.type_ns, d.type_name,
                                      child, next, d.flags));
            // Top-level nodes are called with parent 0 and get no pair.
            if (parent) parents_.emplace_back(d.idx, parent);
        }
        return defs.empty() ? 0 : defs.front().idx;
    }

    // Call once, after the nodes have been sent, since the parent pairs are collected while chain
    // runs.
    void finish(int root_idx) {
        out_.push_back(fake::root(root_idx));
        out_.push_back(fake::parents(parents_));
    }

  private:
    // Held by reference, so the stream must outlive the writer.
    Stream &out_;
    int next_node_ = 0;
    int next_keys_ = 0;
    std::vector<std::pair<int, int>> parents_;
};

// Writes the tuple {0, <<"string">>}. The header promises two elements, so exactly two must
// follow; 6 is the length of the text without its terminating zero.
void string_items(ei_x_buff *x) {
    ei_x_encode_tuple_header(x, 2);
    ei_x_encode_long(x, 0);
    ei_x_encode_binary(x, "string", 6);
}

std::vector<Def> tree_t() {
    Def conn = list(CONN, {ADDR, CPORT, ID, LABEL},
                    {leaf(LABEL, C_BUF, "string"), leaf(ID, C_INT64, "int64"),
                     leaf(ADDR, C_IPV4, "inetAddressIP"), leaf(CPORT, C_UINT16, "uint16"),
                     leaf(INFO, C_BUF, "string")});
    Def srv =
        list(SRV, {NAME}, {leaf(NAME, C_BUF, "string"), leaf(PORT, C_UINT16, "uint16"), conn});
    Def seq = list(SEQ, {}, {leaf(VAL, C_INT32, "int32")});
    Def tags = leaf(TAGS, C_LIST, "tag-list");
    // The type "tag-list" is defined in namespace T, so the leaf has to name that namespace; the
    // built-in types used elsewhere in the tree leave it at 0.
    tags.type_ns = T;
    tags.flags = QUORZ_CS_IS_LEAF_LIST;
    Def plain_tags = leaf(PLAIN_TAGS, C_LIST, "string");
    plain_tags.flags = QUORZ_CS_IS_LEAF_LIST;
    Def d = container(D, {leaf(VAL, C_INT32, "int32")});
    // Starts at 1 because the innermost container, the one with the leaf, already exists. Each
    // pass wraps the tree so far in one more container, which gives kDepthLevels in all.
    for (int level = 1; level < kDepthLevels; ++level) d = container(D, {d});
    std::vector<uint32_t> k9, k10;
    std::vector<Def> l9, l10;
    for (uint32_t k = 0; k < 10; ++k) {
        // Leaves the tenth key out of the first list, so the two lists share the tags K1 to K1 + 8
        // and differ only in K1 + 9.
        if (k < 9) {
            k9.push_back(K1 + k);
            l9.push_back(leaf(K1 + k, C_INT32, "int32"));
        }
        k10.push_back(K1 + k);
        l10.push_back(leaf(K1 + k, C_INT32, "int32"));
    }
    Def notype = list(NOTYPE, {NT}, {leaf(NT, C_BUF, "")});
    Def any = container(ANY, {leaf(0, C_BUF, "string", 0)});
    // The namespace defaults to T, so both the container and its leaf must name U explicitly.
    Def extra = container(EXTRA, {leaf(LEAF, C_BUF, "string", U)}, U);
    return {container(ROOT, {srv, seq, tags, plain_tags, d, list(BIG, k9, l9),
                             list(HUGE_LIST, k10, l10), notype, any, extra})};
}

}  // namespace

fake::SchemaStreams schema_streams() {
    fake::SchemaStreams s;
    Stream &n = s.namespaces;

    n.push_back(fake::ns_header("urn:t", "t", T));
    // Sent before the nodes, because the tags leaf refers to this type by name.
    n.push_back(fake::type("list", "tag-list", 0, "", string_items));
    {
        std::vector<Def> t = tree_t();
        Writer w(n);
        w.number(t);
        // The argument is evaluated first, so all nodes are in the stream before finish adds the
        // root item.
        w.finish(w.chain(t, 0));
    }
    n.push_back(fake::ns_header("urn:u", "u", U));
    {
        std::vector<Def> u = {container(TOP, {leaf(LEAF, C_BUF, "string", U)}, U)};
        Writer w(n);
        w.number(u);
        w.finish(w.chain(u, 0));
    }

    std::vector<std::pair<std::string, uint32_t>> names = {{"root", ROOT},
                                                           {"srv", SRV},
                                                           {"name", NAME},
                                                           {"port", PORT},
                                                           {"conn", CONN},
                                                           {"addr", ADDR},
                                                           {"cport", CPORT},
                                                           {"id", ID},
                                                           {"label", LABEL},
                                                           {"info", INFO},
                                                           {"seq", SEQ},
                                                           {"val", VAL},
                                                           {"tags", TAGS},
                                                           {"plain-tags", PLAIN_TAGS},
                                                           {"d", D},
                                                           {"big", BIG},
                                                           {"huge", HUGE_LIST},
                                                           {"notype", NOTYPE},
                                                           {"nt", NT},
                                                           {"extra", EXTRA},
                                                           {"top", TOP},
                                                           {"leaf", LEAF},
                                                           {"any", ANY}};
    // Adds "k1" with tag 101 up to "k10" with tag 110.
    for (uint32_t k = 0; k < 10; ++k) names.emplace_back("k" + std::to_string(k + 1), K1 + k);
    // The number of names goes first, 23 + 10 = 33, so it has to be taken after the loop above has
    // added its entries.
    s.names.push_back(fake::integer(static_cast<long>(names.size())));
    for (auto &[text, hash] : names) s.names.push_back(fake::name(text.c_str(), hash));
    return s;
}

int load_test_schema() {
    // The static makes this run on the first call only, while the schema is loaded again on each
    // call. The variables are removed before quorz_init so that the caller's environment does not
    // influence the tests.
    static const bool initialised = [] {
        unsetenv("QUORZ_IPC_ACCESS_FILE");
        unsetenv("ZNT_IPC_ACCESS_FILE");
        quorz_init("instance_id_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
                   MAXKEYLEN);
        return true;
    }();
    (void)initialised;
    fake::SchemaStreams streams = schema_streams();
    fake::Daemon daemon;
    // The handler refers to the local streams, so the daemon must be joined before this function
    // returns.
    daemon.serve([&](fake::Peer &p) { fake::serve_schema(p, streams); });
    int rv = quorz_load_schemas(daemon.addr(), daemon.addrlen());
    daemon.join();
    return rv;
}

}  // namespace iid
