// Kernel programming interface of the QY7104X backend: the kernels' data-type
// codes and the command-id nodes under which kernels number their commands.
#ifndef TPU_KERNEL_H_
#define TPU_KERNEL_H_

#include "cmd_id_node.h"

// Precision code << 1 | signed flag.
typedef enum {
  DT_UINT8 = 0,
  DT_INT8 = 1,
  DT_FP16 = 3,
  DT_FP32 = 5,
  DT_UINT16 = 6,
  DT_INT16 = 7,
  DT_UINT32 = 8,
  DT_INT32 = 9,
  DT_BFP16 = 11,
} data_type_t;

#ifdef __cplusplus
extern "C" {
#endif

// The current node: copied in and out whole.
void tpu_set_id_node(const cmd_id_node* node);
void tpu_get_id_node(cmd_id_node* node);
// The two nodes of a parallel section; either pointer may be null.
void tpu_set_parallel_id_node(const cmd_id_node* bd_ptr, const cmd_id_node* gdma_ptr);
void tpu_get_parallel_id_node(cmd_id_node* bd_ptr, cmd_id_node* gdma_ptr);
// The id-overflow check (on at load).
void tpu_enable_check_id_node(void);
void tpu_disable_check_id_node(void);

#ifdef __cplusplus
}
#endif

#endif  // TPU_KERNEL_H_
