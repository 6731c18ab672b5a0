// Cursors over the entries of a list. The daemon hands out an opaque
// position with every step; the cursor keeps a copy of it (the keys borrow
// from that copy) and sends it back with the next step, so a cursor holds
// no more than its position between steps, however large the batch that
// brought it. A step decodes and checks the whole reply before it changes
// the cursor, so a reply of the wrong shape leaves the cursor where it was;
// a step whose request or reply fails ends the cursor.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "maapi/args.h"
#include "maapi/op_table.h"
#include "maapi/request.h"
#include "maapi/rules.h"
#include "term/tree.h"
#include "value/value_term.h"
#include "wire/ops.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace quorz::maapi {

namespace {

// Every cursor of the process draws its own id.
std::atomic<int> g_next_cursor_id{1};

// What a cursor's prev points at: the list's path term, and the position
// the daemon gave last, {P, KeyTuple}, with room to stage the next one.
struct CursorState {
    quorz::term::Encoder path;  // without the version byte; the cursor's path
    quorz::term::Tree positions[2];
    int current = -1;  // the tree holding the position; -1: the atom first

    const Term *position() const { return current < 0 ? nullptr : &positions[current].root(); }

    // A copy of t in the spare tree; nullptr (the error recorded) when it
    // cannot be made.
    const Term *stage(const Term &t) {
        quorz::term::Tree &spare = positions[spare_index()];
        spare.clear();
        quorz::term::Encoder copy;
        copy.version();
        copy.term(t);
        if (!encoded(copy)) return nullptr;
        char *bytes = spare.small_frame(copy.size());
        if (!bytes) bytes = static_cast<char *>(quorz_malloc(copy.size()));
        if (!bytes) return nullptr;
        std::memcpy(bytes, copy.data(), copy.size());
        quorz::term::DecodeStatus st = spare.adopt(bytes, copy.size());
        if (st == quorz::term::DecodeStatus::NoMemory) {
            ret_err(QUORZ_ERR_MALLOC, "Failed to allocate");
            return nullptr;
        }
        if (st != quorz::term::DecodeStatus::Ok) {
            quorz_internal_error("Failed to decode data");
            return nullptr;
        }
        return &spare.root();
    }
    // The staged position becomes the cursor's; the old one is freed.
    void advance() {
        int next = spare_index();
        if (current >= 0) positions[current].clear();
        current = next;
    }

  private:
    int spare_index() const { return current == 0 ? 1 : 0; }
};

CursorState *state_of(const maapi_cursor *mc) {
    return static_cast<CursorState *>(mc->prev);
}

bool valid(const maapi_cursor *mc) {
    return mc && mc->n != 0 && mc->prev && mc->path;
}

int invalid_cursor() {
    return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid cursor");
}

// The position sent with a step: the daemon's last one ("first" before the
// first step), paired with the filter text on the first step.
struct Position {
    const CursorState *state;
    const char *filter;  // nullptr: none, or not the first step
    bool put(Encoder &e, Call &c) const {
        if (filter) e.tuple_header(2);
        if (const Term *at = state->position()) {
            e.term(*at);
        } else {
            e.atom("first");
        }
        return !filter || String(filter).put(e, c);
    }
};

// Keys decoded from a reply's key tuple; they borrow from the reply and are
// released unless handed to the cursor.
struct Keys {
    quorz_value_t v[MAXKEYLEN];
    int n = 0;
    bool kept = false;
    ~Keys() {
        if (!kept)
            for (int k = 0; k < n; ++k) quorz_release_decoded_value(&v[k]);
    }
    // false (with the error recorded) for a tuple that holds no entry's keys.
    bool decode(const Term &tuple) {
        if (tuple.kind != Kind::Tuple || tuple.size == 0)
            return quorz_internal_error("Internal error, bad cursor keys"), false;
        if (tuple.size > MAXKEYLEN) {
            quorz_internal_error("Max num keys (%d) of config tree overrun", MAXKEYLEN);
            return false;
        }
        for (uint32_t k = 0; k < tuple.size; ++k) {
            if (!quorz_term_to_value(tuple[k], &v[k])) return false;
            n = static_cast<int>(k) + 1;
        }
        return true;
    }
};

// The error state of the thread, put back after a request that must not
// change it.
class SavedError {
  public:
    SavedError() : code_(quorz_errno), tag_(quorz_lasterr_tag()) {
        std::snprintf(text_, sizeof text_, "%s", quorz_lasterr());
    }
    ~SavedError() {
        quorz_set_lasterr("%s", text_);
        quorz_set_errno(code_);
        quorz_set_lasterr_tag(tag_.tag, tag_.ns);
    }
    SavedError(const SavedError &) = delete;
    SavedError &operator=(const SavedError &) = delete;

  private:
    int code_;
    quorz_xml_tag_t tag_;
    char text_[2048];
};

// Moves the cursor to the staged position with its keys.
void move_to(maapi_cursor *mc, CursorState *st, Keys &keys) {
    for (int k = 0; k < mc->n; ++k) quorz_release_decoded_value(&mc->keys[k]);
    st->advance();
    for (int k = 0; k < keys.n; ++k) mc->keys[k] = keys.v[k];
    mc->n = keys.n;
    keys.kept = true;
}

// Stages position (a {P, KeyTuple} of a reply) and decodes its keys from
// the copy; false with the error recorded.
bool stage_position(CursorState *st, const Term &position, Keys &keys, const char *name) {
    if (!position.is_tuple(2)) {
        quorz_internal_error("Unexpected reply to %s", name);
        return false;
    }
    const Term *copy = st->stage(position);
    return copy && keys.decode((*copy)[1]);
}

// One step request: sends the term with the cursor's socket, handle and
// relative flag, and reads the reply. A failure ends the cursor.
template <class Arg>
int step(maapi_cursor *mc, int op, const char *name, const Arg &arg, Reply &reply) {
    Call c{mc->sock, op, mc->thandle, name};
    c.relative = mc->isrel != 0;
    int rv = call_into(c, arg, Status(), reply);
    if (rv != QUORZ_OK) maapi_destroy_cursor(mc);
    return rv;
}

// The reply of get_next and find_next: an atom at the end of the list, else
// {Position, KeyTuple}, the whole of which is the next position.
int take_step_reply(maapi_cursor *mc, const Reply &reply, const char *name) {
    if (reply.has_term && reply.term().is_atom()) {
        maapi_destroy_cursor(mc);
        return QUORZ_OK;
    }
    if (!reply.has_term) return quorz_internal_error("Unexpected reply to %s", name);
    Keys keys;
    if (!stage_position(state_of(mc), reply.term(), keys, name)) return QUORZ_ERR;
    move_to(mc, state_of(mc), keys);
    return QUORZ_OK;
}

// Values stored for the objects of one batch; released unless kept.
struct Stored {
    quorz_value_t *values;
    int per_object;
    int objects = 0;     // objects stored whole
    int last_count = 0;  // values stored of the object being stored
    bool kept = false;
    ~Stored() {
        if (kept) return;
        for (int o = 0; o < objects; ++o)
            for (int k = 0; k < per_object; ++k) quorz_free_value(&values[o * per_object + k]);
    }
};

int bad_objects() {
    return quorz_internal_error("Internal error, bad object list\n");
}

// Object o of the batch into its slots, owning its buffers; the result is
// the object's value count, or -1.
int store_object(const Term &object, Stored &stored) {
    quorz_value_t *slots =
        stored.values + static_cast<std::size_t>(stored.objects) * stored.per_object;
    int count = quorz_term_to_values(object, slots, stored.per_object);
    if (count < 0) return -1;
    int held = count < stored.per_object ? count : stored.per_object;
    for (int k = 0; k < held; ++k) {
        if (quorz_value_dup_bufs(&slots[k]) != 0) {
            for (int j = 0; j < k; ++j) quorz_free_value(&slots[j]);
            for (int j = k + 1; j < held; ++j) quorz_release_decoded_value(&slots[j]);
            return -1;
        }
    }
    // Slots the object does not fill are left as C_NOEXISTS, so that the
    // batch can always be released slot by slot.
    for (int k = held; k < stored.per_object; ++k) slots[k].type = C_NOEXISTS;
    ++stored.objects;
    return count;
}

}  // namespace

}  // namespace quorz::maapi

using namespace quorz::maapi;

extern "C" int maapi_vinit_cursor(int fd, int th, struct maapi_cursor *mc, const char *fmt,
                                  va_list args) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (!mc) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL cursor to maapi_init_cursor");
    void *block = quorz_malloc(sizeof(CursorState));
    if (!block) return QUORZ_ERR;
    auto *st = new (block) CursorState;
    Call c{fd, MAAPI_GET_NEXT, th, "maapi_init_cursor"};
    va_list ap;
    va_copy(ap, args);
    bool relative = false;
    bool built = RuledPath(fmt, &ap, PathRules{}, &relative).put(st->path, c) && encoded(st->path);
    va_end(ap);
    if (!built) {
        st->~CursorState();
        quorz::mem::release(block);
        return QUORZ_ERR;
    }
    mc->n = -1;
    mc->req_flags = 0;
    mc->index_name = nullptr;
    mc->filter_text = nullptr;
    mc->prev = st;
    mc->path = &st->path;
    mc->isrel = relative ? 1 : 0;
    mc->sock = fd;
    mc->thandle = th;
    mc->cursor_id = g_next_cursor_id.fetch_add(1, std::memory_order_relaxed);
    return QUORZ_OK;
}

extern "C" int maapi_init_cursor(int fd, int th, struct maapi_cursor *mc, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rv = maapi_vinit_cursor(fd, th, mc, fmt, args);
    va_end(args);
    return rv;
}

extern "C" int maapi_get_next(struct maapi_cursor *mc) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (!valid(mc)) return invalid_cursor();
    CursorState *st = state_of(mc);
    const char *filter = mc->n == -1 ? mc->filter_text : nullptr;
    Reply reply;
    int rv = step(mc, MAAPI_GET_NEXT, "maapi_get_next",
                  Tuple(Position{st, filter}, Encoded(&st->path), Int(mc->cursor_id),
                        Int(mc->req_flags), AtomOrEmpty(mc->index_name)),
                  reply);
    if (rv != QUORZ_OK) return rv;
    return take_step_reply(mc, reply, "maapi_get_next");
}

extern "C" int maapi_find_next(struct maapi_cursor *mc, int type, const quorz_value_t *keys,
                               int n) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (type != 0 && type != 1) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid find_next type");
    // The keys are converted before anything else; a key that cannot be sent
    // leaves the cursor as it was.
    Call c{mc ? mc->sock : -1, MAAPI_FIND_NEXT, kNoTh, "maapi_find_next"};
    quorz::term::Encoder key_tuple;
    if (!Values(keys, n, true).put(key_tuple, c) || !encoded(key_tuple)) return QUORZ_ERR;
    if (!valid(mc)) return invalid_cursor();
    CursorState *st = state_of(mc);
    Reply reply;
    int rv = step(mc, MAAPI_FIND_NEXT, "maapi_find_next",
                  Tuple(Encoded(&key_tuple), Encoded(&st->path), Int(mc->cursor_id), Int(type),
                        Int(mc->req_flags), AtomOrEmpty(mc->index_name)),
                  reply);
    if (rv != QUORZ_OK) return rv;
    return take_step_reply(mc, reply, "maapi_find_next");
}

extern "C" int maapi_get_objects(struct maapi_cursor *mc, quorz_value_t *values, int per_object,
                                 int *nobj) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (!valid(mc)) return invalid_cursor();
    if (!nobj || per_object < 0 || (*nobj > 0 && per_object > 0 && !values))
        return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid arguments to maapi_get_objects");
    int wanted = *nobj;
    CursorState *st = state_of(mc);
    const char *filter = mc->n == -1 ? mc->filter_text : nullptr;
    Reply reply;
    int rv = step(mc, MAAPI_GET_OBJECTS, "maapi_get_objects",
                  Tuple(Position{st, filter}, Encoded(&st->path), Int(mc->cursor_id),
                        AtomOrEmpty(mc->index_name), Int(wanted)),
                  reply);
    if (rv != QUORZ_OK) return rv;

    // {Position, Objects}: everything is decoded before the cursor moves.
    if (!reply.has_term || !reply.term().is_tuple(2))
        return quorz_internal_error("Unexpected reply to maapi_get_objects");
    const Term &position = reply.term()[0];
    const Term &objects = reply.term()[1];
    bool ended = position.is_atom();
    Keys keys;
    if (!ended && !stage_position(st, position, keys, "maapi_get_objects")) return QUORZ_ERR;

    Stored stored{values, per_object};
    int largest = 0;
    if (wanted > 0 && !objects.is_nil()) {
        if (!objects.is_cons()) return bad_objects();
        const Term *cell = &objects;
        while (cell->is_cons() && stored.objects < wanted) {
            for (uint32_t i = 0; i < cell->size && stored.objects < wanted; ++i) {
                int count = store_object((*cell)[i], stored);
                if (count < 0) return QUORZ_ERR;
                if (count > largest) largest = count;
            }
            cell = &cell->tail();
        }
        if (stored.objects < wanted && !cell->is_nil()) return bad_objects();
    }
    stored.kept = true;
    *nobj = stored.objects;
    if (ended) {
        maapi_destroy_cursor(mc);
    } else {
        move_to(mc, st, keys);
    }
    return largest;
}

extern "C" void maapi_destroy_cursor(struct maapi_cursor *mc) {
    if (!mc) return;
    CursorState *st = state_of(mc);
    if (mc->n != 0 && st && mc->path) {
        SavedError saved;
        OutTerm id;
        id.int64(mc->cursor_id);
        maapi_request(mc->sock, MAAPI_DESTROY_CURSOR, mc->thandle, &id, false);
    }
    for (int k = 0; k < mc->n; ++k) quorz_release_decoded_value(&mc->keys[k]);
    if (st) {
        st->~CursorState();
        quorz::mem::release(st);
    }
    mc->prev = nullptr;
    mc->path = nullptr;
    mc->n = 0;
}
