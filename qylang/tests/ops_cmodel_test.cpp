// Convolution, pooling and matrix products compiled for the QY7104X and
// checked on its C model against the host results; and the refusals of
// these operators (one table).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ops_cmodel_util.h"
#include "ops_test_util.h"
#include "qylang.h"

using namespace qylang;
using opstest::checked_compile;
using opstest::ChipRefusal;
using opstest::CModelCase;
using opstest::core_fatal_lines;
using opstest::expect_compile_refused;
using opstest::expect_passes;
using opstest::expect_perturbed_stops;
using opstest::expect_refused;
using opstest::expect_stops;
using opstest::fill;
using opstest::keep;
using opstest::Net;
using opstest::Refusal;
using opstest::StopCase;
using opstest::values;
using qytest::ChildRun;
using qytest::run_child;

namespace {

// Small deterministic data: value i of a pattern that mixes signs.
template <typename T>
std::vector<T> pattern(size_t n, int modulus, int offset, float step = 1.0f) {
  // Value i is ((7i + 3) mod modulus - offset) x step. With modulus 11, offset 5 and step 0.25 the
  // row starts -0.5, 1.25, 0.25. Nothing is random, so a test can call pattern again with the same
  // arguments to get a tensor's data back instead of reading the tensor.
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) {
    // The remainder is taken in int and the scaling in float, which holds these small whole
    // numbers exactly; the last cast then brings the value to T. The caller has to choose modulus
    // and offset so that the result fits T, for instance modulus 201 and offset 100 for INT8,
    // which gives -100 to 100.
    v[i] =
        static_cast<T>(static_cast<float>((static_cast<int>(i) * 7 + 3) % modulus - offset) * step);
  }
  return v;
}

Tensor* coeff(const char* name, DataType t, const std::vector<int>& shape) {
  // Makes a constant operand such as a weight, a bias or a table. It goes through keep because the
  // pointer is still used after the function that built the network has returned.
  return keep(Tensor(name, t, COEFF_TENSOR, shape));
}

// One convolution serves for the plain and the depthwise case: with one group the input has two
// channels, otherwise it has as many channels as groups, and the kernel's second extent c / groups
// becomes 1. With three groups and oc = 3 every output channel sees a single input channel.
std::pair<Tensor*, Tensor*> float_conv(int groups, int oc, int stride) {
  const int c = groups == 1 ? 2 : groups;
  Tensor* x = keep(Tensor("x", FLOAT32, 1, c, 5, 5));
  Tensor* k = coeff("k", FLOAT32, {oc, c / groups, 3, 3});
  Tensor* b = coeff("b", FLOAT32, {oc});
  Tensor* y = keep(Tensor("y", FLOAT32));
  // Inputs are multiples of 0.25 and weights of 0.125, so each product is a multiple of 1/32 and
  // the sums are exact in FLOAT32. A difference between host and chip is then not a matter of the
  // order of additions.
  fill(*x, pattern<float>(static_cast<size_t>(x->count()), 11, 5, 0.25f));
  fill(*k, pattern<float>(static_cast<size_t>(k->count()), 5, 2, 0.125f));
  fill(*b, pattern<float>(static_cast<size_t>(oc), 3, 1, 0.5f));
  conv({x, k, b}, *y, ConvParam(1, 1, 1, 1, 1, 1, stride, stride, 1.0, groups));
  return {x, y};
}

// Builds one pooling layer over a 5 x 5 plane with 3 x 3 windows at stride 2 and no padding. The
// pooling kind and the ceil flag are the two things the cases vary.
std::pair<Tensor*, Tensor*> float_pool(PoolType type, bool ceil) {
  Tensor* x = keep(Tensor("x", FLOAT32, 1, 2, 5, 5));
  Tensor* y = keep(Tensor("y", FLOAT32));
  fill(*x, pattern<float>(static_cast<size_t>(x->count()), 13, 6, 0.5f));
  pool(*x, {y}, PoolOp(2, 2, 0, 0, 3, 3, type, false, ceil));
  return {x, y};
}

// An 8-bit fully connected layer [2, 3] x [3, 3]: weight zero points per
// input channel or one constant, input zero points likewise.
Net fc_int_net(bool kzp_per_channel, bool izp_per_channel) {
  // Both flags choose between a vector of zero points and a constant. With x starting -17, -10, -3
  // and the first weight column -3, 5, 0, the constants 4 and -3 give (-17 + 3)(-3 - 4) + (-10 +
  // 3)(5 - 4) + (-3 + 3)(0 - 4) = 98 - 7 + 0 = 91.
  Tensor* x = keep(Tensor("x", INT8, 2, 3));
  Tensor* w = coeff("w", INT8, {3, 3});
  Tensor* y = keep(Tensor("y", INT32));
  fill(*x, pattern<int8>(6, 41, 20));
  fill(*w, pattern<int8>(9, 13, 6));
  // These numbers and the two pattern calls above are written out again in modelled_fc_int. A
  // change here has to be made there as well, or the model describes another layer.
  const std::vector<int> kz{3, -7, 11}, iz{2, -5, 9};
  // The vectors are handed over by address, so they have to live until fc_int has returned. All
  // four parameters are built each time, and the flags pick the two that are used.
  ValueParam kp(&kz), ip(&iz), kc(4), ic(-3);
  fc_int({x, w}, *y, FCIntParam(false, izp_per_channel ? &ip : &ic, kzp_per_channel ? &kp : &kc));
  return Net({x}, y);
}

// An 8-bit batched product [2, 3] x [3, 3] with left zero point 0 and right
// zero points per reduction index or one constant.
Net int8_matrix_mul_v2(bool rzp_per_index) {
  // The left operand and the weights carry the same values as in fc_int_net. Here the left zero
  // point is 0, so the operand enters as it is: with the constant right zero point -2 the first
  // output is -17 x (-1) - 10 x 7 - 3 x 2 = -59.
  Tensor* l = keep(Tensor("l", INT8, 2, 3));
  Tensor* r = coeff("r", INT8, {3, 3});
  Tensor* y = keep(Tensor("y", INT32));
  fill(*l, pattern<int8>(6, 41, 20));
  fill(*r, pattern<int8>(9, 13, 6));
  MatrixMulV2Param p;
  p.is_lzp_const = true;
  p.lzp_val = 0;
  // The flag decides which of the two right zero points counts. The constant -2 is set in either
  // case, while the vector is filled just for the per-index form.
  p.is_rzp_const = !rzp_per_index;
  p.rzp_val = -2;
  if (rzp_per_index) p.rzp_vec = {3, -7, 11};
  matrix_mul_v2({l, r}, *y, p);
  return Net({l}, y);
}

// Zero points one per input channel, which the chip's engines take one per
// output channel: the kernel's are moved into the weights, for any count of
// output channels. `wide` gives output channel 0 the weights less their zero
// points 255 and -255, which two layers of INT32 sums compute.
Net per_channel_v2(bool transposed, int oc = 3, int batch = 1, bool wide = false) {
  // Builds the 2-D form in both directions from one set of zero points. Input codes run from 0 to
  // 199 and the input zero points lie far apart, 7 to 250, so that swapping two channels would
  // change the sums.
  Tensor* x = keep(Tensor("x", UINT8, batch, 3, 4, 4));
  Tensor* k =
      coeff("k", INT8, transposed ? std::vector<int>{3, oc, 3, 3} : std::vector<int>{oc, 3, 3, 3});
  Tensor* y = keep(Tensor("y", INT32));
  // One sample is 3 x 4 x 4 = 48 values. The pattern runs on into the second sample, so the two
  // samples of a batch differ and a mix-up between them is seen.
  fill(*x, pattern<uint8>(48 * batch, 200, 0));
  std::vector<int8> kv = pattern<int8>(27 * oc, 9, 4);
  if (wide) {
    // The first weight joins output channel 0 with input channel 0. Less its zero point of -128 it
    // becomes 127 + 128 = 255, the largest difference two INT8 codes can have.
    kv[0] = 127;
    // The same output channel at input channel 1: element 9 in the forward layout [oc, 3, 3, 3],
    // element 9 x oc in the transposed one, [3, oc, 3, 3]. With oc = 7 that is element 63. Less
    // the zero point 127 the weight becomes -255.
    kv[transposed ? static_cast<size_t>(oc) * 9 : 9] = -128;
  }
  fill(*k, kv);
  const std::vector<int> izps{100, 7, 250};
  // The three kernel zero points belong to the three input channels whatever oc is. The wide set
  // holds both ends of INT8; together with the two weights changed above it gives the differences
  // 255 and -255.
  const std::vector<int> kzps = wide ? std::vector<int>{-128, 127, 11} : std::vector<int>{3, -5, 11};
  ValueParam izp(&izps), kzp(&kzps);
  const std::vector<int> pad{1, 1, 1, 1};
  const ConvV2Param p(1, nullptr, &pad, nullptr, &izp, &kzp);
  // One parameter object serves both directions. What differs is the kernel's layout, already
  // chosen above, and the operator called.
  if (transposed) {
    deconv_v2({x, k}, *y, p);
  } else {
    conv_v2({x, k}, *y, p);
  }
  return Net({x}, y);
}

// The 3-D form: kernel zero points per input channel, the input's per
// channel or one.
Net per_channel_deconv3d(int oc, bool izp_per_channel = true) {
  // The volume has two planes of 4 x 4 for each of three channels, 96 values, and the kernel 54
  // values for each output channel. Its layout is the transposed one, with the input channels on
  // axis 0.
  Tensor* x = keep(Tensor("x", UINT8, {1, 3, 2, 4, 4}));
  Tensor* k = coeff("k", INT8, {3, oc, 2, 3, 3});
  Tensor* y = keep(Tensor("y", INT32));
  fill(*x, pattern<uint8>(96, 200, 0));
  fill(*k, pattern<int8>(54 * oc, 9, 4));
  std::vector<int> izps{100, 7, 250}, kzps{3, -5, 11};
  ValueParam izp(&izps), kzp(&kzps), izp_one(100);
  // Pads come in pairs, before and after, for depth, height and width. Depth gets none and the
  // other two axes get one on each side.
  const std::vector<int> pad{0, 0, 1, 1, 1, 1};
  Conv3DV2Param p(1, nullptr, &pad, nullptr, izp_per_channel ? &izp : &izp_one, &kzp);
  // Only two tensors are passed, so the flag must say that there is no bias.
  p.has_bias = false;
  deconv3d({x, k}, *y, p);
  return Net({x}, y);
}

// The list is built once, at the first call, and shared by the tests that use it. It holds
// functions and no tensors: each network is built when its case runs, so that modes set inside a
// case act on that case's own build.
const std::vector<CModelCase>& cmodel_cases() {
  static const std::vector<CModelCase> cases = {
      {"float conv 3x3, pad 1, bias", [] { return float_conv(1, 3, 1); }},
      {"depthwise conv, stride 2", [] { return float_conv(3, 3, 2); }},
      {"max pool, floor", [] { return float_pool(MAX, false); }},
      {"max pool, ceil", [] { return float_pool(MAX, true); }},
      {"average pool, floor", [] { return float_pool(AVE, false); }},
      {"average pool, ceil", [] { return float_pool(AVE, true); }},
      {"float matrix_mul with bias",
       [] {
         // The product of [2, 8] and [8, 4] with one bias value for each of the four columns. The
         // right operand and the bias are constants, so the network has a single input.
         Tensor* l = keep(Tensor("l", FLOAT32, 2, 8));
         Tensor* r = coeff("r", FLOAT32, {8, 4});
         Tensor* b = coeff("b", FLOAT32, {4});
         Tensor* y = keep(Tensor("y", FLOAT32));
         fill(*l, pattern<float>(16, 9, 4, 0.25f));
         fill(*r, pattern<float>(32, 7, 3, 0.5f));
         fill(*b, pattern<float>(4, 3, 1, 1.0f));
         matrix_mul({l, r, b}, *y);
         return std::make_pair(l, y);
       }},
      {"fc_int, constant zero points", [] { return fc_int_net(false, false); }},
      {"fc_int, input zero points per input channel", [] { return fc_int_net(false, true); }},
      {"matrix_mul_v2 INT8, constant right zero point", [] { return int8_matrix_mul_v2(false); }},
      {"8-bit conv, TPU_DEBUG",
       [] {
         // The mode has to be set before the convolution is called, because the host result is
         // computed in that call and the mode decides how it is requantised.
         set_quantize_mode(TPU_DEBUG);
         Tensor* x = keep(Tensor("x", INT8, 1, 2, 4, 4));
         Tensor* k = coeff("k", INT8, {2, 2, 3, 3});
         Tensor* y = keep(Tensor("y", INT8));
         fill(*x, pattern<int8>(32, 41, 20));
         fill(*k, pattern<int8>(36, 9, 4));
         conv({x, k}, *y, ConvParam(1, 1, 1, 1, 1, 1, 1, 1, 0.05, 1, HighPrecisionSymmetric));
         return std::make_pair(x, y);
       }},
      {"8-bit matrix_mul, K 1500, TPU_DEBUG",
       [] {
         set_quantize_mode(TPU_DEBUG);
         Tensor* l = keep(Tensor("l", INT8, 2, 1500));
         Tensor* r = coeff("r", INT8, {1500, 4});
         Tensor* y = keep(Tensor("y", INT8));
         // Every left value is 127 and the weights change sign after row 1024. The first 1024 rows
         // alone add up to 127 x 10240 = 1300480, the other 476 rows take 127 x 9996 = 1269492
         // away, and 30988 remains.
         fill(*l, std::vector<int8>(3000, 127));
         std::vector<int8> rv(6000, 10);
         // Row 1024 starts at element 1024 x 4, since a row has four columns.
         std::fill(rv.begin() + 1024 * 4, rv.end(), static_cast<int8>(-21));
         fill(*r, rv);
         // At a scale of 1/4096 the whole sum is about 7.6 and fits INT8, while the sum of the
         // first 1024 rows would be 317.5. Rounding or saturating a partial sum would therefore
         // give a visibly different result.
         matrix_mul({l, r}, *y, MatrixMulParam(1.0 / 4096, LowPrecisionSymmetric));
         return std::make_pair(l, y);
       }},
      {"8-bit asymmetric conv, pad 1, input zero point 5, TPU_DEBUG",
       [] {
         set_quantize_mode(TPU_DEBUG);
         Tensor* x = keep(Tensor("x", INT8, 1, 2, 4, 4));
         Tensor* k = coeff("k", INT8, {2, 2, 3, 3});
         Tensor* b = coeff("b", INT32, {2});
         Tensor* y = keep(Tensor("y", INT8));
         fill(*x, pattern<int8>(32, 41, 20));
         fill(*k, pattern<int8>(36, 9, 4));
         // One positive and one negative bias, so that both output channels move and in opposite
         // directions. They are INT32 values added to the sums, before the result is brought to
         // INT8.
         fill(*b, std::vector<int32>{40, -25});
         conv({x, k, b}, *y,
              ConvParam(1, 1, 1, 1, 1, 1, 1, 1, 0.05, 1, HighPrecisionAsymmetric, 5, 0, 3));
         return std::make_pair(x, y);
       }},
      {"conv_v2, pad 1, input zero point 100",
       [] {
         Tensor* x = keep(Tensor("x", UINT8, 1, 2, 4, 4));
         Tensor* k = coeff("k", INT8, {2, 2, 3, 3});
         Tensor* y = keep(Tensor("y", INT32));
         fill(*x, pattern<uint8>(32, 200, 0));
         fill(*k, pattern<int8>(36, 9, 4));
         ValueParam izp(100);
         // Padding together with a non-zero input zero point is the point of this case: a padded
         // pixel must add nothing to the sum, and it does so if it counts as code 100 rather than
         // as 0.
         const std::vector<int> pad{1, 1, 1, 1};
         conv_v2({x, k}, *y, ConvV2Param(1, nullptr, &pad, nullptr, &izp, nullptr));
         return std::make_pair(x, y);
       }},
      {"conv_v2, pad 1, per-channel zero points, 3 channels", [] { return per_channel_v2(false); }},
      {"conv_v2, pad 1, per-channel zero points, 3 to 5 channels, batch 2",
       [] { return per_channel_v2(false, 5, 2); }},
      {"conv_v2, pad 1, per-channel zero points, 3 to 1 channel",
       [] { return per_channel_v2(false, 1); }},
      {"conv_v2, pad 1, per-channel zero points spanning 511 codes, 3 to 5 channels, batch 2",
       [] { return per_channel_v2(false, 5, 2, true); }},
  };
  return cases;
}

// The element-wise, reduction, softmax, cast and arg operators of the
// QY7104X, each a one-layer network (two for the casts back and forth).
Tensor* float_input(const char* name, const std::vector<int>& shape, int modulus = 13) {
  // Fills a float tensor around zero. The offset is half the modulus, so the default 13 gives
  // whole numbers from -6 to 6 and, in quarter steps, values from -1.5 to 1.5, starting -0.75, 1,
  // -0.5. They are all exact in FLOAT32.
  Tensor* x = keep(Tensor(name, FLOAT32, shape));
  fill(*x, pattern<float>(static_cast<size_t>(x->count()), modulus, modulus / 2, 0.25f));
  return x;
}

Net float_active(ActiveType type) {
  Tensor* x = float_input("x", {1, 2, 4, 4});
  Tensor* y = keep(Tensor("y", FLOAT32));
  active(*x, *y, type);
  return {{x}, y};
}

// The operator comes in as a plain function pointer, so add, sub and mul share one network. An
// extent of 1 in b_shape is stretched to the extent in a: {1, 2, 1, 1} holds one value for each
// channel.
Net float_binary(void (*op)(const Tensor&, const Tensor&, Tensor&), std::vector<int> b_shape) {
  Tensor* a = float_input("a", {1, 2, 4, 4});
  Tensor* b = float_input("b", b_shape, 7);
  Tensor* y = keep(Tensor("y", FLOAT32));
  op(*a, *b, *y);
  return {{a, b}, y};
}

Net float_reduce(ReduceMethodType method) {
  Tensor* x = float_input("x", {1, 2, 4, 4});
  Tensor* y = keep(Tensor("y", FLOAT32));
  ReduceParam p;
  p.method = method;
  // Reduces the last two axes, so each of the two channels turns its 16 values into one. The axes
  // are written into the list one by one, and axis_num tells how many entries of it count.
  p.axis_num = 2;
  p.axis_list[0] = 2;
  p.axis_list[1] = 3;
  reduce(*x, *y, p);
  return {{x}, y};
}

const std::vector<CModelCase>& elementwise_cases() {
  static const std::vector<CModelCase> cases = {
      {"relu", [] { return float_active(ACTIVE_RELU); }},
      {"sigmoid", [] { return float_active(ACTIVE_SIGMOID); }},
      {"tanh", [] { return float_active(ACTIVE_TANH); }},
      {"exp", [] { return float_active(ACTIVE_EXP); }},
      // Quarter steps hold ties: the chip's rounding is half away from zero.
      {"round",
       [] {
         // The third input value is -0.5, such a tie: half away from zero makes it -1, where half
         // to even would make it 0.
         Tensor* x = float_input("x", {1, 2, 4, 4});
         Tensor* y = keep(Tensor("y", FLOAT32));
         qylang::round(*x, *y, ROUNDING_HALF_AWAY_FROM_ZERO);
         return Net({x}, y);
       }},
      {"add, same shapes",
       [] {
         return float_binary(add, {1, 2, 4, 4});
       }},
      {"sub, broadcast over channels",
       [] {
         return float_binary(sub, {1, 2, 1, 1});
       }},
      {"mul, broadcast over rows",
       [] {
         return float_binary(mul, {1, 1, 4, 4});
       }},
      {"adds",
       [] {
         Tensor* x = float_input("x", {1, 2, 4, 4});
         Tensor* y = keep(Tensor("y", FLOAT32));
         adds(*x, Scalar(1.25, FLOAT32), *y);
         return Net({x}, y);
       }},
      {"muls",
       [] {
         Tensor* x = float_input("x", {1, 2, 4, 4});
         Tensor* y = keep(Tensor("y", FLOAT32));
         muls(*x, Scalar(-0.5, FLOAT32), *y);
         return Net({x}, y);
       }},
      {"cast FLOAT32 -> FLOAT16 -> FLOAT32",
       [] {
         Tensor* x = float_input("x", {1, 2, 4, 4});
         // The inputs are multiples of 0.25 up to 1.5 in size, which FLOAT16 holds exactly. The
         // way there and back therefore returns the input, and a wrong conversion in either layer
         // shows.
         Tensor* h = keep(Tensor("h", FLOAT16));
         Tensor* y = keep(Tensor("y", FLOAT32));
         cast(*x, *h, ROUNDING_HALF_TO_EVEN);
         cast(*h, *y, ROUNDING_HALF_TO_EVEN);
         return Net({x}, y);
       }},
      {"reduce mean", [] { return float_reduce(REDUCE_MEAN); }},
      {"reduce sum", [] { return float_reduce(REDUCE_SUM); }},
      {"reduce max", [] { return float_reduce(REDUCE_MAX); }},
      {"8-bit softmax",
       [] {
         Tensor* x = keep(Tensor("x", INT8, 1, 4, 2, 2));
         Tensor* y = keep(Tensor("y", INT8));
         fill(*x, pattern<int8>(16, 41, 20));
         SoftmaxIntParam p;
         // Entry d is exp(-0.05 d). Two INT8 codes differ by 0 to 255, so 256 entries cover every
         // distance that can come up.
         for (int d = 0; d < 256; ++d) p.table[d] = std::exp(-0.05f * static_cast<float>(d));
         // With a scale of 1/255 and a zero point of -128 the probabilities 0 to 1 spread over the
         // whole of INT8: 0 is the code -128 and 1 the code 127.
         p.scale = 1.0f / 255;
         p.zero_point = -128;
         softmax_int(*x, *y, p);
         return Net({x}, y);
       }},
      {"8-bit reduce max",
       [] {
         Tensor* x = keep(Tensor("x", INT8, 1, 2, 4, 4));
         Tensor* y = keep(Tensor("y", INT8));
         fill(*x, pattern<int8>(32, 41, 20));
         ReduceParam p;
         p.method = REDUCE_MAX;
         p.axis_num = 1;
         // Axis 1 is the channel axis, so the maximum is taken over the two channels at each of
         // the 16 positions.
         p.axis_list[0] = 1;
         reduce(*x, *y, p);
         return Net({x}, y);
       }},
      {"arg max over channels",
       [] {
         Tensor* x = float_input("x", {1, 3, 4, 4});
         Tensor* y = keep(Tensor("y", INT32));
         ArgParam p;
         // The result is the index of the channel that holds the largest value, hence an INT32
         // output for a float input.
         p.axis = 1;
         arg(*x, *y, p);
         return Net({x}, y);
       }},
      {"softmax over channels",
       [] {
         Tensor* x = float_input("x", {1, 3, 4, 4});
         Tensor* y = keep(Tensor("y", FLOAT32));
         softmax(*x, *y, 1);
         return Net({x}, y);
       }},
  };
  return cases;
}

// The fixed-point operators of the QY7104X, each a one-layer network.
template <typename T>
Tensor* int_input(const char* name, DataType t, const std::vector<int>& shape, int modulus,
                  int offset) {
  // The element type comes in twice, as the C++ type that fills the tensor and as the DataType
  // that declares it. The two have to name the same type, because the data are written as T.
  Tensor* x = keep(Tensor(name, t, shape));
  fill(*x, pattern<T>(static_cast<size_t>(x->count()), modulus, offset));
  return x;
}

// Builds one requantisation for each mixture of input type, mode and granularity. The input is
// chosen by type: INT32 and INT16 get values near -10000, whereas the 8-bit types get codes from
// their own range.
Net requant(DataType in, int mode, bool per_channel) {
  Tensor* x = in == INT32   ? int_input<int32>("x", in, {1, 3, 2, 2}, 20001, 10000)
              : in == INT16 ? int_input<int16>("x", in, {1, 3, 2, 2}, 20001, 10000)
              : in == UINT8 ? int_input<uint8>("x", in, {1, 3, 2, 2}, 256, 0)
                            : int_input<int8>("x", in, {1, 3, 2, 2}, 201, 100);
  Tensor* y = keep(Tensor("y", INT8));
  RequantInt32Param p;
  p.round_mode = ROUNDING_HALF_TO_EVEN;
  // A positive shift goes left and a negative one right. Mode 0 is tried with a left shift of 2
  // and mode 1 with a right shift of 3; mode 2 takes neither and brings its own numbers further
  // down.
  const int shift = mode == 0 ? 2 : -3;
  if (per_channel) {
    p.is_mul_shift_pc = p.is_offset_pc = true;
    p.multiplier_vec = {1518500250, 1073741824, 2000000000};
    // Gives the three channels different shifts: 2, 1 and 3 in mode 0, and -3, -4 and -5 in mode
    // 1. The tables in modelled_requant repeat this expression and must change with it.
    p.shift_vec = {shift, shift - 1, shift + (mode == 1 ? -2 : 1)};
    p.offset_vec = {3, -5, 0};
  } else {
    p.multiplier_val = mode == 2 ? 3 : 1518500250;
    p.shift_val = static_cast<int8>(mode == 2 ? -9 : shift);
    p.offset_val = -7;
  }
  // Replaces the tables above for mode 2, where small multipliers go with right shifts of 8 to 10.
  // In the per-tensor form the two flags are not set and the scalar values chosen before apply.
  if (mode == 2) {
    p.multiplier_vec = {3, 5, 7};
    p.shift_vec = {-9, -10, -8};
  }
  requant_int32(*x, *y, p, mode);
  return {{x}, y};
}

// An 8-bit integer dequantisation in mode 0 into INT16, per tensor.
Net dequant_int8_mode0(const std::vector<int>& shape) {
  // The shape is a parameter because the test of layers past one command builds the same network
  // with very many channels, rows or columns. The settings are per tensor, so they do not depend
  // on it.
  Tensor* x = int_input<int8>("x", INT8, shape, 201, 100);
  Tensor* y = keep(Tensor("y", INT16));
  DequantIntParam p;
  p.multiplier_val = 3;
  p.shift_val = -1;
  p.offset_val = -7;
  dequant_int(*x, *y, p, 0);
  return Net({x}, y);
}

// A float requantisation into INT8 in mode 0, per tensor.
Net requant_fp32_int8(const std::vector<int>& shape) {
  // With modulus 41 the inputs run from -5 to 5. At a scale of 3 and an offset of 4 the results
  // stay well inside INT8, so the case is about rounding and not about saturation.
  Tensor* x = float_input("x", shape, 41);
  Tensor* y = keep(Tensor("y", INT8));
  RequantFp32toIntParam p;
  p.scale_val = 3.0f;
  p.offset_val = 4;
  requant_fp32_to_int(*x, *y, p);
  return Net({x}, y);
}

template <typename T>
std::vector<long long> widened(const std::vector<T>& v) {
  // Copies a vector of any integer type into int64, the type in which the models compute, so that
  // one model serves all operand types.
  return std::vector<long long>(v.begin(), v.end());
}

// Modes 0 and 1 modelled in int64 from their definition: the multiply-high
// step rounds half up, the final right shift half to even (the helper's
// rounding), the result saturates to INT8.
long long round_shift_model(long long v, int n, RoundingMode mode) {
  // A count of 0 or less leaves the value as it is, and the models rely on this for shift 0. Every
  // other count goes through the floor q and a remainder r that is never negative, also for
  // negative v.
  if (n <= 0) return v;
  // For v = -6 and n = 2 the floor is -2, the remainder 2 and half 2, a tie at -1.5. Half to even,
  // half away, half down and down give -2; half up, up and towards zero give -1. Each branch just
  // decides whether to add 1 to the floor.
  const long long q = v >> n, r = v - (q << n), half = 1LL << (n - 1);
  switch (mode) {
    case ROUNDING_HALF_TO_EVEN:
      // On a tie the lowest bit of the floor decides. -10 shifted by 2 has floor -3, which is odd,
      // so 1 is added and the result is the even -2; -6 has the even floor -2 and stays there.
      return q + (r > half || (r == half && (q & 1)));
    case ROUNDING_HALF_AWAY_FROM_ZERO:
      // For a negative tie the floor is already the value further from zero, so nothing is added
      // there. For a positive tie the floor is the nearer one and 1 is added.
      return q + (v >= 0 ? r >= half : r > half);
    case ROUNDING_TOWARDS_ZERO:
      // The floor of a negative value lies away from zero, so 1 is added whenever something was
      // cut off. For positive values the floor is the answer already.
      return q + (v < 0 && r > 0);
    case ROUNDING_DOWN:
      return q;
    case ROUNDING_UP:
      return q + (r > 0);
    case ROUNDING_HALF_UP:
      return q + (r >= half);
    default:  // ROUNDING_HALF_DOWN
      return q + (r > half);
  }
}

// In mode 1 with x = -97, m = 1518500250, s = -3 and o = 3 the product step gives -68.6, rounded
// to -69; the right shift makes -8.625 of it, rounded to -9; the offset leads to -6.
long long requant_model(long long x, int mode, long long m, int s, long long o) {
  // A left shift comes before the multiplication and keeps 32 bits. It is done on the unsigned
  // type, where bits that go past the top are dropped by definition.
  if (mode == 0 && s > 0) x = static_cast<int32>(static_cast<uint32>(x) << s);
  // Adding 2^30 before the shift by 31 rounds half up, so m acts as a fraction of 2^31. The
  // product of two 32-bit values fits int64, and the clamp brings the quotient back into the INT32
  // range.
  x = std::min(std::max((x * m + (1LL << 30)) >> 31, -2147483648LL), 2147483647LL);
  // A right shift comes after the multiplication, on the rounded product. The value is thus
  // rounded twice, and doing it in one step would give other results near ties.
  if (s < 0) x = round_shift_model(x, -s, ROUNDING_HALF_TO_EVEN);
  return std::min(std::max(x + o, -128LL), 127LL);
}

// A narrow requantisation in mode 0 or 1 whose host result is first held
// against the int64 model (a child stops with status 7 on a difference).
Net modelled_requant(DataType in, int mode, bool per_channel) {
  // The network is built first, then its input and host result are read back and compared, and the
  // network is handed on for the chip's check. The model therefore judges the host, and the host
  // in turn judges the chip.
  Net net = requant(in, mode, per_channel);
  const Tensor& x = *net.inputs[0];
  // Reads the input back in its own type. Everything other than UINT8 and INT16 is read as INT8,
  // so the function takes the narrow types alone.
  const std::vector<long long> xv = in == UINT8   ? widened(values<uint8>(x))
                                    : in == INT16 ? widened(values<int16>(x))
                                                  : widened(values<int8>(x));
  const std::vector<int8> yv = values<int8>(*net.output);
  const int shift = mode == 0 ? 2 : -3;
  // The same constants as in requant, written out once more so that the model does not take them
  // from the code it checks. They have to be kept equal by hand.
  const long long ms[3] = {1518500250, 1073741824, 2000000000};
  const int ss[3] = {shift, shift - 1, shift + (mode == 1 ? -2 : 1)};
  const long long os[3] = {3, -5, 0};
  for (size_t i = 0; i < xv.size(); ++i) {
    // A channel is a plane of 2 x 2, four elements in a row, and there is one sample, so i / 4 is
    // the channel. In the per-tensor form the index is not used for anything.
    const size_t c = per_channel ? i / 4 : 0;
    const long long want = per_channel ? requant_model(xv[i], mode, ms[c], ss[c], os[c])
                                       : requant_model(xv[i], mode, 1518500250, shift, -7);
    if (yv[i] != want) {
      fprintf(stderr, "requant: element %zu: host %d, int64 model %lld\n", i, yv[i], want);
      // Ends the child at once, without destructors or exit handlers, and with a status of its
      // own. A wrong host result can thus be told from a compile that stopped.
      std::_Exit(7);
    }
  }
  return net;
}

// Binary shifts whose data give ties under the shift.
Net mul_shift_int8(RoundingMode round) {
  // The eight products are 216, 20, -78, 60, -3, 32, 165 and -110. Shifted right by 2, -78 and
  // -110 are ties at -19.5 and -27.5, where the rounding modes part.
  Tensor* a = int_input<int8>("a", INT8, {1, 2, 2, 2}, 61, 30);
  Tensor* b = int_input<int8>("b", INT8, {1, 2, 2, 2}, 23, 11);
  Tensor* y = keep(Tensor("y", INT8));
  mul_shift(*a, *b, 2, *y, round, true);
  return Net({a, b}, y);
}

Net adds_shift_int16(RoundingMode round) {
  Tensor* a = int_input<int16>("a", INT16, {1, 2, 2, 2}, 2001, 1000);
  Tensor* y = keep(Tensor("y", INT16));
  // The sums start -920, -913, -906, so every second one is odd and a tie under a shift of 1. All
  // of them are negative, where towards zero, up and half up differ from their mirror images.
  adds_shift(*a, Scalar(77, INT32), 1, *y, round, true);
  return Net({a}, y);
}

// 3 x 3 windows, stride 2, a pad of 1 on every side; in ceil mode the last
// row of windows reaches one row past the bottom padding.
Net int_average_pool(int avg_pooling_mode, int out_ceil_mode) {
  // With extents 6 and 7 the two axes behave differently. The columns fit exactly, four windows
  // over 7 + 2 columns. The rows do not: three windows fit, and a fourth appears when the size is
  // rounded up.
  Tensor* x = int_input<int8>("x", INT8, {1, 3, 6, 7}, 201, 100);
  Tensor* y = keep(Tensor("y", INT8));
  PoolIntParam p;
  p.kernel_h = p.kernel_w = 3;
  p.stride_h = p.stride_w = 2;
  // One statement for all four sides; the same is done for the kernel and the strides, so the form
  // is symmetric and the modes are what the cases vary.
  p.pad_h_t = p.pad_h_b = p.pad_w_l = p.pad_w_r = 1;
  p.out_ceil_mode = out_ceil_mode;
  p.is_avg_pool = true;
  p.avg_pooling_mode = avg_pooling_mode;
  pool_int(*x, {y}, p);
  return Net({x}, y);
}

// Gathers the integer operators. Rows that call modelled_requant are held to the int64 model
// before the chip sees them; the others rest on the comparison of host and chip alone.
const std::vector<CModelCase>& fixed_point_cases() {
  static const std::vector<CModelCase> cases = {
      {"requant_int32 mode 0, INT32, per tensor", [] { return requant(INT32, 0, false); }},
      {"requant_int32 mode 0, INT32, per channel", [] { return requant(INT32, 0, true); }},
      {"requant_int32 mode 1, INT32, per tensor", [] { return requant(INT32, 1, false); }},
      {"requant_int32 mode 1, INT32, per channel", [] { return requant(INT32, 1, true); }},
      {"requant_int32 mode 2, INT32, per tensor", [] { return requant(INT32, 2, false); }},
      {"requant_int32 mode 2, INT16, per channel", [] { return requant(INT16, 2, true); }},
      // 8- and 16-bit data in modes 0 and 1: widened to INT32 on the chip.
      {"requant_int32 mode 0, INT8, per tensor", [] { return modelled_requant(INT8, 0, false); }},
      {"requant_int32 mode 0, UINT8, per channel", [] { return modelled_requant(UINT8, 0, true); }},
      {"requant_int32 mode 1, INT8, per channel", [] { return modelled_requant(INT8, 1, true); }},
      {"requant_int32 mode 1, UINT8, per tensor", [] { return modelled_requant(UINT8, 1, false); }},
      {"requant_int32 mode 0, INT16, per channel", [] { return modelled_requant(INT16, 0, true); }},
      {"requant_int32 mode 1, INT16, per tensor", [] { return modelled_requant(INT16, 1, false); }},
      // Comparisons of 8-bit data with a constant (a softmax mask's
      // "not zero"): the chip compares in the operand's own type.
      {"gts, INT8 with a constant",
       [] {
         Tensor* x = int_input<int8>("x", INT8, {1, 3, 4, 4}, 201, 100);
         Tensor* y = keep(Tensor("y", INT8));
         // The constant has the operand's own type and lies inside its range, the plain case. The
         // rows with constants beyond the type follow below.
         gts(*x, Scalar(7, INT8), *y);
         return Net({x}, y);
       }},
      {"nes, UINT8 with a constant",
       [] {
         // Modulus 5 gives the codes 0 to 4, with a zero at element 1 and at each fifth element
         // after it, so both answers occur.
         Tensor* x = int_input<uint8>("x", UINT8, {1, 3, 4, 4}, 5, 0);
         Tensor* y = keep(Tensor("y", UINT8));
         nes(*x, Scalar(0, UINT8), *y);
         return Net({x}, y);
       }},
      // A constant beyond the operand's type gives one answer everywhere:
      // the chip compares at the type's edge instead.
      {"lts, INT8 with a constant beyond its type",
       [] {
         Tensor* x = int_input<int8>("x", INT8, {1, 3, 4, 4}, 201, 100);
         Tensor* y = keep(Tensor("y", INT8));
         // Every INT8 value is below 300, so the answer is true throughout. The constant is INT16
         // because INT8 cannot hold it; cut down to eight bits it would be 44 and split the data.
         lts(*x, Scalar(300, INT16), *y);
         return Net({x}, y);
       }},
      {"ges, INT8 with a constant below its type",
       [] {
         // The shape has 210 elements and modulus 256, so the data spread over much of INT8. All
         // of them are at least -128 and hence above -129, so the answer is true throughout.
         Tensor* x = int_input<int8>("x", INT8, {2, 3, 5, 7}, 256, 128);
         Tensor* y = keep(Tensor("y", INT8));
         ges(*x, Scalar(-129, INT16), *y);
         return Net({x}, y);
       }},
      {"eqs, UINT8 with a constant beyond its type",
       [] {
         // A single element is the smallest shape a layer can have. Its code is 3, and no UINT8
         // code equals 256, so the answer is false.
         Tensor* x = int_input<uint8>("x", UINT8, {1, 1, 1, 1}, 256, 0);
         Tensor* y = keep(Tensor("y", UINT8));
         eqs(*x, Scalar(256, INT16), *y);
         return Net({x}, y);
       }},
      {"les, UINT8 with a constant beyond its type",
       [] {
         Tensor* x = int_input<uint8>("x", UINT8, {1, 5, 3, 3}, 256, 0);
         Tensor* y = keep(Tensor("y", UINT8));
         // Here the constant is INT32, wider still than in the rows above. The answer is true
         // throughout, since no UINT8 code passes 255.
         les(*x, Scalar(1000, INT32), *y);
         return Net({x}, y);
       }},
      // The rounded 8-bit average over a padded border, the padding counted
      // (mode 0) and not: the host's divisor is the chip's.
      {"pool_int average, padding counted", [] { return int_average_pool(0, 0); }},
      {"pool_int average, padding not counted", [] { return int_average_pool(1, 0); }},
      {"pool_int average, padding not counted, ceil", [] { return int_average_pool(1, 2); }},
      {"dequant_int mode 0, INT8",
       [] {
         return dequant_int8_mode0({1, 3, 2, 2});
       }},
      {"dequant_int mode 1, INT16, per channel",
       [] {
         // Per-channel settings with right shifts of 1, 0 and 2, so that the channel with shift 0
         // takes the path without a right shift beside two that have one.
         Tensor* x = int_input<int16>("x", INT16, {1, 3, 2, 2}, 20001, 10000);
         Tensor* y = keep(Tensor("y", INT32));
         DequantIntParam p;
         p.lshift = 4;
         p.is_mul_shift_pc = p.is_offset_pc = true;
         p.multiplier_vec = {1073741824, 1518500250, 2000000000};
         p.shift_vec = {-1, 0, -2};
         p.offset_vec = {5, -9, 0};
         dequant_int(*x, *y, p, 1);
         return Net({x}, y);
       }},
      {"requant_fp32_to_int mode 0, FLOAT32",
       [] {
         return requant_fp32_int8({1, 3, 2, 2});
       }},
      {"requant_fp32_to_int mode 1, INT32, per channel",
       [] {
         Tensor* x = int_input<int32>("x", INT32, {1, 3, 2, 2}, 2001, 1000);
         Tensor* y = keep(Tensor("y", INT8));
         RequantFp32toIntParam p;
         p.mode = 1;
         p.is_scale_pc = p.is_offset_pc = true;
         // The scales are powers of two, 1/8, 1/16 and 1/4, so multiplying by them is exact in
         // float. The float offsets differ in sign and two have a fraction.
         p.scale_vec = {0.125f, 0.0625f, 0.25f};
         p.offset_vec = {0, 0, 0};
         p.offset_fp_vec = {0.5f, -3.0f, 1.25f};
         requant_fp32_to_int(*x, *y, p);
         return Net({x}, y);
       }},
      {"dequant_int_to_fp32, INT8, per channel",
       [] {
         Tensor* x = int_input<int8>("x", INT8, {1, 3, 2, 2}, 201, 100);
         Tensor* y = keep(Tensor("y", FLOAT32));
         DequantInttoFp32Param p;
         // Both flags are set together, so scale and offset are read from the tables, one entry
         // for each of the three channels. The scales are powers of two and keep the float results
         // exact.
         p.is_scale_pc = p.is_offset_pc = true;
         p.scale_vec = {0.5f, 0.25f, 2.0f};
         p.offset_vec = {3, -4, 0};
         dequant_int_to_fp32(*x, *y, p);
         return Net({x}, y);
       }},
      {"mul_shift, INT8", [] { return mul_shift_int8(ROUNDING_HALF_UP); }},
      {"adds_shift, INT16", [] { return adds_shift_int16(ROUNDING_HALF_UP); }},
      {"arithmetic_shift, INT16 into INT8",
       [] {
         Tensor* a = int_input<int16>("a", INT16, {1, 2, 2, 2}, 2001, 1000);
         Tensor* y = keep(Tensor("y", INT8));
         // A negative count goes right. The first value, -997, becomes -124.6 and rounds to -125,
         // so the data use nearly the whole negative half of INT8 without leaving it.
         arithmetic_shift(*a, -3, ROUNDING_HALF_TO_EVEN, *y);
         return Net({a}, y);
       }},
      {"arithmetic_pc_shift, INT16 per channel",
       [] {
         Tensor* a = int_input<int16>("a", INT16, {1, 3, 2, 2}, 2001, 1000);
         Tensor* s = keep(Tensor("s", INT8, 3));
         // One count for each channel, of either sign: channel 0 goes left by 2, channels 1 and 2
         // go right by 1 and 3. One layer thus does both directions.
         fill(*s, std::vector<int8>{2, -1, -3});
         Tensor* y = keep(Tensor("y", INT16));
         arithmetic_pc_shift(*a, *s, ROUNDING_HALF_TO_EVEN, *y);
         return Net({a}, y);
       }},
      {"logical_shift, UINT16 into UINT8",
       [] {
         Tensor* a = int_input<uint16>("a", UINT16, {1, 2, 2, 2}, 4001, 0);
         Tensor* y = keep(Tensor("y", UINT8));
         // The operand is unsigned and goes right by 4 with the fraction dropped, so no sign and
         // no rounding are involved. The first value, 3, becomes 0.
         logical_shift(*a, -4, ROUNDING_DOWN, *y);
         return Net({a}, y);
       }},
  };
  return cases;
}

// Fixed-point forms that the QY7104X compile cannot finish: the strided
// calculation has no code generation for the chip, the product of the
// height-width pair is a host-computed shape layer that has no form in the
// chip's dynamic-run program, requantisation modes 0 and 1 take INT32 data
// only, the binary shift has no minimum or maximum.
// Each stop is the core library's or the kernel's own.
const std::vector<StopCase>& fixed_point_stops() {
  // The texts are matched against what the libraries print, so the spelling has to stay exactly as
  // it is there, unusual spelling included.
  const std::vector<std::string> no_chip{"unkown QY TPU"};
  const std::string stridecalc =
      "code generation stopped in layer_id=0 type=QYNET_STRIDECALC name=y";
  // Builds the expected line from the number of the operation, because the message gives the
  // number and no name: 10000 for min_shift and 4 for maxs_shift in the rows below.
  const auto binary_shift_op = [](int op) {
    return "layer_id=0 type=QYNET_BINARY_SHIFT name=y: a binary shift of operation " +
           std::to_string(op) +
           " has no QY7104X kernel; the chip's binary shift adds (0), subtracts (1) or multiplies "
           "(2)";
  };
  // One line naming the layer (hw_avg's divisor is a layer of its own) and
  // the run's int32 data it would reduce on the host.
  const auto shape_reduce = [](const std::string& name) {
    // The layer's name is a parameter since the two rows stop in differently named layers: hw_mul
    // in y itself, hw_avg in a divisor layer whose name is y with a suffix.
    return std::vector<std::string>{
        "layer_id=0 type=QYNET_SHAPE_REDUCE name=" + name +
        ": Layer does not support dynamic inference SHAPE_REDUCE{QYLANG}: a prod reduction "
        "(method 4) of I32 tensor hw has no QY7104X kernel; the chip reduces FP32, FP16, BF16 and "
        "8-bit data by mean, sum, max or min"};
  };
  // Each row pairs a network with the texts its stop must show. The list is static like the
  // others, so it keeps its copies of the texts after this function's locals are gone.
  static const std::vector<StopCase> cases = {
      {{"stride_add_offset, INT8",
        [] {
          Tensor* a = int_input<int8>("a", INT8, {1, 2, 5, 5}, 101, 50);
          Tensor* b = int_input<int8>("b", INT8, {1, 2, 5, 5}, 41, 20);
          Tensor* y = keep(Tensor("y", INT8));
          stride_add_offset(*a, *b, *y, {1, 1, 2, 2}, {0, 0, 1, 1});
          return Net({a, b}, y);
        }},
       no_chip,
       {stridecalc}},
      {{"stride_mul_v2, FLOAT32",
        [] {
          Tensor* a = float_input("a", {1, 2, 4, 6});
          Tensor* b = float_input("b", {1, 2, 2, 3}, 7);
          Tensor* y = keep(Tensor("y", FLOAT32));
          // Taken at a stride of 2, the 4 x 6 plane of a becomes the 2 x 3 plane of b, so the
          // operands match and the stop is about the chip and not about shapes.
          stride_mul_v2(*a, *b, *y, {1, 1, 2, 2}, {1, 1, 1, 1});
          return Net({a, b}, y);
        }},
       no_chip,
       {stridecalc}},
      {{"hw_mul, INT32",
        [] {
          Tensor* hw = keep(Tensor("hw", INT32, 2));
          // The pair is run-time data, a network input. A constant pair would need no layer to
          // reduce it on the chip, so the case would say nothing.
          fill(*hw, std::vector<int32>{5, 7});
          Tensor* y = keep(Tensor("y", INT32));
          hw_mul(*hw, Scalar(3, INT32), *y);
          return Net({hw}, y);
        }},
       shape_reduce("y"),
       {}},
      {{"hw_avg mode 2, INT32",
        [] {
          Tensor* x = int_input<int32>("x", INT32, {1, 2, 2, 3}, 2001, 1000);
          Tensor* hw = keep(Tensor("hw", INT32, 2));
          // The pair {2, 3} matches the height and width of x, so the average is over the whole
          // plane and the host has a sensible divisor of 6.
          fill(*hw, std::vector<int32>{2, 3});
          Tensor* y = keep(Tensor("y", INT32));
          hw_avg(*x, *hw, *y, 2);
          return Net({x, hw}, y);
        }},
       shape_reduce("y$hw_avg_divisor"),
       {}},
      // Minimum and maximum have no chip form: the layer refuses them before
      // the layers are grouped, naming itself.
      {{"min_shift, INT8",
        [] {
          Tensor* a = int_input<int8>("a", INT8, {1, 2, 2, 2}, 61, 30);
          Tensor* b = int_input<int8>("b", INT8, {1, 2, 2, 2}, 23, 11);
          Tensor* y = keep(Tensor("y", INT8));
          min_shift(*a, *b, 1, *y, ROUNDING_HALF_UP);
          return Net({a, b}, y);
        }},
       {binary_shift_op(10000)},
       {}},
      {{"maxs_shift, INT8",
        [] {
          Tensor* a = int_input<int8>("a", INT8, {1, 2, 2, 2}, 61, 30);
          Tensor* y = keep(Tensor("y", INT8));
          // The second operand is a constant and the count is 0, so neither a second tensor nor a
          // rounded shift is at work here: the operation itself is what the chip lacks.
          maxs_shift(*a, Scalar(3, INT32), 0, *y, ROUNDING_HALF_UP);
          return Net({a}, y);
        }},
       {binary_shift_op(4)},
       {}},
  };
  return cases;
}

TEST(OpsOnTheCModel, EveryChipFormPassesItsCheckedCompile) { expect_passes(cmodel_cases()); }

TEST(OpsOnTheCModel, ElementwiseFormsPassTheirCheckedCompile) {
  expect_passes(elementwise_cases());
}

TEST(OpsOnTheCModel, FixedPointFormsPassTheirCheckedCompile) { expect_passes(fixed_point_cases()); }

TEST(OpsOnTheCModel, FixedPointFormsWithoutAChipFormStop) { expect_stops(fixed_point_stops()); }

// A signed operand into an unsigned output (and min/max of mixed types):
// the chip saturates the exact result into the output's range. Each host result is first held
// against an int64 model (a child stops with status 7 on a difference), then the chip's against the
// host's.
struct SaturatingCase {
  // The label does double duty: it names the compile case and starts the message when the host
  // differs from the model.
  const char* what;
  DataType a, b, y;  // b INT32: a scalar operand
  std::function<void(const Tensor&, const Tensor&, Tensor&)> op;
  // Gives the exact result in int64, before any saturation; saturating_net clamps it to the
  // output's range. It is a plain function pointer, so a lambda put here must not capture
  // anything.
  long long (*model)(long long, long long);
};

// Picks the range by type: INT8 takes -100 to 100, 16-bit types use a span of 40001, centred on
// zero if signed, and UINT8 takes the caller's modulus. The two operands get 256 and 251 from
// their callers.
Tensor* saturating_input(const char* name, DataType t, int modulus) {
  const bool is_signed = t == INT8 || t == INT16;
  const int span = Tensor::get_dtype_size(t) == 2 ? 40001 : (is_signed ? 201 : modulus);
  Tensor* x = keep(Tensor(name, t, {1, 2, 4, 4}));
  const std::vector<long long> v = pattern<long long>(32, span, is_signed ? span / 2 : 0);
  // Exactly one of the four lines applies. A type outside these four would leave the tensor
  // without data, so INT32, which stands for a scalar operand, must not get here.
  if (t == INT8) fill(*x, std::vector<int8>(v.begin(), v.end()));
  if (t == UINT8) fill(*x, std::vector<uint8>(v.begin(), v.end()));
  if (t == INT16) fill(*x, std::vector<int16>(v.begin(), v.end()));
  if (t == UINT16) fill(*x, std::vector<uint16>(v.begin(), v.end()));
  return x;
}

std::vector<long long> wide_values(const Tensor& t) {
  // Reads a tensor back in its own type and widens it. UINT16 has no label of its own and is
  // served by the default, so a type that is not listed would be read as 16-bit codes.
  switch (t.get_dtype()) {
    case INT8:
      return widened(values<int8>(t));
    case UINT8:
      return widened(values<uint8>(t));
    case INT16:
      return widened(values<int16>(t));
    case INT32:
      return widened(values<int32>(t));
    default:
      return widened(values<uint16>(t));
  }
}

Net saturating_net(const SaturatingCase& r) {
  Tensor* a = saturating_input("a", r.a, 256);
  // INT32 marks a scalar operand, which the row's own op holds as a constant. There is no second
  // tensor then, and b stays null.
  Tensor* b = r.b == INT32 ? nullptr : saturating_input("b", r.b, 251);
  Tensor* y = keep(Tensor("y", r.y));
  // The operator's signature wants a second tensor, so a scalar row gets a again as a placeholder,
  // which its op ignores. The model likewise gets a's values as its unused second argument.
  r.op(*a, b != nullptr ? *b : *a, *y);
  const std::vector<long long> av = wide_values(*a), yv = wide_values(*y);
  const std::vector<long long> bv = b != nullptr ? wide_values(*b) : av;
  // The limits follow the output type, not the operands. For INT8 + UINT8 into UINT8 the first
  // pair is -97 and 3; the exact sum -94 lies below 0, so 0 is expected.
  const long long hi = r.y == UINT8 ? 255 : r.y == INT8 ? 127 : r.y == INT16 ? 32767 : 65535;
  const long long lo = r.y == INT8 ? -128 : r.y == INT16 ? -32768 : 0;
  for (size_t i = 0; i < yv.size(); ++i) {
    const long long want = std::min(std::max(r.model(av[i], bv[i]), lo), hi);
    if (yv[i] != want) {
      fprintf(stderr, "%s: element %zu: host %lld, int64 model %lld\n", r.what, i, yv[i], want);
      std::_Exit(7);
    }
  }
  return b != nullptr ? Net({a, b}, y) : Net({a}, y);
}

// These two are named functions rather than lambdas because several rows share them. They select
// on int64 values, where operands of mixed types compare by value.
long long max_model(long long a, long long b) { return a > b ? a : b; }
long long min_model(long long a, long long b) { return a < b ? a : b; }

TEST(OpsOnTheCModel, SignedOperandsSaturateIntoUnsignedOutputs) {
  const std::vector<SaturatingCase> rows = {
      {"INT8 + UINT8 into UINT8", INT8, UINT8, UINT8,
       [](const Tensor& a, const Tensor& b, Tensor& y) { add(a, b, y); },
       [](long long a, long long b) { return a + b; }},
      {"UINT8 - INT8 into UINT8", UINT8, INT8, UINT8,
       [](const Tensor& a, const Tensor& b, Tensor& y) { sub(a, b, y); },
       [](long long a, long long b) { return a - b; }},
      {"INT8 * UINT8 into UINT8", INT8, UINT8, UINT8,
       [](const Tensor& a, const Tensor& b, Tensor& y) { mul(a, b, y); },
       [](long long a, long long b) { return a * b; }},
      {"INT16 + UINT16 into UINT16", INT16, UINT16, UINT16,
       [](const Tensor& a, const Tensor& b, Tensor& y) { add(a, b, y); },
       [](long long a, long long b) { return a + b; }},
      {"INT8 + 40 into UINT8", INT8, INT32, UINT8,
       [](const Tensor& a, const Tensor&, Tensor& y) { adds(a, Scalar(40, INT32), y); },
       [](long long a, long long) { return a + 40; }},
      {"(INT8 + UINT8) >> 1 half up into UINT8", INT8, UINT8, UINT8,
       [](const Tensor& a, const Tensor& b, Tensor& y) {
         // The model beside it adds 1, half of 2, before the shift by 1: that is half up. The last
         // argument asks for saturation.
         add_shift(a, b, 1, y, ROUNDING_HALF_UP, true);
       },
       [](long long a, long long b) { return (a + b + 1) >> 1; }},
      {"(UINT8 - INT8) >> 1 half up into UINT8", UINT8, INT8, UINT8,
       [](const Tensor& a, const Tensor& b, Tensor& y) {
         sub_shift(a, b, 1, y, ROUNDING_HALF_UP, true);
       },
       [](long long a, long long b) { return (a - b + 1) >> 1; }},
      {"(INT8 * UINT8) >> 2 half up into UINT8", INT8, UINT8, UINT8,
       [](const Tensor& a, const Tensor& b, Tensor& y) {
         // At a shift of 2 the model adds 2 first. The first pair, -97 and 3, has the product
         // -291, which becomes -73 and saturates to 0 in the unsigned output.
         mul_shift(a, b, 2, y, ROUNDING_HALF_UP, true);
       },
       [](long long a, long long b) { return (a * b + 2) >> 2; }},
      // Min/max of mixed types: both operands widened to a signed type that
      // holds them, selected there, then saturated into the output.
      {"max of INT8 and UINT8 into UINT8", INT8, UINT8, UINT8,
       [](const Tensor& a, const Tensor& b, Tensor& y) { qylang::max(a, b, y); }, max_model},
      {"min of INT8 and INT8 into UINT8", INT8, INT8, UINT8,
       [](const Tensor& a, const Tensor& b, Tensor& y) { qylang::min(a, b, y); }, min_model},
      {"min of UINT8 and INT8 into INT8", UINT8, INT8, INT8,
       [](const Tensor& a, const Tensor& b, Tensor& y) { qylang::min(a, b, y); }, min_model},
      {"max of UINT8 and INT8 into INT8", UINT8, INT8, INT8,
       [](const Tensor& a, const Tensor& b, Tensor& y) { qylang::max(a, b, y); }, max_model},
      {"max of INT16 and UINT16 into UINT16", INT16, UINT16, UINT16,
       [](const Tensor& a, const Tensor& b, Tensor& y) { qylang::max(a, b, y); }, max_model},
      {"min of UINT16 and INT16 into INT16", UINT16, INT16, INT16,
       [](const Tensor& a, const Tensor& b, Tensor& y) { qylang::min(a, b, y); }, min_model},
      {"max of INT8 and UINT16 into INT16", INT8, UINT16, INT16,
       [](const Tensor& a, const Tensor& b, Tensor& y) { qylang::max(a, b, y); }, max_model},
  };
  std::vector<CModelCase> passing;
  // Turns each row into a compile case. The lambda takes a copy of the row, so the case does not
  // depend on how long the loop variable lives.
  for (const SaturatingCase& r : rows)
    passing.push_back({r.what, [r] { return saturating_net(r); }});
  // First the chip must agree with the host; then the same cases run with a changed reference and
  // must stop. The second half shows that the first one compares something.
  expect_passes(passing);
  expect_perturbed_stops(passing);
}

// A binary shift, its host result first held against the int64 model (a
// child stops with status 7 on a difference): rounded by the mode, then
// saturated or kept to the output's low bits.
Net modelled_shift(const Net& net, const std::function<long long(size_t)>& exact, int shift,
                   RoundingMode round, bool saturate = true) {
  // Works on a network that is already built. The caller's function gives the exact value of
  // element i before the shift, and everything after that is modelled here: rounding, then the fit
  // into the output type.
  const Tensor& y = *net.output;
  const DataType t = y.get_dtype();
  const std::vector<long long> yv = wide_values(y);
  const int bits = 8 * Tensor::get_dtype_size(t);
  const bool is_signed = t == INT8 || t == INT16 || t == INT32;
  // The limits come from the type's width, so one expression serves 8, 16 and 32 bits. The 1 is 64
  // bits wide, without which the shift by 32 or 31 would leave its type.
  const long long lo = is_signed ? -(1LL << (bits - 1)) : 0;
  const long long hi = is_signed ? (1LL << (bits - 1)) - 1 : (1LL << bits) - 1;
  for (size_t i = 0; i < yv.size(); ++i) {
    const long long r = round_shift_model(exact(i), shift, round);
    long long want = std::min(std::max(r, lo), hi);
    // Keeps the low bits in place of saturating. A rounded 200 into INT8 would saturate to 127;
    // here its low eight bits are 200 again, above the type's 127, and taking off 256 gives -56.
    if (!saturate) {
      want = r & ((1LL << bits) - 1);
      if (is_signed && want > hi) want -= 1LL << bits;
    }
    if (yv[i] != want) {
      fprintf(stderr, "binary shift: element %zu: host %lld, int64 model %lld\n", i, yv[i], want);
      std::_Exit(7);
    }
  }
  return net;
}

TEST(OpsOnTheCModel, BinaryShiftsRoundInEveryMode) {
  std::vector<CModelCase> cases;
  // The names are picked by the enumerator's value, so their order has to be that of RoundingMode,
  // from 0 for half to even to 6 for half down.
  static const char* const names[] = {
      "HALF_TO_EVEN", "HALF_AWAY_FROM_ZERO", "TOWARDS_ZERO", "DOWN", "UP", "HALF_UP", "HALF_DOWN"};
  static std::vector<std::string> whats;
  // The cases keep c_str() pointers into these strings. Seven modes with two labels each make 14;
  // with that room set aside the vector does not move its strings while it grows, and the pointers
  // stay valid.
  whats.reserve(14);
  for (int m = 0; m <= 6; ++m) {
    const RoundingMode round = static_cast<RoundingMode>(m);
    whats.push_back(std::string("mul_shift, INT8, ") + names[m]);
    cases.push_back({whats.back().c_str(), [round] {
                       const Net net = mul_shift_int8(round);
                       const std::vector<int8> a = values<int8>(*net.inputs[0]);
                       const std::vector<int8> b = values<int8>(*net.inputs[1]);
                       // Reads the operands back from the network and multiplies them in 64 bits.
                       // The inner lambda refers to the local vectors, which is all right since
                       // modelled_shift is done with it before they go.
                       return modelled_shift(
                           net, [&](size_t i) { return static_cast<long long>(a[i]) * b[i]; }, 2,
                           round);
                     }});
    whats.push_back(std::string("adds_shift, INT16, ") + names[m]);
    cases.push_back({whats.back().c_str(), [round] {
                       const Net net = adds_shift_int16(round);
                       const std::vector<int16> a = values<int16>(*net.inputs[0]);
                       // The constant 77 and the shift of 1 repeat what adds_shift_int16 builds.
                       // They are not read from the layer, so both places must agree.
                       return modelled_shift(
                           net, [&](size_t i) { return a[i] + 77LL; }, 1, round);
                     }});
  }
  expect_passes(cases);
  // The check compares the composed form's own output.
  expect_perturbed_stops(cases);
}

// Results kept to their low bits: the exact INT32 result (rounded by the
// mode), less the multiple of 2^w that brings it into the output's range.
TEST(OpsOnTheCModel, BinaryShiftsWithoutSaturationKeepTheLowBits) {
  // Returns a function that builds and models one shift without saturation. Types, operation,
  // count and rounding are copied into it, so the case can run after the call has ended.
  const auto wrapped = [](DataType ta, DataType tb, DataType ty, int op, int shift,
                          RoundingMode round = ROUNDING_HALF_UP) {
    return [=] {
      Tensor* a = saturating_input("a", ta, 256);
      Tensor* b = tb == INT32 ? nullptr : saturating_input("b", tb, 251);
      Tensor* y = keep(Tensor("y", ty));
      const std::vector<long long> av = wide_values(*a);
      const std::vector<long long> bv = b != nullptr ? wide_values(*b) : av;
      // A tb of INT32 stands for the constant -77 and takes the muls_shift path before op is
      // looked at. Those rows pass BINARY_MUL to say what they do.
      if (b == nullptr) {
        muls_shift(*a, Scalar(-77, INT32), shift, *y, round, false);
      } else if (op == BINARY_ADD) {
        add_shift(*a, *b, shift, *y, round, false);
      } else if (op == BINARY_SUB) {
        sub_shift(*a, *b, shift, *y, round, false);
      } else {
        mul_shift(*a, *b, shift, *y, round, false);
      }
      const Net net = b != nullptr ? Net({a, b}, y) : Net({a}, y);
      // For INT16 by -77 into INT8 with shift 5 the first value is -19997. The product 1539769
      // becomes 48118 after rounding, its low eight bits are 246, and as INT8 that is -10.
      return modelled_shift(
          net,
          [&](size_t i) {
            if (b == nullptr) return av[i] * -77;
            return op == BINARY_ADD   ? av[i] + bv[i]
                   : op == BINARY_SUB ? av[i] - bv[i]
                                      : av[i] * bv[i];
          },
          shift, round, false);
    };
  };
  const std::vector<CModelCase> cases = {
      {"add_shift UINT8 + UINT8 into UINT8, shift 0", wrapped(UINT8, UINT8, UINT8, BINARY_ADD, 0)},
      {"sub_shift INT8 - UINT8 into INT8, shift 1", wrapped(INT8, UINT8, INT8, BINARY_SUB, 1)},
      {"mul_shift INT8 * INT8 into INT8, shift 2", wrapped(INT8, INT8, INT8, BINARY_MUL, 2)},
      {"add_shift INT16 + INT16 into INT16, shift 0", wrapped(INT16, INT16, INT16, BINARY_ADD, 0)},
      {"mul_shift UINT16 * INT8 into UINT16, shift 3",
       wrapped(UINT16, INT8, UINT16, BINARY_MUL, 3)},
      {"muls_shift INT16 * -77 into INT8, shift 5", wrapped(INT16, INT32, INT8, BINARY_MUL, 5)},
      // Floor, ceiling and half down: half-up shifts of biased values.
      {"mul_shift INT8 * INT8 into INT8, shift 2, DOWN",
       wrapped(INT8, INT8, INT8, BINARY_MUL, 2, ROUNDING_DOWN)},
      {"mul_shift INT8 * INT8 into INT8, shift 2, UP",
       wrapped(INT8, INT8, INT8, BINARY_MUL, 2, ROUNDING_UP)},
      {"sub_shift INT8 - UINT8 into INT8, shift 1, HALF_DOWN",
       wrapped(INT8, UINT8, INT8, BINARY_SUB, 1, ROUNDING_HALF_DOWN)},
      {"mul_shift UINT16 * INT8 into UINT16, shift 3, UP",
       wrapped(UINT16, INT8, UINT16, BINARY_MUL, 3, ROUNDING_UP)},
      {"muls_shift INT16 * -77 into INT8, shift 5, HALF_DOWN",
       wrapped(INT16, INT32, INT8, BINARY_MUL, 5, ROUNDING_HALF_DOWN)},
      {"mul_shift INT16 * INT16 into INT8, shift 20, DOWN",
       wrapped(INT16, INT16, INT8, BINARY_MUL, 20, ROUNDING_DOWN)},
      {"mul_shift INT16 * INT16 into INT16, shift 17, UP",
       wrapped(INT16, INT16, INT16, BINARY_MUL, 17, ROUNDING_UP)},
      {"mul_shift INT16 * INT16 into INT8, shift 31, HALF_DOWN",
       wrapped(INT16, INT16, INT8, BINARY_MUL, 31, ROUNDING_HALF_DOWN)},
      // Half away from zero and towards zero: the sign as one more bias.
      {"mul_shift INT8 * INT8 into INT8, shift 2, HALF_AWAY_FROM_ZERO",
       wrapped(INT8, INT8, INT8, BINARY_MUL, 2, ROUNDING_HALF_AWAY_FROM_ZERO)},
      {"mul_shift INT8 * INT8 into INT8, shift 2, TOWARDS_ZERO",
       wrapped(INT8, INT8, INT8, BINARY_MUL, 2, ROUNDING_TOWARDS_ZERO)},
      {"sub_shift INT8 - UINT8 into INT8, shift 1, TOWARDS_ZERO",
       wrapped(INT8, UINT8, INT8, BINARY_SUB, 1, ROUNDING_TOWARDS_ZERO)},
      {"mul_shift INT16 * INT16 into INT8, shift 20, HALF_AWAY_FROM_ZERO",
       wrapped(INT16, INT16, INT8, BINARY_MUL, 20, ROUNDING_HALF_AWAY_FROM_ZERO)},
      {"mul_shift INT16 * INT16 into INT16, shift 16, TOWARDS_ZERO",
       wrapped(INT16, INT16, INT16, BINARY_MUL, 16, ROUNDING_TOWARDS_ZERO)},
      {"mul_shift INT16 * INT16 into INT16, shift 17, TOWARDS_ZERO",
       wrapped(INT16, INT16, INT16, BINARY_MUL, 17, ROUNDING_TOWARDS_ZERO)},
      {"mul_shift INT16 * INT16 into INT8, shift 31, TOWARDS_ZERO",
       wrapped(INT16, INT16, INT8, BINARY_MUL, 31, ROUNDING_TOWARDS_ZERO)},
      // Into INT32 the rounded exact result is the output.
      {"mul_shift INT16 * INT16 into INT32, shift 3, DOWN",
       wrapped(INT16, INT16, INT32, BINARY_MUL, 3, ROUNDING_DOWN)},
      {"mul_shift INT8 * INT8 into INT32, shift 0", wrapped(INT8, INT8, INT32, BINARY_MUL, 0)},
      {"sub_shift INT16 - UINT16 into INT32, shift 5, HALF_TO_EVEN",
       wrapped(INT16, UINT16, INT32, BINARY_SUB, 5, ROUNDING_HALF_TO_EVEN)},
      // Half to even: the parity of the floor as the bias.
      {"mul_shift INT8 * INT8 into INT8, shift 2, HALF_TO_EVEN",
       wrapped(INT8, INT8, INT8, BINARY_MUL, 2, ROUNDING_HALF_TO_EVEN)},
      {"add_shift INT16 + INT16 into INT8, shift 1, HALF_TO_EVEN",
       wrapped(INT16, INT16, INT8, BINARY_ADD, 1, ROUNDING_HALF_TO_EVEN)},
      {"mul_shift INT16 * INT16 into INT16, shift 19, HALF_TO_EVEN",
       wrapped(INT16, INT16, INT16, BINARY_MUL, 19, ROUNDING_HALF_TO_EVEN)},
  };
  // All rows pass as they are, and then each must stop with a changed reference. The second run
  // covers the rounded and biased forms, not just the plain one.
  expect_passes(cases);
  expect_perturbed_stops(cases);
}

// Shifts past what one command or one lane row holds: more channels than a
// command's 16-bit field, rows no refold fits (prime widths), at and one past
// the edges; each held to the int64 model.
TEST(OpsOnTheCModel, IntegerShiftsPastOneCommandOrRowCompile) {
  // Holds the shapes alone, since the data come from the same patterns in every row. The type
  // chooses the C++ type of the data, INT16 or else INT8.
  struct Case {
    const char* what;
    std::vector<int> a, b;  // b empty: a constant operand
    DataType t;
  };
  // A 16-bit field ends at 65535, so the rows stand on both sides of that: 65535 channels fit,
  // 65537 and 70001 do not, and the same is tried for rows and columns.
  static const Case binary[] = {
      {"mul_shift INT8, a row of 40009", {1, 1, 1, 40009}, {1, 1, 1, 40009}, INT8},
      {"mul_shift INT8, rows of 65537 over B", {2, 1, 3, 65537}, {1, 1, 1, 65537}, INT8},
      {"mul_shift INT16, 65535 channels", {1, 65535, 1, 1}, {1, 65535, 1, 1}, INT16},
      {"mul_shift INT8, 70001 channels", {1, 70001, 1, 2}, {1, 70001, 1, 2}, INT8},
      {"adds_shift INT16, 65537 channels", {1, 65537, 1, 1}, {}, INT16},
      {"mul_shift INT8, a column of 65536", {1, 1, 65536, 1}, {1, 1, 65536, 1}, INT8},
      {"mul_shift INT8, columns of 65537", {2, 3, 65537, 1}, {2, 3, 65537, 1}, INT8},
      {"adds_shift INT16, a column of 65535", {1, 2, 65535, 1}, {}, INT16},
  };
  std::vector<CModelCase> cases;
  // The lambdas refer to the row by address and run after the loop. They may do so because the
  // table is static and its rows do not move.
  for (const Case& c : binary) {
    cases.push_back({c.what, [&c] {
                       Tensor* a = c.t == INT16 ? int_input<int16>("a", c.t, c.a, 61, 30)
                                                : int_input<int8>("a", c.t, c.a, 61, 30);
                       Tensor* y = keep(Tensor("y", c.t));
                       // Without a shape for b the second operand is the constant 77 at a shift of
                       // 1. This branch returns early, so what follows can count on a second
                       // tensor.
                       if (c.b.empty()) {
                         adds_shift(*a, Scalar(77, INT32), 1, *y, ROUNDING_HALF_UP, true);
                         const std::vector<long long> av = wide_values(*a);
                         return modelled_shift(
                             Net({a}, y), [&](size_t i) { return av[i] + 77; }, 1,
                             ROUNDING_HALF_UP);
                       }
                       Tensor* b = c.t == INT16 ? int_input<int16>("b", c.t, c.b, 23, 11)
                                                : int_input<int8>("b", c.t, c.b, 23, 11);
                       mul_shift(*a, *b, 2, *y, ROUNDING_HALF_UP, true);
                       const std::vector<long long> av = wide_values(*a), bv = wide_values(*b);
                       const size_t w = static_cast<size_t>(c.a.back());
                       // True where b is a single row laid over several rows of a. In the row with
                       // a of 2 x 3 x 65537, element i of the result then takes element i mod
                       // 65537 of b. Operands of equal size use i itself.
                       const bool b_row = bv.size() == w && av.size() != w;
                       return modelled_shift(
                           Net({a, b}, y), [&](size_t i) { return av[i] * bv[b_row ? i % w : i]; },
                           2, ROUNDING_HALF_UP);
                     }});
  }
  // The same edges for a shift by a constant count, which narrows INT16 to INT8. The rows differ
  // in which axis is long, as each axis is split in its own way.
  static const std::pair<const char*, std::vector<int>> arith[] = {
      {"arithmetic_shift INT16 into INT8, a row of 200003", {1, 1, 1, 200003}},
      {"arithmetic_shift INT16 into INT8, 70001 channels", {1, 70001, 1, 1}},
      {"arithmetic_shift INT16 into INT8, 65535 channels", {2, 65535, 1, 1}},
      {"arithmetic_shift INT16 into INT8, a column of 65536", {1, 3, 65536, 1}},
      {"arithmetic_shift INT16 into INT8, rows of 65537", {1, 3, 2, 65537}},
  };
  for (const auto& c : arith) {
    cases.push_back({c.first, [&c] {
                       Tensor* a = int_input<int16>("a", INT16, c.second, 2001, 1000);
                       Tensor* y = keep(Tensor("y", INT8));
                       arithmetic_shift(*a, -3, ROUNDING_HALF_TO_EVEN, *y);
                       const std::vector<long long> av = wide_values(*a);
                       // The layer got the count -3, a right shift, and the model takes the
                       // positive 3.
                       return modelled_shift(
                           Net({a}, y), [&](size_t i) { return av[i]; }, 3, ROUNDING_HALF_TO_EVEN);
                     }});
  }
  // The counts are one for each channel, a tensor of 70001 values, so here the table of counts as
  // well as the data is longer than a 16-bit field can say.
  cases.push_back({"arithmetic_pc_shift INT16, 70001 channels", [] {
                     Tensor* a = int_input<int16>("a", INT16, {1, 70001, 1, 2}, 2001, 1000);
                     Tensor* s = keep(Tensor("s", INT8, 70001));
                     fill(*s, pattern<int8>(70001, 7, 3));
                     Tensor* y = keep(Tensor("y", INT16));
                     arithmetic_pc_shift(*a, *s, ROUNDING_HALF_TO_EVEN, *y);
                     return Net({a}, y);
                   }});
  expect_passes(cases);
}

// The chip's arithmetic shift by a constant goes right by up to 32 and left
// by up to 31, in 32 bits (a left shift of 32 gave the input back, found by
// the check): past that the core refuses the layer, naming it. Each compiled
// form is held to the int64 model too.
Net arithmetic_shift_by(DataType t, int shift) {
  // The two narrow types use nearly their whole range, from the lowest codes up, so left shifts
  // saturate in large numbers. INT32 stays around 1000 in size, as it is used for right shifts
  // here.
  Tensor* a = t == INT32   ? int_input<int32>("a", t, {1, 2, 4, 4}, 2001, 1000)
              : t == INT16 ? int_input<int16>("a", t, {1, 2, 4, 4}, 65535, 32768)
                           : int_input<int8>("a", t, {1, 2, 4, 4}, 255, 128);
  Tensor* y = keep(Tensor("y", t));
  arithmetic_shift(*a, shift, ROUNDING_HALF_TO_EVEN, *y);
  const std::vector<long long> av = wide_values(*a);
  // Left shifts have their own model, since round_shift_model hands a value back unchanged when
  // nothing goes right. They multiply by 2^shift in 64 bits and clamp to the type.
  if (shift > 0) {
    const Net net({a}, y);
    const long long bits = 8 * Tensor::get_dtype_size(t);
    const long long lo = -(1LL << (bits - 1)), hi = (1LL << (bits - 1)) - 1;
    const std::vector<long long> yv = wide_values(*y);
    // Shifting INT16 by 16 takes every non-zero value past the type: -32765 x 65536 has to come
    // out as -32768. INT8 by 24 is the same within 32 bits: -125 becomes -2097152000 and then
    // -128.
    for (size_t i = 0; i < yv.size(); ++i)
      if (yv[i] != std::min(std::max(av[i] * (1LL << shift), lo), hi)) std::_Exit(7);
    return net;
  }
  // Right shifts and a shift of 0 go through the common model, which wants the count as a positive
  // number.
  return modelled_shift(
      Net({a}, y), [&](size_t i) { return av[i]; }, -shift, ROUNDING_HALF_TO_EVEN);
}

TEST(OpsOnTheCModel, ArithmeticShiftsPastTheChipsRangeAreRefused) {
  // Covers the lower edge, -32, and left shifts up to 24, each held to the model as well as to the
  // chip. The refused counts further down start one step beyond either edge.
  expect_passes({{"arithmetic_shift INT32 by -32", [] { return arithmetic_shift_by(INT32, -32); }},
                 {"arithmetic_shift INT16 by 16", [] { return arithmetic_shift_by(INT16, 16); }},
                 {"arithmetic_shift INT8 by 24", [] { return arithmetic_shift_by(INT8, 24); }},
                 {"arithmetic_shift INT8 by -9", [] { return arithmetic_shift_by(INT8, -9); }}});
  // Builds the whole expected line, with the count in it, so that a stop for another reason or in
  // another layer does not count as the right one.
  const auto core = [](int shift) {
    return std::string("layer_id=0 type=QYNET_SHIFT name=y: an arithmetic shift by ") +
           std::to_string(shift) +
           " has no QY7104X kernel; the chip shifts by a constant of -32 (right) to 31 (left)";
  };
  expect_stops({
      {{"arithmetic_shift INT8 by 32", [] { return arithmetic_shift_by(INT8, 32); }},
       {core(32)},
       {}},
      {{"arithmetic_shift INT32 by -33", [] { return arithmetic_shift_by(INT32, -33); }},
       {core(-33)},
       {}},
      {{"arithmetic_shift INT16 by -40", [] { return arithmetic_shift_by(INT16, -40); }},
       {core(-40)},
       {}},
  });
}

// A left shift saturates to the output type; the chip's shift command keeps
// the low 32 bits, so INT32 values past INT32_MAX >> s came out wrapped.
// Values at the edge of each shift's range (and INT32_MIN, INT32_MAX), held
// to the int64 rule and to the check.
Net int32_left_shift_at_edges(int shift, DataType out) {
  // These are the largest and smallest INT32 values that survive the shift. At shift 3 they are
  // 268435455 and -268435456, and one step beyond them the result leaves 32 bits.
  const long long most = INT32_MAX >> shift, least = INT32_MIN >> shift;
  // Has both sides of each edge: most and most + 1, least and least - 1. The steps beyond are
  // computed in 64 bits and clamped, because at shift 0 most is INT32_MAX itself and has no
  // successor.
  const std::vector<int32> edges = {0,
                                    1,
                                    -1,
                                    static_cast<int32>(most),
                                    static_cast<int32>(least),
                                    INT32_MAX,
                                    INT32_MIN,
                                    static_cast<int32>(std::min<long long>(most + 1, INT32_MAX)),
                                    static_cast<int32>(std::max<long long>(least - 1, INT32_MIN)),
                                    static_cast<int32>(most / 2),
                                    static_cast<int32>(least / 2),
                                    1000003,
                                    -1000003,
                                    123456789,
                                    -123456789,
                                    INT32_MAX - 1};
  // The shape has two channels of 16, as many again as there are edges. The second half is filled
  // with the negated values below, so the list must keep its length in step with the shape.
  Tensor* a = keep(Tensor("a", INT32, std::vector<int>{1, 2, 1, static_cast<int>(edges.size())}));
  std::vector<int32> v(edges);
  // Negates in 64 bits. INT32_MIN has no positive counterpart in 32 bits, so its negative is
  // clamped to INT32_MAX.
  for (int32 e : edges)
    v.push_back(static_cast<int32>(std::min(-static_cast<long long>(e), 2147483647LL)));
  fill(*a, v);
  Tensor* y = keep(Tensor("y", out));
  arithmetic_shift(*a, shift, ROUNDING_HALF_TO_EVEN, *y);
  const Net net({a}, y);
  // The limits are those of the output type, which can be narrower than the operand. Into INT16 a
  // shift of 0 still saturates, so it is a case of its own.
  const long long lo = out == INT16 ? -32768 : INT32_MIN, hi = out == INT16 ? 32767 : INT32_MAX;
  const std::vector<long long> yv = wide_values(*y);
  // The product is formed in 64 bits, where 2^31 x 2^31 still fits, and then clamped. A mismatch
  // ends the child with status 7, without a message.
  for (size_t i = 0; i < v.size(); ++i)
    if (yv[i] != std::min(std::max(static_cast<long long>(v[i]) * (1LL << shift), lo), hi))
      std::_Exit(7);
  return net;
}

TEST(OpsOnTheCModel, Int32LeftShiftsSaturateOnTheChip) {
  struct Form {
    const char* what;
    int shift;
    DataType out;
  };
  // Every form narrows into INT16. At shift 16 the value 1 gives 65536 and must come out as 32767,
  // while 1000003 passes 32 bits on the way and must come out as 32767 too.
  static const Form forms[] = {{"arithmetic_shift INT32 by 0 into INT16", 0, INT16},
                               {"arithmetic_shift INT32 by 1 into INT16", 1, INT16},
                               {"arithmetic_shift INT32 by 3 into INT16", 3, INT16},
                               {"arithmetic_shift INT32 by 16 into INT16", 16, INT16},
                               {"arithmetic_shift INT32 by 22 into INT16", 22, INT16},
                               {"arithmetic_shift INT32 by 31 into INT16", 31, INT16}};
  std::vector<CModelCase> cases;
  for (const Form& f : forms)
    cases.push_back({f.what, [&f] { return int32_left_shift_at_edges(f.shift, f.out); }});
  expect_passes(cases);
}

// A per-channel left shift saturates too; the chip's per-channel shift keeps
// the low 32 bits, so the graph language refuses a left count of 32-bit data,
// naming the operator; right counts and narrower data compile.
Net per_channel_shift(DataType t, int count) {
  Tensor* a = t == INT32   ? int_input<int32>("a", t, {1, 2, 4, 4}, 2001, 1000)
              : t == INT16 ? int_input<int16>("a", t, {1, 2, 4, 4}, 65535, 32768)
                           : int_input<int8>("a", t, {1, 2, 4, 4}, 255, 128);
  Tensor* s = keep(Tensor("s", INT8, 2));
  // The count under test goes to channel 0 and channel 1 gets 0, so the layer has two different
  // counts and cannot be taken for a shift by one constant.
  fill<int8>(*s, {static_cast<int8>(count), 0});
  Tensor* y = keep(Tensor("y", t));
  arithmetic_pc_shift(*a, *s, ROUNDING_HALF_TO_EVEN, *y);
  return Net({a}, y);
}

TEST(OpsOnTheCModel, PerChannelLeftShiftsOfThirtyTwoBitsAreRefused) {
  // The passing cases mark the rule from three sides: a count of 0 on INT32, a right shift on
  // INT32, and a left shift on the narrower INT16.
  expect_passes({{"arithmetic_pc_shift INT32 by 0", [] { return per_channel_shift(INT32, 0); }},
                 {"arithmetic_pc_shift INT32 by -3", [] { return per_channel_shift(INT32, -3); }},
                 {"arithmetic_pc_shift INT16 by 2", [] { return per_channel_shift(INT16, 2); }}});
  // The expected text holds the refused count and the operator's name. It stands in the last
  // member of the rows below, where the stops raised by the core library use the one before.
  const auto line = [](int count) {
    return "arithmetic_pc_shift 'y': a left count of " + std::to_string(count) +
           " on INT32 data can pass 32 bits, which the chip's shift keeps the low bits of where "
           "the operator saturates; left counts up to 0 compile";
  };
  expect_stops({
      {{"arithmetic_pc_shift INT32 by 1", [] { return per_channel_shift(INT32, 1); }}, {}, {line(1)}},
      {{"arithmetic_pc_shift INT32 by 31", [] { return per_channel_shift(INT32, 31); }},
       {},
       {line(31)}},
  });
}

// A per-tensor requantisation into INT32 in mode 0 or 1 shifts by its
// constant with the chip's arithmetic shift (-32 to 31): a right shift past
// 32 stopped in the kernel; the core refuses it, naming the layer.
Net requant_into_int32(int mode, int shift) {
  // Mode and shift are the two parameters; multiplier and offset are the same throughout. The
  // output is INT32, so the shift is done on full-width values.
  Tensor* x = int_input<int32>("x", INT32, {1, 3, 2, 2}, 20001, 10000);
  Tensor* y = keep(Tensor("y", INT32));
  RequantInt32Param p;
  p.round_mode = ROUNDING_HALF_TO_EVEN;
  p.multiplier_val = 1518500250;
  // The field is eight bits wide. The counts tried here go down to -40 and fit, so the refusal is
  // about the chip's range and not about a value lost on the way.
  p.shift_val = static_cast<int8>(shift);
  p.offset_val = -7;
  requant_int32(*x, *y, p, mode);
  return {{x}, y};
}

TEST(OpsOnTheCModel, RequantisationShiftsPastTheChipsRangeAreRefused) {
  // -32 is the last right shift that the chip takes, tried in both modes. The refused rows begin
  // at -33, the very next count.
  expect_passes(
      {{"requant_int32 mode 0 into INT32, shift -32", [] { return requant_into_int32(0, -32); }},
       {"requant_int32 mode 1 into INT32, shift -32", [] { return requant_into_int32(1, -32); }},
       {"requant_int32 mode 1 into INT32, shift -1", [] { return requant_into_int32(1, -1); }}});
  // The message names shift, mode, granularity and output type, so the helper takes the two that
  // vary. A change of wording in the core has to be followed here.
  const auto refused = [](int mode, int shift) {
    return "layer_id=0 type=QYNET_INT32_REQUANT name=y: a requantisation shift of " +
           std::to_string(shift) + " (mode " + std::to_string(mode) +
           ", per tensor, into I32) has no QY7104X kernel; the chip shifts by a constant of -32 "
           "(right) to 31 (left)";
  };
  expect_stops({
      {{"requant_int32 mode 0 into INT32, shift -33", [] { return requant_into_int32(0, -33); }},
       {refused(0, -33)},
       {}},
      {{"requant_int32 mode 1 into INT32, shift -40", [] { return requant_into_int32(1, -40); }},
       {refused(1, -40)},
       {}},
  });
}

// The quantising layers past a command's channels and columns and at their
// edges, per tensor and per channel (per-channel tables of 65537 values).
TEST(OpsOnTheCModel, QuantisingLayersPastOneCommandCompile) {
  // The second extent is the channel count. The shapes try 65535, the last value 16 bits hold, and
  // 65537 and 70001 beyond it, and then the same for rows and columns with few channels.
  static const std::vector<std::vector<int>> shapes = {
      {1, 65535, 1, 1}, {1, 65537, 1, 1}, {2, 70001, 1, 1}, {1, 3, 65537, 1}, {1, 2, 1, 65537}};
  std::vector<CModelCase> cases;
  static std::vector<std::string> whats;
  // Five labels are made for each shape, 25 in all. The cases hold pointers into these strings, so
  // the space is set aside first and no string moves later. A sixth layer per shape needs a larger
  // number here.
  whats.reserve(5 * shapes.size());
  // Appends the extents to the operator's name, so that a failure shows which shape it was. It
  // returns a pointer into the static vector, which outlives the cases.
  auto label = [](const char* what, const std::vector<int>& s) {
    std::string t = what;
    for (int d : s) t += " " + std::to_string(d);
    whats.push_back(t);
    return whats.back().c_str();
  };
  for (const std::vector<int>& s : shapes) {
    // The three shapes with many channels get tables of that length. The two with 3 and 2 channels
    // stay per tensor, so both forms meet long layers.
    const bool pc = s[1] > 3;  // a table per channel where there are many
    // A mode-2 table arranged per lane still stops in the kernel past about
    // 63000 channels: that requantisation is tried per tensor there.
    const bool pc_requant = pc && s[1] <= 65535;
    cases.push_back({label("requant_int32 mode 2, INT32 into INT8", s), [s, pc = pc_requant] {
                       Tensor* x = int_input<int32>("x", INT32, s, 20001, 10000);
                       Tensor* y = keep(Tensor("y", INT8));
                       RequantInt32Param p;
                       p.round_mode = ROUNDING_HALF_TO_EVEN;
                       p.multiplier_val = 3;
                       p.shift_val = -9;
                       p.offset_val = -7;
                       if (pc) {
                         p.is_mul_shift_pc = p.is_offset_pc = true;
                         // All entries of a table are equal. What the case tries is the table's
                         // length, since its layout on the chip has to hold one entry for each
                         // channel.
                         p.multiplier_vec.assign(s[1], 5);
                         p.shift_vec.assign(s[1], -10);
                         p.offset_vec.assign(s[1], 3);
                       }
                       requant_int32(*x, *y, p, 2);
                       return Net({x}, y);
                     }});
    // This one stays per tensor for every shape and widens the range of results to INT16. The left
    // shift by 2 comes before the multiplication in mode 0.
    cases.push_back({label("requant_int32 mode 0, INT32 into INT16", s), [s] {
                       Tensor* x = int_input<int32>("x", INT32, s, 20001, 10000);
                       Tensor* y = keep(Tensor("y", INT16));
                       RequantInt32Param p;
                       p.round_mode = ROUNDING_HALF_TO_EVEN;
                       p.multiplier_val = 1518500250;
                       p.shift_val = 2;
                       p.offset_val = -7;
                       requant_int32(*x, *y, p, 0);
                       return Net({x}, y);
                     }});
    cases.push_back(
        {label("requant_fp32_to_int, FLOAT32 into INT8", s), [s] { return requant_fp32_int8(s); }});
    cases.push_back(
        {label("dequant_int mode 0, INT8 into INT16", s), [s] { return dequant_int8_mode0(s); }});
    cases.push_back({label("dequant_int_to_fp32, INT8", s), [s, pc] {
                       Tensor* x = int_input<int8>("x", INT8, s, 201, 100);
                       Tensor* y = keep(Tensor("y", FLOAT32));
                       DequantInttoFp32Param p;
                       p.scale_val = 0.25f;
                       p.offset_val = 3;
                       // Sets the tables over the scalar values chosen just above, which then
                       // serve the shapes with few channels.
                       if (pc) {
                         p.is_scale_pc = p.is_offset_pc = true;
                         p.scale_vec.assign(s[1], 0.5f);
                         p.offset_vec.assign(s[1], -4);
                       }
                       dequant_int_to_fp32(*x, *y, p);
                       return Net({x}, y);
                     }});
  }
  expect_passes(cases);
}

// The chip's binary shift holds its constant in 16 bits (UINT16 above
// 127, INT16 below -128): a wider one would be clamped, so it is refused,
// and the edges compile.
Net muls_shift_int32(int constant) {
  // The inputs are at most 1000 in size, so even times 65535 the products stay near 65 million,
  // well inside INT32. Nothing saturates, and the constant's width is the only question.
  Tensor* a = int_input<int32>("a", INT32, {1, 2, 4, 4}, 2001, 1000);
  Tensor* y = keep(Tensor("y", INT32));
  muls_shift(*a, Scalar(constant, INT32), 0, *y, ROUNDING_HALF_UP, true);
  return Net({a}, y);
}

TEST(OpsOnTheCModel, BinaryShiftConstantsBeyondSixteenBitsAreRefused) {
  // The two constants are the ends of what the chip holds, the largest unsigned and the smallest
  // signed 16-bit number. One step beyond each is refused below.
  expect_passes({{"muls_shift INT32 by 65535", [] { return muls_shift_int32(65535); }},
                 {"muls_shift INT32 by -32768", [] { return muls_shift_int32(-32768); }}});
  // The text names the layer and the constant, so the refusal has to be for this value.
  expect_compile_refused({
      {{"muls_shift INT32 by 65536", [] { return muls_shift_int32(65536); }},
       "binary_shift layer y: the constant 65536 has no chip form; the chip holds it in 16 bits "
       "(-32768 to 65535)"},
      {{"muls_shift INT32 by -32769", [] { return muls_shift_int32(-32769); }},
       "binary_shift layer y: the constant -32769 has no chip form; the chip holds it in 16 bits "
       "(-32768 to 65535)"},
  });
}

// An 8-bit average counting the padding, whose ceil-mode last window
// reaches past the padding: the divisor counts the image and the padding
// but not the part beyond. The host result is first held against an int64
// model of that rule (a child stops with status 7 on a difference).
Net modelled_average_pool(const std::vector<int>& shape, int k, int stride, int pad_t, int pad_b,
                          int pad_l, int pad_r, int ceil_mode) {
  // Takes each of the four pads on its own, because the cases need unequal ones: the axes must
  // differ in whether the last window is added and in how much padding it uses.
  Tensor* x = int_input<int8>("x", INT8, shape, 201, 100);
  Tensor* y = keep(Tensor("y", INT8));
  PoolIntParam p;
  p.kernel_h = p.kernel_w = k;
  p.stride_h = p.stride_w = stride;
  p.pad_h_t = pad_t, p.pad_h_b = pad_b, p.pad_w_l = pad_l, p.pad_w_r = pad_r;
  p.out_ceil_mode = ceil_mode;
  p.is_avg_pool = true;
  p.avg_pooling_mode = 0;
  pool_int(*x, {y}, p);
  const std::vector<int8> xv = values<int8>(*x), yv = values<int8>(*y);
  const int c = shape[1], ih = shape[2], iw = shape[3];
  // The output size is read from the result instead of being computed, so the model checks the
  // values and leaves the number of windows to the operator.
  const int oh = y->shape()[2], ow = y->shape()[3];
  size_t at = 0;
  for (int plane = 0; plane < shape[0] * c; ++plane) {
    for (int oy = 0; oy < oh; ++oy) {
      for (int ox = 0; ox < ow; ++ox, ++at) {
        // Where the window starts, counted from the first image row and column. It is negative
        // inside the leading padding, and the counts that follow include that part.
        const int h0 = oy * stride - pad_t, w0 = ox * stride - pad_l;
        // Counts the window's rows up to the end of the trailing padding. For 6 rows, a 3 x 3
        // window at stride 2 and pads of 1, the fourth window starts at row 5 and covers 5, 6 and
        // 7; the padded image ends after row 6, so 2 rows count.
        const long long rows = std::min(h0 + k, ih + pad_b) - h0;
        const long long cols = std::min(w0 + k, iw + pad_r) - w0;
        long long sum = 0;
        // The sum runs over image pixels alone, so its bounds are cut to the image on both sides.
        // Padding adds nothing to the sum but does count in the divisor.
        for (int h = std::max(h0, 0); h < std::min(h0 + k, ih); ++h) {
          for (int w = std::max(w0, 0); w < std::min(w0 + k, iw); ++w) {
            sum += xv[static_cast<size_t>((plane * ih + h) * iw + w)];
          }
        }
        const long long d = rows * cols;
        // Rounds on the absolute value and puts the sign back afterwards. A sum of -9 over 6 gives
        // (18 + 6) / 12 = 2 and so -2, where -1.5 rounded half up would be -1.
        const long long q = (2 * std::llabs(sum) + d) / (2 * d);  // half away from zero
        const long long want = std::min(std::max(sum < 0 ? -q : q, -128LL), 127LL);
        if (yv[at] != want) {
          fprintf(stderr, "pool_int: element %zu: host %d, int64 model %lld\n", at, yv[at], want);
          std::_Exit(7);
        }
      }
    }
  }
  return Net({x}, y);
}

TEST(OpsOnTheCModel, AveragesCountingThePaddingPastTheLastWindow) {
  const std::vector<CModelCase> cases = {
      // Ceil mode 2 grows one axis only (it looks at the leading padding):
      // the other axis' unused trailing padding is cut.
      {"3x3 stride 2, ceil 2 growing the rows only, 6x4",
       [] {
         // The fourth row window ends one row past the padding. The columns have two windows, over
         // 0 to 4, and leave the last of their two padding columns unused.
         return modelled_average_pool({1, 2, 6, 4}, 3, 2, 1, 1, 0, 2, 2);
       }},
      {"3x3 stride 2, ceil 2 growing the columns only, 4x6",
       [] {
         // The same shape with rows and columns exchanged, so that neither axis can be treated as
         // the special one.
         return modelled_average_pool({1, 2, 4, 6}, 3, 2, 0, 2, 1, 1, 2);
       }},
      {"4x4 stride 3, ceil 2 growing the rows only, batch 2, 5x5",
       [] {
         // There is no leading padding here. The second row window covers rows 3 to 6 of 5, so two
         // rows count, and with four columns the divisor is 8 instead of 16.
         return modelled_average_pool({2, 3, 5, 5}, 4, 3, 0, 0, 0, 3, 2);
       }},
      {"3x3 stride 2, pads 1, ceil 2, 6x7",
       [] {
         // Both ceil modes are tried on one shape with equal pads, this row with 2 and the next
         // with 1. The model holds for either, since it looks at the window's place alone.
         return modelled_average_pool({1, 3, 6, 7}, 3, 2, 1, 1, 1, 1, 2);
       }},
      {"3x3 stride 2, pads 1, ceil 1, 6x7",
       [] {
         return modelled_average_pool({1, 3, 6, 7}, 3, 2, 1, 1, 1, 1, 1);
       }},
      {"2x2 stride 2, no pads, ceil 1, 5x5",
       [] {
         // Without any padding the part beyond the image is all that is cut. The last window of
         // both axes starts at 4 and holds a single pixel, so the corner's divisor is 1.
         return modelled_average_pool({1, 2, 5, 5}, 2, 2, 0, 0, 0, 0, 1);
       }},
      {"3x3 stride 3, pads 1 0 0 1, ceil 1, 8x10",
       [] {
         // Here the rows end exactly, three windows over 1 + 8 rows, while the fourth column
         // window covers 9 to 11 and the padding ends at 10: two of its three columns count.
         return modelled_average_pool({1, 4, 8, 10}, 3, 3, 1, 0, 0, 1, 1);
       }},
      {"4x4 stride 3, pads 2, ceil 1, batch 2, 11x14",
       [] {
         // Pads of 2 leave windows that lie half in the padding at the start. At the far corner
         // the last window covers three counted rows and three counted columns of its four.
         return modelled_average_pool({2, 3, 11, 14}, 4, 3, 2, 2, 2, 2, 1);
       }},
  };
  expect_passes(cases);
  expect_perturbed_stops(cases);
}

// Weight zero points per input channel: the chip's layer takes one per
// output column, so the row zero points' share is a product column of its
// own, subtracted across the row. The host result is first held against an
// int64 model (a child stops with status 7 on a difference).
Net modelled_fc_int(bool izp_per_channel) {
  // Builds the layer with weight zero points per channel and checks the host result before the
  // network is passed on. The flag decides whether the input's zero points are a vector or the
  // constant.
  Net net = fc_int_net(true, izp_per_channel);
  const std::vector<int8> x = values<int8>(*net.inputs[0]);
  const std::vector<int32> y = values<int32>(*net.output);
  std::vector<int8> w(9);
  // The network lists just its input, so the weights are generated again with the arguments that
  // fc_int_net uses.
  const std::vector<int8> wp = pattern<int8>(9, 13, 6);
  // The constant form is written as three equal zero points, so one loop serves both forms.
  const std::vector<int> kz{3, -7, 11},
      iz = izp_per_channel ? std::vector<int>{2, -5, 9} : std::vector<int>{-3, -3, -3};
  for (int m = 0; m < 2; ++m) {
    for (int n = 0; n < 3; ++n) {
      long long want = 0;
      for (int k = 0; k < 3; ++k) {
        // The index k picks the weight row, the input column and both zero points. With vectors
        // for both, the first output is (-3 - 3)(-17 - 2) + (5 + 7)(-10 + 5) + (0 - 11)(-3 - 9) =
        // 114 - 60 + 132 = 186.
        want += (static_cast<long long>(wp[static_cast<size_t>(k * 3 + n)]) - kz[k]) *
                (x[static_cast<size_t>(m * 3 + k)] - iz[k]);
      }
      if (y[static_cast<size_t>(m * 3 + n)] != want) {
        fprintf(stderr, "fc_int: element %d: host %d, int64 model %lld\n", m * 3 + n,
                y[static_cast<size_t>(m * 3 + n)], want);
        std::_Exit(7);
      }
    }
  }
  return net;
}

// The same split for a batched product's right zero points per reduction
// index, held against an int64 model first.
Net modelled_matrix_mul_v2() {
  // The left zero point is 0, so the left operand enters unchanged. The right operand is generated
  // anew, because as a constant it is not among the network's inputs.
  Net net = int8_matrix_mul_v2(true);
  const std::vector<int8> l = values<int8>(*net.inputs[0]);
  const std::vector<int8> r = pattern<int8>(9, 13, 6);
  const std::vector<int32> y = values<int32>(*net.output);
  const std::vector<int> rz{3, -7, 11};
  for (int m = 0; m < 2; ++m) {
    for (int n = 0; n < 3; ++n) {
      long long want = 0;
      for (int k = 0; k < 3; ++k) {
        // The first output is -17 x (-3 - 3) - 10 x (5 + 7) - 3 x (0 - 11) = 102 - 120 + 33 = 15.
        // Taking the zero points by output column instead would give another value.
        want += static_cast<long long>(l[static_cast<size_t>(m * 3 + k)]) *
                (r[static_cast<size_t>(k * 3 + n)] - rz[k]);
      }
      if (y[static_cast<size_t>(m * 3 + n)] != want) {
        fprintf(stderr, "matrix_mul_v2: element %d: host %d, int64 model %lld\n", m * 3 + n,
                y[static_cast<size_t>(m * 3 + n)], want);
        std::_Exit(7);
      }
    }
  }
  return net;
}

// An 8-bit batched product [batch, M, K] x [batch or 1, K, K] with a non-zero
// left zero point, per tensor or per reduction index, the right one likewise,
// the right operand a constant or a second input; held against an int64
// model first.
struct LeftZeroPointCase {
  bool is_signed, lz_per_index, rz_per_index, r_runtime;
  int batch, m, k;
  // Has a default so that the rows written before it can leave it out. It gives a constant right
  // operand as many batches as the left one; a run-time right operand has them anyway.
  bool r_batched = false;
};

Net left_zero_point_matrix_mul_v2(const LeftZeroPointCase& c) {
  const DataType lt = c.is_signed ? INT8 : UINT8;
  // The right operand has a batch axis of its own length when it is a network input or marked as
  // batched. Otherwise the extent is 1 and the one matrix serves every left batch.
  const int rb = c.r_runtime || c.r_batched ? c.batch : 1;
  Tensor* l = keep(Tensor("l", lt, std::vector<int>{c.batch, c.m, c.k}));
  Tensor* r = c.r_runtime ? keep(Tensor("r", INT8, std::vector<int>{rb, c.k, c.k}))
                          : coeff("r", INT8, {rb, c.k, c.k});
  Tensor* y = keep(Tensor("y", INT32));
  const size_t ln = static_cast<size_t>(l->count()), rn = static_cast<size_t>(r->count());
  // Copies of the data as int, so that the model can subtract zero points without leaving eight
  // bits and without asking for the type again.
  std::vector<int> lv(ln), rv(rn);
  if (c.is_signed) {
    const std::vector<int8> v = pattern<int8>(ln, 251, 125);
    fill(*l, v);
    lv.assign(v.begin(), v.end());
  } else {
    const std::vector<uint8> v = pattern<uint8>(ln, 251, 0);
    fill(*l, v);
    lv.assign(v.begin(), v.end());
  }
  const std::vector<int8> rvals = pattern<int8>(rn, 241, 120);
  fill(*r, rvals);
  rv.assign(rvals.begin(), rvals.end());
  std::vector<int> lz(static_cast<size_t>(c.k)), rz(static_cast<size_t>(c.k));
  for (int k = 0; k < c.k; ++k) {
    // The constants are an end of the left type, -128 or 255, and so the largest shift a zero
    // point can bring. Per index the values are spread: -127, -90, -53 and so on for signed data.
    lz[static_cast<size_t>(k)] = c.is_signed ? (c.lz_per_index ? 37 * k % 255 - 127 : -128)
                                             : (c.lz_per_index ? 53 * k % 256 : 255);
    rz[static_cast<size_t>(k)] = c.rz_per_index ? 29 * k % 255 - 127 : 127;
  }
  // The scalar fields are filled in either form, from entry 0, and the flags say whether they
  // count. The vectors are filled just where the per-index form is asked for.
  MatrixMulV2Param p;
  p.is_lzp_const = !c.lz_per_index;
  p.lzp_val = lz[0];
  if (c.lz_per_index) p.lzp_vec = lz;
  p.is_rzp_const = !c.rz_per_index;
  p.rzp_val = rz[0];
  if (c.rz_per_index) p.rzp_vec = rz;
  matrix_mul_v2({l, r}, *y, p);
  const std::vector<int32> got = values<int32>(*y);
  for (int b = 0; b < c.batch; ++b) {
    for (int m = 0; m < c.m; ++m) {
      for (int n = 0; n < c.k; ++n) {
        long long want = 0;
        for (int k = 0; k < c.k; ++k) {
          // b % rb picks the right matrix: 0 throughout when there is one, b itself when there are
          // as many as left batches. For the INT8 row with constants the first term is (-122 +
          // 128) x (-117 - 127) = -1464.
          want += static_cast<long long>(lv[static_cast<size_t>((b * c.m + m) * c.k + k)] -
                                         lz[static_cast<size_t>(k)]) *
                  (rv[static_cast<size_t>(((b % rb) * c.k + k) * c.k + n)] -
                   rz[static_cast<size_t>(k)]);
        }
        const size_t at = static_cast<size_t>((b * c.m + m) * c.k + n);
        if (got[at] != want) {
          fprintf(stderr, "matrix_mul_v2: element %zu: host %d, int64 model %lld\n", at, got[at],
                  want);
          std::_Exit(7);
        }
      }
    }
  }
  // A run-time right operand is data the network has to be given, so it is listed as a second
  // input. A constant one belongs to the layer.
  return c.r_runtime ? Net({l, r}, y) : Net({l}, y);
}

// The chip's kernels take no left zero point: the product with left zero
// point 0 less the row sum_k lz_k (r_kn - rz_k), folded into the bias of a
// constant right operand without batches.
TEST(OpsOnTheCModel, LeftZeroPointsOfEightBitProducts) {
  using C = LeftZeroPointCase;
  // The braces read: signed left operand, left zero points per index, right ones per index,
  // run-time right operand, then batch, M and K. The rows vary M from 1 to 13 and the batch
  // between 1 and 2.
  const std::vector<CModelCase> cases = {
      {"INT8, left zero point per tensor, M 1",
       [] { return left_zero_point_matrix_mul_v2(C{true, false, false, false, 1, 1, 5}); }},
      {"INT8, left and right per index, M 7",
       [] { return left_zero_point_matrix_mul_v2(C{true, true, true, false, 1, 7, 5}); }},
      {"UINT8, left per index, left batch 2, M 3",
       [] { return left_zero_point_matrix_mul_v2(C{false, true, false, false, 2, 3, 4}); }},
      {"UINT8, left per tensor, right per index, left batch 2, M 1",
       [] { return left_zero_point_matrix_mul_v2(C{false, false, true, false, 2, 1, 3}); }},
      {"INT8, left per index, left batch 2, M 13",
       [] { return left_zero_point_matrix_mul_v2(C{true, true, false, false, 2, 13, 17}); }},
  };
  expect_passes(cases);
  expect_perturbed_stops(cases);
  // A run-time or batched right operand: its columns' share of the left
  // zero points, sum_k lz_k r_kn, is a product of the transposed right
  // operand with the zero points' column, subtracted across the rows.
  const std::vector<CModelCase> runtime = {
      {"UINT8, left per index, run-time right, batch 2",
       [] { return left_zero_point_matrix_mul_v2(C{false, true, false, true, 2, 3, 4}); }},
      {"INT8, left per tensor, right per index, constant right of batch 2",
       [] { return left_zero_point_matrix_mul_v2(C{true, false, true, false, 2, 1, 3, true}); }},
      {"INT8, left and right per index, run-time right, M 7",
       [] { return left_zero_point_matrix_mul_v2(C{true, true, true, true, 1, 7, 5}); }},
      {"UINT8, left per tensor, run-time right, batch 3, M 13, K 17",
       [] { return left_zero_point_matrix_mul_v2(C{false, false, false, true, 3, 13, 17}); }},
  };
  // These forms cannot fold the correction into a bias and use more layers for it, so they are
  // checked and perturbed as a list of their own.
  expect_passes(runtime);
  expect_perturbed_stops(runtime);
}

TEST(OpsOnTheCModel, ZeroPointsPerReductionIndex) {
  // The three builders call their model first, so a case that passes has agreed twice: host with
  // model, and chip with host.
  const std::vector<CModelCase> cases = {
      {"matrix_mul_v2 INT8, right zero points per reduction index",
       [] { return modelled_matrix_mul_v2(); }},
      {"fc_int, weight zero points per input channel", [] { return modelled_fc_int(false); }},
      {"fc_int, weight and input zero points per input channel",
       [] { return modelled_fc_int(true); }},
  };
  expect_passes(cases);
  expect_perturbed_stops(cases);
}

// Forms whose chip kernel computes otherwise than the operator are refused
// before any layer is emitted, checked or not: the chip's binary shift
// rounds half up and saturates whatever the layer records.
TEST(OpsOnTheCModel, FormsTheChipComputesOtherwiseAreRefused) {
  const std::vector<ChipRefusal> cases = {
      {{"muls_shift, INT16 by 100000, HALF_DOWN",
        [] {
          Tensor* a = int_input<int16>("a", INT16, {1, 2, 2, 2}, 2001, 1000);
          Tensor* y = keep(Tensor("y", INT16));
          // The constant 100000 is past 16 bits as well, yet the expected text speaks of the
          // rounding mode. The test therefore also pins which of the two reasons is reported.
          muls_shift(*a, Scalar(100000, INT32), 3, *y, ROUNDING_HALF_DOWN, true);
          return Net({a}, y);
        }},
       "binary_shift layer y: rounding mode 6 of INT16 and INT32 into INT16 has no chip form; the "
       "chip rounds the shift half up and saturates, and the exact result must fit INT32 and the "
       "output be narrower"},
      {{"add_shift, INT32 without saturation",
        [] {
          Tensor* a = int_input<int32>("a", INT32, {1, 2, 2, 2}, 2001, 1000);
          Tensor* b = int_input<int32>("b", INT32, {1, 2, 2, 2}, 2001, 1000);
          Tensor* y = keep(Tensor("y", INT16));
          // Here the rounding is the chip's own half up and the count is 0. What is left to refuse
          // is that the result should keep its low bits while the operands are INT32.
          add_shift(*a, *b, 0, *y, ROUNDING_HALF_UP, false);
          return Net({a, b}, y);
        }},
       "binary_shift layer y: rounding mode 5 without saturation of INT32 and INT32 into INT16 "
       "has no chip form; the chip rounds the shift half up and saturates, and the exact result "
       "must fit INT32 and the output be narrower"},
      // Ceil mode 2 grows the columns alone, and the rows' last window ends
      // before the last input row (a kernel below the stride): no trailing
      // padding can be cut to keep the rows from growing too.
      {{"pool_int average, padding counted, ceil 2 growing the columns only, 2x2 stride 3",
        [] {
          // The second column window starts at column 2 and covers 2 and 3, one past the image.
          // The row window covers rows 0 and 1 and leaves the third row unread.
          return modelled_average_pool({1, 2, 3, 3}, 2, 3, 0, 1, 1, 0, 2);
        }},
       "pool_int layer y: an average counting the padding whose last window reaches past it has "
       "no chip form; the chip counts that window whole"},
  };
  expect_compile_refused(cases);
}

// The element-wise shift has code generation for the QY7102 and QY7104
// only: on the QY7104X the core's stop names the layer and the chips that
// generate it ("unkown QY TPU" alone before).
TEST(OpsOnTheCModel, ElementwiseShiftStopNamesTheLayerAndTheChips) {
  // Both rows below expect the same line, one with a tensor of counts and one with a constant,
  // since both end in the same kind of layer.
  const std::vector<std::string> no_chip{
      "unkown QY TPU: layer_id=0 type=QYNET_ARITH_SHIFT name=y: the element-wise shift has no "
      "QY7104X kernel (it is generated for the QY7102 and QY7104 only)"};
  // Refused when the memory is planned, before any code.
  expect_stops({
      {{"round_rshift, INT16 by an element-wise INT16 tensor",
        [] {
          Tensor* x = int_input<int16>("x", INT16, {1, 2, 2, 3}, 2001, 1000);
          // Counts from 0 to 6, one for each element, so the shift cannot be reduced to a constant
          // or a per-channel one.
          Tensor* n = int_input<int16>("n", INT16, {1, 2, 2, 3}, 7, 0);
          Tensor* y = keep(Tensor("y", INT16));
          round_rshift(*x, *n, *y);
          return Net({x, n}, y);
        }},
       no_chip,
       {}},
      {{"arith_lshifts, INT32 by 3",
        [] {
          Tensor* x = int_input<int32>("x", INT32, {1, 2, 2, 3}, 2001, 1000);
          Tensor* y = keep(Tensor("y", INT32));
          // The count is a constant 3 and would suit the chip's shift by a constant, but this
          // operator is built on the element-wise layer and stops with it.
          arith_lshifts(*x, Scalar(3, INT32), *y);
          return Net({x}, y);
        }},
       no_chip,
       {}},
  });
}

// Forms the chip's kernels do not take stop with one line that names the
// layer, the tensor and what the chip takes, before any kernel's own
// assertion (status 233 before) or the core's internal checks.
TEST(OpsOnTheCModel, FormsWithoutAKernelStopNamingTheLayer) {
  // The tail is shared by the reduction rows. What comes before it differs in the method, its
  // number and the element type, and each row spells that out.
  const std::string reduce_takes =
      " has no QY7104X kernel; the chip reduces FP32, FP16, BF16 and 8-bit data by mean, sum, "
      "max or min";
  expect_stops({
      {{"reduce PROD, FLOAT32", [] { return float_reduce(REDUCE_PROD); }},
       {"layer_id=0 type=QYNET_REDUCE_FULL name=y: a prod reduction (method 4) of F32 tensor x" +
        reduce_takes},
       {}},
      {{"reduce L2, FLOAT32", [] { return float_reduce(REDUCE_L2); }},
       {"layer_id=0 type=QYNET_REDUCE_FULL name=y: a L2 reduction (method 7) of F32 tensor x" +
        reduce_takes},
       {}},
      {{"reduce MAX, INT16",
        [] {
          Tensor* x = int_input<int16>("x", INT16, {1, 2, 4, 4}, 2001, 1000);
          Tensor* y = keep(Tensor("y", INT16));
          ReduceParam p;
          // The method is one that the chip has, so this row is about the element type, whereas
          // the two rows above are about the method.
          p.method = REDUCE_MAX;
          p.axis_num = 2;
          p.axis_list[0] = 2;
          p.axis_list[1] = 3;
          reduce(*x, *y, p);
          return Net({x}, y);
        }},
       {"layer_id=0 type=QYNET_REDUCE_FULL name=y: a max reduction (method 2) of I16 tensor x" +
        reduce_takes},
       {}},
      {{"relu of an eight-axis input",
        [] {
          // Eight axes hold just 16 values, so size plays no part in this stop. The number of axes
          // does, as the compiler takes seven at most.
          Tensor* x = float_input("x", {1, 2, 1, 2, 1, 2, 1, 2});
          Tensor* y = keep(Tensor("y", FLOAT32));
          active(*x, *y, ACTIVE_RELU);
          return Net({x}, y);
        }},
       {"tensor y, written by layer 0 y has 8 axes; the compiler holds at most 7: reshape it to "
        "fewer axes"},
       {}},
      // The repeat counts are handed to the core by name only: a net input
      // was never given its shape (an assertion on the sweep count before).
      {{"tile_v2 by a net input's counts",
        [] {
          Tensor* x = float_input("x", {1, 2, 3, 4});
          Tensor* r = keep(Tensor("r", INT32, 4));
          // The counts are filled so that the host can compute its result. The compile still
          // stops, because on the chip's side the tensor is run-time data without a declared
          // shape.
          fill(*r, std::vector<int32>{1, 1, 2, 1});
          Tensor* y = keep(Tensor("y", FLOAT32));
          tile_v2(*x, *y, *r);
          return Net({x, r}, y);
        }},
       {"layer_id=0 type=QYNET_TILE name=y reads tensor r, which has no shape: no layer writes it "
        "and it was not declared; declare it (a net input with its shape) or make it a constant"},
       {}},
  });
}

// Forms that stopped in the core with internal lines compile and pass
// their check: the two-output arg names its input's shape (an assertion on
// the inference count before), and a net input written over in place by a
// layer of its own name takes the data supplied under that name ("cannot
// find input tensor name: x1_0" before).
TEST(OpsOnTheCModel, TwoOutputArgAndInPlaceNetInputsCompile) {
  expect_passes({
      {"arg_v2 max with keep_dims, FLOAT32",
       [] {
         Tensor* x = float_input("x", {1, 3, 4, 4});
         Tensor* v = keep(Tensor("v", FLOAT32));
         Tensor* i = keep(Tensor("i", INT32));
         ArgParam p;
         p.axis = 1;
         p.method = 0;
         p.keep_dims = true;
         arg_v2(*x, *v, *i, p);
         // The positions are named as the network's output, so they are what the check compares;
         // the values in v are the other output of the layer.
         return Net({x}, i);
       }},
      {"expand_dims of a net input in place, then relu",
       [] {
         Tensor* x1 = float_input("x1", {2, 3});
         ExpandDimsParam p{0, 1};
         // Input and output are the same tensor object, so after this call x1 has its new shape.
         // The network still lists x1 as its input, which is the situation the test is about.
         expand_dims(*x1, *x1, p);
         Tensor* y = keep(Tensor("y", FLOAT32));
         active(*x1, *y, ACTIVE_RELU);
         return Net({x1}, y);
       }},
  });
}

// A requantisation mode other than 0, 1 and 2 is named with its value (the
// line gave the bare condition).
TEST(OpsRefusals, UnknownRequantisationModeIsNamed) {
  expect_refused({
      {"requant_int32 mode 3", BOTH,
       [] {
         Tensor x("x", INT32, 1, 3, 2, 2), y("y", INT8);
         RequantInt32Param p;
         p.multiplier_val = 3;
         // Mode 3 is the first number past the known ones. The tensors and the multiplier are
         // valid, so nothing else stands in the way of the expected message.
         requant_int32(x, y, p, 3);
       },
       "requant_int32 layer y: mode 3 is not a requantisation mode (0, 1 or 2)\n"},
  });
}

// axpy writes its result over its own operand: in a checked compile the net
// would read the result as its input, so it is refused before any layer.
TEST(OpsRefusals, CheckedAxpyIsRefused) {
  expect_refused({
      {"axpy of a net input, checked", BOTH,
       [] {
         Tensor x("x", FLOAT32, 2), y("y", FLOAT32, 2);
         axpy(x, Scalar(2.0, FLOAT32), y);
       },
       "axpy layer y: a checked compile cannot write the result over its operand y (the net "
       "would read the result as its input); compute a*x with muls into a new tensor and add y "
       "to it\n"},
  });
}

// The check compares each case's own output: one changed byte stops it.
TEST(OpsOnTheCModel, APerturbedReferenceStopsTheCompile) {
  // Every case: a float result one unit off (exp, a dequantisation) and an
  // arg position moved fail like any other element.
  std::vector<CModelCase> all = cmodel_cases();
  // Joins the three lists into one run. The volume and shape cases have perturbation tests of
  // their own further down.
  for (const CModelCase& c : fixed_point_cases()) all.push_back(c);
  for (const CModelCase& c : elementwise_cases()) all.push_back(c);
  expect_perturbed_stops(all);
}

// Positions are exact but for ties of a top-k. An arg over three channels
// (even columns hold one value in every channel, odd ones 0, 0.5, 1) and a
// top-k of a row with repeated values; the reference is the language's own
// (the first of equal values, as PyTorch and TensorFlow choose, and the
// chip's arg). It passes; with the arg's reference moved to another
// position of an equal value, or to a smaller value, the compile stops
// naming the layer, and no model is written.
TEST(OpsOnTheCModel, PositionsAreExactButForTiesOfATopk) {
  // Changes are made by hand: element at of the positions becomes to, and -1 leaves them alone.
  // For the arg, element 0 lies in an even column, where all channels hold 1, and element 1 in an
  // odd column, whose largest value is in channel 2.
  const struct {
    const char* what;
    bool topk;
    int at;      // element of the positions' reference changed, -1 none
    int32_t to;  // its new position
    bool passes;
  } cases[] = {
      {"arg, the language's reference", false, -1, 0, true},
      {"arg, another position of an equal value", false, 0, 1, false},
      {"arg, a smaller value", false, 1, 0, false},
      {"top-k, the language's reference", true, -1, 0, true},
      {"top-k, a smaller value", true, 2, 3, false},
  };
  for (const auto& c : cases) {
    opstest::TracedChild child;
    const qytest::ChildRun run = child.run(
        [&] {
          qylang::init(qylang::BOTH, "QY7104X", "o");
          std::vector<Tensor*> refs;
          Tensor* x;
          if (c.topk) {
            x = keep(Tensor("x", FLOAT32, std::vector<int>{1, 1, 1, 8}));
            // The three largest are 5 at position 4, 5 at position 5 and 3 at position 0. The
            // changed case replaces the last by position 3, where the value is 2, so it is no tie.
            fill(*x, std::vector<float>{3, 1, 3, 2, 5, 5, 0, 2});
            Tensor* v = opstest::out("v", FLOAT32);
            Tensor* i = opstest::out("i", INT32);
            topk(*x, *v, *i, TopkParam{3, 3, true});
            refs = {v, i};
          } else {
            x = keep(Tensor("x", FLOAT32, std::vector<int>{1, 3, 4, 4}));
            std::vector<float> values(48);
            // k / 16 is the channel, since a plane has 16 elements. Odd columns thus hold 0, 0.5
            // and 1 over the channels and even ones 1 in all three.
            for (int k = 0; k < 48; ++k) values[k] = k % 2 == 0 ? 1.0f : 0.5f * (k / 16);
            fill(*x, values);
            Tensor* y = opstest::out("y", INT32);
            ArgParam p;
            p.axis = 1;
            arg(*x, *y, p);
            refs = {y};
          }
          // The positions come last in both lists, the only entry for the arg and the second for
          // the top-k.
          Tensor* positions = refs.back();
          // Changes the host's reference after the operator has run and before the compile reads
          // it, so the chip's result stays right and the reference is what is off.
          if (c.at >= 0) static_cast<int32_t*>(positions->get_memdata()->data())[c.at] = c.to;
          for (Tensor* r : refs) qylang::add_output(r->name().c_str());
          // Takes the input and the references as they now are. The chip's results are compared
          // with the changed positions, and a difference must end the child before deinit.
          qylang::compile_with_check("net", {x}, refs);
          qylang::deinit();
        },
        /*forward=*/true, /*join_stderr=*/true);
    // A refused compile must leave no model behind, so the file is looked for as well as the
    // status. Each case has a fresh child directory and cannot find the file of an earlier one.
    const bool model = std::filesystem::exists(child.dir + "/o/compilation.qymodel");
    if (c.passes) {
      EXPECT_EQ(run.status, 0) << c.what << "\n" << run.out;
      EXPECT_TRUE(model) << c.what;
    } else {
      EXPECT_EQ(run.status, 255) << c.what << "\n" << run.out;
      EXPECT_FALSE(model) << c.what;
      // The run's hook names the tensor and the layer that wrote it; the
      // static check names the arg.
      EXPECT_NE(run.out.find(c.topk ? "global layer cmp: layer type 57, tensor id "
                                    : "result check failed in layer_id=0 type=QYNET_ARG name=y"),
                std::string::npos)
          << c.what << "\n"
          << run.out;
      if (c.topk)
        EXPECT_NE(run.out.find(": dynamic run output i of layer layer_id="), std::string::npos)
            << c.what << "\n"
            << run.out;
    }
  }
}

}  // namespace

namespace {

// A short way to a tensor with one sample, by default two channels of 4 x 4. The name is left
// empty, so messages from the rows that use it are expected without one.
Tensor t4(DataType t, int c = 2, int h = 4, int w = 4) { return Tensor(t, 1, c, h, w); }

TEST(OpsRefusals, ConvolutionAndPooling) {
  // A row gives a label, the mode to build in, a body that must fail and the text expected in the
  // report. Most texts are the failed condition itself, so renaming a variable in an operator can
  // require a change here.
  expect_refused({
      {"conv groups 0", BOTH,
       [] {
         Tensor x = t4(FLOAT32), k(FLOAT32, 2, 2, 1, 1), y(FLOAT32);
         conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1.0, 0));
       },
       "groups_ > 0"},
      {"conv groups not dividing the channels", BOTH,
       [] {
         // Three channels in two groups leave a remainder of 1. The kernel's second extent of 1
         // would be right for three groups, but the channel check is the one expected to speak.
         Tensor x = t4(FLOAT32, 3), k(FLOAT32, 2, 1, 1, 1), y(FLOAT32);
         conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1.0, 2));
       },
       "inputs_[0]->channel() % groups_ == 0"},
      {"conv input of 3 axes", BOTH,
       [] {
         // The three extents give a tensor without a batch axis. It is not completed silently; the
         // operator wants all four.
         Tensor x(FLOAT32, 2, 4, 4), k(FLOAT32, 2, 2, 1, 1), y(FLOAT32);
         conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "inputs_[0]->num_axes() == 4"},
      {"conv kernel of 2 axes", BOTH,
       [] {
         Tensor x = t4(FLOAT32), k(FLOAT32, 2, 2), y(FLOAT32);
         conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "tensor_i[1]->num_axes() == 4"},
      {"conv kernel channels", BOTH,
       [] {
         // The kernel reads three channels and the input has two. With one group the two numbers
         // must be equal.
         Tensor x = t4(FLOAT32), k(FLOAT32, 2, 3, 1, 1), y(FLOAT32);
         conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "inputs_[1]->shape()[1] == inputs_[0]->channel() / groups_"},
      {"conv output extent 0", BOTH,
       [] {
         // A 5 x 5 kernel on an unpadded 4 x 4 image has 4 - 5 + 1 = 0 positions. An empty output
         // is an error here and not an empty tensor.
         Tensor x = t4(FLOAT32), k(FLOAT32, 2, 2, 5, 5), y(FLOAT32);
         conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "oh > 0 && ow > 0"},
      {"conv bias count", BOTH,
       [] {
         // Three bias values for two output channels: the count must be the kernel's first extent,
         // whatever the shape of the bias.
         Tensor x = t4(FLOAT32), k(FLOAT32, 2, 2, 1, 1), b(FLOAT32, 3), y(FLOAT32);
         conv({&x, &k, &b}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "b.count() == inputs_[1]->shape()[0]"},
      {"conv float input, int output", BOTH,
       [] {
         Tensor x = t4(FLOAT32), k(FLOAT32, 2, 2, 1, 1), y(INT8);
         conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "outputs_[0]->get_dtype() == inputs_[0]->get_dtype()"},
      {"conv zero point outside INT8", BOTH,
       [] {
         Tensor x = t4(INT8), k(INT8, 2, 2, 1, 1), y(INT8);
         // 128 is the first value above INT8, so this stands right at the edge. The range follows
         // the input's type.
         conv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1.0, 1, HighPrecisionAsymmetric, 128));
       },
       "zero_point_fits(left_zero_point_, in_type)"},
      {"conv data-tensor bias with a computed kernel", BOTH,
       [] {
         // The bias is a data tensor, as is the kernel. On the path taken here the operator asks
         // for a constant bias, so the message is about the third input.
         Tensor x = t4(FLOAT32), k(FLOAT32, 2, 2, 1, 1), b(FLOAT32, 2), y(FLOAT32);
         conv({&x, &k, &b}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "inputs_[2]->get_tensor_type() == COEFF_TENSOR"},
      {"conv_v2 INT16 output", BOTH,
       [] {
         Tensor x = t4(INT8), k(INT8, 2, 2, 1, 1), y(INT16);
         conv_v2({&x, &k}, y, ConvV2Param());
       },
       "outputs_[0]->get_dtype() == INT32"},
      {"pool stride 0", BOTH,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT32);
         // Just one of the two strides is 0, to show that each axis is checked.
         pool(x, {&y}, PoolOp(0, 1, 0, 0, 2, 2, MAX));
       },
       "stride_h_ >= 1 && stride_w_ >= 1"},
      {"pool stochastic", BOTH,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT32);
         pool(x, {&y}, PoolOp(1, 1, 0, 0, 2, 2, STOCHASTIC));
       },
       "pooling_type_ == PoolType::AVE || pooling_type_ == PoolType::MAX"},
      {"pool float input, other output", BOTH,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT16);
         pool(x, {&y}, PoolOp(1, 1, 0, 0, 2, 2, MAX));
       },
       "out_dtype == in_dtype"},
      {"average window without image elements", COMPUTE_CPU,
       [] {
         Tensor x = t4(FLOAT32, 1, 5, 5), y(FLOAT32);
         // Windows of one pixel at stride 3 on five columns: rounding the size up adds a third one
         // at column 6, past the image. Its divisor would be 0, which is why it is an error.
         pool(x, {&y}, PoolOp(3, 3, 0, 0, 1, 1, AVE, false, true, false));
       },
       "pool: the average window at (0, 2) holds no image element\n"},
      {"counted-pad average window past the padded image", COMPUTE_CPU,
       [] {
         Tensor x = t4(FLOAT32, 1, 4, 4), y(FLOAT32);
         // Padding is counted here, but the third window starts at column 5 and the padded image
         // ends before it, at 4 + 1 = 5. Even with padding there is nothing to divide by.
         pool(x, {&y}, PoolOp(3, 3, 1, 1, 2, 2, AVE, false, true, true));
       },
       "pool: the average window at (0, 2) holds no image element\n"},
      {"8-bit average of 256 elements in TPU_DEBUG", COMPUTE_CPU,
       [] {
         // The limit belongs to the mode in which the host follows the chip, so the mode is set
         // first. 16 x 16 is 256 elements, one more than allowed.
         set_quantize_mode(TPU_DEBUG);
         Tensor x = t4(UINT8, 1, 16, 16), y(UINT8);
         pool(x, {&y}, PoolOp(1, 1, 0, 0, 16, 16, AVE));
       },
       "pool: an average window of 256 elements is beyond the chip's 255\n"},
      {"pool_int position output of INT8", BOTH,
       [] {
         Tensor x = t4(INT8), y(INT8), pos(INT8);
         PoolIntParam p;
         p.kernel_h = p.kernel_w = p.stride_h = p.stride_w = 2;
         // A maximum pool, since positions have a meaning there alone. The second output is what
         // asks for them, and its type is the error.
         p.is_avg_pool = false;
         pool_int(x, {&y, &pos}, p);
       },
       "outputs_[1]->get_dtype() == INT32"},
      {"pool filter count when compiling", BOTH,
       [] {
         Tensor s(INT32, 2), y(INT32);
         std::vector<const Tensor*> in{&s};
         std::vector<Tensor*> out{&y};
         // The builder is used directly, with the input and output lists that the function form
         // would make. The mode is what is refused: the same call would have to be made for the
         // host alone.
         PoolFilterCountBuilder(in, out, 2, 2, 1, 1, 0, 0, 0, 0, 1, 1).build();
       },
       "pool filter count: the operation has no chip form; build it in COMPUTE_CPU mode\n"},
      {"pool filter count with dilation 2", COMPUTE_CPU,
       [] {
         Tensor s(INT32, 2), y(INT32);
         // The size is filled in, so the computation could start; the dilation of 2 on the first
         // axis stops it.
         fill(s, std::vector<int32>{5, 5});
         std::vector<const Tensor*> in{&s};
         std::vector<Tensor*> out{&y};
         PoolFilterCountBuilder(in, out, 2, 2, 2, 1, 0, 0, 0, 0, 1, 1).build();
       },
       "dh_ == 1 && dw_ == 1"},
  });
}

// The forward and transposed asymmetric forms lay their kernels out
// differently ([oc, ic / g, ...] against [ic, oc / g, ...]): each case passes
// the other form's kernel or bias rule and must fail its own.
TEST(OpsRefusals, AsymmetricConvolutionsKeepTheirOwnKernelAndBiasRules) {
  struct Form {
    // One row for each rule, in both directions. Empty vectors mean that the item is left out: no
    // bias input, or the default stride or pads.
    const char* what;
    bool transposed;
    std::vector<int> kernel, bias, stride, pad;  // no bias when empty
    const char* report;
  };
  // clang-format off
  const Form forms[] = {
      {"conv_v2 kernel laid out as the transposed form's", false, {2, 1, 1, 1}, {}, {}, {},
       "inputs_[1]->shape()[1] == inputs_[0]->channel() / groups_"},
      {"conv_v2 bias of the kernel's axis-1 extent", false, {3, 2, 1, 1}, {2}, {}, {},
       "inputs_[2]->shape()[0] == inputs_[1]->shape()[0]"},
      {"conv_v2 4-axis bias of the kernel's axis-1 extent", false, {3, 2, 1, 1}, {1, 2, 1, 1}, {},
       {}, "inputs_[2]->shape()[1] == inputs_[1]->shape()[0]"},
      {"conv_v2 4-axis bias of more elements", false, {3, 2, 1, 1}, {2, 3, 1, 1}, {}, {},
       "inputs_[2]->count() == inputs_[1]->shape()[0]"},
      {"conv_v2 stride 0", false, {2, 2, 1, 1}, {}, {0, 1}, {},
       "Check stride_h_ > 0, but (0 vs. 0)"},
      {"deconv_v2 bias of the kernel's axis-0 extent", true, {2, 3, 1, 1}, {2}, {}, {},
       "inputs_[2]->shape()[0] == inputs_[1]->shape()[1] * groups_"},
      {"deconv_v2 4-axis bias of the kernel's axis-0 extent", true, {2, 3, 1, 1}, {1, 2, 1, 1}, {},
       {}, "inputs_[2]->shape()[1] == inputs_[1]->shape()[1] * groups_"},
      {"deconv_v2 4-axis bias of more elements", true, {2, 3, 1, 1}, {2, 3, 1, 1}, {}, {},
       "inputs_[2]->count() == inputs_[1]->shape()[1] * groups_"},
      {"deconv_v2 bias of 2 axes", true, {2, 3, 1, 1}, {1, 3}, {}, {}, "0"},
      {"deconv_v2 right pad -1", true, {2, 2, 1, 1}, {}, {}, {0, 0, 0, -1},
       "Check pad_w_r_ >= 0, but (-1 vs. 0)"},
  };
  // clang-format on
  std::vector<Refusal> cases;
  // Turns each form into a refusal. The body copies the form, so the addresses of its stride and
  // pad that the parameters get stay valid while the operator runs.
  for (const Form& f : forms) {
    cases.push_back({f.what, BOTH,
                     [f] {
                       // The input has two channels throughout. A kernel of {2, 3, 1, 1} is then
                       // valid for the transposed form with three output channels, and {3, 2, 1,
                       // 1} for the forward one, so a bias of 2 is wrong in both.
                       Tensor x = t4(INT8), k(INT8, f.kernel), b(INT32, f.bias), y(INT32);
                       ConvV2Param p(1, f.stride.empty() ? nullptr : &f.stride,
                                     f.pad.empty() ? nullptr : &f.pad);
                       // The flag and the number of inputs must agree, so both are derived from
                       // the same question, whether the form has a bias shape.
                       p.has_bias = !f.bias.empty();
                       std::vector<Tensor*> ins{&x, &k};
                       if (p.has_bias) ins.push_back(&b);
                       if (f.transposed) {
                         deconv_v2(ins, y, p);
                       } else {
                         conv_v2(ins, y, p);
                       }
                     },
                     f.report});
  }
  expect_refused(cases);
}

// A zero point outside its operand's type and a result of the wrong type are
// the caller's values at fault: they raise the value error (a ValueError in
// Python), as the builders' other checks do.
TEST(OpsRefusals, AsymmetricZeroPointAndResultFailuresAreValueErrors) {
  struct Case {
    // The output type is a field because one row is about the result and the others are about the
    // zero point, which is 0 in that row.
    const char* what;
    bool transposed;
    int izp;  // the input's zero point (INT8 input)
    DataType out;
    const char* text;
  };
  const Case cases[] = {
      {"conv_v2 input zero point 200 of an INT8 input", false, 200, INT32,
       "izp_val_ >= -128 && izp_val_ <= 127\n"},
      {"deconv_v2 input zero point -129", true, -129, INT32,
       "izp_val_ >= -128 && izp_val_ <= 127\n"},
      {"conv_v2 signed result into UINT32", false, 0, UINT32,
       "outputs_[0]->get_dtype() == INT32\n"},
  };
  for (const Case& c : cases) {
    // The error is caught inside the child, which prints its kind and text and ends normally.
    // Status 0 together with the text shows that it was raised as an exception and did not end the
    // process.
    ChildRun run = run_child([&] {
      init(COMPUTE_CPU, "QY7104X", "o");
      // A 1 x 1 kernel of two by two channels suits both directions, so the same tensors serve
      // conv_v2 and deconv_v2.
      Tensor x = t4(INT8), k(INT8, std::vector<int>{2, 2, 1, 1}), y(c.out);
      ValueParam izp(c.izp);
      ConvV2Param p(1, nullptr, nullptr, nullptr, &izp);
      std::vector<Tensor*> ins{&x, &k};
      try {
        if (c.transposed) {
          deconv_v2(ins, y, p);
        } else {
          conv_v2(ins, y, p);
        }
      } catch (const Error& e) {
        printf("%d|%s", static_cast<int>(e.kind()), e.text().c_str());
      }
    });
    EXPECT_EQ(run.status, 0) << c.what << run.out;
    // The number before the bar is the kind of error, and 1 is the one these tests expect for
    // wrong values from the caller.
    EXPECT_EQ(run.out, std::string("1|") + c.text) << c.what;
  }
}

TEST(OpsRefusals, MatrixProducts) {
  // The rows go through matrix_mul, matrix_mul_v2 and fc_int in turn. The operands are 2 x 3 and 3
  // x 2 unless the shape is the mistake, so the product's N is 2.
  expect_refused({
      {"matrix_mul with one input", BOTH,
       [] {
         Tensor l(FLOAT32, 2, 3), y(FLOAT32);
         matrix_mul({&l}, y);
       },
       "matrix_mul: 1 inputs; it takes 2, or 3 with a bias\n"},
      {"matrix_mul right K", BOTH,
       [] {
         // K is 3 on the left and 4 on the right; the report compares the right operand's rows
         // with the left one's columns.
         Tensor l(FLOAT32, 2, 3), r(FLOAT32, 4, 2), y(FLOAT32);
         matrix_mul({&l, &r}, y);
       },
       "inputs_[1]->shape()[0] == inputs_[0]->shape()[1]"},
      {"matrix_mul left trailing axes", BOTH,
       [] {
         // A left operand may have more axes as long as they hold one element. Here the third axis
         // has extent 2, so the matrix is not a matrix any more.
         Tensor l(FLOAT32, 2, 3, 2), r(FLOAT32, 3, 2), y(FLOAT32);
         matrix_mul({&l, &r}, y);
       },
       "inputs_[0]->count(2) == 1"},
      {"matrix_mul bias count", BOTH,
       [] {
         // The bias has as many values as K, an easy mistake to make, and needs as many as N,
         // which is 2.
         Tensor l(FLOAT32, 2, 3), r(FLOAT32, 3, 2), b(FLOAT32, 3), y(FLOAT32);
         matrix_mul({&l, &r, &b}, y);
       },
       "inputs_[2]->count() == inputs_[1]->shape()[1]"},
      {"matrix_mul float input, other output", BOTH,
       [] {
         Tensor l(FLOAT32, 2, 3), r(FLOAT32, 3, 2), y(FLOAT16);
         matrix_mul({&l, &r}, y);
       },
       "out_dtype == i0_dtype"},
      {"matrix_mul bias on the dequantising path", BOTH,
       [] {
         // INT8 operands into FLOAT32 take the dequantising path, where the bias is one number in
         // the parameters and not a tensor, as the emission test of this path shows.
         Tensor l(INT8, 2, 3), r(INT8, 3, 2), b(INT16, 2), y(FLOAT32);
         matrix_mul({&l, &r, &b}, y, MatrixMulParam(0.5, HighPrecisionSymmetric));
       },
       "!have_bias_"},
      {"matrix_mul output zero point outside UINT8", BOTH,
       [] {
         // 256 is the first value above UINT8. The output's type sets the range, while the
         // operands here are INT8.
         Tensor l(INT8, 2, 3), r("r", INT8, COEFF_TENSOR, {3, 2}), y(UINT8);
         matrix_mul({&l, &r}, y, MatrixMulParam(0.5, HighPrecisionAsymmetric, 0, 1, 2, 256));
       },
       "zero_point_fits(output_zero_point_, out_dtype)"},
      {"matrix_mul_v2 INT8 output", BOTH,
       [] {
         // The sums are kept at 32 bits by this operator, so a narrow output has to come from a
         // requantisation afterwards.
         Tensor l(INT8, 2, 3), r(INT8, 3, 2), y(INT8);
         MatrixMulV2Param p;
         p.is_lzp_const = p.is_rzp_const = true;
         matrix_mul_v2({&l, &r}, y, p);
       },
       "outputs_[0]->get_dtype() == INT32 || outputs_[0]->get_dtype() == UINT32"},
      {"matrix_mul_v2 INT16 operand", BOTH,
       [] {
         Tensor l(INT16, 2, 3), r(INT8, 3, 2), y(INT32);
         MatrixMulV2Param p;
         p.is_lzp_const = p.is_rzp_const = true;
         matrix_mul_v2({&l, &r}, y, p);
       },
       "in_type == INT8 || in_type == UINT8"},
      {"matrix_mul_v2 bias count", BOTH,
       [] {
         // Three bias values where N is 2. The report speaks of N, the last extent of the right
         // operand.
         Tensor l(INT8, 2, 3), r(INT8, 3, 2), b(INT32, 3), y(INT32);
         MatrixMulV2Param p;
         p.is_lzp_const = p.is_rzp_const = true;
         matrix_mul_v2({&l, &r, &b}, y, p);
       },
       "inputs_[2]->count() == N_"},
      {"fc_int INT16 output", BOTH,
       [] {
         Tensor x(INT8, 2, 3), w(INT8, 3, 2), y(INT16);
         fc_int({&x, &w}, y, FCIntParam());
       },
       "outputs_[0]->get_dtype() == INT32"},
  });
}

}  // namespace

namespace {

// Copies the axes as they are, without looking at them, so that a negative, repeated or missing
// axis gets as far as reduce and is reported there.
ReduceParam reduce_over(std::vector<int> axes) {
  ReduceParam p;
  p.axis_num = static_cast<int>(axes.size());
  for (size_t i = 0; i < axes.size(); ++i) p.axis_list[i] = axes[i];
  return p;
}

TEST(OpsRefusals, ElementwiseOps) {
  // Some rows are about the operator itself, others about the chip. Where a body calls
  // set_chip_name it replaces the chip chosen before, so the row tests the rules of the QY7104
  // instead.
  expect_refused({
      {"ceil of BF16", BOTH,
       [] {
         Tensor x = t4(BF16), y(BF16);
         qylang::ceil(x, y);
       },
       "in_dtype == FLOAT32 || in_dtype == FLOAT16"},
      {"leaky relu with two slopes", BOTH,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT32);
         // A leaky ReLU has one slope; the second value is too many. The text shows both counts, 2
         // and 1.
         active_param(x, y, ACTIVE_LEAKY_RELU, {0.1f, 0.2f});
       },
       "Check static_cast<int>(params_.size()) <= 1, but (2 vs. 1)"},
      {"float activation into another type", COMPUTE_CPU,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT16);
         // Runs on the host alone, so the rule that a float input keeps its type is one of the
         // computation and not of the chip.
         active(x, y, ACTIVE_TANH);
       },
       "active: a FLOAT32 input needs a FLOAT32 output, not FLOAT16\n"},
      {"swish beta 0.5 compiled", BOTH,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT32);
         // The host can compute this one; it is the compile that has no form for it, and so the
         // mode is BOTH.
         active_param(x, y, ACTIVE_SWISH, {0.5f});
       },
       "active: SWISH with beta 0.5 has no chip form; only beta 1 compiles\n"},
      {"round half to even compiled", BOTH,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT32);
         qylang::round(x, y, ROUNDING_HALF_TO_EVEN);
       },
       "active: ROUND by mode 0 has no chip form; only mode 1 compiles\n"},
      {"add broadcast [2,3] with [2]", BOTH,
       [] {
         // Shapes are matched from the last axis: 3 meets 2, and neither is 1. The message counts
         // the axes from the front and so names axis 1 of one and axis 0 of the other.
         Tensor a(FLOAT32, 2, 3), b(FLOAT32, 2), y(FLOAT32);
         add(a, b, y);
       },
       "Invalid broadcast while dim0[1]=3 and dim1[0]=2.\n"},
      {"add FLOAT32 and FLOAT16", BOTH,
       [] {
         Tensor a = t4(FLOAT32), b = t4(FLOAT16), y(FLOAT32);
         add(a, b, y);
       },
       "input1_dtype == FLOAT32 && output_dtype == FLOAT32\n"},
      {"gt FLOAT16 into FLOAT32 on the QY7104", COMPUTE_CPU,
       [] {
         IRBuilder::set_chip_name("QY7104");
         // All the types here are floating ones, but the output differs from the operands. On this
         // chip a comparison keeps one type for all three.
         Tensor a = t4(FLOAT16), b = t4(FLOAT16), y(FLOAT32);
         gt(a, b, y);
       },
       "binary: operand 0 is FLOAT16 and the output FLOAT32; a floating operand or output needs "
       "one type for all three\n"},
      {"mul of INT16 on the QY7104", BOTH,
       [] {
         IRBuilder::set_chip_name("QY7104");
         Tensor a = t4(INT16), b = t4(INT16), y(INT16);
         mul(a, b, y);
       },
       "can't support fix16b for mul\n"},
      {"INT16 + UINT16 into UINT16 on the QY7104", BOTH,
       [] {
         IRBuilder::set_chip_name("QY7104");
         // The same types are added without complaint for the QY7104X in the test of saturating
         // sums. The rule in this row belongs to the QY7104.
         Tensor a = t4(INT16), b = t4(UINT16), y(UINT16);
         add(a, b, y);
       },
       "input0_dtype == UINT16 && input1_dtype == UINT16\n"},
      {"float sub of mixed types on the QY7104", BOTH,
       [] {
         IRBuilder::set_chip_name("QY7104");
         // Mixed float types are refused for the chip set here. The operands alone differ, and the
         // output agrees with the second.
         Tensor a = t4(FLOAT16), b = t4(FLOAT32), y(FLOAT32);
         sub(a, b, y);
       },
       "In float add/sub/div/mul calculation, output and input should have same data type.\n"},
      {"div of INT8 compiled for the QY7104", BOTH,
       [] {
         IRBuilder::set_chip_name("QY7104");
         Tensor a = t4(INT8), b = t4(INT8), y(INT8);
         qylang::div(a, b, y);
       },
       "just support float32/int32 for div\n"},
      {"divs of INT8 on the QY7104, also when computing", COMPUTE_CPU,
       [] {
         IRBuilder::set_chip_name("QY7104");
         // Builds for the host alone and is still refused, so this rule holds for the chip name
         // and not just for compiling.
         Tensor x = t4(INT8), y(INT8);
         divs(x, Scalar(2, INT32), y);
       },
       "just support float32/int32 for div\n"},
      {"div of INT8", BOTH,
       [] {
         Tensor a = t4(INT8), b = t4(INT8), y(INT8);
         qylang::div(a, b, y);
       },
       "just support float32 for div\n"},
      {"muls of INT8 by a float", BOTH,
       [] {
         Tensor x = t4(INT8), y(INT8);
         // A float constant would be converted to the tensor's integer type. The text says what
         // would come of it, so the call is refused rather than computed.
         muls(x, Scalar(2.0, FLOAT32), y);
       },
       "binary_scalar: a FLOAT32 scalar with a INT8 tensor would act as 0\n"},
      {"requantising scale 0 in TFLITE", COMPUTE_CPU,
       [] {
         // The mode decides how muls reads its constant: here it is a scale for requantising, and
         // a scale of 0 has no meaning.
         set_quantize_mode(TFLITE);
         Tensor x = t4(INT32), y(INT32);
         muls(x, Scalar(0.0, DOUBLE), y);
       },
       "muls: the requantising scale is 0; TFLITE needs a non-zero scale\n"},
      {"cast FLOAT16 to BF16", BOTH,
       [] {
         Tensor x = t4(FLOAT16), y(BF16);
         // FLOAT16 and BF16 are both 16 bits wide but split them differently, so this would be a
         // real conversion in each direction; the refused one is towards BF16.
         cast(x, y, ROUNDING_HALF_TO_EVEN);
       },
       "!(src == FLOAT16 && dst == BF16)"},
      {"cast half up", BOTH,
       [] {
         Tensor x = t4(INT8), y(INT8);
         cast(x, y, ROUNDING_HALF_UP);
       },
       "round_mode_ == ROUNDING_DOWN || round_mode_ == ROUNDING_UP || round_mode_ == "
       "ROUNDING_TOWARDS_ZERO || round_mode_ == ROUNDING_HALF_AWAY_FROM_ZERO || round_mode_ == "
       "ROUNDING_HALF_TO_EVEN"},
      {"cast from DOUBLE", COMPUTE_CPU,
       [] {
         Tensor x = t4(DOUBLE), y(FLOAT32);
         cast(x, y, ROUNDING_HALF_TO_EVEN);
       },
       "cast: no conversion from DOUBLE to FLOAT32\n"},
      {"reduce of BF16", BOTH,
       [] {
         Tensor x = t4(BF16), y(BF16);
         reduce(x, y, reduce_over({1}));
       },
       "reduce: BF16 input has no reference\n"},
      {"reduce axis -1", BOTH,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT32);
         // Negative axes are not counted from the end by this operator, although softmax does
         // accept some of them.
         reduce(x, y, reduce_over({-1}));
       },
       "reduce: axis -1 is outside the input's 4 axes\n"},
      {"reduce axis listed twice", BOTH,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT32);
         // The repeated axis is not next to its first mention, so the check has to look at the
         // whole list and not at neighbours.
         reduce(x, y, reduce_over({2, 1, 2}));
       },
       "reduce: axis 2 is listed twice\n"},
      {"reduce over a zero-sized axis", COMPUTE_CPU,
       [] {
         Tensor x(FLOAT32, std::vector<int>{2, 0, 3}), y(FLOAT32);
         // The axis that is reduced has two entries and is fine. The empty one is another, and the
         // message names it by its own number, 1.
         reduce(x, y, reduce_over({0}));
       },
       "reduce: axis 1 of the input has size 0\n"},
      {"softmax of FLOAT16 with a host reference", BOTH,
       [] {
         Tensor x = t4(FLOAT16), y(FLOAT16);
         // In mode BOTH the build needs a host result to compare with, and for FLOAT16 there is
         // none. The message tells which mode would work.
         softmax(x, y, 1);
       },
       "softmax: no host reference for FLOAT16; build it in COMPILE_TPU mode\n"},
      {"softmax axis -5 of 4", BOTH,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT32);
         // With four axes -5 becomes -1 after adding 4, so it is still negative and the lower
         // bound is the one that fails.
         softmax(x, y, -5);
       },
       "axis_ >= 0 && axis_ < axes"},
      {"softmax_int of 3 axes", BOTH,
       [] {
         Tensor x(INT8, 1, 2, 3), y(INT8);
         SoftmaxIntParam p{};
         softmax_int(x, y, p);
       },
       "inputs_[0]->num_axes() == 4 || inputs_[0]->num_axes() == 2"},
      {"arg of INT16", BOTH,
       [] {
         Tensor x = t4(INT16), y(INT32);
         arg(x, y, ArgParam());
       },
       "it == FLOAT32 || it == FLOAT16 || it == INT8 || it == UINT8"},
      {"arg axis 4 of 4", BOTH,
       [] {
         Tensor x = t4(FLOAT32), y(INT32);
         ArgParam p;
         // Axes run from 0 to 3, so 4 is the first one outside.
         p.axis = 4;
         arg(x, y, p);
       },
       "arg: axis 4 is outside the input's 4 axes\n"},
      {"arg_v2 without keep_dims compiled", BOTH,
       [] {
         Tensor x = t4(FLOAT32), v(FLOAT32), i(INT32);
         ArgParam p;
         p.axis = 1;
         // Both outputs would lose the reduced axis. Host-only use is not tested by this row, as
         // the text speaks of the chip.
         p.keep_dims = false;
         arg_v2(x, v, i, p);
       },
       "arg_v2: two outputs without keep_dims have no chip form\n"},
  });
}

}  // namespace

// Transposed and 3-D convolutions, 3-D pooling and the normalizations.
namespace {

// Builds 3-D pooling for maximum or average. The data are FLOAT32 or else INT8; no other type may
// be passed, since the second branch writes INT8 values.
Net pool3d_net(DataType t, bool avg, bool with_index) {
  Tensor* x = keep(Tensor("x", t, {1, 2, 4, 5, 5}));
  if (t == FLOAT32) {
    fill(*x, pattern<float>(static_cast<size_t>(x->count()), 13, 6, 0.5f));
  } else {
    fill(*x, pattern<int8>(static_cast<size_t>(x->count()), 101, 50));
  }
  Tensor* y = keep(Tensor("y", t));
  Pool3dParam q;
  q.kernel_t = q.kernel_h = q.kernel_w = 2;
  q.pad_t = q.pad_t_after = 0;
  // Height and width are padded by one on both sides and depth is not, so the three axes do not
  // behave alike: depth 4 is covered exactly, while 5 + 2 = 7 leaves one row and one column over.
  q.pad_h = q.pad_h_after = q.pad_w = q.pad_w_after = 1;
  q.stride_t = q.stride_h = q.stride_w = 2;
  q.is_avg_pool = avg;
  std::vector<Tensor*> outs{y};
  // The second output asks the operator for positions too. The network still names y as its
  // output, so the same comparison serves with and without it.
  if (with_index) outs.push_back(keep(Tensor("idx", INT32)));
  pool3d(*x, outs, q);
  return {{x}, y};
}

Net float_conv3d(bool transposed) {
  Tensor* x = keep(Tensor("x", FLOAT32, {1, 2, 3, 4, 4}));
  // The first two extents change places between the directions: {3, 2} for output and input
  // channels in the forward form, {2, 3} for input and output in the transposed one. Both have two
  // input and three output channels.
  Tensor* k = coeff("k", FLOAT32, {transposed ? 2 : 3, transposed ? 3 : 2, 2, 3, 3});
  Tensor* b = coeff("b", FLOAT32, {3});
  Tensor* y = keep(Tensor("y", FLOAT32));
  fill(*x, pattern<float>(static_cast<size_t>(x->count()), 11, 5, 0.25f));
  fill(*k, pattern<float>(static_cast<size_t>(k->count()), 5, 2, 0.125f));
  fill(*b, pattern<float>(3, 3, 1, 0.5f));
  if (transposed) {
    const std::vector<int> st{1, 2, 2}, pad{0, 0, 1, 1, 1, 1};
    Conv3DV2Param p(1, &st, &pad);
    p.has_bias = true;
    deconv3d({x, k, b}, *y, p);
  } else {
    // The depth gets one plane of padding after it and none before. With a kernel depth of 2 the
    // result keeps the input's depth of 3, and a pad put on the wrong side would show.
    const std::vector<int> pad{0, 1, 1, 1, 1, 1};
    conv3d({x, k, b}, *y, Conv3dParam(1, nullptr, &pad));
  }
  return {{x}, y};
}

// The chip's shift-and-multiply requantisation is the host's in TPU_DEBUG.
Net int8_conv3d(double scale) {
  set_quantize_mode(TPU_DEBUG);
  Tensor* x = keep(Tensor("x", INT8, {1, 2, 3, 4, 4}));
  Tensor* k = coeff("k", INT8, {2, 2, 2, 3, 3});
  Tensor* y = keep(Tensor("y", INT8));
  fill(*x, pattern<int8>(static_cast<size_t>(x->count()), 41, 20));
  fill(*k, pattern<int8>(static_cast<size_t>(k->count()), 9, 4));
  const std::vector<int> pad{0, 0, 1, 1, 1, 1};
  // The scale comes from the caller: 0.25 is a plain shift, whereas 0.3 needs a multiplier and a
  // shift, so the two cases take different ways to the result.
  conv3d({x, k}, *y, Conv3dParam(1, nullptr, &pad, nullptr, scale));
  return {{x}, y};
}

Net asym_conv3d(bool transposed) {
  Tensor* x = keep(Tensor("x", UINT8, {1, 2, 3, 4, 4}));
  // Two input and two output channels, so one kernel shape fits both directions and the same data
  // can go through either operator.
  Tensor* k = coeff("k", INT8, {2, 2, 2, 3, 3});
  Tensor* b = coeff("b", INT32, {2});
  Tensor* y = keep(Tensor("y", INT32));
  fill(*x, pattern<uint8>(static_cast<size_t>(x->count()), 200, 0));
  fill(*k, pattern<int8>(static_cast<size_t>(k->count()), 9, 4));
  // Two bias values of opposite sign. They are INT32 like the sums that they are added to.
  fill(*b, std::vector<int32>{400, -250});
  ValueParam izp(100);
  const std::vector<int> pad{0, 0, 1, 1, 1, 1};
  Conv3DV2Param p(1, nullptr, &pad, nullptr, &izp);
  p.has_bias = true;
  if (transposed) {
    deconv3d({x, k, b}, *y, p);
  } else {
    conv3d_v2({x, k, b}, *y, p);
  }
  return {{x}, y};
}

// Zero points one per input channel, for the input and for the kernel: the
// kernel's are folded into each output channel's weights, the input's pad
// the volume and fold into the bias.
Net asym_conv3d_per_channel(DataType xt, DataType wt, int n, int c, int oc, int groups, bool bias) {
  Tensor* x = keep(Tensor("x", xt, {n, c, 3, 4, 4}));
  // The kernel reads c / groups channels, so c has to be a multiple of groups. Eighteen channels
  // in two groups give a kernel over nine.
  Tensor* k = coeff("k", wt, {oc, c / groups, 3, 3, 3});
  Tensor* y = keep(Tensor("y", INT32));
  const size_t xn = static_cast<size_t>(x->count()), kn = static_cast<size_t>(k->count());
  // Signedness of data and weights is decided separately, because the cases mix all four
  // combinations of the two types.
  const bool xs = xt == INT8, ws = wt == INT8;
  if (xs)
    fill(*x, pattern<int8>(xn, 256, 128));
  else
    fill(*x, pattern<uint8>(xn, 256, 0));
  // Weights and kernel zero points keep w - kzp within 255 codes.
  if (ws)
    fill(*k, pattern<int8>(kn, 201, 100));
  else
    fill(*k, pattern<uint8>(kn, 201, -27));
  std::vector<int> izp(static_cast<size_t>(c)), kzp(static_cast<size_t>(c));
  for (int i = 0; i < c; ++i) {
    // Spread over the type's whole range: channel 0 has 5 for unsigned data or -123 for signed
    // data, and each further channel is 37 codes on, wrapping at 256.
    izp[static_cast<size_t>(i)] = (i * 37 + 5) % 256 - (xs ? 128 : 0);
    // Signed weights lie in -100 to 100 and their zero points in -20 to 20. Unsigned weights run
    // from 27 to 227 with zero points from 108 to 148. The difference is thus at most 121 in size,
    // well within the limit.
    kzp[static_cast<size_t>(i)] = (i * 13) % 41 - 20 + (ws ? 0 : 128);
  }
  ValueParam izp_p(&izp), kzp_p(&kzp);
  const std::vector<int> pad{1, 1, 1, 1, 1, 1};
  Conv3DV2Param p(groups, nullptr, &pad, nullptr, &izp_p, &kzp_p);
  // Has to agree with the number of inputs, which the branch below chooses by the same flag.
  p.has_bias = bias;
  if (bias) {
    Tensor* b = coeff("b", INT32, {oc});
    std::vector<int32> bv(static_cast<size_t>(oc));
    // Runs up from -3000 in steps of 1001, so each output channel has its own bias and an exchange
    // of two channels would be seen.
    for (int i = 0; i < oc; ++i) bv[static_cast<size_t>(i)] = i * 1001 - 3000;
    fill(*b, bv);
    conv3d_v2({x, k, b}, *y, p);
  } else {
    conv3d_v2({x, k}, *y, p);
  }
  return {{x}, y};
}

// The list serves two tests, one for passing and one with changed references. Like the other lists
// it is built once and holds functions.
const std::vector<CModelCase>& volume_cases() {
  static const std::vector<CModelCase> cases = {
      {"pool3d MAX, FLOAT32", [] { return pool3d_net(FLOAT32, false, false); }},
      {"pool3d AVE, FLOAT32", [] { return pool3d_net(FLOAT32, true, false); }},
      {"pool3d MAX, INT8", [] { return pool3d_net(INT8, false, false); }},
      {"pool3d AVE, INT8", [] { return pool3d_net(INT8, true, false); }},
      {"pool3d MAX with positions, FLOAT32", [] { return pool3d_net(FLOAT32, false, true); }},
      {"pool3d MAX with positions, INT8", [] { return pool3d_net(INT8, false, true); }},
      {"deconv, FLOAT32, stride 2, pad 1, bias",
       [] {
         Tensor* x = keep(Tensor("x", FLOAT32, 1, 2, 4, 4));
         // The transposed layout: two input channels first, then three output channels. At stride
         // 2 and pad 1 a side of 4 grows to (4 - 1) x 2 + 3 - 2 = 7.
         Tensor* k = coeff("k", FLOAT32, {2, 3, 3, 3});
         Tensor* b = coeff("b", FLOAT32, {3});
         Tensor* y = keep(Tensor("y", FLOAT32));
         fill(*x, pattern<float>(32, 11, 5, 0.25f));
         fill(*k, pattern<float>(54, 5, 2, 0.125f));
         fill(*b, pattern<float>(3, 3, 1, 0.5f));
         deconv({x, k, b}, *y, ConvParam(1, 1, 1, 1, 1, 1, 2, 2));
         return Net({x}, y);
       }},
      {"deconv_v2, input zero point 100, pad 1",
       [] {
         Tensor* x = keep(Tensor("x", UINT8, 1, 2, 4, 4));
         Tensor* k = coeff("k", INT8, {2, 2, 3, 3});
         Tensor* y = keep(Tensor("y", INT32));
         fill(*x, pattern<uint8>(32, 200, 0));
         fill(*k, pattern<int8>(36, 9, 4));
         ValueParam izp(100);
         const std::vector<int> pad{1, 1, 1, 1};
         deconv_v2({x, k}, *y, ConvV2Param(1, nullptr, &pad, nullptr, &izp, nullptr));
         return Net({x}, y);
       }},
      {"deconv_v2, pad 1, per-channel zero points, 3 channels",
       [] { return per_channel_v2(true); }},
      {"deconv_v2, pad 1, per-channel zero points, 3 to 7 channels, batch 2",
       [] { return per_channel_v2(true, 7, 2); }},
      {"deconv_v2, pad 1, per-channel zero points spanning 511 codes, 3 to 7 channels",
       [] { return per_channel_v2(true, 7, 1, true); }},
      {"deconv3d, 8-bit, per-channel zero points, 3 channels",
       [] { return per_channel_deconv3d(3); }},
      {"deconv3d, 8-bit, per-channel zero points, 3 to 2 channels",
       [] { return per_channel_deconv3d(2); }},
      {"deconv3d, 8-bit, per-channel zero points, 3 to 5 channels, constant input zero point",
       [] { return per_channel_deconv3d(5, false); }},
      {"conv3d, FLOAT32, pads, bias", [] { return float_conv3d(false); }},
      {"conv3d, INT8, scale 0.25, TPU_DEBUG", [] { return int8_conv3d(0.25); }},
      {"conv3d, INT8, scale 0.3, TPU_DEBUG", [] { return int8_conv3d(0.3); }},
      {"conv3d_v2, input zero point 100, bias", [] { return asym_conv3d(false); }},
      {"conv3d_v2, per-channel zero points, UINT8 x INT8, 1 channel",
       [] { return asym_conv3d_per_channel(UINT8, INT8, 1, 1, 2, 1, false); }},
      {"conv3d_v2, per-channel zero points, INT8 x INT8, batch 2, 5 channels, bias",
       [] { return asym_conv3d_per_channel(INT8, INT8, 2, 5, 3, 1, true); }},
      {"conv3d_v2, per-channel zero points, UINT8 x UINT8, 7 channels",
       [] { return asym_conv3d_per_channel(UINT8, UINT8, 1, 7, 7, 1, false); }},
      {"conv3d_v2, per-channel zero points, INT8 x UINT8, 2 groups of 9, bias",
       [] { return asym_conv3d_per_channel(INT8, UINT8, 1, 18, 4, 2, true); }},
      {"deconv3d, FLOAT32, stride 2, bias", [] { return float_conv3d(true); }},
      {"deconv3d, 8-bit, input zero point 100, bias", [] { return asym_conv3d(true); }},
      {"batch_norm, global statistics, scale and bias",
       [] {
         Tensor* x = float_input("x", {1, 3, 4, 4});
         // Mean, variance, scale and bias are constants with one value for each of the three
         // channels. They are all inputs of the layer, but x alone is an input of the network.
         Tensor* mean = coeff("mean", FLOAT32, {3});
         Tensor* var = coeff("var", FLOAT32, {3});
         Tensor* g = coeff("g", FLOAT32, {3});
         Tensor* b = coeff("b", FLOAT32, {3});
         fill<float>(*mean, {0.5f, -0.25f, 1});
         fill<float>(*var, {1, 4, 0.5f});
         fill<float>(*g, {2, -1, 0.5f});
         fill<float>(*b, {0.25f, 0, -1});
         Tensor* y = keep(Tensor("y", FLOAT32));
         Tensor* m = keep(Tensor("m", FLOAT32));
         Tensor* v = keep(Tensor("v", FLOAT32));
         NormParam p;
         // The chip has no form with batch statistics, which the refusal test shows, so the flag
         // must be set. The mean and the variance above are then used as they are.
         p.use_global_stats = true;
         batch_norm({x, mean, var, g, b}, {y, m, v}, p);
         return Net({x}, y);
       }},
      {"group_norm, 2 groups, scale and bias",
       [] {
         Tensor* x = float_input("x", {1, 4, 3, 3});
         Tensor* g = coeff("g", FLOAT32, {4});
         Tensor* b = coeff("b", FLOAT32, {4});
         fill<float>(*g, {2, -1, 0.5f, 1});
         fill<float>(*b, {0.25f, 0, -1, 0.5f});
         Tensor* y = keep(Tensor("y", FLOAT32));
         NormParam p;
         p.method = GROUP_NORM;
         // Four channels in two groups: the statistics are taken over two channels together, 18
         // values, while scale and bias still have one value for each channel.
         group_norm({x, g, b}, {y}, 2, p);
         return Net({x}, y);
       }},
  };
  return cases;
}

// The symmetric 8-bit deconvolution at a power-of-two scale rounds its sums
// half up on the host as the chip does (an odd sum of 139 at scale 0.5 is
// 70), signed and unsigned: the checked compile passes, and a changed
// reference still stops it.
std::vector<CModelCase> eight_bit_deconv_cases() {
  // Returned by value and built anew for each of the two calls, which is cheap, as the entries are
  // functions.
  return {
      {"deconv, INT8, scale 0.5",
       [] {
         Tensor* x = keep(Tensor("x", INT8, 1, 2, 4, 4));
         Tensor* k = coeff("k", INT8, {2, 3, 3, 3});
         Tensor* y = keep(Tensor("y", INT8));
         fill(*x, pattern<int8>(32, 41, 20));
         fill(*k, pattern<int8>(54, 9, 4));
         deconv({x, k}, *y, ConvParam(1, 1, 1, 1, 1, 1, 2, 2, 0.5));
         return Net({x}, y);
       }},
      {"deconv, UINT8 input and kernel, 16-bit bias, scale 2^-5",
       [] {
         Tensor* x = keep(Tensor("x", UINT8, 1, 3, 4, 4));
         Tensor* k = coeff("k", UINT8, {3, 2, 2, 2});
         Tensor* b = coeff("b", UINT16, {2});
         Tensor* y = keep(Tensor("y", UINT8));
         fill(*x, pattern<uint8>(48, 37, 0));
         fill(*k, pattern<uint8>(24, 11, 0));
         // At a scale of 1/32 a bias of 16 is exactly half a unit, so it moves sums onto and off
         // the ties where half up and other roundings part.
         fill<uint16>(*b, {16, 47});
         deconv({x, k, b}, *y, ConvParam(1, 1, 0, 0, 0, 0, 2, 2, 1.0 / 32));
         return Net({x}, y);
       }},
  };
}

TEST(OpsOnTheCModel, EightBitDeconvRoundsTheScaledSumAsTheChip) {
  expect_passes(eight_bit_deconv_cases());
  expect_perturbed_stops(eight_bit_deconv_cases());
}

// Float convolutions with a stride above 15: along both axes, or along one
// with a kernel of 1 along the other, the chip's stride split computes the
// layer; along one axis only with a wider kernel along the other, the layer
// runs at the largest stride up to 15 dividing its own and a strided pick
// keeps every (s / s1)-th row or column. Each is checked against the host's
// convolution: strides 16, 17, 31, 32 and 37 along either axis, kernels 2
// to 7 along the other.
Net strided_float_conv(int kh, int kw, int sh, int sw, int h = 40, int w = 40) {
  // There is no padding, so a side of 40 under a kernel of 3 and a stride of 16 has (40 - 3) / 16
  // + 1 = 3 positions. Height and width can be given, as the longer kernels need more room.
  Tensor* x = float_input("x", {1, 3, h, w});
  Tensor* k = coeff("k", FLOAT32, {4, 3, kh, kw});
  fill(*k, pattern<float>(static_cast<size_t>(k->count()), 11, 5, 0.125f));
  Tensor* y = keep(Tensor("y", FLOAT32));
  conv({x, k}, *y, ConvParam(1, 1, 0, 0, 0, 0, sh, sw));
  return Net({x}, y);
}

TEST(OpsOnTheCModel, FloatConvolutionsWithStridesAbove15) {
  expect_passes({
      {"conv 1x16, stride 1x20", [] { return strided_float_conv(1, 16, 1, 20); }},
      {"conv 3x3, stride 16x20", [] { return strided_float_conv(3, 3, 16, 20); }},
      {"conv 16x16, stride 16x16", [] { return strided_float_conv(16, 16, 16, 16); }},
  });
  // The layer's own stride and the pick depend on the divisors: 20 runs at 10 and keeps every
  // second result, 16 at 8 and every second, 32 at 8 and every fourth. 17, 31 and 37 are prime, so
  // the layer runs at 1.
  const std::vector<CModelCase> one_axis = {
      {"conv 3x16, stride 1x20", [] { return strided_float_conv(3, 16, 1, 20); }},
      {"conv 3x3, stride 20x1", [] { return strided_float_conv(3, 3, 20, 1); }},
      {"conv 2x3, stride 1x16", [] { return strided_float_conv(2, 3, 1, 16); }},
      {"conv 5x4, stride 17x2", [] { return strided_float_conv(5, 4, 17, 2, 40, 9); }},
      {"conv 7x31, stride 1x31", [] { return strided_float_conv(7, 31, 1, 31, 9, 64); }},
      {"conv 6x32, stride 3x32", [] { return strided_float_conv(6, 32, 3, 32, 13, 70); }},
      {"conv 37x4, stride 37x1", [] { return strided_float_conv(37, 4, 37, 1, 80, 7); }},
  };
  expect_passes(one_axis);
  // A changed reference of the picked result still stops the compile.
  expect_perturbed_stops({one_axis[3], one_axis[6]});
}

// A ReLU after a symmetric 8-bit deconvolution: the chip's kernel applies a
// fused ReLU only into an unsigned result, so into a signed one it stays a
// layer of its own (the merged form stopped in the kernel's assertion
// "!SIGN(output_dtype)", status 233).
TEST(OpsOnTheCModel, EightBitDeconvThenReluCompilesIntoEitherSign) {
  // Two layers, the second writing the type under test. The scale of 2^-2 keeps the deconvolution
  // in its rounding form, which is the one a ReLU can be merged with.
  const auto net = [](DataType out_type) {
    Tensor* x = keep(Tensor("x", INT8, 1, 2, 4, 4));
    Tensor* k = coeff("k", INT8, {2, 3, 3, 3});
    Tensor* y = keep(Tensor("y", INT8));
    fill(*x, pattern<int8>(32, 41, 20));
    fill(*k, pattern<int8>(54, 9, 4));
    deconv({x, k}, *y, ConvParam(1, 1, 1, 1, 1, 1, 2, 2, 0.25));
    Tensor* z = keep(Tensor("z", out_type));
    active(*y, *z, ACTIVE_RELU);
    return Net({x}, z);
  };
  // The lambda is copied into each case, as it refers to nothing outside itself.
  expect_passes({
      {"deconv INT8, scale 2^-2, ReLU into INT8", [net] { return net(INT8); }},
      {"deconv INT8, scale 2^-2, ReLU into UINT8", [net] { return net(UINT8); }},
  });
}

// The int64 transposed convolution of x [n, ic, ih, iw] with w [ic, ocg, k,
// k] in `groups` groups (ocg output channels each), no bias: each input
// pixel scatters its products to the output window it strides onto.
std::vector<long long> int64_deconv(const std::vector<long long>& xv,
                                    const std::vector<long long>& wv, int n, int ic, int ih, int iw,
                                    int ocg, int groups, int k, int stride, int pad) {
  // The number of input channels in one group decides which output channels an input reaches. The
  // weights are indexed by the input channel over all groups and by the output channel within its
  // group.
  const int oc = ocg * groups, icg = ic / groups;
  // The size of a transposed convolution: a side of 4 at stride 2 with kernel 3 and pad 1 gives 3
  // x 2 + 3 - 2 = 7. No extra output padding is modelled.
  const int oh = (ih - 1) * stride + k - 2 * pad, ow = (iw - 1) * stride + k - 2 * pad;
  std::vector<long long> sum(static_cast<size_t>(n * oc * oh * ow), 0);
  for (int b = 0; b < n; ++b)
    for (int c = 0; c < ic; ++c)
      for (int iy = 0; iy < ih; ++iy)
        for (int ix = 0; ix < iw; ++ix)
          for (int o = 0; o < ocg; ++o)
            for (int ky = 0; ky < k; ++ky)
              for (int kx = 0; kx < k; ++kx) {
                // The pad moves the result up and to the left, so the first products of the first
                // pixel can fall outside. The next line drops them, as it does those past the far
                // edge.
                const int oy = iy * stride - pad + ky, ox = ix * stride - pad + kx;
                if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
                // c / icg is the group. With six input channels in two groups, channel 4 belongs
                // to group 1, and its products go to output channels 3, 4 and 5 when a group has
                // three.
                const int out_c = c / icg * ocg + o;
                sum[static_cast<size_t>(((b * oc + out_c) * oh + oy) * ow + ox)] +=
                    xv[static_cast<size_t>(((b * ic + c) * ih + iy) * iw + ix)] *
                    wv[static_cast<size_t>(((c * ocg + o) * k + ky) * k + kx)];
              }
  return sum;
}

// At any other scale the operator truncates the single-precision product
// of the sum and the scale toward zero: the chip computes the INT32 sums,
// converts them to FP32, multiplies and truncates. The host result is
// first held against an int64 model of the transposed convolution (a child
// stops with status 7 on a difference).
// With `ic` wide and `extreme` codes the sums pass 2^24, where their FP32
// conversion rounds; an INT32 output shows every bit of the product.
Net modelled_deconv(DataType t, float scale, int stride, int pad, int ic = 2,
                    DataType out_type = INT8, bool extreme = false) {
  const int oc = 3, k = 3, ih = 4, iw = 5;
  Tensor* x = keep(Tensor("x", t, 1, ic, ih, iw));
  Tensor* w = coeff("w", t, {ic, oc, k, k});
  // The default INT8 stands for "the operand's own type", so UINT8 operands give a UINT8 result.
  // To get another width the caller has to name it, as the INT32 cases do.
  Tensor* y = keep(Tensor("y", out_type == INT8 ? t : out_type));
  std::vector<long long> xv, wv;
  const size_t nx = static_cast<size_t>(ic * ih * iw), nw = static_cast<size_t>(ic * oc * k * k);
  if (t == INT8) {
    // The extreme form takes codes from -128 to -126 and weights of -128 and -127, so all products
    // are positive and near 16384. With 128 channels and nine overlapping weights the sum reaches
    // about 18 million, past 2^24 = 16777216.
    fill(*x, extreme ? pattern<int8>(nx, 3, 128) : pattern<int8>(nx, 201, 100));
    fill(*w, extreme ? pattern<int8>(nw, 2, 128) : pattern<int8>(nw, 199, 99));
    xv = widened(values<int8>(*x)), wv = widened(values<int8>(*w));
  } else {
    fill(*x, extreme ? pattern<uint8>(nx, 4, -252) : pattern<uint8>(nx, 256, 0));
    fill(*w, extreme ? pattern<uint8>(nw, 3, -253) : pattern<uint8>(nw, 253, 0));
    xv = widened(values<uint8>(*x)), wv = widened(values<uint8>(*w));
  }
  deconv({x, w}, *y, ConvParam(1, 1, pad, pad, pad, pad, stride, stride, scale));
  // Called without groups and with one sample, so its result has the same order as the layer's
  // output and can be compared index by index.
  const std::vector<long long> sum = int64_deconv(xv, wv, 1, ic, ih, iw, oc, 1, k, stride, pad);
  const std::vector<long long> yv = wide_values(*y);
  const bool wide_out = out_type == INT32;
  // The final clamp follows the output. For an INT32 result it changes nothing, since the value is
  // already within those limits.
  const long long lo = wide_out ? INT32_MIN : t == INT8 ? -128 : 0;
  const long long hi = wide_out ? INT32_MAX : t == INT8 ? 127 : 255;
  for (size_t i = 0; i < sum.size(); ++i) {
    // The sum is converted to float first and then multiplied, in single precision, because that
    // is where large sums lose bits. At a scale of 0.3 a sum of 139 gives 41.7 and truncates to
    // 41, and -139 gives -41.
    const float product = static_cast<float>(sum[i]) * scale;
    // Past the int32 range the operator gives its lowest value.
    const long long whole = product >= -2147483648.0f && product < 2147483648.0f
                                ? static_cast<long long>(product)
                                : INT32_MIN;
    // The order matters past the range: a sum of 30000 at a scale of 1e5 is 3e9, which counts as
    // INT32_MIN and clamps to -128 in an INT8 result, although the sum is positive.
    const long long want = std::min(std::max(whole, lo), hi);
    if (yv[i] != want) {
      fprintf(stderr, "deconv: element %zu: host %lld, int64 model %lld\n", i, yv[i], want);
      std::_Exit(7);
    }
  }
  return Net({x}, y);
}

TEST(OpsOnTheCModel, EightBitDeconvAtAnotherScaleTruncatesTheProduct) {
  // Scales of either sign, below and above 1, with strides 1 to 3 and both types. None of them is
  // a power of two, since those take the rounding form tested above.
  const std::vector<CModelCase> cases = {
      {"deconv, INT8, scale 0.3, stride 2, pad 1",
       [] { return modelled_deconv(INT8, 0.3f, 2, 1); }},
      {"deconv, INT8, scale -0.007, stride 1, pad 0",
       [] { return modelled_deconv(INT8, -0.007f, 1, 0); }},
      {"deconv, UINT8, scale 0.0031, stride 3, pad 1",
       [] { return modelled_deconv(UINT8, 0.0031f, 3, 1); }},
      {"deconv, UINT8, scale 0.75, stride 2, pad 0",
       [] { return modelled_deconv(UINT8, 0.75f, 2, 0); }},
      // Scales above 1 whose products of the largest sums stay in int32.
      {"deconv, INT8, scale 1.5, stride 2, pad 1",
       [] { return modelled_deconv(INT8, 1.5f, 2, 1); }},
      {"deconv, UINT8, scale -3.7, stride 1, pad 0",
       [] { return modelled_deconv(UINT8, -3.7f, 1, 0); }},
      {"deconv, INT8, scale 1000.3, stride 3, pad 1",
       [] { return modelled_deconv(INT8, 1000.3f, 3, 1); }},
  };
  expect_passes(cases);
  expect_perturbed_stops(cases);
  // 128 input channels of codes near the type's ends: sums past 2^24, whose
  // conversion to FP32 rounds before the product, into INT32 results.
  const std::vector<CModelCase> wide = {
      {"deconv, INT8, 128 channels, scale 0.75, stride 1, into INT32",
       [] { return modelled_deconv(INT8, 0.75f, 1, 0, 128, INT32, true); }},
      {"deconv, UINT8, 128 channels, scale -1.3, stride 2, pad 1, into INT32",
       [] { return modelled_deconv(UINT8, -1.3f, 2, 1, 128, INT32, true); }},
      {"deconv, INT8, 131 channels, scale 3.3, stride 1, into INT8",
       [] { return modelled_deconv(INT8, 3.3f, 1, 0, 131, INT8, true); }},
  };
  expect_passes(wide);
  expect_perturbed_stops(wide);
  // Scales that take products past the int32 range, where the operator
  // gives the lowest value (the chip's conversion saturates): either sign,
  // into INT32 and into 8 bits.
  const std::vector<CModelCase> past = {
      {"deconv, INT8, scale 1e5, stride 2, pad 1",
       [] { return modelled_deconv(INT8, 1e5f, 2, 1); }},
      {"deconv, INT8, scale 1e5, stride 2, pad 1, into INT32",
       [] { return modelled_deconv(INT8, 1e5f, 2, 1, 2, INT32); }},
      {"deconv, UINT8, scale -2e4, stride 1, into INT32",
       [] { return modelled_deconv(UINT8, -2e4f, 1, 0, 2, INT32); }},
      {"deconv, INT8, 128 channels, scale 300.7, into INT32",
       [] { return modelled_deconv(INT8, 300.7f, 1, 0, 128, INT32, true); }},
  };
  expect_passes(past);
  expect_perturbed_stops(past);
  // 16-bit operands whose sums may pass 2^24 where a single 8-bit kernel's
  // INT32 sum of one pair of byte parts may pass 2^31 too (33100 channels of
  // weights 32767, whose low bytes are 255), or where the weights are not
  // stored: no INT32-sum kernel takes them.
  const std::string why =
      "an 8-bit scale of 1e-06 has no chip form; the chip rounds the scaled sum where the "
      "operator truncates it (scales 2^-r, r in 0..31, or other finite scales of sums below "
      "2^24, or of 8- and 16-bit operands and stored weights whose sums of one pair of bytes "
      "stay within INT32, compile)";
  expect_compile_refused({
      {{"deconv, INT16, byte pairs' sums past 2^31",
        [] {
          // The largest low byte of the data is 255 as well, so one pair of low bytes can sum to
          // 33100 x 255 x 255 = 2152327500, just above 2^31 = 2147483648.
          Tensor* x = keep(Tensor("x", INT16, 1, 33100, 1, 1));
          Tensor* w = coeff("w", INT16, {33100, 3, 1, 1});
          fill(*w, std::vector<int16>(33100 * 3, 32767));
          Tensor* y = keep(Tensor("y", INT16));
          deconv({x, w}, *y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1e-6));
          return Net({x}, y);
        }},
       "deconv layer y: " + why},
      {{"deconv, INT16, weights not stored",
        [] {
          Tensor* x = keep(Tensor("x", INT16, 1, 2, 4, 5));
          // The weights are a second input of the network and not a constant. Their values are
          // then unknown when the layer is built, and no bound on the sums can be worked out.
          Tensor* w = keep(Tensor("w", INT16, 2, 3, 3, 3));
          Tensor* y = keep(Tensor("y", INT16));
          deconv({x, w}, *y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1e-6));
          return Net({x, w}, y);
        }},
       "deconv layer y: " + why},
  });
}

// The chip's INT32 add saturates: sums past 2^31 of two INT32 tensors give
// the type's ends (the checked compile passes against the saturated int64
// sums and stops against the wrapped ones). The 16-bit deconvolution below
// adds its partial sums in INT32 so only where every running sum fits.
TEST(OpsOnTheCModel, Int32AddsPast2To31Saturate) {
  // Builds the same sum with a right or a wrong reference. The flag does not touch the layer, just
  // the host values that the chip is compared with.
  const auto net = [](bool wrapped) {
    Tensor* a = keep(Tensor("a", INT32, 1, 2, 3, 4));
    Tensor* b = keep(Tensor("b", INT32, 1, 2, 3, 4));
    std::vector<int32> av(24), bv(24);
    for (int i = 0; i < 24; ++i) {
      // Odd elements lie close to INT32_MAX and even ones close to INT32_MIN, moving inwards by
      // 1000 each, so overflow is met on both sides.
      av[i] = i % 2 ? INT32_MAX - i * 1000 : INT32_MIN + i * 1000;
      // The addend has the sign that pushes outwards. Every third one is just 5, which stays in
      // range except at element 0; the others are about 300 million and go far past.
      bv[i] = (i % 2 ? 1 : -1) * (i % 3 == 0 ? 5 : 300000000 + i);
    }
    fill(*a, av);
    fill(*b, bv);
    Tensor* y = keep(Tensor("y", INT32));
    add_shift(*a, *b, 0, *y, ROUNDING_HALF_UP, true);
    int32* ref = static_cast<int32*>(y->get_memdata()->data());
    int saturated = 0;
    for (int i = 0; i < 24; ++i) {
      const long long exact = static_cast<long long>(av[i]) + bv[i];
      const long long want = std::min<long long>(std::max<long long>(exact, INT32_MIN), INT32_MAX);
      if (want != exact) ++saturated;
      // The host is compared before the reference is changed, so the wrapped variant also proves
      // first that the host saturates.
      if (ref[i] != want) std::_Exit(7);
      // Replaces the reference by the low 32 bits of the exact sum, what an addition that wraps
      // would give. The compile has to stop on it.
      if (wrapped) ref[i] = static_cast<int32>(static_cast<uint32_t>(exact));
    }
    // Makes sure that the data do what the test is for. With the present numbers 17 of the 24 sums
    // saturate: the 16 with large addends and element 0.
    if (saturated < 12) std::_Exit(8);
    return Net({a, b}, y);
  };
  expect_passes({{"add_shift INT32, past 2^31, saturated", [net] { return net(false); }}});
  opstest::TracedChild child;
  const qytest::ChildRun run = checked_compile(
      {"add_shift INT32, past 2^31, wrapped", [net] { return net(true); }}, false, child);
  // Not only must the status differ from 0, the model must be missing too, as in the test of
  // positions.
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_FALSE(std::filesystem::exists(child.dir + "/o/compilation.qymodel"));
}

// Transposed convolutions of 16-bit operands at a scale other than 2^-r
// whose sums pass 2^24: the chip computes them from the operands' bytes in
// 8-bit deconvolutions into INT32 sums, added up by powers of 256, then
// converts, multiplies and truncates. The host result is held against an
// int64 model of the transposed convolution (a child stops with status 7 on
// a difference, 8 where no sum passes 2^24). Inputs take the types' ends
// (INT16_MIN, INT16_MAX, UINT16 max); weights span +-amp (0..amp unsigned).
Net deconv16(DataType xt, DataType wt, int ic, int k, int stride, int pad, int amp, float scale,
             DataType out_type, bool bias = false, int n = 1, int groups = 1, int past = 24) {
  // Three output channels for each group and a 4 x 5 image throughout. What the cases vary is the
  // operand types, the number of channels, kernel, stride, groups and the size of the weights.
  const int ocg = 3, oc = ocg * groups, ih = 4, iw = 5;
  // Codes within +-amp, the type's ends among them where amp reaches them.
  const auto codes = [](DataType t, size_t n, int amp, int salt) {
    // Makes the codes in int64. Its parameters n and amp hide the outer ones on purpose of use:
    // the inputs are made with an amp of -1, which means the type's full range, and the weights
    // with the caller's.
    std::vector<long long> v(n);
    const bool is_signed = t == INT8 || t == INT16;
    const long long lo = t == INT8 ? -128 : t == INT16 ? -32768 : 0;
    const long long hi = t == INT8 ? 127 : t == UINT8 ? 255 : t == INT16 ? 32767 : 65535;
    if (amp < 0) amp = static_cast<int>(hi);
    for (size_t i = 0; i < n; ++i) {
      // The step of 7919 spreads neighbouring values far apart and the salt makes inputs and
      // weights start differently. With amp 1500 and salt 11 the first signed weight is 11 - 1500
      // = -1489.
      const long long m = (static_cast<long long>(i) * 7919 + salt) % (2 * amp + 1);
      v[i] = is_signed ? m - amp : m / 2;
      // Where the amplitude reaches the type's maximum, two of every seven elements become the
      // ends themselves, so that INT16_MIN and the maximum are among the operands.
      if (amp >= hi && i % 7 == 1) v[i] = hi;
      if (amp >= hi && i % 7 == 4) v[i] = lo;
    }
    return v;
  };
  // Writes int64 codes in the tensor's own type. Exactly one line applies, and the codes are
  // already within that type, so the conversion changes no value.
  const auto typed = [](Tensor* t, const std::vector<long long>& v) {
    if (t->get_dtype() == INT8) fill(*t, std::vector<int8>(v.begin(), v.end()));
    if (t->get_dtype() == UINT8) fill(*t, std::vector<uint8>(v.begin(), v.end()));
    if (t->get_dtype() == INT16) fill(*t, std::vector<int16>(v.begin(), v.end()));
    if (t->get_dtype() == UINT16) fill(*t, std::vector<uint16>(v.begin(), v.end()));
  };
  Tensor* x = keep(Tensor("x", xt, n, ic, ih, iw));
  Tensor* w = coeff("w", wt, {ic, ocg, k, k});
  const std::vector<long long> xv = codes(xt, static_cast<size_t>(n * ic * ih * iw), -1, 3);
  const std::vector<long long> wv = codes(wt, static_cast<size_t>(ic * ocg * k * k), amp, 11);
  typed(x, xv);
  typed(w, wv);
  std::vector<int32> bv(static_cast<size_t>(oc));
  // The three channels of a group get about -40 million, nearly 0 and about 40 million. That is
  // past 2^24 on its own, so the bias matters for the rounding of the conversion as well.
  for (int o = 0; o < oc; ++o) bv[static_cast<size_t>(o)] = (o % 3 - 1) * 40000000 + o;
  std::vector<Tensor*> ins{x, w};
  if (bias) {
    Tensor* b = coeff("b", INT32, {oc});
    fill(*b, bv);
    ins.push_back(b);
  }
  Tensor* y = keep(Tensor("y", out_type));
  deconv(ins, *y, ConvParam(1, 1, pad, pad, pad, pad, stride, stride, scale, groups));
  std::vector<long long> sum = int64_deconv(xv, wv, n, ic, ih, iw, ocg, groups, k, stride, pad);
  const size_t plane = sum.size() / static_cast<size_t>(n * oc);
  // The elements of a plane share their bias. i / plane counts planes over all samples, and the
  // remainder by oc gives the channel again in the second sample.
  for (size_t i = 0; bias && i < sum.size(); ++i) sum[i] += bv[i / plane % oc];
  const std::vector<long long> yv = wide_values(*y);
  const long long lo = out_type == INT32 ? INT32_MIN : out_type == INT16 ? -32768 : -128;
  const long long hi = out_type == INT32 ? INT32_MAX : out_type == INT16 ? 32767 : 127;
  long long top = 0;
  for (size_t i = 0; i < sum.size(); ++i) {
    // The size is taken from the exact sum, before it is wrapped, so that it tells whether the
    // case went past the limit it is meant to pass.
    top = std::max(top, std::llabs(sum[i]));
    // The operator's INT32 sums wrap modulo 2^32.
    const int32 wrapped = static_cast<int32>(static_cast<uint32_t>(sum[i]));
    // As in modelled_deconv, the conversion to float comes before the product, but here it starts
    // from the wrapped sum. Beyond 2^31 the sign of the result can thus differ from that of the
    // exact sum.
    const float product = static_cast<float>(wrapped) * scale;
    const long long whole = product >= -2147483648.0f && product < 2147483648.0f
                                ? static_cast<long long>(product)
                                : INT32_MIN;
    const long long want = std::min(std::max(whole, lo), hi);
    if (yv[i] != want) {
      fprintf(stderr, "deconv16: element %zu: host %lld, int64 model %lld\n", i, yv[i], want);
      std::_Exit(7);
    }
  }
  // Status 8 marks a case that no longer reaches its range, after a change of kernel or amplitude,
  // say. The limit is 2^24 unless the caller asks for 2^31.
  if (top < (1LL << past)) std::_Exit(8);
  return Net({x}, y);
}

TEST(OpsOnTheCModel, SixteenBitDeconvWithSumsPast2To24TruncatesTheProduct) {
  // The first case has one channel and a 1 x 1 kernel, so a single product, up to 32768 x 32768 in
  // size, passes 2^24 by itself. The others get there by adding many smaller ones.
  const std::vector<CModelCase> cases = {
      {"deconv INT16 by INT16 (both ends), 1 channel, kernel 1, stride 3, into INT32",
       [] { return deconv16(INT16, INT16, 1, 1, 3, 0, 32767, 0.3f, INT32); }},
      {"deconv INT16 by INT16, 3 channels, kernel 3, stride 2, pad 1, bias, into INT32",
       [] { return deconv16(INT16, INT16, 3, 3, 2, 1, 1500, -0.0071f, INT32, true); }},
      {"deconv UINT16 by UINT16, 17 channels, kernel 4, stride 2, pad 1, into INT32",
       [] { return deconv16(UINT16, UINT16, 17, 4, 2, 1, 40, 1.7f, INT32); }},
      {"deconv INT16 by INT8, 17 channels, kernel 3, stride 1, into INT16",
       [] { return deconv16(INT16, INT8, 17, 3, 1, 0, 127, 0.00013f, INT16); }},
      {"deconv UINT8 by INT16, 3 channels, kernel 4, stride 3, pad 1, into INT8",
       [] { return deconv16(UINT8, INT16, 3, 4, 3, 1, 30000, -2.5e-6f, INT8); }},
      {"deconv INT16 by UINT16, 3 channels, kernel 3, stride 1, bias, into INT32",
       [] { return deconv16(INT16, UINT16, 3, 3, 1, 0, 2000, 0.61f, INT32, true); }},
      {"deconv UINT16 by UINT8, 17 channels, kernel 4, stride 2, pad 1, batch 2, into INT32",
       [] { return deconv16(UINT16, UINT8, 17, 4, 2, 1, 127, 1.7f, INT32, false, 2); }},
      {"deconv INT16 by INT16, 2 groups of 3 channels, kernel 3, stride 2, bias, into INT32",
       [] { return deconv16(INT16, INT16, 6, 3, 2, 0, 1500, 0.37f, INT32, true, 1, 2); }},
  };
  expect_passes(cases);
  // Picks one case with bias into INT32 and one into INT8 with operands of different width;
  // perturbing every case would take much longer to run.
  expect_perturbed_stops({cases[1], cases[4]});
  // Sums past 2^31 (a child stops with status 8 where none does), which the
  // operator wraps modulo 2^32: the chip adds the pairs' INT32 sums in two
  // 16-bit halves.
  const std::vector<CModelCase> wrapping = {
      {"deconv INT16 by INT16 (both ends), 3 channels, kernel 3, stride 1, into INT32",
       [] { return deconv16(INT16, INT16, 3, 3, 1, 0, 32767, 0.3f, INT32, false, 1, 1, 31); }},
      {"deconv UINT16 by UINT16 (both ends), 5 channels, kernel 2, stride 2, bias, batch 2, "
       "into INT16",
       [] {
         return deconv16(UINT16, UINT16, 5, 2, 2, 0, 65535, 1e-5f, INT16, true, 2, 1, 31);
       }},
      {"deconv UINT16 by UINT8, 40 channels, kernel 4, stride 1, into INT32",
       [] { return deconv16(UINT16, UINT8, 40, 4, 1, 0, 255, -0.7f, INT32, false, 1, 1, 31); }},
      {"deconv UINT8 by UINT16, 40 channels, kernel 4, stride 1, pad 1, into INT8",
       [] { return deconv16(UINT8, UINT16, 40, 4, 1, 1, 65535, 3e-8f, INT8, false, 1, 1, 31); }},
      {"deconv INT16 by INT16 (both ends), 2 groups of 3 channels, kernel 3, bias, into INT32",
       [] { return deconv16(INT16, INT16, 6, 3, 1, 1, 32767, 1.3f, INT32, true, 1, 2, 31); }},
  };
  expect_passes(wrapping);
  expect_perturbed_stops({wrapping[0], wrapping[1]});
}

TEST(OpsOnTheCModel, VolumeAndNormalizationFormsPassTheirCheckedCompile) {
  // The same list is used by the next test with changed references, so a case added to
  // volume_cases is covered by both.
  expect_passes(volume_cases());
}

// The check compares each case's own output: a reference changed after the
// build stops it. Every element is changed, since a single float element
// off may stay within the similarity the float comparison falls back to.
TEST(OpsOnTheCModel, APerturbedVolumeOrNormalizationReferenceStopsTheCompile) {
  // The flag asks for every element to be changed, where the calls elsewhere leave it at its
  // default.
  expect_perturbed_stops(volume_cases(), /*every=*/true);
}

}  // namespace

// Refusals of the transposed and 3-D convolutions, 3-D pooling and the
// normalizations.
namespace {

// The five-axis counterpart of t4: one sample, then channels, depth, height and width. By default
// the volume is 3 x 4 x 4 with two channels.
Tensor t5(DataType t, int c = 2, int d = 3, int h = 4, int w = 4) {
  return Tensor(t, std::vector<int>{1, c, d, h, w});
}

// A kernel whose three spatial extents are equal. What a and b stand for depends on the direction:
// output and input channels for conv3d, the other way round for deconv3d.
Tensor k5(DataType t, int a, int b, int k = 1) {
  return Tensor(t, std::vector<int>{a, b, k, k, k});
}

// Sets every extent, pad and stride, so that a row can change the one field that it is about and
// leave the others valid.
Pool3dParam pool3d_2x2x2(bool avg) {
  Pool3dParam q;
  q.kernel_t = q.kernel_h = q.kernel_w = 2;
  q.pad_t = q.pad_t_after = q.pad_h = q.pad_h_after = q.pad_w = q.pad_w_after = 0;
  q.stride_t = q.stride_h = q.stride_w = 2;
  q.is_avg_pool = avg;
  return q;
}

TEST(OpsRefusals, VolumeAndNormalizationOps) {
  // Rows have the same form as in the other refusal tests. Where a text starts with "Check" and
  // ends with two numbers, these are the values of both sides, so the row also pins the sizes
  // used.
  expect_refused({
      {"deconv groups 0", BOTH,
       [] {
         Tensor x = t4(FLOAT32), k(FLOAT32, 2, 2, 1, 1), y(FLOAT32);
         deconv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1.0, 0));
       },
       "groups_ > 0"},
      {"deconv input of 3 axes", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 4, 4), k(FLOAT32, 2, 2, 1, 1), y(FLOAT32);
         deconv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "inputs_[0]->num_axes() == 4"},
      {"deconv weight axis 0 other than the channels", BOTH,
       [] {
         // In the transposed layout axis 0 must be the input's channels: 3 is given and 2 is
         // needed. In the forward layout the same kernel would be a valid one with three outputs.
         Tensor x = t4(FLOAT32), k(FLOAT32, 3, 2, 1, 1), y(FLOAT32);
         deconv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "Check this->inputs_[0]->shape(1) == this->inputs_[1]->shape(0), but (2 vs. 3)"},
      {"deconv groups not dividing the channels", BOTH,
       [] {
         // Three channels in two groups again, but the message of this operator shows the
         // remainder, 1, beside the 0 it should be.
         Tensor x = t4(FLOAT32, 3), k(FLOAT32, 3, 1, 1, 1), y(FLOAT32);
         deconv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1.0, 2));
       },
       "Check this->inputs_[0]->shape(1) % groups_ == 0, but (1 vs. 0)"},
      {"deconv bias count", BOTH,
       [] {
         // The output channels come from axis 1 here, so two bias values are needed and three are
         // given.
         Tensor x = t4(FLOAT32), k(FLOAT32, 2, 2, 1, 1), b(FLOAT32, 3), y(FLOAT32);
         deconv({&x, &k, &b}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "inputs_[2]->count() == inputs_[1]->shape(1) * groups_"},
      {"deconv in another quantisation mode", BOTH,
       [] {
         Tensor x = t4(FLOAT32), k(FLOAT32, 2, 2, 1, 1), y(FLOAT32);
         // The mode is valid for a convolution but not for its transposed form. The message prints
         // the mode's number, 1.
         deconv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, 1.0, 1, HighPrecisionSymmetric));
       },
       "deconv only support LowPrecisionSymmetric mode now, got:1\n"},
      {"deconv float input, FLOAT16 kernel", BOTH,
       [] {
         // Both types are floating ones and still do not mix; the pair of input and kernel is
         // looked up as a whole.
         Tensor x = t4(FLOAT32), k(FLOAT16, 2, 2, 1, 1), y(FLOAT32);
         deconv({&x, &k}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
       },
       "deconv does not define the element types input FLOAT32 with kernel FLOAT16"},
      {"conv3d float input, INT8 bias", BOTH,
       [] {
         Tensor x = t5(FLOAT32), k = k5(FLOAT32, 2, 2), b(INT8, 2), y(FLOAT32);
         conv3d({&x, &k, &b}, y, Conv3dParam());
       },
       "inputs_[2]->get_dtype() == t"},
      {"group_norm FLOAT16 output", COMPUTE_CPU,
       [] {
         Tensor x = t4(FLOAT32), y(FLOAT16);
         NormParam p;
         // The method is set to match the function, so the output type is what is left to refuse.
         p.method = GROUP_NORM;
         group_norm({&x}, {&y}, 2, p);
       },
       "outputs_[0]->get_dtype() == FLOAT32"},
      {"deconv_v2 groups 0", BOTH,
       [] {
         Tensor x = t4(INT8), k(INT8, 2, 2, 1, 1), y(INT32);
         deconv_v2({&x, &k}, y, ConvV2Param(0));
       },
       "groups_ > 0"},
      {"deconv_v2 bias flag without a bias", BOTH,
       [] {
         Tensor x = t4(INT8), k(INT8, 2, 2, 1, 1), y(INT32);
         ConvV2Param p;
         // The flag promises a bias and two tensors are passed. The operator compares the two and
         // does not guess which one was meant.
         p.has_bias = true;
         deconv_v2({&x, &k}, y, p);
       },
       "inputs_.size() == (has_bias_ ? 3u : 2u)"},
      {"deconv_v2 INT16 output", BOTH,
       [] {
         Tensor x = t4(INT8), k(INT8, 2, 2, 1, 1), y(INT16);
         deconv_v2({&x, &k}, y, ConvV2Param());
       },
       "outputs_[0]->get_dtype() == INT32"},
      {"deconv_v2 weight axis 0 other than the channels", BOTH,
       [] {
         // The kernel's first extent is 1 for an input with two channels. With one group the two
         // have to be equal.
         Tensor x = t4(INT8), k(INT8, 1, 2, 1, 1), y(INT32);
         deconv_v2({&x, &k}, y, ConvV2Param());
       },
       "inputs_[1]->shape()[0] == inputs_[0]->channel()"},
      {"conv3d groups 0", BOTH,
       [] {
         Tensor x = t5(FLOAT32), k = k5(FLOAT32, 2, 2), y(FLOAT32);
         conv3d({&x, &k}, y, Conv3dParam(0));
       },
       "Check groups > 0, but (0 vs. 0)"},
      {"conv3d input of 4 axes", BOTH,
       [] {
         Tensor x = t4(FLOAT32), k = k5(FLOAT32, 2, 2), y(FLOAT32);
         conv3d({&x, &k}, y, Conv3dParam());
       },
       "Check this->inputs_[0]->num_axes() == 5, but (4 vs. 5)"},
      {"conv3d output channels not a multiple of the groups", BOTH,
       [] {
         // The input's four channels split into two groups, and the kernel's second extent of 2 is
         // right for that. The three output channels are what does not split.
         Tensor x = t5(FLOAT32, 4), k = k5(FLOAT32, 3, 2), y(FLOAT32);
         conv3d({&x, &k}, y, Conv3dParam(2));
       },
       "oc % groups == 0"},
      {"conv3d bias count", BOTH,
       [] {
         Tensor x = t5(FLOAT32), k = k5(FLOAT32, 2, 2), b(FLOAT32, 3), y(FLOAT32);
         conv3d({&x, &k, &b}, y, Conv3dParam());
       },
       "Check bias.count() == output.shape()[1], but (3 vs. 2)"},
      {"conv3d scale 0", BOTH,
       [] {
         Tensor x = t5(INT8), k = k5(INT8, 2, 2), y(INT8);
         // A scale of 0 would make every result 0, and the shift and multiplier form needs a
         // positive number. The same condition catches the value in the next row.
         conv3d({&x, &k}, y, Conv3dParam(1, nullptr, nullptr, nullptr, 0.0));
       },
       "std::isfinite(scale_) && scale_ > 0"},
      {"conv3d scale not a number", COMPUTE_CPU,
       [] {
         Tensor x = t5(INT8), k = k5(INT8, 2, 2), y(INT8);
         // Not a number fails every comparison, so the check asks for a finite value first. It
         // runs on the host alone, which shows that the rule is not the chip's.
         conv3d({&x, &k}, y, Conv3dParam(1, nullptr, nullptr, nullptr, std::nan("")));
       },
       "std::isfinite(scale_) && scale_ > 0"},
      {"conv3d padded extent below the kernel", BOTH,
       [] {
         // The volume's depth is 2 and the kernel's 3, and no padding makes up for it, so there is
         // no position for the kernel at all.
         Tensor x = t5(FLOAT32, 2, 2), k = k5(FLOAT32, 2, 2, 3), y(FLOAT32);
         const std::vector<int> stride{2, 1, 1};
         conv3d({&x, &k}, y, Conv3dParam(1, nullptr, nullptr, &stride));
       },
       "extent >= kernel"},
      {"conv3d INT16 input", BOTH,
       [] {
         Tensor x = t5(INT16), k = k5(INT8, 2, 2), y(INT16);
         conv3d({&x, &k}, y, Conv3dParam());
       },
       "t == FLOAT32 || t == FLOAT16 || t == BF16 || t == INT8 || t == UINT8"},
      {"conv3d bias beyond 16 bits", BOTH,
       [] {
         Tensor x = t5(INT8), k = k5(INT8, 2, 2), b(INT32, 2), y(INT8);
         // The value is looked at, not just the type: 40000 does not fit INT16, although the
         // tensor is INT32 and the other entry would fit.
         fill(b, std::vector<int32>{1, 40000});
         conv3d({&x, &k, &b}, y, Conv3dParam());
       },
       "v >= INT16_MIN && v <= INT16_MAX"},
      {"conv3d_v2 groups 0", BOTH,
       [] {
         Tensor x = t5(INT8), k = k5(INT8, 2, 2), y(INT32);
         conv3d_v2({&x, &k}, y, Conv3DV2Param(0));
       },
       "groups_ > 0"},
      {"conv3d_v2 unsigned result into INT32", BOTH,
       [] {
         // Data and weights are both unsigned, so the sums are too, and the output has to be
         // UINT32. With signed weights INT32 would be right, as asym_conv3d shows.
         Tensor x = t5(UINT8), k = k5(UINT8, 2, 2), y(INT32);
         conv3d_v2({&x, &k}, y, Conv3DV2Param());
       },
       "outputs_[0]->get_dtype() == UINT32"},
      {"conv3d_v2 kernel zero point beyond INT8", BOTH,
       [] {
         Tensor x = t5(UINT8), k = k5(INT8, 2, 2), y(INT32);
         // The weights are INT8 and 200 lies outside. The bound follows the kernel's type, not
         // that of the UINT8 input.
         ValueParam kzp(200);
         conv3d_v2({&x, &k}, y, Conv3DV2Param(1, nullptr, nullptr, nullptr, nullptr, &kzp));
       },
       "kzp_val_ >= -128 && kzp_val_ <= 127"},
      {"deconv3d per-channel input zero points, one short", BOTH,
       [] {
         Tensor x = t5(INT8), k = k5(INT8, 2, 2), y(INT32);
         // One zero point for an input of two channels. A vector of length 1 is not spread over
         // the channels; for that there is the constant form of the parameter.
         const std::vector<int> zps{1};
         ValueParam izp(&zps);
         deconv3d({&x, &k}, y, Conv3DV2Param(1, nullptr, nullptr, nullptr, &izp));
       },
       "izp_vec_.size() == inputs_[0]->channel()"},
      {"deconv3d INT16 input", BOTH,
       [] {
         Tensor x = t5(INT16), k = k5(INT16, 2, 2), y(INT32);
         deconv3d({&x, &k}, y, Conv3DV2Param());
       },
       "is_float_type(in_t) || in_t == INT8 || in_t == UINT8"},
      {"deconv3d float input, INT8 weight", BOTH,
       [] {
         Tensor x = t5(FLOAT32), k = k5(INT8, 2, 2), y(FLOAT32);
         deconv3d({&x, &k}, y, Conv3DV2Param());
       },
       "w_t == in_t"},
      {"deconv3d 8-bit input, float bias", BOTH,
       [] {
         Tensor x = t5(INT8), k = k5(INT8, 2, 2), b(FLOAT32, 2), y(INT32);
         Conv3DV2Param p;
         p.has_bias = true;
         deconv3d({&x, &k, &b}, y, p);
       },
       "inputs_[2]->get_dtype() == INT32 || inputs_[2]->get_dtype() == UINT32"},
      {"deconv3d bias of 3 axes", BOTH,
       [] {
         // The bias holds the right number of values, 1 x 2 x 1, but has three axes, a shape that
         // the operator has no case for.
         Tensor x = t5(FLOAT32), k = k5(FLOAT32, 2, 2), b(FLOAT32, 1, 2, 1), y(FLOAT32);
         Conv3DV2Param p;
         p.has_bias = true;
         deconv3d({&x, &k, &b}, y, p);
       },
       "0"},
      {"pool3d integer input, float output", BOTH,
       [] {
         // An integer input may not be pooled into a float output, even for a maximum, which would
         // need no arithmetic.
         Tensor x = t5(INT8), y(FLOAT32);
         pool3d(x, {&y}, pool3d_2x2x2(false));
       },
       "!is_float_type(outputs_[0]->get_dtype())"},
      {"pool3d positions of INT8", BOTH,
       [] {
         Tensor x = t5(FLOAT32), y(FLOAT32), idx(INT8);
         pool3d(x, {&y, &idx}, pool3d_2x2x2(false));
       },
       "outputs_[1]->get_dtype() == INT32"},
      {"pool3d average window without an input element", COMPUTE_CPU,
       [] {
         Tensor x = t5(FLOAT32), y(FLOAT32);
         Pool3dParam q = pool3d_2x2x2(true);
         // With a pad of 2 and a kernel of 2 the first window lies wholly in the padding. In this
         // mode padding is not counted, so the average would divide by 0.
         q.pad_h = q.pad_h_after = 2;
         q.avg_pooling_mode = 1;
         pool3d(x, {&y}, q);
       },
       "k[a] > p[a]"},
      {"pool3d scaled integer average on the chip", BOTH,
       [] {
         Tensor x = t5(INT8), y(INT8);
         Pool3dParam q = pool3d_2x2x2(true);
         // Asks for an average with a scale of its own. The host knows this form; the condition
         // shows that the chip takes a scale of 1 and no shift.
         q.quant_mode = 2;
         q.scale = 3;
         pool3d(x, {&y}, q);
       },
       "scale_ == 1 && rshift_ == 0"},
      {"batch_norm epsilon 0", BOTH,
       [] {
         Tensor x = t4(FLOAT32), m(FLOAT32, 2), v(FLOAT32, 2), y(FLOAT32), om(FLOAT32), ov(FLOAT32);
         NormParam p;
         // Epsilon is added to the variance before the division, so 0 is refused even though the
         // statistics here are given from outside.
         p.epsilon = 0;
         p.use_global_stats = true;
         batch_norm({&x, &m, &v}, {&y, &om, &ov}, p);
       },
       "Check eps_ > 0, but (0 vs. 0)"},
      {"batch_norm batch statistics on the chip", BOTH,
       [] {
         Tensor x("x", FLOAT32, 1, 2, 4, 4), m(FLOAT32, 2), v(FLOAT32, 2), y(FLOAT32), om(FLOAT32),
             ov(FLOAT32);
         // The default parameters ask for statistics from the batch. That is the one thing the
         // passing case in volume_cases sets differently.
         batch_norm({&x, &m, &v}, {&y, &om, &ov}, NormParam());
       },
       "Check use_global_stats_ == true, but (0 vs. 1)"},
      {"group_norm groups not dividing the channels", BOTH,
       [] {
         // Six channels in four groups leave a remainder of 2, which the message shows.
         Tensor x = t4(FLOAT32, 6), y(FLOAT32);
         NormParam p;
         p.method = GROUP_NORM;
         group_norm({&x}, {&y}, 4, p);
       },
       "Check c%groups_ == 0, but (2 vs. 0)"},
  });
}

}  // namespace

// The shape and data-movement operators on the C model: each a small
// network; reshape, squeeze and expand_dims sit between two float ReLUs so
// that the network generates code.
namespace {

// Puts the operator between two activations. The callback writes b, and its new shape carries over
// to y, so a wrong shape or order of elements reaches the compared output.
Net between_relus(const std::function<void(const Tensor&, Tensor&)>& op) {
  Tensor* x = float_input("x", {1, 2, 3, 4});
  Tensor* a = keep(Tensor("a", FLOAT32));
  Tensor* b = keep(Tensor("b", FLOAT32));
  Tensor* y = keep(Tensor("y", FLOAT32));
  active(*x, *a, ACTIVE_RELU);
  op(*a, *b);
  active(*b, *y, ACTIVE_RELU);
  return {{x}, y};
}

template <typename T>
Net constant_pad(DataType t, long long value, int modulus, int offset) {
  Tensor* x = int_input<T>("x", t, {1, 2, 3, 4}, modulus, offset);
  Tensor* y = keep(Tensor("y", t));
  // Paddings are pairs of before and after, one pair for each axis. Here [1, 2, 3, 4] grows by one
  // channel at the end, one row at the top, and two columns before and one after, to [1, 3, 4, 7].
  pad(*x, *y, Scalar(value, t), {0, 0, 0, 1, 1, 0, 2, 1}, PAD_CONSTANT);
  return {{x}, y};
}

const std::vector<CModelCase>& shape_cases() {
  static const std::vector<CModelCase> cases = {
      {"reshape [0, -1] between ReLUs",
       [] { return between_relus([](const Tensor& a, Tensor& b) {
              // Code 0 keeps the input's extent at that place and -1 takes what remains, so [1, 2,
              // 3, 4] becomes [1, 24].
              reshape(a, b, {0, -1});
            }); }},
      {"squeeze of axis 0 between ReLUs",
       [] { return between_relus([](const Tensor& a, Tensor& b) { squeeze(a, b, {0}); }); }},
      {"expand_dims at axis 2 between ReLUs",
       [] {
         // A new axis of extent 1 at place 2 makes [1, 2, 1, 3, 4] of the shape. The elements keep
         // their order.
         return between_relus([](const Tensor& a, Tensor& b) {
           ExpandDimsParam p;
           p.axis = 2;
           expand_dims(a, b, p);
         });
       }},
      {"concat along axis 1",
       [] {
         Tensor* a = float_input("a", {1, 2, 3, 4});
         Tensor* b = float_input("b", {1, 3, 3, 4}, 7);
         Tensor* y = keep(Tensor("y", FLOAT32));
         // The channels are 2 and 3, so the inputs differ along the joined axis alone and the
         // result has 5.
         concat({a, b}, *y, 1);
         return Net({a, b}, y);
       }},
      {"split in two, joined the other way round",
       [] {
         Tensor* x = float_input("x", {1, 4, 3, 4});
         Tensor* p0 = keep(Tensor("p0", FLOAT32));
         Tensor* p1 = keep(Tensor("p1", FLOAT32));
         Tensor* y = keep(Tensor("y", FLOAT32));
         std::vector<Tensor*> parts{p0, p1};
         // Cuts four channels into one and three, unequal parts, and joins them in reverse order:
         // the channels come out as 1, 2, 3, 0. With equal parts an exchange of sizes would go
         // unnoticed.
         split(*x, parts, 1, 2, {1, 3});
         concat({p1, p0}, *y, 1);
         return Net({x}, y);
       }},
      {"permute [0, 2, 3, 1]",
       [] {
         Tensor* x = float_input("x", {1, 2, 3, 4});
         Tensor* y = keep(Tensor("y", FLOAT32));
         // The channels move to the end: [1, 2, 3, 4] becomes [1, 3, 4, 2]. All moved extents
         // differ, so a wrong order gives a wrong shape and not just wrong values.
         permute(*x, *y, {0, 2, 3, 1});
         return Net({x}, y);
       }},
      {"constant pad, FLOAT32",
       [] {
         Tensor* x = float_input("x", {1, 2, 3, 4});
         Tensor* y = keep(Tensor("y", FLOAT32));
         pad(*x, *y, Scalar(1.5, FLOAT32), {0, 0, 0, 1, 1, 0, 2, 1}, PAD_CONSTANT);
         return Net({x}, y);
       }},
      {"constant pad, INT8 value -3", [] { return constant_pad<int8>(INT8, -3, 41, 20); }},
      {"constant pad, UINT8 value 200", [] { return constant_pad<uint8>(UINT8, 200, 90, 0); }},
      {"constant pad, INT16 value 1000",
       [] { return constant_pad<int16>(INT16, 1000, 2001, 1000); }},
      {"reflect pad, FLOAT32",
       [] {
         Tensor* x = float_input("x", {1, 2, 3, 4});
         Tensor* y = keep(Tensor("y", FLOAT32));
         // Reflection has to take its values from inside the image, so a pad must be smaller than
         // the extent: 1 of 3 rows, and 2 and 1 of 4 columns. The scalar plays no part in this
         // mode.
         pad(*x, *y, Scalar(0.0, FLOAT32), {0, 0, 0, 0, 1, 1, 2, 1}, PAD_REFLECT);
         return Net({x}, y);
       }},
      {"constant pad of 5 axes, FLOAT32",
       [] {
         Tensor* x = float_input("x", {1, 2, 2, 3, 4});
         Tensor* y = keep(Tensor("y", FLOAT32));
         // Five axes with uneven pads on the last three: [1, 2, 2, 3, 4] becomes [1, 2, 3, 4, 6].
         // The value is 0 here, where the four-axis cases use others.
         pad(*x, *y, Scalar(0.0, FLOAT32), {0, 0, 0, 0, 1, 0, 0, 1, 1, 1}, PAD_CONSTANT);
         return Net({x}, y);
       }},
      {"extract with masks and strides",
       [] {
         Tensor* x = float_input("x", {1, 2, 5, 6});
         Tensor* y = keep(Tensor("y", FLOAT32));
         // The strides are 2 and 3 on the last two axes, so rows and columns are thinned
         // differently. The mask has two entries for each axis, eight for four axes.
         extract(*x, *y, {0, 0, 1, 1}, {1, 2, 4, 5}, {1, 1, 2, 3}, {0, 0, 1, 0, 0, 1, 0, 0});
         return Net({x}, y);
       }},
      {"extract with a begin mask and an end past the axis",
       [] {
         Tensor* x = float_input("x", {1, 2, 3, 5});
         Tensor* y = keep(Tensor("y", FLOAT32));
         // The end of 10 lies past an axis of 5 and is accepted here, where a mask is given.
         // Without masks such an end is refused, as the shape refusals show.
         extract(*x, *y, {0, 0, 0, 0}, {1, 2, 3, 10}, {1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 1, 0});
         return Net({x}, y);
       }},
      {"expand [1, 2, 1, 4] to [2, 2, 3, 4]",
       [] {
         Tensor* x = float_input("x", {1, 2, 1, 4});
         Tensor* r = coeff("r", INT32, {4});
         fill(*r, std::vector<int32>{2, 2, 3, 4});
         // The output needs its target shape before the call, because expand does not work it out
         // from the repeat tensor. That tensor holds the same four extents.
         Tensor* y = keep(Tensor("y", FLOAT32, 2, 2, 3, 4));
         // Declares the filled tensor as constant data, and has to come before the layer that
         // reads it. The same order is kept for the paddings, starts, ends and strides further
         // down.
         constdata(*r);
         expand(*x, *y, *r);
         return Net({x}, y);
       }},
      {"shuffle_channel, 6 channels in 2 groups",
       [] {
         Tensor* x = float_input("x", {1, 6, 2, 2});
         Tensor* y = keep(Tensor("y", FLOAT32));
         shuffle_channel(*x, *y, 2);
         return Net({x}, y);
       }},
      {"shuffle_channel, INT8",
       [] {
         Tensor* x = int_input<int8>("x", INT8, {1, 6, 2, 2}, 41, 20);
         Tensor* y = keep(Tensor("y", INT8));
         // Six channels in three groups of two; the float case above uses two groups of three, so
         // a mix-up between groups and group size would show in one of them.
         shuffle_channel(*x, *y, 3);
         return Net({x}, y);
       }},
      {"copy between ReLUs",
       [] { return between_relus([](const Tensor& a, Tensor& b) { copy(a, b); }); }},
      {"pad_v2 by an INT32 paddings tensor",
       [] {
         Tensor* x = float_input("x", {1, 2, 3, 4});
         Tensor* p = coeff("p", INT32, {8});
         // Read as pairs, this adds one channel before, one row after and two columns before, so
         // the result is [1, 3, 4, 6]. Each axis is padded on one side alone.
         fill(*p, std::vector<int32>{0, 0, 1, 0, 0, 1, 2, 0});
         Tensor* y = keep(Tensor("y", FLOAT32));
         constdata(*p);
         pad_v2(*x, *p, *y, Scalar(-1.0, FLOAT32), PAD_CONSTANT);
         return Net({x}, y);
       }},
      {"extract_v2 by INT32 start, end and stride tensors",
       [] {
         Tensor* x = float_input("x", {1, 2, 5, 6});
         Tensor* b = coeff("b", INT32, {4});
         Tensor* e = coeff("e", INT32, {4});
         Tensor* st = coeff("st", INT32, {4});
         // Channel 1 alone, rows 0, 2 and 4, and columns 1, 3 and 5: the result is [1, 1, 3, 3].
         fill(*b, std::vector<int32>{0, 1, 0, 1});
         fill(*e, std::vector<int32>{1, 2, 5, 6});
         fill(*st, std::vector<int32>{1, 1, 2, 2});
         Tensor* y = keep(Tensor("y", FLOAT32));
         for (Tensor* t : {b, e, st}) constdata(*t);
         extract_v2(*x, *b, *e, *st, *y);
         return Net({x}, y);
       }},
      {"a second output disabled",
       [] {
         Net net = between_relus([](const Tensor& a, Tensor& b) { copy(a, b); });
         // The second activation reads the network's input, which then has two readers, and its
         // result z is no output. The network must compile and compare y alone.
         Tensor* z = keep(Tensor("z", FLOAT32));
         active(*net.inputs[0], *z, ACTIVE_ABSVAL);
         disable_output(*z);
         return net;
       }},
      // A fetched static shape is a constant: it feeds the shape-assigning
      // reshape so that the network keeps its input.
      {"shape_fetch of every axis into reshape_v2 between ReLUs",
       [] {
         return between_relus([](const Tensor& a, Tensor& b) {
           Tensor* s = keep(Tensor("s", INT32));
           ShapeFetchParam p;
           p.begin_axis = 0;
           // Axes 0 up to but not including 4, that is all of them, which gives {1, 2, 3, 4}. The
           // reshape therefore leaves the shape as it was, and the data must pass unchanged.
           p.end_axis = 4;
           p.step = 1;
           shape_fetch(a, *s, p);
           reshape_v2(a, *s, b);
         });
       }},
  };
  return cases;
}

TEST(OpsOnTheCModel, ShapeFormsPassTheirCheckedCompile) { expect_passes(shape_cases()); }

TEST(OpsOnTheCModel, APerturbedShapeReferenceStopsTheCompile) {
  std::vector<CModelCase> cases;
  // Builds the list anew, because the shared one is constant. The case to leave out is found by
  // its label, so renaming that row in shape_cases would bring it back in.
  for (const CModelCase& c : shape_cases()) {
    // Left out for the reason of exp above: its first element is the pad
    // value, and one such element changed stays within the similarity.
    if (std::string(c.what) != "constant pad, FLOAT32") cases.push_back(c);
  }
  expect_perturbed_stops(cases);
}

}  // namespace

namespace {

TEST(OpsRefusals, ShapeOps) {
  // Begins with padding and goes on through permute, concat, extract, expand, split, squeeze and
  // reshape. Several of the messages are written for users and name the axis and the values at
  // fault.
  expect_refused({
      {"pad with a negative padding", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), y(FLOAT32);
         // The pair (1, -1) would leave the extent as it is, so a check on the sum of both would
         // miss it. Each side is looked at on its own.
         pad(x, y, Scalar(0.0, FLOAT32), {1, -1, 0, 0}, PAD_CONSTANT);
       },
       "pad: negative padding (1, -1) on axis 0\n"},
      {"pad into a narrower type", COMPUTE_CPU,
       [] {
         Tensor x(INT16, 2, 3), y(INT8);
         pad(x, y, Scalar(0, INT16), {1, 1, 0, 0}, PAD_CONSTANT);
       },
       "pad: the output is INT8, the input INT16; they must agree\n"},
      {"pad of 6 axes", BOTH,
       [] {
         Tensor x(FLOAT32, 1, 1, 1, 1, 1, 2), y(FLOAT32);
         // The paddings have the right number, two for each of six axes, and all are 0. It is the
         // number of axes that goes too far.
         pad(x, y, Scalar(0.0, FLOAT32), std::vector<int>(12, 0), PAD_CONSTANT);
       },
       "pad: the input has 6 axes; padding takes at most 5\n"},
      {"pad with 3 paddings for 2 axes", BOTH,
       [] {
         // Two axes need four numbers. The check compares the count with twice the axes and
         // reports 4 and 3.
         Tensor x(FLOAT32, 2, 3), y(FLOAT32);
         pad(x, y, Scalar(0.0, FLOAT32), {1, 2, 3}, PAD_CONSTANT);
       },
       "Check inputs[0]->num_axes() * 2 == (int)paddings.size(), but (4 vs. 3)"},
      {"pad_v2 with FLOAT32 paddings", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), p(FLOAT32, 4), y(FLOAT32);
         pad_v2(x, p, y, Scalar(0.0, FLOAT32), PAD_CONSTANT);
       },
       "Check inputs[1]->get_dtype() == INT32, but (0 vs. 6)"},
      {"pad_v2 with paddings of shape [2, 2]", BOTH,
       [] {
         // The tensor holds four values, as many as needed, but in two rows. The check reads its
         // first extent, which is 2, so the paddings have to be a flat list.
         Tensor x(FLOAT32, 2, 3), p(INT32, 2, 2), y(FLOAT32);
         pad_v2(x, p, y, Scalar(0.0, FLOAT32), PAD_CONSTANT);
       },
       "Check inputs[0]->num_axes() * 2 == inputs[1]->num(), but (4 vs. 2)"},
      {"reflect pad as wide as the axis", BOTH,
       [] {
         Tensor x(FLOAT32, 3), y(FLOAT32);
         // An axis of 3 can be reflected by 2 at most, because the edge itself is not repeated. A
         // pad of 3 would need a fourth element.
         pad(x, y, Scalar(0.0, FLOAT32), {3, 0}, PAD_REFLECT);
       },
       "Check p[i][0] < n, but (3 vs. 3)"},
      {"pad of 5 axes into another type", BOTH,
       [] {
         Tensor x(FLOAT32, 1, 1, 1, 1, 2), y(FLOAT16);
         pad(x, y, Scalar(0.0, FLOAT32), std::vector<int>(10, 0), PAD_CONSTANT);
       },
       "pad3d: the output is FLOAT16, the input FLOAT32; they must agree\n"},
      {"permute naming an axis twice", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3, 4), y(FLOAT32);
         permute(x, y, {0, 0, 1});
       },
       "permute: the order names axis 0 twice (a short order ends with the missing axes in "
       "their own order)\n"},
      {"permute by a short order made to name an axis twice", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3, 4), y(FLOAT32);
         // A short order is completed place by place: {2} becomes {2, 1, 2}. Axis 2 is then named
         // twice, though the caller wrote it once, which is why the message explains how the order
         // ends.
         permute(x, y, {2});
       },
       "permute: the order names axis 2 twice (a short order ends with the missing axes in "
       "their own order)\n"},
      {"permute of UINT32", BOTH,
       [] {
         Tensor x(UINT32, 2, 3), y(UINT32);
         permute(x, y, {1, 0});
       },
       "input_dtype != DOUBLE && input_dtype != UINT32\n"},
      {"permute order longer than the axes", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), y(FLOAT32);
         permute(x, y, {1, 0, 2});
       },
       "Check static_cast<int>(order_.size()) <= axes, but (3 vs. 2)"},
      {"concat axis 3 of 3", BOTH,
       [] {
         Tensor a(FLOAT32, 2, 3, 4), y(FLOAT32);
         // The axes are 0 to 2, so 3 is the first one outside.
         concat({&a}, y, 3);
       },
       "concat: axis 3 is outside the 3 axes of input 0\n"},
      {"concat axis -4 of 3", BOTH,
       [] {
         Tensor a(FLOAT32, 2, 3, 4), y(FLOAT32);
         // Negative axes count from the end: -4 + 3 is -1, still outside, whereas -3 would be axis
         // 0.
         concat({&a}, y, -4);
       },
       "concat: axis -4 is outside the 3 axes of input 0\n"},
      {"concat of no inputs", BOTH,
       [] {
         Tensor y(FLOAT32);
         concat({}, y, 0);
       },
       "concat: no inputs\n"},
      {"concat of inputs differing outside the axis", BOTH,
       [] {
         // Joined along axis 0, the second extents must agree, and 3 and 4 do not. Along axis 1
         // the same two tensors could be joined.
         Tensor a(FLOAT32, 2, 3), b(FLOAT32, 2, 4), y(FLOAT32);
         concat({&a, &b}, y, 0);
       },
       "concat: input 1 of shape [2, 4] differs from input 0 of shape [2, 3] outside axis 0\n"},
      {"concat of INT8 into FLOAT32", BOTH,
       [] {
         Tensor a(INT8, 2, 3), y(FLOAT32);
         concat({&a}, y, 0);
       },
       "this->inputs_[i]->get_dtype() == this->outputs_[0]->get_dtype()"},
      {"extract with stride 0", BOTH,
       [] {
         Tensor x(FLOAT32, 4, 6), y(FLOAT32);
         // The stride of axis 0 is valid, so the message has to find the axis and not just report
         // the list.
         extract(x, y, {0, 0}, {4, 6}, {1, 0}, {});
       },
       "extract: the stride of axis 1 is 0\n"},
      {"extract of two inputs", BOTH,
       [] {
         Tensor x(FLOAT32, 4, 6), s(INT32, 2), y(FLOAT32);
         // The builder is called directly because the function forms cannot pass two inputs:
         // extract gives one and extract_v2 gives four. The next row does the same with three.
         std::vector<const Tensor*> in{&x, &s};
         std::vector<Tensor*> out{&y};
         ExtractBuilder(in, out, {}, {}, {}, {}).build();
       },
       "extract: 2 inputs; it takes 1, or 4 with start, end and stride tensors\n"},
      {"extract of three inputs", BOTH,
       [] {
         Tensor x(FLOAT32, 4, 6), s(INT32, 2), e(INT32, 2), y(FLOAT32);
         std::vector<const Tensor*> in{&x, &s, &e};
         std::vector<Tensor*> out{&y};
         ExtractBuilder(in, out, {}, {}, {}, {}).build();
       },
       "extract: 3 inputs; it takes 1, or 4 with start, end and stride tensors\n"},
      {"extract_v2 with an INT8 start", BOTH,
       [] {
         Tensor x(FLOAT32, 4, 6), s(INT8, 2), e(INT32, 2), st(INT32, 2), y(FLOAT32);
         extract_v2(x, s, e, st, y);
       },
       "inputs[1]->get_dtype() == INT32"},
      {"extract end past the axis", BOTH,
       [] {
         // The end of 7 is one past the axis of 6, with no mask given. It is not cut to the axis,
         // as the check is made on the end itself.
         Tensor x(FLOAT32, 4, 6), y(FLOAT32);
         extract(x, y, {0, 0}, {4, 7}, {}, {});
       },
       "Check end_[i] <= in.legacy_shape(i), but (7 vs. 6)"},
      {"extract reading before the first element", BOTH,
       [] {
         Tensor x(FLOAT32, 4, 5), y("y", FLOAT32);
         // Going down from 2 by 1 towards -3 reads elements 2, 1 and 0 and then places before the
         // first one. The end is taken as it stands, and not counted from the axis' end.
         extract(x, y, {0, 2}, {4, -3}, {1, -1}, {});
       },
       "extract layer y: axis 1 reads before its first element (start 2, end -3, stride -1)\n"},
      {"extract with a mask of 3 entries", BOTH,
       [] {
         Tensor x(FLOAT32, 4, 6), y(FLOAT32);
         // Two axes need four mask entries, or none at all.
         extract(x, y, {}, {}, {}, {1, 0, 0});
       },
       "mask_size == inp_axes * 2 || mask_size == 0"},
      {"expand into fewer axes", BOTH,
       [] {
         // The element count would match, 2 x 3 = 6, but expand repeats and does not reshape, so
         // the output needs at least as many axes as the input.
         Tensor x(FLOAT32, 2, 3), r = opstest::filled<int32>(INT32, {2}, {6, 1}), y(FLOAT32, 6);
         expand(x, y, r);
       },
       "expand: the output has 1 axes, fewer than the input's 2\n"},
      {"expand into an output without a shape", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), r = opstest::filled<int32>(INT32, {2}, {2, 3}), y(FLOAT32);
         expand(x, y, r);
       },
       "expand: the output has no shape; give it the target shape\n"},
      {"expand by INT8 reps", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), r(INT8, 2), y(FLOAT32, 4, 3);
         expand(x, y, r);
       },
       "expand: the reps tensor is INT8; it must be INT32\n"},
      {"expand by one rep for two axes", BOTH,
       [] {
         // One repeat value for two axes. The output's shape is valid, so the tensor's length is
         // the thing at fault.
         Tensor x(FLOAT32, 2, 3), r = opstest::filled<int32>(INT32, {1}, {4}), y(FLOAT32, 4, 3);
         expand(x, y, r);
       },
       "expand: the reps tensor holds 1 values for 2 input axes\n"},
      {"expand to an extent that is not a multiple", BOTH,
       [] {
         // Axis 0 goes from 2 to 4, a whole repeat. On axis 1 the extent 8 cannot be made from
         // whole copies of 3.
         Tensor x(FLOAT32, 2, 3), r = opstest::filled<int32>(INT32, {2}, {4, 8}), y(FLOAT32, 4, 8);
         expand(x, y, r);
       },
       "expand: output axis 1 of extent 8 is not a multiple of the input's 3\n"},
      {"expand with a rep beyond the output", BOTH,
       [] {
         // The output's extent 9 is a multiple of 3, so the earlier check passes. The repeat
         // tensor asks for 10, more than the output has room for.
         Tensor x(FLOAT32, 2, 3), r = opstest::filled<int32>(INT32, {2}, {4, 10}), y(FLOAT32, 4, 9);
         expand(x, y, r);
       },
       "input shape must <= output shape!\n\n"},
      {"expand_dims axis 3 of 2 axes", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), y(FLOAT32);
         ExpandDimsParam p;
         // An input of two axes has three places for a new one, 0 to 2, the last being behind
         // both.
         p.axis = 3;
         expand_dims(x, y, p);
       },
       "expand_dims: axis 3 is outside 0..2 for an input of 2 axes\n"},
      {"expand_dims axis -4 of 2 axes", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), y(FLOAT32);
         ExpandDimsParam p;
         // Negative places count from the end of the result: -4 + 3 is -1, so -3 is the lowest one
         // that works.
         p.axis = -4;
         expand_dims(x, y, p);
       },
       "expand_dims: axis -4 is outside 0..2 for an input of 2 axes\n"},
      {"expand_dims of -1 axes", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), y(FLOAT32);
         ExpandDimsParam p;
         p.axis = 0;
         p.ndims = -1;
         expand_dims(x, y, p);
       },
       "expand_dims: ndims -1 is negative\n"},
      {"expand_dims into another type", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), y(INT32);
         ExpandDimsParam p;
         p.axis = 0;
         expand_dims(x, y, p);
       },
       "expand_dims: the output is INT32, the input FLOAT32; they must agree\n"},
      {"split axis 2 of 2", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 6), a(FLOAT32), b(FLOAT32);
         std::vector<Tensor*> parts{&a, &b};
         split(x, parts, 2, 2, {});
       },
       "split: axis 2 is outside the input's 2 axes\n"},
      {"split axis -1", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 6), a(FLOAT32), b(FLOAT32);
         std::vector<Tensor*> parts{&a, &b};
         // Split does not count negative axes from the end, unlike concat, so even -1 is outside.
         split(x, parts, -1, 2, {});
       },
       "split: axis -1 is outside the input's 2 axes\n"},
      {"split into 3 by 2 sizes", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 6), a(FLOAT32), b(FLOAT32), c(FLOAT32);
         std::vector<Tensor*> parts{&a, &b, &c};
         // Three outputs and three parts are asked for, with sizes for two. The sizes would add up
         // to the whole axis, so the count is compared before the sum.
         split(x, parts, 1, 3, {2, 4});
       },
       "split: 2 sizes for 3 parts\n"},
      {"split of 7 in 2 even parts", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 7), a(FLOAT32), b(FLOAT32);
         std::vector<Tensor*> parts{&a, &b};
         // Without sizes the axis has to divide evenly, and 7 by 2 leaves 1.
         split(x, parts, 1, 2, {});
       },
       "Check this->inputs_[0]->legacy_shape(axis_) % num_ == 0, but (1 vs. 0)"},
      {"split of 7 by sizes 3 and 3", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 7), a(FLOAT32), b(FLOAT32);
         std::vector<Tensor*> parts{&a, &b};
         // With sizes given they must add up to the axis: 3 + 3 is 6, and one column would be left
         // over.
         split(x, parts, 1, 2, {3, 3});
       },
       "Check this->inputs_[0]->legacy_shape(axis_) == sum, but (7 vs. 6)"},
      {"squeeze into another type", BOTH,
       [] {
         Tensor x(FLOAT32, 1, 3), y(INT8);
         squeeze(x, y, {});
       },
       "squeeze: the output is INT8, the input FLOAT32; they must agree\n"},
      {"squeeze of an axis of 3", BOTH,
       [] {
         Tensor x(FLOAT32, 1, 3), y(FLOAT32);
         // Naming an axis asks for its removal, so an extent other than 1 is an error and the axis
         // is not left in quietly.
         squeeze(x, y, {1});
       },
       "Check bottom_shape[current] == 1, but (3 vs. 1)"},
      {"squeeze of axis 2 of 2", BOTH,
       [] {
         Tensor x(FLOAT32, 1, 3), y(FLOAT32);
         squeeze(x, y, {2});
       },
       "Check current < input_num_dims, but (2 vs. 2)"},
      {"squeeze of axis -3 of 2", BOTH,
       [] {
         Tensor x(FLOAT32, 1, 3), y(FLOAT32);
         // -3 + 2 is -1, below the first axis. The message shows the value after the addition.
         squeeze(x, y, {-3});
       },
       "Check 0 <= current, but (0 vs. -1)"},
      {"reshape to another element count", BOTH,
       [] {
         Tensor x(FLOAT32, 5, 3), y(FLOAT32);
         // Fifteen elements do not split into two rows. The extent for -1 comes out as 8, so the
         // shape would hold 16, and the comparison of both counts catches it.
         reshape(x, y, {2, -1});
       },
       "Reshape parameters are not correct! The output [2, 8] holds 16 elements, the input "
       "[5, 3] 15\n"},
      {"reshape code 0 past the input's axes", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), y(FLOAT32);
         // Code 0 copies the input's extent at the same place. The third one has nothing to copy
         // from, as the input has two axes.
         reshape(x, y, {0, 0, 0});
       },
       "shape_val = 0 means using corresponding bottom shape.                   in_pos: 2 "
       "should less than input_dim: 2\n"},
      {"reshape code -4 splitting 6 by 4", BOTH,
       [] {
         Tensor x(FLOAT32, 6, 3), y(FLOAT32);
         // Code -4 splits one axis into the two numbers that follow, where -1 is worked out: 6
         // divided by 4 leaves 2, so there is no whole number for it.
         reshape(x, y, {-4, -1, 4, 0});
       },
       "The remainder of in_val: 6 divided by shape_val1: 4 should be 0\n"},
      {"reshape_v2 by an INT8 shape", BOTH,
       [] {
         Tensor x(FLOAT32, 6, 3), s(INT8, 2), y(FLOAT32);
         reshape_v2(x, s, y);
       },
       "inputs[1]->get_dtype() == INT32"},
      {"shuffle_channel in 0 groups", BOTH,
       [] {
         Tensor x(FLOAT32, 1, 6, 2, 2), y(FLOAT32);
         shuffle_channel(x, y, 0);
       },
       "Check group_ > 0, but (0 vs. 0)"},
      {"shuffle_channel of 6 channels in 4 groups", COMPUTE_CPU,
       [] {
         Tensor x(FLOAT32, 1, 6, 2, 2), y(FLOAT32);
         // Six channels cannot be laid out in four equal rows. The division gives a column count
         // of 1, and 4 x 1 is not 6. This is found on the host as well, hence the mode.
         shuffle_channel(x, y, 4);
       },
       "Check chs == (group_column * group_row), but (6 vs. 4)"},
      {"shuffle_channel of INT16 compiled", BOTH,
       [] {
         Tensor x(INT16, 1, 6, 2, 2), y(INT16);
         shuffle_channel(x, y, 2);
       },
       "shuffle_channel: no chip form for INT16\n"},
      {"shape_fetch past the last axis", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), y(INT32);
         ShapeFetchParam p;
         // The end may be 2 at most for two axes. The message gives start, end and step together,
         // since all three decide which axes are read.
         p.end_axis = 3;
         shape_fetch(x, y, p);
       },
       "shape_fetch: axes 0 to 3 by 1 do not lie within the input's 2 axes\n"},
      {"shape_fetch into FLOAT32", BOTH,
       [] {
         Tensor x(FLOAT32, 2, 3), y(FLOAT32);
         // The extents are whole numbers and are given out as INT32, whatever type the input has.
         shape_fetch(x, y, ShapeFetchParam());
       },
       "shape_fetch: the output is FLOAT32; it must be INT32\n"},
  });
}

}  // namespace
