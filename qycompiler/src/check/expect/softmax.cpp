// The error a softmax's output carries from the chip's input, in global
// memory, in a layer group and in a dynamic run.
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

#include "check/deviation.h"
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

namespace qycompiler {

namespace {

// A softmax input's reference, or its 16-bit source's when the input is a
// widening, and how far that reference may sit from the framework's own
// value: a 16-bit reference is the framework's value rounded to its type.
// An input the framework never made (scores whose scale the compiler moved
// into the softmax) has none; the framework's output then gives it up to a
// constant per row, which the softmax ignores: its input was log p (p for
// a log-softmax), scaled as the chip scales its own.
struct softmax_input_reference {
  const void* ref = nullptr;
  DATA_TYPE_T type = DTYPE_FP32;
  double u = 0, sub = 0;
  const void* out = nullptr;
  DATA_TYPE_T out_type = DTYPE_FP32;
  bool log = false;
  softmax_input_reference(const GraphEdge* in, const void* out_ref, DATA_TYPE_T out_dtype,
                          bool log_softmax) {
    ref = narrow_input_reference(in, &type);
    if (ref == nullptr && out_ref != nullptr && is_float_type(out_dtype)) {
      out = out_ref;
      out_type = out_dtype;
      log = log_softmax;
      return;
    }
    const double unit = mode_roundoff(type);
    u = unit / (1 - unit);
    sub = unit > 0 ? narrow_subnormal_rounding(type) : 0.0;
  }
  bool found() const { return ref != nullptr || out != nullptr; }
  bool rounded() const { return u > 0; }
  // The element's value (scaled by `scale`) and the bound of its own
  // rounding; an element of probability 0 has no finite input.
  double at(int64_t i, double scale, double* eps) const {
    if (ref == nullptr) {
      *eps = 0;
      const double p = element_at(out, out_type, i);
      return log ? p : p > 0 ? std::log(p) : HUGE_VAL;
    }
    const double r = element_at(ref, type, i);
    *eps = scale * (u * std::fabs(r) + sub);
    return scale * r;
  }
};

}  // namespace

// The error a softmax's output (`all` elements of `ref`, float) may carry
// from its input: per element, |q - p| where q is the softmax of the input
// the chip read (in global memory: the softmax ran alone) and p the
// reference's (result_cmp_softmax_input_error, with the chip's output).
// None (false) when the producer is no plain softmax, its input has no
// reference or the chip's input is not there to read (a concat's block, a
// block the output shares); the bound then takes its range from the input
// as for other kinds without weights. The caller keeps `e` from softmax to
// softmax: a fresh block of the whole tensor was faulted in and zeroed for
// each, and the rule below writes every element anyway.
// Without `e`, only whether the softmax has them; with `only` (sorted
// element indices), the terms of the rows holding them, 0 elsewhere.
static bool softmax_terms(NetGraph* graph, int tensor_id, const void* ref, DATA_TYPE_T dtype,
                          int64_t all, std::vector<double>* terms,
                          const std::vector<int64_t>* only) {
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_SOFTMAX) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id || !is_float_type(dtype))
    return false;
  const GraphEdge* in = layer->ins[0];
  const int in_id = in->get_id();
  const DATA_TYPE_T in_type = in->param.data_type;
  const softmax_layer_param& sp = layer->param.layer_param_u.softmax_param;
  // The chip scales a non-FP32 input by scale_val before the softmax.
  const double scale = in_type == DTYPE_FP32 ? 1.0 : sp.scale_val;
  if (!(scale != 0) || !std::isfinite(scale)) return false;
  const softmax_input_reference in_ref(in, ref, dtype, sp.log != 0);
  // Without `ref` (whether the terms apply) the output's own reference,
  // which every compare has, stands for a missing input reference.
  if (!in_ref.found() && ref != nullptr) return false;
  int dims[8];
  const int nd = graph->get_tensor_dim_dyn(in_id, dims, -1);
  if (nd <= 0 || nd > 8 || sp.begin_axis < 0 || sp.end_axis < sp.begin_axis || sp.end_axis >= nd)
    return false;
  int64_t outer = 1, axis = 1, inner = 1;
  for (int i = 0; i < nd; ++i)
    (i < sp.begin_axis ? outer : i <= sp.end_axis ? axis : inner) *= std::max(dims[i], 0);
  // Only an input in a block of its own, as the reader expects it (the
  // reader's checks are fatal).
  const tensor_param& ip = graph->get_tensor_param(in_id);
  const qycompiler_mem_info* in_mem = graph->get_tensor_global_mem(in_id);
  if (ip.st_by_concatway_flag == 1 || in_mem == nullptr || in_mem->size == 0 ||
      (ip.global_store_mode != STORE_MODE_1N && ip.global_store_mode != STORE_MODE_2N &&
       ip.global_store_mode != STORE_MODE_4N))
    return false;
  const global_view v = global_view_of(graph, in_id);
  const int64_t chw = static_cast<int64_t>(v.C) * v.H * v.W;
  if (outer * axis * inner != all || static_cast<int64_t>(v.N) * chw != all) return false;
  // The output must not have been written over the chip's input.
  const global_view out = global_view_of(graph, tensor_id);
  const qycompiler_mem_info* out_mem = out.mem;
  if (static_cast<int64_t>(out.N) * out.C * out.H * out.W != all || v.mem->size == 0 ||
      (out_mem->address < v.mem->address + v.mem->size &&
       v.mem->address < out_mem->address + out_mem->size))
    return false;
  if (all == 0) return false;
  if (terms == nullptr) return true;
  std::vector<double>& e = *terms;
  e.resize(static_cast<size_t>(all));
  if (only != nullptr) std::fill(e.begin(), e.end(), 0.0);
  // The rule's operands are read one slab of rows at a time (the axis and
  // the inner extent, contiguous): whole-tensor copies in doubles were four
  // times the output's size for an attention's scores.
  const int64_t slab = axis * inner;
  std::vector<double> p(static_cast<size_t>(slab)), got(p.size()), d(p.size());
  std::vector<double> eps(in_ref.rounded() ? p.size() : 0);
  // Items of one element each (the FP32 layouts): the next element is the
  // next slot, found without the division of the interleaved layouts.
  const bool plain = v.g == 1 && out.g == 1;
  // The listed elements' next one (with `only`).
  size_t next = 0;
  std::vector<char> chosen(only != nullptr ? static_cast<size_t>(inner) : 0);
  for (int64_t o = 0; o < outer; ++o) {
    const int64_t first = o * slab;
    if (only != nullptr) {
      // The rows of this slab that hold a listed element.
      while (next < only->size() && (*only)[next] < first) ++next;
      if (next == only->size() || (*only)[next] >= first + slab) continue;
      std::fill(chosen.begin(), chosen.end(), 0);
      for (; next < only->size() && (*only)[next] < first + slab; ++next)
        chosen[static_cast<size_t>(((*only)[next] - first) % inner)] = 1;
    }
    int j = static_cast<int>(first / chw);
    int64_t k = first % chw;
    const uint8_t* chip_at = v.item(j) + interleaved(k, j, v.g) * v.b;
    const uint8_t* got_at = out.item(j) + interleaved(k, j, out.g) * out.b;
    for (int64_t s = 0; s < slab; ++s) {
      const int64_t i = first + s;
      if (!plain && s > 0) {
        chip_at = v.item(j) + interleaved(k, j, v.g) * v.b;
        got_at = out.item(j) + interleaved(k, j, out.g) * out.b;
      }
      if (in_type == DTYPE_FP32 && dtype == DTYPE_FP32 && in_ref.type == DTYPE_FP32 &&
          in_ref.ref != nullptr) {
        // The common case read directly (the same widening as element_at).
        float c, x, y;
        std::memcpy(&c, chip_at, sizeof(c));
        std::memcpy(&y, got_at, sizeof(y));
        d[s] = scale * (static_cast<double>(c) - static_cast<const float*>(in_ref.ref)[i]);
        x = static_cast<const float*>(ref)[i];
        p[s] = x;
        got[s] = y;
      } else {
        const double chip = element_at(chip_at, in_type, 0);
        double r_eps;
        d[s] = scale * chip - in_ref.at(i, scale, &r_eps);
        if (!eps.empty()) eps[s] = r_eps;
        p[s] = element_at(ref, dtype, i);
        got[s] = element_at(got_at, dtype, 0);
      }
      if (++k == chw) {
        k = 0;
        ++j;
        if (plain && s + 1 < slab) {
          chip_at = v.item(j);
          got_at = out.item(j);
        }
      } else if (plain) {
        chip_at += v.b;
        got_at += out.b;
      }
    }
    for (int64_t r = 0; r < inner; ++r)
      if (only == nullptr || chosen[static_cast<size_t>(r)])
        result_cmp_softmax_input_error(&p[r], &got[r], &d[r], axis, inner, sp.log != 0,
                                       &e[first + r], eps.empty() ? nullptr : &eps[r]);
  }
  return true;
}

bool softmax_input_error(NetGraph* graph, int tensor_id, const void* ref, DATA_TYPE_T dtype,
                         int64_t all, std::vector<double>& e) {
  return softmax_terms(graph, tensor_id, ref, dtype, all, &e, nullptr);
}

bool softmax_input_error_of_rows(NetGraph* graph, int tensor_id, const void* ref, DATA_TYPE_T dtype,
                                 int64_t all, const std::vector<int64_t>& elements,
                                 std::vector<double>& e) {
  return softmax_terms(graph, tensor_id, ref, dtype, all, &e, &elements);
}

bool softmax_input_error_applies(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype, int64_t all) {
  return softmax_terms(graph, tensor_id, nullptr, dtype, all, nullptr, nullptr);
}

bool moved_softmax_input_error(NetGraph* graph, int tensor_id, const void* ref, DATA_TYPE_T dtype,
                               int64_t all, const std::vector<double>* kept,
                               std::vector<double>& e) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  if (ref == nullptr || layer == nullptr || layer->ins.size() != 1 || !is_float_type(dtype))
    return false;
  const GraphEdge* in = layer->ins[0];
  const moved_source source = moved_source_of(graph, layer);
  const GraphNode* softmax = producer_of(in);
  if (!source.ok || in->param.data_type != dtype || in->get_elem_num() != all ||
      softmax == nullptr || !softmax->is(QYNET_SOFTMAX))
    return false;
  std::vector<double> at_softmax;
  if (kept == nullptr || static_cast<int64_t>(kept->size()) != all) {
    if (!softmax_input_error_applies(graph, in->get_id(), dtype, all)) return false;
    // The softmax's reference, or the result's with each element put back
    // where the movement took it from.
    const void* softmax_ref = reference_for(in);
    std::vector<uint8_t> moved_back;
    if (softmax_ref == nullptr) {
      const size_t b = static_cast<size_t>(elem_size(dtype));
      moved_back.resize(static_cast<size_t>(all) * b);
      const uint8_t* r = static_cast<const uint8_t*>(ref);
      for (int64_t i = 0; i < all; ++i)
        std::memcpy(&moved_back[static_cast<size_t>(source(i)) * b], r + i * b, b);
      softmax_ref = moved_back.data();
    }
    if (!softmax_input_error(graph, in->get_id(), softmax_ref, dtype, all, at_softmax))
      return false;
    kept = &at_softmax;
  }
  e.resize(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i) e[i] = (*kept)[static_cast<size_t>(source(i))];
  return true;
}

namespace {

// ---- A dynamic run's softmax: the error its input brings in.
//
// The hooks see a layer's output only, as it is written. The chip's values
// of a plain softmax's input are kept when its producer's output is
// compared, so that the softmax's output, compared later, takes the static
// rule's per-element term (result_cmp_softmax_input_error) from the input
// the chip really read: logits of 1e4 carry FP32 roundings of 1e-3, which
// move the probabilities by far more than their own arithmetic does.

// The plain softmax (one input, one output) that `layer` is, or null.
const GraphNode* plain_softmax(const GraphNode* layer) {
  return layer != nullptr && layer->is(QYNET_SOFTMAX) && layer->ins.size() == 1 &&
                 layer->outs.size() == 1
             ? layer
             : nullptr;
}

}  // namespace

std::vector<double> dynamic_softmax_input_error(NetGraph* graph, int tensor_id,
                                                const void* expected, const void* got,
                                                DATA_TYPE_T dtype, const int* shape, int dims) {
  if (graph == nullptr || expected == nullptr || got == nullptr || shape == nullptr ||
      !is_float_type(dtype) || dims <= 0 || dims > 8)
    return {};
  const GraphNode* layer = plain_softmax(producer_of(graph, tensor_id));
  if (layer == nullptr || layer->outs[0]->get_id() != tensor_id) return {};
  const GraphEdge* in = layer->ins[0];
  const int in_id = in->get_id();
  const softmax_layer_param& sp = layer->param.layer_param_u.softmax_param;
  const softmax_input_reference in_ref(in, expected, dtype, sp.log != 0);
  if (!in_ref.found()) return {};
  // The chip scales a non-FP32 input by scale_val before the softmax.
  const DATA_TYPE_T in_type = in->param.data_type;
  const double scale = in_type == DTYPE_FP32 ? 1.0 : sp.scale_val;
  if (!(scale != 0) || !std::isfinite(scale)) return {};
  // Rows along the run's own shape (the output has the input's), of the
  // rank the layer's axes refer to.
  int graph_dims[8];
  if (graph->get_tensor_dim_dyn(tensor_id, graph_dims, -1) != dims || sp.begin_axis < 0 ||
      sp.end_axis < sp.begin_axis || sp.end_axis >= dims)
    return {};
  int64_t outer = 1, axis = 1, inner = 1;
  for (int i = 0; i < dims; ++i)
    (i < sp.begin_axis ? outer : i <= sp.end_axis ? axis : inner) *= std::max(shape[i], 0);
  const int64_t all = outer * axis * inner;
  const std::vector<double>* kept = dynamic_chip_values(graph, in_id, in_type, all);
  if (all <= 0 || kept == nullptr) return {};
  const std::vector<double>& chip = *kept;
  std::vector<double> e(static_cast<size_t>(all));
  // One slab of rows at a time, as softmax_input_error reads them.
  const int64_t slab = axis * inner;
  std::vector<double> p(static_cast<size_t>(slab)), q(p.size()), d(p.size());
  std::vector<double> eps(in_ref.rounded() ? p.size() : 0);
  for (int64_t o = 0; o < outer; ++o) {
    const int64_t first = o * slab;
    for (int64_t s = 0; s < slab; ++s) {
      const int64_t i = first + s;
      double r_eps;
      d[s] = scale * chip[i] - in_ref.at(i, scale, &r_eps);
      if (!eps.empty()) eps[s] = r_eps;
      p[s] = element_at(expected, dtype, i);
      q[s] = element_at(got, dtype, i);
    }
    for (int64_t r = 0; r < inner; ++r)
      result_cmp_softmax_input_error(&p[r], &q[r], &d[r], axis, inner, sp.log != 0,
                                     &e[first + r], eps.empty() ? nullptr : &eps[r]);
  }
  return e;
}

// The error a softmax's output slice may carry from its input (see
// softmax_input_error), for a softmax inside a layer group compared right
// after it computed: its input's slice is still where the kernel read it.
// `out` is the output's slice as read back, `ref` its reference (before any
// spoil); the result holds one term per element of out.host. Empty when the
// producer is no softmax of a float input to an FP32 output over h, w or
// both of whole rows, the input has no reference, or the input's buffer is
// not there to read (a local concat's buffer, one the output or the kernel's work buffer
// shares): the bound then takes its range from the input, as for other
// kinds without weights.
std::vector<double> local_softmax_input_error(NetGraph* graph, int tensor_id, const void* ref,
                                              NetTimeStep* ts, int ts_idx, group_type_t group_type,
                                              const local_read& out) {
  GraphNode* layer = producer_of(graph, tensor_id);
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  if (layer == nullptr || !layer->is(QYNET_SOFTMAX) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id || dtype != DTYPE_FP32)
    return {};
  const GraphEdge* in = layer->ins[0];
  const int in_id = in->get_id();
  const DATA_TYPE_T in_type = in->param.data_type;
  const softmax_layer_param& sp = layer->param.layer_param_u.softmax_param;
  // An 8-bit input's bound never took its range (no float reference to
  // widen it): only a float input's is replaced. The chip scales a 16-bit
  // input by scale_val before the softmax, as in global memory.
  if (!is_float_type(in_type)) return {};
  const double scale = in_type == DTYPE_FP32 ? 1.0 : sp.scale_val;
  if (!(scale != 0) || !std::isfinite(scale)) return {};
  const softmax_input_reference in_ref(in, ref, dtype, sp.log != 0);
  if (!in_ref.found()) return {};
  int dims[8];
  const int nd = graph->get_tensor_dim_dyn(in_id, dims, -1);
  if (nd <= 0 || nd > 4 || sp.begin_axis < 2 || sp.end_axis < sp.begin_axis || sp.end_axis > 3)
    return {};
  const local_slice& s = out.s;
  const bool over_h = sp.begin_axis <= 2, over_w = sp.end_axis >= 3;
  // Whole rows along the softmax's axes (the arranger never splits them).
  if (s.D != 1 || (over_h && (s.h_idx != 0 || s.h_slice != s.H)) ||
      (over_w && (s.w_idx != 0 || s.w_slice != s.W)))
    return {};
  // The input's buffer, apart from the output's and the kernel's.
  if (ts->get_st_by_localconcatway_flag(in_id) || ts->get_st_by_localconcatway_flag(tensor_id))
    return {};
  const std::pair<int, int> in_buf = ts->get_mem_buffer_locate(in_id, ts_idx);
  const std::pair<int, int> out_buf = ts->get_mem_buffer_locate(tensor_id, ts_idx);
  if (in_buf.first < 0 || in_buf.second <= 0 || out_buf.first < 0 ||
      local_overlap(in_buf.first, in_buf.second, out_buf.first, out_buf.second))
    return {};
  mem_buffer_key key;
  key.start_ts = ts_idx;
  key.id = layer->get_id();
  key.is_layer_imm = 1;
  const mem_buffer_value* work = ts->try_get_mem_buffer_value(&key);
  if (work == nullptr ||
      local_overlap(in_buf.first, in_buf.second, work->local_mem_offset, work->local_mem_size))
    return {};
  local_read x;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, &x)) return {};
  const local_slice& t = x.s;
  // The input's slice holds the output's (it may be wider for another reader).
  if (t.N != s.N || t.C != s.C || t.D != 1 || t.H != s.H || t.W != s.W || t.n_idx > s.n_idx ||
      t.n_idx + t.n_slice < s.n_idx + s.n_slice || t.h_idx > s.h_idx ||
      t.h_idx + t.h_slice < s.h_idx + s.h_slice || t.w_idx > s.w_idx ||
      t.w_idx + t.w_slice < s.w_idx + s.w_slice)
    return {};
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  const int64_t chw = static_cast<int64_t>(s.C) * s.H * s.W;
  const size_t len = static_cast<size_t>(out.item);
  std::vector<double> e(out.host.size() / sizeof(float), 0.0);
  std::vector<double> p(len), got(len), d(len), eps(in_ref.rounded() ? len : 0);
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o = out.at(n, s.d_idx);
    const int64_t xi = x.at(s.n_idx + n - t.n_idx, t.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t m = k / plane, row = k / ws % hs, col = k % ws;
      const int64_t h = s.h_idx + row, w = s.w_idx + col;
      const int64_t whole = (static_cast<int64_t>(s.n_idx) + n) * chw + (m * s.H + h) * s.W + w;
      const int64_t xk = (m * t.h_slice + (h - t.h_idx)) * t.w_slice + (w - t.w_idx);
      const double chip = element_at(x.host.data(), in_type, xi + xk);
      double r_eps;
      d[k] = scale * chip - in_ref.at(whole, scale, &r_eps);
      if (!eps.empty()) eps[k] = r_eps;
      p[k] = element_at(ref, dtype, whole);
      got[k] = element_at(out.host.data(), dtype, o + k);
    }
    // Rows along h (stride w_slice), along w (stride 1) or over both.
    const int64_t row_len = over_h && over_w ? plane : over_h ? hs : ws;
    const int64_t stride = over_h && !over_w ? ws : 1;
    for (int64_t m = 0; m < s.C; ++m) {
      const int64_t base = m * plane;
      const int64_t rows = over_h && over_w ? 1 : over_h ? ws : hs;
      for (int64_t r = 0; r < rows; ++r) {
        const int64_t at = base + (over_h && !over_w ? r : r * ws);
        result_cmp_softmax_input_error(&p[at], &got[at], &d[at], row_len, stride, sp.log != 0,
                                       &e[o + at], eps.empty() ? nullptr : &eps[at]);
      }
    }
  }
  return e;
}

}  // namespace qycompiler
