// Element-by-element choice between two operands by a condition, with size-1
// axes broadcast from the leading axis and one-element constant operands;
// and the composite select that makes its condition by a comparison.
#ifndef QYLANG_CONDSELECT_BUILDER_H_
#define QYLANG_CONDSELECT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

enum SelectType : int32_t { GREATER_THAN = 0, GREATER_EQUAL = 1, UNKNOWN_SELECT_OP = 2 };

class CondselectBuilder : public IRBuilder {
 public:
  CondselectBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename T>
  void compute();
};

QYLANG_API void condition_select(const Tensor& tensor_cond, const Tensor& tensor_sel0,
                                 const Tensor& tensor_sel1, Tensor& tensor_o);
// tensor_o = (a > b) ? c : d, or >= for any select_type but GREATER_THAN.
QYLANG_API void select(const Tensor& tensor_a, const Tensor& tensor_b, const Tensor& tensor_c,
                       const Tensor& tensor_d, Tensor& tensor_o, SelectType select_type);

}  // namespace qylang

#endif  // QYLANG_CONDSELECT_BUILDER_H_
