// How each sign argument of the 8-bit builders picks its data type. The
// builders look their arguments up here at compile time, so a builder and
// this table cannot disagree, and the tests walk the same table.
#ifndef QYCOMPILER_FIX8B_SIGNS_H_
#define QYCOMPILER_FIX8B_SIGNS_H_

#include <type_traits>

#include "qycompiler_defs.h"

namespace qycompiler {

enum class sign_reading {
  equal_one,  // 1: INT8, anything else UINT8
  nonzero,    // non-zero: INT8, zero UINT8
  three_way,  // 2: INT16, 1: INT8, anything else UINT8
  bias16,     // 1: INT16, anything else UINT16
};

struct fix8b_sign_arg {
  const char* builder;
  const char* arg;
  sign_reading reading;
};

#define QY_E sign_reading::equal_one
#define QY_N sign_reading::nonzero
#define QY_T sign_reading::three_way
#define QY_B sign_reading::bias16
inline constexpr fix8b_sign_arg kFix8bSignArgs[] = {
    {"add_reorg_layer_fix8b", "sign", QY_E},
    {"add_permute_layer_fix8b", "sign", QY_E},
    {"add_normalize_layer_fix8b", "input_sign", QY_E},
    {"add_normalize_layer_fix8b", "output_sign", QY_E},
    {"add_flatten_layer_fix8b", "sign", QY_E},
    {"add_reshape_layer_fix8b_v2", "sign", QY_E},
    {"add_active_layer_fix8b_v2", "input_sign", QY_N},
    {"add_active_layer_fix8b_v2", "output_sign", QY_N},
    {"add_dropout_layer_fix8b", "sign", QY_E},
    {"add_upsample_layer_fix8b", "input_sign", QY_E},
    {"add_upsample_layer_fix8b", "output_sign", QY_E},
    {"add_crop_layer_fix8b_v2", "sign", QY_E},
    {"add_pooling_layer_fix8b", "input_sign", QY_E},
    {"add_pooling_layer_fix8b", "output_sign", QY_E},
    {"add_pooling3d_layer_fix8b", "input_sign", QY_E},
    {"add_pooling3d_layer_fix8b", "output_sign", QY_E},
    {"add_interp_layer_fix8b", "sign", QY_E},
    {"add_lrn_layer_fix8b", "input_sign", QY_E},
    {"add_lrn_layer_fix8b", "output_sign", QY_E},
    {"add_prelu_layer_fix8b", "input_sign", QY_E},
    {"add_prelu_layer_fix8b", "output_sign", QY_E},
    {"add_prelu_layer_fix8b", "slope_sign", QY_E},
    {"add_relu_layer_fix8b", "input_sign", QY_E},
    {"add_relu_layer_fix8b", "output_sign", QY_E},
    {"add_softmax_layer_fix8b", "sign", QY_E},
    {"add_shufflechannel_layer_fix8b", "sign", QY_E},
    {"add_pooling_tf_layer_fix8b", "input_sign", QY_E},
    {"add_pooling_tf_layer_fix8b", "output_sign", QY_E},
    {"add_stride_slice_layer_fix8b", "input_sign", QY_E},
    {"add_stride_slice_layer_fix8b", "output_sign", QY_E},
    {"add_space_to_batch_layer_fix8b", "input_sign", QY_E},
    {"add_space_to_batch_layer_fix8b", "output_sign", QY_E},
    {"add_batch_to_space_layer_fix8b", "input_sign", QY_E},
    {"add_batch_to_space_layer_fix8b", "output_sign", QY_E},
    {"add_shape_ref_layer_fix8b", "sign", QY_E},
    {"add_shape_assign_layer_fix8b", "sign", QY_E},
    {"add_squeeze_layer_fix8b", "sign", QY_E},
    {"add_expand_ndims_layer_fix8b", "sign", QY_E},
    {"add_tile_layer_fix8b", "input_sign", QY_E},
    {"add_tile_layer_fix8b", "output_sign", QY_E},
    {"add_arg_layer_fix8b", "input_sign", QY_N},
    {"add_transpose_layer_fix8b", "in_sign", QY_E},
    {"add_reduce_full_layer_fix8b", "in_sign", QY_E},
    {"add_reduce_full_layer_fix8b", "out_sign", QY_E},
    {"add_conv_layer_fix8b", "input_sign", QY_E},
    {"add_conv_layer_fix8b", "output_sign", QY_E},
    {"add_conv_layer_fix8b", "weight_sign", QY_E},
    {"add_conv_layer_fix8b", "bias_sign", QY_B},
    {"add_conv3d_layer_fix8b", "input_sign", QY_E},
    {"add_conv3d_layer_fix8b", "output_sign", QY_E},
    {"add_conv3d_layer_fix8b", "weight_sign", QY_E},
    {"add_conv3d_layer_fix8b", "bias_sign", QY_B},
    {"add_deconv_layer_fix8b", "input_sign", QY_E},
    {"add_deconv_layer_fix8b", "output_sign", QY_E},
    {"add_deconv_layer_fix8b", "weight_sign", QY_E},
    {"add_deconv_layer_fix8b", "bias_sign", QY_B},
    {"add_pad_layer_fix8b", "input_sign", QY_E},
    {"add_pad_layer_fix8b", "output_sign", QY_E},
    {"add_eltwise_layer_fix8b", "input_signs", QY_E},
    {"add_eltwise_layer_fix8b", "output_sign", QY_E},
    {"add_concat_layer_fix8b", "input_signs", QY_E},
    {"add_concat_layer_fix8b", "output_sign", QY_E},
    {"add_multiregion_layer_fix8b", "input_sign", QY_E},
    {"add_multiregion_layer_fix8b", "output_sign", QY_E},
    {"add_split_layer_fix8b", "sign", QY_E},
    {"add_tf_split_layer_fix8b", "input_sign", QY_N},
    {"add_tf_split_layer_fix8b", "output_sign", QY_N},
    {"add_psroipooling_layer_fix8b", "input_sign", QY_E},
    {"add_psroipooling_layer_fix8b", "output_sign", QY_E},
    {"add_roipooling_layer_fix8b", "sign", QY_E},
    {"add_rpnproposal_layer_fix8b", "sign", QY_E},
    {"add_select_layer_fix8b", "cond_sign", QY_N},
    {"add_select_layer_fix8b", "s0_sign", QY_N},
    {"add_select_layer_fix8b", "s1_sign", QY_N},
    {"add_select_layer_fix8b", "output_sign", QY_N},
    {"add_slice_like_layer_fix8b", "signs", QY_N},
    {"add_fc_layer_fix8b", "input_sign", QY_E},
    {"add_fc_layer_fix8b", "output_sign", QY_E},
    {"add_fc_layer_fix8b", "weight_sign", QY_E},
    {"add_fc_layer_fix8b", "bias_sign", QY_B},
    {"add_batchnorm_layer_fix8b", "input_sign", QY_E},
    {"add_batchnorm_layer_fix8b", "output_sign", QY_E},
    {"add_batchnorm_layer_fix8b", "mean_sign", QY_E},
    {"add_batchnorm_layer_fix8b", "variance_sign", QY_B},
    {"add_scale_layer_fix8b", "input_sign", QY_E},
    {"add_scale_layer_fix8b", "output_sign", QY_E},
    {"add_scale_layer_fix8b_v2", "input_sign", QY_E},
    {"add_scale_layer_fix8b_v2", "output_sign", QY_E},
    {"add_biasadd_layer_fix8b", "input_sign", QY_E},
    {"add_biasadd_layer_fix8b", "output_sign", QY_E},
    {"add_biasadd_layer_fix8b", "bias_sign", QY_B},
    {"add_broadcast_binary_layer_fix8b", "signs", QY_T},
    {"add_broadcast_binary_layer_fix8b", "output_sign", QY_E},
    {"add_eltwise_binary_layer_fix8b", "signs", QY_T},
    {"add_eltwise_binary_layer_fix8b", "output_sign", QY_E},
    {"add_const_binary_layer_fix8b", "signs", QY_E},
    {"add_const_binary_layer_fix8b", "output_sign", QY_E},
    {"add_priorbox_layer_fix8b", "input_sign", QY_E},
    {"add_priorbox_layer_fix8b", "output_sign", QY_E},
    {"add_priorbox_cpu_layer_fix8b", "input_sign", QY_E},
    {"add_priorbox_cpu_layer_fix8b", "output_sign", QY_E},
};
#undef QY_E
#undef QY_N
#undef QY_T
#undef QY_B

constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Evaluated at compile time: an argument missing from the table does not
// compile.
constexpr sign_reading fix8b_reading(const char* builder, const char* arg) {
  for (const fix8b_sign_arg& a : kFix8bSignArgs) {
    if (same_text(a.builder, builder) && same_text(a.arg, arg)) return a.reading;
  }
  throw "sign argument missing from kFix8bSignArgs";
}

constexpr DATA_TYPE_T sign_dtype(sign_reading r, int sign) {
  switch (r) {
    case sign_reading::equal_one:
      return sign == 1 ? DTYPE_INT8 : DTYPE_UINT8;
    case sign_reading::nonzero:
      return sign != 0 ? DTYPE_INT8 : DTYPE_UINT8;
    case sign_reading::three_way:
      return sign == 2 ? DTYPE_INT16 : sign == 1 ? DTYPE_INT8 : DTYPE_UINT8;
    case sign_reading::bias16:
      return sign == 1 ? DTYPE_INT16 : DTYPE_UINT16;
  }
  return DTYPE_UNKNOWN;
}

}  // namespace qycompiler

// The data type of sign argument `arg` of builder `entry` (a static
// constexpr string); the flag is `arg` itself, or `flag` for array entries.
#define FIX8B_DTYPE_OF(entry, arg, flag)                                       \
  ::qycompiler::sign_dtype(                                                    \
      std::integral_constant<::qycompiler::sign_reading,                       \
                             ::qycompiler::fix8b_reading(entry, #arg)>::value, \
      (flag))
#define FIX8B_DTYPE(entry, arg) FIX8B_DTYPE_OF(entry, arg, arg)

#endif  // QYCOMPILER_FIX8B_SIGNS_H_
