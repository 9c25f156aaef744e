/*
 * Infers the output shape of a deconvolution, decides along which axes it may be cut, and prepares
 * its local code. A deconvolution is treated as a plain convolution over an input with stride - 1
 * positions inserted between neighbouring rows and columns. local_layer_proc clips the slices to
 * the tensors, has deconv_slice_pads work out the pads of that convolution, and leaves everything
 * in members for qytpu_forward_local. The deformable convolution at the end has no generator here:
 * both of its methods log and end the process.
 */
#include "layers/conv/qycompiler_deconvlayer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

// A slice cut between input rows (columns) begins or ends on inserted
// positions, which the 8-bit kernels fill with the slice's pad value: a
// layer whose pad and insert values differ is not cut along an axis it
// inserts on.
bool qycompiler_deconvlayer::allow_data_split(int id, int dim) {
  // A dynamic net refuses each cut, before the layer type or the axis is looked at.
  if (net_graph->dynamic()) return false;
  if (net_graph->get_layer_type(id) != QYNET_DECONV || (dim != 2 && dim != 3)) return true;
  const deconv_layer_param& d = net_graph->get_layer_param(id).layer_param_u.deconv_param;
  const int stride = dim == 2 ? d.stride_h : d.stride_w;
  // One of these is enough to allow the cut. With a stride of 1 nothing is inserted on the axis,
  // and with equal values it makes no difference whether a position counts as padding or as
  // inserted.
  return d.is_asym == 0 || d.pad_insert_is_const == 0 || stride <= 1 ||
         d.pad_value == d.insert_value;
}

bool qycompiler_deconvlayer::tensor_inference(int id) {
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  QY_ASSERT(ins.size() >= 2,
            "layer_id:%d, a deconvolution needs its input and weight, has %d inputs", id,
            static_cast<int>(ins.size()));
  QY_ASSERT(ins[0]->param.dims == 4, "layer_id:%d, ins[0] dims:%d should be 4", id,
            ins[0]->param.dims);
  QY_ASSERT(ins[1]->param.dims == 4, "layer_id:%d, ins[1] dims:%d should be 4", id,
            ins[1]->param.dims);
  const deconv_layer_param& p = net_graph->get_layer_param(id).layer_param_u.deconv_param;
  // Strides scale the input; the kernels hold dilations in 8 bits.
  QY_ASSERT(
      p.stride_h >= 1 && p.stride_w >= 1 && p.dh >= 1 && p.dh <= 255 && p.dw >= 1 && p.dw <= 255,
      "layer_id:%d, stride %dx%d should be at least 1 and dilation %dx%d within [1, 255]", id,
      p.stride_h, p.stride_w, p.dh, p.dw);
  if (ins.size() == 3 && (ins[2]->is(DTYPE_FP16) || ins[2]->is(DTYPE_BFP16))) {
    ins[2]->set_data_type(DTYPE_FP32);
  }
  // Rows covered by the dilated kernel: 3 taps with dilation 2 span 2 * 2 + 1 = 5.
  const int kext_h = (p.kh - 1) * p.dh + 1;
  const int kext_w = (p.kw - 1) * p.dw + 1;
  const int* s = ins[0]->param.shape;
  // Runs the convolution size formula backwards: 4 rows, stride 2, kernel 3, pads 1 and 1 and
  // output padding 1 give 3 * 2 + 3 - 2 + 1 = 8. Channels come from dimension 1 of the weight.
  const int shape[4] = {
      s[0], ins[1]->param.shape[1],
      (s[2] - 1) * p.stride_h + kext_h - p.pad_h - p.pad_h_after + p.output_padding_h,
      (s[3] - 1) * p.stride_w + kext_w - p.pad_w - p.pad_w_after + p.output_padding_w};
  GraphEdge* out = net_graph->get_layer_output_edges(id).at(0);
  out->set_type(QYNET_NEURON);
  out->set_data_type(static_cast<DATA_TYPE_T>(p.output_dtype));
  out->set_shape(shape, 4);
  return true;
}

void qycompiler_deconvlayer::global_layer_proc() { QY_ASSERT(0); }

namespace {

// Pads of the equivalent convolution for output rows [o0, o1) of one axis:
// the dilated input has L = (H - 1) * stride + 1 rows; rows of the slice
// that fall between real input rows become extra padding.
void deconv_slice_pads(int k, int pad_before, int pad_after, int stride, int in_full, int out_full,
                       int o0, int o1, int* top, int* bottom) {
  // The equivalent convolution pads k - 1 rows less the deconvolution's own pad. Example: k = 3,
  // pads 1, stride 2 and 4 input rows give pt = pb = 1, L = 7 and 7 output rows.
  const int pt = k - 1 - pad_before;
  const int pb = k - 1 - pad_after;
  const int L = (in_full - 1) * stride + 1;
  // a is the first dilated row the slice reads; rows before 0 are counted in lead. In the example,
  // output rows [2, 5) start at a = 1, an inserted row. The next real row is 2, so top is 2 - 1 =
  // 1.
  int a = o0 - pt, lead = 0;
  if (a < 0) {
    lead = -a;
    a = 0;
  }
  // e is the end of the dilated rows read, and rows past L are counted in trail. In the example e
  // = 5 + 2 - 1 = 6, the last row read is 5 and the last real one is 4, so bottom is 5 % 2 = 1. A
  // slice that reaches the end of the output takes pb plus the remainder, which covers output
  // padding: 8 output rows give 1 + (8 + 2 - 3) % 2 = 2.
  int e = o1 + k - 1 - pt, trail = 0;
  if (e >= L) {
    trail = e - L;
    e = L;
  }
  *top = o0 == 0 ? pt : lead + (a % stride == 0 ? 0 : stride - a % stride);
  *bottom = o1 == out_full ? pb + (out_full + pad_before + pad_after - k) % stride
                           : trail + (e < L ? (e - 1) % stride : 0);
}

}  // namespace

void qycompiler_deconvlayer::local_layer_proc() {
  const int in = in_tensors.at(0), out = out_tensors.at(0);
  const deconv_layer_param& d = param->layer_param_u.deconv_param;
  get_tensor_slice_shape(net_graph, in, input_shape);
  get_tensor_slice_shape(net_graph, out, output_shape);
  const tensor_param& ip = net_graph->get_tensor_param(in);
  const tensor_param& op = net_graph->get_tensor_param(out);
  struct Axis {
    bool split;
    int dim, k, pad, pad_after, stride, in_full, s, l, out_full, o, lo;
  };
  // k is the dilated kernel extent here, as deconv_slice_pads expects, not the number of taps.
  const Axis axes[2] = {
      {is_h_split, 2, (d.kh - 1) * d.dh + 1, d.pad_h, d.pad_h_after, d.stride_h,
       net_graph->get_tensor_height(in, group_type), ip.h_idx, ip.h_slice,
       net_graph->get_tensor_height(out, group_type), op.h_idx, op.h_slice},
      {is_w_split, 3, (d.kw - 1) * d.dw + 1, d.pad_w, d.pad_w_after, d.stride_w,
       net_graph->get_tensor_width(in, group_type), ip.w_idx, ip.w_slice,
       net_graph->get_tensor_width(out, group_type), op.w_idx, op.w_slice},
  };
  for (int i = 0; i < 2; ++i) {
    const Axis& x = axes[i];
    int o0 = x.o;
    if (x.split) {
      // Slices may reach beyond the tensor, and only the part inside it is kept: s = -1 and l = 5
      // in 16 rows leave 4. The output start is clipped in the same way, so that it matches the
      // clipped output size.
      input_shape[x.dim] = std::min(x.s + x.l, x.in_full) - std::max(x.s, 0);
      output_shape[x.dim] = std::min(x.o + x.lo, x.out_full) - std::max(x.o, 0);
      o0 = std::max(x.o, 0);
    }
    // The height pads go to pad[0] and pad[1], the width pads to pad[2] and pad[3].
    deconv_slice_pads(x.k, x.pad, x.pad_after, x.stride, x.in_full, x.out_full, o0,
                      o0 + output_shape[x.dim], &pad[2 * i], &pad[2 * i + 1]);
  }
  input_local_addr = get_local_offset(time_step, in, ts_idx);
  weight_local_addr = get_local_offset(time_step, in_tensors.at(1), ts_idx);
  output_local_addr = get_local_offset(time_step, out, ts_idx);
  const int buffer = get_local_buffer_addr();
  // A negative address means no work buffer, and 0 is passed on in its place.
  imm_buffer_local_addr = buffer < 0 ? 0 : buffer;
  qytpu_forward_local();
}

void qycompiler_deform_convlayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown local layer process!";
  exit(-1);
}

void qycompiler_deform_convlayer::global_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown global layer process!";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_deform_convLayer() {
  return std::make_shared<qycompiler_deform_convlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_DEFORM_CONV, Creator_qycompiler_deform_convLayer);

}  // namespace qycompiler
