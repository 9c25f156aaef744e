// Asymmetric 8-bit 3-D convolution into raw 32-bit accumulators, and the
// parameter record it shares with the 3-D transposed convolution.
#ifndef QYLANG_CONV3D_V2_BUILDER_H_
#define QYLANG_CONV3D_V2_BUILDER_H_

#include <vector>

#include "conv_v2_builder.h"
#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {
namespace asym {
// Carries the settings of the convolution from a caller's record to a builder that keeps them as
// separate members. Input and kernel zero points each travel as a flag, a single value and a
// vector. Geometry is only declared here, which is enough to declare a member returning it by
// value; code that defines or calls geometry() needs the full type.
struct Geometry;
}  // namespace asym
}  // namespace qylang

namespace qylang {

struct QYLANG_API Conv3DV2Param {
  int dilation_t, dilation_h, dilation_w;
  int pad_t_0, pad_t_1, pad_h_0, pad_h_1, pad_w_0, pad_w_1;
  int stride_t, stride_h, stride_w;
  int group;
  bool has_bias;
  bool is_izp_const;
  int izp_val;
  std::vector<int> izp_vec;
  bool is_kzp_const;
  int kzp_val;
  std::vector<int> kzp_vec;

  // The order is stride, pad, dilation, whereas Conv3dParam takes dilation, pad, stride; all are
  // pointers to the same vector type, so arguments copied from one to the other compile with
  // stride and dilation swapped.
  Conv3DV2Param(int group = 1, const std::vector<int>* stride = nullptr,
                const std::vector<int>* pad = nullptr, const std::vector<int>* dilation = nullptr,
                ValueParam* input_zp = nullptr, ValueParam* kernel_zp = nullptr);
};

class Conv3DV2Builder : public IRBuilder {
 public:
  // Sixteen ints stand in a row, so the compiler can't catch a misplaced one. Kernel sizes are
  // passed here because the record has none.
  Conv3DV2Builder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
                  int groups, int kd, int kh, int kw, int dilation_d, int dilation_h,
                  int dilation_w, int pad_d_0, int pad_d_1, int pad_h_0, int pad_h_1, int pad_w_0,
                  int pad_w_1, int stride_d, int stride_h, int stride_w, bool has_bias,
                  bool is_izp_const, int izp_val, const std::vector<int>& izp_vec,
                  bool is_kzp_const, int kzp_val, const std::vector<int>& kzp_vec);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  void expand_zero_points();
  asym::Geometry geometry() const;

  int groups_, kd_, kh_, kw_;
  int dilation_d_, dilation_h_, dilation_w_;
  int pad_d_0_, pad_d_1_, pad_h_0_, pad_h_1_, pad_w_0_, pad_w_1_;
  int stride_d_, stride_h_, stride_w_;
  bool has_bias_, is_izp_const_, is_kzp_const_;
  int kzp_val_, izp_val_;
  std::vector<int> izp_vec_, kzp_vec_;
};

QYLANG_API void conv3d_v2(const std::vector<Tensor*>& inputs, Tensor& output,
                          const Conv3DV2Param& param);

}  // namespace qylang

#endif  // QYLANG_CONV3D_V2_BUILDER_H_
