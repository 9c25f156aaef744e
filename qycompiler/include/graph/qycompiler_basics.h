// Tensor and layer records of the graph. They are plain value types: the
// network-building interface fills them, the graph copies them into its
// tensors and layers, and the outside general-layer kernels read
// `tensor_param` and `layer_param` in these byte layouts.
#ifndef QYCOMPILER_GRAPH_BASICS_H_
#define QYCOMPILER_GRAPH_BASICS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "layers/qycompiler_layer_type.h"
#include "qycompiler_core.h"

namespace qycompiler {

class GraphEdge;
struct const_tensor_t;

// One block of device (global) memory.
struct qycompiler_mem_info {
  uint64_t address = 0;  // device address; 0 = none yet
  uint64_t size = 0;     // bytes
  uint64_t offset = 0;   // address minus the start of global memory
};
static_assert(sizeof(qycompiler_mem_info) == 24, "three 64-bit fields");

// One element slot of a tensor array.
struct tensor_and_state {
  GraphEdge* tensor = nullptr;  // the tensor holding the element, null while unrecorded
  GraphEdge* source = nullptr;  // scatter/split: the whole value tensor it was cut from
  uint8_t written = 0;          // produced at command generation
  uint8_t read = 0;             // consumed at command generation
  uint8_t cleared = 0;          // consumed while the array is clear-after-read
  uint8_t reserved = 0;
  std::vector<void*> readers;  // output tensors of the read layers that read it
};

// State of one tensor array, shared by every tensor record copied from the
// array tensor's record.
struct tensor_array_param_t {
  uint32_t dynamic_size = 0;
  uint32_t clear_after_read = 0;
  uint32_t elem_identical = 0;
  std::vector<tensor_and_state> tensors;
};

// The description of one tensor.
struct tensor_param {
  tensor_param() { init(); }
  tensor_param(TENSOR_TYPE_T type, DATA_TYPE_T dtype) {
    init();
    tensor_type = type;
    data_type = dtype;
  }

  // Every field back to its creation value, except the host data and the
  // tensor-array state.
  void init();

  int N() const;
  int C() const;
  int H(group_type_t g = GROUP_NORMAL) const;
  int W(group_type_t g = GROUP_NORMAL) const;
  int D(group_type_t g = GROUP_NORMAL) const;
  // "{" the first dims entries of shape joined by "," "}".
  std::string toString() const;

  DATA_TYPE_T data_type;
  TENSOR_TYPE_T tensor_type;
  int32_t dims;              // valid entries of shape and shape_dyn; -1: not inferred yet
  int32_t shape[8];          // static (maximum) shape, outermost first
  int32_t reshape_elem_num;  // element count before a 1-D operand was reshaped, or 0
  int32_t shape_dyn[8];      // run-time shape
  int32_t elem_num_dyn;
  qycompiler_mem_info global_mem;
  HostMem host_mem;
  int32_t cpu_mem_offset;  // offset in the CPU subnets' host memory
  std::shared_ptr<tensor_array_param_t> tensor_array_param;
  int32_t global_store_mode;  // STORE_MODE_T
  uint8_t use_max_as_th;
  uint8_t const_flag;      // compile-time constant of a non-constant kind
  int32_t local_mem_addr;  // set in the copies handed to local kernels
  int32_t reserved_addr;   // carried with the record, not interpreted here
  // Slice inside a layer group as (start, size) pairs for n, d, h and w;
  // -1 in all eight: no slice set.
  int32_t n_idx;
  int32_t n_slice;
  int32_t d_idx;
  int32_t d_slice;
  int32_t h_idx;
  int32_t h_slice;
  int32_t w_idx;
  int32_t w_slice;
  int32_t h_slice_diff;  // the h slices differ between consumers
  int32_t w_slice_diff;
  int32_t st_by_concatway_flag;    // stored straight into a concatenation's output
  int32_t concat_layer_id;         // that concatenation, when the flag is 1
  uint8_t broadcast_channel_flag;  // coefficient reshaped for channel broadcast
};

// Equal dims and equal first dims entries of the static shape.
bool tensor_param_has_same_shape(const tensor_param& a, const tensor_param& b);

// The outside kernels read tensor records by offset.
static_assert(std::is_standard_layout<tensor_param>::value, "tensor_param is read by offset");
static_assert(offsetof(tensor_param, shape) == 12 && offsetof(tensor_param, shape_dyn) == 48 &&
                  offsetof(tensor_param, global_mem) == 88 &&
                  offsetof(tensor_param, host_mem) == 112 &&
                  offsetof(tensor_param, tensor_array_param) == 144 &&
                  offsetof(tensor_param, global_store_mode) == 160 &&
                  offsetof(tensor_param, local_mem_addr) == 168 &&
                  offsetof(tensor_param, n_idx) == 176 && offsetof(tensor_param, w_slice) == 204 &&
                  offsetof(tensor_param, broadcast_channel_flag) == 224 &&
                  sizeof(tensor_param) == 232,
              "tensor_param layout");

// Per-kind parameter records of `layer_param_u`. Each layer kind's work adds
// the fields of its record; the records here hold what the graph itself reads.

struct conv_layer_param {
  // groups, kh, kw, dh, dw, pad_h, pad_h_after, pad_w, pad_w_after,
  // stride_h, stride_w: named by the convolution layer's work.
  int32_t geometry[11];
  int32_t use_winograd;  // non-zero: Winograd is used
};

struct deconv_layer_param {
  int32_t groups;  // further fields come with the deconvolution layer
};

struct pool_layer_param {
  int32_t kh;  // further fields come with the pooling layer
};

struct split_tf_layer_param_t {
  int32_t shape_dim;  // further fields come with the split layer
};

struct binary_shift_layer_param {
  int32_t binary_op;  // further fields come with the binary-shift layer
};

struct concat_layer_param {
  int32_t concat_axis;
};

// A CPU layer's operation; the layer object owns `param` and the constants.
struct cpu_layer_param {
  int32_t op_type;     // CPU_LAYER_TYPE_T
  void* param;         // byte copy of the operation's parameter record
  int32_t param_size;  // bytes at param
  int32_t cpu_const_num;
  const_tensor_t* cpu_const;  // cpu_const_num constant inputs, counted at deployment
};

constexpr size_t kLayerParamUnionSize = 200;

union layer_param_u_t {
  conv_layer_param conv_param;
  deconv_layer_param deconv_param;
  pool_layer_param pool_param;
  split_tf_layer_param_t split_tf_layer_param;
  binary_shift_layer_param binary_shift_param;
  concat_layer_param concat_param;
  cpu_layer_param cpu_param;
  // Keeps the union's size fixed as the per-kind records are added.
  uint8_t raw[kLayerParamUnionSize];
};
static_assert(sizeof(layer_param_u_t) == kLayerParamUnionSize, "no record exceeds 200 bytes");

// The description of one layer. Copying copies every byte.
struct layer_param {
  layer_param() { init(); }
  explicit layer_param(qycompiler::layer_type t) {
    init();
    layer_type = t;
  }

  // Every byte zero, then the three device addresses all bits one (none).
  void init();

  uint8_t result_add;
  uint8_t if_relu;
  float relu_upper_limit;  // 0 or below: no clamp
  int32_t if_scale;
  int32_t if_scale_bias;
  int32_t if_batchnorm;
  qycompiler::layer_type layer_type;
  uint8_t inplace_flag;
  uint8_t imm_buffer_flag;
  uint8_t if_mulshift;
  int32_t mul_val;
  int32_t rshift_num;
  int16_t reserved_i16;  // carried with the record, not interpreted here
  uint8_t reserved_u8;   // likewise
  uint64_t global_buffer_size;
  uint64_t global_buffer_addr;  // all bits one: none
  uint64_t global_buffer_size2;
  uint64_t global_buffer_addr2;  // all bits one: none
  uint64_t arm_reserved_addr;    // all bits one: none
  uint8_t qylang_flag;           // added while the graph-language flag was set
  layer_param_u_t layer_param_u;
};

static_assert(std::is_trivially_copyable<layer_param>::value, "layer_param is copied bytewise");
static_assert(std::is_standard_layout<layer_param>::value, "layer_param is read by offset");
static_assert(offsetof(layer_param, relu_upper_limit) == 4 &&
                  offsetof(layer_param, layer_type) == 20 &&
                  offsetof(layer_param, inplace_flag) == 24 &&
                  offsetof(layer_param, mul_val) == 28 && offsetof(layer_param, rshift_num) == 32 &&
                  offsetof(layer_param, reserved_i16) == 36 &&
                  offsetof(layer_param, reserved_u8) == 38 &&
                  offsetof(layer_param, global_buffer_size) == 40 &&
                  offsetof(layer_param, arm_reserved_addr) == 72 &&
                  offsetof(layer_param, qylang_flag) == 80 &&
                  offsetof(layer_param, layer_param_u) == 88 && sizeof(layer_param) == 288,
              "layer_param layout");
static_assert(offsetof(conv_layer_param, use_winograd) == 44, "use_winograd is the 12th int");

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_BASICS_H_
