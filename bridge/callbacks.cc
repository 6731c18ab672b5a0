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
constexpr uint32_t kIndex = 827593980, kGroup = 1540685982, kOps = 2113469886,
                   kAction = 571883887;
constexpr uint32_t kCmdText1 = 1600175075, kCmdText2 = 36215204;
constexpr uint32_t kDataText1 = 1847615892, kDataText2 = 1600175075, kDataText3 = 550073427;

void changed(quorz_trans_ctx *tctx) { tctx->t_opaque = reinterpret_cast<void *>(1); }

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
    v.val.s = const_cast<char *>(t->c_str());
    return quorz_data_reply_value(tctx, &v);
}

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
    if (!type || quorz_str2val(type, ops->c_str(), &v) != QUORZ_OK) return reply_text(tctx, ops);
    int rv = quorz_data_reply_value(tctx, &v);
    quorz_free_value(&v);
    return rv;
}

Text ops_text(quorz_type *type, const quorz_value_t &v) {
    if (v.type == C_STR || v.type == C_BUF || !type) return copy_text(v);
    char text[1024];
    int n = quorz_val2str(type, &v, text, sizeof text);
    if (n < 0 || n >= static_cast<int>(sizeof text)) return copy_text(v);
    return std::string(text, static_cast<std::size_t>(n));
}

int fail(quorz_trans_ctx *tctx, const char *text) {
    quorz_trans_set_error(tctx, "%s", text);
    std::fputs("Return err\n", stderr);
    return QUORZ_ERR;
}

// ---- data callbacks ----

int exists_optional(quorz_trans_ctx *tctx, quorz_hkeypath_t *) {
    return quorz_data_reply_not_found(tctx);
}

template <class Table>
int next_of(quorz_trans_ctx *tctx, const Table &t, long next, bool named) {
    if (t.empty() || next == static_cast<long>(t.size())) return quorz_data_reply_next_key(tctx, nullptr, -1, 0);
    long i = next == -1 ? 0 : next;
    if (i < 0 || i >= static_cast<long>(t.size())) return quorz_data_reply_next_key(tctx, nullptr, -1, 0);
    quorz_value_t key{};
    if constexpr (requires { t[0].name; }) {
        (void)named;
        key.type = C_STR;
        key.val.s = const_cast<char *>(t[static_cast<std::size_t>(i)].name ? t[static_cast<std::size_t>(i)].name->c_str() : "");
    } else {
        key.type = C_UINT32;
        key.val.u32 = t[static_cast<std::size_t>(i)].index;
    }
    return quorz_data_reply_next_key(tctx, &key, 1, i + 1);
}

int get_next(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, long next) {
    Tables &t = aaa_tables();
    switch (kp->v[0][0].val.xmltag.tag) {
        case kUsersTag: return next_of(tctx, t.users, next, true);
        case kGroupsTag: return next_of(tctx, t.groups, next, true);
        case kCmdRulesTag: return next_of(tctx, t.cmdrules, next, false);
        case kDataRulesTag: return next_of(tctx, t.datarules, next, false);
        default: fatal(3, "Got unexpected XML data from Quorz, error: %d", 1);
    }
}

int get_elem(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    Tables &t = aaa_tables();
    uint32_t list = kp->v[2][0].val.xmltag.tag, leaf = kp->v[0][0].val.xmltag.tag;
    const quorz_value_t &key = kp->v[1][0];
    switch (list) {
        case kUsersTag: {
            long i = find_named(t.users, key);
            if (i < 0) return quorz_data_reply_not_found(tctx);
            const User &u = t.users[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kName: return reply_text(tctx, u.name);
                case kUid: return reply_int(tctx, C_INT32, u.uid);
                case kGid: return reply_int(tctx, C_INT32, u.gid);
                case kText1: return reply_text(tctx, u.text1);
                case kText2: return reply_text(tctx, u.text2);
                case kText3: return reply_text(tctx, u.text3);
                default: fatal(3, "Got unexpected XML data from Quorz, error: %d", 2);
            }
        }
        case kGroupsTag: {
            long i = find_named(t.groups, key);
            if (i < 0) return quorz_data_reply_not_found(tctx);
            const Group &g = t.groups[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kName: return reply_text(tctx, g.name);
                case kGid:
                    if (g.gid == -1) return quorz_data_reply_not_found(tctx);
                    return reply_int(tctx, C_INT32, g.gid);
                case kMembers: return reply_text(tctx, g.members);
                default: fatal(3, "Got unexpected XML data from Quorz, error: %d", 3);
            }
        }
        case kCmdRulesTag: {
            long i = find_indexed(t.cmdrules, key);
            if (i < 0) return quorz_data_reply_not_found(tctx);
            const CmdRule &r = t.cmdrules[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kIndex: return reply_int(tctx, C_UINT32, r.index);
                case kCmdText1: return reply_text(tctx, r.text1);
                case kCmdText2: return reply_text(tctx, r.text2);
                case kGroup: return reply_text(tctx, r.group);
                case kOps: return reply_ops(tctx, bridge().cmd_ops_type, r.ops);
                case kAction: return reply_int(tctx, C_ENUM_VALUE, r.action);
                default: fatal(3, "Got unexpected XML data from Quorz, error: %d", 4);
            }
        }
        case kDataRulesTag: {
            long i = find_indexed(t.datarules, key);
            if (i < 0) return quorz_data_reply_not_found(tctx);
            const DataRule &r = t.datarules[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kIndex: return reply_int(tctx, C_UINT32, r.index);
                case kDataText1: return reply_text(tctx, r.text1);
                case kDataText2: return reply_text(tctx, r.text2);
                case kDataText3: return reply_text(tctx, r.text3);
                case kGroup: return reply_text(tctx, r.group);
                case kOps: return reply_ops(tctx, bridge().data_ops_type, r.ops);
                case kAction: return reply_int(tctx, C_ENUM_VALUE, r.action);
                default: fatal(3, "Got unexpected XML data from Quorz, error: %d", 4);
            }
        }
        default:
            fatal(3, "Got unexpected XML data from Quorz, error: %d", 5);
    }
}

int set_elem(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp, quorz_value_t *v) {
    Tables &t = aaa_tables();
    uint32_t list = kp->v[2][0].val.xmltag.tag, leaf = kp->v[0][0].val.xmltag.tag;
    const quorz_value_t &key = kp->v[1][0];
    switch (list) {
        case kUsersTag: {
            long i = find_named(t.users, key);
            if (i < 0) return fail(tctx, "no such user found");
            User &u = t.users[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kName: u.name = copy_text(*v); break;
                case kUid: u.uid = v->val.i32; break;
                case kGid: u.gid = v->val.i32; break;
                case kText1: u.text1 = copy_text(*v); break;
                case kText2: u.text2 = copy_text(*v); break;
                case kText3: u.text3 = copy_text(*v); break;
                default: fatal(3, "Got unexpected XML data from Quorz, error: %d", 6);
            }
            break;
        }
        case kGroupsTag: {
            long i = find_named(t.groups, key);
            if (i < 0) return fail(tctx, "no such group found");
            Group &g = t.groups[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kName: g.name = copy_text(*v); break;
                case kGid: g.gid = v->val.i32; break;
                case kMembers: g.members = copy_text(*v); break;
                default: fatal(3, "Got unexpected XML data from Quorz, error: %d", 7);
            }
            break;
        }
        case kCmdRulesTag: {
            long i = find_indexed(t.cmdrules, key);
            if (i < 0) return fail(tctx, "no such rule found");
            CmdRule &r = t.cmdrules[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kIndex: r.index = v->val.u32; break;
                case kCmdText1: r.text1 = copy_text(*v); break;
                case kCmdText2: r.text2 = copy_text(*v); break;
                case kGroup: r.group = copy_text(*v); break;
                case kOps: r.ops = ops_text(bridge().cmd_ops_type, *v); break;
                case kAction: r.action = v->val.enumvalue; break;
                default: fatal(3, "Got unexpected XML data from Quorz, error: %d", 8);
            }
            break;
        }
        case kDataRulesTag: {
            long i = find_indexed(t.datarules, key);
            if (i < 0) return fail(tctx, "no such rule found");
            DataRule &r = t.datarules[static_cast<std::size_t>(i)];
            switch (leaf) {
                case kIndex: r.index = v->val.u32; break;
                case kDataText1: r.text1 = copy_text(*v); break;
                case kDataText2: r.text2 = copy_text(*v); break;
                case kDataText3: r.text3 = copy_text(*v); break;
                case kGroup: r.group = copy_text(*v); break;
                case kOps: r.ops = ops_text(bridge().data_ops_type, *v); break;
                case kAction: r.action = v->val.enumvalue; break;
                default: fatal(3, "Got unexpected XML data from Quorz, error: %d", 8);
            }
            break;
        }
        default:
            fatal(3, "Got unexpected XML data from Quorz, error: %d", 9);
    }
    changed(tctx);
    return QUORZ_OK;
}

int create(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    const quorz_value_t &key = kp->v[0][0];
    bool added = false;
    switch (kp->v[1][0].val.xmltag.tag) {
        case kUsersTag:
            if (User *u = aaa_add_user()) {
                u->name = copy_text(key);
                added = true;
            }
            break;
        case kGroupsTag:
            if (Group *g = aaa_add_group()) {
                g->name = copy_text(key);
                added = true;
            }
            break;
        case kCmdRulesTag:
            if (CmdRule *r = aaa_add_cmdrule()) {
                r->index = key.val.u32;
                added = true;
            }
            break;
        case kDataRulesTag:
            if (DataRule *r = aaa_add_datarule()) {
                r->index = key.val.u32;
                added = true;
            }
            break;
        default:
            fatal(3, "Got unexpected XML data from Quorz, error: %d", 10);
    }
    // A full table refuses the record instead of overflowing.
    if (!added) return fail(tctx, aaa_error_text());
    changed(tctx);
    return QUORZ_OK;
}

template <class Table, class Find>
void remove_from(Table &t, const quorz_value_t &key, Find find) {
    long i = find(t, key);
    if (i >= 0) t.remove(static_cast<std::size_t>(i));
}

int remove(quorz_trans_ctx *tctx, quorz_hkeypath_t *kp) {
    Tables &t = aaa_tables();
    if (kp->v[0][0].type == C_XMLTAG) {
        // The gid leaf of a group: unset it.
        long i = find_named(t.groups, kp->v[1][0]);
        if (i < 0) return fail(tctx, "no such group found");
        t.groups[static_cast<std::size_t>(i)].gid = -1;
        changed(tctx);
        return QUORZ_OK;
    }
    const quorz_value_t &key = kp->v[0][0];
    switch (kp->v[1][0].val.xmltag.tag) {
        case kUsersTag: remove_from(t.users, key, find_named<decltype(t.users)>); break;
        case kGroupsTag: remove_from(t.groups, key, find_named<decltype(t.groups)>); break;
        case kCmdRulesTag: remove_from(t.cmdrules, key, find_indexed<decltype(t.cmdrules)>); break;
        case kDataRulesTag: remove_from(t.datarules, key, find_indexed<decltype(t.datarules)>); break;
        default: break;
    }
    changed(tctx);
    return QUORZ_OK;
}

// ---- transaction callbacks ----

int pass_error(quorz_trans_ctx *tctx, int rv) {
    if (rv == QUORZ_ERR && aaa_error_text()[0]) quorz_trans_set_error(tctx, "%s", aaa_error_text());
    return rv;
}

int t_init(quorz_trans_ctx *tctx) {
    quorz_trans_set_fd(tctx, bridge().worker);
    tctx->t_opaque = nullptr;
    return QUORZ_OK;
}
int t_lock(quorz_trans_ctx *) { return aaa_lock(); }
int t_unlock(quorz_trans_ctx *) { return aaa_unlock(); }
int t_prepare(quorz_trans_ctx *tctx) { return pass_error(tctx, aaa_prepare()); }
int t_abort(quorz_trans_ctx *tctx) {
    aaa_discard();
    tctx->t_opaque = nullptr;
    return QUORZ_OK;
}
int t_commit(quorz_trans_ctx *tctx) { return pass_error(tctx, aaa_commit()); }
int t_finish(quorz_trans_ctx *tctx) {
    if (tctx->t_opaque) quorz_aaa_reload(tctx);
    aaa_unlock();
    return QUORZ_OK;
}

// ---- database callbacks ----

int db_ckp_add(quorz_db_ctx *) { return aaa_checkpoint_add(); }
int db_ckp_del(quorz_db_ctx *) { return aaa_checkpoint_del(); }
int db_ckp_activate(quorz_db_ctx *) { return aaa_checkpoint_activate(); }
int db_startup_copy(quorz_db_ctx *) { return aaa_startup_copy(); }
int db_startup_unchanged(quorz_db_ctx *) { return aaa_startup_unchanged(); }

}  // namespace

const quorz_trans_cbs &transaction_callbacks() {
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
