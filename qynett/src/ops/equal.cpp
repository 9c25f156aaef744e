/*
 * Registers Equal as a ShapeErrorBinary with code 10005.
 */
#include "ops/binary.h"

namespace qy {

class Equal : public ShapeErrorBinary {
 public:
  explicit Equal(const tensorflow::NodeDef& node) : ShapeErrorBinary(node, 10005) {}
};

QYTF_REGISTER(Equal, Equal);

}  // namespace qy
