#include "layers/detect/qycompiler_yolov3_detect_outlayer.h"

#include "qycompiler_log.h"

namespace qycompiler {

void qycompiler_yolov3_detect_outlayer::local_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

void qycompiler_yolov3_detect_outlayer::global_layer_proc() {
  QY_FATAL_NO_TRACE("layer id %d unkown layer process!", layer_id);
}

}  // namespace qycompiler
