// Event terms read into event records: one decoder per event shape, chosen
// by the event's type from one table. Fixed-size texts are cut to their
// field; owned members are allocated and always left freeable, so that a
// failure half-way frees exactly what was made.
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "dp/notify.h"
#include "value/value_term.h"

using quorz::term::Kind;

namespace quorz::dp {

// Declared outside the unnamed namespace on purpose: inside it, the declaration would name a
// different function, local to this unit.
bool ha_node_of(const Term &t, quorz_ha_node &node);

namespace {

// Set by a decoder that recorded a reason of its own for failing (a bad
// time); any other failure is reported as a payload of the wrong shape.
thread_local bool t_reason_recorded = false;

// Callers still return false themselves. The flag keeps decode_event from overwriting this text
// with its general one.
int reason(const char *text) {
    t_reason_recorded = true;
    return ret_err(QUORZ_ERR_INTERNAL, "%s", text);
}

// Element k of the event tuple as an int.
bool get_int(const Term &t, uint32_t k, int &out) {
    // Does not check k against the tuple's size. Each decoder therefore tests t.size first and
    // relies on && to stop before an element that is not there.
    return int_of(t[k], out);
}

bool get_text(const Term &t, uint32_t k, char *dst, std::size_t size) {
    return quorz_term_text_copy(t[k], dst, size);
}

bool get_session(const Term &t, uint32_t k, quorz_user_info &out) {
    return parse_usess(t[k], &out);
}

bool get_port(const Term &t, uint16_t &out) {
    if (!t.is_int()) return false;
    // Only the low 16 bits are kept, so 70000 would be stored as 4464.
    out = static_cast<uint16_t>(t.low64());
    return true;
}

// A value term made into a value that owns all its memory; on failure the
// value is C_NOEXISTS.
bool owned_value(const Term &t, quorz_value_t &v) {
    if (!quorz_term_to_value(t, &v)) {
        // Marked as no value so that a later quorz_free_value on this entry does not act on a
        // half-written one.
        v.type = C_NOEXISTS;
        return false;
    }
    return quorz_value_dup_bufs(&v) == 0;
}

// A new array of n zeroed entries (nullptr for n == 0); false when out of
// memory.
template <class T>
bool new_array(T *&out, long n) {
    // Set before anything can fail, so the caller's pointer is either null or a whole array. A
    // null pointer with a true result means an empty list, which the free functions accept.
    out = nullptr;
    if (n <= 0) return true;
    std::size_t bytes = sizeof(T) * static_cast<std::size_t>(n);
    out = static_cast<T *>(quorz_malloc(bytes));
    if (!out) return false;
    std::memset(out, 0, bytes);
    return true;
}

// The time of a stream or progress event: a C_DATETIME value term.
bool event_time(const Term &t, quorz_datetime &out) {
    // The type number is checked before the value is built, so only a date and time is decoded.
    // Such a value holds no memory of its own, and v can be dropped without a free.
    if (!t.is_tuple(2) || !t[0].is_int() || t[0].i != C_DATETIME) return false;
    quorz_value_t v;
    if (!quorz_term_to_value(t, &v)) return false;
    out = v.val.datetime;
    return v.type == C_DATETIME;
}

// {1, I1, T1, I2, T2}
bool texts(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.texts;
    std::memset(&e, 0, sizeof e);
    return t.size == 5 && get_int(t, 1, e.i1) && get_text(t, 2, e.t1, sizeof e.t1) &&
           get_int(t, 3, e.i2) && get_text(t, 4, e.t2, sizeof e.t2);
}

// {T, I1, I2, Text}
bool text(const Term &t, quorz_event_notification *n) {
    // Decodes four event types that share this shape, so a change here affects all of them.
    auto &e = n->ev.text;
    std::memset(&e, 0, sizeof e);
    return t.size == 4 && get_int(t, 1, e.i1) && get_int(t, 2, e.i2) &&
           get_text(t, 3, e.text, sizeof e.text);
}

// {8, I1, Session, I2, I3}
bool session_ints(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.session_ints;
    e.i1 = e.i2 = e.i3 = 0;
    return t.size == 5 && get_int(t, 1, e.i1) && get_session(t, 2, e.session) &&
           get_int(t, 3, e.i2) && get_int(t, 4, e.i3);
}

// {16, I1, Session, Thandle, I3} or {16, I1, Session, Thandle, I3, T1, T2};
// the transaction is made once everything else decoded.
bool commit(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.commit;
    e.tctx = nullptr;
    // The short form has no texts; these empty strings are what the application then sees.
    e.t1[0] = e.t2[0] = '\0';
    int th = 0;
    if (t.size != 5 && t.size != 7) return false;
    if (!get_int(t, 1, e.i1) || !get_session(t, 2, e.session) || !get_int(t, 3, th) ||
        !get_int(t, 4, e.i3))
        return false;
    if (t.size == 7 && (!get_text(t, 5, e.t1, sizeof e.t1) || !get_text(t, 6, e.t2, sizeof e.t2)))
        return false;
    // Made after every step that can fail on the shape of the event, so a failed decode never has
    // a transaction to release.
    auto *tc = static_cast<quorz_trans_ctx *>(quorz_malloc(sizeof(quorz_trans_ctx)));
    if (!tc) return false;
    std::memset(tc, 0, sizeof *tc);
    tc->thandle = th;
    // Marks both descriptors as not open, because after the zero fill 0 would be a valid
    // descriptor.
    tc->fd = -1;
    tc->vfd = -1;
    tc->mode = 1;
    tc->dbname = e.i1;
    // Points into the event record itself. The transaction is usable only while that record stays
    // where it is; a copy of the event would still refer to the session in the original.
    tc->uinfo = &e.session;
    error_clear(&tc->error);
    e.tctx = tc;
    return true;
}

// {32, I1, Session, I2}
bool session(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.session;
    e.i1 = e.i2 = 0;
    return t.size == 4 && get_int(t, 1, e.i1) && get_session(t, 2, e.session) &&
           get_int(t, 3, e.i2);
}

// {64, {Sub, Data}}
bool ha(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.ha;
    std::memset(&e, 0, sizeof e);
    if (t.size != 2 || !t[1].is_tuple(2) || !int_of(t[1][0], e.sub)) return false;
    const Term &data = t[1][1];
    // The subtype decides which member of u is filled. For 5 and 6 the data is ignored and u stays
    // zero; an unknown subtype fails the event.
    switch (e.sub) {
        case 1:
        case 4:
        case 7:
            return int_of(data, e.u.data);
        case 2:
        case 3:
            return ha_node_of(data, e.u.node);
        case 5:
        case 6:
            return true;
        default:
            return false;
    }
}

// {128, {I1, Text}}
bool short_text(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.short_text;
    std::memset(&e, 0, sizeof e);
    return t.size == 2 && t[1].is_tuple(2) && int_of(t[1][0], e.i1) &&
           quorz_term_text_copy(t[1][1], e.text, sizeof e.text);
}

// {256, Kind, I1, X, Port}
bool peer(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.peer;
    std::memset(&e, 0, sizeof e);
    if (t.size != 5 || !get_int(t, 1, e.kind) || !get_int(t, 2, e.i1)) return false;
    // Kind 2 carries an address and a port, kind 3 a text in the same position. For other kinds
    // the last two elements are not read and u stays zero.
    if (e.kind == 2) return address_of(t[3], e.u.a.addr) && get_port(t[4], e.u.a.port);
    if (e.kind == 3) return get_text(t, 3, e.u.text, sizeof e.u.text);
    return true;
}

// {{VType, Extra, ...}, Value}; a binary value becomes an owned C_BUF.
bool snmp_varbind(const Term &t, quorz_snmp_varbind &vb) {
    // Must come first: the caller has already counted this binding, so a failure on any line below
    // leads to quorz_free_value on it.
    vb.val.type = C_NOEXISTS;
    if (!t.is_tuple(2) || t[0].kind != Kind::Tuple || t[0].size < 3) return false;
    const Term &var = t[0];
    if (!int_of(var[0], vb.type) || !int_of(var[1], vb.extra)) return false;
    auto subids = [&](const Term &list) {
        vb.oid_len = 0;
        return each_element(list, [&](const Term &s) {
            if (!s.is_int()) return false;
            // Sub-identifiers beyond QUORZ_MAX_OID_LEN are still checked to be integers but not
            // stored, so a long identifier is cut rather than refused.
            if (vb.oid_len < QUORZ_MAX_OID_LEN) vb.oid[vb.oid_len++] = static_cast<uint32_t>(s.u);
            return true;
        });
    };
    bool ok;
    // The first element fixes the shape: a variable is {VType, Extra, Name}, an OID {VType, Extra,
    // [SubId, ...]}, and a column with row has both, the list before the name.
    switch (vb.type) {
        case QUORZ_SNMP_VARIABLE:
            ok = var.size == 3 && var[2].kind == Kind::Binary &&
                 quorz_term_text_copy(var[2], vb.name, sizeof vb.name);
            break;
        case QUORZ_SNMP_OID:
            ok = var.size == 3 && subids(var[2]);
            break;
        case QUORZ_SNMP_COL_ROW:
            ok = var.size == 4 && subids(var[2]) && var[3].kind == Kind::Binary &&
                 quorz_term_text_copy(var[3], vb.name, sizeof vb.name);
            break;
        default:
            ok = false;
    }
    if (!ok) return false;
    const Term &value = t[1];
    if (value.kind == Kind::Binary) {
        // The extra byte holds a zero and is not counted in the size: a value of 4 bytes takes 5,
        // with buf.size 4. Readers can treat it as a string or as bytes.
        auto *bytes = static_cast<unsigned char *>(quorz_malloc(std::size_t{value.size} + 1));
        if (!bytes) return false;
        std::memcpy(bytes, value.bytes, value.size);
        bytes[value.size] = '\0';
        // Set only once the memory exists, so a failed allocation leaves C_NOEXISTS. A value that
        // is not a binary also keeps C_NOEXISTS, and the binding still succeeds.
        vb.val.type = C_BUF;
        vb.val.val.buf.size = value.size;
        vb.val.val.buf.ptr = bytes;
    }
    return true;
}

// {512, {Kind, I1, Addr, Port, A, B, N, [Varbind, ...], _, [SubId, ...]}}
bool snmp(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.snmp;
    std::memset(&e, 0, sizeof e);
    if (t.size != 2 || !t[1].is_tuple(10)) return false;
    const Term &s = t[1];
    // Read into locals first, because the kind decides further down which members of the event
    // receive them.
    int i1 = 0, a = 0, b = 0, count = 0;
    if (!int_of(s[0], e.kind) || !int_of(s[1], i1) || !address_of(s[2], e.addr) ||
        !get_port(s[3], e.port) || !int_of(s[4], a) || !int_of(s[5], b) || !int_of(s[6], count))
        return false;
    long listed = list_length(s[7]);
    if (listed < 0) return false;
    // The array holds N bindings; a longer list is cut to it.
    long keep = count < 0 ? 0 : (listed < count ? listed : count);
    // With N = 3 and five listed bindings the array has 3 entries, with N = 5 and two listed it
    // has 2. A negative N gives 0 and a null array.
    if (!new_array(e.varbinds, keep)) return false;
    long k = 0;
    bool ok = each_element(s[7], [&](const Term &v) {
        // Returning true goes on through the surplus elements without reading them. With keep at 0
        // this also prevents indexing the null array.
        if (k == keep) return true;
        // Counted before it is decoded, so that a binding failing half-way is among those freed.
        e.num_varbinds = static_cast<int>(++k);
        return snmp_varbind(v, e.varbinds[k - 1]);
    });
    if (!ok) return false;
    if (e.kind == 1) {
        e.k1_b = b;
        e.k1_a = a;
        e.k1_i1 = i1;
        // Only kind 1 has sub-identifiers. The array always has room for QUORZ_MAX_OID_LEN
        // entries, which is the limit the loop below tests.
        if (!new_array(e.subids, QUORZ_MAX_OID_LEN)) return false;
        return each_element(s[9], [&](const Term &v) {
            if (!v.is_int()) return false;
            if (e.num_subids < QUORZ_MAX_OID_LEN)
                e.subids[e.num_subids++] = static_cast<uint32_t>(v.u);
            return true;
        });
    }
    e.i1 = i1;
    e.a = a;
    e.b = b;
    return true;
}

// {1024, I1, Text, Session}
bool session_text(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.session_text;
    e.i1 = 0;
    return t.size == 4 && get_int(t, 1, e.i1) && get_text(t, 2, e.text, sizeof e.text) &&
           get_session(t, 3, e.session);
}

// {T, ...}: nothing to read.
bool nothing(const Term &, quorz_event_notification *) {
    // The event is accepted on its type alone, and n->ev keeps whatever the caller had in it.
    return true;
}

// {0x4000, I1, I2, Session}
bool ints_session(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.ints_session;
    e.i1 = e.i2 = 0;
    return t.size == 4 && get_int(t, 1, e.i1) && get_int(t, 2, e.i2) &&
           get_session(t, 3, e.session);
}

// {0x8000, I1}
bool int1(const Term &t, quorz_event_notification *n) {
    n->ev.int1.i1 = 0;
    return t.size == 2 && get_int(t, 1, n->ev.int1.i1);
}

// {T, I1, I2, I3, Text}
bool ints_text(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.ints_text;
    std::memset(&e, 0, sizeof e);
    return t.size == 5 && get_int(t, 1, e.i1) && get_int(t, 2, e.i2) && get_int(t, 3, e.i3) &&
           get_text(t, 4, e.text, sizeof e.text);
}

// {0x80000, Payload}: {DateTime, [TagValue, ...]}, an atom, or {Atom, Text}.
bool stream(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.stream;
    std::memset(&e, 0, sizeof e);
    if (t.size != 2) return false;
    const Term &p = t[1];
    if (p.is_atom()) {
        // Any atom other than replay_complete is reported as kind 2.
        e.kind = p.is_atom("replay_complete") ? 3 : 2;
        return true;
    }
    if (!p.is_tuple(2)) return false;
    // The name of the atom is not examined; kind 4 and the owned text are all the application
    // gets.
    if (p[0].is_atom()) {
        e.kind = 4;
        e.text = quorz_term_text_dup(p[1]);
        return e.text != nullptr;
    }
    e.kind = 1;
    if (!event_time(p[0], e.time)) {
        reason("Bad stream notification time");
        return false;
    }
    long count = list_length(p[1]);
    if (count < 0 || !new_array(e.values, count)) return false;
    e.num_values = static_cast<int>(count);
    // All entries are marked before the first is decoded, because freeing goes over num_values
    // entries. If the second of four fails, the last two must already be harmless.
    for (long k = 0; k < count; ++k) e.values[k].v.type = C_NOEXISTS;
    long k = 0;
    return each_element(p[1], [&](const Term &tv) {
        quorz_tag_value_t &out = e.values[k++];
        if (!quorz_term_to_tag_value(tv, &out, false)) {
            out.v.type = C_NOEXISTS;
            return false;
        }
        // Gives the entry buffers of its own, which quorz_free_value later releases.
        return quorz_value_dup_bufs(&out.v) == 0;
    });
}

// L1, L2: a list of texts, or an atom for none.
bool text_list(const Term &t, char **&out, int &count) {
    // The outputs are not touched, so the caller must have set them to null and 0, as progress
    // does with its memset.
    if (t.is_atom()) return true;
    long n = list_length(t);
    if (n < 0 || !new_array(out, n)) return false;
    // Stored before the texts are copied. Entries not reached are still null, and freeing null
    // does nothing.
    count = static_cast<int>(n);
    long k = 0;
    return each_element(
        t, [&](const Term &e) { return (out[k++] = quorz_term_text_dup(e)) != nullptr; });
}

// {0x400000, I1, DateTime, T1, I64, L1, L2, L3, L4, L5}
bool progress(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.progress;
    // Every array of this event depends on this: whichever step fails, members not yet made are
    // null with a count of 0.
    std::memset(&e, 0, sizeof e);
    if (t.size != 10 || !get_int(t, 1, e.i1)) return false;
    if (!event_time(t[2], e.time)) {
        reason("Bad cq_progress notification time");
        return false;
    }
    // A binary gives an owned text, an atom means none and leaves t1 null, and anything else fails
    // the event.
    if (t[3].kind == Kind::Binary) {
        if (!(e.t1 = quorz_term_text_dup(t[3]))) return false;
    } else if (!t[3].is_atom()) {
        return false;
    }
    if (!t[4].is_int()) return false;
    e.i64 = t[4].i;
    if (!text_list(t[5], e.l1, e.num_l1) || !text_list(t[6], e.l2, e.num_l2)) return false;
    // The arrays of a tuple list are made together, before any row is read.
    auto names_values = [](const Term &list, uint32_t arity, char **&names, int &count,
                           auto &&values, auto &&row) {
        if (list.is_atom()) return true;
        long len = list_length(list);
        // If values fails after names was made, the count is still 0, so only the arrays are freed
        // and no entry is looked at.
        if (len < 0 || !new_array(names, len) || !values(len)) return false;
        count = static_cast<int>(len);
        long k = 0;
        return each_element(list, [&](const Term &x) {
            // Row k fills entry k of each parallel array, and k moves on only when the name has
            // been copied and row is called.
            if (!x.is_tuple(arity) || !(names[k] = quorz_term_text_dup(x[0]))) return false;
            return row(x, k++);
        });
    };
    // Needed for arrays of values, which are freed entry by entry with quorz_free_value. Arrays of
    // texts are fine with the null pointers they start with.
    auto nonexist = [](quorz_value_t *vs, long len) {
        for (long k = 0; k < len; ++k) vs[k].type = C_NOEXISTS;
    };
    bool ok = names_values(
        t[7], 2, e.l3_names, e.num_l3, [&](long len) { return new_array(e.l3_values, len); },
        [&](const Term &x, long k) {
            if (x[1].kind == Kind::Binary)
                return (e.l3_values[k] = quorz_term_text_dup(x[1])) != nullptr;
            // A second element that is not a binary is accepted as a name without a value, leaving
            // null in l3_values.
            return true;
        });
    // The earlier result is tested first, so after a failure the remaining lists are not decoded.
    ok = ok && names_values(
                   t[8], 2, e.l4_names, e.num_l4,
                   [&](long len) {
                       if (!new_array(e.l4_values, len)) return false;
                       nonexist(e.l4_values, len);
                       return true;
                   },
                   [&](const Term &x, long k) { return owned_value(x[1], e.l4_values[k]); });
    ok = ok && names_values(
                   t[9], 3, e.l5_names, e.num_l5,
                   [&](long len) {
                       // Both arrays are made before either is marked. If the second allocation
                       // fails, the count is still 0 and the unmarked entries of the first are not
                       // visited.
                       if (!new_array(e.l5_values1, len) || !new_array(e.l5_values2, len))
                           return false;
                       nonexist(e.l5_values1, len);
                       nonexist(e.l5_values2, len);
                       return true;
                   },
                   [&](const Term &x, long k) {
                       return owned_value(x[1], e.l5_values1[k]) &&
                              owned_value(x[2], e.l5_values2[k]);
                   });
    return ok;
}

// {0x2000000, Kind, Addr, Port, Text, I1, Text2}
bool peer_texts(const Term &t, quorz_event_notification *n) {
    auto &e = n->ev.peer_texts;
    std::memset(&e, 0, sizeof e);
    if (t.size != 7 || !get_int(t, 1, e.kind) || !address_of(t[2], e.addr) ||
        !get_port(t[3], e.port) || !get_int(t, 5, e.i1))
        return false;
    // Element 6 is read only for kind 1; for other kinds text2 stays null and the element may have
    // any form.
    if (e.kind == 1 && !(e.text2 = quorz_term_text_dup(t[6]))) return false;
    return (e.text = quorz_term_text_dup(t[4])) != nullptr;
}

// A decoder returns false on failure and must then leave each owned member null or ready to free,
// because decode_event frees the event at once.
struct EventRow {
    int type;
    bool (*decode)(const Term &t, quorz_event_notification *n);
};

// An event type without a row is refused. A new decoder that allocates memory also needs a case in
// quorz_free_event_notification.
constexpr EventRow kEvents[] = {
    {QUORZ_EVENT_BIT0, texts},
    {QUORZ_EVENT_BIT1, text},
    {QUORZ_EVENT_BIT3, session_ints},
    {QUORZ_EVENT_COMMIT, commit},
    {QUORZ_EVENT_BIT5, session},
    {QUORZ_EVENT_HA, ha},
    {QUORZ_EVENT_BIT7, short_text},
    {QUORZ_EVENT_BIT8, peer},
    {QUORZ_EVENT_SNMP, snmp},
    {QUORZ_EVENT_BIT10, session_text},
    {QUORZ_EVENT_BIT11, text},
    {QUORZ_EVENT_BIT12, text},
    {QUORZ_EVENT_HEARTBEAT, nothing},
    {QUORZ_EVENT_BIT14, ints_session},
    {QUORZ_EVENT_BIT15, int1},
    {QUORZ_EVENT_BIT16, ints_text},
    {QUORZ_EVENT_HEALTH_CHECK, nothing},
    {QUORZ_EVENT_STREAM, stream},
    {QUORZ_EVENT_BIT21, nothing},
    {QUORZ_EVENT_CQ_PROGRESS, progress},
    {QUORZ_EVENT_BIT23, nothing},
    {QUORZ_EVENT_BIT24, ints_text},
    {QUORZ_EVENT_BIT25, peer_texts},
    {QUORZ_EVENT_BIT26, text},
};

}  // namespace

int decode_event(const Term &t, quorz_event_notification *n) {
    // The test for QUORZ_ERR_MALLOC below must see only failures of this event, not one left from
    // an earlier call.
    quorz_clear_err();
    // Stays at -1 for a term that is not a tuple or is empty, and no row matches it.
    int type = -1;
    if (t.kind == Kind::Tuple && t.size >= 1) int_of(t[0], type);
    const EventRow *row = nullptr;
    for (const EventRow &r : kEvents) {
        if (r.type == type) {
            row = &r;
            break;
        }
    }
    // Set before decoding, because quorz_free_event_notification picks the members to free by this
    // type.
    n->type = row ? type : -1;
    if (!row) return ret_err(QUORZ_ERR_INTERNAL, "Bad notification struct");
    // The flag keeps its value between calls on the same thread; without the reset, an earlier bad
    // time would hide the reason for this failure.
    t_reason_recorded = false;
    if (row->decode(t, n)) return QUORZ_OK;
    // Running out of memory and a bad time keep their own reason.
    if (!t_reason_recorded && quorz_errno != QUORZ_ERR_MALLOC)
        ret_err(QUORZ_ERR_INTERNAL, "Bad notification struct");
    // Must run while the type is still the event's own. The -1 set afterwards makes a second free
    // by the caller do nothing.
    quorz_free_event_notification(n);
    n->type = -1;
    return QUORZ_ERR;
}

}  // namespace quorz::dp

// Frees what the event owns, not the record itself. Pointers and counts are reset afterwards, so
// calling it again on the same event is harmless.
extern "C" void quorz_free_event_notification(quorz_event_notification *n) {
    auto free_texts = [](char **texts, int count) {
        if (!texts) return;
        // Entries may be null, either never reached by a failed decode or names without a value.
        for (int k = 0; k < count; ++k) std::free(texts[k]);
        std::free(texts);
    };
    auto free_values = [](quorz_value_t *values, int count) {
        if (!values) return;
        for (int k = 0; k < count; ++k) quorz_free_value(&values[k]);
        std::free(values);
    };
    switch (n->type) {
        case QUORZ_EVENT_SNMP: {
            auto &e = n->ev.snmp;
            if (e.varbinds)
                for (int k = 0; k < e.num_varbinds; ++k) quorz_free_value(&e.varbinds[k].val);
            std::free(e.varbinds);
            // Null for kinds other than 1, where the array is not made.
            std::free(e.subids);
            e.varbinds = nullptr;
            e.subids = nullptr;
            e.num_varbinds = e.num_subids = 0;
            break;
        }
        case QUORZ_EVENT_STREAM: {
            auto &e = n->ev.stream;
            if (e.values)
                for (int k = 0; k < e.num_values; ++k) quorz_free_value(&e.values[k].v);
            std::free(e.values);
            std::free(e.text);
            e.values = nullptr;
            e.text = nullptr;
            e.num_values = 0;
            break;
        }
        case QUORZ_EVENT_CQ_PROGRESS: {
            auto &e = n->ev.progress;
            std::free(e.t1);
            free_texts(e.l1, e.num_l1);
            free_texts(e.l2, e.num_l2);
            free_texts(e.l3_names, e.num_l3);
            // Names and values of a list share one count, which is set only after all of its
            // arrays exist.
            free_texts(e.l3_values, e.num_l3);
            free_texts(e.l4_names, e.num_l4);
            free_values(e.l4_values, e.num_l4);
            free_texts(e.l5_names, e.num_l5);
            free_values(e.l5_values1, e.num_l5);
            free_values(e.l5_values2, e.num_l5);
            std::memset(&e, 0, sizeof e);
            break;
        }
        case QUORZ_EVENT_BIT25: {
            auto &e = n->ev.peer_texts;
            std::free(e.text2);
            std::free(e.text);
            e.text2 = e.text = nullptr;
            break;
        }
        // Type -1, left by decode_event after a failure, ends here.
        default:
            break;
    }
}
