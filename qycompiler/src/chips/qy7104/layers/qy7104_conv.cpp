// QY7104Conv: the 2-D convolution of the QY7104. Whole layers go to the
// global generator; the chip's limits decide when a layer must leave its
// group, and its scratch size follows the kernel form the output type picks.
#include "chips/qy7104/layers/qy7104_local_sizes.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/conv_merged_bias.h"
#include "layers/conv/qycompiler_convlayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_core.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class QY7104Conv : public qycompiler_convlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_conv_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  // The generic class has filled the slice members; the weight and the
  // scratch buffer already carry the output's lane.
  void qytpu_forward_local() override {
    const conv_layer_param& c = param->layer_param_u.conv_param;
    const int npu = chip().get_npu_num();
    if (c.merge_weight_bias == 1) {
      // The bias bytes follow the weights in the arranger's merged layout.
      bias_mode = 2;
      bias_local_addr =
          weight_local_addr +
          conv_merged_weight_bytes(c, net_graph->get_tensor_channels(in_tensors[0]),
                                   net_graph->get_tensor_channels(out_tensors[0]), npu);
      bias_sign = c.bias_sign;
    } else if (in_tensors.size() > 2) {
      bias_mode = 1;
      const int offset =
          time_step != nullptr ? time_step->get_mem_buffer_offset(in_tensors[2], ts_idx) : 0;
      bias_local_addr = offset + (start_channel % npu) * chip().get_lmem_size();
      bias_sign = net_graph->get_tensor_sign(in_tensors[2]);
    } else {
      bias_mode = 0;
    }
    qy7104_conv_forward_local(output_dtype, param, static_cast<int>(input_local_addr),
                              weight_local_addr, weight_global_addr, bias_local_addr,
                              static_cast<int>(output_local_addr), imm_buffer_local_addr,
                              weight_double_buffer, weight_second_buffer_addr, input_shape,
                              output_shape, pad[0], pad[1], pad[2], pad[3], bias_mode, h_skip_top,
                              h_skip_bottom, w_skip_left, w_skip_right, input_sign, weight_sign,
                              bias_sign, output_sign, bdc_id_node, gdma_id_node);
  }

  bool if_set_to_global_layer(int layer_id) override {
    if (!has_local_layer(layer_id)) return true;
    set_layer_id(layer_id);
    const conv_layer_param& c = param->layer_param_u.conv_param;
    // 15 is the largest stride and dilation, 4095 the most channels a
    // local kernel takes.
    return c.stride_h > 15 || c.stride_w > 15 ||
           net_graph->get_tensor_channels(in_tensors[0]) > 4095 ||
           net_graph->get_tensor_channels(out_tensors[0]) > 4095 || c.dh > 15 || c.dw > 15;
  }

  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    set_layer_id(layer_id);
    const conv_layer_param& c = param->layer_param_u.conv_param;
    const int* s = input_slice_shapes[0];
    const int n = s[0], ch = s[1], h = s[2], w = s[3];
    const int kh_ext = (c.kh - 1) * c.dh + 1, kw_ext = (c.kw - 1) * c.dw + 1;
    if (net_graph->is_fp32_layer(layer_id)) {
      const int ic = net_graph->get_tensor_channels(in_tensors[0]);
      const int oc = net_graph->get_tensor_channels(out_tensors[0]);
      const int hp = h + c.pad_h + c.pad_h_after, wp = w + c.pad_w + c.pad_w_after;
      if (!need_use_depthwise_layer(ic, oc, c.groups) && hp <= 2047 && wp <= 2047) return 0;
      // The kernel works on at most 2047 padded rows and columns at a time.
      const int oh = (std::min(hp, 2047) - kh_ext) / c.stride_h + 1;
      const int ow = (std::min(wp, 2047) - kw_ext) / c.stride_w + 1;
      return qy7104_fp32_lane_bytes(chip(), n, oc, wrap32_product({oh, ow}));
    }
    const DATA_TYPE_T out_dtype = net_graph->get_tensor_data_type(out_tensors[0]);
    if (out_dtype == DTYPE_INT8 || out_dtype == DTYPE_UINT8) {
      if (param->if_mulshift && net_graph->is_layer_need_imm_buffer(layer_id)) {
        return qy7104_fix8b_partial_bytes(chip(), s);
      }
      return 0;
    }
    if (out_dtype == DTYPE_INT16 || out_dtype == DTYPE_UINT16) {
      const int eu = chip().get_eu_num(DTYPE_FP32);
      const int hp = h + c.pad_h + c.pad_h_after;
      const int a = qy7104_fp32_lane_bytes(chip(), wrap32_ceil(n, 4), ch, wrap32_product({hp, w}));
      const int oh = (hp - kh_ext) / c.stride_h + 1;
      const int b = wrap32_product({wrap32_ceil(n, 2), oh, wrap32_eu_lines(chip(), eu + 31), 8});
      return wrap32_add(a, b);
    }
    return 0;
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_ConvLayer() {
  return std::make_shared<QY7104Conv>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_CONV, Creator_QY7104_ConvLayer);

}  // namespace qycompiler
