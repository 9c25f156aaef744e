#include "layers/index/qycompiler_sortlayer.h"

#include <cstdint>
#include <memory>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_sortlayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

// The chips with a generator have classes of their own.
void qycompiler_sortlayer::global_layer_proc() { QY_FATAL_NO_TRACE("unkown QY TPU"); }

// 4 bytes per element for the indices, 4 more for the kernel's work area,
// and, when only the indices are output, room for the sorted values.
void qycompiler_sortlayer::get_global_buffer_size(int id, intermedia_buf_info_st& info) {
  info = intermedia_buf_info_st();
  const GraphEdge* in = net_graph->get_layer_input_edges(id).at(0);
  int64_t n = 1;
  for (int i = 0; i < in->param.dims; ++i) n *= in->param.shape[i];
  const DATA_TYPE_T data_type = in->get_data_type();
  QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8 || data_type == DTYPE_FP32,
            "in_tensor_id:%d tensor data_type:%d only support DTYPE_UINT8: 3, DTYPE_INT8: 2, "
            "DTYPE_FP32: 0",
            in->get_id(), data_type);
  const bool is_argsort =
      net_graph->get_layer_param(id).layer_param_u.sort_per_dim_param.is_argsort;
  // In 64 bits: the 32-bit products of large tensors wrap.
  uint64_t size = 4 * n;
  if (data_type == DTYPE_FP32) {
    size += 4 * n;
    if (is_argsort) size += 4 * n;
  } else {
    size += 4 * n;
    size += 4 * n;
    if (is_argsort) size += n;
  }
  info.size = size;
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_sortLayer() {
  return std::make_shared<qycompiler_sortlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_SORT_PER_DIM, Creator_qycompiler_sortLayer);

}  // namespace qycompiler
