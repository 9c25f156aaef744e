// Registers two kernels while it is being loaded. Each kernel writes a marker
// into its parameter block so a caller can tell which library answered.
#include "tpu_kernel.h"

namespace {

void plugin_shadow_kernel(void* param) { *static_cast<int*>(param) = 0x9106; }
void plugin_only_kernel(void* param) { *static_cast<int*>(param) = 0x9107; }

__attribute__((constructor)) void register_plugin_kernels() {
  tpu_register_kernel_func("shadowed_kernel", plugin_shadow_kernel);
  tpu_register_kernel_func("plugin_only_kernel", plugin_only_kernel);
}

}  // namespace
