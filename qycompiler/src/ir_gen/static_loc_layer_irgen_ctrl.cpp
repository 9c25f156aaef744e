// Builders of the version-1 local layer records: one layer at one time step
// of a multi-layer group, its block filled from the layer's parameters and
// its tensor entries from the group's time-step table at that step.
#include <cstdint>
#include <cstring>
#include <map>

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
  // The entry list is emptied first because the writers address entries by position; anything left
  // from an earlier use of the record would shift them all. n is the size of the block for this
  // firmware type.
  loc_ctx(NetGraph* graph, NetTimeStep* steps, int layer_id, int ts_idx, ir_layer_info& record,
          uint32_t fw, int n)
      : glb_ctx(graph, layer_id, record, n), ts(steps), step(ts_idx) {
    record.fw_layer_type = fw;
    record.tensors.clear();
  }

  // Where tensor t lies in local memory at the record's step. The same tensor may have another
  // offset at another step, so the value belongs to this record alone.
  uint32_t off(int t) const { return static_cast<uint32_t>(ts->get_mem_buffer_offset(t, step)); }
  // The layer's work buffer at this step; a missing one ends the compilation.
  uint32_t work() const {
    // The lookup key combines the step with the layer's id, and is_layer_imm marks that id as a
    // layer's and not a tensor's. Call this only when the layer is known to have a buffer.
    mem_buffer_key key;
    key.start_ts = step;
    key.id = id;
    key.is_layer_imm = 1;
    return static_cast<uint32_t>(ts->get_mem_buffer_value(&key).local_mem_offset);
  }
  // Asks the graph, whereas imm_byte reads a flag stored in the layer's parameters. Builders use
  // one or the other, and the choice decides whether a work entry or offset appears, so the two
  // are not interchangeable.
  bool imm() const { return g->is_layer_need_imm_buffer(id); }
  bool imm_byte() const { return p.imm_buffer_flag != 0; }

  // The order of calls is the entry order the writer relies on. Kind 0 is an offset without an id,
  // 1 an input and 2 an output. Builders here fill in kind, id and offset, plus the coefficient
  // for a summed eltwise, and leave consumer_num alone.
  void add(uint8_t kind, int t, uint32_t offset) {
    ir_tensor_info e;
    e.is_io = kind;
    e.tensor_id = t;
    e.local_offset = offset;
    info.tensors.push_back(e);
  }
  void tensor(uint8_t kind, int t) { add(kind, t, off(t)); }
  // Kind 0 with id 0: a work area has no tensor behind it, and the common writer puts out just its
  // offset.
  void work_entry() { add(0, 0, work()); }

  // What the common writer writes: block, extra block, entries by kind.
  int common_len() const {
    // Must come last in a builder, after the extra block and all entries are in place. An input, a
    // coefficient and an output add 8 + 4 + 12 = 24 bytes to what done() returns.
    int bytes = done();
    for (const ir_tensor_info& e : info.tensors) bytes += e.is_io == 0 ? 4 : e.is_io == 1 ? 8 : 12;
    return bytes;
  }

  // Group's time-step table, borrowed from the caller; all offsets are read from it at the step
  // below.
  NetTimeStep* ts;
  int step;
};

// Packs two values into one word: 64 and 128 give 0x00400080. The mask keeps a negative or
// oversized low value from spilling into the high half.
uint32_t hi_lo(int hi, int lo) {
  return static_cast<uint32_t>(hi) << 16 | (static_cast<uint32_t>(lo) & 0xFFFF);
}

// ---- convolution family

int static_loc_conv_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                               int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_CONV, sizeof(ir_v1::ir_v1_conv_block));
  const conv_layer_param& q = c.p.layer_param_u.conv_param;
  // Scale tensors sit at the end of the input list, so they are taken off before the bias is
  // detected. What remains is input, weight, two batch-norm tensors if enabled, and perhaps a
  // bias.
  int m = static_cast<int>(c.in.size());
  if (c.p.if_scale) {
    --m;
    if (c.p.if_scale_bias) --m;
  }
  // Five inputs with a scale and a scale bias leave 3, more than input and weight, so there is a
  // bias. With batch norm the same test needs more than 4.
  const bool has_bias = c.p.if_batchnorm ? m > 4 : m > 2;
  // 2 means the bias is merged into the weight and has no entry, 1 a bias tensor of its own, 0
  // none. The writer counts a bias entry for the value 1 alone.
  const int using_bias = q.merge_weight_bias == 1 ? 2 : has_bias ? 1 : 0;
  const int out = c.o(0), weight = c.i(1);
  // An output written straight into a local concat is stored in its buffer.
  int storage = out, c_offset = 0;
  // If the output goes into a concat buffer, storage becomes the tensor that owns the buffer and
  // c_offset the place of this output within it. Otherwise both keep their initial values, the
  // output itself and 0.
  if (ts->get_st_by_localconcatway_flag(out)) {
    ts->get_out_tensor_stwithconcat_info(out, storage, c_offset, 1, g);
  }
  const bool imm = c.imm();
  const bool dbuf = ts->get_use_double_buffer_flag(weight);
  // Looked up only when the graph says a buffer exists, because the lookup does not tolerate a
  // missing one.
  const uint32_t work = imm ? c.work() : 0;

  IR_SET(c, ir_v1_conv_block, ic_oc, hi_lo(c.channels(c.i(0)), c.channels(out)));
  // Channel count of the tensor that really holds the data: the concat's when the output is stored
  // there, else the same as the output's own.
  IR_SET(c, ir_v1_conv_block, concat_c, c.channels(storage));
  glb_irgen::set_conv_shape(c, q);
  IR_SET(c, ir_v1_conv_block, using_bias, using_bias);
  // Two flags share the field: bit 0 is the ReLU and 0x10 says a work area is present, so a
  // convolution with both stores 0x11.
  IR_SET(c, ir_v1_conv_block, if_relu, b01(c.p.if_relu) | (imm ? 0x10u : 0u));
  IR_SET(c, ir_v1_conv_block, c_offset, c_offset);
  // Keeps the layer's own output id. The output entry pushed below carries the storage tensor
  // instead, and the two differ when the result is written into a concat.
  IR_SET(c, ir_v1_conv_block, output_id, out);
  // A merged bias has no tensor to ask, so its sign comes from the parameters; a separate bias is
  // input 2 and supplies its own sign; with no bias the field is 0.
  IR_SET(c, ir_v1_conv_block, bias_sign,
         q.merge_weight_bias != 0 ? q.bias_sign
         : has_bias               ? c.sign(c.i(2))
                                  : 0);
  IR_SET(c, ir_v1_conv_block, output_sign, c.sign(out));
  IR_SET(c, ir_v1_conv_block, if_mulshift, b01(c.p.if_mulshift));
  IR_SET(c, ir_v1_conv_block, mul_val, c.p.mul_val);
  IR_SET(c, ir_v1_conv_block, mul_rshift_num, c.p.rshift_num);
  IR_SET(c, ir_v1_conv_block, weight_dbuf, dbuf ? 1 : 0);
  const qycompiler_mem_info* mem = g->get_tensor_global_mem(weight);
  // A weight without global memory information yields address 0.
  IR_SET(c, ir_v1_conv_block, weight_addr, mem != nullptr ? mem->address : 0);
  // The double buffer begins at the unshifted start of the work buffer, while the work entry at
  // the end of the function points behind it.
  IR_SET(c, ir_v1_conv_block, dbuf_work, dbuf && imm ? work : 0);

  c.tensor(1, c.i(0));
  c.tensor(1, weight);
  // k walks the layer's inputs from the third on. The order input, weight, bias, batch norm,
  // scale, scale bias, output is the one write_conv rebuilds from the block's flags.
  size_t k = 2;
  if (has_bias) {
    // A merged bias gets no entry but k still advances past its input, so that the batch-norm and
    // scale tensors behind it are picked up at the right index.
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
  // Uses the storage tensor, so id and offset are those of the concat buffer when the output is
  // written into one.
  c.tensor(2, storage);
  if (imm) {
    uint32_t extra = 0;
    if (dbuf) {
      // A double-buffered weight sits in front of the work area.
      int s[8] = {};
      g->get_tensor_dim(weight, s, 4, false);
      // The weight's last dimension is rounded up to a multiple of the unit. With 32 execution
      // units, for example, the unit is 128 and a size of 200 becomes 256, so the work area starts
      // 256 bytes further on.
      const int unit = 4 * g->chip().get_eu_num(DTYPE_FP32);
      extra = static_cast<uint32_t>((s[3] + unit - 1) / unit * unit);
    }
    c.add(0, 0, work + extra);
  }
  // The 16 covers the packed ids and the offsets of input, weight and output; a scale costs 8 for
  // its offset and id; the last 4 is the reader count. This sum must match what write_conv puts
  // out.
  return static_cast<int>(sizeof(ir_v1::ir_v1_conv_block)) + 16 + (using_bias == 1 ? 4 : 0) +
         (c.p.if_batchnorm ? 8 : 0) + (c.p.if_scale ? 8 : 0) +
         (c.p.if_scale && c.p.if_scale_bias ? 4 : 0) + (imm ? 4 : 0) + 4;
}

int static_loc_deconv_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_DECONV, sizeof(ir_v1::ir_v1_deconv_block));
  // Three inputs exactly means input, weight and bias. The same answer goes into using_bias and
  // decides whether a third input entry is pushed.
  const bool bias = c.in.size() == 3;
  glb_irgen::set_deconv(c, c.p.layer_param_u.deconv_param);
  IR_SET(c, ir_v1_deconv_block, using_bias, bias ? 1 : 0);
  // The work buffer is recorded in the block and not as an entry, so it adds nothing to the length
  // below. Zero stands for no buffer.
  IR_SET(c, ir_v1_deconv_block, work_offset, c.imm() ? c.work() : 0);
  c.tensor(1, c.i(0));
  c.tensor(1, c.i(1));
  if (bias) c.tensor(1, c.i(2));
  c.tensor(2, c.o(0));
  return static_cast<int>(sizeof(ir_v1::ir_v1_deconv_block)) + 16 + (bias ? 4 : 0) + 4;
}

int static_loc_conv3d_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_CONV3D, sizeof(ir_v1::ir_v1_conv3d_block));
  const bool bias = c.in.size() > 2;
  glb_irgen::set_conv3d(c, c.p.layer_param_u.conv3d_param, false);
  c.tensor(1, c.i(0));
  // Weight and bias have kind 0, so the common writer puts out their offsets without ids. With a
  // bias the entries take 8 + 4 + 4 + 12 = 28 bytes.
  c.tensor(0, c.i(1));
  if (bias) c.tensor(0, c.i(2));
  c.tensor(2, c.o(0));
  return c.common_len();
}

// ---- pooling family

int static_loc_pool_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                               int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_POOL, sizeof(ir_v1::ir_v1_pool_block));
  const pool_layer_param& q = c.p.layer_param_u.pool_param;
  glb_irgen::set_pool_shape(c, q);
  IR_SET(c, ir_v1_pool_block, is_avg_pool, b01(q.is_avg_pool));
  IR_SET_BYTE(c, ir_v1_pool_block, if_relu, c.p.if_relu);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  // The 12 bytes are the packed ids and two offsets, the 4 the output's reader count.
  return static_cast<int>(sizeof(ir_v1::ir_v1_pool_block)) + 12 + 4;
}

int static_loc_pooltf_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_POOLTF, sizeof(ir_v1::ir_v1_pooltf_local_block));
  const pooltf_layer_param& q = c.p.layer_param_u.pooltf_param;
  // The shared setter is instantiated for the local block type, so its fields land at that type's
  // offsets. Passing another block type would fill the wrong bytes.
  glb_irgen::set_pooltf<ir_v1::ir_v1_pooltf_local_block>(c, q);
  IR_SET(c, ir_v1_pooltf_local_block, is_avg_pool, b01(q.is_avg_pool));
  IR_SET(c, ir_v1_pooltf_local_block, if_relu, c.p.if_relu);
  IR_SET(c, ir_v1_pooltf_local_block, is_global_pool, b01(q.is_global_pool));
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  return static_cast<int>(sizeof(ir_v1::ir_v1_pooltf_local_block)) + 12 + 4;
}

int static_loc_pool3d_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_POOL3D, sizeof(ir_v1::ir_v1_pool3d_block));
  glb_irgen::set_pool3d(c, c.p.layer_param_u.pool3d_param);
  // The work buffer's offset is part of the block, so only input and output become entries. The
  // decision follows the parameter flag and not the graph query.
  IR_SET(c, ir_v1_pool3d_block, work_offset, c.imm_byte() ? c.work() : 0);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  return c.common_len();
}

// ---- normalisation family

int static_loc_lrn_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                              int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_LRN, sizeof(ir_v1::ir_v1_lrn_block));
  glb_irgen::set_lrn(c, c.p.layer_param_u.lrn_param);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  // Pushed without a condition: this layer needs a work buffer at each step it is built for, and
  // the lookup fails if the table has none. The writer puts its offset behind the output's.
  c.work_entry();
  return static_cast<int>(sizeof(ir_v1::ir_v1_lrn_block)) + 16 + 4;
}

int static_loc_normalize_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                    ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_NORMALIZE, sizeof(ir_v1::ir_v1_normalize_block));
  const normalize_layer_param& q = c.p.layer_param_u.normalize_param;
  // One value drives the block flag, the optional scale entry and the length. The writer finds the
  // output through that flag, so the three have to stay in step.
  const bool shared = q.channel_shared != 0;
  glb_irgen::set_normalize(c, q);
  IR_SET(c, ir_v1_normalize_block, across_spatial, b01(q.across_spatial));
  IR_SET(c, ir_v1_normalize_block, channel_shared, shared ? 1 : 0);
  c.tensor(1, c.i(0));
  if (!shared) c.tensor(1, c.i(1));
  c.tensor(2, c.o(0));
  c.work_entry();
  return static_cast<int>(sizeof(ir_v1::ir_v1_normalize_block)) + 16 + (shared ? 0 : 4) + 4;
}

int static_loc_batchnorm_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                    ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_BATCHNORM, sizeof(ir_v1::ir_v1_batchnorm_block));
  const batchnorm_layer_param& q = c.p.layer_param_u.batchnorm_param;
  const bool scale = c.p.if_scale != 0;
  const bool scale_bias = scale && c.p.if_scale_bias != 0;
  // A non-zero data size selects the fixed-point form, which appends a work area and a shift
  // tensor.
  const bool shift = info.data_size != 0;
  IR_SET(c, ir_v1_batchnorm_block, ic, c.channels(c.i(0)));
  glb_irgen::set_batchnorm(c, q);
  IR_SET(c, ir_v1_batchnorm_block, variance_sign, c.sign(c.i(2)));
  for (size_t k = 0; k < 3; ++k) c.tensor(1, c.i(k));
  // The output goes in directly behind the three basic inputs because the writer expects it at
  // entry 3 with or without a scale.
  c.tensor(2, c.o(0));
  size_t k = 3;
  if (scale) c.tensor(1, c.i(k++));
  if (scale_bias) c.tensor(1, c.i(k++));
  // The shift tensor is the input after those used so far: with scale and scale bias that is input
  // 5, without either it is input 3. The work area must come before it, as the writer emits both
  // as plain offsets that nothing but position tells apart.
  if (shift) {
    c.work_entry();
    c.tensor(1, c.i(k));
  }
  return static_cast<int>(sizeof(ir_v1::ir_v1_batchnorm_block)) + 20 + (shift ? 8 : 0) +
         (scale ? 8 : 0) + (scale_bias ? 4 : 0) + 4;
}

int static_loc_scale_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                                int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_SCALE, sizeof(ir_v1::ir_v1_scale_block));
  const scale_layer_param& q = c.p.layer_param_u.scale_param;
  const bool bias = c.in.size() > 2;
  const bool shift = info.data_size != 0;
  // True when the scale comes from a computed tensor instead of a coefficient. Both elements of
  // the block's flag array get the same value.
  const uint32_t neuron = q.scale_is_coeff == 0 ? 1 : 0;
  IR_SET(c, ir_v1_scale_block, ic, c.channels(c.i(0)));
  glb_irgen::set_scale(c, q);
  IR_SET(c, ir_v1_scale_block, if_relu, b01(c.p.if_relu));
  IR_SET_AT(c, ir_v1_scale_block, scale_is_neuron, 0, neuron);
  IR_SET_AT(c, ir_v1_scale_block, scale_is_neuron, 1, neuron);
  c.tensor(1, c.i(0));
  c.tensor(1, c.i(1));
  if (bias) c.tensor(1, c.i(2));
  c.tensor(2, c.o(0));
  // Shift tensor first, work area second, the reverse of the batch-norm record. The writer copies
  // the two offsets in this order without marking which is which.
  if (shift) {
    c.tensor(1, c.i(bias ? 3 : 2));
    c.work_entry();
  }
  return static_cast<int>(sizeof(ir_v1::ir_v1_scale_block)) + 20 + (bias ? 4 : 0) + (shift ? 8 : 0);
}

int static_loc_group_norm_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                     ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_GROUP_NORM, sizeof(ir_v1::ir_v1_group_norm_block));
  glb_irgen::set_group_norm(c, c.p.layer_param_u.group_norm_param);
  IR_SET(c, ir_v1_group_norm_block, work_offset, c.imm_byte() ? c.work() : 0);
  for (int t : c.in) {
    // A coefficient gets kind 0 and so loses its id word. A tensor without a graph edge is treated
    // like a computed one and keeps its id.
    const GraphEdge* edge = g->get_tensor_by_id(t);
    c.tensor(edge != nullptr && edge->is_coeff() ? 0 : 1, t);
  }
  c.tensor(2, c.o(0));
  return c.common_len();
}

// ---- element-wise family

int static_loc_eltwise_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                  ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_ELTWISE, sizeof(ir_v1::ir_v1_eltwise_block));
  const eltwise_layer_param& q = c.p.layer_param_u.eltwise_param;
  // The parameters hold eight coefficients and eight shifts.
  if (c.in.size() > 8) {
    QY_FATAL_NO_TRACE("%s: eltwise with %zu inputs has no version-1 record, at most 8",
                      glb_irgen::layer_name(g, id).c_str(), c.in.size());
  }
  // Operation 1 is the weighted sum. Its inputs carry a coefficient word, which raises the cost of
  // an input from 8 to 12 bytes.
  const bool sum = q.op_code == 1;
  const bool work = info.data_size != 0;
  IR_SET(c, ir_v1_eltwise_block, ic, c.channels(c.i(0)));
  glb_irgen::set_eltwise(c, q);
  IR_SET(c, ir_v1_eltwise_block, if_relu, b01(c.p.if_relu));
  for (size_t k = 0; k < c.in.size(); ++k) {
    c.tensor(1, c.in[k]);
    // The coefficient belongs to the entry pushed just before, so this has to follow the tensor
    // call. Index k stays within the parameters' eight values thanks to the check at the top.
    if (sum) c.info.tensors.back().coeff = q.bottom_coeff[k];
  }
  c.tensor(2, c.o(0));
  // the first input's id rides along and is not written
  if (work) c.add(0, c.i(0), c.work());
  // Three summed inputs with a work area add 36 + 8 + 4 + 4 = 52 bytes to the block; without
  // summing it would be 40.
  return static_cast<int>(sizeof(ir_v1::ir_v1_eltwise_block)) +
         static_cast<int>(c.in.size()) * (sum ? 12 : 8) + 8 + (work ? 4 : 0) + 4;
}

// Two operands a and b of a binary layer, checked first.
void need_inputs(const loc_ctx& c, size_t n) {
  // Made for n of 1 or 2: any value other than 2 that fails is reported with the message for one
  // input. It runs before the builders index the input list directly.
  if (c.in.size() != n) {
    if (n == 2) {
      assert_fail("in_tensors.size() == 2", __FILE__, __LINE__,
                  "in_tensors.size():%lu should be 2\n", static_cast<unsigned long>(c.in.size()));
    }
    assert_fail("in_tensors.size() == 1", __FILE__, __LINE__, "in_tensors.size():%lu should be 1\n",
                static_cast<unsigned long>(c.in.size()));
  }
}

// The callers read out[0] directly, so the count is confirmed first.
void need_one_output(const loc_ctx& c) {
  if (c.out.size() != 1) {
    assert_fail("out_tensors.size() == 1", __FILE__, __LINE__,
                "out_tensors.size():%lu should be 1\n", static_cast<unsigned long>(c.out.size()));
  }
}

int static_loc_eltwise_binary_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                         ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_ELTWISE_BINARY,
            sizeof(ir_v1::ir_v1_eltwise_binary_block));
  need_inputs(c, 2);
  // The store mode recorded is that of the second operand, not the first.
  info.input_store_mode = static_cast<uint8_t>(g->get_tensor_global_store_mode(c.in[1]));
  const bool a_coeff = c.coeff(c.in[0]), b_coeff = c.coeff(c.in[1]);
  const bool work = info.data_size != 0;
  glb_irgen::set_eltwise_binary(c, c.p.layer_param_u.eltwise_binary_param);
  // Both operands get kind 1 even when they are coefficients. This record's writer leaves an id
  // out according to flags in the block and does not look at the kind.
  c.tensor(1, c.in[0]);
  c.tensor(1, c.in[1]);
  c.tensor(2, c.o(0));
  if (work) c.work_entry();
  // The 24 bytes are id and offset for two operands and the output. One coefficient operand and no
  // work area give 24 - 4 + 4 = 24 behind the block.
  return static_cast<int>(sizeof(ir_v1::ir_v1_eltwise_binary_block)) + 24 - (a_coeff ? 4 : 0) -
         (b_coeff ? 4 : 0) + (work ? 4 : 0) + 4;
}

int static_loc_broadcast_binary_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                           ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_BROADCAST_BINARY,
            sizeof(ir_v1::ir_v1_broadcast_binary_block));
  need_inputs(c, 2);
  const bool work = info.data_size != 0;
  // The ranks of both operands are passed along, since they may differ in a broadcast.
  glb_irgen::set_broadcast_binary(c, c.p.layer_param_u.eltwise_binary_param,
                                  g->get_tensor_shape_size(c.in[0]),
                                  g->get_tensor_shape_size(c.in[1]));
  c.tensor(1, c.in[0]);
  c.tensor(1, c.in[1]);
  c.tensor(2, c.o(0));
  if (work) c.work_entry();
  // Id and offset for each of three tensors, written as 16 + 8, then the optional work offset and
  // the reader count. Coefficients keep their id here, unlike in the eltwise-binary record.
  return static_cast<int>(sizeof(ir_v1::ir_v1_broadcast_binary_block)) + 16 + 8 + (work ? 4 : 0) +
         4;
}

int static_loc_const_binary_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                       ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_CONST_BINARY,
            sizeof(ir_v1::ir_v1_const_binary_block));
  // The other operand is a constant from the parameters, so exactly one tensor input is expected.
  need_inputs(c, 1);
  const bool work = info.data_size != 0;
  const int out = c.o(0);
  glb_irgen::set_const_binary(c, c.p.layer_param_u.const_binary_param);
  c.tensor(1, c.in[0]);
  c.tensor(2, out);
  // Without its own buffer the layer works in the output's.
  if (work) c.add(0, 0, c.imm() ? c.work() : c.off(out));
  return static_cast<int>(sizeof(ir_v1::ir_v1_const_binary_block)) + 16 + (work ? 4 : 0) + 4;
}

int static_loc_biasadd_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                  ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_BIASADD, sizeof(ir_v1::ir_v1_biasadd_block));
  IR_SET(c, ir_v1_biasadd_block, if_relu, b01(c.p.if_relu));
  glb_irgen::set_biasadd(c, c.p.layer_param_u.biasadd_param);
  c.tensor(1, c.i(0));
  // The bias has kind 0, so its offset is written without an id, while input 0 keeps both.
  c.tensor(0, c.i(1));
  c.tensor(2, c.o(0));
  if (info.data_size != 0) c.work_entry();
  return c.common_len();
}

int static_loc_mulshift_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                   ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_MULSHIFT, sizeof(ir_v1::ir_v1_mulshift_block));
  // The graph query, and not the data size, decides about the work area. The same value governs
  // the entry and the length.
  const bool work = c.imm();
  glb_irgen::set_mulshift(c);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  if (work) c.work_entry();
  return static_cast<int>(sizeof(ir_v1::ir_v1_mulshift_block)) + 12 + (work ? 4 : 0) + 4;
}

// ---- activations

// PReLU, and ReLU as a PReLU of slope 0 over shared channels. The work entry
// follows the immediate-buffer byte, and the writer writes it exactly when
// it is there, so the two cannot disagree.
int static_loc_prelu_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                                int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_PRELU, sizeof(ir_v1::ir_v1_prelu_block));
  const prelu_layer_param& q = c.p.layer_param_u.prelu_param;
  const bool relu = g->get_layer_type(id) == QYNET_RELU;
  // A ReLU has no slope tensor, so it counts as shared whatever the parameter says. That also
  // keeps c.i(1) from being read below, as such a layer has just one input.
  const bool shared = relu || q.channel_shared != 0;
  // Read once and used for both the entry and the length, so the length includes the work offset
  // exactly when the writer will emit it.
  const bool work = c.imm_byte();
  glb_irgen::set_prelu(c, q, relu);
  IR_SET(c, ir_v1_prelu_block, channel_shared, shared ? 1 : 0);
  IR_SET(c, ir_v1_prelu_block, slope_sign, shared ? 0 : c.sign(c.i(1)));
  c.tensor(1, c.i(0));
  if (!shared) c.tensor(1, c.i(1));
  c.tensor(2, c.o(0));
  if (work) c.work_entry();
  return static_cast<int>(sizeof(ir_v1::ir_v1_prelu_block)) + 12 + (shared ? 0 : 4) +
         (work ? 4 : 0) + 4;
}

int static_loc_active_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_ACTIVE, sizeof(ir_v1::ir_v1_active_block));
  const active_layer_param& q = c.p.layer_param_u.active_param;
  glb_irgen::set_active(c, q);
  // Stored as a single byte, without the 0-or-1 normalisation that other builders apply to this
  // flag.
  IR_SET_BYTE(c, ir_v1_active_block, if_relu, c.p.if_relu);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  // SQRT, RSQRT and ABS need none; others use one when the table holds it.
  bool work = false;
  // For the remaining types the lookup is the tolerant one, which returns null when the table has
  // no buffer; the entry and its 4 bytes are then left out. c.work() would not serve here because
  // it insists on a buffer.
  if (q.active_type != 5 && q.active_type != 7 && q.active_type != 8) {
    mem_buffer_key key;
    key.start_ts = step;
    key.id = id;
    key.is_layer_imm = 1;
    if (const mem_buffer_value* v = ts->try_get_mem_buffer_value(&key)) {
      c.add(0, 0, static_cast<uint32_t>(v->local_mem_offset));
      work = true;
    }
  }
  return static_cast<int>(sizeof(ir_v1::ir_v1_active_block)) + 12 + (work ? 4 : 0) + 4;
}

int static_loc_select_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_SELECT, sizeof(ir_v1::ir_v1_select_block));
  const select_layer_param& q = c.p.layer_param_u.select_param;
  // The width is taken from the second input, which is a selected value and not the condition. It
  // is set before the shared setter runs and is skipped for a layer with a single input.
  if (c.in.size() >= 2) c.data_size_from(c.in[1]);
  glb_irgen::set_select(c, q);
  IR_SET(c, ir_v1_select_block, if_relu, b01(c.p.if_relu));
  IR_SET(c, ir_v1_select_block, cond_sign, c.sign(c.i(0)));
  // k advances only past operands that are tensors. If s0 is a constant and s1 a tensor, s1 is
  // input 1, not input 2.
  size_t k = 1;
  c.tensor(1, c.i(0));
  if (q.s0_is_const == 0) {
    IR_SET(c, ir_v1_select_block, s0_sign, c.sign(c.i(k)));
    c.tensor(1, c.i(k++));
  }
  if (q.s1_is_const == 0) {
    IR_SET(c, ir_v1_select_block, s1_sign, c.sign(c.i(k)));
    c.tensor(1, c.i(k++));
  }
  c.tensor(2, c.o(0));
  // Pushed last, behind the output. Being kind 0 it adds 4 bytes, which common_len picks up from
  // the entry list.
  if (c.imm_byte()) c.work_entry();
  return c.common_len();
}

// ---- integer arithmetic

// Inputs, output, and a work entry that falls back to the output's buffer.
int shift_entries(loc_ctx& c, int n) {
  // All inputs go in first and the output next; the writer relies on this to find the output at
  // entry 1 or 2.
  for (int t : c.in) c.tensor(1, t);
  const int out = c.o(0);
  c.tensor(2, out);
  if (c.imm()) {
    c.work_entry();
  } else {
    // The fallback carries kind 1 and the output's id, but the shift writer emits only its offset,
    // so the record has the same length in both branches.
    c.add(1, out, c.off(out));
  }
  // Every entry costs 8 bytes except the last, whose id is not written, hence - 4; + 4 is the
  // reader count. Two inputs, output and work area give 8 * 4 = 32.
  return n + 8 * static_cast<int>(c.info.tensors.size()) - 4 + 4;
}

int static_loc_arith_shift_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                      ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_ARITH_SHIFT, sizeof(ir_v1::ir_v1_arith_shift_block));
  // Has to precede the width switch, which indexes out[0].
  need_one_output(c);
  const arith_shift_layer_param& q = c.p.layer_param_u.arith_shift_param;
  // The byte carries the output's width here, not its store mode.
  switch (get_dynamic_compiler_tensor_datasize(g, c.out[0])) {
    // Widths 1 and 2 map to themselves and 3 maps to 0; any other width ends in the assertion. The
    // store mode this byte holds in other records does not apply here.
    case 3:
      info.output_store_mode = 0;
      break;
    case 1:
      info.output_store_mode = 1;
      break;
    case 2:
      info.output_store_mode = 2;
      break;
    default:
      assert_fail("0", __FILE__, __LINE__, "not supported output data size!\n");
  }
  IR_SET(c, ir_v1_arith_shift_block, input_sign, q.input_sign);
  glb_irgen::set_arith_shift(c, q);
  // Written only for a shift amount held in a tensor, since the field describes that tensor.
  if (q.shift_is_const == 0) IR_SET(c, ir_v1_arith_shift_block, is_num_neuron, q.is_num_neuron);
  return shift_entries(c, static_cast<int>(sizeof(ir_v1::ir_v1_arith_shift_block)));
}

int static_loc_bitwise_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                  ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_BITWISE, sizeof(ir_v1::ir_v1_bitwise_block));
  need_one_output(c);
  const int out_size = get_dynamic_compiler_tensor_datasize(g, c.out[0]);
  // Input and output must have the same width; a bitwise operation here does not convert between
  // sizes.
  if (static_cast<int>(info.data_size) != out_size) {
    assert_fail(
        "ir_layer_info.data_size == get_dynamic_compiler_tensor_datasize(net_graph, "
        "out_tensors[0])",
        __FILE__, __LINE__, "in_tensors[0] datasize:%d, out_tensors[0] datasize:%d\n",
        static_cast<int>(info.data_size), out_size);
  }
  glb_irgen::set_bitwise(c, c.p.layer_param_u.bitwise_param);
  return shift_entries(c, static_cast<int>(sizeof(ir_v1::ir_v1_bitwise_block)));
}

int static_loc_dtype_convert_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                        ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_DTYPE_CONVERT,
            sizeof(ir_v1::ir_v1_dtype_convert_block));
  glb_irgen::set_dtype_convert(c);
  // A conversion cannot be built without a work buffer, so its absence stops here with the layer's
  // id. The fixed 20 in the length relies on this: two ids, two offsets and the work offset.
  if (!c.imm()) assert_fail("0", __FILE__, __LINE__, "using_immbuf false ,layer_id:%d\n", id);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  c.work_entry();
  return static_cast<int>(sizeof(ir_v1::ir_v1_dtype_convert_block)) + 20 + 4;
}

// Tensor inputs the stride calculation writes: one when an operand is a
// constant or for op_code 5, else two; the firmware reads the block so.
int stridecalc_inputs(const uint8_t* block) {
  // The bytes are copied into a local struct, so block needs no particular alignment. Builder and
  // writer both call this function, which keeps the computed length and the bytes written in
  // agreement.
  ir_v1::ir_v1_stridecalc_block b;
  std::memcpy(&b, block, sizeof(b));
  return b.a_is_const != 0 || b.b_is_const != 0 || b.op_code == 5 ? 1 : 2;
}

int static_loc_stridecalc_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                     ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_STRIDECALC, sizeof(ir_v1::ir_v1_stridecalc_block));
  const stridecalc_layer_param& q = c.p.layer_param_u.stridecalc_param;
  c.shape(IR_V1_OFF(ir_v1_stridecalc_block, a_shape), c.i(0));
  // A constant b has no tensor to take a shape from, so the shape of input 0 is used in its place.
  c.shape(IR_V1_OFF(ir_v1_stridecalc_block, b_shape), q.b_is_const == 0 ? c.i(1) : c.i(0));
  glb_irgen::set_stridecalc(c, q);
  // An entry is pushed for every input, including one the record will not mention. The writer
  // therefore looks for the output by kind.
  for (int t : c.in) c.tensor(1, t);
  c.tensor(2, c.o(0));
  const bool work = c.imm_byte();
  // The first input's id fills the entry but is not written; only the offset reaches the record.
  if (work) c.add(0, c.i(0), c.work());
  // Has to be computed after the block is filled, because the input count is read from its
  // constant flags and op_code. Two tensor inputs without a work area add 16 + 8 + 4 = 28 bytes.
  return static_cast<int>(sizeof(ir_v1::ir_v1_stridecalc_block)) + 8 * stridecalc_inputs(c.b) + 8 +
         (work ? 4 : 0) + 4;
}

int static_loc_lut_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                              int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_LUT, sizeof(ir_v1::ir_v1_lut_block));
  const int index = c.i(0), table = c.i(1), out = c.o(0);
  glb_irgen::set_lut_index(c);
  uint32_t code = 0;
  // The code follows the element width regardless of sign: 3 for 32-bit, 1 for 16-bit and 2 for
  // 8-bit integers. Other types, floating point among them, keep 0.
  switch (c.dtype(out)) {
    case DTYPE_INT32:
    case DTYPE_UINT32:
      code = 3;
      break;
    case DTYPE_INT16:
    case DTYPE_UINT16:
      code = 1;
      break;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      code = 2;
      break;
    default:
      break;
  }
  IR_SET(c, ir_v1_lut_block, dtype, code);
  c.tensor(1, index);
  // The table lives in L2 memory.
  c.add(1, table, static_cast<uint32_t>(ts->get_l2_buffer_locate(table, step).first));
  c.tensor(2, out);
  // The entry is pushed even without a buffer, all ones standing for none, because the writer
  // reads a fourth offset unconditionally.
  c.add(0, 0, c.imm() ? c.work() : 0xFFFFFFFFu);
  return static_cast<int>(sizeof(ir_v1::ir_v1_lut_block)) + 28 + 4;
}

int static_loc_binary_shift_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                       ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_BINARY_SHIFT, sizeof(ir_v1::ir_v1_binary_shift_block));
  const binary_shift_layer_param& q = c.p.layer_param_u.binary_shift_param;
  // A constant b is held in the block and has no entry. With a tensor b the entries take 8 + 8 +
  // 12 = 28 bytes, otherwise 20.
  const bool with_b = q.b_is_const == 0;
  glb_irgen::set_binary_shift(c, q);
  IR_SET(c, ir_v1_binary_shift_block, work_offset, c.imm_byte() ? c.work() : 0);
  c.tensor(1, c.i(0));
  if (with_b) c.tensor(1, c.i(1));
  c.tensor(2, c.o(0));
  return c.common_len();
}

// ---- data movement

// A work-buffer offset widened to the block's 64-bit field.
int64_t wide_work(const loc_ctx& c) { return static_cast<int64_t>(static_cast<int32_t>(c.work())); }

int static_loc_concat_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                 ir_layer_info& info, int group_type) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_CONCAT, sizeof(ir_v1::ir_v1_concat_local_block));
  const int axis = c.p.layer_param_u.concat_param.concat_axis;
  // One of the builders that uses the group type: the output's height and width are asked for in
  // terms of the group being compiled.
  const group_type_t type = static_cast<group_type_t>(group_type);
  const int out = c.o(0);
  IR_SET(c, ir_v1_concat_local_block, output_c, c.channels(out));
  IR_SET(c, ir_v1_concat_local_block, output_h, g->get_tensor_height(out, type));
  IR_SET(c, ir_v1_concat_local_block, output_w, g->get_tensor_width(out, type));
  IR_SET(c, ir_v1_concat_local_block, two, 2);
  IR_SET(c, ir_v1_concat_local_block, concat_axis, axis);
  // The output goes in first, unlike in the other records, and the writer reads it as entry 0 with
  // the inputs from entry 1.
  c.tensor(2, out);
  const size_t n = c.in.size();
  // Reserves 8 bytes for each input: byte 0 tells whether it is a coefficient, byte 1 whether it
  // is already stored in this concat's buffer, bytes 4 to 7 hold its extent along the axis.
  uint8_t* extra = info.set_extra_buffer(static_cast<uint32_t>(8 * n), 0, nullptr);
  const std::map<int, int>& into = ts->get_local_concat_tensor_info();
  for (size_t k = 0; k < n; ++k) {
    const int t = c.in[k];
    int s[8] = {};
    const int dims = g->get_tensor_dim(t, s, -1, false);
    // An axis that is negative or beyond the tensor's rank gives an extent of 0 instead of an
    // access outside the dimension array.
    const int32_t extent = axis >= 0 && axis < dims && axis < 8 ? s[axis] : 0;
    auto it = into.find(t);
    extra[8 * k] = c.coeff(t);
    // The table maps a tensor to the concat layer whose buffer it is written into. Being listed is
    // not enough, since the tensor may belong to another concat, so the layer id is compared too.
    extra[8 * k + 1] = it != into.end() && it->second == id ? 1 : 0;
    std::memcpy(extra + 8 * k + 4, &extent, 4);
    c.tensor(1, t);
  }
  // Three inputs give 4 * 2 for the paired ids, 36 for offsets and descriptors, 8 for the header
  // word and the output's offset, and 4 for the readers, 56 bytes in all.
  return static_cast<int>(sizeof(ir_v1::ir_v1_concat_local_block)) +
         4 * static_cast<int>((n + 1) / 2) + 12 * static_cast<int>(n) + 8 + 4;
}

int static_loc_crop_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                               int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_CROP, sizeof(ir_v1::ir_v1_crop_block));
  const crop_layer_param& q = c.p.layer_param_u.crop_param;
  const int in = c.i(0), out = c.o(0);
  IR_SET(c, ir_v1_crop_block, reserved, q.reserved);
  IR_SET(c, ir_v1_crop_block, input_n, g->get_tensor_nums(in));
  IR_SET(c, ir_v1_crop_block, input_c, c.channels(in));
  IR_SET(c, ir_v1_crop_block, output_n, g->get_tensor_nums(out));
  IR_SET(c, ir_v1_crop_block, output_c, c.channels(out));
  // Height and width are queried for the normal group type whatever group is being compiled; the
  // group type argument is not used here.
  IR_SET(c, ir_v1_crop_block, output_h, g->get_tensor_height(out, GROUP_NORMAL));
  IR_SET(c, ir_v1_crop_block, output_w, g->get_tensor_width(out, GROUP_NORMAL));
  IR_COPY(c, ir_v1_crop_block, offsets, q.crop_offsets);
  c.tensor(1, in);
  c.tensor(2, out);
  return static_cast<int>(sizeof(ir_v1::ir_v1_crop_block)) + 12 + 4;
}

int static_loc_pad_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                              int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_PAD, sizeof(ir_v1::ir_v1_pad_block));
  const pad_layer_param& q = c.p.layer_param_u.pad_param;
  // The record's data size follows the output and not the input.
  c.data_size_from(c.o(0));
  const bool second = c.in.size() > 1;
  IR_SET(c, ir_v1_pad_block, ic, c.channels(c.i(0)));
  IR_SET(c, ir_v1_pad_block, pad_val, q.pad_val);
  IR_SET(c, ir_v1_pad_block, mode, q.pad_mode);
  IR_COPY(c, ir_v1_pad_block, paddings, q.paddings);
  IR_SET(c, ir_v1_pad_block, pad_is_tensor, second ? 1 : 0);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  // The tensor holding the paddings goes behind the output, as the writer expects entry 1 to be
  // the output. Only its id is written, which is the 4 in the length.
  if (second) c.tensor(1, c.i(1));
  return static_cast<int>(sizeof(ir_v1::ir_v1_pad_block)) + 16 + (second ? 4 : 0) + 4;
}

int static_loc_tile_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                               int group_type) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_TILE, sizeof(ir_v1::ir_v1_tile_block));
  const tile_layer_param& q = c.p.layer_param_u.tile_param;
  const group_type_t type = static_cast<group_type_t>(group_type);
  c.data_size_from(c.o(0));
  const int in = c.i(0);
  // The head fields are filled by the shared setter; the input shape follows here, because height
  // and width depend on the group type.
  glb_irgen::set_tile_head(c, q);
  IR_SET_AT(c, ir_v1_tile_block, input_shape, 0, g->get_tensor_nums(in));
  IR_SET_AT(c, ir_v1_tile_block, input_shape, 1, c.channels(in));
  IR_SET_AT(c, ir_v1_tile_block, input_shape, 2, g->get_tensor_height(in, type));
  IR_SET_AT(c, ir_v1_tile_block, input_shape, 3, g->get_tensor_width(in, type));
  // Unlike most offsets this one is widened with its sign, so all ones would become -1 in the
  // 64-bit field. Without a buffer the field is 0.
  IR_SET(c, ir_v1_tile_block, work_addr, c.imm() ? static_cast<uint64_t>(wide_work(c)) : 0);
  IR_SET(c, ir_v1_tile_block, dtype, c.dtype(in));
  c.tensor(1, in);
  c.tensor(2, c.o(0));
  // The third entry is required even when the repeat counts are fixed; the input's id then fills
  // the place. Its offset of 0 is not written, so the record adds three ids and two offsets, 20
  // bytes, plus the readers.
  c.add(1, q.coeff_is_fixed != 0 ? in : c.i(1), 0);
  return static_cast<int>(sizeof(ir_v1::ir_v1_tile_block)) + 20 + 4;
}

int static_loc_strideslice_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                      ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_STRIDESLICE, sizeof(ir_v1::ir_v1_strideslice_block));
  glb_irgen::set_strideslice_index(c, c.p.layer_param_u.stride_slice_param);
  // The local form fixes the rank at four dimensions, whatever rank the parameters describe.
  IR_SET(c, ir_v1_strideslice_block, shape_size, 4);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  return static_cast<int>(sizeof(ir_v1::ir_v1_strideslice_block)) + 16 + 4;
}

int static_loc_reorg_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                                int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_REORG, sizeof(ir_v1::ir_v1_reorg_block));
  glb_irgen::set_reorg(c, c.p.layer_param_u.reorg_param);
  // The block's address field is set to all ones; the actual local offset, if there is one,
  // travels in the entry pushed last.
  IR_SET(c, ir_v1_reorg_block, work_addr, ~0ull);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  // All ones again means no buffer. The entry is pushed in either case, so the length stays at the
  // packed ids and three offsets, 16 bytes, plus the readers.
  c.add(0, 0, c.imm() ? c.work() : 0xFFFFFFFFu);
  return static_cast<int>(sizeof(ir_v1::ir_v1_reorg_block)) + 16 + 4;
}

int static_loc_upsample_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                   ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_UPSAMPLE, sizeof(ir_v1::ir_v1_upsample_block));
  IR_SET(c, ir_v1_upsample_block, size, c.p.layer_param_u.upsample_param.size);
  IR_SET(c, ir_v1_upsample_block, if_relu, c.p.if_relu);
  IR_SET(c, ir_v1_upsample_block, input_sign, c.sign(c.i(0)));
  // One input and one output, so the common writer adds 8 + 12 = 20 bytes to the block.
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  return c.common_len();
}

int static_loc_interleave_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                     ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_INTERLEAVE, sizeof(ir_v1::ir_v1_interleave_block));
  const bool a_coeff = c.coeff(c.i(0)), b_coeff = c.coeff(c.i(1));
  glb_irgen::set_interleave(c);
  // A coefficient operand gets kind 0 and is written without its id. The test is made for each
  // operand on its own, so the record is 4 bytes shorter for each coefficient.
  c.tensor(a_coeff ? 0 : 1, c.i(0));
  c.tensor(b_coeff ? 0 : 1, c.i(1));
  c.tensor(2, c.o(0));
  return c.common_len();
}

// ---- reductions and the plug-in layer

int static_loc_reduce_full_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step,
                                      ir_layer_info& info, int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_REDUCE_FULL, sizeof(ir_v1::ir_v1_reduce_full_block));
  const reduce_full_layer_param& q = c.p.layer_param_u.reduce_full_param;
  // The work buffer's address is in the block, sign-extended to 64 bits, so no work entry is
  // pushed. Zero is stored when the layer needs none.
  IR_SET(c, ir_v1_reduce_full_block, work_addr, c.imm() ? wide_work(c) : 0);
  glb_irgen::set_reduce_full(c, q, q.axis_num);
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  return c.common_len();
}

int static_loc_arg_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                              int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_ARG, sizeof(ir_v1::ir_v1_arg_block));
  glb_irgen::set_arg(c, c.p.layer_param_u.arg_param);
  IR_SET(c, ir_v1_arg_block, input_sign, c.sign(c.i(0)));
  c.tensor(1, c.i(0));
  c.tensor(2, c.o(0));
  // Here the work area is an entry behind the output, adding 4 bytes, where the full reduction
  // keeps it in the block.
  if (c.imm_byte()) c.work_entry();
  return c.common_len();
}

int static_loc_tpu_irgen_ctrl(NetGraph* g, NetTimeStep* ts, int id, int step, ir_layer_info& info,
                              int) {
  loc_ctx c(g, ts, id, step, info, FW_QYNET_TPU, sizeof(ir_v1::ir_v1_tpu_block));
  const cpu_layer_param& q = glb_irgen::tpu_user_params(c);
  // Without a buffer the block gets address -1 and size 0. Zero cannot mark its absence, as it is
  // a possible local offset.
  int64_t work = -1, work_size = 0;
  if (c.imm()) {
    mem_buffer_key key;
    key.start_ts = step;
    key.id = id;
    key.is_layer_imm = 1;
    // Address and size come from one lookup, so both describe the same buffer. c.work() would
    // return the offset alone.
    const mem_buffer_value& v = ts->get_mem_buffer_value(&key);
    work = v.local_mem_offset;
    work_size = v.local_mem_size;
  }
  glb_irgen::set_tpu_counts(c, q);
  IR_SET(c, ir_v1_tpu_block, work_addr, work);
  IR_SET(c, ir_v1_tpu_block, work_size, work_size);
  // Attaches the extra block, which the common writer precedes with a type and length word. It has
  // to be in place before common_len is called.
  glb_irgen::set_tpu_extra(c);
  // Inputs and outputs may be any number, so the kind alone tells them apart. Two inputs and two
  // outputs take 16 + 24 = 40 bytes behind the block and its extra data.
  for (int t : c.in) c.tensor(1, t);
  for (int t : c.out) c.tensor(2, t);
  return c.common_len();
}

}  // namespace loc_irgen

}  // namespace qycompiler
