// QY7104MaskedFill: masked fill of the QY7104, a whole layer in global
// memory; its generator is still to come.
#include "layers/older_chips/older_chip_layer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/qycompiler_maskedfilllayer.h"

namespace qycompiler {

class QY7104MaskedFill : public qycompiler_maskedfilllayer {
 public:
  void global_layer_proc() override {
    older_chip_hook_not_built(QY7104, QYNET_MASKED_FILL, "MaskedFill", "global_layer_proc");
  }
};

std::shared_ptr<qycompiler_layer> Creator_QY7104_MaskedFillLayer() {
  return std::make_shared<QY7104MaskedFill>();
}
REGISTER_QYCOMPILER_LAYER(QY7104, QYNET_MASKED_FILL, Creator_QY7104_MaskedFillLayer);

}  // namespace qycompiler
