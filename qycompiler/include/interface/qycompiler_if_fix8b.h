// Fixed-point builders: 8-bit tensors with per-tensor signs, integer
// scales and right shifts.
#ifndef QYCOMPILER_IF_FIX8B_H_
#define QYCOMPILER_IF_FIX8B_H_

#include "qycompiler_if.h"

/* Conventions of the add_<op>_layer_fix8b builders:
 * - IN is (input shape, input dims, input name), OUT is (output shape,
 *   output dims, output name); the caller keeps every array, which needs to
 *   live only for the call.
 * - A sign flag selects an 8-bit type. Unless noted, 1 gives DTYPE_INT8 and
 *   any other value DTYPE_UINT8; "(nz)" marks flags where any non-zero value
 *   is signed. A bias (or batch-norm variance) sign of 1 gives DTYPE_INT16,
 *   any other DTYPE_UINT16.
 * - A failed check ends the process; nothing is added to the graph then. */

extern "C" {

/* ---- single-input layers ---- */

QYCOMPILER_API void add_reorg_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                          const char* input_name, const int* output_shape,
                                          int output_shape_dim, const char* output_name, int stride,
                                          int reverse, int sign);
/* order: four entries. */
QYCOMPILER_API void add_permute_layer_fix8b(void* handle, const int* input_shape,
                                            int input_shape_dim, const char* input_name,
                                            const int* output_shape, int output_shape_dim,
                                            const char* output_name, const int* order, int sign);
// The float eps stands between output_shape_dim and output_name, so the usual output triple is
// split and a call copied from a neighbouring builder needs its arguments moved. scale_data is
// float although the tensors are 8-bit, and it comes without a length: the call cannot notice a
// short array, so the caller must size it to suit the shape and channel_shared. across_spatial and
// channel_shared are adjacent ints, and swapping them still compiles. The two signs are
// independent: input_sign 1 with output_sign 0 selects DTYPE_INT8 in and DTYPE_UINT8 out.
QYCOMPILER_API void add_normalize_layer_fix8b(void* handle, const int* input_shape,
                                              int input_shape_dim, const char* input_name,
                                              const int* output_shape, int output_shape_dim,
                                              float eps, const char* output_name,
                                              const char* layer_name, int across_spatial,
                                              int channel_shared, const float* scale_data,
                                              int input_sign, int output_sign);
/* The output shape is not read: the input is flattened to one dimension. */
QYCOMPILER_API void add_flatten_layer_fix8b(void* handle, const int* input_shape,
                                            int input_shape_dim, const char* input_name,
                                            const int* output_shape, int output_shape_dim,
                                            const char* output_name, int sign);
/* The output shape is not read; new_shape holds new_dims entries. */
QYCOMPILER_API void add_reshape_layer_fix8b(void* handle, const int* input_shape,
                                            int input_shape_dim, const char* input_name,
                                            const int* output_shape, int new_dims,
                                            const char* output_name, const int* new_shape,
                                            int sign);
/* Entries 0 and -1 of the new shape are resolved against the input. */
QYCOMPILER_API void add_reshape_layer_fix8b_v2(void* handle, const char* input_name,
                                               const int* input_shape, int input_shape_dim,
                                               const char* output_name, const int* new_shape,
                                               int new_shape_dim, int sign);
/* The output shape must equal the input shape. */
QYCOMPILER_API void add_active_layer_fix8b(void* handle, const int* input_shape,
                                           int input_shape_dim, const char* input_name,
                                           const int* output_shape, int output_shape_dim,
                                           float input_scale_back2float,
                                           float output_scale_back2float, const char* output_name,
                                           int input_sign, int output_sign, int active_type);
// The parameter list matches add_active_layer_fix8b in type and order, so a call can be switched
// between the two by name alone, and a mistaken name compiles as well. Signs follow the general
// rule here, not the (nz) one of add_active_layer_fix8b_v2: a sign of 2 selects DTYPE_UINT8 in
// this builder but DTYPE_INT8 in that one, so pass exactly 1 for signed data. There is no
// coefficient list, so an active_type that needs coefficients has no way to receive them through
// this form. The input scale comes before the output scale, and both are plain floats.
QYCOMPILER_API void add_active_layer_fix8b_gdma(void* handle, const int* input_shape,
                                                int input_shape_dim, const char* input_name,
                                                const int* output_shape, int output_shape_dim,
                                                float input_scale_back2float,
                                                float output_scale_back2float,
                                                const char* output_name, int input_sign,
                                                int output_sign, int active_type);
/* Signs (nz); at most 8 coefficients. */
QYCOMPILER_API void add_active_layer_fix8b_v2(void* handle, const char* input_name,
                                              const int* input_shape, int input_shape_dim,
                                              const char* output_name, int input_sign,
                                              float input_scale_back2float,
                                              float output_scale_back2float, int output_sign,
                                              int active_type, const float* coeffs, int coeff_len);
// No drop rate or seed is among the arguments, so the layer cannot be given any random behaviour
// from here. One sign flag is taken, which means that a change of signedness between input and
// output cannot be asked for: sign 1 selects DTYPE_INT8, and 0, 2 or -1 select DTYPE_UINT8. Unlike
// the flatten and reshape builders, this one carries no note that the output shape goes unread, so
// pass the real shape and its dimension count.
QYCOMPILER_API void add_dropout_layer_fix8b(void* handle, const int* input_shape,
                                            int input_shape_dim, const char* input_name,
                                            const int* output_shape, int output_shape_dim,
                                            const char* output_name, int sign);
// A single size is taken, so separate factors for height and width cannot be expressed. The caller
// passes the output shape as well, and the two have to be kept in agreement when either changes.
// Signs are given per side, in contrast to the builders around it that take one flag, but no scale
// or right shift accompanies them: a call that changes signedness, such as input_sign 1 with
// output_sign 0, has no argument to say how the values are to be rescaled.
QYCOMPILER_API void add_upsample_layer_fix8b(void* handle, const int* input_shape,
                                             int input_shape_dim, const char* input_name,
                                             const int* output_shape, int output_shape_dim,
                                             const char* output_name, int size, int input_sign,
                                             int output_sign);
/* Not supported: every call ends the process. */
QYCOMPILER_API void add_upsamplemask_layer_fix8b(
    void* handle, int input_num, const int* const* input_shapes, const int* input_shape_dims,
    const char* const* input_names, const int* output_shape, int output_shape_dim,
    const char* output_name, const char* layer_name, const float* coeff_mask, int input_sign,
    int output_sign);
/* offsets: four entries. */
QYCOMPILER_API void add_crop_layer_fix8b_v2(void* handle, const int* input_shape,
                                            int input_shape_dim, const char* input_name,
                                            const char* shape_ref_name, const int* output_shape,
                                            int output_shape_dim, const char* output_name,
                                            const int* offsets, int sign, int axis);
// The arguments are those of add_crop_layer_fix8b_v2 without the final axis; functions with C
// linkage cannot be overloaded, hence the separate name. shape_ref_name is passed as a bare name,
// with no shape or dimension count of its own, while the output shape is still spelled out by the
// caller. offsets has no count next to it, so a short array cannot be detected by the call. Three
// strings occur in the order input, reference, output, and exchanging two of them compiles without
// complaint.
QYCOMPILER_API void add_crop_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                         const char* input_name, const char* shape_ref_name,
                                         const int* output_shape, int output_shape_dim,
                                         const char* output_name, const int* offsets, int sign);
/* is_global_pool (nz). */
QYCOMPILER_API void add_pooling_layer_fix8b(void* handle, const int* input_shape,
                                            int input_shape_dim, const char* input_name,
                                            const int* output_shape, int output_shape_dim,
                                            const char* output_name, int kh, int kw, int pad_h,
                                            int pad_h_after, int pad_w, int pad_w_after,
                                            int stride_h, int stride_w, int is_avg_pool,
                                            int avg_pooling_mode, int input_sign, int output_sign,
                                            int is_global_pool, int out_ceil_mode);
/* is_global_pool (nz); coeff_mask may be null. */
QYCOMPILER_API void add_pooling3d_layer_fix8b(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    int output_num, const int* const* output_shapes, const int* output_shape_dims,
    const char* const* output_names, int kt, int kh, int kw, int pad_t, int pad_t_after, int pad_h,
    int pad_h_after, int pad_w, int pad_w_after, int stride_t, int stride_h, int stride_w,
    int is_avg_pool, int avg_pooling_mode, int is_global_pool, int out_ceil_mode,
    const char* layer_name, const float* coeff_mask, int input_sign, int output_sign);
/* Data types instead of signs; avg_pooling_mode (nz); never global. */
QYCOMPILER_API void add_pooling3d_layer_fix8b_v2(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    int output_num, const int* const* output_shapes, const int* output_shape_dims,
    const char* const* output_names, int kt, int kh, int kw, int pad_t, int pad_t_after, int pad_h,
    int pad_h_after, int pad_w, int pad_w_after, int stride_t, int stride_h, int stride_w,
    int is_avg_pool, int avg_pooling_mode, int quant_mode, int out_ceil_mode,
    DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype, const char* layer_name,
    const float* coeff_mask);
// No scale factor is passed: the sizes before and after appear solely as the two shapes, so a
// wrong output shape changes the resize ratio instead of contradicting another argument. For
// example, a height of 20 going to 40 is stated by those two numbers alone. pad_bag, pad_end,
// platform_sp and sign are four ints in a row, so a swapped pair is not caught by the compiler.
// With one sign flag, a change of signedness cannot be requested.
QYCOMPILER_API void add_interp_layer_fix8b(void* handle, const int* input_shape,
                                           int input_shape_dim, const char* input_name,
                                           const int* output_shape, int output_shape_dim,
                                           const char* output_name, int pad_bag, int pad_end,
                                           int platform_sp, int sign);
// Five floats, alpha, beta, k, scale_in and scale_out, stand between output_shape_dim and
// output_name, while the int size comes after the name. The order of the five matters because each
// has the same type. The scales are floats here, one for each side, where the binary builders
// further down take integer scales paired with right shifts; values prepared for those builders
// cannot be reused directly. A multiplier of 3 with a right shift of 2, for instance, corresponds
// to the float factor 0.75.
QYCOMPILER_API void add_lrn_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                        const char* input_name, const int* output_shape,
                                        int output_shape_dim, float alpha, float beta, float k,
                                        float scale_in, float scale_out, const char* output_name,
                                        int size, int input_sign, int output_sign);
/* The slope data has the slope sign's 8-bit type. */
QYCOMPILER_API void add_prelu_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                          const char* input_name, const int* output_shape,
                                          int output_shape_dim, const char* output_name,
                                          const char* layer_name, int channel_shared,
                                          const void* slope_data, int input_sign, int output_sign,
                                          int slope_sign, int rshift_bit);
/* A zero slope gives RELU, any other a channel-shared PRELU. */
QYCOMPILER_API void add_relu_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                         const char* input_name, const int* output_shape,
                                         int output_shape_dim, const char* output_name,
                                         int negative_slope, int upper_limit, int rshift_bit,
                                         int input_sign, int output_sign);
// The three extents are passed in the order inner_num, outer_num, channel_num. They are plain ints
// next to each other, so a different order compiles and gives the layer other extents. They are
// passed in addition to the input shape and have to be updated together with it. A single float
// scale is taken, where the activation builders take one for each side, and a single sign: neither
// an output scale nor a separate output type can be stated through this call.
QYCOMPILER_API void add_softmax_layer_fix8b(void* handle, const int* input_shape,
                                            int input_shape_dim, const char* input_name,
                                            const int* output_shape, int output_shape_dim,
                                            float scale, const char* output_name, int inner_num,
                                            int outer_num, int channel_num, int sign);
// group and sign are the last two arguments and both are ints. Exchanging them turns a call with
// group 4 and sign 1 into one with group 1 and sign 4, which by the general sign rule selects
// DTYPE_UINT8, and the compiler reports nothing. There is one sign flag and no scale or right
// shift, so the call offers no means of requantising: values can be moved but not rescaled by its
// arguments.
QYCOMPILER_API void add_shufflechannel_layer_fix8b(void* handle, const int* input_shape,
                                                   int input_shape_dim, const char* input_name,
                                                   const int* output_shape, int output_shape_dim,
                                                   const char* output_name, int group, int sign);
// Padding is given per edge, up, down, left, right, which allows the uneven padding of
// TensorFlow's SAME mode. With a height of 224, kh 3 and stride_h 2, the pads are 0 above and 1
// below, and (224 + 0 + 1 - 3) / 2 + 1 gives 112 rows. The order agrees with pad_h, pad_h_after,
// pad_w, pad_w_after of add_pooling_layer_fix8b. That builder's avg_pooling_mode, is_global_pool
// and out_ceil_mode have no counterpart here, so a call that depends on one of them cannot be
// moved over unchanged.
QYCOMPILER_API void add_pooling_tf_layer_fix8b(void* handle, const int* input_shape,
                                               int input_shape_dim, const char* input_name,
                                               const int* output_shape, int output_shape_dim,
                                               const char* output_name, int kh, int kw,
                                               int up_pad_h, int down_pad_h, int left_pad_w,
                                               int right_pad_w, int stride_h, int stride_w,
                                               int is_avg_pool, int input_sign, int output_sign);
/* At most 8 begin, end and stride entries. */
QYCOMPILER_API void add_stride_slice_layer_fix8b(
    void* handle, const char* input_name, const int* input_shape, int input_shape_dim,
    const char* output_name, const int* begin_index, const int* end_index, const int* stride,
    int shape_size, int begin_mask, int end_mask, int shrink_axis_mask, int new_axis_mask,
    int ellipsis_mask, int input_sign, int output_sign);
// Block and padding each come as a flag, a tensor name and a host array, so that either can be
// fixed at build time or supplied by a tensor, independently of the other. The arrays have no
// counts. No output shape is passed; with constant values it follows from the rest: an input of
// (1, 2, 4, 4) with blocks of 2 by 2 and no padding becomes (4, 2, 2, 2), 32 elements on both
// sides. Each padded spatial size must be divisible by its block size for this to work out.
QYCOMPILER_API void add_space_to_batch_layer_fix8b(void* handle, const char* input_name,
                                                   const int* input_shape, int input_shape_dim,
                                                   int block_is_dynamic, const char* block_name,
                                                   const int* block_sizes, int pad_is_dynamic,
                                                   const char* pad_name, const int* pad_sizes,
                                                   const char* output_name, int input_sign,
                                                   int output_sign);
// This is the counterpart of add_space_to_batch_layer_fix8b, with crops in the place of paddings
// and otherwise the same argument types in the same order, so confusing the two names still
// compiles. The batch is divided by the product of the block sizes and must be a multiple of it:
// (4, 2, 2, 2) with blocks of 2 by 2 and no crop gives batch 4 / (2 * 2) = 1 and the shape (1, 2,
// 4, 4). Crops are then taken off the enlarged spatial sizes; a crop of 1 on one edge turns 4 rows
// into 3.
QYCOMPILER_API void add_batch_to_space_layer_fix8b(void* handle, const char* input_name,
                                                   const int* input_shape, int input_shape_dim,
                                                   int block_is_dynamic, const char* block_name,
                                                   const int* block_sizes, int crop_is_dynamic,
                                                   const char* crop_name, const int* crop_sizes,
                                                   const char* output_name, int input_sign,
                                                   int output_sign);
// The output is given by name alone, without a shape or dimension count, so the caller has nothing
// to keep in step with the input here. The name comes before the shape, the reverse of the order
// used by the builders at the top of the list; the differing pointer types make the compiler
// reject a call written in the other order. sign describes the element type and cannot be given
// separately for the output.
QYCOMPILER_API void add_shape_ref_layer_fix8b(void* handle, const char* input_name,
                                              const int* input_shape, int input_shape_dim,
                                              const char* output_name, int sign);
// The wanted shape is given through shape_name, a tensor name, and not as an array of sizes, so a
// caller that knows the sizes as numbers needs one of the reshape builders instead. shape_name and
// output_name are adjacent strings: exchanging them compiles and would make the layer write under
// the name meant for its shape operand. The dimensions passed are those of the input, and
// input_shape_dim says nothing about the rank of the result.
QYCOMPILER_API void add_shape_assign_layer_fix8b(void* handle, const char* input_name,
                                                 const int* input_shape, int input_shape_dim,
                                                 const char* shape_name, const char* output_name,
                                                 int sign);
/* At most 8 axes. */
QYCOMPILER_API void add_squeeze_layer_fix8b(void* handle, const char* input_name,
                                            const int* input_shape, int input_shape_dim,
                                            const int* axis_list, int axis_num,
                                            const char* output_name, int sign);
/* With data (may be null) a constant of the expanded shape is added. */
QYCOMPILER_API void add_expand_ndims_layer_fix8b(void* handle, const char* input_name,
                                                 const int* input_shape, int input_shape_dim,
                                                 const void* data, int axis, int ndims,
                                                 const char* output_name, int sign);
// This form takes no ndims and no constant data, unlike add_expand_ndims_layer_fix8b above, so it
// suits a plain tensor input. Inserting a dimension of size 1 keeps the element count: a (3, 4)
// input with axis 1 becomes (3, 1, 4), still 12 elements, and the rank goes from 2 to 3. Later
// layers that use output_name must be given the enlarged shape and dimension count, which this
// call does not hand back.
QYCOMPILER_API void add_expand_dims_layer_fix8b(void* handle, const char* input_name,
                                                const int* input_shape, int input_shape_dim,
                                                int axis, const char* output_name, int sign);
// Two flags separate constants from tensors: input_is_const goes with input_data, and
// param_is_const with tile_param, whose other form is the tensor named by shape_tensor_name. Both
// parts are chosen independently. input_data is declared as float although the signs select 8-bit
// types, so 8-bit constants cannot be passed directly, in contrast to the untyped data of
// add_expand_ndims_layer_fix8b. tile_param has no count. With a constant parameter the result
// follows by multiplication: (1, 3, 4, 4) tiled by (1, 2, 1, 1) gives (1, 6, 4, 4).
QYCOMPILER_API void add_tile_layer_fix8b(void* handle, const char* input_name,
                                         const int* input_shape, int input_shape_dim,
                                         int input_is_const, const float* input_data,
                                         int param_is_const, const char* shape_tensor_name,
                                         const int* tile_param, const char* output_name,
                                         int input_sign, int output_sign, int type);
/* input_sign (nz); the output is DTYPE_INT32; 0 <= axis < 4. */
QYCOMPILER_API void add_arg_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                        const char* input_name, const int* output_shape,
                                        int output_shape_dim, const char* output_name,
                                        int input_sign, int axis, int method);
/* in_sign must equal out_sign. */
QYCOMPILER_API void add_transpose_layer_fix8b(void* handle, const char* input_name,
                                              const char* output_name, const int* input_shape,
                                              const int* order, int dims, int in_sign,
                                              int out_sign);
// axis_list is separated from its count axis_num by the two float scales, so take care to pair
// them when editing a call. No output shape is passed, since the axes and keep_dims determine it:
// reducing (2, 3, 4, 5) over axes 2 and 3 gives (2, 3, 1, 1) with the dimensions kept and (2, 3)
// without. Later layers have to be given the matching rank. Both names come before the shape here,
// and the scales are floats, one for each side, instead of an integer multiplier and shift.
QYCOMPILER_API void add_reduce_full_layer_fix8b(void* handle, const char* input_name,
                                                const char* output_name, const int* input_shape,
                                                int input_dims, const int* axis_list,
                                                float input_scale, float output_scale, int axis_num,
                                                int method, int keep_dims, int in_sign,
                                                int out_sign);

/* ---- convolutions: 8-bit weights, 16-bit bias, a right shift ---- */

/* Weights are named layer_name + "_weight", the bias layer_name + "_bias". */
QYCOMPILER_API void add_conv_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                         const char* input_name, const int* output_shape,
                                         int output_shape_dim, const char* output_name,
                                         const char* layer_name, const void* weight,
                                         const void* bias, int kh, int kw, int groups, int pad_h,
                                         int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                                         int stride_w, int dh, int dw, int have_bias,
                                         int input_sign, int output_sign, int weight_sign,
                                         int bias_sign, int rshift_num, bool use_winograd);
// Types are given directly instead of through sign flags, and weight and bias get the names passed
// in, not ones formed from a layer name. No byte counts are passed, so the buffers must match the
// shapes: 16 input and 32 output channels with a 3 by 3 kernel and groups 1 need 32 * 16 * 3 * 3 =
// 4608 weights, and the bias one value per output channel. rshift_num has to bring the sums into
// the output type: 1000 shifted by 3 is 125 and fits DTYPE_INT8, while shifted by 2 it is 250 and
// fits only the unsigned type.
QYCOMPILER_API void add_conv_layer_fix8b_v2(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    const int* output_shape, int output_shape_dim, const char* output_name, const char* weight_name,
    const void* weight, const char* bias_name, const void* bias, int kh, int kw, int groups,
    int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h, int stride_w, int dh,
    int dw, int have_bias, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
    DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num, bool use_winograd);
/* A dilation above 15 becomes a larger kernel with zero rows or columns
 * (groups 1 only); a padding above 15 becomes pad layers in front of the
 * convolution, named input + "@P" + a process-wide count, unless
 * is_tf_same_pad is set. */
QYCOMPILER_API void add_conv_layer_fix8b_v3(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    const int* output_shape, int output_shape_dim, const char* output_name, const char* weight_name,
    const void* weight, const char* bias_name, const void* bias, int kh, int kw, int groups,
    int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h, int stride_w, int dh,
    int dw, int have_bias, DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype,
    DATA_TYPE_T weight_dtype, DATA_TYPE_T bias_dtype, int rshift_num, bool use_winograd,
    int is_tf_same_pad);
/* have_bias (nz). */
QYCOMPILER_API void add_conv3d_layer_fix8b(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    const int* output_shape, int output_shape_dim, const char* output_name, const char* layer_name,
    const void* weight, const void* bias, int kt, int kh, int kw, int groups, int pad_t,
    int pad_t_after, int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_t,
    int stride_h, int stride_w, int dt, int dh, int dw, int have_bias, int input_sign,
    int output_sign, int weight_sign, int bias_sign, int rshift_num);
// The arguments are those of add_conv_layer_fix8b in the same order, without the final
// use_winograd. Stride and padding act the other way round than in a convolution: with a height of
// 16, kh 4, stride_h 2, dilation 1 and pads of 1 and 1, the output height is (16 - 1) * 2 + 4 - 1
// - 1 = 32, where a convolution with these settings takes 32 rows to 16. Passing the shapes of the
// matching convolution unswapped therefore describes a different layer. A bias_sign of 1 means the
// bias buffer holds signed 16-bit values.
QYCOMPILER_API void add_deconv_layer_fix8b(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    const int* output_shape, int output_shape_dim, const char* output_name, const char* layer_name,
    const void* weight, const void* bias, int kh, int kw, int groups, int pad_h, int pad_h_after,
    int pad_w, int pad_w_after, int stride_h, int stride_w, int dh, int dw, int have_bias,
    int input_sign, int output_sign, int weight_sign, int bias_sign, int rshift_num);
/* paddings: pad_dims (before, after) pairs for the last pad_dims input
 * dimensions; inputs of at most 5 dimensions. */
QYCOMPILER_API void add_pad_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                        const char* input_name, const int* output_shape,
                                        int output_shape_dim, float pad_val,
                                        const char* output_name, const int* paddings, int pad_dims,
                                        int pad_mode, int input_sign, int output_sign);

/* ---- multi-input and arithmetic layers ---- */

/* At most 8 inputs; each input has its own sign and right shift. */
QYCOMPILER_API void add_eltwise_layer_fix8b(
    void* handle, int input_num, const int* const* input_shapes, const int* input_shape_dims,
    const char* const* input_names, const int* output_shape, int output_shape_dim,
    const char* output_name, int op_code, const float* coeffs, const int* input_signs,
    int output_sign, const int* in_rshift_num);
// The shapes, dimension counts, names, signs, shifts and multipliers are parallel arrays with one
// entry per input, so adding an input means extending each of them. Inputs may differ in sign and
// scale, and the multiplier and shift bring them to the output's scale: multiplier 3 with shift 1
// is a factor of 1.5 and takes 10 to 15. Sizes add up along concat_axis and must agree elsewhere:
// (1, 3, 8, 8) and (1, 5, 8, 8) on axis 1 give (1, 8, 8, 8).
QYCOMPILER_API void add_concat_layer_fix8b(void* handle, int input_num,
                                           const int* const* input_shapes,
                                           const int* input_shape_dims,
                                           const char* const* input_names, const int* output_shape,
                                           int output_shape_dim, const char* output_name,
                                           int concat_axis, const int* input_signs, int output_sign,
                                           const int* in_rshift_num, const int* in_multipliers);
/* activate_parm: four entries. */
QYCOMPILER_API void add_multiregion_layer_fix8b(
    void* handle, int input_num, const int* const* input_shapes, const int* input_shape_dims,
    const char* const* input_names, const int* output_shape, int output_shape_dim,
    const char* output_name, int classes, int coords, int nums, const int* activate_parm,
    int input_sign, int output_sign);
// Neither an axis nor a list of sizes is passed, unlike in add_tf_split_layer_fix8b below: the
// division is described by the output shapes alone, so an error in one of them has no other
// argument to contradict it. output_shapes, output_shape_dims and output_names are parallel arrays
// of output_num entries, and output_shapes[i] holds output_shape_dims[i] sizes. One sign covers
// the whole call, so the outputs cannot be given types that differ from each other.
QYCOMPILER_API void add_split_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                          const char* input_name, int output_num,
                                          const int* const* output_shapes,
                                          const int* output_shape_dims,
                                          const char* const* output_names, int sign);
/* Signs (nz); at most 8 split sizes; one output gives an identity layer. */
QYCOMPILER_API void add_tf_split_layer_fix8b(void* handle, const int* input_shape,
                                             int input_shape_dim, const char* input_name,
                                             int output_num, const int* const* output_shapes,
                                             const int* output_shape_dims,
                                             const char* const* output_names, int shape_dim,
                                             int axis, const int* split_sizes, int split_num,
                                             int input_sign, int output_sign);
// The region input is described in the order shape, dimension count, spatial_scale, name, with the
// float standing inside the group. No sign flag exists for the regions; the two flags are for the
// input and the output. spatial_scale maps region coordinates to the feature map: with 0.0625 a
// coordinate of 160 falls on 10. In position-sensitive pooling the input needs output_dim *
// group_size * group_size channels, for example 21 * 7 * 7 = 1029. output_dim is that channel
// figure and should not be mixed up with output_shape_dim, the rank.
QYCOMPILER_API void add_psroipooling_layer_fix8b(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    const int* roi_shape, int roi_shape_dim, float spatial_scale, const char* roi_name,
    const int* output_shape, int output_shape_dim, const char* output_name, int output_dim,
    int group_size, int roi_num, int input_sign, int output_sign);
// The pooled grid has its own height and width here, where add_psroipooling_layer_fix8b takes one
// group_size for both directions, so a 7 by 5 grid can be described. The output shape is passed
// too and has to be changed together with pooled_h, pooled_w and roi_num. As in that builder,
// spatial_scale stands between the region shape's dimension count and roi_name. One sign is taken
// instead of two, so a call copied from there has an argument too many as well as different ones
// in the middle.
QYCOMPILER_API void add_roipooling_layer_fix8b(void* handle, const int* input_shape,
                                               int input_shape_dim, const char* input_name,
                                               const int* roi_shape, int roi_shape_dim,
                                               float spatial_scale, const char* roi_name,
                                               const int* output_shape, int output_shape_dim,
                                               const char* output_name, int pooled_h, int pooled_w,
                                               int roi_num, int sign);
// Inputs 0 and 2 are given as shape, dimension count and name in a row, but for input 1 the three
// floats stand between the dimension count and input1_name, which is easy to miss when adding an
// argument. One sign is taken for the call, so the three inputs cannot be given separate
// signedness. pre_nms_topN_ limits the candidates that enter non-maximum suppression and
// post_nms_topN_ those kept after it, so 6000 and 300 in this order keep at most 300; a second
// limit above the first has no effect.
QYCOMPILER_API void add_rpnproposal_layer_fix8b(
    void* handle, const int* input0_shape, int input0_shape_dim, const char* input0_name,
    const int* input1_shape, int input1_shape_dim, float nms_thresh_, float score_thresh_,
    float scale_val_, const char* input1_name, const int* input2_shape, int input2_shape_dim,
    const char* input2_name, const int* output_shape, int output_shape_dim, const char* output_name,
    int feat_stride_, int base_size_, int min_size_, int pre_nms_topN_, int post_nms_topN_,
    int sign);
/* Signs (nz); a constant branch is its value, not an input. */
QYCOMPILER_API void add_select_layer_fix8b(void* handle, const char* cond_name,
                                           const int* cond_shape, const char* s0_name,
                                           int s0_is_const, int s0_value, const char* s1_name,
                                           int s1_is_const, int s1_value, const char* output_name,
                                           int cond_sign, int s0_sign, int s1_sign, int output_sign,
                                           int scalea, int nshifta, int scaleb, int nshiftb,
                                           const int* output_shape, int dims);
/* Two inputs; signs (nz), two entries. */
QYCOMPILER_API void add_slice_like_layer_fix8b(void* handle, const int* const* input_shapes,
                                               const int* input_shape_dims,
                                               const char* const* input_names,
                                               const int* output_shape, int output_shape_dim,
                                               const char* output_name, const int* axis_list,
                                               int axis_num, const int* signs);
/* shift_mode 2: a second input named input + "eltwise_shift"; 1: a second
 * input input + "per_channel_shift" of shape (1, C, 1, 1). */
QYCOMPILER_API void add_arith_shift_layer_fix8b(void* handle, const int* input_shape,
                                                int input_shape_dim, const char* input_name,
                                                const int* output_shape, int output_shape_dim,
                                                const char* output_name, const void* shift_data,
                                                int shift_type, int shift_num, int shift_mode,
                                                int shift_is_const, DATA_TYPE_T input_dtype,
                                                DATA_TYPE_T output_dtype);
/* num_output is not read. */
QYCOMPILER_API void add_fc_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                       const char* input_name, const int* output_shape,
                                       int output_shape_dim, const char* output_name,
                                       const char* layer_name, int num_input, int num_output,
                                       const void* weight, const void* bias, int have_bias,
                                       int transpose, int input_sign, int output_sign,
                                       int weight_sign, int bias_sign, int rshift_num);
// mean and variance are untyped pointers whose element widths differ: mean_sign selects an 8-bit
// type and variance_sign a 16-bit one. With one value per channel, 64 channels take 64 bytes of
// mean and 128 bytes of variance, so exchanging the buffers makes the variance read run past the
// mean's end. Nothing in the signature catches this, as both pointers convert silently. rshift is
// an array here, not the single number the convolution builders take, and it has no count; passing
// the address of one int is correct only if one entry is read.
QYCOMPILER_API void add_batchnorm_layer_fix8b(void* handle, const int* input_shape,
                                              int input_shape_dim, const char* input_name,
                                              const int* output_shape, int output_shape_dim,
                                              const char* output_name, const char* layer_name,
                                              const void* mean, const void* variance,
                                              int input_sign, int output_sign, int mean_sign,
                                              int variance_sign, const int* rshift);
/* Not after a batch normalisation (use add_scale_layer_fix8b_v2). */
QYCOMPILER_API void add_scale_layer_fix8b(void* handle, const int* input_shape, int input_shape_dim,
                                          const char* input_name, const int* output_shape,
                                          int output_shape_dim, const char* output_name,
                                          const char* layer_name, int input_sign, int output_sign,
                                          const void* scale_data, const void* bias_data,
                                          const void* rshift_data);
/* One input with scale data, or two inputs (the second is the scale). */
QYCOMPILER_API void add_scale_layer_fix8b_v2(
    void* handle, int input_num, const int* const* input_shapes, const int* input_shape_dims,
    const char* const* input_names, const int* output_shape, int output_shape_dim,
    const char* output_name, const char* layer_name, const void* scale_factor,
    const void* bias_factor, int axis_num, int axis, int input_sign, int output_sign,
    const void* rshift_num, int caller_value);
/* num_output_neuron must equal input_shape[1]. */
QYCOMPILER_API void add_biasadd_layer_fix8b(void* handle, const int* input_shape,
                                            int input_shape_dim, const char* input_name,
                                            const int* output_shape, int output_shape_dim,
                                            const char* output_name, const char* layer_name,
                                            int num_output_neuron, const void* bias, int input_sign,
                                            int output_sign, int bias_sign, int bottom_coeff,
                                            int in_rshift_num);
/* Two-entry sign, scale and right-shift arrays (operand A, operand B). A
 * one-element coefficient operand against a tensor gives a constant binary,
 * equal shapes an element-wise binary, anything else a broadcast binary. */
QYCOMPILER_API void add_binary_layer_fix8b(void* handle, const char* A_name, const int* A_shape,
                                           int A_dim, int A_is_coeff, const void* A_data,
                                           const char* B_name, const int* B_shape, int B_dim,
                                           int B_is_coeff, const void* B_data,
                                           const char* output_name, int binary_op, const int* signs,
                                           int output_sign, const int* scales, const int* rshifts);
/* Operand signs: 2 gives DTYPE_INT16, 1 DTYPE_INT8, others DTYPE_UINT8. */
QYCOMPILER_API void add_broadcast_binary_layer_fix8b(
    void* handle, const char* A_name, const int* A_shape, int A_dim, int A_is_coeff,
    const void* A_data, const char* B_name, const int* B_shape, int B_dim, int B_is_coeff,
    const void* B_data, const char* output_name, int binary_op, const int* signs, int output_sign,
    const int* scales, const int* rshifts);
/* One shape for both operands and the output; operand signs as above. */
QYCOMPILER_API void add_eltwise_binary_layer_fix8b(
    void* handle, const char* A_name, int A_is_coeff, const void* A_data, const char* B_name,
    int B_is_coeff, const void* B_data, const int* shape, int dims, const char* output_name,
    int binary_op, const int* signs, int output_sign, const int* scales, const int* rshifts);
/* Signs (nz); the third input is unsigned 8-bit. */
QYCOMPILER_API void add_eltwise_binary_layer_fix8b_ex(void* handle, const char* A_name,
                                                      const int* shape, int dims,
                                                      const char* B_name, const char* C_name,
                                                      const char* output_name, int binary_op,
                                                      const int* signs, const int* scales,
                                                      const int* rshifts, int output_sign);
/* inversed 1: b_value op input; the input takes signs[0]'s type. */
QYCOMPILER_API void add_const_binary_layer_fix8b(void* handle, const char* input_name,
                                                 const int* shape, int dims,
                                                 const char* output_name, int binary_op,
                                                 float b_value, int inversed, const int* signs,
                                                 int output_sign, const int* scales,
                                                 const int* rshifts);

/* ---- layers computed in float, and prior boxes ---- */

/* A host CPU layer between 8-bit tensors: 8-bit inputs (DTYPE_INT8 or
 * DTYPE_UINT8) are converted to float and multiplied by their scale, 8-bit
 * outputs divided by theirs and converted back; DTYPE_FP32 and DTYPE_INT32
 * tensors (and DTYPE_UINT32 inputs) pass unchanged. */
QYCOMPILER_API void add_cpu_layer_fix8b(void* handle, int in_num, const int* const* in_shapes,
                                        const int* in_dims, const char* const* in_names,
                                        int out_num, const int* const* out_shapes,
                                        const int* out_dims, const char* const* out_names,
                                        const int* input_dtype, const int* output_dtype,
                                        const float* in_scales, const float* out_scales,
                                        int op_type, const void* param, int param_size);
/* add_cpu_layer_fix8b with a user-defined CPU operation (type 3). */
QYCOMPILER_API void add_user_cpu_layer_fix8b(void* handle, int in_num, const int* const* in_shapes,
                                             const int* in_dims, const char* const* in_names,
                                             int out_num, const int* const* out_shapes,
                                             const int* out_dims, const char* const* out_names,
                                             const int* input_dtype, const int* output_dtype,
                                             const float* in_scales, const float* out_scales,
                                             const void* param, int param_size);
/* Three inputs: locations, confidences, priors. */
QYCOMPILER_API void add_ssd_detect_out_layer_fix8b(
    void* handle, const int* const* input_shapes, const int* input_shape_dims,
    const char* const* input_names, const int* input_dtypes, const float* input_scales,
    float output_scale, float confidence_threshold, float nms_threshold, float eta,
    const int* output_shape, int output_shape_dim, const char* output_name, int output_dtype,
    int num_classes, bool share_location, int background_label_id, int code_type,
    bool variance_encoded_in_target, int keep_top_k, int top_k);
/* Writes the detection count into output_shape[2]. */
QYCOMPILER_API void add_yolov3_detect_out_layer_fix8b(
    void* handle, int input_num, const int* const* input_shapes, const int* input_shape_dims,
    const char* const* input_names, const int* input_dtypes, float output_scale,
    float confidence_threshold, float nms_threshold, const float* input_scales, int* output_shape,
    int output_shape_dim, const char* output_name, int output_dtype, int num_classes, int num_boxes,
    int mask_group_size, int keep_top_k, const float* bias, const float* anchor_scale,
    const float* mask);
/* prior_data: the output's bytes in plain batch order. */
QYCOMPILER_API void add_priorbox_layer_fix8b(void* handle, const int* input_shape,
                                             int input_shape_dim, const char* input_name,
                                             const int* output_shape, int output_shape_dim,
                                             const char* output_name, const void* prior_data,
                                             int input_sign, int output_sign);
/* At most 8 values in each of the four lists. */
QYCOMPILER_API void add_priorbox_cpu_layer_fix8b(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    const int* output_shape, int output_shape_dim, float step_w, float step_h, float offset,
    float thTop, const char* output_name, const void* prior_data, const float* min_sizes,
    int min_num, const float* max_sizes, int max_num, const float* aspect_ratios, int ar_num,
    const float* variance, int var_num, int num_priors, int img_w, int img_h, int bottom_0_width,
    int bottom_0_height, int bottom_1_width, int bottom_1_height, int dim, bool has_dim, bool flip,
    bool clip, int input_sign, int output_sign);

/* ---- composites of float layers ---- */

// An 8-bit convolution computed in float: the input (INT8 when input_sign
// is 1, else UINT8) is converted and multiplied by input_scale, the float
// convolution (arguments as add_conv_layer) runs, and its result is divided
// by output_scale and converted back (INT8 when output_sign is 1).
QYCOMPILER_API void add_conv_fix8b_to_fp32_layer(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    const int* output_shape, int output_shape_dim, float input_scale, float output_scale,
    const char* output_name, const char* layer_name, const float* weight, const float* bias, int kh,
    int kw, int groups, int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
    int stride_w, int dh, int dw, int have_bias, int input_sign, int output_sign);
// An 8-bit input converted to float and scaled, then a YOLO region layer.
QYCOMPILER_API void add_yolo_fix8b_to_fp32_layer(void* handle, const int* in_shape, int in_dims,
                                                 const char* in_name, int in_sign, float scale,
                                                 const int* out_shape, int out_dims,
                                                 const char* out_name, int n, int classes,
                                                 int coords, int background, int softmax);

}  // extern "C"

#endif  // QYCOMPILER_IF_FIX8B_H_
