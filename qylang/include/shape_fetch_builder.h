// A strided range of a tensor's dimensions as a one-axis INT32 tensor.
#ifndef QYLANG_SHAPE_FETCH_BUILDER_H_
#define QYLANG_SHAPE_FETCH_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"

namespace qylang {

class ShapeFetchBuilder : public IRBuilder {
 public:
  ShapeFetchBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                    ShapeFetchParam param);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  ShapeFetchParam param_;
};

}  // namespace qylang

#endif  // QYLANG_SHAPE_FETCH_BUILDER_H_
