// Data moved along the channel axis by a number of positions, zero-filled or
// rotating.
#ifndef QYLANG_SHIFT_BUILDER_H_
#define QYLANG_SHIFT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

enum ChannelShiftType : int32_t {
  CH_SHIFT_L = 0,
  CH_SHIFT_R = 1,
  CH_SHIFT_CL = 2,
  CH_SHIFT_CR = 3
};

class ShiftBuilder : public IRBuilder {
 public:
  ShiftBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
               int shift_dir, int shift_num, int axis);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  // Elements are moved as they are, in their own width.
  template <typename T>
  void compute(const T* in_addr, T* out_addr, const int* input_shape, int input_axes, int axis,
               int shift_dir, int shift_num, int in_idx, int out_idx, int loop_idx);

 private:
  const int shift_dir_;
  const int shift_num_;
  const int axis_;
};

QYLANG_API void lshift(const Tensor& tensor_i, Tensor& tensor_o, int num, int axis);
QYLANG_API void rshift(const Tensor& tensor_i, Tensor& tensor_o, int num, int axis);
QYLANG_API void clshift(const Tensor& tensor_i, Tensor& tensor_o, int num, int axis);
QYLANG_API void crshift(const Tensor& tensor_i, Tensor& tensor_o, int num, int axis);

}  // namespace qylang

#endif  // QYLANG_SHIFT_BUILDER_H_
