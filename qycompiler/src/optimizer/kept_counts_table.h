// A table of values by keys of three small numbers (an id and two kinds),
// as the kept cycle counts use it: keys whose numbers are small and not
// negative are filed by index, any others by hash. Only looked up, never
// walked; an entry stays where it is once made.
#ifndef QYCOMPILER_KEPT_COUNTS_TABLE_H_
#define QYCOMPILER_KEPT_COUNTS_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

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

// Ids below kDenseIds and kinds below kDenseKinds are filed by index.
constexpr int kDenseIds = 1 << 14;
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

template <class Key, class Value>
class KeptCountsTable {
 public:
  // The value of `key`, or null when none was made.
  Value* find(const Key& key) {
    size_t slot = 0;
    if (dense_slot(key, slot)) return slot < dense_.size() ? dense_[slot].get() : nullptr;
    const auto it = other_.find(key);
    return it == other_.end() ? nullptr : &it->second;
  }
  // The value of `key`, made (value-initialised) when there is none.
  Value& operator[](const Key& key) {
    size_t slot = 0;
    if (!dense_slot(key, slot)) return other_[key];
    if (slot >= dense_.size()) dense_.resize(slot + 1);
    if (!dense_[slot]) dense_[slot].reset(new Value());
    return *dense_[slot];
  }

 private:
  std::vector<std::unique_ptr<Value>> dense_;
  std::unordered_map<Key, Value, ThreeNumberHash> other_;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_KEPT_COUNTS_TABLE_H_
