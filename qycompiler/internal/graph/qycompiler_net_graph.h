// The net graph: the facade through which every stage after network building
// reads and writes the network by layer and tensor id. Beside the owned Graph
// it keeps what belongs to the whole net: the pending-inference flag, the
// requested data types of net inputs and outputs, the tensors that need
// device memory of their own, converted reference data and the rewrite-rule
// engine.
#ifndef QYCOMPILER_NET_GRAPH_H_
#define QYCOMPILER_NET_GRAPH_H_

#include "qycompiler_export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graph/qycompiler_basics.h"
#include "qycompiler_user_tensor.h"

namespace qycompiler {

class qycompiler_layer;
class qycompiler_tensor;
class qycompiler_subnet;
class GraphFilterManager;
class TPUInfo;

class QYCOMPILER_API NetGraph {
 public:
  // The data type a net input or output has inside the net and the one the
  // user wants at the boundary.
  struct io_dtype_info_t {
    std::string name;
    DATA_TYPE_T net_dtype = static_cast<DATA_TYPE_T>(0);
    DATA_TYPE_T io_dtype = static_cast<DATA_TYPE_T>(0);
    float scale = 0;
  };

  // A rewrite rule as the C interface hands it over.
  using filter_func_t = bool (*)(Graph*, GraphNode*);
  // Walk rule of get_connected_layers: the tensors to go on with from a layer
  // reached through `via` (null for the start layer).
  using connect_func_t = TensorSet (*)(const GraphNode* layer, const GraphEdge* via);

  // A graph that follows the current chip description.
  NetGraph();
  // A graph for `chip`, which outlives it.
  explicit NetGraph(const TPUInfo& chip);
  ~NetGraph();
  NetGraph(const NetGraph&) = delete;
  NetGraph& operator=(const NetGraph&) = delete;

  void clear();
  void backend_init();
  // The chip this graph is compiled for: the one it was made for, else the
  // current description.
  const TPUInfo& chip() const;

  // ---- per-type objects and names
  std::shared_ptr<qycompiler_layer> get_qycompiler_layer(int layer_id) const;
  std::shared_ptr<qycompiler_tensor> get_qycompiler_tensor(int tensor_id) const;
  std::string get_layer_name(layer_type type) const;

  // ---- the Graph
  Graph* get_basic_graph() const { return graph; }
  void show() const;
  void set_dynamic(bool d);
  bool dynamic() const;
  LayerSet all_layers() const;
  GraphNode* get_layer_by_id(int id) const;
  GraphEdge* get_tensor_by_id(int id) const;
  GraphEdge* get_tensor_by_name(const std::string& name) const;
  int get_layer_max_id() const;
  int get_tensor_max_id() const;
  const std::map<int, std::string>& get_layer_names() const;
  void add_layer_name(int layer_id, const char* name);
  int add_layer_proc(layer_param& param,
                     const std::vector<std::pair<std::string, tensor_param>>& ins,
                     const std::vector<std::pair<std::string, tensor_param>>& outs);
  int add_layer_proc(layer_param& param, std::vector<std::pair<std::string, tensor_param>>&& ins,
                     std::vector<std::pair<std::string, tensor_param>>&& outs);
  GraphEdge* add_tensorarray_tensor(const std::string& name, tensor_param& param);
  GraphEdge* add_shape_const_layer(const std::string& name, const int* shape, int dims,
                                   DATA_TYPE_T dtype, const void* data, int flag);
  void insert_layer_between(GraphNode* inserted, GraphEdge* from, LayerSet& to_layers);
  GraphEdge* clone_coeff_to_layer(GraphEdge* tensor, GraphNode* layer);
  void set_current_layer_tag(const std::string& tag1, const std::string& tag2);
  void get_subnet_input_output_tensors(std::vector<GraphEdge*>& ins, std::vector<GraphEdge*>& outs);
  void get_subnet_input_output_tensors(const LayerSet& layers, std::vector<GraphEdge*>& ins,
                                       std::vector<GraphEdge*>& outs);
  void set_tensor_compare_ignored(GraphEdge* tensor);
  void set_layer_compare_ignored(GraphNode* layer);
  void set_tensor_compare_transposed(GraphEdge* tensor, const int* order, int order_len, bool flag);
  void disable_output(const char* name);
  bool is_disabled_output(int tensor_id) const;
  void set_enable_whitelist(bool on);
  void add_input(const char* name);

  // ---- rewrite rules and plug-ins
  void filter();
  void add_filter(int priority, int layer_type, filter_func_t rule, const char* name,
                  const char* doc);
  void disable_filter(int priority, int layer_type, const char* name);
  void load_filters(void* handle, const std::string& rules_symbol, const std::string& pre_symbol,
                    const std::string& post_symbol);
  void load_tpu_layers(void* handle);

  // ---- layers
  layer_type get_layer_type(int layer_id) const;
  layer_param& get_layer_param(int layer_id) const;
  std::vector<int> get_layer_input_tensors(int layer_id) const;
  std::vector<int> get_layer_output_tensors(int layer_id) const;
  // The same ids as the two above, written into the caller's vectors (their
  // storage is reused: no allocation once they are large enough).
  void get_layer_tensor_ids(int layer_id, std::vector<int>& ins, std::vector<int>& outs) const;
  std::vector<GraphEdge*> get_layer_input_edges(int layer_id) const;
  std::vector<GraphEdge*> get_layer_output_edges(int layer_id) const;
  bool is_layer_inplace_compute(int layer_id) const;
  bool is_layer_need_imm_buffer(int layer_id) const;
  DATA_TYPE_T get_layer_data_type(const GraphNode* node) const;
  bool is_fp32_layer(int layer_id) const;
  void set_layer_inplace(int layer_id, layer_param& param, DATA_TYPE_T dtype);
  bool can_layer_merge_relu(GraphNode* node, float limit) const;
  int get_layer_imm_size(const GraphNode* node, const int** shapes) const;
  int get_layer_imm_size(int layer_id, const int** shapes) const;
  bool is_share_mem_layer(int layer_id) const;
  bool layer_is_caxis_concat(int layer_id) const;
  bool is_fix8b_winograd_layer(int layer_id) const;
  bool have_concat_layer(const std::vector<int>& layer_ids) const;
  bool can_concat_be_local_layer(int layer_id) const;
  int get_taread_layer_source_tensor(int layer_id, int index) const;

  // ---- tensors
  TENSOR_TYPE_T get_tensor_type(int tensor_id) const;
  DATA_TYPE_T get_tensor_data_type(int tensor_id) const;
  const std::string& get_tensor_name(int tensor_id) const;
  tensor_param& get_tensor_param(int tensor_id) const;
  bool is_input_tensor(int tensor_id) const;
  bool is_const_tensor(int tensor_id) const;
  bool is_output_tensor(int tensor_id) const;
  bool is_cpu_tensor(int tensor_id) const;
  bool is_existed_coeff(const char* name) const;
  bool is_winograd_weight(int tensor_id) const;
  int get_tensor_sign(int tensor_id) const;
  int get_tensor_sign(const GraphEdge* tensor) const;
  int get_tensor_source_layer(int tensor_id) const;
  std::vector<int> get_tensor_dst_layers(int tensor_id) const;
  layer_type get_dst_layer_type(int tensor_id) const;
  int get_tensor_nums(int tensor_id) const;
  int get_tensor_channels(int tensor_id) const;
  int get_tensor_depth(int tensor_id, group_type_t group) const;
  int get_tensor_height(int tensor_id, group_type_t group) const;
  int get_tensor_width(int tensor_id, group_type_t group) const;
  int get_tensor_count(int tensor_id) const;
  int get_tensor_shape_size(int tensor_id) const;
  int get_tensor_dim(int tensor_id, int* shape, int dims, bool dynamic) const;
  int get_tensor_dim_dyn(int tensor_id, int* shape, int dims) const;
  void set_tensor_dim(int tensor_id, const int* shape, int dims, bool dynamic);
  void set_tensor_dim_dyn(int tensor_id, const int* shape, int dims);
  void set_tensor_elem_num_dyn(int tensor_id, int count);
  void set_tensor_type(int tensor_id, TENSOR_TYPE_T type);
  void set_tensor_data_type(int tensor_id, DATA_TYPE_T dtype);
  void set_tensor_host_mem(int tensor_id, const HostMem& mem);
  void graph_init_tensor_dyn_shape();
  int get_tensor_mem_size(const GraphEdge* tensor) const;
  qycompiler_mem_info* get_tensor_global_mem(int tensor_id) const;
  void set_tensor_global_mem(qycompiler_mem_info* mem, int tensor_id);
  float* get_tensor_gmem_ptr(int tensor_id) const;
  int get_tensor_global_store_mode(int tensor_id) const;
  void set_tensor_global_store_mode(int tensor_id, int mode);
  int get_st_by_concatway_flag(int tensor_id) const;
  int get_st_by_concatway_flag(const GraphEdge* tensor) const;
  void get_tensor_to_global_concat_info(int tensor_id, int& concat_out_id, int& c_offset) const;
  void set_tensor_slice(int tensor_id, int s0, int s1, int s2, int s3, int s4, int s5, int s6,
                        int s7);
  void set_hwslice_diff_flag(int tensor_id, int h_flag, int w_flag);
  void add_global_alloc_tensor(int tensor_id);
  bool is_tensor_alloc_global_mem(int tensor_id) const;

  // ---- names
  int get_tensor_id_by_name(const std::string& name) const;
  int try_to_get_tensor_id_by_name(const std::string& name) const;
  bool is_final_tensor_with_same_name(int tensor_id) const;

  // ---- layer groups
  bool tensor_from_out_of_group(const std::vector<int>& layer_ids, int tensor_id) const;
  bool tensor_point_out_of_group(const std::vector<int>& layer_ids, int tensor_id) const;
  void find_group_in_neuron_tensor(const std::vector<int>& layer_ids, std::vector<int>& out) const;
  void find_group_out_tensor(const std::vector<int>& layer_ids, std::vector<int>& out) const;

  // ---- whole net
  DATA_TYPE_T get_net_data_type() const;
  int get_net_batch_num() const;

  // ---- user tensors (name-based interface, unified-model front end)
  void get_user_tensor_info(const char* name, qy_user_tensor_t* out);
  void set_user_tensor_info(const char* name, const qy_user_tensor_t* in);
  void set_user_tensor_data(const char* name, const void* data);

  const std::map<std::string, io_dtype_info_t>& get_io_dtype_infos() const {
    return io_dtype_infos;
  }
  bool is_tensor_inference_pending() const { return tensor_inference_pending; }

  // ---- reference data of the net (qycompiler_net_graph_ref.cpp)
  // The tensor a reference key stands for ("<name>@qyreplace" is <name>'s
  // replacement; an output layer's own tensor "<name>@out" answers too),
  // or null when the net has none.
  GraphEdge* reference_tensor(const std::string& key) const;
  // With `pinned` and a release function set (set_ref_release), the
  // buffers of `ref` the result does not hold are handed back as soon as
  // they are read, but those in `pinned`.
  std::map<std::string, const void*> ref_data_fix(const std::map<std::string, const void*>& ref,
                                                  bool keep_ignored,
                                                  const std::set<const void*>* pinned = nullptr);
  std::map<std::string, const void*> add_reshape_ref_data(
      const std::map<std::string, const void*>& ref);
  // The element count of a reference given by its producer. ref_data_fix
  // refuses a tensor whose count differs; references without one are
  // compared as they are.
  void set_ref_elem_num(const std::string& name, int64_t elem_num) {
    ref_elem_nums[name] = elem_num;
  }
  // The reference of `name` is given in the layout `shape` (elements of
  // `dtype`), the tensor holding it in dimension order `order`: ref_data_fix
  // rearranges it only for a tensor it compares.
  void set_ref_layout(const std::string& name, const std::vector<int>& shape,
                      const std::vector<int>& order, DATA_TYPE_T dtype) {
    ref_layouts[name] = {shape, order, dtype};
  }
  // Called once with each buffer of a reference that ref_data_fix leaves
  // unread from then on (see there); until clear().
  using ref_release_t = void (*)(const void* data, void* context);
  void set_ref_release(ref_release_t release, void* context) {
    ref_release = release;
    ref_release_context = context;
  }

  // ---- unified-model export (qycompiler_net_graph_jmodel.cpp)
  void save_jmodel(const std::string& name, const std::map<std::string, const void*>& input_ref,
                   const std::map<std::string, const void*>& output_ref);

  // ---- layer flags, debug layers and regions (qycompiler_net_graph_flags.cpp)
  void set_layer_inplace_and_imm_buffer();
  void check_inplace();
  void set_last_cpulayer_use_max_as_th(bool* flags, int num);
  void add_cpu_debug_layers();
  int add_expand_dims_layer(const std::vector<std::pair<std::string, tensor_param>>& ins,
                            std::vector<std::pair<std::string, tensor_param>>& outs);
  int add_squeeze_layer(const std::vector<std::pair<std::string, tensor_param>>& ins,
                        const std::vector<std::pair<std::string, tensor_param>>& outs);
  void get_connected_layers(GraphNode* start, connect_func_t follow, LayerSet& layers,
                            TensorSet& tensors);

  // ---- graph pass pipeline (defined with the passes under src/optimizer and
  // src/graph; named here so that the class is declared once)
  void tensor_inference();
  bool layer_inference(int layer_id);
  void infer_tensor_array();
  void unique_tensor_names();
  void __tensor_inference();
  void convert_invalid_merge_to_identity();
  void __merge_inference();
  void __set_tensor_by_env();
  io_dtype_info_t& set_io_dtype(const char* name, DATA_TYPE_T io_dtype, float scale,
                                DATA_TYPE_T net_dtype);
  void __assign_io_dtype(GraphEdge* tensor, bool is_output);
  std::string __add_scale_dtype_convert(const io_dtype_info_t& info, const std::string& input,
                                        const std::string& output);
  GraphEdge* insert_host2device_layer_for_input(GraphEdge* tensor, GraphNode* consumer);
  GraphEdge* insert_host2device_layer_for_input(GraphEdge* tensor, int consumer_id);
  GraphEdge* insert_device2host_layer_for_input(GraphEdge* tensor, GraphNode* consumer);
  GraphEdge* insert_device2host_layer_for_input(GraphEdge* tensor, int consumer_id);
  GraphEdge* insert_coeff2neuron_for_input(GraphEdge* tensor, GraphNode* consumer);
  GraphEdge* insert_coeff2neuron_for_input(GraphEdge* tensor, int consumer_id);
  GraphNode* insert_host2device_layer_for_output(GraphEdge* tensor, bool swap);
  GraphNode* insert_device2host_layer_for_output(GraphEdge* tensor, int index, TENSOR_TYPE_T type);
  void insert_dtype_convert_layers();
  void optimize();
  void preprocess();
  void postprocess();
  void unique_shape_const_layers();
  void resolve_const_ops();
  void coeff_arrange_optimize();
  void expand_dim_op();
  void insert_expand_dim_op(LayerSet& layers, TensorSet& tensors);
  void reshape_1dim_op();
  void deploy_layers();
  void resolve_lut_op();
  void assign_dtypes();
  int export_entire_graph(std::string file, bool flag,
                          std::vector<std::shared_ptr<qycompiler_subnet>> subnets);

 public:
  // Members of the net, in declaration order. Later stages (the dynamic-run IR
  // writer, the reference-data fixing) read them directly.
  std::map<int, std::vector<int>> crop_shape_info;
  Graph* graph = nullptr;
  bool tensor_inference_pending = true;
  std::set<int> global_alloc_tensors;
  std::set<int> expand_dims_tensors;
  std::set<uint8_t*> ref_data_buffers;
  std::map<std::string, uint8_t*> named_ref_data;
  std::map<std::string, int64_t> ref_elem_nums;
  struct ref_layout_t {
    std::vector<int> shape;
    std::vector<int> order;
    DATA_TYPE_T dtype;
  };
  std::map<std::string, ref_layout_t> ref_layouts;
  ref_release_t ref_release = nullptr;
  void* ref_release_context = nullptr;
  std::map<std::string, io_dtype_info_t> io_dtype_infos;
  // Net inputs that a later layer writes over under their own name keep a
  // renamed tensor: renamed name -> the name the caller supplies data under.
  std::map<std::string, std::string> renamed_inputs;
  TensorSet extra_tensor_set;
  // Held through a pointer so that this header does not pull in the engine.
  std::unique_ptr<GraphFilterManager> filter_manager;

 private:
  const TPUInfo* chip_ = nullptr;

 public:
  // ---- declarations added by the graph pass pipeline
  bool __special_active_layer_deploy(GraphNode* layer);
  void insert_reshape_for_1dim_op(LayerSet& layers, TensorSet& tensors);

  // ---- end of the graph pass pipeline's declarations
};

}  // namespace qycompiler

#endif  // QYCOMPILER_NET_GRAPH_H_
