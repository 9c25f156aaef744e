#include <string>
#include <unordered_map>
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

using tensorflow::DT_DOUBLE;
using tensorflow::DT_FLOAT;
using tensorflow::DT_INT32;
using tensorflow::DT_INT64;

// The binary operation code of "not equal".
constexpr int kNotEqual = 10006;

class Cast : public QYOp {
 public:
  explicit Cast(const tensorflow::NodeDef& node)
      : QYOp(node), dst_(getDataType("DstT")), src_(getDataType("SrcT")) {
    if (!tryAttr("Truncate", &truncate_).ok()) truncate_ = false;
  }
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"Truncate", genAttr<bool>(truncate_)}};
  }
  std::vector<int> addLayerInternal(void* handle) override {
    std::vector<int> shape = IN_SHAPE(0);
    const int dims = IN_DIMS(0);
    const std::string in = getInputName(0), out = getOutputName(0);
    if (dst_ == tensorflow::DT_BOOL && src_ != tensorflow::DT_BOOL) {
      // TensorFlow's bool is 1 for every non-zero value, where the
      // conversion layer would keep the values: a comparison with zero.
      // Integers are compared as floats: no non-zero integer rounds to 0.
      std::string source = in;
      if (convertDataType(src_) != DTYPE_FP32) {
        source = desc("float");
        add_dtype_convert_layer_v2(handle, shape.data(), dims, in.c_str(), source.c_str(),
                                   static_cast<DATA_TYPE_T>(convertDataType(src_)), DTYPE_FP32,
                                   static_cast<ROUND_MODE_T>(6));
      }
      add_const_binary_layer(handle, source.c_str(), shape.data(), dims, out.c_str(), 0.0f,
                             kNotEqual, 0);
      return {kValueFlag};
    }
    // Pairs the core carries in one element type.
    const bool same =
        (src_ == DT_INT32 && dst_ == DT_INT64) || (src_ == DT_INT64 && dst_ == DT_INT32) ||
        (src_ == DT_FLOAT && dst_ == DT_DOUBLE) || (src_ == DT_DOUBLE && dst_ == DT_FLOAT);
    if (same) {
      add_identity_layer(handle, in.c_str(), shape.data(), dims, out.c_str());
    } else {
      add_dtype_convert_layer_v2(handle, shape.data(), dims, in.c_str(), out.c_str(),
                                 static_cast<DATA_TYPE_T>(convertDataType(src_)),
                                 static_cast<DATA_TYPE_T>(convertDataType(dst_)),
                                 static_cast<ROUND_MODE_T>(6));
    }
    return {kValueFlag};
  }

 private:
  tensorflow::DataType dst_;
  tensorflow::DataType src_;
  bool truncate_ = false;
};

QYTF_REGISTER(Cast, Cast);

}  // namespace qy
