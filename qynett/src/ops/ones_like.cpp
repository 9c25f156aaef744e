#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

using tensorflow::DT_DOUBLE;
using tensorflow::DT_FLOAT;
using tensorflow::DT_INT32;
using tensorflow::DT_INT64;

class OnesLike : public QYOp {
 public:
  explicit OnesLike(const tensorflow::NodeDef& node) : QYOp(node), t_(getDataType("T")) {}
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(!IS_CONST(0));
    QYTF_CHECK(t_ == DT_INT32 || t_ == DT_INT64 || t_ == DT_FLOAT || t_ == DT_DOUBLE);
    std::vector<int> shape = IN_SHAPE(0);
    const std::string shape_name = desc("shape");
    add_shape_ref_layer(handle, getInputName(0).c_str(), shape.data(),
                        static_cast<int>(shape.size()), shape_name.c_str());
    const bool integer = t_ == DT_INT32 || t_ == DT_INT64;
    const int32_t int_one = 1;
    const float float_one = 1.0f;
    const void* value = integer ? static_cast<const void*>(&int_one) : &float_one;
    const std::string out = getOutputName(0);
    add_constant_fill_layer_v2(handle, shape_name.c_str(), out.c_str(), value,
                               static_cast<DATA_TYPE_T>(convertDataType(t_)));
    return {kValueFlag};
  }

 private:
  tensorflow::DataType t_;
};

QYTF_REGISTER(OnesLike, OnesLike);

}  // namespace qy
