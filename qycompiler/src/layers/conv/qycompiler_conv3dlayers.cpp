/*
 * Shape inference and slice arithmetic for 3-D convolution and deconvolution. Both read their
 * parameters as one conv3d_axis per depth, height and width, so the same formulas serve all three.
 * The backward functions map an output slice to the input range it needs, and local_layer_proc
 * turns the chosen slices into shapes and pads. It then has gather_offsets fill the local
 * addresses before qytpu_forward_local runs.
 */
#include "layers/conv/qycompiler_conv3dlayers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

// A template because the convolution and deconvolution parameters are separate types with the same
// field names. Index 0 is depth, 1 is height, and any other value gives width.
template <typename Param>
conv3d_axis axis_of(const Param& p, int which) {
  switch (which) {
    case 0:
      return {p.kt, p.dt, p.pad_t, p.pad_t_after, p.stride_t};
    case 1:
      return {p.kh, p.dh, p.pad_h, p.pad_h_after, p.stride_h};
    default:
      return {p.kw, p.dw, p.pad_w, p.pad_w_after, p.stride_w};
  }
}

// Strides divide and the kernels hold dilations in 8 bits.
void check_axes(int id, const conv3d_axis (&a)[3]) {
  for (const conv3d_axis& x : a) {
    QY_ASSERT(x.stride >= 1, "layer_id=%d: stride %d should be at least 1", id, x.stride);
    QY_ASSERT(x.dilation >= 1 && x.dilation <= 255,
              "layer_id=%d: dilation %d should be within [1, 255]", id, x.dilation);
  }
}

// The outputs still without a tensor type get [N, weight dim 1, d, h, w].
void set_untyped_outputs(NetGraph* net, int id, const int* dhw) {
  const std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  const int shape[5] = {ins[0]->param.shape[0], ins[1]->param.shape[1], dhw[0], dhw[1], dhw[2]};
  for (GraphEdge* out : net->get_layer_output_edges(id)) {
    // An output that already has a type keeps its shape and data type untouched.
    if (out->get_type() != QYNET_TENSOR_UNKNOWN) continue;
    out->set_shape(shape, 5);
    out->set_type(ins[0]->get_type());
    out->set_data_type(ins[0]->get_data_type());
  }
}

void check_inputs(NetGraph* net, int id) {
  const std::vector<GraphEdge*> ins = net->get_layer_input_edges(id);
  QY_ASSERT(ins.size() >= 2 && ins[0]->param.dims == 5 && ins[1]->param.dims >= 2,
            "layer_id=%d: a 3-D convolution needs a 5-D input and a weight", id);
}

// Rounded-up single-precision quotient, as the slicing of the deconvolution
// computes it.
int ceil_div_f(int a, int b) {
  // Negative quotients round toward zero: -3 over 2 gives -1, while 3 over 2 gives 2.
  return static_cast<int>(std::ceil(static_cast<float>(a) / static_cast<float>(b)));
}

}  // namespace

// Shared by both layer kinds; input 0 is the data and input 1 the weight. A negative buffer
// address becomes offset 0.
void qycompiler_conv3d_family_layer::gather_offsets() {
  input_offset = get_local_offset(time_step, in_tensors.at(0), ts_idx);
  weight_offset = get_local_offset(time_step, in_tensors.at(1), ts_idx);
  output_offset = get_local_offset(time_step, out_tensors.at(0), ts_idx);
  const int buffer = get_local_buffer_addr();
  imm_offset = buffer < 0 ? 0 : buffer;
}

// ---- convolution

template <bool kAdd>
conv3d_axis qycompiler_conv3basedlayer<kAdd>::axis(int id, int which) const {
  return axis_of(net_graph->get_layer_param(id).layer_param_u.conv3d_param, which);
}

template <bool kAdd>
int qycompiler_conv3basedlayer<kAdd>::backward_dslice(int id, int n, int) {
  // Each further output advances the window by one stride. Four outputs with stride 2 and a
  // dilated kernel of 3 need 3*2+3 = 9 input planes. When the stride exceeds the kernel, the
  // stride is used for the last step as well, so the slice also covers the skipped planes.
  const conv3d_axis a = axis(id, 0);
  return (n - 1) * a.stride + std::max(a.kext(), a.stride);
}
template <bool kAdd>
int qycompiler_conv3basedlayer<kAdd>::backward_hslice(int id, int n, int) {
  const conv3d_axis a = axis(id, 1);
  return (n - 1) * a.stride + std::max(a.kext(), a.stride);
}
template <bool kAdd>
int qycompiler_conv3basedlayer<kAdd>::backward_wslice(int id, int n, int) {
  const conv3d_axis a = axis(id, 2);
  return (n - 1) * a.stride + std::max(a.kext(), a.stride);
}
template <bool kAdd>
int qycompiler_conv3basedlayer<kAdd>::backward_didx(int id, int o) {
  // The result is negative while the window starts in the leading pad: with stride 2 and pad 1,
  // output 0 maps to -1 and output 3 to 5.
  const conv3d_axis a = axis(id, 0);
  return o * a.stride - a.pad;
}
template <bool kAdd>
int qycompiler_conv3basedlayer<kAdd>::backward_hidx(int id, int o) {
  const conv3d_axis a = axis(id, 1);
  return o * a.stride - a.pad;
}
template <bool kAdd>
int qycompiler_conv3basedlayer<kAdd>::backward_widx(int id, int o) {
  const conv3d_axis a = axis(id, 2);
  return o * a.stride - a.pad;
}
template <bool kAdd>
int qycompiler_conv3basedlayer<kAdd>::backward_stride_h(int id, int s) {
  return s * axis(id, 1).stride;
}
template <bool kAdd>
int qycompiler_conv3basedlayer<kAdd>::backward_up_pad_h(int id, int p) {
  // Padding p counted in output rows grows by the stride on its way to the input, and this layer's
  // own pad is added to it.
  const conv3d_axis a = axis(id, 1);
  return a.pad + p * a.stride;
}
template <bool kAdd>
int qycompiler_conv3basedlayer<kAdd>::backward_down_pad_h(int id, int p) {
  const conv3d_axis a = axis(id, 1);
  return a.pad_after + p * a.stride;
}
template <bool kAdd>
int qycompiler_conv3basedlayer<kAdd>::forward_height(int id, int h) {
  // Same formula as tensor_inference, but a kernel that does not fit gives 0 instead of an
  // assertion. Height 10 with pads 1 and 1, kernel 3 and stride 2 gives (12-3)/2+1 = 5.
  const conv3d_axis a = axis(id, 1);
  const int padded = h + a.pad + a.pad_after;
  return padded < a.kext() ? 0 : (padded - a.kext()) / a.stride + 1;
}

template <bool kAdd>
bool qycompiler_conv3basedlayer<kAdd>::tensor_inference(int id) {
  check_inputs(net_graph, id);
  const conv3d_axis a[3] = {axis(id, 0), axis(id, 1), axis(id, 2)};
  check_axes(id, a);
  const GraphEdge* in = net_graph->get_layer_input_edges(id)[0];
  int dhw[3];
  for (int i = 0; i < 3; ++i) {
    // Index 2 + i skips the batch and channel dimensions.
    const int padded = in->param.shape[2 + i] + a[i].pad + a[i].pad_after;
    QY_ASSERT(padded >= a[i].kext(),
              "layer_id=%d: padded input extent %d is smaller than the dilated kernel %d", id,
              padded, a[i].kext());
    dhw[i] = (padded - a[i].kext()) / a[i].stride + 1;
  }
  set_untyped_outputs(net_graph, id, dhw);
  return true;
}

template <bool kAdd>
void qycompiler_conv3basedlayer<kAdd>::local_layer_proc() {
  const conv3d_layer_param& p = param->layer_param_u.conv3d_param;
  // Pads are ordered as before and after for depth, then height, then width; the split flags use
  // the same axis order.
  const int layer_pad[6] = {p.pad_t, p.pad_t_after, p.pad_h, p.pad_h_after, p.pad_w, p.pad_w_after};
  const bool split[3] = {is_d_split, is_h_split, is_w_split};
  slice_geometry_3d(net_graph, in_tensors.at(0), out_tensors.at(0), group_type, split, layer_pad,
                    input_shape, output_shape, pad);
  gather_offsets();
  qytpu_forward_local();
}

// The member templates are defined in this source file, so both variants have to be instantiated
// here for other files to link against them.
template class qycompiler_conv3basedlayer<false>;
template class qycompiler_conv3basedlayer<true>;

// ---- deconvolution

conv3d_axis qycompiler_deconv3dlayer::axis(int id, int which) const {
  return axis_of(net_graph->get_layer_param(id).layer_param_u.deconv3d_param, which);
}

// Slicing depends only on whether the graph is dynamic; both arguments are ignored.
bool qycompiler_deconv3dlayer::allow_data_split(int, int) { return !net_graph->dynamic(); }

namespace {

// First input plane (row, column) of an output slice starting at o; <= 0
// while the slice begins in the virtual leading padding.
int deconv_backward_idx(const conv3d_axis& a, int o) {
  // Output o needs inputs from (o - (kext - 1 - pad)) / stride, rounded up. With kernel 4, stride
  // 2 and pad 1, output 5 gives t=3 and input 2. A value of 0 or less is returned undivided, so
  // its size is the number of virtual padding rows; local_layer_proc relies on that.
  const int t = o - (a.kext() - 1 - a.pad);
  return t <= 0 ? t : ceil_div_f(t, a.stride);
}

int deconv_backward_slice(const conv3d_axis& a, int n, int o) {
  const int i = deconv_backward_idx(a, o);
  // A slice starting in the padding counts those -i virtual rows in its length, so start plus
  // length still lands on the end of the real input. With the same kernel, outputs 0 to 3 give
  // i=-2 and ceil(5/2)+2 = 5, that is inputs 0 to 2. Outputs 5 to 8 give i=2 and ceil(6/2) = 3,
  // inputs 2 to 4.
  if (i <= 0) return ceil_div_f(a.kext() + n + i - 1, a.stride) - i;
  return ceil_div_f(o + n + a.pad - a.stride * i, a.stride);
}

}  // namespace

int qycompiler_deconv3dlayer::backward_didx(int id, int o) {
  return deconv_backward_idx(axis(id, 0), o);
}
int qycompiler_deconv3dlayer::backward_hidx(int id, int o) {
  return deconv_backward_idx(axis(id, 1), o);
}
int qycompiler_deconv3dlayer::backward_widx(int id, int o) {
  return deconv_backward_idx(axis(id, 2), o);
}
int qycompiler_deconv3dlayer::backward_dslice(int id, int n, int o) {
  return deconv_backward_slice(axis(id, 0), n, o);
}
int qycompiler_deconv3dlayer::backward_hslice(int id, int n, int o) {
  return deconv_backward_slice(axis(id, 1), n, o);
}
int qycompiler_deconv3dlayer::backward_wslice(int id, int n, int o) {
  return deconv_backward_slice(axis(id, 2), n, o);
}

bool qycompiler_deconv3dlayer::tensor_inference(int id) {
  check_inputs(net_graph, id);
  const conv3d_axis a[3] = {axis(id, 0), axis(id, 1), axis(id, 2)};
  check_axes(id, a);
  const deconv3d_layer_param& p = net_graph->get_layer_param(id).layer_param_u.deconv3d_param;
  const int output_pad[3] = {p.output_pad_t, p.output_pad_h, p.output_pad_w};
  const GraphEdge* in = net_graph->get_layer_input_edges(id)[0];
  int dhw[3];
  for (int i = 0; i < 3; ++i) {
    // Inverse of the convolution size: 5 planes with stride 2, kernel 4, pads 1 and 1 and no
    // output padding give 4*2+4-2 = 10.
    dhw[i] = (in->param.shape[2 + i] - 1) * a[i].stride + a[i].kext() - a[i].pad - a[i].pad_after +
             output_pad[i];
  }
  set_untyped_outputs(net_graph, id, dhw);
  return true;
}

void qycompiler_deconv3dlayer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  get_tensor_slice_shape_3d(net_graph, in, input_shape);
  get_tensor_slice_shape_3d(net_graph, out, output_shape);
  const conv3d_axis a[3] = {axis(layer_id, 0), axis(layer_id, 1), axis(layer_id, 2)};
  // The equivalent convolution over the stride-dilated input; the output
  // padding adds rows at the end of each axis.
  const deconv3d_layer_param& dp = param->layer_param_u.deconv3d_param;
  const int output_pad[3] = {dp.output_pad_t, dp.output_pad_h, dp.output_pad_w};
  for (int i = 0; i < 3; ++i) {
    // These pads hold for a whole axis; the loop below replaces them on each split axis.
    pad[2 * i] = a[i].kext() - 1 - a[i].pad;
    pad[2 * i + 1] = a[i].kext() - 1 - a[i].pad_after + output_pad[i];
  }
  const tensor_param& ip = net_graph->get_tensor_param(in);
  const tensor_param& op = net_graph->get_tensor_param(out);
  // Here s and l are the input slice's start and length, o and lo those of the output slice. The
  // extents bound both when they are clipped.
  struct Axis {
    bool split;
    int in_extent, s, l, out_extent, o, lo;
  };
  const Axis axes[3] = {
      {is_d_split, net_graph->get_tensor_depth(in, group_type), ip.d_idx, ip.d_slice,
       net_graph->get_tensor_depth(out, group_type), op.d_idx, op.d_slice},
      {is_h_split, net_graph->get_tensor_height(in, group_type), ip.h_idx, ip.h_slice,
       net_graph->get_tensor_height(out, group_type), op.h_idx, op.h_slice},
      {is_w_split, net_graph->get_tensor_width(in, group_type), ip.w_idx, ip.w_slice,
       net_graph->get_tensor_width(out, group_type), op.w_idx, op.w_slice},
  };
  for (int i = 0; i < 3; ++i) {
    const Axis& x = axes[i];
    if (!x.split) continue;
    // Slices may reach past either end of the tensor, so the output range is cut to m real rows
    // from o0 and the input range to q real rows from i0.
    const int o0 = std::max(x.o, 0);
    const int m = std::min(x.out_extent, x.o + x.lo) - o0;
    const int i0 = std::max(x.s, 0);
    const int q = std::min(x.s + x.l, x.in_extent) - i0;
    const int k = a[i].kext();
    // With s at or below 0, the virtual rows are the leading pad. Otherwise it is the distance
    // from the first output's window to the first input row in the stride-dilated input: kernel 4,
    // stride 2, pad 1, i0=2 and o0=5 give 2+4-5 = 1.
    const int lead = x.s <= 0 ? -x.s : (k - 1 - a[i].pad) + a[i].stride * i0 - o0;
    // Adds the rows still missing for m outputs. Continuing with q=3 and m=4, the dilated input
    // has 5 rows plus 1 leading, which yields 3 outputs, so trail is 1. The clamp at 0 covers a
    // slice that already has enough rows.
    const int trail = std::max(0, m - ((a[i].stride * (q - 1) + 1 + lead) - (k - 1)));
    pad[2 * i] = lead;
    pad[2 * i + 1] = trail;
    // The clipped extents replace the slice shapes read earlier, so that shapes and pads describe
    // the same rows.
    input_shape[2 + i] = q;
    output_shape[2 + i] = m;
  }
  gather_offsets();
  qytpu_forward_local();
}

}  // namespace qycompiler
