// The converter registry every front end keeps: a key (the operator type or
// node kind the model names) to the factory of its converter. Converter units
// fill it from static registration objects before main runs, in no fixed
// order; a key is taken once and the listing is ascending by key.
//
// The front end owns the one instance (a function-local static defined in
// its library, so a plug-in loaded later registers into the same table) and
// its registration class, which says what a refused key prints:
//
//   Registry<std::string, OpFactory>& getOpMap() {
//     static Registry<std::string, OpFactory> ops;
//     return ops;
//   }
//   OpReg::OpReg(const std::string& type, OpFactory factory) {
//     if (!getOpMap().add(type, std::move(factory))) <the front end's line>;
//   }
#ifndef QY_TOOLS_COMMON_REGISTRY_H_
#define QY_TOOLS_COMMON_REGISTRY_H_

#include <cstddef>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

namespace qy_common {

template <typename Key, typename Factory>
class Registry {
 public:
  using key_type = Key;
  using factory_type = Factory;
  using const_iterator = typename std::map<Key, Factory>::const_iterator;

  // Takes the key; false, with the first factory kept, when it is taken.
  bool add(const Key& key, Factory factory) {
    return entries_.emplace(key, std::move(factory)).second;
  }

  // The key's factory; null for a key never added.
  const Factory* find(const Key& key) const {
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
  }

  bool contains(const Key& key) const { return entries_.count(key) > 0; }
  std::size_t count(const Key& key) const { return entries_.count(key); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Ascending by key.
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  std::vector<Key> keys() const {
    std::vector<Key> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
  }

  // Every key on its own line, ascending; the stream is flushed.
  void list(std::ostream& out) const {
    for (const auto& entry : entries_) out << entry.first << "\n";
    out.flush();
  }

 private:
  std::map<Key, Factory> entries_;
};

}  // namespace qy_common

#endif  // QY_TOOLS_COMMON_REGISTRY_H_
