// The number of image elements each 2-D pooling window covers, from the
// image's shape alone: the divisor of an average that does not count
// padding. Host only; a program builds it itself.
#ifndef QYLANG_POOL_FILTER_COUNT_BUILDER_H_
#define QYLANG_POOL_FILTER_COUNT_BUILDER_H_

#include <cstdint>
#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class QYLANG_API PoolFilterCountBuilder : public IRBuilder {
 public:
  PoolFilterCountBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                         int kh, int kw, int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l,
                         int pad_w_r, int stride_h, int stride_w)
      : IRBuilder(inputs, outputs),
        kh_(kh),
        kw_(kw),
        dh_(dh),
        dw_(dw),
        pad_h_t_(pad_h_t),
        pad_h_b_(pad_h_b),
        pad_w_l_(pad_w_l),
        pad_w_r_(pad_w_r),
        stride_h_(stride_h),
        stride_w_(stride_w) {}

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  void image_size(int* ih, int* iw) const;

  int32_t kh_, kw_, dh_, dw_;
  int32_t pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_;
  int32_t stride_h_, stride_w_;
};

}  // namespace qylang

#endif  // QYLANG_POOL_FILTER_COUNT_BUILDER_H_
