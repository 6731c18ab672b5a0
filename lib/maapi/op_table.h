// The management operations, one row each. ops.cc makes the C functions of
// include/quorz/maapi.h from these rows; an operation whose reply needs its
// own decoding still is a row, with a reply rule of rules.h written for it.
//
// QUORZ_MAAPI_CALLS rows: X(function, operation code, handle field, (the
// parameters after fd), argument term, reply rule). The handle field is an
// expression over the parameters: kNoTh leaves it out.
//
// QUORZ_MAAPI_PATH_CALLS rows: X(name, operation code, (the parameters between
// th and the path format), argument term, reply rule, forms). They become
// maapi_NAME(fd, th, ..., fmt, ...) and, with forms BOTH, its va_list twin
// maapi_vNAME(fd, th, ..., fmt, va_list); the handle field is th, and the
// element `path` (the keypath term of fmt and its arguments) sets the
// relative flag.
//
// QUORZ_MAAPI_TYPED_GETTERS rows: X(member, kind, (out parameters), store):
// maapi_get_MEMBER_elem and maapi_vget_MEMBER_elem read a leaf with
// MAAPI_GET_ELEM, check its kind and run store with the value v.
//
// QUORZ_MAAPI_UNBOUND_PATH_CALLS: path operations without a transaction
// handle field (below).
//
// Argument elements are those of args.h, written with parentheses so that
// the preprocessor keeps each row's columns apart.
#pragma once

#include "maapi/args.h"
#include "maapi/rules.h"
#include "wire/ops.h"

namespace quorz::maapi {
// This is also a value that callers can pass as th: action_path and mount_path compare against it,
// so a th of -1 means there is no transaction to resolve a relative path in. The handle column is
// not always a transaction. The query rows put qh there, maapi_start_trans_in_trans uses kNoTh and
// sends the outer th inside its argument tuple, and maapi_copy uses th for the handle and sends
// other_th as the argument. When adding a row, decide first which of its parameters belongs in the
// handle field and which in the argument term.
inline constexpr int kNoTh = -1;

// How operations take their paths (see PathRules).
inline constexpr PathRules kCommandsPath{
    .bad = "bad path", .relative_refused = "bad path", .empty = PathRules::Empty::Nil};
// Used by the roll_config row. A relative path is refused with a message that quotes it, and an
// empty path is sent as Nil, as in kCommandsPath. Members left out keep the defaults of PathRules,
// here the bad text and sends_flag. Designated initialisers must follow the order in which the
// members are declared, which is bad, relative_refused, sends_flag, empty; a constant that names
// them in another order does not compile.
inline constexpr PathRules kRollPath{.relative_refused = "Bad path <%s>",
                                     .empty = PathRules::Empty::Nil};
// Shared by cli_path_cmd, cli_diff_cmd and cli_diff_cmd_buf. A malformed path and a relative one
// give the same text, which is also the text these rows pass to BinInto beside QUORZ_ERR_BADPATH.
// Change the wording in both places or the messages will differ. Unlike kCommandsPath, this sets
// no rule for an empty path, so the default of PathRules applies.
inline constexpr PathRules kCliPath{.bad = "bad path", .relative_refused = "bad path"};
// Shared by report_progress_th and report_progress_msg_th, which have a transaction, and by
// znt_write_service_log_entry, which has none. A relative path is refused in all three, so this is
// a plain constant and not a function of th like action_path. To report progress without a service
// path, callers use the two _th_root functions, which send Nil in the place where these rows send
// the path.
inline constexpr PathRules kServicePath{.bad = "Bad service path <%s>",
                                        .relative_refused = "Service path must be absolute"};
// Every member keeps its default, so no refusal text is set for relative paths, the same rules
// that action_path and mount_path give when there is a transaction. Both template rows use it;
// they differ only in the operation's name and in the atom, false or true, that marks the shared
// form.
inline constexpr PathRules kTemplatePath{};
// Sent through the plain request routine, which sends no relative flag.
inline constexpr PathRules kUnflaggedPath{.sends_flag = false};
// Used by clear_opcache alone. It differs from kUnflaggedPath only in the empty path, which is
// sent as Top instead of being left to the default. It also differs from the Nil of kCommandsPath
// and kRollPath, so these constants cannot be exchanged for one another.
inline constexpr PathRules kOpcachePath{.sends_flag = false, .empty = PathRules::Empty::Top};
// Without a transaction a relative path means nothing.
constexpr PathRules action_path(int th) {
    // request_action passes kNoTh itself and so always demands an absolute path. request_action_th
    // passes on the caller's th, so the choice is made at each call: th = 5 gives the default
    // rules, while th = -1 gives the same refusal as request_action.
    return th == kNoTh ? PathRules{.relative_refused = "Bad path <%s> - relative path not allowed"}
                       : PathRules{};
}
// The same choice as action_path, with a message that tells the caller how the handle led to the
// refusal. It serves mount_children, whose th is an ordinary parameter sent as the first element
// of the argument tuple, because rows without a transaction handle field have no other place for
// it. A th of -1 is therefore still sent, and only absolute paths go with it.
constexpr PathRules mount_path(int th) {
    return th == kNoTh ? PathRules{.relative_refused = "Absolute path required when thandle is -1"}
                       : PathRules{};
}
}  // namespace quorz::maapi

// clang-format off

#define QUORZ_MAAPI_CALLS(X)                                                                       \
    /* User sessions and authentication */                                                         \
    X(maapi_start_user_session, MAAPI_START_USER_SESSION, kNoTh,                                   \
      (const char *username, const char *context, const char *const *groups, int ngroups,          \
       const struct quorz_ip *src_addr, int src_port, int proto,                                   \
       const struct maapi_identification *ident),                                                  \
      Tuple(SessionUser(username, context), Tuple(Address(src_addr), UInt(uint32_t(src_port))),    \
            AtomText(context), Int(proto), Atom("false"), Bins(groups, ngroups), Ident(ident)),    \
      ViaRequest())                                                                                \
    X(maapi_end_user_session, MAAPI_END_USER_SESSION, kNoTh, (), NoTerm(), ViaRequest())           \
    X(maapi_kill_user_session, MAAPI_KILL_USER_SESSION, kNoTh, (int usid), Int(usid),              \
      ViaRequest())                                                                                \
    X(maapi_get_user_sessions, MAAPI_GET_USER_SESSIONS, kNoTh, (int usids[], int max),             \
      NoTerm(), UsidList(usids, max))                                                              \
    X(maapi_get_user_session, MAAPI_GET_USER_SESSION, kNoTh,                                       \
      (int usid, struct quorz_user_info *us), Int(usid), UserSessionOut(us))                       \
    X(maapi_get_my_user_session_id, MAAPI_GET_MY_USER_SESSION, kNoTh, (), NoTerm(),                \
      ViaRequest())                                                                                \
    X(maapi_set_user_session, MAAPI_SET_USER_SESSION, kNoTh, (int usid), Int(usid),                \
      ViaRequest())                                                                                \
    X(maapi_get_user_session_identification, MAAPI_GET_USER_SESSION_IDENTIFICATION, kNoTh,         \
      (int usid, struct maapi_identification *ident), Int(usid), IdentificationOut(ident))         \
    X(maapi_get_user_session_opaque, MAAPI_GET_USER_SESSION_OPAQUE, kNoTh,                         \
      (int usid, char **opaque), Int(usid), TextOut(opaque))                                       \
    X(maapi_get_authorization_info, MAAPI_GET_AUTHORIZATION_INFO, kNoTh,                           \
      (int usid, struct quorz_authorization_info **ainfo), Int(usid), AuthorizationOut(ainfo))     \
    X(maapi_set_next_user_session_id, MAAPI_SET_NEXT_USER_SESSION_ID, kNoTh, (int usid),           \
      Int(usid), ViaRequest())                                                                     \
    X(maapi_authenticate, MAAPI_AUTHENTICATE, kNoTh,                                               \
      (const char *user, const char *pass, char *groups[], int n),                                 \
      Tuple(Bin(user), Secret(Bin(pass))), AuthGroups(groups, n))                                  \
    X(maapi_authenticate_from, MAAPI_AUTHENTICATE, kNoTh,                                          \
      (const char *user, const char *pass, const struct quorz_ip *src_addr, int src_port,          \
       const char *context, int proto, char *groups[], int n),                                     \
      Tuple(Bin(user), Secret(Bin(pass)), Address(src_addr), UInt(uint32_t(src_port)),             \
            AtomText(context), Int(proto)),                                                        \
      AuthGroups(groups, n))                                                                       \
    X(maapi_validate_token, MAAPI_VALIDATE_TOKEN, kNoTh,                                           \
      (const char *token, const struct quorz_ip *src_addr, int src_port, const char *context,      \
       int proto, char *groups[], int n),                                                          \
      Tuple(Secret(Bin(token)), Address(src_addr), UInt(uint32_t(src_port)), AtomText(context),    \
            Int(proto)),                                                                           \
      AuthGroups(groups, n))                                                                       \
    /* Locks, the candidate and the running database */                                            \
    X(maapi_lock, MAAPI_LOCK, kNoTh, (int db), Int(db), ViaRequest())                              \
    X(maapi_unlock, MAAPI_UNLOCK, kNoTh, (int db), Int(db), ViaRequest())                          \
    X(maapi_is_lock_set, MAAPI_IS_LOCK_SET, kNoTh, (int db), Int(db), ViaRequest())                \
    X(maapi_lock_partial, MAAPI_LOCK_PARTIAL, kNoTh,                                               \
      (int db, const char *const *xpaths, int nxpaths, int *lockid),                               \
      Tuple(Int(db), Bins(xpaths, nxpaths)), IntOut(lockid))                                       \
    X(maapi_unlock_partial, MAAPI_UNLOCK_PARTIAL, kNoTh, (int lockid), Int(lockid),                \
      ViaRequest())                                                                                \
    X(maapi_candidate_validate, MAAPI_CANDIDATE_VALIDATE, kNoTh, (), NoTerm(), ViaRequest())       \
    X(maapi_delete_config, MAAPI_DELETE_CONFIG, kNoTh, (int db), Int(db), ViaRequest())            \
    X(maapi_candidate_commit, MAAPI_CANDIDATE_COMMIT, kNoTh, (),                                   \
      Tuple(Atom("undefined"), BinOrEmpty(nullptr), BinOrEmpty(nullptr)), ViaRequest())            \
    X(maapi_candidate_commit_id, MAAPI_CANDIDATE_COMMIT, kNoTh, (const char *text1),               \
      Tuple(BinOrUndefined(text1), BinOrEmpty(nullptr), BinOrEmpty(nullptr)), ViaRequest())        \
    X(maapi_candidate_commit_info, MAAPI_CANDIDATE_COMMIT, kNoTh,                                  \
      (const char *text1, const char *text2, const char *text3),                                   \
      Tuple(BinOrUndefined(text1), BinOrEmpty(text2), BinOrEmpty(text3)), ViaRequest())            \
    X(maapi_candidate_confirmed_commit, MAAPI_CANDIDATE_CONFIRMED_COMMIT, kNoTh, (int timeout),    \
      Tuple(Int(timeout), Atom("undefined"), Atom("undefined"), BinOrEmpty(nullptr),               \
            BinOrEmpty(nullptr)),                                                                  \
      ViaRequest())                                                                                \
    X(maapi_candidate_confirmed_commit_id, MAAPI_CANDIDATE_CONFIRMED_COMMIT, kNoTh,                \
      (int timeout, const char *text1, const char *text2),                                         \
      Tuple(Int(timeout), BinOrUndefined(text1), BinOrUndefined(text2), BinOrEmpty(nullptr),       \
            BinOrEmpty(nullptr)),                                                                  \
      ViaRequest())                                                                                \
    X(maapi_candidate_confirmed_commit_info, MAAPI_CANDIDATE_CONFIRMED_COMMIT, kNoTh,              \
      (int timeout, const char *text1, const char *text2, const char *text3,                       \
       const char *text4),                                                                         \
      Tuple(Int(timeout), BinOrUndefined(text1), BinOrUndefined(text2), BinOrEmpty(text3),         \
            BinOrEmpty(text4)),                                                                    \
      ViaRequest())                                                                                \
    X(maapi_candidate_reset, MAAPI_CANDIDATE_RESET, kNoTh, (), NoTerm(), ViaRequest())             \
    X(maapi_copy_running_to_startup, MAAPI_COPY_RUNNING_TO_STARTUP, kNoTh, (), NoTerm(),           \
      ViaRequest())                                                                                \
    X(maapi_confirmed_commit_in_progress, MAAPI_CONFIRMED_COMMIT_IN_PROGRESS, kNoTh, (),           \
      NoTerm(), ViaRequest())                                                                      \
    X(maapi_candidate_abort_commit, MAAPI_CANDIDATE_ABORT_COMMIT, kNoTh, (), NoTerm(),             \
      ViaRequest())                                                                                \
    X(maapi_candidate_abort_commit_id, MAAPI_CANDIDATE_ABORT_COMMIT, kNoTh, (const char *text1),   \
      MaybeBin(text1), ViaRequest())                                                               \
    X(maapi_is_running_modified, MAAPI_IS_RUNNING_MODIFIED, kNoTh, (), NoTerm(), ViaRequest())     \
    X(maapi_is_candidate_modified, MAAPI_IS_CANDIDATE_MODIFIED, kNoTh, (), NoTerm(),               \
      ViaRequest())                                                                                \
    X(maapi_get_running_db_status, MAAPI_GET_RUNNING_DB_STATUS, kNoTh, (), NoTerm(),               \
      ViaRequest())                                                                                \
    X(maapi_set_running_db_status, MAAPI_SET_RUNNING_DB_STATUS, kNoTh, (int status),               \
      Int(status), ViaRequest())                                                                   \
    /* Transactions */                                                                             \
    X(maapi_start_trans, MAAPI_START_TRANS, kNoTh,                                                 \
      (int db, int mode, int usid, int flags, const struct maapi_identification *ident),           \
      Tuple(Int(db), Int(mode), Int(usid), Int(0), Int(flags), Ident(ident)), ViaRequest())        \
    X(maapi_start_trans_in_trans, MAAPI_START_TRANS, kNoTh, (int mode, int usid, int th),          \
      Tuple(Atom("trintr"), Int(mode), Int(usid), Int(0), Int(th)), ViaRequest())                  \
    X(maapi_stop_trans, MAAPI_STOP_TRANS, th, (int th), NoTerm(), ViaRequest())                    \
    X(maapi_apply_trans, MAAPI_APPLY_TRANS, th, (int th, int keep_open),                           \
      Tuple(Bool(keep_open), Int(0)), ViaRequest())                                                \
    X(maapi_apply_trans_flags, MAAPI_APPLY_TRANS, th, (int th, int keep_open, int flags),          \
      Tuple(Bool(keep_open), Int(flags)), ViaRequest())                                            \
    X(maapi_validate_trans, MAAPI_VALIDATE_TRANS, th, (int th, int unlock, int force),             \
      Tuple(Bool(unlock), Bool(force)), ViaRequest())                                              \
    X(maapi_prepare_trans, MAAPI_PREPARE_TRANS, th, (int th), Int(0), ViaRequest())                \
    X(maapi_prepare_trans_flags, MAAPI_PREPARE_TRANS, th, (int th, int flags), Int(flags),         \
      ViaRequest())                                                                                \
    X(maapi_commit_trans, MAAPI_COMMIT_TRANS, th, (int th), NoTerm(), ViaRequest())                \
    X(maapi_abort_trans, MAAPI_ABORT_TRANS, th, (int th), NoTerm(), ViaRequest())                  \
    X(maapi_commit_queue_result, MAAPI_COMMIT_QUEUE_RESULT, th,                                    \
      (int th, int timeout, struct maapi_queue_result *result), Int(timeout),                      \
      QueueResultOut(result))                                                                      \
    X(maapi_znt_apply_trans_params, MAAPI_ZNT_APPLY_TRANS_PARAMS, th,                              \
      (int th, int keep_open, const quorz_tag_value_t *params, int nparams,                        \
       quorz_tag_value_t **values, int *nvalues),                                                  \
      Tuple(Bool(keep_open), TagValues(params, nparams)), ReplyTagValues(values, nvalues))         \
    X(maapi_set_namespace, MAAPI_SET_NAMESPACE, th, (int th, int ns), Int(ns), ViaRequest())       \
    X(maapi_set_flags, MAAPI_SET_FLAGS, th, (int th, int flags), Int(flags), ViaRequest())         \
    X(maapi_set_delayed_when, MAAPI_SET_DELAYED_WHEN, th, (int th, int on), Int(on), IntReply())   \
    X(maapi_revert, MAAPI_REVERT, th, (int th), NoTerm(), ViaRequest())                            \
    X(maapi_set_label, MAAPI_SET_LABEL, th, (int th, const char *label), Bin(label),               \
      ViaRequest())                                                                                \
    X(maapi_set_comment, MAAPI_SET_COMMENT, th, (int th, const char *comment), Bin(comment),       \
      ViaRequest())                                                                                \
    X(maapi_copy, MAAPI_COPY, th, (int th, int other_th), Int(other_th), ViaRequest())             \
    X(maapi_detach_th, MAAPI_DETACH, th, (int th), NoTerm(), ViaRequest())                         \
    X(maapi_set_readonly, MAAPI_SET_READONLY, kNoTh, (int flag), Int(flag), Status())              \
    /* Data without a path */                                                                      \
    X(maapi_delete_all, MAAPI_DELETE_ALL, th, (int th, int how), Int(how), ViaRequest())           \
    X(maapi_popd, MAAPI_POPD, th, (int th), NoTerm(), ViaRequest())                                \
    X(maapi_getcwd, MAAPI_GETCWD, th, (int th, char *buf, int size), NoTerm(),                     \
      CwdText(buf, &size, false))                                                                  \
    X(maapi_getcwd_len, MAAPI_GETCWD, th, (int th, char *buf, int *size), NoTerm(),                \
      CwdText(buf, size, true))                                                                    \
    X(maapi_getcwd_kpath, MAAPI_GETCWD, th, (int th, quorz_hkeypath_t **kp), Atom("kp"),           \
      KeypathOut(kp))                                                                              \
    /* Queries: the handle field carries the query handle */                                       \
    X(maapi_query_result_count, MAAPI_QUERY_RESULT_COUNT, qh, (int qh), NoTerm(), ValueInt())      \
    X(maapi_query_reset, MAAPI_QUERY_RESET, qh, (int qh), NoTerm(), Status())                      \
    X(maapi_query_reset_to, MAAPI_QUERY_RESET, qh, (int qh, int offset), Int(offset), Status())    \
    X(maapi_query_stop, MAAPI_QUERY_STOP, qh, (int qh), NoTerm(), Status())                        \
    /* Loading, saving and rolling back configuration */                                           \
    X(maapi_load_config, MAAPI_LOAD_CONFIG, th, (int th, int flags), Int(flags), ViaRequest())     \
    X(maapi_load_config_result, MAAPI_LOAD_CONFIG_RESULT, kNoTh, (int id), Int(id), ViaRequest())  \
    X(maapi_load_config_file, MAAPI_LOAD_CONFIG_FILE, th,                                          \
      (int th, int flags, const char *filename), Tuple(Int(flags), Bin(filename)), ViaRequest())   \
    X(maapi_save_config_result, MAAPI_SAVE_CONFIG_RESULT, kNoTh, (int id), Int(id), ViaRequest())  \
    X(maapi_roll_config_result, MAAPI_ROLL_CONFIG_RESULT, kNoTh, (int id), Int(id), ViaRequest())  \
    X(maapi_load_rollback, MAAPI_LOAD_ROLLBACK, th, (int th, int rollback_num),                    \
      Int(rollback_num), ViaRequest())                                                             \
    X(maapi_load_rollback_fixed, MAAPI_LOAD_ROLLBACK, th, (int th, int fixed_num),                 \
      Tuple(Atom("fixed"), Int(fixed_num)), ViaRequest())                                          \
    X(maapi_list_rollbacks, MAAPI_LIST_ROLLBACK, kNoTh,                                            \
      (struct maapi_rollback_entry *entries, int *count), NoTerm(), RollbackList(entries, count))  \
    X(maapi_get_stream_progress, MAAPI_GET_STREAM_PROGRESS, kNoTh, (int id), Int(id),              \
      ViaRequest())                                                                                \
    /* CLI sessions */                                                                             \
    X(maapi_cli_write, MAAPI_CLI_WRITE, kNoTh, (int usid, const char *buf, int size),              \
      Tuple(Int(usid), BinN(buf, size)), Status())                                                 \
    X(maapi_cli_cmd, MAAPI_CLI_CMD, kNoTh, (int usid, const char *buf, int size),                  \
      Tuple(Int(usid), BinN(buf, size), Int(0), Bin("")), Status())                                \
    X(maapi_cli_cmd_flags, MAAPI_CLI_CMD, kNoTh, (int usid, const char *buf, int size, int flags), \
      Tuple(Int(usid), BinN(buf, size), Int(flags), Bin("")), Status())                            \
    X(maapi_cli_cmd_text, MAAPI_CLI_CMD, kNoTh,                                                    \
      (int usid, const char *buf, int size, int flags, const char *text, int text_size),           \
      Tuple(Int(usid), BinN(buf, size), Int(flags), BinN(text, text_size)), Status())              \
    X(maapi_cli_cmd_list, MAAPI_CLI_CMD, kNoTh,                                                    \
      (int usid, const char *buf, int size, int flags, const char *const *texts, int ntexts),      \
      Tuple(Int(usid), BinN(buf, size), Int(flags), Bins(texts, ntexts)), Status())                \
    X(maapi_cli_cmd_io_text, MAAPI_CLI_CMD_IO, kNoTh,                                              \
      (int usid, const char *buf, int size, int flags, const char *text, int text_size),           \
      Tuple(Int(usid), BinN(buf, size), Int(flags), BinN(text, text_size)), IntReply())            \
    X(maapi_cli_cmd_io_list, MAAPI_CLI_CMD_IO, kNoTh,                                              \
      (int usid, const char *buf, int size, int flags, const char *const *texts, int ntexts),      \
      Tuple(Int(usid), BinN(buf, size), Int(flags), Bins(texts, ntexts)), IntReply())              \
    X(maapi_cli_cmd_io_result, MAAPI_CLI_CMD_IO_RESULT, kNoTh, (int id), Int(id), ViaRequest())    \
    X(maapi_cli_set, MAAPI_CLI_SET, kNoTh, (int usid, const char *opt, const char *value),         \
      Tuple(Int(usid), Bin(opt), Bin(value)), Status())                                            \
    X(maapi_cli_get, MAAPI_CLI_GET, kNoTh, (int usid, const char *opt, char *res, int size),       \
      Tuple(Int(usid), Bin(opt)), BinInto(res, size))                                              \
    X(maapi_cli_prompt, MAAPI_CLI_PROMPT, kNoTh,                                                   \
      (int usid, const char *prompt, int echo, char *res, int *size),                              \
      Tuple(Int(usid), Bin(prompt), Nil(), Bool(echo), Atom("infinity")),                          \
      BinInto(res, size_in(size), size))                                                           \
    X(maapi_cli_prompt_timeout, MAAPI_CLI_PROMPT, kNoTh,                                           \
      (int usid, const char *prompt, int echo, int timeout, char *res, int *size),                 \
      Tuple(Int(usid), Bin(prompt), Nil(), Bool(echo), Millis(timeout)),                           \
      BinInto(res, size_in(size), size))                                                           \
    X(maapi_cli_choice_prompt, MAAPI_CLI_PROMPT, kNoTh,                                            \
      (int usid, const char *prompt, const char *const *choices, int count, char *res,             \
       int size),                                                                                  \
      Tuple(Int(usid), Bin(prompt), Bins(choices, count), Atom("true"), Atom("infinity")),         \
      BinInto(res, size))                                                                          \
    X(maapi_cli_choice_prompt_timeout, MAAPI_CLI_PROMPT, kNoTh,                                    \
      (int usid, const char *prompt, const char *const *choices, int count, int timeout,           \
       char *res, int size),                                                                       \
      Tuple(Int(usid), Bin(prompt), Bins(choices, count), Atom("true"), Millis(timeout)),          \
      BinInto(res, size))                                                                          \
    X(maapi_cli_read_eof, MAAPI_CLI_READ_EOF, kNoTh, (int usid, int echo, char *res, int size),    \
      Tuple(Int(usid), Bool(echo), Atom("infinity")), BinInto(res, size))                          \
    X(maapi_cli_read_eof_timeout, MAAPI_CLI_READ_EOF, kNoTh,                                       \
      (int usid, int echo, int timeout, char *res, int size),                                      \
      Tuple(Int(usid), Bool(echo), Millis(timeout)), BinInto(res, size))                           \
    X(maapi_cli_accounting, MAAPI_CLI_ACCOUNTING, kNoTh,                                           \
      (const char *user, int usid, const char *cmdstr), Tuple(Bin(user), Int(usid), Bin(cmdstr)),  \
      Status())                                                                                    \
    X(maapi_cli_cmd_to_path, MAAPI_CLI_CMD_TO_PATH, kNoTh,                                         \
      (const char *line, char *ns, int nsize, char *path, int psize), Bin(line),                   \
      CmdToPathOut(ns, nsize, path, psize))                                                        \
    X(maapi_cli_cmd_to_path2, MAAPI_CLI_CMD_TO_PATH2, th,                                          \
      (int th, const char *line, char *ns, int nsize, char *path, int psize), Bin(line),           \
      CmdToPathOut(ns, nsize, path, psize))                                                        \
    /* Messages to users */                                                                        \
    X(maapi_user_message, MAAPI_USER_MESSAGE, kNoTh,                                               \
      (const char *to, const char *message, const char *from),                                     \
      Tuple(Bin(to), Bin(message), Bin(from)), Status())                                           \
    X(maapi_sys_message, MAAPI_SYS_MESSAGE, kNoTh, (const char *to, const char *message),          \
      Tuple(Bin(to), Bin(message)), Status())                                                      \
    X(maapi_prio_message, MAAPI_PRIO_MESSAGE, kNoTh, (const char *to, const char *message),        \
      Tuple(Bin(to), Bin(message)), Status())                                                      \
    /* XPath */                                                                                    \
    X(maapi_xpath2kpath, MAAPI_XPATH2HKP, kNoTh, (const char *xpath, quorz_hkeypath_t **hkp),      \
      Bin(xpath), KeypathOut(hkp))                                                                 \
    X(maapi_xpath2kpath_th, MAAPI_XPATH2HKP_TH, th,                                                \
      (int th, const char *xpath, quorz_hkeypath_t **hkp), Bin(xpath), KeypathOut(hkp))            \
    /* Services, progress and templates */                                                         \
    X(maapi_report_progress_th_root, MAAPI_REPORT_PROGRESS_TH, th,                                 \
      (int th, const quorz_value_t *level, const char *msg, const char *annotation),               \
      Tuple(Value(level), String(msg), StringOrUndefined(annotation), Nil(), Int(0)), Status())    \
    X(maapi_report_progress_msg_th_root, MAAPI_REPORT_PROGRESS_TH, th,                             \
      (int th, const quorz_value_t *level, const char *msg),                                       \
      Tuple(Value(level), String(msg), Atom("undefined"), Nil(), Int(0)), Status())                \
    X(maapi_znt_get_templates, MAAPI_ZNT_TEMPLATES, kNoTh, (char ***templates, int *num),          \
      NoTerm(), NameList(templates, num))                                                          \
    /* Upgrade, start phases and the daemon */                                                     \
    X(maapi_init_upgrade, MAAPI_INIT_UPGRADE, kNoTh, (int timeout_secs, int flags),                \
      Tuple(Int(timeout_secs), Int(flags)), ViaRequest())                                          \
    X(maapi_perform_upgrade, MAAPI_PERFORM_UPGRADE, kNoTh,                                         \
      (const char *const *loadpathdirs, int n), Bins(loadpathdirs, n), ViaRequest())               \
    X(maapi_commit_upgrade, MAAPI_COMMIT_UPGRADE, kNoTh, (), NoTerm(), ViaRequest())               \
    X(maapi_abort_upgrade, MAAPI_ABORT_UPGRADE, kNoTh, (), NoTerm(), ViaRequest())                 \
    X(maapi_start_phase, MAAPI_START_PHASE, kNoTh, (int phase, int synchronous),                   \
      Tuple(Phase(phase), Int(synchronous)), ViaRequest())                                         \
    X(maapi_wait_start, MAAPI_WAIT_START, kNoTh, (int phase), Int(phase), ViaRequest())            \
    X(maapi_reload_config, MAAPI_RELOAD_CONFIG, kNoTh, (), NoTerm(), ViaRequest())                 \
    X(maapi_stop, MAAPI_STOP, kNoTh, (int synchronous), Int(synchronous), StopReply())             \
    X(maapi_aaa_reload, MAAPI_AAA_RELOAD, kNoTh, (int synchronous), Int(synchronous),              \
      ViaRequest())                                                                                \
    X(maapi_reopen_logs, MAAPI_REOPEN_LOGS, kNoTh, (), NoTerm(), ViaRequest())                     \
    X(maapi_rebind_listener, MAAPI_REBIND_LISTENER, kNoTh, (int listener), Int(listener),          \
      ViaRequest())                                                                                \
    X(maapi_snmpa_reload, MAAPI_SNMPA_RELOAD, kNoTh, (int synchronous), Int(synchronous),          \
      ViaRequest())                                                                                \
    X(maapi_netconf_ssh_call_home, MAAPI_NETCONF_SSH_CALL_HOME, kNoTh,                             \
      (const quorz_value_t *address, int port), Tuple(Value(address), Int(port)), ViaRequest())    \
    X(maapi_restart_node, MAAPI_RESTART_NODE, kNoTh, (), NoTerm(), ViaRequest())                   \
    X(maapi_disconnect_remote, MAAPI_DISCONNECT_REMOTE, kNoTh, (const char *address),              \
      Bin(address), ViaRequest())                                                                  \
    X(maapi_disconnect_sockets, MAAPI_DISCONNECT_SOCKETS, kNoTh,                                   \
      (const int *sockets, int nsocks), Ints(sockets, nsocks), ViaRequest())                       \
    X(maapi_snmp_send_trap, MAAPI_SNMP_SEND_TRAP, kNoTh,                                           \
      (const char *text1, const char *text2, const char *text3,                                    \
       const struct quorz_snmp_varbind *varbinds, int nvars),                                      \
      Tuple(Bin(text1), Bin(text2), Bin(text3), VarBinds(varbinds, nvars)), ViaRequest())          \
    X(maapi_get_schema_file_path, MAAPI_GET_SCHEMA_FILE_PATH, kNoTh, (char **path), NoTerm(),      \
      TextOut(path, true))

// Rows use names that the expanding function must define: fmt, ap, th and path. An argument list
// can be read only once, so a row holds one element that consumes ap. Element order in a Tuple is
// the order on the wire; move and move_ordered put the path first, the other rows with a plain
// path element put it last. A name such as delete is a C++ keyword and works only when pasted into
// a longer one. Comments inside the macro must be the block kind: a line comment would continue
// over the backslash and swallow the following rows.
#define QUORZ_MAAPI_PATH_CALLS(X)                                                                  \
    /* Reading */                                                                                  \
    X(exists, MAAPI_EXISTS, (), path, ValueInt(), BOTH)                                            \
    X(num_instances, MAAPI_NUM_INSTANCES, (), path, ValueInt(), BOTH)                              \
    X(do_display, MAAPI_DO_DISPLAY, (), path, ValueInt(), BOTH)                                    \
    X(get_elem, MAAPI_GET_ELEM, (quorz_value_t *v), path, ValueOut(v), BOTH)                       \
    X(get_elem_no_default, MAAPI_GET_ELEM_NO_DEFAULT, (quorz_value_t *v), path, ValueOut(v),       \
      VARIADIC)                                                                                    \
    X(get_bulk_elem, MAAPI_GET_BULK_ELEM, (quorz_value_t *v), path, ValueOut(v), VARIADIC)         \
    X(get_str_elem, MAAPI_GET_ELEM, (char *buf, int n), path, StrElem(buf, n), BOTH)               \
    X(get_object, MAAPI_GET_OBJECT, (quorz_value_t *values, int n), path,                          \
      ObjectValues(values, n), BOTH)                                                               \
    X(get_values, MAAPI_GET_VALUES, (quorz_tag_value_t *values, int n),                            \
      Tuple(TagValues(values, n), path), GetValuesAnswer(values, n), BOTH)                         \
    X(get_case, MAAPI_GET_CASE, (const char *choice, quorz_value_t *rcase),                        \
      Tuple(Choice(choice), path), ValueOut(rcase), BOTH)                                          \
    X(get_attrs, MAAPI_GET_ATTRS,                                                                  \
      (const uint32_t *attrs, int nattrs, quorz_attr_value_t **vals, int *nvals),                  \
      Tuple(UInts(attrs, nattrs), path), AttrsOut(vals, nvals), BOTH)                              \
    /* Writing */                                                                                  \
    X(set_elem, MAAPI_SET_ELEM, (const quorz_value_t *v), Tuple(Value(v), path), Status(),         \
      BOTH)                                                                                        \
    X(set_elem2, MAAPI_SET_ELEM2, (const char *text), Tuple(Bin(text), path), Status(), BOTH)      \
    X(shared_set_elem, MAAPI_SHARED_SET_ELEM,                                                      \
      (const quorz_value_t *v, [[maybe_unused]] int flags),                                        \
      Tuple(Value(v), path), Status(), BOTH)                                                       \
    X(shared_set_elem2, MAAPI_SHARED_SET_ELEM2, (const char *text, [[maybe_unused]] int flags),    \
      Tuple(Bin(text), path), Status(), BOTH)                                                      \
    X(create, MAAPI_CREATE, (), path, Status(), BOTH)                                              \
    X(shared_create, MAAPI_ZNT_SHARED_CREATE, (int flags), Tuple(InvFlag(flags), path),            \
      Status(), BOTH)                                                                              \
    X(delete, MAAPI_DELETE, (), path, Status(), BOTH)                                              \
    X(insert, MAAPI_INSERT, (), path, Status(), BOTH)                                              \
    X(shared_insert, MAAPI_INSERT, (int flags), Tuple(Tuple(Atom("true"), InvFlag(flags)), path),  \
      Status(), BOTH)                                                                              \
    X(set_object, MAAPI_SET_OBJECT, (const quorz_value_t *values, int n),                          \
      Tuple(Values(values, n), path), Status(), BOTH)                                              \
    X(set_values, MAAPI_SET_VALUES, (const quorz_tag_value_t *values, int n),                      \
      Tuple(TagValues(values, n), path), Status(), BOTH)                                           \
    X(shared_set_values, MAAPI_SHARED_SET_VALUES,                                                  \
      (const quorz_tag_value_t *values, int n, int flags),                                         \
      Tuple(Tuple(TagValues(values, n), InvFlag(flags)), path), Status(), BOTH)                    \
    X(set_attr, MAAPI_SET_ATTR, (uint32_t attr, const quorz_value_t *v),                           \
      Tuple(Tuple(UInt(attr), Value(v)), path), Status(), BOTH)                                    \
    X(move, MAAPI_MOVE, (const quorz_value_t *tokey, int n),                                       \
      Tuple(path, Values(tokey, n, true)), Status(), BOTH)                                         \
    X(move_ordered, MAAPI_MOVE_ORDERED, (int where, const quorz_value_t *tokey, int n),            \
      Tuple(path, Where(where, tokey, n)), Status(), BOTH)                                         \
    X(copy_path, MAAPI_COPY_PATH, (int other_th), Tuple(Int(other_th), path), Status(), BOTH)      \
    /* The current position */                                                                     \
    X(cd, MAAPI_CD, (), path, Status(), BOTH)                                                      \
    X(pushd, MAAPI_PUSHD, (), path, Status(), BOTH)                                                \
    /* Configuration */                                                                            \
    X(load_config_cmds, MAAPI_LOAD_CONFIG_CMDS, (int flags, const char *cmds),                     \
      Tuple(RuledPath(fmt, &ap, kCommandsPath), Int(flags), Bin(cmds)), ViaRequest(), BOTH)        \
    X(save_config, MAAPI_SAVE_CONFIG, (int flags), Tuple(SavePath(flags, fmt, &ap), Int(flags)),   \
      ViaRequest(), BOTH)                                                                          \
    X(roll_config, MAAPI_ROLL_CONFIG, (), RuledPath(fmt, &ap, kRollPath), ViaRequest(), BOTH)      \
    /* Actions */                                                                                  \
    X(request_action_th, MAAPI_REQUEST_ACTION_TH,                                                  \
      (const quorz_tag_value_t *params, int nparams, quorz_tag_value_t **values, int *nvalues),    \
      Tuple(Tuple(Atom("hxml"), TagValues(params, nparams)),                                       \
            RuledPath(fmt, &ap, action_path(th))),                                                 \
      ReplyTagValues(values, nvalues, true), BOTH)                                                 \
    /* CLI */                                                                                      \
    X(cli_path_cmd, MAAPI_CLI_PATH_CMD, (char *res, int size, int flags),                          \
      Tuple(RuledPath(fmt, &ap, kCliPath), Int(flags)),                                            \
      BinInto(res, size, nullptr, QUORZ_ERR_BADPATH, "bad path"), BOTH)                            \
    X(cli_diff_cmd, MAAPI_CLI_DIFF_CMD, (int other_th, char *res, int *size, int flags),           \
      Tuple(RuledPath(fmt, &ap, kCliPath), Int(flags), Int(other_th)),                             \
      BinInto(res, size_in(size), size, QUORZ_ERR_BADPATH, "bad path"), BOTH)                      \
    X(cli_diff_cmd_buf, MAAPI_CLI_DIFF_CMD, (int other_th, char *res, int size, int flags),        \
      Tuple(RuledPath(fmt, &ap, kCliPath), Int(flags), Int(other_th)),                             \
      BinInto(res, size, nullptr, QUORZ_ERR_BADPATH, "bad path"), BOTH)                            \
    /* Services, progress and templates */                                                         \
    X(report_progress_th, MAAPI_REPORT_PROGRESS_TH,                                                \
      (const quorz_value_t *level, const char *msg, const char *annotation),                       \
      Tuple(Value(level), String(msg), StringOrUndefined(annotation),                              \
            RuledPath(fmt, &ap, kServicePath), Int(0)),                                            \
      Status(), BOTH)                                                                              \
    X(report_progress_msg_th, MAAPI_REPORT_PROGRESS_TH,                                            \
      (const quorz_value_t *level, const char *msg),                                               \
      Tuple(Value(level), String(msg), Atom("undefined"), RuledPath(fmt, &ap, kServicePath),       \
            Int(0)),                                                                               \
      Status(), BOTH)                                                                              \
    X(znt_apply_template, MAAPI_ZNT_APPLY_TEMPLATE,                                                \
      (const char *template_name, const struct maapi_template_var *vars, int nvars, int flags),    \
      Tuple(Bin(template_name), RuledPath(fmt, &ap, kTemplatePath), TemplateVars(vars, nvars),     \
            Atom("undefined"), Atom("false"), InvFlag(flags)),                                     \
      DiscardValue(), BOTH)                                                                        \
    X(znt_shared_apply_template, MAAPI_ZNT_APPLY_TEMPLATE,                                         \
      (const char *template_name, const struct maapi_template_var *vars, int nvars, int flags),    \
      Tuple(Bin(template_name), RuledPath(fmt, &ap, kTemplatePath), TemplateVars(vars, nvars),     \
            Atom("undefined"), Atom("true"), InvFlag(flags)),                                      \
      DiscardValue(), BOTH)

// QUORZ_MAAPI_UNBOUND_PATH_CALLS rows: X(name, operation code, (the parameters
// between fd and the path format), argument term, reply rule). They become
// maapi_NAME(fd, ..., fmt, ...) and maapi_vNAME(fd, ..., fmt, va_list), with
// no handle field; the argument term reads fmt and ap itself.
#define QUORZ_MAAPI_UNBOUND_PATH_CALLS(X)                                                          \
    X(request_action, MAAPI_REQUEST_ACTION,                                                        \
      (const quorz_tag_value_t *params, int nparams, quorz_tag_value_t **values, int *nvalues,     \
       int ns),                                                                                    \
      Tuple(Tuple(Atom("hxml"), TagValues(params, nparams)),                                       \
            RuledPath(fmt, &ap, action_path(kNoTh)), Int(ns)),                                     \
      ReplyTagValues(values, nvalues, true))                                                       \
    X(znt_write_service_log_entry, MAAPI_ZNT_WRITE_SERVICE_LOG_ENTRY,                              \
      (const char *msg, const quorz_value_t *first, const quorz_value_t *second),                  \
      Tuple(RuledPath(fmt, &ap, kServicePath), Int(0), String(msg), Value(first), Value(second)),  \
      Status())                                                                                    \
    X(aaa_reload_path, MAAPI_AAA_RELOAD_PATH, (int synchronous),                                   \
      Tuple(Int(synchronous), RuledPath(fmt, &ap, kUnflaggedPath), Int(0)), ViaRequest())          \
    X(clear_opcache, MAAPI_CLEAR_OPCACHE, (), Tuple(RuledPath(fmt, &ap, kOpcachePath), Int(0)),    \
      ViaRequest())                                                                                \
    X(mount_children, MAAPI_GET_MOUNT_ID,                                                          \
      (int th, const struct quorz_cs_node *node, struct quorz_cs_node ***children, int *count),    \
      Tuple(Int(th), RuledPath(fmt, &ap, mount_path(th)), Int(0)),                                 \
      MountedChildren(node, children, count))

// The store expression must run only after the kind check, since it reads the one payload member
// that belongs to that kind. Several assignments are joined by commas inside parentheses, or the
// preprocessor would split them into extra columns. Pointer payloads such as buf, list, objectref
// and oid are handed over, not copied, so v must not be released after a successful store. A qname
// without a prefix gives a null *prefix and a *prefix_size of 0. The prefix and and_plen kinds
// share a payload member, so only the kind tells them apart.
#define QUORZ_MAAPI_TYPED_GETTERS(X)                                                               \
    X(int8, C_INT8, (int8_t *out), *out = v.val.i8)                                                \
    X(int16, C_INT16, (int16_t *out), *out = v.val.i16)                                            \
    X(int32, C_INT32, (int32_t *out), *out = v.val.i32)                                            \
    X(int64, C_INT64, (int64_t *out), *out = v.val.i64)                                            \
    X(uint8, C_UINT8, (uint8_t *out), *out = v.val.u8)                                             \
    X(uint16, C_UINT16, (uint16_t *out), *out = v.val.u16)                                         \
    X(uint32, C_UINT32, (uint32_t *out), *out = v.val.u32)                                         \
    X(uint64, C_UINT64, (uint64_t *out), *out = v.val.u64)                                         \
    X(double, C_DOUBLE, (double *out), *out = v.val.d)                                             \
    X(bool, C_BOOL, (int *out), *out = v.val.boolean)                                              \
    X(ipv4, C_IPV4, (struct in_addr *out), *out = v.val.ip)                                        \
    X(ipv6, C_IPV6, (struct in6_addr *out), *out = v.val.ip6)                                      \
    X(datetime, C_DATETIME, (struct quorz_datetime *out), *out = v.val.datetime)                   \
    X(date, C_DATE, (struct quorz_date *out), *out = v.val.date)                                   \
    X(time, C_TIME, (struct quorz_time *out), *out = v.val.time)                                   \
    X(duration, C_DURATION, (struct quorz_duration *out), *out = v.val.duration)                   \
    X(enum_value, C_ENUM_VALUE, (int32_t *out), *out = v.val.enumvalue)                            \
    X(bit32, C_BIT32, (uint32_t *out), *out = v.val.b32)                                           \
    X(bit64, C_BIT64, (uint64_t *out), *out = v.val.b64)                                           \
    X(objectref, C_OBJECTREF, (quorz_hkeypath_t **out), *out = v.val.hkp)                          \
    X(oid, C_OID, (quorz_snmp_oid_t **out), *out = v.val.oidp)                                     \
    X(ipv4prefix, C_IPV4PREFIX, (struct quorz_ipv4_prefix *out), *out = v.val.ipv4prefix)          \
    X(ipv6prefix, C_IPV6PREFIX, (struct quorz_ipv6_prefix *out), *out = v.val.ipv6prefix)          \
    X(ipv4_and_plen, C_IPV4_AND_PLEN, (struct quorz_ipv4_prefix *out),                             \
      *out = v.val.ipv4prefix)                                                                     \
    X(ipv6_and_plen, C_IPV6_AND_PLEN, (struct quorz_ipv6_prefix *out),                             \
      *out = v.val.ipv6prefix)                                                                     \
    X(decimal64, C_DECIMAL64, (struct quorz_decimal64 *out), *out = v.val.d64)                     \
    X(identityref, C_IDENTITYREF, (struct quorz_identityref *out), *out = v.val.idref)             \
    X(dquad, C_DQUAD, (struct quorz_dotted_quad *out), *out = v.val.dquad)                         \
    X(buf, C_BUF, (unsigned char **ptr, unsigned int *size),                                       \
      (*ptr = v.val.buf.ptr, *size = v.val.buf.size))                                              \
    X(binary, C_BINARY, (unsigned char **ptr, unsigned int *size),                                 \
      (*ptr = v.val.buf.ptr, *size = v.val.buf.size))                                              \
    X(hexstr, C_HEXSTR, (unsigned char **ptr, unsigned int *size),                                 \
      (*ptr = v.val.buf.ptr, *size = v.val.buf.size))                                              \
    X(bitbig, C_BITBIG, (unsigned char **ptr, unsigned int *size),                                 \
      (*ptr = v.val.buf.ptr, *size = v.val.buf.size))                                              \
    X(list, C_LIST, (quorz_value_t **values, int *count),                                          \
      (*values = v.val.list.ptr, *count = static_cast<int>(v.val.list.size)))                      \
    X(qname, C_QNAME,                                                                              \
      (unsigned char **prefix, unsigned int *prefix_size, unsigned char **name,                    \
       unsigned int *name_size),                                                                   \
      (*prefix = v.val.qname.prefix.size ? v.val.qname.prefix.ptr : nullptr,                       \
       *prefix_size = v.val.qname.prefix.size, *name = v.val.qname.name.ptr,                       \
       *name_size = v.val.qname.name.size))

// clang-format on
