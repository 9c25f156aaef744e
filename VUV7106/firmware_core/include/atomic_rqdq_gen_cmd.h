// Requantise, dequantise and sequence-generation encoders of the tensor
// engine.
#ifndef ATOMIC_RQDQ_GEN_CMD_H_
#define ATOMIC_RQDQ_GEN_CMD_H_

#include <stdint.h>

#include "cmd_id_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// The offset is a float here, while the integer form takes an int16_t zero point. Two rounding
// modes are needed because the value is converted twice: integer to float before scaling, and
// float to integer after it.
void* atomic_rq_f32mode_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N, int C,
                                int H, int W, int B_is_const, float scale, float offset, int A_sign,
                                int R_sign, int A_prec, int R_prec, int i2f_mode, int f2i_mode,
                                cmd_id_node* node);
// The narrow parameter types truncate silently: a zero_point of 40000 arrives as -25536 and a
// shift of 200 as -56.
void* atomic_rq_i32mode_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N, int C,
                                int H, int W, int B_is_const, int32_t multiplier, int8_t shift,
                                int16_t zero_point, int A_sign, int R_sign, int A_prec, int R_prec,
                                int shift_rd, cmd_id_node* node);
// zero_point comes before scale, the reverse of the requantise order. There is no R_prec and no
// f2i_mode, as the result stays in float.
void* atomic_dq_f32mode_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N, int C,
                                int H, int W, int B_is_const, int16_t zero_point, float scale,
                                int A_sign, int R_sign, int A_prec, int i2f_mode,
                                cmd_id_node* node);
// Here zero_point leads and multiplier and shift follow, whereas the requantise form ends with
// zero_point. All three are integers, so a swapped call still compiles.
void* atomic_dq_i32mode_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N, int C,
                                int H, int W, int B_is_const, int16_t zero_point,
                                int32_t multiplier, int8_t shift, int A_sign, int R_sign,
                                int A_prec, int R_prec, int shift_rd, cmd_id_node* node);
// Has no input operand; the shape is given by channels and width alone.
void* atomic_sequence_generate_gen_cmd(uint32_t Y_addr, int output_c, int output_w, int dtype,
                                       int op, cmd_id_node* node);

#ifdef __cplusplus
}
#endif

#endif  // ATOMIC_RQDQ_GEN_CMD_H_
