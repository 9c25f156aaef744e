// Scratch-buffer record that the general layer hands to the QY7102 and QY7104
// general-layer kernels and their "_info" companions. The backends read it by
// offset, so this plain-C header is the one definition both sides include.
#ifndef QYCOMPILER_GENERAL_BUFFER_INFO_H_
#define QYCOMPILER_GENERAL_BUFFER_INFO_H_

#include <stddef.h>
#include <stdint.h>

typedef struct buffer_info_t {
  uint32_t global_buffer_size;  // set by the global info function
  uint32_t use_arm_reserved;    // non-zero: the kernel needs the ARM-reserved area
  uint32_t local_buffer_size;   // set by the local info function
  uint32_t reserved0;
  uint64_t global_buffer_addr;  // all bits one until set
  uint64_t arm_reserved_addr;   // all bits one unless use_arm_reserved
  uint32_t local_buffer_addr;   // local kernels only
  uint32_t reserved1;
  void* gdma_id_node;   // local kernels only
  uint32_t group_type;  // local kernels only
} buffer_info_t;

#ifdef __cplusplus
static_assert(offsetof(buffer_info_t, use_arm_reserved) == 4 &&
                  offsetof(buffer_info_t, local_buffer_size) == 8 &&
                  offsetof(buffer_info_t, global_buffer_addr) == 16 &&
                  offsetof(buffer_info_t, arm_reserved_addr) == 24 &&
                  offsetof(buffer_info_t, local_buffer_addr) == 32 &&
                  offsetof(buffer_info_t, gdma_id_node) == 40 &&
                  offsetof(buffer_info_t, group_type) == 48 && sizeof(buffer_info_t) == 56,
              "buffer_info_t is read by offset in the backends");
#endif

#endif  // QYCOMPILER_GENERAL_BUFFER_INFO_H_
