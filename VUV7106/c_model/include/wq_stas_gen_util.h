// Per-node-chip statistics of emitted commands and the profile file.
#ifndef WQ_STAS_GEN_UTIL_H_
#define WQ_STAS_GEN_UTIL_H_

#include <stdbool.h>
#include <stdint.h>

#include "backend_7104x_api.h"  // the entries libqycompiler binds by name
#include "tpu_device.h"         // the statistics calls of the encoders

#ifdef __cplusplus
extern "C" {
#endif

int wq_stas_gen_init(int node_idx);
void wq_stas_gen_deinit(int node_idx);
void wq_flops_show(int64_t flops, int64_t cycles);
// True when every engine's index has reached its count (BD and GDMA).
bool is_all_engine_done(const uint32_t* idx, const uint32_t* count);

#ifdef __cplusplus
}
#endif

#endif  // WQ_STAS_GEN_UTIL_H_
