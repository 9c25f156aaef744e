// Caffe2's box NMS with a per-image limit, on the host. The reference run
// sees synthetic scores (every class of a row alike, later rows higher, all
// above the threshold), so that it keeps exactly the limit per image and the
// compiled result can be compared row for row.
#include <torch/script.h>

#include <string>
#include <vector>

#include "layers/qycompiler_cpu_layer_type.h"
#include "qycpu_params.h"
#include "qynn/framework/handle.h"
#include "qynn/framework/op.h"
#include "qynn/framework/util.h"
#include "qynn/framework/wrapper.h"
#include "qynn/ops/converter_checks.h"

namespace qy {

class BoxWithNMSLimit : public QYOp {
 public:
  using QYOp::QYOp;

  const c10::IValue* adjustInput(const c10::IValue* value, int index) const override {
    if (index != 0) return value;
    checkShapes();
    const float t = TO_FLOAT(3);
    const float base = t > 0 ? 1.0f + t : 1.0f;
    const std::vector<int> shape = ISV(0);
    at::Tensor scores = torch::empty(getInputShape(0), at::kFloat);
    float* p = scores.data_ptr<float>();
    for (int r = 0; r < shape[0]; ++r) {
      for (int c = 0; c < shape[1]; ++c) *p++ = base + static_cast<float>(r);
    }
    const c10::IValue* synthetic = new c10::IValue(scores);
    replaceValue(getInputTaggedName(0), synthetic);
    return synthetic;
  }

  std::vector<int> addLayerInternal() override {
    for (size_t i = 0; i < 3; ++i) tryAddConstant(i);
    QY_OP_CHECK("box_with_nms_limit", TO_INT(5) > 0);
    QY_OP_CHECK("box_with_nms_limit", !TO_BOOL(10));
    QY_OP_CHECK("box_with_nms_limit", TO_INT(5) * ISV(2)[0] == OSV(0)[0]);
    cpu_box_with_nms_limit_param param{};
    param.score_threshold = TO_FLOAT(3);
    param.nms_threshold = TO_FLOAT(4);
    param.detections_per_image = static_cast<int32_t>(TO_INT(5));
    param.soft_nms_enabled = TO_BOOL(6) ? 1 : 0;
    param.soft_nms_method = TO_STRING(7) == "linear" ? 0 : 1;
    param.soft_nms_sigma = TO_FLOAT(8);
    param.soft_nms_min_score = TO_FLOAT(9);
    param.rotated = TO_BOOL(10) ? 1 : 0;
    param.class_agnostic_boxes = TO_BOOL(11) ? 1 : 0;
    param.input_boxes_include_background = TO_BOOL(12) ? 1 : 0;
    param.output_classes_include_background = TO_BOOL(13) ? 1 : 0;
    param.legacy_plus_one = TO_BOOL(14) ? 1 : 0;
    Names outputs;
    Shapes shapes;
    for (size_t k = 0; k < 6; ++k) {
      outputs.push_back(getOutputTaggedName(k));
      shapes.push_back(OSV(k));
    }
    addCpu({getInputTaggedName(0), getInputTaggedName(1), getInputTaggedName(2)},
           {ISV(0), ISV(1), ISV(2)}, {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32}, outputs, shapes,
           {DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_FP32, DTYPE_INT32, DTYPE_INT32},
           CPU_BOX_WITH_NMS_LIMIT, &param, sizeof(param));
    return std::vector<int>(6, kValueArgument);
  }

 private:
  // The synthetic scores are laid out from the score tensor's two sizes and
  // the limit from the split's length: both are checked before any is read.
  void checkShapes() const {
    const auto fail = [this](const std::string& what) {
      QY_NODE_FATAL("box_with_nms_limit") << what;
    };
    if (!IVALUE(0)->isTensor() || ISV(0).size() != 2) fail("the scores must be a 2-D tensor");
    if (!IVALUE(2)->isTensor() || ISV(2).size() != 1) {
      fail("the batch splits must be a 1-D tensor");
    }
  }
};

static OperationRegister register_caffe2_BoxWithNMSLimit("_caffe2::BoxWithNMSLimit",
                                                         makeOp<BoxWithNMSLimit>);

}  // namespace qy
