// Work-memory arithmetic shared by the normalisation layer classes.
#ifndef QYCOMPILER_LAYERS_NORM_BUFFER_SIZE_H_
#define QYCOMPILER_LAYERS_NORM_BUFFER_SIZE_H_

#include <vector>

#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_net_graph.h"

namespace qycompiler {

// Bytes of one batch item of a slice with 4-byte elements: lanes of
// ceil(c / npu_num) planes, each rounded up to the FP32 EU count.
inline int lane_plane_bytes(const TPUInfo& chip, const int* nchw) {
  const int one[4] = {1, nchw[1], nchw[2], nchw[3]};
  return get_tensor_local_size(chip, one, 4, STORE_MODE_1N, true);
}

// An FP32 layer: output 0 (input 0 when there is no output) holds FP32.
inline bool is_fp32_layer(const NetGraph* graph, int layer_id) {
  const std::vector<int> outs = graph->get_layer_output_tensors(layer_id);
  const int t = outs.empty() ? graph->get_layer_input_tensors(layer_id).at(0) : outs[0];
  return graph->get_tensor_data_type(t) == DTYPE_FP32;
}

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_NORM_BUFFER_SIZE_H_
