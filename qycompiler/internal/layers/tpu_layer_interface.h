// The interface of TPU-layer plug-ins: libraries on the plug-in path that
// define operators (layers of type QYNET_TPU) outside the compiler. A
// plug-in exports, as C functions:
//
//   tpu_layer_def_t* register_tpu_layers(int32_t* count);
//   void qy_set_id_node(void* cmd_id_node);  // before a code function runs
//   void qy_get_id_node(void* cmd_id_node);  // after it, ids written back
//
// The definitions and descriptors stay in the plug-in's memory while it is
// loaded; the compiler reads them in place.
#ifndef QYCOMPILER_LAYERS_TPU_LAYER_INTERFACE_H_
#define QYCOMPILER_LAYERS_TPU_LAYER_INTERFACE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "qycompiler_core.h"

namespace qycompiler {
class GraphNode;
}  // namespace qycompiler

// One tensor of a TPU layer as the plug-in's functions see it; every byte
// not filled is zero.
typedef struct {
  uint64_t addr;  // local offset, L2 offset or device address; 0 when none
  uint32_t dims;
  int32_t elem_num;
  int32_t shape[16];        // first dims entries used
  int32_t slice_shape[8];   // the shape, with n (0), h (2) and w (3) slice sizes
  int32_t slice_offset[8];  // n (0), h (2) and w (3) slice starts, other entries 0
  void* host_data;          // host data of a shape tensor, else null
  uint8_t tensor_type;      // TENSOR_TYPE_T
  uint8_t dtype;            // DATA_TYPE_T
  uint8_t store_mode;       // STORE_MODE_T
  uint8_t reserved[5];
} tpu_tensor_t;

static_assert(sizeof(tpu_tensor_t) == 160, "tpu_tensor_t is read by plug-ins: 160 bytes");
static_assert(offsetof(tpu_tensor_t, dims) == 8 && offsetof(tpu_tensor_t, elem_num) == 12 &&
                  offsetof(tpu_tensor_t, shape) == 16 &&
                  offsetof(tpu_tensor_t, slice_shape) == 80 &&
                  offsetof(tpu_tensor_t, slice_offset) == 112 &&
                  offsetof(tpu_tensor_t, host_data) == 144 &&
                  offsetof(tpu_tensor_t, tensor_type) == 152 &&
                  offsetof(tpu_tensor_t, dtype) == 153 && offsetof(tpu_tensor_t, store_mode) == 154,
              "tpu_tensor_t layout is part of the plug-in interface");

// Code of a global layer (buffer = global scratch address and size) or of a
// layer in a group (buffer = local scratch offset and size). Negative: failed.
typedef int32_t (*tpu_code_fn_t)(void* param, int32_t param_size, tpu_tensor_t* inputs,
                                 int32_t input_num, uint64_t buffer_addr, uint64_t buffer_size,
                                 tpu_tensor_t* outputs, int32_t output_num);
// Writes tensor_type, dtype, dims and shape of every output. Negative: failed.
typedef int32_t (*tpu_shape_infer_fn_t)(void* param, int32_t param_size, tpu_tensor_t* inputs,
                                        int32_t input_num, tpu_tensor_t* outputs,
                                        int32_t output_num);

// The plug-in's answers for one operator. The compiler points `layer` at
// the graph layer in question before every call.
class LayerDescriptor {
 public:
  void set_layer(qycompiler::GraphNode* l) { layer = l; }

  // Fixed order: plug-ins and the compiler share this table of operations.
  virtual std::string op_name() = 0;
  virtual bool must_dynamic_run() = 0;
  virtual bool output_shape_is_dynamic() = 0;
  virtual bool if_set_to_global_layer() = 0;
  virtual bool allow_data_split(int32_t layer_id, int32_t dim) = 0;
  virtual bool can_merge_mulshift() = 0;
  virtual bool get_layer_inplace(DATA_TYPE_T dtype) = 0;
  virtual bool can_merge_relu(float relu_upper_limit) = 0;
  virtual bool get_h_w_dynamic() = 0;
  virtual bool is_reshape_layer() = 0;
  virtual bool is_share_mem_layer() = 0;
  virtual uint64_t global_buffer_size() = 0;
  virtual int32_t local_buffer_size(const int** input_slice_shapes, int32_t input_num) = 0;
  virtual bool local_input_l2mem(int32_t input_index) = 0;
  virtual TENSOR_TYPE_T input_tensor_type(int32_t input_index) = 0;
  virtual void reserved() {}  // never called by the compiler
  virtual bool is_backslice_optimize_support_layer() = 0;
  virtual int32_t backward_hslice(int32_t out_slice) = 0;
  virtual int32_t backward_wslice(int32_t out_slice) = 0;
  virtual int32_t backward_hidx(int32_t out_idx) = 0;
  virtual int32_t backward_widx(int32_t out_idx) = 0;
  virtual int32_t backward_kh(int32_t kh) = 0;
  virtual int32_t backward_stride_h(int32_t stride_h) = 0;
  virtual int32_t backward_up_pad_h(int32_t up_pad_h) = 0;
  virtual int32_t backward_down_pad_h(int32_t down_pad_h) = 0;
  virtual int32_t forward_height(int32_t in_h) = 0;

  qycompiler::GraphNode* layer = nullptr;

 protected:
  // The plug-in owns its descriptors; the compiler never deletes one.
  ~LayerDescriptor() = default;
};

// One operator of a plug-in, keyed by op_type.
typedef struct {
  int32_t op_type;
  tpu_code_fn_t global_fn;  // null: no global form
  tpu_code_fn_t local_fn;   // null: no form inside layer groups
  tpu_shape_infer_fn_t shape_infer_fn;
  LayerDescriptor* descriptor;
} tpu_layer_def_t;

static_assert(sizeof(tpu_layer_def_t) == 40 && offsetof(tpu_layer_def_t, global_fn) == 8 &&
                  offsetof(tpu_layer_def_t, local_fn) == 16 &&
                  offsetof(tpu_layer_def_t, shape_infer_fn) == 24 &&
                  offsetof(tpu_layer_def_t, descriptor) == 32,
              "tpu_layer_def_t layout is part of the plug-in interface");

extern "C" {
typedef tpu_layer_def_t* (*register_tpu_layers_fn_t)(int32_t* count);
typedef void (*qy_id_node_fn_t)(void* cmd_id_node);
}

#endif  // QYCOMPILER_LAYERS_TPU_LAYER_INTERFACE_H_
