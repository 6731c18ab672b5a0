// Calls the library refuses before anything goes to the daemon, and the
// cursor's life beyond single exchanges: ids, bad replies that leave it in
// place, and the end of a walk.
#include <gtest/gtest.h>
#include <quorz/schema.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/diag.h"
#include "cases.h"
#include "wire/ops.h"

namespace {

// Runs during static initialisation, so before gtest starts a test. Both variables are removed
// ahead of quorz_init so that a value inherited from the shell cannot change what the library
// does.
const bool kInitialised = [] {
    unsetenv("QUORZ_IPC_ACCESS_FILE");
    unsetenv("ZNT_IPC_ACCESS_FILE");
    quorz_init("maapi_usage_test", nullptr, QUORZ_LOG_SILENT, QUORZ_LIB_API_VSN, MAXDEPTH,
               MAXKEYLEN);
    quorz_debug_stream = std::fopen("/dev/null", "w");
    return true;
}();

// Arbitrary transaction handle. The number matters only because the expected requests further down
// are built with the same one.
constexpr int kTh = 17;

// These three callbacks only satisfy the signatures: the calls they go to are refused before a
// walk could start, so what they return is not tested.
int walk_item(quorz_hkeypath_t *, quorz_value_t *, quorz_attr_value_t *, int, void *) {
    return MAAPI_ITER_CONTINUE;
}
int walk_change(quorz_hkeypath_t *, int, quorz_value_t *, quorz_value_t *, void *) {
    return MAAPI_ITER_CONTINUE;
}
int match(quorz_hkeypath_t *, quorz_value_t *, void *) {
    return MAAPI_ITER_CONTINUE;
}

TEST(MaapiUsage, RefusedBeforeAnythingIsSent) {
    // One slash and 8200 letters, 8201 characters in all. It is static because lambdas in the
    // table use it without a capture; a plain local would not compile there.
    static const std::string long_path = "/" + std::string(8200, 'a');
    quorz_value_t bad_value{};
    bad_value.type = C_STR;  // without a text
    // One row per refused call: code is the quorz_errno expected afterwards, text the expected
    // quorz_lasterr, or null where only the code is checked.
    struct Refusal {
        const char *what;
        std::function<int(int)> call;
        int code;
        const char *text;
    } refusals[] = {
        {"find_next type 2",
         [](int fd) {
             maapi_cursor mc{};
             maapi_init_cursor(fd, kTh, &mc, "/l");
             quorz_value_t key{};
             key.type = C_INT32;
             // The result is kept until after the clean-up, but code and message are read later by
             // the loop. The row therefore also needs maapi_destroy_cursor to leave the thread's
             // error as find_next set it.
             int r = maapi_find_next(&mc, 2, &key, 1);
             mc.n = 0;  // an ended cursor: the destroy sends nothing
             maapi_destroy_cursor(&mc);
             return r;
         },
         21, "Invalid find_next type"},
        {"get_next on a cursor never initialised",
         [](int) {
             maapi_cursor mc{};
             return maapi_get_next(&mc);
         },
         21, "Invalid cursor"},
        {"get_objects on a cursor never initialised",
         [](int) {
             maapi_cursor mc{};
             int n = 1;
             quorz_value_t v;
             return maapi_get_objects(&mc, &v, 1, &n);
         },
         21, "Invalid cursor"},
        {"init_cursor of a bad path",
         [](int fd) {
             maapi_cursor mc{};
             return maapi_init_cursor(fd, kTh, &mc, "/a{");
         },
         8, "Bad path </a{>"},
        {"start_phase 3", [](int fd) { return maapi_start_phase(fd, 3, 0); }, 21, "Invalid phase"},
        {"snmp_send_trap of a binding of kind 4",
         [](int fd) {
             // The one row with code 0 and an empty message: this binding kind gives QUORZ_ERR
             // without naming an error.
             quorz_snmp_varbind vb{};
             vb.type = 4;
             return maapi_snmp_send_trap(fd, "a", "b", "c", &vb, 1);
         },
         0, ""},
        {"snmp_send_trap of a value without a term",
         [&](int fd) {
             quorz_snmp_varbind vb{};
             vb.type = QUORZ_SNMP_VARIABLE;
             vb.val = bad_value;
             return maapi_snmp_send_trap(fd, "a", "b", "c", &vb, 1);
         },
         5, "quorz_value_t val.s is NULL for C_STR"},
        {"iterate on a relative path",
         [](int fd) { return maapi_iterate(fd, kTh, walk_item, 0, nullptr, "servers"); }, 8,
         "Bad path <servers>"},
        {"keypath_diff_iterate on a relative path",
         [](int fd) {
             return maapi_keypath_diff_iterate(fd, kTh, walk_change, 0, nullptr, "servers");
         },
         8, "Bad path <servers>"},
        {"xpath_eval at a relative context",
         [](int fd) { return maapi_xpath_eval(fd, kTh, "x", match, nullptr, nullptr, "a"); }, 8,
         "Path is not valid context node <a>"},
        {"xpath_eval_expr at a bad context",
         [](int fd) {
             char *res = nullptr;
             return maapi_xpath_eval_expr(fd, kTh, "x", &res, nullptr, "/a{");
         },
         8, "Bad path to context node</a{>"},
        {"request_action on a relative path",
         [](int fd) {
             quorz_tag_value_t *out = nullptr;
             int n = 0;
             return maapi_request_action(fd, nullptr, 0, &out, &n, 1, "reboot");
         },
         8, "Bad path <reboot> - relative path not allowed"},
        {"request_action_th without a transaction on a relative path",
         [](int fd) {
             quorz_tag_value_t *out = nullptr;
             int n = 0;
             // Handle -1 means that no transaction is given; the path must then start with a
             // slash. The same rule shows in the two other rows that pass -1 as the handle.
             return maapi_request_action_th(fd, -1, nullptr, 0, &out, &n, "reboot");
         },
         8, "Bad path <reboot> - relative path not allowed"},
        {"request_action_str_th of an action text too long",
         [](int fd) {
             char *out = nullptr;
             // The expanded text exceeds what the library takes, and the message quotes the format
             // as written: the expected text holds a literal %s, not the 8201 characters. The
             // save_config row further down does the same.
             return maapi_request_action_str_th(fd, kTh, &out, "%s", "/a", long_path.c_str());
         },
         21, "Bad action <%s>"},
        {"request_action_str_th without a transaction on a relative path",
         [](int fd) {
             char *out = nullptr;
             return maapi_request_action_str_th(fd, -1, &out, "go", "a");
         },
         8, "Bad path <a> - relative path not allowed"},
        {"mount_children without a transaction on a relative path",
         [](int fd) {
             quorz_cs_node node{};
             quorz_cs_node **children = nullptr;
             int n = 0;
             return maapi_mount_children(fd, -1, &node, &children, &n, "mnt");
         },
         8, "Absolute path required when thandle is -1"},
        {"load_config_cmds on a relative path",
         [](int fd) { return maapi_load_config_cmds(fd, kTh, 0, "x", "a"); }, 8, "bad path"},
        {"roll_config on a relative path", [](int fd) { return maapi_roll_config(fd, kTh, "a"); },
         8, "Bad path <a>"},
        {"cli_path_cmd on a relative path",
         [](int fd) {
             char b[8];
             return maapi_cli_path_cmd(fd, kTh, b, sizeof b, 0, "a");
         },
         8, "bad path"},
        {"report_progress_th on a relative path",
         [](int fd) {
             quorz_value_t l{};
             l.type = C_INT32;
             return maapi_report_progress_th(fd, kTh, &l, "m", nullptr, "s");
         },
         8, "Service path must be absolute"},
        {"report_progress_th of a level without a term",
         [&](int fd) { return maapi_report_progress_th(fd, kTh, &bad_value, "m", nullptr, "/s"); },
         5, "quorz_value_t val.s is NULL for C_STR"},
        {"znt_write_service_log_entry on a bad path",
         [](int fd) {
             quorz_value_t l{};
             l.type = C_INT32;
             return maapi_znt_write_service_log_entry(fd, "m", &l, &l, "/s{");
         },
         8, "Bad service path </s{>"},
        {"save_config of a path text too long",
         [](int fd) { return maapi_save_config(fd, kTh, 0x100, "%s", long_path.c_str()); }, 8,
         "Bad path <%s>"},
        {"query_result without a place for it",
         [](int fd) { return maapi_query_result(fd, 1, nullptr); }, 21, nullptr},
        {"query_start_sort with sort texts missing",
         [](int fd) {
             return maapi_query_start_sort(fd, kTh, "/x", nullptr, 0, 0, 0, 0, nullptr, 2, nullptr);
         },
         21, nullptr},
        {"disconnect_sockets with a negative count",
         [](int fd) { return maapi_disconnect_sockets(fd, nullptr, -1); }, 21, nullptr},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        // A fresh link for each row, so the unread count below covers this call alone and bytes
        // sent by one row cannot be blamed on the next.
        mtest::Link link;
        EXPECT_EQ(r.call(link.fd()), QUORZ_ERR);
        EXPECT_EQ(quorz_errno, r.code);
        if (r.text) EXPECT_STREQ(quorz_lasterr(), r.text);
        EXPECT_EQ(link.unread(), 0u) << "something was sent";
    }
}

// A reply the cursor cannot take leaves it where it was: the next step sends
// the same position again. The destroy leaves the thread's error alone.
TEST(MaapiCursor, ABadReplyLeavesTheCursorInPlace) {
    mtest::Link link;
    // The position expected in both get_next requests. Its 7 is the cursor id set by hand below;
    // the destroy request carries the same 7 alone.
    const char *first = "{first,[l],7,0,''}";
    // Three replies in order: one with an empty key tuple, which get_next refuses, one with the
    // single key 3, and an error to the destroy. Each is tied to the operation it answers.
    link.serve({{MAAPI_GET_NEXT, {mtest::ok("{pos,{}}")}},
                {MAAPI_GET_NEXT, {mtest::ok("{{pos,1},{3}}")}},
                {MAAPI_DESTROY_CURSOR, {mtest::error(1, "<<\"gone\">>")}}});
    maapi_cursor mc{};
    ASSERT_EQ(maapi_init_cursor(link.fd(), kTh, &mc, "/l"), QUORZ_OK);
    // init_cursor sends no request, as the count of three below shows, so no daemon has handed out
    // an id; a known one is set here instead.
    mc.cursor_id = 7;
    EXPECT_EQ(maapi_get_next(&mc), QUORZ_ERR);
    EXPECT_EQ(quorz_errno, QUORZ_ERR_INTERNAL);
    // n is still -1: not 0, which would mark the cursor as ended and make the destroy send
    // nothing, and not a count of keys.
    EXPECT_EQ(mc.n, -1);
    ASSERT_EQ(maapi_get_next(&mc), QUORZ_OK);
    ASSERT_EQ(mc.n, 1);
    EXPECT_EQ(mc.keys[0].val.i32, 3);
    // A marker value: the daemon answers the destroy with error code 1, so a destroy that recorded
    // it would turn 99 into 1.
    quorz_set_errno(99);
    maapi_destroy_cursor(&mc);
    EXPECT_EQ(quorz_errno, 99);
    EXPECT_EQ(mc.n, 0);
    auto sent = link.finish();
    ASSERT_EQ(sent.size(), 3u);
    // Both requests must read the same, since the refused first reply moved nothing. Had it
    // advanced the cursor, sent[1] would no longer start from 'first'.
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(mtest::Request::parse(sent[k], true).text(),
                  mtest::expected_text({MAAPI_GET_NEXT, kTh, false, first}));
    }
    EXPECT_EQ(mtest::Request::parse(sent[2], true).text(),
              mtest::expected_text({MAAPI_DESTROY_CURSOR, kTh, false, "7"}));
}

// A walk suspended and never resumed: nothing of it stays behind in the
// library (LeakSanitizer checks), and the socket is the application's to
// give up.
TEST(MaapiIterate, ASuspendedWalkLeftAloneHoldsNothing) {
    mtest::Link link;
    link.serve({{MAAPI_DIFF_ITER,
                 {mtest::item("{[[1|2],{<<\"k\">>},[1|3]],5,{11,1},{<<\"a\">>,[1,2]}}"),
                  mtest::item("{return}")}}});
    auto suspend = [](quorz_hkeypath_t *, int, quorz_value_t *, quorz_value_t *, void *) {
        return MAAPI_ITER_SUSPEND;
    };
    EXPECT_EQ(maapi_diff_iterate(link.fd(), kTh, suspend, 0, nullptr), QUORZ_OK);
    // One request only: suspending by itself sends no verdict to the daemon.
    EXPECT_EQ(link.finish().size(), 1u);
}

// Iteration holds the socket while suspended; a suspended walk given up by
// stopping sends the stop and returns at once.
TEST(MaapiIterate, ResumingWithAStopEndsTheWalk) {
    mtest::Link link;
    // The second entry has no replies: the daemon takes the verdict and stays silent, so a resume
    // that waited for an answer would not get one.
    link.serve({{MAAPI_ITERATE, {mtest::item("{[[1|2]],undefined,undefined}")}},
                {mtest::verdict(1).op, {}}});
    auto suspend = [](quorz_hkeypath_t *, quorz_value_t *, quorz_attr_value_t *, int, void *) {
        return MAAPI_ITER_SUSPEND;
    };
    EXPECT_EQ(maapi_iterate(link.fd(), kTh, suspend, 0, nullptr, "/a"), QUORZ_OK);
    EXPECT_EQ(maapi_iterate_resume(link.fd(), MAAPI_ITER_STOP, nullptr, nullptr), QUORZ_OK);
    // The stop has already ended the walk. A further resume still gives QUORZ_OK and sends
    // nothing, since only two requests are counted below.
    EXPECT_EQ(maapi_iterate_resume(link.fd(), MAAPI_ITER_SUSPEND, nullptr, nullptr), QUORZ_OK);
    auto sent = link.finish();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(mtest::Request::parse(sent[1], false).text(),
              mtest::expected_text(mtest::verdict(1)));
}

}  // namespace
