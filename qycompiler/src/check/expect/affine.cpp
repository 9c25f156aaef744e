// The expectation of a 16-bit batch norm or scale.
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

#include "check/expect/expect.h"
#include "check/narrow_engine.h"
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

}  // namespace

narrow_expectation expect_affine(const expect_ask& a) {
  return on_chip_input(a, local_narrow_affine, narrow_affine_on_chip_input);
}

}  // namespace qycompiler
