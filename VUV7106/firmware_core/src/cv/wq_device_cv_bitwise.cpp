// Registered kernel "cv_bitwise": per-pixel AND, OR or XOR of two 8-bit images. Not built yet: a
// launch ends with the not-built line naming it.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(cv_bitwise)
