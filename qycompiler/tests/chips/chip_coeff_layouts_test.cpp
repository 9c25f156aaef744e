// Coefficient layouts of the QY7102, QY5180 and corvid2 on hand-built
// graphs: the QY7102 centre-tap workaround and its LSTM runs, the QY5180
// channel-innermost bytes and byte planes, and the corvid2 runs of 32, lanes
// of 32 and outermost sub-kernels, against numpy models and hand tables.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "coeff_arrange_fixture.h"
#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

// Python prelude that check() passes along with each test's own body. UT maps an element size to
// an unsigned type, so float16 and int8 data are both compared bit for bit. expect() flattens want
// in its transposed order and only records a mismatch, so one run reports on all the cases.
const char* const kModels = R"PY(
import numpy as np, sys
UT = {1: np.uint8, 2: np.uint16, 4: np.uint32}
def cdiv(a, b): return -(-a // b)
failed = []
def expect(name, got, want):
    want = np.ascontiguousarray(want).reshape(-1)
    if got.shape != want.shape or not np.array_equal(got, want):
        failed.append(name); print('mismatch in', name, got.shape, want.shape)
def load(name, t): return np.fromfile(name, UT[t])
)PY";

// Base for the tests of all three chips. Each test calls use() first, builds its layers into g,
// runs arr on them, and then reads the coefficient edges back in place.
class ChipLayoutTest : public CoeffOracleTest {
 protected:
  void use(const char* name) {
    chip(name);
    arr = getCoeffArranger(name);
  }
  // Runs after each test, so the chip picked by use() does not stay selected for whatever runs
  // next.
  void TearDown() override { chip("QY7104X"); }
  void check(const std::string& body) { CoeffOracleTest::check(kModels, body); }
  // Adds one convolution whose output is y. The inputs go in the order data, weight, optional
  // bias. The 8x8 output size is fixed and not derived from the input or kernel.
  GraphNode* conv(std::vector<GraphEdge*> ins, int oc, std::function<void(conv_layer_param&)> set,
                  DATA_TYPE_T out_type = DTYPE_INT8) {
    return layer(QYNET_CONV, ins, {neuron("y", out_type, {1, oc, 8, 8})}, [&](layer_param& p) {
      conv_layer_param& cp = p.layer_param_u.conv_param;
      // Defaults come before set(), so a caller's groups or strides win. The kernel size has no
      // default here, so set() has to supply kh and kw.
      cp.groups = 1, cp.dh = cp.dw = 1, cp.stride_h = cp.stride_w = 1;
      set(cp);
    });
  }

  std::shared_ptr<CoeffArranger> arr;
};

// ---------------------------------------------------------------------------
// QY7102

TEST_F(ChipLayoutTest, Qy7102CentreTapsOfAPaddedThreeByThreeOnOnePixel) {
  use("QY7102");
  // The first row meets every condition of the rewrite. Each later row breaks exactly one of them,
  // so a failure names the condition that was dropped.
  struct Case {
    const char* what;
    int in_h, in_w, pad_h_after, kh;
    bool shared, applies;
  } cases[] = {
      {"applies", 1, 1, 1, 3, false, true},       {"2x2 input", 2, 2, 1, 3, false, false},
      {"one pad 0", 1, 1, 0, 3, false, false},    {"5x3 kernel", 1, 1, 1, 5, false, false},
      {"shared weight", 1, 1, 1, 3, true, false},
  };
  const int icpg = 3, oc = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g = std::make_unique<Graph>();
    std::vector<float> k(oc * icpg * c.kh * 3);
    // Each weight equals its own flat index, so a value found in the result tells which source
    // position it came from.
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<float>(i);
    std::vector<uint8_t> src(k.size() * 4);
    memcpy(src.data(), k.data(), src.size());
    GraphEdge* w = coeff("w", DTYPE_FP32, {icpg, oc, c.kh, 3}, src);
    auto set = [&](conv_layer_param& cp) {
      cp.kh = c.kh, cp.kw = 3;
      cp.pad_h = cp.pad_w = cp.pad_w_after = 1;
      cp.pad_h_after = c.pad_h_after;
    };
    GraphNode* node =
        conv({neuron("x", DTYPE_FP32, {1, icpg, c.in_h, c.in_w}), w}, oc, set, DTYPE_FP32);
    // The second convolution has a 1x1 input and the same padding, so it would qualify by itself.
    // Sharing w is the only thing that rules the rewrite out.
    if (c.shared) {
      layer(QYNET_CONV, {neuron("x2", DTYPE_FP32, {1, icpg, 1, 1}), w},
            {neuron("y2", DTYPE_FP32, {1, oc, 1, 1})},
            [&](layer_param& p) { set(p.layer_param_u.conv_param); });
    }
    arr->Execute(g.get());
    const conv_layer_param& cp = node->param.layer_param_u.conv_param;
    // An edge is listed as arranged only if its coefficients were really rewritten. In the other
    // cases the bytes, the kernel height and the padding must all be as they were built.
    EXPECT_EQ(arr->GetArragedEdges().count(w), c.applies ? 1u : 0u);
    if (!c.applies) {
      EXPECT_EQ(host_of(w), src);
      EXPECT_EQ(cp.kh, c.kh);
      EXPECT_EQ(cp.pad_h, 1);
      continue;
    }
    // With one pixel of input and padding 1 on every side, the 3x3 window has a single position,
    // and only its centre tap meets the pixel. A 1x1 kernel without padding therefore computes the
    // same output.
    EXPECT_EQ(cp.kh, 1);
    EXPECT_EQ(cp.kw, 1);
    EXPECT_EQ(cp.pad_h + cp.pad_h_after + cp.pad_w + cp.pad_w_after, 0);
    EXPECT_EQ(shape_of(w), (std::vector<int>{icpg, oc, 1, 1}));
    EXPECT_EQ(w->get_data_type(), DTYPE_FP32);
    // [ic_pg][oc] centre taps: kernel (o, c) starts at (o * 3 + c) * 9.
    std::vector<float> want;
    // The source runs [oc][ic_pg][3][3] and the result [ic_pg][oc], so the input channel is the
    // outer loop here. The + 4 is row 1, column 1 of a 3x3 kernel. The wanted values are 4, 31,
    // 13, 40, 22, 49.
    for (int c2 = 0; c2 < icpg; ++c2) {
      for (int o = 0; o < oc; ++o) want.push_back(static_cast<float>((o * icpg + c2) * 9 + 4));
    }
    EXPECT_EQ(w->param.host_mem.to_vector<float>(), want);
  }
}

TEST_F(ChipLayoutTest, Qy7102ArrangesLstmOnly) {
  use("QY7102");
  // LSTM: runs of 32 as on the QY7104 (units 3..7 of each gate zero).
  const int rows = 2, hd = 3;
  std::vector<float> xw(rows * 4 * hd);
  // Values start at 1, so no real weight can be mistaken for the zeros that pad a gate.
  for (size_t i = 0; i < xw.size(); ++i) xw[i] = static_cast<float>(i + 1);
  std::vector<uint8_t> xb(xw.size() * 4);
  memcpy(xb.data(), xw.data(), xb.size());
  GraphEdge* w = coeff("xw", DTYPE_FP32, {rows, 1, 1, 4 * hd}, xb);
  layer(QYNET_LSTM,
        {neuron("x", DTYPE_FP32, {7, 1, rows, 1}), neuron("cont", DTYPE_FP32, {7, 1, 1, 1}), w,
         coeff("xb", DTYPE_FP32, {1, 1, 1, 4 * hd}), coeff("hw", DTYPE_FP32, {hd, 1, 1, 4 * hd})},
        {neuron("y", DTYPE_FP32, {7, 1, hd, 1})},
        [&](layer_param& p) { p.layer_param_u.lstm_param.output_dim = hd; });
  // Layers whose coefficients stay as they are.
  const std::vector<uint8_t> cw = random_bytes(4 * 4 * 9, 1), cb = random_bytes(4 * 4, 2);
  // Convolution, fully-connected and batch-norm layers sit in the same graph as the LSTM, so a
  // single Execute() has to tell them apart by layer.
  GraphEdge* convw = coeff("cw", DTYPE_INT8, {4, 4, 3, 3}, cw);
  GraphEdge* convb = coeff("cb", DTYPE_INT32, {1, 4, 1, 1}, cb);
  conv({neuron("cx", DTYPE_INT8, {1, 4, 8, 8}), convw, convb}, 4,
       [](conv_layer_param& cp) { cp.kh = cp.kw = 3, cp.have_bias = 1; });
  GraphEdge* fcw = coeff("fw", DTYPE_INT8, {4, 2}, random_bytes(8, 3));
  layer(QYNET_FC, {neuron("fx", DTYPE_INT8, {1, 4}), fcw}, {neuron("fy", DTYPE_INT8, {1, 2})});
  GraphEdge* bn = coeff("bn", DTYPE_INT8, {1, 4, 1, 1}, random_bytes(4, 4));
  layer(QYNET_BATCHNORM,
        {neuron("bx", DTYPE_INT8, {1, 4, 2, 2}), bn, coeff("bb", DTYPE_INT16, {1, 4, 1, 1})},
        {neuron("by", DTYPE_INT8, {1, 4, 2, 2})});
  arr->Execute(g.get());
  std::set<std::string> names;
  for (GraphEdge* e : arr->GetArragedEdges()) names.insert(e->name);
  // Three LSTM coefficients are reported and none from the other layers. The cont input is a plain
  // neuron and is not in the list either.
  EXPECT_EQ(names, (std::set<std::string>{"xw", "xb", "hw"}));
  EXPECT_EQ(host_of(convw), cw);
  EXPECT_EQ(host_of(convb), cb);
  // Each of the 4 gates is widened from 3 units to 8, so a row grows from 12 values to 32.
  EXPECT_EQ(shape_of(w), (std::vector<int>{rows, 1, 1, 32}));
  const std::vector<float> got = w->param.host_mem.to_vector<float>();
  ASSERT_EQ(got.size(), size_t(rows * 32));
  for (int r = 0; r < rows; ++r) {
    for (int j = 0; j < 32; ++j) {
      // Column j splits into gate q and unit u. The source holds all rows of one unit together, so
      // the result is also a transpose. For r = 1, j = 9: q = 1, u = 1, source index (1 * 3 + 1) *
      // 2 + 1 = 9, value 10. Column 3 has u = 3, past the last unit, and must be 0.
      const int u = j % 8, q = j / 8;
      EXPECT_EQ(got[r * 32 + j], u < hd ? xw[(q * hd + u) * rows + r] : 0.f) << r << " " << j;
    }
  }
}

TEST_F(ChipLayoutTest, Qy7102LstmCoefficientsMustBeFloat) {
  use("QY7102");
  // Member pointers let one loop call each LSTM entry point directly, without relying on Execute()
  // to route an edge to it.
  for (auto op : {&CoeffArranger::LSTMXweightArr, &CoeffArranger::LSTMXbiasArr,
                  &CoeffArranger::LSTMHweightArr, &CoeffArranger::LSTMXSweightArr}) {
    g = std::make_unique<Graph>();
    GraphEdge* w = coeff("w", DTYPE_INT8, {2, 1, 1, 4});
    layer(QYNET_LSTM, {neuron("x", DTYPE_INT8, {1, 1, 2, 1}), w},
          {neuron("y", DTYPE_INT8, {1, 1, 1, 1})},
          [](layer_param& p) { p.layer_param_u.lstm_param.output_dim = 1; });
    // EXPECT_EXIT runs the call in a child process, so the exit with code 255 does not end the
    // loop. The (.|\n)* part accepts any log text between the failed condition and its
    // explanation.
    EXPECT_EXIT(((*arr).*op)(w), ::testing::ExitedWithCode(255),
                "edge->param.data_type == DTYPE_FP32\n(.|\n)*ASSERT info: data type:2 should be "
                "DTYPE_FP32:0");
  }
}

// ---------------------------------------------------------------------------
// QY5180

TEST_F(ChipLayoutTest, Qy5180ConvolutionBytesAndPlanes) {
  use("QY5180");
  // ic_pg 3, oc 2, 1x2 kernel: a..l.
  std::vector<uint8_t> k;
  // In source order, output 0 owns a..f as the channel pairs ab, cd, ef, and output 1 owns g..l.
  // With the channel innermost, output 0 gives its three channels at column 0, ace, and then at
  // column 1, bdf.
  for (char ch = 'a'; ch <= 'l'; ++ch) k.push_back(static_cast<uint8_t>(ch));
  GraphEdge* w = coeff("w", DTYPE_INT8, {3, 2, 1, 2}, k);
  const std::vector<uint8_t> bias{0x34, 0x12, 0xfe, 0xff};  // 0x1234, -2
  GraphEdge* b = coeff("b", DTYPE_INT16, {1, 2, 1, 1}, bias);
  conv({neuron("x", DTYPE_INT8, {1, 3, 8, 8}), w, b}, 2,
       [](conv_layer_param& cp) { cp.kh = 1, cp.kw = 2, cp.have_bias = 1; });
  arr->Execute(g.get());
  const std::vector<uint8_t> bytes = host_of(w);
  const std::string got(bytes.begin(), bytes.end());
  EXPECT_EQ(got, "acebdfgikhjl");
  EXPECT_EQ(w->param.host_mem.data_type(), DTYPE_INT8);
  // The shape stays the same although the bytes move, so it cannot be used to tell whether a
  // weight has been arranged.
  EXPECT_EQ(shape_of(w), (std::vector<int>{3, 2, 1, 2}));
  // The low bytes of all channels come first, then the high bytes: 34 12 | fe ff becomes 34 fe |
  // 12 ff.
  EXPECT_EQ(host_of(b), (std::vector<uint8_t>{0x34, 0xfe, 0x12, 0xff}));
  EXPECT_EQ(b->get_data_type(), DTYPE_INT16);
  EXPECT_EQ(arr->GetArragedEdges().size(), 2u);

  // Depthwise: weight and bias stay.
  g = std::make_unique<Graph>();
  const auto dws = random_bytes(8 * 9, 5), dbs = random_bytes(16, 6);
  GraphEdge* dw = coeff("w", DTYPE_INT8, {1, 8, 3, 3}, dws);
  GraphEdge* db = coeff("b", DTYPE_INT16, {1, 8, 1, 1}, dbs);
  conv({neuron("x", DTYPE_INT8, {1, 8, 8, 8}), dw, db}, 8,
       [](conv_layer_param& cp) { cp.groups = 8, cp.kh = cp.kw = 3, cp.have_bias = 1; });
  arr->Execute(g.get());
  EXPECT_EQ(host_of(dw), dws);
  EXPECT_EQ(host_of(db), dbs);
  // The same arranger reported two edges after the first graph, so an empty list here also shows
  // that Execute() starts its list afresh.
  EXPECT_TRUE(arr->GetArragedEdges().empty());
}

TEST_F(ChipLayoutTest, Qy5180FullyConnectedAsAWholeInputConvolution) {
  QY_REQUIRE_NUMPY();
  use("QY5180");
  struct Case {
    std::vector<int> in;
    int outs;
    DATA_TYPE_T w_type, b_type;
  } cases[] = {{{1, 256, 1, 1}, 10, DTYPE_INT8, DTYPE_INT16},
               {{1, 5, 3, 2}, 4, DTYPE_UINT8, DTYPE_UINT16},
               {{1, 3, 2, 2}, 3, DTYPE_INT8, DTYPE_INT32}};
  std::ostringstream py;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    g = std::make_unique<Graph>();
    // A fully-connected weight sees the input flattened, with k = a * h * wd values per output.
    // The second case gives 5 * 3 * 2 = 30.
    const int a = c.in[1], h = c.in[2], wd = c.in[3], k = a * h * wd;
    const auto ws = random_bytes(int64_t(k) * c.outs, 20 + n);
    const int bt = get_type_len(c.b_type);
    const auto bs = random_bytes(int64_t(c.outs) * bt, 30 + n);
    GraphEdge* w = tensor("w", QYNET_COEFF_FC, c.w_type, {k, c.outs}, ws);
    GraphEdge* b = tensor("b", QYNET_COEFF_FC, c.b_type, {c.outs}, bs);
    layer(QYNET_FC, {neuron("x", DTYPE_INT8, c.in), w, b}, {neuron("y", DTYPE_INT8, {1, c.outs})});
    arr->Execute(g.get());
    // The 2-D weight and 1-D bias come back as 4-D convolution coefficients whose kernel covers
    // the whole h x wd input. Their tensor type changes from QYNET_COEFF_FC to QYNET_COEFF as
    // well.
    EXPECT_EQ(shape_of(w), (std::vector<int>{a, c.outs, h, wd}));
    EXPECT_EQ(w->get_type(), QYNET_COEFF);
    EXPECT_EQ(b->get_type(), QYNET_COEFF);
    EXPECT_EQ(shape_of(b), (std::vector<int>{1, c.outs, 1, 1}));
    // The recorded element count of the bias type, planes first.
    EXPECT_EQ(host_of(b).size(), size_t(c.outs * bt));
    // File names carry the case number, so files from different cases do not overwrite each other
    // and a single Python run after the loop can check them all.
    save("w" + std::to_string(n), ws);
    save("d" + std::to_string(n), host_of(w));
    save("b" + std::to_string(n), bs);
    save("p" + std::to_string(n), host_of(b));
    // The weight model puts the input channel innermost: in the second case, channel 2 at position
    // 3 moves from 2 * 6 + 3 = 15 to 3 * 5 + 2 = 17. The bias model splits the first 2 * outs
    // bytes into two planes and leaves the rest 0. For the 32-bit case with 3 outputs, that is 6
    // bytes of planes followed by 6 zeros.
    py << "W = load('w" << n << "', 1).reshape(" << c.outs << ", " << a << ", " << h * wd << ")\n"
       << "expect('fc weight " << n << "', load('d" << n << "', 1), W.transpose(0, 2, 1))\n"
       << "B = load('b" << n << "', 1)[:" << 2 * c.outs << "].reshape(" << c.outs << ", 2)\n"
       << "P = np.zeros(" << c.outs * bt << ", np.uint8); P[:" << c.outs << "] = B[:, 0]; P["
       << c.outs << ":" << 2 * c.outs << "] = B[:, 1]\n"
       << "expect('fc bias " << n << "', load('p" << n << "', 1), P)\n";
    ++n;
  }
  check(py.str());
}

// ---------------------------------------------------------------------------
// Corvid2

TEST_F(ChipLayoutTest, Corvid2LanesOfThirtyTwo) {
  use("Corvid2");
  // An unmerged 8-bit scale weight of 48 channels and a bias of 33.
  std::vector<uint8_t> s(48), bb(33 * 2);
  for (int i = 0; i < 48; ++i) s[i] = static_cast<uint8_t>(i + 1);
  // Only the low byte of each 16-bit element is set, so bias i reads back as the number i + 1.
  for (int i = 0; i < 33; ++i) bb[2 * i] = static_cast<uint8_t>(i + 1);
  GraphEdge* sw = coeff("s", DTYPE_INT8, {1, 48, 1, 1}, s);
  layer(QYNET_SCALE, {neuron("x", DTYPE_INT8, {1, 48, 4, 4}), sw},
        {neuron("y", DTYPE_INT8, {1, 48, 4, 4})});
  GraphEdge* sb = coeff("b", DTYPE_INT16, {1, 33, 1, 1}, bb);
  layer(QYNET_SCALE,
        {neuron("x2", DTYPE_INT8, {1, 33, 4, 4}), coeff("s2", DTYPE_INT8, {1, 33, 1, 2}), sb},
        {neuron("y2", DTYPE_INT8, {1, 33, 4, 4})});
  arr->Execute(g.get());
  EXPECT_EQ(shape_of(sw), (std::vector<int>{1, 32, 1, 2}));
  EXPECT_EQ(sw->param.broadcast_channel_flag, 1);
  const std::vector<uint8_t> got = host_of(sw);
  // Channel c goes to lane c % 32, slot c / 32. Lane 5 holds channels 5 and 37, with values 6 and
  // 38. Channels end at 47, so lanes 16 and up have nothing for their second slot and are filled
  // with 0.
  for (int lane = 0; lane < 32; ++lane) {
    EXPECT_EQ(got[lane * 2], lane + 1);
    EXPECT_EQ(got[lane * 2 + 1], lane < 16 ? lane + 33 : 0);
  }
  EXPECT_EQ(shape_of(sb), (std::vector<int>{1, 32, 1, 2}));
  // Reading whole 16-bit values shows that the two bytes of a bias stay together here, unlike the
  // byte planes of the QY5180. Of 33 channels, only channel 32 wraps, into the second slot of lane
  // 0.
  const std::vector<int16_t> b16 = sb->param.host_mem.to_vector<int16_t>();
  EXPECT_EQ(b16[0], 1);
  EXPECT_EQ(b16[1], 33);
  for (int lane = 1; lane < 32; ++lane) {
    EXPECT_EQ(b16[lane * 2], lane + 1);
    EXPECT_EQ(b16[lane * 2 + 1], 0);
  }
}

TEST_F(ChipLayoutTest, Corvid2RunsAndSubKernels) {
  QY_REQUIRE_NUMPY();
  use("Corvid2");
  struct Case {
    DATA_TYPE_T type;
    int ic, oc, kh, kw, sh, sw;  // ic: per group
    int groups = 1;
  } cases[] = {
      {DTYPE_INT8, 40, 3, 3, 3, 1, 1},  // two runs of 32
      {DTYPE_FP16, 33, 2, 2, 3, 1, 1},
      {DTYPE_INT8, 35, 3, 20, 6, 20, 16},  // sub-kernels 10 x 6, outermost
      {DTYPE_FP16, 5, 2, 4, 20, 2, 16},
      // 16-bit groups of 4: each group's run starts at its channel 0 (the
      // QY7104X puts eight such groups side by side in one run)
      {DTYPE_FP16, 4, 32, 3, 3, 1, 1, 8},
  };
  std::ostringstream py;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    g = std::make_unique<Graph>();
    const int t = get_type_len(c.type);
    const auto src = random_bytes(int64_t(c.oc) * c.ic * c.kh * c.kw * t, 40 + n);
    GraphEdge* w = coeff("w", c.type, {c.ic, c.oc, c.kh, c.kw}, src);
    conv({neuron("x", c.type, {1, c.ic * c.groups, 40, 40}), w}, c.oc, [&](conv_layer_param& cp) {
      cp.kh = c.kh, cp.kw = c.kw, cp.stride_h = c.sh, cp.stride_w = c.sw;
      cp.groups = c.groups;
    });
    // ConvWeightArr() is called on the edge directly, but the convolution has to be in the graph
    // first: the strides that decide the order exist only in its parameters.
    EXPECT_TRUE(arr->ConvWeightArr(w));
    const int nb = (c.ic + 31) / 32;
    // The shape is the same with or without sub-kernels. Only the numpy comparison below can tell
    // the two orders apart.
    EXPECT_EQ(shape_of(w), (std::vector<int>{1, c.oc, nb, c.kh * c.kw * 32}));
    save("s" + std::to_string(n), src);
    save("d" + std::to_string(n), host_of(w));
    // sub() gives 1 for strides up to 15, otherwise the largest divisor of the kernel size from 15
    // down to 2, or 1 if there is none. One long stride is enough to move the sub-kernels
    // outermost. For kernel 4x20 with strides 2 and 16, a = 1 and b = 10, so the weight becomes 4
    // * 2 = 8 pieces of 1x10, each holding all outputs.
    py << "oc, ic, kh, kw, sh, sw, NB = " << c.oc << ", " << c.ic << ", " << c.kh << ", " << c.kw
       << ", " << c.sh << ", " << c.sw << ", " << nb << "\n"
       << "def sub(k, s): return 1 if s <= 15 else next((d for d in range(15, 1, -1) if k % d == "
          "0), 1)\n"
       << "a, b = sub(kh, sh), sub(kw, sw)\n"
       << "W = load('s" << n << "', " << t << ").reshape(oc, ic, kh, kw)\n"
       << "P = np.zeros((oc, NB * 32, kh, kw), W.dtype); P[:, :ic] = W\n"
       << "V = P.reshape(oc, NB, 32, kh // a, a, kw // b, b)\n"
       << "want = V.transpose(3, 5, 0, 1, 4, 6, 2) if (sh > 15 or sw > 15) else "
          "V.transpose(0, 1, 3, 4, 5, 6, 2)\n"
       << "expect('conv " << n << "', load('d" << n << "', " << t << "), want)\n";
    ++n;
  }
  check(py.str());
}

// The QY7104X and corvid2 arrangers put as many 16-bit groups side by side
// in one channel run as the chip says one command computes: the group each
// run starts again at channel 0 tells the arranger's count.
TEST_F(ChipLayoutTest, SixteenBitGroupsSharingARunAreThoseTheChipComputesTogether) {
  struct Case {
    int groups, ic_pg, oc_pg, k, s;
  } cases[] = {
      {32, 4, 4, 3, 1}, {8, 8, 4, 3, 1}, {4, 3, 3, 3, 1}, {8, 4, 4, 3, 2}, {16, 2, 1, 1, 1},
  };
  bool some_packed = false;
  for (const char* name : {"QY7104X", "Corvid2"}) {
    use(name);
    const TPUInfo info(name);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " groups=" + std::to_string(c.groups) +
                   " ic_pg=" + std::to_string(c.ic_pg) + " stride=" + std::to_string(c.s));
      g = std::make_unique<Graph>();
      const int oc = c.groups * c.oc_pg;
      // Every weight 1.0 in half precision, so each row's first value shows
      // where its group's channels start.
      std::vector<uint8_t> src(size_t(oc) * c.ic_pg * c.k * c.k * 2);
      // The bytes are little-endian, so setting the odd ones to 0x3c makes every element 0x3c00.
      // Any zero in the result is then padding or the place of another group.
      for (size_t i = 0; i < src.size(); i += 2) src[i + 1] = 0x3c;
      GraphEdge* w = coeff("w", DTYPE_FP16, {c.ic_pg, oc, c.k, c.k}, src);
      conv({neuron("x", DTYPE_FP16, {1, c.ic_pg * c.groups, 40, 40}), w}, oc,
           [&](conv_layer_param& cp) {
             cp.kh = cp.kw = c.k, cp.stride_h = cp.stride_w = c.s;
             cp.groups = c.groups;
           });
      ASSERT_TRUE(arr->ConvWeightArr(w));
      const std::vector<int> shape = shape_of(w);
      ASSERT_EQ(shape.size(), 4u);
      const std::vector<uint16_t> got = w->param.host_mem.to_vector<uint16_t>();
      // One row is everything stored for a single output channel, so group grp starts at row grp *
      // oc_pg.
      const size_t row = size_t(shape[2]) * shape[3];
      ASSERT_EQ(got.size(), row * oc);
      // Stands if no later group starts at channel 0, which means that all the groups share one
      // run.
      int packs = c.groups;
      for (int grp = 1; grp < c.groups; ++grp) {
        size_t first = 0;
        while (first < row && got[grp * c.oc_pg * row + first] == 0) ++first;
        // A group placed behind others in a run has zeros before its first weight. The first group
        // after group 0 without them opens a new run, and its index is the number of groups per
        // run. If group 1 already starts at 0, nothing is packed and the count is 1.
        if (first == 0) {
          packs = grp;
          break;
        }
      }
      const int want =
          info.conv16_groups_per_command(2, c.groups, c.ic_pg, c.oc_pg, c.k, c.k, c.s, c.s, 1, 1);
      EXPECT_EQ(packs, want);
      // The comparison above would also hold if both sides were 1 everywhere, so the test asks for
      // at least one case with real packing.
      some_packed = some_packed || want > 1;
    }
  }
  EXPECT_TRUE(some_packed) << "no case packs groups: the table shows nothing";
}

TEST_F(ChipLayoutTest, Corvid2DeconvolutionThreeDAndRefold) {
  use("Corvid2");
  // An 8-bit deconvolution with ic_pg 3: per kernel position 3 values,
  // then 29 zeros.
  const auto src = random_bytes(4 * 3 * 2 * 2, 7);
  GraphEdge* w = coeff("w", DTYPE_INT8, {3, 4, 2, 2}, src);
  layer(QYNET_DECONV, {neuron("x", DTYPE_INT8, {1, 3, 4, 4}), w},
        {neuron("y", DTYPE_INT8, {1, 4, 8, 8})}, [](layer_param& p) {
          p.layer_param_u.deconv_param.groups = 1;
          p.layer_param_u.deconv_param.kh = p.layer_param_u.deconv_param.kw = 2;
        });
  EXPECT_TRUE(arr->DeconvWeightArr(w));
  EXPECT_EQ(shape_of(w), (std::vector<int>{1, 4, 1, 4 * 32}));
  const std::vector<uint8_t> got = host_of(w);
  for (int o = 0; o < 4; ++o) {
    for (int p = 0; p < 4; ++p) {
      for (int l = 0; l < 32; ++l) {
        // The source is [o][channel][position], the result [o][position][lane]. For o = 1, p = 2,
        // l = 1, result byte (4 + 2) * 32 + 1 = 193 comes from source byte (3 + 1) * 4 + 2 = 18.
        EXPECT_EQ(got[(o * 4 + p) * 32 + l], l < 3 ? src[(o * 3 + l) * 4 + p] : 0);
      }
    }
  }
  // 3-D weights of every 1- and 2-byte type take runs of 32.
  for (DATA_TYPE_T type : {DTYPE_INT8, DTYPE_UINT8, DTYPE_FP16, DTYPE_BFP16}) {
    g = std::make_unique<Graph>();
    // 80 input channels in 2 groups give 40 per group, hence 2 runs of 32. The 3x4 plane folds
    // into 12, and kt keeps its own dimension. Only the shape is checked for these types.
    GraphEdge* w3 = coeff("w", type, {40, 6, 2, 3, 4});
    layer(QYNET_CONV3D, {neuron("x", type, {1, 80, 4, 8, 8}), w3},
          {neuron("y", type, {1, 6, 4, 8, 8})}, [](layer_param& p) {
            auto& r = p.layer_param_u.conv3d_param;
            r.groups = 2, r.kt = 2, r.kh = 3, r.kw = 4;
          });
    arr->Execute(g.get());
    EXPECT_EQ(shape_of(w3), (std::vector<int>{2, 6, 2, 12, 32}));
  }
  // A merged requantised row above 65535 is cut into 32 pieces.
  g = std::make_unique<Graph>();
  const int ic = 600, oc = 32, k = 11;
  GraphNode* node =
      conv({neuron("x", DTYPE_INT8, {1, ic, 32, 32}), coeff("w", DTYPE_INT8, {ic, oc, k, k}),
            tensor("rq", QYNET_COEFF_ALIGN, DTYPE_INT32, {1, oc, 1, 3})},
           oc, [](conv_layer_param& cp) { cp.kh = cp.kw = 11, cp.requant_merged = 1; });
  arr->Execute(g.get());
  // The node was built with three inputs. Merging joins the weight and the requantisation words
  // into one edge, which is then input 1.
  ASSERT_EQ(node->ins.size(), 2u);
  const std::vector<int> s = shape_of(node->ins[1]);
  EXPECT_EQ(s[2], 32);
  // rq 3 words (12 bytes) aligned to 16 bytes, then 19 runs x 121 x 32.
  const int row = 16 + 19 * 121 * 32;
  // 600 channels need 19 runs, so a row is 16 + 73568 = 73584 bytes, and a 32nd of it rounds up to
  // 2300. The pieces together hold 73600 bytes, 16 more than the row.
  EXPECT_EQ(s[3], (row + 31) / 32);
}

}  // namespace
}  // namespace qytest
