// qy::BasePad: one padding layer; the members give the mode and fill value.
#ifndef QYNETT_OPS_BASE_PAD_H_
#define QYNETT_OPS_BASE_PAD_H_

#include "framework/op.h"

namespace qy {

class BasePad : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal(void* handle) override;
  // 0 constant, 1 reflect, 2 symmetric.
  virtual int getMethod() const = 0;
  virtual float getValue() const { return 0.0f; }
};

}  // namespace qy

#endif  // QYNETT_OPS_BASE_PAD_H_
