// Fixed-point forwards of convolution, ReLU, pooling, fully connected,
// scale and PReLU layers: the integer
// arithmetic of the chip's 8-bit layers, value for value, on data held in
// each blob's own element type.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "conv_planes.hpp"
#include "fixpoint_values.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

}  // namespace

int64_t read_at(const Blob<float>& b, int64_t i) {
  const void* d = b.cpu_data<char>();
  switch (b.get_blob_dtype()) {
    case DTYPE_INT8:
      return static_cast<const int8_t*>(d)[i];
    case DTYPE_UINT8:
      return static_cast<const uint8_t*>(d)[i];
    case DTYPE_INT16:
      return static_cast<const int16_t*>(d)[i];
    case DTYPE_UINT16:
      return static_cast<const uint16_t*>(d)[i];
    case DTYPE_INT32:
      return static_cast<const int32_t*>(d)[i];
    case DTYPE_UINT32:
      return static_cast<const uint32_t*>(d)[i];
    default:
      return 0;
  }
}

void bounds(blob_data_type t, int64_t* lo, int64_t* hi) {
  switch (t) {
    case DTYPE_INT8:
      *lo = -128, *hi = 127;
      return;
    case DTYPE_UINT8:
      *lo = 0, *hi = 255;
      return;
    case DTYPE_INT16:
      *lo = -32768, *hi = 32767;
      return;
    case DTYPE_UINT16:
      *lo = 0, *hi = 65535;
      return;
    case DTYPE_UINT32:
      *lo = 0, *hi = UINT32_MAX;
      return;
    default:
      *lo = INT32_MIN, *hi = INT32_MAX;
      return;
  }
}

int64_t saturate(int64_t v, blob_data_type t) {
  int64_t lo = 0, hi = 0;
  bounds(t, &lo, &hi);
  return std::min(std::max(v, lo), hi);
}

// Stores v saturated to the blob's type.
void write_at(Blob<float>& b, int64_t i, int64_t v) {
  void* d = b.mutable_cpu_data<char>();
  v = saturate(v, b.get_blob_dtype());
  switch (b.get_blob_dtype()) {
    case DTYPE_INT8:
      static_cast<int8_t*>(d)[i] = static_cast<int8_t>(v);
      return;
    case DTYPE_UINT8:
      static_cast<uint8_t*>(d)[i] = static_cast<uint8_t>(v);
      return;
    case DTYPE_INT16:
      static_cast<int16_t*>(d)[i] = static_cast<int16_t>(v);
      return;
    case DTYPE_UINT16:
      static_cast<uint16_t*>(d)[i] = static_cast<uint16_t>(v);
      return;
    case DTYPE_UINT32:
      static_cast<uint32_t*>(d)[i] = static_cast<uint32_t>(v);
      return;
    default:
      static_cast<int32_t*>(d)[i] = static_cast<int32_t>(v);
      return;
  }
}

namespace {

// A rounded float held to the range of t.
int64_t saturate_float(float r, blob_data_type t) {
  int64_t lo = 0, hi = 0;
  bounds(t, &lo, &hi);
  if (r <= static_cast<float>(lo)) return lo;
  if (r >= static_cast<float>(hi)) return hi;
  return static_cast<int64_t>(r);
}

// The input, output, weights and bias (when there is one) of a weighted
// layer are all integer.
void check_operands(const LayerParameter& lp, const Blob<float>& in, const Blob<float>& out,
                    const Blob<float>& weight, const Blob<float>* bias) {
  check_integer(lp, in, "input");
  check_integer(lp, out, "output");
  check_integer(lp, weight, "weight");
  if (bias) check_integer(lp, *bias, "bias");
}

}  // namespace

// x / 2^n rounded half up (n >= 0).
int64_t round_shift(int64_t x, int n) {
  if (n <= 0) return x;
  return (x + (int64_t(1) << (n - 1))) >> n;
}

void check_integer(const LayerParameter& lp, const Blob<float>& b, const char* what) {
  if (!is_integer(b.get_blob_dtype()))
    JFW_REFUSE() << where(lp) << " holds a float " << what
                 << ", but the fixed-point (8-bit) forward takes integers: give the 8-bit jmodel "
                    "calibrator wrote (NET_int8.prototxt with NET.int8jmodel), or run the float "
                    "one in float";
}

void check_requant_count(const LayerParameter& lp, int n) {
  if (lp.mul_branch_size() < n || lp.rshift_branch_size() < n)
    JFW_REFUSE() << where(lp) << " holds " << lp.mul_branch_size()
                 << " multipliers (mul_branch) and " << lp.rshift_branch_size()
                 << " right shifts (rshift_branch) where the "
                 << "fixed-point (8-bit) forward takes " << n
                 << " of each: give the 8-bit jmodel calibrator wrote (NET_int8.prototxt with "
                    "NET.int8jmodel)";
}

namespace {

// Multiplier and right shift of each of `oc` output channels, and the
// output zero point (in the 16-bit output's fixed-point form), of a
// version-10 layer.
void per_channel_requant(const LayerParameter& lp, int oc, std::vector<int>* mul,
                         std::vector<int>* shift, int64_t* offset) {
  const ConvolutionParameter& p = lp.convolution_param();
  JFW_REFUSE_UNLESS(p.scale_per_channel_size() >= oc && p.shift_per_channel_size() >= oc)
      << where(lp) << ": " << oc << " per-channel multipliers and shifts needed";
  mul->resize(oc);
  shift->resize(oc);
  for (int c = 0; c < oc; ++c) {
    (*mul)[c] = p.scale_per_channel(c);
    (*shift)[c] = p.shift_per_channel(c);
    JFW_REFUSE_UNLESS((*shift)[c] >= 0 && (*shift)[c] <= 31)
        << where(lp) << ": shift " << (*shift)[c] << " outside 0..31";
  }
  *offset = lp.output_to_int16() ? static_cast<int32_t>(static_cast<uint32_t>(lp.zero_point())
                                                        << (lp.tail_bit() & 31))
                                 : lp.zero_point();
}

}  // namespace

template <typename Dtype>
void ConvolutionLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ConvolutionParameter& p = lp.convolution_param();
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  const Blob<Dtype>& weight = *this->blobs_[0];
  const Blob<Dtype>* bias = this->bias_term_ ? this->blobs_[1].get() : nullptr;
  check_operands(lp, in, out, weight, bias);
  const bool asymmetric = lp.version() == 10;
  const int oc = out.shape(1);
  // Per output channel: the first right shift and the one applied after it
  // to the 16-bit result (symmetric), or multiplier and shift (asymmetric).
  std::vector<int> shift1(oc), shift2(oc, 0), mul(oc, 1);
  int64_t offset = 0;
  if (asymmetric) {
    per_channel_requant(lp, oc, &mul, &shift1, &offset);
  } else if (p.per_channel_en()) {
    const std::string& bytes = p.rshift_per_layer();
    JFW_REFUSE_UNLESS(static_cast<int>(bytes.size()) >= oc)
        << where(lp) << ": " << bytes.size() << " per-channel shifts for " << oc
        << " output channels";
    int m = INT_MAX;
    for (int c = 0; c < oc; ++c) m = std::min(m, int(static_cast<signed char>(bytes[c])));
    for (int c = 0; c < oc; ++c) {
      const int r = static_cast<signed char>(bytes[c]);
      JFW_REFUSE_UNLESS(r >= 0 && r <= 31) << where(lp) << ": shift " << r << " outside 0..31";
      shift1[c] = m;
      shift2[c] = std::min(r - m, 16);
    }
  } else {
    const int r = weight.rshiftNum();
    JFW_REFUSE_UNLESS(r >= 0 && r <= 31) << where(lp) << ": right shift " << r << " outside 0..31";
    std::fill(shift1.begin(), shift1.end(), r);
  }
  const int64_t izp = asymmetric ? in.zeroPoint() : 0, kzp = asymmetric ? weight.zeroPoint() : 0;
  const bool per_channel = p.per_channel_en();
  // Operands less their zero points, read once: the taps then cost a
  // product each instead of two typed reads.
  std::vector<int64_t> x(static_cast<size_t>(in.count())), k(static_cast<size_t>(weight.count()));
  int64_t x_max = 0, k_max = 0;
  for (int64_t i = 0; i < in.count(); ++i) {
    x[i] = read_at(in, i) - izp;
    x_max = std::max(x_max, std::abs(x[i]));
  }
  for (int64_t i = 0; i < weight.count(); ++i) {
    k[i] = read_at(weight, i) - kzp;
    k_max = std::max(k_max, std::abs(k[i]));
  }
  int64_t xs[3], ys[3];
  this->spatial(in, xs);
  this->spatial(out, ys);
  const ConvShape cs =
      conv_shape(this->window(), xs, ys, in.shape(0), in.shape(1), oc, this->group_);
  auto requant = [&](int64_t at, int o, int64_t acc) {
    int64_t y = 0;
    if (asymmetric) {
      // The 32-bit accumulator times the multiplier, shifted, offset.
      const int64_t a32 = static_cast<int32_t>(static_cast<uint32_t>(acc));
      y = round_shift(a32 * mul[o], shift1[o]) + offset;
    } else if (per_channel) {
      y = round_shift(saturate(round_shift(acc, shift1[o]), DTYPE_INT16), shift2[o]);
    } else {
      y = round_shift(acc, shift1[o]);
    }
    write_at(out, at, y);
  };
  auto start = [bias](int o) { return bias ? read_at(*bias, o) : int64_t(0); };
  const int64_t taps = int64_t(cs.kernel[0]) * cs.kernel[1] * cs.kernel[2];
  // One channel's partial sum is at most taps * x_max * k_max in magnitude.
  const bool narrow =
      x_max < (int64_t(1) << 16) && k_max < (int64_t(1) << 16) && taps * x_max * k_max <= INT32_MAX;
  const int64_t channel_bound = narrow ? taps * x_max * k_max : 0;
  if (narrow) {
    const std::vector<int32_t> x32(x.begin(), x.end()), k32(k.begin(), k.end());
    convolve_planes<int64_t>(cs, x32.data(), k32.data(),
                             channel_bound ? INT32_MAX / channel_bound : INT32_MAX, start, requant);
  } else {
    convolve_planes<int64_t>(cs, x.data(), k.data(), INT32_MAX, start, requant);
  }
}

template <typename Dtype>
void ReLULayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ReLUParameter& rp = lp.relu_param();
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  check_integer(lp, in, "input");
  check_integer(lp, out, "output");
  const int64_t z = in.zeroPoint();
  const bool asymmetric = lp.version() != 0 && z != 0;
  const bool leaky = lp.mul_branch_size() > 0 && in.fixed_sign_type() != 0;
  int64_t m = 0;
  int r = 0;
  if (leaky) {
    JFW_REFUSE_UNLESS(lp.rshift_branch_size() > 0)
        << where(lp) << ": a negative-part multiplier without its shift";
    m = static_cast<int32_t>(lp.mul_branch(0));
    r = static_cast<int>(lp.rshift_branch(0));
    if (lp.fold_leaky_relu()) m = 1, r = 0;
    JFW_REFUSE_UNLESS(r >= 0 && r <= 31) << where(lp) << ": shift " << r << " outside 0..31";
  }
  int64_t u = -1;
  if (rp.has_upper_limit()) {
    u = rp.upper_limit_uint8();
    if (!asymmetric && lp.output_to_int16() && u >= 0) u = u * (int64_t(1) << (lp.tail_bit() & 31));
  }
  const blob_data_type scaled_type = !asymmetric && lp.output_to_int16() ? DTYPE_INT16 : DTYPE_INT8;
  // Intermediate values keep the input's type.
  const blob_data_type it = in.get_blob_dtype();
  for (int64_t i = 0; i < in.count(); ++i) {
    const int64_t x = read_at(in, i);
    int64_t y = 0;
    if (!asymmetric) {
      y = std::max<int64_t>(x, 0);
      if (leaky) {
        const int64_t neg = std::min<int64_t>(x, 0);
        y = saturate(y + saturate(round_shift(neg * m, r), scaled_type), out.get_blob_dtype());
      }
    } else {
      y = saturate(std::max(x, z), it);
      if (leaky) {
        const int64_t neg = saturate(x - y, DTYPE_INT16);
        const int64_t a32 = static_cast<int32_t>(static_cast<uint32_t>(neg * m));
        y = saturate(y + saturate(round_shift(a32, r), DTYPE_INT8), out.get_blob_dtype());
      }
    }
    y = saturate(y, out.get_blob_dtype());
    if (u >= 0) y = std::min(y, u);
    write_at(out, i, y);
  }
}

// Mantissa m and exponent e with 1/k ~ m / 2^e (m odd), as the chip's
// pooling kernels derive them.
void reciprocal(int k, int64_t* m, int* e) {
  int p = 0;
  while ((2 << p) <= k) ++p;
  int n = p + 8;
  int64_t q = ((int64_t(1) << (n + 1)) / k + 1) / 2;
  while (q % 2 == 0) {
    q /= 2;
    --n;
  }
  *m = q;
  *e = n;
}

// x rounded half away from zero, in single precision as the chip does.
int64_t round_away(float x) { return static_cast<int64_t>(std::round(x)); }

template <typename Dtype>
void PoolingLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const PoolingParameter& pp = lp.pooling_param();
  check_integer(lp, *bottom[0], "input");
  check_integer(lp, *top[0], "output");
  const bool is_max = pp.pool() == PoolingParameter::MAX;
  const int version = static_cast<int>(lp.version());
  const bool big = kernel_h_ > 15 || kernel_w_ > 15 || stride_h_ > 15 || stride_w_ > 15;
  JFW_REFUSE_UNLESS(version != 0 || !big)
      << where(lp)
      << ": pooling windows or strides above 15 pool in float, which "
         "the fixed-point forward does not compute";
  JFW_REFUSE_UNLESS(is_max || version == 0 || version == 10 || version == 12)
      << where(lp) << ": average pooling of version " << version << " has no 8-bit form";
  // Version 0 averages divide by the window within the padded input; a
  // window the ceil rule adds counts as a whole one.
  int64_t limit_h = int64_t(bottom[0]->shape(2)) + pad_b_,
          limit_w = int64_t(bottom[0]->shape(3)) + pad_r_;
  if (!is_max && version == 0 && pp.round_mode() == PoolingParameter::CEIL) {
    auto grow = [](int64_t in, int64_t pad, int64_t after, int64_t kernel, int64_t stride) {
      const int64_t a = in + pad + after;
      if (a < kernel) return after;
      const int64_t r = (a - kernel) % stride;
      return r != 0 ? after + stride - r : after;
    };
    limit_h = bottom[0]->shape(2) + grow(bottom[0]->shape(2), pad_t_, pad_b_, kernel_h_, stride_h_);
    limit_w = bottom[0]->shape(3) + grow(bottom[0]->shape(3), pad_l_, pad_r_, kernel_w_, stride_w_);
  }
  float* index = nullptr;
  if (top.size() > 1) {
    JFW_REFUSE_UNLESS(top[1]->get_blob_dtype() == DTYPE_FP32)
        << where(lp) << ": the index output must be a float blob";
    index = top[1]->template mutable_cpu_data<float>();
  }
  const int planes = bottom[0]->shape(0) * bottom[0]->shape(1);
  const int h = bottom[0]->shape(2), w = bottom[0]->shape(3);
  for (int plane = 0; plane < planes; ++plane) {
    const int64_t xp = int64_t(plane) * h * w;
    const int64_t yp = int64_t(plane) * pooled_h_ * pooled_w_;
    for (int i = 0; i < pooled_h_; ++i) {
      for (int j = 0; j < pooled_w_; ++j) {
        const int64_t h0 = int64_t(i) * stride_h_ - pad_t_, w0 = int64_t(j) * stride_w_ - pad_l_;
        const int64_t hs = std::max<int64_t>(h0, 0), ws = std::max<int64_t>(w0, 0);
        const int64_t he = std::min<int64_t>(h0 + kernel_h_, h),
                      we = std::min<int64_t>(w0 + kernel_w_, w);
        int64_t best = INT64_MIN, sum = 0, count = 0, at = hs * w + ws;
        for (int64_t a = hs; a < he; ++a) {
          for (int64_t b = ws; b < we; ++b) {
            const int64_t v = read_at(*bottom[0], xp + a * w + b);
            if (v > best) at = a * w + b;
            best = std::max(best, v);
            sum += v;
            ++count;
          }
        }
        int64_t y = 0;
        if (is_max) {
          y = best == INT64_MIN ? 0 : best;
        } else if (version == 0) {
          const int64_t k =
              (std::min(h0 + kernel_h_, limit_h) - h0) * (std::min(w0 + kernel_w_, limit_w) - w0);
          JFW_REFUSE_UNLESS(k <= 255) << where(lp) << ": an average window of " << k
                                      << " elements is beyond the chip's 255";
          y = sum;
          if (k >= 1) {
            int64_t m = 0;
            int e = 0;
            reciprocal(static_cast<int>(k), &m, &e);
            if (e > 0) y = (sum * m + (int64_t(1) << (e - 1))) >> e;
          }
        } else if (version == 10) {
          // As PyTorch's count_include_pad: padded positions count unless
          // avg_pooling_mode says the divisor is the elements inside.
          const int64_t k = pp.avg_pooling_mode() ? count
                                                  : (std::min(h0 + kernel_h_, limit_h) - h0) *
                                                        (std::min(w0 + kernel_w_, limit_w) - w0);
          JFW_REFUSE_UNLESS(count > 0 && k > 0)
              << where(lp) << ": an average window without input elements";
          y = sum > 0 ? (sum + k / 2) / k : (sum - k / 2) / k;
        } else {
          const float t = pp.req_scale() * static_cast<float>(sum) + pp.req_bias();
          y = std::isfinite(t) ? saturate(round_away(t), DTYPE_INT32) : 0;
        }
        write_at(*top[0], yp + int64_t(i) * pooled_w_ + j, y);
        if (index != nullptr) index[yp + int64_t(i) * pooled_w_ + j] = static_cast<float>(at);
      }
    }
  }
}

// The symmetric product is the chip's: the 16-bit bias plus every product
// of K in 32 bits, shifted right once by the weight shift (HALF_UP) and
// saturated to the top. The version-10 form sums (x - izp)(w - kzp) plus the 32-bit
// bias, wraps to 32 bits, multiplies by the layer multiplier, shifts right
// by the layer shift (a negative shift is a left shift) and adds the layer
// zero point.
template <typename Dtype>
void InnerProductLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const InnerProductParameter& p = lp.inner_product_param();
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  const Blob<Dtype>& weight = *this->blobs_[0];
  const Blob<Dtype>* bias = p.bias_term() ? this->blobs_[1].get() : nullptr;
  check_operands(lp, in, out, weight, bias);
  const bool transpose = p.transpose();
  // Both operands read once, the weights as rows of K.
  std::vector<int64_t> wk(static_cast<size_t>(int64_t(n_) * k_)),
      xk(static_cast<size_t>(int64_t(m_) * k_));
  for (int n = 0; n < n_; ++n) {
    for (int k = 0; k < k_; ++k)
      wk[int64_t(n) * k_ + k] =
          read_at(weight, transpose ? int64_t(k) * n_ + n : int64_t(n) * k_ + k);
  }
  for (int64_t i = 0; i < int64_t(m_) * k_; ++i) xk[i] = read_at(in, i);
  auto w_at = [&](int k, int n) { return wk[int64_t(n) * k_ + k]; };
  auto x_at = [&](int m, int k) { return xk[int64_t(m) * k_ + k]; };
  if (lp.version() == 10) {
    const int64_t izp = in.zeroPoint(), kzp = weight.zeroPoint();
    const int64_t mul = p.scale_per_layer();
    // The stored shift is the negated layer shift in 8 signed bits.
    const int s = static_cast<int8_t>(static_cast<uint8_t>(-p.shift_per_layer()));
    JFW_REFUSE_UNLESS(s >= -64 && s <= 31)
        << where(lp) << ": shift_per_layer " << p.shift_per_layer() << " outside -31..64";
    for (int m = 0; m < m_; ++m) {
      for (int n = 0; n < n_; ++n) {
        int64_t acc = bias ? read_at(*bias, n) : 0;
        for (int k = 0; k < k_; ++k) acc += (x_at(m, k) - izp) * (w_at(k, n) - kzp);
        const int64_t a32 = static_cast<int32_t>(static_cast<uint32_t>(acc));
        int64_t y = static_cast<int64_t>(static_cast<uint64_t>(a32) * static_cast<uint64_t>(mul));
        y = s >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(y) << s) : round_shift(y, -s);
        y = std::min(std::max(y, -(int64_t(1) << 62)), int64_t(1) << 62) + lp.zero_point();
        write_at(out, int64_t(m) * n_ + n, y);
      }
    }
    return;
  }
  const int x = weight.rshiftNum();
  JFW_REFUSE_UNLESS(x >= 0 && x <= 31) << where(lp) << ": right shift " << x << " outside 0..31";
  // The bias is held in 16 bits of its own sign: the chip reads an unsigned
  // bias as unsigned.
  const blob_data_type bias16 =
      bias && bias->fixed_sign_type() == 0 ? DTYPE_UINT16 : DTYPE_INT16;
  for (int m = 0; m < m_; ++m) {
    for (int n = 0; n < n_; ++n) {
      // The chip sums every slice of K into 32 bits (saturating) before the
      // one rounding shift: no intermediate 16-bit step.
      int64_t acc = bias ? saturate(read_at(*bias, n), bias16) : 0;
      for (int k = 0; k < k_; ++k) acc = saturate(acc + x_at(m, k) * w_at(k, n), DTYPE_INT32);
      write_at(out, int64_t(m) * n_ + n, round_shift(acc, x));
    }
  }
}

// An 8-bit softmax, in single precision as the chip computes it. Along axis
// 2 or 3 the exponentials come from a table of exp(-i * s) indexed by each
// value's distance i from the maximum (held at 255), then divide by their
// sum taken in axis order, optionally take the natural logarithm, and are
// either left in float or multiplied by 1 / output scale and rounded half
// away from zero. Along any other axis the input is dequantised (times s)
// into a float softmax, which needs a float top.
template <typename Dtype>
void SoftmaxLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const SoftmaxParameter& p = lp.softmax_param();
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  check_integer(lp, in, "input");
  JFW_REFUSE_UNLESS(lp.scaleconvertbacktofloat_input_mul_size() > 0)
      << where(lp) << ": no input scale (scaleconvertbacktofloat_input_mul)";
  const float s = lp.scaleconvertbacktofloat_input_mul(0);
  const int axis = in.CanonicalAxisIndex(p.axis());
  const bool table_road = axis == 2 || axis == 3;
  const bool float_top = out.get_blob_dtype() == DTYPE_FP32;
  JFW_REFUSE_UNLESS(float_top || (table_road && lp.scaleconvertbacktofloat_output_mul_size() > 0))
      << where(lp)
      << (table_road ? ": an integer top without its output scale"
                     : ": the dequantised softmax needs a float top");
  const int outer = in.count(0, axis), channels = in.shape(axis), inner = in.count(axis + 1);
  std::vector<float> table(256);
  for (int i = 0; i < 256; ++i) table[i] = std::exp(static_cast<float>(i) * -s);
  const float k = float_top ? 1.0f : 1.0f / lp.scaleconvertbacktofloat_output_mul(0);
  std::vector<float> e(channels);
  for (int o = 0; o < outer; ++o) {
    for (int i = 0; i < inner; ++i) {
      const int64_t base = int64_t(o) * channels * inner + i;
      auto at = [&](int c) { return base + int64_t(c) * inner; };
      float sum = 0.0f;
      if (table_road) {
        int64_t peak = INT64_MIN;
        for (int c = 0; c < channels; ++c) peak = std::max(peak, read_at(in, at(c)));
        for (int c = 0; c < channels; ++c) {
          const int64_t d = saturate(saturate(peak - read_at(in, at(c)), DTYPE_INT16), DTYPE_UINT8);
          e[c] = table[d];
          sum += e[c];
        }
      } else {
        float peak = std::numeric_limits<float>::lowest();
        for (int c = 0; c < channels; ++c)
          peak = std::max(peak, static_cast<float>(read_at(in, at(c))) * s);
        for (int c = 0; c < channels; ++c) {
          const float x = static_cast<float>(read_at(in, at(c))) * s;
          e[c] = static_cast<float>(std::exp(static_cast<double>(x - peak)));
          sum += e[c];
        }
      }
      for (int c = 0; c < channels; ++c) {
        float q = e[c] / sum;
        if (p.log()) q = logf(q);
        if (float_top) {
          out.template mutable_cpu_data<float>()[at(c)] = q;
        } else {
          const float r = std::round(q * k);
          write_at(out, at(c), std::isnan(r) ? 0 : saturate_float(r, out.get_blob_dtype()));
        }
      }
    }
  }
}

// An 8-bit sigmoid: each byte times the input scale (its zero point is not
// used), then 1 / (1 + e^-x) in single precision, into a float top.
template <typename Dtype>
void SigmoidLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& in = *bottom[0];
  check_integer(lp, in, "input");
  JFW_REFUSE_UNLESS(lp.scaleconvertbacktofloat_input_mul_size() > 0)
      << where(lp) << ": no input scale (scaleconvertbacktofloat_input_mul)";
  JFW_REFUSE_UNLESS(top[0]->get_blob_dtype() == DTYPE_FP32)
      << where(lp) << ": the sigmoid needs a float top";
  const float s = lp.scaleconvertbacktofloat_input_mul(0);
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int64_t i = 0; i < in.count(); ++i) {
    const float x = static_cast<float>(read_at(in, i)) * s;
    y[i] = 1.0f / (1.0f + expf(-x));
  }
}

// The 8-bit sum: each bottom times its multiplier, shifted right (HALF_UP)
// and saturated to 16 bits (signed for a signed bottom), the scaled bottoms
// added in order with each partial sum saturated to 16 bits (signed once a
// signed term took part) and the last sum saturated to the top's type.
template <typename Dtype>
void EltwiseLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  JFW_REFUSE_UNLESS(lp.eltwise_param().operation() == EltwiseParameter::SUM)
      << where(lp) << ": only the sum has a fixed-point forward";
  const size_t n = bottom.size();
  check_requant_count(lp, static_cast<int>(n));
  check_integer(lp, *top[0], "output");
  std::vector<blob_data_type> scaled(n);
  for (size_t i = 0; i < n; ++i) {
    check_integer(lp, *bottom[i], "input");
    JFW_REFUSE_UNLESS(lp.mul_branch(static_cast<int>(i)) <= 255 &&
                      lp.rshift_branch(static_cast<int>(i)) <= 31)
        << where(lp) << ": multiplier or shift of bottom " << i << " out of range";
    scaled[i] = bottom[i]->get_blob_dtype() == DTYPE_INT8 ? DTYPE_INT16 : DTYPE_UINT16;
  }
  for (int64_t k = 0; k < top[0]->count(); ++k) {
    int64_t sum = 0;
    bool is_signed = false;
    for (size_t i = 0; i < n; ++i) {
      const int64_t m = lp.mul_branch(static_cast<int>(i));
      const int r = static_cast<int>(lp.rshift_branch(static_cast<int>(i)));
      const int64_t p = saturate(round_shift(read_at(*bottom[i], k) * m, r), scaled[i]);
      if (i == 0) {
        sum = p;
        is_signed = scaled[i] == DTYPE_INT16;
        continue;
      }
      is_signed = is_signed || scaled[i] == DTYPE_INT16;
      sum += p;
      if (i + 1 < n) sum = saturate(sum, is_signed ? DTYPE_INT16 : DTYPE_UINT16);
    }
    write_at(*top[0], k, sum);
  }
}

// An 8-bit scale. A one-bottom layer whose scale bytes are all zero is an
// identity. Version 10: x times the multiplier (blob 0, or bottom 1) plus
// the 16-bit bias (blob 1) in 32 bits, then per channel (axis 1) shifted
// right by the shift byte (HALF_UP), or left by its magnitude when it is
// negative, saturated to the top. Otherwise the chip's 8-bit scale: the
// product and the sum with the bias held in 16 bits, shifted right by the
// byte of the scale's element (HALF_UP).
template <typename Dtype>
void ScaleLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ScaleParameter& p = lp.scale_param();
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  check_integer(lp, in, "input");
  check_integer(lp, out, "output");
  const bool from_bottom = bottom.size() == 2;
  if (!from_bottom) {
    const Blob<Dtype>& s = *this->blobs_[0];
    const signed char* bytes = s.cpu_int8_data();
    if (std::all_of(bytes, bytes + s.count(), [](signed char b) { return b == 0; })) {
      for (int64_t i = 0; i < in.count(); ++i) write_at(out, i, read_at(in, i));
      return;
    }
  }
  const Blob<Dtype>& scale = from_bottom ? *bottom[1] : *this->blobs_[0];
  check_integer(lp, scale, "scale");
  const bool v10 = lp.version() == 10;
  // Version 10 adds blob 1 whenever the layer has one.
  const Blob<Dtype>* bias = nullptr;
  if (v10 && this->blobs_.size() >= 2) bias = this->blobs_[1].get();
  if (!v10 && p.bias_term()) bias = this->blobs_.back().get();
  if (bias) {
    check_integer(lp, *bias, "bias");
    JFW_REFUSE_UNLESS(bias->count() == channels_)
        << where(lp) << ": " << bias->count() << " biases where " << channels_ << " are needed";
  }
  const std::string& shifts = p.rshift_per_layer();
  const int c1 = in.num_axes() > 1 ? in.shape(1) : 1;
  const int needed = v10 ? c1 : channels_;
  JFW_REFUSE_UNLESS(static_cast<int>(shifts.size()) >= needed)
      << where(lp) << ": " << shifts.size() << " shift bytes where " << needed << " are needed";
  const int64_t plane = in.num_axes() > 2 ? in.count(2) : 1;
  const blob_data_type wide =
      in.fixed_sign_type() || scale.fixed_sign_type() ? DTYPE_INT32 : DTYPE_UINT32;
  for (int o = 0; o < outer_; ++o) {
    for (int c = 0; c < channels_; ++c) {
      const int64_t base = (int64_t(o) * channels_ + c) * inner_;
      const int64_t m = read_at(scale, c), b = bias ? read_at(*bias, c) : 0;
      for (int i = 0; i < inner_; ++i) {
        const int64_t at = base + i;
        int64_t y = 0;
        if (v10) {
          const int s = -static_cast<signed char>(shifts[(at / plane) % c1]);
          JFW_REFUSE_UNLESS(s < 64) << where(lp) << ": left shift " << s << " beyond 63";
          const int64_t sum = saturate(saturate(read_at(in, at) * m, wide) + b, wide);
          y = s <= 0 ? round_shift(sum, -s) : static_cast<int64_t>(static_cast<uint64_t>(sum) << s);
        } else {
          const int r = static_cast<signed char>(shifts[c]);
          const int64_t sum = saturate(saturate(read_at(in, at) * m, DTYPE_INT16) + b, DTYPE_INT16);
          y = r >= 0 ? round_shift(sum, r) : sum * (int64_t(1) << std::min(-r, 31));
        }
        write_at(out, at, y);
      }
    }
  }
}

// An 8-bit PReLU as the chip runs it in the input's type. Around zero: an
// unsigned input passes unchanged; otherwise the negative part times the
// slope, shifted right by the slope's shift (HALF_UP, saturated), plus the
// positive part. Around a zero point z: the part below z less z takes the
// slope, the part above z is added back. A shared slope is converted to the
// input's type first.
template <typename Dtype>
void PReLULayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  const Blob<Dtype>& slope = *this->blobs_[0];
  check_integer(lp, in, "input");
  check_integer(lp, out, "output");
  check_integer(lp, slope, "slope");
  const int64_t z = in.zeroPoint();
  const blob_data_type it = in.get_blob_dtype();
  if (z == 0 && in.fixed_sign_type() == 0) {
    for (int64_t i = 0; i < in.count(); ++i) write_at(out, i, read_at(in, i));
    return;
  }
  JFW_REFUSE_UNLESS(in.fixed_sign_type() != 0)
      << where(lp) << ": an unsigned input around zero point " << z << " has no 8-bit form";
  const int r = slope.rshiftNum();
  JFW_REFUSE_UNLESS(r >= 0 && r <= 31)
      << where(lp) << ": slope right shift " << r << " outside 0..31";
  const bool shared = lp.prelu_param().channel_shared();
  for (int64_t i = 0; i < in.count(); ++i) {
    int64_t s = read_at(slope, (i / inner_) % channels_);
    if (shared && it == DTYPE_INT8) s = static_cast<int8_t>(s);
    const int64_t x = read_at(in, i);
    const int64_t low = saturate(std::min(x, z) - z, it);
    const int64_t scaled = saturate(round_shift(low * s, r), it);
    write_at(out, i, saturate(std::max(x, z) + scaled, it));
  }
}

// Pass-through layers copy each value, saturated to the top's type.
template <typename Dtype>
void copy_fixed(const LayerParameter& lp, const std::vector<Blob<Dtype>*>& bottom,
                const std::vector<Blob<Dtype>*>& top) {
  for (size_t i = 0; i < bottom.size(); ++i) {
    if (top[i] == bottom[i]) continue;
    check_integer(lp, *bottom[i], "input");
    check_integer(lp, *top[i], "output");
    for (int64_t k = 0; k < bottom[i]->count(); ++k) write_at(*top[i], k, read_at(*bottom[i], k));
  }
}

template <typename Dtype>
void IdentityLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  copy_fixed(this->layer_param_, bottom, top);
}

template <typename Dtype>
void DropoutLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  copy_fixed(this->layer_param_, bottom, top);
}

// The chip's 8-bit scale-and-bias of BatchNorm and BN: the input times the
// channel's 8-bit multiplier, plus its 16-bit addend, each step saturated to
// 16 bits, then shifted right by the channel's signed byte rounding halves
// up (a negative byte shifts left) and saturated to the top's type.
namespace {
void scale_bias_fixed(const LayerParameter& lp, const Blob<float>& in, Blob<float>& out,
                      const Blob<float>& mul, const Blob<float>& add, const std::string& shifts) {
  check_integer(lp, in, "input");
  check_integer(lp, out, "output");
  check_integer(lp, mul, "multiplier");
  check_integer(lp, add, "addend");
  JFW_REFUSE_UNLESS(in.num_axes() >= 2) << where(lp) << ": input needs a channel axis";
  const int channels = in.shape(1);
  JFW_REFUSE_UNLESS(mul.count() == channels && add.count() == channels)
      << where(lp) << ": multiplier and addend do not fit " << channels << " channels";
  JFW_REFUSE_UNLESS(static_cast<int>(shifts.size()) >= channels)
      << where(lp) << ": rshift_per_layer holds " << shifts.size() << " bytes for " << channels
      << " channels";
  const int64_t inner = in.count(2);
  for (int64_t i = 0; i < in.count(); ++i) {
    const int c = static_cast<int>((i / inner) % channels);
    const int r = static_cast<signed char>(shifts[c]);
    const int64_t sum = saturate(
        saturate(read_at(in, i) * read_at(mul, c), DTYPE_INT16) + read_at(add, c), DTYPE_INT16);
    write_at(out, i, r >= 0 ? round_shift(sum, r) : sum * (int64_t(1) << std::min(-r, 31)));
  }
}
}  // namespace

template <typename Dtype>
void BatchNormLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  JFW_REFUSE_UNLESS(this->blobs_.size() == 2)
      << where(lp) << ": the 8-bit form has a bias and a scale";
  scale_bias_fixed(lp, *bottom[0], *top[0], *this->blobs_[1], *this->blobs_[0],
                   lp.batch_norm_param().rshift_per_layer());
}

template <typename Dtype>
void BNLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  scale_bias_fixed(lp, *bottom[0], *top[0], *this->blobs_[0], *this->blobs_[1],
                   lp.bn_param().rshift_per_layer());
}

// As the graph language's operations of the 8-bit Bias: the input times
// mul_branch(0) (an 8-bit scalar) in 16 bits, plus the 16-bit bias, shifted
// right by rshift_branch(0) rounding halves up, saturated to the top's type.
template <typename Dtype>
void BiasLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& in = *bottom[0];
  const Blob<Dtype>& bias = *this->blobs_[0];
  check_integer(lp, in, "input");
  check_integer(lp, *top[0], "output");
  check_integer(lp, bias, "bias");
  check_requant_count(lp, 1);
  const int64_t m = static_cast<int32_t>(lp.mul_branch(0));
  const uint32_t r = lp.rshift_branch(0);
  JFW_REFUSE_UNLESS(m >= -128 && m <= 255)
      << where(lp) << ": multiplier " << m << " is no 8-bit value";
  JFW_REFUSE_UNLESS(r < 32) << where(lp) << ": right shift " << r << " beyond 31";
  const blob_data_type wide = m < 0 || in.fixed_sign_type() ? DTYPE_INT16 : DTYPE_UINT16;
  for (int64_t i = 0; i < in.count(); ++i) {
    const int64_t scaled = saturate(read_at(in, i) * m, wide);
    write_at(*top[0], i,
             round_shift(scaled + read_at(bias, (i / inner_) % extent_), static_cast<int>(r)));
  }
}

template void BatchNormLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void BNLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void BiasLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void ConvolutionLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void IdentityLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void DropoutLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void EltwiseLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void ReLULayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void PoolingLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void InnerProductLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void SoftmaxLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void SigmoidLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void ScaleLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void PReLULayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);

// The symmetric 8-bit transposed convolution: the int32 sum of products
// plus the bias, shifted right by the weight's shift rounding halves up, as
// the chip's convolution engine shifts it. Version 10 sums
// (x - izp)(w - kzp) in int64, adds the 32-bit bias, wraps to 32 bits,
// multiplies by the channel's multiplier, shifts right rounding halves up
// and adds the layer zero point.
template <typename Dtype>
void DeconvolutionLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  const Blob<Dtype>& weight = *this->blobs_[0];
  const Blob<Dtype>* bias = this->bias_term_ ? this->blobs_[1].get() : nullptr;
  check_operands(lp, in, out, weight, bias);
  const bool asymmetric = lp.version() == 10;
  const int oc = out.shape(1);
  const int64_t plane = out.count(2);
  const int64_t izp = asymmetric ? in.zeroPoint() : 0, kzp = asymmetric ? weight.zeroPoint() : 0;
  std::vector<int64_t> acc(static_cast<size_t>(out.count()));
  for (int64_t i = 0; i < out.count(); ++i) acc[i] = bias ? read_at(*bias, (i / plane) % oc) : 0;
  this->for_each_tap(in, out, [&](int64_t x, int64_t k, int64_t y) {
    acc[y] += (read_at(in, x) - izp) * (read_at(weight, k) - kzp);
  });
  if (!asymmetric) {
    const int r = weight.rshiftNum();
    JFW_REFUSE_UNLESS(r >= 0 && r <= 31) << where(lp) << ": right shift " << r << " outside 0..31";
    for (int64_t i = 0; i < out.count(); ++i)
      write_at(out, i, round_shift(static_cast<int32_t>(static_cast<uint32_t>(acc[i])), r));
    return;
  }
  std::vector<int> mul, shift;
  int64_t offset = 0;
  per_channel_requant(lp, oc, &mul, &shift, &offset);
  for (int64_t i = 0; i < out.count(); ++i) {
    const int c = static_cast<int>((i / plane) % oc);
    const int64_t a32 = static_cast<int32_t>(static_cast<uint32_t>(acc[i]));
    write_at(out, i, round_shift(a32 * mul[c], shift[c]) + offset);
  }
}

// Adaptive average pooling of divisible sizes. Windows and strides up to 15
// average the 8-bit sums with the chip's reciprocal (sum * m + 2^(e-1)) >> e;
// larger ones pool in single precision between the two scales: x * input
// scale, the window's sum in row order divided by its size, times
// 1 / output scale, rounded half away from zero.
template <typename Dtype>
void AdaptivePoolingLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  check_integer(lp, in, "input");
  check_integer(lp, out, "output");
  const int h = in.shape(2), w = in.shape(3), ph = out.shape(2), pw = out.shape(3);
  JFW_REFUSE_UNLESS(h % ph == 0 && w % pw == 0)
      << where(lp) << ": " << h << " x " << w << " does not divide into " << ph << " x " << pw;
  const bool global = ph == 1 && pw == 1;
  const int kh = h / ph, kw = w / pw;
  const int sh = global ? 1 : kh, sw = global ? 1 : kw;
  const bool in_float = kh > 15 || kw > 15 || sh > 15 || sw > 15;
  float s_in = 0.0f, s_out = 0.0f;
  if (in_float) {
    JFW_REFUSE_UNLESS(lp.scaleconvertbacktofloat_input_mul_size() > 0 &&
                      lp.scaleconvertbacktofloat_output_mul_size() > 0)
        << where(lp) << ": pooling windows above 15 need both float scales";
    s_in = lp.scaleconvertbacktofloat_input_mul(0);
    s_out = static_cast<float>(1.0 / static_cast<double>(lp.scaleconvertbacktofloat_output_mul(0)));
  }
  const int64_t k = int64_t(kh) * kw;
  int64_t m = 0;
  int e = 0;
  if (!in_float) reciprocal(static_cast<int>(k), &m, &e);
  const int64_t planes = int64_t(in.shape(0)) * in.shape(1);
  for (int64_t plane = 0; plane < planes; ++plane) {
    for (int i = 0; i < ph; ++i) {
      for (int j = 0; j < pw; ++j) {
        int64_t sum = 0;
        float fsum = 0.0f;
        for (int u = i * kh; u < (i + 1) * kh; ++u) {
          for (int v = j * kw; v < (j + 1) * kw; ++v) {
            const int64_t x = read_at(in, (plane * h + u) * w + v);
            sum += x;
            fsum += static_cast<float>(x) * s_in;
          }
        }
        int64_t y = 0;
        if (in_float) {
          const float r = std::round(fsum / static_cast<float>(k) * s_out);
          y = std::isnan(r) ? 0 : saturate_float(r, out.get_blob_dtype());
        } else {
          y = e > 0 ? (sum * m + (int64_t(1) << (e - 1))) >> e : sum;
        }
        write_at(out, (plane * ph + i) * pw + j, y);
      }
    }
  }
}

template void DeconvolutionLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);
template void AdaptivePoolingLayer<float>::Forward_FixPoint(const Blobs&, const Blobs&);

}  // namespace jfw
