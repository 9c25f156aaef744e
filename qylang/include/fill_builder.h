// A tensor of a given shape holding one scalar: a constant of the compiled
// network.
#ifndef QYLANG_FILL_BUILDER_H_
#define QYLANG_FILL_BUILDER_H_

#include <cstdint>
#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class FillBuilder : public IRBuilder {
 public:
  FillBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
              const std::vector<int>& shape, const Scalar& fill_val);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  int get_datatype_size(DataType dtype);

 private:
  template <int Size>
  void calc_by_size(void* dst, int64 count);

  std::vector<int> shape_;
  Scalar fill_val_;
  uint32_t value_32bits = 0;
};

QYLANG_API void fill(const std::vector<int>& shape, const Scalar& fill_val, Tensor& tensor_o);

}  // namespace qylang

#endif  // QYLANG_FILL_BUILDER_H_
