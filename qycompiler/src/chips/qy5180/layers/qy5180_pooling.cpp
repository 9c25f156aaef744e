// QY5180Pooling: 8-bit max and average pooling of the QY5180; slicing and
// placement are the generic class's.
#include "chips/qy5180/qy5180_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/pool/qycompiler_poolinglayer.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

// A whole layer goes to qy5180_global_pooling_ctrl, which works on global addresses; a slice goes
// to qy5180_pooling_forward_local, which works on offsets into local buffers.
class QY5180Pooling : public qycompiler_poolinglayer {
 public:
  void global_layer_proc() override {
    qy5180_global_pooling_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const int in = in_tensors[0], out = out_tensors[0];
    // A tensor's offset is looked up for the step ts_idx; with no time step set, both offsets fall
    // back to 0.
    auto offset = [&](int id) {
      return time_step != nullptr ? time_step->get_mem_buffer_offset(id, ts_idx) : 0;
    };
    // Shapes and pads are those of the current slice, held by the base class, not the whole
    // tensor's.
    qy5180_pooling_forward_local(net_graph->get_tensor_data_type(in), param, offset(in),
                                 offset(out), input_shape, output_shape, pad[0], pad[1], pad[2],
                                 pad[3], net_graph->get_tensor_sign(in), bdc_id_node);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY5180_PoolingLayer() {
  return std::make_shared<QY5180Pooling>();
}
REGISTER_QYCOMPILER_LAYER(QY5180, QYNET_POOL, Creator_QY5180_PoolingLayer);

}  // namespace qycompiler
