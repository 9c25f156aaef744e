// The coordinates of the non-zero elements of a FLOAT32 tensor, one INT32 row
// per element: declared with one row per input element when compiling, cut
// to the rows found when computing.
#ifndef QYLANG_WHERE_BUILDER_H_
#define QYLANG_WHERE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class WhereBuilder : public IRBuilder {
 public:
  WhereBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;
};

QYLANG_API void where(const Tensor& tensor_i, Tensor& tensor_o);

}  // namespace qylang

#endif  // QYLANG_WHERE_BUILDER_H_
