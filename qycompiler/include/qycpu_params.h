// The interface of the host CPU-operator library: the parameter records that
// the compiler writes into QYNET_CPU layers, and the signatures of the five
// entry points bound by name. Included by the compiler and by the library;
// the records are stored byte for byte in compiled models.
#ifndef QYCPU_PARAMS_H_
#define QYCPU_PARAMS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qycompiler_defs.h"

// GATHER: the gathered axis (negative counts from the end).
struct cpu_gather {
  int32_t axis;
};
static_assert(sizeof(cpu_gather) == 4, "cpu_gather is 4 bytes");

// TOPK: k largest (or smallest) values along `dim` and their int32 indices.
struct cpu_topk_param {
  cpu_topk_param() : k(-1), dim(-1), flag(1), descending(1), pad{0, 0} {}
  int32_t k;
  int32_t dim;         // negative counts from the end
  uint8_t flag;        // always 1 from the compiler
  uint8_t descending;  // 0: the k smallest, ascending
  uint8_t pad[2];
};
static_assert(sizeof(cpu_topk_param) == 12 && offsetof(cpu_topk_param, flag) == 8 &&
                  offsetof(cpu_topk_param, descending) == 9,
              "cpu_topk_param layout");

// Adaptive pooling: the output size of each spatial axis, 0 when not given.
struct cpu_adaptive_pool_param_t {
  int32_t output_size[3];
};
static_assert(sizeof(cpu_adaptive_pool_param_t) == 12, "three int32 output sizes");

// DEBUG: the tensor a debug layer passes through and dumps.
struct cpu_debug_param_t {
  int32_t tensor_id;
  int32_t data_type;       // DATA_TYPE_T
  int32_t src_layer_id;    // -1: no producer
  int32_t src_layer_type;  // layer_type of the producer, LAYER_UNKNOWN when none
};
static_assert(sizeof(cpu_debug_param_t) == 16, "four int32 fields");

// Entry points, looked up by these names. Shapes are one int list per
// tensor; data pointers point at dense host buffers of the tensors' types.
extern "C" {
typedef void* (*qycpu_init_t)();
typedef void (*qycpu_uninit_t)(void* handle);
// 0 on success; the output shape lists are then filled.
typedef int (*qycpu_reshape_t)(void* handle, int op_type, void* param, int param_size,
                               const std::vector<std::vector<int>>& input_shapes,
                               std::vector<std::vector<int>>& output_shapes);
// 0 on success; the output type list is then filled.
typedef int (*qycpu_dtype_t)(void* handle, int op_type, void* param, size_t param_size,
                             const std::vector<DATA_TYPE_T>& input_dtypes,
                             std::vector<DATA_TYPE_T>& output_dtypes);
// Writes the output values into buffers sized for the given output shapes.
typedef void (*qycpu_process_t)(void* handle, int op_type, void* param, int param_size,
                                const std::vector<float*>& inputs,
                                const std::vector<std::vector<int>>& input_shapes,
                                std::vector<float*>& outputs,
                                const std::vector<std::vector<int>>& output_shapes);
}

#endif  // QYCPU_PARAMS_H_
