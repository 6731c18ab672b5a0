// Rows of loading, saving and rolling back configuration, and of actions.
#include "case_util.h"
#include "wire/ops.h"

namespace mtest {

namespace {

// Gives the rows a way to reach maapi_vsave_config with ordinary arguments. The row using it
// passes "server", with no leading slash, which is why its request is expected to be relative.
int v_save_config(int fd, int th, int flags, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = maapi_vsave_config(fd, th, flags, fmt, ap);
    va_end(ap);
    return r;
}

// Reads the first n entries, so n must be the number the call filled, not the room offered. The
// last two texts are quoted to show when they are empty. The first three are not, so an entry with
// empty ones gives a run of spaces, as in "13    -1 '' ''".
std::string rollbacks_text(const maapi_rollback_entry *e, int n) {
    std::string s = std::to_string(n);
    for (int k = 0; k < n; ++k)
        s += str(" |", e[k].nr, e[k].info1, e[k].info2, e[k].info3, e[k].nr2,
                 "'" + std::string(e[k].info4) + "'", "'" + std::string(e[k].info5) + "'");
    return s;
}

// Builds a row whose only differences are the room offered and the reply. The name and result are
// stored as pointers and must outlive the row, as string literals do. The count is captured by
// value because the lambda runs long after this function has returned.
Case rollbacks_row(const char *name, int count, const char *reply, const char *result) {
    return {name,
            {MAAPI_LIST_ROLLBACK, kNone, false, nullptr},
            ok(reply),
            [count](int fd) {
                // The library is told there is room for count entries, so a row must not pass more
                // than 5.
                maapi_rollback_entry e[5];
                // Filling the entries with 'z' means that a -1 or an empty text in the result was
                // written by the library and was not there by chance.
                std::memset(e, 'z', sizeof e);
                // The count is copied because the call overwrites it with the number filled. Each
                // run of the row thus starts from the same room: 3 becomes 2, 5 becomes 4 and 1
                // becomes 0.
                int n = count;
                int r = maapi_list_rollbacks(fd, e, &n);
                // After a failure the entries may still be all 'z' with no terminator, so they are
                // read only when the call succeeded.
                return with(r, r == QUORZ_OK ? rollbacks_text(e, n) : "");
            },
            result};
}

// Describes the values and releases them, so the caller must not touch the pointer afterwards.
// With the null pointer and -1 that the rows start from, the loop makes no pass, freeing null does
// nothing, and the text is "-1".
std::string values_text(quorz_tag_value_t *values, int n) {
    std::string s = std::to_string(n);
    for (int k = 0; k < n; ++k) {
        // The value has to be described before the next line frees what it holds. Only the tag of
        // the pair is printed: {[1|3],<<"done">>} becomes "3=C_BUF:done".
        s += " " + std::to_string(values[k].tag.tag) + "=" + show(values[k].v);
        quorz_free_value(&values[k].v);
    }
    // The array goes last, since the values inside it had to be released first.
    std::free(values);
    return s;
}

// The entries have seven, five and four elements, to cover the optional tail. Missing elements
// must read as -1 for nr2 and as empty texts. The first entry also mixes an atom, b, with
// binaries. Five entries are one more than the largest row can fill, so 14 never shows up.
const char *kRollbacks =
    "[{10,<<\"a\">>,b,<<\"c\">>,20,<<\"d\">>,<<\"e\">>},{11,<<\"x\">>,<<\"y\">>,<<\"z\">>,21},"
    "{12,<<\"p\">>,<<\"q\">>,<<\"r\">>},{13,<<>>,<<>>,<<>>},{14,<<>>,<<>>,<<>>}]";

}  // namespace

// A number in the reply comes back as the result, as with the 7 of load_config, while the reply
// {x} to load_config_cmds gives 0. The save_config rows show that flags change how the path
// travels: with 2 it is sent as a parsed list, with 0x102 as the text "/servers/server{www}". A
// null path and an empty one both become [].
std::vector<Case> config_cases() {
    return {
        {"load_config",
         {MAAPI_LOAD_CONFIG, kTh, false, "4"},
         ok("7"),
         [](int fd) { return rv(maapi_load_config(fd, kTh, 4)); },
         "7"},
        {"load_config_result",
         {MAAPI_LOAD_CONFIG_RESULT, kNone, false, "7"},
         ok(),
         [](int fd) { return rv(maapi_load_config_result(fd, 7)); },
         "0"},
        {"load_config_file",
         {MAAPI_LOAD_CONFIG_FILE, kTh, false, "{4,<<\"/tmp/c.xml\">>}"},
         ok(),
         [](int fd) { return rv(maapi_load_config_file(fd, kTh, 4, "/tmp/c.xml")); },
         "0"},
        {"load_config_cmds",
         {MAAPI_LOAD_CONFIG_CMDS, kTh, false, "{[servers,server,{<<\"www\">>}],1,<<\"port 80\">>}"},
         ok("3"),
         [](int fd) {
             // The commands come before the path in the call but last in the request. "www" fills
             // the %s and arrives as the key {<<"www">>}.
             return rv(maapi_load_config_cmds(fd, kTh, 1, "port 80", "/servers/server{%s}", "www"));
         },
         "3"},
        {"load_config_cmds at the top",
         {MAAPI_LOAD_CONFIG_CMDS, kTh, false, "{[],1,<<\"a\">>}"},
         ok("{x}"),
         [](int fd) { return rv(maapi_load_config_cmds(fd, kTh, 1, "a", "")); },
         "0"},
        {"save_config",
         {MAAPI_SAVE_CONFIG, kTh, false, "{[servers,server,{<<\"www\">>}],2}"},
         ok("11"),
         [](int fd) { return rv(maapi_save_config(fd, kTh, 2, "/servers/server{%s}", "www")); },
         "11"},
        {"save_config on a relative path",
         {MAAPI_SAVE_CONFIG, kTh, true, "{[server],2}"},
         ok("12"),
         [](int fd) { return rv(v_save_config(fd, kTh, 2, "server")); },
         "12"},
        {"save_config of a path text",
         {MAAPI_SAVE_CONFIG, kTh, false, "{<<\"/servers/server{www}\">>,258}"},
         ok("13"),
         [](int fd) { return rv(maapi_save_config(fd, kTh, 0x102, "/servers/server{%s}", "www")); },
         "13"},
        {"save_config of everything",
         {MAAPI_SAVE_CONFIG, kTh, false, "{[],0}"},
         ok("14"),
         [](int fd) { return rv(maapi_save_config(fd, kTh, 0, nullptr)); },
         "14"},
        {"save_config_result",
         {MAAPI_SAVE_CONFIG_RESULT, kNone, false, "11"},
         ok(),
         [](int fd) { return rv(maapi_save_config_result(fd, 11)); },
         "0"},
        {"roll_config",
         {MAAPI_ROLL_CONFIG, kTh, false, "[servers]"},
         ok("15"),
         [](int fd) { return rv(maapi_roll_config(fd, kTh, "/servers")); },
         "15"},
        {"roll_config of everything",
         {MAAPI_ROLL_CONFIG, kTh, false, "[]"},
         ok("16"),
         [](int fd) { return rv(maapi_roll_config(fd, kTh, "")); },
         "16"},
        {"roll_config_result",
         {MAAPI_ROLL_CONFIG_RESULT, kNone, false, "15"},
         ok(),
         [](int fd) { return rv(maapi_roll_config_result(fd, 15)); },
         "0"},
        {"load_rollback",
         {MAAPI_LOAD_ROLLBACK, kTh, false, "3"},
         ok(),
         [](int fd) { return rv(maapi_load_rollback(fd, kTh, 3)); },
         "0"},
        {"load_rollback_fixed",
         {MAAPI_LOAD_ROLLBACK, kTh, false, "{fixed,10009}"},
         ok(),
         [](int fd) { return rv(maapi_load_rollback_fixed(fd, kTh, 10009)); },
         "0"},
        // At most count - 1 entries are filled.
        rollbacks_row("list_rollbacks", 3, kRollbacks,
                      "0 2 | 10 a b c 20 'd' 'e' | 11 x y z 21 '' ''"),
        rollbacks_row("list_rollbacks of four-element entries", 5, kRollbacks,
                      "0 4 | 10 a b c 20 'd' 'e' | 11 x y z 21 '' '' | 12 p q r -1 '' '' | "
                      "13    -1 '' ''"),
        rollbacks_row("list_rollbacks into one slot", 1, kRollbacks, "0 0"),
        rollbacks_row("list_rollbacks of none", 5, "[]", "0 0"),
        {"get_stream_progress",
         {MAAPI_GET_STREAM_PROGRESS, kNone, false, "7"},
         ok("50"),
         [](int fd) { return rv(maapi_get_stream_progress(fd, 7)); },
         "50"},

        // --- Actions ---
        {"request_action",
         {MAAPI_REQUEST_ACTION, kNone, false,
          "{{hxml,[{[1|2],5}]},[servers,server,{<<\"www\">>},reboot],99}"},
         ok("[{[1|3],<<\"done\">>},{[1|4],start}]"),
         [](int fd) {
             quorz_tag_value_t params[] = {tv(1, 2, i32(5))};
             // Null and -1 are what values_text can handle if the call fails without setting them.
             // They also prove that a 0 in a result was written by the call.
             quorz_tag_value_t *out = nullptr;
             int n = -1;
             // The 99 precedes the path in the call and ends the request. In the answer the atom
             // start becomes a C_XMLBEGIN value for tag 4.
             int r = maapi_request_action(fd, params, 1, &out, &n, 99, "/servers/server{%s}/reboot",
                                          "www");
             return with(r, values_text(out, n));
         },
         "0 2 3=C_BUF:done 4=C_XMLBEGIN:tag<4>"},
        {"request_action_th on a relative path",
         {MAAPI_REQUEST_ACTION_TH, kTh, true, "{{hxml,[]},[reboot]}"},
         ok("[]"),
         [](int fd) {
             quorz_tag_value_t *out = nullptr;
             int n = -1;
             // No parameters, given as null and 0, are sent as an empty list. The empty answer
             // must turn n from -1 into 0.
             int r = maapi_request_action_th(fd, kTh, nullptr, 0, &out, &n, "reboot");
             return with(r, values_text(out, n));
         },
         "0 0"},
        {"request_action_th without an answer",
         {MAAPI_REQUEST_ACTION_TH, kTh, false, "{{hxml,[{[1|2],leaf}]},[a]}"},
         ok(),
         [](int fd) {
             quorz_value_t leaf{};
             // A value of this type has no content to send, so it travels as the atom leaf.
             leaf.type = C_XMLTAG;
             quorz_tag_value_t params[] = {tv(1, 2, leaf)};
             quorz_tag_value_t *out = nullptr;
             int n = -1;
             // A reply with no term at all must give the same outcome as an empty list: success
             // and n set to 0.
             int r = maapi_request_action_th(fd, kTh, params, 1, &out, &n, "/a");
             return with(r, values_text(out, n));
         },
         "0 0"},
        {"request_action_str_th",
         {MAAPI_REQUEST_ACTION_STR_TH, kTh, false,
          "{[servers,server,{<<\"www\">>},ping],<<\"ping www\">>}"},
         ok("<<\"done\\n\">>"),
         [](int fd) {
             char *out = nullptr;
             // One argument serves both formats: "www" completes the command "ping www" and also
             // the key in the path.
             int r = maapi_request_action_str_th(fd, kTh, &out, "ping %s",
                                                 "/servers/server{%s}/ping", "www");
             // The text is copied before the output is freed. The newline at the end of "done\n"
             // is expected to be gone.
             std::string s = "'" + text(out) + "'";
             std::free(out);
             return with(r, s);
         },
         "0 'done'"},
        {"request_action_str_th without a newline",
         {MAAPI_REQUEST_ACTION_STR_TH, kTh, true, "{[ping],<<\"ping\">>}"},
         ok("<<\"x\">>"),
         [](int fd) {
             char *out = nullptr;
             // Output with no newline at its end must come back whole, so nothing but a newline
             // may be dropped.
             int r = maapi_request_action_str_th(fd, kTh, &out, "ping", "ping");
             std::string s = "'" + text(out) + "'";
             std::free(out);
             return with(r, s);
         },
         "0 'x'"},
    };
}

}  // namespace mtest
