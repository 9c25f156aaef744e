// Per-node-chip statistics of emitted commands.
#ifndef WQ_STAS_GEN_UTIL_H_
#define WQ_STAS_GEN_UTIL_H_

#include <stdint.h>

#include "cmd_id_node.h"

#ifdef __cplusplus
extern "C" {
#endif

int wq_stas_gen_init(int node_idx);
void wq_stas_gen_deinit(int node_idx);
void wq_stas_add_node(cmd_id_node* node, int engine);
void wq_stas_reset(void);
void wq_stas_show(int bd_id, int gdma_id, int64_t total_cycle);

#ifdef __cplusplus
}
#endif

#endif  // WQ_STAS_GEN_UTIL_H_
