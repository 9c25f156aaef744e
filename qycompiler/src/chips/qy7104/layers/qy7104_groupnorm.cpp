// QY7104GroupNorm: group normalisation of the QY7104. Its slices go to the
// local form, whole layers to the global generator.
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/norm/qycompiler_groupnormlayer.h"
#include "layers/qycompiler_layer_factory.h"

namespace qycompiler {

class QY7104GroupNorm : public qycompiler_groupnormlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_groupnorm_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    qy7104_groupnorm_forward_local(static_cast<DATA_TYPE_T>(input_dtype), param, input_offset,
                                   weight_offset, bias_offset, imm_offset, output_offset,
                                   net_graph->get_tensor_depth(in_tensors[0], group_type), shape,
                                   bdc_id_node);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_GroupNormLayer() {
  return std::make_shared<QY7104GroupNorm>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_GROUP_NORM, Creator_QY7104_GroupNormLayer);

}  // namespace qycompiler
