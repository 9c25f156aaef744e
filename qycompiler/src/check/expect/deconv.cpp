// The expectation of a single-precision transposed convolution on the
// chip's own input. The layer data-type modes leave a DECONV in FP32 and
// feed it a widened 16-bit result (or an FP32 result that carries one's
// rounding): judged by the FP32 rule against the framework's reference, the
// input's rounding through the weights is refused although the chip is
// right, and the sum of every |w| times the input's deviation is about
// sqrt(n) too loose to stop a result spoiled by 1 %. So the layer is
// recomputed in binary64 on the chip's input, the chip held to it within
// its FP32 arithmetic, and the reference within the input's deviation
// element by element through |w|.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "check/check_values.h"
#include "check/deviation.h"
#include "check/expect/expect.h"
#include "check/expect/narrow_conv.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

namespace {

// The weights lie as the front ends hand them over: per group the framework's
// (in_c, out_c / groups, kh, kw) with the two channel indices swapped, so
// (out_c, in_c / groups, kh, kw), the kernel not turned; the FP32 arranger
// keeps that order. Output (oy, ox) reads input (iy, ix) through tap
// (ky, kx) where oy = iy * sh - ph + ky * dh (ox likewise), the framework's
// transposed convolution; an output padding only adds rows and columns to
// the output's shape.
narrow_conv fp32_deconv_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_conv m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_DECONV) || layer->ins.size() < 2 ||
      layer->ins.size() > 3 || layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      dtype != DTYPE_FP32)
    return m;
  // Only in the modes: there the input carries a 16-bit rounding.
  if (!(mode_roundoff(DTYPE_FP16) > 0 || mode_roundoff(DTYPE_BFP16) > 0)) return m;
  const GraphEdge* in = layer->ins[0];
  if (in->param.data_type != DTYPE_FP32) return m;
  const deconv_layer_param& dp = layer->param.layer_param_u.deconv_param;
  if (dp.groups <= 0 || dp.kh <= 0 || dp.kw <= 0 || dp.stride_h <= 0 || dp.stride_w <= 0 ||
      dp.dh <= 0 || dp.dw <= 0 || dp.pad_h < 0 || dp.pad_w < 0 || dp.is_asym != 0 ||
      (dp.pad_insert_is_const != 0 && (dp.insert_value != 0 || dp.pad_value != 0)) ||
      layer->param.result_add != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0)
    return m;
  m.relu = layer->param.if_relu != 0;
  m.relu_top = layer->param.relu_upper_limit;
  int id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(in->get_id(), id, 4) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4 || od[0] != id[0])
    return m;
  m.IC = id[1], m.IH = id[2], m.IW = id[3], m.OC = od[1], m.OH = od[2], m.OW = od[3];
  const int64_t groups = dp.groups;
  if (m.IC % groups != 0 || m.OC % groups != 0) return m;
  m.ic_pg = m.IC / groups, m.oc_pg = m.OC / groups, m.kh = dp.kh, m.kw = dp.kw;
  m.sh = dp.stride_h, m.sw = dp.stride_w, m.ph = dp.pad_h, m.pw = dp.pad_w, m.dh = dp.dh,
  m.dw = dp.dw;
  const int64_t K = m.ic_pg * m.kh * m.kw;
  const GraphEdge* w = layer->ins[1];
  DATA_TYPE_T wt;
  int64_t wn;
  const void* wv = is_constant_input(w) ? constant_values(graph, w, &wt, &wn) : nullptr;
  if (wv == nullptr || wt != DTYPE_FP32 || wn != m.OC * K) return m;
  m.w.resize(static_cast<size_t>(wn));
  elements_at(wv, wt, 0, wn, m.w.data());
  if (!narrow_conv_bias(graph, layer, m.OC, &m.b)) return m;
  m.in = in;
  m.in_type = DTYPE_FP32;
  m.in_ref = narrow_input_reference(in, &m.ref_type);
  m.u32 = std::ldexp(1.0, -24);
  m.un = 0.0;
  // The chip's FP32 products round once each and its additions (in an
  // order of its own, through the aligned tree of the convolution engine
  // or not) once each, and the tree may truncate its operands below the
  // guard bit of the largest (2^-18 of the sum of |products| at most):
  // (64 + 2 K + 2) units of 2^-24 of the sum of |w x| and |b| bound them
  // all; denormal partial sums flush to zero (2^-126 each).
  m.acc_rel = (64.0 + 2.0 * static_cast<double>(K) + 2.0) * m.u32 * (1 + 1e-6);
  m.floor_abs = (static_cast<double>(K) + 2.0) * std::ldexp(1.0, -126);
  // The framework's FP32 sums in any order on the same weights; its input
  // reference may be kept rounded to a 16-bit type (u of it, and half a
  // subnormal step near zero through the sum of |w|).
  const double ur = m.ref_type == DTYPE_FP16    ? std::ldexp(1.0, -11)
                    : m.ref_type == DTYPE_BFP16 ? std::ldexp(1.0, -8)
                                                : 0.0;
  m.ref_rel = ur / (1 - ur) + (static_cast<double>(K) + 2.0) * m.u32 * (1 + 1e-6);
  if (m.in_ref != nullptr && ur > 0) {
    const double sub = narrow_subnormal_rounding(m.ref_type);
    m.ref_near_zero.assign(static_cast<size_t>(m.OC), 0.0);
    for (int64_t o = 0; o < m.OC; ++o)
      for (int64_t j = 0; j < K; ++j) m.ref_near_zero[o] += sub * std::fabs(m.w[o * K + j]);
  }
  m.ok = true;
  return m;
}

// The first input row (column) [*lo, *hi] that outputs [o0, o0 + count)
// read, clipped to the input's `size`.
void deconv_input_span(int64_t o0, int64_t count, int64_t k, int64_t s, int64_t p, int64_t d,
                       int64_t size, int64_t* lo, int64_t* hi) {
  const int64_t first = o0 + p - (k - 1) * d, last = o0 + count - 1 + p;
  *lo = std::max<int64_t>(first <= 0 ? 0 : (first + s - 1) / s, 0);
  *hi = std::min<int64_t>(last < 0 ? -1 : last / s, size - 1);
}

// Element (n, o, oy, ox) on the widened input `x`.
bool deconv_element(const narrow_conv& m, const narrow_conv_window& x, int64_t n, int64_t o,
                    int64_t oy, int64_t ox, double ref_v, double spoil, float* exp, double* err,
                    double* ref_err) {
  const int64_t g0 = (o / m.oc_pg) * m.ic_pg;
  const double* wo = &m.w[static_cast<size_t>(o * m.ic_pg * m.kh * m.kw)];
  const bool has_ref = !x.ref.empty();
  narrow_conv_sums t;
  t.s = m.b[o], t.a = std::fabs(m.b[o]), t.dr = m.ref_rel * std::fabs(m.b[o]);
  for (int64_t c = 0; c < m.ic_pg; ++c)
    for (int64_t ky = 0; ky < m.kh; ++ky) {
      const int64_t ny = oy + m.ph - ky * m.dh;
      if (ny < 0 || ny % m.sh != 0 || ny / m.sh >= m.IH) continue;
      const int64_t iy = ny / m.sh;
      for (int64_t kx = 0; kx < m.kw; ++kx) {
        const int64_t nx = ox + m.pw - kx * m.dw;
        if (nx < 0 || nx % m.sw != 0 || nx / m.sw >= m.IW) continue;
        const size_t i = static_cast<size_t>(x.at(n, g0 + c, iy, nx / m.sw));
        const double wv = wo[(c * m.kh + ky) * m.kw + kx], p = wv * x.chip[i];
        t.s += p;
        t.a += std::fabs(p);
        if (has_ref) t.dr += std::fabs(wv) * x.ref_dev[i];
      }
    }
  return narrow_conv_finish(m, o, t, ref_v, spoil, exp, err, ref_err);
}

template <class Place, class Whole>
bool deconv_outputs(const narrow_conv& m, const narrow_conv_window& x, int64_t n0, int64_t items,
                    int64_t oy0, int64_t rows, int64_t ox0, int64_t cols, const void* ref,
                    const void* own_ref, DATA_TYPE_T dtype, const Place& place,
                    const Whole& whole, narrow_expectation* e) {
  const bool judged = !e->ref_err.empty();
  for (int64_t n = n0; n < n0 + items; ++n)
    for (int64_t o = 0; o < m.OC; ++o)
      for (int64_t oy = oy0; oy < oy0 + rows; ++oy)
        for (int64_t ox = ox0; ox < ox0 + cols; ++ox) {
          const int64_t wi = whole(n, o, oy, ox);
          const double rv = ref != nullptr ? element_at(ref, dtype, wi) : 0.0;
          const double spoil =
              ref != nullptr ? spoil_between(rv, element_at(own_ref, dtype, wi)) : 0.0;
          const size_t i = static_cast<size_t>(place(n, o, oy, ox));
          if (!deconv_element(m, x, n, o, oy, ox, rv, spoil, &e->exp[i], &e->err[i],
                              judged ? &e->ref_err[i] : nullptr))
            return false;
        }
  return true;
}

narrow_expectation deconv_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                        const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  narrow_conv m = fp32_deconv_of(graph, tensor_id, dtype);
  if (!m.ok) return {};
  const int64_t out_item = m.OC * m.OH * m.OW;
  const int64_t N = all / std::max<int64_t>(out_item, 1);
  if (N * out_item != all) return {};
  narrow_conv_window x;
  x.chip = global_input_values(graph, m.in, tensor_id, N * m.IC * m.IH * m.IW);
  if (x.chip.empty()) return {};
  x.N = N, x.C = m.IC, x.H = m.IH, x.W = m.IW;
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) {
    x.ref.resize(x.chip.size());
    elements_at(m.in_ref, m.ref_type, 0, static_cast<int64_t>(x.ref.size()), x.ref.data());
    x.set_deviation(m.ref_rel);
    e.ref_err.resize(static_cast<size_t>(all));
  }
  const int64_t OC = m.OC, OH = m.OH, OW = m.OW;
  auto dense = [=](int64_t n, int64_t o, int64_t oy, int64_t ox) {
    return ((n * OC + o) * OH + oy) * OW + ox;
  };
  if (!deconv_outputs(m, x, 0, N, 0, OH, 0, OW, ref, own_ref, dtype, dense, dense, &e)) return {};
  return e;
}

// The same for an output slice a layer group just computed: the input's
// slice is still where the kernel read it.
narrow_expectation local_deconv(NetGraph* graph, int tensor_id, const void* ref,
                                const void* own_ref, NetTimeStep* ts, int ts_idx,
                                group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  narrow_conv m = fp32_deconv_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  if (!m.ok || s.D != 1 || s.C != m.OC || s.H != m.OH || s.W != m.OW) return {};
  const int in_id = m.in->get_id();
  if (!local_input_apart(graph, tensor_id, in_id, ts, ts_idx)) return {};
  local_read x;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, &x)) return {};
  const local_slice& t = x.s;
  int64_t y0, y1, x0, x1;
  deconv_input_span(s.h_idx, s.h_slice, m.kh, m.sh, m.ph, m.dh, m.IH, &y0, &y1);
  deconv_input_span(s.w_idx, s.w_slice, m.kw, m.sw, m.pw, m.dw, m.IW, &x0, &x1);
  if (t.C != m.IC || t.D != 1 || t.n_idx > s.n_idx || t.n_idx + t.n_slice < s.n_idx + s.n_slice ||
      (y0 <= y1 && (t.h_idx > y0 || t.h_idx + t.h_slice <= y1)) ||
      (x0 <= x1 && (t.w_idx > x0 || t.w_idx + t.w_slice <= x1)))
    return {};
  narrow_conv_window w;
  if (!local_conv_window(m, x, s.n_idx, s.n_slice, &w)) return {};
  narrow_expectation e;
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (m.in_ref != nullptr) e.ref_err.assign(len, 0.0);
  const int64_t ws = s.w_slice, plane = s.h_slice * ws;
  auto in_slice = [&](int64_t o, int64_t oy, int64_t ox) {
    return o * plane + (oy - s.h_idx) * ws + (ox - s.w_idx);
  };
  auto place = [&](int64_t n, int64_t o, int64_t oy, int64_t ox) {
    return out.at(static_cast<int>(n - s.n_idx), s.d_idx) + in_slice(o, oy, ox);
  };
  auto whole = [&](int64_t n, int64_t o, int64_t oy, int64_t ox) {
    return whole_index(s, static_cast<int>(n - s.n_idx), in_slice(o, oy, ox));
  };
  // Every place inside the host buffer read back.
  if (out.at(s.n_slice - 1, s.d_idx) + m.OC * plane > static_cast<int64_t>(len)) return {};
  if (!deconv_outputs(m, w, s.n_idx, s.n_slice, s.h_idx, s.h_slice, s.w_idx, ws, ref, own_ref,
                      dtype, place, whole, &e))
    return {};
  return e;
}

}  // namespace

narrow_expectation expect_deconv(const expect_ask& a) {
  return on_chip_input(a, local_deconv, deconv_on_chip_input);
}

}  // namespace qycompiler
