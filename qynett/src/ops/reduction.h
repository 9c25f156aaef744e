// qy::Reduction: one full-reduction layer over constant axes.
#ifndef QYNETT_OPS_REDUCTION_H_
#define QYNETT_OPS_REDUCTION_H_

#include <vector>

#include "framework/op.h"

namespace qy {

// Base of the reduction converters, which differ only in the method code they pass. Integer data
// takes addIntegerReduction; other data goes to the chip's reduce layer.
class Reduction : public QYOp {
 public:
  Reduction(const tensorflow::NodeDef& node, int method) : QYOp(node), method_(method) {
    getAttr("keep_dims", &keep_dims_);
  }
  std::vector<int> addLayerInternal(void* handle) override;

 protected:
  // A reduction of integer data, as element-wise int32 layers.
  std::vector<int> addIntegerReduction(void* handle, std::vector<int> axes, std::vector<int> shape);

  // 0 mean, 1 sum, 2 maximum, 3 minimum, 4 product; the reduce layer receives the same number.
  int method_;
  bool keep_dims_ = false;
};

// Defines and registers a converter for one method code. The caller supplies the closing
// semicolon.
#define QYTF_REDUCTION_MEMBER(cls, code)                                        \
  class cls : public Reduction {                                                \
   public:                                                                      \
    explicit cls(const tensorflow::NodeDef& node) : Reduction(node, code) {}   \
  };                                                                            \
  QYTF_REGISTER(cls, cls)

}  // namespace qy

#endif  // QYNETT_OPS_REDUCTION_H_
