// DMA control of the QY5180 against its recording stand-in: every transfer
// records the encoder calls a Python model of the transfers predicts, and
// the recorded moves, run on numpy arrays, bring a loaded 8-bit slice back
// unchanged through the store (and place every group of a 16-bit
// coefficient without overwriting another).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

enum Op { kLoad, kStore, kCoeff, kCoeffFc, kWinograd, kCoeffNeuron, kFcStore, kMove };
const char* const kOpNames[] = {"load",     "store",        "coeff",    "coeff_fc",
                                "winograd", "coeff_neuron", "fc_store", "move"};

struct Case {
  const char* what;
  Op op;
  DATA_TYPE_T dtype;
  int mode;  // global store mode
  int n, c, h, w;
  int slice[6];       // n_idx, n_slice, h_idx, h_slice, w_idx, w_slice
  int base;           // local offset of the buffer
  int before = 0;     // channels ahead of it in a local concat buffer
  int consumer = -1;  // layer type of its consumer (-1: none)
  int winograd = 0, groups = 1;
  int concat_way = -1;                    // channels ahead of it in a global concat (-1: none)
  int split = 0, merge = 0, reverse = 0;  // produced by a reorganisation layer
};

constexpr int kConv = QYNET_CONV, kPool = QYNET_POOL;
constexpr DATA_TYPE_T I8 = DTYPE_INT8, U8 = DTYPE_UINT8, I16 = DTYPE_INT16;

// clang-format off
const Case kCases[] = {
    {"load 1N clamped height, narrower width", kLoad, I8, 0, 2, 5, 6, 7, {0, 2, -1, 4, 1, 3}, 0x40},
    {"store 1N clamped height, narrower width", kStore, I8, 0, 2, 5, 6, 7, {0, 2, -1, 4, 1, 3}, 0x40},
    {"load 4N", kLoad, U8, 2, 8, 3, 4, 4, {0, 8, 0, 4, 0, 4}, 0},
    {"store 4N", kStore, U8, 2, 8, 3, 4, 4, {0, 8, 0, 4, 0, 4}, 0},
    {"load 1N later batch, lower rows", kLoad, U8, 0, 3, 40, 5, 4, {1, 2, 2, 3, 0, 4}, 0x80},
    {"store 1N later batch, lower rows", kStore, U8, 0, 3, 40, 5, 4, {1, 2, 2, 3, 0, 4}, 0x80},
    {"load inside a local concat", kLoad, I8, 0, 2, 4, 3, 3, {0, 2, 0, 3, 0, 3}, 0x100, 5},
    {"store out of a local concat", kStore, I8, 0, 2, 4, 3, 3, {0, 2, 0, 3, 0, 3}, 0x100, 5},
    {"store into a global concat", kStore, I8, 0, 2, 4, 3, 3, {0, 2, 0, 3, 0, 3}, 0, 0, -1, 0, 1, 6},
    {"store of a reorg, split 2 merge 2", kStore, I8, 0, 1, 8, 2, 2, {0, 1, 0, 2, 0, 2}, 0x40, 0, -1, 0, 1, -1, 2, 2},
    {"store of a reorg, split 2", kStore, I8, 0, 1, 8, 2, 2, {0, 1, 0, 2, 0, 2}, 0, 0, -1, 0, 1, -1, 2, 1},
    {"store of a reverse reorg is plain", kStore, I8, 0, 1, 8, 2, 2, {0, 1, 0, 2, 0, 2}, 0, 0, -1, 0, 1, -1, 2, 2, 1},
    {"coefficient, winograd 1 of 2 groups", kCoeff, I8, 0, 16, 8, 3, 3, {0, 1, 0, 3, 0, 3}, 0x40, 0, kConv, 1, 2},
    {"coefficient, winograd 2", kCoeff, U8, 0, 8, 16, 4, 4, {0, 1, 0, 4, 0, 4}, 0, 0, kConv, 2, 1},
    {"coefficient of a pooling", kCoeff, I8, 0, 8, 16, 3, 3, {0, 1, 0, 3, 0, 3}, 0, 0, kPool, 0, 1},
    {"coefficient, plain conv of 2 groups", kCoeff, I8, 0, 8, 6, 3, 3, {0, 1, 0, 3, 0, 3}, 0x80, 0, kConv, 0, 2},
    {"16-bit coefficient of 2 groups across the lanes", kCoeff, I16, 0, 1, 48, 3, 3, {0, 1, 0, 3, 0, 3}, 0x40, 0, kConv, 0, 2},
    {"16-bit bias of 4 groups", kCoeff, I16, 0, 1, 16, 1, 1, {0, 1, 0, 1, 0, 1}, 0, 0, kConv, 0, 4},
    {"fc coefficient", kCoeffFc, I8, 0, 10, 20, 3, 1, {0, 1, 0, 3, 0, 1}, 0x40},
    {"winograd weights", kWinograd, I8, 0, 2, 70, 4, 4, {0, 1, 0, 4, 0, 4}, 0x40, 0, kConv, 1, 2},
    {"coefficient as activation", kCoeffNeuron, I8, 0, 3, 40, 3, 5, {1, 2, 0, 3, 1, 3}, 0x80},
    {"fc store", kFcStore, I8, 0, 4, 70, 1, 1, {1, 2, 0, 1, 0, 1}, 0x40},
    {"move of 70000 channels", kMove, I8, 0, 1, 70000, 1, 1, {0, 1, 0, 1, 0, 1}, 0},
    {"move into a concat", kMove, U8, 0, 2, 3, 4, 5, {1, 1, 1, 2, 1, 3}, 0, 0, -1, 0, 1, 2},
    {"move without consumers onto itself", kMove, I8, 0, 2, 3, 4, 5, {0, 2, 0, 4, 0, 5}, 0},
};
// clang-format on

constexpr uint64_t kGlobalOffset = 0x1000, kConcatOffset = 0x80000;

struct ChipFirst {
  ChipFirst() { new TPUInfo("QY5180"); }
};

struct World : ChipFirst {
  explicit World(const Case& c) {
    ctrl = tensor_gdma_ctrl::init(QY5180);
    StubLog::reset();
    Graph* g = net.get_basic_graph();
    const bool coeff = c.op == kCoeff || c.op == kCoeffFc || c.op == kWinograd;
    const TENSOR_TYPE_T type = coeff                  ? QYNET_COEFF
                               : c.op == kCoeffNeuron ? QYNET_COEFF_NEURON
                                                      : QYNET_NEURON;
    tensor_param p = tp(type, c.dtype, {c.n, c.c, c.h, c.w});
    p.global_store_mode = c.mode;
    layer_param src(c.split ? QYNET_REORG : QYNET_RELU);
    src.layer_param_u.reorg_param.out_split_c = c.split;
    src.layer_param_u.reorg_param.out_merge_c = c.merge;
    src.layer_param_u.reorg_param.reverse = c.reverse;
    const tensor_param x = tp(QYNET_NEURON, c.dtype, {c.n, c.c, c.h, c.w});
    if (type == QYNET_NEURON) {
      g->add_layer(src, Named{{"src", x}}, Named{{"t", p}});
    } else {
      g->add_tensor("t", p);
    }
    GraphEdge* t = g->get_tensor_by_name("t");
    id = t->get_id();
    if (c.consumer >= 0) {
      layer_param lp(static_cast<layer_type>(c.consumer));
      lp.layer_param_u.conv_param.use_winograd = c.winograd;
      lp.layer_param_u.conv_param.groups = c.groups;
      tensor_param out = tp(QYNET_NEURON, DTYPE_INT8, {1, 1, 1, 1});
      g->add_layer(lp, Named{{"in", x}, {"t", p}}, Named{{"y", out}});
    }
    int buffer = id;
    if (c.before > 0) {
      tensor_param a = p, cat = p;
      a.shape[1] = a.shape_dyn[1] = c.before;
      cat.shape[1] = cat.shape_dyn[1] = c.before + c.c;
      layer_param concat(QYNET_CONCAT);
      GraphNode* l = g->add_layer(concat, Named{{"a", a}, {"t", p}}, Named{{"cat", cat}});
      ts.set_st_by_localconcatway_flag(id, l->get_id());
      buffer = g->get_tensor_by_name("cat")->get_id();
    }
    if (c.concat_way >= 0) {
      tensor_param a = p, cat = p;
      a.shape[1] = a.shape_dyn[1] = c.concat_way;
      cat.shape[1] = cat.shape_dyn[1] = c.concat_way + c.c;
      layer_param concat(QYNET_CONCAT);
      concat.layer_param_u.concat_param.concat_axis = 1;
      GraphNode* l = g->add_layer(concat, Named{{"a", a}, {"t", p}}, Named{{"cat", cat}});
      g->get_tensor_by_name("cat")->param.global_mem = {
          TPUInfo::current().get_gmem_start() + kConcatOffset, 0x10000, kConcatOffset};
      t->param.concat_layer_id = l->get_id();
      t->param.st_by_concatway_flag = 1;
      ts.add_layer_for_concat(l->get_id());
    }
    ts.get_lmem_buffer()[{0, buffer, 0}] = {0, c.base, 0x8000};
    t->param.global_mem = {TPUInfo::current().get_gmem_start() + kGlobalOffset, 0x10000,
                           kGlobalOffset};
    net.set_tensor_slice(id, c.slice[0], c.slice[1], 0, 1, c.slice[2], c.slice[3], c.slice[4],
                         c.slice[5]);
  }
  ~World() { tensor_gdma_ctrl::deinit(); }

  void run(Op op) {
    void* node = nullptr;
    switch (op) {
      case kLoad:
        return ctrl->neuron_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      case kStore:
        return ctrl->neuron_store_cmdgen(&net, nullptr, node, id, &ts, 0);
      case kCoeff:
        return ctrl->coeff_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      case kCoeffFc:
        return ctrl->coeff_fc_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      case kWinograd:
        return ctrl->coeff_winograd_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      case kCoeffNeuron:
        return ctrl->coeff_neuron_load_cmdgen(&net, nullptr, node, id, &ts, 0);
      case kFcStore:
        return ctrl->neuron_fc_store_cmdgen(&net, nullptr, node, id, &ts, 0);
      case kMove:
        return ctrl->neuron_move_cmdgen(&net, nullptr, node, id, &ts, 0);
    }
  }

  // One line a call, without the node; global addresses relative to the
  // start of global memory.
  std::string calls() const {
    std::string text;
    for (int i = 0; i < StubLog::count(); ++i) {
      const stub_call* call = StubLog::at(i);
      text += call->symbol;
      for (int a = 0; a + 1 < call->nargs; ++a) {
        const stub_arg& arg = call->args[a];
        const uint64_t v = arg.bits;
        text += " " + (arg.size == 8 ? std::to_string(v >= TPUInfo::current().get_gmem_start()
                                                          ? v - TPUInfo::current().get_gmem_start()
                                                          : v)
                                     : std::to_string(static_cast<int32_t>(v)));
      }
      text += "\n";
    }
    return text;
  }

  tensor_gdma_ctrl* ctrl = nullptr;
  NetGraph net;
  NetTimeStep ts;
  int id = -1;
};

// The transfers written out from the chip's documentation, and an
// interpreter of the moves on numpy arrays: lane (start lane + channel) mod
// 32, channel row (start lane + channel) div 32, one byte an element.
const char* kModel = R"PY(
import json
import numpy as np
NPU, LMEM, EU = 32, 65536, 4
def cd(a, b): return -(-a // b)
def cs(h, w): return cd(h * w, EU) * EU
G0, CAT = 0x1000, 0x80000

def stride(la, npu, ga, n, c, h, w, s, d, dirn, f=3):
    return ['tensor_stride_move_gen_cmd', la, npu, ga, n, c, h, w] + list(s) + list(d) + [f, dirn, 0]
def general(sa, shape, ss, sf, da, ds, df, dirn):
    return ['tensor_general_move_gen_cmd', sa, 0] + list(shape) + list(ss) + [sf, da, 0] + list(shape) + list(ds) + [df, dirn, 0]

def window(c):
    ni, ns, hi, hs, wi, ws = c['slice']
    h0, w0 = max(hi, 0), max(wi, 0)
    return ni, ns, h0, min(c['h'], hi + hs) - h0, w0, min(c['w'], wi + ws) - w0

def model(c):
    op, n, C, H, W = c['op'], c['n'], c['c'], c['h'], c['w']
    ni, ns, h0, hl, w0, wl = window(c)
    base, q = c['base'], c['before']
    chw, hw = C * H * W, H * W
    out = []
    if op in ('load', 'store'):
        plane = cs(hl, W)
        A = (q % NPU) * LMEM + base + (q // NPU) * plane
        if op == 'load':
            out.append(stride(A, 0, G0 + 4 * (ni * chw + h0 * W + w0), ns, C, hl, wl, (chw, hw, W, 1), (cd(C, NPU) * plane, plane, wl, 1), 0))
            return out
        addr, c0, Ct = G0, 0, C
        if c['concat_way'] >= 0:
            addr, c0, Ct = CAT, c['concat_way'], C + c['concat_way']
        tchw = Ct * hw
        if c['split'] and not c['reverse']:
            s, m = c['split'], c['merge']; Cs = C // s; csp = cd(Cs, NPU); hlwl = hl * wl
            b = addr + 4 * ni * tchw + c0 * hw
            if m > 1:
                S = cd(m * hlwl, EU) * EU
                for k in range(0, Cs, m):
                    for j in range(s):
                        out.append(stride(A + (k // NPU) * S + j * ns * csp * S, k % NPU, b + k * hlwl + Cs * j * hlwl, ns, 1, m * hl, wl, (csp * S, S, wl, 1), (tchw, hw, W, 1), 1))
            else:
                S = cd(hlwl, EU) * EU
                for j in range(s):
                    out.append(stride(A + j * ns * csp * S, 0, b + Cs * j * hlwl, ns, Cs, hl, wl, (csp * S, S, wl, 1), (tchw, hw, W, 1), 1))
            return out
        NS = plane * cd(C, NPU)
        first = addr + 4 * (ni * tchw + h0 * W + w0) + c0 * hw
        for i in range(ns):
            if wl == W:
                out.append(general(A + i * NS, (1, C, 1, hl * wl), (NS, plane, wl, 1), 0, first + i * tchw, (tchw, hw, hw, 1), 0, 1))
            else:
                out.append(general(A + i * NS, (1, C, hl, wl), (NS, plane, wl, 1), 0, first + i * tchw, (tchw, hw, W, 1), 0, 1))
        return out
    if op == 'coeff':
        u, g = (c['winograd'], c['groups']) if c['consumer'] == 0 else (0, 1)
        if c['dtype'] == 'INT16':
            cg = C // g; A = base
            G = G0
            for i in range(g):
                p = (i * cg) % NPU; planes = cd(cg + p, NPU)
                out.append(stride(A, p, G, 2 * n, cg, H, W, (chw, hw, W, 1), (planes * hw, hw, W, 1), 0))
                G += cg * hw; A += 2 * n * planes * hw
            return out
        N_, C_, H_, W_ = {1: (n * g, C // g, H, W), 2: (n, C, H, W)}.get(u, (1, C, H * W, n // g))
        return [stride(base, 0, G0, N_, C_, H_, W_, (C_ * H_ * W_, H_ * W_, W_, 1), (cd(C_, NPU) * H_ * W_, H_ * W_, W_, 1), 0)]
    if op == 'coeff_fc':
        return [['tensor_compact_move_gen_cmd', base, 0, G0, 1, C, H * W, n, 3, 0, 0]]
    if op == 'winograd':
        B = cd(cd(C, NPU) * H * W, 4 * EU) * 4 * EU
        return [stride(base, 0, G0, n, C, H, W, (chw, hw, W, 1), (B, hw, W, 1), 0)]
    if op == 'coeff_neuron':
        return [stride(base, 0, G0 + 4 * ((C * ni * H + h0) * W + w0), ns, C, hl, wl, (chw, hw, W, 1), (cd(C, NPU) * hl * wl, hl * wl, wl, 1), 0)]
    if op == 'fc_store':
        return [stride(base, 0, G0 + C * ni * H * W, ns, C, H, W, (cd(C, NPU), cs(H, W), W, 1), (chw, hw, W, 1), 1)]
    if op == 'move':
        S = G0 + ni * chw + h0 * W + w0
        D, c0, Ct = G0, 0, C
        if c['concat_way'] >= 0: D, c0, Ct = CAT, c['concat_way'], C + c['concat_way']
        ds = (Ct * hw, hw, W, 1)
        if C < 65536:
            return [general(S, (ns, C, hl, wl), (chw, hw, W, 1), 3, D + ni * Ct * hw + c0 * hw + h0 * W + w0, ds, 3, 2)]
        for j in range(cd(C, 64512)):
            ca = j * 64512; k = min(C, (j + 1) * 64512) - ca
            out.append(general(S + ca * hw, (ns, k, hl, wl), (chw, hw, W, 1), 3, D + ni * Ct * hw + (ca + c0) * hw + h0 * W + w0, ds, 3, 2))
        return out

# The moves on arrays: global memory M (bytes from the start of global
# memory), local memory L[lane, byte].
def elements(shape):
    return np.stack(np.meshgrid(*[np.arange(s) for s in shape], indexing='ij'), -1).reshape(-1, 4)
def local_at(la, npu, e, st):
    lane0, off = la // LMEM, la % LMEM
    L = lane0 + npu + e[:, 1]
    return L % NPU, off + e[:, 0] * st[0] + (L // NPU) * st[1] + e[:, 2] * st[2] + e[:, 3] * st[3]
def global_at(ga, e, st):
    return ga + e[:, 0] * st[0] + e[:, 1] * st[1] + e[:, 2] * st[2] + e[:, 3] * st[3]
def run(calls, M, L, written):
    for a in calls:
        if a[0] == 'tensor_stride_move_gen_cmd':
            la, npu, ga, shape, s, d, dirn = a[1], a[2], a[3], a[4:8], a[8:12], a[12:16], a[17]
            e = elements(shape)
            if dirn == 0:
                lane, byte = local_at(la, npu, e, d)
                gl = global_at(ga, e, s)
                written |= set(zip(lane.tolist(), byte.tolist())) & set()  # overwrite check below
                L[lane, byte] = M[gl]
                yield ('L', lane, byte, gl)
            else:
                lane, byte = local_at(la, npu, e, s)
                gl = global_at(ga, e, d)
                M[gl] = L[lane, byte]
                yield ('M', lane, byte, gl)
        else:
            sa, si, shape, ss, da, di, ds, dirn = a[1], a[2], a[3:7], a[7:11], a[12], a[13], a[18:22], a[23]
            e = elements(shape)
            lane, byte = local_at(sa, si, e, ss)
            gl = global_at(da, e, ds)
            M[gl] = L[lane, byte]
            yield ('M', lane, byte, gl)

cases = [json.loads(l) for l in open('cases.txt')]
fails = []
for c in cases:
    got = [l.split(' ') for l in open('got%d.txt' % c['k']).read().strip().split('\n') if l]
    got = [[g[0]] + [int(v) for v in g[1:]] for g in got]
    c['calls'] = got
    want = model(c)
    if got != want:
        fails.append('%s:\n got  %s\n want %s\n' % (c['what'], got, want))

rng = np.random.default_rng(5180)
# Load then store of the same slice: the bytes the load read come back, and
# nothing else is written.
for ld in [c for c in cases if c['op'] == 'load']:
    st = next(c for c in cases if c['op'] == 'store' and c['what'].split(' ', 1)[1].replace('out of', 'inside') == ld['what'].split(' ', 1)[1])
    M = rng.integers(0, 256, 0x20000, dtype=np.uint8)
    L = np.zeros((NPU, LMEM), dtype=np.uint8)
    reads = list(run(ld['calls'], M, L, set()))
    read = np.concatenate([r[3] for r in reads])
    M2 = np.zeros_like(M)
    stores = list(run(st['calls'], M2, L, set()))
    wrote = np.concatenate([s[3] for s in stores])
    if sorted(set(read.tolist())) != sorted(set(wrote.tolist())) or not np.array_equal(M2[read], M[read]):
        fails.append('round trip of %s: %d bytes read, %d written, %d differ\n' % (ld['what'], len(set(read.tolist())), len(set(wrote.tolist())), int((M2[read] != M[read]).sum())))
# The groups of a 16-bit coefficient land in local memory without one
# overwriting another: read back through the same moves, every byte is its own.
for c in [c for c in cases if c['op'] == 'coeff' and c['dtype'] == 'INT16']:
    M = rng.integers(0, 256, 0x20000, dtype=np.uint8)
    L = np.zeros((NPU, LMEM), dtype=np.uint8)
    moves = list(run(c['calls'], M, L, set()))
    lanes = np.concatenate([m[1] for m in moves]); bytes_ = np.concatenate([m[2] for m in moves]); gl = np.concatenate([m[3] for m in moves])
    n_bytes = 2 * c['n'] * c['c'] * c['h'] * c['w']
    if len(set(zip(lanes.tolist(), bytes_.tolist()))) != len(gl) or not np.array_equal(L[lanes, bytes_], M[gl]) or sorted(gl.tolist()) != list(range(G0, G0 + n_bytes)):
        fails.append('placement of %s: %d local bytes for %d moved\n' % (c['what'], len(set(zip(lanes.tolist(), bytes_.tolist()))), len(gl)))
open('fails.txt', 'w').write(''.join(fails))
)PY";

const char* dtype_name(DATA_TYPE_T t) {
  return t == DTYPE_INT8    ? "INT8"
         : t == DTYPE_UINT8 ? "UINT8"
         : t == DTYPE_INT16 ? "INT16"
                            : "OTHER";
}

TEST(Qy5180TensorDma, EveryTransferRecordsTheModelsCallsAndSlicesComeBackUnchanged) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY5180_DMA_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const Case& c : kCases) {
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"op\": \"" << kOpNames[c.op]
          << "\", \"dtype\": \"" << dtype_name(c.dtype) << "\", \"n\": " << c.n
          << ", \"c\": " << c.c << ", \"h\": " << c.h << ", \"w\": " << c.w << ", \"slice\": ["
          << c.slice[0] << ", " << c.slice[1] << ", " << c.slice[2] << ", " << c.slice[3] << ", "
          << c.slice[4] << ", " << c.slice[5] << "], \"base\": " << c.base
          << ", \"before\": " << c.before
          << ", \"consumer\": " << (c.consumer == kConv ? 0 : c.consumer)
          << ", \"winograd\": " << c.winograd << ", \"groups\": " << c.groups
          << ", \"concat_way\": " << c.concat_way << ", \"split\": " << c.split
          << ", \"merge\": " << c.merge << ", \"reverse\": " << c.reverse << "}\n";
    }
  }
  // One child runs every transfer: the binding is process-wide.
  QY_IN_CHILD(true, {
    QYFunc::init(QY5180);
    int k = 0;
    for (const Case& c : kCases) {
      World w(c);
      w.run(c.op);
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << w.calls();
    }
  });
  unsetenv(kDirVar);
  ASSERT_EQ(run_python(dir, kModel), 0);
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// Refusals end the process with their lines and status 255.
TEST(Qy5180TensorDma, RefusalsEndTheProcess) {
  struct Fatal {
    Case c;
    const char* pattern;
  };
  // clang-format off
  const Fatal kFatal[] = {
      {{"fp32 coefficient", kCoeff, DTYPE_FP32, 0, 8, 16, 3, 3, {0, 1, 0, 3, 0, 3}, 0, 0, kConv},
       "\\] 0\n.*ASSERT info: data type:0 not support"},
      {{"fp32 load", kLoad, DTYPE_FP32, 0, 2, 4, 3, 3, {0, 2, 0, 3, 0, 3}, 0},
       "ASSERT info: data type:0 not support"},
      {{"int16 move", kMove, I16, 0, 2, 4, 3, 3, {0, 2, 0, 3, 0, 3}, 0},
       "ASSERT info: data type:4 not support"},
      {{"coefficient without a consumer", kCoeff, I8, 0, 8, 16, 3, 3, {0, 1, 0, 3, 0, 3}, 0},
       "coefficient \"t\" has no consumer layer"},
      {{"winograd load of a pooling", kWinograd, I8, 0, 2, 70, 4, 4, {0, 1, 0, 4, 0, 4}, 0, 0, kPool},
       "layer_type == QYNET_CONV.*\n.*ASSERT info: layer type:1 should be QYNET_CONV:0"},
      {{"winograd load, groups differ", kWinograd, I8, 0, 2, 70, 4, 4, {0, 1, 0, 4, 0, 4}, 0, 0, kConv, 1, 3},
       "groups == tensor_dim\\[0\\].*\n.*ASSERT info: layer conv groups: 3 not euqal to tensor_dim\\[0\\]: 2"},
      {{"winograd load without winograd", kWinograd, I8, 0, 2, 70, 4, 4, {0, 1, 0, 4, 0, 4}, 0, 0, kConv, 0, 2},
       "use_winograd > 0.*\n.*ASSERT info: use_winograd:0 should larger than 0"},
  };
  // clang-format on
  for (const Fatal& f : kFatal) {
    SCOPED_TRACE(f.c.what);
    QY_CHILD_DIES(true, 255, f.pattern, {
      QYFunc::init(QY5180);
      World w(f.c);
      w.run(f.c.op);
    });
  }
  // The slots the chip does not implement keep the failing base versions.
  QY_CHILD_DIES(true, 255, "Not implemented \\(tensor_ld_g2l2\\) on QY5180", {
    QYFunc::init(QY5180);
    World w(kCases[0]);
    w.ctrl->tensor_ld_g2l2_cmdgen(&w.net, nullptr, nullptr, w.id, &w.ts, 0);
  });
}

}  // namespace
}  // namespace qytest
