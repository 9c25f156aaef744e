// QY7104XDeconv3d: 3-D transposed convolution, static-only; a floating-point
// or depth-dilated one always runs globally.
#include <algorithm>
#include <map>
#include <string>

#include "chips/qy7104x/layers/qy7104x_conv.h"
#include "chips/qy7104x/layers/qy7104x_conv_records.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "conv3d_limits.h"
#include "conv_param_records.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/conv/qycompiler_conv3dlayers.h"
#include "qy7104x_conv3d_family.h"

namespace qycompiler {

class QY7104XDeconv3d : public qycompiler_deconv3dlayer {
 public:
  void global_layer_proc() override {
    qy7104x_call_entry<deconv3d_global_param_t>(
        *this, backend_entry::deconv3d_global, false,
        [&](deconv3d_global_param_t& p) { qy7104x_deconv3d_global_assign(*this, p); });
  }
  void qytpu_forward_local() override {
    const qy7104x_conv_slice slice = qy7104x_slice_3d(*this);
    qy7104x_call_entry<deconv3d_local_param_t>(
        *this, backend_entry::deconv3d_local, true,
        [&](deconv3d_local_param_t& p) { qy7104x_deconv3d_local_assign(*this, slice, p); });
  }
  // Asked when the layers are grouped: its planes run as 2-D convolution
  // commands of inserted zeros and pads, refused where they do not fit.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    const deconv3d_layer_param& d = param->layer_param_u.deconv3d_param;
    qy7104x_refuse_deconv_cmd_form(
        *this, {d.stride_h, d.stride_w, d.kh, d.kw, d.dh, d.dw, d.pad_h, d.pad_h_after, d.pad_w,
                d.pad_w_after, d.output_pad_h, d.output_pad_w});
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    // The 8-bit local kernel takes no depth dilation either, and computes
    // other sums when it reads the zero points or the pad values from
    // tensors.
    return (t != DTYPE_INT8 && t != DTYPE_UINT8) ||
           !conv3d_limits::local_depth_dilation_fits(param->layer_param_u.deconv3d_param.dt) ||
           in_tensors.size() > 2u + (d.have_bias ? 1u : 0u);
  }
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return qy7104x_conv_assign_dtype(node, dtype);
  }
  // shape: the input slice {n, c, h, w, d}; the output extent is that of
  // the zero-inserted, padded input.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const deconv3d_layer_param& d = param->layer_param_u.deconv3d_param;
    const int* s = shapes[0];
    const int h = s[2], w = s[3];
    const int hi = (h - 1) * d.stride_h + std::max(d.pad_h, d.stride_h - 1) +
                   std::max(d.pad_h_after, d.stride_h - 1) + 1;
    const int wi = (w - 1) * d.stride_w + std::max(d.pad_w, d.stride_w - 1) +
                   std::max(d.pad_w_after, d.stride_w - 1) + 1;
    const int oh = hi - (d.dh * (d.kh - 1) + 1) + 1;
    const int ow = wi - (d.dw * (d.kw - 1) + 1) + 1;
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(in_tensors.at(0));
    const int size = qy7104x_conv3d_family_buffer(
        chip(), dt, net_graph->get_tensor_data_type(out_tensors.at(0)), d.groups, d.kt, s[1], h, w,
        net_graph->get_tensor_channels(out_tensors.at(0)), oh, ow, d.pad_insert_is_const != 0);
    // 8-bit depth taps outside the input (border or inserted planes)
    // convolve a plane of pad or insert values, which the kernel keeps behind
    // a group's input copy and, with per-channel values, its pad pairs and
    // the (pad, pad) pairs of the border planes, each on a 64-byte boundary,
    // whatever the group count.
    if ((dt == DTYPE_INT8 || dt == DTYPE_UINT8) && (d.kt > 1 || d.stride_t > 1)) {
      const int gcc = ceiling_func(s[1] / std::max(d.groups, 1), chip().get_npu_num());
      const int plane = gcc * qy7104x_eu_align(chip(), h * w, DTYPE_INT8);
      const auto align64 = [](int v) { return (v + 63) / 64 * 64; };
      if (d.pad_insert_is_const != 0) return align64(plane) + plane;
      return align64(align64(plane + 2 * gcc) + 2 * gcc) + plane;
    }
    return size;
  }
};

REGISTER_QY7104X_LAYER(Deconv3d, QYNET_DECONV3D);

}  // namespace qycompiler
