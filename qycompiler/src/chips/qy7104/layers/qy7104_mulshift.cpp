// QY7104Mulshift: 8-bit multiply-and-shift of the QY7104.
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/eltwise/qycompiler_mulshiftlayer.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

class QY7104Mulshift : public qycompiler_mulshiftlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_mulshift_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  // The generator takes the output before the scratch buffer.
  void qytpu_forward_local() override {
    const int in = in_tensors[0];
    qy7104_mulshift_forward_local(net_graph->get_tensor_data_type(in), param, input_offset,
                                  output_offset, imm_offset, input_shape,
                                  net_graph->get_tensor_depth(in, group_type), input_sign,
                                  output_sign, bdc_id_node);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_MulshiftLayer() {
  return std::make_shared<QY7104Mulshift>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_MULSHIFT, Creator_QY7104_MulshiftLayer);

}  // namespace qycompiler
