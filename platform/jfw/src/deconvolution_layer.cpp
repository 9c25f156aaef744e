// Float forward of the transposed convolution (2-D NCHW or 3-D NCDHW): every input
// element scatters its kernel-weighted copies into the output.
#include <cstdint>
#include <vector>

#include "jfw/layers.hpp"

namespace jfw {

// Checks the weight blob, sizes the output and runs a float transposed convolution. LayerSetUp
// fixes the geometry that Reshape turns into output extents, and Forward_cpu relies on the top
// shaped there. The forward first fills the output with the bias or zero, then for_each_tap
// supplies input, weight and output indices whose products are added in place.
template <typename Dtype>
void DeconvolutionLayer<Dtype>::LayerSetUp(const Blobs& bottom, const Blobs& top) {
  this->SetUpGeometry(bottom);
  const LayerParameter& lp = this->layer_param_;
  std::vector<int> weight_shape{bottom[0]->shape(1), this->num_output_ / this->group_,
                                this->kernel_h_, this->kernel_w_};
  // Depth goes in at index 2, giving input channels, outputs per group, depth, height, width.
  if (this->spatial_axes_ == 3) weight_shape.insert(weight_shape.begin() + 2, this->kernel_d_);
  JFW_REFUSE_UNLESS(this->blobs_[0]->shape() == weight_shape)
      << describe_layer(lp.name(), lp.type()) << ": weight shape" << this->blobs_[0]->shape_string()
      << " does not fit the layer";
}

template <typename Dtype>
void DeconvolutionLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const typename BaseConvolutionLayer<Dtype>::Window win = this->window();
  int64_t x[3];
  this->spatial(*bottom[0], x);
  std::vector<int> shape{bottom[0]->shape(0), this->num_output_};
  // The window arrays hold depth, height, width, so a 2-D layer starts at index 1.
  for (int a = 3 - this->spatial_axes_; a < 3; ++a) {
    // With extent 4, stride 2, kernel 4, dilation 1 and pads of 1 on both sides: 3 * 2 + 1 * 3 + 1
    // - 1 - 1 = 8.
    const int64_t extent = (x[a] - 1) * win.stride[a] +
                           int64_t(win.dilation[a]) * (win.kernel[a] - 1) + 1 - win.lead[a] -
                           win.trail[a];
    JFW_REFUSE_UNLESS(extent > 0 && extent <= INT32_MAX)
        << describe_layer(this->layer_param_.name(), this->layer_param_.type())
        << ": the pads leave no output";
    shape.push_back(int(extent));
  }
  top[0]->Reshape(shape);
}

template <typename Dtype>
void DeconvolutionLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const float* x = bottom[0]->template cpu_data<float>();
  const float* weight = this->blobs_[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  const int64_t plane = top[0]->count(2);
  const int oc = top[0]->shape(1);
  const float* bias = this->bias_term_ ? this->blobs_[1]->template cpu_data<float>() : nullptr;
  // This must precede the taps, which only add. i / plane counts channels across the batch, and %
  // oc turns that into the output channel.
  for (int64_t i = 0; i < top[0]->count(); ++i) y[i] = bias ? bias[(i / plane) % oc] : 0.0f;
  this->for_each_tap(*bottom[0], *top[0],
                     [&](int64_t in, int64_t k, int64_t out) { y[out] += x[in] * weight[k]; });
}

template class DeconvolutionLayer<float>;

}  // namespace jfw
