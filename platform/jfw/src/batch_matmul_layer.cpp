// Batched matrix product of two operands (bottoms, or the stored blob 0 in
// the places `input_is_blob` marks) with an optional bias (blob 1 when the
// layer holds exactly two blobs): float, and the 8-bit form that sums into
// 32 bits and requantises once per layer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fixpoint_values.hpp"
#include "float_values.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

// The shape with leading 1s up to `rank` axes.
std::vector<int> padded(std::vector<int> shape, int rank) {
  while (static_cast<int>(shape.size()) < rank) shape.insert(shape.begin(), 1);
  return shape;
}

bool is_coefficient(const LayerParameter& lp, int i) {
  return lp.input_is_blob_size() > 0 && lp.input_is_blob(i);
}

}  // namespace

template <typename Dtype>
const Blob<Dtype>* BatchMatmulLayer<Dtype>::operand(const Blobs& bottom, int i) const {
  if (is_coefficient(this->layer_param_, i)) return this->blobs_[0].get();
  const int index = i == 1 && !is_coefficient(this->layer_param_, 0) ? 1 : 0;
  return bottom[index];
}

template <typename Dtype>
void BatchMatmulLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  JFW_REFUSE_UNLESS(lp.input_is_blob_size() == 0 || lp.input_is_blob_size() >= 2)
      << where(lp) << ": " << lp.input_is_blob_size()
      << " input_is_blob entries, one per operand needed";
  const int coefficients = int(is_coefficient(lp, 0)) + int(is_coefficient(lp, 1));
  JFW_REFUSE_UNLESS(static_cast<int>(bottom.size()) == 2 - coefficients)
      << where(lp) << ": " << bottom.size() << " bottoms for " << 2 - coefficients
      << " operands that are not stored";
  JFW_REFUSE_UNLESS(coefficients == 0 || !this->blobs_.empty())
      << where(lp) << ": no stored operand";
  const Blob<Dtype>& a = *operand(bottom, 0);
  const Blob<Dtype>& b = *operand(bottom, 1);
  const int rank = std::max(a.num_axes(), b.num_axes());
  // Without `input_is_blob` both operands take leading 1s; with it only a
  // stored operand does.
  const bool expand = lp.input_is_blob_size() == 0;
  left_shape_ = expand || is_coefficient(lp, 0) ? padded(a.shape(), rank) : a.shape();
  right_shape_ = expand || is_coefficient(lp, 1) ? padded(b.shape(), rank) : b.shape();
  JFW_REFUSE_UNLESS(left_shape_.size() == right_shape_.size() && rank >= 2 && rank <= 5)
      << where(lp) << ": operands of " << left_shape_.size() << " and " << right_shape_.size()
      << " axes, 2 to 5 alike needed";
  m_ = left_shape_[rank - 2];
  k_ = left_shape_[rank - 1];
  n_ = right_shape_[rank - 1];
  JFW_REFUSE_UNLESS(right_shape_[rank - 2] == k_)
      << where(lp) << ": left operand of " << k_ << " columns, right operand of "
      << right_shape_[rank - 2] << " rows";
  top_shape_.assign(left_shape_.begin(), left_shape_.end());
  for (int i = 0; i < rank - 2; ++i) {
    const int l = left_shape_[i], r = right_shape_[i];
    JFW_REFUSE_UNLESS(l == r || l == 1 || r == 1) << where(lp) << ": batch axis " << i << " of "
                                                  << l << " and " << r << " does not broadcast";
    top_shape_[i] = std::max(l, r);
  }
  top_shape_[rank - 1] = n_;
  JFW_REFUSE_UNLESS(this->blobs_.size() != 2 || this->blobs_[1]->count() == n_)
      << where(lp) << ": bias of " << this->blobs_[1]->count() << " values for " << n_
      << " columns";
  top[0]->Reshape(top_shape_);
}

template <typename Dtype>
template <typename Start, typename Tap, typename Finish>
void BatchMatmulLayer<Dtype>::for_each_output(Start start, Tap tap, Finish finish) const {
  const int batch_axes = static_cast<int>(top_shape_.size()) - 2;
  int64_t batches = 1;
  for (int i = 0; i < batch_axes; ++i) batches *= top_shape_[i];
  for (int64_t t = 0; t < batches; ++t) {
    // Batch offsets of both operands; an axis of 1 repeats its matrix.
    int64_t rest = t, l_off = 0, r_off = 0, l_stride = 1, r_stride = 1;
    for (int i = batch_axes - 1; i >= 0; --i) {
      const int64_t index = rest % top_shape_[i];
      rest /= top_shape_[i];
      if (left_shape_[i] != 1) l_off += index * l_stride;
      if (right_shape_[i] != 1) r_off += index * r_stride;
      l_stride *= left_shape_[i];
      r_stride *= right_shape_[i];
    }
    for (int m = 0; m < m_; ++m) {
      for (int n = 0; n < n_; ++n) {
        auto acc = start(n);
        for (int k = 0; k < k_; ++k)
          acc = tap(acc, (l_off * m_ + m) * k_ + k, (r_off * k_ + k) * n_ + n);
        finish((t * m_ + m) * n_ + n, acc);
      }
    }
  }
}

template <typename Dtype>
void BatchMatmulLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  // Stored operands and biases of the half road hold halves.
  std::vector<float> half_a, half_b, half_bias;
  const float* a = float_values(*operand(bottom, 0), half_a);
  const float* b = float_values(*operand(bottom, 1), half_b);
  const float* bias = this->blobs_.size() == 2 ? float_values(*this->blobs_[1], half_bias) : nullptr;
  float* y = top[0]->template mutable_cpu_data<float>();
  for_each_output([&](int n) { return bias ? bias[n] : 0.0f; },
                  [&](float acc, int64_t l, int64_t r) { return acc + a[l] * b[r]; },
                  [&](int64_t o, float acc) { y[o] = acc; });
}

// The 8-bit form: the products of both 8-bit operands summed with the 32-bit
// bias and wrapped to 32 bits, multiplied by mul_branch(0), shifted right by
// rshift_branch(0) with halves rounded upwards (the shift is held as its
// negation in 8 signed bits, so a negative one is a left shift), plus the
// layer's zero point, saturated to the top's type.
template <typename Dtype>
void BatchMatmulLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& a = *operand(bottom, 0);
  const Blob<Dtype>& b = *operand(bottom, 1);
  Blob<Dtype>& out = *top[0];
  auto bytes = [&](const Blob<Dtype>& blob, const char* what) {
    const blob_data_type t = blob.get_blob_dtype();
    check_integer(lp, blob, what);
    JFW_REFUSE_UNLESS(t == DTYPE_INT8 || t == DTYPE_UINT8)
        << where(lp) << ": the fixed-point forward needs an 8-bit " << what;
    return [&blob, t](int64_t i) -> int64_t {
      return t == DTYPE_INT8 ? blob.template cpu_data<int8_t>()[i]
                             : blob.template cpu_data<uint8_t>()[i];
    };
  };
  const auto l_at = bytes(a, "left operand");
  const auto r_at = bytes(b, "right operand");
  const Blob<Dtype>* bias = this->blobs_.size() == 2 ? this->blobs_[1].get() : nullptr;
  JFW_REFUSE_UNLESS(!bias || bias->get_blob_dtype() == DTYPE_INT32 ||
                    bias->get_blob_dtype() == DTYPE_UINT32)
      << where(lp) << ": the fixed-point forward needs a 32-bit integer bias";
  check_requant_count(lp, 1);
  const blob_data_type ot = out.get_blob_dtype();
  int64_t lo = -128, hi = 127;
  if (ot == DTYPE_UINT8) lo = 0, hi = 255;
  if (ot == DTYPE_INT16) lo = -32768, hi = 32767;
  if (ot == DTYPE_UINT16) lo = 0, hi = 65535;
  JFW_REFUSE_UNLESS(ot == DTYPE_INT8 || ot == DTYPE_UINT8 || ot == DTYPE_INT16 ||
                    ot == DTYPE_UINT16)
      << where(lp) << ": the fixed-point forward needs an 8- or 16-bit top";
  const int64_t mul = static_cast<int32_t>(lp.mul_branch(0));
  const int s = static_cast<int8_t>(static_cast<uint8_t>(0u - lp.rshift_branch(0)));
  JFW_REFUSE_UNLESS(s >= -64 && s <= 31)
      << where(lp) << ": rshift_branch " << lp.rshift_branch(0) << " outside -31..64";
  const int32_t* bias_data = bias ? bias->template cpu_data<int32_t>() : nullptr;
  void* y = out.template mutable_cpu_data<char>();
  for_each_output(
      [&](int n) { return int64_t(bias_data ? bias_data[n] : 0); },
      [&](int64_t acc, int64_t l, int64_t r) { return acc + l_at(l) * r_at(r); },
      [&](int64_t o, int64_t acc) {
        const int64_t a32 = static_cast<int32_t>(static_cast<uint32_t>(acc));
        int64_t v = static_cast<int64_t>(static_cast<uint64_t>(a32) * static_cast<uint64_t>(mul));
        // |v| < 2^62, so the rounding addend cannot overflow; shifts past
        // 63 act as 63, as on the chip's reference.
        const int r = std::min(-s, 63);
        v = s >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(v) << s)
                   : (v + (int64_t(1) << (r - 1))) >> r;
        v = std::min(std::max(v, -(int64_t(1) << 62)), int64_t(1) << 62) + lp.zero_point();
        v = std::min(std::max(v, lo), hi);
        switch (ot) {
          case DTYPE_INT8:
            static_cast<int8_t*>(y)[o] = static_cast<int8_t>(v);
            break;
          case DTYPE_UINT8:
            static_cast<uint8_t*>(y)[o] = static_cast<uint8_t>(v);
            break;
          case DTYPE_INT16:
            static_cast<int16_t*>(y)[o] = static_cast<int16_t>(v);
            break;
          default:
            static_cast<uint16_t*>(y)[o] = static_cast<uint16_t>(v);
            break;
        }
      });
}

template class BatchMatmulLayer<float>;

}  // namespace jfw
