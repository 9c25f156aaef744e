// The expectation of a single-precision activation of a widened 16-bit
// result.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/expect/expect.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/graph/graph_dtype.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "result_cmp_rule.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

// ---- Single-precision activations of widened 16-bit results.
//
// The layer data-type modes leave the activations (kActiveModels below) in
// FP32, after an exact widening of the 16-bit result they read. That input carries the 16-bit
// layer's deviation, about 1 % of the range in BF16, which no slope term can pass on without
// letting a result scaled by 1.01 pass too. On the chip's own (widened) input the activation has
// only its own arithmetic's error, the FP32 rule of its kind; the reference is judged against it
// within the input's deviation element by element at the function's largest slope.
struct narrow_active {
  bool ok = false;
  const GraphEdge* in = nullptr;  // the FP32 widening the activation reads
  const void* in_ref = nullptr;   // its reference, or its 16-bit source's
  DATA_TYPE_T ref_type = DTYPE_UNKNOWN;
  active_layer_param a{};
  double slope = 0;  // the largest slope over the line; < 0 for a monotone_active one
  double rtol = 0, atol = 0;  // the kind's own rule
  double kernel_floor = 0;    // the chip's sequence's absolute error near 0
  double u_ref = 0, sub_ref = 0;  // the input reference's rounding (relative, absolute)
  std::shared_ptr<std::vector<uint8_t>> moved_ref;  // in_ref's storage where the model made it
};

// The activations the model holds, in double, as the layer computes them
// (coeffs as the front ends set them); `monotone`: a pole or an unbounded
// slope, but rising or falling over the whole domain, so the framework's
// value lies between the function's values at the ends of its input's
// interval, which no one slope would bound.
struct active_model {
  int type;
  double (*value)(const active_layer_param& a, double x);
  bool monotone;
};
double softplus_value(const active_layer_param& a, double x) {
  // coeffs: beta, threshold; above the threshold the input itself.
  const double beta = a.coeffs[0];
  return beta * x > double(a.coeffs[1]) ? x : std::log1p(std::exp(beta * x)) / beta;
}
double mish_value(const active_layer_param&, double x) {
  return x * std::tanh(std::log1p(std::exp(x)));
}
constexpr active_model kActiveModels[] = {
    {ACTIVE_ABSVAL, [](const active_layer_param&, double x) { return std::fabs(x); }, false},
    {ACTIVE_LN, [](const active_layer_param&, double x) { return std::log(x); }, true},
    {ACTIVE_SQRT, [](const active_layer_param&, double x) { return std::sqrt(x); }, true},
    {ACTIVE_RSQRT, [](const active_layer_param&, double x) { return 1 / std::sqrt(x); }, true},
    {ACTIVE_EXP, [](const active_layer_param&, double x) { return std::exp(x); }, true},
    {ACTIVE_SIGMOID, [](const active_layer_param&, double x) { return 1 / (1 + std::exp(-x)); },
     false},
    {ACTIVE_SILU, [](const active_layer_param&, double x) { return x / (1 + std::exp(-x)); },
     false},
    {ACTIVE_TANH, [](const active_layer_param&, double x) { return std::tanh(x); }, false},
    {ACTIVE_HSWISH,
     [](const active_layer_param&, double x) {
       return x * std::min(std::max(x + 3, 0.0), 6.0) / 6;
     },
     false},
    {ACTIVE_HSIGMOID,  // coeffs[1] the slope, coeffs[0] the offset
     [](const active_layer_param& a, double x) {
       return std::min(std::max(double(a.coeffs[1]) * x + double(a.coeffs[0]), 0.0), 1.0);
     },
     false},
    {ACTIVE_GELU,  // the erf form, as the layer computes it
     [](const active_layer_param&, double x) {
       return 0.5 * x * (1 + std::erf(x * std::sqrt(0.5)));
     },
     false},
    {ACTIVE_ERF, [](const active_layer_param&, double x) { return std::erf(x); }, false},
    {ACTIVE_SIN, [](const active_layer_param&, double x) { return std::sin(x); }, false},
    {ACTIVE_COS, [](const active_layer_param&, double x) { return std::cos(x); }, false},
    {ACTIVE_SOFT_PLUS, softplus_value, false},
    {ACTIVE_SOFT_SIGN, [](const active_layer_param&, double x) { return x / (1 + std::fabs(x)); },
     false},
    {ACTIVE_LOG_SIGMOID,
     [](const active_layer_param&, double x) { return -std::log1p(std::exp(-x)); }, false},
    {ACTIVE_MISH, mish_value, false},
    {ACTIVE_ELU,  // coeffs[0] alpha
     [](const active_layer_param& a, double x) {
       return x >= 0 ? x : double(a.coeffs[0]) * std::expm1(x);
     },
     false},
    {ACTIVE_LEAKY_RELU,  // coeffs[0] the negative slope
     [](const active_layer_param& a, double x) { return x >= 0 ? x : double(a.coeffs[0]) * x; },
     false},
    // Steps, exact on the chip's input: rising, so the framework's value is
    // that of one end of its input's interval or between (either side of a
    // step its interval reaches).
    {ACTIVE_CEIL, [](const active_layer_param&, double x) { return std::ceil(x); }, true},
    {ACTIVE_FLOOR, [](const active_layer_param&, double x) { return std::floor(x); }, true},
    {ACTIVE_SIGN,
     [](const active_layer_param&, double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }, true},
};

const active_model* active_model_of(const active_layer_param& a) {
  for (const active_model& m : kActiveModels)
    if (m.type == a.active_type) return &m;
  return nullptr;
}

bool monotone_active(const active_layer_param& a) {
  const active_model* m = active_model_of(a);
  return m != nullptr && m->monotone;
}

// The activation in double; NaN for a kind the model does not hold.
double active_value(const active_layer_param& a, double x) {
  const active_model* m = active_model_of(a);
  return m != nullptr ? m->value(a, x) : std::nan("");
}

// The parts of the model its inputs give: the function, its slope and the
// kind's rule; ok false where the model does not hold the kind.
bool set_active_model(NetGraph* graph, const GraphNode* layer, int tensor_id, DATA_TYPE_T dtype,
                      narrow_active* m) {
  m->a = layer->param.layer_param_u.active_param;
  m->slope = active_slope(m->a);
  if ((m->slope < 0 && !monotone_active(m->a)) || std::isnan(active_value(m->a, 0.5)))
    return false;
  const result_cmp_bound b = tensor_result_cmp_bound(graph, tensor_id, dtype);
  m->rtol = b.rtol;
  m->atol = b.atol;
  m->kernel_floor = active_kernel_floor(m->a);
  const double u = mode_roundoff(m->ref_type);
  m->u_ref = u / (1 - u);
  m->sub_ref = narrow_subnormal_rounding(m->ref_type);
  return true;
}

// An FP32 activation of an unnamed FP32 piece (a strided slice, a split's
// output) of a widened 16-bit result: DETR's sine position embedding takes
// the sine of every other column of a widened FP16 product. The piece
// carries the widening's rounding element by element, and its reference is
// the 16-bit result's at the elements it copied (made for the model, which
// holds it).
narrow_active copied_piece_activation(NetGraph* graph, const GraphNode* layer, int tensor_id,
                                      DATA_TYPE_T dtype) {
  narrow_active m;
  const GraphEdge* piece = layer->ins[0];
  if (!plain_fp32_result(layer, tensor_id, dtype) || piece->param.data_type != DTYPE_FP32 ||
      reference_for(piece) != nullptr || piece->get_elem_num() != layer->outs[0]->get_elem_num())
    return m;
  const GraphEdge* from = nullptr;
  const std::vector<int64_t> index = copied_input_elements(graph, piece, &from);
  const GraphNode* w = producer_of(from);
  if (from == nullptr || w == nullptr || !w->is(QYNET_DTYPE_CONVERT) || w->ins.size() != 1 ||
      mode_roundoff(w->ins[0]->param.data_type) <= 0)
    return m;
  const void* r = narrow_input_reference(from, &m.ref_type);
  if (r == nullptr) return m;
  const size_t size = static_cast<size_t>(elem_size(m.ref_type));
  const int64_t from_all = from->get_elem_num();
  auto moved = std::make_shared<std::vector<uint8_t>>(index.size() * size);
  for (size_t i = 0; i < index.size(); ++i) {
    if (index[i] < 0 || index[i] >= from_all) return m;
    std::memcpy(moved->data() + i * size, static_cast<const uint8_t*>(r) + index[i] * size, size);
  }
  if (!set_active_model(graph, layer, tensor_id, dtype, &m)) return m;
  m.in = piece;
  m.moved_ref = moved;
  m.in_ref = moved->data();
  m.ok = true;
  return m;
}

narrow_active narrow_active_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_active m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_ACTIVE) || layer->ins.size() != 1) return m;
  const GraphEdge* in = narrow_carrying_input(layer, tensor_id, dtype);
  if (in == nullptr) return copied_piece_activation(graph, layer, tensor_id, dtype);
  m.in_ref = narrow_input_reference(in, &m.ref_type);
  if (!set_active_model(graph, layer, tensor_id, dtype, &m)) return m;
  m.in = in;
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
  *err = m.atol * R + m.rtol * std::fabs(y) + std::ldexp(1.0, -24) * std::fabs(y + spoil) +
         m.kernel_floor;
  // A sine's or cosine's argument is turned into turns in FP32 first: the
  // angle is off by up to 2^-23 of the argument, and no sine moves by more
  // than 2.
  if (m.a.active_type == ACTIVE_SIN || m.a.active_type == ACTIVE_COS)
    *err += std::min(2.0, std::ldexp(std::fabs(x), -23));
  // The framework read the 16-bit result's reference before its rounding
  // (within u_ref of it) and computed the function within the same rule.
  if (ref_err != nullptr && has_ref) {
    const double e = m.u_ref * std::fabs(r) + m.sub_ref;
    double moved = m.slope * (std::fabs(x - r) + e);
    if (m.slope < 0) {
      // A root is continuous at 0, and a framework input below it gives a
      // NaN reference, which the NaN rule judges.
      const double lo = m.a.active_type == ACTIVE_SQRT ? std::max(r - e, 0.0) : r - e;
      moved = std::max(std::fabs(y - active_value(m.a, lo)), std::fabs(y - active_value(m.a, r + e)));
      // An interval reaching the pole bounds nothing: the kind's own rule.
      if (!std::isfinite(moved)) return false;
    }
    *ref_err = moved + m.atol * R + m.rtol * std::fabs(ref_v) +
               std::ldexp(1.0, -24) * std::fabs(y + spoil) + m.kernel_floor;
  }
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
  if (!m.ok) return {};
  // A 1-D result folded into a view rounded up past its `all` elements (run
  // alone) holds them as the view's prefix, and its input, of the view's
  // shape, holds what they read at the same places.
  const int64_t n_in = m.in->get_elem_num();
  if (n_in != all && (graph->get_tensor_param(tensor_id).reshape_elem_num != all ||
                      n_in != graph->get_tensor_by_id(tensor_id)->get_elem_num()))
    return {};
  std::vector<double> x = global_input_values(graph, m.in, tensor_id, n_in);
  if (x.empty()) return {};
  x.resize(static_cast<size_t>(all));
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
  // A view rounded up past the tensor's elements (E > 0) holds them as a
  // prefix; the positions after them are no element and are not read.
  const int64_t E = graph->get_tensor_param(tensor_id).reshape_elem_num;
  const int64_t all = E > 0 ? std::min<int64_t>(E, static_cast<int64_t>(s.N) * s.C * s.H * s.W)
                            : static_cast<int64_t>(s.N) * s.C * s.H * s.W;
  // Its input holds at least those elements in the same places.
  if (E > 0 && m.in->get_elem_num() < all) return {};
  std::vector<float> y(len, 0.0f);
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      if (whole_index(s, n, k) >= all) continue;
      const size_t i = static_cast<size_t>(o0 + k);
      y[i] = static_cast<float>(active_value(m.a, v[i]));
    }
  }
  const double R = active_rule_range(graph, tensor_id, own_ref, dtype, all, y);
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (m.in_ref != nullptr) e.ref_err.assign(len, 0.0);
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t whole = whole_index(s, n, k);
      if (whole >= all) continue;
      const size_t i = static_cast<size_t>(o0 + k);
      const double r = m.in_ref != nullptr ? element_at(m.in_ref, m.ref_type, whole) : 0.0;
      if (!narrow_active_element(m, v[i], r, m.in_ref != nullptr, whole, ref, own_ref, dtype, R,
                                 &e.exp[i], &e.err[i], e.ref_err.empty() ? nullptr : &e.ref_err[i]))
        return {};
    }
  }
  return e;
}

}  // namespace

narrow_expectation expect_active(const expect_ask& a) {
  // A 16-bit square is judged as the product of its input with itself.
  const GraphNode* layer = producer_of(a.graph, a.tensor_id);
  if (layer != nullptr && layer->param.layer_param_u.active_param.active_type == ACTIVE_SQUARE &&
      a.graph->get_tensor_param(a.tensor_id).data_type != DTYPE_FP32)
    return expect_binary(a);
  return on_chip_input(a, local_narrow_active, narrow_active_on_chip_input);
}

}  // namespace qycompiler
