// Layer parameter dump of the DOT tooltips: the type dispatch, the shared
// fused-operation keys and their shadowing, and the convolution and
// pooling-family key tables. Float texts were taken from Python's printf
// ("%f" for single values, "%g" for list entries) on the same float32 values.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "graph/graph_visualize.h"
#include "graph_test_layer.h"
#include "test_util.h"

using namespace qycompiler;
using namespace qytest;

namespace {

using KV = std::map<std::string, std::string>;

// Gives each test one graph and a helper that turns a plain record into its key/value map. The
// layer registry is global, so what SetUp installs must be cleared in TearDown, or the entries
// would still be there when the next test starts.
class ParamDumpTest : public ::testing::Test {
 protected:
  // The graph is emptied first and the test layers are installed after that, so that they are in
  // place before a test body creates its first node. The returned object is kept in obj for as
  // long as the fixture lives.
  void SetUp() override {
    g.clear();
    obj = install_test_layers(&g);
  }
  void TearDown() override { qycompiler_layer::qycompiler_layers_.clear(); }

  // Creates a new node in g on each call and returns the map by value, so a test can change the
  // same record and dump it again while the earlier result stays as it was. A record whose block
  // pointer and size must reach the dump unchanged cannot go through here;
  // ParameterBlocksWithoutBytesShowEmpty sets them on the node instead.
  KV dump(const layer_param& p) { return get_layer_param_key_value(g.create_node(p)); }

  Graph g;
  std::shared_ptr<TestLayer> obj;
};

// The 26 keys of a convolution record. table_cases() gives each of them the text "0", and
// FusedKeysAndShadowedShift counts on the number 26, so a key added here has to be added to that
// count as well.
const std::vector<std::string> kConvKeys = {"groups",
                                            "kh",
                                            "kw",
                                            "dh",
                                            "dw",
                                            "pad_h",
                                            "pad_h_after",
                                            "pad_w",
                                            "pad_w_after",
                                            "stride_h",
                                            "stride_w",
                                            "use_winograd",
                                            "rshift_num",
                                            "merge_weight_bias",
                                            "bias_sign",
                                            "weight_is_tensor",
                                            "scale_axis",
                                            "scale_axis_num",
                                            "use_3ic_optimize",
                                            "is_asym",
                                            "kzp_is_const",
                                            "kzp_value",
                                            "ipad_is_const",
                                            "ipad_value",
                                            "out_dtype",
                                            "is_tf_same_pad"};

// The keys of every built table; a zeroed record shows "0", "0.000000" or a
// list of zeros under each of them.
struct TableCase {
  int type;
  // Keys and texts are both compared exactly for these kinds. A key printed in another form, such
  // as "0" in place of "0.000000", is therefore an error, which the looser check of the KeyGolden
  // kinds would let pass.
  KV zero;
};

// The text of an eight-entry array of zeros. It serves integer and float arrays alike, since "%g"
// prints a zero float as "0" with no decimals, while a single float goes through "%f" and looks
// like kF0.
const std::string kZeros8 = "[0 0 0 0 0 0 0 0]";
const std::string kF0 = "0.000000";

// Builds the exact zero tables of 19 kinds. Arrays that always show in full give a row of zeros,
// such as the coefficients of QYNET_ELTWISE, but the four lists of QYNET_PRIORBOX have a count of
// their own, and a count of 0 gives "[]".
std::vector<TableCase> table_cases() {
  KV conv;
  for (const auto& k : kConvKeys) conv[k] = "0";
  return {
      {QYNET_CONV, conv},
      {QYNET_POOL,
       {{"kh", "0"},
        {"kw", "0"},
        {"pad_h", "0"},
        {"pad_h_after", "0"},
        {"pad_w", "0"},
        {"pad_w_after", "0"},
        {"stride_h", "0"},
        {"stride_w", "0"},
        {"is_avg_pool", "0"},
        {"avg_pooling_mode", "0"},
        {"is_global_pool", "0"},
        {"out_ceil_mode", "0"},
        {"dh", "0"},
        {"dw", "0"},
        {"scale", "0"},
        {"rshift", "0"},
        {"rshift_mode", "0"}}},
      {QYNET_POOL3D,
       {{"kt", "0"},
        {"kh", "0"},
        {"kw", "0"},
        {"pad_t", "0"},
        {"pad_t_after", "0"},
        {"pad_h", "0"},
        {"pad_h_after", "0"},
        {"pad_w", "0"},
        {"pad_w_after", "0"},
        {"stride_t", "0"},
        {"stride_h", "0"},
        {"stride_w", "0"},
        {"is_avg_pool", "0"},
        {"avg_pooling_mode", "0"},
        {"is_global_pool", "0"},
        {"out_ceil_mode", "0"}}},
      {QYNET_LRN,
       {{"alpha", kF0},
        {"size", "0"},
        {"beta", kF0},
        {"k", kF0},
        {"scale_in", kF0},
        {"scale_out", kF0},
        {"shift_fix8b", "0"}}},
      {QYNET_PRELU, {{"channel_shared", "0"}, {"shared_slope", kF0}, {"rshift_bit", "0"}}},
      {QYNET_CONCAT, {{"concat_axis", "0"}}},
      {QYNET_BATCHNORM,
       {{"scale_ma", kF0},
        {"eps", kF0},
        {"if_activated", "0"},
        {"active_layer_type", "0"},
        {"scale_axis", "0"},
        {"scale_axis_num", "0"}}},
      {QYNET_SCALE,
       {{"shape_axis", "0"},
        {"shape_axis_num", "0"},
        {"scale_is_coeff", "0"},
        {"bias_is_coeff", "0"}}},
      {QYNET_ELTWISE, {{"bottom_coeff", kZeros8}, {"op_code", "0"}, {"in_rshift_num", kZeros8}}},
      {QYNET_LSTM,
       {{"input_n", "0"},
        {"seq_len", "0"},
        {"input_dim", "0"},
        {"input_static_dim", "0"},
        {"output_dim", "0"},
        {"user_define_cont", "0"},
        {"with_input_static", "0"},
        {"expose_hidden", "0"}}},
      {QYNET_PERMUTE, {{"permute_order", "[0 0 0 0]"}}},
      {QYNET_REORG,
       {{"stride", "0"}, {"reverse", "0"}, {"out_split_c", "0"}, {"out_merge_c", "0"}}},
      {QYNET_REDUCTION, {{"operation", "0"}, {"coeff", "0"}}},
      {QYNET_NORMALIZE,
       {{"eps", kF0}, {"scale_val", kF0}, {"across_spatial", "0"}, {"channel_shared", "0"}}},
      {QYNET_PRIORBOX,
       {{"min_sizes", "[]"},
        {"max_sizes", "[]"},
        {"aspect_ratios", "[]"},
        {"variance", "[]"},
        {"num_priors", "0"},
        {"img_w", "0"},
        {"img_h", "0"},
        {"step_w", kF0},
        {"step_h", kF0},
        {"offset", kF0},
        {"thTop", kF0},
        {"bottom_0_width", "0"},
        {"bottom_0_height", "0"},
        {"bottom_1_width", "0"},
        {"bottom_1_height", "0"},
        {"dim", "0"},
        {"has_dim", "0"},
        {"flip", "0"},
        {"clip", "0"}}},
      {QYNET_SOFTMAX,
       {{"softmax_dim", "0"},
        {"begin_axis", "0"},
        {"end_axis", "0"},
        {"scale_val", kF0},
        {"log", "0"}}},
      {QYNET_ACTIVE,
       {{"active_type", "0"},
        {"input_scale_back2float", kF0},
        {"output_scale_back2float", kF0},
        {"coeffs", kZeros8}}},
      {QYNET_UPSAMPLE, {{"size", "0"}}},
      {QYNET_MULTIREGION,
       {{"input_num", "0"},
        {"classes", "0"},
        {"coords", "0"},
        {"nums", "0"},
        {"Activate_parm", "[0 0 0 0]"}}},
  };
}

// The remaining tables: each type's keys in table order. A zeroed record
// shows a zero form under each of them ("0", "0.000000", "0 [0x00000000]",
// lists of zeros, "[]").
struct KeyGolden {
  int type;
  // One string with the keys separated by spaces. They stand in the order of the table so that
  // both can be read side by side; the test sorts them before comparing, because the dump returns
  // a map ordered by key.
  const char* keys;
};

// Only the keys are spelled out, since a zeroed record needs no more than a zero-like text under
// each. QYNET_MULSHIFT has an empty string because its record adds no key of its own; the test
// puts in the three shared keys that this kind shows. No type may stand both here and in
// table_cases().
const KeyGolden kKeyGolden[] = {
    {QYNET_FC,
     "transpose have_bias if_activated active_layer_type channel_shared shared_slope "
     "rshift_num weight_is_datatensor perchannel scale asymmetric left_zero_point "
     "right_zero_point out_zero_point kzp_is_const kzp_value out_dtype requant_mode mul_val "
     "shift_val offset_val"},
    {QYNET_SLICE, "slice_mask"},
    {QYNET_RESHAPE, "new_shape"},
    {QYNET_TILE, "type coeff_is_fixed tile_coeff"},
    {QYNET_ELTWISE_BINARY, "binary_op a_is_coeff b_is_coeff bottom_scale rshift_num"},
    {QYNET_CONST_BINARY, "b_value binary_op inversed bottom_scale rshift_num"},
    {QYNET_BROADCAST_BINARY, "binary_op a_is_coeff b_is_coeff bottom_scale rshift_num"},
    {QYNET_SHAPE_SIZESLICE, "slice_mask"},
    {QYNET_SEQUENCE_GEN, "output_is_float"},
    {QYNET_DECONV3D,
     "groups kt kh kw dt dh dw pad_t pad_t_after pad_h pad_h_after pad_w pad_w_after "
     "stride_t stride_h stride_w output_pad_t output_pad_h output_pad_w scale_axis "
     "scale_axis_num rshift_num"},
    {QYNET_DEFORM_CONV,
     "modulated groups deform_groups kh kw pad_t pad_b pad_l pad_r stride_h stride_w dh dw"},
    {QYNET_DECONV,
     "groups kh kw dh dw pad_h pad_h_after pad_w pad_w_after stride_h stride_w rshift_num "
     "output_padding_h output_padding_w"},
    {QYNET_ROIPOOLING, "pooled_h pooled_w spatial_scale"},
    {QYNET_MULSHIFT, ""},
    {QYNET_PAD, "paddings pad_val pad_mode"},
    {QYNET_ARG, "method axis is_index_int32"},
    {QYNET_POOLTF,
     "kh kw stride_h stride_w is_avg_pool is_global_pool up_pad_h down_pad_h left_pad_w "
     "right_pad_w"},
    {QYNET_STRIDESLICE,
     "begin_index end_index stride begin_mask end_mask shrink_axis_mask new_axis_mask "
     "ellipsis_mask"},
    {QYNET_INTERP,
     "shape_is_fixed shape pad_bag pad_end align_corners half_pixel_centers platform_sp"},
    {QYNET_TOPK, "k dim descending"},
    {QYNET_SPLIT_TF, "shape_dim axis split_size"},
    {QYNET_RPN,
     "feat_stride_ base_size_ min_size_ pre_nms_topN_ post_nms_topN_ nms_thresh_ "
     "score_thresh_ scale_val_ scales_num_ ratios_num_ distribute_fpn_proposals_flag_ "
     "score_out_flag_ anchor_scales_ ratios_"},
    {QYNET_SHUFFLECHANNEL, "group"},
    {QYNET_SELECT, "s0_is_const s0_value s1_is_const s1_value scalea nshifta scaleb nshiftb"},
    {QYNET_REDUCE, "reduce_method reduce_w"},
    {QYNET_PSROIPOOLING, "pooled_h pooled_w spatial_scale"},
    {QYNET_PAD3D, "paddings pad_val pad_mode"},
    {QYNET_BIASADD, "in_rshift_num bottom_coeff"},
    {QYNET_REVERSE, "axis"},
    {QYNET_ADAPTIVEPOOLING, "pooled_h pooled_w"},
    {QYNET_SHAPE_OP, "binary_op"},
    {QYNET_SHAPE_SLICE,
     "begin_index end_index stride begin_mask end_mask shrink_axis_mask new_axis_mask "
     "ellipsis_mask"},
    {QYNET_SHAPE_PACK, "axis"},
    {QYNET_SHAPE_REORDER, "order"},
    {QYNET_EXPAND_DIM, "axis ndims"},
    {QYNET_SQUEEZE_DIM, "axis_list"},
    {QYNET_TRANSPOSE, "order"},
    {QYNET_REDUCE_FULL, "keep_dims reduce_method out_dtype axis_list bottom_scale top_scale"},
    {QYNET_BATCH2SPACE, "block_is_dynamic block_sizes crop_is_dynamic crop_sizes"},
    {QYNET_SPACE2BATCH, "block_is_dynamic block_sizes pad_is_dynamic pad_sizes"},
    {QYNET_EXPAND, "output_shape_is_fixed output_shape"},
    {QYNET_EMBEDDING, "padding_idx"},
    {QYNET_CUMSUM, "dim"},
    {QYNET_SLICELIKE, "axis"},
    {QYNET_STRIDECALC, "op_code offset a_stride b_stride a_is_const b_is_const const_val"},
    {QYNET_CHSHIFT, "shift_dir shift_num"},
    {QYNET_CPU, "op_type param_size cpu_const_num user_param"},
    {QYNET_CONSTANT_FILL, "value type_len dtype"},
    {QYNET_SIMPLE_CROP, "crop_sizes"},
    {QYNET_DTYPE_CONVERT, "dtype_i dtype_o round_mode"},
    {QYNET_INTERLEAVE, "axis step"},
    {QYNET_SHAPE_TILE, "tile_coeff"},
    {QYNET_SHAPE_REVERSE, "axis"},
    {QYNET_SHAPE_EXPAND_NDIMS, "axis ndims"},
    {QYNET_SHAPE_CAST, "dtype_i dtype_o"},
    {QYNET_SHAPE_REDUCE, "keep_dims reduce_method scale axis_list"},
    {QYNET_TENSOR_ARRAY, "dtype elem_shape clear_after_read dynamic_size elem_identical"},
    {QYNET_YOLO, "n classes coords background softmax"},
    {QYNET_SHAPE_UNARY, "method"},
    {QYNET_SSD_DETECT_OUT,
     "num_classes share_location background_label_id code_type variance_encoded_in_target "
     "keep_top_k confidence_threshold nms_threshold eta top_k"},
    {QYNET_SHAPE_SPLIT, "shape_dim axis split_size"},
    {QYNET_SHAPE_SQUEEZE, "axis_list"},
    {QYNET_BITWISE, "bitwise_op b_value if_const"},
    {QYNET_ARITH_SHIFT,
     "input_sign shift_type shift_num shift_mode shift_is_const is_num_neuron "
     "ROUND_RSHIFT_OUTDTYPE"},
    {QYNET_WHERE, "dims"},
    {QYNET_TPU, "op_type param_size user_param"},
    {QYNET_YOLOV3_DETECT_OUT,
     "input_num num_classes num_boxes mask_group_size keep_top_k confidence_threshold "
     "nms_threshold bias anchor_scale mask"},
    {QYNET_MASKED_SELECT,
     "input_dtype_bytes input_store_mode mask_dtype_bytes mask_store_mode bcast_from_begin"},
    {QYNET_SORT_PER_DIM, "dim stable descending is_argsort"},
    {QYNET_INDEX_SELECT, "dim index_is_coeff index_num"},
    {QYNET_NMS, "iou_threshold score_threshold input_num"},
    {QYNET_CONV3D,
     "groups kt kh kw dt dh dw pad_t pad_t_after pad_h pad_h_after pad_w pad_w_after "
     "stride_t stride_h stride_w method"},
    {QYNET_SHAPE_SELECT, "s0_value s1_value s0_is_const s1_is_const"},
    {QYNET_DEPTH2SPACE, "block_sizes in_is_nchw is_inversed out_is_nchw is_crd"},
    {QYNET_WHERE_SQUEEZE_GATHER,
     "input_dtype_bytes input_store_mode mask_dtype_bytes mask_store_mode bcast_from_begin "
     "input_num axes"},
    {QYNET_UNFOLD, "axis size step"},
    {QYNET_BROADCAST_LIKE, "lhs_axes rhs_axes"},
    {QYNET_MATRIX_BAND_PART, "lower upper"},
    {QYNET_ELTWISE_BINARY_EX, "binary_op a_is_coeff b_is_coeff bottom_scale rshift_num"},
    {QYNET_CONV3D_ADD,
     "groups kt kh kw dt dh dw pad_t pad_t_after pad_h pad_h_after pad_w pad_w_after "
     "stride_t stride_h stride_w method"},
    {QYNET_MULTI_MASKED_SELECT,
     "input_dtype_bytes input_store_mode mask_dtype_bytes mask_store_mode bcast_from_begin "
     "multi_num"},
    {QYNET_BATCH_MATMUL,
     "L_trans R_trans has_bias L_zp_is_const R_zp_is_const R_zp_const_val L_zp_const_val "
     "requant_mode shift_val offset_val"},
    {QYNET_BINARY_SHIFT,
     "binary_op rshift_num b_is_const b_const_val a_is_coeff b_is_coeff inversed b_dtype"},
    {QYNET_QUANT_DIV, "quant_mode out_dtype"},
    {QYNET_INT32_REQUANT,
     "is_perchannel shift_value mul_value offset_value in_dtype out_dtype mode"},
    {QYNET_FP32_REQUANT, "is_perchannel scale_value offset_value in_dtype out_dtype mode"},
    {QYNET_DEQUANT_FP32, "is_perchannel scale_value offset_value"},
    {QYNET_DEQUANT_INT,
     "lshift is_perchannel shift_value mul_value offset_value in_dtype out_dtype mode"},
    {QYNET_ROUND, "round_mode"},
    {QYNET_SHIFT, "is_shift_pc shift_value round_mode out_dtype"},
    {QYNET_ROIALIGN,
     "pooled_height pooled_width spatial_scale sampling_ratio position_sensitive "
     "align_corners plat_sp"},
    {QYNET_GROUP_NORM, "group_num affine eps"},
    {QYNET_TEMPORAL_SHIFT, "seg_num shift_ratio"},
    {QYNET_MASKED_FILL, "value"},
    {QYNET_TRIANGULARIZE, "diagonal is_upper"},
    {QYNET_GRID_SAMPLE, "align_corners interp_mode padding_mode"},
    {QYNET_AXES_SLICE, "axis_list axis_num"},
    {QYNET_INDEX_PUT, "mode accumulate"},
};

// Reading with >> skips any run of blanks, so the places where adjacent literals join do no harm,
// and an empty text gives an empty vector and not one empty key.
std::vector<std::string> split_keys(const char* text) {
  std::vector<std::string> out;
  std::istringstream is(text);
  for (std::string k; is >> k;) out.push_back(k);
  return out;
}

// Accepts a text made up only of the characters that the zero forms use: "0", "0.000000", "0
// [0x00000000]", "[0 0]" and "[]" pass. Any other digit, a minus sign or a letter other than x
// makes it fail, and so does an empty text, because a key has to show something.
bool is_zero_form(const std::string& v) {
  return !v.empty() && v.find_first_not_of("0 .x[],") == std::string::npos;
}

// Walks the type numbers 0 to 160 and sorts each into one of three groups: an exact table, a key
// list or no table. Each type is dumped twice, first plain and then with the fused flags set, to
// show that those flags add keys only to types that have a table.
TEST_F(ParamDumpTest, EveryTypeGivesItsTableOrNothing) {
  std::map<int, KV> built;
  for (const TableCase& c : table_cases()) built[c.type] = c.zero;
  // Guards against a type entered twice in table_cases(). The second entry would silently replace
  // the first in the map, and the size would fall below 19.
  ASSERT_EQ(built.size(), 19u);
  std::map<int, std::vector<std::string>> golden;
  for (const KeyGolden& g : kKeyGolden) {
    std::vector<std::string> keys = split_keys(g.keys);
    // The dump is a std::map, so its keys arrive in byte order. Sorting the expected keys the same
    // way allows a direct vector comparison, and it also puts equal keys side by side, which
    // adjacent_find needs to spot a duplicate.
    std::sort(keys.begin(), keys.end());
    // No key twice in one table, and no type in both lists.
    ASSERT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << g.type;
    ASSERT_TRUE(golden.emplace(g.type, keys).second) << g.type;
    ASSERT_EQ(built.count(g.type), 0u) << g.type;
  }
  std::vector<int> empty;
  for (int type = 0; type <= 160; ++type) {
    const auto gi = golden.find(type);
    if (gi != golden.end()) {
      layer_param p;
      // init() comes before the type is set, and the type is written straight into the field. That
      // way numbers without a named layer, such as 159 and 160, can be tried as well.
      p.init();
      p.layer_type = static_cast<layer_type>(type);
      std::vector<std::string> want = gi->second;
      if (type == QYNET_MULSHIFT) {
        // A multiply-shift always shows its multiplier and shift.
        want = {"if_mulshift", "mul_val", "rshift_num"};
      }
      std::vector<std::string> order;
      for (const auto& kv : dump(p)) {
        order.push_back(kv.first);
        // if_mulshift is exempt because it is the one key here that can show something other than
        // zero in a zeroed record, namely for a type that always prints its multiply-shift.
        EXPECT_TRUE(is_zero_form(kv.second) || kv.first == "if_mulshift")
            << type << " " << kv.first << " = " << kv.second;
      }
      EXPECT_EQ(order, want) << type;
      p.if_relu = 1;
      p.if_scale = 1;
      const KV fused = dump(p);
      // Three more keys, not two: if_relu brings relu_upper_limit along, and if_scale stands
      // alone. The sum also holds for QYNET_MULSHIFT, whose own three keys are already counted in
      // want.
      EXPECT_EQ(fused.size(), want.size() + 3) << type;
      EXPECT_EQ(fused.count("if_scale"), 1u) << type;
      continue;
    }
    layer_param p;
    p.init();
    p.layer_type = static_cast<layer_type>(type);
    const KV plain = dump(p);
    // Fused flags never show on a type without a table.
    p.if_relu = 1;
    p.if_scale = 1;
    const KV fused = dump(p);
    const auto it = built.find(type);
    if (it == built.end()) {
      // A type without a table must stay empty in both dumps. If only the plain one were checked,
      // the shared keys could leak into the tooltip of a type that has nothing else to show.
      EXPECT_TRUE(plain.empty()) << type;
      EXPECT_TRUE(fused.empty()) << type;
      empty.push_back(type);
      continue;
    }
    EXPECT_EQ(plain, it->second) << type;
    // The fused dump must be the plain one plus three entries, with the other texts untouched. The
    // limit shows "0.000000" since only the flag was set and the value stayed zero.
    KV want = it->second;
    want["if_relu"] = "1";
    want["relu_upper_limit"] = kF0;
    want["if_scale"] = "1";
    EXPECT_EQ(fused, want) << type;
  }
  // Every type of 0..158 has a table except these; 159 and 160 lie outside.
  const std::vector<int> no_table = {4,   5,   6,   18,  21,  23,  28,  36,  37,  52,  53,
                                     54,  58,  62,  63,  66,  74,  82,  87,  89,  90,  91,
                                     92,  93,  94,  95,  96,  98,  99,  102, 103, 108, 115,
                                     118, 130, 131, 132, 145, 151, 155, 157, 158, 159, 160};
  EXPECT_EQ(empty, no_table);
  // There are 161 type numbers and 44 of them are in no_table, which leaves 117. The sum also
  // catches a listed type outside 0 to 160: the loop would never visit it, yet it would be counted
  // here.
  EXPECT_EQ(built.size() + golden.size(), 117u);
}

// Sets the fused flags on a convolution that has an rshift_num of its own. With the multiply-shift
// off, the record's -7 shows; with it on, the fused 3 takes its place under the same key.
TEST_F(ParamDumpTest, FusedKeysAndShadowedShift) {
  struct Case {
    bool mulshift;
    std::string rshift;
  };
  for (const Case& c : {Case{false, "-7"}, Case{true, "3"}}) {
    layer_param p(QYNET_CONV);
    p.layer_param_u.conv_param.rshift_num = -7;
    p.if_relu = 1;
    p.relu_upper_limit = 6.0f;
    p.if_batchnorm = 1;
    // The value 2 is chosen on purpose: the flag shows as "1", so the dump reports whether it is
    // set and not the number stored in it.
    p.if_scale_bias = 2;
    p.result_add = 1;
    p.if_mulshift = c.mulshift ? 1 : 0;
    p.mul_val = -12;
    p.rshift_num = 3;
    const KV m = dump(p);
    EXPECT_EQ(m.at("rshift_num"), c.rshift);
    EXPECT_EQ(m.at("relu_upper_limit"), "6.000000");
    EXPECT_EQ(m.at("if_batchnorm"), "1");
    EXPECT_EQ(m.at("if_scale_bias"), "1");
    EXPECT_EQ(m.at("result_add"), "1");
    // if_scale was never set, so if_scale_bias alone must not bring out the key of its neighbour.
    EXPECT_EQ(m.count("if_scale"), 0u);
    EXPECT_EQ(m.count("if_mulshift"), c.mulshift ? 1u : 0u);
    EXPECT_EQ(m.count("mul_val"), c.mulshift ? 1u : 0u);
    if (c.mulshift) {
      EXPECT_EQ(m.at("mul_val"), "-12");
    }
    // 26 keys of the convolution plus five for the limit, the activation, the batch normalization,
    // the bias scale and the added result give 31. The multiply-shift adds two and not three,
    // since its rshift_num replaces an entry that is already there, which makes 33.
    EXPECT_EQ(m.size(), 26u + 5u + (c.mulshift ? 2u : 0u));
  }
  // if_relu clear: neither key, whatever the limit.
  layer_param p(QYNET_POOL);
  // The limit is set without its flag, to show that the flag alone decides whether the pair of
  // keys appears.
  p.relu_upper_limit = 6.0f;
  const KV m = dump(p);
  EXPECT_EQ(m.count("relu_upper_limit"), 0u);
  EXPECT_EQ(m.count("if_relu"), 0u);
}

// Gives fields of the record differing values so that a key reading its neighbour is noticed, as
// with kh 3 against kw 5. A negative padding and two large flag values check that sign and width
// survive on the way to the text.
TEST_F(ParamDumpTest, ConvolutionValues) {
  layer_param p(QYNET_CONV);
  conv_layer_param& c = p.layer_param_u.conv_param;
  c.groups = 2;
  c.kh = 3;
  c.kw = 5;
  c.dh = 1;
  c.dw = 2;
  c.pad_h = -1;
  c.pad_h_after = 4;
  c.stride_w = 2;
  c.kzp_is_const = 200;
  // 255 fills an 8-bit flag. It has to come out as "255"; a signed reading of the same byte would
  // give "-1".
  c.is_tf_same_pad = 255;
  c.out_dtype = DTYPE_INT8;
  const KV m = dump(p);
  EXPECT_EQ(m.at("groups"), "2");
  EXPECT_EQ(m.at("kw"), "5");
  EXPECT_EQ(m.at("dw"), "2");
  EXPECT_EQ(m.at("pad_h"), "-1");
  EXPECT_EQ(m.at("pad_h_after"), "4");
  EXPECT_EQ(m.at("stride_w"), "2");
  EXPECT_EQ(m.at("kzp_is_const"), "200");
  EXPECT_EQ(m.at("is_tf_same_pad"), "255");
  EXPECT_EQ(m.at("out_dtype"), std::to_string(static_cast<int>(DTYPE_INT8)));
  // Byte order of the keys: "dh" before "groups", "pad_h" before "pad_h_after".
  std::vector<std::string> order;
  // Collects the keys in the order in which the map yields them, which is the order of the lines
  // in a listing.
  for (const auto& kv : m) order.push_back(kv.first);
  EXPECT_LT(std::find(order.begin(), order.end(), "dh"),
            std::find(order.begin(), order.end(), "groups"));
  // A key that is the beginning of another sorts directly before it, so the entry after "pad_h"
  // has to be "pad_h_after" with nothing between the two.
  EXPECT_EQ(*(std::find(order.begin(), order.end(), "pad_h") + 1), "pad_h_after");
}

// Takes the kinds one by one and reuses m for each dump. Each part picks the values where the
// number format matters: flags of 8 bits, negative shifts, small floats, and arrays that mix zeros
// with other entries.
TEST_F(ParamDumpTest, PoolingFamilyValues) {
  layer_param pool(QYNET_POOL);
  pool.layer_param_u.pool_param.is_avg_pool = 255;
  pool.layer_param_u.pool_param.scale = 3;
  pool.layer_param_u.pool_param.rshift = -2;
  pool.layer_param_u.pool_param.dh = 2;
  KV m = dump(pool);
  EXPECT_EQ(m.at("is_avg_pool"), "255");
  EXPECT_EQ(m.at("scale"), "3");
  EXPECT_EQ(m.at("rshift"), "-2");
  EXPECT_EQ(m.at("dh"), "2");

  layer_param bn(QYNET_BATCHNORM);
  bn.layer_param_u.batchnorm_param.eps = 1e-5f;
  // "%f" keeps six decimals, so 1e-5 still shows as "0.000010" while 1e-10 is lost and reads
  // "0.000000". The text is for display, and a zero in it does not prove a zero in the record.
  bn.layer_param_u.batchnorm_param.scale_ma = 1e-10f;
  m = dump(bn);
  EXPECT_EQ(m.at("eps"), "0.000010");
  EXPECT_EQ(m.at("scale_ma"), "0.000000");

  layer_param lrn(QYNET_LRN);
  lrn.layer_param_u.lrn_param.alpha = 0.0001f;
  lrn.layer_param_u.lrn_param.beta = 0.75f;
  lrn.layer_param_u.lrn_param.k = -1.25f;
  lrn.layer_param_u.lrn_param.size = 5;
  m = dump(lrn);
  EXPECT_EQ(m.at("alpha"), "0.000100");
  EXPECT_EQ(m.at("beta"), "0.750000");
  EXPECT_EQ(m.at("k"), "-1.250000");
  EXPECT_EQ(m.at("size"), "5");

  layer_param elt(QYNET_ELTWISE);
  elt.layer_param_u.eltwise_param.bottom_coeff[0] = 0.5f;
  // List entries use "%g" with six significant digits, so a third shows as 0.333333, 0.5 has no
  // trailing zeros, and the untouched entries are a bare 0.
  elt.layer_param_u.eltwise_param.bottom_coeff[1] = 1.0f / 3;
  elt.layer_param_u.eltwise_param.in_rshift_num[1] = -3;
  m = dump(elt);
  EXPECT_EQ(m.at("bottom_coeff"), "[0.5 0.333333 0 0 0 0 0 0]");
  EXPECT_EQ(m.at("in_rshift_num"), "[0 -3 0 0 0 0 0 0]");

  layer_param act(QYNET_ACTIVE);
  // The two ends of the array hold the values where "%g" changes to exponent form: 1e6 needs more
  // than six digits and gives 1e+06, and 1e-7 is below 1e-4 and gives 1e-07. Using the first and
  // last entries also shows that all eight are read.
  act.layer_param_u.active_param.coeffs[7] = 1e-7f;
  act.layer_param_u.active_param.coeffs[0] = 1e6f;
  m = dump(act);
  EXPECT_EQ(m.at("coeffs"), "[1e+06 0 0 0 0 0 0 1e-07]");

  layer_param sm(QYNET_SOFTMAX);
  sm.layer_param_u.softmax_param.log = 1;
  sm.layer_param_u.softmax_param.scale_val = 2.0f;
  m = dump(sm);
  EXPECT_EQ(m.at("log"), "1");
  EXPECT_EQ(m.at("scale_val"), "2.000000");

  // The reduction's coefficient is an int32 field, read in int form.
  layer_param red(QYNET_REDUCTION);
  red.layer_param_u.reduction_param.operation = 2;
  red.layer_param_u.reduction_param.coeff = -3;
  m = dump(red);
  EXPECT_EQ(m.at("operation"), "2");
  EXPECT_EQ(m.at("coeff"), "-3");

  layer_param mr(QYNET_MULTIREGION);
  // The fused keys are switched on so that more lower-case names compete for the first place.
  // "Activate_parm" still leads, because capital letters come before small ones in byte order.
  mr.if_relu = 1;
  mr.layer_param_u.multiregion_param.Activate_parm[2] = 9;
  m = dump(mr);
  EXPECT_EQ(m.begin()->first, "Activate_parm");
  EXPECT_EQ(m.begin()->second, "[0 0 9 0]");
}

// Varies the count of one list and keeps the two stored entries the same. A negative count gives
// an empty list and 1000 gives the same eight entries as 8, so a damaged count can never make the
// dump read beyond the array.
TEST_F(ParamDumpTest, PriorBoxListsAndClampedCounts) {
  struct Case {
    int32_t count;
    std::string want;
  };
  const std::vector<Case> cases = {
      {2, "[30 60]"},
      {0, "[]"},
      {-3, "[]"},
      {8, "[30 60 0 0 0 0 0 0]"},
      {1000, "[30 60 0 0 0 0 0 0]"},
  };
  for (const Case& c : cases) {
    layer_param p(QYNET_PRIORBOX);
    priorbox_layer_param& b = p.layer_param_u.priorbox_param;
    b.min_sizes[0] = 30;
    b.min_sizes[1] = 60;
    // Only the count of min_sizes is set. The other lists have counts of their own, which stay 0,
    // so max_sizes must show "[]" in each case.
    b.min_num = c.count;
    b.step_w = 8;
    b.num_priors = -1;
    b.clip = 255;
    const KV m = dump(p);
    EXPECT_EQ(m.at("min_sizes"), c.want) << c.count;
    EXPECT_EQ(m.at("max_sizes"), "[]");
    EXPECT_EQ(m.at("step_w"), "8.000000");
    EXPECT_EQ(m.at("num_priors"), "-1");
    EXPECT_EQ(m.at("clip"), "255");
    // A list without entries keeps its key and shows "[]", so the number of keys is 19 whatever
    // the count.
    EXPECT_EQ(m.size(), 19u);
  }
}

}  // namespace

namespace {

// With the fused multiply-shift on (mul_val 7, rshift_num 3) a table's own
// "mul_val" or "rshift_num" is hidden behind the fused value; with it off the
// record's own value shows. Keys that only look alike stay apart.
TEST_F(ParamDumpTest, FusedShiftShadowsOwnKeys) {
  struct Case {
    int type;
    void (*fill)(layer_param_u_t&);
    // Each map names only the keys of interest and not the whole dump. The text "(absent)" as an
    // expected value means that the key must not be there at all.
    KV off, on;
  };
  const Case cases[] = {
      {QYNET_FC,
       [](layer_param_u_t& u) {
         // A fully connected layer has both names in its own table, so both values change when the
         // multiply-shift is switched on: 99 gives way to 7, and 11 to 3.
         u.fc_param.mul_val = 99;
         u.fc_param.rshift_num = 11;
       },
       {{"mul_val", "99"}, {"rshift_num", "11"}},
       {{"mul_val", "7"}, {"rshift_num", "3"}}},
      {QYNET_ELTWISE_BINARY,
       [](layer_param_u_t& u) {
         // The kind's own value is a list of two and shows as "[4 5]". The fused one is a single
         // number, so the text changes its form as well as its value, to a plain "3".
         u.eltwise_binary_param.rshift_num[0] = 4;
         u.eltwise_binary_param.rshift_num[1] = 5;
       },
       {{"rshift_num", "[4 5]"}},
       {{"rshift_num", "3"}}},
      {QYNET_BROADCAST_BINARY,
       [](layer_param_u_t& u) { u.broadcast_binary_param.rshift_num[1] = -2; },
       {{"rshift_num", "[0 -2]"}},
       {{"rshift_num", "3"}}},
      {QYNET_CONST_BINARY,
       [](layer_param_u_t& u) {
         u.const_binary_param.rshift_num[0] = 1;
         u.const_binary_param.rshift_num[1] = 2;
       },
       {{"rshift_num", "[1 2]"}},
       {{"rshift_num", "3"}}},
      {QYNET_DECONV3D,
       [](layer_param_u_t& u) { u.deconv3d_param.rshift_num = 11; },
       {{"rshift_num", "11"}},
       {{"rshift_num", "3"}}},
      {QYNET_DECONV,
       [](layer_param_u_t& u) { u.deconv_param.rshift_num = -4; },
       {{"rshift_num", "-4"}},
       {{"rshift_num", "3"}}},
      {QYNET_ELTWISE_BINARY_EX,
       [](layer_param_u_t& u) {
         u.eltwise_binary_ex_param.rshift_num[0] = 3;
         u.eltwise_binary_ex_param.rshift_num[1] = 4;
       },
       {{"rshift_num", "[3 4]"}},
       {{"rshift_num", "3"}}},
      {QYNET_BINARY_SHIFT,
       [](layer_param_u_t& u) { u.binary_shift_param.rshift_num = 11; },
       {{"rshift_num", "11"}},
       {{"rshift_num", "3"}}},
      {QYNET_INT32_REQUANT,
       [](layer_param_u_t& u) { u.int32_requant_param.mul_value = 99; },
       {{"mul_value", "99"}, {"mul_val", "(absent)"}},
       {{"mul_value", "99"}, {"mul_val", "7"}}},
      {QYNET_DEQUANT_INT,
       [](layer_param_u_t& u) { u.dequant_int_param.mul_value = 99; },
       {{"mul_value", "99"}},
       {{"mul_value", "99"}, {"mul_val", "7"}, {"rshift_num", "3"}}},
  };
  for (const Case& c : cases) {
    layer_param p(static_cast<layer_type>(c.type));
    c.fill(p.layer_param_u);
    p.mul_val = 7;
    p.rshift_num = 3;
    // The same record is dumped in both states with mul_val and rshift_num already set, so the
    // difference between the two maps comes from the flag alone.
    for (const bool fused : {false, true}) {
      p.if_mulshift = fused ? 1 : 0;
      const KV m = dump(p);
      for (const auto& kv : fused ? c.on : c.off) {
        EXPECT_EQ(m.count(kv.first) ? m.at(kv.first) : "(absent)", kv.second)
            << c.type << " fused " << fused << " " << kv.first;
      }
      // Among the kinds of this table only QYNET_FC has a mul_val of its own. For the others the
      // key must come and go with the flag, which also covers cases whose maps do not mention it.
      EXPECT_EQ(m.count("mul_val") != 0, fused || c.type == QYNET_FC) << c.type;
    }
  }
}

}  // namespace

namespace {

// Value texts against libc's printf (called through ctypes, so NaN keeps its
// sign) and Python's struct, computed in one Python run for the program.
const char* const kValueScript = R"PY(
import ctypes, os, struct, sys
libc = ctypes.CDLL(None)
def pf(fmt, *args):
    buf = ctypes.create_string_buffer(256)
    libc.snprintf(buf, 256, fmt.encode(), *args)
    return buf.value.decode()
def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]
def f32_bits(bits):
    return struct.unpack('<f', struct.pack('<I', bits))[0]
def bits_of(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]
def ff(x):
    return pf('%f', ctypes.c_double(f32(x)))
def fbits(bits):
    return pf('%f', ctypes.c_double(f32_bits(bits))) + pf(' [0x%08x]', ctypes.c_uint(bits))
def ibits(v):
    return pf('%d', ctypes.c_int(v)) + pf(' [0x%08x]', ctypes.c_uint(v & 0xffffffff))
def ubits(v):
    return pf('%u', ctypes.c_uint(v)) + pf(' [0x%08x]', ctypes.c_uint(v))
def glist(xs):
    return '[' + ' '.join(pf('%g', ctypes.c_double(f32(x))) for x in xs) + ']'
def ilist(xs, limit=64):
    shown = ' '.join(str(x) for x in xs[:limit])
    return '[' + shown + ('...' if len(xs) > limit else '') + ']'
fused = ['if_relu', 'relu_upper_limit', 'if_mulshift', 'mul_val', 'rshift_num']
v = {}
v['slice_mask_top'] = ubits(0x80000001)
v['b_value'] = ff(-2.5)
v['pad3d_rows'] = '[' + ''.join('[%d %d],' % r for r in [(0, 0), (0, 0), (0, 0), (1, 2), (-1, 0)]) + ']'
v['mask_2'] = ibits(2)
v['mask_min'] = ibits(-2**31)
v['spatial_scale'] = ff(0.0625)
v['pad_val'] = ff(-1.5)
v['rpn_ratios'] = glist([0.5, 1, 2, 0, 0])
v['stridecalc_const'] = fbits(bits_of(0.1))
v['stridecalc_const_neg'] = fbits(bits_of(-1.0))
v['stridecalc_offset'] = '[' + ' '.join(str(x & 0xffffffff) for x in [-1, 7, 0, 0, 0, 0, 0, 0]) + ']'
v['chshift_dir'] = pf('%u', ctypes.c_uint((-2**31) & 0xffffffff))
v['reduce_full_scale'] = ff(1.0)
v['cpu_block'] = ilist(list(struct.unpack('3b', bytes.fromhex('41009c'))))
v['tpu_block70'] = ilist(list(struct.unpack('70b', bytes((i * 37) % 256 for i in range(70)))))
v['bf16_fill'] = ubits(struct.unpack('<I', struct.pack('>f', 1.0)[:2][::-1] + b'\0\0')[0])
v['fp16_fill'] = ubits(struct.unpack('<H', struct.pack('<e', 1.0))[0])
v['byte_fill'] = ubits(0xff)
v['ssd_conf'] = ff(0.01)
v['select_neg_nan'] = fbits(0xffc00000)
v['select_nan'] = fbits(0x7fc00000)
v['select_inf'] = fbits(0x7f800000)
v['select_neg_zero'] = fbits(0x80000000)
v['multi_masked'] = ilist([4, 2, 1])
v['yolov3_bias'] = glist([10, 0.5] + [0] * 16)
v['arith_order'] = ' '.join(sorted(['input_sign', 'shift_type', 'shift_num', 'shift_mode',
                                    'shift_is_const', 'is_num_neuron', 'ROUND_RSHIFT_OUTDTYPE'] + fused))
v['masked_fill'] = ff(float('-inf'))
v['group_norm_eps'] = ff(0.00001)
v['shift_ratio'] = ff(0.125)
v['matmul_order'] = ' '.join(sorted(['L_trans', 'R_trans', 'has_bias', 'L_zp_is_const',
                                     'R_zp_is_const', 'R_zp_const_val', 'L_zp_const_val',
                                     'requant_mode', 'shift_val', 'offset_val'] + fused))
with open(os.path.join(sys.argv[1], 'values.txt'), 'w') as f:
    for k in sorted(v):
        f.write('%s\t%s\n' % (k, v[k]))
)PY";

// Adds a set of expected texts that a Python run prepares once for the whole suite. The graph and
// the registry are still set up afresh for each test by the base fixture, while the texts are
// shared and only read.
class ParamDumpValues : public ParamDumpTest {
 protected:
  static void SetUpTestSuite() {
    oracle_ = new std::map<std::string, std::string>();
    // Without ctypes the map is created but stays empty. The test takes that as the sign to skip,
    // so a machine lacking the module reports a skip and not a failure.
    if (!python_has_module("ctypes")) return;
    const std::string dir = cached_python_dir(kValueScript);
    std::ifstream in(dir + "/values.txt");
    for (std::string line; std::getline(in, line);) {
      // Splits at the first tab, because the values contain blanks themselves, as in "[4 2 1]" or
      // a list of keys. A line without a tab is passed over.
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) (*oracle_)[line.substr(0, tab)] = line.substr(tab + 1);
    }
  }
  static void TearDownTestSuite() {
    // The map belongs to the suite and not to a single test, so it is freed here, and the pointer
    // is set back to null as it was before SetUpTestSuite ran.
    delete oracle_;
    oracle_ = nullptr;
  }
  static std::map<std::string, std::string>* oracle_;
};
std::map<std::string, std::string>* ParamDumpValues::oracle_ = nullptr;

// Bytes that outlive the records pointing at them.
const unsigned char kCpuBytes[] = {0x41, 0x00, 0x9c};
// Makes the same 70 bytes as the script's tpu_block70, so the two formulas have to change
// together. The text reads them as signed: the fifth is 4 * 37 = 148 and shows as -108. 70 is more
// than the 64 that are shown, so the text must end with an ellipsis. The static array keeps the
// pointer valid after the call.
unsigned char* tpu_bytes() {
  static unsigned char b[70];
  for (int i = 0; i < 70; ++i) b[i] = static_cast<unsigned char>((i * 37) % 256);
  return b;
}
// Copies the bit pattern instead of converting the number, so a NaN keeps its sign bit and
// payload. The select cases need this, since their expected text contains the bits in hexadecimal
// next to the number.
float float_of_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

struct ValueCase {
  const char* name;  // the oracle's value; its key order when key is empty
  int type;
  // Receives the whole layer record and not just the union, because the two cases that test key
  // order also have to set the fused flags.
  void (*fill)(layer_param&);
  const char* key;
};

// Each entry sets as few fields as its text needs and leaves the others as the constructor made
// them. One expected text can serve several kinds: "mask_min" is used by QYNET_STRIDESLICE and
// QYNET_SHAPE_SLICE, which share a record. To add a case, put the value into the script under the
// same name first, or the lookup in the test stops.
const ValueCase kValueCases[] = {
    {"slice_mask_top", QYNET_SHAPE_SIZESLICE,
     [](layer_param& p) { p.layer_param_u.slice_param.slice_mask = 0x80000001u; }, "slice_mask"},
    {"b_value", QYNET_CONST_BINARY,
     [](layer_param& p) { p.layer_param_u.const_binary_param.b_value = -2.5f; }, "b_value"},
    {"pad3d_rows", QYNET_PAD3D,
     [](layer_param& p) {
       // Five rows are shown, each followed by a comma, the last one too: "[[0 0],[0 0],[0 0],[1
       // 2],[-1 0],]". Filling the last two rows shows that the dump goes on to the fifth.
       p.layer_param_u.pad3d_param.paddings[3][0] = 1;
       p.layer_param_u.pad3d_param.paddings[3][1] = 2;
       p.layer_param_u.pad3d_param.paddings[4][0] = -1;
     },
     "paddings"},
    {"mask_2", QYNET_STRIDESLICE,
     [](layer_param& p) { p.layer_param_u.stride_slice_param.begin_mask = 2; }, "begin_mask"},
    {"mask_min", QYNET_STRIDESLICE,
     [](layer_param& p) { p.layer_param_u.stride_slice_param.ellipsis_mask = INT32_MIN; },
     "ellipsis_mask"},
    {"spatial_scale", QYNET_PSROIPOOLING,
     [](layer_param& p) { p.layer_param_u.psroipooling_param.spatial_scale = 0.0625f; },
     "spatial_scale"},
    {"pad_val", QYNET_PAD, [](layer_param& p) { p.layer_param_u.pad_param.pad_val = -1.5f; },
     "pad_val"},
    {"rpn_ratios", QYNET_RPN,
     [](layer_param& p) {
       // The count says 3, but the text has all five entries, "[0.5 1 2 0 0]". Unlike the lists in
       // kCountedLists, this one ignores its count.
       p.layer_param_u.rpn_param.ratios_num_ = 3;
       p.layer_param_u.rpn_param.ratios_[0] = 0.5f;
       p.layer_param_u.rpn_param.ratios_[1] = 1;
       p.layer_param_u.rpn_param.ratios_[2] = 2;
     },
     "ratios_"},
    {"mask_min", QYNET_SHAPE_SLICE,
     [](layer_param& p) { p.layer_param_u.stride_slice_param.new_axis_mask = INT32_MIN; },
     "new_axis_mask"},
    {"stridecalc_const", QYNET_STRIDECALC,
     [](layer_param& p) { p.layer_param_u.stridecalc_param.const_val = 0.1f; }, "const_val"},
    {"stridecalc_const_neg", QYNET_STRIDECALC,
     [](layer_param& p) { p.layer_param_u.stridecalc_param.const_val = -1.0f; }, "const_val"},
    {"stridecalc_offset", QYNET_STRIDECALC,
     [](layer_param& p) {
       // The offsets are printed as unsigned numbers, so -1 has to read 4294967295, while 7 looks
       // the same either way.
       p.layer_param_u.stridecalc_param.offset[0] = -1;
       p.layer_param_u.stridecalc_param.offset[1] = 7;
     },
     "offset"},
    {"chshift_dir", QYNET_CHSHIFT,
     [](layer_param& p) { p.layer_param_u.chshift_param.shift_dir = INT32_MIN; }, "shift_dir"},
    {"reduce_full_scale", QYNET_REDUCE_FULL,
     [](layer_param& p) { p.layer_param_u.reduce_full_param.bottom_scale = 1.0f; }, "bottom_scale"},
    {"cpu_block", QYNET_CPU,
     [](layer_param& p) {
       // The bytes show as signed numbers: 0x41, 0x00 and 0x9c give "[65 0 -100]". The zero in the
       // middle shows that the size decides where the block ends and not a terminator. The cast is
       // needed because the field points to non-const bytes.
       p.layer_param_u.cpu_param.param = const_cast<unsigned char*>(kCpuBytes);
       p.layer_param_u.cpu_param.param_size = 3;
     },
     "user_param"},
    {"tpu_block70", QYNET_TPU,
     [](layer_param& p) {
       // QYNET_TPU is filled through cpu_param, the same union member that QYNET_CPU uses, and its
       // dump reads the block from there.
       p.layer_param_u.cpu_param.param = tpu_bytes();
       p.layer_param_u.cpu_param.param_size = 70;
     },
     "user_param"},
    {"bf16_fill", QYNET_CONSTANT_FILL,
     [](layer_param& p) {
       // 0x3f80 is 1.0 in bfloat16, the upper half of the float32 pattern 0x3f800000. The dump
       // shows the stored bits and does not decode them by dtype, so the expected text is "16256
       // [0x00003f80]" and not "1".
       p.layer_param_u.constant_fill_param.value = 0x3f80;
       p.layer_param_u.constant_fill_param.type_len = 2;
       p.layer_param_u.constant_fill_param.dtype = DTYPE_BFP16;
     },
     "value"},
    {"fp16_fill", QYNET_CONSTANT_FILL,
     [](layer_param& p) { p.layer_param_u.constant_fill_param.value = 0x3c00; }, "value"},
    {"byte_fill", QYNET_CONSTANT_FILL,
     [](layer_param& p) { p.layer_param_u.constant_fill_param.value = 0xff; }, "value"},
    {"ssd_conf", QYNET_SSD_DETECT_OUT,
     [](layer_param& p) { p.layer_param_u.ssd_detect_out_param.confidence_threshold = 0.01f; },
     "confidence_threshold"},
    {"arith_order", QYNET_ARITH_SHIFT,
     [](layer_param& p) {
       // These two flags bring in the five shared keys that the script adds as "fused".
       // ROUND_RSHIFT_OUTDTYPE must come first, since capital letters sort before small ones in
       // Python as well as in the map.
       p.if_relu = 1;
       p.if_mulshift = 1;
     },
     ""},
    {"select_neg_nan", QYNET_SHAPE_SELECT,
     [](layer_param& p) { p.layer_param_u.select_param.s0_value = float_of_bits(0xffc00000u); },
     "s0_value"},
    {"select_nan", QYNET_SHAPE_SELECT,
     [](layer_param& p) { p.layer_param_u.select_param.s1_value = float_of_bits(0x7fc00000u); },
     "s1_value"},
    {"select_inf", QYNET_SHAPE_SELECT,
     [](layer_param& p) { p.layer_param_u.select_param.s0_value = float_of_bits(0x7f800000u); },
     "s0_value"},
    {"select_neg_zero", QYNET_SHAPE_SELECT,
     [](layer_param& p) { p.layer_param_u.select_param.s1_value = -0.0f; }, "s1_value"},
    {"multi_masked", QYNET_MULTI_MASKED_SELECT,
     [](layer_param& p) {
       multi_masked_select_layer_param& m = p.layer_param_u.multi_masked_select_param;
       // Here the number of entries is multi_num plus one, so 2 shows "[4 2 1]". The nines behind
       // them are there to be noticed if the dump reads one entry too many.
       const int32_t bytes[] = {4, 2, 1, 9, 9, 9, 9, 9};
       std::memcpy(m.input_dtype_bytes, bytes, sizeof(bytes));
       m.multi_num = 2;
     },
     "input_dtype_bytes"},
    {"yolov3_bias", QYNET_YOLOV3_DETECT_OUT,
     [](layer_param& p) {
       // input_num is 1, yet all 18 entries of the bias are expected: 10, 0.5 and sixteen zeros.
       // The array is shown in full and input_num does not shorten it.
       p.layer_param_u.yolov3_detect_out_param.input_num = 1;
       p.layer_param_u.yolov3_detect_out_param.bias[0] = 10;
       p.layer_param_u.yolov3_detect_out_param.bias[1] = 0.5f;
     },
     "bias"},
    {"masked_fill", QYNET_MASKED_FILL,
     [](layer_param& p) { p.layer_param_u.masked_fill_param.value = -INFINITY; }, "value"},
    {"group_norm_eps", QYNET_GROUP_NORM,
     [](layer_param& p) { p.layer_param_u.group_norm_param.eps = 0.00001f; }, "eps"},
    {"shift_ratio", QYNET_TEMPORAL_SHIFT,
     [](layer_param& p) { p.layer_param_u.temporal_shift_param.shift_ratio = 0.125f; },
     "shift_ratio"},
    {"matmul_order", QYNET_BATCH_MATMUL,
     [](layer_param& p) {
       // The order to watch here is that of the names beginning with L_ and R_, which come before
       // has_bias and the five shared keys because of their capital letters.
       p.if_relu = 1;
       p.if_mulshift = 1;
     },
     ""},
};

// Fills a fresh record for each case, dumps it and compares one text with the one the script
// computed. The expected side comes from libc and Python's struct and not from the code that
// prints the dump.
TEST_F(ParamDumpValues, AgainstPrintfAndStruct) {
  if (oracle_->empty()) GTEST_SKIP() << "the test Python is missing";
  for (const ValueCase& c : kValueCases) {
    layer_param p(static_cast<layer_type>(c.type));
    c.fill(p);
    const KV m = dump(p);
    std::string got;
    // An empty key asks for the order of the keys and not for a value: the names are joined with
    // single blanks, in the same form as the script's ' '.join.
    if (*c.key == '\0') {
      for (const auto& kv : m) got += (got.empty() ? "" : " ") + kv.first;
    } else {
      got = m.count(c.key) ? m.at(c.key) : "(absent)";
    }
    // Checked before at() is called, so a name that the script does not provide stops the test
    // with that name in the message instead of an exception.
    ASSERT_EQ(oracle_->count(c.name), 1u) << c.name;
    EXPECT_EQ(got, oracle_->at(c.name)) << c.name << " (type " << c.type << ")";
  }
}

}  // namespace

namespace {

// Every list whose count is a field shows 0..8 entries whatever the count
// holds; a count outside the array would read past the record.
struct CountedList {
  int type;
  const char* key;
  // Offsets let one loop write the list and the count of many different records without naming
  // their fields. They are measured from the start of the union, so a record reached through two
  // types, such as stride_slice_param, can appear under both.
  size_t list_off, count_off;  // inside the union
  int bias;                    // the count is the field plus this
};

// Takes both offsets from the member names, so a field that moves within its record needs no
// change here. The macro is removed again right after the table.
#define QT_LIST(type, key, list, count, bias) \
  { type, key, offsetof(layer_param_u_t, list), offsetof(layer_param_u_t, count), bias }

// The three lists of QYNET_STRIDESLICE depend on the same shape_size, and each has its own row,
// because a bound applied to one of them says nothing about the others. Only the two lists of
// QYNET_MULTI_MASKED_SELECT have a bias of 1. Lists that ignore their count, such as ratios_, do
// not belong here.
const CountedList kCountedLists[] = {
    QT_LIST(QYNET_RESHAPE, "new_shape", reshape_param.new_shape, reshape_param.new_shape_size, 0),
    QT_LIST(QYNET_STRIDESLICE, "begin_index", stride_slice_param.begin_index,
            stride_slice_param.shape_size, 0),
    QT_LIST(QYNET_STRIDESLICE, "end_index", stride_slice_param.end_index,
            stride_slice_param.shape_size, 0),
    QT_LIST(QYNET_STRIDESLICE, "stride", stride_slice_param.stride, stride_slice_param.shape_size,
            0),
    QT_LIST(QYNET_INTERP, "shape", interp_param.shape, interp_param.shape_dims, 0),
    QT_LIST(QYNET_SPLIT_TF, "split_size", split_tf_layer_param.split_size,
            split_tf_layer_param.split_num, 0),
    QT_LIST(QYNET_SHAPE_SLICE, "stride", stride_slice_param.stride, stride_slice_param.shape_size,
            0),
    QT_LIST(QYNET_SHAPE_REORDER, "order", shape_reorder_param.order, shape_reorder_param.order_num,
            0),
    QT_LIST(QYNET_SQUEEZE_DIM, "axis_list", squeeze_dim_param.axis_list, squeeze_dim_param.axis_num,
            0),
    QT_LIST(QYNET_REDUCE_FULL, "axis_list", reduce_full_param.axis_list, reduce_full_param.axis_num,
            0),
    QT_LIST(QYNET_EXPAND, "output_shape", expand_param.output_shape, expand_param.output_dim, 0),
    QT_LIST(QYNET_SLICELIKE, "axis", slicelike_param.axis, slicelike_param.axis_num, 0),
    QT_LIST(QYNET_SHAPE_REDUCE, "axis_list", shape_reduce_param.axis_list,
            shape_reduce_param.axis_num, 0),
    QT_LIST(QYNET_TENSOR_ARRAY, "elem_shape", tensor_array_param.elem_shape,
            tensor_array_param.elem_dims, 0),
    QT_LIST(QYNET_SHAPE_SPLIT, "split_size", split_tf_layer_param.split_size,
            split_tf_layer_param.split_num, 0),
    QT_LIST(QYNET_SHAPE_SQUEEZE, "axis_list", squeeze_dim_param.axis_list,
            squeeze_dim_param.axis_num, 0),
    QT_LIST(QYNET_MULTI_MASKED_SELECT, "input_dtype_bytes",
            multi_masked_select_param.input_dtype_bytes, multi_masked_select_param.multi_num, 1),
    QT_LIST(QYNET_MULTI_MASKED_SELECT, "input_store_mode",
            multi_masked_select_param.input_store_mode, multi_masked_select_param.multi_num, 1),
    QT_LIST(QYNET_WHERE_SQUEEZE_GATHER, "input_dtype_bytes",
            where_squeeze_gather_param.input_dtype_bytes, where_squeeze_gather_param.input_num, 0),
    QT_LIST(QYNET_WHERE_SQUEEZE_GATHER, "input_store_mode",
            where_squeeze_gather_param.input_store_mode, where_squeeze_gather_param.input_num, 0),
    QT_LIST(QYNET_BROADCAST_LIKE, "lhs_axes", broadcast_like_param.lhs_axes,
            broadcast_like_param.axes_count, 0),
    QT_LIST(QYNET_BROADCAST_LIKE, "rhs_axes", broadcast_like_param.rhs_axes,
            broadcast_like_param.axes_count, 0),
};

#undef QT_LIST

// Writes 11 to 18 into each list, tries a row of counts, and expects the first entries up to a
// limit between 0 and 8. The distinct numbers show not only how many entries are printed but also
// that they start at the right place.
TEST_F(ParamDumpTest, CountedListsAreClampedToTheArray) {
  // The values lie on both sides of each limit. With a bias of 1, the count -1 must give no entry,
  // 0 gives one, and 8 would give nine and is cut to eight. The two extremes show what happens
  // when the count is far from any real size.
  const int32_t counts[] = {-1, 0, 3, 8, 9, 65, INT32_MIN, INT32_MAX};
  for (const CountedList& c : kCountedLists) {
    for (const int32_t count : counts) {
      layer_param p(static_cast<layer_type>(c.type));
      auto* u = reinterpret_cast<unsigned char*>(&p.layer_param_u);
      for (int32_t i = 0; i < 8; ++i) {
        const int32_t v = 11 + i;
        // Writes the entries as raw 4-byte integers, which requires each list in the table to be
        // an array of eight 32-bit values. memcpy avoids reaching the field through a pointer of
        // another type.
        std::memcpy(u + c.list_off + 4 * i, &v, 4);
      }
      std::memcpy(u + c.count_off, &count, 4);
      // The sum is formed in 64 bits because INT32_MAX plus a bias of 1 would overflow an int,
      // which is undefined in C++. The result is then held between 0 and 8, so a count of 9
      // expects eight entries and INT32_MIN expects none.
      const int64_t want_n = std::min<int64_t>(std::max<int64_t>(int64_t{count} + c.bias, 0), 8);
      std::string want = "[";
      for (int64_t i = 0; i < want_n; ++i) want += (i ? " " : "") + std::to_string(11 + i);
      want += "]";
      const KV m = dump(p);
      // A list without entries still has to be there as "[]", so an absent key gives a text that
      // can never match.
      EXPECT_EQ(m.count(c.key) ? m.at(c.key) : "(absent)", want)
          << c.type << " " << c.key << " count " << count;
    }
  }
}

// A parameter block is read only when it exists and within its size.
TEST_F(ParamDumpTest, ParameterBlocksWithoutBytesShowEmpty) {
  // The four bytes are the corners of the signed reading: 1 stays 1, 0xff is -1, 0x80 is -128 and
  // 0x7f is 127.
  unsigned char bytes[4] = {1, 0xff, 0x80, 0x7f};
  struct Case {
    void* data;
    int32_t size;
    std::string want;
  };
  // Covers each way of having no bytes. The pair of a null pointer with size 12 is the one that a
  // check of the size alone would miss, and the negative sizes with a valid pointer are the ones
  // that a check of the pointer alone would miss.
  const Case cases[] = {
      {bytes, 4, "[1 -1 -128 127]"},
      {nullptr, 0, "[]"},
      {nullptr, 12, "[]"},
      {bytes, 0, "[]"},
      {bytes, -1, "[]"},
      {bytes, INT32_MIN, "[]"},
  };
  for (const int type : {QYNET_CPU, QYNET_TPU}) {
    for (const Case& c : cases) {
      // The graph keeps its own copy of a CPU layer's block and a size of at
      // least 0: the record is set on the layer itself (which frees only
      // its own copy) to reach the dump with any pair.
      GraphNode* layer = g.create_node(layer_param(static_cast<layer_type>(type)));
      layer->param.layer_param_u.cpu_param.param = c.data;
      layer->param.layer_param_u.cpu_param.param_size = c.size;
      // Set for both kinds, though only QYNET_CPU has a key for it. The last check of the loop
      // makes sure that the TPU dump does not show a field of the record it merely shares.
      layer->param.layer_param_u.cpu_param.cpu_const_num = 2;
      const KV m = get_layer_param_key_value(layer);
      EXPECT_EQ(m.at("user_param"), c.want) << type << " size " << c.size;
      // The size is printed as stored, negative or not, although the block is shown as empty. The
      // drawing thus still tells the reader what the record holds.
      EXPECT_EQ(m.at("param_size"), std::to_string(c.size));
      EXPECT_EQ(m.count("cpu_const_num"), type == QYNET_CPU ? 1u : 0u);
    }
  }
  // A block of exactly 64 bytes shows all of them and no ellipsis.
  std::vector<unsigned char> zeros(64, 0);
  // 64 is the largest size that is shown in full. Together with the 70 bytes of the tpu_block70
  // case this fixes the limit from both sides.
  layer_param p(QYNET_CPU);
  p.layer_param_u.cpu_param.param = zeros.data();
  p.layer_param_u.cpu_param.param_size = 64;
  const std::string shown = dump(p).at("user_param");
  // Each byte is a zero and prints as a single "0", with blanks between them, so counting that
  // character counts the entries.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '0'), 64);
  EXPECT_EQ(shown.find("..."), std::string::npos);
}

}  // namespace

namespace {

// Every table's texts, with fields full of 0xff bytes (negative numbers,
// NaN, negative counts) or 0x7f bytes (huge numbers and counts), keep a
// drawing that Graphviz accepts.
TEST_F(ParamDumpTest, DrawingOfEveryTableIsAcceptedByDot) {
  // The shell's "command -v" returns a nonzero status when no dot program is found, and then the
  // test is skipped, since only the real program can judge the drawing.
  if (std::system("command -v dot >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Graphviz";
  static unsigned char block[100];
  for (int i = 0; i < 100; ++i) block[i] = static_cast<unsigned char>(i * 29);
  LayerSet layers;
  for (int type = 0; type <= 160; ++type) {
    // The two fills reach different paths. 0xff makes integers -1, floats NaN and counts negative,
    // so counted lists are empty. 0x7f makes numbers and counts huge, so the same lists show all
    // their entries.
    for (const unsigned char fill : {0xff, 0x7f}) {
      layer_param p(static_cast<layer_type>(type));
      std::memset(&p.layer_param_u, fill, sizeof(p.layer_param_u));
      // This must come after the memset, which has overwritten the pointer with fill bytes. These
      // two kinds read through that pointer, so they need a real block and a size within its 100
      // bytes before the drawing is made. The size 100 gives a text that is cut with an ellipsis,
      // and 3 gives a short one.
      if (type == QYNET_CPU || type == QYNET_TPU) {
        p.layer_param_u.cpu_param.param = block;
        p.layer_param_u.cpu_param.param_size = fill == 0xff ? 100 : 3;
      }
      p.if_relu = 1;
      // An infinite limit makes the text a word, "-inf", where a number is usual, so the drawing
      // has to cope with that as well.
      p.relu_upper_limit = -INFINITY;
      // Either fill is nonzero, so the multiply-shift keys show in both runs of a type that has a
      // table.
      p.if_mulshift = fill;
      // The nodes are collected for one common drawing of two nodes per type. dot is started once
      // for the lot and not some three hundred times.
      layers.insert(g.create_node(p));
    }
  }
  std::ostringstream os;
  export_graph(layers, os, false, {});
  const std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  // The stream is a temporary and closes at the end of this statement, so the file is complete on
  // disk before dot opens it.
  std::ofstream(dir + "/g.dot") << os.str();
  // The messages of dot go to a file, so that the failing check below can print what it objected
  // to and not just a status number.
  const std::string cmd = "dot -Tsvg " + dir + "/g.dot -o " + dir + "/g.svg 2>" + dir + "/err";
  const int status = std::system(cmd.c_str());
  std::ifstream err(dir + "/err");
  EXPECT_EQ(status, 0) << std::string((std::istreambuf_iterator<char>(err)),
                                      std::istreambuf_iterator<char>());
  // Makes sure that the parameter texts really are in the drawing, since an empty graph would
  // please dot too. The bytes are multiples of 29, and the fourth number, 87, can only come from a
  // record of size 100, because the other size shows three.
  EXPECT_NE(os.str().find("user_param = [0 29 58 87"), std::string::npos);
}

// The texts of the kinds whose records and keys are made from one field
// table, with every word of the record holding a different value (floats of
// both signs, whose bytes also fill the 8-bit fields), as the dump printed
// them before the tables: a key reading another field, a lost or added key
// or a changed form shows here. Recorded from the earlier build, so it locks
// our own earlier answers rather than an independent oracle.
TEST_F(ParamDumpTest, TableMadeKindsKeepTheirRecordedTexts) {
  struct Recorded {
    layer_type type;
    // The whole dump is held as one string, so a changed value, an additional key and a lost one
    // all break the same comparison. The keys stand in byte order, with names in capitals first,
    // as in the entries of QYNET_BATCH_MATMUL.
    const char* text;  // "key=value;" in key order
  };
  // clang-format off
  const Recorded recorded[] = {
      {QYNET_ACTIVE,
       "active_type=1068457001;"
       "coeffs=[-5.48 6.85 -8.22 9.59 -10.96 12.33 -13.7 15.07];"
       "input_scale_back2float=-2.740000;"
       "output_scale_back2float=4.110000;"},
      {QYNET_ADAPTIVEPOOLING,
       "pooled_h=-1070638039;"
       "pooled_w=1082361119;"},
      {QYNET_ARG,
       "axis=-1070638039;"
       "is_index_int32=1082361119;"
       "method=1068457001;"},
      {QYNET_ARITH_SHIFT,
       "ROUND_RSHIFT_OUTDTYPE=1092186276;"
       "input_sign=1068457001;"
       "is_num_neuron=-1056733921;"
       "shift_is_const=1088107315;"
       "shift_mode=-1062249431;"
       "shift_num=1082361119;"
       "shift_type=-1070638039;"},
      {QYNET_AXES_SLICE,
       "axis_list=[1068457001 -1070638039 1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823];"
       "axis_num=1095059374;"},
      {QYNET_BATCH2SPACE,
       "block_is_dynamic=1068457001;"
       "block_sizes=[-1070638039 1082361119];"
       "crop_is_dynamic=-1062249431;"
       "crop_sizes=[1088107315 -1056733921 1092186276 -1053860823];"},
      {QYNET_BATCHNORM,
       "active_layer_type=-1062249431;"
       "eps=-2.740000;"
       "if_activated=1082361119;"
       "scale_axis=1088107315;"
       "scale_axis_num=-1056733921;"
       "scale_ma=1.370000;"},
      {QYNET_BATCH_MATMUL,
       "L_trans=41;"
       "L_zp_const_val=1082361119;"
       "L_zp_is_const=41;"
       "R_trans=92;"
       "R_zp_const_val=-1062249431;"
       "R_zp_is_const=92;"
       "has_bias=63;"
       "offset_val=-1053860823;"
       "requant_mode=1088107315;"
       "shift_val=1092186276;"},
      {QYNET_BIASADD,
       "bottom_coeff=-1070638039;"
       "in_rshift_num=1068457001;"},
      {QYNET_BINARY_SHIFT,
       "a_is_coeff=1088107315;"
       "b_const_val=-1062249431;"
       "b_dtype=-1053860823;"
       "b_is_coeff=-1056733921;"
       "b_is_const=1082361119;"
       "binary_op=1068457001;"
       "inversed=1092186276;"
       "rshift_num=-1070638039;"},
      {QYNET_BITWISE,
       "b_value=-1070638039;"
       "bitwise_op=1068457001;"
       "if_const=1082361119;"},
      {QYNET_BROADCAST_LIKE,
       "lhs_axes=[-1070638039 1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823 1095059374];"
       "rhs_axes=[-1050987725 1097932472 -1048345313 1099856609 -1046908764 1101293158 -1045472215 1102729708];"},
      {QYNET_CHSHIFT,
       "shift_dir=1068457001;"
       "shift_num=3224329257;"},
      {QYNET_CONCAT,
       "concat_axis=1068457001;"},
      {QYNET_CONSTANT_FILL,
       "dtype=1082361119;"
       "type_len=-1070638039;"
       "value=1068457001 [0x3faf5c29];"},
      {QYNET_CONST_BINARY,
       "b_value=1.370000;"
       "binary_op=-1070638039;"
       "bottom_scale=[-1062249431 1088107315];"
       "inversed=1082361119;"
       "rshift_num=[-1056733921 1092186276];"},
      {QYNET_CONV,
       "bias_sign=1101293158;"
       "dh=-1062249431;"
       "dw=1088107315;"
       "groups=1068457001;"
       "ipad_is_const=1107039355;"
       "ipad_value=-1039956705;"
       "is_asym=-1042599117;"
       "is_tf_same_pad=14;"
       "kh=-1070638039;"
       "kw=1082361119;"
       "kzp_is_const=1105602806;"
       "kzp_value=-1041162568;"
       "merge_weight_bias=-1046908764;"
       "out_dtype=1107886080;"
       "pad_h=-1056733921;"
       "pad_h_after=1092186276;"
       "pad_w=-1053860823;"
       "pad_w_after=1095059374;"
       "rshift_num=1099856609;"
       "scale_axis=1102729708;"
       "scale_axis_num=-1044035666;"
       "stride_h=-1050987725;"
       "stride_w=1097932472;"
       "use_3ic_optimize=1104166257;"
       "use_winograd=-1048345313;"
       "weight_is_tensor=-1045472215;"},
      {QYNET_CONV3D,
       "dh=-1056733921;"
       "dt=1088107315;"
       "dw=1092186276;"
       "groups=1068457001;"
       "kh=1082361119;"
       "kt=-1070638039;"
       "kw=-1062249431;"
       "method=1102729708;"
       "pad_h=-1050987725;"
       "pad_h_after=1097932472;"
       "pad_t=-1053860823;"
       "pad_t_after=1095059374;"
       "pad_w=-1048345313;"
       "pad_w_after=1099856609;"
       "stride_h=1101293158;"
       "stride_t=-1046908764;"
       "stride_w=-1045472215;"},
      {QYNET_CONV3D_ADD,
       "dh=-1056733921;"
       "dt=1088107315;"
       "dw=1092186276;"
       "groups=1068457001;"
       "kh=1082361119;"
       "kt=-1070638039;"
       "kw=-1062249431;"
       "method=1102729708;"
       "pad_h=-1050987725;"
       "pad_h_after=1097932472;"
       "pad_t=-1053860823;"
       "pad_t_after=1095059374;"
       "pad_w=-1048345313;"
       "pad_w_after=1099856609;"
       "stride_h=1101293158;"
       "stride_t=-1046908764;"
       "stride_w=-1045472215;"},
      {QYNET_CUMSUM,
       "dim=1068457001;"},
      {QYNET_DECONV,
       "dh=-1062249431;"
       "dw=1088107315;"
       "groups=1068457001;"
       "kh=-1070638039;"
       "kw=1082361119;"
       "output_padding_h=1099856609;"
       "output_padding_w=-1046908764;"
       "pad_h=-1056733921;"
       "pad_h_after=1092186276;"
       "pad_w=-1053860823;"
       "pad_w_after=1095059374;"
       "rshift_num=-1048345313;"
       "stride_h=-1050987725;"
       "stride_w=1097932472;"},
      {QYNET_DECONV3D,
       "dh=-1056733921;"
       "dt=1088107315;"
       "dw=1092186276;"
       "groups=1068457001;"
       "kh=1082361119;"
       "kt=-1070638039;"
       "kw=-1062249431;"
       "output_pad_h=-1044035666;"
       "output_pad_t=1102729708;"
       "output_pad_w=1104166257;"
       "pad_h=-1050987725;"
       "pad_h_after=1097932472;"
       "pad_t=-1053860823;"
       "pad_t_after=1095059374;"
       "pad_w=-1048345313;"
       "pad_w_after=1099856609;"
       "rshift_num=-1041162568;"
       "scale_axis=-1042599117;"
       "scale_axis_num=1105602806;"
       "stride_h=1101293158;"
       "stride_t=-1046908764;"
       "stride_w=-1045472215;"},
      {QYNET_DEFORM_CONV,
       "deform_groups=1082361119;"
       "dh=-1048345313;"
       "dw=1099856609;"
       "groups=-1070638039;"
       "kh=-1062249431;"
       "kw=1088107315;"
       "modulated=41;"
       "pad_b=1092186276;"
       "pad_l=-1053860823;"
       "pad_r=1095059374;"
       "pad_t=-1056733921;"
       "stride_h=-1050987725;"
       "stride_w=1097932472;"},
      {QYNET_DEPTH2SPACE,
       "block_sizes=[1068457001 -1070638039];"
       "in_is_nchw=1082361119;"
       "is_crd=-1056733921;"
       "is_inversed=-1062249431;"
       "out_is_nchw=1088107315;"},
      {QYNET_DEQUANT_FP32,
       "is_perchannel=41;"
       "offset_value=1082361119;"
       "scale_value=-2.740000;"},
      {QYNET_DEQUANT_INT,
       "in_dtype=-1056733921;"
       "is_perchannel=41;"
       "lshift=1068457001;"
       "mode=-1053860823;"
       "mul_value=-1062249431;"
       "offset_value=1088107315;"
       "out_dtype=1092186276;"
       "shift_value=1082361119;"},
      {QYNET_DTYPE_CONVERT,
       "dtype_i=1068457001;"
       "dtype_o=-1070638039;"
       "round_mode=1082361119;"},
      {QYNET_ELTWISE,
       "bottom_coeff=[1.37 -2.74 4.11 -5.48 6.85 -8.22 9.59 -10.96];"
       "in_rshift_num=[-1050987725 1097932472 -1048345313 1099856609 -1046908764 1101293158 -1045472215 1102729708];"
       "op_code=1095059374;"},
      {QYNET_EMBEDDING,
       "padding_idx=1068457001;"},
      {QYNET_EXPAND,
       "output_shape=[];"
       "output_shape_is_fixed=1068457001;"},
      {QYNET_EXPAND_DIM,
       "axis=1068457001;"
       "ndims=-1070638039;"},
      {QYNET_FC,
       "active_layer_type=-1070638039;"
       "asymmetric=174;"
       "channel_shared=31;"
       "have_bias=92;"
       "if_activated=175;"
       "kzp_is_const=1101293158;"
       "kzp_value=-1045472215;"
       "left_zero_point=-1050987725;"
       "mul_val=-1044035666;"
       "offset_val=-1042599117;"
       "out_dtype=-1046908764;"
       "out_zero_point=-1048345313;"
       "perchannel=164;"
       "requant_mode=1102729708;"
       "right_zero_point=1097932472;"
       "rshift_num=1088107315;"
       "scale=-10.960000;"
       "shared_slope=-5.480000;"
       "shift_val=1104166257;"
       "transpose=41;"
       "weight_is_datatensor=-1056733921;"},
      {QYNET_FP32_REQUANT,
       "in_dtype=-1062249431;"
       "is_perchannel=41;"
       "mode=-1056733921;"
       "offset_value=4.110000;"
       "out_dtype=1088107315;"
       "scale_value=-2.740000;"},
      {QYNET_GRID_SAMPLE,
       "align_corners=1068457001;"
       "interp_mode=-1070638039;"
       "padding_mode=1082361119;"},
      {QYNET_GROUP_NORM,
       "affine=-1070638039;"
       "eps=4.110000;"
       "group_num=1068457001;"},
      {QYNET_INDEX_PUT,
       "accumulate=-1070638039;"
       "mode=1068457001;"},
      {QYNET_INDEX_SELECT,
       "dim=1068457001;"
       "index_is_coeff=-1070638039;"
       "index_num=1082361119;"},
      {QYNET_INT32_REQUANT,
       "in_dtype=1088107315;"
       "is_perchannel=41;"
       "mode=1092186276;"
       "mul_value=1082361119;"
       "offset_value=-1062249431;"
       "out_dtype=-1056733921;"
       "shift_value=-1070638039;"},
      {QYNET_INTERLEAVE,
       "axis=1068457001;"
       "step=-1070638039;"},
      {QYNET_INTERP,
       "align_corners=1099856609;"
       "half_pixel_centers=-1046908764;"
       "pad_bag=1097932472;"
       "pad_end=-1048345313;"
       "platform_sp=1101293158;"
       "shape=[];"
       "shape_is_fixed=1068457001;"},
      {QYNET_LRN,
       "alpha=1.370000;"
       "beta=4.110000;"
       "k=-5.480000;"
       "scale_in=6.850000;"
       "scale_out=-8.220000;"
       "shift_fix8b=164;"
       "size=-1070638039;"},
      {QYNET_LSTM,
       "expose_hidden=-1053860823;"
       "input_dim=1082361119;"
       "input_n=1068457001;"
       "input_static_dim=-1062249431;"
       "output_dim=1088107315;"
       "seq_len=-1070638039;"
       "user_define_cont=-1056733921;"
       "with_input_static=1092186276;"},
      {QYNET_MASKED_FILL,
       "value=1.370000;"},
      {QYNET_MASKED_SELECT,
       "bcast_from_begin=174;"
       "input_dtype_bytes=1068457001;"
       "input_store_mode=-1070638039;"
       "mask_dtype_bytes=1082361119;"
       "mask_store_mode=-1062249431;"},
      {QYNET_MATRIX_BAND_PART,
       "lower=1068457001;"
       "upper=-1070638039;"},
      {QYNET_MULTIREGION,
       "Activate_parm=[1088107315 -1056733921 1092186276 -1053860823];"
       "classes=-1070638039;"
       "coords=1082361119;"
       "input_num=1068457001;"
       "nums=-1062249431;"},
      {QYNET_MULTI_MASKED_SELECT,
       "bcast_from_begin=123;"
       "input_dtype_bytes=[];"
       "input_store_mode=[];"
       "mask_dtype_bytes=1102729708;"
       "mask_store_mode=-1044035666;"
       "multi_num=-1039956705;"},
      {QYNET_NMS,
       "input_num=1082361119;"
       "iou_threshold=1.370000;"
       "score_threshold=-2.740000;"},
      {QYNET_NORMALIZE,
       "across_spatial=31;"
       "channel_shared=133;"
       "eps=1.370000;"
       "scale_val=-2.740000;"},
      {QYNET_PERMUTE,
       "permute_order=[1068457001 -1070638039 1082361119 -1062249431];"},
      {QYNET_POOL,
       "avg_pooling_mode=71;"
       "dh=1101293158;"
       "dw=-1045472215;"
       "is_avg_pool=174;"
       "is_global_pool=69;"
       "kh=1068457001;"
       "kw=-1070638039;"
       "out_ceil_mode=-1050987725;"
       "pad_h=1082361119;"
       "pad_h_after=-1062249431;"
       "pad_w=1088107315;"
       "pad_w_after=-1056733921;"
       "rshift=-1048345313;"
       "rshift_mode=1099856609;"
       "scale=1097932472;"
       "stride_h=1092186276;"
       "stride_w=-1053860823;"},
      {QYNET_POOL3D,
       "avg_pooling_mode=122;"
       "is_avg_pool=225;"
       "is_global_pool=142;"
       "kh=-1070638039;"
       "kt=1068457001;"
       "kw=1082361119;"
       "out_ceil_mode=-1046908764;"
       "pad_h=-1056733921;"
       "pad_h_after=1092186276;"
       "pad_t=-1062249431;"
       "pad_t_after=1088107315;"
       "pad_w=-1053860823;"
       "pad_w_after=1095059374;"
       "stride_h=1097932472;"
       "stride_t=-1050987725;"
       "stride_w=-1048345313;"},
      {QYNET_POOLTF,
       "down_pad_h=1092186276;"
       "is_avg_pool=51;"
       "is_global_pool=51;"
       "kh=1068457001;"
       "kw=-1070638039;"
       "left_pad_w=-1053860823;"
       "right_pad_w=1095059374;"
       "stride_h=1082361119;"
       "stride_w=-1062249431;"
       "up_pad_h=-1056733921;"},
      {QYNET_PRELU,
       "channel_shared=41;"
       "rshift_bit=1082361119;"
       "shared_slope=-2.740000;"},
      {QYNET_PSROIPOOLING,
       "pooled_h=1068457001;"
       "pooled_w=-1070638039;"
       "spatial_scale=4.110000;"},
      {QYNET_QUANT_DIV,
       "out_dtype=-1070638039;"
       "quant_mode=1068457001;"},
      {QYNET_REDUCE,
       "reduce_method=1068457001;"
       "reduce_w=-1070638039;"},
      {QYNET_REDUCE_FULL,
       "axis_list=[-1062249431 1088107315 -1056733921 1092186276 -1053860823 1095059374 -1050987725 1097932472];"
       "bottom_scale=-16.440001;"
       "keep_dims=1068457001;"
       "out_dtype=-1046908764;"
       "reduce_method=-1070638039;"
       "top_scale=17.809999;"},
      {QYNET_REDUCTION,
       "coeff=-1070638039;"
       "operation=1068457001;"},
      {QYNET_REORG,
       "out_merge_c=-1062249431;"
       "out_split_c=1082361119;"
       "reverse=-1070638039;"
       "stride=1068457001;"},
      {QYNET_RESHAPE,
       "new_shape=[-1070638039 1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823 1095059374];"},
      {QYNET_REVERSE,
       "axis=1068457001;"},
      {QYNET_ROIALIGN,
       "align_corners=-1056733921;"
       "plat_sp=1092186276;"
       "pooled_height=1068457001;"
       "pooled_width=-1070638039;"
       "position_sensitive=1088107315;"
       "sampling_ratio=-1062249431;"
       "spatial_scale=4.110000;"},
      {QYNET_ROIPOOLING,
       "pooled_h=1068457001;"
       "pooled_w=-1070638039;"
       "spatial_scale=4.110000;"},
      {QYNET_ROUND,
       "round_mode=1068457001;"},
      {QYNET_RPN,
       "anchor_scales_=[1104166257 -1042599117 1105602806 -1041162568 1107039355];"
       "base_size_=-1070638039;"
       "distribute_fpn_proposals_flag_=1109322629;"
       "feat_stride_=1068457001;"
       "min_size_=1082361119;"
       "nms_thresh_=-8.220000;"
       "post_nms_topN_=1088107315;"
       "pre_nms_topN_=-1062249431;"
       "ratios_=[-32.88 34.25 -35.62 36.99 -38.36];"
       "ratios_num_=-1044035666;"
       "scale_val_=-10.960000;"
       "scales_num_=1102729708;"
       "score_out_flag_=-1037801882;"
       "score_thresh_=9.590000;"},
      {QYNET_SCALE,
       "bias_is_coeff=-1062249431;"
       "scale_is_coeff=1082361119;"
       "shape_axis=1068457001;"
       "shape_axis_num=-1070638039;"},
      {QYNET_SEQUENCE_GEN,
       "output_is_float=41;"},
      {QYNET_SHAPE_CAST,
       "dtype_i=1068457001;"
       "dtype_o=-1070638039;"},
      {QYNET_SHAPE_EXPAND_NDIMS,
       "axis=1068457001;"
       "ndims=-1070638039;"},
      {QYNET_SHAPE_OP,
       "binary_op=1068457001;"},
      {QYNET_SHAPE_PACK,
       "axis=1068457001;"},
      {QYNET_SHAPE_REDUCE,
       "axis_list=[-1062249431 1088107315 -1056733921 1092186276 -1053860823 1095059374 -1050987725 1097932472];"
       "keep_dims=1068457001;"
       "reduce_method=-1070638039;"
       "scale=-16.440001;"},
      {QYNET_SHAPE_REORDER,
       "order=[-1070638039 1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823 1095059374];"},
      {QYNET_SHAPE_REVERSE,
       "axis=1068457001;"},
      {QYNET_SHAPE_SIZESLICE,
       "slice_mask=1068457001 [0x3faf5c29];"},
      {QYNET_SHAPE_SLICE,
       "begin_index=[-1062249431 1088107315 -1056733921 1092186276 -1053860823 1095059374 -1050987725 1097932472];"
       "begin_mask=-1070638039 [0xc02f5c29];"
       "ellipsis_mask=-1037801882 [0xc2246666];"
       "end_index=[-1048345313 1099856609 -1046908764 1101293158 -1045472215 1102729708 -1044035666 1104166257];"
       "end_mask=1082361119 [0x4083851f];"
       "new_axis_mask=1109322629 [0x421eeb85];"
       "shrink_axis_mask=-1038520156 [0xc21970a4];"
       "stride=[-1042599117 1105602806 -1041162568 1107039355 -1039956705 1107886080 -1039238431 1108604355];"},
      {QYNET_SHAPE_SPLIT,
       "axis=-1070638039;"
       "shape_dim=1068457001;"
       "split_size=[1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823 1095059374 -1050987725];"},
      {QYNET_SHAPE_SQUEEZE,
       "axis_list=[1068457001 -1070638039 1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823];"},
      {QYNET_SHAPE_TILE,
       "tile_coeff=[1068457001 -1070638039 1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823];"},
      {QYNET_SHAPE_UNARY,
       "method=1068457001;"},
      {QYNET_SHIFT,
       "is_shift_pc=1068457001;"
       "out_dtype=-1062249431;"
       "round_mode=1082361119;"
       "shift_value=-1070638039;"},
      {QYNET_SHUFFLECHANNEL,
       "group=1068457001;"},
      {QYNET_SIMPLE_CROP,
       "crop_sizes=[1068457001 -1070638039 1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823];"},
      {QYNET_SLICE,
       "slice_mask=1068457001 [0x3faf5c29];"},
      {QYNET_SLICELIKE,
       "axis=[1068457001 -1070638039 1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823];"},
      {QYNET_SOFTMAX,
       "begin_axis=-1070638039;"
       "end_axis=1082361119;"
       "log=41;"
       "scale_val=6.850000;"
       "softmax_dim=1068457001;"},
      {QYNET_SORT_PER_DIM,
       "descending=92;"
       "dim=1068457001;"
       "is_argsort=47;"
       "stable=41;"},
      {QYNET_SPACE2BATCH,
       "block_is_dynamic=1068457001;"
       "block_sizes=[-1070638039 1082361119];"
       "pad_is_dynamic=-1062249431;"
       "pad_sizes=[1088107315 -1056733921 1092186276 -1053860823];"},
      {QYNET_SPLIT_TF,
       "axis=-1070638039;"
       "shape_dim=1068457001;"
       "split_size=[1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823 1095059374 -1050987725];"},
      {QYNET_SQUEEZE_DIM,
       "axis_list=[1068457001 -1070638039 1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823];"},
      {QYNET_SSD_DETECT_OUT,
       "background_label_id=1082361119;"
       "code_type=-1062249431;"
       "confidence_threshold=9.590000;"
       "eta=12.330000;"
       "keep_top_k=-1056733921;"
       "nms_threshold=-10.960000;"
       "num_classes=1068457001;"
       "share_location=-1070638039;"
       "top_k=-1050987725;"
       "variance_encoded_in_target=1088107315;"},
      {QYNET_STRIDESLICE,
       "begin_index=[-1062249431 1088107315 -1056733921 1092186276 -1053860823 1095059374 -1050987725 1097932472];"
       "begin_mask=-1070638039 [0xc02f5c29];"
       "ellipsis_mask=-1037801882 [0xc2246666];"
       "end_index=[-1048345313 1099856609 -1046908764 1101293158 -1045472215 1102729708 -1044035666 1104166257];"
       "end_mask=1082361119 [0x4083851f];"
       "new_axis_mask=1109322629 [0x421eeb85];"
       "shrink_axis_mask=-1038520156 [0xc21970a4];"
       "stride=[-1042599117 1105602806 -1041162568 1107039355 -1039956705 1107886080 -1039238431 1108604355];"},
      {QYNET_TEMPORAL_SHIFT,
       "seg_num=1068457001;"
       "shift_ratio=-2.740000;"},
      {QYNET_TENSOR_ARRAY,
       "clear_after_read=1097932472;"
       "dtype=1068457001;"
       "dynamic_size=-1048345313;"
       "elem_identical=1099856609;"
       "elem_shape=[];"},
      {QYNET_TILE,
       "coeff_is_fixed=-1070638039;"
       "tile_coeff=[1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823 1095059374 -1050987725];"
       "type=1068457001;"},
      {QYNET_TOPK,
       "descending=31;"
       "dim=-1070638039;"
       "k=1068457001;"},
      {QYNET_TRANSPOSE,
       "order=[1068457001 -1070638039 1082361119 -1062249431 1088107315 -1056733921 1092186276 -1053860823];"},
      {QYNET_TRIANGULARIZE,
       "diagonal=-1070638039;"
       "is_upper=1068457001;"},
      {QYNET_UNFOLD,
       "axis=1068457001;"
       "size=-1070638039;"
       "step=1082361119;"},
      {QYNET_UPSAMPLE,
       "size=1068457001;"},
      {QYNET_WHERE,
       "dims=1068457001;"},
      {QYNET_WHERE_SQUEEZE_GATHER,
       "axes=[1107886080 -1039238431 1108604355 -1038520156 1109322629 -1037801882 1110040904 -1037083607];"
       "bcast_from_begin=123;"
       "input_dtype_bytes=[];"
       "input_num=-1039956705;"
       "input_store_mode=[];"
       "mask_dtype_bytes=1102729708;"
       "mask_store_mode=-1044035666;"},
      {QYNET_YOLO,
       "background=-1062249431;"
       "classes=-1070638039;"
       "coords=1082361119;"
       "n=1068457001;"
       "softmax=1088107315;"},
      {QYNET_YOLOV3_DETECT_OUT,
       "anchor_scale=[-35.62 36.99 -38.36];"
       "bias=[-10.96 12.33 -13.7 15.07 -16.44 17.81 -19.18 20.55 -21.92 23.29 -24.66 26.03 -27.4 28.77 -30.14 31.51 -32.88 34.25];"
       "confidence_threshold=-8.220000;"
       "input_num=1068457001;"
       "keep_top_k=1088107315;"
       "mask=[39.73 -41.1 42.47 -43.84 45.21 -46.58 47.95 -49.32 50.69];"
       "mask_group_size=-1062249431;"
       "nms_threshold=9.590000;"
       "num_boxes=1082361119;"
       "num_classes=-1070638039;"},
      // Recorded from the hand-written records and keys these kinds had
      // before their tables.
      {QYNET_BROADCAST_BINARY,
       "a_is_coeff=-1070638039;"
       "b_is_coeff=1082361119;"
       "binary_op=1068457001;"
       "bottom_scale=[-1062249431 1088107315];"
       "rshift_num=[-1056733921 1092186276];"},
      {QYNET_ELTWISE_BINARY,
       "a_is_coeff=-1070638039;"
       "b_is_coeff=1082361119;"
       "binary_op=1068457001;"
       "bottom_scale=[-1062249431 1088107315];"
       "rshift_num=[-1056733921 1092186276];"},
      {QYNET_ELTWISE_BINARY_EX,
       "a_is_coeff=-1070638039;"
       "b_is_coeff=1082361119;"
       "binary_op=1068457001;"
       "bottom_scale=[-1062249431 1088107315];"
       "rshift_num=[-1056733921 1092186276];"},
      {QYNET_PAD,
       "pad_mode=-1050987725;"
       "pad_val=12.330000;"
       "paddings=[[1068457001 -1070638039],[1082361119 -1062249431],[1088107315 -1056733921],[1092186276 -1053860823],];"},
      {QYNET_PAD3D,
       "pad_mode=-1048345313;"
       "pad_val=15.070000;"
       "paddings=[[1068457001 -1070638039],[1082361119 -1062249431],[1088107315 -1056733921],[1092186276 -1053860823],[1095059374 -1050987725],];"},
      {QYNET_PRIORBOX,
       "aspect_ratios=[26.03 -27.4 28.77 -30.14 31.51 -32.88 34.25 -35.62];"
       "bottom_0_height=1115068826;"
       "bottom_0_width=-1032773960;"
       "bottom_1_height=1115735982;"
       "bottom_1_width=-1032055685;"
       "clip=134;"
       "dim=-1031568097;"
       "flip=66;"
       "has_dim=143;"
       "img_h=1112914002;"
       "img_w=-1034928783;"
       "max_sizes=[];"
       "min_sizes=[1.37 -2.74 4.11 -5.48 6.85 -8.22 9.59 -10.96];"
       "num_priors=1112195727;"
       "offset=-57.540001;"
       "step_h=56.170002;"
       "step_w=-54.799999;"
       "thTop=58.910000;"
       "variance=[];"},
      {QYNET_SELECT,
       "nshifta=-1056733921;"
       "nshiftb=-1053860823;"
       "s0_is_const=1068457001;"
       "s0_value=-2.740000;"
       "s1_is_const=1082361119;"
       "s1_value=-5.480000;"
       "scalea=1088107315;"
       "scaleb=1092186276;"},
      {QYNET_STRIDECALC,
       "a_is_const=-1039238431;"
       "a_stride=[3243979571 1097932472 3246621983 1099856609 3248058532 1101293158 3249495081 1102729708];"
       "b_is_const=1108604355;"
       "b_stride=[3250931630 1104166257 3252368179 1105602806 3253804728 1107039355 3255010591 1107886080];"
       "const_val=-38.360001 [0xc21970a4];"
       "offset=[3224329257 1082361119 3232717865 1088107315 3238233375 1092186276 3241106473 1095059374];"
       "op_code=1068457001;"},
  };
  // clang-format on
  for (const Recorded& r : recorded) {
    // A fresh record per entry, with no fused flag set, so the text holds only the keys of the
    // kind itself. QYNET_CPU and QYNET_TPU are not in the list: their record has a pointer, and
    // the pattern below would fill it with an address that cannot be read.
    layer_param p(r.type);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&p.layer_param_u);
    // Fills the whole union word by word and not just the fields of one kind, so each record,
    // whatever its size, sees the same pattern from its first word on. A field that changes its
    // place in the record therefore changes its text.
    for (size_t w = 0; w * 4 < sizeof(p.layer_param_u); ++w) {
      // Word 0 gets 1.37, word 1 gets -2.74, word 2 gets 4.11 and so on. Read as integers, the
      // first two are 1068457001 and -1070638039, the numbers found all over the recorded texts.
      // Because the signs alternate, a count in an even word is huge and shows eight entries, as
      // in QYNET_RESHAPE, and one in an odd word is negative and shows "[]", as in QYNET_EXPAND.
      const float v = (w % 2 == 0 ? 1.0f : -1.0f) * (static_cast<float>(w) + 1.0f) * 1.37f;
      // The bytes are stored in the order of the machine, and the recorded texts of the 8-bit
      // fields depend on it. On a little-endian one, the first byte of 1.37 (0x3faf5c29) is 0x29,
      // which is the 41 shown for the first flag of QYNET_FC, and the next is 0x5c, or 92.
      std::memcpy(bytes + 4 * w, &v, sizeof(v));
    }
    std::string text;
    // Ends each pair with a semicolon, the last one too, exactly as the recorded strings are
    // written. The map supplies the pairs already sorted by key.
    for (const auto& kv : dump(p)) text += kv.first + "=" + kv.second + ";";
    EXPECT_EQ(text, r.text) << "layer type " << r.type;
  }
}

}  // namespace
