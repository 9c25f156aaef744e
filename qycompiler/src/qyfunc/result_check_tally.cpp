/*
 * Keeps a process-wide count of the tensors that were compared with reference data and of their
 * elements. count_compared_tensor derives the element count from the shape and passes it to the C
 * entry point, which adds it under the lock that reading and resetting also take.
 */
#include "qyfunc/result_check_tally.h"

#include <mutex>
#include <set>
#include <utility>

#include "graph/qycompiler_net_graph.h"
#include "qyfunc/qyfunc.h"

namespace {

struct tally {
  std::mutex lock;
  std::set<std::pair<const void*, int>> tensors;
  uint64_t elements = 0;
};

tally& current() {
  static tally* t = new tally;  // outlives the static destructors
  return *t;
}

}  // namespace

extern "C" {

void qycompiler_result_check_count(const void* graph, int tensor_id, uint64_t elements) {
  // A recording stand-in's comparison entries compare nothing.
  if (qycompiler::QYFunc::instance() == nullptr ||
      qycompiler::QYFunc::get_func_ptr("backend_compares_nothing") != nullptr)
    return;
  tally& t = current();
  std::lock_guard<std::mutex> hold(t.lock);
  // A repeated pair adds nothing: tensor 5 of one graph, counted twice with 100 elements, gives 1
  // tensor and 100 elements.
  if (t.tensors.insert({graph, tensor_id}).second) t.elements += elements;
}

void qycompiler_result_check_tally(uint64_t* tensors, uint64_t* elements) {
  tally& t = current();
  std::lock_guard<std::mutex> hold(t.lock);
  // Both numbers are read under one lock, so they belong together; either pointer may be null.
  if (tensors != nullptr) *tensors = t.tensors.size();
  if (elements != nullptr) *elements = t.elements;
}

void qycompiler_result_check_tally_reset(void) {
  tally& t = current();
  std::lock_guard<std::mutex> hold(t.lock);
  t.tensors.clear();
  t.elements = 0;
}

}  // extern "C"

namespace qycompiler {

void count_compared_tensor(NetGraph* graph, const std::map<std::string, const void*>& refs,
                           int tensor_id) {
  if (refs.count(graph->get_tensor_name(tensor_id)) == 0) return;
  int shape[8] = {};
  const int dims = graph->get_tensor_dim_dyn(tensor_id, shape, -1);
  uint64_t n = 1;
  // Shape {2, 3, 4} gives 24; a zero or negative dimension makes the product 0.
  for (int d = 0; d < dims && d < 8; ++d) n *= static_cast<uint64_t>(shape[d] > 0 ? shape[d] : 0);
  // Without dimensions n would still be its starting 1, so 0 is passed instead.
  qycompiler_result_check_count(graph, tensor_id, dims > 0 ? n : 0);
}

}  // namespace qycompiler
