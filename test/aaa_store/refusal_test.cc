// Tables the written form cannot carry are refused by every save (prepare,
// checkpoint, startup copy) with a text naming the record and field, and
// nothing is written; full tables refuse further records.
#include <functional>
#include <vector>

#include "aaa_fixture.h"

namespace aaa_test {
namespace {

using AaaStoreRefusal = AaaStoreTest;

// Breaks the sample tables one rule at a time, puts them in the store and checks that four ways of
// saving refuse them, then checks odd texts that must pass and tables too full to grow. An entry
// pairs a change with the exact error text it must cause. The change runs on newly made sample
// tables, so one entry's damage does not reach the next. The tests work on the store's global
// tables and error text, so the text is read right after the call it belongs to.
struct Unwritable {
    std::function<void(Tables &)> change;
    std::string message;
};

const std::string kBlanks = "contains a blank, tab, carriage return, newline or NUL";

// A record is named by what can still identify it. A user whose name is unset, empty or holds a
// blank goes by its place counted from 1, so users[0] is "user number 1". A name that can be shown
// is quoted, as in user "#alice". Rules go by their index field, so cmdrules[1] appears as
// 4294967295, not as 2.
std::vector<Unwritable> unwritable() {
    // Blanks may separate names in members, so its rows refuse a newline and a carriage return at
    // the end but not a space. The NUL row gives std::string the length 3, because without it the
    // text would stop at the NUL and be just "a".
    return {
        {[](Tables &t) { t.users[0].name.reset(); }, "user number 1: name is not set"},
        {[](Tables &t) { t.users[1].name = ""; }, "user number 2: name is empty"},
        {[](Tables &t) { t.users[0].name = "al ice"; }, "user number 1: name " + kBlanks},
        {[](Tables &t) { t.users[0].name = "#alice"; }, "user \"#alice\": name begins with \"#\""},
        {[](Tables &t) { t.users[0].name = "[groups]x"; },
         "user \"[groups]x\": name begins with a section header"},
        {[](Tables &t) { t.users[0].text2.reset(); }, "user \"alice\": text2 is not set"},
        {[](Tables &t) { t.users[1].text1 = ""; }, "user \"bob\": text1 is empty"},
        {[](Tables &t) { t.users[0].text3 = "Alice\tSmith"; }, "user \"alice\": text3 " + kBlanks},
        {[](Tables &t) { t.users[0].text1 = "a\rb"; }, "user \"alice\": text1 " + kBlanks},
        {[](Tables &t) { t.users[0].text1 = "a\nb"; }, "user \"alice\": text1 " + kBlanks},
        {[](Tables &t) { t.users[0].text1 = std::string("a\0b", 3); },
         "user \"alice\": text1 " + kBlanks},
        {[](Tables &t) { t.users[0].text1 = std::string(kLinePiece, 'x'); },
         "user \"alice\": the record is longer than 8191 characters"},
        {[](Tables &t) { t.groups[0].name = "[cmdrules]"; },
         "group \"[cmdrules]\": name begins with a section header"},
        {[](Tables &t) { t.groups[1].name = "#g"; }, "group \"#g\": name begins with \"#\""},
        {[](Tables &t) { t.groups[0].members.reset(); }, "group \"admin\": members is not set"},
        {[](Tables &t) { t.groups[0].members = ""; }, "group \"admin\": members is empty"},
        {[](Tables &t) { t.groups[0].members = "alice\nbob"; },
         "group \"admin\": members contains a newline or NUL"},
        {[](Tables &t) { t.groups[0].members = "alice bob\r"; },
         "group \"admin\": members ends with a carriage return"},
        {[](Tables &t) { t.users[1].name = "alice"; },
         "user \"alice\": name is used by another user"},
        {[](Tables &t) { t.groups[1].name = "admin"; },
         "group \"admin\": name is used by another group"},
        {[](Tables &t) { t.cmdrules[0].group = "ad min"; }, "command rule 1: group " + kBlanks},
        {[](Tables &t) { t.cmdrules[0].ops.reset(); }, "command rule 1: ops is not set"},
        {[](Tables &t) { t.cmdrules[1].ops = "bad"; },
         "command rule 4294967295: ops \"bad\" is not a valid cmdOperationType"},
        {[](Tables &t) { t.cmdrules[0].action = 3; },
         "command rule 1: action 3 is not accept, reject or accept_log"},
        {[](Tables &t) { t.cmdrules[1].index = 1; },
         "command rule 1: index is used by another rule"},
        {[](Tables &t) { t.datarules[0].text3 = ""; }, "data rule 5: text3 is empty"},
        {[](Tables &t) { t.datarules[0].action = -1; },
         "data rule 5: action -1 is not accept, reject or accept_log"},
        {[](Tables &t) { t.datarules[0].ops = "bad"; },
         "data rule 5: ops \"bad\" is not a valid dataOperationType"},
        {[](Tables &t) { *t.datarules.add() = t.datarules[0]; },
         "data rule 5: index is used by another rule"},
    };
}

TEST_F(AaaStoreRefusal, EverySaveRefusesUnwritableTablesAndWritesNothing) {
    // Must be set before the loop: the two rows with ops "bad" expect that text to be refused as
    // an invalid type.
    aaa_set_ops_check(ops_not_bad);
    write_file(path("aaa.conf"), "original");
    for (const Unwritable &u : unwritable()) {
        SCOPED_TRACE(u.message);
        Tables t = sample_tables();
        u.change(t);
        aaa_tables() = t;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(aaa_prepare(), QUORZ_ERR);
        EXPECT_EQ(aaa_error_text(), u.message);
        EXPECT_EQ(aaa_checkpoint_add(), QUORZ_ERR);
        EXPECT_EQ(aaa_error_text(), u.message);
        EXPECT_EQ(aaa_startup_copy(), QUORZ_ERR);
        EXPECT_EQ(aaa_error_text(), u.message);
        // One "Return err" line is due from each of the three operations above. The aaa_save call
        // comes after the capture has ended and reports failure as -1 instead of QUORZ_ERR.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Return err\nReturn err\nReturn err\n");
        EXPECT_EQ(aaa_save(path("other").c_str()), -1);
        // The targets must not exist at all; even an empty file would mean that a save opened its
        // output before checking the tables.
        EXPECT_FALSE(file_exists(aaa_prep_path()));
        EXPECT_FALSE(file_exists(aaa_ckp_path()));
        EXPECT_FALSE(file_exists(aaa_startup_path()));
        EXPECT_FALSE(file_exists(path("other")));
        // A refusal must also leave the tables in memory as they were, bad record included.
        EXPECT_TRUE(aaa_tables() == t);
    }
    EXPECT_EQ(read_file(path("aaa.conf")), "original");
}

// A refused prepare leaves an earlier prep file as it was.
TEST_F(AaaStoreRefusal, RefusedPrepareKeepsAnEarlierPrepFile) {
    aaa_tables() = sample_tables();
    ASSERT_EQ(aaa_prepare(), QUORZ_OK);
    std::string prepared = read_file(aaa_prep_path());
    aaa_add_user()->name = "carol";  // created, not yet filled in
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(aaa_prepare(), QUORZ_ERR);
    ::testing::internal::GetCapturedStderr();
    // The new user has a name, so it is quoted instead of numbered, and text1 is the field
    // reported although the other texts were not filled in either.
    EXPECT_STREQ(aaa_error_text(), "user \"carol\": text1 is not set");
    EXPECT_EQ(read_file(aaa_prep_path()), prepared);
}

// Blanks and tabs are fine inside members; the refusal is about what the
// file cannot carry, not about unusual texts.
TEST_F(AaaStoreRefusal, WritableOddTextsAreSaved) {
    aaa_set_ops_check(ops_not_bad);
    Tables t = sample_tables();
    // The carriage return here is inside the text and so passes; "alice bob\r" in the table above
    // is refused because it ends with one.
    t.groups[0].members = "\t alice\r\tbob  ";
    t.users[0].text1 = "#hash\v";
    // A section's own header is accepted as a name in that section, while "[groups]x" for a user
    // and "[cmdrules]" for a group are refused above.
    t.users[1].name = "[users]";
    t.groups[1].name = "[groups]";
    aaa_tables() = t;
    EXPECT_EQ(aaa_prepare(), QUORZ_OK) << aaa_error_text();
    EXPECT_EQ(aaa_load(aaa_prep_path().c_str()), 1);
    EXPECT_TRUE(aaa_tables() == t);
}

TEST_F(AaaStoreRefusal, FullTablesRefuseAnotherRecord) {
    struct Case {
        std::function<bool()> add;
        std::function<std::size_t()> size;
        std::size_t capacity;
        const char *message;
    };
    Tables &t = aaa_tables();
    const Case cases[] = {
        {[] { return aaa_add_user() != nullptr; }, [&] { return t.users.size(); }, 1024,
         "too many users (at most 1024)"},
        {[] { return aaa_add_group() != nullptr; }, [&] { return t.groups.size(); }, 32,
         "too many groups (at most 32)"},
        {[] { return aaa_add_cmdrule() != nullptr; }, [&] { return t.cmdrules.size(); }, 1024,
         "too many command rules (at most 1024)"},
        {[] { return aaa_add_datarule() != nullptr; }, [&] { return t.datarules.size(); }, 1024,
         "too many data rules (at most 1024)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Counts on the tables being empty at the start: with 32 groups allowed, adds 1 to 32 must
        // succeed and the 33rd must fail.
        for (std::size_t i = 0; i < c.capacity; ++i) ASSERT_TRUE(c.add());
        EXPECT_FALSE(c.add());
        EXPECT_FALSE(c.add());
        EXPECT_EQ(c.size(), c.capacity);
        EXPECT_STREQ(aaa_error_text(), c.message);
    }
    // A record added through the store starts with every field 0 or unset.
    t.clear();
    // Needs the clear above, since a full table would return a null pointer to dereference here.
    EXPECT_TRUE(*aaa_add_cmdrule() == CmdRule{});
    EXPECT_TRUE(*aaa_add_group() == Group{});
    EXPECT_FALSE(t.groups[0].name.has_value());
}

}  // namespace
}  // namespace aaa_test
