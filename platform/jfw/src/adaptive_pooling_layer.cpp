// Float forward of adaptive average pooling: output cell (i, j) averages
// rows floor(i*H/ph) .. ceil((i+1)*H/ph) and the like columns.
#include <cstdint>

#include "jfw/layers.hpp"

namespace jfw {

// The pooled sizes become the top's extents and the divisors in Forward_cpu, so zero or negative
// ones must be stopped here.
template <typename Dtype>
void AdaptivePoolingLayer<Dtype>::LayerSetUp(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const AdaptivePoolingParameter& p = lp.adaptive_pooling_param();
  JFW_REFUSE_UNLESS(bottom[0]->num_axes() == 4)
      << describe_layer(lp.name(), lp.type()) << ": only 4-axis (NCHW) inputs are computed";
  JFW_REFUSE_UNLESS(p.pooled_h() > 0 && p.pooled_w() > 0)
      << describe_layer(lp.name(), lp.type()) << ": pooled size " << p.pooled_h() << " x "
      << p.pooled_w() << " is not positive";
}

// Batch and channel extents are kept; the spatial ones come from the parameters alone, whatever
// the input's size.
template <typename Dtype>
void AdaptivePoolingLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const AdaptivePoolingParameter& p = this->layer_param_.adaptive_pooling_param();
  top[0]->Reshape({bottom[0]->shape(0), bottom[0]->shape(1), p.pooled_h(), p.pooled_w()});
}

// Batch and channel are merged into one plane index, since each plane is pooled independently.
template <typename Dtype>
void AdaptivePoolingLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const int64_t planes = int64_t(bottom[0]->shape(0)) * bottom[0]->shape(1);
  const int64_t h = bottom[0]->shape(2), w = bottom[0]->shape(3);
  const int64_t ph = top[0]->shape(2), pw = top[0]->shape(3);
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int64_t plane = 0; plane < planes; ++plane) {
    for (int64_t i = 0; i < ph; ++i) {
      // Adding ph - 1 before dividing rounds the exclusive end up. With h = 5 and ph = 3 the
      // windows are rows 0-1, 1-3 and 3-4, so neighbours can overlap.
      const int64_t h0 = i * h / ph, h1 = ((i + 1) * h + ph - 1) / ph;
      for (int64_t j = 0; j < pw; ++j) {
        // If the output is wider than the input, columns repeat: w = 2 and pw = 4 read columns 0,
        // 0, 1, 1.
        const int64_t w0 = j * w / pw, w1 = ((j + 1) * w + pw - 1) / pw;
        float sum = 0.0f;
        for (int64_t u = h0; u < h1; ++u) {
          for (int64_t v = w0; v < w1; ++v) sum += x[(plane * h + u) * w + v];
        }
        // Windows can differ in size, so each sum is divided by its own cell count.
        y[(plane * ph + i) * pw + j] = sum / static_cast<float>((h1 - h0) * (w1 - w0));
      }
    }
  }
}

template class AdaptivePoolingLayer<float>;

}  // namespace jfw
