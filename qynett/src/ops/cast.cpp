#include <string>
#include <unordered_map>
#include <vector>

#include "framework/fail.h"
#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"
#include "ops/binary.h"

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
    // The input in the core's type `to`: itself, or converted into a tensor
    // named after `tag`.
    auto input_as = [&](DATA_TYPE_T to, const char* tag) {
      const auto from = static_cast<DATA_TYPE_T>(convertDataType(src_));
      if (from == to) return in;
      const std::string converted = desc(tag);
      add_dtype_convert_layer_v2(handle, shape.data(), dims, in.c_str(), converted.c_str(), from,
                                 to, static_cast<ROUND_MODE_T>(6));
      return converted;
    };
    if (dst_ == tensorflow::DT_BOOL && src_ != tensorflow::DT_BOOL) {
      // TensorFlow's bool is 1 for every non-zero value, where the
      // conversion layer would keep the values: a comparison with zero.
      // Integers are compared as floats: no non-zero integer rounds to 0.
      const std::string source = input_as(DTYPE_FP32, "float");
      add_const_binary_layer(handle, source.c_str(), shape.data(), dims, out.c_str(), 0.0f,
                             kNotEqual, 0);
      return {kValueFlag};
    }
    const bool int_src = src_ == DT_INT32 || src_ == DT_INT64 || isNarrowInteger(src_);
    if (isNarrowInteger(dst_) && dst_ != src_ && (int_src || dst_ != tensorflow::DT_UINT8)) {
      // TensorFlow keeps the low bits of an integer cast to a narrower type.
      // A float source has no such rule (its out-of-range values are
      // undefined): only its cast to uint8 (the conversion layer's) is made.
      if (!int_src)
        QYTF_FAIL() << "a cast of " << tensorflow::DataTypeString(src_) << " data to "
                    << tensorflow::DataTypeString(dst_)
                    << " has no compiled form: cast to int32 first";
      addWrapToNarrow(handle, *this, input_as(DTYPE_INT32, "int32"), shape, dst_, out);
      return {kValueFlag};
    }
    // Pairs the core carries in one element type.
    const bool same = convertDataType(src_) == convertDataType(dst_) &&
                      (int_src || src_ == DT_FLOAT || src_ == DT_DOUBLE);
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
