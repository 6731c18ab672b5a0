/*
 * Turns records into the smaller forms kept in a table and rebuilds the records on reading.
 * classify tells the kinds apart; make_cs_form trims or blanks a cs record, and make_stripped_form
 * only blanks the key. rebuild_record reverses both, taking key and htag from its caller and the
 * common fields and defaults from the table. Mask bits refer to those defaults, so dcs and dexs
 * must be the same at reading as they were at writing.
 */
#include "forms.h"

#include <cstdint>
#include <vector>

#include "atoms.h"
#include "codec.h"

namespace jrx {
namespace {

// First field of a cs record that the trimmed form keeps bit by bit.
constexpr int kFirstField = 6;
// First field of an exs sub-record kept bit by bit.
constexpr int kFirstExsField = 2;
// Fields a mask can cover.
constexpr int kMaskBits = 32;

Term nil(ErlNifEnv *env) {
    return enif_make_list(env, 0);
}

// Element buffer of a tuple being built: on the stack for the usual record
// sizes, on the heap for larger ones.
class Elements {
  public:
    // Inline slots start uninitialised, so each one must be assigned before make is called.
    explicit Elements(int n) : n_(static_cast<std::size_t>(n)) {
        if (n_ > kInline) heap_.resize(n_);
    }
    Term &operator[](int i) { return data()[i]; }
    Term *data() { return n_ > kInline ? heap_.data() : inline_; }
    Term make(ErlNifEnv *env) {
        return enif_make_tuple_from_array(env, data(), static_cast<unsigned>(n_));
    }

  private:
    static constexpr std::size_t kInline = 48;
    std::size_t n_;
    Term inline_[kInline];
    std::vector<Term> heap_;
};

// Copies terms into the caller's environment unless they live there already.
struct Taker {
    ErlNifEnv *env;
    bool local;
    Term operator()(Term t) const { return local ? t : copy_term(env, t); }
};

// Position of the exs sub-record when the table has a usable one: after the
// key, htag and common fields, and inside the record.
bool exs_position(const Table &t, int arity) {
    return t.exspos >= 5 && t.exspos < arity;
}

// Rebuilds an untrimmed cs record (stored itself or as R' of a shallow form):
// key, htag and common fields restored, and the exs sub-record's key set.
Term rebuild_cs(ErlNifEnv *env, const Table &t, const Term *elems, int arity, Taker take, Term key,
                Term htag) {
    // The key is placed without a copy, here and in the other rebuilders, so it must already be a
    // term of env. The record and its sub-record then share that one term.
    Elements out(arity);
    out[0] = take(elems[0]);
    out[1] = key;
    out[2] = copy_term(env, htag);
    out[3] = copy_term(env, t.cs_common3);
    out[4] = copy_term(env, t.cs_common4);
    const int at = static_cast<int>(t.exspos);
    int xa;
    const Term *xe;
    // A sub-record with fewer than two elements has no key slot; the loop below then takes it
    // whole.
    const bool keyed_exs = enif_get_tuple(env, elems[at], &xa, &xe) && xa >= 2;
    for (int i = 5; i < arity; ++i)
        if (i != at || !keyed_exs) out[i] = take(elems[i]);
    if (keyed_exs) {
        Elements exs(xa);
        for (int i = 0; i < xa; ++i) exs[i] = i == 1 ? key : take(xe[i]);
        out[at] = exs.make(env);
    }
    return out.make(env);
}

// Rebuilds a trimmed form; false when the form does not fit the table's
// default records.
bool rebuild_trimmed(ErlNifEnv *env, const Table &t, const Term *te, int ta, Taker take, Term key,
                     Term htag, Term *result) {
    const int n = t.dcs_arity, xn = t.dexs_arity;
    unsigned mask1, mask2;
    // These limits keep each shift at 31 or less, allowing up to 38 cs fields and 34 exs fields.
    // The lower bounds guarantee that the fixed slots, up to 5 in the record and 1 in the
    // sub-record, exist.
    if (n < kFirstField || xn < kFirstExsField || n - kFirstField > kMaskBits ||
        xn - kFirstExsField > kMaskBits || !enif_get_uint(env, te[1], &mask1))
        return false;
    // Walks the stored fields in the order trimmed_form wrote them. Running past ta means the
    // masks and the tuple disagree, and the rebuild is given up.
    int next = 2;
    Elements out(n);
    out[0] = t.dcs[0];
    out[1] = key;
    out[2] = copy_term(env, htag);
    out[3] = copy_term(env, t.cs_common3);
    out[4] = copy_term(env, t.cs_common4);
    for (int i = kFirstField; i < n; ++i) {
        if (mask1 & (1u << (i - kFirstField))) {
            out[i] = copy_term(env, t.dcs[i]);
        } else {
            if (next >= ta) return false;
            out[i] = take(te[next++]);
        }
    }
    if (next >= ta || !enif_get_uint(env, te[next++], &mask2)) return false;
    Elements exs(xn);
    exs[0] = t.dexs[0];
    exs[1] = key;
    for (int i = kFirstExsField; i < xn; ++i) {
        if (mask2 & (1u << (i - kFirstExsField))) {
            exs[i] = copy_term(env, t.dexs[i]);
        } else {
            if (next >= ta) return false;
            exs[i] = take(te[next++]);
        }
    }
    // Slot 5 has no mask bit: it is the sub-record, which can be filled only after the second mask
    // has been read.
    out[5] = exs.make(env);
    *result = out.make(env);
    return true;
}

// A copy of the tuple with element 1 replaced by `key`.
Term with_key(ErlNifEnv *env, const Term *elems, int arity, Taker take, Term key) {
    Elements out(arity);
    for (int i = 0; i < arity; ++i) out[i] = i == 1 ? key : take(elems[i]);
    return out.make(env);
}

Term trimmed_form(ErlNifEnv *env, const Table &t, const Term *elems, int arity, const Term *xe,
                  int xa) {
    // Layout: tag, mask1, the cs fields that differ, mask2, the exs fields that differ. For a cs
    // arity of 10 where only field 7 differs, bits 0, 2 and 3 are set and mask1 is 13. For an exs
    // arity of 5 where only field 3 differs, mask2 is 5. The form is then {cs_trim, 13, field 7,
    // 5, exs field 3}.
    std::vector<Term> out;
    out.reserve(static_cast<std::size_t>(arity + xa));
    out.push_back(atoms.cs_trim);
    // Zero is a placeholder and not a valid term; it must be overwritten once the mask is known,
    // before the tuple is built.
    out.push_back(0);
    uint32_t mask1 = 0, mask2 = 0;
    for (int i = kFirstField; i < arity; ++i) {
        if (same_term(elems[i], t.dcs[i]))
            mask1 |= 1u << (i - kFirstField);
        else
            out.push_back(elems[i]);
    }
    out[1] = enif_make_uint(env, mask1);
    const std::size_t mask2_at = out.size();
    out.push_back(0);
    for (int i = kFirstExsField; i < xa; ++i) {
        if (same_term(xe[i], t.dexs[i]))
            mask2 |= 1u << (i - kFirstExsField);
        else
            out.push_back(xe[i]);
    }
    out[mask2_at] = enif_make_uint(env, mask2);
    return enif_make_tuple_from_array(env, out.data(), static_cast<unsigned>(out.size()));
}

Term shallow_form(ErlNifEnv *env, const Table &t, const Term *elems, int arity, const Term *xe,
                  int xa) {
    // Blanks what rebuild_cs restores: the key, htag, the two common fields and the sub-record's
    // key. The caller has checked exspos, so the arity is at least 6 and these slots exist.
    std::vector<Term> r(elems, elems + arity);
    r[1] = nil(env);
    r[2] = r[3] = r[4] = atoms.undefined;
    if (xa >= 2) {
        std::vector<Term> exs(xe, xe + xa);
        exs[1] = nil(env);
        r[t.exspos] = enif_make_tuple_from_array(env, exs.data(), static_cast<unsigned>(xa));
    }
    const Term body = enif_make_tuple_from_array(env, r.data(), static_cast<unsigned>(arity));
    // The size covers the body alone, without the outer tuple. Being an integer in slot 1, it also
    // lets rebuild_record tell this form from a record with a list key.
    const Term words = enif_make_uint64(env, heap_words(env, body));
    return enif_make_tuple3(env, atoms.cs_shallow, words, body);
}

}  // namespace

// Reads elements 0 and 1, so the arity must be at least 2. A cs record of another arity is not
// kCs, but still counts as kListKey if its key is a list. The empty list passes as a list.
Kind classify(ErlNifEnv *env, const Table &t, int arity, const Term *elems, Term *path) {
    *path = elems[1];
    if (raw_word(elems[0]) == raw_word(atoms.cs) && arity == t.dcs_arity &&
        enif_is_list(env, elems[1]))
        return Kind::kCs;
    int ka;
    const Term *ke;
    // For a key of the form {doc, List}, the path is the inner list and not the whole key.
    if (raw_word(elems[0]) == raw_word(atoms.doc) && enif_get_tuple(env, elems[1], &ka, &ke) &&
        ka == 2 && raw_word(ke[0]) == raw_word(atoms.doc) && enif_is_list(env, ke[1])) {
        *path = ke[1];
        return Kind::kDoc;
    }
    if (enif_is_list(env, elems[1])) return Kind::kListKey;
    return Kind::kOther;
}

Term make_cs_form(ErlNifEnv *env, const Table &t, Term rec, int arity, const Term *elems) {
    int xa;
    const Term *xe;
    // Without a usable sub-record tuple the record is stored whole, key included.
    if (!exs_position(t, arity) || !enif_get_tuple(env, elems[t.exspos], &xa, &xe)) return rec;
    // A shallow form is not compressed even in a compressed table; expand_form later passes it
    // through because it is not a binary.
    if (!t.trim()) return shallow_form(env, t, elems, arity, xe, xa);
    // Both tags are dropped and later restored from the defaults, so they must match them.
    // trimmed_form also indexes t.dcs up to arity, which relies on classify having matched the
    // arity for kCs.
    const bool trimmable = t.exspos == 5 && xa == t.dexs_arity && xa >= kFirstExsField &&
                           same_term(xe[0], t.dexs[0]) && same_term(elems[0], t.dcs[0]) &&
                           arity - kFirstField <= kMaskBits && xa - kFirstExsField <= kMaskBits;
    if (!trimmable) return rec;
    const Term form = trimmed_form(env, t, elems, arity, xe, xa);
    return t.compressed() ? compress_form(env, form) : form;
}

Term make_stripped_form(ErlNifEnv *env, const Table &t, int arity, const Term *elems) {
    // Only the key is dropped, so {a, Key, b} is stored as {a, [], b} and with_key can put the key
    // back.
    std::vector<Term> out(elems, elems + arity);
    out[1] = nil(env);
    const Term form = enif_make_tuple_from_array(env, out.data(), static_cast<unsigned>(arity));
    return t.compressed() ? compress_form(env, form) : form;
}

Term rebuild_record(ErlNifEnv *env, const Table &t, Term stored, Origin origin, Term key,
                    Term htag) {
    Expanded form = t.compressed() ? expand_form(env, stored) : Expanded{stored, false};
    const Taker take{env, form.local};
    int ta;
    const Term *te;
    // Anything without a key slot, such as a binary that could not be expanded, is returned as it
    // is.
    if (!enif_get_tuple(env, form.term, &ta, &te) || ta < 2) return take(form.term);
    if (origin == Origin::kCsSlot) {
        // Our own forms carry an integer where records carry their key.
        const bool marked = enif_is_number(env, te[1]);
        if (marked && ta == 3 && raw_word(te[0]) == raw_word(atoms.cs_shallow)) {
            int ra;
            const Term *re;
            if (enif_get_tuple(env, te[2], &ra, &re) && exs_position(t, ra))
                return rebuild_cs(env, t, re, ra, take, key, htag);
        }
        if (marked && ta >= 3 && raw_word(te[0]) == raw_word(atoms.cs_trim)) {
            Term out;
            // A form that does not fit the defaults falls through to with_key, which returns the
            // trimmed tuple with its mask replaced by the key.
            if (rebuild_trimmed(env, t, te, ta, take, key, htag, &out)) return out;
        }
        // Covers cs records that make_cs_form stored whole. Their htag and common fields are also
        // replaced by the current ones, unless there is no sub-record tuple.
        if (raw_word(te[0]) == raw_word(atoms.cs) && ta == t.dcs_arity) {
            if (exs_position(t, ta) && enif_is_tuple(env, te[t.exspos]))
                return rebuild_cs(env, t, te, ta, take, key, htag);
            return take(form.term);
        }
    }
    return with_key(env, te, ta, take, key);
}

}  // namespace jrx
