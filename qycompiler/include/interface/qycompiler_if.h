/* Flat (C-linkage) interface of the core compiler library: the compiler
 * object's life, process-wide options, compile entries and the constant
 * layer builders. Every entry but the process-wide ones takes the handle
 * returned by create_qycompiler or create_qycompiler_dir first. */
#ifndef QYCOMPILER_IF_H_
#define QYCOMPILER_IF_H_

#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "qycompiler_defs.h"
#include "qycompiler_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- compiler object ---- */

/* Output directory "./compilation"; an unknown chip name ends the process. */
QYCOMPILER_API void* create_qycompiler(const char* chip_name);
QYCOMPILER_API void* create_qycompiler_dir(const char* chip_name, const char* out_dir);
/* Deletes the object without storing anything; a null handle is ignored.
 * Unless a jmodel of it was saved, the earlier output stays as it was. */
QYCOMPILER_API void delete_qycompiler(void* handle);
/* Store every net compiled by the object, then delete it. The buffer of
 * finish_qycompiler_data comes from malloc and belongs to the caller. */
QYCOMPILER_API void finish_qycompiler(void* handle);
QYCOMPILER_API void finish_qycompiler_data(void* handle, void** data, int* size);
/* Removes what the live compiler objects have written (their fresh output
 * folders; the earlier outputs stay as they were): for a program's own
 * fatal stop that ends the process without exit(). */
QYCOMPILER_API void remove_qycompiler_started_files(void);
/* For a program whose steps after the compile (a reference run, a rewrite of
 * the reference files) can still fail: from the hold on, the output of a
 * compile that finishes stays in its fresh folder, so a fatal stop or an
 * exit() removes it too, until the program keeps it once its whole run has
 * succeeded: then it replaces the earlier output. */
QYCOMPILER_API void hold_qycompiler_finished_files(void);
QYCOMPILER_API void keep_qycompiler_finished_files(void);
/* The fresh folder a live compile writes the output of `dir` into until
 * its run has succeeded (then its entries replace the earlier output), or
 * NULL when none is open for `dir`. The text stays valid for the process. */
QYCOMPILER_API const char* qycompiler_staged_folder(const char* dir);
/* A program's own rewrite of files of the output folder `dir` (a verify
 * run's reference files): written into the fresh folder this returns, they
 * replace the earlier ones together at qycompiler_store_output; any other
 * end of the run (exit, fatal stop, signal) removes them. */
QYCOMPILER_API const char* qycompiler_open_output(const char* dir);
QYCOMPILER_API void qycompiler_store_output(const char* dir);
/* A temporary folder of the program (a helper process's files) that a stop
 * signal removes, the helper `pid` ended first; the program removes it on
 * every other path and forgets the slot then (-1: none was free). */
QYCOMPILER_API int qycompiler_note_scratch_folder(const char* dir);
QYCOMPILER_API void qycompiler_note_scratch_helper(int slot, int pid);
QYCOMPILER_API void qycompiler_forget_scratch_folder(int slot);

/* ---- chip facts, by target name (no compiler object needed) ---- */

/* An unknown name ends the process with a line naming the valid ones. */
QYCOMPILER_API void qycompiler_check_target(const char* chip_name);
/* Whether a chip of that name exists. */
QYCOMPILER_API bool qycompiler_is_target(const char* chip_name);
/* Whether its backend is the bit-exact C model (the others are recording
 * stand-ins); false for an unknown name. */
QYCOMPILER_API bool qycompiler_target_has_cmodel(const char* chip_name);
/* Whether its element-wise kernels compute integers exactly and saturate
 * into the output's type (elsewhere they wrap in 32 bits); false for an
 * unknown name. */
QYCOMPILER_API bool qycompiler_target_exact_int_elementwise(const char* chip_name);
/* Whether its binary shift takes 8- and 16-bit operands only, rounding half
 * up; false for an unknown name. */
QYCOMPILER_API bool qycompiler_target_narrow_binary_shift(const char* chip_name);
/* Whether it is fixed point without a half type: its 8-bit layers
 * requantise by right shifts alone (at most one per output channel), its
 * tensors are never fp16 and an integer tensor dequantises by a cast and a
 * multiply (no fused dequantise); false for an unknown name. */
QYCOMPILER_API bool qycompiler_target_shift_only_int8(const char* chip_name);
/* Whether its 8-bit models are asymmetric (zero points) and requantise by a
 * multiplier and a shift per output channel, an average pool to its own
 * scale; false for an unknown name. */
QYCOMPILER_API bool qycompiler_target_asymmetric_int8(const char* chip_name);
/* Whether an integer tensor a float layer reads converts to float on the
 * chip, scaled by the reading layer's input scale; false for an unknown
 * name. */
QYCOMPILER_API bool qycompiler_target_scaled_int_to_float(const char* chip_name);

/* ---- options ---- */

/* Takes effect at the object's first compile. */
QYCOMPILER_API void set_qycompiler_profile(void* handle, bool enable);

/* Optimisation level 0, 1, 2 or 6; another value is logged and ignored.
 * Process-wide, like the two settings after it. */
QYCOMPILER_API void set_opt_level(int level);
QYCOMPILER_API void __qycompile_set_net_config(int level);
QYCOMPILER_API void __qycompile_set_fixpoint_cmp_margin(int margin);
/* 1 selects Winograd method 0, any other value method 1. */
QYCOMPILER_API void __qycompiler_set_winograd(int winograd);

/* While set, every layer added to a graph is marked as built by the graph
 * language. Process-wide; false at program start. */
QYCOMPILER_API void set_layer_qylang_flag(bool flag);
QYCOMPILER_API bool get_layer_qylang_flag(void);

/* ---- network description ---- */

QYCOMPILER_API void add_input(void* handle, const char* name);
QYCOMPILER_API void set_enable_output_whitelist(void* handle, bool enable);
QYCOMPILER_API void add_layer_name(void* handle, int layer_id, const char* name);
/* The process-wide layer id counter. */
QYCOMPILER_API int get_max_layer_id(void* handle);
/* Rewrite rule: fn is a predicate bool(Graph*, GraphNode*); layer_type -1
 * runs it first, -2 last. A null name or doc is stored as "". */
QYCOMPILER_API void add_graph_filter(void* handle, int priority, int layer_type, void* fn,
                                     const char* name, const char* doc);
/* layer_type -3 disables the rule for every layer type. */
QYCOMPILER_API void disable_graph_filter(void* handle, int priority, int layer_type,
                                         const char* name);
/* Scale and layer of a net input or output tensor; the first call for a
 * tensor name wins. */
QYCOMPILER_API void set_tensor_layer_name(void* handle, const char* layer_name,
                                          const char* tensor_name);
QYCOMPILER_API void set_net_inout_layer_scale(void* handle, const char* net_name,
                                              const char* layer_name, const char* tensor_name,
                                              float scale);
/* The most recently added layer must be a CPU layer with num outputs;
 * output i takes use_max[i] as its use-max-as-threshold flag. */
QYCOMPILER_API void set_cpu_layer_use_max_as_th(void* handle, bool* use_max, int num);
/* Only paths ending in ".so" are opened; a failure is logged, not fatal. */
QYCOMPILER_API void load_plugin(void* handle, const char* path);

/* A constant layer holding dims-dimensional data; returns true (and adds
 * nothing) when a tensor of that name exists already. */
QYCOMPILER_API bool add_coeff_layer(void* handle, const char* name, const int* shape,
                                    const void* data, int dims);
/* A reshape from constant data named in_name to the neuron out_name. */
QYCOMPILER_API void add_const_data_layer(void* handle, const char* in_name, const char* out_name,
                                         const int* shape, const void* data, int dims);

/* ---- compile entries ---- */

QYCOMPILER_API void __qycompile(void* handle, const char* net_name);
QYCOMPILER_API void __qycompile_ir(void* handle, const char* net_name);
/* Set the optimisation level first. */
QYCOMPILER_API void __qycompile_opt(void* handle, const char* net_name, int level);
QYCOMPILER_API void __qycompile_ir_opt(void* handle, const char* net_name, int level);
/* The level argument is not used. */
QYCOMPILER_API void __qycompile_ir_opt_no_multistage(void* handle, const char* net_name, int level);

/* Reference data: parallel arrays of names and caller-owned data, borrowed
 * for the call; a repeated name keeps its first pointer. */
QYCOMPILER_API void compile_with_result_check(void* handle, const char** in_names,
                                              const void** in_data, int in_num,
                                              const char** out_names, const void** out_data,
                                              int out_num, const char* net_name);
QYCOMPILER_API void __compile_with_result_check_py(void* handle, const char** in_names,
                                                   const void** in_data, int in_num,
                                                   const char** out_names, const void** out_data,
                                                   int out_num, const char* net_name);
QYCOMPILER_API void compile_ir_with_result_check(void* handle, const char** in_names,
                                                 float** in_data, int in_num,
                                                 const char** out_names, float** out_data,
                                                 int out_num, const char* net_name);

/* The net graph as a unified fp32 model (jmodel) at path, without and with
 * reference data (parallel name and data arrays, borrowed for the call).
 * Declared for their callers; until they are built each call ends the
 * process. */
QYCOMPILER_API void _qycompiler_save_jmodel(void* handle, const char* path);
QYCOMPILER_API void _qycompiler_save_jmodel_with_check(void* handle, const char* path,
                                                       const char** in_names,
                                                       const void** in_data, int in_num,
                                                       const char** out_names,
                                                       const void** out_data, int out_num);

/* ---- convolution, fully connected and data-movement layers ----
 * Shapes are int arrays with their dimension count (at most 8); weight and
 * bias arrays are borrowed for the call. Convolution weights come as
 * (out_c, in_c / groups, kh, kw), deconvolution weights as
 * (in_c, out_c / groups, kh, kw). */

/* Quantisation parameters of one layer (unified data-type builders). */
typedef struct {
  int size;
  float* data;
} QyFloatArray;
typedef struct {
  int size;
  int* data;
} QyIntArray;
typedef struct {
  int scale_num;
  QyFloatArray* scale;
  int zero_point_num;
  QyIntArray* zero_point; /* input, weight, output */
} QyQuantizeInfo;

QYCOMPILER_API void add_conv_layer(void* handle, const int* input_shape, int input_shape_dim,
                                   const char* input_name, const int* output_shape,
                                   int output_shape_dim, const char* output_name,
                                   const char* layer_name, const float* weight, const float* bias,
                                   int kh, int kw, int groups, int pad_h_t, int pad_h_b,
                                   int pad_w_l, int pad_w_r, int stride_h, int stride_w, int dh,
                                   int dw, int have_bias);
QYCOMPILER_API void add_conv_layer_v2(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_shape_dim, const char* output_name,
                                      const char* weight_name, const float* weight,
                                      const char* bias_name, const float* bias, int kh, int kw,
                                      int groups, int pad_h_t, int pad_h_b, int pad_w_l,
                                      int pad_w_r, int stride_h, int stride_w, int dh, int dw,
                                      int have_bias);
QYCOMPILER_API void add_conv_layer_v3(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_shape_dim, const char* output_name,
                                      const char* weight_name, const float* weight,
                                      const char* bias_name, const float* bias, int kh, int kw,
                                      int groups, int pad_h_t, int pad_h_b, int pad_w_l,
                                      int pad_w_r, int stride_h, int stride_w, int dh, int dw,
                                      int have_bias, int is_tf_same_pad, DATA_TYPE_T input_dtype,
                                      DATA_TYPE_T output_dtype, DATA_TYPE_T weight_dtype,
                                      DATA_TYPE_T bias_dtype);
QYCOMPILER_API void add_deconv_layer(void* handle, const int* input_shape, int input_shape_dim,
                                     const char* input_name, const int* output_shape,
                                     int output_shape_dim, const char* output_name,
                                     const char* layer_name, const float* weight,
                                     const float* bias, int kh, int kw, int groups, int pad_h_t,
                                     int pad_h_b, int pad_w_l, int pad_w_r, int stride_h,
                                     int stride_w, int dh, int dw, int have_bias);
/* The weight is a runtime tensor named weight_name. */
QYCOMPILER_API void add_conv_weight_layer(void* handle, const int* input_shape,
                                          int input_shape_dim, const char* input_name,
                                          const int* output_shape, int output_shape_dim,
                                          const char* output_name, const char* layer_name,
                                          const int* weight_shape, int weight_shape_dim,
                                          const char* weight_name, const float* bias, int groups,
                                          int pad_h_t, int pad_h_b, int pad_w_l, int pad_w_r,
                                          int stride_h, int stride_w, int dh, int dw,
                                          int have_bias);
/* Shapes are NCDHW; weights (out_c, in_c / groups, kt, kh, kw). */
QYCOMPILER_API void add_conv3d_layer(void* handle, const int* input_shape, int input_shape_dim,
                                     const char* input_name, const int* output_shape,
                                     int output_shape_dim, const char* output_name,
                                     const char* layer_name, const float* weight,
                                     const float* bias, int kt, int kh, int kw, int groups,
                                     int pad_t, int pad_t_after, int pad_h, int pad_h_after,
                                     int pad_w, int pad_w_after, int stride_t, int stride_h,
                                     int stride_w, int dt, int dh, int dw, int have_bias);
QYCOMPILER_API void add_deconv3d_layer(void* handle, const int* input_shape, int input_shape_dim,
                                       const char* input_name, const int* output_shape,
                                       int output_shape_dim, const char* output_name,
                                       const char* layer_name, const float* weight,
                                       const float* bias, int kt, int kh, int kw, int groups,
                                       int pad_t, int pad_t_after, int pad_h, int pad_h_after,
                                       int pad_w, int pad_w_after, int stride_t, int stride_h,
                                       int stride_w, int dt, int dh, int dw, int have_bias);
/* The mask arguments are read only when modulated is non-zero. */
QYCOMPILER_API void add_deform_conv_layer(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    const int* offset_shape, int offset_shape_dim, const char* offset_name, const int* mask_shape,
    int mask_shape_dim, const char* mask_name, const int* output_shape, int output_shape_dim,
    const char* output_name, const char* layer_name, const float* weight, const float* bias,
    int modulated, int kh, int kw, int groups, int deform_groups, int pad_t, int pad_b, int pad_l,
    int pad_r, int stride_h, int stride_w, int dh, int dw, int have_bias, int trailing);

/* num_output is not used: it follows from the output shape. transpose 1:
 * the weight comes as (num_output, num_input). */
QYCOMPILER_API void add_fc_layer(void* handle, const int* input_shape, int input_shape_dim,
                                 const char* input_name, const int* output_shape,
                                 int output_shape_dim, const char* output_name,
                                 const char* layer_name, int num_input, int num_output,
                                 const float* weight, const float* bias, int have_bias,
                                 int transpose);
QYCOMPILER_API void add_fc_weight_layer(void* handle, const int* input_shape,
                                        int input_shape_dim, const char* input_name,
                                        const int* output_shape, int output_shape_dim,
                                        const char* output_name, const char* layer_name,
                                        const int* weight_shape, int weight_shape_dim,
                                        const char* weight_name, int num_input, const float* bias,
                                        int have_bias, int transpose);
QYCOMPILER_API void add_batch_matmul_layer(void* handle, const char* input0_name,
                                           const int* input0_shape, int input0_shape_dim,
                                           int input0_is_const, const float* input0_data,
                                           const char* input1_name, const int* input1_shape,
                                           int input1_shape_dim, int input1_is_const,
                                           const float* input1_data, const char* output_name);
/* Type codes (input0, input1, bias) and the output's: 0 FP32, 1 FP16, any
 * other BF16. Both operands take code 0. */
QYCOMPILER_API void add_batch_matmul_layer_v2(
    void* handle, const char* input0_name, const int* input0_shape, int input0_shape_dim,
    int input0_is_const, const void* input0_data, const char* input1_name,
    const int* input1_shape, int input1_shape_dim, int input1_is_const, const void* input1_data,
    bool has_bias, const char* bias_name, const int* bias_shape, int bias_shape_dim,
    int bias_is_const, const void* bias_data, const char* output_name, const int* dtypes,
    const int* output_dtype);

/* The output shape argument is not used. */
QYCOMPILER_API void add_reshape_layer(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, const int* output_shape,
                                      int new_shape_dim, const char* output_name,
                                      const int* new_shape);
QYCOMPILER_API void add_reshape_layer_v2(void* handle, const char* input_name,
                                         const int* input_shape, int input_shape_dim,
                                         const char* output_name, const int* new_shape,
                                         int new_shape_dim);
QYCOMPILER_API void add_flatten_layer(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, const int* output_shape,
                                      int new_shape_dim, const char* output_name,
                                      const int* new_shape);
/* Merges dimensions begin_dim to end_dim - 1 into one. */
QYCOMPILER_API void add_flatten_layer_v2(void* handle, const char* input_name,
                                         const int* input_shape, int input_shape_dim,
                                         const char* output_name, int begin_dim, int end_dim);
QYCOMPILER_API void add_squeeze_layer(void* handle, const char* input_name,
                                      const int* input_shape, int input_shape_dim,
                                      const int* axis_list, int axis_num,
                                      const char* output_name);
/* With data the output is a constant and the input name is not used. */
QYCOMPILER_API void add_expand_ndims_layer(void* handle, const char* input_name,
                                           const int* input_shape, int input_shape_dim,
                                           const float* data, int axis, int ndims,
                                           const char* output_name);
QYCOMPILER_API void add_expand_dims_layer(void* handle, const char* input_name,
                                          const int* input_shape, int input_shape_dim, int axis,
                                          const char* output_name);
/* Makes a TRANSPOSE layer; the output shape arguments are not used. */
QYCOMPILER_API void add_permute_layer(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_shape_dim, const char* output_name,
                                      const int* permute_order);
QYCOMPILER_API void add_transpose_layer(void* handle, const char* input_name,
                                        const char* output_name, const int* input_shape,
                                        const int* order, int input_shape_dim);
/* At least one of order_name and order must be given. */
QYCOMPILER_API void add_transpose_layer_v2(void* handle, const char* input_name,
                                           const int* input_shape, int input_shape_dim,
                                           int dtype, const char* output_name,
                                           const char* order_name, const int* order);
QYCOMPILER_API void add_reorg_layer(void* handle, const int* input_shape, int input_shape_dim,
                                    const char* input_name, const int* output_shape,
                                    int output_shape_dim, const char* output_name, int stride,
                                    int reverse);
QYCOMPILER_API void add_concat_layer(void* handle, int input_num, const int* const* input_shapes,
                                     const int* input_shape_dims, const char* const* input_names,
                                     const int* output_shape, int output_shape_dim,
                                     const char* output_name, int concat_axis);
/* Every output is a copy of the input. */
QYCOMPILER_API void add_split_layer(void* handle, const int* input_shape, int input_shape_dim,
                                    const char* input_name, int output_num,
                                    const int* const* output_shapes, const int* output_shape_dims,
                                    const char* const* output_names);
QYCOMPILER_API void add_tf_split_layer(void* handle, const int* input_shape, int input_shape_dim,
                                       const char* input_name, int output_num,
                                       const int* const* output_shapes,
                                       const int* output_shape_dims,
                                       const char* const* output_names, int shape_dim, int axis,
                                       const int* split_sizes, int split_num);
/* Two inputs: the data and the reference whose extents are taken on the
 * listed axes. */
QYCOMPILER_API void add_slice_like_layer(void* handle, const int* const* input_shapes,
                                         const int* input_shape_dims,
                                         const char* const* input_names, const int* output_shape,
                                         int output_shape_dim, const char* output_name,
                                         const int* axis_list, int axis_num);
QYCOMPILER_API void add_stride_slice_layer_v2(void* handle, const char* input_name,
                                              const int* input_shape, int input_shape_dim,
                                              const char* output_name, const int* begin_index,
                                              const int* end_index, const int* stride,
                                              int shape_size, int begin_mask, int end_mask,
                                              int shrink_axis_mask, int new_axis_mask,
                                              int ellipsis_mask);
QYCOMPILER_API void add_stride_slice_layer(void* handle, const int* input_shape,
                                           int input_shape_dim, const char* input_name,
                                           const int* output_shape, int output_shape_dim,
                                           const char* output_name, int shape_size,
                                           int begin_mask, int end_mask, const int* begin_index,
                                           const int* end_index, const int* stride);
/* Four offsets; without a shape reference the size is the output shape. */
QYCOMPILER_API void add_crop_layer_v2(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, const char* shape_ref_name,
                                      const int* output_shape, int output_shape_dim,
                                      const char* output_name, const int* offsets,
                                      unsigned slice_mask);
QYCOMPILER_API void add_crop_layer(void* handle, const int* input_shape, int input_shape_dim,
                                   const char* input_name, const char* shape_ref_name,
                                   const int* output_shape, int output_shape_dim,
                                   const char* output_name, const int* offsets);
/* paddings: pad_num (before, after) pairs for the last pad_num dimensions. */
QYCOMPILER_API void add_pad_layer(void* handle, const int* input_shape, int input_shape_dim,
                                  const char* input_name, const int* output_shape,
                                  int output_shape_dim, float pad_val, const char* output_name,
                                  const int* paddings, int pad_num, int pad_mode);

/* ---- pooling and resampling ---- */

/* is_avg_pooling and avg_pooling_mode count only when 1; is_global_pooling
 * when non-zero. Two outputs with a mask: the mask is the second input. */
QYCOMPILER_API void add_pooling_layer(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, int output_num,
                                      const int* const* output_shape, const int* output_shape_dim,
                                      const char* const* output_name, int kh, int kw, int pad_h,
                                      int pad_h_after, int pad_w, int pad_w_after, int stride_h,
                                      int stride_w, int is_avg_pooling, int avg_pooling_mode,
                                      int is_global_pooling, int out_ceil_mode,
                                      const char* layer_name, const float* coeff_mask);
QYCOMPILER_API void add_pooling3d_layer(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    int output_num, const int* const* output_shape, const int* output_shape_dim,
    const char* const* output_name, int kt, int kh, int kw, int pad_t, int pad_t_after, int pad_h,
    int pad_h_after, int pad_w, int pad_w_after, int stride_t, int stride_h, int stride_w,
    int is_avg_pooling, int avg_pooling_mode, int is_global_pooling, int out_ceil_mode,
    const char* layer_name, const float* coeff_mask);
QYCOMPILER_API void add_pooling3d_layer_v2(
    void* handle, const int* input_shape, int input_shape_dim, const char* input_name,
    int output_num, const int* const* output_shape, const int* output_shape_dim,
    const char* const* output_name, int kt, int kh, int kw, int pad_t, int pad_t_after, int pad_h,
    int pad_h_after, int pad_w, int pad_w_after, int stride_t, int stride_h, int stride_w,
    int is_avg_pooling, int avg_pooling_mode, int is_global_pooling, int out_ceil_mode,
    const char* layer_name, const float* coeff_mask, int input_dtype, int output_dtype);
QYCOMPILER_API void add_pooling_tf_layer(void* handle, const int* input_shape, int input_shape_dim,
                                         const char* input_name, const int* output_shape,
                                         int output_shape_dim, const char* output_name, int kh,
                                         int kw, int up_pad_h, int down_pad_h, int left_pad_w,
                                         int right_pad_w, int stride_h, int stride_w,
                                         int is_avg_pooling);
/* A pooled size of 1 x 1 adds a global average POOL layer instead. */
QYCOMPILER_API void add_adaptivepooling_layer_v2(void* handle, const int* input_shape,
                                                 int input_shape_dim, const char* input_name,
                                                 const int* output_shape, int output_shape_dim,
                                                 const char* output_name, int pooled_h,
                                                 int pooled_w, int pool_kind);
QYCOMPILER_API void add_adaptivepooling_layer(void* handle, const int* input_shape,
                                              int input_shape_dim, const char* input_name,
                                              const int* output_shape, int output_shape_dim,
                                              const char* output_name, int pooled_h,
                                              int pooled_w);
QYCOMPILER_API void add_upsample_layer(void* handle, const int* input_shape, int input_shape_dim,
                                       const char* input_name, const int* output_shape,
                                       int output_shape_dim, const char* output_name, int size);
QYCOMPILER_API void add_upsamplemask_layer(void* handle, int input_num,
                                           const int* const* input_shape,
                                           const int* input_shape_dim,
                                           const char* const* input_name,
                                           const int* output_shape, int output_shape_dim,
                                           const char* output_name, const char* layer_name,
                                           const float* coeff_mask);

/* ---- normalisation and activation ---- */

/* negative_slope 0 (or -0): RELU; any other: a leaky ReLU (shared PRELU). */
QYCOMPILER_API void add_relu_layer(void* handle, const int* input_shape, int input_shape_dim,
                                   const char* input_name, const int* output_shape,
                                   int output_shape_dim, const char* output_name,
                                   float negative_slope, float upper_limit);
/* channel_shared counts only when 1; slope holds C values, or one. */
QYCOMPILER_API void add_prelu_layer(void* handle, const int* input_shape, int input_shape_dim,
                                    const char* input_name, const int* output_shape,
                                    int output_shape_dim, const char* output_name,
                                    const char* layer_name, int channel_shared,
                                    const float* slope);
QYCOMPILER_API void add_active_layer(void* handle, const int* input_shape, int input_shape_dim,
                                     const char* input_name, const int* output_shape,
                                     int output_shape_dim, const char* output_name,
                                     int active_type);
/* At most 8 coefficients; none gives the type's defaults. */
QYCOMPILER_API void add_active_layer_v2(void* handle, const char* input_name, const int* shape,
                                        int dims, const char* output_name, int active_type,
                                        const float* coeffs, int coeff_len);
QYCOMPILER_API void add_active_layer_v3(void* handle, const char* input_name, const int* shape,
                                        int dims, const char* output_name, int active_type,
                                        const float* coeffs, int coeff_len,
                                        DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);
/* fold 0: mean and variance as given; else folded by 1 / scale_ma. sqrt_form
 * 0: 1 / sqrt(var * s + eps), else 1 / (sqrt(var) * s + eps). */
QYCOMPILER_API void add_batchnorm_layer(void* handle, const int* input_shape, int input_shape_dim,
                                        const char* input_name, const int* output_shape,
                                        int output_shape_dim, const char* output_name,
                                        const char* layer_name, const float* mean,
                                        const float* variance, float scale_ma, float eps,
                                        int sqrt_form, int fold);
QYCOMPILER_API void add_lrn_layer(void* handle, const int* input_shape, int input_shape_dim,
                                  const char* input_name, const int* output_shape,
                                  int output_shape_dim, const char* output_name, float alpha,
                                  int size, float beta, float k);
/* weight and bias: C values each, either may be null. */
QYCOMPILER_API void add_group_norm_layer(void* handle, const int* input_shape, int input_shape_dim,
                                         const char* input_name, const int* output_shape,
                                         int output_shape_dim, const char* output_name,
                                         const char* layer_name, const float* weight,
                                         const float* bias, int group_num, float eps);
QYCOMPILER_API void add_biasadd_layer(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_shape_dim, const char* output_name,
                                      const char* layer_name, int num_output_neuron,
                                      const float* bias, bool int8_input);
/* A negative axis counts from the end. */
QYCOMPILER_API void add_glu_layer(void* handle, const int* input_shape, int input_shape_dim,
                                  const char* input_name, const int* output_shape,
                                  int output_shape_dim, const char* output_name, int axis);
/* The axis is found from the three counts; input and output shapes are equal. */
QYCOMPILER_API void add_softmax_layer(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_shape_dim, const char* output_name, int inner_num,
                                      int outer_num, int axis_size);
QYCOMPILER_API void add_log_softmax_layer(void* handle, const int* input_shape,
                                          int input_shape_dim, const char* input_name,
                                          const int* output_shape, int output_shape_dim,
                                          const char* output_name, int inner_num, int outer_num,
                                          int axis_size);
QYCOMPILER_API void add_dropout_layer(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_shape_dim, const char* output_name);

/* ---- element-wise ---- */

/* op_code 0 product, 1 weighted sum with one coefficient per input, 2
 * maximum; at most 8 inputs. */
QYCOMPILER_API void add_eltwise_layer(void* handle, int input_num, const int* const* input_shape,
                                      const int* input_shape_dim, const char* const* input_name,
                                      const int* output_shape, int output_shape_dim,
                                      const char* output_name, int op_code, const float* coeffs);
/* binary_op: 0 ADD, 1 SUB, 2 MUL, 3 DIV, 4 MAX, 10000 MIN, 10001 GT, 10002 GE,
 * 10003 LT, 10004 LE, 10005 EQ, 10006 NE, 10007 SQUARED_DIFF, 10008
 * FLOOR_MOD, 10009 FLOOR_DIV. A one-element coefficient operand of the
 * other's rank becomes a constant; everything else broadcasts. */
QYCOMPILER_API void add_binary_layer_v2(void* handle, const char* A_name, const int* A_shape,
                                        int input_A_dim, int A_is_coeff, const float* A_data,
                                        const char* B_name, const int* B_shape, int input_B_dim,
                                        int B_is_coeff, const float* B_data,
                                        const char* output_name, int binary_op);
QYCOMPILER_API void add_binary_layer(void* handle, const char* A_name, const int* A_shape,
                                     int A_is_coeff, const float* A_data, const char* B_name,
                                     const int* B_shape, int B_is_coeff, const float* B_data,
                                     int dims, const char* output_name, int binary_op);
QYCOMPILER_API void add_broadcast_binary_layer_v2(void* handle, const char* A_name,
                                                  const int* A_shape, int A_dim, int A_is_coeff,
                                                  const float* A_data, const char* B_name,
                                                  const int* B_shape, int B_dim, int B_is_coeff,
                                                  const float* B_data, const char* output_name,
                                                  int binary_op);
QYCOMPILER_API void add_broadcast_binary_layer(void* handle, const char* A_name,
                                               const int* A_shape, int A_is_coeff,
                                               const float* A_data, const char* B_name,
                                               const int* B_shape, int B_is_coeff,
                                               const float* B_data, int dims,
                                               const char* output_name, int binary_op);
QYCOMPILER_API void add_eltwise_binary_layer(void* handle, const char* A_name, int A_is_coeff,
                                             const float* A_data, const char* B_name,
                                             int B_is_coeff, const float* B_data,
                                             const int* shape, int dims, const char* output_name,
                                             int binary_op);
/* inversed 1: constant op input; 0: input op constant. */
QYCOMPILER_API void add_const_binary_layer(void* handle, const char* input_name, const int* shape,
                                           int dims, const char* output_name, float b_value,
                                           int binary_op, int inversed);

/* ---- reduction, sorting, lookup and conversion ---- */

/* reduce_method: 0 MEAN, 1 SUM, 2 MAX, 3 MIN, 4 PROD, 5 ALL, 6 ANY, 7 L2;
 * add_reduce_layer packs a second value in the high 16 bits. */
QYCOMPILER_API void add_reduce_layer(void* handle, const int* input_shape, int input_shape_dim,
                                     const char* input_name, const int* output_shape,
                                     int output_shape_dim, const char* output_name, int method);
/* At most 8 axes, negative ones counted from the end. */
QYCOMPILER_API void add_reduce_full_layer(void* handle, const char* input_name,
                                          const char* output_name, const int* input_shape,
                                          int input_dims, const int* axis_list, int axis_num,
                                          int reduce_method, int keep_dims);
QYCOMPILER_API void add_arg_layer(void* handle, const int* input_shape, int input_shape_dim,
                                  const char* input_name, const int* output_shape,
                                  int output_shape_dim, const char* output_name, int axis,
                                  int method);
/* Two outputs: values, then indices. */
QYCOMPILER_API void add_topk_layer(void* handle, const int* input_shape, int input_shape_dim,
                                   const char* input_name, int k, int dim,
                                   const int* const* output_shape, const int* output_shape_dim,
                                   const char* const* output_name, bool descending);
QYCOMPILER_API void add_cumsum_layer(void* handle, const int* input_shape, int input_shape_dim,
                                     const char* input_name, int axis, const int* output_shape,
                                     int output_shape_dim, const char* output_name);
/* The same in the given types (an integer sum stays exact). Beyond the
 * handle and the names, the arguments reach the layer builder as they are:
 * a fault in them stops with the builder's own line, which names no entry. */
QYCOMPILER_API void add_cumsum_layer_v2(void* handle, const int* input_shape, int input_shape_dim,
                                        const char* input_name, int axis, const int* output_shape,
                                        int output_shape_dim, const char* output_name,
                                        DATA_TYPE_T input_dtype, DATA_TYPE_T output_dtype);
/* shift_dir: 0 CH_SHIFT_L, 1 CH_SHIFT_R, 2 CH_SHIFT_CL, 3 CH_SHIFT_CR. */
QYCOMPILER_API void add_channel_shift_layer(void* handle, const int* shape, int dims,
                                            const char* input_name, const char* output_name,
                                            int shift_dir, int shift_num);
/* An UINT8 input looked up in a float table named input_name + "_table". */
QYCOMPILER_API void add_lut_layer(void* handle, const int* shape, int dims,
                                  const char* input_name, const char* output_name, int table_len,
                                  const float* table);
/* Equal types make an IDENTITY layer. */
QYCOMPILER_API void add_dtype_convert_layer(void* handle, const int* shape, int dims,
                                            const char* input_name, const char* output_name,
                                            DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_o);
QYCOMPILER_API void add_dtype_convert_layer_v2(void* handle, const int* shape, int dims,
                                               const char* input_name, const char* output_name,
                                               DATA_TYPE_T dtype_i, DATA_TYPE_T dtype_o,
                                               ROUND_MODE_T round_mode);
/* Each element rounded to a whole number by round_mode, in the given types.
 * Beyond the handle and the names, the arguments reach the layer builder as
 * they are: a fault in them stops with the builder's own line. */
QYCOMPILER_API void add_round_layer(void* handle, const char* input_name, const int* input_shape,
                                    int input_dim, DATA_TYPE_T input_dtype,
                                    const char* output_name, const int* output_shape,
                                    int output_dim, DATA_TYPE_T output_dtype,
                                    ROUND_MODE_T round_mode);

/* ---- scale, normalize, selection, ROI and resize ---- */

/* Scale over axis_num axes from axis (negative: from the end); without scale
 * or bias data they come from the next named inputs. bias_flag counts only
 * when 1. */
QYCOMPILER_API void add_scale_layer(void* handle, int input_num, const int* const* input_shape,
                                    const int* input_shape_dim, const char* const* input_name,
                                    const int* output_shape, int output_shape_dim,
                                    const char* output_name, const char* layer_name,
                                    const float* scale_data, const float* bias_data, int axis_num,
                                    int axis, int bias_flag);
/* across_spatial and channel_shared count only when 1; scale holds C values,
 * or one when channel_shared. */
QYCOMPILER_API void add_normalize_layer(void* handle, const int* input_shape, int input_shape_dim,
                                        const char* input_name, const int* output_shape,
                                        int output_shape_dim, const char* output_name,
                                        const char* layer_name, int across_spatial,
                                        int channel_shared, const float* scale, float eps);
/* A constant choice (is_const non-zero) is not an input. */
QYCOMPILER_API void add_select_layer(void* handle, const char* cond_name, const int* cond_shape,
                                     const char* s0_name, int s0_is_const, float s0_value,
                                     const char* s1_name, int s1_is_const, float s1_value,
                                     const char* output_name, const int* shape, int dims);
/* The output is INT32. */
QYCOMPILER_API void add_where_layer(void* handle, const char* input_name, const char* output_name,
                                    const int* input_shape, const int* output_shape,
                                    int input_dims, int output_dims);
QYCOMPILER_API void add_masked_fill_layer(void* handle, const int* input_shape, int input_dims,
                                          DATA_TYPE_T input_dtype, const char* input_name,
                                          const int* mask_shape, int mask_dims,
                                          DATA_TYPE_T mask_dtype, const char* mask_name,
                                          const char* output_name, float value);
QYCOMPILER_API void add_bitwise_not_layer(void* handle, const int* shape, int dims,
                                          const char* input_name, const char* output_name,
                                          DATA_TYPE_T dtype);
QYCOMPILER_API void add_roipooling_layer(void* handle, const int* input_shape, int input_shape_dim,
                                         const char* input_name, const int* roi_shape,
                                         int roi_shape_dim, float spatial_scale,
                                         const char* roi_name, const int* output_shape,
                                         int output_shape_dim, const char* output_name,
                                         int pooled_h, int pooled_w, int extra);
QYCOMPILER_API void add_psroipooling_layer(void* handle, const int* input_shape,
                                           int input_shape_dim, const char* input_name,
                                           const int* roi_shape, int roi_shape_dim,
                                           float spatial_scale, const char* roi_name,
                                           const int* output_shape, int output_shape_dim,
                                           const char* output_name, int output_dim,
                                           int group_size, int roi_num);
/* The output's first dimension becomes 200. */
QYCOMPILER_API void add_rpnproposal_layer(
    void* handle, const int* input0_shape, int input0_shape_dim, const char* input0_name,
    const int* input1_shape, int input1_shape_dim, float nms_thresh, float score_thresh,
    const char* input1_name, const int* input2_shape, int input2_shape_dim,
    const char* input2_name, const int* output_shape, int output_shape_dim,
    const char* output_name, int feat_stride, int base_size, int min_size, int pre_nms_topN,
    int post_nms_topN);
/* shape_is_fixed 0: the output size is read from shape_name at inference. */
QYCOMPILER_API void add_interp_layer_v2(void* handle, const int* input_shape, int input_shape_dim,
                                        const char* input_name, int shape_is_fixed,
                                        const int* output_shape, int output_shape_dim,
                                        const char* shape_name, const char* output_name,
                                        int pad_bag, int pad_end, int align_corners,
                                        int half_pixel_centers, int platform_sp);
QYCOMPILER_API void add_interp_layer(void* handle, const int* input_shape, int input_shape_dim,
                                     const char* input_name, const int* output_shape,
                                     int output_shape_dim, const char* output_name, int pad_bag,
                                     int pad_end, int platform_sp);

/* Tile, expand, space-batch and rearrangement builders. Arrays that fill a
 * record (tile counts, output shape, axes, offsets, strides) hold at most 8
 * entries. */
QYCOMPILER_API void add_tile_layer_v2(void* handle, const char* input_name, const int* input_shape,
                                      int input_shape_dim, int input_is_const,
                                      const float* input_data, int coeff_is_fixed,
                                      const char* tile_name, const int* tile_coeff,
                                      const char* output_name, int type);
QYCOMPILER_API void add_expand_layer(void* handle, const char* input_name, const int* input_shape,
                                     int input_shape_dim, int input_is_const,
                                     const float* input_data, int output_shape_is_fixed,
                                     const char* shape_name, const int* output_shape,
                                     int output_shape_dim, const char* output_name);
QYCOMPILER_API void add_unfold_layer(void* handle, const int* input_shape, int input_shape_dim,
                                     const char* input_name, const int* output_shape,
                                     int output_shape_dim, const char* output_name, int axis,
                                     int size, int step);
QYCOMPILER_API void add_triangularize_layer(void* handle, const int* shape, int dims, int data_type,
                                            const char* input_name, const char* output_name,
                                            bool is_upper, int diagonal);
/* Old form of tile: the counts are always stored, every element repeated. */
QYCOMPILER_API void add_repeat_layer(void* handle, const char* input_name, const int* input_shape,
                                     int input_is_const, const float* input_data,
                                     const int* repeats, int input_shape_dim,
                                     const char* output_name);
QYCOMPILER_API void add_space_to_batch_layer(void* handle, const char* input_name,
                                             const int* input_shape, int input_shape_dim,
                                             int block_is_dynamic, const char* block_name,
                                             const int* block_sizes, int pad_is_dynamic,
                                             const char* pad_name, const int* pad_sizes,
                                             const char* output_name);
QYCOMPILER_API void add_batch_to_space_layer(void* handle, const char* input_name,
                                             const int* input_shape, int input_shape_dim,
                                             int block_is_dynamic, const char* block_name,
                                             const int* block_sizes, int crop_is_dynamic,
                                             const char* crop_name, const int* crop_sizes,
                                             const char* output_name);
QYCOMPILER_API void add_shufflechannel_layer(void* handle, const int* input_shape,
                                             int input_shape_dim, const char* input_name,
                                             const int* output_shape, int output_shape_dim,
                                             const char* output_name, int group);
QYCOMPILER_API void add_reverse_layer(void* handle, const int* input_shape, int input_shape_dim,
                                      const char* input_name, const int* output_shape,
                                      int output_shape_dim, const char* output_name, int axis);
QYCOMPILER_API void add_interleave_layer(void* handle, int input_num,
                                         const int* const* input_shapes,
                                         const int* input_shape_dims,
                                         const char* const* input_names, const int* output_shape,
                                         int output_shape_dim, const char* output_name, int axis,
                                         int step);
QYCOMPILER_API void add_matrix_band_part_layer(void* handle, const int* input_shape,
                                               int input_shape_dim, const char* input_name,
                                               const int* output_shape, int output_shape_dim,
                                               const char* output_name, int lower, int upper);
/* kernel, strides, out_strides: 2 values; paddings, input_shape: 4. */
QYCOMPILER_API void add_im2sequence_layer(void* handle, const char* layer_name,
                                          const char* input_name, const char* output_name,
                                          const int* kernel, const int* strides,
                                          const int* paddings, const int* input_shape,
                                          const int* out_strides, int data_type);
QYCOMPILER_API void add_embedding_layer(void* handle, const char* weight_name, int weight_num,
                                        const float* weight, const char* input_name,
                                        int padding_idx, const char* output_name);
/* offsets and both stride arrays hold output_shape_dim entries. */
QYCOMPILER_API void add_stride_calculate_layer(
    void* handle, int input_num, const int* const* input_shapes, const int* input_shape_dims,
    const char* const* input_names, const int* output_shape, float a_const_val, float b_const_val,
    int output_shape_dim, const char* output_name, int op_code, int result_add, int a_is_const,
    int b_is_const, const int* offsets, const int* a_strides, const int* b_strides);
/* Begin indices or a begin tensor name are required; the end ones are not. */
QYCOMPILER_API void add_axes_slice_layer(void* handle, const char* input_name,
                                         const char* output_name, const char* begin_name,
                                         const int* begin_data, const char* end_name,
                                         const int* end_data, const int* axes, int axis_num);

/* Recurrent builders. Weights follow the packed layout of the PyTorch
 * recurrent modules; a null bias adds no bias tensor. */
QYCOMPILER_API void add_lstm_layer(void* handle, int input_num, const int* const* input_shapes,
                                   const int* input_shape_dims, const char* const* input_names,
                                   int output_num, const int* const* output_shapes,
                                   const int* output_shape_dims, const char* const* output_names,
                                   const char* layer_name, int input_n, int seq_len, int input_dim,
                                   int output_dim, int user_define_cont, int with_input_static,
                                   int expose_hidden, const float* wx, const float* bx,
                                   const float* wh, const float* wx_static);
QYCOMPILER_API void add_gru_layer(void* handle, const int* input_shape, int input_dims,
                                  const char* input_name, const int* hx_shape, int hx_dims,
                                  const char* hx_name, const int* output_shape, int output_dims,
                                  const char* output_name, const int* hy_shape, int hy_dims,
                                  const char* hy_name, const float* weight, const float* bias,
                                  bool bidirectional, bool batch_first, int num_layers,
                                  const char* layer_name);
QYCOMPILER_API void add_pytorch_lstm_layer(
    void* handle, const int* input_shape, int input_dims, const char* input_name,
    const int* h0_shape, int h0_dims, const char* h0_name, const int* c0_shape, int c0_dims,
    const char* c0_name, const int* output_shape, int output_dims, const char* output_name,
    const int* hy_shape, int hy_dims, const char* hy_name, const int* cy_shape, int cy_dims,
    const char* cy_name, const float* weight, const float* bias, bool bidirectional,
    bool batch_first, int num_layers, const char* layer_name);
/* Accepted and ignored: adds nothing. */
QYCOMPILER_API void add_dynamic_gru_layer(const void* a0, const void* a1, const void* a2, int a3,
                                          const void* a4, const void* a5, const void* a6,
                                          const void* a7, const void* a8, const void* a9,
                                          const void* a10, const void* a11, const void* a12,
                                          const void* a13, const void* a14, const void* a15,
                                          const void* a16, const void* a17, const void* a18,
                                          const void* a19, const void* a20, const void* a21,
                                          const void* a22, const void* a23, bool a24, bool a25);

#ifdef __cplusplus
}
#endif

#endif /* QYCOMPILER_IF_H_ */
