// The answer to "is this kernel built?": the kernels still in the lists of
// backend_kernels.h are the ones with stand-ins only, so a kernel that gets
// its body (and leaves its list) is answered as built with no change here.
#include <cstring>

#include "backend_7104x_api.h"
#include "backend_kernels.h"

namespace {

#define QY_KERNEL_NAME_(name) #name,
#define QY_NODECHIP_KERNEL_NAME_(name, params) #name,
// clang-format off
const char* const kStandIns[] = {
    QY_API_GLOBAL_KERNELS(QY_KERNEL_NAME_)
    QY_API_LOCAL_KERNELS(QY_KERNEL_NAME_)
    QY_NODECHIP_GLOBAL_KERNELS(QY_NODECHIP_KERNEL_NAME_)
    QY_NODECHIP_LOCAL_KERNELS(QY_NODECHIP_KERNEL_NAME_)
    nullptr};  // keeps the array valid once every list is empty
// clang-format on
#undef QY_KERNEL_NAME_
#undef QY_NODECHIP_KERNEL_NAME_

}  // namespace

extern "C" int backend_kernel_not_built(const char* kernel) {
  if (kernel == nullptr) return 0;
  for (const char* name : kStandIns) {
    if (name != nullptr && std::strcmp(name, kernel) == 0) return 1;
  }
  return 0;
}
