// Batch normalization of float32 tensors per channel (axis 1), with given
// (global) or batch statistics and an optional per-channel scale and bias.
#ifndef QYLANG_BATCH_NORM_BUILDER_H_
#define QYLANG_BATCH_NORM_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

enum NormMode { BATCH_NORM = 0, GROUP_NORM = 1 };

struct NormParam {
  float epsilon;
  bool use_global_stats;
  float scale;
  NormMode method;

  NormParam() : epsilon(1e-5f), use_global_stats(false), scale(1.0f), method(BATCH_NORM) {}
};

class BatchNormBuilder : public IRBuilder {
 public:
  BatchNormBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                   const NormParam& param);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  void Idx2List(int idx, const std::vector<int>& dims, std::vector<int>& list);
  int List2Idx(const std::vector<int>& lis, const std::vector<int>& dim);
  template <typename T>
  void calc();

 private:
  float eps_;
  float scale_;
  bool use_global_stats_;
  int n, c, outdim;
};

QYLANG_API void batch_norm(std::vector<Tensor*> inputs, std::vector<Tensor*> outputs,
                           const NormParam& param);

}  // namespace qylang

#endif  // QYLANG_BATCH_NORM_BUILDER_H_
