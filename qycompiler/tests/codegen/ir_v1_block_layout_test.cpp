// The byte layout of the version-1 layer parameter blocks, written down as
// the record builders and the readable dump placed each field before the
// blocks had one field list: a lock on every byte the older chips' firmware
// reads. Changing a number here changes the IR those chips run.
#include <gtest/gtest.h>

#include <cstddef>

#include "ir_gen/ir_v1_layer_blocks.h"
#include "record_fields.h"

namespace {

using namespace qycompiler::ir_v1;

#define AT RECORD_AT

static_assert(sizeof(ir_v1_conv_block) == 120, "conv block");
AT(ir_v1_conv_block, ic_oc, 0);
AT(ir_v1_conv_block, concat_c, 4);
AT(ir_v1_conv_block, groups, 8);
AT(ir_v1_conv_block, kh_kw, 12);
AT(ir_v1_conv_block, dh, 16);
AT(ir_v1_conv_block, dw, 17);
AT(ir_v1_conv_block, pad_h, 18);
AT(ir_v1_conv_block, pad_h_after, 19);
AT(ir_v1_conv_block, pad_w, 20);
AT(ir_v1_conv_block, pad_w_after, 21);
AT(ir_v1_conv_block, stride_h, 22);
AT(ir_v1_conv_block, stride_w, 23);
AT(ir_v1_conv_block, using_bias, 24);
AT(ir_v1_conv_block, if_relu, 25);
AT(ir_v1_conv_block, relu_upper_limit, 28);
AT(ir_v1_conv_block, use_winograd, 32);
AT(ir_v1_conv_block, c_offset, 36);
AT(ir_v1_conv_block, output_id, 40);
AT(ir_v1_conv_block, rshift_num, 44);
AT(ir_v1_conv_block, input_sign, 45);
AT(ir_v1_conv_block, weight_sign, 46);
AT(ir_v1_conv_block, bias_sign, 47);
AT(ir_v1_conv_block, output_sign, 48);
AT(ir_v1_conv_block, if_mulshift, 49);
AT(ir_v1_conv_block, mul_val, 52);
AT(ir_v1_conv_block, mul_rshift_num, 56);
AT(ir_v1_conv_block, weight_is_tensor, 60);
AT(ir_v1_conv_block, scale_axis, 80);
AT(ir_v1_conv_block, scale_axis_num, 84);
AT(ir_v1_conv_block, if_scale_bias, 88);
AT(ir_v1_conv_block, if_batchnorm, 92);
AT(ir_v1_conv_block, if_scale, 96);
AT(ir_v1_conv_block, weight_dbuf, 100);
AT(ir_v1_conv_block, weight_addr, 104);
AT(ir_v1_conv_block, dbuf_work, 112);
AT(ir_v1_conv_block, is_tf_same_pad, 116);

static_assert(sizeof(ir_v1_pool_block) == 28, "pool block");
AT(ir_v1_pool_block, ic, 0);
AT(ir_v1_pool_block, kh_kw, 4);
AT(ir_v1_pool_block, up_pad_h, 8);
AT(ir_v1_pool_block, down_pad_h, 9);
AT(ir_v1_pool_block, left_pad_w, 10);
AT(ir_v1_pool_block, right_pad_w, 11);
AT(ir_v1_pool_block, stride_h, 12);
AT(ir_v1_pool_block, stride_w, 13);
AT(ir_v1_pool_block, is_avg_pool, 14);
AT(ir_v1_pool_block, avg_pooling_mode, 15);
AT(ir_v1_pool_block, if_relu, 16);
AT(ir_v1_pool_block, relu_upper_limit, 20);
AT(ir_v1_pool_block, input_sign, 24);
AT(ir_v1_pool_block, output_sign, 25);
AT(ir_v1_pool_block, is_global_pool, 26);
AT(ir_v1_pool_block, out_ceil_mode, 27);

static_assert(sizeof(ir_v1_fc_block) == 64, "fc block");
AT(ir_v1_fc_block, input_neuron_num, 0);
AT(ir_v1_fc_block, output_neuron_num, 4);
AT(ir_v1_fc_block, transpose, 8);
AT(ir_v1_fc_block, using_bias, 9);
AT(ir_v1_fc_block, if_activated, 10);
AT(ir_v1_fc_block, active_type, 12);
AT(ir_v1_fc_block, channel_shared, 16);
AT(ir_v1_fc_block, shared_slope, 20);
AT(ir_v1_fc_block, rshift_num, 24);
AT(ir_v1_fc_block, input_sign, 25);
AT(ir_v1_fc_block, weight_sign, 26);
AT(ir_v1_fc_block, bias_sign, 27);
AT(ir_v1_fc_block, relu_upper_limit, 32);
AT(ir_v1_fc_block, output_dims, 36);
AT(ir_v1_fc_block, has_scale, 40);
AT(ir_v1_fc_block, asymmetric, 41);
AT(ir_v1_fc_block, bias_is_float, 42);
AT(ir_v1_fc_block, scale, 44);
AT(ir_v1_fc_block, neg_weight_zero_point, 48);
AT(ir_v1_fc_block, out_zero_point, 50);
AT(ir_v1_fc_block, weight_is_datatensor, 52);
AT(ir_v1_fc_block, has_output_form, 56);
AT(ir_v1_fc_block, output_form, 57);
AT(ir_v1_fc_block, output_sign, 58);
AT(ir_v1_fc_block, fp_scale, 60);

static_assert(sizeof(ir_v1_concat_block) == 36, "concat block");
AT(ir_v1_concat_block, input_num, 0);
AT(ir_v1_concat_block, base_dims, 1);
AT(ir_v1_concat_block, concat_axis, 2);
AT(ir_v1_concat_block, base_shape, 4);

static_assert(sizeof(ir_v1_batchnorm_block) == 52, "batchnorm block");
AT(ir_v1_batchnorm_block, ic, 0);
AT(ir_v1_batchnorm_block, scale_ma, 4);
AT(ir_v1_batchnorm_block, eps, 8);
AT(ir_v1_batchnorm_block, input_sign, 12);
AT(ir_v1_batchnorm_block, mean_sign, 13);
AT(ir_v1_batchnorm_block, variance_sign, 14);
AT(ir_v1_batchnorm_block, if_relu, 15);
AT(ir_v1_batchnorm_block, relu_upper_limit, 16);
AT(ir_v1_batchnorm_block, scale_axis, 36);
AT(ir_v1_batchnorm_block, scale_axis_num, 40);
AT(ir_v1_batchnorm_block, if_scale, 44);
AT(ir_v1_batchnorm_block, scale_bias, 48);

static_assert(sizeof(ir_v1_scale_block) == 32, "scale block");
AT(ir_v1_scale_block, ic, 0);
AT(ir_v1_scale_block, shape_axis, 4);
AT(ir_v1_scale_block, shape_axis_num, 8);
AT(ir_v1_scale_block, using_bias, 12);
AT(ir_v1_scale_block, if_relu, 13);
AT(ir_v1_scale_block, relu_upper_limit, 16);
AT(ir_v1_scale_block, input_sign, 20);
AT(ir_v1_scale_block, scale_sign, 21);
AT(ir_v1_scale_block, bias_sign, 22);
AT(ir_v1_scale_block, scale_is_neuron, 24);

static_assert(sizeof(ir_v1_eltwise_block) == 32, "eltwise block");
AT(ir_v1_eltwise_block, ic, 0);
AT(ir_v1_eltwise_block, op_code, 4);
AT(ir_v1_eltwise_block, in_num, 5);
AT(ir_v1_eltwise_block, if_relu, 6);
AT(ir_v1_eltwise_block, input_sign, 7);
AT(ir_v1_eltwise_block, in_rshift_num, 17);
AT(ir_v1_eltwise_block, relu_upper_limit, 28);

static_assert(sizeof(ir_v1_reshape_block) == 56, "reshape block");
AT(ir_v1_reshape_block, new_shape_size, 0);
AT(ir_v1_reshape_block, new_shape, 4);
AT(ir_v1_reshape_block, bottom_n, 36);
AT(ir_v1_reshape_block, bottom_c, 40);
AT(ir_v1_reshape_block, bottom_tensor_id, 44);
AT(ir_v1_reshape_block, work_addr, 48);

static_assert(sizeof(ir_v1_softmax_block) == 24, "softmax block");
AT(ir_v1_softmax_block, softmax_dim, 0);
AT(ir_v1_softmax_block, scale_val, 4);
AT(ir_v1_softmax_block, work_addr, 8);
AT(ir_v1_softmax_block, log, 16);

static_assert(sizeof(ir_v1_active_block) == 28, "active block");
AT(ir_v1_active_block, ic, 0);
AT(ir_v1_active_block, active_type, 4);
AT(ir_v1_active_block, if_relu, 8);
AT(ir_v1_active_block, relu_upper_limit, 12);
AT(ir_v1_active_block, input_scale_back2float, 16);
AT(ir_v1_active_block, output_scale_back2float, 20);
AT(ir_v1_active_block, input_sign, 24);
AT(ir_v1_active_block, output_sign, 25);

static_assert(sizeof(ir_v1_lrn_block) == 28, "lrn block");
AT(ir_v1_lrn_block, ic, 0);
AT(ir_v1_lrn_block, alpha, 4);
AT(ir_v1_lrn_block, beta, 8);
AT(ir_v1_lrn_block, k, 12);
AT(ir_v1_lrn_block, size, 16);
AT(ir_v1_lrn_block, input_sign, 17);
AT(ir_v1_lrn_block, scale_in, 20);
AT(ir_v1_lrn_block, scale_out, 24);

static_assert(sizeof(ir_v1_prelu_block) == 20, "prelu block");
AT(ir_v1_prelu_block, ic, 0);
AT(ir_v1_prelu_block, shared_slope, 4);
AT(ir_v1_prelu_block, channel_shared, 8);
AT(ir_v1_prelu_block, rshift_bit, 9);
AT(ir_v1_prelu_block, relu_upper_limit, 12);
AT(ir_v1_prelu_block, input_sign, 16);
AT(ir_v1_prelu_block, output_sign, 17);
AT(ir_v1_prelu_block, slope_sign, 18);

static_assert(sizeof(ir_v1_permute_block) == 16, "permute block");
AT(ir_v1_permute_block, order, 0);

static_assert(sizeof(ir_v1_interp_block) == 56, "interp block");
AT(ir_v1_interp_block, shape_is_fixed, 0);
AT(ir_v1_interp_block, shape_dims, 1);
AT(ir_v1_interp_block, platform_sp, 2);
AT(ir_v1_interp_block, shape, 4);
AT(ir_v1_interp_block, pad_bag, 36);
AT(ir_v1_interp_block, pad_end, 40);
AT(ir_v1_interp_block, input_sign, 44);
AT(ir_v1_interp_block, align_corners, 48);
AT(ir_v1_interp_block, half_pixel_centers, 52);

static_assert(sizeof(ir_v1_deconv_block) == 48, "deconv block");
AT(ir_v1_deconv_block, ic_oc, 0);
AT(ir_v1_deconv_block, groups, 4);
AT(ir_v1_deconv_block, kh_kw, 8);
AT(ir_v1_deconv_block, dh, 12);
AT(ir_v1_deconv_block, dw, 13);
AT(ir_v1_deconv_block, pad_h, 14);
AT(ir_v1_deconv_block, pad_h_after, 15);
AT(ir_v1_deconv_block, pad_w, 16);
AT(ir_v1_deconv_block, pad_w_after, 17);
AT(ir_v1_deconv_block, stride_h, 18);
AT(ir_v1_deconv_block, stride_w, 19);
AT(ir_v1_deconv_block, using_bias, 20);
AT(ir_v1_deconv_block, if_relu, 21);
AT(ir_v1_deconv_block, rshift_num, 22);
AT(ir_v1_deconv_block, input_sign, 23);
AT(ir_v1_deconv_block, weight_sign, 24);
AT(ir_v1_deconv_block, bias_sign, 25);
AT(ir_v1_deconv_block, relu_upper_limit, 28);
AT(ir_v1_deconv_block, output_padding_h, 32);
AT(ir_v1_deconv_block, output_padding_w, 33);
AT(ir_v1_deconv_block, output_dtype, 36);
AT(ir_v1_deconv_block, work_offset, 40);
AT(ir_v1_deconv_block, one, 44);

static_assert(sizeof(ir_v1_crop_block) == 44, "crop block");
AT(ir_v1_crop_block, reserved, 0);
AT(ir_v1_crop_block, input_n, 4);
AT(ir_v1_crop_block, input_c, 8);
AT(ir_v1_crop_block, output_n, 12);
AT(ir_v1_crop_block, output_c, 16);
AT(ir_v1_crop_block, output_h, 20);
AT(ir_v1_crop_block, output_w, 24);
AT(ir_v1_crop_block, offsets, 28);

static_assert(sizeof(ir_v1_pooltf_block) == 28, "pooltf block");
AT(ir_v1_pooltf_block, ic, 0);
AT(ir_v1_pooltf_block, kh, 4);
AT(ir_v1_pooltf_block, kw, 8);
AT(ir_v1_pooltf_block, up_pad_h, 12);
AT(ir_v1_pooltf_block, down_pad_h, 13);
AT(ir_v1_pooltf_block, left_pad_w, 14);
AT(ir_v1_pooltf_block, right_pad_w, 15);
AT(ir_v1_pooltf_block, stride_h, 16);
AT(ir_v1_pooltf_block, stride_w, 17);
AT(ir_v1_pooltf_block, is_avg_pool, 18);
AT(ir_v1_pooltf_block, if_relu, 19);
AT(ir_v1_pooltf_block, input_sign, 20);
AT(ir_v1_pooltf_block, output_sign, 21);
AT(ir_v1_pooltf_block, is_global_pool, 22);
AT(ir_v1_pooltf_block, relu_upper_limit, 24);

static_assert(sizeof(ir_v1_pad_block) == 72, "pad block");
AT(ir_v1_pad_block, ic, 0);
AT(ir_v1_pad_block, pad_val, 4);
AT(ir_v1_pad_block, mode, 8);
AT(ir_v1_pad_block, paddings, 12);
AT(ir_v1_pad_block, work_addr, 48);
AT(ir_v1_pad_block, work_addr2, 56);
AT(ir_v1_pad_block, pad_is_tensor, 64);

static_assert(sizeof(ir_v1_broadcast_binary_block) == 96, "broadcast binary block");
AT(ir_v1_broadcast_binary_block, a_dims, 0);
AT(ir_v1_broadcast_binary_block, a_is_coeff, 1);
AT(ir_v1_broadcast_binary_block, b_dims, 2);
AT(ir_v1_broadcast_binary_block, b_is_coeff, 3);
AT(ir_v1_broadcast_binary_block, binary_op, 4);
AT(ir_v1_broadcast_binary_block, if_relu, 8);
AT(ir_v1_broadcast_binary_block, a_shape, 12);
AT(ir_v1_broadcast_binary_block, b_shape, 44);
AT(ir_v1_broadcast_binary_block, relu_upper_limit, 76);
AT(ir_v1_broadcast_binary_block, work_addr, 80);
AT(ir_v1_broadcast_binary_block, scale, 88);
AT(ir_v1_broadcast_binary_block, rshift_num, 90);
AT(ir_v1_broadcast_binary_block, operand_code, 92);

static_assert(sizeof(ir_v1_const_binary_block) == 24, "const binary block");
AT(ir_v1_const_binary_block, b_value, 0);
AT(ir_v1_const_binary_block, binary_op, 4);
AT(ir_v1_const_binary_block, inversed, 8);
AT(ir_v1_const_binary_block, if_relu, 9);
AT(ir_v1_const_binary_block, relu_upper_limit, 12);
AT(ir_v1_const_binary_block, scale, 16);
AT(ir_v1_const_binary_block, rshift_num, 18);
AT(ir_v1_const_binary_block, input_sign, 20);

static_assert(sizeof(ir_v1_eltwise_binary_block) == 20, "eltwise binary block");
AT(ir_v1_eltwise_binary_block, binary_op, 0);
AT(ir_v1_eltwise_binary_block, a_is_coeff, 4);
AT(ir_v1_eltwise_binary_block, b_is_coeff, 5);
AT(ir_v1_eltwise_binary_block, if_relu, 6);
AT(ir_v1_eltwise_binary_block, relu_upper_limit, 8);
AT(ir_v1_eltwise_binary_block, scale, 12);
AT(ir_v1_eltwise_binary_block, rshift_num, 14);
AT(ir_v1_eltwise_binary_block, operand_code, 16);

static_assert(sizeof(ir_v1_biasadd_block) == 20, "biasadd block");
AT(ir_v1_biasadd_block, if_relu, 0);
AT(ir_v1_biasadd_block, relu_upper_limit, 4);
AT(ir_v1_biasadd_block, in_rshift_num, 8);
AT(ir_v1_biasadd_block, bottom_coeff, 12);
AT(ir_v1_biasadd_block, input_sign, 16);
AT(ir_v1_biasadd_block, bias_sign, 17);

static_assert(sizeof(ir_v1_upsample_block) == 12, "upsample block");
AT(ir_v1_upsample_block, size, 0);

static_assert(sizeof(ir_v1_upsample_mask_block) == 4, "upsample mask block");
AT(ir_v1_upsample_mask_block, size, 0);

static_assert(sizeof(ir_v1_conv3d_block) == 100, "conv3d block");
AT(ir_v1_conv3d_block, ic, 0);
AT(ir_v1_conv3d_block, oc, 4);
AT(ir_v1_conv3d_block, groups, 8);
AT(ir_v1_conv3d_block, kt, 12);
AT(ir_v1_conv3d_block, kh, 16);
AT(ir_v1_conv3d_block, kw, 20);
AT(ir_v1_conv3d_block, pad_t, 36);
AT(ir_v1_conv3d_block, pad_t_after, 40);
AT(ir_v1_conv3d_block, pad_h, 44);
AT(ir_v1_conv3d_block, pad_h_after, 48);
AT(ir_v1_conv3d_block, pad_w, 52);
AT(ir_v1_conv3d_block, pad_w_after, 56);
AT(ir_v1_conv3d_block, stride_t, 60);
AT(ir_v1_conv3d_block, stride_h, 64);
AT(ir_v1_conv3d_block, stride_w, 68);
AT(ir_v1_conv3d_block, method, 72);
AT(ir_v1_conv3d_block, scale_axis, 76);
AT(ir_v1_conv3d_block, scale_axis_num, 80);
AT(ir_v1_conv3d_block, using_bias, 84);
AT(ir_v1_conv3d_block, with_eltwise_add, 85);
AT(ir_v1_conv3d_block, if_relu, 86);
AT(ir_v1_conv3d_block, relu_upper_limit, 88);
AT(ir_v1_conv3d_block, input_sign, 92);
AT(ir_v1_conv3d_block, output_sign, 93);
AT(ir_v1_conv3d_block, weight_sign, 94);
AT(ir_v1_conv3d_block, bias_sign, 95);
AT(ir_v1_conv3d_block, rshift_num, 96);

static_assert(sizeof(ir_v1_pool3d_block) == 96, "pool3d block");
AT(ir_v1_pool3d_block, kt, 0);
AT(ir_v1_pool3d_block, kh, 4);
AT(ir_v1_pool3d_block, kw, 8);
AT(ir_v1_pool3d_block, pad_t, 12);
AT(ir_v1_pool3d_block, pad_t_after, 16);
AT(ir_v1_pool3d_block, pad_h, 20);
AT(ir_v1_pool3d_block, pad_h_after, 24);
AT(ir_v1_pool3d_block, pad_w, 28);
AT(ir_v1_pool3d_block, pad_w_after, 32);
AT(ir_v1_pool3d_block, stride_t, 36);
AT(ir_v1_pool3d_block, stride_h, 40);
AT(ir_v1_pool3d_block, stride_w, 44);
AT(ir_v1_pool3d_block, is_avg_pool, 48);
AT(ir_v1_pool3d_block, avg_pooling_mode, 49);
AT(ir_v1_pool3d_block, is_global_pool, 50);
AT(ir_v1_pool3d_block, out_ceil_mode, 51);
AT(ir_v1_pool3d_block, if_relu, 52);
AT(ir_v1_pool3d_block, relu_upper_limit, 56);
AT(ir_v1_pool3d_block, work_addr, 64);
AT(ir_v1_pool3d_block, using_bias, 72);
AT(ir_v1_pool3d_block, rshift_num, 76);
AT(ir_v1_pool3d_block, rshift_type, 80);
AT(ir_v1_pool3d_block, opd0_sign, 84);
AT(ir_v1_pool3d_block, opd1_sign, 85);
AT(ir_v1_pool3d_block, opd2_sign, 86);
AT(ir_v1_pool3d_block, res0_sign, 87);
AT(ir_v1_pool3d_block, work_offset, 88);

static_assert(sizeof(ir_v1_lstm_block) == 48, "lstm block");
AT(ir_v1_lstm_block, input_n, 0);
AT(ir_v1_lstm_block, seq_len, 4);
AT(ir_v1_lstm_block, input_dim, 8);
AT(ir_v1_lstm_block, input_static_dim, 12);
AT(ir_v1_lstm_block, output_dim, 16);
AT(ir_v1_lstm_block, user_define_cont, 20);
AT(ir_v1_lstm_block, with_input_static, 24);
AT(ir_v1_lstm_block, expose_hidden, 28);
AT(ir_v1_lstm_block, work_addr, 32);
AT(ir_v1_lstm_block, work_addr2, 40);

static_assert(sizeof(ir_v1_normalize_block) == 24, "normalize block");
AT(ir_v1_normalize_block, ic, 0);
AT(ir_v1_normalize_block, eps, 4);
AT(ir_v1_normalize_block, scale_val, 8);
AT(ir_v1_normalize_block, across_spatial, 12);
AT(ir_v1_normalize_block, channel_shared, 13);
AT(ir_v1_normalize_block, if_relu, 14);
AT(ir_v1_normalize_block, relu_upper_limit, 16);
AT(ir_v1_normalize_block, input_sign, 20);
AT(ir_v1_normalize_block, output_sign, 21);

static_assert(sizeof(ir_v1_mulshift_block) == 16, "mulshift block");
AT(ir_v1_mulshift_block, ic, 0);
AT(ir_v1_mulshift_block, mul_val, 4);
AT(ir_v1_mulshift_block, rshift_num, 8);
AT(ir_v1_mulshift_block, input_sign, 12);
AT(ir_v1_mulshift_block, output_sign, 13);

static_assert(sizeof(ir_v1_pooltf_local_block) == 28, "pooltf local block");
AT(ir_v1_pooltf_local_block, ic, 0);
AT(ir_v1_pooltf_local_block, kh, 4);
AT(ir_v1_pooltf_local_block, kw, 8);
AT(ir_v1_pooltf_local_block, up_pad_h, 12);
AT(ir_v1_pooltf_local_block, down_pad_h, 13);
AT(ir_v1_pooltf_local_block, left_pad_w, 14);
AT(ir_v1_pooltf_local_block, right_pad_w, 15);
AT(ir_v1_pooltf_local_block, stride_h, 16);
AT(ir_v1_pooltf_local_block, stride_w, 17);
AT(ir_v1_pooltf_local_block, is_avg_pool, 18);
AT(ir_v1_pooltf_local_block, if_relu, 19);
AT(ir_v1_pooltf_local_block, input_sign, 20);
AT(ir_v1_pooltf_local_block, is_global_pool, 22);
AT(ir_v1_pooltf_local_block, relu_upper_limit, 24);

static_assert(sizeof(ir_v1_arg_block) == 40, "arg block");
AT(ir_v1_arg_block, ic, 0);
AT(ir_v1_arg_block, axis, 4);
AT(ir_v1_arg_block, method, 8);
AT(ir_v1_arg_block, input_sign, 12);
AT(ir_v1_arg_block, work_addr, 16);
AT(ir_v1_arg_block, work_addr2, 24);
AT(ir_v1_arg_block, is_index_int32, 32);

static_assert(sizeof(ir_v1_select_block) == 24, "select block");
AT(ir_v1_select_block, s0_value, 0);
AT(ir_v1_select_block, s1_value, 4);
AT(ir_v1_select_block, s0_is_const, 8);
AT(ir_v1_select_block, s1_is_const, 9);
AT(ir_v1_select_block, if_relu, 10);
AT(ir_v1_select_block, relu_upper_limit, 12);
AT(ir_v1_select_block, scalea, 16);
AT(ir_v1_select_block, nshifta, 17);
AT(ir_v1_select_block, scaleb, 18);
AT(ir_v1_select_block, nshiftb, 19);
AT(ir_v1_select_block, cond_sign, 20);
AT(ir_v1_select_block, s0_sign, 21);
AT(ir_v1_select_block, s1_sign, 22);

static_assert(sizeof(ir_v1_reduce_block) == 8, "reduce block");
AT(ir_v1_reduce_block, reduce_method, 0);
AT(ir_v1_reduce_block, reduce_w, 4);

static_assert(sizeof(ir_v1_reduce_full_block) == 40, "reduce full block");
AT(ir_v1_reduce_full_block, keep_dims, 0);
AT(ir_v1_reduce_full_block, one, 1);
AT(ir_v1_reduce_full_block, axis_num, 2);
AT(ir_v1_reduce_full_block, reduce_method, 4);
AT(ir_v1_reduce_full_block, axis_list, 8);
AT(ir_v1_reduce_full_block, work_addr, 16);
AT(ir_v1_reduce_full_block, input_sign, 24);
AT(ir_v1_reduce_full_block, bottom_scale, 28);
AT(ir_v1_reduce_full_block, top_scale, 32);

static_assert(sizeof(ir_v1_embedding_block) == 4, "embedding block");
AT(ir_v1_embedding_block, padding_idx, 0);

static_assert(sizeof(ir_v1_topk_block) == 16, "topk block");
AT(ir_v1_topk_block, k, 0);
AT(ir_v1_topk_block, dim, 4);
AT(ir_v1_topk_block, has_k_input, 5);
AT(ir_v1_topk_block, descending, 6);
AT(ir_v1_topk_block, work_addr, 8);

static_assert(sizeof(ir_v1_cumsum_block) == 1, "cumsum block");
AT(ir_v1_cumsum_block, dim, 0);

static_assert(sizeof(ir_v1_adaptive_pool_block) == 8, "adaptive pool block");
AT(ir_v1_adaptive_pool_block, pooled_h, 0);
AT(ir_v1_adaptive_pool_block, pooled_w, 4);

static_assert(sizeof(ir_v1_batch_matmul_block) == 88, "batch matmul block");
AT(ir_v1_batch_matmul_block, in0_is_coeff, 0);
AT(ir_v1_batch_matmul_block, in0_shape, 4);
AT(ir_v1_batch_matmul_block, in0_dims, 36);
AT(ir_v1_batch_matmul_block, in1_is_coeff, 40);
AT(ir_v1_batch_matmul_block, in1_shape, 44);
AT(ir_v1_batch_matmul_block, in1_dims, 76);
AT(ir_v1_batch_matmul_block, if_relu, 80);
AT(ir_v1_batch_matmul_block, relu_upper_limit, 84);

static_assert(sizeof(ir_v1_dtype_convert_block) == 20, "dtype convert block");
AT(ir_v1_dtype_convert_block, src_type, 0);
AT(ir_v1_dtype_convert_block, dst_type, 4);
AT(ir_v1_dtype_convert_block, src_stmode, 8);
AT(ir_v1_dtype_convert_block, dst_stmode, 12);
AT(ir_v1_dtype_convert_block, round_mode, 16);

static_assert(sizeof(ir_v1_sort_per_dim_block) == 24, "sort per dim block");
AT(ir_v1_sort_per_dim_block, dim, 0);
AT(ir_v1_sort_per_dim_block, is_argsort, 4);
AT(ir_v1_sort_per_dim_block, stable, 8);
AT(ir_v1_sort_per_dim_block, descending, 12);
AT(ir_v1_sort_per_dim_block, work_addr, 16);

static_assert(sizeof(ir_v1_lut_block) == 40, "lut block");
AT(ir_v1_lut_block, index_dim, 0);
AT(ir_v1_lut_block, index_is_coeff, 1);
AT(ir_v1_lut_block, lut_is_coeff, 2);
AT(ir_v1_lut_block, stmode_dtype, 3);
AT(ir_v1_lut_block, index_shape, 4);
AT(ir_v1_lut_block, dtype, 36);

static_assert(sizeof(ir_v1_arith_shift_block) == 64, "arith shift block");
AT(ir_v1_arith_shift_block, input_sign, 0);
AT(ir_v1_arith_shift_block, shift_type, 4);
AT(ir_v1_arith_shift_block, shift_num, 8);
AT(ir_v1_arith_shift_block, shift_mode, 12);
AT(ir_v1_arith_shift_block, shift_is_const, 16);
AT(ir_v1_arith_shift_block, is_num_neuron, 20);
AT(ir_v1_arith_shift_block, shift_shape, 24);
AT(ir_v1_arith_shift_block, shift_dtype, 56);
AT(ir_v1_arith_shift_block, ROUND_RSHIFT_OUTDTYPE, 60);

static_assert(sizeof(ir_v1_bitwise_block) == 12, "bitwise block");
AT(ir_v1_bitwise_block, if_const, 0);
AT(ir_v1_bitwise_block, b_value, 4);
AT(ir_v1_bitwise_block, bitwise_op, 8);

static_assert(sizeof(ir_v1_binary_shift_block) == 84, "binary shift block");
AT(ir_v1_binary_shift_block, b_is_const, 0);
AT(ir_v1_binary_shift_block, a_is_coeff, 1);
AT(ir_v1_binary_shift_block, b_is_coeff, 2);
AT(ir_v1_binary_shift_block, rshift_num, 3);
AT(ir_v1_binary_shift_block, a_dtype, 4);
AT(ir_v1_binary_shift_block, b_dtype, 5);
AT(ir_v1_binary_shift_block, out_dtype, 6);
AT(ir_v1_binary_shift_block, inversed, 7);
AT(ir_v1_binary_shift_block, binary_op, 8);
AT(ir_v1_binary_shift_block, b_const_val, 12);
AT(ir_v1_binary_shift_block, shape_a, 16);
AT(ir_v1_binary_shift_block, shape_b, 48);
AT(ir_v1_binary_shift_block, work_offset, 80);

static_assert(sizeof(ir_v1_recurrent_block) == 24, "recurrent block");
AT(ir_v1_recurrent_block, bias, 0);
AT(ir_v1_recurrent_block, bidirection, 4);
AT(ir_v1_recurrent_block, batch_first, 8);
AT(ir_v1_recurrent_block, num_layers, 12);
AT(ir_v1_recurrent_block, work_addr, 16);

static_assert(sizeof(ir_v1_tpu_block) == 40, "tpu block");
AT(ir_v1_tpu_block, in_num, 0);
AT(ir_v1_tpu_block, out_num, 4);
AT(ir_v1_tpu_block, param_size, 8);
AT(ir_v1_tpu_block, work_addr, 16);
AT(ir_v1_tpu_block, work_size, 24);
AT(ir_v1_tpu_block, op_type, 32);

static_assert(sizeof(ir_v1_group_norm_block) == 16, "group norm block");
AT(ir_v1_group_norm_block, group_num, 0);
AT(ir_v1_group_norm_block, affine, 4);
AT(ir_v1_group_norm_block, eps, 8);
AT(ir_v1_group_norm_block, work_offset, 12);

#undef AT

}  // namespace
