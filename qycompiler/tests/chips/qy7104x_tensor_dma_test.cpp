// DMA control of the QY7104X on its C model: slices loaded into local memory
// lie where a numpy layout model puts them (channel c on lane (p + c) mod 64,
// EU-aligned or compact rows) and come back unchanged through the store.
// Every case runs in a child process (the backend binding is process-wide).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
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

enum Kind { kNeuron = 0, kCoeff = 1, kCoeffAlign = 2, kCoeffNeuron = 3 };

struct DmaCase {
  const char* what;
  Kind kind;
  DATA_TYPE_T dtype;
  int n, c, h, w;
  int slice[6];  // n_idx, n_slice, h_idx, h_slice, w_idx, w_slice
  int base;      // local offset of the buffer
  int before;    // channels of a concat input ahead of the tensor (local concat), or 0
  int d = 1, d_idx = 0, d_slice = 1;  // depth above 1: a three-dimensional group
};

// clang-format off
const DmaCase kCases[] = {
    {"fp32 whole tensor",        kNeuron, DTYPE_FP32, 2, 70, 3, 5, {0, 2, 0, 3, 0, 5},   0x100, 0},
    {"fp32 clamped slice",       kNeuron, DTYPE_FP32, 3, 5, 8, 6,  {1, 2, -1, 10, 2, 3}, 0x40,  0},
    {"int8 rows of 64",          kNeuron, DTYPE_INT8, 2, 66, 5, 7, {0, 2, 1, 4, 0, 7},   0,     0},
    {"fp16 rows of 32",          kNeuron, DTYPE_FP16, 1, 3, 6, 9,  {0, 1, 0, 6, 0, 9},   0x80,  0},
    {"70000 channels",           kNeuron, DTYPE_FP32, 1, 70000, 1, 1, {0, 1, 0, 1, 0, 1}, 0,    0},
    {"in a local concat at 70",  kNeuron, DTYPE_FP32, 2, 9, 2, 3,  {0, 2, 0, 2, 0, 3},   0x200, 70},
    {"70000 channels at 3",      kNeuron, DTYPE_FP32, 1, 70000, 1, 1, {0, 1, 0, 1, 0, 1}, 0,    3},
    {"coefficient compact",      kCoeff,  DTYPE_FP32, 1, 70, 3, 3, {0, 1, 0, 3, 0, 3},   0x40,  0},
    {"coefficient aligned",      kCoeffAlign, DTYPE_FP32, 1, 70, 3, 3, {0, 1, 0, 3, 0, 3}, 0x40, 0},
    {"3-d, items outer",         kNeuron, DTYPE_FP32, 3, 5, 3, 4,  {1, 2, 0, 3, 0, 4},   0x40,  0, 5, 1, 4},
    {"3-d, depth outer",         kNeuron, DTYPE_FP16, 4, 70, 2, 3, {0, 4, 0, 2, 0, 3},   0,     0, 3, 1, 2},
    {"coefficient as activation", kCoeffNeuron, DTYPE_FP32, 3, 70, 3, 5, {1, 2, 0, 3, 1, 3}, 0x80, 0},
    {"int8 coefficient aligned", kCoeffAlign, DTYPE_INT8, 2, 5, 2, 3, {0, 2, 0, 2, 0, 3},  0,    0},
    {"fp32 bias of 130",         kCoeff,  DTYPE_FP32, 1, 130, 1, 1, {0, 1, 0, 1, 0, 1},  0x40,  0},
    {"fp16 bias of 9",           kCoeff,  DTYPE_FP16, 1, 9, 1, 1,  {0, 1, 0, 1, 0, 1},   0x20,  0},
    {"int8 compact of two items", kCoeff, DTYPE_INT8, 2, 67, 2, 3, {0, 2, 0, 2, 0, 3},   0x10,  0},
    {"compact beyond one row",   kCoeff,  DTYPE_FP16, 1, 8000, 3, 3, {0, 1, 0, 3, 0, 3},  0,     0},
    {"int8 one value a channel", kNeuron, DTYPE_INT8, 1, 1280, 1, 1, {0, 1, 0, 1, 0, 1}, 0x40,  0},
    {"fp32 one value, 2 of 3 items", kNeuron, DTYPE_FP32, 3, 70, 1, 1, {1, 2, 0, 1, 0, 1}, 0x100, 0},
    {"fp16 one value a channel", kNeuron, DTYPE_FP16, 2, 130, 1, 1, {0, 2, 0, 1, 0, 1},  0,     0},
    {"one value in a local concat", kNeuron, DTYPE_INT8, 1, 100, 1, 1, {0, 1, 0, 1, 0, 1}, 0x20, 5},
};
// clang-format on

// Writes g<k>.bin (global data), lane<k>.bin and mask<k>.bin (the expected
// bytes of lanes 0-63 of local memory) and back<k>.bin (global memory after
// a store of the slice into zeroed memory).
const char* kOracle = R"PY(
import numpy as np
for line in open("cases.txt"):
    k, kind, ln, eu, n, c, h, w, ni, ns, hi, hs, wi, ws, base, before, d, di, dn = map(int, line.split())
    rng = np.random.default_rng(k)
    g = rng.integers(0, 256, size=(n, c, d, h, w, ln), dtype=np.uint8)
    g.tofile("g%d.bin" % k)
    h0, w0 = max(hi, 0), max(wi, 0)
    hs, ws = min(h, hi + hs) - h0, min(w, wi + ws) - w0
    ch = before + c
    if kind in (1, 3):
        rs = hs * ws
    else:
        rs = -(-hs * ws // eu) * eu
    cpn = -(-ch // 64)
    size = base + dn * ns * cpn * rs * ln
    lanes = np.zeros((64, size), np.uint8)
    mask = np.zeros((64, size), np.uint8)
    back = np.zeros_like(g)
    # Depth-major: depth, then batch item, then the lane's channel rows.
    for i in range(dn):
        for b in range(ns):
            for cc in range(c):
                gc = before + cc
                lane, row = gc % 64, gc // 64
                for y in range(hs):
                    o = base + (((i * ns + b) * cpn + row) * rs + y * ws) * ln
                    v = g[ni + b, cc, di + i, h0 + y, w0:w0 + ws].reshape(-1)
                    lanes[lane, o:o + v.size] = v
                    mask[lane, o:o + v.size] = 1
                back[ni + b, cc, di + i, h0:h0 + hs, w0:w0 + ws] = \
                    g[ni + b, cc, di + i, h0:h0 + hs, w0:w0 + ws]
    lanes.tofile("lane%d.bin" % k)
    mask.tofile("mask%d.bin" % k)
    back.tofile("back%d.bin" % k)
)PY";

// The chip is chosen before the net graph binds its layer classes.
struct ChipFirst {
  ChipFirst() { new TPUInfo("QY7104X"); }
};

struct DmaWorld : ChipFirst {
  explicit DmaWorld(const DmaCase& c) {
    f = QYFunc::init(QY7104X);
    f->dl_cmodel_init(0, 0x1000000);
    ctrl = tensor_gdma_ctrl::init(QY7104X);
    node = f->dl_create_cmd_id_node();
    Graph* g = net.get_basic_graph();
    const TENSOR_TYPE_T type = c.kind == kNeuron        ? QYNET_NEURON
                               : c.kind == kCoeffAlign  ? QYNET_COEFF_ALIGN
                               : c.kind == kCoeffNeuron ? QYNET_COEFF_NEURON
                                                        : QYNET_COEFF;
    tensor_param p = c.d > 1 ? tp(type, c.dtype, {c.n, c.c, c.d, c.h, c.w})
                             : tp(type, c.dtype, {c.n, c.c, c.h, c.w});
    ctrl->setParam(c.d > 1 ? GROUP_3D : GROUP_NORMAL);
    if (type == QYNET_NEURON) {
      layer_param relu(QYNET_RELU);
      g->add_layer(relu, Named{{"src", p}}, Named{{"t", p}});
    } else {
      tensor_param in = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1, 1});
      layer_param conv(QYNET_CONV);
      g->add_layer(conv, Named{{"x", in}, {"t", p}}, Named{{"y", in}});
    }
    GraphEdge* t = g->get_tensor_by_name("t");
    id = t->get_id();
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
    ts.get_lmem_buffer()[{0, buffer, 0}] = {0, c.base, 0x30000};
    const uint64_t off = 0x10000;
    const uint64_t bytes =
        uint64_t(c.n) * c.c * c.d * c.h * c.w * TPUInfo::get_data_byte_size(c.dtype);
    t->param.global_mem = {TPUInfo::current().get_gmem_start() + off, bytes, off};
    net.set_tensor_slice(id, c.slice[0], c.slice[1], c.d_idx, c.d_slice, c.slice[2], c.slice[3],
                         c.slice[4], c.slice[5]);
    global = f->get_global_memaddr(t->param.global_mem);
    global_bytes = bytes;
  }
  ~DmaWorld() {
    f->dl_destroy_cmd_id_node(static_cast<cmd_id_node*>(node));
    tensor_gdma_ctrl::deinit();
    f->dl_cmodel_deinit(0);
  }
  // A consumer layer of the tensor; returns its id.
  int add_consumer(layer_type type) {
    layer_param lp(type);
    tensor_param out = tp(QYNET_NEURON, DTYPE_FP32, {1, 1, 1, 1});
    return net.get_basic_graph()->add_layer(lp, Named{{"t", param()}}, Named{{"y", out}})->get_id();
  }
  // A channel concat of a `before`-channel tensor and this one, listed for
  // the group; returns the output's id, placed in global memory after the tensor.
  int add_concat(int before) {
    tensor_param a = param(), cat = param();
    a.shape[1] = a.shape_dyn[1] = before;
    cat.shape[1] = cat.shape_dyn[1] = before + param().shape[1];
    layer_param lp(QYNET_CONCAT);
    lp.layer_param_u.concat_param.concat_axis = 1;
    Graph* g = net.get_basic_graph();
    GraphNode* l = g->add_layer(lp, Named{{"a", a}, {"t", param()}}, Named{{"cat", cat}});
    ts.add_layer_for_concat(l->get_id());
    GraphEdge* out = g->get_tensor_by_name("cat");
    const uint64_t off = 0x80000;
    out->param.global_mem = {TPUInfo::current().get_gmem_start() + off, 0x10000, off};
    return out->get_id();
  }
  tensor_param& param() { return net.get_tensor_param(id); }
  // Bytes [0, size) of every lane, lane after lane.
  std::vector<uint8_t> lanes(int size) {
    std::vector<uint8_t> out(size_t(64) * size);
    f->dl_get_local_mem_tensor_data_fix8b(out.data(), 1, 64, 1, size, 0, 0, 0, false, false,
                                          nullptr, 0);
    return out;
  }

  QYFunc* f = nullptr;
  tensor_gdma_ctrl* ctrl = nullptr;
  void* node = nullptr;
  NetGraph net;
  NetTimeStep ts;
  int id = -1;
  uint8_t* global = nullptr;
  uint64_t global_bytes = 0;
};

TEST(Qy7104xTensorDma, LoadsLieAsTheLayoutModelSaysAndStoresGiveThemBack) {
  QY_REQUIRE_NUMPY();
  // The oracle's files are made once per build tree: the children, which
  // re-run this test up to their own statement, find them made.
  std::ostringstream cases;
  int n = 0;
  for (const DmaCase& c : kCases) {
    // Element bytes and lanes' execution units per type on the QY7104X.
    const int len = c.dtype == DTYPE_FP32 ? 4 : c.dtype == DTYPE_FP16 ? 2 : 1;
    cases << n++ << " " << c.kind << " " << len << " " << 64 / len << " " << c.n << " " << c.c
          << " " << c.h << " " << c.w;
    for (int v : c.slice) cases << " " << v;
    cases << " " << c.base << " " << c.before << " " << c.d << " " << c.d_idx << " " << c.d_slice
          << "\\n";
  }
  const std::string dir =
      qytest::cached_python_dir("open('cases.txt', 'w').write('" + cases.str() + "')\n" + kOracle);
  ASSERT_FALSE(dir.empty());
  int k = 0;
  for (const DmaCase& c : kCases) {
    const std::string key = std::to_string(k++);
    QY_IN_CHILD(false, {
      SCOPED_TRACE(c.what);
      const auto data = read_binary<uint8_t>(dir + "/g" + key + ".bin");
      const auto want = read_binary<uint8_t>(dir + "/lane" + key + ".bin");
      const auto mask = read_binary<uint8_t>(dir + "/mask" + key + ".bin");
      const auto back = read_binary<uint8_t>(dir + "/back" + key + ".bin");
      DmaWorld w(c);
      ASSERT_EQ(data.size(), w.global_bytes);
      memcpy(w.global, data.data(), data.size());
      if (c.kind == kNeuron) {
        w.ctrl->neuron_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
      } else if (c.kind == kCoeff) {
        w.ctrl->coeff_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
      } else if (c.kind == kCoeffNeuron) {
        w.ctrl->coeff_neuron_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
      } else {
        w.ctrl->coeff_align_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
      }
      const int size = static_cast<int>(want.size() / 64);
      const std::vector<uint8_t> got = w.lanes(size);
      size_t wrong = 0, first = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        if (mask[i] && got[i] != want[i] && wrong++ == 0) first = i;
      }
      EXPECT_EQ(wrong, 0u) << "first at lane " << first / size << " byte " << first % size;
      if (c.kind != kNeuron) return;
      memset(w.global, 0, w.global_bytes);
      w.ctrl->neuron_store_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
      EXPECT_EQ(memcmp(w.global, back.data(), back.size()), 0);
    });
  }
}

// A compact coefficient lies in global memory as one run: its load costs
// what one row of the same bytes costs, not a short row per channel (a bias
// moved 4 or 2 bytes a row ran at under a byte per cycle).
TEST(Qy7104xTensorDma, CompactCoefficientLoadCostsOneRowOfItsBytes) {
  struct Cost {
    DATA_TYPE_T dtype;
    int n, c, h, w;
  };
  const Cost costs[] = {{DTYPE_FP32, 1, 64, 1, 1},  {DTYPE_FP32, 1, 1280, 1, 1},
                        {DTYPE_FP16, 1, 96, 1, 1},  {DTYPE_BFP16, 1, 960, 1, 1},
                        {DTYPE_FP32, 1, 144, 3, 3}, {DTYPE_FP16, 2, 32, 1, 1}};
  for (const Cost& k : costs) {
    QY_IN_CHILD(false, {
      SCOPED_TRACE(std::to_string(k.c) + " channels of type " + std::to_string(k.dtype));
      const int run = k.c * k.h * k.w;
      uint64_t coeff = 0, row = 0;
      {
        DmaWorld w({"coeff", kCoeff, k.dtype, k.n, k.c, k.h, k.w, {0, k.n, 0, k.h, 0, k.w}, 0, 0});
        w.ctrl->coeff_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
        coeff = w.f->dl_get_cmd_id_cycle(static_cast<cmd_id_node*>(w.node));
      }
      {
        // The same bytes as rows of one lane.
        DmaWorld w({"row", kNeuron, k.dtype, k.n, 1, 1, run, {0, k.n, 0, 1, 0, run}, 0, 0});
        w.ctrl->neuron_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
        row = w.f->dl_get_cmd_id_cycle(static_cast<cmd_id_node*>(w.node));
      }
      ASSERT_GT(row, 0u);
      EXPECT_LE(coeff, row);
    });
  }
}

// A slice of one value a channel (a pooled tensor) lies in global memory
// as one run an item: its store costs about what one row of the same bytes
// costs, not a row per channel (1,280 one-byte rows took 7,996 cycles).
TEST(Qy7104xTensorDma, OneValueAChannelStoreCostsOneRowOfItsBytes) {
  struct Cost {
    DATA_TYPE_T dtype;
    int n, c;
  };
  const Cost costs[] = {{DTYPE_INT8, 1, 1280}, {DTYPE_INT8, 2, 96},  {DTYPE_FP32, 1, 1000},
                        {DTYPE_FP16, 1, 960},  {DTYPE_BFP16, 3, 64}, {DTYPE_FP32, 1, 2}};
  for (const Cost& k : costs) {
    QY_IN_CHILD(false, {
      SCOPED_TRACE(std::to_string(k.c) + " channels of type " + std::to_string(k.dtype));
      uint64_t store = 0, row = 0;
      {
        DmaWorld w({"store", kNeuron, k.dtype, k.n, k.c, 1, 1, {0, k.n, 0, 1, 0, 1}, 0, 0});
        w.ctrl->neuron_store_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
        store = w.f->dl_get_cmd_id_cycle(static_cast<cmd_id_node*>(w.node));
      }
      {
        // The same bytes as rows of one lane.
        DmaWorld w({"row", kNeuron, k.dtype, k.n, 1, 1, k.c, {0, k.n, 0, 1, 0, k.c}, 0, 0});
        w.ctrl->neuron_store_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
        row = w.f->dl_get_cmd_id_cycle(static_cast<cmd_id_node*>(w.node));
      }
      ASSERT_GT(row, 0u);
      EXPECT_LE(store, 2 * row + 8);
    });
  }
}

// The replicated load of a three-input-channel convolution: input channel i
// lands on lanes i*r .. i*r + r - 1 at the buffer's offset, rows EU-aligned.
TEST(Qy7104xTensorDma, ReplicatedLoadCopiesEachChannelOntoItsLanes) {
  QY_IN_CHILD(false, {
    const DmaCase c{"3ic", kNeuron, DTYPE_INT8, 2, 3, 4, 5, {1, 1, 0, 4, 0, 5}, 0x40, 0};
    DmaWorld w(c);
    int l = w.add_consumer(QYNET_CONV);
    conv_layer_param& conv = w.net.get_layer_param(l).layer_param_u.conv_param;
    conv.use_3ic_optimize = 3;
    conv.kh = 3;
    conv.kw = 3;
    for (uint64_t i = 0; i < w.global_bytes; ++i) w.global[i] = static_cast<uint8_t>(i * 37 + 11);
    w.ctrl->neuron_3ic_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
    const int size = 0x40 + 64;
    const std::vector<uint8_t> got = w.lanes(size);
    for (int lane = 0; lane < 27; ++lane) {
      const int ch = lane / 9;
      const uint8_t* plane = w.global + (1 * 3 + ch) * 20;  // batch item 1
      EXPECT_EQ(memcmp(got.data() + size_t(lane) * size + 0x40, plane, 20), 0) << "lane " << lane;
    }
    // Lane 27 is untouched: it still holds what the last lane holds.
    EXPECT_EQ(memcmp(got.data() + 27 * size + 0x40, got.data() + 63 * size + 0x40, 20), 0);
  });
}

// A global move into a concat output lands at the tensor's channel offset
// and leaves the other channels alone.
TEST(Qy7104xTensorDma, MoveIntoConcatOutputLandsAtTheChannelOffset) {
  QY_IN_CHILD(false, {
    const DmaCase c{"move", kNeuron, DTYPE_FP32, 2, 3, 4, 5, {0, 2, 1, 2, 1, 3}, 0, 0};
    DmaWorld w(c);
    const int cat = w.add_concat(2);
    for (uint64_t i = 0; i < w.global_bytes; ++i) w.global[i] = static_cast<uint8_t>(i * 13 + 5);
    uint8_t* out = w.f->get_global_memaddr(w.net.get_tensor_global_mem(cat)->address);
    const size_t out_bytes = size_t(2) * 5 * 4 * 5 * 4;
    memset(out, 0, out_bytes);
    w.ctrl->neuron_move_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
    const float* src = reinterpret_cast<const float*>(w.global);
    const float* dst = reinterpret_cast<const float*>(out);
    for (int n = 0; n < 2; ++n)
      for (int ch = 0; ch < 5; ++ch)
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 5; ++x) {
            const bool in = ch >= 2 && y >= 1 && y < 3 && x >= 1 && x < 4;
            const float want = in ? src[((n * 3 + ch - 2) * 4 + y) * 5 + x] : 0.0f;
            const float got = dst[((n * 5 + ch) * 4 + y) * 5 + x];
            EXPECT_EQ(memcmp(&got, &want, 4), 0) << n << " " << ch << " " << y << " " << x;
          }
  });
}

// A store from a reorganisation layer (split 2, no merge): split group j
// sits in its own block of lane rows; its channels land at j * C / 2 onward.
TEST(Qy7104xTensorDma, ReorgStoreWritesEachSplitGroupAtItsChannels) {
  QY_IN_CHILD(false, {
    const int n = 2, C = 70, H = 3, W = 5, Cs = 35, base = 0x100;
    const DmaCase c{"reorg", kNeuron, DTYPE_FP32, n, C, H, W, {0, n, 0, H, 0, W}, base, 0};
    DmaWorld w(c);
    layer_param& producer = w.net.get_layer_param(w.net.get_tensor_source_layer(w.id));
    producer.layer_type = QYNET_REORG;
    producer.layer_param_u.reorg_param.out_split_c = 2;
    producer.layer_param_u.reorg_param.out_merge_c = 1;
    // Lane rows of 16 words (15 rounded up to the FP32 EU count), 1 row per lane and group.
    const int rs = 16, rp = 1, lane_bytes = base + 2 * n * rp * rs * 4;
    std::vector<uint8_t> lanes(size_t(64) * lane_bytes);
    for (size_t i = 0; i < lanes.size(); ++i) lanes[i] = static_cast<uint8_t>(i * 7 + 3);
    w.f->dl_set_local_mem_tensor_data_fix8b(lanes.data(), 1, 64, 1, lane_bytes, 0, 0, 0, false,
                                            false, nullptr, 0);
    memset(w.global, 0, w.global_bytes);
    w.ctrl->neuron_store_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
    for (int b = 0; b < n; ++b)
      for (int ch = 0; ch < C; ++ch) {
        const int j = ch / Cs, cc = ch % Cs;
        const uint8_t* src = lanes.data() + size_t(cc % 64) * lane_bytes + base +
                             ((j * n + b) * rp + cc / 64) * rs * 4;
        EXPECT_EQ(memcmp(w.global + (size_t(b) * C + ch) * H * W * 4, src, H * W * 4), 0)
            << "item " << b << " channel " << ch;
      }
  });
}

struct FatalCase {
  const char* what;
  void (*run)(DmaWorld& w);
  const char* pattern;
};

void set_3ic(DmaWorld& w, int use) {
  const int l = w.add_consumer(QYNET_CONV);
  conv_layer_param& conv = w.net.get_layer_param(l).layer_param_u.conv_param;
  conv.use_3ic_optimize = use;
  conv.kh = conv.kw = 3;
}

// clang-format off
const FatalCase kFatal[] = {
    {"fully-connected load", [](DmaWorld& w) { w.ctrl->coeff_fc_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0); },
     "Not implemented \\(coeff_fc_load_cmdgen\\) on QY7104X"},
    {"winograd load", [](DmaWorld& w) { w.ctrl->coeff_winograd_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0); },
     "Not implemented \\(coeff_winograd_load_cmdgen\\) on QY7104X"},
    {"fully-connected store", [](DmaWorld& w) { w.ctrl->neuron_fc_store_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0); },
     "Not implemented \\(neuron_fc_store\\) on QY7104X"},
    {"L2 load", [](DmaWorld& w) { w.ctrl->tensor_ld_g2l2_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0); },
     "Not implemented \\(tensor_ld_g2l2\\) on QY7104X"},
    {"3ic on fp32", [](DmaWorld& w) { set_3ic(w, 1); w.ctrl->neuron_3ic_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0); },
     "tensor type or store mode not support to use 3ic optimization when neuron_3ic_load_cmdgen"},
    {"3ic out of range", [](DmaWorld& w) {
       w.net.get_tensor_param(w.id).data_type = DTYPE_INT8;
       set_3ic(w, 4); w.ctrl->neuron_3ic_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0); },
     "\\(use_3ic_optimize\\)>=\\(1\\) && \\(use_3ic_optimize\\)<\\(4\\).*\n.*ASSERT info: use_3ic_optimize=4 should in range \\[1,4\\)"},
    {"3ic past the last lane", [](DmaWorld& w) {
       // 3 channels x 25 replicas: lanes up to 74 of 64.
       w.net.get_tensor_param(w.id).data_type = DTYPE_INT8;
       set_3ic(w, 3);
       conv_layer_param& conv =
           w.net.get_layer_param(w.net.get_tensor_dst_layers(w.id)[0]).layer_param_u.conv_param;
       conv.kh = conv.kw = 5;
       w.ctrl->neuron_3ic_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0); },
     "layer_id=[0-9]+ type=QYNET_CONV name=.*: the three-input-channel load of tensor [0-9]+ needs 75 lanes \\(3 channels x 25 replicas\\), the chip has 64"},
    {"reorg store of a part", [](DmaWorld& w) {
       w.net.get_layer_param(w.net.get_tensor_source_layer(w.id)).layer_type = QYNET_REORG;
       w.ctrl->neuron_store_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0); },
     "w_slice == width && h_slice == height.*\n.*ASSERT info: w_slice: 3, width: 5,h_slice: 2, height: 4"},
};
// clang-format on

TEST(Qy7104xTensorDma, RefusalsEndTheProcess) {
  for (const FatalCase& f : kFatal) {
    SCOPED_TRACE(f.what);
    QY_CHILD_DIES(false, 255, f.pattern, {
      const DmaCase c{"fatal", kNeuron, DTYPE_FP32, 1, 3, 4, 5, {0, 1, 1, 2, 1, 3}, 0, 0};
      DmaWorld w(c);
      f.run(w);
    });
  }
}

}  // namespace
}  // namespace qytest
