// The expectations of results that move 16-bit values: reshapes, exact
// widenings to FP32 and channel concatenations of widened results.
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
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qycompiler_net_config.h"
#include "qycompiler_net_timestep.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "result_cmp_rule.h"
#include "tpu_numeric.h"

namespace qycompiler {

namespace {

// A layer that moves its one data input's elements in dense order: a
// reshape of one input, or a dynamic net's view, a shape assignment that
// reads its shape beside its data.
bool dense_view(const GraphNode* layer) {
  if (layer->is(QYNET_SHAPE_ASSIGN))
    return layer->ins.size() == 2 && layer->ins[1]->is(QYNET_NEURON_SHAPE);
  return keeps_dense_order(layer) && layer->ins.size() == 1;
}

// The types whose copies are judged on what was kept of their input: the
// 16-bit ones, and FP32 in the layer modes (a widened 16-bit result moved
// after its widening, an FP32 result of a widened one).
bool moved_type(DATA_TYPE_T dtype) {
  return dtype == DTYPE_FP16 || dtype == DTYPE_BFP16 ||
         (dtype == DTYPE_FP32 && mode_roundoff(DTYPE_BFP16) > 0);
}

template <class Source>
narrow_expectation moved_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                     const void* own_ref, DATA_TYPE_T dtype, const GraphEdge* in,
                                     int64_t in_all, size_t count, const Source& source);

// A 16-bit reshape copies its input's values unchanged, and its reference
// is the input's (the same framework values rounded alike): it is judged on
// the expectation its input was judged on (kept for it), whether or not it
// shares the input's block. Without it a BF16 pool's deviation, judged on
// the chip's input, came back at the reshape as a refusal; an FP32 one in
// the layer modes alike (the squeeze of an FP32 quotient of a widened
// result), and the reshape of a folded 16-bit square back to its length.
narrow_expectation narrow_reshape_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                              const void* own_ref, DATA_TYPE_T dtype,
                                              int64_t all) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !dense_view(layer) || layer->outs.size() != 1 || !moved_type(dtype))
    return {};
  const GraphEdge* in = layer->ins[0];
  // A 1-D result folded into a view rounded up past its length holds its
  // elements as the view's prefix (the reshape back to its own length).
  const int64_t in_all = in->get_elem_num();
  const bool folded = in_all > all && in->param.reshape_elem_num == all;
  if (in->param.data_type != dtype || (in_all != all && !folded)) return {};
  return moved_expectation(graph, tensor_id, ref, own_ref, dtype, in, in_all,
                           static_cast<size_t>(all), [](int64_t i) { return i; });
}

// A 16-bit ReLU keeps or zeroes each element (clamped at its upper limit),
// exactly in its type, a step of slope at most 1: judged on what was kept
// of its input, y taken to the ReLU of y with the input's error bounds.
// Before, a BF16 ReLU of a linear layer's result (reshaped for the next
// one) was held to its kind's rule with no term for that layer's rounding.
// The kept input of such a ReLU making `tensor_id` (`all` elements); null
// where the layer is not one or nothing was kept.
const kept_narrow* relu_kept_input(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype,
                                   int64_t all) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_RELU) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) ||
      layer->param.if_scale != 0 || layer->param.if_scale_bias != 0 ||
      layer->param.if_batchnorm != 0 || layer->param.if_mulshift != 0 ||
      layer->param.result_add != 0)
    return nullptr;
  const GraphEdge* in = layer->ins[0];
  if (in->param.data_type != dtype || in->get_elem_num() != all) return nullptr;
  return kept_narrow_of(graph, in->get_id(), reference_for(in), all, false);
}

// Element w of the whole output, at `at` of `e`: false where its input
// element was not kept.
bool relu_element(const GraphNode* layer, const kept_narrow& k, int64_t w, const void* ref,
                  const void* own_ref, DATA_TYPE_T dtype, size_t at, narrow_expectation* e) {
  if (!k.seen[static_cast<size_t>(w)]) return false;
  const double top = layer->param.relu_upper_limit;
  double y = std::max(k.y[w], 0.0);
  if (top > 0) y = std::min(y, top);
  y += spoil_between(element_at(ref, dtype, w), element_at(own_ref, dtype, w));
  const double half = std::ldexp(1.0, -24) * std::fabs(y);
  e->exp[at] = static_cast<float>(y);
  e->err[at] = k.err[w] + half;
  if (!e->ref_err.empty()) e->ref_err[at] = k.ref_err[w] + half;
  return true;
}

narrow_expectation narrow_relu_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                           const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  const kept_narrow* k = relu_kept_input(graph, tensor_id, dtype, all);
  if (k == nullptr) return {};
  const GraphNode* layer = producer_of(graph, tensor_id);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (k->judged_ref) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i)
    if (!relu_element(layer, *k, i, ref, own_ref, dtype, static_cast<size_t>(i), &e)) return {};
  return e;
}

// The same in a layer group, on what the group kept where it computed the
// input.
narrow_expectation local_narrow_relu(NetGraph* graph, int tensor_id, const void* ref,
                                     const void* own_ref, NetTimeStep*, int, group_type_t,
                                     const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const local_slice& s = out.s;
  const int64_t all = static_cast<int64_t>(s.N) * s.C * s.D * s.H * s.W;
  const kept_narrow* k = relu_kept_input(graph, tensor_id, dtype, all);
  if (k == nullptr) return {};
  const GraphNode* layer = producer_of(graph, tensor_id);
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (k->judged_ref) e.ref_err.assign(len, 0.0);
  for (int l = s.d_idx; l < s.d_idx + s.d_slice; ++l)
    for (int n = 0; n < s.n_slice; ++n)
      for (int64_t i = 0; i < out.item; ++i) {
        const int64_t w = whole_index(s, n, l, i);
        const size_t at = static_cast<size_t>(out.at(n, l) + i);
        if (w < 0 || w >= all || at >= len ||
            !relu_element(layer, *k, w, ref, own_ref, dtype, at, &e))
          return {};
      }
  return e;
}

template <class Whole>
void widened_reference_term(narrow_expectation* e, const void* ref, DATA_TYPE_T narrow_type,
                            const Whole& whole);

// The tensor whose kept expectation `in` (`all` elements) holds element for
// element: itself, or the one behind exact widenings to FP32 and
// dense-order movements (a squeeze of a widened convolution the rewrites
// moved a transpose past); `widened_from` the 16-bit type a widening
// crossed. Null where none was kept.
const GraphEdge* kept_source_of(NetGraph* graph, const GraphEdge* in, int64_t all,
                                DATA_TYPE_T* widened_from) {
  const GraphEdge* t = in;
  for (int step = 0; step < 8; ++step) {
    if (kept_narrow_of(graph, t->get_id(), reference_for(t), all, false) != nullptr) return t;
    const GraphNode* p = producer_of(t);
    if (p == nullptr || p->ins.size() != 1 || p->outs.size() != 1) return nullptr;
    const GraphEdge* from = p->ins[0];
    const DATA_TYPE_T ft = from->param.data_type;
    if (from->get_elem_num() != all) return nullptr;
    if (p->is(QYNET_DTYPE_CONVERT) && t->param.data_type == DTYPE_FP32 && mode_roundoff(ft) > 0)
      *widened_from = ft;
    else if (!keeps_dense_order(p) || ft != t->param.data_type)
      return nullptr;
    t = from;
  }
  return nullptr;
}

// A 16-bit transpose moves its input's values unchanged: each element is
// judged on the expectation kept of the input element it took. Before, a
// BF16 transpose of a convolution's result was held to its kind's rule,
// which has no term for the convolution's rounding. An FP32 transpose in
// the layer modes (a net output kept in FP32 closing a product folded over
// permuted operands, one sunk past a widened convolution) is judged alike
// on what was kept behind its input (kept_source_of).
narrow_expectation narrow_transpose_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                                const void* own_ref, DATA_TYPE_T dtype,
                                                int64_t all) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_TRANSPOSE) || layer->ins.size() != 1 ||
      layer->outs.size() != 1)
    return {};
  const GraphEdge* in = layer->ins[0];
  if ((dtype != DTYPE_FP32 && mode_roundoff(dtype) <= 0) || in->param.data_type != dtype ||
      in->get_elem_num() != all)
    return {};
  const moved_source source = moved_source_of(graph, layer);
  if (!source.ok) return {};
  return moved_expectation(graph, tensor_id, ref, own_ref, dtype, in, all,
                           static_cast<size_t>(all), source);
}

// A 16-bit split copies one block of its input along one axis (the outputs
// in order), its reference the input's block alike. The input's element
// that output element i holds; `in` null where the layer is not such a
// split.
struct split_block {
  const GraphEdge* in = nullptr;
  int64_t in_all = 0, block = 1, stride = 1, start = 0;
  int64_t operator()(int64_t i) const { return i / block * stride + start + i % block; }
};

split_block split_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype, int64_t all) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_SPLIT_TF) || layer->ins.size() != 1 ||
      layer->outs.empty())
    return {};
  const GraphEdge* in = layer->ins[0];
  int in_dims[8];
  const int nd = graph->get_tensor_dim_dyn(in->get_id(), in_dims, -1);
  if (in->param.data_type != dtype || nd <= 0 || nd > 8) return {};
  // The one axis the outputs divide; the output's offset along it.
  int axis = -1;
  int64_t offset = -1, along = 0, len = 0;
  for (const GraphEdge* o : layer->outs) {
    int d[8];
    if (graph->get_tensor_dim_dyn(o->get_id(), d, -1) != nd) return {};
    for (int i = 0; i < nd; ++i) {
      if (d[i] == in_dims[i]) continue;
      if (axis >= 0 && axis != i) return {};
      axis = i;
    }
    if (axis < 0) return {};
    if (o->get_id() == tensor_id) {
      offset = along;
      len = d[axis];
    }
    along += d[axis];
  }
  if (axis < 0 || offset < 0 || along != in_dims[axis]) return {};
  int64_t inner = 1, in_all = 1;
  for (int i = 0; i < nd; ++i) {
    in_all *= in_dims[i];
    if (i > axis) inner *= in_dims[i];
  }
  if (all != in_all / in_dims[axis] * len) return {};
  split_block b;
  b.in = in, b.in_all = in_all, b.block = len * inner;
  b.stride = static_cast<int64_t>(in_dims[axis]) * inner, b.start = offset * inner;
  return b;
}

// A movement that copies input elements: output element i holds
// input element source[i]. A strided slice, a tile and an expand move the
// indices themselves by the host routine of the layer (so they pick as the
// layer does); a depth-to-space (either way) and a reflect pad of a 4-D
// result take theirs by the layer's own index rule. Empty where the layer
// is not such a movement.
struct picked_source {
  const GraphEdge* in = nullptr;
  int64_t in_all = 0;
  std::vector<int> source;
  int64_t operator()(int64_t i) const { return source[static_cast<size_t>(i)]; }
};

// Whether `layer` is one whose elements picked_source models (the pad of
// any mode but the constant one, which has its own model), with no
// arithmetic fused into it.
bool picks_elements(const GraphNode* layer) {
  if (layer == nullptr || layer->param.if_relu != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 || layer->param.result_add != 0)
    return false;
  if (layer->is(QYNET_PAD)) return layer->param.layer_param_u.pad_param.pad_mode == 1;
  return layer->is(QYNET_STRIDESLICE) || layer->is(QYNET_TILE) || layer->is(QYNET_EXPAND) ||
         layer->is(QYNET_DEPTH2SPACE);
}

// The sources of a strided slice's elements; false where its form is not
// modelled.
bool strided_picks(const GraphNode* layer, const int* dims, int nd, const std::vector<int>& index,
                   int64_t all, std::vector<int>* source) {
  const stride_slice_layer_param& sp = layer->param.layer_param_u.stride_slice_param;
  // New axes and ellipses change which input axis an entry names: not
  // modelled (the kind's rule then).
  if (sp.new_axis_mask != 0 || sp.ellipsis_mask != 0 || sp.shape_size != nd) return false;
  for (int i = 0; i < nd; ++i)
    if (sp.stride[i] == 0) return false;
  int out_shape[8];
  int64_t count = 1;
  const int od =
      slice_data<int>(nullptr, dims, nd, sp.begin_index, sp.stride, sp.end_index, nd, sp.begin_mask,
                      sp.end_mask, sp.shrink_axis_mask, 0, 0, nullptr, out_shape);
  for (int i = 0; i < od; ++i) count *= out_shape[i];
  if (count != all) return false;
  source->resize(static_cast<size_t>(all));
  slice_data<int>(index.data(), dims, nd, sp.begin_index, sp.stride, sp.end_index, nd,
                  sp.begin_mask, sp.end_mask, sp.shrink_axis_mask, 0, 0, source->data(),
                  out_shape);
  return true;
}

// A tile (whole, or every element in place) or an expand: the input's axes
// lined up with the output's last ones, each output extent a multiple of
// the input's (an expand's extents of 1 taken whole).
bool repeated_picks(const GraphNode* layer, const int* dims, int nd, const int* od, int ond,
                    const std::vector<int>& index, int64_t all, std::vector<int>* source) {
  if (ond < nd || ond > 8) return false;
  int in_dims[8], repeats[8];
  int64_t count = 1;
  for (int a = 0; a < ond; ++a) {
    in_dims[a] = a < ond - nd ? 1 : dims[a - (ond - nd)];
    if (in_dims[a] <= 0 || od[a] % in_dims[a] != 0) return false;
    repeats[a] = od[a] / in_dims[a];
    count *= od[a];
  }
  if (count != all) return false;
  const bool in_place = layer->is(QYNET_TILE) && layer->param.layer_param_u.tile_param.type == 1;
  source->resize(static_cast<size_t>(all));
  tile_data<int>(index.data(), in_dims, ond, repeats, in_place, source->data());
  return true;
}

// A depth-to-space of NCHW tensors: output (n, c, h, w) takes input
// channel c' at (h / bh, w / bw), c' = c bh bw + i bw + j in the
// column-row-depth order, (i bw + j) C + c in the other, where i = h % bh,
// j = w % bw; a space-to-depth the reverse.
bool block_picks(const GraphNode* layer, const int* dims, int nd, const int* od, int ond,
                 int64_t all, std::vector<int>* source) {
  const depth2space_layer_param& p = layer->param.layer_param_u.depth2space_param;
  const int bh = p.block_sizes[0], bw = p.block_sizes[1];
  if (nd != 4 || ond != 4 || p.in_is_nchw == 0 || p.out_is_nchw == 0 || bh <= 0 || bw <= 0)
    return false;
  // The deep side's dims (d) and the spread one's (s).
  const int* d = p.is_inversed != 0 ? od : dims;
  const int* s = p.is_inversed != 0 ? dims : od;
  const int64_t C = s[1];
  if (d[0] != s[0] || d[1] != C * bh * bw || s[2] != d[2] * bh || s[3] != d[3] * bw ||
      static_cast<int64_t>(od[0]) * od[1] * od[2] * od[3] != all)
    return false;
  source->resize(static_cast<size_t>(all));
  for (int64_t n = 0; n < s[0]; ++n)
    for (int64_t c = 0; c < C; ++c)
      for (int64_t h = 0; h < s[2]; ++h)
        for (int64_t w = 0; w < s[3]; ++w) {
          const int64_t ij = h % bh * bw + w % bw;
          const int64_t dc = p.is_crd != 0 ? c * bh * bw + ij : ij * C + c;
          const int64_t spread = ((n * C + c) * s[2] + h) * s[3] + w;
          const int64_t deep = ((n * d[1] + dc) * d[2] + h / bh) * d[3] + w / bw;
          (*source)[static_cast<size_t>(p.is_inversed != 0 ? deep : spread)] =
              static_cast<int>(p.is_inversed != 0 ? spread : deep);
        }
  return true;
}

// A reflect pad of a 4-D tensor: the edge element is not repeated, so
// position c of an axis of extent e before it reads -c, and e - 1 + k
// past its end reads e - 1 - k.
bool reflected_picks(const GraphNode* layer, const int* dims, int nd, const int* od, int ond,
                     int64_t all, std::vector<int>* source) {
  const pad_layer_param& p = layer->param.layer_param_u.pad_param;
  if (nd != 4 || ond != 4) return false;
  int64_t count = 1;
  for (int a = 0; a < 4; ++a) {
    if (p.paddings[a][0] < 0 || p.paddings[a][1] < 0 || p.paddings[a][0] >= dims[a] ||
        p.paddings[a][1] >= dims[a] || od[a] != dims[a] + p.paddings[a][0] + p.paddings[a][1])
      return false;
    count *= od[a];
  }
  if (count != all) return false;
  source->resize(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i) {
    int64_t at = 0, rest = i, mul = 1;
    for (int a = 3; a >= 0; --a) {
      int64_t c = rest % od[a] - p.paddings[a][0];
      rest /= od[a];
      if (c < 0) c = -c;
      if (c >= dims[a]) c = 2 * (dims[a] - 1) - c;
      at += c * mul;
      mul *= dims[a];
    }
    (*source)[static_cast<size_t>(i)] = static_cast<int>(at);
  }
  return true;
}

picked_source picks_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype, int64_t all) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  // A tile's counts and an expand's shape may come as a second input.
  if (!picks_elements(layer) || layer->ins.empty() || layer->outs.size() != 1 ||
      (layer->ins.size() != 1 && !layer->is(QYNET_TILE) && !layer->is(QYNET_EXPAND)))
    return {};
  const GraphEdge* in = layer->ins[0];
  int dims[8], od[8];
  const int nd = graph->get_tensor_dim_dyn(in->get_id(), dims, -1);
  const int ond = graph->get_tensor_dim_dyn(tensor_id, od, -1);
  const int64_t in_all = in->get_elem_num();
  if (in->param.data_type != dtype || nd <= 0 || nd > 8 || ond <= 0 || ond > 8 || in_all <= 0 ||
      in_all > INT32_MAX || all <= 0 || all > INT32_MAX)
    return {};
  std::vector<int> index;
  if (layer->is(QYNET_STRIDESLICE) || layer->is(QYNET_TILE) || layer->is(QYNET_EXPAND)) {
    index.resize(static_cast<size_t>(in_all));
    for (int i = 0; i < static_cast<int>(in_all); ++i) index[static_cast<size_t>(i)] = i;
  }
  picked_source s;
  bool ok = false;
  if (layer->is(QYNET_STRIDESLICE))
    ok = all <= in_all && strided_picks(layer, dims, nd, index, all, &s.source);
  else if (layer->is(QYNET_TILE) || layer->is(QYNET_EXPAND))
    ok = repeated_picks(layer, dims, nd, od, ond, index, all, &s.source);
  else if (layer->is(QYNET_DEPTH2SPACE))
    ok = block_picks(layer, dims, nd, od, ond, all, &s.source);
  else
    ok = reflected_picks(layer, dims, nd, od, ond, all, &s.source);
  if (!ok) return {};
  for (int v : s.source)
    if (v < 0 || v >= in_all) return {};
  s.in = in;
  s.in_all = in_all;
  return s;
}

// The same, of the types judged on what was kept of their input.
split_block narrow_split_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype, int64_t all) {
  return moved_type(dtype) ? split_of(graph, tensor_id, dtype, all) : split_block{};
}
picked_source narrow_picks_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype, int64_t all) {
  return moved_type(dtype) ? picks_of(graph, tensor_id, dtype, all) : picked_source{};
}
// A strided slice's picks, of any type.
picked_source strideslice_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype, int64_t all) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  return layer != nullptr && layer->is(QYNET_STRIDESLICE) ? picks_of(graph, tensor_id, dtype, all)
                                                          : picked_source{};
}

// Judged on what was kept of the input, element by element. Without it the
// qkv split of a BF16 FC, and a pooler's first token of a BF16 result (a
// strided slice), came back at the general rule a few elements over.
narrow_expectation narrow_split_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                            const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  const split_block b = narrow_split_of(graph, tensor_id, dtype, all);
  if (b.in != nullptr)
    return moved_expectation(graph, tensor_id, ref, own_ref, dtype, b.in, b.in_all,
                             static_cast<size_t>(all), b);
  const picked_source t = narrow_picks_of(graph, tensor_id, dtype, all);
  if (t.in == nullptr) return {};
  return moved_expectation(graph, tensor_id, ref, own_ref, dtype, t.in, t.in_all,
                           static_cast<size_t>(all), std::cref(t));
}

// A 16-bit constant pad of a 4-D result copies its input's elements and
// writes its value around them; its reference is the input's reference
// padded alike. Judged on what its input was judged on (kept for it), the
// value where it pads: a BF16 pad of a convolution's result, held to the
// plain rule with nothing of the convolution's deviation, was refused.
narrow_expectation narrow_pad_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                          const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_PAD) || layer->ins.size() != 1 ||
      (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16))
    return {};
  const pad_layer_param& p = layer->param.layer_param_u.pad_param;
  const GraphEdge* in = layer->ins[0];
  int id[8], od[8];
  if (p.pad_mode != 0 || in->param.data_type != dtype ||
      graph->get_tensor_dim_dyn(in->get_id(), id, -1) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, -1) != 4)
    return {};
  int64_t in_all = 1, out_all = 1;
  for (int i = 0; i < 4; ++i) {
    if (p.paddings[i][0] < 0 || p.paddings[i][1] < 0 ||
        od[i] != id[i] + p.paddings[i][0] + p.paddings[i][1])
      return {};
    in_all *= id[i];
    out_all *= od[i];
  }
  if (out_all != all) return {};
  const kept_narrow* k = kept_narrow_of(graph, in->get_id(), reference_for(in), in_all, false);
  if (k == nullptr || std::find(k->seen.begin(), k->seen.end(), 0) != k->seen.end()) return {};
  // The input's element at output element i, -1 where the pad writes.
  auto source = [&](int64_t i) {
    int64_t at = 0;
    int64_t rest = i, mul = 1;
    for (int a = 3; a >= 0; --a) {
      const int64_t c = rest % od[a] - p.paddings[a][0];
      rest /= od[a];
      if (c < 0 || c >= id[a]) return int64_t{-1};
      at += c * mul;
      mul *= id[a];
    }
    return at;
  };
  // The value as the type holds it: within half a unit of it.
  const double v = p.pad_val;
  const double v_err = std::ldexp(std::fabs(v), dtype == DTYPE_FP16 ? -11 : -8) +
                       (dtype == DTYPE_FP16 ? std::ldexp(1.0, -25) : 0.0);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (k->judged_ref) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i) {
    const int64_t w = source(i);
    const double spoil = spoil_between(element_at(ref, dtype, i), element_at(own_ref, dtype, i));
    const double y = (w < 0 ? v : k->y[static_cast<size_t>(w)]) + spoil;
    const double half = std::ldexp(1.0, -24) * std::fabs(y);
    e.exp[static_cast<size_t>(i)] = static_cast<float>(y);
    e.err[static_cast<size_t>(i)] = (w < 0 ? v_err : k->err[static_cast<size_t>(w)]) + half;
    if (k->judged_ref)
      e.ref_err[static_cast<size_t>(i)] =
          (w < 0 ? v_err : k->ref_err[static_cast<size_t>(w)]) + half;
  }
  return e;
}

}  // namespace

// Keeps a whole result's expectation on the chip's input (test spoils taken
// out) for a reshape reading it, and for a layer group that loads it (its
// reload is judged on it: the chip's input is gone by then).
void keep_for_reshape(NetGraph* graph, int tensor_id, const void* ref, const void* own_ref,
                      DATA_TYPE_T dtype, const narrow_expectation& e, int64_t all) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  if (t == nullptr || t->outs.empty() || e.exp.size() != static_cast<size_t>(all)) return;
  kept_narrow* k = kept_narrow_of(graph, tensor_id, own_ref, all, true);
  k->judged_ref = !e.ref_err.empty();
  for (int64_t i = 0; i < all; ++i) {
    const double spoil = spoil_at(ref, own_ref, dtype, i, element_at(ref, dtype, i));
    k->y[i] = static_cast<double>(e.exp[i]) - spoil;
    k->err[i] = e.err[i] + std::ldexp(1.0, -24) * std::fabs(e.exp[i]);
    if (k->judged_ref) k->ref_err[i] = e.ref_err[i];
    k->seen[i] = 1;
  }
}

namespace {

// An unnamed 16-bit result that an exact widening to FP32 reads (the FP32
// logits of a 16-bit FC): its expectation on the chip's input, taken when
// it ran alone, is kept for the widened result, which has a reference.
bool widened_by_convert(const GraphEdge* t) {
  for (const GraphNode* c : t->outs)
    if (c->is(QYNET_DTYPE_CONVERT) && c->ins.size() == 1 && c->outs.size() == 1 &&
        c->outs[0]->param.data_type == DTYPE_FP32)
      return true;
  return false;
}

// The same for a movement of its own type reading it (the unnamed pool of
// a 1-D adaptive mean, squeezed; the attention scores a product folded over
// permuted heads computes, transposed back): judged on the kept expectation.
bool moved_in_its_type(const GraphEdge* t) {
  for (const GraphNode* c : t->outs)
    if ((dense_view(c) || (c->is(QYNET_TRANSPOSE) && c->ins.size() == 1)) && c->ins[0] == t &&
        c->outs.size() == 1 && c->outs[0]->param.data_type == t->param.data_type)
      return true;
  return false;
}

// Whether an unnamed result's expectation is kept for its readers: a
// 16-bit one's for a widening or a movement of its type, and in the layer
// modes an FP32 one's for a movement (an FP32 activation of a widened
// 16-bit result, its transpose sunk past it), which carries the 16-bit
// rounding its expectation models.
bool kept_for_readers(const GraphEdge* t) {
  const DATA_TYPE_T dtype = t->param.data_type;
  if (dtype == DTYPE_FP16 || dtype == DTYPE_BFP16)
    return widened_by_convert(t) || moved_in_its_type(t);
  return dtype == DTYPE_FP32 && mode_roundoff(DTYPE_BFP16) > 0 && moved_in_its_type(t);
}

// A reference of zeros for a result that has none: no spoil, and no term
// for a reference rounded to the result's type (the widened result's
// reference is the framework's single-precision value).
const void* zero_reference(int64_t all) {
  static std::vector<float> zeros;
  if (zeros.size() < static_cast<size_t>(all)) zeros.assign(static_cast<size_t>(all), 0.0f);
  return zeros.data();
}

narrow_expectation local_narrow_split(NetGraph* graph, int tensor_id, const void* ref,
                                      const void* own_ref, NetTimeStep*, int, group_type_t,
                                      const local_read& out);
narrow_expectation masked_fill_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                           const void* own_ref, DATA_TYPE_T dtype, int64_t all);
narrow_expectation local_fill(NetGraph* graph, int tensor_id, const void* ref, const void* own_ref,
                              NetTimeStep* ts, int ts_idx, group_type_t group_type,
                              const local_read& out);

// The expectation on the chip's input of an unnamed 16-bit result, by the
// family that computes it. A movement has nothing of its own to recompute:
// a reshape in dense order carries what its input was judged on, where
// that was kept (a flatten of a named pool before the widened logits), and
// a split's piece or a strided slice what was kept of the elements it took
// (the piece of a QA head's logits no output returns).
narrow_expectation unreferenced_expectation(const expect_ask& a) {
  const GraphNode* p = producer_of(a.graph, a.tensor_id);
  const expect_fn expect = expectation_of(p);
  if (expect == expect_movement && (p->is(QYNET_SPLIT_TF) || picks_elements(p)))
    return a.slice != nullptr ? in_slice(a, local_narrow_split)
                              : narrow_split_expectation(a.graph, a.tensor_id, a.ref, a.own_ref,
                                                         a.dtype, a.all);
  if (expect == expect_movement && p->is(QYNET_RELU))
    return a.slice != nullptr ? in_slice(a, local_narrow_relu)
                              : narrow_relu_expectation(a.graph, a.tensor_id, a.ref, a.own_ref,
                                                        a.dtype, a.all);
  // A fill of a 16-bit result (a where of a 16-bit mask and a constant).
  if (expect == expect_movement && (p->is(QYNET_SELECT) || p->is(QYNET_MASKED_FILL)))
    return a.slice != nullptr ? in_slice(a, local_fill)
                              : masked_fill_expectation(a.graph, a.tensor_id, a.ref, a.own_ref,
                                                        a.dtype, a.all);
  if (expect == expect_movement)
    return narrow_reshape_expectation(a.graph, a.tensor_id, a.ref, a.own_ref, a.dtype, a.all);
  return expect != nullptr ? expect(a) : narrow_expectation{};
}

}  // namespace

void keep_unreferenced_narrow(NetGraph* graph, int tensor_id, bool alone) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  const GraphNode* p = producer_of(t);
  if (!alone || t == nullptr || p == nullptr || !kept_for_readers(t)) return;
  const DATA_TYPE_T dtype = t->param.data_type;
  const tensor_param& sp = graph->get_tensor_param(tensor_id);
  const global_view view = global_view_of(graph, tensor_id);
  const int64_t all = static_cast<int64_t>(view.N) * view.C * view.H * view.W;
  if (view.store_id != tensor_id || sp.reshape_elem_num > 0 || all != t->get_elem_num()) return;
  expect_ask a;
  a.graph = graph, a.tensor_id = tensor_id, a.ref = a.own_ref = zero_reference(all);
  a.dtype = dtype, a.all = all, a.alone = true;
  const narrow_expectation e = unreferenced_expectation(a);
  if (e.exp.empty()) return;
  kept_narrow* k = kept_narrow_of(graph, tensor_id, nullptr, all, true);
  k->judged_ref = !e.ref_err.empty();
  for (int64_t i = 0; i < all; ++i) {
    k->y[i] = e.exp[i];
    k->err[i] = e.err[i];
    if (k->judged_ref) k->ref_err[i] = e.ref_err[i];
    k->seen[i] = 1;
  }
}

namespace {

// A 16-bit result's model bounds its distance from the framework's value
// rounded to its type (a maximum of rounded inputs is the rounded
// maximum); the widened result's reference is that value unrounded, within
// u / (1 - u) of it.
template <class Whole>
void widened_reference_term(narrow_expectation* e, const void* ref, DATA_TYPE_T narrow_type,
                            const Whole& whole) {
  const double u = std::ldexp(1.0, narrow_type == DTYPE_FP16 ? -11 : -8);
  for (size_t i = 0; i < e->ref_err.size(); ++i)
    e->ref_err[i] +=
        u / (1 - u) * std::fabs(element_at(ref, DTYPE_FP32, whole(static_cast<int64_t>(i))));
}

// A 16-bit result made from a single-precision tensor by steps of slope at
// most 1 that keep each element in place (its narrowing to the type, a
// ReLU and its clamp), where that tensor was judged on the chip's own
// input: the chip's value v lies within err of the kept y, the reference
// within ref_err of it, and the narrowing moves v by u |v| at most, so the
// result is within err + ref_err + u (|y| + err) of its reference, element
// by element. A per-tensor term of the BF16 rounding the single-precision
// tensor carried (a percent of the range) would let a result scaled by
// 1.01 pass. False where the chain is not so.
template <class Whole>
bool carried_from_kept(NetGraph* graph, const GraphEdge* in, const Whole& whole, size_t count,
                       int64_t all, std::vector<double>* terms) {
  double u = 0, sub = 0;
  const GraphEdge* e = in;
  for (int depth = 0; depth < 8; ++depth) {
    const GraphNode* p = producer_of(e);
    if (p == nullptr || p->ins.size() != 1 || p->outs.size() != 1 ||
        p->ins[0]->get_elem_num() != all || p->param.if_scale != 0 ||
        p->param.if_scale_bias != 0 || p->param.if_batchnorm != 0 || p->param.if_mulshift != 0 ||
        p->param.result_add != 0)
      return false;
    const GraphEdge* src = p->ins[0];
    const DATA_TYPE_T st = src->param.data_type, et = e->param.data_type;
    if (p->is(QYNET_DTYPE_CONVERT) && st == DTYPE_FP32 && (et == DTYPE_FP16 || et == DTYPE_BFP16)) {
      const double r = mode_roundoff(et);
      if (r <= 0) return false;
      // Roundings met below the first count once each, of values within the
      // same bound.
      u += r;
      sub += narrow_subnormal_rounding(et);
      const void* own = reference_for(src);
      const kept_narrow* k =
          own != nullptr ? kept_narrow_of(graph, src->get_id(), own, all, false) : nullptr;
      if (k == nullptr || !k->judged_ref) return false;
      terms->resize(count);
      for (size_t i = 0; i < count; ++i) {
        const size_t w = static_cast<size_t>(whole(static_cast<int64_t>(i)));
        if (!k->seen[w]) return false;
        (*terms)[i] = k->err[w] + k->ref_err[w] + u * (std::fabs(k->y[w]) + k->err[w]) + sub;
      }
      return true;
    }
    if (!(p->is(QYNET_RELU) && st == et)) return false;
    e = src;
  }
  return false;
}

// The widening of an unnamed 16-bit result that no model judged on its own
// input (an interpolation, say): the widened value must equal the chip's
// 16-bit value exactly, and the reference is judged against that value by
// the rule of the 16-bit result's own kind and type, its inputs' deviation
// carried as for that result (the widening adds nothing). `chip(i)` is the
// 16-bit value of element `whole(i)` of the whole tensor (`all` elements),
// compared at `at_ref(i)` of the reference (`ref_all` elements; a movement
// after the widening takes its elements elsewhere).
template <class Chip, class AtRef, class Whole>
narrow_expectation widened_as_its_input(NetGraph* graph, const GraphNode* convert, const Chip& chip,
                                        const void* ref, const void* own_ref, int64_t ref_all,
                                        const AtRef& at_ref, const Whole& whole, size_t count,
                                        int64_t all) {
  const GraphEdge* in = convert->ins[0];
  const DATA_TYPE_T it = in->param.data_type;
  const result_cmp_bound b = tensor_result_cmp_bound(graph, in->get_id(), it);
  const bool binade = result_cmp_binade(it);
  const double R = std::max(float_array_range(own_ref, DTYPE_FP32, ref_all),
                            input_range_of(graph, in->get_id()));
  const double floor = b.atol * R + b.floor + inherited_term(graph, in->get_id());
  std::vector<double> carried;
  const bool kept_below = carried_from_kept(graph, in, whole, count, all, &carried);
  narrow_expectation e;
  e.exp.resize(count);
  e.err.resize(count);
  e.ref_err.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t w = at_ref(static_cast<int64_t>(i));
    const double r = element_at(ref, DTYPE_FP32, w);
    const double v =
        chip(static_cast<int64_t>(i)) + spoil_between(r, element_at(own_ref, DTYPE_FP32, w));
    e.exp[i] = static_cast<float>(v);
    e.err[i] = std::ldexp(1.0, -24) * std::fabs(v);
    e.ref_err[i] = (kept_below ? carried[i] : floor + b.rtol * result_cmp_rel_magnitude(r, binade)) +
                   e.err[i];
  }
  return e;
}

narrow_expectation widened_narrow_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                              const void* own_ref, DATA_TYPE_T dtype,
                                              int64_t all) {
  const GraphNode* c = producer_of(graph, tensor_id);
  if (dtype != DTYPE_FP32 || c == nullptr || !c->is(QYNET_DTYPE_CONVERT) || c->ins.size() != 1)
    return {};
  const GraphEdge* in = c->ins[0];
  const DATA_TYPE_T it = in->param.data_type;
  if ((it != DTYPE_FP16 && it != DTYPE_BFP16) || in->get_elem_num() != all ||
      reference_for(in) != nullptr)
    return {};
  // 16-bit values widen to FP32 exactly: the expectation stays as it was.
  narrow_expectation e = kept_expectation(
      kept_narrow_of(graph, in->get_id(), nullptr, all, false), ref, own_ref, dtype,
      [](int64_t i) { return i; }, static_cast<size_t>(all));
  if (!e.exp.empty()) {
    widened_reference_term(&e, ref, it, [](int64_t i) { return i; });
    return e;
  }
  const std::vector<double> x = global_input_values(graph, in, tensor_id, all);
  if (x.empty()) return {};
  auto same = [](int64_t i) { return i; };
  return widened_as_its_input(
      graph, c, [&](int64_t i) { return x[i]; }, ref, own_ref, all, same, same,
      static_cast<size_t>(all), all);
}

// Whether FP32 value v is one of 16-bit type t's (BF16 subnormals too).
bool held_in(double v, DATA_TYPE_T t) {
  const tpu::fp32 f = tpu::make_fp32(static_cast<float>(v));
  if (t == DTYPE_BFP16) return (f.bits & 0xFFFFu) == 0;
  return tpu::fp16_to_fp32(tpu::fp32_to_fp16(f)).bits == f.bits;
}


// The axis concatenation `c` of `t` joins on (negative from the end); -1
// where it is not one of t's.
int concat_axis_of(const GraphNode* c, const GraphEdge* t) {
  if (c == nullptr || !c->is(QYNET_CONCAT)) return -1;
  int axis = c->param.layer_param_u.concat_param.concat_axis;
  if (axis < 0) axis += t->param.dims;
  return axis >= 0 && axis < t->param.dims ? axis : -1;
}

// The product of a tensor's extents after `axis`: the run of values a
// concatenation on that axis moves as one (a channel's plane in 4-D).
int64_t extents_after(const GraphEdge* t, int axis) {
  int64_t n = 1;
  for (int a = axis + 1; a < t->param.dims; ++a) n *= t->param.shape[a];
  return n;
}

// One part of such a concatenation: a widened 16-bit result's kept
// expectation, or the deviation of the result it was read from.
struct concat_part {
  const kept_narrow* kept = nullptr;
  DATA_TYPE_T narrow = DTYPE_UNKNOWN;  // a widened part's 16-bit type
  double dev = 0;
  int64_t channels = 0;
};

// The 16-bit type whose exact widening FP32 tensor `e` holds moved (by
// transposes and reshapes, which keep every value); unknown where none.
DATA_TYPE_T moved_widening_type(const GraphEdge* e) {
  for (int depth = 0; depth < 8 && e != nullptr && e->param.data_type == DTYPE_FP32; ++depth) {
    const GraphNode* p = producer_of(e);
    if (p == nullptr || p->ins.size() != 1) break;
    if (p->is(QYNET_DTYPE_CONVERT)) {
      const DATA_TYPE_T t = p->ins[0]->param.data_type;
      return t == DTYPE_FP16 || t == DTYPE_BFP16 ? t : DTYPE_UNKNOWN;
    }
    if (!p->is(QYNET_TRANSPOSE) && !p->is(QYNET_RESHAPE) && !p->is(QYNET_SQUEEZE_DIM) &&
        !p->is(QYNET_EXPAND_DIM) && !p->is(QYNET_FLATTEN))
      break;
    e = p->ins[0];
  }
  return DTYPE_UNKNOWN;
}

// The parts of concatenation `t` (FP32, on any axis) when one at least is a
// widened 16-bit result; empty where a part has neither.
std::vector<concat_part> widened_concat_parts(NetGraph* graph, const GraphEdge* t) {
  const GraphNode* c = producer_of(t);
  const int axis = concat_axis_of(c, t);
  if (t->param.data_type != DTYPE_FP32 || axis < 0 || c->ins.size() < 2) return {};
  std::vector<concat_part> parts;
  int64_t channels = 0;
  bool widened = false;
  for (const GraphEdge* e : c->ins) {
    if (e->param.data_type != DTYPE_FP32 || e->param.dims != t->param.dims ||
        !std::equal(e->param.shape, e->param.shape + axis, t->param.shape) ||
        !std::equal(e->param.shape + axis + 1, e->param.shape + e->param.dims,
                    t->param.shape + axis + 1))
      return {};
    concat_part p;
    const GraphNode* w = producer_of(e);
    if (w != nullptr && w->is(QYNET_DTYPE_CONVERT) && w->ins.size() == 1 &&
        reference_for(e) == nullptr &&
        (w->ins[0]->param.data_type == DTYPE_FP16 || w->ins[0]->param.data_type == DTYPE_BFP16) &&
        w->ins[0]->get_elem_num() == e->get_elem_num()) {
      const GraphEdge* src = w->ins[0];
      p.kept = kept_narrow_of(graph, src->get_id(), reference_for(src), src->get_elem_num(), false);
      if (p.kept == nullptr) {
        // A result judged alone in global memory keeps no expectation: its
        // part holds to the reference by its deviation and its rounding.
        const input_dev d = input_dev_of(graph, e, 8);
        if (!d.known) return {};
        p.dev = d.dev;
      } else if (!p.kept->judged_ref) {
        return {};
      }
      p.narrow = src->param.data_type;
      widened = true;
    } else {
      const input_dev d = input_dev_of(graph, e, 8);
      if (!d.known) return {};
      p.dev = d.dev;
      // Heads transposed after their widening (a decoder's keys) carry
      // the 16-bit rounding as a widened part does.
      p.narrow = moved_widening_type(e);
      widened = widened || p.narrow != DTYPE_UNKNOWN;
    }
    p.channels = e->param.shape[axis];
    parts.push_back(p);
    channels += p.channels;
  }
  if (!widened || channels != t->param.shape[axis]) return {};
  return parts;
}

// The bound of a concatenation's single-precision parts: its rule.
struct concat_rule {
  result_cmp_bound b;
  bool binade = false;
  double R = 0;
};

// The rule of concatenation `tensor_id`, its range the larger of its
// reference's (`all` elements of `own_ref`) and its inputs'.
concat_rule concat_rule_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype, const void* own_ref,
                           int64_t all) {
  concat_rule rule;
  rule.b = tensor_result_cmp_bound(graph, tensor_id, dtype);
  rule.binade = result_cmp_binade(dtype);
  rule.R = std::max(float_array_range(own_ref, dtype, all), input_range_of(graph, tensor_id));
  return rule;
}

// Element `from` of part `p` with reference `r` and spoil, read `got` by
// the chip: false where a kept part has not seen it.
bool concat_part_element(const concat_part& p, int64_t from, double r, double spoil, double got,
                         const concat_rule& rule, float* exp, double* err, double* ref_err) {
  const double u32 = std::ldexp(1.0, -24);
  const double un =
      p.narrow != DTYPE_UNKNOWN ? mode_roundoff(p.narrow) / (1 - mode_roundoff(p.narrow)) : 0.0;
  if (p.kept != nullptr) {
    const size_t f = static_cast<size_t>(from);
    if (!p.kept->seen[f]) return false;
    const double y = p.kept->y[f] + spoil;
    *exp = static_cast<float>(y);
    *err = p.kept->err[f] + u32 * std::fabs(y);
    *ref_err = p.kept->ref_err[f] + un * std::fabs(r) + u32 * std::fabs(y);
    return true;
  }
  const double y = got + spoil;
  *exp = static_cast<float>(y);
  *err = u32 * std::fabs(y);
  *ref_err = p.dev + un * std::fabs(r) + rule.b.atol * rule.R +
             rule.b.rtol * result_cmp_rel_magnitude(r, rule.binade) + *err;
  return true;
}

// Element `w` of the whole concatenation `t` as its part and that part's
// element (`plane` the run after the axis, `channels` the axis' extent).
const concat_part* concat_part_of(const std::vector<concat_part>& parts, const GraphEdge* t,
                                  int64_t w, int64_t* from) {
  const int axis = concat_axis_of(producer_of(t), t);
  const int64_t plane = extents_after(t, axis), channels = t->param.shape[axis];
  const int64_t n = w / (channels * plane), c = w / plane % channels, rest = w % plane;
  int64_t c0 = 0;
  for (const concat_part& p : parts) {
    if (c < c0 + p.channels) {
      *from = (n * p.channels + (c - c0)) * plane + rest;
      return &p;
    }
    c0 += p.channels;
  }
  return nullptr;
}

// The part of concatenation `t` that elements `picked(i)` (i < count) of t
// all lie in, and where: element i is element from[i] of the part; null
// where they span parts.
template <class Picked>
const GraphEdge* picked_part(const GraphEdge* t, size_t count, const Picked& picked,
                             std::vector<int64_t>* from) {
  const GraphNode* c = producer_of(t);
  const int axis = concat_axis_of(c, t);
  if (axis < 0 || count == 0) return nullptr;
  const int64_t plane = extents_after(t, axis), channels = t->param.shape[axis];
  const GraphEdge* part = nullptr;
  int64_t c0 = 0, extent = 0;
  from->resize(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t w = picked(static_cast<int64_t>(i));
    const int64_t n = w / (channels * plane), ch = w / plane % channels;
    if (part == nullptr) {
      int64_t at = 0;
      for (const GraphEdge* e : c->ins) {
        if (e->param.dims != t->param.dims) return nullptr;
        const int64_t ce = e->param.shape[axis];
        if (ch < at + ce) {
          part = e, c0 = at, extent = ce;
          break;
        }
        at += ce;
      }
      if (part == nullptr || part->get_elem_num() != t->get_elem_num() / channels * extent)
        return nullptr;
    }
    if (ch < c0 || ch >= c0 + extent) return nullptr;
    (*from)[i] = (n * extent + (ch - c0)) * plane + w % plane;
  }
  return part;
}

// An FP32 movement that takes elements of several parts of a concatenation
// with a widened 16-bit part, kept of nothing (a decoder's cache beside the
// step's keys, permuted): each element is judged as the concatenation's
// element it took (concat_part_element), against the movement's own
// reference, a widened part's on what was kept of it, a part read from a
// single-precision input by that input's deviation and the concatenation's
// rule, on the chip's values of the concatenation. Before, the FP32 rule
// with no term for the 16-bit rounding refused it. Empty where a part has
// neither.
template <class Source>
narrow_expectation moved_concat_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                            const void* own_ref, DATA_TYPE_T dtype,
                                            const GraphEdge* in, int64_t in_all, size_t count,
                                            const Source& source) {
  if (dtype != DTYPE_FP32 || ref == nullptr || own_ref == nullptr || dynamic_run_checked() ||
      in->get_elem_num() != in_all)
    return {};
  const std::vector<concat_part> parts = widened_concat_parts(graph, in);
  if (parts.empty()) return {};
  const std::vector<double> x = global_input_values(graph, in, tensor_id, in_all);
  if (x.empty()) return {};
  const concat_rule rule =
      concat_rule_of(graph, in->get_id(), dtype, own_ref, static_cast<int64_t>(count));
  narrow_expectation e;
  e.exp.resize(count);
  e.err.resize(count);
  e.ref_err.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t w = source(static_cast<int64_t>(i));
    int64_t from = 0;
    const concat_part* p = w >= 0 && w < in_all ? concat_part_of(parts, in, w, &from) : nullptr;
    if (p == nullptr) return {};
    const double r = element_at(ref, dtype, static_cast<int64_t>(i));
    if (!concat_part_element(*p, from, r, spoil_between(r, element_at(own_ref, dtype, i)),
                             x[static_cast<size_t>(w)], rule, &e.exp[i], &e.err[i],
                             &e.ref_err[i]))
      return {};
  }
  return e;
}

// A movement's result, element i input element source(i) of `in` (`in_all`
// elements): judged on what was kept behind its input (kept_source_of), or,
// for an FP32 movement of an unnamed widening no model judged (or of such a
// widening's part of a concatenation: a constant output carried beside a
// net input), as that widening, by its 16-bit result's own rule, on the
// chip's values of the movement's input, which must be the type's values.
// Without it an FP32 transpose or strided slice of a widened BF16 ReLU or
// sum, moved past the widening, was held to the FP32 rule with no term for
// the 16-bit rounding.
template <class Source>
narrow_expectation moved_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                     const void* own_ref, DATA_TYPE_T dtype, const GraphEdge* in,
                                     int64_t in_all, size_t count, const Source& source) {
  auto same = [](int64_t i) { return i; };
  DATA_TYPE_T widened_from = DTYPE_UNKNOWN;
  if (const GraphEdge* held = kept_source_of(graph, in, in_all, &widened_from)) {
    narrow_expectation e = moved_kept_expectation(
        kept_narrow_of(graph, held->get_id(), reference_for(held), in_all, false), ref, own_ref,
        dtype, same, source, count);
    if (widened_from != DTYPE_UNKNOWN) widened_reference_term(&e, ref, widened_from, same);
    return e;
  }
  if (dtype != DTYPE_FP32 || in->param.data_type != DTYPE_FP32) return {};
  const GraphEdge* part = in;
  std::vector<int64_t> from;
  if (producer_of(in) != nullptr && producer_of(in)->is(QYNET_CONCAT)) {
    part = picked_part(in, count, source, &from);
    if (part == nullptr)
      return moved_concat_expectation(graph, tensor_id, ref, own_ref, dtype, in, in_all, count,
                                      source);
    if (part->param.data_type != DTYPE_FP32) return {};
  } else {
    from.resize(count);
    for (size_t i = 0; i < count; ++i) from[i] = source(static_cast<int64_t>(i));
  }
  const int64_t part_all = part->get_elem_num();
  auto in_part = [&](int64_t i) { return from[static_cast<size_t>(i)]; };
  if (part != in) {
    const GraphEdge* held = kept_source_of(graph, part, part_all, &widened_from);
    if (held != nullptr) {
      narrow_expectation e = moved_kept_expectation(
          kept_narrow_of(graph, held->get_id(), reference_for(held), part_all, false), ref,
          own_ref, dtype, same, in_part, count);
      if (widened_from != DTYPE_UNKNOWN) widened_reference_term(&e, ref, widened_from, same);
      return e;
    }
  }
  const GraphNode* c = producer_of(part);
  if (c == nullptr || !c->is(QYNET_DTYPE_CONVERT) || c->ins.size() != 1 ||
      reference_for(part) != nullptr || mode_roundoff(c->ins[0]->param.data_type) <= 0 ||
      c->ins[0]->get_elem_num() != part_all)
    return {};
  const DATA_TYPE_T it = c->ins[0]->param.data_type;
  const std::vector<double> x = global_input_values(graph, in, tensor_id, in_all);
  if (x.empty()) return {};
  for (size_t i = 0; i < count; ++i)
    if (!held_in(x[static_cast<size_t>(source(static_cast<int64_t>(i)))], it)) return {};
  return widened_as_its_input(
      graph, c, [&](int64_t i) { return x[static_cast<size_t>(source(i))]; }, ref, own_ref,
      static_cast<int64_t>(count), same, in_part, count, part_all);
}

// A single-precision channel concatenation that reads the widening of a
// 16-bit result (shufflenet's next unit: the kept half beside the widened
// branch; a decoder's cache beside the step's keys): the concatenation
// only moves values, so each part carries its own input's error element by
// element. A widened part is judged on the expectation kept where its
// 16-bit result was judged (the widening is exact; its reference is the
// framework's value unrounded); a part read from a single-precision input
// holds the chip's values to its reference by that input's measured
// deviation and the concatenation's rule, as the whole tensor was before.
// A per-tensor term would take the BF16 part's deviation, a percent of the
// range, for every element, and let a result scaled by 1.01 pass. Empty
// where a part has neither.
narrow_expectation concat_of_widened_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                                 const void* own_ref, DATA_TYPE_T dtype,
                                                 int64_t all) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  if (t->get_elem_num() != all || ref == nullptr || own_ref == nullptr) return {};
  // It reads the output's block, which a dynamic run's layer group may
  // never write: such a concatenation keeps the rule of its kind there.
  if (dynamic_run_checked()) return {};
  const std::vector<concat_part> parts = widened_concat_parts(graph, t);
  if (parts.empty()) return {};
  // The chip's values of the single-precision parts, in the output's block.
  const global_view view = global_view_of(graph, tensor_id);
  const int64_t chw = static_cast<int64_t>(view.C) * view.H * view.W;
  if (view.base == nullptr || view.N * chw != all) return {};
  const concat_rule rule = concat_rule_of(graph, tensor_id, dtype, own_ref, all);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t w = 0; w < all; ++w) {
    int64_t from = 0;
    const concat_part* p = concat_part_of(parts, t, w, &from);
    const int64_t n = w / chw, k = w - n * chw;
    const double got =
        p->kept != nullptr
            ? 0.0
            : element_at(view.item(static_cast<int>(n)) +
                             interleaved(k, static_cast<int>(n), view.g) * view.b,
                         dtype, 0);
    const double r = element_at(ref, dtype, w);
    if (!concat_part_element(*p, from, r, spoil_between(r, element_at(own_ref, dtype, w)), got,
                             rule, &e.exp[w], &e.err[w], &e.ref_err[w]))
      return {};
  }
  return e;
}

// The same in a layer group, right after the concatenation: the widened
// parts' expectations kept where the group computed them, the others the
// chip's values in the output's slice.
narrow_expectation local_concat_of_widened(NetGraph* graph, int tensor_id, const void* ref,
                                           const void* own_ref, NetTimeStep*, int,
                                           group_type_t, const local_read& out) {
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  const local_slice& s = out.s;
  if (s.D != 1 || ref == nullptr || own_ref == nullptr || dynamic_run_checked()) return {};
  const std::vector<concat_part> parts = widened_concat_parts(graph, t);
  if (parts.empty()) return {};
  const int64_t all = t->get_elem_num();
  const concat_rule rule = concat_rule_of(graph, tensor_id, DTYPE_FP32, own_ref, all);
  const size_t len = out.host.size() / sizeof(float);
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  e.ref_err.assign(len, 0.0);
  for (int n = 0; n < s.n_slice; ++n)
    for (int64_t i = 0; i < out.item; ++i) {
      const int64_t w = whole_index(s, n, i);
      const size_t at = static_cast<size_t>(out.at(n, s.d_idx) + i);
      int64_t from = 0;
      const concat_part* p = concat_part_of(parts, t, w, &from);
      if (p == nullptr || w < 0 || w >= all || at >= len) return {};
      const double r = element_at(ref, DTYPE_FP32, w);
      if (!concat_part_element(*p, from, r, spoil_between(r, element_at(own_ref, DTYPE_FP32, w)),
                               element_at(out.host.data(), DTYPE_FP32, static_cast<int64_t>(at)),
                               rule, &e.exp[at], &e.err[at], &e.ref_err[at]))
        return {};
    }
  return e;
}

}  // namespace

// An unnamed result a layer group computed that a widening to FP32 or a
// movement reads (kept_for_readers): its expectation on the chip's input
// (test spoils and the reference's rounding left out, as it has no
// reference), kept for the reader's comparison. Without it a net ending on
// a convolution was refused at its FP32 output by the FP32 rule.
void keep_unreferenced_local_narrow(NetGraph* graph, int tensor_id, NetTimeStep* ts, int ts_idx,
                                    group_type_t group_type) {
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  const DATA_TYPE_T dtype = param.data_type;
  const GraphEdge* t = graph->get_tensor_by_id(tensor_id);
  // A folded view (a 1-D result rounded up past its length) is kept whole:
  // the reshape back to its length reads its prefix.
  if (t == nullptr || !kept_for_readers(t)) return;
  local_read slice;
  if (!read_local_slice(graph, tensor_id, ts, ts_idx, group_type, &slice)) return;
  const local_slice& s = slice.s;
  const int64_t all = static_cast<int64_t>(s.N) * s.C * s.D * s.H * s.W;
  expect_ask a;
  a.graph = graph, a.tensor_id = tensor_id, a.ref = a.own_ref = zero_reference(all);
  a.dtype = dtype, a.ts = ts, a.ts_idx = ts_idx, a.group_type = group_type, a.slice = &slice;
  const narrow_expectation e = unreferenced_expectation(a);
  if (e.exp.empty()) return;
  kept_narrow* k = kept_narrow_of(graph, tensor_id, nullptr, all, true);
  if (e.ref_err.empty()) k->judged_ref = false;
  for (int l = s.d_idx; l < s.d_idx + s.d_slice; ++l)
    for (int n = 0; n < s.n_slice; ++n)
      for (int64_t i = 0; i < slice.item; ++i) {
        const int64_t w = whole_index(s, n, l, i);
        const size_t at = static_cast<size_t>(slice.at(n, l) + i);
        k->y[w] = e.exp[at];
        k->err[w] = e.err[at] + std::ldexp(1.0, -24) * std::fabs(e.exp[at]);
        if (!e.ref_err.empty()) k->ref_err[w] = e.ref_err[at];
        k->seen[w] = 1;
      }
}

namespace {

// The expectation of an unnamed 16-bit channel concatenation whose inputs'
// expectations are kept (shufflenet's branches before the shuffle): theirs
// laid side by side, the concatenation moving values only. Null where an
// input has none. Laid again at each call: the inputs' slices come in turn.
std::map<std::pair<const NetGraph*, int>, kept_narrow> g_concat_kept;

const kept_narrow* concatenated_kept(NetGraph* graph, const GraphEdge* t, int64_t all) {
  const GraphNode* c = producer_of(t);
  const DATA_TYPE_T dt = t->param.data_type;
  if (c == nullptr || !c->is_c_axis_concat() || c->ins.empty() || t->param.dims != 4 ||
      t->get_elem_num() != all)
    return nullptr;
  std::vector<const kept_narrow*> parts;
  int64_t channels = 0;
  for (const GraphEdge* e : c->ins) {
    if (e->param.data_type != dt || e->param.dims != 4 ||
        e->param.shape[0] != t->param.shape[0] || e->param.shape[2] != t->param.shape[2] ||
        e->param.shape[3] != t->param.shape[3])
      return nullptr;
    const kept_narrow* k = kept_narrow_of(graph, e->get_id(), reference_for(e), e->get_elem_num(),
                                          false);
    if (k == nullptr) return nullptr;
    parts.push_back(k);
    channels += e->param.shape[1];
  }
  if (channels != t->param.shape[1]) return nullptr;
  kept_narrow& k = g_concat_kept[{graph, t->get_id()}];
  k = kept_narrow{};
  k.y.assign(static_cast<size_t>(all), 0.0);
  k.err.assign(static_cast<size_t>(all), 0.0);
  k.ref_err.assign(static_cast<size_t>(all), 0.0);
  k.seen.assign(static_cast<size_t>(all), 0);
  const int64_t N = t->param.shape[0],
                plane = static_cast<int64_t>(t->param.shape[2]) * t->param.shape[3];
  int64_t c0 = 0;
  for (size_t j = 0; j < parts.size(); ++j) {
    const int64_t cj = c->ins[j]->param.shape[1];
    k.judged_ref = k.judged_ref && parts[j]->judged_ref;
    for (int64_t n = 0; n < N; ++n)
      for (int64_t i = 0; i < cj * plane; ++i) {
        const size_t from = static_cast<size_t>(n * cj * plane + i);
        const size_t to = static_cast<size_t>((n * channels + c0) * plane + i);
        k.y[to] = parts[j]->y[from];
        k.err[to] = parts[j]->err[from];
        k.ref_err[to] = parts[j]->ref_err[from];
        k.seen[to] = parts[j]->seen[from];
      }
    c0 += cj;
  }
  return &k;
}

}  // namespace

// The widening to FP32 of an unnamed 16-bit result in a layer group, its
// slice just computed: judged on the expectation kept where that result was
// computed, else (no model) as that result by its own kind's rule, its
// 16-bit values read where the widening read them.
narrow_expectation local_narrow_widening(NetGraph* graph, int tensor_id, const void* ref,
                                         const void* own_ref, NetTimeStep* ts, int ts_idx,
                                         group_type_t group_type, const local_read& out) {
  const GraphNode* c = producer_of(graph, tensor_id);
  const local_slice& s = out.s;
  if (c == nullptr || !c->is(QYNET_DTYPE_CONVERT) || c->ins.size() != 1 || c->outs.size() != 1 ||
      graph->get_tensor_param(tensor_id).data_type != DTYPE_FP32)
    return {};
  const GraphEdge* in = c->ins[0];
  const DATA_TYPE_T it = in->param.data_type;
  const int64_t all = static_cast<int64_t>(s.N) * s.C * s.D * s.H * s.W;
  if ((it != DTYPE_FP16 && it != DTYPE_BFP16) || reference_for(in) != nullptr ||
      in->get_elem_num() != all)
    return {};
  // Concatenations are laid side by side at depth 1 only.
  const kept_narrow* k = kept_narrow_of(graph, in->get_id(), nullptr, all, false);
  // A reshape in dense order holds its input's elements where they were
  // (an attention's product with the values, its heads joined).
  const GraphNode* move = producer_of(in);
  if (k == nullptr && move != nullptr && keeps_dense_order(move) && move->ins.size() == 1 &&
      move->ins[0]->param.data_type == it && reference_for(move->ins[0]) == nullptr)
    k = kept_narrow_of(graph, move->ins[0]->get_id(), nullptr, all, false);
  if (k == nullptr && s.D == 1) k = concatenated_kept(graph, in, all);
  local_read x;
  if (k == nullptr &&
      !local_operand_slice(graph, tensor_id, in->get_id(), ts, ts_idx, group_type, s, &x))
    return {};
  const size_t len = out.host.size() / sizeof(float);
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  e.ref_err.assign(len, 0.0);
  bool judged_ref = true;
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  for (int l = s.d_idx; l < s.d_idx + s.d_slice; ++l)
    for (int n = 0; n < s.n_slice; ++n) {
      auto whole = [&](int64_t i) { return whole_index(s, n, l, i); };
      narrow_expectation part;
      if (k != nullptr) {
        part = kept_expectation(k, ref, own_ref, DTYPE_FP32, whole, static_cast<size_t>(out.item));
        widened_reference_term(&part, ref, it, whole);
      } else {
        const local_slice& t = x.s;
        auto chip = [&](int64_t i) {
          const int64_t ch = i / plane, h = s.h_idx + i / ws % hs, w = s.w_idx + i % ws;
          return element_at(x.host.data(), it,
                            x.at(s.n_idx + n - t.n_idx, l) +
                                (ch * t.h_slice + (h - t.h_idx)) * t.w_slice + (w - t.w_idx));
        };
        part = widened_as_its_input(graph, c, chip, ref, own_ref, all, whole, whole,
                                    static_cast<size_t>(out.item), all);
      }
      if (part.exp.empty()) return {};
      judged_ref = judged_ref && !part.ref_err.empty();
      const size_t at = static_cast<size_t>(out.at(n, l));
      std::copy(part.exp.begin(), part.exp.end(), e.exp.begin() + at);
      std::copy(part.err.begin(), part.err.end(), e.err.begin() + at);
      if (!part.ref_err.empty())
        std::copy(part.ref_err.begin(), part.ref_err.end(), e.ref_err.begin() + at);
    }
  if (!judged_ref) e.ref_err.clear();
  return e;
}

namespace {

// What an FP32 fill of a widened 16-bit result reads: the data, the mask,
// the fill value and whether it goes where the mask is set or clear.
struct fill_form {
  const GraphEdge* in = nullptr;
  const GraphEdge* mk = nullptr;
  double value = 0;      // as the chip holds it
  double value_ref = 0;  // the framework's
  bool where_set = true;
};

// Whether `layer` makes 16-bit result `tensor_id` alone, with no fused step,
// in a layer mode of that type.
bool plain_narrow_result(const GraphNode* layer, int tensor_id, DATA_TYPE_T dtype) {
  return (dtype == DTYPE_FP16 || dtype == DTYPE_BFP16) && mode_roundoff(dtype) > 0 &&
         plain_fp32_result(layer, tensor_id, DTYPE_FP32);
}

// A masked fill (the value where the mask is set), or a select of one
// tensor and one constant (`where(c, x, v)`: the value where c is clear;
// `where(c, v, x)`: where it is set), on a widened 16-bit input.
fill_form fill_form_of(const GraphNode* layer, int tensor_id, DATA_TYPE_T dtype) {
  fill_form f;
  if (layer == nullptr) return f;
  if (layer->is(QYNET_MASKED_FILL) && layer->ins.size() == 2) {
    // Or an FP32 result carrying 16-bit rounding (a division of widened
    // ones), its deviation measured element by element.
    f.in = narrow_carrying_input(layer, tensor_id, dtype);
    f.mk = layer->ins[1];
    // Or any FP32 data in the layer modes, its mask computed on the chip
    // (a comparison of 16-bit values with a threshold flips where a value
    // lies within a rounding of it; the comparison's own layer judges
    // that): the fill is exact on the chip's mask, and either value is
    // right only where the chip's mask and the framework's differ. Both
    // have references, so a wrong mask still stops at its layer.
    const GraphEdge* x = layer->ins[0];
    DATA_TYPE_T t = DTYPE_UNKNOWN;
    if (f.in == nullptr && (mode_roundoff(DTYPE_FP16) > 0 || mode_roundoff(DTYPE_BFP16) > 0) &&
        plain_fp32_result(layer, tensor_id, dtype) && x->param.data_type == DTYPE_FP32 &&
        !is_constant_input(x) && !is_constant_input(f.mk) &&
        x->get_elem_num() == layer->outs[0]->get_elem_num() &&
        narrow_input_reference(x, &t) != nullptr && narrow_input_reference(f.mk, &t) != nullptr)
      f.in = x;
    f.value = layer->param.layer_param_u.masked_fill_param.value;
  } else if (layer->is(QYNET_SELECT) && layer->ins.size() == 2) {
    const select_layer_param& q = layer->param.layer_param_u.select_param;
    if ((q.s0_is_const != 0) == (q.s1_is_const != 0)) return f;
    f.in = widened_narrow_input(layer, tensor_id, dtype, 1);
    f.mk = layer->ins[0];
    f.where_set = q.s0_is_const != 0;
    f.value = f.where_set ? q.s0_value : q.s1_value;
    // Or a 16-bit select of a 16-bit tensor of its shape: its mask too is
    // computed on the chip (where(v < 0.5, 0, v * v): 0.49997 is 0.5 in
    // both types), its constant held in the type.
    const GraphEdge* x = layer->ins[1];
    double held = 0;
    if (f.in == nullptr && plain_narrow_result(layer, tensor_id, dtype) &&
        x->param.data_type == dtype && !is_constant_input(x) &&
        x->get_elem_num() == layer->outs[0]->get_elem_num() &&
        narrow_constant(static_cast<float>(f.value), dtype, &held))
      f.in = x, f.value_ref = f.value, f.value = held;
    return f;
  }
  f.value_ref = f.value;
  return f;
}

// The references a fill's element is judged with: the framework's mask and
// input, and the rounding that separates the chip's input from the latter.
struct fill_refs {
  const void* mask = nullptr;
  DATA_TYPE_T mask_type = DTYPE_UNKNOWN;
  const void* in = nullptr;
  DATA_TYPE_T in_type = DTYPE_UNKNOWN;
  double u_ref = 0, sub = 0;
  bool has() const { return in != nullptr && mask != nullptr; }
};

// False where the mask's values cannot be had; a constant mask's values
// serve as the chip's and the framework's.
bool fill_refs_of(NetGraph* graph, const fill_form& f, int64_t mask_count, fill_refs* r) {
  r->mask_type = f.mk->param.data_type;
  if (is_constant_input(f.mk)) {
    int64_t n = 0;
    r->mask = constant_values(graph, f.mk, &r->mask_type, &n);
    if (r->mask == nullptr || n != mask_count) return false;
  } else {
    r->mask = narrow_input_reference(f.mk, &r->mask_type);
  }
  r->in = narrow_input_reference(f.in, &r->in_type);
  const double u = mode_roundoff(r->in_type);
  r->u_ref = u / (1 - u);
  r->sub = narrow_subnormal_rounding(r->in_type);
  return true;
}

// Element i of the output from the chip's input x and mask value m (mask
// element mi): the fill value where the chip's mask says so, else x,
// exactly. The reference holds the framework's input within its deviation;
// where the chip's mask and the framework's differ (a mask computed from
// 16-bit values, judged at its own layer), either value is right.
bool fill_element(const fill_form& f, const fill_refs& r, double x, double m, int64_t mi,
                  int64_t i, const void* ref, const void* own_ref, DATA_TYPE_T dtype, float* exp,
                  double* err, double* ref_err) {
  const bool set = (static_cast<float>(m) != 0.0f) == f.where_set;
  const double y = set ? f.value : x;
  const double spoil = spoil_between(element_at(ref, dtype, i), element_at(own_ref, dtype, i));
  *exp = static_cast<float>(y + spoil);
  *err = std::ldexp(1.0, -24) * std::fabs(y + spoil);
  if (!std::isfinite(*exp)) return false;
  if (ref_err == nullptr) return true;
  const bool set_ref =
      (static_cast<float>(element_at(r.mask, r.mask_type, mi)) != 0.0f) == f.where_set;
  const double xr = element_at(r.in, r.in_type, i);
  const double input_dev = std::fabs(x - xr) + r.u_ref * std::fabs(xr) + r.sub;
  const double filled = std::fabs(y - f.value_ref), kept = std::fabs(y - x) + input_dev;
  *ref_err = (set_ref == set ? (set ? filled : kept) : std::max(filled, kept)) + *err;
  return true;
}

// An FP32 fill of a widened 16-bit result (the layer modes keep it in
// FP32: a masked fill, or a select whose constant the 16-bit type cannot
// hold) run alone.
// A 16-bit reshape's slice in a layer group, just computed: judged on the
// expectation kept where the group computed its input (a reshape keeps the
// dense order, so element i of the whole output is element i of the
// input). Before, a BF16 flatten of a convolution's result in a group was
// held to its kind's rule, which has no term for the convolution's
// rounding.
// The output slice's expectation from what was kept of a 16-bit input `in`
// (`all` elements), output element w holding the input's `source(w)`.
template <class Source>
narrow_expectation local_kept_moved(NetGraph* graph, const GraphEdge* in, int64_t all,
                                    const void* ref, const void* own_ref, DATA_TYPE_T dtype,
                                    const local_read& out, const Source& source) {
  const local_slice& s = out.s;
  // What was kept behind an unnamed exact widening counts for it, as in
  // global memory (the strided pick of a 16-bit result run at a finer
  // stride reads the widening of it).
  DATA_TYPE_T widened_from = DTYPE_UNKNOWN;
  const GraphEdge* held = kept_source_of(graph, in, all, &widened_from);
  if (held == nullptr) return {};
  const kept_narrow* k = kept_narrow_of(graph, held->get_id(), reference_for(held), all, false);
  if (k == nullptr) return {};
  narrow_expectation e;
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  e.ref_err.assign(len, 0.0);
  for (int l = s.d_idx; l < s.d_idx + s.d_slice; ++l)
    for (int n = 0; n < s.n_slice; ++n) {
      auto whole = [&](int64_t i) { return whole_index(s, n, l, i); };
      narrow_expectation part = moved_kept_expectation(
          k, ref, own_ref, dtype, whole, [&](int64_t i) { return source(whole(i)); },
          static_cast<size_t>(out.item));
      if (part.exp.empty()) return {};
      if (widened_from != DTYPE_UNKNOWN) widened_reference_term(&part, ref, widened_from, whole);
      const size_t at = static_cast<size_t>(out.at(n, l));
      if (at + part.exp.size() > len) return {};
      std::copy(part.exp.begin(), part.exp.end(), e.exp.begin() + at);
      std::copy(part.err.begin(), part.err.end(), e.err.begin() + at);
      if (part.ref_err.empty()) e.ref_err.clear();
      if (!e.ref_err.empty())
        std::copy(part.ref_err.begin(), part.ref_err.end(), e.ref_err.begin() + at);
    }
  return e;
}

narrow_expectation local_narrow_reshape(NetGraph* graph, int tensor_id, const void* ref,
                                        const void* own_ref, NetTimeStep*, int, group_type_t,
                                        const local_read& out) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const local_slice& s = out.s;
  const int64_t all = static_cast<int64_t>(s.N) * s.C * s.D * s.H * s.W;
  if (layer == nullptr || !keeps_dense_order(layer) || layer->ins.size() != 1 ||
      layer->outs.size() != 1 || (dtype != DTYPE_FP16 && dtype != DTYPE_BFP16) ||
      layer->ins[0]->param.data_type != dtype || layer->ins[0]->get_elem_num() != all)
    return {};
  return local_kept_moved(graph, layer->ins[0], all, ref, own_ref, dtype, out,
                          [](int64_t w) { return w; });
}

// A 16-bit split in a layer group, right after it copied its block: judged
// on what the group kept of its input, as in global memory.
narrow_expectation local_narrow_split(NetGraph* graph, int tensor_id, const void* ref,
                                      const void* own_ref, NetTimeStep*, int, group_type_t,
                                      const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const local_slice& s = out.s;
  const int64_t all = static_cast<int64_t>(s.N) * s.C * s.D * s.H * s.W;
  const split_block b = narrow_split_of(graph, tensor_id, dtype, all);
  if (b.in != nullptr) return local_kept_moved(graph, b.in, b.in_all, ref, own_ref, dtype, out, b);
  const picked_source t = narrow_picks_of(graph, tensor_id, dtype, all);
  if (t.in == nullptr) return {};
  return local_kept_moved(graph, t.in, t.in_all, ref, own_ref, dtype, out, t);
}

// An FP32 masked fill of a widened 16-bit result (the layer modes keep it
// in FP32) run alone: each element is the fill value where the chip's mask
// is non-zero (compared as FP32), else the chip's input, exactly. The
// reference holds the framework's input within its deviation; where the
// chip's mask and the framework's differ (a mask computed from 16-bit
// values, judged at its own layer), either value is right.
narrow_expectation masked_fill_expectation(NetGraph* graph, int tensor_id, const void* ref,
                                           const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  const fill_form f = fill_form_of(producer_of(graph, tensor_id), tensor_id, dtype);
  if (f.in == nullptr || f.mk == nullptr) return {};
  int os[8], ms[8];
  int od = graph->get_tensor_dim_dyn(tensor_id, os, -1);
  const int md = graph->get_tensor_dim_dyn(f.mk->get_id(), ms, -1);
  if (od == 0) os[od++] = 1;  // a scalar: one element
  if (od < 0 || od > 8 || md < 0 || md > od) return {};
  // The mask's stride along each output axis: 0 where it is broadcast.
  int64_t stride[8] = {}, count = 1;
  for (int a = od - 1, b = md - 1; a >= 0; --a, --b) {
    const int e = b >= 0 ? ms[b] : 1;
    if (e != 1 && e != os[a]) return {};
    stride[a] = e == 1 ? 0 : count;
    count *= e;
  }
  fill_refs r;
  if (count != f.mk->get_elem_num() || !fill_refs_of(graph, f, count, &r)) return {};
  std::vector<double> m_chip;
  if (is_constant_input(f.mk)) {
    for (int64_t i = 0; i < count; ++i) m_chip.push_back(element_at(r.mask, r.mask_type, i));
  } else {
    m_chip = global_input_values(graph, f.mk, tensor_id, count);
  }
  const std::vector<double> x = global_input_values(graph, f.in, tensor_id, all);
  if (x.empty() || m_chip.empty()) return {};
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (r.has()) e.ref_err.resize(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i) {
    int64_t mi = 0;
    for (int64_t a = od - 1, rest = i; a >= 0; --a) {
      mi += rest % os[a] * stride[a];
      rest /= os[a];
    }
    if (!fill_element(f, r, x[i], m_chip[mi], mi, i, ref, own_ref, dtype, &e.exp[i], &e.err[i],
                      r.has() ? &e.ref_err[i] : nullptr))
      return {};
  }
  return e;
}

// The same inside a layer group, for a result of at most four axes: the
// input's and a computed mask's slices, still where the layer read them,
// cover the output's.
narrow_expectation local_fill(NetGraph* graph, int tensor_id, const void* ref, const void* own_ref,
                              NetTimeStep* ts, int ts_idx, group_type_t group_type,
                              const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const fill_form f = fill_form_of(producer_of(graph, tensor_id), tensor_id, dtype);
  const local_slice& s = out.s;
  if (f.in == nullptr || f.mk == nullptr || ts->get_st_by_localconcatway_flag(tensor_id))
    return {};
  int os[8], ms[8], od[4], d[4] = {1, 1, 1, 1};
  const int rank = graph->get_tensor_dim_dyn(tensor_id, os, -1);
  const int mr = graph->get_tensor_dim_dyn(f.mk->get_id(), ms, -1);
  // A 3-D result with a mask of its own shape: every operand read where
  // the output's element is, depth plane by depth plane.
  const bool volume = rank == 5 && mr == 5 && std::equal(os, os + 5, ms);
  if (!volume && (s.D != 1 || rank < 1 || rank > 4 || mr < 0 || mr > rank ||
                  graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4))
    return {};
  // A mask of fewer axes lines up with the output's last ones.
  for (int j = 0; j < mr && !volume; ++j) d[rank - mr + j] = ms[j];
  for (int j = 0; j < 4 && !volume; ++j)
    if (d[j] != od[j] && d[j] != 1) return {};
  fill_refs r;
  if (!fill_refs_of(graph, f, f.mk->get_elem_num(), &r)) return {};
  const bool constant_mask = is_constant_input(f.mk);
  local_read x, xm;
  if (!local_operand_slice(graph, tensor_id, f.in->get_id(), ts, ts_idx, group_type, s, &x,
                           volume ? nullptr : od) ||
      (!constant_mask && !local_operand_slice(graph, tensor_id, f.mk->get_id(), ts, ts_idx,
                                              group_type, s, &xm, volume ? nullptr : d)))
    return {};
  const DATA_TYPE_T it = f.in->param.data_type, mt = f.mk->param.data_type;
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (r.has()) e.ref_err.assign(len, 0.0);
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  auto at = [](const local_read& v, int64_t n, int l, int64_t c, int64_t h, int64_t w) {
    const local_slice& t = v.s;
    return v.at(static_cast<int>(n - t.n_idx), l) +
           (c * t.h_slice + (h - t.h_idx)) * t.w_slice + (w - t.w_idx);
  };
  for (int l = s.d_idx; l < s.d_idx + (volume ? s.d_slice : 1); ++l)
    for (int n = 0; n < s.n_slice; ++n) {
      const int64_t o0 = out.at(n, l);
      for (int64_t k = 0; k < out.item; ++k) {
        const int64_t c = k / plane, h = s.h_idx + k / ws % hs, w = s.w_idx + k % ws;
        const int64_t gn = s.n_idx + n, whole = whole_index(s, n, l, k);
        // A broadcast mask's axis of extent 1 is read at its one position.
        const int64_t qn = !volume && d[0] == 1 ? 0 : gn, qc = !volume && d[1] == 1 ? 0 : c,
                      qh = !volume && d[2] == 1 ? 0 : h, qw = !volume && d[3] == 1 ? 0 : w;
        const int64_t mi = volume ? whole : ((qn * d[1] + qc) * d[2] + qh) * d[3] + qw;
        const double m = constant_mask ? element_at(r.mask, r.mask_type, mi)
                                       : element_at(xm.host.data(), mt, at(xm, qn, l, qc, qh, qw));
        const double xv = element_at(x.host.data(), it, at(x, gn, l, c, h, w));
        const size_t i = static_cast<size_t>(o0 + k);
        if (!fill_element(f, r, xv, m, mi, whole, ref, own_ref, dtype, &e.exp[i], &e.err[i],
                          r.has() ? &e.ref_err[i] : nullptr))
          return {};
      }
    }
  return e;
}

}  // namespace

// A widened, reshaped or split 16-bit result, or a concatenation of widened ones:
// judged on the expectation kept of its input, in any group; an FP32 masked
// fill or select of a widened one, alone or in a group; a 16-bit ReLU of a
// kept result, alone or in a group.
narrow_expectation expect_movement(const expect_ask& a) {
  if (a.slice != nullptr) {
    const GraphNode* p = producer_of(a.graph, a.tensor_id);
    if (p != nullptr && (p->is(QYNET_SELECT) || p->is(QYNET_MASKED_FILL)))
      return in_slice(a, local_fill);
    if (p != nullptr && p->is(QYNET_CONCAT)) return in_slice(a, local_concat_of_widened);
    if (p != nullptr && (p->is(QYNET_SPLIT_TF) || picks_elements(p)))
      return in_slice(a, local_narrow_split);
    if (p != nullptr && p->is(QYNET_RELU)) return in_slice(a, local_narrow_relu);
    narrow_expectation e = in_slice(a, local_narrow_reshape);
    return !e.exp.empty() ? e : in_slice(a, local_narrow_widening);
  }
  return first_expectation(
      a, {widened_narrow_expectation, narrow_reshape_expectation, narrow_transpose_expectation,
          narrow_split_expectation, concat_of_widened_expectation, masked_fill_expectation,
          narrow_pad_expectation, narrow_relu_expectation});
}

std::vector<int64_t> copied_input_elements(NetGraph* graph, const GraphEdge* t,
                                           const GraphEdge** from) {
  *from = nullptr;
  const int64_t all = t->get_elem_num();
  const DATA_TYPE_T dtype = t->param.data_type;
  std::vector<int64_t> index;
  const split_block b = split_of(graph, t->get_id(), dtype, all);
  const picked_source s =
      b.in == nullptr ? strideslice_of(graph, t->get_id(), dtype, all) : picked_source{};
  if (b.in == nullptr && s.in == nullptr) return index;
  index.resize(static_cast<size_t>(all));
  for (int64_t i = 0; i < all; ++i) index[static_cast<size_t>(i)] = b.in != nullptr ? b(i) : s(i);
  *from = b.in != nullptr ? b.in : s.in;
  return index;
}

}  // namespace qycompiler
