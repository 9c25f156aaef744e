#include "chips/qy7102/qy7102_tensor_gdma_ctrl.h"

#include <cstdint>
#include <cstdlib>

#include "chips/qy7102/qyfunc_7102.h"
#include "cmd_gen/tensor_gdma_util.h"
#include "graph/qycompiler_net_graph.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_log.h"
#include "qycompiler_net_timestep.h"

namespace qycompiler {

namespace {

using namespace gdma_util;

QYFunc7102* func() {
  auto* f = dynamic_cast<QYFunc7102*>(QYFunc::instance());
  if (f == nullptr) {
    QY_FATAL_NO_TRACE("qy7102_tensor_gdma_ctrl: the backend binding is not the QY7102's");
  }
  return f;
}

int64_t cdiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
int i32(int64_t v) { return static_cast<int>(v); }

// A transfer's dims and its clamped slice: batch as stored, height and
// width limited to the tensor.
struct Slice {
  int64_t N, C, H, W;
  int b0, bs, h0, hs, w0, ws;
};

Slice slice_of(NetGraph* graph, int id) {
  int d[4];
  graph->get_tensor_dim(id, d, 4, false);
  const tensor_param& p = graph->get_tensor_param(id);
  Slice s{d[0], d[1], d[2], d[3], p.n_idx, p.n_slice, p.h_idx, p.h_slice, p.w_idx, p.w_slice};
  clamp(d[2], s.h0, s.hs);
  clamp(d[3], s.w0, s.ws);
  return s;
}

// Fetches the DMA engine's slot, lets `fill` encode into it, issues it.
template <typename Fill>
void issue(Context* ctx, Fill fill) {
  QYFunc7102* f = func();
  void* slot = f->dl_get_command(ENGINE_GDMA);
  fill(f, slot);
  f->qycompiler_issue_atomic_global_dma(0, slot, ENGINE_GDMA, ctx);
}

// One strided move between local and global memory; strides in elements.
void stride_move(Context* ctx, void* node, int64_t local, uint64_t global, int64_t n, int64_t c,
                 int64_t h, int64_t w, int start, int direction, const int64_t (&src)[3],
                 const int64_t (&dst)[3]) {
  issue(ctx, [&](QYFunc7102* f, void* slot) {
    f->dl_tensor_stride_move_gen_cmd(i32(local), global, i32(n), i32(c), i32(h), i32(w), start,
                                     direction, i32(src[0]), i32(src[1]), i32(src[2]), i32(dst[0]),
                                     i32(dst[1]), i32(dst[2]), 0, 0, slot, as_node(node));
  });
}

}  // namespace

void qy7102_tensor_gdma_ctrl::coeff_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int id,
                                                NetTimeStep* ts, int ts_idx) {
  int d[4];
  graph->get_tensor_dim(id, d, 4, false);
  const int start = get_st_localconcatway_cidx(graph, ts, id) % graph->chip().get_npu_num();
  const int64_t local = ts->get_mem_buffer_offset(id, ts_idx);
  const uint64_t global = global_address(graph, id);
  // One batch of C channels, each holding N rows of H x W, packed.
  issue(ctx, [&](QYFunc7102* f, void* slot) {
    f->dl_tensor_compact_move_gen_cmd(i32(local), global, 1, d[1], d[0], d[2] * d[3], 0, 0, slot,
                                      start, as_node(node));
  });
}

void qy7102_tensor_gdma_ctrl::coeff_fc_load_cmdgen(NetGraph*, Context*, void*, int, NetTimeStep*,
                                                   int) {
  QYLOG(0) << "7102 not support coeff_fc load op";
  exit(-1);
}

void qy7102_tensor_gdma_ctrl::neuron_load_cmdgen(NetGraph* graph, Context* ctx, void* node, int id,
                                                 NetTimeStep* ts, int ts_idx) {
  const Slice s = slice_of(graph, id);
  const int P = graph->chip().get_npu_num();
  int target = id, k = 0;
  if (ts->get_st_by_localconcatway_flag(id)) ts->get_tensor_to_concat_info(id, target, k, graph);
  const int64_t local =
      ts->get_mem_buffer_offset(target, ts_idx) +
      static_cast<int64_t>(k % P) * graph->chip().get_lmem_size() +
      static_cast<int64_t>(k / P) * get_neuron_csize_local(graph->chip(), s.hs, s.ws, DTYPE_FP32);
  const uint64_t global =
      global_address(graph, id) + (s.b0 * s.C * s.H * s.W + s.h0 * s.W + s.w0) * 4;
  const int64_t cstride = get_cstride_local(graph->chip(), s.hs, s.ws, DTYPE_FP32);
  stride_move(ctx, node, local, global, s.bs, s.C, s.hs, s.ws, 0, kToLocal,
              {s.C * s.H * s.W, s.H * s.W, s.W}, {cdiv(s.C, P) * cstride, cstride, s.ws});
}

void qy7102_tensor_gdma_ctrl::coeff_neuron_load_cmdgen(NetGraph* graph, Context* ctx, void* node,
                                                       int id, NetTimeStep* ts, int ts_idx) {
  const Slice s = slice_of(graph, id);
  const int P = graph->chip().get_npu_num();
  const mem_buffer_key key{ts_idx, id, 0};
  const int64_t local = ts->get_mem_buffer_value(&key).local_mem_offset;
  const int start = get_st_localconcatway_cidx(graph, ts, id) % P;
  const uint64_t global =
      global_address(graph, id) + (s.b0 * s.C * s.H * s.W + s.h0 * s.W + s.w0) * 4;
  const int64_t plane = static_cast<int64_t>(s.hs) * s.ws;
  stride_move(ctx, node, local, global, s.bs, s.C, s.hs, s.ws, start, kToLocal,
              {s.C * s.H * s.W, s.H * s.W, s.W}, {cdiv(s.C, P) * plane, plane, s.ws});
}

void qy7102_tensor_gdma_ctrl::neuron_store_cmdgen(NetGraph* graph, Context* ctx, void* node, int id,
                                                  NetTimeStep* ts, int ts_idx) {
  const Slice s = slice_of(graph, id);
  const int P = graph->chip().get_npu_num();
  const int64_t own_c = s.C, ceil_c = cdiv(s.C, P);
  const int64_t cstride = get_cstride_local(graph->chip(), s.hs, s.ws, DTYPE_FP32);
  int64_t base;
  if (ts->get_st_by_localconcatway_flag(id)) {
    int concat_out = id, k = 0;
    if (ts->get_tensor_to_concat_info(id, concat_out, k, graph) == -1) {
      base = 0;
    } else {
      // Steps by the slice's plane, as the load into the concat buffer did.
      base = ts->get_mem_buffer_offset(concat_out, ts_idx) +
             static_cast<int64_t>(k % P) * graph->chip().get_lmem_size() +
             static_cast<int64_t>(k / P) *
                 get_neuron_csize_local(graph->chip(), s.hs, s.ws, DTYPE_FP32);
    }
  } else {
    base = ts->get_mem_buffer_offset(id, ts_idx);
  }
  int target = id;
  int64_t co = 0, C = s.C, H = s.H, W = s.W;
  if (!graph->get_tensor_dst_layers(id).empty() && graph->get_st_by_concatway_flag(id) == 1) {
    const int concat = graph->get_tensor_param(id).concat_layer_id;
    target = graph->get_layer_output_tensors(concat)[0];
    co = channels_before(graph, concat, id);
    int d[4];
    graph->get_tensor_dim(target, d, 4, false);
    C = d[1];
    H = d[2];
    W = d[3];
  }
  const uint64_t dst = global_address(graph, target);
  const int producer = graph->get_tensor_source_layer(id);
  if (producer >= 0 && graph->get_layer_type(producer) == QYNET_REORG &&
      graph->get_layer_param(producer).layer_param_u.reorg_param.reverse == 0) {
    const int h_slice = s.hs, w_slice = s.ws;
    if (!(h_slice == H && w_slice == W)) {
      assert_fail("h_slice == tensor_dim[2] && w_slice == tensor_dim[3]", __FILE__, __LINE__,
                  "h_slice: %d should be equal to tensor_dim[2]:%d and w_slice:%d should be equal "
                  "tow_slice: %d",
                  h_slice, static_cast<int>(H), w_slice, static_cast<int>(W));
    }
    const reorg_layer_param& r = graph->get_layer_param(producer).layer_param_u.reorg_param;
    QY_ASSERT(r.out_split_c > 0, "out_split_c: %d should be positive", r.out_split_c);
    const int64_t split = r.out_split_c, merge = r.out_merge_c, cg = own_c / split;
    const int64_t hw = static_cast<int64_t>(s.hs) * s.ws, eu = graph->chip().get_eu_num(DTYPE_FP32);
    const int64_t G = cdiv(cg, P);
    const int64_t head = (s.b0 * C + co) * H * W;
    if (merge < 2) {
      const int64_t plane = cdiv(hw, eu) * eu;
      for (int64_t j = 0; j < split; ++j) {
        stride_move(ctx, node, base + j * s.bs * G * plane * 4, dst + (head + cg * j * hw) * 4,
                    s.bs, cg, s.hs, s.ws, 0, kToGlobal, {G * plane, plane, s.ws},
                    {C * H * W, H * W, W});
      }
      return;
    }
    const int64_t plane = cdiv(merge * hw, eu) * eu;
    for (int64_t c0 = 0; c0 < cg; c0 += merge) {
      for (int64_t j = 0; j < split; ++j) {
        stride_move(ctx, node, base + (c0 / P) * plane * 4 + j * s.bs * G * plane * 4,
                    dst + (head + c0 * hw + cg * j * hw) * 4, s.bs, 1, merge * s.hs, s.ws,
                    static_cast<int>(c0 % P), kToGlobal, {G * plane, plane, s.ws},
                    {C * H * W, H * W, W});
      }
    }
    return;
  }
  stride_move(ctx, node, base, dst + (s.b0 * C * H * W + co * H * W + s.h0 * W + s.w0) * 4, s.bs,
              own_c, s.hs, s.ws, 0, kToGlobal, {ceil_c * cstride, cstride, s.ws},
              {C * H * W, H * W, W});
}

void qy7102_tensor_gdma_ctrl::neuron_fc_store_cmdgen(NetGraph*, Context*, void*, int, NetTimeStep*,
                                                     int) {
  QYLOG(0) << "7102 not support neuron fc store";
  exit(-1);
}

void qy7102_tensor_gdma_ctrl::neuron_move_cmdgen(NetGraph* graph, Context* ctx, void* node, int id,
                                                 NetTimeStep* ts, int) {
  const Slice s = slice_of(graph, id);
  const uint64_t src = global_address(graph, id) + (s.b0 * s.C * s.H * s.W + s.h0 * s.W + s.w0) * 4;
  int target = id;
  int64_t co = 0, Ct = s.C, Ht = s.H, Wt = s.W;
  if (!graph->get_tensor_dst_layers(id).empty() && !ts->get_layer_for_concat().empty()) {
    const int concat = ts->get_layer_for_concat()[0];
    if (graph->get_layer_type(concat) == QYNET_CONCAT &&
        graph->get_layer_param(concat).layer_param_u.concat_param.concat_axis == 1) {
      target = graph->get_layer_output_tensors(concat)[0];
      co = channels_before(graph, concat, id);
      int d[4];
      graph->get_tensor_dim(target, d, 4, false);
      Ct = d[1];
      Ht = d[2];
      Wt = d[3];
    }
  }
  const uint64_t dst = global_address(graph, target) +
                       (Ct * s.b0 * s.H * s.W + co * s.H * s.W + s.h0 * s.W + s.w0) * 4;
  issue(ctx, [&](QYFunc7102* f, void* slot) {
    f->dl_tensor_general_move_gen_cmd(0, 0, src, s.bs, i32(s.C), s.hs, s.ws, 0, 0, dst, i32(s.C),
                                      s.hs, s.ws, kGlobalToGlobal, i32(s.C * s.H * s.W),
                                      i32(s.H * s.W), i32(s.W), i32(Ct * Ht * Wt), i32(Ht * Wt),
                                      i32(Wt), 0, 0, 0, slot, as_node(node));
  });
}

namespace {
const DmaCtrlRegistry::Reg qy7102_dma_ctrl(
    "QY7102", make_chip_class<tensor_gdma_ctrl, qy7102_tensor_gdma_ctrl>);
}  // namespace

}  // namespace qycompiler
