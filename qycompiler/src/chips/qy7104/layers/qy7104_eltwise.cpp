// QY7104Eltwise: Element-wise product, sum and maximum of the QY7104.
#include <vector>

#include "chips/qy7104/layers/qy7104_local_sizes.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/eltwise/qycompiler_eltwiselayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class QY7104Eltwise : public qycompiler_eltwiselayer {
 public:
  void global_layer_proc() override {
    qy7104_global_eltwise_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const int count = static_cast<int>(in_tensors.size());
    std::vector<int> signs(count);
    for (int i = 0; i < count; ++i) signs[i] = net_graph->get_tensor_sign(in_tensors[i]);
    const int in = in_tensors[0];
    qy7104_eltwise_forward_local(net_graph->get_tensor_data_type(in), param, input_local_addrs,
                                 output_offset, imm_offset, bottom_local_dim_, count,
                                 net_graph->get_tensor_depth(in, group_type), signs.data(),
                                 input_strides, input_has_margin, bdc_id_node);
  }

  // 8-bit slices keep their 32-bit partial results.
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    if (net_graph->is_fp32_layer(layer_id)) return 0;
    return qy7104_fix8b_partial_bytes(chip(), input_slice_shapes[0]);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_EltwiseLayer() {
  return std::make_shared<QY7104Eltwise>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_ELTWISE, Creator_QY7104_EltwiseLayer);

}  // namespace qycompiler
