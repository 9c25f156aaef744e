// 3-D transposed convolution: float, fp16 and bf16 tensors, or asymmetric
// 8-bit ones into raw 32-bit sums (the 2-D asymmetric form with a depth
// axis).
#ifndef QYLANG_DECONV3D_BUILDER_H_
#define QYLANG_DECONV3D_BUILDER_H_

#include <vector>

#include "conv3d_v2_builder.h"
#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class Deconv3DBuilder : public IRBuilder {
 public:
  Deconv3DBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                  int groups, int kt, int kh, int kw, int dt, int dh, int dw, int pad_t_0,
                  int pad_t_1, int pad_h_0, int pad_h_1, int pad_w_0, int pad_w_1, int stride_t,
                  int stride_h, int stride_w, bool has_bias, bool is_izp_const, int izp_val,
                  const std::vector<int>& izp_vec, bool is_kzp_const, int kzp_val,
                  const std::vector<int>& kzp_vec);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename T>
  void calc_float();

  int groups_, kt_, kh_, kw_, dt_, dh_, dw_;
  int pad_t_0_, pad_t_1_, pad_h_0_, pad_h_1_, pad_w_0_, pad_w_1_;
  int stride_t_, stride_h_, stride_w_;
  bool has_bias_, is_izp_const_, is_kzp_const_;
  int kzp_val_, izp_val_;
  std::vector<int> izp_vec_, kzp_vec_;
};

QYLANG_API void deconv3d(const std::vector<Tensor*>& inputs, Tensor& output,
                         const Conv3DV2Param& param);

}  // namespace qylang

#endif  // QYLANG_DECONV3D_BUILDER_H_
