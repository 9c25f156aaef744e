// The float forward of PReLU; its 8-bit forward is with the other
// fixed-point forwards.
#include "jfw/layers.hpp"

namespace jfw {

// Passes positive inputs through and multiplies the others by a learned slope, one for the whole
// blob or one per channel. Reshape checks the slope count and stores channels_ and inner_, which
// Forward_cpu needs to find the slope of an element, so Reshape has to run first.
template <typename Dtype>
void PReLULayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const std::string where = describe_layer(lp.name(), lp.type());
  JFW_REFUSE_UNLESS(!this->blobs_.empty()) << where << ": no slope blob";
  const bool shared = lp.prelu_param().channel_shared();
  JFW_REFUSE_UNLESS(shared || bottom[0]->num_axes() >= 2)
      << where << ": per-channel slopes need an input of two axes or more";
  channels_ = shared ? 1 : bottom[0]->shape(1);
  inner_ = shared ? 1 : bottom[0]->count(2);
  JFW_REFUSE_UNLESS(this->blobs_[0]->count() == channels_)
      << where << ": " << this->blobs_[0]->count() << " slopes where " << channels_
      << " are needed";
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

template <typename Dtype>
void PReLULayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  JFW_REFUSE_UNLESS(this->blobs_[0]->get_blob_dtype() == DTYPE_FP32)
      << describe_layer(lp.name(), lp.type()) << ": the float forward needs float slopes";
  const float* slope = this->blobs_[0]->template cpu_data<float>();
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int64_t i = 0; i < bottom[0]->count(); ++i) {
    // With shape {2,3,4}, channels_ is 3 and inner_ is 4, so element 17 gives 17 / 4 = 4 and 4 % 3
    // = 1, the slope of channel 1. A shared slope sets both to 1, and the index is then 0.
    const float s = slope[(i / inner_) % channels_];
    y[i] = x[i] > 0.0f ? x[i] : x[i] * s;
  }
}

template class PReLULayer<float>;

}  // namespace jfw
