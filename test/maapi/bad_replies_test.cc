// Replies of the wrong shape for the operations that decode them, and
// allocations failing at every point of every operation: the operation's
// failure result with the right code, nothing left to release (LeakSanitizer
// checks), never a crash or a read past the reply.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/alloc.h"
#include "cases.h"
#include "wire/ops.h"

namespace {

using mtest::Case;

const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("maapi_bad_replies_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    quorz_debug_stream = std::fopen("/dev/null", "w");  // INTERNAL ERROR reports
    return true;
}();

const Case &row(const std::string &name) {
    for (const Case &c : mtest::cases())
        if (name == c.name) return c;
    throw std::invalid_argument("no row " + name);
}

mtest::Outcome run_with(const Case &c, const mtest::Reply &reply) {
    mtest::Link link;
    link.serve({{c.request.op, {reply}}}, c.standing);
    mtest::Outcome got = c.run(link.fd());
    link.finish();
    return got;
}

// A list of n integers as text.
std::string ints(int n) {
    std::string s = "[";
    for (int k = 0; k < n; ++k) s += (k ? "," : "") + std::to_string(k);
    return s + "]";
}

TEST(MaapiBadReplies, WrongShapesFailWithTheInternalErrorCode) {
    struct Bad {
        const char *row;
        std::vector<std::string> replies;
        int rv;
        const char *text;  // nullptr: any text
    } bad[] = {
        {"get_user_sessions",
         {"foo", "[1|2]", "[1,foo]", "{}"},
         -1,
         "Unexpected reply to MAAPI_GET_USER_SESSIONS"},
        {"get_user_session",
         {"foo", "{{1,2},5}", "{{5,<<\"b\">>,<<>>,c,2,{1,2,3,4},8,9,<<>>,4},x}"},
         -1,
         nullptr},
        {"get_user_session", {"{1,2,3}"}, -1, "internal protocol error (sz=3)"},
        {"get_user_session_identification", {"foo"}, -1, nullptr},
        {"get_user_session_identification", {"{a,b}"}, -1, "internal protocol error (sz=2)"},
        {"get_user_session_opaque", {"5", "{}", "[]"}, -1, nullptr},
        {"get_authorization_info", {"foo", "{}", "{5}", "{[a|b]}"}, -1, "bad reply data"},
        {"authenticate", {"5", "[<<\"a\">>,5]", "[<<\"a\">>|x]", "foo"}, 0, nullptr},
        {"lock_partial", {"foo", "<<\"9\">>"}, -1, nullptr},
        {"commit_queue_result", {"5", "{a,1}", "{1,b}"}, -1, nullptr},
        {"commit_queue_result", {"{1,2,3}"}, -1, "internal protocol error (sz=3)"},
        {"znt_apply_trans_params",
         {"5", "[{1,2}]", "[{[1|2],{5,<<1>>}}]", "[{[1|2],1}|x]"},
         -1,
         nullptr},
        {"set_delayed_when", {"foo", "[]"}, -1, nullptr},
        {"getcwd", {"5", "[]", "{}"}, -1, nullptr},
        {"getcwd_len", {"{<<\"/a\">>}"}, -1, nullptr},
        {"getcwd_kpath",
         {"5", "[foo]", "[{1,2,3,4,5,6,7,8,9,10}]", ints(21), "[{not_found}]"},
         -1,
         nullptr},
        {"exists", {"<<\"x\">>", "{5,<<1>>}", "true"}, -1, nullptr},
        {"get_elem", {"{5,<<1>>}", "{99,1}", "{1,2,3}", "[1|foo]"}, -1, nullptr},
        {"get_object", {"5", "[1|2]", "[{5,<<1>>}]"}, -1, nullptr},
        {"get_values",
         {"5", "[]", "[{[100|1],1}]", "[{[100|1],1}|x]"},
         -1,
         "Internal error, bad tag value list\n"},
        {"get_values",
         {ints(7), "[1,2,3,4,5,6|x]"},
         -1,
         "Internal error, too many elems in tag value list\n"},
        {"get_values", {"[{1,1},2,3,4,5,6]", "[{[100|1],{5,1}},2,3,4,5,6]"}, -1, nullptr},
        {"get_attrs", {"5", "[{1}]", "[{a,1}]", "[{1,{5,1}}]", "[{1,1}|2]"}, -1, nullptr},
        {"get_case", {"{5,<<1>>}"}, -1, nullptr},
        {"get_int32_elem", {"{5,<<1>>}", "{1,2,3}"}, -1, nullptr},
        {"get_list_elem", {"[1,{5,<<1>>}]"}, -1, nullptr},
        {"path_cs_node without a schema", {"5", "[{}|1]"}, -1, nullptr},
        // Cursors: the reply is checked whole before the cursor moves.
        {"get_next",
         {"{pos}", "{pos,5}", "{pos,{}}", "{pos,{1,2,3,4,5,6,7,8,9,10}}", "[1]",
          "{pos,{{5,<<1>>}}}", "5"},
         -1,
         nullptr},
        {"find_next", {"{pos,{}}", "{pos,{not_found,{5,<<1>>}}}"}, -1, nullptr},
        {"get_objects",
         {"{{pos,{<<\"a\">>}},5}", "{{pos,{<<\"a\">>}},[[1]|x]}"},
         -1,
         "Internal error, bad object list\n"},
        {"get_objects",
         {"{{pos,{<<\"a\">>}},[5]}", "{{pos,5},[]}", "{a,b,c}", "{{pos,{}},[]}",
          "{{pos,{<<\"a\">>}},[[<<\"a\">>],[{5,<<1>>}]]}", "[]"},
         -1,
         nullptr},
        // Queries: counts that the lists do not bear out are refused before
        // anything is allocated.
        {"query_result as strings",
         {"{1,2}", "{a,1,1,0,[[<<\"a\">>]]}", "{0,2,1,0,[[<<\"a\">>]]}", "{0,1,2,0,[[<<\"a\">>]]}",
          "{0,1,1,7,[[1]]}", "{0,2147483647,2147483647,0,[]}", "{0,2147483647,2147483647,1,[[]]}",
          "{0,-1,1,0,[]}", "{0,1,1,0,[[foo]]}", "{0,1,1,0,[[[300]]]}", "{0,1,1,0,[[[1|2]]]}",
          "{0,1,1,0,[<<\"a\">>]}", "{0,4294967296,0,0,[]}"},
         -1,
         "internal protocol error"},
        {"query_result as keypaths",
         {"{0,1,1,1,[[foo]]}", "{0,2,1,1,[[[1]],[[{}|x]]]}"},
         -1,
         nullptr},
        {"query_result as keypaths and values",
         {"{0,1,1,2,[[{[[1|2]]}]]}", "{0,1,1,2,[[{[[1|2]],{5,<<1>>}}]]}"},
         -1,
         nullptr},
        {"query_result as tag values", {"{0,1,1,3,[[{7,1}]]}", "{0,1,1,3,[[5]]}"}, -1, nullptr},
        {"query_result_count", {"foo", "{1}"}, -1, nullptr},
        {"query_start", {"foo", "[]", "<<\"5\">>"}, -1, ""},
        // The other operations.
        {"list_rollbacks",
         {"foo", "[{1,a}]", "[{a,b,c,d}]", "[{1,a,b,c,x}]", "[1|2]", "[5]"},
         -1,
         nullptr},
        {"cli_cmd_to_path", {"<<\"x\">>", "{<<\"a\">>,5}", "{<<\"a\">>}"}, -1, "Bad reply data"},
        {"request_action_str_th", {"foo", "5", "[]"}, -1, "Reply is not a binary"},
        {"request_action", {"5", "[{1,2}]", "[{[1|2],{5,<<1>>}}]"}, -1, nullptr},
        {"znt_get_templates", {"foo", "[5]", "[a|b]"}, -1, nullptr},
        {"znt_apply_template", {"{5,<<1>>}"}, -1, nullptr},
        {"xpath2kpath", {"foo", "[foo]"}, -1, nullptr},
        {"install_crypto_keys",
         {"foo", "{1,2,3}", "{<<1,2,3>>,<<1,2,3,4,5,6,7,8>>,x,x,x,x,x}",
          "{x,x,x,x,<<1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16>>,<<1>>,x}", "{x,x,x,x,x,x,<<1>>}"},
         -1,
         "Bad data for crypto keys"},
        {"mount_children", {"foo", "[1|2]"}, -1, nullptr},
    };
    for (const Bad &b : bad) {
        for (const std::string &reply : b.replies) {
            SCOPED_TRACE(std::string(b.row) + " <- " + reply);
            mtest::Outcome got = run_with(row(b.row), mtest::ok(reply));
            EXPECT_EQ(got.rv, b.rv) << got.text;
            EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL) << got.text;
            if (b.text) EXPECT_STREQ(quorz_lasterr(), b.text);
        }
    }
}

// Replies that are no text for the operations that copy one: a failure
// without an error code, or code 8 for the CLI path commands.
TEST(MaapiBadReplies, TextRepliesOfAnotherKind) {
    struct Bad {
        const char *row;
        int code;
    } bad[] = {{"cli_get", 0},      {"cli_prompt", 0},   {"cli_read_eof", 0},
               {"cli_path_cmd", 8}, {"cli_diff_cmd", 8}, {"cli_diff_cmd_buf", 8}};
    for (const Bad &b : bad) {
        for (const char *reply : {"foo", "5", "[]"}) {
            SCOPED_TRACE(std::string(b.row) + " <- " + reply);
            mtest::Outcome got = run_with(row(b.row), mtest::ok(reply));
            EXPECT_EQ(got.rv, -1) << got.text;
            EXPECT_EQ(quorz_errno, b.code) << got.text;
        }
    }
}

// Stream items of the wrong shape: the exchange fails with code 18, without
// a verdict sent for the item.
TEST(MaapiBadReplies, StreamItemsOfTheWrongShape) {
    struct Bad {
        const char *row;
        std::vector<std::string> items;
    } bad[] = {
        {"iterate",
         {"foo", "{}", "{[foo],1}", "{[[1|2]],{5,<<1>>}}", "{[[1|2]],x,[{a,1}]}",
          "{[[1|2]],x,[{1,{5,<<1>>}}]}", "{[[1|2]],1,undefined,undefined}", "{blah}", "[]",
          "{[[1|2],{1,2,3,4,5,6,7,8,9,10}]}"}},
        {"keypath_diff_iterate",
         {"{[[1|2]],x,undefined,undefined}", "{[[1|2]],1,{5,<<1>>},undefined}",
          "{[[1|2]],5,undefined,{1,{5,<<1>>}}}", "{[[1|2]],6,undefined,{1,{5,<<1>>}}}",
          "{[[1|2]],1,undefined,{5,<<1>>}}", "{[[1|2]],x}",
          // A move without its key tuple, an attribute without its number,
          // an operation that only its low bits would make a move.
          "{[[1|2]],5,undefined,<<\"a\">>}", "{[[1|2]],6,undefined,<<\"a\">>}",
          "{[[1|2]],6,undefined,{x,<<\"a\">>}}", "{[[1|2]],4294967301,undefined,<<\"a\">>}"}},
        {"xpath_eval",
         {"foo", "{}", "{trace,5}", "{bogus,<<\"x\">>}", "{[foo]}", "{[[1|2]],{5,<<1>>}}"}},
        {"xpath_eval_expr at the current position", {"{bogus,<<\"x\">>}"}},
    };
    for (const Bad &b : bad) {
        const Case &c = row(b.row);
        for (const std::string &item : b.items) {
            SCOPED_TRACE(std::string(b.row) + " <- " + item);
            mtest::Link link;
            link.serve({{c.request.op, {mtest::item(item)}}}, c.standing);
            mtest::Outcome got = c.run(link.fd());
            auto sent = link.finish();
            EXPECT_EQ(got.rv, -1) << got.text;
            EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL) << got.text;
            EXPECT_EQ(sent.size(), 1u) << "a verdict answered a bad item";
        }
    }
}

// A reply nested deeper than the decoder takes, and a list longer than its
// frame: refused before any operation sees them.
TEST(MaapiBadReplies, DeepAndOverlongTermsAreRefused) {
    std::string deep(600, '[');
    deep += std::string(600, ']');
    for (const char *name : {"get_elem", "get_values", "getcwd_kpath", "authenticate"}) {
        SCOPED_TRACE(name);
        mtest::Outcome got = run_with(row(name), mtest::ok(deep));
        EXPECT_EQ(got.rv, -1) << got.text;
        EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
    }
}

TEST(MaapiBadReplies, GetValuesLeavesTheQuestionAloneOnFailure) {
    struct Probe {
        const char *reply;
        int code;
        const char *text;
    } probes[] = {
        // The second element asks for C_UINT16 and gets a C_INT32.
        {"[{[1|1],<<\"x\">>},{[1|2],5},{[1|3],1}]", 5, "Returned type 8 is wrong for element 1"},
        // The third element's value does not decode.
        {"[{[1|1],<<\"x\">>},{[1|2],{11,1}},{[1|3],{5,1}}]", 18, "Internal error, Bad term value"},
    };
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.reply);
        mtest::Link link;
        link.answer(MAAPI_GET_VALUES, mtest::ok(p.reply));
        uint16_t storage = 4242;
        quorz_tag_value_t q[3] = {};
        q[0].tag = {1, 1};
        q[0].v.type = C_NOEXISTS;
        q[1].tag = {2, 1};
        q[1].v.type = C_TYPED_PTR;
        q[1].v.val.typed.kind = C_UINT16;
        q[1].v.val.typed.ptr = &storage;
        q[2].tag = {3, 1};
        q[2].v.type = C_NOEXISTS;
        EXPECT_EQ(maapi_get_values(link.fd(), 1, q, 3, "/s"), QUORZ_ERR);
        EXPECT_EQ(quorz_errno, p.code);
        EXPECT_STREQ(quorz_lasterr(), p.text);
        EXPECT_EQ(q[0].v.type, static_cast<uint32_t>(C_NOEXISTS));
        EXPECT_EQ(storage, 4242);
        EXPECT_EQ(q[2].v.type, static_cast<uint32_t>(C_NOEXISTS));
    }
}

// Every row with the nth allocation of the library failing, for every n up
// to the number the row makes: each run either fails with code 20 (8 when
// the path could not be built), or, where the allocation was not needed for
// the result (a diagnostic text), still gives the row's result code.
TEST(MaapiBadReplies, AllocationFailuresAtEveryPoint) {
    namespace mem = quorz::mem::testing;
    long failed_runs = 0;
    for (const Case &c : mtest::cases()) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(std::string(c.name) + " / allocation " + std::to_string(n));
            mtest::Link link;
            link.serve(c.script(), c.standing);
            mem::fail_once(n);
            mtest::Outcome got = c.run(link.fd());
            long made = mem::count();
            mem::reset();
            link.finish();
            if (made < n) {
                EXPECT_EQ(got.text, c.result);
                break;
            }
            ++failed_runs;
            if (got.text == c.result) continue;  // the failure was absorbed
            bool failed = got.rv == -1 &&
                          (quorz_errno == QUORZ_ERR_MALLOC || quorz_errno == QUORZ_ERR_BADPATH);
            if (!failed) EXPECT_EQ(got.rv, std::stoi(c.result)) << got.text;
        }
    }
    // Small replies are read into the term tree's own room, so only the rows
    // whose requests or replies need memory allocate; those are many.
    EXPECT_GE(failed_runs, 20);
}

}  // namespace
