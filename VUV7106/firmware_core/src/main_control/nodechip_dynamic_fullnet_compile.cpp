// The dynamic-run entry of the backend: the interpreter of dynamic-run IR is
// not part of this backend yet, so a compile that runs its IR on the C model
// ends here naming the entry, instead of passing unchecked.
#include "backend_7104x_api.h"
#include "kernel_not_built.h"

extern "C" void nodechip_dynamic_fullnet_compile(const void*, uint64_t, int, const uint64_t*,
                                                 const uint64_t*, uint64_t, int,
                                                 const fw_fullnet_tensor_info_t*, int,
                                                 fw_fullnet_tensor_info_t*, cmd_id_node*, void**,
                                                 void**) {
  kernel_not_built(__FILE__, "nodechip_dynamic_fullnet_compile");
}
