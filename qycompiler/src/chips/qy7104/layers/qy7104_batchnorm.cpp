// QY7104Batchnorm: Batch normalisation of the QY7104.
#include "chips/qy7104/layers/qy7104_local_sizes.h"
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/norm/qycompiler_batchnormlayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class QY7104Batchnorm : public qycompiler_batchnormlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_batchnorm_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const DATA_TYPE_T dt = net_graph->get_tensor_data_type(in_tensors[0]);
    auto offset = [&](int id) {
      return time_step != nullptr ? time_step->get_mem_buffer_offset(id, ts_idx) : 0;
    };
    const bool fix8b = dt == DTYPE_INT8 || dt == DTYPE_UINT8;
    const int buffer = dt == DTYPE_FP32 ? -1 : get_local_buffer_addr();
    qy7104_batchnorm_forward_local(
        dt, param, offset(in_tensors[0]), offset(in_tensors.at(1)), offset(in_tensors.at(2)),
        offset(out_tensors[0]), buffer < 0 ? 0 : buffer, fix8b ? offset(in_tensors.at(3)) : 0,
        input_shape, net_graph->get_tensor_depth(in_tensors[0], group_type),
        net_graph->get_tensor_sign(in_tensors[0]), net_graph->get_tensor_sign(in_tensors[1]),
        net_graph->get_tensor_sign(in_tensors[2]), bdc_id_node);
  }

  // 8-bit slices keep their 32-bit partial results.
  int get_local_buffer_size(int layer_id, const int** input_slice_shapes) override {
    if (net_graph->is_fp32_layer(layer_id)) return 0;
    return qy7104_fix8b_partial_bytes(chip(), input_slice_shapes[0]);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_BatchnormLayer() {
  return std::make_shared<QY7104Batchnorm>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_BATCHNORM, Creator_QY7104_BatchnormLayer);

}  // namespace qycompiler
