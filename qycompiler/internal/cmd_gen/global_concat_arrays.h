// The argument arrays of the chips' global concat kernels, gathered from the
// graph the same way for the QY7102 and the QY7104.
#ifndef QYCOMPILER_CMD_GEN_GLOBAL_CONCAT_ARRAYS_H_
#define QYCOMPILER_CMD_GEN_GLOBAL_CONCAT_ARRAYS_H_

#include <cstdint>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"

namespace qycompiler {

struct global_concat_arrays {
  std::vector<uint64_t> addrs;  // 0 for an input its producer wrote into the output
  std::vector<int> shapes;      // 8 extents per input
  std::vector<int> flags;       // store-by-concat-way flag per input
  int out_shape[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int out_dims = 0;
  uint64_t out_addr = 0;

  int (*shape_rows())[8] { return reinterpret_cast<int(*)[8]>(shapes.data()); }
};

inline global_concat_arrays collect_global_concat_arrays(const NetGraph* graph,
                                                         const std::vector<int>& in_tensors,
                                                         const std::vector<int>& out_tensors) {
  QY_ASSERT(!in_tensors.empty() && !out_tensors.empty(), "concat of %d inputs to %d outputs",
            static_cast<int>(in_tensors.size()), static_cast<int>(out_tensors.size()));
  global_concat_arrays a;
  const size_t k = in_tensors.size();
  a.addrs.assign(k, 0);
  a.shapes.assign(k * 8, 0);
  a.flags.assign(k, 0);
  for (size_t i = 0; i < k; ++i) {
    const int id = in_tensors[i];
    a.flags[i] = graph->get_tensor_param(id).st_by_concatway_flag;
    if (a.flags[i] == 0) a.addrs[i] = graph->get_tensor_global_mem(id)->address;
    graph->get_tensor_dim(id, &a.shapes[i * 8], 8, false);
  }
  const int out = out_tensors[0];
  a.out_dims = graph->get_tensor_shape_size(out);
  QY_ASSERT(a.out_dims >= 0 && a.out_dims <= 8, "concat output of %d dims", a.out_dims);
  if (a.out_dims > 0) graph->get_tensor_dim(out, a.out_shape, a.out_dims, false);
  a.out_addr = graph->get_tensor_global_mem(out)->address;
  return a;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_GLOBAL_CONCAT_ARRAYS_H_
