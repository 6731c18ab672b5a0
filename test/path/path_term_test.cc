// Path formats and choice paths as path terms, read back with ei.
#include <ei.h>
#include <gtest/gtest.h>
#include <quorz/core.h>
#include <quorz/path.h>

#include <cstdlib>
#include <string>

#include "path/path_term.h"

namespace {

using quorz::term::Encoder;

// Prints the term with ei (binaries as #Bin<bytes>).
std::string printed(const Encoder &enc) {
    // 131 is the version byte of the external term format. The encoder holds the bare term, and
    // ei_decode_version needs the byte in front to move index on to the term.
    std::string bytes(1, static_cast<char>(131));
    bytes.append(enc.data(), enc.size());
    int index = 0, version;
    ei_decode_version(bytes.data(), &index, &version);
    // Starts null, so ei allocates the text and the caller has to free it.
    char *text = nullptr;
    if (ei_s_print_term(&text, bytes.data(), &index) < 0) return "<bad>";
    std::string out(text);
    std::free(text);
    return out;
}

// The term of a format, or "none".
std::string term_of(int *relative, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Encoder enc;
    bool ok = quorz_path_to_term(enc, relative, fmt, args);
    va_end(args);
    return ok ? printed(enc) : "none";
}

TEST(PathToTerm, Elements) {
    // Neither 0 nor 1, so the check below shows that the call really set it: 0 for a path with a
    // leading slash, 1 for one without.
    int rel = -1;
    EXPECT_EQ(term_of(&rel, "/servers/server{www}/port"),
              "[servers, server, {#Bin<119,119,119>}, port]");
    EXPECT_EQ(rel, 0);
    EXPECT_EQ(term_of(&rel, "  a:servers/b:server[ 3 ]"), "[[a | servers], [b | server], [3]]");
    EXPECT_EQ(rel, 1);
    // Literal keys travel together; values become their own terms.
    quorz_value_t two[2] = {};
    two[0].type = two[1].type = C_INT32;
    two[0].val.i32 = 1;
    two[1].val.i32 = 2;
    EXPECT_EQ(term_of(&rel, "/l{a b}"), "[l, {#Bin<97,32,98>}]");
    EXPECT_EQ(term_of(&rel, "/l{%x %x}", &two[0], &two[1]), "[l, {1, 2}]");
    EXPECT_EQ(term_of(&rel, "/l{k %*x}", 2, two), "[l, {#Bin<107>, 1, 2}]");
    quorz_value_t text{};
    text.type = C_STR;
    text.val.s = const_cast<char *>("a \"b\"");
    // The key is quoted inside the term: 34 opens, 92 34 is each escaped inner quote, and the last
    // 34 closes.
    EXPECT_EQ(term_of(&rel, "/l{%x}", &text), "[l, {#Bin<34,97,32,92,34,98,92,34,34>}]");
    // Outside braces a value is written as its text.
    EXPECT_EQ(term_of(&rel, "/x/%x", &two[1]), "[x, '2']");
    EXPECT_EQ(term_of(&rel, ""), "['.']");
    EXPECT_EQ(rel, 1);
}

TEST(PathToTerm, KeypathArgumentComesRootFirst) {
    quorz_hkeypath_t kp{};
    kp.len = 3;
    // Levels are stored leaf first, so index 2 is the root. The term turns them round and writes
    // namespace 1 only at tag 10, as tag 11 shares it.
    kp.v[2][0].type = C_XMLTAG;
    kp.v[2][0].val.xmltag = {10, 1};
    kp.v[1][0].type = C_XMLTAG;
    kp.v[1][0].val.xmltag = {11, 1};
    kp.v[0][0].type = C_STR;
    kp.v[0][0].val.s = const_cast<char *>("k 1");
    kp.v[0][1].type = C_NOEXISTS;
    int rel = -1;
    EXPECT_EQ(term_of(&rel, "%h/leaf", &kp), "[[1 | 10], 11, {#Bin<34,107,32,49,34>}, leaf]");
    EXPECT_EQ(rel, 0);
    // The count takes levels from the root end: 1 leaves just tag 10.
    EXPECT_EQ(term_of(&rel, "%*h", 1, &kp), "[[1 | 10]]");
}

TEST(PathToTerm, SyntaxErrorsGiveNoTerm) {
    const char *bad[] = {"/a/:b", "/a/b:", "/a[x]", "/a[1]b", "/a{k}b", "/a{}", "/a{   }",
                         "/a{1 %x 2 %x 3 %x 4 %x 5 %x}", "/a{unterminated", "/a[12"};
    quorz_value_t v{};
    v.type = C_INT32;
    for (const char *fmt : bad) {
        int rel = -1;
        // Cleared for each format, so a code left by the one before cannot pass the check.
        quorz_errno = 0;
        // Five values go to every format because the longest one has five %x; formats with fewer
        // conversions ignore the rest.
        EXPECT_EQ(term_of(&rel, fmt, &v, &v, &v, &v, &v), "none") << fmt;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_BADPATH) << fmt;
    }
    std::string huge = "/" + std::string(9000, 'a');
    int rel;
    EXPECT_EQ(term_of(&rel, "%s", huge.c_str()), "none");
}

TEST(ChoicePath, ComponentsInOrder) {
    Encoder enc;
    ASSERT_TRUE(quorz_choice_path_to_term(enc, "c1/p:c2"));
    EXPECT_EQ(printed(enc), "[c1, [p | c2]]");
    Encoder bad;
    EXPECT_FALSE(quorz_choice_path_to_term(bad, "/c1"));
    EXPECT_STREQ(quorz_lasterr(), "Choice path cannot start with '/'");
}

TEST(FindCsNodeFmt, TooLongForItsBuffer) {
    std::string huge(9000, 'a');
    EXPECT_EQ(quorz_find_cs_node_fmt(nullptr, "/%s", huge.c_str()), nullptr);
}

}  // namespace
