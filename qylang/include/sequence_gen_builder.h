// The sequence 0, 1, 2, ... in the shape that an INT32 shape tensor holds.
#ifndef QYLANG_SEQUENCE_GEN_BUILDER_H_
#define QYLANG_SEQUENCE_GEN_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class SequenceGenBuilder : public IRBuilder {
 public:
  SequenceGenBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;
};

QYLANG_API void sequence_gen(const Tensor& shape_tensor, Tensor& tensor_o);

}  // namespace qylang

#endif  // QYLANG_SEQUENCE_GEN_BUILDER_H_
