#include "layers/index/qycompiler_wherelayer.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

// The largest possible result: every element non-zero.
bool qycompiler_wherelayer::tensor_inference(int id) {
  const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  out->set_data_type(DTYPE_INT32);
  out->set_type(QYNET_NEURON);
  const int shape[2] = {in->get_elem_num(), in->param.dims};
  out->set_shape(shape, 2);
  return true;
}

void qycompiler_wherelayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  int64_t n = 1;
  for (int i = 0; i < in->param.dims; ++i) n *= in->param.shape[i];
  const DATA_TYPE_T data_type = in->get_data_type();
  QY_ASSERT(data_type == DTYPE_FP32 || data_type == DTYPE_INT32,
            "in_tensor_id:%d, tensor data_type:%d should be DTYPE_FP32:0", in->get_id(), data_type);
  // In 64 bits: the 32-bit product of a large tensor wraps.
  info.size = static_cast<uint64_t>((n + 128) * 4);
}

void qycompiler_wherelayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown local layer process!", layer_id);
}

void qycompiler_wherelayer::global_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown global layer process!", layer_id);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_whereLayer() {
  return std::make_shared<qycompiler_wherelayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_WHERE, Creator_qycompiler_whereLayer);

}  // namespace qycompiler
