// Where a movement layer's output elements come from in its input.
#include "graph/moved_source.h"

#include <cstdint>

#include "graph/qycompiler_net_graph.h"

namespace qycompiler {

bool keeps_dense_order(const GraphNode* layer) {
  return layer->is(QYNET_RESHAPE) || layer->is(QYNET_SQUEEZE_DIM) ||
         layer->is(QYNET_EXPAND_DIM) || layer->is(QYNET_FLATTEN);
}

moved_source moved_source_of(NetGraph* graph, const GraphNode* layer) {
  moved_source m;
  if (layer == nullptr || layer->ins.size() != 1 || layer->outs.size() != 1 ||
      layer->ins[0]->get_elem_num() != layer->outs[0]->get_elem_num())
    return m;
  if (keeps_dense_order(layer)) {
    m.ok = true;
    return m;
  }
  if (!layer->is(QYNET_TRANSPOSE)) return m;
  int id[8];
  const int D = graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, -1);
  if (D < 1 || D > 8 || graph->get_tensor_dim_dyn(layer->outs[0]->get_id(), m.od, -1) != D)
    return m;
  const int* order = layer->param.layer_param_u.transpose_param.order;
  int64_t stride[8];
  bool used[8] = {};
  int64_t step = 1;
  for (int a = D - 1; a >= 0; --a) stride[a] = step, step *= id[a];
  for (int a = 0; a < D; ++a) {
    const int o = order[a] < 0 ? order[a] + D : order[a];
    if (o < 0 || o >= D || used[o] || m.od[a] != id[o]) return m;
    used[o] = true;
    m.from[a] = stride[o];
  }
  m.D = D;
  m.ok = true;
  return m;
}

}  // namespace qycompiler
