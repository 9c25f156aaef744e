// A table of values by keys that are mostly small numbers: keys the index
// maps to a slot are filed there, by index, any others by hash. Only looked
// up, never walked. reset() forgets every entry and keeps the storage for
// the next use.
//
// `Index` says which keys are filed by index:
//   static bool slot(const Key& key, size_t& slot);  // false: filed by hash
//   using Hash = ...;                                // the hash of the others
// `Slots` keeps the values filed by index: InPlaceSlots holds them in one
// block (small values; a new slot past the end may move them), BoxedSlots
// each on its own, so that an entry stays where it is once made.
#ifndef QYCOMPILER_SMALL_KEY_TABLE_H_
#define QYCOMPILER_SMALL_KEY_TABLE_H_

#include <array>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qycompiler {

template <class Value>
class InPlaceSlots {
 public:
  Value* get(size_t slot) { return slot < made_.size() && made_[slot] ? &values_[slot] : nullptr; }
  // The value in `slot`, set to make() when there was none, and whether it was.
  template <class Make>
  std::pair<Value*, bool> make(size_t slot, Make make) {
    if (slot >= made_.size()) {
      made_.resize(slot + 1, 0);
      values_.resize(slot + 1);
    }
    if (made_[slot]) return {&values_[slot], false};
    made_[slot] = 1;
    values_[slot] = make();
    return {&values_[slot], true};
  }
  void forget(size_t slot) { made_[slot] = 0; }

 private:
  std::vector<Value> values_;
  std::vector<char> made_;
};

// The boxes are kept in pages of kPage, made when a slot in them is first
// filed: a wide index (one slot range per id of a large net) costs a pointer
// per page, not per slot, where few of its slots are used.
template <class Value>
class BoxedSlots {
 public:
  Value* get(size_t slot) {
    const size_t page = slot / kPage;
    if (page >= pages_.size() || !pages_[page]) return nullptr;
    return (*pages_[page])[slot % kPage].get();
  }
  template <class Make>
  std::pair<Value*, bool> make(size_t slot, Make make) {
    const size_t page = slot / kPage;
    if (page >= pages_.size()) pages_.resize(page + 1);
    if (!pages_[page]) pages_[page].reset(new Page());
    std::unique_ptr<Value>& box = (*pages_[page])[slot % kPage];
    if (box) return {box.get(), false};
    box.reset(new Value(make()));
    return {box.get(), true};
  }
  void forget(size_t slot) { (*pages_[slot / kPage])[slot % kPage].reset(); }

 private:
  static constexpr size_t kPage = 16;
  using Page = std::array<std::unique_ptr<Value>, kPage>;
  std::vector<std::unique_ptr<Page>> pages_;
};

template <class Key, class Value, class Index, template <class> class Slots = InPlaceSlots>
class SmallKeyTable {
 public:
  // The value of `key`, or null when none was made.
  Value* find(const Key& key) {
    size_t slot = 0;
    if (Index::slot(key, slot)) return slots_.get(slot);
    const auto it = other_.find(key);
    return it == other_.end() ? nullptr : &it->second;
  }
  // The value of `key`, made (value-initialised) when there is none.
  Value& operator[](const Key& key) {
    size_t slot = 0;
    if (!Index::slot(key, slot)) return other_[key];
    return *file(slot, [] { return Value(); }).first;
  }
  // The value of `key`, set to `value` when there was none, and whether it was.
  std::pair<Value*, bool> emplace(const Key& key, const Value& value) {
    size_t slot = 0;
    if (!Index::slot(key, slot)) {
      const auto made = other_.emplace(key, value);
      return {&made.first->second, made.second};
    }
    return file(slot, [&value] { return value; });
  }
  // Forgets every entry; the storage stays.
  void reset() {
    for (size_t slot : filed_) slots_.forget(slot);
    filed_.clear();
    other_.clear();
  }

 private:
  template <class Make>
  std::pair<Value*, bool> file(size_t slot, Make make) {
    const std::pair<Value*, bool> made = slots_.make(slot, make);
    if (made.second) filed_.push_back(slot);
    return made;
  }

  Slots<Value> slots_;
  std::vector<size_t> filed_;  // the slots made since the last reset
  std::unordered_map<Key, Value, typename Index::Hash> other_;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_SMALL_KEY_TABLE_H_
