// Operation codes of the wire protocol, named once: the management codes
// with their names in traces (quorz_op_name), and the message, callback and
// registration codes of the data-provider sockets.
#pragma once

// clang-format off

#define QUORZ_CDB_OPS(X)                                                                       \
    X(0, CDB_CLIENT_NAME) X(1, CDB_NEW_SESSION) X(2, CDB_END_SESSION) X(3, CDB_SET_NAMESPACE)   \
    X(4, CDB_GET) X(5, CDB_CD) X(6, CDB_PUSHD) X(7, CDB_POPD) X(8, CDB_EXISTS)                  \
    X(9, CDB_NUM_INSTANCES) X(10, CDB_GETCWD) X(11, CDB_GET2) X(12, CDB_GET_OBJECT)             \
    X(13, CDB_GET_OBJECTS) X(14, CDB_GET_VALUES) X(15, CDB_KEY_INDEX) X(16, CDB_NXT_INDEX)      \
    X(17, CDB_GET_CASE) X(18, CDB_IS_DEFAULT) X(19, CDB_CLIENT_INFO) X(32, CDB_SUBSCRIBE)       \
    X(33, CDB_SUB_EVENT) X(34, CDB_SYNC_SUB) X(35, CDB_UNSUBSCRIBE) X(36, CDB_SUB_ITERATE)      \
    X(37, CDB_SUBSCRIBE_DONE) X(38, CDB_OPER_SUBSCRIBE) X(39, CDB_SUB_PROGRESS)                 \
    X(40, CDB_GET_MODIFICATIONS) X(41, CDB_GET_CLI) X(48, CDB_SET_ELEM) X(49, CDB_SET_ELEM2)    \
    X(50, CDB_CREATE) X(51, CDB_DELETE) X(52, CDB_SET_OBJECT) X(53, CDB_SET_VALUES)             \
    X(54, CDB_SET_CASE) X(64, CDB_WAIT_START) X(65, CDB_GET_PHASE) X(66, CDB_GET_TXID)          \
    X(67, CDB_GET_USER_SESSION) X(68, CDB_TRIGGER_SUBS) X(70, CDB_GET_TRANS_TID)                \
    X(71, CDB_REPLAY_SUBS) X(72, CDB_GET_REPLAY_TXID) X(73, CDB_SET_TIMEOUT)                    \
    X(74, CDB_MANDATORY_SUBSCRIBER) X(75, CDB_TRIGGER_OPER_SUBS) X(76, CDB_INITIATE_COMPACTION) \
    X(78, CDB_GET_MOUNT_ID)

// The management codes from 100 up. They share the switch of quorz_op_name and the enum
// quorz_op_code with the CDB list, which ends at 78, so a number may appear only once in the two
// lists together: a second use would be a duplicate case. Each name serves as enumerator and as
// trace text, so a rename changes the traces as well. Numbers with no entry, such as 141 between
// MAAPI_START_TRANS and MAAPI_STOP_TRANS, are traced as "UNKNOWN".
#define QUORZ_MAAPI_OPS(X)                                                                      \
    X(100, MAAPI_START_USER_SESSION) X(101, MAAPI_END_USER_SESSION)                             \
    X(102, MAAPI_KILL_USER_SESSION) X(103, MAAPI_GET_USER_SESSIONS)                             \
    X(104, MAAPI_GET_USER_SESSION) X(105, MAAPI_GET_MY_USER_SESSION) X(106, MAAPI_RESTART_NODE) \
    X(107, MAAPI_SET_USER_SESSION) X(108, MAAPI_GET_USER_SESSION_IDENTIFICATION)                \
    X(109, MAAPI_GET_USER_SESSION_OPAQUE) X(110, MAAPI_GET_AUTHORIZATION_INFO)                  \
    X(111, MAAPI_SET_NEXT_USER_SESSION_ID) X(120, MAAPI_LOCK) X(121, MAAPI_UNLOCK)              \
    X(122, MAAPI_IS_LOCK_SET) X(123, MAAPI_CANDIDATE_VALIDATE) X(124, MAAPI_DELETE_CONFIG)      \
    X(125, MAAPI_CANDIDATE_COMMIT) X(126, MAAPI_CANDIDATE_CONFIRMED_COMMIT)                     \
    X(127, MAAPI_CANDIDATE_RESET) X(128, MAAPI_COPY_RUNNING_TO_STARTUP)                         \
    X(129, MAAPI_GET_NAMESPACES) X(130, MAAPI_CONFIRMED_COMMIT_IN_PROGRESS)                     \
    X(131, MAAPI_CANDIDATE_ABORT_COMMIT) X(132, MAAPI_LOCK_PARTIAL) X(133, MAAPI_UNLOCK_PARTIAL) \
    X(134, MAAPI_IS_RUNNING_MODIFIED) X(135, MAAPI_IS_CANDIDATE_MODIFIED)                       \
    X(140, MAAPI_START_TRANS) X(142, MAAPI_STOP_TRANS) X(143, MAAPI_APPLY_TRANS)                \
    X(144, MAAPI_VALIDATE_TRANS) X(145, MAAPI_PREPARE_TRANS) X(146, MAAPI_COMMIT_TRANS)         \
    X(147, MAAPI_ABORT_TRANS) X(148, MAAPI_COMMIT_QUEUE_RESULT)                                 \
    X(150, MAAPI_ZNT_APPLY_TRANS_PARAMS) X(160, MAAPI_SET_NAMESPACE) X(161, MAAPI_CD)           \
    X(162, MAAPI_PUSHD) X(163, MAAPI_POPD) X(164, MAAPI_EXISTS) X(165, MAAPI_NUM_INSTANCES)     \
    X(166, MAAPI_GET_ELEM) X(167, MAAPI_GET_ELEM2) X(168, MAAPI_GET_BULK_ELEM)                  \
    X(169, MAAPI_GET_NEXT) X(170, MAAPI_GET_BULK_NEXT) X(171, MAAPI_GET_ELEM_NO_DEFAULT)        \
    X(172, MAAPI_SET_ELEM) X(173, MAAPI_SET_ELEM2) X(174, MAAPI_DELETE) X(175, MAAPI_CREATE)    \
    X(176, MAAPI_GET_OBJECT) X(177, MAAPI_SET_OBJECT) X(178, MAAPI_COPY)                        \
    X(179, MAAPI_COPY_TREE) X(180, MAAPI_INSERT) X(181, MAAPI_MOVE) X(182, MAAPI_MOVE2)         \
    X(183, MAAPI_DIFF_ITER) X(184, MAAPI_DIFF_IKP_ITER) X(185, MAAPI_SET_FLAGS)                 \
    X(186, MAAPI_GET_CASE) X(187, MAAPI_DELETE_ALL) X(188, MAAPI_GETCWD) X(189, MAAPI_GET_ATTRS) \
    X(190, MAAPI_SET_ATTR) X(191, MAAPI_MOVE_ORDERED) X(192, MAAPI_MOVE_ORDERED2)               \
    X(193, MAAPI_GET_OBJECTS) X(194, MAAPI_GET_VALUES) X(195, MAAPI_SET_VALUES)                 \
    X(196, MAAPI_COPY_PATH) X(197, MAAPI_FIND_NEXT) X(198, MAAPI_ITERATE)                       \
    X(199, MAAPI_SET_DELAYED_WHEN) X(200, MAAPI_REVERT) X(201, MAAPI_SET_LABEL)                 \
    X(202, MAAPI_SET_COMMENT) X(220, MAAPI_ATTACH) X(221, MAAPI_DETACH)                         \
    X(222, MAAPI_AUTHENTICATE) X(223, MAAPI_LOAD_ROLLBACK) X(224, MAAPI_LIST_ROLLBACK)          \
    X(225, MAAPI_SNMP_SEND_TRAP) X(226, MAAPI_GET_RUNNING_DB_STATUS)                            \
    X(227, MAAPI_SET_RUNNING_DB_STATUS) X(228, MAAPI_XPATH2HKP) X(229, MAAPI_SET_READONLY)      \
    X(230, MAAPI_HKP2IKP) X(231, MAAPI_LOAD_HASH_DB) X(232, MAAPI_LOAD_ALL_NS)                  \
    X(233, MAAPI_DISCONNECT_REMOTE) X(234, MAAPI_SAVE_CONFIG) X(235, MAAPI_SAVE_CONFIG_RESULT)  \
    X(236, MAAPI_LOAD_CONFIG_FILE) X(237, MAAPI_DO_DISPLAY) X(238, MAAPI_ROLL_CONFIG)           \
    X(239, MAAPI_ROLL_CONFIG_RESULT) X(240, MAAPI_REQUEST_ACTION)                               \
    X(241, MAAPI_REQUEST_ACTION_TH) X(242, MAAPI_INIT_UPGRADE) X(243, MAAPI_PERFORM_UPGRADE)    \
    X(244, MAAPI_COMMIT_UPGRADE) X(245, MAAPI_ABORT_UPGRADE) X(246, MAAPI_XPATH_EVAL)           \
    X(247, MAAPI_XPATH_EVAL_EXPR) X(248, MAAPI_GET_CRYPTO_KEYS)                                 \
    X(249, MAAPI_REQUEST_ACTION_STR_TH) X(250, MAAPI_LOAD_CONFIG)                               \
    X(251, MAAPI_LOAD_CONFIG_RESULT) X(252, MAAPI_DEREF) X(253, MAAPI_LOAD_NS_LIST)             \
    X(254, MAAPI_LOAD_CONFIG_CMDS) X(255, MAAPI_QUERY_START) X(256, MAAPI_QUERY_RESULT)         \
    X(257, MAAPI_QUERY_RESET) X(258, MAAPI_QUERY_STOP) X(259, MAAPI_GET_STREAM_PROGRESS)        \
    X(260, MAAPI_QUERY_RESULT_COUNT) X(261, MAAPI_DISCONNECT_SOCKETS)                           \
    X(262, MAAPI_GET_SCHEMA_FILE_PATH) X(263, MAAPI_VALIDATE_TOKEN) X(264, MAAPI_LOAD_MNS_MAPS) \
    X(265, MAAPI_GET_MOUNT_ID) X(266, MAAPI_XPATH2HKP_TH) X(267, MAAPI_REPORT_PROGRESS)         \
    X(268, MAAPI_REPORT_PROGRESS_TH) X(269, MAAPI_DESTROY_CURSOR) X(300, MAAPI_CLI_PROMPT)      \
    X(301, MAAPI_CLI_WRITE) X(302, MAAPI_CLI_READ_EOF) X(303, MAAPI_CLI_CMD)                    \
    X(304, MAAPI_CLI_GET) X(305, MAAPI_CLI_SET) X(306, MAAPI_CLI_CMD_IO)                        \
    X(307, MAAPI_CLI_CMD_IO_RESULT) X(308, MAAPI_CLI_CMD_TO_PATH) X(309, MAAPI_CLI_DIFF_CMD)    \
    X(310, MAAPI_CLI_PATH_CMD) X(311, MAAPI_CLI_CMD_TO_PATH2) X(312, MAAPI_CLI_ACCOUNTING)      \
    X(350, MAAPI_USER_MESSAGE) X(351, MAAPI_SYS_MESSAGE) X(352, MAAPI_PRIO_MESSAGE)             \
    X(360, MAAPI_ZNT_COMMIT_SAVE_TRANS) X(361, MAAPI_ZNT_APPLY_DIFF_SET)                        \
    X(362, MAAPI_ZNT_TOOGLE_REDOPLAN) X(363, MAAPI_ZNT_FUN_CALL) X(364, MAAPI_ZNT_SHARED_CREATE) \
    X(365, MAAPI_ZNT_MOVE_PRIVATE_DATA) X(366, MAAPI_ZNT_APPLY_TEMPLATE)                        \
    X(367, MAAPI_ZNT_TEMPLATES) X(368, MAAPI_SHARED_SET_ELEM) X(369, MAAPI_SHARED_SET_ELEM2)    \
    X(370, MAAPI_ZNT_TEMPLATE_VARIABLES) X(371, MAAPI_SHARED_SET_VALUES)                        \
    X(372, MAAPI_ZNT_UPDATE_PLAN_HISTORY) X(373, MAAPI_ZNT_COMMIT_SAVE_NO_DIFFSET)              \
    X(374, MAAPI_ZNT_WRITE_SERVICE_LOG_ENTRY) X(400, MAAPI_AAA_RELOAD) X(401, MAAPI_START_PHASE) \
    X(402, MAAPI_WAIT_START) X(403, MAAPI_RELOAD_CONFIG) X(404, MAAPI_STOP)                     \
    X(405, MAAPI_AAA_RELOAD_PATH) X(406, MAAPI_REOPEN_LOGS) X(407, MAAPI_REBIND_LISTENER)       \
    X(408, MAAPI_CLEAR_OPCACHE) X(409, MAAPI_SNMPA_RELOAD) X(450, MAAPI_NETCONF_SSH_CALL_HOME)

// The first element of every plain-term message on control and worker
// sockets, in both directions.
#define QUORZ_DP_MSGS(X)                                                                        \
    X(1, DP_CONNECT_CONTROL) X(2, DP_CONNECT_WORKER) X(3, DP_REGISTER)                           \
    X(4, DP_REGISTER_RANGE) X(9, DP_REGISTER_TRANS) X(10, DP_REGISTER_DB)                        \
    X(11, DP_REGISTER_DONE) X(12, DP_REGISTER_DONE_REPLY) X(16, DP_REGISTER_NANO)                \
    X(20, DP_NEW_TRANS) X(21, DP_TRANS_LOCK) X(22, DP_TRANS_UNLOCK) X(23, DP_WRITE_START)        \
    X(24, DP_PREPARE) X(25, DP_ABORT) X(26, DP_COMMIT) X(27, DP_FINISH) X(28, DP_CALLBACK)       \
    X(29, DP_CALLBACK_TIMEOUT) X(30, DP_INTERRUPT) X(40, DP_NEW_USESS) X(41, DP_CLOSE_USESS)     \
    X(90, DP_DB_REPLY) X(145, DP_NEW_VALIDATION) X(146, DP_CLOSE_VALIDATION)                     \
    X(150, DP_ACTION_INIT) X(151, DP_ACTION_ABORT) X(195, DP_DB_TIMEOUT)

// Database callbacks on the control socket (messages 60-75).
#define QUORZ_DP_DB_OPS(X)                                                                      \
    X(60, DP_DB_CANDIDATE_CONFIRMING_COMMIT) X(61, DP_DB_CANDIDATE_ROLLBACK_RUNNING)             \
    X(62, DP_DB_CANDIDATE_COMMIT) X(63, DP_DB_CANDIDATE_RESET) X(64, DP_DB_CANDIDATE_VALIDATE)   \
    X(65, DP_DB_CANDIDATE_CHK_NOT_MODIFIED) X(66, DP_DB_LOCK) X(67, DP_DB_UNLOCK)                \
    X(68, DP_DB_DELETE_CONFIG) X(69, DP_DB_ADD_CHECKPOINT_RUNNING)                               \
    X(70, DP_DB_DEL_CHECKPOINT_RUNNING) X(71, DP_DB_ACTIVATE_CHECKPOINT_RUNNING)                 \
    X(72, DP_DB_COPY_RUNNING_TO_STARTUP) X(73, DP_DB_LOCK_PARTIAL) X(74, DP_DB_UNLOCK_PARTIAL)   \
    X(75, DP_DB_RUNNING_CHK_NOT_MODIFIED)

// The callback operation of a DP_CALLBACK request: which callback it calls.
#define QUORZ_DP_CB_OPS(X)                                                                      \
    X(101, DP_CB_GET_NEXT) X(102, DP_CB_GET_ELEM) X(103, DP_CB_GET_OBJECT)                       \
    X(104, DP_CB_SET_ELEM) X(105, DP_CB_CREATE) X(106, DP_CB_REMOVE)                             \
    X(107, DP_CB_EXISTS_OPTIONAL) X(108, DP_CB_NUM_INSTANCES) X(109, DP_CB_GET_NEXT_OBJECT)      \
    X(110, DP_CB_GET_CASE) X(111, DP_CB_SET_CASE) X(112, DP_CB_GET_ATTRS) X(113, DP_CB_SET_ATTR) \
    X(114, DP_CB_MOVE_AFTER) X(115, DP_CB_WRITE_ALL) X(116, DP_CB_FIND_NEXT)                     \
    X(117, DP_CB_FIND_NEXT_OBJECT) X(147, DP_CB_VALIDATE) X(152, DP_CB_ACTION)                   \
    X(153, DP_CB_COMMAND) X(154, DP_CB_COMPLETION) X(155, DP_CB_ACTION_ABORT)                    \
    X(200, DP_CB_SERVICE_PRE_MODIFICATION) X(201, DP_CB_SERVICE_POST_MODIFICATION)               \
    X(202, DP_CB_SERVICE_CREATE) X(205, DP_CB_SERVICE_PRE_LOCK_CREATE)                           \
    X(210, DP_CB_NANO_CREATE) X(211, DP_CB_NANO_DELETE)

// The kind of a named or range registration.
#define QUORZ_DP_REG_KINDS(X)                                                                   \
    X(130, DP_REG_DATA) X(131, DP_REG_VALPOINT) X(132, DP_REG_ACTION) X(133, DP_REG_STREAM)      \
    X(135, DP_REG_SNMP_RECEIVER) X(136, DP_REG_SNMP_INFORM) X(137, DP_REG_AUTHORIZATION)         \
    X(139, DP_REG_SERVICE) X(140, DP_REG_NANO_SERVICE) X(180, DP_REG_ERROR_FORMAT)               \
    X(181, DP_REG_AUTHENTICATION)

// Requests of the control socket that a user session's access checks and
// error messages bring, and the daemon's authentication events.
#define QUORZ_DP_SESSION_MSGS(X)                                                                \
    X(180, DP_ERROR_FORMAT) X(181, DP_AUTH_EVENT) X(190, DP_CHK_CMD_ACCESS)                      \
    X(191, DP_CHK_DATA_ACCESS)

// clang-format on

// clang-format off

// Notification streams and SNMP: the requests the daemon sends on the control
// socket (answered there with the same first element), and the messages the
// application sends on a notification socket, each framed with the operation
// word NOTIF_OPERATION.
#define QUORZ_DP_NOTIF_REQUESTS(X)                                                              \
    X(160, DP_NOTIF_LOG_TIMES) X(161, DP_NOTIF_REPLAY) X(162, DP_SNMP_RECEIVE)                   \
    X(163, DP_SNMP_INFORM_TARGETS) X(164, DP_SNMP_INFORM_RESULT)
// A list of one entry, kept apart from the messages because it is the operation word of their
// frame and not a first element. The same number is CDB_KEY_INDEX in the CDB list, so 15 has a
// meaning only together with the kind of socket it is used on.
#define QUORZ_NOTIF_WORDS(X) X(15, NOTIF_OPERATION)
// These numbers also occur among the management codes: 170 is MAAPI_GET_BULK_NEXT there and 174 is
// MAAPI_DELETE. quorz_op_name knows only the management meaning, so passing it NOTIF_SEND would
// give "MAAPI_GET_BULK_NEXT".
#define QUORZ_NOTIF_MSGS(X)                                                                     \
    X(170, NOTIF_SEND) X(171, NOTIF_REPLAY_COMPLETE) X(172, NOTIF_REPLAY_FAILED)                 \
    X(173, NOTIF_SNMP) X(174, NOTIF_FLUSH)

// Requests on a high-availability socket: 1 and 5 name a node, 2 names the
// own node and a peer, 3 and 6 carry nothing, 4 asks for the status.
#define QUORZ_HA_OPS(X)                                                                         \
    X(1, HA_NODE_REQUEST_1) X(2, HA_PEER_REQUEST) X(3, HA_PLAIN_REQUEST_3)                       \
    X(4, HA_STATUS_REQUEST) X(5, HA_NODE_REQUEST_5) X(6, HA_PLAIN_REQUEST_6)

// clang-format on

#define QUORZ_OP_ENUM_(code, name) name = code,
// QUORZ_OP_ENUM_ turns each entry into an enumerator: X(4, CDB_GET) becomes CDB_GET = 4. The enums
// are unscoped, so their names land in the scope of every file that includes this one and must
// differ across all the lists, while numbers may repeat from one enum to another. An enum accepts
// a repeated number silently; for these two lists the switch in quorz_op_name is what catches it.
enum quorz_op_code { QUORZ_CDB_OPS(QUORZ_OP_ENUM_) QUORZ_MAAPI_OPS(QUORZ_OP_ENUM_) };
// The control socket also carries the first elements of quorz_dp_db_op (60 to 75),
// quorz_dp_notif_request (160 to 164) and quorz_dp_session_msg (180, 181, 190, 191). None of those
// numbers occurs in this enum, so the first element alone tells which message it is. A new code
// has to stay clear of all four lists, and the compiler does not check this across enums.
enum quorz_dp_msg { QUORZ_DP_MSGS(QUORZ_OP_ENUM_) };
// Here the message number itself selects the callback: a lock request is simply message 66,
// DP_DB_LOCK. The data callbacks take two steps instead, message 28 (DP_CALLBACK) and then an
// operation from quorz_dp_cb_op. The block fills 60 to 75 without a gap, so a further database
// callback needs a number outside it.
enum quorz_dp_db_op { QUORZ_DP_DB_OPS(QUORZ_OP_ENUM_) };
// Read only after the message is known to be DP_CALLBACK: reading one element is message 28 with
// operation 102, DP_CB_GET_ELEM. Some names differ little from those of messages but stand for
// other numbers at another level: DP_ACTION_ABORT is message 151, DP_CB_ACTION_ABORT is operation
// 155. The codes are not contiguous, with 118 to 146 unused here, so they cannot index a table
// directly.
enum quorz_dp_cb_op { QUORZ_DP_CB_OPS(QUORZ_OP_ENUM_) };
// A kind is a part of a registration, not a message, and two of its numbers are also messages of
// the control socket: 180 is both DP_REG_ERROR_FORMAT and DP_ERROR_FORMAT, 181 both
// DP_REG_AUTHENTICATION and DP_AUTH_EVENT. Since the enumerators convert to int, mixing them up
// can compile and even compare equal, so which one is meant depends on where in the message the
// number stands.
enum quorz_dp_reg_kind { QUORZ_DP_REG_KINDS(QUORZ_OP_ENUM_) };
// Two pairs with a gap between them, 180 and 181, then 190 and 191. A range test from 180 to 191
// would therefore take in numbers that have no meaning here.
enum quorz_dp_session_msg { QUORZ_DP_SESSION_MSGS(QUORZ_OP_ENUM_) };
// Since an answer repeats the number of its request, 161 stands for the replay request and for the
// reply to it; only the direction tells them apart. The messages that report how a replay ended
// are others, 171 and 172 in quorz_notif_msg, and belong to the notification socket.
enum quorz_dp_notif_request { QUORZ_DP_NOTIF_REQUESTS(QUORZ_OP_ENUM_) };
// A type of its own, so that the frame's word is not listed among the messages it frames.
enum quorz_notif_word { QUORZ_NOTIF_WORDS(QUORZ_OP_ENUM_) };
// The codes run from 170 to 174 without a gap, ten above the five requests of
// quorz_dp_notif_request. The offset pairs nothing: 160 asks for log times, while 170 sends a
// notification.
enum quorz_notif_msg { QUORZ_NOTIF_MSGS(QUORZ_OP_ENUM_) };
// The number, not the content, decides what a request does: 1 and 5 both carry a node, 3 and 6
// both carry nothing, and yet they are separate operations. Those four names end in their own
// number, so a change of number has to change the name as well. For traces these codes need names
// from elsewhere, as quorz_op_name would call 1 "CDB_NEW_SESSION".
enum quorz_ha_op { QUORZ_HA_OPS(QUORZ_OP_ENUM_) };
#undef QUORZ_OP_ENUM_

// The trace name of an operation code; "UNKNOWN" for codes without one.
const char *quorz_op_name(int code);
// The trace name of a CDB_SYNC_SUB sub-code; "?" for others.
const char *quorz_sync_sub_name(int code);
