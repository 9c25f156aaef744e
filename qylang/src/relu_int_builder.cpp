/*
 * Runs a rectifier on integer tensors on the host. Each element has the input zero point
 * subtracted, is passed on, zeroed or rescaled, and then has the output zero point added before it
 * is clamped and stored. pre_build() checks the types, zero point and window that compute() relies
 * on without testing them again, and building for the chip ends in a fatal error.
 */
#include "relu_int_builder.h"

#include "data_cast.h"
#include "fixed_point.h"
#include "ops_elementwise.h"
#include "rectifier_rescale.h"

namespace qylang {

// In a nonzero mode compute() rescales without looking at has_slope_, so the multiplier and shift
// need definite values (1 and 0) even when no slope is given.
ReluIntBuilder::ReluIntBuilder(const std::vector<const Tensor*>& inputs,
                               std::vector<Tensor*>& outputs, int32 input_zero_point,
                               int32 output_zero_point, int32 relu_min, int32 relu_max,
                               bool has_slope, int32 slope_multipler, int32 slope_shift, int32 mode)
    : IRBuilder(inputs, outputs),
      input_zero_point_(input_zero_point),
      output_zero_point_(output_zero_point),
      relu_min_(relu_min),
      relu_max_(relu_max),
      mode_(mode),
      has_slope_(has_slope),
      slope_multipler_(has_slope ? slope_multipler : 1),
      slope_shift_(has_slope ? slope_shift : 0) {}

void ReluIntBuilder::pre_build() {
  const DataType in = inputs_[0]->get_dtype();
  const DataType out = outputs_[0]->get_dtype();
  QYLANG_CHECK(in == INT32 || in == INT16 || in == UINT8 || in == INT8);
  QYLANG_CHECK(out == INT8 || out == UINT8 || out == INT16);
  QYLANG_CHECK_LE(relu_min_, relu_max_);
  // With the lower bound check on the zero point below, this also puts relu_max_ at or above the
  // output type's minimum. That is why only relu_min_ is tested against the type's range
  // afterwards.
  QYLANG_CHECK_LE(output_zero_point_, relu_max_);
  long long lo = 0;
  long long hi = 0;
  fixed_point::integer_bounds(out, &lo, &hi);
  QYLANG_CHECK_GE(static_cast<long long>(output_zero_point_), lo);
  QYLANG_CHECK_LE(static_cast<long long>(output_zero_point_), hi);
  // A window beyond the output type's values is empty: every element would
  // be stored as relu_min_'s low bits.
  if (relu_min_ > hi) {
    QYLANG_FATAL("relu_int layer %s: the clamp window [%d, %d] holds no %s value\n",
                 outputs_[0]->name().c_str(), relu_min_, relu_max_, dtype_name(out));
  }
  if (has_slope_) {
    QYLANG_CHECK_LE(slope_shift_, 31);
    rectifier::check_shift(slope_shift_);
  }
}

void ReluIntBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void ReluIntBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const DataType out_type = outputs_[0]->get_dtype();
  long long satu_min = 0;
  long long satu_max = 0;
  fixed_point::integer_bounds(out_type, &satu_min, &satu_max);
  // The bounds are the overlap of the window and the type's range. For INT8 and a window of [0,
  // 300] they become 0 and 127.
  const long long lo = relu_min_ > satu_min ? relu_min_ : satu_min;
  const long long hi = relu_max_ < satu_max ? relu_max_ : satu_max;
  const void* src = in.get_memdata()->data();
  void* dst = outputs_[0]->get_memdata()->data();
  for (int64 e = 0; e < in.count(); ++e) {
    const int32 x = static_cast<int32>(read_integer_element(in.get_dtype(), src, e));
    const int32 d = rectifier::sub(x, input_zero_point_);
    int32 v;
    // With an input zero point of 10 in mode 0, x = 14 gives 4 unscaled, while x = 6 gives -4,
    // which is rescaled or replaced by 0. Other modes rescale both.
    if (mode_ == 0) {
      v = x > input_zero_point_
              ? d
              : (has_slope_ ? rectifier::rescale(d, slope_multipler_, slope_shift_) : 0);
    } else {
      v = rectifier::rescale(d, slope_multipler_, slope_shift_);
    }
    // The sum is formed in 64 bits, so adding the zero point cannot overflow before the clamp.
    write_integer_element(
        out_type, dst, e,
        fixed_point::clamp(static_cast<long long>(v) + output_zero_point_, lo, hi));
  }
}

void ReluIntBuilder::build_for_npu() {
  // Nothing on the chip computes it: a compiled net would read an output
  // that no layer produces.
  QYLANG_FATAL("relu_int has no chip layer; use COMPUTE_CPU\n");
}

}  // namespace qylang
