// Field tables of the layer kinds' parameter records: one row per field, in
// the record's order. The record (qycompiler_layer_params.h) and its keys in
// the parameter dump (graph_param_keys.cpp) are both made from the rows, so a
// field is written down once.
//
//   F(x, type, name, key, form)         a scalar field
//   A(x, type, name, count, key, form)  an array field of `count` entries
//
// `x` is handed through to F and A unchanged (the key tables pass the
// record's member of the union). The forms, as the dump prints a field:
//   i       the int form (an 8-bit field zero-extended)
//   u       the unsigned form of a 32-bit integer
//   f       the float form
//   list    every entry of an array
//   i_bits, u_bits, f_bits   the value and its raw bits
//   none    not in the dump (the key is then "")
// A key the rows cannot say (a list whose length is another field) is written
// by hand beside the kind's generated keys.
#ifndef QYCOMPILER_LAYER_KIND_FIELDS_H_
#define QYCOMPILER_LAYER_KIND_FIELDS_H_

// A table's rows as the record's declarations, and the count of its rows.
#define QY_DECLARE_FIELD(x, type, name, key, form) type name;
#define QY_DECLARE_ARRAY(x, type, name, count, key, form) type name[count];
#define QY_DECLARE_FIELDS(table) table(QY_DECLARE_FIELD, QY_DECLARE_ARRAY, _)
#define QY_COUNT_FIELD(...) +1
#define QY_COUNT_FIELDS(table) (0 table(QY_COUNT_FIELD, QY_COUNT_FIELD, _))

// clang-format off

// CONV and DECONV: the 2-D window geometry both start with (the
// convolution also reads it as the array `geometry`).
#define QY_CONV_GEOMETRY_FIELDS(F, A, x) \
  F(x, int32_t, groups, "groups", i) \
  F(x, int32_t, kh, "kh", i) \
  F(x, int32_t, kw, "kw", i) \
  F(x, int32_t, dh, "dh", i) \
  F(x, int32_t, dw, "dw", i) \
  F(x, int32_t, pad_h, "pad_h", i) \
  F(x, int32_t, pad_h_after, "pad_h_after", i) \
  F(x, int32_t, pad_w, "pad_w", i) \
  F(x, int32_t, pad_w_after, "pad_w_after", i) \
  F(x, int32_t, stride_h, "stride_h", i) \
  F(x, int32_t, stride_w, "stride_w", i)

#define QY_CONV_FIELDS(F, A, x) \
  F(x, int32_t, use_winograd, "use_winograd", i) /* non-zero: Winograd is used; 2: the weights are 4x4 tiles */ \
  F(x, int32_t, rshift_num, "rshift_num", i) \
  F(x, int32_t, merge_weight_bias, "merge_weight_bias", i) \
  F(x, int32_t, bias_sign, "bias_sign", i) \
  F(x, int32_t, weight_is_tensor, "weight_is_tensor", i) /* the weight is a runtime input, not coefficient data */ \
  F(x, int32_t, scale_axis, "scale_axis", i) \
  F(x, int32_t, scale_axis_num, "scale_axis_num", i) \
  F(x, int32_t, use_3ic_optimize, "use_3ic_optimize", i) \
  F(x, int32_t, is_asym, "is_asym", i) \
  F(x, int32_t, kzp_is_const, "kzp_is_const", i) \
  F(x, int32_t, kzp_value, "kzp_value", i) \
  F(x, int32_t, ipad_is_const, "ipad_is_const", i) \
  F(x, int32_t, ipad_value, "ipad_value", i) \
  F(x, int32_t, out_dtype, "out_dtype", i) /* DATA_TYPE_T */ \
  F(x, uint8_t, have_bias, "", none) \
  F(x, uint8_t, requant_merged, "", none) /* a per-channel requantisation was folded in */ \
  F(x, uint8_t, is_tf_same_pad, "is_tf_same_pad", i) \
  F(x, int32_t, requant_round_mode, "", none) /* 1 from the float builder */

#define QY_DECONV_FIELDS(F, A, x) \
  QY_CONV_GEOMETRY_FIELDS(F, A, x) \
  F(x, int32_t, rshift_num, "rshift_num", i) \
  F(x, int32_t, output_padding_h, "output_padding_h", i) \
  F(x, int32_t, output_padding_w, "output_padding_w", i) \
  F(x, uint8_t, is_asym, "", none) \
  F(x, uint8_t, have_bias, "", none) \
  F(x, uint8_t, kzp_is_const, "", none) \
  F(x, uint8_t, pad_insert_is_const, "", none) \
  F(x, int32_t, kzp_value, "", none) \
  F(x, int32_t, insert_value, "", none) \
  F(x, int32_t, pad_value, "", none) \
  F(x, int32_t, output_dtype, "", none) /* DATA_TYPE_T of output 0 */

#define QY_POOL_FIELDS(F, A, x) \
  F(x, int32_t, kh, "kh", i) \
  F(x, int32_t, kw, "kw", i) \
  F(x, int32_t, pad_h, "pad_h", i) \
  F(x, int32_t, pad_h_after, "pad_h_after", i) \
  F(x, int32_t, pad_w, "pad_w", i) \
  F(x, int32_t, pad_w_after, "pad_w_after", i) \
  F(x, int32_t, stride_h, "stride_h", i) \
  F(x, int32_t, stride_w, "stride_w", i) \
  F(x, uint8_t, is_avg_pool, "is_avg_pool", i) \
  F(x, uint8_t, avg_pooling_mode, "avg_pooling_mode", i) \
  F(x, uint8_t, is_global_pool, "is_global_pool", i) \
  F(x, int32_t, out_ceil_mode, "out_ceil_mode", i) /* 0 floor, 1 ceil, 2 ceil unless the window starts in the padding, 3 TF SAME */ \
  F(x, int32_t, scale, "scale", i) \
  F(x, int32_t, rshift, "rshift", i) \
  F(x, int32_t, rshift_mode, "rshift_mode", i) \
  F(x, int32_t, out_dtype, "", none) /* DATA_TYPE_T */ \
  F(x, int32_t, dh, "dh", i) \
  F(x, int32_t, dw, "dw", i) \
  F(x, int32_t, quant_mode, "", none) /* integer average: 0 none, 1 and 2 the two integer forms */ \
  F(x, uint8_t, quant_flag, "", none) \
  F(x, float, quant_scale, "", none) \
  F(x, float, quant_offset, "", none) \
  F(x, int32_t, round_mode, "", none) /* of a fused float requantisation (ROUND_MODE_T) */

#define QY_POOL3D_FIELDS(F, A, x) \
  F(x, int32_t, kt, "kt", i) \
  F(x, int32_t, kh, "kh", i) \
  F(x, int32_t, kw, "kw", i) \
  F(x, int32_t, pad_t, "pad_t", i) \
  F(x, int32_t, pad_t_after, "pad_t_after", i) \
  F(x, int32_t, pad_h, "pad_h", i) \
  F(x, int32_t, pad_h_after, "pad_h_after", i) \
  F(x, int32_t, pad_w, "pad_w", i) \
  F(x, int32_t, pad_w_after, "pad_w_after", i) \
  F(x, int32_t, stride_t, "stride_t", i) \
  F(x, int32_t, stride_h, "stride_h", i) \
  F(x, int32_t, stride_w, "stride_w", i) \
  F(x, uint8_t, is_avg_pool, "is_avg_pool", i) \
  F(x, uint8_t, avg_pooling_mode, "avg_pooling_mode", i) \
  F(x, uint8_t, is_global_pool, "is_global_pool", i) \
  F(x, int32_t, out_ceil_mode, "out_ceil_mode", i) \
  F(x, int32_t, quant_mode, "", none) \
  F(x, uint8_t, quant_flag, "", none) \
  F(x, float, quant_scale, "", none) \
  F(x, float, quant_offset, "", none) \
  F(x, int32_t, round_mode, "", none) /* of a fused float requantisation (ROUND_MODE_T) */

#define QY_CONCAT_FIELDS(F, A, x) \
  F(x, int32_t, concat_axis, "concat_axis", i)

#define QY_ACTIVE_FIELDS(F, A, x) \
  F(x, int32_t, active_type, "active_type", i) \
  F(x, float, input_scale_back2float, "input_scale_back2float", f) \
  F(x, float, output_scale_back2float, "output_scale_back2float", f) \
  A(x, float, coeffs, 8, "coeffs", list)

#define QY_RESHAPE_FIELDS(F, A, x) \
  F(x, int32_t, new_shape_size, "", none) /* used entries of new_shape; 0 in the constant-data form */ \
  A(x, int32_t, new_shape, 8, "", none) /* keyed by hand: new_shape_size entries shown */ \
  F(x, int32_t, reserved, "", none) /* -1 from the reshape builders */

// CONV3D and DECONV3D: the 3-D window geometry both start with.
#define QY_CONV3D_GEOMETRY_FIELDS(F, A, x) \
  F(x, int32_t, groups, "groups", i) \
  F(x, int32_t, kt, "kt", i) \
  F(x, int32_t, kh, "kh", i) \
  F(x, int32_t, kw, "kw", i) \
  F(x, int32_t, dt, "dt", i) \
  F(x, int32_t, dh, "dh", i) \
  F(x, int32_t, dw, "dw", i) \
  F(x, int32_t, pad_t, "pad_t", i) \
  F(x, int32_t, pad_t_after, "pad_t_after", i) \
  F(x, int32_t, pad_h, "pad_h", i) \
  F(x, int32_t, pad_h_after, "pad_h_after", i) \
  F(x, int32_t, pad_w, "pad_w", i) \
  F(x, int32_t, pad_w_after, "pad_w_after", i) \
  F(x, int32_t, stride_t, "stride_t", i) \
  F(x, int32_t, stride_h, "stride_h", i) \
  F(x, int32_t, stride_w, "stride_w", i)

#define QY_CONV3D_FIELDS(F, A, x) \
  QY_CONV3D_GEOMETRY_FIELDS(F, A, x) \
  F(x, int32_t, method, "method", i) /* 0 plain, 1 many input channels or dh > 1, 2 dt > 1 */ \
  F(x, int32_t, scale_axis, "", none) \
  F(x, int32_t, scale_axis_num, "", none) \
  F(x, int32_t, rshift_num, "", none) \
  F(x, uint8_t, have_bias, "", none) \
  /* Asymmetric 8-bit form: constant weight zero point and input pad value */ \
  /* (else they are inputs after the bias). */ \
  F(x, uint8_t, kzp_is_const, "", none) \
  F(x, uint8_t, pad_is_const, "", none) \
  F(x, int32_t, kzp_value, "", none) \
  F(x, int32_t, pad_value, "", none)

#define QY_DECONV3D_FIELDS(F, A, x) \
  QY_CONV3D_GEOMETRY_FIELDS(F, A, x) \
  F(x, int32_t, output_pad_t, "output_pad_t", i) \
  F(x, int32_t, output_pad_h, "output_pad_h", i) \
  F(x, int32_t, output_pad_w, "output_pad_w", i) \
  F(x, int32_t, scale_axis, "scale_axis", i) \
  F(x, int32_t, scale_axis_num, "scale_axis_num", i) \
  F(x, int32_t, rshift_num, "rshift_num", i) \
  F(x, uint8_t, have_bias, "", none) \
  /* Asymmetric 8-bit form: constant weight zero point and insert value */ \
  /* (else they are inputs after the bias); the border pad value. */ \
  F(x, uint8_t, kzp_is_const, "", none) \
  F(x, uint8_t, pad_insert_is_const, "", none) \
  F(x, int32_t, kzp_value, "", none) \
  F(x, int32_t, insert_value, "", none) \
  F(x, int32_t, pad_value, "", none)

#define QY_FC_FIELDS(F, A, x) \
  F(x, uint8_t, transpose, "transpose", i) \
  F(x, uint8_t, have_bias, "have_bias", i) \
  F(x, uint8_t, if_activated, "if_activated", i) \
  F(x, int32_t, active_layer_type, "active_layer_type", i) \
  F(x, uint8_t, channel_shared, "channel_shared", i) \
  F(x, float, shared_slope, "shared_slope", f) \
  F(x, int32_t, rshift_num, "rshift_num", i) \
  F(x, int32_t, weight_is_datatensor, "weight_is_datatensor", i) /* the weight is a runtime input */ \
  F(x, uint8_t, perchannel, "perchannel", i) \
  F(x, float, scale, "scale", f) \
  F(x, uint8_t, asymmetric, "asymmetric", i) \
  F(x, int32_t, left_zero_point, "left_zero_point", i) \
  F(x, int32_t, right_zero_point, "right_zero_point", i) \
  F(x, int32_t, out_zero_point, "out_zero_point", i) \
  F(x, float, fp_scale, "", none) /* per-layer bias of the float builders */ \
  F(x, int32_t, out_dtype, "out_dtype", i) \
  F(x, int32_t, kzp_is_const, "kzp_is_const", i) \
  F(x, int32_t, kzp_value, "kzp_value", i) \
  F(x, int32_t, requant_mode, "requant_mode", i) \
  F(x, int32_t, mul_val, "mul_val", i) \
  F(x, int32_t, shift_val, "shift_val", i) \
  F(x, int32_t, offset_val, "offset_val", i) \
  F(x, int32_t, round_mode, "", none) /* of a fused requantisation (wq_round_mode_t) */

#define QY_REORG_FIELDS(F, A, x) \
  F(x, int32_t, stride, "stride", i) \
  F(x, int32_t, reverse, "reverse", i) /* 0 space-to-channel, 1 channel-to-space */ \
  F(x, int32_t, out_split_c, "out_split_c", i) \
  F(x, int32_t, out_merge_c, "out_merge_c", i)

#define QY_REDUCTION_FIELDS(F, A, x) \
  F(x, int32_t, operation, "operation", i) \
  F(x, int32_t, coeff, "coeff", i)

#define QY_SCALE_FIELDS(F, A, x) \
  F(x, int32_t, shape_axis, "shape_axis", i) \
  F(x, int32_t, shape_axis_num, "shape_axis_num", i) \
  F(x, int32_t, scale_is_coeff, "scale_is_coeff", i) \
  F(x, int32_t, bias_is_coeff, "bias_is_coeff", i) \
  F(x, uint8_t, coeff_merged, "", none) /* scale, bias and shift packed into input 1 by the arranger */ \
  F(x, int32_t, scale_dtype, "", none) /* DATA_TYPE_T: FP32 for the float form, INT8 for the 8-bit one */ \
  F(x, int32_t, bias_dtype, "", none) /* DATA_TYPE_T */ \
  F(x, int32_t, third_dtype, "", none) /* 9 on the 8-bit path; carried for the layer */ \
  F(x, int32_t, caller_value, "", none) /* carried for the layer, not read by the builder */

#define QY_LSTM_FIELDS(F, A, x) \
  F(x, int32_t, input_n, "input_n", i) \
  F(x, int32_t, seq_len, "seq_len", i) \
  F(x, int32_t, input_dim, "input_dim", i) \
  F(x, int32_t, input_static_dim, "input_static_dim", i) \
  F(x, int32_t, output_dim, "output_dim", i) \
  F(x, int32_t, user_define_cont, "user_define_cont", i) \
  F(x, int32_t, with_input_static, "with_input_static", i) \
  F(x, int32_t, expose_hidden, "expose_hidden", i)

#define QY_ELTWISE_FIELDS(F, A, x) \
  A(x, float, bottom_coeff, 8, "bottom_coeff", list) \
  F(x, int32_t, op_code, "op_code", i) /* 0 product, 1 weighted sum, 2 maximum */ \
  A(x, int32_t, in_rshift_num, 8, "in_rshift_num", list)

#define QY_BATCHNORM_FIELDS(F, A, x) \
  F(x, float, scale_ma, "scale_ma", f) \
  F(x, float, eps, "eps", f) \
  F(x, int32_t, if_activated, "if_activated", i) \
  F(x, int32_t, active_layer_type, "active_layer_type", i) \
  F(x, int32_t, scale_axis, "scale_axis", i) \
  F(x, int32_t, scale_axis_num, "scale_axis_num", i)

#define QY_LRN_FIELDS(F, A, x) \
  F(x, float, alpha, "alpha", f) \
  F(x, int32_t, size, "size", i) \
  F(x, float, beta, "beta", f) \
  F(x, float, k, "k", f) \
  F(x, float, scale_in, "scale_in", f) \
  F(x, float, scale_out, "scale_out", f) \
  F(x, uint8_t, shift_fix8b, "shift_fix8b", i)

#define QY_NORMALIZE_FIELDS(F, A, x) \
  F(x, float, eps, "eps", f) \
  F(x, float, scale_val, "scale_val", f) /* the one scale when channel_shared */ \
  F(x, uint8_t, across_spatial, "across_spatial", i) \
  F(x, uint8_t, channel_shared, "channel_shared", i)

#define QY_SOFTMAX_FIELDS(F, A, x) \
  F(x, int32_t, softmax_dim, "softmax_dim", i) /* (axis << 28) | shape[axis] */ \
  F(x, int32_t, begin_axis, "begin_axis", i) \
  F(x, int32_t, end_axis, "end_axis", i) \
  F(x, uint8_t, log, "log", i) \
  F(x, float, scale_val, "scale_val", f) \
  F(x, int32_t, caller_value, "", none) /* carried for the layer, not read by the builder */

#define QY_PRELU_FIELDS(F, A, x) \
  F(x, uint8_t, channel_shared, "channel_shared", i) /* one slope for every channel */ \
  F(x, float, shared_slope, "shared_slope", f) \
  F(x, int32_t, rshift_bit, "rshift_bit", i)

#define QY_UPSAMPLE_FIELDS(F, A, x) \
  F(x, int32_t, size, "size", i)

#define QY_PERMUTE_FIELDS(F, A, x) \
  A(x, int32_t, permute_order, 4, "permute_order", list)

#define QY_MULTIREGION_FIELDS(F, A, x) \
  F(x, int32_t, input_num, "input_num", i) \
  F(x, int32_t, classes, "classes", i) \
  F(x, int32_t, coords, "coords", i) \
  F(x, int32_t, nums, "nums", i) \
  A(x, int32_t, Activate_parm, 4, "Activate_parm", list)

// clang-format on

#endif  // QYCOMPILER_LAYER_KIND_FIELDS_H_
