// QY7104Prelu: PReLU of the QY7104.
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/active/qycompiler_prelulayer.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class QY7104Prelu : public qycompiler_prelulayer {
 public:
  void global_layer_proc() override {
    qy7104_global_prelu_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const int in = in_tensors[0];
    qy7104_prelu_forward_local(net_graph->get_tensor_data_type(in), param, input_offset,
                               output_offset, slope_offset, imm_offset, input_shape,
                               net_graph->get_tensor_depth(in, group_type), bdc_id_node);
  }

  // A shared zero slope is a plain ReLU and needs no buffer.
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    set_layer_id(layer_id);
    const prelu_layer_param& p = param->layer_param_u.prelu_param;
    if (p.channel_shared && p.shared_slope == 0.0f) return 0;
    const bool fp32 = net_graph->is_fp32_layer(layer_id);
    return get_tensor_local_size(chip(), input_slice_shapes[0], fp32 ? 4 : 1,
                                 fp32 ? STORE_MODE_1N : STORE_MODE_4N, true);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_PreluLayer() {
  return std::make_shared<QY7104Prelu>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_PRELU, Creator_QY7104_PreluLayer);

}  // namespace qycompiler
