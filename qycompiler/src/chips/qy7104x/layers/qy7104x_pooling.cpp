// QY7104XPooling: 2-D max and average pooling.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "conv_cmd_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/pool/qycompiler_poolinglayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "reduce_full_limits.h"

namespace qycompiler {

namespace {

int eu_align(const TPUInfo& chip, int x, DATA_TYPE_T t) {
  const int eu = chip.get_eu_num(t);
  return ceiling_func(x, eu) * eu;
}

bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

bool is_float(DATA_TYPE_T t) { return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16; }

// The float kernels reduce a window over the whole plane (no pads, stride
// 1) with the h-and-w reduction kernel.
bool whole_plane_window(const pool_layer_param& q, const int shape[4]) {
  return q.kh == shape[2] && q.kw == shape[3] && q.pad_h == 0 && q.pad_h_after == 0 &&
         q.pad_w == 0 && q.pad_w_after == 0 && q.stride_h == 1 && q.stride_w == 1 &&
         (shape[2] != 1 || shape[3] != 1);
}

// One window over a whole padded axis (PyTorch's default stride is then the
// window's size) moves by no stride: a stride of 1 there gives the same one
// output, and is the one the reduction kernels and the pooling command take.
void drop_idle_stride(pool_layer_param& q, const int shape[4]) {
  if (q.out_ceil_mode == 3) return;  // TF SAME: the pads follow the stride
  if (q.kh == shape[2] + q.pad_h + q.pad_h_after) q.stride_h = 1;
  if (q.kw == shape[3] + q.pad_w + q.pad_w_after) q.stride_w = 1;
}

}  // namespace

class QY7104XPooling : public qycompiler_poolinglayer, public dynamic_layer {
 public:
  void spec_assign(pooling_common_spec_t& p) const {
    const pool_layer_param& q = param->layer_param_u.pool_param;
    p.kh = q.kh;
    p.kw = q.kw;
    p.pad_h_t = q.pad_h;
    p.pad_h_b = q.pad_h_after;
    p.pad_w_l = q.pad_w;
    p.pad_w_r = q.pad_w_after;
    p.stride_h = q.stride_h;
    p.stride_w = q.stride_w;
    p.dh = 1;  // the kernels take no dilation
    p.dw = 1;
    p.is_global_pool = q.is_global_pool;
    p.is_avg_pool = q.is_avg_pool;
    p.avg_pooling_mode = q.avg_pooling_mode;
    p.if_relu = param->if_relu;
    p.relu_limit = param->relu_upper_limit;
    p.ceil_mode = q.out_ceil_mode;
    p.quant_mode_not_1 = q.quant_mode == 1 ? 0 : 1;
    p.quant_mode = q.quant_mode;
    p.with_mask = out_tensors.size() == 2 ? 1 : 0;
    p.quant_flag = q.quant_flag;
    p.quant_scale = q.quant_scale;
    p.quant_offset = q.quant_offset;
  }
  void spec_assign(pooling_local_spec_t& p) {
    p.buffer_addr = qy7104x_work_buffer_offset(*this, 0);
    spec_assign(p.common);
  }
  // The float kernels pass strides and pads to the pooling command, which
  // takes them up to 15 (a mask output has its own checks): larger ones
  // stopped in the backend's assertion.
  // Before the layers are deployed (`deployed` false) a stride that
  // deployment mends (a finer stride and a strided pick) is let through.
  void refuse_float_stride(bool deployed = true) const {
    const pool_layer_param& q = param->layer_param_u.pool_param;
    if (out_tensors.size() == 2 || !is_float(net_graph->get_tensor_data_type(in_tensors.at(0))))
      return;
    const std::string layer = layer_label(net_graph, net_graph->get_layer_by_id(layer_id));
    const bool mended =
        !deployed && out_tensors.size() == 1 &&
        pool_stride_mended(q.out_ceil_mode, q.is_global_pool, q.stride_h, q.stride_w, q.pad_h,
                           q.pad_h_after, q.pad_w, q.pad_w_after);
    if (!mended && (!conv_cmd_stride_fits(q.stride_h) || !conv_cmd_stride_fits(q.stride_w)))
      QY_FATAL_NO_TRACE(
          "%s: a float pooling window %dx%d at stride %dx%d has no QY7104X kernel; the chip's "
          "float pooling takes strides up to 15",
          layer.c_str(), q.kh, q.kw, q.stride_h, q.stride_w);
    if (!conv_cmd_pad_fits(q.pad_h) || !conv_cmd_pad_fits(q.pad_h_after) ||
        !conv_cmd_pad_fits(q.pad_w) || !conv_cmd_pad_fits(q.pad_w_after))
      QY_FATAL_NO_TRACE(
          "%s: a float pooling window %dx%d with pads %d,%d,%d,%d (top, bottom, left, right) has "
          "no QY7104X kernel; the chip's float pooling takes pads up to %d",
          layer.c_str(), q.kh, q.kw, q.pad_h, q.pad_h_after, q.pad_w, q.pad_w_after,
          kConvCmdMaxPad);
  }
  // A float window over the whole plane is the h-and-w reduction kernel's,
  // which holds the plane as it is or as another plane of its count; a
  // plane of no such view would stop inside the kernel.
  void refuse_plane_without_plan() const {
    const pool_layer_param& q = param->layer_param_u.pool_param;
    const int in = in_tensors.at(0);
    const DATA_TYPE_T t = net_graph->get_tensor_data_type(in);
    if (out_tensors.size() == 2 || !is_float(t)) return;
    const tensor_param& tp = net_graph->get_tensor_param(in);
    if (tp.dims != 4) return;
    const int shape[4] = {tp.shape[0], tp.shape[1], tp.shape[2], tp.shape[3]};
    int view[4];
    if (!whole_plane_window(q, shape) ||
        reduce_full_limits::whole_plane_view(shape, get_type_len(t), view))
      return;
    QY_FATAL_NO_TRACE(
        "%s: a float pooling over a whole plane of %d x %d elements has no QY7104X plan: the "
        "chip reduces the plane with its h-and-w reduction kernel, which holds no plane of %lld "
        "%s elements (%d channels)",
        layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), shape[2], shape[3],
        static_cast<long long>(int64_t{shape[2]} * shape[3]), get_data_type_string(t).c_str(),
        shape[1]);
  }
  // Asked of every layer that runs alone (the global kernel's) when the
  // memory is planned, before any code: the global plan's refusals end the
  // compile there.
  void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) override {
    set_layer_id(layer_id);
    refuse_plane_without_plan();
    qycompiler_poolinglayer::get_global_buffer_size(layer_id, info);
  }
  void global_layer_proc() override {
    refuse_float_stride();
    refuse_plane_without_plan();
    qy7104x_call_entry<pooling_common_spec_t>(*this, backend_entry::pooling_global, false,
                                              [&](pooling_common_spec_t& p) { spec_assign(p); });
  }
  void qytpu_forward_local() override {
    qy7104x_call_entry<pooling_local_spec_t>(*this, backend_entry::pooling_local, true,
                                             [&](pooling_local_spec_t& p) { spec_assign(p); });
  }
  int write_global_ir_param(void* buffer) override {
    refuse_float_stride();
    refuse_plane_without_plan();
    return qy7104x_write_ir_param<pooling_common_spec_t>(
        buffer, [&](pooling_common_spec_t& p) { spec_assign(p); });
  }
  bool writes_local_ir() const override { return true; }
  int write_local_ir_param(void* buffer) override {
    return qy7104x_write_ir_param<pooling_local_spec_t>(
        buffer, [&](pooling_local_spec_t& p) { spec_assign(p); });
  }
  int get_fw_layer_type() const override { return qy7104x_fw_layer_type(QYNET_POOL); }

  // A 16-bit average over a whole plane that the h-and-w kernel plans only
  // with its rows cut sums the cut rows' results in 16 bits, which stops
  // growing on a long column: such a pool stays FP32.
  bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                    const std::map<std::string, DATA_TYPE_T>& dtypes) override {
    if (node->ins.size() == 1 && node->ins[0]->param.dims == 4) {
      const int* s = node->ins[0]->param.shape;
      const int shape[4] = {s[0], s[1], s[2], s[3]};
      drop_idle_stride(node->param.layer_param_u.pool_param, shape);
    }
    const pool_layer_param& q = node->param.layer_param_u.pool_param;
    if ((dtype == DTYPE_FP16 || dtype == DTYPE_BFP16) && q.is_avg_pool && node->ins.size() == 1 &&
        node->outs.size() == 1 && node->ins[0]->param.dims == 4) {
      const int* s = node->ins[0]->param.shape;
      const int shape[4] = {s[0], s[1], s[2], s[3]};
      int view[4];
      if (whole_plane_window(q, shape) &&
          (!reduce_full_limits::whole_plane_view(shape, get_type_len(dtype), view) ||
           !reduce_full_limits::plane_fits_uncut(view, get_type_len(dtype))))
        return false;
    }
    return __assign_all_dtype(node, dtype);
  }

  // The quantised road marks a window over the whole plane as a global
  // pooling, but its kernel fields hold the plane and its local kernel
  // pools it like any other window. Alone it stored the group's output
  // planes (one short row each) for its own load; in the group its input
  // stays in local memory and its one value a channel is stored as one row.
  bool if_set_to_global_layer(int id) override {
    // Before the layers are grouped: the local kernels pass the same fields.
    set_layer_id(id);
    const std::vector<int> ins = net_graph->get_layer_input_tensors(id);
    if (ins.size() == 1 && net_graph->get_tensor_param(ins[0]).dims == 4) {
      const tensor_param& tp = net_graph->get_tensor_param(ins[0]);
      const int shape[4] = {tp.shape[0], tp.shape[1], tp.shape[2], tp.shape[3]};
      drop_idle_stride(net_graph->get_layer_param(id).layer_param_u.pool_param, shape);
    }
    refuse_float_stride(false);
    const pool_layer_param& q = net_graph->get_layer_param(id).layer_param_u.pool_param;
    const std::vector<int> outs = net_graph->get_layer_output_tensors(id);
    if (q.is_global_pool != 1 || !chip().groups_whole_plane_8bit_pools() || q.quant_mode == 0 ||
        ins.size() != 1 || outs.size() != 1 || !is_8bit(net_graph->get_tensor_data_type(ins[0])))
      return qycompiler_poolinglayer::if_set_to_global_layer(id);
    const bool whole = q.kh == net_graph->get_tensor_height(ins[0], GROUP_NORMAL) &&
                       q.kw == net_graph->get_tensor_width(ins[0], GROUP_NORMAL) && q.pad_h == 0 &&
                       q.pad_h_after == 0 && q.pad_w == 0 && q.pad_w_after == 0 &&
                       q.stride_h <= 15 && q.stride_w <= 15;
    return !whole;
  }

  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const pool_layer_param& q = param->layer_param_u.pool_param;
    if (!q.is_avg_pool || !is_8bit(net_graph->get_tensor_data_type(in_tensors[0]))) return 0;
    const int* s = shapes[0];
    int oh = (s[2] + q.pad_h + q.pad_h_after - q.kh) / q.stride_h + 1;
    int ow = (s[3] + q.pad_w + q.pad_w_after - q.kw) / q.stride_w + 1;
    if (q.out_ceil_mode == 1) ++oh, ++ow;
    const int cc = ceiling_func(s[1], chip().get_npu_num());
    if (q.quant_mode == 1) return eu_align(chip(), oh * ow, DTYPE_INT32) * cc * 4;
    if (q.quant_mode == 2) {
      DATA_TYPE_T t = net_graph->get_tensor_data_type(out_tensors[0]);
      if (q.quant_flag) t = q.kh * q.kw <= 256 ? DTYPE_INT16 : DTYPE_INT32;
      return get_type_len(t) * cc * eu_align(chip(), oh * ow, t);
    }
    return 0;
  }
};

REGISTER_QY7104X_LAYER(Pooling, QYNET_POOL);

}  // namespace qycompiler
