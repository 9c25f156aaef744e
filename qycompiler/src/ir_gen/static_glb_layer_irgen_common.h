// The shared steps of the version-1 global record builders (private to
// the builder units).
#ifndef QYCOMPILER_IR_GEN_STATIC_GLB_LAYER_IRGEN_COMMON_H_
#define QYCOMPILER_IR_GEN_STATIC_GLB_LAYER_IRGEN_COMMON_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "ir_gen/ir_v1_layer_blocks.h"
#include "ir_gen/static_glb_layer_irgen_ctrl.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace glb_irgen {

inline std::string layer_name(NetGraph* graph, int layer_id) {
  const auto& names = graph->get_layer_names();
  auto it = names.find(layer_id);
  if (it != names.end() && !it->second.empty()) return it->second;
  GraphNode* node = graph->get_layer_by_id(layer_id);
  if (node != nullptr && !node->get_name().empty()) return node->get_name();
  return "layer_id=" + std::to_string(layer_id);
}

// The shared steps of every builder: tensors, parameters, data size and store
// modes, and a zeroed block of n bytes at the start of the parameter area.
struct glb_ctx {
  glb_ctx(NetGraph* graph, int layer_id, ir_layer_info& record, int n)
      : g(graph),
        id(layer_id),
        info(record),
        p(graph->get_layer_param(layer_id)),
        in(graph->get_layer_input_tensors(layer_id)),
        out(graph->get_layer_output_tensors(layer_id)),
        b(record.param),
        n(n) {
    std::memset(record.param, 0, sizeof(record.param));
    if (!in.empty()) {
      info.data_size = static_cast<uint32_t>(get_dynamic_compiler_tensor_datasize(g, in[0]));
      info.input_store_mode = static_cast<uint8_t>(g->get_tensor_global_store_mode(in[0]));
    }
    if (!out.empty()) {
      info.output_store_mode = static_cast<uint8_t>(g->get_tensor_global_store_mode(out[0]));
    }
  }

  // A tensor the block needs; a layer without it cannot be described.
  int need(const std::vector<int>& list, size_t k, const char* what) const {
    if (k >= list.size()) {
      QY_FATAL_NO_TRACE("%s: firmware type %u needs %s %zu, the layer has %zu",
                        layer_name(g, id).c_str(), info.fw_layer_type, what, k, list.size());
    }
    return list[k];
  }
  int i(size_t k) const { return need(in, k, "input"); }
  int o(size_t k) const { return need(out, k, "output"); }

  void u8(int off, uint64_t v) { b[off] = static_cast<uint8_t>(v); }
  void u16(int off, uint64_t v) { put(off, static_cast<uint16_t>(v)); }
  void u32(int off, uint64_t v) { put(off, static_cast<uint32_t>(v)); }
  void u64(int off, uint64_t v) { put(off, v); }
  void f32(int off, float v) { put(off, v); }
  void bits(int off, const void* src, size_t bytes) { std::memcpy(b + off, src, bytes); }
  // One field of type F: integers keep their low bytes, as u8..u64 do.
  template <typename F, typename V>
  void set(int off, V v) {
    if constexpr (std::is_floating_point_v<F>) {
      put(off, static_cast<F>(v));
    } else {
      put(off, static_cast<F>(static_cast<uint64_t>(v)));
    }
  }
  // Eight int32 slots: the first `dims` shape words of t, the rest 0.
  void shape(int off, int t) {
    const tensor_param& tp = g->get_tensor_param(t);
    for (int k = 0; k < 8 && k < tp.dims; ++k) put(off + 4 * k, static_cast<int32_t>(tp.shape[k]));
  }
  int dims(int t) const { return g->get_tensor_param(t).dims; }
  int sign(int t) const { return g->get_tensor_sign(t); }
  int channels(int t) const { return g->get_tensor_channels(t); }
  // The second of t's dims taken as four.
  int channel_dim(int t) const {
    int s[8] = {};
    g->get_tensor_dim(t, s, 4, false);
    return s[1];
  }
  DATA_TYPE_T dtype(int t) const { return g->get_tensor_data_type(t); }
  bool coeff(int t) const { return is_COEFF(g->get_tensor_type(t)); }
  uint64_t scratch1() const { return p.global_buffer_addr; }
  uint64_t scratch2() const { return p.global_buffer_addr2; }
  void data_size_from(int t) {
    info.data_size = static_cast<uint32_t>(get_dynamic_compiler_tensor_datasize(g, t));
  }
  int done() const { return info.extra_len != 0 ? n + 4 + static_cast<int>(info.extra_len) : n; }

  NetGraph* g;
  int id;
  ir_layer_info& info;
  const layer_param& p;
  std::vector<int> in, out;
  uint8_t* b;
  int n;

 private:
  template <typename V>
  void put(int off, V v) {
    std::memcpy(b + off, &v, sizeof(v));
  }
};

// A field of a block from ir_v1_layer_blocks.h, by name; IR_SET_AT sets
// element k of an array field.
#define IR_SET(c, block, field, v) \
  (c).set<decltype(::qycompiler::ir_v1::block::field)>(IR_V1_OFF(block, field), (v))
#define IR_SET_AT(c, block, field, k, v)                                                        \
  (c).set<std::remove_extent_t<decltype(::qycompiler::ir_v1::block::field)>>(                   \
      IR_V1_OFF(block, field) +                                                                 \
          static_cast<int>(k) * static_cast<int>(sizeof(::qycompiler::ir_v1::block::field[0])), \
      (v))

// The low byte of a wider field, where a record writes only that byte.
#define IR_SET_BYTE(c, block, field, v) (c).u8(IR_V1_OFF(block, field), (v))
// An array field copied whole from a layer record's array of the same size.
#define IR_COPY(c, block, field, src)                                       \
  do {                                                                      \
    static_assert(sizeof(src) == sizeof(::qycompiler::ir_v1::block::field), \
                  #block "." #field " takes the whole array");              \
    (c).bits(IR_V1_OFF(block, field), (src), sizeof(src));                  \
  } while (0)

inline uint32_t b01(int64_t v) { return v != 0 ? 1u : 0u; }

inline bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

// The fields the global and local records of one kind fill alike.

// The window bytes of a 2-D convolution's or deconvolution's block, from
// the layer record's fields of the same names.
template <typename Block, typename Q>
void set_conv_window(glb_ctx& c, const Q& q) {
#define IR_WINDOW_(f) c.set<decltype(Block::f)>(static_cast<int>(offsetof(Block, f)), q.f)
  IR_WINDOW_(dh);
  IR_WINDOW_(dw);
  IR_WINDOW_(pad_h);
  IR_WINDOW_(pad_h_after);
  IR_WINDOW_(pad_w);
  IR_WINDOW_(pad_w_after);
  IR_WINDOW_(stride_h);
  IR_WINDOW_(stride_w);
#undef IR_WINDOW_
}

// Convolution: the kernel, its geometry and the fused scale/batchnorm flags.
inline void set_conv_shape(glb_ctx& c, const conv_layer_param& q) {
  IR_SET(c, ir_v1_conv_block, groups, q.groups);
  IR_SET(c, ir_v1_conv_block, kh_kw,
         static_cast<uint32_t>(q.kh) << 16 | (static_cast<uint32_t>(q.kw) & 0xFFFF));
  set_conv_window<ir_v1::ir_v1_conv_block>(c, q);
  IR_SET(c, ir_v1_conv_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_conv_block, use_winograd, q.use_winograd);
  IR_SET(c, ir_v1_conv_block, rshift_num, q.rshift_num);
  IR_SET(c, ir_v1_conv_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_conv_block, weight_sign, c.sign(c.i(1)));
  IR_SET(c, ir_v1_conv_block, scale_axis, q.scale_axis);
  IR_SET(c, ir_v1_conv_block, scale_axis_num, q.scale_axis_num);
  IR_SET(c, ir_v1_conv_block, if_scale_bias, b01(c.p.if_scale_bias));
  IR_SET(c, ir_v1_conv_block, if_batchnorm, b01(c.p.if_batchnorm));
  IR_SET(c, ir_v1_conv_block, if_scale, b01(c.p.if_scale));
}

// Deconvolution: all but using_bias and the local work offset.
inline void set_deconv(glb_ctx& c, const deconv_layer_param& q) {
  IR_SET(c, ir_v1_deconv_block, ic_oc,
         static_cast<uint32_t>(c.channels(c.i(0))) << 16 |
             (static_cast<uint32_t>(c.channels(c.o(0))) & 0xFFFF));
  IR_SET(c, ir_v1_deconv_block, groups, q.groups);
  IR_SET(c, ir_v1_deconv_block, kh_kw,
         static_cast<uint32_t>(q.kh) << 16 | (static_cast<uint32_t>(q.kw) & 0xFFFF));
  set_conv_window<ir_v1::ir_v1_deconv_block>(c, q);
  IR_SET(c, ir_v1_deconv_block, if_relu, b01(c.p.if_relu));
  IR_SET(c, ir_v1_deconv_block, rshift_num, q.rshift_num);
  IR_SET(c, ir_v1_deconv_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_deconv_block, weight_sign, c.sign(c.i(1)));
  IR_SET(c, ir_v1_deconv_block, bias_sign, c.in.size() >= 3 ? c.sign(c.i(2)) : 0);
  IR_SET(c, ir_v1_deconv_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_deconv_block, output_padding_h, q.output_padding_h);
  IR_SET(c, ir_v1_deconv_block, output_padding_w, q.output_padding_w);
  IR_SET(c, ir_v1_deconv_block, output_dtype, c.dtype(c.o(0)));
  IR_SET(c, ir_v1_deconv_block, one, 1);
}

// 3-D convolution, the whole block; with a fused add (the global record
// only) the output channels come from the added input and no sign is set.
inline void set_conv3d(glb_ctx& c, const conv3d_layer_param& q, bool add) {
  IR_SET(c, ir_v1_conv3d_block, ic, c.channels(c.i(0)));
  IR_SET(c, ir_v1_conv3d_block, oc, c.channels(add ? c.i(2) : c.o(0)));
  // groups through scale_axis_num, word for word.
  static_assert(
      offsetof(conv3d_layer_param, scale_axis_num) - offsetof(conv3d_layer_param, groups) ==
          offsetof(ir_v1::ir_v1_conv3d_block, scale_axis_num) -
              offsetof(ir_v1::ir_v1_conv3d_block, groups),
      "the 3-D convolution's leading words");
  c.bits(IR_V1_OFF(ir_v1_conv3d_block, groups), &q.groups,
         IR_V1_OFF(ir_v1_conv3d_block, using_bias) - IR_V1_OFF(ir_v1_conv3d_block, groups));
  IR_SET(c, ir_v1_conv3d_block, using_bias, add ? c.in.size() > 3 : c.in.size() > 2);
  IR_SET(c, ir_v1_conv3d_block, with_eltwise_add, add ? 1 : 0);
  IR_SET(c, ir_v1_conv3d_block, if_relu, c.p.if_relu);
  IR_SET(c, ir_v1_conv3d_block, relu_upper_limit, c.p.relu_upper_limit);
  if (!add) {
    IR_SET(c, ir_v1_conv3d_block, input_sign, c.sign(c.i(0)));
    IR_SET(c, ir_v1_conv3d_block, output_sign, c.sign(c.o(0)));
    IR_SET(c, ir_v1_conv3d_block, weight_sign, c.sign(c.i(1)));
    IR_SET(c, ir_v1_conv3d_block, bias_sign, c.in.size() >= 3 ? c.sign(c.i(2)) : 0);
    IR_SET(c, ir_v1_conv3d_block, rshift_num, q.rshift_num);
  }
}

// Pooling: channels, window, pads and strides, and the input's sign.
inline void set_pool_shape(glb_ctx& c, const pool_layer_param& q) {
  IR_SET(c, ir_v1_pool_block, ic, c.channels(c.i(0)));
  IR_SET(c, ir_v1_pool_block, kh_kw,
         static_cast<uint32_t>(q.kh) << 16 | (static_cast<uint32_t>(q.kw) & 0xFFFF));
  IR_SET(c, ir_v1_pool_block, up_pad_h, q.pad_h);
  IR_SET(c, ir_v1_pool_block, down_pad_h, q.pad_h_after);
  IR_SET(c, ir_v1_pool_block, left_pad_w, q.pad_w);
  IR_SET(c, ir_v1_pool_block, right_pad_w, q.pad_w_after);
  IR_SET(c, ir_v1_pool_block, stride_h, q.stride_h);
  IR_SET(c, ir_v1_pool_block, stride_w, q.stride_w);
  IR_SET(c, ir_v1_pool_block, avg_pooling_mode, b01(q.avg_pooling_mode));
  IR_SET(c, ir_v1_pool_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_pool_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_pool_block, is_global_pool, b01(q.is_global_pool));
  IR_SET(c, ir_v1_pool_block, out_ceil_mode, q.out_ceil_mode);
}

// TF pooling (either record's block): all but is_avg_pool, if_relu and the
// fields one record alone fills.
template <typename Block>
void set_pooltf(glb_ctx& c, const pooltf_layer_param& q) {
#define IR_POOLTF_(f, v) c.set<decltype(Block::f)>(static_cast<int>(offsetof(Block, f)), v)
  IR_POOLTF_(ic, c.channels(c.i(0)));
  IR_POOLTF_(kh, q.kh);
  IR_POOLTF_(kw, q.kw);
  IR_POOLTF_(up_pad_h, q.up_pad_h);
  IR_POOLTF_(down_pad_h, q.down_pad_h);
  IR_POOLTF_(left_pad_w, q.left_pad_w);
  IR_POOLTF_(right_pad_w, q.right_pad_w);
  IR_POOLTF_(stride_h, q.stride_h);
  IR_POOLTF_(stride_w, q.stride_w);
  IR_POOLTF_(input_sign, c.sign(c.i(0)));
  IR_POOLTF_(relu_upper_limit, c.p.relu_upper_limit);
#undef IR_POOLTF_
}

// 3-D pooling: all but the work address or offset.
inline void set_pool3d(glb_ctx& c, const pool3d_layer_param& q) {
  // kt through stride_w, word for word.
  static_assert(
      offsetof(pool3d_layer_param, stride_w) - offsetof(pool3d_layer_param, kt) ==
          offsetof(ir_v1::ir_v1_pool3d_block, stride_w) - offsetof(ir_v1::ir_v1_pool3d_block, kt),
      "the 3-D pooling's leading words");
  c.bits(IR_V1_OFF(ir_v1_pool3d_block, kt), &q.kt,
         IR_V1_OFF(ir_v1_pool3d_block, is_avg_pool) - IR_V1_OFF(ir_v1_pool3d_block, kt));
  IR_SET(c, ir_v1_pool3d_block, is_avg_pool, q.is_avg_pool);
  IR_SET(c, ir_v1_pool3d_block, avg_pooling_mode, q.avg_pooling_mode);
  IR_SET(c, ir_v1_pool3d_block, is_global_pool, q.is_global_pool);
  IR_SET(c, ir_v1_pool3d_block, out_ceil_mode, q.out_ceil_mode);
  IR_SET(c, ir_v1_pool3d_block, if_relu, c.p.if_relu);
  IR_SET(c, ir_v1_pool3d_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_pool3d_block, opd0_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_pool3d_block, res0_sign, c.sign(c.o(0)));
}

// LRN: the whole block.
inline void set_lrn(glb_ctx& c, const lrn_layer_param& q) {
  IR_SET(c, ir_v1_lrn_block, ic, c.channels(c.i(0)));
  IR_SET(c, ir_v1_lrn_block, alpha, q.alpha);
  IR_SET(c, ir_v1_lrn_block, beta, q.beta);
  IR_SET(c, ir_v1_lrn_block, k, q.k);
  IR_SET(c, ir_v1_lrn_block, size, q.size);
  IR_SET(c, ir_v1_lrn_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_lrn_block, scale_in, q.scale_in);
  IR_SET(c, ir_v1_lrn_block, scale_out, q.scale_out);
}

// Batchnorm: all but the channel count and the variance's sign.
inline void set_batchnorm(glb_ctx& c, const batchnorm_layer_param& q) {
  IR_SET(c, ir_v1_batchnorm_block, scale_ma, q.scale_ma);
  IR_SET(c, ir_v1_batchnorm_block, eps, q.eps);
  IR_SET(c, ir_v1_batchnorm_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_batchnorm_block, mean_sign, c.sign(c.i(1)));
  IR_SET(c, ir_v1_batchnorm_block, if_relu, c.p.if_relu);
  IR_SET(c, ir_v1_batchnorm_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_batchnorm_block, scale_axis, q.scale_axis);
  IR_SET(c, ir_v1_batchnorm_block, scale_axis_num, q.scale_axis_num);
  IR_SET(c, ir_v1_batchnorm_block, if_scale, b01(c.p.if_scale));
  IR_SET(c, ir_v1_batchnorm_block, scale_bias, b01(c.p.if_scale_bias));
}

// Scale: all but the channel count and the ReLU flag.
inline void set_scale(glb_ctx& c, const scale_layer_param& q) {
  IR_SET(c, ir_v1_scale_block, shape_axis, q.shape_axis);
  IR_SET(c, ir_v1_scale_block, shape_axis_num, q.shape_axis_num);
  IR_SET(c, ir_v1_scale_block, using_bias, c.in.size() > 2);
  IR_SET(c, ir_v1_scale_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_scale_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_scale_block, scale_sign, c.sign(c.i(1)));
  IR_SET(c, ir_v1_scale_block, bias_sign, c.in.size() >= 3 ? c.sign(c.i(2)) : 0);
}

// Eltwise: all but the channel count and the ReLU flag; the caller has
// refused more than eight inputs (its stop names its own unit).
inline void set_eltwise(glb_ctx& c, const eltwise_layer_param& q) {
  IR_SET(c, ir_v1_eltwise_block, op_code, q.op_code);
  IR_SET(c, ir_v1_eltwise_block, in_num, c.in.size());
  for (size_t k = 0; k < c.in.size(); ++k) {
    IR_SET_AT(c, ir_v1_eltwise_block, input_sign, k, c.sign(c.in[k]));
    IR_SET_AT(c, ir_v1_eltwise_block, in_rshift_num, k, q.in_rshift_num[k]);
  }
  IR_SET(c, ir_v1_eltwise_block, relu_upper_limit, c.p.relu_upper_limit);
}

// Active: all but the ReLU flag (a word globally, a byte locally).
inline void set_active(glb_ctx& c, const active_layer_param& q) {
  IR_SET(c, ir_v1_active_block, ic, c.channels(c.i(0)));
  IR_SET(c, ir_v1_active_block, active_type, q.active_type);
  IR_SET(c, ir_v1_active_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_active_block, input_scale_back2float, q.input_scale_back2float);
  IR_SET(c, ir_v1_active_block, output_scale_back2float, q.output_scale_back2float);
  IR_SET(c, ir_v1_active_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_active_block, output_sign, c.sign(c.o(0)));
}

// Normalize: all but across_spatial, channel_shared and the input's sign.
inline void set_normalize(glb_ctx& c, const normalize_layer_param& q) {
  IR_SET(c, ir_v1_normalize_block, ic, c.channels(c.i(0)));
  IR_SET(c, ir_v1_normalize_block, eps, q.eps);
  IR_SET(c, ir_v1_normalize_block, scale_val, q.scale_val);
  IR_SET(c, ir_v1_normalize_block, if_relu, c.p.if_relu);
  IR_SET(c, ir_v1_normalize_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_normalize_block, output_sign, c.sign(c.o(0)));
}

// Group norm: all but the local work offset.
inline void set_group_norm(glb_ctx& c, const group_norm_layer_param& q) {
  IR_SET(c, ir_v1_group_norm_block, group_num, q.group_num);
  IR_SET(c, ir_v1_group_norm_block, affine, q.affine);
  IR_SET(c, ir_v1_group_norm_block, eps, q.eps);
}

// Mulshift: the whole block, from the common multiplier and shift.
inline void set_mulshift(glb_ctx& c) {
  IR_SET(c, ir_v1_mulshift_block, ic, c.channels(c.i(0)));
  IR_SET(c, ir_v1_mulshift_block, mul_val, c.p.mul_val);
  IR_SET(c, ir_v1_mulshift_block, rshift_num, c.p.rshift_num);
  IR_SET(c, ir_v1_mulshift_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_mulshift_block, output_sign, c.sign(c.o(0)));
}

// Lookup table: all but the output's size code.
inline void set_lut_index(glb_ctx& c) {
  const int index = c.i(0);
  IR_SET(c, ir_v1_lut_block, index_dim, c.dims(index));
  IR_SET(c, ir_v1_lut_block, index_is_coeff, c.coeff(index));
  IR_SET(c, ir_v1_lut_block, lut_is_coeff, c.coeff(c.i(1)));
  uint8_t flags = 0;
  if (c.info.input_store_mode == STORE_MODE_1N) flags |= 1;
  if (is_8bit(c.dtype(c.o(0)))) flags |= 4;
  if (c.info.output_store_mode == STORE_MODE_4N) flags |= 16;
  IR_SET(c, ir_v1_lut_block, stmode_dtype, flags);
  c.shape(IR_V1_OFF(ir_v1_lut_block, index_shape), index);
}

// Data-type conversion: the whole block, the data size from the output.
inline void set_dtype_convert(glb_ctx& c) {
  c.data_size_from(c.o(0));
  IR_SET(c, ir_v1_dtype_convert_block, src_type, c.dtype(c.i(0)));
  IR_SET(c, ir_v1_dtype_convert_block, dst_type, c.dtype(c.o(0)));
  IR_SET(c, ir_v1_dtype_convert_block, src_stmode, c.g->get_tensor_global_store_mode(c.i(0)));
  IR_SET(c, ir_v1_dtype_convert_block, dst_stmode, c.g->get_tensor_global_store_mode(c.o(0)));
  IR_SET(c, ir_v1_dtype_convert_block, round_mode,
         c.p.layer_param_u.dtype_convert_param.round_mode);
}

// Select: all but the ReLU flag and the local record's signs.
inline void set_select(glb_ctx& c, const select_layer_param& q) {
  IR_SET(c, ir_v1_select_block, s0_value, q.s0_value);
  IR_SET(c, ir_v1_select_block, s1_value, q.s1_value);
  IR_SET(c, ir_v1_select_block, s0_is_const, q.s0_is_const);
  IR_SET(c, ir_v1_select_block, s1_is_const, q.s1_is_const);
  IR_SET(c, ir_v1_select_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_select_block, scalea, q.scalea);
  IR_SET(c, ir_v1_select_block, nshifta, q.nshifta);
  IR_SET(c, ir_v1_select_block, scaleb, q.scaleb);
  IR_SET(c, ir_v1_select_block, nshiftb, q.nshiftb);
}

// Arithmetic shift: all but the input's sign and is_num_neuron; a shift
// by tensor adds the shift tensor's shape and data type.
inline void set_arith_shift(glb_ctx& c, const arith_shift_layer_param& q) {
  IR_SET(c, ir_v1_arith_shift_block, shift_type, q.shift_type);
  IR_SET(c, ir_v1_arith_shift_block, shift_num, q.shift_num);
  IR_SET(c, ir_v1_arith_shift_block, shift_mode, q.shift_mode);
  IR_SET(c, ir_v1_arith_shift_block, shift_is_const, q.shift_is_const);
  if (q.shift_is_const == 0) {
    c.shape(IR_V1_OFF(ir_v1_arith_shift_block, shift_shape), c.i(1));
    IR_SET(c, ir_v1_arith_shift_block, shift_dtype, c.dtype(c.i(1)));
  }
  IR_SET(c, ir_v1_arith_shift_block, ROUND_RSHIFT_OUTDTYPE, q.ROUND_RSHIFT_OUTDTYPE);
}

// Binary shift: all but the local work offset.
inline void set_binary_shift(glb_ctx& c, const binary_shift_layer_param& q) {
  IR_SET(c, ir_v1_binary_shift_block, b_is_const, q.b_is_const);
  IR_SET(c, ir_v1_binary_shift_block, a_is_coeff, q.a_is_coeff);
  IR_SET(c, ir_v1_binary_shift_block, b_is_coeff, q.b_is_coeff);
  IR_SET(c, ir_v1_binary_shift_block, rshift_num, q.rshift_num);
  IR_SET(c, ir_v1_binary_shift_block, a_dtype, c.dtype(c.i(0)));
  IR_SET(c, ir_v1_binary_shift_block, b_dtype, q.b_dtype);
  IR_SET(c, ir_v1_binary_shift_block, out_dtype, c.dtype(c.o(0)));
  IR_SET(c, ir_v1_binary_shift_block, inversed, q.inversed);
  IR_SET(c, ir_v1_binary_shift_block, binary_op, q.binary_op);
  IR_SET(c, ir_v1_binary_shift_block, b_const_val, q.b_const_val);
  c.shape(IR_V1_OFF(ir_v1_binary_shift_block, shape_a), c.i(0));
  c.shape(IR_V1_OFF(ir_v1_binary_shift_block, shape_b), q.b_is_const == 0 ? c.i(1) : c.i(0));
}

// Bitwise: the whole block.
inline void set_bitwise(glb_ctx& c, const bitwise_layer_param& q) {
  IR_SET(c, ir_v1_bitwise_block, if_const, q.if_const);
  IR_SET(c, ir_v1_bitwise_block, b_value, q.b_value);
  IR_SET(c, ir_v1_bitwise_block, bitwise_op, q.bitwise_op);
}

// Full reduction: all but the work address; the first `axes` (at most
// eight) axis entries are written.
inline void set_reduce_full(glb_ctx& c, const reduce_full_layer_param& q, int axes) {
  IR_SET(c, ir_v1_reduce_full_block, keep_dims, q.keep_dims);
  IR_SET(c, ir_v1_reduce_full_block, one, 1);
  IR_SET(c, ir_v1_reduce_full_block, axis_num, q.axis_num);
  IR_SET(c, ir_v1_reduce_full_block, reduce_method, q.reduce_method);
  for (int k = 0; k < 8 && k < axes; ++k)
    IR_SET_AT(c, ir_v1_reduce_full_block, axis_list, k, q.axis_list[k]);
  IR_SET(c, ir_v1_reduce_full_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_reduce_full_block, bottom_scale, q.bottom_scale);
  IR_SET(c, ir_v1_reduce_full_block, top_scale, q.top_scale);
}

// Arg: all but the input's sign (a byte globally, a word locally) and the
// work addresses.
inline void set_arg(glb_ctx& c, const arg_layer_param& q) {
  IR_SET(c, ir_v1_arg_block, ic, c.channels(c.i(0)));
  IR_SET(c, ir_v1_arg_block, axis, q.axis);
  IR_SET(c, ir_v1_arg_block, method, q.method);
  IR_SET(c, ir_v1_arg_block, is_index_int32, q.is_index_int32);
}

// Bias add: all but the ReLU flag (as stored globally, 0/1 locally).
inline void set_biasadd(glb_ctx& c, const biasadd_layer_param& q) {
  IR_SET(c, ir_v1_biasadd_block, relu_upper_limit, c.p.relu_upper_limit);
  IR_SET(c, ir_v1_biasadd_block, in_rshift_num, q.in_rshift_num);
  IR_SET(c, ir_v1_biasadd_block, bottom_coeff, q.bottom_coeff);
  IR_SET(c, ir_v1_biasadd_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_biasadd_block, bias_sign, c.sign(c.i(1)));
}

// PReLU (a ReLU being one of slope 0): all but channel_shared and the
// slope's sign.
inline void set_prelu(glb_ctx& c, const prelu_layer_param& q, bool relu) {
  IR_SET(c, ir_v1_prelu_block, ic, c.channels(c.i(0)));
  IR_SET(c, ir_v1_prelu_block, shared_slope, relu ? 0.0f : q.shared_slope);
  IR_SET(c, ir_v1_prelu_block, rshift_bit, q.rshift_bit);
  IR_SET(c, ir_v1_prelu_block, relu_upper_limit, relu ? c.p.relu_upper_limit : 0.0f);
  IR_SET(c, ir_v1_prelu_block, input_sign, c.sign(c.i(0)));
  IR_SET(c, ir_v1_prelu_block, output_sign, c.sign(c.o(0)));
}

// Reorg: the layer record's four words.
inline void set_reorg(glb_ctx& c, const reorg_layer_param& q) {
  IR_SET(c, ir_v1_reorg_block, stride, q.stride);
  IR_SET(c, ir_v1_reorg_block, reverse, q.reverse);
  IR_SET(c, ir_v1_reorg_block, out_split_c, q.out_split_c);
  IR_SET(c, ir_v1_reorg_block, out_merge_c, q.out_merge_c);
}

// Tile: all but the input's shape and the work area.
inline void set_tile_head(glb_ctx& c, const tile_layer_param& q) {
  IR_SET(c, ir_v1_tile_block, coeff_is_fixed, q.coeff_is_fixed);
  IR_SET(c, ir_v1_tile_block, input_is_coeff, c.coeff(c.i(0)));
  IR_SET(c, ir_v1_tile_block, type, q.type);
  IR_SET(c, ir_v1_tile_block, input_dims, c.dims(c.i(0)));
  IR_COPY(c, ir_v1_tile_block, tile_coeff, q.tile_coeff);
}

// Strided slice: the masks and index arrays both records carry.
inline void set_strideslice_index(glb_ctx& c, const stride_slice_layer_param& q) {
  IR_SET(c, ir_v1_strideslice_block, begin_mask, q.begin_mask);
  IR_SET(c, ir_v1_strideslice_block, end_mask, q.end_mask);
  IR_COPY(c, ir_v1_strideslice_block, begin_index, q.begin_index);
  IR_COPY(c, ir_v1_strideslice_block, end_index, q.end_index);
  IR_COPY(c, ir_v1_strideslice_block, stride, q.stride);
  IR_SET(c, ir_v1_strideslice_block, shrink_axis_mask, q.shrink_axis_mask);
}

// Interleave: the whole block.
inline void set_interleave(glb_ctx& c) {
  const interleave_layer_param& q = c.p.layer_param_u.interleave_param;
  IR_SET(c, ir_v1_interleave_block, axis, q.axis);
  IR_SET(c, ir_v1_interleave_block, step, q.step);
  IR_SET(c, ir_v1_interleave_block, a_is_coeff, c.coeff(c.i(0)));
  IR_SET(c, ir_v1_interleave_block, b_is_coeff, c.coeff(c.i(1)));
}

// Stride calculation: all but the operands' shapes.
inline void set_stridecalc(glb_ctx& c, const stridecalc_layer_param& q) {
  IR_SET(c, ir_v1_stridecalc_block, op_code, q.op_code);
  IR_SET(c, ir_v1_stridecalc_block, a_has_data, q.a_has_data);
  IR_SET(c, ir_v1_stridecalc_block, b_has_data, q.b_has_data);
  IR_SET(c, ir_v1_stridecalc_block, a_is_const, q.a_is_const);
  IR_SET(c, ir_v1_stridecalc_block, b_is_const, q.b_is_const);
  IR_SET(c, ir_v1_stridecalc_block, a_const_val, q.const_val);
  IR_SET(c, ir_v1_stridecalc_block, b_const_val, q.const_val);
  IR_COPY(c, ir_v1_stridecalc_block, offset, q.offset);
  IR_COPY(c, ir_v1_stridecalc_block, a_stride, q.a_stride);
  IR_SET(c, ir_v1_stridecalc_block, if_relu, c.p.if_relu);
  IR_SET(c, ir_v1_stridecalc_block, a_dtype, q.a_is_const != 0 ? q.const_dtype : c.dtype(c.i(0)));
  IR_SET(c, ir_v1_stridecalc_block, b_dtype, q.b_is_const != 0 ? q.const_dtype : c.dtype(c.i(1)));
  IR_SET(c, ir_v1_stridecalc_block, out_dtype, c.dtype(c.o(0)));
  IR_COPY(c, ir_v1_stridecalc_block, b_stride, q.b_stride);
}

// Sign and width code of a binary operand.
inline uint8_t operand_code(DATA_TYPE_T t) {
  switch (t) {
    case DTYPE_INT8:
      return 1;
    case DTYPE_INT16:
      return 2;
    case DTYPE_UINT16:
      return 3;
    default:
      return 0;
  }
}

// The two per-input arrays and the relu limit of a binary layer's block
// (the arrays' low bytes).
template <typename Block, typename Param>
void binary_common(glb_ctx& c, const Param& q) {
  for (int k = 0; k < 2; ++k) {
    c.u8(static_cast<int>(offsetof(Block, scale)) + k, q.bottom_scale[k]);
    c.u8(static_cast<int>(offsetof(Block, rshift_num)) + k, q.rshift_num[k]);
  }
  c.f32(static_cast<int>(offsetof(Block, relu_upper_limit)), c.p.relu_upper_limit);
}

// Element-wise binary: the whole block; the caller has checked for two inputs.
inline void set_eltwise_binary(glb_ctx& c, const eltwise_binary_layer_param& q) {
  IR_SET(c, ir_v1_eltwise_binary_block, binary_op, q.binary_op);
  IR_SET(c, ir_v1_eltwise_binary_block, a_is_coeff, c.coeff(c.i(0)));
  IR_SET(c, ir_v1_eltwise_binary_block, b_is_coeff, c.coeff(c.i(1)));
  IR_SET(c, ir_v1_eltwise_binary_block, if_relu, b01(c.p.if_relu));
  binary_common<ir_v1::ir_v1_eltwise_binary_block>(c, q);
  for (int k = 0; k < 2; ++k)
    IR_SET_AT(c, ir_v1_eltwise_binary_block, operand_code, k, operand_code(c.dtype(c.i(k))));
}

// Broadcast binary: all but the work address, the operands' dimension
// counts given; the caller has checked for two inputs.
inline void set_broadcast_binary(glb_ctx& c, const eltwise_binary_layer_param& q, int a_dims,
                                 int b_dims) {
  IR_SET(c, ir_v1_broadcast_binary_block, a_dims, a_dims);
  IR_SET(c, ir_v1_broadcast_binary_block, a_is_coeff, c.coeff(c.i(0)));
  IR_SET(c, ir_v1_broadcast_binary_block, b_dims, b_dims);
  IR_SET(c, ir_v1_broadcast_binary_block, b_is_coeff, c.coeff(c.i(1)));
  IR_SET(c, ir_v1_broadcast_binary_block, binary_op, q.binary_op);
  IR_SET(c, ir_v1_broadcast_binary_block, if_relu, b01(c.p.if_relu));
  c.shape(IR_V1_OFF(ir_v1_broadcast_binary_block, a_shape), c.i(0));
  c.shape(IR_V1_OFF(ir_v1_broadcast_binary_block, b_shape), c.i(1));
  binary_common<ir_v1::ir_v1_broadcast_binary_block>(c, q);
  for (int k = 0; k < 2; ++k)
    IR_SET_AT(c, ir_v1_broadcast_binary_block, operand_code, k, operand_code(c.dtype(c.i(k))));
}

// Binary with a constant: the whole block; an unsigned 16-bit output
// clamps at 0 as a ReLU.
inline void set_const_binary(glb_ctx& c, const const_binary_layer_param& q) {
  IR_SET(c, ir_v1_const_binary_block, b_value, q.b_value);
  IR_SET(c, ir_v1_const_binary_block, binary_op, q.binary_op);
  IR_SET(c, ir_v1_const_binary_block, inversed, q.inversed);
  IR_SET(c, ir_v1_const_binary_block, if_relu,
         c.p.if_relu || (c.info.data_size == 2 && c.sign(c.o(0)) == 0));
  binary_common<ir_v1::ir_v1_const_binary_block>(c, q);
  IR_SET(c, ir_v1_const_binary_block, input_sign, c.sign(c.i(0)));
}

// The plug-in TPU layer's user parameters, checked before they are read.
inline const cpu_layer_param& tpu_user_params(const glb_ctx& c) {
  const cpu_layer_param& q = c.p.layer_param_u.cpu_param;
  if (q.param_size < 0 || (q.param_size > 0 && q.param == nullptr)) {
    QY_FATAL_NO_TRACE("%s: TPU layer user parameters of %d bytes are not there",
                      layer_name(c.g, c.id).c_str(), q.param_size);
  }
  return q;
}

// Its counts and operation type.
inline void set_tpu_counts(glb_ctx& c, const cpu_layer_param& q) {
  IR_SET(c, ir_v1_tpu_block, in_num, c.in.size());
  IR_SET(c, ir_v1_tpu_block, out_num, c.out.size());
  IR_SET(c, ir_v1_tpu_block, param_size, q.param_size);
  IR_SET(c, ir_v1_tpu_block, op_type, q.op_type);
}

// Its extra block: the user parameters, then per input and per output the
// tensor type, data type and global store mode.
inline void set_tpu_extra(glb_ctx& c) {
  const cpu_layer_param& q = tpu_user_params(c);
  const uint64_t len = static_cast<uint64_t>(q.param_size) + 4 * (c.in.size() + c.out.size());
  if (len > UINT32_MAX) {
    QY_FATAL_NO_TRACE("%s: TPU layer extra data of %llu bytes", layer_name(c.g, c.id).c_str(),
                      static_cast<unsigned long long>(len));
  }
  uint8_t* extra = c.info.set_extra_buffer(static_cast<uint32_t>(len), 0, nullptr);
  if (q.param_size > 0) std::memcpy(extra, q.param, static_cast<size_t>(q.param_size));
  uint8_t* pos = extra + q.param_size;
  auto describe = [&](int t) {
    pos[0] = static_cast<uint8_t>(c.g->get_tensor_type(t));
    pos[1] = static_cast<uint8_t>(c.dtype(t));
    pos[2] = static_cast<uint8_t>(c.g->get_tensor_global_store_mode(t));
    pos[3] = 0;
    pos += 4;
  };
  for (int t : c.in) describe(t);
  for (int t : c.out) describe(t);
}

}  // namespace glb_irgen

}  // namespace qycompiler

#endif  // QYCOMPILER_IR_GEN_STATIC_GLB_LAYER_IRGEN_COMMON_H_
