// Encoders of the matrix-multiply commands (tensor engine, task 2): MM in
// float, integer and quantised forms, and MM2 in half-precision and 8-bit
// zero-point forms.
#ifndef ATOMIC_MM_GEN_CMD_H_
#define ATOMIC_MM_GEN_CMD_H_

#include <stdint.h>

#include "cmd_id_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// The float form has no sign, precision or shift arguments. The column count of the right matrix
// is not passed directly; R_tensor_W and R_tensor_C are the only arguments that describe its
// extent.
void* atomic_mm_gen_cmd(uint32_t L_addr, uint32_t R_addr, uint32_t Y_addr, uint32_t bias_addr,
                        int L_tensor_W, int L_tensor_C, int R_tensor_W, int R_tensor_C,
                        int L_row_num, int L_col_num, int is_L_trans, int is_L_const,
                        int is_bias_const, int add_result, cmd_id_node* node);

// The fourth address is a shift operand here, not a bias, and is_shift_const qualifies it. There
// is no add_result, so accumulation onto the old result cannot be requested.
void* atomic_mm_int_gen_cmd(uint32_t L_addr, uint32_t R_addr, uint32_t Y_addr, uint32_t shift_addr,
                            int L_tensor_W, int L_tensor_C, int R_tensor_W, int R_tensor_C,
                            int L_row_num, int L_col_num, int is_L_trans, int is_L_const,
                            int is_shift_const, int L_sign, int R_sign, int LR_prec,
                            int opd2_n_stride, cmd_id_node* node);

// Replaces the shift operand of the integer form with the two plain counts lshift and rshift, and
// gives the bias a sign of its own. Y_prec sets the result precision; the precision of the inputs
// is not a parameter.
void* atomic_mm_quant_gen_cmd(uint32_t L_addr, uint32_t R_addr, uint32_t Y_addr, uint32_t bias_addr,
                              int L_tensor_W, int L_tensor_C, int R_tensor_W, int R_tensor_C,
                              int L_row_num, int L_col_num, int is_L_trans, int is_L_const,
                              int L_sign, int R_sign, int bias_sign, int is_bias_const, int lshift,
                              int rshift, int add_result, int do_relu, int Y_prec,
                              cmd_id_node* node);

// Sizes are given as matrix dimensions, without the tensor W and C of the MM forms. The row count
// of R is not passed because the product fixes it: untransposed, a 4 x 8 L with R_col_num 16 needs
// an 8 x 16 R and gives a 4 x 16 result.
void* atomic_mm2_gen_cmd(uint32_t L_addr, uint32_t R_addr, uint32_t Y_addr, int L_row_num,
                         int L_col_num, int R_col_num, int is_L_trans, int is_R_trans,
                         int is_L_const, int is_R_const, int add_result, int LR_prec, int Y_prec,
                         cmd_id_node* node);

// Signs replace the two precision arguments of the half-precision form, and add_result comes last
// before the node. is_zp_const qualifies zp_addr; the zero point has no sign argument.
void* atomic_mm2_fix8b_gen_cmd(uint32_t L_addr, uint32_t R_addr, uint32_t Y_addr, uint32_t zp_addr,
                               int L_row_num, int L_col_num, int R_col_num, int is_L_trans,
                               int is_R_trans, int is_L_const, int is_R_const, int is_zp_const,
                               int L_sign, int R_sign, int add_result, cmd_id_node* node);

#ifdef __cplusplus
}
#endif

#endif  // ATOMIC_MM_GEN_CMD_H_
