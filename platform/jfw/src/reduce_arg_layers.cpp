// ReduceFull, Arg, Select and DtypeConvert: float forwards, and 8-bit
// forwards that take the steps of the graph-language operations the front
// end emits for them, in the same order and arithmetic.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fixpoint_values.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

// The element type a layer number names: 1 to 7 as they are, any other
// number float.
blob_data_type named_type(int n) {
  return n >= 1 && n <= 7 ? static_cast<blob_data_type>(n) : DTYPE_FP32;
}

// Operation numbers of ReduceFullParameter.
enum ReduceKind { kMean = 1, kSum, kMax, kMin, kProd, kL2, kL1, kSumSq };

// a + b and a * b, wrapping at 32 bits for the integer accumulators.
template <typename T>
T plus(T a, T b) {
  return a + b;
}
template <>
int32_t plus<int32_t>(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
template <typename T>
T times(T a, T b) {
  return a * b;
}
template <>
int32_t times<int32_t>(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

template <typename T>
T root(T v) {
  return std::sqrt(v);
}
template <>
int32_t root<int32_t>(int32_t v) {
  return static_cast<int32_t>(std::sqrt(static_cast<double>(v)));
}

// Reduces `in` (row-major `shape`) over `axes` into `out`: elements are
// visited in row-major order and each folded into its output in turn.
template <typename T>
void reduce(const std::vector<int>& shape, const std::vector<int>& axes, int kind, const T* in,
            T* out, int64_t out_count) {
  const int rank = static_cast<int>(shape.size());
  std::vector<bool> reduced(static_cast<size_t>(rank), false);
  for (int a : axes) reduced[static_cast<size_t>(a)] = true;
  // The output stride of each input axis, 0 for a reduced one.
  std::vector<int64_t> ostride(static_cast<size_t>(rank), 0);
  int64_t s = 1, count = 1, n = 1;
  for (int i = rank - 1; i >= 0; --i) {
    count *= shape[i];
    if (reduced[i]) {
      n *= shape[i];
    } else {
      ostride[i] = s;
      s *= shape[i];
    }
  }
  T init = T(0);
  if (kind == kMax) init = std::numeric_limits<T>::lowest();
  if (kind == kMin) init = std::numeric_limits<T>::max();
  if (kind == kProd) init = T(1);
  std::fill(out, out + out_count, init);
  std::vector<int> index(static_cast<size_t>(rank), 0);
  int64_t o = 0;
  for (int64_t e = 0; e < count; ++e) {
    const T x = in[e];
    T& y = out[o];
    switch (kind) {
      case kMean:
      case kSum:
        y = plus<T>(y, x);
        break;
      case kMax:
        if (y < x) y = x;
        break;
      case kMin:
        if (y > x) y = x;
        break;
      case kL1:
        y = plus<T>(y, x < T(0) ? T(0) - x : x);
        break;
      case kL2:
      case kSumSq:
        y = plus<T>(y, times<T>(x, x));
        break;
      default:
        y = times<T>(x, y);
        break;
    }
    for (int i = rank - 1; i >= 0; --i) {
      if (++index[i] < shape[i]) {
        o += ostride[i];
        break;
      }
      index[i] = 0;
      o -= ostride[i] * (shape[i] - 1);
    }
  }
  for (int64_t i = 0; i < out_count; ++i) {
    if (kind == kMean) {
      out[i] = T(static_cast<float>(out[i]) / static_cast<float>(n));
    } else if (kind == kL2) {
      out[i] = root<T>(out[i]);
    }
  }
}

// A float rounded half away from zero, held to the integer type t.
int64_t round_to(float f, blob_data_type t) {
  const float r = std::round(f);
  const int64_t lo = saturate(INT64_MIN, t), hi = saturate(INT64_MAX, t);
  if (std::isnan(r)) return 0;
  if (r <= static_cast<float>(lo)) return lo;
  if (r >= static_cast<float>(hi)) return hi;
  return static_cast<int64_t>(r);
}

// An integer as a float, its magnitude rounded half away from zero to the
// 24 significant bits a float holds, as the conversion layer rounds.
float integer_to_float(int64_t v) {
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int bits = 0;
  for (uint64_t t = m; t != 0; t >>= 1) ++bits;
  if (bits <= 24) return static_cast<float>(v);
  const int s = bits - 24;
  const float r = static_cast<float>(((m + (uint64_t(1) << (s - 1))) >> s) << s);
  return v < 0 ? -r : r;
}

}  // namespace

// ---------------------------------------------------------------------------

template <typename Dtype>
void ReduceFullLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ReduceFullParameter& p = lp.reduce_full_param();
  const int kind = static_cast<int>(p.operation());
  JFW_REFUSE_UNLESS(kind >= kMean && kind <= kSumSq)
      << where(lp) << ": operation " << kind << " is none of 1 to 8";
  axes_.clear();
  for (int a : p.axis()) axes_.push_back(bottom[0]->CanonicalAxisIndex(a));
  if (p.axis_size() == 0) {
    for (int a = 0; a < bottom[0]->num_axes(); ++a) axes_.push_back(a);
  }
  JFW_REFUSE_UNLESS(axes_.size() <= 8)
      << where(lp) << ": " << axes_.size() << " axes; at most 8 can be reduced";
  for (size_t i = 0; i < axes_.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      JFW_REFUSE_UNLESS(axes_[i] != axes_[j])
          << where(lp) << ": axis " << axes_[i] << " listed twice";
    }
  }
  std::vector<int> shape;
  for (int i = 0; i < bottom[0]->num_axes(); ++i) {
    const bool reduced = std::find(axes_.begin(), axes_.end(), i) != axes_.end();
    if (!reduced) {
      shape.push_back(bottom[0]->shape(i));
    } else if (p.need_keep_dims()) {
      shape.push_back(1);
    }
  }
  top[0]->Reshape(shape);
}

template <typename Dtype>
void ReduceFullLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  reduce<float>(bottom[0]->shape(), axes_, this->layer_param_.reduce_full_param().operation(),
                bottom[0]->template cpu_data<float>(), top[0]->template mutable_cpu_data<float>(),
                top[0]->count());
}

// Version 10: reduced in 32-bit integers, the bias taken off, times
// mul_branch(0), shifted right by rshift_branch(0) rounding halves upwards,
// plus the zero point. Otherwise: dequantised with the input scale, reduced
// in float, multiplied by 1 / the output scale and rounded half away from
// zero.
template <typename Dtype>
void ReduceFullLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  check_integer(lp, in, "input");
  check_integer(lp, out, "output");
  const int kind = lp.reduce_full_param().operation();
  const int64_t n = in.count(), m = out.count();
  if (lp.version() == 10) {
    JFW_REFUSE_UNLESS(static_cast<int8_t>(in.zeroPoint()) == 0)
        << where(lp) << ": input zero point " << in.zeroPoint() << " where 0 is needed";
    check_requant_count(lp, 1);
    std::vector<int32_t> x(static_cast<size_t>(n)), acc(static_cast<size_t>(m));
    for (int64_t i = 0; i < n; ++i) x[i] = static_cast<int32_t>(read_at(in, i));
    reduce<int32_t>(in.shape(), axes_, kind, x.data(), acc.data(), m);
    const int64_t mul = static_cast<int32_t>(lp.mul_branch(0));
    const int s = -static_cast<int8_t>(static_cast<uint8_t>(lp.rshift_branch(0)));
    JFW_REFUSE_UNLESS(s >= -64 && s <= 31)
        << where(lp) << ": rshift_branch " << lp.rshift_branch(0) << " outside -31..64";
    const bool unsigned_acc = in.fixed_sign_type() == 0;
    for (int64_t i = 0; i < m; ++i) {
      const int64_t a = unsigned_acc ? int64_t(static_cast<uint32_t>(acc[i])) : int64_t(acc[i]);
      const int64_t biased =
          saturate(a - lp.reduce_full_param().bias_fix8b(), DTYPE_INT32);
      int64_t v = static_cast<int64_t>(static_cast<uint64_t>(biased) * static_cast<uint64_t>(mul));
      v = s >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(v) << s)
                 : round_shift(v, std::min(-s, 63));
      v = std::min(std::max(v, -(int64_t(1) << 62)), int64_t(1) << 62) + lp.zero_point();
      write_at(out, i, v);
    }
    return;
  }
  JFW_REFUSE_UNLESS(lp.scaleconvertbacktofloat_input_mul_size() > 0 &&
                    lp.scaleconvertbacktofloat_output_mul_size() > 0)
      << where(lp) << ": no input or output scale";
  const float s_in = lp.scaleconvertbacktofloat_input_mul(0);
  const float s_out = 1.0f / lp.scaleconvertbacktofloat_output_mul(0);
  std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(m));
  for (int64_t i = 0; i < n; ++i) x[i] = static_cast<float>(read_at(in, i)) * s_in;
  reduce<float>(in.shape(), axes_, kind, x.data(), y.data(), m);
  for (int64_t i = 0; i < m; ++i) write_at(out, i, round_to(y[i] * s_out, out.get_blob_dtype()));
}

// ---------------------------------------------------------------------------

template <typename Dtype>
void ArgLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  JFW_REFUSE_UNLESS(lp.arg_param().has_axis()) << where(lp) << ": no axis";
  axis_ = bottom[0]->CanonicalAxisIndex(lp.arg_param().axis());
  std::vector<int> shape = bottom[0]->shape();
  shape[static_cast<size_t>(axis_)] = 1;
  for (Blob<Dtype>* t : top) t->Reshape(shape);
}

namespace {

// Visits each slice along `axis` of `shape`: f(output index, first input
// index, stride of the axis, its size).
template <typename F>
void for_each_slice(const std::vector<int>& shape, int axis, F f) {
  int64_t outer = 1, inner = 1;
  for (int i = 0; i < axis; ++i) outer *= shape[i];
  for (size_t i = static_cast<size_t>(axis) + 1; i < shape.size(); ++i) inner *= shape[i];
  const int n = shape[static_cast<size_t>(axis)];
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t i = 0; i < inner; ++i) f(o * inner + i, o * n * inner + i, inner, n);
  }
}

// The position of the first extreme of a slice: a later element replaces
// the best only when strictly beyond it.
template <typename Get>
int extreme(Get get, int64_t start, int64_t stride, int n, bool is_min) {
  int pos = 0;
  auto best = get(start);
  for (int k = 1; k < n; ++k) {
    const auto x = get(start + k * stride);
    if (is_min ? best > x : x > best) {
      best = x;
      pos = k;
    }
  }
  return pos;
}

}  // namespace

template <typename Dtype>
void ArgLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const bool is_min = this->layer_param_.arg_param().op_is_min();
  const float* x = bottom[0]->template cpu_data<float>();
  float* pos = top[0]->template mutable_cpu_data<float>();
  float* val = top.size() > 1 ? top[1]->template mutable_cpu_data<float>() : nullptr;
  for_each_slice(bottom[0]->shape(), axis_, [&](int64_t o, int64_t start, int64_t stride, int n) {
    const int k = extreme([x](int64_t i) { return x[i]; }, start, stride, n, is_min);
    pos[o] = static_cast<float>(k);
    if (val) val[o] = x[start + k * stride];
  });
}

// Positions as 32-bit integers (or floats for a float top), values in the
// values top's type.
template <typename Dtype>
void ArgLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& in = *bottom[0];
  JFW_REFUSE_UNLESS(in.get_blob_dtype() == DTYPE_INT8 || in.get_blob_dtype() == DTYPE_UINT8)
      << where(lp) << ": the fixed-point forward needs an 8-bit input";
  JFW_REFUSE_UNLESS(top.size() == 1 || is_integer(top[1]->get_blob_dtype()))
      << where(lp) << ": the fixed-point forward needs integer values";
  const bool is_min = lp.arg_param().op_is_min();
  Blob<Dtype>& pos = *top[0];
  const bool float_pos = pos.get_blob_dtype() == DTYPE_FP32;
  JFW_REFUSE_UNLESS(float_pos || pos.get_blob_dtype() == DTYPE_INT32)
      << where(lp) << ": positions go to a 32-bit integer or float top";
  for_each_slice(in.shape(), axis_, [&](int64_t o, int64_t start, int64_t stride, int n) {
    const int k = extreme([&in](int64_t i) { return read_at(in, i); }, start, stride, n, is_min);
    if (float_pos) {
      pos.template mutable_cpu_data<float>()[o] = static_cast<float>(k);
    } else {
      write_at(pos, o, k);
    }
    if (top.size() > 1) write_at(*top[1], o, read_at(in, start + k * stride));
  });
}

// ---------------------------------------------------------------------------

namespace {

// The blobs of the condition and the non-constant branches, in order.
struct SelectOperands {
  const Blob<float>* cond;
  const Blob<float>* branch[2];  // null for a constant branch
  int pair[2];                   // its multiplier and shift, for a bottom
};

SelectOperands select_operands(const LayerParameter& lp, const std::vector<Blob<float>*>& bottom) {
  const SelectParameter& p = lp.select_param();
  SelectOperands s{bottom[0], {nullptr, nullptr}, {0, 0}};
  size_t k = 1;
  const bool is_const[2] = {p.s0_is_const(), p.s1_is_const()};
  for (int b = 0; b < 2; ++b) {
    if (is_const[b]) continue;
    JFW_REFUSE_UNLESS(k < bottom.size())
        << where(lp) << ": " << bottom.size() << " bottoms; branch s" << b << " reads bottom " << k;
    s.pair[b] = static_cast<int>(k) - 1;
    s.branch[b] = bottom[k++];
  }
  return s;
}

// Offsets into an operand of the output's count or of one element.
int64_t at(const Blob<float>& b, int64_t i) { return b.count() == 1 ? 0 : i; }

}  // namespace

template <typename Dtype>
void SelectLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const SelectOperands s = select_operands(lp, bottom);
  const Blob<Dtype>* widest = s.cond;
  for (const Blob<float>* b : s.branch) {
    if (b && b->count() > widest->count()) widest = b;
  }
  // Operands of the output's size, or single values.
  for (size_t i = 0; i < bottom.size(); ++i) {
    JFW_REFUSE_UNLESS(bottom[i]->count() == widest->count() || bottom[i]->count() == 1)
        << where(lp) << ": bottom " << i << " holds " << bottom[i]->count()
        << " values where the output holds " << widest->count();
  }
  top[0]->Reshape(widest->shape());
}

template <typename Dtype>
void SelectLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const SelectOperands s = select_operands(lp, bottom);
  const float constant[2] = {lp.select_param().s0_value(), lp.select_param().s1_value()};
  const float* c = s.cond->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int64_t i = 0; i < top[0]->count(); ++i) {
    const float v = c[at(*s.cond, i)];
    const int b = std::isnan(v) || v != 0.0f ? 0 : 1;
    y[i] = s.branch[b] ? s.branch[b]->template cpu_data<float>()[at(*s.branch[b], i)]
                       : constant[b];
  }
}

// A bottom branch is scaled by its multiplier and right shift (halves
// rounded upwards) into its own 8-bit type; a constant is the low byte of
// its 8-bit value, signed.
template <typename Dtype>
void SelectLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const SelectParameter& p = lp.select_param();
  const SelectOperands s = select_operands(lp, bottom);
  for (const Blob<Dtype>* b : bottom) {
    JFW_REFUSE_UNLESS(b->get_blob_dtype() == DTYPE_INT8 || b->get_blob_dtype() == DTYPE_UINT8)
        << where(lp) << ": the fixed-point forward needs 8-bit bottoms";
  }
  int64_t mul[2] = {0, 0}, constant[2] = {0, 0};
  int shift[2] = {0, 0};
  const int32_t fix8b[2] = {p.s0_value_fix8b(), p.s1_value_fix8b()};
  for (int b = 0; b < 2; ++b) {
    constant[b] = static_cast<int8_t>(static_cast<uint32_t>(fix8b[b]) & 0xff);
    if (!s.branch[b]) continue;
    const int k = s.pair[b];
    check_requant_count(lp, k + 1);
    mul[b] = static_cast<int32_t>(lp.mul_branch(k));
    JFW_REFUSE_UNLESS(mul[b] >= -128 && mul[b] <= 255)
        << where(lp) << ": multiplier " << mul[b] << " does not fit 8 bits";
    JFW_REFUSE_UNLESS(lp.rshift_branch(k) <= 31)
        << where(lp) << ": right shift " << lp.rshift_branch(k) << " outside 0..31";
    shift[b] = static_cast<int>(lp.rshift_branch(k));
  }
  Blob<Dtype>& out = *top[0];
  for (int64_t i = 0; i < out.count(); ++i) {
    const int b = read_at(*s.cond, at(*s.cond, i)) != 0 ? 0 : 1;
    int64_t v = constant[b];
    if (s.branch[b]) {
      const Blob<float>& x = *s.branch[b];
      v = saturate(round_shift(read_at(x, at(x, i)) * mul[b], shift[b]),
                         x.fixed_sign_type() ? DTYPE_INT8 : DTYPE_UINT8);
    }
    write_at(out, i, v);
  }
}

// ---------------------------------------------------------------------------

template <typename Dtype>
void DtypeConvertLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

// In float the values stay float; an integer destination rounds them half
// away from zero into its range.
template <typename Dtype>
void DtypeConvertLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const blob_data_type to = named_type(this->layer_param_.dtype_convert_param().dtype_o());
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int64_t i = 0; i < bottom[0]->count(); ++i) {
    y[i] = is_integer(to) ? static_cast<float>(round_to(x[i], to)) : x[i];
  }
}

template <typename Dtype>
void DtypeConvertLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  const blob_data_type from = in.get_blob_dtype(), to = out.get_blob_dtype();
  JFW_REFUSE_UNLESS(from != DTYPE_FP16 && to != DTYPE_FP16)
      << where(lp) << ": no half-precision form of the conversion";
  for (int64_t i = 0; i < in.count(); ++i) {
    if (from == DTYPE_FP32) {
      const float f = in.template cpu_data<float>()[i];
      if (to == DTYPE_FP32) {
        out.template mutable_cpu_data<float>()[i] = f;
      } else {
        write_at(out, i, round_to(f, to));
      }
    } else if (to == DTYPE_FP32) {
      out.template mutable_cpu_data<float>()[i] = integer_to_float(read_at(in, i));
    } else {
      write_at(out, i, read_at(in, i));
    }
  }
}

template class ReduceFullLayer<float>;
template class ArgLayer<float>;
template class SelectLayer<float>;
template class DtypeConvertLayer<float>;

}  // namespace jfw
