// Insertion and lookup of one million integer keys and one million text keys
// in the library's hash table, each beside std::unordered_map doing the same
// work on the same keys (the Floor benchmarks). Lookups visit the keys in a
// shuffled order so that neither table profits from insertion order.
//
// The table's entry records, bucket sizes, load limit and mixing step are
// fixed by the shared schema file. For integer keys two more tables show what
// that costs: a copy of the library's table built here (its entry records,
// sizes, growth and lookup loop; the Copy benchmarks, to show the copy is as
// fast as the library), and the same copy without the mixing step, the key
// itself picking the bucket (the Unmixed benchmarks). Dense keys land in
// consecutive buckets without the mixing step, as in the floor; with it they
// are spread and collide like random keys. The copy's lookup is an
// out-of-line call like the library's, so the two compare alike.
//
// The Turns benchmarks also walk the library's own table with the copy's
// lookup loop (bare/floor): the library's entries where the library put
// them, but no test of which key callbacks the table uses. Library against
// bare is the cost of that test; bare against copy is the cost of where the
// library's allocator left the entries.
//
// Every timed loop sums its results in a register of its own (sum_over). A
// sum whose address goes to DoNotOptimize was kept in memory, differently in
// each loop: added to in memory (a load and a store per key) around the
// calls into the library and in the floor, held in a register but stored
// per key around the copy's calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorz/hashtable.h"
#include "schema/hashtable.h"

namespace {

constexpr std::size_t kKeys = 1'000'000;

struct Keys {
    std::vector<uintptr_t> ints;             // distinct random 32-bit keys
    std::vector<uintptr_t> ints_probe;       // the same, shuffled
    std::vector<uintptr_t> seq;              // 0 .. kKeys-1
    std::vector<uintptr_t> seq_probe;        // the same, shuffled
    std::vector<std::string> texts;          // distinct schema-like names
    std::vector<const char *> texts_probe;   // copies of them, shuffled
    std::vector<std::string> probe_storage;  // storage of texts_probe
};

const Keys &keys() {
    static const Keys k = [] {
        Keys k;
        std::mt19937_64 rng(42);
        // Distinct keys without a set, so that no freed nodes are left on
        // the heap for either table to reuse.
        std::vector<uint32_t> draw;
        for (std::size_t i = 0; i < kKeys + kKeys / 8; ++i)
            draw.push_back(static_cast<uint32_t>(rng()));
        std::sort(draw.begin(), draw.end());
        draw.erase(std::unique(draw.begin(), draw.end()), draw.end());
        std::shuffle(draw.begin(), draw.end(), rng);
        k.ints.assign(draw.begin(), draw.begin() + kKeys);
        k.ints_probe = k.ints;
        std::shuffle(k.ints_probe.begin(), k.ints_probe.end(), rng);
        for (uintptr_t i = 0; i < kKeys; ++i) k.seq.push_back(i);
        k.seq_probe = k.seq;
        std::shuffle(k.seq_probe.begin(), k.seq_probe.end(), rng);
        static const char *const stems[] = {
            "interface", "ietf-routing:route", "address", "neighbor", "vlan-id", "oper-status"};
        for (std::size_t i = 0; i < kKeys; ++i) {
            k.texts.push_back(std::string(stems[i % 6]) + "-" + std::to_string(rng() % 100000000));
            k.texts.back() += "-" + std::to_string(i);
        }
        k.probe_storage = k.texts;  // equal texts at other addresses
        std::shuffle(k.probe_storage.begin(), k.probe_storage.end(), rng);
        for (const std::string &s : k.probe_storage) k.texts_probe.push_back(s.c_str());
        return k;
    }();
    return k;
}

void *as_key(uintptr_t k) {
    return reinterpret_cast<void *>(k);
}

// The sum of lookup(key) over the probe keys, kept in a register of this loop
// alone, so that every table's loop does the same work around its lookups.
template <class Key, class Lookup>
uintptr_t sum_over(const std::vector<Key> &probe, Lookup lookup) {
    uintptr_t sum = 0;
    for (const Key &key : probe) sum += lookup(key);
    return sum;
}

quorz_hashtable *build_quorz_int(const std::vector<uintptr_t> &ks) {
    quorz_hashtable *t = quorz_ht_create_std(0, quorz_ht_int_hash, quorz_ht_int_equal);
    for (uintptr_t k : ks) quorz_ht_insert(t, as_key(k), as_key(k + 1));
    return t;
}

quorz_hashtable *build_quorz_text(const std::vector<std::string> &ks) {
    quorz_hashtable *t = quorz_ht_create_std(0, quorz_str_hash, quorz_str_equal);
    for (const std::string &k : ks) quorz_ht_insert(t, const_cast<char *>(k.c_str()), t);
    return t;
}

// The library's table without its allocator and callbacks: entries one
// allocation each, pushed at the head of bucket (hash mod size), growth to
// the next prime above the load limit, lookups comparing stored hashes
// first. Mixed selects the library's mixing step or the key itself.
template <bool Mixed>
class ChainTable {
  public:
    explicit ChainTable(const std::vector<uintptr_t> &ks) {
        resize(0);
        for (uintptr_t k : ks) insert(k, k + 1);
    }
    ~ChainTable() {
        for (quorz_ht_entry *head : buckets_) {
            while (head != nullptr) {
                quorz_ht_entry *next = head->next;
                std::free(head);
                head = next;
            }
        }
    }
    ChainTable(const ChainTable &) = delete;
    ChainTable &operator=(const ChainTable &) = delete;

    [[gnu::noinline]] void *find(uintptr_t key) const {
        uint32_t h = hash(key);
        for (const quorz_ht_entry *e = buckets_[h % size_]; e != nullptr; e = e->next) {
            if (e->hash == h && e->key == as_key(key)) return e->value;
        }
        return nullptr;
    }

  private:
    static uint32_t hash(uintptr_t key) {
        auto h = static_cast<uint32_t>(key);
        return Mixed ? quorz::ht::mix(h) : h;
    }
    void resize(std::size_t index) {
        std::vector<quorz_ht_entry *> fresh(quorz::ht::kPrimes[index], nullptr);
        for (quorz_ht_entry *head : buckets_) {
            // Reversed first, so that the chains keep their order.
            quorz_ht_entry *rev = nullptr;
            while (head != nullptr) {
                quorz_ht_entry *next = head->next;
                head->next = rev;
                rev = head;
                head = next;
            }
            while (rev != nullptr) {
                quorz_ht_entry *next = rev->next;
                quorz_ht_entry *&b = fresh[rev->hash % fresh.size()];
                rev->next = b;
                b = rev;
                rev = next;
            }
        }
        buckets_.swap(fresh);
        index_ = index;
        size_ = quorz::ht::kPrimes[index];
        limit_ = quorz::ht::load_limit(size_);
    }
    void insert(uintptr_t key, uintptr_t value) {
        if (++count_ > limit_ && index_ + 1 < quorz::ht::kPrimes.size()) resize(index_ + 1);
        auto *e = static_cast<quorz_ht_entry *>(std::malloc(sizeof(quorz_ht_entry)));
        e->key = as_key(key);
        e->value = as_key(value);
        e->hash = hash(key);
        quorz_ht_entry *&b = buckets_[e->hash % size_];
        e->next = b;
        b = e;
    }

    std::vector<quorz_ht_entry *> buckets_;
    std::size_t index_ = 0;
    uint32_t size_ = 0, limit_ = 0, count_ = 0;
};

// Integer keys --------------------------------------------------------------

void BM_IntInsert(benchmark::State &state) {
    const Keys &k = keys();
    for (auto _ : state) {
        quorz_hashtable *t = build_quorz_int(k.ints);
        benchmark::DoNotOptimize(t);
        state.PauseTiming();
        quorz_ht_destroy(t, 0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_IntInsert)->Unit(benchmark::kMillisecond);

void BM_IntInsertFloor(benchmark::State &state) {
    const Keys &k = keys();
    for (auto _ : state) {
        auto *m = new std::unordered_map<uintptr_t, void *>;
        for (uintptr_t key : k.ints) m->emplace(key, as_key(key + 1));
        benchmark::DoNotOptimize(m);
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_IntInsertFloor)->Unit(benchmark::kMillisecond);

void int_lookup(benchmark::State &state, const std::vector<uintptr_t> &ks,
                const std::vector<uintptr_t> &probe) {
    quorz::ht::UniqueTable t(build_quorz_int(ks));
    for (auto _ : state) {
        uintptr_t sum = sum_over(probe, [&](uintptr_t key) {
            return reinterpret_cast<uintptr_t>(quorz_ht_search(t.get(), as_key(key)));
        });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * probe.size());
}

void int_lookup_floor(benchmark::State &state, const std::vector<uintptr_t> &ks,
                      const std::vector<uintptr_t> &probe) {
    std::unordered_map<uintptr_t, void *> m;
    for (uintptr_t key : ks) m.emplace(key, as_key(key + 1));
    for (auto _ : state) {
        uintptr_t sum = sum_over(probe, [&](uintptr_t key) {
            auto it = m.find(key);
            return it == m.end() ? 0 : reinterpret_cast<uintptr_t>(it->second);
        });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * probe.size());
}

template <bool Mixed>
void copy_lookup(benchmark::State &state, const std::vector<uintptr_t> &ks,
                 const std::vector<uintptr_t> &probe) {
    ChainTable<Mixed> t(ks);
    for (auto _ : state) {
        uintptr_t sum = sum_over(
            probe, [&](uintptr_t key) { return reinterpret_cast<uintptr_t>(t.find(key)); });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * probe.size());
}

void BM_IntLookup(benchmark::State &state) {
    int_lookup(state, keys().ints, keys().ints_probe);
}
BENCHMARK(BM_IntLookup)->Unit(benchmark::kMillisecond);

void BM_IntLookupFloor(benchmark::State &state) {
    int_lookup_floor(state, keys().ints, keys().ints_probe);
}
BENCHMARK(BM_IntLookupFloor)->Unit(benchmark::kMillisecond);

void BM_IntLookupCopy(benchmark::State &state) {
    copy_lookup<true>(state, keys().ints, keys().ints_probe);
}
BENCHMARK(BM_IntLookupCopy)->Unit(benchmark::kMillisecond);

void BM_IntLookupUnmixed(benchmark::State &state) {
    copy_lookup<false>(state, keys().ints, keys().ints_probe);
}
BENCHMARK(BM_IntLookupUnmixed)->Unit(benchmark::kMillisecond);

// Dense keys 0 .. n-1 (as user-session ids are): the floor's identity hash
// places them in consecutive buckets, which the mixed hash does not.
void BM_SeqIntLookup(benchmark::State &state) {
    int_lookup(state, keys().seq, keys().seq_probe);
}
BENCHMARK(BM_SeqIntLookup)->Unit(benchmark::kMillisecond);

void BM_SeqIntLookupFloor(benchmark::State &state) {
    int_lookup_floor(state, keys().seq, keys().seq_probe);
}
BENCHMARK(BM_SeqIntLookupFloor)->Unit(benchmark::kMillisecond);

void BM_SeqIntLookupCopy(benchmark::State &state) {
    copy_lookup<true>(state, keys().seq, keys().seq_probe);
}
BENCHMARK(BM_SeqIntLookupCopy)->Unit(benchmark::kMillisecond);

void BM_SeqIntLookupUnmixed(benchmark::State &state) {
    copy_lookup<false>(state, keys().seq, keys().seq_probe);
}
BENCHMARK(BM_SeqIntLookupUnmixed)->Unit(benchmark::kMillisecond);

// The integer tables taking turns, pass by pass, so that each ratio
// compares passes run moments apart: on a busy machine the separate
// benchmarks above run minutes apart and drift. The counters are the medians
// of the per-pass ratios to the floor.
template <class Pass>
double seconds(Pass pass) {
    auto start = std::chrono::steady_clock::now();
    pass();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The copy's lookup on the library's table record.
[[gnu::noinline]] void *bare_find(const quorz_hashtable *t, uintptr_t key) {
    uint32_t h = quorz::ht::mix(static_cast<uint32_t>(key));
    for (const quorz_ht_entry *e = t->buckets[h % t->size]; e != nullptr; e = e->next) {
        if (e->hash == h && e->key == as_key(key)) return e->value;
    }
    return nullptr;
}

void int_lookup_turns(benchmark::State &state, const std::vector<uintptr_t> &ks,
                      const std::vector<uintptr_t> &probe) {
    std::unordered_map<uintptr_t, void *> floor;
    for (uintptr_t key : ks) floor.emplace(key, as_key(key + 1));
    quorz::ht::UniqueTable library(build_quorz_int(ks));
    ChainTable<true> copy(ks);
    ChainTable<false> unmixed(ks);
    std::vector<double> lib_ratio, copy_ratio, unmixed_ratio, bare_ratio;
    for (auto _ : state) {
        uintptr_t sum = 0;
        double f = seconds([&] {
            sum += sum_over(probe, [&](uintptr_t key) {
                auto it = floor.find(key);
                return it == floor.end() ? 0 : reinterpret_cast<uintptr_t>(it->second);
            });
        });
        double l = seconds([&] {
            sum += sum_over(probe, [&](uintptr_t key) {
                return reinterpret_cast<uintptr_t>(quorz_ht_search(library.get(), as_key(key)));
            });
        });
        double c = seconds([&] {
            sum += sum_over(
                probe, [&](uintptr_t key) { return reinterpret_cast<uintptr_t>(copy.find(key)); });
        });
        double u = seconds([&] {
            sum += sum_over(probe, [&](uintptr_t key) {
                return reinterpret_cast<uintptr_t>(unmixed.find(key));
            });
        });
        double b = seconds([&] {
            sum += sum_over(probe, [&](uintptr_t key) {
                return reinterpret_cast<uintptr_t>(bare_find(library.get(), key));
            });
        });
        benchmark::DoNotOptimize(sum);
        lib_ratio.push_back(l / f);
        copy_ratio.push_back(c / f);
        unmixed_ratio.push_back(u / f);
        bare_ratio.push_back(b / f);
        state.SetIterationTime(f + l + c + u + b);
    }
    state.counters["library/floor"] = median(lib_ratio);
    state.counters["copy/floor"] = median(copy_ratio);
    state.counters["unmixed/floor"] = median(unmixed_ratio);
    state.counters["bare/floor"] = median(bare_ratio);
}

void BM_IntLookupTurns(benchmark::State &state) {
    int_lookup_turns(state, keys().ints, keys().ints_probe);
}
BENCHMARK(BM_IntLookupTurns)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_SeqIntLookupTurns(benchmark::State &state) {
    int_lookup_turns(state, keys().seq, keys().seq_probe);
}
BENCHMARK(BM_SeqIntLookupTurns)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// Text keys -----------------------------------------------------------------

void BM_TextInsert(benchmark::State &state) {
    const Keys &k = keys();
    for (auto _ : state) {
        quorz_hashtable *t = build_quorz_text(k.texts);
        benchmark::DoNotOptimize(t);
        state.PauseTiming();
        quorz_ht_destroy(t, 0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_TextInsert)->Unit(benchmark::kMillisecond);

// The floor keys on string_view: like the table, it keeps pointers to the
// caller's texts instead of copies.
void BM_TextInsertFloor(benchmark::State &state) {
    const Keys &k = keys();
    for (auto _ : state) {
        auto *m = new std::unordered_map<std::string_view, void *>;
        for (const std::string &key : k.texts) m->emplace(key, m);
        benchmark::DoNotOptimize(m);
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_TextInsertFloor)->Unit(benchmark::kMillisecond);

void BM_TextLookup(benchmark::State &state) {
    const Keys &k = keys();
    quorz::ht::UniqueTable t(build_quorz_text(k.texts));
    for (auto _ : state) {
        uintptr_t hits = sum_over(k.texts_probe, [&](const char *key) {
            return quorz_ht_search(t.get(), key) != nullptr;
        });
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_TextLookup)->Unit(benchmark::kMillisecond);

void BM_TextLookupFloor(benchmark::State &state) {
    const Keys &k = keys();
    std::unordered_map<std::string_view, void *> m;
    for (const std::string &key : k.texts) m.emplace(key, &m);
    for (auto _ : state) {
        // The table measures its texts itself; so does the floor.
        uintptr_t hits = sum_over(k.texts_probe, [&](const char *key) {
            return m.find(std::string_view(key)) != m.end();
        });
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_TextLookupFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
