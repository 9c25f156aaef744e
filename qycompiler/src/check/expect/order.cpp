// The expectation of the values a max or min along an axis (ARG) or a
// top-k (on the chip or the host's) picks from a widened 16-bit result.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "check/expect/expect.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycpu_params.h"

namespace qycompiler {

namespace {

// Each picked value is one of the input's elements: on the chip's own
// input it is exact, and the framework's (the k-th largest of its FP32
// input, within the 16-bit reference's rounding of it) lies within the
// row's largest |chip - reference| plus that rounding, since the k-th
// largest of x + d is within max|d| of the k-th largest of x. The FP32
// rule has no term for the input's rounding to the 16-bit type.
struct order_pick {
  bool ok = false;
  const GraphEdge* in = nullptr;
  const void* in_ref = nullptr;
  DATA_TYPE_T ref_type = DTYPE_UNKNOWN;
  int64_t outer = 1, len = 1, inner = 1, k = 1;
  bool largest = true;
};

// The axis, k and order of the picking layer making `tensor_id`; false
// for another layer or output (an index output has no float values).
bool pick_of(const GraphNode* layer, int tensor_id, int* axis, int64_t* k, bool* largest) {
  const std::vector<GraphEdge*>& outs = layer->outs;
  if (layer->is(QYNET_ARG)) {
    *axis = layer->param.layer_param_u.arg_param.axis;
    *k = 1;
    *largest = layer->param.layer_param_u.arg_param.method == 0;
    return outs.size() == 2 && outs[1]->get_id() == tensor_id;
  }
  if (layer->is(CPU_TOPK) || layer->is(CPU_TOPK_ASCENDING)) {
    const cpu_layer_param& cp = layer->param.layer_param_u.cpu_param;
    if (cp.param == nullptr || cp.param_size != static_cast<int>(sizeof(cpu_topk_param)))
      return false;
    const cpu_topk_param* p = static_cast<const cpu_topk_param*>(cp.param);
    *axis = p->dim;
    *k = -1;  // from the output's shape
    *largest = layer->is(CPU_TOPK) && p->descending != 0;
    return !outs.empty() && outs[0]->get_id() == tensor_id;
  }
  return false;
}

order_pick order_pick_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  order_pick m;
  const GraphNode* layer = producer_of(graph, tensor_id);
  int axis = 0;
  if (dtype != DTYPE_FP32 || layer == nullptr || layer->ins.empty() ||
      !pick_of(layer, tensor_id, &axis, &m.k, &m.largest) ||
      layer->ins[0]->param.data_type != DTYPE_FP32 || layer->param.if_relu != 0 ||
      layer->param.result_add != 0)
    return m;
  m.in = layer->ins[0];
  // Only where the chip's input is a widened 16-bit result: in FP32 the
  // kind's rule with its input term holds.
  m.in_ref = narrow_input_reference(m.in, &m.ref_type);
  if (m.ref_type != DTYPE_FP16 && m.ref_type != DTYPE_BFP16) return m;
  int id[8], od[8];
  const int di = graph->get_tensor_dim_dyn(m.in->get_id(), id, -1);
  const int dd = graph->get_tensor_dim_dyn(tensor_id, od, -1);
  if (di < 1 || di > 8 || di != dd) return m;
  if (axis < 0) axis += di;
  if (axis < 0 || axis >= di) return m;
  for (int a = 0; a < di; ++a) {
    if (id[a] <= 0 || od[a] <= 0 || (a != axis && id[a] != od[a])) return m;
    if (a < axis) m.outer *= id[a];
    if (a > axis) m.inner *= id[a];
  }
  m.len = id[axis];
  if (m.k < 0) m.k = od[axis];
  if (od[axis] != m.k || m.k > m.len) return m;
  m.ok = true;
  return m;
}

narrow_expectation order_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                       const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  const order_pick m = order_pick_of(graph, tensor_id, dtype);
  if (!m.ok || m.outer * m.k * m.inner != all) return {};
  const std::vector<double> x =
      global_input_values(graph, m.in, tensor_id, m.outer * m.len * m.inner);
  if (x.empty()) return {};
  const double u32 = std::ldexp(1.0, -24);
  const double un = mode_roundoff(m.ref_type) / (1 - mode_roundoff(m.ref_type));
  // The type's half unit below its smallest normal: a rounding's error there.
  const double tiny = std::ldexp(1.0, m.ref_type == DTYPE_FP16 ? -25 : -134);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  std::vector<double> row(static_cast<size_t>(m.len));
  for (int64_t o = 0; o < m.outer; ++o) {
    for (int64_t i = 0; i < m.inner; ++i) {
      double dev_max = 0, mag_max = 0;
      for (int64_t l = 0; l < m.len; ++l) {
        const int64_t at = (o * m.len + l) * m.inner + i;
        row[static_cast<size_t>(l)] = x[static_cast<size_t>(at)];
        if (m.in_ref == nullptr) continue;
        const double r = element_at(m.in_ref, m.ref_type, at);
        dev_max = std::max(dev_max, std::fabs(row[static_cast<size_t>(l)] - r));
        mag_max = std::max(mag_max, std::fabs(r));
      }
      if (m.largest)
        std::partial_sort(row.begin(), row.begin() + m.k, row.end(), std::greater<double>());
      else
        std::partial_sort(row.begin(), row.begin() + m.k, row.end());
      for (int64_t j = 0; j < m.k; ++j) {
        const int64_t w = (o * m.k + j) * m.inner + i;
        const double y = row[static_cast<size_t>(j)];
        if (!std::isfinite(y)) return {};
        const double spoil =
            ref != nullptr ? spoil_between(element_at(ref, dtype, w), element_at(own_ref, dtype, w))
                           : 0.0;
        e.exp[static_cast<size_t>(w)] = static_cast<float>(y + spoil);
        e.err[static_cast<size_t>(w)] = u32 * std::fabs(y + spoil);
        if (m.in_ref != nullptr)
          e.ref_err[static_cast<size_t>(w)] =
              dev_max + un * mag_max + tiny + u32 * std::fabs(y + spoil);
      }
    }
  }
  return e;
}

}  // namespace

narrow_expectation expect_order(const expect_ask& a) {
  // The host's layer reads its input in global memory whatever ran before.
  const GraphNode* p = producer_of(a.graph, a.tensor_id);
  if (a.slice == nullptr && p != nullptr && p->is(QYNET_CPU))
    return first_expectation(a, {order_on_chip_input});
  return on_chip_input(a, nullptr, order_on_chip_input);
}

}  // namespace qycompiler
