// Builders that describe each tensor by a DataInfo record of any element type.
#ifndef QYCOMPILER_IF_UNIFIED_DATATYPE_H_
#define QYCOMPILER_IF_UNIFIED_DATATYPE_H_

#include <cstddef>
#include <vector>

#include "qycompiler_if.h"

namespace qycompiler {

// One tensor of a unified builder; the caller owns every pointer.
struct DataInfo {
  char* name;
  int* shape;
  int dim;
  int is_coeff;
  void* data;
  int scale;       // 1: none
  int rshift_num;  // 0: none
  DATA_TYPE_T data_type;
};
static_assert(sizeof(DataInfo) == 48, "DataInfo layout");
static_assert(offsetof(DataInfo, shape) == 8 && offsetof(DataInfo, dim) == 16 &&
                  offsetof(DataInfo, is_coeff) == 20 && offsetof(DataInfo, data) == 24 &&
                  offsetof(DataInfo, scale) == 32 && offsetof(DataInfo, rshift_num) == 36 &&
                  offsetof(DataInfo, data_type) == 40,
              "DataInfo layout");

// The quantisation records are those of the flat interface: one definition
// serves both, so the layer functions take what the builders hand on.
// scale[0].data[0] is the output scale; zero_point holds one array per
// tensor (input, weight, output).
using QyFloatArray = ::QyFloatArray;
using QyIntArray = ::QyIntArray;
using QyQuantizeInfo = ::QyQuantizeInfo;
static_assert(sizeof(QyFloatArray) == 16 && offsetof(QyFloatArray, data) == 8,
              "QyFloatArray layout");
static_assert(sizeof(QyIntArray) == 16 && offsetof(QyIntArray, data) == 8, "QyIntArray layout");
static_assert(sizeof(QyQuantizeInfo) == 32 && offsetof(QyQuantizeInfo, scale) == 8 &&
                  offsetof(QyQuantizeInfo, zero_point_num) == 16 &&
                  offsetof(QyQuantizeInfo, zero_point) == 24,
              "QyQuantizeInfo layout");

// A convolution or deconvolution, passed by value. mode: 0 low-precision
// symmetric, 1 high-precision symmetric, 2 high-precision asymmetric, any
// other value weight approximation.
struct QyConvParam {
  char* layer_name;
  int kh;
  int kw;
  int pad_h_t;
  int pad_h_b;
  int pad_w_l;
  int pad_w_r;
  int stride_h;
  int stride_w;
  int dh;
  int dw;
  bool have_bias;
  int groups;
  bool use_winograd;
  float scale;  // real output = accumulated integer result * scale (8-bit paths)
  int mode;
  bool is_tf_same_pad;
  QyQuantizeInfo quantize_info;
};
static_assert(sizeof(QyConvParam) == 104 && offsetof(QyConvParam, kh) == 8 &&
                  offsetof(QyConvParam, dw) == 44 && offsetof(QyConvParam, have_bias) == 48 &&
                  offsetof(QyConvParam, groups) == 52 &&
                  offsetof(QyConvParam, use_winograd) == 56 && offsetof(QyConvParam, scale) == 60 &&
                  offsetof(QyConvParam, mode) == 64 &&
                  offsetof(QyConvParam, is_tf_same_pad) == 68 &&
                  offsetof(QyConvParam, quantize_info) == 72,
              "QyConvParam layout");

// A fully connected layer, passed by pointer.
struct QyFcParam {
  int has_bias;
  int weight_col_is_in_neruon_num;  // non-zero: columns indexed by the input neurons
  int mode;                         // as QyConvParam::mode
  float perlayer_bias;              // added to every output
  QyQuantizeInfo quantize_info;
};
static_assert(sizeof(QyFcParam) == 48 && offsetof(QyFcParam, perlayer_bias) == 12 &&
                  offsetof(QyFcParam, quantize_info) == 16,
              "QyFcParam layout");

// The slice [begin_axis, end_axis) by step of a tensor's shape.
struct QyShapeFetchParam {
  int begin_axis;
  int end_axis;
  int step;
};
static_assert(sizeof(QyShapeFetchParam) == 12 && offsetof(QyShapeFetchParam, step) == 8,
              "QyShapeFetchParam layout");

// The 8-bit convolution constructions of add_conv_layer_unified (INT8 or
// UINT8 input; all take the parameters of add_conv_layer_unified).
// Low precision: 8-bit convolution with right shift, then a multiply-shift.
QYCOMPILER_API void add_conv_layer_LowPrecSym(void* handle, DataInfo input, DataInfo output,
                                              DataInfo weight, DataInfo bias, QyConvParam param);
// High precision: convolution into 16 bits, then a float rescale.
QYCOMPILER_API void add_conv_layer_HighPrecSym(void* handle, DataInfo input, DataInfo output,
                                               DataInfo weight, DataInfo bias, QyConvParam param);
// Asymmetric: zero-point-free weights split into an 8-bit main part and an
// 8-bit residual, float rescale and output zero point. A UINT8 input is
// moved into INT8 by 128; the input zero point is given relative to that
// INT8 input and applied by the caller (with padding: the output record's
// data holds its float contribution map, one item of the output's shape).
// Input channels = output channels = groups go to the depthwise form.
QYCOMPILER_API void add_conv_layer_Asym(void* handle, DataInfo input, DataInfo output,
                                        DataInfo weight, DataInfo bias, QyConvParam param);
// Depthwise asymmetric, computed in float; the input zero point is in the
// input's own type.
QYCOMPILER_API void add_depthwiseconv_layer_Asym(void* handle, DataInfo input, DataInfo output,
                                                 DataInfo weight, DataInfo bias, QyConvParam param);

}  // namespace qycompiler

extern "C" {

// ---- convolution, fully connected and deconvolution
// FP32, FP16 and BF16 inputs give one float layer; INT8 and UINT8 inputs
// follow param.mode (0 low-precision, 1 high-precision symmetric, 2
// asymmetric, other: weights divided by the scale's non-power-of-two part,
// on copies). Zero points: quantize_info.zero_point[0..2] (input, weight
// with one value or one per output channel, output).
QYCOMPILER_API void add_conv_layer_unified(void* handle, qycompiler::DataInfo input,
                                           qycompiler::DataInfo output, qycompiler::DataInfo weight,
                                           qycompiler::DataInfo bias,
                                           qycompiler::QyConvParam param);
// The output scale is quantize_info.scale[0].data[0]; mode 0 adds a
// multiply-shift, other modes hand the layer a copy of the parameters.
QYCOMPILER_API void add_fc_layer_unified(void* handle, qycompiler::QyFcParam* param, int axis,
                                         qycompiler::DataInfo input, qycompiler::DataInfo weight,
                                         qycompiler::DataInfo output, qycompiler::DataInfo bias);
// The bias is named in the layer when the bias record has a name.
QYCOMPILER_API void add_deconv_layer_unified(void* handle, qycompiler::DataInfo input,
                                             qycompiler::DataInfo output,
                                             qycompiler::DataInfo weight, qycompiler::DataInfo bias,
                                             qycompiler::QyConvParam param);

// Stable sorts run on the host (FP32, INT8 or UINT8 input), others on the
// chip. Outputs: the indices, then the values unless argsort.
QYCOMPILER_API void add_sort_layer_unified(void* handle, int dim, bool stable, bool descending,
                                           bool argsort, qycompiler::DataInfo input,
                                           qycompiler::DataInfo indices,
                                           qycompiler::DataInfo values);
QYCOMPILER_API void add_argsort_layer_unified(void* handle, int dim, bool stable, bool descending,
                                              qycompiler::DataInfo input,
                                              qycompiler::DataInfo output);
// On the host when forced or when the scores hold more than 65535 elements.
// The output is INT32 or FP32 (converted from an INT32 output + "_INT32").
QYCOMPILER_API void add_nms_layer_unified(void* handle, bool force_cpu, float iou_threshold,
                                          qycompiler::DataInfo boxes, qycompiler::DataInfo output,
                                          qycompiler::DataInfo scores);
QYCOMPILER_API void add_topk_layer_unified(void* handle, int k, int axis, bool descending,
                                           qycompiler::DataInfo input, qycompiler::DataInfo values,
                                           qycompiler::DataInfo indices);
QYCOMPILER_API void add_arg_layer_unified(void* handle, int axis, int method,
                                          qycompiler::DataInfo input, qycompiler::DataInfo output);
QYCOMPILER_API void add_where_layer_unified(void* handle, qycompiler::DataInfo input,
                                            qycompiler::DataInfo output);
QYCOMPILER_API void add_index_select_layer_unified(void* handle, int dim,
                                                   qycompiler::DataInfo input,
                                                   qycompiler::DataInfo output,
                                                   qycompiler::DataInfo index);
QYCOMPILER_API void add_masked_select_layer_unified(void* handle, qycompiler::DataInfo* input,
                                                    qycompiler::DataInfo* mask,
                                                    qycompiler::DataInfo* output, bool flag);

// ---- element-wise builders
// Binary operation codes: 0 add, 1 subtract, 2 multiply, 3 divide, 4 maximum,
// 10000 minimum, 10001..10006 comparisons, 10007 squared difference.
// A constant single-element operand beside a tensor gives a constant binary,
// operands of one shape an element-wise binary, anything else a broadcast.
QYCOMPILER_API void add_binary_layer_unified(void* handle, int binary_op, qycompiler::DataInfo A,
                                             qycompiler::DataInfo B, qycompiler::DataInfo output);
QYCOMPILER_API void add_eltwise_binary_layer_unified(void* handle, int binary_op,
                                                     qycompiler::DataInfo A, qycompiler::DataInfo B,
                                                     qycompiler::DataInfo output);
QYCOMPILER_API void add_broadcast_binary_layer_unified(void* handle, int binary_op,
                                                       qycompiler::DataInfo A,
                                                       qycompiler::DataInfo B,
                                                       qycompiler::DataInfo output);
// reverse 1: the constant is the left operand. An 8-bit multiply by an 8-bit
// constant moves the constant into the tensor's scale.
QYCOMPILER_API void add_const_binary_layer_unified(void* handle, int reverse, int binary_op,
                                                   qycompiler::DataInfo tensor,
                                                   qycompiler::DataInfo scalar,
                                                   qycompiler::DataInfo output);
QYCOMPILER_API void add_active_layer_unified(void* handle, int active_type,
                                             qycompiler::DataInfo input,
                                             qycompiler::DataInfo output);
QYCOMPILER_API void add_relu_layer_unified(void* handle, float negative_slope, float upper_limit,
                                           qycompiler::DataInfo input, qycompiler::DataInfo output);
QYCOMPILER_API void add_bitwise_layer_unified(void* handle, int bitwise_type,
                                              qycompiler::DataInfo a_data,
                                              qycompiler::DataInfo b_data,
                                              qycompiler::DataInfo output);
// b_data is an INT32 scalar.
QYCOMPILER_API void add_const_bitwise_layer_unified(void* handle, int bitwise_type,
                                                    qycompiler::DataInfo a_data,
                                                    qycompiler::DataInfo b_data,
                                                    qycompiler::DataInfo output);
QYCOMPILER_API void add_elementwise_shift_layer_unified(void* handle, int shift_type, int shift_num,
                                                        int shift_mode, int shift_is_const,
                                                        qycompiler::DataInfo input,
                                                        qycompiler::DataInfo shift,
                                                        qycompiler::DataInfo output);
QYCOMPILER_API void add_binary_shift_layer_unified(void* handle, int shift_num, int binary_op,
                                                   int b_is_const, int const_value, int inversed,
                                                   qycompiler::DataInfo A, qycompiler::DataInfo B,
                                                   qycompiler::DataInfo output,
                                                   ROUND_MODE_T round_mode, bool saturate);
// offset, stride0 and stride1 hold one entry per output dimension.
QYCOMPILER_API void add_stridecalc_layer_unified(void* handle, int op, int* offset, int* stride0,
                                                 int* stride1, int a_is_const, float const_value,
                                                 qycompiler::DataInfo A, qycompiler::DataInfo B,
                                                 qycompiler::DataInfo output, int b_is_const,
                                                 DATA_TYPE_T const_type, int result_add);
// A constant branch is a scalar read by its data type, not an input.
QYCOMPILER_API void add_select_layer_unified(void* handle, qycompiler::DataInfo cond,
                                             qycompiler::DataInfo then_data,
                                             qycompiler::DataInfo else_data,
                                             qycompiler::DataInfo output);
// A constant input becomes the neuron input name + "_coeff2neuron" first.
QYCOMPILER_API void add_lut_layer_unified(void* handle, qycompiler::DataInfo input,
                                          qycompiler::DataInfo table, qycompiler::DataInfo output);

// ---- shape and data-movement builders
// input_num 1: new_shape holds output.dim entries; otherwise the target
// shape is the tensor shape_tensor (declared here with its data).
QYCOMPILER_API void add_reshape_layer_unified(void* handle, int* new_shape, int input_num,
                                              qycompiler::DataInfo input,
                                              qycompiler::DataInfo shape_tensor,
                                              qycompiler::DataInfo output);
QYCOMPILER_API void add_permute_layer_unified(void* handle, int* order, qycompiler::DataInfo input,
                                              qycompiler::DataInfo output);
QYCOMPILER_API void add_transpose_layer_unified(void* handle, int* order,
                                                qycompiler::DataInfo input,
                                                qycompiler::DataInfo output);
QYCOMPILER_API void add_tile_layer_unified(void* handle, int tiles_are_const, char* tile_name,
                                           int* tiles, int type, qycompiler::DataInfo input,
                                           qycompiler::DataInfo output);
QYCOMPILER_API void add_expand_layer_unified(void* handle, int shape_is_const, char* shape_name,
                                             int unused, qycompiler::DataInfo input,
                                             qycompiler::DataInfo output);
QYCOMPILER_API void add_expand_dims_layer_unified(void* handle, int axis, int ndims,
                                                  qycompiler::DataInfo input,
                                                  qycompiler::DataInfo output);
QYCOMPILER_API void add_squeeze_layer_unified(void* handle, int* axes, int axis_num,
                                              qycompiler::DataInfo input,
                                              qycompiler::DataInfo output);
// Inputs with a scale or shift other than 1 and 0 are requantised first.
QYCOMPILER_API void add_concat_layer_unified(void* handle, qycompiler::DataInfo* inputs,
                                             int input_num, int axis, qycompiler::DataInfo output);
// One output: a same-shape reshape.
QYCOMPILER_API void add_split_layer_unified(void* handle, qycompiler::DataInfo input,
                                            qycompiler::DataInfo* outputs, int output_num,
                                            int input_dims, int axis, int* sizes, int split_num);
QYCOMPILER_API void add_interleave_layer_unified(void* handle,
                                                 const std::vector<qycompiler::DataInfo>& inputs,
                                                 int axis, int step, qycompiler::DataInfo output);
// input_num 1: paddings holds (before, after) pairs, 8 integers up to 4-D
// and 10 for 5-D; otherwise they come from paddings_tensor.
QYCOMPILER_API void add_pad_layer_unified(void* handle, int* paddings, float pad_value,
                                          int pad_mode, int input_num, qycompiler::DataInfo input,
                                          qycompiler::DataInfo paddings_tensor,
                                          qycompiler::DataInfo output);
// input_num 1 (constant begin, end and stride) or 4 (tensors).
QYCOMPILER_API void add_stride_slice_layer_unified(
    void* handle, int input_num, int begin_mask, int end_mask, int* begin, int* end,
    qycompiler::DataInfo input, qycompiler::DataInfo begin_tensor, qycompiler::DataInfo end_tensor,
    qycompiler::DataInfo stride_tensor, qycompiler::DataInfo output, int* stride);
QYCOMPILER_API void add_space_to_batch_layer_unified(void* handle, int* block, int* paddings,
                                                     qycompiler::DataInfo input,
                                                     qycompiler::DataInfo output);
QYCOMPILER_API void add_batch_to_space_layer_unified(void* handle, int* block, int* crops,
                                                     qycompiler::DataInfo input,
                                                     qycompiler::DataInfo output);
QYCOMPILER_API void add_channel_shift_layer_unified(void* handle, int direction, int shift_num,
                                                    qycompiler::DataInfo input,
                                                    qycompiler::DataInfo output);
QYCOMPILER_API void add_upsample_layer_unified(void* handle, int size, qycompiler::DataInfo input,
                                               qycompiler::DataInfo output);
// platform: 0 Caffe, 1 TensorFlow, 2 PyTorch, 3 OpenCV, 4 ONNX; method: 0
// nearest, 1 bilinear.
QYCOMPILER_API void add_interp_layer_unifined(void* handle, int pad_bag, int pad_end, int platform,
                                              int method, bool align_corners,
                                              qycompiler::DataInfo input,
                                              qycompiler::DataInfo output, bool half_pixel_centers);
// avg_mode 1: padded zeros are not counted in the average.
QYCOMPILER_API void add_pooling_layer_unified(void* handle, qycompiler::DataInfo input,
                                              const std::vector<qycompiler::DataInfo>& outputs,
                                              int kh, int kw, int pad_top, int pad_bottom,
                                              int pad_left, int pad_right, int stride_h,
                                              int stride_w, int is_avg, int avg_mode, int is_global,
                                              int ceil_mode, float* mask_coeff);
QYCOMPILER_API void add_reduce_full_layer_unified(void* handle, int keep_dims, int axis_num,
                                                  int* axes, int method, qycompiler::DataInfo input,
                                                  qycompiler::DataInfo output);
// Writes the input's shape to output + "@shaperef", then slices it.
QYCOMPILER_API void add_shape_fetch_layer_unified(void* handle,
                                                  qycompiler::QyShapeFetchParam* param,
                                                  qycompiler::DataInfo input,
                                                  qycompiler::DataInfo output);
QYCOMPILER_API void add_number_like_layer_unified(void* handle, qycompiler::DataInfo input,
                                                  qycompiler::DataInfo value,
                                                  qycompiler::DataInfo output);
QYCOMPILER_API void add_sequence_gen_layer_unifined(void* handle, qycompiler::DataInfo* input,
                                                    qycompiler::DataInfo* output);
// Nothing is added when a tensor of that name exists.
QYCOMPILER_API void add_const_data_layer_unified(void* handle, qycompiler::DataInfo input);

}  // extern "C"

#endif  // QYCOMPILER_IF_UNIFIED_DATATYPE_H_
