// Every element of a tensor combined with one scalar (either side), the
// accumulating axpy, and the requantising multiplication of INT32 tensors by
// a DOUBLE scale.
#ifndef QYLANG_BINARY_SCALAR_BUILDER_H_
#define QYLANG_BINARY_SCALAR_BUILDER_H_

#include <vector>

#include "binary_builder.h"

namespace qylang {

template <typename T>
void compute_unifywithreverse(const T& dataA, const T& dataB, T& result, int inverse,
                              BinaryOpType op_type) {
  if (inverse == 0) {
    compute_one_element<T>(dataA, dataB, result, op_type);
  } else {
    compute_one_element<T>(dataB, dataA, result, op_type);
  }
}

class BinaryScalarBuilder : public IRBuilder {
 public:
  BinaryScalarBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                      Scalar scalar, BinaryOpType binary_op_type, int reverse);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename T>
  void eval(const T* in_data, T* out_data);
  template <typename T>
  void eval_int(const T* in_data, T* out_data);
  // INT32 times a DOUBLE scale into INT32: the requantising multiplication.
  bool is_requant_mul() const;

  BinaryOpType binary_op_type_;
  Scalar scalar_;
  int reverse_;
};

}  // namespace qylang

#endif  // QYLANG_BINARY_SCALAR_BUILDER_H_
