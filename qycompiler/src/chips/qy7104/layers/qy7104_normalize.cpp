// QY7104Normalize: L2 normalisation of the QY7104.
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/norm/qycompiler_normalizelayer.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class QY7104Normalize : public qycompiler_normalizelayer {
 public:
  void global_layer_proc() override {
    qy7104_global_normalize_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    const int in = in_tensors[0];
    qy7104_normalize_forward_local(net_graph->get_tensor_data_type(in),
                                   &net_graph->get_layer_param(layer_id),
                                   static_cast<int>(input_offset), static_cast<int>(output_offset),
                                   static_cast<int>(imm_offset), static_cast<int>(scale_offset),
                                   shape, input_sign, output_sign, bdc_id_node);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_NormalizeLayer() {
  return std::make_shared<QY7104Normalize>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_NORMALIZE, Creator_QY7104_NormalizeLayer);

}  // namespace qycompiler
