/*
 * Stops the compile for a multiregion layer that reaches this class: both the local and the global
 * method log a message and exit with -1, so no net is produced without the layer's code.
 */
#include "layers/detect/qycompiler_multiregionlayer.h"

#include <cstdlib>
#include <memory>

#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_multiregionlayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown layer process!";
  exit(-1);
}

// The chips with a generator have classes of their own.
void qycompiler_multiregionlayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_multiregionLayer() {
  return std::make_shared<qycompiler_multiregionlayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_MULTIREGION, Creator_qycompiler_multiregionLayer);

}  // namespace qycompiler
