// A tensor shaped like another one, holding one scalar; on the chip the
// shape is read when the network runs.
#ifndef QYLANG_NUMBER_LIKE_BUILDER_H_
#define QYLANG_NUMBER_LIKE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class NumberLikeBuilder : public IRBuilder {
 public:
  NumberLikeBuilder(const std::vector<const Tensor*>& inputs, const Scalar& scalar,
                    std::vector<Tensor*>& outputs);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  Scalar scalar_;
};

QYLANG_API void number_like(const Tensor& tensor_like, const Scalar& scalar_i, Tensor& tensor_o);

}  // namespace qylang

#endif  // QYLANG_NUMBER_LIKE_BUILDER_H_
