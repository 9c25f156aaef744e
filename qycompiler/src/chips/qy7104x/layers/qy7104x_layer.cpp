#include "chips/qy7104x/layers/qy7104x_layer.h"

#include <climits>
#include <cstdint>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_shape_limits.h"

namespace qycompiler {

int qy7104x_ir_block_bytes(const qy7104x_ir_block& block, int input_num, int64_t data_bytes) {
  if (block.base < 0) return -1;
  int64_t bytes = block.base + static_cast<int64_t>(block.per_input) * input_num;
  if (block.plus_data) bytes += data_bytes;
  QY_ASSERT(bytes >= 0 && bytes <= INT32_MAX, "IR parameter block of %lld bytes",
            static_cast<long long>(bytes));
  return static_cast<int>(bytes);
}

bool qy7104x_register_layer(int layer_type, QycompilerLayerRegistry::Creator qy7104x,
                            QycompilerLayerRegistry::Creator corvid2) {
  const qy7104x_class_row* row = qy7104x_class_row_of(layer_type);
  QY_ASSERT(row != nullptr, "layer_type %d has no QY7104X class", layer_type);
  QY_ASSERT((row->chips == QY7104X_AND_CORVID2) == (corvid2 != nullptr),
            "%s: corvid2 creator does not match its chips", row->class_name);
  QycompilerLayerRegistry::addCreator(QY7104X, layer_type, qy7104x);
  if (corvid2 != nullptr) QycompilerLayerRegistry::addCreator(Corvid2, layer_type, corvid2);
  return true;
}

int qy7104x_work_buffer_offset(qycompiler_layer& layer, int none) {
  const int offset = layer.get_local_buffer_addr();
  return offset < 0 ? none : offset;
}

qy7104x_axis_view qy7104x_view_along_axis(const qycompiler_layer& layer, int tensor, int axis) {
  const NetGraph* graph = layer.net_graph;
  int shape[MAX_SHAPE_DIMS];
  const int dims = graph->get_tensor_dim(tensor, shape, 0, false);
  if (axis < 3 || dims <= 4)
    return {graph->get_tensor_nums(tensor), graph->get_tensor_channels(tensor),
            graph->get_tensor_height(tensor, GROUP_NORMAL),
            graph->get_tensor_width(tensor, GROUP_NORMAL), axis};
  int64_t outer = 1, inner = 1;
  for (int i = 0; i < axis && i < dims; ++i) outer *= shape[i];
  for (int i = axis + 1; i < dims; ++i) inner *= shape[i];
  QY_ASSERT(outer <= INT32_MAX && inner <= INT32_MAX,
            "layer %s (layer_id=%d): the view of %lld x %d x %lld elements around axis %d "
            "exceeds int32",
            graph->get_layer_by_id(layer.layer_id)->get_name().c_str(), layer.layer_id,
            static_cast<long long>(outer), shape[axis], static_cast<long long>(inner), axis);
  return {static_cast<int>(outer), shape[axis], static_cast<int>(inner), 1, 1};
}

void qy7104x_concat_way(const qycompiler_layer& layer, int out_tensor, int* target_channels,
                        int* channel_offset) {
  if (layer.count_only) return;
  const int flag = layer.time_step->get_st_by_localconcatway_flag(out_tensor) ? 1 : 0;
  int target = out_tensor;
  int offset = 0;
  layer.time_step->get_out_tensor_stwithconcat_info(out_tensor, target, offset, flag,
                                                    layer.net_graph);
  *target_channels = layer.net_graph->get_tensor_channels(target);
  *channel_offset = offset;
}

}  // namespace qycompiler
