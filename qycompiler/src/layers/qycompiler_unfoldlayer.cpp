#include "layers/qycompiler_unfoldlayer.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "cmd_gen/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc_7104.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

bool qycompiler_unfoldlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  const unfold_layer_param& param = net_graph->get_layer_param(id).layer_param_u.unfold_param;
  QY_ASSERT(ins[0]->get_data_type() == DTYPE_FP32,
            "layer_id: %d, input_edges ins[0] data_type:%d  should be DTYPE_FP32: 0", id,
            ins[0]->get_data_type());
  QY_ASSERT(param.axis >= 0 && param.axis < ins[0]->param.dims,
            "layer_id: %d,0 <= axis:%d < ins[0] dims:%d", id, param.axis, ins[0]->param.dims);
  const int* input_shape = ins[0]->param.shape;
  QY_ASSERT(param.size <= input_shape[param.axis],
            "layer_id: %d, param.size:%d < input_shape[param.axis]:%d, param.axis:%d", id,
            param.size, input_shape[param.axis], param.axis);
  QY_ASSERT(param.step > 0, "layer_id: %d, param.step:%d", id, param.step);
  const int dims = ins[0]->param.dims;
  int shape[MAX_SHAPE_DIMS + 1];
  for (int i = 0; i < dims; ++i) shape[i] = input_shape[i];
  shape[param.axis] = (input_shape[param.axis] - param.size) / param.step + 1;
  shape[dims] = param.size;
  out->set_shape(shape, dims + 1);
  out->set_data_type(ins[0]->get_data_type());
  out->set_type(ins[0]->get_type());
  return true;
}

void qycompiler_unfoldlayer::global_layer_proc() {
  switch (TPUInfo::get_qytpu_arch()) {
    case QY7102:
    case QY5180:
      // No kernel on these chips: stop rather than compile without the layer.
      QY_FATAL_NO_TRACE("Unfold layer is not supported on this backend yet!");
    case QY7104:
      qy7104_global_unfold_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
      return;
    default:
      QY_FATAL_NO_TRACE("Unkown QY TPU!");
  }
}

// The kernel sizes its own scratch area; only the QY7104 backend has it, so
// the other chips ask for nothing.
void qycompiler_unfoldlayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  if (TPUInfo::get_qytpu_arch() != QY7104) return;
  const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  int shape[MAX_SHAPE_DIMS];
  const int dims = in->get_dim(shape, 0, false);
  const unfold_layer_param& p = net_graph->get_layer_param(id).layer_param_u.unfold_param;
  QYFunc7104* backend = dynamic_cast<QYFunc7104*>(QYFunc::instance());
  QY_ASSERT(backend != nullptr, "layer_id:%d, the QY7104 backend is not bound", id);
  uint64_t size = 0;
  backend->dl_nodechip_unfold(0, dims, shape, p.axis, p.size, p.step, 0, &size, 0, nullptr);
  info.size = size;
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_unfoldLayer() {
  return std::make_shared<qycompiler_unfoldlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_UNFOLD, Creator_qycompiler_unfoldLayer);

}  // namespace qycompiler
