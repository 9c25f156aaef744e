#include "chips/qy7104x/qy7104x_tensor_gdma_ctrl.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "chips/qy7104x/qyfunc_7104x.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "cmd_gen/tensor_gdma_util.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

namespace {

using namespace gdma_util;

constexpr int kMaxChannels = 65535;  // the DMA's limit on one dimension

QYFunc7104x* func() { return static_cast<QYFunc7104x*>(QYFunc::instance()); }

// The tensor's current slice, height, width and depth clamped to the tensor
// (a slice may start in the padding).
struct Window {
  int n_idx, n_slice, d_idx, d_slice, h_idx, h_slice, w_idx, w_slice;
};

Window window_of(NetGraph* graph, int id, const Shape& s) {
  const tensor_param& p = graph->get_tensor_param(id);
  Window w{p.n_idx, p.n_slice, p.d_idx, p.d_slice, p.h_idx, p.h_slice, p.w_idx, p.w_slice};
  clamp(s.D, w.d_idx, w.d_slice);
  clamp(s.H, w.h_idx, w.h_slice);
  clamp(s.W, w.w_idx, w.w_slice);
  return w;
}

}  // namespace

int qy7104x_tensor_gdma_ctrl::get_gdma_format(DATA_TYPE_T dtype) const {
  switch (dtype) {
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
    case DTYPE_BFP16:
      return 3;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 0;
    default:
      return 2;
  }
}

void qy7104x_tensor_gdma_ctrl::coeff_load(NetGraph* graph, void* node, int id, NetTimeStep* ts,
                                          int ts_idx, bool aligned) {
  const int fmt = get_gdma_format(graph->get_tensor_data_type(id));
  int dims[4];
  graph->get_tensor_dim(id, dims, 4, false);
  const int p = get_st_localconcatway_cidx(graph, ts, id) % graph->chip().get_npu_num();
  const int offset = ts->get_mem_buffer_offset(id, ts_idx);
  const uint64_t addr = global_address(graph, id);
  const int64_t item = int64_t(dims[1]) * dims[2] * dims[3];
  if (aligned) {
    func()->dl_tensor_align_move_gen_cmd(offset, p, addr, dims[0], dims[1], dims[2], dims[3], fmt,
                                         kToLocal, 0, as_node(node));
  } else if (dims[1] > 1 && item <= kMaxChannels) {
    // Each item of a compact coefficient (a bias, a depthwise kernel) is one
    // contiguous run in global memory: read it as one row and let the move
    // spread it over the lanes. The compact move would read a row of H x W
    // elements per channel, 4 or 2 bytes for a bias, far below the DMA's rate.
    const int64_t lane_rows = ceiling_func(p + dims[1], graph->chip().get_npu_num());
    const int64_t hw = int64_t(dims[2]) * dims[3];
    func()->dl_tensor_general_move_gen_cmd(
        addr, 0, dims[0], 1, 1, static_cast<int>(item), u32(item), u32(item), u32(item), 1, fmt,
        u32(offset), p, dims[0], dims[1], dims[2], dims[3], u32(lane_rows * hw), u32(hw),
        u32(dims[3]), 1, kToLocal, 0, as_node(node));
  } else {
    func()->dl_tensor_compact_move_gen_cmd(offset, p, addr, dims[0], dims[1], dims[2], dims[3], fmt,
                                           kToLocal, 0, as_node(node));
  }
}

void qy7104x_tensor_gdma_ctrl::coeff_load_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                 NetTimeStep* ts, int ts_idx) {
  coeff_load(graph, node, id, ts, ts_idx, false);
}

void qy7104x_tensor_gdma_ctrl::coeff_align_load_cmdgen(NetGraph* graph, Context*, void* node,
                                                       int id, NetTimeStep* ts, int ts_idx) {
  coeff_load(graph, node, id, ts, ts_idx, true);
}

void qy7104x_tensor_gdma_ctrl::neuron_load_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                  NetTimeStep* ts, int ts_idx) {
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(id);
  const int fmt = get_gdma_format(dtype);
  const int64_t len = TPUInfo::get_data_byte_size(dtype);
  const int npu = graph->chip().get_npu_num();
  const Shape s = shape_of(graph, id, group_type_);
  const Window w = window_of(graph, id, s);
  const int64_t C = s.C, D = s.D, H = s.H, W = s.W;

  int dst = id, k = 0;
  int64_t c_per_npu = ceiling_func(s.C, npu);
  if (ts->get_st_by_localconcatway_flag(id) &&
      ts->get_tensor_to_concat_info(id, dst, k, graph) != -1) {
    c_per_npu = ceiling_func(graph->get_tensor_channels(dst), npu);
  } else {
    dst = id;
    k = 0;
  }
  const int64_t base = ts->get_mem_buffer_offset(dst, ts_idx);
  const int p = k % npu;
  const int64_t start = static_cast<int64_t>(k / npu) *
                            get_neuron_csize_local(graph->chip(), w.h_slice, w.w_slice, dtype) +
                        base;
  const int64_t cstride = get_cstride_local(graph->chip(), w.h_slice, w.w_slice, dtype);
  const uint64_t addr = global_address(graph, id);

  if (w.n_slice < w.d_slice) {
    // Depth runs as the transfer's batch dimension, one transfer per item.
    for (int j = 0; j < w.n_slice; ++j) {
      const uint64_t g =
          addr + ((((w.n_idx + j) * C * D + w.d_idx) * H + w.h_idx) * W + w.w_idx) * len;
      stride_move(graph->chip(), start + j * c_per_npu * cstride * len, p, g, w.d_slice, s.C,
                  w.h_slice, w.w_slice, {H * W, D * H * W, W, 1},
                  {w.n_slice * c_per_npu * cstride, cstride, w.w_slice, 1}, fmt, kToLocal, node);
    }
    return;
  }
  for (int i = 0; i < w.d_slice; ++i) {
    for (int64_t q = 0; q * kMaxChannels < C; ++q) {
      const int64_t first = q * kMaxChannels;
      const int cq = static_cast<int>(std::min<int64_t>(kMaxChannels, C - first));
      // Rows count from the first lane p, so a later chunk never lands on
      // the rows of the chunk before it.
      const int64_t local =
          start + i * w.n_slice * c_per_npu * cstride * len + ((first + p) / npu) * cstride * len;
      const uint64_t g = addr +
                         (((w.n_idx * C * D + w.d_idx + i) * H + w.h_idx) * W + w.w_idx) * len +
                         first * D * H * W * len;
      stride_move(graph->chip(), local, static_cast<int>((first + p) % npu), g, w.n_slice, cq,
                  w.h_slice, w.w_slice, {C * D * H * W, D * H * W, W, 1},
                  {c_per_npu * cstride, cstride, w.w_slice, 1}, fmt, kToLocal, node);
    }
  }
}

void qy7104x_tensor_gdma_ctrl::coeff_neuron_load_cmdgen(NetGraph* graph, Context*, void* node,
                                                        int id, NetTimeStep* ts, int ts_idx) {
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(id);
  const int fmt = get_gdma_format(dtype);
  const int64_t len = TPUInfo::get_data_byte_size(dtype);
  const int npu = graph->chip().get_npu_num();
  const Shape s = shape_of(graph, id, group_type_);
  const Window w = window_of(graph, id, s);
  const int64_t C = s.C, D = s.D, H = s.H, W = s.W;
  const mem_buffer_key key{ts_idx, id, 0};
  const int64_t offset = ts->get_mem_buffer_value(&key).local_mem_offset;
  const int p = get_st_localconcatway_cidx(graph, ts, id) % npu;
  const int64_t c_per_npu = (p + C + npu - 1) / npu;
  const int64_t crow = static_cast<int64_t>(w.h_slice) * w.w_slice;
  const uint64_t addr = global_address(graph, id);

  if (w.n_slice < w.d_slice) {
    for (int j = 0; j < w.n_slice; ++j) {
      const uint64_t g =
          addr + ((((w.n_idx + j) * C * D + w.d_idx) * H + w.h_idx) * W + w.w_idx) * len;
      stride_move(graph->chip(), offset + j * c_per_npu * crow * len, p, g, w.d_slice, s.C,
                  w.h_slice, w.w_slice, {H * W, D * H * W, W, 1},
                  {w.n_slice * c_per_npu * crow, crow, w.w_slice, 1}, fmt, kToLocal, node);
    }
    return;
  }
  for (int i = 0; i < w.d_slice; ++i) {
    const uint64_t g = addr + (((w.n_idx * C * D + w.d_idx + i) * H + w.h_idx) * W + w.w_idx) * len;
    stride_move(graph->chip(), offset + i * w.n_slice * c_per_npu * crow * len, p, g, w.n_slice,
                s.C, w.h_slice, w.w_slice, {C * D * H * W, D * H * W, W, 1},
                {c_per_npu * crow, crow, w.w_slice, 1}, fmt, kToLocal, node);
  }
}

void qy7104x_tensor_gdma_ctrl::neuron_3ic_load_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                      NetTimeStep* ts, int ts_idx) {
  const std::vector<int> consumers = graph->get_tensor_dst_layers(id);
  QY_ASSERT(!consumers.empty(), "tensor %d has no consumer convolution", id);
  const conv_layer_param& conv = graph->get_layer_param(consumers[0]).layer_param_u.conv_param;
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(id);
  const int store_mode = graph->get_tensor_global_store_mode(id);
  if (store_mode != STORE_MODE_1N || (dtype != DTYPE_INT8 && dtype != DTYPE_UINT8 &&
                                      dtype != DTYPE_BFP16 && dtype != DTYPE_FP16)) {
    QY_FATAL_NO_TRACE("tensor type or store mode not support to use 3ic optimization when %s",
                      "neuron_3ic_load_cmdgen");
  }
  const int use_3ic_optimize = conv.use_3ic_optimize;
  if (!(use_3ic_optimize >= 1 && use_3ic_optimize < 4)) {
    assert_fail("(use_3ic_optimize)>=(1) && (use_3ic_optimize)<(4)", __FILE__, __LINE__,
                "use_3ic_optimize=%d should in range [%d,%d)\n", use_3ic_optimize, 1, 4);
  }
  const int64_t len = TPUInfo::get_data_byte_size(dtype);
  const Shape s = shape_of(graph, id, group_type_);
  // The replication keeps one plane per NPU; depth has no place in it.
  QY_ASSERT(s.D == 1, "three-dimensional input (depth %d) of tensor %d is not supported by %s", s.D,
            id, "neuron_3ic_load_cmdgen");
  const Window w = window_of(graph, id, s);
  const int64_t C = s.C, D = s.D, H = s.H, W = s.W;
  const int r = use_3ic_optimize == 1   ? conv.kh
                : use_3ic_optimize == 2 ? conv.kw
                                        : conv.kh * conv.kw;
  // Channel i lands on lanes i*r .. i*r + r - 1: past the last lane the
  // broadcast would address memory of no lane.
  const int npu = graph->chip().get_npu_num();
  if (C * r > npu) {
    const GraphNode* layer = graph->get_layer_by_id(consumers[0]);
    QY_ASSERT(C * r <= npu,
              "%s: the three-input-channel load of tensor %d needs %lld lanes (%lld channels x "
              "%d replicas), the chip has %d",
              layer_label(graph, layer).c_str(), id, static_cast<long long>(C * r),
              static_cast<long long>(C), r, npu);
  }
  const int eu = graph->chip().get_eu_num(dtype);
  const int64_t hw = static_cast<int64_t>(w.h_slice) * w.w_slice;
  const int offset = ts->get_mem_buffer_offset(id, ts_idx);
  const uint64_t addr = global_address(graph, id);
  for (int64_t i = 0; i < C; ++i) {
    const uint64_t g = addr + (W * (w.n_idx * C * D * H + w.h_idx) + i * H * W + w.w_idx) * len;
    func()->dl_tensor_broadcast_move_gen_cmd(g, 0, offset, static_cast<int>(i * r), w.n_slice,
                                             w.h_slice, w.w_slice, r, static_cast<int>(C * H * W),
                                             static_cast<int>(W),
                                             ceiling_func(static_cast<int>(hw), eu) * eu, w.w_slice,
                                             get_gdma_format(dtype), 1, kToLocal, as_node(node));
  }
}

void qy7104x_tensor_gdma_ctrl::neuron_store_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                   NetTimeStep* ts, int ts_idx) {
  const int npu = graph->chip().get_npu_num();
  const DATA_TYPE_T own_dtype = graph->get_tensor_data_type(id);
  Shape s = shape_of(graph, id, group_type_);
  const Window w = window_of(graph, id, s);
  int64_t c_per_npu = ceiling_func(s.C, npu);
  const int64_t cstride = get_cstride_local(graph->chip(), w.h_slice, w.w_slice, own_dtype);
  const int64_t Cm = s.C;
  int64_t g = 0;
  int64_t start = ts->get_mem_buffer_offset(id, ts_idx);

  int concat_out = id, k = 0;
  bool in_concat = false;
  int lane0 = 0;
  if (ts->get_st_by_localconcatway_flag(id) &&
      ts->get_tensor_to_concat_info(id, concat_out, k, graph) != -1) {
    // The lane of channel k rides in the address, one lane's memory per NPU.
    in_concat = true;
    lane0 = k % npu;
    start = static_cast<int64_t>(lane0) * graph->chip().get_lmem_size() +
            ts->get_mem_buffer_offset(concat_out, ts_idx) +
            static_cast<int64_t>(k / npu) *
                get_neuron_csize_local(graph->chip(), w.h_slice, w.w_slice, own_dtype);
    // Batch items sit as far apart as the load into the concat buffer put them.
    c_per_npu = ceiling_func(graph->get_tensor_channels(concat_out), npu);
  }

  int target = id;
  const tensor_param& param = graph->get_tensor_param(id);
  if (!graph->get_tensor_dst_layers(id).empty() && graph->get_st_by_concatway_flag(id) == 1) {
    const int concat = param.concat_layer_id;
    target = graph->get_layer_output_tensors(concat)[0];
    g = channels_before(graph, concat, id);
    s.C = graph->get_tensor_channels(target);
    s.H = graph->get_tensor_height(target, group_type_);
    s.W = graph->get_tensor_width(target, group_type_);
  }
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(target);
  const int fmt = get_gdma_format(dtype);
  const int64_t len = TPUInfo::get_data_byte_size(dtype);
  const int64_t C = s.C, D = s.D, H = s.H, W = s.W;
  const uint64_t addr = global_address(graph, target);

  const int producer = graph->get_tensor_source_layer(id);
  if (producer >= 0 && graph->get_layer_type(producer) == QYNET_REORG &&
      graph->get_layer_param(producer).layer_param_u.reorg_param.reverse == 0) {
    reorg_store(graph, producer,
                {start, addr, w.n_idx, w.n_slice, Cm, C, g, H, W, w.h_slice, w.w_slice,
                 graph->chip().get_eu_num(dtype), static_cast<int>(len), fmt},
                node);
    return;
  }

  if (w.n_slice < w.d_slice) {
    for (int j = 0; j < w.n_slice; ++j) {
      const uint64_t gaddr =
          addr + (((((w.n_idx + j) * C + g) * D + w.d_idx) * H + w.h_idx) * W + w.w_idx) * len;
      stride_move(graph->chip(), start + j * c_per_npu * cstride * len, 0, gaddr, w.d_slice,
                  static_cast<int>(Cm), w.h_slice, w.w_slice,
                  {w.n_slice * c_per_npu * cstride, cstride, w.w_slice, 1},
                  {H * W, D * H * W, W, 1}, fmt, kToGlobal, node);
    }
    return;
  }
  if (graph->chip().stores_channel_runs_transposed() && !in_concat && target == id && D == 1 &&
      H * W == 1 && Cm > 1 && Cm <= kMaxChannels) {
    // One value a channel (a pooled or squeezed tensor): an item's channels
    // are one run in global memory, written as one row by the C/W
    // transposed move where the stride move writes a row of one element per
    // channel, a byte or a few a row for the whole slice.
    func()->dl_general_cwtrans_gen_cmd(
        static_cast<uint64_t>(start), 0, addr + static_cast<uint64_t>(w.n_idx * C * len), 0,
        w.n_slice, static_cast<int>(Cm), 1, 1, fmt, static_cast<int>(c_per_npu * cstride),
        static_cast<int>(cstride), 1, static_cast<int>(C), static_cast<int>(Cm),
        static_cast<int>(Cm), 1, kToGlobal, as_node(node));
    return;
  }
  for (int i = 0; i < w.d_slice; ++i) {
    for (int64_t q = 0; q * kMaxChannels < Cm; ++q) {
      const int64_t first = q * kMaxChannels;
      const int cq = static_cast<int>(std::min<int64_t>(kMaxChannels, Cm - first));
      // A later chunk continues from the buffer's first lane, as it was loaded.
      const int lane = static_cast<int>((lane0 + first) % npu);
      int64_t local = start + i * w.n_slice * c_per_npu * cstride * len +
                      ((lane0 + first) / npu) * cstride * len;
      int npu_index = lane;
      if (in_concat) {
        local += static_cast<int64_t>(lane - lane0) * graph->chip().get_lmem_size();
        npu_index = 0;
      }
      const uint64_t gaddr =
          addr + ((((w.n_idx * C + g) * D + w.d_idx + i) * H + w.h_idx) * W + w.w_idx) * len +
          first * D * H * W * len;
      stride_move(graph->chip(), local, npu_index, gaddr, w.n_slice, cq, w.h_slice, w.w_slice,
                  {c_per_npu * cstride, cstride, w.w_slice, 1}, {C * D * H * W, D * H * W, W, 1},
                  fmt, kToGlobal, node);
    }
  }
}

void qy7104x_tensor_gdma_ctrl::neuron_move_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                  NetTimeStep* ts, int) {
  const Shape s = shape_of(graph, id, group_type_);
  const Window w = window_of(graph, id, s);
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(id);
  const int fmt = get_gdma_format(dtype);
  const int64_t len = TPUInfo::get_data_byte_size(dtype);
  const int64_t C = s.C, D = s.D, H = s.H, W = s.W;
  int target = id;
  int64_t g = 0, Ct = C;
  if (!graph->get_tensor_dst_layers(id).empty() && !ts->get_layer_for_concat().empty()) {
    const int concat = ts->get_layer_for_concat()[0];
    if (graph->get_layer_type(concat) == QYNET_CONCAT &&
        graph->get_layer_param(concat).layer_param_u.concat_param.concat_axis == 1) {
      target = graph->get_layer_output_tensors(concat)[0];
      g = channels_before(graph, concat, id);
      Ct = graph->get_tensor_channels(target);
    }
  }
  const uint64_t src_addr = global_address(graph, id);
  const uint64_t dst_addr = global_address(graph, target);
  for (int64_t q = 0; q * kMaxChannels < C * D; ++q) {
    const int cq = static_cast<int>(std::min<int64_t>(kMaxChannels, C * D - q * kMaxChannels));
    const int64_t o = q * kMaxChannels * H * W * len;
    const uint64_t src =
        src_addr + (w.n_idx * C * D * H * W + w.d_idx * H * W + w.h_idx * W + w.w_idx) * len + o;
    const uint64_t dst =
        dst_addr + ((((w.n_idx * Ct + g) * D + w.d_idx) * H + w.h_idx) * W + w.w_idx) * len + o;
    func()->dl_tensor_general_move_gen_cmd(
        src, 0, w.n_slice, cq, w.h_slice, w.w_slice, u32(C * D * H * W), u32(H * W), u32(W), 1, fmt,
        dst, 0, w.n_slice, cq, w.h_slice, w.w_slice, u32(Ct * D * H * W), u32(H * W), u32(W), 1,
        kGlobalToGlobal, 0, as_node(node));
  }
}

namespace {
const DmaCtrlRegistry::Reg qy7104x_dma_ctrl(
    "QY7104X", make_chip_class<tensor_gdma_ctrl, qy7104x_tensor_gdma_ctrl>);
}  // namespace

}  // namespace qycompiler
