// Loading the schema from a fake daemon and every lookup on it.
#include <gtest/gtest.h>
#include <quorz/maapi.h>
#include <quorz/schema.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/diag.h"
#include "schema_server.h"

namespace {

using namespace fake;

// Hashes that stand for the namespaces in the streams and in lookups. Stream items refer to a
// namespace by its number, so a hash without an ns_header, such as the 999 used further down, is
// an unknown namespace.
constexpr uint32_t A = 100, B = 200, C = 300;
// Tag hashes as the name stream pairs them with texts. They must be distinct and not 0:
// quorz_str2hash answers 0 for a name it doesn't know, and a node's keys array ends with 0.
enum : uint32_t {
    SERVERS = 1001, SERVER = 1002, NAME = 1003, PORT = 1004, TAGS = 1005, TRANSPORT = 1006,
    TCP = 1007, TCP_PORT = 1008, UDP = 1009, UDP_PORT = 1010, MNT = 1011, X = 1012, STATUS = 2001
};

// Initialising this constant runs the lambda once, before main. The two variables are removed
// ahead of quorz_init so that the environment the tests run in can't change how the library
// connects to the fake daemon.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("schema_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

// Writes the term [{{11, 1}, {11, 1024}, 5}]. With ei a header gives the element count and the
// elements follow, so a count must be changed together with what comes after it; the empty list at
// the end closes the list. The bounds matter to the validation test, where 22 is accepted and 2000
// is not.
void port_range(ei_x_buff *x) {
    ei_x_encode_list_header(x, 1);
    ei_x_encode_tuple_header(x, 3);
    ei_x_encode_tuple_header(x, 2);
    ei_x_encode_long(x, 11);
    ei_x_encode_long(x, 1);
    ei_x_encode_tuple_header(x, 2);
    ei_x_encode_long(x, 11);
    ei_x_encode_long(x, 1024);
    ei_x_encode_long(x, 5);
    ei_x_encode_empty_list(x);
}

// Writes [{"red", 1}, {"blue", 2}] with the names as binaries. The last argument of
// ei_x_encode_binary is the byte length without the terminating zero, 3 and 4 here, and has to
// follow a change of the text.
void colors(ei_x_buff *x) {
    ei_x_encode_list_header(x, 2);
    ei_x_encode_tuple_header(x, 2);
    ei_x_encode_binary(x, "red", 3);
    ei_x_encode_long(x, 1);
    ei_x_encode_tuple_header(x, 2);
    ei_x_encode_binary(x, "blue", 4);
    ei_x_encode_long(x, 2);
    ei_x_encode_empty_list(x);
}

// Namespace a: /servers/server{name}/(name|port|tags|transport choice) and
// /mnt (a mount point over two children named x); namespace b: /status; c: no tree.
SchemaStreams good_schema() {
    SchemaStreams s;
    auto &n = s.namespaces;
    // A type item carries no namespace of its own: it belongs to the header before it, which is
    // why the position of each item in this stream matters.
    n.push_back(ns_header("urn:a", "a", A));
    n.push_back(type("number", "late-t", 0, "uint16", port_range));  // after its first use
    // Keys, nodes, cases and choices are numbered in separate series, so index 1 occurs in each of
    // them. This row is the one node 6 names in its keys argument.
    n.push_back(keys(1, {NAME}));
    // Siblings come last first: an item refers only to items before it.
    n.push_back(node(3, TAGS, A, 0, C_LIST, 0, "string", 0, 0, QUORZ_CS_IS_LEAF_LIST));
    // Child 0 means no children, next 3 links to tags, and the final 80 is the default value that
    // the load test reads back from defval.
    n.push_back(node(2, PORT, A, 0, C_UINT16, A, "port-t", 0, 3, 0, 0, 80));
    // Node 1 links to 2 and 2 to 3, so the children of server read name, port, tags although they
    // are sent in the reverse order.
    n.push_back(node(1, NAME, A, 0, C_BUF, 0, "string", 0, 2));
    // Nodes 4 and 5 are in no sibling chain. They are reached through the cases below, and only
    // the parents item ties them to server.
    n.push_back(node(4, TCP_PORT, A, 0, C_UINT16, A, "late-t", 0, 0));
    n.push_back(node(5, UDP_PORT, A, 0, C_UINT16, 0, "uint16", 0, 0));
    n.push_back(case_(1, UDP, A, 5, 5, 0));
    // First and last are both node 4, a case with one node. Next is case 1, so the chain runs tcp,
    // udp.
    n.push_back(case_(2, TCP, A, 4, 4, 1));
    // Default case and first case are both 2, so the loaded default_case and cases must be the
    // same pointer.
    n.push_back(choice(1, TRANSPORT, A, 2, 2, 0));
    n.push_back(node(6, SERVER, A, 1, 0, 0, "", 1, 0, QUORZ_CS_IS_LIST, 1));
    n.push_back(node(8, X, B, 0, C_BUF, 0, "string", 0, 0));
    // Two siblings share the tag X and differ only in namespace: node 7 in a, then node 8 in b.
    // Below the mount point neither can be picked by path without a mount-id.
    n.push_back(node(7, X, A, 0, C_BUF, 0, "string", 0, 8));
    n.push_back(node(9, MNT, A, 0, 0, 0, "", 7, 0, QUORZ_CS_MOUNT_POINT));
    n.push_back(node(10, SERVERS, A, 0, 0, 0, "", 6, 9));
    // Node 2 named port-t long before this item, so the loader has to keep such a reference open
    // and settle it once the type arrives.
    n.push_back(type("number", "port-t", 0, "uint16", port_range));
    n.push_back(type("enum", "color", 0, "", colors));
    n.push_back(type("none", "user-t", 0, "string", nullptr));
    n.push_back(root(10));
    // Pairs of child and parent index. They come at the end because a parent is sent after its
    // children, which therefore couldn't name it. Nodes 9 and 10 have no pair, being top level.
    n.push_back(parents({{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 10}, {7, 9}, {8, 9}}));
    n.push_back(ns_header("urn:b", "b", B));
    // Index 1 is used again under the new header, and root(1) below then means this node. Its type
    // is looked up in namespace a, not in b.
    n.push_back(node(1, STATUS, B, 0, 0, A, "color", 0, 0));
    n.push_back(root(1));
    n.push_back(parents({}));
    // A header without a tree: c stays out of the namespace list but its prefix can still be
    // looked up.
    n.push_back(ns_header("urn:c", "c", C));
    n.push_back(notree());
    // Neither the new texts nor the notree after it may disturb what the first header for A
    // brought.
    n.push_back(ns_header("urn:a-again", "again", A));  // a repeated header
    n.push_back(notree());
    const std::pair<const char *, uint32_t> names[] = {
        {"servers", SERVERS}, {"server", SERVER}, {"name", NAME}, {"port", PORT},
        {"tags", TAGS}, {"transport", TRANSPORT}, {"tcp", TCP}, {"tcp-port", TCP_PORT},
        {"udp", UDP}, {"udp-port", UDP_PORT}, {"mnt", MNT}, {"x", X}, {"status", STATUS}};
    // The count goes first and must cover the entries that follow, 13 here.
    s.names.push_back(integer(std::size(names)));
    for (auto [text, hash] : names) s.names.push_back(name(text, hash));
    return s;
}

// The loaded schema is global to the process, so the fixture has to leave it empty for the next
// test whatever the test did.
class Schema : public ::testing::Test {
protected:
    // Sends the library's debug output to /dev/null, since the failing loads would otherwise
    // clutter the test log.
    void SetUp() override {
        quiet_ = std::fopen("/dev/null", "w");
        quorz_debug_stream = quiet_;
    }
    // The global stream pointer is cleared before the file is closed, so the library is never left
    // with a closed stream.
    void TearDown() override {
        quorz_free_schemas();
        quorz_debug_stream = nullptr;
        std::fclose(quiet_);
    }
    // Runs one full load against a daemon that lives only for this call and returns the loader's
    // result.
    int load(const SchemaStreams &s, std::vector<uint32_t> *ops = nullptr) {
        Daemon d;
        d.serve([&](Peer &p) { serve_schema(p, s, ops); });
        int rv = quorz_load_schemas(d.addr(), d.addrlen());
        // The serving lambda holds references to s and ops. Joining here ends their use before the
        // caller reads ops or lets s go.
        d.join();
        return rv;
    }
    FILE *quiet_ = nullptr;
};

// Holds in whatever order the tests run, because TearDown frees what an earlier one loaded.
TEST_F(Schema, NothingBeforeALoad) {
    quorz_nsinfo *list = nullptr;
    EXPECT_EQ(quorz_get_nslist(&list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(quorz_str2hash("servers"), 0u);
    EXPECT_EQ(quorz_find_cs_node_path(nullptr, "/servers"), nullptr);
}

TEST_F(Schema, LoadsNamespacesNodesTypesAndNames) {
    std::vector<uint32_t> ops;
    ASSERT_EQ(load(good_schema(), &ops), QUORZ_OK) << quorz_lasterr();
    // A full load makes three requests, in this order. Loading by list, tested further down, makes
    // two.
    EXPECT_EQ(ops, (std::vector<uint32_t>{232, 264, 231}));

    quorz_nsinfo *list = nullptr;
    ASSERT_EQ(quorz_get_nslist(&list), 2);  // c came without a tree
    EXPECT_STREQ(list[0].uri, "urn:a");      // the first header's texts stay
    EXPECT_STREQ(list[0].prefix, "a");
    EXPECT_STREQ(list[1].prefix, "b");
    EXPECT_STREQ(quorz_ns2prefix(C), "c");

    EXPECT_EQ(quorz_str2hash("server"), SERVER);
    EXPECT_STREQ(quorz_hash2str(TCP_PORT), "tcp-port");
    EXPECT_STREQ(quorz_xmltag2str(0, STATUS), "status");
    EXPECT_EQ(quorz_str2hash("nope"), 0u);

    quorz_cs_node *servers = quorz_find_cs_root(A);
    ASSERT_NE(servers, nullptr);
    EXPECT_EQ(servers->tag, SERVERS);
    quorz_cs_node *server = quorz_find_cs_node_child(servers, SERVER, A);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->parent, servers);
    EXPECT_TRUE(server->flags & QUORZ_CS_IS_LIST);
    ASSERT_NE(server->keys, nullptr);
    // The array ends with a 0, so a list with one key gives {1003, 0}.
    EXPECT_EQ(server->keys[0], NAME);
    EXPECT_EQ(server->keys[1], 0u);
    // node() has no argument for these three fields or for the meta data, so good_schema can't
    // vary the values expected here.
    EXPECT_EQ(server->num_a, 7);
    EXPECT_EQ(server->num_b, -8);
    EXPECT_EQ(server->cmp, 3);
    ASSERT_NE(server->meta_data, nullptr);
    EXPECT_STREQ(server->meta_data[0].key, "info");
    // A null value belongs to a real entry; the end of the array is marked by a null key. Code
    // that walks it must therefore test key.
    EXPECT_EQ(server->meta_data[0].value, nullptr);
    EXPECT_EQ(server->meta_data[1].key, nullptr);

    quorz_cs_node *port = quorz_find_cs_node_child(server, PORT, A);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(port->defval, nullptr);
    EXPECT_EQ(port->defval->type, C_UINT16);
    EXPECT_EQ(port->defval->val.u16, 80);
    // The node must share the type object that a lookup by name gives, not an equal copy.
    ASSERT_EQ(port->type, quorz_find_ns_type(A, "port-t"));
    quorz_value_t v{};
    v.type = C_UINT16;
    v.val.u16 = 2000;
    quorz_type_ctx ctx{};
    // The validator answers 0 for a refused value: 2000 is above 1024, while 22 lies in the range.
    EXPECT_EQ(port->type->validate(port->type, &ctx, &v), 0) << "outside 1..1024";
    v.val.u16 = 22;
    EXPECT_NE(port->type->validate(port->type, &ctx, &v), 0);

    // Choice and case links.
    quorz_cs_choice *transport = server->choices;
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->parent, server);
    ASSERT_NE(transport->cases, nullptr);
    EXPECT_EQ(transport->cases->tag, TCP);
    EXPECT_EQ(transport->default_case, transport->cases);
    EXPECT_EQ(transport->cases->parent, transport);
    EXPECT_EQ(transport->cases->next->tag, UDP);
    EXPECT_EQ(transport->cases->first->tag, TCP_PORT);

    // A type used before its item arrived.
    quorz_cs_node *tcp_port = transport->cases->first;
    ASSERT_NE(tcp_port, nullptr);
    EXPECT_EQ(tcp_port->type, quorz_find_ns_type(A, "late-t"));
    // Namespace 0 stands for the built-in types, the same way type() and node() use it in the
    // streams.
    EXPECT_EQ(quorz_find_ns_type(0, "uint16"), quorz_find_type("uint16"));
    EXPECT_EQ(quorz_find_ns_type(A, "nope"), nullptr);

    // An enumeration of namespace a used by namespace b.
    quorz_cs_node *status = quorz_find_cs_root(B);
    ASSERT_NE(status, nullptr);
    char text[32];
    v.type = C_ENUM_VALUE;
    v.val.enumvalue = 2;
    // The result is the length of the text without its terminating zero, 4 for "blue".
    EXPECT_EQ(quorz_val2str(status->type, &v, text, sizeof text), 4);
    EXPECT_STREQ(text, "blue");
}

TEST_F(Schema, NodesByKeypath) {
    ASSERT_EQ(load(good_schema()), QUORZ_OK);
    // /a:servers/server{www}/port, leaf first.
    quorz_hkeypath_t kp{};
    // Index 0 is the leaf and len - 1 the top element. The second argument of find_val_schema
    // counts elements from the top, so n looks at v[4 - n]: 1 gives v[3], servers, and 4 gives
    // v[0], port. With 5 there is no such element and the result is null.
    kp.len = 4;
    kp.v[3][0].type = C_XMLTAG;
    kp.v[3][0].val.xmltag = {SERVERS, A};
    kp.v[2][0].type = C_XMLTAG;
    kp.v[2][0].val.xmltag = {SERVER, A};
    // A key row ends with C_NOEXISTS. Only the type of the key is set, since the schema node is
    // the same for every entry of the list.
    kp.v[1][0].type = C_BUF;
    kp.v[1][1].type = C_NOEXISTS;
    kp.v[0][0].type = C_XMLTAG;
    kp.v[0][0].val.xmltag = {PORT, A};
    EXPECT_EQ(find_val_schema(&kp, 1)->tag, SERVERS);
    EXPECT_EQ(find_val_schema(&kp, 2)->tag, SERVER);
    EXPECT_EQ(find_val_schema(&kp, 3)->tag, SERVER);  // within the key row
    EXPECT_EQ(find_val_schema(&kp, 4)->tag, PORT);
    EXPECT_EQ(find_val_schema(&kp, 5), nullptr);
}

TEST_F(Schema, NodesByPath) {
    ASSERT_EQ(load(good_schema()), QUORZ_OK);
    // The closing brace and the space inside the quotes belong to the first key value and must not
    // end the key part. The second value, x, is accepted although server has one key.
    quorz_cs_node *port = quorz_find_cs_node_path(nullptr, "/servers/server{\"a }b\" x}/port");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->tag, PORT);
    // Repeated slashes, prefixes and a position in brackets must all lead to the very same node.
    EXPECT_EQ(quorz_find_cs_node_path(nullptr, "//a:servers//server[3]/a:port"), port);
    quorz_cs_node *server = port->parent;
    // A relative path starts at the given node: down to port, back up to server, then to name.
    EXPECT_EQ(quorz_find_cs_node_path(server, "./port/../name")->tag, NAME);
    EXPECT_EQ(quorz_find_cs_node_path(server, ".."), server->parent);

    // The text quotes the step as written, prefix included. Code 67 is kept for steps below a
    // mount point, where even b:x, which only one child matches, needs a mount-id.
    struct Case {
        const char *path;
        int code;
        const char *text;
    } cases[] = {
        {"/nope", 8, "no such top level tag: nope"},
        {"/z:servers", 8, "no such prefix: z"},
        {"/servers/nope", 8, "no such tag: nope"},
        {"/servers/a:nope", 8, "no such tag: a:nope"},
        {"/servers/..", 8, "'..' above toplevel element"},
        {"servers", 8, "path must be absolute when start is NULL"},
        {"/mnt/x", 67, "can't resolve x without mount-id"},
        {"/mnt/b:x", 67, "can't resolve b:x without mount-id"},
    };
    for (const auto &c : cases) {
        // Neighbouring cases expect the same code, so a value left by the one before could hide a
        // lookup that set none.
        quorz_errno = 0;
        EXPECT_EQ(quorz_find_cs_node_path(nullptr, c.path), nullptr) << c.path;
        EXPECT_EQ(quorz_errno, c.code) << c.path;
        EXPECT_STREQ(quorz_lasterr(), c.text) << c.path;
    }
}

TEST_F(Schema, PrefixesGoThroughTheDefaultMountMap) {
    SchemaStreams s = good_schema();
    // With a default map for mount-id {0, 0} prefixes in paths come from the map alone: aa now
    // means A, and the prefix a from the header is no longer known.
    s.mount_maps = {mount_id(0, 0), mount_size(1), mount_entry("aa", A)};
    ASSERT_EQ(load(s), QUORZ_OK) << quorz_lasterr();
    EXPECT_NE(quorz_find_cs_node_path(nullptr, "/aa:servers"), nullptr);
    EXPECT_EQ(quorz_find_cs_node_path(nullptr, "/a:servers"), nullptr);
    EXPECT_STREQ(quorz_lasterr(), "no such prefix: a");
}

TEST_F(Schema, BadStreamsFailAndKeepTheOldState) {
    ASSERT_EQ(load(good_schema()), QUORZ_OK);
    struct Case {
        const char *name;
        SchemaStreams s;
        int code;
        const char *text;
    };
    std::vector<Case> cases;
    // Each case gets a fresh good schema with one thing changed, so the expected error can only
    // come from that change.
    auto with = [&](const char *name, auto change, int code, const char *text) {
        SchemaStreams s = good_schema();
        change(s);
        cases.push_back({name, std::move(s), code, text});
    };
    // Inserting at begin() + 1 puts the item right after the header of a, so it belongs to that
    // namespace. The binary's length, 5, is that of "ghost".
    with("type in a namespace without header",
         [](SchemaStreams &s) { s.namespaces.insert(s.namespaces.begin() + 1, type("list", "l", 0, "", [](ei_x_buff *x) {
                                    ei_x_encode_tuple_header(x, 2);
                                    ei_x_encode_long(x, 999);
                                    ei_x_encode_binary(x, "ghost", 5);
                                })); },
         18, "Reference to type ghost in unknown ns 999");
    // Since a type may arrive after its first use, the node itself can't be refused on arrival;
    // the error shows only when the reference stays open.
    with("a type never defined",
         [](SchemaStreams &s) { s.namespaces.insert(s.namespaces.begin() + 1, node(20, 5, A, 0, 0, A, "missing-t", 0, 0)); },
         18, "Reference to unknown type missing-t in ns 100");
    with("unknown derivation",
         [](SchemaStreams &s) { s.namespaces.insert(s.namespaces.begin() + 1, type("frob", "f", 0, "", nullptr)); },
         18, "Unknown type derivation frob");
    with("unknown built-in base",
         [](SchemaStreams &s) { s.namespaces.insert(s.namespaces.begin() + 1, type("number", "f", 0, "int99", port_range)); },
         18, "Unknown type 0:int99");
    // Inserted at begin(), ahead of the first header, so there is no namespace for it to belong
    // to.
    with("item before any header",
         [](SchemaStreams &s) { s.namespaces.insert(s.namespaces.begin(), root(1)); }, 18,
         "Bad schema data");
    with("dangling index",
         [](SchemaStreams &s) { s.namespaces.insert(s.namespaces.begin() + 1, root(77)); }, 18,
         "Bad schema data");
    // The good stream's highest node index is 10. An index of 2,000,000,000 has to be refused as
    // data.
    with("huge index",
         [](SchemaStreams &s) { s.namespaces.insert(s.namespaces.begin() + 1, keys(2000000000, {1})); },
         18, "Bad schema data");
    with("bad name table size",
         [](SchemaStreams &s) { s.names.front() = atom("lots"); }, 18, "Bad HASH_DB size");
    // The front item is the announced count: 2, followed by 13 entries.
    with("too many names",
         [](SchemaStreams &s) { s.names.front() = integer(2); }, 18, "Too many HASH_DB items");
    // The atom is also one item over the count, yet the expected text shows that its form is
    // checked first.
    with("bad name entry",
         [](SchemaStreams &s) { s.names.push_back(atom("x")); }, 18, "Bad HASH_DB data");
    with("mount map key",
         [](SchemaStreams &s) { s.mount_maps = {mount_id(0, 0), integer(3)}; }, 18,
         "Bad MNS_MAP data - invalid format");
    with("mount map entries",
         [](SchemaStreams &s) { s.mount_maps = {mount_id(0, 0), mount_size(1), mount_entry("p", 1), mount_entry("q", 2)}; },
         18, "Too many MNS_MAP items");
    // The good schema is loaded once, before the loop, so each case must leave it intact for the
    // next.
    for (auto &c : cases) {
        EXPECT_EQ(load(c.s), QUORZ_ERR) << c.name;
        EXPECT_EQ(quorz_errno, c.code) << c.name;
        EXPECT_STREQ(quorz_lasterr(), c.text) << c.name;
        // The previous schema is still there.
        EXPECT_EQ(quorz_str2hash("servers"), SERVERS) << c.name;
        EXPECT_NE(quorz_find_cs_root(A), nullptr) << c.name;
    }
}

TEST_F(Schema, LoadingAListOfNamespaces) {
    SchemaStreams s = good_schema();
    Daemon d;
    std::vector<uint32_t> ops;
    std::string request;
    d.serve([&](Peer &p) { serve_schema(p, s, &ops, &request); });
    // The two arrays are paired by position, which gives {100, 1} and {200, -2} in the request.
    // Signs must survive.
    const uint32_t hashes[] = {A, B};
    const int numbers[] = {1, -2};
    ASSERT_EQ(quorz_load_schemas_list(d.addr(), d.addrlen(), QUORZ_LOAD_SCHEMA_HASH, hashes,
                                      numbers, 2),
              QUORZ_OK);
    // Only after the join may ops and request be read, as the serving side fills them.
    d.join();
    EXPECT_EQ(ops, (std::vector<uint32_t>{253, 231}));
    EXPECT_EQ(request, "{65536, [{100, 1}, {200, -2}]}");
}

int fake_to_value(quorz_type *, quorz_type_ctx *, const char *, size_t, quorz_value_t *) { return 1; }
// Returns what snprintf gives, 3 for "app", and quorz_val2str passes that length on to its caller.
int fake_to_text(quorz_type *, quorz_type_ctx *, const quorz_value_t *, char *buf, size_t size,
                 const char **) {
    return std::snprintf(buf, size, "app");
}
int fake_validate(quorz_type *, quorz_type_ctx *, const quorz_value_t *) { return 1; }

TEST_F(Schema, UserDefinedTypes) {
    ASSERT_EQ(load(good_schema()), QUORZ_OK);
    // Zeroed, so all three callbacks are null and the first registration must fail.
    quorz_type app{};
    EXPECT_EQ(quorz_register_ns_type(A, "user-t", &app), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "All functions must be registered");
    app.text_to_value = fake_to_value;
    app.value_to_text = fake_to_text;
    app.validate = fake_validate;
    EXPECT_EQ(quorz_register_ns_type(A, "nope", &app), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Type doesn't exist");
    // Only a type with the derivation "none", like user-t, can be registered; port-t is a number
    // type.
    EXPECT_EQ(quorz_register_ns_type(A, "port-t", &app), QUORZ_ERR);
    EXPECT_STREQ(quorz_lasterr(), "Not a user-defined type");
    ASSERT_EQ(quorz_register_ns_type(A, "user-t", &app), QUORZ_OK);
    quorz_type *user = quorz_find_ns_type(A, "user-t");
    // Registration links to the caller's object and makes no copy, so app has to outlive every
    // conversion through user-t.
    EXPECT_EQ(user->parent, &app);
    quorz_value_t v{};
    v.type = C_INT32;
    char text[8];
    EXPECT_EQ(quorz_val2str(user, &v, text, sizeof text), 3);
    EXPECT_STREQ(text, "app");
}

TEST_F(Schema, FreeingEmptiesEverything) {
    ASSERT_EQ(load(good_schema()), QUORZ_OK);
    // TearDown frees once more after this, so freeing an empty schema must be harmless as well.
    quorz_free_schemas();
    EXPECT_EQ(quorz_get_nslist(nullptr), 0);
    EXPECT_EQ(quorz_find_cs_root(A), nullptr);
    EXPECT_EQ(quorz_str2hash("servers"), 0u);
    EXPECT_EQ(hash2str_tab, nullptr);
}

}  // namespace
