// QY7104XConv: the 2-D convolution of the QY7104X and corvid2, a dynamic
// class; its records are filled by the convolution record fillers.
#include "chips/qy7104x/layers/qy7104x_conv.h"

#include <algorithm>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_conv_records.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "conv_cmd_limits.h"
#include "conv_float_plan.h"
#include "conv_group_packs.h"
#include "conv_predicates.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// x rounded up to whole EU lines of type t.
int64_t eu_align(const TPUInfo& chip, int64_t x, DATA_TYPE_T t) {
  const int64_t eu = chip.get_eu_num(t);
  return (x + eu - 1) / eu * eu;
}

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The fused requantisation takes the sums as they are: a ReLU on them,
// merged into the layer before the requantisation was, has no place in its
// kernels (the record rectifies by the requantised output's sign).
void check_fused_requant_relu(const qycompiler_layer& layer) {
  QY_ASSERT(layer.param->layer_param_u.conv_param.requant_merged == 0 ||
                layer.param->if_relu == 0,
            "layer %s (layer_id=%d): a ReLU on the 32-bit sums of a convolution with a fused "
            "requantisation has no QY7104X kernel",
            layer.net_graph->get_layer_by_id(layer.layer_id)->get_name().c_str(),
            layer.layer_id);
}

// A float convolution whose stride is above 15 along one axis only, with a
// kernel above 1 along the other, computes other values on the QY7104X
// (every element, in a layer group or alone); with a kernel of 1 there, or
// strides above 15 along both axes, it computes the layer's values.
// Deployment runs such a layer at a stride the command takes with a
// strided pick after it; one that reaches its code in this form stops.
void refuse_float_stride_form(const qycompiler_layer& layer, DATA_TYPE_T t) {
  if (t != DTYPE_FP32 && t != DTYPE_FP16 && t != DTYPE_BFP16) return;
  const conv_layer_param& c = layer.param->layer_param_u.conv_param;
  const bool h_big = conv_stride_past_cmd(c.stride_h), w_big = conv_stride_past_cmd(c.stride_w);
  if (h_big == w_big || (h_big ? c.kw : c.kh) <= 1) return;
  QY_FATAL_NO_TRACE(
      "%s: a float convolution of kernel %dx%d and stride %dx%d has no QY7104X form; a stride "
      "above %d along one axis needs a kernel of 1 or a stride above %d along the other",
      layer_label(layer.net_graph, layer.net_graph->get_layer_by_id(layer.layer_id)).c_str(), c.kh,
      c.kw, c.stride_h, c.stride_w, kConvCmdMaxStride, kConvCmdMaxStride);
}

// The depthwise engine's window command has the convolution command's
// four-bit stride fields, and no kernel of it splits a larger stride
// (deployment picks the result of a smaller one instead).
void refuse_depthwise_stride(const qycompiler_layer& layer) {
  const conv_layer_param& c = layer.param->layer_param_u.conv_param;
  if (!conv_stride_past_cmd(c.stride_h) && !conv_stride_past_cmd(c.stride_w)) return;
  const NetGraph& g = *layer.net_graph;
  if (!is_depthwise(c.groups, g.get_tensor_channels(layer.in_tensors.at(0)),
                    g.get_tensor_channels(layer.out_tensors.at(0))))
    return;
  QY_FATAL_NO_TRACE(
      "%s: a depthwise convolution of stride %dx%d has no QY7104X form; its engine takes strides "
      "up to %d",
      layer_label(layer.net_graph, g.get_layer_by_id(layer.layer_id)).c_str(), c.stride_h,
      c.stride_w, kConvCmdMaxStride);
}

bool dilation_past_cmd(const conv_layer_param& c) {
  return conv_dilation_past_cmd(c.kh, c.dh) || conv_dilation_past_cmd(c.kw, c.dw);
}

// The local kernels split a dilation past the command's at stride 1 and one
// group only.
bool local_dilation_form(const conv_layer_param& c) {
  return conv_local_dilation_split_fits(c.stride_h, c.stride_w, c.groups);
}

// The global float kernels (the depthwise one too) split it on the axes of
// stride 1 whose phases keep pads the command carries, and whose column
// views a DMA moves. The types are final only when code is made: the 16-bit
// modes assign them after the layers are grouped (`typed`).
bool global_dilation_form(const qycompiler_layer& layer, bool typed) {
  const conv_layer_param& c = layer.param->layer_param_u.conv_param;
  const NetGraph& g = *layer.net_graph;
  const int in = layer.in_tensors.at(0);
  const DATA_TYPE_T t = g.get_tensor_data_type(in);
  if (t != DTYPE_FP32 && t != DTYPE_FP16 && t != DTYPE_BFP16) return false;
  const int h = g.get_tensor_height(in, GROUP_NORMAL), w = g.get_tensor_width(in, GROUP_NORMAL);
  const int bytes =
      std::max(get_type_len(t), get_type_len(g.get_tensor_data_type(layer.out_tensors.at(0))));
  return conv_dilation_phases_fit(h, c.pad_h, c.pad_h_after, c.kh, c.dh, c.stride_h) &&
         conv_dilation_phases_fit(w, c.pad_w, c.pad_w_after, c.kw, c.dw, c.stride_w) &&
         (!typed || conv_dilation_view_fits(c.kw, c.dw, bytes));
}

void refuse_dilation(const qycompiler_layer& layer) {
  const conv_layer_param& c = layer.param->layer_param_u.conv_param;
  QY_FATAL_NO_TRACE(
      "%s: a convolution of kernel %dx%d, stride %dx%d, dilation %dx%d and groups %d has no "
      "QY7104X form; a command takes dilations up to %d, and a larger one is split at stride 1 "
      "only, in a float layer (along columns: dilations of up to %d bytes of elements) or in "
      "one of one group",
      layer_label(layer.net_graph, layer.net_graph->get_layer_by_id(layer.layer_id)).c_str(), c.kh,
      c.kw, c.stride_h, c.stride_w, c.dh, c.dw, c.groups, kConvCmdMaxDilation,
      MAX_WSTRIDE_BYTE_LEN);
}

// The global float kernel keeps one output channel block's weights and
// slices of the input in a lane; where that plan does not fit, it runs the
// layer's dilation phases or (FP32) blocks of its input channels. A layer
// none of these takes stops here, before code generation.
void refuse_float_plan(const qycompiler_layer& layer) {
  const conv_layer_param& c = layer.param->layer_param_u.conv_param;
  const NetGraph& g = *layer.net_graph;
  const int in = layer.in_tensors.at(0), out = layer.out_tensors.at(0);
  const DATA_TYPE_T t = g.get_tensor_data_type(in);
  if (t != DTYPE_FP32 && t != DTYPE_FP16 && t != DTYPE_BFP16) return;
  const int ic = g.get_tensor_channels(in), oc = g.get_tensor_channels(out);
  // The depthwise kernel and the folded few-channel form plan on their own.
  if (is_depthwise(c.groups, ic, oc) || (c.use_3ic_optimize & 3) != 0) return;
  if (c.groups <= 0 || ic % c.groups != 0 || oc % c.groups != 0) return;
  const int bytes = get_type_len(t);
  int groups = c.groups;
  if (!(c.have_bias && c.merge_weight_bias != 0))
    groups /= conv16_group_packs(bytes, groups, ic / groups, oc / groups, c.kh, c.kw, c.stride_h,
                                 c.stride_w, c.dh, c.dw);
  conv_float_plan::layer l{g.get_tensor_nums(in),
                           ic,
                           g.get_tensor_height(in, GROUP_NORMAL),
                           g.get_tensor_width(in, GROUP_NORMAL),
                           oc,
                           groups,
                           c.kh,
                           c.kw,
                           c.stride_h,
                           c.stride_w,
                           c.dh,
                           c.dw,
                           c.pad_h,
                           c.pad_h_after,
                           c.pad_w,
                           c.pad_w_after,
                           bytes,
                           get_type_len(g.get_tensor_data_type(out)),
                           c.have_bias != 0};
  if (l.ih <= 0 || l.iw <= 0 || l.n <= 0) return;
  if (conv_float_plan::form_of(l) != conv_float_plan::form::none) return;
  const conv_float_plan::shape s =
      conv_float_plan::shape_of(l, ic / groups, l.ih, l.iw, l.pt, l.pb, l.pl, l.pr, l.dh, l.dw);
  const conv_float_plan::plan p = conv_float_plan::plan_of(s);
  const long long weights = static_cast<long long>(s.icp) * s.kh * s.kw * s.in_bytes;
  QY_FATAL_NO_TRACE(
      "%s: a float convolution of %d input channels a group, kernel %dx%d and dilation %dx%d on "
      "%dx%d has no QY7104X plan: the global kernel keeps an output channel's weights (%lld "
      "bytes%s) and ping/pong input and output slices in a lane's %lld bytes; its dilation "
      "phases and its input-channel blocks (FP32 only) do not fit either",
      layer_label(layer.net_graph, layer.net_graph->get_layer_by_id(layer.layer_id)).c_str(),
      ic / groups, c.kh, c.kw, c.dh, c.dw, static_cast<int>(l.ih), static_cast<int>(l.iw), weights,
      p.okslice > 0 ? "" : ", past the coefficient room",
      static_cast<long long>(conv_float_plan::kLaneBytes));
}

}  // namespace

// The chip's symmetric 8-bit convolution adds a 16-bit bias (its depthwise
// kernel a 32-bit one). A wider or narrower bias stopped in the kernel's
// assertion, naming no layer; one input channel is no depthwise layer there.
void qy7104x_refuse_sym_bias_width(const NetGraph& g, int layer_id, const char* what, int groups,
                                   bool symmetric, bool have_bias) {
  const std::vector<int> ins = g.get_layer_input_tensors(layer_id);
  const std::vector<int> outs = g.get_layer_output_tensors(layer_id);
  if (!symmetric || !have_bias || ins.size() < 3 || outs.empty()) return;
  const DATA_TYPE_T in_t = g.get_tensor_data_type(ins[0]);
  if (in_t != DTYPE_INT8 && in_t != DTYPE_UINT8) return;
  if (is_depthwise(groups, g.get_tensor_channels(ins[0]), g.get_tensor_channels(outs[0])))
    return;
  const DATA_TYPE_T bias_t = g.get_tensor_data_type(ins[2]);
  if (bias_t == DTYPE_INT16 || bias_t == DTYPE_UINT16) return;
  QY_FATAL_NO_TRACE(
      "%s: a symmetric 8-bit %s of an %s bias has no QY7104X kernel; the chip adds a 16-bit "
      "bias (a 32-bit one in a depthwise convolution of more than one channel)",
      layer_label(&g, g.get_layer_by_id(layer_id)).c_str(), what,
      get_data_type_string(bias_t).c_str());
}

// One convolution command carries a limited stride and the local kernels
// issue one command a layer; the global kernels split a larger stride into
// pieces, so such a layer runs alone, whatever its type.
bool QY7104XConv::if_set_to_global_layer(int layer_id) {
  set_layer_id(layer_id);
  const conv_layer_param& c = param->layer_param_u.conv_param;
  // Deployment runs a stride past the command's at a smaller one with a
  // strided pick after it and takes a fused ReLU the depthwise kernel
  // cannot write out of the layer; the layer's code refuses what is left.
  qy7104x_refuse_depthwise_form(*net_graph, layer_id, false);
  qy7104x_refuse_sym_bias_width(*net_graph, layer_id, "convolution", c.groups,
                                c.is_asym == 0 && c.requant_merged == 0, c.have_bias != 0);
  // A dilation past the command's runs where a kernel splits it.
  if (dilation_past_cmd(c)) {
    const bool global = global_dilation_form(*this, false);
    if (!global && !local_dilation_form(c)) refuse_dilation(*this);
    if (global && !local_dilation_form(c)) return true;
  }
  return conv_stride_past_cmd(c.stride_h) || conv_stride_past_cmd(c.stride_w);
}

// The asymmetric 8-bit kernels take no ReLU on their sums (the depthwise
// one's flag gives other values than the ReLU of its sums), and the
// symmetric depthwise one writes no signed 16- or 32-bit result with its
// ReLU: a ReLU after such a layer stays a layer of its own.
bool QY7104XConv::can_merge_relu(int layer_id, float relu_upper_limit) {
  if (!qycompiler_convlayer::can_merge_relu(layer_id, relu_upper_limit)) return false;
  const qy7104x_depthwise_form dw = qy7104x_depthwise_form_of(*net_graph, layer_id);
  if (dw.symmetric_wide && dw.out_signed) return false;
  const conv_layer_param& c = net_graph->get_layer_param(layer_id).layer_param_u.conv_param;
  const std::vector<int> ins = net_graph->get_layer_input_tensors(layer_id);
  const std::vector<int> outs = net_graph->get_layer_output_tensors(layer_id);
  if (c.is_asym == 0 || ins.empty() || outs.empty()) return true;
  const DATA_TYPE_T t = net_graph->get_tensor_data_type(ins[0]);
  return t != DTYPE_INT8 && t != DTYPE_UINT8;
}

namespace {

// What the global kernel takes: one check for the memory plan, the code and
// the dynamic run's record.
void refuse_global_forms(const QY7104XConv& layer) {
  check_fused_requant_relu(layer);
  refuse_float_stride_form(layer, layer.net_graph->get_tensor_data_type(layer.in_tensors.at(0)));
  refuse_depthwise_stride(layer);
  if (dilation_past_cmd(layer.param->layer_param_u.conv_param) &&
      !global_dilation_form(layer, true))
    refuse_dilation(layer);
  refuse_float_plan(layer);
}

}  // namespace

void QY7104XConv::get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) {
  set_layer_id(layer_id);
  refuse_global_forms(*this);
  qycompiler_convlayer::get_global_buffer_size(layer_id, info);
}

void QY7104XConv::global_layer_proc() {
  refuse_global_forms(*this);
  qy7104x_call_entry<conv_global_spec_t>(
      *this, backend_entry::conv_global, false,
      [&](conv_global_spec_t& p) { qy7104x_conv_spec_assign(*this, p); });
}

void QY7104XConv::qytpu_forward_local() {
  check_fused_requant_relu(*this);
  qy7104x_call_entry<conv_local_param_t>(
      *this, backend_entry::conv_local, true,
      [&](conv_local_param_t& p) { qy7104x_conv_spec_assign(*this, p); });
}

int QY7104XConv::write_global_ir_param(void* buffer) {
  refuse_global_forms(*this);
  return qy7104x_write_ir_param<conv_global_spec_t>(
      buffer, [&](conv_global_spec_t& p) { qy7104x_conv_spec_assign(*this, p); });
}

int QY7104XConv::write_local_ir_param(void* buffer) {
  check_fused_requant_relu(*this);
  return qy7104x_write_ir_param<conv_local_param_t>(
      buffer, [&](conv_local_param_t& p) { qy7104x_conv_spec_assign(*this, p); });
}

bool qy7104x_conv_assign_dtype(GraphNode* node, DATA_TYPE_T dtype) {
  if (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) return false;
  // Data, weights and output only: the bias and the other inputs keep theirs.
  const auto& ins = node->get_input_tensors();
  for (size_t i = 0; i < ins.size() && i < 2; ++i) ins[i]->set_data_type(dtype);
  node->get_output_tensors()[0]->set_data_type(dtype);
  return true;
}

bool QY7104XConv::assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                               const std::map<std::string, DATA_TYPE_T>&) {
  return qy7104x_conv_assign_dtype(node, dtype);
}

int QY7104XConv::get_local_buffer_size(int layer_id, const int** input_slice_shapes) {
  set_layer_id(layer_id);
  const conv_layer_param& c = param->layer_param_u.conv_param;
  const int* s = input_slice_shapes[0];
  const int64_t n = s[0], h = s[2], w = s[3];
  const DATA_TYPE_T dt = net_graph->get_tensor_data_type(in_tensors[0]);
  const int64_t ic = net_graph->get_tensor_channels(in_tensors[0]);
  const int64_t oc = net_graph->get_tensor_channels(out_tensors[0]);
  const int64_t npu = chip().get_npu_num();
  const int64_t tl = get_type_len(dt);
  const int64_t kh_ext = static_cast<int64_t>(c.dh) * (c.kh - 1) + 1;
  const int64_t kw_ext = static_cast<int64_t>(c.dw) * (c.kw - 1) + 1;
  const int64_t oh = (h + c.pad_h + c.pad_h_after - kh_ext) / c.stride_h + 1;
  const int64_t ow = (w + c.pad_w + c.pad_w_after - kw_ext) / c.stride_w + 1;
  const int64_t occ = ceil_div(oc, npu), icc = ceil_div(ic, npu);
  const int64_t out32 = n * occ * eu_align(chip(), oh * ow, DTYPE_INT32) * 4;

  const bool big_h = c.dh >= 16 && c.kh > 1;
  const bool big_w = c.dw >= 16 && c.kw > 1;
  int64_t size = 0;
  if (big_h || big_w) {
    // Dilation split: a gathered phase and its result; a requantised layer
    // keeps its requantised phase after them. Both axes split when both
    // qualify.
    const int64_t Dh = big_h ? c.dh : 1, Dw = big_w ? c.dw : 1;
    const int64_t phase_out = ceil_div(oh, Dh) * ceil_div(ow, Dw);
    size = n * icc * eu_align(chip(), ceil_div(h, Dh) * ceil_div(w, Dw), dt) * 4 +
           n * occ * eu_align(chip(), phase_out, dt) * 4;
    if (c.requant_merged) size += n * occ * eu_align(chip(), phase_out, DTYPE_INT8);
  } else {
    const int64_t G = c.groups;
    if (c.requant_merged) size += out32;
    if (G > 1) {
      const int64_t gc = ceil_div(ic / G, npu);
      size += n * gc * eu_align(chip(), h * w, dt) * tl + 2 * gc * tl;
      // FP32 groups computed as depthwise passes keep one pass's output
      // after the broadcast input plane (conv_group_packs.h).
      if (dt == DTYPE_FP32 && !is_depthwise(G, ic, oc)) size += eu_align(chip(), oh * ow, dt) * tl;
    }
    const bool depthwise = is_depthwise(G, ic, oc);
    if (depthwise && c.is_asym) size += out32 + c.kh * occ * c.kw;
    // A 16-bit depthwise layer's FP32 bias is converted to the data's type
    // in the buffer before the engine reads it.
    if (depthwise && c.have_bias && (dt == DTYPE_FP16 || dt == DTYPE_BFP16))
      size += eu_align(chip(), occ * tl, DTYPE_INT8);
    // A symmetric 8-bit depthwise layer with ReLU (or computed with it) and
    // a 16-bit output goes through a 32-bit image of the output before its
    // cast; the fused requantisation has reserved that image already.
    const bool is_8bit = dt == DTYPE_INT8 || dt == DTYPE_UINT8;
    const bool relu = param->if_relu || qy7104x_depthwise_rectifies(*net_graph, layer_id);
    if (depthwise && is_8bit && !c.is_asym && !c.requant_merged && relu &&
        net_graph->get_tensor_data_type(out_tensors[0]) == DTYPE_UINT16)
      size += out32;
    if (c.use_3ic_optimize & 32) size += n * icc * eu_align(chip(), h * w, dt) * tl;
    const int64_t eu8x2 = 2 * chip().get_eu_num(DTYPE_INT8);
    switch (c.use_3ic_optimize & 3) {
      case 1:
        size += n * eu_align(chip(), w * oh, dt) * tl + eu8x2 + c.kh * tl;
        break;
      case 2:
        size += n * eu_align(chip(), h * ow, dt) * tl + eu8x2 + c.kw * tl;
        break;
      case 3:
        size +=
            n * eu_align(chip(), oh * ow, dt) * tl + eu8x2 + static_cast<int64_t>(c.kh) * c.kw * tl;
        break;
      default:
        break;
    }
  }
  QY_ASSERT(size >= 0 && size <= INT32_MAX, "conv work buffer of %lld bytes",
            static_cast<long long>(size));
  return static_cast<int>(size);
}

REGISTER_QY7104X_LAYER(Conv, QYNET_CONV);

}  // namespace qycompiler
