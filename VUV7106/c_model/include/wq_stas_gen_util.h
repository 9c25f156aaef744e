// Per-node-chip statistics of emitted commands and the profile file.
#ifndef WQ_STAS_GEN_UTIL_H_
#define WQ_STAS_GEN_UTIL_H_

#include <stdbool.h>
#include <stdint.h>

#include "backend_7104x_api.h"  // the entries libqycompiler binds by name

#ifdef __cplusplus
extern "C" {
#endif

int wq_stas_gen_init(int node_idx);
void wq_stas_gen_deinit(int node_idx);
void wq_stas_add_node(cmd_id_node* node, int engine);
void wq_stas_show(int bd_id, int gdma_id, int64_t total_cycle);

void wq_stas_info_insert(int api_id);
void wq_flops_show(int64_t flops, int64_t cycles);
// True when every engine's index has reached its count (BD and GDMA).
bool is_all_engine_done(const uint32_t* idx, const uint32_t* count);

#ifdef __cplusplus
}
#endif

#endif  // WQ_STAS_GEN_UTIL_H_
