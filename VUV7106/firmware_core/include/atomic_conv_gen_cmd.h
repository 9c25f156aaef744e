// Encoders of the convolution command (tensor engine, task 0): float,
// symmetric int8 and int8 with a kernel zero point.
#ifndef ATOMIC_CONV_GEN_CMD_H_
#define ATOMIC_CONV_GEN_CMD_H_

#include <stdint.h>

#include "cmd_id_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// input_stride: null, or the N, C, H, W strides of the input in elements.
void* atomic_conv_gen_cmd(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
                          uint32_t pad_ins_addr, uint32_t output_addr, int input_n, int input_c,
                          int input_h, int input_w, int output_c, int kh, int kw, int stride_h,
                          int stride_w, int ins_h, int ins_w, int dilation_h, int dilation_w,
                          int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int kernel_is_const,
                          int bias_is_const, int pad_ins_is_const, int kernel_rotate,
                          int result_add, uint32_t ins_const_val, const uint32_t* input_stride,
                          int input_prec, int output_prec, int pad_mode, cmd_id_node* node);

// Takes neither a pad_ins operand nor result_add nor an input precision, so output_addr is the
// fourth argument here but the fifth in the float and zero-point forms. Nearly every parameter is
// a plain integer, so an argument list copied from a sibling can convert silently into the wrong
// slots. input_stride follows the same rule as in the float form: null, or four strides in
// elements.
void* atomic_conv_quant_sym_gen_cmd(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
                                    uint32_t output_addr, int input_n, int input_c, int input_h,
                                    int input_w, int output_c, int kh, int kw, int stride_h,
                                    int stride_w, int ins_h, int ins_w, int dilation_h,
                                    int dilation_w, int pad_h_t, int pad_h_b, int pad_w_l,
                                    int pad_w_r, int kernel_is_const, int bias_is_const,
                                    int kernel_rotate, int do_relu, int rshift_num, int input_sign,
                                    int weight_sign, int bias_sign, const uint32_t* input_stride,
                                    int output_prec, int pad_mode, cmd_id_node* node);

// The fourth address is the pad_ins operand, and kzp_addr takes the place the bias has in the
// other two forms; no bias can be passed. pad_ins_is_const decides between pad_ins_addr and
// ins_const_val. There is no rshift_num or do_relu, so scaling down or clamping the sum needs
// another command. The signs of input, weight and kernel zero point are given separately, so the
// three may differ. Output height and width are not passed: the caller has to size the output from
// the input, kernel, stride, insertion, dilation and pads.
void* atomic_conv_quant_asym_gen_cmd(uint32_t input_addr, uint32_t weight_addr, uint32_t kzp_addr,
                                     uint32_t pad_ins_addr, uint32_t output_addr, int input_n,
                                     int input_c, int input_h, int input_w, int output_c, int kh,
                                     int kw, int stride_h, int stride_w, int ins_h, int ins_w,
                                     int dilation_h, int dilation_w, int pad_h_t, int pad_h_b,
                                     int pad_w_l, int pad_w_r, int kernel_is_const,
                                     int kzp_is_const, int pad_ins_is_const, int kernel_rotate,
                                     int result_add, uint32_t ins_const_val, int input_sign,
                                     int weight_sign, int kzp_sign, const uint32_t* input_stride,
                                     int output_prec, int pad_mode, cmd_id_node* node);

#ifdef __cplusplus
}
#endif

#endif  // ATOMIC_CONV_GEN_CMD_H_
