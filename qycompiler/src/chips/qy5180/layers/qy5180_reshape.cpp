// QY5180Reshape: the output shares the input's memory; a slice needs no
// command.
#include "layers/qycompiler_layer_factory.h"
#include "layers/movement/qycompiler_reshapelayer.h"

namespace qycompiler {

class QY5180Reshape : public qycompiler_reshapelayer {
 public:
  void qytpu_forward_local() override {}
};

std::shared_ptr<qycompiler_layer> Creator_QY5180_ReshapeLayer() {
  return std::make_shared<QY5180Reshape>();
}
REGISTER_QYCOMPILER_LAYER(QY5180, QYNET_RESHAPE, Creator_QY5180_ReshapeLayer);

}  // namespace qycompiler
