// Records of the dynamic layers shared by libqycompiler and the backend: the
// tensor and slice descriptors handed to the backend's dynamic kernels, and
// the constants of a layer record in the dynamic-run IR that the firmware
// interpreter reads. One definition for both libraries.
#ifndef DYNAMIC_LAYER_IR_H_
#define DYNAMIC_LAYER_IR_H_

#include <stddef.h>
#include <stdint.h>

// One tensor as a dynamic kernel sees it: a global address (global kernels)
// or a local-memory offset (local kernels).
typedef struct {
  uint64_t addr;
  int32_t dtype;  // DATA_TYPE_T
  int32_t dims;
  int32_t shape[8];  // entries beyond dims are 0
  uint8_t reserved[8];
  void* host_data;  // host copy of the data, or null
  int32_t elem_num;
} local_tensor_spec;

// The slice of a local layer at one time step.
typedef struct {
  int32_t group_type;
  int32_t n_slice;
  int32_t out_n_slice;
  int32_t d_slice;
  int32_t is_h_split;
  int32_t h_idx;
  int32_t h_slice;
  int32_t out_h_idx;
  int32_t out_h_slice;
  int32_t is_w_split;
  int32_t w_idx;
  int32_t w_slice;
  int32_t out_w_idx;
  int32_t out_w_slice;
} local_sec_info;

// The entries that take these descriptors: backend_entry_shapes.h.

// A layer record of the dynamic-run IR (little-endian, byte-packed):
//   uint32 marker (DYNAMIC_IR_MARKER | version << 28), uint32 body length L,
//   int32 input count + packed input specs, int32 output count + packed
//   output specs, then the layer's parameter block, up to byte 8 + L.
#define DYNAMIC_IR_MARKER 0x0F00FFFFu
#define DYNAMIC_IR_MARKER_MASK 0x0FFFFFFFu
#define DYNAMIC_IR_VERSION_SHIFT 28

// Tensor kind byte at the start of every packed spec.
typedef enum {
  DYNAMIC_IR_NEURON = 0,
  DYNAMIC_IR_COEFF = 1,
  DYNAMIC_IR_SHAPE = 2,
} dynamic_ir_tensor_kind;

#ifdef __cplusplus
static_assert(sizeof(local_tensor_spec) == 72, "shared with the backend: 72 bytes");
static_assert(offsetof(local_tensor_spec, dtype) == 8, "layout shared with the backend");
static_assert(offsetof(local_tensor_spec, dims) == 12, "layout shared with the backend");
static_assert(offsetof(local_tensor_spec, shape) == 16, "layout shared with the backend");
static_assert(offsetof(local_tensor_spec, reserved) == 48, "layout shared with the backend");
static_assert(offsetof(local_tensor_spec, host_data) == 56, "layout shared with the backend");
static_assert(offsetof(local_tensor_spec, elem_num) == 64, "layout shared with the backend");
static_assert(sizeof(local_sec_info) == 56, "shared with the backend: fourteen int32");
static_assert(offsetof(local_sec_info, is_h_split) == 16, "layout shared with the backend");
static_assert(offsetof(local_sec_info, is_w_split) == 36, "layout shared with the backend");
static_assert(offsetof(local_sec_info, out_w_slice) == 52, "layout shared with the backend");
#endif

#endif  // DYNAMIC_LAYER_IR_H_
