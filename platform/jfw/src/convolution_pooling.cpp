// Float forwards of convolution and pooling (2-D, NCHW).
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <initializer_list>

#include "conv_planes.hpp"
#include "float_values.hpp"
#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

// A repeated size field with one value for every axis, or one per axis;
// values past the int range read as -1 (refused by the callers' checks).
int pick(const google::protobuf::RepeatedField<uint32_t>& values, int axis, int fallback) {
  // An empty field gives the fallback and a single value serves every axis. With more values the
  // axis is used as the index directly, so callers bound the field's size first.
  if (values.size() == 0) return fallback;
  const uint32_t v = values.Get(values.size() == 1 ? 0 : axis);
  return v > uint32_t(INT_MAX) ? -1 : static_cast<int>(v);
}

int as_int(uint32_t v) { return v > uint32_t(INT_MAX) ? -1 : static_cast<int>(v); }

// Output extent of a window sweep, or -1 when it does not fit an int.
int64_t sweep(int64_t size, int64_t before, int64_t after, int64_t window, int64_t stride,
              bool ceil_mode) {
  // Size 224 with pads 3 and 3, window 7 and stride 2 has span 223: rounding down gives 111 + 1 =
  // 112, rounding up 112 + 1 = 113. A negative span has to leave early, since -1 / 2 truncates to
  // 0 and would yield one output.
  const int64_t span = size + before + after - window;
  if (span < 0) return -1;
  const int64_t pooled = (ceil_mode ? (span + stride - 1) / stride : span / stride) + 1;
  return pooled > INT_MAX ? -1 : pooled;
}


}  // namespace

// Turns the layer's parameters into the kernel, stride, dilation and pad members that the later
// steps read, and checks channels, groups and the number of blobs. The weight's own shape is left
// to the caller, which knows its layout.
template <typename Dtype>
void BaseConvolutionLayer<Dtype>::SetUpGeometry(const Blobs& bottom) {
  const LayerParameter& lp = this->layer_param_;
  const ConvolutionParameter& p = lp.convolution_param();
  // Batch and channels are the two axes taken off.
  const int axes = bottom[0]->num_axes() - 2;
  JFW_REFUSE_UNLESS(axes == 2 || axes == 3)
      << where(lp) << ": only 4-axis (NCHW) and 5-axis (NCDHW) inputs are computed";
  this->spatial_axes_ = axes;
  if (axes == 3) {
    // One value for every axis, or one per axis (depth, height, width); six
    // pads lead and trail in that order.
    auto fits = [](int n, std::initializer_list<int> sizes) {
      return std::find(sizes.begin(), sizes.end(), n) != sizes.end();
    };
    // The sizes are checked before any pick: with two values, axis 2 would index past the end of
    // the field. The separate height and width fields are refused because they have no depth
    // counterpart here.
    JFW_REFUSE_UNLESS(fits(p.kernel_size_size(), {1, 3}) && fits(p.stride_size(), {0, 1, 3}) &&
                      fits(p.dilation_size(), {0, 1, 3}) && fits(p.pad_size(), {0, 1, 3, 6}) &&
                      !p.has_kernel_h() && !p.has_kernel_w() && !p.has_stride_h() &&
                      !p.has_stride_w() && !p.has_pad_h() && !p.has_pad_w())
        << where(lp) << ": a 3-D layer takes 1 or 3 kernel, stride and dilation values and 1, 3 "
        << "or 6 pads";
    // The fallback of 0 lets a missing kernel size fail the check below, as does the -1 of a value
    // too large for an int.
    this->kernel_d_ = pick(p.kernel_size(), 0, 0);
    this->kernel_h_ = pick(p.kernel_size(), 1, 0);
    this->kernel_w_ = pick(p.kernel_size(), 2, 0);
    JFW_REFUSE_UNLESS(this->kernel_d_ > 0 && this->kernel_h_ > 0 && this->kernel_w_ > 0)
        << where(lp) << ": kernel size missing";
    this->stride_.Reshape({3});
    this->dilation_.Reshape({3});
    this->pad_.Reshape({6});
    int* stride = this->stride_.template mutable_cpu_data<int>();
    int* dilation = this->dilation_.template mutable_cpu_data<int>();
    int* pad = this->pad_.template mutable_cpu_data<int>();
    for (int a = 0; a < 3; ++a) {
      stride[a] = pick(p.stride(), a, 1);
      dilation[a] = pick(p.dilation(), a, 1);
      JFW_REFUSE_UNLESS(stride[a] > 0 && dilation[a] > 0)
          << where(lp) << ": stride and dilation must be positive";
      // Entries 0 to 2 lead and 3 to 5 trail, so six pads 1 2 3 4 5 6 put 2 rows before the height
      // and 5 after it. With one or three values the trailing pad repeats the leading one.
      pad[a] = p.pad_size() == 6 ? as_int(p.pad(a)) : pick(p.pad(), a, 0);
      pad[3 + a] = p.pad_size() == 6 ? as_int(p.pad(3 + a)) : pad[a];
    }
    for (int i = 0; i < 6; ++i) JFW_REFUSE_UNLESS(pad[i] >= 0) << where(lp) << ": pad out of range";
  } else {
    JFW_REFUSE_UNLESS(p.kernel_size_size() <= 2 && p.stride_size() <= 2 && p.dilation_size() <= 2)
        << where(lp) << ": one or two kernel, stride and dilation values are computed";
    JFW_REFUSE_UNLESS(p.pad_size() == 0 || p.pad_size() == 1 || p.pad_size() == 2 ||
                      p.pad_size() == 4)
        << where(lp) << ": 1, 2 or 4 pad values are computed, not " << p.pad_size();
    // The separate height and width fields win over kernel_size. Otherwise a list of 3 and 5 means
    // 3 high and 5 wide, and a single 3 means 3 by 3.
    this->kernel_h_ = p.has_kernel_h() ? as_int(p.kernel_h()) : pick(p.kernel_size(), 0, 0);
    this->kernel_w_ = p.has_kernel_w() ? as_int(p.kernel_w()) : pick(p.kernel_size(), 1, 0);
    JFW_REFUSE_UNLESS(this->kernel_h_ > 0 && this->kernel_w_ > 0)
        << where(lp) << ": kernel size missing";
    this->stride_.Reshape({2});
    int* stride = this->stride_.template mutable_cpu_data<int>();
    stride[0] = p.has_stride_h() ? as_int(p.stride_h()) : pick(p.stride(), 0, 1);
    stride[1] = p.has_stride_w() ? as_int(p.stride_w()) : pick(p.stride(), 1, 1);
    this->dilation_.Reshape({2});
    int* dilation = this->dilation_.template mutable_cpu_data<int>();
    dilation[0] = pick(p.dilation(), 0, 1);
    dilation[1] = pick(p.dilation(), 1, 1);
    JFW_REFUSE_UNLESS(stride[0] > 0 && stride[1] > 0 && dilation[0] > 0 && dilation[1] > 0)
        << where(lp) << ": stride and dilation must be positive";
    this->pad_.Reshape({4});
    int* pad = this->pad_.template mutable_cpu_data<int>();
    // The order is top, left, bottom, right. Four values are taken as they stand, while one or two
    // are mirrored to the opposite sides.
    if (p.pad_size() == 4) {
      for (int i = 0; i < 4; ++i) pad[i] = as_int(p.pad(i));
    } else {
      // Here the repeated field wins, unlike for kernel and stride: pad_h and pad_w are read only
      // when pad is empty.
      const int ph = p.pad_size() ? pick(p.pad(), 0, 0) : as_int(p.pad_h());
      const int pw = p.pad_size() ? pick(p.pad(), 1, 0) : as_int(p.pad_w());
      pad[0] = pad[2] = ph;
      pad[1] = pad[3] = pw;
    }
    JFW_REFUSE_UNLESS(pad[0] >= 0 && pad[1] >= 0 && pad[2] >= 0 && pad[3] >= 0)
        << where(lp) << ": pad out of range";
  }
  this->num_output_ = static_cast<int>(p.num_output());
  this->group_ = static_cast<int>(p.group());
  this->bias_term_ = p.bias_term();
  const int channels = bottom[0]->shape(1);
  // The group count is tested for being positive before the remainders, which would otherwise
  // divide by zero.
  JFW_REFUSE_UNLESS(this->num_output_ > 0 && this->group_ > 0 && channels % this->group_ == 0 &&
                    this->num_output_ % this->group_ == 0)
      << where(lp) << ": " << channels << " input channels and " << this->num_output_
      << " outputs do not split into " << this->group_ << " groups";
  // Blob 0 is the weight and blob 1 the bias. A surplus blob is refused just like a missing one.
  const size_t expected = this->bias_term_ ? 2 : 1;
  JFW_REFUSE_UNLESS(this->blobs_.size() == expected)
      << where(lp) << ": " << this->blobs_.size() << " weight blobs where " << expected
      << " are needed";
  JFW_REFUSE_UNLESS(!this->bias_term_ || this->blobs_[1]->count() == this->num_output_)
      << where(lp) << ": bias of " << this->blobs_[1]->count() << " values for "
      << this->num_output_ << " outputs";
}

// SetUpGeometry has to run first, since the expected weight shape is built from the members it
// fills. With 32 input channels, 64 outputs, 4 groups and a 3 by 3 kernel the shape is 64, 8, 3,
// 3: each output sees only its own group's channels.
template <typename Dtype>
void ConvolutionLayer<Dtype>::LayerSetUp(const Blobs& bottom, const Blobs& top) {
  this->SetUpGeometry(bottom);
  const LayerParameter& lp = this->layer_param_;
  const int channels = bottom[0]->shape(1);
  std::vector<int> weight_shape{this->num_output_, channels / this->group_, this->kernel_h_,
                                this->kernel_w_};
  // Depth goes in front of the height, giving outputs, channels per group, depth, height, width.
  // This is the order in which convolve_planes walks the taps.
  if (this->spatial_axes_ == 3) weight_shape.insert(weight_shape.begin() + 2, this->kernel_d_);
  JFW_REFUSE_UNLESS(this->blobs_[0]->shape() == weight_shape)
      << where(lp) << ": weight shape" << this->blobs_[0]->shape_string()
      << " does not fit the layer";
}

// Sizes the output from the input's current extents and the stored window, so it can follow a
// change of input size without a new setup.
template <typename Dtype>
void ConvolutionLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const typename BaseConvolutionLayer<Dtype>::Window win = this->window();
  int64_t x[3];
  this->spatial(*bottom[0], x);
  std::vector<int> shape{bottom[0]->shape(0), this->num_output_};
  // The arrays always have three slots with depth first, so a 2-D layer starts at slot 1 and its
  // output shape gets no depth axis.
  for (int a = 3 - this->spatial_axes_; a < 3; ++a) {
    // A dilated kernel covers dilation * (kernel - 1) + 1 inputs: 3 taps at dilation 2 span 5, so
    // an input of 7 without pads at stride 1 gives 3 outputs. Convolution always rounds down.
    const int64_t extent = sweep(x[a], win.lead[a], win.trail[a],
                                 int64_t(win.dilation[a]) * (win.kernel[a] - 1) + 1,
                                 win.stride[a], false);
    // This also catches an extent too large for an int, for which sweep returns -1 as well.
    JFW_REFUSE_UNLESS(extent > 0) << where(this->layer_param_)
                                  << ": the kernel does not fit the input";
    shape.push_back(int(extent));
  }
  top[0]->Reshape(shape);
}

// Gathers plain float pointers and the geometry, then leaves the arithmetic to convolve_planes.
// The output must already have the size set by Reshape, as its extents are the loop bounds.
template <typename Dtype>
void ConvolutionLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const float* x = bottom[0]->template cpu_data<float>();
  // These buffers are handed to float_values and live to the end of the function, so a pointer
  // into them stays valid during the convolution.
  std::vector<float> half_weight, half_bias;
  const float* weight = float_values(*this->blobs_[0], half_weight);
  const float* bias = this->bias_term_ ? float_values(*this->blobs_[1], half_bias) : nullptr;
  float* y = top[0]->template mutable_cpu_data<float>();
  int64_t xs[3], ys[3];
  this->spatial(*bottom[0], xs);
  this->spatial(*top[0], ys);
  const ConvShape cs = conv_shape(this->window(), xs, ys, bottom[0]->shape(0), bottom[0]->shape(1),
                                  top[0]->shape(1), this->group_);
  // Accumulator and values are both float, so sums build up directly in the accumulator and the 0
  // for channels_per_part is never used. The bias is the starting value, not a final addition,
  // which matters for how the float sum rounds.
  convolve_planes<float>(
      cs, x, weight, 0, [bias](int o) { return bias ? bias[o] : 0.0f; },
      [y](int64_t at, int, float sum) { y[at] = sum; });
}

// Checks the parameters and settles kernel, stride and pads once. Output extents wait for Reshape,
// as they depend on the input size.
template <typename Dtype>
void PoolingLayer<Dtype>::LayerSetUp(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const PoolingParameter& p = lp.pooling_param();
  JFW_REFUSE_UNLESS(bottom[0]->num_axes() == 4)
      << where(lp) << ": only 4-axis (NCHW) inputs are computed";
  JFW_REFUSE_UNLESS(p.pool() == PoolingParameter::MAX || p.pool() == PoolingParameter::AVE)
      << where(lp) << ": pooling method " << p.pool() << " is not computed";
  JFW_REFUSE_UNLESS(p.round_mode() == PoolingParameter::CEIL ||
                    p.round_mode() == PoolingParameter::FLOOR)
      << where(lp) << ": round mode " << p.round_mode() << " is not computed";
  global_ = p.global_pooling();
  if (global_) {
    kernel_h_ = bottom[0]->shape(2);
    kernel_w_ = bottom[0]->shape(3);
  } else {
    // For the kernel the common kernel_size wins over the separate height and width, whereas for
    // stride and pads the separate fields win over the common one.
    kernel_h_ = as_int(p.has_kernel_size() ? p.kernel_size() : p.kernel_h());
    kernel_w_ = as_int(p.has_kernel_size() ? p.kernel_size() : p.kernel_w());
  }
  JFW_REFUSE_UNLESS(kernel_h_ > 0 && kernel_w_ > 0) << where(lp) << ": kernel size missing";
  stride_h_ = as_int(p.has_stride_h() ? p.stride_h() : p.stride());
  stride_w_ = as_int(p.has_stride_w() ? p.stride_w() : p.stride());
  JFW_REFUSE_UNLESS(stride_h_ > 0 && stride_w_ > 0) << where(lp) << ": stride must be positive";
  pad_t_ = as_int(p.has_pad_h() ? p.pad_h() : p.pad());
  pad_l_ = as_int(p.has_pad_w() ? p.pad_w() : p.pad());
  // A trailing pad that is not given copies the leading one, so the leading pads must be resolved
  // first.
  pad_b_ = p.has_pad_h_after() ? as_int(p.pad_h_after()) : pad_t_;
  pad_r_ = p.has_pad_w_after() ? as_int(p.pad_w_after()) : pad_l_;
  // Global pooling drops the pads before the checks below, so a pad given for such a layer has no
  // effect.
  if (global_) pad_t_ = pad_l_ = pad_b_ = pad_r_ = 0;
  JFW_REFUSE_UNLESS(pad_t_ >= 0 && pad_l_ >= 0 && pad_b_ >= 0 && pad_r_ >= 0)
      << where(lp) << ": pad out of range";
  // A leading pad smaller than the kernel makes the first window reach at least one real input
  // element. With kernel 3 and pad 2 it covers positions -2 to 0.
  JFW_REFUSE_UNLESS(pad_t_ < kernel_h_ && pad_l_ < kernel_w_ && pad_b_ < kernel_h_ &&
                    pad_r_ < kernel_w_)
      << where(lp) << ": pads must be smaller than the kernel";
  JFW_REFUSE_UNLESS(top.size() == 1 || (p.pool() == PoolingParameter::MAX && lp.version() == 0))
      << where(lp) << ": only 8-bit max pooling of version 0 has an index output";
}

// A global kernel is taken anew from the input on each call, so the output stays 1 by 1 when the
// input size changes.
template <typename Dtype>
void PoolingLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const int h = bottom[0]->shape(2), w = bottom[0]->shape(3);
  if (global_) {
    kernel_h_ = h;
    kernel_w_ = w;
  }
  const bool ceil_mode = this->layer_param_.pooling_param().round_mode() == PoolingParameter::CEIL;
  auto extent = [ceil_mode](int64_t size, int64_t before, int64_t after, int64_t kernel,
                            int64_t stride) {
    // With size 5, pads 1 and 1, kernel 2 and stride 2, rounding up gives 4 windows. The fourth
    // would start at 3 * 2 = 6 in padded coordinates, which is 5 + 1 and so past the input, and
    // the count drops to 3.
    int64_t pooled = sweep(size, before, after, kernel, stride, ceil_mode);
    // The last window starts inside the input or its leading pad.
    if (pooled > 0 && ceil_mode && (before > 0 || after > 0) &&
        (pooled - 1) * stride >= size + before)
      --pooled;
    return static_cast<int>(pooled);
  };
  pooled_h_ = extent(h, pad_t_, pad_b_, kernel_h_, stride_h_);
  pooled_w_ = extent(w, pad_l_, pad_r_, kernel_w_, stride_w_);
  JFW_REFUSE_UNLESS(pooled_h_ > 0 && pooled_w_ > 0)
      << where(this->layer_param_) << ": the kernel does not fit the input";
  // An index output gets the same shape as the values, which lets Forward_cpu address both with
  // one offset.
  for (Blob<Dtype>* t : top)
    t->Reshape({bottom[0]->shape(0), bottom[0]->shape(1), pooled_h_, pooled_w_});
}

// Visits each output position of each plane, clips its window to the input and reduces what is
// left to a maximum or an average. Relies on the extents stored by Reshape.
template <typename Dtype>
void PoolingLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const int planes = bottom[0]->shape(0) * bottom[0]->shape(1);
  const int h = bottom[0]->shape(2), w = bottom[0]->shape(3);
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  // Null when the layer has a single output, in which case positions are not stored.
  float* index = top.size() > 1 ? top[1]->template mutable_cpu_data<float>() : nullptr;
  const bool is_max = this->layer_param_.pooling_param().pool() == PoolingParameter::MAX;
  const bool exclude_pad = this->layer_param_.pooling_param().avg_pooling_mode();
  for (int plane = 0; plane < planes; ++plane) {
    const float* xp = x + int64_t(plane) * h * w;
    float* yp = y + int64_t(plane) * pooled_h_ * pooled_w_;
    for (int i = 0; i < pooled_h_; ++i) {
      for (int j = 0; j < pooled_w_; ++j) {
        int64_t hs = int64_t(i) * stride_h_ - pad_t_, ws = int64_t(j) * stride_w_ - pad_l_;
        // In ceil mode the last window can run past the trailing pad, so its end is cut there
        // before the divisor is taken.
        int64_t he = std::min<int64_t>(hs + kernel_h_, int64_t(h) + pad_b_);
        int64_t we = std::min<int64_t>(ws + kernel_w_, int64_t(w) + pad_r_);
        // The average divides by the window clipped to the padded input, or
        // with avg_pooling_mode by its elements inside the input.
        double window = double(he - hs) * double(we - ws);
        // This clipping comes after the divisor is computed, so padding still counts in it by
        // default. A 3 by 3 window at a corner with pad 1 covers -1 to 1 on both axes: it sums 4
        // elements and divides by 9, or by 4 when pads are excluded.
        hs = std::max<int64_t>(hs, 0);
        ws = std::max<int64_t>(ws, 0);
        he = std::min<int64_t>(he, h);
        we = std::min<int64_t>(we, w);
        if (exclude_pad) window = double(he - hs) * double(we - ws);
        // The maximum starts from the lowest finite float, not from 0, so that windows of negative
        // values come out right.
        float acc = is_max ? -FLT_MAX : 0.0f;
        // Starts at the window's first element, so the index is defined even if no value exceeds
        // the starting maximum.
        int64_t at = hs * w + ws;
        for (int64_t u = hs; u < he; ++u) {
          for (int64_t v = ws; v < we; ++v) {
            // Compares against the maximum so far and must therefore run before acc is updated.
            // The strict comparison keeps the first of equal values in row order.
            if (is_max && xp[u * w + v] > acc) at = u * w + v;
            acc = is_max ? std::max(acc, xp[u * w + v]) : acc + xp[u * w + v];
          }
        }
        yp[int64_t(i) * pooled_w_ + j] = is_max ? acc : acc / static_cast<float>(window);
        // The stored position counts within one input plane: row 2, column 1 of a plane 4 wide is
        // 9. It does not include the batch or channel.
        if (index != nullptr)
          index[int64_t(plane) * pooled_h_ * pooled_w_ + int64_t(i) * pooled_w_ + j] =
              static_cast<float>(at);
      }
    }
  }
}

// The member templates are defined in this source file, so the float versions are instantiated
// here for other sources to link against.
template class BaseConvolutionLayer<float>;
template class ConvolutionLayer<float>;
template class PoolingLayer<float>;

}  // namespace jfw
