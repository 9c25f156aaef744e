// Per-kind parameter records of a layer (`layer_param_u`), plain value
// types the network-building interface fills and the layer kernels read by
// offset, and the layer description that carries them. Included by the
// graph header.
#ifndef QYCOMPILER_LAYER_PARAMS_H_
#define QYCOMPILER_LAYER_PARAMS_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "graph/layer_kind_fields.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler_core.h"

namespace qycompiler {

struct const_tensor_t;

// Per-kind parameter records of `layer_param_u`. Each layer kind's work adds
// the fields of its record; the records here hold what the graph itself reads.
// The common kinds' records are declared from their field tables
// (graph/layer_kind_fields.h), which give their dump keys as well.

struct conv_layer_param {
  // The geometry is also walked as an array by the tensor classes.
  union {
    int32_t geometry[QY_COUNT_FIELDS(QY_CONV_GEOMETRY_FIELDS)];
    struct {
      QY_DECLARE_FIELDS(QY_CONV_GEOMETRY_FIELDS)
    };
  };
  QY_DECLARE_FIELDS(QY_CONV_FIELDS)
};

struct deconv_layer_param {
  QY_DECLARE_FIELDS(QY_DECONV_FIELDS)
};

struct pool_layer_param {
  QY_DECLARE_FIELDS(QY_POOL_FIELDS)
};

struct pool3d_layer_param {
  QY_DECLARE_FIELDS(QY_POOL3D_FIELDS)
};

// POOLTF: TensorFlow pooling with its four explicit paddings.
struct pooltf_layer_param {
  QY_DECLARE_FIELDS(QY_POOLTF_FIELDS)
};

struct upsample_layer_param {
  QY_DECLARE_FIELDS(QY_UPSAMPLE_FIELDS)
};

// UPSAMPLEMASK: output height and width over input 0's.
struct upsamplemask_layer_param {
  int32_t size_h;
  int32_t size_w;
};

struct adaptivepooling_layer_param {
  QY_DECLARE_FIELDS(QY_ADAPTIVEPOOLING_FIELDS)
};

struct split_tf_layer_param_t {
  QY_DECLARE_FIELDS(QY_SPLIT_TF_FIELDS)
};

struct binary_shift_layer_param {
  QY_DECLARE_FIELDS(QY_BINARY_SHIFT_FIELDS)
};

struct concat_layer_param {
  QY_DECLARE_FIELDS(QY_CONCAT_FIELDS)
};

struct active_layer_param {
  QY_DECLARE_FIELDS(QY_ACTIVE_FIELDS)
};

struct select_layer_param {
  QY_DECLARE_FIELDS(QY_SELECT_FIELDS)
};

// ELTWISE_BINARY and BROADCAST_BINARY share this layout.
struct eltwise_binary_layer_param {
  QY_DECLARE_FIELDS(QY_ELTWISE_BINARY_FIELDS)
};

struct const_binary_layer_param {
  QY_DECLARE_FIELDS(QY_CONST_BINARY_FIELDS)
};

// DTYPE_CONVERT and IDENTITY.
struct dtype_convert_layer_param {
  QY_DECLARE_FIELDS(QY_DTYPE_CONVERT_FIELDS)
};

struct arg_layer_param {
  QY_DECLARE_FIELDS(QY_ARG_FIELDS)
};

// RESHAPE: the requested shape as given (codes resolved later).
struct reshape_layer_param {
  QY_DECLARE_FIELDS(QY_RESHAPE_FIELDS)
};

// SLICE (the size slice): bit i set takes axis i whole.
struct slice_layer_param {
  QY_DECLARE_FIELDS(QY_SLICE_FIELDS)
};

// STRIDESLICE and SHAPE_SLICE: a strided slice in the TensorFlow manner.
struct stride_slice_layer_param {
  QY_DECLARE_FIELDS(QY_STRIDE_SLICE_FIELDS)
};

// EXPAND_DIM: `ndims` new dimensions of extent 1 inserted at `axis`.
struct expand_dim_layer_param {
  QY_DECLARE_FIELDS(QY_EXPAND_DIM_FIELDS)
};

// SQUEEZE_DIM: the axes removed.
struct squeeze_dim_layer_param {
  QY_DECLARE_FIELDS(QY_SQUEEZE_DIM_FIELDS)
};

// Records of the table-driven general layers, read by their backend kernels.
struct batch2space_layer_param {
  QY_DECLARE_FIELDS(QY_BATCH2SPACE_FIELDS)
};

struct space2batch_layer_param {
  QY_DECLARE_FIELDS(QY_SPACE2BATCH_FIELDS)
};

struct batch_matmul_layer_param {
  QY_DECLARE_FIELDS(QY_BATCH_MATMUL_FIELDS)
};

struct constant_fill_layer_param {
  QY_DECLARE_FIELDS(QY_CONSTANT_FILL_FIELDS)
};

struct depth2space_layer_param {
  QY_DECLARE_FIELDS(QY_DEPTH2SPACE_FIELDS)
};

struct broadcast_like_layer_param {
  QY_DECLARE_FIELDS(QY_BROADCAST_LIKE_FIELDS)
};

struct expand_layer_param {
  QY_DECLARE_FIELDS(QY_EXPAND_FIELDS)
};

struct tile_layer_param {
  QY_DECLARE_FIELDS(QY_TILE_FIELDS)
};

struct shape_tile_layer_param {
  QY_DECLARE_FIELDS(QY_SHAPE_TILE_FIELDS)
};

struct transpose_layer_param {
  QY_DECLARE_FIELDS(QY_TRANSPOSE_FIELDS)
};

struct simple_crop_layer_param {
  QY_DECLARE_FIELDS(QY_SIMPLE_CROP_FIELDS)
};

struct reduce_layer_param {
  QY_DECLARE_FIELDS(QY_REDUCE_FIELDS)
};

struct reduce_full_layer_param {
  QY_DECLARE_FIELDS(QY_REDUCE_FULL_FIELDS)
};

// The first four fields sit where those of reduce_full_layer_param do.
struct shape_reduce_layer_param {
  QY_DECLARE_FIELDS(QY_SHAPE_REDUCE_FIELDS)
};

// Its two fields sit where those of dtype_convert_layer_param do.
struct shape_cast_layer_param {
  QY_DECLARE_FIELDS(QY_SHAPE_CAST_FIELDS)
};

struct shape_op_layer_param {
  QY_DECLARE_FIELDS(QY_SHAPE_OP_FIELDS)
};

struct embedding_layer_param {
  QY_DECLARE_FIELDS(QY_EMBEDDING_FIELDS)
};

struct conv3d_layer_param {
  QY_DECLARE_FIELDS(QY_CONV3D_FIELDS)
};

struct deconv3d_layer_param {
  QY_DECLARE_FIELDS(QY_DECONV3D_FIELDS)
};

struct deform_conv_layer_param {
  QY_DECLARE_FIELDS(QY_DEFORM_CONV_FIELDS)
};

struct fc_layer_param {
  QY_DECLARE_FIELDS(QY_FC_FIELDS)
};

// PAD: a (before, after) pair per dimension n, c, h, w.
// One dimension's padding: before, after.
using qy_pad_row = int32_t[2];

struct pad_layer_param {
  QY_DECLARE_FIELDS(QY_PAD_FIELDS)
};

struct pad3d_layer_param {
  QY_DECLARE_FIELDS(QY_PAD3D_FIELDS)
};

struct permute_layer_param {
  QY_DECLARE_FIELDS(QY_PERMUTE_FIELDS)
};

struct reorg_layer_param {
  QY_DECLARE_FIELDS(QY_REORG_FIELDS)
};

// REDUCTION: the framework-style reduction the placeholder class carries.
struct reduction_layer_param {
  QY_DECLARE_FIELDS(QY_REDUCTION_FIELDS)
};

// SLICELIKE: axes cut to the reference input's extent.
struct slicelike_layer_param {
  QY_DECLARE_FIELDS(QY_SLICELIKE_FIELDS)
};

// AXES_SLICE: the sliced axes (negative ones count from the end); starts
// and ends come as inputs.
struct axes_slice_layer_param_t {
  QY_DECLARE_FIELDS(QY_AXES_SLICE_FIELDS)
};

// SCALE: the scaled axes and where scale and bias come from.
struct scale_layer_param {
  QY_DECLARE_FIELDS(QY_SCALE_FIELDS)
};

// LSTM with a continuation input.
struct lstm_layer_param {
  QY_DECLARE_FIELDS(QY_LSTM_FIELDS)
};

// PYTORCH_LSTM (the GRU shares the layout).
struct pytorch_lstm_layer_param {
  uint8_t bias;  // a bias input follows the weights
  uint8_t bidirection;
  uint8_t batch_first;
  int32_t num_layers;
};

// INT32_REQUANT: per-tensor values here, per-channel ones as input 1.
struct int32_requant_layer_param {
  QY_DECLARE_FIELDS(QY_INT32_REQUANT_FIELDS)
};

// ELTWISE: per-input weights of the sum and 8-bit right shifts, eight inputs.
struct eltwise_layer_param {
  QY_DECLARE_FIELDS(QY_ELTWISE_FIELDS)
};

// ARITH_SHIFT: a shift by a constant (one input) or by input 1's values.
struct arith_shift_layer_param {
  QY_DECLARE_FIELDS(QY_ARITH_SHIFT_FIELDS)
};

// BITWISE: AND, OR or XOR with input 1 or the constant b_value.
struct bitwise_layer_param {
  QY_DECLARE_FIELDS(QY_BITWISE_FIELDS)
};

struct batchnorm_layer_param {
  QY_DECLARE_FIELDS(QY_BATCHNORM_FIELDS)
};

struct lrn_layer_param {
  QY_DECLARE_FIELDS(QY_LRN_FIELDS)
};

struct normalize_layer_param {
  QY_DECLARE_FIELDS(QY_NORMALIZE_FIELDS)
};

// SOFTMAX over begin_axis..end_axis.
struct softmax_layer_param {
  QY_DECLARE_FIELDS(QY_SOFTMAX_FIELDS)
};

struct group_norm_layer_param {
  QY_DECLARE_FIELDS(QY_GROUP_NORM_FIELDS)
};

struct biasadd_layer_param {
  QY_DECLARE_FIELDS(QY_BIASADD_FIELDS)
};

struct prelu_layer_param {
  QY_DECLARE_FIELDS(QY_PRELU_FIELDS)
};

struct glu_layer_param {
  int32_t split_dim;  // negative: counted from the end
};

struct round_layer_param {
  QY_DECLARE_FIELDS(QY_ROUND_FIELDS)
};

struct dequant_fp32_layer_param {
  QY_DECLARE_FIELDS(QY_DEQUANT_FP32_FIELDS)
};

struct dequant_int_layer_param {
  QY_DECLARE_FIELDS(QY_DEQUANT_INT_FIELDS)
};

struct fp32_requant_layer_param {
  QY_DECLARE_FIELDS(QY_FP32_REQUANT_FIELDS)
};

struct quant_div_layer_param {
  QY_DECLARE_FIELDS(QY_QUANT_DIV_FIELDS)
};

// SHAPE_UNARY: an ACTIVE on shape values keeps its code and coefficients.
struct shape_unary_layer_param {
  QY_DECLARE_FIELDS(QY_SHAPE_UNARY_FIELDS)
};

// A CPU layer's operation; the layer object owns `param` and the constants.
struct cpu_layer_param {
  QY_DECLARE_FIELDS(QY_CPU_FIELDS)
};

// CROP: elements removed at the front and at the back of n, c, h, w.
struct crop_layer_param {
  int32_t crop_offsets[4];
  int32_t reserved;  // carried with the record, not read by the crop classes
  int32_t crop_after[4];
};

// INTERP: the target shape, fixed here or read from a shape input.
struct interp_layer_param {
  QY_DECLARE_FIELDS(QY_INTERP_FIELDS)
};

// INTERLEAVE: inputs interleaved along axis in runs of step.
struct interleave_layer_param {
  QY_DECLARE_FIELDS(QY_INTERLEAVE_FIELDS)
};

struct reverse_layer_param {
  QY_DECLARE_FIELDS(QY_REVERSE_FIELDS)
};

// SHUFFLECHANNEL: channels regrouped as (group, C / group) -> (C / group, group).
struct shufflechannel_layer_param {
  QY_DECLARE_FIELDS(QY_SHUFFLECHANNEL_FIELDS)
};

// UNFOLD: windows of size elements taken every step along axis.
struct unfold_layer_param {
  QY_DECLARE_FIELDS(QY_UNFOLD_FIELDS)
};

// TRIANGULARIZE: the upper (or lower) triangle from the diagonal on.
struct triangularize_layer_param {
  QY_DECLARE_FIELDS(QY_TRIANGULARIZE_FIELDS)
};

// MATRIX_BAND_PART: diagonals kept below and above the main one (-1: all).
struct matrix_band_part_layer_param {
  QY_DECLARE_FIELDS(QY_MATRIX_BAND_PART_FIELDS)
};

// STRIDECALC: a binary operation whose operands and result are read and
// written with their own strides from an offset.
struct stridecalc_layer_param {
  QY_DECLARE_FIELDS(QY_STRIDECALC_FIELDS)
};

// Image to sequence (layer type 151): patches of a 4-dimension input as rows.
struct topk_layer_param {
  QY_DECLARE_FIELDS(QY_TOPK_FIELDS)
};

struct cumsum_layer_param {
  QY_DECLARE_FIELDS(QY_CUMSUM_FIELDS)
};

// SORT_PER_DIM: output 0 the indices, output 1 the values unless is_argsort.
struct sort_per_dim_layer_param {
  QY_DECLARE_FIELDS(QY_SORT_PER_DIM_FIELDS)
};

struct index_select_layer_param {
  QY_DECLARE_FIELDS(QY_INDEX_SELECT_FIELDS)
};

// SHAPE_PACK: joins shape tensors along `axis` (the concat axis word).
struct shape_pack_layer_param {
  QY_DECLARE_FIELDS(QY_SHAPE_PACK_FIELDS)
};

// SHAPE_REORDER: output element i is input element order[i].
struct shape_reorder_layer_param {
  QY_DECLARE_FIELDS(QY_SHAPE_REORDER_FIELDS)
};

struct chshift_layer_param {
  QY_DECLARE_FIELDS(QY_CHSHIFT_FIELDS)
};

// SHIFT: an arithmetic shift by one value, or per channel by input 1.
struct shift_layer_param {
  QY_DECLARE_FIELDS(QY_SHIFT_FIELDS)
};

// WHERE: the indices of the non-zero elements.
struct where_layer_param {
  QY_DECLARE_FIELDS(QY_WHERE_FIELDS)
};

// MASKED_SELECT: the bytes and store modes are filled in at deployment.
struct masked_select_layer_param {
  QY_DECLARE_FIELDS(QY_MASKED_SELECT_FIELDS)
};

struct masked_fill_layer_param {
  QY_DECLARE_FIELDS(QY_MASKED_FILL_FIELDS)
};

struct roipooling_layer_param {
  QY_DECLARE_FIELDS(QY_ROIPOOLING_FIELDS)
};

// PSROIPOOLING: pooled_h and pooled_w both hold the group size.
struct psroipooling_layer_param {
  QY_DECLARE_FIELDS(QY_PSROIPOOLING_FIELDS)
};

// RPN: region proposals; words 8-15 are not used by the builder.
struct rpn_layer_param {
  QY_DECLARE_FIELDS(QY_RPN_FIELDS)
};

// ---- control flow, tensor arrays, detection and shape padding

// TENSOR_ARRAY: the element description of a dynamic array.
struct tensor_array_layer_param {
  QY_DECLARE_FIELDS(QY_TENSOR_ARRAY_FIELDS)
};

// TA_WRITE, TA_SCATTER and TA_SPLIT: the word marks a writing operation.
struct ta_write_layer_param {
  int32_t writes;
};

// ENTER: the frame's constant flag, 0 or 1.
struct enter_layer_param {
  int32_t is_constant;
};

// SEQUENCE_GEN: DTYPE_FP32 output when set, DTYPE_INT32 otherwise.
struct sequence_gen_layer_param {
  QY_DECLARE_FIELDS(QY_SEQUENCE_GEN_FIELDS)
};

struct temporal_shift_layer_param {
  QY_DECLARE_FIELDS(QY_TEMPORAL_SHIFT_FIELDS)
};

// REF_PAD: the paddings come from the second input.
struct ref_pad_layer_param {
  float pad_val;
  int32_t pad_mode;
};

struct priorbox_layer_param {
  QY_DECLARE_FIELDS(QY_PRIORBOX_FIELDS)
};

struct multiregion_layer_param {
  QY_DECLARE_FIELDS(QY_MULTIREGION_FIELDS)
};

struct yolo_layer_param {
  QY_DECLARE_FIELDS(QY_YOLO_FIELDS)
};

struct ssd_detect_out_layer_param {
  QY_DECLARE_FIELDS(QY_SSD_DETECT_OUT_FIELDS)
};

// Layer type 151 (IM2SEQUENCE): the sliding window of a sequence model.
struct im2sequence_layer_param_t {
  int32_t kernel_h;
  int32_t kernel_w;
  int32_t pad_up;
  int32_t pad_left;
  int32_t pad_down;
  int32_t pad_right;
  int32_t stride_h;
  int32_t stride_w;
  int32_t trailing[2];  // output strides: the builder's last argument pair
};

struct yolov3_detect_out_layer_param {
  QY_DECLARE_FIELDS(QY_YOLOV3_DETECT_OUT_FIELDS)
};

struct nms_layer_param {
  QY_DECLARE_FIELDS(QY_NMS_FIELDS)
};

// WHERE_SQUEEZE_GATHER: leads like multi_masked_select_layer_param; the
// first input_num entries of the two arrays describe the data inputs.
struct where_squeeze_gather_layer_param {
  QY_DECLARE_FIELDS(QY_WHERE_SQUEEZE_GATHER_FIELDS)
};

// MULTI_MASKED_SELECT: one mask over several data inputs. Entries 0 to
// multi_num of the two arrays describe the inputs (the mask last); the
// bytes and store modes are filled in at deployment.
struct multi_masked_select_layer_param {
  QY_DECLARE_FIELDS(QY_MULTI_MASKED_SELECT_FIELDS)
};

struct roialign_layer_param {
  QY_DECLARE_FIELDS(QY_ROIALIGN_FIELDS)
};

struct grid_sample_layer_param {
  QY_DECLARE_FIELDS(QY_GRID_SAMPLE_FIELDS)
};

struct index_put_layer_param {
  QY_DECLARE_FIELDS(QY_INDEX_PUT_FIELDS)
};

struct embedding_bag_layer_param {
  int32_t values[3];  // the three fields of the CPU record, in order
};

constexpr size_t kLayerParamUnionSize = 200;

union layer_param_u_t {
  conv_layer_param conv_param;
  deconv_layer_param deconv_param;
  pool_layer_param pool_param;
  split_tf_layer_param_t split_tf_layer_param;
  binary_shift_layer_param binary_shift_param;
  concat_layer_param concat_param;
  active_layer_param active_param;
  select_layer_param select_param;
  eltwise_binary_layer_param eltwise_binary_param;
  eltwise_binary_layer_param broadcast_binary_param;
  const_binary_layer_param const_binary_param;
  dtype_convert_layer_param dtype_convert_param;
  arg_layer_param arg_param;
  cpu_layer_param cpu_param;
  axes_slice_layer_param_t axes_slice_param;
  reshape_layer_param reshape_param;
  slice_layer_param slice_param;
  stride_slice_layer_param stride_slice_param;
  expand_dim_layer_param expand_dim_param;
  squeeze_dim_layer_param squeeze_dim_param;
  batch2space_layer_param batch2space_param;
  space2batch_layer_param space2batch_param;
  batch_matmul_layer_param batch_matmul_param;
  constant_fill_layer_param constant_fill_param;
  depth2space_layer_param depth2space_param;
  broadcast_like_layer_param broadcast_like_param;
  expand_layer_param expand_param;
  tile_layer_param tile_param;
  shape_tile_layer_param shape_tile_param;
  transpose_layer_param transpose_param;
  simple_crop_layer_param simple_crop_param;
  reduce_layer_param reduce_param;
  reduce_full_layer_param reduce_full_param;
  shape_reduce_layer_param shape_reduce_param;
  shape_cast_layer_param shape_cast_param;
  shape_op_layer_param shape_op_param;
  embedding_layer_param embedding_param;
  conv3d_layer_param conv3d_param;
  deconv3d_layer_param deconv3d_param;
  deform_conv_layer_param deform_conv_param;
  fc_layer_param fc_param;
  pad_layer_param pad_param;
  pad3d_layer_param pad3d_param;
  permute_layer_param permute_param;
  reorg_layer_param reorg_param;
  reduction_layer_param reduction_param;
  slicelike_layer_param slicelike_param;
  pool3d_layer_param pool3d_param;
  adaptivepooling_layer_param adaptivepooling_param;
  scale_layer_param scale_param;
  lstm_layer_param lstm_param;
  pytorch_lstm_layer_param pytorch_lstm_param;
  int32_requant_layer_param int32_requant_param;
  eltwise_layer_param eltwise_param;
  arith_shift_layer_param arith_shift_param;
  bitwise_layer_param bitwise_param;
  batchnorm_layer_param batchnorm_param;
  biasadd_layer_param biasadd_param;
  prelu_layer_param prelu_param;
  glu_layer_param glu_param;
  round_layer_param round_param;
  dequant_fp32_layer_param dequant_fp32_param;
  dequant_int_layer_param dequant_int_param;
  fp32_requant_layer_param fp32_requant_param;
  quant_div_layer_param quant_div_param;
  shape_unary_layer_param shape_unary_param;
  // Keeps the union's size fixed as the per-kind records are added.
  uint8_t raw[kLayerParamUnionSize];
  crop_layer_param crop_param;
  interp_layer_param interp_param;
  interleave_layer_param interleave_param;
  reverse_layer_param reverse_param;
  chshift_layer_param chshift_param;
  shift_layer_param shift_param;
  pooltf_layer_param pooltf_param;
  upsample_layer_param upsample_param;
  upsamplemask_layer_param upsamplemask_param;
  lrn_layer_param lrn_param;
  normalize_layer_param normalize_param;
  softmax_layer_param softmax_param;
  group_norm_layer_param group_norm_param;
  topk_layer_param topk_param;
  cumsum_layer_param cumsum_param;
  sort_per_dim_layer_param sort_per_dim_param;
  index_select_layer_param index_select_param;
  shape_pack_layer_param shape_pack_param;
  shape_reorder_layer_param shape_reorder_param;
  tensor_array_layer_param tensor_array_param;
  ta_write_layer_param ta_write_param;
  enter_layer_param enter_param;
  sequence_gen_layer_param sequence_gen_param;
  temporal_shift_layer_param temporal_shift_param;
  ref_pad_layer_param ref_pad_param;
  priorbox_layer_param priorbox_param;
  multiregion_layer_param multiregion_param;
  yolo_layer_param yolo_param;
  ssd_detect_out_layer_param ssd_detect_out_param;
  yolov3_detect_out_layer_param yolov3_detect_out_param;
  nms_layer_param nms_param;
  eltwise_binary_layer_param eltwise_binary_ex_param;  // ends with a zero trailing int
  where_layer_param where_param;
  masked_select_layer_param masked_select_param;
  masked_fill_layer_param masked_fill_param;
  roipooling_layer_param roipooling_param;
  psroipooling_layer_param psroipooling_param;
  rpn_layer_param rpn_param;
  shufflechannel_layer_param shufflechannel_param;
  unfold_layer_param unfold_param;
  triangularize_layer_param triangularize_param;
  matrix_band_part_layer_param matrix_band_part_param;
  stridecalc_layer_param stridecalc_param;
  im2sequence_layer_param_t im2sequence_param;
  where_squeeze_gather_layer_param where_squeeze_gather_param;
  multi_masked_select_layer_param multi_masked_select_param;
  roialign_layer_param roialign_param;
  grid_sample_layer_param grid_sample_param;
  index_put_layer_param index_put_param;
  embedding_bag_layer_param embedding_bag_param;
};
static_assert(sizeof(layer_param_u_t) == kLayerParamUnionSize, "no record exceeds 200 bytes");
// Offsets the layer kernels and the record dump rely on.
static_assert(offsetof(pytorch_lstm_layer_param, num_layers) == 4,
              "pytorch_lstm_layer_param layout");
// The records made from field tables have their offsets locked in a test
// (layer_record_layout_test.cpp), so that a field added at a table's end
// touches that row alone.
static_assert(offsetof(shape_reduce_layer_param, axis_list) ==
                  offsetof(reduce_full_layer_param, axis_list),
              "reduce records share their leading fields");
static_assert(offsetof(crop_layer_param, crop_after) == 20, "crop_layer_param layout");
static_assert(offsetof(im2sequence_layer_param_t, stride_h) == 24 &&
                  sizeof(im2sequence_layer_param_t) == 40,
              "im2sequence_layer_param_t layout");

// The description of one layer. Copying copies every byte.
struct layer_param {
  layer_param() { init(); }
  explicit layer_param(qycompiler::layer_type t) {
    init();
    layer_type = t;
  }

  // Every byte zero, then the three device addresses all bits one (none).
  void init();

  uint8_t result_add;
  uint8_t if_relu;
  float relu_upper_limit;  // 0 or below: no clamp
  int32_t if_scale;
  int32_t if_scale_bias;
  int32_t if_batchnorm;
  qycompiler::layer_type layer_type;
  uint8_t inplace_flag;
  uint8_t imm_buffer_flag;
  uint8_t if_mulshift;
  int32_t mul_val;
  int32_t rshift_num;
  int16_t reserved_i16;  // carried with the record, not interpreted here
  uint8_t reserved_u8;   // likewise
  uint64_t global_buffer_size;
  uint64_t global_buffer_addr;  // all bits one: none
  uint64_t global_buffer_size2;
  uint64_t global_buffer_addr2;  // all bits one: none
  uint64_t arm_reserved_addr;    // all bits one: none
  uint8_t qylang_flag;           // added while the graph-language flag was set
  layer_param_u_t layer_param_u;
};

static_assert(std::is_trivially_copyable<layer_param>::value, "layer_param is copied bytewise");
static_assert(std::is_standard_layout<layer_param>::value, "layer_param is read by offset");
static_assert(offsetof(layer_param, relu_upper_limit) == 4 &&
                  offsetof(layer_param, layer_type) == 20 &&
                  offsetof(layer_param, inplace_flag) == 24 &&
                  offsetof(layer_param, mul_val) == 28 && offsetof(layer_param, rshift_num) == 32 &&
                  offsetof(layer_param, reserved_i16) == 36 &&
                  offsetof(layer_param, reserved_u8) == 38 &&
                  offsetof(layer_param, global_buffer_size) == 40 &&
                  offsetof(layer_param, arm_reserved_addr) == 72 &&
                  offsetof(layer_param, qylang_flag) == 80 &&
                  offsetof(layer_param, layer_param_u) == 88 && sizeof(layer_param) == 288,
              "layer_param layout");

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYER_PARAMS_H_
