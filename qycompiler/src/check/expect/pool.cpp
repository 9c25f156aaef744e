// The expectations of 16-bit average, maximum and mean poolings, and of a
// host pooling reading a widened 16-bit result.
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
#include "check/narrow_engine.h"

namespace qycompiler {

namespace {

// ---- 16-bit global average pooling recomputed as the chip computes it.
//
// The chip averages a whole plane of 16-bit values in 16-bit arithmetic:
// the plane laid out as rows of EU lanes (zeros after its end), each lane
// summed down the rows, the lanes summed across, each sum in two
// interleaved accumulators rounded to the type at every step, and the
// total multiplied by 1 / (h w) held in the type (rounded half away from
// zero). The worst case of so many 16-bit roundings reaches a few percent
// of the mean in BF16, more than a spoil moves; done in the same order on
// the chip's own input the result is exact, so its bound is its floor.
struct narrow_pool {
  bool ok = false;
  const GraphEdge* in = nullptr;
  DATA_TYPE_T type = DTYPE_UNKNOWN;
  // The input's reference, or its source's where the input is a conversion.
  const void* in_ref = nullptr;
  DATA_TYPE_T ref_type = DTYPE_UNKNOWN;
  int64_t C = 0, HW = 0, eu = 0;
  float scale = 0;  // 1 / (h w) in the 16-bit type
  bool relu = false;
  // A mean (narrow_mean_of): each lane's sum is scaled before the lanes
  // are summed, not the total.
  bool mean = false;
  // A 3-D mean in a group of 3-D tensors (local_narrow_mean): each of D planes
  // summed whole, then the D sums in one window scaled by 1 / (D h w).
  int64_t D = 1;
  bool depth_window = false;
  // A sum over one block of axes (narrow_window_sum_of): each output is
  // one pooling window of the HW values, `inner` elements apart in the
  // input, outputs ordered as (outer, inner).
  bool window_sum = false;
  int64_t inner = 1;
};

}  // namespace

// Whether the input `in_id` of the layer computing `tensor_id` in a layer
// group is still as the kernel read it: in a buffer of its own (no local
// concatenation's), apart from the output's and the layer's work buffer.
bool local_input_apart(NetGraph* graph, int tensor_id, int in_id, NetTimeStep* ts, int ts_idx) {
  if (ts->get_st_by_localconcatway_flag(in_id) || ts->get_st_by_localconcatway_flag(tensor_id))
    return false;
  const std::pair<int, int> in_buf = ts->get_mem_buffer_locate(in_id, ts_idx);
  const std::pair<int, int> out_buf = ts->get_mem_buffer_locate(tensor_id, ts_idx);
  if (in_buf.first < 0 || in_buf.second <= 0 || out_buf.first < 0 ||
      local_overlap(in_buf.first, in_buf.second, out_buf.first, out_buf.second))
    return false;
  mem_buffer_key key;
  key.start_ts = ts_idx;
  key.id = producer_of(graph, tensor_id)->get_id();
  key.is_layer_imm = 1;
  const mem_buffer_value* work = ts->try_get_mem_buffer_value(&key);
  return work == nullptr ||
         !local_overlap(in_buf.first, in_buf.second, work->local_mem_offset, work->local_mem_size);
}

// `v` rounded to `type` (FP16 or BF16) as the chip narrows an FP32 result:
// to nearest even.
float narrow_to(float v, DATA_TYPE_T type) {
  if (type == DTYPE_FP16) return tpu::fp16_to_fp32(tpu::fp32_to_fp16(tpu::make_fp32(v))).fval;
  return tpu::bf16_to_fp32(tpu::fp32_to_bf16(tpu::make_fp32(v))).fval;
}

bool narrow_half_away(float v, DATA_TYPE_T dtype, float* out) {
  const int bits = dtype == DTYPE_FP16 ? 11 : 8;
  if (!(v > 0) || (dtype == DTYPE_FP16 && v < std::ldexp(1.0, -14)) ||
      (dtype == DTYPE_BFP16 && v < std::ldexp(1.0, -126)))
    return false;
  int e = 0;
  std::frexp(v, &e);
  const double unit = std::ldexp(1.0, e - bits);
  *out = static_cast<float>(std::floor(v / unit + 0.5) * unit);
  return std::isfinite(*out);
}

namespace {

// 1 / (h w) in FP32, then in the type, as a plane's mean scales its sum
// (FP16 planes of 16385 and more fall below its normals: not modelled).
bool narrow_mean_scale(int64_t hw, DATA_TYPE_T dtype, float* scale) {
  return narrow_half_away(static_cast<float>(1.0 / static_cast<double>(hw)), dtype, scale);
}

narrow_pool narrow_pool_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_pool m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_POOL) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) || layer->ins[0]->param.data_type != dtype ||
      mode_roundoff(dtype) <= 0)
    return m;
  const pool_layer_param& q = layer->param.layer_param_u.pool_param;
  int id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, 4) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4 || od[0] != id[0] || od[1] != id[1] ||
      od[2] != 1 || od[3] != 1)
    return m;
  const bool whole = q.is_global_pool != 0 || (q.kh == id[2] && q.kw == id[3]);
  if (!q.is_avg_pool || !whole || q.pad_h != 0 || q.pad_h_after != 0 || q.pad_w != 0 ||
      q.pad_w_after != 0 || q.stride_h != 1 || q.stride_w != 1 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 || layer->param.result_add != 0 ||
      layer->param.relu_upper_limit > 0)
    return m;
  m.HW = static_cast<int64_t>(id[2]) * id[3];
  // Rows beyond 65535 are folded, and a one-element plane is copied.
  if (m.HW <= 1 || id[2] >= 65536) return m;
  m.C = static_cast<int64_t>(id[0]) * id[1];
  m.eu = graph->chip().get_eu_num(dtype);
  if (m.eu <= 0) return m;
  if (!narrow_mean_scale(m.HW, dtype, &m.scale)) return m;
  m.in = layer->ins[0];
  m.type = dtype;
  m.in_ref = narrow_input_reference(m.in, &m.ref_type);
  m.relu = layer->param.if_relu != 0;
  m.ok = true;
  return m;
}

// The unscaled 16-bit REDUCE_FULL of one input and no fused step that
// makes `tensor_id` in the layer modes, or null.
GraphNode* plain_narrow_reduce(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_REDUCE_FULL) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) || layer->ins[0]->param.data_type != dtype ||
      mode_roundoff(dtype) <= 0 || layer->param.if_relu != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 || layer->param.result_add != 0)
    return nullptr;
  const reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
  auto unit = [](float s) { return s == 0.0f || s == 1.0f; };
  return unit(r.bottom_scale) && unit(r.top_scale) ? layer : nullptr;
}

// A 16-bit mean over h and w (REDUCE_FULL, run alone): the chip's kernel
// lays each plane out as the global pool does (rows of EU lanes, zeros
// after its end) and sums each lane down the rows, but multiplies each
// lane's sum by 1 / (h w) in the type before it adds the lanes, every
// window in two interleaved accumulators rounded to the type. Modelled
// where the kernel's plan keeps a plane's rows in one slice (a plane too
// long for local memory is cut into rows and summed otherwise).
narrow_pool narrow_mean_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_pool m;
  GraphNode* layer = plain_narrow_reduce(graph, tensor_id, dtype);
  if (layer == nullptr) return m;
  const reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
  if (r.reduce_method != REDUCE_MEAN || r.axis_num < 2 || r.axis_num > 8) return m;
  int id[8];
  const int dims = graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, 8);
  if (dims < 2 || dims > 8) return m;
  // The kernel drops reduced axes of extent 1 (a 3-D mean over a depth of
  // 1): two others are left.
  bool reduced[8] = {};
  bool listed[8] = {};
  int wide = 0;
  for (int k = 0; k < r.axis_num; ++k) {
    const int a = r.axis_list[k];
    if (a < 0 || a >= dims || listed[a]) return m;
    listed[a] = true;
    reduced[a] = id[a] != 1;
    wide += reduced[a] ? 1 : 0;
  }
  if (wide != 2) return m;
  // The kernel's canonical form: extents of 1 dropped, at most four left,
  // the two reduced ones last (its h and w).
  std::vector<int> kept, flag;
  for (int d = 0; d < dims; ++d)
    if (id[d] != 1) kept.push_back(id[d]), flag.push_back(reduced[d] ? 1 : 0);
  const size_t k = kept.size();
  if (k < 2 || k > 4 || !flag[k - 2] || !flag[k - 1]) return m;
  for (size_t d = 0; d + 2 < k; ++d)
    if (flag[d]) return m;
  const int64_t H = kept[k - 2], W = kept[k - 1];
  int64_t planes = 1;
  for (size_t d = 0; d + 2 < k; ++d) planes *= kept[d];
  const int64_t lead = k == 4 ? kept[0] : 1;
  m.eu = graph->chip().get_eu_num(dtype);
  if (H >= 65536 || m.eu <= 0) return m;
  // Batches fold into channels up to 65535 planes; then one plane's rows
  // stay in one slice when its buffers fit one NPU's local memory.
  const int64_t N = planes <= 65535 ? 1 : lead;
  const int64_t size = elem_size(dtype), bank = graph->chip().get_lmem_bank_size();
  auto bytes = [&](int64_t h, int64_t w) { return (h * w + m.eu - 1) / m.eu * m.eu * size; };
  auto bank_up = [&](int64_t b) { return bank > 0 ? (b + bank - 1) / bank * bank : b; };
  const int64_t need =
      2 * (bank_up(N * bytes(H, W)) + bank_up(N * bytes(1, 1))) + bank_up(N * bytes(m.eu, 1));
  if (need > graph->chip().get_lmem_size()) return m;
  m.HW = H * W;
  m.C = planes;
  if (!narrow_mean_scale(m.HW, dtype, &m.scale)) return m;
  m.in = layer->ins[0];
  m.type = dtype;
  m.in_ref = narrow_input_reference(m.in, &m.ref_type);
  m.mean = true;
  m.ok = true;
  return m;
}

// A 16-bit sum over one axis (REDUCE_FULL, run alone): the kernel moves
// the reduced axis to its h or w and sums each output's
// values in one pooling window, in index order, dealt to the window
// engine's two accumulators. Modelled for windows that the kernel takes in
// one step (not a multiple of EU longer than EU, which it sums in two, nor
// a row it folds: at most 256 values).
narrow_pool narrow_window_sum_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_pool m;
  GraphNode* layer = plain_narrow_reduce(graph, tensor_id, dtype);
  if (layer == nullptr) return m;
  const reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
  if (r.reduce_method != REDUCE_SUM || r.axis_num < 1 || r.axis_num > 8) return m;
  int id[8];
  const int dims = graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, 8);
  if (dims < 1 || dims > 8) return m;
  bool listed[8] = {};
  for (int k = 0; k < r.axis_num; ++k) {
    const int a = r.axis_list[k];
    if (a < 0 || a >= dims || listed[a]) return m;
    listed[a] = true;
  }
  // One reduced axis of more than one element (two go to the kernel's
  // h-and-w form, another order).
  int first = -1, last = -1;
  for (int d = 0; d < dims; ++d) {
    if (!listed[d] || id[d] == 1) continue;
    if (first < 0) first = d;
    last = d;
  }
  if (first < 0 || first != last) return m;
  int64_t outer = 1, n = 1, inner = 1;
  for (int d = 0; d < dims; ++d) {
    if (d < first) {
      outer *= id[d];
    } else if (d > last) {
      inner *= id[d];
    } else {
      if (!listed[d] && id[d] != 1) return m;
      n *= id[d];
    }
  }
  m.eu = graph->chip().get_eu_num(dtype);
  if (m.eu <= 0 || n > 256 || (n % m.eu == 0 && n > m.eu)) return m;
  m.HW = n;
  m.C = outer * inner;
  m.inner = inner;
  m.in = layer->ins[0];
  m.type = dtype;
  m.in_ref = narrow_input_reference(m.in, &m.ref_type);
  m.window_sum = true;
  m.ok = true;
  return m;
}

// Plane `x` (HW values; D planes of a 3-D mean) averaged in the chip's
// order.
float narrow_pool_plane(const narrow_pool& m, const double* x) {
  const int64_t rows = (m.HW + m.eu - 1) / m.eu;
  auto add = [&](float a, float b) { return narrow_to(a + b, m.type); };
  if (m.window_sum)
    return narrow_engine::depthwise_sum(
        0.0f, m.HW, [&](int64_t j) { return x[j]; }, [](int64_t) { return 1.0f; },
        m.type == DTYPE_BFP16);
  if (m.depth_window) {
    // Each plane: the lanes down the rows, the lanes added (weight 1);
    // then the planes' sums in one window, each times the scale.
    const bool bf16 = m.type == DTYPE_BFP16;
    std::vector<float> sums(static_cast<size_t>(m.D)), lane(static_cast<size_t>(m.eu));
    for (int64_t z = 0; z < m.D; ++z) {
      const double* p = x + z * m.HW;
      for (int64_t l = 0; l < m.eu; ++l)
        lane[static_cast<size_t>(l)] = narrow_engine::depthwise_sum(
            0.0f, rows, [&](int64_t r) { return r * m.eu + l < m.HW ? p[r * m.eu + l] : 0.0; },
            [](int64_t) { return 1.0f; }, bf16);
      sums[static_cast<size_t>(z)] = narrow_engine::depthwise_sum(
          0.0f, m.eu, [&](int64_t l) { return lane[static_cast<size_t>(l)]; },
          [](int64_t) { return 1.0f; }, bf16);
    }
    const float k = m.scale;
    return narrow_engine::depthwise_sum(
        0.0f, m.D, [&](int64_t z) { return sums[static_cast<size_t>(z)]; },
        [&](int64_t) { return k; }, bf16);
  }
  if (m.mean) {
    // The window engine's steps (narrow_engine.h): the lanes down the rows,
    // then each lane's sum times the scale, dealt to two accumulators.
    const bool bf16 = m.type == DTYPE_BFP16;
    std::vector<float> lane(static_cast<size_t>(m.eu));
    for (int64_t l = 0; l < m.eu; ++l)
      lane[static_cast<size_t>(l)] = narrow_engine::depthwise_sum(
          0.0f, rows,
          [&](int64_t r) { return r * m.eu + l < m.HW ? x[r * m.eu + l] : 0.0; },
          [](int64_t) { return 1.0f; }, bf16);
    const float k = m.scale;
    return narrow_engine::depthwise_sum(
        0.0f, m.eu, [&](int64_t l) { return lane[static_cast<size_t>(l)]; },
        [&](int64_t) { return k; }, bf16);
  }
  float total[2] = {-0.0f, -0.0f};
  for (int64_t l = 0; l < m.eu; ++l) {
    float acc[2] = {-0.0f, -0.0f};
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t j = r * m.eu + l;
      acc[r & 1] = add(acc[r & 1], j < m.HW ? static_cast<float>(x[j]) : 0.0f);
    }
    total[l & 1] = add(total[l & 1], add(acc[0], acc[1]));
  }
  float y = narrow_to(add(total[0], total[1]) * m.scale, m.type);
  if (m.relu) y = std::max(y, 0.0f);
  return y;
}

// One pooled value from the chip's D x HW input values `x`, whose
// reference starts at element `at` of the input's; `rv` the result's
// reference as compared, `own` the framework's. False when not finite.
bool narrow_pool_element(const narrow_pool& m, const double* x, int64_t at, double rv, double own,
                         float* exp, double* err, double* ref_err) {
  const double u32 = std::ldexp(1.0, -24), un = mode_roundoff(m.type) / (1 - mode_roundoff(m.type));
  const int64_t count = m.D * m.HW;
  // Denormal partial sums may flush: 2^-126 for each of the plane's steps.
  const double floor_abs =
      static_cast<double>(count + m.D * (2 * m.eu + 1) + 4) * std::ldexp(1.0, -126);
  const double y = narrow_pool_plane(m, x);
  const double spoil = spoil_between(rv, own);
  if (!std::isfinite(y)) return false;
  *exp = static_cast<float>(y + spoil);
  *err = floor_abs + u32 * std::fabs(y + spoil);
  if (ref_err == nullptr) return true;
  // The framework's mean of its own input: that input is the kept
  // reference within a rounding to the type, the chip's within the
  // deviation; its FP32 sum has HW + 1 roundings, and its result was
  // rounded to the type. The recomputation's own distance from the exact
  // mean of the chip's input is known.
  double mean = 0, dev = 0, mag = 0;
  for (int64_t j = 0; j < count; ++j) {
    const double r = element_at(m.in_ref, m.ref_type, at + j * m.inner);
    mean += x[j];
    dev += std::fabs(x[j] - r);
    mag += std::fabs(r);
  }
  // A sum is judged as it is: the mean's terms without the division.
  if (!m.window_sum) {
    mean /= static_cast<double>(count), dev /= static_cast<double>(count);
    mag /= static_cast<double>(count);
  }
  const double own_rule = m.relu ? std::fabs(y - std::max(mean, 0.0)) : std::fabs(y - mean);
  // Below the type's normals a rounding (of the input's references, of
  // the result's) is off by up to half the least unit, not u of the value:
  // an FP16 mean of 2.8e-5 was refused by 1.5 units before.
  const double tiny = std::ldexp(1.0, m.type == DTYPE_FP16 ? -25 : -134);
  *ref_err = own_rule + dev + (un + (static_cast<double>(count) + 2) * u32) * mag * (1 + un) +
             un * std::fabs(own) + 2 * tiny + floor_abs + u32 * std::fabs(y + spoil);
  return true;
}

narrow_expectation narrow_pool_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                             const void* own_ref, DATA_TYPE_T dtype,
                                             int64_t all) {
  narrow_pool m = narrow_pool_of(graph, tensor_id, dtype);
  if (!m.ok) m = narrow_mean_of(graph, tensor_id, dtype);
  if (!m.ok) m = narrow_window_sum_of(graph, tensor_id, dtype);
  if (!m.ok || all != m.C) return {};
  const std::vector<double> x = global_input_values(graph, m.in, tensor_id, m.C * m.HW);
  if (x.empty()) return {};
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  std::vector<double> window(static_cast<size_t>(m.HW));
  for (int64_t p = 0; p < m.C; ++p) {
    const double rv = ref != nullptr ? element_at(ref, dtype, p) : 0.0;
    const double own = own_ref != nullptr ? element_at(own_ref, dtype, p) : 0.0;
    // Output (o, i) of a sum reads input (o, j, i) for each j of the window.
    const int64_t at = m.window_sum ? p / m.inner * m.HW * m.inner + p % m.inner : p * m.HW;
    const double* w = &x[static_cast<size_t>(at)];
    if (m.window_sum) {
      for (int64_t j = 0; j < m.HW; ++j)
        window[static_cast<size_t>(j)] = x[static_cast<size_t>(at + j * m.inner)];
      w = window.data();
    }
    if (!narrow_pool_element(m, w, at, rv, own, &e.exp[p], &e.err[p],
                             m.in_ref != nullptr ? &e.ref_err[p] : nullptr))
      return {};
  }
  return e;
}

// A 16-bit max pool picks one of its window's values: on the chip's own
// input the result is exact. Rounding to the type keeps the order of
// values, so the framework's maximum rounded is the maximum of its input
// rounded: the reference may be off the recomputation by the largest
// deviation of the input in the window. Positions in the padding are not
// candidates (the framework pads with -inf).
struct narrow_maxpool {
  bool ok = false;
  const GraphEdge* in = nullptr;
  DATA_TYPE_T type = DTYPE_UNKNOWN;
  // The input's reference, or its source's where the input is a conversion.
  const void* in_ref = nullptr;
  DATA_TYPE_T ref_type = DTYPE_UNKNOWN;
  int64_t C = 0, IH = 0, IW = 0, OH = 0, OW = 0, kh = 0, kw = 0, sh = 1, sw = 1, ph = 0, pw = 0;
  bool relu = false;
  // An average pool over windows of the plane (narrow_avgpool_element):
  // the pads given after the input, the counting mode (1: input elements
  // only, 0: the padding too) and 1 / (kh kw) in the type.
  bool avg = false;
  int64_t pha = 0, pwa = 0;
  int mode = 0;
  float k = 0;
};

narrow_maxpool narrow_maxpool_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_maxpool m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_POOL) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) || layer->ins[0]->param.data_type != dtype ||
      mode_roundoff(dtype) <= 0)
    return m;
  const pool_layer_param& q = layer->param.layer_param_u.pool_param;
  int id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, 4) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4 || od[0] != id[0] || od[1] != id[1] ||
      layer->param.if_scale != 0 || layer->param.if_scale_bias != 0 ||
      layer->param.if_batchnorm != 0 || layer->param.if_mulshift != 0 ||
      layer->param.result_add != 0 || layer->param.relu_upper_limit > 0)
    return m;
  m.C = id[1], m.IH = id[2], m.IW = id[3], m.OH = od[2], m.OW = od[3];
  m.kh = q.is_global_pool ? id[2] : q.kh, m.kw = q.is_global_pool ? id[3] : q.kw;
  m.sh = q.stride_h, m.sw = q.stride_w, m.ph = q.pad_h, m.pw = q.pad_w;
  if (m.kh <= 0 || m.kw <= 0 || m.sh <= 0 || m.sw <= 0 || m.ph < 0 || m.pw < 0) return m;
  if (q.is_avg_pool) {
    // A window of the whole plane without padding is a reduction (the
    // global pool's model); dilated or long strides are not pooled so.
    m.avg = true;
    m.pha = q.pad_h_after, m.pwa = q.pad_w_after;
    m.mode = q.avg_pooling_mode;
    if (q.is_global_pool || (m.kh == m.IH && m.kw == m.IW && m.ph == 0 && m.pw == 0 &&
                             m.pha == 0 && m.pwa == 0) ||
        q.dh > 1 || q.dw > 1 || m.sh > 15 || m.sw > 15 || m.pha < 0 || m.pwa < 0 ||
        !narrow_half_away(1.0f / static_cast<float>(m.kh * m.kw), dtype, &m.k))
      return m;
  }
  m.in = layer->ins[0];
  m.type = dtype;
  m.in_ref = narrow_input_reference(m.in, &m.ref_type);
  m.relu = layer->param.if_relu != 0;
  m.ok = true;
  return m;
}

// Element (n, c, oy, ox) from the chip's input read by `x(n, c, iy, ix,
// &chip, &ref)` (false: no reference); false when the window holds no
// input position.
template <class Input>
bool narrow_avgpool_element(const narrow_maxpool& m, int64_t n, int64_t c, int64_t oy, int64_t ox,
                            const Input& x, double spoil, float* exp, double* err,
                            double* ref_err);

template <class Input>
bool narrow_maxpool_element(const narrow_maxpool& m, int64_t n, int64_t c, int64_t oy, int64_t ox,
                            const Input& x, double spoil, float* exp, double* err,
                            double* ref_err) {
  if (m.avg) return narrow_avgpool_element(m, n, c, oy, ox, x, spoil, exp, err, ref_err);
  double best = -HUGE_VAL, dev = 0;
  bool any = false;
  for (int64_t y = 0; y < m.kh; ++y) {
    const int64_t iy = oy * m.sh - m.ph + y;
    if (iy < 0 || iy >= m.IH) continue;
    for (int64_t xx = 0; xx < m.kw; ++xx) {
      const int64_t ix = ox * m.sw - m.pw + xx;
      if (ix < 0 || ix >= m.IW) continue;
      double chip = 0, r = 0;
      const bool has_ref = x(n, c, iy, ix, &chip, &r);
      best = any ? std::max(best, chip) : chip;
      any = true;
      if (has_ref) dev = std::max(dev, std::fabs(chip - r));
    }
  }
  if (!any || !std::isfinite(best)) return false;
  if (m.relu) best = std::max(best, 0.0);
  const double u32 = std::ldexp(1.0, -24);
  *exp = static_cast<float>(best + spoil);
  *err = u32 * std::fabs(best + spoil);
  if (ref_err != nullptr) {
    // Where the input's reference is a narrowing's FP32 source, the output's
    // reference is the framework's maximum rounded to the type: within half
    // a unit of it (its tie may go the other way than the chip's narrowing).
    const bool source = m.ref_type != m.type;
    const double un = source ? mode_roundoff(m.type) / (1 - mode_roundoff(m.type)) : 0;
    const double tiny = source ? std::ldexp(1.0, m.type == DTYPE_BFP16 ? -134 : -25) : 0;
    *ref_err = dev + u32 * std::fabs(best + spoil) + un * (std::fabs(best) + dev) + tiny;
  }
  return true;
}

// A 16-bit average pool over windows of the plane, as the chip's pooling
// kernel computes it: every position of the window (the padding reads 0)
// times 1 / (kh kw) in the type, dealt in turn to two accumulators, each
// step rounded to the type (the window engine, narrow_engine.h); then,
// counting input elements only (mode 1), each row and each column of
// windows over fewer of them rescaled by k / (those counted) in the type,
// one rounded product each; counting the padding (mode 0), only a last
// window past the given padding. Exact on the chip's own input. The
// framework's mean of its own input divides by the same count: the
// reference may be off by the recomputation's known distance from the exact
// mean, the window's mean deviation, the input's and the output's rounding
// to the type and the FP32 sum.
template <class Input>
bool narrow_avgpool_element(const narrow_maxpool& m, int64_t n, int64_t c, int64_t oy, int64_t ox,
                            const Input& x, double spoil, float* exp, double* err,
                            double* ref_err) {
  const bool bf16 = m.type == DTYPE_BFP16;
  // Input elements under the window along one axis, and the count the
  // chip and the framework divide by.
  auto valid = [](int64_t p, int64_t s, int64_t before, int64_t k, int64_t extent) {
    const int64_t start = p * s - before, end = std::min(start + k, extent);
    return end - std::max<int64_t>(start, 0);
  };
  auto counted = [&](int64_t p, int64_t s, int64_t before, int64_t after, int64_t k,
                     int64_t extent, int64_t out) {
    if (m.mode == 1) return valid(p, s, before, k, extent);
    if (m.mode != 0 || p != out - 1) return k;
    const int64_t eff = std::max<int64_t>((out - 1) * s + k - extent - before, 0);
    return eff > after && k - (eff - after) > 0 ? k - (eff - after) : k;
  };
  const int64_t K = m.kh * m.kw;
  std::vector<double> win(static_cast<size_t>(K), 0.0);
  double sum = 0, dev = 0, mag = 0;
  int64_t inside = 0;
  for (int64_t y = 0; y < m.kh; ++y) {
    const int64_t iy = oy * m.sh - m.ph + y;
    for (int64_t xx = 0; xx < m.kw; ++xx) {
      const int64_t ix = ox * m.sw - m.pw + xx;
      if (iy < 0 || iy >= m.IH || ix < 0 || ix >= m.IW) continue;
      double chip = 0, r = 0;
      const bool has_ref = x(n, c, iy, ix, &chip, &r);
      win[static_cast<size_t>(y * m.kw + xx)] = chip;
      sum += chip;
      ++inside;
      if (has_ref) dev += std::fabs(chip - r), mag += std::fabs(r);
    }
  }
  if (inside == 0) return false;
  const float kk = m.k;
  float v = narrow_engine::depthwise_sum(
      0.0f, K, [&](int64_t j) { return win[static_cast<size_t>(j)]; },
      [&](int64_t) { return kk; }, bf16);
  const int64_t ch = counted(oy, m.sh, m.ph, m.pha, m.kh, m.IH, m.OH);
  const int64_t cw = counted(ox, m.sw, m.pw, m.pwa, m.kw, m.IW, m.OW);
  for (const auto& [k, cnt] : {std::pair<int64_t, int64_t>{m.kh, ch}, {m.kw, cw}}) {
    if (cnt == k || cnt <= 0) continue;
    float f = 0;
    if (!narrow_half_away(static_cast<float>(k) / static_cast<float>(cnt), m.type, &f))
      return false;
    v = narrow_engine::round_to(v * f, static_cast<double>(v) * f, bf16);
  }
  double y = v;
  if (!std::isfinite(y)) return false;
  const double mean = sum / static_cast<double>(std::max<int64_t>(ch, 1) * std::max<int64_t>(cw, 1));
  if (m.relu) y = std::max(y, 0.0);
  const double u32 = std::ldexp(1.0, -24);
  const double un = mode_roundoff(m.type) / (1 - mode_roundoff(m.type));
  // Steps below the type's normals round by up to half its least unit.
  const double tiny = std::ldexp(1.0, bf16 ? -134 : -25);
  *exp = static_cast<float>(y + spoil);
  *err = tiny + u32 * std::fabs(y + spoil);
  if (ref_err != nullptr) {
    // The reference is the framework's mean rounded to the type: within
    // u |ref| <= u (|y| + |ref - y|) of it.
    const double d = static_cast<double>(std::max<int64_t>(ch, 1) * std::max<int64_t>(cw, 1));
    const double own_rule = m.relu ? std::fabs(y - std::max(mean, 0.0)) : std::fabs(y - mean);
    const double a = own_rule + dev / d +
                     (un + (static_cast<double>(inside) + 2) * u32) * (mag / d) * (1 + un) +
                     2 * tiny;
    *ref_err = (a + un * std::fabs(y)) / (1 - un) + *err;
  }
  return true;
}

narrow_expectation narrow_maxpool_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                                const void* own_ref, DATA_TYPE_T dtype,
                                                int64_t all) {
  const narrow_maxpool m = narrow_maxpool_of(graph, tensor_id, dtype);
  if (!m.ok) return {};
  int64_t N = 0;
  const std::vector<double> x = window_input_values(graph, m, tensor_id, all, &N);
  if (x.empty()) return {};
  auto at = [&](int64_t n, int64_t c, int64_t iy, int64_t ix, double* chip, double* r) {
    const int64_t i = ((n * m.C + c) * m.IH + iy) * m.IW + ix;
    *chip = x[static_cast<size_t>(i)];
    if (m.in_ref == nullptr) return false;
    *r = element_at(m.in_ref, m.ref_type, i);
    return true;
  };
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t n = 0; n < N; ++n)
    for (int64_t c = 0; c < m.C; ++c)
      for (int64_t oy = 0; oy < m.OH; ++oy)
        for (int64_t ox = 0; ox < m.OW; ++ox) {
          const int64_t i = ((n * m.C + c) * m.OH + oy) * m.OW + ox;
          const double spoil = ref != nullptr ? spoil_between(element_at(ref, dtype, i),
                                                              element_at(own_ref, dtype, i))
                                              : 0.0;
          if (!narrow_maxpool_element(m, n, c, oy, ox, at, spoil, &e.exp[i], &e.err[i],
                                      e.ref_err.empty() ? nullptr : &e.ref_err[i]))
            return {};
        }
  return e;
}

// ---- A host adaptive pooling reading a widened 16-bit result.
//
// The host kernel (platform/qycpu) takes per axis the inputs
// [floor(i n / m), ceil((i + 1) n / m)) of output cell i, sums them in
// double and rounds their mean once to FP32, or picks their maximum: on
// the chip's own input its result is known exactly. The framework took the
// same cells of its own single-precision input, which the chip's 16-bit
// values miss by their deviation and their rounding to the type, so the
// reference may be off the recomputation by the cell's mean (a maximum:
// largest) deviation, that rounding, and the framework's FP32 sum. The
// chip's own adaptive average (QYNET_ADAPTIVEPOOLING) takes the same bins
// but sums each in FP32 and multiplies by the bin's reciprocal area held in
// FP32: its result is held to the exact mean within those roundings.
struct host_pool {
  bool ok = false;
  bool is_max = false;
  bool on_chip = false;  // the chip's FP32 sum and reciprocal, not the host's
  // Roundings an element's path takes beyond the cell's (c + 2): a mean
  // taken axis by axis.
  int64_t extra_roundings = 0;
  bool is_sum = false;  // the chip's FP32 sum (REDUCE_FULL), not its mean
  // The input element that element k of the model's dense planes reads
  // (a reduction over axes that are not the last ones); empty: element k.
  std::vector<int64_t> at;
  const GraphEdge* in = nullptr;
  std::vector<int> in_shape, out_shape;
  const void* in_ref = nullptr;
  DATA_TYPE_T ref_type = DTYPE_UNKNOWN;
};

// Whether FP32 tensor `t` holds values a kind judged on the chip's own
// input computed, or elements a masked select picked of such values (the
// picked rows of a quotient of widened 16-bit results): each carries their
// 16-bit rounding, element by element.
bool carries_narrow_rounding(const GraphEdge* t) {
  for (int depth = 0; depth < 4 && t != nullptr; ++depth) {
    const GraphNode* src = producer_of(t);
    if (src == nullptr || src->is(QYNET_DTYPE_CONVERT)) return false;
    if (expectation_of(src) != nullptr) return true;
    if (!src->is(QYNET_MASKED_SELECT) || src->ins.empty()) return false;
    t = src->ins[0];
  }
  return false;
}

// The tensor behind dense-order views without a reference of their own (a
// reshape of picked rows before their sum): the same elements in the same
// order, whose reference and chip values the check holds.
const GraphEdge* carried_view_source(const GraphEdge* t) {
  for (int depth = 0; depth < 4 && reference_for(t) == nullptr; ++depth) {
    const GraphNode* v = producer_of(t);
    if (v == nullptr || v->ins.size() != 1 || v->outs.size() != 1 || !keeps_dense_order(v) ||
        v->ins[0]->get_elem_num() != t->get_elem_num() ||
        v->ins[0]->param.data_type != t->param.data_type)
      break;
    t = v->ins[0];
  }
  return t;
}

// The chip's FP32 mean (REDUCE_FULL) of a widened 16-bit result over any
// of its axes, as an average of one cell per plane: the kernel takes the
// mean of each axis in turn (a sum and a product by the reciprocal in FP32
// per pass), so each element's path has at most the reduced extents plus
// one rounding per pass. A plane is an element of the kept axes, in their
// order; where the reduced axes are not the last ones its cell gathers
// them (the sum over the first axis of picked rows). Fused steps keep the
// rule of the kind.
host_pool fp32_mean_of(NetGraph* graph, const GraphNode* layer, host_pool m) {
  const host_pool none;
  const reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
  auto unit = [](float v) { return v == 0.0f || v == 1.0f; };
  if ((r.reduce_method != REDUCE_MEAN && r.reduce_method != REDUCE_SUM) || r.axis_num < 1 ||
      r.axis_num > 8 || !unit(r.bottom_scale) || !unit(r.top_scale) ||
      layer->param.if_relu != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 || layer->param.result_add != 0)
    return none;
  m.is_sum = r.reduce_method == REDUCE_SUM;
  const GraphEdge* shaped = layer->ins[0];
  m.in = carried_view_source(shaped);
  m.in_ref = narrow_input_reference(m.in, &m.ref_type);
  // An FP32 input a kind judged on the chip's own input computed in the
  // layer modes carries their 16-bit rounding element by element: its
  // deviation from its reference is measured here as a widening's is.
  const bool carried = m.ref_type == DTYPE_FP32 && m.in_ref != nullptr &&
                       carries_narrow_rounding(m.in) &&
                       (mode_roundoff(DTYPE_FP16) > 0 || mode_roundoff(DTYPE_BFP16) > 0);
  if (m.ref_type != DTYPE_FP16 && m.ref_type != DTYPE_BFP16 && !carried) return none;
  int id[8];
  const int di = graph->get_tensor_dim_dyn(shaped->get_id(), id, -1);
  if (di < 1 || di > 8) return none;
  // Rows a selection picked in a dynamic run: the tensor holds the bound of
  // their count, the run's hooks the values of the rows it kept.
  const GraphNode* pick = producer_of(m.in);
  if (dynamic_run_checked() && pick != nullptr &&
      (pick->is(QYNET_MASKED_SELECT) || pick->is(QYNET_MULTI_MASKED_SELECT))) {
    int64_t row = 1;
    for (int a = 1; a < di; ++a) row *= id[a];
    const int64_t n = dynamic_chip_count(graph, m.in->get_id());
    if (n <= 0 || row <= 0 || n % row != 0 || n / row > id[0]) return none;
    id[0] = static_cast<int>(n / row);
  }
  bool listed[8] = {};
  for (int k = 0; k < r.axis_num; ++k) {
    const int a = r.axis_list[k];
    if (a < 0 || a >= di || listed[a]) return none;
    listed[a] = true;
  }
  const int first = di - r.axis_num;
  bool trailing = true;
  for (int a = first; a < di; ++a) trailing = trailing && listed[a];
  int64_t planes = 1, cells = 1;
  for (int a = 0; a < di; ++a) {
    if (id[a] <= 0) return none;
    (listed[a] ? cells : planes) *= id[a];
  }
  if (planes > INT32_MAX || cells > INT32_MAX) return none;
  m.in_shape = {1, static_cast<int>(planes)};
  m.out_shape = m.in_shape;
  for (int a = 0; a < di; ++a)
    if (listed[a]) m.extra_roundings += id[a] + 1;
  if (trailing) {
    for (int a = first; a < di; ++a) m.in_shape.push_back(id[a]), m.out_shape.push_back(1);
  } else {
    m.in_shape.push_back(static_cast<int>(cells));
    m.out_shape.push_back(1);
    int64_t stride[8];
    stride[di - 1] = 1;
    for (int a = di - 1; a > 0; --a) stride[a - 1] = stride[a] * id[a];
    m.at.resize(static_cast<size_t>(planes * cells));
    for (int64_t k = 0; k < planes * cells; ++k) {
      // Plane k / cells over the kept axes, cell k % cells over the
      // reduced ones, each in its axes' order (the last fastest).
      int64_t p = k / cells, c = k % cells, src = 0;
      for (int a = di; a-- > 0;) {
        int64_t& rest = listed[a] ? c : p;
        src += rest % id[a] * stride[a];
        rest /= id[a];
      }
      m.at[static_cast<size_t>(k)] = src;
    }
  }
  if (m.in_shape.size() < 3) return none;
  m.on_chip = true;
  m.ok = true;
  return m;
}

host_pool host_pool_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  host_pool m;
  GraphNode* layer = producer_of(graph, tensor_id);
  // The chip's adaptive pooling is modelled as an average only (kind 0).
  const bool on_chip = layer != nullptr && layer->is(QYNET_ADAPTIVEPOOLING) &&
                       layer->param.layer_param_u.adaptivepooling_param.pool_kind == 0 &&
                       layer->param.if_relu == 0 && layer->param.result_add == 0;
  const bool reduce = layer != nullptr && layer->is(QYNET_REDUCE_FULL);
  if (dtype != DTYPE_FP32 || layer == nullptr ||
      !(on_chip || reduce || layer->is(CPU_ADAPTIVE_AVGPOOL) || layer->is(CPU_ADAPTIVE_MAXPOOL)) ||
      layer->ins.size() != 1 || layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id ||
      layer->ins[0]->param.data_type != DTYPE_FP32)
    return m;
  if (reduce) return fp32_mean_of(graph, layer, m);
  m.on_chip = on_chip;
  // Only where the chip's input is a widened 16-bit result: in FP32 the
  // rule of the kind with its input term holds.
  m.in = layer->ins[0];
  m.in_ref = narrow_input_reference(m.in, &m.ref_type);
  if (m.ref_type != DTYPE_FP16 && m.ref_type != DTYPE_BFP16) return m;
  int id[8], od[8];
  const int di = graph->get_tensor_dim_dyn(m.in->get_id(), id, 8);
  const int dd = graph->get_tensor_dim_dyn(tensor_id, od, 8);
  if (di < 3 || di > 8 || di != dd) return m;
  // The chip's kernel pools the h x w planes of an n x c x h x w tensor.
  int rank_shape[8];
  if (m.on_chip && graph->get_tensor_dim_dyn(m.in->get_id(), rank_shape, -1) != 4) return m;
  m.in_shape.assign(id, id + di);
  m.out_shape.assign(od, od + dd);
  if (m.in_shape[0] != m.out_shape[0] || m.in_shape[1] != m.out_shape[1]) return m;
  for (int a = 0; a < di; ++a)
    if (m.in_shape[a] <= 0 || m.out_shape[a] <= 0) return m;
  m.is_max = layer->is(CPU_ADAPTIVE_MAXPOOL);
  m.ok = true;
  return m;
}

// One cell's sums over the chip's input (x) and the reference's (r).
struct cell_sums {
  double sum = 0, abs_sum = 0, best = -HUGE_VAL;  // of x
  double dev = 0, dev_max = 0;                    // of |x - r|
  double mag = 0, mag_max = 0;                    // of |r|
  int64_t cells = 0;
};

// The expectation of a pooled cell (host_pool_of) from its sums, `spoil` the
// test spoil on its reference; `ref_err` null when the reference is not
// judged. False where the result is not finite.
bool pooled_cell(const host_pool& m, const cell_sums& t, double spoil, float* exp, double* err,
                 double* ref_err) {
  const double u32 = std::ldexp(1.0, -24);
  // A sum is a mean of `cells` times its cells' count: the same terms, scaled.
  const double scale = m.is_sum ? static_cast<double>(t.cells) : 1.0;
  const double mean = t.sum / static_cast<double>(t.cells) * scale;
  const double y = m.is_max ? t.best : m.on_chip ? mean : static_cast<float>(mean);
  if (!std::isfinite(y)) return false;
  *exp = static_cast<float>(y + spoil);
  *err = u32 * std::fabs(y + spoil);
  if (m.on_chip) {
    // The FP32 sum in any order ((cells - 1) roundings of the sum of
    // |x|), the reciprocal and the product rounded once each; denormal
    // partial sums flush (2^-126 each).
    const double c = static_cast<double>(t.cells + m.extra_roundings);
    *err += (c + 2) * u32 * (1 + 1e-6) * (t.abs_sum / static_cast<double>(t.cells) * scale) +
            (c + 2) * std::ldexp(1.0, -126);
  }
  if (ref_err == nullptr) return true;
  const double un = mode_roundoff(m.ref_type) / (1 - mode_roundoff(m.ref_type));
  // The type's half unit below its smallest normal: a rounding's error there.
  const double tiny = std::ldexp(1.0, m.ref_type == DTYPE_FP16 ? -25 : -134);
  // The framework's input is the kept reference within its rounding to
  // the type; its FP32 mean has `cells` roundings.
  const double c = static_cast<double>(t.cells);
  if (m.is_max)
    *ref_err = t.dev_max + un * t.mag_max + tiny + u32 * std::fabs(y + spoil);
  else
    *ref_err = std::fabs(y - mean) + scale * (t.dev / c) +
               (un + (c + 2) * u32) * (scale * t.mag / c) * (1 + un) + scale * tiny +
               u32 * std::fabs(y + spoil);
  return true;
}

narrow_expectation host_pool_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                           const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  const host_pool m = host_pool_of(graph, tensor_id, dtype);
  if (!m.ok) return {};
  const size_t spatial = m.in_shape.size() - 2;
  const int64_t planes = static_cast<int64_t>(m.in_shape[0]) * m.in_shape[1];
  int64_t in_plane = 1, out_plane = 1;
  for (size_t a = 2; a < m.in_shape.size(); ++a) in_plane *= m.in_shape[a];
  for (size_t a = 2; a < m.out_shape.size(); ++a) out_plane *= m.out_shape[a];
  if (planes * out_plane != all) return {};
  const std::vector<double> x = global_input_values(graph, m.in, tensor_id, planes * in_plane);
  if (x.empty()) return {};
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (m.in_ref != nullptr) e.ref_err.resize(static_cast<size_t>(all));
  std::vector<int64_t> lo(spatial), hi(spatial), cur(spatial);
  for (int64_t p = 0; p < planes; ++p) {
    for (int64_t o = 0; o < out_plane; ++o) {
      int64_t rest = o;
      for (size_t a = spatial; a-- > 0;) {
        const int64_t mm = m.out_shape[a + 2], n = m.in_shape[a + 2], i = rest % mm;
        rest /= mm;
        lo[a] = i * n / mm;
        hi[a] = ((i + 1) * n + mm - 1) / mm;
      }
      cur = lo;
      double sum = 0, abs_sum = 0, best = -HUGE_VAL, dev = 0, dev_max = 0, mag = 0, mag_max = 0;
      int64_t cells = 0;
      for (bool more = true; more;) {
        int64_t off = 0;
        for (size_t a = 0; a < spatial; ++a) off = off * m.in_shape[a + 2] + cur[a];
        const int64_t k = m.at.empty() ? p * in_plane + off : m.at[p * in_plane + off];
        const double v = x[static_cast<size_t>(k)];
        sum += v;
        abs_sum += std::fabs(v);
        best = std::max(best, v);
        ++cells;
        if (m.in_ref != nullptr) {
          const double r = element_at(m.in_ref, m.ref_type, k);
          dev += std::fabs(v - r), dev_max = std::max(dev_max, std::fabs(v - r));
          mag += std::fabs(r), mag_max = std::max(mag_max, std::fabs(r));
        }
        more = false;
        for (size_t a = spatial; a-- > 0;) {
          if (++cur[a] < hi[a]) {
            more = true;
            break;
          }
          cur[a] = lo[a];
        }
      }
      const int64_t i = p * out_plane + o;
      const cell_sums t{sum, abs_sum, best, dev, dev_max, mag, mag_max, cells};
      const double spoil =
          ref != nullptr ? spoil_between(element_at(ref, dtype, i), element_at(own_ref, dtype, i))
                         : 0.0;
      if (!pooled_cell(m, t, spoil, &e.exp[i], &e.err[i],
                       m.in_ref != nullptr ? &e.ref_err[i] : nullptr))
        return {};
    }
  }
  return e;
}

// The same for a 16-bit max pool's output slice inside a layer group
// (narrow_maxpool_of), its input's slice still where the kernel read it.
narrow_expectation local_narrow_maxpool(NetGraph* graph, int tensor_id, const void* ref,
                                        const void* own_ref, NetTimeStep* ts, int ts_idx,
                                        group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const narrow_maxpool m = narrow_maxpool_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  if (!m.ok || s.D != 1 || s.C != m.C || s.H != m.OH || s.W != m.OW) return {};
  const int in_id = m.in->get_id();
  if (!local_input_apart(graph, tensor_id, in_id, ts, ts_idx)) return {};
  local_read x;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, &x)) return {};
  const local_slice& t = x.s;
  const int64_t y0 = std::max<int64_t>(s.h_idx * m.sh - m.ph, 0);
  const int64_t y1 =
      std::min<int64_t>((s.h_idx + s.h_slice - 1) * m.sh - m.ph + m.kh - 1, m.IH - 1);
  const int64_t x0 = std::max<int64_t>(s.w_idx * m.sw - m.pw, 0);
  const int64_t x1 =
      std::min<int64_t>((s.w_idx + s.w_slice - 1) * m.sw - m.pw + m.kw - 1, m.IW - 1);
  if (t.C != m.C || t.D != 1 || t.H != m.IH || t.W != m.IW || t.n_idx > s.n_idx ||
      t.n_idx + t.n_slice < s.n_idx + s.n_slice || t.h_idx > y0 || t.h_idx + t.h_slice <= y1 ||
      t.w_idx > x0 || t.w_idx + t.w_slice <= x1)
    return {};
  auto at = [&](int64_t n, int64_t c, int64_t iy, int64_t ix, double* chip, double* r) {
    const int64_t xi = x.at(static_cast<int>(n - t.n_idx), t.d_idx) +
                       (c * t.h_slice + (iy - t.h_idx)) * t.w_slice + (ix - t.w_idx);
    *chip = element_at(x.host.data(), m.type, xi);
    if (m.in_ref == nullptr) return false;
    *r = element_at(m.in_ref, m.ref_type, ((n * m.C + c) * m.IH + iy) * m.IW + ix);
    return true;
  };
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (m.in_ref != nullptr) e.ref_err.assign(len, 0.0);
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t c = k / plane, oy = s.h_idx + k / ws % hs, ox = s.w_idx + k % ws;
      const int64_t whole = whole_index(s, n, k);
      const size_t i = static_cast<size_t>(o0 + k);
      if (!narrow_maxpool_element(
              m, s.n_idx + n, c, oy, ox, at,
              spoil_between(element_at(ref, dtype, whole), element_at(own_ref, dtype, whole)),
              &e.exp[i], &e.err[i], e.ref_err.empty() ? nullptr : &e.ref_err[i]))
        return {};
    }
  }
  return e;
}

// A 16-bit mean's slice in a layer group. In a group of 3-D tensors the
// kernel reduces [N, C, D, H, W] over depth, h and w: it sums each depth
// plane whole (the lanes down the rows, then the lanes) and averages the D
// sums in one window scaled by 1 / (D h w). Elsewhere it averages each
// plane as the kernel does alone (narrow_mean_of). Judged where the
// input's slice holds every plane of the items it computed, still where
// the kernel read it.
narrow_expectation local_narrow_mean(NetGraph* graph, int tensor_id, const void* ref,
                                     const void* own_ref, NetTimeStep* ts, int ts_idx,
                                     group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  GraphNode* layer = producer_of(graph, tensor_id);
  narrow_pool m = narrow_mean_of(graph, tensor_id, dtype);
  if (group_type == GROUP_3D) {
    // narrow_mean_of's checks of the layer, for three reduced axes.
    if (layer == nullptr || !layer->is(QYNET_REDUCE_FULL) || layer->ins.size() != 1 ||
        layer->outs.size() != 1 || (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) ||
        layer->ins[0]->param.data_type != dtype || mode_roundoff(dtype) <= 0 ||
        layer->param.if_relu != 0 || layer->param.if_scale != 0 ||
        layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
        layer->param.if_mulshift != 0 || layer->param.result_add != 0)
      return {};
    const reduce_full_layer_param& r = layer->param.layer_param_u.reduce_full_param;
    auto unit = [](float v) { return v == 0.0f || v == 1.0f; };
    if (r.reduce_method != REDUCE_MEAN || r.axis_num != 3 || !unit(r.bottom_scale) ||
        !unit(r.top_scale))
      return {};
    bool axes[5] = {};
    for (int k = 0; k < 3; ++k)
      if (r.axis_list[k] >= 2 && r.axis_list[k] <= 4) axes[r.axis_list[k]] = true;
    int id[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    if (!axes[2] || !axes[3] || !axes[4] ||
        graph->get_tensor_dim_dyn(layer->ins[0]->get_id(), id, -1) != 5)
      return {};
    m = narrow_pool{};
    m.in = layer->ins[0], m.type = dtype;
    m.in_ref = narrow_input_reference(m.in, &m.ref_type);
    m.C = id[1], m.D = id[2], m.HW = static_cast<int64_t>(id[3]) * id[4];
    m.eu = graph->chip().get_eu_num(dtype);
    m.mean = m.depth_window = true;
    if (m.eu <= 0 || m.D <= 0 || !narrow_mean_scale(m.D * m.HW, dtype, &m.scale)) return {};
    m.ok = true;
  }
  const local_slice& s = out.s;
  if (!m.ok || s.C != m.C || s.D != 1 || s.H != 1 || s.W != 1 || out.item != m.C) return {};
  const int in_id = m.in->get_id();
  if (!local_input_apart(graph, tensor_id, in_id, ts, ts_idx)) return {};
  local_read x;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, &x)) return {};
  const local_slice& t = x.s;
  if (t.C != m.C || t.D != m.D || t.d_idx != 0 || t.d_slice != m.D ||
      static_cast<int64_t>(t.H) * t.W != m.HW || t.h_idx != 0 || t.h_slice != t.H || t.w_idx != 0 ||
      t.w_slice != t.W || t.n_idx > s.n_idx || t.n_idx + t.n_slice < s.n_idx + s.n_slice)
    return {};
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (m.in_ref != nullptr) e.ref_err.assign(len, 0.0);
  std::vector<double> v(static_cast<size_t>(m.D * m.HW));
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx), item = s.n_idx + n;
    for (int64_t c = 0; c < m.C; ++c) {
      for (int64_t z = 0; z < m.D; ++z) {
        const int64_t base = x.at(static_cast<int>(item - t.n_idx), static_cast<int>(z)) + c * m.HW;
        for (int64_t j = 0; j < m.HW; ++j)
          v[static_cast<size_t>(z * m.HW + j)] = element_at(x.host.data(), dtype, base + j);
      }
      const int64_t whole = whole_index(s, n, c);
      const size_t i = static_cast<size_t>(o0 + c);
      if (!narrow_pool_element(m, v.data(), (item * m.C + c) * m.D * m.HW,
                               element_at(ref, dtype, whole), element_at(own_ref, dtype, whole),
                               &e.exp[i], &e.err[i], e.ref_err.empty() ? nullptr : &e.ref_err[i]))
        return {};
    }
  }
  return e;
}

// The chip's FP32 mean of a widened 16-bit result (fp32_mean_of) in a layer
// group, right after it computed: each output element's plane read from
// its input's slice, which holds every reduced element of the items.
narrow_expectation local_fp32_mean(NetGraph* graph, int tensor_id, const void* ref,
                                   const void* own_ref, NetTimeStep* ts, int ts_idx,
                                   group_type_t group_type, const local_read& out) {
  const host_pool m = host_pool_of(graph, tensor_id, graph->get_tensor_param(tensor_id).data_type);
  const local_slice& s = out.s;
  if (!m.ok || !m.on_chip || m.in_shape.size() < 3 || !m.at.empty()) return {};
  int64_t cells = 1;
  for (size_t a = 2; a < m.in_shape.size(); ++a) cells *= m.in_shape[a];
  // Items of C planes each: the output's slice holds the items' C results.
  if (s.D != 1 || s.H != 1 || s.W != 1 || out.item != s.C || s.C <= 0 ||
      static_cast<int64_t>(s.N) * s.C != m.in_shape[1])
    return {};
  const int in_id = m.in->get_id();
  if (!local_input_apart(graph, tensor_id, in_id, ts, ts_idx)) return {};
  local_read x;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, &x)) return {};
  const local_slice& t = x.s;
  const int64_t plane = static_cast<int64_t>(t.H) * t.W;
  if (t.C != s.C || t.d_idx != 0 || t.d_slice != t.D || t.D * plane != cells || t.h_idx != 0 ||
      t.h_slice != t.H || t.w_idx != 0 || t.w_slice != t.W || t.n_idx > s.n_idx ||
      t.n_idx + t.n_slice < s.n_idx + s.n_slice || x.item != t.C * plane)
    return {};
  const DATA_TYPE_T it = m.in->param.data_type;
  const int64_t have = static_cast<int64_t>(x.host.size()) / elem_size(it);
  const size_t len = out.host.size() / sizeof(float);
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (m.in_ref != nullptr) e.ref_err.assign(len, 0.0);
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t item = s.n_idx + n;
    for (int64_t c = 0; c < s.C; ++c) {
      cell_sums sums;
      for (int64_t z = 0; z < t.D; ++z) {
        const int64_t base =
            x.at(static_cast<int>(item - t.n_idx), static_cast<int>(z)) + c * plane;
        if (base < 0 || base + plane > have) return {};
        for (int64_t j = 0; j < plane; ++j) {
          const double v = element_at(x.host.data(), it, base + j);
          sums.sum += v, sums.abs_sum += std::fabs(v), ++sums.cells;
          if (m.in_ref == nullptr) continue;
          const double r =
              element_at(m.in_ref, m.ref_type, ((item * s.C + c) * t.D + z) * plane + j);
          sums.dev += std::fabs(v - r), sums.mag += std::fabs(r);
        }
      }
      const int64_t whole = whole_index(s, n, c);
      const size_t i = static_cast<size_t>(out.at(n, s.d_idx) + c);
      const double spoil =
          spoil_between(element_at(ref, DTYPE_FP32, whole), element_at(own_ref, DTYPE_FP32, whole));
      if (!pooled_cell(m, sums, spoil, &e.exp[i], &e.err[i],
                       e.ref_err.empty() ? nullptr : &e.ref_err[i]))
        return {};
    }
  }
  return e;
}

// A pooling's slice in a layer group: a max or average pool, or a mean.
narrow_expectation local_narrow_pool(NetGraph* graph, int tensor_id, const void* ref,
                                     const void* own_ref, NetTimeStep* ts, int ts_idx,
                                     group_type_t group_type, const local_read& out) {
  const GraphNode* p = producer_of(graph, tensor_id);
  if (p != nullptr && p->is(QYNET_REDUCE_FULL) &&
      graph->get_tensor_param(tensor_id).data_type == DTYPE_FP32)
    return local_fp32_mean(graph, tensor_id, ref, own_ref, ts, ts_idx, group_type, out);
  if (p != nullptr && p->is(QYNET_REDUCE_FULL))
    return local_narrow_mean(graph, tensor_id, ref, own_ref, ts, ts_idx, group_type, out);
  return local_narrow_maxpool(graph, tensor_id, ref, own_ref, ts, ts_idx, group_type, out);
}

}  // namespace

// A host pooling reads its input in global memory, in any group; the
// chip's poolings on their input where they ran alone or a group just
// computed them.
narrow_expectation expect_pool(const expect_ask& a) {
  if (a.slice != nullptr) return in_slice(a, local_narrow_pool);
  // The chip's own mean reads its input where it ran alone only.
  const GraphNode* p = producer_of(a.graph, a.tensor_id);
  if (!a.alone && p != nullptr && p->is(QYNET_REDUCE_FULL)) return {};
  const narrow_expectation e = first_expectation(a, {host_pool_on_chip_input});
  if (!e.exp.empty() || !a.alone) return e;
  return first_expectation(a, {narrow_pool_on_chip_input, narrow_maxpool_on_chip_input});
}

}  // namespace qycompiler
