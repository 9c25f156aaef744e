// qy::BaseRelu: the clamped ReLU shared by Relu and Relu6.
#ifndef QYNETT_OPS_BASE_RELU_H_
#define QYNETT_OPS_BASE_RELU_H_

#include "framework/op.h"

namespace qy {

class BaseRelu : public QYOp {
 public:
  explicit BaseRelu(const tensorflow::NodeDef& node) : QYOp(node), t_(getDataType("T")) {}
  std::vector<int> addLayerInternal(void* handle) override;
  // The upper limit of the layer; -1 leaves it open.
  virtual float getAlpha() const = 0;

 protected:
  tensorflow::DataType t_;
};

}  // namespace qy

#endif  // QYNETT_OPS_BASE_RELU_H_
