// QY7104X coefficient layouts against numpy models written from the layout
// descriptions (weight packing, lane layouts, merged rows), the PyTorch LSTM
// gate order against torch.nn.LSTM, and the fatal paths.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coeff_arrange_fixture.h"
#include "test_util.h"

namespace qytest {
namespace {

// numpy models shared by the scripts below; elements are compared as raw
// unsigned integers of their size.
const char* const kPyModels = R"PY(
import numpy as np, sys
UT = {1: np.uint8, 2: np.uint16, 4: np.uint32}
L = 64
def cdiv(a, b): return -(-a // b)
def sub_kernel(k, stride):
    if stride <= 15: return 1
    return next((f for f in range(15, 1, -1) if k % f == 0), 1)
def lane(A, S):
    # A: [C, W] per-channel rows -> [L, S*(P-1)+W]; channel i*L+j at lane j, column i*S.
    C, W = A.shape
    if C <= L: return A
    P = cdiv(C, L)
    B = np.zeros((P * L, W), A.dtype); B[:C] = A
    Z = np.zeros((L, P, S), A.dtype); Z[:, :, :W] = B.reshape(P, L, W).transpose(1, 0, 2)
    return Z.reshape(L, P * S)[:, :S * (P - 1) + W]
def group_packs(t, G, icpg, ocpg, sh, sw, kzp=0):
    # Groups computed P a convolution: P divides the groups, P * icpg fills
    # at most one run (32 16-bit, 64 8-bit channels) and P * icpg, P * ocpg
    # divide the 64 lanes; 8-bit only where no kernel zero point is taken
    # from the weights (it would turn the zeros of other groups into -zp).
    if t not in (1, 2) or G <= 1 or (icpg == 1 and ocpg == 1) or sh > 15 or sw > 15: return 1
    if t == 1 and kzp != 0: return 1
    run = 64 if t == 1 else 32
    return next((p for p in range(G, 1, -1) if G % p == 0 and p * icpg <= run
                 and 64 % (p * icpg) == 0 and 64 % (p * ocpg) == 0), 1)
def pack_conv(W, m, U, shift=None):
    # W: [oc, icpg, kh, kw] -> [oc, NB, R*U]; shift[o]: where channel 0 of o goes
    oc, icpg, kh, kw = W.shape
    if m == 2: W = W.transpose(0, 1, 3, 2)
    K, R = {0: (icpg, kh * kw), 1: (icpg * kh, kw), 2: (icpg * kw, kh), 3: (icpg * kh * kw, 1)}[m]
    if shift is None: shift = np.zeros(oc, int)
    NB = cdiv(K + int(shift.max()), U)
    P = np.zeros((oc, NB * U, R), W.dtype)
    for o in range(oc): P[o, shift[o]:shift[o] + K] = W[o].reshape(K, R)
    return P.reshape(oc, NB, U, R).transpose(0, 1, 3, 2).reshape(oc, NB, R * U)
def pack_conv_split(W, U, khs, kws, blocks_outermost=False):
    # Each output channel's sub-kernels in turn, or (16-bit floats) each
    # sub-kernel's output channels in turn, as the float kernel reads them.
    oc, icpg, kh, kw = W.shape
    NB = cdiv(icpg, U)
    P = np.zeros((oc, NB * U, kh, kw), W.dtype); P[:, :icpg] = W
    V = P.reshape(oc, NB, U, kh // khs, khs, kw // kws, kws)
    order = (3, 5, 0, 1, 4, 6, 2) if blocks_outermost else (0, 3, 5, 1, 4, 6, 2)
    return V.transpose(order).reshape(oc, NB, kh * kw * U)
def merge(rows, units):
    # rows: list of [R, W_i] uint8 byte rows; units: alignment of each start.
    off, starts = 0, []
    for i, r in enumerate(rows):
        if i: off = cdiv(off, units[i]) * units[i]
        starts.append(off); off += r.shape[1]
    out = np.zeros((rows[0].shape[0], off), np.uint8)
    for s, r in zip(starts, rows): out[:, s:s + r.shape[1]] = r
    return out
def as_bytes(A): return np.ascontiguousarray(A).view(np.uint8).reshape(A.shape[0], -1)
failed = []
def expect(name, got, want):
    if got.shape != want.shape or not np.array_equal(got, want):
        failed.append(name); print('mismatch in', name, got.shape, want.shape)
)PY";

// Shared base of the layout tests. A test builds a small graph, runs the arranger on it either
// through Execute or by calling one arranging method directly, and then looks at the edge's bytes,
// shape, type and flags. Larger results are written to dir next to the untouched source bytes, and
// a Python script rebuilds the expected layout from the source with the numpy models above.
// Smaller ones are compared directly in C++.
class Qy7104xLayoutTest : public CoeffGraphTest {
 protected:
  // The base SetUp runs first because Execute needs the graph in g; some tests also add layers to
  // that graph without creating their own.
  void SetUp() override {
    CoeffGraphTest::SetUp();
    arr = getCoeffArranger("QY7104X");
    // The arranger is one per process: its arranged set may still hold the
    // tensors of an earlier test's graph, long freed. Start from an empty set.
    arr->Execute(g.get());
    // The scripts open their inputs by bare names such as src0 or w0, and several tests reuse the
    // same names, so this test's files live in a directory of its own.
    dir = make_temp_dir();
  }
  // Writes raw element bytes without a header, which np.fromfile needs: the script supplies type
  // and shape itself. Binary mode keeps bytes that look like line ends intact. An empty vector
  // gives an empty file, as for the bias of a convolution that has none.
  void save(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Runs the models, then `body`; the script fails when `failed` is not empty.
  void check(const std::string& body) {
    // The exit line starts at column 0, so body must end at a point where a top-level Python
    // statement can follow. expect() records a mismatch and carries on, so one run reports all
    // mismatching cases before the script returns a non-zero status.
    const std::string script = std::string(kPyModels) + body + "\nif failed: sys.exit(1)\n";
    EXPECT_EQ(run_python(dir, script), 0) << body;
  }
  // Formats a shape as a Python list literal: {1, 5, 1, 576} becomes [1,5,1,576], and an empty
  // vector becomes []. The text is pasted into the generated script and compared there with a
  // list.
  static std::string list(const std::vector<int>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
  }

  std::shared_ptr<CoeffArranger> arr;
  std::string dir;
};

// One convolution to pack. mode goes to use_3ic_optimize and says which kernel axes are folded
// into the channel axis: 0 none, 1 the height, 2 the width, 3 both. With 3 channels and a 3x3
// kernel, mode 0 packs runs of 3 channels at 9 positions, while mode 3 packs a single run of 27
// values.
struct ConvCase {
  DATA_TYPE_T in_type, w_type;
  int ic, oc, groups, kh, kw, stride_h, stride_w, mode;
  int kzp = 0;  // an asymmetric layer's constant kernel zero point, if not 0
};

TEST_F(Qy7104xLayoutTest, ConvolutionWeightPacking) {
  QY_REQUIRE_NUMPY();
  // Channel counts are chosen on both sides of a run, which is 64 elements for 8-bit and 32 for
  // 16-bit weights. For 70 channels of 8-bit data and a 3x2 kernel two runs are needed, so the
  // shape becomes [1, 3, 2, 384], where 384 is 6 positions times 64, and 58 channel slots of the
  // second run must be zero.
  const ConvCase cases[] = {
      {DTYPE_INT8, DTYPE_INT8, 3, 5, 1, 3, 3, 1, 1, 0},
      {DTYPE_INT8, DTYPE_INT8, 3, 5, 1, 3, 3, 1, 1, 3},
      {DTYPE_UINT8, DTYPE_INT8, 70, 3, 1, 3, 2, 1, 1, 0},
      {DTYPE_INT8, DTYPE_INT8, 13, 4, 1, 3, 5, 2, 2, 1},
      {DTYPE_INT8, DTYPE_INT8, 9, 2, 1, 3, 5, 1, 1, 2},
      {DTYPE_INT8, DTYPE_INT8, 130, 6, 2, 2, 2, 1, 1, 0},
      {DTYPE_FP16, DTYPE_FP16, 40, 3, 1, 3, 3, 1, 1, 0},
      {DTYPE_FP16, DTYPE_FP16, 7, 3, 1, 2, 3, 1, 1, 1},
      {DTYPE_BFP16, DTYPE_BFP16, 5, 2, 1, 4, 3, 1, 1, 2},
      {DTYPE_FP16, DTYPE_FP16, 6, 3, 1, 3, 3, 1, 1, 3},
      // strides above 15: sub-kernels 10 x 1, 6 x 9, 1 x 10, 8 x 8
      {DTYPE_INT8, DTYPE_INT8, 70, 3, 1, 20, 17, 20, 16, 0},
      {DTYPE_INT8, DTYPE_INT8, 5, 2, 1, 6, 9, 16, 18, 3},
      {DTYPE_FP16, DTYPE_FP16, 33, 2, 1, 4, 20, 2, 16, 0},
      {DTYPE_BFP16, DTYPE_BFP16, 40, 3, 1, 16, 16, 16, 16, 0},
      {DTYPE_FP32, DTYPE_FP32, 3, 4, 1, 20, 6, 16, 16, 0},
      {DTYPE_FP32, DTYPE_FP32, 3, 4, 1, 3, 3, 1, 1, 0},
      // groups: 16-bit groups of 4 eight to a run, of 8 into 4 outputs four
      // to a run, of 3 (no whole run); 8-bit groups of 4 sixteen to a run
      // (two runs), of 16 into 8 outputs four to a run, of 2 into 4 outputs
      // (the lanes allow 16 of the 32 groups), of 3 (no whole run), 8-bit
      // groups of 4 with a kernel zero point of 5 or an unfolded kernel
      // (one group a run), and 8-bit groups of 8 with stride 2
      {DTYPE_FP16, DTYPE_FP16, 128, 128, 32, 3, 3, 1, 1, 0},
      {DTYPE_BFP16, DTYPE_BFP16, 64, 32, 8, 3, 1, 2, 1, 0},
      {DTYPE_FP16, DTYPE_FP16, 12, 12, 4, 3, 3, 1, 1, 0},
      {DTYPE_INT8, DTYPE_INT8, 128, 128, 32, 3, 3, 1, 1, 0},
      {DTYPE_UINT8, DTYPE_INT8, 128, 64, 8, 3, 3, 1, 1, 0},
      {DTYPE_INT8, DTYPE_INT8, 64, 128, 32, 1, 3, 1, 1, 0},
      {DTYPE_INT8, DTYPE_INT8, 12, 12, 4, 3, 3, 1, 1, 0},
      {DTYPE_INT8, DTYPE_INT8, 128, 128, 32, 3, 3, 1, 1, 0, 5},
      {DTYPE_INT8, DTYPE_INT8, 128, 128, 32, 3, 3, 1, 1, 3},
      {DTYPE_INT8, DTYPE_INT8, 32, 32, 4, 3, 3, 2, 2, 0},
  };
  std::ostringstream py;
  py << "cases = []\n";
  int k = 0;
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(k);
    g = std::make_unique<Graph>();
    const int t = get_type_len(c.w_type);
    const int icpg = c.ic / c.groups;
    // The cast makes the product 64-bit from its first factor on. The second argument changes with
    // the case, so two cases do not share their data.
    const std::vector<uint8_t> src = random_bytes(int64_t(c.oc) * icpg * c.kh * c.kw * t, 100 + k);
    // The shape names the input channels per group first, but the script reads the bytes as [oc,
    // icpg, kh, kw], with the output channel outermost. Keep both orders in mind when adding a
    // case: a swapped shape still has the right number of bytes.
    GraphEdge* w = coeff("w", c.w_type, {icpg, c.oc, c.kh, c.kw}, src);
    // The output's 2x2 size is not derived from kernel and stride, and the expected layout does
    // not depend on it. The channel counts, data types and the parameters set below are what the
    // model uses.
    layer(QYNET_CONV, {neuron("x", c.in_type, {1, c.ic, 40, 40}), w},
          {neuron("y", c.in_type, {1, c.oc, 2, 2})}, [&](layer_param& p) {
            conv_layer_param& cp = p.layer_param_u.conv_param;
            cp.groups = c.groups, cp.kh = c.kh, cp.kw = c.kw;
            cp.stride_h = c.stride_h, cp.stride_w = c.stride_w;
            cp.use_3ic_optimize = c.mode;
            cp.is_asym = c.kzp != 0, cp.kzp_is_const = 1, cp.kzp_value = c.kzp;
          });
    const bool packed = arr->ConvWeightArr(w);
    // The result is false for a 32-bit float input even when the weight's data was reordered, as
    // happens for strides above 15. The script therefore compares data and shape for the fp32
    // cases too, instead of relying on this answer.
    EXPECT_EQ(packed, c.in_type != DTYPE_FP32);
    EXPECT_EQ(w->get_data_type(), c.w_type);
    save("src" + std::to_string(k), src);
    save("dst" + std::to_string(k), host_of(w));
    // Turns the case into a Python dict, so that the C++ table stays the one place where cases are
    // listed. The boolean prints as 0 or 1, which Python accepts as a condition.
    py << "cases.append(dict(k=" << k << ", t=" << t << ", oc=" << c.oc << ", icpg=" << icpg
       << ", kh=" << c.kh << ", kw=" << c.kw << ", sh=" << c.stride_h << ", sw=" << c.stride_w
       << ", m=" << c.mode << ", G=" << c.groups << ", kzp=" << c.kzp
       << ", fp32=" << (c.in_type == DTYPE_FP32)
       << ", shape=" << list(shape_of(w)) << "))\n";
    ++k;
  }
  // For 32 groups of 4 in and 4 out channels, 16-bit weights fit 8 groups in a run of 32, so
  // output channel 5, in group 1, starts at position 4 of the run. The second comparison uses a
  // separately written index formula, so an error in the packing model does not confirm itself. In
  // case 0, output 1, channel 2, position 4 lands at ((1 * 1 + 0) * 9 + 4) * 64 + 2 = 834. What
  // the formula never hits must be zero.
  check(py.str() + R"PY(
for c in cases:
    dt = UT[c['t']]
    W = np.fromfile('src%d' % c['k'], dt).reshape(c['oc'], c['icpg'], c['kh'], c['kw'])
    got = np.fromfile('dst%d' % c['k'], dt)
    khs, kws = sub_kernel(c['kh'], c['sh']), sub_kernel(c['kw'], c['sw'])
    split = c['sh'] > 15 or c['sw'] > 15
    if c['fp32']:
        shape = [1, c['oc'], c['icpg'], c['kh'] * c['kw']]
        want = W
        if split:
            want = W.reshape(c['oc'], c['icpg'], c['kh'] // khs, khs, c['kw'] // kws, kws).transpose(2, 4, 0, 1, 3, 5)
    else:
        U = 64 if c['t'] == 1 else 32
        ocpg = c['oc'] // c['G']
        P = group_packs(c['t'], c['G'], c['icpg'], ocpg, c['sh'], c['sw'], c['kzp']) if c['m'] == 0 else 1
        shift = (np.arange(c['oc']) // ocpg) % P * c['icpg']
        want = (pack_conv_split(W, U, khs, kws, c['t'] == 2) if split
                else pack_conv(W, c['m'], U, shift))
        shape = [1] + list(want.shape)
    expect('case %d data' % c['k'], got, want.reshape(-1))
    if c['shape'] != shape:
        failed.append(c['k']); print('case', c['k'], 'shape', c['shape'], 'expected', shape)
    if c['fp32']:
        continue
    # The inverse index map gives the original back; every other position is padding.
    oc, icpg, kh, kw, m = c['oc'], c['icpg'], c['kh'], c['kw'], c['m']
    NB = shape[2]
    if split:
        o, ch, y, x = np.meshgrid(*[np.arange(v) for v in W.shape], indexing='ij')
        b = (y // khs) * (kw // kws) + x // kws
        blocks = (kh // khs) * (kw // kws)
        first = ((b * oc + o) if c['t'] == 2 else (o * blocks + b)) * NB
        dst = ((first + ch // U) * khs * kws + (y % khs) * kws + x % kws) * U + ch % U
        vals = W
    else:
        vals = (W.transpose(0, 1, 3, 2) if m == 2 else W).reshape(oc, -1)
        R = {0: kh * kw, 1: kw, 2: kh, 3: 1}[m]
        vals = vals.reshape(oc, -1, R)
        o, r, n = np.meshgrid(*[np.arange(v) for v in vals.shape], indexing='ij')
        r = r + shift[o]
        dst = ((o * NB + r // U) * R + n) * U + r % U
    expect('case %d inverse' % c['k'], got[dst.reshape(-1)], vals.reshape(-1))
    pad = np.ones(got.size, bool); pad[dst.reshape(-1)] = False
    if got[pad].any():
        failed.append(c['k']); print('case', c['k'], 'padding is not zero')
)PY");
}

// Covers weights that must stay as they are: a depthwise convolution (8 groups of one channel) and
// ordinary convolutions whose input is 16 or 32 bits wide although the weight has 8.
TEST_F(Qy7104xLayoutTest, DepthwiseAndWideInputsKeepTheirWeight) {
  struct Case {
    DATA_TYPE_T in_type;
    int ic, oc, groups;
  } cases[] = {{DTYPE_INT8, 8, 8, 8}, {DTYPE_INT16, 4, 4, 1}, {DTYPE_INT32, 4, 4, 1}};
  for (const Case& c : cases) {
    g = std::make_unique<Graph>();
    const std::vector<uint8_t> src = random_bytes(c.oc * (c.ic / c.groups) * 9, 7);
    GraphEdge* w = coeff("w", DTYPE_INT8, {c.ic / c.groups, c.oc, 3, 3}, src);
    layer(QYNET_CONV, {neuron("x", c.in_type, {1, c.ic, 8, 8}), w},
          {neuron("y", c.in_type, {1, c.oc, 8, 8})}, [&](layer_param& p) {
            p.layer_param_u.conv_param.groups = c.groups;
            p.layer_param_u.conv_param.kh = p.layer_param_u.conv_param.kw = 3;
          });
    // A false answer alone does not prove that the weight was left alone, since a strided fp32
    // weight is reordered under the same answer. Bytes and shape are therefore compared with what
    // went in.
    EXPECT_FALSE(arr->ConvWeightArr(w));
    EXPECT_EQ(host_of(w), src);
    EXPECT_EQ(shape_of(w), (std::vector<int>{c.ic / c.groups, c.oc, 3, 3}));
  }
}

TEST_F(Qy7104xLayoutTest, StridedFp32WeightIsReorderedOnlyOnce) {
  // Two consumers with strides above 15: the first reorders and records
  // the weight although it answers false; the second leaves it.
  const std::vector<uint8_t> src = random_bytes(2 * 2 * 16 * 16 * 4, 9);
  // The largest factor of 16 not above 15 is 8, so the 16x16 kernel splits into 2x2 sub-kernels of
  // 8x8, which become the outermost axes. The value at output 0, input 0, row 0, column 8 moves
  // from element 8 to element 256, behind the 2 * 2 * 64 values of the first sub-kernel.
  GraphEdge* w = coeff("w", DTYPE_FP32, {2, 2, 16, 16}, src);
  auto conv = [](layer_param& p) {
    conv_layer_param& cp = p.layer_param_u.conv_param;
    cp.groups = 1, cp.kh = cp.kw = 16, cp.stride_h = cp.stride_w = 16;
  };
  layer(QYNET_CONV, {neuron("x", DTYPE_FP32, {1, 2, 64, 64}), w},
        {neuron("y1", DTYPE_FP32, {1, 2, 4, 4})}, conv);
  layer(QYNET_CONV, {neuron("x", DTYPE_FP32, {}), w}, {neuron("y2", DTYPE_FP32, {1, 2, 4, 4})},
        conv);
  // Execute meets the same weight through both layers. The arranged set is what lets the second
  // consumer see that the data is already in its final order.
  arr->Execute(g.get());
  const std::vector<uint8_t> once = host_of(w);
  EXPECT_NE(once, src);
  EXPECT_EQ(arr->GetArragedEdges().count(w), 1u);
  // Reordering the reordered data again would change it (a second pass is
  // not the identity for this kernel). The first graph stays alive: the
  // arranger still holds its weight.
  std::unique_ptr<Graph> first = std::move(g);
  g = std::make_unique<Graph>();
  // The same name and the reordered bytes, but a different edge object. The arranged set is keyed
  // by edge pointer, so w2 does not count as arranged and a direct call works on it again.
  GraphEdge* w2 = coeff("w", DTYPE_FP32, {2, 2, 16, 16}, once);
  layer(QYNET_CONV, {neuron("x", DTYPE_FP32, {1, 2, 64, 64}), w2},
        {neuron("y1", DTYPE_FP32, {1, 2, 4, 4})}, conv);
  EXPECT_FALSE(arr->ConvWeightArr(w2));
  // Shows that a second pass is visible in the data. Without this, a kernel whose reordering
  // happens to undo itself could hide a repeated pass in the first half of the test.
  EXPECT_NE(host_of(w2), once);
}

// Deconvolution weights use the same runs of 64 or 32 channels, but the model has no folding
// modes, sub-kernels or sharing of a run between groups. With 140 inputs in 2 groups, a group has
// 70 channels and takes two runs, so a 2x2 kernel gives the shape [1, 6, 2, 256].
TEST_F(Qy7104xLayoutTest, DeconvolutionWeightPacking) {
  QY_REQUIRE_NUMPY();
  struct Case {
    DATA_TYPE_T w_type;
    int ic, oc, groups, kh, kw;
  } cases[] = {
      {DTYPE_INT8, 3, 5, 1, 3, 3},   {DTYPE_UINT8, 100, 3, 1, 2, 3}, {DTYPE_FP16, 40, 4, 1, 3, 2},
      {DTYPE_INT8, 140, 6, 2, 2, 2}, {DTYPE_FP32, 3, 4, 1, 3, 3},    {DTYPE_INT8, 8, 8, 8, 3, 3},
  };
  std::ostringstream py;
  py << "cases = []\n";
  int k = 0;
  for (const auto& c : cases) {
    g = std::make_unique<Graph>();
    const int t = get_type_len(c.w_type);
    const int icpg = c.ic / c.groups;
    const std::vector<uint8_t> src = random_bytes(int64_t(c.oc) * icpg * c.kh * c.kw * t, 200 + k);
    GraphEdge* w = coeff("w", c.w_type, {icpg, c.oc, c.kh, c.kw}, src);
    layer(QYNET_DECONV, {neuron("x", DTYPE_INT8, {1, c.ic, 4, 4}), w},
          {neuron("y", DTYPE_INT8, {1, c.oc, 8, 8})}, [&](layer_param& p) {
            p.layer_param_u.deconv_param.groups = c.groups;
            p.layer_param_u.deconv_param.kh = c.kh;
            p.layer_param_u.deconv_param.kw = c.kw;
          });
    // All three conditions are needed: groups must equal both channel counts, and the test for
    // more than one group keeps a plain layer with one input and one output channel from counting
    // as depthwise.
    const bool depthwise = c.groups > 1 && c.groups == c.ic && c.groups == c.oc;
    // A 4-byte weight has runs of one element, so its data keeps its order and the answer is
    // false, yet its shape is still rewritten: 3 channels and a 3x3 kernel give [1, 4, 3, 9]. A
    // depthwise weight keeps both data and shape.
    EXPECT_EQ(arr->DeconvWeightArr(w), t != 4 && !depthwise) << k;
    save("src" + std::to_string(k), src);
    save("dst" + std::to_string(k), host_of(w));
    py << "cases.append(dict(k=" << k << ", t=" << t << ", ic=" << c.ic << ", oc=" << c.oc
       << ", icpg=" << icpg << ", kh=" << c.kh << ", kw=" << c.kw << ", dw=" << depthwise
       << ", shape=" << list(shape_of(w)) << "))\n";
    ++k;
  }
  check(py.str() + R"PY(
for c in cases:
    dt = UT[c['t']]
    kk = c['kh'] * c['kw']
    W = np.fromfile('src%d' % c['k'], dt).reshape(c['oc'], c['icpg'], kk)
    got = np.fromfile('dst%d' % c['k'], dt)
    if c['dw']:
        want, shape = W, [1, c['ic'], c['kh'], c['kw']]
    else:
        n = {1: 64, 2: 32, 4: 1}[c['t']]
        F = cdiv(c['icpg'], n)
        P = np.zeros((c['oc'], F * n, kk), dt); P[:, :c['icpg']] = W
        want = P.reshape(c['oc'], F, n, kk).transpose(0, 1, 3, 2)
        shape = [1, c['oc'], F, kk * n]
    expect('case %d' % c['k'], got, want.reshape(-1))
    if c['shape'] != shape:
        failed.append(c['k']); print('case', c['k'], 'shape', c['shape'], 'expected', shape)
)PY");
}

TEST_F(Qy7104xLayoutTest, PerChannelLaneLayouts) {
  QY_REQUIRE_NUMPY();
  std::ostringstream py;
  // Requantisation triples, aligned: 16 int32 elements apart.
  const int rq_channels[] = {64, 65, 150};
  // 64 channels fill the lanes exactly and must stay unfolded; 65 is the first count that folds.
  // There channel 64 goes to lane 0 at column 16, so a row has 16 + 3 = 19 elements, with columns
  // 3 to 15 zero. With 150 channels three triples share a row, which makes it 2 * 16 + 3 = 35
  // elements long.
  for (int c : rq_channels) {
    g = std::make_unique<Graph>();
    const std::string n = "rq" + std::to_string(c);
    const std::vector<uint8_t> src = random_bytes(c * 3 * 4, c);
    GraphEdge* rq = tensor(n, QYNET_COEFF_ALIGN, DTYPE_INT32, {1, c, 1, 3}, src);
    layer(QYNET_INT32_REQUANT, {neuron("x", DTYPE_INT32, {1, c, 4, 4}), rq},
          {neuron("y", DTYPE_INT8, {1, c, 4, 4})});
    EXPECT_EQ(arr->Int32RequantCoeffArr(rq), c > 64);
    // The flag tells later users of the edge that its channels are spread over lanes, so it has to
    // follow the folding exactly and stay 0 at 64 channels.
    EXPECT_EQ(rq->param.broadcast_channel_flag, c > 64 ? 1 : 0);
    save(n + ".src", src);
    save(n + ".dst", host_of(rq));
    // The shape is pasted as a list and indexed with [1] in Python, so the row count comes from
    // the arranged edge and -1 infers the row length. A wrong lane count or row length then shows
    // up as a shape mismatch in expect().
    py << "A = np.fromfile('" << n << ".src', np.uint32).reshape(" << c << ", 3)\n"
       << "expect('" << n << "', np.fromfile('" << n << ".dst', np.uint32).reshape("
       << list(shape_of(rq)) << "[1], -1), lane(A, 16))\n";
  }
  // Scale shift: negated (-128 stays), then compact.
  {
    g = std::make_unique<Graph>();
    std::vector<uint8_t> src = random_bytes(100, 5);
    // Fixes the edge values that random data might miss: -128, 127 and 0. Negating -128 overflows
    // 8 bits and wraps back to 0x80; the model's int8 negation in numpy wraps the same way.
    src[0] = 0x80, src[1] = 0x7f, src[2] = 0;
    GraphEdge* r = tensor("r", QYNET_COEFF, DTYPE_INT8, {1, 100, 1, 1}, src);
    layer(QYNET_SCALE, {neuron("x", DTYPE_INT8, {1, 100, 4, 4}), r},
          {neuron("y", DTYPE_INT8, {1, 100, 4, 4})});
    EXPECT_TRUE(arr->ScaleRshiftArr(r));
    EXPECT_EQ(shape_of(r), (std::vector<int>{1, 64, 1, 2}));
    EXPECT_EQ(host_of(r)[0], 0x80);
    // Byte 2 belongs to channel 1, because a lane now holds two channels: byte 0 is channel 0,
    // byte 1 is channel 64 and byte 2 is channel 1. Its 127 has become -127, which is 0x81.
    EXPECT_EQ(host_of(r)[2], 0x81);
    save("r.src", src);
    save("r.dst", host_of(r));
    py << "A = np.fromfile('r.src', np.int8).reshape(100, 1)\n"
       << "expect('shift', np.fromfile('r.dst', np.int8).reshape(64, -1), lane(-A, 1))\n";
  }
  check(py.str());
}

// A 16-bit bias is widened to 32 bits when the convolution is depthwise or asymmetric, and is then
// also laid out in lanes. In the other cases it has to come back untouched, even a 32-bit
// depthwise bias with more than 64 channels.
TEST_F(Qy7104xLayoutTest, ConvolutionBiasWidening) {
  struct Case {
    DATA_TYPE_T type;
    int groups, is_asym, channels;
    bool widened;
    DATA_TYPE_T result;
    int sign;
  } cases[] = {
      {DTYPE_INT16, 100, 0, 100, true, DTYPE_INT32, 1},  // depthwise
      {DTYPE_UINT16, 1, 1, 100, true, DTYPE_UINT32, 0},  // asymmetric
      {DTYPE_INT16, 1, 0, 100, false, DTYPE_INT16, 1},
      {DTYPE_INT32, 100, 0, 100, false, DTYPE_INT32, 1},
      {DTYPE_UINT16, 1, 1, 10, true, DTYPE_UINT32, 0},  // too few channels for lanes
  };
  for (const auto& c : cases) {
    g = std::make_unique<Graph>();
    std::vector<uint8_t> src(c.channels * get_type_len(c.type), 0);
    for (int i = 0; i < c.channels; ++i) {
      // Runs from -30000 to 39300 over 100 channels, so the 16-bit patterns have the top bit both
      // set and clear and wrong sign handling shows. Channel 0 reads as -30000 when signed and
      // 35536 when unsigned; channel 90 holds 33000, which reads as -32536 when signed. Copying
      // the first bytes of v takes its low half, which relies on a little-endian host.
      const int v = i * 700 - 30000;
      memcpy(&src[i * get_type_len(c.type)], &v, get_type_len(c.type));
    }
    GraphEdge* b = coeff("b", c.type, {1, c.channels, 1, 1}, src);
    GraphNode* conv = layer(QYNET_CONV,
                            {neuron("x", DTYPE_INT8, {1, c.channels, 8, 8}),
                             coeff("w", DTYPE_INT8, {c.channels / c.groups, c.channels, 3, 3}), b},
                            {neuron("y", DTYPE_INT8, {1, c.channels, 8, 8})}, [&](layer_param& p) {
                              p.layer_param_u.conv_param.groups = c.groups;
                              p.layer_param_u.conv_param.is_asym = c.is_asym;
                              // 7 is neither of the expected results 0 and 1, so the comparison
                              // below passes only if ConvBiasArr wrote the field, also in the
                              // cases where it does not widen.
                              p.layer_param_u.conv_param.bias_sign = 7;
                            });
    EXPECT_EQ(arr->ConvBiasArr(b), c.widened);
    EXPECT_EQ(conv->param.layer_param_u.conv_param.bias_sign, c.sign);
    EXPECT_EQ(b->get_data_type(), c.result);
    if (!c.widened) {
      EXPECT_EQ(host_of(b), src);
      continue;
    }
    const std::vector<int32_t> got = b->param.host_mem.to_vector<int32_t>();
    // Up to 64 channels there is one lane per channel and one value per row. Above that, 100
    // channels need two values in each of 64 lanes, so 128 elements come back for 100 inputs.
    const int lanes = c.channels > 64 ? 64 : c.channels;
    const int row = c.channels > 64 ? 2 : 1;
    ASSERT_EQ(got.size(), size_t(lanes * row));
    for (int ch = 0; ch < c.channels; ++ch) {
      int32_t want = c.type == DTYPE_INT16 ? int16_t(ch * 700 - 30000) : uint16_t(ch * 700 - 30000);
      // Lane first, then position in the lane: channel 70 is lane 6, position 1, so it is read at
      // 6 * 2 + 1 = 13. With 10 channels the index is simply the channel number.
      EXPECT_EQ(got[(ch % lanes) * row + ch / lanes], want) << ch;
    }
  }
}

// ---------------------------------------------------------------------------
// Merges through Execute.

struct RqMergeCase {
  const char* what;
  // k is both the height and the width of the kernel. The script treats any case with more than
  // one group as depthwise, so a new case with groups must have as many groups as input and output
  // channels.
  int ic, oc, groups, k;
  DATA_TYPE_T bias_type;  // DTYPE_UNKNOWN: no bias
};

TEST_F(Qy7104xLayoutTest, RequantisedConvolutionRows) {
  QY_REQUIRE_NUMPY();
  // The refold cases exceed a row of 65535 bytes. For "refold", the triples and bias take 16
  // bytes, the weight starts at 64 and fills 121 * 640 = 77440, so 77504 bytes become 64 pieces of
  // 1211. The depthwise one has 852 channels a lane: 54476 bytes of triples, 3408 of bias and 7668
  // of weight make 65552, which is padded by 52 to 852 pieces of 77.
  const RqMergeCase cases[] = {
      {"plain", 70, 100, 1, 3, DTYPE_INT32},
      {"no bias, few channels", 30, 40, 1, 3, DTYPE_UNKNOWN},
      {"depthwise, 16-bit bias", 100, 100, 100, 3, DTYPE_INT16},
      {"refold", 600, 64, 1, 11, DTYPE_INT32},
      {"depthwise refold, padded", 54528, 54528, 54528, 3, DTYPE_INT32},
  };
  std::ostringstream py;
  py << "cases = []\n";
  int n = 0;
  for (const RqMergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    g = std::make_unique<Graph>();
    const int icpg = c.ic / c.groups;
    const bool has_bias = c.bias_type != DTYPE_UNKNOWN;
    const std::string s = std::to_string(n);
    const auto wsrc = random_bytes(int64_t(c.oc) * icpg * c.k * c.k, 300 + n);
    const auto rqsrc = random_bytes(int64_t(c.oc) * 3 * 4, 400 + n);
    std::vector<GraphEdge*> ins{neuron("x", DTYPE_INT8, {1, c.ic, 32, 32}),
                                coeff("w", DTYPE_INT8, {icpg, c.oc, c.k, c.k}, wsrc)};
    std::vector<uint8_t> bsrc;
    if (has_bias) {
      bsrc = random_bytes(int64_t(c.oc) * get_type_len(c.bias_type), 500 + n);
      ins.push_back(coeff("b", c.bias_type, {1, c.oc, 1, 1}, bsrc));
    }
    // The requantisation triples come last, behind the optional bias, so their index among the
    // inputs depends on have_bias. The flag set below must agree with whether a bias was pushed.
    ins.push_back(tensor("rq", QYNET_COEFF_ALIGN, DTYPE_INT32, {1, c.oc, 1, 3}, rqsrc));
    GraphNode* conv =
        layer(QYNET_CONV, ins, {neuron("y", DTYPE_INT8, {1, c.oc, 32, 32})}, [&](layer_param& p) {
          conv_layer_param& cp = p.layer_param_u.conv_param;
          cp.groups = c.groups, cp.kh = cp.kw = c.k, cp.dh = 1;
          cp.have_bias = has_bias;
          cp.requant_merged = 1;
        });
    arr->Execute(g.get());
    // Merging leaves the data input and one coefficient. The count is asserted because ins[1] is
    // read next and describes the merged edge only if bias and triples are gone from the list.
    ASSERT_EQ(conv->ins.size(), 2u);
    GraphEdge* w = conv->ins[1];
    EXPECT_EQ(conv->param.layer_param_u.conv_param.merge_weight_bias, 2);
    EXPECT_EQ(conv->param.layer_param_u.conv_param.use_3ic_optimize, 0);
    // The merged row mixes 32-bit triples, widened bias and 8-bit weights, so it is typed as plain
    // bytes and its last dimension counts bytes.
    EXPECT_EQ(w->get_data_type(), DTYPE_INT8);
    EXPECT_EQ(w->param.broadcast_channel_flag, 1);
    EXPECT_LE(w->param.shape[3], 65535);
    save("w" + s, wsrc);
    save("rq" + s, rqsrc);
    save("b" + s, bsrc);
    save("m" + s, host_of(w));
    py << "cases.append(dict(n=" << n << ", icpg=" << icpg << ", oc=" << c.oc << ", k=" << c.k
       << ", dw=" << (c.groups > 1) << ", bt=" << (has_bias ? get_type_len(c.bias_type) : 0)
       << ", shape=" << list(shape_of(w)) << "))\n";
    ++n;
  }
  // Parts are joined in the order triples, bias, weight, with the bias aligned to 4 bytes and a
  // packed weight to 64; a depthwise weight follows without a gap. For "plain", 100 channels give
  // 19 integers or 76 bytes of triples, bias at 76 to 83, zeros up to 128, then two weights of
  // 1152 bytes: 2432 in all.
  check(py.str() + R"PY(
for c in cases:
    n, oc, k = c['n'], c['oc'], c['k']
    W = np.fromfile('w%d' % n, np.uint8).reshape(oc, c['icpg'], k, k)
    rows = [as_bytes(lane(np.fromfile('rq%d' % n, np.uint32).reshape(oc, 3), 16))]
    units = [64]
    if c['bt']:
        b = np.fromfile('b%d' % n, np.int16 if c['bt'] == 2 else np.int32).astype(np.int32)
        rows.append(as_bytes(lane(b.reshape(oc, 1), 1))); units.append(4)
    w = W.reshape(oc, k * k) if c['dw'] else pack_conv(W, 0, 64).reshape(oc, -1)
    rows.append(lane(w, w.shape[1])); units.append(1 if c['dw'] else 64)
    want = merge(rows, units)
    B = want.shape[1]
    shape = [1, want.shape[0], 1, B]
    if B > 65535:
        pieces = cdiv(oc, L) if c['dw'] else L
        padded = cdiv(B, pieces) * pieces
        want = np.concatenate([want, np.zeros((want.shape[0], padded - B), np.uint8)], axis=1)
        shape = [1, want.shape[0], pieces, padded // pieces]
    expect('case %d' % n, np.fromfile('m%d' % n, np.uint8), want.reshape(-1))
    if c['shape'] != shape:
        failed.append(n); print('case', n, 'shape', c['shape'], 'expected', shape)
)PY");
}

// Scale, bias and the negated shift are merged in this order, with each part starting at a
// multiple of its element size. With 30 channels, scale is byte 0, byte 1 is padding, the 16-bit
// bias is bytes 2 and 3 and the shift is byte 4. With 100 channels every part holds two values a
// lane and the row is 8 bytes.
TEST_F(Qy7104xLayoutTest, ScaleRows) {
  QY_REQUIRE_NUMPY();
  struct Case {
    DATA_TYPE_T scale, bias, shift;  // shift DTYPE_UNKNOWN: none
    int channels;
  } cases[] = {
      {DTYPE_INT8, DTYPE_INT16, DTYPE_INT8, 100},
      {DTYPE_INT8, DTYPE_INT16, DTYPE_INT8, 30},
      {DTYPE_FP32, DTYPE_FP32, DTYPE_UNKNOWN, 130},
  };
  std::ostringstream py;
  py << "cases = []\n";
  int n = 0;
  for (const auto& c : cases) {
    g = std::make_unique<Graph>();
    const std::string s = std::to_string(n);
    const int C = c.channels;
    const auto ws = random_bytes(C * get_type_len(c.scale), 600 + n);
    const auto bs = random_bytes(C * get_type_len(c.bias), 700 + n);
    std::vector<GraphEdge*> ins{neuron("x", DTYPE_INT8, {1, C, 4, 4}),
                                coeff("s", c.scale, {1, C, 1, 1}, ws),
                                coeff("b", c.bias, {1, C, 1, 1}, bs)};
    std::vector<uint8_t> rs;
    if (c.shift != DTYPE_UNKNOWN) {
      rs = random_bytes(C, 800 + n);
      ins.push_back(coeff("r", c.shift, {1, C, 1, 1}, rs));
    }
    GraphNode* scale = layer(QYNET_SCALE, ins, {neuron("y", DTYPE_INT8, {1, C, 4, 4})});
    arr->Execute(g.get());
    ASSERT_EQ(scale->ins.size(), 2u);
    EXPECT_EQ(scale->param.layer_param_u.scale_param.coeff_merged, 1);
    GraphEdge* m = scale->ins[1];
    // A row of mixed integer types is typed as bytes, while a float row keeps its type and counts
    // elements. For 130 channels, three scales and three biases take 24 bytes, so the last
    // dimension is 6.
    EXPECT_EQ(m->get_data_type(), c.scale == DTYPE_FP32 ? DTYPE_FP32 : DTYPE_INT8);
    EXPECT_EQ(m->param.broadcast_channel_flag, 1);
    save("s" + s, ws);
    save("b" + s, bs);
    save("r" + s, rs);
    save("m" + s, host_of(m));
    py << "cases.append(dict(n=" << n << ", C=" << C << ", ts=" << get_type_len(c.scale)
       << ", tb=" << get_type_len(c.bias) << ", shift=" << (c.shift != DTYPE_UNKNOWN)
       << ", shape=" << list(shape_of(m)) << "))\n";
    ++n;
  }
  check(py.str() + R"PY(
for c in cases:
    n, C = c['n'], c['C']
    rows = [as_bytes(lane(np.fromfile('s%d' % n, UT[c['ts']]).reshape(C, 1), 1)),
            as_bytes(lane(np.fromfile('b%d' % n, UT[c['tb']]).reshape(C, 1), 1))]
    units = [c['ts'], c['tb']]
    if c['shift']:
        r = -np.fromfile('r%d' % n, np.int8)
        rows.append(as_bytes(lane(r.reshape(C, 1), 1))); units.append(1)
    want = merge(rows, units)
    row_len = want.shape[1] // (4 if c['ts'] == 4 else 1)
    expect('case %d' % n, np.fromfile('m%d' % n, np.uint8), want.reshape(-1))
    if c['shape'] != [1, want.shape[0], 1, row_len]:
        failed.append(n); print('case', n, 'shape', c['shape'])
)PY");
}

// The scale has two rows per channel, so it cannot take part in a per-channel row and the layer
// keeps its four inputs. The shift is still negated and folded into lanes on its own, while scale
// and bias keep their shapes.
TEST_F(Qy7104xLayoutTest, ScaleThatIsNotPerChannelIsNotMerged) {
  GraphEdge* s = coeff("s", DTYPE_INT8, {1, 100, 2, 1});
  GraphEdge* b = coeff("b", DTYPE_INT16, {1, 100, 1, 1});
  GraphEdge* r = coeff("r", DTYPE_INT8, {1, 100, 1, 1}, std::vector<uint8_t>(100, 3));
  GraphNode* scale = layer(QYNET_SCALE, {neuron("x", DTYPE_INT8, {1, 100, 2, 4}), s, b, r},
                           {neuron("y", DTYPE_INT8, {1, 100, 2, 4})});
  arr->Execute(g.get());
  EXPECT_EQ(scale->ins.size(), 4u);
  EXPECT_EQ(scale->param.layer_param_u.scale_param.coeff_merged, 0);
  EXPECT_EQ(shape_of(s), (std::vector<int>{1, 100, 2, 1}));
  EXPECT_EQ(shape_of(b), (std::vector<int>{1, 100, 1, 1}));
  EXPECT_EQ(shape_of(r), (std::vector<int>{1, 64, 1, 2}));
  EXPECT_EQ(host_of(r)[0], 0xfd);        // -3
  EXPECT_EQ(host_of(r)[1], 0xfd);        // channel 64
  EXPECT_EQ(host_of(r)[2 * 63 + 1], 0);  // lane 63 has no second channel
}

// The weight has 5 input channels per group, 6 outputs and a 2x3x4 kernel. The depth moves to the
// front; 8-bit and 16-bit types then get [2, 6, 1, 12, run], where one run holds the 5 channels
// and 12 is 3 * 4. A 32-bit float weight keeps channels, height and width apart. Shapes are
// compared here, not data.
TEST_F(Qy7104xLayoutTest, ThreeDimensionalWeightShapes) {
  struct Case {
    layer_type type;
    DATA_TYPE_T w_type;
    std::vector<int> shape;
  } cases[] = {
      {QYNET_CONV3D, DTYPE_FP32, {2, 6, 5, 3, 4}},
      {QYNET_CONV3D, DTYPE_FP16, {2, 6, 1, 12, 32}},
      {QYNET_CONV3D, DTYPE_UINT8, {2, 6, 1, 12, 64}},
      {QYNET_DECONV3D, DTYPE_BFP16, {2, 6, 1, 12, 32}},
      {QYNET_DECONV3D, DTYPE_INT8, {2, 6, 1, 12, 64}},
  };
  for (const auto& c : cases) {
    g = std::make_unique<Graph>();
    GraphEdge* w = coeff("w", c.w_type, {5, 6, 2, 3, 4});
    layer(c.type, {neuron("x", DTYPE_INT8, {1, 10, 4, 8, 8}), w},
          {neuron("y", DTYPE_INT8, {1, 6, 4, 8, 8})}, [&](layer_param& p) {
            // Both records begin with groups, kt, kh, kw.
            auto& r = p.layer_param_u.conv3d_param;
            r.groups = 2, r.kt = 2, r.kh = 3, r.kw = 4;
          });
    arr->Execute(g.get());
    EXPECT_EQ(shape_of(w), c.shape);
    EXPECT_EQ(arr->GetArragedEdges().count(w), 1u);
  }
}

// ---------------------------------------------------------------------------
// PyTorch LSTM gate order against torch.nn.LSTM.

TEST_F(Qy7104xLayoutTest, PytorchLstmGatesBecomeInputForgetOutputCell) {
  QY_REQUIRE_NUMPY();
  if (run_python(dir, "import torch\n") != 0)
    GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  // The script below repeats these sizes as its own constants, and the layer's num_layers is a
  // literal 2. They must be changed together; the size assertions further down catch a script that
  // no longer agrees.
  const int I = 5, Hd = 3, Ly = 2, D = 2;
  // The source stores a gate block after block, the result keeps all four gates of one input
  // together. In the first matrix, gate g for hidden unit 1 and input 3 starts at 2 * 15 + 3 * 3 +
  // 1 = 40. It becomes the fourth gate and ends at 3 * 12 + 3 * 3 + 1 = 46. Biases have no input
  // axis, so there just the last two blocks of 3 values change places.
  ASSERT_EQ(run_python(dir, R"PY(
import numpy as np, torch
torch.manual_seed(0)
I, H, Ly, D = 5, 3, 2, 2
lstm = torch.nn.LSTM(I, H, num_layers=Ly, bidirectional=True, bias=True)
order = [0, 1, 3, 2]  # i, f, g, o -> i, f, o, g
src, want, bsrc, bwant = [], [], [], []
for l in range(Ly):
    for sfx in ['', '_reverse']:
        for kind in ['ih', 'hh']:
            W = getattr(lstm, 'weight_%s_l%d%s' % (kind, l, sfx)).detach().numpy()
            blocks = W.reshape(4, H, -1)
            src.append(np.concatenate([b.T.reshape(-1) for b in blocks]))
            want.append(blocks[order].reshape(4 * H, -1).T.reshape(-1))
            b = getattr(lstm, 'bias_%s_l%d%s' % (kind, l, sfx)).detach().numpy().reshape(4, H)
            bsrc.append(b.reshape(-1)); bwant.append(b[order].reshape(-1))
for name, parts in [('w', src), ('wx', want), ('b', bsrc), ('bx', bwant)]:
    a = np.concatenate(parts).astype(np.float32)
    a.tofile(name + '32'); a.astype(np.float16).tofile(name + '16')
)PY"),
            0);
  for (const char* bits : {"32", "16"}) {
    SCOPED_TRACE(bits);
    const DATA_TYPE_T type = bits[0] == '3' ? DTYPE_FP32 : DTYPE_FP16;
    const int t = get_type_len(type);
    auto src = read_binary<uint8_t>(dir + "/w" + bits);
    auto bsrc = read_binary<uint8_t>(dir + "/b" + bits);
    const int64_t wn = 4LL * D * Hd * ((I + Hd) + (D + 1) * Hd * (Ly - 1));
    ASSERT_EQ(src.size(), size_t(wn * t));
    ASSERT_EQ(bsrc.size(), size_t(8 * D * Hd * Ly * t));
    g = std::make_unique<Graph>();
    GraphEdge* w = coeff("w", type, {int(wn)}, src);
    GraphEdge* b = coeff("b", type, {int(8 * D * Hd * Ly)}, bsrc);
    layer(QYNET_PYTORCH_LSTM,
          {neuron("x", type, {7, 1, I}), neuron("h0", type, {Ly * D, 1, Hd}),
           neuron("c0", type, {Ly * D, 1, Hd}), w, b},
          {neuron("y", type, {7, 1, D * Hd})}, [](layer_param& p) {
            p.layer_param_u.pytorch_lstm_param.bias = 1;
            p.layer_param_u.pytorch_lstm_param.bidirection = 1;
            p.layer_param_u.pytorch_lstm_param.num_layers = 2;
          });
    arr->Execute(g.get());
    // Compared as bytes, so the values must be moved without any rounding. The 16-bit files were
    // converted after both orders had been written from the same values, so the same permutation
    // must hold for them.
    EXPECT_EQ(host_of(w), read_binary<uint8_t>(dir + "/wx" + bits));
    EXPECT_EQ(host_of(b), read_binary<uint8_t>(dir + "/bx" + bits));
    // Both coefficients are recorded. The loop runs two graphs through the same arranger, so the
    // exact count also notices entries carried over from the 32-bit pass.
    EXPECT_EQ(arr->GetArragedEdges().size(), 2u);
  }
}

// ---------------------------------------------------------------------------
// Fatal paths.

TEST_F(Qy7104xLayoutTest, FatalPaths) {
  // EXPECT_EXIT runs the body in a child process, so the arranger and graph of this process stay
  // as they were and the next case can go on. The pattern is searched in the child's error output;
  // the (.|\n)* parts bridge the text between the failed condition and its info line.
  auto dies = [&](std::function<void()> body, const char* pattern) {
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(255), pattern);
  };
  // Negating a shift that is not 8-bit.
  GraphEdge* r16 = coeff("r16", DTYPE_INT16, {1, 100, 1, 1});
  layer(QYNET_SCALE, {neuron("x", DTYPE_INT8, {1, 100, 4, 4}), r16},
        {neuron("y", DTYPE_INT8, {1, 100, 4, 4})});
  dies([&] { arr->ScaleRshiftArr(r16); },
       "edge->param.data_type == DTYPE_INT8(.|\n)*ASSERT info: none.");
  // Lane layout of elements without a 1-, 2- or 4-byte size.
  GraphEdge* odd = coeff("odd", DTYPE_INT32, {1, 100, 1, 3});
  // The edge is created as a valid 32-bit tensor and loses its type afterwards, so its buffer is
  // properly sized. It has 100 channels because 64 or fewer are not folded, and the element size
  // would not matter.
  odd->param.data_type = DTYPE_UNKNOWN;
  dies([&] { arr->Int32RequantCoeffArr(odd); }, "\\[QYCompiler:F\\] 0\n(.|\n)*ASSERT info: none.");
  // A floating-point scale merged with a bias of another type.
  g = std::make_unique<Graph>();
  layer(QYNET_SCALE,
        {neuron("x", DTYPE_FP32, {1, 100, 4, 4}), coeff("s", DTYPE_FP32, {1, 100, 1, 1}),
         coeff("b", DTYPE_FP16, {1, 100, 1, 1})},
        {neuron("y", DTYPE_FP32, {1, 100, 4, 4})});
  dies([&] { arr->Execute(g.get()); },
       "edges\\[i\\]->param.data_type == edges\\[0\\]->param.data_type(.|\n)*ASSERT info: none.");
  // A 3-D weight of an unsupported type.
  g = std::make_unique<Graph>();
  // Type, not shape, is what stops this layer: with one group, 4 input channels and a 1x1x1 kernel
  // the weight is otherwise consistent. The message carries the numeric value of the data type.
  layer(QYNET_CONV3D,
        {neuron("x", DTYPE_INT16, {1, 4, 4, 8, 8}), coeff("w", DTYPE_INT16, {4, 4, 1, 1, 1})},
        {neuron("y", DTYPE_INT16, {1, 4, 4, 8, 8})},
        [](layer_param& p) { p.layer_param_u.conv3d_param.groups = 1; });
  dies([&] { arr->Execute(g.get()); }, "ASSERT info: not support dtype_weight:4");
  // PyTorch LSTM coefficients that are not floating point.
  g = std::make_unique<Graph>();
  // 32 elements is the right size for one layer in one direction without bias: 4 gates * 2 hidden
  // units * (2 inputs + 2 hidden units). The data type is thus the one thing wrong with the layer.
  layer(QYNET_PYTORCH_LSTM,
        {neuron("x", DTYPE_INT8, {7, 1, 2}), neuron("h0", DTYPE_INT8, {1, 1, 2}),
         neuron("c0", DTYPE_INT8, {1, 1, 2}), coeff("w", DTYPE_INT8, {32})},
        {neuron("y", DTYPE_INT8, {7, 1, 2})},
        [](layer_param& p) { p.layer_param_u.pytorch_lstm_param.num_layers = 1; });
  dies([&] { arr->Execute(g.get()); },
       "edge->param.data_type == DTYPE_FP32 \\|\\| edge->param.data_type == DTYPE_FP16 \\|\\| "
       "edge->param.data_type == DTYPE_BFP16(.|\n)*ASSERT info: data type:2 should be DTYPE_FP32 "
       "or DTYPE_FP16");
  // A 4-byte weight under an 8-bit input cannot be packed.
  g = std::make_unique<Graph>();
  // Whether a weight is packed depends on the input type: under a 32-bit float input the same
  // weight type is accepted without packing, but an 8-bit input asks for runs, and there is none
  // for 4-byte elements.
  layer(QYNET_CONV, {neuron("x", DTYPE_INT8, {1, 4, 8, 8}), coeff("w", DTYPE_FP32, {4, 4, 1, 1})},
        {neuron("y", DTYPE_INT8, {1, 4, 8, 8})},
        [](layer_param& p) { p.layer_param_u.conv_param.groups = 1; });
  dies([&] { arr->Execute(g.get()); },
       "weight w of data type 0 cannot be packed for an input of type 2");
}

}  // namespace
}  // namespace qytest
