// Global kernels that have no body yet: each ends with a line naming it.
// Every kernel still in the lists of backend_kernels.h has one here.
#include <cstdio>
#include <cstdlib>

#include "backend_assert.h"
#include "backend_kernels.h"
#include "kernel_not_built.h"

void kernel_not_built(const char* source, const char* kernel) {
  backend_assert_fail("ASSERT", source, kernel, 0, "false", "%s is not built in this backend\n",
                      kernel);
}

extern "C" {
#define QY_API_GLOBAL_STAND_IN_(name)                                    \
  void name(const local_tensor_spec*, const local_tensor_spec*, void*) { \
    kernel_not_built(__FILE__, #name);                                   \
  }
#define QY_NODECHIP_STAND_IN_(name, params) \
  void name params { kernel_not_built(__FILE__, #name); }
QY_API_GLOBAL_KERNELS(QY_API_GLOBAL_STAND_IN_)
QY_NODECHIP_GLOBAL_KERNELS(QY_NODECHIP_STAND_IN_)
}
