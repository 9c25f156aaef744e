// AND, OR and XOR of two tensors (size-1 axes broadcast) or of a tensor and
// a constant of its own type.
#ifndef QYLANG_BITWISE_BUILDER_H_
#define QYLANG_BITWISE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

enum BitwiseType : int32_t { BITWISE_AND = 7, BITWISE_OR = 8, BITWISE_XOR = 9 };

class BitwiseBuilder : public IRBuilder {
 public:
  BitwiseBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                 BitwiseType type);
  BitwiseBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                 BitwiseType type, Scalar const_input);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  int compute(int a, int b);

 private:
  template <typename T>
  void combine();
  // The constant operand's bit pattern in the tensor's element width,
  // widened as the core takes it.
  uint32_t const_bits() const;

  BitwiseType type_;
  Scalar const_input_;
};

QYLANG_API void bit_and(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void bit_or(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void bit_xor(const Tensor& tensor_i0, const Tensor& tensor_i1, Tensor& tensor_o);
QYLANG_API void bit_ands(const Tensor& tensor_i, const Scalar& scalar_i, Tensor& tensor_o);
QYLANG_API void bit_ors(const Tensor& tensor_i, const Scalar& scalar_i, Tensor& tensor_o);
QYLANG_API void bit_xors(const Tensor& tensor_i, const Scalar& scalar_i, Tensor& tensor_o);

}  // namespace qylang

#endif  // QYLANG_BITWISE_BUILDER_H_
