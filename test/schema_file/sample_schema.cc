/*
 * Builds the sample schema as Erlang terms, one ei buffer per record, and fills the namespace,
 * mount-map and name streams with them. Each small helper writes one record shape; the parts that
 * vary, such as defaults and type details, are passed in as Encoders that write into the same
 * buffer. Tuple and list headers go out before their elements, so a count has to match what
 * follows it. Records refer to one another by index, with 0 for none, and within a namespace the
 * nodes, cases and choices referred to are pushed first.
 */
#include "sample_schema.h"

#include <quorz/schema.h>

#include <cstring>
#include <functional>
#include <string>

namespace sample {
namespace {

using fake::Term;
using Encoder = std::function<void(ei_x_buff *)>;

// The length comes from strlen, so this suits text only: a zero byte would end the data early. The
// oid default therefore calls ei_x_encode_binary with its own length.
void bin(ei_x_buff *x, const char *s) {
    ei_x_encode_binary(x, s, static_cast<long>(std::strlen(s)));
}

// {Kind, Value} with an integer value.
Encoder tagged(long kind, long value) {
    // Captures by value, because the Encoder runs after tagged has returned.
    return [=](ei_x_buff *x) {
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, kind);
        ei_x_encode_long(x, value);
    };
}

// A node with any default term and meta data of (key, value or null).
std::shared_ptr<Term> node(int idx, uint32_t tag, uint32_t ns, int keys, uint32_t vtype,
                           uint32_t type_ns, const char *type_name, int child, int next,
                           uint32_t flags = 0, int choices = 0, const Encoder &def = nullptr,
                           std::vector<std::pair<const char *, const char *>> meta = {}) {
    auto t = std::make_shared<Term>();
    ei_x_buff *x = t->get();
    // Seventeen elements, counting the atom; a field added or dropped below has to change this
    // number too.
    ei_x_encode_tuple_header(x, 17);
    ei_x_encode_atom(x, "node");
    ei_x_encode_long(x, idx);
    ei_x_encode_ulong(x, tag);
    ei_x_encode_ulong(x, ns);
    ei_x_encode_long(x, keys);
    // These two and cmp are derived from the index, so that a mixed-up field shows in the dump:
    // node 8 sends 24, -8 and 3.
    ei_x_encode_long(x, idx * 3);  // num_a
    ei_x_encode_long(x, -idx);     // num_b
    ei_x_encode_ulong(x, vtype);
    ei_x_encode_ulong(x, type_ns);
    bin(x, type_name);
    // An empty Encoder means no default value. The element is still written, as an atom, because
    // the tuple size is fixed.
    if (def) {
        def(x);
    } else {
        ei_x_encode_atom(x, "not_found");
    }
    ei_x_encode_ulong(x, flags);
    ei_x_encode_long(x, child);
    ei_x_encode_long(x, next);
    ei_x_encode_long(x, choices);
    ei_x_encode_long(x, idx % 5);  // cmp
    ei_x_encode_list_header(x, static_cast<long>(meta.size()));
    for (auto [key, value] : meta) {
        ei_x_encode_tuple_header(x, 2);
        bin(x, key);
        // The atom keeps a key without a value apart from a key with an empty text.
        if (value) {
            bin(x, value);
        } else {
            ei_x_encode_atom(x, "undefined");
        }
    }
    if (!meta.empty()) ei_x_encode_empty_list(x);  // a zero header already is []
    return t;
}

// A case with the optional ninth element: the choices nested in it.
std::shared_ptr<Term> case_with_choices(int idx, uint32_t tag, uint32_t ns, int first, int last,
                                        int next, int choices) {
    auto t = std::make_shared<Term>();
    ei_x_buff *x = t->get();
    ei_x_encode_tuple_header(x, 9);
    ei_x_encode_atom(x, "case");
    ei_x_encode_long(x, 0);
    ei_x_encode_long(x, idx);
    ei_x_encode_ulong(x, tag);
    ei_x_encode_ulong(x, ns);
    // first and last are node indices, next is a case index and choices a choice index. The three
    // kinds are numbered separately, so node 1, case 1 and choice 1 exist side by side.
    ei_x_encode_long(x, first);
    ei_x_encode_long(x, last);
    ei_x_encode_long(x, next);
    ei_x_encode_long(x, choices);
    return t;
}

// details runs last and has to write exactly one term, the sixth element. A type with nothing to
// add still writes an empty list, as user-t does.
std::shared_ptr<Term> type(const char *derivation, const char *name, uint32_t base_ns,
                           const char *base_name, const Encoder &details) {
    auto t = std::make_shared<Term>();
    ei_x_buff *x = t->get();
    ei_x_encode_tuple_header(x, 6);
    ei_x_encode_atom(x, "type");
    bin(x, derivation);
    bin(x, name);
    ei_x_encode_ulong(x, base_ns);
    bin(x, base_name);
    details(x);
    return t;
}

// Used for urn:b, whose header carries two further texts; the fake::ns_header calls for the other
// namespaces pass none.
std::shared_ptr<Term> header(const char *uri, const char *prefix, uint32_t hash, const char *text4,
                             const char *text5) {
    auto t = std::make_shared<Term>();
    ei_x_buff *x = t->get();
    ei_x_encode_tuple_header(x, 6);
    ei_x_encode_atom(x, "ns");
    bin(x, uri);
    bin(x, prefix);
    ei_x_encode_ulong(x, hash);
    bin(x, text4);
    bin(x, text5);
    return t;
}

// min and max each have to write one term, giving {Min, Max, Flags}.
void range(ei_x_buff *x, const Encoder &min, const Encoder &max, long flags) {
    ei_x_encode_tuple_header(x, 3);
    min(x);
    max(x);
    ei_x_encode_long(x, flags);
}

// A number with two fraction digits, given in hundredths: decimal(12345) writes {C_DECIMAL64,
// {12345, 2}}, which is 123.45. The fixed 2 agrees with the digits money-t declares.
Encoder decimal(long value) {
    return [=](ei_x_buff *x) {
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, C_DECIMAL64);
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, value);
        ei_x_encode_long(x, 2);
    };
}

// Marks a range side that has no limit. It is passed by name as an Encoder.
void open_bound(ei_x_buff *x) {
    ei_x_encode_atom(x, "not_found");
}

// [{Name, Number}] pairs.
Encoder named(std::vector<std::pair<const char *, long>> pairs) {
    // The vector is copied into the closure, but the names stay pointers and must outlive it; the
    // callers pass literals. At least one pair is needed: with none, the header is already a
    // complete empty list and the closing one would be a second term.
    return [=](ei_x_buff *x) {
        ei_x_encode_list_header(x, static_cast<long>(pairs.size()));
        for (auto [name, n] : pairs) {
            ei_x_encode_tuple_header(x, 2);
            bin(x, name);
            ei_x_encode_long(x, n);
        }
        ei_x_encode_empty_list(x);
    };
}

Encoder type_ref(uint32_t ns, const char *name) {
    return [=](ei_x_buff *x) {
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_ulong(x, ns);
        bin(x, name);
    };
}

// A type is appended after the ones it refers to: port-t before addr-t and ports-t, and ports-t
// before few-t.
void types_of_a(fake::Stream &n) {
    auto port_range = [](ei_x_buff *x) {
        ei_x_encode_list_header(x, 1);
        // The limits take in the port default 80 and the tags defaults 80 and 443, while the
        // dump's probe 2000 lies above them.
        range(x, tagged(C_UINT16, 1), tagged(C_UINT16, 1024), 5);
        ei_x_encode_empty_list(x);
    };
    n.push_back(type("number", "port-t", 0, "uint16", port_range));
    // The numbers are not positions: green is third but has the value 7.
    n.push_back(type("enum", "color", 0, "", named({{"red", 1}, {"blue", 2}, {"green", 7}})));
    n.push_back(
        type("none", "user-t", 0, "string", [](ei_x_buff *x) { ei_x_encode_empty_list(x); }));
    n.push_back(type("identity", "ident", 0, "", [](ei_x_buff *x) { ei_x_encode_empty_list(x); }));
    n.push_back(type("idref", "idr-t", 0, "", [](ei_x_buff *x) {
        // Two identities share the number 11 and differ only in namespace, while 13 occurs in kNsA
        // alone. The name stream supplies the texts one and two for these numbers.
        const std::tuple<const char *, uint32_t, uint32_t> ids[] = {
            {"a:one", kNsA, 11}, {"b:one", kNsB, 11}, {"a:two", kNsA, 13}};
        ei_x_encode_list_header(x, 3);
        for (auto [q, ns, id] : ids) {
            ei_x_encode_tuple_header(x, 3);
            bin(x, q);
            ei_x_encode_ulong(x, ns);
            ei_x_encode_ulong(x, id);
        }
        ei_x_encode_empty_list(x);
    }));
    n.push_back(type("bits", "flags-t", 0, "", [](ei_x_buff *x) {
        // Size in bits, then the named positions. The flags default 9 is binary 1001, which is
        // exactly b0 and b3.
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, 32);
        named({{"b0", 0}, {"b3", 3}})(x);
    }));
    n.push_back(type("bits", "wide-t", 0, "", [](ei_x_buff *x) {
        ei_x_encode_tuple_header(x, 2);
        // 72 bits do not fit a 64-bit word, and x70 names a position beyond the first 64.
        ei_x_encode_long(x, 72);
        named({{"x1", 1}, {"x70", 70}})(x);
    }));
    n.push_back(type("decimal64", "money-t", 0, "", [](ei_x_buff *x) {
        // Fraction digits, then the ranges, here -5.00 to 0.00 and 1.00 upwards. The default
        // 123.45 falls in the second.
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, 2);
        ei_x_encode_list_header(x, 2);
        range(x, decimal(-500), decimal(0), 1);
        range(x, decimal(100), open_bound, 5);
        ei_x_encode_empty_list(x);
    }));
    n.push_back(type("union", "addr-t", 0, "", [](ei_x_buff *x) {
        ei_x_encode_list_header(x, 2);
        type_ref(0, "inetAddressIPv4")(x);
        type_ref(kNsA, "port-t")(x);
        ei_x_encode_empty_list(x);
    }));
    n.push_back(type("list", "ports-t", 0, "", type_ref(kNsA, "port-t")));
    n.push_back(type("list_restr", "few-t", kNsA, "ports-t", [](ei_x_buff *x) {
        // One pair, 1 and 3, on top of ports-t. The tags default has two entries, and the dump's
        // probes include lists of two and of four numbers.
        ei_x_encode_list_header(x, 1);
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, 1);
        ei_x_encode_long(x, 3);
        ei_x_encode_empty_list(x);
    }));
    n.push_back(type("string", "short-t", 0, "string", [](ei_x_buff *x) {
        // A one-element tuple around the list of length ranges: at least 2, with no maximum. The
        // probes a and ab fall on either side of that limit.
        ei_x_encode_tuple_header(x, 1);
        ei_x_encode_list_header(x, 1);
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, 2);
        ei_x_encode_atom(x, "not_found");
        ei_x_encode_empty_list(x);
    }));
    // The hint prints one octet at a time in hex with colons between, so the three bytes of the
    // mac default come out as a:b:ff.
    n.push_back(type("display_hint", "mac-t", 0, "hexBinary",
                     [](ei_x_buff *x) { ei_x_encode_binary(x, "1x:", 3); }));
}

}  // namespace

// Node, case and choice indices start again after each namespace header, which is why kNsA and
// kNsB both have a node 1. Root and parents close a tree, once its nodes have been sent.
fake::SchemaStreams streams(bool without_maps) {
    fake::SchemaStreams s;
    auto &n = s.namespaces;
    n.push_back(fake::ns_header("urn:a", "a", kNsA));
    // Used before its item arrives.
    n.push_back(type("number", "late-t", 0, "uint16", [](ei_x_buff *x) {
        ei_x_encode_list_header(x, 1);
        // Open above 1000, so the probe 2000 is inside and 80 is not, the reverse of port-t.
        range(x, tagged(C_UINT16, 1000), open_bound, 1);
        ei_x_encode_empty_list(x);
    }));
    n.push_back(fake::keys(1, {NAME}));
    // Leaves of /servers/server, siblings last first.
    n.push_back(node(12, OID, kNsA, 0, C_OID, 0, "oid", 0, 0, 0, 0, [](ei_x_buff *x) {
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, C_OID);
        // The explicit length is needed because the data starts with a zero byte, where strlen
        // would give 0.
        ei_x_encode_binary(x, "\0\0\0\1\0\0\0\3\0\0\0\6", 12);
    }));
    n.push_back(node(11, IDR, kNsA, 0, C_IDENTITYREF, kNsA, "idr-t", 0, 12, 0, 0, [](ei_x_buff *x) {
        // A keypath default: /a:servers/server{www}/port.
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, C_OBJECTREF);
        // Four elements from the leaf upwards: port, the key tuple, server, and servers with its
        // namespace.
        ei_x_encode_list_header(x, 4);
        ei_x_encode_long(x, PORT);
        ei_x_encode_tuple_header(x, 1);
        bin(x, "www");
        ei_x_encode_long(x, SERVER);
        // One element followed by a tail that is not a list makes a single cons cell, [100|1001],
        // which counts as the fourth element. The empty list after it closes the outer list.
        ei_x_encode_list_header(x, 1);
        ei_x_encode_long(x, kNsA);
        ei_x_encode_long(x, SERVERS);
        ei_x_encode_empty_list(x);
    }));
    n.push_back(node(10, ADDR, kNsA, 0, C_BUF, kNsA, "addr-t", 0, 11, 0, 0, [](ei_x_buff *x) {
        ei_x_encode_tuple_header(x, 2);
        // A default carries its own kind, which may differ from the node's vtype, here C_BUF.
        ei_x_encode_long(x, C_QNAME);
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_atom(x, "urn:a");
        ei_x_encode_atom(x, "servers");
    }));
    n.push_back(node(9, MAC, kNsA, 0, C_BINARY, kNsA, "mac-t", 0, 10, 0, 0, [](ei_x_buff *x) {
        ei_x_encode_tuple_header(x, 2);
        ei_x_encode_long(x, C_BINARY);
        ei_x_encode_binary(x, "\x0a\x0b\xff", 3);
    }));
    n.push_back(node(8, MONEY, kNsA, 0, C_DECIMAL64, kNsA, "money-t", 0, 9, 0, 0, decimal(12345)));
    n.push_back(node(7, FLAGS, kNsA, 0, C_BIT32, kNsA, "flags-t", 0, 8, 0, 0, tagged(C_BIT32, 9)));
    n.push_back(node(6, COLOR, kNsA, 0, C_ENUM_VALUE, kNsA, "color", 0, 7, 0, 0,
                     tagged(C_ENUM_VALUE, 2), {{"info", "coloured"}, {"hidden", nullptr}}));
    n.push_back(node(5, TAGS, kNsA, 0, C_LIST, kNsA, "few-t", 0, 6, QUORZ_CS_IS_LEAF_LIST, 0,
                     [](ei_x_buff *x) {
                         // A leaf-list default is a bare list of tagged values, with no kind
                         // around the list itself.
                         ei_x_encode_list_header(x, 2);
                         tagged(C_UINT16, 80)(x);
                         tagged(C_UINT16, 443)(x);
                         ei_x_encode_empty_list(x);
                     }));
    n.push_back(node(4, PORT, kNsA, 0, C_UINT16, kNsA, "port-t", 0, 5, 0, 0, tagged(C_UINT16, 80)));
    n.push_back(node(3, NAME, kNsA, 0, C_BUF, kNsA, "short-t", 0, 4, 0, 0,
                     [](ei_x_buff *x) { bin(x, "www"); }));
    // The transport choice: tcp | udp, udp holding a nested mode choice.
    n.push_back(node(13, TCP_PORT, kNsA, 0, C_UINT16, kNsA, "late-t", 0, 0));
    // Nodes 13 to 15 are in no child chain; their cases reach them through first and last.
    n.push_back(node(14, UDP_PORT, kNsA, 0, C_UINT16, 0, "uint16", 0, 0));
    n.push_back(node(15, FAST_RATE, kNsA, 0, C_UINT32, 0, "uint32", 0, 0));
    // A case without nodes has 0 for first and last. fast, sent next, leads to this one through
    // its next index 3.
    n.push_back(fake::case_(3, SLOW, kNsA, 0, 0, 0));
    n.push_back(fake::case_(4, FAST, kNsA, 15, 15, 3));
    n.push_back(fake::choice(2, MODE, kNsA, 4, 4, 0));
    // Refers to choice 2, so mode has to be pushed before it.
    n.push_back(case_with_choices(1, UDP, kNsA, 14, 14, 0, 2));
    n.push_back(fake::case_(2, TCP, kNsA, 13, 13, 1));
    n.push_back(fake::choice(1, TRANSPORT, kNsA, 2, 2, 0));
    // Key set 1, first child 3, no next sibling and, after the flags, choice 1.
    n.push_back(
        node(2, SERVER, kNsA, 1, 0, 0, "", 3, 0, QUORZ_CS_IS_LIST, 1, nullptr, {{"list", "yes"}}));
    // A mount point over two children of the same name in two namespaces.
    n.push_back(node(18, X, kNsB, 0, C_BUF, 0, "string", 0, 0));
    n.push_back(node(17, X, kNsA, 0, C_BUF, kNsA, "user-t", 0, 18));
    n.push_back(node(16, MNT, kNsA, 0, 0, 0, "", 17, 0, QUORZ_CS_MOUNT_POINT));
    n.push_back(node(1, SERVERS, kNsA, 0, 0, 0, "", 2, 16));
    // These types arrive after the nodes that name them; late-t, sent near the start, is the
    // exception.
    types_of_a(n);
    n.push_back(fake::root(1));
    // Pairs of child and parent index. Nodes 13 to 15 belong to server itself, since choices and
    // cases are not nodes, and the root has no pair.
    n.push_back(fake::parents({{2, 1},
                               {3, 2},
                               {4, 2},
                               {5, 2},
                               {6, 2},
                               {7, 2},
                               {8, 2},
                               {9, 2},
                               {10, 2},
                               {11, 2},
                               {12, 2},
                               {13, 2},
                               {14, 2},
                               {15, 2},
                               {16, 1},
                               {17, 16},
                               {18, 16}}));
    n.push_back(header("urn:b", "b", kNsB, "text four", "text five"));
    // Takes its type from kNsA, so a type is also used across namespaces.
    n.push_back(node(1, STATUS, kNsB, 0, C_ENUM_VALUE, kNsA, "color", 0, 0));
    n.push_back(fake::root(1));
    n.push_back(fake::parents({}));
    n.push_back(fake::ns_header("urn:c", "c", kNsC));
    n.push_back(fake::notree());
    if (!without_maps) {
        // The size before each group has to equal its number of entries, 2 and then 1. The prefix
        // cc leads to kNsA, not to kNsC.
        s.mount_maps = {fake::mount_id(0, 0),          fake::mount_size(2),
                        fake::mount_entry("aa", kNsA), fake::mount_entry("bb", kNsB),
                        fake::mount_id(1, 2),          fake::mount_size(1),
                        fake::mount_entry("cc", kNsA)};
    }
    // Holds the tags of nodes, cases and choices, plus 11 and 13 for the identities.
    const std::pair<const char *, uint32_t> names[] = {{"servers", SERVERS},
                                                       {"server", SERVER},
                                                       {"name", NAME},
                                                       {"port", PORT},
                                                       {"tags", TAGS},
                                                       {"transport", TRANSPORT},
                                                       {"tcp", TCP},
                                                       {"tcp-port", TCP_PORT},
                                                       {"udp", UDP},
                                                       {"udp-port", UDP_PORT},
                                                       {"mnt", MNT},
                                                       {"x", X},
                                                       {"color", COLOR},
                                                       {"flags", FLAGS},
                                                       {"money", MONEY},
                                                       {"mac", MAC},
                                                       {"addr", ADDR},
                                                       {"idr", IDR},
                                                       {"oid", OID},
                                                       {"mode", MODE},
                                                       {"fast", FAST},
                                                       {"slow", SLOW},
                                                       {"fast-rate", FAST_RATE},
                                                       {"status", STATUS},
                                                       {"one", 11},
                                                       {"two", 13}};
    // The stream starts with its number of entries, 26 here, taken from the array so that it
    // follows when a name is added.
    s.names.push_back(fake::integer(static_cast<long>(std::size(names))));
    for (auto [text, hash] : names) s.names.push_back(fake::name(text, hash));
    return s;
}

}  // namespace sample
