/*
 * Opens the library at the build-time path, looks up its kernels by mangled name and hands them
 * out as one table of function pointers. The work runs on the first call of loadKernels. Later
 * calls return the same table, or the same null after a failure, without trying again.
 */
#include "torchvision/vision_kernels.h"

#include <dlfcn.h>
#include <glog/logging.h>

namespace vision {

namespace {


template <typename F>
void set_slot(Kernels& k, F Kernels::*member, void* address) {
  k.*member = reinterpret_cast<F>(address);
}

}  // namespace

const Kernels* loadKernels() {
  static const Kernels* loaded = [] () -> const Kernels* {
    const char* path = QYNETP_TORCHVISION_LIBRARY;
    if (path[0] == '\0') {
      LOG(WARNING) << "torchvision's kernel library was not found at build time: "
                      "detection operators cannot be run";
      return nullptr;
    }
    // Kept loaded for the life of the process: its operators stay registered.
    void* lib = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) {
      LOG(WARNING) << "cannot load torchvision's kernel library " << path << ": " << dlerror();
      return nullptr;
    }
    // Static, so the pointer returned below outlives this lambda.
    static Kernels k{};
    bool ok = true;
    auto bind = [&](auto member, const char* mangled) {
      void* address = dlsym(lib, mangled);
      if (address == nullptr) {
        LOG(WARNING) << "torchvision's kernel library " << path << " lacks " << mangled;
        ok = false;
        return;
      }
      set_slot(k, member, address);
    };
    // The cast in set_slot checks nothing, so each name must agree with its field's signature in
    // Kernels: the ending dlllb of roi_align is a double, three int64_t and a bool.
    bind(&Kernels::nms, "_ZN6vision3ops3nmsERKN2at6TensorES4_d");
    bind(&Kernels::roi_align, "_ZN6vision3ops9roi_alignERKN2at6TensorES4_dlllb");
    bind(&Kernels::roi_pool, "_ZN6vision3ops8roi_poolERKN2at6TensorES4_dll");
    bind(&Kernels::ps_roi_align, "_ZN6vision3ops12ps_roi_alignERKN2at6TensorES4_dlll");
    bind(&Kernels::ps_roi_pool, "_ZN6vision3ops11ps_roi_poolERKN2at6TensorES4_dll");
    bind(&Kernels::deform_conv2d,
         "_ZN6vision3ops13deform_conv2dERKN2at6TensorES4_S4_S4_S4_llllllllb");
    bind(&Kernels::cuda_version, "_ZN6vision12cuda_versionEv");
    // One missing kernel rejects the whole table, so a non-null result has every field set.
    return ok ? &k : nullptr;
  }();
  return loaded;
}

}  // namespace vision
