// QY5180Prelu: 8-bit PReLU of the QY5180.
#include "chips/qy5180/qy5180_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/active/qycompiler_prelulayer.h"

namespace qycompiler {

// Both hooks hand over the same param, but the global one passes tensor ids while the local one
// passes buffer offsets and the slice's shape.
class QY5180Prelu : public qycompiler_prelulayer {
 public:
  void global_layer_proc() override {
    qy5180_global_prelu_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    // With a single input there is no slope tensor, so the slope offset is passed as 0.
    qy5180_prelu_forward_local(net_graph->get_tensor_data_type(in_tensors[0]), param, input_offset,
                               output_offset, in_tensors.size() > 1 ? slope_offset : 0, input_shape,
                               bdc_id_node);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY5180_PreluLayer() {
  return std::make_shared<QY5180Prelu>();
}
REGISTER_QYCOMPILER_LAYER(QY5180, QYNET_PRELU, Creator_QY5180_PreluLayer);

}  // namespace qycompiler
