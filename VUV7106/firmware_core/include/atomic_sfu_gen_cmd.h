// Special-function, vector-correlation and system encoders of the tensor
// engine.
#ifndef ATOMIC_SFU_GEN_CMD_H_
#define ATOMIC_SFU_GEN_CMD_H_

#include <stdint.h>

#include "bdc_op_codes.h"
#include "cmd_id_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// Only one shape is passed, and it describes the input. res0_prec precedes opd0_prec, the reverse
// of the input-then-output order used by most encoders here.
void* atomic_sfu_gen_cmd(uint32_t A_addr, uint32_t Y_addr, int input_n, int input_c, int input_h,
                         int input_w, int n, int sfu_op, uint32_t table_start_addr, int res0_prec,
                         int opd0_prec, cmd_id_node* node);
// Each input has its own length, width, precision and sign, but the result has only a precision.
// select_val is a raw 32-bit word, so a float has to be passed as its bit pattern.
void* atomic_vector_correlation_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr,
                                        int A_len, int B_len, int A_w, int B_w, int op, int A_prec,
                                        int B_prec, int R_prec, int round_mode, uint32_t select_val,
                                        int A_sign, int B_sign, cmd_id_node* node);

// The system commands from here to the id command take no addresses or sizes; what distinguishes
// one call from the next is its place among the commands issued through the node.
void* atomic_sys_end_gen_cmd(cmd_id_node* node);
void* atomic_sys_barrier_gen_cmd(int flag, cmd_id_node* node);
void* atomic_sys_spb_gen_cmd(cmd_id_node* node);
void* atomic_sys_id_gen_cmd(cmd_id_node* node);
// value32: a local address (swr_type 3 and 4); value64: the lane mask
// (swr_type 2); unused is not read.
void* atomic_sys_swr_gen_cmd(uint32_t value32, uint32_t unused, uint64_t value64, int sterm_valid,
                             int lterm_valid, int swr_type, cmd_id_node* node);

#ifdef __cplusplus
}
#endif

#endif  // ATOMIC_SFU_GEN_CMD_H_
