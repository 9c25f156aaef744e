// Pieces the chips' DMA controllers share: tensor sizes under the group
// type, slice clamping, global addresses, concat channel offsets and the
// stride-move call.
#ifndef QYCOMPILER_CMD_GEN_TENSOR_GDMA_UTIL_H_
#define QYCOMPILER_CMD_GEN_TENSOR_GDMA_UTIL_H_

#include <algorithm>
#include <cstdint>

#include "graph/qycompiler_net_graph.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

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
inline void stride_move(const TPUInfo& chip, int64_t local, int npu, uint64_t global, int n, int c,
                        int h, int w, const int64_t (&src)[4], const int64_t (&dst)[4], int fmt,
                        int direction, void* node) {
  // An entry of this name with 18 arguments (the QY7102's) would read the
  // last ones of a 19-argument call from wherever they happen to lie.
  QY_ASSERT(chip.get_stride_move_entry_args() == 19,
            "the 19-argument tensor_stride_move_gen_cmd has no QY7102 form (its entry takes 18)");
  QYFunc::instance()->dl_tensor_stride_move_gen_cmd(
      static_cast<int>(local), npu, global, n, c, h, w, u32(src[0]), u32(src[1]), u32(src[2]),
      u32(src[3]), u32(dst[0]), u32(dst[1]), u32(dst[2]), u32(dst[3]), fmt, direction, 0,
      as_node(node));
}

// The store of a reorganisation layer's output: split group j of the
// channels lies in its own block of lane rows (rows of `eu` elements of
// `len` bytes); with out_merge_c above 1 each run of `merge` channels forms
// one row. `items`/`first_item` are the transfer's batch count and start;
// the slice must cover the whole plane.
struct ReorgStore {
  int64_t start;  // local start of the tensor's rows
  uint64_t addr;  // global address of the stored target
  int64_t first_item, items;
  int64_t Cm;          // channels stored
  int64_t C, g, H, W;  // the target's channels, the tensor's channel offset in it, its plane
  int h_slice, w_slice;
  int eu, len, fmt;
};

inline void reorg_store(NetGraph* graph, int producer, const ReorgStore& r, void* node) {
  const int width = static_cast<int>(r.W), height = static_cast<int>(r.H);
  if (!(r.w_slice == width && r.h_slice == height)) {
    assert_fail("w_slice == width && h_slice == height", __FILE__, __LINE__,
                "w_slice: %d, width: %d,h_slice: %d, height: %d", r.w_slice, width, r.h_slice,
                height);
  }
  const reorg_layer_param& reorg = graph->get_layer_param(producer).layer_param_u.reorg_param;
  const int64_t split = reorg.out_split_c, merge = reorg.out_merge_c;
  QY_ASSERT(split > 0, "out_split_c: %d should be positive", reorg.out_split_c);
  const int npu = graph->chip().get_npu_num();
  const int64_t Cs = r.Cm / split, hw = static_cast<int64_t>(r.h_slice) * r.w_slice;
  const int64_t rp = (Cs + npu - 1) / npu;
  const int64_t C = r.C, H = r.H, W = r.W;
  auto row = [&](int64_t n) { return (n + r.eu - 1) / r.eu * r.eu; };
  if (merge <= 1) {
    const int64_t rs = row(hw);
    for (int64_t j = 0; j < split; ++j) {
      stride_move(graph->chip(), r.start + j * r.items * rp * rs * r.len, 0,
                  r.addr + (j * Cs * hw + (r.first_item * C + r.g) * H * W) * r.len,
                  static_cast<int>(r.items), static_cast<int>(Cs), r.h_slice, r.w_slice,
                  {rp * rs, rs, r.w_slice, 1}, {C * H * W, H * W, W, 1}, r.fmt, kToGlobal, node);
    }
    return;
  }
  const int64_t rs = row(merge * hw);
  for (int64_t c0 = 0; c0 < Cs; c0 += merge) {
    for (int64_t j = 0; j < split; ++j) {
      stride_move(graph->chip(), r.start + rs * r.len * (c0 / npu + j * r.items * rp),
                  static_cast<int>(c0 % npu),
                  r.addr + ((r.first_item * C + r.g) * H * W + hw * (j * Cs + c0)) * r.len,
                  static_cast<int>(r.items), 1, static_cast<int>(merge * r.h_slice), r.w_slice,
                  {rp * rs, rs, r.w_slice, 1}, {C * H * W, H * W, W, 1}, r.fmt, kToGlobal, node);
    }
  }
}

}  // namespace gdma_util
}  // namespace qycompiler

#endif  // QYCOMPILER_CMD_GEN_TENSOR_GDMA_UTIL_H_
