// The byte layout of the backend parameter records built from field lists,
// written down from the hand-written structs they replaced: a lock on every
// offset the core and the backend's entries share.
#include <gtest/gtest.h>

#include <cstddef>

#include "conv_param_records.h"
#include "data_move_records.h"
#include "layer_param_records.h"
#include "norm_scale_records.h"
#include "rearrange_records.h"
#include "record_fields.h"
#include "softmax_cumsum_records.h"

namespace {

// Short name for the offset check, so that a row reads as record, field and byte offset. The size
// checks alone would not do: two fields of equal width can trade places without changing sizeof,
// and then the offset rows are what fails.
#define AT RECORD_AT

// Twenty-five fields of four bytes fill this record: the last starts at 96, and 96 + 4 = 100. A
// field added in the middle moves the later offsets here and also the tails of conv_global_spec_t
// and conv_local_param_t, which embed this record at offset 0.
static_assert(sizeof(conv_common_spec) == 100, "conv_common_spec");
AT(conv_common_spec, groups, 0);
AT(conv_common_spec, input_c, 4);
AT(conv_common_spec, output_c, 8);
AT(conv_common_spec, kh, 12);
AT(conv_common_spec, kw, 16);
AT(conv_common_spec, stride_h, 20);
AT(conv_common_spec, stride_w, 24);
AT(conv_common_spec, dh, 28);
AT(conv_common_spec, dw, 32);
AT(conv_common_spec, pad_h_t, 36);
AT(conv_common_spec, pad_h_b, 40);
AT(conv_common_spec, pad_w_l, 44);
AT(conv_common_spec, pad_w_r, 48);
AT(conv_common_spec, has_bias, 52);
AT(conv_common_spec, if_relu, 56);
AT(conv_common_spec, relu_limit, 60);
AT(conv_common_spec, rshift, 64);
AT(conv_common_spec, round_mode, 68);
AT(conv_common_spec, is_asym, 72);
AT(conv_common_spec, kzp_is_const, 76);
AT(conv_common_spec, kzp_value, 80);
AT(conv_common_spec, ipad_is_const, 84);
AT(conv_common_spec, ipad_value, 88);
AT(conv_common_spec, bias_sign, 92);
AT(conv_common_spec, use_3ic_optimize, 96);
static_assert(sizeof(conv_global_spec_t) == 108, "conv_global_spec_t");
AT(conv_global_spec_t, common, 0);
AT(conv_global_spec_t, merge_weight_bias, 100);
AT(conv_global_spec_t, do_requant, 104);
// do_requant (128) comes before merge_weight_bias (132) here, the reverse of the global record,
// where merge_weight_bias is at 100 and do_requant at 104. Code that fills one from the other has
// to go field by field; a byte copy of what follows common would mix the two.
static_assert(sizeof(conv_local_param_t) == 148, "conv_local_param_t");
AT(conv_local_param_t, common, 0);
AT(conv_local_param_t, buffer_addr, 100);
AT(conv_local_param_t, result_add, 104);
AT(conv_local_param_t, unused_ht, 108);
AT(conv_local_param_t, unused_hb, 112);
AT(conv_local_param_t, unused_wl, 116);
AT(conv_local_param_t, unused_wr, 120);
AT(conv_local_param_t, reserved, 124);
AT(conv_local_param_t, do_requant, 128);
AT(conv_local_param_t, merge_weight_bias, 132);
AT(conv_local_param_t, concat_c, 136);
AT(conv_local_param_t, concat_c_idx, 140);
AT(conv_local_param_t, output_id, 144);
// coeffs runs from 4 to the end of the record, 36 - 4 = 32 bytes, so its length is held by the
// size check and not by a row of its own. In active_local_param_t it is also what puts buffer_addr
// at 36.
static_assert(sizeof(active_common_spec_t) == 36, "active_common_spec_t");
AT(active_common_spec_t, active_type, 0);
AT(active_common_spec_t, coeffs, 4);
static_assert(sizeof(active_local_param_t) == 40, "active_local_param_t");
AT(active_local_param_t, common, 0);
AT(active_local_param_t, buffer_addr, 36);
// Three blocks of 32 bytes are held by their neighbours' offsets: coeff (8 to 40), mask_index (56
// to 88) and in_rshift_num (88 to 120). mask_addr starts on a multiple of 8, and pad gives the
// last four bytes a name, so that the size is 128 with no unnamed tail.
static_assert(sizeof(eltwise_global_spec_t) == 128, "eltwise_global_spec_t");
AT(eltwise_global_spec_t, op_code, 0);
AT(eltwise_global_spec_t, if_relu, 4);
AT(eltwise_global_spec_t, coeff, 8);
AT(eltwise_global_spec_t, mask_addr, 40);
AT(eltwise_global_spec_t, input_num, 48);
AT(eltwise_global_spec_t, need_mask, 52);
AT(eltwise_global_spec_t, mask_index, 56);
AT(eltwise_global_spec_t, in_rshift_num, 88);
AT(eltwise_global_spec_t, round_mode, 120);
AT(eltwise_global_spec_t, pad, 124);
// The local record is no prefix of the global one: buffer_addr leads, which puts op_code at 4
// instead of 0, and input_num comes before coeff instead of after it. Neither record can be read
// through a pointer to the other.
static_assert(sizeof(eltwise_local_spec_t) == 116, "eltwise_local_spec_t");
AT(eltwise_local_spec_t, buffer_addr, 0);
AT(eltwise_local_spec_t, op_code, 4);
AT(eltwise_local_spec_t, if_relu, 8);
AT(eltwise_local_spec_t, input_num, 12);
AT(eltwise_local_spec_t, coeff, 16);
AT(eltwise_local_spec_t, coeff_word, 48);
AT(eltwise_local_spec_t, in_rshift_num, 80);
AT(eltwise_local_spec_t, round_mode, 112);
// kzp_value (24) precedes kzp_is_const (28), the other way round from conv_common_spec, where the
// flag is at 76 and the value at 80. Swapping them would leave the size at 52, so these two rows
// are what holds the order.
static_assert(sizeof(fc_global_spec_t) == 52, "fc_global_spec_t");
AT(fc_global_spec_t, transpose, 0);
AT(fc_global_spec_t, has_bias, 4);
AT(fc_global_spec_t, if_relu, 8);
AT(fc_global_spec_t, relu_limit, 12);
AT(fc_global_spec_t, rshift, 16);
AT(fc_global_spec_t, is_asym, 20);
AT(fc_global_spec_t, kzp_value, 24);
AT(fc_global_spec_t, kzp_is_const, 28);
AT(fc_global_spec_t, requant_mode, 32);
AT(fc_global_spec_t, mul_val, 36);
AT(fc_global_spec_t, shift_val, 40);
AT(fc_global_spec_t, offset_val, 44);
AT(fc_global_spec_t, round_mode, 48);
// The pads (8 to 20) come before the strides and dilations, while conv_common_spec has strides and
// dilations first and pads last. The order within the four pads is the same in both.
static_assert(sizeof(pooling_common_spec_t) == 96, "pooling_common_spec_t");
AT(pooling_common_spec_t, kh, 0);
AT(pooling_common_spec_t, kw, 4);
AT(pooling_common_spec_t, pad_h_t, 8);
AT(pooling_common_spec_t, pad_h_b, 12);
AT(pooling_common_spec_t, pad_w_l, 16);
AT(pooling_common_spec_t, pad_w_r, 20);
AT(pooling_common_spec_t, stride_h, 24);
AT(pooling_common_spec_t, stride_w, 28);
AT(pooling_common_spec_t, dh, 32);
AT(pooling_common_spec_t, dw, 36);
AT(pooling_common_spec_t, is_global_pool, 40);
AT(pooling_common_spec_t, is_avg_pool, 44);
AT(pooling_common_spec_t, avg_pooling_mode, 48);
AT(pooling_common_spec_t, if_relu, 52);
AT(pooling_common_spec_t, relu_limit, 56);
AT(pooling_common_spec_t, ceil_mode, 60);
AT(pooling_common_spec_t, quant_mode_not_1, 64);
AT(pooling_common_spec_t, quant_mode, 68);
AT(pooling_common_spec_t, with_mask, 72);
AT(pooling_common_spec_t, reserved0, 76);
AT(pooling_common_spec_t, reserved1, 80);
AT(pooling_common_spec_t, quant_flag, 84);
AT(pooling_common_spec_t, quant_scale, 88);
AT(pooling_common_spec_t, quant_offset, 92);
// common follows buffer_addr here, so the offsets of the shared part gain 4: stride_h is at 4 + 24
// = 28 of the local record. The conv and active local records do the opposite and keep common at
// 0.
static_assert(sizeof(pooling_local_spec_t) == 100, "pooling_local_spec_t");
AT(pooling_local_spec_t, buffer_addr, 0);
AT(pooling_local_spec_t, common, 4);
// is_local takes one byte and pad names the seven behind it, which puts input_addr at 8. The four
// addresses fill 8 to 40, and reserved rounds the record up to 72, a multiple of 8.
static_assert(sizeof(batchnorm_param_t) == 72, "batchnorm_param_t");
AT(batchnorm_param_t, is_local, 0);
AT(batchnorm_param_t, pad, 1);
AT(batchnorm_param_t, input_addr, 8);
AT(batchnorm_param_t, mean_addr, 16);
AT(batchnorm_param_t, variance_addr, 24);
AT(batchnorm_param_t, output_addr, 32);
AT(batchnorm_param_t, n, 40);
AT(batchnorm_param_t, c, 44);
AT(batchnorm_param_t, h, 48);
AT(batchnorm_param_t, w, 52);
AT(batchnorm_param_t, if_relu, 56);
AT(batchnorm_param_t, relu_limit, 60);
AT(batchnorm_param_t, dtype, 64);
AT(batchnorm_param_t, reserved, 68);
// Five 8-byte addresses and sixteen 4-byte fields make 40 + 64 = 104, a multiple of 8 already, so
// this record has no filler. A single 4-byte field added to it would break that.
static_assert(sizeof(scale_global_param_t) == 104, "scale_global_param_t");
AT(scale_global_param_t, input_addr, 0);
AT(scale_global_param_t, scale_addr, 8);
AT(scale_global_param_t, bias_addr, 16);
AT(scale_global_param_t, rshift_addr, 24);
AT(scale_global_param_t, output_addr, 32);
AT(scale_global_param_t, n, 40);
AT(scale_global_param_t, c, 44);
AT(scale_global_param_t, h, 48);
AT(scale_global_param_t, w, 52);
AT(scale_global_param_t, axis, 56);
AT(scale_global_param_t, axis_num, 60);
AT(scale_global_param_t, has_bias, 64);
AT(scale_global_param_t, if_relu, 68);
AT(scale_global_param_t, relu_limit, 72);
AT(scale_global_param_t, input_sign, 76);
AT(scale_global_param_t, scale_sign, 80);
AT(scale_global_param_t, bias_sign, 84);
AT(scale_global_param_t, coeff_merged, 88);
AT(scale_global_param_t, round_mode, 92);
AT(scale_global_param_t, dtype, 96);
AT(scale_global_param_t, version, 100);
// Addresses are four bytes apart here, against eight in the global record. shape covers 24 to 32,
// which shows in the offset of if_relu.
static_assert(sizeof(scale_fixed_local_param_t) == 72, "scale_fixed_local_param_t");
AT(scale_fixed_local_param_t, input_addr, 0);
AT(scale_fixed_local_param_t, scale_addr, 4);
AT(scale_fixed_local_param_t, bias_addr, 8);
AT(scale_fixed_local_param_t, rshift_addr, 12);
AT(scale_fixed_local_param_t, output_addr, 16);
AT(scale_fixed_local_param_t, buffer_addr, 20);
AT(scale_fixed_local_param_t, shape, 24);
AT(scale_fixed_local_param_t, if_relu, 32);
AT(scale_fixed_local_param_t, relu_limit, 36);
AT(scale_fixed_local_param_t, is_scale_coeff, 40);
AT(scale_fixed_local_param_t, is_bias_coeff, 44);
AT(scale_fixed_local_param_t, is_shift_coeff, 48);
AT(scale_fixed_local_param_t, dtype, 52);
AT(scale_fixed_local_param_t, scale_dtype, 56);
AT(scale_fixed_local_param_t, bias_dtype, 60);
AT(scale_fixed_local_param_t, round_mode, 64);
AT(scale_fixed_local_param_t, version, 68);
// This record has no rshift_addr and no buffer_addr, so output_addr is at 12 instead of the 16 of
// the fixed-point record, and shape at 16 instead of 24.
static_assert(sizeof(scale_float_local_param_t) == 56, "scale_float_local_param_t");
AT(scale_float_local_param_t, input_addr, 0);
AT(scale_float_local_param_t, scale_addr, 4);
AT(scale_float_local_param_t, bias_addr, 8);
AT(scale_float_local_param_t, output_addr, 12);
AT(scale_float_local_param_t, shape, 16);
AT(scale_float_local_param_t, scale_shape, 24);
AT(scale_float_local_param_t, has_bias, 32);
AT(scale_float_local_param_t, if_relu, 36);
AT(scale_float_local_param_t, relu_limit, 40);
AT(scale_float_local_param_t, scale_is_coeff, 44);
AT(scale_float_local_param_t, bias_is_coeff, 48);
AT(scale_float_local_param_t, dtype, 52);
// reserved takes the last four bytes, which rounds 52 up to 56 = 7 * 8 behind the two 8-byte
// addresses.
static_assert(sizeof(lrn_global_param_t) == 56, "lrn_global_param_t");
AT(lrn_global_param_t, input_addr, 0);
AT(lrn_global_param_t, output_addr, 8);
AT(lrn_global_param_t, n, 16);
AT(lrn_global_param_t, c, 20);
AT(lrn_global_param_t, h, 24);
AT(lrn_global_param_t, w, 28);
AT(lrn_global_param_t, size, 32);
AT(lrn_global_param_t, alpha, 36);
AT(lrn_global_param_t, beta, 40);
AT(lrn_global_param_t, k, 44);
AT(lrn_global_param_t, dtype, 48);
AT(lrn_global_param_t, reserved, 52);
// Two one-byte flags at 32 and 33 are followed by two bytes of pad, which brings n to 36.
// buffer_addr takes eight bytes here (24 to 32), whereas the field of the same name in
// group_norm_param_t takes four (32 to 36).
static_assert(sizeof(normalize_param_t) == 64, "normalize_param_t");
AT(normalize_param_t, input_addr, 0);
AT(normalize_param_t, output_addr, 8);
AT(normalize_param_t, scale_addr, 16);
AT(normalize_param_t, buffer_addr, 24);
AT(normalize_param_t, across_spatial, 32);
AT(normalize_param_t, channel_shared, 33);
AT(normalize_param_t, pad, 34);
AT(normalize_param_t, n, 36);
AT(normalize_param_t, c, 40);
AT(normalize_param_t, h, 44);
AT(normalize_param_t, w, 48);
AT(normalize_param_t, eps, 52);
AT(normalize_param_t, scale_val, 56);
AT(normalize_param_t, if_relu, 60);
static_assert(sizeof(group_norm_param_t) == 72, "group_norm_param_t");
AT(group_norm_param_t, input_addr, 0);
AT(group_norm_param_t, weight_addr, 8);
AT(group_norm_param_t, bias_addr, 16);
AT(group_norm_param_t, output_addr, 24);
AT(group_norm_param_t, buffer_addr, 32);
AT(group_norm_param_t, n, 36);
AT(group_norm_param_t, c, 40);
AT(group_norm_param_t, h, 44);
AT(group_norm_param_t, w, 48);
AT(group_norm_param_t, d, 52);
AT(group_norm_param_t, group_num, 56);
AT(group_norm_param_t, eps, 60);
AT(group_norm_param_t, affine, 64);
AT(group_norm_param_t, dtype, 68);
// log is a single byte, and pad names bytes 33 to 35 so that scale_val starts at 36 with no hidden
// gap.
static_assert(sizeof(softmax_global_param_t) == 48, "softmax_global_param_t");
AT(softmax_global_param_t, input_addr, 0);
AT(softmax_global_param_t, output_addr, 8);
AT(softmax_global_param_t, outer_num, 16);
AT(softmax_global_param_t, axis_num, 20);
AT(softmax_global_param_t, middle_num, 24);
AT(softmax_global_param_t, inner_num, 28);
AT(softmax_global_param_t, log, 32);
AT(softmax_global_param_t, pad, 33);
AT(softmax_global_param_t, scale_val, 36);
AT(softmax_global_param_t, dtype, 40);
AT(softmax_global_param_t, reserved, 44);
// table_addr pushes what follows it up by eight bytes: outer_num goes from 16 to 24. output_offset
// takes the four bytes that log and its pad use in softmax_global_param_t, so the shift stays the
// same to the end, with dtype going from 40 to 48.
static_assert(sizeof(softmax_tflite_fix8b_param_t) == 56, "softmax_tflite_fix8b_param_t");
AT(softmax_tflite_fix8b_param_t, input_addr, 0);
AT(softmax_tflite_fix8b_param_t, output_addr, 8);
AT(softmax_tflite_fix8b_param_t, table_addr, 16);
AT(softmax_tflite_fix8b_param_t, outer_num, 24);
AT(softmax_tflite_fix8b_param_t, axis_num, 28);
AT(softmax_tflite_fix8b_param_t, middle_num, 32);
AT(softmax_tflite_fix8b_param_t, inner_num, 36);
AT(softmax_tflite_fix8b_param_t, output_offset, 40);
AT(softmax_tflite_fix8b_param_t, scale_val, 44);
AT(softmax_tflite_fix8b_param_t, dtype, 48);
AT(softmax_tflite_fix8b_param_t, reserved, 52);
static_assert(sizeof(cumsum_param_t) == 40, "cumsum_param_t");
AT(cumsum_param_t, input_addr, 0);
AT(cumsum_param_t, output_addr, 8);
AT(cumsum_param_t, axis, 16);
AT(cumsum_param_t, n, 20);
AT(cumsum_param_t, c, 24);
AT(cumsum_param_t, h, 28);
AT(cumsum_param_t, w, 32);
AT(cumsum_param_t, dtype, 36);
static_assert(sizeof(concat_common_spec) == 8, "concat_common_spec");
AT(concat_common_spec, input_num, 0);
AT(concat_common_spec, concat_axis, 4);
// No row lies beyond offset 8, so the size check alone holds the end of the record at 16.
static_assert(sizeof(concat_global_spec_t) == 16, "concat_global_spec_t");
AT(concat_global_spec_t, common, 0);
AT(concat_global_spec_t, is_st_concat_way, 8);
// order covers 32 bytes (8 to 40). The two reserved fields stand behind is_dynamic and
// buffer_size_only, and they carry buffer_size to 56, a multiple of 8, from where it runs to the
// end.
static_assert(sizeof(transpose_param_t) == 64, "transpose_param_t");
AT(transpose_param_t, buffer_addr, 0);
AT(transpose_param_t, order, 8);
AT(transpose_param_t, is_dynamic, 40);
AT(transpose_param_t, reserved0, 44);
AT(transpose_param_t, buffer_size_only, 48);
AT(transpose_param_t, reserved1, 52);
AT(transpose_param_t, buffer_size, 56);
static_assert(sizeof(reshape_spec_t) == 36, "reshape_spec_t");
AT(reshape_spec_t, new_dims, 0);
AT(reshape_spec_t, new_shape, 4);
static_assert(sizeof(upsample_param_t) == 48, "upsample_param_t");
AT(upsample_param_t, input_addr, 0);
AT(upsample_param_t, output_addr, 8);
AT(upsample_param_t, input_n, 16);
AT(upsample_param_t, input_c, 20);
AT(upsample_param_t, input_h, 24);
AT(upsample_param_t, input_w, 28);
AT(upsample_param_t, size, 32);
AT(upsample_param_t, if_relu, 36);
AT(upsample_param_t, dtype, 40);
AT(upsample_param_t, reserved, 44);
// mask_addr stands between the other two addresses, so output_addr is at 16 here and at 8 in
// upsample_param_t.
static_assert(sizeof(upsamplemask_param_t) == 56, "upsamplemask_param_t");
AT(upsamplemask_param_t, input_addr, 0);
AT(upsamplemask_param_t, mask_addr, 8);
AT(upsamplemask_param_t, output_addr, 16);
AT(upsamplemask_param_t, input_n, 24);
AT(upsamplemask_param_t, input_c, 28);
AT(upsamplemask_param_t, input_h, 32);
AT(upsamplemask_param_t, input_w, 36);
AT(upsamplemask_param_t, output_c, 40);
AT(upsamplemask_param_t, output_h, 44);
AT(upsamplemask_param_t, output_w, 48);
AT(upsamplemask_param_t, reserved, 52);
// reserved0 names bytes 50 and 51 behind the two one-byte flags, and reserved1 the last four
// bytes, so both possible gaps are spelled out.
static_assert(sizeof(interp_global_param_t) == 64, "interp_global_param_t");
AT(interp_global_param_t, input_addr, 0);
AT(interp_global_param_t, output_addr, 8);
AT(interp_global_param_t, input_n, 16);
AT(interp_global_param_t, input_c, 20);
AT(interp_global_param_t, input_h, 24);
AT(interp_global_param_t, input_w, 28);
AT(interp_global_param_t, output_h, 32);
AT(interp_global_param_t, output_w, 36);
AT(interp_global_param_t, pad_bag, 40);
AT(interp_global_param_t, pad_end, 44);
AT(interp_global_param_t, align_corners, 48);
AT(interp_global_param_t, half_pixel_centers, 49);
AT(interp_global_param_t, reserved0, 50);
AT(interp_global_param_t, platform_sp, 52);
AT(interp_global_param_t, dtype, 56);
AT(interp_global_param_t, reserved1, 60);
// From input_n to dtype the offsets are eight below those of the global record, because the two
// addresses take four bytes each instead of eight: input_n 16 becomes 8, dtype 56 becomes 48. With
// no 8-byte address to align for, the record ends at 52 without a last filler.
static_assert(sizeof(interp_local_param_t) == 52, "interp_local_param_t");
AT(interp_local_param_t, input_addr, 0);
AT(interp_local_param_t, output_addr, 4);
AT(interp_local_param_t, input_n, 8);
AT(interp_local_param_t, input_c, 12);
AT(interp_local_param_t, input_h, 16);
AT(interp_local_param_t, input_w, 20);
AT(interp_local_param_t, output_h, 24);
AT(interp_local_param_t, output_w, 28);
AT(interp_local_param_t, pad_bag, 32);
AT(interp_local_param_t, pad_end, 36);
AT(interp_local_param_t, align_corners, 40);
AT(interp_local_param_t, half_pixel_centers, 41);
AT(interp_local_param_t, reserved, 42);
AT(interp_local_param_t, platform_sp, 44);
AT(interp_local_param_t, dtype, 48);

#undef AT

// The generated check itself: it refuses a struct with a byte its list does
// not name, a list in another order than the struct, and a list missing a
// field, and accepts the list the struct was made from.
#define GAPPED_FIELDS(F, A) \
  F(uint8_t, flag)          \
  F(int32_t, value)
// value needs an offset that is a multiple of 4, so it lands at 4 and bytes 1 to 3 belong to no
// field. The named sizes add up to 1 + 4 = 5 while sizeof gives 8.
typedef struct {
  RECORD_STRUCT(GAPPED_FIELDS)
} gapped_record;
static_assert(!RECORD_IS_PACKED(GAPPED_FIELDS, gapped_record), "3 padding bytes after flag");

// The good case, with one F field and one A field so that both kinds of entry are used: 4 + 2 * 2
// = 8 bytes, with no gap.
#define PAIR_FIELDS(F, A) \
  F(int32_t, first)       \
  A(uint16_t, halves, 2)
// The sizes still add up to 8, so a check that merely compared the sum with sizeof would accept
// this list. What gives it away is the position: first would have to be at 4, but the struct has
// it at 0.
#define PAIR_SWAPPED(F, A) \
  A(uint16_t, halves, 2)   \
  F(int32_t, first)
// The field it names is in the right place; the fault is at the end, where 4 named bytes stand
// against a sizeof of 8.
#define PAIR_SHORT(F, A) F(int32_t, first)
typedef struct {
  RECORD_STRUCT(PAIR_FIELDS)
} pair_record;
static_assert(RECORD_IS_PACKED(PAIR_FIELDS, pair_record), "its own list");
static_assert(!RECORD_IS_PACKED(PAIR_SWAPPED, pair_record), "another order");
static_assert(!RECORD_IS_PACKED(PAIR_SHORT, pair_record), "a field left out");

}  // namespace
