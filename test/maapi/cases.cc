/*
 * Builds the table of client calls: a row pairs a call with the request it should send, the reply
 * it is given and the text that should describe the outcome. make_cases() lists the rows by topic,
 * appends the typed getters and then the rows of the other groups, and cases() keeps the finished
 * table. A row's function takes a descriptor, makes its call and turns return value and outputs
 * into an Outcome. script() and requests() give the two sides of a row's exchange in the same
 * order. Errors are read from the library's last-error state, so they must be picked up before
 * another call changes it.
 */
#include "cases.h"

#include <arpa/inet.h>
#include <quorz/path.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "case_util.h"
#include "term_text.h"
#include "wire/ops.h"

namespace mtest {

namespace {

// The va_list twins, reached through variadic wrappers.
int v_exists(int fd, int th, const char *fmt, ...) {
    // va_start() has to name the last fixed parameter, and va_end() has to run before the return,
    // so the result waits in r until then.
    va_list ap;
    va_start(ap, fmt);
    int r = maapi_vexists(fd, th, fmt, ap);
    va_end(ap);
    return r;
}
int v_get_elem(int fd, int th, quorz_value_t *v, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = maapi_vget_elem(fd, th, v, fmt, ap);
    va_end(ap);
    return r;
}
int v_get_uint16(int fd, int th, uint16_t *out, const char *fmt, ...) {
    // The output pointer stands before the format, as it does in the plain getters, so typed() can
    // take this wrapper in the same way as a library function.
    va_list ap;
    va_start(ap, fmt);
    int r = maapi_vget_uint16_elem(fd, th, out, fmt, ap);
    va_end(ap);
    return r;
}
int v_set_elem2(int fd, int th, const char *t, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = maapi_vset_elem2(fd, th, t, fmt, ap);
    va_end(ap);
    return r;
}
int v_copy_tree(int fd, int th, const char *from, const char *to, ...) {
    // Here "to" is the last fixed parameter. The arguments after it serve both formats: in the
    // vcopy_tree row a single 1 fills the key of /a{%d} and that of /b{%d}.
    va_list ap;
    va_start(ap, to);
    int r = maapi_vcopy_tree(fd, th, from, to, ap);
    va_end(ap);
    return r;
}
quorz_cs_node *v_path_cs_node(int fd, int th, const char *fmt, ...) {
    // The result is a pointer, so a failure shows as NULL and not as a negative number; the row
    // that uses this wrapper has to translate it.
    va_list ap;
    va_start(ap, fmt);
    quorz_cs_node *n = maapi_vpath_cs_node(fd, th, fmt, ap);
    va_end(ap);
    return n;
}

// A typed getter row: reads "/t/leaf" and describes what it stored.
template <class T, class Get, class Show>
std::function<Outcome(int)> typed(Get get, Show show_out) {
    // Both callables are captured by value, because the returned function runs long after typed()
    // has finished. get is called with a descriptor, a handle, an output address and a path, and
    // no format arguments.
    return [get, show_out](int fd) {
        T out{};
        int r = get(fd, kTh, &out, "/t/leaf");
        // show_out runs only on success. After a failure out may still be its zero value, and for
        // a pointer type that is NULL, which the formatters for object references and OIDs would
        // dereference. Those two also free what out points to. The empty text used on failure
        // makes with() add nothing to the error.
        return with(r, r == QUORZ_OK ? show_out(out) : std::string());
    };
}

const char *kLeaf = "[t,leaf]";
// The request shared by the typed rows. The path /t/leaf starts with a slash, so the relative flag
// is false. The wanted type is not part of the request; a getter compares it with the kind of the
// reply.
constexpr Expected kGetLeaf{MAAPI_GET_ELEM, kTh, false, "[t,leaf]"};

// Rows keep the order in which they are added here: the literal list, the typed getters, then the
// other groups. The functions in the rows run after this one has returned, so what they use must
// be static, captured by value or local to them.
std::vector<Case> make_cases() {
    // Static, because the attach and detach rows use tctx without capturing it and after this
    // function has returned. The numbers come back in their requests: handle 12 heads them, and
    // session 3 is the second element of {99,3}.
    static quorz_user_info uinfo{};
    uinfo.usid = 3;
    static quorz_trans_ctx tctx{};
    tctx.thandle = 12;
    // tctx keeps just the address of uinfo, so the two need the same lifetime.
    tctx.uinfo = &uinfo;
    (void)kLeaf;

    // A row gives a name, the expected request, the reply, the call and the outcome text. In the
    // request, kNone leaves the transaction handle unset, the flag after the handle is true when a
    // path has no leading slash, and nullptr means no term. The outcome text of these rows starts
    // with the return value, so the reply 4 to is_lock_set gives "4".
    std::vector<Case> c = {
        // --- User sessions and authentication ---
        {"start_user_session",
         {MAAPI_START_USER_SESSION, kNone, false,
          "{<<\"alice\">>,{{10,0,0,1},2022},cli,1,false,[<<\"admin\">>,<<\"oper\">>],undefined}"},
         ok(),
         [](int fd) {
             // The address and the port travel as one pair, {{10,0,0,1},2022}, and the groups as a
             // list of binaries. The NULL identification at the end goes out as undefined.
             quorz_ip ip = ip4("10.0.0.1");
             const char *groups[] = {"admin", "oper"};
             return rv(maapi_start_user_session(fd, "alice", "cli", groups, 2, &ip, 2022, 1,
                                                nullptr));
         },
         "0"},
        {"start_user_session as system over IPv6",
         {MAAPI_START_USER_SESSION, kNone, false,
          "{<<\"system\">>,{{8193,3512,0,0,0,0,0,1},0},system,0,false,[],"
          "{undefined,<<\"tty\">>,undefined,undefined}}"},
         ok(),
         [](int fd) {
             // With a NULL user the request names system. The IPv6 address goes out as eight
             // 16-bit numbers: 0x2001 is 8193 and 0x0db8 is 3512.
             quorz_ip ip = ip6("2001:db8::1");
             // A struct with gaps sends undefined for each NULL field, four elements in all,
             // whereas the NULL struct of the row above sends a single undefined.
             maapi_identification id{nullptr, const_cast<char *>("tty"), nullptr, nullptr};
             return rv(maapi_start_user_session(fd, nullptr, "system", nullptr, 0, &ip, 0, 0, &id));
         },
         "0"},
        {"end_user_session", {MAAPI_END_USER_SESSION, kNone, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_end_user_session(fd)); }, "0"},
        {"kill_user_session", {MAAPI_KILL_USER_SESSION, kNone, false, "7"}, ok(),
         [](int fd) { return rv(maapi_kill_user_session(fd, 7)); }, "0"},
        {"get_user_sessions", {MAAPI_GET_USER_SESSIONS, kNone, false, nullptr}, ok("[3,4,5,6,7]"),
         [](int fd) {
             // Room for two ids, while the reply lists five. The return value is the full count,
             // 5, and just 3 and 4 are stored, so a caller must compare the count with its own
             // room before it walks the array.
             int ids[2] = {0, 0};
             int r = maapi_get_user_sessions(fd, ids, 2);
             return with(r, str(ids[0], ids[1]));
         },
         "5 3 4"},
        {"get_user_session",
         {MAAPI_GET_USER_SESSION, kNone, false, "5"},
         ok("{{5,<<\"bob\">>,<<\"a2\">>,cli,2,{10,1,2,3},830,9,<<\"aux\">>,4},77}"),
         [](int fd) {
             quorz_user_info u;
             // Makes a field that the call leaves alone visible: it would come out as 0xAB bytes
             // and not as a plausible zero. refc depends on this, since the reply has no number
             // for it and it must still read 0.
             std::memset(&u, 0xAB, sizeof u);
             int r = maapi_get_user_session(fd, 5, &u);
             // The fields must not be read after a failure, since u may still hold the fill
             // pattern.
             if (r != QUORZ_OK) return rv(r);
             // The reply's order differs from the order printed here: a2 stands third in the inner
             // tuple but comes out as aux_text2, after aux. The 77 outside the inner tuple is
             // session_word, and the second 2 is the address family, AF_INET.
             return with(r, str(u.usid, u.username, u.context, u.proto, u.af, addr(AF_INET, u.ip),
                                u.port, u.instance_stamp, u.aux_text, u.aux_text2, u.aux_int,
                                u.session_word, u.refc));
         },
         "0 5 bob cli 2 2 10.1.2.3 830 9 aux a2 4 77 0", -1},
        {"get_my_user_session_id", {MAAPI_GET_MY_USER_SESSION, kNone, false, nullptr}, ok("12"),
         [](int fd) { return rv(maapi_get_my_user_session_id(fd)); }, "12"},
        {"set_user_session", {MAAPI_SET_USER_SESSION, kNone, false, "5"}, ok(),
         [](int fd) { return rv(maapi_set_user_session(fd, 5)); }, "0"},
        {"get_user_session_identification",
         {MAAPI_GET_USER_SESSION_IDENTIFICATION, kNone, false, "5"},
         ok("{<<\"v\">>,prod,7,<<\"c\">>}"),
         [](int fd) {
             maapi_identification id{};
             int r = maapi_get_user_session_identification(fd, 5, &id);
             // The texts are copied into s before the four frees below. A binary and an atom both
             // arrive as text, v and prod, while the integer 7 leaves ident3 NULL, which text()
             // shows as (null) and free() accepts.
             std::string s = str(text(id.ident1), text(id.ident2), text(id.ident3), text(id.ident4));
             std::free(id.ident1);
             std::free(id.ident2);
             std::free(id.ident3);
             std::free(id.ident4);
             return with(r, s);
         },
         "0 v prod (null) c", -1},
        {"get_user_session_opaque", {MAAPI_GET_USER_SESSION_OPAQUE, kNone, false, "5"},
         ok("<<\"blob\">>"),
         [](int fd) {
             char *o = nullptr;
             int r = maapi_get_user_session_opaque(fd, 5, &o);
             // Copied first, because o belongs to the caller and is freed on the next line. If the
             // call stores nothing, o is still NULL, which both text() and free() accept.
             std::string s = text(o);
             std::free(o);
             return with(r, s);
         },
         "0 blob", -1},
        {"get_authorization_info", {MAAPI_GET_AUTHORIZATION_INFO, kNone, false, "5"},
         ok("{[<<\"admin\">>,oper,7]}"),
         [](int fd) {
             quorz_authorization_info *a = nullptr;
             int r = maapi_get_authorization_info(fd, 5, &a);
             std::string s;
             if (a) {
                 // The count includes entries that are not text: [<<"admin">>,oper,7] gives 3,
                 // with a NULL in the place of the 7.
                 s = std::to_string(a->group_count);
                 for (int k = 0; k < a->group_count; ++k) {
                     s += " " + text(a->groups[k]);
                     std::free(a->groups[k]);
                 }
                 // The names go first, then the array that holds them, then the struct that holds
                 // the array. Any other order would read memory that is already freed.
                 std::free(a->groups);
                 std::free(a);
             }
             return with(r, s);
         },
         "0 3 admin oper (null)", -1},
        {"set_next_user_session_id", {MAAPI_SET_NEXT_USER_SESSION_ID, kNone, false, "100"}, ok(),
         [](int fd) { return rv(maapi_set_next_user_session_id(fd, 100)); }, "0"},
        {"authenticate",
         {MAAPI_AUTHENTICATE, kNone, false, "{<<\"alice\">>,<<\"hunter2\">>}"},
         ok("[<<\"a\">>,<<\"b\">>,<<\"c\">>,<<\"d\">>,<<\"e\">>]"),
         [](int fd) {
             // Three slots for the five names in the reply. The call stores a and b and keeps the
             // last slot for the closing NULL, where groups_text() stops. The leading 1 in the
             // result means accepted.
             char *groups[3] = {};
             int r = maapi_authenticate(fd, "alice", "hunter2", groups, 3);
             return with(r, groups_text(groups, 3));
         },
         "1 a b (null)"},
        {"authenticate refused", {MAAPI_AUTHENTICATE, kNone, false, "{<<\"eve\">>,<<\"x\">>}"},
         ok("{3,<<\"bad password\">>}"),
         [](int fd) {
             // The first slot starts out set, to show that a refusal clears it. This row prints
             // the slot itself: groups_text() would pass the static text to free() if the slot
             // were left alone.
             static char untouched[] = "untouched";
             char *groups[2] = {untouched, nullptr};
             int r = maapi_authenticate(fd, "eve", "x", groups, 2);
             // A refusal is not an error: the return value is 0 and not -1, and quorz_errno is 0
             // as well. The reason given in the reply, bad password, is found through
             // quorz_lasterr().
             return with(r, str(text(groups[0]), quorz_errno, quorz_lasterr()));
         },
         "0 (null) 0 bad password"},
        {"authenticate_from",
         {MAAPI_AUTHENTICATE, kNone, false,
          "{<<\"alice\">>,<<\"pw\">>,{127,0,0,1},22,ssh,2}"},
         ok("[]"),
         [](int fd) {
             // The origin of the login is sent under the same operation as maapi_authenticate(),
             // with four more elements after the name and the password. The empty list in the
             // reply still counts as accepted; the first slot is then NULL.
             quorz_ip ip = ip4("127.0.0.1");
             char *groups[2] = {};
             int r = maapi_authenticate_from(fd, "alice", "pw", &ip, 22, "ssh", 2, groups, 2);
             return with(r, groups_text(groups, 2));
         },
         "1 (null)"},
        {"validate_token",
         {MAAPI_VALIDATE_TOKEN, kNone, false, "{<<\"tok\">>,{0,0,0,0,0,0,0,1},443,webui,3}"},
         ok("[<<\"g\">>]"),
         [](int fd) {
             quorz_ip ip = ip6("::1");
             char *groups[4] = {};
             // The token takes the place of name and password, and the origin follows in the same
             // order as above. One group in the reply leaves g and the closing NULL in the four
             // slots.
             int r = maapi_validate_token(fd, "tok", &ip, 443, "webui", 3, groups, 4);
             return with(r, groups_text(groups, 4));
         },
         "1 g (null)"},

        // --- Locks, the candidate and the running database ---
        {"lock", {MAAPI_LOCK, kNone, false, "2"}, ok(),
         [](int fd) { return rv(maapi_lock(fd, QUORZ_RUNNING)); }, "0"},
        {"unlock", {MAAPI_UNLOCK, kNone, false, "2"}, ok(),
         [](int fd) { return rv(maapi_unlock(fd, QUORZ_RUNNING)); }, "0"},
        {"is_lock_set", {MAAPI_IS_LOCK_SET, kNone, false, "1"}, ok("4"),
         [](int fd) { return rv(maapi_is_lock_set(fd, QUORZ_CANDIDATE)); }, "4"},
        {"lock_partial", {MAAPI_LOCK_PARTIAL, kNone, false, "{2,[<<\"/a\">>,<<\"/b\">>]}"},
         ok("9"),
         [](int fd) {
             // The array has no end mark, so its length is passed along. The paths go out as a
             // list behind the database number, which is 2 for QUORZ_RUNNING.
             const char *xp[] = {"/a", "/b"};
             int id = 0;
             int r = maapi_lock_partial(fd, QUORZ_RUNNING, xp, 2, &id);
             // The lock's id comes back through id, while r is plain 0. An id like this 9 is what
             // maapi_unlock_partial() takes in the next row.
             return with(r, std::to_string(id));
         },
         "0 9"},
        {"unlock_partial", {MAAPI_UNLOCK_PARTIAL, kNone, false, "9"}, ok(),
         [](int fd) { return rv(maapi_unlock_partial(fd, 9)); }, "0"},
        {"candidate_validate", {MAAPI_CANDIDATE_VALIDATE, kNone, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_candidate_validate(fd)); }, "0"},
        {"delete_config", {MAAPI_DELETE_CONFIG, kNone, false, "3"}, ok(),
         [](int fd) { return rv(maapi_delete_config(fd, QUORZ_STARTUP)); }, "0"},
        {"candidate_commit", {MAAPI_CANDIDATE_COMMIT, kNone, false, "{undefined,<<>>,<<>>}"}, ok(),
         [](int fd) { return rv(maapi_candidate_commit(fd)); }, "0"},
        {"candidate_commit_id",
         {MAAPI_CANDIDATE_COMMIT, kNone, false, "{<<\"p1\">>,<<>>,<<>>}"}, ok(),
         [](int fd) { return rv(maapi_candidate_commit_id(fd, "p1")); }, "0"},
        {"candidate_commit_info",
         {MAAPI_CANDIDATE_COMMIT, kNone, false, "{undefined,<<\"x\">>,<<>>}"}, ok(),
         [](int fd) { return rv(maapi_candidate_commit_info(fd, nullptr, "x", nullptr)); }, "0"},
        {"candidate_confirmed_commit",
         {MAAPI_CANDIDATE_CONFIRMED_COMMIT, kNone, false, "{60,undefined,undefined,<<>>,<<>>}"},
         ok(), [](int fd) { return rv(maapi_candidate_confirmed_commit(fd, 60)); }, "0"},
        {"candidate_confirmed_commit_id",
         {MAAPI_CANDIDATE_CONFIRMED_COMMIT, kNone, false, "{60,<<\"p\">>,undefined,<<>>,<<>>}"},
         ok(), [](int fd) { return rv(maapi_candidate_confirmed_commit_id(fd, 60, "p", nullptr)); },
         "0"},
        {"candidate_confirmed_commit_info",
         {MAAPI_CANDIDATE_CONFIRMED_COMMIT, kNone, false,
          "{60,<<\"p\">>,<<\"q\">>,<<\"l\">>,<<>>}"},
         ok(),
         [](int fd) {
             // The three confirmed-commit variants send the same five elements. An absent id goes
             // out as undefined and an absent text as an empty binary, so the NULL at the end
             // becomes <<>>.
             return rv(maapi_candidate_confirmed_commit_info(fd, 60, "p", "q", "l", nullptr));
         },
         "0"},
        {"candidate_reset", {MAAPI_CANDIDATE_RESET, kNone, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_candidate_reset(fd)); }, "0"},
        {"copy_running_to_startup", {MAAPI_COPY_RUNNING_TO_STARTUP, kNone, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_copy_running_to_startup(fd)); }, "0"},
        {"confirmed_commit_in_progress",
         {MAAPI_CONFIRMED_COMMIT_IN_PROGRESS, kNone, false, nullptr}, ok("1"),
         [](int fd) { return rv(maapi_confirmed_commit_in_progress(fd)); }, "1"},
        {"candidate_abort_commit", {MAAPI_CANDIDATE_ABORT_COMMIT, kNone, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_candidate_abort_commit(fd)); }, "0"},
        {"candidate_abort_commit_id", {MAAPI_CANDIDATE_ABORT_COMMIT, kNone, false, "<<\"p\">>"},
         ok(), [](int fd) { return rv(maapi_candidate_abort_commit_id(fd, "p")); }, "0"},
        {"candidate_abort_commit_id without an id",
         {MAAPI_CANDIDATE_ABORT_COMMIT, kNone, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_candidate_abort_commit_id(fd, nullptr)); }, "0"},
        {"is_running_modified", {MAAPI_IS_RUNNING_MODIFIED, kNone, false, nullptr}, ok("0"),
         [](int fd) { return rv(maapi_is_running_modified(fd)); }, "0"},
        {"is_candidate_modified", {MAAPI_IS_CANDIDATE_MODIFIED, kNone, false, nullptr}, ok("1"),
         [](int fd) { return rv(maapi_is_candidate_modified(fd)); }, "1"},
        {"get_running_db_status", {MAAPI_GET_RUNNING_DB_STATUS, kNone, false, nullptr}, ok("1"),
         [](int fd) { return rv(maapi_get_running_db_status(fd)); }, "1"},
        {"set_running_db_status", {MAAPI_SET_RUNNING_DB_STATUS, kNone, false, "0"}, ok(),
         [](int fd) { return rv(maapi_set_running_db_status(fd, 0)); }, "0"},

        // --- Transactions ---
        {"start_trans", {MAAPI_START_TRANS, kNone, false, "{2,1,0,0,0,undefined}"}, ok("17"),
         [](int fd) { return rv(maapi_start_trans(fd, QUORZ_RUNNING, QUORZ_READ, 0, 0, nullptr)); },
         "17"},
        {"start_trans with identification",
         {MAAPI_START_TRANS, kNone, false,
          "{1,2,5,0,8,{<<\"a\">>,<<\"b\">>,<<\"c\">>,<<\"d\">>}}"},
         ok("18"),
         [](int fd) {
             maapi_identification id{const_cast<char *>("a"), const_cast<char *>("b"),
                                     const_cast<char *>("c"), const_cast<char *>("d")};
             // The 5 and the 8 land in the third and the fifth place of the request, with a 0
             // between them. The handle of the new transaction, 18, is the return value itself, so
             // success here is not 0.
             return rv(maapi_start_trans(fd, QUORZ_CANDIDATE, QUORZ_READ_WRITE, 5, 8, &id));
         },
         "18"},
        {"start_trans_in_trans", {MAAPI_START_TRANS, kNone, false, "{trintr,2,5,0,17}"}, ok("18"),
         [](int fd) { return rv(maapi_start_trans_in_trans(fd, QUORZ_READ_WRITE, 5, kTh)); },
         "18"},
        {"stop_trans", {MAAPI_STOP_TRANS, kTh, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_stop_trans(fd, kTh)); }, "0"},
        {"apply_trans", {MAAPI_APPLY_TRANS, kTh, false, "{false,0}"}, ok(),
         [](int fd) { return rv(maapi_apply_trans(fd, kTh, 0)); }, "0"},
        {"apply_trans_flags", {MAAPI_APPLY_TRANS, kTh, false, "{true,4}"}, ok(),
         [](int fd) { return rv(maapi_apply_trans_flags(fd, kTh, 7, 4)); }, "0"},
        {"validate_trans", {MAAPI_VALIDATE_TRANS, kTh, false, "{true,false}"}, ok(),
         [](int fd) { return rv(maapi_validate_trans(fd, kTh, 1, 0)); }, "0"},
        {"prepare_trans", {MAAPI_PREPARE_TRANS, kTh, false, "0"}, ok(),
         [](int fd) { return rv(maapi_prepare_trans(fd, kTh)); }, "0"},
        {"prepare_trans_flags", {MAAPI_PREPARE_TRANS, kTh, false, "8"}, ok(),
         [](int fd) { return rv(maapi_prepare_trans_flags(fd, kTh, 8)); }, "0"},
        {"commit_trans", {MAAPI_COMMIT_TRANS, kTh, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_commit_trans(fd, kTh)); }, "0"},
        {"abort_trans", {MAAPI_ABORT_TRANS, kTh, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_abort_trans(fd, kTh)); }, "0"},
        {"commit_queue_result", {MAAPI_COMMIT_QUEUE_RESULT, kTh, false, "30"},
         ok("{4294967296123,2}"),
         [](int fd) {
             maapi_queue_result q{};
             int r = maapi_commit_queue_result(fd, kTh, 30, &q);
             // 4294967296123 is 1000 * 2^32 + 123, so an id cut to 32 bits would print as 123.
             return with(r, str(q.id, q.status));
         },
         "0 4294967296123 2", -1},
        {"commit_queue_result with a 32-bit id", {MAAPI_COMMIT_QUEUE_RESULT, kTh, false, "30"},
         ok("{-1,0}"),
         [](int fd) {
             maapi_queue_result q{};
             int r = maapi_commit_queue_result(fd, kTh, 30, &q);
             // The -1 in the reply is read as an unsigned 32-bit number, which gives 4294967295.
             // Extending its sign to 64 bits would give 18446744073709551615 instead.
             return with(r, str(q.id, q.status));
         },
         "0 4294967295 0", -1},
        {"znt_apply_trans_params",
         {MAAPI_ZNT_APPLY_TRANS_PARAMS, kTh, false, "{false,[{[1|2],5}]}"},
         ok("[{[1|3],<<\"ok\">>},{[1|4],start}]"),
         [](int fd) {
             // tv() takes the namespace first, so this is tag 2 in namespace 1, written [1|2] in
             // the request. An int32 needs no kind number and goes out as a bare 5.
             quorz_tag_value_t params[] = {tv(1, 2, i32(5))};
             quorz_tag_value_t *out = nullptr;
             // Starts at -1, so that a count the call does not store is visible in the text and
             // the loop below does nothing.
             int n = -1;
             int r = maapi_znt_apply_trans_params(fd, kTh, 0, params, 1, &out, &n);
             std::string s = std::to_string(n);
             for (int k = 0; k < n; ++k) {
                 // The tag is printed on both sides for the second entry: the atom start in the
                 // reply becomes a C_XMLBEGIN value that repeats its own tag, 4.
                 s += " " + std::to_string(out[k].tag.tag) + "=" + show(out[k].v);
                 // A value can own memory, as the text ok does here, so each one is released
                 // before the array that holds it. The text in s is a copy by then.
                 quorz_free_value(&out[k].v);
             }
             std::free(out);
             return with(r, s);
         },
         "0 2 3=C_BUF:ok 4=C_XMLBEGIN:tag<4>", -1},
        {"set_namespace", {MAAPI_SET_NAMESPACE, kTh, false, "1234"}, ok(),
         [](int fd) { return rv(maapi_set_namespace(fd, kTh, 1234)); }, "0"},
        {"set_flags", {MAAPI_SET_FLAGS, kTh, false, "3"}, ok(),
         [](int fd) { return rv(maapi_set_flags(fd, kTh, 3)); }, "0"},
        {"set_delayed_when", {MAAPI_SET_DELAYED_WHEN, kTh, false, "1"}, ok("0"),
         [](int fd) { return rv(maapi_set_delayed_when(fd, kTh, 1)); }, "0"},
        {"revert", {MAAPI_REVERT, kTh, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_revert(fd, kTh)); }, "0"},
        {"set_label", {MAAPI_SET_LABEL, kTh, false, "<<\"lbl\">>"}, ok(),
         [](int fd) { return rv(maapi_set_label(fd, kTh, "lbl")); }, "0"},
        {"set_comment", {MAAPI_SET_COMMENT, kTh, false, "<<\"why\">>"}, ok(),
         [](int fd) { return rv(maapi_set_comment(fd, kTh, "why")); }, "0"},
        {"copy", {MAAPI_COPY, kTh, false, "18"}, ok(),
         [](int fd) { return rv(maapi_copy(fd, kTh, 18)); }, "0"},
        {"attach", {MAAPI_ATTACH, 12, false, "{99,3}"}, ok(),
         [](int fd) { return rv(maapi_attach(fd, 99, &tctx)); }, "0"},
        {"attach_th", {MAAPI_ATTACH, 12, false, "{99}"}, ok(),
         [](int fd) { return rv(maapi_attach_th(fd, 99, 0, 12)); }, "0"},
        {"attach_th with a session", {MAAPI_ATTACH, 12, false, "{99,4}"}, ok(),
         [](int fd) { return rv(maapi_attach_th(fd, 99, 4, 12)); }, "0"},
        {"attach_init", {MAAPI_ATTACH, -2, false, "{-1,-2}"}, ok(),
         [](int fd) {
             // Starts at 0, so the -2 in the result has to come from the call. The same -2 stands
             // as the handle of the request and again as the second element of {-1,-2}.
             int th = 0;
             int r = maapi_attach_init(fd, &th);
             return with(r, std::to_string(th));
         },
         "0 -2"},
        {"detach", {MAAPI_DETACH, 12, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_detach(fd, &tctx)); }, "0"},
        {"detach_th", {MAAPI_DETACH, 12, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_detach_th(fd, 12)); }, "0"},
        {"set_readonly", {MAAPI_SET_READONLY, kNone, false, "1"}, ok("{anything}"),
         [](int fd) { return rv(maapi_set_readonly(fd, 1)); }, "0"},

        // --- Data without a path ---
        {"delete_all", {MAAPI_DELETE_ALL, kTh, false, "2"}, ok(),
         [](int fd) { return rv(maapi_delete_all(fd, kTh, 2)); }, "0"},
        {"popd", {MAAPI_POPD, kTh, false, nullptr}, ok(),
         [](int fd) { return rv(maapi_popd(fd, kTh)); }, "0"},
        {"getcwd", {MAAPI_GETCWD, kTh, false, nullptr}, ok("<<\"/servers/server{www}\">>"),
         [](int fd) {
             // Large enough for the 20 characters of /servers/server{www} and the closing NUL; the
             // next row shows what happens when the room is too small.
             char b[32];
             int r = maapi_getcwd(fd, kTh, b, sizeof b);
             return with(r, b);
         },
         "0 /servers/server{www}"},
        {"getcwd_len", {MAAPI_GETCWD, kTh, false, nullptr}, ok("<<\"/abcdefghi\">>"),
         [](int fd) {
             char b[8] = "zzzzzzz";
             // The size works in both directions. It goes in as the room, 4 bytes, and comes back
             // as the full length of the path, 10. The buffer gets /ab and a NUL, so a caller can
             // tell that the text was cut when the returned size is not below the room it passed.
             int size = 4;
             int r = maapi_getcwd_len(fd, kTh, b, &size);
             return with(r, str(b, size));
         },
         "0 /ab 10"},
        {"getcwd_kpath", {MAAPI_GETCWD, kTh, false, "kp"},
         ok("[[1|2],{<<\"www\">>},3,[1|4]]"),
         [](int fd) {
             quorz_hkeypath_t *kp = nullptr;
             int r = maapi_getcwd_kpath(fd, kTh, &kp);
             // The reply runs from the leaf upwards, [1|2] first and [1|4] last, and printing
             // turns it round to /tag<4>/tag<3>{www}/tag<2>. The bare 3 shows that an element may
             // come without a namespace. The text is made before kp is freed.
             std::string s = kp ? kpath(kp) : "(null)";
             quorz_free_hkeypath(kp);
             return with(r, s);
         },
         "0 /tag<4>/tag<3>{www}/tag<2>"},

        // --- Reading by path ---
        {"exists", {MAAPI_EXISTS, kTh, false, "[servers,server,{<<\"www\">>}]"}, ok("1"),
         [](int fd) { return rv(maapi_exists(fd, kTh, "/servers/server{%s}", "www")); }, "1"},
        {"exists on a relative path", {MAAPI_EXISTS, kTh, true, "[server,{<<\"www\">>}]"},
         ok("0"), [](int fd) { return rv(maapi_exists(fd, kTh, "server{www}")); }, "0"},
        {"vexists", {MAAPI_EXISTS, kTh, false, "[servers,server,{<<\"a b\">>}]"}, ok("1"),
         [](int fd) { return rv(v_exists(fd, kTh, "/servers/server{%s}", "a b")); }, "1"},
        {"num_instances", {MAAPI_NUM_INSTANCES, kTh, false, "[servers,server]"}, ok("3"),
         [](int fd) { return rv(maapi_num_instances(fd, kTh, "/servers/server")); }, "3"},
        {"do_display", {MAAPI_DO_DISPLAY, kTh, false, "[servers]"}, ok("1"),
         [](int fd) { return rv(maapi_do_display(fd, kTh, "/servers")); }, "1"},
        {"get_elem",
         {MAAPI_GET_ELEM, kTh, false, "[servers,server,{<<\"www\">>},port]"}, ok("{11,80}"),
         [](int fd) {
             // Has no initial value, so it may be shown and freed only after QUORZ_OK.
             quorz_value_t v;
             // The argument for %s becomes the key <<"www">> in the request. The reply {11,80}
             // carries its kind number, 11 for C_UINT16, in front of the value.
             int r = maapi_get_elem(fd, kTh, &v, "/servers/server{%s}/port", "www");
             std::string s = r == QUORZ_OK ? show(v) : "";
             if (r == QUORZ_OK) quorz_free_value(&v);
             return with(r, s);
         },
         "0 C_UINT16:80"},
        {"vget_elem of a key given as a value",
         {MAAPI_GET_ELEM, kTh, false, "[servers,server,{8},port]"}, ok("<<\"eighty\">>"),
         [](int fd) {
             // %x takes the address of a value, so the key keeps its type and goes out as the
             // integer in {8}. A key given through %s or %d is sent as text instead, as <<"1">> in
             // the vcopy_tree row.
             quorz_value_t key = i32(8), v;
             int r = v_get_elem(fd, kTh, &v, "/servers/server{%x}/port", &key);
             std::string s = r == QUORZ_OK ? show(v) : "";
             if (r == QUORZ_OK) quorz_free_value(&v);
             return with(r, s);
         },
         "0 C_BUF:eighty"},
        {"get_elem_no_default", {MAAPI_GET_ELEM_NO_DEFAULT, kTh, false, "[x]"}, ok("default"),
         [](int fd) {
             quorz_value_t v;
             // The atom default in the reply is a success with a value of kind C_DEFAULT, so a
             // caller has to look at the kind before it uses the value.
             int r = maapi_get_elem_no_default(fd, kTh, &v, "/x");
             return with(r, r == QUORZ_OK ? show(v) : "");
         },
         "0 C_DEFAULT:DEFAULT"},
        {"get_bulk_elem", {MAAPI_GET_BULK_ELEM, kTh, false, "[x]"}, ok("[1,<<\"b\">>]"),
         [](int fd) {
             quorz_value_t v;
             int r = maapi_get_bulk_elem(fd, kTh, &v, "/x");
             // The list is printed with its elements side by side, so [1,<<"b">>] gives "1 b".
             // This happens before the free, which is called once, on the outer value.
             std::string s = r == QUORZ_OK ? show(v) : "";
             if (r == QUORZ_OK) quorz_free_value(&v);
             return with(r, s);
         },
         "0 C_LIST:1 b"},
        {"get_str_elem", {MAAPI_GET_ELEM, kTh, false, "[x]"}, ok("<<\"hello\">>"),
         [](int fd) {
             // Six bytes hold hello and its NUL exactly. The request is the ordinary
             // MAAPI_GET_ELEM; turning the value into text is done after the reply.
             char b[6] = "zzzzz";
             int r = maapi_get_str_elem(fd, kTh, b, sizeof b, "/x");
             return with(r, b);
         },
         "0 hello"},
        {"get_str_elem into a short buffer", {MAAPI_GET_ELEM, kTh, false, "[x]"},
         ok("<<\"hello\">>"),
         [](int fd) {
             // One byte too few for hello and its NUL. The call fails with errno 21 and leaves the
             // buffer alone, so the zzzz at the end of the result is the old content.
             char b[5] = "zzzz";
             int r = maapi_get_str_elem(fd, kTh, b, sizeof b, "/x");
             return with(r, b);
         },
         "-1 errno=21 'buffer too small in maapi_get_str_elem() (returned buffer is 5 bytes)' zzzz"},
        {"get_object", {MAAPI_GET_OBJECT, kTh, false, "[servers,server,{<<\"www\">>}]"},
         ok("[<<\"www\">>,{10,0,0,1},{11,80},true]"),
         [](int fd) {
             // Room for two of the four values in the reply. The call returns 4, the full count,
             // and stores the first two.
             quorz_value_t v[2];
             int r = maapi_get_object(fd, kTh, v, 2, "/servers/server{www}");
             std::string s;
             // The test of r keeps the loop away from slots that were not filled, after an error
             // as well as after a reply with fewer than two values.
             for (int k = 0; k < 2 && r >= 2; ++k) {
                 s += (k ? " " : "") + show(v[k]);
                 quorz_free_value(&v[k]);
             }
             return with(r, s);
         },
         "4 C_BUF:www C_IPV4:10.0.0.1"},
        {"get_values",
         {MAAPI_GET_VALUES, kTh, false,
          "{[{[100|1],not_found},{[100|2],not_found},{[100|3],start},{[100|4],not_found},"
          "{[100|3],stop},{[100|5],7}],[servers,server,{<<\"www\">>}]}"},
         ok("[{[100|1],{11,80}},{[100|2],{10,0,0,1}},{[100|3],not_found},{[100|4],not_found},"
            "{[100|3],stop},{[100|5],8}]"),
         [](int fd) {
             struct in_addr ip{};
             quorz_value_t want{};
             // Asks for the value to be written straight into a variable of the caller: kind says
             // that ptr leads to an IPv4 address. The request shows this entry as not_found, like
             // the ones without a value.
             want.type = C_TYPED_PTR;
             want.val.typed.kind = C_IPV4;
             want.val.typed.ptr = &ip;
             quorz_value_t begin{}, end{}, none{};
             begin.type = C_XMLBEGIN;
             // Here the tag comes first and the namespace second, the other way round from tv().
             // Swapping them would still compile.
             begin.val.xmltag = {3, 100};
             end.type = C_XMLEND;
             end.val.xmltag = {3, 100};
             none.type = C_NOEXISTS;
             // The request mirrors this array entry by entry: the entries without a value and the
             // typed pointer go out as not_found, begin and end as start and stop, and the int32
             // as 7.
             quorz_tag_value_t q[] = {tv(100, 1, none), tv(100, 2, want), tv(100, 3, begin),
                                      tv(100, 4, none), tv(100, 3, end), tv(100, 5, i32(7))};
             int r = maapi_get_values(fd, kTh, q, 6, "/servers/server{www}");
             // Shows how the reply is merged into the array. The 80 replaces the empty q[0], the
             // address lands in ip, and the not_found for tag 3 turns the begin entry into
             // C_NOEXISTS. q[5] keeps its 7 although the reply says 8, so a value given on the way
             // in is not overwritten.
             std::string s = str(show(q[0].v), addr(AF_INET, &ip), show(q[2].v), show(q[3].v),
                                 show(q[4].v), show(q[5].v));
             // q[0] is the one entry that took over a value from the reply: the address went to
             // ip, and the other entries hold no value or the one given above.
             quorz_free_value(&q[0].v);
             return with(r, s);
         },
         "0 C_UINT16:80 10.0.0.1 C_NOEXISTS C_NOEXISTS C_XMLEND:tag<3> C_INT32:7"},
        {"get_case", {MAAPI_GET_CASE, kTh, false, "{[c1,[p|c2]],[x]}"}, ok("[100|7]"),
         [](int fd) {
             quorz_value_t v;
             // In the case path a slash separates the steps and a colon ties a prefix to a name,
             // so c1/p:c2 goes out as [c1,[p|c2]]. The chosen case comes back as a tag, 7 in
             // namespace 100.
             int r = maapi_get_case(fd, kTh, "c1/p:c2", &v, "/x");
             return with(r, r == QUORZ_OK ? show(v) : "");
         },
         "0 C_XMLTAG:tag<7>"},
        {"get_attrs", {MAAPI_GET_ATTRS, kTh, false, "{[1,2],[x]}"},
         ok("[{1,<<\"anno\">>},{2,5}]"),
         [](int fd) {
             uint32_t want[] = {1, 2};
             quorz_attr_value_t *vals = nullptr;
             int n = -1;
             // The attribute numbers and their count come before the outputs, and the path comes
             // last because it is a format that may take arguments. In the request the numbers
             // stand first, {[1,2],[x]}.
             int r = maapi_get_attrs(fd, kTh, want, 2, &vals, &n, "/x");
             std::string s = std::to_string(n);
             // If the call fails without storing anything, n is still -1 and vals still NULL: the
             // loop is skipped and free() does nothing.
             for (int k = 0; k < n; ++k) {
                 s += " " + std::to_string(vals[k].attr) + "=" + show(vals[k].v);
                 quorz_free_value(&vals[k].v);
             }
             std::free(vals);
             return with(r, s);
         },
         "0 2 1=C_BUF:anno 2=C_INT32:5"},
        {"path_cs_node without a schema", {MAAPI_GETCWD, kTh, false, "[x]"}, ok("[[1|2]]"),
         [](int fd) {
             // The path is sent with MAAPI_GETCWD and the reply [[1|2]] is in order, yet without a
             // schema there is no node to return: the result is NULL and quorz_errno is 1.
             quorz_cs_node *n = maapi_path_cs_node(fd, kTh, "/x");
             // The call returns a pointer, which rv() can't take, so the Outcome is put together
             // here with -1 standing for NULL.
             return Outcome{n ? 0 : -1, str(n ? 0 : -1, n ? "node" : "(null)", quorz_errno)};
         },
         "-1 (null) 1", -1},
        {"vpath_cs_node", {MAAPI_GETCWD, kTh, true, "[y]"}, ok("[[1|2]]"),
         [](int fd) {
             // The expanded text decides whether a path is relative, not the format: %s becomes y,
             // which has no leading slash, so the flag in the request is true.
             quorz_cs_node *n = v_path_cs_node(fd, kTh, "%s", "y");
             return Outcome{n ? 0 : -1, str(n ? 0 : -1, n ? "node" : "(null)", quorz_errno)};
         },
         "-1 (null) 1", -1},

        // --- Writing by path ---
        {"set_elem", {MAAPI_SET_ELEM, kTh, false, "{{11,8080},[servers,server,{<<\"www\">>},port]}"},
         ok(),
         [](int fd) {
             // A typed value is sent with its kind, {11,8080}, whereas maapi_set_elem2() in the
             // next row sends the text 8080 as it is.
             quorz_value_t v = u16(8080);
             return rv(maapi_set_elem(fd, kTh, &v, "/servers/server{www}/port"));
         },
         "0"},
        {"set_elem2", {MAAPI_SET_ELEM2, kTh, true, "{<<\"8080\">>,[port]}"}, ok(),
         [](int fd) { return rv(maapi_set_elem2(fd, kTh, "8080", "port")); }, "0"},
        {"vset_elem2", {MAAPI_SET_ELEM2, kTh, false, "{<<\"x\">>,[a,[3]]}"}, ok(),
         [](int fd) { return rv(v_set_elem2(fd, kTh, "x", "/a[%d]", 3)); }, "0"},
        {"shared_set_elem", {MAAPI_SHARED_SET_ELEM, kTh, false, "{{11,1},[p]}"}, ok(),
         [](int fd) {
             quorz_value_t v = u16(1);
             // The 1 before the path has no place in the request. The 1 in {11,1} is the value in
             // v.
             return rv(maapi_shared_set_elem(fd, kTh, &v, 1, "/p"));
         },
         "0"},
        {"shared_set_elem2", {MAAPI_SHARED_SET_ELEM2, kTh, false, "{<<\"1\">>,[p]}"}, ok(),
         [](int fd) { return rv(maapi_shared_set_elem2(fd, kTh, "1", 0, "/p")); }, "0"},
        {"create", {MAAPI_CREATE, kTh, false, "[servers,server,{<<\"new\">>}]"}, ok(),
         [](int fd) { return rv(maapi_create(fd, kTh, "/servers/server{new}")); }, "0"},
        {"shared_create", {MAAPI_ZNT_SHARED_CREATE, kTh, false, "{false,[s,{<<\"n\">>}]}"}, ok(),
         [](int fd) { return rv(maapi_shared_create(fd, kTh, 1, "/s{n}")); }, "0"},
        {"shared_create with bit 0 clear", {MAAPI_ZNT_SHARED_CREATE, kTh, false, "{true,[s]}"},
         ok(), [](int fd) { return rv(maapi_shared_create(fd, kTh, 6, "/s")); }, "0"},
        {"delete", {MAAPI_DELETE, kTh, false, "[servers,server,{<<\"www\">>}]"}, ok(),
         [](int fd) { return rv(maapi_delete(fd, kTh, "/servers/server{www}")); }, "0"},
        {"insert", {MAAPI_INSERT, kTh, false, "[l,{7}]"}, ok(),
         [](int fd) {
             quorz_value_t k = i32(7);
             // The address of k goes with %x, so the key is sent as the integer 7 and not as the
             // text "7".
             return rv(maapi_insert(fd, kTh, "/l{%x}", &k));
         },
         "0"},
        {"shared_insert", {MAAPI_INSERT, kTh, false, "{{true,false},[l]}"}, ok(),
         [](int fd) { return rv(maapi_shared_insert(fd, kTh, 1, "/l")); }, "0"},
        {"shared_insert with bit 0 clear", {MAAPI_INSERT, kTh, false, "{{true,true},[l]}"}, ok(),
         [](int fd) { return rv(maapi_shared_insert(fd, kTh, 0, "/l")); }, "0"},
        {"set_object", {MAAPI_SET_OBJECT, kTh, false, "{[<<\"www\">>,{11,80}],[s,{<<\"www\">>}]}"},
         ok(),
         [](int fd) {
             // The values go out in the order of this array and without tags, so position alone
             // tells them apart.
             quorz_value_t v[] = {buf("www"), u16(80)};
             return rv(maapi_set_object(fd, kTh, v, 2, "/s{www}"));
         },
         "0"},
        {"set_values", {MAAPI_SET_VALUES, kTh, false, "{[{[100|1],{11,80}},{[100|2],leaf}],[s]}"},
         ok(),
         [](int fd) {
             // Kind C_XMLTAG marks a leaf that has a tag and no value; it goes out as the atom
             // leaf in the place of a value. The tag itself is supplied by tv() below.
             quorz_value_t leaf{};
             leaf.type = C_XMLTAG;
             quorz_tag_value_t t[] = {tv(100, 1, u16(80)), tv(100, 2, leaf)};
             return rv(maapi_set_values(fd, kTh, t, 2, "/s"));
         },
         "0"},
        {"shared_set_values", {MAAPI_SHARED_SET_VALUES, kTh, false, "{{[{[100|1],5}],true},[s]}"},
         ok(),
         [](int fd) {
             quorz_tag_value_t t[] = {tv(100, 1, i32(5))};
             // The 0 shows up inverted, as the true beside the list. maapi_shared_create() and
             // maapi_shared_insert() do the same with bit 0 of their flags: 1 is sent as false,
             // while 0, or 6 with its bits 1 and 2 set, is sent as true.
             return rv(maapi_shared_set_values(fd, kTh, t, 1, 0, "/s"));
         },
         "0"},
        {"set_attr", {MAAPI_SET_ATTR, kTh, false, "{{3,<<\"note\">>},[s]}"}, ok(),
         [](int fd) {
             quorz_value_t v = buf("note");
             // The attribute's number and value go out together as the pair {3,<<"note">>}, ahead
             // of the path.
             return rv(maapi_set_attr(fd, kTh, 3, &v, "/s"));
         },
         "0"},
        {"move", {MAAPI_MOVE, kTh, false, "{[l,{<<\"a\">>}],{<<\"b\">>}}"}, ok(),
         [](int fd) {
             quorz_value_t k = buf("b");
             // The path names the entry to move, and the new key goes out behind it as a tuple.
             // The count of 1 gives the size of that tuple, {<<"b">>}.
             return rv(maapi_move(fd, kTh, &k, 1, "/l{a}"));
         },
         "0"},
        {"move_ordered first", {MAAPI_MOVE_ORDERED, kTh, false, "{[l,{<<\"a\">>}],first}"}, ok(),
         [](int fd) {
             // The first place needs no other entry for reference, so the key is NULL with a count
             // of 0 and the request holds the bare atom first.
             return rv(maapi_move_ordered(fd, kTh, MAAPI_MOVE_FIRST, nullptr, 0, "/l{a}"));
         },
         "0"},
        {"move_ordered before",
         {MAAPI_MOVE_ORDERED, kTh, false, "{[l,{<<\"a\">>}],{before,{<<\"b\">>}}}"}, ok(),
         [](int fd) {
             quorz_value_t k = buf("b");
             // The key names the entry to move in front of. It is sent inside the position,
             // {before,{<<"b">>}}, while the path still names the entry that moves.
             return rv(maapi_move_ordered(fd, kTh, MAAPI_MOVE_BEFORE, &k, 1, "/l{a}"));
         },
         "0"},
        {"move_ordered after",
         {MAAPI_MOVE_ORDERED, kTh, false, "{[l,{<<\"a\">>}],{after,{1,2}}}"}, ok(),
         [](int fd) {
             // A reference entry with two keys: both go into one tuple, {after,{1,2}}, in the
             // order of the array.
             quorz_value_t k[] = {i32(1), i32(2)};
             return rv(maapi_move_ordered(fd, kTh, MAAPI_MOVE_AFTER, k, 2, "/l{a}"));
         },
         "0"},
        {"move_ordered last", {MAAPI_MOVE_ORDERED, kTh, false, "{[l,{<<\"a\">>}],last}"}, ok(),
         [](int fd) {
             // Like first, this position takes no reference entry, hence NULL and 0.
             return rv(maapi_move_ordered(fd, kTh, MAAPI_MOVE_LAST, nullptr, 0, "/l{a}"));
         },
         "0"},
        {"copy_path", {MAAPI_COPY_PATH, kTh, false, "{18,[s]}"}, ok(),
         [](int fd) { return rv(maapi_copy_path(fd, kTh, 18, "/s")); }, "0"},
        {"copy_tree",
         {MAAPI_COPY_TREE, kTh, true, "{false,true,[a,b,{<<\"k\">>}],[c,d,{<<\"k\">>}]}"}, ok(),
         [](int fd) { return rv(maapi_copy_tree(fd, kTh, "/a/b{%s}", "c/d{%s}", "k")); }, "0"},
        {"vcopy_tree", {MAAPI_COPY_TREE, kTh, false, "{false,true,[a,{<<\"1\">>}],[b,{<<\"1\">>}]}"}, ok(),
         [](int fd) { return rv(v_copy_tree(fd, kTh, "/a{%d}", "/b{%d}", 1)); }, "0"},
        {"shared_copy_tree", {MAAPI_COPY_TREE, kTh, false, "{true,false,[a],[b]}"}, ok(),
         [](int fd) { return rv(maapi_shared_copy_tree(fd, kTh, 1, "/a", "/b")); }, "0"},

        // --- The current position ---
        {"cd", {MAAPI_CD, kTh, false, "[servers]"}, ok(),
         [](int fd) { return rv(maapi_cd(fd, kTh, "/servers")); }, "0"},
        {"pushd", {MAAPI_PUSHD, kTh, true, "[server,{<<\"www\">>}]"}, ok(),
         [](int fd) { return rv(maapi_pushd(fd, kTh, "server{www}")); }, "0"},
        {"cd to the current position", {MAAPI_CD, kTh, true, "['.']"}, ok(),
         [](int fd) { return rv(maapi_cd(fd, kTh, "")); }, "0"},
    };

    // --- Typed getters: each reads /t/leaf and checks its kind ---
    auto num = [](auto v) { return std::to_string(v); };
    // num relies on std::to_string(), which takes an int8_t or uint8_t as an int and so prints -3
    // or 200, where a stream would print a character. A reply carries its kind number, {6,-3} for
    // an int8, except that an int32 comes bare. That is why {12,5}, a uint32, makes
    // maapi_get_int32_elem() fail with errno 5 even though 5 would fit.
    std::vector<Case> typed_rows = {
        {"get_int8_elem", kGetLeaf, ok("{6,-3}"), typed<int8_t>(maapi_get_int8_elem, num), "0 -3"},
        {"get_int16_elem", kGetLeaf, ok("{7,-300}"), typed<int16_t>(maapi_get_int16_elem, num),
         "0 -300"},
        {"get_int32_elem", kGetLeaf, ok("-70000"), typed<int32_t>(maapi_get_int32_elem, num),
         "0 -70000"},
        {"get_int32_elem of another kind", kGetLeaf, ok("{12,5}"),
         typed<int32_t>(maapi_get_int32_elem, num), "-1 errno=5 'Returned type is not C_INT32'"},
        {"get_int64_elem", kGetLeaf, ok("{9,-5000000000}"),
         typed<int64_t>(maapi_get_int64_elem, num), "0 -5000000000"},
        {"get_uint8_elem", kGetLeaf, ok("{10,200}"), typed<uint8_t>(maapi_get_uint8_elem, num),
         "0 200"},
        {"get_uint16_elem", kGetLeaf, ok("{11,65535}"), typed<uint16_t>(maapi_get_uint16_elem, num),
         "0 65535"},
        {"vget_uint16_elem", kGetLeaf, ok("{11,7}"), typed<uint16_t>(v_get_uint16, num), "0 7"},
        {"get_uint32_elem", kGetLeaf, ok("{12,4000000000}"),
         typed<uint32_t>(maapi_get_uint32_elem, num), "0 4000000000"},
        {"get_uint64_elem", kGetLeaf, ok("{13,18446744073709551615}"),
         typed<uint64_t>(maapi_get_uint64_elem, num), "0 18446744073709551615"},
        {"get_double_elem", kGetLeaf, ok("2.5"),
         typed<double>(maapi_get_double_elem, [](double d) { return str(d); }), "0 2.5"},
        {"get_bool_elem", kGetLeaf, ok("true"), typed<int>(maapi_get_bool_elem, num), "0 1"},
        {"get_ipv4_elem", kGetLeaf, ok("{10,0,0,1}"),
         typed<in_addr>(maapi_get_ipv4_elem, [](in_addr a) { return addr(AF_INET, &a); }),
         "0 10.0.0.1"},
        {"get_ipv6_elem", kGetLeaf, ok("{8193,3512,0,0,0,0,0,1}"),
         typed<in6_addr>(maapi_get_ipv6_elem, [](in6_addr a) { return addr(AF_INET6, &a); }),
         "0 2001:db8::1"},
        {"get_datetime_elem", kGetLeaf, ok("{19,{2024,5,6,7,8,9,10,1,30}}"),
         typed<quorz_datetime>(maapi_get_datetime_elem,
                               [](quorz_datetime d) {
                                   // Unary plus turns a narrow field into an int, so that the
                                   // stream prints a number and not a character. The 1 and 30 at
                                   // the end are the timezone's hours and minutes. In the date row
                                   // below, the [] in the place of the timezone comes out as -111.
                                   return str(d.year, +d.month, +d.day, +d.hour, +d.min, +d.sec,
                                              d.micro, +d.timezone, +d.timezone_minutes);
                               }),
         "0 2024 5 6 7 8 9 10 1 30"},
        {"get_date_elem", kGetLeaf, ok("{20,{2024,5,6,[],0}}"),
         typed<quorz_date>(maapi_get_date_elem,
                           [](quorz_date d) { return str(d.year, +d.month, +d.day, +d.timezone); }),
         "0 2024 5 6 -111"},
        {"get_time_elem", kGetLeaf, ok("{23,{7,8,9,0,-2,0}}"),
         typed<quorz_time>(maapi_get_time_elem,
                           [](quorz_time t) { return str(+t.hour, +t.min, +t.sec, +t.timezone); }),
         "0 7 8 9 -2"},
        {"get_duration_elem", kGetLeaf, ok("{27,{1,2,3,4,5,6,7}}"),
         typed<quorz_duration>(maapi_get_duration_elem,
                               [](quorz_duration d) {
                                   // The seven numbers of the reply map one to one, in the same
                                   // order, to these fields.
                                   return str(d.years, d.months, d.days, d.hours, d.mins, d.secs,
                                              d.micros);
                               }),
         "0 1 2 3 4 5 6 7"},
        {"get_enum_value_elem", kGetLeaf, ok("{28,3}"),
         typed<int32_t>(maapi_get_enum_value_elem, num), "0 3"},
        {"get_bit32_elem", kGetLeaf, ok("{29,5}"), typed<uint32_t>(maapi_get_bit32_elem, num),
         "0 5"},
        {"get_bit64_elem", kGetLeaf, ok("{30,4294967296}"),
         typed<uint64_t>(maapi_get_bit64_elem, num), "0 4294967296"},
        {"get_objectref_elem", kGetLeaf, ok("{34,[[1|2],{<<\"k\">>},[1|3]]}"),
         typed<quorz_hkeypath_t *>(maapi_get_objectref_elem,
                                   [](quorz_hkeypath_t *kp) {
                                       // len counts key tuples as well as tags, so
                                       // [[1|2],{<<"k">>},[1|3]] has a length of 3. Length and
                                       // text are both taken before kp is freed on the next line.
                                       std::string s = str(kp->len, kpath(kp));
                                       quorz_free_hkeypath(kp);
                                       return s;
                                   }),
         "0 3 /tag<3>{k}/tag<2>"},
        {"get_oid_elem", kGetLeaf, ok("{38,<<0,0,0,1,0,0,0,3>>}"),
         typed<quorz_snmp_oid_t *>(maapi_get_oid_elem,
                                   [](quorz_snmp_oid_t *o) {
                                       // The binary holds four bytes for each number, high byte
                                       // first: 0,0,0,1 and 0,0,0,3 give a length of 2 and the
                                       // numbers 1 and 3. They are read before o is freed.
                                       std::string s = str(o->len, o->oid[0], o->oid[1]);
                                       std::free(o);
                                       return s;
                                   }),
         "0 2 1 3"},
        {"get_ipv4prefix_elem", kGetLeaf, ok("{40,{{10,0,0,0},8}}"),
         typed<quorz_ipv4_prefix>(
             maapi_get_ipv4prefix_elem,
             [](quorz_ipv4_prefix p) { return str(addr(AF_INET, &p.ip), +p.len); }),
         "0 10.0.0.0 8"},
        {"get_ipv6prefix_elem", kGetLeaf, ok("{41,{{8193,3512,0,0,0,0,0,0},32}}"),
         typed<quorz_ipv6_prefix>(
             maapi_get_ipv6prefix_elem,
             [](quorz_ipv6_prefix p) { return str(addr(AF_INET6, &p.ip6), +p.len); }),
         "0 2001:db8:: 32"},
        {"get_ipv4_and_plen_elem", kGetLeaf, ok("{48,{{10,0,0,1},24}}"),
         typed<quorz_ipv4_prefix>(
             maapi_get_ipv4_and_plen_elem,
             [](quorz_ipv4_prefix p) { return str(addr(AF_INET, &p.ip), +p.len); }),
         "0 10.0.0.1 24"},
        {"get_ipv6_and_plen_elem", kGetLeaf, ok("{49,{{0,0,0,0,0,0,0,1},128}}"),
         typed<quorz_ipv6_prefix>(
             maapi_get_ipv6_and_plen_elem,
             [](quorz_ipv6_prefix p) { return str(addr(AF_INET6, &p.ip6), +p.len); }),
         "0 ::1 128"},
        {"get_decimal64_elem", kGetLeaf, ok("{43,{1234,2}}"),
         typed<quorz_decimal64>(maapi_get_decimal64_elem,
                                [](quorz_decimal64 d) { return str(d.value, +d.fraction_digits); }),
         "0 1234 2"},
        {"get_identityref_elem", kGetLeaf, ok("{44,{5,6}}"),
         typed<quorz_identityref>(maapi_get_identityref_elem,
                                  [](quorz_identityref r) { return str(r.ns, r.id); }),
         "0 5 6"},
        {"get_dquad_elem", kGetLeaf, ok("{46,<<1,2,3,4>>}"),
         typed<quorz_dotted_quad>(maapi_get_dquad_elem,
                                  [](quorz_dotted_quad q) {
                                      return str(+q.quad[0], +q.quad[1], +q.quad[2], +q.quad[3]);
                                  }),
         "0 1 2 3 4"},
    };
    // The buffer members hand out a pointer and a size.
    using BufGetter = int (*)(int, int, unsigned char **, unsigned int *, const char *, ...);
    // Makes a row for a getter that hands out a block of bytes. get is captured by value, because
    // the row's function outlives the call of buf_row().
    auto buf_row = [](const char *name, BufGetter get, const char *reply, const char *result) {
        return Case{name, kGetLeaf, ok(reply),
                    [get](int fd) {
                        unsigned char *p = nullptr;
                        unsigned int size = 0;
                        int r = get(fd, kTh, &p, &size, "/t/leaf");
                        std::string s;
                        if (r == QUORZ_OK) {
                            // p[size] lies just past the data, where the getters put a zero byte
                            // that is not part of the size. The text shows the size, that byte and
                            // then the data, so "ab" gives 2, 0, 97 and 98. A getter without that
                            // extra byte must not be used here, as this would read beyond its
                            // block.
                            s = str(size, +p[size]);
                            for (unsigned k = 0; k < size; ++k) s += " " + std::to_string(+p[k]);
                        }
                        std::free(p);
                        return with(r, s);
                    },
                    result};
    };
    // A plain binary needs no kind number, while the three kinds below are marked with 39, 47 and
    // 50 in their replies.
    typed_rows.push_back(buf_row("get_buf_elem", maapi_get_buf_elem, "<<\"ab\">>", "0 2 0 97 98"));
    typed_rows.push_back(
        buf_row("get_binary_elem", maapi_get_binary_elem, "{39,<<1,2>>}", "0 2 0 1 2"));
    // The bytes are unsigned, so <<255>> prints as 255 and not as -1.
    typed_rows.push_back(
        buf_row("get_hexstr_elem", maapi_get_hexstr_elem, "{47,<<255>>}", "0 1 0 255"));
    typed_rows.push_back(
        buf_row("get_bitbig_elem", maapi_get_bitbig_elem, "{50,<<1,0,1>>}", "0 3 0 1 0 1"));
    typed_rows.push_back({"get_list_elem", kGetLeaf, ok("[1,<<\"b\">>]"),
                          [](int fd) {
                              quorz_value_t *vs = nullptr;
                              int n = -1;
                              int r = maapi_get_list_elem(fd, kTh, &vs, &n, "/t/leaf");
                              std::string s = std::to_string(n);
                              for (int k = 0; k < n; ++k) {
                                  s += " " + show(vs[k]);
                                  // Releases what the element itself owns, after its text has been
                                  // copied into s. The array has to stay until the loop is done,
                                  // since vs[k] lies in it.
                                  quorz_free_value(&vs[k]);
                              }
                              std::free(vs);
                              return with(r, s);
                          },
                          "0 2 C_INT32:1 C_BUF:b"});
    typed_rows.push_back({"get_list_elem of another kind", kGetLeaf, ok("5"),
                          [](int fd) {
                              quorz_value_t *vs = nullptr;
                              int n = -1;
                              // The two fives are unrelated: the reply is an integer where a list
                              // is wanted, and errno 5 is the code for a wrong kind, the same as
                              // in the C_INT32 row above.
                              return rv(maapi_get_list_elem(fd, kTh, &vs, &n, "/t/leaf"));
                          },
                          "-1 errno=5 'Returned type is not a list'"});
    auto qname_row = [](const char *name, const char *reply, const char *result) {
        return Case{name, kGetLeaf, ok(reply),
                    [](int fd) {
                        unsigned char *prefix = nullptr, *local = nullptr;
                        // Both sizes start at 9, so that the row without a prefix proves that the
                        // call writes 0. Starting at 0 would hide a size that was not touched.
                        unsigned int psize = 9, nsize = 9;
                        int r = maapi_get_qname_elem(fd, kTh, &prefix, &psize, &local, &nsize,
                                                     "/t/leaf");
                        // text() shows a missing prefix as (null): the atom undefined in the reply
                        // leaves a NULL pointer and the size 0. The texts are copied into s before
                        // both buffers are freed.
                        std::string s = str(text(reinterpret_cast<char *>(prefix)), psize,
                                            text(reinterpret_cast<char *>(local)), nsize);
                        std::free(prefix);
                        std::free(local);
                        // s is dropped after a failure, so that the outcome holds nothing but the
                        // error.
                        return with(r, r == QUORZ_OK ? s : "");
                    },
                    result};
    };
    typed_rows.push_back(qname_row("get_qname_elem", "{18,{pfx,name}}", "0 pfx 3 name 4"));
    typed_rows.push_back(
        qname_row("get_qname_elem without a prefix", "{18,{undefined,n}}", "0 (null) 0 n 1"));
    // Copies the rows into the table, so a row pushed to typed_rows after this line would be lost.
    c.insert(c.end(), typed_rows.begin(), typed_rows.end());
    // The function names decay to pointers, and the braces need them all to have one type, so each
    // group takes no argument and returns its rows. Their order here is their order in the table,
    // and adding a group means adding its name to this list.
    for (auto group :
         {cursor_cases, stream_cases, query_cases, config_cases, cli_cases, admin_cases}) {
        std::vector<Case> more = group();
        c.insert(c.end(), more.begin(), more.end());
    }
    return c;
}

}  // namespace

// Gives the name of a kind as the library spells it, for instance C_UINT16 for 11. A number that
// is not in the library's list becomes "kind" and the number, so new kinds still give a readable
// text.
std::string kind_name(uint32_t kind) {
// Turns each name and code of QUORZ_VTYPE_LIST into a case that returns the name as text. Two
// names with the same code would not compile, as a switch can't have the same case twice.
#define KIND_NAME_(name, code) \
    case code:                 \
        return #name;
    switch (kind) {
        QUORZ_VTYPE_LIST(KIND_NAME_)
        default:
            return "kind" + std::to_string(kind);
    }
#undef KIND_NAME_
}

// Writes a value as its kind, a colon and its printed form, so that values that print alike stay
// apart: C_UINT16:80 and C_INT32:80. The value is only read, and freeing it stays with the caller.
std::string show(const quorz_value_t &v) {
    // A value that does not exist has nothing to print, so the kind stands alone, without a colon.
    if (v.type == C_NOEXISTS) return "C_NOEXISTS";
    char out[256];
    quorz_pp_value(out, sizeof out, &v);
    return kind_name(v.type) + ":" + out;
}

// Describes a return value: 4 gives "4", while -1 gives a text such as "-1 errno=5 'Returned type
// is not C_INT32'". The error parts are read from the library when this runs, so no other library
// call that could change them may come between the failed call and this one.
Outcome rv(int r) {
    if (r >= 0) return {r, std::to_string(r)};
    return {r, std::to_string(r) + " errno=" + std::to_string(quorz_errno) + " '" +
                   quorz_lasterr() + "'"};
}

// Writes an expected request as text by filling a Request and using its own text(), so an expected
// and an actual request are worded by the same code.
std::string expected_text(const Expected &e) {
    Request r;
    r.op = e.op;
    r.relative = e.relative;
    r.th = e.th;
    // Without a term, r.term keeps its default. A term passes through canonical() first, so that
    // rows may be written freely, except one that begins with raw<, which is taken as it stands.
    // rfind() with position 0 can match only at the start, so a raw< further inside does not
    // count.
    if (e.term) r.term = std::string(e.term).rfind("raw<", 0) == 0 ? e.term : canonical(e.term);
    return r.text();
}

// An Expected that carries just a number: v takes the place of the operation, and handle and term
// stay unset.
Expected verdict(int v) {
    return {v, std::nullopt, false, nullptr};
}

// Lists the answers for a row in the order in which its requests come: first the one to the main
// request, then one for each step in then. Entry k here belongs to entry k of requests(), so the
// two must be changed together.
std::vector<Answer> Case::script() const {
    std::vector<Answer> s = {{request.op, {reply}}};
    // The replies in also follow the main reply within the same answer. They belong to the first
    // request and so add no entry of their own here or in requests().
    s[0].replies.insert(s[0].replies.end(), also.begin(), also.end());
    for (const Step &step : then) s.push_back({step.request.op, step.replies});
    return s;
}

// Lists the requests a row should cause, in order: the main one and then that of each step. A row
// with an empty then gives a list of one.
std::vector<Expected> Case::requests() const {
    std::vector<Expected> r = {request};
    for (const Step &step : then) r.push_back(step.request);
    return r;
}

// GoogleTest finds this overload through the type's namespace and uses it to print a row by its
// name; otherwise it would fall back on a dump of the object's bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Builds the table on the first call and hands out the same one afterwards. The language runs this
// initialisation once, even with several threads, and the reference stays valid until the program
// ends. Building on first use also avoids depending on the order in which static objects of
// different sources are set up.
const std::vector<Case> &cases() {
    static const std::vector<Case> table = make_cases();
    return table;
}

}  // namespace mtest
