// Host reference of the 2-D grouped convolution, bit-exact with the chip:
// an im2col lowering and a multiply-accumulate that keeps the chip's order
// of summation, over float, int, fp16 and bf16, plus the two 8-bit entry
// points (evaluated in float, and the high-precision asymmetric form).
// Flush-to-zero and denormals-are-zero hold only while these routines run;
// the caller's floating-point control is restored on return.
#ifndef QYLANG_CONV_CORE_H_
#define QYLANG_CONV_CORE_H_

#include "half_types.h"
#include "quantize.h"
#include "qylang_export.h"

namespace qylang {

template <typename T>
QYLANG_API void compute_conv_core(T* inp_addr, T* weight_addr, T* oup_addr, T* bias_addr,
                                  int have_bias, int group, int inp_n, int inp_c, int inp_h,
                                  int inp_w, int oup_c, int oup_h, int oup_w, int kh, int kw,
                                  int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l,
                                  int pad_w_r, int stride_h, int stride_w, int ins_h,
                                  int ins_last_h, int ins_w, int ins_last_w, int result_add);

// A new array (released with delete[]) of oh*ow rows of input_c*kh*kw.
template <typename T>
T* img2col(T* img, int input_c, int input_h, int input_w, int pad_h_t, int pad_h_b, int pad_w_l,
           int pad_w_r, int ins_h, int ins_h_last, int ins_w, int ins_w_last, int stride_h,
           int stride_w, int dh, int dw, int kh, int kw);

template <typename T>
QYLANG_API void col_conv(T* input_col, T* weight, T* output, T* bias, int input_c, int output_c,
                         int oh, int ow, int kh, int kw, int with_bias, int result_add);

template <typename T>
QYLANG_API T conv_mac(T* input_col, T* weight, int conv_mac_size, int result_add, T output,
                      int with_bias, T bias);

// 8-bit convolution on widened int32 data, evaluated in float and
// requantised with scale[0]; buff receives int32 results in output layout.
void compute_conv_core_for_tpu_float(int* inp_addr, int* weight_addr, int* bias_addr, int* buff,
                                     bool have_bias, int group, int inp_n, int inp_c, int inp_h,
                                     int inp_w, int oup_c, int oup_h, int oup_w, int kh, int kw,
                                     int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l,
                                     int pad_w_r, int stride_h, int stride_w, int ins_h,
                                     int ins_last_h, int ins_w, int ins_last_w,
                                     QuantizeParams& quantize_param, int left_zero_point,
                                     int right_zero_point, int output_zero_point, int in_sign,
                                     int w_sign, int o_sign);

// The chip's high-precision asymmetric 8-bit convolution; may modify
// inp_addr and weight_addr in place.
QYLANG_API void compute_conv_core_for_tpu_asym_fix8b(
    int* inp_addr, int* weight_addr, int* bias_addr, int* buff, bool have_bias, int group,
    int inp_n, int inp_c, int inp_h, int inp_w, int oup_c, int oup_h, int oup_w, int kh, int kw,
    int dh, int dw, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h, int stride_w,
    int ins_h, int ins_last_h, int ins_w, int ins_last_w, QuantizeParams& quantize_param,
    int left_zero_point, int right_zero_point, int output_zero_point, int in_sign, int w_sign,
    int o_sign);

}  // namespace qylang

#endif  // QYLANG_CONV_CORE_H_
