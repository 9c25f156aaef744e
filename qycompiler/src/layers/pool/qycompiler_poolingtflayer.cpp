#include "layers/pool/qycompiler_poolingtflayer.h"

#include <memory>

#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_poolingtflayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown local layer process!", layer_id);
}

// The chips with a generator have classes of their own.
void qycompiler_poolingtflayer::global_layer_proc() { QY_FATAL_NO_TRACE("unkown QY TPU"); }

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_poolingtfLayer() {
  return std::make_shared<qycompiler_poolingtflayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_POOLTF, Creator_qycompiler_poolingtfLayer);

}  // namespace qycompiler
