// 2-D convolution of float, fp16, bf16 and 8-bit quantised tensors, with
// groups, dilation, asymmetric padding and an optional bias.
#ifndef QYLANG_CONV_BUILDER_H_
#define QYLANG_CONV_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "quantize.h"
#include "qylang_export.h"

namespace qylang {

// Describes a 2-D convolution in one record and declares the builder that holds the same settings
// as members. The record has no kernel size, so kh and kw reach the builder as arguments of their
// own. The builder's compute() takes no arguments, while its static overload is given tensors and
// settings explicitly and can run without a builder object.
struct ConvParam {
  int dh;
  int dw;
  int pad_h_t;
  int pad_h_b;
  int pad_w_l;
  int pad_w_r;
  int stride_h;
  int stride_w;
  int is_tf_same_pad;
  double scale;
  int groups;
  QCalMode mode;
  int left_zero_point;
  int right_zero_point;
  int output_zero_point;

  // Sets only the fields listed; a caller using this form assigns dilation, padding, stride and
  // is_tf_same_pad before the record is read.
  ConvParam()
      : scale(1.0),
        groups(1),
        mode(LowPrecisionSymmetric),
        left_zero_point(0),
        right_zero_point(0),
        output_zero_point(0) {}
  // scale comes before groups, and an int converts to double silently: ConvParam(1, 1, 0, 0, 0, 0,
  // 1, 1, 4) means scale 4.0 with one group. is_tf_same_pad starts at 0 and can only be changed by
  // assigning the field afterwards.
  ConvParam(int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
            int stride_w, double scale = 1.0, int groups = 1, QCalMode mode = LowPrecisionSymmetric,
            int left_zero_point = 0, int right_zero_point = 0, int output_zero_point = 0)
      : dh(dh),
        dw(dw),
        pad_h_t(pad_h_t),
        pad_h_b(pad_h_b),
        pad_w_l(pad_w_l),
        pad_w_r(pad_w_r),
        stride_h(stride_h),
        stride_w(stride_w),
        is_tf_same_pad(0),
        scale(scale),
        groups(groups),
        mode(mode),
        left_zero_point(left_zero_point),
        right_zero_point(right_zero_point),
        output_zero_point(output_zero_point) {}
};

class ConvBuilder : public IRBuilder {
 public:
  ConvBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs, int groups,
              int kh, int kw, int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
              int stride_h, int stride_w, double scale, QCalMode mode, int left_zero_point,
              int right_zero_point, int output_zero_point, bool is_tf_same_pad);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

  // The host reference on explicit tensors; the two first zero points are
  // offsets to add (the negated zero points), the output's is the zero point.
  static void compute(const Tensor& tensor_i, const Tensor& tensor_w, const Tensor& tensor_b,
                      Tensor& tensor_o, bool have_bias, int kh, int kw, int dh, int dw, int pad_h_t,
                      int pad_h_b, int pad_w_l, int pad_w_r, int stride_h, int stride_w, int group,
                      double scale, QCalMode mode, int left_zero_point, int right_zero_point,
                      int output_zero_point);

 private:
  int groups_;
  bool have_bias_;
  int kh_, kw_, dh_, dw_;
  int pad_h_t_, pad_h_b_, pad_w_l_, pad_w_r_;
  int stride_h_, stride_w_;
  double scale_;
  QCalMode mode_;
  // For the static compute, a left zero point of 128 is passed as -128, but an output zero point
  // of 128 stays 128.
  int left_zero_point_, right_zero_point_, output_zero_point_;
  bool is_tf_same_pad;
};

QYLANG_API void conv(std::vector<Tensor*> tensor_i, Tensor& tensor_o, ConvParam param);

}  // namespace qylang

#endif  // QYLANG_CONV_BUILDER_H_
