// Non-maximum suppression: boxes taken by decreasing score, each dropped when
// it overlaps a box already taken by more than the threshold; the output
// lists the indices taken.
#ifndef QYLANG_NMS_BUILDER_H_
#define QYLANG_NMS_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class NmsBuilder : public IRBuilder {
 public:
  NmsBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
             const Scalar& threshold, bool stable);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  template <typename T>
  void compute(const float* box_addr, const float* score_addr, T* keep_index_addr, int64 box_num,
               float threshold, int& keep_num);
  float IOUCompute(const float* box, int i, int j);
  float IOUCal(const float* box_i, const float* box_j);

 private:
  Scalar threshold_;
  bool stable_;
};

QYLANG_API void nms(const Tensor& boxes, const Tensor& scores, const Scalar& threshold,
                    Tensor& tensor_o, bool stable);

}  // namespace qylang

#endif  // QYLANG_NMS_BUILDER_H_
