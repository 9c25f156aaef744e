// How the symmetric 8-bit convolution and matrix commands produce a layer's
// declared output type. They write an unsigned result whenever they rectify
// and otherwise one whose sign follows their operands, while the layer picks
// its output type on its own (an INT8 output with a fused ReLU, a UINT8 one
// without). Both are reached with the declared precision: a rectified
// unsigned result is the saturation at 0 of an unsigned output, and a
// signed output computed unsigned is clamped at its signed maximum, after
// which its bytes read the same as the signed values.
#ifndef VUV7106_SYM_QUANT_OUTPUT_H
#define VUV7106_SYM_QUANT_OUTPUT_H

#include "tpu_kernel.h"

struct sym_quant_output {
  data_type_t dtype;       // the command's output type, the declared precision
  data_type_t bias_dtype;  // an unsigned one without a bias: it signs nothing then
  bool do_relu;            // the command rectifies
  int upper;               // clamp of the command's result after it (in dtype); 0: none
};

inline sym_quant_output sym_quant_output_of(data_type_t output_dtype, data_type_t input_dtype,
                                            data_type_t weight_dtype, data_type_t bias_dtype,
                                            bool has_bias, bool do_relu, int relu_upper_limit) {
  const bool operands_signed = tpu_is_data_type_signed(input_dtype) ||
                               tpu_is_data_type_signed(weight_dtype) ||
                               (has_bias && tpu_is_data_type_signed(bias_dtype));
  const bool out_signed = tpu_is_data_type_signed(output_dtype);
  sym_quant_output r{};
  r.bias_dtype = has_bias ? bias_dtype : DT_UINT16;
  r.do_relu = do_relu || (operands_signed && !out_signed);
  const bool unsigned_result = r.do_relu || !operands_signed;
  // The integer codes differ from their unsigned form in the sign bit only.
  r.dtype = unsigned_result ? static_cast<data_type_t>(output_dtype & ~1) : output_dtype;
  r.upper = relu_upper_limit >= 1 ? relu_upper_limit : 0;
  if (out_signed && unsigned_result) {
    const int smax = tpu_data_type_size(output_dtype) == 1 ? 127 : 32767;
    r.upper = r.upper >= 1 && r.upper < smax ? r.upper : smax;
  }
  return r;
}

#endif  // VUV7106_SYM_QUANT_OUTPUT_H
