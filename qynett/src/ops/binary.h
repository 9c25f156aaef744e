// qy::Binary: the two-operand element-wise converters, one broadcast binary
// layer each; the members only choose the operation code.
#ifndef QYNETT_OPS_BINARY_H_
#define QYNETT_OPS_BINARY_H_

#include "framework/op.h"

namespace qy {

class Binary : public QYOp {
 public:
  Binary(const tensorflow::NodeDef& node, int op) : QYOp(node), op_(op) {}
  std::vector<int> addLayerInternal(void* handle) override;

 protected:
  int op_;
};

// A member of op type `cls` with operation code `code`.
#define QYTF_BINARY_MEMBER(cls, code)                                        \
  class cls : public Binary {                                                \
   public:                                                                   \
    explicit cls(const tensorflow::NodeDef& node) : Binary(node, code) {}   \
  };                                                                         \
  QYTF_REGISTER(cls, cls)

}  // namespace qy

#endif  // QYNETT_OPS_BINARY_H_
