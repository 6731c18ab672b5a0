// The reply operations of data callbacks, the timeout request and the
// conversion of list filters.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/diag.h"
#include "dp/dp_internal.h"
#include "value/value_term.h"
#include "value/value_write.h"

using quorz::term::Kind;
using quorz::term::Term;
using namespace quorz::dp;

namespace quorz::dp {
int count_loop(quorz_trans_ctx *t, const quorz_data_cbs *rec, quorz_hkeypath_t *kp);
}

namespace {

// QUORZ_OK when the current request is one of ops (and not yet answered).
int allowed(const quorz_trans_ctx *t, std::initializer_list<int> ops) {
    // cb_op is consulted only while last_op says that a data callback is running. The replied flag
    // is not looked at here; simple_value_reply and exists_reply test it themselves.
    if (t->last_op == DP_CALLBACK) {
        for (int op : ops) {
            if (t->cb_op == op) return QUORZ_OK;
        }
    }
    return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot call this function here");
}

void trace_value(const quorz_value_t *v) {
    // Tested before formatting, so that replies do not pay for pp_value when tracing is off.
    if (quorz_debug_level < QUORZ_LOG_TRACE) return;
    char text[1024];
    pp_value(v, text, sizeof text);
    quorz_trace_raw(" (%s) ", text);
}

// {TraversalId, Next} or {filtered, {TraversalId, Next}}; uses up the
// filtered bit.
void next_info(OutTerm &o, quorz_trans_ctx *t, long next) {
    // Read before the bit is cleared on the next line. The mark is sent only if the request
    // carried a list filter; without one the bit is dropped silently. With traversal 7 and next 12
    // the result is {filtered, {7, 12}}, and the following reply goes back to {7, 12}.
    bool filtered = (t->reply_flags & QUORZ_REPLY_FILTERED) && t->list_filter;
    t->reply_flags &= ~QUORZ_REPLY_FILTERED;
    if (filtered) {
        o.tuple_header(2);
        o.atom("filtered");
    }
    o.tuple_header(2);
    o.int64(t->traversal_id);
    o.int64(static_cast<int64_t>(next));
}

[[gnu::always_inline]] inline int simple_value_reply(quorz_trans_ctx *t, const quorz_value_t *v) {
    // Checked before tracing, so a refused second reply leaves no value in the trace.
    if (t->replied) return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot reply twice on the same call");
    trace_value(v);
    return send_data_reply(t, [&](OutTerm &o) { return quorz::value::value_in_place(o, *v); });
}

}  // namespace

extern "C" int quorz_data_reply_value(quorz_trans_ctx *t, const quorz_value_t *v) {
    if (allowed(t, {DP_CB_GET_ELEM, DP_CB_NUM_INSTANCES, DP_CB_GET_CASE}) != QUORZ_OK)
        return QUORZ_ERR;
    // A case reply names the chosen case by its tag, or says that there is none or that the
    // default applies. Other value types are refused before anything is sent.
    if (t->cb_op == DP_CB_GET_CASE && v->type != C_XMLTAG && v->type != C_NOEXISTS &&
        v->type != C_DEFAULT)
        return ret_err(QUORZ_ERR_BADTYPE, "Case value must be XMLTAG, NOEXISTS, or DEFAULT");
    return simple_value_reply(t, v);
}

extern "C" int quorz_data_reply_not_found(quorz_trans_ctx *t) {
    if (allowed(t, {DP_CB_GET_ELEM, DP_CB_GET_OBJECT, DP_CB_EXISTS_OPTIONAL, DP_CB_GET_CASE,
                    DP_CB_GET_ATTRS}) != QUORZ_OK)
        return QUORZ_ERR;
    // Absence is sent as an ordinary value of type C_NOEXISTS, which is why it can share
    // simple_value_reply with real values.
    quorz_value_t v{};
    v.type = C_NOEXISTS;
    return simple_value_reply(t, &v);
}

namespace {

int exists_reply(quorz_trans_ctx *t, int n) {
    // Replies with a bare integer rather than an encoded value. The two public functions below
    // differ only in the number, 1 or 2.
    if (allowed(t, {DP_CB_EXISTS_OPTIONAL}) != QUORZ_OK) return QUORZ_ERR;
    if (t->replied) return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot reply twice on the same call");
    if (quorz_debug_level >= QUORZ_LOG_TRACE) quorz_trace_raw(" (%d) ", n);
    return send_data_reply(t, [&](OutTerm &o) {
        o.int64(n);
        return true;
    });
}

}  // namespace

extern "C" int quorz_data_reply_exists1(quorz_trans_ctx *t) {
    return exists_reply(t, 1);
}
extern "C" int quorz_data_reply_exists2(quorz_trans_ctx *t) {
    return exists_reply(t, 2);
}

extern "C" int quorz_data_reply_next_key(quorz_trans_ctx *t, const quorz_value_t *v, int n,
                                         long next) {
    // While instances are being counted, the application's get_next style replies arrive here
    // although the request was for a number. They must be caught before the allowed() checks
    // below, which would refuse them.
    if (t->last_op == DP_CALLBACK && t->cb_op == DP_CB_NUM_INSTANCES && t->count_state != 0) {
        // Counting instances: keys count, the end sends the count.
        if (v) {
            t->count++;
            // Remembered as the point from which the counting goes on. The key values themselves
            // are not kept.
            t->count_next = next;
            // In state 2 this reply has to restart the loop itself; the state is set to 1 first,
            // so that replies made from within the loop take the plain return below and do not
            // nest further.
            if (t->count_state == 2) {
                t->count_state = 1;
                auto *rec = static_cast<const quorz_data_cbs *>(t->count_cb);
                return count_loop(t, rec, t->count_kp);
            }
            return QUORZ_OK;
        }
        // A null key ends the count. The state and the key path are cleared before the send, so
        // they are gone even if the send fails. Three keys followed by a null send the int32 value
        // 3.
        t->count_state = 0;
        if (t->count_kp) {
            quorz_free_hkeypath(t->count_kp);
            t->count_kp = nullptr;
        }
        quorz_value_t c{};
        c.type = C_INT32;
        c.val.i32 = t->count;
        return simple_value_reply(t, &c);
    }
    // A null v means the end of the list, which is also a valid answer to the two object requests;
    // real keys fit only the key requests. The condition relies on QUORZ_OK being zero.
    if (v ? allowed(t, {DP_CB_GET_NEXT, DP_CB_FIND_NEXT})
          : allowed(t, {DP_CB_GET_NEXT, DP_CB_FIND_NEXT, DP_CB_GET_NEXT_OBJECT,
                        DP_CB_FIND_NEXT_OBJECT}))
        return QUORZ_ERR;
    return send_data_reply(t, [&](OutTerm &o) {
        if (!v) {
            o.atom("false");
            return true;
        }
        // Builds {Info, Keys}, where Info comes from next_info. The last argument is true for
        // keys, while the replies that carry whole objects pass false.
        o.tuple_header(2);
        next_info(o, t, next);
        return quorz_values_to_term(o, v, n, true);
    });
}

extern "C" int quorz_data_reply_value_array(quorz_trans_ctx *t, const quorz_value_t *vs, int n) {
    // Answers the same request as the tag-value variant below; here the values are sent as a plain
    // list, so their order carries the meaning.
    if (allowed(t, {DP_CB_GET_OBJECT}) != QUORZ_OK) return QUORZ_ERR;
    return send_data_reply(t, [&](OutTerm &o) { return quorz_values_to_term(o, vs, n, false); });
}

extern "C" int quorz_data_reply_tag_value_array(quorz_trans_ctx *t, const quorz_tag_value_t *tvs,
                                                int n) {
    if (allowed(t, {DP_CB_GET_OBJECT}) != QUORZ_OK) return QUORZ_ERR;
    return send_data_reply(t, [&](OutTerm &o) {
        // The hxml atom in front tells the receiver that tagged values follow instead of a plain
        // list.
        o.tuple_header(2);
        o.atom("hxml");
        return quorz_tag_values_to_term(o, tvs, n, false);
    });
}

extern "C" int quorz_data_reply_next_object_array(quorz_trans_ctx *t, const quorz_value_t *v, int n,
                                                  long next) {
    if (allowed(t, {DP_CB_GET_NEXT_OBJECT, DP_CB_FIND_NEXT_OBJECT}) != QUORZ_OK) return QUORZ_ERR;
    return send_data_reply(t, [&](OutTerm &o) {
        // No object is left: the reply is the atom false, and n and next are ignored.
        if (!v) {
            o.atom("false");
            return true;
        }
        o.tuple_header(2);
        next_info(o, t, next);
        return quorz_values_to_term(o, v, n, false);
    });
}

extern "C" int quorz_data_reply_next_object_tag_value_array(quorz_trans_ctx *t,
                                                            const quorz_tag_value_t *tv, int n,
                                                            long next) {
    if (allowed(t, {DP_CB_GET_NEXT_OBJECT, DP_CB_FIND_NEXT_OBJECT}) != QUORZ_OK) return QUORZ_ERR;
    return send_data_reply(t, [&](OutTerm &o) {
        if (!tv) {
            o.atom("false");
            return true;
        }
        o.tuple_header(2);
        next_info(o, t, next);
        // The object sits one level deeper than in the plain variant: {Info, {hxml, Values}}.
        o.tuple_header(2);
        o.atom("hxml");
        return quorz_tag_values_to_term(o, tv, n, false);
    });
}

namespace {

using quorz::term::Encoder;
using quorz::value::kFalse;

// The checks and the list of the multi-object replies; Obj is a value or a
// tag-value object, put writes one object's contents. The list is written
// through one writer, the heads of the objects after the first behind its
// checks of room: the first, written with next_info, has used up the
// filtered mark.
template <class Obj, class Has, class Put>
int objects_reply(quorz_trans_ctx *t, const Obj *objs, int nobj, int extra, Has has, Put put,
                  const char *null_text) {
    if (allowed(t, {DP_CB_GET_NEXT_OBJECT, DP_CB_FIND_NEXT_OBJECT}) != QUORZ_OK) return QUORZ_ERR;
    // A null array ends the traversal. This comes before the test on nobj, so the count does not
    // matter in that case.
    if (!objs) {
        return send_data_reply(t, [](OutTerm &o) {
            o.atom("false");
            return true;
        });
    }
    if (nobj == 0) return ret_err(QUORZ_ERR_PROTOUSAGE, "Cannot return 0 objects");
    if (nobj >= 2 && has(objs[1]) && objs[1].next != -1 && objs[1].next == objs[0].next)
        return ret_err(QUORZ_ERR_PROTOUSAGE, "'next' values must be either unique or -1");
    // Stops one short of the end, because the last entry may be empty to mark the end of the list.
    // An empty entry further forward is refused, with its position in the message.
    for (int i = 0; i + 1 < nobj; ++i) {
        if (!has(objs[i])) return ret_err(QUORZ_ERR_PROTOUSAGE, null_text, i);
    }
    return send_data_reply(t, [&](OutTerm &o) {
        // The reply is {[Object, ...], Extra}. Two objects followed by an empty third entry, nobj
        // 3, give {[O0, O1, false], Extra}.
        o.tuple_header(2);
        o.list_header(static_cast<uint32_t>(nobj));
        Encoder::Writer w(o);
        for (int i = 0; i < nobj; ++i) {
            if (!has(objs[i])) {
                // The last object: the list ends here.
                if (w.reserve(kFalse.size())) w.literal(kFalse);
                continue;
            }
            if (i == 0) {
                // next_info works on the encoder, so the writer is paused for it and then used
                // again for the contents.
                w.pause().tuple_header(2);
                next_info(o, t, objs[i].next);
            } else if (w.reserve(2 + 2 + 2 * Encoder::kMaxInt)) {
                // {{TraversalId, Next},
                w.tuple_header(2);
                w.tuple_header(2);
                w.int64(t->traversal_id);
                w.int64(static_cast<int64_t>(objs[i].next));
            }
            // Writes the second element of the pair begun above. Returning false makes the builder
            // report failure to send_data_reply.
            if (!put(w, objs[i])) return false;
        }
        // One byte for the nil that closes the list, plus the integer behind it. The nil is needed
        // even after a final false, which is an element and not the tail.
        if (w.reserve(1 + Encoder::kMaxInt)) {
            w.nil();
            w.int64(extra);
        }
        return true;
    });
}

}  // namespace

extern "C" int quorz_data_reply_next_object_arrays(quorz_trans_ctx *t, const quorz_next_object *obj,
                                                   int nobj, int extra) {
    // The first lambda tells a filled entry from an empty one, the second writes the values
    // directly through the writer without leaving it.
    return objects_reply(
        t, obj, nobj, extra, [](const quorz_next_object &x) { return x.v != nullptr; },
        [](Encoder::Writer & w, const quorz_next_object &x)
            __attribute__((always_inline)) { return quorz::value::write_value_list(w, x.v, x.n); },
        "Non-last element obj[%d] has v == NULL");
}

extern "C" int quorz_data_reply_next_object_tag_value_arrays(quorz_trans_ctx *t,
                                                             const quorz_tag_next_object *obj,
                                                             int nobj, int extra) {
    return objects_reply(
        t, obj, nobj, extra, [](const quorz_tag_next_object &x) { return x.tv != nullptr; },
        [](Encoder::Writer &w, const quorz_tag_next_object &x) {
            // The tag-value encoder takes an Encoder, so the writer is paused for each object
            // here.
            Encoder &o = w.pause();
            o.tuple_header(2);
            o.atom("hxml");
            return quorz_tag_values_to_term(o, x.tv, x.n, false);
        },
        "Non-last element tobj[%d] has tv == NULL");
}

extern "C" int quorz_data_reply_attrs(quorz_trans_ctx *t, const quorz_attr_reply *attrs, int n) {
    if (allowed(t, {DP_CB_GET_ATTRS}) != QUORZ_OK) return QUORZ_ERR;
    return send_data_reply(t, [&](OutTerm &o) {
        o.list_header(static_cast<uint32_t>(n));
        for (int i = 0; i < n; ++i) {
            o.tuple_header(2);
            o.uint64(attrs[i].attr);
            if (!val_to_term(o, &attrs[i].v)) return false;
        }
        // A non-empty list needs its closing nil. With n 0 the header alone has to stand for the
        // empty list, so a further nil would be one element too many.
        if (n > 0) o.nil();
        return true;
    });
}

extern "C" int quorz_data_set_timeout(quorz_trans_ctx *t, int secs) {
    if (t->last_op != DP_CALLBACK)
        return ret_err(QUORZ_ERR_PROTOUSAGE,
                       "Timeout can only be set in data/validation callback\n");
    // Sends {DP_CALLBACK_TIMEOUT, Ref, DaemonId, Secs} on the data socket. This is not a reply:
    // nothing here marks the request as answered, so the callback still has to reply.
    OutTerm o;
    o.tuple_header(4);
    o.int64(DP_CALLBACK_TIMEOUT);
    o.int64(t->ref);
    o.int64(t->dx->daemon_id);
    o.int64(secs);
    return quorz_send_term(data_fd(t), o, -1, -1);
}

namespace {

// Reads a list of [Ns | Tag] into a new array; false on a bad shape.
bool filter_nodes(const Term &t, quorz_list_filter *f) {
    std::vector<const Term *> items;
    const Term *cell = &t;
    // A list may arrive as several chained cells, each with its own run of elements. The walk
    // collects pointers into the term, so t must outlive this function's work.
    while (cell->is_cons()) {
        for (uint32_t i = 0; i < cell->size; ++i) items.push_back(&(*cell)[i]);
        cell = &cell->tail();
    }
    if (!cell->is_nil()) return false;
    // At least one element is allocated, so an empty list does not ask for zero bytes and a null
    // result can only mean failure.
    f->node = static_cast<quorz_xml_tag *>(
        quorz_malloc(sizeof(quorz_xml_tag) * (items.empty() ? 1 : items.size())));
    if (!f->node) return false;
    f->nodelen = static_cast<int>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Term &x = *items[i];
        // Each node is a single cell whose tail is an integer, not a further list: [5 | 9] gives
        // ns 5 and tag 9. On a bad node the array stays attached to f, and convert_filter frees
        // it.
        if (!(x.is_cons() && x.size == 1 && x[0].is_int() && x.tail().is_int())) return false;
        f->node[i].ns = static_cast<uint32_t>(x[0].low64());
        f->node[i].tag = static_cast<uint32_t>(x.tail().low64());
    }
    return true;
}

quorz_list_filter *convert_filter(const Term &t, int depth) {
    // Limits the recursion: the outermost filter has depth 0, so up to 65 levels are accepted
    // before a deeply nested term is rejected.
    if (depth > 64 || t.kind != Kind::Tuple || t.size < 2 || !t[0].is_int()) {
        quorz_internal_error("Bad list filter");
        return nullptr;
    }
    int64_t type = t[0].i;
    if (type < 0 || type > 5) {
        ret_err(QUORZ_ERR_INTERNAL, "Unknown filter type %d", static_cast<int>(type));
        return nullptr;
    }
    auto *f = static_cast<quorz_list_filter *>(quorz_malloc(sizeof(quorz_list_filter)));
    if (!f) return nullptr;
    // Unset pointers must be null, because a failure further down passes the half-built filter to
    // quorz_free_list_filter.
    std::memset(f, 0, sizeof *f);
    f->type = static_cast<int>(type);
    bool ok = true;
    switch (type) {
        case 0:
        case 1:
            // Types 0 and 1 join two subfilters, {Type, A, B}. Each result is stored in f as soon
            // as it exists, so if the second conversion fails the first is freed along with f.
            ok = t.size == 3 && (f->expr1 = convert_filter(t[1], depth + 1)) &&
                 (f->expr2 = convert_filter(t[2], depth + 1));
            break;
        case 2:
            ok = t.size == 2 && (f->expr1 = convert_filter(t[1], depth + 1));
            break;
        case 3:
        case 5: {
            // The shape is {Type, Op, Nodes, Value}. The size is tested first, so the later
            // elements are read only when they exist.
            ok = t.size == 4 && t[1].is_int() && filter_nodes(t[2], f);
            if (!ok) break;
            f->op = static_cast<int>(t[1].i);
            quorz_value_t v;
            if (!quorz_term_to_value(t[3], &v)) {
                ok = false;
                break;
            }
            f->val = static_cast<quorz_value_t *>(quorz_malloc(sizeof(quorz_value_t)));
            // The filter keeps a copy of its own, since the decoded value is released below
            // whether or not the copy succeeds.
            ok = f->val && quorz_value_dup(&v, f->val);
            if (f->val && !ok) {
                std::free(f->val);
                // A failed copy leaves no contents to release, so only the struct is freed. The
                // pointer is cleared to stop quorz_free_list_filter from treating it as a full
                // value.
                f->val = nullptr;
            }
            quorz_release_decoded_value(&v);
            break;
        }
        case 4:
            ok = t.size == 2 && filter_nodes(t[1], f);
            break;
    }
    if (!ok) {
        // Keeps a more exact error set deeper down, such as an unknown filter type in a subfilter,
        // and supplies a general one only if none was recorded.
        if (quorz_errno == 0) quorz_internal_error("Bad list filter");
        quorz_free_list_filter(f);
        return nullptr;
    }
    return f;
}

}  // namespace

// Success with a null filter means that the request has none, so callers must test the pointer as
// well as the result. A returned tree belongs to the caller, who releases it with
// quorz_free_list_filter.
extern "C" int quorz_data_get_list_filter(quorz_trans_ctx *t, quorz_list_filter **filter) {
    *filter = nullptr;
    if (!t->list_filter) return QUORZ_OK;
    // convert_filter decides by quorz_errno whether an error has already been reported, so an old
    // code left from an earlier call must be cleared first.
    quorz_clear_err();
    quorz_list_filter *f = convert_filter(*static_cast<const Term *>(t->list_filter), 0);
    if (!f) return QUORZ_ERR;
    *filter = f;
    return QUORZ_OK;
}

extern "C" void quorz_free_list_filter(quorz_list_filter *f) {
    // Lets the recursion end at absent subfilters, and accepts trees that were only partly built.
    if (!f) return;
    quorz_free_list_filter(f->expr1);
    quorz_free_list_filter(f->expr2);
    std::free(f->node);
    if (f->val) {
        // Two steps: first what the value owns, then the struct that holds it, which
        // convert_filter allocated separately.
        quorz_free_value(f->val);
        std::free(f->val);
    }
    std::free(f);
}
