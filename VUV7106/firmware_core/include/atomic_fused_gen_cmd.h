// Fused compare-select and fused linear encoders of the tensor engine.
#ifndef ATOMIC_FUSED_GEN_CMD_H_
#define ATOMIC_FUSED_GEN_CMD_H_

#include <stdint.h>

#include "bdc_op_codes.h"
#include "cmd_id_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// A and B share AB_dtype, C and D share CD_dtype, so a pair of mixed precision cannot be
// expressed. Only A and B have a short_str layout argument. A constant operand has no value
// parameter of its own, which leaves its address word to carry the bits.
void* atomic_fused_cmp_gen_cmd(uint32_t tensorA_addr, uint32_t tensorB_addr, uint32_t tensorC_addr,
                               uint32_t tensorD_addr, uint32_t tensorR0_addr,
                               uint32_t tensorR1_addr, int N, int C, int H, int W,
                               int A_is_constant, int B_is_constant, int C_is_constant,
                               int D_is_constant, int sign, int A_short_str, int B_short_str,
                               int AB_dtype, int CD_dtype, int op, cmd_id_node* node);
// One prec serves the whole command. B and C may be constants, but A has no such flag and is given
// by address.
void* atomic_fused_linear_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t C_addr,
                                  uint32_t R_addr, int input_n, int input_c, int input_h,
                                  int input_w, int B_is_const, int C_is_const, int prec, int op,
                                  cmd_id_node* node);

#ifdef __cplusplus
}
#endif

#endif  // ATOMIC_FUSED_GEN_CMD_H_
