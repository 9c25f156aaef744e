// Every element limited to the closed range of two scalar bounds: a maximum
// with the lower bound, then a minimum with the upper one, on the chip.
#ifndef QYLANG_CLAMP_BUILDER_H_
#define QYLANG_CLAMP_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class ClampBuilder : public IRBuilder {
 public:
  ClampBuilder(const std::vector<const Tensor*>& inputs, const Scalar& min, const Scalar& max,
               std::vector<Tensor*>& outputs);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  float get_scalar_val(Scalar& s, DataType dtype);

 private:
  template <typename T>
  void compute();

  Scalar min_;
  Scalar max_;
};

QYLANG_API void clamp(const Tensor& tensor_i, const Scalar& min, const Scalar& max,
                      Tensor& tensor_o);

}  // namespace qylang

#endif  // QYLANG_CLAMP_BUILDER_H_
