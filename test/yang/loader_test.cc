// The library's schema loader against the simulated daemon serving modules
// compiled by quorz_yangc: what the YANG says is what the loaded schema
// answers, name by name, type by type.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <quorz/quorz.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qz-test.h"

// posix_spawn() takes the child's environment explicitly, and POSIX leaves the declaration of this
// variable to the program.
extern char **environ;

namespace {

// The simulated daemon in daemon mode on a free port, serving the compiled
// test modules; stopped when the test ends.
class ServingSim {
  public:
    // Starts the child with its standard output on a pipe and waits for the line that announces
    // the port. A failure at any step leaves port_ at 0, which the fixture checks before it
    // connects.
    ServingSim() {
        const char *script = QUORZ_SIM_SCRIPT_PATH;
        const char *schema = QUORZ_TEST_SCHEMA_PATH;
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        // The argument array needs writable char pointers, so the two paths are copied into
        // strings that live until the spawn has returned.
        std::string s = script, sch = schema;
        char *argv[] = {s.data(),
                        const_cast<char *>("--serve"),
                        const_cast<char *>("--port"),
                        const_cast<char *>("0"),
                        const_cast<char *>("--schema"),
                        sch.data(),
                        nullptr};
        // After a failed spawn the pid is not usable, and -1 keeps the destructor from signalling
        // some other process.
        if (posix_spawn(&pid_, script, &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent must drop its write end. Otherwise fgets() would wait forever if the child
        // exited without printing, because the pipe would never report its end.
        close(out[1]);
        stdout_ = fdopen(out[0], "r");
        char line[256];
        // The first line names the port: "listening on PORT".
        if (stdout_ && std::fgets(line, sizeof line, stdout_))
            std::sscanf(line, "listening on %d", &port_);
    }
    // The child is signalled and then reaped, so no zombie remains. The pipe is closed after that,
    // so the child does not lose its reader while it is still running.
    ~ServingSim() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_) std::fclose(stdout_);
    }
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    FILE *stdout_ = nullptr;
    int port_ = 0;
};

// The daemon is started and the schema loaded once for the whole suite, since the loaded schema is
// global to the library. The tests therefore only look things up and must not change nodes.
class CompiledSchema : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        quorz_init("yang_loader_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
                   MAXKEYLEN);
        sim_ = new ServingSim;
        ASSERT_GT(sim_->port(), 0) << "the simulated daemon did not start";
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port is passed in network byte order. Loopback is enough because the simulated
        // daemon runs on the same machine.
        addr.sin_port = htons(static_cast<uint16_t>(sim_->port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(quorz_load_schemas(reinterpret_cast<sockaddr *>(&addr), sizeof addr), QUORZ_OK)
            << quorz_lasterr();
    }
    static void TearDownTestSuite() {
        quorz_free_schemas();
        delete sim_;
    }
    // With a null start node the path is resolved from the top, and an unknown path gives null.
    static quorz_cs_node *node(const char *path) { return quorz_find_cs_node_path(nullptr, path); }
    // The text form of text after a round through the leaf's type, or
    // "REFUSED" when the type refuses it.
    static std::string through(const char *path, const char *text) {
        // An unknown path or a node without a type gets an answer of its own, so a mistyped path
        // in a table cannot pass for a refused value.
        quorz_cs_node *n = node(path);
        if (!n || !n->type) return "NO LEAF";
        quorz_value_t v;
        if (quorz_str2val(n->type, text, &v) != QUORZ_OK) return "REFUSED";
        char buf[256];
        int len = quorz_val2str(n->type, &v, buf, sizeof buf);
        // The value may own memory, so it is freed once its text is in buf, also when the
        // conversion to text has failed.
        quorz_free_value(&v);
        return len < 0 ? "NO TEXT" : std::string(buf);
    }
    static ServingSim *sim_;
};

ServingSim *CompiledSchema::sim_ = nullptr;

TEST_F(CompiledSchema, NamespacesAndNamesMatchTheGeneratedHeader) {
    quorz_nsinfo *list = nullptr;
    int n = quorz_get_nslist(&list);
    bool test_ns = false, aug_ns = false;
    // Finds the modules by hash because their order in the list is not something to rely on. The
    // flags catch a module that is absent, for which the checks inside the loop would never run.
    for (int k = 0; k < n; ++k) {
        if (list[k].hash == qt__ns) {
            test_ns = true;
            EXPECT_STREQ(list[k].uri, qt__uri);
            EXPECT_STREQ(list[k].prefix, "qt");
        }
        if (list[k].hash == qa__ns) aug_ns = true;
    }
    EXPECT_TRUE(test_ns);
    EXPECT_TRUE(aug_ns);
    EXPECT_STREQ(quorz_hash2str(qt_settings), "settings");
    EXPECT_EQ(quorz_str2hash("route"), qt_route);
    EXPECT_STREQ(quorz_ns2prefix(qa__ns), "qa");
}

TEST_F(CompiledSchema, NodesKeysAndAugments) {
    quorz_cs_node *route = node("/qt:route");
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(route->flags & QUORZ_CS_IS_LIST);
    ASSERT_NE(route->keys, nullptr);
    const char *keys[] = {"vrf", "prefix", "len"};
    for (int k = 0; k < 3; ++k) EXPECT_STREQ(quorz_hash2str(route->keys[k]), keys[k]);
    // The key array ends with a zero hash, so this also proves that there are exactly three keys,
    // in the order given above.
    EXPECT_EQ(route->keys[3], 0u);
    quorz_cs_node *dns = node("/qt:settings/dns");
    ASSERT_NE(dns, nullptr);
    EXPECT_TRUE(dns->flags & QUORZ_CS_IS_LEAF_LIST);
    // The augmenting module's leaf sits under the augmented container, in
    // its own namespace.
    quorz_cs_node *owner = node("/qt:settings/qa:owner");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->ns, qa__ns);
    // Compares addresses: the augmented leaf must hang from the very node that the path lookup
    // returns, not from a copy of it.
    EXPECT_EQ(owner->parent, node("/qt:settings"));
    // Leaves inside choices and cases are children of the data node.
    EXPECT_NE(node("/qt:settings/psk"), nullptr);
    // The path names no choice or case, since those do not appear as steps in the loaded tree.
    EXPECT_NE(node("/qt:settings/speed"), nullptr);
    EXPECT_EQ(node("/qt:settings/nosuch"), nullptr);
}

TEST_F(CompiledSchema, LeafTypesKeepTheirRestrictions) {
    // The expected text can differ from the input: the bits "running up" come back as "up
    // running", in the type's order and not the order typed. Limits are tried from both sides, as
    // with 100 accepted and 101 refused for load, or a hostname of 0 and one of 38 characters
    // against a range of 1 to 32.
    struct Case {
        const char *path, *text, *want;
    } cases[] = {
        {"/qt:settings/load", "100", "100"},  // typedef percent: uint8 0..100
        {"/qt:settings/load", "101", "REFUSED"},
        {"/qt:settings/qa:level", "7", "7"},  // the same typedef from the other module
        {"/qt:settings/ratio", "3.14", "3.14"},
        {"/qt:settings/ratio", "10.5", "REFUSED"},
        {"/qt:settings/mode", "fast", "fast"},
        {"/qt:settings/mode", "slow", "REFUSED"},
        {"/qt:settings/flags", "running up", "up running"},
        {"/qt:settings/flags", "down", "REFUSED"},
        {"/qt:settings/proto", "qt:quic", "qt:quic"},
        {"/qt:settings/port-or-name", "8080", "8080"},
        {"/qt:settings/port-or-name", "web", "web"},
        {"/qt:settings/logging/level", "-3", "-3"},
        {"/qt:settings/logging/level", "8", "REFUSED"},
        {"/qt:route/len", "129", "REFUSED"},
        {"/qt:settings/hostname", "", "REFUSED"},  // length 1..32
        {"/qt:settings/hostname", "a-very-long-host-name-beyond-the-limit", "REFUSED"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(through(c.path, c.text), c.want) << c.path << " " << c.text;
}

// Enumerations are held as their numbers, so "fast" parses to 1. Defaults are stored in the node
// as typed values, not as text, which is why the type is checked before the matching member of the
// union is read.
TEST_F(CompiledSchema, EnumerationValuesAndDefaults) {
    quorz_cs_node *mode = node("/qt:settings/mode");
    ASSERT_NE(mode, nullptr);
    quorz_value_t v;
    ASSERT_EQ(quorz_str2val(mode->type, "fast", &v), QUORZ_OK);
    EXPECT_EQ(v.type, C_ENUM_VALUE);
    EXPECT_EQ(v.val.enumvalue, 1);
    ASSERT_NE(mode->defval, nullptr);  // default safe (value 2)
    EXPECT_EQ(mode->defval->type, C_ENUM_VALUE);
    EXPECT_EQ(mode->defval->val.enumvalue, 2);
    quorz_cs_node *metric = node("/qt:route/metric");
    ASSERT_NE(metric, nullptr);
    ASSERT_NE(metric->defval, nullptr);
    EXPECT_EQ(metric->defval->type, C_INT32);
    EXPECT_EQ(metric->defval->val.i32, 10);
}

}  // namespace
