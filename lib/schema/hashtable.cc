// The chained hash table: creation, insertion with growth, search, removal
// and destruction, and the key callbacks the library supplies.
#include "schema/hashtable.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/alloc.h"

namespace quorz::ht {
namespace {

void ignore_key(void *, void *) {}

quorz_ht_entry **new_buckets(quorz_ht_alloc_fn alloc, uint32_t size) noexcept {
    auto **buckets = static_cast<quorz_ht_entry **>(alloc(std::size_t{size} * sizeof(void *)));
    if (buckets != nullptr) {
        for (uint32_t i = 0; i < size; ++i) buckets[i] = nullptr;
    }
    return buckets;
}

void set_size(quorz_hashtable *t, uint32_t prime_index) noexcept {
    t->prime_index = prime_index;
    t->size = kPrimes[prime_index];
    t->load_limit = load_limit(t->size);
}

// The chain in the opposite order.
quorz_ht_entry *reversed(quorz_ht_entry *e) noexcept {
    quorz_ht_entry *out = nullptr;
    while (e != nullptr) {
        quorz_ht_entry *next = e->next;
        e->next = out;
        out = e;
        e = next;
    }
    return out;
}

// Pushes every entry of chain, in chain order, onto the head of its bucket
// among size buckets. Fed with a reversed chain, entries that meet in one
// bucket keep their order, so the newest of equal keys stays in front.
void push_chain(quorz_ht_entry **buckets, uint32_t size, quorz_ht_entry *chain) noexcept {
    while (chain != nullptr) {
        quorz_ht_entry *next = chain->next;
        quorz_ht_entry **head = &buckets[chain->hash % size];
        chain->next = *head;
        *head = chain;
        chain = next;
    }
}

bool uses_std_heap(const quorz_hashtable *t) noexcept {
    return t->alloc == quorz_ht_std_alloc && t->release == quorz_ht_std_release;
}

// Moves every entry into a fresh bucket array of the next size. False when
// the array cannot be allocated; the table is then untouched.
bool grow_into_new_array(quorz_hashtable *t, uint32_t next_index) noexcept {
    uint32_t new_size = kPrimes[next_index];
    quorz_ht_entry **fresh = new_buckets(t->alloc, new_size);
    if (fresh == nullptr) return false;
    for (uint32_t b = 0; b < t->size; ++b) push_chain(fresh, new_size, reversed(t->buckets[b]));
    t->release(t->buckets);
    t->buckets = fresh;
    set_size(t, next_index);
    return true;
}

// Enlarges the heap bucket array with realloc and redistributes the entries
// within it, old bucket by old bucket (an entry moved ahead into a bucket not
// yet walked is simply put back in place). Only for tables on the standard
// heap. False when realloc fails; the table is then untouched.
bool grow_in_place(quorz_hashtable *t, uint32_t next_index) noexcept {
    uint32_t old_size = t->size;
    uint32_t new_size = kPrimes[next_index];
    void *p = mem::reallocate(t->buckets, std::size_t{new_size} * sizeof(void *));
    if (p == nullptr) return false;
    auto **buckets = static_cast<quorz_ht_entry **>(p);
    for (uint32_t i = old_size; i < new_size; ++i) buckets[i] = nullptr;
    for (uint32_t b = 0; b < old_size; ++b) {
        quorz_ht_entry *chain = reversed(buckets[b]);
        buckets[b] = nullptr;
        push_chain(buckets, new_size, chain);
    }
    t->buckets = buckets;
    set_size(t, next_index);
    return true;
}

// Grows to the next prime when there is one; a table that cannot grow keeps
// working with longer chains and tries again on the next insertion.
void maybe_grow(quorz_hashtable *t) noexcept {
    if (t->count <= t->load_limit) return;
    if (std::size_t{t->prime_index} + 1 >= kPrimes.size()) return;
    uint32_t next_index = t->prime_index + 1;
    if (grow_into_new_array(t, next_index)) return;
    if (uses_std_heap(t)) grow_in_place(t, next_index);
}

// The library's own key callbacks, as types so that lookups on tables that
// use them call them directly.
struct IntKeys {
    static uint32_t hash(const void *key) noexcept {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
    }
    static bool equal(const void *a, const void *b) noexcept { return a == b; }
};

struct TextKeys {
    static uint32_t hash(const void *text) noexcept {
        const auto *p = static_cast<const unsigned char *>(text);
        uint32_t h = 0;
        uint32_t len = 0;
        for (; p[len] != 0; ++len) {
            // Bytes count as signed 8-bit numbers.
            auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[len])));
            h = h * 268440163u + c;
        }
        return h * 268436141u + len;
    }
    static bool equal(const void *a, const void *b) noexcept {
        return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
    }
};

// Any other key callbacks, called through the table.
struct TableKeys {
    const quorz_hashtable *t;
    uint32_t hash(const void *key) const { return t->hash(key); }
    bool equal(const void *a, const void *b) const { return t->equal(a, b) != 0; }
};

#if defined(__SSE2__)
// The integer key callbacks as they sit in a table record, next to each other.
struct alignas(16) CallbackPair {
    quorz_ht_hash_fn hash;
    quorz_ht_equal_fn equal;
};
static_assert(offsetof(quorz_hashtable, equal) == offsetof(quorz_hashtable, hash) + 8 &&
              sizeof(CallbackPair) == 16);
constexpr CallbackPair kIntKeyCallbacks = {quorz_ht_int_hash, quorz_ht_int_equal};
#endif

// True when the table uses the integer key callbacks. With SSE2 both words are
// loaded and compared at once: a pair of pointer compares costs four loads and
// two branches on every lookup, and lookups are bound by how many of them the
// processor keeps in flight.
bool uses_int_keys(const quorz_hashtable *t) noexcept {
#if defined(__SSE2__)
    __m128i have = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&t->hash));
    __m128i want = _mm_load_si128(reinterpret_cast<const __m128i *>(&kIntKeyCallbacks));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(have, want)) == 0xffff;
#else
    return t->hash == quorz_ht_int_hash && t->equal == quorz_ht_int_equal;
#endif
}

// The value of the first entry in key's bucket with the key's mixed hash and
// an equal key, or null. Laid out for the common case, a key found at the
// head of its chain (the load limit keeps three of four there).
template <class Keys>
[[gnu::always_inline]] inline void *find_value(const quorz_hashtable *t, const void *key,
                                               Keys keys) {
    uint32_t h = mix(keys.hash(key));
    for (const quorz_ht_entry *e = t->buckets[h % t->size]; e != nullptr; e = e->next) {
        if (__builtin_expect(e->hash == h && keys.equal(e->key, key), 1)) return e->value;
    }
    return nullptr;
}

// find_value out of line, so that each instance has only the register saves
// it needs itself.
template <class Keys>
[[gnu::noinline]] void *find_value_apart(const quorz_hashtable *t, const void *key, Keys keys) {
    return find_value(t, key, keys);
}

// The lookup on tables whose keys are not the library's integer keys, apart
// from the integer one so that neither shares the other's registers.
[[gnu::noinline]] void *find_value_by_other_keys(const quorz_hashtable *t, const void *key) {
    if (t->hash == quorz_str_hash && t->equal == quorz_str_equal) {
        return find_value_apart(t, key, TextKeys{});
    }
    return find_value_apart(t, key, TableKeys{t});
}

}  // namespace
}  // namespace quorz::ht

using namespace quorz::ht;

extern "C" {

void *quorz_ht_std_alloc(size_t size) {
    return quorz::mem::allocate(size);
}

void quorz_ht_std_release(void *p) {
    quorz::mem::release(p);
}

QUORZ_API quorz_hashtable *quorz_ht_create(uint32_t min_size, quorz_ht_hash_fn hash,
                                           quorz_ht_equal_fn equal, quorz_ht_alloc_fn alloc,
                                           quorz_ht_release_fn release,
                                           quorz_ht_destroy_key_fn destroy_key, void *user_data) {
    int index = prime_index_above(min_size);
    if (index < 0) return nullptr;
    auto *t = static_cast<quorz_hashtable *>(alloc(sizeof(quorz_hashtable)));
    if (t == nullptr) return nullptr;
    std::memset(t, 0, sizeof *t);
    t->buckets = new_buckets(alloc, kPrimes[index]);
    if (t->buckets == nullptr) {
        release(t);
        return nullptr;
    }
    set_size(t, static_cast<uint32_t>(index));
    quorz_ht_set_callbacks(t, hash, equal, alloc, release, destroy_key, user_data);
    return t;
}

QUORZ_API quorz_hashtable *quorz_ht_create_std(uint32_t min_size, quorz_ht_hash_fn hash,
                                               quorz_ht_equal_fn equal) {
    return quorz_ht_create(min_size, hash, equal, quorz_ht_std_alloc, quorz_ht_std_release, nullptr,
                           nullptr);
}

QUORZ_API void quorz_ht_set_callbacks(quorz_hashtable *table, quorz_ht_hash_fn hash,
                                      quorz_ht_equal_fn equal, quorz_ht_alloc_fn alloc,
                                      quorz_ht_release_fn release,
                                      quorz_ht_destroy_key_fn destroy_key, void *user_data) {
    table->hash = hash;
    table->equal = equal;
    table->alloc = alloc;
    table->release = release;
    table->destroy_key = destroy_key != nullptr ? destroy_key : ignore_key;
    table->user_data = user_data;
}

QUORZ_API int quorz_ht_insert(quorz_hashtable *table, void *key, void *value) {
    table->count++;
    maybe_grow(table);
    auto *e = static_cast<quorz_ht_entry *>(table->alloc(sizeof(quorz_ht_entry)));
    if (e == nullptr) {
        table->count--;
        return 0;
    }
    e->key = key;
    e->value = value;
    e->hash = mix(table->hash(key));
    quorz_ht_entry **head = &table->buckets[e->hash % table->size];
    e->next = *head;
    *head = e;
    return -1;
}

QUORZ_API void *quorz_ht_search(const quorz_hashtable *table, const void *key) {
    // The library's own key callbacks are called directly, which lets the
    // compiler inline them into the hot loop; the result is the same. The
    // lookup by integer key, the shortest, runs right here: its loads start
    // without a jump in between.
    if (__builtin_expect(uses_int_keys(table), 1)) {
        return find_value(table, key, IntKeys{});
    }
    return find_value_by_other_keys(table, key);
}

QUORZ_API void *quorz_ht_remove(quorz_hashtable *table, const void *key) {
    uint32_t h = mix(table->hash(key));
    for (quorz_ht_entry **link = &table->buckets[h % table->size]; *link != nullptr;
         link = &(*link)->next) {
        quorz_ht_entry *e = *link;
        if (e->hash != h || !table->equal(e->key, key)) continue;
        *link = e->next;
        table->count--;
        void *value = e->value;
        table->destroy_key(e->key, table->user_data);
        table->release(e);
        return value;
    }
    return nullptr;
}

QUORZ_API uint32_t quorz_ht_count(const quorz_hashtable *table) {
    return table->count;
}

QUORZ_API void quorz_ht_destroy(quorz_hashtable *table, int free_values) {
    if (table == nullptr) return;
    for (uint32_t b = 0; b < table->size; ++b) {
        quorz_ht_entry *e = table->buckets[b];
        while (e != nullptr) {
            quorz_ht_entry *next = e->next;
            table->destroy_key(e->key, table->user_data);
            if (free_values && e->value != nullptr) table->release(e->value);
            table->release(e);
            e = next;
        }
    }
    table->release(table->buckets);
    table->release(table);
}

QUORZ_API uint32_t quorz_ht_int_hash(const void *key) {
    return IntKeys::hash(key);
}

QUORZ_API int quorz_ht_int_equal(const void *a, const void *b) {
    return IntKeys::equal(a, b);
}

QUORZ_API uint32_t quorz_str_hash(const void *text) {
    return TextKeys::hash(text);
}

QUORZ_API int quorz_str_equal(const void *a, const void *b) {
    return TextKeys::equal(a, b);
}

}  // extern "C"
