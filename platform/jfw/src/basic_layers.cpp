// Float forwards of ReLU, InnerProduct, Eltwise, Softmax, Sigmoid, Concat,
// BatchNorm and Scale.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "jfw/fp16.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

template <typename Dtype>
void ReLULayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

// One of the two terms is zero for each finite input, so no branch on the sign is needed: with
// slope 0.1, -2 gives 0 + 0.1 * -2 = -0.2.
template <typename Dtype>
void ReLULayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ReLUParameter& p = lp.relu_param();
  // A version-20 layer of the float road multiplies by the half nearest to
  // the slope, as the chip's half multiplication does (the product rounded
  // once to half is the half product). The upper limit needs no rounding:
  // rounding is monotone, so the minimum rounded to half is the minimum of
  // the halves.
  const bool half = lp.version() == LayerParameter::VERSION_20 && lp.forward_with_float() &&
                    !lp.is_shape_layer();
  // The slope goes to half precision and back, so the loop stays in float but multiplies by the
  // rounded value: 0.1 becomes about 0.099976.
  const float slope =
      half ? jfwtpu::to<float>(jfwtpu::to<float>(p.negative_slope(), 0)) : p.negative_slope();
  // The limit counts only when the field is set in the model; otherwise its default value would
  // clip the output.
  const bool limited = p.has_upper_limit();
  const float upper = p.upper_limit();
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int64_t i = 0; i < bottom[0]->count(); ++i) {
    float v = std::max(x[i], 0.0f) + slope * std::min(x[i], 0.0f);
    if (limited) v = std::min(v, upper);
    y[i] = v;
  }
}

// The axes before `axis` become m_ independent rows and the remaining ones are flattened into k_
// inputs. A 2x3x4x5 bottom with axis 1 and 10 outputs gives m_ = 2, k_ = 60 and a 2x10 top.
// Forward_cpu depends on the sizes set here, so this must run first.
template <typename Dtype>
void InnerProductLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const InnerProductParameter& p = lp.inner_product_param();
  const int axis = bottom[0]->CanonicalAxisIndex(p.axis());
  // num_output is unsigned; a value above INT_MAX would not fit the int it is cast to below.
  JFW_REFUSE_UNLESS(p.num_output() <= uint32_t(INT_MAX))
      << where(lp) << ": num_output out of range";
  n_ = static_cast<int>(p.num_output());
  k_ = bottom[0]->count(axis);
  m_ = bottom[0]->count(0, axis);
  // The blob count must match exactly, which makes the indexing of blobs_[0] and, with a bias,
  // blobs_[1] valid below.
  const size_t expected = p.bias_term() ? 2 : 1;
  JFW_REFUSE_UNLESS(this->blobs_.size() == expected)
      << where(lp) << ": " << this->blobs_.size() << " weight blobs where " << expected
      << " are needed";
  // Weights are stored outputs by inputs, or inputs by outputs when `transpose` is set. The whole
  // shape is compared, because a total of n_ * k_ values would not tell the two layouts apart.
  const std::vector<int> weight_shape = p.transpose() ? std::vector<int>{k_, n_} : std::vector<int>{n_, k_};
  JFW_REFUSE_UNLESS(n_ > 0 && this->blobs_[0]->shape() == weight_shape)
      << where(lp) << ": weight shape" << this->blobs_[0]->shape_string() << " does not fit " << k_
      << " inputs and " << n_ << " outputs";
  // The bias blob is looked at only when the layer has one, as blobs_[1] does not exist otherwise.
  JFW_REFUSE_UNLESS(!p.bias_term() || this->blobs_[1]->count() == n_)
      << where(lp) << ": bias of " << this->blobs_[1]->count() << " values for " << n_
      << " outputs";
  std::vector<int> shape(bottom[0]->shape().begin(), bottom[0]->shape().begin() + axis);
  shape.push_back(n_);
  top[0]->Reshape(shape);
}

// Each output is the dot product of one input row with one output's weights, summed in input
// order. Float addition depends on order, so rearranging the loop can change the last bits.
template <typename Dtype>
void InnerProductLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const InnerProductParameter& p = this->layer_param_.inner_product_param();
  const float* x = bottom[0]->template cpu_data<float>();
  const float* weight = this->blobs_[0]->template cpu_data<float>();
  const float* bias = p.bias_term() ? this->blobs_[1]->template cpu_data<float>() : nullptr;
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int i = 0; i < m_; ++i) {
    for (int o = 0; o < n_; ++o) {
      float sum = 0.0f;
      for (int k = 0; k < k_; ++k) {
        // For output 1 and input 2 with 3 outputs and 4 inputs, the transposed layout reads
        // weight[2 * 3 + 1] = weight[7] and the plain one weight[1 * 4 + 2] = weight[6].
        const float wv = p.transpose() ? weight[int64_t(k) * n_ + o] : weight[int64_t(o) * k_ + k];
        sum += x[int64_t(i) * k_ + k] * wv;
      }
      y[int64_t(i) * n_ + o] = bias ? sum + bias[o] : sum;
    }
  }
}

// Bottoms are not broadcast: every one needs exactly the shape of bottom 0, which lets Forward_cpu
// walk them all with a single index.
template <typename Dtype>
void EltwiseLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  for (size_t i = 1; i < bottom.size(); ++i) {
    JFW_REFUSE_UNLESS(bottom[i]->shape() == bottom[0]->shape())
        << where(this->layer_param_) << ": bottom " << i << bottom[i]->shape_string()
        << " differs from bottom 0" << bottom[0]->shape_string();
  }
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

template <typename Dtype>
void EltwiseLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const int64_t count = top[0]->count();
  const LayerParameter& lp = this->layer_param_;
  const auto op = lp.eltwise_param().operation();
  // A version-20 layer of the float road combines the bottoms one by one in
  // half precision, each partial result a half (the last one is rounded
  // when the top is narrowed or requantised).
  const bool half = lp.version() == LayerParameter::VERSION_20 && lp.forward_with_float() &&
                    !lp.is_shape_layer();
  float* y = top[0]->template mutable_cpu_data<float>();
  const float* first = bottom[0]->template cpu_data<float>();
  // Results gather in a separate buffer and reach the top only at the end. The top may be one of
  // the bottoms, and writing to it earlier would destroy values still to be read.
  std::vector<float> acc(first, first + count);
  for (size_t b = 1; b < bottom.size(); ++b) {
    const float* x = bottom[b]->template cpu_data<float>();
    // With three bottoms the result is rounded after the second one but not after the third; with
    // two bottoms nothing is rounded here.
    const bool round = half && b + 1 < bottom.size();
    for (int64_t i = 0; i < count; ++i) {
      if (op == EltwiseParameter::PROD) {
        acc[i] *= x[i];
      } else if (op == EltwiseParameter::SUM) {
        acc[i] += x[i];
      } else {
        // Any operation other than PROD and SUM ends up here as a maximum.
        acc[i] = std::max(acc[i], x[i]);
      }
      if (round) acc[i] = jfwtpu::to<float>(jfwtpu::to<float>(acc[i], 0));
    }
  }
  std::copy(acc.begin(), acc.end(), y);
}

template <typename Dtype>
void SoftmaxLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  // The returned index is dropped; the call serves to have the axis checked at reshape time,
  // before any data is computed.
  bottom[0]->CanonicalAxisIndex(this->layer_param_.softmax_param().axis());
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

// The blob is viewed as outer x channels x inner around the softmax axis, so the values of one
// distribution lie `inner` apart. A 2x3x4 bottom with axis 1 gives 2 x 3 x 4, and 8 separate
// distributions of 3 values.
template <typename Dtype>
void SoftmaxLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const SoftmaxParameter& p = this->layer_param_.softmax_param();
  const int axis = bottom[0]->CanonicalAxisIndex(p.axis());
  const int outer = bottom[0]->count(0, axis), channels = bottom[0]->shape(axis);
  const int inner = bottom[0]->count(axis + 1);
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int o = 0; o < outer; ++o) {
    for (int i = 0; i < inner; ++i) {
      const int64_t base = int64_t(o) * channels * inner + i;
      float peak = -FLT_MAX;
      // Subtracting the peak leaves the result unchanged but keeps every exponent at or below
      // zero, so exp cannot overflow. Two inputs of 1000 give exp(0) / 2 = 0.5 each, where
      // exp(1000) would be infinite. For finite inputs the sum is then at least 1, so dividing by
      // it and taking its logarithm are well defined.
      for (int c = 0; c < channels; ++c) peak = std::max(peak, x[base + int64_t(c) * inner]);
      float sum = 0.0f;
      for (int c = 0; c < channels; ++c) sum += std::exp(x[base + int64_t(c) * inner] - peak);
      for (int c = 0; c < channels; ++c) {
        const float shifted = x[base + int64_t(c) * inner] - peak;
        // The log form subtracts log(sum) instead of taking the logarithm of the quotient: at a
        // shifted value of -200 exp underflows to 0 in float, whose logarithm would be minus
        // infinity. Peak and sum are complete before the first write, so running in place works.
        y[base + int64_t(c) * inner] = p.log() ? shifted - std::log(sum) : std::exp(shifted) / sum;
      }
    }
  }
}

template <typename Dtype>
void SigmoidLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

// For a very negative x the exponential overflows to infinity and the quotient becomes 0, the
// right limit.
template <typename Dtype>
void SigmoidLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int64_t i = 0; i < bottom[0]->count(); ++i) y[i] = 1.0f / (1.0f + std::exp(-x[i]));
}

// Pass-through layers: top i takes bottom i's shape and values.
#define JFW_DEFINE_PASS_THROUGH_LAYER(T)                                                 \
  template <typename Dtype>                                                            \
  void T##Layer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {               \
    for (size_t i = 0; i < bottom.size(); ++i) {                                       \
      if (top[i] != bottom[i]) top[i]->ReshapeLike(*bottom[i]);                        \
    }                                                                                  \
  }                                                                                    \
  template <typename Dtype>                                                            \
  void T##Layer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {           \
    for (size_t i = 0; i < bottom.size(); ++i) {                                       \
      if (top[i] == bottom[i]) continue;                                               \
      const float* x = bottom[i]->template cpu_data<float>();                          \
      std::copy(x, x + bottom[i]->count(), top[i]->template mutable_cpu_data<float>()); \
    }                                                                                  \
  }                                                                                    \
  template class T##Layer<float>;
// Dropout gets the same body as Identity: values pass unchanged, with nothing dropped or rescaled.
// A top that shares its bottom's blob is skipped, as it already holds the result. The macro also
// instantiates the float version, so these two are absent from the list at the end.
JFW_DEFINE_PASS_THROUGH_LAYER(Identity)
JFW_DEFINE_PASS_THROUGH_LAYER(Dropout)
#undef JFW_DEFINE_PASS_THROUGH_LAYER

template <typename Dtype>
void ConcatLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const ConcatParameter& p = this->layer_param_.concat_param();
  // When concat_dim is set it wins over axis. The resolved index is kept in axis_, which
  // Forward_cpu uses to split the blobs.
  axis_ = bottom[0]->CanonicalAxisIndex(p.has_concat_dim() ? int(p.concat_dim()) : p.axis());
  std::vector<int> shape = bottom[0]->shape();
  for (size_t i = 1; i < bottom.size(); ++i) {
    // Ranks are compared before the extents, because the loop below indexes every bottom with
    // bottom 0's axes.
    JFW_REFUSE_UNLESS(bottom[i]->num_axes() == bottom[0]->num_axes())
        << where(this->layer_param_) << ": bottoms of different ranks";
    for (int a = 0; a < bottom[0]->num_axes(); ++a) {
      if (a == axis_) continue;
      JFW_REFUSE_UNLESS(bottom[i]->shape(a) == shape[a])
          << where(this->layer_param_) << ": bottom " << i << bottom[i]->shape_string()
          << " does not fit bottom 0" << bottom[0]->shape_string();
    }
    // Summed in 64 bits, so that two large int extents cannot overflow before the comparison with
    // INT_MAX.
    const int64_t extent = int64_t(shape[axis_]) + bottom[i]->shape(axis_);
    JFW_REFUSE_UNLESS(extent <= INT_MAX)
        << where(this->layer_param_) << ": concatenated extent out of range";
    // Only the extent along axis_ grows, and the others stay those of bottom 0: joining 2x3x4 and
    // 2x5x4 along axis 1 gives 2x8x4.
    shape[axis_] = static_cast<int>(extent);
  }
  top[0]->Reshape(shape);
}

template <typename Dtype>
void ConcatLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  float* y = top[0]->template mutable_cpu_data<float>();
  const int outer = top[0]->count(0, axis_), inner = top[0]->count(axis_ + 1);
  const int top_axis = top[0]->shape(axis_);
  // Counts positions along the concat axis already taken by earlier bottoms, not single values.
  int offset = 0;
  for (const auto* b : bottom) {
    const float* x = b->template cpu_data<float>();
    const int extent = b->shape(axis_);
    for (int o = 0; o < outer; ++o) {
      // For each outer index one contiguous run of extent * inner values is copied. Joining 2x3x4
      // and 2x5x4 along axis 1, the second bottom at o = 1 copies values 20 to 39 to the top from
      // (1 * 8 + 3) * 4 = 44 on.
      std::copy(x + int64_t(o) * extent * inner, x + int64_t(o + 1) * extent * inner,
                y + (int64_t(o) * top_axis + offset) * inner);
    }
    offset += extent;
  }
}

// Stored statistics: mean, variance and their common scale factor.
template <typename Dtype>
void BatchNormLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  JFW_REFUSE_UNLESS(bottom[0]->num_axes() >= 2) << where(lp) << ": input needs a channel axis";
  const int channels = bottom[0]->shape(1);
  // The 8-bit form holds a 16-bit bias and an 8-bit scale per channel.
  const bool fixed = this->blobs_.size() == 2 && this->blobs_[0]->get_blob_dtype() == DTYPE_INT16;
  // The third blob is inspected only when the 8-bit form is ruled out, since that form has just
  // two. The size test comes first for the same reason, guarding each index that follows.
  JFW_REFUSE_UNLESS((this->blobs_.size() == 3 || fixed) && this->blobs_[0]->count() == channels &&
                    this->blobs_[1]->count() == channels &&
                    (fixed || this->blobs_[2]->count() == 1))
      << where(lp) << ": mean, variance and scale factor blobs do not fit " << channels
      << " channels";
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

template <typename Dtype>
void BatchNormLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  // Reshape accepts the two-blob form as well, so it has to be turned away here before blobs_[2]
  // is read.
  JFW_REFUSE_UNLESS(this->blobs_.size() == 3)
      << where(this->layer_param_) << ": the 8-bit bias and scale have no float forward";
  const float eps = this->layer_param_.batch_norm_param().eps();
  const int n = bottom[0]->shape(0), channels = bottom[0]->shape(1);
  const int inner = bottom[0]->count(2);
  const float factor = this->blobs_[2]->template cpu_data<float>()[0];
  // The stored mean and variance are sums to be divided by the factor. A factor of zero gives
  // scale 0 instead of a division by zero, so mean and variance both count as 0 and the output is
  // x / sqrt(eps).
  const float scale = factor == 0 ? 0.0f : 1.0f / factor;
  const float* mean = this->blobs_[0]->template cpu_data<float>();
  const float* var = this->blobs_[1]->template cpu_data<float>();
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  // The compiled layer adds -mean and multiplies by the reciprocal root;
  // dividing by the root instead rounds some values the other way.
  for (int c = 0; c < channels; ++c) {
    const float m = mean[c] * scale;
    // With factor 2, mean 4 and variance 8, m is 2 and, ignoring eps, r is 1 / sqrt(4) = 0.5. A
    // positive eps keeps the root away from zero for a channel with no variance.
    const float r = 1.0f / std::sqrt(var[c] * scale + eps);
    for (int b = 0; b < n; ++b) {
      const int64_t base = (int64_t(b) * channels + c) * inner;
      for (int i = 0; i < inner; ++i) y[base + i] = (x[base + i] - m) * r;
    }
  }
}

// Scale by a second bottom or by the first weight blob, over the axes from
// `axis` on; the bias is the next weight blob.
template <typename Dtype>
void ScaleLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const ScaleParameter& p = lp.scale_param();
  axis_ = bottom[0]->CanonicalAxisIndex(p.axis());
  const bool from_bottom = bottom.size() == 2;
  // The scale blob is counted only when the scale does not come from a second bottom: with a bias,
  // that makes one blob for two bottoms and two blobs for a single one.
  const size_t expected = (from_bottom ? 0 : 1) + (p.bias_term() ? 1 : 0);
  // A layer scaled by its second bottom may still carry its own (unused)
  // scale blob ahead of the bias.
  const bool unused_scale = from_bottom && this->blobs_.size() == expected + 1;
  JFW_REFUSE_UNLESS(this->blobs_.size() == expected || unused_scale)
      << where(lp) << ": " << this->blobs_.size() << " weight blobs where " << expected
      << " are needed";
  const std::vector<int>& scale_shape = from_bottom ? bottom[1]->shape() : this->blobs_[0]->shape();
  // A negative num_axes means every axis from axis_ to the last. Zero is allowed too and calls for
  // a scale with an empty shape, that is, a single factor for the whole input.
  const int axes = p.num_axes() < 0 ? bottom[0]->num_axes() - axis_ : p.num_axes();
  // The range test comes first because the iterators below would run past the shape's end
  // otherwise. For a 2x3x4x5 input with axis 1 and num_axes 2 the scale must be exactly 3x4, which
  // gives outer_ = 2, channels_ = 12 and inner_ = 5.
  JFW_REFUSE_UNLESS(axes >= 0 && axes <= bottom[0]->num_axes() - axis_ &&
                    std::vector<int>(bottom[0]->shape().begin() + axis_,
                                     bottom[0]->shape().begin() + axis_ + axes) == scale_shape)
      << where(lp) << ": scale shape does not match the input's axes from " << axis_;
  outer_ = bottom[0]->count(0, axis_);
  channels_ = bottom[0]->count(axis_, axis_ + axes);
  inner_ = bottom[0]->count(axis_ + axes);
  if (p.bias_term()) {
    // The bias is taken as the last blob, which holds whether or not an unused scale blob precedes
    // it. It needs one value per scale factor.
    JFW_REFUSE_UNLESS(this->blobs_.back()->count() == channels_)
        << where(lp) << ": bias does not match the scale";
  }
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

// Uses the split that Reshape stored, so a reshape must come before it. scale[c] and bias[c] each
// serve inner_ consecutive values, and the scale must come from the same source that Reshape
// checked: the second bottom if there is one, the first blob otherwise.
template <typename Dtype>
void ScaleLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const bool from_bottom = bottom.size() == 2;
  const float* scale = from_bottom ? bottom[1]->template cpu_data<float>() : this->blobs_[0]->template cpu_data<float>();
  const float* bias =
      this->layer_param_.scale_param().bias_term() ? this->blobs_.back()->template cpu_data<float>() : nullptr;
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int o = 0; o < outer_; ++o) {
    for (int c = 0; c < channels_; ++c) {
      const int64_t base = (int64_t(o) * channels_ + c) * inner_;
      for (int i = 0; i < inner_; ++i) {
        const float v = x[base + i] * scale[c];
        y[base + i] = bias ? v + bias[c] : v;
      }
    }
  }
}

// The member templates are defined in this source file, so other translation units can link only
// to the types instantiated here; another Dtype needs its own lines.
template class ReLULayer<float>;
template class InnerProductLayer<float>;
template class EltwiseLayer<float>;
template class SoftmaxLayer<float>;
template class SigmoidLayer<float>;
template class ConcatLayer<float>;
template class BatchNormLayer<float>;
template class ScaleLayer<float>;

}  // namespace jfw
