/*
 * Registers a binary op that hands code 10006 to its base.
 */
#include "ops/binary.h"

namespace qy {

class NotEqual : public ShapeErrorBinary {
 public:
  explicit NotEqual(const tensorflow::NodeDef& node) : ShapeErrorBinary(node, 10006) {}
};

QYTF_REGISTER(NotEqual, NotEqual);

}  // namespace qy
