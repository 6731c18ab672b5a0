// Queries: the start request with its options, and the chunks of results,
// decoded by the chunk's form into one block of elements that borrow from
// the reply the chunk keeps.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/alloc.h"
#include "maapi/args.h"
#include "maapi/rules.h"
#include "term/list.h"
#include "value/value_term.h"
#include "wire/ops.h"

using quorz::term::Kind;
using quorz::term::Term;

namespace quorz::maapi {

namespace {

// The options of a query start, as a list whose head is the option made
// last: [reverse, {sort, [...]}, {result_as, R}, {initial_offset, N},
// {chunk_size, N}, {context_node_string, Text}], each when it applies.
struct QueryOptions {
    // Null and the empty string both mean that no context option is sent.
    const char *context;
    int chunk_size;
    // Sent only when above 1; a value of 1 or less is left out of the request.
    int initial_offset;
    int result_as;
    // The size is the number of sort expressions and the sign the direction: -2 means two
    // expressions and the reverse atom, 0 means no sort option at all.
    int nsort;
    const char *const *sort;

    bool put(Encoder &e, Call &c) const {
        bool has_context = context && *context;
        int sorted = nsort < 0 ? -nsort : nsort;
        if (nsort == INT32_MIN || (sorted > 0 && !sort)) return bad_count(c, nsort);
        // The header states the length before the elements are written, so each term here must
        // match one branch below. With nsort -2, chunk_size 100, initial_offset 1 and no context,
        // n is 1 + 1 + 1 + 1 = 4: reverse, sort, result_as and chunk_size. A new option needs both
        // a term here and its branch.
        uint32_t n = 1 + (has_context ? 1 : 0) + (chunk_size > 0 ? 1 : 0) +
                     (initial_offset > 1 ? 1 : 0) + (nsort != 0 ? 1 : 0) + (nsort < 0 ? 1 : 0);
        e.list_header(n);
        if (nsort < 0) e.atom("reverse");
        if (nsort != 0) {
            e.tuple_header(2);
            e.atom("sort");
            if (!Strings(sort, sorted).put(e, c)) return false;
        }
        e.tuple_header(2);
        e.atom("result_as");
        switch (result_as) {
            case QUERY_AS_KEYPATH:
                e.atom("ikeypath");
                break;
            case QUERY_AS_KEYPATH_VALUE:
                e.list_header(2);
                e.atom("ikeypath");
                e.atom("leaf_value");
                // Ends the inner list of two atoms only; the options list is still open and gets
                // its own nil after the last option.
                e.nil();
                break;
            case QUERY_AS_TAG_VALUE:
                e.list_header(2);
                e.atom("tag");
                e.atom("leaf_value");
                e.nil();
                break;
            // QUERY_AS_STRING comes here, and so does a value that none of the cases knows: it is
            // asked for as strings, not refused.
            default:
                e.atom("string");
                break;
        }
        if (initial_offset > 1) {
            e.tuple_header(2);
            e.atom("initial_offset");
            e.int64(initial_offset);
        }
        if (chunk_size > 0) {
            e.tuple_header(2);
            e.atom("chunk_size");
            e.int64(chunk_size);
        }
        if (has_context) {
            e.tuple_header(2);
            e.atom("context_node_string");
            if (!String(context).put(e, c)) return false;
        }
        e.nil();
        return encoded(e);
    }
};

// On success the return value is the query handle itself, which HandleReply takes from an integer
// reply, so callers must not compare it with QUORZ_OK.
int query_start(int fd, int th, const char *expr, const char *context, int chunk_size,
                int initial_offset, int result_as, int nselect, const char *const *select,
                int nsort, const char *const *sort) {
    return call(Call{fd, MAAPI_QUERY_START, th, "maapi_query_start"},
                Tuple(String(expr), Strings(select, nselect),
                      QueryOptions{context, chunk_size, initial_offset, result_as, nsort, sort}),
                HandleReply());
}

// A chunk as the caller sees it, and the reply its elements borrow from.
struct Chunk {
    // The caller is handed the address of this member, not of the chunk; its reply field leads
    // back to the chunk when it is freed.
    maapi_query_result_t result{};
    // Must outlive the elements in block, because decoded key paths and values may point into it.
    Reply reply;
    // One allocation of nresults * nelements slots, row after row; null until decode_chunk has
    // checked the counts.
    void *block = nullptr;  // the elements
};

// A size of 0 marks an unknown form. decode_chunk refuses it before it makes a block, which is why
// the default branches of the other switches over the form can take it to be QUERY_AS_TAG_VALUE.
std::size_t element_size(int form) {
    switch (form) {
        case QUERY_AS_STRING:
            return sizeof(char *);
        case QUERY_AS_KEYPATH:
            return sizeof(quorz_hkeypath_t);
        case QUERY_AS_KEYPATH_VALUE:
            return sizeof(maapi_query_kpv);
        case QUERY_AS_TAG_VALUE:
            return sizeof(quorz_tag_value_t);
        default:
            return 0;
    }
}

// Returns what ret_err gives, for functions with an int status; the bool functions call it for the
// recorded error and return false through the comma operator.
int protocol_error() {
    return ret_err(QUORZ_ERR_INTERNAL, "internal protocol error");
}

bool small_int(const Term &t, int &out) {
    int64_t v;
    // The range is checked before the cast, so 2147483648 is refused instead of wrapping to a
    // negative count; out is untouched on failure.
    if (!t.as_i64(v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

// A text item: a binary's bytes, or a list of byte codes; nullptr in *out
// for a list that holds a 0. false for anything else (the error recorded).
bool decode_text(const Term &t, char **out) {
    *out = nullptr;
    if (t.kind == Kind::Binary) return (*out = quorz_term_text_dup(t)) != nullptr;
    long n = quorz::term::list_length(t);
    // each_element stops at the first element whose callback returns false and then returns false
    // itself, so this is true only if every element is a byte code.
    bool bytes = n >= 0 && quorz::term::each_element(
                               t, [](const Term &ch) { return ch.is_int() && ch.low64() <= 255; });
    if (!bytes) return protocol_error(), false;
    bool nul = !quorz::term::each_element(t, [](const Term &ch) { return ch.low64() != 0; });
    // This is success with a null text: [104, 0] gives nullptr, while [104, 105] gives "hi" and an
    // empty list gives "". Users of a string chunk must expect null entries.
    if (nul) return true;
    auto *text = static_cast<char *>(quorz_malloc(static_cast<std::size_t>(n) + 1));
    if (!text) return false;
    std::size_t k = 0;
    quorz::term::each_element(t, [&](const Term &ch) {
        text[k++] = static_cast<char>(ch.low64());
        return true;
    });
    text[k] = '\0';
    *out = text;
    return true;
}

// Element j of the chunk's block from item, by the chunk's form.
bool decode_element(int form, const Term &item, void *slot) {
    switch (form) {
        case QUERY_AS_STRING:
            return decode_text(item, static_cast<char **>(slot));
        case QUERY_AS_KEYPATH:
            return quorz_term_to_hkeypath(item, static_cast<quorz_hkeypath_t *>(slot)) != 0;
        case QUERY_AS_KEYPATH_VALUE: {
            auto *kv = static_cast<maapi_query_kpv *>(slot);
            if (!item.is_tuple(2)) return protocol_error(), false;
            // The path and the value are decoded into locals and stored together at the end, so a
            // failure leaves the slot zeroed and release_element finds no half-filled pair in it.
            quorz_hkeypath_t kp;
            if (!quorz_term_to_hkeypath(item[0], &kp)) return false;
            quorz_value_t v;
            if (!quorz_term_to_value(item[1], &v)) {
                // The slot does not own the path yet, so nothing else would release it.
                quorz_release_decoded_hkeypath(&kp);
                return false;
            }
            kv->kp = kp;
            kv->val = v;
            return true;
        }
        default: {
            quorz_tag_value_t tv;
            if (!quorz_term_to_tag_value(item, &tv, false)) return false;
            *static_cast<quorz_tag_value_t *>(slot) = tv;
            return true;
        }
    }
}

// Releases what element slot holds.
void release_element(int form, void *slot) {
    switch (form) {
        case QUERY_AS_STRING:
            // The pointer is null for a text that held a 0 and for a slot that was never decoded;
            // free accepts both.
            std::free(*static_cast<char **>(slot));
            break;
        case QUERY_AS_KEYPATH:
            quorz_release_decoded_hkeypath(static_cast<quorz_hkeypath_t *>(slot));
            break;
        case QUERY_AS_KEYPATH_VALUE: {
            auto *kv = static_cast<maapi_query_kpv *>(slot);
            quorz_release_decoded_hkeypath(&kv->kp);
            quorz_release_decoded_value(&kv->val);
            break;
        }
        default:
            quorz_release_decoded_value(&static_cast<quorz_tag_value_t *>(slot)->v);
            break;
    }
}

// Also takes a chunk whose request or decoding failed, since block is null until there are slots
// to walk. The elements go first, while the reply they borrow from still exists; the destructor
// then ends the reply, and the raw memory goes last because the chunk was built with placement
// new.
void free_chunk(Chunk *chunk) {
    maapi_query_result_t &r = chunk->result;
    if (chunk->block) {
        std::size_t size = element_size(r.type);
        std::size_t n =
            static_cast<std::size_t>(r.nresults) * static_cast<std::size_t>(r.nelements);
        for (std::size_t k = 0; k < n; ++k)
            release_element(r.type, static_cast<char *>(chunk->block) + k * size);
        quorz::mem::release(chunk->block);
    }
    quorz::mem::release(r.results);
    chunk->~Chunk();
    quorz::mem::release(chunk);
}

// Fills the chunk from its reply {Offset, NResults, NElements, Form,
// Results}. The counts are checked against the lists the reply holds before
// anything is allocated.
int decode_chunk(Chunk &chunk) {
    maapi_query_result_t &r = chunk.result;
    const Reply &reply = chunk.reply;
    // On every failure from here on, what has been allocated stays in the chunk, and the caller
    // gives it back with free_chunk.
    if (!reply.has_term || !reply.term().is_tuple(5)) return protocol_error();
    const Term &t = reply.term();
    int offset, nresults, nelements, form;
    if (!small_int(t[0], offset) || !small_int(t[1], nresults) || !small_int(t[2], nelements) ||
        !small_int(t[3], form) || nresults < 0 || nelements < 0)
        return protocol_error();
    r.offset = offset;
    r.type = form;
    r.nelements = nelements;
    // An empty chunk is a success with results null and nresults 0; its form and its Results term
    // are not looked at.
    if (nresults == 0) return QUORZ_OK;
    const Term &results = t[4];
    std::size_t size = element_size(form);
    // list_length is negative for a term that is not a list, so the comparison refuses that too.
    // Every row must then have exactly nelements items, or the decoding below would write past the
    // block.
    if (size == 0 || quorz::term::list_length(results) != nresults) return protocol_error();
    bool shaped = quorz::term::each_element(
        results, [&](const Term &one) { return quorz::term::list_length(one) == nelements; });
    if (!shaped) return protocol_error();
    std::size_t count = static_cast<std::size_t>(nresults) * static_cast<std::size_t>(nelements);
    // Dividing back finds a product that wrapped: with a 32-bit size_t, 65536 * 65536 becomes 0,
    // and 0 / 65536 is not 65536. Rows without elements skip the test, which would divide by zero.
    if (nelements > 0 &&
        count / static_cast<std::size_t>(nelements) != static_cast<std::size_t>(nresults))
        return protocol_error();

    r.results = static_cast<maapi_query_result_entry *>(
        quorz_malloc(sizeof(maapi_query_result_entry) * static_cast<std::size_t>(nresults)));
    if (!r.results) return QUORZ_ERR;
    // Rows without elements need no slots, but one byte is still asked for, so that null can only
    // mean a failed allocation.
    chunk.block = quorz_malloc(count > 0 ? count * size : 1);
    if (!chunk.block) return QUORZ_ERR;
    std::memset(chunk.block, 0, count * size);
    // free_chunk takes the number of slots from nresults, so it is set only once those slots exist
    // and are zeroed.
    r.nresults = nresults;
    auto *base = static_cast<char *>(chunk.block);
    // Row i starts at slot i * nelements: with three elements a row, row 2 starts at slot 6. The
    // entries only point into the block and own nothing themselves.
    for (int i = 0; i < nresults; ++i) {
        char *first =
            base + static_cast<std::size_t>(i) * static_cast<std::size_t>(nelements) * size;
        maapi_query_result_entry &e = r.results[i];
        switch (form) {
            case QUERY_AS_STRING:
                e.str = reinterpret_cast<char **>(first);
                break;
            case QUERY_AS_KEYPATH:
                e.kp = reinterpret_cast<quorz_hkeypath_t *>(first);
                break;
            case QUERY_AS_KEYPATH_VALUE:
                e.kv = reinterpret_cast<maapi_query_kpv *>(first);
                break;
            default:
                e.tv = reinterpret_cast<quorz_tag_value_t *>(first);
                break;
        }
    }
    // Every slot is zeroed, so releasing the block is safe at any point.
    std::size_t k = 0;
    // k runs on across the rows, so item j of row i lands in slot i * nelements + j, the place its
    // entry points to. A failed item ends both walks.
    bool decoded = quorz::term::each_element(results, [&](const Term &one) {
        return quorz::term::each_element(
            one, [&](const Term &item) { return decode_element(form, item, base + k++ * size); });
    });
    return decoded ? QUORZ_OK : QUORZ_ERR;
}

}  // namespace

}  // namespace quorz::maapi

using namespace quorz::maapi;

extern "C" int maapi_query_start_sort(int fd, int th, const char *expr, const char *context_node,
                                      int chunk_size, int initial_offset, int result_as,
                                      int nselect, const char *const *select, int nsort,
                                      const char *const *sort) {
    // nsort is passed on with its sign, so a negative count asks for the reverse order.
    return query_start(fd, th, expr, context_node, chunk_size, initial_offset, result_as, nselect,
                       select, nsort, sort);
}

extern "C" int maapi_query_vstart(int fd, int th, const char *expr, const char *context_node,
                                  int chunk_size, int initial_offset, int result_as, int nselect,
                                  va_list args) {
    // Up to this many select expressions are gathered on the stack; a longer list goes to the
    // heap.
    constexpr int kInline = 64;
    const char *inline_select[kInline];
    const char **select = inline_select;
    if (nselect > kInline) {
        // The allocation comes before call() is reached, so the library check and the clearing of
        // the old error have to be done here.
        if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
        quorz_clear_err();
        select = static_cast<const char **>(
            quorz_malloc(sizeof(const char *) * static_cast<std::size_t>(nselect)));
        if (!select) return QUORZ_ERR;
    }
    va_list ap;
    va_copy(ap, args);
    for (int k = 0; k < nselect; ++k) select[k] = va_arg(ap, const char *);
    va_end(ap);
    // With nselect of 0 or less the loop has read no argument and the array is uninitialised, so
    // null is passed in its place.
    int rv = query_start(fd, th, expr, context_node, chunk_size, initial_offset, result_as, nselect,
                         nselect > 0 ? select : nullptr, 0, nullptr);
    // The request is encoded from this array, so it can go only after query_start has returned.
    if (select != inline_select) quorz::mem::release(select);
    return rv;
}

extern "C" int maapi_query_start(int fd, int th, const char *expr, const char *context_node,
                                 int chunk_size, int initial_offset, int result_as, int nselect,
                                 ...) {
    va_list args;
    va_start(args, nselect);
    int rv = maapi_query_vstart(fd, th, expr, context_node, chunk_size, initial_offset, result_as,
                                nselect, args);
    va_end(args);
    return rv;
}

extern "C" int maapi_query_result(int fd, int qh, maapi_query_result_t **qrs) {
    if (quorz_check_init() != QUORZ_OK) return QUORZ_ERR;
    quorz_clear_err();
    if (!qrs) return ret_err(QUORZ_ERR_PROTOUSAGE, "Invalid NULL result to maapi_query_result");
    *qrs = nullptr;
    void *memory = quorz_malloc(sizeof(Chunk));
    if (!memory) return QUORZ_ERR;
    auto *chunk = new (memory) Chunk;
    // maapi_query_free_result finds the chunk through this pointer alone.
    chunk->result.reply = chunk;
    // The query handle travels in the handle field of the call. The reply is read straight into
    // the chunk, because it has to live as long as the elements that borrow from it.
    int rv = call_into(Call{fd, MAAPI_QUERY_RESULT, qh, "maapi_query_result"}, NoTerm(), Status(),
                       chunk->reply);
    if (rv == QUORZ_OK) rv = decode_chunk(*chunk);
    if (rv != QUORZ_OK) {
        free_chunk(chunk);
        return rv;
    }
    *qrs = &chunk->result;
    return QUORZ_OK;
}

extern "C" int maapi_query_free_result(maapi_query_result_t *qrs) {
    // qrs must come from maapi_query_result, whose reply field holds the chunk; null is accepted.
    // Afterwards all texts, key paths and values of the result are gone, so a caller must copy
    // what it wants to keep.
    if (qrs) free_chunk(static_cast<Chunk *>(qrs->reply));
    return QUORZ_OK;
}
