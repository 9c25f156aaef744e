// QY7104Pooling: 2-D max and average pooling of the QY7104; slicing and placement are the
// generic class's.
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/pool/qycompiler_poolinglayer.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class QY7104Pooling : public qycompiler_poolinglayer {
 public:
  void global_layer_proc() override {
    qy7104_global_pooling_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const int in = in_tensors[0], out = out_tensors[0];
    auto offset = [&](int id) {
      return time_step != nullptr ? time_step->get_mem_buffer_offset(id, ts_idx) : 0;
    };
    qy7104_pooling_forward_local(net_graph->get_tensor_data_type(in), param, offset(in),
                                 offset(out), input_shape, output_shape, pad[0], pad[1], pad[2],
                                 pad[3], net_graph->get_tensor_sign(in), bdc_id_node);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_PoolingLayer() {
  return std::make_shared<QY7104Pooling>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_POOL, Creator_QY7104_PoolingLayer);

}  // namespace qycompiler
