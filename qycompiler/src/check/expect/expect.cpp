// What the expectations of every kind share: the kept expectations of
// results a layer group computed, the chip's values of an input, the
// references of converted and concatenated inputs.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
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

namespace qycompiler {

namespace {

static std::map<std::pair<const NetGraph*, int>, kept_narrow> g_kept_narrow;

}  // namespace

kept_narrow* kept_narrow_of(NetGraph* graph, int tensor_id, const void* own_ref, int64_t all,
                            bool create) {
  auto it = g_kept_narrow.find({graph, tensor_id});
  if (it != g_kept_narrow.end() && it->second.ref == own_ref &&
      it->second.y.size() == static_cast<size_t>(all))
    return &it->second;
  if (!create) return nullptr;
  kept_narrow& k = g_kept_narrow[{graph, tensor_id}];
  k = kept_narrow{};
  k.ref = own_ref;
  k.y.assign(static_cast<size_t>(all), 0.0);
  k.err.assign(static_cast<size_t>(all), 0.0);
  k.ref_err.assign(static_cast<size_t>(all), 0.0);
  k.seen.assign(static_cast<size_t>(all), 0);
  return &k;
}

// The kept expectation of `count` elements from `first` of the whole
// tensor, with the spoil `ref` - `own_ref` applied; empty unless every
// element was kept.
narrow_expectation kept_expectation(const kept_narrow* k, const void* ref, const void* own_ref,
                                    DATA_TYPE_T dtype, const std::function<int64_t(int64_t)>& whole,
                                    size_t count) {
  return moved_kept_expectation(k, ref, own_ref, dtype, whole, whole, count);
}

narrow_expectation moved_kept_expectation(const kept_narrow* k, const void* ref,
                                          const void* own_ref, DATA_TYPE_T dtype,
                                          const std::function<int64_t(int64_t)>& at_ref,
                                          const std::function<int64_t(int64_t)>& whole,
                                          size_t count) {
  narrow_expectation e;
  if (k == nullptr) return e;
  for (size_t i = 0; i < count; ++i)
    if (!k->seen[static_cast<size_t>(whole(static_cast<int64_t>(i)))]) return e;
  e.exp.resize(count);
  e.err.resize(count);
  if (k->judged_ref) e.ref_err.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t w = whole(static_cast<int64_t>(i)), r = at_ref(static_cast<int64_t>(i));
    const double spoil = spoil_at(ref, own_ref, dtype, r, element_at(ref, dtype, r));
    e.exp[i] = static_cast<float>(k->y[w] + spoil);
    const double half = std::ldexp(1.0, -24) * std::fabs(k->y[w] + spoil);
    e.err[i] = k->err[w] + half;
    if (k->judged_ref) e.ref_err[i] = k->ref_err[w] + half;
  }
  return e;
}

namespace {

// The reference of a layer's input `in` and its type: a converted net
// input (or intermediate) is judged on its source's values.
// The references of a channel concatenation's inputs, laid side by side in
// the output's type: the reference of a concatenation that has none of its
// own (densenet's batch norms read such outputs). Kept per tensor and the
// references it was made of; null where an input has none.
static std::map<const GraphEdge*, std::pair<std::vector<const void*>, std::vector<uint8_t>>>
    g_concat_refs;

}  // namespace

const void* concatenated_reference(const GraphEdge* t) {
  const GraphNode* c = producer_of(t);
  const DATA_TYPE_T dt = t->param.data_type;
  if (c == nullptr || !c->is_c_axis_concat() || c->ins.empty() || !is_float_type(dt) ||
      t->param.dims != 4)
    return nullptr;
  std::vector<const void*> parts;
  int64_t channels = 0;
  for (const GraphEdge* e : c->ins) {
    const void* r = reference_for(e);
    if (r == nullptr || e->param.data_type != dt || e->param.dims != 4 ||
        e->param.shape[0] != t->param.shape[0] || e->param.shape[2] != t->param.shape[2] ||
        e->param.shape[3] != t->param.shape[3])
      return nullptr;
    parts.push_back(r);
    channels += e->param.shape[1];
  }
  if (channels != t->param.shape[1]) return nullptr;
  auto& kept = g_concat_refs[t];
  if (kept.first == parts) return kept.second.data();
  const int64_t b = elem_size(dt), N = t->param.shape[0],
                plane = static_cast<int64_t>(t->param.shape[2]) * t->param.shape[3];
  kept.first = parts;
  kept.second.assign(static_cast<size_t>(N * channels * plane * b), 0);
  int64_t c0 = 0;
  for (size_t k = 0; k < c->ins.size(); ++k) {
    const int64_t ck = c->ins[k]->param.shape[1];
    for (int64_t n = 0; n < N; ++n)
      memcpy(&kept.second[static_cast<size_t>(((n * channels + c0) * plane) * b)],
             static_cast<const uint8_t*>(parts[k]) + (n * ck * plane) * b,
             static_cast<size_t>(ck * plane * b));
    c0 += ck;
  }
  return kept.second.data();
}

const void* narrow_input_reference(const GraphEdge* in, DATA_TYPE_T* type) {
  *type = in->param.data_type;
  const void* r = reference_for(in);
  if (r == nullptr) r = concatenated_reference(in);
  const GraphNode* src = producer_of(in);
  if (r == nullptr && src != nullptr && src->is(QYNET_DTYPE_CONVERT) && src->ins.size() == 1 &&
      is_float_type(src->ins[0]->param.data_type) &&
      src->ins[0]->get_elem_num() == in->get_elem_num()) {
    r = reference_for(src->ins[0]);
    *type = src->ins[0]->param.data_type;
  }
  return r;
}

bool plain_fp32_result(const GraphNode* layer, int tensor_id, DATA_TYPE_T dtype) {
  return dtype == DTYPE_FP32 && layer != nullptr && !layer->ins.empty() &&
         layer->outs.size() == 1 && layer->outs[0]->get_id() == tensor_id &&
         layer->param.if_relu == 0 && layer->param.result_add == 0 && layer->param.if_scale == 0 &&
         layer->param.if_scale_bias == 0 && layer->param.if_batchnorm == 0 &&
         layer->param.if_mulshift == 0;
}

const GraphEdge* narrow_carrying_input(const GraphNode* layer, int tensor_id, DATA_TYPE_T dtype) {
  const GraphEdge* w = widened_narrow_input(layer, tensor_id, dtype);
  if (w != nullptr || !plain_fp32_result(layer, tensor_id, dtype)) return w;
  if (!(mode_roundoff(DTYPE_FP16) > 0 || mode_roundoff(DTYPE_BFP16) > 0)) return nullptr;
  const GraphEdge* in = layer->ins[0];
  const GraphNode* p = producer_of(in);
  if (in->param.data_type != DTYPE_FP32 || p == nullptr || p->is(QYNET_DTYPE_CONVERT) ||
      expectation_of(p) == nullptr || reference_for(in) == nullptr ||
      in->get_elem_num() != layer->outs[0]->get_elem_num())
    return nullptr;
  return in;
}

const GraphEdge* widened_narrow_input(const GraphNode* layer, int tensor_id, DATA_TYPE_T dtype,
                                      size_t k) {
  if (!plain_fp32_result(layer, tensor_id, dtype) || k >= layer->ins.size()) return nullptr;
  const GraphEdge* in = layer->ins[k];
  const GraphNode* w = producer_of(in);
  if (in->param.data_type != DTYPE_FP32 || w == nullptr || !w->is(QYNET_DTYPE_CONVERT) ||
      w->ins.size() != 1 || w->outs.size() != 1 || mode_roundoff(w->ins[0]->param.data_type) <= 0 ||
      w->ins[0]->get_elem_num() != in->get_elem_num() ||
      in->get_elem_num() != layer->outs[0]->get_elem_num())
    return nullptr;
  return in;
}

// The chip's values of a whole input in global memory, in a block of its
// own apart from the output's; empty when not so.
std::vector<double> global_tensor_values(NetGraph* graph, const GraphEdge* in, int64_t count,
                                         int out_id) {
  const int in_id = in->get_id();
  const tensor_param& ip = graph->get_tensor_param(in_id);
  const qycompiler_mem_info* in_mem = graph->get_tensor_global_mem(in_id);
  if (ip.st_by_concatway_flag == 1 || in_mem == nullptr || in_mem->size == 0 ||
      ip.reshape_elem_num > 0 ||
      (ip.global_store_mode != STORE_MODE_1N && ip.global_store_mode != STORE_MODE_2N &&
       ip.global_store_mode != STORE_MODE_4N))
    return {};
  const global_view v = global_view_of(graph, in_id);
  const int64_t chw = static_cast<int64_t>(v.C) * v.H * v.W;
  if (v.N * chw != count) return {};
  if (out_id >= 0) {
    const global_view out = global_view_of(graph, out_id);
    if (out.mem == nullptr || (out.mem->address < v.mem->address + v.mem->size &&
                               v.mem->address < out.mem->address + out.mem->size))
      return {};
  }
  std::vector<double> x(static_cast<size_t>(count));
  for (int j = 0; j < v.N; ++j) {
    const uint8_t* item = v.item(j);
    for (int64_t k = 0; k < chw; ++k)
      x[j * chw + k] = element_at(item + interleaved(k, j, v.g) * v.b, in->param.data_type, 0);
  }
  return x;
}

std::vector<double> global_input_values(NetGraph* graph, const GraphEdge* in, int out_id,
                                        int64_t count) {
  // A dynamic run: what its hooks kept as the layer before wrote it.
  if (dynamic_run_checked()) {
    const std::vector<double>* kept =
        dynamic_chip_values(graph, in->get_id(), in->param.data_type, count);
    return kept != nullptr ? *kept : std::vector<double>();
  }
  return global_tensor_values(graph, in, count, out_id);
}

// The tensor whose local buffer holds `tensor_id`: the local concatenation's
// output for a tensor written straight into its block, else the tensor
// itself; -1 where neither is known (a block inside another concat's block).
int local_buffer_tensor(NetGraph* graph, NetTimeStep* ts, int tensor_id) {
  if (!ts->get_st_by_localconcatway_flag(tensor_id)) return tensor_id;
  int concat_out = -1, c_off = 0;
  if (ts->get_tensor_to_concat_info(tensor_id, concat_out, c_off, graph) < 0 || concat_out < 0 ||
      ts->get_st_by_localconcatway_flag(concat_out))
    return -1;
  return concat_out;
}

// The slice of operand `in_id` of an element-wise layer's output slice `s`
// (tensor `tensor_id`), still where the kernel read it: false where it is
// not there to read whole (a local concat's buffer, one the output or the
// kernel's work buffer shares, a slice not covering the output's). `dims`,
// where given, is the operand's shape: an extent of 1 is read again along
// its axis (a broadcast operand), so its slice holds that one position.
bool local_operand_slice(NetGraph* graph, int tensor_id, int in_id, NetTimeStep* ts, int ts_idx,
                         group_type_t group_type, const local_slice& s, local_read* x,
                         const int* dims) {
  const std::pair<int, int> out_buf = ts->get_mem_buffer_locate(tensor_id, ts_idx);
  // An input in a concatenation's block is read there (read_local_slice);
  // the block must not be the output's or the work buffer's.
  const int in_key = local_buffer_tensor(graph, ts, in_id);
  if (out_buf.first < 0 || in_key < 0) return false;
  mem_buffer_key key;
  key.start_ts = ts_idx;
  key.id = producer_of(graph, tensor_id)->get_id();
  key.is_layer_imm = 1;
  const mem_buffer_value* work = ts->try_get_mem_buffer_value(&key);
  const std::pair<int, int> in_buf = ts->get_mem_buffer_locate(in_key, ts_idx);
  if (in_buf.first < 0 || in_buf.second <= 0 ||
      local_overlap(in_buf.first, in_buf.second, out_buf.first, out_buf.second) ||
      (work != nullptr &&
       local_overlap(in_buf.first, in_buf.second, work->local_mem_offset, work->local_mem_size)))
    return false;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, x)) return false;
  const local_slice& t = x->s;
  if (dims != nullptr && (dims[0] == 1 || dims[1] == 1 || dims[2] == 1 || dims[3] == 1)) {
    // Each axis either as the output's slice or a single position read again.
    auto covers = [](int d, int out, int idx, int slice, int t_idx, int t_slice) {
      return d == 1 ? t_idx <= 0 && t_idx + t_slice >= 1
                    : d == out && t_idx <= idx && t_idx + t_slice >= idx + slice;
    };
    return t.D == 1 && (dims[1] == 1 ? t.C == 1 : t.C == s.C) &&
           covers(dims[0], s.N, s.n_idx, s.n_slice, t.n_idx, t.n_slice) &&
           covers(dims[2], s.H, s.h_idx, s.h_slice, t.h_idx, t.h_slice) &&
           covers(dims[3], s.W, s.w_idx, s.w_slice, t.w_idx, t.w_slice);
  }
  return t.C == s.C && t.D == s.D && t.d_idx <= s.d_idx &&
         t.d_idx + t.d_slice >= s.d_idx + s.d_slice && t.H == s.H && t.W == s.W &&
         t.n_idx <= s.n_idx && t.n_idx + t.n_slice >= s.n_idx + s.n_slice && t.h_idx <= s.h_idx &&
         t.h_idx + t.h_slice >= s.h_idx + s.h_slice && t.w_idx <= s.w_idx &&
         t.w_idx + t.w_slice >= s.w_idx + s.w_slice;
}

// Where local memory holds a tensor at time step `ts_idx` (offset, size):
// its own buffer, or for an input of a local concat the whole block of the
// concat's output, which holds it. Size 0 where neither is known.
std::pair<int, int> local_block_of(NetGraph* graph, int tensor_id, NetTimeStep* ts, int ts_idx) {
  const int holder = local_buffer_tensor(graph, ts, tensor_id);
  if (holder < 0) return {-1, 0};
  return ts->get_mem_buffer_locate(holder, ts_idx);
}

// The input element at the same position under each element of an
// element-wise layer's output slice `s`, by the output's host index (x: the
// input's slice, which covers s).
std::vector<double> local_inputs_in_place(const local_slice& s, const local_read& out,
                                          const local_read& x, DATA_TYPE_T in_type, size_t len) {
  const local_slice& t = x.s;
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  std::vector<double> v(len, 0.0);
  for (int n = 0; n < s.n_slice; ++n) {
    const int64_t o0 = out.at(n, s.d_idx);
    for (int64_t k = 0; k < out.item; ++k) {
      const int64_t c = k / plane, h = s.h_idx + k / ws % hs, w = s.w_idx + k % ws;
      const int64_t xi = x.at(s.n_idx + n - t.n_idx, t.d_idx) +
                         (c * t.h_slice + (h - t.h_idx)) * t.w_slice + (w - t.w_idx);
      v[static_cast<size_t>(o0 + k)] = element_at(x.host.data(), in_type, xi);
    }
  }
  return v;
}

// Element k of a local slice's item n (dense C x h_slice x w_slice) in
// depth plane l of the whole tensor.
int64_t whole_index(const local_slice& s, int n, int l, int64_t k) {
  const int64_t hs = s.h_slice, ws = s.w_slice;
  return whole_index_at(s, n, l, k / (hs * ws), k / ws % hs, k % ws);
}

namespace {

// The host's layers by their operation.
narrow_expectation expect_host(const expect_ask& a) {
  const GraphNode* layer = producer_of(a.graph, a.tensor_id);
  if (layer != nullptr && (layer->is(CPU_TOPK) || layer->is(CPU_TOPK_ASCENDING)))
    return expect_order(a);
  if (layer != nullptr && layer->is(CPU_GRID_SAMPLER)) return expect_sample(a);
  return expect_pool(a);
}

// An element-wise binary that ends a lowered layer norm is judged as the
// whole norm on the chip's own input.
narrow_expectation expect_elementwise(const expect_ask& a) {
  narrow_expectation e = expect_lowered_norm(a);
  return e.exp.empty() ? expect_binary(a) : e;
}

// The families by the kind of the layer whose result they expect. Adding a
// kind's check is a row here and its family's function.
struct expect_row {
  layer_type kind;
  expect_fn expect;
};
constexpr expect_row kExpectations[] = {
    {QYNET_CONV, expect_conv},
    {QYNET_CONV3D, expect_conv},
    {QYNET_DECONV, expect_deconv},
    {QYNET_FC, expect_conv},
    {QYNET_BATCH_MATMUL, expect_conv},
    {QYNET_ELTWISE_BINARY, expect_elementwise},
    {QYNET_BROADCAST_BINARY, expect_elementwise},
    {QYNET_CONST_BINARY, expect_elementwise},
    {QYNET_ACTIVE, expect_active},
    {QYNET_BATCHNORM, expect_affine},
    {QYNET_SCALE, expect_affine},
    {QYNET_GROUP_NORM, expect_norm},
    {QYNET_POOL, expect_pool},
    {QYNET_REDUCE_FULL, expect_pool},
    {QYNET_CPU, expect_host},  // the host's poolings, top-k and grid sampler
    {QYNET_ARG, expect_order},
    {QYNET_CUMSUM, expect_scan},
    {QYNET_ADAPTIVEPOOLING, expect_pool},
    {QYNET_INTERP, expect_interp},
    {QYNET_RESHAPE, expect_movement},
    {QYNET_SHAPE_ASSIGN, expect_movement},
    {QYNET_SQUEEZE_DIM, expect_movement},
    {QYNET_EXPAND_DIM, expect_movement},
    {QYNET_FLATTEN, expect_movement},
    {QYNET_DTYPE_CONVERT, expect_movement},
    {QYNET_CONCAT, expect_movement},
    {QYNET_MASKED_FILL, expect_movement},
    {QYNET_SELECT, expect_movement},
    {QYNET_TRANSPOSE, expect_movement},
    {QYNET_SPLIT_TF, expect_movement},
    {QYNET_STRIDESLICE, expect_movement},
    {QYNET_PAD, expect_movement},
    {QYNET_TILE, expect_movement},
    {QYNET_EXPAND, expect_movement},
    {QYNET_DEPTH2SPACE, expect_movement},
    {QYNET_RELU, expect_movement},
};

}  // namespace

narrow_expectation in_slice(const expect_ask& a, local_expect_fn local) {
  return local(a.graph, a.tensor_id, a.ref, a.own_ref, a.ts, a.ts_idx, a.group_type, *a.slice);
}

narrow_expectation first_expectation(const expect_ask& a,
                                     std::initializer_list<global_expect_fn> forms) {
  narrow_expectation e;
  for (global_expect_fn form : forms) {
    e = form(a.graph, a.tensor_id, a.ref, a.own_ref, a.dtype, a.all);
    if (!e.exp.empty()) break;
  }
  return e;
}

narrow_expectation on_chip_input(const expect_ask& a, local_expect_fn local,
                                 global_expect_fn global) {
  if (a.slice != nullptr) return local != nullptr ? in_slice(a, local) : narrow_expectation{};
  if (!a.alone) return {};
  return first_expectation(a, {global});
}

expect_fn expectation_of(const GraphNode* layer) {
  if (layer == nullptr) return nullptr;
  for (const expect_row& r : kExpectations)
    if (layer->is(r.kind)) return r.expect;
  return nullptr;
}

void forget_expectations() {
  forget_norm_inputs();
  g_kept_narrow.clear();
  g_concat_refs.clear();
}

}  // namespace qycompiler
