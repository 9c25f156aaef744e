// 2-D transposed convolution of float, fp16, bf16 and symmetric integer
// tensors: the host turns it into a convolution of the zero-inserted input
// with the rotated, channel-swapped kernel.
#ifndef QYLANG_DECONV_BUILDER_H_
#define QYLANG_DECONV_BUILDER_H_

#include <string>
#include <vector>

#include "conv_builder.h"
#include "ir_builder.h"
#include "quantize.h"
#include "qylang_export.h"

namespace qylang {

class DeconvBuilder : public IRBuilder {
 public:
  DeconvBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int groups,
                int kh, int kw, int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                int stride_h, int stride_w, float scale, QCalMode mode);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  template <typename T>
  void calc(bool is_quant);

 private:
  // The largest magnitude an output sum of the integer form can reach.
  long long sum_bound() const;
  // The same over the 8-bit parts the INT32 sums are built of; with
  // `one_pair`, the largest sum of a single pair of parts (the bias in the
  // last pair's).
  long long parts_sum_bound(bool one_pair = false) const;
  bool int32_sums() const;
  void int32_sums_into_output();
  void scale_into_output(const std::string& f_name);

  int groups_;
  int have_bias_;
  int kh_, kw_, dh_, dw_;
  int pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_;
  int stride_h_, stride_w_;
  float scale_;
  QCalMode quantize_mode_;
};

// Rotates a rows x cols plane by 180 degrees in place.
template <typename T>
void FlipData(T* data, int rows, int cols);

QYLANG_API void deconv(std::vector<Tensor*> tensor_i, Tensor& tensor_o, ConvParam param);

}  // namespace qylang

#endif  // QYLANG_DECONV_BUILDER_H_
