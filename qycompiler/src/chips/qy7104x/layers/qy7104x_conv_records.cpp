#include "chips/qy7104x/layers/qy7104x_conv_records.h"

#include <cstring>
#include <string>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "conv_predicates.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

namespace {

const NetGraph& graph_of(const qycompiler_layer& layer) { return *layer.net_graph; }

int channels(const qycompiler_layer& layer, int tensor) {
  return graph_of(layer).get_tensor_channels(tensor);
}
int32_t dtype(const qycompiler_layer& layer, int tensor) {
  return static_cast<int32_t>(graph_of(layer).get_tensor_data_type(tensor));
}
uint64_t global_addr(const qycompiler_layer& layer, int tensor) {
  return graph_of(layer).get_tensor_global_mem(tensor)->address;
}
int32_t local_offset(const qycompiler_layer& layer, int tensor) {
  return layer.time_step->get_mem_buffer_offset(tensor, layer.ts_idx);
}
// The first `n` dims of a tensor as stored (never folded).
void first_dims(const qycompiler_layer& layer, int tensor, int32_t* out, int n) {
  int shape[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  graph_of(layer).get_tensor_dim(tensor, shape, 8, false);
  for (int i = 0; i < n; ++i) out[i] = shape[i];
}

// The optional inputs after data and weights: bias, weight zero point,
// pad (or insert) value, each present only when its form asks for it. -1:
// the input is not expected or the layer does not have it.
struct optional_inputs {
  int bias = -1;
  int kzp = -1;
  int pad = -1;
};

int input_or_none(const qycompiler_layer& layer, size_t index) {
  return index < layer.in_tensors.size() ? layer.in_tensors[index] : -1;
}

// 2-D deconvolution: a running index from 2, advanced only by what is taken.
optional_inputs deconv_inputs(const qycompiler_layer& layer, const deconv_layer_param& d) {
  optional_inputs in;
  size_t next = 2;
  if (d.have_bias) in.bias = input_or_none(layer, next++);
  if (!d.kzp_is_const) in.kzp = input_or_none(layer, next++);
  if (!d.pad_insert_is_const) in.pad = input_or_none(layer, next++);
  return in;
}

// 3-D forms: the zero point is input 2 + has_bias, the pad (insert) tensor
// the one after it unless the zero point is a constant.
optional_inputs conv3d_inputs(const qycompiler_layer& layer, bool has_bias, bool kzp_is_const) {
  optional_inputs in;
  const size_t after_bias = 2 + (has_bias ? 1 : 0);
  if (has_bias) in.bias = input_or_none(layer, 2);
  in.kzp = input_or_none(layer, after_bias);
  in.pad = input_or_none(layer, after_bias + (kzp_is_const ? 0 : 1));
  return in;
}

uint64_t global_or_zero(const qycompiler_layer& layer, int tensor) {
  return tensor >= 0 ? global_addr(layer, tensor) : 0;
}
int32_t local_or_zero(const qycompiler_layer& layer, int tensor) {
  return tensor >= 0 ? local_offset(layer, tensor) : 0;
}
int32_t dtype_or_zero(const qycompiler_layer& layer, int tensor) {
  return tensor >= 0 ? dtype(layer, tensor) : 0;
}

// Kernel, stride, dilation and pads of the 3-D records, shared by the
// convolution and the deconvolution (same field names and order).
template <typename Param, typename Record>
void geometry3d(const Param& c, Record& p) {
  p.groups = c.groups;
  p.kt = c.kt;
  p.kh = c.kh;
  p.kw = c.kw;
  p.stride_t = c.stride_t;
  p.stride_h = c.stride_h;
  p.stride_w = c.stride_w;
  p.dt = c.dt;
  p.dh = c.dh;
  p.dw = c.dw;
}

template <typename Param, typename Record>
void global_pads3d(const Param& c, Record& p) {
  const int32_t pads[6] = {c.pad_t, c.pad_t_after, c.pad_h, c.pad_h_after, c.pad_w, c.pad_w_after};
  std::memcpy(p.pads, pads, sizeof(pads));
}

// Kernel zero points of a transposed convolution are one per output
// channel: the kernels read that many, so a tensor of another length is
// refused before a record points at it.
void check_deconv_kzp(const qycompiler_layer& layer, int kzp, bool kzp_is_const) {
  if (kzp_is_const || kzp < 0) return;
  const int count = graph_of(layer).get_tensor_count(kzp);
  const int oc = channels(layer, layer.out_tensors[0]);
  QY_ASSERT(count == oc,
            "layer %s (layer_id=%d): %d kernel zero points for %d output channels of a "
            "transposed convolution (one per output channel)",
            graph_of(layer).get_layer_by_id(layer.layer_id)->get_name().c_str(), layer.layer_id,
            count, oc);
}

// The chip's 8-bit 3-D convolution is the zero-point form only: it reads
// the weight zero points and input pad values (constants or tensors) and
// stores 32-bit sums, with no right shift. A record it cannot run (the
// fixed-point form: no zero points, an 8-bit output, a shift) would make the
// kernel read from address 0 and store sums over an 8-bit output, so it is
// refused here, naming the layer.
void check_conv3d_8bit(const qycompiler_layer& layer, const conv3d_layer_param& c,
                       const optional_inputs& opt) {
  const int in0 = layer.in_tensors[0], out0 = layer.out_tensors[0];
  const DATA_TYPE_T in_t = graph_of(layer).get_tensor_data_type(in0);
  if (in_t != DTYPE_INT8 && in_t != DTYPE_UINT8) return;
  const DATA_TYPE_T out_t = graph_of(layer).get_tensor_data_type(out0);
  const bool no_kzp = c.kzp_is_const == 0 && opt.kzp < 0;
  const bool no_pad = c.pad_is_const == 0 && opt.pad < 0;
  const bool sums = out_t == DTYPE_INT32 || out_t == DTYPE_UINT32;
  QY_ASSERT(!no_kzp && !no_pad && sums && c.rshift_num == 0,
            "layer %s (layer_id=%d, output %s): the QY7104X 8-bit 3-D convolution needs zero "
            "points, pad values and a 32-bit unshifted output; got%s%s output type %d, right "
            "shift %d",
            graph_of(layer).get_layer_by_id(layer.layer_id)->get_name().c_str(), layer.layer_id,
            graph_of(layer).get_tensor_name(out0).c_str(), no_kzp ? " no zero points," : "",
            no_pad ? " no pad values," : "", static_cast<int>(out_t), c.rshift_num);
}

// The 3-D deconvolution's zero-point and pad (insert) forms: a layer with
// no tensor after its bias for a zero point or pad value its record does
// not hold as a constant (the layer entry takes a zero count) has the
// constant 0 there, rather than a kernel reading local address 0.
struct deconv3d_forms {
  optional_inputs opt;
  bool kzp_is_const, pad_is_const;
  int kzp_val, pad_val, insert_val;
};

deconv3d_forms deconv3d_inputs(const qycompiler_layer& layer, const deconv3d_layer_param& d) {
  deconv3d_forms f;
  f.opt = conv3d_inputs(layer, d.have_bias, d.kzp_is_const);
  f.kzp_is_const = d.kzp_is_const != 0;
  f.pad_is_const = d.pad_insert_is_const != 0;
  f.kzp_val = d.kzp_value;
  f.pad_val = d.pad_value;
  f.insert_val = d.insert_value;
  if (f.opt.kzp < 0) {
    if (!f.kzp_is_const) f.kzp_is_const = true, f.kzp_val = 0;
    if (!f.pad_is_const) f.pad_is_const = true, f.pad_val = f.insert_val = 0;
  }
  return f;
}

template <typename Record>
void deconv3d_consts(const deconv3d_forms& f, Record& p) {
  p.kzp_is_const = f.kzp_is_const ? 1 : 0;
  p.kzp_val = f.kzp_val;
  p.pad_insert_is_const = f.pad_is_const ? 1 : 0;
  p.pad_val = f.pad_val;
  p.pad_insert_val = f.insert_val;
}

// Where a record's tensors are: global addresses or offsets in local memory.
struct global_mem {
  static uint64_t at(const qycompiler_layer& layer, int tensor) {
    return global_addr(layer, tensor);
  }
  static uint64_t or_zero(const qycompiler_layer& layer, int tensor) {
    return global_or_zero(layer, tensor);
  }
};
struct local_mem {
  static int32_t at(const qycompiler_layer& layer, int tensor) {
    return local_offset(layer, tensor);
  }
  static int32_t or_zero(const qycompiler_layer& layer, int tensor) {
    return local_or_zero(layer, tensor);
  }
};

// What the deconvolutions and the 3-D convolution fill alike, global or
// local: output, bias, data types, ReLU and the weight zero points. The
// input and weight places, shapes, geometry and the pad (insert) tensor
// differ by form and stay with each record.
template <typename Mem, typename Param, typename Record>
void common_fill(const qycompiler_layer& layer, const Param& c, const optional_inputs& opt,
                 Record& p) {
  const int in0 = layer.in_tensors[0], in1 = layer.in_tensors[1], out0 = layer.out_tensors[0];
  p.bias_addr = Mem::or_zero(layer, opt.bias);
  p.output_addr = Mem::at(layer, out0);
  p.output_c = channels(layer, out0);
  p.has_bias = c.have_bias ? 1 : 0;
  p.input_dtype = dtype(layer, in0);
  p.weight_dtype = dtype(layer, in1);
  p.bias_dtype = dtype_or_zero(layer, opt.bias);
  p.output_dtype = dtype(layer, out0);
  p.if_relu = layer.param->if_relu;
  p.relu_limit = layer.param->relu_upper_limit;
  p.kzp_addr = Mem::or_zero(layer, opt.kzp);
  p.kzp_is_const = c.kzp_is_const;
  p.kzp_val = c.kzp_value;
  p.pad_val = c.pad_value;
  p.kzp_dtype = dtype(layer, in1);
}

// The deconvolutions' insert tensor, or its constant.
template <typename Mem, typename Param, typename Record>
void insert_fill(const qycompiler_layer& layer, const Param& d, const optional_inputs& opt,
                 Record& p) {
  p.pad_insert_addr = Mem::or_zero(layer, opt.pad);
  p.pad_insert_is_const = d.pad_insert_is_const;
  p.pad_insert_val = d.insert_value;
}

// The 3-D convolution's pad tensor, or its constant.
template <typename Mem, typename Record>
void pad_fill(const qycompiler_layer& layer, const conv3d_layer_param& c,
              const optional_inputs& opt, Record& p) {
  p.pad_addr = Mem::or_zero(layer, opt.pad);
  p.pad_is_const = c.pad_is_const;
}

// A 3-D global record: whole tensors in global memory, as stored.
template <typename Param, typename Record>
void global3d_fill(const qycompiler_layer& layer, const Param& c, const optional_inputs& opt,
                   Record& p) {
  const int in0 = layer.in_tensors[0], in1 = layer.in_tensors[1];
  p.input_addr = global_addr(layer, in0);
  p.weight_addr = global_addr(layer, in1);
  first_dims(layer, in0, p.input_shape, 5);
  geometry3d(c, p);
  global_pads3d(c, p);
  common_fill<global_mem>(layer, c, opt, p);
}

// A 3-D local record: the slice's shape and pads, the whole channels.
template <typename Param, typename Record>
void local3d_fill(qycompiler_layer& layer, const qy7104x_conv_slice& slice, const Param& c,
                  const optional_inputs& opt, Record& p) {
  const int in0 = layer.in_tensors[0], in1 = layer.in_tensors[1];
  p.input_addr = local_offset(layer, in0);
  p.weight_addr = local_offset(layer, in1);
  p.buffer_addr = qy7104x_work_buffer_offset(layer, 0);
  p.input_d = slice.input_shape[0];
  p.input_n = slice.input_shape[1];
  p.input_c = channels(layer, in0);
  p.input_h = slice.input_shape[3];
  p.input_w = slice.input_shape[4];
  geometry3d(c, p);
  std::memcpy(p.pads, slice.pads, sizeof(p.pads));
  common_fill<local_mem>(layer, c, opt, p);
}

// Kernel, stride and dilation of the 2-D deconvolution records.
template <typename Record>
void geometry2d(const deconv_layer_param& d, Record& p) {
  p.groups = d.groups;
  p.kh = d.kh;
  p.kw = d.kw;
  p.stride_h = d.stride_h;
  p.stride_w = d.stride_w;
  p.dh = d.dh;
  p.dw = d.dw;
}

// What the two 2-D deconvolution records share beyond the common fill.
template <typename Mem, typename Record>
void deconv2d_fill(const qycompiler_layer& layer, const deconv_layer_param& d,
                   const optional_inputs& opt, Record& p) {
  geometry2d(d, p);
  p.is_asym = d.is_asym;
  // The symmetric 8-bit kernel shifts by this byte, in both forms.
  p.rshift = static_cast<uint8_t>(d.rshift_num);
  common_fill<Mem>(layer, d, opt, p);
  insert_fill<Mem>(layer, d, opt, p);
}

}  // namespace

// ---- 2-D convolution

qy7104x_depthwise_form qy7104x_depthwise_form_of(const NetGraph& graph, int layer_id) {
  qy7104x_depthwise_form f;
  const conv_layer_param& c = graph.get_layer_param(layer_id).layer_param_u.conv_param;
  // The layer exists (its parameters were found): its tensors are read in
  // place, this is asked for every layer group the search tries.
  const GraphNode* node = graph.get_layer_by_id(layer_id);
  const std::vector<GraphEdge*>& ins = node->get_input_tensors();
  const std::vector<GraphEdge*>& outs = node->get_output_tensors();
  if (ins.size() < 2 || outs.empty()) return f;
  const DATA_TYPE_T in_t = ins[0]->get_data_type();
  if (in_t != DTYPE_INT8 && in_t != DTYPE_UINT8) return f;
  const int ic = ins[0]->get_channels(), oc = outs[0]->get_channels();
  if (!is_depthwise(c.groups, ic, oc)) return f;
  // The bias is the tensor after the weights; without one the record's sign
  // stands for it.
  const bool bias_signed = c.have_bias && ins.size() > 2 ? graph.get_tensor_sign(ins[2]) != 0
                                                         : c.have_bias && c.bias_sign != 0;
  f.operands_signed =
      graph.get_tensor_sign(ins[0]) != 0 || graph.get_tensor_sign(ins[1]) != 0 || bias_signed;
  f.out_t = outs[0]->get_data_type();
  f.out_signed = graph.get_tensor_sign(outs[0]) != 0;
  if (c.is_asym != 0) {
    f.asymmetric = true;
    f.kzp_zero = c.kzp_is_const != 0 && c.kzp_value == 0;
    if (!c.have_bias) f.operands_signed = f.operands_signed || c.bias_sign != 0;
    return f;
  }
  const bool wide = f.out_t == DTYPE_INT16 || f.out_t == DTYPE_UINT16 || f.out_t == DTYPE_INT32 ||
                    f.out_t == DTYPE_UINT32;
  f.symmetric_wide = wide && c.requant_merged == 0;
  return f;
}

bool qy7104x_depthwise_rectifies(const NetGraph& graph, int layer_id) {
  const qy7104x_depthwise_form f = qy7104x_depthwise_form_of(graph, layer_id);
  return f.symmetric_wide && !f.out_signed && f.operands_signed &&
         graph.get_layer_param(layer_id).if_relu == 0;
}

void qy7104x_refuse_depthwise_form(const NetGraph& graph, int layer_id, bool deployed) {
  const qy7104x_depthwise_form f = qy7104x_depthwise_form_of(graph, layer_id);
  const bool relu = graph.get_layer_param(layer_id).if_relu != 0;
  // Formatted only for a stop: the record fill asks for every slice.
  const auto label = [&] { return layer_label(&graph, graph.get_layer_by_id(layer_id)); };
  const auto out_t = [&] { return get_data_type_string(f.out_t); };
  if (f.symmetric_wide && f.out_signed && relu && deployed) {
    QY_FATAL_NO_TRACE(
        "%s: a symmetric 8-bit depthwise convolution with a fused ReLU into %s has no QY7104X "
        "kernel (its ReLU writes unsigned results): declare an unsigned output or add the ReLU as "
        "a layer of its own",
        label().c_str(), out_t().c_str());
  }
  if (f.symmetric_wide && f.out_signed && !f.operands_signed &&
      (deployed || (f.out_t != DTYPE_INT16 && f.out_t != DTYPE_INT32))) {
    QY_FATAL_NO_TRACE(
        "%s: a symmetric 8-bit depthwise convolution of unsigned operands into %s has no QY7104X "
        "kernel (it writes their sums unsigned): declare an unsigned output",
        label().c_str(), out_t().c_str());
  }
  // Deployment runs the 32-bit forms as the symmetric layer
  // (unsigned_asym_depthwise_as_symmetric): the early query lets them by.
  if (f.asymmetric && !f.operands_signed && f.kzp_zero && deployed) {
    QY_FATAL_NO_TRACE(
        "%s: an asymmetric 8-bit depthwise convolution of unsigned input, weight and bias with a "
        "kernel zero point of 0 has no QY7104X kernel: its sums are unsigned (UINT32) and the "
        "chip's depthwise kernels write INT32 sums only",
        label().c_str());
  }
}

void qy7104x_conv_spec_assign(const qycompiler_layer& layer, conv_common_spec& p) {
  const conv_layer_param& c = layer.param->layer_param_u.conv_param;
  // The 8-bit engines take the weight zero point and the input pad value both
  // as constants or both as tensors (the builder makes them so): one of each
  // would stop the global kernel and make the local one read zero points from
  // local address 0.
  const DATA_TYPE_T in_t = graph_of(layer).get_tensor_data_type(layer.in_tensors[0]);
  QY_ASSERT(c.is_asym == 0 || (in_t != DTYPE_INT8 && in_t != DTYPE_UINT8) ||
                (c.kzp_is_const != 0) == (c.ipad_is_const != 0),
            "layer %s (layer_id=%d): the QY7104X 8-bit convolution takes its weight zero point "
            "and input pad value both as constants or both as tensors; got a constant %s",
            graph_of(layer).get_layer_by_id(layer.layer_id)->get_name().c_str(), layer.layer_id,
            c.kzp_is_const != 0 ? "zero point" : "pad value");
  p.groups = c.groups;
  p.input_c = channels(layer, layer.in_tensors[0]);
  p.output_c = channels(layer, layer.out_tensors[0]);
  p.kh = c.kh;
  p.kw = c.kw;
  p.stride_h = c.stride_h;
  p.stride_w = c.stride_w;
  p.dh = c.dh;
  p.dw = c.dw;
  p.pad_h_t = c.pad_h;
  p.pad_h_b = c.pad_h_after;
  p.pad_w_l = c.pad_w;
  p.pad_w_r = c.pad_w_after;
  p.has_bias = c.have_bias ? 1 : 0;
  // A fused requantisation decides the ReLU by its output: an unsigned
  // requantised output is rectified.
  p.if_relu = c.requant_merged ? (graph_of(layer).get_tensor_sign(layer.out_tensors[0]) ? 0 : 1)
                               : layer.param->if_relu;
  p.relu_limit = layer.param->relu_upper_limit;
  qy7104x_refuse_depthwise_form(graph_of(layer), layer.layer_id);
  if (qy7104x_depthwise_rectifies(graph_of(layer), layer.layer_id)) {
    // The upper limit belongs to a ReLU the layer does not have.
    p.if_relu = 1;
    p.relu_limit = 0.0f;
  }
  p.rshift = c.rshift_num;
  p.round_mode = c.requant_round_mode;
  p.is_asym = c.is_asym;
  p.kzp_is_const = c.kzp_is_const;
  p.kzp_value = c.kzp_value;
  p.ipad_is_const = c.ipad_is_const;
  p.ipad_value = c.ipad_value;
  p.bias_sign = c.bias_sign;
  p.use_3ic_optimize = c.use_3ic_optimize;
}

void qy7104x_conv_spec_assign(const qycompiler_layer& layer, conv_global_spec& p) {
  qy7104x_conv_spec_assign(layer, p.common);
  const conv_layer_param& c = layer.param->layer_param_u.conv_param;
  p.merge_weight_bias = c.merge_weight_bias;
  // Words the arranger did not merge into the weight rows stay an input.
  p.do_requant = c.requant_merged != 0 && c.merge_weight_bias != 2 ? 1 : 0;
}

void qy7104x_conv_spec_assign(qycompiler_layer& layer, conv_local_spec& p) {
  qy7104x_conv_spec_assign(layer, p.common);
  const conv_layer_param& c = layer.param->layer_param_u.conv_param;
  p.buffer_addr = qy7104x_work_buffer_offset(layer, 0);
  p.result_add = layer.param->result_add;
  p.unused_ht = layer.h_top_ext != nullptr ? layer.h_top_ext[0] : 0;
  p.unused_hb = layer.h_bottom_ext != nullptr ? layer.h_bottom_ext[0] : 0;
  p.unused_wl = layer.w_left_ext != nullptr ? layer.w_left_ext[0] : 0;
  p.unused_wr = layer.w_right_ext != nullptr ? layer.w_right_ext[0] : 0;
  p.do_requant = c.requant_merged ? 1 : 0;
  p.merge_weight_bias = c.merge_weight_bias;
  qy7104x_concat_way(layer, layer.out_tensors[0], &p.concat_c, &p.concat_c_idx);
  p.output_id = layer.out_tensors[0];
}

// ---- 2-D deconvolution

void qy7104x_deconv_global_assign(const qycompiler_layer& layer, deconv_global_param_t& p) {
  const deconv_layer_param& d = layer.param->layer_param_u.deconv_param;
  const optional_inputs opt = deconv_inputs(layer, d);
  check_deconv_kzp(layer, opt.kzp, d.kzp_is_const != 0);
  const int in0 = layer.in_tensors[0];
  p.input_addr = global_addr(layer, in0);
  p.weight_addr = global_addr(layer, layer.in_tensors[1]);
  first_dims(layer, in0, p.input_shape, 4);
  p.pad_h_t = d.pad_h;
  p.pad_h_b = d.pad_h_after;
  p.pad_w_l = d.pad_w;
  p.pad_w_r = d.pad_w_after;
  p.output_pad_h = d.output_padding_h;
  p.output_pad_w = d.output_padding_w;
  deconv2d_fill<global_mem>(layer, d, opt, p);
}

void qy7104x_deconv_local_assign(const qycompiler_layer& layer, const qy7104x_conv_slice& slice,
                                 deconv_local_param_t& p) {
  const deconv_layer_param& d = layer.param->layer_param_u.deconv_param;
  const optional_inputs opt = deconv_inputs(layer, d);
  check_deconv_kzp(layer, opt.kzp, d.kzp_is_const != 0);
  p.input_addr = slice.input_addr;
  p.weight_addr = slice.weight_addr;
  p.buffer_addr = slice.buffer_addr;
  std::memcpy(p.input_slice, slice.input_shape, sizeof(p.input_slice));
  p.pad_h_t = slice.pads[0];
  p.pad_h_b = slice.pads[1];
  p.pad_w_l = slice.pads[2];
  p.pad_w_r = slice.pads[3];
  deconv2d_fill<local_mem>(layer, d, opt, p);
}

// ---- 3-D convolution

void qy7104x_conv3d_global_assign(const qycompiler_layer& layer, conv3d_global_param_t& p) {
  const conv3d_layer_param& c = layer.param->layer_param_u.conv3d_param;
  const optional_inputs opt = conv3d_inputs(layer, c.have_bias, c.kzp_is_const);
  check_conv3d_8bit(layer, c, opt);
  global3d_fill(layer, c, opt, p);
  pad_fill<global_mem>(layer, c, opt, p);
}

void qy7104x_conv3d_local_assign(qycompiler_layer& layer, const qy7104x_conv_slice& slice,
                                 conv3d_local_param_t& p) {
  const conv3d_layer_param& c = layer.param->layer_param_u.conv3d_param;
  const optional_inputs opt = conv3d_inputs(layer, c.have_bias, c.kzp_is_const);
  check_conv3d_8bit(layer, c, opt);
  local3d_fill(layer, slice, c, opt, p);
  pad_fill<local_mem>(layer, c, opt, p);
}

// ---- 3-D deconvolution

void qy7104x_deconv3d_global_assign(const qycompiler_layer& layer, deconv3d_global_param_t& p) {
  const deconv3d_layer_param& d = layer.param->layer_param_u.deconv3d_param;
  const deconv3d_forms f = deconv3d_inputs(layer, d);
  check_deconv_kzp(layer, f.opt.kzp, f.kzp_is_const);
  global3d_fill(layer, d, f.opt, p);
  p.output_pad_t = d.output_pad_t;
  p.output_pad_h = d.output_pad_h;
  p.output_pad_w = d.output_pad_w;
  insert_fill<global_mem>(layer, d, f.opt, p);
  deconv3d_consts(f, p);
}

void qy7104x_deconv3d_local_assign(qycompiler_layer& layer, const qy7104x_conv_slice& slice,
                                   deconv3d_local_param_t& p) {
  const deconv3d_layer_param& d = layer.param->layer_param_u.deconv3d_param;
  const deconv3d_forms f = deconv3d_inputs(layer, d);
  check_deconv_kzp(layer, f.opt.kzp, f.kzp_is_const);
  local3d_fill(layer, slice, d, f.opt, p);
  insert_fill<local_mem>(layer, d, f.opt, p);
  deconv3d_consts(f, p);
}

}  // namespace qycompiler
