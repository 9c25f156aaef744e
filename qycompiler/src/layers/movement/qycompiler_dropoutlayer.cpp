#include "layers/movement/qycompiler_dropoutlayer.h"

#include <memory>

#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

// The output keeps the shape the layer was built with.
bool qycompiler_dropoutlayer::tensor_inference(int id) {
  qycompiler_layer::tensor_inference(id);
  return true;
}

void qycompiler_dropoutlayer::global_layer_proc() {
  // The chips that pass the input on have classes of their own.
  QY_FATAL_NO_TRACE("unkown QY TPU");
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_dropoutLayer() {
  return std::make_shared<qycompiler_dropoutlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_DROPOUT, Creator_qycompiler_dropoutLayer);

}  // namespace qycompiler
