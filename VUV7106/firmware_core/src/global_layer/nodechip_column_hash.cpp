// The column-hash kernels reached by name, one registered row per form. Their
// bodies have not landed: a launch ends with the not-built line naming the
// form, as the mode entry points of the firmware API do.
#include "kernel_not_built.h"
#include "registered_kernels.h"

TPU_KERNEL_NOT_BUILT(tpu_column_hash_v7)
TPU_KERNEL_NOT_BUILT(tpu_column_hash_v6)
TPU_KERNEL_NOT_BUILT(tpu_column_hash_v5)
TPU_KERNEL_NOT_BUILT(tpu_column_hash_v4)
TPU_KERNEL_NOT_BUILT(tpu_column_hash_v3)
TPU_KERNEL_NOT_BUILT(tpu_column_hash_v2)
TPU_KERNEL_NOT_BUILT(tpu_column_hash)
