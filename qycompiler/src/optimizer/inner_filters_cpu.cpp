// Rules over host CPU layers: a gather whose indices form an increasing
// arithmetic progression becomes a strided slice the chip runs itself.
#include <vector>

#include "graph/qycompiler_basics.h"
#include "optimizer/inner_filters.h"
#include "qycompiler_log.h"
#include "qycpu_params.h"

namespace qycompiler {

namespace {

// The int32 indices held by a constant index tensor, or by the stored
// constant of its SHAPE_CONST producer.
std::vector<int32_t> constant_indices(const GraphEdge* indices) {
  const GraphEdge* holder = indices;
  if (!holder->has_host_data() && !indices->in->ins.empty()) holder = indices->in->ins[0];
  const HostMem& m = holder->param.host_mem;
  if (m.data_type() != DTYPE_INT32 || m.int_data() == nullptr) return {};
  const size_t n = m.mem_size() / sizeof(int32_t);
  return std::vector<int32_t>(m.int_data(), m.int_data() + n);
}

}  // namespace

bool qy_filter_cpu_gather(Graph* /*graph*/, GraphNode* layer) {
  if (!layer->is(CPU_GATHER) || layer->ins.size() != 2 || layer->outs.empty()) return false;
  GraphEdge* indices = layer->ins[1];
  GraphNode* producer = indices->in;
  if (producer == nullptr || indices->param.dims != 1) return false;
  const int n = layer->ins[0]->param.dims;
  int a = layer->cpu_param<cpu_gather>(nullptr)->axis;
  if (a < 0) a += n;
  if (n < 1 || n > 8 || a < 0 || a >= n) return false;
  // Computed index ranges stay on the host.
  if (!producer->is(QYNET_SHAPE_CONST)) return false;

  const std::vector<int32_t> v = constant_indices(indices);
  const int m = static_cast<int>(v.size());
  if (m == 0) return false;
  const int64_t extent = layer->ins[0]->param.shape[a];
  const int64_t begin = v[0];
  const int64_t stride = m == 1 ? 1 : static_cast<int64_t>(v[1]) - v[0];
  const int64_t end = static_cast<int64_t>(v[m - 1]) + 1;
  int64_t previous = -1;
  for (int j = 0; j < m; ++j) {
    if (v[j] != begin + j * stride) return false;
    // Every index lies on the axis, and the normalised ones still ascend:
    // (-1, 0) is no slice.
    const int64_t at = v[j] < 0 ? v[j] + extent : v[j];
    if (at < 0 || at >= extent || at <= previous) return false;
    previous = at;
  }
  if (stride <= 0) return false;

  stride_slice_layer_param s = stride_slice_layer_param();
  s.shape_size = n;
  const int all = (1 << n) - 1;
  s.begin_mask = all & ~(1 << a);
  s.end_mask = all & ~(1 << a);
  for (int i = 0; i < n; ++i) s.stride[i] = 1;
  // An end of 0 runs to the end of the axis: a single index -1.
  if (end == 0) s.end_mask |= 1 << a;
  s.begin_index[a] = static_cast<int32_t>(begin);
  s.end_index[a] = static_cast<int32_t>(end);
  s.stride[a] = static_cast<int32_t>(stride);

  layer->set_cpu_param(nullptr, 0);
  layer->param.layer_type = QYNET_STRIDESLICE;
  layer->param.layer_param_u.stride_slice_param = s;
  layer->remove_input(1);
  const tensor_param old_param = layer->outs[0]->param;
  layer->shape_infer();
  QY_ASSERT(tensor_param_has_same_shape(old_param, layer->outs[0]->param));
  return true;
}

}  // namespace qycompiler
