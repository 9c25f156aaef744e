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
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_func.h"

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

// The plug-in TPU layer's user parameters, checked before they are read.
inline const cpu_layer_param& tpu_user_params(const glb_ctx& c) {
  const cpu_layer_param& q = c.p.layer_param_u.cpu_param;
  if (q.param_size < 0 || (q.param_size > 0 && q.param == nullptr)) {
    QY_FATAL_NO_TRACE("%s: TPU layer user parameters of %d bytes are not there",
                      layer_name(c.g, c.id).c_str(), q.param_size);
  }
  return q;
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
