// The command line's own parts: batch lines, quoting, and the two output
// forms of the printer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "batch.h"
#include "printer.h"
#include "schema_text.h"

namespace quorzctl {
namespace {

// Checks the command line's text handling without a daemon: single batch lines go through the
// parser, words through the quoting function, and fixed call sequences through a printer that
// writes to memory. The same sequence is rendered as text and as JSON, so the two forms can be
// compared call by call. In this record, the value field holds the expected value when the line
// parses and part of the expected reason when it does not.
struct LineCase {
    const char *line;
    bool ok;
    bool has_edit;
    Edit::Op op;
    const char *path;
    const char *value;  // or the reason when not ok
};

TEST(BatchLine, ParsesEditsAndRefusesOthers) {
    // A blank inside braces belongs to the path, so "/a{x y}/b" stays whole, and an unquoted value
    // loses its outer blanks but keeps the inner ones. Quotes stay in a path but are removed from
    // a value. An empty value has to be written as "", since "set /a" alone is an error.
    const LineCase cases[] = {
        {"set /a/b 1", true, true, Edit::kSet, "/a/b", "1"},
        {"  set   /a{x y}/b   hello world  ", true, true, Edit::kSet, "/a{x y}/b", "hello world"},
        {"set /a{\"k 1\" 2}/b \"q \\\" v\"", true, true, Edit::kSet, "/a{\"k 1\" 2}/b", "q \" v"},
        {"set /a \"\"", true, true, Edit::kSet, "/a", ""},
        {"create /x{1}", true, true, Edit::kCreate, "/x{1}", ""},
        {"delete /x\t", true, true, Edit::kDelete, "/x", ""},
        {"# set /a 1", true, false, Edit::kSet, "", ""},
        {"   ", true, false, Edit::kSet, "", ""},
        {"", true, false, Edit::kSet, "", ""},
        {"set /a", false, false, Edit::kSet, "", "a value is missing"},
        {"set", false, false, Edit::kSet, "", "a path is missing"},
        {"create /a extra", false, false, Edit::kSet, "", "text after the path"},
        {"frob /a", false, false, Edit::kSet, "", "unknown edit \"frob\""},
        {"set /a{x 1 2", false, false, Edit::kSet, "", "unbalanced braces"},
        {"set /a \"open", false, false, Edit::kSet, "", "the quoted value does not end"},
        {"set /a \"x\" y", false, false, Edit::kSet, "", "text after the quoted value"},
    };
    for (const LineCase &c : cases) {
        Edit e{};
        // Starts as true so that comment lines, blank lines and refused lines pass only if the
        // parser sets it to false.
        bool has_edit = true;
        std::string why;
        bool ok = parse_edit_line(c.line, e, has_edit, why);
        ASSERT_EQ(ok, c.ok) << c.line << ": " << why;
        EXPECT_EQ(has_edit, c.has_edit) << c.line;
        if (!ok) {
            EXPECT_NE(why.find(c.value), std::string::npos) << c.line << ": " << why;
        } else if (has_edit) {
            // Compared only when there is an edit; for a blank or comment line the contents of e
            // do not matter.
            EXPECT_EQ(e.op, c.op) << c.line;
            EXPECT_EQ(e.path, c.path) << c.line;
            EXPECT_EQ(e.value, c.value) << c.line;
        }
    }
}

TEST(Quoted, QuotesOnlyWhatAPathOrLineCannotHoldBare) {
    EXPECT_EQ(quoted("eth0"), "eth0");
    // Left bare, an empty text would vanish from the line.
    EXPECT_EQ(quoted(""), "\"\"");
    EXPECT_EQ(quoted("a b"), "\"a b\"");
    EXPECT_EQ(quoted("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(quoted("back\\slash"), "\"back\\\\slash\"");
    EXPECT_EQ(quoted("{x}"), "\"{x}\"");
}

// Runs the same calls on a Printer of each form; returns the output.
std::string render(bool json, void (*calls)(Printer &)) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    {
        Printer p(f, json);
        calls(p);
        p.finish();
    }
    // The buffer and its length are reliable only after a flush or close, so the stream is closed
    // before the text is copied. The printer's block ends first because it writes to this stream,
    // and the buffer must be freed by the caller.
    std::fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

// Containers, lists and entries each need their own close. The two in a row after "lo" end that
// entry and then the list, and the one after "debug" ends "system", which puts "note" at the top
// level.
void sample(Printer &p) {
    p.container("system");
    p.leaf("hostname", "r 1", JsonKind::kString);
    p.container("empty");  // nothing inside: never written
    p.close();
    p.list("interface");
    p.entry("interface", "eth0");
    p.leaf("name", "eth0", JsonKind::kString);
    p.leaf("mtu", "1500", JsonKind::kNumber);
    p.leaf("up", "true", JsonKind::kBool);
    p.close();
    p.entry("interface", "lo");  // keys only: still an entry
    p.leaf("name", "lo", JsonKind::kString);
    p.close();
    p.close();
    p.leaf_list("dns", {"a", "b c"}, JsonKind::kString);
    p.empty_leaf("debug");
    p.close();
    p.leaf("note", "tab\there \"q\"\x01", JsonKind::kString);
}

TEST(Printer, Text) {
    // In text a caller leaves the keys out of an entry's leaves; this one
    // wrote them, so they show.
    EXPECT_EQ(render(false, sample),
              "system\n"
              "  hostname \"r 1\"\n"
              "  interface eth0\n"
              "    name eth0\n"
              "    mtu 1500\n"
              "    up true\n"
              "  interface lo\n"
              "    name lo\n"
              "  dns [ a \"b c\" ]\n"
              "  debug\n"
              "note \"tab\there \\\"q\\\"\x01\"\n");
}

TEST(Printer, Json) {
    // The list gives one array holding both entries, where text repeats "interface" for each and
    // adds no level for the list itself.
    EXPECT_EQ(render(true, sample),
              "{\n"
              "  \"system\": {\n"
              "    \"hostname\": \"r 1\",\n"
              "    \"interface\": [\n"
              "      {\n"
              "        \"name\": \"eth0\",\n"
              "        \"mtu\": 1500,\n"
              "        \"up\": true\n"
              "      },\n"
              "      {\n"
              "        \"name\": \"lo\"\n"
              "      }\n"
              "    ],\n"
              "    \"dns\": [\"a\", \"b c\"],\n"
              "    \"debug\": [null]\n"
              "  },\n"
              "  \"note\": \"tab\\there \\\"q\\\"\\u0001\"\n"
              "}\n");
}

// Only texts that are JSON numbers or booleans go bare; whatever else a
// type prints becomes a string.
TEST(Printer, JsonKeepsToJsonNumbersAndBooleans) {
    // JSON forbids leading zeros, a plus sign and a point with no digit after it, so 007, +1 and
    // 1. are quoted even though their kind is number.
    struct Case {
        const char *text;
        JsonKind kind;
        const char *want;
    } cases[] = {
        {"1500", JsonKind::kNumber, "1500"},     {"-0.25", JsonKind::kNumber, "-0.25"},
        {"1e-3", JsonKind::kNumber, "1e-3"},     {"0", JsonKind::kNumber, "0"},
        {"", JsonKind::kNumber, "\"\""},         {"007", JsonKind::kNumber, "\"007\""},
        {"1.", JsonKind::kNumber, "\"1.\""},     {"+1", JsonKind::kNumber, "\"+1\""},
        {"inf", JsonKind::kNumber, "\"inf\""},   {"12 34", JsonKind::kNumber, "\"12 34\""},
        {"true", JsonKind::kBool, "true"},       {"yes", JsonKind::kBool, "\"yes\""},
        {"true", JsonKind::kString, "\"true\""},
    };
    for (const Case &c : cases) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        {
            Printer p(f, true);
            p.leaf("v", c.text, c.kind);
            p.finish();
        }
        std::fclose(f);
        std::string out(buf, len);
        free(buf);
        EXPECT_EQ(out, std::string("{\n  \"v\": ") + c.want + "\n}\n") << c.text;
    }
}

TEST(Printer, NothingAtAll) {
    // Captures nothing, as it must to convert to the plain function pointer that render takes.
    auto nothing = [](Printer &p) {
        p.container("a");
        p.list("b");
        p.close();
        p.close();
    };
    EXPECT_EQ(render(false, nothing), "");
    EXPECT_EQ(render(true, nothing), "{}\n");
}

TEST(Printer, ASubtreeCutShortStillCloses) {
    auto cut = [](Printer &p) {
        p.container("a");
        // Taken while only "a" is open, so close_to later closes "c" and "b" but not "a", and "y"
        // becomes a sibling of "b". Since "c" received nothing, it does not appear in the output.
        std::size_t open = p.open_count();
        p.container("b");
        p.leaf("x", "1", JsonKind::kNumber);
        p.container("c");  // the failure happens in here
        p.close_to(open);
        p.leaf("y", "2", JsonKind::kNumber);
    };
    EXPECT_EQ(render(true, cut),
              "{\n  \"a\": {\n    \"b\": {\n      \"x\": 1\n    },\n    \"y\": 2\n  }\n}\n");
}

}  // namespace
}  // namespace quorzctl
