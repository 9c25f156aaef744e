// Field tables of the layer kinds' parameter records: one row per field, in
// the record's order, and the list of the records made from them
// (QY_TABLE_RECORDS, at the end). The record, its member of the union
// (qycompiler_layer_params.h), its keys in the parameter dump and their
// binding to the layer kind (graph_param_keys.cpp) are all made from these,
// so a field and a record are each written down once.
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
//   pad_rows  rows of two int32 (before, after) as "[[b a],...,]"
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

// RESHAPE: the requested shape as given (codes resolved later).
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

// REDUCTION: the framework-style reduction the placeholder class carries.
#define QY_REDUCTION_FIELDS(F, A, x) \
  F(x, int32_t, operation, "operation", i) \
  F(x, int32_t, coeff, "coeff", i)

// SCALE: the scaled axes and where scale and bias come from.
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

// LSTM with a continuation input.
#define QY_LSTM_FIELDS(F, A, x) \
  F(x, int32_t, input_n, "input_n", i) \
  F(x, int32_t, seq_len, "seq_len", i) \
  F(x, int32_t, input_dim, "input_dim", i) \
  F(x, int32_t, input_static_dim, "input_static_dim", i) \
  F(x, int32_t, output_dim, "output_dim", i) \
  F(x, int32_t, user_define_cont, "user_define_cont", i) \
  F(x, int32_t, with_input_static, "with_input_static", i) \
  F(x, int32_t, expose_hidden, "expose_hidden", i)

// ELTWISE: per-input weights of the sum and 8-bit right shifts, eight inputs.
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

// SOFTMAX over begin_axis..end_axis.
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

#define QY_CONST_BINARY_FIELDS(F, A, x) \
  F(x, float, b_value, "b_value", f) \
  F(x, int32_t, binary_op, "binary_op", i) \
  F(x, int32_t, inversed, "inversed", i) /* non-zero: the constant is the left operand */ \
  A(x, int32_t, bottom_scale, 2, "bottom_scale", list) \
  A(x, int32_t, rshift_num, 2, "rshift_num", list)

#define QY_TILE_FIELDS(F, A, x) \
  F(x, int32_t, type, "type", i) /* 1: every element repeated in place */ \
  F(x, int32_t, coeff_is_fixed, "coeff_is_fixed", i) /* zero: the counts come from the second input */ \
  A(x, int32_t, tile_coeff, 8, "tile_coeff", list)

// SLICE (the size slice): bit i set takes axis i whole.
#define QY_SLICE_FIELDS(F, A, x) \
  F(x, uint32_t, slice_mask, "slice_mask", u_bits)

// SEQUENCE_GEN: DTYPE_FP32 output when set, DTYPE_INT32 otherwise.
#define QY_SEQUENCE_GEN_FIELDS(F, A, x) \
  F(x, uint8_t, output_is_float, "output_is_float", i)

#define QY_DEFORM_CONV_FIELDS(F, A, x) \
  F(x, uint8_t, modulated, "modulated", i) /* a mask input follows the offsets */ \
  F(x, int32_t, groups, "groups", i) \
  F(x, int32_t, deform_groups, "deform_groups", i) \
  F(x, int32_t, kh, "kh", i) \
  F(x, int32_t, kw, "kw", i) \
  F(x, int32_t, pad_t, "pad_t", i) \
  F(x, int32_t, pad_b, "pad_b", i) \
  F(x, int32_t, pad_l, "pad_l", i) \
  F(x, int32_t, pad_r, "pad_r", i) \
  F(x, int32_t, stride_h, "stride_h", i) \
  F(x, int32_t, stride_w, "stride_w", i) \
  F(x, int32_t, dh, "dh", i) \
  F(x, int32_t, dw, "dw", i) \
  F(x, int32_t, trailing, "", none) /* the builder's last argument, stored unchanged */

#define QY_ROIPOOLING_FIELDS(F, A, x) \
  F(x, int32_t, pooled_h, "pooled_h", i) \
  F(x, int32_t, pooled_w, "pooled_w", i) \
  F(x, float, spatial_scale, "spatial_scale", f) \
  F(x, int32_t, roi_num, "", none) /* dimension 0 of the ROI input, as the builder was given it */

// PSROIPOOLING: pooled_h and pooled_w both hold the group size.
#define QY_PSROIPOOLING_FIELDS(F, A, x) \
  F(x, int32_t, pooled_h, "pooled_h", i) \
  F(x, int32_t, pooled_w, "pooled_w", i) \
  F(x, float, spatial_scale, "spatial_scale", f) \
  F(x, int32_t, out_dtype, "", none) /* DATA_TYPE_T */ \
  F(x, int32_t, output_dim, "", none) \
  F(x, int32_t, group_size, "", none) \
  F(x, int32_t, roi_num, "", none) /* stored as given, read by the layer */

#define QY_ARG_FIELDS(F, A, x) \
  F(x, int32_t, method, "method", i) \
  F(x, int32_t, axis, "axis", i) \
  F(x, int32_t, is_index_int32, "is_index_int32", i)

// POOLTF: TensorFlow pooling with its four explicit paddings.
#define QY_POOLTF_FIELDS(F, A, x) \
  F(x, int32_t, kh, "kh", i) \
  F(x, int32_t, kw, "kw", i) \
  F(x, int32_t, stride_h, "stride_h", i) \
  F(x, int32_t, stride_w, "stride_w", i) \
  F(x, uint8_t, is_avg_pool, "is_avg_pool", i) \
  F(x, uint8_t, is_global_pool, "is_global_pool", i) \
  F(x, int32_t, up_pad_h, "up_pad_h", i) \
  F(x, int32_t, down_pad_h, "down_pad_h", i) \
  F(x, int32_t, left_pad_w, "left_pad_w", i) \
  F(x, int32_t, right_pad_w, "right_pad_w", i)

// STRIDESLICE and SHAPE_SLICE: a strided slice in the TensorFlow manner.
#define QY_STRIDE_SLICE_FIELDS(F, A, x) \
  F(x, int32_t, shape_size, "", none) /* used entries of the three arrays */ \
  F(x, int32_t, begin_mask, "begin_mask", i_bits) \
  F(x, int32_t, end_mask, "end_mask", i_bits) \
  A(x, int32_t, begin_index, 8, "", none) \
  A(x, int32_t, end_index, 8, "", none) \
  A(x, int32_t, stride, 8, "", none) \
  F(x, int32_t, shrink_axis_mask, "shrink_axis_mask", i_bits) \
  F(x, int32_t, new_axis_mask, "new_axis_mask", i_bits) \
  F(x, int32_t, ellipsis_mask, "ellipsis_mask", i_bits)

// INTERP: the target shape, fixed here or read from a shape input.
#define QY_INTERP_FIELDS(F, A, x) \
  F(x, int32_t, shape_is_fixed, "shape_is_fixed", i) /* zero: the shape comes from input 1 at inference */ \
  F(x, int32_t, shape_dims, "", none) /* used entries of shape */ \
  A(x, int32_t, shape, 8, "", none) \
  F(x, int32_t, pad_bag, "pad_bag", i) \
  F(x, int32_t, pad_end, "pad_end", i) \
  F(x, int32_t, align_corners, "align_corners", i) \
  F(x, int32_t, half_pixel_centers, "half_pixel_centers", i) \
  F(x, int32_t, platform_sp, "platform_sp", i)

#define QY_TOPK_FIELDS(F, A, x) \
  F(x, int32_t, k, "k", i) \
  F(x, int32_t, dim, "dim", i) \
  F(x, uint8_t, descending, "descending", i)

#define QY_SPLIT_TF_FIELDS(F, A, x) \
  F(x, int32_t, shape_dim, "shape_dim", i) \
  F(x, int32_t, axis, "axis", i) \
  /* split_num 1: an even split into split_size[0] parts; else the part sizes. */ \
  A(x, int32_t, split_size, 8, "", none) \
  F(x, int32_t, split_num, "", none)

// RPN: region proposals; words 8-15 are not used by the builder.
#define QY_RPN_FIELDS(F, A, x) \
  F(x, int32_t, feat_stride_, "feat_stride_", i) \
  F(x, int32_t, base_size_, "base_size_", i) \
  F(x, int32_t, min_size_, "min_size_", i) \
  F(x, int32_t, pre_nms_topN_, "pre_nms_topN_", i) \
  F(x, int32_t, post_nms_topN_, "post_nms_topN_", i) \
  F(x, float, nms_thresh_, "nms_thresh_", f) \
  F(x, float, score_thresh_, "score_thresh_", f) \
  F(x, float, scale_val_, "scale_val_", f) \
  A(x, int32_t, reserved, 8, "", none) \
  F(x, int32_t, scales_num_, "scales_num_", i) \
  F(x, int32_t, ratios_num_, "ratios_num_", i) \
  A(x, int32_t, anchor_scales_, 5, "anchor_scales_", list) \
  A(x, float, ratios_, 5, "ratios_", list) \
  F(x, int32_t, distribute_fpn_proposals_flag_, "distribute_fpn_proposals_flag_", i) \
  F(x, int32_t, score_out_flag_, "score_out_flag_", i)

// SHUFFLECHANNEL: channels regrouped as (group, C / group) -> (C / group, group).
#define QY_SHUFFLECHANNEL_FIELDS(F, A, x) \
  F(x, int32_t, group, "group", i)

#define QY_REDUCE_FIELDS(F, A, x) \
  F(x, int32_t, reduce_method, "reduce_method", i) \
  F(x, int32_t, reduce_w, "reduce_w", i) /* non-zero: along w only; zero: along n, h and w */

#define QY_BIASADD_FIELDS(F, A, x) \
  F(x, int32_t, in_rshift_num, "in_rshift_num", i) \
  F(x, int32_t, bottom_coeff, "bottom_coeff", i)

#define QY_REVERSE_FIELDS(F, A, x) \
  F(x, int32_t, axis, "axis", i)

#define QY_ADAPTIVEPOOLING_FIELDS(F, A, x) \
  F(x, int32_t, pool_kind, "", none) /* not shown in the dump */ \
  F(x, int32_t, pooled_h, "pooled_h", i) \
  F(x, int32_t, pooled_w, "pooled_w", i)

#define QY_SHAPE_OP_FIELDS(F, A, x) \
  F(x, int32_t, binary_op, "binary_op", i)

// SHAPE_PACK: joins shape tensors along `axis` (the concat axis word).
#define QY_SHAPE_PACK_FIELDS(F, A, x) \
  F(x, int32_t, axis, "axis", i)

// SHAPE_REORDER: output element i is input element order[i].
#define QY_SHAPE_REORDER_FIELDS(F, A, x) \
  F(x, int32_t, order_num, "", none) \
  A(x, int32_t, order, 8, "", none)

// EXPAND_DIM: `ndims` new dimensions of extent 1 inserted at `axis`.
#define QY_EXPAND_DIM_FIELDS(F, A, x) \
  F(x, int32_t, axis, "axis", i) \
  F(x, int32_t, ndims, "ndims", i)

// SQUEEZE_DIM: the axes removed.
#define QY_SQUEEZE_DIM_FIELDS(F, A, x) \
  A(x, int32_t, axis_list, 8, "", none) \
  F(x, int32_t, axis_num, "", none)

#define QY_TRANSPOSE_FIELDS(F, A, x) \
  A(x, int32_t, order, 8, "order", list) /* output axis i is input axis order[i]; negative counts from the end */

#define QY_REDUCE_FULL_FIELDS(F, A, x) \
  F(x, int32_t, keep_dims, "keep_dims", i) \
  F(x, int32_t, reduce_method, "reduce_method", i) \
  F(x, int32_t, axis_num, "", none) /* 0 or less: every axis */ \
  A(x, int32_t, axis_list, 8, "", none) \
  F(x, float, bottom_scale, "bottom_scale", f) \
  F(x, float, top_scale, "top_scale", f) \
  F(x, int32_t, out_dtype, "out_dtype", i) /* DATA_TYPE_T */

#define QY_BATCH2SPACE_FIELDS(F, A, x) \
  F(x, int32_t, block_is_dynamic, "block_is_dynamic", i) /* non-zero: block sizes from an extra input */ \
  A(x, int32_t, block_sizes, 2, "block_sizes", list) /* h, w */ \
  F(x, int32_t, crop_is_dynamic, "crop_is_dynamic", i) /* non-zero: crops from an extra input */ \
  A(x, int32_t, crop_sizes, 4, "crop_sizes", list) /* before h, after h, before w, after w */

#define QY_SPACE2BATCH_FIELDS(F, A, x) \
  F(x, int32_t, block_is_dynamic, "block_is_dynamic", i) \
  A(x, int32_t, block_sizes, 2, "block_sizes", list) \
  F(x, int32_t, pad_is_dynamic, "pad_is_dynamic", i) \
  A(x, int32_t, pad_sizes, 4, "pad_sizes", list) /* before h, after h, before w, after w */

#define QY_EXPAND_FIELDS(F, A, x) \
  F(x, int32_t, output_shape_is_fixed, "output_shape_is_fixed", i) /* zero: taken from the shape input at inference */ \
  A(x, int32_t, output_shape, 8, "", none) \
  F(x, int32_t, output_dim, "", none)

#define QY_EMBEDDING_FIELDS(F, A, x) \
  F(x, int32_t, padding_idx, "padding_idx", i)

#define QY_CUMSUM_FIELDS(F, A, x) \
  F(x, int32_t, dim, "dim", i)

// SLICELIKE: axes cut to the reference input's extent.
#define QY_SLICELIKE_FIELDS(F, A, x) \
  A(x, int32_t, axis, 8, "", none) \
  F(x, int32_t, axis_num, "", none)

#define QY_CHSHIFT_FIELDS(F, A, x) \
  F(x, int32_t, shift_dir, "shift_dir", u) \
  F(x, int32_t, shift_num, "shift_num", u)

#define QY_CONSTANT_FILL_FIELDS(F, A, x) \
  F(x, uint32_t, value, "value", u_bits) /* bits of one element, low bytes first */ \
  F(x, int32_t, type_len, "type_len", i) /* read by the kernels */ \
  F(x, int32_t, dtype, "dtype", i) /* DATA_TYPE_T of the output */

#define QY_SIMPLE_CROP_FIELDS(F, A, x) \
  A(x, int32_t, crop_sizes, 8, "crop_sizes", list) /* start, end for n, c, h, w */

// DTYPE_CONVERT and IDENTITY.
#define QY_DTYPE_CONVERT_FIELDS(F, A, x) \
  F(x, int32_t, dtype_i, "dtype_i", i) \
  F(x, int32_t, dtype_o, "dtype_o", i) \
  F(x, int32_t, round_mode, "round_mode", i) /* ROUND_MODE_T */

// INTERLEAVE: inputs interleaved along axis in runs of step.
#define QY_INTERLEAVE_FIELDS(F, A, x) \
  F(x, int32_t, axis, "axis", i) \
  F(x, int32_t, step, "step", i)

#define QY_SHAPE_TILE_FIELDS(F, A, x) \
  A(x, int32_t, tile_coeff, 8, "tile_coeff", list)

// Its two fields sit where those of dtype_convert_layer_param do.
#define QY_SHAPE_CAST_FIELDS(F, A, x) \
  F(x, int32_t, dtype_i, "dtype_i", i) \
  F(x, int32_t, dtype_o, "dtype_o", i)

// The first four fields sit where those of reduce_full_layer_param do.
#define QY_SHAPE_REDUCE_FIELDS(F, A, x) \
  F(x, int32_t, keep_dims, "keep_dims", i) \
  F(x, int32_t, reduce_method, "reduce_method", i) \
  F(x, int32_t, axis_num, "", none) \
  A(x, int32_t, axis_list, 8, "", none) \
  F(x, float, scale, "scale", f)

// TENSOR_ARRAY: the element description of a dynamic array.
#define QY_TENSOR_ARRAY_FIELDS(F, A, x) \
  F(x, int32_t, dtype, "dtype", i) /* DATA_TYPE_T of the elements */ \
  A(x, int32_t, elem_shape, 8, "", none) \
  F(x, int32_t, elem_dims, "", none) \
  F(x, int32_t, clear_after_read, "clear_after_read", i) \
  F(x, int32_t, dynamic_size, "dynamic_size", i) \
  F(x, int32_t, elem_identical, "elem_identical", i) /* every element has one shape */

#define QY_YOLO_FIELDS(F, A, x) \
  F(x, int32_t, n, "n", i) \
  F(x, int32_t, classes, "classes", i) \
  F(x, int32_t, coords, "coords", i) \
  F(x, int32_t, background, "background", i) \
  F(x, int32_t, softmax, "softmax", i)

// SHAPE_UNARY: an ACTIVE on shape values keeps its code (shown as its
// method) and coefficients.
#define QY_SHAPE_UNARY_FIELDS(F, A, x) \
  F(x, int32_t, active_type, "method", i) \
  A(x, float, coeffs, 8, "", none)

#define QY_SSD_DETECT_OUT_FIELDS(F, A, x) \
  F(x, int32_t, num_classes, "num_classes", i) \
  F(x, int32_t, share_location, "share_location", i) \
  F(x, int32_t, background_label_id, "background_label_id", i) \
  F(x, int32_t, code_type, "code_type", i) \
  F(x, int32_t, variance_encoded_in_target, "variance_encoded_in_target", i) \
  F(x, int32_t, keep_top_k, "keep_top_k", i) \
  F(x, float, confidence_threshold, "confidence_threshold", f) \
  F(x, float, nms_threshold, "nms_threshold", f) \
  F(x, float, eta, "eta", f) \
  F(x, int32_t, top_k, "top_k", i) \
  F(x, int32_t, onnx_mode, "", none) /* 1: converted from an ONNX-style NMS */

// BITWISE: AND, OR or XOR with input 1 or the constant b_value.
#define QY_BITWISE_FIELDS(F, A, x) \
  F(x, int32_t, bitwise_op, "bitwise_op", i) /* 7 AND, 8 OR, 9 XOR */ \
  F(x, int32_t, b_value, "b_value", i) \
  F(x, int32_t, if_const, "if_const", i)

// ARITH_SHIFT: a shift by a constant (one input) or by input 1's values.
#define QY_ARITH_SHIFT_FIELDS(F, A, x) \
  F(x, int32_t, input_sign, "input_sign", i) \
  F(x, int32_t, shift_type, "shift_type", i) /* 0 ARITH_LSHIFT, 1 ARITH_RSHIFT, 2 ROUND_RSHIFT */ \
  F(x, int32_t, shift_num, "shift_num", i) \
  F(x, int32_t, shift_mode, "shift_mode", i) \
  F(x, int32_t, shift_is_const, "shift_is_const", i) \
  F(x, int32_t, is_num_neuron, "is_num_neuron", i) \
  F(x, int32_t, ROUND_RSHIFT_OUTDTYPE, "ROUND_RSHIFT_OUTDTYPE", i)

// WHERE: the indices of the non-zero elements.
#define QY_WHERE_FIELDS(F, A, x) \
  F(x, int32_t, dims, "dims", i) /* the input's dim count */

#define QY_YOLOV3_DETECT_OUT_FIELDS(F, A, x) \
  F(x, int32_t, input_num, "input_num", i) \
  F(x, int32_t, num_classes, "num_classes", i) \
  F(x, int32_t, num_boxes, "num_boxes", i) \
  F(x, int32_t, mask_group_size, "mask_group_size", i) \
  F(x, int32_t, keep_top_k, "keep_top_k", i) \
  F(x, float, confidence_threshold, "confidence_threshold", f) \
  F(x, float, nms_threshold, "nms_threshold", f) \
  A(x, float, bias, 18, "bias", list) \
  A(x, float, anchor_scale, 3, "anchor_scale", list) \
  A(x, float, mask, 9, "mask", list) \
  F(x, int32_t, from_paddle, "", none) /* 1: fused from PaddlePaddle yolo-box layers */ \
  F(x, int32_t, clip_bbox, "", none) \
  F(x, float, scale_x_y, "", none)

// MASKED_SELECT: the bytes and store modes are filled in at deployment.
#define QY_MASKED_SELECT_FIELDS(F, A, x) \
  F(x, int32_t, input_dtype_bytes, "input_dtype_bytes", i) \
  F(x, int32_t, input_store_mode, "input_store_mode", i) \
  F(x, int32_t, mask_dtype_bytes, "mask_dtype_bytes", i) \
  F(x, int32_t, mask_store_mode, "mask_store_mode", i) \
  A(x, int32_t, reserved, 4, "", none) /* carried with the record, not read by the builder */ \
  F(x, uint8_t, bcast_from_begin, "bcast_from_begin", i)

// MULTI_MASKED_SELECT: one mask over several data inputs. Entries 0 to
// multi_num of the two arrays describe the inputs (the mask last); the
// bytes and store modes are filled in at deployment.
#define QY_MULTI_MASKED_SELECT_FIELDS(F, A, x) \
  A(x, int32_t, input_dtype_bytes, 8, "", none) \
  A(x, int32_t, input_store_mode, 8, "", none) \
  F(x, int32_t, mask_dtype_bytes, "mask_dtype_bytes", i) \
  F(x, int32_t, mask_store_mode, "mask_store_mode", i) \
  A(x, int32_t, reserved, 4, "", none) /* carried with the record, not read by the layer classes */ \
  F(x, uint8_t, bcast_from_begin, "bcast_from_begin", i) \
  F(x, int32_t, multi_num, "multi_num", i) /* inputs selected from; the mask is input multi_num */

// SORT_PER_DIM: output 0 the indices, output 1 the values unless is_argsort.
#define QY_SORT_PER_DIM_FIELDS(F, A, x) \
  F(x, int32_t, dim, "dim", i) \
  F(x, uint8_t, stable, "stable", i) \
  F(x, uint8_t, descending, "descending", i) \
  F(x, uint8_t, is_argsort, "is_argsort", i)

#define QY_INDEX_SELECT_FIELDS(F, A, x) \
  F(x, int32_t, dim, "dim", i) \
  F(x, int32_t, index_is_coeff, "index_is_coeff", i) \
  F(x, int32_t, index_num, "index_num", i) /* dimension 0 of the index */

#define QY_NMS_FIELDS(F, A, x) \
  F(x, float, iou_threshold, "iou_threshold", f) \
  F(x, float, score_threshold, "score_threshold", f) \
  F(x, int32_t, input_num, "input_num", i)

#define QY_DEPTH2SPACE_FIELDS(F, A, x) \
  A(x, int32_t, block_sizes, 2, "block_sizes", list) /* h, w */ \
  F(x, int32_t, in_is_nchw, "in_is_nchw", i) \
  F(x, int32_t, is_inversed, "is_inversed", i) /* non-zero: space-to-depth */ \
  F(x, int32_t, out_is_nchw, "out_is_nchw", i) \
  F(x, int32_t, is_crd, "is_crd", i)

// WHERE_SQUEEZE_GATHER: leads like multi_masked_select_layer_param; the
// first input_num entries of the two arrays describe the data inputs.
#define QY_WHERE_SQUEEZE_GATHER_FIELDS(F, A, x) \
  A(x, int32_t, input_dtype_bytes, 8, "", none) \
  A(x, int32_t, input_store_mode, 8, "", none) \
  F(x, int32_t, mask_dtype_bytes, "mask_dtype_bytes", i) \
  F(x, int32_t, mask_store_mode, "mask_store_mode", i) \
  A(x, int32_t, reserved, 4, "", none) /* carried with the record, not read by the layer classes */ \
  F(x, uint8_t, bcast_from_begin, "bcast_from_begin", i) \
  F(x, int32_t, input_num, "input_num", i) \
  A(x, int32_t, axes, 8, "axes", list)

// UNFOLD: windows of size elements taken every step along axis.
#define QY_UNFOLD_FIELDS(F, A, x) \
  F(x, int32_t, axis, "axis", i) \
  F(x, int32_t, size, "size", i) \
  F(x, int32_t, step, "step", i)

#define QY_BROADCAST_LIKE_FIELDS(F, A, x) \
  F(x, int32_t, axes_count, "", none) /* axis pairs; 0: the implicit form */ \
  A(x, int32_t, lhs_axes, 8, "", none) \
  A(x, int32_t, rhs_axes, 8, "", none)

// MATRIX_BAND_PART: diagonals kept below and above the main one (-1: all).
#define QY_MATRIX_BAND_PART_FIELDS(F, A, x) \
  F(x, int32_t, lower, "lower", i) \
  F(x, int32_t, upper, "upper", i)

#define QY_QUANT_DIV_FIELDS(F, A, x) \
  F(x, int32_t, quant_mode, "quant_mode", i) \
  F(x, int32_t, out_dtype, "out_dtype", i) /* DATA_TYPE_T */

// INT32_REQUANT: per-tensor values here, per-channel ones as input 1.
#define QY_INT32_REQUANT_FIELDS(F, A, x) \
  F(x, uint8_t, is_perchannel, "is_perchannel", i) \
  F(x, int32_t, shift_value, "shift_value", i) \
  F(x, int32_t, mul_value, "mul_value", i) \
  F(x, int32_t, offset_value, "offset_value", i) \
  F(x, int32_t, in_dtype, "in_dtype", i) /* DATA_TYPE_T */ \
  F(x, int32_t, out_dtype, "out_dtype", i) \
  F(x, int32_t, mode, "mode", i) \
  F(x, int32_t, round_mode, "", none)

#define QY_FP32_REQUANT_FIELDS(F, A, x) \
  F(x, uint8_t, is_perchannel, "is_perchannel", i) \
  F(x, float, scale_value, "scale_value", f) \
  F(x, float, offset_value, "offset_value", f) \
  F(x, int32_t, in_dtype, "in_dtype", i) /* DATA_TYPE_T */ \
  F(x, int32_t, out_dtype, "out_dtype", i) \
  F(x, int32_t, mode, "mode", i) \
  F(x, int32_t, round_mode, "", none)

#define QY_BATCH_MATMUL_FIELDS(F, A, x) \
  F(x, uint8_t, L_trans, "L_trans", i) \
  F(x, uint8_t, R_trans, "R_trans", i) \
  F(x, uint8_t, hdim_is_batch, "", none) /* the dim before the matrix dims is a batch dim */ \
  F(x, uint8_t, has_bias, "has_bias", i) \
  F(x, uint8_t, L_zp_is_const, "L_zp_is_const", i) \
  F(x, uint8_t, R_zp_is_const, "R_zp_is_const", i) \
  A(x, uint8_t, reserved_pad, 2, "", none) \
  F(x, int32_t, L_zp_const_val, "L_zp_const_val", i) \
  F(x, int32_t, R_zp_const_val, "R_zp_const_val", i) \
  F(x, int32_t, requant_mode, "requant_mode", i) \
  F(x, int32_t, reserved_i32, "", none) \
  F(x, int32_t, shift_val, "shift_val", i) \
  F(x, int32_t, offset_val, "offset_val", i) \
  F(x, int32_t, reserved_tail, "", none)

// SHIFT: an arithmetic shift by one value, or per channel by input 1.
#define QY_SHIFT_FIELDS(F, A, x) \
  F(x, int32_t, is_shift_pc, "is_shift_pc", i) /* non-zero: input 1 holds one shift per channel */ \
  F(x, int32_t, shift_value, "shift_value", i) \
  F(x, int32_t, round_mode, "round_mode", i) /* ROUND_MODE_T */ \
  F(x, int32_t, out_dtype, "out_dtype", i) /* DATA_TYPE_T */

#define QY_ROUND_FIELDS(F, A, x) \
  F(x, int32_t, round_mode, "round_mode", i) /* ROUND_MODE_T */

// DEQUANT_INT: a left shift first, then INT32_REQUANT's fields.
#define QY_DEQUANT_INT_FIELDS(F, A, x) \
  F(x, int32_t, lshift, "lshift", i) \
  QY_INT32_REQUANT_FIELDS(F, A, x)

#define QY_DEQUANT_FP32_FIELDS(F, A, x) \
  F(x, uint8_t, is_perchannel, "is_perchannel", i) \
  F(x, float, scale_value, "scale_value", f) \
  F(x, int32_t, offset_value, "offset_value", i)

#define QY_ROIALIGN_FIELDS(F, A, x) \
  F(x, int32_t, pooled_height, "pooled_height", i) \
  F(x, int32_t, pooled_width, "pooled_width", i) \
  F(x, float, spatial_scale, "spatial_scale", f) \
  F(x, int32_t, sampling_ratio, "sampling_ratio", i) \
  F(x, int32_t, position_sensitive, "position_sensitive", i) \
  F(x, int32_t, align_corners, "align_corners", i) \
  F(x, int32_t, plat_sp, "plat_sp", i) /* 1: the Caffe-style ROI align, 0: PyTorch's */

#define QY_TEMPORAL_SHIFT_FIELDS(F, A, x) \
  F(x, int32_t, seg_num, "seg_num", i) \
  F(x, float, shift_ratio, "shift_ratio", f)

#define QY_BINARY_SHIFT_FIELDS(F, A, x) \
  F(x, int32_t, binary_op, "binary_op", i) \
  F(x, int32_t, rshift_num, "rshift_num", i) \
  F(x, int32_t, b_is_const, "b_is_const", i) /* non-zero: operand b is b_const_val, no second input is read */ \
  F(x, int32_t, b_const_val, "b_const_val", i) \
  F(x, int32_t, a_is_coeff, "a_is_coeff", i) \
  F(x, int32_t, b_is_coeff, "b_is_coeff", i) \
  F(x, int32_t, inversed, "inversed", i) \
  F(x, int32_t, b_dtype, "b_dtype", i) /* DATA_TYPE_T of input 1 */ \
  F(x, int32_t, round_mode, "", none) /* ROUND_MODE_T */ \
  F(x, uint8_t, flag, "", none) /* carried for the layer */

#define QY_MASKED_FILL_FIELDS(F, A, x) \
  F(x, float, value, "value", f)

#define QY_GRID_SAMPLE_FIELDS(F, A, x) \
  F(x, int32_t, align_corners, "align_corners", i) \
  F(x, int32_t, interp_mode, "interp_mode", i) \
  F(x, int32_t, padding_mode, "padding_mode", i)

// AXES_SLICE: the sliced axes (negative ones count from the end); starts
// and ends come as inputs. The dump shows all eight axes, whatever the count.
#define QY_AXES_SLICE_FIELDS(F, A, x) \
  A(x, int32_t, axes, 8, "axis_list", list) \
  F(x, int32_t, axis_num, "axis_num", i) /* used entries of axes */

#define QY_GROUP_NORM_FIELDS(F, A, x) \
  F(x, int32_t, group_num, "group_num", i) \
  F(x, int32_t, affine, "affine", i) /* 1 weight, 2 bias, 3 both */ \
  F(x, float, eps, "eps", f)

// TRIANGULARIZE: the upper (or lower) triangle from the diagonal on.
#define QY_TRIANGULARIZE_FIELDS(F, A, x) \
  F(x, int32_t, is_upper, "is_upper", i) \
  F(x, int32_t, diagonal, "diagonal", i)

#define QY_INDEX_PUT_FIELDS(F, A, x) \
  F(x, int32_t, mode, "mode", i) \
  F(x, int32_t, accumulate, "accumulate", i)

#define QY_SELECT_FIELDS(F, A, x) \
  F(x, int32_t, s0_is_const, "s0_is_const", i) /* non-zero: the true value is s0_value, not an input */ \
  F(x, float, s0_value, "s0_value", f) \
  F(x, int32_t, s1_is_const, "s1_is_const", i) \
  F(x, float, s1_value, "s1_value", f) \
  F(x, int32_t, scalea, "scalea", i) \
  F(x, int32_t, nshifta, "nshifta", i) \
  F(x, int32_t, scaleb, "scaleb", i) \
  F(x, int32_t, nshiftb, "nshiftb", i)

// ELTWISE_BINARY and BROADCAST_BINARY: a op b, with 8-bit scales and shifts.
#define QY_ELTWISE_BINARY_FIELDS(F, A, x) \
  F(x, int32_t, binary_op, "binary_op", i) \
  F(x, int32_t, a_is_coeff, "a_is_coeff", i) \
  F(x, int32_t, b_is_coeff, "b_is_coeff", i) \
  A(x, int32_t, bottom_scale, 2, "bottom_scale", list) \
  A(x, int32_t, rshift_num, 2, "rshift_num", list)

// STRIDECALC: a binary operation whose operands and result are read and
// written with their own strides from an offset.
#define QY_STRIDECALC_FIELDS(F, A, x) \
  F(x, int32_t, op_code, "op_code", i) \
  A(x, int32_t, offset, 8, "offset", u) \
  A(x, int32_t, a_stride, 8, "a_stride", u) \
  A(x, int32_t, b_stride, 8, "b_stride", u) \
  F(x, int32_t, a_is_const, "a_is_const", i) \
  F(x, int32_t, b_is_const, "b_is_const", i) \
  F(x, float, const_val, "const_val", f_bits) \
  F(x, int32_t, const_dtype, "", none) /* DATA_TYPE_T of the constant */ \
  F(x, int32_t, a_has_data, "", none) /* non-zero: input 0 is a constant holding the operand */ \
  F(x, int32_t, b_has_data, "", none)

// PAD and PAD3D: (before, after) per dimension, as qy_pad_row.
#define QY_PAD_FIELDS(F, A, x) \
  A(x, qy_pad_row, paddings, 4, "paddings", pad_rows) \
  F(x, float, pad_val, "pad_val", f) \
  F(x, int32_t, pad_mode, "pad_mode", i)

#define QY_PAD3D_FIELDS(F, A, x) \
  A(x, qy_pad_row, paddings, 5, "paddings", pad_rows) \
  F(x, float, pad_val, "pad_val", f) \
  F(x, int32_t, pad_mode, "pad_mode", i)

// A CPU layer's operation; the layer object owns `param` and the constants.
#define QY_CPU_FIELDS(F, A, x) \
  F(x, int32_t, op_type, "op_type", i) /* CPU_LAYER_TYPE_T */ \
  F(x, void*, param, "", none) /* byte copy of the operation's parameter record; keyed by hand */ \
  F(x, int32_t, param_size, "param_size", i) /* bytes at param */ \
  F(x, int32_t, cpu_const_num, "cpu_const_num", i) \
  F(x, const_tensor_t*, cpu_const, "", none) /* cpu_const_num constant inputs, counted at deployment */

// PRIORBOX: its lists are float lists counted by the *_num fields, which the
// dump shows clamped to 0..8, and its keys are written by hand for that.
#define QY_PRIORBOX_FIELDS(F, A, x) \
  A(x, float, min_sizes, 8, "", none) \
  F(x, int32_t, min_num, "", none) \
  A(x, float, max_sizes, 8, "", none) \
  F(x, int32_t, max_num, "", none) \
  A(x, float, aspect_ratios, 8, "", none) \
  F(x, int32_t, ar_num, "", none) \
  A(x, float, variance, 8, "", none) \
  F(x, int32_t, var_num, "", none) \
  F(x, int32_t, num_priors, "", none) \
  F(x, int32_t, img_w, "", none) \
  F(x, int32_t, img_h, "", none) \
  F(x, float, step_w, "", none) \
  F(x, float, step_h, "", none) \
  F(x, float, offset, "", none) \
  F(x, float, thTop, "", none) \
  F(x, int32_t, bottom_0_width, "", none) \
  F(x, int32_t, bottom_0_height, "", none) \
  F(x, int32_t, bottom_1_width, "", none) \
  F(x, int32_t, bottom_1_height, "", none) \
  F(x, int32_t, dim, "", none) \
  F(x, uint8_t, has_dim, "", none) \
  F(x, uint8_t, flip, "", none) \
  F(x, uint8_t, clip, "", none)

// The records made from the tables, one row each; the record header, the
// dump's key tables and their binding to layer kinds are all made from it:
//   R(record, member, FIELDS, keys, kind)
//       `struct record { QY_DECLARE_FIELDS(FIELDS) };`, its member `member` of
//       layer_param_u_t, the key table `keys` of the dump made from the rows
//       alone, and the row binding the layer kind `kind` to that table.
//   M(record, member, FIELDS, keys, kind)
//       as R, for one more member of a record that an R row declares.
//   H(record, member, FIELDS)
//       the record and its member only: its keys hold some the rows cannot
//       say (lists counted by another field, a parameter block, priorbox's
//       clamped lists), so the key table and its binding are written by hand
//       in graph_param_keys.cpp.
// Outside the list, by hand: a second kind bound to a row's keys (CONV3D_ADD,
// SHAPE_SIZESLICE, SHAPE_REVERSE, SHAPE_EXPAND_NDIMS) and the hand-written
// key tables of other kinds reading a row's record (TPU, SHAPE_SELECT) sit in
// the binding table; the convolution's record (its geometry is also an array)
// and the records without a field table are declared in
// qycompiler_layer_params.h.
#define QY_TABLE_RECORDS(R, M, H) \
  R(deconv_layer_param, deconv_param, QY_DECONV_FIELDS, kDeconvKeys, QYNET_DECONV) \
  R(pool_layer_param, pool_param, QY_POOL_FIELDS, kPoolKeys, QYNET_POOL) \
  R(pool3d_layer_param, pool3d_param, QY_POOL3D_FIELDS, kPool3dKeys, QYNET_POOL3D) \
  R(concat_layer_param, concat_param, QY_CONCAT_FIELDS, kConcatKeys, QYNET_CONCAT) \
  R(active_layer_param, active_param, QY_ACTIVE_FIELDS, kActiveKeys, QYNET_ACTIVE) \
  H(reshape_layer_param, reshape_param, QY_RESHAPE_FIELDS) \
  R(conv3d_layer_param, conv3d_param, QY_CONV3D_FIELDS, kConv3dKeys, QYNET_CONV3D) \
  R(deconv3d_layer_param, deconv3d_param, QY_DECONV3D_FIELDS, kDeconv3dKeys, QYNET_DECONV3D) \
  R(fc_layer_param, fc_param, QY_FC_FIELDS, kFcKeys, QYNET_FC) \
  R(reorg_layer_param, reorg_param, QY_REORG_FIELDS, kReorgKeys, QYNET_REORG) \
  R(reduction_layer_param, reduction_param, QY_REDUCTION_FIELDS, kReductionKeys, QYNET_REDUCTION) \
  R(scale_layer_param, scale_param, QY_SCALE_FIELDS, kScaleKeys, QYNET_SCALE) \
  R(lstm_layer_param, lstm_param, QY_LSTM_FIELDS, kLstmKeys, QYNET_LSTM) \
  R(eltwise_layer_param, eltwise_param, QY_ELTWISE_FIELDS, kEltwiseKeys, QYNET_ELTWISE) \
  R(batchnorm_layer_param, batchnorm_param, QY_BATCHNORM_FIELDS, kBatchnormKeys, QYNET_BATCHNORM) \
  R(lrn_layer_param, lrn_param, QY_LRN_FIELDS, kLrnKeys, QYNET_LRN) \
  R(normalize_layer_param, normalize_param, QY_NORMALIZE_FIELDS, kNormalizeKeys, QYNET_NORMALIZE) \
  R(softmax_layer_param, softmax_param, QY_SOFTMAX_FIELDS, kSoftmaxKeys, QYNET_SOFTMAX) \
  R(prelu_layer_param, prelu_param, QY_PRELU_FIELDS, kPreluKeys, QYNET_PRELU) \
  R(upsample_layer_param, upsample_param, QY_UPSAMPLE_FIELDS, kUpsampleKeys, QYNET_UPSAMPLE) \
  R(permute_layer_param, permute_param, QY_PERMUTE_FIELDS, kPermuteKeys, QYNET_PERMUTE) \
  R(multiregion_layer_param, multiregion_param, QY_MULTIREGION_FIELDS, kMultiregionKeys, QYNET_MULTIREGION) \
  R(const_binary_layer_param, const_binary_param, QY_CONST_BINARY_FIELDS, kConstBinaryKeys, QYNET_CONST_BINARY) \
  R(tile_layer_param, tile_param, QY_TILE_FIELDS, kTileKeys, QYNET_TILE) \
  R(slice_layer_param, slice_param, QY_SLICE_FIELDS, kSliceKeys, QYNET_SLICE) \
  R(sequence_gen_layer_param, sequence_gen_param, QY_SEQUENCE_GEN_FIELDS, kSequenceGenKeys, QYNET_SEQUENCE_GEN) \
  R(deform_conv_layer_param, deform_conv_param, QY_DEFORM_CONV_FIELDS, kDeformConvKeys, QYNET_DEFORM_CONV) \
  R(roipooling_layer_param, roipooling_param, QY_ROIPOOLING_FIELDS, kRoiPoolingKeys, QYNET_ROIPOOLING) \
  R(psroipooling_layer_param, psroipooling_param, QY_PSROIPOOLING_FIELDS, kPsRoiPoolingKeys, QYNET_PSROIPOOLING) \
  R(arg_layer_param, arg_param, QY_ARG_FIELDS, kArgKeys, QYNET_ARG) \
  R(pooltf_layer_param, pooltf_param, QY_POOLTF_FIELDS, kPoolTfKeys, QYNET_POOLTF) \
  H(stride_slice_layer_param, stride_slice_param, QY_STRIDE_SLICE_FIELDS) \
  H(interp_layer_param, interp_param, QY_INTERP_FIELDS) \
  R(topk_layer_param, topk_param, QY_TOPK_FIELDS, kTopkKeys, QYNET_TOPK) \
  H(split_tf_layer_param_t, split_tf_layer_param, QY_SPLIT_TF_FIELDS) \
  R(rpn_layer_param, rpn_param, QY_RPN_FIELDS, kRpnKeys, QYNET_RPN) \
  R(shufflechannel_layer_param, shufflechannel_param, QY_SHUFFLECHANNEL_FIELDS, kShuffleChannelKeys, QYNET_SHUFFLECHANNEL) \
  R(reduce_layer_param, reduce_param, QY_REDUCE_FIELDS, kReduceKeys, QYNET_REDUCE) \
  R(biasadd_layer_param, biasadd_param, QY_BIASADD_FIELDS, kBiasAddKeys, QYNET_BIASADD) \
  R(reverse_layer_param, reverse_param, QY_REVERSE_FIELDS, kReverseKeys, QYNET_REVERSE) \
  R(adaptivepooling_layer_param, adaptivepooling_param, QY_ADAPTIVEPOOLING_FIELDS, kAdaptivePoolingKeys, QYNET_ADAPTIVEPOOLING) \
  R(shape_op_layer_param, shape_op_param, QY_SHAPE_OP_FIELDS, kShapeOpKeys, QYNET_SHAPE_OP) \
  R(shape_pack_layer_param, shape_pack_param, QY_SHAPE_PACK_FIELDS, kShapePackKeys, QYNET_SHAPE_PACK) \
  H(shape_reorder_layer_param, shape_reorder_param, QY_SHAPE_REORDER_FIELDS) \
  R(expand_dim_layer_param, expand_dim_param, QY_EXPAND_DIM_FIELDS, kExpandDimKeys, QYNET_EXPAND_DIM) \
  H(squeeze_dim_layer_param, squeeze_dim_param, QY_SQUEEZE_DIM_FIELDS) \
  R(transpose_layer_param, transpose_param, QY_TRANSPOSE_FIELDS, kTransposeKeys, QYNET_TRANSPOSE) \
  H(reduce_full_layer_param, reduce_full_param, QY_REDUCE_FULL_FIELDS) \
  R(batch2space_layer_param, batch2space_param, QY_BATCH2SPACE_FIELDS, kBatch2SpaceKeys, QYNET_BATCH2SPACE) \
  R(space2batch_layer_param, space2batch_param, QY_SPACE2BATCH_FIELDS, kSpace2BatchKeys, QYNET_SPACE2BATCH) \
  H(expand_layer_param, expand_param, QY_EXPAND_FIELDS) \
  R(embedding_layer_param, embedding_param, QY_EMBEDDING_FIELDS, kEmbeddingKeys, QYNET_EMBEDDING) \
  R(cumsum_layer_param, cumsum_param, QY_CUMSUM_FIELDS, kCumsumKeys, QYNET_CUMSUM) \
  H(slicelike_layer_param, slicelike_param, QY_SLICELIKE_FIELDS) \
  R(chshift_layer_param, chshift_param, QY_CHSHIFT_FIELDS, kChShiftKeys, QYNET_CHSHIFT) \
  R(constant_fill_layer_param, constant_fill_param, QY_CONSTANT_FILL_FIELDS, kConstantFillKeys, QYNET_CONSTANT_FILL) \
  R(simple_crop_layer_param, simple_crop_param, QY_SIMPLE_CROP_FIELDS, kSimpleCropKeys, QYNET_SIMPLE_CROP) \
  R(dtype_convert_layer_param, dtype_convert_param, QY_DTYPE_CONVERT_FIELDS, kDtypeConvertKeys, QYNET_DTYPE_CONVERT) \
  R(interleave_layer_param, interleave_param, QY_INTERLEAVE_FIELDS, kInterleaveKeys, QYNET_INTERLEAVE) \
  R(shape_tile_layer_param, shape_tile_param, QY_SHAPE_TILE_FIELDS, kShapeTileKeys, QYNET_SHAPE_TILE) \
  R(shape_cast_layer_param, shape_cast_param, QY_SHAPE_CAST_FIELDS, kShapeCastKeys, QYNET_SHAPE_CAST) \
  H(shape_reduce_layer_param, shape_reduce_param, QY_SHAPE_REDUCE_FIELDS) \
  H(tensor_array_layer_param, tensor_array_param, QY_TENSOR_ARRAY_FIELDS) \
  R(yolo_layer_param, yolo_param, QY_YOLO_FIELDS, kYoloKeys, QYNET_YOLO) \
  R(shape_unary_layer_param, shape_unary_param, QY_SHAPE_UNARY_FIELDS, kShapeUnaryKeys, QYNET_SHAPE_UNARY) \
  R(ssd_detect_out_layer_param, ssd_detect_out_param, QY_SSD_DETECT_OUT_FIELDS, kSsdDetectOutKeys, QYNET_SSD_DETECT_OUT) \
  R(bitwise_layer_param, bitwise_param, QY_BITWISE_FIELDS, kBitwiseKeys, QYNET_BITWISE) \
  R(arith_shift_layer_param, arith_shift_param, QY_ARITH_SHIFT_FIELDS, kArithShiftKeys, QYNET_ARITH_SHIFT) \
  R(where_layer_param, where_param, QY_WHERE_FIELDS, kWhereKeys, QYNET_WHERE) \
  R(yolov3_detect_out_layer_param, yolov3_detect_out_param, QY_YOLOV3_DETECT_OUT_FIELDS, kYolov3DetectOutKeys, QYNET_YOLOV3_DETECT_OUT) \
  R(masked_select_layer_param, masked_select_param, QY_MASKED_SELECT_FIELDS, kMaskedSelectKeys, QYNET_MASKED_SELECT) \
  H(multi_masked_select_layer_param, multi_masked_select_param, QY_MULTI_MASKED_SELECT_FIELDS) \
  R(sort_per_dim_layer_param, sort_per_dim_param, QY_SORT_PER_DIM_FIELDS, kSortPerDimKeys, QYNET_SORT_PER_DIM) \
  R(index_select_layer_param, index_select_param, QY_INDEX_SELECT_FIELDS, kIndexSelectKeys, QYNET_INDEX_SELECT) \
  R(nms_layer_param, nms_param, QY_NMS_FIELDS, kNmsKeys, QYNET_NMS) \
  R(depth2space_layer_param, depth2space_param, QY_DEPTH2SPACE_FIELDS, kDepth2SpaceKeys, QYNET_DEPTH2SPACE) \
  H(where_squeeze_gather_layer_param, where_squeeze_gather_param, QY_WHERE_SQUEEZE_GATHER_FIELDS) \
  R(unfold_layer_param, unfold_param, QY_UNFOLD_FIELDS, kUnfoldKeys, QYNET_UNFOLD) \
  H(broadcast_like_layer_param, broadcast_like_param, QY_BROADCAST_LIKE_FIELDS) \
  R(matrix_band_part_layer_param, matrix_band_part_param, QY_MATRIX_BAND_PART_FIELDS, kMatrixBandPartKeys, QYNET_MATRIX_BAND_PART) \
  R(quant_div_layer_param, quant_div_param, QY_QUANT_DIV_FIELDS, kQuantDivKeys, QYNET_QUANT_DIV) \
  R(int32_requant_layer_param, int32_requant_param, QY_INT32_REQUANT_FIELDS, kInt32RequantKeys, QYNET_INT32_REQUANT) \
  R(fp32_requant_layer_param, fp32_requant_param, QY_FP32_REQUANT_FIELDS, kFp32RequantKeys, QYNET_FP32_REQUANT) \
  R(batch_matmul_layer_param, batch_matmul_param, QY_BATCH_MATMUL_FIELDS, kBatchMatmulKeys, QYNET_BATCH_MATMUL) \
  R(shift_layer_param, shift_param, QY_SHIFT_FIELDS, kShiftKeys, QYNET_SHIFT) \
  R(round_layer_param, round_param, QY_ROUND_FIELDS, kRoundKeys, QYNET_ROUND) \
  R(dequant_int_layer_param, dequant_int_param, QY_DEQUANT_INT_FIELDS, kDequantIntKeys, QYNET_DEQUANT_INT) \
  R(dequant_fp32_layer_param, dequant_fp32_param, QY_DEQUANT_FP32_FIELDS, kDequantFp32Keys, QYNET_DEQUANT_FP32) \
  R(roialign_layer_param, roialign_param, QY_ROIALIGN_FIELDS, kRoiAlignKeys, QYNET_ROIALIGN) \
  R(temporal_shift_layer_param, temporal_shift_param, QY_TEMPORAL_SHIFT_FIELDS, kTemporalShiftKeys, QYNET_TEMPORAL_SHIFT) \
  R(binary_shift_layer_param, binary_shift_param, QY_BINARY_SHIFT_FIELDS, kBinaryShiftKeys, QYNET_BINARY_SHIFT) \
  R(masked_fill_layer_param, masked_fill_param, QY_MASKED_FILL_FIELDS, kMaskedFillKeys, QYNET_MASKED_FILL) \
  R(grid_sample_layer_param, grid_sample_param, QY_GRID_SAMPLE_FIELDS, kGridSampleKeys, QYNET_GRID_SAMPLE) \
  R(axes_slice_layer_param_t, axes_slice_param, QY_AXES_SLICE_FIELDS, kAxesSliceKeys, QYNET_AXES_SLICE) \
  R(group_norm_layer_param, group_norm_param, QY_GROUP_NORM_FIELDS, kGroupNormKeys, QYNET_GROUP_NORM) \
  R(triangularize_layer_param, triangularize_param, QY_TRIANGULARIZE_FIELDS, kTriangularizeKeys, QYNET_TRIANGULARIZE) \
  R(index_put_layer_param, index_put_param, QY_INDEX_PUT_FIELDS, kIndexPutKeys, QYNET_INDEX_PUT) \
  R(select_layer_param, select_param, QY_SELECT_FIELDS, kSelectKeys, QYNET_SELECT) \
  R(eltwise_binary_layer_param, eltwise_binary_param, QY_ELTWISE_BINARY_FIELDS, kEltwiseBinaryKeys, QYNET_ELTWISE_BINARY) \
  M(eltwise_binary_layer_param, broadcast_binary_param, QY_ELTWISE_BINARY_FIELDS, kBroadcastBinaryKeys, QYNET_BROADCAST_BINARY) \
  M(eltwise_binary_layer_param, eltwise_binary_ex_param, QY_ELTWISE_BINARY_FIELDS, kEltwiseBinaryExKeys, QYNET_ELTWISE_BINARY_EX) /* ends with a zero trailing int */ \
  R(stridecalc_layer_param, stridecalc_param, QY_STRIDECALC_FIELDS, kStrideCalcKeys, QYNET_STRIDECALC) \
  R(pad_layer_param, pad_param, QY_PAD_FIELDS, kPadKeys, QYNET_PAD) \
  R(pad3d_layer_param, pad3d_param, QY_PAD3D_FIELDS, kPad3dKeys, QYNET_PAD3D) \
  H(cpu_layer_param, cpu_param, QY_CPU_FIELDS) \
  H(priorbox_layer_param, priorbox_param, QY_PRIORBOX_FIELDS)

// clang-format on

#endif  // QYCOMPILER_LAYER_KIND_FIELDS_H_
