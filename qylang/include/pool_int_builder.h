// Integer 2-D pooling of 8-bit and 16-bit tensors with four independent
// pads: the rounded or scale-and-shift average, and the maximum with an
// optional output of its positions.
#ifndef QYLANG_POOL_INT_BUILDER_H_
#define QYLANG_POOL_INT_BUILDER_H_

#include <cstdint>
#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

struct PoolIntParam {
  int32_t pad_h_t = 0;
  int32_t pad_h_b = 0;
  int32_t pad_w_l = 0;
  int32_t pad_w_r = 0;
  int32_t stride_h;
  int32_t stride_w;
  int32_t kernel_h;
  int32_t kernel_w;
  bool is_avg_pool;
  int32_t scale = 1;
  int32_t rshift = 0;
  int32_t avg_pooling_mode = 0;
  int32_t out_ceil_mode = 0;
  int32_t quant_mode = 1;
};

class AvgPoolIntBuilder : public IRBuilder {
 public:
  AvgPoolIntBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int kh,
                    int kw, int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                    int stride_h, int stride_w, unsigned char scale, unsigned char rshift,
                    int avg_pool_mode, int out_ceil_mode, int quant_mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  // The ceil mode that gives an oh x ow output from an h x w input
  // without padding, or -1 when none does.
  int padded_ceil_mode(int h, int w, int oh, int ow) const;

  int32_t kh_, kw_, dh_, dw_;
  int32_t pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_;
  int32_t stride_h_, stride_w_;
  uint8_t scale_, rshift_;
  int32_t avg_pool_mode_, out_ceil_mode_, quant_mode_;
};

class PoolIntBuilder : public IRBuilder {
 public:
  PoolIntBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int kh,
                 int kw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
                 int stride_w, bool is_avg_pool, int mode, int out_ceil_mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  int32_t kh_, kw_;
  int32_t pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_;
  int32_t stride_h_, stride_w_;
  bool is_avg_pool_;
  int32_t ceil_mode_;
};

QYLANG_API void pool_int(const Tensor& tensor_i, std::vector<Tensor*> tensor_o,
                         const PoolIntParam& param);

}  // namespace qylang

#endif  // QYLANG_POOL_INT_BUILDER_H_
