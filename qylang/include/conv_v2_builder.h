// Asymmetric 8-bit convolution into raw 32-bit accumulators: zero points
// (one constant or one per input channel) are subtracted exactly, nothing is
// requantised.
#ifndef QYLANG_CONV_V2_BUILDER_H_
#define QYLANG_CONV_V2_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

struct ValueParam {
  bool is_per_channel;
  std::vector<int> vector;
  int value;

  ValueParam(const int value) : is_per_channel(false), value(value) {}
  ValueParam(const std::vector<int>* p_vector)
      : is_per_channel(true), vector(*p_vector), value(0) {}
};

struct QYLANG_API ConvV2Param {
  int dh;
  int dw;
  int pad_h_t;
  int pad_h_b;
  int pad_w_l;
  int pad_w_r;
  int stride_h;
  int stride_w;
  int group;
  bool has_bias;
  bool is_izp_const;
  int izp_val;
  std::vector<int> izp_vec;
  bool is_kzp_const;
  int kzp_val;
  std::vector<int> kzp_vec;

  ConvV2Param(int groups = 1, const std::vector<int>* p_stride = nullptr,
              const std::vector<int>* p_pad = nullptr, const std::vector<int>* p_dilation = nullptr,
              ValueParam* input_zp = nullptr, ValueParam* kernel_zp = nullptr);
};

class ConvV2Builder : public IRBuilder {
 public:
  ConvV2Builder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int groups,
                int kh, int kw, int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                int stride_h, int stride_w, bool has_bias, bool is_izp_const, int izp_val,
                const std::vector<int>& izp_vec, bool is_kzp_const, int kzp_val,
                const std::vector<int>& kzp_vec);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  void expand_zero_points();

  int groups_, kh_, kw_, dh_, dw_;
  int pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_;
  int stride_h_, stride_w_;
  bool has_bias_, is_izp_const_, is_kzp_const_;
  int kzp_val_, izp_val_;
  std::vector<int> izp_vec_, kzp_vec_;
};

QYLANG_API void conv_v2(const std::vector<Tensor*>& inputs, Tensor& output,
                        const ConvV2Param& param);

}  // namespace qylang

#endif  // QYLANG_CONV_V2_BUILDER_H_
