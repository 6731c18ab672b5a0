/*
 * Turns operation codes into trace names. The cases of quorz_op_name are expanded from the lists
 * in ops.h, so an entry added there is named here too; the sync sub-codes are written out by hand.
 */
#include "wire/ops.h"

const char *quorz_op_name(int code) {
#define QUORZ_OP_CASE_(c, name) \
    case c:                     \
        return #name;
    switch (code) {
        QUORZ_CDB_OPS(QUORZ_OP_CASE_)
        QUORZ_MAAPI_OPS(QUORZ_OP_CASE_)
        default:
            return "UNKNOWN";
    }
#undef QUORZ_OP_CASE_
}

const char *quorz_sync_sub_name(int code) {
    switch (code) {
        case 1:
            return "CDB_DONE_PRIORITY";
        case 2:
            return "CDB_DONE_SOCKET";
        case 3:
            return "CDB_DONE_TRANSACTION";
        case 4:
            return "CDB_DONE_OPERATIONAL";
        case 5:
            return "CDB_ABORT";
        default:
            return "?";
    }
}
