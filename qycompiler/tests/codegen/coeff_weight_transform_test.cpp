// Weight transforms against numpy index models of their layouts on random
// extents and every accepted element type (padding must stay zero), the
// Winograd tiles bit for bit against a float32 sum and through a numpy
// F(2x2, 3x3) convolution against PyTorch, and the fatal paths.
#include "coeff_arrange/coeff_weight_transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qyfunc/qytpu_arch_info.h"
#include "test_util.h"

namespace qytest {
namespace {

using namespace qycompiler;

// numpy models: every function returns the expected destination from the
// source array; elements are compared as unsigned integers of their size.
const char* const kModels = R"PY(
import numpy as np, sys
UT = {1: np.uint8, 2: np.uint16, 4: np.uint32}
def cdiv(a, b): return -(-a // b)
def rup(a, m): return cdiv(a, m) * m
def conv(S, N, C, H, W, t):
    NP = {4: rup(N, 2), 1: rup(N, 4), 2: N}[t]
    D = np.zeros((C, H * W, NP), S.dtype)
    D[:, :, :N] = S.reshape(C, N, H * W).transpose(0, 2, 1)
    return D
def conv_fc(S, N, C, H, W):
    A = S.reshape(C, H * W, rup(N, 2))[:, :, :N]      # [o][p][c]
    return A.transpose(2, 1, 0).reshape(N * H * W, C)
def tr(S, r, c): return S.reshape(r, c).T
def wino8(S, ic, oc, g, layout, L):
    icpg, ocpg = ic // g, oc // g
    I4 = cdiv(icpg, 4)
    T = np.zeros((g, ocpg, I4 * 4, 16), S.dtype)
    T[:, :, :icpg] = S.reshape(g, ocpg, icpg, 16)
    B = T.reshape(g, ocpg, I4, 4, 16).transpose(0, 2, 1, 4, 3)   # [g][I4][ocpg][16][4]
    if layout == 1: return B
    Lu, P = min(ocpg, L), cdiv(ocpg, L)
    Z = np.zeros((g, I4, Lu * P, 16, 4), S.dtype); Z[:, :, :ocpg] = B
    # channel o = j + m*Lu -> lane j, position m
    return Z.reshape(g, I4, P, Lu, 64).transpose(0, 3, 1, 2, 4)
def wino32(U, ic, oc, g, layout, L):
    icpg, ocpg = ic // g, oc // g
    T = U.reshape(g, ocpg, icpg, 16).transpose(0, 2, 1, 3)      # [g][c][o][16]
    if layout == 1: return T
    Z = np.zeros((g, icpg, min(ocpg, L) * cdiv(ocpg, L), 16), U.dtype); Z[:, :, :ocpg] = T
    return Z
def wbias(S, oc, g, L):
    per = oc // g
    Lu, P = min(per, L), cdiv(per, L)
    Z = np.zeros((g, P * Lu), S.dtype); Z[:, :per] = S.reshape(g, per)
    return Z.reshape(g, P, Lu).transpose(0, 2, 1)
def lstm(S, rows, hid, hp):
    A = S.reshape(4, hid, rows)
    Z = np.zeros((4, hp, rows), S.dtype); Z[:, :hid] = A
    return Z.reshape(4, hp // 8, 8, rows).transpose(3, 1, 0, 2)   # [r][unit group][gate][8]
def ic4(S, n, c, hw):
    Z = np.zeros((n, rup(c, 4), hw), S.dtype); Z[:, :c] = S.reshape(n, c, hw)
    return Z.reshape(n, -1, 4, hw).transpose(0, 1, 3, 2)
def ic4t(S, n, c, hw): return ic4(S, n, c, hw).transpose(1, 0, 2, 3)
def ic2(S, n, c, hw):
    Z = np.zeros((n, rup(c, 2), hw), S.dtype); Z[:, :c] = S.reshape(n, c, hw)
    return Z.reshape(n, -1, 2, hw).transpose(0, 1, 3, 2)
def batch(S, n, k):
    Z = np.zeros((rup(n, k), S.size // n), S.dtype); Z[:n] = S.reshape(n, -1)
    return Z.reshape(-1, k, Z.shape[1]).transpose(0, 2, 1)
def flip(S, n, c, h, w): return S.reshape(n, c, h, w)[:, :, ::-1, ::-1]
def c3d_7104(S, oc, ic, kt, kh, kw, m, t):
    A = S.reshape(oc, ic, kt, kh, kw)
    if t == 4 and m == 0:
        Z = np.zeros((kt, oc, kw, rup(ic * kh, 2)), S.dtype)
        Z[..., :ic * kh] = A.transpose(2, 0, 4, 1, 3).reshape(kt, oc, kw, ic * kh)
    elif t == 4 and m == 1:
        Z = np.zeros((kt, oc, kh, kw, rup(ic, 2)), S.dtype); Z[..., :ic] = A.transpose(2, 0, 3, 4, 1)
    elif t == 4:
        Z = np.zeros((oc, kh, kw, rup(ic * kt, 2)), S.dtype)
        Z[..., :ic * kt] = A.transpose(0, 3, 4, 1, 2).reshape(oc, kh, kw, ic * kt)
    else:
        Z = np.zeros((oc, kh, kw, rup(ic * kt, 4)), S.dtype)
        B = A.transpose(0, 3, 4, 1, 2) if m == 0 else A.transpose(0, 3, 4, 2, 1)
        Z[..., :ic * kt] = B.reshape(oc, kh, kw, ic * kt)
    return Z
def runs(A, E):
    # A: [..., K, hw] -> [..., ceil(K,E), hw, E]
    K, hw = A.shape[-2], A.shape[-1]
    Z = np.zeros(A.shape[:-2] + (rup(K, E), hw), A.dtype); Z[..., :K, :] = A
    Z = Z.reshape(A.shape[:-2] + (rup(K, E) // E, E, hw))
    return np.swapaxes(Z, -1, -2)
def c3d_7104x(S, oc, ic, kt, kh, kw, t, kto, E):
    A = S.reshape(oc, ic, kt, kh * kw)
    if t == 4: return A.transpose(2, 0, 1, 3) if kto else A
    if kto: return runs(A.transpose(2, 0, 1, 3), E)
    return runs(A.reshape(oc, ic * kt, kh * kw), E)
def d3d_src(S, ic, ocpg, kt, kh, kw, g):
    # -> [oc][ic_pg][kt][kh][kw]
    icpg = ic // g
    A = S.reshape(g, icpg, ocpg, kt, kh, kw).transpose(0, 2, 1, 3, 4, 5)
    return A.reshape(g * ocpg, icpg, kt, kh, kw)
def d3d_7104(S, ic, ocpg, kt, kh, kw, g, m):
    A = d3d_src(S, ic, ocpg, kt, kh, kw, g); oc, icpg = A.shape[:2]
    if m == 0:
        Z = np.zeros((oc, kh, kw, rup(icpg * kt, 2)), S.dtype)
        Z[..., :icpg * kt] = A.transpose(0, 3, 4, 1, 2).reshape(oc, kh, kw, icpg * kt)
    else:
        Z = np.zeros((kt, oc, kh, kw, rup(icpg, 2)), S.dtype); Z[..., :icpg] = A.transpose(2, 0, 3, 4, 1)
    return Z
def d3d_7104x(S, ic, ocpg, kt, kh, kw, g, t, kto, E):
    A = d3d_src(S, ic, ocpg, kt, kh, kw, g)[:, :, ::-1]
    oc, icpg = A.shape[:2]
    A = A.reshape(oc, icpg, kt, kh * kw)
    if t == 4: return A
    if kto: return runs(A.transpose(2, 0, 1, 3), E)
    return runs(A.reshape(oc, icpg * kt, kh * kw), E)
failed = []
def check(k, t, fn, *args):
    S = np.fromfile('%d.src' % k, UT[t]); got = np.fromfile('%d.dst' % k, UT[t])
    want = np.ascontiguousarray(fn(S, *args)).reshape(-1)
    if got.shape != want.shape or not np.array_equal(got, want):
        failed.append(k); print('case', k, fn.__name__, args, 'mismatch', got.shape, want.shape)
)PY";

// Shared fixture: add() runs one transform, writes its source and result as <n>.src and <n>.dst in
// `dir` and queues a numpy check in `py`; run() then executes the models and the queued checks in
// one Python process. A test that queues cases must end with run(), because add() itself compares
// nothing and a mismatch would go unreported.
class WeightTransformTest : public ::testing::Test {
 protected:
  // Tests that pass TPUInfo::current() build no chip of their own, so they depend on this
  // construction running first. The 64 lanes written into their sizes and expected values belong
  // to this chip.
  void SetUp() override {
    new TPUInfo("QY7104");
    dir = make_temp_dir();
  }
  // Runs `fn` on random source bytes into a zero-filled destination of
  // dst_bytes and queues a numpy check "check(k, t, model, args)".
  void add(int64_t src_bytes, int64_t dst_bytes, int t, const std::string& model_args,
           std::function<void(const void*, void*)> fn) {
    // src_bytes is a byte count, not an element count, so callers multiply by the element size
    // themselves. Any bit pattern can appear, NaNs included, which suits transforms that only move
    // elements and is why the models compare unsigned integers.
    std::vector<uint8_t> src(src_bytes);
    // Seeding with the case number gives each case its own data and repeats it on every run.
    // Inserting a case shifts the numbers, and so the data, of the ones queued after it.
    std::mt19937 rng(1000 + n);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    // The models expect zero in padding. Starting from zero accepts a transform that skips its
    // padding as well as one that clears it, but a stray write into padding shows up as a
    // mismatch.
    std::vector<uint8_t> dst(dst_bytes, 0);
    // The callback finishes here, before add() returns, so the lambdas in the tests can capture
    // loop variables by reference.
    fn(src.data(), dst.data());
    save(std::to_string(n) + ".src", src);
    save(std::to_string(n) + ".dst", dst);
    // The text becomes a Python call: the first case of the convolution test yields "check(0, 4,
    // conv, 3, 1, 1, 2, 4)", that is case 0, 4-byte elements, the model, then the model's own
    // arguments.
    py << "check(" << n << ", " << t << ", " << model_args << ")\n";
    // Incremented last, since the seed, both file names and the check line must all use the same
    // number.
    ++n;
  }
  // Writes raw bytes in binary mode with no header, as np.fromfile reads them back under the same
  // relative name.
  void save(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // check() records a mismatch and carries on, so one run prints every failing case before the
  // script exits with 1. On failure the queued calls are printed too, which lets a case number be
  // traced to its arguments.
  void run() {
    const std::string script = std::string(kModels) + py.str() + "\nif failed: sys.exit(1)\n";
    EXPECT_EQ(run_python(dir, script), 0) << py.str();
  }
  // Rounds up for non-negative a and positive b: cdiv(70, 64) = 133 / 64 = 2, and rup(5, 4) = 8.
  // The Python helpers of the same names must agree with these, or the sizes passed to add() no
  // longer match the shapes of the models.
  static int64_t cdiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
  static int64_t rup(int64_t a, int64_t m) { return cdiv(a, m) * m; }

  std::string dir;
  std::ostringstream py;
  // Number of the next case; it names the files and feeds the random seed.
  int n = 0;
};

// Covers the widths 4, 2 and 1, which are the keys of UT in the models. DTYPE_INT32 and
// DTYPE_BFP16 are left out because conv_weight_transform exits on them, as FatalPaths checks.
const DATA_TYPE_T kAllTypes[] = {DTYPE_FP32,   DTYPE_FP16, DTYPE_INT16,
                                 DTYPE_UINT16, DTYPE_INT8, DTYPE_UINT8};

// Checks the forward layout for each accepted type, then for FP32 the way back, both against the
// models and as a round trip in memory.
TEST_F(WeightTransformTest, ConvolutionLayoutAndItsInverse) {
  QY_REQUIRE_NUMPY();
  // N is mostly not a multiple of 4, so that padding occurs: 13 grows to 14 for 4-byte and to 16
  // for 1-byte elements, while 2 needs none for 4-byte and two more for 1-byte ones.
  const int shapes[][4] = {{3, 1, 1, 2}, {2, 5, 3, 3}, {7, 4, 2, 5}, {1, 3, 1, 1}, {13, 6, 3, 2}};
  for (const auto& s : shapes) {
    for (DATA_TYPE_T type : kAllTypes) {
      const int t = get_type_len(type);
      const int64_t N = s[0], C = s[1], hw = s[2] * s[3];
      // Padded length of the innermost run: 4-byte elements go in pairs, 1-byte ones in fours,
      // 2-byte ones are not padded. N = 7 gives 8, 8 and 7. It must follow NP in the conv model.
      const int64_t np = t == 4 ? rup(N, 2) : t == 1 ? rup(N, 4) : N;
      const std::vector<int> shape(s, s + 4);
      std::ostringstream a;
      a << "conv, " << N << ", " << C << ", " << s[2] << ", " << s[3] << ", " << t;
      add(N * C * hw * t, C * hw * np * t, t, a.str(),
          [&](const void* src, void* dst) { conv_weight_transform(shape, src, dst, type); });
      // The inverse takes FP32 (INT8 ends the process, see FatalPaths), and the sizes below use
      // the pair padding of 4-byte elements.
      if (type != DTYPE_FP32) continue;
      // The inverse of the float layout; composed they give the transpose.
      std::ostringstream b;
      b << "conv_fc, " << N << ", " << C << ", " << s[2] << ", " << s[3];
      // The source here is the padded layout filled with random bytes, padding included. The model
      // drops everything from N on, so the inverse has to skip the padding instead of copying it.
      add(C * hw * rup(N, 2) * 4, N * hw * C * 4, 4, b.str(),
          [&](const void* src, void* dst) { conv_to_fc_weight_transform(shape, src, dst, type); });
      std::vector<float> w(N * C * hw), mid(C * hw * rup(N, 2), 0.f), back(N * C * hw, 0.f),
          tr(N * C * hw, 0.f);
      // Multiples of 0.5 are exact in float and differ from each other, so a misplaced element
      // cannot compare equal to the right one.
      for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i) * 0.5f - 3.f;
      conv_weight_transform(shape, w.data(), mid.data(), DTYPE_FP32);
      conv_to_fc_weight_transform(shape, mid.data(), back.data(), DTYPE_FP32);
      // The source is ordered [C][N][hw]; folding N and hw gives a C x (N * hw) matrix, and the
      // round trip must end in its transpose. For {2, 5, 3, 3} that is 5 x 18 turned into 18 x 5.
      // The destination is the first argument here, unlike in the convolution calls.
      fc_weight_transpose(tr.data(), w.data(), static_cast<int>(C), static_cast<int>(N * hw),
                          DTYPE_FP32);
      EXPECT_EQ(back, tr);
    }
  }
  run();
}

// The transpose works in tiles (32-bit words in register blocks inside whole
// tiles): extents around and across tile edges, whole tiles beside partial
// ones, one row or column, for every element width.
TEST_F(WeightTransformTest, FullyConnectedTransposeAcrossTiles) {
  QY_REQUIRE_NUMPY();
  // 64 x 64 and 256 x 384 have multiples of 64 on both sides, 65 x 129 is one past such a multiple
  // on both, and 1 x 200 and 200 x 1 degenerate to a plain copy.
  const int shapes[][2] = {{130, 67}, {1, 200},   {200, 1},   {64, 64},  {65, 129},
                           {3, 2},    {256, 384}, {300, 133}, {129, 260}};
  for (const auto& s : shapes) {
    for (DATA_TYPE_T type : {DTYPE_FP32, DTYPE_FP16, DTYPE_INT8}) {
      const int t = get_type_len(type);
      const int64_t bytes = int64_t{s[0]} * s[1] * t;
      add(bytes, bytes, t, "tr, " + std::to_string(s[0]) + ", " + std::to_string(s[1]),
          [&](const void* src, void* dst) { fc_weight_transpose(dst, src, s[0], s[1], type); });
    }
  }
  run();
}

// Small layouts with literal expected values. No Python is involved, so this test still runs where
// numpy is absent, and it needs no run().
TEST_F(WeightTransformTest, HandWorkedLayouts) {
  // INT8 and FP32 weight with N = 3, C = 1, a 1 x 2 kernel.
  const std::vector<int> shape{3, 1, 1, 2};
  const char b[6] = {1, 2, 3, 4, 5, 6};
  char d8[8] = {};
  // The three planes are [1 2], [3 4] and [5 6]. Position 0 collects 1, 3, 5 and one padding zero,
  // then position 1 collects 2, 4, 6 and a zero. Three rounds up to 4 in pairs as well as in
  // fours, so the FP32 call below expects the same order.
  conv_weight_transform(shape, b, d8, DTYPE_INT8);
  EXPECT_EQ(std::vector<char>(d8, d8 + 8), (std::vector<char>{1, 3, 5, 0, 2, 4, 6, 0}));
  const float f[6] = {1, 2, 3, 4, 5, 6};
  float d32[8] = {};
  conv_weight_transform(shape, f, d32, DTYPE_FP32);
  EXPECT_EQ(std::vector<float>(d32, d32 + 8), (std::vector<float>{1, 3, 5, 0, 2, 4, 6, 0}));
  // Transpose of [[1 2 3] [4 5 6]].
  float tr[6];
  fc_weight_transpose(tr, f, 2, 3, DTYPE_FP32);
  EXPECT_EQ(std::vector<float>(tr, tr + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  // A plane rotated by 180 degrees.
  float fl[6];
  // The parameter is a non-const pointer although f is a const array, so the call relies on
  // tensor_hw_flip only reading its source.
  tensor_hw_flip(1, 1, 2, 3, const_cast<float*>(f), fl);
  EXPECT_EQ(std::vector<float>(fl, fl + 6), (std::vector<float>{6, 5, 4, 3, 2, 1}));
  // Winograd bias of 70 channels over 64 lanes.
  std::vector<float> bias(70), lanes(128, -1.f);
  for (int i = 0; i < 70; ++i) bias[i] = static_cast<float>(i);
  // 70 channels over 64 lanes need two positions per lane, hence 128 slots. Channel j + 64 * m
  // lands in lanes[2 * j + m]: channel 69 is lane 5, position 1, so index 11. Index 13 would be
  // channel 70, which does not exist; its 0 in place of the initial -1 shows that this transform
  // writes its own padding.
  winograd_bias_transform(TPUInfo::current(), bias.data(), lanes.data(), 70, 1, DTYPE_FP32);
  EXPECT_EQ(lanes[0], 0.f);
  EXPECT_EQ(lanes[1], 64.f);
  EXPECT_EQ(lanes[10], 5.f);
  EXPECT_EQ(lanes[11], 69.f);
  EXPECT_EQ(lanes[12], 6.f);
  EXPECT_EQ(lanes[13], 0.f);
  // The odd positions of the second pair of a 3-item batch stay 0.
  const int bshape[4] = {3, 1, 1, 2};
  const short s16[6] = {1, 2, 3, 4, 5, 6};
  short p16[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // Items [1 2] and [3 4] interleave to 1 3 2 4. The third item has no partner, so 5 and 6 land at
  // indices 4 and 6, and the slots beside them keep the 9 they held before the call. A caller that
  // needs zeros there must clear the destination first, as add() does.
  coeff_1IC_to_2IC(bshape, 4, s16, p16);
  EXPECT_EQ(std::vector<short>(p16, p16 + 8), (std::vector<short>{1, 3, 2, 4, 5, 9, 6, 9}));
  // Winograd tiles of the centre kernel and the all-ones kernel.
  std::vector<float> k1(9, 0.f), k2(9, 1.f), u(16, 0.f);
  // Index 4 is the middle of the 3x3 kernel, so the tile is the outer product of the transform's
  // middle column [0, .5, -.5, 0] with itself: .25 on the diagonal and -.25 beside it. For the
  // all-ones kernel the row sums [1, 1.5, .5, 1] take that role, giving 1.5 * 1.5 = 2.25 at index
  // 5.
  k1[4] = 1.f;
  const std::vector<float> centre{0, 0, 0, 0, 0, .25f, -.25f, 0, 0, -.25f, .25f, 0, 0, 0, 0, 0};
  const std::vector<float> ones{1,   1.5f, .5f,  1,   1.5f, 2.25f, .75f, 1.5f,
                                .5f, .75f, .25f, .5f, 1,    1.5f,  .5f,  1};
  // u is not cleared between the two kernels, so the second comparison also shows that the tile is
  // overwritten: adding to the old .25 at index 5 would give 2.5. Every value is a sum of powers
  // of two, which allows exact comparison.
  for (auto [k, want] : {std::make_pair(k1, centre), std::make_pair(k2, ones)}) {
    winograd_weight_transform(TPUInfo::current(), k.data(), u.data(), 1, 1, 1, 1, DTYPE_FP32);
    EXPECT_EQ(u, want);
  }
}

// Checks where tiles go, not how they are computed, for both layouts, and the matching bias layout
// for the same channel counts.
TEST_F(WeightTransformTest, WinogradLayoutsOfTiles) {
  QY_REQUIRE_NUMPY();
  // (ic, oc, groups): lanes of the QY7104 are 64.
  const int cases[][3] = {{5, 3, 1}, {8, 70, 1}, {6, 130, 2}, {9, 12, 3}, {4, 200, 1}};
  for (const auto& c : cases) {
    const int64_t ic = c[0], oc = c[1], g = c[2], icpg = ic / g, ocpg = oc / g;
    // L is the number of lanes in use and P the positions per lane. 70 outputs give 64 and 2, so
    // 128 slots; 130 outputs in two groups give 65 per group and again 64 and 2; 4 per group give
    // 4 and 1, with no padding.
    const int64_t L = std::min<int64_t>(ocpg, 64), P = cdiv(ocpg, 64);
    for (int layout = 1; layout <= 2; ++layout) {
      std::ostringstream a;
      a << ", " << ic << ", " << oc << ", " << g << ", " << layout << ", 64";
      for (DATA_TYPE_T type : {DTYPE_INT8, DTYPE_UINT8}) {
        // Inputs are packed in fours, so a block is 16 tile values times 4 inputs, or 64 bytes.
        // For {8, 70, 1} layout 1 takes 2 * 70 * 64 = 8960 bytes, and layout 2 takes 64 * 2 * 2 *
        // 64 = 16384 because the outputs are padded to 128.
        const int64_t out =
            layout == 1 ? g * cdiv(icpg, 4) * ocpg * 64 : g * L * cdiv(icpg, 4) * P * 64;
        // A 1-byte source already holds 16 values per input and output pair, and the call only
        // rearranges them. The FP32 form below reads 9 kernel values per pair and computes the 16
        // itself.
        add(ic * oc / g * 16, out, 1, "wino8" + a.str(), [&](const void* s, void* d) {
          winograd_weight_transform(TPUInfo::current(), s, d, c[0], c[1], c[2], layout, type);
        });
      }
      // Float tiles: the 3x3 kernels go through GKGt (checked below), the
      // layout is checked on the tiles the transform made.
      std::vector<float> k(ic * oc / g * 9), tiles(ic * oc / g * 16, 0.f);
      std::mt19937 rng(n);
      std::uniform_real_distribution<float> dist(-2.f, 2.f);
      for (float& v : k) v = dist(rng);
      // Passing all pairs as inputs of a single output makes layout 1 keep the source order, which
      // yields the plain tile list that the wino32 model takes as its source.
      winograd_weight_transform(TPUInfo::current(), k.data(), tiles.data(),
                                static_cast<int>(ic * oc / g), 1, 1, 1, DTYPE_FP32);
      // FP32 does not pack inputs in fours, so there is no rounding of icpg here; only layout 2
      // pads, on the output side.
      const int64_t out = layout == 1 ? ic * ocpg * 16 : g * icpg * L * P * 16;
      std::vector<uint8_t> tb(tiles.size() * 4);
      memcpy(tb.data(), tiles.data(), tb.size());
      std::vector<uint8_t> dst(out * 4, 0);
      winograd_weight_transform(TPUInfo::current(), k.data(), dst.data(), c[0], c[1], c[2], layout,
                                DTYPE_FP32);
      // add() does not fit because it would save the buffer handed to the transform. The transform
      // reads 3x3 kernels, while the model has to start from the finished tiles.
      save(std::to_string(n) + ".src", tb);
      save(std::to_string(n) + ".dst", dst);
      py << "check(" << n << ", 4, wino32" << a.str() << ")\n";
      // Keeps the numbering in step with add(), which would otherwise overwrite these two files
      // with the next case.
      ++n;
    }
    // The bias layout does not depend on the tile layout, so it runs once per channel case,
    // outside the layout loop.
    for (DATA_TYPE_T type : kAllTypes) {
      const int t = get_type_len(type);
      std::ostringstream a;
      a << "wbias, " << oc << ", " << g << ", 64";
      add(oc * t, g * L * P * t, t, a.str(), [&](const void* s, void* d) {
        winograd_bias_transform(TPUInfo::current(), s, d, c[1], c[2], type);
      });
    }
  }
  run();
}

// Covers the arithmetic that the layout test takes for granted. It writes its own files and calls
// run_python directly, so `py` and `n` play no part, and it is skipped without PyTorch.
TEST_F(WeightTransformTest, WinogradTilesAreExactAndConvolve) {
  QY_REQUIRE_NUMPY();
  if (!python_has_module("torch")) GTEST_SKIP() << "torch not available for " QY_TEST_PYTHON;
  const int count = 64;
  std::vector<float> k(count * 9), u(count * 16, 0.f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-3.f, 3.f);
  for (float& v : k) v = dist(rng);
  // One tile per (input, output) pair: 8 inputs x 8 outputs, one group.
  winograd_weight_transform(TPUInfo::current(), k.data(), u.data(), 8, 8, 1, 1, DTYPE_FP32);
  std::vector<uint8_t> kb(k.size() * 4), ub(u.size() * 4);
  memcpy(kb.data(), k.data(), kb.size());
  memcpy(ub.data(), u.data(), ub.size());
  save("k", kb);
  save("u", ub);
  // The script adds the nine products in kernel order and rounds to float32 after each step, so a
  // transform that sums in another order can differ in the last bits and fail the comparison of
  // raw words. The convolution part allows 1e-4 instead: each 4x4 input gives a 2x2 output without
  // padding, summed over the 8 inputs.
  EXPECT_EQ(run_python(dir, R"PY(
import numpy as np, sys, torch
g = np.fromfile('k', np.float32).reshape(8, 8, 3, 3)      # [o][c]
U = np.fromfile('u', np.float32).reshape(8, 8, 4, 4)      # layout 1: [c][o]
G = np.array([[1, 0, 0], [.5, .5, .5], [.5, -.5, .5], [0, 0, 1]], np.float32)
M = np.einsum('ai,bj->abij', G, G).reshape(16, 9).astype(np.float32)
want = np.zeros((8, 8, 16), np.float32)
for j in range(9):
    want = (want + M[:, j][None, None, :] * g.reshape(8, 8, 9)[:, :, j:j + 1]).astype(np.float32)
ok = np.array_equal(U.transpose(1, 0, 2, 3).reshape(8, 8, 16).view(np.uint32), want.view(np.uint32))
# F(2x2, 3x3) on one 4x4 input tile per input channel.
rng = np.random.default_rng(3)
d = rng.standard_normal((8, 4, 4)).astype(np.float32)
Bt = np.array([[1, 0, -1, 0], [0, 1, 1, 0], [0, -1, 1, 0], [0, 1, 0, -1]], np.float64)
At = np.array([[1, 1, 1, 0], [0, 1, -1, -1]], np.float64)
V = np.einsum('ij,cjk,lk->cil', Bt, d.astype(np.float64), Bt)
Y = np.einsum('ij,ojk,lk->oil', At, np.einsum('cojk,cjk->ojk', U.astype(np.float64), V), At)
ref = torch.nn.functional.conv2d(torch.from_numpy(d)[None], torch.from_numpy(g))[0].numpy()
ok = ok and np.allclose(Y, ref, atol=1e-4)
print('exact', ok)
sys.exit(0 if ok else 1)
)PY"),
            0);
}

// Groups the smaller rearrangements: LSTM weights, channel and batch interleaving, and the plane
// flip.
TEST_F(WeightTransformTest, LstmRunsInterleavesAndFlip) {
  QY_REQUIRE_NUMPY();
  const int lstm_cases[][2] = {{3, 3}, {5, 10}, {2, 16}, {4, 17}};
  for (const auto& c : lstm_cases) {
    // The hidden size is padded to a multiple of 8, the length of a run in the lstm model: 3
    // becomes 8, 10 becomes 16, 16 stays and 17 becomes 24.
    const int rows = c[0], hid = c[1], hp = static_cast<int>(rup(hid, 8));
    std::ostringstream a;
    a << "lstm, " << rows << ", " << hid << ", " << hp;
    // The factor 4 counts the gates and the last 4 is the size of a float. Rows move from the
    // innermost to the outermost axis: {5, 10} reads 200 floats and fills 5 * 4 * 16 = 320.
    add(4LL * hid * rows * 4, int64_t(rows) * 4 * hp * 4, 4, a.str(), [&](const void* s, void* d) {
      caffe_lstm_coeff_transfer(static_cast<float*>(d), static_cast<const float*>(s), rows, hid,
                                hp);
    });
  }
  const int ch_cases[][3] = {{2, 5, 3}, {3, 8, 1}, {1, 1, 7}, {4, 7, 16}};
  for (const auto& c : ch_cases) {
    const int64_t nn = c[0], cc = c[1], hw = c[2];
    std::ostringstream a;
    a << ", " << nn << ", " << cc << ", " << hw;
    add(nn * cc * hw, nn * rup(cc, 4) * hw, 1, "ic4" + a.str(), [&](const void* s, void* d) {
      tensor_1IC_to_4IC(c[0], c[1], c[2], static_cast<const char*>(s), static_cast<char*>(d));
    });
    // Same padded size as the plain form; the model only swaps the batch axis with the axis of
    // channel groups.
    add(nn * cc * hw, nn * rup(cc, 4) * hw, 1, "ic4t" + a.str(), [&](const void* s, void* d) {
      tensor_1IC_to_4IC_transpose(c[0], c[1], c[2], static_cast<const char*>(s),
                                  static_cast<char*>(d));
    });
    add(nn * cc * hw * 4, nn * rup(cc, 2) * hw * 4, 4, "ic2" + a.str(),
        [&](const void* s, void* d) {
          tensor_1IC_to_2IC(c[0], c[1], c[2], static_cast<const float*>(s), static_cast<float*>(d));
        });
    // Reuses the triple as batch, height and width with one channel, so {2, 5, 3} flips two planes
    // of 5 x 3.
    add(nn * cc * hw * 4, nn * cc * hw * 4, 4,
        "flip, " + std::to_string(nn) + ", 1, " + std::to_string(cc) + ", " + std::to_string(hw),
        [&](const void* s, void* d) {
          tensor_hw_flip(c[0], 1, c[1], c[2], const_cast<float*>(static_cast<const float*>(s)),
                         static_cast<float*>(d));
        });
  }
  // Batch interleaves; shapes of more than four dimensions fold into w.
  const std::vector<std::vector<int>> shapes{
      {3, 2, 2, 3}, {5, 3}, {4, 2, 1, 2, 3}, {1}, {6, 1, 1, 1, 2, 2}};
  for (const auto& s : shapes) {
    int64_t total = 1;
    for (int v : s) total *= v;
    // Everything after the first dimension is one block that moves along with its batch item. {4,
    // 2, 1, 2, 3} has 48 elements, so 4 items of 12.
    const int64_t nn = s[0], rest = total / nn;
    const int dims = static_cast<int>(s.size());
    add(total * 2, rup(nn, 2) * rest * 2, 2, "batch, " + std::to_string(nn) + ", 2",
        [&](const void* src, void* d) {
          coeff_1IC_to_2IC(s.data(), dims, static_cast<const short*>(src), static_cast<short*>(d));
        });
    // coeff_1IC_to_4IC ends the process on {2, 1, 1, 1, 1}, as FatalPaths shows. A shape with a 1
    // after its fourth dimension is therefore kept away from that call, while the other two
    // interleaves still run on it.
    bool ones_beyond = false;
    for (int i = 4; i < dims; ++i) ones_beyond = ones_beyond || s[i] == 1;
    if (!ones_beyond) {
      add(total, rup(nn, 4) * rest, 1, "batch, " + std::to_string(nn) + ", 4",
          [&](const void* src, void* d) {
            coeff_1IC_to_4IC(s.data(), dims, static_cast<const char*>(src), static_cast<char*>(d));
          });
    }
    // Takes the shape already folded to four extents and must produce the same bytes as
    // coeff_1IC_to_4IC, hence the same model.
    add(total, rup(nn, 4) * rest, 1, "batch, " + std::to_string(nn) + ", 4",
        [&](const void* src, void* d) {
          tensor_1N_to_4N(static_cast<int>(nn), static_cast<int>(rest), 1, 1,
                          static_cast<const char*>(src), static_cast<char*>(d));
        });
  }
  run();
}

// Each case is read twice. A convolution takes the first two numbers as outputs and inputs per
// group; a deconvolution takes them as inputs and outputs per group and also uses the group count.
TEST_F(WeightTransformTest, ThreeDimensionalLayouts) {
  QY_REQUIRE_NUMPY();
  // (oc or ic, ic_pg or oc_pg, kt, kh, kw, groups)
  const int cases[][6] = {{2, 1, 3, 2, 2, 1},  {3, 2, 3, 1, 2, 1}, {2, 3, 2, 3, 1, 1},
                          {2, 35, 2, 1, 1, 1}, {4, 3, 2, 2, 1, 2}, {6, 70, 1, 1, 2, 3}};
  for (const auto& c : cases) {
    const std::vector<int> e(c, c + 5);
    const int64_t a0 = c[0], a1 = c[1], kt = c[2], kh = c[3], kw = c[4], hw = kh * kw;
    const int64_t count = a0 * a1 * kt * hw;
    std::ostringstream x;
    x << a0 << ", " << a1 << ", " << kt << ", " << kh << ", " << kw;
    // QY7104 convolution.
    for (int m = 0; m < 3; ++m) {
      // The methods differ in what is folded into the padded pair axis: inputs with kernel rows,
      // inputs alone, or inputs with kt. For {2, 1, 3, 2, 2} the sizes are 24, 48 and 32 floats,
      // so each method needs its own formula.
      const int64_t out = m == 0   ? kt * a0 * kw * rup(a1 * kh, 2)
                          : m == 1 ? kt * a0 * hw * rup(a1, 2)
                                   : a0 * hw * rup(a1 * kt, 2);
      add(count * 4, out * 4, 4, "c3d_7104, " + x.str() + ", " + std::to_string(m) + ", 4",
          [&](const void* s, void* d) { conv3d_weight_transform_qy7104(e, s, d, m, DTYPE_FP32); });
      // Method 2 exists for FP32 only; 1-byte weights exit on it, see FatalPaths.
      if (m == 2) continue;
      for (DATA_TYPE_T type : {DTYPE_INT8, DTYPE_UINT8}) {
        // Both methods fill the same number of bytes and differ only in the order inside a run:
        // method 0 has kt innermost, method 1 has the inputs innermost.
        add(count, a0 * hw * rup(a1 * kt, 4), 1,
            "c3d_7104, " + x.str() + ", " + std::to_string(m) + ", 1",
            [&](const void* s, void* d) { conv3d_weight_transform_qy7104(e, s, d, m, type); });
      }
    }
    // QY7104X convolution and deconvolution, and Corvid2's, which runs the
    // QY7104X classes on 32 lanes: runs of 32 channels for 1-byte weights too.
    const int64_t g = c[5];
    // In the deconvolution reading {6, 70, 1, 1, 2, 3} has 2 inputs per group and 210 outputs
    // overall. The model regroups the source to outputs first before any padding.
    const int64_t icpg = a0 / g, oc = a1 * g;
    for (const char* chip : {"QY7104X", "Corvid2"}) {
      const TPUInfo on(chip);
      for (DATA_TYPE_T type : {DTYPE_FP32, DTYPE_FP16, DTYPE_BFP16, DTYPE_INT8, DTYPE_UINT8}) {
        const int t = get_type_len(type);
        // Channels per run: 1 means FP32 is not interleaved or padded, 2-byte types use 32, and
        // 1-byte types use 64 on QY7104X and 32 on Corvid2.
        const int64_t E = t == 4 ? 1 : t == 2 || std::string(chip) == "Corvid2" ? 32 : 64;
        for (bool kto : {false, true}) {
          // With kto the kt slices are outermost and each pads its own channels; otherwise inputs
          // times kt are padded together. For {2, 35, 2, 1, 1} with runs of 32 that is 2 * 2 * 64
          // = 256 elements against 2 * 96 = 192.
          const int64_t out = t == 4 ? count
                              : kto  ? kt * a0 * rup(a1, E) * hw
                                     : a0 * rup(a1 * kt, E) * hw;
          const std::string tail =
              ", " + std::to_string(t) + ", " + (kto ? "True" : "False") + ", " + std::to_string(E);
          add(count * t, out * t, t, "c3d_7104x, " + x.str() + tail, [&](const void* s, void* d) {
            conv3d_weight_transform_qy7104x(on, e, s, d, type, kto);
          });
          // The FP32 convolution accepts kt outermost but the deconvolution exits on it, so only
          // the latter is left out.
          if (t == 4 && kto) continue;
          const int64_t dout = t == 4 ? count
                               : kto  ? kt * oc * rup(icpg, E) * hw
                                      : oc * rup(icpg * kt, E) * hw;
          // This model also reverses the order along kt, which the QY7104 deconvolution model
          // further down does not do.
          add(count * t, dout * t, t, "d3d_7104x, " + x.str() + ", " + std::to_string(g) + tail,
              [&](const void* s, void* d) {
                deconv3d_weight_transform_qy7104x(on, e, c[5], s, d, type, kto);
              });
        }
      }
    }
    for (int m = 0; m < 2; ++m) {
      // The method numbers do not match those of the convolution: method 0 here folds kt into the
      // inputs, which the convolution does in its method 2. Method 1 puts kt outermost in both.
      const int64_t out = m == 0 ? oc * hw * rup(icpg * kt, 2) : kt * oc * hw * rup(icpg, 2);
      add(count * 4, out * 4, 4,
          "d3d_7104, " + x.str() + ", " + std::to_string(g) + ", " + std::to_string(m),
          [&](const void* s, void* d) {
            deconv3d_weight_transform_qy7104(e, c[5], s, d, DTYPE_FP32, m);
          });
    }
  }
  run();
}

// An extent of 0 returns before the type is checked or a pointer is read: DTYPE_INT32, INT8 for
// the inverse and method 5 would each be fatal with real weights, and all pointers here are null.
TEST_F(WeightTransformTest, EmptyWeightsNeverFail) {
  conv_weight_transform({0, 4, 3, 3}, nullptr, nullptr, DTYPE_INT32);
  conv_to_fc_weight_transform({2, 0, 3, 3}, nullptr, nullptr, DTYPE_INT8);
  conv3d_weight_transform_qy7104({0, 2, 1, 1, 1}, nullptr, nullptr, 5, DTYPE_INT8);
  // The float form checks its method before any value.
  EXPECT_EXIT(conv3d_weight_transform_qy7104({0, 2, 1, 1, 1}, nullptr, nullptr, 5, DTYPE_FP32),
              ::testing::ExitedWithCode(255), "wrong conv3d method");
}

// Each body must end the process with status 255 and its own message. The buffers are real and
// large enough, so the type, method or shape is what triggers the exit.
TEST_F(WeightTransformTest, FatalPaths) {
  char buf[4096] = {};
  const std::vector<int> e{2, 2, 1, 1, 1};
  // `message` is a regular expression searched in the error output, which is why the brackets in
  // one of the entries are escaped. `what` only labels a failure.
  struct Case {
    const char* what;
    std::function<void()> body;
    const char* message;
  } cases[] = {
      {"conv int32",
       [&] {
         conv_weight_transform({2, 2, 1, 1}, buf, buf + 64, DTYPE_INT32);
       },
       "wrong conv weight data type"},
      {"conv bf16",
       [&] {
         conv_weight_transform({2, 2, 1, 1}, buf, buf + 64, DTYPE_BFP16);
       },
       "wrong conv weight data type"},
      {"conv to fc int8",
       [&] {
         conv_to_fc_weight_transform({2, 2, 1, 1}, buf, buf + 64, DTYPE_INT8);
       },
       "wrong conv weight data type"},
      {"fc uint32", [&] { fc_weight_transpose(buf, buf + 64, 2, 2, DTYPE_UINT32); },
       "wrong fc weight data type"},
      {"winograd fp16",
       [&] {
         winograd_weight_transform(TPUInfo::current(), buf, buf + 1024, 1, 1, 1, 2, DTYPE_FP16);
       },
       "wrong conv weight data type"},
      {"winograd int32",
       [&] {
         winograd_weight_transform(TPUInfo::current(), buf, buf + 1024, 1, 1, 1, 2, DTYPE_INT32);
       },
       "wrong conv weight data type"},
      {"winograd bias",
       [&] { winograd_bias_transform(TPUInfo::current(), buf, buf + 64, 2, 1, DTYPE_INT32); },
       "wrong conv bias data type"},
      {"1IC to 4IC",
       [&] {
         // Five dimensions with a trailing 1, the smallest form of the shape that the batch
         // interleave test keeps away from this function.
         const int s[5] = {2, 1, 1, 1, 1};
         coeff_1IC_to_4IC(s, 5, buf, buf + 64);
       },
       "shape\\[dim - 1\\] != 1\n(.|\n)*ASSERT info: none."},
      {"conv3d method", [&] { conv3d_weight_transform_qy7104(e, buf, buf + 64, 3, DTYPE_FP32); },
       "wrong conv3d method"},
      {"conv3d int8 method",
       [&] { conv3d_weight_transform_qy7104(e, buf, buf + 64, 2, DTYPE_INT8); },
       "wrong conv3d method"},
      {"conv3d fp16", [&] { conv3d_weight_transform_qy7104(e, buf, buf + 64, 0, DTYPE_FP16); },
       "wrong conv3d weight data type"},
      {"conv3d x int16",
       [&] {
         conv3d_weight_transform_qy7104x(TPUInfo::current(), e, buf, buf + 64, DTYPE_INT16, false);
       },
       "wrong conv3d weight data type"},
      {"deconv3d int8",
       [&] { deconv3d_weight_transform_qy7104(e, 1, buf, buf + 64, DTYPE_INT8, 0); },
       "wrong deconv3d weight data type"},
      {"deconv3d x uint16",
       [&] {
         deconv3d_weight_transform_qy7104x(TPUInfo::current(), e, 1, buf, buf + 64, DTYPE_UINT16,
                                           false);
       },
       "wrong deconv3d weight data type"},
      {"deconv3d x fp32 kt outer",
       [&] {
         deconv3d_weight_transform_qy7104x(TPUInfo::current(), e, 1, buf, buf + 64, DTYPE_FP32,
                                           true);
       },
       "wrong deconv3d weight data type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The body runs in a child process, so its exit does not stop the loop and the remaining cases
    // still run.
    EXPECT_EXIT(c.body(), ::testing::ExitedWithCode(255), c.message);
  }
}

}  // namespace
}  // namespace qytest
