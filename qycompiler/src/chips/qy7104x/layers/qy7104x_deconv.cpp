// QY7104XDeconv: 2-D transposed convolution, static-only.
#include <map>
#include <string>

#include "chips/qy7104x/layers/qy7104x_conv.h"
#include "chips/qy7104x/layers/qy7104x_conv_records.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "conv_cmd_limits.h"
#include "conv_param_records.h"
#include "conv_predicates.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/conv/qycompiler_deconvlayer.h"
#include "qycompiler_log.h"
#include "qy7104x_conv3d_family.h"

namespace qycompiler {

// Shared with the 3-D class, which passes the height and width fields of its planes. Strides are
// tested before pads, so a layer breaking both limits is reported for its stride.
void qy7104x_refuse_deconv_cmd_form(const qycompiler_layer& layer, const qy7104x_deconv_plane& d) {
  const std::string node =
      layer_label(layer.net_graph, layer.net_graph->get_layer_by_id(layer.layer_id));
  if (conv_stride_past_cmd(d.stride_h) || conv_stride_past_cmd(d.stride_w))
    QY_FATAL_NO_TRACE(
        "%s: a transposed convolution of stride %dx%d has no QY7104X form; the convolution "
        "command inserts zeros for strides up to %d",
        node.c_str(), d.stride_h, d.stride_w, kConvCmdMaxStride);
  // Order is top, bottom, left, right. Output padding enters only the bottom and right entries,
  // because the extra rows and columns it asks for lie at the trailing edges.
  const int pads[4] = {deconv_cmd_pad(d.kh, d.dh, d.pad_h, 0),
                       deconv_cmd_pad(d.kh, d.dh, d.pad_h_after, d.out_pad_h),
                       deconv_cmd_pad(d.kw, d.dw, d.pad_w, 0),
                       deconv_cmd_pad(d.kw, d.dw, d.pad_w_after, d.out_pad_w)};
  // The limit holds for each side alone, yet the message prints all four pads, since one side past
  // it is enough to refuse the layer.
  for (int p : pads)
    if (!conv_cmd_pad_fits(p))
      QY_FATAL_NO_TRACE(
          "%s: a transposed convolution of kernel %dx%d, dilation %dx%d, pads %d,%d,%d,%d and "
          "output padding %dx%d has no QY7104X form; it runs as a convolution of pads "
          "%d,%d,%d,%d, and the command carries pads up to %d",
          node.c_str(), d.kh, d.kw, d.dh, d.dw, d.pad_h, d.pad_h_after, d.pad_w, d.pad_w_after,
          d.out_pad_h, d.out_pad_w, pads[0], pads[1], pads[2], pads[3], kConvCmdMaxPad);
}

// The grouping query comes first and picks the path: global_layer_proc for a whole tensor,
// qytpu_forward_local for a slice. Neither of these takes a layer id, so both work on the layer
// already bound, while the queries that take an id bind it themselves.
class QY7104XDeconv : public qycompiler_deconvlayer {
 public:
  // Asked before any command is made.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    const deconv_layer_param& d = param->layer_param_u.deconv_param;
    // Filled by position: height before width, and for the pads before and after within an axis.
    // Two swapped values would still compile and test the wrong side.
    qy7104x_refuse_deconv_cmd_form(
        *this, {d.stride_h, d.stride_w, d.kh, d.kw, d.dh, d.dw, d.pad_h, d.pad_h_after, d.pad_w,
                d.pad_w_after, d.output_padding_h, d.output_padding_w});
    // Stands ahead of the early return below, so that layers forced to run global are checked too.
    qy7104x_refuse_sym_bias_width(*net_graph, layer_id, "transposed convolution", d.groups,
                                  d.is_asym == 0, d.have_bias != 0);
    // The local 8-bit kernel computes other sums when it reads the zero
    // points or the pad values from tensors: such a layer runs global.
    if (get_type_len(net_graph->get_tensor_data_type(in_tensors.at(0))) == 1 &&
        in_tensors.size() > 2u + (d.have_bias ? 1u : 0u))
      return true;
    // Left to the generic class are 8-bit layers with at most two inputs, or three with a bias,
    // and layers whose type is not one byte long.
    return qycompiler_deconvlayer::if_set_to_global_layer(layer_id);
  }
  void global_layer_proc() override {
    qy7104x_call_entry<deconv_global_param_t>(
        *this, backend_entry::deconv_global, false,
        [&](deconv_global_param_t& p) { qy7104x_deconv_global_assign(*this, p); });
  }
  void qytpu_forward_local() override {
    qy7104x_conv_slice slice;
    slice.input_addr = input_local_addr;
    slice.weight_addr = weight_local_addr;
    slice.buffer_addr = imm_buffer_local_addr;
    // Only four of the five shape entries and four of the six pads are set; the others keep their
    // 0, being used by the 3-D layouts.
    for (int i = 0; i < 4; ++i) slice.input_shape[i] = input_shape[i];
    for (int i = 0; i < 4; ++i) slice.pads[i] = pad[i];
    qy7104x_call_entry<deconv_local_param_t>(
        *this, backend_entry::deconv_local, true,
        [&](deconv_local_param_t& p) { qy7104x_deconv_local_assign(*this, slice, p); });
  }
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return qy7104x_conv_assign_dtype(node, dtype);
  }
  // The symmetric 8-bit kernel applies a fused ReLU only into an unsigned
  // output: a signed result keeps its ReLU as a layer of its own.
  bool can_merge_relu(int layer_id, float relu_upper_limit) override {
    set_layer_id(layer_id);
    const DATA_TYPE_T in = net_graph->get_tensor_data_type(in_tensors.at(0));
    const bool eight_bit = in == DTYPE_INT8 || in == DTYPE_UINT8;
    const bool symmetric = param->layer_param_u.deconv_param.is_asym == 0;
    const DATA_TYPE_T out = net_graph->get_tensor_data_type(out_tensors.at(0));
    // With symmetric INT8 input, an INT8 output returns false here, while a UINT8 output goes on
    // to the generic test.
    const bool signed_int = out == DTYPE_INT8 || out == DTYPE_INT16 || out == DTYPE_INT32;
    if (eight_bit && symmetric && signed_int) return false;
    return qycompiler_deconvlayer::can_merge_relu(layer_id, relu_upper_limit);
  }
  // shape: the input slice {n, c, h, w}.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const deconv_layer_param& d = param->layer_param_u.deconv_param;
    const int* s = shapes[0];
    const int groups = d.groups;
    // An ungrouped layer needs no work buffer, whatever its type.
    if (groups <= 1) return 0;
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(in_tensors.at(0));
    const int ic = net_graph->get_tensor_channels(in_tensors.at(0));
    const int oc = net_graph->get_tensor_channels(out_tensors.at(0));
    // Channels per lane for one group, not for the whole slice: the buffer holds a single group's
    // input at a time.
    const int gcc = ceiling_func(s[1] / groups, chip().get_npu_num());
    // Judged on the whole tensors' channels, not on the slice's.
    const bool depthwise = is_depthwise(groups, ic, oc);
    int size = 0;
    if (dt == DTYPE_FP32 || dt == DTYPE_FP16 || dt == DTYPE_BFP16) {
      size += qy7104x_eu_align(chip(), s[2] * s[3], dt) * gcc * get_type_len(dt);
    }
    if (get_type_len(dt) == 1 && !depthwise) {
      // Bytes, one per element. If 100 elements align to 128 and gcc is 2, constant pad values
      // take 256 bytes; otherwise two more bytes per channel make it 260.
      size = (qy7104x_eu_align(chip(), s[2] * s[3], DTYPE_INT8) + (d.pad_insert_is_const ? 0 : 2)) *
             gcc;
    }
    // A 16-bit depthwise layer's FP32 bias is converted to the data's type
    // in the buffer before the engine reads it.
    if (depthwise && d.have_bias && (dt == DTYPE_FP16 || dt == DTYPE_BFP16))
      size += qy7104x_eu_align(chip(), ceiling_func(oc, chip().get_npu_num()) * get_type_len(dt),
                               DTYPE_INT8);
    // Still 0 for an 8-bit depthwise layer; a 16-bit floating-point depthwise layer with a bias
    // gets the input copy and the converted bias together.
    return size;
  }
};

REGISTER_QY7104X_LAYER(Deconv, QYNET_DECONV);

}  // namespace qycompiler
