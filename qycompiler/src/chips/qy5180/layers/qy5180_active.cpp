// QY5180Active: the chip has no activation kernel; any activation layer
// stops the compile.
#include "layers/active/qycompiler_activelayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY5180Active : public qycompiler_activelayer {
 public:
  void qytpu_forward_local() override { QY_ASSERT(0 && "5180 has no active layer"); }
  void global_layer_proc() override { QY_ASSERT(0 && "5180 has no active layer"); }
};

std::shared_ptr<qycompiler_layer> Creator_QY5180_ActiveLayer() {
  return std::make_shared<QY5180Active>();
}
REGISTER_QYCOMPILER_LAYER(QY5180, QYNET_ACTIVE, Creator_QY5180_ActiveLayer);

}  // namespace qycompiler
