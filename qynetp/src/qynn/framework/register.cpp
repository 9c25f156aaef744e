// Registers torchvision's detection operators for the reference runs, so a
// model that uses them runs whether or not torchvision's Python is loaded.
#include <ATen/core/dispatch/Dispatcher.h>
#include <ATen/core/op_registration/op_registration.h>

#include <string>

#include "torchvision/vision_kernels.h"

namespace qy {

namespace {

// Registering a name twice throws; torchvision's own library, loaded by
// loadKernels, usually registers them all already.
bool registered(const char* name) {
  return c10::Dispatcher::singleton().findSchema({name, ""}).has_value();
}

}  // namespace

class RegisterOperators {
 public:
  RegisterOperators() : registrar_(new c10::RegisterOperators()) {
    c10::RegisterOperators ops;
    const vision::Kernels* k = vision::loadKernels();
    if (k != nullptr) {
      if (!registered("torchvision::nms")) std::move(ops).op("torchvision::nms", k->nms);
      if (!registered("torchvision::roi_align")) {
        std::move(ops).op(
            "torchvision::roi_align(Tensor input, Tensor rois, float spatial_scale, int "
            "pooled_height, int pooled_width, int sampling_ratio, bool aligned) -> Tensor",
            k->roi_align);
      }
      if (!registered("torchvision::roi_pool"))
        std::move(ops).op("torchvision::roi_pool", k->roi_pool);
      if (!registered("torchvision::ps_roi_align"))
        std::move(ops).op("torchvision::ps_roi_align", k->ps_roi_align);
      if (!registered("torchvision::ps_roi_pool"))
        std::move(ops).op("torchvision::ps_roi_pool", k->ps_roi_pool);
      if (!registered("torchvision::deform_conv2d"))
        std::move(ops).op("torchvision::deform_conv2d", k->deform_conv2d);
      if (!registered("torchvision::_cuda_version"))
        std::move(ops).op("torchvision::_cuda_version", k->cuda_version);
    }
    *registrar_ = std::move(ops);
  }
  // The registrations live as long as the process: never freed.
  ~RegisterOperators() {}

 private:
  c10::RegisterOperators* registrar_;
};

static RegisterOperators registry;

}  // namespace qy
