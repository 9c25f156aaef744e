// Encoders of the tensor-arithmetic (AR) commands. Each checks its operands,
// records the cost estimate and the name "AR" in the node, writes one 64-byte
// short command, stores it and runs it on the C model. Addresses are local
// addresses, or a constant's bit pattern when the operand is a constant;
// strides are {N, C, H, W} in elements and are read only for layout 3.
#ifndef ATOMIC_TENSOR_ARITHMETIC_GEN_CMD_H_
#define ATOMIC_TENSOR_ARITHMETIC_GEN_CMD_H_

#include <stdint.h>

#include "cmd_id_node.h"
#include "tensor_arithmetic_format.h"

#ifdef __cplusplus
extern "C" {
#endif

// Short_str {A, B, R}, Sign {A, B}, Prec {A, B, R}.
void* atomic_tensor_arithmetic_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N,
                                       int C, int H, int W, const int* tensor_A_stride,
                                       const int* tensor_B_stride, const int* tensor_R_stride,
                                       int A_is_const, int B_is_const, const int* Short_str,
                                       const int* Sign, const int* Prec, int op, cmd_id_node* node);

// FP32 A / B by `iter` (1..4) Newton iterations.
void* atomic_tensor_arithmetic_div_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N,
                                           int C, int H, int W, const int* tensor_A_stride,
                                           const int* tensor_B_stride, const int* tensor_R_stride,
                                           int A_is_const, int B_is_const, const int* Short_str,
                                           int iter, cmd_id_node* node);

// Prec {A, B, C, R}; C is a constant or a per-channel vector.
void* atomic_tensor_arithmetic_ternary_gen_cmd(
    uint32_t A_addr, uint32_t B_addr, uint32_t C_addr, uint32_t R_addr, int N, int C, int H, int W,
    const int* tensor_A_stride, const int* tensor_B_stride, const int* tensor_R_stride,
    int A_is_const, int B_is_const, int C_is_const, const int* Short_str, const int* Sign,
    const int* Prec, int op, int round_mode, cmd_id_node* node);

// R = select_val where A op B holds, else 0; Prec {A and B, R}.
void* atomic_tensor_arithmetic_select_gen_cmd(uint32_t A_addr, uint32_t B_addr, uint32_t select_val,
                                              uint32_t R_addr, int N, int C, int H, int W,
                                              const int* tensor_A_stride,
                                              const int* tensor_B_stride,
                                              const int* tensor_R_stride, int A_is_const,
                                              int B_is_const, const int* Short_str, const int* Sign,
                                              const int* Prec, int op, cmd_id_node* node);

void* atomic_tensor_arithmetic_with_round_gen_cmd(
    uint32_t A_addr, uint32_t B_addr, uint32_t R_addr, int N, int C, int H, int W,
    const int* tensor_A_stride, const int* tensor_B_stride, const int* tensor_R_stride,
    int A_is_const, int B_is_const, const int* Short_str, const int* Sign, const int* Prec, int op,
    int round_mode, cmd_id_node* node);

// Short_str {A, R}, Sign {A, R}, Prec {A, R}.
void* atomic_tensor_arithmetic_dtype_convert_gen_cmd(uint32_t A_addr, uint32_t R_addr, int N, int C,
                                                     int H, int W, const int* tensor_A_stride,
                                                     const int* tensor_R_stride, int A_is_const,
                                                     const int* Short_str, const int* Sign,
                                                     const int* Prec, int round_mode,
                                                     cmd_id_node* node);

// AR_NOT, AR_COPY, AR_COPY_MB, AR_ABS; one precision for A and R.
void* atomic_tensor_arithmetic_single_opd_gen_cmd(uint32_t A_addr, uint32_t R_addr, int N, int C,
                                                  int H, int W, const int* tensor_A_stride,
                                                  const int* tensor_R_stride, int A_is_const,
                                                  const int* Short_str, int Sign, int Prec, int op,
                                                  cmd_id_node* node);

// AR_GET_FIRST_ONE, AR_GET_FIRST_ZERO; Prec {A, R}.
void* atomic_tensor_arithmetic_get_first_gen_cmd(uint32_t A_addr, uint32_t R_addr, int N, int C,
                                                 int H, int W, const int* tensor_A_stride,
                                                 const int* tensor_R_stride, int A_is_const,
                                                 const int* Short_str, const int* Prec, int op,
                                                 cmd_id_node* node);

#ifdef __cplusplus
}
#endif

#endif  // ATOMIC_TENSOR_ARITHMETIC_GEN_CMD_H_
