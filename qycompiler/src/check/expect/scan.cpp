// The expectation of a 16-bit running sum (cumsum).
#include <cmath>
#include <cstdint>
#include <vector>

#include "check/check_values.h"
#include "check/deviation.h"
#include "check/expect/expect.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"

namespace qycompiler {

namespace {

// The kernel adds the axis' slices one by one in the output's type: each
// partial sum is the previous one plus the next input, rounded (FP32, then
// the 16-bit type). On the chip's input that is exact; after cancellation
// the roundings of the large partial sums before it are far above any rule
// scaled by the result. The framework sums its own input in FP32, so its
// value is within its input's distance from the chip's, summed, of the
// chip's exact prefix sum.
narrow_expectation cumsum_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                        const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  if ((dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) || layer == nullptr ||
      !layer->is(QYNET_CUMSUM) || layer->ins.size() != 1 || layer->outs.size() != 1 ||
      layer->param.if_relu != 0 || layer->param.result_add != 0)
    return {};
  const GraphEdge* in = layer->ins[0];
  int d[8];
  const int dims = graph->get_tensor_dim_dyn(in->get_id(), d, -1);
  int axis = layer->param.layer_param_u.cumsum_param.dim;
  if (axis < 0) axis += dims;
  if (in->param.data_type != dtype || dims < 1 || dims > 8 || axis < 0 || axis >= dims ||
      in->get_elem_num() != all)
    return {};
  int64_t outer = 1, len = d[axis], inner = 1;
  for (int a = 0; a < dims; ++a) {
    if (a < axis) outer *= d[a];
    if (a > axis) inner *= d[a];
  }
  if (outer * len * inner != all) return {};
  const std::vector<double> x = global_input_values(graph, in, tensor_id, all);
  if (x.empty()) return {};
  DATA_TYPE_T rt = DTYPE_UNKNOWN;
  const void* in_ref = narrow_input_reference(in, &rt);
  // A reference kept in a 16-bit type is the framework's value rounded.
  const double u_ref = mode_roundoff(rt) > 0 ? mode_roundoff(rt) / (1 - mode_roundoff(rt)) : 0.0;
  const double sub_ref = narrow_subnormal_rounding(rt);
  const double u32 = std::ldexp(1.0, -24);
  // The result's own reference is the framework's value rounded to the type.
  const double u_out = mode_roundoff(dtype) / (1 - mode_roundoff(dtype));
  const double sub_out = narrow_subnormal_rounding(dtype);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t o = 0; o < outer; ++o)
    for (int64_t i = 0; i < inner; ++i) {
      float s = 0.0f;
      double exact = 0, moved = 0, partial = 0;
      for (int64_t l = 0; l < len; ++l) {
        const int64_t at = (o * len + l) * inner + i;
        const double v = x[static_cast<size_t>(at)];
        s = l == 0 ? static_cast<float>(v)
                   : narrow_to(static_cast<float>(static_cast<double>(s) + v), dtype);
        const double r = ref != nullptr ? element_at(ref, dtype, at) : 0.0;
        const double spoil = ref != nullptr ? spoil_between(r, element_at(own_ref, dtype, at)) : 0.0;
        const double y = static_cast<double>(s) + spoil;
        if (!std::isfinite(y)) return {};
        e.exp[static_cast<size_t>(at)] = static_cast<float>(y);
        e.err[static_cast<size_t>(at)] = u32 * std::fabs(y);
        if (in_ref == nullptr) continue;
        const double xr = element_at(in_ref, rt, at);
        exact += v;
        moved += std::fabs(v - xr) + u_ref * std::fabs(xr) + sub_ref;
        partial += std::fabs(exact);
        // The chip's roundings (known), the inputs' distance, and the
        // framework's FP32 roundings of its partial sums.
        e.ref_err[static_cast<size_t>(at)] = std::fabs(static_cast<double>(s) - exact) + moved +
                                             u32 * (1 + 1e-6) * (partial + moved * (l + 1)) +
                                             u_out * std::fabs(r) + sub_out +
                                             e.err[static_cast<size_t>(at)];
      }
    }
  return e;
}

}  // namespace

narrow_expectation expect_scan(const expect_ask& a) {
  // The kernel runs alone, in global memory.
  return on_chip_input(a, nullptr, cumsum_on_chip_input);
}

}  // namespace qycompiler
