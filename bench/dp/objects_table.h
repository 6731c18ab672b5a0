// The list the bulk object benchmarks serve: kObjectEntries entries of
// kObjectLeaves leaves each, a name, two 64-bit counters beyond 32 bits, an
// MTU and a flag.
#pragma once

#include <quorz/quorz.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr int kObjectEntries = 100000;
constexpr int kObjectLeaves = 5;

struct ObjectTable {
    std::vector<std::string> names;
    std::vector<quorz_value_t> values;
    ObjectTable()
        : names(kObjectEntries), values(static_cast<std::size_t>(kObjectEntries) * kObjectLeaves) {
        for (int i = 0; i < kObjectEntries; ++i) {
            auto at = static_cast<std::size_t>(i);
            names[at] = "ge-0/" + std::to_string(i / 48) + "/" + std::to_string(i % 48);
            quorz_value_t *v = &values[at * kObjectLeaves];
            const std::string &name = names[at];
            v[0].type = C_BUF;
            v[0].val.buf.size = static_cast<uint32_t>(name.size());
            v[0].val.buf.ptr = reinterpret_cast<unsigned char *>(const_cast<char *>(name.data()));
            v[1].type = C_UINT64;
            v[1].val.u64 = (1ULL << 40) + static_cast<uint64_t>(i) * 7919;
            v[2].type = C_UINT64;
            v[2].val.u64 = (1ULL << 52) + static_cast<uint64_t>(i) * 104729;
            v[3].type = C_UINT32;
            v[3].val.u32 = 9000;
            v[4].type = C_BOOL;
            v[4].val.boolean = i % 3 != 0;
        }
    }
    // The objects of entries start..start + n - 1, each naming the next
    // entry, then (when they reach the end of the list) a last object
    // without values.
    void batch(int start, int n, std::vector<quorz_next_object> &objs) const {
        objs.assign(static_cast<std::size_t>(n), quorz_next_object{});
        for (int k = 0; k < n; ++k) {
            auto &o = objs[static_cast<std::size_t>(k)];
            o.v = const_cast<quorz_value_t *>(
                &values[static_cast<std::size_t>(start + k) * kObjectLeaves]);
            o.n = kObjectLeaves;
            o.next = start + k + 1;
        }
        if (start + n == kObjectEntries) objs.push_back({nullptr, 0, -1});
    }
};

inline const ObjectTable &object_table() {
    static const ObjectTable t;
    return t;
}

}  // namespace bench
