// The simulators the dispatch hands each command to, one per instruction
// family. Every simulator unit includes this header so that its definition
// matches the declaration the dispatch uses.
#ifndef CMODEL_SIMULATORS_H_
#define CMODEL_SIMULATORS_H_

#include <stdint.h>

#include "backend_export.h"

// X(name): every simulator takes (node chip index, command words); BDC and
// GDMA families get the long form, atomic_sys the command as received.
#define CMODEL_SIMULATOR_LIST(X) \
  X(atomic_conv)                 \
  X(atomic_pooling_depthwise)    \
  X(atomic_mm)                   \
  X(atomic_mm2)                  \
  X(atomic_sequence_generate)    \
  X(atomic_tensor_arithmetic)    \
  X(atomic_rqdq)                 \
  X(atomic_bc)                   \
  X(atomic_cw_transpose)         \
  X(atomic_sgl)                  \
  X(atomic_sg)                   \
  X(atomic_special_func)         \
  X(atomic_fused_linear)         \
  X(atomic_fused_cmp)            \
  X(atomic_vector_correlation)   \
  X(atomic_sys)                  \
  X(atomic_global_dma)           \
  X(atomic_gde)                  \
  X(atomic_sort)                 \
  X(atomic_nms)

typedef void (*cmodel_simulator_fn)(int node_idx, const uint32_t* cmd);

#ifdef __cplusplus
extern "C" {
#endif
#define CMODEL_DECLARE_SIMULATOR(name) BACKEND_EXPORT void name(int node_idx, const uint32_t* cmd);
CMODEL_SIMULATOR_LIST(CMODEL_DECLARE_SIMULATOR)
#undef CMODEL_DECLARE_SIMULATOR
#ifdef __cplusplus
}
#endif

#endif  // CMODEL_SIMULATORS_H_
