// The keys already seen in one table while reading or checking it: rule
// indexes and user and group names must each be unique in their table.
#ifndef QUORZ_BRIDGE_AAA_KEYS_H
#define QUORZ_BRIDGE_AAA_KEYS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorz::aaa {

// A set of at most Cap keys (a table's capacity), filled without an
// allocation per key: open addressing over twice as many slots, so a probe
// always ends at a free slot. Key is uint32_t or a std::string_view whose
// bytes outlive the set.
template <class Key, std::size_t Cap>
class SeenKeys {
  public:
    SeenKeys() : keys_(kSlots), used_(kSlots, 0) {}

    // Adds key; false when it is there already. At most Cap keys are added.
    bool insert(Key key) {
        for (std::size_t i = slot_of(key);; i = (i + 1) & (kSlots - 1)) {
            if (!used_[i]) {
                used_[i] = 1;
                keys_[i] = key;
                return true;
            }
            if (keys_[i] == key) return false;
        }
    }

  private:
    static constexpr std::size_t kSlots = std::bit_ceil(2 * Cap);

    static std::size_t slot_of(Key key) {
        uint64_t h;
        if constexpr (std::is_same_v<Key, uint32_t>) {
            h = key;
        } else {
            h = std::hash<Key>{}(key);
        }
        // Spread keys that differ only in their high bits, like rule indexes
        // that are multiples of a power of two.
        return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 32) & (kSlots - 1);
    }

    std::vector<Key> keys_;
    std::vector<uint8_t> used_;
};

}  // namespace quorz::aaa

#endif
