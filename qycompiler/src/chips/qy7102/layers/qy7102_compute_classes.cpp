// QY7102 classes of convolution, deconvolution, pooling and fully connected
// layers: whole layers go to the QY7102 global generators, slices of the
// first three to its local ones with the offsets worked out here.
#include <memory>
#include <vector>

#include "chips/qy7102/qy7102_global_layer_ctrl.h"
#include "conv_predicates.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/conv/qycompiler_convlayer.h"
#include "layers/conv/qycompiler_deconvlayer.h"
#include "layers/conv/qycompiler_fclayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/pool/qycompiler_poolinglayer.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

namespace {

int offset_at(NetTimeStep* ts, int id, int ts_idx) {
  return ts != nullptr ? static_cast<int>(ts->get_mem_buffer_offset(id, ts_idx)) : 0;
}

// Aligned local bytes of an FP32 slice (n, c, h, w).
int fp32_local_size(const TPUInfo& chip, int n, int c, int h, int w) {
  const int shape[4] = {n, c, h, w};
  return get_tensor_local_size(chip, shape, 4, STORE_MODE_1N, true);
}

}  // namespace

class QY7102Conv : public qycompiler_convlayer {
 public:
  void global_layer_proc() override {
    qy7102_global_conv_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }

  void qytpu_forward_local() override {
    const conv_layer_param& c = param->layer_param_u.conv_param;
    const int P = chip().get_npu_num();
    // The coefficients ride on the lanes of the output's start channel.
    auto lane = [&](int k) {
      return offset_at(time_step, in_tensors.at(k), ts_idx) +
             (start_channel % P) * static_cast<int>(chip().get_lmem_size());
    };
    const int n = static_cast<int>(in_tensors.size());
    int non_scale_tensors_size = n;
    if (param->if_scale && param->if_scale_bias) {
      non_scale_tensors_size = n - 2;
    } else if (param->if_scale) {
      non_scale_tensors_size = n - 1;
    }
    for (int& v : extra_shape) v = 0;
    QY_ASSERT(non_scale_tensors_size > 0,
              "non_scale_tensors_size:%d should larger than 0. layer_id:%d", non_scale_tensors_size,
              layer_id);
    if (c.merge_weight_bias == 1) {
      bias_mode = 2;
    } else if ((param->if_batchnorm && non_scale_tensors_size >= 5) ||
               (!param->if_batchnorm && non_scale_tensors_size >= 3)) {
      bias_mode = 1;
    } else {
      bias_mode = 0;
    }
    int next = 2;
    bias_local_addr = 0;
    if (bias_mode == 2) {
      const int ic = net_graph->get_tensor_channels(in_tensors[0]);
      const int oc = net_graph->get_tensor_channels(out_tensors[0]);
      const int a = ((ic / c.groups) + 3) / 4 * 4;
      bias_local_addr = c.use_winograd <= 0
                            ? weight_local_addr + c.kw * a * c.kh
                            : weight_local_addr + c.kw * a * ceiling_func(oc / c.groups, P) * c.kh;
    } else if (bias_mode == 1) {
      const TENSOR_TYPE_T type = net_graph->get_tensor_type(in_tensors.at(2));
      if (type != QYNET_COEFF) {
        assert_fail("net_graph_->get_tensor_type(layer_in_tensors[2]) == QYNET_COEFF", __FILE__,
                    __LINE__, "layer_in_tensors[2] tensor type:%d should be QYNET_COEFF:1",
                    static_cast<int>(type));
      }
      bias_local_addr = lane(2);
      next = 3;
    }
    int bn0 = 0, bn1 = 0, scale = 0, scale_bias = 0;
    if (param->if_batchnorm) {
      bn0 = lane(next);
      bn1 = lane(next + 1);
      next += 2;
    }
    if (param->if_scale) {
      scale = lane(next);
      if (param->if_scale_bias) scale_bias = lane(next + 1);
      const int s = in_tensors.at(next);
      net_graph->get_tensor_dim(s, extra_shape, 4, false);
      const tensor_param& t = net_graph->get_tensor_param(s);
      extra_shape[0] = t.n_slice;
      extra_shape[2] = t.h_slice;
      extra_shape[3] = t.w_slice;
    }
    qy7102_conv_forward_local(param, static_cast<int>(input_local_addr), weight_local_addr,
                              bias_local_addr, static_cast<int>(output_local_addr), bn0, bn1, scale,
                              scale_bias, use_imm_buffer, imm_buffer_local_addr, input_shape,
                              output_shape, extra_shape, pad[0], pad[1], pad[2], pad[3], bias_mode,
                              bdc_id_node);
  }

  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    set_layer_id(layer_id);
    const conv_layer_param& c = param->layer_param_u.conv_param;
    const int* s = input_slice_shapes[0];
    const int n = s[0], ch = s[1], h = s[2], w = s[3];
    const int ic = net_graph->get_tensor_channels(in_tensors[0]);
    const int oc = net_graph->get_tensor_channels(out_tensors[0]);
    const int in_w = net_graph->get_tensor_width(in_tensors[0], GROUP_NORMAL);
    const int out_h = net_graph->get_tensor_height(out_tensors[0], GROUP_NORMAL);
    const int out_w = net_graph->get_tensor_width(out_tensors[0], GROUP_NORMAL);
    const bool depthwise = is_depthwise(c.groups, ic, oc);
    const bool no_pad = c.pad_h == 0 && c.pad_h_after == 0 && c.pad_w == 0;
    bool needed;
    if (depthwise) {
      needed = true;
    } else if (net_graph->dynamic()) {
      needed =
          (c.kh >= 2 || c.kw >= 2 || c.pad_w >= 1) && in_w <= chip().get_eu_num(DTYPE_FP32) + 3;
    } else if (in_w > 3 || (c.kh == 1 && c.kw == 1 && no_pad) ||
               (out_h == 1 && out_w == 1 && no_pad)) {
      needed = false;
    } else {
      needed = c.pad_w > 0 || c.pad_w_after > 0;
    }
    if (!needed) return 0;
    if (depthwise) {
      const int oh = (h + c.pad_h + c.pad_h_after - ((c.kh - 1) * c.dh + 1)) / c.stride_h + 1;
      const int ow = (w + c.pad_w + c.pad_w_after - ((c.kw - 1) * c.dw + 1)) / c.stride_w + 1;
      return fp32_local_size(chip(), n, ch, oh, ow);
    }
    return fp32_local_size(chip(), n, ch, h, c.pad_w + c.pad_w_after + 3);
  }
};

class QY7102Deconv : public qycompiler_deconvlayer {
 public:
  void global_layer_proc() override {
    qy7102_global_deconv_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const deconv_layer_param& d = param->layer_param_u.deconv_param;
    const bool has_bias = in_tensors.size() > 2;
    const int bias = has_bias ? offset_at(time_step, in_tensors[2], ts_idx) : 0;
    qy7102_deconv_forward_local(param, input_local_addr, weight_local_addr, bias, output_local_addr,
                                input_shape, output_shape, pad[0], pad[1], pad[2], pad[3],
                                d.stride_h - 1, d.stride_w - 1, has_bias ? 1 : 0, bdc_id_node);
  }
};

class QY7102Pooling : public qycompiler_poolinglayer {
 public:
  void global_layer_proc() override {
    qy7102_global_pooling_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    qy7102_pooling_forward_local(param,
                                 static_cast<uint32_t>(offset_at(time_step, in_tensors[0], ts_idx)),
                                 offset_at(time_step, out_tensors[0], ts_idx), input_shape,
                                 output_shape, pad[0], pad[1], pad[2], pad[3], bdc_id_node);
  }
};

class QY7102Fc : public qycompiler_fclayer {
 public:
  void global_layer_proc() override {
    qy7102_global_fc_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  // The QY7102 has no local fully connected kernel.
  bool if_set_to_global_layer(int) override { return true; }
  void qytpu_forward_local(DATA_TYPE_T dtype, const layer_param* lp, int input_offset,
                           int weight_offset, int bias_offset, int output_offset, int slope_offset,
                           int buffer_offset, int* shape4, int weight_columns, int have_bias,
                           int active_kind, int channel_shared, float slope, int input_sign,
                           void* cmd_buf) const override {
    QYLOG(0) << "Not implement QY7102 local fc";
    exit(-1);
  }
  // Only a ReLU without an upper limit folds into the kernel.
  bool can_merge_relu(int, float relu_upper_limit) override { return relu_upper_limit <= 0.0f; }
};

#define QY7102_COMPUTE_CLASS(suffix, type)                             \
  std::shared_ptr<qycompiler_layer> Creator_QY7102_##suffix##Layer() { \
    return std::make_shared<QY7102##suffix>();                         \
  }                                                                    \
  REGISTER_QYCOMPILER_LAYER(QY7102, type, Creator_QY7102_##suffix##Layer);
QY7102_COMPUTE_CLASS(Conv, QYNET_CONV)
QY7102_COMPUTE_CLASS(Deconv, QYNET_DECONV)
QY7102_COMPUTE_CLASS(Pooling, QYNET_POOL)
QY7102_COMPUTE_CLASS(Fc, QYNET_FC)
#undef QY7102_COMPUTE_CLASS

}  // namespace qycompiler
