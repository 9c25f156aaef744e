/*
 * Answers the compiler's questions about a convolution layer and prepares its local code. The
 * backward and forward methods translate output rows and columns into input ones, the merge and
 * backslice methods say which optimisations the layer accepts, and tensor_inference checks the
 * parameters and sets the output shape. When is_tf_same_pad is set, inference also writes the pads
 * into the layer's parameters, which the slicing methods and local_layer_proc read, so it has to
 * run before them. local_layer_proc fills member fields with shapes, pads and addresses, and
 * qytpu_forward_local, which takes no arguments, works from those fields.
 */
#include "layers/conv/qycompiler_convlayer.h"

#include <algorithm>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "../layer_local_slice.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

// Reads conv_param without checking the layer type, so id must belong to a convolution.
const conv_layer_param& conv_of(const NetGraph* graph, int id) {
  return graph->get_layer_param(id).layer_param_u.conv_param;
}

}  // namespace

// ---- slicing

int qycompiler_convlayer::backward_hslice(int id, int out_slice, int) {
  // The last output row starts (out_slice - 1) strides down and needs a whole dilated kernel from
  // there: stride 1, kernel 3 and 10 output rows need 9 + 3 = 12. A kernel shorter than the stride
  // counts as one stride, so neighbouring slices leave no gap: kernel 1, stride 2 and 4 rows give
  // 6 + 2 = 8.
  const conv_layer_param& p = conv_of(net_graph, id);
  return (out_slice - 1) * p.stride_h + std::max(get_conv_kh_consider_dh(&p), p.stride_h);
}

int qycompiler_convlayer::backward_wslice(int id, int out_slice, int) {
  const conv_layer_param& p = conv_of(net_graph, id);
  return (out_slice - 1) * p.stride_w + std::max(get_conv_kw_consider_dw(&p), p.stride_w);
}

int qycompiler_convlayer::backward_hidx(int id, int out_idx) {
  const conv_layer_param& p = conv_of(net_graph, id);
  // The result counts from the first real input row, so it is negative inside the padding: output
  // row 0 with pad_h 1 gives -1. local_layer_proc turns such a start into padding.
  return out_idx * p.stride_h - p.pad_h;
}

int qycompiler_convlayer::backward_widx(int id, int out_idx) {
  const conv_layer_param& p = conv_of(net_graph, id);
  return out_idx * p.stride_w - p.pad_w;
}

// Extends a kernel that acts on this layer's output back to this layer's input: a kernel of 3
// after a 3-row kernel with stride 2 covers 2 * 2 + 3 = 7 rows.
int qycompiler_convlayer::backward_kh(int id, int kh) {
  const conv_layer_param& p = conv_of(net_graph, id);
  return (kh - 1) * p.stride_h + std::max(get_conv_kh_consider_dh(&p), p.stride_h);
}

int qycompiler_convlayer::backward_stride_h(int id, int stride_h) {
  return stride_h * conv_of(net_graph, id).stride_h;
}

// A padding row on the output side is worth stride_h rows on the input side, on top of this
// layer's own padding: pad_h 1, stride 2 and up_pad_h 1 give 3.
int qycompiler_convlayer::backward_up_pad_h(int id, int up_pad_h) {
  const conv_layer_param& p = conv_of(net_graph, id);
  return p.pad_h + up_pad_h * p.stride_h;
}

int qycompiler_convlayer::backward_down_pad_h(int id, int down_pad_h) {
  const conv_layer_param& p = conv_of(net_graph, id);
  return p.pad_h_after + down_pad_h * p.stride_h;
}

int qycompiler_convlayer::forward_height(int id, int in_h) {
  const conv_layer_param& p = conv_of(net_graph, id);
  const int padded = in_h + p.pad_h + p.pad_h_after;
  const int kext = get_conv_kh_consider_dh(&p);
  // Integer division rounds towards zero, so without this test 2 padded rows under a 3-row kernel
  // at stride 2 would give -1 / 2 + 1 = 1 row instead of none.
  if (padded < kext) return 0;
  return (padded - kext) / p.stride_h + 1;
}

// ---- fusion and grouping answers

// A fused requantisation rectifies only through an unsigned output type (its
// record takes the ReLU from the output's sign) and takes no upper limit: a
// ReLU after it stays a layer of its own (one without a limit on an
// unsigned output clips nothing and goes anyway). The layer's ReLU flag is
// then that of its 32-bit sums alone.
bool qycompiler_convlayer::can_merge_relu(int id, float) {
  return net_graph->get_layer_param(id).layer_param_u.conv_param.requant_merged == 0;
}

// The fusion is accepted only if the mulshift is the sole consumer of the first output; a second
// reader would still need the values from before the shift.
bool qycompiler_convlayer::can_merge_mulshift(int id) {
  const std::vector<int> outs = net_graph->get_layer_output_tensors(id);
  if (outs.empty()) return false;
  const std::vector<int> dst = net_graph->get_tensor_dst_layers(outs[0]);
  if (dst.size() != 1 || net_graph->get_layer_type(dst[0]) != QYNET_MULSHIFT) return false;
  const std::vector<int> ms_outs = net_graph->get_layer_output_tensors(dst[0]);
  if (ms_outs.empty()) return false;
  // A signed result cut to an unsigned one needs the ReLU in between.
  return !(net_graph->get_tensor_sign(outs[0]) == 1 &&
           net_graph->get_layer_param(id).if_relu != 1 &&
           net_graph->get_tensor_sign(ms_outs[0]) == 0);
}

bool qycompiler_convlayer::is_backslice_optimize_support_layer(int id) {
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const std::vector<int> outs = net_graph->get_layer_output_tensors(id);
  if (ins.empty() || outs.empty()) return false;
  const DATA_TYPE_T out_dtype = net_graph->get_tensor_data_type(outs[0]);
  // With the width-split optimisation on, 16-bit outputs are refused before the depthwise question
  // is asked.
  if (use_w_split_optimize && (out_dtype == DTYPE_INT16 || out_dtype == DTYPE_UINT16)) {
    return false;
  }
  const bool depthwise = need_use_depthwise_layer(net_graph->get_tensor_channels(ins[0]),
                                                  net_graph->get_tensor_channels(outs[0]),
                                                  conv_of(net_graph, id).groups);
  // An ordinary convolution passes here on any chip, a depthwise one only where the chip can
  // backslice it.
  return !depthwise || chip().backslices_depthwise_conv();
}

std::string qycompiler_convlayer::get_specific_op(int id) {
  const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
  const std::vector<int> outs = net_graph->get_layer_output_tensors(id);
  std::string op;
  // The channel counts are read only when both an input and an output exist; otherwise the base
  // class's name stands alone.
  if (!ins.empty() && !outs.empty() &&
      need_use_depthwise_layer(net_graph->get_tensor_channels(ins[0]),
                               net_graph->get_tensor_channels(outs[0]),
                               conv_of(net_graph, id).groups)) {
    op = "(DEPTHWISE)";
  }
  return op + qycompiler_layer::get_specific_op(id);
}

// ---- inference

bool qycompiler_convlayer::tensor_inference(int id) {
  // Values the host computed (a host cast of integers, say) are copied to
  // the device first: the convolution reads its input from device memory.
  net_graph->insert_host2device_layer_for_input(net_graph->get_layer_input_edges(id).at(0), id);
  // Read after the insertion above, so that ins[0] is the edge the layer consumes from then on.
  const std::vector<GraphEdge*> ins = net_graph->get_layer_input_edges(id);
  const std::vector<GraphEdge*> outs = net_graph->get_layer_output_edges(id);
  QY_ASSERT(ins.size() >= 2, "layer_id=%d: a convolution needs its input and weight, has %d inputs",
            id, static_cast<int>(ins.size()));
  QY_ASSERT(ins[1]->get_shape_size() >= 2, "layer_id=%d: weight dims:%d should be at least 2", id,
            ins[1]->get_shape_size());
  conv_layer_param& p = net_graph->get_layer_param(id).layer_param_u.conv_param;
  // Dilations are held in 8 bits by the kernels; a zero stride has no output.
  QY_ASSERT(p.dh >= 1 && p.dh <= 255 && p.dw >= 1 && p.dw <= 255,
            "layer_id=%d: dilation dh:%d dw:%d should be within [1, 255]", id, p.dh, p.dw);
  QY_ASSERT(p.stride_h >= 1 && p.stride_w >= 1,
            "layer_id=%d: stride_h:%d stride_w:%d should be at least 1", id, p.stride_h,
            p.stride_w);
  int in_shape[4];
  ins[0]->get_shape(in_shape, 4);
  const int H = in_shape[2];
  const int W = in_shape[3];
  // These pads depend on the input size. They are stored in p, a reference into the graph, so the
  // slicing methods later see the computed values.
  if (p.is_tf_same_pad) {
    same_pad_calc(H, p.stride_h, p.kh, p.dh, p.pad_h, p.pad_h_after);
    same_pad_calc(W, p.stride_w, p.kw, p.dw, p.pad_w, p.pad_w_after);
  }
  const int kext_h = get_conv_kh_consider_dh(&p);
  const int kext_w = get_conv_kw_consider_dw(&p);
  const int padded_h = H + p.pad_h + p.pad_h_after;
  const int padded_w = W + p.pad_w + p.pad_w_after;
  // Guards the output formula below, which has no meaning for a kernel larger than the padded
  // input.
  QY_ASSERT(padded_h >= kext_h && padded_w >= kext_w,
            "layer_id=%d: padded input %dx%d is smaller than the dilated kernel %dx%d", id,
            padded_h, padded_w, kext_h, kext_w);
  // A 16-bit floating-point bias is widened to FP32; a layer with two inputs has no bias and skips
  // this.
  if (ins.size() == 3 && (ins[2]->is(DTYPE_FP16) || ins[2]->is(DTYPE_BFP16))) {
    ins[2]->convert_to(DTYPE_FP32);
  }
  int w_shape[4];
  ins[1]->get_shape(w_shape, 4);
  // Batch comes from the input and channels from dimension 1 of the weight. For 7 rows with pads 1
  // and 1, kernel 3 and stride 2, the height is (9 - 3) / 2 + 1 = 4.
  const int out_shape[4] = {in_shape[0], w_shape[1], (padded_h - kext_h) / p.stride_h + 1,
                            (padded_w - kext_w) / p.stride_w + 1};
  for (GraphEdge* o : outs) {
    o->set_shape(out_shape, 4);
    o->set_type(ins[0]->get_type());
    o->set_data_type(static_cast<DATA_TYPE_T>(p.out_dtype));
  }
  return true;
}

// ---- local code

void qycompiler_convlayer::local_layer_proc() {
  const int in = in_tensors.at(0);
  const int weight = in_tensors.at(1);
  const int out = out_tensors.at(0);
  param = &net_graph->get_layer_param(layer_id);
  const conv_layer_param& p = param->layer_param_u.conv_param;

  get_tensor_slice_shape(net_graph, in, input_shape);
  pad[0] = p.pad_h;
  pad[1] = p.pad_h_after;
  pad[2] = p.pad_w;
  pad[3] = p.pad_w_after;
  // Reset here because the two branches below set them only for an axis that is split.
  h_skip_top = h_skip_bottom = w_skip_left = w_skip_right = 0;

  // The held input slice may start in the padding, and may hold rows that
  // a neighbour needs but this layer does not (the trims).
  const tensor_param& ip = net_graph->get_tensor_param(in);
  auto trim = [](const int* a) { return a != nullptr ? a[0] : 0; };
  if (is_h_split) {
    const int s = ip.h_idx, l = ip.h_slice, H = net_graph->get_tensor_height(in, GROUP_NORMAL);
    // a and b are the rows to trim at the ends of the held slice. With s = -1 and a = 0 there is
    // one padding row. With a = 2 the used part starts at row 1, so the padding is 0 and
    // h_skip_top is 1 - 0 = 1: of the two trimmed rows, one was padding and is not stored.
    const int a = trim(h_top_ext), b = trim(h_bottom_ext);
    pad[0] = std::max(0, -(s + a));
    // Only used rows past H become bottom padding: H = 16, s = 10, l = 8 and b = 1 end at 17, so
    // pad[1] is 1 and h_skip_bottom is 16 - 16 = 0.
    pad[1] = std::max(0, s + l - b - H);
    h_skip_top = std::max(s + a, 0) - std::max(s, 0);
    h_skip_bottom = std::min(s + l, H) - std::min(s + l - b, H);
    input_shape[2] = get_real_slice(H, s, l);
  }
  if (is_w_split) {
    const int s = ip.w_idx, l = ip.w_slice, W = net_graph->get_tensor_width(in, GROUP_NORMAL);
    const int a = trim(w_left_ext), b = trim(w_right_ext);
    pad[2] = std::max(0, -(s + a));
    pad[3] = std::max(0, s + l - b - W);
    w_skip_left = std::max(s + a, 0) - std::max(s, 0);
    w_skip_right = std::min(s + l, W) - std::min(s + l - b, W);
    input_shape[3] = get_real_slice(W, s, l);
  }

  get_tensor_slice_shape(net_graph, out, output_shape);
  const tensor_param& op = net_graph->get_tensor_param(out);
  if (is_h_split) {
    output_shape[2] =
        get_real_slice(net_graph->get_tensor_height(out, GROUP_NORMAL), op.h_idx, op.h_slice);
  }
  if (is_w_split) {
    output_shape[3] =
        get_real_slice(net_graph->get_tensor_width(out, GROUP_NORMAL), op.w_idx, op.w_slice);
  }

  // Where the output is stored: itself, or straight into a concatenation.
  int store_tensor = count_only ? 0 : out;
  start_channel = 0;
  if (!count_only && time_step != nullptr) {
    time_step->get_out_tensor_stwithconcat_info(
        out, store_tensor, start_channel, time_step->get_st_by_localconcatway_flag(out), net_graph);
  }
  const int npu_num = chip().get_npu_num();
  // Channels are dealt out over the lanes: an output starting at channel 70 with 64 lanes begins
  // in lane 6. The weight, work buffer and output addresses all move by six lane memories, so that
  // they begin in the same lane.
  const int lane_ext = (start_channel % npu_num) * chip().get_lmem_size();

  // No table lookup while only counting cycles.
  const int buffer = get_local_buffer_addr();
  // A negative address means there is no work buffer.
  use_imm_buffer = buffer >= 0;
  imm_buffer_local_addr = use_imm_buffer ? buffer + lane_ext : 0;

  output_dtype = net_graph->get_tensor_data_type(out);
  weight_local_addr = get_local_offset(time_step, weight, ts_idx) + lane_ext;
  bias_local_addr = 0;
  bias_sign = 0;
  bias_mode = 0;
  weight_global_addr = net_graph->get_tensor_global_mem(weight)->address;

  weight_double_buffer =
      time_step != nullptr && time_step->get_use_double_buffer_flag(weight) ? 1 : 0;
  weight_second_buffer_addr = 0;
  if (weight_double_buffer) {
    // The second weight buffer sits at the start of the work buffer.
    int w_shape[4];
    net_graph->get_tensor_dim(weight, w_shape, 4, false);
    // The second weight buffer takes whole blocks: with 16 FP32 units align is 64, and a weight
    // width of 100 moves the work buffer on by 128.
    const int align = 4 * chip().get_eu_num(DTYPE_FP32);
    weight_second_buffer_addr = imm_buffer_local_addr;
    imm_buffer_local_addr += ceiling_func(w_shape[3], align) * align;
  }

  input_local_addr = static_cast<uint32_t>(get_local_offset(time_step, in, ts_idx));
  if (count_only) {
    // While counting, the output gets a fixed address three banks in, and no storage tensor is
    // looked up.
    output_local_addr = static_cast<uint32_t>(3 * chip().get_lmem_bank_size());
  } else {
    const int hw = output_shape[2] * output_shape[3];
    const DATA_TYPE_T unit_type = chip().four_byte_lanes() ? DTYPE_FP32 : output_dtype;
    const int eu = chip().get_eu_num(unit_type);
    // Bytes one channel takes in a lane, rounded up to whole units: 30 elements with 16 units of 4
    // bytes make 32 * 4 = 128.
    const int channel_size = ceiling_func(hw, eu) * eu * TPUInfo::get_data_byte_size(unit_type);
    // Each full round of lanes before start_channel moves the address one channel on: channel 70
    // over 64 lanes adds 70 / 64 = 1 channel_size to the lane shift.
    output_local_addr = static_cast<uint32_t>(get_local_offset(time_step, store_tensor, ts_idx) +
                                              lane_ext + (start_channel / npu_num) * channel_size);
  }

  input_sign = net_graph->get_tensor_sign(in);
  weight_sign = net_graph->get_tensor_sign(weight);
  output_sign = net_graph->get_tensor_sign(out);
  // Works from the members set above, so it must come last.
  qytpu_forward_local();
}

}  // namespace qycompiler
