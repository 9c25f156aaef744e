// Shared pieces of the asymmetric 8-bit convolution family (2-D and 3-D,
// forward and transposed): widening, the zero-point checks, the sign rule of
// the 32-bit result, and the transposed convolution's scatter and bias fold.
// A 2-D operand is the 3-D one with a depth of 1.
#ifndef QYLANG_SRC_ASYM_QUANT_COMMON_H_
#define QYLANG_SRC_ASYM_QUANT_COMMON_H_

#include <vector>

#include "conv_v2_builder.h"
#include "fatal.h"
#include "tensor.h"

namespace qylang {
namespace asym {

// A parameter record's zero point from a constant or per-channel value
// (left as it is when none is given).
void take_zero_point(const ValueParam* zp, bool* is_const, int* value, std::vector<int>* vec);

// Element i of an INT8 (sign-extended) or UINT8 (zero-extended) tensor.
int32 widened8(const Tensor& t, int64 i);
// Element i of an INT32 (sign-extended) or UINT32 (zero-extended) bias.
int64 widened_bias(const Tensor& t, int64 i);
int32 low32(int64 v);

// The zero points' counts and ranges against the operand types.
void check_zero_points(const Tensor& input, const Tensor& weight, bool is_izp_const, int izp_val,
                       const std::vector<int>& izp_vec, bool is_kzp_const, int kzp_val,
                       const std::vector<int>& kzp_vec);
// Whether the 32-bit result is signed (INT32) rather than UINT32.
bool result_signed(const Tensor& input, const Tensor& weight, const Tensor* bias, bool is_izp_const,
                   int izp_val, bool is_kzp_const, int kzp_val);
// The output holds INT32 for a signed result, UINT32 for an unsigned one.
void check_result_type(const Tensor& output, bool is_signed);

// The zero points as one entry per input channel: a constant one is
// expanded into ic copies, a per-channel one is kept.
void expand_zero_points(int ic, bool is_izp_const, int izp_val, std::vector<int>* izp_vec,
                        bool is_kzp_const, int kzp_val, std::vector<int>* kzp_vec);

// Depth, height and width of a convolution or transposed convolution; a 2-D
// one has depth extents 1, stride 1 and no depth padding.
struct Geometry {
  int groups;
  int k[3];     // kernel t, h, w
  int dil[3];   // dilation
  int pad0[3];  // leading pads (the trailing ones act through the output size)
  int stride[3];
};

// A 2-D convolution's geometry (leading pads top and left).
Geometry planar_geometry(int groups, int kh, int kw, int dh, int dw, int pad_top, int pad_left,
                         int stride_h, int stride_w);

// The exact transposed convolution of (input - izp) and (weight - kzp) plus
// the bias, wrapped to 32 bits. Input [n, ic, (t,) h, w], weight
// [ic, oc / groups, (kt,) kh, kw], output shaped already.
void deconv_compute(const Tensor& input, const Tensor& weight, const Tensor* bias, Tensor& output,
                    const Geometry& g, const std::vector<int>& izp, const std::vector<int>& kzp);

// The exact convolution of (input - izp) and (weight - kzp) plus the bias,
// wrapped to 32 bits; taps outside the input are skipped (padding with the
// zero point). Weight [oc, ic / groups, (kt,) kh, kw].
void conv_compute(const Tensor& input, const Tensor& weight, const Tensor* bias, Tensor& output,
                  const Geometry& g, const std::vector<int>& izp, const std::vector<int>& kzp);

// The bias the chip adds: the given bias (or zeros) minus, when fold, the
// input zero point's share of every tap, one entry per output channel. The
// weight is laid out for a convolution, or for a transposed one.
std::vector<int32> folded_bias(const Tensor& weight, const Tensor* bias, int oc, const Geometry& g,
                               const std::vector<int>& izp, const std::vector<int>& kzp, bool fold,
                               bool transposed);

}  // namespace asym
}  // namespace qylang

// The pre_build checks the 2-D forward and transposed forms share, expanded
// in the builder so that a failure names the builder's source and prints the
// condition as written there. Between the two halves each form checks its
// own kernel layout; oc is the output channel count a bias must hold.
#define QYLANG_ASYM_CONV2D_CHECK_WINDOW()                \
  QYLANG_CHECK(inputs_[0] != outputs_[0]);               \
  QYLANG_CHECK(inputs_.size() == (has_bias_ ? 3u : 2u)); \
  QYLANG_CHECK_GT(kh_, 0);                               \
  QYLANG_CHECK_GT(kw_, 0);                               \
  QYLANG_CHECK_GT(stride_h_, 0);                         \
  QYLANG_CHECK_GT(stride_w_, 0);                         \
  QYLANG_CHECK_GE(pad_h_t_, 0);                          \
  QYLANG_CHECK_GE(pad_h_b_, 0);                          \
  QYLANG_CHECK_GE(pad_w_l_, 0);                          \
  QYLANG_CHECK_GE(pad_w_r_, 0);                          \
  QYLANG_CHECK_GE(groups_, 0);                           \
  QYLANG_CHECK(groups_ > 0);                             \
  QYLANG_CHECK(inputs_[0]->num_axes() == 4);             \
  QYLANG_CHECK(inputs_[1]->num_axes() == 4);             \
  QYLANG_CHECK(inputs_[0]->channel() % groups_ == 0)

#define QYLANG_ASYM_CONV2D_CHECK_OPERANDS(oc)                                            \
  QYLANG_CHECK(inputs_[0]->get_dtype() == INT8 || inputs_[0]->get_dtype() == UINT8);     \
  QYLANG_CHECK(inputs_[1]->get_dtype() == INT8 || inputs_[1]->get_dtype() == UINT8);     \
  if (has_bias_) {                                                                       \
    QYLANG_CHECK(inputs_[2]->get_dtype() == INT32 || inputs_[2]->get_dtype() == UINT32); \
    if (inputs_[2]->num_axes() == 1) {                                                   \
      QYLANG_CHECK(inputs_[2]->shape()[0] == oc);                                        \
    } else if (inputs_[2]->num_axes() == 4) {                                            \
      QYLANG_CHECK(inputs_[2]->shape()[1] == oc);                                        \
      QYLANG_CHECK(inputs_[2]->count() == oc);                                           \
    } else {                                                                             \
      QYLANG_CHECK(0);                                                                   \
    }                                                                                    \
  }                                                                                      \
  asym::check_zero_points(*inputs_[0], *inputs_[1], is_izp_const_, izp_val_, izp_vec_,   \
                          is_kzp_const_, kzp_val_, kzp_vec_);                            \
  asym::check_result_type(                                                               \
      *outputs_[0],                                                                      \
      asym::result_signed(*inputs_[0], *inputs_[1], has_bias_ ? inputs_[2] : nullptr,    \
                          is_izp_const_, izp_val_, is_kzp_const_, kzp_val_))

#endif  // QYLANG_SRC_ASYM_QUANT_COMMON_H_
