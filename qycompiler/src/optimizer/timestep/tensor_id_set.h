// A set of tensor ids that is emptied and filled again for every group a
// search checks: ids from 0 up to a bound are marks in a vector, any others
// sit in a tree; clear() keeps the storage and unmarks only what was marked.
#ifndef QYCOMPILER_TENSOR_ID_SET_H_
#define QYCOMPILER_TENSOR_ID_SET_H_

#include <set>
#include <vector>

namespace qycompiler {

class TensorIdSet {
 public:
  static constexpr int kMarkedIds = 1 << 20;  // ids below it are marks

  void clear() {
    for (int id : marked_) mark_[id] = 0;
    marked_.clear();
    others_.clear();
  }
  bool contains(int id) const {
    if (id >= 0 && id < kMarkedIds)
      return static_cast<size_t>(id) < mark_.size() && mark_[id] != 0;
    return others_.count(id) != 0;
  }
  void insert(int id) {
    if (id < 0 || id >= kMarkedIds) {
      others_.insert(id);
      return;
    }
    if (static_cast<size_t>(id) >= mark_.size()) mark_.resize(id + 1, 0);
    if (mark_[id] == 0) marked_.push_back(id);
    mark_[id] = 1;
  }

 private:
  std::vector<char> mark_;
  std::vector<int> marked_;
  std::set<int> others_;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_TENSOR_ID_SET_H_
