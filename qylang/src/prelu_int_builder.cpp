/*
 * Computes a quantised PReLU on the CPU: positive inputs are rescaled by one multiplier and shift,
 * the others are first multiplied by a slope and then rescaled by a second pair. The other methods
 * rely on the checks in pre_build, so it has to run first, then reshape, which gives the output
 * the input's shape, then compute. compute expands the slope to one int32 per input element and
 * makes a single pass in integer arithmetic.
 */
#include "prelu_int_builder.h"

#include "data_cast.h"
#include "fixed_point.h"
#include "rectifier_rescale.h"

namespace qylang {

namespace {

// The input, widened to int32, read at every position of the full shape
// (both padded to five axes; an axis of extent 1 repeats).
template <typename O, typename T>
void tensor_broadcast(O* out, const T* in, std::vector<int> full, std::vector<int> in_shape) {
  // The appended axes of extent 1 add no positions and do not move the offset, so five fixed loops
  // serve the four-axis shapes that compute passes.
  full.resize(5, 1);
  in_shape.resize(5, 1);
  std::vector<int> stride(5);
  get_stride(in_shape, stride);
  int64 n = 0;
  for (int a = 0; a < full[0]; ++a)
    for (int b = 0; b < full[1]; ++b)
      for (int c = 0; c < full[2]; ++c)
        for (int d = 0; d < full[3]; ++d)
          for (int e = 0; e < full[4]; ++e) {
            const int idx[5] = {a, b, c, d, e};
            int64 at = 0;
            // With a slope shape of {1, 3, 1, 1} and a full shape of {2, 3, 4, 4}, only the second
            // axis moves the offset: position {1, 2, 3, 3} reads slope 2.
            for (int k = 0; k < 5; ++k) at += in_shape[k] == 1 ? 0 : int64{idx[k]} * stride[k];
            out[n++] = static_cast<O>(in[at]);
          }
}

}  // namespace

PreluIntBuilder::PreluIntBuilder(const std::vector<const Tensor*>& inputs,
                                 std::vector<Tensor*>& outputs, int32 input_zero_point,
                                 int32 slope_zero_point, int32 output_zero_point,
                                 int32 output_multipler1, int32 output_shift1,
                                 int32 output_multipler2, int32 output_shift2)
    : IRBuilder(inputs, outputs),
      izp_(input_zero_point),
      szp_(slope_zero_point),
      ozp_(output_zero_point),
      multipler1_(output_multipler1),
      shift1_(output_shift1),
      multipler2_(output_multipler2),
      shift2_(output_shift2) {}

void PreluIntBuilder::pre_build() {
  const DataType in = inputs_[0]->get_dtype();
  QYLANG_CHECK(in == INT32 || in == INT16 || in == UINT8 || in == INT8);
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 2);
  const Tensor& x = *inputs_[0];
  const Tensor& s = *inputs_[1];
  QYLANG_CHECK_EQ(s.get_dtype(), in);
  QYLANG_CHECK_EQ(x.num_axes(), s.num_axes());
  if (x.num_axes() == 4) {
    for (int a = 0; a < 4; ++a) {
      QYLANG_CHECK(x.shape(a) == s.shape(a) || x.shape(a) == 1 || s.shape(a) == 1);
    }
  } else {
    // There is no broadcast without four axes: compute pairs slope and input by flat index, so the
    // counts have to agree.
    QYLANG_CHECK_EQ(x.count(), s.count());
  }
  const DataType out = outputs_[0]->get_dtype();
  QYLANG_CHECK(out == INT8 || out == UINT8 || out == INT16);
  long long lo = 0;
  long long hi = 0;
  fixed_point::integer_bounds(out, &lo, &hi);
  QYLANG_CHECK_GE(static_cast<long long>(ozp_), lo);
  QYLANG_CHECK_LE(static_cast<long long>(ozp_), hi);
  // rescale shifts 32-bit values by these counts, and C++ leaves a shift by 32 or more undefined.
  rectifier::check_shift(shift1_);
  rectifier::check_shift(shift2_);
}

void PreluIntBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void PreluIntBuilder::compute() {
  const Tensor& x = *inputs_[0];
  const Tensor& s = *inputs_[1];
  const int64 n = x.count();
  std::vector<int32> slope(static_cast<size_t>(n));
  const void* sd = s.get_memdata()->data();
  if (x.num_axes() == 4) {
    switch (s.get_dtype()) {
      case INT32:
        tensor_broadcast(slope.data(), static_cast<const int*>(sd), x.shape(), s.shape());
        break;
      case INT16:
        tensor_broadcast(slope.data(), static_cast<const short*>(sd), x.shape(), s.shape());
        break;
      case INT8:
        tensor_broadcast(slope.data(), static_cast<const signed char*>(sd), x.shape(), s.shape());
        break;
      // pre_build admits four types and requires the slope to have the input's, so only UINT8 is
      // left here.
      default:
        tensor_broadcast(slope.data(), static_cast<const unsigned char*>(sd), x.shape(), s.shape());
        break;
    }
  } else {
    for (int64 i = 0; i < n; ++i) {
      slope[i] = static_cast<int32>(read_integer_element(s.get_dtype(), sd, i));
    }
  }
  const DataType out_type = outputs_[0]->get_dtype();
  long long lo = 0;
  long long hi = 0;
  fixed_point::integer_bounds(out_type, &lo, &hi);
  const void* xd = x.get_memdata()->data();
  void* dst = outputs_[0]->get_memdata()->data();
  for (int64 i = 0; i < n; ++i) {
    // Input 120 with zero point 128 gives d = -8. A slope of 10 above its zero point makes -80;
    // multiplier 3 and shift 4 then give (-240 + 8) >> 4 = -15.
    const int32 d =
        rectifier::sub(static_cast<int32>(read_integer_element(x.get_dtype(), xd, i)), izp_);
    const int32 v = d > 0 ? rectifier::rescale(d, multipler1_, shift1_)
                          : rectifier::rescale(rectifier::mul(d, rectifier::sub(slope[i], szp_)),
                                               multipler2_, shift2_);
    // The zero point is added in 64 bits, so the sum cannot overflow before it is clamped to the
    // output type.
    write_integer_element(out_type, dst, i,
                          fixed_point::clamp(static_cast<long long>(v) + ozp_, lo, hi));
  }
}

void PreluIntBuilder::build_for_npu() {
  // Nothing on the chip computes it: a compiled net would read an output
  // that no layer produces.
  QYLANG_FATAL("prelu_int has no chip layer; use COMPUTE_CPU\n");
}

}  // namespace qylang
