// The instance-identifier text form of C_OBJECTREF values (type
// "instance-identifier"): prefixes, key predicates, quoting and errors.
#include <arpa/inet.h>

#include <string>

#include "iid_test_util.h"

namespace iid {
namespace {

// Builds keypaths by hand, prints them and compares the text, the returned length and the error
// message. make_kp() takes rows top first and borrows the key bytes, so the strings behind buf()
// must outlive the keypath. text_form() prints through quorz_val2str() into a buffer of the wanted
// size and hands back an empty text on failure or for size 0. Where a key holds a NUL, the type's
// own functions are called instead, because text_form() would cut the text there. noexists()
// supplies an end marker to put where a node or key is due.
quorz_value_t noexists() {
    quorz_value_t v{};
    v.type = C_NOEXISTS;
    return v;
}

TEST_F(InstanceId, TextFormPrintsPrefixesAndKeysInKeyOrder) {
    quorz_value_t addr{};
    addr.type = C_IPV4;
    inet_pton(AF_INET, "10.0.0.1", &addr.val.ip);
    const std::string name = "www", label = "it's";
    // The key row follows the list's key order: addr, cport, id, label. Values go between single
    // quotes unless they hold one themselves, so label comes out as "it's" in double quotes.
    auto kp = make_kp({{tag(ROOT)},
                       {tag(SRV)},
                       {buf(name)},
                       {tag(CONN)},
                       {addr, number(C_UINT16, 22), number(C_INT64, -5), buf(label)},
                       {tag(INFO)}});
    std::string text;
    int n = text_form(kp.get(), text);
    EXPECT_EQ(text,
              "/t:root/t:srv[t:name='www']/t:conn[t:addr='10.0.0.1'][t:cport='22'][t:id='-5']"
              "[t:label=\"it's\"]/t:info");
    // The result is the length without the terminator.
    EXPECT_EQ(n, static_cast<int>(text.size()));

    kp = make_kp({{tag(ROOT)}, {tag(SEQ)}, {number(C_INT64, 3)}, {tag(VAL)}});
    // 7 for "/t:root", 9 for "/t:seq[3]" and 6 for "/t:val". A key-less list prints its position
    // bare, without name or quotes.
    EXPECT_EQ(text_form(kp.get(), text), 22);
    EXPECT_EQ(text, "/t:root/t:seq[3]/t:val");

    kp = make_kp({{tag(ROOT)}, {tag(EXTRA, U)}, {tag(LEAF, U)}});
    text_form(kp.get(), text);
    EXPECT_EQ(text, "/t:root/u:extra/u:leaf");
}

TEST_F(InstanceId, TextFormFollowsSnprintfRules) {
    auto kp = make_kp({{tag(ROOT)}, {tag(SEQ)}, {number(C_INT64, 3)}, {tag(VAL)}});
    std::string text;
    // The full length is returned whatever the size, so a caller can tell that the text was cut: 8
    // bytes hold 7 characters and the terminator.
    EXPECT_EQ(text_form(kp.get(), text, 8), 22);
    EXPECT_EQ(text, "/t:root");
    // Nothing may be written for size 0, so just the length is checked.
    EXPECT_EQ(text_form(kp.get(), text, 0), 22);
    // 22 bytes lose the last character to the terminator; 23 is the smallest size that holds the
    // whole text.
    EXPECT_EQ(text_form(kp.get(), text, 22), 22);
    EXPECT_EQ(text, "/t:root/t:seq[3]/t:va");
    EXPECT_EQ(text_form(kp.get(), text, 23), 22);
    EXPECT_EQ(text, "/t:root/t:seq[3]/t:val");
}

TEST_F(InstanceId, KeyTextsLongerThanAShortBufferArePrintedWhole) {
    const std::string name(5000, 'n');
    auto kp = make_kp({{tag(ROOT)}, {tag(SRV)}, {buf(name)}});
    std::string text;
    int n = text_form(kp.get(), text, 8192);
    // The text with an empty key is 24 characters, so 5024 are expected.
    EXPECT_EQ(n, static_cast<int>(std::string("/t:root/t:srv[t:name='']").size() + name.size()));
    EXPECT_EQ(text, "/t:root/t:srv[t:name='" + name + "']");

    // Key bytes after a NUL count too.
    std::string with_nul(300, 'x');
    // The NUL sits in the middle of a 300-byte key, so code that treats the key as a C string
    // would stop after 10 bytes.
    with_nul[10] = '\0';
    kp = make_kp({{tag(ROOT)}, {tag(SRV)}, {buf(with_nul)}});
    quorz_value_t v{};
    v.type = C_OBJECTREF;
    v.val.hkp = kp.get();
    quorz_type *t = objref_type();
    quorz_type_ctx ctx{};
    std::vector<char> out(1024);
    n = t->value_to_text(t, &ctx, &v, out.data(), out.size(), nullptr);
    ASSERT_EQ(n, static_cast<int>(std::string("/t:root/t:srv[t:name='']").size() + 300));
    quorz_value_t back{};
    // The length goes in explicitly, since strlen() would end at the NUL inside the key.
    ASSERT_EQ(t->text_to_value(t, &ctx, out.data(), static_cast<std::size_t>(n), &back), 1);
    EXPECT_EQ(quorz_value_equal(&v, &back), 1);
    quorz_free_value(&back);
}

TEST_F(InstanceId, TextFormRejectsKeypathsThatDoNotFitTheSchema) {
    const std::string s = "x";
    // These messages name nodes by number, as namespace:tag, so the expected texts are built from
    // the schema constants.
    const std::string root = std::to_string(T) + ":" + std::to_string(ROOT);
    const std::string srv = std::to_string(T) + ":" + std::to_string(SRV);
    const std::string seq = std::to_string(T) + ":" + std::to_string(SEQ);
    const std::string conn = std::to_string(T) + ":" + std::to_string(CONN);
    const std::string notype = std::to_string(T) + ":" + std::to_string(NOTYPE);
    const std::string cport = std::to_string(T) + ":" + std::to_string(CPORT);
    quorz_value_t addr{};
    addr.type = C_IPV4;
    // Rows are top first. A list takes exactly one key row: in the case with two buf rows after
    // SRV the second one counts as keys for a non-list node, while two values in one row are "too
    // many keys".
    const struct {
        std::vector<std::vector<quorz_value_t>> rows;
        std::string message;
    } cases[] = {
        {{{buf(s)}, {tag(ROOT)}}, "first element in path is not a node"},
        {{{tag(SRV)}}, "top level node " + srv + " not found"},
        {{{tag(ROOT, U)}},
         "top level node " + std::to_string(U) + ":" + std::to_string(ROOT) + " not found"},
        {{{tag(ROOT)}, {tag(PORT)}},
         "node " + std::to_string(T) + ":" + std::to_string(PORT) + " is not a child of node " +
             root},
        {{{tag(ROOT)}, {tag(ANY)}, {tag(ROOT, 999)}}, "namespace 999 not found"},
        {{{tag(ROOT)}, {tag(ANY)}, {tag(424242)}}, "tag 424242 not found"},
        {{{tag(ROOT)}, {buf(s)}}, "keys found for non-list node " + root},
        {{{tag(ROOT)}, {tag(SRV)}}, "no keys found for list node " + srv},
        {{{tag(ROOT)}, {tag(SRV)}, {tag(PORT)}}, "no keys found for list node " + srv},
        {{{tag(ROOT)}, {tag(SRV)}, {buf(s)}, {buf(s)}}, "keys found for non-list node " + srv},
        {{{tag(ROOT)}, {noexists()}}, "unexpected C_NOEXISTS at position 0"},
        {{{tag(ROOT)}, {tag(SRV)}, {buf(s)}, {tag(CONN)}, {addr, number(C_UINT16, 1)}},
         "missing keys for node " + conn},
        {{{tag(ROOT)}, {tag(SRV)}, {buf(s), buf(s)}}, "too many keys for node " + srv},
        {{{tag(ROOT)}, {tag(SEQ)}, {number(C_INT64, 3), number(C_INT64, 4)}},
         "too many keys for node " + seq},
        {{{tag(ROOT)}, {tag(SEQ)}, {buf(s)}},
         "invalid value for \"pseudo key\" for key-less list node " + seq},
        {{{tag(ROOT)}, {tag(NOTYPE)}, {buf(s)}},
         "no type information found for key " + std::to_string(T) + ":" + std::to_string(NT)},
        {{{tag(ROOT)},
          {tag(SRV)},
          {buf(s)},
          {tag(CONN)},
          {addr, buf(s), number(C_INT64, 1), buf(s)}},
         "bad value for key " + cport + ": Invalid value for type"},
    };
    for (const auto &c : cases) {
        auto kp = make_kp(c.rows);
        std::string text;
        // The message is printed with a mismatch to show which case failed.
        EXPECT_EQ(text_form(kp.get(), text), -1) << c.message;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_BADTYPE) << c.message;
        EXPECT_EQ(std::string(quorz_lasterr()), c.message);
    }

    // Only C_OBJECTREF values with a sane keypath are printed.
    quorz_value_t v{};
    v.type = C_INT32;
    char out[16];
    EXPECT_EQ(quorz_val2str(objref_type(), &v, out, sizeof out), -1);
    v.type = C_OBJECTREF;
    // A value of the right type but without a keypath must be refused, not followed.
    v.val.hkp = nullptr;
    EXPECT_EQ(quorz_val2str(objref_type(), &v, out, sizeof out), -1);
    auto kp = make_kp({{tag(ROOT)}});
    // Set after building, because make_kp() takes len from the rows it is given. There are no rows
    // beyond MAXDEPTH, so the length has to be refused before it is used as an index.
    kp->len = MAXDEPTH + 1;
    std::string text;
    EXPECT_EQ(text_form(kp.get(), text), -1);
    EXPECT_STREQ(quorz_lasterr(), "invalid keypath length 21");
}

}  // namespace
}  // namespace iid
