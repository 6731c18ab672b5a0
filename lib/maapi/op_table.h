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
// Argument elements are those of args.h, written with parentheses so that
// the preprocessor keeps each row's columns apart.
#pragma once

#include "maapi/args.h"
#include "maapi/rules.h"
#include "wire/ops.h"

namespace quorz::maapi {
inline constexpr int kNoTh = -1;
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
      KeypathOut(kp))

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
    X(pushd, MAAPI_PUSHD, (), path, Status(), BOTH)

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
