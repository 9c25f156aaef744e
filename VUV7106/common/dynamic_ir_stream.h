// Records of the dynamic-run IR stream: the group header and group input
// records, the tensor-move kinds with their payloads, and the shape block of
// a coefficient loaded as a neuron. Little-endian, no padding between
// records; every payload is zero-filled before its fields are set. Written by
// libqycompiler, read by the backend's interpreter. Where the stream packs
// two 16-bit values into one word ("a << 16 | b"), b comes first here.
#ifndef DYNAMIC_IR_STREAM_H_
#define DYNAMIC_IR_STREAM_H_

#include <stddef.h>
#include <stdint.h>

// ---- group framing

// group_flags bits.
#define FW_GROUP_H_SPLIT 0x01u    // inputs are fw_input_tensor_info records
#define FW_GROUP_LONG_FORM 0x02u  // the header carries max_nslice
#define FW_GROUP_TYPE_SHIFT 2     // bits 2-4: group_type_t
#define FW_GROUP_WRITTEN_MARK 0x20u

typedef struct {
  uint16_t splited_tensor_num;  // 0 from the compiler
  uint16_t timestep_num;        // 1: one global layer record
  uint8_t short_nslice;         // 255 from the compiler
  uint8_t input_num;
  uint8_t output_num;
  uint8_t group_flags;
  uint8_t swpipl_stage_num;
  uint8_t reserved[3];
  uint32_t max_nslice;  // long form only
} fw_timestep_base_info;

typedef struct {
  uint16_t max_hslice;
  uint16_t tensor_id;
  uint16_t global_kh;
  uint16_t global_stride_h;
  uint16_t global_down_pad_h;
  uint16_t global_up_pad_h;
  uint32_t global_pool_kh;
} fw_input_tensor_info;

// Opens local layer records and tensor-move records of a pipelined group.
#define FW_RECORD_LENGTH_MASK 0xFFFFu
#define FW_RECORD_STAGE_SHIFT 16

// ---- tensor moves

// X(type, name, payload bytes)
#define FW_GDMA_TYPES(X)             \
  X(0, LD_IN_NEURON, 28)             \
  X(1, ST_OUT_NEURON, 28)            \
  X(2, LD_ITM_NEURON, 40)            \
  X(3, ST_ITM_NEURON, 40)            \
  X(4, LD_COEFF, 40)                 \
  X(5, LD_COEFF_NERUON, 48)          \
  X(6, LD_COEFF_WINOGRAD, 40)        \
  X(7, MV_ITM_NEURON, 40)            \
  X(8, MV_OUTPUT_NEURON, 32)         \
  X(9, MV_ITM_EXTEND_NEURON, 48)     \
  X(10, ST_ITM_EXTEND_NEURON, 40)    \
  X(11, LD_G2L2, 32)                 \
  X(12, ST_OUTPUT_EXTEND_NEURON, 36) \
  X(13, LD_ITM_EXTEND_NEURON, 48)

#define FW_GDMA_ENUM_ENTRY_(type, name, bytes) FW_GDMA_##name = type,
typedef enum { FW_GDMA_TYPES(FW_GDMA_ENUM_ENTRY_) FW_GDMA_TYPE_END = 14 } FW_GDMA_TYPE_T;
#undef FW_GDMA_ENUM_ENTRY_

// Payload bytes of a tensor-move type, 0 for a value outside 0..13.
static inline uint32_t fw_gdma_payload_bytes(uint32_t type) {
#define FW_GDMA_BYTES_CASE_(t, name, bytes) \
  case t:                                   \
    return bytes;
  switch (type) {
    FW_GDMA_TYPES(FW_GDMA_BYTES_CASE_)
    default:
      return 0;
  }
#undef FW_GDMA_BYTES_CASE_
}

// The shape block that may follow a LD_COEFF_NERUON payload.
#define FW_SHAPE_BLOCK_BYTES 40
// Shape entries past dims: every byte 1, never read.
#define FW_SHAPE_UNUSED_ENTRY 0x01010101

// "size/type word": the data-size code (QY7102, QY7104, QY5180) or the
// DATA_TYPE_T value (QY7104X, corvid2) of the tensor.

typedef struct {  // 0 LD_IN_NEURON
  uint32_t local_offset;
  uint16_t tensor_id;  // owner of the local buffer
  uint16_t channel;
  uint16_t refer_id;  // the loaded tensor
  uint16_t cidx;
  uint32_t concat_c;
  uint32_t data_type;
  uint8_t store_mode;
  uint8_t reserved[3];
  uint32_t consumer_num;
} fw_gdma_ld_in_neuron_t;

typedef struct {  // 1 ST_OUT_NEURON
  uint32_t local_offset;
  uint16_t tensor_id;
  uint16_t channel;
  uint16_t c_idx;
  uint16_t concat_c;
  uint32_t concat_tensor_id;
  uint8_t merge_npu_c;
  uint8_t split_c_num;
  uint8_t reserved[2];
  uint32_t data_type;
  uint8_t store_mode;
  uint8_t reserved2[3];
} fw_gdma_st_out_neuron_t;

typedef struct {  // 2 LD_ITM_NEURON (never built)
  uint64_t global_offset;
  uint32_t local_offset;
  uint16_t tensor_id;
  uint16_t channel;
  uint16_t refer_id;
  uint16_t cidx;
  uint32_t concat_c;
  uint8_t reserved[16];
} fw_gdma_ld_itm_neuron_t;

typedef struct {           // 3 ST_ITM_NEURON
  uint64_t global_offset;  // of the concat output when concat_c > 0
  uint32_t local_offset;
  uint16_t tensor_id;
  uint16_t channel;
  uint16_t c_idx;
  uint16_t concat_c;
  uint32_t concat_tensor_id;
  uint8_t merge_npu_c;
  uint8_t split_c_num;
  uint8_t reserved[2];
  uint32_t data_type;
  uint8_t store_mode;
  uint8_t reserved2[7];
} fw_gdma_st_itm_neuron_t;

typedef struct {  // 4 LD_COEFF
  uint64_t global_offset;
  uint32_t local_offset;
  uint16_t oc;
  uint16_t ic;
  uint16_t kw;
  uint16_t kh;
  uint8_t one_time;
  uint8_t use_winograd;
  uint8_t groups;
  uint8_t reserved;
  uint32_t data_type;
  uint32_t reserved2;
  uint32_t depth;
  uint32_t fw_layer_type;
} fw_gdma_coeff_t;

typedef struct {  // 5 LD_COEFF_NERUON
  uint64_t global_offset;
  uint32_t local_offset;
  uint16_t width;
  uint16_t channel;
  uint16_t h_step;
  uint16_t pad_h_top;
  uint16_t height;
  uint16_t max_hslice;
  uint8_t version_and_one_time;  // 1 << 4 | one_time
  uint8_t n_is_one;
  uint8_t reserved[2];
  uint32_t data_type;
  uint32_t full_shape_n;  // non-zero: the shape block follows
  uint32_t tensor_id;
  uint8_t store_mode;
  uint8_t reserved2[3];
  uint32_t consumer_num;
} fw_gdma_coeff_neuron_t;

typedef struct {  // 6 LD_COEFF_WINOGRAD
  uint64_t global_offset;
  uint32_t local_offset;
  uint16_t oc;
  uint16_t ic;
  uint32_t kh_kw;  // kh << 24 | kw
  uint8_t one_time;
  uint8_t use_winograd;
  uint8_t groups;
  uint8_t reserved;
  uint32_t data_type;
  uint8_t double_buffer;
  uint8_t reserved2[3];
  uint32_t depth;
  uint32_t fw_layer_type;
} fw_gdma_coeff_winograd_t;

typedef struct {  // 7 MV_ITM_NEURON
  uint64_t src_global_offset;
  uint64_t dst_global_offset;
  uint16_t tensor_id;
  uint16_t channel;
  uint16_t c_idx;
  uint16_t concat_c;
  uint32_t concat_tensor_id;
  uint32_t data_type;
  uint8_t reserved[8];
} fw_gdma_mv_itm_neuron_t;

typedef struct {  // 8 MV_OUTPUT_NEURON
  uint64_t src_global_offset;
  uint16_t tensor_id;
  uint16_t channel;
  uint16_t c_idx;
  uint16_t concat_c;
  uint32_t concat_tensor_id;
  uint32_t data_type;
  uint8_t reserved[8];
} fw_gdma_mv_out_neuron_t;

typedef struct {  // 9 MV_ITM_EXTEND_NEURON
  uint64_t src_global_offset;
  uint64_t dst_global_offset;
  uint32_t tensor_id;
  uint32_t c_idx;
  uint32_t concat_tensor_id;
  uint32_t data_type;
  uint32_t channel;
  uint32_t concat_c;
  uint8_t store_mode;
  uint8_t reserved[7];
} fw_gdma_mv_itm_extend_neuron_t;

typedef struct {  // 10 ST_ITM_EXTEND_NEURON
  uint64_t global_offset;
  uint32_t local_offset;
  uint32_t channel;
  uint32_t tensor_id;
  uint32_t concat_c;
  uint32_t c_idx;
  uint32_t concat_tensor_id;
  uint32_t data_type;
  uint8_t merge_npu_c;
  uint8_t split_c_num;
  uint8_t store_mode;
  uint8_t reserved;
} fw_gdma_st_itm_extend_neuron_t;

typedef struct {  // 11 LD_G2L2
  uint64_t global_offset;
  uint32_t l2_offset;
  uint32_t tensor_id;
  uint8_t tensor_type;  // 2 coefficient, 0 subnet input, 1 other
  uint8_t reserved[3];
  uint32_t length;
  uint32_t data_type;
  uint8_t reserved2[4];
} fw_gdma_ld_g2l2_t;

typedef struct {  // 12 ST_OUTPUT_EXTEND_NEURON
  uint32_t local_offset;
  uint32_t channel;
  uint32_t tensor_id;
  uint32_t concat_c;
  uint32_t c_idx;
  uint32_t concat_tensor_id;
  uint8_t merge_npu_c;
  uint8_t split_c_num;
  uint8_t reserved[2];
  uint32_t data_type;
  uint8_t store_mode;
  uint8_t reserved2[3];
} fw_gdma_st_out_extend_neuron_t;

typedef struct {  // 13 LD_ITM_EXTEND_NEURON
  uint64_t global_offset;
  uint32_t local_offset;
  uint32_t channel;
  uint32_t tensor_id;
  uint32_t cidx;
  uint32_t refer_id;
  uint32_t concat_c;
  uint32_t data_type;
  uint8_t store_mode;
  uint8_t reserved[3];
  uint32_t consumer_num;
  uint8_t reserved2[4];
} fw_gdma_ld_itm_extend_neuron_t;

typedef struct {
  int32_t dims;
  int32_t shape[8];
  int32_t reserved;
} fw_dynamic_output_info_t;

#ifdef __cplusplus
static_assert(sizeof(fw_timestep_base_info) == 16, "group header: 16 bytes");
static_assert(offsetof(fw_timestep_base_info, short_nslice) == 4, "stream layout");
static_assert(offsetof(fw_timestep_base_info, group_flags) == 7, "stream layout");
static_assert(offsetof(fw_timestep_base_info, swpipl_stage_num) == 8, "stream layout");
static_assert(offsetof(fw_timestep_base_info, max_nslice) == 12, "stream layout");
static_assert(sizeof(fw_input_tensor_info) == 16, "group input: 16 bytes");
static_assert(offsetof(fw_input_tensor_info, tensor_id) == 2, "stream layout");
static_assert(offsetof(fw_input_tensor_info, global_up_pad_h) == 10, "stream layout");
static_assert(offsetof(fw_input_tensor_info, global_pool_kh) == 12, "stream layout");

#define FW_GDMA_SIZE_CHECK_(t, rec)                                                       \
  static_assert(sizeof(rec) == fw_gdma_payload_bytes_c(t), "payload size of tensor-move " \
                                                           "type " #t);
constexpr uint32_t fw_gdma_payload_bytes_c(uint32_t type) {
#define FW_GDMA_BYTES_EXPR_(t, name, bytes) type == t ? bytes:
  return FW_GDMA_TYPES(FW_GDMA_BYTES_EXPR_) 0;
#undef FW_GDMA_BYTES_EXPR_
}
FW_GDMA_SIZE_CHECK_(0, fw_gdma_ld_in_neuron_t)
FW_GDMA_SIZE_CHECK_(1, fw_gdma_st_out_neuron_t)
FW_GDMA_SIZE_CHECK_(2, fw_gdma_ld_itm_neuron_t)
FW_GDMA_SIZE_CHECK_(3, fw_gdma_st_itm_neuron_t)
FW_GDMA_SIZE_CHECK_(4, fw_gdma_coeff_t)
FW_GDMA_SIZE_CHECK_(5, fw_gdma_coeff_neuron_t)
FW_GDMA_SIZE_CHECK_(6, fw_gdma_coeff_winograd_t)
FW_GDMA_SIZE_CHECK_(7, fw_gdma_mv_itm_neuron_t)
FW_GDMA_SIZE_CHECK_(8, fw_gdma_mv_out_neuron_t)
FW_GDMA_SIZE_CHECK_(9, fw_gdma_mv_itm_extend_neuron_t)
FW_GDMA_SIZE_CHECK_(10, fw_gdma_st_itm_extend_neuron_t)
FW_GDMA_SIZE_CHECK_(11, fw_gdma_ld_g2l2_t)
FW_GDMA_SIZE_CHECK_(12, fw_gdma_st_out_extend_neuron_t)
FW_GDMA_SIZE_CHECK_(13, fw_gdma_ld_itm_extend_neuron_t)
#undef FW_GDMA_SIZE_CHECK_

// Offsets the interpreter reads without the record type.
static_assert(offsetof(fw_gdma_ld_in_neuron_t, store_mode) == 20, "payload layout");
static_assert(offsetof(fw_gdma_ld_in_neuron_t, consumer_num) == 24, "payload layout");
static_assert(offsetof(fw_gdma_st_out_neuron_t, data_type) == 20, "payload layout");
static_assert(offsetof(fw_gdma_st_itm_neuron_t, data_type) == 28, "payload layout");
static_assert(offsetof(fw_gdma_st_itm_extend_neuron_t, merge_npu_c) == 36, "payload layout");
static_assert(offsetof(fw_gdma_coeff_t, depth) == 32, "payload layout");
static_assert(offsetof(fw_gdma_coeff_t, fw_layer_type) == 36, "payload layout");
static_assert(offsetof(fw_gdma_coeff_neuron_t, full_shape_n) == 32, "payload layout");
static_assert(offsetof(fw_gdma_coeff_neuron_t, consumer_num) == 44, "payload layout");
static_assert(offsetof(fw_gdma_mv_itm_extend_neuron_t, store_mode) == 40, "payload layout");
static_assert(offsetof(fw_gdma_ld_g2l2_t, data_type) == 24, "payload layout");
static_assert(offsetof(fw_gdma_st_out_extend_neuron_t, data_type) == 28, "payload layout");
static_assert(offsetof(fw_gdma_ld_itm_extend_neuron_t, consumer_num) == 40, "payload layout");
static_assert(sizeof(fw_dynamic_output_info_t) == FW_SHAPE_BLOCK_BYTES, "shape block: 40 bytes");
#endif

#endif  // DYNAMIC_IR_STREAM_H_
