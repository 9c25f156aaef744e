// The data elements where a mask (broadcast against the data from the last
// axes) has any bit set, in row-major order of the broadcast shape: declared
// with every position when compiling, cut to the elements found when
// computing.
#ifndef QYLANG_MASKED_SELECT_BUILDER_H_
#define QYLANG_MASKED_SELECT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class MaskedSelectBuilder : public IRBuilder {
 public:
  MaskedSelectBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  // T and M: unsigned types of the data's and the mask's element widths.
  template <typename T, typename M>
  int64 masked_select();
};

QYLANG_API void masked_select(const Tensor& tensor_i, const Tensor& mask, Tensor& tensor_o);

}  // namespace qylang

#endif  // QYLANG_MASKED_SELECT_BUILDER_H_
