// The expectation of a 16-bit convolution, depthwise convolution or FC layer,
// recomputed from the chip's own input and weights.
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

#include "check/check_values.h"
#include "check/expect/expect.h"
#include "check/expect/narrow_conv.h"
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
#include "conv_cmd_limits.h"
#include "conv_predicates.h"
#include "check/narrow_engine.h"

namespace qycompiler {

namespace {

void narrow_conv_input_ref(narrow_conv* m);
narrow_conv narrow_depthwise_of(NetGraph* graph, const GraphNode* layer, narrow_conv m,
                                DATA_TYPE_T dtype);

narrow_conv narrow_fc_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype);
narrow_conv narrow_matmul_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype);
narrow_conv narrow_conv3d_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype);
void set_conv_bounds(narrow_conv* m, double runs, int64_t K, DATA_TYPE_T dtype);

// The N x K weights of a product (an FC layer, a product with a constant
// matrix) as N rows of K values: stored so (`rows_of_k`) or as K rows of N,
// each of those widened into a row that stays in cache and laid out from
// there (not one scalar widening per weight).
void widen_weight_rows(const void* wv, DATA_TYPE_T wt, int64_t N, int64_t K, bool rows_of_k,
                       std::vector<double>* w) {
  w->resize(static_cast<size_t>(N * K));
  if (rows_of_k) {
    elements_at(wv, wt, 0, N * K, w->data());
    return;
  }
  // Sixteen rows of N at a time: each output row then takes sixteen
  // neighbouring values, two cache lines, instead of one value per line.
  constexpr int64_t kRows = 16;
  std::vector<double> rows(static_cast<size_t>(kRows * N));
  double* const to = w->data();
  for (int64_t c0 = 0; c0 < K; c0 += kRows) {
    const int64_t nc = std::min(kRows, K - c0);
    elements_at(wv, wt, c0 * N, nc * N, rows.data());
    for (int64_t o = 0; o < N; ++o)
      for (int64_t c = 0; c < nc; ++c) to[o * K + c0 + c] = rows[static_cast<size_t>(c * N + o)];
  }
}

narrow_conv narrow_conv_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_conv m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer != nullptr && layer->is(QYNET_FC)) return narrow_fc_of(graph, tensor_id, dtype);
  if (layer != nullptr && layer->is(QYNET_BATCH_MATMUL))
    return narrow_matmul_of(graph, tensor_id, dtype);
  if (layer != nullptr && layer->is(QYNET_CONV3D)) return narrow_conv3d_of(graph, tensor_id, dtype);
  if (layer == nullptr || !layer->is(QYNET_CONV) || layer->ins.size() < 2 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id || !is_float_type(dtype))
    return m;
  const GraphEdge* in = layer->ins[0];
  const DATA_TYPE_T in_type = in->param.data_type;
  if ((in_type != DTYPE_FP16 && in_type != DTYPE_BFP16) || mode_roundoff(in_type) <= 0) return m;
  const conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  const int mode = cp.use_3ic_optimize & 3;
  if (cp.use_winograd != 0 || cp.weight_is_tensor != 0 || cp.groups <= 0 || cp.kh <= 0 ||
      cp.kw <= 0 || cp.stride_h <= 0 || cp.stride_w <= 0 || cp.dh <= 0 || cp.dw <= 0 || (cp.ipad_is_const != 0 && cp.ipad_value != 0) ||
      cp.is_asym != 0 || cp.requant_merged != 0 || layer->param.result_add != 0 ||
      layer->param.if_scale != 0 || layer->param.if_scale_bias != 0 ||
      layer->param.if_batchnorm != 0 || layer->param.if_mulshift != 0)
    return m;
  // A fused ReLU takes the FP32 sum; as a slope-1 function it moves no
  // difference further apart.
  m.relu = layer->param.if_relu != 0;
  m.relu_top = layer->param.relu_upper_limit;
  int id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(in->get_id(), id, 4) != 4 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 4) != 4 || od[0] != id[0])
    return m;
  m.IC = id[1], m.IH = id[2], m.IW = id[3], m.OC = od[1], m.OH = od[2], m.OW = od[3];
  const int64_t groups = cp.groups, kh = cp.kh, kw = cp.kw, kernel = kh * kw;
  if (is_depthwise(groups, m.IC, m.OC)) return narrow_depthwise_of(graph, layer, m, dtype);
  // A channel multiplier (groups of one input channel) runs on its own
  // engine; a single input channel in one group is a plain convolution.
  if (m.IC % groups != 0 || m.OC % groups != 0 || (m.IC == groups && groups > 1)) return m;
  m.ic_pg = m.IC / groups, m.oc_pg = m.OC / groups, m.kh = kh, m.kw = kw;
  m.sh = cp.stride_h, m.sw = cp.stride_w, m.ph = cp.pad_h, m.pw = cp.pad_w, m.dh = cp.dh,
  m.dw = cp.dw;
  // The weights packed as the arranger packs them: per output channel, runs
  // of u rows of the chosen input-channel packing, zeros after the last.
  const GraphEdge* w = layer->ins[1];
  DATA_TYPE_T wt;
  int64_t wn;
  const void* wv = is_constant_input(w) ? constant_values(graph, w, &wt, &wn) : nullptr;
  const int64_t u = std::min<int64_t>(graph->chip().get_npu_num(), 32);
  int64_t packed = m.ic_pg, inner = kernel;
  if (mode == 1) packed = m.ic_pg * kh, inner = kw;
  if (mode == 2) packed = m.ic_pg * kw, inner = kh;
  if (mode == 3) packed = m.ic_pg * kernel, inner = 1;
  const int64_t nb = (packed + u - 1) / u;
  if (wv == nullptr || wt != in_type || wn != m.OC * nb * inner * u) return m;
  // A stride one command does not carry: the kernel adds the block
  // convolutions' runs one by one in FP32, as one command adds its own, from
  // the weights arranged block after block (all output channels in each).
  const bool split = conv_stride_past_cmd(cp.stride_h) || conv_stride_past_cmd(cp.stride_w);
  if (split && mode != 0) return m;
  const int64_t bh = conv_split_block_taps(cp.kh, cp.stride_h);
  const int64_t bw = conv_split_block_taps(cp.kw, cp.stride_w);
  // Groups computed together sit side by side in one run, as the chip packs
  // them.
  const int packs = mode == 0 && u == 32 ? graph->chip().conv16_groups_per_command(
                                               get_type_len(wt), static_cast<int>(groups), m.ic_pg,
                                               m.oc_pg, cp.kh, cp.kw, cp.stride_h, cp.stride_w,
                                               cp.dh, cp.dw)
                                         : 1;
  m.w.resize(static_cast<size_t>(m.OC * m.ic_pg * kernel));
  if (!split && mode == 0) {
    // The usual packing: a channel's taps lie u apart in one run. Output
    // channel o's runs are widened at a time into a buffer that stays in
    // cache, not the whole packed tensor into a fresh one (a layer group
    // asks again for each of its slices).
    const int64_t span = nb * kernel * u;
    std::vector<double> runs(static_cast<size_t>(span));
    for (int64_t o = 0; o < m.OC; ++o) {
      const int64_t og = (o / m.oc_pg) % packs * m.ic_pg, base = o * span;
      elements_at(wv, wt, base, span, runs.data());
      for (int64_t c = 0; c < m.ic_pg; ++c) {
        const int64_t r = c + og, from = (o * nb + r / u) * kernel * u + r % u;
        double* to = &m.w[static_cast<size_t>((o * m.ic_pg + c) * kernel)];
        if (r / u < nb) {
          const double* at = &runs[static_cast<size_t>(from - base)];
          for (int64_t q = 0; q < kernel; ++q) to[q] = at[q * u];
        } else {
          for (int64_t q = 0; q < kernel; ++q) to[q] = element_at(wv, wt, from + q * u);
        }
      }
    }
  } else {
    std::vector<double> packed_w(static_cast<size_t>(wn));
    elements_at(wv, wt, 0, wn, packed_w.data());
    for (int64_t o = 0; o < m.OC; ++o)
      for (int64_t c = 0; c < m.ic_pg; ++c)
        for (int64_t y = 0; y < kh; ++y)
          for (int64_t x = 0; x < kw; ++x) {
            const int64_t f = mode == 2 ? c * kernel + x * kh + y : c * kernel + y * kw + x;
            const int64_t r = f / inner + (o / m.oc_pg) % packs * m.ic_pg, q = f % inner;
            const int64_t at =
                split ? conv_split_weight_index(o, c, y, x, m.OC, kh, kw, bh, bw, nb, u, true)
                      : ((o * nb + r / u) * inner + q) * u + r % u;
            m.w[((o * m.ic_pg + c) * kh + y) * kw + x] = packed_w[static_cast<size_t>(at)];
          }
  }
  // The chip adds the bias in FP32.
  if (!narrow_conv_bias(graph, layer, m.OC, &m.b)) return m;
  m.in = in;
  narrow_conv_input_ref(&m);
  set_conv_bounds(&m, static_cast<double>(nb * inner), m.ic_pg * kernel, dtype);
  m.ok = true;
  return m;
}

// The bounds of a convolution that adds `runs` tree sums in FP32 onto its
// bias, K products per output element, rounded once to `dtype`.
void set_conv_bounds(narrow_conv* m, double runs, int64_t K, DATA_TYPE_T dtype) {
  m->u32 = std::ldexp(1.0, -24);
  m->un = dtype == DTYPE_FP32   ? 0.0
          : dtype == DTYPE_FP16 ? std::ldexp(1.0, -11)
                                : std::ldexp(1.0, -8);
  // The tree truncates each of its (at most 32) aligned operands below the
  // guard bit of its largest: 2^-23 of that product each, 2^-18 of the sum
  // of |products| over all trees; then one FP32 rounding per run added and
  // one for the bias. Denormal sums and results flush to zero (2^-126
  // each), FP16 subnormals round in units of 2^-24.
  m->acc_rel = (64.0 + runs + 2.0) * m->u32 * (1 + 1e-6);
  m->floor_abs =
      (runs + 2.0) * std::ldexp(1.0, -126) + (dtype == DTYPE_FP16 ? std::ldexp(1.0, -25) : 0.0);
  // The framework's weights are the chip's within a rounding to the input's
  // type, and so is its input where the input's reference was kept in that
  // type; its sums are FP32's (any order) and the reference may be rounded
  // to the result's type.
  const double uw = mode_roundoff(m->in_type) / (1 - mode_roundoff(m->in_type));
  m->ref_rel = (m->ref_type == DTYPE_FP32 ? uw : 2 * uw + uw * uw) +
               (static_cast<double>(K) + 2.0) * m->u32 * (1 + 1e-6);
}

// A 16-bit 3-D convolution: the 2-D engine's convolution of each depth tap,
// group by group (one input channel a group too). Inside a layer
// group the kernel adds the taps' FP32 results one by one, from weights
// laid out tap by tap; alone it folds the taps into the input channels
// (tap z of channel c is channel c * kt + z) for one 2-D convolution. Either
// way the products go through the aligned tree in runs of the channel run
// and the runs add in FP32 onto the bias, rounded once to the output's type.
narrow_conv narrow_conv3d_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_conv m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || layer->ins.size() < 2 || layer->outs.size() != 1 ||
      layer->outs[0]->get_id() != tensor_id || !is_float_type(dtype))
    return m;
  const GraphEdge* in = layer->ins[0];
  const DATA_TYPE_T in_type = in->param.data_type;
  if ((in_type != DTYPE_FP16 && in_type != DTYPE_BFP16) || mode_roundoff(in_type) <= 0) return m;
  const conv3d_layer_param& cp = layer->param.layer_param_u.conv3d_param;
  // A clamp the kernel applies in the output's type after its rounding is
  // not modelled.
  if (cp.groups <= 0 || cp.kt <= 0 || cp.kh <= 0 || cp.kw <= 0 || cp.dt <= 0 || cp.dh <= 0 ||
      cp.dw <= 0 || cp.stride_t <= 0 || cp.stride_h <= 0 || cp.stride_w <= 0 ||
      layer->param.result_add != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 || layer->param.relu_upper_limit > 0)
    return m;
  int id[5] = {1, 1, 1, 1, 1}, od[5] = {1, 1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(in->get_id(), id, 5) != 5 ||
      graph->get_tensor_dim_dyn(tensor_id, od, 5) != 5 || od[0] != id[0])
    return m;
  m.IC = id[1], m.ID = id[2], m.IH = id[3], m.IW = id[4];
  m.OC = od[1], m.OD = od[2], m.OH = od[3], m.OW = od[4];
  const int64_t groups = cp.groups;
  // Groups of one input channel (depthwise forms and channel multipliers)
  // take the same kernel as any other group: one 2-D convolution of the
  // group's kt folded channels, or of its one channel tap by tap.
  if (m.IC % groups != 0 || m.OC % groups != 0) return m;
  m.ic_pg = m.IC / groups, m.oc_pg = m.OC / groups;
  m.kt = cp.kt, m.kh = cp.kh, m.kw = cp.kw;
  m.st = cp.stride_t, m.sh = cp.stride_h, m.sw = cp.stride_w;
  m.pt = cp.pad_t, m.ph = cp.pad_h, m.pw = cp.pad_w, m.dt = cp.dt, m.dh = cp.dh, m.dw = cp.dw;
  m.relu = layer->param.if_relu != 0;
  const GraphEdge* w = layer->ins[1];
  DATA_TYPE_T wt;
  int64_t wn;
  const void* wv = is_constant_input(w) ? constant_values(graph, w, &wt, &wn) : nullptr;
  const int64_t E = std::min<int64_t>(graph->chip().get_npu_num(), 32), hw = m.kh * m.kw;
  // Tap by tap: [kt][OC][runs of ic_pg][kh * kw][E]; folded: [1][OC][runs
  // of ic_pg * kt][kh * kw][E] (the same layout for one tap).
  const bool by_tap = w->param.dims == 5 && w->param.shape[0] == m.kt && m.kt > 1;
  const int64_t nb = by_tap ? (m.ic_pg + E - 1) / E : (m.ic_pg * m.kt + E - 1) / E;
  if (wv == nullptr || wt != in_type || w->param.dims != 5 ||
      w->param.shape[0] != (by_tap ? m.kt : 1) || wn != (by_tap ? m.kt : 1) * m.OC * nb * hw * E)
    return m;
  m.w.resize(static_cast<size_t>(m.OC * m.ic_pg * m.kt * hw));
  for (int64_t o = 0; o < m.OC; ++o)
    for (int64_t c = 0; c < m.ic_pg; ++c)
      for (int64_t z = 0; z < m.kt; ++z)
        for (int64_t p = 0; p < hw; ++p) {
          const int64_t q = c * m.kt + z;
          const int64_t at = by_tap ? (((z * m.OC + o) * nb + c / E) * hw + p) * E + c % E
                                    : ((o * nb + q / E) * hw + p) * E + q % E;
          m.w[static_cast<size_t>((o * m.ic_pg + c) * m.kt * hw + z * hw + p)] =
              element_at(wv, wt, at);
        }
  if (!narrow_conv_bias(graph, layer, m.OC, &m.b)) return m;
  m.in = in;
  narrow_conv_input_ref(&m);
  // Tap by tap each tap's runs, and its addition to the taps before.
  const double runs = static_cast<double>(by_tap ? m.kt * (nb * hw + 1) : nb * hw);
  set_conv_bounds(&m, runs, m.ic_pg * m.kt * hw, dtype);
  m.ok = true;
  return m;
}


void narrow_conv_input_ref(narrow_conv* m) {
  m->in_type = m->in->param.data_type;
  m->in_ref = narrow_input_reference(m->in, &m->ref_type);
  m->ref_near_zero.clear();
  if (m->in_ref == nullptr || m->OC <= 0) return;
  const double sub_in = narrow_subnormal_rounding(m->ref_type);
  const double sub_w = narrow_subnormal_rounding(m->in_type);
  const double tiny_w = m->in_type == DTYPE_FP16 ? std::ldexp(1.0, -14) : std::ldexp(1.0, -126);
  // The largest finite |reference| of the input, read only where a weight
  // below the smallest normal needs it: a run at a time, not the whole
  // input widened at once (a layer group asks for each of its slices).
  double top = 0;
  if (std::any_of(m->w.begin(), m->w.end(), [&](double w) { return std::fabs(w) < tiny_w; })) {
    double r[1024];
    const int64_t all = m->in->get_elem_num();
    for (int64_t i0 = 0; i0 < all; i0 += 1024) {
      const int64_t n = std::min<int64_t>(1024, all - i0);
      elements_at(m->in_ref, m->ref_type, i0, n, r);
      for (int64_t i = 0; i < n; ++i)
        if (std::isfinite(r[i])) top = std::max(top, std::fabs(r[i]));
    }
  }
  const size_t per = m->w.size() / static_cast<size_t>(m->OC);
  // A bias held in the 16-bit type is rounded near zero as a weight is.
  const double bias_sub = m->depthwise || m->bias_after ? sub_w : 0.0;
  m->ref_near_zero.assign(static_cast<size_t>(m->OC), bias_sub);
  for (size_t o = 0; o < m->ref_near_zero.size(); ++o) {
    const double* wo = m->w.data() + o * per;
    double near = m->ref_near_zero[o];
    for (size_t j = 0; j < per; ++j) {
      const double w = std::fabs(wo[j]);
      near += sub_in * w + (w < tiny_w ? sub_w * top : 0.0);
    }
    m->ref_near_zero[o] = near;
  }
}

}  // namespace

// A convolution's constant bias (at most one input after the weights),
// as FP32 values; zeros without one. False when it cannot be read.
bool narrow_conv_bias(NetGraph* graph, const GraphNode* layer, int64_t OC,
                      std::vector<double>* b) {
  b->assign(static_cast<size_t>(OC), 0.0);
  if (layer->ins.size() > 3) return false;
  if (layer->ins.size() < 3) return true;
  const GraphEdge* e = layer->ins[2];
  DATA_TYPE_T bt;
  int64_t bn;
  const void* bv = is_constant_input(e) ? constant_values(graph, e, &bt, &bn) : nullptr;
  if (bv == nullptr || !is_float_type(bt) || bn != OC) return false;
  for (int64_t o = 0; o < OC; ++o) (*b)[o] = static_cast<float>(element_at(bv, bt, o));
  return true;
}

bool local_conv_window(const narrow_conv& m, const local_read& x, int64_t n0, int64_t items,
                       narrow_conv_window* w) {
  const local_slice& t = x.s;
  w->n0 = n0, w->h0 = t.h_idx, w->w0 = t.w_idx;
  w->N = items, w->C = m.IC, w->H = t.h_slice, w->W = t.w_slice;
  const int64_t item = w->C * w->H * w->W;
  const int64_t have = static_cast<int64_t>(x.host.size()) / elem_size(m.in_type);
  w->chip.resize(static_cast<size_t>(w->N * item));
  if (m.in_ref != nullptr) w->ref.resize(w->chip.size());
  for (int64_t n = 0; n < w->N; ++n) {
    const int64_t from = x.at(static_cast<int>(w->n0 + n - t.n_idx), t.d_idx);
    if (from < 0 || from + item > have) return false;
    elements_at(x.host.data(), m.in_type, from, item, &w->chip[static_cast<size_t>(n * item)]);
    if (m.in_ref == nullptr) continue;
    for (int64_t c = 0; c < w->C; ++c)
      for (int64_t iy = 0; iy < w->H; ++iy)
        elements_at(m.in_ref, m.ref_type,
                    (((w->n0 + n) * m.IC + c) * m.IH + w->h0 + iy) * m.IW + w->w0, w->W,
                    &w->ref[static_cast<size_t>(w->at(w->n0 + n, c, w->h0 + iy, w->w0))]);
  }
  if (m.in_ref != nullptr) w->set_deviation(m.ref_rel);
  return true;
}

float narrow_engine_round(float v, double exact, bool bf16) {
  return narrow_engine::round_to(v, exact, bf16);
}

namespace {

// The depthwise form of narrow_conv_of: weights [C][kh][kw] of the input's
// type as the kernel loads them, the bias rounded to that type as the
// kernel converts it (ties to even), no other fused step.
narrow_conv narrow_depthwise_of(NetGraph* graph, const GraphNode* layer, narrow_conv m,
                                DATA_TYPE_T dtype) {
  narrow_conv none;
  const conv_layer_param& cp = layer->param.layer_param_u.conv_param;
  const GraphEdge* in = layer->ins[0];
  const DATA_TYPE_T in_type = in->param.data_type;
  if (dtype != in_type || cp.use_3ic_optimize != 0) return none;
  m.depthwise = true;
  m.ic_pg = 1, m.oc_pg = 1, m.kh = cp.kh, m.kw = cp.kw;
  m.sh = cp.stride_h, m.sw = cp.stride_w, m.ph = cp.pad_h, m.pw = cp.pad_w, m.dh = cp.dh,
  m.dw = cp.dw;
  const int64_t K = m.kh * m.kw;
  const GraphEdge* w = layer->ins[1];
  DATA_TYPE_T wt;
  int64_t wn;
  const void* wv = is_constant_input(w) ? constant_values(graph, w, &wt, &wn) : nullptr;
  if (wv == nullptr || wt != in_type || wn != m.OC * K) return none;
  m.w.resize(static_cast<size_t>(wn));
  elements_at(wv, wt, 0, wn, m.w.data());
  const bool bf = in_type == DTYPE_BFP16;
  if (!narrow_conv_bias(graph, layer, m.OC, &m.b)) return none;
  for (double& b : m.b) b = narrow_engine_round(static_cast<float>(b), b, bf);
  m.in = in;
  narrow_conv_input_ref(&m);
  m.u32 = std::ldexp(1.0, -24);
  m.un = mode_roundoff(in_type);
  // Against the exact sum of the chip's operands each of the 2K + 2
  // roundings moves a chain by u of its running sum, at most u of the sum
  // of |terms| (and the bias's own rounding); denormal steps flush
  // (BF16, 2^-126 each) or round in units of 2^-24 (FP16).
  const double steps = static_cast<double>(2 * K + 3);
  m.acc_rel = m.un * (static_cast<double>(K) / 2 + 3) * std::pow(1 + m.un, steps);
  m.floor_abs = steps * (bf ? std::ldexp(1.0, -126) : std::ldexp(1.0, -25));
  const double uw = m.un / (1 - m.un);
  m.ref_rel = (m.ref_type == DTYPE_FP32 ? uw : 2 * uw + uw * uw) +
              (static_cast<double>(K) + 2.0) * m.u32 * (1 + 1e-6);
  m.ok = true;
  return m;
}

// A 16-bit fully connected layer as a convolution of one pixel: K input
// channels, N output channels, M rows as the batch. The chip widens both
// operands and its 16-bit bias to FP32 (the products are exact), sums the
// products of a row in two interleaved FP32 runs, the bias first, over as
// many K slices as local memory takes, adds the runs, applies a fused ReLU
// and rounds once to the output's type. A 16-bit output without ReLU the
// planner gives to the batch product instead sums as a convolution does
// (runs of 32 products in the aligned tree, the runs in FP32 from 0, also
// across K slices), rounds to the output's type, then adds the bias read in
// that type, rounded once more.
// The bounds of a product of K terms per output, summed in FP32 and
// rounded once to `dtype`, from `in_type` operands (`m->ref_type` set):
// `tree`, the batch product's aligned tree of 32-product runs, else plain
// runs of K terms.
void set_product_bounds(narrow_conv* m, int64_t K, DATA_TYPE_T dtype, DATA_TYPE_T in_type,
                        bool tree) {
  m->u32 = std::ldexp(1.0, -24);
  m->un = dtype == DTYPE_FP32 ? 0.0 : dtype == DTYPE_FP16 ? std::ldexp(1.0, -11)
                                                          : std::ldexp(1.0, -8);
  if (!tree) {
    // Each run adds at most K terms with one rounding each, then the runs'
    // sum: (K + 2) u of the sum of |terms| bounds both orders, one more for
    // the widened bias; denormal partial sums flush (2^-126 each), FP16
    // subnormal results round in units of 2^-24.
    m->acc_rel = (static_cast<double>(K) + 3.0) * m->u32 * (1 + 1e-6);
    m->floor_abs = (static_cast<double>(K) + 3.0) * std::ldexp(1.0, -126) +
                   (dtype == DTYPE_FP16 ? std::ldexp(1.0, -25) : 0.0);
  } else {
    // The tree's truncations (2^-18 of sum |w x| at most) and one FP32
    // rounding per run, as for a convolution.
    const double runs = static_cast<double>((K + 31) / 32);
    m->acc_rel = (64.0 + runs + 2.0) * m->u32 * (1 + 1e-6);
    m->floor_abs =
        (runs + 2.0) * std::ldexp(1.0, -126) + (dtype == DTYPE_FP16 ? std::ldexp(1.0, -25) : 0.0);
  }
  // The framework's weights (and bias) are the chip's within a rounding to
  // the input's type, and so is its input where its reference was kept in
  // that type; its sums are FP32's in any order.
  const double uw = mode_roundoff(in_type) / (1 - mode_roundoff(in_type));
  m->ref_rel = (m->ref_type == DTYPE_FP32 ? uw : 2 * uw + uw * uw) +
               (static_cast<double>(K) + 2.0) * m->u32 * (1 + 1e-6);
}

narrow_conv narrow_fc_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_conv m;
  GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_FC) || layer->ins.size() < 2 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id || !is_float_type(dtype))
    return m;
  const GraphEdge* in = layer->ins[0];
  const DATA_TYPE_T in_type = in->param.data_type;
  if ((in_type != DTYPE_FP16 && in_type != DTYPE_BFP16) || mode_roundoff(in_type) <= 0) return m;
  const fc_layer_param& f = layer->param.layer_param_u.fc_param;
  const bool relu = layer->param.if_relu != 0;
  if (f.weight_is_datatensor != 0 || f.asymmetric != 0 || f.if_activated != 0 ||
      layer->param.result_add != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0 || (!relu && layer->param.relu_upper_limit > 0) ||
      layer->ins.size() > 3)
    return m;
  int id[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  if (graph->get_tensor_dim_dyn(in->get_id(), id, 8) < 1 || id[0] <= 0) return m;
  const int64_t M = id[0], K = in->get_elem_num() / M;
  const int64_t N = graph->get_tensor_by_id(tensor_id)->get_elem_num() / std::max<int64_t>(M, 1);
  if (K <= 0 || N <= 0 || M * K != in->get_elem_num()) return m;
  // The planner's choice of the batch product for a 16-bit output without
  // ReLU (the cost estimates the backend compares).
  auto up = [](int64_t a, int64_t b) { return (a + b - 1) / b; };
  const int64_t cost_fc = 2 * K * (M * up(up(N, 64), 64));
  const int64_t cost_batch = up(K, 32) * up(N, 4) * up(M, 64);
  m.bias_after = dtype != DTYPE_FP32 && !relu && cost_batch <= cost_fc;
  const GraphEdge* w = layer->ins[1];
  DATA_TYPE_T wt;
  int64_t wn;
  const void* wv = is_constant_input(w) ? constant_values(graph, w, &wt, &wn) : nullptr;
  if (wv == nullptr || wt != in_type || wn != K * N) return m;
  m.IC = K, m.IH = m.IW = 1, m.OC = N, m.OH = m.OW = 1, m.ic_pg = K, m.oc_pg = N, m.kh = m.kw = 1;
  // Stored transposed: N rows of K; else K rows of N.
  widen_weight_rows(wv, wt, N, K, f.transpose != 0, &m.w);
  m.b.assign(static_cast<size_t>(N), 0.0);
  if (layer->ins.size() == 3) {
    const GraphEdge* e = layer->ins[2];
    DATA_TYPE_T bt;
    int64_t bn;
    const void* bv = is_constant_input(e) ? constant_values(graph, e, &bt, &bn) : nullptr;
    if (bv == nullptr || !is_float_type(bt) || bn != N || (m.bias_after && bt != dtype)) return m;
    for (int64_t o = 0; o < N; ++o) m.b[o] = element_at(bv, bt, o);
  }
  m.relu = relu;
  m.relu_top = layer->param.relu_upper_limit;
  m.in = in;
  narrow_conv_input_ref(&m);
  set_product_bounds(&m, K, dtype, in_type, m.bias_after);
  m.ok = true;
  return m;
}

// A 16-bit matrix product of a tensor and a constant matrix (the linear
// layer of front ends that write it as a product and a separate bias add)
// as a convolution of one pixel: the left operand's rows as the batch, K
// its last extent, N the columns of the constant [K, N] (transposed:
// [N, K]). The kernel sums as the batch product does (runs of 32 products
// in the aligned tree, the runs in FP32 from 0, FP32 partial sums between K
// slices) and rounds once to the output's type. Batched constants, a
// transposed left operand, h as a batch axis and a fused bias are not
// modelled: such a product keeps the rule of its kind.
// The producer of `tensor_id` where it is a plain 16-bit product of two
// operands, the left one computed (no transposed left operand, no fused
// step); null otherwise.
const GraphNode* plain_narrow_matmul(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  const GraphNode* layer = producer_of(graph, tensor_id);
  if (layer == nullptr || !layer->is(QYNET_BATCH_MATMUL) || layer->ins.size() != 2 ||
      layer->outs.size() != 1 || layer->outs[0]->get_id() != tensor_id || !is_float_type(dtype))
    return nullptr;
  const DATA_TYPE_T in_type = layer->ins[0]->param.data_type;
  const batch_matmul_layer_param& p = layer->param.layer_param_u.batch_matmul_param;
  if ((in_type != DTYPE_FP16 && in_type != DTYPE_BFP16) || mode_roundoff(in_type) <= 0 ||
      is_constant_input(layer->ins[0]) || p.L_trans != 0 || p.has_bias != 0 ||
      layer->param.if_relu != 0 || layer->param.result_add != 0 || layer->param.if_scale != 0 ||
      layer->param.if_scale_bias != 0 || layer->param.if_batchnorm != 0 ||
      layer->param.if_mulshift != 0)
    return nullptr;
  return layer;
}

narrow_conv narrow_matmul_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_conv m;
  const GraphNode* layer = plain_narrow_matmul(graph, tensor_id, dtype);
  if (layer == nullptr) return m;
  const GraphEdge* in = layer->ins[0];
  const GraphEdge* w = layer->ins[1];
  const DATA_TYPE_T in_type = in->param.data_type;
  const batch_matmul_layer_param& p = layer->param.layer_param_u.batch_matmul_param;
  if (!is_constant_input(w) || p.hdim_is_batch != 0) return m;
  // Their own ranks (a negative count asks for the shape as it stands).
  int ld[8] = {1, 1, 1, 1, 1, 1, 1, 1}, wd[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const int ln = graph->get_tensor_dim_dyn(in->get_id(), ld, -1);
  const int wn_dims = graph->get_tensor_dim_dyn(w->get_id(), wd, -1);
  if (ln < 2 || ln > 8 || wn_dims < 2 || wn_dims > 8) return m;
  // A constant with leading extents above 1 holds one matrix per batch.
  for (int i = 0; i + 2 < wn_dims; ++i)
    if (wd[i] != 1) return m;
  const int64_t K = ld[ln - 1];
  const int64_t N = p.R_trans != 0 ? wd[wn_dims - 2] : wd[wn_dims - 1];
  const int64_t wk = p.R_trans != 0 ? wd[wn_dims - 1] : wd[wn_dims - 2];
  if (K <= 0 || N <= 0 || wk != K || in->get_elem_num() % K != 0) return m;
  const int64_t M = in->get_elem_num() / K;
  if (graph->get_tensor_by_id(tensor_id)->get_elem_num() != M * N) return m;
  DATA_TYPE_T wt;
  int64_t wn;
  const void* wv = constant_values(graph, w, &wt, &wn);
  if (wv == nullptr || wt != in_type || wn != K * N) return m;
  m.IC = K, m.IH = m.IW = 1, m.OC = N, m.OH = m.OW = 1, m.ic_pg = K, m.oc_pg = N, m.kh = m.kw = 1;
  widen_weight_rows(wv, wt, N, K, p.R_trans != 0, &m.w);
  m.b.assign(static_cast<size_t>(N), 0.0);
  m.in = in;
  narrow_conv_input_ref(&m);
  set_product_bounds(&m, K, dtype, in_type, true);
  m.ok = true;
  return m;
}

// A 16-bit matrix product of two tensors: the same kernel as for a
// constant right operand (runs of 32 products in the aligned tree, the runs
// in FP32 from 0, FP32 partial sums between K slices, one rounding to the
// output's type), each output matrix from the operands' matrices of its
// batch index (an extent of 1 broadcast). The reference against it carries
// both operands' deviations: a b - a' b' = b (a - a') + a' (b - b'). A
// transposed left operand and fused steps are not modelled.
struct narrow_matmul2 {
  bool ok = false;
  const GraphEdge* op[2] = {nullptr, nullptr};
  DATA_TYPE_T in_type = DTYPE_UNKNOWN;
  bool rt = false;  // the right operand transposed
  int lead = 0;
  int l[8] = {}, r[8] = {}, y[8] = {};  // the shapes right-aligned to the output's rank
  int64_t M = 0, H = 1, K = 0, N = 0, L_items = 1, R_items = 1, Y_items = 1;
  // The operands' batch items of output item `yi`.
  void items_of(int64_t yi, int64_t* li, int64_t* ri) const {
    int64_t rest = yi, lmul = 1, rmul = 1;
    *li = *ri = 0;
    for (int i = lead - 1; i >= 0; --i) {
      const int64_t idx = rest % y[i];
      rest /= y[i];
      if (l[i] != 1) *li += idx * lmul;
      if (r[i] != 1) *ri += idx * rmul;
      lmul *= l[i], rmul *= r[i];
    }
  }
};

narrow_matmul2 narrow_matmul2_of(NetGraph* graph, int tensor_id, DATA_TYPE_T dtype) {
  narrow_matmul2 g;
  const GraphNode* layer = plain_narrow_matmul(graph, tensor_id, dtype);
  if (layer == nullptr) return g;
  g.op[0] = layer->ins[0], g.op[1] = layer->ins[1];
  g.in_type = g.op[0]->param.data_type;
  if (g.op[1]->param.data_type != g.in_type) return g;
  const batch_matmul_layer_param& p = layer->param.layer_param_u.batch_matmul_param;
  int ld[8], rd[8];
  std::fill(ld, ld + 8, 1), std::fill(rd, rd + 8, 1), std::fill(g.y, g.y + 8, 1);
  const int ln = graph->get_tensor_dim_dyn(g.op[0]->get_id(), ld, -1);
  const int rn = graph->get_tensor_dim_dyn(g.op[1]->get_id(), rd, -1);
  const int yn = graph->get_tensor_dim_dyn(tensor_id, g.y, -1);
  const int D = std::max(ln, rn);
  if (ln < 2 || rn < 2 || ln > 8 || rn > 8 || yn != D) return g;
  // Both right-aligned to D dimensions, as the kernel lines them up.
  for (int i = 0; i < D; ++i) {
    g.l[i] = i < D - ln ? 1 : ld[i - (D - ln)];
    g.r[i] = i < D - rn ? 1 : rd[i - (D - rn)];
  }
  const bool h = p.hdim_is_batch != 0 && D >= 3;
  const int row = D - (h ? 3 : 2);
  g.rt = p.R_trans != 0;
  g.lead = D - 2 - (h ? 1 : 0);
  g.M = g.l[row], g.H = h ? g.l[D - 2] : 1, g.K = g.l[D - 1];
  g.N = g.rt ? g.r[row] : g.r[D - 1];
  const int64_t rk = g.rt ? g.r[D - 1] : g.r[row];
  if (g.K <= 0 || g.M <= 0 || g.N <= 0 || rk != g.K || (h && g.r[D - 2] != g.H)) return g;
  for (int i = 0; i < g.lead; ++i) {
    if ((g.l[i] != g.r[i] && g.l[i] != 1 && g.r[i] != 1) || g.y[i] != std::max(g.l[i], g.r[i]))
      return g;
    g.L_items *= g.l[i], g.R_items *= g.r[i], g.Y_items *= g.y[i];
  }
  if (g.L_items * g.M * g.H * g.K != g.op[0]->get_elem_num() ||
      g.R_items * g.K * g.H * g.N != g.op[1]->get_elem_num() ||
      g.Y_items * g.M * g.H * g.N != graph->get_tensor_by_id(tensor_id)->get_elem_num())
    return g;
  g.ok = true;
  return g;
}

// The chip's operands of a two-tensor product: item `first[k]` on of
// operand k in `chip[k]`, its reference (whole) and deviation where it has one.
struct matmul2_operands {
  std::vector<double> chip[2], ref[2];
  int64_t first[2] = {0, 0};
};

// Output items [y0, y0 + ny) of product `g` on operands `x` into `e` (the
// output's item yi at place(yi), its reference at the whole index);
// false where a sum is not finite.
template <class Place>
bool narrow_matmul2_outputs(const narrow_matmul2& g, const matmul2_operands& x, int64_t y0,
                            int64_t ny, const void* ref, const void* own_ref, DATA_TYPE_T dtype,
                            const Place& place, narrow_expectation* e) {
  DATA_TYPE_T rtype[2];
  double sub[2] = {0, 0}, u_ref[2] = {0, 0};
  const bool judged = !x.ref[0].empty() && !x.ref[1].empty();
  for (int k = 0; k < 2 && judged; ++k) {
    narrow_input_reference(g.op[k], &rtype[k]);
    // A reference kept in a 16-bit type is the framework's value rounded.
    if (rtype[k] == DTYPE_FP32) continue;
    u_ref[k] = mode_roundoff(rtype[k]) / (1 - mode_roundoff(rtype[k]));
    sub[k] = narrow_subnormal_rounding(rtype[k]);
  }
  narrow_conv m;
  m.OC = 1;
  m.b.assign(1, 0.0);
  m.ref_type = DTYPE_FP32;
  set_product_bounds(&m, g.K, dtype, g.in_type, true);
  m.ref_rel = u_ref[0] + u_ref[1] + u_ref[0] * u_ref[1] +
              (static_cast<double>(g.K) + 2.0) * m.u32 * (1 + 1e-6);
  const int64_t item = g.M * g.H * g.N, K = g.K, N = g.N, H = g.H;
  // A row's sums, and operand 1's matrix of one head with its columns
  // side by side (a copy where its rows are the product's columns).
  std::vector<double> s(static_cast<size_t>(N)), sa(s), dr(s), sar(s), bt, btr;
  for (int64_t yi = y0; yi < y0 + ny; ++yi) {
    int64_t li = 0, ri = 0;
    g.items_of(yi, &li, &ri);
    const int64_t la = (li - x.first[0]) * g.M * H * K, ra = (ri - x.first[1]) * K * H * N;
    const int64_t lw = li * g.M * H * K, rw = ri * K * H * N;
    for (int64_t hh = 0; hh < H; ++hh) {
      const double *b = nullptr, *br = nullptr;
      int64_t ldb = H * N;
      if (!g.rt) {
        b = &x.chip[1][static_cast<size_t>(ra + hh * N)];
        if (judged) br = &x.ref[1][static_cast<size_t>(rw + hh * N)];
      } else {
        ldb = N;
        auto turn = [&](const std::vector<double>& from, int64_t at, std::vector<double>* to) {
          to->resize(static_cast<size_t>(K * N));
          for (int64_t j = 0; j < N; ++j)
            for (int64_t k = 0; k < K; ++k)
              (*to)[static_cast<size_t>(k * N + j)] =
                  from[static_cast<size_t>(at + (j * H + hh) * K + k)];
          return to->data();
        };
        b = turn(x.chip[1], ra, &bt);
        if (judged) br = turn(x.ref[1], rw, &btr);
      }
      for (int64_t i = 0; i < g.M; ++i) {
        const int64_t a = (i * H + hh) * K;
        narrow_matmul2_row(&x.chip[0][static_cast<size_t>(la + a)],
                           judged ? &x.ref[0][static_cast<size_t>(lw + a)] : nullptr, b, br, ldb,
                           K, N, sub[0], sub[1], s.data(), sa.data(), dr.data(), sar.data());
        for (int64_t j = 0; j < N; ++j) {
          narrow_conv_sums t;
          t.s = s[static_cast<size_t>(j)], t.a = sa[static_cast<size_t>(j)];
          if (judged) t.dr = dr[static_cast<size_t>(j)], t.ar = sar[static_cast<size_t>(j)];
          const int64_t within = (i * H + hh) * N + j, whole = yi * item + within;
          const double rv = ref != nullptr ? element_at(ref, dtype, whole) : 0.0;
          const double spoil = spoil_at(ref, own_ref, dtype, whole, rv);
          const size_t o = static_cast<size_t>(place(yi) + within);
          if (!narrow_conv_finish(m, 0, t, rv, spoil, &e->exp[o], &e->err[o],
                                  judged ? &e->ref_err[o] : nullptr))
            return false;
        }
      }
    }
  }
  return true;
}

// Reads operand k's references (whole) into `x`. A constant's is the value
// the chip holds, the framework's within a rounding to its type.
void matmul2_references(NetGraph* graph, const narrow_matmul2& g, matmul2_operands* x) {
  for (int k = 0; k < 2; ++k) {
    DATA_TYPE_T t;
    int64_t n = 0;
    const void* r = is_constant_input(g.op[k]) ? constant_values(graph, g.op[k], &t, &n)
                                               : narrow_input_reference(g.op[k], &t);
    if (r == nullptr || (is_constant_input(g.op[k]) && n != g.op[k]->get_elem_num())) return;
    x->ref[k].resize(static_cast<size_t>(g.op[k]->get_elem_num()));
    elements_at(r, t, 0, static_cast<int64_t>(x->ref[k].size()), x->ref[k].data());
  }
}

// The product alone: both operands read where the chip read them.
narrow_expectation narrow_matmul2_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                                const void* own_ref, DATA_TYPE_T dtype,
                                                int64_t all) {
  const narrow_matmul2 g = narrow_matmul2_of(graph, tensor_id, dtype);
  if (!g.ok || g.Y_items * g.M * g.H * g.N != all) return {};
  matmul2_operands x;
  for (int k = 0; k < 2; ++k) {
    x.chip[k] = global_input_values(graph, g.op[k], tensor_id, g.op[k]->get_elem_num());
    if (x.chip[k].empty()) return {};
  }
  matmul2_references(graph, g, &x);
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (!x.ref[1].empty()) e.ref_err.resize(static_cast<size_t>(all));
  const int64_t item = g.M * g.H * g.N;
  if (!narrow_matmul2_outputs(
          g, x, 0, g.Y_items, ref, own_ref, dtype, [item](int64_t yi) { return yi * item; }, &e))
    return {};
  return e;
}

// The product's output slice inside a layer group, compared right after it
// computed: a product of 3-D tensors, or of 4-D ones over heads, whose
// slices hold whole matrices (the group cuts the batch only), both
// operands still where the kernel read them.
narrow_expectation local_narrow_matmul2(NetGraph* graph, int tensor_id, const void* ref,
                                        const void* own_ref, NetTimeStep* ts, int ts_idx,
                                        group_type_t group_type, const local_read& out) {
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const narrow_matmul2 g = narrow_matmul2_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  // A product over heads (rows, heads, columns: one folded over permuted
  // operands) holds its heads and columns in a slice's plane.
  if (!g.ok || g.lead != 1 || s.D != 1 || s.n_idx < 0 || s.h_idx != 0 || s.w_idx != 0 ||
      s.C != g.M || static_cast<int64_t>(s.h_slice) * s.w_slice != g.H * g.N ||
      s.h_slice != s.H || s.w_slice != s.W || out.item != g.M * g.H * g.N ||
      s.n_idx + s.n_slice > g.Y_items)
    return {};
  matmul2_operands x;
  for (int k = 0; k < 2; ++k) {
    const int in_id = g.op[k]->get_id();
    if (is_constant_input(g.op[k])) {
      // A constant operand (the linear layer's weights) as the chip holds it.
      DATA_TYPE_T wt;
      int64_t wn;
      const void* wv = constant_values(graph, g.op[k], &wt, &wn);
      if (wv == nullptr || wt != g.in_type || wn != g.op[k]->get_elem_num()) return {};
      x.chip[k].resize(static_cast<size_t>(wn));
      elements_at(wv, wt, 0, wn, x.chip[k].data());
      continue;
    }
    local_read v;
    if (!local_input_apart(graph, tensor_id, in_id, ts, ts_idx) ||
        !read_local_slice(graph, in_id, ts, ts_idx, group_type, &v))
      return {};
    const local_slice& t = v.s;
    const int64_t rows = k == 0 ? g.M : g.rt ? g.N : g.K,
                  cols = g.H * (k == 0 ? g.K : g.rt ? g.K : g.N);
    const int64_t items = k == 0 ? g.L_items : g.R_items;
    // Whole matrices of the items the output's slice reads.
    const int64_t lo = items == 1 ? 0 : s.n_idx, n = items == 1 ? 1 : s.n_slice;
    if (t.D != 1 || t.C != rows || t.h_idx != 0 || t.w_idx != 0 || t.h_slice != t.H ||
        t.w_slice != t.W || static_cast<int64_t>(t.H) * t.W != cols || v.item != rows * cols ||
        t.n_idx > lo || t.n_idx + t.n_slice < lo + n)
      return {};
    const int64_t have = static_cast<int64_t>(v.host.size()) / elem_size(g.in_type);
    x.chip[k].resize(static_cast<size_t>(n * v.item));
    x.first[k] = lo;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t from = v.at(static_cast<int>(lo + i - t.n_idx), 0);
      if (from < 0 || from + v.item > have) return {};
      elements_at(v.host.data(), g.in_type, from, v.item,
                  &x.chip[k][static_cast<size_t>(i * v.item)]);
    }
  }
  matmul2_references(graph, g, &x);
  narrow_expectation e;
  e.exp.resize(out.host.size() / elem_size(dtype));
  e.err.resize(e.exp.size());
  if (!x.ref[1].empty()) e.ref_err.resize(e.exp.size());
  if (!narrow_matmul2_outputs(
          g, x, s.n_idx, s.n_slice, ref, own_ref, dtype,
          [&](int64_t yi) { return out.at(static_cast<int>(yi - s.n_idx), 0); }, &e))
    return {};
  return e;
}

}  // namespace

// The expectation for the output `tensor_id` (dense, `all` elements, type
// `dtype`) of a plain 16-bit convolution that ran alone; empty where its
// input or weights cannot be read as the chip read them (a concat's block,
// a block the output shares, narrow_conv_of): that result keeps the rule
// of its kind. `ref` is the reference as the comparison sees it, `own_ref`
// the framework's: a test spoil moves the expectation as it moved the
// reference.
std::vector<double> global_input_values(NetGraph* graph, const GraphEdge* in, int out_id,
                                        int64_t count);

namespace {

narrow_expectation narrow_conv_on_chip_input(NetGraph* graph, int tensor_id, const void* ref,
                                             const void* own_ref, DATA_TYPE_T dtype, int64_t all) {
  narrow_expectation none;
  narrow_conv m = narrow_conv_of(graph, tensor_id, dtype);
  if (!m.ok) return none;
  const int64_t out_item = m.OC * m.OD * m.OH * m.OW;
  const int64_t N = all / std::max<int64_t>(out_item, 1);
  if (N * out_item != all) return none;
  // The chip's input, in a block of its own that the output did not overwrite.
  narrow_conv_window x;
  x.chip = global_input_values(graph, m.in, tensor_id, N * m.IC * m.ID * m.IH * m.IW);
  if (x.chip.empty()) return none;
  x.N = N, x.C = m.IC, x.H = m.IH, x.W = m.IW;
  if (m.in_ref != nullptr) {
    x.ref.resize(x.chip.size());
    elements_at(m.in_ref, m.ref_type, 0, static_cast<int64_t>(x.ref.size()), x.ref.data());
    x.set_deviation(m.ref_rel);
  }
  narrow_expectation e;
  e.exp.resize(static_cast<size_t>(all));
  e.err.resize(static_cast<size_t>(all));
  if (!x.ref.empty()) e.ref_err.resize(static_cast<size_t>(all));
  if (!m.has_depth()) {
    const int64_t OC = m.OC, OH = m.OH, OW = m.OW;
    auto dense = [=](int64_t n, int64_t o, int64_t oy, int64_t ox) {
      return ((n * OC + o) * OH + oy) * OW + ox;
    };
    if (narrow_conv_items_as_row(&m, &x))
      return narrow_conv_item_outputs(m, x, ref, own_ref, dtype, dense, dense, &e) ? e : none;
    if (!narrow_conv_outputs(m, x, 0, N, 0, OH, 0, OW, ref, own_ref, dtype, dense, dense, &e))
      return none;
    return e;
  }
  // A 3-D convolution, plane by plane over the same widened input.
  narrow_conv_volume v;
  v.N = N, v.C = m.IC, v.D = m.ID, v.H = m.IH, v.W = m.IW;
  v.chip = std::move(x.chip), v.ref = std::move(x.ref), v.ref_dev = std::move(x.ref_dev);
  auto dense3 = [&](int64_t n, int64_t o, int64_t oz, int64_t oy, int64_t ox) {
    return (((n * m.OC + o) * m.OD + oz) * m.OH + oy) * m.OW + ox;
  };
  if (!narrow_conv_depth_outputs(m, v, 0, N, 0, m.OD, 0, m.OH, 0, m.OW, ref, own_ref, dtype,
                                 dense3, dense3, &e))
    return none;
  return e;
}

// The expectation on the chip's input (narrow_conv_on_chip_input) for a
// 16-bit convolution's output slice inside a layer group, compared right
// after it computed: its input's slice is still where the kernel read it.
// One entry per element of out.host; empty where the input's slice is not
// there to read whole (a local concat's buffer, one the output or the
// kernel's work buffer shares, a slice not covering the window).
narrow_expectation local_narrow_conv(NetGraph* graph, int tensor_id, const void* ref,
                                     const void* own_ref, NetTimeStep* ts, int ts_idx,
                                     group_type_t group_type, const local_read& out) {
  narrow_expectation none;
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  narrow_conv m = narrow_conv_of(graph, tensor_id, dtype);
  const local_slice& s = out.s;
  if (!m.ok || s.D != m.OD || s.C != m.OC || s.H != m.OH || s.W != m.OW) return none;
  const int in_id = m.in->get_id();
  // A concat's block holds the input or the output: judged where the block
  // does not overlap, as for a buffer of its own.
  const std::pair<int, int> in_buf = local_block_of(graph, in_id, ts, ts_idx);
  const std::pair<int, int> out_buf = local_block_of(graph, tensor_id, ts, ts_idx);
  if (in_buf.first < 0 || in_buf.second <= 0 || out_buf.first < 0 ||
      local_overlap(in_buf.first, in_buf.second, out_buf.first, out_buf.second))
    return none;
  mem_buffer_key key;
  key.start_ts = ts_idx;
  key.id = producer_of(graph, tensor_id)->get_id();
  key.is_layer_imm = 1;
  const mem_buffer_value* work = ts->try_get_mem_buffer_value(&key);
  if (work != nullptr &&
      local_overlap(in_buf.first, in_buf.second, work->local_mem_offset, work->local_mem_size))
    return none;
  local_read x;
  if (!read_local_slice(graph, in_id, ts, ts_idx, group_type, &x)) return none;
  const local_slice& t = x.s;
  // The rows and columns the output's slice reads, clipped to the input.
  const int64_t y0 = std::max<int64_t>(s.h_idx * m.sh - m.ph, 0);
  const int64_t y1 = std::min<int64_t>((s.h_idx + s.h_slice - 1) * m.sh - m.ph + (m.kh - 1) * m.dh,
                                       m.IH - 1);
  const int64_t x0 = std::max<int64_t>(s.w_idx * m.sw - m.pw, 0);
  const int64_t x1 = std::min<int64_t>((s.w_idx + s.w_slice - 1) * m.sw - m.pw + (m.kw - 1) * m.dw,
                                       m.IW - 1);
  // And the depth planes.
  const int64_t z0 = std::max<int64_t>(s.d_idx * m.st - m.pt, 0);
  const int64_t z1 =
      std::min<int64_t>((s.d_idx + s.d_slice - 1) * m.st - m.pt + (m.kt - 1) * m.dt, m.ID - 1);
  if (t.C != m.IC || t.D != m.ID || t.d_idx > z0 || t.d_idx + t.d_slice <= z1 ||
      t.n_idx > s.n_idx || t.n_idx + t.n_slice < s.n_idx + s.n_slice || t.h_idx > y0 ||
      t.h_idx + t.h_slice <= y1 || t.w_idx > x0 || t.w_idx + t.w_slice <= x1)
    return none;
  const size_t len = out.host.size() / static_cast<size_t>(elem_size(dtype));
  narrow_expectation e;
  e.exp.assign(len, 0.0f);
  e.err.assign(len, 0.0);
  if (m.in_ref != nullptr) e.ref_err.assign(len, 0.0);
  const int64_t hs = s.h_slice, ws = s.w_slice, plane = hs * ws;
  if (m.has_depth()) {
    // A 3-D convolution: the planes its taps read, widened once, where the
    // kernel read them.
    narrow_conv_volume v;
    v.n0 = s.n_idx, v.z0 = z0, v.h0 = t.h_idx, v.w0 = t.w_idx;
    v.N = s.n_slice, v.C = m.IC, v.D = z1 - z0 + 1, v.H = t.h_slice, v.W = t.w_slice;
    const int64_t run = v.H * v.W;
    const int64_t have = static_cast<int64_t>(x.host.size()) / elem_size(m.in_type);
    v.chip.resize(static_cast<size_t>(v.N * v.C * v.D * run));
    if (m.in_ref != nullptr) v.ref.resize(v.chip.size());
    for (int64_t n = v.n0; n < v.n0 + v.N; ++n)
      for (int64_t iz = z0; iz <= z1; ++iz) {
        const int64_t from = x.at(static_cast<int>(n - t.n_idx), static_cast<int>(iz));
        if (from < 0 || from + v.C * run > have) return none;
        for (int64_t c = 0; c < v.C; ++c) {
          elements_at(x.host.data(), m.in_type, from + c * run, run,
                      &v.chip[static_cast<size_t>(v.at(n, c, iz, v.h0, v.w0))]);
          if (m.in_ref == nullptr) continue;
          for (int64_t iy = v.h0; iy < v.h0 + v.H; ++iy)
            elements_at(m.in_ref, m.ref_type,
                        (((n * m.IC + c) * m.ID + iz) * m.IH + iy) * m.IW + v.w0, v.W,
                        &v.ref[static_cast<size_t>(v.at(n, c, iz, iy, v.w0))]);
        }
      }
    if (m.in_ref != nullptr) v.set_deviation(m.ref_rel);
    auto in_slice = [&](int64_t o, int64_t oy, int64_t ox) {
      return o * plane + (oy - s.h_idx) * ws + (ox - s.w_idx);
    };
    auto place = [&](int64_t n, int64_t o, int64_t oz, int64_t oy, int64_t ox) {
      return out.at(static_cast<int>(n - s.n_idx), static_cast<int>(oz)) + in_slice(o, oy, ox);
    };
    auto whole = [&](int64_t n, int64_t o, int64_t oz, int64_t oy, int64_t ox) {
      return whole_index_at(s, static_cast<int>(n - s.n_idx), static_cast<int>(oz), o,
                            oy - s.h_idx, ox - s.w_idx);
    };
    if (!narrow_conv_depth_outputs(m, v, s.n_idx, s.n_slice, s.d_idx, s.d_slice, s.h_idx, hs,
                                   s.w_idx, ws, ref, own_ref, dtype, place, whole, &e))
      return none;
    return e;
  }
  // The input's slice of the output's items, widened once.
  narrow_conv_window w;
  if (!local_conv_window(m, x, s.n_idx, s.n_slice, &w)) return none;
  auto in_slice = [&](int64_t o, int64_t oy, int64_t ox) {
    return o * plane + (oy - s.h_idx) * ws + (ox - s.w_idx);
  };
  auto place = [&](int64_t n, int64_t o, int64_t oy, int64_t ox) {
    return out.at(static_cast<int>(n - s.n_idx), s.d_idx) + in_slice(o, oy, ox);
  };
  auto whole = [&](int64_t n, int64_t o, int64_t oy, int64_t ox) {
    return whole_index_at(s, static_cast<int>(n - s.n_idx), s.d_idx, o, oy - s.h_idx,
                          ox - s.w_idx);
  };
  if (narrow_conv_items_as_row(&m, &w))
    return narrow_conv_item_outputs(m, w, ref, own_ref, dtype, place, whole, &e) ? e : none;
  if (!narrow_conv_outputs(m, w, s.n_idx, s.n_slice, s.h_idx, hs, s.w_idx, ws, ref, own_ref,
                           dtype, place, whole, &e))
    return none;
  return e;
}

}  // namespace

// Convolutions, depthwise convolutions and FC layers: on the chip's input
// where the layer ran alone or a group just computed it.
narrow_expectation expect_conv(const expect_ask& a) {
  const GraphNode* layer = producer_of(a.graph, a.tensor_id);
  if (layer != nullptr && layer->is(QYNET_BATCH_MATMUL) && layer->ins.size() == 2 &&
      !is_constant_input(layer->ins[1]))
    return on_chip_input(a, local_narrow_matmul2, narrow_matmul2_on_chip_input);
  // A product with a constant right operand in a layer group keeps its
  // rows as channels, as a product of two tensors does.
  if (layer != nullptr && layer->is(QYNET_BATCH_MATMUL) && a.slice != nullptr) {
    narrow_expectation e = on_chip_input(a, local_narrow_matmul2, nullptr);
    if (!e.exp.empty()) return e;
  }
  return on_chip_input(a, local_narrow_conv, narrow_conv_on_chip_input);
}

}  // namespace qycompiler
