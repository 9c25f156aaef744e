// QY7104XScale: per-channel scale and bias, in float and in 8-bit fixed
// point (with right shifts). Static-only; binds its three entries itself.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "chips/qy7104x/layers/qy7104x_bound_entry.h"
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/layer_local_slice.h"
#include "layers/norm/qycompiler_scalelayer.h"
#include "norm_scale_records.h"
#include "qycompiler_context.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"
#include "scale_limits.h"

namespace qycompiler {

namespace {

bool is_half(int t) { return t == DTYPE_FP16 || t == DTYPE_BFP16; }
bool is_8bit(int t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

}  // namespace

class QY7104XScale : public qycompiler_scalelayer {
 public:
  const scale_layer_param& sp() const { return param->layer_param_u.scale_param; }
  int inputs() const { return static_cast<int>(in_tensors.size()); }
  int local(int k) const { return get_local_offset(time_step, in_tensors.at(k), ts_idx); }
  uint64_t global(int k) const {
    return net_graph->get_tensor_global_mem(in_tensors.at(k))->address;
  }

  // Without separate inputs the bias and the right shifts follow the scale
  // factors in each lane, each aligned to its element size.
  int bias_element() const {
    return is_half(input_dtype) ? 2 : get_type_len(static_cast<DATA_TYPE_T>(sp().bias_dtype));
  }
  int scale_area(int channels) const {
    const int a =
        is_half(input_dtype) ? 2 : get_type_len(static_cast<DATA_TYPE_T>(sp().scale_dtype));
    const int b = bias_element();
    return ceiling_func(ceiling_func(channels, chip().get_npu_num()) * a, b) * b;
  }

  void fixed_assign(scale_fixed_local_param_t& p) const {
    p.input_addr = input_offset;
    p.scale_addr = scale_offset;
    p.bias_addr = bias_offset;
    p.rshift_addr = rshift_offset;
    p.output_addr = output_offset;
    p.buffer_addr = imm_offset;
    p.shape = local_shape;
    p.if_relu = param->if_relu;
    p.relu_limit = param->relu_upper_limit;
    p.is_scale_coeff = p.is_bias_coeff = p.is_shift_coeff = 1;
    p.dtype = input_dtype;
    p.scale_dtype = sp().scale_dtype;
    p.bias_dtype = sp().bias_dtype;
    p.round_mode = sp().third_dtype;
    p.version = sp().caller_value;
  }
  void float_assign(scale_float_local_param_t& p) const {
    p.input_addr = input_offset;
    p.scale_addr = scale_offset;
    p.bias_addr = bias_offset;
    p.output_addr = output_offset;
    p.shape = local_shape;
    p.scale_shape = scale_shape[3] == 1 ? scale_shape : channel_shape;
    p.has_bias = has_bias;
    p.if_relu = param->if_relu;
    p.relu_limit = param->relu_upper_limit;
    p.scale_is_coeff = sp().scale_is_coeff;
    p.bias_is_coeff = sp().bias_is_coeff;
    p.dtype = input_dtype;
  }

  void qytpu_forward_local() override {
    const int in = in_tensors.at(0);
    input_dtype = net_graph->get_tensor_data_type(in);
    if (!count_only && input_dtype != DTYPE_FP32) {
      imm_offset = get_layer_buffer_offset(time_step, layer_id, ts_idx);
    }
    const int channels = input_shape[1];
    const int area = scale_area(channels);
    const bool merged = sp().coeff_merged != 0;
    local_shape[0] = input_shape[0] * net_graph->get_tensor_param(in).d_slice;
    local_shape[1] = input_shape[1];
    local_shape[2] = input_shape[2];
    local_shape[3] = input_shape[3];
    channel_shape[1] = channels;
    bias_sign = sp().bias_dtype == DTYPE_INT16 ? 1 : 0;
    if (is_8bit(input_dtype)) {
      has_bias = merged || inputs() > 3 ? 1 : 0;
      bias_offset = inputs() > 3 ? local(2) : scale_offset + area;
      if (merged) {
        rshift_offset = bias_offset + ceiling_func(channels, chip().get_npu_num()) * bias_element();
      } else {
        rshift_offset = local(has_bias ? 3 : 2);
      }
      qy7104x_bound_entry_t entry =
          qy7104x_bind_entry(local_func, backend_entry::scale_fixed_local, true, "local_func");
      scale_fixed_local_param_t p = qy7104x_make_record<scale_fixed_local_param_t>(
          [&](scale_fixed_local_param_t& r) { fixed_assign(r); });
      entry(&p, static_cast<int>(sizeof(p)), static_cast<cmd_id_node*>(bdc_id_node));
      return;
    }
    // Float data (other types are refused when the layers are grouped).
    qy7104x_bound_entry_t entry =
        qy7104x_bind_entry(local_func, backend_entry::scale_float_local, true, "local_func");
    has_bias = merged || inputs() > 2 ? 1 : 0;
    bias_offset = inputs() > 2 ? local(2) : scale_offset + area;
    scale_float_local_param_t p = qy7104x_make_record<scale_float_local_param_t>(
        [&](scale_float_local_param_t& r) { float_assign(r); });
    entry(&p, static_cast<int>(sizeof(p)), static_cast<cmd_id_node*>(bdc_id_node));
  }

  // More than 4 dims fold into n, c, (product of the middle dims), w over
  // the channel axis.
  void global_assign(scale_global_param_t& p) const {
    const int in = in_tensors.at(0);
    const int t = net_graph->get_tensor_data_type(in);
    const bool is_float = t == DTYPE_FP32 || is_half(t);
    const bool merged = sp().coeff_merged != 0;
    const bool bias = merged || inputs() > (is_float ? 2 : 3);
    p.input_addr = global(0);
    p.scale_addr = global(1);
    if (bias && !merged) p.bias_addr = global(2);
    if (!is_float && !merged) p.rshift_addr = global(bias ? 3 : 2);
    p.output_addr = net_graph->get_tensor_global_mem(out_tensors.at(0))->address;
    int dims[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const int n_dims = net_graph->get_tensor_dim(in, dims, 0, false);
    p.axis = sp().shape_axis;
    p.axis_num = sp().shape_axis_num;
    if (n_dims > 4) {
      p.axis = p.axis_num = 1;
      int h = 1;
      for (int i = 2; i < n_dims - 1; ++i) h *= dims[i];
      dims[2] = h;
      dims[3] = dims[n_dims - 1];
    }
    p.n = dims[0];
    p.c = dims[1];
    p.h = dims[2];
    p.w = dims[3];
    p.has_bias = bias ? 1 : 0;
    p.if_relu = param->if_relu;
    p.relu_limit = param->relu_upper_limit;
    p.input_sign = net_graph->get_tensor_sign(in);
    p.scale_sign = sp().scale_dtype == DTYPE_INT8 ? 1 : 0;
    p.bias_sign = sp().bias_dtype == DTYPE_INT16 ? 1 : 0;
    p.coeff_merged = sp().coeff_merged;
    p.round_mode = sp().third_dtype;
    p.dtype = t;
    p.version = sp().caller_value;
  }
  // The global kernels cut N and H (the float one channels too, in lane
  // rounds): one row of the channels a lane holds must fit two banks.
  void refuse_without_plan(const scale_global_param_t& p) const {
    const bool is_float = p.dtype == DTYPE_FP32 || is_half(p.dtype);
    const int64_t es = get_type_len(static_cast<DATA_TYPE_T>(p.dtype));
    if (is_float ? scale_limits::float_fits(p.w, es) : scale_limits::fix8b_fits(p.c, p.h, p.w))
      return;
    const int64_t lane_channels =
        is_float ? 1 : scale_limits::per_lane(std::min<int64_t>(p.c, scale_limits::kFix8bPiece));
    QY_FATAL_NO_TRACE(
        "%s: a %s scale of shape [%d, %d, %d, %d] has no QY7104X plan: the global kernel keeps "
        "one row of every channel a lane holds in %lld bytes, %lld channels a lane of %d "
        "elements here",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
        is_float ? "float" : "8-bit", p.n, p.c, p.h, p.w,
        static_cast<long long>(scale_limits::kTwoBanks), static_cast<long long>(lane_channels),
        p.w);
  }

  // The kernels scale float and 8-bit data; a 16- or 32-bit integer tensor
  // would reach the float kernel and stop in it, so it is refused here.
  void refuse_type_without_kernel() const {
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in_tensors.at(0));
    if (t == DTYPE_FP32 || is_half(t) || is_8bit(t)) return;
    QY_FATAL_NO_TRACE(
        "%s: a scale of %s tensor %s has no QY7104X kernel; the chip scales FP32, FP16, BF16 "
        "and 8-bit data",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(),
        get_data_type_string(t).c_str(), net_graph->get_tensor_name(in_tensors.at(0)).c_str());
  }

  void refuse_global_without_plan() const {
    refuse_type_without_kernel();
    scale_global_param_t checked{};
    global_assign(checked);
    refuse_without_plan(checked);
  }
  // Asked of every layer that runs alone when the memory is planned, on the
  // final types, before any code: a layer in a group takes the local kernel.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_global_without_plan();
    qycompiler_scalelayer::get_global_buffer_size(layer_id, info);
  }

  void global_layer_proc() override {
    refuse_global_without_plan();
    qy7104x_bound_entry_t entry =
        qy7104x_bind_entry(global_func, backend_entry::scale_global, false, "global_func");
    scale_global_param_t p = qy7104x_make_record<scale_global_param_t>(
        [&](scale_global_param_t& r) { global_assign(r); });
    entry(&p, static_cast<int>(sizeof(p)), ctx->get_cmd_id_node());
  }

  // One 16-bit intermediate of the slice; FP32 layers need none.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    if (net_graph->is_fp32_layer(layer_id)) return 0;
    const int n = shapes[0][0], c = shapes[0][1], h = shapes[0][2], w = shapes[0][3];
    const int e = chip().get_eu_num(DTYPE_INT16);
    return ceiling_func(h * w, e) * e * 2 * n * ceiling_func(c, chip().get_npu_num());
  }
  // Asked when the layers are grouped, before any code: the 8-bit kernel
  // (the global one runs it on its slices) takes signed scales and biases
  // and forms 0 and 10 only.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    refuse_type_without_kernel();
    if (!is_8bit(net_graph->get_tensor_data_type(in_tensors.at(0)))) return false;
    auto is_signed = [](int t) { return t == DTYPE_INT8 || t == DTYPE_INT16 || t == DTYPE_INT32; };
    const int version = sp().caller_value;
    const std::string node = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    if (!scale_limits::fix8b_signs_fit(is_signed(sp().scale_dtype), is_signed(sp().bias_dtype)))
      QY_FATAL_NO_TRACE(
          "%s: an 8-bit scale by unsigned scales or biases has no QY7104X kernel: the chip's "
          "8-bit scale takes signed ones",
          node.c_str());
    // The layer's records always carry the shifts as coefficients.
    if (!scale_limits::fix8b_version_fits(version, true))
      QY_FATAL_NO_TRACE(
          "%s: an 8-bit scale of form %d has no QY7104X kernel: the chip's 8-bit scale takes "
          "forms 0 and 10",
          node.c_str(), version);
    return false;
  }
  // Only the half-precision types are taken; the scale and bias follow.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>& dtypes) override {
    if (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) return false;
    __assign_all_dtype(node, dtype);
    node->param.layer_param_u.scale_param.scale_dtype = dtype;
    node->param.layer_param_u.scale_param.bias_dtype = dtype;
    return true;
  }

  // Shapes the local records point at; they live as long as the object.
  int32_t local_shape[4] = {0, 0, 0, 0};
  int32_t channel_shape[4] = {1, 0, 1, 1};
};

REGISTER_QY7104X_LAYER(Scale, QYNET_SCALE);

}  // namespace qycompiler
