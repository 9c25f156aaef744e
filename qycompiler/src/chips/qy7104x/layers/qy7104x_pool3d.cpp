// QY7104XPool3d: 3-D pooling, static-only. The kernel, stride, dilation and
// pad arrays travel as host pointers valid during the entry call.
#include "chips/qy7104x/layers/qy7104x_layer.h"
#include "conv_cmd_limits.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_net_graph.h"
#include "layer_param_records.h"
#include "layers/pool/qycompiler_pooling3dlayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

int eu_align(const TPUInfo& chip, int x, DATA_TYPE_T t) {
  const int eu = chip.get_eu_num(t);
  return ceiling_func(x, eu) * eu;
}

bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }

// The end pad that gives a ceil-mode output its last window.
int adjusted_end_pad(int extent, int front, int end, int kernel, int stride, int ceil_mode) {
  const int full = extent + front;
  if (full + end < kernel) return end;
  const int e = full + end - kernel;
  const int r = e % stride;
  if (r != 0 && (ceil_mode == 1 || (ceil_mode == 2 && stride * (e / stride + 1) < full))) {
    return stride + end - r;
  }
  return end;
}

// One window over a whole padded axis (PyTorch's default stride is the
// window's size) moves by no stride: a stride of 1 there gives the same one
// output, and the pooling command takes it. `shape`: {n, c, d, h, w}.
void drop_idle_stride(pool3d_layer_param& q, const int shape[5]) {
  if (q.kt == shape[2] + q.pad_t + q.pad_t_after) q.stride_t = 1;
  if (q.kh == shape[3] + q.pad_h + q.pad_h_after) q.stride_h = 1;
  if (q.kw == shape[4] + q.pad_w + q.pad_w_after) q.stride_w = 1;
}

}  // namespace

class QY7104XPool3d : public qycompiler_pooling3dlayer {
 public:
  // Arrays the record points to; they live for the entry call.
  struct arrays {
    int32_t kernel[3];
    int32_t stride[3];
    int32_t dilation[3];
    int32_t pad[6];
  };

  void common_assign(pool3d_param_t& p, arrays& a) const {
    const pool3d_layer_param& q = param->layer_param_u.pool3d_param;
    a.kernel[0] = q.kt, a.kernel[1] = q.kh, a.kernel[2] = q.kw;
    a.stride[0] = q.stride_t, a.stride[1] = q.stride_h, a.stride[2] = q.stride_w;
    a.dilation[0] = a.dilation[1] = a.dilation[2] = 1;
    p.kernel = a.kernel;
    p.stride = a.stride;
    p.dilation = a.dilation;
    p.pad = a.pad;
    p.is_avg_pool = q.is_avg_pool;
    p.round_mode = 0;  // half away from zero
    p.if_relu = param->if_relu;
    p.relu_limit = param->relu_upper_limit;
    p.quant_mode = q.quant_mode;
    p.quant_flag = q.quant_flag;
    p.quant_scale = q.quant_scale;
    p.quant_offset = q.quant_offset;
  }
  void global_assign(pool3d_param_t& p, arrays& a) const {
    const pool3d_layer_param& q = param->layer_param_u.pool3d_param;
    const int in = in_tensors.at(0), out = out_tensors.at(0);
    common_assign(p, a);
    p.input_addr = net_graph->get_tensor_global_mem(in)->address;
    p.output_addr = net_graph->get_tensor_global_mem(out)->address;
    int in_shape[5] = {1, 1, 1, 1, 1}, out_shape[5] = {1, 1, 1, 1, 1};
    net_graph->get_tensor_dim(in, in_shape, 5, false);
    net_graph->get_tensor_dim(out, out_shape, 5, false);
    for (int i = 0; i < 5; ++i) {
      p.input_shape[i] = in_shape[i];
      p.output_shape[i] = out_shape[i];
    }
    const int fronts[3] = {q.pad_t, q.pad_h, q.pad_w};
    const int ends[3] = {q.pad_t_after, q.pad_h_after, q.pad_w_after};
    for (int i = 0; i < 3; ++i) {
      a.pad[2 * i] = fronts[i];
      a.pad[2 * i + 1] = adjusted_end_pad(in_shape[2 + i], fronts[i], ends[i], a.kernel[i],
                                          a.stride[i], q.out_ceil_mode);
    }
    p.avg_pooling_mode = q.avg_pooling_mode != 0 ? 1 : 0;
    p.input_dtype = net_graph->get_tensor_data_type(in);
    p.output_dtype = net_graph->get_tensor_data_type(out);
  }
  // From what the generic layer computed for the bound slice.
  void local_assign(pool3d_param_t& p, arrays& a) const {
    common_assign(p, a);
    p.input_addr = static_cast<uint32_t>(input_local_addr);
    p.output_addr = static_cast<uint32_t>(output_local_addr);
    p.buffer_addr = imm_buffer_local_addr;
    for (int i = 0; i < 5; ++i) {
      p.input_shape[i] = input_shape[i];
      p.output_shape[i] = output_shape[i];
    }
    for (int i = 0; i < 6; ++i) a.pad[i] = pad[i];
    p.avg_pooling_mode = param->layer_param_u.pool3d_param.avg_pooling_mode;
    p.input_dtype = input_dtype;
    p.output_dtype = output_dtype;
  }
  // Asked when the layers are grouped: the kernels pass every axis's stride
  // and pads (the end pads as a ceil-mode output adjusts them) to the
  // pooling command, depth as the rows of a pass of its own, and the command
  // carries them up to 15.
  bool if_set_to_global_layer(int layer_id) override {
    set_layer_id(layer_id);
    int in_shape[5] = {1, 1, 1, 1, 1};
    net_graph->get_tensor_dim(in_tensors.at(0), in_shape, 5, false);
    drop_idle_stride(param->layer_param_u.pool3d_param, in_shape);
    const pool3d_layer_param& q = param->layer_param_u.pool3d_param;
    pool3d_param_t p{};
    arrays a{};
    global_assign(p, a);
    bool fits = true;
    for (int i = 0; i < 3; ++i)
      fits = fits && conv_cmd_stride_fits(a.stride[i]) && conv_cmd_pad_fits(a.pad[2 * i]) &&
             conv_cmd_pad_fits(a.pad[2 * i + 1]);
    if (!fits)
      QY_FATAL_NO_TRACE(
          "%s: a 3-D pooling window %dx%dx%d at stride %dx%dx%d with pads %d,%d,%d,%d,%d,%d "
          "(front, back, top, bottom, left, right) has no QY7104X kernel; the chip's pooling "
          "takes strides and pads up to %d",
          layer_label(net_graph, net_graph->get_layer_by_id(layer_id)).c_str(), q.kt, q.kh, q.kw,
          q.stride_t, q.stride_h, q.stride_w, a.pad[0], a.pad[1], a.pad[2], a.pad[3], a.pad[4],
          a.pad[5], kConvCmdMaxStride);
    return qycompiler_pooling3dlayer::if_set_to_global_layer(layer_id);
  }
  void global_layer_proc() override {
    arrays a{};
    qy7104x_call_entry<pool3d_param_t>(*this, backend_entry::pool3d_global, false,
                                       [&](pool3d_param_t& p) { global_assign(p, a); });
  }
  void qytpu_forward_local() override {
    arrays a{};
    qy7104x_call_entry<pool3d_param_t>(*this, backend_entry::pool3d_local, true,
                                       [&](pool3d_param_t& p) { local_assign(p, a); });
  }

  // shape: the input slice {n, c, h, w, d}.
  int get_local_buffer_size(int layer_id, const int** shapes) override {
    set_layer_id(layer_id);
    const pool3d_layer_param& q = param->layer_param_u.pool3d_param;
    const int* s = shapes[0];
    const int c = s[1], h = s[2], w = s[3], d = s[4];
    if (q.stride_t <= 0 || q.stride_h <= 0 || q.stride_w <= 0) return 0;
    auto extent = [&](int x, int front, int end, int k, int stride) {
      const int e = x + front + end - k;
      return q.out_ceil_mode == 1 ? ceiling_func(e, stride) + 1 : e / stride + 1;
    };
    int od = extent(d, q.pad_t, q.pad_t_after, q.kt, q.stride_t);
    const int oh = extent(h, q.pad_h, q.pad_h_after, q.kh, q.stride_h);
    const int ow = extent(w, q.pad_w, q.pad_w_after, q.kw, q.stride_w);
    const int cc = ceiling_func(c, chip().get_npu_num());
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(in_tensors.at(0));
    const bool avg8 = q.is_avg_pool && is_8bit(dt);
    DATA_TYPE_T t = net_graph->get_tensor_data_type(out_tensors.at(0));
    if (q.quant_mode == 1) {
      t = DTYPE_INT32;
    } else if (q.quant_mode == 2 && q.quant_flag) {
      t = q.kt * q.kh * q.kw <= 256 ? DTYPE_INT16 : DTYPE_INT32;
    }
    const bool depth_pooled = q.kt > 1 || q.stride_t > 1 || q.pad_t != 0 || q.pad_t_after != 0;
    if (depth_pooled) {
      if (!avg8) return eu_align(chip(), oh * ow, dt) * cc * get_type_len(dt);
      if (q.quant_mode == 2 && !q.quant_flag) od = 0;
      return eu_align(chip(), oh * ow, t) * (od + 1) * cc * get_type_len(t);
    }
    return avg8 ? eu_align(chip(), oh * ow, t) * cc * get_type_len(t) : 0;
  }
};

REGISTER_QY7104X_LAYER(Pool3d, QYNET_POOL3D);

}  // namespace qycompiler
