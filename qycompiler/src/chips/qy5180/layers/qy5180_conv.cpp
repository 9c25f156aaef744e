// QY5180Conv: the 8-bit convolution of the QY5180. The chip's local kernels
// take at most 4095 channels and dilation 15; larger layers run alone.
#include "chips/qy5180/qy5180_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/conv_merged_bias.h"
#include "layers/conv/qycompiler_convlayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class QY5180Conv : public qycompiler_convlayer {
 public:
  void global_layer_proc() override {
    qy5180_global_conv_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const conv_layer_param& c = param->layer_param_u.conv_param;
    const int npu = chip().get_npu_num();
    if (c.merge_weight_bias == 1) {
      // The bias bytes follow the weights in the merged layout. Only the
      // transformed 4x4 kernels make a Winograd one agree with the global
      // form (64 bytes per four input channels).
      if (c.use_winograd > 0 && (c.kh != 4 || c.kw != 4)) {
        QY_FATAL_NO_TRACE(
            "QY5180Conv: Winograd layer of output \"%s\" has a merged bias behind "
            "a %dx%d kernel; its weights must be the transformed 4x4 kernels",
            net_graph->get_tensor_name(out_tensors[0]).c_str(), c.kh, c.kw);
      }
      const int weight_bytes =
          conv_merged_weight_bytes(c, net_graph->get_tensor_channels(in_tensors[0]),
                                   net_graph->get_tensor_channels(out_tensors[0]), npu);
      bias_mode = 2;
      bias_local_addr = weight_local_addr + weight_bytes;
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
    qy5180_conv_forward_local(
        output_dtype, param, static_cast<int>(input_local_addr), weight_local_addr, bias_local_addr,
        static_cast<int>(output_local_addr), imm_buffer_local_addr, input_shape, output_shape,
        pad[0], pad[1], pad[2], pad[3], bias_mode, h_skip_top, h_skip_bottom, input_sign,
        weight_sign, bias_sign, output_sign, bdc_id_node);
  }

  bool if_set_to_global_layer(int layer_id) override {
    if (!has_local_layer(layer_id)) return true;
    set_layer_id(layer_id);
    const conv_layer_param& c = param->layer_param_u.conv_param;
    return net_graph->get_tensor_channels(in_tensors[0]) > 4095 ||
           net_graph->get_tensor_channels(out_tensors[0]) > 4095 || c.dh > 15 || c.dw > 15;
  }

  // The chip's convolution kernels need no local scratch.
  int get_local_buffer_size(int, const int**) override { return 0; }
};

std::shared_ptr<qycompiler_layer> Creator_QY5180_ConvLayer() {
  return std::make_shared<QY5180Conv>();
}
REGISTER_QYCOMPILER_LAYER(QY5180, QYNET_CONV, Creator_QY5180_ConvLayer);

}  // namespace qycompiler
