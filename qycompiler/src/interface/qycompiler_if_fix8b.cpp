// Fixed-point builders.
#include "qycompiler_if_fix8b.h"

#include <string>

#include "qycompiler_builder_args.h"
#include "qycompiler_if_shape.h"
#include "qycompiler_log.h"

void add_cpu_layer_fix8b(void*, int, const int* const*, const int*, const char* const*, int,
                         const int* const*, const int*, const char* const*, const int*, const int*,
                         const float*, const float*, int, const void*, int) {
  QY_FATAL_NO_TRACE("add_cpu_layer_fix8b: not built yet");
}

namespace {

// "<name><suffix>"; a name too long for the fixed name buffers is refused.
std::string derived_name(const char* name, const char* suffix, const char* what,
                         const char* entry) {
  return qycompiler::fitting_name(std::string(qycompiler::flat_string(name, what, entry)) + suffix,
                                  entry);
}

DATA_TYPE_T eight_bit_type(int sign) { return sign == 1 ? DTYPE_INT8 : DTYPE_UINT8; }

constexpr int kMultiply = 2;

}  // namespace

void add_conv_fix8b_to_fp32_layer(void* handle, const int* input_shape, int input_shape_dim,
                                  const char* input_name, const int* output_shape,
                                  int output_shape_dim, float input_scale, float output_scale,
                                  const char* output_name, const char* layer_name,
                                  const float* weight, const float* bias, int kh, int kw,
                                  int groups, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                                  int stride_h, int stride_w, int dh, int dw, int have_bias,
                                  int input_sign, int output_sign) {
  const char* e = "add_conv_fix8b_to_fp32_layer";
  const std::string in_convert = derived_name(input_name, "_convert", "input name", e);
  const std::string in_scaled = derived_name(input_name, "_after_scale", "input name", e);
  const std::string out_convert = derived_name(output_name, "_convert", "output name", e);
  const std::string out_unscaled = derived_name(output_name, "_before_scale", "output name", e);
  add_dtype_convert_layer(handle, input_shape, input_shape_dim, input_name, in_convert.c_str(),
                          eight_bit_type(input_sign), DTYPE_FP32);
  add_const_binary_layer(handle, in_convert.c_str(), input_shape, input_shape_dim,
                         in_scaled.c_str(), input_scale, kMultiply, 0);
  add_conv_layer(handle, input_shape, input_shape_dim, in_scaled.c_str(), output_shape,
                 output_shape_dim, out_unscaled.c_str(), layer_name, weight, bias, kh, kw, groups,
                 pad_h_t, pad_h_b, pad_w_l, pad_w_r, stride_h, stride_w, dh, dw, have_bias);
  add_const_binary_layer(handle, out_unscaled.c_str(), output_shape, output_shape_dim,
                         out_convert.c_str(), static_cast<float>(1.0 / output_scale), kMultiply, 0);
  add_dtype_convert_layer(handle, output_shape, output_shape_dim, out_convert.c_str(), output_name,
                          DTYPE_FP32, eight_bit_type(output_sign));
}

void add_yolo_fix8b_to_fp32_layer(void* handle, const int* in_shape, int in_dims,
                                  const char* in_name, int in_sign, float scale,
                                  const int* out_shape, int out_dims, const char* out_name, int n,
                                  int classes, int coords, int background, int softmax) {
  const char* e = "add_yolo_fix8b_to_fp32_layer";
  const std::string convert_name = derived_name(in_name, "_convert", "input name", e);
  const std::string scaled_name = derived_name(in_name, "_after_scale", "input name", e);
  add_dtype_convert_layer(handle, in_shape, in_dims, in_name, convert_name.c_str(),
                          eight_bit_type(in_sign), DTYPE_FP32);
  add_const_binary_layer(handle, convert_name.c_str(), in_shape, in_dims, scaled_name.c_str(),
                         scale, kMultiply, 0);
  add_yolo_layer(handle, in_shape, in_dims, scaled_name.c_str(), out_shape, out_dims, out_name, n,
                 classes, coords, background, softmax);
}
