#include "layers/movement/qycompiler_outputlayer.h"

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_outputlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(), "layer_id=%d needs an input and an output", id);
  outs[0]->param = ins[0]->param;
  return true;
}

void qycompiler_outputlayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d should not be local layer!", layer_id);
}

void qycompiler_outputlayer::global_layer_proc() {
  // The output already lives in its input's memory (the QY5180's class
  // refuses it).
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_outputLayer() {
  return std::make_shared<qycompiler_outputlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_OUTPUT, Creator_qycompiler_outputLayer);

}  // namespace qycompiler
