// The byte layout of the backend parameter records built from field lists,
// written down from the hand-written structs they replaced: a lock on every
// offset the core and the backend's entries share.
#include <gtest/gtest.h>

#include <cstddef>

#include "conv_param_records.h"
#include "layer_param_records.h"
#include "record_fields.h"

namespace {

#define AT RECORD_AT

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
static_assert(sizeof(active_common_spec_t) == 36, "active_common_spec_t");
AT(active_common_spec_t, active_type, 0);
AT(active_common_spec_t, coeffs, 4);
static_assert(sizeof(active_local_param_t) == 40, "active_local_param_t");
AT(active_local_param_t, common, 0);
AT(active_local_param_t, buffer_addr, 36);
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
static_assert(sizeof(eltwise_local_spec_t) == 116, "eltwise_local_spec_t");
AT(eltwise_local_spec_t, buffer_addr, 0);
AT(eltwise_local_spec_t, op_code, 4);
AT(eltwise_local_spec_t, if_relu, 8);
AT(eltwise_local_spec_t, input_num, 12);
AT(eltwise_local_spec_t, coeff, 16);
AT(eltwise_local_spec_t, coeff_word, 48);
AT(eltwise_local_spec_t, in_rshift_num, 80);
AT(eltwise_local_spec_t, round_mode, 112);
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
static_assert(sizeof(pooling_local_spec_t) == 100, "pooling_local_spec_t");
AT(pooling_local_spec_t, buffer_addr, 0);
AT(pooling_local_spec_t, common, 4);

#undef AT

// The generated check itself: it refuses a struct with a byte its list does
// not name, a list in another order than the struct, and a list missing a
// field, and accepts the list the struct was made from.
#define GAPPED_FIELDS(F, A) \
  F(uint8_t, flag)          \
  F(int32_t, value)
typedef struct {
  RECORD_STRUCT(GAPPED_FIELDS)
} gapped_record;
static_assert(!RECORD_IS_PACKED(GAPPED_FIELDS, gapped_record), "3 padding bytes after flag");

#define PAIR_FIELDS(F, A) \
  F(int32_t, first)       \
  A(uint16_t, halves, 2)
#define PAIR_SWAPPED(F, A) \
  A(uint16_t, halves, 2)   \
  F(int32_t, first)
#define PAIR_SHORT(F, A) F(int32_t, first)
typedef struct {
  RECORD_STRUCT(PAIR_FIELDS)
} pair_record;
static_assert(RECORD_IS_PACKED(PAIR_FIELDS, pair_record), "its own list");
static_assert(!RECORD_IS_PACKED(PAIR_SWAPPED, pair_record), "another order");
static_assert(!RECORD_IS_PACKED(PAIR_SHORT, pair_record), "a field left out");

}  // namespace
