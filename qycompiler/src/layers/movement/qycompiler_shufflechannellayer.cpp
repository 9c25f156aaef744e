#include "layers/movement/qycompiler_shufflechannellayer.h"

#include <memory>

#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_shufflechannellayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

// The chips with a generator have classes of their own.
void qycompiler_shufflechannellayer::global_layer_proc() { QY_FATAL_NO_TRACE("unkown QY TPU"); }

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_shufflechannelLayer() {
  return std::make_shared<qycompiler_shufflechannellayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_SHUFFLECHANNEL,
                          Creator_qycompiler_shufflechannelLayer);

}  // namespace qycompiler
