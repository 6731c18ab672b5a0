// Parsing instance-identifier texts into keypaths: grammar, limits, errors.
#include <arpa/inet.h>

#include <string>

#include "base/alloc.h"
#include "base/diag.h"
#include "iid_test_util.h"

namespace iid {
namespace {

// Turns instance-identifier texts into keypaths and checks the rows that come back, or the error
// code and message when the text is refused. Most tests call parse(), whose result owns the
// keypath and is null on failure. Rows are read leaf first: v[0] is the last step, v[len - 1] the
// topmost, and a list's keys take a row of their own at the index just below its tag. quorz_errno
// and quorz_lasterr() are shared state, so they are read right after the call they belong to. The
// later tests use the registered type directly, make allocations fail and look up leaf-list item
// types.
std::string buf_text(const quorz_value_t &v) {
    EXPECT_EQ(v.type, C_BUF);
    // EXPECT_EQ notes a mismatch but carries on, so this return keeps the buf member from being
    // read out of a value of another type.
    if (v.type != C_BUF) return "";
    // Built from pointer and size, so the key needs no terminator and a NUL inside it would be
    // kept.
    return std::string(reinterpret_cast<const char *>(v.val.buf.ptr), v.val.buf.size);
}

// Expects a node row: one C_XMLTAG value followed by the C_NOEXISTS marker. The marker check
// catches a row that holds more than the tag.
void expect_tag(const quorz_value_t *row, uint32_t t, uint32_t ns = T) {
    EXPECT_EQ(row[0].type, C_XMLTAG);
    EXPECT_EQ(row[0].val.xmltag.tag, t);
    EXPECT_EQ(row[0].val.xmltag.ns, ns);
    EXPECT_EQ(row[1].type, C_NOEXISTS);
}

// Gives levels + 1 steps, because the root step comes on top: depth_path(2) is "/t:root/t:d/t:d",
// which parses to three rows.
std::string depth_path(int levels) {
    std::string text = "/t:root";
    for (int i = 0; i < levels; ++i) text += "/t:d";
    return text;
}

TEST_F(InstanceId, ListEntryLeafGivesFourLeafFirstRows) {
    int rows = 0;
    KeyPath kp = parse("/t:root/t:srv[t:name='www']/t:port", nullptr, &rows);
    ASSERT_TRUE(kp) << quorz_lasterr();
    // Three steps give four rows, since the predicate of t:srv adds a key row between srv and
    // port.
    EXPECT_EQ(kp->len, 4);
    // The counter goes in as 0 and comes back increased by the rows of this text.
    EXPECT_EQ(rows, 4);
    expect_tag(kp->v[3], ROOT);
    expect_tag(kp->v[2], SRV);
    EXPECT_EQ(buf_text(kp->v[1][0]), "www");
    EXPECT_EQ(kp->v[1][1].type, C_NOEXISTS);
    expect_tag(kp->v[0], PORT);
    // One row past the path is marked too, so code that walks the rows without len can find the
    // end.
    EXPECT_EQ(kp->v[4][0].type, C_NOEXISTS);
}

TEST_F(InstanceId, KeysComeInAnyOrderWithEitherQuoteAndWhiteSpace) {
    // Keys are stored in the list's key order (addr cport id label), each
    // converted by its leaf's type; a value may hold the other quote char.
    KeyPath kp = parse(
        "/root/t:srv[name=\"it's\"]/t:conn[ t:label = 'say \"hi\"' ][\tid=\"-5\"\n]"
        "[t:addr='2001:db8::1'][t:cport=\"22\"]/t:info");
    ASSERT_TRUE(kp) << quorz_lasterr();
    // From v[5] down to v[0]: root, srv, its name, conn, its four keys, info. That puts conn's
    // keys in v[1] and srv's key in v[3].
    ASSERT_EQ(kp->len, 6);
    EXPECT_EQ(buf_text(kp->v[3][0]), "it's");
    const quorz_value_t *keys = kp->v[1];
    ASSERT_EQ(keys[0].type, C_IPV6);
    in6_addr want;
    inet_pton(AF_INET6, "2001:db8::1", &want);
    EXPECT_EQ(std::memcmp(&keys[0].val.ip6, &want, sizeof want), 0);
    EXPECT_EQ(keys[1].type, C_UINT16);
    EXPECT_EQ(keys[1].val.u16, 22);
    EXPECT_EQ(keys[2].type, C_INT64);
    EXPECT_EQ(keys[2].val.i64, -5);
    EXPECT_EQ(buf_text(keys[3]), "say \"hi\"");
    EXPECT_EQ(keys[4].type, C_NOEXISTS);
    expect_tag(kp->v[0], INFO);
}

TEST_F(InstanceId, KeyTextRunsToItsQuoteWithoutEscapes) {
    // Slashes, brackets, the other quote and backslashes are plain text.
    KeyPath kp = parse("/t:root/t:srv[t:name='a/b[c]=\"d\\']/t:port");
    ASSERT_TRUE(kp) << quorz_lasterr();
    EXPECT_EQ(buf_text(kp->v[1][0]), "a/b[c]=\"d\\");
    // An empty key text is a valid value and still fills its row; it is not the same as a missing
    // predicate.
    kp = parse("/t:root/t:srv[t:name='']/t:port");
    ASSERT_TRUE(kp) << quorz_lasterr();
    EXPECT_EQ(buf_text(kp->v[1][0]), "");
}

TEST_F(InstanceId, KeylessListTakesOnePosition) {
    KeyPath kp = parse("/t:root/t:seq[ 3 ]/t:val");
    ASSERT_TRUE(kp) << quorz_lasterr();
    ASSERT_EQ(kp->len, 4);
    EXPECT_EQ(kp->v[1][0].type, C_INT64);
    EXPECT_EQ(kp->v[1][0].val.i64, 3);
    EXPECT_EQ(kp->v[1][1].type, C_NOEXISTS);
    // The smallest 64-bit value has no positive counterpart, so reading the digits first and
    // negating afterwards would overflow. The text ends at the list, so the position is in v[0].
    kp = parse("/t:root/t:seq[-9223372036854775808]");
    ASSERT_TRUE(kp) << quorz_lasterr();
    EXPECT_EQ(kp->v[0][0].val.i64, INT64_MIN);
}

TEST_F(InstanceId, NodesOfAnotherNamespaceBelowATopLevelNode) {
    KeyPath kp = parse("/t:root/u:extra/u:leaf");
    ASSERT_TRUE(kp) << quorz_lasterr();
    expect_tag(kp->v[1], EXTRA, U);
    expect_tag(kp->v[0], LEAF, U);
    // A top-level step without a prefix is looked up by name alone; this one is found in namespace
    // U.
    kp = parse("/top/leaf");
    ASSERT_TRUE(kp) << quorz_lasterr();
    expect_tag(kp->v[1], TOP, U);
}

TEST_F(InstanceId, StartNodeResolvesStepsBelowItAndCountsRows) {
    quorz_cs_node *root = quorz_find_cs_node_path(nullptr, "/t:root");
    ASSERT_NE(root, nullptr);
    // With a start node the leading slash is optional; both spellings must give the same rows.
    for (const char *text : {"t:srv[t:name='x']/t:port", "/t:srv[t:name='x']/t:port"}) {
        // Counts the root row that the caller already has. The text adds three, so rows ends at 4
        // while len covers just the three parsed here.
        int rows = 1;
        KeyPath kp = parse(text, root, &rows);
        ASSERT_TRUE(kp) << text << ": " << quorz_lasterr();
        EXPECT_EQ(kp->len, 3);
        EXPECT_EQ(rows, 4);
        expect_tag(kp->v[2], SRV);
    }
    // Rows before the text count toward the limit.
    int rows = MAXDEPTH - 2;
    // 18 rows before the text plus its 3 make 21, one over the limit of 20.
    EXPECT_FALSE(parse("t:srv[t:name='x']/t:port", root, &rows));
    EXPECT_STREQ(quorz_lasterr(), "MAXDEPTH (20) exceeded by data model");
    // A failed parse leaves the caller's counter as it was.
    EXPECT_EQ(rows, MAXDEPTH - 2);
}

TEST_F(InstanceId, DepthLimitIsTheRowCount) {
    int rows = 0;
    // Root plus 19 nested steps is exactly 20 rows, the longest path that fits.
    KeyPath kp = parse(depth_path(MAXDEPTH - 1), nullptr, &rows);
    ASSERT_TRUE(kp) << quorz_lasterr();
    EXPECT_EQ(kp->len, MAXDEPTH);
    EXPECT_EQ(rows, MAXDEPTH);
    expect_tag(kp->v[MAXDEPTH - 1], ROOT);
    expect_tag(kp->v[0], D);

    // One step more gives 21 rows. The code is QUORZ_ERR_BADTYPE here, not the QUORZ_ERR_BADPATH
    // used for unknown or malformed steps.
    EXPECT_FALSE(parse(depth_path(MAXDEPTH)));
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    EXPECT_STREQ(quorz_lasterr(), "MAXDEPTH (20) exceeded by data model");
    // The limit is found before a bad later step is looked at.
    EXPECT_FALSE(parse(depth_path(MAXDEPTH) + "/t:nope/t:nope"));
    EXPECT_STREQ(quorz_lasterr(), "MAXDEPTH (20) exceeded by data model");
}

TEST_F(InstanceId, ListWithNineKeysFillsTheRowWithoutEndMarker) {
    std::string text = "/t:root/t:big";
    // The predicates are written from k9 down to k1, yet the values must land in key order:
    // k1='10' goes to column 0 and k9='90' to column 8.
    for (int k = 9; k >= 1; --k)
        text += "[t:k" + std::to_string(k) + "='" + std::to_string(k * 10) + "']";
    KeyPath kp = parse(text);
    ASSERT_TRUE(kp) << quorz_lasterr();
    ASSERT_EQ(kp->len, 3);
    // Nine keys use up all MAXKEYLEN columns and leave no room for a C_NOEXISTS marker, so a loop
    // over keys must also stop at MAXKEYLEN.
    for (int k = 0; k < MAXKEYLEN; ++k) {
        EXPECT_EQ(kp->v[0][k].type, C_INT32);
        EXPECT_EQ(kp->v[0][k].val.i32, (k + 1) * 10);
    }

    // Ten well-formed predicates, one more than a row can hold.
    std::string huge = "/t:root/t:huge";
    for (int k = 1; k <= 10; ++k) huge += "[t:k" + std::to_string(k) + "='1']";
    EXPECT_FALSE(parse(huge));
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE);
    EXPECT_STREQ(quorz_lasterr(),
                 "failed to parse predicates for node 't:huge': MAXKEYLEN (9) exceeded by data "
                 "model");
}

TEST_F(InstanceId, MalformedTextsFailWithCodeAndMessage) {
    const std::string srv = "failed to parse predicates for node 't:srv': ";
    const std::string conn = "failed to parse predicates for node 't:conn': ";
    const std::string seq = "failed to parse predicates for node 't:seq': ";
    // Stops after the first of conn's four keys. The case that uses it appends the other three, so
    // 70000, too big for a 16-bit cport, is the one bad value.
    const std::string conn_keys = "/t:root/t:srv[t:name='a']/t:conn[t:addr='1.2.3.4']";
    // Code 8 is for the path itself: its shape, node names, and predicates that are absent,
    // misplaced or not well formed. Code 5 is for what a predicate says: wrong key names, values
    // or counts. When a text has both kinds of error the first is reported, as in the duplicate
    // t:name case that ends in t:nope.
    const struct {
        std::string text;
        int code;
        std::string message;
    } cases[] = {
        // Shape of the path and node names.
        {"", 8, "path must be absolute"},
        {"t:root", 8, "path must be absolute"},
        {"/", 8, "invalid null path"},
        {"/t:root/", 8, "invalid character '/' at end of path"},
        {"/t:root//t:srv", 8, "invalid character '/' at start of node name"},
        {"/t:root/../t:root", 8, "invalid character '.' at start of node name"},
        {"/t:root/[1]", 8, "invalid character '[' at start of node name"},
        {"/t:nope", 8, "no such top level tag: nope"},
        {"/x:root", 8, "no such prefix: x"},
        {"/t:root/t:nope", 8, "no such tag: t:nope"},
        {"/t:root/t:", 8, "no such tag: t:"},
        {"/t:root/:srv", 8, "no such tag: :srv"},
        {"/t:root{x}", 8, "no such tag: t:root{x}"},
        {"/t:root/t:srv/t:port", 8, "no predicates found for list node 't:srv'"},
        {"/t:root/t:seq", 8, "no predicates found for list node 't:seq'"},
        {"/t:root[t:x='1']", 8, "predicate found for non-list node 't:root'"},
        {"/t:root/t:tags[.='a']", 8, "predicate found for non-list node 't:tags'"},
        // Well-formedness of key predicates (checked before anything else).
        {"/t:root/t:srv[t:name]", 8, srv + "start of key value not found"},
        {"/t:root/t:srv[t:name=", 8, srv + "end of path inside key predicate"},
        {"/t:root/t:srv[t:name='www", 8, srv + "end of key value not found"},
        {"/t:root/t:srv[t:name='www'", 8, srv + "end of predicate not found"},
        {"/t:root/t:srv[t:name='www'] ", 8, srv + "invalid character ' ' after predicate"},
        {"/t:root/t:srv[t:name='www']x/t:port", 8, srv + "invalid character 'x' after predicate"},
        // Later steps are resolved before earlier keys are converted.
        {"/t:root/t:srv[t:name='a'][t:name='b']/t:nope", 8, "no such tag: t:nope"},
        // Key predicates.
        {"/t:root/t:srv[t:name='a'][t:name='b']", 5, srv + "duplicate predicate for key 't:name'"},
        {"/t:root/t:srv[t:port='1']", 5, srv + "predicate for non-key 't:port' found"},
        {"/t:root/t:srv[='1']", 5, srv + "predicate for non-key '' found"},
        {"/t:root/t:srv[t:nope='1']", 5, srv + "no such tag: t:nope"},
        {"/t:root/t:srv[t:name 'a']", 5, srv + "invalid character ''', expecting '='"},
        {"/t:root/t:srv[t:name=a'b']", 5, srv + "invalid character 'a', expecting quote char"},
        {"/t:root/t:srv[t:name='a' x]", 5, srv + "invalid character 'x', expecting ']'"},
        {"/t:root/t:srv[t:name='it's']", 5, srv + "invalid character 's', expecting ']'"},
        {"/t:root/t:srv[t:name='a']/t:conn[t:addr='1.2.3.4'][t:cport='1'][t:id='2']", 5,
         conn + "no predicate found for key 'label'"},
        {conn_keys + "[t:cport='70000'][t:id='2'][t:label='l']", 5,
         conn + "bad value '70000' for key 't:cport': Invalid string for type"},
        {"/t:root/t:notype[t:nt='1']", 5,
         "failed to parse predicates for node 't:notype': no type information found for key "
         "'t:nt'"},
        // Key-less lists.
        {"/t:root/t:seq[3][4]", 5, seq + "too many predicates for key-less list node"},
        {"/t:root/t:seq[x]/t:val", 5,
         seq + "invalid value 'x' for \"pseudo key\" for key-less list node"},
        {"/t:root/t:seq[]", 5, seq + "invalid value '' for \"pseudo key\" for key-less list node"},
        {"/t:root/t:seq[3", 5, seq + "end of path 1 inside predicate"},
        {"/t:root/t:seq[3 4]", 5, seq + "invalid character '4'"},
        {"/t:root/t:seq[3]x/t:val", 5, seq + "invalid character 'x'"},
    };
    for (const auto &c : cases) {
        // Without this, a case that failed without setting an error could pass on the code and
        // message left by the case before it.
        quorz_clear_err();
        EXPECT_FALSE(parse(c.text)) << c.text;
        EXPECT_EQ(quorz_errno, c.code) << c.text;
        EXPECT_EQ(std::string(quorz_lasterr()), c.message) << c.text;
    }
}

TEST_F(InstanceId, BuiltInTypeConvertsTextToObjectRef) {
    quorz_type *t = objref_type();
    ASSERT_NE(t, nullptr);
    // Both names must lead to the same type object, hence the pointer comparison.
    EXPECT_EQ(t, quorz_find_type("objectRef"));
    quorz_value_t v{};
    ASSERT_EQ(quorz_str2val(t, "/t:root/t:seq[7]/t:val", &v), QUORZ_OK) << quorz_lasterr();
    ASSERT_EQ(v.type, C_OBJECTREF);
    ASSERT_NE(v.val.hkp, nullptr);
    EXPECT_EQ(v.val.hkp->len, 4);
    EXPECT_EQ(v.val.hkp->v[4][0].type, C_NOEXISTS);
    EXPECT_EQ(v.val.hkp->v[1][0].val.i64, 7);
    // Releases the parsed keypath and resets the type to C_NOEXISTS, which lets v be used again
    // below.
    quorz_free_value(&v);
    EXPECT_EQ(v.type, C_NOEXISTS);

    // The parser's own code and text are what the caller sees.
    EXPECT_EQ(quorz_str2val(t, "/t:root/t:srv", &v), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADPATH);
    EXPECT_STREQ(quorz_lasterr(), "no predicates found for list node 't:srv'");

    // text_to_value takes exactly len bytes: a NUL inside is not an end.
    quorz_type_ctx ctx{};
    // sizeof text - 1 leaves out the literal's own terminator, so 16 bytes are passed with the NUL
    // at index 7. A length of 7 stops just before it and parses as "/t:root". text_to_value
    // returns 1 for success and 0 for failure, unlike quorz_str2val.
    const char text[] = "/t:root\0/garbage";
    EXPECT_EQ(t->text_to_value(t, &ctx, text, sizeof text - 1, &v), 0);
    EXPECT_EQ(t->text_to_value(t, &ctx, text, 7, &v), 1);
    EXPECT_EQ(v.val.hkp->len, 1);
    quorz_free_value(&v);
    // A name holding a NUL names no node (it must not shrink to nothing and
    // resolve to the step before it).
    const char nul_name[] = "/t:root/\0t:srv";
    EXPECT_EQ(t->text_to_value(t, &ctx, nul_name, sizeof nul_name - 1, &v), 0);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_BADPATH);
}

TEST_F(InstanceId, AllocationFailuresLeaveNothingBehind) {
    const std::string text =
        "/t:root/t:srv[t:name='a']/t:conn[t:addr='1.2.3.4'][t:cport='1'][t:id='2']"
        "[t:label='l']/t:info";
    bool done = false;
    // Each round makes a later allocation fail. The first round that still gives a keypath asked
    // for one beyond the last the parser makes, so every allocation before it has had its turn at
    // failing.
    for (long n = 1; n < 50 && !done; ++n) {
        quorz::mem::testing::fail_once(n);
        KeyPath kp = parse(text);
        // Switched off before the result is looked at, so a failure that was not used up cannot
        // hit a later call.
        quorz::mem::testing::reset();
        if (kp) {
            done = true;
            EXPECT_GT(n, 2) << "the keypath and two key texts are allocated";
            continue;
        }
        // The keypath itself reports code 20; a key text the string type could
        // not copy is reported as a bad key value.
        EXPECT_NE(quorz_errno, 0) << n;
    }
    // Not done would mean that all 49 rounds failed, so the failures were not tied to n or the
    // parser allocates more than expected.
    EXPECT_TRUE(done);
}

TEST_F(InstanceId, LeafListItemType) {
    quorz_cs_node *tags = quorz_find_cs_node_path(nullptr, "/t:root/t:tags");
    ASSERT_NE(tags, nullptr);
    // The registered type object itself is returned, so comparing pointers is enough.
    EXPECT_EQ(quorz_leaf_list_item_type(tags), quorz_find_type("string"));

    quorz_cs_node *plain = quorz_find_cs_node_path(nullptr, "/t:root/t:plain-tags");
    ASSERT_NE(plain, nullptr);
    // A leaf-list whose type is not loaded also gives null; the error code tells it apart from a
    // node that is no leaf-list.
    EXPECT_EQ(quorz_leaf_list_item_type(plain), nullptr);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_UNAVAILABLE);
    EXPECT_STREQ(quorz_lasterr(), "Type information not loaded");

    for (const char *path : {"/t:root/t:srv", "/t:root"}) {
        EXPECT_EQ(quorz_leaf_list_item_type(quorz_find_cs_node_path(nullptr, path)), nullptr);
        EXPECT_EQ(quorz_errno, QUORZ_ERR_PROTOUSAGE);
        EXPECT_STREQ(quorz_lasterr(), "Not a leaf-list");
    }
    // A null node is answered with null; no particular error is required here.
    EXPECT_EQ(quorz_leaf_list_item_type(nullptr), nullptr);
}

}  // namespace
}  // namespace iid
