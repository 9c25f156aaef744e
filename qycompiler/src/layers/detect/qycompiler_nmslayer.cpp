#include "layers/detect/qycompiler_nmslayer.h"

#include <cstdlib>
#include <memory>

#include "layers/qycompiler_layer_factory.h"
#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_nmslayer::local_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unkown layer process!";
  exit(-1);
}

// The older chips have no static NMS; going on would leave the compiled
// net without the suppression, so their classes (and this one) end the compile.
void qycompiler_nmslayer::global_layer_proc() {
  QYLOG(0) << "unkown QY TPU";
  exit(-1);
}

static std::shared_ptr<qycompiler_layer> Creator_qycompiler_nmsLayer() {
  return std::make_shared<qycompiler_nmslayer>();
}

REGISTER_QYCOMPILER_LAYER(UNKNOWN_ARCH, QYNET_NMS, Creator_qycompiler_nmsLayer);

}  // namespace qycompiler
