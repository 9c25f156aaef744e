#include "layers/movement/qycompiler_chshiftlayer.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_chshiftlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(),
            "layer_id:%d, a channel shift needs an input and an output", id);
  const GraphEdge* in = net_graph->insert_host2device_layer_for_input(ins[0], id);
  GraphEdge* out = outs[0];
  out->set_shape(in->param.shape, in->param.dims);
  out->set_data_type(in->get_data_type());
  out->set_type(in->get_type());
  return true;
}

// The chips with a generator have classes of their own.
void qycompiler_chshiftlayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

void qycompiler_chshiftlayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown layer process!";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_chshiftLayer() {
  return std::make_shared<qycompiler_chshiftlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_CHSHIFT, Creator_qycompiler_chshiftLayer);

}  // namespace qycompiler
