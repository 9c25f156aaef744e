// QY7104 coefficient layouts on hand-built graphs against numpy models of
// the layouts (weights, merged records, Winograd lanes, deconvolution,
// LSTM runs, 2N/4N operands), the FC zero-point fold and bias width
// against a numpy int64 model, PyTorch LSTM weights in a numpy cell
// against torch.nn.LSTM, hand tables of the small conversions, and the
// fatal paths.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coeff_arrange/coeff_weight_transform.h"
#include "coeff_arrange_fixture.h"
#include "test_util.h"

namespace qytest {
namespace {

// Python prelude that check() puts before each test's script. Arrays are read as unsigned integers
// of the element's size, so random float bytes compare bit by bit and a NaN pattern can't spoil a
// match. expect() notes a mismatch in `failed` and goes on, so one run reports all differing
// cases. sub() returns 1 up to stride 15, above that the largest divisor of the kernel size from
// 15 down to 2: sub(12, 16) is 12, sub(17, 16) is 1. lanes_of() puts channel 65 of 70 at lane 1,
// position 1, with 128 slots and the unused 58 zero.
const char* const kModels = R"PY(
import numpy as np, sys
UT = {1: np.uint8, 2: np.uint16, 4: np.uint32}
L = 64
def cdiv(a, b): return -(-a // b)
def rup(a, m): return cdiv(a, m) * m
def sub(k, s):
    if s <= 15: return 1
    return next((d for d in range(15, 1, -1) if k % d == 0), 1)
def conv(W, t, sh, sw):
    # W: [oc][N][kh][kw] -> [oc][kh*kw][N'] (then sub-kernels for FP32)
    oc, N, kh, kw = W.shape
    NP = rup(N, 4 if t == 1 else 2)
    D = np.zeros((oc, kh * kw, NP), W.dtype); D[:, :, :N] = W.reshape(oc, N, -1).transpose(0, 2, 1)
    if t == 4 and (sh > 15 or sw > 15):
        a, b = sub(kh, sh), sub(kw, sw)
        D = D.reshape(oc, kh // a, a, kw // b, b, NP).transpose(1, 3, 0, 2, 4, 5)
    return D
def lanes_of(A, ocpg):
    # A: [g][ocpg][...] -> [g][Lu][P][...], channel j + m*Lu at lane j, position m
    g = A.shape[0]; Lu, P = min(ocpg, L), cdiv(ocpg, L)
    Z = np.zeros((g, P * Lu) + A.shape[2:], A.dtype); Z[:, :ocpg] = A
    return Z.reshape((g, P, Lu) + A.shape[2:]).swapaxes(1, 2)
def wino_w(S, ic, oc, g):
    icpg, ocpg = ic // g, oc // g
    I4 = cdiv(icpg, 4)
    T = np.zeros((g, ocpg, I4 * 4, 16), S.dtype); T[:, :, :icpg] = S.reshape(g, ocpg, icpg, 16)
    T = T.reshape(g, ocpg, I4, 4, 16).transpose(0, 1, 2, 4, 3).reshape(g, ocpg, I4, 64)
    return lanes_of(T, ocpg).transpose(0, 1, 3, 2, 4)   # [g][Lu][I4][P][64]
def wino_b(B, oc, g):
    ocpg = oc // g
    return lanes_of(B.reshape(g, ocpg), ocpg)
failed = []
def expect(name, got, want):
    want = np.ascontiguousarray(want).reshape(-1)
    if got.shape != want.shape or not np.array_equal(got, want):
        failed.append(name); print('mismatch in', name, got.shape, want.shape)
def load(name, t): return np.fromfile(name, UT[t])
)PY";

// Fixture shared by all tests here. Tests build a graph in `g`, run the arranger `arr` on it, dump
// source and result bytes to numbered files, and have one Python script rebuild the expected
// layout from the source bytes.
class Qy7104LayoutTest : public CoeffOracleTest {
 protected:
  // The base setup runs first, then the chip is selected before its arranger is fetched by the
  // same name.
  void SetUp() override {
    CoeffOracleTest::SetUp();
    chip("QY7104");
    arr = getCoeffArranger("QY7104");
  }
  // Ends each test with the other chip selected, so the selection made in SetUp does not carry
  // over into whatever runs next.
  void TearDown() override { chip("QY7104X"); }
  // Hides the base check() so that every script body can use np, conv, wino_w, expect, load and
  // the rest of kModels without defining them.
  void check(const std::string& body) { CoeffOracleTest::check(kModels, body); }
  static std::string list(const std::vector<int>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
  }
  // Adds a convolution with a fixed 8x8 output of `oc` channels. Kernel size, bias flag and the
  // special modes are left to the `set` callback.
  GraphNode* conv(std::vector<GraphEdge*> ins, DATA_TYPE_T out_type, int oc,
                  std::function<void(conv_layer_param&)> set) {
    return layer(QYNET_CONV, ins, {neuron("y", out_type, {1, oc, 8, 8})}, [&](layer_param& p) {
      conv_layer_param& cp = p.layer_param_u.conv_param;
      // Defaults are written before `set` runs, so a case may override them; written after it,
      // they would wipe out the case's groups and strides.
      cp.groups = 1, cp.dh = cp.dw = 1, cp.stride_h = cp.stride_w = 1;
      set(cp);
    });
  }

  // Stays the same object while a test replaces `g` case after case, so it must not lean on edges
  // of an earlier graph.
  std::shared_ptr<CoeffArranger> arr;
};

// One weight layout case. `arranged` false means that ConvWeightArr must return false and leave
// the bytes as they were.
struct WeightCase {
  DATA_TYPE_T w_type, out_type;
  int ic, oc, groups, kh, kw, sh, sw, use_3ic;
  bool arranged;
};

// Calls ConvWeightArr directly instead of Execute, so only the weight layout is under test and no
// bias merge takes part.
TEST_F(Qy7104LayoutTest, ConvolutionWeights) {
  QY_REQUIRE_NUMPY();
  // The strides above 15 occur only with FP32, the one type for which the model cuts the kernel
  // into sub-kernels. The three depthwise rows differ only in output type: the weight stays put
  // for an 8-bit output and is arranged for a 16-bit one.
  const WeightCase cases[] = {
      {DTYPE_INT8, DTYPE_INT8, 3, 2, 1, 3, 3, 1, 1, 0, true},
      {DTYPE_UINT8, DTYPE_INT8, 9, 5, 1, 1, 2, 1, 1, 0, true},
      {DTYPE_INT8, DTYPE_INT8, 3, 64, 1, 7, 7, 2, 2, 1, true},  // 3IC: 21 -> 24 channels
      {DTYPE_FP32, DTYPE_FP32, 3, 4, 1, 3, 3, 1, 1, 0, true},
      {DTYPE_FP32, DTYPE_FP32, 5, 3, 1, 12, 4, 16, 1, 0, true},   // sub_h 12
      {DTYPE_FP32, DTYPE_FP32, 2, 3, 1, 17, 6, 16, 20, 0, true},  // sub_h 1, sub_w 6
      {DTYPE_FP16, DTYPE_FP16, 4, 3, 1, 2, 2, 1, 1, 0, true},
      {DTYPE_INT16, DTYPE_INT16, 6, 4, 2, 3, 1, 1, 1, 0, true},
      {DTYPE_INT8, DTYPE_INT8, 8, 8, 8, 3, 3, 1, 1, 0, false},  // depthwise, 8-bit out
      {DTYPE_INT8, DTYPE_INT16, 8, 8, 8, 3, 3, 1, 1, 0, true},  // depthwise, 16-bit out
      {DTYPE_INT8, DTYPE_UINT16, 8, 8, 8, 3, 3, 1, 1, 0, true},
  };
  // Collects the comparisons of all cases, so Python starts once at the end. The files therefore
  // need the case number in their names.
  std::ostringstream py;
  int k = 0;
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(k);
    // Frees the edges of the previous case; pointers such as `w` are valid only within one pass of
    // the loop.
    g = std::make_unique<Graph>();
    const int t = get_type_len(c.w_type), icpg = c.ic / c.groups;
    const auto src = random_bytes(int64_t(c.oc) * icpg * c.kh * c.kw * t, 10 + k);
    // The edge shape names input channels per group first, while the bytes run output channel
    // first, as the model's reshape to (oc, n, kh, kw) reads them.
    GraphEdge* w = coeff("w", c.w_type, {icpg, c.oc, c.kh, c.kw}, src);
    conv({neuron("x", c.w_type, {1, c.ic, 40, 40}), w}, c.out_type, c.oc,
         [&](conv_layer_param& cp) {
           cp.groups = c.groups, cp.kh = c.kh, cp.kw = c.kw, cp.stride_h = c.sh;
           cp.stride_w = c.sw, cp.use_3ic_optimize = c.use_3ic;
         });
    EXPECT_EQ(arr->ConvWeightArr(w), c.arranged);
    if (!c.arranged) {
      EXPECT_EQ(host_of(w), src);
      // Counted here as well because `continue` skips the increment at the end of the loop; the
      // number selects both seed and file names.
      ++k;
      continue;
    }
    // With the 3IC option each pair of input channel and kernel row counts as a channel of its
    // own. For 3 channels and a 7x7 kernel that gives 21, and row 3 of channel 2 becomes channel 2
    // * 7 + 3 = 17.
    const int n = c.use_3ic ? icpg * c.kh : icpg;
    // Rounds the channel count up to a multiple of 4 for one-byte types and of 2 for wider ones:
    // 21 INT8 channels become (21 + 3) / 4 * 4 = 24, and 5 FP32 channels become (5 + 1) / 2 * 2 =
    // 6.
    const int np = (n + (t == 1 ? 3 : 1)) / (t == 1 ? 4 : 2) * (t == 1 ? 4 : 2);
    // The shape shows the padded channel count but not the order of the bytes: a kernel split into
    // sub-kernels has the same shape as an unsplit one. Only the numpy comparison below tells them
    // apart.
    EXPECT_EQ(shape_of(w), (std::vector<int>{np, c.oc, c.use_3ic ? 1 : c.kh, c.kw}));
    EXPECT_EQ(w->get_data_type(), c.w_type);
    save("s" + std::to_string(k), src);
    save("d" + std::to_string(k), host_of(w));
    // The kernel rows are already counted in `n` under 3IC, so the height must drop to 1 or the
    // reshape would ask for seven times the data.
    const int kh = c.use_3ic ? 1 : c.kh;
    py << "W = load('s" << k << "', " << t << ").reshape(" << c.oc << ", " << n << ", " << kh
       << ", " << c.kw << ")\n"
       << "expect('case " << k << "', load('d" << k << "', " << t << "), conv(W, " << t << ", "
       << c.sh << ", " << c.sw << "))\n";
    ++k;
  }
  check(py.str());
}

// Covers the bias on its own first, then the bias packed behind the weights by Execute.
TEST_F(Qy7104LayoutTest, BiasSaturationAndMergedRecords) {
  QY_REQUIRE_NUMPY();
  // Saturation of a lone INT32 bias; an INT16 bias stays.
  const int32_t vals[] = {40000, -40000, 32767, -32768, 5};
  std::vector<uint8_t> bsrc(sizeof(vals));
  memcpy(bsrc.data(), vals, sizeof(vals));
  GraphEdge* b = coeff("b", DTYPE_INT32, {1, 5, 1, 1}, bsrc);
  GraphEdge* b16 = coeff("b16", DTYPE_INT16, {1, 5, 1, 1});
  // Makes `b` the third input of a convolution, the place where a bias belongs. `b16` is not
  // connected to this layer.
  conv({neuron("x", DTYPE_INT8, {1, 4, 8, 8}), coeff("w", DTYPE_INT8, {4, 5, 1, 1}), b}, DTYPE_INT8,
       5, [](conv_layer_param& cp) { cp.kh = cp.kw = 1; });
  EXPECT_TRUE(arr->ConvBiasArr(b));
  EXPECT_EQ(b->get_data_type(), DTYPE_INT16);
  // Values outside the 16-bit range are clamped and not wrapped: 40000 becomes 32767, where
  // keeping the low 16 bits would have given -25536.
  EXPECT_EQ(b->param.host_mem.to_vector<int16_t>(),
            (std::vector<int16_t>{32767, -32768, 32767, -32768, 5}));
  // An INT16 bias already has the target width, so false here means nothing to do and is no error.
  EXPECT_FALSE(arr->ConvBiasArr(b16));

  // Merged weight and bias through Execute: one record per output channel.
  struct Case {
    DATA_TYPE_T w_type, b_type;
    int ic, oc, k, use_3ic;
    // Expected bias_sign after the merge: 1 for the INT32 and INT16 biases, 0 for UINT16. The
    // record holds just 16 raw bits, so the sign has to be kept in the layer.
    int sign;
  } cases[] = {{DTYPE_INT8, DTYPE_INT32, 5, 5, 3, 0, 1},
               {DTYPE_UINT8, DTYPE_UINT16, 6, 3, 2, 0, 0},
               {DTYPE_INT8, DTYPE_INT16, 3, 4, 3, 1, 1}};
  std::ostringstream py;
  int n = 0;
  for (const Case& c : cases) {
    g = std::make_unique<Graph>();
    const auto ws = random_bytes(int64_t(c.oc) * c.ic * c.k * c.k, 50 + n);
    const auto bs = random_bytes(int64_t(c.oc) * get_type_len(c.b_type), 60 + n);
    GraphNode* node = conv(
        {neuron("x", DTYPE_INT8, {1, c.ic, 8, 8}), coeff("w", c.w_type, {c.ic, c.oc, c.k, c.k}, ws),
         coeff("b", c.b_type, {1, c.oc, 1, 1}, bs)},
        DTYPE_INT8, c.oc, [&](conv_layer_param& cp) {
          cp.kh = cp.kw = c.k, cp.have_bias = 1;
          cp.use_3ic_optimize = c.use_3ic;
        });
    arr->Execute(g.get());
    // An assertion that stops the test, since the record checks below make sense only once the
    // bias is gone from the inputs and the weight edge holds both.
    ASSERT_EQ(node->ins.size(), 2u);
    GraphEdge* w = node->ins[1];
    const conv_layer_param& cp = node->param.layer_param_u.conv_param;
    EXPECT_EQ(cp.merge_weight_bias, 1);
    EXPECT_EQ(cp.bias_sign, c.sign);
    // Under 3IC the rows move into the channel count and only the width remains as the spatial
    // size: 3 channels with a 3x3 kernel give nn = 9 and hw = 3.
    const int nn = c.use_3ic ? c.ic * c.k : c.ic, hw = c.use_3ic ? c.k : c.k * c.k;
    // Bytes per output channel: padded weights plus a 4-byte tail. The first case has 5 channels
    // padded to 8, times 9 positions, plus 4 = 76; the 3IC case has 12 * 3 + 4 = 40.
    const int rec = (nn + 3) / 4 * 4 * hw + 4;
    EXPECT_EQ(shape_of(w), (std::vector<int>{1, c.oc, rec, 1}));
    save("w" + std::to_string(n), ws);
    save("b" + std::to_string(n), bs);
    save("m" + std::to_string(n), host_of(w));
    // Builds the expected records: weights, then the two bias bytes, then two zero bytes that
    // complete the tail. A UINT16 bias is read as int16 on purpose: the clip then changes nothing
    // and its bit pattern reaches the record as it is.
    py << "W = load('w" << n << "', 1).reshape(" << c.oc << ", " << nn << ", 1, " << hw << ")\n"
       << "B = np.fromfile('b" << n << "', " << (c.b_type == DTYPE_INT32 ? "np.int32" : "np.int16")
       << ")\n"
       << "B16 = np.clip(B, -32768, 32767).astype(np.int16).view(np.uint8).reshape(-1, 2)\n"
       << "R = np.zeros((" << c.oc << ", " << rec << "), np.uint8)\n"
       << "R[:, :" << rec - 4 << "] = conv(W, 1, 1, 1).reshape(" << c.oc << ", -1)\n"
       << "R[:, " << rec - 4 << ":" << rec - 2 << "] = B16\n"
       << "expect('merge " << n << "', load('m" << n << "', 1), R)\n";
    ++n;
  }
  check(py.str());
}

// Checks the lane layout of Winograd weights and biases, both merged into one edge and kept as
// two.
TEST_F(Qy7104LayoutTest, WinogradCoefficients) {
  QY_REQUIRE_NUMPY();
  // (ic, oc, groups, merge): groups are laid out one after another.
  const int cases[][4] = {{5, 3, 1, 0},   {8, 70, 1, 0},  {4, 130, 1, 1},
                          {6, 140, 2, 0}, {6, 140, 2, 1}, {12, 9, 3, 1}};
  std::ostringstream py;
  int n = 0;
  // The channel counts per group are chosen around 64 lanes: 3 fit in one position, 70 need two
  // and 130 need three. With two groups, 140 channels are two separate runs of 70, not one run of
  // 140.
  for (const auto& c : cases) {
    g = std::make_unique<Graph>();
    const int ic = c[0], oc = c[1], gr = c[2], icpg = ic / gr, ocpg = oc / gr;
    const bool merge = c[3] != 0;
    // Sixteen bytes per channel pair, because the source already holds 4x4 tiles, although the
    // layer below still states a 3x3 kernel.
    const auto ws = random_bytes(int64_t(oc) * icpg * 16, 70 + n);
    const auto bs = random_bytes(int64_t(oc) * 2, 80 + n);
    GraphNode* node =
        conv({neuron("x", DTYPE_INT8, {1, ic, 8, 8}), coeff("w", DTYPE_INT8, {icpg, oc, 4, 4}, ws),
              coeff("b", DTYPE_INT16, {1, oc, 1, 1}, bs)},
             DTYPE_INT8, oc, [&](conv_layer_param& cp) {
               cp.groups = gr, cp.kh = cp.kw = 3, cp.use_winograd = 2;
               cp.have_bias = 1;
             });
    // Both pointers are taken before Execute. `w` stays in use after a merge, as the merged data
    // lands in this same edge, while `b` is then no longer an input and is not touched again.
    GraphEdge* w = node->ins[1];
    GraphEdge* b = node->ins[2];
    // Enters the same node a second time, which is enough to make the bias look shared. Merging it
    // into one weight would take it away from the other consumer.
    if (!merge) b->outs.push_back(node);  // a second consumer keeps them apart
    arr->Execute(g.get());
    // Removes the extra entry again so that the graph is consistent when it is read and freed. The
    // condition also keeps this from touching `b` after a merge.
    if (!merge) b->outs.pop_back();
    // Lanes in use, channels per lane and weight bytes per channel. For 8 inputs and 70 outputs:
    // 64 lanes, (70 + 63) / 64 = 2 positions, and (8 + 3) / 4 * 64 = 128 bytes.
    const int lu = std::min(ocpg, 64), per = (ocpg + 63) / 64, blk = (icpg + 3) / 4 * 64;
    EXPECT_EQ(node->ins.size(), merge ? 2u : 3u);
    // The extra 2 in the last dimension accounts for the bias size only. The bytes of a lane are
    // all its weights followed by all its biases: for 130 channels, 3 * 64 = 192 weight bytes and
    // then 6 bias bytes, not three runs of 66.
    EXPECT_EQ(shape_of(w), (std::vector<int>{gr, lu, per, blk + (merge ? 2 : 0)}));
    save("w" + std::to_string(n), ws);
    save("b" + std::to_string(n), bs);
    save("m" + std::to_string(n), host_of(w));
    // In the weight model each 64-byte block holds four input channels at 16 tile positions, with
    // the channel running fastest, so channel 2 at position 5 is byte 5 * 4 + 2 = 22. Blocks of
    // different output channels alternate within one input block.
    py << "A = wino_w(load('w" << n << "', 1), " << ic << ", " << oc << ", " << gr << ")\n"
       << "Bl = wino_b(load('b" << n << "', 2), " << oc << ", " << gr << ")\n";
    if (merge) {
      EXPECT_EQ(node->param.layer_param_u.conv_param.bias_sign, 1);
      py << "R = np.concatenate([A.reshape(" << gr * lu
         << ", -1), np.ascontiguousarray(Bl).view(np.uint8).reshape(" << gr * lu
         << ", -1)], axis=1)\n"
         << "expect('merged " << n << "', load('m" << n << "', 1), R)\n";
    } else {
      // Groups are folded into the lane dimension here, so two groups of 70 channels give 128
      // lanes with two values each, padding included.
      EXPECT_EQ(shape_of(b), (std::vector<int>{1, gr * lu, 1, per}));
      save("a" + std::to_string(n), host_of(b));
      py << "expect('weight " << n << "', load('m" << n << "', 1), A)\n"
         << "expect('bias " << n << "', load('a" << n << "', 2), Bl)\n";
    }
    ++n;
  }
  check(py.str());
}

// Each pair breaks just one of the two conditions: mode 1 with a fitting INT16 bias, then mode 2
// with an INT32 bias. Both must return false.
TEST_F(Qy7104LayoutTest, WinogradBiasNeedsTileWeightsAndSixteenBits) {
  for (auto [wino_mode, type] : {std::make_pair(1, DTYPE_INT16), std::make_pair(2, DTYPE_INT32)}) {
    // A plain copy, since a lambda may not capture a structured binding before C++20.
    const int wino = wino_mode;
    g = std::make_unique<Graph>();
    GraphEdge* b = coeff("b", type, {1, 8, 1, 1});
    conv({neuron("x", DTYPE_INT8, {1, 8, 8, 8}), coeff("w", DTYPE_INT8, {8, 8, 4, 4}), b},
         DTYPE_INT8, 8, [&](conv_layer_param& cp) { cp.use_winograd = wino; });
    EXPECT_FALSE(arr->WinoBiasArr(b));
  }
}

// Deconvolution weights have three layouts, chosen by grouping and output type; the cases reach
// each of them, and a plane worked out by hand follows.
TEST_F(Qy7104LayoutTest, DeconvolutionWeights) {
  QY_REQUIRE_NUMPY();
  struct Case {
    DATA_TYPE_T w_type, out_type;
    int ic, oc, groups, kh, kw;
  } cases[] = {
      {DTYPE_INT8, DTYPE_INT8, 6, 5, 1, 3, 2}, {DTYPE_UINT8, DTYPE_INT8, 8, 6, 2, 2, 2},
      {DTYPE_FP32, DTYPE_FP32, 5, 3, 1, 3, 3}, {DTYPE_FP32, DTYPE_FP32, 4, 4, 4, 3, 5},
      {DTYPE_INT8, DTYPE_INT8, 4, 4, 4, 3, 5}, {DTYPE_INT8, DTYPE_INT16, 3, 4, 1, 3, 3},
  };
  std::ostringstream py;
  int n = 0;
  for (const auto& c : cases) {
    g = std::make_unique<Graph>();
    const int t = get_type_len(c.w_type), icpg = c.ic / c.groups;
    const auto src = random_bytes(int64_t(c.oc) * icpg * c.kh * c.kw * t, 90 + n);
    GraphEdge* w = coeff("w", c.w_type, {icpg, c.oc, c.kh, c.kw}, src);
    layer(QYNET_DECONV, {neuron("x", c.w_type, {1, c.ic, 4, 4}), w},
          {neuron("y", c.out_type, {1, c.oc, 8, 8})}, [&](layer_param& p) {
            deconv_layer_param& d = p.layer_param_u.deconv_param;
            d.groups = c.groups, d.kh = c.kh, d.kw = c.kw, d.stride_h = d.stride_w = 2;
          });
    EXPECT_TRUE(arr->DeconvWeightArr(w));
    // Depthwise means one input and one output channel per group and more than one group. A 1-to-1
    // layer with a single group does not count.
    const bool dw = icpg == 1 && c.oc / c.groups == 1 && c.groups > 1;
    save("s" + std::to_string(n), src);
    save("d" + std::to_string(n), host_of(w));
    py << "W = load('s" << n << "', " << t << ").reshape(" << c.oc << ", " << icpg << ", " << c.kh
       << ", " << c.kw << ")\n";
    if (dw) {
      EXPECT_EQ(shape_of(w), (std::vector<int>{icpg, c.oc, c.kh, c.kw}));
      // A depthwise kernel is turned by 180 degrees, with both height and width reversed, and gets
      // no padding.
      py << "want = W[:, :, ::-1, ::-1]\n";
    } else if (c.out_type == DTYPE_INT16) {
      // A 16-bit output takes the convolution layout instead. With one-byte weights no sub-kernels
      // arise, so the strides passed here have no effect.
      py << "want = conv(W, 1, 2, 2)\n";
    } else {
      // Channels per block: 4 for the INT8 and UINT8 cases, 2 for FP32. Unlike in the convolution
      // layout, the blocks are outermost and the kernel positions lie inside them. With 6 channels
      // and a 3x2 kernel, channel 5 at position 3 is in block 1 at 3 * 4 + 1 = 13.
      const int r = t == 1 ? 4 : 2;
      EXPECT_EQ(shape_of(w), (std::vector<int>{1, c.oc, (icpg + r - 1) / r, c.kh * c.kw * r}));
      py << "Z = np.zeros((" << c.oc << ", rup(" << icpg << ", " << r << "), " << c.kh * c.kw
         << "), W.dtype); Z[:, :" << icpg << "] = W.reshape(" << c.oc << ", " << icpg << ", -1)\n"
         << "want = Z.reshape(" << c.oc << ", -1, " << r << ", " << c.kh * c.kw
         << ").transpose(0, 1, 3, 2)\n";
    }
    py << "expect('deconv " << n << "', load('d" << n << "', " << t << "), want)\n";
    ++n;
  }
  check(py.str());
  // The hand example of a depthwise 8-bit plane.
  g = std::make_unique<Graph>();
  std::vector<uint8_t> plane(15);
  for (int i = 0; i < 15; ++i) plane[i] = static_cast<uint8_t>(i + 1);
  // Two equal channels with two groups, so that the layer counts as depthwise; a single channel
  // with one group would take the other layout.
  GraphEdge* w = coeff("w", DTYPE_INT8, {1, 2, 3, 5}, [&] {
    std::vector<uint8_t> two(plane);
    two.insert(two.end(), plane.begin(), plane.end());
    return two;
  }());
  layer(QYNET_DECONV, {neuron("x", DTYPE_INT8, {1, 2, 4, 4}), w},
        {neuron("y", DTYPE_INT8, {1, 2, 8, 8})},
        [](layer_param& p) { p.layer_param_u.deconv_param.groups = 2; });
  EXPECT_TRUE(arr->DeconvWeightArr(w));
  const std::vector<uint8_t> got = host_of(w);
  // Reversing both axes of a 3x5 plane is the same as reversing its 15 values. A flip along the
  // width alone would start with 5, 4, 3, 2, 1.
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 15),
            (std::vector<uint8_t>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

// Checks by hand-written tables that per-channel values are widened to one 32-bit word each, and
// which types are refused.
TEST_F(Qy7104LayoutTest, PerChannelWordConversions) {
  struct Case {
    const char* what;
    layer_type type;
    DATA_TYPE_T dtype;
    std::vector<uint8_t> bytes;
    // A pointer to the member under test, so that one loop can drive seven different conversions.
    bool (CoeffArranger::*op)(GraphEdge*);
    // The same input byte can widen in different ways. 0xff is 65535 for a biasadd, sign-extended
    // to 16 bits with the upper half zero, but 255 for a batch norm weight. Shifts are negated,
    // and their bytes are read as signed even for UINT8: 0x80 is -128 and gives 128.
    std::vector<int32_t> want;  // empty: not arranged
  } cases[] = {
      {"biasadd int8",
       QYNET_BIASADD,
       DTYPE_INT8,
       {0xff, 3},
       &CoeffArranger::BiasaddArr,
       {65535, 3}},
      {"biasadd int16",
       QYNET_BIASADD,
       DTYPE_INT16,
       {0xfe, 0xff, 1, 1},
       &CoeffArranger::BiasaddArr,
       {65534, 257}},
      {"biasadd uint8", QYNET_BIASADD, DTYPE_UINT8, {200, 0}, &CoeffArranger::BiasaddArr, {200, 0}},
      {"biasadd uint16",
       QYNET_BIASADD,
       DTYPE_UINT16,
       {0xff, 0xff, 0, 0x80},
       &CoeffArranger::BiasaddArr,
       {65535, 32768}},
      {"biasadd fp32",
       QYNET_BIASADD,
       DTYPE_FP32,
       {0, 0, 0x80, 0x3f, 0, 0, 0, 0},
       &CoeffArranger::BiasaddArr,
       {}},
      {"bn weight int8",
       QYNET_BATCHNORM,
       DTYPE_INT8,
       {0xff, 7},
       &CoeffArranger::BNWeightArr,
       {255, 7}},
      {"bn bias int16",
       QYNET_BATCHNORM,
       DTYPE_INT16,
       {0xff, 0xff, 2, 0},
       &CoeffArranger::BNBiasArr,
       {65535, 2}},
      {"bn shift", QYNET_BATCHNORM, DTYPE_INT8, {3, 0xfe}, &CoeffArranger::BNRshiftArr, {-3, 2}},
      {"bn weight fp16",
       QYNET_BATCHNORM,
       DTYPE_FP16,
       {0, 0x3c, 0, 0x3c},
       &CoeffArranger::BNWeightArr,
       {}},
      {"scale weight uint8",
       QYNET_SCALE,
       DTYPE_UINT8,
       {200, 1},
       &CoeffArranger::ScaleWeightArr,
       {200, 1}},
      {"scale bias",
       QYNET_SCALE,
       DTYPE_UINT16,
       {1, 2, 3, 4},
       &CoeffArranger::ScaleBiasArr,
       {0x201, 0x403}},
      {"scale shift",
       QYNET_SCALE,
       DTYPE_UINT8,
       {0x80, 1},
       &CoeffArranger::ScaleRshiftArr,
       {128, -1}},
      {"scale bias fp32",
       QYNET_SCALE,
       DTYPE_FP32,
       std::vector<uint8_t>(8, 0),
       &CoeffArranger::ScaleBiasArr,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g = std::make_unique<Graph>();
    GraphEdge* t = coeff("t", c.dtype, {1, 2, 1, 1}, c.bytes);
    layer(c.type, {neuron("x", DTYPE_INT8, {1, 2, 4, 4}), t},
          {neuron("y", DTYPE_INT8, {1, 2, 4, 4})});
    // The shared pointer is dereferenced first because it has no ->* operator of its own.
    const bool done = ((*arr).*(c.op))(t);
    EXPECT_EQ(done, !c.want.empty());
    // A refused edge must keep both its bytes and its type; a changed type over old bytes would be
    // misread later.
    if (!done) {
      EXPECT_EQ(host_of(t), c.bytes);
      EXPECT_EQ(t->get_data_type(), c.dtype);
      continue;
    }
    EXPECT_EQ(t->get_data_type(), DTYPE_INT32);
    EXPECT_EQ(t->param.host_mem.to_vector<int32_t>(), c.want);
  }
}

// Checks that the four gates of an LSTM are interleaved in runs of 8 units, with the unit count
// padded to a multiple of 8.
TEST_F(Qy7104LayoutTest, CaffeLstmRuns) {
  QY_REQUIRE_NUMPY();
  // output_dim 10 pads to 16 units: rows of 64 values.
  std::ostringstream py;
  int n = 0;
  for (int hd : {10, 8, 3}) {
    g = std::make_unique<Graph>();
    // Padded unit count: 10 becomes 16, 8 stays 8 and 3 becomes 8, so the three sizes cover a
    // partial second run, an exact fit and a partial first run.
    const int rows = 5, h8 = (hd + 7) / 8 * 8;
    const auto src = random_bytes(int64_t(rows) * 4 * hd * 4, 120 + n);
    // Only this input weight is compared value by value. The bias and the hidden weight below are
    // checked by shape and by the count of arranged edges.
    GraphEdge* xw = coeff("xw", DTYPE_FP32, {rows, 1, 1, 4 * hd}, src);
    GraphEdge* xb = coeff("xb", DTYPE_FP32, {1, 1, 1, 4 * hd}, random_bytes(4 * hd * 4, 3));
    GraphEdge* hw = coeff("hw", DTYPE_FP32, {hd, 1, 1, 4 * hd}, random_bytes(4 * hd * hd * 4, 4));
    layer(QYNET_LSTM,
          {neuron("x", DTYPE_FP32, {7, 1, rows, 1}), neuron("cont", DTYPE_FP32, {7, 1, 1, 1}), xw,
           xb, hw},
          {neuron("y", DTYPE_FP32, {7, 1, hd, 1})},
          [&](layer_param& p) { p.layer_param_u.lstm_param.output_dim = hd; });
    arr->Execute(g.get());
    EXPECT_EQ(shape_of(xw), (std::vector<int>{rows, 1, 1, 4 * h8}));
    EXPECT_EQ(shape_of(xb), (std::vector<int>{1, 1, 1, 4 * h8}));
    EXPECT_EQ(shape_of(hw), (std::vector<int>{hd, 1, 1, 4 * h8}));
    EXPECT_EQ(arr->GetArragedEdges().size(), 3u);
    save("s" + std::to_string(n), src);
    save("d" + std::to_string(n), host_of(xw));
    // The source runs gate, unit, row, with the row fastest; the result runs row, run of 8 units,
    // gate, unit. With 10 units, unit 9 of gate 2 is in run 1 at place 1, so it sits at 1 * 32 + 2
    // * 8 + 1 = 49 of the row's 64 values.
    py << "A = load('s" << n << "', 4).reshape(4, " << hd << ", " << rows << ")\n"
       << "Z = np.zeros((4, " << h8 << ", " << rows << "), A.dtype); Z[:, :" << hd << "] = A\n"
       << "want = Z.reshape(4, " << h8 / 8 << ", 8, " << rows << ").transpose(3, 1, 0, 2)\n"
       << "expect('lstm " << hd << "', load('d" << n << "', 4), want)\n";
    ++n;
  }
  check(py.str());
}

// Tests the arranged weights by their effect: a small LSTM written in numpy reads them and has to
// reproduce torch's outputs, so a wrong gate or row order shows up as wrong numbers.
TEST_F(Qy7104LayoutTest, PytorchLstmInANumpyCellMatchesTorch) {
  QY_REQUIRE_NUMPY();
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  // The same sizes are written as literals in both Python scripts and in the layer's num_layers; a
  // change here must be made there too.
  const int I = 4, Hd = 3, Ly = 2, D = 2, T = 5;
  // The weights in the arranger's input order (per block the four gate
  // matrices [rows][Hd], gates i, f, g, o), and torch's own outputs.
  ASSERT_EQ(run_python(dir, R"PY(
import numpy as np, torch
torch.manual_seed(1)
I, H, Ly, D, T = 4, 3, 2, 2, 5
lstm = torch.nn.LSTM(I, H, num_layers=Ly, bidirectional=True)
x = torch.randn(T, 1, I)
y, _ = lstm(x)
w, b = [], []
for l in range(Ly):
    for sfx in ['', '_reverse']:
        for kind in ['ih', 'hh']:
            W = getattr(lstm, 'weight_%s_l%d%s' % (kind, l, sfx)).detach().numpy()
            w += [blk.T.reshape(-1) for blk in W.reshape(4, H, -1)]
            b.append(getattr(lstm, 'bias_%s_l%d%s' % (kind, l, sfx)).detach().numpy())
np.concatenate(w).astype(np.float32).tofile('w')
np.concatenate(b).astype(np.float32).tofile('b')
x.numpy().astype(np.float32).tofile('x')
y.detach().numpy().astype(np.float32).tofile('y')
)PY"),
            0);
  // Counts the floats over both layers: the first sees 4 inputs, the second the 2 * 3 outputs of
  // both directions. That makes 4 * 2 * 3 * ((4 + 3) + (6 + 3)) = 384.
  GraphEdge* w = coeff("w", DTYPE_FP32, {4 * D * Hd * ((I + Hd) + (Ly - 1) * (D * Hd + Hd))},
                       read_binary<uint8_t>(dir + "/w"));
  // Each layer and direction has two bias vectors, for input and hidden state, of four gates with
  // 3 units: 8 * 2 * 2 * 3 = 96 floats.
  GraphEdge* b = coeff("b", DTYPE_FP32, {8 * Ly * D * Hd}, read_binary<uint8_t>(dir + "/b"));
  layer(QYNET_PYTORCH_LSTM,
        {neuron("x", DTYPE_FP32, {T, 1, I}), neuron("h0", DTYPE_FP32, {Ly * D, 1, Hd}),
         neuron("c0", DTYPE_FP32, {Ly * D, 1, Hd}), w, b},
        {neuron("y", DTYPE_FP32, {T, 1, D * Hd})}, [](layer_param& p) {
          p.layer_param_u.pytorch_lstm_param.bias = 1;
          p.layer_param_u.pytorch_lstm_param.bidirection = 1;
          p.layer_param_u.pytorch_lstm_param.num_layers = 2;
        });
  arr->Execute(g.get());
  EXPECT_EQ(arr->GetArragedEdges().size(), 2u);
  // The arranged rows have output gate and cell input swapped against torch's order, and the
  // script slices them accordingly. It starts from zero states, as torch did without initial ones,
  // and compares with a tolerance since its arithmetic is in double precision.
  save("wa", host_of(w));
  save("ba", host_of(b));
  // A numpy LSTM that reads the arranged rows as gates (i, f, o, g).
  check(R"PY(
I, H, Ly, D, T = 4, 3, 2, 2, 5
wa = np.fromfile('wa', np.float32); ba = np.fromfile('ba', np.float32).reshape(-1, 4 * H)
x = np.fromfile('x', np.float32).reshape(T, I).astype(np.float64)
sig = lambda v: 1 / (1 + np.exp(-v))
pos, inp = 0, x
for l in range(Ly):
    outs = []
    for d in range(D):
        rows = inp.shape[1]
        Wx = wa[pos:pos + rows * 4 * H].reshape(rows, 4 * H); pos += rows * 4 * H
        Wh = wa[pos:pos + H * 4 * H].reshape(H, 4 * H); pos += H * 4 * H
        k = (l * D + d) * 2
        bias = ba[k] + ba[k + 1]
        h, c = np.zeros(H), np.zeros(H)
        seq = [None] * T
        for t in (range(T) if d == 0 else range(T - 1, -1, -1)):
            z = inp[t] @ Wx + h @ Wh + bias
            i, f, o, g = sig(z[:H]), sig(z[H:2 * H]), sig(z[2 * H:3 * H]), np.tanh(z[3 * H:])
            c = f * c + i * g; h = o * np.tanh(c); seq[t] = h
        outs.append(np.stack(seq))
    inp = np.concatenate(outs, axis=1)
ref = np.fromfile('y', np.float32).reshape(T, D * H)
if not np.allclose(inp, ref, atol=1e-5):
    failed.append('lstm'); print(inp, ref)
)PY");
}

// Checks constant operands whose batches are interleaved in groups of 2 or 4, and the types for
// which they must stay as they are.
TEST_F(Qy7104LayoutTest, BatchInterleavedOperands) {
  QY_REQUIRE_NUMPY();
  struct Case {
    layer_type type;
    DATA_TYPE_T dtype;
    std::vector<int> shape;
    // Batches per group: 4 for the one-byte operands of shift and stride layers, 2 for the 16-bit
    // ones.
    int k;  // 0: not arranged
  } cases[] = {
      {QYNET_BROADCAST_BINARY, DTYPE_INT16, {3, 2, 2, 2}, 2},
      {QYNET_ELTWISE_BINARY, DTYPE_UINT16, {5, 3, 1, 1}, 2},
      {QYNET_BROADCAST_BINARY, DTYPE_INT8, {3, 2, 2, 2}, 0},
      {QYNET_ARITH_SHIFT, DTYPE_INT16, {2, 3, 2, 1}, 2},
      {QYNET_BINARY_SHIFT, DTYPE_INT8, {5, 2, 3, 1}, 4},
      {QYNET_BINARY_SHIFT, DTYPE_UINT16, {3, 2, 1, 1}, 2},
      {QYNET_STRIDECALC, DTYPE_UINT8, {6, 1, 2, 2, 2}, 4},
      {QYNET_STRIDECALC, DTYPE_FP32, {2, 2, 2, 2}, 0},
  };
  std::ostringstream py;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    g = std::make_unique<Graph>();
    int64_t count = 1;
    for (int v : c.shape) count *= v;
    const int t = get_type_len(c.dtype);
    const auto src = random_bytes(count * t, 140 + n);
    GraphEdge* op = coeff("op", c.dtype, c.shape, src);
    // The arithmetic shift takes its constant as second input; in the other cases the constant
    // comes first, so both input positions are exercised.
    const bool second = c.type == QYNET_ARITH_SHIFT;
    std::vector<GraphEdge*> ins{neuron("x", c.dtype, c.shape)};
    if (second) {
      ins.push_back(op);
    } else {
      ins.insert(ins.begin(), op);
    }
    layer(c.type, ins, {neuron("y", c.dtype, c.shape)});
    arr->Execute(g.get());
    EXPECT_EQ(arr->GetArragedEdges().count(op), c.k != 0 ? 1u : 0u);
    // The shape keeps the real batch count even though the storage is padded. Five INT8 batches of
    // 6 values still read {5, 2, 3, 1} but occupy 8 * 6 = 48 bytes.
    EXPECT_EQ(shape_of(op), c.shape);
    if (c.k == 0) {
      EXPECT_EQ(host_of(op), src);
      ++n;
      continue;
    }
    save("s" + std::to_string(n), src);
    save("d" + std::to_string(n), host_of(op));
    const int nb = c.shape[0];
    // Expected order: pad the batches with zeros to a multiple of k, then let the batch run
    // fastest within a group. For three batches of 8 values and k = 2, value 5 of batch 2 is at (1
    // * 8 + 5) * 2 + 0 = 26.
    py << "S = load('s" << n << "', " << t << ").reshape(" << nb << ", -1)\n"
       << "Z = np.zeros((rup(" << nb << ", " << c.k << "), S.shape[1]), S.dtype); Z[:" << nb
       << "] = S\n"
       << "expect('operand " << n << "', load('d" << n << "', " << t << "), Z.reshape(-1, " << c.k
       << ", S.shape[1]).transpose(0, 2, 1))\n";
    ++n;
  }
  check(py.str());
}

// ---------------------------------------------------------------------------
// Fully connected: the zero-point fold and the bias width.

struct FcCase {
  const char* what;
  DATA_TYPE_T in_type, w_type, b_type;  // b_type DTYPE_UNKNOWN: no bias input
  // `asym` turns on the zero-point fold, without which both zero points stay untouched.
  // `perchannel` forces a float bias whatever its values; `rshift` scales a float bias only when
  // `perchannel` is off.
  int asym, lzp, rzp, perchannel, rshift;
  // Zero switches off the range test, so a large bias is then cut to 16 bits rather than widened.
  float scale;
  int big;  // a bias value written into channel 0 (0: random small values)
};

// Compares Execute on fully connected layers with a 64-bit integer model: fold the zero points
// into the bias, wrap to 32 bits, then choose a 16-bit or a float result.
TEST_F(Qy7104LayoutTest, FullyConnectedFoldAndBiasWidth) {
  QY_REQUIRE_NUMPY();
  // The bias 70000 appears twice to show what scale decides. With scale 0.5 it is out of range and
  // becomes the float 70000 / 2^2 = 17500; with scale 0 it stays narrow and keeps its low 16 bits,
  // 4464. The value -9 in the per-channel rows separates signed from unsigned: as UINT32 its bits
  // stand for 4294967287.
  const FcCase cases[] = {
      {"symmetric, narrow", DTYPE_INT8, DTYPE_INT8, DTYPE_INT32, 0, 0, 0, 0, 0, 1.f, 0},
      {"wide without per-channel", DTYPE_INT8, DTYPE_INT8, DTYPE_INT32, 0, 0, 0, 0, 2, .5f, 70000},
      {"no range test when scale is 0", DTYPE_INT8, DTYPE_INT8, DTYPE_INT32, 0, 0, 0, 0, 0, 0.f,
       70000},
      {"per-channel int32", DTYPE_INT8, DTYPE_INT8, DTYPE_INT32, 0, 0, 0, 1, 0, 0.f, -9},
      {"per-channel uint32", DTYPE_INT8, DTYPE_INT8, DTYPE_UINT32, 0, 0, 0, 1, 0, 0.f, -9},
      {"per-channel int8", DTYPE_INT8, DTYPE_INT8, DTYPE_INT8, 0, 0, 0, 1, 0, 0.f, 0},
      {"per-channel uint16", DTYPE_INT8, DTYPE_INT8, DTYPE_UINT16, 0, 0, 0, 1, 0, 0.f, 0},
      {"asymmetric int8 weight", DTYPE_INT8, DTYPE_INT8, DTYPE_INT32, 1, 3, -5, 0, 0, 1.f, 0},
      {"asymmetric uint8 both", DTYPE_UINT8, DTYPE_UINT8, DTYPE_INT32, 1, 130, 131, 0, 3, 1.f, 0},
      {"asymmetric adds a bias", DTYPE_INT8, DTYPE_INT8, DTYPE_UNKNOWN, 1, 7, 2, 0, 0, 0.f, 0},
      {"asymmetric per-channel int16", DTYPE_UINT8, DTYPE_INT8, DTYPE_INT16, 1, 128, 4, 1, 0, 0.f,
       0},
  };
  // Inputs and outputs of the layer; the weight bytes are K rows of M values, so the fold sums
  // down a column.
  const int K = 6, M = 5;
  std::ostringstream py;
  int n = 0;
  for (const FcCase& c : cases) {
    SCOPED_TRACE(c.what);
    g = std::make_unique<Graph>();
    const auto ws = random_bytes(K * M, 160 + n);
    std::vector<GraphEdge*> ins{neuron("x", c.in_type, {1, K}), coeff("w", c.w_type, {K, M}, ws)};
    std::vector<uint8_t> bs;
    const bool has_bias = c.b_type != DTYPE_UNKNOWN;
    if (has_bias) {
      const int bt = get_type_len(c.b_type);
      // Small values of both signs (stored in bt bytes), one big one.
      bs.assign(M * bt, 0);
      for (int m = 0; m < M; ++m) {
        const int32_t v = (m * 337 + n * 71) % 200 - 100;
        // Copies the low `bt` bytes, which keeps the value on a little-endian host. The range of
        // -100 to 99 fits even an INT8 bias.
        memcpy(&bs[m * bt], &v, bt);
      }
      if (c.big != 0) memcpy(bs.data(), &c.big, bt);
      ins.push_back(tensor("b", QYNET_COEFF_FC, c.b_type, {1, M}, bs));
    }
    GraphNode* fc = layer(QYNET_FC, ins, {neuron("y", DTYPE_INT8, {1, M})}, [&](layer_param& p) {
      fc_layer_param& f = p.layer_param_u.fc_param;
      f.have_bias = has_bias, f.asymmetric = c.asym, f.left_zero_point = c.lzp;
      f.right_zero_point = c.rzp, f.perchannel = c.perchannel, f.rshift_num = c.rshift;
      f.scale = c.scale;
    });
    arr->Execute(g.get());
    const fc_layer_param& f = fc->param.layer_param_u.fc_param;
    // Holds for the case without a bias too, since its nonzero left zero point makes Execute add
    // one. Stopping here protects the access to the third input below.
    ASSERT_EQ(fc->ins.size(), 3u);
    GraphEdge* w = fc->ins[1];
    GraphEdge* b = fc->ins[2];
    EXPECT_EQ(f.have_bias, 1);
    if (!has_bias) {
      // The added edge takes its name from the weight and must be a proper constant with the layer
      // as its one consumer, or later steps would not treat it like a bias given by the caller.
      EXPECT_EQ(b->name, "w@bias");
      EXPECT_EQ(b->get_type(), QYNET_COEFF_FC);
      EXPECT_EQ(shape_of(b), (std::vector<int>{1, M}));
      EXPECT_EQ(b->param.const_flag, 1);
      EXPECT_EQ(b->outs, std::vector<GraphNode*>{fc});
      // The model starts such a bias from zero, so the result is the fold alone.
      bs.assign(M * 4, 0);
    }
    EXPECT_EQ(arr->GetArragedEdges().count(w), 1u);
    EXPECT_EQ(arr->GetArragedEdges().count(b), 1u);
    // UINT8 weights move to INT8 by subtracting 128, but only with a nonzero right zero point.
    // Zero point and weights shift together, so their difference is unchanged: 200 - 131 equals 72
    // - 3.
    const bool flip_w = c.asym && c.w_type == DTYPE_UINT8 && c.rzp != 0;
    EXPECT_EQ(w->get_data_type(), flip_w ? DTYPE_INT8 : c.w_type);
    const int rzp = c.rzp - (flip_w ? 128 : 0);
    // For a UINT8 input the left zero point moves by 128 as well: 130 becomes 2, and 128 becomes
    // 0, in which case the fold adds nothing.
    const int lzp = c.lzp - (c.asym && c.in_type == DTYPE_UINT8 ? 128 : 0);
    EXPECT_EQ(f.right_zero_point, c.asym ? rzp : c.rzp);
    EXPECT_EQ(f.left_zero_point, c.asym ? lzp : c.lzp);
    const char* np_in = !has_bias                  ? "np.int32"
                        : c.b_type == DTYPE_INT32  ? "np.int32"
                        : c.b_type == DTYPE_UINT32 ? "np.uint32"
                        : c.b_type == DTYPE_INT16  ? "np.int16"
                        : c.b_type == DTYPE_UINT16 ? "np.uint16"
                        : c.b_type == DTYPE_INT8   ? "np.int8"
                                                   : "np.uint8";
    save("w" + std::to_string(n), ws);
    save("b" + std::to_string(n), bs);
    save("r" + std::to_string(n), host_of(b));
    // The fold adds (weight - right) * (-left) for each input. A weight of 10 with zero points 7
    // on the left and 2 on the right contributes 8 * -7 = -56. Float results are compared as
    // 32-bit patterns, so they must match exactly and not just closely.
    py << "n, asym, lzp, rzp, pc, rs, scale = " << n << ", " << c.asym << ", " << c.lzp << ", "
       << c.rzp << ", " << c.perchannel << ", " << c.rshift << ", " << c.scale << "\n"
       << "W = np.fromfile('w%d' % n, " << (c.w_type == DTYPE_INT8 ? "np.int8" : "np.uint8")
       << ").astype(np.int64).reshape(" << K << ", " << M << ")\n"
       << "B = np.fromfile('b%d' % n, " << np_in << ").astype(np.int64)\n"
       << "if asym:\n"
       << "    if " << (flip_w ? "True" : "False") << ": W, rzp = W - 128, rzp - 128\n"
       << "    if " << (c.in_type == DTYPE_UINT8 ? "True" : "False") << ": lzp -= 128\n"
       << "    B = B + ((W - rzp) * (-lzp)).sum(axis=0)\n"
       << "B = ((B + 2**31) % 2**32) - 2**31\n"
       << "wide = pc != 0 or (scale != 0 and ((B > 32767) | (B < -32768)).any())\n"
       << "if not wide: want, got = (B & 0xffff).astype(np.uint16), np.fromfile('r%d' % n, "
          "np.uint16)\n"
       << "elif not pc: want, got = (B / 2.0**rs).astype(np.float32), np.fromfile('r%d' % n, "
          "np.float32)\n"
       << "else: want, got = B.astype(" << np_in
       << ").astype(np.float32), np.fromfile('r%d' % n, np.float32)\n"
       << "if got.dtype == np.uint16: expect('fc %d' % n, got, want)\n"
       << "else: expect('fc %d' % n, got.view(np.uint32), want.view(np.uint32))\n";
    // Ties the type to the storage size: 5 outputs in 10 bytes must be marked INT16, anything else
    // FP32.
    EXPECT_EQ(b->get_data_type(),
              b->param.host_mem.mem_size() == M * 2u ? DTYPE_INT16 : DTYPE_FP32);
    ++n;
  }
  check(py.str());
}

// The arranger outlives the graph it walked: a direct call afterwards never
// reaches the freed graph (adding the folded bias wrote into it).
TEST_F(Qy7104LayoutTest, DirectCallAfterTheGraphIsFreedReachesNothingOfIt) {
  layer(QYNET_FC, {neuron("x", DTYPE_INT8, {1, 2}), coeff("w", DTYPE_INT8, {2, 2})},
        {neuron("y", DTYPE_INT8, {1, 2})});
  // Lets the arranger walk a first graph, which the next line then frees.
  arr->Execute(g.get());
  g = std::make_unique<Graph>();
  GraphEdge* w = coeff("w", DTYPE_INT8, {2, 2});
  // Asymmetric, with a nonzero left zero point and no bias input: the fold has to go into a new
  // bias edge, and for that the arranger needs a graph.
  layer(QYNET_FC, {neuron("x", DTYPE_INT8, {1, 2}), w}, {neuron("y", DTYPE_INT8, {1, 2})},
        [](layer_param& p) {
          p.layer_param_u.fc_param.asymmetric = 1;
          p.layer_param_u.fc_param.left_zero_point = 3;
        });
  // The call ends the process, so it runs in a child process; the expected message shows that the
  // arranger no longer holds the first graph.
  EXPECT_EXIT(arr->FcWeightArr(w), testing::ExitedWithCode(255), "no graph to add a bias to");
}

TEST_F(Qy7104LayoutTest, FullyConnectedHandCases) {
  // Asymmetric UINT8 weight with right zero point 128: INT8 weight, zero
  // point 0, and with the left one 0 as well no bias is added.
  GraphEdge* w = coeff("w", DTYPE_UINT8, {2, 2}, {0, 128, 255, 1});
  GraphNode* fc = layer(QYNET_FC, {neuron("x", DTYPE_INT8, {1, 2}), w},
                        {neuron("y", DTYPE_INT8, {1, 2})}, [](layer_param& p) {
                          p.layer_param_u.fc_param.asymmetric = 1;
                          p.layer_param_u.fc_param.right_zero_point = 128;
                        });
  arr->Execute(g.get());
  EXPECT_EQ(w->get_data_type(), DTYPE_INT8);
  // Each byte less 128: 0 becomes -128 (0x80), 128 becomes 0, 255 becomes 127 and 1 becomes -127
  // (0x81).
  EXPECT_EQ(host_of(w), (std::vector<uint8_t>{0x80, 0, 0x7f, 0x81}));
  EXPECT_EQ(fc->param.layer_param_u.fc_param.right_zero_point, 0);
  EXPECT_EQ(fc->ins.size(), 2u);
  EXPECT_EQ(fc->param.layer_param_u.fc_param.have_bias, 0);
  // Weights that are not 8-bit, and a float bias without per-channel
  // scales, are left alone.
  g = std::make_unique<Graph>();
  GraphEdge* w16 = coeff("w16", DTYPE_INT16, {2, 2});
  GraphEdge* bf = coeff("bf", DTYPE_FP32, {1, 2});
  layer(QYNET_FC, {neuron("x", DTYPE_INT8, {1, 2}), w16, bf}, {neuron("y", DTYPE_INT8, {1, 2})});
  arr->Execute(g.get());
  // `w` was arranged by the previous Execute on this same arranger, so an empty set also shows
  // that a new run does not keep edges of the old graph.
  EXPECT_TRUE(arr->GetArragedEdges().empty());
}

// For 3D kernels the arranger changes only the shape of the edge; the bytes in host memory stay in
// source order.
TEST_F(Qy7104LayoutTest, ThreeDimensionalWeightShapes) {
  struct Case {
    layer_type type;
    DATA_TYPE_T w_type;
    // Expected shape for 5 input channels, 6 outputs and a 2x3x4 kernel. FP32 keeps the depth of 2
    // in front and pads 5 channels to 6. The one-byte types fold depth into channels, 5 * 2 = 10,
    // padded to 12. The 12 in the third place is 3 * 4.
    std::vector<int> shape;
  } cases[] = {
      {QYNET_CONV3D, DTYPE_FP32, {2, 6, 12, 6, 1}},
      {QYNET_CONV3D, DTYPE_INT8, {1, 6, 12, 12, 1}},
      {QYNET_CONV3D, DTYPE_UINT8, {1, 6, 12, 12, 1}},
      {QYNET_DECONV3D, DTYPE_FP32, {2, 6, 12, 6, 1}},
  };
  for (const auto& c : cases) {
    g = std::make_unique<Graph>();
    const std::vector<uint8_t> src = random_bytes(5 * 6 * 2 * 3 * 4 * get_type_len(c.w_type), 1);
    GraphEdge* w = coeff("w", c.w_type, {5, 6, 2, 3, 4}, src);
    layer(c.type, {neuron("x", DTYPE_INT8, {1, 10, 4, 8, 8}), w},
          {neuron("y", DTYPE_INT8, {1, 6, 4, 8, 8})}, [&](layer_param& p) {
            auto& r = p.layer_param_u.conv3d_param;
            r.groups = 2, r.kt = 2, r.kh = 3, r.kw = 4;
          });
    arr->Execute(g.get());
    EXPECT_EQ(shape_of(w), c.shape);
    // The new shape covers 864 elements with its padding while the host data still has the 720 of
    // the source, so the size of one can't be derived from the other.
    EXPECT_EQ(host_of(w), src);
  }
}

// Checks the interleaving of INT8 constants in groups of four batches, and that it depends on the
// tensor type of the edge.
TEST_F(Qy7104LayoutTest, ConstantToNeuronFourN) {
  const auto src = random_bytes(5 * 2 * 3, 9);
  GraphEdge* t = tensor("t", QYNET_COEFF_NEURON, DTYPE_INT8, {5, 2, 3, 1}, src);
  layer(QYNET_COEFF2NEURON, {t}, {neuron("y", DTYPE_INT8, {5, 2, 3, 1})});
  EXPECT_TRUE(arr->Coeff2NeuronInputArr(t));
  EXPECT_EQ(t->get_data_type(), DTYPE_INT8);
  const std::vector<uint8_t> got = host_of(t);
  // Five batches fill two groups of four, each with 6 values per batch: 2 * 6 * 4 = 48 bytes.
  // Asserted first so that the loop can't read past the end.
  ASSERT_EQ(got.size(), 2u * 6 * 4);
  // Runs over all 8 slots, not just the 5 real batches, so the zero padding is checked too. Value
  // 2 of batch 4 is at (1 * 6 + 2) * 4 + 0 = 32.
  for (int b = 0; b < 8; ++b) {
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(got[((b / 4) * 6 + j) * 4 + b % 4], b < 5 ? src[b * 6 + j] : 0) << b << " " << j;
    }
  }
  // Same data type and shape as before, but an ordinary coefficient edge: it is refused with
  // false, not with a fatal error.
  GraphEdge* c = coeff("c", DTYPE_INT8, {5, 2, 3, 1});
  layer(QYNET_COEFF2NEURON, {c}, {neuron("z", DTYPE_INT8, {5, 2, 3, 1})});
  EXPECT_FALSE(arr->Coeff2NeuronInputArr(c));
}

// Checks that input which can't be arranged ends the process with a message that names the cause,
// instead of leaving a wrong layout behind.
TEST_F(Qy7104LayoutTest, FatalPaths) {
  struct Case {
    const char* what;
    // Builds its own layer and makes the fatal call. The lambdas capture by reference, so they use
    // whichever graph `g` holds when they run.
    std::function<void()> body;
    // A regular expression matched against the error output. Where a failed condition and its
    // explanation are on different lines, `(.|\n)*` bridges the text between them.
    const char* pattern;
  } cases[] = {
      {"winograd height",
       [&] {
         // Only the height is wrong here, and only the width in the next case, so each message can
         // come from its own check alone.
         GraphEdge* w = coeff("w", DTYPE_INT8, {4, 4, 3, 4});
         conv({neuron("x", DTYPE_INT8, {1, 4, 8, 8}), w}, DTYPE_INT8, 4,
              [](conv_layer_param& cp) { cp.use_winograd = 2; });
         arr->WinoWeightArr(w);
       },
       "edge->get_height\\(\\) == 4\n(.|\n)*ASSERT info: edge height:3 should be 4"},
      {"winograd width",
       [&] {
         GraphEdge* w = coeff("w", DTYPE_INT8, {4, 4, 4, 5});
         conv({neuron("x", DTYPE_INT8, {1, 4, 8, 8}), w}, DTYPE_INT8, 4,
              [](conv_layer_param& cp) { cp.use_winograd = 2; });
         arr->WinoWeightArr(w);
       },
       "edge->get_width\\(\\) == 4\n(.|\n)*ASSERT info: edge width:5 should be 4"},
      {"bn shift int16",
       [&] {
         GraphEdge* r = coeff("r", DTYPE_INT16, {1, 2, 1, 1});
         layer(QYNET_SCALE, {neuron("x", DTYPE_INT8, {1, 2, 4, 4}), r},
               {neuron("y", DTYPE_INT8, {1, 2, 4, 4})});
         arr->ScaleRshiftArr(r);
       },
       "edge->param.data_type == DTYPE_INT8 \\|\\| edge->param.data_type == DTYPE_UINT8\n(.|\n)*"
       "ASSERT info: edge data_type:4 should be DTYPE_INT8: 2 or DTYPE_UINT8: 3"},
      {"lstm fp16",
       [&] {
         GraphEdge* w = coeff("w", DTYPE_FP16, {2, 1, 1, 4});
         layer(QYNET_LSTM, {neuron("x", DTYPE_FP16, {1, 1, 2, 1}), w},
               {neuron("y", DTYPE_FP16, {1, 1, 1, 1})},
               [](layer_param& p) { p.layer_param_u.lstm_param.output_dim = 1; });
         arr->LSTMHweightArr(w);
       },
       "edge->param.data_type == DTYPE_FP32\n(.|\n)*ASSERT info: data type:1 should be "
       "DTYPE_FP32:0"},
      {"pytorch lstm int8",
       [&] {
         GraphEdge* w = coeff("w", DTYPE_INT8, {32});
         layer(QYNET_PYTORCH_LSTM,
               {neuron("x", DTYPE_INT8, {7, 1, 2}), neuron("h0", DTYPE_INT8, {1, 1, 2}),
                neuron("c0", DTYPE_INT8, {1, 1, 2}), w},
               {neuron("y", DTYPE_INT8, {7, 1, 2})},
               [](layer_param& p) { p.layer_param_u.pytorch_lstm_param.num_layers = 1; });
         arr->PytorchLSTMBiasArr(w);
       },
       "edge->param.data_type == DTYPE_FP32\n(.|\n)*ASSERT info: data type:2 should be "
       "DTYPE_FP32:0"},
      {"conv3d int16",
       [&] {
         GraphEdge* w = coeff("w", DTYPE_INT16, {4, 4, 1, 1, 1});
         layer(QYNET_CONV3D, {neuron("x", DTYPE_INT16, {1, 4, 4, 8, 8}), w},
               {neuron("y", DTYPE_INT16, {1, 4, 4, 8, 8})},
               [](layer_param& p) { p.layer_param_u.conv3d_param.groups = 1; });
         arr->Conv3dWeightArr(w);
       },
       "\\[QYCompiler:F\\] 0\n(.|\n)*ASSERT info: not support dtype_weight:4"},
      {"deconv3d int8",
       [&] {
         // INT8 is accepted for 3D convolution weights but not for 3D deconvolution, so the two
         // need separate type checks.
         GraphEdge* w = coeff("w", DTYPE_INT8, {4, 4, 1, 1, 1});
         layer(QYNET_DECONV3D, {neuron("x", DTYPE_INT8, {1, 4, 4, 8, 8}), w},
               {neuron("y", DTYPE_INT8, {1, 4, 4, 8, 8})},
               [](layer_param& p) { p.layer_param_u.deconv3d_param.groups = 1; });
         arr->Deconv3dWeightArr(w);
       },
       "ASSERT info: not support dtype_weight:2"},
      {"coeff2neuron of a neuron",
       [&] {
         GraphEdge* x = neuron("x", DTYPE_INT8, {4, 1, 1, 1});
         layer(QYNET_COEFF2NEURON, {x}, {neuron("y", DTYPE_INT8, {4, 1, 1, 1})});
         arr->Coeff2NeuronInputArr(x);
       },
       "is_COEFF\\(ttype\\)\n(.|\n)*ASSERT info: TENSOR_TYPE is not coeff"},
      {"coeff2neuron 16-bit",
       [&] {
         GraphEdge* t = tensor("t", QYNET_COEFF_NEURON, DTYPE_INT16, {4, 1, 1, 1});
         layer(QYNET_COEFF2NEURON, {t}, {neuron("y", DTYPE_INT16, {4, 1, 1, 1})});
         arr->Coeff2NeuronInputArr(t);
       },
       "0 && \"#TODO#: 1N to 2N\"\n(.|\n)*ASSERT info: none."},
      {"biasadd int32",
       [&] {
         // INT32 is fatal for a biasadd, whereas FP32 is quietly left alone, as the table of word
         // conversions shows.
         GraphEdge* b = coeff("b", DTYPE_INT32, {1, 2, 1, 1});
         layer(QYNET_BIASADD, {neuron("x", DTYPE_INT8, {1, 2, 4, 4}), b},
               {neuron("y", DTYPE_INT8, {1, 2, 4, 4})});
         arr->BiasaddArr(b);
       },
       "Unsupported biasadd coeff type.\n(.|\n)*biasadd layer [0-9]+: coefficient b of data type "
       "6 cannot be arranged"},
      {"fc float per-channel bias",
       [&] {
         // The per-channel flag makes the difference: without it a float bias is skipped and the
         // run goes on.
         GraphEdge* b = coeff("b", DTYPE_FP32, {1, 2});
         layer(QYNET_FC, {neuron("x", DTYPE_INT8, {1, 2}), coeff("w", DTYPE_INT8, {2, 2}), b},
               {neuron("y", DTYPE_INT8, {1, 2})},
               [](layer_param& p) { p.layer_param_u.fc_param.perchannel = 1; });
         arr->FcBiasArr(b);
       },
       "FC layer [0-9]+: per-channel bias b of data type 0 cannot be arranged"},
      {"16-bit winograd weight",
       [&] {
         // Calls the transform function directly, without a graph or an edge, to reach its own
         // type check.
         std::vector<short> src(16), dst(1024);
         winograd_weight_transform(TPUInfo::current(), src.data(), dst.data(), 1, 1, 1, 2,
                                   DTYPE_INT16);
       },
       "wrong conv weight data type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g = std::make_unique<Graph>();
    // Each body runs in a child process, so its exit does not stop the loop and the remaining
    // cases are still tested.
    EXPECT_EXIT(c.body(), ::testing::ExitedWithCode(255), c.pattern);
  }
}

}  // namespace
}  // namespace qytest
