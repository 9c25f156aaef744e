#include "elementwise_shift_builder.h"

#include <cstring>

#include "data_cast.h"
#include "data_info.h"
#include "fatal.h"
#include "fixed_point.h"
#include "qycompiler_if_unified_datatype.h"
#include "qylog.h"

namespace qylang {

namespace {

// One element: x and the count n widened to int32 (signed_count: the
// count's type is signed); every shift amount keeps its low five bits. The
// caller keeps the low bits of the output's width.
int32 element_shift(ElementwiseShiftType type, int32 x, int32 n, bool signed_count) {
  switch (type) {
    case ARITH_LSHIFT:
      return static_cast<int32>(static_cast<uint32>(x) << (n & 31));
    case ARITH_RSHIFT:
      return x >> (n & 31);
    default:
      if (signed_count ? n <= 0 : n == 0) return x;
      // Halves round upwards; the sum cannot overflow for 16-bit data.
      return static_cast<int32>(static_cast<uint32>(x >> ((n - 1) & 31)) + 1u) >> 1;
  }
}

bool is_16(DataType t) { return t == INT16 || t == UINT16; }

// The element types of a tensor form the host computes; others stop.
bool tensor_form_known(ElementwiseShiftType type, DataType in, DataType num, DataType out) {
  if (in != num) return false;
  if (type != ROUND_RSHIFT) return (in == INT32 || is_16(in)) && out == in;
  if (in == INT16) return out == INT16 || out == INT8;
  if (in == UINT16) return out == UINT16 || out == UINT8;
  return false;
}

bool scalar_form_known(ElementwiseShiftType type, DataType in, DataType out) {
  if (type != ROUND_RSHIFT) return (in == INT32 || is_16(in)) && out == in;
  if (in == INT16) return out == INT16 || out == INT8;
  if (in == UINT16) return out == UINT16 || out == UINT8;
  return false;
}

}  // namespace

ElementwiseShiftBuilder::ElementwiseShiftBuilder(const std::vector<const Tensor*>& inputs,
                                                 std::vector<Tensor*>& outputs,
                                                 ElementwiseShiftType type, uint32 num)
    : IRBuilder(inputs, outputs), type_(type), num_(static_cast<int>(num)) {}

void ElementwiseShiftBuilder::pre_build() {
  QYLANG_CHECK_GE(static_cast<int>(inputs_.size()), 1);
  QYLANG_CHECK_LE(static_cast<int>(inputs_.size()), 2);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  const Tensor& in = *inputs_[0];
  if (inputs_.size() == 1) {
    shift_mode = 0;
  } else {
    const Tensor& s = *inputs_[1];
    if (s.get_tensor_type() == COEFF_TENSOR && s.count() == 1) {
      shift_mode = 0;
      num_ = static_cast<const int8*>(s.get_memdata()->data())[0];
    } else if (s.count() == in.count()) {
      shift_mode = 2;
    } else if (s.count() == s.legacy_shape(1)) {
      shift_mode = 1;
    } else {
      // No form fits: one value, one per channel or one per element.
      QYLANG_FATAL(
          "shift tensor %s of %lld elements fits neither one value, one per channel "
          "nor one per element of %s\n",
          s.name().c_str(), static_cast<long long>(s.count()), in.name().c_str());
    }
  }
  shift_is_const = inputs_.size() == 1 ? 1 : 0;
  const DataType it = in.get_dtype();
  const DataType ot = outputs_[0]->get_dtype();
  const bool out_ok = ot == INT16 || ot == UINT16 || ot == INT8 || ot == UINT8;
  if (inputs_.size() == 2) {
    const DataType st = inputs_[1]->get_dtype();
    if (type_ == ROUND_RSHIFT) {
      if (!is_16(it)) QYLANG_FATAL("round_shift tensor_i is INT16 or UINT16\n");
      if (!is_16(st)) QYLANG_FATAL("round_shift tensor_num is INT16 or UINT16\n");
      if (!out_ok) QYLANG_FATAL("round_shift tensor_o is INT16/UINT16/INT8/UINT8\n");
    } else {
      if (!(it == INT32 || is_16(it)))
        QYLANG_FATAL("arith_shift support INT32、INT16 and UINT16\n");
      QYLANG_CHECK_EQ(st, it);
      QYLANG_CHECK_EQ(ot, it);
    }
  } else if (type_ == ROUND_RSHIFT) {
    if (!is_16(it)) QYLANG_FATAL("round_shifts tensor_i is INT16 or UINT16\n");
    if (!out_ok) QYLANG_FATAL("round_shifts tensor_o is INT16/UINT16/INT8/UINT8\n");
  } else {
    QYLANG_CHECK_EQ(ot, it);
    if (!(it == INT32 || is_16(it))) QYLANG_FATAL("arith_shifts support INT32、INT16 and UINT16\n");
  }
}

void ElementwiseShiftBuilder::reshape() { outputs_[0]->reshape(inputs_[0]->shape()); }

void ElementwiseShiftBuilder::compute() {
  const Tensor& in = *inputs_[0];
  Tensor& out = *outputs_[0];
  const DataType it = in.get_dtype();
  const DataType ot = out.get_dtype();
  const void* src = in.get_memdata()->data();
  void* dst = out.get_memdata()->data();
  if (inputs_.size() == 1) {
    if (!scalar_form_known(type_, it, ot)) return;
    // The count in the element type: int32, or its low 16 bits.
    const int32 n = it == INT32   ? num_
                    : it == INT16 ? static_cast<int16>(static_cast<uint16>(num_))
                                  : static_cast<uint16>(num_);
    for (int64 e = 0; e < in.count(); ++e) {
      const int32 x = static_cast<int32>(read_integer_element(it, src, e));
      write_integer_element(ot, dst, e, element_shift(type_, x, n, it != UINT16));
    }
    return;
  }
  const Tensor& s = *inputs_[1];
  if (!tensor_form_known(type_, it, s.get_dtype(), ot)) {
    raise_log(Error::kType, __FILE__, __LINE__, "wrong flag");
  }
  const fixed_point::ClampedView vi(in);
  const fixed_point::ClampedView vs(s);
  const fixed_point::ClampedView vo(out);
  const void* sd = s.get_memdata()->data();
  int64 o = 0;
  for (int p = 0; p < vo.n; ++p) {
    for (int q = 0; q < vo.c; ++q) {
      for (int r = 0; r < vo.h; ++r) {
        for (int t = 0; t < vo.w; ++t, ++o) {
          const int32 x = static_cast<int32>(read_integer_element(it, src, vi.at(p, q, r, t)));
          const int32 n = static_cast<int32>(read_integer_element(it, sd, vs.at(p, q, r, t)));
          write_integer_element(ot, dst, o, element_shift(type_, x, n, it != UINT16));
        }
      }
    }
  }
}

void ElementwiseShiftBuilder::build_for_npu() {
  qycompiler::DataInfo shift;
  memset(&shift, 0, sizeof(shift));
  if (inputs_.size() == 2) shift = describe_tensor(*inputs_[1]);
  add_elementwise_shift_layer_unified(p_qycompiler, type_, num_, shift_mode, shift_is_const,
                                      describe_tensor(*inputs_[0]), shift,
                                      describe_tensor(*outputs_[0]));
}

}  // namespace qylang
