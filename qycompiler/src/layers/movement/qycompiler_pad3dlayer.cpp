#include "layers/movement/qycompiler_pad3dlayer.h"

#include <cstdlib>

#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_pad3dlayer::global_layer_proc() {
  QYLOG(0) << "layer id " << layer_id << " unknown global layer process!";
  exit(-1);
}

}  // namespace qycompiler
