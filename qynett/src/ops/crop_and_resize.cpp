#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "ops/channels_first_image.h"
#include "qycpu_params.h"

namespace qy {

using tensorflow::DT_DOUBLE;
using tensorflow::DT_FLOAT;

// CropAndResize on the host (kind 8) between an NHWC->NCHW transpose of the
// image and an NCHW->NHWC transpose of the crops. The box indices are
// declared int32, as their values and reference data are.
class CropAndResize : public QYOp {
 public:
  explicit CropAndResize(const tensorflow::NodeDef& node) : QYOp(node), t_(getDataType("T")) {
    getAttr("extrapolation_value", &extrapolation_value_);
    getAttr("method", &method_);
  }

  std::vector<int> addLayerInternal(void* handle) override {
    // Refusals first, so that no layer of the node precedes them. The image
    // is declared float32: integer images would be read as float bits.
    QYTF_CHECK(IS_CONST(3));
    QYTF_REFUSE_UNLESS(t_ == DT_FLOAT || t_ == DT_DOUBLE) << "images of float or double";
    const std::vector<int> crop = convertIntegerFlat(getInputTensor(3));
    QYTF_REFUSE_UNLESS(crop.size() == 2) << "a crop size of two elements";
    for (int i = 0; i < 3; ++i) {
      if (isInputConstant(i)) addConstantTensor(handle, i);
    }
    ::cpu_crop_resize_param p{};
    p.method = method_ == "bilinear" ? 0 : 1;
    p.extrapolation_value = extrapolation_value_;
    p.crop_height = crop[0];
    p.crop_width = crop[1];

    const std::vector<int> in = IN_SHAPE(0), boxes = IN_SHAPE(1), index = IN_SHAPE(2);
    const std::vector<int> out = OUT_SHAPE(0);
    const auto [itrans, otrans, in_first, out_first] = imageChannelsFirst(*this, handle, in, out);

    const std::string in1 = getInputName(1), in2 = getInputName(2);
    const char* in_names[] = {itrans.c_str(), in1.c_str(), in2.c_str()};
    const int* in_shapes[] = {in_first.data(), boxes.data(), index.data()};
    const int in_dims[] = {4, static_cast<int>(boxes.size()), static_cast<int>(index.size())};
    const int in_types[] = {0, 0, 6};
    const char* out_names[] = {otrans.c_str()};
    const int* out_shapes[] = {out_first.data()};
    const int out_dims[] = {4};
    const int out_types[] = {0};
    add_cpu_layer_v2(handle, 3, in_names, in_shapes, in_dims, in_types, 1, out_names, out_shapes,
                     out_dims, out_types, 8, &p, sizeof(p));

    addResultToChannelsLast(handle, out_first);
    return {kValueFlag};
  }

 private:
  tensorflow::DataType t_;
  float extrapolation_value_ = 0.0f;
  std::string method_;
};

QYTF_REGISTER(CropAndResize, CropAndResize);

}  // namespace qy
