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

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "conv_group_packs.h"
#include "conv_predicates.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/graph_dtype.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_func.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"
#include "check/narrow_engine.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "check/result_check_mutation.h"
#include "qyfunc/result_check_tally.h"
#include "check/result_int_rule.h"
#include "result_cmp_rule.h"
#include "tensors/qycompiler_tensor_factory.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

bool is_float_type(DATA_TYPE_T t) { return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16; }

GraphNode* producer_of(NetGraph* graph, int tensor_id) {
  const int id = graph->get_tensor_source_layer(tensor_id);
  return id >= 0 ? graph->get_layer_by_id(id) : nullptr;
}

DATA_TYPE_T first_input_dtype(const GraphNode* layer) {
  return layer->ins.empty() ? DTYPE_UNKNOWN : layer->ins[0]->param.data_type;
}

GraphNode* producer_of(const GraphEdge* t) { return t != nullptr ? t->get_src_layer() : nullptr; }

// The output of `layer` that holds positions into its first input: the
// index of an arg, the indices of a top-k (its second output) and of a sort
// (its first).
bool is_index_output(const GraphNode* layer, const GraphEdge* t) {
  if (layer == nullptr || t == nullptr) return false;
  const std::vector<GraphEdge*>& outs = layer->outs;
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

// Bytes per element as the chip stores it.
int elem_size(DATA_TYPE_T t) { return TPUInfo::get_data_byte_size(t); }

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

static result_cmp_bound tensor_cmp_bound(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  GraphNode* p = producer_of(graph, tensor_id);
  result_cmp_bound b =
      result_cmp_bound_for(dtype, p != nullptr ? p->get_type() : -1,
                           p != nullptr ? first_input_dtype(p) : dtype, reduction_length(p));
  b.units = std::max(b.units, fixpoint_cmp_margin);
  if (b.floor > 0) b.floor += constant_product_floor(graph, p, dtype);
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
static double input_range_of(NetGraph* graph, int tensor_id) {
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

// Forgets what earlier compiles measured (their buffers may be reused).
static void forget_measured_deviations();

check_inputs_scope::check_inputs_scope(const std::map<std::string, const void*>& inputs) {
  g_check_inputs = &inputs;
  forget_measured_deviations();
}
check_inputs_scope::~check_inputs_scope() { g_check_inputs = nullptr; }

// The reference (or the net's input data) of the input an index tensor's
// positions point into.
static const void* index_values_ref(NetGraph* graph, int tensor_id) {
  const GraphNode* layer = index_output_producer(graph, tensor_id);
  if (layer == nullptr || layer->ins.empty()) return nullptr;
  const std::string& name = layer->ins[0]->name;
  for (const auto* refs : {g_check_refs, g_check_inputs}) {
    if (refs == nullptr) continue;
    auto it = refs->find(name);
    if (it != refs->end()) return it->second;
  }
  return nullptr;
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

double element_at(const void* p, DATA_TYPE_T t, int64_t i) {
  switch (t) {
    case DTYPE_FP32:
      return static_cast<const float*>(p)[i];
    case DTYPE_FP16:
      return tpu::fp16_to_fp32(static_cast<const tpu::fp16*>(p)[i]).fval;
    case DTYPE_BFP16:
      return tpu::bf16_to_fp32(static_cast<const tpu::bf16*>(p)[i]).fval;
    case DTYPE_INT8:
      return static_cast<const int8_t*>(p)[i];
    case DTYPE_UINT8:
      return static_cast<const uint8_t*>(p)[i];
    case DTYPE_INT16:
      return static_cast<const int16_t*>(p)[i];
    case DTYPE_UINT16:
      return static_cast<const uint16_t*>(p)[i];
    case DTYPE_INT32:
      return static_cast<const int32_t*>(p)[i];
    case DTYPE_UINT32:
      return static_cast<const uint32_t*>(p)[i];
    default:
      return 0;
  }
}

int normalized_axis(int axis, int dims) { return axis < 0 ? axis + dims : axis; }

int axis_of_index_layer(const GraphNode* layer) {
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
  v.dtype = in->param.data_type;
  v.axis_len = vs[axis];
  v.k = k;
  v.inner = inner;
  v.count = outer * vs[axis] * inner;
  const result_cmp_bound b = tensor_cmp_bound(graph, in->get_id(), v.dtype);
  v.units = b.units;
  v.rtol = b.rtol;
  if (is_float_type(v.dtype)) v.abs_tol = b.atol * float_array_range(values_ref, v.dtype, v.count);
  return v;
}

int index_result_cmp(const index_values& v, const void* exp, const void* got, DATA_TYPE_T dtype,
                     int len, const char* info, const std::function<int64_t(int64_t)>& flat) {
  int64_t failing = 0, first = -1;
  for (int64_t i = 0; i < len; ++i) {
    const double e = element_at(exp, dtype, i), g = element_at(got, dtype, i);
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
      if (v.layer->is(QYNET_ARG) && equal) tie = false;
    }
    if (tie) continue;
    if (first < 0) first = i;
    ++failing;
  }
  if (failing == 0) return 0;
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

// Position of element k of batch item j inside its item (1N), pair (2N) or
// group of four (4N), in elements.
inline int64_t interleaved(int64_t k, int j, int group) { return k * group + (j % group); }

}  // namespace

namespace {

// Where a tensor's elements lie in global memory: element k of batch item j
// at item(j) + interleaved(k, j, g) * b (8- and 16-bit items of 4N and 2N
// stores sit interleaved with the other items of their group).
struct global_view {
  int store_id = -1;  // the tensor whose block holds it (a concat's output)
  int N = 1, C = 1, H = 1, W = 1;
  int b = 0, group = 1, g = 1;
  int64_t item_bytes = 0;  // from one item (or group of items) to the next
  uint8_t* base = nullptr;
  qycompiler_mem_info* mem = nullptr;
  uint8_t* item(int j) const { return base + (group == 1 ? j : j / group) * item_bytes; }
};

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

// The codes the chip wrote for an integer tensor that passed its comparison
// although they may differ from its reference (within a unit its kind
// allows, or by the rule of its own chip's input), where they differ, as
// the check read them (whole tensor, dense), for the exact layers that read
// it (int_rule_on_chip_input). `ref` (its own reference, never a spoiled
// copy) and a digest of its bytes tell a later compile's tensor apart.
struct kept_codes {
  const void* ref = nullptr;
  uint64_t digest = 0;
  DATA_TYPE_T dtype = DTYPE_UNKNOWN;
  chip_codes differing;
};
std::map<std::pair<const NetGraph*, int>, kept_codes> g_kept_codes;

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

// The error a softmax's output (`all` elements of `ref`, float) may carry
// from its input: per element, |q - p| where q is the softmax of the input
// the chip read (in global memory: the softmax ran alone) and p the
// reference's (result_cmp_softmax_input_error, with the chip's output).
// Empty when the producer is no plain softmax, its input has no reference
// or the chip's input is not there to read (a concat's block, a block the
// output shares); the bound then takes its range from the input as for
// other kinds without weights.
std::vector<double> softmax_input_error(NetGraph* graph, int tensor_id, const void* ref,
                                        DATA_TYPE_T dtype, int64_t all) {
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_SOFTMAX) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id || !is_float_type(dtype))
    return {};
  const GraphEdge* in = layer->ins[0];
  const int in_id = in->get_id();
  const DATA_TYPE_T in_type = in->param.data_type;
  const softmax_layer_param& sp = layer->param.layer_param_u.softmax_param;
  // The chip scales a non-FP32 input by scale_val before the softmax.
  const double scale = in_type == DTYPE_FP32 ? 1.0 : sp.scale_val;
  if (!(scale != 0) || !std::isfinite(scale)) return {};
  const void* in_ref = check_reference_of(in->name);
  if (in_ref == nullptr) return {};
  int dims[8];
  const int nd = graph->get_tensor_dim_dyn(in_id, dims, -1);
  if (nd <= 0 || nd > 8 || sp.begin_axis < 0 || sp.end_axis < sp.begin_axis || sp.end_axis >= nd)
    return {};
  int64_t outer = 1, axis = 1, inner = 1;
  for (int i = 0; i < nd; ++i)
    (i < sp.begin_axis ? outer : i <= sp.end_axis ? axis : inner) *= std::max(dims[i], 0);
  // Only an input in a block of its own, as the reader expects it (the
  // reader's checks are fatal).
  const tensor_param& ip = graph->get_tensor_param(in_id);
  const qycompiler_mem_info* in_mem = graph->get_tensor_global_mem(in_id);
  if (ip.st_by_concatway_flag == 1 || in_mem == nullptr || in_mem->size == 0 ||
      (ip.global_store_mode != STORE_MODE_1N && ip.global_store_mode != STORE_MODE_2N &&
       ip.global_store_mode != STORE_MODE_4N))
    return {};
  const global_view v = global_view_of(graph, in_id);
  const int64_t chw = static_cast<int64_t>(v.C) * v.H * v.W;
  if (outer * axis * inner != all || static_cast<int64_t>(v.N) * chw != all) return {};
  // The output must not have been written over the chip's input.
  const global_view out = global_view_of(graph, tensor_id);
  const qycompiler_mem_info* out_mem = out.mem;
  if (static_cast<int64_t>(out.N) * out.C * out.H * out.W != all || v.mem->size == 0 ||
      (out_mem->address < v.mem->address + v.mem->size &&
       v.mem->address < out_mem->address + out_mem->size))
    return {};
  if (all == 0) return {};
  std::vector<double> e(static_cast<size_t>(all));
  // The rule's operands are read one slab of rows at a time (the axis and
  // the inner extent, contiguous): whole-tensor copies in doubles were four
  // times the output's size for an attention's scores.
  const int64_t slab = axis * inner;
  std::vector<double> p(static_cast<size_t>(slab)), got(p.size()), d(p.size());
  for (int64_t o = 0; o < outer; ++o) {
    const int64_t first = o * slab;
    int j = static_cast<int>(first / chw);
    int64_t k = first % chw;
    for (int64_t s = 0; s < slab; ++s) {
      const int64_t i = first + s;
      const uint8_t* chip_at = v.item(j) + interleaved(k, j, v.g) * v.b;
      const uint8_t* got_at = out.item(j) + interleaved(k, j, out.g) * out.b;
      if (in_type == DTYPE_FP32 && dtype == DTYPE_FP32) {
        // The common case read directly (the same widening as element_at).
        float c, x, y;
        std::memcpy(&c, chip_at, sizeof(c));
        std::memcpy(&y, got_at, sizeof(y));
        d[s] = scale * (static_cast<double>(c) - static_cast<const float*>(in_ref)[i]);
        x = static_cast<const float*>(ref)[i];
        p[s] = x;
        got[s] = y;
      } else {
        const double chip = element_at(chip_at, in_type, 0);
        d[s] = scale * (chip - element_at(in_ref, in_type, i));
        p[s] = element_at(ref, dtype, i);
        got[s] = element_at(got_at, dtype, 0);
      }
      if (++k == chw) {
        k = 0;
        ++j;
      }
    }
    for (int64_t r = 0; r < inner; ++r)
      result_cmp_softmax_input_error(&p[r], &got[r], &d[r], axis, inner, sp.log != 0,
                                     &e[first + r]);
  }
  return e;
}

// ---- What a layer's output inherits from the deviations of its chip inputs.
//
// The chip computes each layer from its own inputs, which differ from their
// references by what the layers before did; the layer passes that on. The
// check measures, wherever it compares a tensor, D = max|chip - ref| over
// its finite compared elements (a running maximum over its slices), and a
// layer's output gets, added to every element's bound, the layer's sound
// response to inputs that far off (docs/check.md lists the rule per kind).
// Measured deviations do not compound with depth as bounds propagated
// through the net would: the term grows only as the real error grows.

struct measured_dev {
  const void* ref = nullptr;  // the reference it was measured against
  double dev = 0;
  double range = 0;  // max|ref| over the tensor
};
std::map<std::pair<const NetGraph*, int>, measured_dev> g_measured;

// The deviation recorded for `tensor_id` against reference `ref` (reset when
// the reference is another: a later compile of the process).
double* measured_slot(NetGraph* graph, int tensor_id, const void* ref, double range) {
  measured_dev& m = g_measured[{graph, tensor_id}];
  if (m.ref != ref) m = measured_dev{ref, 0, 0};
  m.range = range;
  return &m.dev;
}

// The chip's own values of a tensor the framework has no reference for (a
// step inside an operator the front end lowered to several layers), seen
// where the check visits it: the bounds of their finite values, a running
// extreme over slices. They bound the reference within the deviation the
// rule allows the tensor: |ref| <= |got| + dev.
struct observed_values {
  double abs_max = 0;
  double abs_min = HUGE_VAL;
  double min = HUGE_VAL;
  double max = -HUGE_VAL;
  bool any = false;
};
std::map<std::pair<const NetGraph*, int>, observed_values> g_observed;

void observe_values(NetGraph* graph, int tensor_id, const float* v, int64_t n) {
  observed_values& o = g_observed[{graph, tensor_id}];
  for (int64_t i = 0; i < n; ++i) {
    const double x = v[i];
    // A non-finite value leaves nothing to bound: the tensor gets no range.
    if (!std::isfinite(x)) {
      o.abs_max = HUGE_VAL;
      continue;
    }
    o.abs_max = std::max(o.abs_max, std::fabs(x));
    o.abs_min = std::min(o.abs_min, std::fabs(x));
    o.min = std::min(o.min, x);
    o.max = std::max(o.max, x);
  }
  o.any = o.any || n > 0;
}

const observed_values* observed_of(const NetGraph* graph, int tensor_id) {
  auto it = g_observed.find({graph, tensor_id});
  return it != g_observed.end() && it->second.any && std::isfinite(it->second.abs_max) ? &it->second
                                                                                       : nullptr;
}

// An unreferenced single-precision tensor as its own block in global memory
// holds it (dense items; a concat's part or a reshaped view is left out).
void observe_global_values(NetGraph* graph, int tensor_id) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  if (t == nullptr || t->param.data_type != DTYPE_FP32 ||
      t->param.tensor_type == QYNET_NEURON_SHAPE || t->param.st_by_concatway_flag == 1 ||
      t->param.reshape_elem_num > 0 || graph->get_tensor_global_mem(tensor_id) == nullptr)
    return;
  const global_view v = global_view_of(graph, tensor_id);
  const int64_t item = static_cast<int64_t>(v.C) * v.H * v.W;
  if (v.group != 1 || v.base == nullptr || item * v.N != t->get_elem_num() ||
      v.mem->size < static_cast<uint64_t>(v.N) * v.item_bytes)
    return;
  for (int j = 0; j < v.N; ++j)
    observe_values(graph, tensor_id, reinterpret_cast<const float*>(v.item(j)), item);
}

// In the layer data-type modes (FP16, BF16 layers chosen by the user's
// variables) the framework computed in single precision and the chip on
// inputs and coefficients rounded to the layer's type: a rounding moves a
// value by at most u of its magnitude (unit roundoff, round to nearest).
double mode_roundoff(DATA_TYPE_T t) {
  if (!should_assign_dtypes()) return 0;
  return t == DTYPE_FP16 ? std::ldexp(1.0, -11) : t == DTYPE_BFP16 ? std::ldexp(1.0, -8) : 0;
}

// The test spoil on a reference element: what the comparison's reference
// moved from the framework's. Equal values (two equal infinities of a
// result beyond its type's range too) carry none.
double spoil_between(double ref, double own) { return ref == own ? 0.0 : ref - own; }

// A dynamic run's references, by tensor id (its hooks see ids only).
void* const* g_dynamic_refs = nullptr;
size_t g_dynamic_ref_count = 0;

// The reference a tensor is compared with: by name in a static check, by
// id in a dynamic run.
const void* reference_for(const GraphEdge* t) {
  const void* r = check_reference_of(t->name);
  if (r != nullptr || g_dynamic_refs == nullptr) return r;
  const int id = t->get_id();
  return id >= 0 && static_cast<size_t>(id) < g_dynamic_ref_count ? g_dynamic_refs[id] : nullptr;
}

// An input as the rule reads it: its deviation and its range (< 0 unknown).
struct input_dev {
  bool known = false;
  double dev = 0;
  double range = -1;
  // Of a positive tensor: a bound of |chip - ref| / ref per element (< 0
  // unknown).
  double rel = -1;
};

// A constant input: coefficients, constants (no producer, not a net input).
bool is_constant_input(const GraphEdge* t) {
  return t != nullptr && producer_of(t) == nullptr && (t->has_host_data() || t->is_const());
}

// The values of a constant as the chip reads them: its host values, or its
// block in global memory (as the arranger laid it out); null when neither.
const void* constant_values(NetGraph* graph, const GraphEdge* t, DATA_TYPE_T* dtype, int64_t* n) {
  const HostMem& h = t->param.host_mem;
  if (h.raw_data() != nullptr && h.size() > 0) {
    *dtype = h.data_type();
    *n = static_cast<int64_t>(h.size());
    return h.raw_data();
  }
  *dtype = t->param.data_type;
  *n = std::max(t->get_elem_num(), 0);
  qycompiler_mem_info* mem = graph->get_tensor_global_mem(t->get_id());
  const uint64_t bytes = static_cast<uint64_t>(*n) * elem_size(*dtype);
  if (mem == nullptr || bytes == 0 || mem->size < bytes || t->param.st_by_concatway_flag == 1)
    return nullptr;
  return QYFunc::instance()->get_global_memaddr(*mem);
}

// The ranges of constants the check read, cached as the weight gains are:
// a layer's coefficient is visited again from every layer its result
// reaches, and each visit walked all of it.
std::map<std::tuple<const void*, int64_t, DATA_TYPE_T>, double> g_host_range;

double host_range(NetGraph* graph, const GraphEdge* t) {
  DATA_TYPE_T dtype;
  int64_t n;
  const void* v = constant_values(graph, t, &dtype, &n);
  if (v == nullptr || !is_float_type(dtype)) return -1;
  const auto key = std::make_tuple(v, n, dtype);
  auto it = g_host_range.find(key);
  if (it != g_host_range.end()) return it->second;
  const double r = float_array_range(v, dtype, n);
  g_host_range[key] = r;
  return r;
}

double inherited_of(NetGraph* graph, const GraphNode* layer, const GraphEdge* out, int depth);
bool is_movement_kind(layer_type t);

// The rounding a layer's own arithmetic adds to a tensor without a
// reference, at an element of the reference range R (Rin: its first
// input's). Element-wise sums, differences, products and the reductions of
// single precision round each result once (a sum of k terms about sqrt(k)
// times, of the terms' size); other kinds take the check's rule. A value
// too small is fail safe: the intermediate is never passed itself, and its
// readers' checks refuse what its real error would explain.
double own_rounding(NetGraph* graph, const GraphNode* p, const GraphEdge* t, double R, double Rin) {
  constexpr double u = 1.0 / (1 << 24);
  switch (p->get_type()) {
    case QYNET_REDUCE:
    case QYNET_REDUCE_FULL:
      return 4 * u * std::sqrt(double(reduction_length(p))) * std::max(R, Rin);
    case QYNET_ELTWISE_BINARY:
    case QYNET_BROADCAST_BINARY:
    case QYNET_CONST_BINARY:
      return 4 * u * R;
    default: {
      const result_cmp_bound b = tensor_cmp_bound(graph, t->get_id(), t->param.data_type);
      return (b.atol + b.rtol) * R;
    }
  }
}

input_dev input_dev_of(NetGraph* graph, const GraphEdge* in, int depth);
double relative_deviation(NetGraph* graph, const GraphNode* p, const GraphEdge* t, int depth);

// A conversion of FP16 values to FP32 (exact).
bool widens_fp16(const GraphNode* p) {
  return p != nullptr && p->is(QYNET_DTYPE_CONVERT) && p->ins.size() == 1 && p->outs.size() == 1 &&
         p->ins[0]->param.data_type == DTYPE_FP16 && p->outs[0]->param.data_type == DTYPE_FP32;
}

// Set where a term went through such a tensor (below).
bool g_through_observed = false;

// A tensor without a reference whose chip values the check saw: the layer
// that made it rounded as well, so it passes on its inherited term plus its
// own rounding at the reference's range, which lies within that deviation
// of the chip's (|ref| <= max|got| + dev).
bool unreferenced_own_error(NetGraph* graph, const GraphNode* p, const GraphEdge* t, int depth,
                            input_dev* d) {
  const observed_values* o = observed_of(graph, t->get_id());
  if (o == nullptr || t->param.data_type != DTYPE_FP32 || p->ins.empty()) return false;
  // A widening of 16-bit values is exact: no rounding of its own, the
  // range its input's.
  if (widens_fp16(p)) return false;
  const double Rin = std::max(input_dev_of(graph, p->ins[0], depth - 1).range, 0.0);
  // The own term is at most a small fraction of R: two steps settle it.
  double R = o->abs_max + d->dev;
  R = o->abs_max + d->dev + own_rounding(graph, p, t, R, Rin) * 2;
  d->dev += own_rounding(graph, p, t, R, Rin);
  d->range = o->abs_max + d->dev;
  d->rel = relative_deviation(graph, p, t, depth);
  g_through_observed = true;
  return true;
}

// How far the chip's `in` may be from its reference: measured where it was
// compared; 0 for a net input or a constant (the chip reads the values the
// framework read); for a tensor without a reference (a layer's
// intermediate) the term its own producer inherits, recursively. An input
// of a narrow type that the framework read in single precision adds its
// rounding (`narrow`, the layer data-type modes).
input_dev input_dev_of(NetGraph* graph, const GraphEdge* in, int depth) {
  input_dev d;
  if (in == nullptr || !is_float_type(in->param.data_type)) return d;
  const GraphNode* p = producer_of(in);
  if (is_constant_input(in)) {
    d.known = true;
    d.range = host_range(graph, in);
    return d;
  }
  const void* ref = reference_for(in);
  auto it = g_measured.find({graph, in->get_id()});
  if (ref != nullptr && it != g_measured.end() && it->second.ref == ref) {
    d.known = true;
    d.dev = it->second.dev;
    d.range = it->second.range;
    return d;
  }
  if (p == nullptr) {
    // A net input: exactly the data the framework read.
    d.known = true;
    if (ref != nullptr)
      d.range = float_array_range(ref, in->param.data_type, std::max(in->get_elem_num(), 0));
    return d;
  }
  if (ref != nullptr || depth <= 0) return d;  // not compared yet: no term from it
  const double term = inherited_of(graph, p, in, depth - 1);
  if (term < 0) return d;
  d.known = true;
  d.dev = term;
  if (unreferenced_own_error(graph, p, in, depth, &d)) return d;
  // Moved or converted elements keep their inputs' range.
  if (is_movement_kind(p->get_type())) {
    for (const GraphEdge* e : p->ins) {
      if (is_constant_input(e)) continue;
      const input_dev r = input_dev_of(graph, e, depth - 1);
      if (r.range < 0) {
        d.range = -1;
        break;
      }
      d.range = std::max(d.range, r.range);
    }
  }
  return d;
}

// The largest sum of |w| over the weights one output element of a layer
// with a coefficient input reads, from the coefficient as the chip holds it
// (arranged with the output channel outermost, padded with zeros); the sum
// over every weight where the layout does not give the channel's run
// (sub-kernels outermost, transposed kernels, three-dimensional kernels).
// Cached per layer and coefficient buffer.
std::map<std::pair<const void*, const void*>, double> g_weight_gain;

double weight_gain(NetGraph* graph, const GraphNode* layer, const GraphEdge* w, int64_t oc) {
  DATA_TYPE_T t;
  int64_t n;
  const void* v = constant_values(graph, w, &t, &n);
  if (v == nullptr || !is_float_type(t) || n == 0) return -1;
  const auto key = std::make_pair(static_cast<const void*>(layer), v);
  auto it = g_weight_gain.find(key);
  if (it != g_weight_gain.end()) return it->second;
  // One pass over the weights, summing each output channel's run and each
  // column as it goes (the same order of additions as a sum per row), so no
  // copy of a large coefficient (vgg11's first FC: 400 MB) is held.
  const conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  const bool divides = oc > 0 && n % oc == 0;
  const bool rows = divides && ((layer->is(QYNET_CONV) && cp.stride_h <= 15 && cp.stride_w <= 15) ||
                                layer->is(QYNET_FC));
  const bool columns = divides && layer->is(QYNET_FC);
  const int64_t run = divides ? n / oc : 0;
  std::vector<double> row_sum(rows ? static_cast<size_t>(oc) : 0, 0.0);
  std::vector<double> column_sum(columns ? static_cast<size_t>(oc) : 0, 0.0);
  double total = 0;
  if (t == DTYPE_FP32 && (rows || columns)) {
    // Single precision: the sums a kind uses, each in its own pass; four
    // rows at a time (each row's additions still in order).
    const float* w = static_cast<const float*>(v);
    int64_t r = 0;
    for (; rows && r + 4 <= oc; r += 4) {
      const float* p = w + r * run;
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (int64_t k = 0; k < run; ++k) {
        s0 += std::fabs(double(p[k]));
        s1 += std::fabs(double(p[run + k]));
        s2 += std::fabs(double(p[2 * run + k]));
        s3 += std::fabs(double(p[3 * run + k]));
      }
      row_sum[r] = s0, row_sum[r + 1] = s1, row_sum[r + 2] = s2, row_sum[r + 3] = s3;
    }
    for (; rows && r < oc; ++r) {
      double s = 0;
      for (int64_t k = 0; k < run; ++k) s += std::fabs(double(w[r * run + k]));
      row_sum[r] = s;
    }
    for (int64_t i = 0, c = 0; columns && i < n; ++i) {
      column_sum[c] += std::fabs(double(w[i]));
      if (++c == oc) c = 0;
    }
  } else {
    for (int64_t i = 0, r = 0, k = 0, c = 0; i < n; ++i) {
      const double a = std::fabs(element_at(v, t, i));
      total += a;
      if (rows) {
        row_sum[r] += a;
        if (++k == run) k = 0, ++r;
      }
      if (columns) {
        column_sum[c] += a;
        if (++c == oc) c = 0;
      }
    }
  }
  double g = total;
  if (rows) {
    g = 0;
    for (double s : row_sum) g = std::max(g, s);
  }
  // Either FC layout ([out, in] or [in, out]): the larger of the two maxima
  // bounds the one of the layout in use.
  if (columns) g = std::max(g, *std::max_element(column_sum.begin(), column_sum.end()));
  g_weight_gain[key] = g;
  return g;
}

bool is_movement_kind(layer_type t) {
  switch (t) {
    case QYNET_RESHAPE: case QYNET_FLATTEN: case QYNET_PERMUTE: case QYNET_TRANSPOSE:
    case QYNET_CONCAT: case QYNET_SLICE: case QYNET_SPLIT: case QYNET_SPLIT_TF:
    case QYNET_STRIDESLICE: case QYNET_AXES_SLICE: case QYNET_CROP: case QYNET_SIMPLE_CROP:
    case QYNET_PAD: case QYNET_PAD3D: case QYNET_UPSAMPLE: case QYNET_TILE: case QYNET_EXPAND:
    case QYNET_EXPAND_DIM: case QYNET_SQUEEZE_DIM: case QYNET_SHUFFLECHANNEL: case QYNET_REORG:
    case QYNET_DEPTH2SPACE: case QYNET_BATCH2SPACE: case QYNET_SPACE2BATCH: case QYNET_REVERSE:
    case QYNET_IDENTITY: case QYNET_DROPOUT: case QYNET_OUTPUT: case QYNET_DTYPE_CONVERT:
    case QYNET_BROADCAST_LIKE: case QYNET_INTERLEAVE: case QYNET_CHSHIFT:
    case QYNET_TEMPORAL_SHIFT:
      return true;
    default:
      return false;
  }
}

// The largest slope of an ACTIVE's function over the whole line, or < 0
// where it has none that holds everywhere (a pole, a step) or the function
// is taken over the input's range below.
double active_slope(const active_layer_param& a) {
  switch (a.active_type) {
    case ACTIVE_RELU: case ACTIVE_ABSVAL: case ACTIVE_TANH: case ACTIVE_SIN: case ACTIVE_COS:
    case ACTIVE_SOFT_SIGN: case ACTIVE_LOG_SIGMOID: case ACTIVE_SOFT_PLUS:
      return 1;
    case ACTIVE_SIGMOID:
      return 0.25;
    case ACTIVE_SILU:   // max of sigmoid(x) (1 + x (1 - sigmoid(x))): 1.0998
    case ACTIVE_MISH:   // 1.0886
      return 1.1;
    case ACTIVE_GELU:   // 1.1289
    case ACTIVE_ERF:    // 2 / sqrt(pi) = 1.1284
      return 1.13;
    case ACTIVE_HSWISH:  // x relu6(x + 3) / 6: slope (2x + 3) / 6 up to 1.5
      return 1.5;
    case ACTIVE_HSIGMOID:  // min(max(slope x + offset, 0), 1)
      return std::fabs(double(a.coeffs[1]));
    case ACTIVE_ELU:
      return std::max(1.0, std::fabs(double(a.coeffs[0])));
    case ACTIVE_LEAKY_RELU:
      return std::max(1.0, std::fabs(double(a.coeffs[0])));
    default:
      return -1;
  }
}

// The term a product of inputs inherits: prod(R_j + D_j) - prod(R_j).
double product_term(const std::vector<input_dev>& in) {
  double with = 1, without = 1;
  for (const input_dev& d : in) {
    if (!d.known || d.range < 0) return -1;
    with *= d.range + d.dev;
    without *= d.range;
  }
  return std::max(with - without, 0.0);
}

// A reduction: a mean or an extreme moves by at most the largest deviation
// of the terms, a sum of k terms by k times it.
double reduce_term(const GraphNode* layer, double D0) {
  int method = 0;
  if (layer->get_type() == QYNET_REDUCE_FULL) {
    const reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
    auto unit = [](float s) { return s == 0.0f || s == 1.0f; };
    if (!unit(r.bottom_scale) || !unit(r.top_scale)) return 0;
    method = r.reduce_method;
  } else {
    method = layer->param.layer_param_u.reduce_param.reduce_method;
  }
  switch (method) {
    case REDUCE_MEAN:
    case REDUCE_MAX:
    case REDUCE_MIN:
      return D0;
    case REDUCE_SUM:
      return static_cast<double>(reduction_length(layer)) * D0;
    default:
      return 0;
  }
}

// The lowest value and the smallest magnitude that both the reference and
// the chip's value of `e` can take, each within `dev` of what the check
// holds of it (its reference, or the chip's values it saw); -inf and 0
// where it holds neither.
void lower_bounds(NetGraph* graph, const GraphEdge* e, double dev, double* low, double* small) {
  *low = -HUGE_VAL;
  *small = 0;
  const void* ref = reference_for(e);
  if (ref != nullptr && e->param.data_type == DTYPE_FP32) {
    const float* v = static_cast<const float*>(ref);
    double m = HUGE_VAL, a = HUGE_VAL;
    for (int64_t i = 0, n = std::max(e->get_elem_num(), 0); i < n; ++i) {
      if (!std::isfinite(v[i])) return;
      m = std::min(m, double(v[i]));
      a = std::min(a, std::fabs(double(v[i])));
    }
    *low = m - dev;
    *small = std::max(a - dev, 0.0);
    return;
  }
  const observed_values* o = observed_of(graph, e->get_id());
  if (o == nullptr) return;
  *low = o->min - dev;
  *small = std::max(o->abs_min - dev, 0.0);
}

// sqrt or 1/sqrt of an input within D of its reference, both at least v:
// the slope is at most 1/(2 sqrt v) or 1/(2 v^1.5). No bound (0, the own
// rule alone) where v is not positive.
double root_term(NetGraph* graph, const GraphEdge* x, double D, bool reciprocal) {
  double low, small;
  lower_bounds(graph, x, D, &low, &small);
  if (!(low > 0)) return 0;
  return (reciprocal ? 0.5 / (low * std::sqrt(low)) : 0.5 / std::sqrt(low)) * D;
}

// a / b with a within Da and b within Db of their references, |b| and its
// chip value at least m: |a~/b~ - a/b| <= (Da + |a/b| Db) / m, |a/b| at
// most Ra / m. No bound where m is not positive or a range is unknown.
double quotient_term(NetGraph* graph, const GraphEdge* b, const input_dev& a, const input_dev& d) {
  if (!a.known || !d.known || a.range < 0) return 0;
  double low, m;
  lower_bounds(graph, b, d.dev, &low, &m);
  if (!(m > 0)) return 0;
  return (a.dev + a.range / m * d.dev) / m;
}

// The inherited term of `out`, the output of `layer`: what the deviations of
// its chip inputs bring in through its arithmetic; 0 for a kind without a
// model (its bound stays its own arithmetic's: fail safe); -1 where the
// input's deviation is not known either (for the recursion).
// Set while a narrow result's term is taken: an intermediate without a
// reference is then followed only through kinds of unit gain.
bool g_unit_gain_only = false;
// The one layer exempt from that: the judged one itself, where its gain is
// a sound slope bound over the line (an FP32 activation reading a 16-bit
// result through an exact widening).
const GraphNode* g_gain_judged = nullptr;
bool carries_at_unit_gain(const GraphNode* layer);
bool convex_resize(const GraphNode* layer);

// Positive steps of a normalisation carry their deviation relative to each
// element: a mean of squares, that plus a positive constant, its root or
// reciprocal root. Rows of very different size are then bounded each by its
// own error, not by the largest row's, as a per-tensor absolute term would.
// Their own roundings count 4u a step (a mean of k terms 4u sqrt(k)), the
// SFU's the check's rule.
double relative_deviation(NetGraph* graph, const GraphNode* p, const GraphEdge* t, int depth) {
  constexpr double u = 1.0 / (1 << 24);
  const observed_values* o = observed_of(graph, t->get_id());
  if (o == nullptr || !(o->min > 0) || p->ins.empty()) return -1;
  const GraphEdge* x = p->ins[0];
  const GraphNode* q = producer_of(x);
  auto with = [](double rel, double own) { return (1 + rel) * (1 + own) - 1; };
  switch (p->get_type()) {
    case QYNET_REDUCE:
    case QYNET_REDUCE_FULL: {
      if (reduce_term(p, 1) != 1 || reduction_length(p) < 1) return -1;
      const bool mean = p->get_type() == QYNET_REDUCE_FULL
                            ? p->param.layer_param_u.reduce_full_param.reduce_method == REDUCE_MEAN
                            : p->param.layer_param_u.reduce_param.reduce_method == REDUCE_MEAN;
      if (!mean || q == nullptr || !q->is(QYNET_ACTIVE) ||
          q->param.layer_param_u.active_param.active_type != ACTIVE_SQUARE || q->ins.empty())
        return -1;
      // A row's mean of a~^2 against its mean of a^2, a~ within D of a:
      // |mean(a~^2 - a^2)| <= 2 D mean|a| + D^2 <= 2 D s + D^2, s^2 the
      // reference mean; s >= sqrt(its chip value) - D, each chip value at
      // least o->min before its roundings.
      const input_dev a = input_dev_of(graph, q->ins[0], depth - 1);
      if (!a.known) return -1;
      const double k = static_cast<double>(reduction_length(p));
      const double own = with(4 * u, 4 * u * std::sqrt(k));
      const double s = std::sqrt(o->min / (1 + own)) - a.dev;
      if (!(s > 0)) return -1;
      const double r = a.dev / s;
      return with(2 * r + r * r, own);
    }
    case QYNET_CONST_BINARY: {
      const const_binary_layer_param& c = p->param.layer_param_u.const_binary_param;
      if (c.binary_op != BINARY_ADD || !(c.b_value >= 0)) return -1;
      const double rel = input_dev_of(graph, x, depth - 1).rel;
      return rel >= 0 ? with(rel, 4 * u) : -1;
    }
    case QYNET_ACTIVE: {
      const int f = p->param.layer_param_u.active_param.active_type;
      if (f != ACTIVE_RSQRT && f != ACTIVE_SQRT) return -1;
      const double rel = input_dev_of(graph, x, depth - 1).rel;
      if (!(rel >= 0 && rel < 0.5)) return -1;
      // v~ / v in [1 - rel, 1 + rel]: the root moves by at most
      // 1 - sqrt(1 - rel), the reciprocal root by 1 / sqrt(1 - rel) - 1.
      const double moved = f == ACTIVE_RSQRT ? 1 / std::sqrt(1 - rel) - 1 : 1 - std::sqrt(1 - rel);
      const result_cmp_bound b = tensor_cmp_bound(graph, t->get_id(), DTYPE_FP32);
      return with(moved, b.atol + b.rtol);
    }
    default:
      return -1;
  }
}

// a r, r positive with a relative deviation: |a~ r~ - a r| <= |a~| r rel +
// r |a~ - a| <= |a~ r~| rel / (1 - rel) + R_r D_a, and |a~ r~| at most the
// reference's range plus this error (or the chip's own values, rounded).
// Each element is weighed by its own r, so rows of different scale do not
// mix; < 0 where the form does not apply.
double scaled_by_relative_term(NetGraph* graph, const GraphEdge* out, const input_dev& a,
                               const input_dev& r) {
  if (!a.known || !r.known || !(r.rel >= 0 && r.rel < 0.5) || r.range < 0) return -1;
  const double qr = r.rel / (1 - r.rel);
  const void* ref = reference_for(out);
  if (ref != nullptr && out->param.data_type == DTYPE_FP32) {
    const double Ry = float_array_range(ref, DTYPE_FP32, std::max(out->get_elem_num(), 0));
    return (qr * Ry + r.range * a.dev) / (1 - qr);
  }
  const observed_values* o = observed_of(graph, out->get_id());
  if (o == nullptr) return -1;
  return qr * o->abs_max * (1 + 8.0 / (1 << 24)) + r.range * a.dev;
}

double reference_range(const GraphEdge* t);

// The share of the output's range a group norm's term may take, as for the
// unreferenced steps of a lowered layer norm (kObservedTermCap): the
// deviation is the tensor's, so a group of small s (a channel of one value,
// s = sqrt(eps)) meets the largest deviation of all; such a term reached
// 0.75 % of an instance norm's range, where its real error is 1.4e-5 of it.
// Capping can only refuse more, never accept.
constexpr double kGroupNormTermCap = 0.002;

// A group norm y = g (x - m) / s + b per group of (N, group) elements, s =
// sqrt(var + eps). Its input off by at most D moves the centred value by at
// most 2 D and s by at most D (the deviation's root mean square), so
// |y~ - y| <= |g| (2 + |z|) D / (s - D), z = (x - m) / s. The largest of
// that over the groups, from the input's reference (its values in double);
// 0 (no model) where the reference is not at hand or s <= D somewhere.
struct group_norm_stats {
  const void* ref = nullptr;
  std::vector<double> s, z;  // per (item, group): s, and the largest |z|
};
std::map<std::pair<const NetGraph*, int>, group_norm_stats> g_group_norm_stats;

double group_norm_term(NetGraph* graph, const GraphNode* layer, double D) {
  const group_norm_layer_param& gp = layer->param.layer_param_u.group_norm_param;
  const GraphEdge* in = layer->ins[0];
  const void* ref = reference_for(in);
  if (ref == nullptr && producer_of(in) == nullptr && g_check_inputs != nullptr) {
    auto it = g_check_inputs->find(in->name);
    if (it != g_check_inputs->end()) ref = it->second;
  }
  int dims[8];
  const int nd = graph->get_tensor_dim_dyn(in->get_id(), dims, -1);
  if (ref == nullptr || in->param.data_type != DTYPE_FP32 || nd < 2 || nd > 8 ||
      gp.group_num <= 0 || dims[1] <= 0 || dims[1] % gp.group_num != 0)
    return 0;
  const int N = std::max(dims[0], 0), C = dims[1], G = gp.group_num;
  int64_t S = 1;
  for (int i = 2; i < nd; ++i) S *= std::max(dims[i], 0);
  const int64_t per = static_cast<int64_t>(C / G) * S;
  if (static_cast<int64_t>(N) * C * S != in->get_elem_num() || per == 0) return 0;
  group_norm_stats& st = g_group_norm_stats[{graph, layer->get_id()}];
  if (st.ref != ref) {
    st = group_norm_stats{ref, {}, {}};
    const float* x = static_cast<const float*>(ref);
    for (int64_t q = 0; q < static_cast<int64_t>(N) * G; ++q) {
      const float* v = x + q * per;
      double m = 0, var = 0, z = 0;
      for (int64_t k = 0; k < per; ++k) m += v[k];
      m /= per;
      for (int64_t k = 0; k < per; ++k) var += (v[k] - m) * (v[k] - m);
      const double sd = std::sqrt(var / per + gp.eps);
      for (int64_t k = 0; k < per; ++k) z = std::max(z, std::fabs(v[k] - m) / sd);
      st.s.push_back(sd);
      st.z.push_back(z);
    }
  }
  // |g| per channel: the weight's host values (rows of C per item), 1
  // without one.
  std::vector<double> gain(static_cast<size_t>(N) * C, 1.0);
  if (gp.affine & 1) {
    if (layer->ins.size() < 2 || !is_constant_input(layer->ins[1])) return 0;
    DATA_TYPE_T wt;
    int64_t wn;
    const void* w = constant_values(graph, layer->ins[1], &wt, &wn);
    if (w == nullptr || !is_float_type(wt) || wn < static_cast<int64_t>(C)) return 0;
    for (size_t i = 0; i < gain.size(); ++i)
      gain[i] = std::fabs(element_at(w, wt, static_cast<int64_t>(i) % wn));
  }
  double term = 0;
  for (int64_t q = 0; q < static_cast<int64_t>(st.s.size()); ++q) {
    if (!(st.s[q] > D)) return 0;
    double g = 0;
    const int64_t n = q / G, c0 = q % G * (C / G);
    for (int c = 0; c < C / G; ++c) g = std::max(g, gain[n * C + c0 + c]);
    term = std::max(term, g * (2 + st.z[q]) * D / (st.s[q] - D));
  }
  return term;
}

// The deviation a dequantisation to float passes on from integer codes
// the chip wrote apart from their reference and that passed their own
// comparison (kept for the layers reading them): |scale| per unit of the
// largest difference (the largest scale of a per-channel one). -1 where
// nothing was kept (the input compared exactly, or not yet) or an element
// was read twice with different codes.
double dequant_input_term(NetGraph* graph, const GraphNode* layer) {
  if (layer->ins.empty() || layer->outs.size() != 1) return -1;
  const GraphEdge* in = layer->ins[0];
  const DATA_TYPE_T it = in->param.data_type;
  if (is_float_type(it) || !graph->is_final_tensor_with_same_name(in->get_id())) return -1;
  const void* ref = check_reference_of(in->name);
  const kept_codes* k =
      ref != nullptr
          ? kept_codes_of(graph, in->get_id(), ref, it, std::max(in->get_elem_num(), 0), false)
          : nullptr;
  if (k == nullptr) return -1;
  int64_t units = 0;
  for (const auto& e : k->differing) {
    if (e.second.twice) return -1;
    units = std::max<int64_t>(units, std::llabs(e.second.code - int_code_at(ref, it, e.first)));
  }
  const dequant_fp32_layer_param& dq = layer->param.layer_param_u.dequant_fp32_param;
  double scale = std::fabs(static_cast<double>(dq.scale_value));
  if (dq.is_perchannel != 0) {
    // Rows of (offset, scale bits), as the builder lays them.
    DATA_TYPE_T t;
    int64_t n;
    const void* v = layer->ins.size() == 2 && is_constant_input(layer->ins[1])
                        ? constant_values(graph, layer->ins[1], &t, &n)
                        : nullptr;
    if (v == nullptr || elem_size(t) != 4 || n < 2) return -1;
    scale = 0;
    for (int64_t c = 0; 2 * c + 1 < n; ++c) {
      float f;
      std::memcpy(&f, static_cast<const uint8_t*>(v) + (2 * c + 1) * 4, 4);
      scale = std::max(scale, std::fabs(static_cast<double>(f)));
    }
  }
  if (!std::isfinite(scale)) return -1;
  return static_cast<double>(units) * scale;
}

double inherited_of(NetGraph* graph, const GraphNode* layer, const GraphEdge* out, int depth) {
  if (layer == nullptr || out == nullptr || !is_float_type(out->param.data_type)) return 0;
  if (g_unit_gain_only && layer != g_gain_judged && !carries_at_unit_gain(layer)) return -1;
  std::vector<input_dev> in;
  for (const GraphEdge* e : layer->ins) {
    input_dev d = input_dev_of(graph, e, depth);
    // A rounded activation: its reference is the framework's unrounded one;
    // a rounded constant: the framework read it in single precision (its
    // range is read from the rounded values, hence 1 - u).
    if (d.known && d.range > 0) {
      const double u = mode_roundoff(e->param.data_type);
      d.dev += is_constant_input(e) ? u / (1 - u) * d.range : u * d.range;
    }
    in.push_back(d);
  }
  if (layer->is(QYNET_DEQUANT_FP32)) return dequant_input_term(graph, layer);
  if (in.empty() || !in[0].known) return -1;
  const double D0 = in[0].dev, R0 = in[0].range;
  const layer_param& lp = layer->param;
  const layer_type kind = layer->get_type();
  // A fused scale or batch norm has no model; a fused ReLU (slope 1) and a
  // result added from another input (its deviation added) do.
  if (lp.if_scale || lp.if_scale_bias || lp.if_batchnorm || lp.if_mulshift) return 0;
  double extra_inputs = 0;  // neuron inputs beyond the weighted ones, summed on
  auto known_sum = [&](size_t from, double* s) {
    *s = 0;
    for (size_t j = from; j < in.size(); ++j) {
      if (is_constant_input(layer->ins[j])) continue;
      if (!in[j].known) return false;
      *s += in[j].dev;
    }
    return true;
  };
  if (is_movement_kind(kind)) {
    // Elements moved or copied; a concat takes the largest deviation.
    double m = 0;
    for (size_t j = 0; j < in.size(); ++j) {
      if (is_constant_input(layer->ins[j])) continue;
      if (!in[j].known) return -1;
      m = std::max(m, in[j].dev);
    }
    return m;
  }
  switch (kind) {
    case QYNET_CONV:
    case QYNET_FC:
    case QYNET_DECONV:
    case QYNET_CONV3D:
    case QYNET_DECONV3D:
    case QYNET_CONV3D_ADD: {
      if (kind == QYNET_FC) {
        const fc_layer_param& f = lp.layer_param_u.fc_param;
        if (f.weight_is_datatensor || (f.if_activated && f.active_layer_type != ACTIVE_RELU))
          return 0;
      }
      if (layer->ins.size() < 2 || !is_constant_input(layer->ins[1])) return 0;
      int shape[4] = {1, 1, 1, 1};
      out->get_shape(shape, 4);
      const double G = weight_gain(graph, layer, layer->ins[1], std::max(shape[1], 1));
      if (G < 0) return 0;
      if (!known_sum(2, &extra_inputs)) return -1;
      // Rounded weights move each product by at most u |w| |x|.
      const double uw = mode_roundoff(layer->ins[1]->param.data_type);
      return G * D0 + (R0 >= 0 ? uw * G * R0 : 0) + extra_inputs;
    }
    case QYNET_BATCH_MATMUL: {
      if (in.size() < 2) return 0;
      int s[8];
      const int nd = graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), s, -1);
      if (nd < 2) return 0;
      // The inner length is the last or (transposed) the second last of A.
      const double K = std::max(s[nd - 1], s[nd - 2]);
      const double t = product_term({in[0], in[1]});
      if (t < 0) return in[1].known ? 0 : -1;
      return K * t;
    }
    case QYNET_BATCHNORM: {
      // The chip computes (x + m) * f per channel, f the folded factor of
      // input 2: a deviation d moves the result by |f| d.
      if (layer->ins.size() < 3 || !is_constant_input(layer->ins[2])) return 0;
      const batchnorm_layer_param& b = lp.layer_param_u.batchnorm_param;
      if (b.if_activated && b.active_layer_type != ACTIVE_RELU) return 0;
      const double G = host_range(graph, layer->ins[2]);
      const double uf = mode_roundoff(layer->ins[2]->param.data_type);
      return G >= 0 ? G * D0 + (R0 >= 0 ? uf * G * R0 : 0) : 0;
    }
    case QYNET_GROUP_NORM:
      return out->param.data_type == DTYPE_FP32
                 ? std::min(group_norm_term(graph, layer, D0),
                            kGroupNormTermCap * std::max(reference_range(out), 0.0))
                 : 0;
    case QYNET_SCALE: {
      if (in.size() < 2) return 0;
      if (is_constant_input(layer->ins[1])) {
        const double G = host_range(graph, layer->ins[1]);
        const double us = mode_roundoff(layer->ins[1]->param.data_type);
        return G >= 0 ? G * D0 + (R0 >= 0 ? us * G * R0 : 0) : 0;
      }
      const double t = product_term({in[0], in[1]});
      return t < 0 ? (in[1].known ? 0 : -1) : t;
    }
    case QYNET_ELTWISE: {
      const eltwise_layer_param& e = lp.layer_param_u.eltwise_param;
      double t = 0;
      for (size_t j = 0; j < in.size(); ++j) {
        if (!in[j].known) return -1;
        if (e.op_code == 1) t += std::fabs(double(e.bottom_coeff[std::min<size_t>(j, 7)])) * in[j].dev;
        if (e.op_code == 2) t = std::max(t, in[j].dev);
      }
      if (e.op_code == 0) t = product_term(in);
      return t < 0 ? 0 : t;
    }
    case QYNET_ELTWISE_BINARY:
    case QYNET_BROADCAST_BINARY: {
      if (in.size() < 2) return 0;
      if (!in[1].known) return -1;
      const int op = kind == QYNET_ELTWISE_BINARY ? lp.layer_param_u.eltwise_binary_param.binary_op
                                                  : lp.layer_param_u.broadcast_binary_param.binary_op;
      switch (op) {
        case BINARY_ADD:
        case BINARY_SUB:
          return D0 + in[1].dev;
        case BINARY_MAX:
        case BINARY_MIN:
          return std::max(D0, in[1].dev);
        case BINARY_MUL: {
          double t = product_term({in[0], in[1]});
          for (int j = 0; j < 2; ++j) {
            const double s = scaled_by_relative_term(graph, out, in[1 - j], in[j]);
            if (s >= 0 && (t < 0 || s < t)) t = s;
          }
          return t < 0 ? 0 : t;
        }
        case BINARY_DIV:
          return quotient_term(graph, layer->ins[1], in[0], in[1]);
        default:
          return 0;
      }
    }
    case QYNET_CONST_BINARY: {
      const const_binary_layer_param& c = lp.layer_param_u.const_binary_param;
      const double b = std::fabs(double(c.b_value));
      // In the modes the chip reads the constant rounded to the layer's
      // type: off by at most u |b| / (1 - u).
      const double u = mode_roundoff(layer->ins[0]->param.data_type);
      const double db = u / (1 - u) * b;
      if (db > 0 && R0 < 0 && (c.binary_op == BINARY_MUL || c.binary_op == BINARY_DIV)) return 0;
      switch (c.binary_op) {
        case BINARY_ADD:
        case BINARY_SUB:
        case BINARY_MAX:
        case BINARY_MIN:
          return D0 + db;
        case BINARY_MUL:
          return b * D0 + (db > 0 ? db * R0 : 0);
        case BINARY_DIV:
          // |x / b~ - x / b| <= R0 |b~ - b| / (|b| |b~|).
          return !c.inversed && b > 0 ? D0 / b + (db > 0 ? R0 * db / (b * b * (1 - u)) : 0) : 0;
        default:
          return 0;
      }
    }
    case QYNET_RELU:
      return D0;
    case QYNET_PRELU: {
      const prelu_layer_param& p = lp.layer_param_u.prelu_param;
      double G = std::max(1.0, std::fabs(double(p.shared_slope)));
      if (!p.channel_shared) {
        if (layer->ins.size() < 2) return 0;
        const double r = host_range(graph, layer->ins[1]);
        if (r < 0) return 0;
        G = std::max(G, r);
      }
      return G * D0;
    }
    case QYNET_ACTIVE: {
      const active_layer_param& a = lp.layer_param_u.active_param;
      const double slope = active_slope(a);
      if (slope >= 0) return slope * D0;
      if (a.active_type == ACTIVE_EXP) {
        // e^(x + d) - e^x = e^x (e^d - 1), e^x at most the output's range.
        const void* ref = reference_for(out);
        double R = -1;
        if (ref != nullptr)
          R = float_array_range(ref, out->param.data_type, std::max(out->get_elem_num(), 0));
        return R >= 0 ? R * std::expm1(D0) : 0;
      }
      if (a.active_type == ACTIVE_SQUARE && R0 >= 0) return 2 * R0 * D0 + D0 * D0;
      if (a.active_type == ACTIVE_RSQRT || a.active_type == ACTIVE_SQRT)
        return root_term(graph, layer->ins[0], D0, a.active_type == ACTIVE_RSQRT);
      // Rounding to an integer: |round(x~) - round(x)| <= floor(|x~ - x|) + 1,
      // and nothing where the input carries nothing.
      if (a.active_type == ACTIVE_ROUND) return D0 > 0 ? std::floor(D0) + 1 : 0;
      return 0;
    }
    case QYNET_POOL:
    case QYNET_POOLTF:
    case QYNET_POOL3D:
    case QYNET_ADAPTIVEPOOLING:
      // A maximum moves by at most the largest deviation, an average by at
      // most the average one (weights summing to at most 1).
      return D0;
    case QYNET_INTERP:
      return convex_resize(layer) ? D0 : 0;
    case QYNET_REDUCE:
    case QYNET_REDUCE_FULL:
      return reduce_term(layer, D0);
    default:
      return 0;
  }
}

// Kinds whose output moves by at most its inputs' deviations (and the
// roundings of its operands), element by element: copies, sums and
// differences, maxima, ReLU, pooling, a constant operand.
// A nearest or bilinear resize in PyTorch's conventions (the front end's
// codes 5 and 4): each result weighs its inputs by non-negative weights
// summing to 1, so it moves by at most their largest deviation.
bool convex_resize(const GraphNode* layer) {
  const int code = layer->param.layer_param_u.interp_param.platform_sp;
  return layer->is(QYNET_INTERP) && (code == 4 || code == 5);
}

bool carries_at_unit_gain(const GraphNode* layer) {
  const layer_param& lp = layer->param;
  const layer_type kind = layer->get_type();
  if (is_movement_kind(kind)) return true;
  auto sum_or_extreme = [](int op) {
    return op == BINARY_ADD || op == BINARY_SUB || op == BINARY_MAX || op == BINARY_MIN;
  };
  switch (kind) {
    case QYNET_ELTWISE_BINARY:
      return sum_or_extreme(lp.layer_param_u.eltwise_binary_param.binary_op);
    case QYNET_BROADCAST_BINARY:
      return sum_or_extreme(lp.layer_param_u.broadcast_binary_param.binary_op);
    case QYNET_CONST_BINARY:
      return sum_or_extreme(lp.layer_param_u.const_binary_param.binary_op);
    case QYNET_RELU:
    case QYNET_POOL:
    case QYNET_POOLTF:
    case QYNET_POOL3D:
    case QYNET_ADAPTIVEPOOLING:
      return true;
    case QYNET_INTERP:
      return convex_resize(layer);
    default:
      return false;
  }
}

// A term taken through unreferenced steps is at most this share of the
// result's range. Their deviations are per tensor: a normalisation's
// largest row error meets its smallest row's scale, and such a bound grew
// to 4 % of a layer norm's range in ViT-base (10^4 times its real error),
// where a result scaled by 1.01 passed. A correct result's real error there
// is about 10^-6 of the range; capping can only refuse more, never accept.
constexpr double kObservedTermCap = 0.002;

double reference_range(const GraphEdge* t) {
  const void* ref = reference_for(t);
  if (ref == nullptr || !is_float_type(t->param.data_type)) return 0;
  return float_array_range(ref, t->param.data_type, std::max(t->get_elem_num(), 0));
}

// The inherited term of tensor `tensor_id` for its comparison; 0 for
// integer tensors, a softmax (its own rule) and kinds without a model.
// Narrow results get it only in the FP16 layer mode and for kinds of unit
// gain: there a result carries its inputs' deviation (a few units of FP16)
// at most, element by element. A convolution's worst-case gain times its
// input's deviation, and in BF16 the operands' roundings alone, reach a
// percent of the range or more: a spoiled result would pass (such results
// keep the rule of their own arithmetic, fail safe).
double inherited_term(NetGraph* graph, int tensor_id) {
  GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  GraphNode* p = producer_of(t);
  if (t == nullptr || p == nullptr || p->is(QYNET_SOFTMAX)) return 0;
  const DATA_TYPE_T dt = t->param.data_type;
  const bool narrow = dt != DTYPE_FP32;
  if (narrow && !(dt == DTYPE_FP16 && mode_roundoff(DTYPE_FP16) > 0 && carries_at_unit_gain(p)))
    return 0;
  // A worst-case gain met on the way (an unnamed convolution's output)
  // would make the narrow term loose: no term then. So also for single
  // precision results in the layer data-type modes: an FP32 output
  // converted from an unnamed FP16 FC would take the FC's gain times its
  // input's rounding (5 % of resnet18's logits), and a 1 % spoil passed.
  const bool in_mode = mode_roundoff(DTYPE_FP16) > 0 || mode_roundoff(DTYPE_BFP16) > 0;
  g_unit_gain_only = narrow || in_mode;
  // An FP32 activation of widened FP16 values passes their deviation on at
  // most at its slope (the unnamed layers below it still at unit gain
  // only). Not so for BF16 ones: their deviation, a percent of the range,
  // would let a tensor scaled by 1.01 pass.
  g_gain_judged = !narrow && p->is(QYNET_ACTIVE) && !p->ins.empty() &&
                          widens_fp16(producer_of(p->ins[0])) &&
                          active_slope(p->param.layer_param_u.active_param) >= 0
                      ? p
                      : nullptr;
  g_through_observed = false;
  double term = inherited_of(graph, p, t, 8);
  g_unit_gain_only = false;
  g_gain_judged = nullptr;
  if (g_through_observed && term > 0) term = std::min(term, kObservedTermCap * reference_range(t));
  return term > 0 && std::isfinite(term) ? term : 0;
}

// ---- 16-bit convolutions recomputed on the chip's own input.
//
// In the layer data-type modes a convolution reads inputs and weights of
// 16 bits, multiplies them exactly in FP32 (11 + 11 significant bits fit in
// 24), adds the products of each run of input channels in an aligned
// fixed-point tree and the runs in FP32 onto the FP32 bias, and rounds the
// sum once to the output's type. Recomputed in double from the chip's input
// and the weights as the chip holds them, the chip's result then differs by
// those roundings alone, whatever the layers before did; a bound taken from
// the framework's reference would have to carry the input's rounding, some
// percent of the range in BF16, which hides a spoiled result.
struct narrow_expectation {
  std::vector<float> exp;   // the layer on the chip's input, plus any test spoil
  std::vector<double> err;  // the layer's own roundings, per element
  // How far the reference may be from `exp`: the input's deviation through
  // |w| and the roundings of the weights and of the reference's own
  // arithmetic; empty when the input has no reference.
  std::vector<double> ref_err;
};

// The expectations a layer group's comparison found for a 16-bit result
// it computed, by element of the whole tensor (test spoils taken out): the
// stored copy and its reloads are judged on them, the chip's input being
// gone by then.
struct kept_narrow {
  const void* ref = nullptr;  // the framework's reference they belong to
  std::vector<double> y, err, ref_err;
  std::vector<uint8_t> seen;
  bool judged_ref = true;  // every slice had the reference check
};
std::map<std::pair<const NetGraph*, int>, kept_narrow> g_kept_narrow;

kept_narrow* kept_narrow_of(NetGraph* graph, int tensor_id, const void* own_ref, int64_t all,
                            bool create) {
  auto it = g_kept_narrow.find({graph, tensor_id});
  if (it != g_kept_narrow.end() && it->second.ref == own_ref &&
      it->second.y.size() == static_cast<size_t>(all))
    return &it->second;
  if (!create) return nullptr;
  kept_narrow& k = g_kept_narrow[{graph, tensor_id}];
  k = kept_narrow{};
  k.ref = own_ref;
  k.y.assign(static_cast<size_t>(all), 0.0);
  k.err.assign(static_cast<size_t>(all), 0.0);
  k.ref_err.assign(static_cast<size_t>(all), 0.0);
  k.seen.assign(static_cast<size_t>(all), 0);
  return &k;
}

// The kept expectation of `count` elements from `first` of the whole
// tensor, with the spoil `ref` - `own_ref` applied; empty unless every
// element was kept.
narrow_expectation kept_expectation(const kept_narrow* k, const void* ref, const void* own_ref,
                                    DATA_TYPE_T dtype, const std::function<int64_t(int64_t)>& whole,
                                    size_t count) {
  narrow_expectation e;
  if (k == nullptr) return e;
  for (size_t i = 0; i < count; ++i)
    if (!k->seen[static_cast<size_t>(whole(static_cast<int64_t>(i)))]) return e;
  e.exp.resize(count);
  e.err.resize(count);
  if (k->judged_ref) e.ref_err.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t w = whole(static_cast<int64_t>(i));
    const double spoil = spoil_between(element_at(ref, dtype, w), element_at(own_ref, dtype, w));
    e.exp[i] = static_cast<float>(k->y[w] + spoil);
    const double half = std::ldexp(1.0, -24) * std::fabs(k->y[w] + spoil);
    e.err[i] = k->err[w] + half;
    if (k->judged_ref) e.ref_err[i] = k->ref_err[w] + half;
  }
  return e;
}

// A plain 16-bit convolution's geometry and coefficients as the chip holds
// them; `ok` false where they cannot be read so (Winograd, depthwise,
// sub-kernels, a weight input, an unknown packing).
struct narrow_conv {
  bool ok = false;
  const GraphEdge* in = nullptr;
  DATA_TYPE_T in_type = DTYPE_UNKNOWN, ref_type = DTYPE_UNKNOWN;
  const void* in_ref = nullptr;  // the input's reference (or its source's), if any
  int64_t IC = 0, IH = 0, IW = 0, OC = 0, OH = 0, OW = 0, ic_pg = 0, oc_pg = 0, kh = 0, kw = 0;
  int64_t sh = 1, sw = 1, ph = 0, pw = 0, dh = 1, dw = 1;
  std::vector<double> w, b;  // w[((o * ic_pg + c) * kh + y) * kw + x]
  double acc_rel = 0, floor_abs = 0, un = 0, u32 = 0, ref_rel = 0;
  bool relu = false;     // a fused ReLU
  double relu_top = 0;   // its clamp (0 or below: none)
  bool depthwise = false;  // one channel per group: the 16-bit window engine
  // The bias added after the sum was rounded to the output's type, in that
  // type (the batch product's FC): a second rounding.
  bool bias_after = false;
};

void narrow_conv_input_ref(narrow_conv* m);
bool narrow_conv_bias(NetGraph* graph, const GraphNode* layer, int64_t OC, std::vector<double>* b);
narrow_conv narrow_depthwise_of(NetGraph* graph, const GraphNode* layer, narrow_conv m,
                                DATA_TYPE_T dtype);

narrow_conv narrow_fc_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype);

narrow_conv narrow_conv_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_conv m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer != nullptr && layer->is(QYNET_FC)) return narrow_fc_of(graph, tensor_id, dtype);
  if (layer == nullptr || !layer->is(QYNET_CONV) || layer->ins.size() < 2 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id || !is_float_type(dtype))
    return m;
  const GraphEdge* in = layer->ins[0];
  const DATA_TYPE_T in_type = in->param.data_type;
  if ((in_type != DTYPE_FP16 && in_type != DTYPE_BFP16) || mode_roundoff(in_type) <= 0) return m;
  const conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  const int mode = cp.use_3ic_optimize & 3;
  if (cp.use_winograd != 0 || cp.weight_is_tensor != 0 || cp.groups <= 0 || cp.kh <= 0 ||
      cp.kw <= 0 || cp.stride_h <= 0 || cp.stride_w <= 0 || cp.stride_h > 15 || cp.stride_w > 15 ||
      cp.dh <= 0 || cp.dw <= 0 || (cp.ipad_is_const != 0 && cp.ipad_value != 0) ||
      cp.is_asym != 0 || cp.requant_merged != 0 || layer->param.result_add != 0 ||
      layer->param.if_scale != 0 || layer->param.if_scale_bias != 0 ||
      layer->param.if_batchnorm != 0 || layer->param.if_mulshift != 0)
    return m;
  // A fused ReLU takes the FP32 sum; as a slope-1 function it moves no
  // difference further apart.
  m.relu = layer->param.if_relu != 0;
  m.relu_top = layer->param.relu_upper_limit;
  int id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(in->get_id(), id, 4) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4 || od[0] != id[0])
    return m;
  m.IC = id[1], m.IH = id[2], m.IW = id[3], m.OC = od[1], m.OH = od[2], m.OW = od[3];
  const int64_t groups = cp.groups, kh = cp.kh, kw = cp.kw, kernel = kh * kw;
  if (is_depthwise(groups, m.IC, m.OC)) return narrow_depthwise_of(graph, layer, m, dtype);
  if (m.IC % groups != 0 || m.OC % groups != 0 || m.IC == groups)  // depthwise: its own engine
    return m;
  m.ic_pg = m.IC / groups, m.oc_pg = m.OC / groups, m.kh = kh, m.kw = kw;
  m.sh = cp.stride_h, m.sw = cp.stride_w, m.ph = cp.pad_h, m.pw = cp.pad_w, m.dh = cp.dh,
  m.dw = cp.dw;
  // The weights packed as the arranger packs them: per output channel, runs
  // of u rows of the chosen input-channel packing, zeros after the last.
  const GraphEdge* w = layer->ins[1];
  DATA_TYPE_T wt;
  int64_t wn;
  const void* wv = is_constant_input(w) ? constant_values(graph, w, &wt, &wn) : nullptr;
  const int64_t u = std::min<int64_t>(graph->chip().get_npu_num(), 32);
  int64_t packed = m.ic_pg, inner = kernel;
  if (mode == 1) packed = m.ic_pg * kh, inner = kw;
  if (mode == 2) packed = m.ic_pg * kw, inner = kh;
  if (mode == 3) packed = m.ic_pg * kernel, inner = 1;
  const int64_t nb = (packed + u - 1) / u;
  if (wv == nullptr || wt != in_type || wn != m.OC * nb * inner * u) return m;
  // Groups computed together sit side by side in one run (conv_group_packs.h).
  const int packs =
      mode == 0 && u == 32 && graph->chip().get_qytpu_arch() == QY7104X
          ? conv16_group_packs(get_type_len(wt), static_cast<int>(groups), m.ic_pg, m.oc_pg, cp.kh,
                               cp.kw, cp.stride_h, cp.stride_w, cp.dh, cp.dw)
          : 1;
  m.w.resize(static_cast<size_t>(m.OC * m.ic_pg * kernel));
  for (int64_t o = 0; o < m.OC; ++o)
    for (int64_t c = 0; c < m.ic_pg; ++c)
      for (int64_t y = 0; y < kh; ++y)
        for (int64_t x = 0; x < kw; ++x) {
          const int64_t f = mode == 2 ? c * kernel + x * kh + y : c * kernel + y * kw + x;
          const int64_t r = f / inner + (o / m.oc_pg) % packs * m.ic_pg, q = f % inner;
          m.w[((o * m.ic_pg + c) * kh + y) * kw + x] =
              element_at(wv, wt, ((o * nb + r / u) * inner + q) * u + r % u);
        }
  // The chip adds the bias in FP32.
  if (!narrow_conv_bias(graph, layer, m.OC, &m.b)) return m;
  m.in = in;
  narrow_conv_input_ref(&m);
  m.u32 = std::ldexp(1.0, -24);
  m.un = dtype == DTYPE_FP32 ? 0.0 : dtype == DTYPE_FP16 ? std::ldexp(1.0, -11)
                                                         : std::ldexp(1.0, -8);
  // The tree truncates each of its (at most 32) aligned operands below the
  // guard bit of its largest: 2^-23 of that product each, 2^-18 of the sum
  // of |products| over all trees; then one FP32 rounding per run added and
  // one for the bias. Denormal sums and results flush to zero (2^-126
  // each), FP16 subnormals round in units of 2^-24.
  const double runs = static_cast<double>(nb * inner);
  m.acc_rel = (64.0 + runs + 2.0) * m.u32 * (1 + 1e-6);
  m.floor_abs =
      (runs + 2.0) * std::ldexp(1.0, -126) + (dtype == DTYPE_FP16 ? std::ldexp(1.0, -25) : 0.0);
  // The framework's weights are the chip's within a rounding to the input's
  // type, and so is its input where the input's reference was kept in that
  // type; its sums are FP32's (any order) and the reference may be rounded
  // to the result's type.
  const double uw = mode_roundoff(in_type) / (1 - mode_roundoff(in_type));
  m.ref_rel = (m.ref_type == DTYPE_FP32 ? uw : 2 * uw + uw * uw) +
              (static_cast<double>(m.ic_pg * kernel) + 2.0) * m.u32 * (1 + 1e-6);
  m.ok = true;
  return m;
}

// A convolution's constant bias (at most one input after the weights),
// as FP32 values; zeros without one. False when it cannot be read.
bool narrow_conv_bias(NetGraph* graph, const GraphNode* layer, int64_t OC,
                      std::vector<double>* b) {
  b->assign(static_cast<size_t>(OC), 0.0);
  if (layer->ins.size() > 3) return false;
  if (layer->ins.size() < 3) return true;
  const GraphEdge* e = layer->ins[2];
  DATA_TYPE_T bt;
  int64_t bn;
  const void* bv = is_constant_input(e) ? constant_values(graph, e, &bt, &bn) : nullptr;
  if (bv == nullptr || !is_float_type(bt) || bn != OC) return false;
  for (int64_t o = 0; o < OC; ++o) (*b)[o] = static_cast<float>(element_at(bv, bt, o));
  return true;
}

// The reference of a layer's input `in` and its type: a converted net
// input (or intermediate) is judged on its source's values.
// The references of a channel concatenation's inputs, laid side by side in
// the output's type: the reference of a concatenation that has none of its
// own (densenet's batch norms read such outputs). Kept per tensor and the
// references it was made of; null where an input has none.
std::map<const GraphEdge*, std::pair<std::vector<const void*>, std::vector<uint8_t>>> g_concat_refs;

const void* concatenated_reference(const GraphEdge* t) {
  const GraphNode* c = producer_of(t);
  const DATA_TYPE_T dt = t->param.data_type;
  if (c == nullptr || !c->is_c_axis_concat() || c->ins.empty() || !is_float_type(dt) ||
      t->param.dims != 4)
    return nullptr;
  std::vector<const void*> parts;
  int64_t channels = 0;
  for (const GraphEdge* e : c->ins) {
    const void* r = reference_for(e);
    if (r == nullptr || e->param.data_type != dt || e->param.dims != 4 ||
        e->param.shape[0] != t->param.shape[0] || e->param.shape[2] != t->param.shape[2] ||
        e->param.shape[3] != t->param.shape[3])
      return nullptr;
    parts.push_back(r);
    channels += e->param.shape[1];
  }
  if (channels != t->param.shape[1]) return nullptr;
  auto& kept = g_concat_refs[t];
  if (kept.first == parts) return kept.second.data();
  const int64_t b = elem_size(dt), N = t->param.shape[0],
                plane = static_cast<int64_t>(t->param.shape[2]) * t->param.shape[3];
  kept.first = parts;
  kept.second.assign(static_cast<size_t>(N * channels * plane * b), 0);
  int64_t c0 = 0;
  for (size_t k = 0; k < c->ins.size(); ++k) {
    const int64_t ck = c->ins[k]->param.shape[1];
    for (int64_t n = 0; n < N; ++n)
      memcpy(&kept.second[static_cast<size_t>(((n * channels + c0) * plane) * b)],
             static_cast<const uint8_t*>(parts[k]) + (n * ck * plane) * b,
             static_cast<size_t>(ck * plane * b));
    c0 += ck;
  }
  return kept.second.data();
}

const void* narrow_input_reference(const GraphEdge* in, DATA_TYPE_T* type) {
  *type = in->param.data_type;
  const void* r = reference_for(in);
  if (r == nullptr) r = concatenated_reference(in);
  const GraphNode* src = producer_of(in);
  if (r == nullptr && src != nullptr && src->is(QYNET_DTYPE_CONVERT) && src->ins.size() == 1 &&
      is_float_type(src->ins[0]->param.data_type) &&
      src->ins[0]->get_elem_num() == in->get_elem_num()) {
    r = reference_for(src->ins[0]);
    *type = src->ins[0]->param.data_type;
  }
  return r;
}

void narrow_conv_input_ref(narrow_conv* m) {
  m->in_type = m->in->param.data_type;
  m->in_ref = narrow_input_reference(m->in, &m->ref_type);
}

// ---- 16-bit depthwise convolutions.
//
// The window engine does not accumulate as the dense one does: it rounds
// every product and every addition to the layer's 16-bit type, dealing the
// kernel's positions (the padded ones too, row by row) in turn to two
// accumulators, the first of which starts at the bias rounded to that type,
// and adds the two at the end; a fused ReLU and its clamp follow on the
// 16-bit result. Each step is an FP32 operation rounded to the type (BF16
// ties to even from the FP32 value, but a binary32 denormal whose exact
// value rounds up to the smallest normal becomes it). The model below
// repeats those steps, so the chip's result is held to it exactly.
using narrow_engine::depthwise_sum;
float narrow_engine_round(float v, double exact, bool bf16) {
  return narrow_engine::round_to(v, exact, bf16);
}

// The depthwise form of narrow_conv_of: weights [C][kh][kw] of the input's
// type as the kernel loads them, the bias rounded to that type as the
// kernel converts it (ties to even), no other fused step.
narrow_conv narrow_depthwise_of(NetGraph* graph, const GraphNode* layer, narrow_conv m,
                                DATA_TYPE_T dtype) {
  narrow_conv none;
  const conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  const GraphEdge* in = layer->ins[0];
  const DATA_TYPE_T in_type = in->param.data_type;
  if (dtype != in_type || cp.use_3ic_optimize != 0) return none;
  m.depthwise = true;
  m.ic_pg = 1, m.oc_pg = 1, m.kh = cp.kh, m.kw = cp.kw;
  m.sh = cp.stride_h, m.sw = cp.stride_w, m.ph = cp.pad_h, m.pw = cp.pad_w, m.dh = cp.dh,
  m.dw = cp.dw;
  const int64_t K = m.kh * m.kw;
  const GraphEdge* w = layer->ins[1];
  DATA_TYPE_T wt;
  int64_t wn;
  const void* wv = is_constant_input(w) ? constant_values(graph, w, &wt, &wn) : nullptr;
  if (wv == nullptr || wt != in_type || wn != m.OC * K) return none;
  m.w.resize(static_cast<size_t>(wn));
  for (int64_t i = 0; i < wn; ++i) m.w[i] = element_at(wv, wt, i);
  const bool bf = in_type == DTYPE_BFP16;
  if (!narrow_conv_bias(graph, layer, m.OC, &m.b)) return none;
  for (double& b : m.b) b = narrow_engine_round(static_cast<float>(b), b, bf);
  m.in = in;
  narrow_conv_input_ref(&m);
  m.u32 = std::ldexp(1.0, -24);
  m.un = mode_roundoff(in_type);
  // Against the exact sum of the chip's operands each of the 2K + 2
  // roundings moves a chain by u of its running sum, at most u of the sum
  // of |terms| (and the bias's own rounding); denormal steps flush
  // (BF16, 2^-126 each) or round in units of 2^-24 (FP16).
  const double steps = static_cast<double>(2 * K + 3);
  m.acc_rel = m.un * (static_cast<double>(K) / 2 + 3) * std::pow(1 + m.un, steps);
  m.floor_abs = steps * (bf ? std::ldexp(1.0, -126) : std::ldexp(1.0, -25));
  const double uw = m.un / (1 - m.un);
  m.ref_rel = (m.ref_type == DTYPE_FP32 ? uw : 2 * uw + uw * uw) +
              (static_cast<double>(K) + 2.0) * m.u32 * (1 + 1e-6);
  m.ok = true;
  return m;
}

// Element (n, o, oy, ox) of a depthwise convolution (narrow_conv_element).
template <class Input>
bool narrow_depthwise_element(const narrow_conv& m, int64_t n, int64_t o, int64_t oy, int64_t ox,
                              const Input& x, double ref_v, double spoil, float* exp, double* err,
                              double* ref_err) {
  const int64_t K = m.kh * m.kw;
  const double* wo = &m.w[static_cast<size_t>(o * K)];
  std::vector<double> chip(static_cast<size_t>(K), 0.0);
  double a = std::fabs(m.b[o]), dr = 0, ar = a;
  for (int64_t j = 0; j < K; ++j) {
    const int64_t iy = oy * m.sh - m.ph + (j / m.kw) * m.dh;
    const int64_t ix = ox * m.sw - m.pw + (j % m.kw) * m.dw;
    if (iy < 0 || iy >= m.IH || ix < 0 || ix >= m.IW) continue;
    double r = 0;
    const bool has_ref = x(n, o, iy, ix, &chip[j], &r);
    a += std::fabs(wo[j] * chip[j]);
    if (!has_ref) continue;
    dr += std::fabs(wo[j]) * std::fabs(chip[j] - r);
    ar += std::fabs(wo[j] * r);
  }
  const bool bf = m.in_type == DTYPE_BFP16;
  double y = depthwise_sum(
      static_cast<float>(m.b[o]), K, [&](int64_t j) { return chip[j]; },
      [&](int64_t j) { return wo[j]; }, bf);
  if (!std::isfinite(y)) return false;
  if (m.relu) {
    y = std::max(y, 0.0);
    if (m.relu_top > 0) {
      const float top = static_cast<float>(m.relu_top);
      y = std::min(y, static_cast<double>(narrow_engine_round(top, m.relu_top, bf)));
    }
  }
  *exp = static_cast<float>(y + spoil);
  *err = m.u32 * std::fabs(y + spoil);
  if (ref_err != nullptr)
    *ref_err = dr + m.ref_rel * ar + m.acc_rel * a + m.floor_abs +
               m.un / (1 - m.un) * std::fabs(ref_v) + m.u32 * std::fabs(y + spoil);
  return true;
}

// A 16-bit fully connected layer as a convolution of one pixel: K input
// channels, N output channels, M rows as the batch. The chip widens both
// operands and its 16-bit bias to FP32 (the products are exact), sums the
// products of a row in two interleaved FP32 runs, the bias first, over as
// many K slices as local memory takes, adds the runs, applies a fused ReLU
// and rounds once to the output's type. A 16-bit output without ReLU the
// planner gives to the batch product instead sums as a convolution does
// (runs of 32 products in the aligned tree, the runs in FP32 from 0, also
// across K slices), rounds to the output's type, then adds the bias read in
// that type, rounded once more.
narrow_conv narrow_fc_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_conv m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_FC) || layer->ins.size() < 2 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id || !is_float_type(dtype))
    return m;
  const GraphEdge* in = layer->ins[0];
  const DATA_TYPE_T in_type = in->param.data_type;
  if ((in_type != DTYPE_FP16 && in_type != DTYPE_BFP16) || mode_roundoff(in_type) <= 0) return m;
  const fc_layer_param& f = layer->param.layer_param_u.fc_param;
  const bool relu = layer->param.if_relu != 0;
  if (f.weight_is_datatensor != 0 || f.asymmetric != 0 || f.if_activated != 0 ||
      layer->param.result_add != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 || (!relu && layer->param.relu_upper_limit > 0) ||
      layer->ins.size() > 3)
    return m;
  int id[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(in->get_id(), id, 8) < 1 || id[0] <= 0) return m;
  const int64_t M = id[0], K = in->get_elem_num() / M;
  const int64_t N = graph->get_tensor_by_id(tensor_id)->get_elem_num() / std::max<int64_t>(M, 1);
  if (K <= 0 || N <= 0 || M * K != in->get_elem_num()) return m;
  // The planner's choice of the batch product for a 16-bit output without
  // ReLU (the cost estimates the backend compares).
  auto up = [](int64_t a, int64_t b) { return (a + b - 1) / b; };
  const int64_t cost_fc = 2 * K * (M * up(up(N, 64), 64));
  const int64_t cost_batch = up(K, 32) * up(N, 4) * up(M, 64);
  m.bias_after = dtype != DTYPE_FP32 && !relu && cost_batch <= cost_fc;
  const GraphEdge* w = layer->ins[1];
  DATA_TYPE_T wt;
  int64_t wn;
  const void* wv = is_constant_input(w) ? constant_values(graph, w, &wt, &wn) : nullptr;
  if (wv == nullptr || wt != in_type || wn != K * N) return m;
  m.IC = K, m.IH = m.IW = 1, m.OC = N, m.OH = m.OW = 1, m.ic_pg = K, m.oc_pg = N, m.kh = m.kw = 1;
  m.w.resize(static_cast<size_t>(N * K));
  // Stored transposed: N rows of K; else K rows of N.
  for (int64_t o = 0; o < N; ++o)
    for (int64_t c = 0; c < K; ++c)
      m.w[o * K + c] = element_at(wv, wt, f.transpose != 0 ? o * K + c : c * N + o);
  m.b.assign(static_cast<size_t>(N), 0.0);
  if (layer->ins.size() == 3) {
    const GraphEdge* e = layer->ins[2];
    DATA_TYPE_T bt;
    int64_t bn;
    const void* bv = is_constant_input(e) ? constant_values(graph, e, &bt, &bn) : nullptr;
    if (bv == nullptr || !is_float_type(bt) || bn != N || (m.bias_after && bt != dtype)) return m;
    for (int64_t o = 0; o < N; ++o) m.b[o] = element_at(bv, bt, o);
  }
  m.relu = relu;
  m.relu_top = layer->param.relu_upper_limit;
  m.in = in;
  m.in_type = m.ref_type = in_type;
  m.in_ref = reference_for(in);
  m.u32 = std::ldexp(1.0, -24);
  m.un = dtype == DTYPE_FP32 ? 0.0 : dtype == DTYPE_FP16 ? std::ldexp(1.0, -11)
                                                         : std::ldexp(1.0, -8);
  // Each run adds at most K terms with one rounding each, then the runs'
  // sum: (K + 2) u of the sum of |terms| bounds both orders, one more for
  // the widened bias; denormal partial sums flush (2^-126 each), FP16
  // subnormal results round in units of 2^-24.
  m.acc_rel = (static_cast<double>(K) + 3.0) * m.u32 * (1 + 1e-6);
  m.floor_abs = (static_cast<double>(K) + 3.0) * std::ldexp(1.0, -126) +
                (dtype == DTYPE_FP16 ? std::ldexp(1.0, -25) : 0.0);
  if (m.bias_after) {
    // The tree's truncations (2^-18 of sum |w x| at most) and one FP32
    // rounding per run, as for a convolution.
    const double runs = static_cast<double>((K + 31) / 32);
    m.acc_rel = (64.0 + runs + 2.0) * m.u32 * (1 + 1e-6);
    m.floor_abs =
        (runs + 2.0) * std::ldexp(1.0, -126) + (dtype == DTYPE_FP16 ? std::ldexp(1.0, -25) : 0.0);
  }
  // The framework's weights and bias are the chip's within a rounding to
  // the input's type, and so is its input where its reference was kept in
  // that type; its sums are FP32's in any order.
  const double uw = mode_roundoff(in_type) / (1 - mode_roundoff(in_type));
  m.ref_rel = (m.ref_type == DTYPE_FP32 ? uw : 2 * uw + uw * uw) +
              (static_cast<double>(K) + 2.0) * m.u32 * (1 + 1e-6);
  m.ok = true;
  return m;
}

// Element (n, o, oy, ox) of the convolution on the chip's input, read by
// `x(n, c, iy, ix, &chip, &ref)` (false: no reference value); `ref_v` the
// reference's element and `spoil` the test spoil on it. `ref_err` null when
// the reference is not judged.
template <class Input>
bool narrow_conv_element(const narrow_conv& m, int64_t n, int64_t o, int64_t oy, int64_t ox,
                         const Input& x, double ref_v, double spoil, float* exp, double* err,
                         double* ref_err) {
  if (m.depthwise) return narrow_depthwise_element(m, n, o, oy, ox, x, ref_v, spoil, exp, err, ref_err);
  const int64_t g0 = (o / m.oc_pg) * m.ic_pg;
  const double* wo = &m.w[static_cast<size_t>(o * m.ic_pg * m.kh * m.kw)];
  const double b0 = m.bias_after ? 0.0 : m.b[o];
  double s = b0, a = std::fabs(b0), dr = 0, ar = std::fabs(m.b[o]);
  for (int64_t c = 0; c < m.ic_pg; ++c)
    for (int64_t y = 0; y < m.kh; ++y) {
      const int64_t iy = oy * m.sh - m.ph + y * m.dh;
      if (iy < 0 || iy >= m.IH) continue;
      for (int64_t xx = 0; xx < m.kw; ++xx) {
        const int64_t ix = ox * m.sw - m.pw + xx * m.dw;
        if (ix < 0 || ix >= m.IW) continue;
        double chip = 0, r = 0;
        const bool has_ref = x(n, g0 + c, iy, ix, &chip, &r);
        const double wv = wo[(c * m.kh + y) * m.kw + xx], p = wv * chip;
        s += p;
        a += std::fabs(p);
        if (!has_ref) continue;
        dr += std::fabs(wv) * std::fabs(chip - r);
        ar += std::fabs(wv * r);
      }
    }
  if (!std::isfinite(s)) return false;
  if (m.relu) s = m.relu_top > 0 ? std::min(std::max(s, 0.0), m.relu_top) : std::max(s, 0.0);
  const double acc = m.acc_rel * a + m.floor_abs;
  double own = acc + m.un * (std::fabs(s) + acc);
  if (m.bias_after) {
    // The sum of two 16-bit values held in FP32, then in the type: at most
    // one unit of each.
    s += m.b[o];
    own += (m.un + m.u32) * (std::fabs(s) + own) + m.floor_abs;
  }
  // The expectation held in FP32 adds its own half unit.
  *exp = static_cast<float>(s + spoil);
  *err = own + m.u32 * std::fabs(s + spoil);
  if (ref_err != nullptr)
    // The reference rounded to the result's type: u of the value it rounded,
    // u / (1 - u) of itself.
    *ref_err = dr + m.ref_rel * ar + m.un / (1 - m.un) * std::fabs(ref_v) + m.floor_abs +
               m.u32 * std::fabs(s + spoil);
  return true;
}

// The expectation for the output `tensor_id` (dense, `all` elements, type
// `dtype`) of a plain 16-bit convolution that ran alone; empty where its
// input or weights cannot be read as the chip read them (a concat's block,
// a block the output shares, narrow_conv_of): that result keeps the rule
// of its kind. `ref` is the reference as the comparison sees it, `own_ref`
// the framework's: a test spoil moves the expectation as it moved the
// reference.
std::vector<double> global_input_values(NetGraph* graph, const GraphEdge* in, int out_id,
                                        int64_t count);

narrow_expectation narrow_conv_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                             const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  narrow_expectation none;
  const narrow_conv m = narrow_conv_of(graph, tensor_id, dtype);
  if (!m.ok) return none;
  const int64_t N = all / std::max<int64_t>(m.OC * m.OH * m.OW, 1);
  if (N * m.OC * m.OH * m.OW != all) return none;
  // The chip's input, in a block of its own that the output did not overwrite.
  const std::vector<double> x = global_input_values(graph, m.in, tensor_id, N * m.IC * m.IH * m.IW);
  if (x.empty()) return none;
  std::vector<double> xr;
  if (m.in_ref != nullptr) {
    xr.resize(x.size());
    for (size_t k = 0; k < xr.size(); ++k)
      xr[k] = element_at(m.in_ref, m.ref_type, static_cast<int64_t>(k));
  }
  auto at = [&](int64_t n, int64_t c, int64_t iy, int64_t ix, double* chip, double* r) {
    const size_t i = static_cast<size_t>(((n * m.IC + c) * m.IH + iy) * m.IW + ix);
    *chip = x[i];
    if (xr.empty()) return false;
    *r = xr[i];
    return true;
  };
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (!xr.empty()) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t n = 0; n < N; ++n)
    for (int64_t o = 0; o < m.OC; ++o)
      for (int64_t oy = 0; oy < m.OH; ++oy)
        for (int64_t ox = 0; ox < m.OW; ++ox) {
          const int64_t i = ((n * m.OC + o) * m.OH + oy) * m.OW + ox;
          // No reference (an unnamed result kept for the layer reading it):
          // no spoil, and the term of a reference rounded to its type is 0.
          const double rv = ref != nullptr ? element_at(ref, dtype, i) : 0.0;
          const double spoil =
              ref != nullptr ? spoil_between(rv, element_at(own_ref, dtype, i)) : 0.0;
          if (!narrow_conv_element(m, n, o, oy, ox, at, rv, spoil, &e.exp[i], &e.err[i],
                                   xr.empty() ? nullptr : &e.ref_err[i]))
            return none;
        }
  return e;
}

// The same for a 16-bit element-wise sum, difference, product, maximum or
// minimum of two tensors (ELTWISE_BINARY of one shape, BROADCAST_BINARY
// with operands of extent 1 read again along that axis): the chip widens
// both operands, computes in FP32 (one rounding of 2^-24; a product of two
// 16-bit values is exact) and rounds to the output's type. Its inputs
// carry the convolutions' deviations, which in BF16 reach the spoils' size
// and which no term of a product of two such results bounds tightly; on
// the chip's own operands the result has its own roundings alone.
struct narrow_binary {
  bool ok = false;
  const GraphEdge* in[2] = {nullptr, nullptr};
  DATA_TYPE_T type[2] = {DTYPE_UNKNOWN, DTYPE_UNKNOWN};
  const void* ref[2] = {nullptr, nullptr};
  DATA_TYPE_T ref_type[2] = {DTYPE_UNKNOWN, DTYPE_UNKNOWN};
  int op = 0;
  bool relu = false;
  double relu_top = 0, un = 0, u32 = 0;
  // The operands' references' roundings to their types, relative to them
  // and (subnormals) absolute; 0 for a reference in FP32: the framework's
  // own value.
  double u_in[2] = {0, 0}, sub_in[2] = {0, 0};
  // A constant operand's values as the chip holds them (null for a
  // tensor): read there, never from a buffer of the layer group.
  const void* constant[2] = {nullptr, nullptr};
  int od[4] = {1, 1, 1, 1};                // the output's shape
  int dims[2][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}};  // each operand's (1: broadcast)
  // Element `whole` of the output in operand k, in the operand's own order.
  int64_t operand_index(int k, int64_t whole) const {
    int64_t at[4];
    for (int j = 3; j >= 0; --j) {
      at[j] = whole % od[j];
      whole /= od[j];
    }
    int64_t i = 0;
    for (int j = 0; j < 4; ++j) i = i * dims[k][j] + (dims[k][j] == 1 ? 0 : at[j]);
    return i;
  }
  int64_t operand_count(int k) const {
    return static_cast<int64_t>(dims[k][0]) * dims[k][1] * dims[k][2] * dims[k][3];
  }
};

// Half the spacing of a type's subnormals: how far a tiny value moves when
// rounded to it (FP16's subnormals are 2^-24 apart; BF16 ones far below
// anything of a net's size).
double narrow_subnormal_rounding(DATA_TYPE_T t) {
  return t == DTYPE_FP16 ? std::ldexp(1.0, -25) : t == DTYPE_BFP16 ? std::ldexp(1.0, -126) : 0.0;
}

narrow_binary narrow_binary_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_binary m;
  if (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) return m;
  GraphNode* layer = producer_of(graph, tensor_id);
  const bool bcast = layer != nullptr && layer->is(QYNET_BROADCAST_BINARY);
  if (layer == nullptr || (!layer->is(QYNET_ELTWISE_BINARY) && !bcast) ||
      layer->ins.size() != 2 || layer->outs.size() != 1 ||
      layer->outs[0]->get_id() != tensor_id)
    return m;
  const eltwise_binary_layer_param& ep = bcast
                                             ? layer->param.layer_param_u.broadcast_binary_param
                                             : layer->param.layer_param_u.eltwise_binary_param;
  // An operand marked as a coefficient is its constant input.
  if ((ep.a_is_coeff != 0 && !is_constant_input(layer->ins[0])) ||
      (ep.b_is_coeff != 0 && !is_constant_input(layer->ins[1])) || layer->param.result_add != 0 ||
      layer->param.if_scale != 0 || layer->param.if_scale_bias != 0 ||
      layer->param.if_batchnorm != 0 || layer->param.if_mulshift != 0 ||
      (ep.binary_op != BINARY_ADD && ep.binary_op != BINARY_SUB && ep.binary_op != BINARY_MUL &&
       ep.binary_op != BINARY_MAX && ep.binary_op != BINARY_MIN))
    return m;
  if (graph->get_tensor_dim_dyn(tensor_id, m.od, 4) != 4) return m;
  for (int k = 0; k < 2; ++k) {
    const GraphEdge* e = layer->ins[k];
    int* d = m.dims[k];
    if (is_constant_input(e) && is_constant_input(layer->ins[1 - k])) return m;
    if (graph->get_tensor_dim_dyn(e->get_id(), d, 4) != 4) return m;
    for (int j = 0; j < 4; ++j)
      if (d[j] != m.od[j] && !(bcast && d[j] == 1)) return m;
    m.in[k] = e;
    m.type[k] = e->param.data_type;
    if ((m.type[k] != DTYPE_FP16 && m.type[k] != DTYPE_BFP16) || mode_roundoff(m.type[k]) <= 0)
      return m;
    if (is_constant_input(e)) {
      // convnext's layer scale: the framework read the constant in single
      // precision, within u / (1 - u) of the chip's rounded value (and
      // half a subnormal step where that lies among the subnormals).
      DATA_TYPE_T ct;
      int64_t n;
      m.constant[k] = constant_values(graph, e, &ct, &n);
      if (m.constant[k] == nullptr || ct != m.type[k] || n != m.operand_count(k)) return m;
      m.ref[k] = m.constant[k];
      m.ref_type[k] = ct;
    } else {
      m.ref[k] = narrow_input_reference(e, &m.ref_type[k]);
    }
    const double u = mode_roundoff(m.ref_type[k]);
    m.u_in[k] = u / (1 - u);
    m.sub_in[k] = narrow_subnormal_rounding(m.ref_type[k]);
  }
  // FP16 sums, differences and extremes take the term of the kinds of unit
  // gain, a few FP16 units (inherited_term); products have none.
  if (dtype == DTYPE_FP16 && ep.binary_op != BINARY_MUL) return m;
  m.op = ep.binary_op;
  m.relu = layer->param.if_relu != 0;
  m.relu_top = layer->param.relu_upper_limit;
  m.u32 = std::ldexp(1.0, -24);
  m.un = dtype == DTYPE_FP16 ? std::ldexp(1.0, -11) : std::ldexp(1.0, -8);
  m.ok = true;
  return m;
}

// Element `whole` of the result from the chip's operands a, b: the result's
// reference `ref` (as compared) and `own_ref` (the framework's); `ref_err`
// null when the operands have no references. False when not finite.
bool narrow_binary_element(const narrow_binary& m, double a, double b, int64_t whole,
                           const void* ref, const void* own_ref, DATA_TYPE_T dtype, float* exp,
                           double* err, double* ref_err) {
  const double ref_v = element_at(ref, dtype, whole);
  const double spoil = spoil_between(ref_v, element_at(own_ref, dtype, whole));
  auto apply = [&](double x, double y) {
    double r = m.op == BINARY_ADD ? x + y : m.op == BINARY_SUB ? x - y
               : m.op == BINARY_MUL ? x * y
               : m.op == BINARY_MAX ? std::max(x, y) : std::min(x, y);
    if (m.relu) r = m.relu_top > 0 ? std::min(std::max(r, 0.0), m.relu_top) : std::max(r, 0.0);
    return r;
  };
  const double y = apply(a, b);
  const double floor_abs = 2 * std::ldexp(1.0, -126) + (m.un == std::ldexp(1.0, -11)
                                                            ? std::ldexp(1.0, -25) : 0.0);
  const double acc = m.u32 * std::fabs(y) * (1 + 1e-6) + floor_abs;
  *exp = static_cast<float>(y + spoil);
  *err = acc + m.un * (std::fabs(y) + acc) + m.u32 * std::fabs(y + spoil);
  // Each operand's deviation moves a sum, a difference, a maximum or a
  // minimum (and its ReLU) by at most itself, a product a b by
  // |a| |b - b_ref| + |b_ref| |a - a_ref|; the operands' references are the
  // framework's values rounded to their types (or its FP32 values), its
  // FP32 result has one rounding, and the reference may be rounded to the
  // result's type.
  if (ref_err != nullptr) {
    const double ar = element_at(m.ref[0], m.ref_type[0], m.operand_index(0, whole));
    const double br = element_at(m.ref[1], m.ref_type[1], m.operand_index(1, whole));
    // The framework's operands: within ea, eb of their references.
    const double ea = m.u_in[0] * std::fabs(ar) + m.sub_in[0];
    const double eb = m.u_in[1] * std::fabs(br) + m.sub_in[1];
    const double inputs =
        m.op == BINARY_MUL
            ? std::fabs(a) * std::fabs(b - br) + std::fabs(br) * std::fabs(a - ar) +
                  ea * (std::fabs(br) + eb) + std::fabs(ar) * eb +
                  m.u32 * (1 + 1e-6) * (std::fabs(ar) + ea) * (std::fabs(br) + eb)
            : std::fabs(a - ar) + std::fabs(b - br) + ea + eb +
                  m.u32 * (std::fabs(ar) + std::fabs(br));
    *ref_err = inputs + m.un / (1 - m.un) * std::fabs(ref_v) + floor_abs +
               m.u32 * std::fabs(y + spoil);
  }
  return std::isfinite(*exp);
}

// The chip's values of a whole input in global memory, in a block of its
// own apart from the output's; empty when not so.
std::vector<double> global_input_values(NetGraph* graph, const GraphEdge* in, int out_id,
                                        int64_t count) {
  const int in_id = in->get_id();
  const tensor_param& ip = graph->get_tensor_param(in_id);
  const qycompiler_mem_info* in_mem = graph->get_tensor_global_mem(in_id);
  if (ip.st_by_concatway_flag == 1 || in_mem == nullptr || in_mem->size == 0 ||
      ip.reshape_elem_num > 0 ||
      (ip.global_store_mode != STORE_MODE_1N && ip.global_store_mode != STORE_MODE_2N &&
       ip.global_store_mode != STORE_MODE_4N))
    return {};
  const global_view v = global_view_of(graph, in_id);
  const global_view out = global_view_of(graph, out_id);
  const int64_t chw = static_cast<int64_t>(v.C) * v.H * v.W;
  if (v.N * chw != count || out.mem == nullptr ||
      (out.mem->address < v.mem->address + v.mem->size &&
       v.mem->address < out.mem->address + out.mem->size))
    return {};
  std::vector<double> x(static_cast<size_t>(count));
  for (int j = 0; j < v.N; ++j) {
    const uint8_t* item = v.item(j);
    for (int64_t k = 0; k < chw; ++k)
      x[j * chw + k] = element_at(item + interleaved(k, j, v.g) * v.b, in->param.data_type, 0);
  }
  return x;
}

// The chip's values of the input planes of a window kind (a pooling, an
// enlargement) whose output holds `all` elements: *N items of m.C planes of
// m.OH x m.OW; empty where the counts do not divide or the input is not at
// hand.
template <class Window>
std::vector<double> window_input_values(NetGraph* graph, const Window& m, int tensor_id,
                                        int64_t all, int64_t* N) {
  *N = all / std::max<int64_t>(m.C * m.OH * m.OW, 1);
  if (*N * m.C * m.OH * m.OW != all) return {};
  return global_input_values(graph, m.in, tensor_id, *N * m.C * m.IH * m.IW);
}

narrow_expectation narrow_binary_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                               const void* own_ref, DATA_TYPE_T dtype,
                                               int64_t all) {
  const narrow_binary m = narrow_binary_of(graph, tensor_id, dtype);
  if (!m.ok) return {};
  auto operand = [&](int k) {
    if (m.constant[k] == nullptr)
      return global_input_values(graph, m.in[k], tensor_id, m.operand_count(k));
    std::vector<double> v(static_cast<size_t>(m.operand_count(k)));
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = element_at(m.constant[k], m.type[k], static_cast<int64_t>(i));
    return v;
  };
  const std::vector<double> a = operand(0);
  const std::vector<double> b = operand(1);
  if (a.empty() || b.empty()) return {};
  const bool has_ref = m.ref[0] != nullptr && m.ref[1] != nullptr;
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (has_ref) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i)
    if (!narrow_binary_element(m, a[m.operand_index(0, i)], b[m.operand_index(1, i)], i, ref,
                               own_ref, dtype, &e.exp[i], &e.err[i],
                               has_ref ? &e.ref_err[i] : nullptr))
      return {};
  return e;
}

// ---- Single-precision activations of widened 16-bit results.
//
// The layer data-type modes leave the activations (silu, hard swish,
// sigmoid, hard sigmoid, tanh, gelu) in FP32, after an exact widening of the
// 16-bit result they read. That input carries the 16-bit layer's
// deviation, about 1 % of the range in BF16, which no slope term can pass
// on without letting a result scaled by 1.01 pass too. On the chip's own
// (widened) input the activation has only its own arithmetic's error, the
// FP32 rule of its kind; the reference is judged against it within the
// input's deviation element by element at the function's largest slope.
struct narrow_active {
  bool ok = false;
  const GraphEdge* in = nullptr;  // the FP32 widening the activation reads
  const void* in_ref = nullptr;   // its reference, or its 16-bit source's
  DATA_TYPE_T ref_type = DTYPE_UNKNOWN;
  active_layer_param a{};
  double slope = 0;           // the function's largest slope over the line
  double rtol = 0, atol = 0;  // the kind's own rule
  double u_ref = 0, sub_ref = 0;  // the input reference's rounding (relative, absolute)
};

// The activation in double; NaN for a kind the model does not hold.
double active_value(const active_layer_param& a, double x) {
  switch (a.active_type) {
    case ACTIVE_SIGMOID:
      return 1 / (1 + std::exp(-x));
    case ACTIVE_SILU:
      return x / (1 + std::exp(-x));
    case ACTIVE_TANH:
      return std::tanh(x);
    case ACTIVE_HSWISH:
      return x * std::min(std::max(x + 3, 0.0), 6.0) / 6;
    case ACTIVE_HSIGMOID:  // coeffs[1] the slope, coeffs[0] the offset
      return std::min(std::max(double(a.coeffs[1]) * x + double(a.coeffs[0]), 0.0), 1.0);
    case ACTIVE_GELU:  // the erf form, as the layer computes it
      return 0.5 * x * (1 + std::erf(x * std::sqrt(0.5)));
    default:
      return std::nan("");
  }
}

narrow_active narrow_active_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_active m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (dtype != DTYPE_FP32 || layer == nullptr || !layer->is(QYNET_ACTIVE) ||
      layer->ins.size() != 1 || layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      layer->param.if_relu != 0 || layer->param.result_add != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0)
    return m;
  const GraphEdge* in = layer->ins[0];
  const GraphNode* w = producer_of(in);
  if (in->param.data_type != DTYPE_FP32 || w == nullptr || !w->is(QYNET_DTYPE_CONVERT) ||
      w->ins.size() != 1 || w->outs.size() != 1 || mode_roundoff(w->ins[0]->param.data_type) <= 0 ||
      w->ins[0]->get_elem_num() != in->get_elem_num() ||
      in->get_elem_num() != layer->outs[0]->get_elem_num())
    return m;
  m.a = layer->param.layer_param_u.active_param;
  m.slope = active_slope(m.a);
  if (m.slope < 0 || std::isnan(active_value(m.a, 0.5))) return m;
  const result_cmp_bound b = tensor_cmp_bound(graph, tensor_id, dtype);
  m.rtol = b.rtol;
  m.atol = b.atol;
  m.in = in;
  m.in_ref = narrow_input_reference(in, &m.ref_type);
  const double u = mode_roundoff(m.ref_type);
  m.u_ref = u / (1 - u);
  m.sub_ref = narrow_subnormal_rounding(m.ref_type);
  m.ok = true;
  return m;
}

// Element `whole` of the result from the chip's input x and, when
// `has_ref`, its reference r; R the range the kind's rule scales its
// absolute part with (narrow_binary_element's other conventions).
bool narrow_active_element(const narrow_active& m, double x, double r, bool has_ref,
                           int64_t whole, const void* ref, const void* own_ref, DATA_TYPE_T dtype,
                           double R, float* exp, double* err, double* ref_err) {
  const double y = active_value(m.a, x);
  const double ref_v = element_at(ref, dtype, whole);
  const double spoil = spoil_between(ref_v, element_at(own_ref, dtype, whole));
  *exp = static_cast<float>(y + spoil);
  // The chip's FP32 sequence for the function (tables and series, or a few
  // rounded steps) within the kind's rule.
  *err = m.atol * R + m.rtol * std::fabs(y) + std::ldexp(1.0, -24) * std::fabs(y + spoil);
  // The framework read the 16-bit result's reference before its rounding
  // (within u_ref of it) and computed the function within the same rule.
  if (ref_err != nullptr && has_ref)
    *ref_err = m.slope * (std::fabs(x - r) + m.u_ref * std::fabs(r) + m.sub_ref) + m.atol * R +
               m.rtol * std::fabs(ref_v) + std::ldexp(1.0, -24) * std::fabs(y + spoil);
  return std::isfinite(y) && std::isfinite(*exp);
}

// The range the kind's rule reads: the framework's reference's (at least
// that of the layer's input where it has one), or the recomputed values'
// where there is none.
double active_rule_range(NetGraph* graph, int tensor_id, const void* own_ref, DATA_TYPE_T dtype,
                         int64_t all, const std::vector<float>& y) {
  if (own_ref != nullptr)
    return std::max(float_array_range(own_ref, dtype, all), input_range_of(graph, tensor_id));
  double R = 0;
  for (float v : y) R = std::max(R, static_cast<double>(std::fabs(v)));
  return R;
}

narrow_expectation narrow_active_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                               const void* own_ref, DATA_TYPE_T dtype,
                                               int64_t all) {
  const narrow_active m = narrow_active_of(graph, tensor_id, dtype);
  if (!m.ok || m.in->get_elem_num() != all) return {};
  const std::vector<double> x = global_input_values(graph, m.in, tensor_id, all);
  if (x.empty()) return {};
  std::vector<float> y(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i) y[i] = static_cast<float>(active_value(m.a, x[i]));
  const double R = active_rule_range(graph, tensor_id, own_ref, dtype, all, y);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i) {
    const double r = m.in_ref != nullptr ? element_at(m.in_ref, m.ref_type, i) : 0.0;
    if (!narrow_active_element(m, x[i], r, m.in_ref != nullptr, i, ref, own_ref, dtype, R,
                               &e.exp[i], &e.err[i], m.in_ref != nullptr ? &e.ref_err[i] : nullptr))
      return {};
  }
  return e;
}

// ---- 16-bit batch norms and scales.
//
// Both run per channel on the element-wise units, each step an FP32
// operation rounded to the layer's type (narrow_engine_round): a batch norm
// (x + m) * f with its folded coefficients, a scale x * s + b; a fused ReLU
// and its clamp follow on the 16-bit result. Their BF16 inputs carry the
// convolutions' deviations, which a scale by |f| passes on at the spoils'
// size; on the chip's own input the result is held to the model exactly.
struct narrow_affine {
  bool ok = false;
  bool add_first = false;  // a batch norm: (x + a) * b; a scale: x * a + b
  const GraphEdge* in = nullptr;
  DATA_TYPE_T in_type = DTYPE_UNKNOWN, ref_type = DTYPE_UNKNOWN;
  const void* in_ref = nullptr;
  int64_t C = 0, plane = 0;
  std::vector<float> a, b;  // per channel, as the chip holds them
  bool relu = false;
  double relu_top = 0, un = 0, u32 = 0, uc = 0;
};

narrow_affine narrow_affine_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_affine m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || (!layer->is(QYNET_BATCHNORM) && !layer->is(QYNET_SCALE)) ||
      layer->ins.empty() || layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) || mode_roundoff(dtype) <= 0)
    return m;
  const GraphEdge* in = layer->ins[0];
  if (in->param.data_type != dtype || is_constant_input(in) || layer->param.result_add != 0 ||
      layer->param.if_scale != 0 || layer->param.if_scale_bias != 0 ||
      layer->param.if_batchnorm != 0 || layer->param.if_mulshift != 0)
    return m;
  int d[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(in->get_id(), d, 4) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4 || !std::equal(d, d + 4, od))
    return m;
  m.add_first = layer->is(QYNET_BATCHNORM);
  if (m.add_first) {
    const batchnorm_layer_param& bp = layer->param.layer_param_u.batchnorm_param;
    // A scale folded into the coefficients leaves its mark (the kernel
    // computes (x + a) * b all the same): a framework's affine batch norm.
    if (layer->ins.size() != 3 || (bp.if_activated && bp.active_layer_type != ACTIVE_RELU &&
                                   bp.active_layer_type != QYNET_SCALE))
      return m;
  } else {
    const scale_layer_param& sp = layer->param.layer_param_u.scale_param;
    if (layer->ins.size() < 2 || layer->ins.size() > (sp.coeff_merged != 0 ? 2u : 3u)) return m;
  }
  m.C = d[1];
  m.plane = static_cast<int64_t>(d[2]) * d[3];
  const bool bf = dtype == DTYPE_BFP16;
  // Per-channel constants of the layer's type (a scale without a bias adds
  // nothing). A merged scale holds one row per lane: the factors of the
  // lane's channels (c, c + lanes, ...), then their biases.
  const bool merged = !m.add_first && layer->param.layer_param_u.scale_param.coeff_merged != 0;
  m.a.assign(static_cast<size_t>(m.C), 0.0f);
  m.b.assign(static_cast<size_t>(m.C), 0.0f);
  for (size_t k = 1; k < layer->ins.size(); ++k) {
    const GraphEdge* e = layer->ins[k];
    DATA_TYPE_T t;
    int64_t n;
    const void* c = is_constant_input(e) ? constant_values(graph, e, &t, &n) : nullptr;
    if (c == nullptr || t != dtype) return m;
    if (!merged) {
      if (n != m.C) return m;
      for (int64_t i = 0; i < n; ++i) {
        const float x = static_cast<float>(element_at(c, t, i));
        (k == 1 ? m.a : m.b)[static_cast<size_t>(i)] = narrow_engine_round(x, x, bf);
      }
      continue;
    }
    const int64_t lanes = std::min<int64_t>(e->param.shape[1], m.C);
    const int64_t rounds = lanes > 0 ? (m.C + lanes - 1) / lanes : 0;
    if (lanes <= 0 || n != lanes * 2 * rounds) return m;
    for (int64_t ch = 0; ch < m.C; ++ch) {
      const int64_t at = ch % lanes * 2 * rounds + ch / lanes;
      const float f = static_cast<float>(element_at(c, t, at));
      const float o = static_cast<float>(element_at(c, t, at + rounds));
      m.a[static_cast<size_t>(ch)] = narrow_engine_round(f, f, bf);
      m.b[static_cast<size_t>(ch)] = narrow_engine_round(o, o, bf);
    }
  }
  m.in = in;
  m.in_type = dtype;
  m.in_ref = narrow_input_reference(in, &m.ref_type);
  m.relu = layer->param.if_relu != 0;
  m.relu_top = layer->param.relu_upper_limit;
  m.u32 = std::ldexp(1.0, -24);
  m.un = mode_roundoff(dtype);
  // The framework's coefficients are the chip's within a rounding each.
  m.uc = m.un / (1 - m.un);
  m.ok = true;
  return m;
}

// Element `whole` of the result from the chip's input value x and, when
// `has_ref`, its reference r (narrow_binary_element's conventions).
bool narrow_affine_element(const narrow_affine& m, double x, double r, bool has_ref,
                           int64_t whole, const void* ref, const void* own_ref, DATA_TYPE_T dtype,
                           float* exp, double* err, double* ref_err) {
  const int64_t c = (whole / std::max<int64_t>(m.plane, 1)) % std::max<int64_t>(m.C, 1);
  const bool bf = m.in_type == DTYPE_BFP16;
  const float xa = static_cast<float>(x), a = m.a[c], b = m.b[c];
  float y;
  double exact, gain, A;
  if (m.add_first) {
    y = narrow_engine::add_then_multiply(xa, a, b, bf);
    exact = (static_cast<double>(xa) + a) * b;
    gain = std::fabs(b);
    A = (std::fabs(has_ref ? r : x) + std::fabs(a)) * std::fabs(b);
  } else {
    y = narrow_engine::multiply_then_add(xa, a, b, bf);
    exact = static_cast<double>(xa) * a + b;
    gain = std::fabs(a);
    A = std::fabs((has_ref ? r : x) * a) + std::fabs(b);
  }
  double v = y;
  if (!std::isfinite(v)) return false;
  auto clamp = [&](double q) {
    if (!m.relu) return q;
    q = std::max(q, 0.0);
    if (m.relu_top > 0)
      q = std::min(q, static_cast<double>(narrow_engine_round(static_cast<float>(m.relu_top),
                                                               m.relu_top, bf)));
    return q;
  };
  v = clamp(v);
  const double ref_v = element_at(ref, dtype, whole);
  const double spoil = spoil_between(ref_v, element_at(own_ref, dtype, whole));
  *exp = static_cast<float>(v + spoil);
  *err = m.u32 * std::fabs(v + spoil);
  // The reference against the model: the input's deviation times the
  // gain, the model's own roundings (known exactly), the coefficients'
  // roundings and the framework's FP32 steps (its folding included), and
  // the reference rounded to the result's type.
  if (ref_err != nullptr)
    *ref_err = gain * std::fabs(x - r) + std::fabs(v - clamp(exact)) +
               (2 * m.uc + (m.ref_type == DTYPE_FP32 ? 0 : m.uc) + 8 * m.u32) * A +
               m.un / (1 - m.un) * std::fabs(ref_v) + 4 * std::ldexp(1.0, bf ? -126 : -25) +
               m.u32 * std::fabs(v + spoil);
  return std::isfinite(*exp);
}

narrow_expectation narrow_affine_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                               const void* own_ref, DATA_TYPE_T dtype,
                                               int64_t all) {
  const narrow_affine m = narrow_affine_of(graph, tensor_id, dtype);
  if (!m.ok) return {};
  const std::vector<double> x = global_input_values(graph, m.in, tensor_id, all);
  if (x.empty()) return {};
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i) {
    const double r = m.in_ref != nullptr ? element_at(m.in_ref, m.ref_type, i) : 0.0;
    if (!narrow_affine_element(m, x[i], r, m.in_ref != nullptr, i, ref, own_ref, dtype,
                               &e.exp[i], &e.err[i], m.in_ref != nullptr ? &e.ref_err[i] : nullptr))
      return {};
  }
  return e;
}

// ---- 16-bit global average pooling recomputed as the chip computes it.
//
// The chip averages a whole plane of 16-bit values in 16-bit arithmetic:
// the plane laid out as rows of EU lanes (zeros after its end), each lane
// summed down the rows, the lanes summed across, each sum in two
// interleaved accumulators rounded to the type at every step, and the
// total multiplied by 1 / (h w) held in the type (rounded half away from
// zero). The worst case of so many 16-bit roundings reaches a few percent
// of the mean in BF16, more than a spoil moves; done in the same order on
// the chip's own input the result is exact, so its bound is its floor.
struct narrow_pool {
  bool ok = false;
  const GraphEdge* in = nullptr;
  DATA_TYPE_T type = DTYPE_UNKNOWN;
  const void* in_ref = nullptr;
  int64_t C = 0, HW = 0, eu = 0;
  float scale = 0;  // 1 / (h w) in the 16-bit type
  bool relu = false;
  // A mean (narrow_mean_of): each lane's sum is scaled before the lanes
  // are summed, not the total.
  bool mean = false;
};

// `v` rounded to `type` (FP16 or BF16) as the chip narrows an FP32 result:
// to nearest even.
float narrow_to(float v, DATA_TYPE_T type) {
  if (type == DTYPE_FP16) return tpu::fp16_to_fp32(tpu::fp32_to_fp16(tpu::make_fp32(v))).fval;
  return tpu::bf16_to_fp32(tpu::fp32_to_bf16(tpu::make_fp32(v))).fval;
}

// A positive FP32 constant `v` in the type, rounded half away from zero as
// the kernels convert their constants; false below the type's smallest
// normal (not modelled).
bool narrow_half_away(float v, DATA_TYPE_T dtype, float* out) {
  const int bits = dtype == DTYPE_FP16 ? 11 : 8;
  if (!(v > 0) || (dtype == DTYPE_FP16 && v < std::ldexp(1.0, -14)) ||
      (dtype == DTYPE_BFP16 && v < std::ldexp(1.0, -126)))
    return false;
  int e = 0;
  std::frexp(v, &e);
  const double unit = std::ldexp(1.0, e - bits);
  *out = static_cast<float>(std::floor(v / unit + 0.5) * unit);
  return std::isfinite(*out);
}

// 1 / (h w) in FP32, then in the type, as a plane's mean scales its sum
// (FP16 planes of 16385 and more fall below its normals: not modelled).
bool narrow_mean_scale(int64_t hw, DATA_TYPE_T dtype, float* scale) {
  return narrow_half_away(static_cast<float>(1.0 / static_cast<double>(hw)), dtype, scale);
}

narrow_pool narrow_pool_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_pool m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_POOL) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) || layer->ins[0]->param.data_type != dtype ||
      mode_roundoff(dtype) <= 0)
    return m;
  const pool_layer_param& q = layer->param.layer_param_u.pool_param;
  int id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, 4) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4 || od[0] != id[0] || od[1] != id[1] ||
      od[2] != 1 || od[3] != 1)
    return m;
  const bool whole = q.is_global_pool != 0 || (q.kh == id[2] && q.kw == id[3]);
  if (!q.is_avg_pool || !whole || q.pad_h != 0 || q.pad_h_after != 0 || q.pad_w != 0 ||
      q.pad_w_after != 0 || q.stride_h != 1 || q.stride_w != 1 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 || layer->param.result_add != 0 ||
      layer->param.relu_upper_limit > 0)
    return m;
  m.HW = static_cast<int64_t>(id[2]) * id[3];
  // Rows beyond 65535 are folded, and a one-element plane is copied.
  if (m.HW <= 1 || id[2] >= 65536) return m;
  m.C = static_cast<int64_t>(id[0]) * id[1];
  m.eu = graph->chip().get_eu_num(dtype);
  if (m.eu <= 0) return m;
  if (!narrow_mean_scale(m.HW, dtype, &m.scale)) return m;
  m.in = layer->ins[0];
  m.type = dtype;
  m.in_ref = reference_for(m.in);
  m.relu = layer->param.if_relu != 0;
  m.ok = true;
  return m;
}

// A 16-bit mean over h and w (REDUCE_FULL, run alone): the chip's kernel
// lays each plane out as the global pool does (rows of EU lanes, zeros
// after its end) and sums each lane down the rows, but multiplies each
// lane's sum by 1 / (h w) in the type before it adds the lanes, every
// window in two interleaved accumulators rounded to the type. Modelled
// where the kernel's plan keeps a plane's rows in one slice (a plane too
// long for local memory is cut into rows and summed otherwise).
narrow_pool narrow_mean_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_pool m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_REDUCE_FULL) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) || layer->ins[0]->param.data_type != dtype ||
      mode_roundoff(dtype) <= 0 || layer->param.if_relu != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 || layer->param.result_add != 0)
    return m;
  const reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
  auto unit = [](float s) { return s == 0.0f || s == 1.0f; };
  if (r.reduce_method != REDUCE_MEAN || r.axis_num != 2 || !unit(r.bottom_scale) ||
      !unit(r.top_scale))
    return m;
  int id[8];
  const int dims = graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, 8);
  if (dims < 2 || dims > 8) return m;
  bool reduced[8] = {};
  for (int k = 0; k < 2; ++k) {
    const int a = r.axis_list[k];
    if (a < 0 || a >= dims || reduced[a]) return m;
    reduced[a] = true;
  }
  // The kernel's canonical form: extents of 1 dropped, at most four left,
  // the two reduced ones last (its h and w).
  std::vector<int> kept, flag;
  for (int d = 0; d < dims; ++d)
    if (id[d] != 1) kept.push_back(id[d]), flag.push_back(reduced[d] ? 1 : 0);
  const size_t k = kept.size();
  if (k < 2 || k > 4 || !flag[k - 2] || !flag[k - 1]) return m;
  for (size_t d = 0; d + 2 < k; ++d)
    if (flag[d]) return m;
  for (int d = 0; d < dims; ++d)
    if (reduced[d] && id[d] == 1) return m;
  const int64_t H = kept[k - 2], W = kept[k - 1];
  int64_t planes = 1;
  for (size_t d = 0; d + 2 < k; ++d) planes *= kept[d];
  const int64_t lead = k == 4 ? kept[0] : 1;
  m.eu = graph->chip().get_eu_num(dtype);
  if (H >= 65536 || m.eu <= 0) return m;
  // Batches fold into channels up to 65535 planes; then one plane's rows
  // stay in one slice when its buffers fit one NPU's local memory.
  const int64_t N = planes <= 65535 ? 1 : lead;
  const int64_t size = elem_size(dtype), bank = graph->chip().get_lmem_bank_size();
  auto bytes = [&](int64_t h, int64_t w) { return (h * w + m.eu - 1) / m.eu * m.eu * size; };
  auto bank_up = [&](int64_t b) { return bank > 0 ? (b + bank - 1) / bank * bank : b; };
  const int64_t need =
      2 * (bank_up(N * bytes(H, W)) + bank_up(N * bytes(1, 1))) + bank_up(N * bytes(m.eu, 1));
  if (need > graph->chip().get_lmem_size()) return m;
  m.HW = H * W;
  m.C = planes;
  if (!narrow_mean_scale(m.HW, dtype, &m.scale)) return m;
  m.in = layer->ins[0];
  m.type = dtype;
  m.in_ref = reference_for(m.in);
  m.mean = true;
  m.ok = true;
  return m;
}

// Plane `x` (HW values) averaged in the chip's order.
float narrow_pool_plane(const narrow_pool& m, const double* x) {
  const int64_t rows = (m.HW + m.eu - 1) / m.eu;
  auto add = [&](float a, float b) { return narrow_to(a + b, m.type); };
  if (m.mean) {
    // The window engine's steps (narrow_engine.h): the lanes down the rows,
    // then each lane's sum times the scale, dealt to two accumulators.
    const bool bf16 = m.type == DTYPE_BFP16;
    std::vector<float> lane(static_cast<size_t>(m.eu));
    for (int64_t l = 0; l < m.eu; ++l)
      lane[static_cast<size_t>(l)] = narrow_engine::depthwise_sum(
          0.0f, rows,
          [&](int64_t r) { return r * m.eu + l < m.HW ? x[r * m.eu + l] : 0.0; },
          [](int64_t) { return 1.0f; }, bf16);
    const float k = m.scale;
    return narrow_engine::depthwise_sum(
        0.0f, m.eu, [&](int64_t l) { return lane[static_cast<size_t>(l)]; },
        [&](int64_t) { return k; }, bf16);
  }
  float total[2] = {-0.0f, -0.0f};
  for (int64_t l = 0; l < m.eu; ++l) {
    float acc[2] = {-0.0f, -0.0f};
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t j = r * m.eu + l;
      acc[r & 1] = add(acc[r & 1], j < m.HW ? static_cast<float>(x[j]) : 0.0f);
    }
    total[l & 1] = add(total[l & 1], add(acc[0], acc[1]));
  }
  float y = narrow_to(add(total[0], total[1]) * m.scale, m.type);
  if (m.relu) y = std::max(y, 0.0f);
  return y;
}

narrow_expectation narrow_pool_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                             const void* own_ref, DATA_TYPE_T dtype,
                                             int64_t all) {
  narrow_pool m = narrow_pool_of(graph, tensor_id, dtype);
  if (!m.ok) m = narrow_mean_of(graph, tensor_id, dtype);
  if (!m.ok || all != m.C) return {};
  const std::vector<double> x = global_input_values(graph, m.in, tensor_id, m.C * m.HW);
  if (x.empty()) return {};
  const double u32 = std::ldexp(1.0, -24), un = mode_roundoff(dtype) / (1 - mode_roundoff(dtype));
  // Denormal partial sums may flush: 2^-126 for each of the plane's steps.
  const double floor_abs = static_cast<double>(m.HW + 2 * m.eu + 4) * std::ldexp(1.0, -126);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t p = 0; p < m.C; ++p) {
    const double* plane = &x[static_cast<size_t>(p * m.HW)];
    const double y = narrow_pool_plane(m, plane);
    const double rv = ref != nullptr ? element_at(ref, dtype, p) : 0.0;
    const double own = own_ref != nullptr ? element_at(own_ref, dtype, p) : 0.0;
    const double spoil = spoil_between(rv, own);
    if (!std::isfinite(y)) return {};
    e.exp[p] = static_cast<float>(y + spoil);
    e.err[p] = floor_abs + u32 * std::fabs(y + spoil);
    if (m.in_ref == nullptr) continue;
    // The framework's mean of its own input: that input is the kept
    // reference within a rounding to the type, the chip's within the
    // deviation; its FP32 sum has HW + 1 roundings, and its result was
    // rounded to the type. The recomputation's own distance from the exact
    // mean of the chip's input is known.
    double mean = 0, dev = 0, mag = 0;
    for (int64_t j = 0; j < m.HW; ++j) {
      const double r = element_at(m.in_ref, m.type, p * m.HW + j);
      mean += plane[j];
      dev += std::fabs(plane[j] - r);
      mag += std::fabs(r);
    }
    mean /= static_cast<double>(m.HW), dev /= static_cast<double>(m.HW);
    mag /= static_cast<double>(m.HW);
    const double own_rule = m.relu ? std::fabs(y - std::max(mean, 0.0)) : std::fabs(y - mean);
    // Below the type's normals a rounding (of the input's references, of
    // the result's) is off by up to half the least unit, not u of the value:
    // an FP16 mean of 2.8e-5 was refused by 1.5 units before.
    const double tiny = std::ldexp(1.0, m.type == DTYPE_FP16 ? -25 : -134);
    e.ref_err[p] = own_rule + dev + (un + (static_cast<double>(m.HW) + 2) * u32) * mag * (1 + un) +
                   un * std::fabs(own) + 2 * tiny + floor_abs + u32 * std::fabs(y + spoil);
  }
  return e;
}

// A 16-bit max pool picks one of its window's values: on the chip's own
// input the result is exact. Rounding to the type keeps the order of
// values, so the framework's maximum rounded is the maximum of its input
// rounded: the reference may be off the recomputation by the largest
// deviation of the input in the window. Positions in the padding are not
// candidates (the framework pads with -inf).
struct narrow_maxpool {
  bool ok = false;
  const GraphEdge* in = nullptr;
  DATA_TYPE_T type = DTYPE_UNKNOWN;
  const void* in_ref = nullptr;
  int64_t C = 0, IH = 0, IW = 0, OH = 0, OW = 0, kh = 0, kw = 0, sh = 1, sw = 1, ph = 0, pw = 0;
  bool relu = false;
  // An average pool over windows of the plane (narrow_avgpool_element):
  // the pads given after the input, the counting mode (1: input elements
  // only, 0: the padding too) and 1 / (kh kw) in the type.
  bool avg = false;
  int64_t pha = 0, pwa = 0;
  int mode = 0;
  float k = 0;
};

narrow_maxpool narrow_maxpool_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_maxpool m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_POOL) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) || layer->ins[0]->param.data_type != dtype ||
      mode_roundoff(dtype) <= 0)
    return m;
  const pool_layer_param& q = layer->param.layer_param_u.pool_param;
  int id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, 4) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4 || od[0] != id[0] || od[1] != id[1] ||
      layer->param.if_scale != 0 || layer->param.if_scale_bias != 0 ||
      layer->param.if_batchnorm != 0 || layer->param.if_mulshift != 0 ||
      layer->param.result_add != 0 || layer->param.relu_upper_limit > 0)
    return m;
  m.C = id[1], m.IH = id[2], m.IW = id[3], m.OH = od[2], m.OW = od[3];
  m.kh = q.is_global_pool ? id[2] : q.kh, m.kw = q.is_global_pool ? id[3] : q.kw;
  m.sh = q.stride_h, m.sw = q.stride_w, m.ph = q.pad_h, m.pw = q.pad_w;
  if (m.kh <= 0 || m.kw <= 0 || m.sh <= 0 || m.sw <= 0 || m.ph < 0 || m.pw < 0) return m;
  if (q.is_avg_pool) {
    // A window of the whole plane without padding is a reduction (the
    // global pool's model); dilated or long strides are not pooled so.
    m.avg = true;
    m.pha = q.pad_h_after, m.pwa = q.pad_w_after;
    m.mode = q.avg_pooling_mode;
    if (q.is_global_pool || (m.kh == m.IH && m.kw == m.IW && m.ph == 0 && m.pw == 0 &&
                             m.pha == 0 && m.pwa == 0) ||
        q.dh > 1 || q.dw > 1 || m.sh > 15 || m.sw > 15 || m.pha < 0 || m.pwa < 0 ||
        !narrow_half_away(1.0f / static_cast<float>(m.kh * m.kw), dtype, &m.k))
      return m;
  }
  m.in = layer->ins[0];
  m.type = dtype;
  m.in_ref = reference_for(m.in);
  m.relu = layer->param.if_relu != 0;
  m.ok = true;
  return m;
}

// Element (n, c, oy, ox) from the chip's input read by `x(n, c, iy, ix,
// &chip, &ref)` (false: no reference); false when the window holds no
// input position.
template <class Input>
bool narrow_avgpool_element(const narrow_maxpool& m, int64_t n, int64_t c, int64_t oy, int64_t ox,
                            const Input& x, double spoil, float* exp, double* err,
                            double* ref_err);

template <class Input>
bool narrow_maxpool_element(const narrow_maxpool& m, int64_t n, int64_t c, int64_t oy, int64_t ox,
                            const Input& x, double spoil, float* exp, double* err,
                            double* ref_err) {
  if (m.avg) return narrow_avgpool_element(m, n, c, oy, ox, x, spoil, exp, err, ref_err);
  double best = -HUGE_VAL, dev = 0;
  bool any = false;
  for (int64_t y = 0; y < m.kh; ++y) {
    const int64_t iy = oy * m.sh - m.ph + y;
    if (iy < 0 || iy >= m.IH) continue;
    for (int64_t xx = 0; xx < m.kw; ++xx) {
      const int64_t ix = ox * m.sw - m.pw + xx;
      if (ix < 0 || ix >= m.IW) continue;
      double chip = 0, r = 0;
      const bool has_ref = x(n, c, iy, ix, &chip, &r);
      best = any ? std::max(best, chip) : chip;
      any = true;
      if (has_ref) dev = std::max(dev, std::fabs(chip - r));
    }
  }
  if (!any || !std::isfinite(best)) return false;
  if (m.relu) best = std::max(best, 0.0);
  const double u32 = std::ldexp(1.0, -24);
  *exp = static_cast<float>(best + spoil);
  *err = u32 * std::fabs(best + spoil);
  if (ref_err != nullptr) *ref_err = dev + u32 * std::fabs(best + spoil);
  return true;
}

// A 16-bit average pool over windows of the plane, as the chip's pooling
// kernel computes it: every position of the window (the padding reads 0)
// times 1 / (kh kw) in the type, dealt in turn to two accumulators, each
// step rounded to the type (the window engine, narrow_engine.h); then,
// counting input elements only (mode 1), each row and each column of
// windows over fewer of them rescaled by k / (those counted) in the type,
// one rounded product each; counting the padding (mode 0), only a last
// window past the given padding. Exact on the chip's own input. The
// framework's mean of its own input divides by the same count: the
// reference may be off by the recomputation's known distance from the exact
// mean, the window's mean deviation, the input's and the output's rounding
// to the type and the FP32 sum.
template <class Input>
bool narrow_avgpool_element(const narrow_maxpool& m, int64_t n, int64_t c, int64_t oy, int64_t ox,
                            const Input& x, double spoil, float* exp, double* err,
                            double* ref_err) {
  const bool bf16 = m.type == DTYPE_BFP16;
  // Input elements under the window along one axis, and the count the
  // chip and the framework divide by.
  auto valid = [](int64_t p, int64_t s, int64_t before, int64_t k, int64_t extent) {
    const int64_t start = p * s - before, end = std::min(start + k, extent);
    return end - std::max<int64_t>(start, 0);
  };
  auto counted = [&](int64_t p, int64_t s, int64_t before, int64_t after, int64_t k,
                     int64_t extent, int64_t out) {
    if (m.mode == 1) return valid(p, s, before, k, extent);
    if (m.mode != 0 || p != out - 1) return k;
    const int64_t eff = std::max<int64_t>((out - 1) * s + k - extent - before, 0);
    return eff > after && k - (eff - after) > 0 ? k - (eff - after) : k;
  };
  const int64_t K = m.kh * m.kw;
  std::vector<double> win(static_cast<size_t>(K), 0.0);
  double sum = 0, dev = 0, mag = 0;
  int64_t inside = 0;
  for (int64_t y = 0; y < m.kh; ++y) {
    const int64_t iy = oy * m.sh - m.ph + y;
    for (int64_t xx = 0; xx < m.kw; ++xx) {
      const int64_t ix = ox * m.sw - m.pw + xx;
      if (iy < 0 || iy >= m.IH || ix < 0 || ix >= m.IW) continue;
      double chip = 0, r = 0;
      const bool has_ref = x(n, c, iy, ix, &chip, &r);
      win[static_cast<size_t>(y * m.kw + xx)] = chip;
      sum += chip;
      ++inside;
      if (has_ref) dev += std::fabs(chip - r), mag += std::fabs(r);
    }
  }
  if (inside == 0) return false;
  const float kk = m.k;
  float v = narrow_engine::depthwise_sum(
      0.0f, K, [&](int64_t j) { return win[static_cast<size_t>(j)]; },
      [&](int64_t) { return kk; }, bf16);
  const int64_t ch = counted(oy, m.sh, m.ph, m.pha, m.kh, m.IH, m.OH);
  const int64_t cw = counted(ox, m.sw, m.pw, m.pwa, m.kw, m.IW, m.OW);
  for (const auto& [k, cnt] : {std::pair<int64_t, int64_t>{m.kh, ch}, {m.kw, cw}}) {
    if (cnt == k || cnt <= 0) continue;
    float f = 0;
    if (!narrow_half_away(static_cast<float>(k) / static_cast<float>(cnt), m.type, &f))
      return false;
    v = narrow_engine::round_to(v * f, static_cast<double>(v) * f, bf16);
  }
  double y = v;
  if (!std::isfinite(y)) return false;
  const double mean = sum / static_cast<double>(std::max<int64_t>(ch, 1) * std::max<int64_t>(cw, 1));
  if (m.relu) y = std::max(y, 0.0);
  const double u32 = std::ldexp(1.0, -24);
  const double un = mode_roundoff(m.type) / (1 - mode_roundoff(m.type));
  // Steps below the type's normals round by up to half its least unit.
  const double tiny = std::ldexp(1.0, bf16 ? -134 : -25);
  *exp = static_cast<float>(y + spoil);
  *err = tiny + u32 * std::fabs(y + spoil);
  if (ref_err != nullptr) {
    // The reference is the framework's mean rounded to the type: within
    // u |ref| <= u (|y| + |ref - y|) of it.
    const double d = static_cast<double>(std::max<int64_t>(ch, 1) * std::max<int64_t>(cw, 1));
    const double own_rule = m.relu ? std::fabs(y - std::max(mean, 0.0)) : std::fabs(y - mean);
    const double a = own_rule + dev / d +
                     (un + (static_cast<double>(inside) + 2) * u32) * (mag / d) * (1 + un) +
                     2 * tiny;
    *ref_err = (a + un * std::fabs(y)) / (1 - un) + *err;
  }
  return true;
}

narrow_expectation narrow_maxpool_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                                const void* own_ref, DATA_TYPE_T dtype,
                                                int64_t all) {
  const narrow_maxpool m = narrow_maxpool_of(graph, tensor_id, dtype);
  if (!m.ok) return {};
  int64_t N = 0;
  const std::vector<double> x = window_input_values(graph, m, tensor_id, all, &N);
  if (x.empty()) return {};
  auto at = [&](int64_t n, int64_t c, int64_t iy, int64_t ix, double* chip, double* r) {
    const int64_t i = ((n * m.C + c) * m.IH + iy) * m.IW + ix;
    *chip = x[static_cast<size_t>(i)];
    if (m.in_ref == nullptr) return false;
    *r = element_at(m.in_ref, m.type, i);
    return true;
  };
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t n = 0; n < N; ++n)
    for (int64_t c = 0; c < m.C; ++c)
      for (int64_t oy = 0; oy < m.OH; ++oy)
        for (int64_t ox = 0; ox < m.OW; ++ox) {
          const int64_t i = ((n * m.C + c) * m.OH + oy) * m.OW + ox;
          const double spoil = ref != nullptr ? spoil_between(element_at(ref, dtype, i),
                                                              element_at(own_ref, dtype, i))
                                              : 0.0;
          if (!narrow_maxpool_element(m, n, c, oy, ox, at, spoil, &e.exp[i], &e.err[i],
                                      e.ref_err.empty() ? nullptr : &e.ref_err[i]))
            return {};
        }
  return e;
}

// ---- BF16 bilinear enlargements by whole factors.
//
// The chip's kernel (half-pixel centres, not aligned corners) gathers each
// output row's lower source row and blends it with the next one along H,
// then gathers and blends the columns along W, each blend three BF16 steps:
// lo + (hi - lo) * w, w the phase's weight rounded to BF16. Rows and
// columns of the half-pixel margin copy the first or last source line. Done
// in that order on the chip's own input the result is exact. The weights
// are non-negative and sum to one, so the framework's value, on its own
// input, is off the exact blend of the chip's input by at most the largest
// deviation of the four taps. BF16 only: FP16 keeps its rule, which carries
// the input's deviation at unit gain.
struct narrow_interp {
  bool ok = false;
  const GraphEdge* in = nullptr;
  const void* in_ref = nullptr;
  int64_t C = 0, IH = 0, IW = 0, OH = 0, OW = 0;
  std::vector<float> wy, wx;  // the phases' weights in BF16
};

// Phase p of factor r: (p + 0.5) / r (even r) or p / r (odd r), summed in
// FP32 step by step as the kernel's host code does, then rounded to BF16.
std::vector<float> narrow_interp_weights(int64_t r) {
  std::vector<float> w(static_cast<size_t>(r));
  const float step = 1.0f / static_cast<float>(r);
  float v = r % 2 == 0 ? step * 0.5f : 0.0f;
  for (int64_t p = 0; p < r; ++p) {
    w[static_cast<size_t>(p)] = narrow_to(v, DTYPE_BFP16);
    v += step;
  }
  return w;
}

narrow_interp narrow_interp_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_interp m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_INTERP) || layer->ins.empty() ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id || dtype != DTYPE_BFP16 ||
      layer->ins[0]->param.data_type != dtype || mode_roundoff(dtype) <= 0)
    return m;
  const layer_param& lp = layer->param;
  const interp_layer_param& q = lp.layer_param_u.interp_param;
  if (q.platform_sp != 4 || q.align_corners != 0 || q.pad_bag != 0 || q.pad_end != 0 ||
      lp.if_relu != 0 || lp.if_scale != 0 || lp.if_scale_bias != 0 || lp.if_batchnorm != 0 ||
      lp.if_mulshift != 0 || lp.result_add != 0)
    return m;
  int id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, 4) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4 || od[0] != id[0] || od[1] != id[1] ||
      id[2] <= 0 || id[3] <= 0 || od[2] % id[2] != 0 || od[3] % id[3] != 0)
    return m;
  m.C = id[1], m.IH = id[2], m.IW = id[3], m.OH = od[2], m.OW = od[3];
  m.wy = narrow_interp_weights(m.OH / m.IH);
  m.wx = narrow_interp_weights(m.OW / m.IW);
  m.in = layer->ins[0];
  m.in_ref = reference_for(m.in);
  m.ok = true;
  return m;
}

// Output line o of an axis enlarged by r from n lines: its lower source
// line, the next one and the chip's weight (0: the lower line copied).
struct interp_tap {
  int64_t lo, hi;
  float w;
};
interp_tap narrow_interp_tap(int64_t o, int64_t n, const std::vector<float>& wts) {
  const int64_t r = static_cast<int64_t>(wts.size()), j = o - r / 2;
  if (r == 1) return {o, o, 0.0f};
  if (n == 1 || j < 0) return {0, 0, 0.0f};
  if (j >= r * (n - 1)) return {n - 1, n - 1, 0.0f};
  return {j / r, j / r + 1, wts[static_cast<size_t>(j % r)]};
}

// The framework's half-pixel source coordinate, exactly: the lower line,
// the next and the upper one's weight.
void exact_interp_tap(int64_t o, int64_t n, int64_t out, int64_t* lo, int64_t* hi, double* l1) {
  const double s = std::max((static_cast<double>(o) + 0.5) * n / out - 0.5, 0.0);
  *lo = std::min(static_cast<int64_t>(s), n - 1);
  *hi = std::min(*lo + 1, n - 1);
  *l1 = *lo == n - 1 ? 0.0 : s - static_cast<double>(*lo);
}

narrow_expectation narrow_interp_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                               const void* own_ref, DATA_TYPE_T dtype,
                                               int64_t all) {
  const narrow_interp m = narrow_interp_of(graph, tensor_id, dtype);
  if (!m.ok) return {};
  int64_t N = 0;
  const std::vector<double> x = window_input_values(graph, m, tensor_id, all, &N);
  if (x.empty()) return {};
  auto blend = [](float lo, float hi, float w) {
    using narrow_engine::round_to;
    if (w == 0.0f) return lo;
    const float d = round_to(hi - lo, static_cast<double>(hi) - lo, true);
    const float t = round_to(d * w, static_cast<double>(d) * w, true);
    return round_to(lo + t, static_cast<double>(lo) + t, true);
  };
  const double u32 = std::ldexp(1.0, -24), un = mode_roundoff(dtype) / (1 - mode_roundoff(dtype));
  // The framework's FP32 coordinates (scale n / out rounded, times the
  // line) and its four products and sums.
  const double fw = (4.0 * static_cast<double>(m.IH + m.IW) + 16.0) * u32;
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  std::vector<float> rows(static_cast<size_t>(m.OH * m.IW));  // after the H blend
  for (int64_t p = 0; p < N * m.C; ++p) {
    const double* plane = &x[static_cast<size_t>(p * m.IH * m.IW)];
    for (int64_t oy = 0; oy < m.OH; ++oy) {
      const interp_tap ty = narrow_interp_tap(oy, m.IH, m.wy);
      for (int64_t ix = 0; ix < m.IW; ++ix)
        rows[static_cast<size_t>(oy * m.IW + ix)] =
            blend(static_cast<float>(plane[ty.lo * m.IW + ix]),
                  static_cast<float>(plane[ty.hi * m.IW + ix]), ty.w);
    }
    for (int64_t oy = 0; oy < m.OH; ++oy) {
      int64_t ylo, yhi;
      double ly;
      exact_interp_tap(oy, m.IH, m.OH, &ylo, &yhi, &ly);
      for (int64_t ox = 0; ox < m.OW; ++ox) {
        const interp_tap tx = narrow_interp_tap(ox, m.IW, m.wx);
        const float* row = &rows[static_cast<size_t>(oy * m.IW)];
        const double y = blend(row[tx.lo], row[tx.hi], tx.w);
        const int64_t i = (p * m.OH + oy) * m.OW + ox;
        const double rv = ref != nullptr ? element_at(ref, dtype, i) : 0.0;
        const double own = own_ref != nullptr ? element_at(own_ref, dtype, i) : 0.0;
        const double spoil = spoil_between(rv, own);
        if (!std::isfinite(y)) return {};
        e.exp[i] = static_cast<float>(y + spoil);
        e.err[i] = u32 * std::fabs(y + spoil);
        if (m.in_ref == nullptr) continue;
        // The exact blend of the chip's input, the taps' largest deviation
        // (the kept reference is the framework's input within a rounding to
        // BF16) and magnitude.
        int64_t xlo, xhi;
        double lx;
        exact_interp_tap(ox, m.IW, m.OW, &xlo, &xhi, &lx);
        const int64_t ty[2] = {ylo, yhi}, tx2[2] = {xlo, xhi};
        const double wy2[2] = {1 - ly, ly}, wx2[2] = {1 - lx, lx};
        double b = 0, dev = 0, mag = 0;
        for (int a = 0; a < 2; ++a)
          for (int c = 0; c < 2; ++c) {
            const int64_t k = ty[a] * m.IW + tx2[c];
            const double r = element_at(m.in_ref, dtype, p * m.IH * m.IW + k);
            b += wy2[a] * wx2[c] * plane[k];
            dev = std::max(dev, std::fabs(plane[k] - r) + un * std::fabs(r));
            mag = std::max(mag, std::fabs(r) * (1 + un));
          }
        e.ref_err[i] = std::fabs(y - b) + dev + fw * mag + un * std::fabs(own) + e.err[i];
      }
    }
  }
  return e;
}

// ---- A host adaptive pooling reading a widened 16-bit result.
//
// The host kernel (platform/qycpu) takes per axis the inputs
// [floor(i n / m), ceil((i + 1) n / m)) of output cell i, sums them in
// double and rounds their mean once to FP32, or picks their maximum: on
// the chip's own input its result is known exactly. The framework took the
// same cells of its own single-precision input, which the chip's 16-bit
// values miss by their deviation and their rounding to the type, so the
// reference may be off the recomputation by the cell's mean (a maximum:
// largest) deviation, that rounding, and the framework's FP32 sum.
struct host_pool {
  bool ok = false;
  bool is_max = false;
  const GraphEdge* in = nullptr;
  std::vector<int> in_shape, out_shape;
  const void* in_ref = nullptr;
  DATA_TYPE_T ref_type = DTYPE_UNKNOWN;
};

host_pool host_pool_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  host_pool m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (dtype != DTYPE_FP32 || layer == nullptr ||
      !(layer->is(CPU_ADAPTIVE_AVGPOOL) || layer->is(CPU_ADAPTIVE_MAXPOOL)) ||
      layer->ins.size() != 1 || layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      layer->ins[0]->param.data_type != DTYPE_FP32)
    return m;
  // Only where the chip's input is a widened 16-bit result: in FP32 the
  // rule of the kind with its input term holds.
  m.in = layer->ins[0];
  m.in_ref = narrow_input_reference(m.in, &m.ref_type);
  if (m.ref_type != DTYPE_FP16 && m.ref_type != DTYPE_BFP16) return m;
  int id[8], od[8];
  const int di = graph->get_tensor_dim_dyn(m.in->get_id(), id, 8);
  const int dd = graph->get_tensor_dim_dyn(tensor_id, od, 8);
  if (di < 3 || di > 8 || di != dd) return m;
  m.in_shape.assign(id, id + di);
  m.out_shape.assign(od, od + dd);
  if (m.in_shape[0] != m.out_shape[0] || m.in_shape[1] != m.out_shape[1]) return m;
  for (int a = 0; a < di; ++a)
    if (m.in_shape[a] <= 0 || m.out_shape[a] <= 0) return m;
  m.is_max = layer->is(CPU_ADAPTIVE_MAXPOOL);
  m.ok = true;
  return m;
}

narrow_expectation host_pool_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                           const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  const host_pool m = host_pool_of(graph, tensor_id, dtype);
  if (!m.ok) return {};
  const size_t spatial = m.in_shape.size() - 2;
  const int64_t planes = static_cast<int64_t>(m.in_shape[0]) * m.in_shape[1];
  int64_t in_plane = 1, out_plane = 1;
  for (size_t a = 2; a < m.in_shape.size(); ++a) in_plane *= m.in_shape[a];
  for (size_t a = 2; a < m.out_shape.size(); ++a) out_plane *= m.out_shape[a];
  if (planes * out_plane != all) return {};
  const std::vector<double> x = global_input_values(graph, m.in, tensor_id, planes * in_plane);
  if (x.empty()) return {};
  const double u32 = std::ldexp(1.0, -24);
  const double un = mode_roundoff(m.ref_type) / (1 - mode_roundoff(m.ref_type));
  // The type's half unit below its smallest normal: a rounding's error there.
  const double tiny = std::ldexp(1.0, m.ref_type == DTYPE_FP16 ? -25 : -134);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  std::vector<int64_t> lo(spatial), hi(spatial), cur(spatial);
  for (int64_t p = 0; p < planes; ++p) {
    for (int64_t o = 0; o < out_plane; ++o) {
      int64_t rest = o;
      for (size_t a = spatial; a-- > 0;) {
        const int64_t mm = m.out_shape[a + 2], n = m.in_shape[a + 2], i = rest % mm;
        rest /= mm;
        lo[a] = i * n / mm;
        hi[a] = ((i + 1) * n + mm - 1) / mm;
      }
      cur = lo;
      double sum = 0, best = -HUGE_VAL, dev = 0, dev_max = 0, mag = 0, mag_max = 0;
      int64_t cells = 0;
      for (bool more = true; more;) {
        int64_t off = 0;
        for (size_t a = 0; a < spatial; ++a) off = off * m.in_shape[a + 2] + cur[a];
        const int64_t k = p * in_plane + off;
        const double v = x[static_cast<size_t>(k)];
        sum += v;
        best = std::max(best, v);
        ++cells;
        if (m.in_ref != nullptr) {
          const double r = element_at(m.in_ref, m.ref_type, k);
          dev += std::fabs(v - r), dev_max = std::max(dev_max, std::fabs(v - r));
          mag += std::fabs(r), mag_max = std::max(mag_max, std::fabs(r));
        }
        more = false;
        for (size_t a = spatial; a-- > 0;) {
          if (++cur[a] < hi[a]) {
            more = true;
            break;
          }
          cur[a] = lo[a];
        }
      }
      const int64_t i = p * out_plane + o;
      const double mean = sum / static_cast<double>(cells);
      const double y = m.is_max ? best : static_cast<float>(mean);
      if (!std::isfinite(y)) return {};
      const double spoil =
          ref != nullptr ? spoil_between(element_at(ref, dtype, i), element_at(own_ref, dtype, i))
                         : 0.0;
      e.exp[i] = static_cast<float>(y + spoil);
      e.err[i] = u32 * std::fabs(y + spoil);
      if (m.in_ref == nullptr) continue;
      // The framework's input is the kept reference within its rounding to
      // the type; its FP32 mean has `cells` roundings.
      const double c = static_cast<double>(cells);
      if (m.is_max) {
        e.ref_err[i] = dev_max + un * mag_max + tiny + u32 * std::fabs(y + spoil);
      } else {
        e.ref_err[i] = std::fabs(y - mean) + dev / c + (un + (c + 2) * u32) * (mag / c) * (1 + un) +
                       tiny + u32 * std::fabs(y + spoil);
      }
    }
  }
  return e;
}

// A 16-bit reshape copies its input's values unchanged, and its reference
// is the input's (the same framework values rounded alike): it is judged on
// the expectation its input was judged on (kept for it), whether or not it
// shares the input's block. Without it a BF16 pool's deviation, judged on
// the chip's input, came back at the reshape as a refusal.
narrow_expectation narrow_reshape_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                              const void* own_ref, DATA_TYPE_T dtype,
                                              int64_t all) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_RESHAPE) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16))
    return {};
  const GraphEdge* in = layer->ins[0];
  if (in->param.data_type != dtype || in->get_elem_num() != all) return {};
  return kept_expectation(kept_narrow_of(graph, in->get_id(), reference_for(in), all, false), ref,
                          own_ref, dtype, [](int64_t i) { return i; }, static_cast<size_t>(all));
}

// Keeps a whole result's expectation on the chip's input (test spoils taken
// out) for a reshape reading it, and for a layer group that loads it (its
// reload is judged on it: the chip's input is gone by then).
void keep_for_reshape(NetGraph* graph, int tensor_id, const void* ref, const void* own_ref,
                      DATA_TYPE_T dtype, const narrow_expectation& e, int64_t all) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  if (t == nullptr || t->outs.empty() || e.exp.size() != static_cast<size_t>(all)) return;
  kept_narrow* k = kept_narrow_of(graph, tensor_id, own_ref, all, true);
  k->judged_ref = !e.ref_err.empty();
  for (int64_t i = 0; i < all; ++i) {
    const double spoil = spoil_between(element_at(ref, dtype, i), element_at(own_ref, dtype, i));
    k->y[i] = static_cast<double>(e.exp[i]) - spoil;
    k->err[i] = e.err[i] + std::ldexp(1.0, -24) * std::fabs(e.exp[i]);
    if (k->judged_ref) k->ref_err[i] = e.ref_err[i];
    k->seen[i] = 1;
  }
}

// The largest finite value of a 16-bit layer type.
double narrow_type_max(DATA_TYPE_T t) {
  return t == DTYPE_FP16 ? 65504.0 : t == DTYPE_BFP16 ? std::ldexp(255.0, 120) : FLT_MAX;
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
  if (count == 0) return 0;
  QYLOG(0) << label << ": " << count << " of " << len << " results beyond the largest "
           << (dtype == DTYPE_FP16 ? "FP16" : "BF16") << " value " << top
           << ", which the layer's type cannot hold, first at index " << first << ": exact "
           << std::setprecision(9) << e.exp[static_cast<size_t>(at + first)] << " got "
           << got[first];
  return -1;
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

// An unnamed 16-bit result that an exact widening to FP32 reads (the FP32
// logits of a 16-bit FC): its expectation on the chip's input, taken when
// it ran alone, is kept for the widened result, which has a reference.
bool widened_by_convert(const GraphEdge* t) {
  for (const GraphNode* c : t->outs)
    if (c->is(QYNET_DTYPE_CONVERT) && c->ins.size() == 1 && c->outs.size() == 1 &&
        c->outs[0]->param.data_type == DTYPE_FP32)
      return true;
  return false;
}

// A reference of zeros for a result that has none: no spoil, and no term
// for a reference rounded to the result's type (the widened result's
// reference is the framework's single-precision value).
const void* zero_reference(int64_t all) {
  static std::vector<float> zeros;
  if (zeros.size() < static_cast<size_t>(all)) zeros.assign(static_cast<size_t>(all), 0.0f);
  return zeros.data();
}

// The expectation on the chip's input of an unnamed 16-bit result that ran
// alone, by every kind modelled so.
narrow_expectation unreferenced_narrow_on_chip_input(NetGraph* graph, int tensor_id,
                                                     DATA_TYPE_T dtype, int64_t all) {
  const void* z = zero_reference(all);
  narrow_expectation e = narrow_conv_on_chip_input(graph, tensor_id, z, z, dtype, all);
  if (e.exp.empty()) e = narrow_binary_on_chip_input(graph, tensor_id, z, z, dtype, all);
  if (e.exp.empty()) e = narrow_affine_on_chip_input(graph, tensor_id, z, z, dtype, all);
  if (e.exp.empty()) e = narrow_pool_on_chip_input(graph, tensor_id, z, z, dtype, all);
  if (e.exp.empty()) e = narrow_maxpool_on_chip_input(graph, tensor_id, z, z, dtype, all);
  if (e.exp.empty()) e = narrow_interp_on_chip_input(graph, tensor_id, z, z, dtype, all);
  return e;
}

void keep_unreferenced_narrow(NetGraph* graph, int tensor_id, bool alone) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  const GraphNode* p = producer_of(t);
  if (!alone || t == nullptr || p == nullptr || !widened_by_convert(t)) return;
  const DATA_TYPE_T dtype = t->param.data_type;
  if (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) return;
  const tensor_param& sp = graph->get_tensor_param(tensor_id);
  const global_view view = global_view_of(graph, tensor_id);
  const int64_t all = static_cast<int64_t>(view.N) * view.C * view.H * view.W;
  if (view.store_id != tensor_id || sp.reshape_elem_num > 0 || all != t->get_elem_num()) return;
  const narrow_expectation e = unreferenced_narrow_on_chip_input(graph, tensor_id, dtype, all);
  if (e.exp.empty()) return;
  kept_narrow* k = kept_narrow_of(graph, tensor_id, nullptr, all, true);
  k->judged_ref = !e.ref_err.empty();
  for (int64_t i = 0; i < all; ++i) {
    k->y[i] = e.exp[i];
    k->err[i] = e.err[i];
    if (k->judged_ref) k->ref_err[i] = e.ref_err[i];
    k->seen[i] = 1;
  }
}

// A 16-bit result's model bounds its distance from the framework's value
// rounded to its type (a maximum of rounded inputs is the rounded
// maximum); the widened result's reference is that value unrounded, within
// u / (1 - u) of it.
template <class Whole>
void widened_reference_term(narrow_expectation* e, const void* ref, DATA_TYPE_T narrow_type,
                            const Whole& whole) {
  const double u = std::ldexp(1.0, narrow_type == DTYPE_FP16 ? -11 : -8);
  for (size_t i = 0; i < e->ref_err.size(); ++i)
    e->ref_err[i] +=
        u / (1 - u) * std::fabs(element_at(ref, DTYPE_FP32, whole(static_cast<int64_t>(i))));
}

// The widening of an unnamed 16-bit result that no model judged on its own
// input (an interpolation, say): the widened value must equal the chip's
// 16-bit value exactly, and the reference is judged against that value by
// the rule of the 16-bit result's own kind and type, its inputs' deviation
// carried as for that result (the widening adds nothing). `chip(i)` is the
// 16-bit value of element `whole(i)` of the whole tensor (`all` elements).
template <class Chip, class Whole>
narrow_expectation widened_as_its_input(NetGraph* graph, const GraphNode* convert, const Chip& chip,
                                        const void* ref, const void* own_ref, const Whole& whole,
                                        size_t count, int64_t all) {
  const GraphEdge* in = convert->ins[0];
  const DATA_TYPE_T it = in->param.data_type;
  const result_cmp_bound b = tensor_cmp_bound(graph, in->get_id(), it);
  const bool binade = result_cmp_binade(it);
  const double R =
      std::max(float_array_range(own_ref, DTYPE_FP32, all), input_range_of(graph, in->get_id()));
  const double floor = b.atol * R + b.floor + inherited_term(graph, in->get_id());
  narrow_expectation e;
  e.exp.resize(count);
  e.err.resize(count);
  e.ref_err.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t w = whole(static_cast<int64_t>(i));
    const double r = element_at(ref, DTYPE_FP32, w);
    const double v =
        chip(static_cast<int64_t>(i)) + spoil_between(r, element_at(own_ref, DTYPE_FP32, w));
    e.exp[i] = static_cast<float>(v);
    e.err[i] = std::ldexp(1.0, -24) * std::fabs(v);
    e.ref_err[i] = floor + b.rtol * result_cmp_rel_magnitude(r, binade) + e.err[i];
  }
  return e;
}

narrow_expectation widened_narrow_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                              const void* own_ref, DATA_TYPE_T dtype,
                                              int64_t all) {
  const GraphNode* c = producer_of(graph, tensor_id);
  if (dtype != DTYPE_FP32 || c == nullptr || !c->is(QYNET_DTYPE_CONVERT) || c->ins.size() != 1)
    return {};
  const GraphEdge* in = c->ins[0];
  const DATA_TYPE_T it = in->param.data_type;
  if ((it != DTYPE_FP16 && it != DTYPE_BFP16) || in->get_elem_num() != all ||
      reference_for(in) != nullptr)
    return {};
  // 16-bit values widen to FP32 exactly: the expectation stays as it was.
  narrow_expectation e = kept_expectation(
      kept_narrow_of(graph, in->get_id(), nullptr, all, false), ref, own_ref, dtype,
      [](int64_t i) { return i; }, static_cast<size_t>(all));
  if (!e.exp.empty()) {
    widened_reference_term(&e, ref, it, [](int64_t i) { return i; });
    return e;
  }
  const std::vector<double> x = global_input_values(graph, in, tensor_id, all);
  if (x.empty()) return {};
  return widened_as_its_input(
      graph, c, [&](int64_t i) { return x[i]; }, ref, own_ref, [](int64_t i) { return i; },
      static_cast<size_t>(all), all);
}

// A single-precision channel concatenation that reads the widening of a
// 16-bit result (shufflenet's next unit: the kept half beside the widened
// branch): the concatenation only moves values, so each part carries its
// own input's error element by element. A widened part is judged on the
// expectation kept where its 16-bit result was judged (the widening is
// exact; its reference is the framework's value unrounded); a part read
// from a single-precision input holds the chip's values to its reference
// by that input's measured deviation and the concatenation's rule, as the
// whole tensor was before. A per-tensor term would take the BF16 part's
// deviation, a percent of the range, for every element, and let a result
// scaled by 1.01 pass. Empty where a part has neither.
narrow_expectation concat_of_widened_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                                 const void* own_ref, DATA_TYPE_T dtype,
                                                 int64_t all) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  const GraphNode* c = producer_of(t);
  if (dtype != DTYPE_FP32 || c == nullptr || !c->is_c_axis_concat() || c->ins.size() < 2 ||
      t->param.dims != 4 || t->get_elem_num() != all || ref == nullptr || own_ref == nullptr)
    return {};
  const int64_t N = t->param.shape[0],
                plane = static_cast<int64_t>(t->param.shape[2]) * t->param.shape[3];
  struct part {
    const kept_narrow* kept = nullptr;  // a widened 16-bit result's expectation
    DATA_TYPE_T narrow = DTYPE_UNKNOWN;
    double dev = 0;  // else: the input's deviation
  };
  std::vector<part> parts;
  int64_t channels = 0;
  bool widened = false;
  for (const GraphEdge* e : c->ins) {
    if (e->param.data_type != dtype || e->param.dims != 4 || e->param.shape[0] != N ||
        static_cast<int64_t>(e->param.shape[2]) * e->param.shape[3] != plane ||
        e->param.shape[2] != t->param.shape[2])
      return {};
    part p;
    const GraphNode* w = producer_of(e);
    if (w != nullptr && w->is(QYNET_DTYPE_CONVERT) && w->ins.size() == 1 &&
        reference_for(e) == nullptr &&
        (w->ins[0]->param.data_type == DTYPE_FP16 || w->ins[0]->param.data_type == DTYPE_BFP16) &&
        w->ins[0]->get_elem_num() == e->get_elem_num()) {
      const GraphEdge* src = w->ins[0];
      p.kept = kept_narrow_of(graph, src->get_id(), reference_for(src), src->get_elem_num(), false);
      if (p.kept == nullptr || !p.kept->judged_ref ||
          std::find(p.kept->seen.begin(), p.kept->seen.end(), 0) != p.kept->seen.end())
        return {};
      p.narrow = src->param.data_type;
      widened = true;
    } else {
      const input_dev d = input_dev_of(graph, e, 8);
      if (!d.known) return {};
      p.dev = d.dev;
    }
    parts.push_back(p);
    channels += e->param.shape[1];
  }
  if (!widened || channels != t->param.shape[1] || N * channels * plane != all) return {};
  // The chip's values of the single-precision parts, in the output's block.
  const global_view view = global_view_of(graph, tensor_id);
  const int64_t chw = static_cast<int64_t>(view.C) * view.H * view.W;
  if (view.base == nullptr || view.N * chw != all) return {};
  const result_cmp_bound b = tensor_cmp_bound(graph, tensor_id, dtype);
  const bool binade = result_cmp_binade(dtype);
  const double R =
      std::max(float_array_range(own_ref, dtype, all), input_range_of(graph, tensor_id));
  const double u32 = std::ldexp(1.0, -24);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  e.ref_err.resize(static_cast<size_t>(all));
  int64_t c0 = 0;
  for (size_t j = 0; j < parts.size(); ++j) {
    const int64_t cj = c->ins[j]->param.shape[1];
    const part& p = parts[j];
    const double un =
        p.kept != nullptr ? mode_roundoff(p.narrow) / (1 - mode_roundoff(p.narrow)) : 0.0;
    for (int64_t n = 0; n < N; ++n)
      for (int64_t i = 0; i < cj * plane; ++i) {
        const int64_t from = n * cj * plane + i, to = (n * channels + c0) * plane + i;
        const double r = element_at(ref, dtype, to);
        const double spoil = spoil_between(r, element_at(own_ref, dtype, to));
        if (p.kept != nullptr) {
          const double y = p.kept->y[static_cast<size_t>(from)] + spoil;
          e.exp[to] = static_cast<float>(y);
          e.err[to] = p.kept->err[static_cast<size_t>(from)] + u32 * std::fabs(y);
          e.ref_err[to] =
              p.kept->ref_err[static_cast<size_t>(from)] + un * std::fabs(r) + u32 * std::fabs(y);
        } else {
          const int64_t k = to - n * chw;
          const double got = element_at(
              view.item(static_cast<int>(n)) + interleaved(k, static_cast<int>(n), view.g) * view.b,
              dtype, 0);
          const double y = got + spoil;
          e.exp[to] = static_cast<float>(y);
          e.err[to] = u32 * std::fabs(y);
          e.ref_err[to] =
              p.dev + b.atol * R + b.rtol * result_cmp_rel_magnitude(r, binade) + e.err[to];
        }
      }
    c0 += cj;
  }
  return e;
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
  if (view.store_id != tensor_id || sp.reshape_elem_num > 0) return {};
  narrow_expectation e = widened_narrow_expectation(graph, tensor_id, ref, own_ref, dtype, all);
  if (e.exp.empty()) e = narrow_reshape_expectation(graph, tensor_id, ref, own_ref, dtype, all);
  if (e.exp.empty()) e = concat_of_widened_expectation(graph, tensor_id, ref, own_ref, dtype, all);
  // A host pooling reads its input in global memory, in any group.
  if (e.exp.empty()) e = host_pool_on_chip_input(graph, tensor_id, ref, own_ref, dtype, all);
  if (!e.exp.empty()) {
    // A widened or reshaped 16-bit result: judged on the expectation kept
    // of its input.
  } else if (alone) {
    e = narrow_conv_on_chip_input(graph, tensor_id, ref, own_ref, dtype, all);
    if (e.exp.empty()) e = narrow_binary_on_chip_input(graph, tensor_id, ref, own_ref, dtype, all);
    if (e.exp.empty()) e = narrow_active_on_chip_input(graph, tensor_id, ref, own_ref, dtype, all);
    if (e.exp.empty()) e = narrow_affine_on_chip_input(graph, tensor_id, ref, own_ref, dtype, all);
    if (e.exp.empty()) e = narrow_pool_on_chip_input(graph, tensor_id, ref, own_ref, dtype, all);
    if (e.exp.empty())
      e = narrow_maxpool_on_chip_input(graph, tensor_id, ref, own_ref, dtype, all);
    if (e.exp.empty()) e = narrow_interp_on_chip_input(graph, tensor_id, ref, own_ref, dtype, all);
  } else {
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
  std::vector<float> got(static_cast<size_t>(chw)), r(static_cast<size_t>(chw));
  for (int j = 0; j < view.N; ++j) {
    const uint8_t* item = view.item(j);
    for (int64_t k = 0; k < chw; ++k) {
      got[k] = static_cast<float>(element_at(item + interleaved(k, j, view.g) * view.b, dtype, 0));
      r[k] = static_cast<float>(element_at(ref, dtype, j * chw + k));
    }
    char head[96];
    snprintf(head, sizeof(head), "global %s tensor result compare [n_idx=%d]",
             get_data_type_string(dtype).c_str(), j);
    if (narrow_elements_cmp(e, j * chw, got.data(), r.data(), static_cast<int>(chw),
                            check_label(graph, tensor_id, head), bound, dtype) != 0)
      return 0;
  }
  keep_for_reshape(graph, tensor_id, ref, own_ref, dtype, e, all);
  return 1;
}

}  // namespace

// ---- A dynamic run's softmax: the error its input brings in.
//
// The hooks see a layer's output only, as it is written. The chip's values
// of a plain softmax's input are kept when its producer's output is
// compared, so that the softmax's output, compared later, takes the static
// rule's per-element term (result_cmp_softmax_input_error) from the input
// the chip really read: logits of 1e4 carry FP32 roundings of 1e-3, which
// move the probabilities by far more than their own arithmetic does.
namespace {

struct kept_chip_input {
  std::vector<double> values;
  DATA_TYPE_T dtype = DTYPE_FP32;
};
std::map<std::pair<const NetGraph*, int>, kept_chip_input> g_dynamic_chip_inputs;

// The plain softmax (one input, one output) that `layer` is, or null.
const GraphNode* plain_softmax(const GraphNode* layer) {
  return layer != nullptr && layer->is(QYNET_SOFTMAX) && layer->ins.size() == 1 &&
                 layer->outs.size() == 1
             ? layer
             : nullptr;
}

const void* dynamic_reference(int tensor_id) {
  return g_dynamic_refs != nullptr && tensor_id >= 0 &&
                 static_cast<size_t>(tensor_id) < g_dynamic_ref_count
             ? g_dynamic_refs[tensor_id]
             : nullptr;
}

}  // namespace

void dynamic_keep_chip_input(NetGraph* graph, int tensor_id, const void* got, int64_t len,
                             DATA_TYPE_T dtype) {
  if (graph == nullptr || got == nullptr || len <= 0 || !is_float_type(dtype) ||
      dynamic_reference(tensor_id) == nullptr)
    return;
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  if (t == nullptr) return;
  const std::vector<GraphNode*>& readers = t->get_dst_layers();
  if (std::none_of(readers.begin(), readers.end(),
                   [](const GraphNode* l) { return plain_softmax(l) != nullptr; }))
    return;
  kept_chip_input& k = g_dynamic_chip_inputs[{graph, tensor_id}];
  k.dtype = dtype;
  k.values.resize(static_cast<size_t>(len));
  for (int64_t i = 0; i < len; ++i) k.values[i] = element_at(got, dtype, i);
}

std::vector<double> dynamic_softmax_input_error(NetGraph* graph, int tensor_id,
                                                const void* expected, const void* got,
                                                DATA_TYPE_T dtype, const int* shape, int dims) {
  if (graph == nullptr || expected == nullptr || got == nullptr || shape == nullptr ||
      !is_float_type(dtype) || dims <= 0 || dims > 8)
    return {};
  const GraphNode* layer = plain_softmax(producer_of(graph, tensor_id));
  if (layer == nullptr || layer->outs[0]->get_id() != tensor_id) return {};
  const GraphEdge* in = layer->ins[0];
  const int in_id = in->get_id();
  const void* in_ref = dynamic_reference(in_id);
  auto kept = g_dynamic_chip_inputs.find({graph, in_id});
  if (in_ref == nullptr || kept == g_dynamic_chip_inputs.end() ||
      kept->second.dtype != in->param.data_type)
    return {};
  const softmax_layer_param& sp = layer->param.layer_param_u.softmax_param;
  // The chip scales a non-FP32 input by scale_val before the softmax.
  const DATA_TYPE_T in_type = kept->second.dtype;
  const double scale = in_type == DTYPE_FP32 ? 1.0 : sp.scale_val;
  if (!(scale != 0) || !std::isfinite(scale)) return {};
  // Rows along the run's own shape (the output has the input's), of the
  // rank the layer's axes refer to.
  int graph_dims[8];
  if (graph->get_tensor_dim_dyn(tensor_id, graph_dims, -1) != dims || sp.begin_axis < 0 ||
      sp.end_axis < sp.begin_axis || sp.end_axis >= dims)
    return {};
  int64_t outer = 1, axis = 1, inner = 1;
  for (int i = 0; i < dims; ++i)
    (i < sp.begin_axis ? outer : i <= sp.end_axis ? axis : inner) *= std::max(shape[i], 0);
  const int64_t all = outer * axis * inner;
  const std::vector<double>& chip = kept->second.values;
  if (all <= 0 || static_cast<int64_t>(chip.size()) != all) return {};
  std::vector<double> e(static_cast<size_t>(all));
  // One slab of rows at a time, as softmax_input_error reads them.
  const int64_t slab = axis * inner;
  std::vector<double> p(static_cast<size_t>(slab)), q(p.size()), d(p.size());
  for (int64_t o = 0; o < outer; ++o) {
    const int64_t first = o * slab;
    for (int64_t s = 0; s < slab; ++s) {
      const int64_t i = first + s;
      d[s] = scale * (chip[i] - element_at(in_ref, in_type, i));
      p[s] = element_at(expected, dtype, i);
      q[s] = element_at(got, dtype, i);
    }
    for (int64_t r = 0; r < inner; ++r)
      result_cmp_softmax_input_error(&p[r], &q[r], &d[r], axis, inner, sp.log != 0,
                                     &e[first + r]);
  }
  return e;
}

static void forget_measured_deviations() {
  g_measured.clear();
  g_observed.clear();
  g_kept_narrow.clear();
  g_concat_refs.clear();
  g_weight_gain.clear();
  g_host_range.clear();
  g_group_norm_stats.clear();
}

dynamic_refs_scope::dynamic_refs_scope(void* const* table, size_t count) {
  forget_measured_deviations();
  g_dynamic_chip_inputs.clear();
  g_dynamic_refs = table;
  g_dynamic_ref_count = count;
}
dynamic_refs_scope::~dynamic_refs_scope() {
  g_dynamic_chip_inputs.clear();
  g_dynamic_refs = nullptr;
  g_dynamic_ref_count = 0;
}

double dynamic_inherited_term(NetGraph* graph, int tensor_id) {
  if (graph == nullptr || graph->get_tensor_by_id(tensor_id) == nullptr) return 0;
  return inherited_term(graph, tensor_id);
}

void dynamic_record_deviation(NetGraph* graph, int tensor_id, double deviation, double range) {
  if (graph == nullptr || g_dynamic_refs == nullptr || tensor_id < 0 ||
      static_cast<size_t>(tensor_id) >= g_dynamic_ref_count || !(deviation >= 0))
    return;
  double* slot = measured_slot(graph, tensor_id, g_dynamic_refs[tensor_id], range);
  *slot = std::max(*slot, deviation);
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

  // The tensor's own producer decides bound and label, also where its block
  // is part of a concatenation's (store_id).
  result_cmp_bound bound = tensor_cmp_bound(graph, tensor_id, dtype);
  const bool detection_rows = dtype == DTYPE_FP32 && is_detection_output(graph, tensor_id);
  bound.units = conversion_units(graph, tensor_id, dtype, bound.units);
  const int margin = bound.units;
  // atol scales with the whole tensor's range, not one item's.
  std::vector<double> softmax_extra;
  // The softmax terms: this compare's own, or those its group's compare
  // kept (read in place: they live as long as the process).
  const double* extra_terms = nullptr;
  if (is_float_type(dtype)) {
    int64_t all = static_cast<int64_t>(N) * C * H * W;
    if (sp.reshape_elem_num > 0) all = std::min<int64_t>(all, sp.reshape_elem_num);
    bound.range = float_array_range(ref, dtype, all);
    if (alone) {
      softmax_extra = softmax_input_error(graph, tensor_id, ref, dtype, all);
      if (!softmax_extra.empty()) extra_terms = softmax_extra.data();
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
    if (extra_terms == nullptr) {
      bound.range = std::max(bound.range, input_range_of(graph, tensor_id));
      bound.inherited = inherited_term(graph, tensor_id);
    } else {
      bound.extra = extra_terms;
    }
  }
  const void* own_ref = ref;
  std::vector<double> narrow_bounds;
  if (is_float_type(dtype) && extra_terms == nullptr)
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
  const int64_t chw = static_cast<int64_t>(C) * hw;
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
  const int64_t E = sp.reshape_elem_num;
  const uint8_t* r = static_cast<const uint8_t*>(ref);
  for (int j = 0; j < N; ++j) {
    uint8_t* item = view.item(j);
    if (extra_terms != nullptr) bound.extra = extra_terms + j * chw;
    int64_t count = chw;
    if (E > 0 && E < (j + 1) * chw) count = E - j * chw;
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
  GraphNode* layer = producer >= 0 ? graph->get_layer_by_id(producer) : nullptr;
  if (layer != nullptr && should_dump_data(producer, !agree))
    layer->dump_global_data(refs, is_dump_data_in_hex_form());
  if (!agree) {
    QYLOG(0) << "global_compare failed! tensor_id=" << tensor_id << ", tensor_name=" << name;
    if (layer != nullptr) QYLOG(0) << "result check failed in " << layer_label(graph, layer);
    if (layer != nullptr) layer->print(0, 0);
    QY_ASSERT(0);
  }
}

namespace {

struct local_slice {
  int N, C, D, H, W;
  int n_idx, n_slice, d_idx, d_slice, h_idx, h_slice, w_idx, w_slice;
};

[[noreturn]] void unsupported_type(const char* line) {
  QYLOG(0) << line;
  exit(-1);
}

// A tensor's current slice as local memory holds it, read back: the dense
// C x h_slice x w_slice buffer (`item` elements) of batch item n of the
// slice and depth plane l starts at element at(n, l) of `host`.
struct local_read {
  local_slice s{};
  bool whole_depth_call = false;
  int64_t item = 0;
  std::vector<uint8_t> host;
  int64_t at(int n, int l) const {
    return whole_depth_call ? (static_cast<int64_t>(n) * s.D + l - s.d_idx) * item
                            : (static_cast<int64_t>(l - s.d_idx) * s.n_slice + n) * item;
  }
};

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

// Whether local buffers [a, a + as) and [b, b + bs) share a byte.
bool local_overlap(int a, int as, int b, int bs) { return a < b + bs && b < a + as; }

// The error a softmax's output slice may carry from its input (see
// softmax_input_error), for a softmax inside a layer group compared right
// after it computed: its input's slice is still where the kernel read it.
// `out` is the output's slice as read back, `ref` its reference (before any
// spoil); the result holds one term per element of out.host. Empty when the
// producer is no FP32 softmax over h, w or both of whole rows, the input
// has no reference, or the input's buffer is not there to read (a
// local concat's buffer, one the output or the kernel's work buffer
// shares): the bound then takes its range from the input, as for other
// kinds without weights.
std::vector<double> local_softmax_input_error(NetGraph* graph, int tensor_id, const void* ref,
                                              NetTimeStep* ts, int ts_idx, group_type_t group_type,
                                              const local_read& out) {
  GraphNode* layer = producer_of(graph, tensor_id);
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  if (layer == nullptr || !layer->is(QYNET_SOFTMAX) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id || dtype != DTYPE_FP32)
    return {};
  const GraphEdge* in = layer->ins[0];
  const int in_id = in->get_id();
  const DATA_TYPE_T in_type = in->param.data_type;
  const softmax_layer_param& sp = layer->param.layer_param_u.softmax_param;
  // An 8-bit input's bound never took its range (no float reference to
  // widen it): only an FP32 input's is replaced.
  if (in_type != DTYPE_FP32) return {};
  const void* in_ref = check_reference_of(in->name);
  if (in_ref == nullptr) return {};
  int dims[8];
  const int nd = graph->get_tensor_dim_dyn(in_id, dims, -1);
  if (nd <= 0 || nd > 4 || sp.begin_axis < 2 || sp.end_axis < sp.begin_axis || sp.end_axis > 3)
    return {};
  const local_slice& s = out.s;
  const bool over_h = sp.begin_axis <= 2, over_w = sp.end_axis >= 3;
  // Whole rows along the softmax's axes (the arranger never splits them).
  if (s.D != 1 || (over_h && (s.h_idx != 0 || s.h_slice != s.H)) ||
      (over_w && (s.w_idx != 0 || s.w_slice != s.W)))
    return {};
  // The input's buffer, apart from the output's and the kernel's.
  if (ts->get_st_by_localconcatway_flag(in_id) || ts->get_st_by_localconcatway_flag(tensor_id))
    return {};
  const std::pair<int, int> in_buf = ts->get_mem_buffer_locate(in_id, ts_idx);
  const std::pair<int, int> out_buf = ts->get_mem_buffer_locate(tensor_id, ts_idx);
  if (in_buf.first < 0 || in_buf.second <= 0 || out_buf.first < 0 ||
      local_overlap(in_buf.first, in_buf.second, out_buf.first, out_buf.second))
    return {};
  mem_buffer_key key;
  key.start_ts = ts_idx;
  key.id = layer->get_id();
  key.is_layer_imm = 1;
  const mem_buffer_value* work = ts->try_get_mem_buffer_value(&key);
  if (work == nullptr ||
      local_overlap(in_buf.first, in_buf.second, work->local_mem_offset, work->local_mem_size))
    return {};
  local_read x;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, &x)) return {};
  const local_slice& t = x.s;
  // The input's slice holds the output's (it may be wider for another reader).
  if (t.N != s.N || t.C != s.C || t.D != 1 || t.H != s.H || t.W != s.W || t.n_idx > s.n_idx ||
      t.n_idx + t.n_slice < s.n_idx + s.n_slice || t.h_idx > s.h_idx ||
      t.h_idx + t.h_slice < s.h_idx + s.h_slice || t.w_idx > s.w_idx ||
      t.w_idx + t.w_slice < s.w_idx + s.w_slice)
    return {};
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  const int64_t chw = static_cast<int64_t>(s.C) * s.H * s.W;
  const size_t len = static_cast<size_t>(out.item);
  std::vector<double> e(out.host.size() / sizeof(float), 0.0);
  std::vector<double> p(len), got(len), d(len);
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o = out.at(n, s.d_idx);
    const int64_t xi = x.at(s.n_idx + n - t.n_idx, t.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t m = k / plane, row = k / ws % hs, col = k % ws;
      const int64_t h = s.h_idx + row, w = s.w_idx + col;
      const int64_t whole = (static_cast<int64_t>(s.n_idx) + n) * chw + (m * s.H + h) * s.W + w;
      const int64_t xk = (m * t.h_slice + (h - t.h_idx)) * t.w_slice + (w - t.w_idx);
      const double chip = element_at(x.host.data(), in_type, xi + xk);
      d[k] = chip - element_at(in_ref, in_type, whole);
      p[k] = element_at(ref, dtype, whole);
      got[k] = element_at(out.host.data(), dtype, o + k);
    }
    // Rows along h (stride w_slice), along w (stride 1) or over both.
    const int64_t row_len = over_h && over_w ? plane : over_h ? hs : ws;
    const int64_t stride = over_h && !over_w ? ws : 1;
    for (int64_t m = 0; m < s.C; ++m) {
      const int64_t base = m * plane;
      const int64_t rows = over_h && over_w ? 1 : over_h ? ws : hs;
      for (int64_t r = 0; r < rows; ++r) {
        const int64_t at = base + (over_h && !over_w ? r : r * ws);
        result_cmp_softmax_input_error(&p[at], &got[at], &d[at], row_len, stride, sp.log != 0,
                                       &e[o + at]);
      }
    }
  }
  return e;
}

// Element k of a local slice's item n (dense C x h_slice x w_slice) in the
// whole tensor (depth 1).
int64_t whole_index(const local_slice& s, int n, int64_t k);

// The tensor whose local buffer holds `tensor_id`: the local concatenation's
// output for a tensor written straight into its block, else the tensor
// itself; -1 where neither is known (a block inside another concat's block).
int local_buffer_tensor(NetGraph* graph, NetTimeStep* ts, int tensor_id) {
  if (!ts->get_st_by_localconcatway_flag(tensor_id)) return tensor_id;
  int concat_out = -1, c_off = 0;
  if (ts->get_tensor_to_concat_info(tensor_id, concat_out, c_off, graph) < 0 || concat_out < 0 ||
      ts->get_st_by_localconcatway_flag(concat_out))
    return -1;
  return concat_out;
}

// The slice of operand `in_id` of an element-wise layer's output slice `s`
// (tensor `tensor_id`), still where the kernel read it: false where it is
// not there to read whole (a local concat's buffer, one the output or the
// kernel's work buffer shares, a slice not covering the output's). `dims`,
// where given, is the operand's shape: an extent of 1 is read again along
// its axis (a broadcast operand), so its slice holds that one position.
bool local_operand_slice(NetGraph* graph, int tensor_id, int in_id, NetTimeStep* ts, int ts_idx,
                         group_type_t group_type, const local_slice& s, local_read* x,
                         const int* dims = nullptr) {
  const std::pair<int, int> out_buf = ts->get_mem_buffer_locate(tensor_id, ts_idx);
  // An input in a concatenation's block is read there (read_local_slice);
  // the block must not be the output's or the work buffer's.
  const int in_key = local_buffer_tensor(graph, ts, in_id);
  if (out_buf.first < 0 || in_key < 0) return false;
  mem_buffer_key key;
  key.start_ts = ts_idx;
  key.id = producer_of(graph, tensor_id)->get_id();
  key.is_layer_imm = 1;
  const mem_buffer_value* work = ts->try_get_mem_buffer_value(&key);
  const std::pair<int, int> in_buf = ts->get_mem_buffer_locate(in_key, ts_idx);
  if (in_buf.first < 0 || in_buf.second <= 0 ||
      local_overlap(in_buf.first, in_buf.second, out_buf.first, out_buf.second) ||
      (work != nullptr &&
       local_overlap(in_buf.first, in_buf.second, work->local_mem_offset, work->local_mem_size)))
    return false;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, x)) return false;
  const local_slice& t = x->s;
  if (dims != nullptr && (dims[0] == 1 || dims[1] == 1 || dims[2] == 1 || dims[3] == 1)) {
    // Each axis either as the output's slice or a single position read again.
    auto covers = [](int d, int out, int idx, int slice, int t_idx, int t_slice) {
      return d == 1 ? t_idx <= 0 && t_idx + t_slice >= 1
                    : d == out && t_idx <= idx && t_idx + t_slice >= idx + slice;
    };
    return t.D == 1 && (dims[1] == 1 ? t.C == 1 : t.C == s.C) &&
           covers(dims[0], s.N, s.n_idx, s.n_slice, t.n_idx, t.n_slice) &&
           covers(dims[2], s.H, s.h_idx, s.h_slice, t.h_idx, t.h_slice) &&
           covers(dims[3], s.W, s.w_idx, s.w_slice, t.w_idx, t.w_slice);
  }
  return t.C == s.C && t.D == 1 && t.H == s.H && t.W == s.W && t.n_idx <= s.n_idx &&
         t.n_idx + t.n_slice >= s.n_idx + s.n_slice && t.h_idx <= s.h_idx &&
         t.h_idx + t.h_slice >= s.h_idx + s.h_slice && t.w_idx <= s.w_idx &&
         t.w_idx + t.w_slice >= s.w_idx + s.w_slice;
}

// The same for a 16-bit element-wise binary layer's output slice: both
// operands' slices, still where the kernel read them, cover it.
narrow_expectation local_narrow_binary(NetGraph* graph, int tensor_id, const void* ref,
                                       const void* own_ref, NetTimeStep* ts, int ts_idx,
                                       group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const narrow_binary m = narrow_binary_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  if (!m.ok || s.D != 1 || ts->get_st_by_localconcatway_flag(tensor_id)) return {};
  local_read x[2];
  for (int k = 0; k < 2; ++k)
    if (m.constant[k] == nullptr && !local_operand_slice(graph, tensor_id, m.in[k]->get_id(), ts,
                                                         ts_idx, group_type, s, &x[k], m.dims[k]))
      return {};
  const bool has_ref = m.ref[0] != nullptr && m.ref[1] != nullptr;
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (has_ref) e.ref_err.assign(len, 0.0);
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t c = k / plane, h = s.h_idx + k / ws % hs, w = s.w_idx + k % ws;
      const int64_t whole = whole_index(s, n, k);
      double v[2];
      for (int q = 0; q < 2; ++q) {
        if (m.constant[q] != nullptr) {
          v[q] = element_at(m.constant[q], m.type[q], m.operand_index(q, whole));
          continue;
        }
        const local_slice& t = x[q].s;
        // A broadcast operand's axis of extent 1 is read at its one position.
        const int* d = m.dims[q];
        const int64_t qn = d[0] == 1 ? 0 : s.n_idx + n, qc = d[1] == 1 ? 0 : c,
                      qh = d[2] == 1 ? 0 : h, qw = d[3] == 1 ? 0 : w;
        const int64_t xi = x[q].at(static_cast<int>(qn - t.n_idx), t.d_idx) +
                           (qc * t.h_slice + (qh - t.h_idx)) * t.w_slice + (qw - t.w_idx);
        v[q] = element_at(x[q].host.data(), m.type[q], xi);
      }
      const size_t i = static_cast<size_t>(o0 + k);
      if (!narrow_binary_element(m, v[0], v[1], whole, ref, own_ref, dtype, &e.exp[i], &e.err[i],
                                 has_ref ? &e.ref_err[i] : nullptr))
        return {};
    }
  }
  return e;
}

// Where local memory holds a tensor at time step `ts_idx` (offset, size):
// its own buffer, or for an input of a local concat the whole block of the
// concat's output, which holds it. Size 0 where neither is known.
std::pair<int, int> local_block_of(NetGraph* graph, int tensor_id, NetTimeStep* ts, int ts_idx) {
  const int holder = local_buffer_tensor(graph, ts, tensor_id);
  if (holder < 0) return {-1, 0};
  return ts->get_mem_buffer_locate(holder, ts_idx);
}

// The expectation on the chip's input (narrow_conv_on_chip_input) for a
// 16-bit convolution's output slice inside a layer group, compared right
// after it computed: its input's slice is still where the kernel read it.
// One entry per element of out.host; empty where the input's slice is not
// there to read whole (a local concat's buffer, one the output or the
// kernel's work buffer shares, a slice not covering the window).
narrow_expectation local_narrow_conv(NetGraph* graph, int tensor_id, const void* ref,
                                     const void* own_ref, NetTimeStep* ts, int ts_idx,
                                     group_type_t group_type, const local_read& out) {
  narrow_expectation none;
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const narrow_conv m = narrow_conv_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  if (!m.ok || s.D != 1 || s.C != m.OC || s.H != m.OH || s.W != m.OW) return none;
  const int in_id = m.in->get_id();
  // A concat's block holds the input or the output: judged where the block
  // does not overlap, as for a buffer of its own.
  const std::pair<int, int> in_buf = local_block_of(graph, in_id, ts, ts_idx);
  const std::pair<int, int> out_buf = local_block_of(graph, tensor_id, ts, ts_idx);
  if (in_buf.first < 0 || in_buf.second <= 0 || out_buf.first < 0 ||
      local_overlap(in_buf.first, in_buf.second, out_buf.first, out_buf.second))
    return none;
  mem_buffer_key key;
  key.start_ts = ts_idx;
  key.id = producer_of(graph, tensor_id)->get_id();
  key.is_layer_imm = 1;
  const mem_buffer_value* work = ts->try_get_mem_buffer_value(&key);
  if (work != nullptr &&
      local_overlap(in_buf.first, in_buf.second, work->local_mem_offset, work->local_mem_size))
    return none;
  local_read x;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, &x)) return none;
  const local_slice& t = x.s;
  // The rows and columns the output's slice reads, clipped to the input.
  const int64_t y0 = std::max<int64_t>(s.h_idx * m.sh - m.ph, 0);
  const int64_t y1 = std::min<int64_t>((s.h_idx + s.h_slice - 1) * m.sh - m.ph + (m.kh - 1) * m.dh,
                                       m.IH - 1);
  const int64_t x0 = std::max<int64_t>(s.w_idx * m.sw - m.pw, 0);
  const int64_t x1 = std::min<int64_t>((s.w_idx + s.w_slice - 1) * m.sw - m.pw + (m.kw - 1) * m.dw,
                                       m.IW - 1);
  if (t.C != m.IC || t.D != 1 || t.H != m.IH || t.W != m.IW || t.n_idx > s.n_idx ||
      t.n_idx + t.n_slice < s.n_idx + s.n_slice || t.h_idx > y0 || t.h_idx + t.h_slice <= y1 ||
      t.w_idx > x0 || t.w_idx + t.w_slice <= x1)
    return none;
  const DATA_TYPE_T in_type = m.in_type;
  int64_t n_now = 0;
  auto at = [&](int64_t n, int64_t c, int64_t iy, int64_t ix, double* chip, double* r) {
    const int64_t xi = x.at(static_cast<int>(n - t.n_idx), t.d_idx) +
                       (c * t.h_slice + (iy - t.h_idx)) * t.w_slice + (ix - t.w_idx);
    *chip = element_at(x.host.data(), in_type, xi);
    if (m.in_ref == nullptr) return false;
    *r = element_at(m.in_ref, m.ref_type, ((n * m.IC + c) * m.IH + iy) * m.IW + ix);
    return true;
  };
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (m.in_ref != nullptr) e.ref_err.assign(len, 0.0);
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  for (int n = 0; n < s.n_slice; ++n) {
    n_now = s.n_idx + n;
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t o = k / plane, oy = s.h_idx + k / ws % hs, ox = s.w_idx + k % ws;
      const int64_t whole = whole_index(s, n, k);
      const double rv = element_at(ref, dtype, whole);
      const size_t i = static_cast<size_t>(o0 + k);
      if (!narrow_conv_element(m, n_now, o, oy, ox, at, rv,
                               spoil_between(rv, element_at(own_ref, dtype, whole)), &e.exp[i],
                               &e.err[i], e.ref_err.empty() ? nullptr : &e.ref_err[i]))
        return none;
    }
  }
  return e;
}

// The input element at the same position under each element of an
// element-wise layer's output slice `s`, by the output's host index (x: the
// input's slice, which covers s).
std::vector<double> local_inputs_in_place(const local_slice& s, const local_read& out,
                                          const local_read& x, DATA_TYPE_T in_type, size_t len) {
  const local_slice& t = x.s;
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  std::vector<double> v(len, 0.0);
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t c = k / plane, h = s.h_idx + k / ws % hs, w = s.w_idx + k % ws;
      const int64_t xi = x.at(s.n_idx + n - t.n_idx, t.d_idx) +
                         (c * t.h_slice + (h - t.h_idx)) * t.w_slice + (w - t.w_idx);
      v[static_cast<size_t>(o0 + k)] = element_at(x.host.data(), in_type, xi);
    }
  }
  return v;
}

// The same for a 16-bit batch norm's or scale's output slice: its input's
// slice, still where the kernel read it, covers it.
narrow_expectation local_narrow_affine(NetGraph* graph, int tensor_id, const void* ref,
                                       const void* own_ref, NetTimeStep* ts, int ts_idx,
                                       group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const narrow_affine m = narrow_affine_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  if (!m.ok || s.D != 1 || ts->get_st_by_localconcatway_flag(tensor_id)) return {};
  local_read x;
  if (!local_operand_slice(graph, tensor_id, m.in->get_id(), ts, ts_idx, group_type, s, &x))
    return {};
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  const std::vector<double> v = local_inputs_in_place(s, out, x, m.in_type, len);
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (m.in_ref != nullptr) e.ref_err.assign(len, 0.0);
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t whole = whole_index(s, n, k);
      const double r = m.in_ref != nullptr ? element_at(m.in_ref, m.ref_type, whole) : 0.0;
      const size_t i = static_cast<size_t>(o0 + k);
      if (!narrow_affine_element(m, v[i], r, m.in_ref != nullptr, whole, ref, own_ref, dtype,
                                 &e.exp[i], &e.err[i], e.ref_err.empty() ? nullptr : &e.ref_err[i]))
        return {};
    }
  }
  return e;
}

// The same for a single-precision activation of a widened 16-bit result
// inside a layer group (narrow_active_of), its input's slice still where
// the kernel read it.
narrow_expectation local_narrow_active(NetGraph* graph, int tensor_id, const void* ref,
                                       const void* own_ref, NetTimeStep* ts, int ts_idx,
                                       group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const narrow_active m = narrow_active_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  if (!m.ok || s.D != 1 || ts->get_st_by_localconcatway_flag(tensor_id)) return {};
  local_read x;
  if (!local_operand_slice(graph, tensor_id, m.in->get_id(), ts, ts_idx, group_type, s, &x))
    return {};
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  // The chip's input of each element of the slice.
  const std::vector<double> v = local_inputs_in_place(s, out, x, DTYPE_FP32, len);
  std::vector<float> y(len, 0.0f);
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const size_t i = static_cast<size_t>(o0 + k);
      y[i] = static_cast<float>(active_value(m.a, v[i]));
    }
  }
  const int64_t all = static_cast<int64_t>(s.N) * s.C * s.H * s.W;
  const double R = active_rule_range(graph, tensor_id, own_ref, dtype, all, y);
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (m.in_ref != nullptr) e.ref_err.assign(len, 0.0);
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t whole = whole_index(s, n, k);
      const size_t i = static_cast<size_t>(o0 + k);
      const double r = m.in_ref != nullptr ? element_at(m.in_ref, m.ref_type, whole) : 0.0;
      if (!narrow_active_element(m, v[i], r, m.in_ref != nullptr, whole, ref, own_ref, dtype, R,
                                 &e.exp[i], &e.err[i], e.ref_err.empty() ? nullptr : &e.ref_err[i]))
        return {};
    }
  }
  return e;
}

// The same for a 16-bit max pool's output slice inside a layer group
// (narrow_maxpool_of), its input's slice still where the kernel read it.
narrow_expectation local_narrow_maxpool(NetGraph* graph, int tensor_id, const void* ref,
                                        const void* own_ref, NetTimeStep* ts, int ts_idx,
                                        group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const narrow_maxpool m = narrow_maxpool_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  if (!m.ok || s.D != 1 || s.C != m.C || s.H != m.OH || s.W != m.OW) return {};
  const int in_id = m.in->get_id();
  if (ts->get_st_by_localconcatway_flag(in_id) || ts->get_st_by_localconcatway_flag(tensor_id))
    return {};
  const std::pair<int, int> in_buf = ts->get_mem_buffer_locate(in_id, ts_idx);
  const std::pair<int, int> out_buf = ts->get_mem_buffer_locate(tensor_id, ts_idx);
  if (in_buf.first < 0 || in_buf.second <= 0 || out_buf.first < 0 ||
      local_overlap(in_buf.first, in_buf.second, out_buf.first, out_buf.second))
    return {};
  mem_buffer_key key;
  key.start_ts = ts_idx;
  key.id = producer_of(graph, tensor_id)->get_id();
  key.is_layer_imm = 1;
  const mem_buffer_value* work = ts->try_get_mem_buffer_value(&key);
  if (work != nullptr &&
      local_overlap(in_buf.first, in_buf.second, work->local_mem_offset, work->local_mem_size))
    return {};
  local_read x;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, &x)) return {};
  const local_slice& t = x.s;
  const int64_t y0 = std::max<int64_t>(s.h_idx * m.sh - m.ph, 0);
  const int64_t y1 =
      std::min<int64_t>((s.h_idx + s.h_slice - 1) * m.sh - m.ph + m.kh - 1, m.IH - 1);
  const int64_t x0 = std::max<int64_t>(s.w_idx * m.sw - m.pw, 0);
  const int64_t x1 =
      std::min<int64_t>((s.w_idx + s.w_slice - 1) * m.sw - m.pw + m.kw - 1, m.IW - 1);
  if (t.C != m.C || t.D != 1 || t.H != m.IH || t.W != m.IW || t.n_idx > s.n_idx ||
      t.n_idx + t.n_slice < s.n_idx + s.n_slice || t.h_idx > y0 || t.h_idx + t.h_slice <= y1 ||
      t.w_idx > x0 || t.w_idx + t.w_slice <= x1)
    return {};
  auto at = [&](int64_t n, int64_t c, int64_t iy, int64_t ix, double* chip, double* r) {
    const int64_t xi = x.at(static_cast<int>(n - t.n_idx), t.d_idx) +
                       (c * t.h_slice + (iy - t.h_idx)) * t.w_slice + (ix - t.w_idx);
    *chip = element_at(x.host.data(), m.type, xi);
    if (m.in_ref == nullptr) return false;
    *r = element_at(m.in_ref, m.type, ((n * m.C + c) * m.IH + iy) * m.IW + ix);
    return true;
  };
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (m.in_ref != nullptr) e.ref_err.assign(len, 0.0);
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t c = k / plane, oy = s.h_idx + k / ws % hs, ox = s.w_idx + k % ws;
      const int64_t whole = whole_index(s, n, k);
      const size_t i = static_cast<size_t>(o0 + k);
      if (!narrow_maxpool_element(
              m, s.n_idx + n, c, oy, ox, at,
              spoil_between(element_at(ref, dtype, whole), element_at(own_ref, dtype, whole)),
              &e.exp[i], &e.err[i], e.ref_err.empty() ? nullptr : &e.ref_err[i]))
        return {};
    }
  }
  return e;
}

int64_t whole_index(const local_slice& s, int n, int64_t k) {
  const int64_t hs = s.h_slice, ws = s.w_slice, chw = static_cast<int64_t>(s.C) * s.H * s.W;
  const int64_t m = k / (hs * ws), row = k / ws % hs, col = k % ws;
  return (static_cast<int64_t>(s.n_idx) + n) * chw + (m * s.H + s.h_idx + row) * s.W + s.w_idx +
         col;
}

// An unnamed 16-bit result a layer group computed and a widening to FP32
// reads: its expectation on the chip's input (test spoils and the
// reference's rounding left out, as it has no reference), kept for the
// widened result's comparison. Without it a net ending on a convolution
// was refused at its FP32 output by the FP32 rule.
void keep_unreferenced_local_narrow(NetGraph* graph, int tensor_id, NetTimeStep* ts, int ts_idx,
                                    group_type_t group_type) {
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = param.data_type;
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  if ((dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) || param.reshape_elem_num > 0 || t == nullptr ||
      !widened_by_convert(t))
    return;
  local_read slice;
  if (!read_local_slice(graph, tensor_id, ts, ts_idx, group_type, &slice) || slice.s.D != 1) return;
  const local_slice& s = slice.s;
  const int64_t all = static_cast<int64_t>(s.N) * s.C * s.H * s.W;
  const void* z = zero_reference(all);
  narrow_expectation e = local_narrow_conv(graph, tensor_id, z, z, ts, ts_idx, group_type, slice);
  if (e.exp.empty()) e = local_narrow_binary(graph, tensor_id, z, z, ts, ts_idx, group_type, slice);
  if (e.exp.empty()) e = local_narrow_affine(graph, tensor_id, z, z, ts, ts_idx, group_type, slice);
  if (e.exp.empty())
    e = local_narrow_maxpool(graph, tensor_id, z, z, ts, ts_idx, group_type, slice);
  if (e.exp.empty()) return;
  kept_narrow* k = kept_narrow_of(graph, tensor_id, nullptr, all, true);
  if (e.ref_err.empty()) k->judged_ref = false;
  for (int n = 0; n < s.n_slice; ++n)
    for (int64_t i = 0; i < slice.item; ++i) {
      const int64_t w = whole_index(s, n, i);
      const size_t at = static_cast<size_t>(slice.at(n, s.d_idx) + i);
      k->y[w] = e.exp[at];
      k->err[w] = e.err[at] + std::ldexp(1.0, -24) * std::fabs(e.exp[at]);
      if (!e.ref_err.empty()) k->ref_err[w] = e.ref_err[at];
      k->seen[w] = 1;
    }
}

// The expectation of an unnamed 16-bit channel concatenation whose inputs'
// expectations are kept (shufflenet's branches before the shuffle): theirs
// laid side by side, the concatenation moving values only. Null where an
// input has none. Laid again at each call: the inputs' slices come in turn.
std::map<std::pair<const NetGraph*, int>, kept_narrow> g_concat_kept;

const kept_narrow* concatenated_kept(NetGraph* graph, const GraphEdge* t, int64_t all) {
  const GraphNode* c = producer_of(t);
  const DATA_TYPE_T dt = t->param.data_type;
  if (c == nullptr || !c->is_c_axis_concat() || c->ins.empty() || t->param.dims != 4 ||
      t->get_elem_num() != all)
    return nullptr;
  std::vector<const kept_narrow*> parts;
  int64_t channels = 0;
  for (const GraphEdge* e : c->ins) {
    if (e->param.data_type != dt || e->param.dims != 4 ||
        e->param.shape[0] != t->param.shape[0] || e->param.shape[2] != t->param.shape[2] ||
        e->param.shape[3] != t->param.shape[3])
      return nullptr;
    const kept_narrow* k = kept_narrow_of(graph, e->get_id(), reference_for(e), e->get_elem_num(),
                                          false);
    if (k == nullptr) return nullptr;
    parts.push_back(k);
    channels += e->param.shape[1];
  }
  if (channels != t->param.shape[1]) return nullptr;
  kept_narrow& k = g_concat_kept[{graph, t->get_id()}];
  k = kept_narrow{};
  k.y.assign(static_cast<size_t>(all), 0.0);
  k.err.assign(static_cast<size_t>(all), 0.0);
  k.ref_err.assign(static_cast<size_t>(all), 0.0);
  k.seen.assign(static_cast<size_t>(all), 0);
  const int64_t N = t->param.shape[0],
                plane = static_cast<int64_t>(t->param.shape[2]) * t->param.shape[3];
  int64_t c0 = 0;
  for (size_t j = 0; j < parts.size(); ++j) {
    const int64_t cj = c->ins[j]->param.shape[1];
    k.judged_ref = k.judged_ref && parts[j]->judged_ref;
    for (int64_t n = 0; n < N; ++n)
      for (int64_t i = 0; i < cj * plane; ++i) {
        const size_t from = static_cast<size_t>(n * cj * plane + i);
        const size_t to = static_cast<size_t>((n * channels + c0) * plane + i);
        k.y[to] = parts[j]->y[from];
        k.err[to] = parts[j]->err[from];
        k.ref_err[to] = parts[j]->ref_err[from];
        k.seen[to] = parts[j]->seen[from];
      }
    c0 += cj;
  }
  return &k;
}

// The widening to FP32 of an unnamed 16-bit result in a layer group, its
// slice just computed: judged on the expectation kept where that result was
// computed, else (no model) as that result by its own kind's rule, its
// 16-bit values read where the widening read them.
narrow_expectation local_narrow_widening(NetGraph* graph, int tensor_id, const void* ref,
                                         const void* own_ref, NetTimeStep* ts, int ts_idx,
                                         group_type_t group_type, const local_read& out) {
  const GraphNode* c = producer_of(graph, tensor_id);
  const local_slice& s = out.s;
  if (c == nullptr || !c->is(QYNET_DTYPE_CONVERT) || c->ins.size() != 1 || c->outs.size() != 1 ||
      graph->get_tensor_param(tensor_id).data_type != DTYPE_FP32 || s.D != 1)
    return {};
  const GraphEdge* in = c->ins[0];
  const DATA_TYPE_T it = in->param.data_type;
  const int64_t all = static_cast<int64_t>(s.N) * s.C * s.H * s.W;
  if ((it != DTYPE_FP16 && it != DTYPE_BFP16) || reference_for(in) != nullptr ||
      in->get_elem_num() != all)
    return {};
  const kept_narrow* k = kept_narrow_of(graph, in->get_id(), nullptr, all, false);
  if (k == nullptr) k = concatenated_kept(graph, in, all);
  local_read x;
  if (k == nullptr &&
      !local_operand_slice(graph, tensor_id, in->get_id(), ts, ts_idx, group_type, s, &x))
    return {};
  const size_t len = out.host.size() / sizeof(float);
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  e.ref_err.assign(len, 0.0);
  bool judged_ref = true;
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  for (int n = 0; n < s.n_slice; ++n) {
    auto whole = [&](int64_t i) { return whole_index(s, n, i); };
    narrow_expectation part;
    if (k != nullptr) {
      part = kept_expectation(k, ref, own_ref, DTYPE_FP32, whole, static_cast<size_t>(out.item));
      widened_reference_term(&part, ref, it, whole);
    } else {
      const local_slice& t = x.s;
      auto chip = [&](int64_t i) {
        const int64_t ch = i / plane, h = s.h_idx + i / ws % hs, w = s.w_idx + i % ws;
        return element_at(x.host.data(), it,
                          x.at(s.n_idx + n - t.n_idx, t.d_idx) +
                              (ch * t.h_slice + (h - t.h_idx)) * t.w_slice + (w - t.w_idx));
      };
      part = widened_as_its_input(graph, c, chip, ref, own_ref, whole,
                                  static_cast<size_t>(out.item), all);
    }
    if (part.exp.empty()) return {};
    judged_ref = judged_ref && !part.ref_err.empty();
    const size_t at = static_cast<size_t>(out.at(n, s.d_idx));
    std::copy(part.exp.begin(), part.exp.end(), e.exp.begin() + at);
    std::copy(part.err.begin(), part.err.end(), e.err.begin() + at);
    if (!part.ref_err.empty())
      std::copy(part.ref_err.begin(), part.ref_err.end(), e.ref_err.begin() + at);
  }
  if (!judged_ref) e.ref_err.clear();
  return e;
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
  const bool is8 = dtype == DTYPE_INT8 || dtype == DTYPE_UINT8;
  const bool is16 =
      dtype == DTYPE_INT16 || dtype == DTYPE_UINT16 || dtype == DTYPE_FP16 || dtype == DTYPE_BFP16;
  const bool is32 = dtype == DTYPE_FP32 || dtype == DTYPE_INT32 || dtype == DTYPE_UINT32;
  const int b = elem_size(dtype);
  std::vector<uint8_t>& host = slice.host;
  QYFunc* f = QYFunc::instance();

  GraphNode* producer = producer_of(graph, tensor_id);
  result_cmp_bound bound = tensor_cmp_bound(graph, tensor_id, dtype);
  bound.units = conversion_units(graph, tensor_id, dtype, bound.units);
  const int margin = bound.units;
  // atol scales with the whole tensor's range, not the slice's.
  std::vector<double> softmax_extra;
  if (is_float_type(dtype)) {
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
  }
  const void* own_ref = ref;
  if (!softmax_extra.empty()) {
    // A spoil by bounds sees the terms of the elements of this slice.
    std::vector<double> whole;
    if (result_cmp_mutation_asked()) {
      whole.assign(static_cast<size_t>(s.N) * s.C * s.H * s.W, 0.0);
      for (int n = 0; n < s.n_slice; ++n)
        for (int64_t k = 0; k < slice.item; ++k)
          whole[whole_index(s, n, k)] = softmax_extra[slice.at(n, s.d_idx) + k];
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
      const narrow_expectation e =
          local_narrow_widening(graph, tensor_id, own_ref, own_ref, ts, ts_idx, group_type, slice);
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
  // A 16-bit convolution or element-wise layer just computed: judged on its
  // own inputs' slices.
  narrow_expectation narrow;
  if (computed && is_float_type(dtype) && s.D == 1 && param.reshape_elem_num <= 0)
    narrow = local_narrow_conv(graph, tensor_id, ref, own_ref, ts, ts_idx, group_type, slice);
  if (computed && is_float_type(dtype) && s.D == 1 && param.reshape_elem_num <= 0 &&
      narrow.exp.empty())
    narrow = local_narrow_binary(graph, tensor_id, ref, own_ref, ts, ts_idx, group_type, slice);
  if (computed && is_float_type(dtype) && s.D == 1 && param.reshape_elem_num <= 0 &&
      narrow.exp.empty())
    narrow = local_narrow_affine(graph, tensor_id, ref, own_ref, ts, ts_idx, group_type, slice);
  if (computed && is_float_type(dtype) && s.D == 1 && param.reshape_elem_num <= 0 &&
      narrow.exp.empty())
    narrow = local_narrow_active(graph, tensor_id, ref, own_ref, ts, ts_idx, group_type, slice);
  if (computed && is_float_type(dtype) && s.D == 1 && param.reshape_elem_num <= 0 &&
      narrow.exp.empty())
    narrow = local_narrow_maxpool(graph, tensor_id, ref, own_ref, ts, ts_idx, group_type, slice);
  if (computed && is_float_type(dtype) && s.D == 1 && param.reshape_elem_num <= 0 &&
      narrow.exp.empty())
    narrow = local_narrow_widening(graph, tensor_id, ref, own_ref, ts, ts_idx, group_type, slice);
  if (is_float_type(dtype) && s.D == 1 && param.reshape_elem_num <= 0) {
    const int64_t whole_all = static_cast<int64_t>(s.N) * s.C * s.H * s.W;
    const size_t per_item = static_cast<size_t>(slice.item);
    if (computed && !narrow.exp.empty()) {
      kept_narrow* k = kept_narrow_of(graph, tensor_id, own_ref, whole_all, true);
      for (int n = 0; n < s.n_slice; ++n)
        for (int64_t i = 0; i < slice.item; ++i) {
          const int64_t w = whole_index(s, n, i);
          const size_t at = static_cast<size_t>(slice.at(n, s.d_idx) + i);
          const double spoil =
              spoil_between(element_at(ref, dtype, w), element_at(own_ref, dtype, w));
          // An element computed twice keeps the looser of its bounds.
          const double y = static_cast<double>(narrow.exp[at]) - spoil;
          const double err = narrow.err[at] + std::ldexp(1.0, -24) * std::fabs(narrow.exp[at]);
          k->err[w] = k->seen[w] ? std::max(k->err[w], err) : err;
          if (narrow.ref_err.empty())
            k->judged_ref = false;
          else
            k->ref_err[w] = k->seen[w] ? std::max(k->ref_err[w], narrow.ref_err[at])
                                       : narrow.ref_err[at];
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
      for (int n = 0; n < s.n_slice && whole_slice; ++n) {
        const narrow_expectation part = kept_expectation(
            k, ref, own_ref, dtype, [&](int64_t i) { return whole_index(s, n, i); }, per_item);
        if (part.exp.empty()) {
          whole_slice = false;
          break;
        }
        const size_t at = static_cast<size_t>(slice.at(n, s.d_idx));
        std::copy(part.exp.begin(), part.exp.end(), e.exp.begin() + at);
        std::copy(part.err.begin(), part.err.end(), e.err.begin() + at);
        if (!part.ref_err.empty())
          std::copy(part.ref_err.begin(), part.ref_err.end(), e.ref_err.begin() + at);
      }
      if (whole_slice) narrow = std::move(e);
    }
  }
  const std::string local_label = check_label(graph, tensor_id, "local");
  const index_values index = index_values_of(graph, tensor_id, index_values_ref(graph, tensor_id));
  if (index.layer != nullptr && substitution_missed_the_chip(graph, index.layer, true)) {
    say_not_compared(graph, tensor_id, index.layer);
    return;
  }
  // Integer results as in the global comparison: the rule of the chip's
  // input for an exact one, the codes kept of one that may differ (whole
  // tensors of depth 1).
  const bool whole_int = !is_float_type(dtype) && index.layer == nullptr && s.D == 1 &&
                         param.reshape_elem_num <= 0;
  std::vector<uint8_t> by_chip_input;
  kept_codes* keep = nullptr;
  if (whole_int) {
    const int64_t all = static_cast<int64_t>(s.N) * s.C * s.H * s.W;
    const void* before = ref;
    if (margin == 0)
      ref = reference_by_chip_input(graph, tensor_id, ref, all, local_label, &by_chip_input);
    if (margin > 0 || ref != before)
      keep = kept_codes_of(graph, tensor_id, own_ref, dtype, all, true);
  }

  const int64_t item = static_cast<int64_t>(s.C) * s.h_slice * s.w_slice;
  const int64_t cdhw = static_cast<int64_t>(s.C) * s.D * s.H * s.W;
  const int64_t E = param.reshape_elem_num;
  const uint8_t* r = static_cast<const uint8_t*>(ref);
  std::vector<uint8_t> refbuf(static_cast<size_t>(item) * b);
  int64_t total = 0;
  for (int l = s.d_idx; l < s.d_idx + s.d_slice; ++l) {
    for (int n = 0; n < s.n_slice; ++n) {
      int64_t count = item;
      if (E > 0) {
        const int64_t limit = (s.n_idx + n + 1) * cdhw +
                              static_cast<int64_t>(s.W) * (s.h_idx + s.h_slice) + s.w_idx +
                              s.w_slice;
        if (E < limit) {
          count = E - ((s.n_idx + n) * cdhw + static_cast<int64_t>(s.W) * s.h_idx + s.w_idx);
          if (count <= 0) continue;
          count = std::min(count, item);
        }
      }
      uint8_t* dst = refbuf.data();
      for (int m = 0; m < s.C; ++m)
        for (int row = 0; row < s.h_slice; ++row) {
          const int64_t at =
              ((((static_cast<int64_t>(s.n_idx) + n) * s.C + m) * s.D + l) * s.H + s.h_idx + row) *
                  s.W +
              s.w_idx;
          memcpy(dst, r + at * b, static_cast<size_t>(s.w_slice) * b);
          dst += static_cast<size_t>(s.w_slice) * b;
        }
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
      if (res != 0) {
        QYLOG(0) << "KO: the comparison of local mem tensor_id " << tensor_id;
        QYLOG(0) << " nidx " << (s.n_idx + n) << " didx " << l << " hidx " << s.h_idx << " widx "
                 << s.w_idx << " cslice " << s.C << " dslice " << s.d_slice << " hslice "
                 << s.h_slice << " wslice " << s.w_slice << " failed!";
        QYLOG(0) << "layer_id: " << (producer != nullptr ? producer->get_id() : -1)
                 << ", layer_type: " << (producer != nullptr ? producer->get_type() : -1);
        if (producer != nullptr)
          QYLOG(0) << "result check failed in " << layer_label(graph, producer);
        exit(-1);
      }
      if (keep != nullptr)
        for (int64_t k = 0; k < count; ++k)
          keep_code(keep, whole_index(s, n, k), int_code_at(got, dtype, k));
    }
  }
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
