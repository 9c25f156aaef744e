#include "layers/movement/qycompiler_unfoldlayer.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"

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

// The chips with a generator have classes of their own.
void qycompiler_unfoldlayer::global_layer_proc() { QY_FATAL_NO_TRACE("Unkown QY TPU!"); }

// The kernel sizes its own scratch area: the chip classes with a kernel ask
// their backend; the others need nothing.
void qycompiler_unfoldlayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_unfoldLayer() {
  return std::make_shared<qycompiler_unfoldlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_UNFOLD, Creator_qycompiler_unfoldLayer);

}  // namespace qycompiler
