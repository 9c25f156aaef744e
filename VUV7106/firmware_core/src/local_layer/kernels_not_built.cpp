// Local kernels that have no body yet: each ends with a line naming it.
// Every kernel still in the lists of backend_kernels.h has one here.
#include "backend_kernels.h"
#include "kernel_not_built.h"

extern "C" {
#define QY_API_LOCAL_STAND_IN_(name)                                                            \
  void name(const local_sec_info*, const local_tensor_spec*, const local_tensor_spec*, void*) { \
    kernel_not_built(__FILE__, #name);                                                          \
  }
#define QY_NODECHIP_STAND_IN_(name, params) \
  void name params { kernel_not_built(__FILE__, #name); }
QY_API_LOCAL_KERNELS(QY_API_LOCAL_STAND_IN_)
QY_NODECHIP_LOCAL_KERNELS(QY_NODECHIP_STAND_IN_)
}
