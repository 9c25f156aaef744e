// torchvision's CPU kernels of the detection operators, taken from the
// library python3-torchvision installs (it needs no Python).
#ifndef QYNETP_TORCHVISION_VISION_KERNELS_H_
#define QYNETP_TORCHVISION_VISION_KERNELS_H_

#include <ATen/Tensor.h>

#include <cstdint>
#include <tuple>

namespace vision {

using TensorPair = std::tuple<at::Tensor, at::Tensor>;

struct Kernels {
  at::Tensor (*nms)(const at::Tensor&, const at::Tensor&, double);
  at::Tensor (*roi_align)(const at::Tensor&, const at::Tensor&, double, int64_t, int64_t, int64_t,
                          bool);
  TensorPair (*roi_pool)(const at::Tensor&, const at::Tensor&, double, int64_t, int64_t);
  TensorPair (*ps_roi_align)(const at::Tensor&, const at::Tensor&, double, int64_t, int64_t,
                             int64_t);
  TensorPair (*ps_roi_pool)(const at::Tensor&, const at::Tensor&, double, int64_t, int64_t);
  at::Tensor (*deform_conv2d)(const at::Tensor&, const at::Tensor&, const at::Tensor&,
                              const at::Tensor&, const at::Tensor&, int64_t, int64_t, int64_t,
                              int64_t, int64_t, int64_t, int64_t, int64_t, bool);
  int64_t (*cuda_version)();
};

// Loads the kernel library from the path fixed at build time (loading it also
// registers torchvision's own operators). Null, with one logged line, when
// the library or one of its kernels is missing.
const Kernels* loadKernels();

}  // namespace vision

#endif  // QYNETP_TORCHVISION_VISION_KERNELS_H_
