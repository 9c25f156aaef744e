// DMA control of the QY7102 against its recording stand-in backend: every
// load, store and move records the triple the chip's DMA takes (the engine's
// command slot, one encoder filling it, the atomic issue) with the values a
// Python model of the transfers predicts; the recorded stride moves, run on
// numpy arrays, bring a loaded slice back unchanged through the store, also
// out of a local concat buffer with a sliced height. The stand-in appends
// each issued command to the command buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "chips/qy7102/qy7102_global_layer_ctrl.h"
#include "cmd_gen/tensor_gdma_ctrl.h"
#include "graph/qycompiler_net_graph.h"
#include "graph_test_layer.h"
#include "qycompiler_net_timestep.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

// The values index the name table in op7102_name, so a new operation has to take the same position
// in both. The first five have a branch in the Python model; the two Fc ones have none and appear
// just in the refusal test.
enum Op7102 {
  kLoad7102,
  kCoeff7102,
  kCoeffNeuron7102,
  kStore7102,
  kMove7102,
  kCoeffFc7102,
  kFcStore7102
};

// One transfer to run and to model. Cases are written as positional initialisers, so a field added
// in the middle shifts every row; the defaults at the end let plain transfers stop after the base
// offset.
struct DmaCase {
  // Also the key under which the Python script stores the case, so it must be unique, and it goes
  // into the JSON text unescaped, so it must hold no quote or backslash.
  const char* what;
  Op7102 op;
  int n, c, h, w;
  // The raw request, not yet cut to the tensor. With h = 4, a start of -1 and an extent of 5 cover
  // rows -1 to 3, so the model expects a start of 0 and 4 rows.
  int slice[6];  // n_idx, n_slice, h_idx, h_slice, w_idx, w_slice
  int base;      // local offset of the buffer
  int before = 0;           // channels ahead of it in a local concat buffer
  // Zero would be a valid position in a concat, so absence needs -1, and both DmaWorld and the
  // model test for >= 0.
  int concat_way = -1;      // channels ahead of it in a global concat (-1: none)
  // A non-zero split makes the producer a reorg. For 32 channels split by 4 the groups have 8
  // channels: merge 1 gives one move per group, 4 in all, while merge 2 gives one move per pair of
  // channels and group, 4 x 4 = 16.
  int split = 0, merge = 0;  // produced by a channel-splitting reorg
};

// clang-format off
const DmaCase kDmaCases[] = {
    {"load clamped",                kLoad7102, 3, 70, 4, 6, {1, 2, -1, 5, 2, 3}, 0x40},
    {"load into a local concat",    kLoad7102, 2, 9, 5, 3, {0, 2, 1, 3, 0, 3}, 0x200, 70},
    {"coefficient (64, 3, 3, 3)",   kCoeff7102, 64, 3, 3, 3, {0, 1, 0, 3, 0, 3}, 0x80},
    {"coefficient as activation",   kCoeffNeuron7102, 3, 70, 3, 5, {1, 2, 0, 3, 1, 3}, 0x80},
    {"store clamped",               kStore7102, 3, 70, 4, 6, {1, 2, -1, 5, 2, 3}, 0x40},
    {"store from a local concat",   kStore7102, 2, 9, 5, 3, {0, 2, 1, 3, 0, 3}, 0x200, 70},
    {"store into a global concat",  kStore7102, 2, 9, 2, 3, {0, 2, 0, 2, 0, 3}, 0, 0, 32},
    {"store from reorg, split 4",   kStore7102, 1, 32, 3, 5, {0, 1, 0, 3, 0, 5}, 0x100, 0, -1, 4, 1},
    {"store from reorg, merge 2",   kStore7102, 1, 32, 2, 2, {0, 1, 0, 2, 0, 2}, 0, 0, -1, 4, 2},
    {"move",                        kMove7102, 2, 3, 4, 5, {0, 2, 1, 2, 1, 3}, 0},
    {"move into a concat",          kMove7102, 2, 3, 4, 5, {1, 1, 0, 4, 0, 5}, 0, 0, 2},
};
// clang-format on

constexpr uint64_t kGlobalOffset = 0x1000, kConcatOffset = 0x80000;
// Has to equal SLOT in the Python model, which looks for it in the arguments of both the encoder
// and the issue call.
constexpr int64_t kSlot = 0x7777;
// Has to equal NODE in the model. There is no object behind this pointer, so the code under test
// may pass it on but not read through it.
void* const kNode = reinterpret_cast<void*>(0x8888);

// A base class, because bases are constructed before members: the chip description then exists
// before the NetGraph and NetTimeStep of DmaWorld are built.
struct ChipFirst7102 {
  ChipFirst7102() { new TPUInfo("QY7102"); }
};

// Builds the smallest graph in which tensor "t" is in the state a case describes: its type, its
// producer, its place in a local or global concat, its buffers and its slice. run() then issues
// the one transfer on it. A case should ask for at most one kind of concat, since both blocks use
// the tensor names "a" and "cat".
struct DmaWorld : ChipFirst7102 {
  explicit DmaWorld(const DmaCase& c) {
    ctrl = tensor_gdma_ctrl::init(QY7102);
    ctrl->setParam(GROUP_NORMAL);
    Graph* g = net.get_basic_graph();
    const bool coeff = c.op == kCoeff7102 || c.op == kCoeffFc7102;
    const TENSOR_TYPE_T type = coeff                       ? QYNET_COEFF
                               : c.op == kCoeffNeuron7102 ? QYNET_COEFF_NEURON
                                                          : QYNET_NEURON;
    tensor_param p = tp(type, DTYPE_FP32, {c.n, c.c, c.h, c.w});
    layer_param src(c.split ? QYNET_REORG : QYNET_RELU);
    // The split and merge counts sit on the layer that produces t, not on t itself, so a store has
    // to look at the producer to find them. Without a split both are 0.
    src.layer_param_u.reorg_param.out_split_c = c.split;
    src.layer_param_u.reorg_param.out_merge_c = c.merge;
    // An activation gets a producing layer, which the reorg cases need. Coefficients come from no
    // layer, so they are added as bare tensors.
    if (type == QYNET_NEURON) {
      g->add_layer(src, Named{{"src", tp(QYNET_NEURON, DTYPE_FP32, {c.n, c.c, c.h, c.w})}},
                   Named{{"t", p}});
    } else {
      g->add_tensor("t", p);
    }
    // The edge and its id are kept from here on, while the concat blocks below name "t" again;
    // they rely on that name leading to this same edge.
    GraphEdge* t = g->get_tensor_by_name("t");
    id = t->get_id();
    int buffer = id;
    // t becomes the second input, behind c.before channels, and the local buffer belongs to the
    // concat output. With 64 lanes, 70 channels ahead put t on lane 6 in the second row of
    // channels. For a 3 x 3 slice a row is 32 floats, so the expected offset is 0x200 + 6 x lane
    // size + 128.
    if (c.before > 0) {
      tensor_param a = p, cat = p;
      // Both shape arrays are changed together, so the static and the dynamic view of the channel
      // count agree.
      a.shape[1] = a.shape_dyn[1] = c.before;
      cat.shape[1] = cat.shape_dyn[1] = c.before + c.c;
      layer_param concat(QYNET_CONCAT);
      GraphNode* l = g->add_layer(concat, Named{{"a", a}, {"t", p}}, Named{{"cat", cat}});
      ts.set_st_by_localconcatway_flag(id, l->get_id());
      buffer = g->get_tensor_by_name("cat")->get_id();
    }
    // Here the concat is in global memory, and t is written straight into its output at
    // kConcatOffset. For 32 channels ahead and a 2 x 3 plane, the expected start is 32 x 6 x 4 =
    // 768 bytes into the concat tensor.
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
    // Filed under `buffer`, which is the concat output for a local concat and t otherwise. The
    // offset is the start of the whole buffer; the shift for the channels ahead is left to the
    // controller, which is what the case checks.
    ts.get_lmem_buffer()[{0, buffer, 0}] = {0, c.base, 0x30000};
    // t keeps an address of its own even when it is part of a global concat. The different offsets
    // show which one was used: a move into a concat reads from this one and writes to the other.
    t->param.global_mem = {TPUInfo::current().get_gmem_start() + kGlobalOffset, 0x10000,
                           kGlobalOffset};
    // The slice is handed over unclamped, so cutting it to the tensor is the controller's work.
    net.set_tensor_slice(id, c.slice[0], c.slice[1], 0, 1, c.slice[2], c.slice[3], c.slice[4],
                         c.slice[5]);
  }
  // Pairs with the init in the constructor, so the controller does not outlive the case.
  ~DmaWorld() { tensor_gdma_ctrl::deinit(); }

  // Maps the case to the controller's entry point. The two Fc operations are expected to end the
  // process, so a call with them does not come back in the refusal test.
  void run(Op7102 op) {
    switch (op) {
      case kLoad7102:
        return ctrl->neuron_load_cmdgen(&net, nullptr, kNode, id, &ts, 0);
      case kCoeff7102:
        return ctrl->coeff_load_cmdgen(&net, nullptr, kNode, id, &ts, 0);
      case kCoeffNeuron7102:
        return ctrl->coeff_neuron_load_cmdgen(&net, nullptr, kNode, id, &ts, 0);
      case kStore7102:
        return ctrl->neuron_store_cmdgen(&net, nullptr, kNode, id, &ts, 0);
      case kMove7102:
        return ctrl->neuron_move_cmdgen(&net, nullptr, kNode, id, &ts, 0);
      case kCoeffFc7102:
        return ctrl->coeff_fc_load_cmdgen(&net, nullptr, kNode, id, &ts, 0);
      case kFcStore7102:
        return ctrl->neuron_fc_store_cmdgen(&net, nullptr, kNode, id, &ts, 0);
    }
  }

  tensor_gdma_ctrl* ctrl = nullptr;
  NetGraph net;
  NetTimeStep ts;
  int id = -1;
};

// Every recorded call: symbol, then each argument, 32-bit ones as signed.
std::string dma_calls() {
  std::string text;
  for (int i = 0; i < StubLog::count(); ++i) {
    const stub_call* call = StubLog::at(i);
    text += call->symbol;
    for (int a = 0; a < call->nargs; ++a) {
      const stub_arg& arg = call->args[a];
      // Narrow arguments go through int32_t, so that -1 prints as -1 and not as 4294967295.
      // Eight-byte ones, such as global addresses, print unsigned. The model compares these texts
      // word by word, so exactly one space may separate them.
      text += " " + (arg.size == 8 ? std::to_string(arg.bits)
                                   : std::to_string(static_cast<int32_t>(arg.bits)));
    }
    // Every call ends its line, the last one too: the script splits at line ends and drops the
    // empty piece that follows.
    text += "\n";
  }
  return text;
}

// The transfers, written out from the chip's documentation. "*" stands for
// the backend's own issue routine.
const char* kDmaModel = R"PY(
import json
import numpy as np
SLOT, NODE = 0x7777, 0x8888
def cd(a, b): return -(-a // b)

def model(c, P, L, EU, G0):
    GADDR, CATADDR = G0 + 0x1000, G0 + 0x80000
    N, C, H, W = c['n'], c['c'], c['h'], c['w']
    b0, bs, hi, hc, wi, wc = c['slice']
    h0, w0 = max(hi, 0), max(wi, 0)
    hs, ws = min(H, hi + hc) - h0, min(W, wi + wc) - w0
    cstride = cd(hs * ws, EU) * EU
    csize = cstride * 4
    base, k, op = c['base'], c['before'], c['op']
    def issue(enc): return [['get_command', 1], enc, ['qycompiler_issue_command', 0, '*', SLOT, 1, 0]]
    def stride(la, ga, n, cc, h, w, start, d, s, t):
        return issue(['tensor_stride_move_gen_cmd', la, ga, n, cc, h, w, start, d] + list(s) + list(t) + [0, 0, SLOT, NODE])
    out = []
    if op == 'load':
        la = base + (k % P) * L + (k // P) * csize
        out += stride(la, GADDR + (b0 * C * H * W + h0 * W + w0) * 4, bs, C, hs, ws, 0, 0,
                      (C * H * W, H * W, W), (cd(C, P) * cstride, cstride, ws))
    elif op == 'coeff':
        out += issue(['tensor_compact_move_gen_cmd', base, GADDR, 1, C, N, H * W, 0, 0, SLOT, 0, NODE])
    elif op == 'cn':
        out += stride(base, GADDR + (b0 * C * H * W + h0 * W + w0) * 4, bs, C, hs, ws, 0, 0,
                      (C * H * W, H * W, W), (cd(C, P) * hs * ws, hs * ws, ws))
    elif op == 'store':
        lb = base + (k % P) * L + (k // P) * csize if k else base
        addr, co, Ct = GADDR, 0, C
        if c['concat_way'] >= 0: addr, co, Ct = CATADDR, c['concat_way'], C + c['concat_way']
        if c['split']:
            s, m = c['split'], c['merge']; cg = C // s; G = cd(cg, P)
            head = (b0 * Ct + co) * H * W
            if m < 2:
                pl = cd(hs * ws, EU) * EU
                for j in range(s):
                    out += stride(lb + j * bs * G * pl * 4, addr + (head + cg * j * hs * ws) * 4, bs, cg, hs, ws, 0, 1,
                                  (G * pl, pl, ws), (Ct * H * W, H * W, W))
            else:
                pl = cd(m * hs * ws, EU) * EU
                for c0 in range(0, cg, m):
                    for j in range(s):
                        out += stride(lb + (c0 // P) * pl * 4 + j * bs * G * pl * 4, addr + (head + c0 * hs * ws + cg * j * hs * ws) * 4,
                                      bs, 1, m * hs, ws, c0 % P, 1, (G * pl, pl, ws), (Ct * H * W, H * W, W))
        else:
            out += stride(lb, addr + (b0 * Ct * H * W + co * H * W + h0 * W + w0) * 4, bs, C, hs, ws, 0, 1,
                          (cd(C, P) * cstride, cstride, ws), (Ct * H * W, H * W, W))
    elif op == 'move':
        addr, co, Ct = GADDR, 0, C
        if c['concat_way'] >= 0: addr, co, Ct = CATADDR, c['concat_way'], C + c['concat_way']
        src = GADDR + (b0 * C * H * W + h0 * W + w0) * 4
        dst = addr + (Ct * b0 * H * W + co * H * W + h0 * W + w0) * 4
        out += issue(['tensor_general_move_gen_cmd', 0, 0, src, bs, C, hs, ws, 0, 0, dst, C, hs, ws, 2,
                      C * H * W, H * W, W, Ct * H * W, H * W, W, 0, 0, 0, SLOT, NODE])
    return out

env = json.load(open('env.json'))
P, L, EU, G0 = env['npu'], env['lmem'], env['eu'], env['gmem']
fails = []
cases = {}
for line in open('cases.txt'):
    c = json.loads(line); cases[c['what']] = c
    want = [[str(v) for v in call] for call in model(c, P, L, EU, G0)]
    got = [l.split(' ') for l in open('got%d.txt' % c['k']).read().split('\n')[:-1]]
    ok = len(got) == len(want) and all(len(g) == len(w) and all(x == y or y == '*' for x, y in zip(g, w)) for g, w in zip(got, want))
    if not ok:
        fails.append('%s:\n got  %s\n want %s\n' % (c['what'], ' / '.join(' '.join(g) for g in got), ' / '.join(' '.join(w) for w in want)))

# Round trips: the stride moves of a load, then of the store of the same
# slice, on numpy arrays. Channel c of a move lies on NPU (first + c) mod P,
# in row (first + c) // P of that NPU's memory.
def run_moves(path, glob, lanes, touched):
    for line in open(path):
        v = line.split()
        if v[0] != 'tensor_stride_move_gen_cmd': continue
        la, ga, n, cc, h, w, npu, dirn = [int(x) for x in v[1:9]]
        s = [int(x) for x in v[9:12]]; d = [int(x) for x in v[12:15]]
        ga -= G0
        lane0, off = npu + la // L, la % L
        loc, gl = (d, s) if dirn == 0 else (s, d)
        for ni in range(n):
            for ci in range(cc):
                lane, row = (lane0 + ci) % P, (lane0 + ci) // P
                for hi in range(h):
                    g = ga + (ni * gl[0] + ci * gl[1] + hi * gl[2]) * 4
                    l = off + (row * loc[1] + ni * loc[0] + hi * loc[2]) * 4
                    if dirn == 0:
                        lanes[lane, l:l + 4 * w] = glob[g:g + 4 * w]
                    else:
                        glob[g:g + 4 * w] = lanes[lane, l:l + 4 * w]
                    touched[g:g + 4 * w] = 1
for load, store in [('load clamped', 'store clamped'), ('load into a local concat', 'store from a local concat')]:
    rng = np.random.default_rng(7)
    src = rng.integers(0, 256, 0x20000, dtype=np.uint8)
    lanes = np.zeros((P, 0x8000), np.uint8)
    mark = np.zeros(0x20000, np.uint8)
    run_moves('got%d.txt' % cases[load]['k'], src, lanes, mark)
    back = np.zeros(0x20000, np.uint8); written = np.zeros(0x20000, np.uint8)
    run_moves('got%d.txt' % cases[store]['k'], back, lanes, written)
    if mark.sum() == 0: fails.append('%s: nothing moved' % load)
    elif not (mark == written).all(): fails.append('%s: the store writes other bytes than the load read' % store)
    elif not (back[mark == 1] == src[mark == 1]).all(): fails.append('%s: the stored slice differs from the loaded one' % store)
open('fails.txt', 'w').write(''.join(fails))
)PY";

// The strings are the operation names that the model's branches compare with; a name without a
// branch would make the model expect no calls at all.
const char* op7102_name(Op7102 op) {
  static const char* const kNames[] = {"load", "coeff", "cn", "store", "move", "fc", "fcstore"};
  return kNames[op];
}

// Works in three stages joined by files: this process writes the chip's numbers and the cases, a
// child runs the transfers and writes one call list per case, and Python compares the lists with
// the model and replays the round trips.
TEST(Qy7102TensorDma, EveryTransferRecordsTheTripleOfTheModel) {
  QY_REQUIRE_NUMPY();
  const char* kDirVar = "QY7102_DMA_TEST_DIR";
  const std::string dir = shared_dir(kDirVar);
  {
    new TPUInfo("QY7102");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything reads it. `out` below is closed by the end of the block for the same reason.
    std::ofstream(dir + "/env.json")
        << "{\"npu\": " << TPUInfo::current().get_npu_num()
        << ", \"lmem\": " << TPUInfo::current().get_lmem_size()
        << ", \"eu\": " << TPUInfo::current().get_eu_num(DTYPE_FP32)
        << ", \"gmem\": " << TPUInfo::current().get_gmem_start() << "}";
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const DmaCase& c : kDmaCases) {
      // The number k ties a case to its got<k>.txt. The child counts over the same table in the
      // same order, so both loops must visit every case.
      out << "{\"k\": " << k++ << ", \"what\": \"" << c.what << "\", \"op\": \""
          << op7102_name(c.op) << "\", \"n\": " << c.n << ", \"c\": " << c.c
          << ", \"h\": " << c.h << ", \"w\": " << c.w << ", \"slice\": [" << c.slice[0] << ", "
          << c.slice[1] << ", " << c.slice[2] << ", " << c.slice[3] << ", " << c.slice[4] << ", "
          << c.slice[5] << "], \"base\": " << c.base << ", \"before\": " << c.before
          << ", \"concat_way\": " << c.concat_way << ", \"split\": " << c.split
          << ", \"merge\": " << c.merge << "}\n";
    }
  }
  QY_IN_CHILD(true, {
    QYFunc::init(QY7102);
    int k = 0;
    for (const DmaCase& c : kDmaCases) {
      DmaWorld w(c);
      // Reset after the world is built, so that the list holds just the calls of the transfer
      // itself.
      StubLog::reset();
      StubLog::set_result(kSlot);
      w.run(c.op);
      std::ofstream(dir + "/got" + std::to_string(k++) + ".txt") << dma_calls();
    }
  });
  unsetenv(kDirVar);
  // Mismatches do not change the exit status, as the script just writes them to fails.txt. A
  // non-zero status means the script itself broke, for example on a call list that is not there.
  ASSERT_EQ(run_python(dir, kDmaModel), 0);
  const std::vector<char> fails = read_binary<char>(dir + "/fails.txt");
  EXPECT_EQ(std::string(fails.begin(), fails.end()), "");
}

// The transfers the QY7102 has no form for, and a reorg store of a part of
// the plane, end the process with their lines.
TEST(Qy7102TensorDma, RefusalsEndTheProcess) {
  // A case together with a regular expression for the message it must end with.
  struct Fatal {
    DmaCase c;
    const char* pattern;
  };
  // clang-format off
  const Fatal kFatal[] = {
      {{"fc coefficient load", kCoeffFc7102, 10, 20, 3, 1, {0, 1, 0, 3, 0, 1}, 0}, "7102 not support coeff_fc load op"},
      {{"fc store", kFcStore7102, 4, 10, 1, 1, {0, 1, 0, 1, 0, 1}, 0}, "7102 not support neuron fc store"},
      {{"reorg store of a part", kStore7102, 1, 32, 3, 5, {0, 1, 0, 2, 0, 5}, 0, 0, -1, 4, 1},
       "h_slice == tensor_dim\\[2\\] && w_slice == tensor_dim\\[3\\].*ASSERT info: h_slice: 2 should be "
       "equal to tensor_dim\\[2\\]:3 and w_slice:5 should be equal tow_slice: 5"},
  };
  // clang-format on
  for (const Fatal& f : kFatal) {
    SCOPED_TRACE(f.c.what);
    // The reorg row asks for 2 of 3 rows. The model places group j at j x 8 x h_slice x w_slice
    // floats, which matches the tensor's own layout just when the slice is the whole plane: 120
    // floats per group here, against 80 for two rows.
    QY_CHILD_DIES(true, 255, f.pattern, {
      QYFunc::init(QY7102);
      DmaWorld w(f.c);
      w.run(f.c.op);
    });
  }
}

// FNV-1a of a symbol: the second word of every command the stand-in appends.
uint32_t fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  // The bytes are read as unsigned char so that values above 127 are not sign-extended, and the
  // product wraps modulo 2^32. XOR before multiplying is what makes this the 1a variant.
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// While storing is allowed, the stand-in appends one 64-byte DMA command per
// issue, the one its encoder filled (the encoder's call index and symbol),
// and one 256-byte compute command per kernel; each is counted in its
// engine's total and current group. Forbidden, nothing is appended.
TEST(Qy7102TensorDma, IssuesAppendTheCommandTheirEncoderFilled) {
  QY_IN_CHILD(true, {
    QYFunc::init(QY7102);
    QYFunc* f = QYFunc::instance();
    std::vector<uint32_t> words[2];  // GDMA, BDC
    uint32_t total[2] = {0, 0};
    std::vector<uint32_t> groups[2] = {{0}, {0}};
    int group_num = 1;
    f->dl_set_cmd_buffer_ptr(&words[0], &words[1]);
    f->dl_set_total_id_ptr(&total[0], &total[1], nullptr, &groups[0], &groups[1], &group_num);
    const DmaCase load = kDmaCases[0], store = kDmaCases[4];
    int g_shape[4] = {1, 4, 3, 3};
    for (bool storing : {false, true}) {
      SCOPED_TRACE(storing ? "storing" : "forbidden");
      // The buffers were registered by address once, ahead of the loop, so each pass empties them
      // in place.
      for (auto& v : words) v.clear();
      total[0] = total[1] = 0;
      groups[0] = groups[1] = {0};
      storing ? f->dl_allow_store_cmd() : f->dl_forbid_store_cmd();
      // Restarts the call numbering as well, which the command words are compared with below.
      StubLog::reset();
      {
        DmaWorld a(load);
        a.run(load.op);
        DmaWorld b(store);
        b.run(store.op);
      }
      layer_param relu(QYNET_RELU);
      // Called directly, without a DMA triple: the kernel call by itself has to yield the compute
      // command.
      qy7102_relu_forward_local(&relu, 0x100, 0x200, g_shape, kNode);
      // The encoders' calls, in order.
      std::vector<int> encoders;
      int issues = 0, kernel = -1;
      for (int i = 0; i < StubLog::count(); ++i) {
        const std::string sym = StubLog::at(i)->symbol;
        // Encoders are known by their suffix. The length test comes first because size() - 8 would
        // wrap round for a shorter symbol and compare would throw.
        if (sym.size() > 8 && sym.compare(sym.size() - 8, 8, "_gen_cmd") == 0) encoders.push_back(i);
        if (sym == "qycompiler_issue_command") ++issues;
        if (sym == "nodechip_relu_forward_local") kernel = i;
      }
      // Checked in both passes: forbidding storage leaves the calls as they are and stops just the
      // commands. Neither transfer is split, so each has one encoder.
      ASSERT_EQ(encoders.size(), 2u);
      ASSERT_EQ(issues, 2);
      ASSERT_GE(kernel, 0);
      if (!storing) {
        EXPECT_TRUE(words[0].empty() && words[1].empty());
        EXPECT_EQ(total[0] + total[1], 0u);
        continue;
      }
      // 16 words of 4 bytes are one 64-byte command, and there is one for the load and one for the
      // store.
      ASSERT_EQ(words[0].size(), 2u * 16);
      for (size_t k = 0; k < 2; ++k) {
        const uint32_t* cmd = &words[0][16 * k];
        // Word 0 is the position of the encoder in the call list, not that of the issue call, so a
        // command built from the wrong call shows up here.
        EXPECT_EQ(cmd[0], static_cast<uint32_t>(encoders[k])) << k;
        EXPECT_EQ(cmd[1], fnv1a(StubLog::at(encoders[k])->symbol)) << k;
        EXPECT_EQ(std::vector<uint32_t>(cmd + 2, cmd + 16), std::vector<uint32_t>(14, 0)) << k;
      }
      // 64 words, or 256 bytes: a single compute command.
      ASSERT_EQ(words[1].size(), 64u);
      EXPECT_EQ(words[1][0], static_cast<uint32_t>(kernel));
      EXPECT_EQ(words[1][1], fnv1a("nodechip_relu_forward_local"));
      EXPECT_EQ(total[0], 2u);
      EXPECT_EQ(total[1], 1u);
      // Comparing the whole vector also shows that no second group was opened.
      EXPECT_EQ(groups[0], std::vector<uint32_t>{2});
      EXPECT_EQ(groups[1], std::vector<uint32_t>{1});
    }
  });
}

}  // namespace
}  // namespace qytest
