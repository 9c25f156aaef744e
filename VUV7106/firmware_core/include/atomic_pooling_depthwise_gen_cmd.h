// Encoders of the pooling and depthwise command (tensor engine, task 1):
// sliding max and average pooling and depthwise convolution, and their ROI
// forms that take one window per region of a list.
#ifndef ATOMIC_POOLING_DEPTHWISE_GEN_CMD_H_
#define ATOMIC_POOLING_DEPTHWISE_GEN_CMD_H_

#include <stdint.h>

#include "cmd_id_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// One input_prec and no output precision: a maximum is one of the values compared, so it needs no
// wider type. pad_ins_is_const chooses between pad_ins_addr and ins_const_val.
void* atomic_max_pooling_gen_cmd(uint32_t input_addr, uint32_t pad_ins_addr, uint32_t output_addr,
                                 int input_n, int input_c, int input_h, int input_w, int kh, int kw,
                                 int stride_h, int stride_w, int ins_h, int ins_w, int dh, int dw,
                                 int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                                 int pad_ins_is_const, uint32_t ins_const_val, int input_sign,
                                 int input_prec, int pad_mode, cmd_id_node* node);

// kernel_const_val and ins_const_val are raw 32-bit words. For float data pass the bit pattern:
// 0.25 is 0x3E800000, while the float 0.25 passed directly converts by value to 0. Unlike max
// pooling, the sum may need another type, hence output_prec and rshift_num.
void* atomic_avg_pooling_gen_cmd(uint32_t input_addr, uint32_t pad_ins_addr, uint32_t output_addr,
                                 int input_n, int input_c, int input_h, int input_w, int kh, int kw,
                                 int stride_h, int stride_w, int ins_h, int ins_w, int dh, int dw,
                                 int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                                 int pad_ins_is_const, uint32_t kernel_const_val,
                                 uint32_t ins_const_val, int rshift_num, int input_sign,
                                 int input_prec, int output_prec, int pad_mode, cmd_id_node* node);

// No output_c is passed, since a depthwise convolution filters each channel separately. has_bias
// is separate from bias_is_const: the first says whether there is a bias at all, the second only
// what form it takes. The argument order differs from the convolution encoders, with rshift_num
// and the signs ahead of do_relu.
void* atomic_depthwise_gen_cmd(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr,
                               uint32_t pad_ins_addr, uint32_t output_addr, int input_n,
                               int input_c, int input_h, int input_w, int kh, int kw, int stride_h,
                               int stride_w, int ins_h, int ins_w, int dh, int dw, int pad_h_t,
                               int pad_h_b, int pad_w_l, int pad_w_r, int kernel_is_const,
                               int bias_is_const, int pad_ins_is_const, uint32_t ins_const_val,
                               int kernel_rotate, int rshift_num, int input_sign, int weight_sign,
                               int bias_sign, int has_bias, int do_relu, int input_prec,
                               int output_prec, int pad_mode, int round_mode, cmd_id_node* node);

// The ROI forms take no stride, pad, insertion or dilation, because the list at roi_addr places
// the windows. output_w is the only argument that can carry the number of regions. roi_fill_val is
// a raw 32-bit word in the type of the data.
void* atomic_roi_max_pooling_gen_cmd(uint32_t input_addr, uint32_t roi_addr, uint32_t output_addr,
                                     int input_n, int input_c, int input_h, int input_w,
                                     int output_w, int kh, int kw, uint32_t roi_fill_val,
                                     int input_sign, int input_prec, cmd_id_node* node);

// Two raw words stand side by side, the kernel value first and the fill value second; swapping
// them compiles without complaint. There is no rshift_num, unlike the sliding average.
void* atomic_roi_avg_pooling_gen_cmd(uint32_t input_addr, uint32_t roi_addr, uint32_t output_addr,
                                     int input_n, int input_c, int input_h, int input_w,
                                     int output_w, int kh, int kw, uint32_t kernel_const_val,
                                     uint32_t roi_fill_val, int input_sign, int input_prec,
                                     int output_prec, cmd_id_node* node);

// Has no bias, shift, relu or round mode, so a depthwise step that needs them must add them with
// other commands. roi_addr is the third address, where the sliding form has its bias.
void* atomic_roi_depthwise_gen_cmd(uint32_t input_addr, uint32_t weight_addr, uint32_t roi_addr,
                                   uint32_t output_addr, int input_n, int input_c, int input_h,
                                   int input_w, int output_w, int kh, int kw, uint32_t roi_fill_val,
                                   int kernel_is_const, int kernel_rotate, int input_sign,
                                   int weight_sign, int input_prec, int output_prec,
                                   cmd_id_node* node);

#ifdef __cplusplus
}
#endif

#endif  // ATOMIC_POOLING_DEPTHWISE_GEN_CMD_H_
