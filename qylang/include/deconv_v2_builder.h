// Asymmetric 8-bit 2-D transposed convolution into raw 32-bit sums: input
// and kernel zero points (one constant or one per input channel) are
// subtracted exactly, nothing is requantised.
#ifndef QYLANG_DECONV_V2_BUILDER_H_
#define QYLANG_DECONV_V2_BUILDER_H_

#include <vector>

#include "conv_v2_builder.h"
#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class DeconvV2Builder : public IRBuilder {
 public:
  DeconvV2Builder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                  int groups, int kh, int kw, int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l,
                  int pad_w_r, int stride_h, int stride_w, bool has_bias, bool is_izp_const,
                  int izp_val, const std::vector<int>& izp_vec, bool is_kzp_const, int kzp_val,
                  const std::vector<int>& kzp_vec);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  int groups_, kh_, kw_, dh_, dw_;
  int pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_;
  int stride_h_, stride_w_;
  bool has_bias_, is_izp_const_, is_kzp_const_;
  int kzp_val_, izp_val_;
  std::vector<int> izp_vec_, kzp_vec_;
};

QYLANG_API void deconv_v2(const std::vector<Tensor*>& inputs, Tensor& output,
                          const ConvV2Param& param);

}  // namespace qylang

#endif  // QYLANG_DECONV_V2_BUILDER_H_
