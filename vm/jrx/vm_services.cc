#include "vm_services.h"

#include <vector>

namespace jrx {
namespace {

// Heap words of one binary or bitstring of n bytes: a heap binary up to 64
// bytes, otherwise a reference to off-heap data.
std::size_t binary_words(std::size_t n) {
    constexpr std::size_t kHeapBinLimit = 64;
    constexpr std::size_t kProcBinWords = 6;
    return n <= kHeapBinLimit ? 2 + (n + kWordBytes - 1) / kWordBytes : kProcBinWords;
}

// Heap words of an integer that is not a small integer.
std::size_t bignum_words(ErlNifEnv *env, Term t) {
    ErlNifSInt64 s;
    ErlNifUInt64 u;
    if (enif_get_int64(env, t, &s) || enif_get_uint64(env, t, &u)) return 2;
    ErlNifBinary ext;
    if (!enif_term_to_binary(env, t, &ext)) return 2;
    // External form: version, tag, length (1 or 4 bytes), sign, digits.
    const std::size_t head = ext.size > 0 && ext.size > 4 && ext.data[1] == 110 ? 4 : 7;
    const std::size_t bytes = ext.size > head ? ext.size - head : 8;
    enif_release_binary(&ext);
    return 1 + (bytes + kWordBytes - 1) / kWordBytes;
}

// Bytes under a bitstring that is not whole bytes.
std::size_t bitstring_bytes(ErlNifEnv *env, Term t) {
    ErlNifBinary ext;
    if (!enif_term_to_binary(env, t, &ext)) return 1;
    // External form: version, tag, length (4 bytes), trailing bits, bytes.
    const std::size_t bytes = ext.size > 7 ? ext.size - 7 : 1;
    enif_release_binary(&ext);
    return bytes;
}

}  // namespace

std::size_t heap_words(ErlNifEnv *env, Term root) {
    std::size_t words = 0;
    std::vector<Term> todo{root};
    while (!todo.empty()) {
        Term t = todo.back();
        todo.pop_back();
        while (!is_immediate(t)) {
            if (is_list_cell(t)) {
                Term head, tail;
                enif_get_list_cell(env, t, &head, &tail);
                words += 2;
                if (!is_immediate(head)) todo.push_back(head);
                t = tail;
                continue;
            }
            switch (enif_term_type(env, t)) {
                case ERL_NIF_TERM_TYPE_TUPLE: {
                    int arity;
                    const Term *elems;
                    enif_get_tuple(env, t, &arity, &elems);
                    // The empty tuple is one shared constant of the VM.
                    if (arity > 0) words += 1 + static_cast<std::size_t>(arity);
                    for (int i = 0; i < arity; ++i)
                        if (!is_immediate(elems[i])) todo.push_back(elems[i]);
                    break;
                }
                case ERL_NIF_TERM_TYPE_FLOAT:
                    words += 2;
                    break;
                case ERL_NIF_TERM_TYPE_INTEGER:
                    words += bignum_words(env, t);
                    break;
                case ERL_NIF_TERM_TYPE_BITSTRING: {
                    ErlNifBinary bin;
                    if (enif_inspect_binary(env, t, &bin)) {
                        words += binary_words(bin.size);
                    } else {
                        // Not whole bytes: a sub-binary over the bytes.
                        words += 5 + binary_words(bitstring_bytes(env, t));
                    }
                    break;
                }
                case ERL_NIF_TERM_TYPE_MAP: {
                    std::size_t n = 0;
                    enif_get_map_size(env, t, &n);
                    // A flat map up to 32 keys; above, a hash trie whose
                    // node words are estimated from the entry count.
                    words += n <= 32 ? 4 + 2 * n : 2 * n + (9 * n) / 5;
                    ErlNifMapIterator it;
                    if (enif_map_iterator_create(env, t, &it, ERL_NIF_MAP_ITERATOR_FIRST)) {
                        Term k, v;
                        while (enif_map_iterator_get_pair(env, &it, &k, &v)) {
                            if (!is_immediate(k)) todo.push_back(k);
                            if (!is_immediate(v)) todo.push_back(v);
                            enif_map_iterator_next(env, &it);
                        }
                        enif_map_iterator_destroy(env, &it);
                    }
                    break;
                }
                case ERL_NIF_TERM_TYPE_REFERENCE:
                    words += 3;
                    break;
                case ERL_NIF_TERM_TYPE_PID:
                case ERL_NIF_TERM_TYPE_PORT:
                    words += 5;
                    break;
                case ERL_NIF_TERM_TYPE_FUN:
                    // The closure's fixed part; its free variables are not
                    // visible through the public interface.
                    words += 5;
                    break;
                default:
                    words += 2;
                    break;
            }
            break;
        }
    }
    return words;
}

std::size_t term_bytes(ErlNifEnv *env, Term t) {
    if (is_immediate(t)) return 0;
    std::size_t bytes = heap_words(env, t) * kWordBytes;
    ErlNifBinary bin;
    if (enif_is_binary(env, t) && enif_inspect_binary(env, t, &bin)) bytes += bin.size;
    return bytes;
}

bool encode_term(ErlNifEnv *env, Term t, ErlNifBinary *out) {
    return enif_term_to_binary(env, t, out) != 0;
}

bool decode_term(ErlNifEnv *env, const unsigned char *data, std::size_t size, Term *out) {
    return enif_binary_to_term(env, data, size, out, 0) != 0;
}

}  // namespace jrx
