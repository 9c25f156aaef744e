// QY7104Relu: ReLU of the QY7104 (float, 8-bit as a zero-slope PReLU, 16-bit).
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/active/qycompiler_relulayer.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class QY7104Relu : public qycompiler_relulayer {
 public:
  void global_layer_proc() override {
    qy7104_global_relu_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const int in = in_tensors[0], out = out_tensors[0];
    const int output = time_step != nullptr ? time_step->get_mem_buffer_offset(out, ts_idx) : 0;
    qy7104_relu_forward_local(net_graph->get_tensor_data_type(in), param, input_local_addr, output,
                              input_shape, net_graph->get_tensor_depth(in, group_type),
                              net_graph->get_tensor_sign(in), net_graph->get_tensor_sign(out),
                              bdc_id_node);
  }

  // A local kernel takes at most 4095 channels.
  bool if_set_to_global_layer(int layer_id) override {
    if (!has_local_layer(layer_id)) return true;
    set_layer_id(layer_id);
    return net_graph->get_tensor_channels(in_tensors[0]) > 4095 ||
           net_graph->get_tensor_channels(out_tensors[0]) > 4095;
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_ReluLayer() {
  return std::make_shared<QY7104Relu>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_RELU, Creator_QY7104_ReluLayer);

}  // namespace qycompiler
