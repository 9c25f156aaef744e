#include "layers/movement/qycompiler_identitylayer.h"

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_identitylayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(), "layer_id=%d needs an input and an output", id);
  outs[0]->param = ins[0]->param;
  return true;
}

void qycompiler_identitylayer::global_layer_proc() { QY_ASSERT(0, "You should not be here"); }

// value-initialised: every member starts zeroed
static std::shared_ptr<qycompiler_layer> Creator_qycompiler_identityLayer() {
  return std::make_shared<qycompiler_identitylayer>();
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_enterLayer() {
  return std::make_shared<qycompiler_identitylayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_IDENTITY, Creator_qycompiler_identityLayer);
REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_ENTER, Creator_qycompiler_enterLayer);

}  // namespace qycompiler
