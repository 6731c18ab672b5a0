// maapi_mount_children against a schema with mount maps, loaded from the
// schema test daemon: the children kept are those of the namespaces of the
// first mount map whose id the daemon names.
#include <gtest/gtest.h>
#include <quorz/maapi.h>
#include <quorz/schema.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cases.h"
#include "schema_server.h"
#include "wire/ops.h"

namespace {

using namespace fake;

constexpr uint32_t A = 100, B = 200, C = 300;
constexpr uint32_t MNT = 11, X = 12, Y = 13, Z = 14;

const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("maapi_mount_children_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    quorz_debug_stream = std::fopen("/dev/null", "w");
    return true;
}();

// Namespace a: /mnt, a mount point over x (a), x (b), y (b) and z (c).
// Mount maps: {7, 8} lists a; {3, 4} lists b and c.
SchemaStreams mounted_schema() {
    SchemaStreams s;
    auto &n = s.namespaces;
    n.push_back(ns_header("urn:a", "a", A));
    n.push_back(node(4, Z, C, 0, C_BUF, 0, "string", 0, 0));
    n.push_back(node(3, Y, B, 0, C_BUF, 0, "string", 0, 4));
    n.push_back(node(2, X, B, 0, C_BUF, 0, "string", 0, 3));
    n.push_back(node(1, X, A, 0, C_BUF, 0, "string", 0, 2));
    n.push_back(node(5, MNT, A, 0, 0, 0, "", 1, 0, QUORZ_CS_MOUNT_POINT));
    n.push_back(root(5));
    n.push_back(parents({{1, 5}, {2, 5}, {3, 5}, {4, 5}}));
    n.push_back(ns_header("urn:b", "b", B));
    n.push_back(notree());
    n.push_back(ns_header("urn:c", "c", C));
    n.push_back(notree());
    s.mount_maps = {mount_id(7, 8), mount_size(1),       mount_entry("a", A), mount_id(3, 4),
                    mount_size(2),  mount_entry("b", B), mount_entry("c", C)};
    s.names.push_back(integer(4));
    for (auto [text, hash] : {std::pair{"mnt", MNT}, {"x", X}, {"y", Y}, {"z", Z}})
        s.names.push_back(name(text, hash));
    return s;
}

class MountChildren : public ::testing::Test {
  protected:
    void SetUp() override {
        Daemon d;
        SchemaStreams s = mounted_schema();
        d.serve([&](Peer &p) { serve_schema(p, s); });
        ASSERT_EQ(quorz_load_schemas(d.addr(), d.addrlen()), QUORZ_OK) << quorz_lasterr();
        d.join();
        mnt_ = quorz_find_cs_root(A);
        ASSERT_NE(mnt_, nullptr);
        ASSERT_EQ(mnt_->tag, MNT);
    }
    void TearDown() override { quorz_free_schemas(); }

    // The children kept for a reply of mount ids, as "tag:ns" texts.
    std::string kept(const char *ids) {
        mtest::Link link;
        link.serve({{MAAPI_GET_MOUNT_ID, {mtest::ok(ids)}}});
        quorz_cs_node **children = nullptr;
        int n = -1;
        int r = maapi_mount_children(link.fd(), 17, mnt_, &children, &n, "/mnt");
        auto sent = link.finish();
        EXPECT_EQ(sent.size(), 1u);
        if (!sent.empty())
            EXPECT_EQ(
                mtest::Request::parse(sent[0], false).text(),
                mtest::expected_text({MAAPI_GET_MOUNT_ID, std::nullopt, false, "{17,[mnt],0}"}));
        std::string s = std::to_string(r) + ":";
        for (int k = 0; k < n; ++k)
            s += " " + std::to_string(children[k]->tag) + "/" + std::to_string(children[k]->ns);
        if (n == 0) s += children ? " (array)" : " (null)";
        std::free(children);
        return s;
    }

    quorz_cs_node *mnt_ = nullptr;
};

TEST_F(MountChildren, KeepsTheChildrenOfTheMountedNamespaces) {
    // The children in order: x (a), x (b), y (b), z (c). Ids travel as the
    // mount-map stream gives them.
    EXPECT_EQ(kept("[{3,4}]"), "0: 12/200 13/200 14/300");
    EXPECT_EQ(kept("[{7,8}]"), "0: 12/100");
    // The first map (in load order) whose id the daemon names.
    EXPECT_EQ(kept("[{3,4},{7,8}]"), "0: 12/100");
    // An element that is no id pair counts as (0, 0).
    EXPECT_EQ(kept("[foo,{3,4}]"), "0: 12/200 13/200 14/300");
    EXPECT_EQ(kept("[{4,3}]"), "0: (null)");
    EXPECT_EQ(kept("[]"), "0: (null)");
}

}  // namespace
