// A whole tensor repeated along its axes by per-axis counts (a tile).
#ifndef QYLANG_BROADCAST_BUILDER_H_
#define QYLANG_BROADCAST_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class BroadcastBuilder : public IRBuilder {
 public:
  BroadcastBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                   std::vector<int> times);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename T>
  void compute();

  std::vector<int> times_;
};

QYLANG_API void broadcast(const Tensor& tensor_i, Tensor& tensor_o, std::vector<int> times);

}  // namespace qylang

#endif  // QYLANG_BROADCAST_BUILDER_H_
