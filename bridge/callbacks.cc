// The bridge's callbacks: transactions and checkpoints go to the AAA store;
// data requests read and change the four tables.
#include <quorz/path.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "aaa_store.h"
#include "bridge.h"

namespace quorz::aaa {
namespace {

// Leaf tags of the AAA data model. Users and groups:
constexpr uint32_t kName = 1998270519, kUid = 1587813883, kGid = 1021704153, kText1 = 880727685,
                   kText2 = 825792753, kText3 = 1609979376, kMembers = 987101583;
// Rules (the two kinds share some hashes but not their meaning):
constexpr uint32_t kIndex = 827593980, kGroup = 1540685982, kOps = 2113469886, kAction = 571883887;
// A tag means something only together with its place: 1540685982 is the groups list where a list
// is expected, but the group leaf of a rule in row 0.
constexpr uint32_t kCmdText1 = 1600175075, kCmdText2 = 36215204;
// 1600175075 is text1 in a command rule and text2 in a data rule, so the code picks the list first
// and the leaf second.
constexpr uint32_t kDataText1 = 1847615892, kDataText2 = 1600175075, kDataText3 = 550073427;

// Marks the transaction as having altered a table. The pointer is only a flag and must not be
// dereferenced: t_init and t_abort clear it, and t_finish asks for a reload when it is set.
void changed(quorz_trans_ctx *tctx) {
    tctx->t_opaque = reinterpret_cast<void *>(1);
}

// An empty C_BUF may come with a null pointer and still counts as a text; a null pointer with a
// size above 0, or a null C_STR, does not.
bool is_text(const quorz_value_t &v) {
    return (v.type == C_STR && v.val.s) || (v.type == C_BUF && (v.val.buf.ptr || !v.val.buf.size));
}

// The view borrows the value's memory, so it must not outlive the value. A C_BUF is measured by
// its size, not by a terminator. Anything that is not a text gives an empty view, the same as an
// empty text, so callers that must tell them apart ask is_text first.
std::string_view key_text(const quorz_value_t &v) {
    if (v.type == C_STR && v.val.s) return v.val.s;
    if (v.type == C_BUF && v.val.buf.ptr)
        return {reinterpret_cast<const char *>(v.val.buf.ptr), v.val.buf.size};
    return {};
}

// A copy of a text value's bytes; exit 5 when there is no memory for it.
Text copy_text(const quorz_value_t &v) {
    try {
        return std::string(key_text(v));
    } catch (const std::bad_alloc &) {
        std::exit(5);
    }
}

// Puts the text on the transaction and returns QUORZ_ERR, so a callback can refuse a request with
// a single return. The "%s" keeps a percent sign in the text, for instance from a key in a path,
// from being read as a format.
int fail(quorz_trans_ctx *tctx, const char *text) {
    quorz_trans_set_error(tctx, "%s", text);
    std::fputs("Return err\n", stderr);
    return QUORZ_ERR;
}

// ---- the shape of a request ----
//
// A keypath's rows past its length hold whatever an earlier request left, so
// every row a callback reads is checked against the length and its kind
// first. A request of the wrong shape is refused with an error reply and
// changes nothing.

bool tag_row(const quorz_hkeypath_t *kp, int row) {
    // A null keypath fails too, and the length is compared before the row is read. A true result
    // is what makes tag_of valid for that row.
    return kp && row < kp->len && kp->v[row][0].type == C_XMLTAG;
}

// A row that holds the one key of a list entry.
bool key_row(const quorz_hkeypath_t *kp, int row) {
    if (!kp || row >= kp->len) return false;
    const quorz_value_t *r = kp->v[row];
    // The second value must be the C_NOEXISTS end mark, so a row with two keys is refused, as is
    // an empty row.
    return r[0].type != C_XMLTAG && r[0].type != C_NOEXISTS && r[1].type == C_NOEXISTS;
}

uint32_t tag_of(const quorz_hkeypath_t *kp, int row) {
    // Reads the union without looking at the type, so tag_row must have accepted this row before.
    return kp->v[row][0].val.xmltag.tag;
}

int bad_keypath(quorz_trans_ctx *tctx, const quorz_hkeypath_t *kp, const char *callback) {
    char path[512] = "";
    if (kp) quorz_pp_kpath(path, sizeof path, kp);
    // Large enough for the longest case: 511 characters of path, 23 of fixed wording and the 8 of
    // "get_elem" make 542, plus the terminator.
    char text[600];
    std::snprintf(text, sizeof text, "unexpected keypath %s in %s", path, callback);
    return fail(tctx, text);
}

// Users and groups are keyed by their name, rules by their index.
bool key_fits(uint32_t list, const quorz_value_t &key) {
    if (list == kUsersTag || list == kGroupsTag) return is_text(key);
    // Any list other than users and groups is taken for a rules list here, so an unknown list has
    // to be sorted out with known_list beforehand.
    return key.type == C_UINT32;
}

// Once this has accepted a list, the default branch of a switch over lists can stand for
// kDataRulesTag, as in get_elem, set_elem and create. A fifth list added here would fall into
// those branches unless they get a case for it.
bool known_list(uint32_t list) {
    return list == kUsersTag || list == kGroupsTag || list == kCmdRulesTag || list == kDataRulesTag;
}

// A request for a list or leaf the bridge does not serve ends the program
// with status 3; a harness that keeps the bridge's callbacks running instead
// gets the request refused.
int unexpected(quorz_trans_ctx *tctx, int error) {
    // fatal does not return, so the refusal below runs only with the flag off. The number tells
    // where the request failed: 1 in get_next, 2 to 4 for a leaf in get_elem, 5 for its list, 6 to
    // 8 for a leaf in set_leaf, 9 for the list in set_elem, 10 in create. Both rule kinds share 4
    // and 8.
    if (bridge().exit_on_unexpected) {
        fatal(3, "Got unexpected XML data from Quorz, error: %d", error);
    }
    char text[64];
    std::snprintf(text, sizeof text, "unexpected data, error: %d", error);
    return fail(tctx, text);
}

// A value of another kind than the leaf's.
int wrong_kind(quorz_trans_ctx *tctx, const quorz_value_t &v, const char *want) {
    char text[128];
    std::snprintf(text, sizeof text, "value of kind %u where %s is expected", v.type, want);
    return fail(tctx, text);
}

// Sets a leaf from a value after checking its kind.
int set_text(quorz_trans_ctx *tctx, Text &leaf, const quorz_value_t &v) {
    if (!is_text(v)) return wrong_kind(tctx, v, "a text");
    leaf = copy_text(v);
    return QUORZ_OK;
}
int set_int32(quorz_trans_ctx *tctx, int &leaf, const quorz_value_t &v) {
    if (v.type != C_INT32) return wrong_kind(tctx, v, "C_INT32");
    leaf = v.val.i32;
    return QUORZ_OK;
}
int set_index(quorz_trans_ctx *tctx, uint32_t &leaf, const quorz_value_t &v) {
    if (v.type != C_UINT32) return wrong_kind(tctx, v, "C_UINT32");
    leaf = v.val.u32;
    return QUORZ_OK;
}
int set_action(quorz_trans_ctx *tctx, int &leaf, const quorz_value_t &v) {
    if (v.type != C_ENUM_VALUE) return wrong_kind(tctx, v, "C_ENUM_VALUE");
    leaf = v.val.enumvalue;
    return QUORZ_OK;
}
// ops: a text as given, or a value of the operation type in its text form.
int set_ops(quorz_trans_ctx *tctx, Text &leaf, quorz_type *type, const quorz_value_t &v) {
    // A text is stored as it came, without a check against the operation type; only other kinds go
    // through the conversion below.
    if (is_text(v)) return set_text(tctx, leaf, v);
    char text[1024];
    // With no operation type loaded, n becomes -1 and the value is refused below.
    int n = type ? quorz_val2str(type, &v, text, sizeof text) : -1;
    // n is used as the number of bytes to take from the buffer, so it has to stay inside it: 1023
    // is the longest accepted, and 1024 or more is refused rather than stored cut short.
    if (n < 0 || n >= static_cast<int>(sizeof text)) {
        return wrong_kind(tctx, v, "a text or an operation type value");
    }
    leaf = std::string(text, static_cast<std::size_t>(n));
    return QUORZ_OK;
}

// Scans from the front and gives the position of the first match, or -1. An entry whose name is
// unset is skipped, so an empty key does not match it. Serves both users and groups, which each
// have a name.
template <class Table>
long find_named(const Table &t, const quorz_value_t &key) {
    std::string_view k = key_text(key);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].name && *t[i].name == k) return static_cast<long>(i);
    }
    return -1;
}

template <class Table>
long find_indexed(const Table &t, const quorz_value_t &key) {
    // Checked here as well as in key_fits, so that val.u32 is not read from a value of another
    // kind; such a key is simply not found.
    if (key.type != C_UINT32) return -1;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].index == key.val.u32) return static_cast<long>(i);
    }
    return -1;
}

// An unset text (a record created through the daemon and not yet filled in)
// has no value: it is answered as not found rather than with a value that
// cannot be sent, which would leave the daemon without a reply.
int reply_text(quorz_trans_ctx *tctx, const Text &t) {
    if (!t) return quorz_data_reply_not_found(tctx);
    quorz_value_t v{};
    v.type = C_STR;
    // The value points into the table's own string, so nothing is freed after the reply, unlike in
    // reply_ops. The cast only fits the non-const field.
    v.val.s = const_cast<char *>(t->c_str());
    return quorz_data_reply_value(tctx, &v);
}

// x is 64 bits wide so that both signed and unsigned leaves pass through unchanged: a gid of -1
// and an index of 4294967295 both arrive intact and are narrowed again for their kind. Only the
// three kinds tested below get a number; another kind would be sent with a zeroed value.
int reply_int(quorz_trans_ctx *tctx, uint32_t kind, int64_t x) {
    quorz_value_t v{};
    v.type = kind;
    if (kind == C_INT32) v.val.i32 = static_cast<int32_t>(x);
    if (kind == C_UINT32) v.val.u32 = static_cast<uint32_t>(x);
    if (kind == C_ENUM_VALUE) v.val.enumvalue = static_cast<int32_t>(x);
    return quorz_data_reply_value(tctx, &v);
}

int reply_ops(quorz_trans_ctx *tctx, quorz_type *type, const Text &ops) {
    quorz_value_t v{};
    if (!ops) return quorz_data_reply_not_found(tctx);
    // Without a type, or when the stored text does not convert, the text itself is sent, so the
    // daemon still gets an answer.
    if (!type || quorz_str2val(type, ops->c_str(), &v) != QUORZ_OK) return reply_text(tctx, ops);
    int rv = quorz_data_reply_value(tctx, &v);
    // The converted value is freed only after the reply has been made from it; rv keeps the
    // reply's result across the free.
    quorz_free_value(&v);
    return rv;
}

// ---- data callbacks ----

int exists_optional(quorz_trans_ctx *tctx, quorz_hkeypath_t *) {
    // Answers the same for every path, without looking at the keypath or the tables.
    return quorz_data_reply_not_found(tctx);
}

// Walks a table one entry per call. next is -1 at the start and afterwards the number given in the
// previous reply. With two entries, -1 sends entry 0 and hands back 1, 1 sends entry 1 and hands
// back 2, and 2 equals the size, so a null key ends the list.
template <class Table>
int next_of(quorz_trans_ctx *tctx, const Table &t, long next) {
    if (t.empty() || next == static_cast<long>(t.size()))
        return quorz_data_reply_next_key(tctx, nullptr, -1, 0);
    long i = next == -1 ? 0 : next;
    // Ends the list for a position outside the table too, for example 3 when only two entries are
    // left, or a negative number other than -1. The index below relies on this check.
    if (i < 0 || i >= static_cast<long>(t.size()))
        return quorz_data_reply_next_key(tctx, nullptr, -1, 0);
    const auto &entry = t[static_cast<std::size_t>(i)];
    quorz_value_t key{};
    // Decided at compile time: entries with a name are keyed by text, the others by index. An
    // unset name is sent as an empty string, not as a null pointer.
    if constexpr (requires { entry.name; }) {
        key.type = C_STR;
        key.val.s = const_cast<char *>(entry.name ? entry.name->c_str() : "");
    } else {
        key.type = C_UINT32;
        key.val.u32 = entry.index;
    }
    return quorz_data_reply_next_key(tctx, &key, 1, i + 1);
}

// Row 0: the list.
int get_next(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, long next) {
    if (!tag_row(kp, 0)) return bad_keypath(tctx, kp, "get_next");
    Tables &t = aaa_tables();
    switch (tag_of(kp, 0)) {
        case kUsersTag:
            return next_of(tctx, t.users, next);
        case kGroupsTag:
            return next_of(tctx, t.groups, next);
        case kCmdRulesTag:
            return next_of(tctx, t.cmdrules, next);
        case kDataRulesTag:
            return next_of(tctx, t.datarules, next);
        default:
            // known_list is not asked in this callback, so a tag outside the four tables ends up
            // here.
            return unexpected(tctx, 1);
    }
}

// get_elem and set_elem: row 0 the leaf, row 1 the entry's key, row 2 the
// list. Checks the shape, then that the list is one of the four (error is
// the number reported otherwise) and that the key is of that list's kind.
int check_leaf_path(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, const char *callback, int error) {
    // Each row is tested before anything is read from it. The callers rely on this: after QUORZ_OK
    // they read the tags of rows 0 and 2 and the key in row 1 without further checks.
    if (!tag_row(kp, 0) || !key_row(kp, 1) || !tag_row(kp, 2)) {
        return bad_keypath(tctx, kp, callback);
    }
    if (!known_list(tag_of(kp, 2))) return unexpected(tctx, error);
    // Must follow known_list, because key_fits takes any other list for a rules list. A text key
    // on a rules list, or a number on users, is thus a malformed path and not a missing entry.
    if (!key_fits(tag_of(kp, 2), kp->v[1][0])) return bad_keypath(tctx, kp, callback);
    return QUORZ_OK;
}

// Narrows the request down from list to entry to leaf. A missing entry is a normal answer, not
// found, and not an error. As the entry is looked up before the leaf is examined, an unknown leaf
// of a missing entry is also answered with not found; only on an existing entry does it reach
// unexpected.
int get_elem(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    if (int rv = check_leaf_path(tctx, kp, "get_elem", 5); rv != QUORZ_OK) return rv;
    Tables &t = aaa_tables();
    uint32_t list = tag_of(kp, 2), leaf = tag_of(kp, 0);
    const quorz_value_t &key = kp->v[1][0];
    switch (list) {
        case kUsersTag: {
            long i = find_named(t.users, key);
            if (i < 0) return quorz_data_reply_not_found(tctx);
            const User &u = t.users[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kName:
                    return reply_text(tctx, u.name);
                case kUid:
                    return reply_int(tctx, C_INT32, u.uid);
                case kGid:
                    return reply_int(tctx, C_INT32, u.gid);
                case kText1:
                    return reply_text(tctx, u.text1);
                case kText2:
                    return reply_text(tctx, u.text2);
                case kText3:
                    return reply_text(tctx, u.text3);
                default:
                    return unexpected(tctx, 2);
            }
        }
        case kGroupsTag: {
            long i = find_named(t.groups, key);
            if (i < 0) return quorz_data_reply_not_found(tctx);
            const Group &g = t.groups[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kName:
                    return reply_text(tctx, g.name);
                case kGid:
                    // -1 marks a group without a gid, which is what remove writes. A user's gid
                    // has no such mark and is sent as stored.
                    if (g.gid == -1) return quorz_data_reply_not_found(tctx);
                    return reply_int(tctx, C_INT32, g.gid);
                case kMembers:
                    return reply_text(tctx, g.members);
                default:
                    return unexpected(tctx, 3);
            }
        }
        case kCmdRulesTag: {
            long i = find_indexed(t.cmdrules, key);
            if (i < 0) return quorz_data_reply_not_found(tctx);
            const CmdRule &r = t.cmdrules[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kIndex:
                    return reply_int(tctx, C_UINT32, r.index);
                case kCmdText1:
                    return reply_text(tctx, r.text1);
                case kCmdText2:
                    return reply_text(tctx, r.text2);
                case kGroup:
                    return reply_text(tctx, r.group);
                case kOps:
                    return reply_ops(tctx, bridge().cmd_ops_type, r.ops);
                case kAction:
                    return reply_int(tctx, C_ENUM_VALUE, r.action);
                default:
                    return unexpected(tctx, 4);
            }
        }
        // check_leaf_path has already refused any list but the four, so only data rules are left.
        default: {  // kDataRulesTag
            long i = find_indexed(t.datarules, key);
            if (i < 0) return quorz_data_reply_not_found(tctx);
            const DataRule &r = t.datarules[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kIndex:
                    return reply_int(tctx, C_UINT32, r.index);
                case kDataText1:
                    return reply_text(tctx, r.text1);
                case kDataText2:
                    return reply_text(tctx, r.text2);
                case kDataText3:
                    return reply_text(tctx, r.text3);
                case kGroup:
                    return reply_text(tctx, r.group);
                case kOps:
                    return reply_ops(tctx, bridge().data_ops_type, r.ops);
                case kAction:
                    return reply_int(tctx, C_ENUM_VALUE, r.action);
                default:
                    return unexpected(tctx, 4);
            }
        }
    }
}

// Sets one leaf of the entry; the leaf keeps its value when the value is of
// the wrong kind.
int set_leaf(quorz_trans_ctx *tctx, User &u, uint32_t leaf, const quorz_value_t &v) {
    // set_in reaches the right overload through the type of the table's entry, so each one knows
    // only the leaves of its own kind. The change happens in the live table at once; recording it
    // on the transaction is left to set_elem.
    switch (leaf) {
        case kName:
            return set_text(tctx, u.name, v);
        case kUid:
            return set_int32(tctx, u.uid, v);
        case kGid:
            return set_int32(tctx, u.gid, v);
        case kText1:
            return set_text(tctx, u.text1, v);
        case kText2:
            return set_text(tctx, u.text2, v);
        case kText3:
            return set_text(tctx, u.text3, v);
        default:
            return unexpected(tctx, 6);
    }
}
int set_leaf(quorz_trans_ctx *tctx, Group &g, uint32_t leaf, const quorz_value_t &v) {
    switch (leaf) {
        case kName:
            // The name is also the key: once it is set, find_named finds the group under the new
            // name.
            return set_text(tctx, g.name, v);
        case kGid:
            return set_int32(tctx, g.gid, v);
        case kMembers:
            return set_text(tctx, g.members, v);
        default:
            return unexpected(tctx, 7);
    }
}
int set_leaf(quorz_trans_ctx *tctx, CmdRule &r, uint32_t leaf, const quorz_value_t &v) {
    switch (leaf) {
        case kIndex:
            return set_index(tctx, r.index, v);
        case kCmdText1:
            return set_text(tctx, r.text1, v);
        case kCmdText2:
            return set_text(tctx, r.text2, v);
        case kGroup:
            return set_text(tctx, r.group, v);
        case kOps:
            // Each rule kind converts with its own operation type; the data-rule overload uses
            // data_ops_type.
            return set_ops(tctx, r.ops, bridge().cmd_ops_type, v);
        case kAction:
            return set_action(tctx, r.action, v);
        default:
            return unexpected(tctx, 8);
    }
}
int set_leaf(quorz_trans_ctx *tctx, DataRule &r, uint32_t leaf, const quorz_value_t &v) {
    switch (leaf) {
        case kIndex:
            return set_index(tctx, r.index, v);
        case kDataText1:
            // The tag of kDataText2 below equals kCmdText1, so the same number that fills text1 of
            // a command rule fills text2 here.
            return set_text(tctx, r.text1, v);
        case kDataText2:
            return set_text(tctx, r.text2, v);
        case kDataText3:
            return set_text(tctx, r.text3, v);
        case kGroup:
            return set_text(tctx, r.group, v);
        case kOps:
            return set_ops(tctx, r.ops, bridge().data_ops_type, v);
        case kAction:
            return set_action(tctx, r.action, v);
        default:
            return unexpected(tctx, 8);
    }
}

// Takes the lookup as an argument, so one body serves named and indexed tables. A missing entry is
// an error here, whereas get_elem answers not found: setting a leaf does not create its entry,
// create has to come first.
template <class Table, class Find>
int set_in(quorz_trans_ctx *tctx, Table &t, Find find, const char *missing, uint32_t leaf,
           const quorz_value_t &key, const quorz_value_t &v) {
    long i = find(t, key);
    if (i < 0) return fail(tctx, missing);
    return set_leaf(tctx, t[static_cast<std::size_t>(i)], leaf, v);
}

int set_elem(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *v) {
    if (int rv = check_leaf_path(tctx, kp, "set_elem", 9); rv != QUORZ_OK) return rv;
    Tables &t = aaa_tables();
    uint32_t list = tag_of(kp, 2), leaf = tag_of(kp, 0);
    const quorz_value_t &key = kp->v[1][0];
    int rv;
    switch (list) {
        case kUsersTag:
            // The template argument is spelled out because a bare find_named names a whole family
            // of functions, from which set_in could not deduce the type of find.
            rv = set_in(tctx, t.users, find_named<decltype(t.users)>, "no such user found", leaf,
                        key, *v);
            break;
        case kGroupsTag:
            rv = set_in(tctx, t.groups, find_named<decltype(t.groups)>, "no such group found", leaf,
                        key, *v);
            break;
        case kCmdRulesTag:
            rv = set_in(tctx, t.cmdrules, find_indexed<decltype(t.cmdrules)>, "no such rule found",
                        leaf, key, *v);
            break;
        default:  // kDataRulesTag
            rv = set_in(tctx, t.datarules, find_indexed<decltype(t.datarules)>,
                        "no such rule found", leaf, key, *v);
            break;
    }
    // A refused value, a missing entry or an unknown leaf leaves the transaction unmarked, so that
    // request alone causes no reload.
    if (rv == QUORZ_OK) changed(tctx);
    return rv;
}

// Row 0: the new entry's key, row 1: the list. A key that is there already
// is refused: the table would hold two entries by that key.
int create(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    // An entry's path is one row shorter than a leaf's: the key is in row 0 and the list in row 1,
    // instead of rows 1 and 2.
    if (!key_row(kp, 0) || !tag_row(kp, 1)) return bad_keypath(tctx, kp, "create");
    uint32_t list = tag_of(kp, 1);
    if (!known_list(list)) return unexpected(tctx, 10);
    const quorz_value_t &key = kp->v[0][0];
    if (!key_fits(list, key)) return bad_keypath(tctx, kp, "create");
    Tables &t = aaa_tables();
    bool added = false;
    switch (list) {
        case kUsersTag:
            // Looked up before aaa_add_user, so a refused duplicate leaves no nameless record
            // behind. The other three lists keep the same order.
            if (find_named(t.users, key) >= 0) return fail(tctx, "user already exists");
            if (User *u = aaa_add_user()) {
                // Until the name is set, the new record cannot be found by find_named. Only the
                // key is filled in; the remaining leaves arrive through set_elem.
                u->name = copy_text(key);
                added = true;
            }
            break;
        case kGroupsTag:
            if (find_named(t.groups, key) >= 0) return fail(tctx, "group already exists");
            if (Group *g = aaa_add_group()) {
                g->name = copy_text(key);
                added = true;
            }
            break;
        case kCmdRulesTag:
            if (find_indexed(t.cmdrules, key) >= 0) return fail(tctx, "rule already exists");
            if (CmdRule *r = aaa_add_cmdrule()) {
                // key_fits has already made sure that the key is a C_UINT32, so the union can be
                // read directly.
                r->index = key.val.u32;
                added = true;
            }
            break;
        default:  // kDataRulesTag
            if (find_indexed(t.datarules, key) >= 0) return fail(tctx, "rule already exists");
            if (DataRule *r = aaa_add_datarule()) {
                r->index = key.val.u32;
                added = true;
            }
            break;
    }
    // A full table refuses the record instead of overflowing.
    if (!added) return fail(tctx, aaa_error_text());
    changed(tctx);
    return QUORZ_OK;
}

// A key that is not in the table is no error: the call does nothing and remove still reports
// success.
template <class Table, class Find>
void remove_from(Table &t, const quorz_value_t &key, Find find) {
    long i = find(t, key);
    if (i >= 0) t.remove(static_cast<std::size_t>(i));
}

// Either row 0 is the gid leaf of a group (row 1 the group's name, row 2 the
// groups list), which unsets it; or row 0 is an entry's key and row 1 its
// list, which removes the entry (a list the bridge does not serve is
// ignored).
int remove(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    Tables &t = aaa_tables();
    // The kind of row 0 tells the two forms apart: a tag means a leaf is to be unset, anything
    // else has to be the key of an entry to delete.
    if (tag_row(kp, 0)) {
        // The order of the tests matters, since each row is checked before its tag or key is read.
        // The list has to be compared as well, because users have a kGid leaf too, and unsetting
        // that one is refused.
        if (tag_of(kp, 0) != kGid || !key_row(kp, 1) || !tag_row(kp, 2) ||
            tag_of(kp, 2) != kGroupsTag || !is_text(kp->v[1][0])) {
            return bad_keypath(tctx, kp, "remove");
        }
        long i = find_named(t.groups, kp->v[1][0]);
        if (i < 0) return fail(tctx, "no such group found");
        // get_elem answers not found for this value, so the leaf reads as absent while the group
        // itself stays.
        t.groups[static_cast<std::size_t>(i)].gid = -1;
        changed(tctx);
        return QUORZ_OK;
    }
    if (!key_row(kp, 0) || !tag_row(kp, 1)) return bad_keypath(tctx, kp, "remove");
    uint32_t list = tag_of(kp, 1);
    const quorz_value_t &key = kp->v[0][0];
    // The key's kind is checked for the four lists only. key_fits would treat an unknown list as
    // rules and refuse a text key, while such a request is meant to be ignored.
    if (known_list(list) && !key_fits(list, key)) return bad_keypath(tctx, kp, "remove");
    switch (list) {
        case kUsersTag:
            remove_from(t.users, key, find_named<decltype(t.users)>);
            break;
        case kGroupsTag:
            remove_from(t.groups, key, find_named<decltype(t.groups)>);
            break;
        case kCmdRulesTag:
            remove_from(t.cmdrules, key, find_indexed<decltype(t.cmdrules)>);
            break;
        case kDataRulesTag:
            remove_from(t.datarules, key, find_indexed<decltype(t.datarules)>);
            break;
        default:
            break;
    }
    // Reached also when no entry matched or the list was ignored, so these requests mark the
    // transaction as well.
    changed(tctx);
    return QUORZ_OK;
}

// ---- transaction callbacks ----

int pass_error(quorz_trans_ctx *tctx, int rv) {
    // Passes the store's own explanation on to the daemon, but only for QUORZ_ERR and when there
    // is one. The result code is returned unchanged.
    if (rv == QUORZ_ERR && aaa_error_text()[0]) quorz_trans_set_error(tctx, "%s", aaa_error_text());
    return rv;
}

int t_init(quorz_trans_ctx *tctx) {
    // Ties the transaction to the worker socket, which main must have opened by then. The flag
    // starts out cleared so that nothing is reported as changed before a callback has changed it.
    quorz_trans_set_fd(tctx, bridge().worker);
    tctx->t_opaque = nullptr;
    return QUORZ_OK;
}
int t_lock(quorz_trans_ctx *) {
    return aaa_lock();
}
int t_unlock(quorz_trans_ctx *) {
    return aaa_unlock();
}
int t_prepare(quorz_trans_ctx *tctx) {
    return pass_error(tctx, aaa_prepare());
}
int t_abort(quorz_trans_ctx *tctx) {
    aaa_discard();
    // With the flag cleared, a t_finish after an abort asks for no reload.
    tctx->t_opaque = nullptr;
    return QUORZ_OK;
}
int t_commit(quorz_trans_ctx *tctx) {
    return pass_error(tctx, aaa_commit());
}
int t_finish(quorz_trans_ctx *tctx) {
    // t_commit leaves the flag as it is, so after a commit it still tells whether a data callback
    // marked a change. The reload is requested before the lock is released.
    if (tctx->t_opaque) quorz_aaa_reload(tctx);
    aaa_unlock();
    return QUORZ_OK;
}

// ---- database callbacks ----

int db_ckp_add(quorz_db_ctx *) {
    // The store's result goes back as it is; unlike prepare and commit, the database callbacks
    // attach no error text.
    return aaa_checkpoint_add();
}
int db_ckp_del(quorz_db_ctx *) {
    return aaa_checkpoint_del();
}
int db_ckp_activate(quorz_db_ctx *) {
    return aaa_checkpoint_activate();
}
int db_startup_copy(quorz_db_ctx *) {
    return aaa_startup_copy();
}
int db_startup_unchanged(quorz_db_ctx *) {
    return aaa_startup_unchanged();
}

}  // namespace

const quorz_trans_cbs &transaction_callbacks() {
    // Built once and kept for the life of the program, so the returned reference stays valid after
    // registration. The empty initializer leaves callbacks not named here null.
    static quorz_trans_cbs cbs = [] {
        quorz_trans_cbs c{};
        c.init = t_init;
        c.trans_lock = t_lock;
        c.trans_unlock = t_unlock;
        c.prepare = t_prepare;
        c.abort = t_abort;
        c.commit = t_commit;
        c.finish = t_finish;
        return c;
    }();
    return cbs;
}

const quorz_db_cbs &database_callbacks(bool startup_copy) {
    static quorz_db_cbs cbs;
    // The table depends on the argument, so it is cleared on each call; otherwise the startup
    // callbacks of an earlier call with true would remain. All calls share one object, and a new
    // call alters what earlier callers hold.
    cbs = quorz_db_cbs{};
    cbs.add_checkpoint_running = db_ckp_add;
    cbs.del_checkpoint_running = db_ckp_del;
    cbs.activate_checkpoint_running = db_ckp_activate;
    if (startup_copy) {
        cbs.copy_running_to_startup = db_startup_copy;
        cbs.running_chk_not_modified = db_startup_unchanged;
    }
    return cbs;
}

// Handed out without const, so whoever changes the result changes the one shared table.
quorz_data_cbs &data_callbacks() {
    static quorz_data_cbs cbs = [] {
        quorz_data_cbs c{};
        std::snprintf(c.callpoint, sizeof c.callpoint, "%s", "aaa");
        c.exists_optional = exists_optional;
        c.get_elem = get_elem;
        c.get_next = get_next;
        c.set_elem = set_elem;
        c.create = create;
        c.remove = remove;
        return c;
    }();
    return cbs;
}

}  // namespace quorz::aaa
