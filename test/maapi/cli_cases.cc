// Rows of the CLI operations and the messages to users.
#include "case_util.h"
#include "wire/ops.h"

namespace mtest {

namespace {

// The row for maapi_cli_vprintf needs a va_list, which a lambda cannot build from plain arguments,
// so this variadic function builds one. The result is held in r because va_end has to run after
// the call and before the return.
int v_cli_printf(int fd, int usid, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = maapi_cli_vprintf(fd, usid, fmt, ap);
    va_end(ap);
    return r;
}

// A text longer than the formatting buffer, and its request.
const std::string &long_text() {
    // The string is static so that the returned reference stays valid for the whole run. It is
    // built once, on first use, which also means no order of initialisation between source files
    // matters to the rows.
    static const std::string text(9000, 'x');
    return text;
}
// Expected::term is a bare pointer that owns nothing, so the text behind it must outlive the row;
// the static string sees to that. The "!" before the closing quote comes from the row's "%s!"
// format, making the expected binary 9001 bytes: a request cut at the formatting buffer would not
// match.
const char *long_request() {
    static const std::string term = "{5,<<\"" + long_text() + "!\">>}";
    return term.c_str();
}

// A buffer of 8 'z' and its text after the call.
struct Buffer {
    // Eight letters and the terminator fill all nine bytes. A call that writes nothing leaves
    // "zzzzzzzz" to be read, which tells an untouched buffer apart from one set to the empty
    // string.
    char b[9] = "zzzzzzzz";
    // The length is bounded by the array, so the read ends after nine bytes even when a call has
    // overwritten the terminator and put none of its own.
    std::string text() const { return std::string(b, strnlen(b, sizeof b)); }
};

}  // namespace

// Each row sets only the first five members of Case. The others keep their defaults, so a row is
// one request with one reply, and a closed socket must give QUORZ_EOF. The lambdas also run
// against failing replies, so whatever they describe after the call has to be readable even if the
// library wrote nothing; the prefilled Buffer gives them that.
std::vector<Case> cli_cases() {
    return {
        {"cli_write",
         {MAAPI_CLI_WRITE, kNone, false, "{5,<<97,0,98>>}"},
         ok(),
         [](int fd) { return rv(maapi_cli_write(fd, 5, "a\0b", 3)); },
         "0"},
        {"cli_printf",
         {MAAPI_CLI_WRITE, kNone, false, "{5,<<\"x-3\">>}"},
         ok(),
         [](int fd) { return rv(maapi_cli_printf(fd, 5, "%s-%d", "x", 3)); },
         "0"},
        {"cli_vprintf of a text longer than its buffer",
         {MAAPI_CLI_WRITE, kNone, false, long_request()},
         ok(),
         [](int fd) { return rv(v_cli_printf(fd, 5, "%s!", long_text().c_str())); },
         "0"},
        {"cli_cmd",
         {MAAPI_CLI_CMD, kNone, false, "{5,<<\"show\">>,0,<<>>}"},
         ok(),
         [](int fd) { return rv(maapi_cli_cmd(fd, 5, "show x", 4)); },
         "0"},
        {"cli_cmd_flags",
         {MAAPI_CLI_CMD, kNone, false, "{5,<<\"show\">>,2,<<>>}"},
         ok(),
         [](int fd) { return rv(maapi_cli_cmd_flags(fd, 5, "show", 4, 2)); },
         "0"},
        {"cli_cmd_text",
         {MAAPI_CLI_CMD, kNone, false, "{5,<<\"load\">>,2,<<\"a b\">>}"},
         ok(),
         [](int fd) { return rv(maapi_cli_cmd_text(fd, 5, "load", 4, 2, "a b", 3)); },
         "0"},
        {"cli_cmd_list",
         {MAAPI_CLI_CMD, kNone, false, "{5,<<\"load\">>,0,[<<\"a\">>,<<\"b\">>]}"},
         ok(),
         [](int fd) {
             // The array has no null entry at its end; the count of 2 passed with it is what
             // bounds the list.
             const char *texts[] = {"a", "b"};
             return rv(maapi_cli_cmd_list(fd, 5, "load", 4, 0, texts, 2));
         },
         "0"},
        {"cli_cmd_io_text",
         {MAAPI_CLI_CMD_IO, kNone, false, "{5,<<\"run\">>,1,<<\"in\">>}"},
         ok("44"),
         [](int fd) { return rv(maapi_cli_cmd_io_text(fd, 5, "run", 3, 1, "in", 2)); },
         "44"},
        {"cli_cmd_io_list",
         {MAAPI_CLI_CMD_IO, kNone, false, "{5,<<\"run\">>,1,[]}"},
         ok("45"),
         [](int fd) { return rv(maapi_cli_cmd_io_list(fd, 5, "run", 3, 1, nullptr, 0)); },
         "45"},
        {"cli_cmd_io_result",
         {MAAPI_CLI_CMD_IO_RESULT, kNone, false, "44"},
         ok(),
         [](int fd) { return rv(maapi_cli_cmd_io_result(fd, 44)); },
         "0"},
        {"cli_set",
         {MAAPI_CLI_SET, kNone, false, "{5,<<\"paginate\">>,<<\"false\">>}"},
         ok(),
         [](int fd) { return rv(maapi_cli_set(fd, 5, "paginate", "false")); },
         "0"},
        {"cli_get",
         {MAAPI_CLI_GET, kNone, false, "{5,<<\"paginate\">>}"},
         ok("<<\"false\">>"),
         [](int fd) {
             Buffer b;
             // The size of 4 includes the terminator, so of the five letters in "false" three are
             // kept and the result reads "0 fal".
             int r = maapi_cli_get(fd, 5, "paginate", b.b, 4);
             return with(r, b.text());
         },
         "0 fal"},
        {"cli_prompt",
         {MAAPI_CLI_PROMPT, kNone, false, "{5,<<\"name? \">>,[],true,infinity}"},
         ok("<<\"abcdefghij\">>"),
         [](int fd) {
             Buffer b;
             // The size goes both ways: 4 is the room offered, and after the call it holds the
             // full length of the answer. "abcdefghij" therefore leaves "abc" in the buffer and 10
             // in size, which lets a caller detect the cut.
             int size = 4;
             int r = maapi_cli_prompt(fd, 5, "name? ", 1, b.b, &size);
             // The call has its own statement above so that size is read only after the library
             // has updated it.
             return with(r, str(b.text(), size));
         },
         "0 abc 10"},
        {"cli_prompt_timeout",
         {MAAPI_CLI_PROMPT, kNone, false, "{5,<<\"pw: \">>,[],false,30000}"},
         ok("<<\"s\">>"),
         [](int fd) {
             Buffer b;
             // With no room at all, not even a terminator may be written, so the buffer must still
             // read "zzzzzzzz". The size is nevertheless set to 1, the length of "s".
             int size = 0;
             // The timeout of 30 is sent as 30000, and the echo argument 0 as false. Calls without
             // a timeout send infinity in that place.
             int r = maapi_cli_prompt_timeout(fd, 5, "pw: ", 0, 30, b.b, &size);
             return with(r, str(b.text(), size));
         },
         "0 zzzzzzzz 1"},
        {"cli_choice_prompt",
         {MAAPI_CLI_PROMPT, kNone, false,
          "{5,<<\"ok? \">>,[<<\"yes\">>,<<\"no\">>],true,infinity}"},
         ok("<<\"yes\">>"),
         [](int fd) {
             Buffer b;
             const char *choices[] = {"yes", "no"};
             // There is no echo argument here, yet the request must carry true. The choices fill
             // the list that the plain prompts send empty.
             int r = maapi_cli_choice_prompt(fd, 5, "ok? ", choices, 2, b.b, sizeof b.b);
             return with(r, b.text());
         },
         "0 yes"},
        {"cli_choice_prompt_timeout",
         {MAAPI_CLI_PROMPT, kNone, false, "{5,<<\"ok? \">>,[<<\"y\">>],true,2000}"},
         ok("<<\"y\">>"),
         [](int fd) {
             Buffer b;
             const char *choices[] = {"y"};
             // The 1 counts the choices and the 2 is the timeout, sent as 2000.
             int r = maapi_cli_choice_prompt_timeout(fd, 5, "ok? ", choices, 1, 2, b.b, sizeof b.b);
             return with(r, b.text());
         },
         "0 y"},
        {"cli_read_eof",
         {MAAPI_CLI_READ_EOF, kNone, false, "{5,true,infinity}"},
         ok("<<\"line\\n\">>"),
         [](int fd) {
             Buffer b;
             // The newline that ends the answer is kept, unlike in the output of
             // maapi_request_action_str_th.
             int r = maapi_cli_read_eof(fd, 5, 1, b.b, sizeof b.b);
             return with(r, b.text());
         },
         "0 line\n"},
        {"cli_read_eof_timeout",
         {MAAPI_CLI_READ_EOF, kNone, false, "{5,false,1000}"},
         ok("<<>>"),
         [](int fd) {
             Buffer b;
             // An empty answer still writes a terminator, so the text is empty and not the letters
             // the buffer started with.
             int r = maapi_cli_read_eof_timeout(fd, 5, 0, 1, b.b, sizeof b.b);
             // The quotes make the empty text visible in the result.
             return with(r, "'" + b.text() + "'");
         },
         "0 ''"},
        {"cli_accounting",
         {MAAPI_CLI_ACCOUNTING, kNone, false, "{<<\"alice\">>,5,<<\"show\">>}"},
         ok(),
         [](int fd) { return rv(maapi_cli_accounting(fd, "alice", 5, "show")); },
         "0"},
        {"cli_cmd_to_path",
         {MAAPI_CLI_CMD_TO_PATH, kNone, false, "<<\"show servers\">>"},
         ok("{<<\"urn:servers\">>,<<\"/servers\">>}"),
         [](int fd) {
             Buffer ns, path;
             // Each buffer has its own limit. Five bytes cut "urn:servers" to "urn:", while
             // "/servers" with its terminator fills the nine bytes of path exactly.
             int r = maapi_cli_cmd_to_path(fd, "show servers", ns.b, 5, path.b, sizeof path.b);
             return with(r, str(ns.text(), path.text()));
         },
         "0 urn: /servers"},
        {"cli_cmd_to_path2",
         {MAAPI_CLI_CMD_TO_PATH2, kTh, false, "<<\"show\">>"},
         ok("{<<\"urn:x\">>,<<\"/x\">>}"),
         [](int fd) {
             Buffer ns, path;
             // A size of 0 for the path leaves that buffer untouched, and the namespace is still
             // delivered in full.
             int r = maapi_cli_cmd_to_path2(fd, kTh, "show", ns.b, sizeof ns.b, path.b, 0);
             return with(r, str(ns.text(), path.text()));
         },
         "0 urn:x zzzzzzzz"},
        {"cli_path_cmd",
         {MAAPI_CLI_PATH_CMD, kTh, false, "{[servers],1}"},
         ok("<<\"servers\">>"),
         [](int fd) {
             Buffer b;
             // The flag 1 comes before the path in the call but after it in the request.
             int r = maapi_cli_path_cmd(fd, kTh, b.b, sizeof b.b, 1, "/servers");
             return with(r, b.text());
         },
         "0 servers"},
        {"cli_diff_cmd",
         {MAAPI_CLI_DIFF_CMD, kTh, false, "{[servers],0,18}"},
         ok("<<\"no servers\">>"),
         [](int fd) {
             Buffer b;
             int size = 4;
             // Of the ten characters in "no servers" three fit, the last being a space. That space
             // and the separator before 10 are the two spaces in the expected "0 no  10". In the
             // request the 18 goes last, after the 0.
             int r = maapi_cli_diff_cmd(fd, kTh, 18, b.b, &size, 0, "/servers");
             return with(r, str(b.text(), size));
         },
         "0 no  10"},
        {"cli_diff_cmd_buf",
         {MAAPI_CLI_DIFF_CMD, kTh, false, "{[servers],0,18}"},
         ok("<<\"no servers\">>"),
         [](int fd) {
             Buffer b;
             // This form takes the size by value and so reports no full length: the nine bytes
             // hold "no serve" and the cut is silent.
             int r = maapi_cli_diff_cmd_buf(fd, kTh, 18, b.b, sizeof b.b, 0, "/servers");
             return with(r, b.text());
         },
         "0 no serve"},

        // --- Messages to users ---
        {"user_message",
         {MAAPI_USER_MESSAGE, kNone, false, "{<<\"bob\">>,<<\"hi\">>,<<\"alice\">>}"},
         ok("x"),
         [](int fd) { return rv(maapi_user_message(fd, "bob", "hi", "alice")); },
         "0"},
        {"sys_message",
         {MAAPI_SYS_MESSAGE, kNone, false, "{<<\"all\">>,<<\"reboot\">>}"},
         ok(),
         [](int fd) { return rv(maapi_sys_message(fd, "all", "reboot")); },
         "0"},
        {"prio_message",
         {MAAPI_PRIO_MESSAGE, kNone, false, "{<<\"all\">>,<<\"now\">>}"},
         ok(),
         [](int fd) { return rv(maapi_prio_message(fd, "all", "now")); },
         "0"},
    };
}

}  // namespace mtest
