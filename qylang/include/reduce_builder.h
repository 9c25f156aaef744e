// Reductions over a list of axes (mean, sum, maximum, minimum, product, all,
// any, L2 norm): one full-reduction layer when compiling, the host reference
// in float, fp16 or int32 when computing.
#ifndef QYLANG_REDUCE_BUILDER_H_
#define QYLANG_REDUCE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class ReduceBuilder : public IRBuilder {
 public:
  ReduceBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                ReduceParam reduce_param);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  // Row-major offset of index in shape, skipping the first count axes of
  // list.
  static int64 tensor_offset(const std::vector<int>& shape, const std::vector<int>& index,
                             int count = 0, const int* list = nullptr);
  // Advances index in row-major order; false once every axis has wrapped.
  static bool next_input_index(const std::vector<int>& shape, std::vector<int>& index);

  template <typename T>
  void compute(const Tensor& input, const Tensor& output, const T* in, T* out, T init_value,
               const int* axis_list, int axis_num, ReduceMethodType method);

 private:
  ReduceParam reduce_param_;
};

}  // namespace qylang

#endif  // QYLANG_REDUCE_BUILDER_H_
