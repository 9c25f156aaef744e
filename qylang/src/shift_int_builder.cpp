#include "shift_int_builder.h"

#include <algorithm>

#include "data_cast.h"
#include "fixed_point.h"
#include "qycompiler_if_quant.h"

namespace qylang {

namespace {

// A value clamped to a type's range: UINT32 reaches 4294967295, every type
// outside the list takes the int32 range.
long long clamp_to_type(long long v, DataType t) {
  switch (t) {
    case INT8:
      return fixed_point::clamp(v, -128, 127);
    case UINT8:
      return fixed_point::clamp(v, 0, 255);
    case INT16:
      return fixed_point::clamp(v, -32768, 32767);
    case UINT16:
      return fixed_point::clamp(v, 0, 65535);
    case UINT32:
      return fixed_point::clamp(v, 0, 4294967295LL);
    default:
      return fixed_point::clamp(v, INT32_MIN, INT32_MAX);
  }
}

// Saturated values written in an integer type; other types get nothing.
void cast_from_longlong(const long long* src, void* dst, int64 count, DataType t) {
  if (!(t == INT8 || t == UINT8 || t == INT16 || t == UINT16 || t == INT32 || t == UINT32)) return;
  for (int64 i = 0; i < count; ++i) write_integer_element(t, dst, i, clamp_to_type(src[i], t));
}

// Left shifts reach 63 bits at most.
void check_left_shift(long long s) { QYLANG_CHECK_LT(s, 64LL); }

}  // namespace

ShiftIntBuilder::ShiftIntBuilder(const std::vector<const Tensor*>& inputs,
                                 std::vector<Tensor*>& outputs, bool is_shift_const,
                                 int32 shift_val, RoundingMode rounding_mode, bool is_logical)
    : IRBuilder(inputs, outputs),
      is_shift_const_(is_shift_const),
      rounding_mode_(rounding_mode),
      is_logical_(is_logical) {
  if (is_shift_const) shift_val_ = shift_val;
}

void ShiftIntBuilder::pre_build() {
  QYLANG_CHECK(inputs_.size() == 1 || inputs_.size() == 2);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const DataType in = inputs_[0]->get_dtype();
  QYLANG_CHECK(fixed_point::is_fixed_type(in) || in == UINT32);
  if (is_logical_) QYLANG_CHECK(in == UINT32 || in == UINT16 || in == UINT8);
  if (is_shift_const_) {
    check_left_shift(shift_val_);
    return;
  }
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), 2);
  const Tensor& shift = *inputs_[1];
  const DataType st = shift.get_dtype();
  QYLANG_CHECK(st == INT32 || st == INT16 || st == INT8);
  QYLANG_CHECK_EQ(shift.num_axes(), 1);
  QYLANG_CHECK_EQ(shift.shape(0), inputs_[0]->channel());
  if (in == INT16 || in == UINT16) QYLANG_CHECK(st == INT16 || st == INT8);
  if (in == INT8 || in == UINT8) QYLANG_CHECK(st == INT8);
}

void ShiftIntBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void ShiftIntBuilder::compute() {
  const Tensor& in = *inputs_[0];
  const int channels = in.channel();
  std::vector<long long> shifts(static_cast<size_t>(channels), shift_val_);
  if (!is_shift_const_) {
    for (int c = 0; c < channels; ++c) {
      shifts[c] =
          read_integer_element(inputs_[1]->get_dtype(), inputs_[1]->get_memdata()->data(), c);
      check_left_shift(shifts[c]);
    }
  }
  const void* src = in.get_memdata()->data();
  std::vector<long long> out(static_cast<size_t>(in.count()));
  const fixed_point::ChannelWalk walk(in);
  for (int64 e = 0; e < in.count(); ++e) {
    const long long x = read_integer_element(in.get_dtype(), src, e);
    const long long s = shifts[walk.of(e)];
    out[e] =
        s <= 0 ? RightShiftRound<long long>(x, static_cast<int>(-s > 63 ? 63 : -s), rounding_mode_)
               : fixed_point::wrap_lshift(x, static_cast<int>(s));
  }
  cast_from_longlong(out.data(), outputs_[0]->get_memdata()->data(), in.count(),
                     outputs_[0]->get_dtype());
}

// A left shift saturates to the output type; the chip's per-channel shift
// keeps the low 32 bits of the shifted value, so 32-bit data shifted left past
// what its values leave room for would come out wrapped.
void ShiftIntBuilder::refuse_wrapping_left_counts() const {
  const Tensor& in = *inputs_[0];
  if (is_logical_ || (in.get_dtype() != INT32 && in.get_dtype() != UINT32)) return;
  long long most = 0;
  for (int c = 0; c < in.channel(); ++c)
    most = std::max(most, read_integer_element(inputs_[1]->get_dtype(),
                                               inputs_[1]->get_memdata()->data(), c));
  const int room = 32 - std::min(std::max(value_bits_, 1), 32);
  if (most <= room) return;
  QYLANG_FATAL(
      "arithmetic_pc_shift '%s': a left count of %lld on %s data can pass 32 bits, which the "
      "chip's shift keeps the low bits of where the operator saturates; left counts up to %d "
      "compile\n",
      outputs_[0]->name().c_str(), most, in.get_dtype() == INT32 ? "INT32" : "UINT32", room);
}

void ShiftIntBuilder::build_for_npu() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const int channels = in.channel();
  std::vector<int> const_shifts(static_cast<size_t>(channels), shift_val_);
  int* shifts = const_shifts.data();
  DataType list_type = INT32;
  if (!is_shift_const_) {
    shifts = static_cast<int*>(inputs_[1]->get_memdata()->data());
    list_type = inputs_[1]->get_dtype();
    refuse_wrapping_left_counts();
  }
  std::vector<int> in_shape = in.shape();
  std::vector<int> out_shape = out.shape();
  add_shift_int_layer(p_qycompiler, in_shape.data(), in.num_axes(), in.name().c_str(),
                      out_shape.data(), out.num_axes(), out.name().c_str(), !is_shift_const_,
                      shifts, round_to_qycompiler(rounding_mode_),
                      static_cast<DATA_TYPE_T>(in.get_dtype()), static_cast<DATA_TYPE_T>(list_type),
                      static_cast<DATA_TYPE_T>(out.get_dtype()));
}

}  // namespace qylang
