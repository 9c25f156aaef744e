// Shared arithmetic of the tensor classes' local-memory sizes.
#ifndef QYCOMPILER_TENSOR_INTERNAL_H_
#define QYCOMPILER_TENSOR_INTERNAL_H_

#include <cstdint>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_net_config.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {
namespace tensor_size {

inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
inline int64_t align(int64_t x, int64_t m) { return ceil_div(x, m) * m; }

inline int bytes(DATA_TYPE_T t) { return TPUInfo::get_data_byte_size(t); }

// The first consumer of a tensor, or null.
inline GraphNode* first_consumer(const NetGraph* g, int tensor_id) {
  const std::vector<GraphNode*>& dst = g->get_tensor_by_id(tensor_id)->get_dst_layers();
  return dst.empty() ? nullptr : dst[0];
}

// A coefficient-neuron or constant tensor may stay resident in local memory
// when it is one row (N 1, height 1) that width slicing cannot cut, or
// one element wide.
inline int hold_single_row(const NetGraph* g, int tensor_id, int ts_idx) {
  if (g->get_tensor_nums(tensor_id) != 1 || g->get_tensor_height(tensor_id, GROUP_NORMAL) != 1) {
    return -1;
  }
  if (use_w_split_optimize && g->get_tensor_width(tensor_id, GROUP_NORMAL) != 1) return -1;
  return ts_idx;
}

}  // namespace tensor_size
}  // namespace qycompiler

// Defines the creator of one tensor class with its type name.
#define QY_TENSOR_CREATOR(creator, cls, type_name)                    \
  static std::shared_ptr<::qycompiler::qycompiler_tensor> creator() { \
    return std::make_shared<cls>(type_name);                          \
  }

#endif  // QYCOMPILER_TENSOR_INTERNAL_H_
