#include "qyfunc/result_check_tally.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "graph/qycompiler_net_graph.h"
#include "qyfunc/qyfunc.h"

namespace {

// Per tensor: the elements compared at once (a whole tensor), and the sum
// of its slices compared in local memory; it counts the larger, never more
// than the tensor holds.
struct tensor_count {
  uint64_t whole = 0, slices = 0, size = 0;
  uint64_t elements() const { return std::max(whole, size > 0 ? std::min(slices, size) : slices); }
};

struct tally {
  std::mutex lock;
  std::map<std::pair<const void*, int>, tensor_count> tensors;
  std::set<std::pair<const void*, int>> skipped;  // compared nothing
};

bool nothing_compared() {
  // A recording stand-in's comparison entries compare nothing.
  return qycompiler::QYFunc::instance() == nullptr ||
         qycompiler::QYFunc::get_func_ptr("backend_compares_nothing") != nullptr;
}

tally& current() {
  static tally* t = new tally;  // outlives the static destructors
  return *t;
}

}  // namespace

extern "C" {

void qycompiler_result_check_count(const void* graph, int tensor_id, uint64_t elements) {
  if (nothing_compared()) return;
  tally& t = current();
  std::lock_guard<std::mutex> hold(t.lock);
  tensor_count& c = t.tensors[{graph, tensor_id}];
  c.whole = std::max(c.whole, elements);
}

void qycompiler_result_check_tally(uint64_t* tensors, uint64_t* elements) {
  tally& t = current();
  std::lock_guard<std::mutex> hold(t.lock);
  uint64_t sum = 0;
  for (const auto& kv : t.tensors) sum += kv.second.elements();
  if (tensors != nullptr) *tensors = t.tensors.size();
  if (elements != nullptr) *elements = sum;
}

void qycompiler_result_check_tally_reset(void) {
  tally& t = current();
  std::lock_guard<std::mutex> hold(t.lock);
  t.tensors.clear();
  t.skipped.clear();
}

}  // extern "C"

namespace qycompiler {

void count_compared_tensor(NetGraph* graph, const std::map<std::string, const void*>& refs,
                           int tensor_id) {
  if (refs.count(graph->get_tensor_name(tensor_id)) == 0) return;
  {
    tally& t = current();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.skipped.count({graph, tensor_id}) != 0) return;
  }
  int shape[8] = {};
  const int dims = graph->get_tensor_dim_dyn(tensor_id, shape, -1);
  // A scalar (rank 0) holds one element, and the comparison read it.
  uint64_t n = 1;
  for (int d = 0; d < dims && d < 8; ++d) n *= static_cast<uint64_t>(shape[d] > 0 ? shape[d] : 0);
  qycompiler_result_check_count(graph, tensor_id, dims >= 0 ? n : 0);
}

void count_compared_slice(const void* graph, int tensor_id, uint64_t elements,
                          uint64_t tensor_elements) {
  if (nothing_compared()) return;
  tally& t = current();
  std::lock_guard<std::mutex> hold(t.lock);
  tensor_count& c = t.tensors[{graph, tensor_id}];
  c.slices += elements;
  c.size = tensor_elements;
}

void skip_compared_tensor(const void* graph, int tensor_id) {
  tally& t = current();
  std::lock_guard<std::mutex> hold(t.lock);
  t.skipped.insert({graph, tensor_id});
}

}  // namespace qycompiler
