// The expectation of the host's grid sampler of a widened 16-bit result at
// constant places.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "check/expect/expect.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycpu_params.h"

namespace qycompiler {

namespace {

// The layer modes keep the host's grid sampler in FP32, reading a widened
// 16-bit result whose rounding the FP32 rule has no term for. At constant
// places (raft's first look-up of its correlation pyramid) each sample is
// a weighted sum of at most four input elements, the weights the same for
// the chip and the framework: recomputed on the chip's input, and the
// reference within the weighted deviations and roundings of those
// elements. Bilinear and nearest sampling, zeros and border padding.
struct grid_sample {
  bool ok = false;
  const GraphEdge* in = nullptr;
  const void* in_ref = nullptr;
  DATA_TYPE_T ref_type = DTYPE_UNKNOWN;
  const void* grid = nullptr;
  DATA_TYPE_T grid_type = DTYPE_UNKNOWN;
  int64_t N = 0, C = 0, IH = 0, IW = 0, OH = 0, OW = 0;
  bool nearest = false, border = false, align = false;
};

grid_sample grid_sample_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  grid_sample m;
  const GraphNode* layer = producer_of(graph, tensor_id);
  if (dtype != DTYPE_FP32 || layer == nullptr || !layer->is(CPU_GRID_SAMPLER) ||
      layer->ins.size() != 2 || layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      layer->ins[0]->param.data_type != DTYPE_FP32 || !is_constant_input(layer->ins[1]))
    return m;
  const cpu_layer_param& cp = layer->param.layer_param_u.cpu_param;
  if (cp.param == nullptr || cp.param_size != static_cast<int>(sizeof(cpu_grid_sampler_param)))
    return m;
  const cpu_grid_sampler_param* p = static_cast<const cpu_grid_sampler_param*>(cp.param);
  // PyTorch's codes: bilinear 0, nearest 1; zeros 0, border 1.
  if (p->interpolation_mode > 1 || p->padding_mode > 1) return m;
  m.nearest = p->interpolation_mode == 1;
  m.border = p->padding_mode == 1;
  m.align = p->align_corners != 0;
  m.in = layer->ins[0];
  m.in_ref = narrow_input_reference(m.in, &m.ref_type);
  if (m.ref_type != DTYPE_FP16 && m.ref_type != DTYPE_BFP16) return m;
  int id[8], gd[8], od[8];
  if (graph->get_tensor_dim_dyn(m.in->get_id(), id, -1) != 4 ||
      graph->get_tensor_dim_dyn(layer->ins[1]->get_id(), gd, -1) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, -1) != 4)
    return m;
  m.N = id[0], m.C = id[1], m.IH = id[2], m.IW = id[3], m.OH = gd[1], m.OW = gd[2];
  if (gd[0] != m.N || gd[3] != 2 || od[0] != m.N || od[1] != m.C || od[2] != m.OH ||
      od[3] != m.OW || m.N <= 0 || m.C <= 0 || m.IH <= 0 || m.IW <= 0)
    return m;
  int64_t n = 0;
  m.grid = constant_values(graph, layer->ins[1], &m.grid_type, &n);
  if (m.grid == nullptr || !is_float_type(m.grid_type) || n != m.N * m.OH * m.OW * 2) return m;
  m.ok = true;
  return m;
}

// A normalised coordinate in pixels, as PyTorch unnormalises and pads it.
double source_index(const grid_sample& m, double g, int64_t size) {
  double x = m.align ? (g + 1) / 2 * static_cast<double>(size - 1)
                     : ((g + 1) * static_cast<double>(size) - 1) / 2;
  if (m.border) x = std::min(std::max(x, 0.0), static_cast<double>(size - 1));
  return x;
}

narrow_expectation grid_sample_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                             const void* own_ref, DATA_TYPE_T dtype,
                                             int64_t all) {
  const grid_sample m = grid_sample_of(graph, tensor_id, dtype);
  if (!m.ok || m.N * m.C * m.OH * m.OW != all) return {};
  const int64_t plane = m.IH * m.IW;
  const std::vector<double> x = global_input_values(graph, m.in, tensor_id, m.N * m.C * plane);
  if (x.empty()) return {};
  const double u32 = std::ldexp(1.0, -24);
  const double un = mode_roundoff(m.ref_type) / (1 - mode_roundoff(m.ref_type));
  const double tiny = std::ldexp(1.0, m.ref_type == DTYPE_FP16 ? -25 : -134);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t b = 0; b < m.N; ++b) {
    for (int64_t oy = 0; oy < m.OH; ++oy) {
      for (int64_t ox = 0; ox < m.OW; ++ox) {
        const int64_t gi = ((b * m.OH + oy) * m.OW + ox) * 2;
        const double gx = element_at(m.grid, m.grid_type, gi);
        const double gy = element_at(m.grid, m.grid_type, gi + 1);
        if (!std::isfinite(gx) || !std::isfinite(gy)) return {};
        const double sx = source_index(m, gx, m.IW), sy = source_index(m, gy, m.IH);
        // The corners and their weights; a corner outside reads 0.
        int64_t cx[4], cy[4];
        double w[4];
        int corners = 0;
        if (m.nearest) {
          cx[0] = static_cast<int64_t>(std::nearbyint(sx));
          cy[0] = static_cast<int64_t>(std::nearbyint(sy));
          // A coordinate at a half is rounded by the host in FP32: either
          // neighbour may be taken there.
          if (std::fabs(sx - std::floor(sx) - 0.5) < 1e-5 ||
              std::fabs(sy - std::floor(sy) - 0.5) < 1e-5)
            return {};
          w[0] = 1;
          corners = 1;
        } else {
          const double x0 = std::floor(sx), y0 = std::floor(sy);
          const double fx = sx - x0, fy = sy - y0;
          const int64_t ix = static_cast<int64_t>(x0), iy = static_cast<int64_t>(y0);
          const double wx[2] = {1 - fx, fx}, wy[2] = {1 - fy, fy};
          for (int j = 0; j < 4; ++j) {
            cx[j] = ix + (j & 1);
            cy[j] = iy + (j >> 1);
            w[j] = wx[j & 1] * wy[j >> 1];
          }
          corners = 4;
        }
        // The host's coordinates and weights in FP32 are off by a few units
        // of its rounding of the pixel coordinate.
        const double dw = 8 * u32 * (std::fabs(sx) + std::fabs(sy) + 2);
        for (int64_t c = 0; c < m.C; ++c) {
          const int64_t base = (b * m.C + c) * plane;
          double y = 0, mag = 0, dev = 0;
          for (int j = 0; j < corners; ++j) {
            if (cx[j] < 0 || cx[j] >= m.IW || cy[j] < 0 || cy[j] >= m.IH) continue;
            const int64_t at = base + cy[j] * m.IW + cx[j];
            const double v = x[static_cast<size_t>(at)];
            y += w[j] * v;
            mag += (std::fabs(w[j]) + dw) * std::fabs(v);
            if (m.in_ref == nullptr) continue;
            const double r = element_at(m.in_ref, m.ref_type, at);
            dev += (std::fabs(w[j]) + dw) * (std::fabs(v - r) + un * std::fabs(r) + tiny);
          }
          if (!std::isfinite(y)) return {};
          const int64_t o = ((b * m.C + c) * m.OH + oy) * m.OW + ox;
          const double spoil =
              ref != nullptr ? spoil_between(element_at(ref, dtype, o), element_at(own_ref, dtype, o))
                             : 0.0;
          e.exp[static_cast<size_t>(o)] = static_cast<float>(y + spoil);
          e.err[static_cast<size_t>(o)] = dw * mag + 8 * u32 * mag + u32 * std::fabs(y + spoil);
          if (m.in_ref != nullptr)
            e.ref_err[static_cast<size_t>(o)] = dev + 8 * u32 * mag + u32 * std::fabs(y + spoil);
        }
      }
    }
  }
  return e;
}

}  // namespace

narrow_expectation expect_sample(const expect_ask& a) {
  if (a.slice != nullptr) return {};
  return first_expectation(a, {grid_sample_on_chip_input});
}

}  // namespace qycompiler
