// 3-D convolution over [N, C, D, H, W] tensors in float, fp16, bf16 and
// symmetric 8-bit arithmetic, with a fixed summation order over every tap
// of the padded, dilated window.
#ifndef QYLANG_CONV3D_BUILDER_H_
#define QYLANG_CONV3D_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

struct QYLANG_API Conv3dParam {
  int groups;
  int dilation[3];  // depth, height, width
  int pad[6];       // depth front, back, height top, bottom, width left, right
  int stride[3];
  double scale;

  Conv3dParam(int groups = 1, const std::vector<int>* dilation = nullptr,
              const std::vector<int>* pad = nullptr, const std::vector<int>* stride = nullptr,
              double scale = 1.0);
};

// Shapes of a 3-D convolution on raw arrays: input [n, c, d, h, w], weight
// [oc, c / groups, kd, kh, kw], output [n, oc, od, oh, ow].
struct Conv3dShape {
  int in[5];
  int weight[5];
  int out[5];
  int groups;
  int dilation[3];
  int pad[6];
  int stride[3];
};

// The reference convolution (no bias): every tap of the zero-padded,
// dilated window takes part, channel-major and width fastest, in T's own
// arithmetic (int wraps modulo 2^32).
template <typename T>
void conv3d_reference(const T* input, const T* weight, T* output, const Conv3dShape& s);

class Conv3dBuilder : public IRBuilder {
 public:
  Conv3dBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int groups,
                int dilation_d, int dilation_h, int dilation_w, int pad_d_0, int pad_d_1,
                int pad_h_0, int pad_h_1, int pad_w_0, int pad_w_1, int stride_d, int stride_h,
                int stride_w, double scale);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  template <typename T>
  void calc(const T* input, const T* weight, const T* bias, T* out);
  template <typename T>
  void add_bias(const T* bias, T* out);

 private:
  Conv3dShape geometry() const;

  int groups;
  bool have_bias;
  int dilation_d, dilation_h, dilation_w;
  int pad_d_0, pad_d_1, pad_h_0, pad_h_1, pad_w_0, pad_w_1;
  int stride_d, stride_h, stride_w;
  double scale_;
};

QYLANG_API void conv3d(std::vector<Tensor*> inputs, Tensor& output, const Conv3dParam& param);

}  // namespace qylang

#endif  // QYLANG_CONV3D_BUILDER_H_
