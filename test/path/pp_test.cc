// Values and keypaths as text, with and without a loaded schema.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <quorz/core.h>
#include <quorz/path.h>

#include <cstring>
#include <string>

#include "schema_server.h"

namespace {

// Set up during static initialisation, ahead of the tests. No schema is loaded here, which is why
// the first tests expect forms such as tag<77>.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("pp_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH, MAXKEYLEN);
    return true;
}();

std::string pp(const quorz_value_t &v) {
    // The return value must equal the text's length without the terminator. That holds only if the
    // text fits in 256 bytes; a longer one would report its full length, as SnprintfRules shows.
    char buf[256];
    int n = quorz_pp_value(buf, sizeof buf, &v);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    return buf;
}

quorz_value_t kind(uint32_t type) {
    quorz_value_t v{};
    v.type = type;
    return v;
}

TEST(PpValue, EveryKind) {
    struct Case {
        quorz_value_t v;
        const char *text;
    };
    std::vector<Case> cases;
    // The struct is copied, so v can be reused for the next case. What its pointers lead to is not
    // copied and has to live until the loop at the end.
    auto add = [&](quorz_value_t v, const char *text) { cases.push_back({v, text}); };
    add(kind(C_NOEXISTS), "NOEXISTS");
    add(kind(C_DEFAULT), "DEFAULT");
    quorz_value_t v = kind(C_XMLTAG);
    v.val.xmltag = {77, 1};
    add(v, "tag<77>");
    v = kind(C_STR);
    v.val.s = const_cast<char *>("abc");
    add(v, "\"abc\"");
    v = kind(C_BUF);
    v.val.buf = {3, (unsigned char *)"abc"};
    add(v, "abc");
    v = kind(C_INT8);
    v.val.i8 = -5;
    add(v, "-5");
    v = kind(C_INT64);
    v.val.i64 = INT64_MIN;
    add(v, "-9223372036854775808");
    v = kind(C_UINT64);
    v.val.u64 = UINT64_MAX;
    add(v, "18446744073709551615");
    v = kind(C_DOUBLE);
    v.val.d = 2.5;
    add(v, "2.500000");
    v = kind(C_IPV6);
    inet_pton(AF_INET6, "2001:db8::1", &v.val.ip6);
    add(v, "2001:db8::1");
    v = kind(C_BOOL);
    v.val.boolean = 3;
    add(v, "true");
    v = kind(C_QNAME);
    v.val.qname.name = {4, (unsigned char *)"name"};
    add(v, "name");
    v.val.qname.prefix = {2, (unsigned char *)"px"};
    add(v, "px:name");
    v = kind(C_DATETIME);
    // 120 microseconds fill six digits, .000120; a zone of -5 hours and 30 minutes gives -05:30,
    // with the sign taken from the hours.
    v.val.datetime = {2024, 2, 29, 23, 5, 9, 120, -5, 30};
    add(v, "2024-02-29T23:05:09.000120-05:30");
    // With zero hours the sign has to come from the minutes: 0 and -30 give -00:30. Zero
    // microseconds drop the fraction.
    v.val.datetime = {2024, 2, 29, 23, 5, 9, 0, 0, -30};
    add(v, "2024-02-29T23:05:09-00:30");
    // The -30 minutes are still in the struct, but without a timezone they are ignored.
    v.val.datetime.timezone = QUORZ_NO_TIMEZONE;
    add(v, "2024-02-29T23:05:09");
    v = kind(C_DATE);
    v.val.date = {1999, 1, 2, 0, 0};
    add(v, "1999-01-02Z");
    v = kind(C_TIME);
    v.val.time = {1, 2, 3, 0, 0, 0};
    add(v, "01:02:03");
    v.val.time = {1, 2, 3, 0, 2, 0};
    add(v, "01:02:03+02:00");
    v = kind(C_DURATION);
    add(v, "P");
    v.val.duration = {1, 0, 0, 0, 0, 0, 0};
    add(v, "P1Y0M0DT0H0M0S.0");
    // Seconds are not carried over: 90 stays PT90S rather than turning into one and a half
    // minutes. The fraction follows the S.
    v.val.duration = {0, 0, 0, 0, 0, 90, 0};
    add(v, "PT90S.0");
    v = kind(C_ENUM_VALUE);
    v.val.enumvalue = 3;
    add(v, "enum<3>");
    v = kind(C_BIT64);
    v.val.b64 = 0x1ff;
    add(v, "bits<0x1ff>");
    v = kind(C_BITBIG);
    v.val.buf = {3, (unsigned char *)"\0\0\0"};
    add(v, "bits<0x0>");
    // Lowest byte first: the zero at the end is the highest byte and is dropped, then 02 and 01
    // print from the top, giving 0x0201. All-zero bytes keep a single 0.
    v.val.buf = {3, (unsigned char *)"\x01\x02\0"};
    add(v, "bits<0x0201>");
    static quorz_value_t items[2];
    items[0] = kind(C_INT32);
    items[0].val.i32 = 1;
    items[1] = kind(C_BUF);
    items[1].val.buf = {1, (unsigned char *)"x"};
    v = kind(C_LIST);
    v.val.list = {2, items};
    add(v, "1 x");
    static quorz_snmp_oid_t oid{{1, 3, 6}, 3};
    v = kind(C_OID);
    v.val.oidp = &oid;
    add(v, "1.3.6");
    v = kind(C_BINARY);
    v.val.buf = {2, (unsigned char *)"\xab\x01"};
    add(v, "ab01");
    v.type = C_HEXSTR;
    add(v, "ab:01");
    v = kind(C_IPV4PREFIX);
    inet_pton(AF_INET, "10.0.0.0", &v.val.ipv4prefix.ip);
    v.val.ipv4prefix.len = 8;
    add(v, "10.0.0.0/8");
    v = kind(C_DECIMAL64);
    // The second number is the count of fraction digits: -12345 with 2 is -123.45, 5 with 3 is
    // padded to 0.005, and 5 with 0 is reported as invalid64<5>.
    v.val.d64 = {-12345, 2};
    add(v, "-123.45");
    v.val.d64 = {5, 3};
    add(v, "0.005");
    v.val.d64 = {5, 0};
    add(v, "invalid64<5>");
    v = kind(C_IDENTITYREF);
    v.val.idref = {1, 42};
    add(v, "idref<42>");
    v = kind(C_DQUAD);
    std::memcpy(v.val.dquad.quad, "\x01\x02\x03\x04", 4);
    add(v, "1.2.3.4");
    add(kind(99), "badval");
    for (const auto &c : cases) EXPECT_EQ(pp(c.v), c.text) << c.text;
}

TEST(PpValue, SnprintfRules) {
    quorz_value_t v = kind(C_BUF);
    v.val.buf = {10, (unsigned char *)"0123456789"};
    char small[4];
    // Like snprintf, it returns the 10 characters the full text needs. Four bytes hold 012 and the
    // terminator, and a null buffer of size 0 only measures.
    EXPECT_EQ(quorz_pp_value(small, sizeof small, &v), 10);
    EXPECT_STREQ(small, "012");
    EXPECT_EQ(quorz_pp_value(nullptr, 0, &v), 10);
}

// /servers/server{<key>}/port without a schema, leaf first.
quorz_hkeypath_t keypath(quorz_value_t key) {
    quorz_hkeypath_t kp{};
    // Index 3 is the root and 0 the leaf. C_NOEXISTS ends the keys of level 1, and another one at
    // index 4 marks the end of the path.
    kp.len = 4;
    kp.v[3][0] = kind(C_XMLTAG);
    kp.v[3][0].val.xmltag = {1001, 100};
    kp.v[2][0] = kind(C_XMLTAG);
    kp.v[2][0].val.xmltag = {1002, 100};
    kp.v[1][0] = key;
    kp.v[1][1] = kind(C_NOEXISTS);
    kp.v[0][0] = kind(C_XMLTAG);
    kp.v[0][0].val.xmltag = {1004, 100};
    kp.v[4][0] = kind(C_NOEXISTS);
    return kp;
}

TEST(PpKpath, PathFormWithoutSchema) {
    quorz_value_t key = kind(C_BUF);
    key.val.buf = {3, (unsigned char *)"a b"};
    quorz_hkeypath_t kp = keypath(key);
    char buf[256];
    quorz_pp_kpath(buf, sizeof buf, &kp);
    EXPECT_STREQ(buf, "/tag<1001>/tag<1002>{\"a b\"}/tag<1004>");
    EXPECT_EQ(quorz_pp_kpath_len(buf, sizeof buf, &kp, 0), 1);
    EXPECT_STREQ(buf, "/");
    quorz_pp_kpath_len(buf, sizeof buf, &kp, 3);
    EXPECT_STREQ(buf, "/tag<1001>/tag<1002>{\"a b\"}");
    kp.v[1][0] = kind(C_NOEXISTS);
    quorz_pp_kpath(buf, sizeof buf, &kp);
    EXPECT_STREQ(buf, "/tag<1001>/tag<1002>{}/tag<1004>");
    // Without schema information other key kinds print unquoted.
    kp.v[1][0] = kind(C_IPV4);
    inet_pton(AF_INET, "10.1.2.3", &kp.v[1][0].val.ip);
    quorz_pp_kpath(buf, sizeof buf, &kp);
    EXPECT_STREQ(buf, "/tag<1001>/tag<1002>{10.1.2.3}/tag<1004>");
}

TEST(FormatKeypath, ConversionsWithoutSchema) {
    char buf[256];
    quorz_value_t vs[2] = {kind(C_BUF), kind(C_INT32)};
    vs[0].val.buf = {3, (unsigned char *)"x}y"};
    vs[1].val.i32 = 7;
    unsigned char ip[4] = {10, 0, 0, 1};
    // %*x takes a count and an array, %ip4 a pointer to four address bytes. The key with a brace
    // in it is quoted, so that brace cannot be taken for the closing one; %q is no known
    // conversion, so it is copied as it stands and takes no argument.
    quorz_format_keypath(buf, sizeof buf, "/a/%s{%*x}/%ip4/%d/%u/%q", "srv", 2, vs, ip, -3, 4u);
    EXPECT_STREQ(buf, "/a/srv{\"x}y\" 7}/10.0.0.1/-3/4/%q");
    quorz_hkeypath_t kp = keypath(vs[1]);
    quorz_format_keypath(buf, sizeof buf, "%*h/leaf", 3, &kp);
    EXPECT_STREQ(buf, "/tag<1001>/tag<1002>{7}/leaf");
}

}  // namespace

namespace {

using namespace fake;
constexpr uint32_t NS = 100;
enum : uint32_t { SERVERS = 1001, SERVER = 1002, PORT = 1004, NAME = 1003, HOSTS = 1005 };

// a:servers/server{port} with leaves port (uint16) and name (string); a
// list hosts{name} keyed by a string.
SchemaStreams typed_schema() {
    SchemaStreams s;
    auto &n = s.namespaces;
    // Nodes refer to each other by index, 0 meaning none. From root 6 the child is 3 (server),
    // whose next is 4 (hosts) and whose child is 1 (port), followed by 2 (name). The keys records
    // are numbered separately: server names record 1, so it is keyed by port, and hosts record 2.
    n.push_back(ns_header("urn:a", "a", NS));
    n.push_back(keys(1, {PORT}));
    n.push_back(keys(2, {NAME}));
    n.push_back(node(2, NAME, NS, 0, C_BUF, 0, "string", 0, 0));
    n.push_back(node(1, PORT, NS, 0, C_UINT16, 0, "uint16", 0, 2));
    n.push_back(node(5, NAME, NS, 0, C_BUF, 0, "string", 0, 0));
    n.push_back(node(4, HOSTS, NS, 2, 0, 0, "", 5, 0, QUORZ_CS_IS_LIST));
    n.push_back(node(3, SERVER, NS, 1, 0, 0, "", 1, 4, QUORZ_CS_IS_LIST));
    n.push_back(node(6, SERVERS, NS, 0, 0, 0, "", 3, 0));
    n.push_back(root(6));
    n.push_back(parents({{1, 3}, {2, 3}, {3, 6}, {4, 6}, {5, 4}}));
    const std::pair<const char *, uint32_t> names[] = {
        {"servers", SERVERS}, {"server", SERVER}, {"port", PORT}, {"name", NAME}, {"hosts", HOSTS}};
    s.names.push_back(integer(std::size(names)));
    for (auto [text, hash] : names) s.names.push_back(name(text, hash));
    return s;
}

class WithSchema : public ::testing::Test {
protected:
    void SetUp() override {
        Daemon d;
        SchemaStreams s = typed_schema();
        d.serve([&](Peer &p) { serve_schema(p, s); });
        ASSERT_EQ(quorz_load_schemas(d.addr(), d.addrlen()), QUORZ_OK) << quorz_lasterr();
        // The serving lambda holds the local s by reference, so the daemon must be done with it
        // before SetUp returns.
        d.join();
    }
    // The schema is shared by the whole process; left loaded, it could change the text in tests
    // that expect tag<...> forms.
    void TearDown() override { quorz_free_schemas(); }
};

quorz_hkeypath_t server_name(quorz_value_t key) {
    quorz_hkeypath_t kp{};
    kp.len = 4;
    kp.v[3][0] = kind(C_XMLTAG);
    kp.v[3][0].val.xmltag = {SERVERS, NS};
    kp.v[2][0] = kind(C_XMLTAG);
    kp.v[2][0].val.xmltag = {SERVER, NS};
    kp.v[1][0] = key;
    kp.v[1][1] = kind(C_NOEXISTS);
    kp.v[0][0] = kind(C_XMLTAG);
    kp.v[0][0].val.xmltag = {NAME, NS};
    kp.v[4][0] = kind(C_NOEXISTS);
    return kp;
}

TEST_F(WithSchema, KeysPrintByTheirTypes) {
    quorz_value_t port = kind(C_UINT16);
    port.val.u16 = 8080;
    quorz_hkeypath_t kp = server_name(port);
    char buf[256];
    quorz_pp_kpath(buf, sizeof buf, &kp);
    EXPECT_STREQ(buf, "/servers/server{8080}/name");
    quorz_format_keypath(buf, sizeof buf, "/servers/server{%x}/name", &port);
    EXPECT_STREQ(buf, "/servers/server{8080}/name");
    quorz_value_t host = kind(C_BUF);
    host.val.buf = {5, (unsigned char *)"h \"1\""};
    quorz_format_keypath(buf, sizeof buf, "/servers/hosts{%x}", &host);
    EXPECT_STREQ(buf, "/servers/hosts{\"h \\\"1\\\"\"}");
    EXPECT_EQ(quorz_find_cs_node_fmt(nullptr, "/servers/server{%x}/name", &port)->tag, NAME);
}

TEST_F(WithSchema, InstanceIdentifierPrintForm) {
    quorz_value_t port = kind(C_UINT16);
    port.val.u16 = 22;
    quorz_hkeypath_t kp = server_name(port);
    quorz_value_t ref = kind(C_OBJECTREF);
    ref.val.hkp = &kp;
    // The prefix appears where the namespace changes, so only at servers; the key's name, port,
    // comes from the schema.
    EXPECT_EQ(pp(ref), "/a:servers/server[port=\"22\"]/name");
    // A value holding a double quote goes between single quotes.
    quorz_hkeypath_t hosts{};
    hosts.len = 3;
    hosts.v[2][0] = kind(C_XMLTAG);
    hosts.v[2][0].val.xmltag = {SERVERS, NS};
    hosts.v[1][0] = kind(C_XMLTAG);
    hosts.v[1][0].val.xmltag = {HOSTS, NS};
    hosts.v[0][0] = kind(C_BUF);
    hosts.v[0][0].val.buf = {3, (unsigned char *)"a\"b"};
    hosts.v[0][1] = kind(C_NOEXISTS);
    ref.val.hkp = &hosts;
    EXPECT_EQ(pp(ref), "/a:servers/hosts[name='a\"b']");
    // Levels the schema does not know.
    hosts.v[2][0].val.xmltag = {999, 7};
    // Tag 999 of namespace 7 is not in the schema. hosts gets its prefix back because the
    // namespace changes again, and its key name is not found below an unknown parent, though
    // namespace 100 itself is loaded.
    EXPECT_EQ(pp(ref), "/tag<999>/a:hosts[NONAMESPACELOADED]");
}

}  // namespace
