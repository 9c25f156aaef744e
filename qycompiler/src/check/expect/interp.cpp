// The expectation of a BF16 bilinear resize (enlargements by whole factors,
// other sizes and reductions) and of a BF16 nearest resize.
#include <algorithm>
#include <array>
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
#include "interp_limits.h"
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

// ---- BF16 bilinear enlargements by whole factors, and other sizes.
//
// The chip's kernel (half-pixel centres, not aligned corners) gathers each
// output row's lower source row and blends it with the next one along H,
// then gathers and blends the columns along W, each blend three BF16 steps:
// lo + (hi - lo) * w, w the phase's weight rounded to BF16. Rows and
// columns of the half-pixel margin copy the first or last source line. Done
// in that order on the chip's own input the result is exact. The weights
// are non-negative and sum to one, so the framework's value, on its own
// input, is off the exact blend of the chip's input by at most the largest
// deviation of the four taps. A size whose FP32 scale is inexact, or not
// a whole factor, or smaller than the input, takes the general path: the
// same blends along W first,
// then H, at PyTorch's source positions with the weights rounded to BF16.
// BF16 only: FP16 keeps its rule, which carries the input's deviation at
// unit gain. Aligned corners are modelled on the general path only.
struct narrow_interp {
  bool ok = false;
  const GraphEdge* in = nullptr;
  // The input's reference, or its source's where the input is a conversion.
  const void* in_ref = nullptr;
  DATA_TYPE_T ref_type = DTYPE_UNKNOWN;
  int64_t C = 0, IH = 0, IW = 0, OH = 0, OW = 0;
  bool general = false;       // the general path (W blended first)
  bool corners = false;       // aligned corners (the general path only)
  bool nearest = false;       // a nearest resize (PyTorch's floor of the scaled index)
  std::vector<float> wy, wx;  // the whole path's phases' weights in BF16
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
  if ((q.platform_sp != 4 && q.platform_sp != 5) || q.pad_bag != 0 || q.pad_end != 0 ||
      lp.if_relu != 0 || lp.if_scale != 0 || lp.if_scale_bias != 0 || lp.if_batchnorm != 0 ||
      lp.if_mulshift != 0 || lp.result_add != 0)
    return m;
  int id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, 4) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4 || od[0] != id[0] || od[1] != id[1] ||
      id[2] <= 0 || id[3] <= 0 || od[2] <= 0 || od[3] <= 0)
    return m;
  m.C = id[1], m.IH = id[2], m.IW = id[3], m.OH = od[2], m.OW = od[3];
  if (q.platform_sp == 5) {
    // A nearest resize copies one source element an output element; by
    // whole factors the chip takes other kernels (their rule, which holds).
    if (m.OH % m.IH == 0 && m.OW % m.IW == 0) return m;
    m.nearest = true;
    m.in = layer->ins[0];
    m.in_ref = narrow_input_reference(m.in, &m.ref_type);
    m.ok = true;
    return m;
  }
  // An equal size is a copy on either path.
  m.corners = q.align_corners != 0;
  m.general = (m.OH != m.IH || m.OW != m.IW) &&
              (m.OH % m.IH != 0 || m.OW % m.IW != 0 ||
               !interp_limits::bilinear_enlarge_taken(m.IH, m.IW, m.OH, m.OW, m.corners));
  // The whole enlargement of aligned corners has its own phases: not modelled.
  if (m.corners && !m.general && (m.OH != m.IH || m.OW != m.IW)) return m;
  if (!m.general) {
    m.wy = narrow_interp_weights(m.OH / m.IH);
    m.wx = narrow_interp_weights(m.OW / m.IW);
  }
  m.in = layer->ins[0];
  m.in_ref = narrow_input_reference(m.in, &m.ref_type);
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

// The general path's source line of output line o, as its FP32 steps take
// it: the scale's parts times o + 1/2, integer parts and fractions summed
// apart, less 1/2; a position below 0 is line 0 and one past the last line
// blends that line with itself. The weight is cast to BF16 half away from 0.
interp_tap general_interp_tap(int64_t o, int64_t n, int64_t out, bool corners) {
  const float s = !corners   ? static_cast<float>(n) / static_cast<float>(out)
                  : out < 2 ? 0.0f
                            : static_cast<float>(n - 1) / static_cast<float>(out - 1);
  const std::array<float, 3> parts = interp_limits::scale_parts(s);
  const float f = static_cast<float>(o) + (corners ? 0.0f : 0.5f);
  float I = 0, R = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    float t = f * parts[k];
    const float u = std::floor(t);
    t = t - u;
    I = k == 0 ? u : I + u;
    R = k == 0 ? t : R + t;
  }
  if (!corners) R = R - 0.5f;
  const float u = std::floor(R);
  float w = R - u;
  I = I + u;
  if (!corners) {
    w = std::min(w, std::max(I + 1.0f, 0.0f));
    I = std::max(I, 0.0f);
  }
  I = std::min(I, static_cast<float>(n - 1));
  const int64_t lo = static_cast<int64_t>(I);
  uint32_t b = 0;
  std::memcpy(&b, &w, sizeof b);
  b = (b + 0x8000u) & 0xFFFF0000u;  // non-negative: half away from zero
  std::memcpy(&w, &b, sizeof w);
  return {lo, std::min(lo + 1, n - 1), w};
}

// The nearest resize's source line of output line o, as the chip's general
// path and PyTorch take it: the FP32 product of o and the FP32 scale
// n / out, floored, at most the last line.
int64_t nearest_line(int64_t o, int64_t n, int64_t out) {
  const float s = static_cast<float>(n) / static_cast<float>(out);
  const float f = static_cast<float>(o) * s;
  return std::min(static_cast<int64_t>(std::floor(f)), n - 1);
}

// The framework's half-pixel source coordinate, exactly: the lower line,
// the next and the upper one's weight.
void exact_interp_tap(int64_t o, int64_t n, int64_t out, bool corners, int64_t* lo, int64_t* hi,
                      double* l1) {
  const double s =
      corners ? (out < 2 ? 0.0 : static_cast<double>(o) * (n - 1) / (out - 1))
              : std::max((static_cast<double>(o) + 0.5) * n / out - 0.5, 0.0);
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
  std::vector<interp_tap> gy, gx;
  for (int64_t o = 0; m.general && o < m.OH; ++o) gy.push_back(general_interp_tap(o, m.IH, m.OH, m.corners));
  for (int64_t o = 0; m.general && o < m.OW; ++o) gx.push_back(general_interp_tap(o, m.IW, m.OW, m.corners));
  for (int64_t p = 0; p < N * m.C; ++p) {
    const double* plane = &x[static_cast<size_t>(p * m.IH * m.IW)];
    for (int64_t oy = 0; oy < m.OH && !m.general && !m.nearest; ++oy) {
      const interp_tap ty = narrow_interp_tap(oy, m.IH, m.wy);
      for (int64_t ix = 0; ix < m.IW; ++ix)
        rows[static_cast<size_t>(oy * m.IW + ix)] =
            blend(static_cast<float>(plane[ty.lo * m.IW + ix]),
                  static_cast<float>(plane[ty.hi * m.IW + ix]), ty.w);
    }
    for (int64_t oy = 0; oy < m.OH && m.nearest; ++oy) {
      const int64_t sy = nearest_line(oy, m.IH, m.OH);
      for (int64_t ox = 0; ox < m.OW; ++ox) {
        const int64_t k = sy * m.IW + nearest_line(ox, m.IW, m.OW);
        const int64_t i = (p * m.OH + oy) * m.OW + ox;
        const double y = plane[k];
        const double own = own_ref != nullptr ? element_at(own_ref, dtype, i) : 0.0;
        const double spoil = spoil_between(ref != nullptr ? element_at(ref, dtype, i) : 0.0, own);
        if (!std::isfinite(y)) return {};
        e.exp[i] = static_cast<float>(y + spoil);
        e.err[i] = u32 * std::fabs(y + spoil);
        if (m.in_ref == nullptr) continue;
        // The copied element's deviation from the framework's input (within
        // a rounding of its reference to the type) and the output
        // reference's own rounding.
        const double r = element_at(m.in_ref, m.ref_type, p * m.IH * m.IW + k);
        e.ref_err[i] = std::fabs(y - r) + un * std::fabs(r) + un * std::fabs(own) + e.err[i];
      }
    }
    for (int64_t oy = 0; oy < m.OH && !m.nearest; ++oy) {
      int64_t ylo, yhi;
      double ly;
      exact_interp_tap(oy, m.IH, m.OH, m.corners, &ylo, &yhi, &ly);
      for (int64_t ox = 0; ox < m.OW; ++ox) {
        double y = 0;
        if (m.general) {
          const interp_tap ty = gy[static_cast<size_t>(oy)], tx = gx[static_cast<size_t>(ox)];
          auto at = [&](int64_t r, int64_t c) { return static_cast<float>(plane[r * m.IW + c]); };
          y = blend(blend(at(ty.lo, tx.lo), at(ty.lo, tx.hi), tx.w),
                    blend(at(ty.hi, tx.lo), at(ty.hi, tx.hi), tx.w), ty.w);
        } else {
          const interp_tap tx = narrow_interp_tap(ox, m.IW, m.wx);
          const float* row = &rows[static_cast<size_t>(oy * m.IW)];
          y = blend(row[tx.lo], row[tx.hi], tx.w);
        }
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
        exact_interp_tap(ox, m.IW, m.OW, m.corners, &xlo, &xhi, &lx);
        const int64_t ty[2] = {ylo, yhi}, tx2[2] = {xlo, xhi};
        const double wy2[2] = {1 - ly, ly}, wx2[2] = {1 - lx, lx};
        double b = 0, dev = 0, mag = 0;
        for (int a = 0; a < 2; ++a)
          for (int c = 0; c < 2; ++c) {
            const int64_t k = ty[a] * m.IW + tx2[c];
            const double r = element_at(m.in_ref, m.ref_type, p * m.IH * m.IW + k);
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

}  // namespace

narrow_expectation expect_interp(const expect_ask& a) {
  return on_chip_input(a, nullptr, narrow_interp_on_chip_input);
}

}  // namespace qycompiler
