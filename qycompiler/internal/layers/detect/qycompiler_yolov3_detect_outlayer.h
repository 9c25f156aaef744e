// YOLOV3_DETECT_OUT: YOLOv3 box decoding over several feature maps and
// non-maximum suppression. The number of detections is known only at run
// time, so the output shape is dynamic and the layer is compiled only
// through the dynamic-run IR; static command generation stops the compile.
#ifndef QYCOMPILER_LAYERS_QYCOMPILER_YOLOV3_DETECT_OUTLAYER_H_
#define QYCOMPILER_LAYERS_QYCOMPILER_YOLOV3_DETECT_OUTLAYER_H_

#include <string>

#include "graph/qycompiler_layer.h"

namespace qycompiler {

class qycompiler_yolov3_detect_outlayer : public virtual qycompiler_layer {
 public:
  qycompiler_yolov3_detect_outlayer() = default;
  ~qycompiler_yolov3_detect_outlayer() override = default;

  void local_layer_proc() override;
  void global_layer_proc() override;
  std::string get_layer_name(int layer_id) const override { return "QYNET_YOLOV3_DETECT_OUT"; }
  bool has_local_layer(int layer_id) const override { return false; }
  bool if_set_to_global_layer(int layer_id) override { return !has_local_layer(layer_id); }
  bool output_shape_is_dynamic(int layer_id) const override { return true; }
};

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYERS_QYCOMPILER_YOLOV3_DETECT_OUTLAYER_H_
