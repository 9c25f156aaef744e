// Encoders of the lane-transfer command (tensor engine, task 5): copies and
// broadcasts between NPU lanes, broadcast and distribution from static
// memory, and the C/W transposes.
#ifndef ATOMIC_BC_GEN_CMD_H_
#define ATOMIC_BC_GEN_CMD_H_

#include <stdint.h>

#include "cmd_id_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// lane_mask is ignored: the lanes written follow from the destination.
void* atomic_lane_copy_gen_cmd(uint32_t src_addr, uint32_t dst_addr, int N, int C, int H, int W,
                               int prec, cmd_id_node* node);
void* atomic_lane_broad_gen_cmd(uint32_t src_addr, uint32_t dst_addr, int N, int H, int W,
                                int dst_C, uint64_t lane_mask, int prec, cmd_id_node* node);
void* atomic_static_broad_gen_cmd(uint32_t src_addr, uint32_t dst_addr, int C, int W,
                                  uint64_t lane_mask, int prec, cmd_id_node* node);
void* atomic_static_distribute_gen_cmd(uint32_t src_addr, uint32_t dst_addr, int C,
                                       uint64_t lane_mask, int prec, cmd_id_node* node);
// op 0: TRAN_C_W_TRANSPOSE, 1: TRAN_W_C_TRANSPOSE.
void* atomic_cw_transpose_gen_cmd(uint32_t A_addr, uint32_t Y_addr, int input_n, int input_c,
                                  int input_h, int input_w, int dtype, int op, cmd_id_node* node);

#ifdef __cplusplus
}
#endif

#endif  // ATOMIC_BC_GEN_CMD_H_
