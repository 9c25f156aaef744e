// Tensor records of the graph, and the graph itself. The records are plain
// value types: the network-building interface fills them, the graph copies
// them into its tensors and layers, and the outside general-layer kernels
// read `tensor_param` and `layer_param` (qycompiler_layer_params.h) in these
// byte layouts.
#ifndef QYCOMPILER_GRAPH_BASICS_H_
#define QYCOMPILER_GRAPH_BASICS_H_

#include "qycompiler_export.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/qycompiler_layer_params.h"
#include "layers/qycompiler_cpu_layer_type.h"
#include "layers/qycompiler_layer_type.h"
#include "qycompiler_core.h"

namespace qycompiler {

class GraphEdge;
struct const_tensor_t;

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
struct QYCOMPILER_API tensor_param {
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

// A copy of every field of `param` but its host data, which the copy does
// not hold (copying the record would copy the values too); `param` is as it
// was when this returns.
tensor_param tensor_param_without_host_data(tensor_param& param);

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


// ---------------------------------------------------------------------------
// The graph: tensors (GraphEdge) and layers (GraphNode) linked as producers
// and consumers, owned by one Graph. Ids come from two process-wide counters
// that only Graph::clear resets; ascending id is the order of every walk.

class GraphNode;
class qycompiler_subnet;
class TPUInfo;

// Ordering of every set of graph objects: ascending id, a null pointer
// before every object. A strict weak order: were null equivalent to every
// object, erase(nullptr) would empty the set.
template <typename T>
struct IdCompare {
  bool operator()(const T* a, const T* b) const {
    if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
    return a->get_id() < b->get_id();
  }
};

using LayerSet = std::set<GraphNode*, IdCompare<GraphNode>>;
using TensorSet = std::set<GraphEdge*, IdCompare<GraphEdge>>;

class Graph;

// A tensor's name. Every assignment, and so every swap of two names, reaches
// the graph that owns the tensor, which keeps its index by name in step.
// A copy is a plain name of no tensor.
class QYCOMPILER_API edge_name : public std::string {
 public:
  edge_name(GraphEdge* edge, const std::string& s) : std::string(s), edge_(edge) {}
  // A literal beside a name (`c ? "?" : t->name`) becomes a plain name.
  edge_name(const char* s) : std::string(s) {}  // NOLINT(runtime/explicit)
  // Moves copy: a tensor's name is never left empty behind the graph's back
  // (std::swap of two names moves through a temporary).
  edge_name(const edge_name& o) : std::string(o) {}
  edge_name(edge_name&& o) : std::string(o) {}
  edge_name& operator=(const edge_name& o) { return assign_name(o.str()); }
  edge_name& operator=(edge_name&& o) { return assign_name(o.str()); }
  edge_name& operator=(const std::string& s) { return assign_name(s); }
  edge_name& operator=(std::string&& s) { return assign_name(std::move(s)); }
  edge_name& operator=(const char* s) { return assign_name(std::string(s)); }
  edge_name& operator+=(const std::string& s) { return assign_name(str() + s); }

  const std::string& str() const { return *this; }

 private:
  edge_name& assign_name(std::string s);
  GraphEdge* edge_ = nullptr;
};

// One tensor.
class QYCOMPILER_API GraphEdge {
 public:
  GraphEdge(const std::string& name, tensor_param param);
  GraphEdge(const GraphEdge&) = delete;
  GraphEdge& operator=(const GraphEdge&) = delete;

  int get_id() const { return id; }
  std::string get_name() const { return name; }
  void set_name(const std::string& n) { name = n; }
  const tensor_param& get_param() const { return param; }
  GraphNode* get_src_layer() const { return in; }
  const std::vector<GraphNode*>& get_dst_layers() const { return outs; }
  TENSOR_TYPE_T get_type() const { return param.tensor_type; }
  void set_type(TENSOR_TYPE_T t) { param.tensor_type = t; }
  DATA_TYPE_T get_data_type() const { return param.data_type; }
  void set_data_type(DATA_TYPE_T t) { param.data_type = t; }
  bool is(TENSOR_TYPE_T t) const { return param.tensor_type == t; }
  bool is(DATA_TYPE_T t) const { return param.data_type == t; }
  int get_shape_size() const { return param.dims; }
  int get_nums() const { return param.N(); }
  int get_channels() const { return param.C(); }
  int get_height(group_type_t g = GROUP_NORMAL) const { return param.H(g); }
  int get_width(group_type_t g = GROUP_NORMAL) const { return param.W(g); }
  int get_depth(group_type_t g = GROUP_NORMAL) const { return param.D(g); }
  void set_host_mem(const HostMem& mem) { param.host_mem = mem; }
  bool has_host_data() const { return param.host_mem.size() != 0; }
  void set_global_mem(const qycompiler_mem_info* mem);
  int st_by_concatway() const { return param.st_by_concatway_flag; }
  // The chip of the graph that made this tensor.
  const TPUInfo& chip() const;

  // An n-dimensional view of the static (dyn false) or dynamic shape:
  // surplus dimensions fold into the last one, missing ones are 1. n below 1
  // means dims. Returns n.
  int get_shape(int* out, int n, bool dyn = false) const;
  int get_dim(int* out, int n, bool dyn = false) const { return get_shape(out, n, dyn); }
  int get_shape_dyn(int* out, int n) const { return get_shape(out, n, true); }
  // At most 7 dimensions; a negative dims only marks the shape unknown.
  void set_shape(const int* s, int dims, bool dyn = false);
  void set_shape_dyn(const int* s, int dims) { set_shape(s, dims, true); }
  // Product of the static shape (1 for dims 0 or less); must fit an int.
  int get_elem_num() const;
  // Bytes in device memory, batch rounded up for the 2N/4N store modes.
  int64_t get_mem_size() const;
  bool is_same_shape(const int* s, int n) const;
  int get_sign() const;
  void set_sign(int sign);

  bool is_neuron() const;
  bool is_coeff() const;
  bool is_const() const;
  bool can_be_net_input() const { return !is_const(); }
  bool can_be_net_output() const { return !is_const(); }
  bool is_input() const { return can_be_net_input() && in == nullptr; }
  bool is_output() const;
  bool is_valid() const;
  bool is_winograd_weight() const;

  void* alloc_host_data();
  void* get_hostmem_addr(bool host) const { return host ? param.host_mem.data() : nullptr; }
  void* bool_ptr() const { return get_hostmem_addr(true); }
  void mem_copyto(void* dst) const;
  void convert_to(DATA_TYPE_T dtype);

  uint64_t get_globalmem_addr(uint64_t* size) const;
  void* get_globalmem_ptr() const;

  void print(std::stringstream& ss, const char* suffix) const;
  void dump_data(const char* name, bool binary) const;

  static int next_id;

  int id;
  edge_name name;
  tensor_param param;
  GraphNode* in = nullptr;       // producer; null for net inputs and constants
  std::vector<GraphNode*> outs;  // consumers, each once, in link order

 private:
  friend class Graph;
  friend class edge_name;
  Graph* owner_ = nullptr;  // the graph that made it, told of renames
};

// One layer. Per-type questions go to the shared layer object of the
// layer's current kind; nothing per-type is stored here.
class QYCOMPILER_API GraphNode {
 public:
  GraphNode();
  ~GraphNode();
  GraphNode(const GraphNode&) = delete;
  GraphNode& operator=(const GraphNode&) = delete;

  int get_id() const { return id; }
  layer_type get_type() const { return param.layer_type; }
  const layer_param& get_param() const { return param; }
  const std::vector<GraphEdge*>& get_input_tensors() const { return ins; }
  const std::vector<GraphEdge*>& get_output_tensors() const { return outs; }
  bool is(layer_type t) const { return param.layer_type == t; }
  bool is_cpu() const { return is(QYNET_CPU); }
  bool is(CPU_LAYER_TYPE_T op) const {
    return is_cpu() && param.layer_param_u.cpu_param.op_type == op;
  }
  CPU_LAYER_TYPE_T cpu_type() const;
  bool is_c_axis_concat() const {
    return is(QYNET_CONCAT) && param.layer_param_u.concat_param.concat_axis == 1;
  }
  bool is_inplace_compute() const { return param.inplace_flag != 0; }
  // The chip of the graph that made this layer.
  const TPUInfo& chip() const;
  bool need_imm_buffer() const { return param.imm_buffer_flag != 0; }

  // Display name: the class's name without "QYNET_", then its specific op.
  std::string get_name() const;
  std::string get_specific_op() const;
  int get_imm_size(const int** input_slice_shapes) const;
  bool can_merge_relu(float upper_limit) const;
  bool can_merge_mulshift() const;
  bool can_reorder() const;
  bool is_reshape() const;
  bool output_shape_dynamic() const;
  bool must_dynamic_run() const;
  bool local_input_from_l2mem(int i) const;
  bool assign_dtype(DATA_TYPE_T dtype, const std::map<std::string, DATA_TYPE_T>& dtypes);
  bool shape_infer();
  bool can_be_local() const;

  void add_input(GraphEdge* t, int pos = -1);
  void add_output(GraphEdge* t, int pos = -1);
  void replace_input(GraphEdge* old_in, GraphEdge* new_in);
  GraphEdge* replace_output(GraphEdge* old_out, GraphEdge* new_out);
  GraphEdge* remove_input(GraphEdge* t);
  GraphEdge* remove_input(int i);
  GraphEdge* remove_output(GraphEdge* t);
  GraphEdge* remove_output(int i);
  void swap_io_name();

  // The layer keeps its own copy of the CPU parameter bytes; release them
  // through set_cpu_param(nullptr, 0), never by hand.
  void set_cpu_param(const void* bytes, int len);
  template <typename T>
  void set_cpu_param(const T& record) {
    set_cpu_param(&record, static_cast<int>(sizeof(T)));
  }
  template <typename T>
  void to_cpu_layer(CPU_LAYER_TYPE_T op, T& record) {
    become_cpu_layer(op);
    set_cpu_param<T>(record);
  }
  template <typename T>
  T* cpu_param(int* size) const {
    const cpu_layer_param& cp = param.layer_param_u.cpu_param;
    if (size != nullptr) *size = cp.param_size;
    if (cp.param_size != static_cast<int>(sizeof(T))) cpu_param_size_mismatch();
    return static_cast<T*>(cp.param);
  }

  void print(int up, int down) const;
  void __print() const;
  void dump_global_data(const std::map<std::string, const void*>& refs, bool binary) const;

  static int next_id;

  int id;
  std::string name;
  layer_param param;
  std::vector<GraphEdge*> ins;
  std::vector<GraphEdge*> outs;
  std::string tag1;
  std::string tag2;

 private:
  friend class Graph;
  void become_cpu_layer(CPU_LAYER_TYPE_T op);
  // Replaces a copied record's CPU bytes by this layer's own copy.
  void own_cpu_param();
  [[noreturn]] static void cpu_param_size_mismatch();
  void* owned_cpu_param_ = nullptr;  // the bytes this layer allocated
  const Graph* owner_ = nullptr;     // the graph that made it
};

// Input and output tensors ordered by a list of names (Graph::add_input,
// add_output), the rest after them in their own order.
std::vector<GraphEdge*> sort_tensor_by_names(const std::vector<GraphEdge*>& tensors,
                                             std::vector<std::string> names);

// The network of one compilation: owns every layer and tensor.
class QYCOMPILER_API Graph {
 public:
  Graph();
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  void set_dynamic(bool d) { dynamic_ = d; }
  bool dynamic() const { return dynamic_; }
  // The chip the graph is compiled for: its net graph's (set when the net
  // graph makes it); a graph made on its own answers with the current
  // description.
  void set_chip(const TPUInfo* chip) { chip_ = chip; }
  const TPUInfo& chip() const;
  void set_current_layer_tag(const std::string& tag1, const std::string& tag2);
  void clear();

  // ---- creation, release and look-up ----
  GraphNode* create_node(const layer_param& param);
  GraphEdge* create_edge(const std::string& name, tensor_param param);
  GraphEdge* add_tensor(const std::string& name, const tensor_param& param) {
    return create_edge(name, param);
  }
  void release_node(GraphNode*& node);
  void release_edge(GraphEdge*& edge);

  const std::map<int, GraphNode*>& get_layers() const { return layers; }
  const std::map<int, GraphEdge*>& get_tensors() const { return tensors; }
  GraphNode* get_layer_by_id(int id) const;
  GraphEdge* get_tensor_by_id(int id) const;
  GraphNode* must_get_layer_by_id(int id) const;
  GraphEdge* must_get_tensor_by_id(int id) const;
  GraphEdge* get_tensor_by_name(const std::string& name) const;
  int layer_num() const { return static_cast<int>(layers.size()); }
  int tensor_num() const { return static_cast<int>(tensors.size()); }
  int get_layer_max_id() const { return GraphNode::next_id; }
  int get_tensor_max_id() const { return GraphEdge::next_id; }
  LayerSet all_layers() const;
  TensorSet all_tensors() const;
  void add_layer_name(int layer_id, const std::string& name) { layer_names[layer_id] = name; }
  // A layer name given to a builder of the flat interface, which names the
  // layer's coefficients after it: false when an earlier builder took it.
  bool claim_builder_layer_name(const std::string& name) {
    return builder_layer_names.insert(name).second;
  }
  const std::map<int, std::string>& get_layer_names() const { return layer_names; }
  std::map<std::string, std::pair<std::vector<int>, std::vector<int>>>&
  get_transposed_compare_info() {
    return transposed_compare_info;
  }

  // ---- walks ----
  void foreach_layer(std::function<bool(GraphNode*)> fn, bool reverse = false) const;
  void foreach_tensor(std::function<bool(GraphEdge*)> fn, bool reverse = false) const;
  void foreach_layer_all(std::function<void(GraphNode*)> fn, bool reverse = false) const;
  void foreach_tensor_all(std::function<void(GraphEdge*)> fn, bool reverse = false) const;
  GraphNode* find_layer(std::function<bool(GraphNode*)> pred, bool reverse = false) const;
  GraphEdge* find_tensor(std::function<bool(GraphEdge*)> pred, bool reverse = false) const;
  void foreach_layer_by_dataflow(std::function<void(GraphNode*)> fn) const;
  // Consumes the set.
  void foreach_layer_by_dataflow(LayerSet& layer_set, std::function<void(GraphNode*)> fn) const;

  // ---- net inputs and outputs ----
  void get_subnet_input_output_tensors(std::vector<GraphEdge*>& ins,
                                       std::vector<GraphEdge*>& outs) const;
  // In the order of the net's input and output names, unless
  // `in_name_order` is false (a net as built, before the passes remove the
  // tensors that share a name, is read in its layers' order).
  void get_subnet_input_output_tensors(const LayerSet& layer_set, std::vector<GraphEdge*>& ins,
                                       std::vector<GraphEdge*>& outs,
                                       bool in_name_order = true) const;
  bool is_output_tensor(const GraphEdge* t) const;
  void add_input(const std::string& name);
  void add_output(const std::string& name);
  void disable_output(const std::string& name) { output_blacklist.insert(name); }
  bool is_disabled_output(const std::string& name) const {
    return output_blacklist.count(name) != 0;
  }
  void set_enable_whitelist(bool on) { enable_whitelist = on; }
  bool whitelist_enabled() const { return enable_whitelist; }
  bool is_whitelist_output(const std::string& name) const {
    return enable_whitelist && output_whitelist.count(name) != 0;
  }
  std::set<std::string>& get_output_whitelist() { return output_whitelist; }
  // Outputs the net was built with: they stay outputs of the model when
  // they fold to constants (the passes keep the layer that writes them).
  void keep_output(const std::string& name) { kept_outputs.insert(name); }
  bool is_kept_output(const std::string& name) const { return kept_outputs.count(name) != 0; }
  // A kept output that is a constant after the passes gets a
  // coefficient-to-neuron layer that writes it from a coefficient of its
  // values; false when the graph has no tensor of that name or the
  // constant holds no values.
  bool write_constant_output(const std::string& name);
  std::set<std::string>& get_output_blacklist() { return output_blacklist; }

  void print() const;
  void export_dot(const std::string& path) const;

  // ---- editing ----
  GraphNode* add_layer(layer_param& param,
                       const std::vector<std::pair<std::string, tensor_param>>& ins,
                       const std::vector<std::pair<std::string, tensor_param>>& outs);
  // The same, moving each new tensor's description (host data included) in.
  GraphNode* add_layer(layer_param& param, std::vector<std::pair<std::string, tensor_param>>&& ins,
                       std::vector<std::pair<std::string, tensor_param>>&& outs);
  GraphNode* add_layer(layer_param& param, const std::vector<GraphEdge*>& ins,
                       const std::vector<GraphEdge*>& outs);
  void insert_layer_between(GraphNode* inserted_layer, GraphEdge* from_tensor,
                            const LayerSet& to_layers);
  // A ReLU the layer carries goes into its producer; false (nothing done)
  // where the producer cannot take it, unless the caller has taken the
  // layer's function over (relu_absorbed).
  bool delete_layer_with_ins(GraphNode* layer, bool relu_absorbed = false);
  bool delete_layer_with_outs(GraphNode* layer);
  bool delete_layer_with_inout(GraphNode* layer);
  bool merge_layer_to_pre(GraphNode* pre, GraphNode* layer);
  void propagate_relu_val(GraphNode* pre, const GraphNode* relu_layer);
  GraphNode* copy_layer(GraphNode* layer, int index);
  LayerSet copy_layers(LayerSet layer_set);
  GraphEdge* clone_coeff_to_layer(GraphEdge* tensor, GraphNode* layer);
  void remove_disabled_outputs();

  void set_tensor_compare_ignored(GraphEdge* tensor);
  void set_layer_compare_ignored(GraphNode* layer);
  bool is_tensor_compare_ignored(int id) const { return compare_ignored_tensors.count(id) != 0; }
  void set_tensor_compare_transposed(GraphEdge* tensor, const int* order, int order_len,
                                     bool shape_is_raw);
  void remove_tensor_compare_transposed(GraphEdge* tensor);
  uint8_t* add_extra_ref(const std::string& tensor_name, unsigned size,
                         std::function<void(uint8_t*)> fill);
  const std::map<std::string, uint8_t*>& get_extra_ref_data() const { return extra_ref_data; }

  // ---- helper layers and constant folding ----
  std::string add_active_layer(const std::string& input, int active_type,
                               const std::string& output);
  std::string add_eltwise_select_layer(const std::string& cond, const std::string& sel0,
                                       const std::string& sel1, const std::string& output);
  std::string add_const_binary_layer(const std::string& input, int binary_op, float b_value,
                                     int inversed, const std::string& output);
  std::string add_eltwise_binary_layer(const std::string& input0, int binary_op,
                                       const std::string& input1, const std::string& output);
  std::string add_dtype_convert_layer(const std::string& input, DATA_TYPE_T dtype,
                                      ROUND_MODE_T round_mode, const std::string& output);
  std::string add_dtype_convert_layer(const std::string& input, DATA_TYPE_T dtype,
                                      const std::string& output) {
    return add_dtype_convert_layer(input, dtype, ROUND_INF, output);
  }
  std::string add_arg_layer(const std::string& input, int method, int axis, int is_index_int32,
                            const std::string& output);
  GraphNode* __add_empty_layer(std::vector<std::string> in_names,
                               std::vector<std::string> out_names, layer_param& param);
  GraphEdge* add_shape_const_layer(const std::string& name, const int* shape, int dims,
                                   DATA_TYPE_T dtype, const void* data, int consumer_layer_id);
  bool try_to_make_shape_const_layer(GraphNode* layer);
  bool constant_fold();

  // Renames coefficient inputs reused with another shape; never reset.
  static int coeff_count;

 private:
  std::map<int, GraphNode*> layers;
  std::map<int, GraphEdge*> tensors;
  // Ids of the tensors of each name: the builders look tensors up by name
  // once per added layer, which a scan would make quadratic.
  std::unordered_map<std::string, std::set<int>> tensor_ids_by_name;
  friend class edge_name;
  void rename_tensor(GraphEdge* edge, const std::string& old_name);
  // The same entries by id: the group search looks ids up millions of times.
  std::vector<GraphNode*> layer_at;
  std::vector<GraphEdge*> tensor_at;
  bool dynamic_ = false;
  const TPUInfo* chip_ = nullptr;
  std::map<int, std::string> layer_names;
  std::set<std::string> builder_layer_names;
  std::set<std::string> output_blacklist;
  bool enable_whitelist = false;
  std::set<std::string> output_whitelist;
  std::set<std::string> kept_outputs;
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
  std::set<int> compare_ignored_tensors;
  std::map<std::string, std::pair<std::vector<int>, std::vector<int>>> transposed_compare_info;
  std::map<std::string, uint8_t*> extra_ref_data;
  std::string current_tag1;
  std::string current_tag2;
};

// A switch output that no layer reads ends an unused branch: not a net output.
bool is_switch_end_tensor(const Graph* graph, const GraphEdge* t);

}  // namespace qycompiler

#endif  // QYCOMPILER_GRAPH_BASICS_H_
