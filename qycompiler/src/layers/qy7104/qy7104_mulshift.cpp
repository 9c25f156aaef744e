// QY7104Mulshift: 8-bit multiply-and-shift of the QY7104.
#include "cmd_gen/qy7104_global_layer_ctrl.h"
#include "layers/older_chips/older_chip_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_mulshiftlayer.h"

namespace qycompiler {

class QY7104Mulshift : public qycompiler_mulshiftlayer {
 public:
  void global_layer_proc() override {
    qy7104_global_mulshift_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    older_chip_hook_not_built(QY7104, QYNET_MULSHIFT, "Mulshift", "qytpu_forward_local");
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_MulshiftLayer() {
  return std::make_shared<QY7104Mulshift>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_MULSHIFT, Creator_QY7104_MulshiftLayer);

}  // namespace qycompiler
