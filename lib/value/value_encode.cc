// Values, keypaths and tag/value elements written as terms.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/alloc.h"
#include "base/diag.h"
#include "value/key_text.h"
#include "value/value_term.h"
#include "value/value_write.h"

using namespace quorz::value;

namespace {

// Turns values, keypaths and tagged elements into terms, writing head first and contents after,
// straight into the caller's Encoder. The entry points that take an array, a keypath or a single
// item run inside transaction(), which marks the encoder's position and rewinds to it on failure,
// so helpers may stop halfway and just return false. A 32-bit integer takes a short path in
// value_body; tagged elements try small_tag_value first and hand the rest to other_value. Lists
// and keypath references recurse, so transactions can nest.
constexpr auto kUndefined = quorz::term::atom_literal("undefined");

// Returns false so that a caller can record the error and leave in one return statement.
bool refuse(const char *fmt, int arg = 0) {
    ret_err(QUORZ_ERR_BADTYPE, fmt, arg);
    return false;
}

bool refuse_null(const char *member, const char *kind) {
    ret_err(QUORZ_ERR_BADTYPE, "quorz_value_t val.%s is NULL for %s", member, kind);
    return false;
}

// A null pointer is refused even when the size is 0, so an empty buffer still needs a pointer.
// Nothing has been written at that point.
bool bytes_of(Encoder &enc, const struct quorz_buf &buf, const char *kind) {
    if (!buf.ptr) return refuse_null("buf.ptr", kind);
    enc.binary({buf.ptr, buf.size});
    return true;
}

// {Kind, <<Bytes>>}. A refusal leaves the head written; the caller's
// transaction rolls it back, as for every value written in parts.
bool kind_bytes_of(Encoder &enc, uint32_t kind, const struct quorz_buf &buf, const char *name) {
    kind_tuple(enc, kind);
    return bytes_of(enc, buf, name);
}

bool atom_of(Encoder &enc, const struct quorz_buf &buf) {
    // The limit counts bytes: 255 pass, 256 are refused. The pointer is not tested here; the
    // C_QNAME case does that before calling.
    if (buf.size > 255) {
        return refuse("quorz_value_t val.qname is longer than %d characters for C_QNAME", 255);
    }
    enc.atom({reinterpret_cast<const char *>(buf.ptr), buf.size});
    return true;
}

// Which tag rows carry their namespace: walking from the top row towards the
// leaf, a row whose ns is set and differs from the last one attached.
void namespace_marks(const quorz_hkeypath_t *hkp, int top, int bottom, bool *marks) {
    // Zero stands for no namespace attached yet. Rows with ns 7, 7, 9, 7 from the top get marks
    // true, false, true, true. Key rows and tags with ns 0 leave last alone, so 7, 0, 7 marks just
    // the first. Entries of marks below bottom are not set.
    uint32_t last = 0;
    for (int r = top; r >= bottom; --r) {
        const quorz_value_t &v = hkp->v[r][0];
        marks[r] = false;
        if (v.type == C_XMLTAG && v.val.xmltag.ns != 0 && v.val.xmltag.ns != last) {
            marks[r] = true;
            last = v.val.xmltag.ns;
        }
    }
}

bool key_text_term(Encoder &enc, const char *text, std::size_t len) {
    char small[256];
    std::string_view key(text, len);
    // The returned length is that of the whole text even if it did not fit, which is what sizes
    // the second attempt. One byte is kept for the terminator: 255 bytes fit in small, 256 go to a
    // heap block of 257.
    std::size_t n = quorz_key_text(small, sizeof small, key);
    if (n < sizeof small) {
        enc.binary(std::string_view(small, n));
        return true;
    }
    auto *big = static_cast<char *>(quorz_malloc(n + 1));
    if (!big) return false;
    quorz_key_text(big, n + 1, key);
    enc.binary(std::string_view(big, n));
    quorz::mem::release(big);
    return true;
}

bool row_term(Encoder &enc, const quorz_hkeypath_t *hkp, int r, bool with_ns, bool key_text) {
    const quorz_value_t *row = hkp->v[r];
    if (row[0].type == C_XMLTAG) {
        if (with_ns) {
            // The pair has no closing nil: the namespace is the head and the tag written next is
            // the tail, giving [Ns|Tag].
            enc.cons_header();
            enc.uint64(row[0].val.xmltag.ns);
        }
        enc.uint64(row[0].val.xmltag.tag);
        return true;
    }
    // The keys are counted first because the tuple header needs its arity. A row that fills all
    // MAXKEYLEN places has no C_NOEXISTS to end it, hence the bound.
    int k = 0;
    while (k < MAXKEYLEN && row[k].type != C_NOEXISTS) ++k;
    enc.tuple_header(static_cast<uint32_t>(k));
    for (int j = 0; j < k; ++j) {
        const quorz_value_t &key = row[j];
        // The path text form applies to string keys with a non-null pointer. Other keys, null
        // strings included, go through val_to_term like ordinary values.
        if (key_text && key.type == C_STR && key.val.s) {
            if (!key_text_term(enc, key.val.s, std::strlen(key.val.s))) return false;
        } else if (key_text && key.type == C_BUF && key.val.buf.ptr) {
            if (!key_text_term(enc, reinterpret_cast<const char *>(key.val.buf.ptr),
                               key.val.buf.size))
                return false;
        } else if (!val_to_term(enc, &key)) {
            return false;
        }
    }
    return true;
}

// Declared ahead because other_value calls it for list elements while its definition comes later.
bool value_body(Encoder &enc, const quorz_value_t *v);

}  // namespace

// Does no rollback of its own: a long prefix or a bad list element is found after heads have been
// written, so call it only inside a transaction.
bool quorz::value::other_value(Encoder &enc, const quorz_value_t *v) {
    const auto &u = v->val;
    switch (v->type) {
        case C_STR:
            if (!u.s) return refuse_null("s", "C_STR");
            enc.binary(std::string_view(u.s));
            return true;
        case C_BUF:
            return bytes_of(enc, u.buf, "C_BUF");
        case C_DOUBLE:
            // NaN and the infinities are refused before anything is written.
            if (!std::isfinite(u.d)) {
                ret_err(QUORZ_ERR_BADTYPE, "Unsupported floating point value: %g", u.d);
                return false;
            }
            enc.dbl(u.d);
            return true;
        case C_QNAME:
            // The term is {Kind, {Prefix, Name}}. Null pointers are caught before the first write.
            // A prefix of size 0 becomes the atom undefined and its pointer is ignored, while the
            // name needs a pointer whatever its size.
            if (!u.qname.name.ptr) return refuse_null("qname.name.ptr", "C_QNAME");
            if (u.qname.prefix.size != 0 && !u.qname.prefix.ptr)
                return refuse_null("qname.prefix.ptr", "C_QNAME");
            kind_tuple(enc, C_QNAME);
            enc.tuple_header(2);
            if (u.qname.prefix.size == 0) {
                enc.literal(kUndefined);
            } else if (!atom_of(enc, u.qname.prefix)) {
                return false;
            }
            return atom_of(enc, u.qname.name);
        case C_LIST:
            if (u.list.size != 0 && !u.list.ptr) return refuse_null("list.ptr", "C_LIST");
            enc.list_header(u.list.size);
            // For an empty list the header call is all that is written; adding nil would leave a
            // stray term behind. Three elements give a header for 3, the elements, then nil as the
            // tail.
            if (u.list.size == 0) return true;
            for (uint32_t k = 0; k < u.list.size; ++k) {
                if (!value_body(enc, &u.list.ptr[k])) return false;
            }
            enc.nil();
            return true;
        case C_OBJECTREF:
            if (!u.hkp) return refuse_null("hkp", "C_OBJECTREF");
            kind_tuple(enc, C_OBJECTREF);
            // If this nested transaction fails it rewinds just the keypath; the kind head written
            // above is removed by the outer one.
            return quorz_hkeypath_to_term(enc, u.hkp);
        case C_OID: {
            if (!u.oidp) return refuse_null("oidp", "C_OID");
            // Must precede the loop, since it keeps the copy inside the fixed array below.
            if (u.oidp->len > QUORZ_MAX_OID_LEN)
                return refuse("quorz_value_t val.oidp->len is above %d for C_OID",
                              QUORZ_MAX_OID_LEN);
            uint8_t bytes[4 * QUORZ_MAX_OID_LEN];
            // Each number takes four bytes in network order, so 1.3.6 becomes 12 bytes: 0 0 0 1, 0
            // 0 0 3, 0 0 0 6.
            for (uint32_t k = 0; k < u.oidp->len; ++k) {
                uint32_t c = htonl(u.oidp->oid[k]);
                std::memcpy(bytes + 4 * k, &c, 4);
            }
            kind_tuple(enc, C_OID);
            enc.binary({bytes, 4 * static_cast<std::size_t>(u.oidp->len)});
            return true;
        }
        case C_BINARY:
            return kind_bytes_of(enc, C_BINARY, u.buf, "C_BINARY");
        case C_HEXSTR:
            return kind_bytes_of(enc, C_HEXSTR, u.buf, "C_HEXSTR");
        case C_BITBIG:
            return kind_bytes_of(enc, C_BITBIG, u.buf, "C_BITBIG");
        default:
            return refuse("Invalid quorz_vtype value: %d", static_cast<int>(v->type));
    }
}

namespace {

// One value on its own, through a writer of its own.
[[gnu::noinline]] bool lone_value(Encoder &enc, const quorz_value_t *v) {
    Encoder::Writer w(enc);
    return value_step(w, *v);
}

// One value on its own; 32-bit integers, the commonest leaves and keys,
// without the kind switch (nor the registers it takes).
bool value_body(Encoder &enc, const quorz_value_t *v) {
    if (v->type == C_INT32) {
        enc.int64(v->val.i32);
        return true;
    }
    return lone_value(enc, v);
}

// Runs an encoding step and rolls the encoder back when it fails.
template <class F>
[[gnu::always_inline]] inline bool transaction(Encoder &enc, F &&step) {
    std::size_t mark = enc.mark();
    // Many steps return true without looking at the encoder, so its own state is tested as well; a
    // write that failed inside it is caught here.
    bool ok = step() && enc.ok();
    if (!ok) {
        // A refused value has already recorded its reason through ret_err, so just the encoder
        // running out of memory is reported here.
        if (enc.out_of_memory()) quorz_set_errno(QUORZ_ERR_MALLOC);
        enc.rewind(mark);
    }
    return ok;
}

// The n items as a tuple or a proper list, each written by step through one
// writer; the encoder is rolled back when one fails.
template <class Item, class Step>
bool sequence_to_term(Encoder &enc, const Item *items, int n, bool tuple, Step step) {
    return transaction(enc, [&] {
        // The writer lives inside the lambda so that it is destroyed before transaction() tests
        // the encoder or rewinds it. Keep it in this scope.
        Encoder::Writer w(enc);
        return write_sequence(w, items, n, tuple, step);
    });
}

}  // namespace

bool val_to_term(Encoder &enc, const quorz_value_t *v) {
    return transaction(enc, [&] { return value_body(enc, v); });
}

bool quorz_values_to_term(Encoder &enc, const quorz_value_t *vs, int n, bool tuple) {
    return sequence_to_term(enc, vs, n, tuple, ValueStep{});
}

int quorz_hkeypath_rows_to_terms(Encoder &enc, const quorz_hkeypath_t *hkp, int n,
                                 bool root_first) {
    int len = hkp->len;
    // Guards both the marks array and the row indexes. n may be 0, which writes nothing and
    // returns 0.
    if (len < 0 || len > MAXDEPTH || n < 0 || n > len) {
        ret_err(QUORZ_ERR_BADTYPE, "Bad keypath length %d", len);
        return -1;
    }
    bool marks[MAXDEPTH];
    // With len 4 and n 2, bottom is 2 and rows 3 and 2 are written.
    int bottom = len - n;
    // Marks are worked out from the top even when rows are written leaf first, because a row's
    // mark depends on the rows above it.
    namespace_marks(hkp, len - 1, bottom, marks);
    bool ok = transaction(enc, [&] {
        if (root_first) {
            for (int r = len - 1; r >= bottom; --r) {
                if (!row_term(enc, hkp, r, marks[r], true)) return false;
            }
        } else {
            for (int r = bottom; r < len; ++r) {
                if (!row_term(enc, hkp, r, marks[r], false)) return false;
            }
        }
        return true;
    });
    return ok ? n : -1;
}

bool quorz_hkeypath_to_term(Encoder &enc, const quorz_hkeypath_t *hkp) {
    return transaction(enc, [&] {
        // Checked before the cast to unsigned, which would turn a negative length into a huge list
        // header.
        if (hkp->len < 0 || hkp->len > MAXDEPTH) {
            ret_err(QUORZ_ERR_BADTYPE, "Bad keypath length %d", hkp->len);
            return false;
        }
        auto n = static_cast<uint32_t>(hkp->len);
        enc.list_header(n);
        // As in other_value, an empty list is complete after its header.
        if (n == 0) return true;
        if (quorz_hkeypath_rows_to_terms(enc, hkp, hkp->len, false) < 0) return false;
        enc.nil();
        return true;
    });
}

namespace {

constexpr auto kLeaf = quorz::term::atom_literal("leaf");
constexpr auto kStart = quorz::term::atom_literal("start");
constexpr auto kStop = quorz::term::atom_literal("stop");
constexpr auto kDelete = quorz::term::atom_literal("delete");

// {[Ns | Tag], or {Tag,
constexpr std::size_t kMaxTagHead = 2 + 5 + 5 + 5;
// The most bytes small_tag_value writes.
constexpr std::size_t kMaxSmallTagValue = std::max(kMaxSmall, 2 + kStart.size() + kMaxInt);

// The value of a tag/value pair when it is small: the marks of the XML
// structure, a CDB begin, or a small_value; false, with nothing written,
// for the others.
[[gnu::always_inline]] inline bool small_tag_value(Cursor &out, const quorz_value_t &v) {
    // Writing goes through a copy that replaces out just before returning true. The default branch
    // drops the copy and passes the untouched out to small_value.
    Cursor c = out;
    switch (v.type) {
        case C_XMLTAG:
            c.literal(kLeaf);
            break;
        case C_XMLBEGIN:
            c.literal(kStart);
            break;
        case C_XMLEND:
            c.literal(kStop);
            break;
        case C_XMLBEGINDEL:
            c.literal(kDelete);
            break;
        case C_NOEXISTS:  // what a question asks most
        case C_TYPED_PTR:
            c.literal(kNotFound);
            break;
        // The only marker with a payload: a count of 5 is written as {start, 5}.
        case C_CDBBEGIN:
            c.tuple_header(2);
            c.literal(kStart);
            c.int64(v.val.i32);
            break;
        default:
            return small_value(out, v);
    }
    out = c;
    return true;
}

// The head and a small value are written behind one check of room.
[[gnu::always_inline]] inline bool tag_value_step(Encoder::Writer &w, const quorz_tag_value_t &tv) {
    // The writes that follow rely on this room, so whatever small_tag_value can emit must stay
    // within kMaxSmallTagValue. Raise that bound along with any longer marker.
    if (!w.reserve(kMaxTagHead + kMaxSmallTagValue)) return false;  // the encoder has failed
    w.tuple_header(2);
    auto ns = static_cast<int32_t>(tv.tag.ns);
    // Tag 9 in namespace 5 gives {[5|9], Value}; with namespace 0 it gives {9, Value}.
    if (ns != 0) {
        w.cons_header();
        w.int32(ns);
    }
    w.int32(static_cast<int32_t>(tv.tag.tag));
    if (small_tag_value(w, tv.v)) return true;
    // other_value writes to the Encoder itself, so the writer is paused first and not used again
    // here. The tuple head is already in place and the value completes it.
    return other_value(w.pause(), &tv.v);
}

}  // namespace

bool tag_val_to_term(Encoder &enc, const quorz_tag_value_t *tv) {
    return transaction(enc, [&] {
        Encoder::Writer w(enc);
        return tag_value_step(w, *tv);
    });
}

// One element that fails undoes the whole array, not just itself.
bool quorz_tag_values_to_term(Encoder &enc, const quorz_tag_value_t *tvs, int n, bool tuple) {
    return sequence_to_term(
        enc, tvs, n, tuple,
        [](Encoder::Writer & w, const quorz_tag_value_t &tv)
            __attribute__((always_inline)) { return tag_value_step(w, tv); });
}
