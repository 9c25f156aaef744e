#include "layers/movement/qycompiler_flattenlayer.h"

#include <memory>

#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_flattenlayer::local_layer_proc() { QYLOG(2) << "do nothing"; }

void qycompiler_flattenlayer::global_layer_proc() { QYLOG(2) << "by pass flatten"; }

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_flattenLayer() {
  return std::make_shared<qycompiler_flattenlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_FLATTEN, Creator_qycompiler_flattenLayer);

}  // namespace qycompiler
