// Record builders of the convolution, fully connected and data-movement
// layers. The flat entries call them with DTYPE_FP32 everywhere; the typed
// builder families call them with their own data types.
#ifndef QYCOMPILER_NET_INTERFACE_LAYERS_H_
#define QYCOMPILER_NET_INTERFACE_LAYERS_H_

#include "qycompiler_export.h"

#include <cstddef>
#include <cstdint>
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
// Takes the arguments of the v2 form in the same order, with is_tf_same_pad inserted between
// have_bias and net. The weight and bias come as float pointers although weight_dtype and
// bias_dtype may name other types, so a caller holding INT8 data casts the pointer and the type
// argument alone says how wide an element is. Neither pointer carries a length: the count has to
// follow from the shapes, kh, kw and groups.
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
// The run of integers is not in the order the convolutions use: the dilations follow the kernel,
// and groups comes after the pads. All are plain int, so a convolution-ordered list still
// compiles. For example 4, 4, 1, 1, 1, 1, 1, 2, 2, 1, 1 means groups 1, pads 1 and strides 2 to a
// convolution, but here it reads as pad_w_after 2, groups 2 and strides 1. The names list stands
// in place of the layer name and input name of the first form.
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
// What the 3-D convolution and deconvolution records share.
template <typename Record>
void fill_conv3d_geometry(Record& r, int kt, int kh, int kw, int groups, int pad_t, int pad_t_after,
                          int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_t,
                          int stride_h, int stride_w, int dt, int dh, int dw) {
  // Only the geometry is written here. Whatever else a record carries, such as the bias flag or
  // the shift count that the two builders also take, is left as the caller had it and must be set
  // separately. The record type needs a member of each name used below, otherwise the template
  // does not compile for it.
  r.groups = groups;
  // The kernel extents go in by name as time, height and width. A 1 x 3 x 3 kernel is kt 1, kh 3,
  // kw 3, and swapping kt with kw at the call would compile without complaint because every
  // parameter is an int.
  r.kt = kt;
  r.kh = kh;
  r.kw = kw;
  // The dilations are the last three parameters but are stored before the pads and strides. Each
  // assignment goes by member name and none depends on another, so the order of these lines has no
  // effect. The order of the arguments at the call does.
  r.dt = dt;
  r.dh = dh;
  r.dw = dw;
  // The padding before and after an axis is kept in two members, so uneven padding survives: pad_t
  // 0 with pad_t_after 1 is stored as exactly that pair and not averaged or summed. A caller with
  // symmetric padding has to pass the same number twice.
  r.pad_t = pad_t;
  r.pad_t_after = pad_t_after;
  r.pad_h = pad_h;
  r.pad_h_after = pad_h_after;
  r.pad_w = pad_w;
  r.pad_w_after = pad_w_after;
  // Strides, like all values in this function, are copied as given with no range check or default.
  // A caller that has no time stride must pass its neutral value explicitly, because nothing here
  // fills one in.
  r.stride_t = stride_t;
  r.stride_h = stride_h;
  r.stride_w = stride_w;
}

// The deconvolution weight (groups, in_c / groups, out_c / groups, K) as the
// convolution layout (groups, out_c / groups, in_c / groups, K), K elements
// of elem_bytes each moved as one block; null weight: zeros.
std::vector<uint32_t> deconv_weight_by_group(const void* weight, size_t elem_bytes,
                                             DATA_TYPE_T weight_dtype, int groups, int ic_g,
                                             int oc_g, int64_t kernel);
// The same layout written into dst, which must hold all groups * ic_g *
// oc_g * kernel elements; every one of them is written.
void deconv_weight_by_group_into(void* dst, const void* weight, size_t elem_bytes, int groups,
                                 int ic_g, int oc_g, int64_t kernel);
// Bytes of one weight element as these layouts move them: the type's own
// width, 2 for a type without one.
size_t weight_elem_bytes(DATA_TYPE_T dtype);

// ---- asymmetrically quantised convolutions. kzp_val (weight type) and
// ipad_val (input type) hold kzp_len / ipad_len values: 0 none, 1 one for
// the whole tensor (its first byte), else one per input channel.

QYCOMPILER_API void qycompiler_net_inf_quant_conv(qycompiler_net* net, const char* input_name,
                                   const int* input_shape, int input_dim, DATA_TYPE_T input_dtype,
                                   const void* weight, DATA_TYPE_T weight_dtype, const void* bias,
                                   DATA_TYPE_T bias_dtype, const char* output_name,
                                   const int* output_shape, int output_dim,
                                   DATA_TYPE_T output_dtype, int kh, int kw, int groups, int pad_h,
                                   int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                                   int stride_w, int dh, int dw, bool if_relu,
                                   float relu_upper_limit, int rshift_num, const void* kzp_val,
                                   int kzp_len, const void* ipad_val, int ipad_len);
// The three-dimensional form adds the time kernel, pads, stride and dilation, and unlike the
// two-dimensional one it takes no if_relu, relu_upper_limit or rshift_num, so an activation or
// shift has to be a layer of its own. There is no have_bias flag either. input_shape and
// output_shape are bare pointers that must hold input_dim and output_dim entries. With 16 input
// channels, kzp_len and ipad_len may be 0, 1 or 16, and the two lengths are chosen independently.
QYCOMPILER_API void qycompiler_net_inf_quant_conv3d(qycompiler_net* net, const char* input_name,
                                     const int* input_shape, int input_dim, DATA_TYPE_T input_dtype,
                                     const void* weight, DATA_TYPE_T weight_dtype, const void* bias,
                                     DATA_TYPE_T bias_dtype, const char* output_name,
                                     const int* output_shape, int output_dim,
                                     DATA_TYPE_T output_dtype, int kt, int kh, int kw, int groups,
                                     int pad_t, int pad_t_after, int pad_h, int pad_h_after,
                                     int pad_w, int pad_w_after, int stride_t, int stride_h,
                                     int stride_w, int dt, int dh, int dw, const void* kzp_val,
                                     int kzp_len, const void* ipad_val, int ipad_len);
// The integers follow the order of the quantised convolution (kernel, groups, pads, strides,
// dilations), not the order of the plain deconvolution builders, where the dilations come straight
// after the kernel. Moving a call from one family to the other therefore means reordering the
// arguments, and the compiler will not point it out. As in the three-dimensional quantised forms,
// there is no activation and no shift count among the arguments.
QYCOMPILER_API void qycompiler_net_inf_quant_deconv(
    qycompiler_net* net, const char* input_name, const int* input_shape, int input_dim,
    DATA_TYPE_T input_dtype, const void* weight, DATA_TYPE_T weight_dtype, const void* bias,
    DATA_TYPE_T bias_dtype, const char* output_name, const int* output_shape, int output_dim,
    DATA_TYPE_T output_dtype, int kh, int kw, int groups, int pad_h, int pad_h_after, int pad_w,
    int pad_w_after, int stride_h, int stride_w, int dh, int dw, const void* kzp_val, int kzp_len,
    const void* ipad_val, int ipad_len);
// The parameter list is the same, type for type, as that of the quantised three-dimensional
// convolution, so calling one in place of the other compiles. What differs is the meaning of the
// channels, since a deconvolution runs from input to output channels in the opposite weight
// layout. Per-channel zero points still count input channels: with 8 channels in and 32 out, a
// per-channel kzp_len is 8, not 32.
QYCOMPILER_API void qycompiler_net_inf_quant_deconv3d(
    qycompiler_net* net, const char* input_name, const int* input_shape, int input_dim,
    DATA_TYPE_T input_dtype, const void* weight, DATA_TYPE_T weight_dtype, const void* bias,
    DATA_TYPE_T bias_dtype, const char* output_name, const int* output_shape, int output_dim,
    DATA_TYPE_T output_dtype, int kt, int kh, int kw, int groups, int pad_t, int pad_t_after,
    int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_t, int stride_h,
    int stride_w, int dt, int dh, int dw, const void* kzp_val, int kzp_len, const void* ipad_val,
    int ipad_len);

// ---- requantisation and dequantisation. C = input_shape[1] (1 below two
// axes); a per-channel flag with C > 1 makes a coefficient tensor of C
// elements, a value without its flag is taken from index 0 for every channel.

// Elements (multiplier, shift, offset), tensor O + "$i32_requant_perchannel".
QYCOMPILER_API void qycompiler_net_inf_int32_requant(qycompiler_net* net, const int* input_shape, int input_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_dim, const char* output_name, bool mul_shift_pc,
                                      const int* multipliers, const int* shifts, bool offset_pc,
                                      const int* offsets, DATA_TYPE_T in_dtype,
                                      DATA_TYPE_T out_dtype, int mode, ROUND_MODE_T round_mode);
// Offsets are int32 in mode 0 and float in mode 1; elements (scale, offset).
void qycompiler_net_inf_fp32_requant(qycompiler_net* net, const int* input_shape, int input_dim,
                                     const char* input_name, const int* output_shape,
                                     int output_dim, const char* output_name, bool scale_pc,
                                     const float* scales, bool offset_pc, const void* offsets,
                                     DATA_TYPE_T in_dtype, DATA_TYPE_T out_dtype, int mode,
                                     ROUND_MODE_T round_mode);
// Elements (offset, multiplier, shift).
void qycompiler_net_inf_int32_dequant(qycompiler_net* net, const int* input_shape, int input_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_dim, const char* output_name, int lshift,
                                      bool mul_shift_pc, const int* multipliers, const int* shifts,
                                      bool offset_pc, const int* offsets, DATA_TYPE_T in_dtype,
                                      DATA_TYPE_T out_dtype, int mode, ROUND_MODE_T round_mode);
// Elements (offset, scale bits), tensor I + "$offset&scale".
void qycompiler_net_inf_dequant_fp(qycompiler_net* net, const int* input_shape, int input_dim,
                                   const char* input_name, const int* output_shape, int output_dim,
                                   const char* output_name, bool scale_pc, const float* scales,
                                   bool offset_pc, const int* offsets, DATA_TYPE_T input_dtype,
                                   DATA_TYPE_T output_dtype);
// Takes no scale, offset or shift: round_mode is the only thing that steers the result, and input
// and output types are given separately. The input name comes before its shape here, while the
// requantisation builders above take the shape first. Mixing the two orders is caught at compile
// time, because a name is a char pointer and a shape an int pointer.
QYCOMPILER_API void qycompiler_net_inf_round(qycompiler_net* net, const char* input_name, const int* input_shape,
                              int input_dim, DATA_TYPE_T input_dtype, const char* output_name,
                              const int* output_shape, int output_dim, DATA_TYPE_T output_dtype,
                              ROUND_MODE_T round_mode);
// The record's shift is the first byte of the shift data, read signed.
void qycompiler_net_inf_shift(qycompiler_net* net, const int* input_shape, int input_dim,
                              const char* input_name, const int* output_shape, int output_dim,
                              const char* output_name, bool per_channel, int* shift_values,
                              ROUND_MODE_T round_mode, DATA_TYPE_T input_dtype,
                              DATA_TYPE_T shift_dtype, DATA_TYPE_T output_dtype);

// Shift input 0 by a constant (shift_is_const), by a neuron input 1
// (is_num_neuron) or by shift_data as a coefficient-neuron input 1.
void qycompiler_net_inf_shift(const shape_list_t& input_shapes,
                              const std::vector<int>& output_shape, const name_list_t& input_names,
                              const std::string& output_name, int is_num_neuron,
                              const void* shift_data, int shift_num, int shift_mode,
                              int shift_is_const, int shift_type, qycompiler_net* net,
                              DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);
// Weight [in, out] (the caller's [out][in] when transpose is set); output
// [input elements / in_neuron_num, out_neuron_num]. kzp_len 1: kzp_val holds
// one int32; above 1: in_neuron_num zero points of the weight type.
QYCOMPILER_API void qycompiler_net_inf_quant_fc(qycompiler_net* net, const char* input_name,
                                 const int* input_shape, int input_dim, DATA_TYPE_T input_dtype,
                                 const void* weight, DATA_TYPE_T weight_dtype, bool transpose,
                                 const void* bias, DATA_TYPE_T bias_dtype, const char* output_name,
                                 DATA_TYPE_T output_dtype, int in_neuron_num, int out_neuron_num,
                                 bool if_relu, float relu_upper_limit, int rshift_num,
                                 const void* kzp_val, int kzp_len);
// A constant operand (data not null) with its transpose flag set is
// transposed here; unnamed operands are named after the output.
void qycompiler_net_inf_quant_batch_matmul(
    qycompiler_net* net, const int* left_shape, int left_dim, const char* left_name,
    DATA_TYPE_T left_dtype, const void* left_data, const int* right_shape, int right_dim,
    const char* right_name, DATA_TYPE_T right_dtype, const void* right_data, const void* bias,
    DATA_TYPE_T bias_dtype, const int* output_shape, int output_dim, const char* output_name,
    DATA_TYPE_T output_dtype, const void* left_zp, int left_zp_len, const void* right_zp,
    int right_zp_len, bool L_trans, bool R_trans);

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
// The weight has no data pointer here, in contrast to the builder above: it is a runtime tensor,
// described through input_shapes and names alongside the input. num_output is absent as well, so
// the output width can only come from the shapes. The bias, when have_bias is set, is still
// constant data passed by pointer in the type bias_dtype gives. output_shape is a non-const
// reference, so the caller must pass a variable and should not count on its contents staying as
// they were.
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
// Each operand is a group of five arguments: name, shape, dimension count, constant flag and data.
// There are no transpose flags and no output shape, so the result follows from the operand shapes
// as they stand. By the usual matrix product rule [2, 3, 4] times [2, 4, 5] gives [2, 3, 5], and
// the last axis of input 0 must equal the second-last of input 1. One dtype covers both operands,
// while the bias and the output have their own.
void qycompiler_net_inf_batch_matmul_v2(
    const char* input0_name, const int* input0_shape, int input0_shape_dim, int input0_is_const,
    const void* input0_data, const char* input1_name, const int* input1_shape, int input1_shape_dim,
    int input1_is_const, const void* input1_data, bool has_bias, const char* bias_name,
    const int* bias_shape, int bias_shape_dim, int bias_is_const, const void* bias_data,
    const char* output_name, qycompiler_net* net, DATA_TYPE_T dtype, DATA_TYPE_T bias_dtype,
    DATA_TYPE_T output_dtype);
// The form without a bias. One dtype describes both operands and the output, so a product whose
// output type differs from its inputs needs the v2 form. Constant data is typed as float here but
// as void in v2, so a constant of another type has to be cast to pass through this signature. As
// in v2, each shape pointer must hold as many entries as the count that follows it.
void qycompiler_net_inf_batch_matmul(const char* input0_name, const int* input0_shape,
                                     int input0_shape_dim, int input0_is_const,
                                     const float* input0_data, const char* input1_name,
                                     const int* input1_shape, int input1_shape_dim,
                                     int input1_is_const, const float* input1_data,
                                     const char* output_name, qycompiler_net* net,
                                     DATA_TYPE_T dtype);
// The two integers together express a fractional factor, multiplier / 2^rshift. For example
// multiplier 3 with rshift 2 stands for 0.75: an input of 100 becomes 300 and then 75. A larger
// pair gives a finer factor, at the price of a wider intermediate product. The concat builder
// below relies on a layer of this kind to bring inputs to a common scale before joining them.
void qycompiler_net_inf_mulshift(const std::vector<int>& input_shape,
                                 const std::vector<int>& output_shape,
                                 const std::string& input_name, const std::string& output_name,
                                 int multiplier, int rshift, qycompiler_net* net,
                                 DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);

// ---- reshape, transpose, concat, split, slice, crop and pad

QYCOMPILER_API void qycompiler_net_inf_reshape(const char* input_name, const int* input_shape, int input_shape_dim,
                                const char* output_name, const int* new_shape, int new_shape_dim,
                                DATA_TYPE_T dtype, qycompiler_net* net);
// There is no output shape argument, so the result has to follow from the input shape and the
// listed axes. Removing axes 0 and 2 from [1, 3, 1, 5] gives [3, 5]. Only axes of size 1 can go
// without changing the number of elements. axis_list must hold axis_num entries. The next builder
// does the reverse and inserts axes.
void qycompiler_net_inf_squeeze(const char* input_name, const int* input_shape, int input_shape_dim,
                                DATA_TYPE_T dtype, const int* axis_list, int axis_num,
                                const char* output_name, qycompiler_net* net);
// With data the output is a constant of the expanded shape.
void qycompiler_net_inf_expand_ndims(const char* input_name, const int* input_shape,
                                     int input_shape_dim, const void* data, DATA_TYPE_T dtype,
                                     int axis, int ndims, const char* output_name,
                                     qycompiler_net* net);
// order comes without a length, so it must hold one entry per axis of input_shape, and each axis
// may appear only once. The caller supplies the output shape and has to keep it in step with
// order: in the usual convention output axis i takes input axis order[i], so [2, 3, 4, 5] with
// order 0, 2, 3, 1 becomes [2, 4, 5, 3]. One dtype serves both sides, as moving elements does not
// convert them.
void qycompiler_net_inf_permute(const std::vector<int>& input_shape,
                                const std::vector<int>& output_shape, const std::string& input_name,
                                const std::string& output_name, const int* order,
                                qycompiler_net* net, DATA_TYPE_T dtype);
// Unlike permute, this takes no output shape, so the result depends on the input shape and the
// order alone. input_shape_dim is the only count passed and covers both arrays: input_shape and
// order must each hold that many entries. The order also has a name argument of its own. It stands
// just before the array and has the same type as output_name, so those two are easy to exchange by
// mistake.
void qycompiler_net_inf_transpose(const char* input_name, const int* input_shape,
                                  int input_shape_dim, DATA_TYPE_T dtype, const char* output_name,
                                  const char* order_name, const int* order, qycompiler_net* net);
// Trades spatial size for channels in blocks of stride x stride. With stride 2, [1, 64, 26, 26]
// becomes [1, 256, 13, 13]: four times the channels and a quarter of the positions, 43264 elements
// either way. Height and width must therefore divide by the stride. With reverse set the exchange
// runs the other way, and then the channel count must divide by the stride squared. The caller
// passes the output shape that matches.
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
// Here the input is really divided along axis, unlike the split above, whose outputs are full
// copies. split_sizes holds split_num entries and there is one output name and one output shape
// per part. The sizes should add up to the input's extent on that axis: an axis of 10 may be cut
// as 2, 3 and 5, giving parts that start at 0, 2 and 5. shape_dim repeats the rank that
// input_shape already has, so the two must agree.
void qycompiler_net_inf_split_tf(const std::vector<int>& input_shape,
                                 const shape_list_t& output_shapes, const std::string& input_name,
                                 const name_list_t& output_names, int shape_dim, int axis,
                                 const int* split_sizes, int split_num, qycompiler_net* net,
                                 DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);
// The second input serves for its shape: the first is cut to the second's extent on each listed
// axis and keeps its own elsewhere. For example [1, 3, 10, 10] cut like [1, 3, 5, 6] on axes 2 and
// 3 gives [1, 3, 5, 6]. input_shapes, input_names and input_dtypes run in parallel and need an
// entry for both inputs, even though the values of the second do not reach the output.
void qycompiler_net_inf_slice_like(const shape_list_t& input_shapes,
                                   const std::vector<int>& output_shape,
                                   const name_list_t& input_names, const std::string& output_name,
                                   const int* axis_list, int axis_num, qycompiler_net* net,
                                   const std::vector<DATA_TYPE_T>& input_dtypes,
                                   DATA_TYPE_T output_dtype);
// begin_index, end_index and stride each hold shape_size entries. In the TensorFlow convention bit
// i of a mask concerns entry i: an input [4, 6] with begin 1, 0, end 3, 0, stride 1, 2 and
// end_mask 2 ignores the second end and gives [2, 3]. The masks are ordered begin, end, shrink,
// new axis, ellipsis. This is not the attribute order of the TensorFlow operation, and since all
// five are int a wrong order compiles.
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
// The array parameter is really a pointer to pairs, so the 4 is a promise by the caller and not
// something the compiler checks: four pairs of (before, after) must be there even for an input of
// lower rank. The output shape is passed in and has to include the padding, so an axis of 8 with
// the pair (1, 2) must be given as 11.
void qycompiler_net_inf_pad(const std::vector<int>& input_shape,
                            const std::vector<int>& output_shape, const std::string& input_name,
                            const std::string& output_name, const int paddings[4][2], float pad_val,
                            int pad_mode, qycompiler_net* net, DATA_TYPE_T input_dtype,
                            DATA_TYPE_T output_dtype);
// To the compiler this has exactly the same parameter types as the four-axis pad, because both
// array bounds decay away. Handing over an array of four pairs compiles but leaves the fifth pair
// to be read past its end. Code that does not know the rank beforehand can go through the builder
// below, which picks between the two layers and takes five pairs in every case.
void qycompiler_net_inf_pad3d(const std::vector<int>& input_shape,
                              const std::vector<int>& output_shape, const std::string& input_name,
                              const std::string& output_name, const int paddings[5][2],
                              float pad_val, int pad_mode, qycompiler_net* net,
                              DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);
// A pad (PAD up to 4 dims, PAD3D for 5) whose constant or edge sides past
// the input's extent go as a chain of pads that each fit. `paddings` holds
// five (before, after) pairs by input axis.
void qycompiler_net_inf_pad_in_parts(const std::vector<int>& input_shape,
                                     const std::vector<int>& output_shape,
                                     const std::string& input_name, const std::string& output_name,
                                     const int (*paddings)[2], float pad_val, int pad_mode,
                                     qycompiler_net* net, DATA_TYPE_T input_dtype,
                                     DATA_TYPE_T output_dtype);

// ---- pooling and resampling (output shapes are the caller's; no size is
// computed here)

// With two outputs and mask data, the mask (layer_name + "_mask_coeff") is
// input 1.
void qycompiler_net_inf_pooling(
    const std::vector<int>& input_shape, const shape_list_t& output_shapes,
    const std::string& input_name, const name_list_t& output_names, int kh, int kw, int pad_h,
    int pad_h_after, int pad_w, int pad_w_after, int stride_h, int stride_w, bool is_avg_pool,
    bool avg_pooling_mode, bool is_global_pool, int out_ceil_mode, const std::string& layer_name,
    const float* coeff_mask, qycompiler_net* net, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
    int scale, int rshift, int rshift_mode, int dh, int dw, int quant_mode);
// With two outputs the mask is input 1, with or without data.
void qycompiler_net_inf_pooling3d(
    const std::vector<int>& input_shape, const shape_list_t& output_shapes,
    const std::string& input_name, const name_list_t& output_names, int kt, int kh, int kw,
    int pad_t, int pad_t_after, int pad_h, int pad_h_after, int pad_w, int pad_w_after,
    int stride_t, int stride_h, int stride_w, bool is_avg_pool, bool avg_pooling_mode,
    bool is_global_pool, int out_ceil_mode, const std::string& layer_name, const float* coeff_mask,
    qycompiler_net* net, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype, int quant_mode);
// A reduced pooling interface with one output, no mask, no dilation and no rounding option. The
// four pads are separate because TensorFlow's SAME rule can pad unevenly. For an input of 224 with
// kernel 3 and stride 2 the output is 112, the total padding is 111 * 2 + 3 - 224 = 1, and it goes
// at the end: up_pad_h 0, down_pad_h 1. The caller works out these pads and the output shape
// beforehand.
void qycompiler_net_inf_pooling_tf(const std::vector<int>& input_shape,
                                   const std::vector<int>& output_shape,
                                   const std::string& input_name, const std::string& output_name,
                                   int kh, int kw, int up_pad_h, int down_pad_h, int left_pad_w,
                                   int right_pad_w, int stride_h, int stride_w, bool is_avg_pool,
                                   qycompiler_net* net, DATA_TYPE_T input_dtype,
                                   DATA_TYPE_T output_dtype);
// Always DTYPE_FP32 tensors.
void qycompiler_net_inf_adaptivepooling(const std::vector<int>& input_shape,
                                        const std::vector<int>& output_shape,
                                        const std::string& input_name,
                                        const std::string& output_name, int pooled_h, int pooled_w,
                                        int pool_kind, qycompiler_net* net);
// A single integer factor applies to height and width alike, so [1, 16, 20, 20] with size 2
// becomes [1, 16, 40, 40]. Unequal or fractional factors do not fit this signature and belong with
// the interp builder at the end of this header, which is given an output size instead. The output
// shape passed here must agree with size.
void qycompiler_net_inf_upsample(const std::vector<int>& input_shape,
                                 const std::vector<int>& output_shape,
                                 const std::string& input_name, const std::string& output_name,
                                 int size, qycompiler_net* net, DATA_TYPE_T input_dtype,
                                 DATA_TYPE_T output_dtype);
// No data type argument is taken, so the caller cannot choose the tensor types, as with the
// adaptive pooling above. The mask can be supplied as float data through coeff_mask, while
// input_shapes and input_names are lists and so have room for a mask tensor besides the input.
// coeff_mask has no length; its extent has to be known from the shapes. The output shape is an
// input only and is not changed.
void qycompiler_net_inf_upsamplemask(const shape_list_t& input_shapes,
                                     const std::vector<int>& output_shape,
                                     const name_list_t& input_names, const std::string& output_name,
                                     const std::string& layer_name, const float* coeff_mask,
                                     qycompiler_net* net);

// ---- normalisation and activation

// A negative slope of 0 makes RELU, any other a channel-shared PRELU.
void qycompiler_net_inf_relu(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                             const std::string& input_name, const std::string& output_name,
                             float negative_slope, float upper_limit, qycompiler_net* net,
                             int rshift_bit, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);
void qycompiler_net_inf_prelu(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                              const std::string& input_name, const std::string& output_name,
                              const std::string& layer_name, bool channel_shared, const void* slope,
                              qycompiler_net* net, int rshift_bit, DATA_TYPE_T input_dtype,
                              DATA_TYPE_T output_dtype, DATA_TYPE_T slope_dtype);
// One shape and one count serve both input and output, since an activation works element by
// element. active_type selects the function and coeffs carries its parameters as coeff_len floats,
// so the meaning and number of the coefficients depend on the chosen type and have to be changed
// together with it. The two scales at the end are separate from these coefficients and belong to
// the input and the output tensor.
void qycompiler_net_inf_active_v2(qycompiler_net* net, const char* input_name, const int* shape,
                                  int dims, const char* output_name, int active_type,
                                  const float* coeffs, int coeff_len, DATA_TYPE_T input_dtype,
                                  DATA_TYPE_T output_dtype, float input_scale, float output_scale);
// Folds the moving-average scale into mean and variance unless fold is 0.
// rshift (8-bit inputs only): C INT8 shifts, the bytes at the pointer.
void qycompiler_net_inf_batchnorm(const std::vector<int>& input_shape,
                                  std::vector<int>& output_shape, const std::string& input_name,
                                  const std::string& output_name, const std::string& layer_name,
                                  const void* mean, const void* variance, float scale_ma, float eps,
                                  int sqrt_form, qycompiler_net* net, int fold, DATA_TYPE_T dtype_i,
                                  DATA_TYPE_T output_dtype, DATA_TYPE_T mean_dtype,
                                  DATA_TYPE_T variance_dtype, int* rshift);
// Mind the order alpha, size, beta, k: the integer window size stands between two floats, and C++
// converts between them silently. Passing beta 0.75 in the place of size would turn it into 0,
// with nothing more than a possible compiler warning. scale_in and scale_out come after the data
// types, apart from the other floats, and describe the tensors and not the normalisation itself.
void qycompiler_net_inf_lrn(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                            const std::string& input_name, const std::string& output_name,
                            float alpha, int size, float beta, float k, qycompiler_net* net,
                            DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype, float scale_in,
                            float scale_out);
// Weight and bias types must be 4 bytes wide.
void qycompiler_net_inf_group_norm(const std::vector<int>& input_shape,
                                   const std::vector<int>& output_shape,
                                   const std::string& input_name, const std::string& output_name,
                                   const std::string& layer_name, const void* weight,
                                   const void* bias, int group_num, float eps,
                                   DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                   DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype,
                                   qycompiler_net* net);
// bottom_coeff and in_rshift_num are recorded for 8-bit inputs only.
void qycompiler_net_inf_biasadd(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                                const std::string& input_name, const std::string& output_name,
                                const std::string& layer_name, const void* bias,
                                qycompiler_net* net, DATA_TYPE_T input_dtype,
                                DATA_TYPE_T output_dtype, DATA_TYPE_T bias_dtype, int bottom_coeff,
                                int in_rshift_num);
// A gated linear unit cuts the input into two halves along axis and multiplies the first by the
// sigmoid of the second. The output is therefore half as long on that axis: [2, 8, 5] with axis 1
// gives [2, 4, 5]. The extent of that axis must be even. output_shape is a non-const reference and
// needs a variable at the call.
void qycompiler_net_inf_glu(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                            const std::string& input_name, const std::string& output_name, int axis,
                            qycompiler_net* net, int unused, DATA_TYPE_T input_dtype,
                            DATA_TYPE_T output_dtype);
// The axis is the first whose outer and inner products and size match.
void qycompiler_net_inf_softmax(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                                const std::string& input_name, const std::string& output_name,
                                int inner_num, int outer_num, int axis_size, bool log,
                                qycompiler_net* net, DATA_TYPE_T dtype, float scale);
// The output is FP32 whatever the input type; a table of table_len > 0
// entries is input 1.
void qycompiler_net_inf_softmax_v2(qycompiler_net* net, const char* input_name, const int* shape,
                                   int dims, const char* output_name, int axis, int end_axis,
                                   bool log, float scale, int caller_value, DATA_TYPE_T input_dtype,
                                   const float* exp_table, int table_len);
// No drop ratio is among the arguments, so the record cannot be given one from here; at inference
// a dropout passes its input on unchanged. A single dtype describes both input and output, and the
// two shapes should be equal for the same reason.
void qycompiler_net_inf_dropout(const std::vector<int>& input_shape,
                                const std::vector<int>& output_shape, const std::string& input_name,
                                const std::string& output_name, qycompiler_net* net,
                                DATA_TYPE_T dtype);

// ---- element-wise

// op_code 0 product, 1 weighted sum (coeffs, one per input), 2 maximum; at
// most 8 inputs. Empty dtypes or shifts: FP32 inputs, no shifts.
void qycompiler_net_inf_eltwise(const shape_list_t& input_shapes, std::vector<int>& output_shape,
                                const name_list_t& input_names, const std::string& output_name,
                                int op_code, const float* coeffs, qycompiler_net* net,
                                const std::vector<DATA_TYPE_T>& input_dtypes,
                                DATA_TYPE_T output_dtype, const std::vector<int>& in_rshift_num);
// A lower-rank operand is expanded to name + "@expaned" first; the output
// takes the larger dimension of each axis. Scales default to 1, 1.
void qycompiler_net_inf_broadcast_binary(const char* A_name, const int* A_shape, int A_dim,
                                         int A_is_coeff, const void* A_data, const char* B_name,
                                         const int* B_shape, int B_dim, int B_is_coeff,
                                         const void* B_data, const char* output_name, int binary_op,
                                         qycompiler_net* net,
                                         const std::vector<DATA_TYPE_T>& input_dtypes,
                                         DATA_TYPE_T output_dtype, const std::vector<int>& scales,
                                         const std::vector<int>& shifts);
// Both operands and the output of the one shape; scales default to 0, 0.
void qycompiler_net_inf_eltwise_binary(const char* A_name, int A_is_coeff, const void* A_data,
                                       const char* B_name, int B_is_coeff, const void* B_data,
                                       const char* output_name, const int* shape, int dims,
                                       int binary_op, qycompiler_net* net,
                                       const std::vector<DATA_TYPE_T>& input_dtypes,
                                       DATA_TYPE_T output_dtype, const std::vector<int>& scales,
                                       const std::vector<int>& shifts);
// inversed 1: constant op tensor; 0: tensor op constant.
void qycompiler_net_inf_const_binary(const char* input_name, const char* output_name,
                                     const int* shape, int dims, float b_value, int binary_op,
                                     int inversed, qycompiler_net* net,
                                     const std::vector<DATA_TYPE_T>& input_dtypes,
                                     DATA_TYPE_T output_dtype, const std::vector<int>& scales,
                                     const std::vector<int>& shifts);

// ---- reduction, sorting, lookup and conversion

// method: the reduce method in the low 16 bits, reduce_w in the high ones.
void qycompiler_net_inf_reduce(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                               const std::string& input_name, const std::string& output_name,
                               int method, DATA_TYPE_T dtype, qycompiler_net* net);
// At most 8 axes; no axis at all gives a rank-0 output.
QYCOMPILER_API void qycompiler_net_inf_reduce_full(const char* input_name, const char* output_name,
                                    const int* input_shape, int input_dims, int reduce_method,
                                    int keep_dims, const int* axis_list, int axis_num,
                                    DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                                    qycompiler_net* net, float input_scale, float output_scale);
// Searches along axis and yields positions, with method choosing which extreme is looked for. For
// the values 3, 9, 4 the maximum gives 1. Because the result is an index and not an element,
// output_dtype is unrelated to input_dtype and should be wide enough for the largest index on that
// axis. axis and method are adjacent ints, so an exchange of the two compiles. For the values as
// well as the positions, topk below is the builder to use.
void qycompiler_net_inf_arg(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                            const std::string& input_name, const std::string& output_name, int axis,
                            int method, qycompiler_net* net, DATA_TYPE_T input_dtype,
                            DATA_TYPE_T output_dtype);
// Outputs: values, then indices.
void qycompiler_net_inf_topk(const std::vector<int>& input_shape, shape_list_t& output_shapes,
                             const std::string& input_name, const name_list_t& output_names, int k,
                             int dim, qycompiler_net* net, bool descending, DATA_TYPE_T input_dtype,
                             DATA_TYPE_T values_dtype, DATA_TYPE_T indices_dtype);
// Outputs: the INT32 indices, then the values unless is_argsort.
void qycompiler_net_inf_sort(const std::vector<int>& input_shape, const shape_list_t& output_shapes,
                             const std::string& input_name, const name_list_t& output_names,
                             int dim, bool stable, bool descending, bool is_argsort,
                             qycompiler_net* net, DATA_TYPE_T input_dtype,
                             DATA_TYPE_T values_dtype);
// Forms the running sum along axis, so 1, 2, 3 becomes 1, 3, 6 and the shape stays the same. With
// a narrow integer output type the sum over a long axis can leave its range, so the output type
// should be chosen for the total and not for one element. Among the exported builders in this
// header this is the one with std::vector and std::string in its signature. A caller outside the
// library must therefore be built with a compatible standard library.
QYCOMPILER_API void qycompiler_net_inf_cumsum(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                               const std::string& input_name, const std::string& output_name,
                               int axis, qycompiler_net* net, DATA_TYPE_T input_dtype,
                               DATA_TYPE_T output_dtype);
// Inputs: data, then the INT32 index (a coefficient holding index_data when
// index_is_coeff).
void qycompiler_net_inf_index_select(const shape_list_t& input_shapes,
                                     const std::vector<int>& output_shape,
                                     const name_list_t& input_names, bool index_is_coeff,
                                     void* index_data, const std::string& output_name, int dim,
                                     qycompiler_net* net, DATA_TYPE_T input_dtype,
                                     DATA_TYPE_T output_dtype);
// Each input value selects an entry of the table, so an input of 5 yields table[5]. table_is_coeff
// tells whether the table is constant data, taken from the pointer, or a tensor known by
// table_name. The pointer is typed as float whatever table_dtype says, so an 8-bit table is passed
// with a cast and must be read by its dtype. The shape order is input, output, table, while the
// name order is the same only because the three names follow separately.
void qycompiler_net_inf_lut(const std::vector<int>& input_shape, std::vector<int>& output_shape,
                            const std::vector<int>& table_shape, const std::string& input_name,
                            const std::string& output_name, const std::string& table_name,
                            const float* table, bool table_is_coeff, qycompiler_net* net,
                            DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                            DATA_TYPE_T table_dtype);
// Equal types make an IDENTITY layer with the same record.
void qycompiler_net_inf_dtype_convert(const std::vector<int>& input_shape,
                                      const std::vector<int>& output_shape,
                                      const std::string& input_name, const std::string& output_name,
                                      qycompiler_net* net, DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_o,
                                      ROUND_MODE_T round_mode);
// shift_num gives how far or how many and shift_dir which way, as two adjacent ints in the order
// direction first. Since the operation moves data between positions and does no arithmetic, input
// and output shapes should describe the same number of elements. Both data types are nevertheless
// taken separately, so a caller has to keep them consistent.
void qycompiler_net_inf_channel_shift(const std::vector<int>& input_shape,
                                      const std::vector<int>& output_shape,
                                      const std::string& input_name, const std::string& output_name,
                                      int shift_dir, int shift_num, qycompiler_net* net,
                                      DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);

// ---- tile, expand, space-batch and rearrangement (arrays that fill a
// record hold at most 8 entries)

// A fixed tile stores the first input_dim counts; otherwise tile_name is
// input 1. The last argument is not used.
void qycompiler_net_inf_tile(const char* input_name, const int* input_shape, int input_dim,
                             int input_is_const, const float* input_data, int coeff_is_fixed,
                             const char* tile_name, const int* tile_coeff, const char* output_name,
                             qycompiler_net* net, int type, DATA_TYPE_T input_dtype,
                             DATA_TYPE_T unused);
// output_shape_is_fixed chooses the source of the target size: the output_shape array when set,
// otherwise the tensor called shape_name. This is the same pattern as the fixed flag of tile
// above. In the usual broadcasting rule only axes of size 1 are repeated and new axes appear in
// front, so [3, 1] can expand to [2, 3, 4] while [3, 2] cannot. input_dim and output_shape_dim may
// therefore differ, and each counts its own array.
void qycompiler_net_inf_expand(const char* input_name, const int* input_shape, int input_dim,
                               int input_is_const, const float* input_data,
                               int output_shape_is_fixed, const char* shape_name,
                               const int* output_shape, int output_shape_dim,
                               const char* output_name, DATA_TYPE_T input_dtype,
                               qycompiler_net* net, int unused);
// A 4-dimension input; dynamic block and pad (crop) sizes are extra inputs,
// the block tensor first.
void qycompiler_net_inf_space2batch(const char* input_name, const int* input_shape, int input_dim,
                                    int block_is_dynamic, const char* block_name,
                                    const int* block_sizes, int pad_is_dynamic,
                                    const char* pad_name, const int* pad_sizes,
                                    const char* output_name, qycompiler_net* net,
                                    DATA_TYPE_T input_dtype, DATA_TYPE_T unused);
// The inverse of the builder above, with crops in the place of pads. The blocks are taken out of
// the batch axis, so the batch must divide by the product of the block sizes: [4, 1, 2, 2] with
// blocks 2, 2 and no crop becomes [1, 1, 4, 4]. No output shape is passed. The two dynamic flags
// are independent, so a fixed block size may go with a crop taken from a tensor, or the other way
// round.
void qycompiler_net_inf_batch2space(const char* input_name, const int* input_shape, int input_dim,
                                    int block_is_dynamic, const char* block_name,
                                    const int* block_sizes, int crop_is_dynamic,
                                    const char* crop_name, const int* crop_sizes,
                                    const char* output_name, qycompiler_net* net,
                                    DATA_TYPE_T input_dtype, DATA_TYPE_T unused);
// Marked in place.
void qycompiler_net_inf_shufflechannel(const std::vector<int>& input_shape,
                                       const std::vector<int>& output_shape,
                                       const std::string& input_name,
                                       const std::string& output_name, int group,
                                       qycompiler_net* net, DATA_TYPE_T dtype);
// Name-only input and output: the shapes and the type are not used.
void qycompiler_net_inf_reverse(const std::vector<int>& input_shape,
                                const std::vector<int>& output_shape, const std::string& input_name,
                                const std::string& output_name, int axis, qycompiler_net* net,
                                DATA_TYPE_T unused);
// A single input_dtype is taken for the whole list of inputs, so they must all have the same type;
// one that differs has to be converted by a layer before this one. input_shapes and input_names
// are parallel lists and need the same length and order, because the order of the inputs decides
// the order in the output. axis and step are adjacent ints and can be exchanged without a compile
// error.
void qycompiler_net_inf_interleave(const shape_list_t& input_shapes,
                                   const std::vector<int>& output_shape,
                                   const name_list_t& input_names, const std::string& output_name,
                                   int axis, int step, qycompiler_net* net, DATA_TYPE_T input_dtype,
                                   DATA_TYPE_T output_dtype);
// Takes windows of size elements along axis, each starting step after the one before. Following
// the PyTorch operation of this name, the axis shrinks to (length - size) / step + 1 windows and
// the window itself becomes a new last axis. For [2, 10] with axis 1, size 4 and step 3 the
// windows start at 0, 3 and 6, which gives [2, 3, 4]. The caller computes this shape, and size
// must not exceed the length of the axis.
void qycompiler_net_inf_unfold(const std::vector<int>& input_shape,
                               const std::vector<int>& output_shape, const std::string& input_name,
                               const std::string& output_name, int axis, int size, int step,
                               qycompiler_net* net, DATA_TYPE_T dtype);
// Keeps a band around the diagonal of the last two axes and clears the rest. In the TensorFlow
// convention lower and upper count the diagonals kept below and above the main one, and a negative
// number keeps that whole side. So 0, 0 leaves the diagonal, 0, -1 the upper triangle and -1, 0
// the lower. The triangularize builder that follows describes the same triangles with a flag and
// one diagonal number, so values cannot be carried over directly.
void qycompiler_net_inf_matrix_band_part(const std::vector<int>& input_shape,
                                         const std::vector<int>& output_shape,
                                         const std::string& input_name,
                                         const std::string& output_name, int lower, int upper,
                                         qycompiler_net* net, DATA_TYPE_T dtype);
// diagonal in [1 - max_l, max_l), max_l the larger of the last two dims.
void qycompiler_net_inf_triangularize(const std::vector<int>& shape, const std::string& input_name,
                                      const std::string& output_name, DATA_TYPE_T dtype,
                                      bool is_upper, int diagonal, qycompiler_net* net);
// Layer type 151; the layer name is not used.
void qycompiler_net_inf_im2sequence(const char* layer_name, const char* input_name,
                                    const char* output_name, const int* kernel, const int* strides,
                                    const int* paddings, const int* input_shape,
                                    const int* out_strides, DATA_TYPE_T dtype, qycompiler_net* net);
// Inputs: the indices by name, then the table [weight_num].
void qycompiler_net_inf_embedding(const char* weight_name, int weight_num, const float* weight,
                                  const char* input_name, int padding_idx, const char* output_name,
                                  DATA_TYPE_T dtype, qycompiler_net* net);
// Inputs 0 and 1 only (a constant holding the operand when its flag is
// set); offsets default to 0, strides to 1.
void qycompiler_net_inf_stride_calculate(
    const shape_list_t& input_shapes, const std::vector<int>& output_shape,
    const name_list_t& input_names, const std::string& output_name,
    const std::vector<DATA_TYPE_T>& input_dtypes, DATA_TYPE_T output_dtype,
    const std::vector<int>& offsets, const std::vector<int>& a_strides,
    const std::vector<int>& b_strides, int op_code, int a_is_const, int b_is_const, float const_val,
    int const_dtype, int a_has_data, int b_has_data, const void* a_data, const void* b_data,
    int result_add, qycompiler_net* net);
// Inputs: input, begin, end; index data become INT32 constants named
// output + "$$begin" / "$$end" unless a name is given.
void qycompiler_net_inf_axes_slice(const char* input_name, const char* begin_name,
                                   const int* begin_data, const char* end_name, const int* end_data,
                                   const char* output_name, const int* axes, int axis_num,
                                   qycompiler_net* net);

// ---- recurrent layers

void qycompiler_net_inf_lstm(const shape_list_t& input_shapes, const shape_list_t& output_shapes,
                             const name_list_t& input_names, const name_list_t& output_names,
                             const std::string& layer_name, int input_n, int seq_len, int input_dim,
                             int output_dim, int user_define_cont, int with_input_static,
                             int expose_hidden, const float* wx, const float* bx,
                             const float* wx_static, const float* wh, qycompiler_net* net);
// Every shape is followed by its name, first for the input and the initial state, then for the
// output and the final state. Neither a hidden size nor a length for weight and bias is passed, so
// both follow from the shapes, num_layers and bidirectional. In the PyTorch layout two
// bidirectional layers with hidden size 32 have a state of [4, batch, 32] and an output of 64 on
// the last axis. batch_first affects the axis order of input and output.
void qycompiler_net_inf_gru(const std::vector<int>& input_shape, const std::string& input_name,
                            const std::vector<int>& hx_shape, const std::string& hx_name,
                            const std::vector<int>& output_shape, const std::string& output_name,
                            const std::vector<int>& hy_shape, const std::string& hy_name,
                            const float* weight, const float* bias, bool bidirectional,
                            bool batch_first, int num_layers, const std::string& layer_name,
                            qycompiler_net* net, DATA_TYPE_T dtype);
// The same arrangement as the gru builder, with a cell state beside the hidden one at both ends:
// two initial states in, two final states out. The h0 and c0 pairs have identical types, as have
// hy and cy, so exchanging them compiles and only shows in the results. All weights come through
// one pointer, while the first lstm builder takes separate arrays (wx, bx, wx_static, wh), so
// weight data prepared for one does not fit the other.
void qycompiler_net_inf_pytorch_lstm(
    const std::vector<int>& input_shape, const std::string& input_name,
    const std::vector<int>& h0_shape, const std::string& h0_name, const std::vector<int>& c0_shape,
    const std::string& c0_name, const std::vector<int>& output_shape,
    const std::string& output_name, const std::vector<int>& hy_shape, const std::string& hy_name,
    const std::vector<int>& cy_shape, const std::string& cy_name, const float* weight,
    const float* bias, bool bidirectional, bool batch_first, int num_layers,
    const std::string& layer_name, qycompiler_net* net, DATA_TYPE_T dtype);

// ---- scale, normalize, selection, bitwise and shift, ROI and resize

// The scale and bias cover axes [axis, axis + axis_num) of input 0; without
// data they are the next named inputs (float) or input 1 (8-bit).
void qycompiler_net_inf_scale(const shape_list_t& input_shapes, std::vector<int>& output_shape,
                              const name_list_t& input_names, const std::string& output_name,
                              const std::string& layer_name, const void* scale_data,
                              const void* bias_data, int axis_num, int axis, bool bias_flag,
                              qycompiler_net* net, DATA_TYPE_T input_dtype,
                              DATA_TYPE_T output_dtype, void* rshift_data, int caller_value);
// Per-channel scales (C of the output) are packed into 32-bit words.
void qycompiler_net_inf_normalize(std::string layer_name, const std::vector<int>& input_shape,
                                  std::vector<int>& output_shape, const std::string& input_name,
                                  const std::string& output_name, bool across_spatial,
                                  bool channel_shared, const void* scale_data, float eps,
                                  qycompiler_net* net, DATA_TYPE_T input_dtype,
                                  DATA_TYPE_T output_dtype, DATA_TYPE_T scale_dtype);
// Signs pick INT8 (non-zero) or UINT8; the third input is always UINT8.
void qycompiler_net_inf_eltwise_binary_ex(const char* A_name, const char* B_name,
                                          const char* C_name, const char* output_name,
                                          const int* shape, int dims, int binary_op,
                                          qycompiler_net* net, const std::vector<int>& input_sign,
                                          const std::vector<int>& scales,
                                          const std::vector<int>& shifts, int output_sign);
// A constant choice is carried by the record, not by an input.
void qycompiler_net_inf_select(const char* cond_name, const int* cond_shape, const char* s0_name,
                               int s0_is_const, float s0_value, const char* s1_name,
                               int s1_is_const, float s1_value, const char* output_name,
                               const int* shape, int dims, qycompiler_net* net, int scalea,
                               int nshifta, int scaleb, int nshiftb, DATA_TYPE_T cond_dtype,
                               DATA_TYPE_T s0_dtype, DATA_TYPE_T s1_dtype,
                               DATA_TYPE_T output_dtype);
// With one input and no values to choose from, this reports where the input is non-zero, unlike
// select above, which picks between two operands. The result has a row per hit and a column per
// input axis. For an input of [4, 6] that is at most 24 rows of 2, so [24, 2] is the largest
// output shape. How many rows are filled depends on the data at run time. The two shape pointers
// stand together, with their counts after them in the same order.
void qycompiler_net_inf_where(const char* input_name, const char* output_name,
                              const int* input_shape, const int* output_shape, int input_dims,
                              int output_dims, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
                              qycompiler_net* net);
// Gathers the elements whose mask is set, so their number is known only at run time and the
// caller's output_shape has to allow for the most there can be. Input and mask are each described
// in full and either may be constant data. A mask of lower rank has to be lined up with the input,
// and bcast_from_begin tells from which end: against [2, 3, 4] a mask [2, 3] fits from the first
// axis and a mask [3, 4] from the last.
void qycompiler_net_inf_masked_select(const char* input_name, DATA_TYPE_T dtype_in,
                                      const int* input_shape, int input_dims, bool input_is_coeff,
                                      const void* input_data, const char* mask_name,
                                      DATA_TYPE_T mask_dtype, const int* mask_shape, int mask_dims,
                                      bool mask_is_coeff, const void* mask_data,
                                      const char* output_name, DATA_TYPE_T dtype_out,
                                      const int* output_shape, int output_dims, qycompiler_net* net,
                                      bool bcast_from_begin);
// The output takes the input's shape and type.
void qycompiler_net_inf_masked_fill(const std::vector<int>& input_shape,
                                    const std::vector<int>& mask_shape,
                                    const std::string& input_name, const std::string& mask_name,
                                    const std::string& output_name, DATA_TYPE_T input_dtype,
                                    DATA_TYPE_T mask_dtype, float value, qycompiler_net* net);
// bitwise_op: 7 AND, 8 OR, 9 XOR.
void qycompiler_net_inf_bitwise(const std::vector<int>& A_shape, const std::string& A_name,
                                const std::vector<int>& B_shape, const std::string& B_name,
                                const std::vector<int>& output_shape,
                                const std::string& output_name, int bitwise_op, DATA_TYPE_T dtype,
                                qycompiler_net* net);
// The second operand is an integer carried by value, so there is just one input tensor. With 12 in
// the tensor and b_value 10, AND gives 8, OR gives 14 and XOR gives 6. These operations do not
// depend on the order of the operands, so no inversed flag is needed as it is in const_binary.
// b_value is an int whatever dtype is, so for a narrower type it should lie within that type's
// range.
void qycompiler_net_inf_const_bitwise(const std::vector<int>& input_shape,
                                      const std::string& input_name, int b_value,
                                      const std::vector<int>& output_shape,
                                      const std::string& output_name, int bitwise_op,
                                      DATA_TYPE_T dtype, qycompiler_net* net);
// input_dtypes holds A's and B's types; a constant B is not an input.
void qycompiler_net_inf_binary_shift(
    const std::vector<int>& A_shape, const std::vector<int>& B_shape,
    const std::vector<int>& output_shape, const std::string& A_name, const std::string& B_name,
    const std::string& output_name, int A_is_coeff, int B_is_coeff, void* A_data, void* B_data,
    int binary_op, int rshift_num, int b_is_const, int b_const_val, int inversed,
    ROUND_MODE_T round_mode, bool flag, qycompiler_net* net,
    const std::vector<DATA_TYPE_T>& input_dtypes, DATA_TYPE_T output_dtype);
// Inputs: the feature map, then the FP32 regions.
void qycompiler_net_inf_roipooling(const shape_list_t& input_shapes,
                                   const std::vector<int>& output_shape,
                                   const name_list_t& input_names, const std::string& output_name,
                                   int pooled_h, int pooled_w, float spatial_scale, int extra,
                                   qycompiler_net* net, DATA_TYPE_T dtype);
// In position-sensitive pooling each cell of the group_size x group_size grid reads its own set of
// channels. The feature map must therefore have output_dim * group_size * group_size channels: 21
// outputs on a 7 x 7 grid need 1029. spatial_scale takes region coordinates to the feature map, so
// with 1/16 an image position of 160 lands at 10. roi_num is passed besides the shapes and should
// agree with the region count they give.
void qycompiler_net_inf_psroipooling(const shape_list_t& input_shapes,
                                     const std::vector<int>& output_shape,
                                     const name_list_t& input_names, const std::string& output_name,
                                     int output_dim, int group_size, float spatial_scale,
                                     int roi_num, qycompiler_net* net, DATA_TYPE_T input_dtype,
                                     DATA_TYPE_T output_dtype);
// The output holds 200 proposals: output_shape[0] is set to 200.
void qycompiler_net_inf_rpnproposal(const shape_list_t& input_shapes,
                                    std::vector<int>& output_shape, const name_list_t& input_names,
                                    const std::string& output_name, int feat_stride, int base_size,
                                    int min_size, int pre_nms_topN, int post_nms_topN,
                                    float nms_thresh, float score_thresh, qycompiler_net* net,
                                    DATA_TYPE_T input1_dtype, float scale_val);
// shape_is_fixed 0: the size comes from the shape tensor, input 1.
void qycompiler_net_inf_interp(const int* input_shape, int input_dims, const char* input_name,
                               int shape_is_fixed, const int* output_shape, int output_dims,
                               const char* shape_name, const char* output_name, int pad_bag,
                               int pad_end, int align_corners, int half_pixel_centers,
                               int platform_sp, DATA_TYPE_T input_dtype, qycompiler_net* net);

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_INTERFACE_LAYERS_H_
