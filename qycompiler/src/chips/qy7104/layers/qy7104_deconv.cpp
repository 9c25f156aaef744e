// QY7104Deconv: the 2-D deconvolution of the QY7104. Only a 16-bit result
// needs local scratch memory, for the zero-inserted input and the 32-bit
// partial rows.
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/conv/qycompiler_deconvlayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_core.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

class QY7104Deconv : public qycompiler_deconvlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_deconv_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const deconv_layer_param& d = param->layer_param_u.deconv_param;
    const bool has_bias = in_tensors.size() > 2;
    const int bias_local_addr = has_bias && time_step != nullptr
                                    ? time_step->get_mem_buffer_offset(in_tensors[2], ts_idx)
                                    : 0;
    qy7104_deconv_forward_local(
        net_graph->get_tensor_data_type(in_tensors[0]),
        net_graph->get_tensor_data_type(out_tensors[0]), param, input_local_addr, weight_local_addr,
        bias_local_addr, output_local_addr, imm_buffer_local_addr, input_shape, output_shape,
        pad[0], pad[1], pad[2], pad[3], d.stride_h - 1, d.stride_w - 1, has_bias ? 1 : 0,
        net_graph->get_tensor_sign(in_tensors[0]), net_graph->get_tensor_sign(in_tensors[1]),
        has_bias ? net_graph->get_tensor_sign(in_tensors[2]) : 0, bdc_id_node);
  }

  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    set_layer_id(layer_id);
    const DATA_TYPE_T out_dtype = net_graph->get_tensor_data_type(out_tensors[0]);
    if (out_dtype != DTYPE_INT16 && out_dtype != DTYPE_UINT16) return 0;
    const deconv_layer_param& d = param->layer_param_u.deconv_param;
    const int ekh = (d.kh - 1) * d.dh + 1;
    if (d.stride_h == 1 && d.pad_h == ekh - 1 && d.pad_h_after == ekh - 1) return 0;
    const int* s = input_slice_shapes[0];
    const int64_t n = s[0], c = s[1], h = s[2], w = s[3];
    const int64_t eu = chip().get_eu_num(DTYPE_FP32), npu = chip().get_npu_num();
    const int64_t H = (h - 1) * d.stride_h + (ekh - 1 - d.pad_h) + (ekh - 1 - d.pad_h_after) + 1;
    auto up = [](int64_t a, int64_t b) { return (a + b - 1) / b; };
    const int64_t size = up(n, 4) * 4 * up(c, npu) * up(w * H, eu) * eu +
                         up(n, 2) * (H - ekh + 1) * up(eu + 31, eu) * eu * 8;
    return static_cast<int>(size);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_DeconvLayer() {
  return std::make_shared<QY7104Deconv>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_DECONV, Creator_QY7104_DeconvLayer);

}  // namespace qycompiler
