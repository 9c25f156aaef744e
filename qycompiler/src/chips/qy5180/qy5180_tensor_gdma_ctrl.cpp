#include "chips/qy5180/qy5180_tensor_gdma_ctrl.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "chips/qy5180/qyfunc_5180.h"
#include "cmd_gen/tensor_gdma_util.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

namespace {

using namespace gdma_util;

// Format code of every QY5180 move but the store's general move.
constexpr int kFmt = 3;

QYFunc5180* func() {
  auto* f = dynamic_cast<QYFunc5180*>(QYFunc::instance());
  if (f == nullptr)
    QY_FATAL_NO_TRACE("qy5180_tensor_gdma_ctrl: the backend binding is not the QY5180's");
  return f;
}

int64_t cdiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
// Channel stride of an h x w plane in one lane (execution-unit aligned).
int64_t cs(const TPUInfo& chip, int h, int w) { return get_cstride_local(chip, h, w, DTYPE_FP32); }

bool is_fix8b(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
bool is_fix16b(DATA_TYPE_T t) { return t == DTYPE_INT16 || t == DTYPE_UINT16; }

void require_fix8b(DATA_TYPE_T dtype) {
  if (!is_fix8b(dtype)) QY_ASSERT(0, "data type:%d not support", dtype);
}

struct Dims {
  int n, c, h, w;
};
Dims dims_of(NetGraph* graph, int id) {
  int d[4] = {1, 1, 1, 1};
  graph->get_tensor_dim(id, d, 4, false);
  return {d[0], d[1], d[2], d[3]};
}

// The slice of a transfer: batch index and count as stored, height and
// width clamped to the tensor.
struct Window {
  int n_idx, n_slice, h0, hl, w0, wl;
};
Window window_of(NetGraph* graph, int id, const Dims& d) {
  const tensor_param& p = graph->get_tensor_param(id);
  Window w{p.n_idx, p.n_slice, p.h_idx, p.h_slice, p.w_idx, p.w_slice};
  clamp(d.h, w.h0, w.hl);
  clamp(d.w, w.w0, w.wl);
  return w;
}

// The first consumer of a coefficient; a coefficient nobody reads has no
// layout to be loaded in.
int first_consumer(NetGraph* graph, int id) {
  const std::vector<int> dst = graph->get_tensor_dst_layers(id);
  if (dst.empty()) {
    QY_FATAL_NO_TRACE("qy5180_tensor_gdma_ctrl: coefficient \"%s\" has no consumer layer",
                      graph->get_tensor_name(id).c_str());
  }
  return dst[0];
}

// Where a tensor kept in a local concat's buffer starts: the buffer and the
// channel; its own buffer at channel 0 when the lookup finds no concat.
void local_place(NetGraph* graph, NetTimeStep* ts, int id, int& buffer, int& channel) {
  buffer = id;
  channel = 0;
  if (ts->get_st_by_localconcatway_flag(id) &&
      ts->get_tensor_to_concat_info(id, buffer, channel, graph) == -1) {
    buffer = id;
    channel = 0;
  }
}

void general_move(uint64_t src, const int (&shape)[4], const int64_t (&ss)[4], int src_fmt,
                  uint64_t dst, const int64_t (&ds)[4], int dst_fmt, int direction, void* node) {
  func()->dl_tensor_general_move_gen_cmd(
      src, 0, shape[0], shape[1], shape[2], shape[3], u32(ss[0]), u32(ss[1]), u32(ss[2]),
      u32(ss[3]), src_fmt, dst, 0, shape[0], shape[1], shape[2], shape[3], u32(ds[0]), u32(ds[1]),
      u32(ds[2]), u32(ds[3]), dst_fmt, direction, 0, as_node(node));
}

void stride(int64_t local, int npu, uint64_t global, int n, int c, int h, int w,
            const int64_t (&src)[4], const int64_t (&dst)[4], int direction, void* node) {
  func()->dl_tensor_stride_move_gen_cmd(static_cast<int>(local), npu, global, n, c, h, w,
                                        u32(src[0]), u32(src[1]), u32(src[2]), u32(src[3]),
                                        u32(dst[0]), u32(dst[1]), u32(dst[2]), u32(dst[3]), kFmt,
                                        direction, 0, as_node(node));
}

}  // namespace

void qy5180_tensor_gdma_ctrl::coeff_load_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                NetTimeStep* ts, int ts_idx) {
  const DATA_TYPE_T dtype = graph->get_tensor_data_type(id);
  if (!is_fix8b(dtype) && !is_fix16b(dtype)) QY_ASSERT(0, "data type:%d not support", dtype);
  const Dims d = dims_of(graph, id);
  const int consumer = first_consumer(graph, id);
  int u = 0, g = 1;
  if (graph->get_layer_type(consumer) == QYNET_CONV) {
    const conv_layer_param& cp = graph->get_layer_param(consumer).layer_param_u.conv_param;
    u = cp.use_winograd;
    g = cp.groups;
  }
  if (g < 1) g = 1;
  const int npu = graph->chip().get_npu_num();
  uint64_t G = global_address(graph, id);
  const int q = get_st_localconcatway_cidx(graph, ts, id);
  int64_t A = ts->get_mem_buffer_offset(id, ts_idx);
  if (is_fix8b(dtype)) {
    int N, C, H, W;
    if (u == 1) {
      N = d.n * g, C = d.c / g, H = d.h, W = d.w;
    } else if (u == 2) {
      N = d.n, C = d.c, H = d.h, W = d.w;
    } else {
      N = 1, C = d.c, H = d.h * d.w, W = d.n / g;
    }
    const int64_t CHW = int64_t{C} * H * W, HW = int64_t{H} * W;
    stride(A, q % npu, G, N, C, H, W, {CHW, HW, W, 1}, {cdiv(C + q, npu) * HW, HW, W, 1}, kToLocal,
           node);
    return;
  }
  // 16 bits: one move per consumer group, each group starting at its lane.
  const int cg = d.c / g;
  const int64_t hw = int64_t{d.h} * d.w;
  for (int i = 0; i < g; ++i) {
    const int p = (i * cg + q) % npu;
    const int64_t planes = cdiv(cg + p, npu);
    stride(A, p, G, 2 * d.n, cg, d.h, d.w, {int64_t{d.c} * hw, hw, d.w, 1},
           {planes * hw, hw, d.w, 1}, kToLocal, node);
    // The next group's channels follow in global memory; in local memory it
    // starts behind this group's whole footprint (2n planes of its rows).
    G += static_cast<uint64_t>(int64_t{cg} * hw);
    A += 2 * int64_t{d.n} * planes * hw;
  }
}

void qy5180_tensor_gdma_ctrl::coeff_fc_load_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                   NetTimeStep* ts, int ts_idx) {
  const Dims d = dims_of(graph, id);
  func()->dl_tensor_compact_move_gen_cmd(ts->get_mem_buffer_offset(id, ts_idx), 0,
                                         global_address(graph, id), 1, d.c, d.h * d.w, d.n, kFmt,
                                         kToLocal, 0, as_node(node));
}

void qy5180_tensor_gdma_ctrl::coeff_winograd_load_cmdgen(NetGraph* graph, Context*, void* node,
                                                         int id, NetTimeStep* ts, int ts_idx) {
  const int consumer = first_consumer(graph, id);
  const int layer_type = graph->get_layer_type(consumer);
  QY_ASSERT(layer_type == QYNET_CONV, "layer type:%d should be QYNET_CONV:0", layer_type);
  const conv_layer_param& cp = graph->get_layer_param(consumer).layer_param_u.conv_param;
  const int groups = cp.groups, use_winograd = cp.use_winograd;
  int tensor_dim[4] = {1, 1, 1, 1};
  graph->get_tensor_dim(id, tensor_dim, 4, false);
  QY_ASSERT(groups == tensor_dim[0], "layer conv groups: %d not euqal to tensor_dim[0]: %d", groups,
            tensor_dim[0]);
  QY_ASSERT(use_winograd > 0, "use_winograd:%d should larger than 0", use_winograd);
  const int npu = graph->chip().get_npu_num();
  const int64_t e = graph->chip().get_eu_num(DTYPE_FP32);
  const int d1 = tensor_dim[1], d2 = tensor_dim[2], d3 = tensor_dim[3];
  const int64_t B = cdiv(cdiv(d1, npu) * d2 * d3, 4 * e) * 4 * e;
  const int q = get_st_localconcatway_cidx(graph, ts, id);
  stride(ts->get_mem_buffer_offset(id, ts_idx), q % npu, global_address(graph, id), tensor_dim[0],
         d1, d2, d3, {int64_t{d1} * d2 * d3, int64_t{d2} * d3, d3, 1}, {B, int64_t{d2} * d3, d3, 1},
         kToLocal, node);
}

void qy5180_tensor_gdma_ctrl::neuron_load_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                 NetTimeStep* ts, int ts_idx) {
  const Dims d = dims_of(graph, id);
  const Window w = window_of(graph, id, d);
  const int npu = graph->chip().get_npu_num();
  int buffer, q;
  local_place(graph, ts, id, buffer, q);
  const int64_t plane = cs(graph->chip(), w.hl, d.w);
  const int64_t A = int64_t{q % npu} * graph->chip().get_lmem_size() +
                    ts->get_mem_buffer_offset(buffer, ts_idx) + (q / npu) * plane;
  require_fix8b(graph->get_tensor_data_type(id));
  const int64_t chw = int64_t{d.c} * d.h * d.w, hw = int64_t{d.h} * d.w;
  // The offsets of an 8-bit slice count 4 bytes per element position.
  const uint64_t G = global_address(graph, id) + 4 * (w.n_idx * chw + int64_t{w.h0} * d.w + w.w0);
  stride(A, 0, G, w.n_slice, d.c, w.hl, w.wl, {chw, hw, d.w, 1},
         {cdiv(d.c, npu) * plane, plane, w.wl, 1}, kToLocal, node);
}

void qy5180_tensor_gdma_ctrl::coeff_neuron_load_cmdgen(NetGraph* graph, Context*, void* node,
                                                       int id, NetTimeStep* ts, int ts_idx) {
  const Dims d = dims_of(graph, id);
  const Window w = window_of(graph, id, d);
  require_fix8b(graph->get_tensor_data_type(id));
  const mem_buffer_key key{ts_idx, id, 0};
  const int64_t A = ts->get_mem_buffer_value(&key).local_mem_offset;
  const uint64_t G =
      global_address(graph, id) + 4 * ((int64_t{d.c} * w.n_idx * d.h + w.h0) * d.w + w.w0);
  const int64_t hlwl = int64_t{w.hl} * w.wl;
  stride(A, 0, G, w.n_slice, d.c, w.hl, w.wl,
         {int64_t{d.c} * d.h * d.w, int64_t{d.h} * d.w, d.w, 1},
         {cdiv(d.c, graph->chip().get_npu_num()) * hlwl, hlwl, w.wl, 1}, kToLocal, node);
}

void qy5180_tensor_gdma_ctrl::neuron_store_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                  NetTimeStep* ts, int ts_idx) {
  Dims d = dims_of(graph, id);
  const Window w = window_of(graph, id, d);
  const int npu = graph->chip().get_npu_num();
  const int C0 = d.c;
  const int64_t cpn = cdiv(d.c, npu);
  // The local layout the load gave the slice: planes of hl rows of wl.
  const int64_t plane = cs(graph->chip(), w.hl, d.w);
  int buffer, q;
  local_place(graph, ts, id, buffer, q);
  const int64_t A = int64_t{q % npu} * graph->chip().get_lmem_size() +
                    ts->get_mem_buffer_offset(buffer, ts_idx) + (q / npu) * plane;
  const int producer = graph->get_tensor_source_layer(id);
  int target = id;
  int64_t c0 = 0;
  if (!graph->get_tensor_dst_layers(id).empty() && graph->get_st_by_concatway_flag(id) == 1) {
    const int concat = graph->get_tensor_param(id).concat_layer_id;
    target = graph->get_layer_output_tensors(concat).at(0);
    c0 = channels_before(graph, concat, id);
    d = dims_of(graph, target);
  }
  require_fix8b(graph->get_tensor_data_type(target));
  const int64_t chw = int64_t{d.c} * d.h * d.w, hw = int64_t{d.h} * d.w;
  const uint64_t addr = global_address(graph, target);
  const bool reorg = producer >= 0 && graph->get_layer_type(producer) == QYNET_REORG &&
                     graph->get_layer_param(producer).layer_param_u.reorg_param.reverse == 0;
  if (!reorg) {
    const int64_t NS = plane * cpn;
    // The bytes the load reads: the slice's start counts 4 bytes per element
    // position, batch items and channels lie their strides apart.
    const uint64_t first = addr + 4 * (w.n_idx * chw + int64_t{w.h0} * d.w + w.w0) + c0 * hw;
    for (int i = 0; i < w.n_slice; ++i) {
      const uint64_t dst = first + i * chw;
      if (w.wl == d.w) {
        const int shape[4] = {1, C0, 1, w.hl * w.wl};
        general_move(A + i * NS, shape, {NS, plane, w.wl, 1}, 0, dst, {chw, hw, hw, 1}, 0,
                     kToGlobal, node);
      } else {
        // A narrower slice: its rows lie apart in global memory.
        const int shape[4] = {1, C0, w.hl, w.wl};
        general_move(A + i * NS, shape, {NS, plane, w.wl, 1}, 0, dst, {chw, hw, d.w, 1}, 0,
                     kToGlobal, node);
      }
    }
    return;
  }
  const reorg_layer_param& rp = graph->get_layer_param(producer).layer_param_u.reorg_param;
  const int s = rp.out_split_c, m = rp.out_merge_c;
  QY_ASSERT(s > 0, "out_split_c:%d should be positive", s);
  const int Cs = C0 / s;
  const int64_t csp = cdiv(Cs, npu), hlwl = int64_t{w.hl} * w.wl;
  const uint64_t base = addr + 4 * w.n_idx * chw + c0 * hw;
  if (m > 1) {
    const int64_t S =
        cdiv(m * hlwl, graph->chip().get_eu_num(DTYPE_FP32)) * graph->chip().get_eu_num(DTYPE_FP32);
    for (int k = 0; k < Cs; k += m) {
      for (int j = 0; j < s; ++j) {
        stride(A + (k / npu) * S + j * int64_t{w.n_slice} * csp * S, k % npu,
               base + k * hlwl + int64_t{Cs} * j * hlwl, w.n_slice, 1, m * w.hl, w.wl,
               {csp * S, S, w.wl, 1}, {chw, hw, d.w, 1}, kToGlobal, node);
      }
    }
    return;
  }
  const int64_t S =
      cdiv(hlwl, graph->chip().get_eu_num(DTYPE_FP32)) * graph->chip().get_eu_num(DTYPE_FP32);
  for (int j = 0; j < s; ++j) {
    stride(A + j * int64_t{w.n_slice} * csp * S, 0, base + int64_t{Cs} * j * hlwl, w.n_slice, Cs,
           w.hl, w.wl, {csp * S, S, w.wl, 1}, {chw, hw, d.w, 1}, kToGlobal, node);
  }
}

void qy5180_tensor_gdma_ctrl::neuron_fc_store_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                     NetTimeStep* ts, int ts_idx) {
  const Dims d = dims_of(graph, id);
  const tensor_param& p = graph->get_tensor_param(id);
  const int npu = graph->chip().get_npu_num();
  // The batch stride is the channels per lane, as the outside kernel lays
  // the FC result out.
  stride(ts->get_mem_buffer_offset(id, ts_idx), 0,
         global_address(graph, id) + int64_t{d.c} * p.n_idx * d.h * d.w, p.n_slice, d.c, d.h, d.w,
         {cdiv(d.c, npu), cs(graph->chip(), d.h, d.w), d.w, 1},
         {int64_t{d.c} * d.h * d.w, int64_t{d.h} * d.w, d.w, 1}, kToGlobal, node);
}

void qy5180_tensor_gdma_ctrl::neuron_move_cmdgen(NetGraph* graph, Context*, void* node, int id,
                                                 NetTimeStep* ts, int) {
  const Dims d = dims_of(graph, id);
  const Window w = window_of(graph, id, d);
  require_fix8b(graph->get_tensor_data_type(id));
  const int64_t C0 = d.c, H0 = d.h, W0 = d.w;
  const uint64_t S = global_address(graph, id) + w.n_idx * C0 * H0 * W0 + int64_t{w.h0} * W0 + w.w0;
  int target = id;
  int64_t c0 = 0;
  Dims t = d;
  // An empty concat list means no concat.
  if (!graph->get_tensor_dst_layers(id).empty() && !ts->get_layer_for_concat().empty()) {
    const int concat = ts->get_layer_for_concat()[0];
    if (graph->get_layer_type(concat) == QYNET_CONCAT &&
        graph->get_layer_param(concat).layer_param_u.concat_param.concat_axis == 1) {
      target = graph->get_layer_output_tensors(concat).at(0);
      c0 = channels_before(graph, concat, id);
      t = dims_of(graph, target);
    }
  }
  const int64_t ct = t.c, ht = t.h, wt = t.w;
  const uint64_t D = global_address(graph, target);
  const int64_t ss[4] = {C0 * H0 * W0, H0 * W0, W0, 1};
  const int64_t ds[4] = {ct * ht * wt, ht * wt, wt, 1};
  if (C0 < 65536) {
    const int shape[4] = {w.n_slice, static_cast<int>(C0), w.hl, w.wl};
    general_move(S, shape, ss, kFmt, D + w.n_idx * ct * H0 * W0 + c0 * H0 * W0 + w.h0 * W0 + w.w0,
                 ds, kFmt, kGlobalToGlobal, node);
    return;
  }
  // Channels go in chunks of 64,512.
  constexpr int64_t kChunk = 64512;
  for (int64_t j = 0; j < cdiv(C0, kChunk); ++j) {
    const int64_t ca = j * kChunk, k = std::min(C0, (j + 1) * kChunk) - ca;
    const int shape[4] = {w.n_slice, static_cast<int>(k), w.hl, w.wl};
    general_move(S + ca * H0 * W0, shape, ss, kFmt,
                 D + w.n_idx * ct * ht * wt + (ca + c0) * ht * wt + w.h0 * wt + w.w0, ds, kFmt,
                 kGlobalToGlobal, node);
  }
}

namespace {
const DmaCtrlRegistry::Reg qy5180_dma_ctrl(
    "QY5180", make_chip_class<tensor_gdma_ctrl, qy5180_tensor_gdma_ctrl>);
}  // namespace

}  // namespace qycompiler
