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

// Each AT line gives a block type, one of its fields and the byte offset from the block's start
// where that field must begin. The short alias keeps the tables readable, since every row is one
// field. No row names a field's type, so swapping a four-byte integer for a four-byte float keeps
// every number here true while changing what the stored bytes mean. Such a change has to be
// checked against the reader of the block by hand.
#define AT RECORD_AT

// The size assertion covers what offsets alone cannot: growth of the last field or of the bytes
// behind it. Here is_tf_same_pad starts at 116 and the block ends at 120, so making that field
// eight bytes wide would keep the rows below true or move only the last one, but would break this
// line. Because it is a static_assert, a mismatch stops the build and no test has to run.
static_assert(sizeof(ir_v1_conv_block) == 120, "conv block");
AT(ir_v1_conv_block, ic_oc, 0);
AT(ir_v1_conv_block, concat_c, 4);
AT(ir_v1_conv_block, groups, 8);
// kh_kw is a single field with four bytes before dh at 16. The row fixes where the field starts,
// not how the two values are arranged inside it, so a swap of its halves in a builder would pass
// unnoticed here.
AT(ir_v1_conv_block, kh_kw, 12);
// From dh at 16 to stride_w at 23 each field starts one byte after the previous one, so each has
// exactly one byte. A pad, stride or dilation that needs more than eight bits, such as 300, does
// not fit in this block. Widening one of them to two bytes would shift the ones behind it and fail
// their rows.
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
// if_relu sits at 25 and this field at 28, so bytes 26 and 27 lie between them. That is the usual
// effect of aligning a four-byte member: the first multiple of 4 after 25 is 28.
AT(ir_v1_conv_block, relu_upper_limit, 28);
AT(ir_v1_conv_block, use_winograd, 32);
AT(ir_v1_conv_block, c_offset, 36);
AT(ir_v1_conv_block, output_id, 40);
// rshift_num and the four sign fields after it fill bytes 44 to 48 one by one. The order is input,
// weight, bias, output; the conv3d block orders its signs differently, so sign bytes cannot be
// copied as a run from one block to the other.
AT(ir_v1_conv_block, rshift_num, 44);
AT(ir_v1_conv_block, input_sign, 45);
AT(ir_v1_conv_block, weight_sign, 46);
AT(ir_v1_conv_block, bias_sign, 47);
AT(ir_v1_conv_block, output_sign, 48);
AT(ir_v1_conv_block, if_mulshift, 49);
AT(ir_v1_conv_block, mul_val, 52);
AT(ir_v1_conv_block, mul_rshift_num, 56);
AT(ir_v1_conv_block, weight_is_tensor, 60);
// The previous row is at 60 and this one at 80, with no row for the bytes between. The offset of
// scale_axis therefore holds that whole stretch in place: anything that makes it longer or shorter
// moves scale_axis and the rows after it.
AT(ir_v1_conv_block, scale_axis, 80);
AT(ir_v1_conv_block, scale_axis_num, 84);
AT(ir_v1_conv_block, if_scale_bias, 88);
AT(ir_v1_conv_block, if_batchnorm, 92);
AT(ir_v1_conv_block, if_scale, 96);
AT(ir_v1_conv_block, weight_dbuf, 100);
// weight_addr starts at 104, a multiple of 8, and has eight bytes before dbuf_work at 112. The
// block size of 120 is a multiple of 8 as well, which a struct with an eight-byte-aligned member
// requires.
AT(ir_v1_conv_block, weight_addr, 104);
AT(ir_v1_conv_block, dbuf_work, 112);
AT(ir_v1_conv_block, is_tf_same_pad, 116);

// Two runs of one-byte fields surround the relu fields: 8 to 15 for pads, strides and average
// mode, and 24 to 27 for signs and flags. The last run ends exactly at 28, so one more byte-sized
// field at the end would raise the size to 32 under four-byte alignment.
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

// Fields of one, two and four bytes are mixed here, so the order of members decides the layout.
// Moving a one-byte flag to another place can open or close an alignment gap and shift the fields
// behind it even when no type changes.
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
// bias_sign is at 27 and relu_upper_limit at 32, not at 28. Bytes 28 to 31 have no row, yet they
// count: closing them up would move this field and the ones after it by four.
AT(ir_v1_fc_block, relu_upper_limit, 32);
AT(ir_v1_fc_block, output_dims, 36);
AT(ir_v1_fc_block, has_scale, 40);
AT(ir_v1_fc_block, asymmetric, 41);
AT(ir_v1_fc_block, bias_is_float, 42);
AT(ir_v1_fc_block, scale, 44);
// The two zero points start at 48 and 50 and the next field at 52, so each has two bytes. A value
// outside the 16-bit range cannot be carried by either of them.
AT(ir_v1_fc_block, neg_weight_zero_point, 48);
AT(ir_v1_fc_block, out_zero_point, 50);
AT(ir_v1_fc_block, weight_is_datatensor, 52);
AT(ir_v1_fc_block, has_output_form, 56);
AT(ir_v1_fc_block, output_form, 57);
// This sign is apart from the other three, which are at 25 to 27. Code that treats the signs of
// this block as one consecutive run would miss it.
AT(ir_v1_fc_block, output_sign, 58);
AT(ir_v1_fc_block, fp_scale, 60);

// The three leading counts have one byte each, and base_shape starts at 4 after one byte of
// alignment. From 4 to the end at 36 there are 32 bytes, room for eight four-byte entries. The
// same 32-byte span recurs for many shape fields in the blocks below.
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
// relu_upper_limit is at 16 and scale_axis at 36, so 20 bytes separate their starts. As in the
// conv block, this row is what keeps the stretch between them at its length.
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
// input_sign starts at 7 and this field at 17, ten bytes later. An odd offset suits only
// byte-sized elements in a struct with natural alignment, so changing the element type to a wider
// one would move the field. There are 11 bytes from here to relu_upper_limit at 28.
AT(ir_v1_eltwise_block, in_rshift_num, 17);
AT(ir_v1_eltwise_block, relu_upper_limit, 28);

static_assert(sizeof(ir_v1_reshape_block) == 56, "reshape block");
AT(ir_v1_reshape_block, new_shape_size, 0);
AT(ir_v1_reshape_block, new_shape, 4);
AT(ir_v1_reshape_block, bottom_n, 36);
AT(ir_v1_reshape_block, bottom_c, 40);
AT(ir_v1_reshape_block, bottom_tensor_id, 44);
// Wherever a work_addr field is listed in these tables, it starts on a multiple of 8 and has at
// least eight bytes before the next field or the end. Here it takes 48 to 56. A new four-byte
// member placed before one of them may therefore move it by eight bytes, or by none if it lands in
// an alignment gap.
AT(ir_v1_reshape_block, work_addr, 48);

static_assert(sizeof(ir_v1_softmax_block) == 24, "softmax block");
AT(ir_v1_softmax_block, softmax_dim, 0);
AT(ir_v1_softmax_block, scale_val, 4);
AT(ir_v1_softmax_block, work_addr, 8);
// log starts at 16 while the block is 24 bytes long, so the bytes behind it belong to the block
// too. The length to advance by is the size of the struct, not the end of its last field.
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
// size has a single byte, because input_sign follows at 17. A window above 255 cannot be stored
// here.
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
// The only field runs from 0 to the end, 16 bytes, room for four four-byte entries. A field of the
// same name has only eight bytes in the transpose and shape_reorder blocks, so an order list must
// not be copied bytewise between them.
AT(ir_v1_permute_block, order, 0);

static_assert(sizeof(ir_v1_interp_block) == 56, "interp block");
// Three one-byte fields come first, then one byte of alignment, then shape from 4 to 36. The three
// flags at the end of the block are spaced four bytes apart instead.
AT(ir_v1_interp_block, shape_is_fixed, 0);
AT(ir_v1_interp_block, shape_dims, 1);
AT(ir_v1_interp_block, platform_sp, 2);
AT(ir_v1_interp_block, shape, 4);
AT(ir_v1_interp_block, pad_bag, 36);
AT(ir_v1_interp_block, pad_end, 40);
AT(ir_v1_interp_block, input_sign, 44);
AT(ir_v1_interp_block, align_corners, 48);
AT(ir_v1_interp_block, half_pixel_centers, 52);

// Up to if_relu the fields match the conv block moved down by four bytes, since there is no
// concat_c here: dh is at 12 instead of 16 and if_relu at 21 instead of 25. After that the two
// differ, with rshift_num at 22 here and at 44 in the conv block.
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
// This field keeps the first four bytes occupied, so the real sizes start at 4. Dropping it would
// move each of the following rows by four.
AT(ir_v1_crop_block, reserved, 0);
AT(ir_v1_crop_block, input_n, 4);
AT(ir_v1_crop_block, input_c, 8);
AT(ir_v1_crop_block, output_n, 12);
AT(ir_v1_crop_block, output_c, 16);
AT(ir_v1_crop_block, output_h, 20);
AT(ir_v1_crop_block, output_w, 24);
AT(ir_v1_crop_block, offsets, 28);

// Kernel height and width are separate four-byte fields here, where the pool block has one kh_kw
// field. The pads therefore start at 12 instead of 8, and the signs come before relu_upper_limit
// instead of after it.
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
// paddings has 36 bytes before work_addr. Eight four-byte entries starting at 12 would end at 44,
// and the next multiple of 8 is 48, where work_addr begins.
AT(ir_v1_pad_block, paddings, 12);
AT(ir_v1_pad_block, work_addr, 48);
AT(ir_v1_pad_block, work_addr2, 56);
AT(ir_v1_pad_block, pad_is_tensor, 64);

// The two operands' shapes lie back to back, 12 to 44 and 44 to 76. An entry written past the end
// of a_shape would land in the first entry of b_shape, so the number of dimensions must stay
// within the 32 bytes of each.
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
// scale has two bytes and so does rshift_num behind it. The const binary and eltwise binary blocks
// keep the same pair two bytes apart, at 16 and 18 and at 12 and 14, but each at its own offset.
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
AT(ir_v1_upsample_block, if_relu, 4);
AT(ir_v1_upsample_block, input_sign, 8);

static_assert(sizeof(ir_v1_upsample_mask_block) == 4, "upsample mask block");
AT(ir_v1_upsample_mask_block, size, 0);

// Kernel, pad and stride fields have four bytes each here, unlike the one-byte fields of the conv
// block. A builder that fills both cannot share a byte-wise copy of these values.
static_assert(sizeof(ir_v1_conv3d_block) == 100, "conv3d block");
AT(ir_v1_conv3d_block, ic, 0);
AT(ir_v1_conv3d_block, oc, 4);
AT(ir_v1_conv3d_block, groups, 8);
AT(ir_v1_conv3d_block, kt, 12);
AT(ir_v1_conv3d_block, kh, 16);
AT(ir_v1_conv3d_block, kw, 20);
// kw starts at 20 and pad_t at 36, with no row for the stretch from 24 on. The offset of pad_t
// fixes its length.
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
// The four sign bytes run from 92 to 95 in the order input, output, weight, bias. In the conv
// block output comes last, so the second byte of the run means something else there.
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
// relu_upper_limit begins at 56, and four bytes later would be 60, which is not a multiple of 8.
// work_addr therefore starts at 64.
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

// The size and the listed offsets equal those of the pooltf block, but there is no row for byte
// 21, which is output_sign there. Since both are 28 bytes long, a size check cannot tell one block
// from the other.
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

// The scale and shift bytes go by operand: scalea and nshifta at 16 and 17, then scaleb and
// nshiftb at 18 and 19. The shape_select block shares only the first four offsets, 0, 4, 8 and 9,
// and ends after them.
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

// reduce_method is at 4 here but at 0 in the shorter reduce block, so neither block can be read as
// a prefix of the other. axis_list has eight bytes before work_addr, while the shape_reduce block
// gives its list 32.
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

// A size of 1 means the axis is one byte and nothing is added behind it. Any wider type for dim
// would change the size and fail here.
static_assert(sizeof(ir_v1_cumsum_block) == 1, "cumsum block");
AT(ir_v1_cumsum_block, dim, 0);

static_assert(sizeof(ir_v1_adaptive_pool_block) == 8, "adaptive pool block");
AT(ir_v1_adaptive_pool_block, pooled_h, 0);
AT(ir_v1_adaptive_pool_block, pooled_w, 4);

// The second operand's fields repeat the first operand's 40 bytes later: flag 0 and 40, shape 4
// and 44, dimension count 36 and 76. A field added for one operand needs its twin to keep that
// spacing.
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

// The flags are four bytes apart here, while the topk block has its flags in single bytes. So
// descending is at 12 here and at 6 there.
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
// The member really has this upper-case spelling, and the row must match it exactly.
AT(ir_v1_arith_shift_block, ROUND_RSHIFT_OUTDTYPE, 60);

static_assert(sizeof(ir_v1_bitwise_block) == 12, "bitwise block");
AT(ir_v1_bitwise_block, if_const, 0);
AT(ir_v1_bitwise_block, b_value, 4);
AT(ir_v1_bitwise_block, bitwise_op, 8);

// Bytes 0 to 7 are eight one-byte fields, with rshift_num and inversed among the flags and type
// codes. The size of 84 is not a multiple of 8, so the struct has no eight-byte-aligned member;
// work_offset takes the last four bytes, unlike the work_addr fields elsewhere.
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

static_assert(sizeof(ir_v1_concat_local_block) == 20, "local concat block");
AT(ir_v1_concat_local_block, output_c, 0);
AT(ir_v1_concat_local_block, output_h, 4);
AT(ir_v1_concat_local_block, output_w, 8);
// The row fixes the place of this field but not the value a builder stores in it. Removing it
// would pull concat_axis from 16 to 12.
AT(ir_v1_concat_local_block, two, 12);
AT(ir_v1_concat_local_block, concat_axis, 16);

static_assert(sizeof(ir_v1_reorg_block) == 24, "reorg block");
AT(ir_v1_reorg_block, stride, 0);
AT(ir_v1_reorg_block, reverse, 4);
AT(ir_v1_reorg_block, out_split_c, 8);
AT(ir_v1_reorg_block, out_merge_c, 12);
AT(ir_v1_reorg_block, work_addr, 16);

static_assert(sizeof(ir_v1_tile_block) == 88, "tile block");
AT(ir_v1_tile_block, coeff_is_fixed, 0);
AT(ir_v1_tile_block, input_is_coeff, 1);
AT(ir_v1_tile_block, type, 2);
AT(ir_v1_tile_block, input_dims, 3);
AT(ir_v1_tile_block, input_shape, 4);
// tile_coeff has 36 bytes: eight four-byte entries would end at 68, and work_addr waits for the
// next multiple of 8, which is 72.
AT(ir_v1_tile_block, tile_coeff, 36);
AT(ir_v1_tile_block, work_addr, 72);
AT(ir_v1_tile_block, dtype, 80);

// The first three fields have the same offsets as in the shape_split block, which ends at 40. This
// block goes on from there with work_addr and input_num.
static_assert(sizeof(ir_v1_split_tf_block) == 56, "split_tf block");
AT(ir_v1_split_tf_block, axis, 0);
AT(ir_v1_split_tf_block, split_size, 4);
AT(ir_v1_split_tf_block, split_num, 36);
AT(ir_v1_split_tf_block, work_addr, 40);
AT(ir_v1_split_tf_block, input_num, 48);

static_assert(sizeof(ir_v1_shape_ref_block) == 4, "shape_ref block");
AT(ir_v1_shape_ref_block, input_is_shape, 0);

static_assert(sizeof(ir_v1_shape_const_block) == 44, "shape_const block");
AT(ir_v1_shape_const_block, dims, 0);
AT(ir_v1_shape_const_block, shape, 4);
AT(ir_v1_shape_const_block, one, 36);
AT(ir_v1_shape_const_block, data_size, 40);

static_assert(sizeof(ir_v1_shape_op_block) == 4, "shape_op block");
AT(ir_v1_shape_op_block, binary_op, 0);

// The three index lists follow one another at 4, 36 and 68. The strideslice block has similar
// fields in another arrangement: begin_mask and end_mask come first there, which moves its lists
// to 8, 40 and 72, so the two need separate builders or separate offsets.
static_assert(sizeof(ir_v1_shape_slice_block) == 128, "shape_slice block");
AT(ir_v1_shape_slice_block, begin, 0);
AT(ir_v1_shape_slice_block, end, 1);
AT(ir_v1_shape_slice_block, step, 2);
AT(ir_v1_shape_slice_block, begin_index, 4);
AT(ir_v1_shape_slice_block, end_index, 36);
AT(ir_v1_shape_slice_block, stride, 68);
AT(ir_v1_shape_slice_block, shape_size, 100);
AT(ir_v1_shape_slice_block, begin_mask, 104);
AT(ir_v1_shape_slice_block, end_mask, 108);
AT(ir_v1_shape_slice_block, shrink_axis_mask, 112);
AT(ir_v1_shape_slice_block, new_axis_mask, 116);
AT(ir_v1_shape_slice_block, ellipsis_mask, 120);
AT(ir_v1_shape_slice_block, index_is_tensor, 124);

static_assert(sizeof(ir_v1_shape_pack_block) == 8, "shape_pack block");
AT(ir_v1_shape_pack_block, input_num, 0);
AT(ir_v1_shape_pack_block, axis, 4);

static_assert(sizeof(ir_v1_shape_reorder_block) == 8, "shape_reorder block");
AT(ir_v1_shape_reorder_block, order, 0);

static_assert(sizeof(ir_v1_expand_dim_block) == 48, "expand_dim block");
AT(ir_v1_expand_dim_block, axis, 0);
AT(ir_v1_expand_dim_block, ndims, 4);
AT(ir_v1_expand_dim_block, is_coeff, 8);
AT(ir_v1_expand_dim_block, input_shape, 12);
AT(ir_v1_expand_dim_block, input_dims, 44);

static_assert(sizeof(ir_v1_squeeze_block) == 12, "squeeze block");
AT(ir_v1_squeeze_block, axis_list, 0);
AT(ir_v1_squeeze_block, axis_num, 8);

static_assert(sizeof(ir_v1_ref_pad_block) == 16, "ref_pad block");
AT(ir_v1_ref_pad_block, pad_mode, 0);
AT(ir_v1_ref_pad_block, pad_val, 4);
AT(ir_v1_ref_pad_block, work_addr, 8);

static_assert(sizeof(ir_v1_transpose_block) == 24, "transpose block");
AT(ir_v1_transpose_block, order, 0);
AT(ir_v1_transpose_block, work_addr, 8);
AT(ir_v1_transpose_block, order_is_tensor, 16);

static_assert(sizeof(ir_v1_strideslice_block) == 144, "strideslice block");
AT(ir_v1_strideslice_block, begin_mask, 0);
AT(ir_v1_strideslice_block, end_mask, 4);
AT(ir_v1_strideslice_block, begin_index, 8);
AT(ir_v1_strideslice_block, end_index, 40);
AT(ir_v1_strideslice_block, stride, 72);
AT(ir_v1_strideslice_block, shape_size, 104);
AT(ir_v1_strideslice_block, shrink_axis_mask, 108);
AT(ir_v1_strideslice_block, new_axis_mask, 112);
AT(ir_v1_strideslice_block, ellipsis_mask, 116);
AT(ir_v1_strideslice_block, work_addr, 120);
AT(ir_v1_strideslice_block, work_addr2, 128);
AT(ir_v1_strideslice_block, index_is_tensor, 136);

// This block and the batch2space block have the same size and offsets, with pad fields here where
// crop fields are there. A layout change to one does not reach the other by itself, and the
// assertions hold each of them separately.
static_assert(sizeof(ir_v1_space2batch_block) == 40, "space2batch block");
AT(ir_v1_space2batch_block, block_is_dynamic, 0);
AT(ir_v1_space2batch_block, pad_is_dynamic, 1);
AT(ir_v1_space2batch_block, block_sizes, 4);
AT(ir_v1_space2batch_block, pad_sizes, 12);
AT(ir_v1_space2batch_block, work_addr, 32);

static_assert(sizeof(ir_v1_batch2space_block) == 40, "batch2space block");
AT(ir_v1_batch2space_block, block_is_dynamic, 0);
AT(ir_v1_batch2space_block, crop_is_dynamic, 1);
AT(ir_v1_batch2space_block, block_sizes, 4);
AT(ir_v1_batch2space_block, crop_sizes, 12);
AT(ir_v1_batch2space_block, work_addr, 32);

static_assert(sizeof(ir_v1_expand_block) == 88, "expand block");
AT(ir_v1_expand_block, input_is_coeff, 0);
AT(ir_v1_expand_block, input_dims, 1);
AT(ir_v1_expand_block, input_shape, 4);
AT(ir_v1_expand_block, output_shape_is_fixed, 36);
AT(ir_v1_expand_block, output_shape, 40);
AT(ir_v1_expand_block, output_dim, 72);
AT(ir_v1_expand_block, work_addr, 80);

static_assert(sizeof(ir_v1_shape_addn_block) == 4, "shape_addn block");
AT(ir_v1_shape_addn_block, input_num, 0);

static_assert(sizeof(ir_v1_roipooling_block) == 20, "roipooling block");
AT(ir_v1_roipooling_block, pooled_h, 0);
AT(ir_v1_roipooling_block, pooled_w, 4);
AT(ir_v1_roipooling_block, spatial_scale, 8);
AT(ir_v1_roipooling_block, roi_num, 12);
AT(ir_v1_roipooling_block, input_sign, 16);

static_assert(sizeof(ir_v1_constant_fill_block) == 12, "constant_fill block");
AT(ir_v1_constant_fill_block, value, 0);
AT(ir_v1_constant_fill_block, type_len, 4);
AT(ir_v1_constant_fill_block, data_size, 8);

static_assert(sizeof(ir_v1_simple_crop_block) == 32, "simple_crop block");
AT(ir_v1_simple_crop_block, crop_sizes, 0);

static_assert(sizeof(ir_v1_slicelike_block) == 76, "slicelike block");
AT(ir_v1_slicelike_block, axis, 0);
AT(ir_v1_slicelike_block, axis_num, 32);
AT(ir_v1_slicelike_block, input_is_coeff, 36);
AT(ir_v1_slicelike_block, input_dims, 40);
AT(ir_v1_slicelike_block, input_shape, 44);

static_assert(sizeof(ir_v1_shape_tile_block) == 36, "shape_tile block");
AT(ir_v1_shape_tile_block, tile_coeff, 0);
AT(ir_v1_shape_tile_block, coeff_is_tensor, 32);

static_assert(sizeof(ir_v1_shape_expand_ndims_block) == 8, "shape_expand_ndims block");
AT(ir_v1_shape_expand_ndims_block, axis, 0);
AT(ir_v1_shape_expand_ndims_block, ndims, 4);

static_assert(sizeof(ir_v1_shape_cast_block) == 8, "shape_cast block");
AT(ir_v1_shape_cast_block, dst_type, 0);
AT(ir_v1_shape_cast_block, one, 4);

static_assert(sizeof(ir_v1_shape_reduce_block) == 44, "shape_reduce block");
AT(ir_v1_shape_reduce_block, keep_dims, 0);
AT(ir_v1_shape_reduce_block, reduce_method, 4);
AT(ir_v1_shape_reduce_block, axis_num, 8);
AT(ir_v1_shape_reduce_block, axis_list, 12);

static_assert(sizeof(ir_v1_tensor_array_block) == 56, "tensor_array block");
AT(ir_v1_tensor_array_block, dtype, 0);
AT(ir_v1_tensor_array_block, elem_shape, 4);
AT(ir_v1_tensor_array_block, elem_dims, 36);
AT(ir_v1_tensor_array_block, clear_after_read, 40);
AT(ir_v1_tensor_array_block, dynamic_size, 44);
AT(ir_v1_tensor_array_block, elem_identical, 48);
AT(ir_v1_tensor_array_block, global_size, 52);

static_assert(sizeof(ir_v1_ta_write_block) == 48, "ta_write block");
AT(ir_v1_ta_write_block, writes, 0);
AT(ir_v1_ta_write_block, is_coeff, 4);
AT(ir_v1_ta_write_block, dims, 8);
AT(ir_v1_ta_write_block, shape, 12);
AT(ir_v1_ta_write_block, data_size, 44);

// Same size as the roipooling block, and the last three fields are at the same offsets. The first
// two words differ, pooled_h and pooled_w there, output_dim and group_size here, so mixing the two
// up would not show in the length.
static_assert(sizeof(ir_v1_psroipooling_block) == 20, "psroipooling block");
AT(ir_v1_psroipooling_block, output_dim, 0);
AT(ir_v1_psroipooling_block, group_size, 4);
AT(ir_v1_psroipooling_block, spatial_scale, 8);
AT(ir_v1_psroipooling_block, roi_num, 12);
AT(ir_v1_psroipooling_block, input_sign, 16);

static_assert(sizeof(ir_v1_shape_unary_block) == 4, "shape_unary block");
AT(ir_v1_shape_unary_block, method, 0);

static_assert(sizeof(ir_v1_shape_split_block) == 40, "shape_split block");
AT(ir_v1_shape_split_block, axis, 0);
AT(ir_v1_shape_split_block, split_size, 4);
AT(ir_v1_shape_split_block, split_num, 36);

static_assert(sizeof(ir_v1_where_block) == 16, "where block");
AT(ir_v1_where_block, dims, 0);
AT(ir_v1_where_block, work_addr, 8);

static_assert(sizeof(ir_v1_masked_select_block) == 40, "masked_select block");
AT(ir_v1_masked_select_block, input_bytes, 0);
AT(ir_v1_masked_select_block, input_store_mode, 4);
AT(ir_v1_masked_select_block, mask_bytes, 8);
AT(ir_v1_masked_select_block, mask_store_mode, 12);
AT(ir_v1_masked_select_block, work_addr, 16);
AT(ir_v1_masked_select_block, work_addr2, 24);
AT(ir_v1_masked_select_block, bcast_from_begin, 32);

static_assert(sizeof(ir_v1_index_select_block) == 24, "index_select block");
AT(ir_v1_index_select_block, dim, 0);
AT(ir_v1_index_select_block, work_addr, 8);
AT(ir_v1_index_select_block, index_is_coeff, 16);
AT(ir_v1_index_select_block, index_num, 20);

static_assert(sizeof(ir_v1_nms_block) == 24, "nms block");
AT(ir_v1_nms_block, iou_threshold, 0);
AT(ir_v1_nms_block, score_threshold, 4);
AT(ir_v1_nms_block, input_num, 8);
AT(ir_v1_nms_block, work_addr, 16);

static_assert(sizeof(ir_v1_slice_block) == 16, "slice block");
AT(ir_v1_slice_block, work_addr, 0);
AT(ir_v1_slice_block, slice_mask, 8);

static_assert(sizeof(ir_v1_shape_sizeslice_block) == 4, "shape_sizeslice block");
AT(ir_v1_shape_sizeslice_block, slice_mask, 0);

static_assert(sizeof(ir_v1_coeff2neuron_block) == 40, "coeff2neuron block");
AT(ir_v1_coeff2neuron_block, shape, 0);
AT(ir_v1_coeff2neuron_block, dims, 32);
AT(ir_v1_coeff2neuron_block, dtype, 36);

static_assert(sizeof(ir_v1_shape_select_block) == 12, "shape_select block");
AT(ir_v1_shape_select_block, s0_value, 0);
AT(ir_v1_shape_select_block, s1_value, 4);
AT(ir_v1_shape_select_block, s0_is_const, 8);
AT(ir_v1_shape_select_block, s1_is_const, 9);

static_assert(sizeof(ir_v1_depth2space_block) == 24, "depth2space block");
AT(ir_v1_depth2space_block, work_addr, 0);
AT(ir_v1_depth2space_block, block_sizes, 8);
AT(ir_v1_depth2space_block, in_is_nchw, 16);
AT(ir_v1_depth2space_block, is_inversed, 17);
AT(ir_v1_depth2space_block, layout, 18);

// Up to bcast_from_begin at 88 the offsets equal those of the multi_masked_select block.
// input_bytes and input_store_mode have 32 bytes each, where the plain masked_select block has
// four. This block then adds axes from 96 to 128.
static_assert(sizeof(ir_v1_where_squeeze_gather_block) == 128, "where_squeeze_gather block");
AT(ir_v1_where_squeeze_gather_block, input_bytes, 0);
AT(ir_v1_where_squeeze_gather_block, input_store_mode, 32);
AT(ir_v1_where_squeeze_gather_block, mask_bytes, 64);
AT(ir_v1_where_squeeze_gather_block, mask_store_mode, 68);
AT(ir_v1_where_squeeze_gather_block, work_addr, 72);
AT(ir_v1_where_squeeze_gather_block, work_addr2, 80);
AT(ir_v1_where_squeeze_gather_block, bcast_from_begin, 88);
AT(ir_v1_where_squeeze_gather_block, input_num, 92);
AT(ir_v1_where_squeeze_gather_block, axes, 96);

static_assert(sizeof(ir_v1_reverse_block) == 4, "reverse block");
AT(ir_v1_reverse_block, axis, 0);

static_assert(sizeof(ir_v1_broadcast_like_block) == 32, "broadcast_like block");
AT(ir_v1_broadcast_like_block, axes_count, 0);
AT(ir_v1_broadcast_like_block, lhs_axes, 4);
AT(ir_v1_broadcast_like_block, rhs_axes, 12);
AT(ir_v1_broadcast_like_block, work_addr, 24);

static_assert(sizeof(ir_v1_matrix_band_part_block) == 8, "matrix_band_part block");
AT(ir_v1_matrix_band_part_block, lower, 0);
AT(ir_v1_matrix_band_part_block, upper, 4);

// The two operands are not laid out alike: a_stride is at 48, before both shapes, and b_stride at
// 148, after the one-byte type fields. Moving b_stride beside a_stride would look tidier but would
// shift a_shape, b_shape and the fields after them by 32 bytes.
static_assert(sizeof(ir_v1_stridecalc_block) == 180, "stridecalc block");
AT(ir_v1_stridecalc_block, op_code, 0);
AT(ir_v1_stridecalc_block, a_has_data, 4);
AT(ir_v1_stridecalc_block, b_has_data, 5);
AT(ir_v1_stridecalc_block, a_is_const, 6);
AT(ir_v1_stridecalc_block, b_is_const, 7);
AT(ir_v1_stridecalc_block, a_const_val, 8);
AT(ir_v1_stridecalc_block, b_const_val, 12);
AT(ir_v1_stridecalc_block, offset, 16);
AT(ir_v1_stridecalc_block, a_stride, 48);
AT(ir_v1_stridecalc_block, a_shape, 80);
AT(ir_v1_stridecalc_block, b_shape, 112);
AT(ir_v1_stridecalc_block, if_relu, 144);
AT(ir_v1_stridecalc_block, a_dtype, 145);
AT(ir_v1_stridecalc_block, b_dtype, 146);
AT(ir_v1_stridecalc_block, out_dtype, 147);
AT(ir_v1_stridecalc_block, b_stride, 148);

static_assert(sizeof(ir_v1_interleave_block) == 4, "interleave block");
AT(ir_v1_interleave_block, axis, 0);
AT(ir_v1_interleave_block, step, 1);
AT(ir_v1_interleave_block, a_is_coeff, 2);
AT(ir_v1_interleave_block, b_is_coeff, 3);

static_assert(sizeof(ir_v1_multi_masked_select_block) == 96, "multi_masked_select block");
AT(ir_v1_multi_masked_select_block, input_bytes, 0);
AT(ir_v1_multi_masked_select_block, input_store_mode, 32);
AT(ir_v1_multi_masked_select_block, mask_bytes, 64);
AT(ir_v1_multi_masked_select_block, mask_store_mode, 68);
AT(ir_v1_multi_masked_select_block, work_addr, 72);
AT(ir_v1_multi_masked_select_block, work_addr2, 80);
AT(ir_v1_multi_masked_select_block, bcast_from_begin, 88);
AT(ir_v1_multi_masked_select_block, multi_num, 92);

static_assert(sizeof(ir_v1_priorbox_block) == 236, "priorbox block");
AT(ir_v1_priorbox_block, dims, 0);
AT(ir_v1_priorbox_block, shape, 4);
// The next row is 144 bytes further on, at 180, and num_priors in turn is followed by 44 bytes
// before dim. These rows fix only the starts, so a reordering inside either stretch that keeps its
// length would not be noticed here.
AT(ir_v1_priorbox_block, min_sizes, 36);
AT(ir_v1_priorbox_block, num_priors, 180);
AT(ir_v1_priorbox_block, dim, 224);
AT(ir_v1_priorbox_block, has_dim, 228);
AT(ir_v1_priorbox_block, flip, 229);
AT(ir_v1_priorbox_block, clip, 230);
AT(ir_v1_priorbox_block, one, 232);

static_assert(sizeof(ir_v1_rpn_block) == 56, "rpn block");
AT(ir_v1_rpn_block, ic_pair, 0);
AT(ir_v1_rpn_block, feat_stride, 4);
AT(ir_v1_rpn_block, base_size, 8);
AT(ir_v1_rpn_block, min_size, 12);
AT(ir_v1_rpn_block, nms_thresh, 24);
AT(ir_v1_rpn_block, scale_val, 32);
AT(ir_v1_rpn_block, work_addr, 40);
AT(ir_v1_rpn_block, arm_reserved_addr, 48);

// Only n and softmax have rows. With softmax at 16, the offset of the second row also fixes the
// length of everything between them.
static_assert(sizeof(ir_v1_yolo_block) == 20, "yolo block");
AT(ir_v1_yolo_block, n, 0);
AT(ir_v1_yolo_block, softmax, 16);

static_assert(sizeof(ir_v1_ssd_detect_out_block) == 44, "ssd_detect_out block");
AT(ir_v1_ssd_detect_out_block, num_classes, 0);
AT(ir_v1_ssd_detect_out_block, keep_top_k, 20);
AT(ir_v1_ssd_detect_out_block, confidence_threshold, 24);
AT(ir_v1_ssd_detect_out_block, nms_threshold, 28);
AT(ir_v1_ssd_detect_out_block, eta, 32);
AT(ir_v1_ssd_detect_out_block, top_k, 36);
AT(ir_v1_ssd_detect_out_block, onnx_nms, 40);

static_assert(sizeof(ir_v1_yolov3_detect_out_block) == 160, "yolov3_detect_out block");
// The first row is at 4, not at 0, so the block starts with four bytes that have no row of their
// own.
AT(ir_v1_yolov3_detect_out_block, num_classes, 4);
AT(ir_v1_yolov3_detect_out_block, num_boxes, 8);
AT(ir_v1_yolov3_detect_out_block, mask_group_size, 12);
AT(ir_v1_yolov3_detect_out_block, keep_top_k, 16);
AT(ir_v1_yolov3_detect_out_block, confidence_threshold, 20);
AT(ir_v1_yolov3_detect_out_block, nms_threshold, 24);
// The spans are tied to the next row: bias has 72 bytes, room for 18 four-byte entries,
// anchor_scale 12 bytes for three, and mask 36 bytes for nine. Raising one of these capacities
// moves all later fields and the total size.
AT(ir_v1_yolov3_detect_out_block, bias, 28);
AT(ir_v1_yolov3_detect_out_block, anchor_scale, 100);
AT(ir_v1_yolov3_detect_out_block, mask, 112);
AT(ir_v1_yolov3_detect_out_block, yolo_box_flag, 148);
AT(ir_v1_yolov3_detect_out_block, clip_bbox, 152);
AT(ir_v1_yolov3_detect_out_block, scale, 156);

#undef AT

}  // namespace
