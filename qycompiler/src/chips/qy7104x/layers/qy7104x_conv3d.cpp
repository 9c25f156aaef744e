// QY7104XConv3d: 3-D convolution, static-only; the records and their
// filling are shared with the rest of the convolution family.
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

class QY7104XConv3d : public qycompiler_conv3basedlayer<false> {
 public:
  void global_layer_proc() override {
    qy7104x_call_entry<conv3d_global_param_t>(
        *this, backend_entry::conv3d_global, false,
        [&](conv3d_global_param_t& p) { qy7104x_conv3d_global_assign(*this, p); });
  }
  void qytpu_forward_local() override {
    const qy7104x_conv_slice slice = qy7104x_slice_3d(*this);
    qy7104x_call_entry<conv3d_local_param_t>(
        *this, backend_entry::conv3d_local, true,
        [&](conv3d_local_param_t& p) { qy7104x_conv3d_local_assign(*this, slice, p); });
  }
  // The local kernels take no depth dilation; the global one folds the
  // depth taps into channels and takes any.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    return !conv3d_limits::local_depth_dilation_fits(param->layer_param_u.conv3d_param.dt);
  }
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>&) override {
    return qy7104x_conv_assign_dtype(node, dtype);
  }
  // shape: the input slice {n, c, h, w, d}.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const conv3d_layer_param& c = param->layer_param_u.conv3d_param;
    const int* s = shapes[0];
    if (c.stride_h <= 0 || c.stride_w <= 0) return 0;
    const int kh_ext = c.dh * (c.kh - 1) + 1, kw_ext = c.dw * (c.kw - 1) + 1;
    const int oh = (s[2] + c.pad_h + c.pad_h_after - kh_ext) / c.stride_h + 1;
    const int ow = (s[3] + c.pad_w + c.pad_w_after - kw_ext) / c.stride_w + 1;
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(in_tensors.at(0));
    int size = qy7104x_conv3d_family_buffer(
        chip(), dt, net_graph->get_tensor_data_type(out_tensors.at(0)), c.groups, c.kt, s[1], s[2],
        s[3], net_graph->get_tensor_channels(out_tensors.at(0)), oh, ow, c.pad_is_const != 0);
    // 8-bit depth taps in the depth padding convolve a plane of pad values,
    // kept behind the copy areas on a 64-byte boundary.
    if ((dt == DTYPE_INT8 || dt == DTYPE_UINT8) && (c.pad_t > 0 || c.pad_t_after > 0)) {
      const int gcc = ceiling_func(s[1] / std::max(c.groups, 1), chip().get_npu_num());
      size = (size + 63) / 64 * 64 + gcc * qy7104x_eu_align(chip(), s[2] * s[3], DTYPE_INT8);
    }
    return size;
  }
};

REGISTER_QY7104X_LAYER(Conv3d, QYNET_CONV3D);

}  // namespace qycompiler
