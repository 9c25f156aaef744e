// Pieces the chips' DMA controllers share: tensor sizes under the group
// type, slice clamping, global addresses, concat channel offsets and the
// stride-move call.
#ifndef QYCOMPILER_CMD_GEN_TENSOR_GDMA_UTIL_H_
#define QYCOMPILER_CMD_GEN_TENSOR_GDMA_UTIL_H_

#include <algorithm>
#include <cstdint>

#include "graph/qycompiler_net_graph.h"
#include "qyfunc/qyfunc.h"

namespace qycompiler {
namespace gdma_util {

constexpr int kToLocal = 0, kToGlobal = 1, kGlobalToGlobal = 2;

inline cmd_id_node* as_node(void* node) { return static_cast<cmd_id_node*>(node); }
inline uint32_t u32(int64_t v) { return static_cast<uint32_t>(v); }

// Limits [idx, idx + count) to [0, extent) (a slice may start in the padding).
inline void clamp(int extent, int& idx, int& count) {
  const int start = std::max(idx, 0);
  count = std::min(extent, idx + count) - start;
  idx = start;
}

// Channels, depth, height and width of a tensor under the group type.
struct Shape {
  int C, D, H, W;
};

inline Shape shape_of(NetGraph* graph, int id, group_type_t g) {
  return {graph->get_tensor_channels(id), graph->get_tensor_depth(id, g),
          graph->get_tensor_height(id, g), graph->get_tensor_width(id, g)};
}

inline uint64_t global_address(NetGraph* graph, int id) {
  return graph->get_tensor_global_mem(id)->address;
}

// Channels of the concat's inputs that precede `id` in input order.
inline int channels_before(NetGraph* graph, int concat_layer, int id) {
  int g = 0;
  for (int in : graph->get_layer_input_tensors(concat_layer)) {
    if (in == id) break;
    g += graph->get_tensor_channels(in);
  }
  return g;
}

// One strided transfer; strides are in elements, sources first.
inline void stride_move(int64_t local, int npu, uint64_t global, int n, int c, int h, int w,
                        const int64_t (&src)[4], const int64_t (&dst)[4], int fmt, int direction,
                        void* node) {
  QYFunc::instance()->dl_tensor_stride_move_gen_cmd(
      static_cast<int>(local), npu, global, n, c, h, w, u32(src[0]), u32(src[1]), u32(src[2]),
      u32(src[3]), u32(dst[0]), u32(dst[1]), u32(dst[2]), u32(dst[3]), fmt, direction, 0,
      as_node(node));
}

}  // namespace gdma_util
}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_TENSOR_GDMA_UTIL_H_
