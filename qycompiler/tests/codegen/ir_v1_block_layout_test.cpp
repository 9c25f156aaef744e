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

#undef AT

}  // namespace
