#include "ops/binary.h"

namespace qy {

class Equal : public Binary {
 public:
  explicit Equal(const tensorflow::NodeDef& node) : Binary(node, 10005) {
    if (!tryAttr("incompatible_shape_error", &incompatible_shape_error_).ok())
      incompatible_shape_error_ = true;
  }
  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    return {{"incompatible_shape_error", genAttr<bool>(incompatible_shape_error_)}};
  }

 private:
  bool incompatible_shape_error_ = true;
};

QYTF_REGISTER(Equal, Equal);

}  // namespace qy
