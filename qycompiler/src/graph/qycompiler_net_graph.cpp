// Construction, reset and the id-based queries and setters of the net graph.
#include "graph/qycompiler_net_graph.h"

#include <climits>

#include "graph/graph_filter.h"
#include "graph/qycompiler_layer.h"
#include "graph/qycompiler_tensor_factory.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// ---- lifetime

namespace {

// The per-type objects are made for the graph's chip (a graph made without
// one: the current description), so the chip is set before they are made.
void build_net_graph(NetGraph* net, const TPUInfo* chip) {
  qycompiler_layer::create_qycompiler_layers(net);
  qycompiler_tensor::create_qycompiler_tensors(net);
  net->tensor_inference_pending = true;
  net->graph = new Graph();
  if (chip != nullptr) net->graph->set_chip(chip);
  net->filter_manager->init_common_filters();
}

}  // namespace

NetGraph::NetGraph() : filter_manager(new GraphFilterManager()) { build_net_graph(this, nullptr); }

NetGraph::NetGraph(const TPUInfo& chip) : filter_manager(new GraphFilterManager()) {
  chip_ = &chip;
  build_net_graph(this, chip_);
}

const TPUInfo& NetGraph::chip() const { return chip_of(chip_); }

NetGraph::~NetGraph() {
  // The process-wide type objects this graph bound may still point at it.
  qycompiler_layer::unbind_graph(this);
  qycompiler_tensor::unbind_graph(this);
  // Buffers made by ref_data_fix belong to the facade until clear() or now.
  for (uint8_t* buf : ref_data_buffers) delete[] buf;
  delete graph;
}

void NetGraph::clear() {
  graph->clear();
  global_alloc_tensors.clear();
  expand_dims_tensors.clear();
  extra_tensor_set.clear();
  crop_shape_info.clear();
  for (uint8_t* buf : ref_data_buffers) delete[] buf;
  ref_data_buffers.clear();
  named_ref_data.clear();
  ref_elem_nums.clear();
  ref_layouts.clear();
  ref_release = nullptr;
  ref_release_context = nullptr;
  tensor_inference_pending = true;
}

void NetGraph::backend_init() {
  for (int type = 0; type <= LAYER_UNKNOWN; ++type) {
    qycompiler_layer::get_qycompiler_layer(type)->backend_init();
  }
}

// ---- per-type objects and names

std::shared_ptr<qycompiler_layer> NetGraph::get_qycompiler_layer(int layer_id) const {
  return qycompiler_layer::get_qycompiler_layer(get_layer_type(layer_id));
}

std::shared_ptr<qycompiler_tensor> NetGraph::get_qycompiler_tensor(int tensor_id) const {
  return qycompiler_tensor::get_qycompiler_tensor(get_tensor_type(tensor_id));
}

std::string NetGraph::get_layer_name(layer_type type) const {
  std::shared_ptr<qycompiler_layer> obj = qycompiler_layer::get_qycompiler_layer(type);
  if (obj == nullptr) return "UNKNOWN_LAYER";
  return obj->get_layer_name(LAYER_UNKNOWN);
}

// ---- the Graph

void NetGraph::show() const { graph->print(); }
void NetGraph::set_dynamic(bool d) { graph->set_dynamic(d); }
bool NetGraph::dynamic() const { return graph->dynamic(); }
LayerSet NetGraph::all_layers() const { return graph->all_layers(); }
GraphNode* NetGraph::get_layer_by_id(int id) const { return graph->get_layer_by_id(id); }
GraphEdge* NetGraph::get_tensor_by_id(int id) const { return graph->get_tensor_by_id(id); }
GraphEdge* NetGraph::get_tensor_by_name(const std::string& name) const {
  return graph->get_tensor_by_name(name);
}
int NetGraph::get_layer_max_id() const { return graph->get_layer_max_id(); }
int NetGraph::get_tensor_max_id() const { return graph->get_tensor_max_id(); }
const std::map<int, std::string>& NetGraph::get_layer_names() const {
  return graph->get_layer_names();
}

void NetGraph::add_layer_name(int layer_id, const char* name) {
  graph->add_layer_name(layer_id, std::string(name));
}

int NetGraph::add_layer_proc(layer_param& param,
                             const std::vector<std::pair<std::string, tensor_param>>& ins,
                             const std::vector<std::pair<std::string, tensor_param>>& outs) {
  return graph->add_layer(param, ins, outs)->get_id();
}

int NetGraph::add_layer_proc(layer_param& param,
                             std::vector<std::pair<std::string, tensor_param>>&& ins,
                             std::vector<std::pair<std::string, tensor_param>>&& outs) {
  return graph->add_layer(param, std::move(ins), std::move(outs))->get_id();
}

GraphEdge* NetGraph::add_tensorarray_tensor(const std::string& name, tensor_param& param) {
  return graph->add_tensor(name, param);
}

GraphEdge* NetGraph::add_shape_const_layer(const std::string& name, const int* shape, int dims,
                                           DATA_TYPE_T dtype, const void* data,
                                           int consumer_layer_id) {
  return graph->add_shape_const_layer(name, shape, dims, dtype, data, consumer_layer_id);
}

void NetGraph::insert_layer_between(GraphNode* inserted, GraphEdge* from, LayerSet& to_layers) {
  graph->insert_layer_between(inserted, from, to_layers);
}

GraphEdge* NetGraph::clone_coeff_to_layer(GraphEdge* tensor, GraphNode* layer) {
  return graph->clone_coeff_to_layer(tensor, layer);
}

void NetGraph::set_current_layer_tag(const std::string& tag1, const std::string& tag2) {
  graph->set_current_layer_tag(tag1, tag2);
}

void NetGraph::get_subnet_input_output_tensors(std::vector<GraphEdge*>& ins,
                                               std::vector<GraphEdge*>& outs) {
  graph->get_subnet_input_output_tensors(graph->all_layers(), ins, outs);
}

void NetGraph::get_subnet_input_output_tensors(const LayerSet& layers, std::vector<GraphEdge*>& ins,
                                               std::vector<GraphEdge*>& outs) {
  graph->get_subnet_input_output_tensors(layers, ins, outs);
}

void NetGraph::set_tensor_compare_ignored(GraphEdge* tensor) {
  graph->set_tensor_compare_ignored(tensor);
}

void NetGraph::set_layer_compare_ignored(GraphNode* layer) {
  graph->set_layer_compare_ignored(layer);
}

void NetGraph::set_tensor_compare_transposed(GraphEdge* tensor, const int* order, int order_len,
                                             bool flag) {
  graph->set_tensor_compare_transposed(tensor, order, order_len, flag);
}

void NetGraph::disable_output(const char* name) { graph->disable_output(name); }

bool NetGraph::is_disabled_output(int tensor_id) const {
  return graph->is_disabled_output(graph->must_get_tensor_by_id(tensor_id)->get_name());
}

void NetGraph::set_enable_whitelist(bool on) { graph->set_enable_whitelist(on); }
void NetGraph::add_input(const char* name) { graph->add_input(name); }

void NetGraph::load_tpu_layers(void* handle) {
  qycompiler_layer::get_qycompiler_layer(QYNET_TPU)->load_sub_layers(handle);
}

// ---- layers

layer_type NetGraph::get_layer_type(int layer_id) const {
  const GraphNode* l = graph->get_layer_by_id(layer_id);
  return l != nullptr ? l->get_type() : LAYER_UNKNOWN;
}

layer_param& NetGraph::get_layer_param(int layer_id) const {
  return graph->must_get_layer_by_id(layer_id)->param;
}

std::vector<int> NetGraph::get_layer_input_tensors(int layer_id) const {
  const auto& tensors = graph->must_get_layer_by_id(layer_id)->get_input_tensors();
  std::vector<int> ids;
  ids.reserve(tensors.size());
  for (const GraphEdge* t : tensors) ids.push_back(t->get_id());
  return ids;
}

std::vector<int> NetGraph::get_layer_output_tensors(int layer_id) const {
  const auto& tensors = graph->must_get_layer_by_id(layer_id)->get_output_tensors();
  std::vector<int> ids;
  ids.reserve(tensors.size());
  for (const GraphEdge* t : tensors) ids.push_back(t->get_id());
  return ids;
}

void NetGraph::get_layer_tensor_ids(int layer_id, std::vector<int>& ins,
                                    std::vector<int>& outs) const {
  const GraphNode* node = graph->must_get_layer_by_id(layer_id);
  const auto fill = [](const std::vector<GraphEdge*>& tensors, std::vector<int>& ids) {
    ids.resize(tensors.size());
    for (size_t i = 0; i < tensors.size(); ++i) ids[i] = tensors[i]->get_id();
  };
  fill(node->get_input_tensors(), ins);
  fill(node->get_output_tensors(), outs);
}

std::vector<GraphEdge*> NetGraph::get_layer_input_edges(int layer_id) const {
  return graph->must_get_layer_by_id(layer_id)->get_input_tensors();
}

std::vector<GraphEdge*> NetGraph::get_layer_output_edges(int layer_id) const {
  return graph->must_get_layer_by_id(layer_id)->get_output_tensors();
}

bool NetGraph::is_layer_inplace_compute(int layer_id) const {
  return graph->must_get_layer_by_id(layer_id)->is_inplace_compute();
}

bool NetGraph::is_layer_need_imm_buffer(int layer_id) const {
  return graph->must_get_layer_by_id(layer_id)->need_imm_buffer();
}

DATA_TYPE_T NetGraph::get_layer_data_type(const GraphNode* node) const {
  const std::vector<GraphEdge*>& ins = node->get_input_tensors();
  if (!ins.empty()) return ins[0]->get_data_type();
  const std::vector<GraphEdge*>& outs = node->get_output_tensors();
  QY_ASSERT(!outs.empty(), "layer_id=%d has neither inputs nor outputs", node->get_id());
  return outs[0]->get_data_type();
}

bool NetGraph::is_fp32_layer(int layer_id) const {
  return get_layer_data_type(graph->must_get_layer_by_id(layer_id)) == DTYPE_FP32;
}

void NetGraph::set_layer_inplace(int layer_id, layer_param& param, DATA_TYPE_T dtype) {
  param.inplace_flag =
      qycompiler_layer::get_qycompiler_layer(param.layer_type)->get_layer_inplace(layer_id, dtype)
          ? 1
          : 0;
}

bool NetGraph::can_layer_merge_relu(GraphNode* node, float limit) const {
  return node->can_merge_relu(limit);
}

int NetGraph::get_layer_imm_size(const GraphNode* node, const int** shapes) const {
  return node->get_imm_size(shapes);
}

int NetGraph::get_layer_imm_size(int layer_id, const int** shapes) const {
  const GraphNode* l = graph->get_layer_by_id(layer_id);
  return l != nullptr ? l->get_imm_size(shapes) : 0;
}

bool NetGraph::is_share_mem_layer(int layer_id) const {
  if (graph->get_layer_by_id(layer_id) == nullptr) return false;
  return get_qycompiler_layer(layer_id)->is_share_mem_layer(layer_id);
}

bool NetGraph::layer_is_caxis_concat(int layer_id) const {
  const GraphNode* l = graph->get_layer_by_id(layer_id);
  return l != nullptr && l->is(QYNET_CONCAT) &&
         l->get_param().layer_param_u.concat_param.concat_axis == 1;
}

bool NetGraph::is_fix8b_winograd_layer(int layer_id) const {
  const GraphNode* l = graph->get_layer_by_id(layer_id);
  if (l == nullptr || !l->is(QYNET_CONV) || l->get_input_tensors().empty()) return false;
  if (l->get_param().layer_param_u.conv_param.use_winograd <= 0) return false;
  const DATA_TYPE_T t = l->get_input_tensors()[0]->get_data_type();
  return t == DTYPE_INT8 || t == DTYPE_UINT8;
}

bool NetGraph::have_concat_layer(const std::vector<int>& layer_ids) const {
  for (int id : layer_ids) {
    const GraphNode* l = graph->get_layer_by_id(id);
    if (l != nullptr && l->is(QYNET_CONCAT)) return true;
  }
  return false;
}

// Elements of a tensor array: the value tensor, the newer value tensor (when
// a write replaced it) and the index pointers of the reads that reach it.
int NetGraph::get_taread_layer_source_tensor(int layer_id, int index) const {
  for (const GraphEdge* in : graph->must_get_layer_by_id(layer_id)->get_input_tensors()) {
    if (!in->is(QYNET_NEURON_ARRAY) || in->get_param().tensor_array_param == nullptr) continue;
    for (const tensor_and_state& e : in->get_param().tensor_array_param->tensors) {
      for (const void* p : e.readers) {
        if (p == nullptr || *static_cast<const int*>(p) != index) continue;
        const GraphEdge* t = e.source != nullptr ? e.source : e.tensor;
        return t != nullptr ? t->get_id() : -1;
      }
    }
  }
  return -1;
}

// ---- tensors

TENSOR_TYPE_T NetGraph::get_tensor_type(int tensor_id) const {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  return t != nullptr ? t->get_type() : QYNET_TENSOR_UNKNOWN;
}

DATA_TYPE_T NetGraph::get_tensor_data_type(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_data_type();
}

const std::string& NetGraph::get_tensor_name(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->name;
}

tensor_param& NetGraph::get_tensor_param(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->param;
}

bool NetGraph::is_input_tensor(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->is_input();
}

bool NetGraph::is_const_tensor(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->is_const();
}

bool NetGraph::is_output_tensor(int tensor_id) const {
  return graph->is_output_tensor(graph->must_get_tensor_by_id(tensor_id));
}

bool NetGraph::is_cpu_tensor(int tensor_id) const {
  const GraphEdge* t = graph->must_get_tensor_by_id(tensor_id);
  if (t->get_src_layer() != nullptr && t->get_src_layer()->is_cpu()) return true;
  for (const GraphNode* l : t->get_dst_layers()) {
    if (l->is_cpu()) return true;
  }
  return false;
}

bool NetGraph::is_existed_coeff(const char* name) const {
  const GraphEdge* t = graph->get_tensor_by_name(name);
  return t != nullptr && is_COEFF(t->get_type());
}

bool NetGraph::is_winograd_weight(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->is_winograd_weight();
}

int NetGraph::get_tensor_sign(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_sign();
}

int NetGraph::get_tensor_sign(const GraphEdge* tensor) const { return tensor->get_sign(); }

int NetGraph::get_tensor_source_layer(int tensor_id) const {
  const GraphNode* src = graph->must_get_tensor_by_id(tensor_id)->get_src_layer();
  return src != nullptr ? src->get_id() : -1;
}

std::vector<int> NetGraph::get_tensor_dst_layers(int tensor_id) const {
  std::vector<int> ids;
  for (const GraphNode* l : graph->must_get_tensor_by_id(tensor_id)->get_dst_layers()) {
    ids.push_back(l->get_id());
  }
  return ids;
}

layer_type NetGraph::get_dst_layer_type(int tensor_id) const {
  const std::vector<GraphNode*>& dst = graph->must_get_tensor_by_id(tensor_id)->get_dst_layers();
  return dst.empty() ? LAYER_UNKNOWN : dst[0]->get_type();
}

int NetGraph::get_tensor_nums(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_nums();
}

int NetGraph::get_tensor_channels(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_channels();
}

int NetGraph::get_tensor_depth(int tensor_id, group_type_t group) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_depth(group);
}

int NetGraph::get_tensor_height(int tensor_id, group_type_t group) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_height(group);
}

int NetGraph::get_tensor_width(int tensor_id, group_type_t group) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_width(group);
}

int NetGraph::get_tensor_count(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_elem_num();
}

int NetGraph::get_tensor_shape_size(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_shape_size();
}

int NetGraph::get_tensor_dim(int tensor_id, int* shape, int dims, bool dynamic) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_shape(shape, dims, dynamic);
}

int NetGraph::get_tensor_dim_dyn(int tensor_id, int* shape, int dims) const {
  return graph->must_get_tensor_by_id(tensor_id)->get_shape_dyn(shape, dims);
}

void NetGraph::set_tensor_dim(int tensor_id, const int* shape, int dims, bool dynamic) {
  graph->must_get_tensor_by_id(tensor_id)->set_shape(shape, dims, dynamic);
}

void NetGraph::set_tensor_dim_dyn(int tensor_id, const int* shape, int dims) {
  graph->must_get_tensor_by_id(tensor_id)->set_shape_dyn(shape, dims);
}

void NetGraph::set_tensor_elem_num_dyn(int tensor_id, int count) {
  graph->must_get_tensor_by_id(tensor_id)->param.elem_num_dyn = count;
}

void NetGraph::set_tensor_type(int tensor_id, TENSOR_TYPE_T type) {
  graph->must_get_tensor_by_id(tensor_id)->set_type(type);
}

void NetGraph::set_tensor_data_type(int tensor_id, DATA_TYPE_T dtype) {
  graph->must_get_tensor_by_id(tensor_id)->set_data_type(dtype);
}

void NetGraph::set_tensor_host_mem(int tensor_id, const HostMem& mem) {
  graph->must_get_tensor_by_id(tensor_id)->set_host_mem(mem);
}

void NetGraph::graph_init_tensor_dyn_shape() {
  graph->foreach_tensor_all([](GraphEdge* t) {
    for (int i = 0; i < 8; ++i) t->param.shape_dyn[i] = t->param.shape[i];
    t->param.elem_num_dyn = t->param.reshape_elem_num;
  });
}

// Unlike GraphEdge::get_mem_size, the batch is not rounded up for the 2N
// and 4N store modes.
int NetGraph::get_tensor_mem_size(const GraphEdge* tensor) const {
  int64_t elem_size = 1;
  switch (tensor->get_data_type()) {
    case DTYPE_FP32:
    case DTYPE_INT32:
    case DTYPE_UINT32:
      elem_size = 4;
      break;
    case DTYPE_FP16:
    case DTYPE_BFP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      elem_size = 2;
      break;
    default:
      break;
  }
  int64_t size = elem_size;
  const tensor_param& p = tensor->get_param();
  for (int i = 0; i < p.dims && i < 8; ++i) size *= p.shape[i];
  QY_ASSERT(size <= INT_MAX, "tensor_id=%d: %lld bytes do not fit an int", tensor->get_id(),
            static_cast<long long>(size));
  return static_cast<int>(size);
}

qycompiler_mem_info* NetGraph::get_tensor_global_mem(int tensor_id) const {
  return &graph->must_get_tensor_by_id(tensor_id)->param.global_mem;
}

void NetGraph::set_tensor_global_mem(qycompiler_mem_info* mem, int tensor_id) {
  graph->must_get_tensor_by_id(tensor_id)->param.global_mem = *mem;
}

float* NetGraph::get_tensor_gmem_ptr(int tensor_id) const {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  QYFunc* func = QYFunc::instance();
  // A tensor without a device block has no place in device memory: the
  // memory base would be another tensor's data.
  if (t == nullptr || func == nullptr || t->get_param().global_mem.address == 0) return nullptr;
  return reinterpret_cast<float*>(func->get_global_memaddr(t->get_param().global_mem));
}

int NetGraph::get_tensor_global_store_mode(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->param.global_store_mode;
}

void NetGraph::set_tensor_global_store_mode(int tensor_id, int mode) {
  graph->must_get_tensor_by_id(tensor_id)->param.global_store_mode = mode;
}

int NetGraph::get_st_by_concatway_flag(int tensor_id) const {
  return graph->must_get_tensor_by_id(tensor_id)->st_by_concatway();
}

int NetGraph::get_st_by_concatway_flag(const GraphEdge* tensor) const {
  return tensor->st_by_concatway();
}

void NetGraph::get_tensor_to_global_concat_info(int tensor_id, int& concat_out_id,
                                                int& c_offset) const {
  const GraphEdge* tensor = graph->must_get_tensor_by_id(tensor_id);
  QY_ASSERT(get_st_by_concatway_flag(tensor) == 1);
  const GraphNode* concat = graph->must_get_layer_by_id(tensor->get_param().concat_layer_id);
  for (const GraphEdge* in : concat->get_input_tensors()) {
    if (in == tensor) break;
    c_offset += in->get_channels();
  }
  QY_ASSERT(!concat->get_output_tensors().empty(), "concat layer_id=%d has no output",
            concat->get_id());
  concat_out_id = concat->get_output_tensors()[0]->get_id();
}

void NetGraph::set_tensor_slice(int tensor_id, int s0, int s1, int s2, int s3, int s4, int s5,
                                int s6, int s7) {
  tensor_param& p = graph->must_get_tensor_by_id(tensor_id)->param;
  p.n_idx = s0;
  p.n_slice = s1;
  p.d_idx = s2;
  p.d_slice = s3;
  p.h_idx = s4;
  p.h_slice = s5;
  p.w_idx = s6;
  p.w_slice = s7;
}

void NetGraph::set_hwslice_diff_flag(int tensor_id, int h_flag, int w_flag) {
  tensor_param& p = graph->must_get_tensor_by_id(tensor_id)->param;
  p.h_slice_diff = h_flag;
  p.w_slice_diff = w_flag;
}

void NetGraph::add_global_alloc_tensor(int tensor_id) { global_alloc_tensors.insert(tensor_id); }

bool NetGraph::is_tensor_alloc_global_mem(int tensor_id) const {
  return global_alloc_tensors.count(tensor_id) != 0;
}

// ---- names

int NetGraph::get_tensor_id_by_name(const std::string& name) const {
  const GraphEdge* t = graph->get_tensor_by_name(name);
  if (t == nullptr) {
    QYLOG(0) << "cannot get tensor id of tensor name " << name;
    return -1;
  }
  return t->get_id();
}

int NetGraph::try_to_get_tensor_id_by_name(const std::string& name) const {
  const GraphEdge* t = graph->get_tensor_by_name(name);
  return t != nullptr ? t->get_id() : -1;
}

bool NetGraph::is_final_tensor_with_same_name(int tensor_id) const {
  const GraphEdge* t = graph->must_get_tensor_by_id(tensor_id);
  return graph->get_tensor_by_name(t->get_name()) == t;
}

// ---- whole net

namespace {

GraphEdge* first_data_tensor(const Graph* graph) {
  return graph->find_tensor(
      [](GraphEdge* t) { return is_NEURON(t->get_type()) && t->get_shape_size() > 0; });
}

}  // namespace

DATA_TYPE_T NetGraph::get_net_data_type() const {
  const GraphEdge* data_tensor = first_data_tensor(graph);
  QY_ASSERT(data_tensor, "There should be at least a neuron!");
  return data_tensor->get_data_type();
}

int NetGraph::get_net_batch_num() const {
  const GraphEdge* data_tensor = first_data_tensor(graph);
  QY_ASSERT(data_tensor, "There should be at least a neuron!");
  return data_tensor->get_nums();
}

// ---- user tensors

void NetGraph::get_user_tensor_info(const char* name, qy_user_tensor_t* out) {
  if (tensor_inference_pending) tensor_inference();
  GraphEdge* t = graph->get_tensor_by_name(name);
  QY_ASSERT(t != nullptr, "tensor '%s' not existed!", name);
  out->shape = t->param.shape;
  out->dims = t->param.dims;
  out->data_type = t->param.data_type;
  out->tensor_type = t->param.tensor_type;
}

void NetGraph::set_user_tensor_info(const char* name, const qy_user_tensor_t* in) {
  GraphEdge* t = graph->get_tensor_by_name(name);
  if (t == nullptr) {
    LOG(WARNING) << "tensor '" << name << "' not existed!";
    return;
  }
  QY_ASSERT(in->dims <= 0 || in->shape != nullptr, "tensor '%s': %d dims without a shape", name,
            in->dims);
  t->set_type(static_cast<TENSOR_TYPE_T>(in->tensor_type));
  t->set_shape(in->shape, in->dims, false);
  t->set_data_type(static_cast<DATA_TYPE_T>(in->data_type));
  tensor_inference_pending = true;
}

void NetGraph::set_user_tensor_data(const char* name, const void* data) {
  GraphEdge* t = graph->get_tensor_by_name(name);
  if (t == nullptr) {
    LOG(WARNING) << "tensor '" << name << "' not existed!";
    return;
  }
  QY_ASSERT(t->is_valid(), "tensor is not valid,tensor name:%s", name);
  t->param.host_mem.raw_assign(data, t->get_elem_num(), t->get_data_type());
}

}  // namespace qycompiler
