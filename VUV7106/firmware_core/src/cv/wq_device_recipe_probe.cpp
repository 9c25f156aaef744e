// Registered kernel "tpu_recipe_probe": does nothing.
#include "registered_kernels.h"

extern "C" void tpu_recipe_probe(void* param) { (void)param; }

TPU_KERNEL_REGISTER(tpu_recipe_probe)
