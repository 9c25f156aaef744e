#include "layers/host/qycompiler_device2hostlayer.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

bool qycompiler_device2hostlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(!ins.empty() && !outs.empty(),
            "layer_id:%d, a device-to-host transfer needs an input and an output", id);
  const GraphEdge* in = ins[0];
  QY_ASSERT(in->is_neuron());
  GraphEdge* out = outs[0];
  out->set_type(QYNET_NEURON_SHAPE);
  out->set_data_type(in->get_data_type());
  out->set_shape(in->param.shape, in->param.dims);
  if (in->has_host_data()) {
    out->param.host_mem = in->param.host_mem;
  } else {
    const int n = out->get_elem_num();
    out->param.host_mem.raw_assign(nullptr, n, out->get_data_type());
    if (out->is(DTYPE_INT32)) {
      for (int i = 0; i < n; ++i) out->param.host_mem.int_data()[i] = 1;
    }
  }
  out->param.const_flag = 0;
  return true;
}

void qycompiler_device2hostlayer::global_layer_proc() {
  QY_ASSERT(0, "Not support normal tensor to shape tensor for static compilation");
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_device2hostLayer() {
  return std::make_shared<qycompiler_device2hostlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_DEVICE2HOST, Creator_qycompiler_device2hostLayer);

}  // namespace qycompiler
