// Strided slice: per axis a start, an end (not included) and a step, with
// optional begin and end masks; the lists come as integers or, in the
// tensor form, from three INT32 tensors.
#ifndef QYLANG_EXTRACT_BUILDER_H_
#define QYLANG_EXTRACT_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_shape.h"
#include "qylang_export.h"

namespace qylang {

class QYLANG_API ExtractBuilder : public IRBuilder {
 public:
  ExtractBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                 std::vector<int> start, std::vector<int> end, std::vector<int> stride,
                 std::vector<int> mask);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  bool begin_masked(int axis) const;
  bool end_masked(int axis) const;

  std::vector<int> start_;
  std::vector<int> end_;
  std::vector<int> stride_;
  std::vector<int> mask_;
};

}  // namespace qylang

#endif  // QYLANG_EXTRACT_BUILDER_H_
