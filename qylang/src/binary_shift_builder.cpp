#include "binary_shift_builder.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "binary_builder.h"
#include "data_cast.h"
#include "data_info.h"
#include "fatal.h"
#include "fixed_point.h"
#include "qycompiler_if.h"
#include "qycompiler_if_quant.h"
#include "qycompiler_if_unified_datatype.h"

namespace qylang {

namespace {

// A double truncated toward zero into int32: NaN gives 0, the rest
// saturates.
int32 truncate_to_int32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32>(v);
}

// The operation's exact result fits INT32 with room for the low-bits step,
// which rounds it up by 2^16 at most. b_value: the constant, when B is one.
bool exact_fits_int32(int binary_op, DataType a_type, bool b_is_const, int32 b_value,
                      DataType b_type) {
  const auto magnitude = [](DataType t) -> long long {
    switch (t) {
      case INT8:
        return 128;
      case UINT8:
        return 255;
      case INT16:
        return 32768;
      case UINT16:
        return 65535;
      default:
        return 1LL << 31;
    }
  };
  const long long a = magnitude(a_type);
  const long long b = b_is_const ? std::llabs(static_cast<long long>(b_value)) : magnitude(b_type);
  const long long bound = binary_op == BINARY_MUL ? a * b : a + b;
  return bound < (1LL << 31) - (1LL << 16);
}

// A rounding the chip's binary shift lacks: built from an exact INT32
// result and a rounding requantisation.
bool rounds_through_requant(const std::string& chip, int binary_op, int shift, RoundingMode round) {
  return qycompiler_target_exact_int_elementwise(chip.c_str()) && binary_op != BINARY_MIN &&
         binary_op != BINARY_MAX && shift > 0 && round != ROUNDING_HALF_UP;
}

}  // namespace

BinaryShiftBuilder::BinaryShiftBuilder(const std::vector<const Tensor*>& inputs,
                                       std::vector<Tensor*>& outputs, const Scalar& scalar,
                                       int shift_num, RoundingMode round_mode, int binary_op,
                                       int b_is_const, int inversed, bool is_saturate)
    : IRBuilder(inputs, outputs),
      scalar_(scalar),
      shift_num_(shift_num),
      round_mode_(round_mode),
      binary_op_(binary_op),
      b_is_const_(b_is_const),
      inversed_(inversed),
      is_saturate_(is_saturate) {}

void BinaryShiftBuilder::pre_build() {
  QYLANG_CHECK_EQ(static_cast<int>(inputs_.size()), b_is_const_ ? 1 : 2);
  QYLANG_CHECK_EQ(static_cast<int>(outputs_.size()), 1);
  QYLANG_CHECK_LT(shift_num_, 1 << 5);
  // A right shift by a negative count has no rounding.
  QYLANG_CHECK_GE(shift_num_, 0);
  if (!(binary_op_ == BINARY_ADD || binary_op_ == BINARY_SUB || binary_op_ == BINARY_MUL ||
        binary_op_ == BINARY_MIN || binary_op_ == BINARY_MAX)) {
    QYLANG_FATAL("only support add/sub/mul shift\n");
  }
  const DataType input0_dtype = inputs_[0]->get_dtype();
  const DataType output_dtype = outputs_[0]->get_dtype();
  DataType b_dtype = scalar_.get_dtype();
  if (!b_is_const_) {
    b_dtype = inputs_[1]->get_dtype();
    QYLANG_CHECK_EQ(inputs_[0]->num_axes(), inputs_[1]->num_axes());
  }
  // The host walks the first four axes only.
  QYLANG_CHECK_LE(inputs_[0]->num_axes(), 4);
  if (qycompiler_target_narrow_binary_shift(chip_name_.c_str())) {
    QYLANG_CHECK(Tensor::get_dtype_size(input0_dtype) != 4);
    QYLANG_CHECK(Tensor::get_dtype_size(output_dtype) != 4);
    if (Tensor::get_dtype_size(input0_dtype) == 2 && Tensor::get_dtype_size(output_dtype) == 2 &&
        (binary_op_ == BINARY_SUB || get_dtype_sign(input0_dtype) || get_dtype_sign(b_dtype))) {
      QYLANG_CHECK(get_dtype_sign(output_dtype) == 1);
    }
    QYLANG_CHECK(round_mode_ == ROUNDING_HALF_UP);
  } else if (qycompiler_target_exact_int_elementwise(chip_name_.c_str())) {
    // A signed operand may go into an unsigned output: the chip's kernel
    // saturates the shifted result into the output's range.
    // The chip's kernel adds, subtracts or multiplies rounding half up and
    // saturating whatever the layer records. Other roundings, and results
    // kept to their low bits, are composed from the exact INT32 result:
    // that needs operands whose result fits it and an output narrower than
    // 32 bits, or INT32.
    const bool rounds = rounds_through_requant(chip_name_, binary_op_, shift_num_, round_mode_);
    if (is_compile_en() && binary_op_ != BINARY_MIN && binary_op_ != BINARY_MAX &&
        (rounds || !is_saturate_)) {
      const char* layer = outputs_[0]->name().c_str();
      const int32 b_value = b_is_const_ ? truncate_to_int32(get_scalar_value(scalar_)) : 0;
      // An INT32 output takes the rounded exact result as it is.
      if (!exact_fits_int32(binary_op_, input0_dtype, b_is_const_ != 0, b_value, b_dtype) ||
          (Tensor::get_dtype_size(output_dtype) == 4 && output_dtype != INT32)) {
        QYLANG_FATAL(
            "binary_shift layer %s: rounding mode %d%s of %s and %s into %s has no chip form; "
            "the chip rounds the shift half up and saturates, and the exact result must fit "
            "INT32 and the output be narrower\n",
            layer, static_cast<int>(round_mode_), is_saturate_ ? "" : " without saturation",
            dtype_name(input0_dtype), dtype_name(b_dtype), dtype_name(output_dtype));
      }
    }
    // The kernel holds its constant in 16 bits and would clamp a wider one.
    if (is_compile_en() && b_is_const_) {
      const int32 value = truncate_to_int32(get_scalar_value(scalar_));
      if (value < -32768 || value > 65535) {
        QYLANG_FATAL(
            "binary_shift layer %s: the constant %d has no chip form; the chip holds it in 16 "
            "bits (-32768 to 65535)\n",
            outputs_[0]->name().c_str(), value);
      }
    }
  } else {
    QYLANG_FATAL("only support QY7104/QY7104X\n");
  }
}

void BinaryShiftBuilder::reshape() {
  const Tensor& a = *inputs_[0];
  if (b_is_const_) {
    outputs_[0]->reshape(a.shape());
    return;
  }
  const Tensor& b = *inputs_[1];
  std::vector<int> shape(a.shape());
  for (int i = 0; i < a.num_axes(); ++i) {
    const int a_dim = a.shape(i);
    const int b_dim = b.shape(i);
    if (a_dim == b_dim) continue;
    QYLANG_CHECK(a_dim == 1 || b_dim == 1);
    const Tensor* broadcast = a_dim == 1 ? &a : &b;
    check_error_inplace(broadcast == outputs_[0], "binary_shift with broadcast");
    shape[i] = a_dim > b_dim ? a_dim : b_dim;
  }
  outputs_[0]->reshape(shape);
}

void BinaryShiftBuilder::compute() {
  const Tensor& a = *inputs_[0];
  Tensor& out = *outputs_[0];
  const fixed_point::ClampedView va(a);
  const fixed_point::ClampedView vo(out);
  const fixed_point::ClampedView vb(b_is_const_ ? a : *inputs_[1]);
  const int64 count = out.count();
  std::vector<int64> av(static_cast<size_t>(a.count()));
  cast_to_int64(a, av.data());
  std::vector<int64> bv(1, truncate_to_int32(get_scalar_value(scalar_)));
  if (!b_is_const_) {
    bv.resize(static_cast<size_t>(inputs_[1]->count()));
    cast_to_int64(*inputs_[1], bv.data());
  }
  const bool is_x = qycompiler_target_exact_int_elementwise(chip_name_.c_str());
  std::vector<int64> results(static_cast<size_t>(count));
  std::vector<int32> results32(static_cast<size_t>(count));
  const BinaryOpType op = static_cast<BinaryOpType>(binary_op_);
  int64 o = 0;
  for (int p = 0; p < vo.n; ++p) {
    for (int q = 0; q < vo.c; ++q) {
      for (int r = 0; r < vo.h; ++r) {
        for (int s = 0; s < vo.w; ++s, ++o) {
          const long long x = av[va.at(p, q, r, s)];
          const long long y = b_is_const_ ? bv[0] : bv[vb.at(p, q, r, s)];
          long long v = 0;
          compute_one_element<long long>(inversed_ ? y : x, inversed_ ? x : y, v, op);
          if (is_x) {
            results[o] = RightShiftRound<long long>(v, shift_num_, round_mode_);
          } else {
            // 32-bit wrapping arithmetic, halves rounded upwards.
            int32 w = static_cast<int32>(static_cast<uint32>(v));
            if (shift_num_ > 0) w = ((w >> (shift_num_ - 1)) + 1) >> 1;
            results32[o] = w;
          }
        }
      }
    }
  }
  if (is_x) {
    cast_from_int64(out, results.data(), is_saturate_);
  } else {
    cast_from_int32(out, results32.data());
  }
}

void BinaryShiftBuilder::build_for_npu() {
  const Tensor& out = *outputs_[0];
  const qycompiler::DataInfo a = describe_tensor(*inputs_[0]);
  qycompiler::DataInfo b = a;
  int value = 0;
  if (b_is_const_) {
    b.data_type = static_cast<DATA_TYPE_T>(scalar_.get_dtype());
    value = truncate_to_int32(get_scalar_value(scalar_));
  } else {
    b = describe_tensor(*inputs_[1]);
  }
  const bool wraps = qycompiler_target_exact_int_elementwise(chip_name_.c_str()) &&
                     binary_op_ != BINARY_MIN && binary_op_ != BINARY_MAX && !is_saturate_;
  const bool rounds = rounds_through_requant(chip_name_, binary_op_, shift_num_, round_mode_);
  // Into INT32 the exact result fits (checked before): rounded, it is the
  // output, saturated or not.
  const bool into_int32 = out.get_dtype() == INT32 && (rounds || wraps);
  // Roundings built as half-up shifts of biased values: floor and ceiling by
  // -2^(t-1) and 2^(t-1) - 1 (t up to 16, nested), half down by -1, half
  // away from zero and towards zero with the sign, half to even with the
  // parity of the floor. Biases fit the kernel's 16-bit constant and the sums
  // INT32: the exact result keeps 2^16 of room.
  const bool biased = rounds && (wraps || into_int32);
  if (!rounds && !wraps) {
    // Without a shift the rounding mode has nothing to round.
    const RoundingMode round = shift_num_ == 0 ? ROUNDING_HALF_UP : round_mode_;
    add_binary_shift_layer_unified(p_qycompiler, shift_num_, binary_op_, b_is_const_, value,
                                   inversed_, a, b, describe_tensor(out),
                                   round_to_qycompiler(round), is_saturate_);
    return;
  }
  // The exact result of the operands fits INT32 (checked before): computed
  // there unshifted, or shifted half up when only the narrowing differs.
  std::vector<std::string> names;
  names.reserve(20);  // the records point into these strings
  const auto int32_tensor = [&](const char* suffix) {
    names.push_back(out.name() + suffix);
    qycompiler::DataInfo d = describe_output(out);
    d.name = const_cast<char*>(names.back().c_str());
    d.data_type = DTYPE_INT32;
    return d;
  };
  qycompiler::DataInfo exact = int32_tensor("@shift_exact");
  const int exact_shift = wraps && !rounds ? shift_num_ : 0;
  add_binary_shift_layer_unified(p_qycompiler, exact_shift, binary_op_, b_is_const_, value,
                                 inversed_, a, b, exact, round_to_qycompiler(ROUNDING_HALF_UP),
                                 true);
  const ROUND_MODE_T half_up = round_to_qycompiler(ROUNDING_HALF_UP);
  if (biased &&
      (round_mode_ == ROUNDING_HALF_AWAY_FROM_ZERO || round_mode_ == ROUNDING_TOWARDS_ZERO)) {
    // neg = floor(x / 2^31), -1 for a negative x and 0 otherwise, in two
    // floor steps. Half away from zero is half up of x + neg; towards zero
    // the floor of x - neg * (2^t - 1).
    qycompiler::DataInfo neg = int32_tensor("@shift_sign16");
    add_binary_shift_layer_unified(p_qycompiler, 16, BINARY_ADD, 1, -(1 << 15), 0, exact, exact,
                                   neg, half_up, true);
    const qycompiler::DataInfo high = neg;
    neg = int32_tensor("@shift_sign");
    add_binary_shift_layer_unified(p_qycompiler, 15, BINARY_ADD, 1, -(1 << 14), 0, high, high, neg,
                                   half_up, true);
    const qycompiler::DataInfo x = exact;
    exact = int32_tensor("@shift_round0");
    if (round_mode_ == ROUNDING_HALF_AWAY_FROM_ZERO) {
      add_binary_shift_layer_unified(p_qycompiler, shift_num_, BINARY_ADD, 0, 0, 0, x, neg, exact,
                                     half_up, true);
    } else {
      // Truncations nest: steps of at most 16 bits, the constant's room.
      static const char* const suffixes[2][3] = {
          {"@shift_lift0", "@shift_lifted0", "@shift_round0"},
          {"@shift_lift1", "@shift_lifted1", "@shift_round1"}};
      qycompiler::DataInfo cur = x;
      int left = shift_num_;
      for (int k = 0; left > 0; ++k) {
        const int t = std::min(left, 16);
        qycompiler::DataInfo lift = int32_tensor(suffixes[k][0]);
        add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_MUL, 1, (1 << t) - 1, 0, neg, neg,
                                       lift, half_up, true);
        qycompiler::DataInfo lifted = int32_tensor(suffixes[k][1]);
        add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_SUB, 0, 0, 0, cur, lift, lifted,
                                       half_up, true);
        cur = k == 0 ? exact : int32_tensor(suffixes[k][2]);
        add_binary_shift_layer_unified(p_qycompiler, t, BINARY_ADD, 1, -(1 << (t - 1)), 0, lifted,
                                       lifted, cur, half_up, true);
        left -= t;
      }
      exact = cur;
    }
  } else if (biased && round_mode_ == ROUNDING_HALF_TO_EVEN) {
    // Half up of x - 1 + p, p the parity of q = floor(x / 2^t): a tie goes
    // up from an odd q only. floor(v / 2^k) is half up of v - 2^(k-1), in
    // steps of at most 16 bits.
    const auto floor_shift = [&](qycompiler::DataInfo v, int k, const char* s0, const char* s1) {
      for (int step = 0; k > 0; ++step) {
        const int t = std::min(k, 16);
        const qycompiler::DataInfo from = v;
        v = int32_tensor(step == 0 ? s0 : s1);
        add_binary_shift_layer_unified(p_qycompiler, t, BINARY_ADD, 1, -(1 << (t - 1)), 0, from,
                                       from, v, half_up, true);
        k -= t;
      }
      return v;
    };
    const qycompiler::DataInfo x = exact;
    const qycompiler::DataInfo q = floor_shift(x, shift_num_, "@shift_q0", "@shift_q1");
    const qycompiler::DataInfo half = floor_shift(q, 1, "@shift_half", "");
    qycompiler::DataInfo twice = int32_tensor("@shift_twice");
    add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_MUL, 1, 2, 0, half, half, twice, half_up,
                                   true);
    qycompiler::DataInfo parity = int32_tensor("@shift_parity");
    add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_SUB, 0, 0, 0, q, twice, parity, half_up,
                                   true);
    qycompiler::DataInfo biased = int32_tensor("@shift_biased");
    add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_ADD, 0, 0, 0, x, parity, biased, half_up,
                                   true);
    exact = int32_tensor("@shift_round0");
    add_binary_shift_layer_unified(p_qycompiler, shift_num_, BINARY_ADD, 1, -1, 0, biased, biased,
                                   exact, half_up, true);
  } else if (biased) {
    const char* suffixes[2] = {"@shift_round0", "@shift_round1"};
    int left = shift_num_;
    for (int k = 0; left > 0; ++k) {
      const int t = round_mode_ == ROUNDING_HALF_DOWN ? left : std::min(left, 16);
      const int bias = round_mode_ == ROUNDING_HALF_DOWN ? -1
                       : round_mode_ == ROUNDING_DOWN    ? -(1 << (t - 1))
                                                         : (1 << (t - 1)) - 1;
      const qycompiler::DataInfo from = exact;
      exact = int32_tensor(suffixes[k]);
      add_binary_shift_layer_unified(p_qycompiler, t, BINARY_ADD, 1, bias, 0, from, from, exact,
                                     round_to_qycompiler(ROUNDING_HALF_UP), true);
      left -= t;
    }
  }
  if (into_int32) {
    add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_ADD, 1, 0, 0, exact, exact,
                                   describe_tensor(out), round_to_qycompiler(ROUNDING_HALF_UP),
                                   true);
    return;
  }
  std::vector<int> shape = out.shape();
  if (!wraps) {
    // A mode-2 requantisation by 1 and -shift rounds by the mode and
    // saturates into the output.
    const int channels = std::max(1, out.channel());
    const std::vector<int> multipliers(static_cast<size_t>(channels), 1);
    const std::vector<int> shifts(static_cast<size_t>(channels), -shift_num_);
    const std::vector<int> offsets(static_cast<size_t>(channels), 0);
    add_int32_requant_layer(p_qycompiler, shape.data(), out.num_axes(), exact.name, shape.data(),
                            out.num_axes(), out.name().c_str(), false, multipliers.data(),
                            shifts.data(), false, offsets.data(), DTYPE_INT32,
                            static_cast<DATA_TYPE_T>(out.get_dtype()), 2,
                            round_to_qycompiler(round_mode_));
    return;
  }
  // The low w bits of r: r - 2^w * q with q = floor((r + 2^(w-1)) / 2^w)
  // for a signed output and q = floor(r / 2^w) for an unsigned one. The
  // floor divisions go by steps of 2^8 (nested floors compose exactly), each
  // a half-up shift by 8 of the value less 128: one step of 2^16 came out
  // one low on the chip, steps of 2^8 are exact.
  const int bytes = Tensor::get_dtype_size(out.get_dtype());
  const int first_offset = (get_dtype_sign(out.get_dtype()) ? 1 << (8 * bytes - 1) : 0) - 128;
  qycompiler::DataInfo q = exact;
  for (int k = 0; k < bytes; ++k) {
    const qycompiler::DataInfo from = q;
    q = int32_tensor(k == 0 ? "@shift_wrap_q0" : "@shift_wrap_q1");
    add_binary_shift_layer_unified(p_qycompiler, 8, BINARY_ADD, 1, k == 0 ? first_offset : -128, 0,
                                   from, from, q, half_up, true);
  }
  qycompiler::DataInfo whole = q;
  for (int k = 0; k < bytes; ++k) {
    const qycompiler::DataInfo from = whole;
    whole = int32_tensor(k == 0 ? "@shift_wrap_w0" : "@shift_wrap_w1");
    add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_MUL, 1, 256, 0, from, from, whole,
                                   half_up, true);
  }
  // The difference lies in the output's range: saturating it changes nothing.
  add_binary_shift_layer_unified(p_qycompiler, 0, BINARY_SUB, 0, 0, 0, exact, whole,
                                 describe_tensor(out), half_up, true);
}

}  // namespace qylang
