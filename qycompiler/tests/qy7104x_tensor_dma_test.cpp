// DMA control of the QY7104X on its C model: slices loaded into local memory
// lie where a numpy layout model puts them (channel c on lane (p + c) mod 64,
// EU-aligned or compact rows) and come back unchanged through the store.
// Every case runs in a child process (the backend binding is process-wide).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// The numbers are part of the interface to the script: they are streamed into cases.txt as ints,
// and the oracle packs rows compactly for kind 1 and rounds them up to the EU count for the
// others.
enum Kind { kNeuron = 0, kCoeff = 1, kCoeffAlign = 2 };

// kCases fills this by position, so reordering the fields silently changes the meaning of its
// rows.
struct DmaCase {
  const char* what;
  Kind kind;
  DATA_TYPE_T dtype;
  int n, c, h, w;
  // Height and width may reach outside the tensor and are clipped: h_idx -1 with h_slice 10 on 8
  // rows covers rows 0 to 7. The oracle does not clip n, so that range must lie inside the tensor.
  int slice[6];   // n_idx, n_slice, h_idx, h_slice, w_idx, w_slice
  int base;       // local offset of the buffer
  // Shifts the lane of each channel: with 70 ahead, the tensor's channel 0 counts as channel 70
  // and lies on lane 70 mod 64 = 6, in the second channel row.
  int before;     // channels of a concat input ahead of the tensor (local concat), or 0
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
    {"int8 coefficient aligned", kCoeffAlign, DTYPE_INT8, 2, 5, 2, 3, {0, 2, 0, 2, 0, 3},  0,    0},
};
// clang-format on

// Writes g<k>.bin (global data), lane<k>.bin and mask<k>.bin (the expected
// bytes of lanes 0-63 of local memory) and back<k>.bin (global memory after
// a store of the slice into zeroed memory).
const char* kOracle = R"PY(
import numpy as np
for line in open("cases.txt"):
    k, kind, ln, eu, n, c, h, w, ni, ns, hi, hs, wi, ws, base, before = map(int, line.split())
    rng = np.random.default_rng(k)
    g = rng.integers(0, 256, size=(n, c, h, w, ln), dtype=np.uint8)
    g.tofile("g%d.bin" % k)
    h0, w0 = max(hi, 0), max(wi, 0)
    hs, ws = min(h, hi + hs) - h0, min(w, wi + ws) - w0
    ch = before + c
    if kind == 1:
        rs = hs * ws
    else:
        rs = -(-hs * ws // eu) * eu
    cpn = -(-ch // 64)
    size = base + ns * cpn * rs * ln
    lanes = np.zeros((64, size), np.uint8)
    mask = np.zeros((64, size), np.uint8)
    back = np.zeros_like(g)
    for b in range(ns):
        for cc in range(c):
            gc = before + cc
            lane, row = gc % 64, gc // 64
            for y in range(hs):
                o = base + ((b * cpn + row) * rs + y * ws) * ln
                v = g[ni + b, cc, h0 + y, w0:w0 + ws].reshape(-1)
                lanes[lane, o:o + v.size] = v
                mask[lane, o:o + v.size] = 1
            back[ni + b, cc, h0:h0 + hs, w0:w0 + ws] = g[ni + b, cc, h0:h0 + hs, w0:w0 + ws]
    lanes.tofile("lane%d.bin" % k)
    mask.tofile("mask%d.bin" % k)
    back.tofile("back%d.bin" % k)
)PY";

// Everything one case needs: the C model backend, a command node, a small graph around tensor t,
// its local buffer and its slice. The constructor prepares it all; the caller then only fills
// global and issues the load or store.
struct DmaWorld {
  explicit DmaWorld(const DmaCase& c) {
    new TPUInfo("QY7104X");
    f = QYFunc::init(QY7104X);
    f->dl_cmodel_init(0, 0x1000000);
    ctrl = tensor_gdma_ctrl::init(QY7104X);
    node = f->dl_create_cmd_id_node();
    Graph* g = net.get_basic_graph();
    const TENSOR_TYPE_T type = c.kind == kNeuron ? QYNET_NEURON
                               : c.kind == kCoeff ? QYNET_COEFF
                                                  : QYNET_COEFF_ALIGN;
    tensor_param p = tp(type, c.dtype, {c.n, c.c, c.h, c.w});
    // Either graph names the tensor under test "t", so the code below does not depend on the kind.
    // A neuron is the output of a ReLU, a coefficient the second input of a convolution.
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
    // Here the local buffer belongs to the concat output, while id still names t. The load is
    // asked for t and has to find cat's buffer through the flag, then skip the channels of a.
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
    // The cast comes first so that the whole product is computed in 64 bits.
    const uint64_t bytes = uint64_t(c.n) * c.c * c.h * c.w * TPUInfo::get_data_byte_size(c.dtype);
    t->param.global_mem = {TPUInfo::get_gmem_start() + off, bytes, off};
    // The slice is passed on unclipped; the DMA code has to clip it to the same rows and columns
    // as the oracle.
    net.set_tensor_slice(id, c.slice[0], c.slice[1], 0, 1, c.slice[2], c.slice[3], c.slice[4],
                         c.slice[5]);
    global = f->get_global_memaddr(t->param.global_mem);
    global_bytes = bytes;
  }
  // Releases in the reverse order of the constructor: the node, then the DMA control, then the C
  // model. The pointer in global must not be used afterwards.
  ~DmaWorld() {
    f->dl_destroy_cmd_id_node(node);
    tensor_gdma_ctrl::deinit();
    f->dl_cmodel_deinit(0);
  }
  // Bytes [0, size) of every lane, lane after lane.
  std::vector<uint8_t> lanes(int size) {
    std::vector<uint8_t> out(size_t(64) * size);
    // Reads local memory from offset 0 as a byte tensor of 64 channels and width size, one channel
    // per lane, so byte b of lane l ends up at out[l * size + b], the layout of the oracle's lane
    // file.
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

// One Python run prepares the files of all cases; then each case gets its own child, which loads
// the slice and compares the lanes. Neuron cases go on to zero global memory and store the slice
// back, so bytes outside the slice must remain zero.
TEST(Qy7104xTensorDma, LoadsLieAsTheLayoutModelSaysAndStoresGiveThemBack) {
  QY_REQUIRE_NUMPY();
  const std::string dir = make_temp_dir();
  {
    std::ofstream out(dir + "/cases.txt");
    int k = 0;
    for (const DmaCase& c : kCases) {
      new TPUInfo("QY7104X");
      // The order must match the 16 names unpacked in the script. The EU count is taken from
      // TPUInfo, so the oracle checks placement for that count and not the count itself.
      out << k++ << " " << c.kind << " " << TPUInfo::get_data_byte_size(c.dtype) << " "
          << TPUInfo::get_eu_num(c.dtype) << " " << c.n << " " << c.c << " " << c.h << " " << c.w;
      for (int v : c.slice) out << " " << v;
      out << " " << c.base << " " << c.before << "\n";
    }
  }
  ASSERT_EQ(run_python(dir, kOracle), 0);
  int k = 0;
  for (const DmaCase& c : kCases) {
    // k advances in the parent, since a change made inside the child would be lost when it ends.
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
      } else {
        w.ctrl->coeff_align_load_cmdgen(&w.net, nullptr, w.node, w.id, &w.ts, 0);
      }
      const int size = static_cast<int>(want.size() / 64);
      const std::vector<uint8_t> got = w.lanes(size);
      size_t wrong = 0, first = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        // Only bytes the oracle marked are compared; alignment gaps and the lanes of a concat
        // neighbour are left out. The short-circuit makes wrong++ run for mismatches alone, so
        // first keeps the index of the earliest one, which the message splits into lane and byte.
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

}  // namespace
}  // namespace qytest
