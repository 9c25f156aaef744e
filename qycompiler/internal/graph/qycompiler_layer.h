// Base of the layer classes. A layer class is not instantiated per graph
// layer: one shared object per layer kind is bound to one layer of the net
// graph at a time (by id) and answers for it, or generates its code.
//
// The order of the virtual operations is fixed: every layer class shares it.
// Classes that are combined with the dynamic layer inherit this class
// virtually.
#ifndef QYCOMPILER_LAYER_H_
#define QYCOMPILER_LAYER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dynamic_layer_ir.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler_core.h"

namespace qycompiler {

class GraphNode;
class NetGraph;
class TPUInfo;
class NetTimeStep;
class Context;
struct layer_param;

// Per-layer answer to the QY7104 store-mode chooser.
struct fix8b_store_mode_layer_info_t {
  int32_t info0 = 0;
  int32_t info1 = 0;
  int32_t info2 = 0;
};

class qycompiler_layer {
 public:
  // Global scratch buffers a layer asks for.
  struct intermedia_buf_info_st {
    uint64_t size = 0;
    uint64_t size2 = 0;
    bool use_arm_reserved = false;
  };

  qycompiler_layer() = default;
  virtual ~qycompiler_layer() = default;

  // ---- binding
  virtual void local_layer_setParam(void* bdc_id_node, void* gdma_id_node, int layer_id,
                                    NetTimeStep* time_step, int ts_idx, bool is_d_split,
                                    bool is_h_split, bool is_w_split, int* h_top_ext,
                                    int* h_bottom_ext, int* w_left_ext, int* w_right_ext,
                                    group_type_t group_type);
  virtual void global_layer_setParam(Context* ctx, int layer_id);
  virtual void setParam(NetGraph* graph) { net_graph = graph; }
  virtual void local_layer_proc() {}
  virtual void global_layer_proc() {}

  // ---- what the layer is
  virtual std::string get_layer_name(int layer_id) const { return "qycompiler_layer"; }
  virtual bool has_local_layer(int layer_id) const { return false; }
  virtual bool has_global_layer(int layer_id) const { return true; }
  virtual bool is_general_layer() const { return false; }
  // True: the layer must run as a global layer.
  virtual bool if_set_to_global_layer(int layer_id) = 0;
  virtual bool if_convert_intop_to_fp32op(int layer_id) { return false; }
  // May the layer's tensors be split along shape index `dim`?
  virtual bool allow_data_split(int layer_id, int dim) { return true; }
  virtual bool must_dynamic_run(int layer_id) const { return false; }
  virtual bool output_shape_is_dynamic(int layer_id) const { return false; }

  // ---- code generation and its cost
  virtual void global_layer_proc_with_param(Context* ctx, int layer_id);
  virtual void local_layer_proc_with_param(void* bdc_id_node, void* gdma_id_node, int layer_id,
                                           NetTimeStep* time_step, int ts_idx, bool is_d_split,
                                           bool is_h_split, bool is_w_split, int* h_top_ext,
                                           int* h_bottom_ext, int* w_left_ext, int* w_right_ext,
                                           group_type_t group_type);
  virtual int get_local_cycle_count(int layer_id, bool is_d_split, bool is_h_split, bool is_w_split,
                                    int* h_top_ext, int* h_bottom_ext, int* w_left_ext,
                                    int* w_right_ext, NetTimeStep* time_step, int ts_idx,
                                    bool as_difference, group_type_t group_type);
  virtual void get_global_buffer_size(int layer_id, intermedia_buf_info_st& info) {
    info = intermedia_buf_info_st();
  }
  // Bytes of local scratch memory.
  virtual int get_local_buffer_size(int layer_id, const int** input_slice_shapes) { return 0; }
  virtual bool local_layer_input_l2mem(int layer_id, int input_index) const { return false; }

  // ---- slicing rules of layer groups
  virtual int backward_dslice(int layer_id, int out_slice, int out_idx) { return out_slice; }
  virtual int backward_hslice(int layer_id, int out_slice, int out_idx) { return out_slice; }
  virtual int backward_wslice(int layer_id, int out_slice, int out_idx) { return out_slice; }
  virtual int backward_didx(int layer_id, int out_idx) { return out_idx; }
  virtual int backward_hidx(int layer_id, int out_idx) { return out_idx; }
  virtual int backward_widx(int layer_id, int out_idx) { return out_idx; }
  virtual int backward_kh(int layer_id, int kh) { return kh; }
  virtual int backward_stride_h(int layer_id, int stride_h) { return stride_h; }
  virtual int backward_up_pad_h(int layer_id, int up_pad_h) { return up_pad_h; }
  virtual int backward_down_pad_h(int layer_id, int down_pad_h) { return down_pad_h; }
  virtual int forward_height(int layer_id, int in_h) { return in_h; }

  // ---- memory and fusion
  virtual bool need_alloc_global_memory(int tensor_id) { return true; }
  virtual bool get_layer_inplace(int layer_id, DATA_TYPE_T dtype) { return false; }
  virtual bool can_merge_relu(int layer_id, float relu_upper_limit) { return false; }
  // Suffix of display names.
  virtual std::string get_specific_op(int layer_id);
  virtual bool can_merge_mulshift(int layer_id) { return false; }
  virtual bool get_h_w_dynamic(int layer_id) { return true; }
  virtual bool may_support_reorder(int layer_id) { return false; }
  virtual bool is_reshape_layer(int layer_id) { return false; }
  // True: the output may share the input's memory.
  virtual bool is_share_mem_layer(int layer_id) { return false; }
  virtual bool is_backslice_optimize_support_layer(int layer_id) { return false; }
  virtual void backend_init() {}
  virtual void get_fix8b_store_mode_info(int layer_id, fix8b_store_mode_layer_info_t* info);
  virtual void load_sub_layers(void* library_handle) {}
  virtual bool assign_dtype(GraphNode* node, DATA_TYPE_T dtype,
                            const std::map<std::string, DATA_TYPE_T>& dtypes) {
    return __assign_all_dtype(node, dtype);
  }

  // ---- backend entry points by name
  virtual void call_global_func(const char* entry_name, void* param, int param_size);
  virtual void call_local_func(const char* entry_name, void* param, int param_size);

  // True when the output shapes and types were inferred.
  virtual bool tensor_inference(int layer_id);

  // ---- non-virtual helpers
  void set_layer_id(int layer_id);
  // The gate through which every shape inference of a layer runs.
  bool tensor_info_inference(int layer_id);
  bool __assign_all_dtype(GraphNode* node, DATA_TYPE_T dtype);
  bool is_net_input(int tensor_id);
  bool is_net_output(int tensor_id);
  // Local-memory offset of the bound layer's immediate buffer, or -1.
  int get_local_buffer_addr();

  // Fills the per-type table for the current chip, bound to `graph`.
  static void create_qycompiler_layers(NetGraph* graph);
  // The object serving a layer kind; empty for a value outside the table.
  // A reference, so the searches' many look-ups cost no reference-count traffic.
  static const std::shared_ptr<qycompiler_layer>& get_qycompiler_layer(int type);
  // Unbinds every object bound to `graph`, which is being deleted: a later
  // caller (a graph of its own, or another compiler's) must not read it.
  static void unbind_graph(const NetGraph* graph);
  // The graph this kind's object reads, or null.
  const NetGraph* bound_graph() const { return net_graph; }
  // The chip of the bound graph.
  const TPUInfo& chip() const;

  // One object per layer_type value, indexed by the value.
  static std::vector<std::shared_ptr<qycompiler_layer>> qycompiler_layers_;

  // ---- state of the current binding
  int layer_id = -1;
  std::vector<int> in_tensors;
  std::vector<int> out_tensors;
  layer_param* param = nullptr;
  NetGraph* net_graph = nullptr;
  void* bdc_id_node = nullptr;
  void* gdma_id_node = nullptr;
  int ts_idx = 0;
  NetTimeStep* time_step = nullptr;
  bool is_d_split = false;
  bool is_h_split = false;
  bool is_w_split = false;
  int* h_top_ext = nullptr;
  int* h_bottom_ext = nullptr;
  int* w_left_ext = nullptr;
  int* w_right_ext = nullptr;
  bool count_only = false;
  group_type_t group_type = GROUP_NORMAL;
  Context* ctx = nullptr;
  void* global_func = nullptr;
  void* local_func = nullptr;
};

// Bytes of one 4-D tensor slice {n, c, h, w} in the local memory of one lane.
int get_tensor_local_size(const TPUInfo& chip, const int* nchw, int type_len, STORE_MODE_T mode,
                          bool align);
// Rows (or columns) of a slice that lie inside a tensor of extent `full`;
// a negative index means the slice starts in the padding.
int get_real_slice(int full, int index, int slice);

// Elements of a tensor descriptor: the product of its first `dims` shape
// entries (1 without dimensions), in 64 bits.
int64_t global_tensor_length(const local_tensor_spec* spec);

}  // namespace qycompiler

#endif  // QYCOMPILER_LAYER_H_
