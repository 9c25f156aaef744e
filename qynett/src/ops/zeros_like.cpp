/*
 * Converts a ZerosLike node through the fill shared by FillLike, handing it an int32 zero as the
 * value.
 */
#include "ops/fill_like.h"

namespace qy {

class ZerosLike : public FillLike {
 public:
  explicit ZerosLike(const tensorflow::NodeDef& node) : FillLike(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(!IS_CONST(0));
    const int32_t zero = 0;
    return addFill(handle, &zero);
  }
};

QYTF_REGISTER(ZerosLike, ZerosLike);

}  // namespace qy
