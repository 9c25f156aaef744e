// QY7104MaskedFill: masked fill of the QY7104, a whole layer in global
// memory.
#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/eltwise/qycompiler_maskedfilllayer.h"

namespace qycompiler {

class QY7104MaskedFill : public qycompiler_maskedfilllayer {
 public:
  void global_layer_proc() override {
    qy7104_global_maskedfill_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_MaskedFillLayer() {
  return std::make_shared<QY7104MaskedFill>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_MASKED_FILL, Creator_QY7104_MaskedFillLayer);

}  // namespace qycompiler
