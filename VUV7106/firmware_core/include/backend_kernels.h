// Prototypes of the kernels behind the backend's entry points, each declared
// once as a row of a list: the api_ kernels interpret their record and the
// tensor descriptors themselves; the nodechip_ kernels take the record's
// fields as arguments. Global kernels take 64-bit device addresses, local
// kernels 32-bit local-memory offsets. The lists also give the stand-ins of
// kernels not built yet and the recording kernels of the tests: a kernel
// that gets its own unit leaves its list for a plain prototype line here.
#ifndef BACKEND_KERNELS_H_
#define BACKEND_KERNELS_H_

#include <stdint.h>

#include "dynamic_layer_ir.h"
#include "tpu_kernel.h"

// clang-format off
// Global api_ kernels: (input specs, output specs, record copy).
#define QY_API_GLOBAL_KERNELS(X)

// Local api_ kernels: (slice, input specs, output specs, record copy).
#define QY_API_LOCAL_KERNELS(X)

// Global nodechip_ kernels: X(name, (parameters)).
#define QY_NODECHIP_GLOBAL_KERNELS(X)

// Local nodechip_ kernels.
#define QY_NODECHIP_LOCAL_KERNELS(X)
// clang-format on

#ifdef __cplusplus
extern "C" {
#endif

#define QY_DECLARE_API_GLOBAL_(name) \
  void name(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
#define QY_DECLARE_API_LOCAL_(name)                                          \
  void name(const local_sec_info* sec_info, const local_tensor_spec* inputs, \
            const local_tensor_spec* outputs, void* param);
#define QY_DECLARE_NODECHIP_(name, params) void name params;
QY_API_GLOBAL_KERNELS(QY_DECLARE_API_GLOBAL_)
QY_API_LOCAL_KERNELS(QY_DECLARE_API_LOCAL_)
QY_NODECHIP_GLOBAL_KERNELS(QY_DECLARE_NODECHIP_)
QY_NODECHIP_LOCAL_KERNELS(QY_DECLARE_NODECHIP_)
// clang-format off
// Kernels built in their own units.
// SSD detection output: rows (image, label, score, xmin, ymin, xmax, ymax) of
// every image, the row count through detection_num when it is not null.
void nodechip_ssd_detect_out(uint64_t loc_addr, uint64_t conf_addr, uint64_t prior_addr, uint64_t output_addr, int32_t batch_num, int32_t num_priors, float nms_threshold, float confidence_threshold, float eta, int32_t num_classes, int32_t num_loc_classes, int32_t share_location, int32_t background_label_id, int32_t top_k, int32_t code_type, int32_t keep_top_k, int32_t variance_encoded_in_target, int32_t onnx_nms, int32_t* detection_num);
void api_ssd_detect_out(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Prior boxes of a layer_h x layer_w feature map and their variances, shape
// (2, layer_h, layer_w, num_priors, 4); source is the precomputed priors
// (has_dim) or a 64-byte aligned scratch for the cell-index table.
void nodechip_prior_box(uint64_t source, uint64_t output, const float* min_sizes, const float* max_sizes, const float* aspect_ratios, const float* variances, float step_h, float step_w, float offset, float thresh, int min_size_num, int max_size_num, int aspect_ratio_num, int variance_num, int img_h, int img_w, int layer_h, int layer_w, int num_priors, bool clip, bool has_dim, data_type_t odtype);
// YOLO region activations of [n, c, h, w] FP32 (buffer: the softmax scratch).
void nodechip_yolo_parallel(uint64_t input_addr, uint64_t output_addr, uint64_t buffer_addr, int32_t n, int32_t c, int32_t h, int32_t w, int32_t num, int32_t classes, int32_t coords, int32_t background, int32_t softmax, data_type_t dtype);
BACKEND_EXPORT void api_roi_align_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Regions (roi_num x roi_len fp32, 64-byte aligned) of an NCHW map; plain
// bins average sampling-grid samples of channel c, position-sensitive ones
// of channel (c * pooled_height + ph) * pooled_width + pw.
BACKEND_EXPORT void nodechip_roi_align_parallel(uint64_t input, uint64_t rois, uint64_t output, int input_n, int input_c, int input_h, float spatial_scale, int input_w, int roi_num, int roi_len, int pooled_height, int pooled_width, int sampling_ratio, bool position_sensitive, bool aligned, int plat_sp, data_type_t dtype);
void nodechip_roi_align_per_batch_nps(uint64_t image, uint64_t output, int input_h, int input_w, int channels, int pooled_height, float y1, float x1, float bin_h, float bin_w, int pooled_width, int sampling_ratio, data_type_t dtype);
void nodechip_roi_align_per_batch_ps(uint64_t image, uint64_t output, int input_c, int input_h, int input_w, int channels, float y1, float x1, float bin_h, float bin_w, int pooled_height, int pooled_width, int sampling_ratio, data_type_t dtype);
void api_roi_pooling_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Plain ROI max pooling (position_sensitive 0) or position-sensitive ROI
// average pooling; dtype is a firmware code. Empty bins give 0.
BACKEND_EXPORT int32_t nodechip_roi_pooling(uint64_t input_addr, uint64_t rois_addr, uint64_t output_addr, int n, int c, int h, int w, int roi_num, int roi_len, int pooled_h, int pooled_w, float spatial_scale, int position_sensitive, int dtype);
// Position-sensitive ROI average pooling of the firmware message: ROIs of
// five fp32 (image, x1, y1, x2, y2); buffer_addr takes the decoded windows.
BACKEND_EXPORT void nodechip_psroi_pooling(uint64_t input_addr, uint64_t output_addr, uint64_t rois_addr, uint64_t buffer_addr, int batch, int channels, int height, int width, int output_dim, int group_size, int roi_num, float spatial_scale, int dtype);
void nodechip_roi_decode(uint64_t rois_addr, uint64_t buffer_addr, int height, int width, int group_size, int roi_num, float spatial_scale, int stack_bins);
void nodechip_gather_nd_tf(uint64_t input_addr, uint64_t indices_addr, uint64_t output_addr, const int32_t* input_shape, int32_t input_dims, const int32_t* indices_shape, int32_t indices_dims, int32_t const_val, data_type_t dtype);
void nodechip_gru(uint64_t x_addr, uint64_t h0_addr, uint64_t y_addr, uint64_t hn_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t buffer_addr, uint8_t has_bias, int32_t seq_len, int32_t batch, int32_t input_size, int32_t hidden_size, uint8_t batch_first, uint8_t bidirectional, int32_t num_layers);
void api_embedding_bag_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Bag b (indices offsets[b] .. offsets[b+1]-1, the last to index_num) of
// table rows reduced by mode 0 sum, 1 mean, 2 max; buffer holds index_num rows.
void nodechip_embeddingbag_parallel_float(uint64_t table, uint64_t indices, uint64_t offsets, uint64_t buffer, uint64_t output, int num_embeddings, int embedding_dim, int index_num, int bag_num, int mode, data_type_t dtype);
// 8-bit tables: sums requantised per bag with fp32 scale[b] and offset[b].
BACKEND_EXPORT void nodechip_embeddingbag_parallel_fix8b(uint64_t table, uint64_t indices, uint64_t offsets, uint64_t buffer, uint64_t output, int num_embeddings, int embedding_dim, int index_num, int bag_num, int mode, uint64_t scale_addr, uint64_t offset_addr, data_type_t dtype);
void api_index_put_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Output = input, then row indices[k] of the first dimension replaced by
// (or, accumulating, increased by) value row k; buffer holds indice_len rows.
void nodechip_index_put(uint64_t input, uint64_t indices, uint64_t values, uint64_t output, uint64_t buffer, const int* shape, int dims, int indice_len, int mode, int accumulate, data_type_t dtype);
void api_index_select_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Output slice j along `axis` is input slice index[j]; an index read as
// unsigned at or above the axis length gives a slice of const_val.
void nodechip_index_select(uint64_t input, uint64_t index, uint64_t output, const int* shape, int dims, int index_num, int axis, int const_val, data_type_t dtype);
void api_pytorch_lstm_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void api_pytorch_lstm_fp16_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_pytorch_lstm(uint64_t x_addr, uint64_t h0_addr, uint64_t c0_addr, uint64_t y_addr, uint64_t hn_addr, uint64_t cn_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t buffer_addr, uint8_t bias, int32_t seq_len, int32_t batch_size, int32_t input_size, int32_t hidden_size, uint8_t batch_first, uint8_t bidirection, int32_t num_layers);
void nodechip_pytorch_lstm_fp16(uint64_t x_addr, uint64_t h0_addr, uint64_t c0_addr, uint64_t y_addr, uint64_t hn_addr, uint64_t cn_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t buffer_addr, uint8_t bias, int32_t seq_len, int32_t batch_size, int32_t input_size, int32_t hidden_size, uint8_t batch_first, uint8_t bidirection, int32_t num_layers, data_type_t dtype);
void api_conv_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_conv_float_local(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t output_addr, uint32_t buffer_addr, const dim4* ishape, float relu_upper_limit, int groups, int oc, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool if_relu, bool result_add, const int* unused, data_type_t input_dtype, data_type_t output_dtype, bool groups_as_one, int use_3ic_optimize);
void nodechip_requant_float_local(int32_t input_addr, int32_t output_addr, int32_t coeff_addr, int32_t buffer_addr, int32_t n, int32_t c, int32_t h, int32_t w, uint8_t is_perchannel, float scale_value, int32_t zero_point, data_type_t input_dtype, data_type_t output_dtype, int32_t mode, ROUND_MODE round_mode);
void nodechip_requant_int_local(int32_t input_addr, int32_t output_addr, int32_t coeff_addr, int32_t buffer_addr, int32_t n, int32_t c, int32_t h, int32_t w, uint8_t is_perchannel, int32_t multiplier, int8_t shift, uint64_t zero_point, data_type_t input_dtype, data_type_t output_dtype, int32_t mode, ROUND_MODE round_mode);
void nodechip_requant_int_with_zx_local(int32_t input_addr, int32_t output_addr, int32_t coeff_addr, int32_t buffer_addr, int32_t n, int32_t c, int32_t h, int32_t w, uint8_t is_perchannel, int32_t multiplier, int8_t shift, uint64_t zero_point, int32_t input_zero_point, data_type_t input_dtype, data_type_t output_dtype, ROUND_MODE round_mode);
void nodechip_conv_quant_sym_local(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t output_addr, uint32_t buffer_addr, const dim4* ishape, int groups, int oc, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool if_relu, int relu_upper_limit, const int* unused, int rshift_num, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t output_dtype, int use_3ic_optimize, bool groups_as_one);
void nodechip_conv_quant_asym_local(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t kzp_addr, uint32_t pad_addr, uint32_t requant_addr, uint32_t output_addr, uint32_t buffer_addr, const dim4* ishape, int groups, int oc, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool result_add, const int* unused, bool kzp_is_const, bool ipad_is_const, int kzp_value, int ipad_value, data_type_t input_dtype, data_type_t weight_dtype, data_type_t kzp_dtype, data_type_t bias_dtype, int use_3ic_optimize, bool groups_as_one, bool do_requant, int requant_out_dtype, ROUND_MODE round_mode);
void nodechip_depthwise_normal_local(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t output_addr, const dim4* ishape, int oh, float relu_upper_limit, int ow, int kh, int kw, int stride_h, int stride_w, int pad_top, int pad_bottom, int pad_left, int pad_right, int dh, int dw, bool has_bias, bool if_relu, data_type_t dtype);
void nodechip_depthwise_fix8b_normal_local(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t output_addr, uint32_t buffer_addr, const dim4* ishape, int oh, int ow, int kh, int kw, int stride_h, int stride_w, int pad_top, int pad_bottom, int pad_left, int pad_right, int dh, int dw, bool has_bias, bool if_relu, int relu_upper_limit, int rshift_num, bool do_requant, bool input_signed, bool weight_signed, bool bias_signed, data_type_t output_dtype, ROUND_MODE round_mode);
void nodechip_depthwise_quant_asym_local(uint32_t input_addr, uint32_t weight_addr, uint32_t bias_addr, uint32_t kzp_addr, uint32_t pad_addr, uint32_t requant_addr, uint32_t output_addr, uint32_t result_addr, uint32_t work0_addr, uint32_t work1_addr, const dim4* ishape, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad, bool kzp_is_const, bool ipad_is_const, int kzp_value, int ipad_value, bool has_bias, bool do_requant, bool if_relu, data_type_t input_dtype, data_type_t weight_dtype, data_type_t kzp_dtype, data_type_t bias_dtype, data_type_t output_dtype, ROUND_MODE round_mode);
void nodechip_conv3d_float_parallel(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr, const int32_t* input_shape, int32_t groups, float relu_limit, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, int32_t has_bias, int32_t if_relu, data_type_t input_dtype, data_type_t output_dtype);
void nodechip_deconv_quant_asym_parallel(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr, uint64_t pad_insert_addr, uint64_t output_addr, const int32_t* input_shape, int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, const int32_t* output_pads, int32_t has_bias, uint8_t kzp_is_const, uint8_t pad_insert_is_const, int32_t kzp_val, int32_t pad_val, int32_t insert_val, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t kzp_dtype, int32_t if_relu, int32_t relu_limit);
void nodechip_deconv_quant_sym_parallel(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr, const int32_t* input_shape, int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, const int32_t* output_pads, int32_t has_bias, int32_t if_relu, int32_t relu_limit, uint8_t rshift, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t output_dtype);
void nodechip_conv3d_quant_asym_parallel(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr, uint64_t pad_addr, uint64_t output_addr, const int32_t* input_shape, int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, int32_t has_bias, uint8_t kzp_is_const, uint8_t pad_is_const, int32_t kzp_val, int32_t pad_val, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t kzp_dtype);
void nodechip_deconv3d_quant_asym_parallel(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr, uint64_t pad_insert_addr, uint64_t output_addr, const int32_t* input_shape, int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, const int32_t* output_pads, int32_t has_bias, uint8_t kzp_is_const, uint8_t pad_insert_is_const, int32_t kzp_val, int32_t pad_val, int32_t insert_val, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t kzp_dtype);
void nodechip_deconv3d_float_parallel(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr, const int32_t* input_shape, int32_t groups, float relu_limit, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, const int32_t* output_pads, int32_t has_bias, int32_t if_relu, data_type_t input_dtype, data_type_t output_dtype);
void nodechip_deconv_float_local(int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* input_slice, float relu_limit, int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, int32_t has_bias, int32_t if_relu, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t output_dtype);
void nodechip_deconv_quant_asym_local(int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t kzp_addr, int32_t pad_insert_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* input_slice, int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, int32_t has_bias, uint8_t kzp_is_const, uint8_t pad_insert_is_const, int32_t kzp_val, int32_t pad_val, int32_t insert_val, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t kzp_dtype, int32_t if_relu, int32_t relu_limit);
void nodechip_deconv_quant_sym_local(int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* input_slice, int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, int32_t has_bias, int32_t if_relu, int32_t relu_limit, uint8_t rshift, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t output_dtype);
void nodechip_deconv3d_quant_asym_local(int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t kzp_addr, int32_t pad_insert_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* input_slice, int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, int32_t has_bias, uint8_t kzp_is_const, uint8_t pad_insert_is_const, int32_t kzp_val, int32_t pad_val, int32_t insert_val, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t kzp_dtype);
void nodechip_conv3d_float_local(int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* input_slice, float relu_limit, int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, int32_t has_bias, int32_t if_relu, data_type_t input_dtype, data_type_t output_dtype);
void nodechip_conv3d_quant_local(int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t kzp_addr, int32_t pad_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* input_slice, int32_t groups, int32_t output_c, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pads, int32_t has_bias, uint8_t kzp_is_const, uint8_t pad_is_const, int32_t kzp_val, int32_t pad_val, data_type_t input_dtype, data_type_t weight_dtype, data_type_t kzp_dtype, data_type_t bias_dtype);
void api_reduce_full_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Reduces shape (dims extents) over the listed axes; buffer_size non-null: only the global buffer need is written.
void nodechip_reduce_full(uint64_t input_addr, uint64_t buffer_addr, uint64_t output_addr, const int* shape, const int* axis_list, int dims, int axis_num, int method, uint64_t* buffer_size, data_type_t dtype);
// 8-bit input, any output type, scaled around FP32 intermediates; likewise a query with buffer_size.
void nodechip_reduce_fix8b_full(uint64_t input_addr, uint64_t buffer_addr, uint64_t output_addr, const int* shape, const int* axis_list, int dims, float input_scale, float output_scale, int axis_num, int method, uint64_t* buffer_size, data_type_t input_dtype, data_type_t output_dtype);
void nodechip_reduce_fix8b_hw(uint64_t input_addr, uint64_t output_addr, const int* shape, int shape_dims, int method, int round_mode, float input_scale, float output_scale, data_type_t input_dtype, data_type_t output_dtype);
// Reductions of a [N, C, H, W] tensor over H, W or both; dims is not read.
BACKEND_EXPORT void nodechip_reduce_h(uint64_t input_addr, uint64_t output_addr, const int* shape, int dims, int method, data_type_t dtype);
BACKEND_EXPORT void nodechip_reduce_w(uint64_t input_addr, uint64_t output_addr, const int* shape, int dims, int method, data_type_t dtype);
BACKEND_EXPORT void nodechip_reduce_hw(uint64_t input_addr, uint64_t output_addr, const int* shape, int dims, int method, data_type_t dtype);
void api_reduce_full_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_reduce_onedim_local(uint32_t input_addr, uint32_t buffer_addr, uint32_t output_addr, const dim4* shape, int method, bool along_h, data_type_t dtype);
void nodechip_reduce_hw_local(uint32_t input_addr, uint32_t partial_addr, uint32_t buffer_addr, uint32_t output_addr, const dim4* shape, int method, data_type_t dtype);
void nodechip_reduce_dhw_local(uint32_t input_addr, uint32_t partial_addr, uint32_t buffer_addr, uint32_t output_addr, const dim4* shape, int depth, int method, data_type_t dtype);
void nodechip_reduce_fix8b_onedim_local(uint32_t input_addr, uint32_t buffer_addr, uint32_t result_addr, uint32_t output_addr, const dim4* shape, int method, float input_scale, float output_scale, bool along_h, bool input_ready, bool keep_float, int count, ROUND_MODE round_mode, data_type_t input_dtype, data_type_t output_dtype);
void nodechip_reduce_fix8b_hw_local(uint32_t input_addr, uint32_t buffer_addr, uint32_t result_addr, uint32_t output_addr, const dim4* shape, int method, float input_scale, float output_scale, ROUND_MODE round_mode, data_type_t input_dtype, data_type_t output_dtype);
void nodechip_reduce_fix8b_onedim_7104x_local(uint32_t input_addr, uint32_t output_addr, const dim4* shape, int method, bool along_h, bool input_is_float, bool output_is_float, ROUND_MODE round_mode, data_type_t input_dtype, data_type_t output_dtype);
void nodechip_reduce_fix8b_hw_7104x_local(uint32_t input_addr, uint32_t buffer_addr, uint32_t output_addr, const dim4* shape, int method, ROUND_MODE round_mode, data_type_t input_dtype, data_type_t output_dtype);
void api_reshape_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_reshape_local(uint32_t input_addr, uint32_t output_addr, const dim4* shape, data_type_t dtype);
void api_softmax_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_softmax_local(uint32_t input_addr, uint32_t output_addr, uint32_t buffer_addr, int n, int c, int h, int w, float input_scale, bool log, int begin_axis, int end_axis, data_type_t dtype);
void softmax_axis_reduce(uint32_t input_addr, uint32_t output_addr, uint32_t scratch_addr, const dim4* shape, int begin_axis, int end_axis, int method);
// Addresses as the entry's record carries them: -1 is "no value output".
void nodechip_arg_local(int32_t input_addr, int32_t output_addr, int32_t output2_addr, int32_t buffer_addr, int32_t n, int32_t c, int32_t h, int32_t w, int32_t axis, int32_t method, int32_t is_index_int32, int32_t has_output2, data_type_t input_dtype);
void nodechip_arg_loc_glb_switch(uint32_t input_addr, uint32_t index_addr, uint32_t value_addr, uint32_t sequence_addr, uint32_t mask_addr, uint32_t mask32_addr, int n, int c, int h, int w, int axis, int method, bool is_index_int32, bool need_value, data_type_t dtype, bool sequence_is_row, bool make_sequence);
void simple_arithmetic_sequence_bcast(uint32_t addr, int npu_count, int len);
int32_t get_buffer_offset(dim4 shape, bool along_w, data_type_t dtype);
// Arg max (method 0) or min (1) along one axis of a global [n, c, h, w] tensor; value_addr all ones: no value output.
BACKEND_EXPORT void nodechip_arg_parallel(uint64_t input_addr, uint64_t index_addr, uint64_t value_addr, int32_t input_n, int32_t input_c, int32_t input_h, int32_t input_w, int32_t axis, int32_t method, int32_t is_index_int32, int32_t need_value, data_type_t dtype);
void nontrivial_arg_parallel_v2(uint64_t input_addr, uint64_t index_addr, uint64_t value_addr, int input_n, int input_c, int input_h, int input_w, int axis, int method, int is_index_int32, int need_value, data_type_t dtype);
BACKEND_EXPORT void nontrivial_arg_parallel_v1(uint64_t input_addr, uint64_t index_addr, uint64_t value_addr, int input_n, int input_c, int input_h, int input_w, int axis, int method, int is_index_int32, int need_value, data_type_t dtype);
// Running sum along axis 0..3 of a float tensor that fits local memory whole.
BACKEND_EXPORT void nodechip_cumsum(uint64_t input_addr, uint64_t output_addr, int32_t axis, int32_t n, int32_t c, int32_t h, int32_t w, data_type_t dtype);
// Sorts every line along axis (values and INT32 positions); shape_ptr is the host address of dims int32 extents; buffer: 12 bytes per element.
void nodechip_sort_per_dim(uint64_t input_addr, uint64_t output_addr, uint64_t index_addr, uint64_t buffer_addr, uint64_t shape_ptr, int32_t dims, int32_t axis, int32_t a, int32_t b, int32_t is_descending, data_type_t dtype);
// The k best of each of batch rows of lengths[i] 4-byte elements, input rows input_stride elements apart, output rows k apart.
void nodechip_batch_topk(uint64_t input_addr, uint64_t input_index_addr, uint64_t output_addr, uint64_t output_index_addr, int32_t with_input_index, int32_t k, int32_t descending, int32_t batch, int32_t x, const uint32_t* lengths, int32_t input_stride, data_type_t dtype);
void api_pooling_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Pads in the order top, left, bottom, right; dtype DT_FP32, DT_FP16 or DT_BFP16.
void nodechip_pooling_local(uint32_t input_addr, uint32_t output_addr, const dim4* input_shape, const dim4* output_shape, int kh, int kw, float relu_upper_limit, int pad_top, int pad_left, int pad_bottom, int pad_right, int stride_h, int stride_w, int dh, int dw, int is_avg_pool, int avg_pooling_mode, int if_relu, data_type_t dtype);
// Pads in the order top, bottom, left, right; out_ceil_mode is not read.
void nodechip_pooling_fix8b_local(uint32_t input_addr, uint32_t output_addr, const dim4* input_shape, const dim4* output_shape, int kh, int kw, int pad_top, int pad_bottom, int pad_left, int pad_right, int stride_h, int stride_w, int dh, int dw, int is_avg_pool, int avg_pooling_mode, int out_ceil_mode, int avg_multiplier, int avg_rshift, data_type_t output_dtype, data_type_t input_dtype, ROUND_MODE round_mode);
void api_active_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void api_relu_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// pack_work_buffers nonzero: work areas 64-byte aligned, else one per bank; coef may be null.
void nodechip_active_local(uint32_t input_addr, uint32_t output_addr, uint32_t buffer_addr, const dim4* shape, data_type_t dtype, int32_t active_type, int32_t pack_work_buffers, const float* coef);
void nodechip_relu_local(uint32_t input_addr, uint32_t output_addr, int32_t n, int32_t c, int32_t h, int32_t w, float upper_limit, data_type_t dtype);
void nodechip_exp(uint32_t input_addr, uint32_t output_addr, uint32_t work0_addr, uint32_t work1_addr, uint32_t coeff_addr, uint32_t table_addr, int32_t n, int32_t c, int32_t h, int32_t w);
void nodechip_prelu_local(int32_t input_addr, int32_t output_addr, int32_t slope_addr, int32_t input_n, int32_t input_c, int32_t input_h, float shared_slope, float upper_limit, int32_t input_w, int32_t channel_shared, data_type_t dtype);
void nodechip_prelu_fix8b_local(int32_t input_addr, int32_t output_addr, int32_t slope_addr, int32_t input_n, int32_t input_c, int32_t input_h, int32_t input_w, int32_t channel_shared, int32_t shared_slope, int32_t rshift_bit, int32_t upper_limit, int32_t version, int32_t is_signed);
// Input shape (n, c, d, h, w), kernel, stride, dilation (d, h, w), pads (front, back, top, bottom, left, right).
void nodechip_pool3d_local_fp(int32_t input_addr, int32_t output_addr, int32_t buffer_addr, const int32_t* input_shape, int32_t output_d, int32_t output_h, int32_t output_w, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pad, bool is_avg_pool, int32_t avg_pooling_mode, bool if_relu, float relu_limit, data_type_t input_dtype);
void nodechip_pool3d_local_fix8b(int32_t input_addr, int32_t output_addr, int32_t buffer_addr, const int32_t* input_shape, int32_t output_d, int32_t output_h, int32_t output_w, const int32_t* kernel, const int32_t* stride, const int32_t* dilation, const int32_t* pad, bool is_avg_pool, int32_t avg_pooling_mode, ROUND_MODE round_mode, bool if_relu, int32_t relu_limit, data_type_t input_dtype, data_type_t output_dtype, int32_t quant_mode, bool requant_enable, float requant_scale, float requant_offset);
void nodechip_yolo_local(int32_t input_addr, int32_t output_addr, int32_t buffer_addr, int32_t n, int32_t c, int32_t h, int32_t w, int32_t num, int32_t classes, int32_t coords, int32_t background, int32_t use_softmax, data_type_t dtype);
void api_eltwise_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// coeffs: one scalar per input in dtype; strides: the channel-row sizes of the inputs, then their row lengths.
void nodechip_eltwise_local(const uint32_t* input_addrs, uint32_t Y_addr, uint32_t buffer_addr, int input_num, int n, int c, int h, int w, int op_code, const uint32_t* coeffs, const int* strides, bool strided, bool if_relu, data_type_t dtype);
void nodechip_eltwise_fix8b_local(const uint32_t* input_addrs, uint32_t Y_addr, uint32_t buffer_addr, int n, int c, int h, int w, const int* strides, bool strided, int op_code, const int* multipliers, const int* rshifts, const int* is_signed, int input_num, bool if_relu, ROUND_MODE round_mode);
void api_bcbinary_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_bcbinary_fp_local(uint32_t A_addr, uint32_t B_addr, uint32_t Y_addr, const dim4* A_shape, const dim4* B_shape, int binary_op, float relu_upper_limit, data_type_t dtype, bool A_is_coeff, bool B_is_coeff, bool if_relu);
void nodechip_bcbinary_fix8b_local(uint32_t A_addr, uint32_t B_addr, uint32_t Y_addr, uint32_t buffer_addr, const dim4* A_shape, const dim4* B_shape, int rshift_A, int rshift_B, int scale_A, int scale_B, int binary_op, data_type_t A_dtype, data_type_t B_dtype, data_type_t Y_dtype, bool A_is_coeff, bool B_is_coeff, bool if_relu, int relu_upper_limit);
void api_constbinary_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_const_binary_fp_local(uint32_t A_addr, uint32_t Y_addr, const dim4* shape, bool inversed, int binary_op, data_type_t dtype, float B_const_val, float relu_upper_limit, bool if_relu);
void nodechip_const_binary_fix8b_local(uint32_t A_addr, uint32_t Y_addr, uint32_t buffer_addr, const dim4* shape, int rshift_A, int scale_A, int B_const_val, bool inversed, int binary_op, data_type_t A_dtype, data_type_t B_dtype, data_type_t Y_dtype, bool if_relu, int relu_upper_limit);
void nodechip_dequant_float_local(int32_t input_addr, int32_t output_addr, int32_t coeff_addr, int32_t n, int32_t c, int32_t h, int32_t w, float scale_value, bool is_perchannel, int32_t zero_point, data_type_t dtype);
void nodechip_dequant_int_local(int32_t input_addr, int32_t output_addr, int32_t coeff_addr, int32_t buffer_addr, int32_t n, int32_t c, int32_t h, int32_t w, uint8_t is_perchannel, int32_t multiplier, int8_t shift, uint16_t offset, int32_t mode, int32_t lshift, data_type_t input_dtype, data_type_t output_dtype, ROUND_MODE round_mode);
// clang-format on
#undef QY_DECLARE_API_GLOBAL_
#undef QY_DECLARE_API_LOCAL_
#undef QY_DECLARE_NODECHIP_

// clang-format off
void api_conv_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_depthwise_normal(uint64_t input_global_addr, uint64_t weight_global_addr, uint64_t bias_global_addr, uint64_t output_global_addr, int n, int c, int h, int w, int kh, int kw, int stride_h, int stride_w, int pad_top, int pad_bottom, int pad_left, int pad_right, int dilation_h, int dilation_w, int has_bias, int if_relu, data_type_t dtype, float relu_upper_limit);
// nodechip_depthwise_normal with the bias in its own type (dtype, or FP32 for 16-bit data).
void nodechip_depthwise_normal_bias_typed(uint64_t input_global_addr, uint64_t weight_global_addr, uint64_t bias_global_addr, uint64_t output_global_addr, int n, int c, int h, int w, int kh, int kw, int stride_h, int stride_w, int pad_top, int pad_bottom, int pad_left, int pad_right, int dilation_h, int dilation_w, int has_bias, int if_relu, data_type_t dtype, float relu_upper_limit, data_type_t bias_dtype);
BACKEND_EXPORT void nodechip_depthwise(uint64_t input_global_addr, uint64_t weight_global_addr, uint64_t bias_global_addr, int must_be_zero0, uint64_t output_global_addr, int n, int c, int h, int w, int kh, int kw, int stride_h, int stride_w, int pad_top, int pad_bottom, int pad_left, int pad_right, int ignored0, int ignored1, int dilation_h, int dilation_w, int must_be_zero1, int must_be_zero2, int must_be_one, int must_be_zero3, int ignored2, int has_bias, int if_relu, data_type_t dtype, float relu_upper_limit);
void nodechip_depthwise_fix8b_normal(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr, int n, int c, int h, int w, int kh, int kw, int stride_h, int stride_w, int pad_top, int pad_bottom, int pad_left, int pad_right, int dilation_h, int dilation_w, int has_bias, int if_relu, int relu_upper_limit, int rshift_num, int quant_mode, int input_signed, int weight_signed, int bias_signed, data_type_t output_dtype, ROUND_MODE round_mode);
void nodechip_depthwise_quant_asym_parallel(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr, uint64_t pad_ins_addr, uint64_t output_addr, const dim4* input_shape, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* padding, uint8_t has_bias, uint8_t kzp_is_const, uint8_t pad_is_const, int kzp_val, int pad_val, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t kzp_dtype, ROUND_MODE round_mode, int quant_mode, uint8_t if_relu);
void split_conv_quant(const dim4* ishape, const dim4* oshape, int groups, const dim2* kernel, const dim2* dilation, const dim2* stride, bool has_bias, bool kzp_is_const, bool pad_is_const, int quant_mode, data_type_t input_dtype, data_type_t bias_dtype, data_type_t result_dtype, int* sections);
void nodechip_conv_quant_sym_parallel(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr, const dim4* ishape, int groups, int oc, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool do_relu, int relu_upper_limit, uint8_t rshift_num, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t output_dtype, bool bias_lane_arranged, int use_3ic_optimize);
void nodechip_conv_quant_asym_parallel(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr, uint64_t pad_addr, uint64_t output_addr, const dim4* ishape, int groups, int oc, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool result_add, bool kzp_is_const, bool pad_is_const, int kzp_val, int pad_val, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t kzp_dtype, int quant_mode, data_type_t output_dtype, int use_3ic_optimize, ROUND_MODE round_mode, uint64_t requant_addr);
void nodechip_fc_quant_sym(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t Y_addr, int M, int K, int N, bool R_transpose, bool has_bias, bool L_sign, bool R_sign, bool bias_sign, int rshift, bool out_16bit, bool if_relu);
BACKEND_EXPORT void nodechip_fc_quant_asym(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t Y_addr, int M, int K, int N, bool R_transpose, bool has_bias, int requant_mode, int multiplier, int requant_shift, int offset, data_type_t L_dtype, data_type_t R_dtype, data_type_t bias_dtype, data_type_t Y_dtype, ROUND_MODE round_mode);
// width {wN, wK}; slices out {N_slice, K_slice, M_slice}.
bool fc_fix8b_data_split(int M, int K, int N, bool has_bias, int weight_banks, int out_banks, data_type_t bias_dtype, data_type_t out_dtype, const int* width, int* slices);
// The 8-bit paths of api_fc_global (param: its fc_global_spec_t record).
void fc_fix8b_sym_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, const void* param);
void fc_fix8b_asym_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, const void* param);
void _conv_quant_asym_parallel_for_stride_special_case(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr, uint64_t pad_addr, uint64_t output_addr, const dim4* ishape, int groups, int oc, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool result_add, bool kzp_is_const, bool pad_is_const, int kzp_val, int pad_val, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t kzp_dtype, int quant_mode, data_type_t output_dtype, int use_3ic_optimize, ROUND_MODE round_mode);
void nodechip_conv_quant_asym_parallel_3ic_optimized(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t kzp_addr, uint64_t pad_addr, uint64_t output_addr, const dim4* ishape, int groups, int oc, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool result_add, bool kzp_is_const, bool pad_is_const, int kzp_val, int pad_val, data_type_t input_dtype, data_type_t weight_dtype, data_type_t bias_dtype, data_type_t kzp_dtype, int quant_mode, data_type_t output_dtype, int use_3ic_optimize, ROUND_MODE round_mode);
// sections out: nsecs, ohsecs, owsecs, ocsecs; sizes out: expanded input, input, output bytes per lane.
void split_conv_quant_for3ic(const dim4* ishape, const dim4* oshape, int groups, const dim2* kernel, const dim2* dilation, const dim2* stride, bool has_bias, bool kzp_is_const, bool pad_is_const, int quant_mode, data_type_t input_dtype, data_type_t bias_dtype, data_type_t result_dtype, int* sections, int use_3ic_optimize);
bool is_local_mem_enough_for3ic(int* sizes, int ic, int ih, int iw, int oc, int oh, int ow, const dim2* kernel, data_type_t input_dtype, data_type_t output_dtype, int coeff_bytes, int use_3ic_optimize);
// relu_limit: 0 or less clamps nothing.
void nodechip_conv_float_parallel(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr, const dim4* input_shape, int groups, int output_c, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool if_relu, bool result_add, data_type_t input_dtype, data_type_t output_dtype, bool bias_lane_arranged, float relu_limit);
// The same convolution with the taps of the folded axes in channels (use_3ic_optimize bit 1 rows, bit 2 columns); weights packed for ic x K channels.
void nodechip_conv_float_parallel_3ic(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr, const dim4* input_shape, int groups, int output_c, const dim2* kernel, const dim2* stride, const dim2* dilation, const padding_t* pad, bool has_bias, bool if_relu, bool result_add, data_type_t input_dtype, data_type_t output_dtype, bool bias_lane_arranged, float relu_limit, int use_3ic_optimize);
void api_fc_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
uint32_t shape_volume(const int32_t* shape, int count);
void nodechip_fc(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t Y_addr, int M, int K, int N, bool R_transpose, bool has_bias, data_type_t L_dtype, data_type_t R_dtype, data_type_t Y_dtype, bool if_relu, float relu_upper_limit);
// Y = L x R (+ bias) per batch; R is K x N, or N x K when transposed.
void general_matmul(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t Y_addr, int batch, int L_row_num, int L_col_num, int R_col_num, bool R_transpose, bool have_bias, data_type_t L_dtype, data_type_t R_dtype, data_type_t Y_dtype, bool if_relu, float relu_upper_limit);
// The slice plan general_matmul takes: plan[0..4] receive the L and R piece
// widths and the M, N and K slices; false when no plan fits local memory.
bool general_matmul_plan(int M, int K, int N, bool has_bias, data_type_t L_dtype, data_type_t R_dtype, data_type_t Y_dtype, int32_t* plan);
void api_batch_matmul_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Y_shape and Y_dims, when not null, receive the output shape.
void nodechip_batch_matmul_float(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t Y_addr, data_type_t L_dtype, data_type_t Y_dtype, const int32_t* L_shape, const int32_t* R_shape, int32_t L_dims, int32_t R_dims, int32_t* Y_shape, int32_t* Y_dims, int32_t L_trans, int32_t R_trans, int32_t hdim_is_batch, int32_t has_bias);
void nodechip_batch_matmul_fix8b(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t zp_addr, uint64_t Y_addr, data_type_t L_dtype, data_type_t R_dtype, data_type_t bias_dtype, data_type_t Y_dtype, const int32_t* L_shape, const int32_t* R_shape, int32_t L_dims, int32_t R_dims, int32_t* Y_shape, int32_t* Y_dims, int32_t L_trans, int32_t R_trans, int32_t hdim_is_batch, int32_t has_bias, int32_t zp_is_const, int32_t zp_const_val, int32_t requant_mode, int32_t multiplier, int32_t shift_val, int32_t offset_val, ROUND_MODE round_mode);
// Tile sizes of the tiled batch product: slice[0], [4], [6] and [8] receive
// the batch, Y-rows, Y-cols and K slices.
void mmII_data_split(int32_t batch, int32_t L_rows, int32_t L_cols, int32_t R_rows, int32_t R_cols, int32_t L_region_banks, int32_t R_region_banks, int32_t Y_region_banks, uint8_t L_trans, uint8_t R_trans, uint8_t has_bias, uint8_t has_pc_zp, data_type_t LR_dtype, data_type_t Y_dtype, int32_t* slice);
// Matrix record of the tiled batch product; shapes are folded to
// (batch, rows, H, cols).
typedef struct {
  uint64_t L_addr, R_addr, bias_addr, zp_addr, Y_addr;
  const int32_t* L_shape;
  const int32_t* R_shape;
  int32_t L_dtype, R_dtype, bias_dtype, Y_dtype;
  uint8_t L_trans, R_trans, hdim_is_batch, has_bias, has_zp, zp_is_const;
  int32_t zp_const_val, requant_mode, multiplier, shift_val, offset_val, round_mode;
} mmII_param_t;
void general_matmul_II(const mmII_param_t* param);
BACKEND_EXPORT void api_batch_matmul_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
BACKEND_EXPORT void api_cast_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_cast_local(uint32_t input_addr, uint32_t output_addr, const dim4* shape, data_type_t src_dtype, data_type_t dst_dtype, ROUND_MODE round_mode);
// Any pair and any of the seven rounding modes, with the work areas of
// cast_local_work_areas (FP32 tensors of the shape) from buffer_addr on.
int cast_local_work_areas(data_type_t src_dtype, data_type_t dst_dtype, ROUND_MODE round_mode);
void nodechip_cast_local_with_buffer(uint32_t input_addr, uint32_t output_addr, uint32_t buffer_addr, const dim4* shape, data_type_t src_dtype, data_type_t dst_dtype, ROUND_MODE round_mode);
BACKEND_EXPORT void api_constant_fill_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// shape: dims extents; entries past the fourth fold into w.
void nodechip_constant_fill_local(uint32_t output_addr, const int32_t* shape, int32_t dims, uint32_t value, data_type_t dtype);
// Triangular mask of N = n matrices of c rows (on the lanes) and h columns.
BACKEND_EXPORT void api_triangularize_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_triangularize_local(uint32_t input_addr, uint32_t output_addr, uint32_t buffer_addr, const dim4* shape, int32_t is_upper, int32_t diagonal, int32_t h_idx, int32_t w_idx, data_type_t dtype);
void gen_arith_matrix(uint32_t matrix_addr, uint32_t row_addr, uint32_t col_addr, int32_t N, int32_t H, int32_t W);
void triangularize_core(uint32_t input_addr, uint32_t matrix_addr, uint32_t output_addr, const dim4* shape, int32_t h_idx, int32_t w_idx, int32_t is_upper, int32_t diagonal, data_type_t dtype);
BACKEND_EXPORT void nodechip_batchnorm_layer_local(int32_t input_addr, int32_t output_addr, int32_t mean_addr, int32_t variance_addr, int32_t n, int32_t c, int32_t h, int32_t w, int32_t if_relu, float relu_limit, data_type_t dtype);
BACKEND_EXPORT void nodechip_group_norm_local(int32_t input_addr, int32_t weight_addr, int32_t bias_addr, int32_t buffer_addr, int32_t output_addr, int32_t n, float eps, int32_t c, int32_t h, int32_t w, int32_t d, int32_t group_num, int32_t affine, data_type_t dtype);
BACKEND_EXPORT void nodechip_normalize_forward_local(int32_t input_addr, int32_t output_addr, int32_t scale_addr, int32_t buffer_addr, uint8_t across_spatial, uint8_t channel_shared, float eps, float scale_val, int32_t n, int32_t c, int32_t h, int32_t w, int32_t if_relu);
// Group mean of every plane and channel of (P, c, h, w) into a (P, c, 1, 1) tensor.
void reduce_mean_chw_per_group(uint32_t result_addr, uint32_t input_addr, uint32_t partial_addr, uint32_t gather_addr, const dim4* input_shape, int depth, float scale, int group_num, data_type_t dtype);
void reduce_mean_hw(uint32_t output_addr, uint32_t input_addr, uint32_t buffer_addr, const dim4* shape, data_type_t dtype, float scale);
// Every channel of every position receives the channel sum there.
void tensor_sumc(uint32_t input_addr, uint32_t output_addr, int32_t n, int32_t c, int32_t h, int32_t w);
// Sums each channel row of one batch item in place into its first element.
void tensor_reduce_hw(uint32_t addr, int32_t element_size, int32_t c, int32_t h, int32_t w);
void nodechip_batch_matmul_float_local(uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr, uint32_t Y_addr, uint32_t buffer_addr, const dim4* L_shape, const dim4* R_shape, data_type_t L_dtype, data_type_t Y_dtype, uint8_t L_trans, uint8_t R_trans, uint8_t hdim_is_batch, uint8_t has_bias, int fixed_one, uint8_t result_add);
void nodechip_batch_matmul_fix8b_local(uint32_t L_addr, uint32_t R_addr, uint32_t bias_addr, uint32_t zp_addr, uint32_t Y_addr, uint32_t buffer_addr, const dim4* L_shape, const dim4* R_shape, data_type_t L_dtype, data_type_t R_dtype, data_type_t bias_dtype, data_type_t Y_dtype, uint8_t L_trans, uint8_t R_trans, uint8_t hdim_is_batch, uint8_t has_bias, uint8_t zp_is_const, int32_t zp_const_val, int32_t requant_mode, int32_t multiplier, int32_t shift_val, int32_t offset_val, int fixed_one, uint8_t result_add, ROUND_MODE round_mode);
void api_eltwise_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void api_relu_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void api_active_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
BACKEND_EXPORT void nodechip_prelu(uint64_t input_addr, uint64_t output_addr, uint64_t slope_addr, int32_t input_n, int32_t input_c, int32_t input_h, float shared_slope, float upper_limit, int32_t input_w, int32_t channel_shared, data_type_t dtype);
BACKEND_EXPORT void nodechip_prelu_fix8b(uint64_t input_addr, uint64_t output_addr, uint64_t slope_addr, int32_t input_n, int32_t input_c, int32_t input_h, int32_t input_w, int32_t channel_shared, int32_t shared_slope, int32_t rshift_bit, int32_t upper_limit, int32_t is_signed);
void api_cast_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void api_constbinary_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void api_bcbinary_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// The same through calls that each fit the kernel's buffer (bcbinary_limits.h), for the
// dynamic run, whose shapes the compiler did not see.
void api_bcbinary_global_fitted(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
BACKEND_EXPORT void nodechip_requant_float(uint64_t input_addr, uint64_t output_addr, uint64_t coeff_addr, int32_t n, int32_t c, int32_t h, float scale_value, int32_t w, uint8_t is_perchannel, int32_t zero_point, data_type_t input_dtype, data_type_t output_dtype, int32_t mode, ROUND_MODE round_mode);
BACKEND_EXPORT void nodechip_dequant_float(uint64_t input_addr, uint64_t output_addr, uint64_t coeff_addr, int32_t n, int32_t c, int32_t h, float scale_value, int32_t w, uint8_t is_perchannel, uint16_t offset_value, data_type_t dtype);
BACKEND_EXPORT void nodechip_dequant_int(uint64_t input_addr, uint64_t output_addr, uint64_t coeff_addr, int32_t n, int32_t c, int32_t h, int32_t w, uint8_t is_perchannel, int32_t multiplier, int8_t shift, uint16_t offset, int32_t mode, int32_t lshift, data_type_t input_dtype, data_type_t output_dtype, ROUND_MODE round_mode);
BACKEND_EXPORT void nodechip_requant_int(uint64_t input_addr, uint64_t output_addr, uint64_t coeff_addr, int32_t n, int32_t c, int32_t h, int32_t w, uint8_t is_perchannel, int32_t multiplier, int8_t shift, uint64_t zero_point, data_type_t input_dtype, data_type_t output_dtype, int32_t mode, int32_t coeff_bcast, ROUND_MODE round_mode);
BACKEND_EXPORT void nodechip_requant_int_with_zx(uint64_t input_addr, uint64_t output_addr, uint64_t coeff_addr, int32_t n, int32_t c, int32_t h, int32_t w, uint8_t is_perchannel, int32_t multiplier, int8_t shift, uint64_t zero_point, int32_t input_zero_point, data_type_t input_dtype, data_type_t output_dtype, int32_t coeff_bcast, ROUND_MODE round_mode);
BACKEND_EXPORT void nodechip_round_fp(uint64_t input_addr, uint64_t output_addr, const int32_t* shape, int32_t dims, data_type_t dtype, int32_t round_mode);
void nodechip_round_fp_local(int32_t input_addr, int32_t output_addr, int32_t buffer_addr, const int32_t* shape, data_type_t dtype, int32_t round_mode, int32_t slice_size);
// clang-format on

// clang-format off
void nodechip_shift(uint64_t input_addr, uint64_t output_addr, const int32_t* shape, int32_t dims, int32_t axis, int32_t shift_dir, int32_t shift_num, data_type_t dtype);
// op 0 add, 1 subtract, anything else multiply; all FP32.
void nodechip_arithmetic(uint64_t a_addr, uint64_t b_addr, uint64_t output_addr, int32_t op, int32_t n, int32_t c, int32_t h, int32_t w);
void api_binary_shift_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_binary_shift(uint64_t a_addr, uint64_t b_addr, uint64_t out_addr, const int32_t* a_shape, const int32_t* b_shape, int32_t dims, int32_t binary_op, int32_t rshift_num, int32_t b_is_const, int32_t b_const_val, int32_t a_is_coeff, int32_t b_is_coeff, int32_t inversed, data_type_t a_dtype, data_type_t b_dtype, data_type_t out_dtype);
BACKEND_EXPORT void api_quant_div_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
BACKEND_EXPORT void api_quant_div_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// count 32-bit integers divided by divisor: FP32 quotients (quant_mode 0) or rounded (1: +0.5 then truncate, 2: half away from zero).
BACKEND_EXPORT void nodechip_quant_div(uint64_t input_addr, uint64_t output_addr, int32_t divisor, uint64_t count, int32_t quant_mode, data_type_t in_dtype, data_type_t out_dtype);
BACKEND_EXPORT void nodechip_quant_div_local(uint32_t input_addr, uint32_t output_addr, uint32_t buffer_addr, int32_t divisor, const dim4* shape, int32_t quant_mode, data_type_t in_dtype, data_type_t out_dtype);
void api_binary_shift_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
void nodechip_binary_shift_local(uint32_t a_addr, uint32_t b_addr, uint32_t out_addr, uint32_t buffer_addr, const dim4* a_shape, const dim4* b_shape, int binary_op, int rshift_num, int b_is_const, int b_const_val, int a_compact, int b_compact, int inversed, data_type_t a_dtype, data_type_t b_dtype, data_type_t out_dtype);
BACKEND_EXPORT void nodechip_select_fp(uint64_t cond_addr, uint64_t output_addr, uint64_t s0_addr, uint8_t s0_is_const, uint64_t s1_addr, uint8_t s1_is_const, float s0_value, float s1_value, const int32_t* shape, int32_t dims, data_type_t cond_dtype, data_type_t output_dtype);
BACKEND_EXPORT void nodechip_lut(uint64_t input_addr, uint64_t table_addr, uint64_t output_addr, const int32_t* shape, int32_t dims, int32_t table_len, data_type_t input_dtype, data_type_t table_dtype, data_type_t output_dtype);
void nodechip_lut_local(int32_t input_addr, int32_t table_addr, int32_t output_addr, int32_t buffer_addr, const int32_t* shape, int32_t table_len, data_type_t input_dtype, data_type_t table_dtype, data_type_t output_dtype);
void nodechip_select_local_fp(int32_t cond_addr, int32_t output_addr, int32_t s0_addr, uint8_t s0_is_const, int32_t s1_addr, uint8_t s1_is_const, float s0_value, float s1_value, const int32_t* shape, data_type_t cond_dtype, data_type_t output_dtype);
void nodechip_masked_fill(uint64_t input_addr, uint64_t mask_addr, uint64_t output_addr, const int32_t* input_shape, const int32_t* mask_shape, int32_t input_dims, float value, int32_t mask_dims, data_type_t dtype);
// 1 when the mask's dimensions, right-aligned, are each 1 or the input's.
int is_shape_broadcastable(const int32_t* mask_shape, int32_t mask_dims, const int32_t* input_shape, int32_t input_dims);
// count_addr UINT64_MAX: no count is written; nothing is written when no element is non-zero.
uint32_t nodechip_where(uint64_t input_addr, uint64_t output_addr, uint64_t count_addr, uint64_t buffer_addr, const int32_t* shape, int32_t dims, data_type_t dtype);
void nodechip_arithmetic_shift(uint64_t input_addr, uint64_t shift_addr, uint64_t output_addr, const int32_t* shape, int32_t dims, int32_t is_per_channel, int32_t shift_value, data_type_t input_dtype, data_type_t shift_dtype, data_type_t output_dtype, int32_t round_mode);
void nodechip_arithmetic_shift_local(int32_t input_addr, int32_t shift_addr, int32_t output_addr, int32_t buffer_addr, const int32_t* shape, int32_t dims, int32_t is_per_channel, int32_t shift_value, data_type_t input_dtype, data_type_t shift_dtype, data_type_t output_dtype, int32_t round_mode);
void nodechip_glu(uint64_t input_addr, uint64_t output_addr, int32_t shape0, int32_t shape1, int32_t shape2, int32_t shape3, int32_t split_dim, data_type_t dtype);
void nodechip_mulshift_fix8b(uint64_t input_addr, uint64_t output_addr, int32_t input_n, int32_t input_c, int32_t input_h, int32_t input_w, int32_t mul_val, int32_t rshift_num, data_type_t input_dtype, data_type_t mul_dtype, data_type_t output_dtype, ROUND_MODE round_mode);
void nodechip_mulshift_fix8b_local(int32_t input_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* shape, int32_t mul_val, int32_t rshift_num, data_type_t input_dtype, data_type_t mul_dtype, data_type_t output_dtype, ROUND_MODE round_mode);
// Slice plan of the global 2-D pooling kernels.
typedef struct {
  int32_t nc_slice;
  int32_t h_slice;
  float ratio;
} pooling_data_split_t;
void api_pooling_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
int global_pooling_data_split(int n, int c, int h, int w, int oh, int ow, int kh, int kw, int dh, int dw, int pad_h, int pad_w, int stride_h, data_type_t dtype, pooling_data_split_t* result);
void nodechip_pooling_parallel(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, float relu_upper_limit, float ratio, int oh, int ow, int kh, int kw, int pad_h, int pad_w, int pad_h_after, int pad_w_after, int stride_h, int stride_w, int dh, int dw, int is_avg_pool, int avg_pooling_mode, int if_relu, data_type_t dtype, int nc_slice, int h_slice);
void nodechip_pooling_parallel_with_data_split(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, float relu_upper_limit, int oh, int ow, int kh, int kw, int pad_h, int pad_w, int pad_h_after, int pad_w_after, int stride_h, int stride_w, int dh, int dw, int is_avg_pool, int avg_pooling_mode, int if_relu, data_type_t dtype);
bool global_pooling_fix8b_data_split(int n, int c, int h, int w, int kh, int kw, int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h, int stride_w, int dh, int dw, data_type_t output_dtype, data_type_t input_dtype, int is_avg_pool, int out_ceil_mode, pooling_data_split_t* result);
void nodechip_pooling_fix8b_parallel(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, float ratio, int kh, int kw, int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h, int stride_w, int dh, int dw, int is_avg_pool, int avg_pooling_mode, int out_ceil_mode, int avg_scale, int avg_rshift, data_type_t output_dtype, data_type_t input_dtype, ROUND_MODE round_mode, int nc_slice, int h_slice);
int nodechip_pooling_fix8b_parallel_with_data_split(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, int kh, int kw, int pad_h, int pad_h_after, int pad_w, int pad_w_after, int stride_h, int stride_w, int dh, int dw, data_type_t output_dtype, data_type_t input_dtype, int is_avg_pool, int avg_pooling_mode, int out_ceil_mode, int avg_scale, int avg_rshift);
// The mask receives the flat index of each window's maximum in its plane.
void nodechip_max_pooling_with_mask_forward(uint64_t input_addr, uint64_t output_addr, uint64_t mask_addr, int n, int c, int h, int w, float relu_upper_limit, int oh, int ow, int kh, int kw, int pad_h, int pad_w, int pad_h_after, int pad_w_after, int stride_h, int stride_w, int dh, int dw, int is_avg_pool, int avg_pooling_mode, int if_relu, data_type_t dtype);
// Nearest enlargement by `size` in h and w; ReLU only for signed types.
void nodechip_upsample_local(int32_t input_addr, int32_t output_addr, const int32_t* input_shape, const int32_t* output_shape, int32_t size, int32_t if_relu, data_type_t dtype);
void nodechip_upsample(uint64_t input_addr, uint64_t output_addr, int32_t input_n, int32_t input_c, int32_t input_h, int32_t input_w, int32_t size, int32_t if_relu, data_type_t dtype);
void nodechip_interp_parallel(uint64_t input_addr, uint64_t output_addr, int32_t input_n, int32_t input_c, int32_t input_h, int32_t input_w, int32_t output_h, int32_t output_w, int32_t pad_bag, int32_t pad_end, uint8_t align_corners, uint8_t half_pixel_centers, int32_t platform_sp, data_type_t dtype);
void nodechip_interp_local(int32_t input_addr, int32_t output_addr, int32_t input_n, int32_t input_c, int32_t input_h, int32_t input_w, int32_t output_h, int32_t output_w, int32_t pad_bag, int32_t pad_end, uint8_t align_corners, uint8_t half_pixel_centers, int32_t platform_sp, data_type_t dtype);
BACKEND_EXPORT void nodechip_depth2space(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape, int32_t input_dims, const int32_t* block, int32_t in_is_nchw, int32_t out_is_nchw, int32_t is_inversed, int32_t is_crd, data_type_t dtype);
BACKEND_EXPORT void nodechip_reorg(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape, int32_t input_dims, int32_t block_h, int32_t block_w, int32_t is_inversed, data_type_t dtype);
BACKEND_EXPORT void nodechip_batch2space(uint64_t input_addr, uint64_t output_addr, data_type_t dtype, const int32_t* input_shape, const int32_t* block, const int32_t* crops);
BACKEND_EXPORT void nodechip_grid_sample(uint64_t input_addr, uint64_t grid_addr, uint64_t output_addr, int32_t input_n, int32_t input_c, int32_t input_h, int32_t input_w, int32_t output_h, int32_t output_w, int32_t align_corners, int32_t interp_mode, int32_t padding_mode, data_type_t dtype);
// Depth to space only (is_inversed nonzero); space to depth stays global.
BACKEND_EXPORT void nodechip_reorg_local(int32_t input_addr, int32_t buffer_addr, int32_t output_addr, const int32_t* input_shape, int32_t input_dims, int32_t block_h, int32_t block_w, int32_t is_inversed, data_type_t dtype);
// Whole-number nearest enlargement of a local (n, c, input_h, input_w) tensor; also the global resize's slice step.
void nodechip_interp_local__enlarge_nearest_integer_size_no_pad_nac(uint32_t input_addr, uint32_t output_addr, int32_t n, int32_t c, int32_t input_h, int32_t input_w, int32_t output_h, int32_t output_w, data_type_t dtype);
// Slice counts of the global upsample: secs[0..2] = channel, h and w sections.
void global_upsample_data_split(int32_t n, int32_t c, int32_t h, int32_t w, int32_t size, data_type_t dtype, int32_t* secs);
// FP32 max-unpool: each pooled value goes to the top position its mask names.
void nodechip_upsample_mask_forward(uint64_t input_addr, uint64_t mask_addr, uint64_t output_addr, int32_t input_n, int32_t input_c, int32_t input_h, int32_t input_w, int32_t output_c, int32_t output_h, int32_t output_w);
void nodechip_batchnorm_forward(uint64_t input_addr, uint64_t mean_addr, uint64_t variance_addr, uint64_t output_addr, int32_t n, int32_t c, float relu_limit, int32_t h, int32_t w, int32_t if_relu, data_type_t dtype);
// out = (x + mean[c]) * variance[c], then ReLU and the clamp; a work address
// equal to the local memory size means no work area.
void nodechip_batchnorm_layer_local_v2(float relu_upper_limit, uint32_t input_addr, uint32_t output_addr, uint32_t mean_addr, uint32_t variance_addr, int32_t n, int32_t c, int32_t h, int32_t w, int32_t if_relu, data_type_t dtype, uint32_t work_addr);
void nodechip_scale_forward(uint64_t input_addr, uint64_t scale_addr, uint64_t bias_addr, uint64_t output_addr, int32_t n, int32_t c, float relu_limit, int32_t h, int32_t w, int32_t axis, int32_t axis_num, int32_t has_bias, int32_t if_relu, int32_t coeff_merged, data_type_t dtype);
// shape and scale_shape carry host pointers to four int32 (n, c, h, w); a
// coefficient flag marks a compact per-channel operand.
void nodechip_scale_local_forward(int32_t input_addr, int32_t scale_addr, int32_t bias_addr, int32_t output_addr, uint64_t shape, uint64_t scale_shape, float relu_limit, int32_t has_bias, int32_t if_relu, int32_t scale_is_coeff, int32_t bias_is_coeff, data_type_t dtype);
// 3-D pooling: kernel, stride, dilation (3 int32 each) and pad (6: front,
// back, top, bottom, left, right) are host addresses valid during the call.
void nodechip_pool3d_fp(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape, int32_t output_d, int32_t output_h, int32_t output_w, float relu_limit, uint64_t kernel, uint64_t stride, uint64_t dilation, uint64_t pad, uint8_t is_avg_pool, int32_t avg_pooling_mode, int32_t if_relu, data_type_t input_dtype);
void nodechip_pool3d_fix8b(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape, int32_t output_d, int32_t output_h, int32_t output_w, float quant_scale, float quant_offset, uint64_t kernel, uint64_t stride, uint64_t dilation, uint64_t pad, uint8_t is_avg_pool, int32_t avg_pooling_mode, ROUND_MODE round_mode, int32_t if_relu, int32_t relu_limit, data_type_t input_dtype, data_type_t output_dtype, int32_t quant_mode, uint8_t quant_flag);
void nodechip_pool3d_global_avg_fp(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape, data_type_t dtype);
// in_dims (d, c, h, w), out_dims (od, c, oh, ow); secs receives (c, d, h, w) section counts.
void split_pool3d(const int32_t* in_dims, const int32_t* out_dims, const int32_t* kernel, const int32_t* dilation, const int32_t* stride, data_type_t input_dtype, data_type_t out_dtype, data_type_t mid_dtype, int32_t* secs);
// Group norm of FP32 data; weight and bias hold c values each (affine bit 0
// and bit 1), read for merged group g at (g mod group_num) * (c / group_num).
void nodechip_group_norm(uint64_t input_addr, uint64_t weight_addr, uint64_t bias_addr, uint64_t output_addr, int32_t n, int32_t c, float eps, int32_t h, int32_t w, int32_t group_num, int32_t affine, data_type_t dtype);
void nodechip_normalize_forward(uint64_t input_addr, uint64_t output_addr, uint64_t scale_addr, uint8_t across_spatial, uint8_t channel_shared, int32_t n, float eps, float scale_val, int32_t c, int32_t h, int32_t w, int32_t if_relu);
// FP32 x / sqrt(sum of x^2 + eps), the sum over c (and h, w when
// across_spatial); imm_buffer_lo holds x^2.
void tensor_normalize(uint32_t bottom_lo, uint32_t top_lo, uint32_t imm_buffer_lo, int32_t n, int32_t c, int32_t h, int32_t w, float eps, int32_t across_spatial);
// Multiplies by the compact per-channel scale at scale_lo, or by `scale`
// when channel_shared, then ReLU when relu.
void tensor_scale(uint32_t bottom_lo, uint32_t top_lo, uint32_t scale_lo, int32_t n, int32_t c, int32_t h, int32_t w, float scale, int32_t channel_shared, int32_t relu);
// FP32 local response normalisation across channels:
// out = x * (k + alpha / size * sum of x^2 over the window)^(-beta).
void nodechip_lrn(uint64_t input_addr, uint64_t output_addr, int32_t n, int32_t c, int32_t h, int32_t w, float alpha, float beta, float k, int32_t size);
// In place x^exponent of positive FP32 x, as exp(exponent * ln x); two work
// buffers of the tensor's size from work_addr, the coefficients after them.
void tensor_xa(uint32_t local_addr, uint32_t work_addr, int32_t n, int32_t c, int32_t h, int32_t w, float exponent);
// 8-bit scale: saturate8(((x * scale[c] + bias[c]) >> shift[c])), optional
// ReLU and clamp; pieces of at most 8192 channels.
void nodechip_bnscale_fix8b_forward_with_split_c(uint64_t input_addr, uint64_t scale_addr, uint64_t bias_addr, uint64_t rshift_addr, uint64_t output_addr, int32_t n, int32_t c, int32_t h, int32_t w, int32_t input_sign, int32_t scale_sign, int32_t bias_sign, int32_t if_relu, int32_t relu_limit, int32_t coeff_merged, ROUND_MODE round_mode, int32_t version);
void nodechip_bnscale_fix8b_forward(uint64_t input_addr, uint64_t scale_addr, uint64_t bias_addr, uint64_t rshift_addr, uint64_t output_addr, int32_t n, int32_t c, int32_t h, int32_t w, int32_t c_slice, int32_t input_sign, int32_t scale_sign, int32_t bias_sign, int32_t if_relu, int32_t relu_limit, int32_t coeff_merged, ROUND_MODE round_mode, int32_t version);
// shape carries a host pointer to four int32 (n, c, h, w).
void nodechip_bnscale_fix8b_local_forward(int32_t input_addr, int32_t buffer_addr, int32_t scale_addr, int32_t bias_addr, int32_t rshift_addr, int32_t output_addr, uint64_t shape, int32_t input_signed, int32_t scale_signed, int32_t bias_signed, int32_t if_relu, int32_t relu_limit, int32_t is_scale_coeff, int32_t is_bias_coeff, int32_t is_shift_coeff, ROUND_MODE round_mode, int32_t version);
void api_adaptive_pool_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// pooling_mode 0: average (float types only); any other value: max.
int nodechip_adaptive_pool(uint64_t input_addr, uint64_t output_addr, data_type_t dtype, uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t oh, uint32_t ow, uint32_t pooling_mode);
// FP32 softmax over C of [N, C, H, W] for FP32 or scaled 8-bit input.
void nodechip_softmax(uint64_t input_addr, uint64_t output_addr, int N, int C, int H, int W, float scale, bool log, data_type_t dtype);
void nodechip_softmax_local_1x1(uint64_t input_addr, uint64_t output_addr, int row_start, int rows, int c_slice, int C, float scale, int hw, int position, bool log, data_type_t dtype);
void api_softmax_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Rows per batch item (1: none) into which the channels-on-lanes softmax plans split each plane.
int softmax_fold_factor(int N, int64_t hw);
// 8-bit softmax through a 256-entry FP32 table of the weights k steps below the maximum.
void nodechip_softmax_tflite_fix8b(uint64_t input_addr, uint64_t output_addr, uint64_t table_addr, int N, int C, int H, int W, int zero_point, float scale, data_type_t dtype);
void nodechip_softmax_tflite_fix8b_1x1(uint64_t input_addr, uint64_t output_addr, uint64_t table_addr, int row_start, int rows, int c_slice, float scale, int C, int hw, int position, int zero_point, data_type_t dtype);
void get_slice_local_1x1(int C, int* c_slice, int* rows_per_call);
void api_softmax_tflite_fix8b(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Keeps the upper (w - h >= diagonal) or lower (w - h <= diagonal) triangle of the last two dims.
void nodechip_triangularize(uint64_t input_addr, uint64_t output_addr, const int* shape, int dims, int is_upper, int diagonal, data_type_t dtype);
void api_triangularize_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Copies, fills, concat, split and tile of contiguous global tensors.
void shapeNd_to_dim4(const int* shape, int dims, dim4* out);
void nodechip_memcpy(uint64_t src_addr, uint64_t dst_addr, const int* shape, int dims, data_type_t dtype);
void nodechip_constant_fill(uint64_t dst_addr, const int* shape, int dims, uint32_t filled_value, data_type_t filled_dtype);
void api_constant_fill_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// input_shapes: one row of eight extents per input.
void nodechip_concat_md(int concat_axis, int shape_size, int input_num, const uint64_t* input_addrs, uint64_t output_addr,
                        const int (*input_shapes)[8], const int* output_shape, const int* is_st_concat_way, data_type_t dtype);
void api_concat_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// output_addrs and split_size carry host pointers (u64 addresses, int32 sizes).
void nodechip_split(uint64_t input_addr, uint64_t output_addrs, const int32_t* input_shape, int32_t shape_dim, int32_t split_axis, uint64_t split_size, int32_t split_num, data_type_t dtype);
void nodechip_tile_1d(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape, int32_t input_dims, int32_t tile_axis, int32_t tile_num, int32_t type, data_type_t dtype);
void nodechip_tile(uint64_t input_addr, uint64_t buffer_addr, uint64_t output_addr, const int32_t* input_shape, const int32_t* tile_coeff, int32_t input_dims, int32_t type, data_type_t dtype);
// Permutations: order[i] is the input axis that becomes output axis i. A
// non-null buffer_size only receives the scratch need (0 below two swaps,
// else the tensor's bytes); buffer_addr must hold that many bytes.
typedef struct {
  int32_t method, n, c, h, w, loop;
} transpose_info_t;
transpose_info_t get_transpose_info(int x, int y, int z, int type_size);
void nodechip_transpose(uint64_t input_addr, uint64_t output_addr, const int* input_shape, const int* order, int dims, uint64_t buffer_addr, uint64_t* buffer_size, data_type_t dtype);
void nodechip_permute_xyz2xzy(uint64_t input_addr, uint64_t output_addr, int x, int y, int z, data_type_t dtype);
void nodechip_permute_tpu_nw(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, int loop, data_type_t dtype);
void nodechip_permute_tpu_hw(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, int loop, data_type_t dtype);
void nodechip_permute_gdma(uint64_t input_addr, uint64_t output_addr, const int* shape, const int* order, int dims, data_type_t dtype);
void api_transpose(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Strided slice: begin, end and stride carry host pointers to int32 arrays
// of shape_dim entries; end 0 or below counts from the axis end on the last
// four axes, the leading axes take begin and end as given.
BACKEND_EXPORT void nodechip_stride_slice(uint64_t input_addr, uint64_t output_addr, const int32_t* shape, int32_t shape_dim, int32_t begin_mask, int32_t end_mask, uint64_t begin, uint64_t end, uint64_t stride, data_type_t dtype);
void stride_slice_4dim(uint64_t input_addr, uint64_t output_addr, int shape_dim, int n, int c, int h, int w, int begin_mask, int end_mask, const int* begin_index, const int* end_index, const int* strides, data_type_t dtype, dim4* out_shape);
BACKEND_EXPORT void api_strideslice_global(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// Pads: pad[a] = (before, after) for n, c, h, w; type 0 constant, 1
// reflect, 2 symmetric, 3 and 4 edge (its steps: nodechip_pad.h).
typedef int32_t pad_pair_t[2];
void nodechip_pad(uint64_t input_addr, uint64_t output_addr, int n, int c, int h, int w, float pad_value, const pad_pair_t* pad, int type, data_type_t dtype);
void api_pad(const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
// pad: five (before, after) pairs for n, c, d, h, w; n and c must be 0.
void nodechip_pad3d(uint64_t input_addr, uint64_t output_addr, int32_t input_n, int32_t input_c, int32_t input_d, int32_t input_h, float pad_val, int32_t input_w, const int32_t* pad, int32_t pad_mode, data_type_t dtype);
// Output channel i * group + g is input channel g * (C / group) + i.
void nodechip_shuffle_channel(uint64_t input_addr, uint64_t output_addr, const int32_t* input_shape, int32_t input_dims, int32_t group, data_type_t dtype);
// Local concat and split. is_st_concat_way[i] nonzero: input i already lies
// in its place inside the output and is only counted.
BACKEND_EXPORT void api_concat_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
BACKEND_EXPORT void nodechip_concat_local_v2(const uint32_t* input_addrs, uint32_t output_addr, const dim4** input_shapes, int32_t input_num, const int32_t* is_st_concat_way, int32_t concat_axis, data_type_t dtype);
BACKEND_EXPORT void nodechip_concat_local(const uint32_t* input_addrs, uint32_t output_addr, const dim4** input_shapes, int32_t input_num, int32_t concat_axis, data_type_t dtype);
// output_addrs (u32 local addresses) and split_size carry host pointers.
BACKEND_EXPORT void nodechip_split_local(int32_t input_addr, uint64_t output_addrs, const int32_t* input_shape, int32_t split_axis, uint64_t split_size, int32_t split_num, data_type_t dtype);
// Local pad along h and w; mode 0 constant, 1 reflect, 2 symmetric, 3 edge, 4 circular.
void api_pad_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
BACKEND_EXPORT void nodechip_pad_local(uint32_t input_addr, uint32_t output_addr, int n, int c, int h, int w, float value, const pad_pair_t* pad, int mode, data_type_t dtype);
// Local strided slice: shape is the slice's n, c, h, w; begin, end and stride carry host pointers.
void api_strideslice_local(const local_sec_info* sec_info, const local_tensor_spec* inputs, const local_tensor_spec* outputs, void* param);
BACKEND_EXPORT void nodechip_stride_slice_local(int32_t input_addr, int32_t output_addr, const int32_t* shape, int32_t dims, int32_t begin_mask, int32_t end_mask, uint64_t begin, uint64_t end, uint64_t stride, data_type_t dtype);
BACKEND_EXPORT void nodechip_tile_local(int32_t input_addr, int32_t output_addr, const int32_t* input_shape, const int32_t* tile_coeff, int32_t input_dim, int32_t type, data_type_t dtype);
// clang-format on

// The symmetric pipeline on a caller's plan: slices {N, K, M}, width {wN, wK}.
void common_fc_quant_sym(uint64_t L_addr, uint64_t R_addr, uint64_t bias_addr, uint64_t Y_addr, int M, int K, int N, bool R_transpose, bool has_bias, bool L_sign, bool R_sign, bool bias_sign, int rshift, bool out_16bit, bool if_relu, int input_banks, int weight_banks, int output_banks, const int* slices, const int* width);
#ifdef __cplusplus
}
#endif

#endif  // BACKEND_KERNELS_H_
