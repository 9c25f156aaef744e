#include "chips/qy7104/qy7104_tensor_gdma_ctrl.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "chips/qy7104/qyfunc_7104.h"
#include "cmd_gen/tensor_gdma_util.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

namespace {

using namespace gdma_util;

QYFunc7104* func() { return static_cast<QYFunc7104*>(QYFunc::instance()); }

int64_t cdiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The slice of a transfer: the batch index limited to the last item, height
// and width clamped to the tensor; the batch count and depth as stored.
struct Window {
  int n_idx, n_slice, h_idx, h_slice, w_idx, w_slice;
};

Window window_of(NetGraph* graph, int id, const Shape& s) {
  const tensor_param& p = graph->get_tensor_param(id);
  Window w{std::min(p.n_idx, graph->get_tensor_nums(id) - 1),
           p.n_slice,
           p.h_idx,
           p.h_slice,
           p.w_idx,
           p.w_slice};
  clamp(s.H, w.h_idx, w.h_slice);
  clamp(s.W, w.w_idx, w.w_slice);
  return w;
}

// Batch items per 32-bit word of a type kept in 2N/4N mode (1 for others).
int items_per_word(DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      return 2;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 4;
    default:
      return 1;
  }
}

// 32-bit channel rows of an h x w plane, in elements.
int64_t word_row(int64_t hw) { return cdiv(hw, 32) * 32; }

int first_consumer(NetGraph* graph, int id) {
  const std::vector<int> dst = graph->get_tensor_dst_layers(id);
  return dst.empty() ? -1 : dst[0];
}

void general_move(uint64_t src, int src_npu, const int (&src_shape)[4], const int64_t (&ss)[4],
                  int src_fmt, uint64_t dst, int dst_npu, const int (&dst_shape)[4],
                  const int64_t (&ds)[4], int dst_fmt, int direction, void* node) {
  func()->dl_tensor_general_move_gen_cmd(
      src, src_npu, src_shape[0], src_shape[1], src_shape[2], src_shape[3], u32(ss[0]), u32(ss[1]),
      u32(ss[2]), u32(ss[3]), src_fmt, dst, dst_npu, dst_shape[0], dst_shape[1], dst_shape[2],
      dst_shape[3], u32(ds[0]), u32(ds[1]), u32(ds[2]), u32(ds[3]), dst_fmt, direction, 0,
      as_node(node));
}

}  // namespace

int qy7104_tensor_gdma_ctrl::get_gdma_format(DATA_TYPE_T dtype) const {
  switch (dtype) {
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      return 1;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 3;
    default:
      return 0;
  }
}

void qy7104_tensor_gdma_ctrl::coeff_load_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                NetTimeStep* ts, int ts_idx) {
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(id);
  const int fmt = get_gdma_format(dtype);
  int dims[4];
  graph->get_tensor_dim(id, dims, 4, false);
  const int64_t n = dims[0], c = dims[1], h = dims[2], w = dims[3];
  const int consumer = first_consumer(graph, id);
  const layer_type ctype = consumer >= 0 ? graph->get_layer_type(consumer) : LAYER_UNKNOWN;
  int use_winograd = 0, groups = 1;
  if (ctype == QYNET_CONV) {
    const conv_layer_param& cp = graph->get_layer_param(consumer).layer_param_u.conv_param;
    use_winograd = cp.use_winograd;
    groups = cp.groups;
  }
  const int arch = graph->chip().get_qytpu_arch();
  if (arch != QY7104) {
    assert_fail("graph->chip().get_qytpu_arch() == QY7104", __FILE__, __LINE__,
                "qytpu_arch: %d is not QY7104: 1", arch);
  }
  const int npu = graph->chip().get_npu_num();
  const int64_t offset = ts->get_mem_buffer_offset(id, ts_idx);
  const uint64_t addr = global_address(graph, id);
  const int cidx = get_st_localconcatway_cidx(graph, ts, id);
  if (ctype != QYNET_CONV3D && ctype != QYNET_DECONV3D) {
    int64_t shape[4] = {1, c, h * w, n};
    if (use_winograd == 1) {
      QY_ASSERT(groups > 0, "layer conv groups: %d should be positive", groups);
      shape[0] = n * groups;
      shape[1] = c / groups;
      shape[2] = h;
      shape[3] = w;
    } else if (use_winograd == 2) {
      shape[0] = n;
      shape[2] = h;
      shape[3] = w;
    }
    func()->dl_tensor_compact_move_gen_cmd(static_cast<int>(offset), cidx % npu, addr,
                                           static_cast<int>(shape[0]), static_cast<int>(shape[1]),
                                           static_cast<int>(shape[2]), static_cast<int>(shape[3]),
                                           fmt, kToLocal, 0, as_node(node));
    return;
  }
  // 3-D consumers: the coefficients are replicated once per depth position
  // (8-bit data), in consecutive channel rows.
  const int64_t e = get_type_len(dtype);
  int64_t r = 1;
  if (e == 1) {
    const int in0 = graph->get_layer_input_tensors(consumer)[0];
    r = graph->get_tensor_depth(in0, group_type_);
  }
  const int64_t k = cidx;
  const int64_t rows = cdiv(c * r + k, npu);
  for (int64_t i = 0; i < r; ++i) {
    const int64_t q = i * c + k;
    stride_move(graph->chip(), offset + (q / npu) * h * w * e, static_cast<int>(q % npu), addr,
                static_cast<int>(n), static_cast<int>(c), static_cast<int>(h), static_cast<int>(w),
                {c * h * w, h * w, w, 1}, {rows * h * w, h * w, w, 1}, fmt, kToLocal, node);
  }
}

void qy7104_tensor_gdma_ctrl::coeff_fc_load_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                   NetTimeStep* ts, int ts_idx) {
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(id);
  if (dtype != DTYPE_FP32) {
    assert_fail("net_graph_->get_tensor_data_type(tensor_id) == DTYPE_FP32", __FILE__, __LINE__,
                "data_type:%d only support DTYPE_FP32:  0, tensor_id: %d", dtype, id);
  }
  int dims[4];
  graph->get_tensor_dim(id, dims, 4, false);
  const int chw = dims[1] * dims[2] * dims[3];
  func()->dl_general_matrix_move_gen_cmd(ts->get_mem_buffer_offset(id, ts_idx), 0,
                                         global_address(graph, id),
                                         graph->chip().get_eu_num(DTYPE_FP32), dims[0], chw,
                                         static_cast<uint32_t>(chw), 0, 0, 0, 0, as_node(node));
}

void qy7104_tensor_gdma_ctrl::coeff_winograd_load_cmdgen(NetGraph* graph, Context*, void* node,
                                                         int id, NetTimeStep* ts, int ts_idx) {
  const int consumer = first_consumer(graph, id);
  const layer_type ctype = consumer >= 0 ? graph->get_layer_type(consumer) : LAYER_UNKNOWN;
  if (ctype != QYNET_CONV) {
    assert_fail("net_graph_->get_layer_type(layer_id[0]) == QYNET_CONV", __FILE__, __LINE__,
                "layer_type:%d only support QYNET_CONV: 0", static_cast<int>(ctype));
  }
  int dims[4];
  graph->get_tensor_dim(id, dims, 4, false);
  const conv_layer_param& cp = graph->get_layer_param(consumer).layer_param_u.conv_param;
  if (cp.groups != dims[0]) {
    assert_fail("groups == tensor_dim[0]", __FILE__, __LINE__,
                "layer conv groups: %d not euqal to tensor_dim[0]: %d", cp.groups, dims[0]);
  }
  if (!(cp.use_winograd > 0)) {
    assert_fail("use_winograd > 0", __FILE__, __LINE__, "use_winograd:%d should larger than 0",
                cp.use_winograd);
  }
  const int npu = graph->chip().get_npu_num();
  const int64_t c = dims[1], h = dims[2], w = dims[3];
  const int64_t a = cdiv(cdiv(c, npu) * h * w, 128) * 128;
  int n = dims[0], th = dims[2];
  if (ts->get_use_double_buffer_flag(id)) {
    n = 1;
    th = 1;
  }
  const int p = get_st_localconcatway_cidx(graph, ts, id) % npu;
  const int start = p + c <= npu ? p : 0;
  // Winograd weights always move as 8-bit elements.
  stride_move(graph->chip(), ts->get_mem_buffer_offset(id, ts_idx), start,
              global_address(graph, id), n, dims[1], th, dims[3], {c * h * w, h * w, w, 1},
              {a, h * w, w, 1}, 3, kToLocal, node);
}

void qy7104_tensor_gdma_ctrl::neuron_load_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                 NetTimeStep* ts, int ts_idx) {
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(id);
  const int npu = graph->chip().get_npu_num();
  const Shape s = shape_of(graph, id, group_type_);
  const Window w = window_of(graph, id, s);
  const int64_t C = s.C, D = s.D, H = s.H, W = s.W;

  int dst = id, k = 0;
  int64_t c_per_npu = cdiv(C, npu);
  if (ts->get_st_by_localconcatway_flag(id) &&
      ts->get_tensor_to_concat_info(id, dst, k, graph) != -1) {
    c_per_npu = cdiv(graph->get_tensor_channels(dst), npu);
  } else {
    dst = id;
    k = 0;
  }
  const int64_t base = ts->get_mem_buffer_offset(dst, ts_idx);
  const int p = k % npu;
  const int64_t start =
      static_cast<int64_t>(k / npu) *
          get_neuron_csize_local(graph->chip(), w.h_slice, w.w_slice, DTYPE_FP32) +
      base;
  const int64_t hw = static_cast<int64_t>(w.h_slice) * w.w_slice;
  int64_t cstride = word_row(hw);
  int64_t n_start = w.n_idx, n_count = w.n_slice, e = 4;
  int fmt = 0;
  if (graph->get_tensor_global_store_mode(id) != STORE_MODE_1N) {
    const int kw = items_per_word(dtype);
    n_start = w.n_idx / kw;
    n_count = cdiv(w.n_slice, kw);
  } else {
    fmt = get_gdma_format(dtype);
    e = TPUInfo::get_data_byte_size(dtype);
    if (fmt == 1) cstride = cdiv(hw, 64) * 64;
    if (fmt == 3) cstride = cdiv(hw, 128) * 128;
  }
  const bool depth_as_channels = get_type_len(dtype) != 4;
  if (depth_as_channels) c_per_npu = cdiv(C * D, npu);
  const uint64_t addr = global_address(graph, id);
  for (int64_t i = 0; i < D; ++i) {
    int64_t local = i * n_count * c_per_npu * cstride * e + start;
    int lane = p;
    if (depth_as_channels) {
      // Depth positions lie as further channels after the first C.
      const int64_t q = i * C + k;
      lane = static_cast<int>(q % npu);
      local = (q / npu) * cstride * e + base;
    }
    const uint64_t g = addr + (((n_start * C * D + i) * H + w.h_idx) * W + w.w_idx) * e;
    stride_move(graph->chip(), local, lane, g, static_cast<int>(n_count), s.C, w.h_slice, w.w_slice,
                {C * D * H * W, D * H * W, W, 1}, {c_per_npu * cstride, cstride, w.w_slice, 1}, fmt,
                kToLocal, node);
  }
}

void qy7104_tensor_gdma_ctrl::coeff_neuron_load_cmdgen(NetGraph* graph, Context*, void* node,
                                                       int id, NetTimeStep* ts, int ts_idx) {
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(id);
  const int npu = graph->chip().get_npu_num();
  const Shape s = shape_of(graph, id, group_type_);
  const Window w = window_of(graph, id, s);
  int64_t C = s.C;
  const int64_t D = s.D, H = s.H, W = s.W;
  const int consumer = first_consumer(graph, id);
  const layer_type ctype = consumer >= 0 ? graph->get_layer_type(consumer) : LAYER_UNKNOWN;
  if (group_type_ == GROUP_3D && consumer >= 0 &&
      (ctype == QYNET_SCALE || ctype == QYNET_BATCHNORM || ctype == QYNET_BIASADD)) {
    const int in0 = graph->get_layer_input_tensors(consumer)[0];
    if (get_type_len(graph->get_tensor_data_type(in0)) == 1)
      C *= graph->get_tensor_depth(in0, group_type_);
  }
  int64_t n_start = w.n_idx, n_count = w.n_slice;
  int fmt = 0;
  if (graph->get_tensor_global_store_mode(id) == STORE_MODE_1N) {
    fmt = get_gdma_format(dtype);
  } else {
    const int kw = items_per_word(dtype);
    n_start = w.n_idx / kw;
    n_count = cdiv(w.n_slice, kw);
  }
  if (ctype == QYNET_GROUP_NORM) {
    n_start = 0;
    n_count = 1;
  }
  const mem_buffer_key key{ts_idx, id, 0};
  const int64_t o = ts->get_mem_buffer_value(&key).local_mem_offset;
  const int64_t p = get_st_localconcatway_cidx(graph, ts, id) % npu;
  int64_t c_per_npu = (p + C + npu - 1) / npu;
  const int64_t crow = static_cast<int64_t>(w.h_slice) * w.w_slice;  // compact rows
  const uint64_t addr = global_address(graph, id);
  const bool depth_as_channels = get_type_len(dtype) != 4;

  if (fmt == 0) {
    if (depth_as_channels) c_per_npu = cdiv(C * D + p, npu);
    for (int64_t i = 0; i < D; ++i) {
      int64_t local = i * n_count * c_per_npu * crow * 4 + o;
      int lane = static_cast<int>(p);
      if (depth_as_channels) {
        lane = static_cast<int>((i * C + p) % npu);
        local = ((i * C + p) / npu) * crow * 4 + o;
      }
      const uint64_t g = addr + (((n_start * C * D + i) * H + w.h_idx) * W + w.w_idx) * 4;
      stride_move(graph->chip(), local, lane, g, static_cast<int>(n_count), static_cast<int>(C),
                  w.h_slice, w.w_slice, {C * D * H * W, D * H * W, W, 1},
                  {c_per_npu * crow, crow, w.w_slice, 1}, 0, kToLocal, node);
    }
    return;
  }
  if (fmt == 1) {
    assert_fail("0", __FILE__, __LINE__,
                "gdma_format:%d support GDMA_VALUE_FORMAT_FLOAT32:0 and GDMA_VALUE_FORMAT_INT8:3",
                fmt);
  }
  // 8-bit items in 1N mode go into the 4N layout of local memory, item l of
  // a group of four into byte l of every word; strides here are bytes.
  const int64_t ds[4] = {cdiv(C * D + p, npu) * 4 * crow, 4 * crow, 4 * w.w_slice, 4};
  const int64_t ss[4] = {C * D * H * W, D * H * W, W, 1};
  const int shape[4] = {1, static_cast<int>(C), w.h_slice, w.w_slice};
  for (int64_t j = 0; j < D; ++j) {
    const int64_t q = j * C + p;
    for (int64_t b = 0; b < cdiv(w.n_slice, 4); ++b) {
      const int64_t items = std::min<int64_t>(4, w.n_slice - 4 * b);
      for (int64_t l = 0; l < items; ++l) {
        const uint64_t src =
            addr + ((((4 * b + w.n_idx + l) * C * D + j) * H + w.h_idx) * W + w.w_idx);
        general_move(src, 0, shape, ss, 3, o + b * ds[0] + l + (q / npu) * ds[1],
                     static_cast<int>(q % npu), shape, ds, 3, kToLocal, node);
      }
    }
  }
}

void qy7104_tensor_gdma_ctrl::neuron_3ic_load_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                     NetTimeStep* ts, int ts_idx) {
  int dims[4];
  graph->get_tensor_dim(id, dims, 4, false);
  const int64_t c = dims[1], h = dims[2], w = dims[3];
  const tensor_param& tp = graph->get_tensor_param(id);
  int h_idx = tp.h_idx, h_slice = tp.h_slice, w_idx = tp.w_idx, w_slice = tp.w_slice;
  const int h_end = tp.h_idx + tp.h_slice;  // unclamped
  clamp(dims[2], h_idx, h_slice);
  clamp(dims[3], w_idx, w_slice);
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(id);
  if (graph->get_tensor_global_store_mode(id) != STORE_MODE_4N ||
      (dtype != DTYPE_INT8 && dtype != DTYPE_UINT8)) {
    QY_FATAL_NO_TRACE("tensor type or store mode not support to use 3ic optimization when %s",
                      "neuron_3ic_load_cmdgen");
  }
  const int consumer = first_consumer(graph, id);
  QY_ASSERT(consumer >= 0, "tensor %d has no consumer convolution", id);
  const conv_layer_param& cp = graph->get_layer_param(consumer).layer_param_u.conv_param;
  const int64_t kh = cp.kh, pt = cp.pad_h, pb = cp.pad_h_after;
  QY_ASSERT(cp.stride_h > 0, "stride_h: %d should be positive", cp.stride_h);
  const int64_t oh = (h_slice + (h_idx > 0 ? 0 : pt) + (h_end < h ? 0 : pb) - kh) / cp.stride_h + 1;
  const int64_t hp = h + pt + pb;  // the global planes hold the padding rows
  const int64_t J = h_idx > 0 ? h_idx + pt : 0;
  const int npu = graph->chip().get_npu_num();
  const int64_t a = cdiv(oh * w_slice, 32) * 32;
  const int64_t rows = cdiv(c * kh, npu);
  const int64_t local = ts->get_mem_buffer_offset(id, ts_idx);
  const uint64_t addr = global_address(graph, id);
  const int src_shape[4] = {static_cast<int>(c), static_cast<int>(kh), static_cast<int>(oh),
                            w_slice};
  const int dst_shape[4] = {1, static_cast<int>(c * kh), static_cast<int>(oh), w_slice};
  for (int64_t i = 0; i < cdiv(tp.n_slice, 4); ++i) {
    const uint64_t src = addr + (((tp.n_idx / 4 + i) * c * hp + J) * w + w_idx) * 4;
    general_move(src, 0, src_shape, {hp * w, w, w * cp.stride_h, 1}, 0, local + i * rows * a * 4, 0,
                 dst_shape, {rows * a, a, w_slice, 1}, 0, kToLocal, node);
  }
}

void qy7104_tensor_gdma_ctrl::neuron_store_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                  NetTimeStep* ts, int ts_idx) {
  const int npu = graph->chip().get_npu_num();
  Shape s = shape_of(graph, id, group_type_);
  const Window w = window_of(graph, id, s);
  const int64_t hw = static_cast<int64_t>(w.h_slice) * w.w_slice;
  int64_t c_per_npu = cdiv(s.C, npu);
  const int64_t cstride = word_row(hw);
  const int64_t Cm = s.C;
  int64_t g = 0;
  int concat_out = id, k = 0;
  int64_t base, start;
  if (ts->get_st_by_localconcatway_flag(id) &&
      ts->get_tensor_to_concat_info(id, concat_out, k, graph) != -1) {
    // The lane of channel k rides in the address, one lane's memory per NPU.
    base = ts->get_mem_buffer_offset(concat_out, ts_idx);
    // Batch items sit as far apart as the load into the concat buffer put them.
    c_per_npu = cdiv(graph->get_tensor_channels(concat_out), npu);
    start = static_cast<int64_t>(k % npu) * graph->chip().get_lmem_size() + base +
            static_cast<int64_t>(k / npu) *
                get_neuron_csize_local(graph->chip(), w.h_slice, w.w_slice, DTYPE_FP32);
  } else {
    k = 0;
    base = start = ts->get_mem_buffer_offset(id, ts_idx);
  }
  const int producer = graph->get_tensor_source_layer(id);

  int target = id;
  if (!graph->get_tensor_dst_layers(id).empty() && graph->get_st_by_concatway_flag(id) == 1) {
    const int concat = graph->get_tensor_param(id).concat_layer_id;
    target = graph->get_layer_output_tensors(concat)[0];
    g = channels_before(graph, concat, id);
    s.C = graph->get_tensor_channels(target);
    s.H = graph->get_tensor_height(target, group_type_);
    s.W = graph->get_tensor_width(target, group_type_);
  }
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(target);
  const int kw = items_per_word(dtype);
  const int64_t n_start = w.n_idx / kw, n_count = cdiv(w.n_slice, kw);
  const int64_t e = 4 / kw;
  const int gf = kw == 4 ? 2 : kw == 2 ? 4 : 0;
  const int64_t C = s.C, D = s.D, H = s.H, W = s.W;
  const uint64_t addr = global_address(graph, target);

  if (producer >= 0 && graph->get_layer_type(producer) == QYNET_REORG &&
      graph->get_layer_param(producer).layer_param_u.reorg_param.reverse == 0) {
    // Everything moves as 32-bit words in rows of 32.
    reorg_store(graph, producer,
                {start, addr, n_start, n_count, Cm, C, g, H, W, w.h_slice, w.w_slice, 32, 4, 0},
                node);
    return;
  }

  const bool depth_as_channels = get_type_len(dtype) != 4;
  if (graph->get_tensor_global_store_mode(target) != STORE_MODE_1N || dtype == DTYPE_FP32 ||
      dtype == DTYPE_INT32) {
    if (depth_as_channels) c_per_npu = cdiv(D * Cm, npu);
    for (int64_t l = 0; l < D; ++l) {
      int64_t local = l * n_count * c_per_npu * cstride * 4 + start;
      if (depth_as_channels) {
        const int64_t q = l * Cm + k;
        local = (q % npu) * graph->chip().get_lmem_size() + base + (q / npu) * cstride * 4;
      }
      const uint64_t ga = addr + (((((n_start * C + g) * D + l) * H + w.h_idx) * W + w.w_idx) * 4);
      stride_move(graph->chip(), local, 0, ga, static_cast<int>(n_count), static_cast<int>(Cm),
                  w.h_slice, w.w_slice, {c_per_npu * cstride, cstride, w.w_slice, 1},
                  {C * D * H * W, D * H * W, W, 1}, 0, kToGlobal, node);
    }
    return;
  }
  // 1N data still sits interleaved in local words: one general move per
  // batch item picks its bytes out. Strides count elements of e bytes; the
  // batch-group and row offsets are scaled to bytes, so items of every
  // group land where the loads put them.
  const int64_t SC = word_row(hw) * kw, SN = cdiv(D * Cm, npu) * SC;
  const int shape[4] = {1, static_cast<int>(Cm), 1, static_cast<int>(hw)};
  for (int64_t m = 0; m < D; ++m) {
    for (int64_t b = 0; b < n_count; ++b) {
      const int64_t items =
          b == n_count - 1 ? w.n_slice - b * kw : std::min<int64_t>(kw, w.n_slice);
      for (int64_t l = 0; l < items; ++l) {
        const int64_t local = start + (b * SN + ((m * C) / npu) * SC) * e + l * e;
        const uint64_t ga =
            addr + (((((kw * b + w.n_idx + l) * C + g) * D + m) * H + w.h_idx) * W + w.w_idx) * e;
        general_move(static_cast<uint64_t>(local), 0, shape, {SN, SC, w.w_slice * kw, kw}, gf, ga,
                     0, shape, {C * D * H * W, D * H * W, H * W, 1}, gf, kToGlobal, node);
      }
    }
  }
}

void qy7104_tensor_gdma_ctrl::neuron_fc_store_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                     NetTimeStep* ts, int ts_idx) {
  const DATA_TYPE_T data_type = graph->get_tensor_data_type(id);
  if (data_type != DTYPE_FP32) {
    assert_fail("data_type == DTYPE_FP32", __FILE__, __LINE__,
                "data_type:%d only support DTYPE_FP32:0, tensor_id: %d", data_type, id);
  }
  int dims[4];
  graph->get_tensor_dim(id, dims, 4, false);
  const int64_t chw = static_cast<int64_t>(dims[1]) * dims[2] * dims[3];
  const tensor_param& tp = graph->get_tensor_param(id);
  func()->dl_general_matrix_move_gen_cmd(
      ts->get_mem_buffer_offset(id, ts_idx), 0, global_address(graph, id) + tp.n_idx * chw * 4,
      graph->chip().get_eu_num(DTYPE_FP32), tp.n_slice, static_cast<int>(chw), u32(chw), 0, 1, 0, 0,
      as_node(node));
}

void qy7104_tensor_gdma_ctrl::neuron_move_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                 NetTimeStep* ts, int) {
  const Shape s = shape_of(graph, id, group_type_);
  const Window w = window_of(graph, id, s);
  const int kw = items_per_word(graph->get_tensor_data_type(id));
  const int64_t n_start = w.n_idx / kw, n_count = cdiv(w.n_slice, kw);
  const int64_t C = s.C, D = s.D, H = s.H, W = s.W;
  int target = id;
  int64_t g = 0, Ct = C, Ht = H, Wt = W;
  if (!graph->get_tensor_dst_layers(id).empty() && !ts->get_layer_for_concat().empty()) {
    const int concat = ts->get_layer_for_concat()[0];
    if (graph->get_layer_type(concat) == QYNET_CONCAT &&
        graph->get_layer_param(concat).layer_param_u.concat_param.concat_axis == 1) {
      target = graph->get_layer_output_tensors(concat)[0];
      g = channels_before(graph, concat, id);
      Ct = graph->get_tensor_channels(target);
      Ht = graph->get_tensor_height(target, group_type_);
      Wt = graph->get_tensor_width(target, group_type_);
    }
  }
  const uint64_t src =
      global_address(graph, id) + n_start * C * D * H * W * 4 + w.h_idx * W * 4 + w.w_idx * 4;
  const uint64_t dst =
      global_address(graph, target) + ((n_start * Ct + g) * D * H + w.h_idx) * W * 4 + w.w_idx * 4;
  const int shape[4] = {static_cast<int>(n_count), static_cast<int>(C * D), w.h_slice, w.w_slice};
  general_move(src, 0, shape, {C * D * H * W, H * W, W, 1}, 0, dst, 0, shape,
               {Ct * D * Ht * Wt, Ht * Wt, Wt, 1}, 0, kGlobalToGlobal, node);
}

void qy7104_tensor_gdma_ctrl::tensor_ld_g2l2_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                    NetTimeStep* ts, int ts_idx) {
  const std::pair<int, int> l2 = ts->get_l2_buffer_locate(id, ts_idx);
  const int shape[4] = {1, 1, 1, l2.second};
  general_move(global_address(graph, id), 0, shape, {1, 1, 1, 1}, 3,
               graph->chip().get_l2mem_start() + static_cast<uint64_t>(l2.first), 0, shape,
               {1, 1, 1, 1}, 3, kGlobalToGlobal, node);
}

namespace {
const DmaCtrlRegistry::Reg qy7104_dma_ctrl(
    "QY7104", make_chip_class<tensor_gdma_ctrl, qy7104_tensor_gdma_ctrl>);
}  // namespace

}  // namespace qycompiler
