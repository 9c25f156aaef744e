// Float forward of the transposed convolution (2-D, NCHW): every input
// element scatters its kernel-weighted copies into the output.
#include <cstdint>
#include <vector>

#include "jfw/layers.hpp"

namespace jfw {

template <typename Dtype>
void DeconvolutionLayer<Dtype>::LayerSetUp(const Blobs& bottom, const Blobs& top) {
  this->SetUpGeometry(bottom);
  const LayerParameter& lp = this->layer_param_;
  const std::vector<int> weight_shape{bottom[0]->shape(1), this->num_output_ / this->group_,
                                      this->kernel_h_, this->kernel_w_};
  JFW_CHECK(this->blobs_[0]->shape() == weight_shape)
      << describe_layer(lp.name(), lp.type()) << ": weight shape" << this->blobs_[0]->shape_string()
      << " does not fit the layer";
}

template <typename Dtype>
void DeconvolutionLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const int* stride = this->stride_.template cpu_data<int>();
  const int* dilation = this->dilation_.template cpu_data<int>();
  const int* pad = this->pad_.template cpu_data<int>();
  auto extent = [](int64_t in, int64_t s, int64_t d, int64_t k, int64_t before, int64_t after) {
    return (in - 1) * s + d * (k - 1) + 1 - before - after;
  };
  const int64_t oh =
      extent(bottom[0]->shape(2), stride[0], dilation[0], this->kernel_h_, pad[0], pad[2]);
  const int64_t ow =
      extent(bottom[0]->shape(3), stride[1], dilation[1], this->kernel_w_, pad[1], pad[3]);
  JFW_CHECK(oh > 0 && ow > 0 && oh <= INT32_MAX && ow <= INT32_MAX)
      << describe_layer(this->layer_param_.name(), this->layer_param_.type())
      << ": the pads leave no output";
  top[0]->Reshape({bottom[0]->shape(0), this->num_output_, int(oh), int(ow)});
}

template <typename Dtype>
void DeconvolutionLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const float* x = bottom[0]->template cpu_data<float>();
  const float* weight = this->blobs_[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  const int64_t plane = int64_t(top[0]->shape(2)) * top[0]->shape(3);
  const int oc = top[0]->shape(1);
  const float* bias = this->bias_term_ ? this->blobs_[1]->template cpu_data<float>() : nullptr;
  for (int64_t i = 0; i < top[0]->count(); ++i) y[i] = bias ? bias[(i / plane) % oc] : 0.0f;
  this->for_each_tap(*bottom[0], *top[0],
                     [&](int64_t in, int64_t k, int64_t out) { y[out] += x[in] * weight[k]; });
}

template class DeconvolutionLayer<float>;

}  // namespace jfw
