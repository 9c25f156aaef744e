// BroadcastBinary, EltwiseBinary and ConstBinary layers: float forwards and
// the 8-bit forwards of the chip's binary roads, step for step (each
// intermediate saturated to the type the road keeps it in).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fixpoint_values.hpp"
#include "jfw/fp16.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

// Operation codes of BroadcastBinary and ConstBinary; EltwiseBinary's
// comparisons (6..11) and squared difference (12) are mapped onto them.
enum BinaryCode {
  kAdd = 0,
  kSub = 1,
  kMul = 2,
  kDiv = 3,
  kMax = 4,
  kMin = 5,
  // The six comparisons must stay contiguous and in this order: is_cmp tests the range kGt..kNe,
  // and eltwise_binary_code reaches them by adding an offset to kGt.
  kGt = 10001,
  kGe = 10002,
  kLt = 10003,
  kLe = 10004,
  kEq = 10005,
  kNe = 10006,
  kSquaredDiff = 10007,
  kFloorMod = 10008,
  kFloorDiv = 10009,
};

bool is_cmp(int op) { return op >= kGt && op <= kNe; }

// Codes 0..5 mean the same in both numberings and pass through. For example 8 becomes 8 - 6 +
// 10001 = 10003, which is kLt.
int eltwise_binary_code(int op) {
  if (op >= 6 && op <= 11) return op - 6 + kGt;
  return op == 12 ? kSquaredDiff : op;
}


// One input position: a bottom or the coefficient blob, with its shape
// aligned to the output's rank by leading 1s.
struct Operand {
  // Borrowed from the bottoms or from the layer's stored blobs; an Operand never frees it and must
  // not outlive the call that built it.
  const Blob<float>* blob = nullptr;
  bool coeff = false;
  std::vector<int> shape;
  // operands() fills mul, shift, zero and is_signed for bottoms only. A coefficient keeps these
  // defaults, so it is neither scaled nor recentred.
  int64_t mul = 1;
  int shift = 0;
  int64_t zero = 0;
  bool is_signed = true;
};

// The inner min keeps the unsigned subtraction from wrapping when the shape already has `rank`
// axes or more. {3, 4} at rank 4 becomes {1, 1, 3, 4}.
std::vector<int> aligned(std::vector<int> shape, size_t rank) {
  shape.insert(shape.begin(), rank - std::min(rank, shape.size()), 1);
  return shape;
}

// The operands of a two-input layer in position order.
std::vector<Operand> operands(const LayerParameter& lp,
                              const google::protobuf::RepeatedField<int32_t>& is_coeff,
                              const std::vector<Blob<float>*>& bottom,
                              const std::vector<std::shared_ptr<Blob<float>>>& blobs) {
  JFW_REFUSE_UNLESS(is_coeff.size() == 2)
      << where(lp) << ": " << is_coeff.size() << " is_coeff entries where two are needed";
  std::vector<Operand> ops(2);
  // k counts bottoms while p counts input positions. Multipliers and shifts are indexed by k, so
  // with the coefficient at position 0, input 1 reads bottom 0 together with mul_branch(0) and
  // rshift_branch(0).
  size_t k = 0;
  for (int p = 0; p < 2; ++p) {
    Operand& o = ops[p];
    o.coeff = is_coeff.Get(p) != 0;
    if (o.coeff) {
      JFW_REFUSE_UNLESS(!blobs.empty())
          << where(lp) << ": input " << p << " is a coefficient and the layer has no blob";
      o.blob = blobs[0].get();
      continue;
    }
    JFW_REFUSE_UNLESS(k < bottom.size()) << where(lp) << ": input " << p << " has no bottom";
    o.blob = bottom[k];
    // A missing multiplier counts as 1 and a missing shift as 0. The cast reads the low 32 bits as
    // a signed number, so 4294967295 stands for -1.
    o.mul = static_cast<int32_t>(k < static_cast<size_t>(lp.mul_branch_size()) ? lp.mul_branch(k) : 1);
    o.shift = static_cast<int>(k < static_cast<size_t>(lp.rshift_branch_size()) ? lp.rshift_branch(k) : 0);
    o.zero = o.blob->zeroPoint();
    // A negative multiplier makes the scaled value negative even for an unsigned input: 200 * -1 =
    // -200 would be clamped to 0 in an unsigned 16-bit type.
    o.is_signed = o.blob->fixed_sign_type() == 1 || o.mul < 0;
    ++k;
  }
  // Past this check at least one input is a bottom, which binary_reshape relies on when it reads
  // bottom[0] and binary_fixpoint when it picks the input beside the coefficient.
  JFW_REFUSE_UNLESS(!(ops[0].coeff && ops[1].coeff))
      << where(lp) << ": both inputs are the coefficient";
  return ops;
}

// The broadcast shape of the operands (numpy's rule).
std::vector<int> broadcast_shape(const LayerParameter& lp, std::vector<Operand>& ops) {
  const size_t rank = std::max(ops[0].blob->shape().size(), ops[1].blob->shape().size());
  std::vector<int> out(rank, 1);
  for (Operand& o : ops) {
    // The aligned shape is stored back into the operand, so this function has to run before
    // offsets() is given ops[p].shape. Since `out` starts as all 1s, the first operand sets it and
    // the second is tested against it: {2, 1, 4} with {3, 1} gives {2, 3, 4}.
    o.shape = aligned(o.blob->shape(), rank);
    for (size_t i = 0; i < rank; ++i) {
      const int d = o.shape[i];
      JFW_REFUSE_UNLESS(d == out[i] || d == 1 || out[i] == 1)
          << where(lp) << ": shapes " << ops[0].blob->shape_string() << " and "
          << ops[1].blob->shape_string() << " do not broadcast";
      out[i] = std::max(out[i], d);
    }
  }
  return out;
}

// Offsets into each operand of every element of `out`.
std::vector<int64_t> offsets(const std::vector<int>& in, const std::vector<int>& out) {
  // `in` must have as many axes as `out`, which broadcast_shape ensures. With no axes the count
  // stays 1 and the single offset is 0, so scalars work.
  int64_t count = 1;
  for (int d : out) count *= d;
  std::vector<int64_t> offs(static_cast<size_t>(count));
  std::vector<int> pos(out.size(), 0);
  for (int64_t e = 0; e < count; ++e) {
    int64_t off = 0;
    // Row-major offset built axis by axis. An axis of 1 multiplies by 1 and adds nothing, which
    // repeats its data: `in` {1, 3} with `out` {2, 3} yields 0, 1, 2, 0, 1, 2.
    for (size_t i = 0; i < out.size(); ++i) off = off * in[i] + (in[i] == 1 ? 0 : pos[i]);
    offs[static_cast<size_t>(e)] = off;
    // Advance the position like an odometer: the last axis moves fastest, and an axis that reaches
    // its end returns to 0 and carries into the one on its left.
    for (int i = static_cast<int>(out.size()) - 1; i >= 0; --i) {
      if (++pos[i] < out[i]) break;
      pos[i] = 0;
    }
  }
  return offs;
}

// A double holds every float exactly, so the cast back to float in binary_float loses nothing for
// FP32 data.
double float_at(const Blob<float>& b, int64_t i) {
  if (b.get_blob_dtype() == DTYPE_FP32) return b.cpu_data<float>()[i];
  return static_cast<double>(read_at(b, i));
}

float float_op(int op, float a, float b) {
  // Comparisons come out as 1.0 or 0.0. The default branch is the floor division, and a code with
  // no case of its own also ends there.
  switch (op) {
    case kAdd: return a + b;
    case kSub: return a - b;
    case kMul: return a * b;
    case kDiv: return a / b;
    case kMax: return std::max(a, b);
    case kMin: return std::min(a, b);
    case kGt: return a > b;
    case kGe: return a >= b;
    case kLt: return a < b;
    case kLe: return a <= b;
    case kEq: return a == b;
    case kNe: return a != b;
    case kSquaredDiff: return (a - b) * (a - b);
    case kFloorMod: {
      // fmod takes the sign of the dividend; adding b moves a nonzero remainder to the sign of the
      // divisor. -7 and 3 give -1, then 2; 7 and -3 give 1, then -2.
      float r = std::fmod(a, b);
      if (r != 0 && ((r < 0) != (b < 0))) r += b;
      return r;
    }
    default: return std::floor(a / b);
  }
}

// An integer op of the chip's roads (before saturation).
int64_t int_op(int op, int64_t a, int64_t b) {
  // Codes with no case fall into the not-equal test. That is why binary_fixpoint refuses divisions
  // and floor operations up front and computes squared differences itself.
  switch (op) {
    case kAdd: return a + b;
    case kSub: return a - b;
    case kMul: return a * b;
    case kMax: return std::max(a, b);
    case kMin: return std::min(a, b);
    case kGt: return a > b;
    case kGe: return a >= b;
    case kLt: return a < b;
    case kLe: return a <= b;
    case kEq: return a == b;
    default: return a != b;
  }
}

bool fits(int64_t v, blob_data_type t) { return saturate(v, t) == v; }

// The 8-bit multiplier scalar: unsigned for 0..255, signed for -128..-1.
void check_multiplier(const LayerParameter& lp, int64_t m, int k) {
  JFW_REFUSE_UNLESS(m >= -128 && m <= 255)
      << where(lp) << ": multiplier " << m << " of input " << k << " fits no 8-bit scalar";
}

void check_shift(const LayerParameter& lp, int r, int k) {
  JFW_REFUSE_UNLESS(r >= 0 && r <= 31)
      << where(lp) << ": right shift " << r << " of input " << k << " outside 0..31";
}

blob_data_type type16(bool is_signed) { return is_signed ? DTYPE_INT16 : DTYPE_UINT16; }

void binary_float(const LayerParameter& lp, int op,
                  const google::protobuf::RepeatedField<int32_t>& is_coeff,
                  const std::vector<Blob<float>*>& bottom,
                  const std::vector<std::shared_ptr<Blob<float>>>& blobs, Blob<float>& top) {
  std::vector<Operand> ops = operands(lp, is_coeff, bottom, blobs);
  const std::vector<int> shape = broadcast_shape(lp, ops);
  const std::vector<int64_t> o0 = offsets(ops[0].shape, shape), o1 = offsets(ops[1].shape, shape);
  // Results are gathered here and copied at the end, so a top that shares storage with a bottom
  // cannot overwrite elements that broadcasting still has to read.
  std::vector<float> y(o0.size());
  for (size_t e = 0; e < y.size(); ++e) {
    y[e] = float_op(op, static_cast<float>(float_at(*ops[0].blob, o0[e])),
                    static_cast<float>(float_at(*ops[1].blob, o1[e])));
  }
  std::copy(y.begin(), y.end(), top.mutable_cpu_data<float>());
}

// The 8-bit roads of a two-input layer: symmetric (multipliers and right
// shifts) or, with a zero point, version 10 (zero points removed, 32-bit
// sums and products requantised around the top's zero point).
void binary_fixpoint(const LayerParameter& lp, int op,
                     const google::protobuf::RepeatedField<int32_t>& is_coeff,
                     const std::vector<Blob<float>*>& bottom,
                     const std::vector<std::shared_ptr<Blob<float>>>& blobs, Blob<float>& top) {
  std::vector<Operand> ops = operands(lp, is_coeff, bottom, blobs);
  const std::vector<int> shape = broadcast_shape(lp, ops);
  // c is the position of the coefficient, or -1 without one. n is the position of the bottom
  // beside it and only has that meaning when c >= 0; the branches for two bottoms do not use `on`.
  const int c = ops[0].coeff ? 0 : ops[1].coeff ? 1 : -1;
  const int n = c == 0 ? 1 : 0;
  const int64_t zt = lp.zero_point();
  // A nonzero zero point on the top or on either bottom switches the whole layer to the asymmetric
  // road, so the version and operation checks wait until the loop has seen both inputs.
  bool asym = zt != 0;
  for (int p = 0; p < 2; ++p) {
    const Operand& o = ops[p];
    check_integer(lp, *o.blob, o.coeff ? "coefficient" : "input");
    if (o.coeff) {
      JFW_REFUSE_UNLESS(o.blob->get_blob_dtype() == DTYPE_INT16)
          << where(lp) << ": the coefficient must be INT16 in 8 bits";
      continue;
    }
    check_multiplier(lp, o.mul, p);
    check_shift(lp, o.shift, p);
    JFW_REFUSE_UNLESS(fits(o.zero, o.blob->get_blob_dtype()))
        << where(lp) << ": zero point " << o.zero << " outside input " << p << "'s range";
    asym = asym || o.zero != 0;
  }
  if (asym) {
    JFW_REFUSE_UNLESS(lp.version() == LayerParameter::VERSION_10)
        << where(lp) << ": a zero point needs version 10";
    JFW_REFUSE_UNLESS(op == kMul || op == kAdd || op == kSub)
        << where(lp) << ": only add, subtract and multiply have zero points";
  }
  JFW_REFUSE_UNLESS(op != kDiv && op != kFloorMod && op != kFloorDiv)
      << where(lp) << ": no 8-bit form of this operation";
  const std::vector<int64_t> o0 = offsets(ops[0].shape, shape), o1 = offsets(ops[1].shape, shape);
  const Operand& on = ops[n];
  for (size_t e = 0; e < o0.size(); ++e) {
    const int64_t x[2] = {read_at(*ops[0].blob, o0[e]), read_at(*ops[1].blob, o1[e])};
    int64_t y = 0;
    // A product needs one requantisation. Beside a coefficient only the bottom's shift is applied
    // and its multiplier is not used; with two bottoms only input 0's multiplier and shift count,
    // though input 1's are still range-checked.
    if (op == kMul) {
      if (c >= 0 && asym) {
        const int64_t p = saturate((x[n] - on.zero) * x[c], DTYPE_INT32);
        y = round_shift(p, on.shift) + zt;
      } else if (c >= 0) {
        // For example 100 * 77 = 7700, shifted right by 6, gives 120.
        y = round_shift(x[c] * x[n], on.shift);
      } else if (asym) {
        // With x = {130, 10}, zero points {128, 0}, multiplier 3, shift 2 and top zero point 5: 2
        // * 10 = 20, times 3 is 60, shifted is 15, and the result is 20. The 32-bit saturation
        // comes before the multiplier, whose product then fits easily in 64 bits.
        const int64_t p = saturate((x[0] - ops[0].zero) * (x[1] - ops[1].zero), DTYPE_INT32);
        y = round_shift(p * ops[0].mul, ops[0].shift) + zt;
      } else {
        // An 8-bit input times a multiplier that passed check_multiplier already fits 16 bits (255
        // * 255 = 65025, -128 * 255 = -32640), so this clamp bites only on wider inputs.
        const int64_t q = saturate(x[0] * ops[0].mul, type16(ops[0].is_signed));
        y = round_shift(q * x[1], ops[0].shift);
      }
    } else if (c >= 0 && asym) {
      int64_t v[2];
      // The coefficient joins unscaled, so it must already be in the units of the multiplied
      // input, before the shift. Keeping both values at their own positions makes a subtraction
      // come out the right way round wherever the coefficient stands.
      v[n] = saturate((x[n] - on.zero) * on.mul, DTYPE_INT32);
      v[c] = x[c];
      y = round_shift(saturate(int_op(op, v[0], v[1]), DTYPE_INT32), on.shift) + zt;
    } else if (c >= 0) {
      const blob_data_type qt = type16(on.is_signed);
      int64_t v[2];
      v[n] = saturate(x[n] * on.mul, qt);
      v[c] = x[c];
      if (is_cmp(op)) {
        // No shift here: the result is 0 or 1, and shifting a 1 right by 3, say, would turn it
        // into 0.
        y = int_op(op, v[0], v[1]);
      } else if (op == kSquaredDiff) {
        // The road keeps the difference in 8 bits before squaring it.
        const int64_t d = saturate(v[0] - v[1], DTYPE_INT8);
        // For example 300 - 100 = 200 is held as 127; 127 * 127 = 16129, shifted right by 7, gives
        // 126.
        y = round_shift(d * d, on.shift);
      } else if (op == kMax || op == kMin) {
        // The clamp matters when the coefficient lies outside the bottom's 16-bit type: with an
        // unsigned bottom, min(-5, 40) becomes 0 rather than -5.
        y = round_shift(saturate(int_op(op, v[c], v[n]), qt), on.shift);
      } else {
        y = round_shift(int_op(op, v[0], v[1]), on.shift);
      }
    } else if (asym) {
      int64_t d[2];
      for (int p = 0; p < 2; ++p) {
        const Operand& o = ops[p];
        // Each input is brought to the top's scale before they meet, so nothing is shifted
        // afterwards. Removing a zero point can make an unsigned input negative, hence the signed
        // type: x = 10, zero point 128, multiplier 2 and shift 1 give -236, then -118.
        d[p] = saturate(round_shift((x[p] - o.zero) * o.mul, o.shift),
                        type16(o.is_signed || o.zero != 0));
      }
      y = saturate(int_op(op, d[0], d[1]), DTYPE_INT16) + zt;
    } else {
      int64_t q[2];
      for (int p = 0; p < 2; ++p) {
        // Both inputs are rescaled first, so comparisons and extremes work on values of one scale,
        // and the result below needs no further shift.
        q[p] = saturate(round_shift(x[p] * ops[p].mul, ops[p].shift), type16(ops[p].is_signed));
      }
      if (op == kSquaredDiff) {
        const int64_t d = saturate(q[0] - q[1], DTYPE_INT8);
        y = d * d;
      } else {
        y = int_op(op, q[0], q[1]);
      }
    }
    write_at(top, static_cast<int64_t>(e), y);
  }
}

// Reshape of a two-input layer: the top takes the broadcast shape.
void binary_reshape(const LayerParameter& lp,
                    const google::protobuf::RepeatedField<int32_t>& is_coeff,
                    const std::vector<Blob<float>*>& bottom,
                    const std::vector<std::shared_ptr<Blob<float>>>& blobs, Blob<float>& top,
                    bool same_shape) {
  std::vector<Operand> ops = operands(lp, is_coeff, bottom, blobs);
  const std::vector<int> shape = broadcast_shape(lp, ops);
  if (same_shape) {
    // A coefficient may be stretched to bottom 0's shape but may not enlarge it: {3, 1} beside a
    // bottom of {1, 3, 4} passes, {2, 3, 4} is refused.
    JFW_REFUSE_UNLESS(shape == bottom[0]->shape())
        << where(lp) << ": the inputs must have bottom 0's shape " << bottom[0]->shape_string();
  }
  top.Reshape(shape);
}

}  // namespace

template <typename Dtype>
void BroadcastBinaryLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  binary_reshape(lp, lp.broadcast_binary_param().is_coeff(), bottom, this->blobs_, *top[0], false);
}

template <typename Dtype>
void BroadcastBinaryLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  binary_float(lp, lp.broadcast_binary_param().operation(), lp.broadcast_binary_param().is_coeff(),
               bottom, this->blobs_, *top[0]);
}

template <typename Dtype>
void BroadcastBinaryLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  binary_fixpoint(lp, lp.broadcast_binary_param().operation(),
                  lp.broadcast_binary_param().is_coeff(), bottom, this->blobs_, *top[0]);
}

template <typename Dtype>
void EltwiseBinaryLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  binary_reshape(lp, lp.eltwise_binary_param().is_coeff(), bottom, this->blobs_, *top[0], true);
}

template <typename Dtype>
void EltwiseBinaryLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  // The mapping to the shared codes has to happen before the common helpers are called, here and
  // in the fixed-point forward; unmapped, 6..12 would run into the helpers' default branches.
  binary_float(lp, eltwise_binary_code(lp.eltwise_binary_param().operation()),
               lp.eltwise_binary_param().is_coeff(), bottom, this->blobs_, *top[0]);
}

template <typename Dtype>
void EltwiseBinaryLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  binary_fixpoint(lp, eltwise_binary_code(lp.eltwise_binary_param().operation()),
                  lp.eltwise_binary_param().is_coeff(), bottom, this->blobs_, *top[0]);
}

template <typename Dtype>
void ConstBinaryLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  // When the layer works in place the blob already has the right shape and is left alone.
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

template <typename Dtype>
void ConstBinaryLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ConstBinaryParameter& p = lp.const_binary_param();
  // A version-20 layer of the float road computes in half precision, with B
  // as the half nearest to it. The bottom holds halves already and the top
  // is rounded to half when it is narrowed or requantised: one operation in
  // single precision, rounded once to half, gives the half operation's
  // result.
  const bool half = lp.version() == LayerParameter::VERSION_20 && lp.forward_with_float() &&
                    !lp.is_shape_layer();
  // The round trip through half changes B itself: 0.1 becomes 0.0999755859375.
  const float b = half ? jfwtpu::to<float>(jfwtpu::to<float>(p.b_value(), 0)) : p.b_value();
  const int op = p.operation();
  // The inversed flag swaps the operands of subtraction and division only and is ignored for other
  // operations. With B = 1 and x = 4, an inversed division gives 0.25.
  const bool inversed = p.inversed() && (op == kSub || op == kDiv);
  const float* x = bottom[0]->template cpu_data<float>();
  std::vector<float> y(static_cast<size_t>(bottom[0]->count()));
  for (size_t i = 0; i < y.size(); ++i) y[i] = inversed ? float_op(op, b, x[i]) : float_op(op, x[i], b);
  std::copy(y.begin(), y.end(), top[0]->template mutable_cpu_data<float>());
}

// Symmetric: the bottom times its multiplier (16 bits), combined with B and
// shifted right; a product is one multiply-and-shift and a comparison takes
// the unshifted product. Version 10 add and subtract with a top zero point:
// the sum in 32 bits, shifted and offset by the zero point.
template <typename Dtype>
void ConstBinaryLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ConstBinaryParameter& p = lp.const_binary_param();
  const Blob<Dtype>& in = *bottom[0];
  check_integer(lp, in, "input");
  // This has to come before mul_branch(0) and rshift_branch(0) are read below.
  check_requant_count(lp, 1);
  const int op = p.operation();
  const int64_t m = static_cast<int32_t>(lp.mul_branch(0));
  const int r = static_cast<int>(lp.rshift_branch(0));
  // B is combined with the bottom after the multiplier and before the shift, so it is in the units
  // of that product: x = 50, m = 4, B = 8, r = 2 gives (200 + 8) / 4 = 52.
  const int64_t b = p.b_value_fix8b();
  check_multiplier(lp, m, 0);
  check_shift(lp, r, 0);
  JFW_REFUSE_UNLESS(b >= -32768 && b <= 65535)
      << where(lp) << ": B " << b << " fits no 16-bit scalar";
  JFW_REFUSE_UNLESS(op != kDiv) << where(lp) << ": no 8-bit division";
  const bool asym = lp.version() == LayerParameter::VERSION_10 && (op == kAdd || op == kSub) &&
                    lp.zero_point() != 0;
  // The product below uses only the multiplier and shift and never reads B, so any other factor
  // would be dropped silently.
  if (!asym && op == kMul) JFW_REFUSE_UNLESS(b == 1) << where(lp) << ": B must be 1 in a product";
  // The type must allow negative products, from either a signed input or a negative multiplier;
  // the loop clamps x * m to it for everything but a product.
  const blob_data_type qt = type16(in.fixed_sign_type() == 1 || m < 0);
  Blob<Dtype>& out = *top[0];
  for (int64_t i = 0; i < in.count(); ++i) {
    const int64_t x = read_at(in, i);
    int64_t y = 0;
    if (op == kMul) {
      y = round_shift(x * m, r);
    } else {
      const int64_t q = saturate(x * m, qt);
      if (asym) {
        // The inversed flag turns q - B into B - q, so q = 40 and B = 100 give 60 instead of -60.
        // An addition ignores it.
        const int64_t a = op == kAdd ? q + b : p.inversed() ? b - q : q - b;
        y = round_shift(saturate(a, DTYPE_INT32), r) + lp.zero_point();
      } else if (op == kSub && p.inversed()) {
        y = round_shift(b - q, r);
      } else if (op == kMax || op == kMin) {
        y = round_shift(saturate(int_op(op, q, b), qt), r);
      } else if (is_cmp(op)) {
        y = int_op(op, q, b);
      } else {
        y = round_shift(int_op(op, q, b), r);
      }
    }
    write_at(out, i, y);
  }
}

// The member definitions are in this source file, so other units can link only against the types
// instantiated here. The two-input helpers take Blob<float>, which ties their layers to float.
template class BroadcastBinaryLayer<float>;
template class EltwiseBinaryLayer<float>;
template class ConstBinaryLayer<float>;

}  // namespace jfw
