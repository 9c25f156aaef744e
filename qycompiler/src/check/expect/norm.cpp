// The expectations of norms: a single-precision group or instance norm of a
// widened 16-bit result, and the last step of a lowered layer norm.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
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
  bool widened = false;           // `in` widens a 16-bit result (else FP32 throughout)
  const GraphEdge* in = nullptr;  // the FP32 input the norm reads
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
  // The widening of a 16-bit result, or (FP32 throughout) the layer's own
  // FP32 input where its reference is at hand: a group of small s (values
  // the framework holds equal, two elements a channel) scales a unit of
  // that input by 1 / s, past any term per tensor (the expectation is
  // taken then only where a group is near eps).
  const GraphEdge* in = widened_narrow_input(layer, tensor_id, dtype);
  const bool widened = in != nullptr;
  if (in == nullptr && plain_fp32_result(layer, tensor_id, dtype) &&
      layer->ins[0]->param.data_type == DTYPE_FP32 &&
      layer->ins[0]->get_elem_num() == layer->outs[0]->get_elem_num())
    in = layer->ins[0];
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
  if (m.in_ref == nullptr && producer_of(in) == nullptr && check_inputs() != nullptr) {
    auto it = check_inputs()->find(in->name);
    if (it != check_inputs()->end()) m.in_ref = it->second, m.ref_type = in->param.data_type;
  }
  // Without the input's reference nothing would judge the reference here.
  if (!widened && m.in_ref == nullptr) return m;
  m.widened = widened;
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

// What a norm's FP32 arithmetic on a row (a group) of k values may move an
// element by, beyond its result's own rounding: the moments summed in any
// order (the mean within (k - 1) u mean |v| and its division; the variance
// within (k + 3) u of `squares`, what its sum is taken of, plus what the
// mean's error moves it by), then v rstd - mean rstd as the fused kernels
// compute it, each product rounded: 2 u (|v| + |mean|) rstd, which a small
// s (rstd up to 1 / sqrt(eps)) makes far larger than the output's range.
// Where the variance is well above eps these roundings are within the
// kind's rule (relative to z, of the size of u |mean| / s), and the worst
// case of long sums would only hide a spoiled result: the terms are taken
// for groups whose variance is within kNearEps of eps alone.
constexpr double kNearEps = 64;

bool near_eps(double s, double eps) { return s * s - eps <= kNearEps * eps; }

struct fp32_norm_moments {
  bool ok = false;
  double dm = 0, rstd = 0, eps_r = 0;
};

fp32_norm_moments fp32_moments(int64_t k, double abs_sum, double squares, double s, double eps) {
  const double u32 = std::ldexp(1.0, -24), kd = static_cast<double>(k);
  fp32_norm_moments f;
  f.dm = static_cast<double>(k - 1) * u32 * abs_sum / kd;
  const double rv = s * s - eps;
  const double dv = (kd + 3) * u32 * squares + 2 * f.dm * std::sqrt(std::max(rv, 0.0)) + f.dm * f.dm;
  if (!(s > 0) || !(s * s > dv)) return f;
  f.rstd = 1 / s;
  f.eps_r = 0.5 * dv / (s * s - dv) + 2 * u32;
  f.ok = true;
  return f;
}

// Element v of the row (mean `mean`, normalised z, affine result y, gain g).
double fp32_norm_error(const fp32_norm_moments& f, double g, double v, double mean, double z,
                       double y) {
  const double u32 = std::ldexp(1.0, -24);
  g = std::fabs(g);
  return g * ((f.dm + 2 * u32 * (std::fabs(v) + std::fabs(mean))) * f.rstd +
              std::fabs(z) * f.eps_r) +
         2 * u32 * (g * std::fabs(z) + std::fabs(y));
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
  std::vector<double> y(static_cast<size_t>(all)), dz, zr;
  // Per element, the chip's and the framework's FP32 moments and products
  // (fp32_norm_error's parts), taken apart from the gain.
  std::vector<double> own(static_cast<size_t>(all)), fw;
  if (m.in_ref != nullptr) {
    dz.resize(static_cast<size_t>(all));
    zr.resize(static_cast<size_t>(all));
    fw.resize(static_cast<size_t>(all));
  }
  std::vector<double> r(static_cast<size_t>(per)), e(static_cast<size_t>(per));
  bool any_near = false;
  for (int64_t q = 0; q < items * m.G; ++q) {
    const double* v = x.data() + q * per;
    double mean, s, abs_sum = 0, squares = 0;
    group_moments(v, per, m.eps, &mean, &s);
    if (!(s > 0)) return {};
    for (int64_t k = 0; k < per; ++k) {
      abs_sum += std::fabs(v[k]);
      squares += v[k] * v[k];
    }
    // The chip's variance within its sum of squares (either form it takes).
    const bool near = near_eps(s, m.eps);
    const fp32_norm_moments fc =
        near ? fp32_moments(per, abs_sum, squares / static_cast<double>(per), s, m.eps)
             : fp32_norm_moments{};
    if (near && !fc.ok) return {};
    any_near = any_near || near;
    for (int64_t k = 0; k < per; ++k) {
      y[q * per + k] = (v[k] - mean) / s;
      own[q * per + k] = near ? fp32_norm_error(fc, 1, v[k], mean, y[q * per + k], 0) : 0;
    }
    if (m.in_ref == nullptr) continue;
    double e_sum = 0, e_sq = 0, r_abs = 0;
    for (int64_t k = 0; k < per; ++k) {
      r[k] = element_at(m.in_ref, m.ref_type, at + q * per + k);
      e[k] = m.u_ref * std::fabs(r[k]) + m.sub_ref;
      e_sum += e[k];
      e_sq += e[k] * e[k];
      r_abs += std::fabs(r[k]);
    }
    double rmean, rs;
    group_moments(r.data(), per, m.eps, &rmean, &rs);
    const double e_mean = e_sum / static_cast<double>(per),
                 e_rms = std::sqrt(e_sq / static_cast<double>(per));
    const bool ref_near = near_eps(rs, m.eps);
    const fp32_norm_moments fr =
        ref_near ? fp32_moments(per, r_abs, rs * rs - m.eps, rs, m.eps) : fp32_norm_moments{};
    if (!(rs > e_rms) || (ref_near && !fr.ok)) return {};
    any_near = any_near || ref_near;
    for (int64_t k = 0; k < per; ++k) {
      const size_t i = static_cast<size_t>(q * per + k);
      zr[i] = (r[k] - rmean) / rs;
      dz[i] = std::fabs(y[i] - zr[i]) + (e[k] + e_mean + std::fabs(zr[i]) * e_rms) / (rs - e_rms);
      fw[i] = ref_near ? fp32_norm_error(fr, 1, r[k], rmean, zr[i], 0) : 0;
    }
  }
  // FP32 throughout, the kind's rule with its term holds but where a group
  // is near eps (its term, per tensor, is capped by the output's range).
  if (!m.widened && !any_near) return {};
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
    // kind's rule, and its centring scaled by 1 / s.
    const double u32 = std::ldexp(1.0, -24), g = std::fabs(m.g[c]);
    out.err[i] = m.atol * R + m.rtol * std::fabs(y[i]) + u32 * std::fabs(y[i] + spoil) +
                 (own[i] > 0 ? g * own[i] + 2 * u32 * std::fabs(y[i]) : 0);
    if (m.in_ref == nullptr) continue;
    // The framework normalised its own input in FP32 within the same rule
    // and its own centring, with the coefficients before their rounding to
    // the chip's type.
    const double z = (y[i] - m.b[c]) / (m.g[c] != 0 ? m.g[c] : 1.0);
    out.ref_err[i] = g * dz[i] + m.u_coef * (std::fabs(m.g[c] * z) + std::fabs(m.b[c])) +
                     m.atol * R + m.rtol * std::fabs(ref_v) + u32 * std::fabs(y[i] + spoil) +
                     (fw[i] > 0 ? g * fw[i] + 2 * u32 * std::fabs(m.g[c] * zr[i] + m.b[c]) : 0);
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

// ---- A layer norm a front end lowered into steps (mean, difference,
// square, mean, eps, reciprocal root, products, bias): its last step judged
// on the chip's own input x. The chip rounds every step to its layer's
// type; a bound per tensor meets the largest deviation of x with the
// smallest row's s. Each element's value is carried as an interval through
// the steps, each end rounded as the step's type rounds (rounding is
// monotone), widened by what is not known bit for bit: the order of the
// FP32 sums and the reciprocal root's rule. The reference is judged
// against the exact norm of the chip's x through the exact difference of
// the two normalisations and the framework's own FP32 arithmetic.

// The chip's values of a lowered norm's input, kept whole where the check
// compared its slices: by the norm's last step the slices may be gone
// from local memory.
struct kept_input {
  std::vector<double> v;
  std::vector<uint8_t> seen;
};
std::map<std::pair<const NetGraph*, int>, kept_input> g_norm_inputs;

// A conversion or a view between a lowered norm's steps: each keeps every
// element in its order.
bool exact_view(const GraphNode* l) {
  return l->is(QYNET_DTYPE_CONVERT) || l->is(QYNET_RESHAPE) || l->is(QYNET_EXPAND_DIM) ||
         l->is(QYNET_SQUEEZE_DIM);
}

// Whether `t` (directly or through a conversion or a view) is centred by a
// binary on its own mean, as a lowered layer norm's first steps do.
bool centred_by_lowered_norm(const GraphEdge* t) {
  std::vector<const GraphEdge*> reads{t};
  for (const GraphNode* l : t->get_dst_layers())
    if (l != nullptr && l->outs.size() == 1 && exact_view(l))
      reads.push_back(l->outs[0]);
  auto is_read = [&](const GraphEdge* e) {
    return std::find(reads.begin(), reads.end(), e) != reads.end();
  };
  for (const GraphEdge* e : reads)
    for (const GraphNode* l : e->get_dst_layers()) {
      if (l == nullptr || l->ins.size() != 2 || l->ins[0] != e ||
          !(l->is(QYNET_BROADCAST_BINARY) || l->is(QYNET_ELTWISE_BINARY)))
        continue;
      const GraphNode* m = producer_of(l->ins[1]);
      for (int hops = 0; hops < 2 && m != nullptr && m->ins.size() == 1 && exact_view(m); ++hops)
        m = producer_of(m->ins[0]);
      if (m != nullptr && (m->is(QYNET_REDUCE) || m->is(QYNET_REDUCE_FULL)) && !m->ins.empty() &&
          is_read(m->ins[0]))
        return true;
    }
  return false;
}

// x's chip values at whole indices `at` (kept ones); empty unless every
// one was kept.
std::vector<double> kept_norm_input(const NetGraph* graph, const GraphEdge* x,
                                    const std::vector<int64_t>& at) {
  auto it = g_norm_inputs.find({graph, x->get_id()});
  if (it == g_norm_inputs.end()) return {};
  std::vector<double> v(at.size());
  for (size_t j = 0; j < at.size(); ++j) {
    if (at[j] < 0 || static_cast<size_t>(at[j]) >= it->second.v.size() ||
        !it->second.seen[static_cast<size_t>(at[j])])
      return {};
    v[j] = it->second.v[static_cast<size_t>(at[j])];
  }
  return v;
}

// The unit roundoff of a step's type (FP32's own outside the modes too).
double step_unit(DATA_TYPE_T t) {
  return t == DTYPE_FP16    ? std::ldexp(1.0, -11)
         : t == DTYPE_BFP16 ? std::ldexp(1.0, -8)
         : t == DTYPE_FP32  ? std::ldexp(1.0, -24)
                            : -1;
}

struct span {
  double lo, hi;
};

// `v` as a result of type t holds it (the chip narrows FP32 to nearest).
double rounded_to(double v, DATA_TYPE_T t) {
  const float f = static_cast<float>(v);
  if (t == DTYPE_FP16 || t == DTYPE_BFP16) return narrow_to(f, t);
  return f;
}

// The spacing of t's values at v (v in that binade).
double spacing_at(double v, DATA_TYPE_T t) {
  const int e = v == 0 ? -1000 : std::ilogb(v);
  return t == DTYPE_FP16    ? std::max(std::ldexp(1.0, e - 10), std::ldexp(1.0, -24))
         : t == DTYPE_BFP16 ? std::max(std::ldexp(1.0, e - 7), std::ldexp(1.0, -133))
                            : std::max(std::ldexp(1.0, e - 23), std::ldexp(1.0, -149));
}

// Both ends of an exact interval widened by the double arithmetic's own
// error, then rounded to t: to nearest, or (faithful) to either neighbour.
span rounded_span(span v, DATA_TYPE_T t, bool faithful = false) {
  const double w = std::ldexp(1.0, -50);
  const double lo = v.lo - w * std::fabs(v.lo), hi = v.hi + w * std::fabs(v.hi);
  double a = rounded_to(lo, t), b = rounded_to(hi, t);
  if (faithful) {
    if (a > lo) a -= spacing_at(lo, t);
    if (b < hi) b += spacing_at(hi, t);
  }
  return {a, b};
}

DATA_TYPE_T out_type(const GraphNode* l) { return l->outs[0]->param.data_type; }

// The mean of k chip values read in type t, as the reduction kernel takes
// it: each value times 1 / k (held in t), added in t along the row into two
// accumulators by turns, their sum; every step rounded in t. Each rounding
// moves a partial sum by at most u_t of itself, the partials taken exactly
// in that order (the chip's one), its error carried along.
span step_mean(const span* v, int64_t k, DATA_TYPE_T t) {
  const double u = step_unit(t), s = 1.0 / static_cast<double>(k);
  double part[2] = {0, 0}, err[2] = {0, 0}, width = 0, mag = 0;
  for (int64_t j = 0; j < k; ++j) {
    const double mid = 0.5 * (v[j].lo + v[j].hi), term = s * mid;
    double& p = part[j & 1];
    double& e = err[j & 1];
    width += 0.5 * (v[j].hi - v[j].lo);
    mag += std::fabs(mid);
    e += u * std::fabs(term);
    p += term;
    e += u * (std::fabs(p) + e);
  }
  const double sum = part[0] + part[1];
  double e = err[0] + err[1];
  e += u * (std::fabs(sum) + e);
  // The scale's own rounding in t, the spans' widths, and slack for the
  // partials' own errors in the bounds above.
  e = e * (1 + 4 * u) + u * s * (mag + width) + s * width;
  return {sum - e, sum + e};
}

// The coarser of a step's input and output types (a reduction computes in
// its input's).
DATA_TYPE_T coarser(const GraphNode* l) {
  const DATA_TYPE_T a = l->ins[0]->param.data_type, b = out_type(l);
  return step_unit(a) >= step_unit(b) ? a : b;
}

struct norm_chain {
  bool ok = false;
  lowered_norm ln;
  std::vector<double> g, b;  // as the chip holds them, per element of a row
  double u_coef = 0;         // their rounding from the framework's values
  double sub_coef = 0;       // the same among the subnormals (absolute)
  double root_rel = 0;       // the reciprocal root's rule, relative
  const void* x_ref = nullptr;
  DATA_TYPE_T x_ref_type = DTYPE_UNKNOWN;
  double u_ref = 0, sub_ref = 0;  // x's reference's rounding
  // A step rounds to BF16: its roundings reach a percent of the output,
  // so the chain is used only where it pins every element within a unit
  // of BF16 (a result scaled by 1.01 must still stop); elsewhere the
  // capped term of the kinds it passes through stays.
  bool bf16_steps = false;
};

bool chain_coefficients(NetGraph* graph, const GraphEdge* c, double none, int64_t k,
                        std::vector<double>* out, double* u, double* sub) {
  DATA_TYPE_T ct;
  if (!row_coefficients(graph, c, none, k, out, &ct)) return false;
  if (c == nullptr) return true;
  const double r = mode_roundoff(ct);
  *u = std::max(*u, r / (1 - r));
  // A coefficient among the type's subnormals (a dead feature's gain) is
  // off the framework's by up to half their spacing, not by u of itself.
  if (r > 0) *sub = std::max(*sub, narrow_subnormal_rounding(ct));
  return true;
}

norm_chain norm_chain_of(NetGraph* graph, int tensor_id) {
  norm_chain m;
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  const GraphNode* last = producer_of(t);
  if (t == nullptr || last == nullptr || last->outs.size() != 1) return m;
  m.ln = lowered_norm_at(graph, t);
  const lowered_norm& ln = m.ln;
  // Judged at the chain's own last step only (a conversion after it is
  // judged on what this keeps).
  const GraphNode* end = ln.shifted != nullptr  ? ln.shifted
                         : ln.scaled != nullptr ? ln.scaled
                                                : ln.product;
  if (!ln.ok || ln.var == nullptr || end != last) return m;
  for (const GraphNode* l : {ln.mean, ln.sub, ln.square, ln.var, ln.add, ln.root, ln.product,
                             ln.scaled, ln.shifted}) {
    if (l != nullptr && (l->outs.empty() || step_unit(out_type(l)) < 0)) return m;
    if (l != nullptr && out_type(l) == DTYPE_BFP16) m.bf16_steps = true;
  }
  if (step_unit(t->param.data_type) < 0 || step_unit(ln.x->param.data_type) < 0) return m;
  if (!chain_coefficients(graph, ln.weight, ln.g_one, ln.k, &m.g, &m.u_coef, &m.sub_coef) ||
      !chain_coefficients(graph, ln.bias, ln.b_one, ln.k, &m.b, &m.u_coef, &m.sub_coef))
    return m;
  const result_cmp_bound rb =
      tensor_result_cmp_bound(graph, ln.root->outs[0]->get_id(), DTYPE_FP32);
  m.root_rel = rb.rtol + rb.atol;
  m.x_ref = narrow_input_reference(ln.x, &m.x_ref_type);
  if (m.x_ref == nullptr && producer_of(ln.x) == nullptr && check_inputs() != nullptr) {
    auto it = check_inputs()->find(ln.x->name);
    if (it != check_inputs()->end()) m.x_ref = it->second, m.x_ref_type = ln.x->param.data_type;
  }
  if (m.x_ref == nullptr) return m;
  const double u = mode_roundoff(m.x_ref_type);
  m.u_ref = u / (1 - u);
  m.sub_ref = u > 0 ? narrow_subnormal_rounding(m.x_ref_type) : 0;
  m.ok = true;
  return m;
}

// A coefficient as a 16-bit step holds it: rounded to nearest even, or
// half away from zero as the kernels convert their constants (they differ
// at ties only); either neighbour among the subnormals.
span held_constant(double c, DATA_TYPE_T t) {
  if (t != DTYPE_FP16 && t != DTYPE_BFP16) return rounded_span({c, c}, t);
  const double even = rounded_to(c, t);
  float away = 0;
  if (!narrow_half_away(static_cast<float>(std::fabs(c)), t, &away))
    return rounded_span({c, c}, t, true);
  const double a = std::copysign(static_cast<double>(away), c);
  return {std::min(even, a), std::max(even, a)};
}

// The input of an affine step that is not its coefficient tensor c.
const GraphEdge* operand_of(const GraphNode* step, const GraphEdge* c) {
  return step->ins.size() == 2 && step->ins[0] == c ? step->ins[1] : step->ins[0];
}

// The chip's steps on one row of x (as x holds it): the interval of each
// result element; false where a step leaves the types' range or the root
// meets 0.
bool chip_row(const norm_chain& m, const double* x, span* y) {
  const lowered_norm& ln = m.ln;
  const int64_t k = ln.k;
  auto read = [](span v, const GraphEdge* e) { return rounded_span(v, e->param.data_type); };
  auto finite = [](span v) { return std::isfinite(v.lo) && std::isfinite(v.hi); };
  std::vector<span> xm(static_cast<size_t>(k)), c(static_cast<size_t>(k)),
      sq(static_cast<size_t>(k));
  for (int64_t i = 0; i < k; ++i) xm[i] = read({x[i], x[i]}, ln.mean->ins[0]);
  const span mean =
      read(rounded_span(step_mean(xm.data(), k, coarser(ln.mean)), out_type(ln.mean), true),
           ln.sub->ins[1]);
  for (int64_t i = 0; i < k; ++i) {
    const span xs = read({x[i], x[i]}, ln.sub->ins[0]);
    c[i] = rounded_span({xs.lo - mean.hi, xs.hi - mean.lo}, out_type(ln.sub));
    const span cs = read(c[i], ln.square->ins[0]);
    const double a = cs.lo * cs.lo, b = cs.hi * cs.hi;
    sq[i] = read(rounded_span({cs.lo <= 0 && cs.hi >= 0 ? 0.0 : std::min(a, b), std::max(a, b)},
                              out_type(ln.square)),
                 ln.var->ins[0]);
  }
  const span var =
      read(rounded_span(step_mean(sq.data(), k, coarser(ln.var)), out_type(ln.var), true),
           ln.add->ins[0]);
  // eps as the kernel holds it in the step's type: within its rounding.
  const DATA_TYPE_T at = out_type(ln.add);
  const double ue = step_unit(at),
               se = ue > std::ldexp(1.0, -24) ? narrow_subnormal_rounding(at) : 0;
  const span w = read(
      rounded_span(
          {std::max(0.0, var.lo + ln.eps * (1 - ue) - se), var.hi + ln.eps * (1 + ue) + se}, at),
      ln.root->ins[0]);
  if (!finite(mean) || !finite(var) || !finite(w) || !(w.lo > 0)) return false;
  const span r =
      read(rounded_span({(1 - m.root_rel) / std::sqrt(w.hi), (1 + m.root_rel) / std::sqrt(w.lo)},
                        out_type(ln.root)),
           ln.r_in);
  const GraphEdge* c_in = ln.product->ins[0] == ln.r_in ? ln.product->ins[1] : ln.product->ins[0];
  for (int64_t i = 0; i < k; ++i) {
    const span ci = read(c[i], c_in);
    const double p1 = ci.lo * r.lo, p2 = ci.lo * r.hi, p3 = ci.hi * r.lo, p4 = ci.hi * r.hi;
    span v = rounded_span({std::min({p1, p2, p3, p4}), std::max({p1, p2, p3, p4})},
                          out_type(ln.product));
    if (ln.scaled != nullptr) {
      v = read(v, operand_of(ln.scaled, ln.weight));
      const span g = held_constant(m.g[i], out_type(ln.scaled));
      const double p1 = v.lo * g.lo, p2 = v.lo * g.hi, p3 = v.hi * g.lo, p4 = v.hi * g.hi;
      v = rounded_span({std::min({p1, p2, p3, p4}), std::max({p1, p2, p3, p4})},
                       out_type(ln.scaled));
    }
    if (ln.shifted != nullptr) {
      v = read(v, operand_of(ln.shifted, ln.bias));
      const span b = held_constant(m.b[i], out_type(ln.shifted));
      v = rounded_span({v.lo + b.lo, v.hi + b.hi}, out_type(ln.shifted));
    }
    if (!finite(v)) return false;
    y[i] = v;
  }
  return true;
}

// The expectation of `rows` whole rows (x dense, row by row; row q is row
// first_row[q] of the tensor), element by element in that dense order.
narrow_expectation chain_expectation(const norm_chain& m, const std::vector<double>& x,
                                     const std::vector<int64_t>& rows, const void* ref,
                                     const void* own_ref, DATA_TYPE_T dtype) {
  const int64_t k = m.ln.k, all = static_cast<int64_t>(rows.size()) * k;
  if (static_cast<int64_t>(x.size()) != all) return {};
  narrow_expectation out;
  out.exp.resize(static_cast<size_t>(all));
  out.err.resize(static_cast<size_t>(all));
  out.ref_err.resize(static_cast<size_t>(all));
  const double u32 = std::ldexp(1.0, -24);
  const double uo = mode_roundoff(dtype), u_out = uo / (1 - uo);
  const double sub_out = uo > 0 ? narrow_subnormal_rounding(dtype) : 0;
  std::vector<span> y(static_cast<size_t>(k));
  std::vector<double> r(static_cast<size_t>(k)), e(static_cast<size_t>(k));
  for (size_t q = 0; q < rows.size(); ++q) {
    const double* v = x.data() + q * k;
    if (!chip_row(m, v, y.data())) return {};
    // The exact norm of the chip's x, and of x's reference.
    double mean, s, rmean, rs;
    group_moments(v, k, m.ln.eps, &mean, &s);
    double e_sum = 0, e_sq = 0, r_abs = 0;
    for (int64_t i = 0; i < k; ++i) {
      r[i] = element_at(m.x_ref, m.x_ref_type, rows[q] * k + i);
      e[i] = m.u_ref * std::fabs(r[i]) + m.sub_ref;
      e_sum += e[i];
      e_sq += e[i] * e[i];
      r_abs += std::fabs(r[i]);
    }
    group_moments(r.data(), k, m.ln.eps, &rmean, &rs);
    const double kd = static_cast<double>(k);
    const double e_mean = e_sum / kd, e_rms = std::sqrt(e_sq / kd);
    // The framework's FP32 moments (exact for one element) and products.
    const fp32_norm_moments fr = fp32_moments(k, r_abs, rs * rs - m.ln.eps, rs, m.ln.eps);
    if (!(s > 0) || !(rs > e_rms) || !fr.ok) return {};
    for (int64_t i = 0; i < k; ++i) {
      const int64_t at = static_cast<int64_t>(q) * k + i, whole = rows[q] * k + i;
      const double ref_v = element_at(ref, dtype, whole);
      const double spoil = spoil_between(ref_v, element_at(own_ref, dtype, whole));
      const double mid = 0.5 * (y[i].lo + y[i].hi), half = 0.5 * (y[i].hi - y[i].lo);
      out.exp[at] = static_cast<float>(mid + spoil);
      if (!std::isfinite(out.exp[at])) return {};
      if (m.bf16_steps && half > spacing_at(std::fabs(mid), DTYPE_BFP16)) return {};
      out.err[at] = half + u32 * std::fabs(mid + spoil) + 2 * std::ldexp(1.0, -126);
      const double g = std::fabs(m.g[i]), z = (v[i] - mean) / s, zr = (r[i] - rmean) / rs;
      const double yd = m.g[i] * z + m.b[i], yr = m.g[i] * zr + m.b[i];
      // x's reference within e of the framework's x moves z as for a group
      // norm; the framework's FP32 steps: x rstd - mean rstd, each product
      // rounded (rstd up to 1 / sqrt(eps)), its moments, the affine step.
      const double dz_ref = (e[i] + e_mean + std::fabs(zr) * e_rms) / (rs - e_rms);
      const double fw = fp32_norm_error(fr, g, r[i], rmean, zr, yr);
      out.ref_err[at] = std::fabs(yd - mid) + g * (std::fabs(z - zr) + dz_ref) + fw +
                        m.u_coef * (g * std::fabs(zr) + std::fabs(m.b[i])) +
                        m.sub_coef * (std::fabs(zr) + 1) + u_out * std::fabs(ref_v) + sub_out +
                        u32 * std::fabs(mid + spoil);
      if (!std::isfinite(out.ref_err[at])) return {};
    }
  }
  return out;
}

narrow_expectation lowered_norm_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                              const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  const norm_chain m = norm_chain_of(graph, tensor_id);
  if (!m.ok || m.ln.n != all) return {};
  // x as the check kept it where the chip wrote it (the steps after may
  // have written over its block since), else as global memory holds it.
  std::vector<int64_t> every(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i) every[static_cast<size_t>(i)] = i;
  std::vector<double> x = kept_norm_input(graph, m.ln.x, every);
  if (x.empty()) x = global_input_values(graph, m.ln.x, tensor_id, all);
  if (x.empty()) return {};
  std::vector<int64_t> rows(static_cast<size_t>(all / m.ln.k));
  for (size_t q = 0; q < rows.size(); ++q) rows[q] = static_cast<int64_t>(q);
  return chain_expectation(m, x, rows, ref, own_ref, dtype);
}

// The same on a layer group's slice, where x's slice is still in local
// memory and the slice holds whole rows.
narrow_expectation local_lowered_norm(NetGraph* graph, int tensor_id, const void* ref,
                                      const void* own_ref, NetTimeStep* ts, int ts_idx,
                                      group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const norm_chain m = norm_chain_of(graph, tensor_id);
  const local_slice& s = out.s;
  if (!m.ok || ts->get_st_by_localconcatway_flag(tensor_id)) return {};
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  // The slice's elements by row of the whole tensor; every row whole.
  const int64_t k = m.ln.k;
  std::vector<std::pair<int64_t, size_t>> at;
  // A view rounded up past the norm's elements holds them as a prefix.
  for (int l = s.d_idx; l < s.d_idx + std::max(s.d_slice, 1); ++l)
    for (int n = 0; n < s.n_slice; ++n)
      for (int64_t i = 0; i < out.item; ++i) {
        const int64_t w = whole_index(s, n, l, i);
        if (w < m.ln.n) at.push_back({w, static_cast<size_t>(out.at(n, l) + i)});
      }
  std::sort(at.begin(), at.end());
  if (at.empty() || static_cast<int64_t>(at.size()) % k != 0) return {};
  std::vector<int64_t> rows, whole(at.size());
  for (size_t j = 0; j < at.size(); ++j) {
    const int64_t row = at[j].first / k, col = at[j].first % k;
    if (col != static_cast<int64_t>(j % static_cast<size_t>(k)) ||
        (col > 0 && at[j - 1].first != at[j].first - 1) || at[j].second >= len)
      return {};
    if (col == 0) rows.push_back(row);
    whole[j] = at[j].first;
  }
  // x as the check kept it; a net input as the chip loaded it (its values
  // given to the check); else its slice still in local memory.
  std::vector<double> dense = kept_norm_input(graph, m.ln.x, whole);
  if (dense.empty() && producer_of(m.ln.x) == nullptr && check_inputs() != nullptr) {
    auto it = check_inputs()->find(m.ln.x->name);
    if (it != check_inputs()->end() && it->second != nullptr) {
      dense.resize(whole.size());
      for (size_t j = 0; j < whole.size(); ++j)
        dense[j] = element_at(it->second, m.ln.x->param.data_type, whole[j]);
    }
  }
  if (dense.empty()) {
    local_read xs;
    if (!local_operand_slice(graph, tensor_id, m.ln.x->get_id(), ts, ts_idx, group_type, s, &xs))
      return {};
    const std::vector<double> v = local_inputs_in_place(s, out, xs, m.ln.x->param.data_type, len);
    dense.resize(at.size());
    for (size_t j = 0; j < at.size(); ++j) dense[j] = v[at[j].second];
  }
  const narrow_expectation d = chain_expectation(m, dense, rows, ref, own_ref, dtype);
  if (d.exp.empty()) return {};
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  e.ref_err.assign(len, 0.0);
  for (size_t j = 0; j < at.size(); ++j) {
    e.exp[at[j].second] = d.exp[j];
    e.err[at[j].second] = d.err[j];
    e.ref_err[at[j].second] = d.ref_err[j];
  }
  return e;
}

}  // namespace

narrow_expectation expect_norm(const expect_ask& a) {
  return on_chip_input(a, local_narrow_norm, narrow_norm_on_chip_input);
}

void keep_norm_input_slice(NetGraph* graph, int tensor_id, const local_read& slice) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  const local_slice& s = slice.s;
  if (t == nullptr || !is_float_type(t->param.data_type) || !centred_by_lowered_norm(t)) return;
  const DATA_TYPE_T dtype = t->param.data_type;
  const int64_t all = static_cast<int64_t>(s.N) * s.C * std::max(s.D, 1) * s.H * s.W;
  if (all != t->get_elem_num()) return;
  kept_input& k = g_norm_inputs[{graph, tensor_id}];
  if (static_cast<int64_t>(k.v.size()) != all) {
    k.v.assign(static_cast<size_t>(all), 0.0);
    k.seen.assign(static_cast<size_t>(all), 0);
  }
  const size_t len = slice.host.size() / static_cast<size_t>(elem_size(dtype));
  for (int l = s.d_idx; l < s.d_idx + std::max(s.d_slice, 1); ++l)
    for (int n = 0; n < s.n_slice; ++n)
      for (int64_t i = 0; i < slice.item; ++i) {
        const int64_t w = whole_index(s, n, l, i), at = slice.at(n, l) + i;
        if (w < 0 || w >= all || at < 0 || static_cast<size_t>(at) >= len) continue;
        k.v[static_cast<size_t>(w)] = element_at(slice.host.data(), dtype, at);
        k.seen[static_cast<size_t>(w)] = 1;
      }
}

void keep_norm_input_global(NetGraph* graph, int tensor_id) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  if (t == nullptr || !is_float_type(t->param.data_type) || dynamic_run_checked() ||
      !centred_by_lowered_norm(t))
    return;
  const int64_t all = t->get_elem_num();
  std::vector<double> v = global_tensor_values(graph, t, all);
  if (v.empty()) return;
  kept_input& k = g_norm_inputs[{graph, tensor_id}];
  k.v = std::move(v);
  k.seen.assign(static_cast<size_t>(all), 1);
}

void forget_norm_inputs() { g_norm_inputs.clear(); }

narrow_expectation expect_lowered_norm(const expect_ask& a) {
  return on_chip_input(a, local_lowered_norm, lowered_norm_on_chip_input);
}

}  // namespace qycompiler
