#include "layers/movement/qycompiler_reverselayer.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_reverselayer::tensor_inference(int id) {
  GraphNode* layer = net_graph->get_layer_by_id(id);
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(), "layer_id:%d, a reverse needs an input and an output",
            id);
  if (ins[0]->is(QYNET_NEURON_SHAPE)) {
    // "axis" stays the first parameter word, where the shape reverse reads it.
    layer->param.layer_type = QYNET_SHAPE_REVERSE;
    net_graph->layer_inference(id);
    return true;
  }
  GraphEdge* out = outs[0];
  out->param = ins[0]->param;
  out->set_type(QYNET_NEURON);
  out->param.const_flag = 0;
  return true;
}

// The chips with a generator have classes of their own.
void qycompiler_reverselayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

void qycompiler_reverselayer::local_layer_proc() { QY_ASSERT(0); }

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_reverseLayer() {
  return std::make_shared<qycompiler_reverselayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_REVERSE, Creator_qycompiler_reverseLayer);

}  // namespace qycompiler
