// The expectation of a single-precision group or instance norm of a widened
// 16-bit result.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "check/expect/expect.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "result_cmp_rule.h"

namespace qycompiler {

namespace {

// The layer data-type modes leave a group norm (an instance norm is one of
// one channel per group) in FP32, after an exact widening of the 16-bit
// result it reads. That input carries the 16-bit layer's rounding, which a
// group's s scales up by its own 1 / s; a term for it per tensor meets the
// largest deviation with the smallest s and is capped below it. On the
// chip's own (widened) input the norm has only its own FP32 arithmetic's
// error, the rule of its kind; the reference is judged against it through
// the exact difference of the two normalisations, element by element.
struct narrow_norm {
  bool ok = false;
  const GraphEdge* in = nullptr;  // the FP32 widening the norm reads
  const void* in_ref = nullptr;   // its reference, or its 16-bit source's
  DATA_TYPE_T ref_type = DTYPE_UNKNOWN;
  int64_t N = 0, C = 0, G = 0, S = 0;  // items, channels, groups, plane
  double eps = 0;
  std::vector<double> g, b;       // per item and channel (1 and 0 without)
  double u_coef = 0;              // the coefficients' rounding (relative)
  double rtol = 0, atol = 0;      // the kind's own rule
  double u_ref = 0, sub_ref = 0;  // the input reference's rounding (relative, absolute)
};

// A weight or bias per channel, or per item and channel (an instance norm
// of a batch holds them so), as the chip holds it: m->g or m->b by item.
bool norm_coefficient(NetGraph* graph, const GraphEdge* e, int64_t N, int64_t C,
                      std::vector<double>* v, double* u) {
  DATA_TYPE_T t;
  int64_t n;
  const void* p = is_constant_input(e) ? constant_values(graph, e, &t, &n) : nullptr;
  if (p == nullptr || !is_float_type(t) || (n != C && n != N * C)) return false;
  for (int64_t i = 0; i < N * C; ++i) (*v)[i] = element_at(p, t, i % n);
  const double r = mode_roundoff(t);
  *u = std::max(*u, r / (1 - r));
  return true;
}

narrow_norm narrow_norm_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_norm m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_GROUP_NORM)) return m;
  const GraphEdge* in = widened_narrow_input(layer, tensor_id, dtype);
  if (in == nullptr) return m;
  const group_norm_layer_param& gp = layer->param.layer_param_u.group_norm_param;
  int dims[8];
  const int nd = graph->get_tensor_dim_dyn(in->get_id(), dims, -1);
  if (nd < 2 || nd > 8 || gp.group_num <= 0 || dims[0] <= 0 || dims[1] <= 0 ||
      dims[1] % gp.group_num != 0 || !(gp.eps >= 0))
    return m;
  m.N = dims[0], m.C = dims[1], m.G = gp.group_num, m.S = 1;
  for (int i = 2; i < nd; ++i) m.S *= std::max(dims[i], 0);
  if (m.S <= 0 || m.N * m.C * m.S != in->get_elem_num()) return m;
  m.eps = gp.eps;
  // Bit 0: a weight follows the data; bit 1: a bias after it (or after the
  // data without a weight).
  m.g.assign(static_cast<size_t>(m.N * m.C), 1.0);
  m.b.assign(static_cast<size_t>(m.N * m.C), 0.0);
  size_t next = 1;
  if ((gp.affine & 1) && (layer->ins.size() <= next ||
                          !norm_coefficient(graph, layer->ins[next++], m.N, m.C, &m.g, &m.u_coef)))
    return m;
  if ((gp.affine & 2) && (layer->ins.size() <= next ||
                          !norm_coefficient(graph, layer->ins[next++], m.N, m.C, &m.b, &m.u_coef)))
    return m;
  if (layer->ins.size() != next) return m;
  const result_cmp_bound rule = tensor_result_cmp_bound(graph, tensor_id, dtype);
  m.rtol = rule.rtol;
  m.atol = rule.atol;
  m.in = in;
  m.in_ref = narrow_input_reference(in, &m.ref_type);
  const double u = mode_roundoff(m.ref_type);
  m.u_ref = u / (1 - u);
  m.sub_ref = narrow_subnormal_rounding(m.ref_type);
  m.ok = true;
  return m;
}

// A group's mean and s = sqrt(var + eps), in double.
void group_moments(const double* v, int64_t n, double eps, double* mean, double* s) {
  double m = 0, var = 0;
  for (int64_t k = 0; k < n; ++k) m += v[k];
  m /= static_cast<double>(n);
  for (int64_t k = 0; k < n; ++k) var += (v[k] - m) * (v[k] - m);
  *mean = m;
  *s = std::sqrt(var / static_cast<double>(n) + eps);
}

// The expectation of the whole output from the chip's input `x` (dense,
// N x C x S). Each group is normalised in double; the reference is judged
// against it within |z(x~) - z(r)| (both at hand) plus what the input
// reference's own rounding e moves z by: centring moves an element by at
// most e_i + mean(e), s by at most rms(e) (centring does not lengthen a
// vector and sqrt(a^2 + eps) has slope at most 1 in a), so
// |z(r) - z(x)| <= (e_i + mean e + |z(r)_i| rms e) / (s(r) - rms e).
// `x` holds `items` batch items from item `first` on; the expectation is of
// those, dense.
narrow_expectation narrow_norm_expectation(const narrow_norm& m, const std::vector<double>& x,
                                           int64_t first, int64_t items, const void* ref,
                                           const void* own_ref, DATA_TYPE_T dtype) {
  const int64_t per = m.C / m.G * m.S, all = items * m.C * m.S, at = first * m.C * m.S;
  if (static_cast<int64_t>(x.size()) != all) return {};
  std::vector<double> y(static_cast<size_t>(all)), dz;
  if (m.in_ref != nullptr) dz.resize(static_cast<size_t>(all));
  std::vector<double> r(static_cast<size_t>(per)), e(static_cast<size_t>(per));
  for (int64_t q = 0; q < items * m.G; ++q) {
    const double* v = x.data() + q * per;
    double mean, s;
    group_moments(v, per, m.eps, &mean, &s);
    if (!(s > 0)) return {};
    for (int64_t k = 0; k < per; ++k) y[q * per + k] = (v[k] - mean) / s;
    if (m.in_ref == nullptr) continue;
    double e_sum = 0, e_sq = 0;
    for (int64_t k = 0; k < per; ++k) {
      r[k] = element_at(m.in_ref, m.ref_type, at + q * per + k);
      e[k] = m.u_ref * std::fabs(r[k]) + m.sub_ref;
      e_sum += e[k];
      e_sq += e[k] * e[k];
    }
    double rmean, rs;
    group_moments(r.data(), per, m.eps, &rmean, &rs);
    const double e_mean = e_sum / static_cast<double>(per),
                 e_rms = std::sqrt(e_sq / static_cast<double>(per));
    if (!(rs > e_rms)) return {};
    for (int64_t k = 0; k < per; ++k) {
      const double zr = (r[k] - rmean) / rs;
      dz[q * per + k] =
          std::fabs(y[q * per + k] - zr) + (e[k] + e_mean + std::fabs(zr) * e_rms) / (rs - e_rms);
    }
  }
  // The kind's rule scales its absolute part with the reference's range
  // (at least its input's, as for the other kinds), or the recomputation's.
  double R = 0;
  for (int64_t i = 0; i < all; ++i) {
    const int64_t c = (at + i) / m.S % (m.N * m.C);
    y[i] = m.g[c] * y[i] + m.b[c];
    R = std::max(R, std::fabs(y[i]));
  }
  if (own_ref != nullptr) R = std::max(float_array_range(own_ref, dtype, m.N * m.C * m.S), R);
  narrow_expectation out;
  out.exp.resize(static_cast<size_t>(all));
  out.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) out.ref_err.resize(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i) {
    const int64_t c = (at + i) / m.S % (m.N * m.C);
    const double ref_v = element_at(ref, dtype, at + i);
    const double spoil = spoil_between(ref_v, element_at(own_ref, dtype, at + i));
    out.exp[i] = static_cast<float>(y[i] + spoil);
    if (!std::isfinite(out.exp[i])) return {};
    // The chip's FP32 moments, reciprocal root and affine step within the
    // kind's rule.
    out.err[i] =
        m.atol * R + m.rtol * std::fabs(y[i]) + std::ldexp(1.0, -24) * std::fabs(y[i] + spoil);
    if (m.in_ref == nullptr) continue;
    // The framework normalised its own input in FP32 within the same rule,
    // with the coefficients before their rounding to the chip's type.
    const double z = (y[i] - m.b[c]) / (m.g[c] != 0 ? m.g[c] : 1.0);
    out.ref_err[i] = std::fabs(m.g[c]) * dz[i] +
                     m.u_coef * (std::fabs(m.g[c] * z) + std::fabs(m.b[c])) + m.atol * R +
                     m.rtol * std::fabs(ref_v) + std::ldexp(1.0, -24) * std::fabs(y[i] + spoil);
  }
  return out;
}

narrow_expectation narrow_norm_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                             const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  const narrow_norm m = narrow_norm_of(graph, tensor_id, dtype);
  if (!m.ok || m.in->get_elem_num() != all) return {};
  const std::vector<double> x = global_input_values(graph, m.in, tensor_id, all);
  if (x.empty()) return {};
  return narrow_norm_expectation(m, x, 0, m.N, ref, own_ref, dtype);
}

// The same inside a layer group, where the slice holds whole planes of
// every channel (whole groups) and its input's slice is still where the
// kernel read it.
narrow_expectation local_narrow_norm(NetGraph* graph, int tensor_id, const void* ref,
                                     const void* own_ref, NetTimeStep* ts, int ts_idx,
                                     group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const narrow_norm m = narrow_norm_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  if (!m.ok || s.D != 1 || s.h_idx != 0 || s.h_slice != s.H || s.w_idx != 0 || s.w_slice != s.W ||
      m.S != static_cast<int64_t>(s.H) * s.W || m.C != s.C || out.item != m.C * m.S ||
      ts->get_st_by_localconcatway_flag(tensor_id))
    return {};
  local_read x;
  if (!local_operand_slice(graph, tensor_id, m.in->get_id(), ts, ts_idx, group_type, s, &x))
    return {};
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  const std::vector<double> v = local_inputs_in_place(s, out, x, DTYPE_FP32, len);
  std::vector<double> dense(static_cast<size_t>(s.n_slice * out.item));
  for (int n = 0; n < s.n_slice; ++n)
    for (int64_t k = 0; k < out.item; ++k)
      dense[n * out.item + k] = v[static_cast<size_t>(out.at(n, s.d_idx) + k)];
  const narrow_expectation d =
      narrow_norm_expectation(m, dense, s.n_idx, s.n_slice, ref, own_ref, dtype);
  if (d.exp.empty()) return {};
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (!d.ref_err.empty()) e.ref_err.assign(len, 0.0);
  for (int n = 0; n < s.n_slice; ++n)
    for (int64_t k = 0; k < out.item; ++k) {
      const size_t i = static_cast<size_t>(out.at(n, s.d_idx) + k),
                   j = static_cast<size_t>(n * out.item + k);
      e.exp[i] = d.exp[j];
      e.err[i] = d.err[j];
      if (!e.ref_err.empty()) e.ref_err[i] = d.ref_err[j];
    }
  return e;
}

}  // namespace

narrow_expectation expect_norm(const expect_ask& a) {
  return on_chip_input(a, local_narrow_norm, narrow_norm_on_chip_input);
}

}  // namespace qycompiler
