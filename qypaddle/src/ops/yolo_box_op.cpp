// yolo_box: one host CPU layer that decodes a YOLOv3 head into boxes and
// class scores; the anchors and scalars travel in its record.
#include <string>
#include <vector>

#include "framework/register.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "ops/cpu_tensor_list.h"
#include "ops/op_util.h"
#include "qycpu_params.h"

namespace qy {

// Copies the attributes into a fixed-size record and lists the input and output tensors, then
// hands both to one CPU layer. Heads that do not fit the record are refused before the reference
// run.
class yolo_box_op : public QYOp {
 public:
  yolo_box_op(const std::unique_ptr<pd::OperatorBase>& op, const std::string& type)
      : QYOp(op), type_(type) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override {
    const pd::OperatorBase& op = *getOp();
    // Zero initialisation leaves the anchor entries beyond the given ones at 0.
    cpu_paddle_yolo_box_param record = {};
    const std::vector<int>& anchors = op.Attr<std::vector<int>>("anchors");
    // The limit is taken from the array itself. It has to be tested before the copy loop below,
    // which would otherwise write past the end of record.anchors.
    constexpr size_t kMaxAnchors = sizeof(record.anchors) / sizeof(record.anchors[0]);
    if (anchors.size() > kMaxAnchors)
      ops::refuse(op, "Check failed: anchors.size() <= 100 (" + std::to_string(anchors.size()) +
                          " vs. 100)");
    // The record has no place for the IoU-aware layout of the head.
    if (op.HasAttr("iou_aware") && op.Attr<bool>("iou_aware"))
      ops::refuse(op, "\"iou_aware\" heads are not supported");
    runReference();
    // Tensors are added in a fixed order, X then ImgSize and Boxes then Scores. ImgSize is
    // declared as 32-bit integers, the others as 32-bit floats.
    ops::CpuTensorList ins, outs;
    const std::string& x = inputName("X");
    ins.add(x, shapeOf(findInput(x)), DTYPE_FP32);
    const std::string& img_size = inputName("ImgSize");
    ins.add(img_size, shapeOf(findInput(img_size)), DTYPE_INT32);
    for (const char* slot : {"Boxes", "Scores"}) {
      const std::string& name = outputName(slot);
      outs.add(name, shapeOf(findOutput(name)), DTYPE_FP32);
    }
    for (size_t i = 0; i < anchors.size(); ++i) record.anchors[i] = anchors[i];
    record.conf_thresh = op.Attr<float>("conf_thresh");
    record.class_num = op.Attr<int>("class_num");
    record.downsample_ratio = op.Attr<int>("downsample_ratio");
    // This counts the integers in the list, not width and height pairs: {10, 13, 16, 30} gives 4.
    record.anchor_num = static_cast<int32_t>(anchors.size());
    record.clip_bbox = op.Attr<bool>("clip_bbox") ? 1 : 0;
    record.scale_x_y = op.Attr<float>("scale_x_y");
    ops::add_cpu_layer(handle, ins, outs, CPU_PADDLE_YOLO_BOX, &record, sizeof(record));
    return done();
  }

 private:
  std::string type_;
};

class yolo_box : public yolo_box_op {
 public:
  explicit yolo_box(const std::unique_ptr<pd::OperatorBase>& op) : yolo_box_op(op, "yolo_box") {}
};

namespace {
OpReg qy_register_yolo_box("yolo_box", make_op<yolo_box>);
}  // namespace

}  // namespace qy
