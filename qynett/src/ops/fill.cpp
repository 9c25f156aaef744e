/*
 * Lowers Fill to one constant fill layer. The output's dimensions come from input 0, which may be
 * constant or computed, while the value in input 1 must be a constant because it is read here and
 * handed over as raw memory.
 */
#include "framework/op.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

class Fill : public QYOp {
 public:
  explicit Fill(const tensorflow::NodeDef& node) : QYOp(node) {
    // A node without index_type counts as int32, and getExtraAttrs reports the type settled here.
    if (!tryAttr("index_type", &index_type_).ok()) index_type_ = tensorflow::DT_INT32;
  }
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"index_type", genAttr(index_type_)}};
  }
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(IS_CONST(1));
    if (IS_CONST(0)) addConstantTensor(handle, 0);
    const int dtype = getDataType(1);
    const tensorflow::Tensor* value = getInputTensor(1);
    const std::string out = getOutputName(0);
    // The layer gets an untyped pointer plus dtype, so the buffer is built as 32-bit ints for
    // integer values and as floats otherwise.
    if (value->dtype() == tensorflow::DT_INT32 || value->dtype() == tensorflow::DT_INT64) {
      std::vector<int> data = convertIntegerFlat(value);
      // An empty vector would leave the layer a pointer with no element behind it.
      QYTF_REFUSE_UNLESS(!data.empty()) << "an empty fill value";
      add_constant_fill_layer_v2(handle, getInputName(0).c_str(), out.c_str(), data.data(),
                                 static_cast<DATA_TYPE_T>(dtype));
    } else {
      std::vector<float> data = convertFloatFlat(value);
      QYTF_REFUSE_UNLESS(!data.empty()) << "an empty fill value";
      add_constant_fill_layer_v2(handle, getInputName(0).c_str(), out.c_str(), data.data(),
                                 static_cast<DATA_TYPE_T>(dtype));
    }
    return {kValueFlag};
  }

 private:
  tensorflow::DataType index_type_ = tensorflow::DT_INT32;
};

QYTF_REGISTER(Fill, Fill);

}  // namespace qy
