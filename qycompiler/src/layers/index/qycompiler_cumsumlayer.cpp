#include "layers/index/qycompiler_cumsumlayer.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_cumsumlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  if (!ins.empty()) net_graph->insert_host2device_layer_for_input(ins[0], id);
  return false;
}

void qycompiler_cumsumlayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown layer process!";
  exit(-1);
}

// The chips with a generator have classes of their own.
void qycompiler_cumsumlayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_cumsumLayer() {
  return std::make_shared<qycompiler_cumsumlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_CUMSUM, Creator_qycompiler_cumsumLayer);

}  // namespace qycompiler
