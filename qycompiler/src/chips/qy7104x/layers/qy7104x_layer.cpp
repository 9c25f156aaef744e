#include "chips/qy7104x/layers/qy7104x_layer.h"

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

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
