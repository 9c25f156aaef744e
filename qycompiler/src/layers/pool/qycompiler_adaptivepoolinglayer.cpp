#include "layers/pool/qycompiler_adaptivepoolinglayer.h"

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_adaptivepoolinglayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  // The output is [N, C, pooled_h, pooled_w]: only 4-D inputs fit it.
  QY_ASSERT(ins[0]->param.dims == 4, "layer_id=%d: input dims:%d should be 4", id,
            ins[0]->param.dims);
  const adaptivepooling_layer_param& p =
      net_graph->get_layer_param(id).layer_param_u.adaptivepooling_param;
  const int shape[4] = {ins[0]->param.shape[0], ins[0]->param.shape[1], p.pooled_h, p.pooled_w};
  for (GraphEdge* o : outs) {
    o->set_shape(shape, ins[0]->param.dims);
    o->set_type(ins[0]->get_type());
    o->set_data_type(ins[0]->get_data_type());
  }
  return true;
}

void qycompiler_adaptivepoolinglayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

// The chips with a generator have classes of their own.
void qycompiler_adaptivepoolinglayer::global_layer_proc() { QY_FATAL_NO_TRACE("unkown QY TPU"); }

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_adaptivepoolingLayer() {
  return std::make_shared<qycompiler_adaptivepoolinglayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_ADAPTIVEPOOLING,
                          Creator_qycompiler_adaptivepoolingLayer);

}  // namespace qycompiler
