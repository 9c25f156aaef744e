// Arg-max and arg-min along one axis, with the extreme values as an optional
// first output: an arg (or min-max) layer when compiling, followed by a
// static reshape when the axis is dropped.
#ifndef QYLANG_ARG_BUILDER_H_
#define QYLANG_ARG_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_elementwise.h"

namespace qylang {

class ArgBuilder : public IRBuilder {
 public:
  ArgBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
             ArgParam arg_param);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  // Stores value at element index of buffer in dtype (FLOAT32, INT8, UINT8,
  // INT32, UINT32; any other type logs and stores nothing).
  static void set_value(void* buffer, int index, DataType dtype, float value);

  template <typename T>
  void compute(const T* input);

 private:
  ArgParam arg_param_;
};

}  // namespace qylang

#endif  // QYLANG_ARG_BUILDER_H_
