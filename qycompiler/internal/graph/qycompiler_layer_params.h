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
  int32_t s0_is_const;  // non-zero: the true value is s0_value, not an input
  float s0_value;
  int32_t s1_is_const;
  float s1_value;
  int32_t scalea;
  int32_t nshifta;
  int32_t scaleb;
  int32_t nshiftb;
};

// ELTWISE_BINARY and BROADCAST_BINARY share this layout.
struct eltwise_binary_layer_param {
  int32_t binary_op;
  int32_t a_is_coeff;
  int32_t b_is_coeff;
  int32_t bottom_scale[2];
  int32_t rshift_num[2];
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
struct pad_layer_param {
  int32_t paddings[4][2];
  float pad_val;
  int32_t pad_mode;
};

struct pad3d_layer_param {
  int32_t paddings[5][2];
  float pad_val;
  int32_t pad_mode;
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
  int32_t op_type;     // CPU_LAYER_TYPE_T
  void* param;         // byte copy of the operation's parameter record
  int32_t param_size;  // bytes at param
  int32_t cpu_const_num;
  const_tensor_t* cpu_const;  // cpu_const_num constant inputs, counted at deployment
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
  int32_t op_code;
  int32_t offset[8];
  int32_t a_stride[8];
  int32_t b_stride[8];
  int32_t a_is_const;
  int32_t b_is_const;
  float const_val;
  int32_t const_dtype;  // DATA_TYPE_T of the constant
  int32_t a_has_data;   // non-zero: input 0 is a constant holding the operand
  int32_t b_has_data;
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
  float min_sizes[8];
  int32_t min_num;
  float max_sizes[8];
  int32_t max_num;
  float aspect_ratios[8];
  int32_t ar_num;
  float variance[8];
  int32_t var_num;
  int32_t num_priors;
  int32_t img_w;
  int32_t img_h;
  float step_w;
  float step_h;
  float offset;
  float thTop;
  int32_t bottom_0_width;
  int32_t bottom_0_height;
  int32_t bottom_1_width;
  int32_t bottom_1_height;
  int32_t dim;
  uint8_t has_dim;
  uint8_t flip;
  uint8_t clip;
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
static_assert(offsetof(conv_layer_param, stride_w) == 40 &&
                  offsetof(conv_layer_param, out_dtype) == 96 &&
                  offsetof(conv_layer_param, have_bias) == 100 &&
                  offsetof(conv_layer_param, is_tf_same_pad) == 102 &&
                  offsetof(conv_layer_param, requant_round_mode) == 104,
              "conv_layer_param layout");
static_assert(offsetof(deconv_layer_param, output_padding_w) == 52 &&
                  offsetof(deconv_layer_param, have_bias) == 57,
              "deconv_layer_param layout");
static_assert(offsetof(conv3d_layer_param, method) == 64 &&
                  offsetof(conv3d_layer_param, rshift_num) == 76 &&
                  offsetof(conv3d_layer_param, have_bias) == 80,
              "conv3d_layer_param layout");
static_assert(offsetof(deconv3d_layer_param, rshift_num) == 84 &&
                  offsetof(deconv3d_layer_param, have_bias) == 88,
              "deconv3d_layer_param layout");
static_assert(offsetof(deform_conv_layer_param, groups) == 4 &&
                  offsetof(deform_conv_layer_param, trailing) == 52,
              "deform_conv_layer_param layout");
static_assert(offsetof(fc_layer_param, active_layer_type) == 4 &&
                  offsetof(fc_layer_param, out_zero_point) == 44 &&
                  offsetof(fc_layer_param, fp_scale) == 48 &&
                  offsetof(fc_layer_param, offset_val) == 76,
              "fc_layer_param layout");
static_assert(offsetof(pad_layer_param, pad_val) == 32 &&
                  offsetof(pad3d_layer_param, pad_val) == 40,
              "pad records layout");
static_assert(offsetof(pool_layer_param, is_avg_pool) == 32 &&
                  offsetof(pool_layer_param, out_ceil_mode) == 36 &&
                  offsetof(pool_layer_param, out_dtype) == 52 &&
                  offsetof(pool_layer_param, dw) == 60 &&
                  offsetof(pool_layer_param, quant_flag) == 68 &&
                  offsetof(pool_layer_param, round_mode) == 80 && sizeof(pool_layer_param) == 84,
              "pool_layer_param layout");
static_assert(offsetof(pool3d_layer_param, is_avg_pool) == 48 &&
                  offsetof(pool3d_layer_param, out_ceil_mode) == 52 &&
                  offsetof(pool3d_layer_param, quant_offset) == 68 &&
                  offsetof(pool3d_layer_param, round_mode) == 72,
              "pool3d_layer_param layout");
static_assert(offsetof(adaptivepooling_layer_param, pooled_h) == 4, "pooled_h is the second int");
static_assert(offsetof(pooltf_layer_param, is_global_pool) == 17 &&
                  offsetof(pooltf_layer_param, up_pad_h) == 20 && sizeof(pooltf_layer_param) == 36,
              "pooltf_layer_param layout");
static_assert(offsetof(lrn_layer_param, shift_fix8b) == 24 &&
                  offsetof(normalize_layer_param, channel_shared) == 9 &&
                  offsetof(softmax_layer_param, log) == 12 &&
                  offsetof(softmax_layer_param, caller_value) == 20 &&
                  offsetof(group_norm_layer_param, eps) == 8,
              "normalisation records layout");
static_assert(offsetof(topk_layer_param, descending) == 8 &&
                  offsetof(sort_per_dim_layer_param, is_argsort) == 6 &&
                  offsetof(index_select_layer_param, index_num) == 8,
              "sorting and lookup records layout");
static_assert(offsetof(scale_layer_param, coeff_merged) == 16 &&
                  offsetof(lstm_layer_param, expose_hidden) == 28 &&
                  offsetof(pytorch_lstm_layer_param, num_layers) == 4 &&
                  offsetof(int32_requant_layer_param, shift_value) == 4 &&
                  offsetof(int32_requant_layer_param, mode) == 24,
              "scale, LSTM and requantisation records layout");
static_assert(offsetof(scale_layer_param, scale_dtype) == 20 &&
                  offsetof(int32_requant_layer_param, round_mode) == 28 &&
                  offsetof(eltwise_layer_param, op_code) == 32 &&
                  sizeof(eltwise_layer_param) == 68 && sizeof(arith_shift_layer_param) == 28 &&
                  offsetof(batchnorm_layer_param, scale_axis_num) == 20 &&
                  offsetof(prelu_layer_param, rshift_bit) == 8 &&
                  offsetof(dequant_int_layer_param, round_mode) == 32 &&
                  offsetof(fp32_requant_layer_param, round_mode) == 24 &&
                  offsetof(shape_unary_layer_param, coeffs) == 4,
              "element-wise, shift, normalisation and quantisation records layout");

static_assert(offsetof(conv_layer_param, use_winograd) == 44, "use_winograd is the 12th int");
static_assert(offsetof(batch_matmul_layer_param, L_zp_const_val) == 8 &&
                  offsetof(batch_matmul_layer_param, requant_mode) == 16 &&
                  offsetof(batch_matmul_layer_param, shift_val) == 24 &&
                  offsetof(batch_matmul_layer_param, offset_val) == 28,
              "batch_matmul_layer_param layout");
static_assert(offsetof(reduce_full_layer_param, out_dtype) == 52 &&
                  offsetof(shape_reduce_layer_param, axis_list) ==
                      offsetof(reduce_full_layer_param, axis_list),
              "reduce records share their leading fields");
static_assert(offsetof(crop_layer_param, crop_after) == 20 &&
                  offsetof(interp_layer_param, shape) == 8 &&
                  offsetof(interp_layer_param, platform_sp) == 56,
              "crop and interp records layout");
static_assert(offsetof(scale_layer_param, caller_value) == 32 &&
                  offsetof(binary_shift_layer_param, round_mode) == 32 &&
                  offsetof(binary_shift_layer_param, flag) == 36 &&
                  offsetof(masked_select_layer_param, bcast_from_begin) == 32 &&
                  offsetof(multi_masked_select_layer_param, mask_dtype_bytes) == 64 &&
                  offsetof(multi_masked_select_layer_param, bcast_from_begin) == 88 &&
                  offsetof(multi_masked_select_layer_param, multi_num) == 92 &&
                  sizeof(multi_masked_select_layer_param) == 96 &&
                  offsetof(where_squeeze_gather_layer_param, bcast_from_begin) == 88 &&
                  offsetof(where_squeeze_gather_layer_param, input_num) == 92 &&
                  sizeof(where_squeeze_gather_layer_param) == 128 &&
                  offsetof(psroipooling_layer_param, roi_num) == 24 &&
                  offsetof(rpn_layer_param, scales_num_) == 64 &&
                  offsetof(rpn_layer_param, ratios_) == 92 &&
                  offsetof(rpn_layer_param, score_out_flag_) == 116 &&
                  sizeof(rpn_layer_param) == 120,
              "selection, ROI and proposal records layout");
static_assert(sizeof(stride_slice_layer_param) == 120 &&
                  offsetof(stride_slice_layer_param, shrink_axis_mask) == 108,
              "stride_slice_layer_param layout");
static_assert(sizeof(tensor_array_layer_param) == 52 && sizeof(priorbox_layer_param) == 196 &&
                  offsetof(priorbox_layer_param, num_priors) == 144 &&
                  offsetof(priorbox_layer_param, has_dim) == 192 &&
                  offsetof(ssd_detect_out_layer_param, top_k) == 36 &&
                  offsetof(yolov3_detect_out_layer_param, bias) == 28 &&
                  sizeof(yolov3_detect_out_layer_param) == 160,
              "control-flow and detection records layout");
static_assert(offsetof(unfold_layer_param, step) == 8 &&
                  offsetof(triangularize_layer_param, diagonal) == 4 &&
                  offsetof(matrix_band_part_layer_param, upper) == 4 &&
                  offsetof(stridecalc_layer_param, a_stride) == 36 &&
                  offsetof(stridecalc_layer_param, b_stride) == 68 &&
                  offsetof(stridecalc_layer_param, const_val) == 108 &&
                  offsetof(stridecalc_layer_param, b_has_data) == 120 &&
                  sizeof(stridecalc_layer_param) == 124 &&
                  offsetof(im2sequence_layer_param_t, stride_h) == 24 &&
                  sizeof(im2sequence_layer_param_t) == 40 &&
                  offsetof(expand_layer_param, output_dim) == 36 &&
                  offsetof(tile_layer_param, tile_coeff) == 8 &&
                  offsetof(space2batch_layer_param, pad_sizes) == 16 &&
                  offsetof(batch2space_layer_param, crop_sizes) == 16 &&
                  offsetof(axes_slice_layer_param_t, axis_num) == 32,
              "rearrangement records layout");

// The records made from the field tables keep the layout they had when each
// field was written out by hand: size, alignment and every offset.
static_assert(sizeof(conv_layer_param) == 108 && alignof(conv_layer_param) == 4 &&
                  offsetof(conv_layer_param, geometry) == 0 &&
                  offsetof(conv_layer_param, groups) == 0 && offsetof(conv_layer_param, kh) == 4 &&
                  offsetof(conv_layer_param, kw) == 8 && offsetof(conv_layer_param, dh) == 12 &&
                  offsetof(conv_layer_param, dw) == 16 && offsetof(conv_layer_param, pad_h) == 20 &&
                  offsetof(conv_layer_param, pad_h_after) == 24 &&
                  offsetof(conv_layer_param, pad_w) == 28 &&
                  offsetof(conv_layer_param, pad_w_after) == 32 &&
                  offsetof(conv_layer_param, stride_h) == 36 &&
                  offsetof(conv_layer_param, stride_w) == 40 &&
                  offsetof(conv_layer_param, use_winograd) == 44 &&
                  offsetof(conv_layer_param, rshift_num) == 48 &&
                  offsetof(conv_layer_param, merge_weight_bias) == 52 &&
                  offsetof(conv_layer_param, bias_sign) == 56 &&
                  offsetof(conv_layer_param, weight_is_tensor) == 60 &&
                  offsetof(conv_layer_param, scale_axis) == 64 &&
                  offsetof(conv_layer_param, scale_axis_num) == 68 &&
                  offsetof(conv_layer_param, use_3ic_optimize) == 72 &&
                  offsetof(conv_layer_param, is_asym) == 76 &&
                  offsetof(conv_layer_param, kzp_is_const) == 80 &&
                  offsetof(conv_layer_param, kzp_value) == 84 &&
                  offsetof(conv_layer_param, ipad_is_const) == 88 &&
                  offsetof(conv_layer_param, ipad_value) == 92 &&
                  offsetof(conv_layer_param, out_dtype) == 96 &&
                  offsetof(conv_layer_param, have_bias) == 100 &&
                  offsetof(conv_layer_param, requant_merged) == 101 &&
                  offsetof(conv_layer_param, is_tf_same_pad) == 102 &&
                  offsetof(conv_layer_param, requant_round_mode) == 104,
              "conv_layer_param keeps its layout");
static_assert(sizeof(deconv_layer_param) == 76 && alignof(deconv_layer_param) == 4 &&
                  offsetof(deconv_layer_param, groups) == 0 &&
                  offsetof(deconv_layer_param, kh) == 4 && offsetof(deconv_layer_param, kw) == 8 &&
                  offsetof(deconv_layer_param, dh) == 12 &&
                  offsetof(deconv_layer_param, dw) == 16 &&
                  offsetof(deconv_layer_param, pad_h) == 20 &&
                  offsetof(deconv_layer_param, pad_h_after) == 24 &&
                  offsetof(deconv_layer_param, pad_w) == 28 &&
                  offsetof(deconv_layer_param, pad_w_after) == 32 &&
                  offsetof(deconv_layer_param, stride_h) == 36 &&
                  offsetof(deconv_layer_param, stride_w) == 40 &&
                  offsetof(deconv_layer_param, rshift_num) == 44 &&
                  offsetof(deconv_layer_param, output_padding_h) == 48 &&
                  offsetof(deconv_layer_param, output_padding_w) == 52 &&
                  offsetof(deconv_layer_param, is_asym) == 56 &&
                  offsetof(deconv_layer_param, have_bias) == 57 &&
                  offsetof(deconv_layer_param, kzp_is_const) == 58 &&
                  offsetof(deconv_layer_param, pad_insert_is_const) == 59 &&
                  offsetof(deconv_layer_param, kzp_value) == 60 &&
                  offsetof(deconv_layer_param, insert_value) == 64 &&
                  offsetof(deconv_layer_param, pad_value) == 68 &&
                  offsetof(deconv_layer_param, output_dtype) == 72,
              "deconv_layer_param keeps its layout");
static_assert(
    sizeof(pool_layer_param) == 84 && alignof(pool_layer_param) == 4 &&
        offsetof(pool_layer_param, kh) == 0 && offsetof(pool_layer_param, kw) == 4 &&
        offsetof(pool_layer_param, pad_h) == 8 && offsetof(pool_layer_param, pad_h_after) == 12 &&
        offsetof(pool_layer_param, pad_w) == 16 && offsetof(pool_layer_param, pad_w_after) == 20 &&
        offsetof(pool_layer_param, stride_h) == 24 && offsetof(pool_layer_param, stride_w) == 28 &&
        offsetof(pool_layer_param, is_avg_pool) == 32 &&
        offsetof(pool_layer_param, avg_pooling_mode) == 33 &&
        offsetof(pool_layer_param, is_global_pool) == 34 &&
        offsetof(pool_layer_param, out_ceil_mode) == 36 &&
        offsetof(pool_layer_param, scale) == 40 && offsetof(pool_layer_param, rshift) == 44 &&
        offsetof(pool_layer_param, rshift_mode) == 48 &&
        offsetof(pool_layer_param, out_dtype) == 52 && offsetof(pool_layer_param, dh) == 56 &&
        offsetof(pool_layer_param, dw) == 60 && offsetof(pool_layer_param, quant_mode) == 64 &&
        offsetof(pool_layer_param, quant_flag) == 68 &&
        offsetof(pool_layer_param, quant_scale) == 72 &&
        offsetof(pool_layer_param, quant_offset) == 76 &&
        offsetof(pool_layer_param, round_mode) == 80,
    "pool_layer_param keeps its layout");
static_assert(sizeof(pool3d_layer_param) == 76 && alignof(pool3d_layer_param) == 4 &&
                  offsetof(pool3d_layer_param, kt) == 0 && offsetof(pool3d_layer_param, kh) == 4 &&
                  offsetof(pool3d_layer_param, kw) == 8 &&
                  offsetof(pool3d_layer_param, pad_t) == 12 &&
                  offsetof(pool3d_layer_param, pad_t_after) == 16 &&
                  offsetof(pool3d_layer_param, pad_h) == 20 &&
                  offsetof(pool3d_layer_param, pad_h_after) == 24 &&
                  offsetof(pool3d_layer_param, pad_w) == 28 &&
                  offsetof(pool3d_layer_param, pad_w_after) == 32 &&
                  offsetof(pool3d_layer_param, stride_t) == 36 &&
                  offsetof(pool3d_layer_param, stride_h) == 40 &&
                  offsetof(pool3d_layer_param, stride_w) == 44 &&
                  offsetof(pool3d_layer_param, is_avg_pool) == 48 &&
                  offsetof(pool3d_layer_param, avg_pooling_mode) == 49 &&
                  offsetof(pool3d_layer_param, is_global_pool) == 50 &&
                  offsetof(pool3d_layer_param, out_ceil_mode) == 52 &&
                  offsetof(pool3d_layer_param, quant_mode) == 56 &&
                  offsetof(pool3d_layer_param, quant_flag) == 60 &&
                  offsetof(pool3d_layer_param, quant_scale) == 64 &&
                  offsetof(pool3d_layer_param, quant_offset) == 68 &&
                  offsetof(pool3d_layer_param, round_mode) == 72,
              "pool3d_layer_param keeps its layout");
static_assert(sizeof(concat_layer_param) == 4 && alignof(concat_layer_param) == 4 &&
                  offsetof(concat_layer_param, concat_axis) == 0,
              "concat_layer_param keeps its layout");
static_assert(sizeof(active_layer_param) == 44 && alignof(active_layer_param) == 4 &&
                  offsetof(active_layer_param, active_type) == 0 &&
                  offsetof(active_layer_param, input_scale_back2float) == 4 &&
                  offsetof(active_layer_param, output_scale_back2float) == 8 &&
                  offsetof(active_layer_param, coeffs) == 12,
              "active_layer_param keeps its layout");
static_assert(sizeof(reshape_layer_param) == 40 && alignof(reshape_layer_param) == 4 &&
                  offsetof(reshape_layer_param, new_shape_size) == 0 &&
                  offsetof(reshape_layer_param, new_shape) == 4 &&
                  offsetof(reshape_layer_param, reserved) == 36,
              "reshape_layer_param keeps its layout");
static_assert(sizeof(conv3d_layer_param) == 92 && alignof(conv3d_layer_param) == 4 &&
                  offsetof(conv3d_layer_param, groups) == 0 &&
                  offsetof(conv3d_layer_param, kt) == 4 && offsetof(conv3d_layer_param, kh) == 8 &&
                  offsetof(conv3d_layer_param, kw) == 12 &&
                  offsetof(conv3d_layer_param, dt) == 16 &&
                  offsetof(conv3d_layer_param, dh) == 20 &&
                  offsetof(conv3d_layer_param, dw) == 24 &&
                  offsetof(conv3d_layer_param, pad_t) == 28 &&
                  offsetof(conv3d_layer_param, pad_t_after) == 32 &&
                  offsetof(conv3d_layer_param, pad_h) == 36 &&
                  offsetof(conv3d_layer_param, pad_h_after) == 40 &&
                  offsetof(conv3d_layer_param, pad_w) == 44 &&
                  offsetof(conv3d_layer_param, pad_w_after) == 48 &&
                  offsetof(conv3d_layer_param, stride_t) == 52 &&
                  offsetof(conv3d_layer_param, stride_h) == 56 &&
                  offsetof(conv3d_layer_param, stride_w) == 60 &&
                  offsetof(conv3d_layer_param, method) == 64 &&
                  offsetof(conv3d_layer_param, scale_axis) == 68 &&
                  offsetof(conv3d_layer_param, scale_axis_num) == 72 &&
                  offsetof(conv3d_layer_param, rshift_num) == 76 &&
                  offsetof(conv3d_layer_param, have_bias) == 80 &&
                  offsetof(conv3d_layer_param, kzp_is_const) == 81 &&
                  offsetof(conv3d_layer_param, pad_is_const) == 82 &&
                  offsetof(conv3d_layer_param, kzp_value) == 84 &&
                  offsetof(conv3d_layer_param, pad_value) == 88,
              "conv3d_layer_param keeps its layout");
static_assert(
    sizeof(deconv3d_layer_param) == 104 && alignof(deconv3d_layer_param) == 4 &&
        offsetof(deconv3d_layer_param, groups) == 0 && offsetof(deconv3d_layer_param, kt) == 4 &&
        offsetof(deconv3d_layer_param, kh) == 8 && offsetof(deconv3d_layer_param, kw) == 12 &&
        offsetof(deconv3d_layer_param, dt) == 16 && offsetof(deconv3d_layer_param, dh) == 20 &&
        offsetof(deconv3d_layer_param, dw) == 24 && offsetof(deconv3d_layer_param, pad_t) == 28 &&
        offsetof(deconv3d_layer_param, pad_t_after) == 32 &&
        offsetof(deconv3d_layer_param, pad_h) == 36 &&
        offsetof(deconv3d_layer_param, pad_h_after) == 40 &&
        offsetof(deconv3d_layer_param, pad_w) == 44 &&
        offsetof(deconv3d_layer_param, pad_w_after) == 48 &&
        offsetof(deconv3d_layer_param, stride_t) == 52 &&
        offsetof(deconv3d_layer_param, stride_h) == 56 &&
        offsetof(deconv3d_layer_param, stride_w) == 60 &&
        offsetof(deconv3d_layer_param, output_pad_t) == 64 &&
        offsetof(deconv3d_layer_param, output_pad_h) == 68 &&
        offsetof(deconv3d_layer_param, output_pad_w) == 72 &&
        offsetof(deconv3d_layer_param, scale_axis) == 76 &&
        offsetof(deconv3d_layer_param, scale_axis_num) == 80 &&
        offsetof(deconv3d_layer_param, rshift_num) == 84 &&
        offsetof(deconv3d_layer_param, have_bias) == 88 &&
        offsetof(deconv3d_layer_param, kzp_is_const) == 89 &&
        offsetof(deconv3d_layer_param, pad_insert_is_const) == 90 &&
        offsetof(deconv3d_layer_param, kzp_value) == 92 &&
        offsetof(deconv3d_layer_param, insert_value) == 96 &&
        offsetof(deconv3d_layer_param, pad_value) == 100,
    "deconv3d_layer_param keeps its layout");
static_assert(
    sizeof(fc_layer_param) == 84 && alignof(fc_layer_param) == 4 &&
        offsetof(fc_layer_param, transpose) == 0 && offsetof(fc_layer_param, have_bias) == 1 &&
        offsetof(fc_layer_param, if_activated) == 2 &&
        offsetof(fc_layer_param, active_layer_type) == 4 &&
        offsetof(fc_layer_param, channel_shared) == 8 &&
        offsetof(fc_layer_param, shared_slope) == 12 &&
        offsetof(fc_layer_param, rshift_num) == 16 &&
        offsetof(fc_layer_param, weight_is_datatensor) == 20 &&
        offsetof(fc_layer_param, perchannel) == 24 && offsetof(fc_layer_param, scale) == 28 &&
        offsetof(fc_layer_param, asymmetric) == 32 &&
        offsetof(fc_layer_param, left_zero_point) == 36 &&
        offsetof(fc_layer_param, right_zero_point) == 40 &&
        offsetof(fc_layer_param, out_zero_point) == 44 &&
        offsetof(fc_layer_param, fp_scale) == 48 && offsetof(fc_layer_param, out_dtype) == 52 &&
        offsetof(fc_layer_param, kzp_is_const) == 56 && offsetof(fc_layer_param, kzp_value) == 60 &&
        offsetof(fc_layer_param, requant_mode) == 64 && offsetof(fc_layer_param, mul_val) == 68 &&
        offsetof(fc_layer_param, shift_val) == 72 && offsetof(fc_layer_param, offset_val) == 76 &&
        offsetof(fc_layer_param, round_mode) == 80,
    "fc_layer_param keeps its layout");
static_assert(sizeof(reorg_layer_param) == 16 && alignof(reorg_layer_param) == 4 &&
                  offsetof(reorg_layer_param, stride) == 0 &&
                  offsetof(reorg_layer_param, reverse) == 4 &&
                  offsetof(reorg_layer_param, out_split_c) == 8 &&
                  offsetof(reorg_layer_param, out_merge_c) == 12,
              "reorg_layer_param keeps its layout");
static_assert(sizeof(reduction_layer_param) == 8 && alignof(reduction_layer_param) == 4 &&
                  offsetof(reduction_layer_param, operation) == 0 &&
                  offsetof(reduction_layer_param, coeff) == 4,
              "reduction_layer_param keeps its layout");
static_assert(sizeof(scale_layer_param) == 36 && alignof(scale_layer_param) == 4 &&
                  offsetof(scale_layer_param, shape_axis) == 0 &&
                  offsetof(scale_layer_param, shape_axis_num) == 4 &&
                  offsetof(scale_layer_param, scale_is_coeff) == 8 &&
                  offsetof(scale_layer_param, bias_is_coeff) == 12 &&
                  offsetof(scale_layer_param, coeff_merged) == 16 &&
                  offsetof(scale_layer_param, scale_dtype) == 20 &&
                  offsetof(scale_layer_param, bias_dtype) == 24 &&
                  offsetof(scale_layer_param, third_dtype) == 28 &&
                  offsetof(scale_layer_param, caller_value) == 32,
              "scale_layer_param keeps its layout");
static_assert(sizeof(lstm_layer_param) == 32 && alignof(lstm_layer_param) == 4 &&
                  offsetof(lstm_layer_param, input_n) == 0 &&
                  offsetof(lstm_layer_param, seq_len) == 4 &&
                  offsetof(lstm_layer_param, input_dim) == 8 &&
                  offsetof(lstm_layer_param, input_static_dim) == 12 &&
                  offsetof(lstm_layer_param, output_dim) == 16 &&
                  offsetof(lstm_layer_param, user_define_cont) == 20 &&
                  offsetof(lstm_layer_param, with_input_static) == 24 &&
                  offsetof(lstm_layer_param, expose_hidden) == 28,
              "lstm_layer_param keeps its layout");
static_assert(sizeof(eltwise_layer_param) == 68 && alignof(eltwise_layer_param) == 4 &&
                  offsetof(eltwise_layer_param, bottom_coeff) == 0 &&
                  offsetof(eltwise_layer_param, op_code) == 32 &&
                  offsetof(eltwise_layer_param, in_rshift_num) == 36,
              "eltwise_layer_param keeps its layout");
static_assert(sizeof(batchnorm_layer_param) == 24 && alignof(batchnorm_layer_param) == 4 &&
                  offsetof(batchnorm_layer_param, scale_ma) == 0 &&
                  offsetof(batchnorm_layer_param, eps) == 4 &&
                  offsetof(batchnorm_layer_param, if_activated) == 8 &&
                  offsetof(batchnorm_layer_param, active_layer_type) == 12 &&
                  offsetof(batchnorm_layer_param, scale_axis) == 16 &&
                  offsetof(batchnorm_layer_param, scale_axis_num) == 20,
              "batchnorm_layer_param keeps its layout");
static_assert(sizeof(lrn_layer_param) == 28 && alignof(lrn_layer_param) == 4 &&
                  offsetof(lrn_layer_param, alpha) == 0 && offsetof(lrn_layer_param, size) == 4 &&
                  offsetof(lrn_layer_param, beta) == 8 && offsetof(lrn_layer_param, k) == 12 &&
                  offsetof(lrn_layer_param, scale_in) == 16 &&
                  offsetof(lrn_layer_param, scale_out) == 20 &&
                  offsetof(lrn_layer_param, shift_fix8b) == 24,
              "lrn_layer_param keeps its layout");
static_assert(sizeof(normalize_layer_param) == 12 && alignof(normalize_layer_param) == 4 &&
                  offsetof(normalize_layer_param, eps) == 0 &&
                  offsetof(normalize_layer_param, scale_val) == 4 &&
                  offsetof(normalize_layer_param, across_spatial) == 8 &&
                  offsetof(normalize_layer_param, channel_shared) == 9,
              "normalize_layer_param keeps its layout");
static_assert(sizeof(softmax_layer_param) == 24 && alignof(softmax_layer_param) == 4 &&
                  offsetof(softmax_layer_param, softmax_dim) == 0 &&
                  offsetof(softmax_layer_param, begin_axis) == 4 &&
                  offsetof(softmax_layer_param, end_axis) == 8 &&
                  offsetof(softmax_layer_param, log) == 12 &&
                  offsetof(softmax_layer_param, scale_val) == 16 &&
                  offsetof(softmax_layer_param, caller_value) == 20,
              "softmax_layer_param keeps its layout");
static_assert(sizeof(prelu_layer_param) == 12 && alignof(prelu_layer_param) == 4 &&
                  offsetof(prelu_layer_param, channel_shared) == 0 &&
                  offsetof(prelu_layer_param, shared_slope) == 4 &&
                  offsetof(prelu_layer_param, rshift_bit) == 8,
              "prelu_layer_param keeps its layout");
static_assert(sizeof(upsample_layer_param) == 4 && alignof(upsample_layer_param) == 4 &&
                  offsetof(upsample_layer_param, size) == 0,
              "upsample_layer_param keeps its layout");
static_assert(sizeof(permute_layer_param) == 16 && alignof(permute_layer_param) == 4 &&
                  offsetof(permute_layer_param, permute_order) == 0,
              "permute_layer_param keeps its layout");
static_assert(sizeof(multiregion_layer_param) == 32 && alignof(multiregion_layer_param) == 4 &&
                  offsetof(multiregion_layer_param, input_num) == 0 &&
                  offsetof(multiregion_layer_param, classes) == 4 &&
                  offsetof(multiregion_layer_param, coords) == 8 &&
                  offsetof(multiregion_layer_param, nums) == 12 &&
                  offsetof(multiregion_layer_param, Activate_parm) == 16,
              "multiregion_layer_param keeps its layout");

static_assert(sizeof(const_binary_layer_param) == 28 && alignof(const_binary_layer_param) == 4 &&
                  offsetof(const_binary_layer_param, b_value) == 0 &&
                  offsetof(const_binary_layer_param, binary_op) == 4 &&
                  offsetof(const_binary_layer_param, inversed) == 8 &&
                  offsetof(const_binary_layer_param, bottom_scale) == 12 &&
                  offsetof(const_binary_layer_param, rshift_num) == 20,
              "const_binary_layer_param keeps its layout");
static_assert(sizeof(tile_layer_param) == 40 && alignof(tile_layer_param) == 4 &&
                  offsetof(tile_layer_param, type) == 0 &&
                  offsetof(tile_layer_param, coeff_is_fixed) == 4 &&
                  offsetof(tile_layer_param, tile_coeff) == 8,
              "tile_layer_param keeps its layout");
static_assert(sizeof(slice_layer_param) == 4 && alignof(slice_layer_param) == 4 &&
                  offsetof(slice_layer_param, slice_mask) == 0,
              "slice_layer_param keeps its layout");
static_assert(sizeof(sequence_gen_layer_param) == 1 && alignof(sequence_gen_layer_param) == 1 &&
                  offsetof(sequence_gen_layer_param, output_is_float) == 0,
              "sequence_gen_layer_param keeps its layout");
static_assert(sizeof(deform_conv_layer_param) == 56 && alignof(deform_conv_layer_param) == 4 &&
                  offsetof(deform_conv_layer_param, modulated) == 0 &&
                  offsetof(deform_conv_layer_param, groups) == 4 &&
                  offsetof(deform_conv_layer_param, deform_groups) == 8 &&
                  offsetof(deform_conv_layer_param, kh) == 12 &&
                  offsetof(deform_conv_layer_param, kw) == 16 &&
                  offsetof(deform_conv_layer_param, pad_t) == 20 &&
                  offsetof(deform_conv_layer_param, pad_b) == 24 &&
                  offsetof(deform_conv_layer_param, pad_l) == 28 &&
                  offsetof(deform_conv_layer_param, pad_r) == 32 &&
                  offsetof(deform_conv_layer_param, stride_h) == 36 &&
                  offsetof(deform_conv_layer_param, stride_w) == 40 &&
                  offsetof(deform_conv_layer_param, dh) == 44 &&
                  offsetof(deform_conv_layer_param, dw) == 48 &&
                  offsetof(deform_conv_layer_param, trailing) == 52,
              "deform_conv_layer_param keeps its layout");
static_assert(sizeof(roipooling_layer_param) == 16 && alignof(roipooling_layer_param) == 4 &&
                  offsetof(roipooling_layer_param, pooled_h) == 0 &&
                  offsetof(roipooling_layer_param, pooled_w) == 4 &&
                  offsetof(roipooling_layer_param, spatial_scale) == 8 &&
                  offsetof(roipooling_layer_param, roi_num) == 12,
              "roipooling_layer_param keeps its layout");
static_assert(sizeof(psroipooling_layer_param) == 28 && alignof(psroipooling_layer_param) == 4 &&
                  offsetof(psroipooling_layer_param, pooled_h) == 0 &&
                  offsetof(psroipooling_layer_param, pooled_w) == 4 &&
                  offsetof(psroipooling_layer_param, spatial_scale) == 8 &&
                  offsetof(psroipooling_layer_param, out_dtype) == 12 &&
                  offsetof(psroipooling_layer_param, output_dim) == 16 &&
                  offsetof(psroipooling_layer_param, group_size) == 20 &&
                  offsetof(psroipooling_layer_param, roi_num) == 24,
              "psroipooling_layer_param keeps its layout");
static_assert(sizeof(arg_layer_param) == 12 && alignof(arg_layer_param) == 4 &&
                  offsetof(arg_layer_param, method) == 0 && offsetof(arg_layer_param, axis) == 4 &&
                  offsetof(arg_layer_param, is_index_int32) == 8,
              "arg_layer_param keeps its layout");
static_assert(sizeof(pooltf_layer_param) == 36 && alignof(pooltf_layer_param) == 4 &&
                  offsetof(pooltf_layer_param, kh) == 0 && offsetof(pooltf_layer_param, kw) == 4 &&
                  offsetof(pooltf_layer_param, stride_h) == 8 &&
                  offsetof(pooltf_layer_param, stride_w) == 12 &&
                  offsetof(pooltf_layer_param, is_avg_pool) == 16 &&
                  offsetof(pooltf_layer_param, is_global_pool) == 17 &&
                  offsetof(pooltf_layer_param, up_pad_h) == 20 &&
                  offsetof(pooltf_layer_param, down_pad_h) == 24 &&
                  offsetof(pooltf_layer_param, left_pad_w) == 28 &&
                  offsetof(pooltf_layer_param, right_pad_w) == 32,
              "pooltf_layer_param keeps its layout");
static_assert(sizeof(stride_slice_layer_param) == 120 && alignof(stride_slice_layer_param) == 4 &&
                  offsetof(stride_slice_layer_param, shape_size) == 0 &&
                  offsetof(stride_slice_layer_param, begin_mask) == 4 &&
                  offsetof(stride_slice_layer_param, end_mask) == 8 &&
                  offsetof(stride_slice_layer_param, begin_index) == 12 &&
                  offsetof(stride_slice_layer_param, end_index) == 44 &&
                  offsetof(stride_slice_layer_param, stride) == 76 &&
                  offsetof(stride_slice_layer_param, shrink_axis_mask) == 108 &&
                  offsetof(stride_slice_layer_param, new_axis_mask) == 112 &&
                  offsetof(stride_slice_layer_param, ellipsis_mask) == 116,
              "stride_slice_layer_param keeps its layout");
static_assert(sizeof(interp_layer_param) == 60 && alignof(interp_layer_param) == 4 &&
                  offsetof(interp_layer_param, shape_is_fixed) == 0 &&
                  offsetof(interp_layer_param, shape_dims) == 4 &&
                  offsetof(interp_layer_param, shape) == 8 &&
                  offsetof(interp_layer_param, pad_bag) == 40 &&
                  offsetof(interp_layer_param, pad_end) == 44 &&
                  offsetof(interp_layer_param, align_corners) == 48 &&
                  offsetof(interp_layer_param, half_pixel_centers) == 52 &&
                  offsetof(interp_layer_param, platform_sp) == 56,
              "interp_layer_param keeps its layout");
static_assert(sizeof(topk_layer_param) == 12 && alignof(topk_layer_param) == 4 &&
                  offsetof(topk_layer_param, k) == 0 && offsetof(topk_layer_param, dim) == 4 &&
                  offsetof(topk_layer_param, descending) == 8,
              "topk_layer_param keeps its layout");
static_assert(sizeof(split_tf_layer_param_t) == 44 && alignof(split_tf_layer_param_t) == 4 &&
                  offsetof(split_tf_layer_param_t, shape_dim) == 0 &&
                  offsetof(split_tf_layer_param_t, axis) == 4 &&
                  offsetof(split_tf_layer_param_t, split_size) == 8 &&
                  offsetof(split_tf_layer_param_t, split_num) == 40,
              "split_tf_layer_param_t keeps its layout");
static_assert(sizeof(rpn_layer_param) == 120 && alignof(rpn_layer_param) == 4 &&
                  offsetof(rpn_layer_param, feat_stride_) == 0 &&
                  offsetof(rpn_layer_param, base_size_) == 4 &&
                  offsetof(rpn_layer_param, min_size_) == 8 &&
                  offsetof(rpn_layer_param, pre_nms_topN_) == 12 &&
                  offsetof(rpn_layer_param, post_nms_topN_) == 16 &&
                  offsetof(rpn_layer_param, nms_thresh_) == 20 &&
                  offsetof(rpn_layer_param, score_thresh_) == 24 &&
                  offsetof(rpn_layer_param, scale_val_) == 28 &&
                  offsetof(rpn_layer_param, reserved) == 32 &&
                  offsetof(rpn_layer_param, scales_num_) == 64 &&
                  offsetof(rpn_layer_param, ratios_num_) == 68 &&
                  offsetof(rpn_layer_param, anchor_scales_) == 72 &&
                  offsetof(rpn_layer_param, ratios_) == 92 &&
                  offsetof(rpn_layer_param, distribute_fpn_proposals_flag_) == 112 &&
                  offsetof(rpn_layer_param, score_out_flag_) == 116,
              "rpn_layer_param keeps its layout");
static_assert(sizeof(shufflechannel_layer_param) == 4 && alignof(shufflechannel_layer_param) == 4 &&
                  offsetof(shufflechannel_layer_param, group) == 0,
              "shufflechannel_layer_param keeps its layout");
static_assert(sizeof(reduce_layer_param) == 8 && alignof(reduce_layer_param) == 4 &&
                  offsetof(reduce_layer_param, reduce_method) == 0 &&
                  offsetof(reduce_layer_param, reduce_w) == 4,
              "reduce_layer_param keeps its layout");
static_assert(sizeof(biasadd_layer_param) == 8 && alignof(biasadd_layer_param) == 4 &&
                  offsetof(biasadd_layer_param, in_rshift_num) == 0 &&
                  offsetof(biasadd_layer_param, bottom_coeff) == 4,
              "biasadd_layer_param keeps its layout");
static_assert(sizeof(reverse_layer_param) == 4 && alignof(reverse_layer_param) == 4 &&
                  offsetof(reverse_layer_param, axis) == 0,
              "reverse_layer_param keeps its layout");
static_assert(sizeof(adaptivepooling_layer_param) == 12 &&
                  alignof(adaptivepooling_layer_param) == 4 &&
                  offsetof(adaptivepooling_layer_param, pool_kind) == 0 &&
                  offsetof(adaptivepooling_layer_param, pooled_h) == 4 &&
                  offsetof(adaptivepooling_layer_param, pooled_w) == 8,
              "adaptivepooling_layer_param keeps its layout");
static_assert(sizeof(shape_op_layer_param) == 4 && alignof(shape_op_layer_param) == 4 &&
                  offsetof(shape_op_layer_param, binary_op) == 0,
              "shape_op_layer_param keeps its layout");
static_assert(sizeof(shape_pack_layer_param) == 4 && alignof(shape_pack_layer_param) == 4 &&
                  offsetof(shape_pack_layer_param, axis) == 0,
              "shape_pack_layer_param keeps its layout");
static_assert(sizeof(shape_reorder_layer_param) == 36 && alignof(shape_reorder_layer_param) == 4 &&
                  offsetof(shape_reorder_layer_param, order_num) == 0 &&
                  offsetof(shape_reorder_layer_param, order) == 4,
              "shape_reorder_layer_param keeps its layout");
static_assert(sizeof(expand_dim_layer_param) == 8 && alignof(expand_dim_layer_param) == 4 &&
                  offsetof(expand_dim_layer_param, axis) == 0 &&
                  offsetof(expand_dim_layer_param, ndims) == 4,
              "expand_dim_layer_param keeps its layout");
static_assert(sizeof(squeeze_dim_layer_param) == 36 && alignof(squeeze_dim_layer_param) == 4 &&
                  offsetof(squeeze_dim_layer_param, axis_list) == 0 &&
                  offsetof(squeeze_dim_layer_param, axis_num) == 32,
              "squeeze_dim_layer_param keeps its layout");
static_assert(sizeof(transpose_layer_param) == 32 && alignof(transpose_layer_param) == 4 &&
                  offsetof(transpose_layer_param, order) == 0,
              "transpose_layer_param keeps its layout");
static_assert(sizeof(reduce_full_layer_param) == 56 && alignof(reduce_full_layer_param) == 4 &&
                  offsetof(reduce_full_layer_param, keep_dims) == 0 &&
                  offsetof(reduce_full_layer_param, reduce_method) == 4 &&
                  offsetof(reduce_full_layer_param, axis_num) == 8 &&
                  offsetof(reduce_full_layer_param, axis_list) == 12 &&
                  offsetof(reduce_full_layer_param, bottom_scale) == 44 &&
                  offsetof(reduce_full_layer_param, top_scale) == 48 &&
                  offsetof(reduce_full_layer_param, out_dtype) == 52,
              "reduce_full_layer_param keeps its layout");
static_assert(sizeof(batch2space_layer_param) == 32 && alignof(batch2space_layer_param) == 4 &&
                  offsetof(batch2space_layer_param, block_is_dynamic) == 0 &&
                  offsetof(batch2space_layer_param, block_sizes) == 4 &&
                  offsetof(batch2space_layer_param, crop_is_dynamic) == 12 &&
                  offsetof(batch2space_layer_param, crop_sizes) == 16,
              "batch2space_layer_param keeps its layout");
static_assert(sizeof(space2batch_layer_param) == 32 && alignof(space2batch_layer_param) == 4 &&
                  offsetof(space2batch_layer_param, block_is_dynamic) == 0 &&
                  offsetof(space2batch_layer_param, block_sizes) == 4 &&
                  offsetof(space2batch_layer_param, pad_is_dynamic) == 12 &&
                  offsetof(space2batch_layer_param, pad_sizes) == 16,
              "space2batch_layer_param keeps its layout");
static_assert(sizeof(expand_layer_param) == 40 && alignof(expand_layer_param) == 4 &&
                  offsetof(expand_layer_param, output_shape_is_fixed) == 0 &&
                  offsetof(expand_layer_param, output_shape) == 4 &&
                  offsetof(expand_layer_param, output_dim) == 36,
              "expand_layer_param keeps its layout");
static_assert(sizeof(embedding_layer_param) == 4 && alignof(embedding_layer_param) == 4 &&
                  offsetof(embedding_layer_param, padding_idx) == 0,
              "embedding_layer_param keeps its layout");
static_assert(sizeof(cumsum_layer_param) == 4 && alignof(cumsum_layer_param) == 4 &&
                  offsetof(cumsum_layer_param, dim) == 0,
              "cumsum_layer_param keeps its layout");
static_assert(sizeof(slicelike_layer_param) == 36 && alignof(slicelike_layer_param) == 4 &&
                  offsetof(slicelike_layer_param, axis) == 0 &&
                  offsetof(slicelike_layer_param, axis_num) == 32,
              "slicelike_layer_param keeps its layout");
static_assert(sizeof(chshift_layer_param) == 8 && alignof(chshift_layer_param) == 4 &&
                  offsetof(chshift_layer_param, shift_dir) == 0 &&
                  offsetof(chshift_layer_param, shift_num) == 4,
              "chshift_layer_param keeps its layout");
static_assert(sizeof(constant_fill_layer_param) == 12 && alignof(constant_fill_layer_param) == 4 &&
                  offsetof(constant_fill_layer_param, value) == 0 &&
                  offsetof(constant_fill_layer_param, type_len) == 4 &&
                  offsetof(constant_fill_layer_param, dtype) == 8,
              "constant_fill_layer_param keeps its layout");
static_assert(sizeof(simple_crop_layer_param) == 32 && alignof(simple_crop_layer_param) == 4 &&
                  offsetof(simple_crop_layer_param, crop_sizes) == 0,
              "simple_crop_layer_param keeps its layout");
static_assert(sizeof(dtype_convert_layer_param) == 12 && alignof(dtype_convert_layer_param) == 4 &&
                  offsetof(dtype_convert_layer_param, dtype_i) == 0 &&
                  offsetof(dtype_convert_layer_param, dtype_o) == 4 &&
                  offsetof(dtype_convert_layer_param, round_mode) == 8,
              "dtype_convert_layer_param keeps its layout");
static_assert(sizeof(interleave_layer_param) == 8 && alignof(interleave_layer_param) == 4 &&
                  offsetof(interleave_layer_param, axis) == 0 &&
                  offsetof(interleave_layer_param, step) == 4,
              "interleave_layer_param keeps its layout");
static_assert(sizeof(shape_tile_layer_param) == 32 && alignof(shape_tile_layer_param) == 4 &&
                  offsetof(shape_tile_layer_param, tile_coeff) == 0,
              "shape_tile_layer_param keeps its layout");
static_assert(sizeof(shape_cast_layer_param) == 8 && alignof(shape_cast_layer_param) == 4 &&
                  offsetof(shape_cast_layer_param, dtype_i) == 0 &&
                  offsetof(shape_cast_layer_param, dtype_o) == 4,
              "shape_cast_layer_param keeps its layout");
static_assert(sizeof(shape_reduce_layer_param) == 48 && alignof(shape_reduce_layer_param) == 4 &&
                  offsetof(shape_reduce_layer_param, keep_dims) == 0 &&
                  offsetof(shape_reduce_layer_param, reduce_method) == 4 &&
                  offsetof(shape_reduce_layer_param, axis_num) == 8 &&
                  offsetof(shape_reduce_layer_param, axis_list) == 12 &&
                  offsetof(shape_reduce_layer_param, scale) == 44,
              "shape_reduce_layer_param keeps its layout");
static_assert(sizeof(tensor_array_layer_param) == 52 && alignof(tensor_array_layer_param) == 4 &&
                  offsetof(tensor_array_layer_param, dtype) == 0 &&
                  offsetof(tensor_array_layer_param, elem_shape) == 4 &&
                  offsetof(tensor_array_layer_param, elem_dims) == 36 &&
                  offsetof(tensor_array_layer_param, clear_after_read) == 40 &&
                  offsetof(tensor_array_layer_param, dynamic_size) == 44 &&
                  offsetof(tensor_array_layer_param, elem_identical) == 48,
              "tensor_array_layer_param keeps its layout");
static_assert(sizeof(yolo_layer_param) == 20 && alignof(yolo_layer_param) == 4 &&
                  offsetof(yolo_layer_param, n) == 0 && offsetof(yolo_layer_param, classes) == 4 &&
                  offsetof(yolo_layer_param, coords) == 8 &&
                  offsetof(yolo_layer_param, background) == 12 &&
                  offsetof(yolo_layer_param, softmax) == 16,
              "yolo_layer_param keeps its layout");
static_assert(sizeof(shape_unary_layer_param) == 36 && alignof(shape_unary_layer_param) == 4 &&
                  offsetof(shape_unary_layer_param, active_type) == 0 &&
                  offsetof(shape_unary_layer_param, coeffs) == 4,
              "shape_unary_layer_param keeps its layout");
static_assert(sizeof(ssd_detect_out_layer_param) == 44 &&
                  alignof(ssd_detect_out_layer_param) == 4 &&
                  offsetof(ssd_detect_out_layer_param, num_classes) == 0 &&
                  offsetof(ssd_detect_out_layer_param, share_location) == 4 &&
                  offsetof(ssd_detect_out_layer_param, background_label_id) == 8 &&
                  offsetof(ssd_detect_out_layer_param, code_type) == 12 &&
                  offsetof(ssd_detect_out_layer_param, variance_encoded_in_target) == 16 &&
                  offsetof(ssd_detect_out_layer_param, keep_top_k) == 20 &&
                  offsetof(ssd_detect_out_layer_param, confidence_threshold) == 24 &&
                  offsetof(ssd_detect_out_layer_param, nms_threshold) == 28 &&
                  offsetof(ssd_detect_out_layer_param, eta) == 32 &&
                  offsetof(ssd_detect_out_layer_param, top_k) == 36 &&
                  offsetof(ssd_detect_out_layer_param, onnx_mode) == 40,
              "ssd_detect_out_layer_param keeps its layout");
static_assert(sizeof(bitwise_layer_param) == 12 && alignof(bitwise_layer_param) == 4 &&
                  offsetof(bitwise_layer_param, bitwise_op) == 0 &&
                  offsetof(bitwise_layer_param, b_value) == 4 &&
                  offsetof(bitwise_layer_param, if_const) == 8,
              "bitwise_layer_param keeps its layout");
static_assert(sizeof(arith_shift_layer_param) == 28 && alignof(arith_shift_layer_param) == 4 &&
                  offsetof(arith_shift_layer_param, input_sign) == 0 &&
                  offsetof(arith_shift_layer_param, shift_type) == 4 &&
                  offsetof(arith_shift_layer_param, shift_num) == 8 &&
                  offsetof(arith_shift_layer_param, shift_mode) == 12 &&
                  offsetof(arith_shift_layer_param, shift_is_const) == 16 &&
                  offsetof(arith_shift_layer_param, is_num_neuron) == 20 &&
                  offsetof(arith_shift_layer_param, ROUND_RSHIFT_OUTDTYPE) == 24,
              "arith_shift_layer_param keeps its layout");
static_assert(sizeof(where_layer_param) == 4 && alignof(where_layer_param) == 4 &&
                  offsetof(where_layer_param, dims) == 0,
              "where_layer_param keeps its layout");
static_assert(sizeof(yolov3_detect_out_layer_param) == 160 &&
                  alignof(yolov3_detect_out_layer_param) == 4 &&
                  offsetof(yolov3_detect_out_layer_param, input_num) == 0 &&
                  offsetof(yolov3_detect_out_layer_param, num_classes) == 4 &&
                  offsetof(yolov3_detect_out_layer_param, num_boxes) == 8 &&
                  offsetof(yolov3_detect_out_layer_param, mask_group_size) == 12 &&
                  offsetof(yolov3_detect_out_layer_param, keep_top_k) == 16 &&
                  offsetof(yolov3_detect_out_layer_param, confidence_threshold) == 20 &&
                  offsetof(yolov3_detect_out_layer_param, nms_threshold) == 24 &&
                  offsetof(yolov3_detect_out_layer_param, bias) == 28 &&
                  offsetof(yolov3_detect_out_layer_param, anchor_scale) == 100 &&
                  offsetof(yolov3_detect_out_layer_param, mask) == 112 &&
                  offsetof(yolov3_detect_out_layer_param, from_paddle) == 148 &&
                  offsetof(yolov3_detect_out_layer_param, clip_bbox) == 152 &&
                  offsetof(yolov3_detect_out_layer_param, scale_x_y) == 156,
              "yolov3_detect_out_layer_param keeps its layout");
static_assert(sizeof(masked_select_layer_param) == 36 && alignof(masked_select_layer_param) == 4 &&
                  offsetof(masked_select_layer_param, input_dtype_bytes) == 0 &&
                  offsetof(masked_select_layer_param, input_store_mode) == 4 &&
                  offsetof(masked_select_layer_param, mask_dtype_bytes) == 8 &&
                  offsetof(masked_select_layer_param, mask_store_mode) == 12 &&
                  offsetof(masked_select_layer_param, reserved) == 16 &&
                  offsetof(masked_select_layer_param, bcast_from_begin) == 32,
              "masked_select_layer_param keeps its layout");
static_assert(sizeof(multi_masked_select_layer_param) == 96 &&
                  alignof(multi_masked_select_layer_param) == 4 &&
                  offsetof(multi_masked_select_layer_param, input_dtype_bytes) == 0 &&
                  offsetof(multi_masked_select_layer_param, input_store_mode) == 32 &&
                  offsetof(multi_masked_select_layer_param, mask_dtype_bytes) == 64 &&
                  offsetof(multi_masked_select_layer_param, mask_store_mode) == 68 &&
                  offsetof(multi_masked_select_layer_param, reserved) == 72 &&
                  offsetof(multi_masked_select_layer_param, bcast_from_begin) == 88 &&
                  offsetof(multi_masked_select_layer_param, multi_num) == 92,
              "multi_masked_select_layer_param keeps its layout");
static_assert(sizeof(sort_per_dim_layer_param) == 8 && alignof(sort_per_dim_layer_param) == 4 &&
                  offsetof(sort_per_dim_layer_param, dim) == 0 &&
                  offsetof(sort_per_dim_layer_param, stable) == 4 &&
                  offsetof(sort_per_dim_layer_param, descending) == 5 &&
                  offsetof(sort_per_dim_layer_param, is_argsort) == 6,
              "sort_per_dim_layer_param keeps its layout");
static_assert(sizeof(index_select_layer_param) == 12 && alignof(index_select_layer_param) == 4 &&
                  offsetof(index_select_layer_param, dim) == 0 &&
                  offsetof(index_select_layer_param, index_is_coeff) == 4 &&
                  offsetof(index_select_layer_param, index_num) == 8,
              "index_select_layer_param keeps its layout");
static_assert(sizeof(nms_layer_param) == 12 && alignof(nms_layer_param) == 4 &&
                  offsetof(nms_layer_param, iou_threshold) == 0 &&
                  offsetof(nms_layer_param, score_threshold) == 4 &&
                  offsetof(nms_layer_param, input_num) == 8,
              "nms_layer_param keeps its layout");
static_assert(sizeof(depth2space_layer_param) == 24 && alignof(depth2space_layer_param) == 4 &&
                  offsetof(depth2space_layer_param, block_sizes) == 0 &&
                  offsetof(depth2space_layer_param, in_is_nchw) == 8 &&
                  offsetof(depth2space_layer_param, is_inversed) == 12 &&
                  offsetof(depth2space_layer_param, out_is_nchw) == 16 &&
                  offsetof(depth2space_layer_param, is_crd) == 20,
              "depth2space_layer_param keeps its layout");
static_assert(sizeof(where_squeeze_gather_layer_param) == 128 &&
                  alignof(where_squeeze_gather_layer_param) == 4 &&
                  offsetof(where_squeeze_gather_layer_param, input_dtype_bytes) == 0 &&
                  offsetof(where_squeeze_gather_layer_param, input_store_mode) == 32 &&
                  offsetof(where_squeeze_gather_layer_param, mask_dtype_bytes) == 64 &&
                  offsetof(where_squeeze_gather_layer_param, mask_store_mode) == 68 &&
                  offsetof(where_squeeze_gather_layer_param, reserved) == 72 &&
                  offsetof(where_squeeze_gather_layer_param, bcast_from_begin) == 88 &&
                  offsetof(where_squeeze_gather_layer_param, input_num) == 92 &&
                  offsetof(where_squeeze_gather_layer_param, axes) == 96,
              "where_squeeze_gather_layer_param keeps its layout");
static_assert(sizeof(unfold_layer_param) == 12 && alignof(unfold_layer_param) == 4 &&
                  offsetof(unfold_layer_param, axis) == 0 &&
                  offsetof(unfold_layer_param, size) == 4 &&
                  offsetof(unfold_layer_param, step) == 8,
              "unfold_layer_param keeps its layout");
static_assert(sizeof(broadcast_like_layer_param) == 68 &&
                  alignof(broadcast_like_layer_param) == 4 &&
                  offsetof(broadcast_like_layer_param, axes_count) == 0 &&
                  offsetof(broadcast_like_layer_param, lhs_axes) == 4 &&
                  offsetof(broadcast_like_layer_param, rhs_axes) == 36,
              "broadcast_like_layer_param keeps its layout");
static_assert(sizeof(matrix_band_part_layer_param) == 8 &&
                  alignof(matrix_band_part_layer_param) == 4 &&
                  offsetof(matrix_band_part_layer_param, lower) == 0 &&
                  offsetof(matrix_band_part_layer_param, upper) == 4,
              "matrix_band_part_layer_param keeps its layout");
static_assert(sizeof(quant_div_layer_param) == 8 && alignof(quant_div_layer_param) == 4 &&
                  offsetof(quant_div_layer_param, quant_mode) == 0 &&
                  offsetof(quant_div_layer_param, out_dtype) == 4,
              "quant_div_layer_param keeps its layout");
static_assert(sizeof(int32_requant_layer_param) == 32 && alignof(int32_requant_layer_param) == 4 &&
                  offsetof(int32_requant_layer_param, is_perchannel) == 0 &&
                  offsetof(int32_requant_layer_param, shift_value) == 4 &&
                  offsetof(int32_requant_layer_param, mul_value) == 8 &&
                  offsetof(int32_requant_layer_param, offset_value) == 12 &&
                  offsetof(int32_requant_layer_param, in_dtype) == 16 &&
                  offsetof(int32_requant_layer_param, out_dtype) == 20 &&
                  offsetof(int32_requant_layer_param, mode) == 24 &&
                  offsetof(int32_requant_layer_param, round_mode) == 28,
              "int32_requant_layer_param keeps its layout");
static_assert(sizeof(fp32_requant_layer_param) == 28 && alignof(fp32_requant_layer_param) == 4 &&
                  offsetof(fp32_requant_layer_param, is_perchannel) == 0 &&
                  offsetof(fp32_requant_layer_param, scale_value) == 4 &&
                  offsetof(fp32_requant_layer_param, offset_value) == 8 &&
                  offsetof(fp32_requant_layer_param, in_dtype) == 12 &&
                  offsetof(fp32_requant_layer_param, out_dtype) == 16 &&
                  offsetof(fp32_requant_layer_param, mode) == 20 &&
                  offsetof(fp32_requant_layer_param, round_mode) == 24,
              "fp32_requant_layer_param keeps its layout");
static_assert(sizeof(batch_matmul_layer_param) == 36 && alignof(batch_matmul_layer_param) == 4 &&
                  offsetof(batch_matmul_layer_param, L_trans) == 0 &&
                  offsetof(batch_matmul_layer_param, R_trans) == 1 &&
                  offsetof(batch_matmul_layer_param, hdim_is_batch) == 2 &&
                  offsetof(batch_matmul_layer_param, has_bias) == 3 &&
                  offsetof(batch_matmul_layer_param, L_zp_is_const) == 4 &&
                  offsetof(batch_matmul_layer_param, R_zp_is_const) == 5 &&
                  offsetof(batch_matmul_layer_param, reserved_pad) == 6 &&
                  offsetof(batch_matmul_layer_param, L_zp_const_val) == 8 &&
                  offsetof(batch_matmul_layer_param, R_zp_const_val) == 12 &&
                  offsetof(batch_matmul_layer_param, requant_mode) == 16 &&
                  offsetof(batch_matmul_layer_param, reserved_i32) == 20 &&
                  offsetof(batch_matmul_layer_param, shift_val) == 24 &&
                  offsetof(batch_matmul_layer_param, offset_val) == 28 &&
                  offsetof(batch_matmul_layer_param, reserved_tail) == 32,
              "batch_matmul_layer_param keeps its layout");
static_assert(sizeof(shift_layer_param) == 16 && alignof(shift_layer_param) == 4 &&
                  offsetof(shift_layer_param, is_shift_pc) == 0 &&
                  offsetof(shift_layer_param, shift_value) == 4 &&
                  offsetof(shift_layer_param, round_mode) == 8 &&
                  offsetof(shift_layer_param, out_dtype) == 12,
              "shift_layer_param keeps its layout");
static_assert(sizeof(round_layer_param) == 4 && alignof(round_layer_param) == 4 &&
                  offsetof(round_layer_param, round_mode) == 0,
              "round_layer_param keeps its layout");
static_assert(sizeof(dequant_int_layer_param) == 36 && alignof(dequant_int_layer_param) == 4 &&
                  offsetof(dequant_int_layer_param, lshift) == 0 &&
                  offsetof(dequant_int_layer_param, is_perchannel) == 4 &&
                  offsetof(dequant_int_layer_param, shift_value) == 8 &&
                  offsetof(dequant_int_layer_param, mul_value) == 12 &&
                  offsetof(dequant_int_layer_param, offset_value) == 16 &&
                  offsetof(dequant_int_layer_param, in_dtype) == 20 &&
                  offsetof(dequant_int_layer_param, out_dtype) == 24 &&
                  offsetof(dequant_int_layer_param, mode) == 28 &&
                  offsetof(dequant_int_layer_param, round_mode) == 32,
              "dequant_int_layer_param keeps its layout");
static_assert(sizeof(dequant_fp32_layer_param) == 12 && alignof(dequant_fp32_layer_param) == 4 &&
                  offsetof(dequant_fp32_layer_param, is_perchannel) == 0 &&
                  offsetof(dequant_fp32_layer_param, scale_value) == 4 &&
                  offsetof(dequant_fp32_layer_param, offset_value) == 8,
              "dequant_fp32_layer_param keeps its layout");
static_assert(sizeof(roialign_layer_param) == 28 && alignof(roialign_layer_param) == 4 &&
                  offsetof(roialign_layer_param, pooled_height) == 0 &&
                  offsetof(roialign_layer_param, pooled_width) == 4 &&
                  offsetof(roialign_layer_param, spatial_scale) == 8 &&
                  offsetof(roialign_layer_param, sampling_ratio) == 12 &&
                  offsetof(roialign_layer_param, position_sensitive) == 16 &&
                  offsetof(roialign_layer_param, align_corners) == 20 &&
                  offsetof(roialign_layer_param, plat_sp) == 24,
              "roialign_layer_param keeps its layout");
static_assert(sizeof(temporal_shift_layer_param) == 8 && alignof(temporal_shift_layer_param) == 4 &&
                  offsetof(temporal_shift_layer_param, seg_num) == 0 &&
                  offsetof(temporal_shift_layer_param, shift_ratio) == 4,
              "temporal_shift_layer_param keeps its layout");
static_assert(sizeof(binary_shift_layer_param) == 40 && alignof(binary_shift_layer_param) == 4 &&
                  offsetof(binary_shift_layer_param, binary_op) == 0 &&
                  offsetof(binary_shift_layer_param, rshift_num) == 4 &&
                  offsetof(binary_shift_layer_param, b_is_const) == 8 &&
                  offsetof(binary_shift_layer_param, b_const_val) == 12 &&
                  offsetof(binary_shift_layer_param, a_is_coeff) == 16 &&
                  offsetof(binary_shift_layer_param, b_is_coeff) == 20 &&
                  offsetof(binary_shift_layer_param, inversed) == 24 &&
                  offsetof(binary_shift_layer_param, b_dtype) == 28 &&
                  offsetof(binary_shift_layer_param, round_mode) == 32 &&
                  offsetof(binary_shift_layer_param, flag) == 36,
              "binary_shift_layer_param keeps its layout");
static_assert(sizeof(masked_fill_layer_param) == 4 && alignof(masked_fill_layer_param) == 4 &&
                  offsetof(masked_fill_layer_param, value) == 0,
              "masked_fill_layer_param keeps its layout");
static_assert(sizeof(grid_sample_layer_param) == 12 && alignof(grid_sample_layer_param) == 4 &&
                  offsetof(grid_sample_layer_param, align_corners) == 0 &&
                  offsetof(grid_sample_layer_param, interp_mode) == 4 &&
                  offsetof(grid_sample_layer_param, padding_mode) == 8,
              "grid_sample_layer_param keeps its layout");
static_assert(sizeof(axes_slice_layer_param_t) == 36 && alignof(axes_slice_layer_param_t) == 4 &&
                  offsetof(axes_slice_layer_param_t, axes) == 0 &&
                  offsetof(axes_slice_layer_param_t, axis_num) == 32,
              "axes_slice_layer_param_t keeps its layout");
static_assert(sizeof(group_norm_layer_param) == 12 && alignof(group_norm_layer_param) == 4 &&
                  offsetof(group_norm_layer_param, group_num) == 0 &&
                  offsetof(group_norm_layer_param, affine) == 4 &&
                  offsetof(group_norm_layer_param, eps) == 8,
              "group_norm_layer_param keeps its layout");
static_assert(sizeof(triangularize_layer_param) == 8 && alignof(triangularize_layer_param) == 4 &&
                  offsetof(triangularize_layer_param, is_upper) == 0 &&
                  offsetof(triangularize_layer_param, diagonal) == 4,
              "triangularize_layer_param keeps its layout");
static_assert(sizeof(index_put_layer_param) == 8 && alignof(index_put_layer_param) == 4 &&
                  offsetof(index_put_layer_param, mode) == 0 &&
                  offsetof(index_put_layer_param, accumulate) == 4,
              "index_put_layer_param keeps its layout");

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
