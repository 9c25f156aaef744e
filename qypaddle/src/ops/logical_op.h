// The logical operators and the comparisons: one broadcast binary layer of
// X and Y each, with Y given trailing unit dimensions by the axis rule of
// the element-wise operators. Booleans are 0/1 floats in the core.
#ifndef QYPADDLE_OPS_LOGICAL_OP_H_
#define QYPADDLE_OPS_LOGICAL_OP_H_

#include <memory>
#include <vector>

#include "framework/op.h"

namespace qy {

class logical_op : public QYOp {
 public:
  logical_op(const std::unique_ptr<pd::OperatorBase>& op, int code, bool is_logical)
      : QYOp(op), code_(code), is_logical_(is_logical) {}

 protected:
  std::vector<int> addLayerInternal(void* handle) override;

 private:
  int code_;
  bool is_logical_;
};

}  // namespace qy

#endif  // QYPADDLE_OPS_LOGICAL_OP_H_
