// What a layer's output inherits from the deviations of its chip inputs.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/deviation.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/graph/graph_dtype.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"
#include "qycpu_params.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "result_cmp_rule.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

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
  bool dynamic = false;  // measured by a dynamic run's hooks
};
std::map<std::pair<const NetGraph*, int>, measured_dev> g_measured;

}  // namespace

// The deviation recorded for `tensor_id` against reference `ref` (reset when
// the reference is another: a later compile of the process).
double* measured_slot(NetGraph* graph, int tensor_id, const void* ref, double range) {
  measured_dev& m = g_measured[{graph, tensor_id}];
  if (m.ref != ref) m = measured_dev{ref, 0, 0};
  m.range = range;
  return &m.dev;
}

namespace {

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

}  // namespace

void observe_values(NetGraph* graph, int tensor_id, const float* v, int64_t n) {
  observed_values& o = g_observed[{graph, tensor_id}];
  // The extremes run in locals (the map's entry would stay in memory) in
  // the same order, so a zero keeps the sign it had.
  double abs_max = o.abs_max, abs_min = o.abs_min, lo = o.min, hi = o.max;
  for (int64_t i = 0; i < n; ++i) {
    const double x = v[i];
    // A non-finite value leaves nothing to bound: the tensor gets no range.
    if (!std::isfinite(x)) {
      abs_max = HUGE_VAL;
      continue;
    }
    abs_max = std::max(abs_max, std::fabs(x));
    abs_min = std::min(abs_min, std::fabs(x));
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  o.abs_max = abs_max;
  o.abs_min = abs_min;
  o.min = lo;
  o.max = hi;
  o.any = o.any || n > 0;
}

namespace {

const observed_values* observed_of(const NetGraph* graph, int tensor_id) {
  auto it = g_observed.find({graph, tensor_id});
  return it != g_observed.end() && it->second.any && std::isfinite(it->second.abs_max) ? &it->second
                                                                                       : nullptr;
}

}  // namespace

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
namespace {

// A dynamic run's references, by tensor id (its hooks see ids only).
void* const* g_dynamic_refs = nullptr;
void* const* g_dynamic_own_refs = nullptr;
size_t g_dynamic_ref_count = 0;

}  // namespace

void set_dynamic_references(void* const* table, size_t count, void* const* own) {
  g_dynamic_refs = table;
  g_dynamic_own_refs = own;
  g_dynamic_ref_count = count;
}

const void* dynamic_own_reference(int tensor_id) {
  if (g_dynamic_own_refs == nullptr) return dynamic_reference(tensor_id);
  return tensor_id >= 0 && static_cast<size_t>(tensor_id) < g_dynamic_ref_count
             ? g_dynamic_own_refs[tensor_id]
             : nullptr;
}

bool dynamic_run_checked() { return g_dynamic_refs != nullptr; }

const void* dynamic_reference(int tensor_id) {
  return g_dynamic_refs != nullptr && tensor_id >= 0 &&
                 static_cast<size_t>(tensor_id) < g_dynamic_ref_count
             ? g_dynamic_refs[tensor_id]
             : nullptr;
}

// The reference a tensor is compared with: by name in a static check, by
// id in a dynamic run.
const void* reference_for(const GraphEdge* t) {
  const void* r = check_reference_of(t->name);
  if (r != nullptr || g_dynamic_refs == nullptr) return r;
  const int id = t->get_id();
  return id >= 0 && static_cast<size_t>(id) < g_dynamic_ref_count ? g_dynamic_refs[id] : nullptr;
}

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
  // A 1-D constant folded into rows rounded up past its length holds its
  // own elements only.
  *n = t->param.reshape_elem_num > 0 ? t->param.reshape_elem_num : std::max(t->get_elem_num(), 0);
  qycompiler_mem_info* mem = graph->get_tensor_global_mem(t->get_id());
  const uint64_t bytes = static_cast<uint64_t>(*n) * elem_size(*dtype);
  if (mem == nullptr || bytes == 0 || mem->size < bytes || t->param.st_by_concatway_flag == 1)
    return nullptr;
  return QYFunc::instance()->get_global_memaddr(*mem);
}

namespace {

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
      const result_cmp_bound b = tensor_result_cmp_bound(graph, t->get_id(), t->param.data_type);
      return (b.atol + b.rtol) * R;
    }
  }
}

}  // namespace

input_dev input_dev_of(NetGraph* graph, const GraphEdge* in, int depth);
namespace {

double relative_deviation(NetGraph* graph, const GraphNode* p, const GraphEdge* t, int depth);

// A conversion of FP16 values to FP32 (exact).
bool widens_fp16(const GraphNode* p) {
  return p != nullptr && p->is(QYNET_DTYPE_CONVERT) && p->ins.size() == 1 && p->outs.size() == 1 &&
         p->ins[0]->param.data_type == DTYPE_FP16 && p->outs[0]->param.data_type == DTYPE_FP32;
}

int binary_op_of(const GraphNode* layer);

// An FP32 step that rounds nothing, with no fused step: a CONST_BINARY
// product or quotient by a power of two (-1 included; past the type's range
// and its subnormals excepted), a maximum or minimum (of a number or of two
// tensors), a ReLU: each output is an input, or an input exactly scaled.
bool exact_step(const GraphNode* p) {
  if (p == nullptr || p->outs.size() != 1 || p->outs[0]->param.data_type != DTYPE_FP32) return false;
  for (const GraphEdge* e : p->ins)
    if (e->param.data_type != DTYPE_FP32) return false;
  const layer_param& lp = p->param;
  if (lp.result_add || lp.if_scale || lp.if_scale_bias || lp.if_batchnorm || lp.if_mulshift)
    return false;
  if (p->is(QYNET_RELU)) return true;
  if (p->is(QYNET_ELTWISE_BINARY) || p->is(QYNET_BROADCAST_BINARY)) {
    const int op = binary_op_of(p);
    return !lp.if_relu && (op == BINARY_MAX || op == BINARY_MIN);
  }
  if (!p->is(QYNET_CONST_BINARY) || p->ins.size() != 1 || lp.if_relu) return false;
  const const_binary_layer_param& c = lp.layer_param_u.const_binary_param;
  if (c.binary_op == BINARY_MAX || c.binary_op == BINARY_MIN) return true;
  if (c.inversed != 0 || (c.binary_op != BINARY_MUL && c.binary_op != BINARY_DIV)) return false;
  int e = 0;
  const double m = std::frexp(std::fabs(double(c.b_value)), &e);
  return m == 0.5 && e > -100 && e < 100;
}

// Set where a term went through such a tensor (below).
bool g_through_observed = false;
// The largest range of the inputs of such a step: the scale of a result
// whose own reference is 0 everywhere (a sum that cancels).
double g_observed_input_range = 0;

// A tensor without a reference whose chip values the check saw: the layer
// that made it rounded as well, so it passes on its inherited term plus its
// own rounding at the reference's range, which lies within that deviation
// of the chip's (|ref| <= max|got| + dev).
bool unreferenced_own_error(NetGraph* graph, const GraphNode* p, const GraphEdge* t, int depth,
                            input_dev* d) {
  const observed_values* o = observed_of(graph, t->get_id());
  if (o == nullptr || t->param.data_type != DTYPE_FP32 || p->ins.empty()) return false;
  // A widening of 16-bit values is exact: no rounding of its own, the
  // range its input's; so are moved elements.
  if (widens_fp16(p) || is_movement_kind(p->get_type())) return false;
  // A scale by a power of two (add's alpha = -1 or 2), a maximum or a ReLU
  // is exact too: its inputs' deviation passes on as it is, with no cap by
  // the result's range (a sum cancelling to 0 reads it, or a maximum of 0).
  if (exact_step(p)) {
    d->range = o->abs_max + d->dev;
    d->rel = relative_deviation(graph, p, t, depth);
    return true;
  }
  const double Rin = std::max(input_dev_of(graph, p->ins[0], depth - 1).range, 0.0);
  // The own term is at most a small fraction of R: two steps settle it.
  double R = o->abs_max + d->dev;
  R = o->abs_max + d->dev + own_rounding(graph, p, t, R, Rin) * 2;
  d->dev += own_rounding(graph, p, t, R, Rin);
  d->range = o->abs_max + d->dev;
  d->rel = relative_deviation(graph, p, t, depth);
  g_through_observed = true;
  g_observed_input_range = std::max(g_observed_input_range, Rin);
  return true;
}

}  // namespace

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
  // Not compared yet: no term from it. Moved elements (a view the check
  // skips) carry their input's deviation unchanged, compared or not.
  if ((ref != nullptr && !is_movement_kind(p->get_type())) || depth <= 0) return d;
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

namespace {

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

}  // namespace

// tanh is 1 - 2 / (e^2x + 1): near 0 the exp's relative error, the rounded
// sum near 2 and the quotient near 1 each leave about a unit of 1 (2^-23);
// up to 2.8 units were measured (normal, uniform, photographs, 1e-6..1).
// erf is 1 - erfc(|x|): its series' error (about 1.2e-7 of erfc), the exp's
// and the roundings near 1, up to 6.3 units measured. PyTorch's are exact
// to the result's own unit.
double active_kernel_floor(const active_layer_param& a) {
  switch (a.active_type) {
    case ACTIVE_TANH:
      return std::ldexp(1.0, -21);
    case ACTIVE_ERF:
      return std::ldexp(1.0, -20);
    default:
      return 0;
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

namespace {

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
      const result_cmp_bound b = tensor_result_cmp_bound(graph, t->get_id(), DTYPE_FP32);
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
  if (ref == nullptr && producer_of(in) == nullptr && check_inputs() != nullptr) {
    auto it = check_inputs()->find(in->name);
    if (it != check_inputs()->end()) ref = it->second;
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

// ---- The term of each kind, one row per kind (term_rows below).
//
// What a kind's arithmetic passes on of its inputs' deviations: the layer,
// its output, its inputs as the rule reads them (the first one's deviation
// D0 and range R0).
struct term_ask {
  NetGraph* graph;
  const GraphNode* layer;
  const GraphEdge* out;
  const std::vector<input_dev>& in;
  double D0, R0;
  // The deviations of the neuron inputs from `from` on, summed; false where
  // one is not known.
  bool known_sum(size_t from, double* s) const {
    *s = 0;
    for (size_t j = from; j < in.size(); ++j) {
      if (is_constant_input(layer->ins[j])) continue;
      if (!in[j].known) return false;
      *s += in[j].dev;
    }
    return true;
  }
};

// Elements moved or copied; a concat takes the largest deviation.
double movement_term(const term_ask& a) {
  double m = 0;
  for (size_t j = 0; j < a.in.size(); ++j) {
    if (is_constant_input(a.layer->ins[j])) continue;
    if (!a.in[j].known) return -1;
    m = std::max(m, a.in[j].dev);
  }
  return m;
}

// Elements picked by a mask or an index: they carry the data input's
// deviation; the mask or index (an integer tensor) has none of its own.
double picked_term(const term_ask& a) {
  if (a.in.empty() || is_constant_input(a.layer->ins[0])) return 0;
  return a.in[0].known ? a.in[0].dev : -1;
}

// The host's layers that pick values of their first input (a top-k's
// values and indices, in that order).
bool host_picks(const GraphNode* layer) {
  return layer->is(CPU_TOPK) || layer->is(CPU_TOPK_ASCENDING);
}

// The host's bilinear or nearest grid sampler at constant places: convex
// weights of its input's elements, the same for the chip and the framework.
bool host_convex_sampler(const GraphNode* layer) {
  if (!layer->is(CPU_GRID_SAMPLER) || layer->ins.size() != 2 || !is_constant_input(layer->ins[1]))
    return false;
  const cpu_layer_param& cp = layer->param.layer_param_u.cpu_param;
  if (cp.param == nullptr || cp.param_size != static_cast<int>(sizeof(cpu_grid_sampler_param)))
    return false;
  return static_cast<const cpu_grid_sampler_param*>(cp.param)->interpolation_mode <= 1;
}

// The host's gathers: elements of their first input at given indices.
bool host_gathers(const GraphNode* layer) {
  return layer->is(CPU_GATHER_PT) || layer->is(CPU_GATHER);
}

bool host_unit_gain(const GraphNode* layer) {
  return host_picks(layer) || host_convex_sampler(layer) || host_gathers(layer);
}

// Extremes and order statistics along an axis: each value is one of the
// input's elements, and the k-th largest of x + d lies within max|d| of
// the k-th largest of x. Their index outputs have no term.
double order_values_term(const term_ask& a) {
  const std::vector<GraphEdge*>& outs = a.layer->outs;
  const bool values_first = a.layer->is(QYNET_TOPK) || a.layer->is(QYNET_CPU);
  const size_t values = values_first ? 0 : 1;
  return outs.size() > values && outs[values] == a.out ? picked_term(a) : 0;
}

// The host's layers with a model: its top-k, its convex sampler.
double host_term(const term_ask& a) {
  if (host_convex_sampler(a.layer) || host_gathers(a.layer)) return picked_term(a);
  return host_picks(a.layer) ? order_values_term(a) : 0;
}

double weighted_term(const term_ask& a) {
  const GraphNode* layer = a.layer;
  const layer_param& lp = layer->param;
  if (layer->is(QYNET_FC)) {
    const fc_layer_param& f = lp.layer_param_u.fc_param;
    if (f.weight_is_datatensor || (f.if_activated && f.active_layer_type != ACTIVE_RELU)) return 0;
  }
  if (layer->ins.size() < 2 || !is_constant_input(layer->ins[1])) return 0;
  int shape[4] = {1, 1, 1, 1};
  a.out->get_shape(shape, 4);
  const double G = weight_gain(a.graph, layer, layer->ins[1], std::max(shape[1], 1));
  if (G < 0) return 0;
  double extra_inputs = 0;  // neuron inputs beyond the weighted ones, summed on
  if (!a.known_sum(2, &extra_inputs)) return -1;
  // Rounded weights move each product by at most u |w| |x|.
  const double uw = mode_roundoff(layer->ins[1]->param.data_type);
  return G * a.D0 + (a.R0 >= 0 ? uw * G * a.R0 : 0) + extra_inputs;
}

double batch_matmul_term(const term_ask& a) {
  if (a.in.size() < 2) return 0;
  int s[8];
  const int nd = a.graph->get_tensor_dim_dyn(a.layer->ins[0]->get_id(), s, -1);
  if (nd < 2) return 0;
  // The inner length is the last or (transposed) the second last of A.
  const double K = std::max(s[nd - 1], s[nd - 2]);
  const double t = product_term({a.in[0], a.in[1]});
  if (t < 0) return a.in[1].known ? 0 : -1;
  return K * t;
}

double batchnorm_term(const term_ask& a) {
  const GraphNode* layer = a.layer;
  // The chip computes (x + m) * f per channel, f the folded factor of
  // input 2: a deviation d moves the result by |f| d.
  if (layer->ins.size() < 3 || !is_constant_input(layer->ins[2])) return 0;
  const batchnorm_layer_param& b = layer->param.layer_param_u.batchnorm_param;
  if (b.if_activated && b.active_layer_type != ACTIVE_RELU) return 0;
  const double G = host_range(a.graph, layer->ins[2]);
  const double uf = mode_roundoff(layer->ins[2]->param.data_type);
  return G >= 0 ? G * a.D0 + (a.R0 >= 0 ? uf * G * a.R0 : 0) : 0;
}

double group_norm_kind_term(const term_ask& a) {
  return a.out->param.data_type == DTYPE_FP32
             ? std::min(group_norm_term(a.graph, a.layer, a.D0),
                        kGroupNormTermCap * std::max(reference_range(a.out), 0.0))
             : 0;
}

double scale_term(const term_ask& a) {
  const GraphNode* layer = a.layer;
  if (a.in.size() < 2) return 0;
  if (is_constant_input(layer->ins[1])) {
    const double G = host_range(a.graph, layer->ins[1]);
    const double us = mode_roundoff(layer->ins[1]->param.data_type);
    return G >= 0 ? G * a.D0 + (a.R0 >= 0 ? us * G * a.R0 : 0) : 0;
  }
  const double t = product_term({a.in[0], a.in[1]});
  return t < 0 ? (a.in[1].known ? 0 : -1) : t;
}

double eltwise_term(const term_ask& a) {
  const eltwise_layer_param& e = a.layer->param.layer_param_u.eltwise_param;
  const std::vector<input_dev>& in = a.in;
  double t = 0;
  for (size_t j = 0; j < in.size(); ++j) {
    if (!in[j].known) return -1;
    if (e.op_code == 1) t += std::fabs(double(e.bottom_coeff[std::min<size_t>(j, 7)])) * in[j].dev;
    if (e.op_code == 2) t = std::max(t, in[j].dev);
  }
  if (e.op_code == 0) t = product_term(in);
  return t < 0 ? 0 : t;
}

// The operation of an element-wise or broadcast binary layer.
int binary_op_of(const GraphNode* layer) {
  const layer_param& lp = layer->param;
  return layer->is(QYNET_ELTWISE_BINARY) ? lp.layer_param_u.eltwise_binary_param.binary_op
                                         : lp.layer_param_u.broadcast_binary_param.binary_op;
}

double binary_term(const term_ask& a) {
  const std::vector<input_dev>& in = a.in;
  if (in.size() < 2) return 0;
  if (!in[1].known) return -1;
  switch (binary_op_of(a.layer)) {
    case BINARY_ADD:
    case BINARY_SUB:
      return a.D0 + in[1].dev;
    case BINARY_MAX:
    case BINARY_MIN:
      return std::max(a.D0, in[1].dev);
    case BINARY_MUL: {
      double t = product_term({in[0], in[1]});
      for (int j = 0; j < 2; ++j) {
        const double s = scaled_by_relative_term(a.graph, a.out, in[1 - j], in[j]);
        if (s >= 0 && (t < 0 || s < t)) t = s;
      }
      return t < 0 ? 0 : t;
    }
    case BINARY_DIV:
      return quotient_term(a.graph, a.layer->ins[1], in[0], in[1]);
    default:
      return 0;
  }
}

double const_binary_term(const term_ask& a) {
  const GraphNode* layer = a.layer;
  const const_binary_layer_param& c = layer->param.layer_param_u.const_binary_param;
  const double D0 = a.D0, R0 = a.R0;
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

// A ReLU; a maximum moves by at most the largest deviation, an average by
// at most the average one (weights summing to at most 1).
double unit_gain_term(const term_ask& a) { return a.D0; }

double prelu_term(const term_ask& a) {
  const GraphNode* layer = a.layer;
  const prelu_layer_param& p = layer->param.layer_param_u.prelu_param;
  double G = std::max(1.0, std::fabs(double(p.shared_slope)));
  if (!p.channel_shared) {
    if (layer->ins.size() < 2) return 0;
    const double r = host_range(a.graph, layer->ins[1]);
    if (r < 0) return 0;
    G = std::max(G, r);
  }
  return G * a.D0;
}

double active_term(const term_ask& a) {
  const active_layer_param& p = a.layer->param.layer_param_u.active_param;
  const double D0 = a.D0, R0 = a.R0;
  const double slope = active_slope(p);
  if ((p.active_type == ACTIVE_SIN || p.active_type == ACTIVE_COS) && R0 >= 0) {
    // The chip turns the argument into turns in FP32 first: the angle it
    // takes is off by up to 2^-23 of the argument's size. No sine moves by
    // more than 2.
    return std::min(2.0, slope * D0 + std::ldexp(R0 + D0, -23));
  }
  if (slope >= 0) return slope * D0;
  if (p.active_type == ACTIVE_EXP) {
    // e^(x + d) - e^x = e^x (e^d - 1), e^x at most the output's range.
    const void* ref = reference_for(a.out);
    double R = -1;
    if (ref != nullptr)
      R = float_array_range(ref, a.out->param.data_type, std::max(a.out->get_elem_num(), 0));
    return R >= 0 ? R * std::expm1(D0) : 0;
  }
  if (p.active_type == ACTIVE_SQUARE && R0 >= 0) return 2 * R0 * D0 + D0 * D0;
  if (p.active_type == ACTIVE_RSQRT || p.active_type == ACTIVE_SQRT)
    return root_term(a.graph, a.layer->ins[0], D0, p.active_type == ACTIVE_RSQRT);
  // Rounding to an integer: |round(x~) - round(x)| <= floor(|x~ - x|) + 1,
  // and nothing where the input carries nothing.
  if (p.active_type == ACTIVE_ROUND) return D0 > 0 ? std::floor(D0) + 1 : 0;
  return 0;
}

double interp_term(const term_ask& a) { return convex_resize(a.layer) ? a.D0 : 0; }

// A running sum: each output adds up to the axis' length of its input's
// elements, each within D of its reference.
double cumsum_term(const term_ask& a) {
  const GraphEdge* in = a.layer->ins.empty() ? nullptr : a.layer->ins[0];
  if (in == nullptr) return 0;
  const int dims = in->param.dims;
  int axis = a.layer->param.layer_param_u.cumsum_param.dim;
  if (axis < 0) axis += dims;
  if (axis < 0 || axis >= dims || axis >= MAX_SHAPE_DIMS) return 0;
  return std::max(in->param.shape[axis], 1) * a.D0;
}

double reduce_kind_term(const term_ask& a) { return reduce_term(a.layer, a.D0); }

double dequant_term(const term_ask& a) { return dequant_input_term(a.graph, a.layer); }

// Kinds whose output moves by at most its inputs' deviations (and the
// roundings of its operands), element by element: copies, sums and
// differences, maxima, ReLU, pooling, a constant operand.
bool always(const GraphNode*) { return true; }
bool sum_or_extreme(int op) {
  return op == BINARY_ADD || op == BINARY_SUB || op == BINARY_MAX || op == BINARY_MIN;
}
bool binary_sum_or_extreme(const GraphNode* layer) { return sum_or_extreme(binary_op_of(layer)); }
bool const_binary_sum_or_extreme(const GraphNode* layer) {
  return sum_or_extreme(layer->param.layer_param_u.const_binary_param.binary_op);
}

// One row per kind with a model: its term, whether it reads its inputs'
// deviations (a dequantisation reads the codes kept of its input instead),
// and where it carries its inputs' deviation at unit gain (null: never).
// A kind without a row passes nothing on: its bound stays its own
// arithmetic's (fail safe).
struct term_row {
  layer_type kind;
  double (*term)(const term_ask&);
  bool (*unit_gain)(const GraphNode*);
  bool reads_input_deviation;
};
constexpr term_row kTermRows[] = {
    // Elements moved or copied.
    {QYNET_RESHAPE, movement_term, always, true},
    {QYNET_FLATTEN, movement_term, always, true},
    {QYNET_PERMUTE, movement_term, always, true},
    {QYNET_TRANSPOSE, movement_term, always, true},
    {QYNET_CONCAT, movement_term, always, true},
    {QYNET_SLICE, movement_term, always, true},
    {QYNET_SPLIT, movement_term, always, true},
    {QYNET_SPLIT_TF, movement_term, always, true},
    {QYNET_STRIDESLICE, movement_term, always, true},
    {QYNET_AXES_SLICE, movement_term, always, true},
    {QYNET_CROP, movement_term, always, true},
    {QYNET_SIMPLE_CROP, movement_term, always, true},
    {QYNET_PAD, movement_term, always, true},
    {QYNET_PAD3D, movement_term, always, true},
    {QYNET_UPSAMPLE, movement_term, always, true},
    {QYNET_TILE, movement_term, always, true},
    {QYNET_EXPAND, movement_term, always, true},
    {QYNET_EXPAND_DIM, movement_term, always, true},
    {QYNET_SQUEEZE_DIM, movement_term, always, true},
    {QYNET_SHUFFLECHANNEL, movement_term, always, true},
    {QYNET_REORG, movement_term, always, true},
    {QYNET_DEPTH2SPACE, movement_term, always, true},
    {QYNET_BATCH2SPACE, movement_term, always, true},
    {QYNET_SPACE2BATCH, movement_term, always, true},
    {QYNET_REVERSE, movement_term, always, true},
    {QYNET_IDENTITY, movement_term, always, true},
    {QYNET_DROPOUT, movement_term, always, true},
    {QYNET_OUTPUT, movement_term, always, true},
    {QYNET_DTYPE_CONVERT, movement_term, always, true},
    {QYNET_BROADCAST_LIKE, movement_term, always, true},
    {QYNET_INTERLEAVE, movement_term, always, true},
    {QYNET_CHSHIFT, movement_term, always, true},
    {QYNET_TEMPORAL_SHIFT, movement_term, always, true},
    {QYNET_MASKED_SELECT, picked_term, always, true},
    {QYNET_INDEX_SELECT, picked_term, always, true},
    // The data input's elements where the mask keeps them, the constant
    // elsewhere (a mask that differs from the framework's still fails).
    {QYNET_MASKED_FILL, picked_term, always, true},
    // Extremes and order statistics along an axis: values of the input.
    {QYNET_ARG, order_values_term, always, true},
    {QYNET_TOPK, order_values_term, always, true},
    {QYNET_SORT_PER_DIM, order_values_term, always, true},
    {QYNET_CPU, host_term, host_unit_gain, true},
    // Weighted sums.
    {QYNET_CONV, weighted_term, nullptr, true},
    {QYNET_FC, weighted_term, nullptr, true},
    {QYNET_DECONV, weighted_term, nullptr, true},
    {QYNET_CONV3D, weighted_term, nullptr, true},
    {QYNET_DECONV3D, weighted_term, nullptr, true},
    {QYNET_CONV3D_ADD, weighted_term, nullptr, true},
    {QYNET_BATCH_MATMUL, batch_matmul_term, nullptr, true},
    // Affine and normalising steps.
    {QYNET_BATCHNORM, batchnorm_term, nullptr, true},
    {QYNET_GROUP_NORM, group_norm_kind_term, nullptr, true},
    {QYNET_SCALE, scale_term, nullptr, true},
    // Element-wise arithmetic.
    {QYNET_ELTWISE, eltwise_term, nullptr, true},
    {QYNET_ELTWISE_BINARY, binary_term, binary_sum_or_extreme, true},
    {QYNET_BROADCAST_BINARY, binary_term, binary_sum_or_extreme, true},
    {QYNET_CONST_BINARY, const_binary_term, const_binary_sum_or_extreme, true},
    {QYNET_RELU, unit_gain_term, always, true},
    {QYNET_PRELU, prelu_term, nullptr, true},
    {QYNET_ACTIVE, active_term, nullptr, true},
    // Windows and reductions.
    {QYNET_POOL, unit_gain_term, always, true},
    {QYNET_POOLTF, unit_gain_term, always, true},
    {QYNET_POOL3D, unit_gain_term, always, true},
    {QYNET_ADAPTIVEPOOLING, unit_gain_term, always, true},
    {QYNET_INTERP, interp_term, convex_resize, true},
    {QYNET_REDUCE, reduce_kind_term, nullptr, true},
    {QYNET_REDUCE_FULL, reduce_kind_term, nullptr, true},
    {QYNET_CUMSUM, cumsum_term, nullptr, true},
    // Integer codes to float.
    {QYNET_DEQUANT_FP32, dequant_term, nullptr, false},
};

const term_row* term_row_of(layer_type kind) {
  for (const term_row& r : kTermRows)
    if (r.kind == kind) return &r;
  return nullptr;
}

bool is_movement_kind(layer_type t) {
  const term_row* r = term_row_of(t);
  return r != nullptr && r->term == movement_term;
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
  const term_row* row = term_row_of(layer->get_type());
  if (row != nullptr && !row->reads_input_deviation)
    return row->term(term_ask{graph, layer, out, in, 0, -1});
  if (in.empty() || !in[0].known) return -1;
  const layer_param& lp = layer->param;
  // A fused scale or batch norm has no model; a fused ReLU (slope 1) and a
  // result added from another input (its deviation added) do.
  if (lp.if_scale || lp.if_scale_bias || lp.if_batchnorm || lp.if_mulshift) return 0;
  if (row == nullptr) return 0;
  return row->term(term_ask{graph, layer, out, in, in[0].dev, in[0].range});
}

// A nearest or bilinear resize in PyTorch's conventions (the front end's
// codes 5 and 4): each result weighs its inputs by non-negative weights
// summing to 1, so it moves by at most their largest deviation.
bool convex_resize(const GraphNode* layer) {
  const int code = layer->param.layer_param_u.interp_param.platform_sp;
  return layer->is(QYNET_INTERP) && (code == 4 || code == 5);
}

bool carries_at_unit_gain(const GraphNode* layer) {
  const term_row* r = term_row_of(layer->get_type());
  return r != nullptr && r->unit_gain != nullptr && r->unit_gain(layer);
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

// The share of its output's range a lowered layer norm's term may take. A
// result scaled by 1.01 moves its largest element by 1 % of the range,
// where the FP16 rule of the kind allows 0.3 %: with the term at most
// 0.5 % that spoil is still refused. Capping can only refuse more.
constexpr double kLayerNormTermCap = 0.005;

// The elements a tensor holds: a view rounded up past them holds its
// source's count.
int64_t held_elements(const GraphEdge* e) {
  return e->param.reshape_elem_num > 0 ? e->param.reshape_elem_num : e->get_elem_num();
}

// The edge before any exact conversions (the modes put FP16/FP32 ones
// between the steps of a lowered norm) and reshapes, axes put in or taken
// out (the optimiser puts them between the steps of a norm over one
// element, whose rows it lays along another axis, rounded up past the
// elements): each keeps every element and its order.
const GraphEdge* before_conversions(const GraphEdge* e) {
  for (int hops = 0; e != nullptr && hops < 6; ++hops) {
    const GraphNode* c = producer_of(e);
    if (c == nullptr || c->ins.size() != 1 || c->outs.size() != 1 ||
        !is_float_type(c->ins[0]->param.data_type))
      break;
    const bool conversion =
        c->is(QYNET_DTYPE_CONVERT) && c->ins[0]->get_elem_num() == e->get_elem_num();
    const bool reshape = (c->is(QYNET_RESHAPE) || c->is(QYNET_EXPAND_DIM) ||
                          c->is(QYNET_SQUEEZE_DIM)) &&
                         c->ins[0]->param.data_type == e->param.data_type &&
                         held_elements(c->ins[0]) == held_elements(e);
    if (!conversion && !reshape) break;
    e = c->ins[0];
  }
  return e;
}

// The other operand of a binary `layer` with one constant operand (kept in
// *constant); null where neither or both are constants.
const GraphEdge* non_constant_operand(const GraphNode* layer, const GraphEdge** constant) {
  if (layer->ins.size() != 2 || layer->outs.size() != 1) return nullptr;
  for (int k = 0; k < 2; ++k)
    if (is_constant_input(layer->ins[k]) && !is_constant_input(layer->ins[1 - k])) {
      *constant = layer->ins[k];
      return layer->ins[1 - k];
    }
  return nullptr;
}

// A CONST_BINARY `op` with its constant on the right and no fused step.
bool plain_const_binary(const GraphNode* l, int op) {
  return l != nullptr && l->is(QYNET_CONST_BINARY) && l->ins.size() == 1 && l->outs.size() == 1 &&
         l->param.layer_param_u.const_binary_param.binary_op == op &&
         l->param.layer_param_u.const_binary_param.inversed == 0 && l->param.if_relu == 0 &&
         l->param.result_add == 0 && l->param.if_scale == 0 && l->param.if_scale_bias == 0 &&
         l->param.if_batchnorm == 0 && l->param.if_mulshift == 0;
}

bool plain_binary(const GraphNode* l, int op) {
  return l != nullptr && (l->is(QYNET_BROADCAST_BINARY) || l->is(QYNET_ELTWISE_BINARY)) &&
         binary_op_of(l) == op && l->param.if_relu == 0 && l->param.result_add == 0 &&
         l->param.if_scale == 0 && l->param.if_scale_bias == 0 && l->param.if_batchnorm == 0 &&
         l->param.if_mulshift == 0;
}

}  // namespace

// The first k values of a constant whose view runs past its block: a 1-D
// norm's weight folded into rows rounded up past its length keeps only its
// own values in global memory, and the lanes past them make no element of
// the result. Null where the block holds fewer.
const void* held_prefix(NetGraph* graph, const GraphEdge* t, int64_t k, DATA_TYPE_T* dtype,
                        int64_t* n) {
  *dtype = t->param.data_type;
  qycompiler_mem_info* mem = graph->get_tensor_global_mem(t->get_id());
  const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(k, 0)) * elem_size(*dtype);
  if (t->param.host_mem.raw_data() != nullptr || mem == nullptr || bytes == 0 ||
      mem->size < bytes || t->get_elem_num() <= k || t->param.st_by_concatway_flag == 1)
    return nullptr;
  *n = k;
  return QYFunc::instance()->get_global_memaddr(*mem);
}

bool row_coefficients(NetGraph* graph, const GraphEdge* c, double none, int64_t k,
                      std::vector<double>* out, DATA_TYPE_T* type) {
  // Without a tensor: the number a constant step holds, or the identity.
  out->assign(static_cast<size_t>(k), none);
  *type = DTYPE_FP32;
  if (c == nullptr) return true;
  int64_t cn;
  const void* cv = constant_values(graph, c, type, &cn);
  if (cv == nullptr) cv = held_prefix(graph, c, k, type, &cn);
  if (cv == nullptr || !is_float_type(*type) || (cn != k && cn != 1)) return false;
  for (int64_t i = 0; i < k; ++i) (*out)[i] = element_at(cv, *type, cn == 1 ? 0 : i);
  return true;
}

lowered_norm lowered_norm_at(NetGraph* graph, const GraphEdge* t) {
  lowered_norm ln;
  const GraphEdge* e = before_conversions(t);
  const GraphNode* p = producer_of(e);
  // The affine step `op` by a constant tensor (*c) or number (*v), if p is
  // one: its layer, and p moves to the step before it.
  auto peel = [&](int op, const GraphEdge** c, double* v) -> const GraphNode* {
    const GraphNode* step = p;
    const GraphEdge* before = nullptr;
    if (plain_binary(p, op))
      before = non_constant_operand(p, c);
    else if (plain_const_binary(p, op))
      before = p->ins[0], *v = p->param.layer_param_u.const_binary_param.b_value;
    if (before == nullptr) return nullptr;
    p = producer_of(before_conversions(before));
    return step;
  };
  ln.shifted = peel(BINARY_ADD, &ln.bias, &ln.b_one);   // the bias add
  ln.scaled = peel(BINARY_MUL, &ln.weight, &ln.g_one);  // the product by g
  if (!plain_binary(p, BINARY_MUL) || p->ins.size() != 2 || is_constant_input(p->ins[0]) ||
      is_constant_input(p->ins[1]))
    return ln;
  ln.product = p;
  for (int k = 0; k < 2; ++k) {
    const GraphNode* a = producer_of(before_conversions(p->ins[k]));
    const GraphNode* b = producer_of(before_conversions(p->ins[1 - k]));
    if (plain_binary(a, BINARY_SUB) && b != nullptr && b->is(QYNET_ACTIVE) &&
        b->param.layer_param_u.active_param.active_type == ACTIVE_RSQRT) {
      ln.sub = a;
      ln.root = b;
      ln.r_in = p->ins[1 - k];
    }
  }
  if (ln.sub == nullptr || ln.sub->ins.size() != 2 || ln.root->outs.empty()) return ln;
  const GraphEdge* x = before_conversions(ln.sub->ins[0]);
  const GraphNode* mean = producer_of(before_conversions(ln.sub->ins[1]));
  const bool full = mean != nullptr && mean->is(QYNET_REDUCE_FULL);
  if (mean == nullptr || (!full && !mean->is(QYNET_REDUCE)) || mean->ins.empty() ||
      mean->outs.size() != 1 || reduce_term(mean, 1) != 1 ||
      (full ? mean->param.layer_param_u.reduce_full_param.reduce_method
            : mean->param.layer_param_u.reduce_param.reduce_method) != REDUCE_MEAN ||
      before_conversions(mean->ins[0]) != x)
    return ln;
  // Rows of k elements, the reduced axes the last ones (of the mean's
  // input: x may be a view rounded up past them).
  int xd[8], md[8];
  const int nx = graph->get_tensor_dim_dyn(mean->ins[0]->get_id(), xd, -1);
  const int nm = graph->get_tensor_dim_dyn(mean->outs[0]->get_id(), md, -1);
  if (nx < 1 || nx > 8 || nm != nx) return ln;
  int64_t k = 1;
  int axis = nx;
  while (axis > 0 && md[axis - 1] == 1) k *= std::max(xd[--axis], 0);
  for (int i = 0; i < axis; ++i)
    if (md[i] != xd[i]) return ln;
  const int64_t n = std::max<int64_t>(mean->ins[0]->get_elem_num(), 0);
  if (n != held_elements(x)) return ln;
  if (k <= 0 || n == 0 || n % k != 0 || reduction_length(mean) != k) return ln;
  // eps as the chip adds it before the root (without it s would be
  // smaller and the term larger: no term then).
  const GraphNode* add =
      ln.root->ins.empty() ? nullptr : producer_of(before_conversions(ln.root->ins[0]));
  if (add == nullptr || !add->is(QYNET_CONST_BINARY) || add->outs.size() != 1 ||
      add->ins.size() != 1 || add->param.layer_param_u.const_binary_param.binary_op != BINARY_ADD ||
      !(add->param.layer_param_u.const_binary_param.b_value >= 0))
    return ln;
  // The variance: the mean of the centred values' squares, where the chain
  // has that form.
  const GraphNode* var = producer_of(before_conversions(add->ins[0]));
  const GraphNode* square =
      var != nullptr && !var->ins.empty() ? producer_of(before_conversions(var->ins[0])) : nullptr;
  if (var != nullptr && var->is(mean->get_type()) && var->ins.size() == 1 &&
      reduction_length(var) == k && square != nullptr && square->is(QYNET_ACTIVE) &&
      square->param.layer_param_u.active_param.active_type == ACTIVE_SQUARE &&
      square->ins.size() == 1 && producer_of(before_conversions(square->ins[0])) == ln.sub) {
    ln.var = var;
    ln.square = square;
  }
  ln.x = x;
  ln.read = ln.sub->ins[0];
  ln.mean = mean;
  ln.add = add;
  ln.eps = add->param.layer_param_u.const_binary_param.b_value;
  ln.k = k;
  ln.n = n;
  ln.ok = true;
  return ln;
}

namespace {

// The term of a lowered layer norm ending at `t`: the chip's input x off
// its reference by at most D moves y by at most |g| (2 + |z|) D / (s - D)
// per row (as for a group norm above), s of that row. The steps between
// carry only per-tensor deviations, whose largest row error meets the
// smallest row's s (an outlier feature of a text encoder's residual
// stream). The largest over the rows from x's reference, plus the 16-bit
// roundings of the centred values, the two products and the coefficients;
// < 0 where t is no such end.
double lowered_layer_norm_term(NetGraph* graph, const GraphEdge* t, int depth) {
  const lowered_norm ln = lowered_norm_at(graph, t);
  if (!ln.ok) return -1;
  const GraphEdge* x = ln.x;
  const GraphNode *mean = ln.mean, *sub = ln.sub, *add = ln.add, *root = ln.root, *p = ln.product,
                  *scaled = ln.scaled, *shifted = ln.shifted;
  const GraphEdge *weight = ln.weight, *bias = ln.bias, *r_in = ln.r_in;
  const double g_one = ln.g_one, b_one = ln.b_one, eps = ln.eps;
  const int64_t k = ln.k, n = ln.n;
  const DATA_TYPE_T rt = x->param.data_type;
  const void* ref = reference_for(x);
  if (ref == nullptr && producer_of(x) == nullptr && check_inputs() != nullptr) {
    auto it = check_inputs()->find(x->name);
    if (it != check_inputs()->end()) ref = it->second;
  }
  input_dev dx = input_dev_of(graph, x, depth);
  if (ref == nullptr || !dx.known || !is_float_type(rt)) return -1;
  // The reference may be the framework's values rounded to x's type.
  const double ur = mode_roundoff(rt) / (1 - mode_roundoff(rt));
  const double R = std::max(dx.range, float_array_range(ref, rt, n));
  const double D = dx.dev + mode_roundoff(x->param.data_type) * R;
  // g and b per element of a row, as the framework read them (1 and 0
  // without).
  DATA_TYPE_T ct;
  auto coefficients = [&](const GraphEdge* c, double none, std::vector<double>* out) {
    return row_coefficients(graph, c, none, k, out, &ct);
  };
  std::vector<double> g, b;
  if (!coefficients(weight, g_one, &g) || !coefficients(bias, b_one, &b)) return -1;
  double G = 0, B = 0;
  for (int64_t i = 0; i < k; ++i)
    G = std::max(G, std::fabs(g[i])), B = std::max(B, std::fabs(b[i]));
  // The steps' own roundings, relative to z: the centred value, var + eps
  // (r moves by half of it), the root (the rule of its kind), r as the
  // product reads it, the product, the product by g and g in the chip's
  // type; the mean's moves every centred value by u |m|.
  auto u_of = [](const GraphNode* l) {
    return l == nullptr || l->outs.empty() ? 0.0 : mode_roundoff(l->outs[0]->param.data_type);
  };
  const result_cmp_bound rb = tensor_result_cmp_bound(graph, root->outs[0]->get_id(), DTYPE_FP32);
  const double u_scaled = scaled == nullptr   ? 0
                          : weight != nullptr ? mode_roundoff(weight->param.data_type)
                                              : mode_roundoff(scaled->ins[0]->param.data_type);
  const double u_own = u_of(sub) + u_of(add) + rb.atol + rb.rtol +
                       mode_roundoff(r_in->param.data_type) + u_of(p) + u_of(scaled) + u_scaled;
  // The mean of a row off by its rounding (the chip's and the framework's
  // FP32 sums alike, 4u sqrt(k) each) moves every centred value: with
  // var near 0 that is all the norm has (a norm over one feature, where
  // 1 / sqrt(eps) multiplies it by 316).
  const double u_mean = u_of(mean) + 8 * std::ldexp(1.0, -24) * std::sqrt(static_cast<double>(k));
  const double u_b = shifted == nullptr ? 0
                     : bias != nullptr  ? mode_roundoff(bias->param.data_type)
                                        : mode_roundoff(shifted->ins[0]->param.data_type);
  double term = 0, range = 0;
  std::vector<double> v(static_cast<size_t>(k));
  for (int64_t row = 0; row < n / k; ++row) {
    elements_at(ref, rt, row * k, k, v.data());
    double m = 0, var = 0, e_sq = 0, dmax = 0;
    for (double a : v) m += a;
    m /= static_cast<double>(k);
    for (double a : v) {
      var += (a - m) * (a - m);
      e_sq += (ur * std::fabs(a)) * (ur * std::fabs(a));
      dmax = std::max(dmax, std::fabs(a - m));
    }
    const double sd = std::sqrt(var / static_cast<double>(k) + eps);
    for (int64_t i = 0; i < k; ++i)
      range = std::max(range, std::fabs(g[i] * (v[i] - m) / sd + b[i]));
    // The framework's s and |z| from the (rounded) reference: its values
    // within ur |a| of it move s by at most their rms, a centred value by
    // twice their largest.
    const double e = std::sqrt(e_sq / static_cast<double>(k)), emax = ur * R;
    const double s = sd - e;
    if (!(s > D)) return -1;
    const double z = (dmax + 2 * emax) / s, q = D / (s - D);
    term = std::max(term, G * ((2 + z) * q + u_own * (z + (2 + z) * q) +
                               u_mean * (std::fabs(m) + D + emax) / (s - D)));
  }
  // Capped at a share of the norm's own output range (a 16-bit result the
  // modes widen has no reference of its own); outside the modes as the
  // other unreferenced steps.
  const bool in_mode = mode_roundoff(DTYPE_FP16) > 0 || mode_roundoff(DTYPE_BFP16) > 0;
  return std::min(term + u_b * B, (in_mode ? kLayerNormTermCap : kObservedTermCap) *
                                      std::max(range, reference_range(t)));
}

}  // namespace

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
  g_observed_input_range = 0;
  double term = inherited_of(graph, p, t, 8);
  g_unit_gain_only = false;
  g_gain_judged = nullptr;
  if (g_through_observed && term > 0) {
    const double R = reference_range(t);
    term = std::min(term, kObservedTermCap * (R > 0 ? R : g_observed_input_range));
  }
  const double ln = lowered_layer_norm_term(graph, t, 8);
  if (ln > 0) term = std::max(term, ln);
  return term > 0 && std::isfinite(term) ? term : 0;
}

void forget_deviations(const NetGraph* keep_static_of) {
  // What the static check measured of this graph stays: a dynamic run reads
  // those tensors as the chip left them, with their deviation.
  for (auto it = g_measured.begin(); it != g_measured.end();) {
    if (it->first.first == keep_static_of && keep_static_of != nullptr && !it->second.dynamic)
      ++it;
    else
      it = g_measured.erase(it);
  }
  g_observed.clear();
  g_weight_gain.clear();
  g_host_range.clear();
  g_group_norm_stats.clear();
}

void dynamic_record_deviation(NetGraph* graph, int tensor_id, double deviation, double range) {
  if (graph == nullptr || g_dynamic_refs == nullptr || tensor_id < 0 ||
      static_cast<size_t>(tensor_id) >= g_dynamic_ref_count || !(deviation >= 0))
    return;
  double* slot = measured_slot(graph, tensor_id, g_dynamic_refs[tensor_id], range);
  *slot = std::max(*slot, deviation);
  g_measured[{graph, tensor_id}].dynamic = true;
}

}  // namespace qycompiler
