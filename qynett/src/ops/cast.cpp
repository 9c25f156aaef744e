#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

using tensorflow::DT_DOUBLE;
using tensorflow::DT_FLOAT;
using tensorflow::DT_INT32;
using tensorflow::DT_INT64;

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
    // TensorFlow's bool is 1 for every non-zero value; the conversion layer
    // carries bool in a float or integer element and would keep the values.
    if (dst_ == tensorflow::DT_BOOL && src_ != tensorflow::DT_BOOL)
      QYTF_FAIL() << "a cast of " << tensorflow::DataTypeString(src_)
                  << " data to bool has no compiled form (the conversion layer would keep "
                     "the values where TensorFlow writes 1 for every non-zero one): compare "
                     "with zero instead (tf.not_equal)";
    std::vector<int> shape = IN_SHAPE(0);
    const int dims = IN_DIMS(0);
    const std::string in = getInputName(0), out = getOutputName(0);
    // Pairs the core carries in one element type.
    const bool same = (src_ == DT_INT32 && dst_ == DT_INT64) ||
                      (src_ == DT_INT64 && dst_ == DT_INT32) ||
                      (src_ == DT_FLOAT && dst_ == DT_DOUBLE) ||
                      (src_ == DT_DOUBLE && dst_ == DT_FLOAT);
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
