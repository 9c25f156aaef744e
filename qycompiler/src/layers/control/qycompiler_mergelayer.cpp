#include "layers/control/qycompiler_mergelayer.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_mergelayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!outs.empty(), "layer_id=%d has no output", id);
  // The first strictly largest input wins; empty inputs never do.
  const GraphEdge* best = nullptr;
  int64_t best_count = 0;
  for (const GraphEdge* t : ins) {
    if (t->is(QYNET_TENSOR_UNKNOWN)) continue;
    int64_t count = 1;
    for (int i = 0; i < t->param.dims; ++i) count *= t->param.shape[i];
    if (count > best_count) {
      best = t;
      best_count = count;
    }
  }
  if (best == nullptr) return false;
  GraphEdge* out = outs[0];
  out->param = best->param;
  // A merged value is chosen at run time, never a compile-time constant.
  out->param.const_flag = 0;
  out->param.tensor_type = is_COEFF(best->get_type()) ? QYNET_NEURON : best->get_type();
  return true;
}

// value-initialised: every member starts zeroed
static std::shared_ptr<qycompiler_layer> Creator_qycompiler_mergeLayer() {
  return std::make_shared<qycompiler_mergelayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_MERGE, Creator_qycompiler_mergeLayer);

}  // namespace qycompiler
