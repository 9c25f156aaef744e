// Slices of a tensor picked along one axis by a list of INT32 indices.
#ifndef QYLANG_INDEX_SELECT_BUILDER_H_
#define QYLANG_INDEX_SELECT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class IndexSelectBuilder : public IRBuilder {
 public:
  IndexSelectBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                     int dim);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  template <typename T>
  void index_select(const T* in_addr, const int* index_addr, T* out_addr, const int* input_shape,
                    int input_axes, int select_dim, int index_length, int64 in_idx, int64 out_idx,
                    int loop_idx);

 private:
  int dim_;
};

QYLANG_API void index_select(const Tensor& tensor_i, int dim, const Tensor& index,
                             Tensor& tensor_o);

}  // namespace qylang

#endif  // QYLANG_INDEX_SELECT_BUILDER_H_
