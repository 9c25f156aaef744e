// Call records of the test plug-ins, read by the tests through the
// exported accessors "tpu_test_events" and "dyn_test_last_call".
#ifndef TPU_TEST_RECORD_H_
#define TPU_TEST_RECORD_H_

#include <stdint.h>

#include "dynamic_layer_ir.h"

#define TPU_TEST_MAX_EVENTS 32
#define TPU_TEST_MAX_TENSORS 4

// Parameter block of the test operators.
typedef struct {
  int32_t shape_result;  // returned by the shape function (negative: failure)
  int32_t code_result;   // returned by the code functions
  int32_t out_dims;      // dims the shape function writes; 0: input 0's
} tpu_test_param;

typedef enum {
  TPU_EV_SET_NODE = 1,
  TPU_EV_GET_NODE = 2,
  TPU_EV_SHAPE = 3,
  TPU_EV_GLOBAL = 4,
  TPU_EV_LOCAL = 5,
} tpu_test_event_kind;

typedef struct {
  int32_t kind;
  int32_t library;  // 1 full, 2 dup, ...
  void* node;       // id-node events
  void* param;
  int32_t param_size;
  int32_t input_num;
  int32_t output_num;
  uint64_t buffer_addr;
  uint64_t buffer_size;
  uint8_t inputs[TPU_TEST_MAX_TENSORS][160];  // tpu_tensor_t bytes as received
  uint8_t outputs[TPU_TEST_MAX_TENSORS][160];
} tpu_test_event;

typedef struct {
  int32_t count;
  tpu_test_event events[TPU_TEST_MAX_EVENTS];
  void* last_descriptor_layer;  // `layer` of the latest descriptor question
} tpu_test_log;

typedef tpu_test_log* (*tpu_test_events_fn)(void);

// Parameter block of the recording dynamic kernels: how many descriptors
// each array holds (the kernels have no other way to know).
typedef struct {
  int32_t input_num;
  int32_t output_num;
} dyn_test_param;

typedef struct {
  int32_t calls;
  char kernel[32];
  const void* param;
  int32_t param_size;
  int32_t has_sec_info;
  local_sec_info sec_info;
  local_tensor_spec inputs[TPU_TEST_MAX_TENSORS];
  local_tensor_spec outputs[TPU_TEST_MAX_TENSORS];
  void* node;
} dyn_test_call;

typedef dyn_test_call* (*dyn_test_last_call_fn)(void);

#endif  // TPU_TEST_RECORD_H_
