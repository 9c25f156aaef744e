// The byte layout of the layer records made from field tables, written down
// from the build whose static_asserts spelled every offset out by hand: each
// recorded field keeps its offset and size, the record its alignment, and a
// field added to a table lands after every recorded byte. So a new row at the
// end of a table needs no change here, and a moved, resized or removed field
// shows.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "graph/qycompiler_layer_params.h"

namespace qycompiler {
namespace {

// One row per field, with the size and alignment of its record repeated in each. The flat form
// lets the table macros produce a plain initializer list; current() groups it by record
// afterwards.
struct Row {
  const char* record;
  const char* field;
  size_t offset;
  size_t bytes;
  size_t record_size;
  size_t record_align;
};

// Turns one table entry into one Row initializer. The # operator makes the names into strings,
// offsetof reads the compiled offset, and key and form are accepted but unused. The trailing comma
// is needed, because the entries of a table follow one another with nothing between them.
#define LR_FIELD(rec, type, name, key, form) \
  {#rec, #name, offsetof(rec, name), sizeof(type), sizeof(rec), alignof(rec)},
// As for a single field, but the byte count is that of the whole array: 8 elements of 4 bytes are
// recorded as 32. Without the factor, a change in the number of elements would not show in this
// field's own entry.
#define LR_ARRAY(rec, type, name, count, key, form) \
  {#rec, #name, offsetof(rec, name), sizeof(type) * (count), sizeof(rec), alignof(rec)},
// A table is itself a macro that takes the two entry macros and the record name. Passing these in
// here expands it to rows.
#define LR_KIND(table, rec) table(LR_FIELD, LR_ARRAY, rec)

// Every table-made record with its table(s): the listed ones and the
// convolution's two.
#define LR_R(record, member, fields, keys, kind) LR_KIND(fields, record)
// Expands to nothing, so list entries of this form add no rows and are not covered by the test.
#define LR_M(record, member, fields, keys, kind)
#define LR_H(record, member, fields) LR_KIND(fields, record)
// The convolution's fields are spread over two tables that are both applied to the same record.
// Their rows carry the same record name and come together again in current().
#define LR_TABLE_MADE_RECORDS                        \
  QY_TABLE_RECORDS(LR_R, LR_M, LR_H)                 \
  LR_KIND(QY_CONV_GEOMETRY_FIELDS, conv_layer_param) \
  LR_KIND(QY_CONV_FIELDS, conv_layer_param)

// Built on the first call and kept, so the strings and numbers are set up once.
const std::vector<Row>& rows() {
  // The helper macros are expanded here and not where they are defined, so all of them must still
  // exist at this line. That is why the #undef lines come after the function.
  static const std::vector<Row> r = {LR_TABLE_MADE_RECORDS};
  return r;
}

#undef LR_TABLE_MADE_RECORDS
#undef LR_H
#undef LR_M
#undef LR_R
#undef LR_KIND
#undef LR_ARRAY
#undef LR_FIELD

// A position and an extent in bytes within a record; parse() and current() both produce it, so
// recorded and compiled values compare directly.
struct Field {
  size_t offset, bytes;
};
// The form in which the two sides meet: parse() makes it from a recorded line, current() from the
// compiled structs.
struct Layout {
  size_t size = 0, align = 0;
  std::vector<std::pair<std::string, Field>> fields;  // in table order
};

// "size align field:offset+bytes ..."
Layout parse(const std::string& line) {
  // The first two numbers are the record's size and alignment, and each following word is one
  // field.
  Layout l;
  std::istringstream in(line);
  in >> l.size >> l.align;
  // Reading the word in the loop condition ends the loop at the end of the line, so a record may
  // have any number of fields.
  for (std::string w; in >> w;) {
    // For active_type:0+4 the colon is at index 11 and the plus at 13. The name is the first 11
    // characters, the offset is the 13 - 11 - 1 = 1 character between them, and the size is the
    // rest. Text in place of a number makes std::stoul throw, so a mistyped line stops the test
    // instead of being skipped.
    const size_t colon = w.find(':'), plus = w.find('+');
    l.fields.push_back(
        {w.substr(0, colon),
         {std::stoul(w.substr(colon + 1, plus - colon - 1)), std::stoul(w.substr(plus + 1))}});
  }
  return l;
}

// Collects the rows under their record name. The key is a std::string, so records are matched by
// the text of their names and not by the address of a literal.
std::map<std::string, Layout> current() {
  std::map<std::string, Layout> out;
  for (const Row& r : rows()) {
    // The entry is created by the first row of a record and reused by later ones. For
    // conv_layer_param this appends the fields of its second table to those of the first.
    Layout& l = out[r.record];
    // Each row of a record writes the same size and alignment again, since both come from sizeof
    // and alignof of the same type.
    l.size = r.record_size;
    l.align = r.record_align;
    l.fields.push_back({r.field, {r.offset, r.bytes}});
  }
  return out;
}

// clang-format off
const std::pair<const char*, const char*> kRecorded[] = {
{"active_layer_param", "44 4 active_type:0+4 input_scale_back2float:4+4 output_scale_back2float:8+4 coeffs:12+32"},
{"adaptivepooling_layer_param", "12 4 pool_kind:0+4 pooled_h:4+4 pooled_w:8+4"},
{"arg_layer_param", "12 4 method:0+4 axis:4+4 is_index_int32:8+4"},
{"arith_shift_layer_param", "28 4 input_sign:0+4 shift_type:4+4 shift_num:8+4 shift_mode:12+4 shift_is_const:16+4 is_num_neuron:20+4 ROUND_RSHIFT_OUTDTYPE:24+4"},
{"axes_slice_layer_param_t", "36 4 axes:0+32 axis_num:32+4"},
{"batch2space_layer_param", "32 4 block_is_dynamic:0+4 block_sizes:4+8 crop_is_dynamic:12+4 crop_sizes:16+16"},
{"batch_matmul_layer_param", "36 4 L_trans:0+1 R_trans:1+1 hdim_is_batch:2+1 has_bias:3+1 L_zp_is_const:4+1 R_zp_is_const:5+1 reserved_pad:6+2 L_zp_const_val:8+4 R_zp_const_val:12+4 requant_mode:16+4 reserved_i32:20+4 shift_val:24+4 offset_val:28+4 reserved_tail:32+4"},
{"batchnorm_layer_param", "24 4 scale_ma:0+4 eps:4+4 if_activated:8+4 active_layer_type:12+4 scale_axis:16+4 scale_axis_num:20+4"},
{"biasadd_layer_param", "8 4 in_rshift_num:0+4 bottom_coeff:4+4"},
{"binary_shift_layer_param", "40 4 binary_op:0+4 rshift_num:4+4 b_is_const:8+4 b_const_val:12+4 a_is_coeff:16+4 b_is_coeff:20+4 inversed:24+4 b_dtype:28+4 round_mode:32+4 flag:36+1"},
{"bitwise_layer_param", "12 4 bitwise_op:0+4 b_value:4+4 if_const:8+4"},
{"broadcast_like_layer_param", "68 4 axes_count:0+4 lhs_axes:4+32 rhs_axes:36+32"},
{"chshift_layer_param", "8 4 shift_dir:0+4 shift_num:4+4"},
{"concat_layer_param", "4 4 concat_axis:0+4"},
{"const_binary_layer_param", "28 4 b_value:0+4 binary_op:4+4 inversed:8+4 bottom_scale:12+8 rshift_num:20+8"},
{"constant_fill_layer_param", "12 4 value:0+4 type_len:4+4 dtype:8+4"},
{"conv3d_layer_param", "92 4 groups:0+4 kt:4+4 kh:8+4 kw:12+4 dt:16+4 dh:20+4 dw:24+4 pad_t:28+4 pad_t_after:32+4 pad_h:36+4 pad_h_after:40+4 pad_w:44+4 pad_w_after:48+4 stride_t:52+4 stride_h:56+4 stride_w:60+4 method:64+4 scale_axis:68+4 scale_axis_num:72+4 rshift_num:76+4 have_bias:80+1 kzp_is_const:81+1 pad_is_const:82+1 kzp_value:84+4 pad_value:88+4"},
{"conv_layer_param", "108 4 groups:0+4 kh:4+4 kw:8+4 dh:12+4 dw:16+4 pad_h:20+4 pad_h_after:24+4 pad_w:28+4 pad_w_after:32+4 stride_h:36+4 stride_w:40+4 use_winograd:44+4 rshift_num:48+4 merge_weight_bias:52+4 bias_sign:56+4 weight_is_tensor:60+4 scale_axis:64+4 scale_axis_num:68+4 use_3ic_optimize:72+4 is_asym:76+4 kzp_is_const:80+4 kzp_value:84+4 ipad_is_const:88+4 ipad_value:92+4 out_dtype:96+4 have_bias:100+1 requant_merged:101+1 is_tf_same_pad:102+1 requant_round_mode:104+4"},
{"cumsum_layer_param", "4 4 dim:0+4"},
{"deconv3d_layer_param", "104 4 groups:0+4 kt:4+4 kh:8+4 kw:12+4 dt:16+4 dh:20+4 dw:24+4 pad_t:28+4 pad_t_after:32+4 pad_h:36+4 pad_h_after:40+4 pad_w:44+4 pad_w_after:48+4 stride_t:52+4 stride_h:56+4 stride_w:60+4 output_pad_t:64+4 output_pad_h:68+4 output_pad_w:72+4 scale_axis:76+4 scale_axis_num:80+4 rshift_num:84+4 have_bias:88+1 kzp_is_const:89+1 pad_insert_is_const:90+1 kzp_value:92+4 insert_value:96+4 pad_value:100+4"},
{"deconv_layer_param", "76 4 groups:0+4 kh:4+4 kw:8+4 dh:12+4 dw:16+4 pad_h:20+4 pad_h_after:24+4 pad_w:28+4 pad_w_after:32+4 stride_h:36+4 stride_w:40+4 rshift_num:44+4 output_padding_h:48+4 output_padding_w:52+4 is_asym:56+1 have_bias:57+1 kzp_is_const:58+1 pad_insert_is_const:59+1 kzp_value:60+4 insert_value:64+4 pad_value:68+4 output_dtype:72+4"},
{"deform_conv_layer_param", "56 4 modulated:0+1 groups:4+4 deform_groups:8+4 kh:12+4 kw:16+4 pad_t:20+4 pad_b:24+4 pad_l:28+4 pad_r:32+4 stride_h:36+4 stride_w:40+4 dh:44+4 dw:48+4 trailing:52+4"},
{"depth2space_layer_param", "24 4 block_sizes:0+8 in_is_nchw:8+4 is_inversed:12+4 out_is_nchw:16+4 is_crd:20+4"},
{"dequant_fp32_layer_param", "12 4 is_perchannel:0+1 scale_value:4+4 offset_value:8+4"},
{"dequant_int_layer_param", "36 4 lshift:0+4 is_perchannel:4+1 shift_value:8+4 mul_value:12+4 offset_value:16+4 in_dtype:20+4 out_dtype:24+4 mode:28+4 round_mode:32+4"},
{"dtype_convert_layer_param", "12 4 dtype_i:0+4 dtype_o:4+4 round_mode:8+4"},
{"eltwise_layer_param", "68 4 bottom_coeff:0+32 op_code:32+4 in_rshift_num:36+32"},
{"embedding_layer_param", "4 4 padding_idx:0+4"},
{"expand_dim_layer_param", "8 4 axis:0+4 ndims:4+4"},
{"expand_layer_param", "40 4 output_shape_is_fixed:0+4 output_shape:4+32 output_dim:36+4"},
{"fc_layer_param", "84 4 transpose:0+1 have_bias:1+1 if_activated:2+1 active_layer_type:4+4 channel_shared:8+1 shared_slope:12+4 rshift_num:16+4 weight_is_datatensor:20+4 perchannel:24+1 scale:28+4 asymmetric:32+1 left_zero_point:36+4 right_zero_point:40+4 out_zero_point:44+4 fp_scale:48+4 out_dtype:52+4 kzp_is_const:56+4 kzp_value:60+4 requant_mode:64+4 mul_val:68+4 shift_val:72+4 offset_val:76+4 round_mode:80+4"},
{"fp32_requant_layer_param", "28 4 is_perchannel:0+1 scale_value:4+4 offset_value:8+4 in_dtype:12+4 out_dtype:16+4 mode:20+4 round_mode:24+4"},
{"grid_sample_layer_param", "12 4 align_corners:0+4 interp_mode:4+4 padding_mode:8+4"},
{"group_norm_layer_param", "12 4 group_num:0+4 affine:4+4 eps:8+4"},
{"index_put_layer_param", "8 4 mode:0+4 accumulate:4+4"},
{"index_select_layer_param", "12 4 dim:0+4 index_is_coeff:4+4 index_num:8+4"},
{"int32_requant_layer_param", "32 4 is_perchannel:0+1 shift_value:4+4 mul_value:8+4 offset_value:12+4 in_dtype:16+4 out_dtype:20+4 mode:24+4 round_mode:28+4"},
{"interleave_layer_param", "8 4 axis:0+4 step:4+4"},
{"interp_layer_param", "60 4 shape_is_fixed:0+4 shape_dims:4+4 shape:8+32 pad_bag:40+4 pad_end:44+4 align_corners:48+4 half_pixel_centers:52+4 platform_sp:56+4"},
{"lrn_layer_param", "28 4 alpha:0+4 size:4+4 beta:8+4 k:12+4 scale_in:16+4 scale_out:20+4 shift_fix8b:24+1"},
{"lstm_layer_param", "32 4 input_n:0+4 seq_len:4+4 input_dim:8+4 input_static_dim:12+4 output_dim:16+4 user_define_cont:20+4 with_input_static:24+4 expose_hidden:28+4"},
{"masked_fill_layer_param", "4 4 value:0+4"},
{"masked_select_layer_param", "36 4 input_dtype_bytes:0+4 input_store_mode:4+4 mask_dtype_bytes:8+4 mask_store_mode:12+4 reserved:16+16 bcast_from_begin:32+1"},
{"matrix_band_part_layer_param", "8 4 lower:0+4 upper:4+4"},
{"multi_masked_select_layer_param", "96 4 input_dtype_bytes:0+32 input_store_mode:32+32 mask_dtype_bytes:64+4 mask_store_mode:68+4 reserved:72+16 bcast_from_begin:88+1 multi_num:92+4"},
{"multiregion_layer_param", "32 4 input_num:0+4 classes:4+4 coords:8+4 nums:12+4 Activate_parm:16+16"},
{"nms_layer_param", "12 4 iou_threshold:0+4 score_threshold:4+4 input_num:8+4"},
{"normalize_layer_param", "12 4 eps:0+4 scale_val:4+4 across_spatial:8+1 channel_shared:9+1"},
{"permute_layer_param", "16 4 permute_order:0+16"},
{"pool3d_layer_param", "76 4 kt:0+4 kh:4+4 kw:8+4 pad_t:12+4 pad_t_after:16+4 pad_h:20+4 pad_h_after:24+4 pad_w:28+4 pad_w_after:32+4 stride_t:36+4 stride_h:40+4 stride_w:44+4 is_avg_pool:48+1 avg_pooling_mode:49+1 is_global_pool:50+1 out_ceil_mode:52+4 quant_mode:56+4 quant_flag:60+1 quant_scale:64+4 quant_offset:68+4 round_mode:72+4"},
{"pool_layer_param", "84 4 kh:0+4 kw:4+4 pad_h:8+4 pad_h_after:12+4 pad_w:16+4 pad_w_after:20+4 stride_h:24+4 stride_w:28+4 is_avg_pool:32+1 avg_pooling_mode:33+1 is_global_pool:34+1 out_ceil_mode:36+4 scale:40+4 rshift:44+4 rshift_mode:48+4 out_dtype:52+4 dh:56+4 dw:60+4 quant_mode:64+4 quant_flag:68+1 quant_scale:72+4 quant_offset:76+4 round_mode:80+4"},
{"pooltf_layer_param", "36 4 kh:0+4 kw:4+4 stride_h:8+4 stride_w:12+4 is_avg_pool:16+1 is_global_pool:17+1 up_pad_h:20+4 down_pad_h:24+4 left_pad_w:28+4 right_pad_w:32+4"},
{"prelu_layer_param", "12 4 channel_shared:0+1 shared_slope:4+4 rshift_bit:8+4"},
{"psroipooling_layer_param", "28 4 pooled_h:0+4 pooled_w:4+4 spatial_scale:8+4 out_dtype:12+4 output_dim:16+4 group_size:20+4 roi_num:24+4"},
{"quant_div_layer_param", "8 4 quant_mode:0+4 out_dtype:4+4"},
{"reduce_full_layer_param", "56 4 keep_dims:0+4 reduce_method:4+4 axis_num:8+4 axis_list:12+32 bottom_scale:44+4 top_scale:48+4 out_dtype:52+4"},
{"reduce_layer_param", "8 4 reduce_method:0+4 reduce_w:4+4"},
{"reduction_layer_param", "8 4 operation:0+4 coeff:4+4"},
{"reorg_layer_param", "16 4 stride:0+4 reverse:4+4 out_split_c:8+4 out_merge_c:12+4"},
{"reshape_layer_param", "40 4 new_shape_size:0+4 new_shape:4+32 reserved:36+4"},
{"reverse_layer_param", "4 4 axis:0+4"},
{"roialign_layer_param", "28 4 pooled_height:0+4 pooled_width:4+4 spatial_scale:8+4 sampling_ratio:12+4 position_sensitive:16+4 align_corners:20+4 plat_sp:24+4"},
{"roipooling_layer_param", "16 4 pooled_h:0+4 pooled_w:4+4 spatial_scale:8+4 roi_num:12+4"},
{"round_layer_param", "4 4 round_mode:0+4"},
{"rpn_layer_param", "120 4 feat_stride_:0+4 base_size_:4+4 min_size_:8+4 pre_nms_topN_:12+4 post_nms_topN_:16+4 nms_thresh_:20+4 score_thresh_:24+4 scale_val_:28+4 reserved:32+32 scales_num_:64+4 ratios_num_:68+4 anchor_scales_:72+20 ratios_:92+20 distribute_fpn_proposals_flag_:112+4 score_out_flag_:116+4"},
{"scale_layer_param", "36 4 shape_axis:0+4 shape_axis_num:4+4 scale_is_coeff:8+4 bias_is_coeff:12+4 coeff_merged:16+1 scale_dtype:20+4 bias_dtype:24+4 third_dtype:28+4 caller_value:32+4"},
{"sequence_gen_layer_param", "1 1 output_is_float:0+1"},
{"shape_cast_layer_param", "8 4 dtype_i:0+4 dtype_o:4+4"},
{"shape_op_layer_param", "4 4 binary_op:0+4"},
{"shape_pack_layer_param", "4 4 axis:0+4"},
{"shape_reduce_layer_param", "48 4 keep_dims:0+4 reduce_method:4+4 axis_num:8+4 axis_list:12+32 scale:44+4"},
{"shape_reorder_layer_param", "36 4 order_num:0+4 order:4+32"},
{"shape_tile_layer_param", "32 4 tile_coeff:0+32"},
{"shape_unary_layer_param", "36 4 active_type:0+4 coeffs:4+32"},
{"shift_layer_param", "16 4 is_shift_pc:0+4 shift_value:4+4 round_mode:8+4 out_dtype:12+4"},
{"shufflechannel_layer_param", "4 4 group:0+4"},
{"simple_crop_layer_param", "32 4 crop_sizes:0+32"},
{"slice_layer_param", "4 4 slice_mask:0+4"},
{"slicelike_layer_param", "36 4 axis:0+32 axis_num:32+4"},
{"softmax_layer_param", "24 4 softmax_dim:0+4 begin_axis:4+4 end_axis:8+4 log:12+1 scale_val:16+4 caller_value:20+4"},
{"sort_per_dim_layer_param", "8 4 dim:0+4 stable:4+1 descending:5+1 is_argsort:6+1"},
{"space2batch_layer_param", "32 4 block_is_dynamic:0+4 block_sizes:4+8 pad_is_dynamic:12+4 pad_sizes:16+16"},
{"split_tf_layer_param_t", "44 4 shape_dim:0+4 axis:4+4 split_size:8+32 split_num:40+4"},
{"squeeze_dim_layer_param", "36 4 axis_list:0+32 axis_num:32+4"},
{"ssd_detect_out_layer_param", "44 4 num_classes:0+4 share_location:4+4 background_label_id:8+4 code_type:12+4 variance_encoded_in_target:16+4 keep_top_k:20+4 confidence_threshold:24+4 nms_threshold:28+4 eta:32+4 top_k:36+4 onnx_mode:40+4"},
{"stride_slice_layer_param", "120 4 shape_size:0+4 begin_mask:4+4 end_mask:8+4 begin_index:12+32 end_index:44+32 stride:76+32 shrink_axis_mask:108+4 new_axis_mask:112+4 ellipsis_mask:116+4"},
{"temporal_shift_layer_param", "8 4 seg_num:0+4 shift_ratio:4+4"},
{"tensor_array_layer_param", "52 4 dtype:0+4 elem_shape:4+32 elem_dims:36+4 clear_after_read:40+4 dynamic_size:44+4 elem_identical:48+4"},
{"tile_layer_param", "40 4 type:0+4 coeff_is_fixed:4+4 tile_coeff:8+32"},
{"topk_layer_param", "12 4 k:0+4 dim:4+4 descending:8+1"},
{"transpose_layer_param", "32 4 order:0+32"},
{"triangularize_layer_param", "8 4 is_upper:0+4 diagonal:4+4"},
{"unfold_layer_param", "12 4 axis:0+4 size:4+4 step:8+4"},
{"upsample_layer_param", "4 4 size:0+4"},
{"where_layer_param", "4 4 dims:0+4"},
{"where_squeeze_gather_layer_param", "128 4 input_dtype_bytes:0+32 input_store_mode:32+32 mask_dtype_bytes:64+4 mask_store_mode:68+4 reserved:72+16 bcast_from_begin:88+1 input_num:92+4 axes:96+32"},
{"yolo_layer_param", "20 4 n:0+4 classes:4+4 coords:8+4 background:12+4 softmax:16+4"},
{"yolov3_detect_out_layer_param", "160 4 input_num:0+4 num_classes:4+4 num_boxes:8+4 mask_group_size:12+4 keep_top_k:16+4 confidence_threshold:20+4 nms_threshold:24+4 bias:28+72 anchor_scale:100+12 mask:112+36 from_paddle:148+4 clip_bbox:152+4 scale_x_y:156+4"},
{"select_layer_param", "32 4 s0_is_const:0+4 s0_value:4+4 s1_is_const:8+4 s1_value:12+4 scalea:16+4 nshifta:20+4 scaleb:24+4 nshiftb:28+4"},
{"eltwise_binary_layer_param", "28 4 binary_op:0+4 a_is_coeff:4+4 b_is_coeff:8+4 bottom_scale:12+8 rshift_num:20+8"},
{"stridecalc_layer_param", "124 4 op_code:0+4 offset:4+32 a_stride:36+32 b_stride:68+32 a_is_const:100+4 b_is_const:104+4 const_val:108+4 const_dtype:112+4 a_has_data:116+4 b_has_data:120+4"},
{"pad_layer_param", "40 4 paddings:0+32 pad_val:32+4 pad_mode:36+4"},
{"pad3d_layer_param", "48 4 paddings:0+40 pad_val:40+4 pad_mode:44+4"},
{"cpu_layer_param", "32 8 op_type:0+4 param:8+8 param_size:16+4 cpu_const_num:20+4 cpu_const:24+8"},
{"priorbox_layer_param", "196 4 min_sizes:0+32 min_num:32+4 max_sizes:36+32 max_num:68+4 aspect_ratios:72+32 ar_num:104+4 variance:108+32 var_num:140+4 num_priors:144+4 img_w:148+4 img_h:152+4 step_w:156+4 step_h:160+4 offset:164+4 thTop:168+4 bottom_0_width:172+4 bottom_0_height:176+4 bottom_1_width:180+4 bottom_1_height:184+4 dim:188+4 has_dim:192+1 flip:193+1 clip:194+1"},
};
// clang-format on

TEST(LayerRecordLayout, RecordedFieldsKeepTheirBytesAndNewOnesFollow) {
  // The comparison runs in both directions: from the recorded lines to the compiled records first,
  // then back to find records that have no line.
  const std::map<std::string, Layout> now = current();
  // Filled while the recorded lines are walked and read by the last loop. Only the presence of a
  // key counts there, not its value.
  std::map<std::string, bool> seen;
  for (const auto& [name, line] : kRecorded) {
    SCOPED_TRACE(name);
    const auto it = now.find(name);
    // A fatal check, because the iterator is dereferenced below. It ends the whole test at the
    // first missing record, so the records after it are not compared in that run.
    ASSERT_NE(it, now.end()) << "a recorded record is no longer made from a table";
    seen[name] = true;
    const Layout was = parse(line), is = it->second;
    // The alignment has to stay exactly equal. A new field with a stricter alignment, such as a
    // pointer in a record aligned to 4, would raise it and could move the record inside any struct
    // that contains it.
    EXPECT_EQ(is.align, was.align);
    // The size may grow, since added fields need room, but it must not shrink.
    EXPECT_GE(is.size, was.size);
    // Fields are looked up by name, so the order of the table rows is not compared. Reordering
    // rows still shows if it changes the offsets.
    std::map<std::string, Field> kept;
    for (const auto& [f, at] : was.fields) kept[f] = at;
    // Counts the recorded fields that are found again, so that a field missing from the compiled
    // record can be noticed after the loop, which visits current fields only.
    size_t recorded_fields = 0;
    for (const auto& [f, at] : is.fields) {
      const auto k = kept.find(f);
      if (k == kept.end()) {
        // The limit is the recorded size of the record, not the end of its last field, so padding
        // at the tail counts as recorded. sort_per_dim_layer_param has size 8 while its last field
        // ends at byte 7; a field added to it has to start at 8 or later.
        EXPECT_GE(at.offset, was.size) << f << " is added before a recorded byte";
        // A new field has no recorded offset to compare with and must not be counted either, or it
        // could make up for a removed one in the count below.
        continue;
      }
      ++recorded_fields;
      // Offset and size are separate checks, so the output tells a moved field from a resized one.
      // Widening a field from 1 to 4 bytes usually fails both, its own size and the offsets of
      // those behind it.
      EXPECT_EQ(at.offset, k->second.offset) << f;
      EXPECT_EQ(at.bytes, k->second.bytes) << f;
    }
    // Catches removal, which the loop can't see. A renamed field fails twice: its old name is
    // missing here, and its new name counts as an added field that starts before the recorded end.
    EXPECT_EQ(recorded_fields, was.fields.size()) << "a recorded field is gone";
  }
  // A record newly made from a table is reported here until it gets a line in kRecorded. This
  // keeps the list complete, so a new record can't go without a recorded layout unnoticed.
  for (const auto& [name, l] : now)
    EXPECT_TRUE(seen.count(name)) << name << " is made from a table but not recorded here";
}

}  // namespace
}  // namespace qycompiler
