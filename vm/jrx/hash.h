// Chained hash keyed by terms: the table registry and each table's two stores.
//
// Buckets are singly linked chains; new keys go to the chain's end. An atom
// key selects its bucket by atom index, any other key by the VM's internal
// hash. Before an insert the bucket array grows to the next prime above
// 1.6 times its size whenever the population exceeds the bucket count.
#pragma once

#include <erl_nif.h>

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "term.h"

namespace jrx {

// Bucket count of a new hash.
inline constexpr std::size_t kInitialBuckets = 541;

// The bucket count that follows `size` when a hash grows: 1.6 times the
// size, made odd, then raised in steps of 2 to a prime.
std::size_t next_hash_size(std::size_t size);

template <typename V>
class TermHash {
  public:
    struct Entry {
        Term key;
        V value;
        Entry *next;
    };

    // `name` is an immediate term naming the hash in dumps.
    explicit TermHash(Term name, std::size_t size = kInitialBuckets) : name_(name), size_(size) {
        buckets_ = static_cast<Entry **>(enif_alloc(sizeof(Entry *) * size_));
        for (std::size_t i = 0; i < size_; ++i) buckets_[i] = nullptr;
        allocated_ = sizeof(Entry *) * size_;
    }
    ~TermHash() {
        for (std::size_t i = 0; i < size_; ++i) {
            for (Entry *e = buckets_[i]; e != nullptr;) {
                Entry *next = e->next;
                free_entry(e);
                e = next;
            }
        }
        assert(allocated_ == sizeof(Entry *) * size_);
        enif_free(buckets_);
    }
    TermHash(const TermHash &) = delete;
    TermHash &operator=(const TermHash &) = delete;

    Term name() const { return name_; }
    std::size_t size() const { return size_; }
    std::size_t population() const { return population_; }
    std::size_t allocated() const { return allocated_; }

    // The entry of `key`, or nullptr.
    Entry *find(Term key) const {
        for (Entry *e = buckets_[bucket_of(key)]; e != nullptr; e = e->next)
            if (same_term(e->key, key)) return e;
        return nullptr;
    }

    // Sets key -> value: replaces the value of an existing key, else appends a
    // new entry at the end of the key's chain. Grows the buckets first when the
    // population exceeds the bucket count.
    void insert(Term key, V value) {
        if (population_ > size_) grow();
        Entry **link = &buckets_[bucket_of(key)];
        for (; *link != nullptr; link = &(*link)->next) {
            if (same_term((*link)->key, key)) {
                (*link)->value = value;
                return;
            }
        }
        Entry *e = static_cast<Entry *>(enif_alloc(sizeof(Entry)));
        e->key = key;
        e->value = value;
        e->next = nullptr;
        *link = e;
        ++population_;
        allocated_ += sizeof(Entry);
    }

    // Unlinks and frees the entry of `key`; false when there is none.
    bool erase(Term key) {
        for (Entry **link = &buckets_[bucket_of(key)]; *link != nullptr; link = &(*link)->next) {
            if (same_term((*link)->key, key)) {
                Entry *e = *link;
                *link = e->next;
                free_entry(e);
                return true;
            }
        }
        return false;
    }

    // First entry in bucket and chain order, or nullptr.
    Entry *first() const { return first_from(0); }

    // The entry after `key` in bucket and chain order; nullptr after the last
    // entry or when `key` is absent.
    Entry *next_after(Term key) const {
        const std::size_t b = bucket_of(key);
        for (Entry *e = buckets_[b]; e != nullptr; e = e->next)
            if (same_term(e->key, key)) return e->next != nullptr ? e->next : first_from(b + 1);
        return nullptr;
    }

    // Calls f(entry) for every entry in bucket and chain order. f may change
    // the entry's value, and its key for an equal term.
    template <typename F>
    void for_each(F &&f) const {
        for (std::size_t i = 0; i < size_; ++i)
            for (Entry *e = buckets_[i]; e != nullptr; e = e->next) f(*e);
    }

    // Length of the longest chain.
    std::size_t max_chain() const {
        std::size_t best = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            std::size_t n = 0;
            for (Entry *e = buckets_[i]; e != nullptr; e = e->next) ++n;
            if (n > best) best = n;
        }
        return best;
    }

    std::size_t bucket_of(Term key) const {
        if (is_atom_word(key)) return atom_index(key) % size_;
        return enif_hash(ERL_NIF_INTERNAL_HASH, key, 1) % size_;
    }

  private:
    Entry *first_from(std::size_t b) const {
        for (; b < size_; ++b)
            if (buckets_[b] != nullptr) return buckets_[b];
        return nullptr;
    }

    void free_entry(Entry *e) {
        enif_free(e);
        --population_;
        allocated_ -= sizeof(Entry);
    }

    // Re-inserts every entry, in bucket and chain order, into a larger array.
    void grow() {
        const std::size_t oldpop = population_;
        Entry **old = buckets_;
        const std::size_t old_size = size_;
        size_ = next_hash_size(old_size);
        buckets_ = static_cast<Entry **>(enif_alloc(sizeof(Entry *) * size_));
        for (std::size_t i = 0; i < size_; ++i) buckets_[i] = nullptr;
        for (std::size_t i = 0; i < old_size; ++i) {
            for (Entry *e = old[i]; e != nullptr;) {
                Entry *next = e->next;
                e->next = nullptr;
                Entry **link = &buckets_[bucket_of(e->key)];
                while (*link != nullptr) link = &(*link)->next;
                *link = e;
                e = next;
            }
        }
        enif_free(old);
        allocated_ += sizeof(Entry *) * (size_ - old_size);
        assert(population_ == oldpop);
        (void)oldpop;
    }

    Term name_;
    std::size_t size_;
    std::size_t population_ = 0;
    std::size_t allocated_ = 0;
    Entry **buckets_;
};

}  // namespace jrx
