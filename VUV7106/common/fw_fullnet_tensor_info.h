// Description of one net input or output of a dynamic full-net run,
// exchanged in arrays between libqycompiler and the backend's dynamic
// runtime. One definition for both libraries.
#ifndef FW_FULLNET_TENSOR_INFO_H_
#define FW_FULLNET_TENSOR_INFO_H_

#include <stddef.h>
#include <stdint.h>

typedef struct {
  uint64_t addr;  // global-memory device address
  int32_t dims;
  int32_t shape[8];  // entries beyond dims are 1 on input
  int32_t dtype;     // compiler data-type code (0 FP32 ... 8 BFP16)
  int32_t elem_num;  // dynamic element count, carried through the run
  int32_t reserved;  // left 0 by the compiler
} fw_fullnet_tensor_info_t;

#ifdef __cplusplus
static_assert(sizeof(fw_fullnet_tensor_info_t) == 56, "shared with the backend: 56 bytes");
static_assert(offsetof(fw_fullnet_tensor_info_t, dims) == 8, "layout shared with the backend");
static_assert(offsetof(fw_fullnet_tensor_info_t, shape) == 12, "layout shared with the backend");
static_assert(offsetof(fw_fullnet_tensor_info_t, dtype) == 44, "layout shared with the backend");
static_assert(offsetof(fw_fullnet_tensor_info_t, elem_num) == 48, "layout shared with the backend");
#endif

#endif  // FW_FULLNET_TENSOR_INFO_H_
