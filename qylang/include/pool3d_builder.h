// 3-D max and average pooling over [n, c, t, h, w] tensors in float, fp16,
// bf16 and 8- or 16-bit integers; max pooling may also give the position of
// each maximum within its volume.
#ifndef QYLANG_POOL3D_BUILDER_H_
#define QYLANG_POOL3D_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

struct Pool3dParam {
  int pad_t, pad_t_after;
  int pad_h, pad_h_after;
  int pad_w, pad_w_after;
  int stride_t, stride_h, stride_w;
  int kernel_t, kernel_h, kernel_w;
  bool is_avg_pool;
  int scale;
  int rshift;
  int avg_pooling_mode;
  int out_ceil_mode;
  int quant_mode;

  Pool3dParam() : scale(1), rshift(0), avg_pooling_mode(0), out_ceil_mode(0), quant_mode(1) {}
};

class Pool3dBuilder : public IRBuilder {
 public:
  Pool3dBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int kt,
                int kh, int kw, int pad_t_0, int pad_t_1, int pad_h_0, int pad_h_1, int pad_w_0,
                int pad_w_1, int stride_t, int stride_h, int stride_w, bool is_avg_pool,
                unsigned char scale, unsigned char rshift, int avg_pool_mode, int out_ceil_mode,
                int quant_mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  // Positions go to mask (when given) as int32.
  template <typename T, typename Acc>
  void compute(const T* input, T* output, int32* mask, bool is_int, int n, int c, int it, int ih,
               int iw, int ot, int oh, int ow);

 private:
  void output_extents(int out[3]) const;

  int kt_, kh_, kw_;
  int pad_t_0_, pad_t_1_, pad_h_0_, pad_h_1_, pad_w_0_, pad_w_1_;
  int stride_t_, stride_h_, stride_w_;
  bool is_avg_pool_;
  unsigned char scale_, rshift_;
  int avg_pool_mode_, out_ceil_mode_, quant_mode_;
};

QYLANG_API void pool3d(const Tensor& tensor_i, std::vector<Tensor*> tensor_o,
                       const Pool3dParam& param);

}  // namespace qylang

#endif  // QYLANG_POOL3D_BUILDER_H_
