// Record builders of the convolution, fully connected and data-movement
// layers. The flat entries call them with DTYPE_FP32 everywhere; the typed
// builder families call them with their own data types.
#ifndef QYCOMPILER_NET_INTERFACE_LAYERS_H_
#define QYCOMPILER_NET_INTERFACE_LAYERS_H_

#include <string>
#include <vector>

#include "qycompiler_if.h"
#include "qycompiler_net_interface.h"

namespace qycompiler {

using shape_list_t = std::vector<std::vector<int>>;
using name_list_t = std::vector<std::string>;

// ---- convolution (weights (out_c, in_c / groups, kh, kw))

void qycompiler_net_inf_conv(const std::vector<int>& input_shape,
                             const std::vector<int>& output_shape, const std::string& input_name,
                             const std::string& output_name, const std::string& layer_name,
                             const float* weight, const float* bias, int kh, int kw, int groups,
                             int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                             int stride_w, int dh, int dw, bool have_bias, qycompiler_net* net,
                             DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                             DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num,
                             bool use_winograd);
// names: input, weight and, with a bias, the bias.
void qycompiler_net_inf_conv_v2(const std::vector<int>& input_shape,
                                const std::vector<int>& output_shape, const name_list_t& names,
                                const std::string& output_name, const float* weight,
                                const float* bias, int kh, int kw, int groups, int pad_h,
                                int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                                int stride_w, int dh, int dw, bool have_bias, qycompiler_net* net,
                                DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num,
                                bool use_winograd);
// Takes the arguments of the v2 builder plus is_tf_same_pad, which sits between have_bias and net,
// so a call moved over from v2 needs that one extra argument. The before and after pads are
// separate because TensorFlow's SAME rule can be uneven: height 224, kernel 3 and stride 2 give
// 112 rows and a total pad of (112 - 1) * 2 + 3 - 224 = 1, which goes after, so pad_h is 0 and
// pad_h_after is 1.
void qycompiler_net_inf_conv_v3(const std::vector<int>& input_shape,
                                const std::vector<int>& output_shape, const name_list_t& names,
                                const std::string& output_name, const float* weight,
                                const float* bias, int kh, int kw, int groups, int pad_h,
                                int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                                int stride_w, int dh, int dw, bool have_bias, bool is_tf_same_pad,
                                qycompiler_net* net, DATA_TYPE_T input_dtype,
                                DATA_TYPE_T output_dtype, DATA_TYPE_T weight_dtype,
                                DATA_TYPE_T bias_dtype, int rshift_num, bool use_winograd);
// The weight is the runtime tensor names[1]; the last argument is not used.
void qycompiler_net_inf_conv_weight(const shape_list_t& input_shapes,
                                    const std::vector<int>& output_shape, const name_list_t& names,
                                    const std::string& output_name, const std::string& layer_name,
                                    const float* bias, int groups, int pad_h, int pad_h_after,
                                    int pad_w, int pad_w_after, int stride_h, int stride_w, int dh,
                                    int dw, bool have_bias, qycompiler_net* net,
                                    DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                    DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype,
                                    int rshift_num, bool unused);
// Weights (in_c, out_c / groups, kh, kw), stored re-laid out as a convolution's.
void qycompiler_net_inf_deconv(std::string layer_name, const std::vector<int>& input_shape,
                               const std::vector<int>& output_shape, const std::string& input_name,
                               std::string output_name, int kh, int kw, int dh, int dw, int pad_h,
                               int pad_h_after, int pad_w, int pad_w_after, int groups,
                               int stride_h, int stride_w, const void* weight, const void* bias,
                               bool have_bias, qycompiler_net* net, DATA_TYPE_T input_dtype,
                               DATA_TYPE_T output_dtype, DATA_TYPE_T weight_dtype,
                               DATA_TYPE_T bias_dtype, int rshift_num);
// Replaces the layer and input name of the first form with a name list. The integers are not in
// the convolution's order: here dilation follows the kernel and groups comes after the pads, while
// the convolution builders take groups right after the kernel and dilation last. All are plain
// int, so a list copied from a convolution call compiles with its values in the wrong places. With
// no extra output padding, input height 4, stride 2, kernel 4 and pads 1 and 1 match an output
// height of (4 - 1) * 2 + 4 - 2 = 8.
void qycompiler_net_inf_deconv_v2(const std::vector<int>& input_shape,
                                  const std::vector<int>& output_shape, const name_list_t& names,
                                  std::string output_name, int kh, int kw, int dh, int dw,
                                  int pad_h, int pad_h_after, int pad_w, int pad_w_after,
                                  int groups, int stride_h, int stride_w, const void* weight,
                                  const void* bias, bool have_bias, qycompiler_net* net,
                                  DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                  DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num);

// ---- three-dimensional and deformable convolution

void qycompiler_net_inf_conv3d(const std::vector<int>& input_shape,
                               const std::vector<int>& output_shape, const std::string& input_name,
                               const std::string& output_name, const std::string& layer_name,
                               const float* weight, const float* bias, int kt, int kh, int kw,
                               int groups, int pad_t, int pad_t_after, int pad_h, int pad_h_after,
                               int pad_w, int pad_w_after, int stride_t, int stride_h, int stride_w,
                               int dt, int dh, int dw, bool have_bias, qycompiler_net* net,
                               DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                               DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num,
                               bool unused);
// Weights (in_c, out_c / groups, kt, kh, kw), stored as given.
void qycompiler_net_inf_deconv3d(
    const std::vector<int>& input_shape, const std::vector<int>& output_shape,
    const std::string& input_name, const std::string& output_name, const std::string& layer_name,
    const float* weight, const float* bias, int kt, int kh, int kw, int groups, int pad_t,
    int pad_t_after, int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_t,
    int stride_h, int stride_w, int dt, int dh, int dw, bool have_bias, qycompiler_net* net,
    DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype, DATA_TYPE_T weight_dtype,
    DATA_TYPE_T bias_dtype, int rshift_num, bool unused);
// input_shapes: input, offset and, when modulated, mask; names: the same,
// then the weight and, with a bias, the bias.
void qycompiler_net_inf_deform_conv(const shape_list_t& input_shapes,
                                    const std::vector<int>& output_shape, const name_list_t& names,
                                    const std::string& output_name, bool modulated, int kh, int kw,
                                    int groups, int deform_groups, int pad_t, int pad_b, int pad_l,
                                    int pad_r, int stride_h, int stride_w, int dh, int dw,
                                    const float* weight, const float* bias, bool have_bias,
                                    qycompiler_net* net, int trailing);

// ---- fully connected, batch matmul, multiply-shift

void qycompiler_net_inf_fc(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                           const std::string& input_name, const std::string& output_name,
                           const std::string& layer_name, int num_input, int num_output,
                           const void* weight, const void* bias, bool have_bias, bool transpose,
                           qycompiler_net* net, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                           DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num);
// Fully connected form with the weight as a tensor: there is no weight pointer, and the shapes and
// names come as lists so that the weight can have its own entry beside the input. There is no
// num_output either, so the output width has to follow from the shapes. The bias remains a raw
// pointer whose element type is given by bias_dtype. output_shape is a non-const reference, so
// callers must pass a named vector, not a temporary, and must allow for its contents changing
// during the call.
void qycompiler_net_inf_fc_weight(const shape_list_t& input_shapes, std::vector<int>& output_shape,
                                  const name_list_t& names, const std::string& output_name,
                                  const std::string& layer_name, int num_input, const void* bias,
                                  bool have_bias, bool transpose, qycompiler_net* net,
                                  DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                  DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num);
// The common fully connected builder. dtypes: input, weight, bias. axis:
// the first input dimension of the contracted part.
void qycompiler_net_inf_fc_v2(const shape_list_t& input_shapes, std::vector<int>& output_shape,
                              const name_list_t& names, const std::string& output_name,
                              std::vector<DATA_TYPE_T> dtypes, DATA_TYPE_T output_dtype,
                              float per_layer_bias, bool weight_is_coeff, const void* weight,
                              bool transpose, bool have_bias, const void* bias, qycompiler_net* net,
                              int rshift_num, const QyQuantizeInfo* quantize_info, int axis);
// Each operand is described by a name, a dimension array with its length, a constant flag and a
// data pointer, so either side, and the bias too, can be a constant or a runtime tensor. No output
// shape is passed; it follows from the operands, as (2, 3, 4) times (2, 4, 5) gives (2, 3, 5). One
// dtype serves both inputs. The types end with bias before output, unlike the convolution
// builders, where output comes second, and swapping them still compiles.
void qycompiler_net_inf_batch_matmul_v2(
    const char* input0_name, const int* input0_shape, int input0_shape_dim, int input0_is_const,
    const void* input0_data, const char* input1_name, const int* input1_shape, int input1_shape_dim,
    int input1_is_const, const void* input1_data, bool has_bias, const char* bias_name,
    const int* bias_shape, int bias_shape_dim, int bias_is_const, const void* bias_data,
    const char* output_name, qycompiler_net* net, DATA_TYPE_T dtype, DATA_TYPE_T bias_dtype,
    DATA_TYPE_T output_dtype);
// The form without a bias and with a single dtype, so it has no way to ask for an output type that
// differs from the inputs. Constant operands come as float pointers here, where v2 takes untyped
// ones; a caller holding constants of another element type needs v2.
void qycompiler_net_inf_batch_matmul(const char* input0_name, const int* input0_shape,
                                     int input0_shape_dim, int input0_is_const,
                                     const float* input0_data, const char* input1_name,
                                     const int* input1_shape, int input1_shape_dim,
                                     int input1_is_const, const float* input1_data,
                                     const char* output_name, qycompiler_net* net,
                                     DATA_TYPE_T dtype);
// Scales by an integer ratio, multiplier / 2^rshift, so that no floating point factor is needed.
// With multiplier 3 and rshift 2 the ratio is 0.75, and an input of 100 becomes 300 >> 2 = 75. One
// pair covers the whole tensor; there is no per-channel form in this signature. The concat builder
// below relies on the same layer type to bring its inputs to a common scale.
void qycompiler_net_inf_mulshift(const std::vector<int>& input_shape,
                                 const std::vector<int>& output_shape,
                                 const std::string& input_name, const std::string& output_name,
                                 int multiplier, int rshift, qycompiler_net* net,
                                 DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);

// ---- reshape, transpose, concat, split, slice, crop and pad

void qycompiler_net_inf_reshape(const char* input_name, const int* input_shape, int input_shape_dim,
                                const char* output_name, const int* new_shape, int new_shape_dim,
                                DATA_TYPE_T dtype, qycompiler_net* net);
// Takes the axes to drop instead of an output shape, so the result follows from the input: (1, 3,
// 1, 5) with axes {0, 2} becomes (3, 5). A dropped axis must have size 1, otherwise the element
// count would change. Note that dtype comes before the axis list here, while reshape takes it
// after the new shape.
void qycompiler_net_inf_squeeze(const char* input_name, const int* input_shape, int input_shape_dim,
                                DATA_TYPE_T dtype, const int* axis_list, int axis_num,
                                const char* output_name, qycompiler_net* net);
// With data the output is a constant of the expanded shape.
void qycompiler_net_inf_expand_ndims(const char* input_name, const int* input_shape,
                                     int input_shape_dim, const void* data, DATA_TYPE_T dtype,
                                     int axis, int ndims, const char* output_name,
                                     qycompiler_net* net);
// The order array comes without a length, so it must hold one entry for each dimension of
// input_shape. By the usual convention entry i names the input dimension that becomes output
// dimension i: (1, 3, 4, 5) with order {0, 2, 3, 1} gives (1, 4, 5, 3). The caller supplies
// output_shape as well, and the two have to agree.
void qycompiler_net_inf_permute(const std::vector<int>& input_shape,
                                const std::vector<int>& output_shape, const std::string& input_name,
                                const std::string& output_name, const int* order,
                                qycompiler_net* net, DATA_TYPE_T dtype);
// Differs from permute in that no output shape is passed, so it has to be worked out from
// input_shape and order: (2, 3, 4) with order {2, 0, 1} gives (4, 2, 3). The order also carries a
// name of its own, next to its values. Its length is not passed separately; input_shape_dim is the
// only count, so order needs that many entries, each dimension appearing once.
void qycompiler_net_inf_transpose(const char* input_name, const int* input_shape,
                                  int input_shape_dim, DATA_TYPE_T dtype, const char* output_name,
                                  const char* order_name, const int* order, qycompiler_net* net);
// Trades spatial size for channels without changing the element count. With stride 2, (1, 64, 26,
// 26) becomes (1, 256, 13, 13): channels grow by stride * stride while height and width are
// divided by stride, so both must be multiples of it. With reverse set the exchange runs the other
// way, and then it is the channel count that must divide by stride * stride.
void qycompiler_net_inf_reorg(const std::vector<int>& input_shape,
                              const std::vector<int>& output_shape, const std::string& input_name,
                              const std::string& output_name, int stride, bool reverse,
                              qycompiler_net* net, DATA_TYPE_T dtype);
// rshifts and scales (both or neither): inputs that need rescaling first
// pass through a MULSHIFT layer named input + "_concat_scale".
void qycompiler_net_inf_concat(const shape_list_t& input_shapes,
                               const std::vector<int>& output_shape, const name_list_t& input_names,
                               const std::string& output_name, int concat_axis, qycompiler_net* net,
                               const std::vector<DATA_TYPE_T>& input_dtypes,
                               DATA_TYPE_T output_dtype, const std::vector<int>& rshifts,
                               const std::vector<int>& scales);
// Every output is a copy of the input; output_shapes is not used.
void qycompiler_net_inf_split(const std::vector<int>& input_shape,
                              const shape_list_t& output_shapes, const std::string& input_name,
                              const name_list_t& output_names, qycompiler_net* net,
                              DATA_TYPE_T dtype);
// Unlike the split above, this one cuts the input into pieces along axis. The sizes have to add up
// to that dimension, and split_sizes, output_shapes and output_names must describe the same pieces
// in the same order: a dimension of 10 with sizes {3, 3, 4} needs three shapes and three names.
// split_num is the only length given for the split_sizes pointer.
void qycompiler_net_inf_split_tf(const std::vector<int>& input_shape,
                                 const shape_list_t& output_shapes, const std::string& input_name,
                                 const name_list_t& output_names, int shape_dim, int axis,
                                 const int* split_sizes, int split_num, qycompiler_net* net,
                                 DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);
// The second input serves as a size reference: on the listed axes the first input is cut to the
// second one's extent, and the other axes stay as they are. For example (1, 64, 40, 40) against
// (1, 32, 38, 38) with axes {2, 3} gives (1, 64, 38, 38). input_shapes, input_names and
// input_dtypes are parallel lists, so all three must keep the same order.
void qycompiler_net_inf_slice_like(const shape_list_t& input_shapes,
                                   const std::vector<int>& output_shape,
                                   const name_list_t& input_names, const std::string& output_name,
                                   const int* axis_list, int axis_num, qycompiler_net* net,
                                   const std::vector<DATA_TYPE_T>& input_dtypes,
                                   DATA_TYPE_T output_dtype);
// Follows TensorFlow's strided slice, where bit i of a mask applies to entry i of the begin, end
// and stride arrays; a set bit in begin_mask or end_mask ignores that bound and uses the full
// range. The end is exclusive: begin 2, end 9 and stride 3 select indices 2, 5 and 8. The last
// three masks are ordered shrink, new axis, ellipsis, the reverse of TensorFlow's own attribute
// order, and as plain ints they can be mixed up without a compile error.
void qycompiler_net_inf_stride_slice(const char* input_name, const int* input_shape,
                                     int input_shape_dim, const char* output_name,
                                     const int* begin_index, const int* end_index,
                                     const int* stride, int shape_size, int begin_mask,
                                     int end_mask, int shrink_axis_mask, int new_axis_mask,
                                     int ellipsis_mask, qycompiler_net* net,
                                     DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);
// A shape_ref_name equal to output_name takes the size from the output shape.
void qycompiler_net_inf_crop(const std::vector<int>& input_shape,
                             const std::vector<int>& output_shape, const std::string& input_name,
                             const std::string& shape_ref_name, const std::string& output_name,
                             const std::vector<int>& offsets, unsigned slice_mask,
                             qycompiler_net* net, DATA_TYPE_T dtype);
// One row per dimension, holding the amounts added before and after: a dimension of 224 with {1,
// 2} becomes 227, and output_shape must already reflect this. The parameter is really a pointer to
// rows of two, so the compiler does not check the 4; the caller must provide four rows, with {0,
// 0} for dimensions left alone. pad_val is a float whatever input_dtype is.
void qycompiler_net_inf_pad(const std::vector<int>& input_shape,
                            const std::vector<int>& output_shape, const std::string& input_name,
                            const std::string& output_name, const int paddings[4][2], float pad_val,
                            int pad_mode, qycompiler_net* net, DATA_TYPE_T input_dtype,
                            DATA_TYPE_T output_dtype);
// The five-dimensional counterpart, with one more row of paddings: (1, 3, 16, 112, 112) with {1,
// 1} in row 2 and zeros elsewhere gives (1, 3, 18, 112, 112). Its paddings parameter has the same
// type as that of the four-row builder once the array decays, so a four-row array is accepted here
// by the compiler although five rows are expected.
void qycompiler_net_inf_pad3d(const std::vector<int>& input_shape,
                              const std::vector<int>& output_shape, const std::string& input_name,
                              const std::string& output_name, const int paddings[5][2],
                              float pad_val, int pad_mode, qycompiler_net* net,
                              DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_INTERFACE_LAYERS_H_
