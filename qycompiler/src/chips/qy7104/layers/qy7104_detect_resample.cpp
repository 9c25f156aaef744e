// QY7104 classes of the detection outputs (SSD, YOLOv3), the YOLO region
// output and the resampling layers (nearest upsampling, upsampling by mask,
// interpolation). Only the upsample runs inside a layer group; the others
// are whole layers, the two detection outputs entirely their generic
// classes'.
#include <cstdlib>
#include <memory>

#include "chips/qy7104/qy7104_global_layer_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "layers/resize/qycompiler_interplayer.h"
#include "layers/qycompiler_layer_factory.h"
#include "layers/detect/qycompiler_ssd_detect_outlayer.h"
#include "layers/resize/qycompiler_upsamplelayer.h"
#include "layers/resize/qycompiler_upsamplemasklayer.h"
#include "layers/detect/qycompiler_yololayer.h"
#include "layers/detect/qycompiler_yolov3_detect_outlayer.h"
#include "qycompiler_log.h"

namespace qycompiler {

class QY7104SSDDetectOut : public qycompiler_ssd_detect_outlayer {};

class QY7104Yolov3DetectOut : public qycompiler_yolov3_detect_outlayer {};

class QY7104Yolo : public qycompiler_yololayer {
 public:
  void global_layer_proc() override {
    qy7104_global_yolo_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  // The generic class places every yolo layer globally.
  void qytpu_forward_local() override {
    QYLOG(0) << "layer id " << layer_id << " unkown layer process!";
    exit(-1);
  }
};

// Local unless input 0 has 5 or more dims (the generic class's rule).
class QY7104Upsample : public qycompiler_upsamplelayer {
 public:
  void global_layer_proc() override {
    qy7104_global_upsample_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {
    int in_shape[4] = {input_n, input_c, input_h, input_w};
    int out_shape[4] = {output_n, output_c, output_h, output_w};
    qy7104_upsample_forward_local(static_cast<DATA_TYPE_T>(input_dtype), param, input_offset,
                                  output_offset, in_shape, out_shape, input_sign, bdc_id_node);
  }
};

class QY7104UpsampleMask : public qycompiler_upsamplemasklayer {
 public:
  void global_layer_proc() override {
    qy7104_global_upsamplemask_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
};

// Always global on this chip: no local form and no local scratch.
class QY7104Interp : public qycompiler_interplayer {
 public:
  void global_layer_proc() override {
    qy7104_global_interp_ctrl(net_graph, ctx, in_tensors, out_tensors, param);
  }
  void qytpu_forward_local() override {}
  bool has_local_layer(int) const override { return false; }
  int get_local_buffer_size(int, const int**) override { return 0; }
};

#define QY7104_DETECT_RESAMPLE_CLASS(suffix, type)                     \
  std::shared_ptr<qycompiler_layer> Creator_QY7104_##suffix##Layer() { \
    return std::make_shared<QY7104##suffix>();                         \
  }                                                                    \
  REGISTER_QYCOMPILER_LAYER(QY7104, type, Creator_QY7104_##suffix##Layer);
QY7104_DETECT_RESAMPLE_CLASS(SSDDetectOut, QYNET_SSD_DETECT_OUT)
QY7104_DETECT_RESAMPLE_CLASS(Yolov3DetectOut, QYNET_YOLOV3_DETECT_OUT)
QY7104_DETECT_RESAMPLE_CLASS(Yolo, QYNET_YOLO)
QY7104_DETECT_RESAMPLE_CLASS(Upsample, QYNET_UPSAMPLE)
QY7104_DETECT_RESAMPLE_CLASS(UpsampleMask, QYNET_UPSAMPLEMASK)
QY7104_DETECT_RESAMPLE_CLASS(Interp, QYNET_INTERP)
#undef QY7104_DETECT_RESAMPLE_CLASS

}  // namespace qycompiler
