#include "binary_lowering.h"

#include <glog/logging.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "interface/qycompiler_if.h"
#include "ir_builder.h"
#include "jfw/common.hpp"
#include "ops_shape.h"
#include "qynetu/blob_tensor.h"
#include "qynetu/utils.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

qylang::DataType type16(bool is_signed) { return is_signed ? qylang::INT16 : qylang::UINT16; }

// The range of an 8-bit or 16-bit graph-language type.
bool fits(int64_t v, qylang::DataType t) {
  switch (t) {
    case qylang::INT8:
      return v >= -128 && v <= 127;
    case qylang::UINT8:
      return v >= 0 && v <= 255;
    case qylang::INT16:
      return v >= -32768 && v <= 32767;
    case qylang::UINT16:
      return v >= 0 && v <= 65535;
    default:
      return true;
  }
}

// One input position and, for a bottom, its rescaling.
struct Position {
  bool coeff = false;
  int64_t mul = 1;
  int shift = 0;
  int zero = 0;
  bool is_signed = true;
};

std::string where(const std::string& layer, const char* kind) {
  return "layer '" + layer + "' (" + kind + "): ";
}

// The two input tensors in position order (bottoms with their data, the
// coefficient as a COEFF_TENSOR of `coeff_type`, aligned to the top's rank
// when the table asks for it) and what the 8-bit roads read of each bottom.
void make_inputs(const BinaryTable& t, jfw::Layer<float>* p,
                 const google::protobuf::RepeatedField<int32_t>& is_coeff, const Blobs& bottoms,
                 const Blobs& tops, bool fp32, std::deque<qylang::Tensor>& in,
                 std::vector<Position>& pos) {
  const jfw::LayerParameter& lp = p->layer_param();
  const std::string name = lp.name();
  if (is_coeff.size() != 2)
    QYNETU_FATAL(Stop::binary_lowering_fatal_check_failed)
        << "Check failed: " << t.count_text << " ";
  QYNETU_REFUSE_UNLESS(!(is_coeff.Get(0) != 0 && is_coeff.Get(1) != 0))
      << where(name, t.kind) << "both inputs are marked as the coefficient";
  QYNETU_REFUSE_UNLESS(!tops.empty()) << where(name, t.kind) << "no top";
  pos.assign(2, Position());
  int k = 0;
  for (int i = 0; i < 2; ++i) {
    Position& q = pos[i];
    q.coeff = is_coeff.Get(i) != 0;
    if (q.coeff) {
      QYNETU_REFUSE_UNLESS(!p->blobs().empty()) << where(name, t.kind) << "input " << i
                                                << " is the coefficient and the layer has no blob";
      const jfw::Blob<float>* b = p->blobs()[0].get();
      // The tensor takes the blob's bytes as they are stored.
      const jfw::blob_data_type want = fp32 ? jfw::DTYPE_FP32 : jfw::DTYPE_INT16;
      QYNETU_REFUSE_UNLESS(b->get_blob_dtype() == want)
          << where(name, t.kind) << "the coefficient is stored as "
          << get_dtype_string(b->get_blob_dtype()) << " where " << get_dtype_string(want)
          << " is needed";
      in.push_back(ToQylangTensor(b, want, name + "@coeff_input"));
      const int top_rank = tops[0]->num_axes();
      if (t.align_coeff && b->num_axes() != top_rank) {
        QYNETU_REFUSE_UNLESS(b->num_axes() < top_rank)
            << where(name, t.kind) << "a coefficient of " << b->num_axes() << " axes for a top of "
            << top_rank;
        std::vector<int> shape = b->shape();
        shape.insert(shape.begin(), static_cast<size_t>(top_rank - b->num_axes()), 1);
        in.back().reshape(shape);
      }
      continue;
    }
    QYNETU_REFUSE_UNLESS(k < static_cast<int>(bottoms.size()))
        << where(name, t.kind) << "input " << i << " has no bottom";
    const jfw::Blob<float>* b = bottoms[k];
    in.push_back(ToQylangTensor(b, true, fp32, false));
    if (!fp32) {
      QYNETU_REFUSE_UNLESS(lp.mul_branch_size() > k && lp.rshift_branch_size() > k)
          << where(name, t.kind) << lp.mul_branch_size() << " multipliers and "
          << lp.rshift_branch_size() << " shifts; bottom " << k << " needs one of each";
      q.mul = static_cast<int32_t>(lp.mul_branch(k));
      q.shift = static_cast<int>(lp.rshift_branch(k));
      QYNETU_REFUSE_UNLESS(lp.rshift_branch(k) <= 31)
          << where(name, t.kind) << "right shift " << lp.rshift_branch(k) << " of bottom " << k
          << " outside 0..31";
      q.is_signed = b->fixed_sign_type() == 1 || q.mul < 0;
      q.zero = b->zeroPoint();
    }
    ++k;
  }
}

qylang::RequantInt32Param requant_param(int mul, int shift, int offset) {
  qylang::RequantInt32Param r;
  r.is_mul_shift_pc = false;
  r.multiplier_val = mul;
  r.shift_val = static_cast<decltype(r.shift_val)>(shift);
  r.is_offset_pc = false;
  r.offset_val = offset;
  r.lshift = 0;
  return r;
}

}  // namespace

qylang::Scalar multiplier_scalar(const std::string& layer, const char* kind, int64_t m, int k) {
  QYNETU_REFUSE_UNLESS(m >= -128 && m <= 255)
      << where(layer, kind) << "multiplier " << m << " of input " << k << " fits no 8-bit scalar";
  return qylang::Scalar(static_cast<int>(m), m < 0 ? qylang::INT8 : qylang::UINT8);
}

namespace {

// The graph language's 8-bit shift roads walk four axes at most. An
// element-wise binary sees the same elements in the same order when
// neighbouring axes that both inputs hold alike (both whole, or one
// broadcast along them) are merged and the top's axes of extent 1 dropped:
// the inputs' and the top's shapes so merged, or empty when more than four
// axes remain.
std::vector<std::vector<int>> four_axis_shapes(const std::vector<int>& a, const std::vector<int>& b,
                                               const std::vector<int>& top) {
  const size_t rank = top.size();
  const auto aligned = [rank](const std::vector<int>& s) {
    std::vector<int> r(rank > s.size() ? rank - s.size() : 0, 1);
    r.insert(r.end(), s.begin(), s.end());
    return r;
  };
  const std::vector<int> sa = aligned(a), sb = aligned(b);
  std::vector<std::vector<int>> out(3);
  int last_state = -1;
  for (size_t i = 0; i < rank; ++i) {
    if (top[i] == 1) continue;
    const int state = (sa[i] == 1 ? 1 : 0) | (sb[i] == 1 ? 2 : 0);
    if (state != last_state) {
      for (auto& s : out) s.push_back(1);
      last_state = state;
    }
    out[0].back() *= sa[i];
    out[1].back() *= sb[i];
    out[2].back() *= top[i];
  }
  if (out[2].empty())
    for (auto& s : out) s.push_back(1);
  if (out[2].size() > 4) return {};
  return out;
}

void deploy_binary_fix8b_on(const BinaryTable& t, const std::string& name, jfw::Layer<float>* p,
                            int op, std::deque<qylang::Tensor>& in, const std::vector<Position>& pos,
                            qylang::Tensor& top);

}  // namespace

void deploy_binary_fix8b(const BinaryTable& t, jfw::Layer<float>* p, int op,
                         const google::protobuf::RepeatedField<int32_t>& is_coeff,
                         const Blobs& bottoms, const Blobs& tops) {
  const std::string name = p->layer_param().name();
  // Tensors stay where they were made once an operation has used them.
  std::deque<qylang::Tensor> in;
  std::vector<Position> pos;
  make_inputs(t, p, is_coeff, bottoms, tops, false, in, pos);
  qylang::Tensor layer_top = ToQylangTensor(tops[0], false, false, false);
  if (layer_top.shape().size() <= 4) {
    deploy_binary_fix8b_on(t, name, p, op, in, pos, layer_top);
    return;
  }
  const std::vector<std::vector<int>> view =
      four_axis_shapes(in[0].shape(), in[1].shape(), layer_top.shape());
  QYNETU_REFUSE_UNLESS(!view.empty())
      << where(name, t.kind) << "the inputs' " << layer_top.shape().size()
      << " axes merge into more than four, which the 8-bit roads take at most; compute the "
      << "layer in float";
  std::deque<qylang::Tensor> merged;
  for (int i = 0; i < 2; ++i) {
    merged.emplace_back(in[i].get_dtype());
    qylang::reshape(in[i], merged.back(), view[i]);
  }
  qylang::Tensor top(layer_top.get_dtype());
  deploy_binary_fix8b_on(t, name, p, op, merged, pos, top);
  qylang::reshape(top, layer_top, layer_top.shape());
}

namespace {

void deploy_binary_fix8b_on(const BinaryTable& t, const std::string& name, jfw::Layer<float>* p,
                            int op, std::deque<qylang::Tensor>& in, const std::vector<Position>& pos,
                            qylang::Tensor& top) {
  const int zt = p->layer_param().zero_point();
  const int c = pos[0].coeff ? 0 : pos[1].coeff ? 1 : -1;
  const int n = c == 0 ? 1 : 0;
  bool asym = zt != 0;
  for (int i = 0; i < 2; ++i) {
    if (pos[i].coeff) continue;
    asym = asym || pos[i].zero != 0;
    // The graph language removes a zero point only within the bottom's range.
    QYNETU_REFUSE_UNLESS(fits(pos[i].zero, in[i].get_dtype()))
        << where(name, t.kind) << "zero point " << pos[i].zero << " of input " << i
        << " outside its type's range";
  }
  if (asym) {
    QYNETU_CHECK_OP(Stop::binary_lowering_p_layer_param_version_eq, p->layer_param().version(), ==,
                    jfw::LayerParameter_LAYER_VERSION_VERSION_10);
  }
  const qylang::RoundingMode half_up = qylang::ROUNDING_HALF_UP;
  const auto mul_scalar = [&](int i) { return multiplier_scalar(name, t.kind, pos[i].mul, i); };
  std::deque<qylang::Tensor> tmp;
  if (op == t.mul && asym) {
    // Each 8-bit bottom less its zero point, exactly, in INT16; the product
    // of two such values, or of one and the 16-bit coefficient, fits INT32.
    // The scalar takes the bottom's own type, which holds the zero point
    // (checked above): a uint8 zero point past 127 read as int8 would remove
    // another value.
    const int first = c >= 0 ? n : 0;
    const int64_t m = c >= 0 ? 1 : pos[0].mul;
    const qylang::DataType t0 = in[first].get_dtype(), t1 = in[1 - first].get_dtype();
    const auto narrow = [](qylang::DataType dt) {
      return dt == qylang::INT8 || dt == qylang::UINT8;
    };
    // The requantisation multiplies in 32 bits: the first bottom's
    // multiplier must keep every product of two centred codes there.
    QYNETU_REFUSE_UNLESS(narrow(t0) && (c >= 0 || narrow(t1)) &&
                         std::abs(m) * 255 * 255 <= INT32_MAX)
        << where(name, t.kind) << "a product around zero points of " << qylang::dtype_name(t0)
        << " and " << qylang::dtype_name(t1) << " times multiplier " << m
        << " leaves 32 bits; compute the layer in float";
    const std::string& chip = qylang::IRBuilder::chip_name_;
    QYNETU_REFUSE_UNLESS(qycompiler_target_exact_int_elementwise(chip.c_str()))
        << where(name, t.kind) << "a product around zero points multiplies 16-bit operands, "
        << "which the " << chip << " does not; compute the layer in float";
    for (int i = 0; i < 2; ++i) {
      if (pos[i].coeff) continue;
      tmp.emplace_back(qylang::INT16);
      qylang::subs(in[i], qylang::Scalar(pos[i].zero, in[i].get_dtype()), tmp.back());
    }
    qylang::Tensor& d0 = tmp[0];
    qylang::Tensor& d1 = c >= 0 ? in[c] : tmp[1];
    tmp.emplace_back(qylang::INT32);
    qylang::mul(d0, d1, tmp.back());
    qylang::requant_int32(tmp.back(), top,
                          requant_param(static_cast<int>(m), -pos[first].shift, zt), 2);
    return;
  }
  if (op == t.mul && c < 0) {
    // Two bottoms: only the first one's multiplier and shift are read.
    tmp.emplace_back(type16(pos[0].is_signed));
    qylang::muls(in[0], mul_scalar(0), tmp[0]);
    qylang::mul_shift(tmp[0], in[1], pos[0].shift, top, half_up, true);
    return;
  }
  if (op == t.mul) {
    // With the coefficient: it already carries the bottom's scale.
    qylang::mul_shift(in[c], in[n], pos[n].shift, top, half_up, true);
    return;
  }
  if (asym) {
    if (!(op == t.add || op == t.sub))
      QYNETU_FATAL(Stop::binary_lowering_fatal_check_failed_2)
          << "Check failed: " << t.add_sub_text << " ";
  }
  const auto no_8bit = [&]() {
    QYNETU_REFUSE() << where(name, t.kind) << "operation " << op << " has no 8-bit form";
  };
  BinaryFunc add_or_sub = op == t.add ? qylang::add : qylang::sub;
  if (c >= 0 && asym) {
    qylang::DequantIntParam dq = requant_param(static_cast<int>(pos[n].mul), 0, pos[n].zero);
    tmp.emplace_back(qylang::INT32);
    qylang::dequant_int(in[n], tmp[0], dq, 0);
    tmp.emplace_back(qylang::INT32);
    add_or_sub(n == 0 ? tmp[0] : in[c], n == 0 ? in[c] : tmp[0], tmp[1]);
    qylang::requant_int32(tmp[1], top, requant_param(1, -pos[n].shift, zt), 2);
  } else if (c >= 0) {
    tmp.emplace_back(type16(pos[n].is_signed));
    qylang::Tensor& q = tmp[0];
    qylang::muls(in[n], mul_scalar(n), q);
    qylang::Tensor& a = n == 0 ? q : in[c];
    qylang::Tensor& b = n == 0 ? in[c] : q;
    if (op >= t.cmp_lo && op <= t.cmp_hi) {
      t.funcs.at(op)(a, b, top);
    } else if (op == t.squared_diff) {
      // As between two bottoms, the difference is kept in 8 bits; its
      // square is shifted into the top.
      tmp.emplace_back(qylang::INT8);
      qylang::sub(a, b, tmp.back());
      qylang::mul_shift(tmp.back(), tmp.back(), pos[n].shift, top, half_up, true);
    } else if (op == t.max || op == t.min) {
      t.funcs.at(op)(in[c], q, q);
      qylang::adds_shift(q, qylang::Scalar(0, q.get_dtype()), pos[n].shift, top, half_up, true);
    } else if (t.shift_funcs.count(op) != 0) {
      t.shift_funcs.at(op)(a, b, pos[n].shift, top, half_up, true);
    } else {
      no_8bit();
    }
  } else if (asym) {
    for (int i = 0; i < 2; ++i) {
      // Around a zero point the rescaled value may be negative.
      tmp.emplace_back(type16(pos[i].is_signed || pos[i].zero != 0));
      qylang::dequant_int(in[i], tmp[i],
                          requant_param(static_cast<int>(pos[i].mul), -pos[i].shift, pos[i].zero),
                          0);
    }
    tmp.emplace_back(qylang::INT16);
    add_or_sub(tmp[0], tmp[1], tmp[2]);
    qylang::requant_int32(tmp[2], top, requant_param(1, 0, zt), 2);
  } else {
    // The graph language divides only floats on this chip.
    if (op == t.div || (t.funcs.count(op) == 0 && op != t.squared_diff)) no_8bit();
    // The chip's maximum and minimum take one type for operands and result,
    // its comparisons one type for both operands: both bottoms are rescaled
    // into one 16-bit type (signed when either is; an unsigned value past
    // the signed range saturates any 8-bit top alike, and compares as it
    // would unsaturated: a rescaled signed 8-bit value lies within
    // -32640..32640), compared there, and a maximum or minimum saturated
    // into the top.
    const bool minmax = op == t.max || op == t.min;
    const bool one_type = minmax || (op >= t.cmp_lo && op <= t.cmp_hi);
    const bool any_signed = pos[0].is_signed || pos[1].is_signed;
    for (int i = 0; i < 2; ++i) {
      tmp.emplace_back(type16(one_type ? any_signed : pos[i].is_signed));
      qylang::muls_shift(in[i], mul_scalar(i), pos[i].shift, tmp[i], half_up, true);
    }
    if (minmax) {
      tmp.emplace_back(tmp[0].get_dtype());
      t.funcs.at(op)(tmp[0], tmp[1], tmp[2]);
      qylang::adds_shift(tmp[2], qylang::Scalar(0, tmp[2].get_dtype()), 0, top, half_up, true);
      return;
    }
    if (op == t.squared_diff) {
      // The difference is kept in 8 bits before it is squared into the top.
      tmp.emplace_back(qylang::INT8);
      qylang::sub(tmp[0], tmp[1], tmp[2]);
      qylang::mul(tmp[2], tmp[2], top);
      return;
    }
    t.funcs.at(op)(tmp[0], tmp[1], top);
  }
}

}  // namespace

void deploy_binary_fp32(const BinaryTable& t, void* handle, jfw::Layer<float>* p, int op,
                        const google::protobuf::RepeatedField<int32_t>& is_coeff,
                        const Blobs& bottoms, const Blobs& tops) {
  std::deque<qylang::Tensor> in;
  std::vector<Position> pos;
  make_inputs(t, p, is_coeff, bottoms, tops, true, in, pos);
  qylang::Tensor top = ToQylangTensor(tops[0], false, true, false);
  if (op == t.squared_diff) {
    qylang::Tensor d(top.get_dtype());
    qylang::sub(in[0], in[1], d);
    qylang::mul(d, d, top);
    return;
  }
  if (op == qycompiler::FLOOR_MOD || op == qycompiler::FLOOR_DIV) {
    std::vector<int> s0 = in[0].shape(), s1 = in[1].shape();
    const float* coeff = p->blobs().empty() ? nullptr : p->blobs()[0]->cpu_data<float>();
    add_broadcast_binary_layer_v2(handle, in[0].name().c_str(), s0.data(),
                                  static_cast<int>(s0.size()), pos[0].coeff ? 1 : 0,
                                  pos[0].coeff ? coeff : nullptr, in[1].name().c_str(), s1.data(),
                                  static_cast<int>(s1.size()), pos[1].coeff ? 1 : 0,
                                  pos[1].coeff ? coeff : nullptr, top.name().c_str(), op);
    return;
  }
  if (t.funcs.count(op) == 0) {
    QYNETU_FATAL(Stop::binary_lowering_fatal_check_failed_binary_func_mapping)
        << "Check failed: binary_func_mapping.count(op_) != 0 not found for " << t.op_name
        << " op:" << op;
  }
  t.funcs.at(op)(in[0], in[1], top);
}

}  // namespace qynetu
