// A table of values by keys of three small numbers (an id and two kinds),
// as the kept cycle counts use it: keys whose numbers are small and not
// negative are filed by index, any others by hash. Only looked up, never
// walked, never reset; an entry stays where it is once made.
#ifndef QYCOMPILER_KEPT_COUNTS_TABLE_H_
#define QYCOMPILER_KEPT_COUNTS_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "optimizer/timestep/small_key_table.h"

namespace qycompiler {

struct ThreeNumberHash {
  template <class A, class B, class C>
  size_t operator()(const std::tuple<A, B, C>& k) const {
    uint64_t h = static_cast<uint32_t>(std::get<0>(k));
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(std::get<1>(k));
    h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(std::get<2>(k));
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// Ids below kDenseIds and kinds below kDenseKinds are filed by index. The
// range covers the ids of nets of a million layers: hashed ids, spread over
// the buckets, missed the caches more the more layers a net has.
constexpr int kDenseIds = 1 << 20;
constexpr int kDenseKinds = 8;

inline bool dense_slot(const std::tuple<int, int, bool>& k, size_t& slot) {
  const int id = std::get<0>(k), kind = std::get<1>(k);
  if (id < 0 || id >= kDenseIds || kind < 0 || kind >= kDenseKinds) return false;
  slot = (static_cast<size_t>(id) * kDenseKinds + kind) * 2 + (std::get<2>(k) ? 1 : 0);
  return true;
}

inline bool dense_slot(const std::tuple<int, int, int>& k, size_t& slot) {
  const int id = std::get<0>(k), a = std::get<1>(k), b = std::get<2>(k);
  if (id < 0 || id >= kDenseIds || a < 0 || a >= kDenseKinds || b < 0 || b >= kDenseKinds)
    return false;
  slot = (static_cast<size_t>(id) * kDenseKinds + a) * kDenseKinds + b;
  return true;
}

// The slots of keys of three small numbers; the others are hashed.
struct KeptCountsIndex {
  using Hash = ThreeNumberHash;
  template <class Key>
  static bool slot(const Key& key, size_t& slot) {
    return dense_slot(key, slot);
  }
};

// The kept counts stay where they are once made: they are boxed.
template <class Key, class Value>
using KeptCountsTable = SmallKeyTable<Key, Value, KeptCountsIndex, BoxedSlots>;

}  // namespace qycompiler

#endif  // QYCOMPILER_KEPT_COUNTS_TABLE_H_
