// The element type PyTorch computes a node in: an integer or boolean operand
// of a float operation (sqrt, true division, float arithmetic) is computed
// as a float, a comparison compares in its operands' common type, and a
// boolean added to integers counts as an integer. The chip computes in its
// operands' own types, so the converted operands must be made that type
// first, or sqrt(128) comes out 11.
#ifndef QYNETP_FRAMEWORK_TYPE_PROMOTION_H_
#define QYNETP_FRAMEWORK_TYPE_PROMOTION_H_

#include <torch/script.h>

#include <vector>

namespace qy {

struct OperandPromotion {
  // The inputs that take part in the computation, and the type they are
  // computed in.
  std::vector<size_t> operands;
  c10::ScalarType type = c10::ScalarType::Undefined;
};

// The type of output k: the traced graph's record where it holds one, else
// the type of the value the node run gave (`reference`, may be null).
c10::optional<c10::ScalarType> resultScalarType(const torch::jit::Node& node, size_t k,
                                                const c10::IValue* reference);

// The operands of `node` and the type PyTorch computes them in, by
// torch.result_type's rules (bool < integer < float; dimensioned tensors
// over zero-dim ones over numbers; float functions and true division make
// integers the default float type). `inputs` are the node's input values,
// `output` its first reference output. False for a node that computes no
// element-wise result of its operands (indices, masks and sizes keep their
// types).
bool operandPromotion(const torch::jit::Node& node, const std::vector<const c10::IValue*>& inputs,
                      const c10::IValue* output, OperandPromotion& promotion);

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_TYPE_PROMOTION_H_
