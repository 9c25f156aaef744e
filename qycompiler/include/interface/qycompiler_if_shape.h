/* Flat builders of shape-tensor, detection, host-CPU, plug-in TPU, output
 * and identity layers. Names are C strings, shapes int arrays with their
 * dimension count; the caller keeps every array. */
#ifndef QYCOMPILER_IF_SHAPE_H_
#define QYCOMPILER_IF_SHAPE_H_

#include "qycompiler_if.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- shape tensors ---- */

QYCOMPILER_API void add_shape_ref_layer(void* handle, const char* in_name, const int* in_shape,
                                        int in_dims, const char* out_name);
QYCOMPILER_API void add_rank_layer(void* handle, const char* in_name, const int* in_shape,
                                   int in_dims, const char* out_name);
QYCOMPILER_API void add_shape_assign_layer(void* handle, const char* in_name, const int* in_shape,
                                           int in_dims, const char* shape_name,
                                           const char* out_name);
QYCOMPILER_API void add_shape_addn_layer(void* handle, const char* const* in_names, int in_num,
                                         const char* out_name);
QYCOMPILER_API void add_shape_reorder_layer(void* handle, const char* in_name, const int* order,
                                            int order_num, const char* out_name);
QYCOMPILER_API void add_shape_op_layer(void* handle, const char* in0_name, const char* in1_name,
                                       int binary_op, const char* out_name);
QYCOMPILER_API void add_shape_pack_layer(void* handle, const char* const* in_names, int in_num,
                                         const char* out_name);
QYCOMPILER_API void add_shape_pack_layer_v2(void* handle, const char* const* in_names, int in_num,
                                            int axis, const char* out_name);
/* Both return true, adding nothing, when out_name exists. */
QYCOMPILER_API bool add_shape_const_layer(void* handle, const int* data, int len,
                                          const char* out_name);
QYCOMPILER_API bool add_shape_const_layer_v2(void* handle, const int* data, const int* shape,
                                             int dims, const char* out_name);
QYCOMPILER_API void add_shape_slice_layer(void* handle, const char* in_name, int begin, int end,
                                          int stride, const char* out_name);
QYCOMPILER_API void add_shape_slice_layer_v2(void* handle, const char* in_name, const int* begin,
                                             const int* end, const int* stride, int num,
                                             int begin_mask, int end_mask, int shrink_axis_mask,
                                             const char* out_name);
QYCOMPILER_API void add_shape_slice_layer_v3(void* handle, const char* in_name, const int* begin,
                                             const int* end, const int* stride, int num,
                                             int begin_mask, int end_mask, int shrink_axis_mask,
                                             int new_axis_mask, int ellipsis_mask,
                                             const char* out_name);
QYCOMPILER_API void add_shape_range_layer(void* handle, const char* start_name,
                                          const char* delta_name, const char* limit_name,
                                          const char* out_name);
QYCOMPILER_API void add_shape_tile_layer(void* handle, const char* in_name, const int* tile_coeff,
                                         int num, const char* out_name);
QYCOMPILER_API void add_shape_tile_layer_v2(void* handle, const char* in_name,
                                            const char* tile_name, const char* out_name);
QYCOMPILER_API void add_shape_reverse_layer(void* handle, const char* in_name, int axis,
                                            const char* out_name);
QYCOMPILER_API void add_shape_expand_ndims_layer(void* handle, const char* in_name, int axis,
                                                 int ndims, const char* out_name);
QYCOMPILER_API void add_shape_cast_layer(void* handle, const char* in_name, const char* out_name,
                                         DATA_TYPE_T dtype);
QYCOMPILER_API void add_shape_reshape_layer(void* handle, const char* in_name,
                                            const char* shape_name, const char* out_name);
QYCOMPILER_API void add_shape_reduce_layer(void* handle, const char* in_name, const int* axis_list,
                                           int axis_num, int keep_dims, int reduce_method,
                                           const char* out_name);
QYCOMPILER_API void add_shape_active_layer(void* handle, const char* in_name, const char* out_name,
                                           int method);
QYCOMPILER_API void add_ref_crop_layer(void* handle, const char* in_name, const int* in_shape,
                                       int in_dims, const char* crop_name, const char* out_name);
QYCOMPILER_API void add_ref_pad_layer(void* handle, const char* in_name, const int* in_shape,
                                      int in_dims, const char* pad_name, int pad_mode,
                                      float pad_value, const char* out_name);
/* type_len 4: DTYPE_FP32, otherwise DTYPE_UINT8; at most 4 bytes. */
QYCOMPILER_API void add_constant_fill_layer(void* handle, const char* shape_name,
                                            const char* out_name, const void* value, int type_len);
QYCOMPILER_API void add_constant_fill_layer_v2(void* handle, const char* shape_name,
                                               const char* out_name, const void* value,
                                               DATA_TYPE_T dtype);
/* The input's shape (in_name + "@shape") filled with the value. */
QYCOMPILER_API void add_number_like_layer(void* handle, const char* in_name, const int* in_shape,
                                          int in_dims, const char* out_name, float value);
QYCOMPILER_API void add_number_like_layer_v2(void* handle, const char* in_name, const int* in_shape,
                                             int in_dims, const char* out_name, const void* value,
                                             DATA_TYPE_T dtype);

/* ---- detection ---- */

QYCOMPILER_API void add_priorbox_layer(void* handle, const int* in_shape, int in_dims,
                                       const char* in_name, const int* out_shape, int out_dims,
                                       const char* out_name, const void* out_data, int min_num,
                                       const float* min_sizes, int max_num, const float* max_sizes,
                                       int ar_num, const float* aspect_ratios, int flip, int clip,
                                       int var_num, const float* variance, int img_h, int img_w,
                                       float step_h, float step_w, float offset);
QYCOMPILER_API void add_priorbox_cpu_layer(
    void* handle, const int* in_shape, int in_dims, const char* in_name, const int* out_shape,
    int out_dims, const float* min_sizes, int min_num, const float* max_sizes, int max_num,
    const float* aspect_ratios, int ar_num, const float* variance, int var_num, int num_priors,
    int img_w, int img_h, float step_w, float step_h, float offset, float thTop, int bottom_0_width,
    int bottom_0_height, int bottom_1_width, int bottom_1_height, int dim, int has_dim, int flip,
    int clip, const char* out_name, const void* out_data);
QYCOMPILER_API void add_priorbox_cpu_layer_v2(
    void* handle, const int* in0_shape, int in0_dims, const char* in0_name, const int* in1_shape,
    int in1_dims, const char* in1_name, const int* out_shape, int out_dims, const float* min_sizes,
    int min_num, const float* max_sizes, int max_num, const float* aspect_ratios, int ar_num,
    const float* variance, int var_num, int num_priors, int img_w, int img_h, float step_w,
    float step_h, float offset, float thTop, int bottom_0_width, int bottom_0_height,
    int bottom_1_width, int bottom_1_height, int dim, int has_dim, int flip, int clip,
    const char* out_name, const void* out_data);
QYCOMPILER_API void add_multiregion_layer(void* handle, int input_num, const int* const* in_shapes,
                                          const int* in_dims, const char* const* in_names,
                                          const int* out_shape, int out_dims, const char* out_name,
                                          int classes, int coords, int nums,
                                          const int* activate_parm);
QYCOMPILER_API void add_yolo_layer(void* handle, const int* in_shape, int in_dims,
                                   const char* in_name, const int* out_shape, int out_dims,
                                   const char* out_name, int n, int classes, int coords,
                                   int background, int softmax);
/* Output dimension 2 becomes the loc batch times keep_top_k (200 when
 * negative, 1 when 0); the output needs at least 3 dimensions. */
QYCOMPILER_API void add_ssd_detect_out_layer(
    void* handle, const int* loc_shape, int loc_dims, const char* loc_name, const int* conf_shape,
    int conf_dims, const char* conf_name, const int* prior_shape, int prior_dims,
    const char* prior_name, const int* out_shape, int out_dims, const char* out_name,
    int num_classes, int share_location, int background_label_id, int code_type,
    int variance_encoded_in_target, int keep_top_k, float confidence_threshold, float nms_threshold,
    float eta, int top_k);
/* As the SSD form, but out_shape[2] is written in the caller's array. */
QYCOMPILER_API void add_yolov3_detect_out_layer(
    void* handle, int input_num, const int* const* in_shapes, const int* in_dims,
    const char* const* in_names, int* out_shape, int out_dims, const char* out_name,
    int num_classes, int num_boxes, int mask_group_size, int keep_top_k, float confidence_threshold,
    float nms_threshold, const float* bias, const float* anchor_scale, const float* mask);

/* ---- host-CPU and plug-in TPU layers ---- */

QYCOMPILER_API void add_cpu_layer(void* handle, int in_num, const int* const* in_shapes,
                                  const int* in_dims, const char* const* in_names, int out_num,
                                  const int* const* out_shapes, const int* out_dims,
                                  const char* const* out_names, int op_type, const void* param,
                                  int param_size);
QYCOMPILER_API void add_cpu_layer_v2(void* handle, int in_num, const char* const* in_names,
                                     const int* const* in_shapes, const int* in_dims,
                                     const int* in_dtypes, int out_num,
                                     const char* const* out_names, const int* const* out_shapes,
                                     const int* out_dims, const int* out_dtypes, int op_type,
                                     const void* param, int param_size);
QYCOMPILER_API void add_user_cpu_layer(void* handle, int in_num, const int* const* in_shapes,
                                       const int* in_dims, const char* const* in_names, int out_num,
                                       const int* const* out_shapes, const int* out_dims,
                                       const char* const* out_names, const void* param,
                                       int param_size);
QYCOMPILER_API void add_user_cpu_layer_v2(void* handle, int in_num, const char* const* in_names,
                                          const int* const* in_shapes, const int* in_dims,
                                          const int* in_dtypes, int out_num,
                                          const char* const* out_names,
                                          const int* const* out_shapes, const int* out_dims,
                                          const int* out_dtypes, const void* param, int param_size);
QYCOMPILER_API void add_tpu_layer(void* handle, int in_num, const char* const* in_names,
                                  const int* const* in_shapes, const int* in_dims,
                                  const int* in_dtypes, int out_num, const char* const* out_names,
                                  const int* const* out_shapes, const int* out_dims,
                                  const int* out_dtypes, int op_type, const void* param,
                                  int param_size);

/* ---- outputs and identities ---- */

QYCOMPILER_API void add_output_layer(void* handle, const int* shape, int dims, const char* in_name,
                                     const char* out_name);
/* An OUTPUT layer from name to name + "@out": the form for every net output. */
QYCOMPILER_API void add_output_layer_v2(void* handle, const char* name);
/* A null shape: an IDENTITY layer; otherwise a reshape keeping every extent. */
QYCOMPILER_API void add_identity_layer(void* handle, const char* in_name, const int* shape,
                                       int dims, const char* out_name);

#ifdef __cplusplus
}
#endif

#endif /* QYCOMPILER_IF_SHAPE_H_ */
