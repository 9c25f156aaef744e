#include "ops/base_pad.h"

namespace qy {

class PadV2 : public BasePad {
 public:
  explicit PadV2(const tensorflow::NodeDef& node) : BasePad(node), t_(getDataType("T")) {}
  int getMethod() const override { return 0; }
  // The fill value as a number: the pad layer converts it to the element
  // type it records for the tensor.
  float getValue() const override {
    QYTF_CHECK(IS_CONST(2));
    const tensorflow::Tensor* v = getInputTensor(2);
    switch (t_) {
      case tensorflow::DT_FLOAT: return v->flat<float>()(0);
      case tensorflow::DT_DOUBLE: return static_cast<float>(v->flat<double>()(0));
      case tensorflow::DT_INT32: return static_cast<float>(v->flat<int32_t>()(0));
      case tensorflow::DT_INT64: return static_cast<float>(v->flat<int64_t>()(0));
      default: QYTF_CHECK(false) << "(a fill value of another element type)";
    }
    return 0.0f;
  }

 private:
  tensorflow::DataType t_;
};

QYTF_REGISTER(PadV2, PadV2);

}  // namespace qy
