// QY7104XConv3d: 3-D convolution, static-only; the records and their
// filling are shared with the rest of the convolution family.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "chips/qy7104x/layers/qy7104x_conv.h"
#include "chips/qy7104x/layers/qy7104x_conv_records.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "conv3d_limits.h"
#include "conv_param_records.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/conv/qycompiler_conv3dlayers.h"
#include "qy7104x_conv3d_family.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class QY7104XConv3d : public qycompiler_conv3basedlayer<false> {
 public:
  // The float global kernel keeps one section's weights, input and output
  // in a lane's local memory: a layer no section plan holds is refused
  // here, naming it, before the kernel is called.
  void refuse_float_without_plan() const {
    const conv3d_global_param_t r = qy7104x_make_record<conv3d_global_param_t>(
        [&](conv3d_global_param_t& p) { qy7104x_conv3d_global_assign(*this, p); });
    const DATA_TYPE_T in = static_cast<DATA_TYPE_T>(r.input_dtype);
    const DATA_TYPE_T out = static_cast<DATA_TYPE_T>(r.output_dtype);
    if (!is_float_type(in) || r.groups <= 0 || r.stride_h <= 0 || r.stride_w <= 0) return;
    const int64_t kh_ext = int64_t{r.kh - 1} * r.dh + 1, kw_ext = int64_t{r.kw - 1} * r.dw + 1;
    const int64_t h = r.input_shape[3], w = r.input_shape[4];
    const int64_t oh = (h + r.pads[2] + r.pads[3] - kh_ext) / r.stride_h + 1;
    const int64_t ow = (w + r.pads[4] + r.pads[5] - kw_ext) / r.stride_w + 1;
    const int64_t folded = int64_t{r.input_shape[1] / r.groups} * r.kt;
    const int64_t in_bytes = TPUInfo::get_data_byte_size(in);
    const conv3d_limits::section_shape s{r.output_c / r.groups,
                                         folded,
                                         h,
                                         w,
                                         oh,
                                         ow,
                                         r.stride_h,
                                         r.stride_w,
                                         kh_ext,
                                         kw_ext,
                                         in_bytes,
                                         chip().get_eu_num(in),
                                         TPUInfo::get_data_byte_size(out),
                                         chip().get_eu_num(out)};
    const int64_t row = conv3d_limits::float_weight_row(folded, in == DTYPE_FP32);
    auto coef = [&](int64_t oc) {
      return conv3d_limits::float_coef_bytes(oc, row, r.kh, r.kw, in_bytes, r.has_bias != 0);
    };
    if (conv3d_limits::plan_sections(s, coef).valid) return;
    QY_FATAL_NO_TRACE(
        "%s: a 3-D convolution of %d input channels a group, %d x %d x %d taps, on %lld x %lld "
        "has no QY7104X plan: the global kernel keeps one output channel's weights (%lld bytes "
        "a lane, at most %lld) and a section of its input and output in a lane's %lld bytes",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
        r.input_shape[1] / r.groups, r.kt, r.kh, r.kw, static_cast<long long>(h),
        static_cast<long long>(w), static_cast<long long>(coef(1)),
        static_cast<long long>((conv3d_limits::kBanks - 4) * conv3d_limits::kBankBytes - 1),
        static_cast<long long>(conv3d_limits::kLaneBytes));
  }
  // Asked of every layer that runs alone when the memory is planned, on the
  // final types, before any code: a layer in a group takes the local kernel.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_float_without_plan();
    qycompiler_conv3basedlayer<false>::get_global_buffer_size(layer_id, info);
  }
  void global_layer_proc() override {
    refuse_float_without_plan();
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
