/*
 * Gives addFill a pointer to a one, after checking that the input is not constant and has one of
 * four types.
 */
#include "ops/fill_like.h"

namespace qy {

using tensorflow::DT_DOUBLE;
using tensorflow::DT_FLOAT;
using tensorflow::DT_INT32;
using tensorflow::DT_INT64;

class OnesLike : public FillLike {
 public:
  explicit OnesLike(const tensorflow::NodeDef& node) : FillLike(node) {}
  std::vector<int> addLayerInternal(void* handle) override {
    QYTF_CHECK(!IS_CONST(0));
    QYTF_CHECK(t_ == DT_INT32 || t_ == DT_INT64 || t_ == DT_FLOAT || t_ == DT_DOUBLE);
    // Int64 also uses the 32-bit one and double the float one, so the pointer addresses four
    // bytes.
    const bool integer = t_ == DT_INT32 || t_ == DT_INT64;
    const int32_t int_one = 1;
    const float float_one = 1.0f;
    return addFill(handle, integer ? static_cast<const void*>(&int_one) : &float_one);
  }
};

QYTF_REGISTER(OnesLike, OnesLike);

}  // namespace qy
