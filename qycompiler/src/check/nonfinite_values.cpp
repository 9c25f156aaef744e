#include "nonfinite_values.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cmd_gen/qycompiler_cmdgen_ctrl.h"
#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qycompiler_shape_limits.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

float element(const void* data, DATA_TYPE_T t, uint64_t i) {
  switch (t) {
    case DTYPE_FP16:
      return tpu::fp16_to_fp32(static_cast<const tpu::fp16*>(data)[i]).fval;
    case DTYPE_BFP16:
      return tpu::bf16_to_fp32(static_cast<const tpu::bf16*>(data)[i]).fval;
    default:
      return static_cast<const float*>(data)[i];
  }
}

// Whether any of the n words has every bit of `exponent` set (an infinity or
// a NaN of its type). Every weight of a net passes here, nearly always
// finite: a read of hundreds of MB in vector compares, the element loop
// below only where one is not.
template <typename W>
bool any_nonfinite_bits(const W* w, uint64_t n, W exponent) {
  uint64_t i = 0;
  bool hit = false;
#if defined(__SSE2__)
  static_assert(sizeof(W) == 2 || sizeof(W) == 4, "16- or 32-bit words");
  constexpr uint64_t kLanes = 16 / sizeof(W);
  const __m128i mask = sizeof(W) == 4 ? _mm_set1_epi32(static_cast<int>(exponent))
                                      : _mm_set1_epi16(static_cast<short>(exponent));
  __m128i any = _mm_setzero_si128();
  for (; i + kLanes <= n; i += kLanes) {
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)), mask);
    any = _mm_or_si128(any, sizeof(W) == 4 ? _mm_cmpeq_epi32(v, mask) : _mm_cmpeq_epi16(v, mask));
  }
  hit = _mm_movemask_epi8(any) != 0;
#endif
  for (; i < n; ++i) hit = hit || (w[i] & exponent) == exponent;
  return hit;
}

bool any_nonfinite(const void* data, DATA_TYPE_T t, uint64_t n) {
  switch (t) {
    case DTYPE_FP16:
      return any_nonfinite_bits(static_cast<const uint16_t*>(data), n, uint16_t{0x7c00});
    case DTYPE_BFP16:
      return any_nonfinite_bits(static_cast<const uint16_t*>(data), n, uint16_t{0x7f80});
    default:
      return any_nonfinite_bits(static_cast<const uint32_t*>(data), n, uint32_t{0x7f800000});
  }
}

// The element count of a tensor's shape, or -1 when the shape counts none
// (unknown, a negative extent, past an int): the scan then reads nothing.
int64_t countable_elements(const tensor_param& p) {
  if (p.dims < 0 || p.dims > MAX_SHAPE_DIMS) return -1;
  int64_t count = 1;
  for (int k = 0; k < p.dims; ++k) {
    if (p.shape[k] < 0) return -1;
    count *= p.shape[k];
    if (count > INT_MAX) return -1;
  }
  return count;
}

}  // namespace

// "" when every element is finite; else what the line says of them.
std::string nonfinite_summary(const void* data, DATA_TYPE_T t, uint64_t n) {
  if (!any_nonfinite(data, t, n)) return "";
  uint64_t count = 0, first = 0;
  float first_value = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const float v = element(data, t, i);
    if (std::isfinite(v)) continue;
    if (count++ == 0) {
      first = i;
      first_value = v;
    }
  }
  if (count == 0) return "";
  std::ostringstream o;
  o << "holds " << count << " non-finite value(s) of " << n << ", first at index " << first << ": "
    << (std::isnan(first_value) ? "nan" : first_value > 0 ? "+inf" : "-inf")
    << " (a NaN or an infinity in the framework's results compares only with itself)";
  return o.str();
}

int say_nonfinite_values(const NetGraph* graph, const std::map<std::string, const void*>& inputs) {
  const Graph* g = graph->get_basic_graph();
  int named = 0;
  for (const auto& kv : g->get_tensors()) {
    const GraphEdge* t = kv.second;
    if (t == nullptr) continue;
    std::string what, summary;
    if (t->is_input()) {
      if (!is_float_type(t->get_data_type())) continue;
      auto it = inputs.find(t->get_name());
      if (it == inputs.end() || it->second == nullptr) continue;
      // A dynamic compile's data may be of a smaller run-time shape than
      // the static one this knows here: only its constants are looked at.
      if (graph->dynamic()) continue;
      const int64_t n = countable_elements(t->get_param());
      if (n < 0) continue;
      summary = nonfinite_summary(it->second, t->get_data_type(), static_cast<uint64_t>(n));
      what = "net input '" + t->get_name() + "'";
    } else if (t->get_src_layer() == nullptr && t->has_host_data() &&
               is_float_type(t->get_param().host_mem.data_type())) {
      // Only the net's own constants: a layer's folded result says nothing new.
      // The host values are of their holder's recorded type, which may not
      // yet be the tensor's.
      const HostMem& m = t->get_param().host_mem;
      summary = nonfinite_summary(m.data(), m.data_type(), m.size());
      what = "constant tensor '" + t->get_name() + "'";
      if (!t->get_dst_layers().empty())
        what += " read by " + layer_label(graph, t->get_dst_layers()[0]);
    }
    if (summary.empty()) continue;
    QYLOG(0) << what << " " << summary;
    ++named;
  }
  return named;
}

}  // namespace qycompiler
