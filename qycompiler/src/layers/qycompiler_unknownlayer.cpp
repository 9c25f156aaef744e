#include "layers/qycompiler_unknownlayer.h"

#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_unknownlayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown local layer process!", layer_id);
}

void qycompiler_unknownlayer::global_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown global layer process!", layer_id);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_unknownLayer() {
  return std::make_shared<qycompiler_unknownlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, LAYER_UNKNOWN, Creator_qycompiler_unknownLayer);

}  // namespace qycompiler
