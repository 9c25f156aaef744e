// Payloads of the firmware messages that the host sends to a node chip. The
// message's word count equals the payload size, so the layouts are fixed.
#ifndef FIRMWARE_API_RECORDS_H_
#define FIRMWARE_API_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

// API ids served by the firmware's profile handlers.
#define FW_API_SET_PROFILE 986
#define FW_API_GET_PROFILE_DATA 987

typedef struct {
  int32_t enable;  // non-zero: (re)start profiling; 0: switch it off
} wq_api_set_profile_t;

#pragma pack(push, 1)
typedef struct {
  uint8_t reserved[8];
  uint64_t output_global_addr;  // host buffer in global memory, 64-byte aligned
  uint32_t byte_size;           // buffer bytes including the 8-byte header
  uint32_t data_offset;         // first byte of the stream to copy
  uint32_t data_category;       // 0: time stream, otherwise the extra stream
} wq_api_get_profile_data_t;
#pragma pack(pop)

// One time record of the profile's time stream.
typedef struct {
  uint32_t id;
  uint32_t type;
  uint64_t info;
  uint64_t begin_ns;
  uint64_t end_ns;  // all ones while the record is open
} profile_time_record_t;

#ifdef __cplusplus
static_assert(sizeof(wq_api_set_profile_t) == 4, "set-profile payload is one word");
static_assert(sizeof(wq_api_get_profile_data_t) == 28, "get-profile payload is 7 words");
static_assert(offsetof(wq_api_get_profile_data_t, output_global_addr) == 8, "wire layout");
static_assert(offsetof(wq_api_get_profile_data_t, byte_size) == 16, "wire layout");
static_assert(offsetof(wq_api_get_profile_data_t, data_offset) == 20, "wire layout");
static_assert(offsetof(wq_api_get_profile_data_t, data_category) == 24, "wire layout");
static_assert(sizeof(profile_time_record_t) == 32, "time records are 32 bytes");
static_assert(offsetof(profile_time_record_t, begin_ns) == 16, "wire layout");
static_assert(offsetof(profile_time_record_t, end_ns) == 24, "wire layout");
#endif

// ---- Records of the API handlers and adapters (little-endian, packed) ----
#pragma pack(push, 1)
typedef struct {
  uint64_t global_offset;
  int32_t height;  // rows H of the fill; the device library sends 1
  int32_t len;     // bytes
  int32_t mode;    // 1: bytes, 2 and 3: 16-bit, 4: 32-bit elements
  uint32_t value;
} wq_api_memset_t;

typedef struct {
  uint64_t src;
  uint64_t dst;
  uint8_t unused[12];
  int32_t words;  // UINT32 elements
} wq_api_memcpy_t;

typedef struct {
  uint64_t src;
  uint64_t dst;
  uint64_t bytes;  // low 32 bits copied
} wq_api_memcpy_byte_t;

typedef struct {
  uint64_t src;
  uint64_t dst;
  int32_t src_wstride;
  int32_t dst_wstride;
  int32_t count;
  int32_t elem_bytes;  // 1, 2 or 4; anything else copies bytes
} wq_api_memcpy_wstride_t;

typedef struct {
  uint64_t input;
  uint64_t output;
  int32_t n, c, h, w;
  float upper_limit;
  int32_t dtype;
} wq_api_relu_t;

typedef struct {
  uint64_t input;
  uint64_t output;
  uint64_t mask;
  int32_t n, c, h, w, oh, ow, kh, kw;
  int32_t pad_h, pad_w, pad_h_after, pad_w_after;
  int32_t stride_h, stride_w, dh, dw;
  int32_t is_avg_pool, avg_pooling_mode;
  int32_t with_mask;  // 1: max pooling writing the mask output too
  int32_t if_relu;
  float relu_upper_limit;
  int32_t dtype;
} wq_api_pooling_parallel_t;

typedef struct {
  uint64_t L, R, bias, Y;
  int32_t M, K, N, R_transpose, has_bias;
  int32_t L_dtype, R_dtype, Y_dtype, bias_dtype;
  int32_t if_relu;
  float relu_upper_limit;
  int32_t rshift;
} wq_api_fc_t;

typedef struct {
  uint64_t L, R, Y;
  int32_t M, K, N, R_transpose;
  int32_t L_dtype, R_dtype, Y_dtype;
} wq_api_gemm_t;

typedef struct {
  uint64_t descriptor[11];
  uint64_t output;
  uint64_t extra;
  int32_t len;
  int32_t init;
  int32_t mode;  // 0 .. 6 pick the kernel
} wq_api_column_hash_t;
#pragma pack(pop)

// Launch by name: the NUL-terminated name within the first 64 bytes, the
// kernel's own parameters from this byte on.
#define WQ_API_KERNEL_NAME_BYTES 64
#define WQ_API_KERNEL_PARAM_OFFSET 68

#ifdef __cplusplus
static_assert(sizeof(wq_api_memset_t) == 24, "checked record size");
static_assert(sizeof(wq_api_memcpy_t) == 32 && offsetof(wq_api_memcpy_t, words) == 28, "layout");
static_assert(sizeof(wq_api_memcpy_byte_t) == 24, "checked record size");
static_assert(sizeof(wq_api_memcpy_wstride_t) == 32, "checked record size");
static_assert(sizeof(wq_api_relu_t) == 40 && offsetof(wq_api_relu_t, dtype) == 36, "layout");
static_assert(sizeof(wq_api_pooling_parallel_t) == 112, "checked record size");
static_assert(offsetof(wq_api_pooling_parallel_t, with_mask) == 96, "layout");
static_assert(offsetof(wq_api_pooling_parallel_t, dtype) == 108, "layout");
static_assert(sizeof(wq_api_fc_t) == 80 && offsetof(wq_api_fc_t, rshift) == 76, "layout");
static_assert(sizeof(wq_api_gemm_t) == 52 && offsetof(wq_api_gemm_t, Y_dtype) == 48, "layout");
static_assert(sizeof(wq_api_column_hash_t) == 116, "checked record size");
static_assert(offsetof(wq_api_column_hash_t, mode) == 112, "layout");
#endif

// Records read by byte offset (fw_record_reader.h): only their sizes are
// checked, so they are kept as sized byte blocks.
#define WQ_API_BYTE_RECORD(name, bytes) \
  typedef struct {                     \
    uint8_t raw[bytes];                \
  } name;
WQ_API_BYTE_RECORD(wq_api_arithmetic_t, 44)
WQ_API_BYTE_RECORD(wq_api_sort_t, 56)
WQ_API_BYTE_RECORD(wq_api_scale_forward_t, 72)
WQ_API_BYTE_RECORD(wq_api_eltwise_fix8b_t, 76)
WQ_API_BYTE_RECORD(wq_api_prelu_t, 56)
WQ_API_BYTE_RECORD(wq_api_prelu_fix8b_t, 60)
WQ_API_BYTE_RECORD(wq_api_softmax_t, 40)
WQ_API_BYTE_RECORD(wq_api_softmax_tflite_fix8b_t, 52)
WQ_API_BYTE_RECORD(wq_api_batchnorm_forward_inference_parallel_t, 60)
WQ_API_BYTE_RECORD(wq_api_const_binary_fix8b_t, 64)
WQ_API_BYTE_RECORD(wq_api_active_t, 88)
WQ_API_BYTE_RECORD(wq_api_upsample_t, 44)
WQ_API_BYTE_RECORD(wq_api_depth2space_t, 80)
WQ_API_BYTE_RECORD(wq_api_requant_float_t, 64)
WQ_API_BYTE_RECORD(wq_api_topk_t, 68)
WQ_API_BYTE_RECORD(wq_api_interp_parallel_t, 64)
WQ_API_BYTE_RECORD(wq_api_dequant_int_t, 64)
WQ_API_BYTE_RECORD(wq_api_dequant_float_t, 56)
WQ_API_BYTE_RECORD(wq_api_round_fp_t, 56)
WQ_API_BYTE_RECORD(wq_api_arg_t, 60)
WQ_API_BYTE_RECORD(wq_api_sort_per_dim_t, 88)
WQ_API_BYTE_RECORD(wq_api_constant_fill_t, 52)
WQ_API_BYTE_RECORD(wq_api_roi_pooling_t, 68)
WQ_API_BYTE_RECORD(wq_api_nms_t, 68)
WQ_API_BYTE_RECORD(wq_api_ssd_detect_out_t, 88)
WQ_API_BYTE_RECORD(wq_api_arithmetic_shift_t, 84)
WQ_API_BYTE_RECORD(wq_api_roi_align_t, 80)
WQ_API_BYTE_RECORD(wq_api_where_t, 72)
WQ_API_BYTE_RECORD(wq_api_psroi_pooling_t, 68)
WQ_API_BYTE_RECORD(wq_api_shift_t, 68)
WQ_API_BYTE_RECORD(wq_api_upsample_mask_forward_parallel_t, 44)
WQ_API_BYTE_RECORD(wq_api_quant_div_t, 40)
WQ_API_BYTE_RECORD(wq_api_masked_fill_t, 104)
WQ_API_BYTE_RECORD(wq_api_batch2space_t, 80)
WQ_API_BYTE_RECORD(wq_api_grid_sample_t, 64)
WQ_API_BYTE_RECORD(wq_api_shuffle_channel_t, 60)
WQ_API_BYTE_RECORD(wq_api_embedding_bag_t, 64)
WQ_API_BYTE_RECORD(wq_api_triangularize_t, 64)
WQ_API_BYTE_RECORD(wq_api_embedding_bag_fix8b_t, 80)
WQ_API_BYTE_RECORD(wq_api_batch_matmul_t, 60)
WQ_API_BYTE_RECORD(wq_api_pooling_fix8b_parallel_t, 92)
WQ_API_BYTE_RECORD(wq_api_bnscale_fix8b_forward_t, 80)
WQ_API_BYTE_RECORD(wq_api_depthwise_normal_t, 104)
WQ_API_BYTE_RECORD(wq_api_conv_quant_sym_t, 128)
WQ_API_BYTE_RECORD(wq_api_conv_float_t, 120)
WQ_API_BYTE_RECORD(wq_api_depthwise_fix8b_normal_t, 124)
WQ_API_BYTE_RECORD(wq_api_batch_matmul_fix8b_t, 64)
WQ_API_BYTE_RECORD(wq_api_reduce_t, 104)
WQ_API_BYTE_RECORD(wq_api_reduce_fix8b_t, 116)
WQ_API_BYTE_RECORD(wq_api_transpose_t, 96)
WQ_API_BYTE_RECORD(wq_api_concat_t, 316)
WQ_API_BYTE_RECORD(wq_api_requant_int_t, 68)
WQ_API_BYTE_RECORD(wq_api_yolo_t, 68)
WQ_API_BYTE_RECORD(wq_api_tile_t, 104)
WQ_API_BYTE_RECORD(wq_api_split_t, 76)
WQ_API_BYTE_RECORD(wq_api_yolov3_detect_out_t, 636)
WQ_API_BYTE_RECORD(wq_api_prior_box_t, 204)
WQ_API_BYTE_RECORD(wq_api_strideslice_t, 160)
WQ_API_BYTE_RECORD(wq_api_adaptive_pool_t, 68)
WQ_API_BYTE_RECORD(wq_api_proposal_t, 136)

#ifdef __cplusplus
static_assert(sizeof(wq_api_arithmetic_t) == 44, "checked record size");
static_assert(sizeof(wq_api_sort_t) == 56, "checked record size");
static_assert(sizeof(wq_api_scale_forward_t) == 72, "checked record size");
static_assert(sizeof(wq_api_eltwise_fix8b_t) == 76, "checked record size");
static_assert(sizeof(wq_api_prelu_t) == 56, "checked record size");
static_assert(sizeof(wq_api_prelu_fix8b_t) == 60, "checked record size");
static_assert(sizeof(wq_api_softmax_t) == 40, "checked record size");
static_assert(sizeof(wq_api_softmax_tflite_fix8b_t) == 52, "checked record size");
static_assert(sizeof(wq_api_batchnorm_forward_inference_parallel_t) == 60, "checked record size");
static_assert(sizeof(wq_api_const_binary_fix8b_t) == 64, "checked record size");
static_assert(sizeof(wq_api_active_t) == 88, "checked record size");
static_assert(sizeof(wq_api_upsample_t) == 44, "checked record size");
static_assert(sizeof(wq_api_depth2space_t) == 80, "checked record size");
static_assert(sizeof(wq_api_requant_float_t) == 64, "checked record size");
static_assert(sizeof(wq_api_topk_t) == 68, "checked record size");
static_assert(sizeof(wq_api_interp_parallel_t) == 64, "checked record size");
static_assert(sizeof(wq_api_dequant_int_t) == 64, "checked record size");
static_assert(sizeof(wq_api_dequant_float_t) == 56, "checked record size");
static_assert(sizeof(wq_api_round_fp_t) == 56, "checked record size");
static_assert(sizeof(wq_api_arg_t) == 60, "checked record size");
static_assert(sizeof(wq_api_sort_per_dim_t) == 88, "checked record size");
static_assert(sizeof(wq_api_constant_fill_t) == 52, "checked record size");
static_assert(sizeof(wq_api_roi_pooling_t) == 68, "checked record size");
static_assert(sizeof(wq_api_nms_t) == 68, "checked record size");
static_assert(sizeof(wq_api_ssd_detect_out_t) == 88, "checked record size");
static_assert(sizeof(wq_api_arithmetic_shift_t) == 84, "checked record size");
static_assert(sizeof(wq_api_roi_align_t) == 80, "checked record size");
static_assert(sizeof(wq_api_where_t) == 72, "checked record size");
static_assert(sizeof(wq_api_psroi_pooling_t) == 68, "checked record size");
static_assert(sizeof(wq_api_shift_t) == 68, "checked record size");
static_assert(sizeof(wq_api_upsample_mask_forward_parallel_t) == 44, "checked record size");
static_assert(sizeof(wq_api_quant_div_t) == 40, "checked record size");
static_assert(sizeof(wq_api_masked_fill_t) == 104, "checked record size");
static_assert(sizeof(wq_api_batch2space_t) == 80, "checked record size");
static_assert(sizeof(wq_api_grid_sample_t) == 64, "checked record size");
static_assert(sizeof(wq_api_shuffle_channel_t) == 60, "checked record size");
static_assert(sizeof(wq_api_embedding_bag_t) == 64, "checked record size");
static_assert(sizeof(wq_api_triangularize_t) == 64, "checked record size");
static_assert(sizeof(wq_api_embedding_bag_fix8b_t) == 80, "checked record size");
static_assert(sizeof(wq_api_batch_matmul_t) == 60, "checked record size");
static_assert(sizeof(wq_api_pooling_fix8b_parallel_t) == 92, "checked record size");
static_assert(sizeof(wq_api_bnscale_fix8b_forward_t) == 80, "checked record size");
static_assert(sizeof(wq_api_depthwise_normal_t) == 104, "checked record size");
static_assert(sizeof(wq_api_conv_quant_sym_t) == 128, "checked record size");
static_assert(sizeof(wq_api_conv_float_t) == 120, "checked record size");
static_assert(sizeof(wq_api_depthwise_fix8b_normal_t) == 124, "checked record size");
static_assert(sizeof(wq_api_batch_matmul_fix8b_t) == 64, "checked record size");
static_assert(sizeof(wq_api_reduce_t) == 104, "checked record size");
static_assert(sizeof(wq_api_reduce_fix8b_t) == 116, "checked record size");
static_assert(sizeof(wq_api_transpose_t) == 96, "checked record size");
static_assert(sizeof(wq_api_concat_t) == 316, "checked record size");
static_assert(sizeof(wq_api_requant_int_t) == 68, "checked record size");
static_assert(sizeof(wq_api_yolo_t) == 68, "checked record size");
static_assert(sizeof(wq_api_tile_t) == 104, "checked record size");
static_assert(sizeof(wq_api_split_t) == 76, "checked record size");
static_assert(sizeof(wq_api_yolov3_detect_out_t) == 636, "checked record size");
static_assert(sizeof(wq_api_prior_box_t) == 204, "checked record size");
static_assert(sizeof(wq_api_strideslice_t) == 160, "checked record size");
static_assert(sizeof(wq_api_adaptive_pool_t) == 68, "checked record size");
static_assert(sizeof(wq_api_proposal_t) == 136, "checked record size");
#endif

#endif  // FIRMWARE_API_RECORDS_H_
