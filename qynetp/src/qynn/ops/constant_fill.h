// Converters that create a tensor filled with one value. Where the size is
// computed on the chip, a constant-fill layer follows a shape tensor at run
// time; the bases leave only the fill value to the derived class.
#ifndef QYNETP_OPS_CONSTANT_FILL_H_
#define QYNETP_OPS_CONSTANT_FILL_H_

#include <torch/script.h>

#include <cstdint>
#include <vector>

#include "qynn/framework/op.h"

namespace qy {

// One fill element: the layer copies the four bytes of the output's type.
union Element {
  int32_t i;
  float f;
};

// The size list is input 0; input 1 (the element type) never makes the
// node computed.
class constant_fill : public QYOp {
 public:
  using QYOp::QYOp;
  bool isInputConstant(size_t i) const override;
  std::vector<int> addLayerInternal() override;
  virtual void setValue(c10::ScalarType type, Element& e) const = 0;
};

// The shape of input 0, taken at run time.
class like : public QYOp {
 public:
  using QYOp::QYOp;
  std::vector<int> addLayerInternal() override;
  virtual void setValue(c10::ScalarType type, Element& e) const = 0;
};

// The size list is input 1, after a template tensor that is not read.
class new_ : public QYOp {
 public:
  using QYOp::QYOp;
  bool isInputConstant(size_t i) const override;
  std::vector<int> addLayerInternal() override;
  virtual void setValue(c10::ScalarType type, Element& e) const = 0;
};

}  // namespace qy

#endif  // QYNETP_OPS_CONSTANT_FILL_H_
