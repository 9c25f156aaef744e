#include "layers/resize/qycompiler_upsamplemasklayer.h"

#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_upsamplemasklayer::tensor_inference(int id) {
  const GraphEdge* in_tensor = net_graph->get_layer_input_edges(id).at(0);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  QY_ASSERT((in_tensor->param.dims) == (4), "in_tensor->param.dims=%d vs 4=%d",
            in_tensor->param.dims, 4);
  const upsamplemask_layer_param& p =
      net_graph->get_layer_param(id).layer_param_u.upsamplemask_param;
  const int* s = in_tensor->param.shape;
  const int shape[4] = {s[0], s[1], s[2] * p.size_h, s[3] * p.size_w};
  out->set_type(QYNET_NEURON);
  out->set_data_type(in_tensor->get_data_type());
  out->set_shape(shape, 4);
  return true;
}

void qycompiler_upsamplemasklayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

// Only the QY7104 and QY7104X classes have kernels; elsewhere the layer
// would be compiled without its computation, so stop.
void qycompiler_upsamplemasklayer::global_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d: QYNET_UPSAMPLEMASK is not supported on this chip", layer_id);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_upsamplemaskLayer() {
  return std::make_shared<qycompiler_upsamplemasklayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_UPSAMPLEMASK, Creator_qycompiler_upsamplemaskLayer);

}  // namespace qycompiler
