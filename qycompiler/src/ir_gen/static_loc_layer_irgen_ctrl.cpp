// Builders of the version-1 local layer records: one layer at one time step
// of a multi-layer group, its block filled from the layer's parameters and
// its tensor entries from the group's time-step table at that step.
#include <cstring>

#include "fw_layer_types.h"
#include "graph/qycompiler_net_graph.h"
#include "ir_gen/static_glb_layer_irgen_ctrl.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "static_glb_layer_irgen_common.h"

namespace qycompiler {

namespace loc_irgen {

using glb_irgen::b01;
using glb_irgen::glb_ctx;

// The global steps, the firmware type, an empty entry list, and the
// time-step table's offsets at the record's step.
struct loc_ctx : glb_ctx {
  loc_ctx(NetGraph* graph, NetTimeStep* steps, int layer_id, int ts_idx, ir_layer_info& record,
          uint32_t fw, int n)
      : glb_ctx(graph, layer_id, record, n), ts(steps), step(ts_idx) {
    record.fw_layer_type = fw;
    record.tensors.clear();
  }

  uint32_t off(int t) const { return static_cast<uint32_t>(ts->get_mem_buffer_offset(t, step)); }
  // The layer's work buffer at this step; a missing one ends the compilation.
  uint32_t work() const {
    mem_buffer_key key;
    key.start_ts = step;
    key.id = id;
    key.is_layer_imm = 1;
    return static_cast<uint32_t>(ts->get_mem_buffer_value(&key).local_mem_offset);
  }
  bool imm() const { return g->is_layer_need_imm_buffer(id); }
  bool imm_byte() const { return p.imm_buffer_flag != 0; }

  void add(uint8_t kind, int t, uint32_t offset) {
    ir_tensor_info e;
    e.is_io = kind;
    e.tensor_id = t;
    e.local_offset = offset;
    info.tensors.push_back(e);
  }
  void tensor(uint8_t kind, int t) { add(kind, t, off(t)); }
  void work_entry() { add(0, 0, work()); }

  // What the common writer writes: block, extra block, entries by kind.
  int common_len() const {
    int bytes = done();
    for (const ir_tensor_info& e : info.tensors) bytes += e.is_io == 0 ? 4 : e.is_io == 1 ? 8 : 12;
    return bytes;
  }

  NetTimeStep* ts;
  int step;
};

uint32_t hi_lo(int hi, int lo) {
  return static_cast<uint32_t>(hi) << 16 | (static_cast<uint32_t>(lo) & 0xFFFF);
}

// ---- convolution family

int static_loc_conv_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                               int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_CONV, 120);
  const conv_layer_param& q = c.p.layer_param_u.conv_param;
  int m = static_cast<int>(c.in.size());
  if (c.p.if_scale) {
    --m;
    if (c.p.if_scale_bias) --m;
  }
  const bool has_bias = c.p.if_batchnorm ? m > 4 : m > 2;
  const int using_bias = q.merge_weight_bias == 1 ? 2 : has_bias ? 1 : 0;
  const int out = c.o(0), weight = c.i(1);
  // An output written straight into a local concat is stored in its buffer.
  int storage = out, c_offset = 0;
  if (ts->get_st_by_localconcatway_flag(out)) {
    ts->get_out_tensor_stwithconcat_info(out, storage, c_offset, 1, g);
  }
  const bool imm = c.imm();
  const bool dbuf = ts->get_use_double_buffer_flag(weight);
  const uint32_t work = imm ? c.work() : 0;

  c.u32(0, hi_lo(c.channels(c.i(0)), c.channels(out)));
  c.u32(4, c.channels(storage));
  c.u32(8, q.groups);
  c.u32(12, hi_lo(q.kh, q.kw));
  const int32_t geo[8] = {q.dh,    q.dw,          q.pad_h,    q.pad_h_after,
                          q.pad_w, q.pad_w_after, q.stride_h, q.stride_w};
  for (int k = 0; k < 8; ++k) c.u8(16 + k, geo[k]);
  c.u8(24, using_bias);
  c.u8(25, b01(c.p.if_relu) | (imm ? 0x10u : 0u));
  c.f32(28, c.p.relu_upper_limit);
  c.u8(32, q.use_winograd);
  c.u32(36, c_offset);
  c.u32(40, out);
  c.u8(44, q.rshift_num);
  c.u8(45, c.sign(c.i(0)));
  c.u8(46, c.sign(weight));
  c.u8(47, q.merge_weight_bias != 0 ? q.bias_sign : has_bias ? c.sign(c.i(2)) : 0);
  c.u8(48, c.sign(out));
  c.u8(49, b01(c.p.if_mulshift));
  c.u32(52, c.p.mul_val);
  c.u32(56, c.p.rshift_num);
  c.u32(80, q.scale_axis);
  c.u32(84, q.scale_axis_num);
  c.u32(88, b01(c.p.if_scale_bias));
  c.u32(92, b01(c.p.if_batchnorm));
  c.u32(96, b01(c.p.if_scale));
  c.u32(100, dbuf ? 1 : 0);
  const qycompiler_mem_info* mem = g->get_tensor_global_mem(weight);
  c.u64(104, mem != nullptr ? mem->address : 0);
  c.u32(112, dbuf && imm ? work : 0);

  c.tensor(1, c.i(0));
  c.tensor(1, weight);
  size_t k = 2;
  if (has_bias) {
    if (using_bias == 1) c.tensor(1, c.i(k));
    ++k;
  }
  if (c.p.if_batchnorm) {
    c.tensor(1, c.i(k));
    c.tensor(1, c.i(k + 1));
    k += 2;
  }
  if (c.p.if_scale) {
    c.tensor(1, c.i(k++));
    if (c.p.if_scale_bias) c.tensor(1, c.i(k++));
  }
  c.tensor(2, storage);
  if (imm) {
    uint32_t extra = 0;
    if (dbuf) {
      // A double-buffered weight sits in front of the work area.
      int s[8] = {};
      g->get_tensor_dim(weight, s, 4, false);
      const int unit = 4 * TPUInfo::get_eu_num(DTYPE_FP32);
      extra = static_cast<uint32_t>((s[3] + unit - 1) / unit * unit);
    }
    c.add(0, 0, work + extra);
  }
  return 120 + 16 + (using_bias == 1 ? 4 : 0) + (c.p.if_batchnorm ? 8 : 0) +
         (c.p.if_scale ? 8 : 0) + (c.p.if_scale && c.p.if_scale_bias ? 4 : 0) + (imm ? 4 : 0) + 4;
}

int static_loc_deconv_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_DECONV, 48);
  const deconv_layer_param& q = c.p.layer_param_u.deconv_param;
  const bool bias = c.in.size() == 3;
  c.u32(0, hi_lo(c.channels(c.i(0)), c.channels(c.o(0))));
  c.u32(4, q.groups);
  c.u32(8, hi_lo(q.kh, q.kw));
  const int32_t geo[8] = {q.dh,    q.dw,          q.pad_h,    q.pad_h_after,
                          q.pad_w, q.pad_w_after, q.stride_h, q.stride_w};
  for (int k = 0; k < 8; ++k) c.u8(12 + k, geo[k]);
  c.u8(20, bias ? 1 : 0);
  c.u8(21, b01(c.p.if_relu));
  c.u8(22, q.rshift_num);
  c.u8(23, c.sign(c.i(0)));
  c.u8(24, c.sign(c.i(1)));
  c.u8(25, c.in.size() >= 3 ? c.sign(c.i(2)) : 0);
  c.f32(28, c.p.relu_upper_limit);
  c.u8(32, q.output_padding_h);
  c.u8(33, q.output_padding_w);
  c.u32(36, c.dtype(c.o(0)));
  c.u32(40, c.imm() ? c.work() : 0);
  c.u32(44, 1);
  c.tensor(1, c.i(0));
  c.tensor(1, c.i(1));
  if (bias) c.tensor(1, c.i(2));
  c.tensor(2, c.o(0));
  return 48 + 16 + (bias ? 4 : 0) + 4;
}

int static_loc_conv3d_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_CONV3D, 100);
  const conv3d_layer_param& q = c.p.layer_param_u.conv3d_param;
  const bool bias = c.in.size() > 2;
  c.u32(0, c.channels(c.i(0)));
  c.u32(4, c.channels(c.o(0)));
  // groups through scale_axis_num, in the record's order
  c.bits(8, &q.groups, 19 * 4);
  c.u8(84, bias ? 1 : 0);
  c.u8(86, c.p.if_relu);
  c.f32(88, c.p.relu_upper_limit);
  c.u8(92, c.sign(c.i(0)));
  c.u8(93, c.sign(c.o(0)));
  c.u8(94, c.sign(c.i(1)));
  c.u8(95, c.in.size() >= 3 ? c.sign(c.i(2)) : 0);
  c.u32(96, q.rshift_num);
  c.tensor(1, c.i(0));
  c.tensor(0, c.i(1));
  if (bias) c.tensor(0, c.i(2));
  c.tensor(2, c.o(0));
  return c.common_len();
}

// ---- pooling family

int static_loc_pool_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                               int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_POOL, 28);
  const pool_layer_param& q = c.p.layer_param_u.pool_param;
  c.u32(0, c.channels(c.i(0)));
  c.u32(4, hi_lo(q.kh, q.kw));
  c.u8(8, q.pad_h);
  c.u8(9, q.pad_h_after);
  c.u8(10, q.pad_w);
  c.u8(11, q.pad_w_after);
  c.u8(12, q.stride_h);
  c.u8(13, q.stride_w);
  c.u8(14, b01(q.is_avg_pool));
  c.u8(15, b01(q.avg_pooling_mode));
  c.u8(16, c.p.if_relu);
  c.f32(20, c.p.relu_upper_limit);
  c.u8(24, c.sign(c.i(0)));
  c.u8(26, b01(q.is_global_pool));
  c.u8(27, q.out_ceil_mode);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  return 28 + 12 + 4;
}

int static_loc_pooltf_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_POOLTF, 28);
  const pooltf_layer_param& q = c.p.layer_param_u.pooltf_param;
  c.u32(0, c.channels(c.i(0)));
  c.u32(4, q.kh);
  c.u32(8, q.kw);
  c.u8(12, q.up_pad_h);
  c.u8(13, q.down_pad_h);
  c.u8(14, q.left_pad_w);
  c.u8(15, q.right_pad_w);
  c.u8(16, q.stride_h);
  c.u8(17, q.stride_w);
  c.u8(18, b01(q.is_avg_pool));
  c.u8(19, c.p.if_relu);
  c.u8(20, c.sign(c.i(0)));
  c.u8(22, b01(q.is_global_pool));
  c.f32(24, c.p.relu_upper_limit);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  return 28 + 12 + 4;
}

int static_loc_pool3d_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_POOL3D, 96);
  const pool3d_layer_param& q = c.p.layer_param_u.pool3d_param;
  c.bits(0, &q.kt, 12 * 4);
  c.u8(48, q.is_avg_pool);
  c.u8(49, q.avg_pooling_mode);
  c.u8(50, q.is_global_pool);
  c.u8(51, q.out_ceil_mode);
  c.u8(52, c.p.if_relu);
  c.f32(56, c.p.relu_upper_limit);
  c.u8(84, c.sign(c.i(0)));
  c.u8(87, c.sign(c.o(0)));
  c.u32(88, c.imm_byte() ? c.work() : 0);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  return c.common_len();
}

// ---- normalisation family

int static_loc_lrn_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                              int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_LRN, 28);
  const lrn_layer_param& q = c.p.layer_param_u.lrn_param;
  c.u32(0, c.channels(c.i(0)));
  c.f32(4, q.alpha);
  c.f32(8, q.beta);
  c.f32(12, q.k);
  c.u8(16, q.size);
  c.u8(17, c.sign(c.i(0)));
  c.f32(20, q.scale_in);
  c.f32(24, q.scale_out);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  c.work_entry();
  return 28 + 16 + 4;
}

int static_loc_normalize_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                    ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_NORMALIZE, 24);
  const normalize_layer_param& q = c.p.layer_param_u.normalize_param;
  const bool shared = q.channel_shared != 0;
  c.u32(0, c.channels(c.i(0)));
  c.f32(4, q.eps);
  c.f32(8, q.scale_val);
  c.u8(12, b01(q.across_spatial));
  c.u8(13, shared ? 1 : 0);
  c.u8(14, c.p.if_relu);
  c.f32(16, c.p.relu_upper_limit);
  c.u8(21, c.sign(c.o(0)));
  c.tensor(1, c.i(0));
  if (!shared) c.tensor(1, c.i(1));
  c.tensor(2, c.o(0));
  c.work_entry();
  return 24 + 16 + (shared ? 0 : 4) + 4;
}

int static_loc_batchnorm_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                    ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_BATCHNORM, 52);
  const batchnorm_layer_param& q = c.p.layer_param_u.batchnorm_param;
  const bool scale = c.p.if_scale != 0;
  const bool scale_bias = scale && c.p.if_scale_bias != 0;
  const bool shift = info.data_size != 0;
  c.u32(0, c.channels(c.i(0)));
  c.f32(4, q.scale_ma);
  c.f32(8, q.eps);
  c.u8(12, c.sign(c.i(0)));
  c.u8(13, c.sign(c.i(1)));
  c.u8(14, c.sign(c.i(2)));
  c.u8(15, c.p.if_relu);
  c.f32(16, c.p.relu_upper_limit);
  c.u32(36, q.scale_axis);
  c.u32(40, q.scale_axis_num);
  c.u32(44, b01(c.p.if_scale));
  c.u32(48, b01(c.p.if_scale_bias));
  for (size_t k = 0; k < 3; ++k) c.tensor(1, c.i(k));
  c.tensor(2, c.o(0));
  size_t k = 3;
  if (scale) c.tensor(1, c.i(k++));
  if (scale_bias) c.tensor(1, c.i(k++));
  if (shift) {
    c.work_entry();
    c.tensor(1, c.i(k));
  }
  return 52 + 20 + (shift ? 8 : 0) + (scale ? 8 : 0) + (scale_bias ? 4 : 0) + 4;
}

int static_loc_scale_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_SCALE, 32);
  const scale_layer_param& q = c.p.layer_param_u.scale_param;
  const bool bias = c.in.size() > 2;
  const bool shift = info.data_size != 0;
  const uint32_t neuron = q.scale_is_coeff == 0 ? 1 : 0;
  c.u32(0, c.channels(c.i(0)));
  c.u32(4, q.shape_axis);
  c.u32(8, q.shape_axis_num);
  c.u8(12, bias ? 1 : 0);
  c.u8(13, b01(c.p.if_relu));
  c.f32(16, c.p.relu_upper_limit);
  c.u8(20, c.sign(c.i(0)));
  c.u8(21, c.sign(c.i(1)));
  c.u8(22, c.in.size() >= 3 ? c.sign(c.i(2)) : 0);
  c.u32(24, neuron);
  c.u32(28, neuron);
  c.tensor(1, c.i(0));
  c.tensor(1, c.i(1));
  if (bias) c.tensor(1, c.i(2));
  c.tensor(2, c.o(0));
  if (shift) {
    c.tensor(1, c.i(bias ? 3 : 2));
    c.work_entry();
  }
  return 32 + 20 + (bias ? 4 : 0) + (shift ? 8 : 0);
}

int static_loc_group_norm_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                     ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_GROUP_NORM, 16);
  const group_norm_layer_param& q = c.p.layer_param_u.group_norm_param;
  c.u32(0, q.group_num);
  c.u32(4, q.affine);
  c.f32(8, q.eps);
  c.u32(12, c.imm_byte() ? c.work() : 0);
  for (int t : c.in) {
    const GraphEdge* edge = g->get_tensor_by_id(t);
    c.tensor(edge != nullptr && edge->is_coeff() ? 0 : 1, t);
  }
  c.tensor(2, c.o(0));
  return c.common_len();
}

}  // namespace loc_irgen

}  // namespace qycompiler
