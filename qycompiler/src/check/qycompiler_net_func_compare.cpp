// Result comparison of a compilation with reference data: tensors read back
// from the C model's global and local memory against the framework's values.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "check/check_values.h"
#include "check/deviation.h"
#include "check/expect/expect.h"
#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/layer_label.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/graph/graph_dtype.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "check/result_check_mutation.h"
#include "qyfunc/result_check_tally.h"
#include "check/result_int_rule.h"
#include "result_cmp_rule.h"
#include "graph/qycompiler_tensor_factory.h"
#include "tpu_numeric.h"
#include "qycpu_params.h"

namespace qycompiler {

GraphNode* producer_of(NetGraph* graph, int tensor_id) {
  const int id = graph->get_tensor_source_layer(tensor_id);
  return id >= 0 ? graph->get_layer_by_id(id) : nullptr;
}

GraphNode* producer_of(const GraphEdge* t) { return t != nullptr ? t->get_src_layer() : nullptr; }

void end_failed_check(NetGraph* graph, int tensor_id, const GraphNode* layer, const char* where) {
  // The line above the end is what a reader of a failed run's tail sees
  // first: it says where, not only that something failed.
  const std::string label = layer != nullptr ? layer_label(graph, layer) : "no layer (a net input)";
  QY_ASSERT(
      0, "result check failed in %s: tensor '%s' (tensor_id=%d) differs from its reference in %s",
      label.c_str(), graph->get_tensor_name(tensor_id).c_str(), tensor_id, where);
  std::abort();  // not reached: the assertion ends the process
}

// Terms summed into each output element: the weights per output channel of
// a layer with a coefficient input, the inner length of a product, or input
// elements per output element of a reduction; 1 for element-wise kinds.
int64_t reduction_length(const GraphNode* layer) {
  if (layer == nullptr || layer->ins.empty() || layer->outs.empty()) return 1;
  const int64_t out = std::max(layer->outs[0]->get_elem_num(), 1);
  const int64_t in0 = std::max(layer->ins[0]->get_elem_num(), 1);
  switch (layer->get_type()) {
    case QYNET_CONV:
    case QYNET_CONV3D:
    case QYNET_DECONV:
    case QYNET_DECONV3D:
    case QYNET_DEFORM_CONV:
    case QYNET_FC:
    case QYNET_CONV3D_ADD: {
      const GraphEdge* w = layer->ins.size() > 1 ? layer->ins[1] : nullptr;
      int shape[4] = {1, 1, 1, 1};
      layer->outs[0]->get_shape(shape, 4);
      const int64_t oc = std::max(shape[1], 1);
      if (w != nullptr) return std::max<int64_t>(w->get_elem_num() / oc, 1);
      return std::max<int64_t>(in0 / std::max<int64_t>(out / oc, 1), 1);
    }
    case QYNET_BATCH_MATMUL: {
      const int64_t in1 = layer->ins.size() > 1 ? std::max(layer->ins[1]->get_elem_num(), 1) : 1;
      return std::max<int64_t>(static_cast<int64_t>(std::sqrt(double(in0) * double(in1) / out)), 1);
    }
    default:
      return std::max<int64_t>(in0 / out, 1);
  }
}

// Bytes per element as the chip stores it.
int elem_size(DATA_TYPE_T t) { return TPUInfo::get_data_byte_size(t); }

const half_code_values& half_code_table() {
  static const std::vector<float> fp16 = [] {
    std::vector<float> v(65536);
    for (uint32_t c = 0; c < 65536; ++c)
      v[c] = tpu::fp16_to_fp32(tpu::fp16{static_cast<uint16_t>(c)}).fval;
    return v;
  }();
  static const std::vector<float> bf16 = [] {
    std::vector<float> v(65536);
    for (uint32_t c = 0; c < 65536; ++c)
      v[c] = tpu::bf16_to_fp32(tpu::bf16{static_cast<uint16_t>(c)}).fval;
    return v;
  }();
  static const half_code_values table{fp16.data(), bf16.data()};
  return table;
}

// Elements [first, first + count) of `p` as element_at reads them; a 16-bit
// type through a table of element_at's values of every code, built once.
void elements_at(const void* p, DATA_TYPE_T t, int64_t first, int64_t count, double* out) {
  if (t != DTYPE_FP16 && t != DTYPE_BFP16) {
    for (int64_t i = 0; i < count; ++i) out[i] = element_at(p, t, first + i);
    return;
  }
  auto table_of = [](DATA_TYPE_T type) {
    std::vector<double> v(65536);
    for (uint32_t c = 0; c < 65536; ++c) {
      const uint16_t code = static_cast<uint16_t>(c);
      v[c] = element_at(&code, type, 0);
    }
    return v;
  };
  static const std::vector<double> fp16 = table_of(DTYPE_FP16), bf16 = table_of(DTYPE_BFP16);
  const double* table = t == DTYPE_FP16 ? fp16.data() : bf16.data();
  const uint16_t* codes = static_cast<const uint16_t*>(p) + first;
  for (int64_t i = 0; i < count; ++i) out[i] = table[codes[i]];
}

global_view global_view_of(NetGraph* graph, int tensor_id) {
  GraphEdge* tensor = graph->get_tensor_by_id(tensor_id);
  QY_ASSERT(tensor != nullptr, "tensor_id=%d does not exist", tensor_id);
  global_view v;
  int shape[4] = {1, 1, 1, 1};
  graph->get_tensor_dim_dyn(tensor_id, shape, 4);
  v.N = shape[0], v.C = shape[1], v.H = shape[2], v.W = shape[3];
  v.store_id = tensor_id;
  int64_t c_off = 0;
  int S = v.C;
  if (tensor->param.st_by_concatway_flag == 1) {
    GraphNode* concat = graph->get_layer_by_id(tensor->param.concat_layer_id);
    QY_ASSERT(concat != nullptr && !concat->outs.empty(), "tensor_id=%d: no concat layer %d",
              tensor_id, tensor->param.concat_layer_id);
    v.store_id = concat->outs[0]->get_id();
    int out_shape[4] = {1, 1, 1, 1};
    graph->get_tensor_dim_dyn(v.store_id, out_shape, 4);
    S = out_shape[1];
    for (GraphEdge* in : concat->ins) {
      if (in == tensor) break;
      int s[4] = {1, 1, 1, 1};
      in->get_shape_dyn(s, 4);
      c_off += s[1];
    }
  }
  const tensor_param& sp = graph->get_tensor_param(v.store_id);
  const DATA_TYPE_T dtype = tensor->param.data_type;
  v.mem = graph->get_tensor_global_mem(v.store_id);
  QY_ASSERT(v.mem != nullptr, "tensor_id=%d has no global memory", v.store_id);
  v.b = elem_size(dtype);
  const int mode = sp.global_store_mode;
  if (mode == STORE_MODE_2N) {
    v.group = 2;
  } else if (mode == STORE_MODE_4N) {
    v.group = 4;
  } else if (mode != STORE_MODE_1N) {
    QY_ASSERT(0, "Wrong global_store_mode: %d ", mode);
  }
  v.g = v.b == 1 ? (v.group == 4 ? 4 : 1) : v.b == 2 ? (v.group == 2 ? 2 : 1) : 1;
  const int64_t p = static_cast<int64_t>(v.H) * v.W * v.b * v.group;
  v.base = QYFunc::instance()->get_global_memaddr(*v.mem) + c_off * p;
  v.item_bytes = S * p;
  return v;
}

namespace {

DATA_TYPE_T first_input_dtype(const GraphNode* layer) {
  return layer->ins.empty() ? DTYPE_UNKNOWN : layer->ins[0]->param.data_type;
}

// The host's top-k record, or null when the layer is no top-k of the host.
const cpu_topk_param* host_topk_param(const GraphNode* layer) {
  if (!layer->is(CPU_TOPK) && !layer->is(CPU_TOPK_ASCENDING)) return nullptr;
  const cpu_layer_param& cp = layer->param.layer_param_u.cpu_param;
  if (cp.param == nullptr || cp.param_size != static_cast<int>(sizeof(cpu_topk_param)))
    return nullptr;
  return static_cast<const cpu_topk_param*>(cp.param);
}

// The output of `layer` that holds positions into its first input: the
// index of an arg, the indices of a top-k (its second output, on the chip
// or the host) and of a sort (its first).
bool is_index_output(const GraphNode* layer, const GraphEdge* t) {
  if (layer == nullptr || t == nullptr) return false;
  const std::vector<GraphEdge*>& outs = layer->outs;
  if (host_topk_param(layer) != nullptr) return outs.size() > 1 && outs[1] == t;
  switch (layer->get_type()) {
    case QYNET_ARG:
    case QYNET_SORT_PER_DIM:
      return !outs.empty() && outs[0] == t;
    case QYNET_TOPK:
      return outs.size() > 1 && outs[1] == t;
    default:
      return false;
  }
}

// Kinds whose output sums products of their input with weights (a
// coefficient input or a second operand).
bool is_weighted_kind(layer_type t) {
  switch (t) {
    case QYNET_CONV:
    case QYNET_CONV3D:
    case QYNET_DECONV:
    case QYNET_DECONV3D:
    case QYNET_DEFORM_CONV:
    case QYNET_FC:
    case QYNET_BATCH_MATMUL:
    case QYNET_CONV3D_ADD:
      return true;
    default:
      return false;
  }
}

// The layer as a failure line names it, as the verdict's layer_label does:
// its registered name, else its own name or the tensor it writes (a layer
// the net or the compiler left unnamed), else its kind and id.
std::string layer_name_for_check(NetGraph* graph, const GraphNode* layer) {
  if (layer == nullptr) return "(net input)";
  const std::map<int, std::string>& names = graph->get_layer_names();
  auto it = names.find(layer->get_id());
  if (it != names.end() && !it->second.empty()) return it->second;
  if (!layer->name.empty()) return layer->name;
  if (!layer->outs.empty() && layer->outs[0] != nullptr && !layer->outs[0]->get_name().empty())
    return layer->outs[0]->get_name();
  const char* kind = get_layer_type_enum_name(layer->get_type());
  return std::string(kind != nullptr ? kind : "layer") + "#" + std::to_string(layer->get_id());
}

}  // namespace

// The layer whose positions a tensor holds, looked for through reshapes and
// an integer conversion of the positions; null for any other tensor.
const GraphNode* index_output_producer(NetGraph* graph, int tensor_id) {
  GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  if (t == nullptr) return nullptr;
  GraphNode* layer = producer_of(t);
  while (layer != nullptr && layer->is_reshape()) {
    if (layer->ins.empty()) return nullptr;
    t = layer->ins[0];
    layer = producer_of(t);
  }
  if (layer == nullptr) return nullptr;
  const DATA_TYPE_T asked = graph->get_tensor_data_type(tensor_id);
  if (layer->get_type() == QYNET_DTYPE_CONVERT && (asked == DTYPE_INT32 || asked == DTYPE_UINT32)) {
    if (layer->ins.empty()) return nullptr;
    GraphEdge* u = layer->ins[0];
    GraphNode* p = producer_of(u);
    if (p == nullptr) return nullptr;
    if (is_index_output(p, u)) return p;
    if (p->ins.empty()) return nullptr;
    GraphEdge* v = p->ins[0];
    GraphNode* q = producer_of(v);
    return is_index_output(q, v) ? q : nullptr;
  }
  return is_index_output(layer, t) ? layer : nullptr;
}

// The element rule of one tensor: its type, its producer's kind and
// reduction length; a user's fixed-point margin only widens it.
static result_cmp_bound tensor_cmp_bound(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype);

// An SSD detection output, on the chip or as the host's layer: rows of
// (image, label, score, xmin, ymin, xmax, ymax).
static bool is_detection_output(NetGraph* graph, int tensor_id) {
  GraphNode* p = producer_of(graph, tensor_id);
  return p != nullptr && (p->get_type() == QYNET_SSD_DETECT_OUT ||
                          (p->get_type() == QYNET_CPU &&
                           p->param.layer_param_u.cpu_param.op_type == 0 /* SSD_DETECT_OUT */));
}

static double constant_product_floor(NetGraph* graph, const GraphNode* p, DATA_TYPE_T dtype);

const void* check_reference_of(const std::string& name);

// The host computes an FP32 adaptive average pool exactly (a double sum per
// window); the framework sums each window in FP32, k - 1 roundings of
// partial sums of at most k |x|: its mean is within (k + 2) u max|x| of the
// exact one (k the largest window, u = 2^-24). Long windows (32769 of a
// constant) drift by more than the plain rule of the reference allows.
static double framework_window_sum_floor(const GraphNode* p, DATA_TYPE_T dtype) {
  if (dtype != DTYPE_FP32 || p == nullptr || !p->is(CPU_ADAPTIVE_AVGPOOL) || p->ins.empty() ||
      p->outs.empty() || p->ins[0]->param.data_type != DTYPE_FP32)
    return 0;
  const int di = p->ins[0]->get_shape_size();
  if (di < 3 || di > 8 || di != p->outs[0]->get_shape_size()) return 0;
  int in[8] = {}, out[8] = {};
  p->ins[0]->get_shape(in, di);
  p->outs[0]->get_shape(out, di);
  double k = 1;
  for (int a = 2; a < di; ++a) {
    if (in[a] <= 0 || out[a] <= 0) return 0;
    k *= (in[a] + out[a] - 1) / out[a] + 1;  // a cell spans at most ceil(n / m) + 1 inputs
  }
  if (k < 2) return 0;
  const void* x = check_reference_of(p->ins[0]->name);
  if (x == nullptr) return 0;
  const double r = float_array_range(x, DTYPE_FP32, std::max(p->ins[0]->get_elem_num(), 0));
  return (k + 2) * std::ldexp(1.0, -24) * r;
}

// A softmax divides by the sum of its axis' n terms, which the framework
// and the chip each add in FP32 in their own order: each sum of positive
// terms is within (n - 1) u of the exact one (u = 2^-24), and so is each
// quotient, beyond the kind's rule. PyTorch's column of 32759 whole
// numbers was 8.3e-5 off the exact softmax, the chip's 3e-5.
static double softmax_sum_rtol(const GraphNode* p, DATA_TYPE_T dtype) {
  if (dtype != DTYPE_FP32 || p == nullptr || !p->is(QYNET_SOFTMAX) || p->ins.size() != 1) return 0;
  const softmax_layer_param& sp = p->param.layer_param_u.softmax_param;
  if (sp.log != 0) return 0;
  const int nd = p->ins[0]->get_shape_size();
  if (nd <= 0 || nd > 8 || sp.begin_axis < 0 || sp.end_axis < sp.begin_axis || sp.end_axis >= nd)
    return 0;
  int dims[8] = {};
  p->ins[0]->get_shape(dims, nd);
  double n = 1;
  for (int a = sp.begin_axis; a <= sp.end_axis; ++a) n *= std::max(dims[a], 1);
  return 2 * (n - 1) * std::ldexp(1.0, -24);
}

static result_cmp_bound tensor_cmp_bound(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  GraphNode* p = producer_of(graph, tensor_id);
  result_cmp_bound b =
      result_cmp_bound_for(dtype, p != nullptr ? p->get_type() : -1,
                           p != nullptr ? first_input_dtype(p) : dtype, reduction_length(p));
  b.units = std::max(b.units, fixpoint_cmp_margin);
  if (b.floor > 0) b.floor += constant_product_floor(graph, p, dtype);
  b.floor += framework_window_sum_floor(p, dtype);
  if (p != nullptr && p->is(QYNET_ACTIVE) && is_float_type(dtype))
    b.floor += active_kernel_floor(p->param.layer_param_u.active_param);
  b.rtol += softmax_sum_rtol(p, dtype);
  return b;
}

result_cmp_bound tensor_result_cmp_bound(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  return tensor_cmp_bound(graph, tensor_id, dtype);
}

// The reference map of the check in progress (single-threaded, as the check).
static const std::map<std::string, const void*>* g_check_refs = nullptr;

// Where a kind adds, subtracts or averages its inputs, cancellation leaves
// errors of the inputs' size on results near zero: the bound's range is
// then at least the first input's (from its reference, when there is one).
// Kinds with weights keep their own range: their terms are the products.
double input_range_of(NetGraph* graph, int tensor_id) {
  GraphNode* p = producer_of(graph, tensor_id);
  if (p == nullptr || p->ins.empty() || g_check_refs == nullptr) return 0;
  if (is_weighted_kind(p->get_type())) return 0;
  const GraphEdge* in = p->ins[0];
  const DATA_TYPE_T t = in->param.data_type;
  if (!is_float_type(t)) return 0;
  auto it = g_check_refs->find(in->name);
  if (it == g_check_refs->end()) return 0;
  return float_array_range(it->second, t, std::max(in->get_elem_num(), 0));
}

// The net's input data of the checked compile in progress.
static const std::map<std::string, const void*>* g_check_inputs = nullptr;

const std::map<std::string, const void*>* check_inputs() { return g_check_inputs; }

// The reference of a tensor the check has at hand: its own, or the net's
// input data.
const void* check_reference_of(const std::string& name) {
  for (const auto* refs : {g_check_refs, g_check_inputs}) {
    if (refs == nullptr) continue;
    auto it = refs->find(name);
    if (it != refs->end() && it->second != nullptr) return it->second;
  }
  return nullptr;
}

// Forgets what earlier compiles measured (their buffers may be reused).
static void forget_measured_deviations();

check_inputs_scope::check_inputs_scope(const std::map<std::string, const void*>& inputs) {
  g_check_inputs = &inputs;
  forget_measured_deviations();
}
check_inputs_scope::~check_inputs_scope() { g_check_inputs = nullptr; }

// The reference (or the net's input data) of the input an index tensor's
// positions point into.
static const void* reference_named(const std::string& name) {
  for (const auto* refs : {g_check_refs, g_check_inputs}) {
    if (refs == nullptr) continue;
    auto it = refs->find(name);
    if (it != refs->end()) return it->second;
  }
  return nullptr;
}

// The tensor whose reference holds the values an index layer searched: its
// input, or the 16-bit result that input widens (the layer modes keep an
// arg or a top-k in FP32), whose reference is the framework's rounded to
// its type and whose rule says which values are ties.
static const GraphEdge* index_values_tensor(const GraphNode* layer) {
  const GraphEdge* in = layer->ins[0];
  if (reference_named(in->name) != nullptr) return in;
  const GraphNode* w = producer_of(in);
  if (w != nullptr && w->is(QYNET_DTYPE_CONVERT) && w->ins.size() == 1 &&
      in->param.data_type == DTYPE_FP32 && mode_roundoff(w->ins[0]->param.data_type) > 0 &&
      w->ins[0]->get_elem_num() == in->get_elem_num() &&
      reference_named(w->ins[0]->name) != nullptr)
    return w->ins[0];
  return in;
}

static const void* index_values_ref(NetGraph* graph, int tensor_id) {
  const GraphNode* layer = index_output_producer(graph, tensor_id);
  if (layer == nullptr || layer->ins.empty()) return nullptr;
  return reference_named(index_values_tensor(layer)->name);
}

// A front end may run the framework on substituted, tie-free data for the
// input of an index layer ("<input>@qyreplace"): the reference positions are
// then the answer on that data, which reaches the chip only where the layer
// runs alone on global memory (the substitution is written into the input's
// block there, never inside a layer group). Elsewhere the chip searched
// other data and its positions have nothing to be compared with.
// Tensors of a layer group whose substituted data was written into local
// memory (local_memory_replace).
static std::set<std::pair<const NetGraph*, int>> g_replaced_in_local;

static bool substitution_missed_the_chip(NetGraph* graph, const GraphNode* layer, bool local) {
  if (layer == nullptr || layer->ins.empty() || g_check_refs == nullptr) return false;
  const GraphEdge* in = layer->ins[0];
  auto it = g_check_refs->find(in->name + "@qyreplace");
  // Behind a converter whose type cannot hold the substitute, the chip
  // searched the real data.
  const GraphNode* c = in->in;
  if (it == g_check_refs->end() && c != nullptr && c->is(QYNET_DTYPE_CONVERT) && !c->ins.empty()) {
    auto source = g_check_refs->find(c->ins[0]->name + "@qyreplace");
    return source != g_check_refs->end() && source->second != nullptr;
  }
  if (it == g_check_refs->end() || it->second == nullptr) return false;
  if (g_replaced_in_local.count({graph, in->get_id()}) != 0) return false;
  if (local) return true;
  const int id = in->get_id();
  qycompiler_mem_info* mem = graph->get_tensor_global_mem(id);
  if (mem == nullptr || mem->size == 0 || graph->get_tensor_global_store_mode(id) != STORE_MODE_1N)
    return true;
  const uint64_t bytes =
      static_cast<uint64_t>(std::max(in->get_elem_num(), 0)) * elem_size(in->param.data_type);
  if (bytes == 0 || bytes > mem->size) return true;
  return memcmp(QYFunc::instance()->get_global_memaddr(*mem), it->second, bytes) != 0;
}

static std::string check_label(NetGraph* graph, int tensor_id, const std::string& where);

static void say_not_compared(NetGraph* graph, int tensor_id, const GraphNode* layer) {
  QYLOG(1) << check_label(graph, tensor_id, "index") << ": not compared: the reference searched "
           << "the substituted data of '" << layer->ins[0]->name
           << "', which does not reach a layer computed inside a layer group";
  skip_compared_tensor(graph, tensor_id);
}

namespace {
// Makes the reference map visible to the bound for one check.
struct check_refs_scope {
  explicit check_refs_scope(const std::map<std::string, const void*>& refs) {
    g_check_refs = &refs;
  }
  ~check_refs_scope() { g_check_refs = nullptr; }
};
}  // namespace

// "<where> tensor '<name>' of layer '<layer>'": what every failure line names.
static std::string check_label(NetGraph* graph, int tensor_id, const std::string& where) {
  const GraphNode* p = producer_of(graph, tensor_id);
  const char* kind = p != nullptr ? get_layer_type_enum_name(p->get_type()) : nullptr;
  return where + " tensor '" + graph->get_tensor_name(tensor_id) + "' of layer '" +
         layer_name_for_check(graph, p) + "'" +
         (kind != nullptr ? std::string(" (") + kind + ")" : "");
}

namespace {

int normalized_axis(int axis, int dims) { return axis < 0 ? axis + dims : axis; }

int axis_of_index_layer(const GraphNode* layer) {
  if (const cpu_topk_param* p = host_topk_param(layer)) return p->dim;
  const auto& u = layer->param.layer_param_u;
  switch (layer->get_type()) {
    case QYNET_ARG:
      return u.arg_param.axis;
    case QYNET_TOPK:
      return u.topk_param.dim;
    case QYNET_SORT_PER_DIM:
      return u.sort_per_dim_param.dim;
    default:
      return 0;
  }
}

}  // namespace

index_values index_values_of(NetGraph* graph, int tensor_id, const void* values_ref) {
  index_values v;
  const GraphNode* layer = index_output_producer(graph, tensor_id);
  if (layer == nullptr || layer->ins.empty() || layer->outs.empty()) return v;
  v.layer = layer;
  if (values_ref == nullptr) return v;
  const GraphEdge* in = layer->ins[0];
  const GraphEdge* out = nullptr;
  for (const GraphEdge* o : layer->outs)
    if (is_index_output(layer, o)) out = o;
  int vs[8] = {}, os[8] = {};
  const int vd = graph->get_tensor_dim_dyn(in->get_id(), vs, -1);
  const int od = graph->get_tensor_dim_dyn(out->get_id(), os, -1);
  const int axis = normalized_axis(axis_of_index_layer(layer), vd);
  if (vd <= 0 || vd > 8 || axis < 0 || axis >= vd) return v;
  int64_t outer = 1, inner = 1, k;
  for (int d = 0; d < axis; ++d) outer *= vs[d];
  for (int d = axis + 1; d < vd; ++d) inner *= vs[d];
  if (od == vd) {
    k = os[axis];
  } else if (od == vd - 1) {
    k = 1;  // the axis dropped
  } else {
    return v;
  }
  int64_t count = 1;
  for (int d = 0; d < od; ++d) count *= os[d];
  if (od <= 0 || count != outer * k * inner) return v;
  v.values = values_ref;
  const GraphEdge* src = index_values_tensor(layer);
  v.dtype = src->param.data_type;
  v.rounded = src != in;
  v.axis_len = vs[axis];
  v.k = k;
  v.inner = inner;
  v.count = outer * vs[axis] * inner;
  const result_cmp_bound b = tensor_cmp_bound(graph, src->get_id(), v.dtype);
  v.units = b.units;
  v.rtol = b.rtol;
  if (is_float_type(v.dtype)) v.abs_tol = b.atol * float_array_range(values_ref, v.dtype, v.count);
  return v;
}

int index_result_cmp(const index_values& v, const void* exp, const void* got, DATA_TYPE_T dtype,
                     int len, const char* info, const std::function<int64_t(int64_t)>& flat) {
  int64_t failing = 0, first = -1, repeated = 0, first_repeat = -1;
  // The positions seen in each row: a tie lets a position differ from the
  // reference's, never repeat one, or equal values would hide a dropped one.
  std::set<std::pair<int64_t, int64_t>> seen;
  for (int64_t i = 0; i < len; ++i) {
    const double e = element_at(exp, dtype, i), g = element_at(got, dtype, i);
    if (v.values != nullptr && g >= 0 && g < v.axis_len && g == std::floor(g)) {
      const int64_t at = flat(i);
      const int64_t row = at / (v.k * v.inner) * v.inner + at % v.inner;
      if (!seen.emplace(row, static_cast<int64_t>(g)).second) {
        if (first_repeat < 0) first_repeat = i;
        ++repeated;
        continue;
      }
    }
    if (e == g) continue;
    bool tie = false;
    if (v.values != nullptr && e >= 0 && g >= 0 && e < v.axis_len && g < v.axis_len &&
        e == std::floor(e) && g == std::floor(g)) {
      // The position of element i in the input, along the axis at e and at g.
      const int64_t at = flat(i);
      const int64_t row = at / (v.k * v.inner), rest = at % v.inner;
      const int64_t base = row * v.axis_len * v.inner + rest;
      const double a = element_at(v.values, v.dtype, base + static_cast<int64_t>(e) * v.inner);
      const double c = element_at(v.values, v.dtype, base + static_cast<int64_t>(g) * v.inner);
      if (is_float_type(v.dtype)) {
        tie = (std::isnan(a) && std::isnan(c)) || a == c ||
              std::fabs(a - c) <=
                  v.abs_tol +
                      v.rtol * std::max(result_cmp_rel_magnitude(a, result_cmp_binade(v.dtype)),
                                        result_cmp_rel_magnitude(c, result_cmp_binade(v.dtype)));
      } else {
        tie = std::fabs(a - c) <= v.units;
      }
      // An arg takes the first of equal values, on the chip as in PyTorch,
      // TensorFlow and Paddle: equal values are no excuse for another
      // position (values apart by the rounding of the chip's own input
      // are).
      const bool equal = a == c || (std::isnan(a) && std::isnan(c));
      if (v.layer->is(QYNET_ARG) && equal && !v.rounded) tie = false;
    }
    if (tie) continue;
    if (first < 0) first = i;
    ++failing;
  }
  if (failing == 0 && repeated == 0) return 0;
  if (repeated > 0)
    QYLOG(0) << (info ? info : "") << ": " << repeated << " of " << len
             << " positions repeat an earlier one of their row, first at index " << first_repeat
             << ": got " << std::setprecision(9) << element_at(got, dtype, first_repeat);
  if (failing == 0) return -1;
  QYLOG(0) << (info ? info : "") << ": " << failing << " of " << len
           << " positions point at other values than the reference's"
           << (v.values == nullptr ? " (no reference of the input: compared exactly)" : "")
           << ", first at index " << first << ": exp " << std::setprecision(9)
           << element_at(exp, dtype, first) << " got " << element_at(got, dtype, first);
  return -1;
}

namespace {

const int kDetectionRow = 7;  // image, label, score, xmin, ymin, xmax, ymax

// The rows of an SSD detection output: per image by label, a label's rows
// by falling score, as the framework orders them; it leaves the order of
// equal scores open (its sort is not stable). A run of reference rows of
// one image and label whose scores tie (within the score's own bound) is
// compared as a set: each reference row needs a row of the chip of its own
// inside that run whose seven elements all pass the element rule. Every
// other row keeps its place, so a row moved, changed or dropped fails.
int detection_rows_cmp(const float* exp, const float* got, int len, const char* info,
                       const result_cmp_bound& b, bool binade) {
  const int rows = len / kDetectionRow;
  double range = b.range;
  if (range < 0) {
    range = 0;
    for (int i = 0; i < len; ++i)
      if (std::isfinite(exp[i])) range = std::max(range, std::fabs(double(exp[i])));
  }
  const double atol = b.atol * range;
  auto ok = [&](double e, double g) { return result_cmp_float_ok(e, g, atol, b.rtol, binade); };
  auto same_row = [&](const float* e, const float* g) {
    for (int k = 0; k < kDetectionRow; ++k)
      if (!ok(e[k], g[k])) return false;
    return true;
  };
  int64_t failing = 0, first = -1;
  std::vector<int> match(static_cast<size_t>(rows));  // the chip's row each row matched
  for (int r0 = 0; r0 < rows;) {
    const float* head = exp + static_cast<int64_t>(r0) * kDetectionRow;
    int r1 = r0 + 1;
    while (r1 < rows) {
      const float* e = exp + static_cast<int64_t>(r1) * kDetectionRow;
      const float* prev = e - kDetectionRow;
      if (e[0] != head[0] || e[1] != head[1] || !ok(prev[2], e[2])) break;
      ++r1;
    }
    const int n = r1 - r0;
    std::vector<char> used(static_cast<size_t>(n), 0);
    for (int r = r0; r < r1; ++r) {
      bool found = false;
      match[r] = r;
      // The row at the same place first, then the others of the run.
      for (int t = 0; t < n && !found; ++t) {
        const int q = (r - r0 + t) % n;
        if (used[q] || !same_row(exp + static_cast<int64_t>(r) * kDetectionRow,
                                 got + static_cast<int64_t>(r0 + q) * kDetectionRow))
          continue;
        used[q] = 1;
        match[r] = r0 + q;
        found = true;
      }
      if (found) continue;
      if (first < 0) first = r;
      ++failing;
    }
    r0 = r1;
  }
  // What the measures record: the largest difference of a row to its match
  // (to the chip's row at its place where it has none) and its share of
  // the bound.
  double max_abs = 0, max_ratio = 0;
  for (int r = 0; r < rows; ++r) {
    const float* e = exp + static_cast<int64_t>(r) * kDetectionRow;
    const float* g = got + static_cast<int64_t>(match[r]) * kDetectionRow;
    for (int k = 0; k < kDetectionRow; ++k) {
      if (!std::isfinite(e[k]) || !std::isfinite(g[k])) continue;
      const double d = std::fabs(double(g[k]) - e[k]);
      const double bound = atol + b.rtol * result_cmp_rel_magnitude(e[k], binade);
      max_abs = std::max(max_abs, d);
      if (d > 0) max_ratio = std::max(max_ratio, bound > 0 ? d / bound : HUGE_VAL);
    }
  }
  result_cmp_record(info, "F32", range, max_abs, max_ratio, failing, len);
  if (failing == 0) return 0;
  auto row_text = [](const float* v) {
    std::ostringstream o;
    o << std::setprecision(9) << "[";
    for (int k = 0; k < kDetectionRow; ++k) o << (k ? " " : "") << v[k];
    return o.str() + "]";
  };
  const int64_t at = first * kDetectionRow;
  QYLOG(0) << (info ? info : "") << ": " << failing << " of " << rows
           << " detection rows (image, label, score, xmin, ymin, xmax, ymax) have no row of the "
              "chip within |got - exp| <= "
           << b.atol << " * " << range << " + " << b.rtol << " * |exp| among the rows of their "
           << "image, label and score, first the row at index " << at << ": exp "
           << row_text(exp + at) << " got " << row_text(got + at);
  return -1;
}

int compare_shape_tensor(NetGraph* graph, const void* ref, int tensor_id) {
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = param.data_type;
  if (dtype != DTYPE_FP32 && dtype != DTYPE_INT32) {
    QYLOG(2) << "Check shape tensor: tensor_id=" << tensor_id << " ignored due to dtype=" << dtype;
    return 1;
  }
  const uint64_t n = param.host_mem.size();
  QYLOG(4) << "Check shape tensor: tensor_id=" << tensor_id << " len=" << n << " dtype=" << dtype;
  const void* host = param.host_mem.raw_data();
  for (uint64_t i = 0; i < n; ++i) {
    bool differs;
    std::string exp, got;
    if (dtype == DTYPE_INT32) {
      const int32_t r = static_cast<const int32_t*>(ref)[i];
      const int32_t h = static_cast<const int32_t*>(host)[i];
      differs = r != h;
      exp = std::to_string(r);
      got = std::to_string(h);
    } else {
      const float r = static_cast<const float*>(ref)[i];
      const float h = static_cast<const float*>(host)[i];
      differs = std::fabs(static_cast<double>(h - r)) > 0.0001;
      exp = std::to_string(r);
      got = std::to_string(h);
    }
    if (differs) {
      QYLOG(4) << "tensor_id=" << tensor_id << " index=" << i << " compare failed: exp=" << exp
               << " got=" << got;
      return 0;
    }
  }
  return 1;
}

}  // namespace

namespace {

// The element terms the local compare of a softmax's output applied where
// the group computed it, over the whole tensor (dense n x c x h x w), so
// that its stored copy (global compare) and a later group's reload are
// bounded no looser. `ref` and a digest of its bytes tell a later compile's
// tensor apart; `complete` falls once a slice was computed without terms.
struct kept_terms {
  const void* ref = nullptr;
  uint64_t digest = 0;
  std::vector<double> e;
  std::vector<char> seen;
  bool complete = true;
};
std::map<std::pair<const NetGraph*, int>, kept_terms> g_kept_terms;

uint64_t bytes_digest(const void* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// The kept terms of tensor `tensor_id` (reference `ref`, `all` floats), or
// nullptr when there are none for this reference.
kept_terms* kept_terms_of(NetGraph* graph, int tensor_id, const void* ref, int64_t all,
                          bool create) {
  const auto key = std::make_pair(static_cast<const NetGraph*>(graph), tensor_id);
  auto it = g_kept_terms.find(key);
  // The digest walks the whole reference: taken only where an entry could
  // match or one is made (most compares keep nothing).
  const bool may_match = it != g_kept_terms.end() && it->second.ref == ref &&
                         static_cast<int64_t>(it->second.e.size()) == all;
  if (!may_match && !create) return nullptr;
  const uint64_t digest = bytes_digest(ref, static_cast<size_t>(all) * sizeof(float));
  if (may_match && it->second.digest == digest) return &it->second;
  if (!create) return nullptr;
  kept_terms& k = g_kept_terms[key];
  k = kept_terms();
  k.ref = ref;
  k.digest = digest;
  k.e.assign(static_cast<size_t>(all), 0.0);
  k.seen.assign(static_cast<size_t>(all), 0);
  return &k;
}

// The terms kept whole of the softmax output that the producer of
// `tensor_id` reads (its group computed every element), or nullptr.
const std::vector<double>* kept_softmax_terms_of_input(NetGraph* graph, int tensor_id,
                                                       int64_t all) {
  const GraphNode* p = producer_of(graph, tensor_id);
  if (p == nullptr || p->ins.size() != 1) return nullptr;
  const GraphEdge* in = p->ins[0];
  const void* in_ref = reference_for(in);
  if (in_ref == nullptr || in->param.data_type != DTYPE_FP32 || in->get_elem_num() != all)
    return nullptr;
  const kept_terms* k = kept_terms_of(graph, in->get_id(), in_ref, all, false);
  if (k == nullptr || !k->complete || k->e.empty() ||
      std::find(k->seen.begin(), k->seen.end(), 0) != k->seen.end())
    return nullptr;
  return &k->e;
}

}  // namespace

static std::map<std::pair<const NetGraph*, int>, kept_codes> g_kept_codes;

kept_codes* kept_codes_of(NetGraph* graph, int tensor_id, const void* ref, DATA_TYPE_T dtype,
                          int64_t all, bool create) {
  const auto key = std::make_pair(static_cast<const NetGraph*>(graph), tensor_id);
  auto it = g_kept_codes.find(key);
  // Most exact compares find nothing kept: the digest is taken only where
  // an entry could match or one is made.
  if (!create && (it == g_kept_codes.end() || it->second.ref != ref)) return nullptr;
  const uint64_t digest = bytes_digest(ref, static_cast<size_t>(all) * elem_size(dtype));
  if (it != g_kept_codes.end() && it->second.ref == ref && it->second.digest == digest &&
      it->second.dtype == dtype)
    return &it->second;
  if (!create) return nullptr;
  kept_codes& k = g_kept_codes[key];
  k = kept_codes();
  k.ref = ref;
  k.digest = digest;
  k.dtype = dtype;
  return &k;
}

namespace {

// Element i read as `v`: kept where it differs from the reference; an
// element read twice with different codes is marked.
void keep_code(kept_codes* k, int64_t i, int64_t v) {
  const bool differs = v != int_code_at(k->ref, k->dtype, i);
  auto it = k->differing.find(i);
  if (it == k->differing.end()) {
    if (differs) k->differing[i].code = v;
  } else if (!differs || it->second.code != v) {
    it->second.twice = true;
  }
}

// The reference of an exact integer tensor (`all` elements of `ref`) with
// the elements that its layers' own rule, applied to the chip's codes of an
// input that differ from that input's reference, expects otherwise (in
// `store`); `ref` itself when there are none.
const void* reference_by_chip_input(NetGraph* graph, int tensor_id, const void* ref, int64_t all,
                                    const std::string& label, std::vector<uint8_t>* store) {
  std::string what;
  int_rule_sources src;
  // A tensor compared under its name is the last of that name; an earlier
  // one (a layer's intermediate the front end named alike) has none.
  src.reference = [graph](const GraphEdge* t) -> const void* {
    return graph->is_final_tensor_with_same_name(t->get_id()) ? check_reference_of(t->name)
                                                              : nullptr;
  };
  src.chip = [graph](const GraphEdge* t) -> const chip_codes* {
    const void* r = check_reference_of(t->name);
    const kept_codes* k =
        r != nullptr ? kept_codes_of(graph, t->get_id(), r, t->param.data_type,
                                     std::max(t->get_elem_num(), 0), false)
                     : nullptr;
    return k != nullptr ? &k->differing : nullptr;
  };
  // The coefficient as the chip reads it: its host values, or its block in
  // global memory (dense, as the kernels load a coefficient of one block).
  src.coefficient = [graph](const GraphEdge* t) -> const void* {
    const uint64_t bytes =
        static_cast<uint64_t>(std::max(t->get_elem_num(), 0)) * elem_size(t->param.data_type);
    if (t->has_host_data() && t->param.host_mem.mem_size() >= bytes) return t->param.host_mem.raw_data();
    qycompiler_mem_info* mem = graph->get_tensor_global_mem(t->get_id());
    if (mem == nullptr || mem->size < bytes || bytes == 0 ||
        t->param.global_store_mode != STORE_MODE_1N || t->param.st_by_concatway_flag == 1)
      return nullptr;
    return QYFunc::instance()->get_global_memaddr(*mem);
  };
  const int64_t n = int_rule_on_chip_input(graph, tensor_id, ref, all, src, store, &what);
  if (n == 0) return ref;
  QYLOG(1) << label << ": " << n << " element(s) expected by the rule of " << what
           << " applied to the chip's codes of that input, which differ from its reference "
              "within its allowance";
  return store->data();
}

// The largest finite value of a 16-bit layer type.
double narrow_type_max(DATA_TYPE_T t) {
  return t == DTYPE_FP16 ? 65504.0 : t == DTYPE_BFP16 ? std::ldexp(255.0, 120) : FLT_MAX;
}

// The line of `count` results of `len` past the largest finite value
// `top` of `dtype`, the first at `first`: `finite` (named `what`) there
// against the chip's infinity `inf`. 0 when there are none, else -1.
int past_range_line(const std::string& label, int count, int len, DATA_TYPE_T dtype, double top,
                    int first, const char* what, double finite, double inf) {
  if (count == 0) return 0;
  QYLOG(0) << label << ": " << count << " of " << len << " results beyond the largest "
           << (dtype == DTYPE_FP16 ? "FP16" : "BF16") << " value " << top
           << ", which the layer's type cannot hold, first at index " << first << ": " << what
           << " " << std::setprecision(9) << finite << " got " << inf;
  return -1;
}

// A sum beyond the largest value of the layer's type is infinite on the
// chip while the framework's stays finite. No bound passes that, and the
// line says what it is (the net's values do not fit the type) rather than
// a difference. 0 when no element is such, else -1 after the line.
int narrow_range_cmp(const narrow_expectation& e, int64_t at, const float* got, int len,
                     const std::string& label, DATA_TYPE_T dtype) {
  const double top = narrow_type_max(dtype);
  int count = 0, first = -1;
  for (int k = 0; k < len; ++k) {
    const double x = e.exp[static_cast<size_t>(at + k)];
    if (!std::isinf(got[k]) || !std::isfinite(x) || (got[k] > 0) != (x > 0) ||
        std::fabs(x) + e.err[static_cast<size_t>(at + k)] < top)
      continue;
    if (first < 0) first = k;
    ++count;
  }
  return past_range_line(label, count, len, dtype, top, first, "exact",
                         count ? e.exp[static_cast<size_t>(at + first)] : 0.0,
                         count ? got[first] : 0.0);
}

// The same where the chip's input already held the infinity: the layer on
// it is infinite (a fill's FP32 minimum is -inf in the type) while the
// framework's result, finite, lies past the type's largest value. An FP32
// widening is judged in the layer mode's 16-bit type (FP16 unless the mode
// names BF16).
int narrow_reference_range_cmp(const narrow_expectation& e, int64_t at, const float* ref, int len,
                               const std::string& label, DATA_TYPE_T dtype) {
  if (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) {
    const char* mode = std::getenv("QYCOMPILER_LAYER_DTYPE_MODE");
    dtype = mode != nullptr && lower(mode).find("bf16") != std::string::npos ? DTYPE_BFP16
                                                                              : DTYPE_FP16;
  }
  const double top = narrow_type_max(dtype);
  int count = 0, first = -1;
  for (int k = 0; k < len; ++k) {
    const double x = e.exp[static_cast<size_t>(at + k)];
    if (!std::isinf(x) || !std::isfinite(ref[k]) || (ref[k] > 0) != (x > 0) ||
        std::fabs(ref[k]) <= top)
      continue;
    if (first < 0) first = k;
    ++count;
  }
  return past_range_line(label, count, len, dtype, top, first, "reference",
                         count ? ref[first] : 0.0,
                         count ? e.exp[static_cast<size_t>(at + first)] : 0.0);
}

// Compares `len` results `got` (with their references `ref`, both widened)
// with the expectation on the chip's input at `at` of `e`: 0 when they
// agree, else -1 after a failure line naming `label`. First the chip's
// result against the layer on its own input (its own roundings), then,
// where the input has a reference, the reference against the layer (the
// weights the chip holds). The deviation from the reference is recorded
// for the layers reading the result.
int narrow_elements_cmp(const narrow_expectation& e, int64_t at, const float* got,
                        const float* ref, int len, const std::string& label,
                        result_cmp_bound bound, DATA_TYPE_T dtype) {
  bound.measured_type = dtype;
  double* deviation = bound.deviation;
  for (int k = 0; k < len && deviation != nullptr; ++k) {
    const double d = std::fabs(static_cast<double>(got[k]) - ref[k]);
    if (std::isfinite(d)) *deviation = std::max(*deviation, d);
  }
  bound.rtol = bound.atol = bound.inherited = 0;
  bound.deviation = nullptr;
  bound.extra = e.err.data() + at;
  float* exp = const_cast<float*>(e.exp.data() + at);
  QYFunc* f = QYFunc::instance();
  const std::string own = label + " (the layer on the chip's own input)";
  if (narrow_range_cmp(e, at, got, len, label, dtype) != 0) return -1;
  if (f->array_cmp_all_float(exp, got, DTYPE_FP32, len, own.c_str(), bound) != 0) return -1;
  if (e.ref_err.empty()) return 0;
  if (narrow_reference_range_cmp(e, at, ref, len, label, dtype) != 0) return -1;
  const std::string with_weights =
      label + " (the reference against the layer on the chip's input: got is the recomputation)";
  bound.extra = e.ref_err.data() + at;
  if (f->array_cmp_all_float(ref, exp, DTYPE_FP32, len, with_weights.c_str(), bound) != 0)
    return -1;
  // For the measures: the result against its reference, within the two
  // bounds summed (it cannot fail once both held).
  std::vector<double> both(static_cast<size_t>(len));
  for (int k = 0; k < len; ++k) both[k] = e.err[at + k] + e.ref_err[at + k];
  bound.extra = both.data();
  bound.report_only = true;
  const std::string against = label + " (against the reference: both bounds above)";
  f->array_cmp_all_float(ref, got, DTYPE_FP32, len, against.c_str(), bound);
  return 0;
}

// Compares a 16-bit convolution's result in global memory with its
// expectation on the chip's input (narrow_conv_on_chip_input): 1 when it
// agrees, 0 after a failure line, -1 when the layer has none (the caller's
// rule then).
narrow_expectation global_narrow_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                             const void* own_ref, bool alone) {
  const tensor_param& sp = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = sp.data_type;
  const global_view view = global_view_of(graph, tensor_id);
  const int64_t chw = static_cast<int64_t>(view.C) * view.H * view.W, all = view.N * chw;
  if (view.store_id != tensor_id) return {};
  if (sp.reshape_elem_num > 0) {
    // A view rounded up past the tensor's elements holds them as a prefix:
    // an activation run alone is judged there on the chip's input (its
    // first elements, dense as the layer's), the positions past them no
    // element; a copy a layer group stored, on those kept where it was
    // computed.
    narrow_expectation e;
    if (alone) {
      const GraphNode* layer = producer_of(graph, tensor_id);
      if (layer == nullptr || !layer->is(QYNET_ACTIVE)) return {};
      expect_ask a;
      a.graph = graph, a.tensor_id = tensor_id, a.ref = ref, a.own_ref = own_ref, a.dtype = dtype;
      a.all = std::min<int64_t>(all, sp.reshape_elem_num), a.alone = true;
      e = expect_active(a);
    } else {
      e = kept_expectation(
          kept_narrow_of(graph, tensor_id, own_ref, all, false), ref, own_ref, dtype,
          [](int64_t i) { return i; },
          static_cast<size_t>(std::min<int64_t>(all, sp.reshape_elem_num)));
    }
    if (e.exp.empty()) return e;
    e.exp.resize(static_cast<size_t>(all), 0.0f);
    e.err.resize(static_cast<size_t>(all), 0.0);
    if (!e.ref_err.empty()) e.ref_err.resize(static_cast<size_t>(all), 0.0);
    return e;
  }
  expect_ask a;
  a.graph = graph, a.tensor_id = tensor_id, a.ref = ref, a.own_ref = own_ref, a.dtype = dtype;
  a.all = all, a.alone = alone;
  const expect_fn expect = expectation_of(producer_of(graph, tensor_id));
  narrow_expectation e = expect != nullptr ? expect(a) : narrow_expectation{};
  if (e.exp.empty() && !alone) {
    // A copy a layer group stored: on what its computation was judged.
    e = kept_expectation(kept_narrow_of(graph, tensor_id, own_ref, all, false), ref, own_ref,
                         dtype, [](int64_t i) { return i; }, static_cast<size_t>(all));
  }
  return e;
}

// The bounds a test spoil "by bounds" of a result judged on the chip's
// input is to see: that expectation's, not the rule of its kind (an FP32
// widening of an FP16 FC has a rule below the FP16 unit it carries).
std::vector<double> narrow_bounds_for_spoils(NetGraph* graph, int tensor_id, const void* own_ref,
                                             bool alone) {
  if (!result_cmp_mutation_asked()) return {};
  return global_narrow_expectation(graph, tensor_id, own_ref, own_ref, alone).err;
}

int narrow_result_cmp(NetGraph* graph, int tensor_id, const void* ref, const void* own_ref,
                      const result_cmp_bound& bound, bool alone) {
  const tensor_param& sp = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = sp.data_type;
  const global_view view = global_view_of(graph, tensor_id);
  const int64_t chw = static_cast<int64_t>(view.C) * view.H * view.W, all = view.N * chw;
  const narrow_expectation e = global_narrow_expectation(graph, tensor_id, ref, own_ref, alone);
  if (e.exp.empty()) return -1;
  // A view rounded up past the tensor's elements ends inside an item.
  const int64_t E = sp.reshape_elem_num;
  std::vector<float> got(static_cast<size_t>(chw)), r(static_cast<size_t>(chw));
  std::vector<double> wide(static_cast<size_t>(chw));
  for (int j = 0; j < view.N; ++j) {
    const uint8_t* item = view.item(j);
    const int64_t count = E > 0 ? std::min<int64_t>(chw, E - j * chw) : chw;
    if (count <= 0) break;
    // The item's reference widened in one pass.
    elements_at(ref, dtype, j * chw, count, wide.data());
    for (int64_t k = 0; k < count; ++k) {
      got[k] = static_cast<float>(element_at(item + interleaved(k, j, view.g) * view.b, dtype, 0));
      r[k] = static_cast<float>(wide[static_cast<size_t>(k)]);
    }
    char head[96];
    snprintf(head, sizeof(head), "global %s tensor result compare [n_idx=%d]",
             get_data_type_string(dtype).c_str(), j);
    if (narrow_elements_cmp(e, j * chw, got.data(), r.data(), static_cast<int>(count),
                            check_label(graph, tensor_id, head), bound, dtype) != 0)
      return 0;
  }
  if (E <= 0) keep_for_reshape(graph, tensor_id, ref, own_ref, dtype, e, all);
  return 1;
}

}  // namespace

bool dynamic_narrow_result_cmp(NetGraph* graph, int tensor_id, const std::vector<double>& values,
                               const std::vector<uint8_t>& raw, DATA_TYPE_T dtype,
                               const std::vector<uint8_t>& seen) {
  const void* ref = dynamic_reference(tensor_id);
  const void* own = dynamic_own_reference(tensor_id);
  const int64_t all = static_cast<int64_t>(values.size());
  const int b = elem_size(dtype);
  if (ref == nullptr || own == nullptr || all <= 0 || all > INT32_MAX ||
      static_cast<int64_t>(raw.size()) != all * b || seen.size() != values.size())
    return true;
  const bool whole = std::all_of(seen.begin(), seen.end(), [](uint8_t v) { return v != 0; });
  const std::string label = check_label(graph, tensor_id, "dynamic run");
  result_cmp_bound bound = tensor_result_cmp_bound(graph, tensor_id, dtype);
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  narrow_expectation e;
  if (whole && t != nullptr && t->get_elem_num() == all) {
    expect_ask a;
    a.graph = graph, a.tensor_id = tensor_id, a.ref = ref, a.own_ref = own, a.dtype = dtype;
    a.all = all, a.alone = true;
    const expect_fn expect = expectation_of(producer_of(graph, tensor_id));
    if (expect != nullptr) e = expect(a);
  }
  if (!e.exp.empty() && static_cast<int64_t>(e.exp.size()) == all) {
    std::vector<float> got(values.begin(), values.end()), r(static_cast<size_t>(all));
    for (int64_t i = 0; i < all; ++i) r[i] = static_cast<float>(element_at(ref, dtype, i));
    if (narrow_elements_cmp(e, 0, got.data(), r.data(), static_cast<int>(all), label, bound,
                            dtype) != 0)
      return false;
    keep_for_reshape(graph, tensor_id, ref, own, dtype, e, all);
    qycompiler_result_check_count(graph, tensor_id, static_cast<uint64_t>(all));
    return true;
  }
  // No expectation: the seen elements by the rule of the kind, the range
  // of the whole reference.
  bound.inherited = dynamic_inherited_term(graph, tensor_id);
  bound.range = float_array_range(ref, dtype, all);
  std::vector<uint8_t> g, r;
  for (int64_t i = 0; i < all; ++i) {
    if (seen[static_cast<size_t>(i)] == 0) continue;
    g.insert(g.end(), raw.begin() + i * b, raw.begin() + (i + 1) * b);
    r.insert(r.end(), static_cast<const uint8_t*>(ref) + i * b,
             static_cast<const uint8_t*>(ref) + (i + 1) * b);
  }
  const int n = static_cast<int>(g.size() / b);
  if (n == 0) return true;
  if (QYFunc::instance()->array_cmp_all_float(r.data(), g.data(), dtype, n, label.c_str(),
                                              bound) != 0)
    return false;
  count_compared_slice(graph, tensor_id, static_cast<uint64_t>(n), static_cast<uint64_t>(all));
  return true;
}

static void forget_measured_deviations() {
  forget_deviations(nullptr);
  forget_expectations();
}

dynamic_refs_scope::dynamic_refs_scope(const NetGraph* graph, void* const* table, size_t count,
                                       void* const* own_table) {
  // The run's inputs that earlier subnets computed keep the deviation the
  // static check measured; the rest of earlier runs is forgotten.
  forget_deviations(graph);
  forget_expectations();
  forget_dynamic_chip_inputs();
  set_dynamic_references(table, count, own_table);
}
dynamic_refs_scope::~dynamic_refs_scope() {
  forget_dynamic_chip_inputs();
  set_dynamic_references(nullptr, 0);
}

// The widening to FP32 of an unnamed FP16 result (the logits after a
// 16-bit inner product): its values are the chip's 16-bit ones, whose
// comparison nobody made, so its reference is judged by the rule of that
// result's own kind and type at the output's range, as the static check
// does without an expectation; the hooks see neither the layer's input nor
// one element's own bound. Not so for BF16: its rule there is a percent
// of the range and a result scaled by 1.01 would pass (its kind's rule
// keeps refusing).
double widened_fp16_term(NetGraph* graph, const GraphEdge* t) {
  const GraphNode* c = producer_of(t);
  if (c == nullptr || !c->is(QYNET_DTYPE_CONVERT) || c->ins.size() != 1 ||
      t->param.data_type != DTYPE_FP32 || mode_roundoff(DTYPE_FP16) <= 0)
    return 0;
  const GraphEdge* in = c->ins[0];
  const void* ref = reference_for(t);
  if (in->param.data_type != DTYPE_FP16 || reference_for(in) != nullptr || ref == nullptr ||
      in->get_elem_num() != t->get_elem_num())
    return 0;
  const result_cmp_bound b = tensor_result_cmp_bound(graph, in->get_id(), DTYPE_FP16);
  const double R = float_array_range(ref, DTYPE_FP32, std::max<int64_t>(t->get_elem_num(), 0));
  return (b.atol + b.rtol) * R + b.floor + inherited_term(graph, in->get_id());
}

double dynamic_inherited_term(NetGraph* graph, int tensor_id) {
  const GraphEdge* t = graph != nullptr ? graph->get_tensor_by_id(tensor_id) : nullptr;
  if (t == nullptr) return 0;
  return std::max(inherited_term(graph, tensor_id), widened_fp16_term(graph, t));
}

// A float-to-integer conversion's allowance in units: its own rounding's,
// and what its float input carries (|round(v~) - round(v)| <=
// floor(|v~ - v|) + 1 for the chip's v~ within D of the reference's v).
int conversion_units(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype, int units) {
  const GraphNode* p = producer_of(graph, tensor_id);
  if (units < 1 || is_float_type(dtype) || p == nullptr || !p->is(QYNET_DTYPE_CONVERT) ||
      p->ins.size() != 1 || p->outs.size() != 1 || !is_float_type(p->ins[0]->param.data_type))
    return units;
  const input_dev d = input_dev_of(graph, p->ins[0], 8);
  if (!d.known || !(d.dev > 0) || !(d.dev < 65536)) return units;
  return std::max(units, static_cast<int>(std::floor(d.dev)) + 1);
}

// An integer result of a dynamic run may be off by the units of a
// float-to-integer conversion before it: the run goes on with the chip's
// codes (its hooks replace no input), so the layers reading the
// conversion's codes, and the copies and moves of them, carry its units
// (|f(a~) - f(a)| <= |a~ - a| for a move, a copy, an integer conversion,
// an absolute value, a ReLU, the sum with a constant or the extreme with
// one; a sum of two such tensors carries both). 0 where no such
// conversion feeds the tensor through those layers.
namespace {

bool carries_integer_codes(const GraphNode* p) {
  switch (p->get_type()) {
    case QYNET_RESHAPE:
    case QYNET_FLATTEN:
    case QYNET_PERMUTE:
    case QYNET_TRANSPOSE:
    case QYNET_CONCAT:
    case QYNET_SLICE:
    case QYNET_SPLIT:
    case QYNET_SPLIT_TF:
    case QYNET_STRIDESLICE:
    case QYNET_AXES_SLICE:
    case QYNET_CROP:
    case QYNET_SIMPLE_CROP:
    case QYNET_TILE:
    case QYNET_EXPAND:
    case QYNET_EXPAND_DIM:
    case QYNET_SQUEEZE_DIM:
    case QYNET_REVERSE:
    case QYNET_IDENTITY:
    case QYNET_OUTPUT:
    case QYNET_BROADCAST_LIKE:
    case QYNET_HOST2DEVICE:
    case QYNET_DEVICE2HOST:
    case QYNET_RELU:
      return true;
    case QYNET_DTYPE_CONVERT:  // to an integer type that holds every code
      return p->ins.size() == 1 && !is_float_type(p->ins[0]->param.data_type) &&
             elem_size(p->outs[0]->param.data_type) >= elem_size(p->ins[0]->param.data_type);
    case QYNET_ACTIVE:
      return p->param.layer_param_u.active_param.active_type == ACTIVE_ABSVAL;
    case QYNET_SHAPE_UNARY:  // an activation of integer values, on the host
      return p->param.layer_param_u.shape_unary_param.active_type == ACTIVE_ABSVAL;
    case QYNET_CONST_BINARY: {  // x + c, x - c, c - x, max or min with c
      const int op = p->param.layer_param_u.const_binary_param.binary_op;
      return op == BINARY_ADD || op == BINARY_SUB || op == BINARY_MAX || op == BINARY_MIN;
    }
    default:
      return false;
  }
}

// A sum or difference of two integer tensors carries both inputs' units,
// their larger or smaller value the larger of them; -1 for another kind.
int summed_integer_units(const GraphNode* p, int a, int b) {
  if (!p->is(QYNET_ELTWISE_BINARY) && !p->is(QYNET_BROADCAST_BINARY)) return -1;
  const int op = p->is(QYNET_ELTWISE_BINARY)
                     ? p->param.layer_param_u.eltwise_binary_param.binary_op
                     : p->param.layer_param_u.broadcast_binary_param.binary_op;
  if (op == BINARY_ADD || op == BINARY_SUB) return a + b;
  if (op == BINARY_MAX || op == BINARY_MIN) return std::max(a, b);
  return -1;
}

int carried_integer_units(NetGraph* graph, const GraphEdge* t, int depth) {
  if (t == nullptr || depth <= 0 || is_float_type(t->param.data_type)) return 0;
  const GraphNode* p = producer_of(t);
  if (p == nullptr || p->outs.size() != 1) return 0;
  if (p->is(QYNET_DTYPE_CONVERT) && p->ins.size() == 1 && is_float_type(p->ins[0]->param.data_type))
    return conversion_units(graph, t->get_id(), t->param.data_type, 1);
  if (p->ins.size() == 2 && !is_constant_input(p->ins[0]) && !is_constant_input(p->ins[1])) {
    const int a = carried_integer_units(graph, p->ins[0], depth - 1);
    const int b = carried_integer_units(graph, p->ins[1], depth - 1);
    const int units = a + b > 0 ? summed_integer_units(p, a, b) : 0;
    if (units >= 0) return units;
  }
  if (!carries_integer_codes(p)) return 0;
  int units = 0;
  for (const GraphEdge* e : p->ins)
    if (!is_constant_input(e)) units = std::max(units, carried_integer_units(graph, e, depth - 1));
  return units;
}

}  // namespace

int dynamic_integer_units(NetGraph* graph, int tensor_id) {
  const GraphEdge* t = graph != nullptr ? graph->get_tensor_by_id(tensor_id) : nullptr;
  return carried_integer_units(graph, t, 32);
}

int global_memory_result_cmp(NetGraph* graph, const void* ref, int tensor_id, bool alone) {
  GraphEdge* tensor = graph->get_tensor_by_id(tensor_id);
  QY_ASSERT(tensor != nullptr, "tensor_id=%d does not exist", tensor_id);
  if (tensor->param.tensor_type == QYNET_NEURON_SHAPE)
    return compare_shape_tensor(graph, ref, tensor_id);

  const global_view view = global_view_of(graph, tensor_id);
  const int store_id = view.store_id;
  const int N = view.N, C = view.C, H = view.H, W = view.W;
  const tensor_param& sp = graph->get_tensor_param(store_id);
  const DATA_TYPE_T dtype = tensor->param.data_type;
  QYLOG(4) << "Check global offset = " << std::hex << view.mem->offset << std::dec
           << ", tensor_id = " << store_id;
  const int b = view.b;
  const int64_t hw = static_cast<int64_t>(H) * W;
  const int64_t chw = static_cast<int64_t>(C) * hw;
  // The elements of item j compared (a reshaped block holds fewer).
  const int64_t E = sp.reshape_elem_num;
  auto item_count = [chw, E](int j) { return E > 0 && E < (j + 1) * chw ? E - j * chw : chw; };

  // The tensor's own producer decides bound and label, also where its block
  // is part of a concatenation's (store_id).
  result_cmp_bound bound = tensor_cmp_bound(graph, tensor_id, dtype);
  const bool detection_rows = dtype == DTYPE_FP32 && is_detection_output(graph, tensor_id);
  bound.units = conversion_units(graph, tensor_id, dtype, bound.units);
  const int margin = bound.units;
  // atol scales with the whole tensor's range, not one item's.
  // The softmax terms: this compare's own (in storage kept from softmax to
  // softmax), or those its group's compare kept (read in place: they live
  // as long as the process).
  thread_local std::vector<double> softmax_extra;
  const double* extra_terms = nullptr;
  // A softmax's bound with its terms (they may be worked out only below).
  bool softmax_bound = false;
  if (is_float_type(dtype)) {
    int64_t all = static_cast<int64_t>(N) * C * H * W;
    if (sp.reshape_elem_num > 0) all = std::min<int64_t>(all, sp.reshape_elem_num);
    bound.range = float_array_range(ref, dtype, all);
    if (alone) {
      softmax_bound = softmax_input_error_applies(graph, tensor_id, dtype, all);
      // A term adds a non-negative amount to its element's bound, so an
      // element within the bound without it stays within: the terms are
      // worked out only for the rows holding an element beyond that (0 for
      // the others), or for all where the measures' ratios or a test spoil
      // sized by the bound need them.
      bool lazy = softmax_bound && view.g == 1 && !result_cmp_measure_asked() &&
                  !result_cmp_mutation_asked();
      std::vector<int64_t> beyond;
      if (lazy) {
        const uint8_t* r = static_cast<const uint8_t*>(ref);
        // More than one element in 16 beyond (and a few): every row.
        const size_t cap = static_cast<size_t>(std::max<int64_t>(all / 16, 256));
        std::vector<int> at;
        for (int j = 0; j < N && lazy; ++j) {
          const int64_t count = item_count(j);
          at.clear();
          if (count > 0 && !float_pairs_within(r + j * chw * view.b, view.item(j), dtype,
                                               static_cast<int>(count), bound, &at, cap))
            for (int k : at) beyond.push_back(j * chw + k);
          lazy = beyond.size() < cap;
        }
      }
      if (!softmax_bound || (lazy && beyond.empty())) {
        // No terms (none needed).
      } else if (lazy ? softmax_input_error_of_rows(graph, tensor_id, ref, dtype, all, beyond,
                                                    softmax_extra)
                      : softmax_input_error(graph, tensor_id, ref, dtype, all, softmax_extra)) {
        extra_terms = softmax_extra.data();
      }
      if (!softmax_bound &&
          moved_softmax_input_error(graph, tensor_id, ref, dtype, all,
                                    kept_softmax_terms_of_input(graph, tensor_id, all),
                                    softmax_extra)) {
        // A movement of a softmax's output carries the softmax's terms.
        softmax_bound = true;
        extra_terms = softmax_extra.data();
      }
      if (softmax_bound && dtype == DTYPE_FP32 && store_id == tensor_id &&
          sp.reshape_elem_num <= 0 && static_cast<int64_t>(N) * C * H * W == all) {
        // Kept for a layer group that loads the output (a softmax's, or a
        // movement's of one): a faithful copy is held to the terms these
        // values met (0 in the rows that needed none, where the copy passes
        // as they did).
        kept_terms* k = kept_terms_of(graph, tensor_id, ref, all, true);
        if (extra_terms != nullptr)
          std::copy(softmax_extra.begin(), softmax_extra.begin() + all, k->e.begin());
        else if (!(lazy && beyond.empty()))
          k->complete = false;
        std::fill(k->seen.begin(), k->seen.end(), 1);
      }
    } else if (dtype == DTYPE_FP32 && store_id == tensor_id && sp.reshape_elem_num <= 0 &&
               static_cast<int64_t>(N) * C * H * W == all) {
      // A softmax output a layer group computed and stored: no looser than
      // the local compare of its computation, when that covered it all.
      const kept_terms* k = kept_terms_of(graph, tensor_id, ref, all, false);
      if (k != nullptr && k->complete && !k->e.empty() &&
          std::find(k->seen.begin(), k->seen.end(), 0) == k->seen.end())
        extra_terms = k->e.data();
    }
    bound.deviation = measured_slot(graph, tensor_id, ref, bound.range);
    if (extra_terms == nullptr && !softmax_bound) {
      bound.range = std::max(bound.range, input_range_of(graph, tensor_id));
      bound.inherited = inherited_term(graph, tensor_id);
    } else {
      bound.extra = extra_terms;
    }
  }
  const void* own_ref = ref;
  std::vector<double> narrow_bounds;
  if (is_float_type(dtype) && extra_terms == nullptr && !softmax_bound)
    narrow_bounds = narrow_bounds_for_spoils(graph, tensor_id, own_ref, alone);
  if (!narrow_bounds.empty()) bound.extra = narrow_bounds.data();
  ref = result_cmp_mutated_reference(graph, tensor_id, ref, bound, !alone);
  if (!narrow_bounds.empty()) bound.extra = nullptr;
  if (is_float_type(dtype)) {
    const int narrow = narrow_result_cmp(graph, tensor_id, ref, own_ref, bound, alone);
    if (narrow >= 0) return narrow;
  }
  const index_values index =
      index_values_of(graph, tensor_id, index_values_ref(graph, tensor_id));
  if (index.layer != nullptr && substitution_missed_the_chip(graph, index.layer, false)) {
    say_not_compared(graph, tensor_id, index.layer);
    return 1;
  }
  // An integer result: exact ones that read chip codes differing from their
  // reference take their own rule on those codes there; the codes of one
  // that may differ from its reference are kept for the layers reading it.
  const bool whole_int = !is_float_type(dtype) && index.layer == nullptr &&
                         sp.reshape_elem_num <= 0 && tensor->param.reshape_elem_num <= 0;
  std::vector<uint8_t> by_chip_input;
  kept_codes* keep = nullptr;
  if (whole_int) {
    const int64_t all = static_cast<int64_t>(N) * chw;
    const void* before = ref;
    if (margin == 0)
      ref = reference_by_chip_input(graph, tensor_id, ref, all,
                                    check_label(graph, tensor_id, "global"), &by_chip_input);
    if (margin > 0 || ref != before)
      keep = kept_codes_of(graph, tensor_id, own_ref, dtype, all, true);
  }
  const uint8_t* r = static_cast<const uint8_t*>(ref);
  for (int j = 0; j < N; ++j) {
    uint8_t* item = view.item(j);
    if (extra_terms != nullptr) bound.extra = extra_terms + j * chw;
    const int64_t count = item_count(j);
    if (count > 0) {
      QY_ASSERT(static_cast<int>(dtype) <= 8, "data_type:%d maybe wrong", static_cast<int>(dtype));
      char head[96];
      snprintf(head, sizeof(head), "global %s tensor result compare [n_idx=%d]",
               get_data_type_string(dtype).c_str(), j);
      const std::string text = check_label(graph, tensor_id, head);
      const char* label = text.c_str();
      QYFunc* f = QYFunc::instance();
      int res = 0;
      const int len = static_cast<int>(count);
      void* exp = const_cast<uint8_t*>(r);
      // 8- and 16-bit elements of 4N and 2N items sit interleaved with the
      // other items of their group: gather this item densely first.
      const int g = view.g;
      std::vector<uint8_t> dense;
      if (g > 1) {
        dense.resize(static_cast<size_t>(count) * b);
        for (int64_t k = 0; k < count; ++k)
          memcpy(&dense[k * b], item + interleaved(k, j, g) * b, b);
      }
      uint8_t* got = g > 1 ? dense.data() : item;
      if (detection_rows && len % kDetectionRow == 0) {
        res =
            detection_rows_cmp(static_cast<const float*>(exp), reinterpret_cast<const float*>(got),
                               len, label, bound, result_cmp_binade(dtype));
      } else if (index.layer != nullptr) {
        const int64_t item_start = j * chw;
        res = index_result_cmp(index, exp, got, dtype, len, label,
                               [&](int64_t k) { return item_start + k; });
      } else if (b == 1 || (b == 2 && !is_float_type(dtype))) {
        const int is_signed = dtype == DTYPE_INT8 || dtype == DTYPE_INT16;
        // The chip's values stay as it computed them: what the next layer
        // reads is the chip's result, never the reference.
        res = b == 1 ? f->array_cmp_fix8b(exp, got, is_signed, len, label, margin)
                     : f->array_cmp_fix16b(exp, got, is_signed, len, label, margin);
        if (margin == 1)
          QYLOG(4) << "The error range enlarges to 1 when tranforming "
                   << (b == 1 ? "FP32 to INT8" : "FP32 to INT16");
      } else if (dtype == DTYPE_INT32 || dtype == DTYPE_UINT32) {
        res = f->array_cmp_fix32b(exp, item, dtype == DTYPE_INT32, len, label, margin);
        if (margin == 1)
          QYLOG(4) << "The error range enlarges to 1 when tranforming "
                   << "FP32 to INT32";
      } else {
        res = f->array_cmp_all_float(exp, got, dtype, len, label, bound);
      }
      if (res != 0) {
        QYLOG(0) << "The comparison of global mem tensor_id " << store_id << " nidx " << j
                 << " cslice " << C << " hslice " << H << " wslice " << W;
        return 0;
      }
      if (keep != nullptr)
        for (int64_t k = 0; k < count; ++k) keep_code(keep, j * chw + k, int_code_at(got, dtype, k));
    }
    r += chw * b;
  }
  return 1;
}

void global_memory_result_cmp_check(NetGraph* graph, const std::map<std::string, const void*>& refs,
                                    int tensor_id, bool alone) {
  const std::string& name = graph->get_tensor_name(tensor_id);
  const int producer = graph->get_tensor_source_layer(tensor_id);
  bool agree = true;
  const check_refs_scope scope(refs);
  auto it = refs.find(name);
  if (it != refs.end()) {
    QYLOG(4) << "comparing: layer_id=" << producer << ", tensor_id=" << tensor_id;
    agree = global_memory_result_cmp(graph, it->second, tensor_id, alone) == 1;
  } else {
    observe_global_values(graph, tensor_id);
    keep_unreferenced_narrow(graph, tensor_id, alone);
  }
  if (agree) keep_norm_input_global(graph, tensor_id);
  GraphNode* layer = producer >= 0 ? graph->get_layer_by_id(producer) : nullptr;
  if (layer != nullptr && should_dump_data(producer, !agree))
    layer->dump_global_data(refs, is_dump_data_in_hex_form());
  if (!agree) {
    QYLOG(0) << "global_compare failed! tensor_id=" << tensor_id << ", tensor_name=" << name;
    if (layer != nullptr) QYLOG(0) << "result check failed in " << layer_label(graph, layer);
    if (layer != nullptr) layer->print(0, 0);
    end_failed_check(graph, tensor_id, layer, "global memory");
  }
}

namespace {

[[noreturn]] void unsupported_type(const char* line) {
  QYLOG(0) << line;
  exit(-1);
}

}  // namespace

// Reads the tensor's slice at time step `ts_idx` back from local memory;
// false when there is nothing to read (an empty slice, a local concat
// input without a concat output).
bool read_local_slice(NetGraph* graph, int tensor_id, NetTimeStep* ts, int ts_idx,
                      group_type_t group_type, local_read* out) {
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = param.data_type;
  local_slice& s = out->s;
  s.N = graph->get_tensor_nums(tensor_id);
  s.C = graph->get_tensor_channels(tensor_id);
  s.D = graph->get_tensor_depth(tensor_id, group_type);
  s.H = graph->get_tensor_height(tensor_id, group_type);
  s.W = graph->get_tensor_width(tensor_id, group_type);
  s.n_idx = param.n_idx;
  s.n_slice = param.n_slice;
  auto clip = [](int idx, int slice, int dim, int* out_idx, int* out_slice) {
    const int start = std::max(idx, 0), end = std::min(idx + slice, dim);
    *out_idx = start;
    *out_slice = end - start;
  };
  clip(param.d_idx, param.d_slice, s.D, &s.d_idx, &s.d_slice);
  clip(param.h_idx, param.h_slice, s.H, &s.h_idx, &s.h_slice);
  clip(param.w_idx, param.w_slice, s.W, &s.w_idx, &s.w_slice);
  if (s.n_slice <= 0 || s.d_slice <= 0 || s.h_slice <= 0 || s.w_slice <= 0) return false;

  const int npu = graph->chip().get_npu_num();
  int offset, lane = 0, cpl;
  if (ts->get_st_by_localconcatway_flag(tensor_id)) {
    int concat_out = -1, c_off = 0;
    if (ts->get_tensor_to_concat_info(tensor_id, concat_out, c_off, graph) < 0 || concat_out < 0) {
      // No concat output holds it: there is no place to read it from.
      QYLOG(2) << "tensor_id=" << tensor_id << " has no local concat output, not compared";
      return false;
    }
    const int c_out = graph->get_tensor_channels(concat_out);
    offset = ts->get_mem_buffer_offset(concat_out, ts_idx) +
             (c_off / npu) * get_neuron_csize_local(graph->chip(), s.h_slice, s.w_slice, dtype);
    lane = c_off % npu;
    cpl = (c_out + npu - 1) / npu;
  } else {
    offset = ts->get_mem_buffer_offset(tensor_id, ts_idx);
    cpl = (s.C + npu - 1) / npu;
  }
  QYLOG(4) << " start: check local tensor id = " << tensor_id << ", n_idx " << s.n_idx
           << ", n_slice " << s.n_slice << ", d_idx " << s.d_idx << ", d_slice " << s.d_slice
           << ", h_idx " << s.h_idx << ", h_slice " << s.h_slice << ", w_idx " << s.w_idx
           << ", w_slice " << s.w_slice;

  const bool is8 = dtype == DTYPE_INT8 || dtype == DTYPE_UINT8;
  const bool is16 =
      dtype == DTYPE_INT16 || dtype == DTYPE_UINT16 || dtype == DTYPE_FP16 || dtype == DTYPE_BFP16;
  const bool is32 = dtype == DTYPE_FP32 || dtype == DTYPE_INT32 || dtype == DTYPE_UINT32;
  if (!is8 && !is16 && !is32) unsupported_type(" not supported data type");
  const int mode = param.global_store_mode;
  if (is8) {
    QY_ASSERT(mode == STORE_MODE_1N || mode == STORE_MODE_4N,
              "store_mode:%d should be STORE_MODE_1N: 0 or STORE_MODE_4N: 2", mode);
  } else if (is16) {
    QY_ASSERT(mode == STORE_MODE_1N || mode == STORE_MODE_2N,
              "store_mode:%d should be STORE_MODE_1N: 0 or STORE_MODE_2N: 1", mode);
  }
  // With the depth in the channel axis one call reads every depth.
  const bool whole_depth_call = is8 && graph->chip().folds_depth_into_channels();
  out->whole_depth_call = whole_depth_call;
  out->item = static_cast<int64_t>(s.C) * s.h_slice * s.w_slice;
  const int b = elem_size(dtype);
  const int eu = graph->chip().get_eu_num(dtype);
  const int64_t plane = static_cast<int64_t>(s.C) * s.n_slice * s.h_slice * s.w_slice;
  // Room for 4 batches a row where an 8-bit or 16-bit read may fill them
  // (the 4N and 2N store modes); a 32-bit read fills n_slice.
  const int64_t n4 = is32 ? s.n_slice : (s.n_slice + 3) / 4 * 4;
  // The one-call read of the QY7104 covers the whole depth, so size for it.
  const int depth = whole_depth_call ? std::max(s.D, s.d_slice) : s.d_slice;
  std::vector<uint8_t>& host = out->host;
  host.assign(static_cast<size_t>(s.C) * n4 * depth * s.h_slice * s.w_slice * b, 0);
  const int64_t local_plane =
      static_cast<int64_t>((s.h_slice * s.w_slice + eu - 1) / eu) * eu * cpl * s.n_slice * b;
  QYFunc* f = QYFunc::instance();
  const int sign = (dtype == DTYPE_INT8 || dtype == DTYPE_INT16) ? 1 : 0;
  auto read = [&](void* data, int n, int c, uint32_t at) {
    if (is8) {
      f->dl_get_local_mem_tensor_data_fix8b(data, n, c, s.h_slice, s.w_slice, 0, at, lane, true,
                                            mode == STORE_MODE_4N, nullptr, sign);
    } else if (is16) {
      f->dl_get_local_mem_tensor_data_fix16b(data, n, c, s.h_slice, s.w_slice, 0, at, lane, true,
                                             mode == STORE_MODE_2N, nullptr, sign);
    } else {
      f->dl_get_local_mem_tensor_data(data, n, c, s.h_slice, s.w_slice, 0, at, lane, true, false);
    }
  };
  if (whole_depth_call) {
    read(host.data(), s.n_slice, s.C * s.D, static_cast<uint32_t>(offset));
  } else {
    for (int k = 0; k < s.d_slice; ++k)
      read(host.data() + k * plane * b, s.n_slice, s.C,
           static_cast<uint32_t>(offset + k * local_plane));
  }
  return true;
}

namespace {

// The element rule of a float slice: the range of the whole tensor's
// reference (atol scales with it, not with the slice's), the deviation
// measured so far, and either the per-element terms of a softmax's output
// (by the slice's layout in `slice.host`) or the inherited term.
std::vector<double> local_float_bound(NetGraph* graph, const void* ref, int tensor_id,
                                      NetTimeStep* ts, int ts_idx, group_type_t group_type,
                                      bool computed, const local_read& slice,
                                      result_cmp_bound* out) {
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = param.data_type;
  const local_slice& s = slice.s;
  const std::vector<uint8_t>& host = slice.host;
  result_cmp_bound& bound = *out;
  std::vector<double> softmax_extra;
  int64_t all = static_cast<int64_t>(s.N) * s.C * s.D * s.H * s.W;
  if (param.reshape_elem_num > 0) all = std::min<int64_t>(all, param.reshape_elem_num);
  bound.range = float_array_range(ref, dtype, all);
  const bool dense = dtype == DTYPE_FP32 && s.D == 1 && param.reshape_elem_num <= 0;
  if (computed) {
    softmax_extra =
        local_softmax_input_error(graph, tensor_id, ref, ts, ts_idx, group_type, slice);
    // Kept for the stored copy and its reloads (a producer that is no
    // softmax keeps nothing).
    GraphNode* p = producer_of(graph, tensor_id);
    if (dense && p != nullptr && p->is(QYNET_SOFTMAX)) {
      kept_terms* k = kept_terms_of(graph, tensor_id, ref, all, true);
      if (softmax_extra.empty()) k->complete = false;
      for (int n = 0; n < s.n_slice && !softmax_extra.empty(); ++n)
        for (int64_t i = 0; i < slice.item; ++i) {
          const int64_t w = whole_index(s, n, i);
          // An element computed twice keeps the looser of its terms.
          k->e[w] = std::max(k->seen[w] ? k->e[w] : 0.0, softmax_extra[slice.at(n, s.d_idx) + i]);
          k->seen[w] = 1;
        }
    }
  } else if (dense) {
    // A reloaded softmax output: the terms of its computation, when every
    // element of the slice has them.
    const kept_terms* k = kept_terms_of(graph, tensor_id, ref, all, false);
    bool covered = k != nullptr && k->complete;
    for (int n = 0; n < s.n_slice && covered; ++n)
      for (int64_t i = 0; i < slice.item && covered; ++i) covered = k->seen[whole_index(s, n, i)];
    if (covered) {
      softmax_extra.assign(host.size() / sizeof(float), 0.0);
      for (int n = 0; n < s.n_slice; ++n)
        for (int64_t i = 0; i < slice.item; ++i)
          softmax_extra[slice.at(n, s.d_idx) + i] = k->e[whole_index(s, n, i)];
    }
  }
  bound.deviation = measured_slot(graph, tensor_id, ref, bound.range);
  if (softmax_extra.empty()) {
    bound.range = std::max(bound.range, input_range_of(graph, tensor_id));
    bound.inherited = inherited_term(graph, tensor_id);
  }
  return softmax_extra;
}

narrow_expectation local_expectation(NetGraph* graph, const void* ref, const void* own_ref,
                                     int tensor_id, NetTimeStep* ts, int ts_idx,
                                     group_type_t group_type, bool computed,
                                     const local_read& slice);

// The reference the comparison sees: the framework's, or a test spoil of
// it. A spoil by bounds sees the terms of the slice's elements.
const void* local_spoiled_reference(NetGraph* graph, const void* ref, int tensor_id,
                                    NetTimeStep* ts, int ts_idx, group_type_t group_type,
                                    bool computed, const local_read& slice,
                                    const std::vector<double>& softmax_extra,
                                    result_cmp_bound* out) {
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = param.data_type;
  const local_slice& s = slice.s;
  result_cmp_bound& bound = *out;
  const void* own_ref = ref;
  if (!softmax_extra.empty()) {
    // A spoil by bounds sees the terms of the elements of this slice. A
    // spoil of one element is made where its slice is compared: its move is
    // sized by that element's term, which earlier slices do not have (they
    // see the reference unspoiled; every later one sees the copy made).
    std::vector<double> whole;
    const int64_t at = result_cmp_mutation_element(graph, tensor_id, !computed);
    if (at != -2) {
      whole.assign(static_cast<size_t>(s.N) * s.C * s.H * s.W, -1.0);
      for (int n = 0; n < s.n_slice; ++n)
        for (int64_t k = 0; k < slice.item; ++k)
          whole[whole_index(s, n, k)] = softmax_extra[slice.at(n, s.d_idx) + k];
      if (at >= 0 && (at >= static_cast<int64_t>(whole.size()) || whole[at] < 0) &&
          !result_cmp_mutation_made(graph, tensor_id, ref))
        return ref;
      for (double& x : whole) x = std::max(x, 0.0);
      bound.extra = whole.data();
    }
    ref = result_cmp_mutated_reference(graph, tensor_id, ref, bound, !computed);
    bound.extra = nullptr;
  } else {
    // A spoil by bounds of a widened 16-bit result sees its expectation's
    // bound (the FP32 rule's is below the 16-bit unit it carries).
    std::vector<double> widened;
    if (computed && result_cmp_mutation_asked() && is_float_type(dtype) && s.D == 1 &&
        param.reshape_elem_num <= 0) {
      narrow_expectation e =
          local_narrow_widening(graph, tensor_id, own_ref, own_ref, ts, ts_idx, group_type, slice);
      // Or the expectation of another kind judged there (a strided pick of
      // a widened 16-bit result).
      if (e.exp.empty())
        e = local_expectation(graph, own_ref, own_ref, tensor_id, ts, ts_idx, group_type, true,
                              slice);
      if (!e.exp.empty()) {
        widened.assign(static_cast<size_t>(s.N) * s.C * s.H * s.W, 0.0);
        for (int n = 0; n < s.n_slice; ++n)
          for (int64_t i = 0; i < slice.item; ++i)
            widened[whole_index(s, n, i)] = e.err[slice.at(n, s.d_idx) + i];
        bound.extra = widened.data();
      }
    }
    ref = result_cmp_mutated_reference(graph, tensor_id, ref, bound, !computed);
    bound.extra = nullptr;
  }
  return ref;
}

// The expectation of a float slice of depth 1: on the chip's inputs where
// the group just computed it (a 16-bit convolution or element-wise layer
// judged on its own inputs' slices), kept for the stored copy and its
// reloads; on what was kept where the slice is a reload. Empty where there
// is none (the rule of its kind then).
narrow_expectation local_expectation(NetGraph* graph, const void* ref, const void* own_ref,
                                     int tensor_id, NetTimeStep* ts, int ts_idx,
                                     group_type_t group_type, bool computed,
                                     const local_read& slice) {
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = param.data_type;
  const local_slice& s = slice.s;
  narrow_expectation narrow;
  // The widening of a 16-bit result, a 3-D convolution and an element-wise
  // binary (of two tensors or with a number) read their inputs plane by
  // plane, at any depth.
  const GraphNode* producer = producer_of(graph, tensor_id);
  const bool any_depth =
      producer != nullptr &&
      (producer->is(QYNET_DTYPE_CONVERT) || producer->is(QYNET_CONV3D) ||
       producer->is(QYNET_ELTWISE_BINARY) || producer->is(QYNET_BROADCAST_BINARY) ||
       producer->is(QYNET_CONST_BINARY));
  // An activation or an element-wise binary keeps each element in place,
  // so a view rounded up past the tensor's elements (E > 0) holds them as a
  // prefix of the slice; their models read no element past E.
  const int64_t E = param.reshape_elem_num;
  const bool in_place_view =
      E <= 0 || (computed && producer != nullptr && s.D == 1 &&
                 (producer->is(QYNET_ACTIVE) || producer->is(QYNET_ELTWISE_BINARY) ||
                  producer->is(QYNET_CONST_BINARY)));
  if (computed && is_float_type(dtype) && (s.D == 1 || any_depth) && in_place_view) {
    const expect_fn expect = expectation_of(producer);
    expect_ask a;
    a.graph = graph, a.tensor_id = tensor_id, a.ref = ref, a.own_ref = own_ref, a.dtype = dtype;
    a.ts = ts, a.ts_idx = ts_idx, a.group_type = group_type, a.slice = &slice;
    if (expect != nullptr) narrow = expect(a);
  }
  if (is_float_type(dtype) && (s.D == 1 || any_depth) && in_place_view) {
    const int64_t whole_all = static_cast<int64_t>(s.N) * s.C * s.D * s.H * s.W;
    const size_t per_item = static_cast<size_t>(slice.item);
    if (computed && !narrow.exp.empty()) {
      kept_narrow* k = kept_narrow_of(graph, tensor_id, own_ref, whole_all, true);
      for (int l = s.d_idx; l < s.d_idx + s.d_slice; ++l)
        for (int n = 0; n < s.n_slice; ++n)
          for (int64_t i = 0; i < slice.item; ++i) {
            const int64_t w = whole_index(s, n, l, i);
            if (E > 0 && w >= E) continue;
            const size_t at = static_cast<size_t>(slice.at(n, l) + i);
            const double spoil =
                spoil_between(element_at(ref, dtype, w), element_at(own_ref, dtype, w));
            // An element computed twice keeps the looser of its bounds.
            const double y = static_cast<double>(narrow.exp[at]) - spoil;
            const double err = narrow.err[at] + std::ldexp(1.0, -24) * std::fabs(narrow.exp[at]);
            k->err[w] = k->seen[w] ? std::max(k->err[w], err) : err;
            if (narrow.ref_err.empty())
              k->judged_ref = false;
            else
              k->ref_err[w] =
                  k->seen[w] ? std::max(k->ref_err[w], narrow.ref_err[at]) : narrow.ref_err[at];
            k->y[w] = y;
            k->seen[w] = 1;
          }
    } else if (!computed) {
      // A reload of a copy stored after its computation was judged.
      const kept_narrow* k = kept_narrow_of(graph, tensor_id, own_ref, whole_all, false);
      narrow_expectation e;
      bool whole_slice = k != nullptr;
      if (whole_slice) {
        e.exp.assign(slice.host.size() / static_cast<size_t>(elem_size(dtype)), 0.0f);
        e.err.assign(e.exp.size(), 0.0);
        if (k->judged_ref) e.ref_err.assign(e.exp.size(), 0.0);
      }
      for (int l = s.d_idx; l < s.d_idx + s.d_slice && whole_slice; ++l)
        for (int n = 0; n < s.n_slice && whole_slice; ++n) {
          const narrow_expectation part = kept_expectation(
              k, ref, own_ref, dtype, [&](int64_t i) { return whole_index(s, n, l, i); }, per_item);
          if (part.exp.empty()) {
            whole_slice = false;
            break;
          }
          const size_t at = static_cast<size_t>(slice.at(n, l));
          std::copy(part.exp.begin(), part.exp.end(), e.exp.begin() + at);
          std::copy(part.err.begin(), part.err.end(), e.err.begin() + at);
          if (!part.ref_err.empty())
            std::copy(part.ref_err.begin(), part.ref_err.end(), e.ref_err.begin() + at);
        }
      if (whole_slice) narrow = std::move(e);
    }
  }
  return narrow;
}

// How a slice is judged: the element rule, the expectation of a float
// slice, the positions of an index tensor, and the codes kept of an integer
// one.
struct local_judgement {
  result_cmp_bound bound;
  int margin = 0;
  std::vector<double> softmax_extra;
  narrow_expectation narrow;
  index_values index;
  kept_codes* keep = nullptr;
  std::string label;
};

// Reports the failed comparison of batch item n, depth plane l of the
// slice and ends the process.
[[noreturn]] void local_compare_failed(NetGraph* graph, int tensor_id, const local_slice& s, int n,
                                       int l) {
  GraphNode* producer = producer_of(graph, tensor_id);
  QYLOG(0) << "KO: the comparison of local mem tensor_id " << tensor_id;
  QYLOG(0) << " nidx " << (s.n_idx + n) << " didx " << l << " hidx " << s.h_idx << " widx "
           << s.w_idx << " cslice " << s.C << " dslice " << s.d_slice << " hslice " << s.h_slice
           << " wslice " << s.w_slice << " failed!";
  QYLOG(0) << "layer_id: " << (producer != nullptr ? producer->get_id() : -1)
           << ", layer_type: " << (producer != nullptr ? producer->get_type() : -1);
  if (producer != nullptr) QYLOG(0) << "result check failed in " << layer_label(graph, producer);
  const std::string where = "local memory, batch item " + std::to_string(s.n_idx + n);
  end_failed_check(graph, tensor_id, producer, where.c_str());
}

// Compares each batch item and depth plane of the slice with its part of
// `ref`; a failure ends the process. The number of elements compared.
int64_t compare_local_items(NetGraph* graph, const void* ref, int tensor_id, local_read& slice,
                            local_judgement& j) {
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = param.data_type;
  const local_slice& s = slice.s;
  const bool is8 = dtype == DTYPE_INT8 || dtype == DTYPE_UINT8;
  const bool is16 =
      dtype == DTYPE_INT16 || dtype == DTYPE_UINT16 || dtype == DTYPE_FP16 || dtype == DTYPE_BFP16;
  const bool is32 = dtype == DTYPE_FP32 || dtype == DTYPE_INT32 || dtype == DTYPE_UINT32;
  const int b = elem_size(dtype);
  std::vector<uint8_t>& host = slice.host;
  QYFunc* f = QYFunc::instance();
  result_cmp_bound& bound = j.bound;
  const std::vector<double>& softmax_extra = j.softmax_extra;
  const narrow_expectation& narrow = j.narrow;
  const index_values& index = j.index;
  const std::string& local_label = j.label;
  const int margin = j.margin;
  const int64_t item = static_cast<int64_t>(s.C) * s.h_slice * s.w_slice;
  const int64_t E = param.reshape_elem_num;
  const uint8_t* r = static_cast<const uint8_t*>(ref);
  std::vector<uint8_t> refbuf(static_cast<size_t>(item) * b);
  int64_t total = 0;
  for (int l = s.d_idx; l < s.d_idx + s.d_slice; ++l) {
    for (int n = 0; n < s.n_slice; ++n) {
      // A view of more elements than the tensor holds (a reshape's rounded
      // up view, E > 0) ends inside the slice. The slice's elements go up in
      // the whole tensor's order, so those of the tensor are a prefix of
      // it: its length is `count`, and no row is read past E.
      int64_t count = 0;
      uint8_t* dst = refbuf.data();
      for (int m = 0; m < s.C; ++m)
        for (int row = 0; row < s.h_slice; ++row) {
          const int64_t at =
              ((((static_cast<int64_t>(s.n_idx) + n) * s.C + m) * s.D + l) * s.H + s.h_idx + row) *
                  s.W +
              s.w_idx;
          const int64_t len = E > 0 ? std::max<int64_t>(0, std::min<int64_t>(s.w_slice, E - at))
                                    : s.w_slice;
          if (len > 0) memcpy(dst, r + at * b, static_cast<size_t>(len) * b);
          count += len;
          dst += static_cast<size_t>(s.w_slice) * b;
        }
      if (count <= 0) continue;
      const int64_t chip_at = slice.at(n, l);
      uint8_t* got = host.data() + chip_at * b;
      bound.extra = softmax_extra.empty() ? nullptr : softmax_extra.data() + chip_at;
      if (should_show_local_data() != 0) {
        QYLOG(4) << "ref n=" << n << ":"
                 << array_to_string(refbuf.data(), dtype, static_cast<int>(count), " ", "[", "]",
                                    16);
      }
      const int len = static_cast<int>(count);
      int res;
      const char* kind = is_float_type(dtype) ? "local fp32 tensor result compare"
                         : is8                ? "local fix8b tensor result compare"
                         : is16               ? "local fix16b tensor result compare"
                                              : "local fix32b tensor result compare";
      // The compare counts its index inside the slice's dense buffer.
      char where[160];
      snprintf(where, sizeof(where),
               " [n_idx=%d d_idx=%d h_idx=%d w_idx=%d; index in the C %d x h %d x w %d slice]",
               s.n_idx + n, l, s.h_idx, s.w_idx, s.C, s.h_slice, s.w_slice);
      const std::string text = kind + (where + (": " + local_label));
      const char* label = text.c_str();
      if (index.layer != nullptr) {
        // Element k of the slice's dense C x h_slice x w_slice buffer.
        const int64_t hs = s.h_slice, ws = s.w_slice;
        res = index_result_cmp(index, refbuf.data(), got, dtype, len, label, [&](int64_t k) {
          const int64_t m = k / (hs * ws), row = k / ws % hs, col = k % ws;
          return ((((static_cast<int64_t>(s.n_idx) + n) * s.C + m) * s.D + l) * s.H + s.h_idx +
                  row) *
                     s.W +
                 s.w_idx + col;
        });
      } else if (is_float_type(dtype) && !narrow.exp.empty()) {
        std::vector<float> g(static_cast<size_t>(len)), rf(static_cast<size_t>(len));
        for (int k = 0; k < len; ++k) {
          g[k] = static_cast<float>(element_at(got, dtype, k));
          rf[k] = static_cast<float>(element_at(refbuf.data(), dtype, k));
        }
        res = narrow_elements_cmp(narrow, chip_at, g.data(), rf.data(), len, text, bound, dtype);
      } else if (is_float_type(dtype)) {
        res = f->array_cmp_all_float(refbuf.data(), got, dtype, len, label, bound);
      } else if (is8) {
        res = f->array_cmp_fix8b(refbuf.data(), got, dtype == DTYPE_INT8, len, label, margin);
      } else if (is16) {
        res = f->array_cmp_fix16b(refbuf.data(), got, dtype == DTYPE_INT16, len, label, margin);
      } else if (is32) {
        res = f->array_cmp_fix32b(refbuf.data(), got, dtype == DTYPE_INT32, len, label, margin);
      } else {
        unsupported_type("not supported data type ");
      }
      total += count;
      if (res != 0) local_compare_failed(graph, tensor_id, s, n, l);
      if (j.keep != nullptr)
        for (int64_t k = 0; k < count; ++k)
          keep_code(j.keep, whole_index(s, n, k), int_code_at(got, dtype, k));
    }
  }
  return total;
}

}  // namespace

void local_memory_result_cmp(NetGraph* graph, const void* ref, int tensor_id, NetTimeStep* ts,
                             int ts_idx, group_type_t group_type, bool computed) {
  std::shared_ptr<qycompiler_tensor> obj = graph->get_qycompiler_tensor(tensor_id);
  if (obj != nullptr && obj->is_shape()) return;
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = param.data_type;
  local_read slice;
  if (!read_local_slice(graph, tensor_id, ts, ts_idx, group_type, &slice)) return;
  const local_slice& s = slice.s;

  local_judgement j;
  j.bound = tensor_cmp_bound(graph, tensor_id, dtype);
  j.bound.units = conversion_units(graph, tensor_id, dtype, j.bound.units);
  j.margin = j.bound.units;
  if (is_float_type(dtype))
    j.softmax_extra = local_float_bound(graph, ref, tensor_id, ts, ts_idx, group_type, computed,
                                        slice, &j.bound);
  const void* own_ref = ref;
  ref = local_spoiled_reference(graph, ref, tensor_id, ts, ts_idx, group_type, computed, slice,
                                j.softmax_extra, &j.bound);
  if (is_float_type(dtype))
    j.narrow = local_expectation(graph, ref, own_ref, tensor_id, ts, ts_idx, group_type, computed,
                                 slice);
  j.label = check_label(graph, tensor_id, "local");
  j.index = index_values_of(graph, tensor_id, index_values_ref(graph, tensor_id));
  if (j.index.layer != nullptr && substitution_missed_the_chip(graph, j.index.layer, true)) {
    say_not_compared(graph, tensor_id, j.index.layer);
    return;
  }
  // Integer results as in the global comparison: the rule of the chip's
  // input for an exact one, the codes kept of one that may differ (whole
  // tensors of depth 1).
  const bool whole_int = !is_float_type(dtype) && j.index.layer == nullptr && s.D == 1 &&
                         param.reshape_elem_num <= 0;
  std::vector<uint8_t> by_chip_input;
  if (whole_int) {
    const int64_t all = static_cast<int64_t>(s.N) * s.C * s.H * s.W;
    const void* before = ref;
    if (j.margin == 0)
      ref = reference_by_chip_input(graph, tensor_id, ref, all, j.label, &by_chip_input);
    if (j.margin > 0 || ref != before)
      j.keep = kept_codes_of(graph, tensor_id, own_ref, dtype, all, true);
  }
  const int64_t total = compare_local_items(graph, ref, tensor_id, slice, j);
  keep_norm_input_slice(graph, tensor_id, slice);
  int64_t all = static_cast<int64_t>(s.N) * s.C * s.D * s.H * s.W;
  if (param.reshape_elem_num > 0) all = std::min<int64_t>(all, param.reshape_elem_num);
  count_compared_slice(graph, tensor_id, static_cast<uint64_t>(total), static_cast<uint64_t>(all));
  QYLOG(4) << " success: check local tensor id = " << tensor_id << ", len = " << total << ", n_idx "
           << s.n_idx << ", n_slice " << s.n_slice << ", h_idx " << s.h_idx << ", h_slice "
           << s.h_slice << ", w_idx " << s.w_idx << ", w_slice " << s.w_slice;
}

// Writes the current slice of a dense host array of the tensor into local
// memory where the comparison reads it: the substituted data a front end
// gave for the input of an index layer ("<name>@qyreplace") reaches it
// inside a layer group, as it reaches a global layer's input block. False for the
// layouts it does not write (a local concat output, the QY7104's one-call
// 8-bit read).
static bool local_memory_replace(NetGraph* graph, const void* data, int tensor_id, NetTimeStep* ts,
                                 int ts_idx, group_type_t group_type) {
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = param.data_type;
  const int N = graph->get_tensor_nums(tensor_id), C = graph->get_tensor_channels(tensor_id);
  const int D = graph->get_tensor_depth(tensor_id, group_type);
  const int H = graph->get_tensor_height(tensor_id, group_type);
  const int W = graph->get_tensor_width(tensor_id, group_type);
  auto clip = [](int idx, int slice, int dim, int* out_idx, int* out_slice) {
    const int start = std::max(idx, 0), end = std::min(idx + slice, dim);
    *out_idx = start;
    *out_slice = end - start;
  };
  int d_idx, d_slice, h_idx, h_slice, w_idx, w_slice;
  clip(param.d_idx, param.d_slice, D, &d_idx, &d_slice);
  clip(param.h_idx, param.h_slice, H, &h_idx, &h_slice);
  clip(param.w_idx, param.w_slice, W, &w_idx, &w_slice);
  const int n_idx = param.n_idx, n_slice = param.n_slice;
  if (N <= 0 || n_slice <= 0 || d_slice <= 0 || h_slice <= 0 || w_slice <= 0) return true;
  if (ts->get_st_by_localconcatway_flag(tensor_id)) return false;
  const bool is8 = dtype == DTYPE_INT8 || dtype == DTYPE_UINT8;
  const bool is16 =
      dtype == DTYPE_INT16 || dtype == DTYPE_UINT16 || dtype == DTYPE_FP16 || dtype == DTYPE_BFP16;
  if (is8 && graph->chip().folds_depth_into_channels()) return false;
  const int b = elem_size(dtype);
  const int eu = graph->chip().get_eu_num(dtype);
  const int npu = graph->chip().get_npu_num();
  const int cpl = (C + npu - 1) / npu;
  const int offset = ts->get_mem_buffer_offset(tensor_id, ts_idx);
  const int64_t local_plane =
      static_cast<int64_t>((h_slice * w_slice + eu - 1) / eu) * eu * cpl * n_slice * b;
  const int mode = param.global_store_mode;
  const int sign = (dtype == DTYPE_INT8 || dtype == DTYPE_INT16) ? 1 : 0;
  const uint8_t* r = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> plane(static_cast<size_t>(C) * n_slice * h_slice * w_slice * b);
  QYFunc* f = QYFunc::instance();
  for (int l = d_idx; l < d_idx + d_slice; ++l) {
    uint8_t* dst = plane.data();
    for (int n = 0; n < n_slice; ++n)
      for (int m = 0; m < C; ++m)
        for (int row = 0; row < h_slice; ++row) {
          const int64_t at =
              ((((static_cast<int64_t>(n_idx) + n) * C + m) * D + l) * H + h_idx + row) * W + w_idx;
          memcpy(dst, r + at * b, static_cast<size_t>(w_slice) * b);
          dst += static_cast<size_t>(w_slice) * b;
        }
    const uint32_t where = static_cast<uint32_t>(offset + (l - d_idx) * local_plane);
    if (is8) {
      f->dl_set_local_mem_tensor_data_fix8b(plane.data(), n_slice, C, h_slice, w_slice, 0, where, 0,
                                            true, mode == STORE_MODE_4N, nullptr, sign);
    } else if (is16) {
      f->dl_set_local_mem_tensor_data_fix16b(plane.data(), n_slice, C, h_slice, w_slice, 0, where,
                                             0, true, mode == STORE_MODE_2N, nullptr, sign);
    } else {
      f->dl_set_local_mem_tensor_data(plane.data(), n_slice, C, h_slice, w_slice, 0, where, 0, true,
                                      false);
    }
  }
  return true;
}

static void replace_in_local_memory(NetGraph* graph, const std::map<std::string, const void*>& refs,
                                    int tensor_id, NetTimeStep* ts, int ts_idx,
                                    group_type_t group_type) {
  auto it = refs.find(graph->get_tensor_name(tensor_id) + "@qyreplace");
  if (it == refs.end() || it->second == nullptr) return;
  // Only for the input of a layer whose positions the reference searched on
  // it; other substitutions keep their global-layer-only effect.
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  bool searched = false;
  for (const GraphNode* reader : t->outs) {
    const layer_type k = reader->get_type();
    searched = searched || ((k == QYNET_ARG || k == QYNET_TOPK || k == QYNET_SORT_PER_DIM) &&
                            !reader->ins.empty() && reader->ins[0] == t);
  }
  if (!searched) return;
  if (local_memory_replace(graph, it->second, tensor_id, ts, ts_idx, group_type))
    g_replaced_in_local.insert({graph, tensor_id});
}

void gdma_load_neuron_check(NetGraph* graph, const std::map<std::string, const void*>& refs,
                            int tensor_id, NetTimeStep* ts, int ts_idx, group_type_t group_type) {
  replace_in_local_memory(graph, refs, tensor_id, ts, ts_idx, group_type);
  if (!graph->is_final_tensor_with_same_name(tensor_id)) return;
  auto it = refs.find(graph->get_tensor_name(tensor_id));
  if (it == refs.end()) return;
  GraphNode* producer = producer_of(graph, tensor_id);
  if (producer != nullptr && producer->param.if_mulshift == 1) return;
  const check_refs_scope scope(refs);
  local_memory_result_cmp(graph, it->second, tensor_id, ts, ts_idx, group_type);
}

void local_layer_result_check(NetGraph* graph, const std::map<std::string, const void*>& refs,
                              int layer_id, NetTimeStep* ts, int ts_idx, group_type_t group_type) {
  GraphNode* layer = graph->get_layer_by_id(layer_id);
  QY_ASSERT(layer != nullptr, "layer_id=%d does not exist", layer_id);
  const layer_type type = layer->get_type();
  for (GraphEdge* out : layer->outs) {
    replace_in_local_memory(graph, refs, out->get_id(), ts, ts_idx, group_type);
    if (layer->param.if_mulshift && !out->outs.empty() && out->outs[0]->get_type() == QYNET_CONCAT)
      continue;
    const int id = out->get_id();
    if (!graph->is_final_tensor_with_same_name(id)) continue;
    if (type == QYNET_REORG || type == QYNET_PRIORBOX || type == QYNET_FLATTEN) continue;
    auto it = refs.find(out->name);
    const check_refs_scope scope(refs);
    if (it != refs.end()) {
      local_memory_result_cmp(graph, it->second, id, ts, ts_idx, group_type, true);
    } else if (out->param.data_type == DTYPE_FP32) {
      // Unreferenced: its values bound the ones its readers inherit.
      local_read slice;
      if (read_local_slice(graph, id, ts, ts_idx, group_type, &slice))
        observe_values(graph, id, reinterpret_cast<const float*>(slice.host.data()),
                       static_cast<int64_t>(slice.host.size() / sizeof(float)));
      // In the layer modes it may carry a 16-bit rounding its movement reads.
      keep_unreferenced_local_narrow(graph, id, ts, ts_idx, group_type);
    } else {
      keep_unreferenced_local_narrow(graph, id, ts, ts_idx, group_type);
    }
  }
}

// A 16-bit product with a constant operand: the framework multiplied the
// constant c, the chip its rounding c~. Where c~ is a normal value,
// |c~ - c| <= u |c| / (1 - u), relative, which the rule's rtol holds; a
// constant among the type's subnormals (or at 0) moved by up to half a
// step absolute (narrow_subnormal_rounding), which moves the product by
// that times the other operand, whose chip values lie within its range
// plus its deviation. 0 where that operand is not known (no term).
static double constant_product_floor(NetGraph* graph, const GraphNode* p, DATA_TYPE_T dtype) {
  if (p == nullptr || (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) || p->ins.size() != 2 ||
      (!p->is(QYNET_ELTWISE_BINARY) && !p->is(QYNET_BROADCAST_BINARY)))
    return 0;
  const eltwise_binary_layer_param& ep = p->is(QYNET_BROADCAST_BINARY)
                                             ? p->param.layer_param_u.broadcast_binary_param
                                             : p->param.layer_param_u.eltwise_binary_param;
  if (ep.binary_op != BINARY_MUL) return 0;
  double floor = 0;
  for (int k = 0; k < 2; ++k) {
    const GraphEdge* c = p->ins[k];
    const GraphEdge* x = p->ins[1 - k];
    if (!is_constant_input(c) || is_constant_input(x)) continue;
    DATA_TYPE_T ct;
    int64_t n;
    const void* v = constant_values(graph, c, &ct, &n);
    if (v == nullptr || (ct != DTYPE_FP16 && ct != DTYPE_BFP16)) continue;
    const double least_normal = ct == DTYPE_FP16 ? std::ldexp(1.0, -14) : std::ldexp(1.0, -126);
    bool subnormal = false;
    for (int64_t i = 0; i < n && !subnormal; ++i)
      subnormal = std::fabs(element_at(v, ct, i)) < least_normal;
    if (!subnormal) continue;
    const input_dev d = input_dev_of(graph, x, 8);
    if (!d.known || d.range < 0) continue;
    floor += narrow_subnormal_rounding(ct) * (d.range + d.dev);
  }
  return floor;
}

}  // namespace qycompiler

