// Transposed convolutions, 3-D convolutions and pooling, batch and group
// normalization: host results against torch in float64 and exact integer
// models (volume_ops_oracle.py), and the worked examples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ops_test_util.h"
#include "qylang.h"
#include "volume_ops_oracle.h"

using namespace qylang;
using opstest::fill;
using opstest::values;

namespace {

// Checks the volume operators by filling host tensors, running one operator and comparing its
// output with a reference. References come from the oracle's cases, from examples small enough to
// work by hand, or from a second operator that must give the same result. Integer results and raw
// bit patterns have to match exactly, while computed floats get an absolute tolerance. The loops
// over oracle cases call SetUp before building the tensors of each case, and the case title is
// traced so that a failure names its parameters.
class VolumeOps : public opstest::HostOps {};

// Narrows each double to the nearest float. Inputs and exactly compared results both pass through
// here, so they are rounded alike.
std::vector<float> f32s(const voltest::Array& a) {
  return std::vector<float>(a.values.begin(), a.values.end());
}

// The step through long long drops any fraction and keeps the conversion from double defined for a
// value outside T, which a direct cast to a narrow type would not.
template <typename T>
std::vector<T> ints(const voltest::Array& a) {
  std::vector<T> out;
  for (double v : a.values) out.push_back(static_cast<T>(static_cast<long long>(v)));
  return out;
}

// The sizes are asserted first so that the loop cannot index past want. A failed ASSERT here
// returns from this helper only; the calling test goes on with its next statement.
void expect_near(const std::vector<float>& got, const voltest::Array& want, double tol) {
  ASSERT_EQ(got.size(), want.values.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want.values[i], tol) << i;
}

// has_bias must agree with the input list, so the caller passes the same case flag that decides
// whether the bias tensor is added.
Conv3DV2Param params3d(const voltest::Case& c, bool has_bias) {
  const std::vector<int> st = c.list("stride"), pad = c.list("pad"), dil = c.list("dil");
  Conv3DV2Param p(c.num("groups"), &st, &pad, &dil);
  p.has_bias = has_bias;
  return p;
}

TEST_F(VolumeOps, DeconvWorkedExamples) {
  // Each input element stamps the kernel, scaled by its value, onto the output. The side is (2 -
  // 1) * 1 + 2 = 3, and all four stamps meet in the centre: 1*4 + 2*3 + 3*2 + 4*1 = 20.
  Tensor x(FLOAT32, 1, 1, 2, 2), w(FLOAT32, 1, 1, 2, 2), y(FLOAT32);
  fill<float>(x, {1, 2, 3, 4});
  fill<float>(w, {1, 2, 3, 4});
  deconv({&x, &w}, y, ConvParam(1, 1, 0, 0, 0, 0, 1, 1));
  EXPECT_EQ(y.shape(), (std::vector<int>{1, 1, 3, 3}));
  EXPECT_EQ(values<float>(y), (std::vector<float>{1, 4, 4, 6, 20, 16, 9, 24, 16}));
  Tensor y2(FLOAT32);
  // With stride 2 the stamps no longer overlap and fill a 4 x 4 plane; a pad of 1 crops each edge
  // and leaves the inner 2 x 2. Each value there comes from one stamp: 1*4, 2*3, 3*2 and 4*1.
  deconv({&x, &w}, y2, ConvParam(1, 1, 1, 1, 1, 1, 2, 2));
  EXPECT_EQ(values<float>(y2), (std::vector<float>{4, 6, 6, 4}));
  const std::vector<float> kernel{1, 2, 3, 4};
  EXPECT_EQ(values<float>(w), kernel);  // the weight is never changed
  // Integer form: a power-of-two scale shifts rounding halves up (-1.5 to
  // -1, 1.5 to 2, 2.5 to 3); any other scale truncates (-3 times 0.3 to 0).
  struct Row {
    int8 x;
    double scale;
    int8 want;
  };
  for (const Row& r : {Row{-3, 0.5, -1}, Row{3, 0.5, 2}, Row{5, 0.5, 3}, Row{-3, 0.3, 0}}) {
    Tensor xi(INT8, 1, 1, 1, 1), wi(INT8, 1, 1, 1, 1), yi(INT8);
    fill<int8>(xi, {r.x});
    // A single weight of 1 makes the sum before scaling equal to x, so the result shows nothing
    // but the rounding.
    fill<int8>(wi, {1});
    deconv({&xi, &wi}, yi, ConvParam(1, 1, 0, 0, 0, 0, 1, 1, r.scale));
    EXPECT_EQ(values<int8>(yi), std::vector<int8>{r.want}) << int(r.x) << " x " << r.scale;
  }
}

TEST_F(VolumeOps, DeconvFloatMatchesTorch) {
  VOLTEST_CASES(cases, "deconv");
  for (const voltest::Case& c : cases) {
    SCOPED_TRACE(c.title());
    SetUp();
    // The bias tensor is built even when the case does not use it, so every case has to carry an
    // array b.
    Tensor x(FLOAT32, c.at("x").shape), w(FLOAT32, c.at("w").shape), b(FLOAT32, c.at("b").shape),
        y(FLOAT32);
    fill(x, f32s(c.at("x")));
    fill(w, f32s(c.at("w")));
    fill(b, f32s(c.at("b")));
    std::vector<Tensor*> in{&x, &w};
    if (c.num("bias")) in.push_back(&b);
    // The pads go in as top, bottom, left, right, followed by the strides. The scale of 1.0 is
    // spelled out only to reach the groups argument behind it.
    deconv(in, y,
           ConvParam(c.num("dh"), c.num("dw"), c.num("pt"), c.num("pb"), c.num("pl"), c.num("pr"),
                     c.num("sh"), c.num("sw"), 1.0, c.num("groups")));
    EXPECT_EQ(y.shape(), c.at("y").shape);
    expect_near(values<float>(y), c.at("y"), 1e-5);
  }
}

// fp16 and bf16 round every product and sum: the transposed convolution
// equals, bit for bit, the convolution of the zero-inserted input with the
// rotated kernel (the convolution's own order is checked against its
// emulation elsewhere).
template <typename T>
void half_deconv_is_the_rotated_convolution(DataType dtype) {
  const int c = 2, oc = 2, h = 3, w = 3, k = 3, s = 2, pad = 1;
  std::vector<T> xv, wv, bv;
  // The values repeat with period 7 and run from about -1.1 to 1.12, so the sums mix signs and
  // rounding matters. They are rounded to T once, here, and both computations start from the same
  // bits.
  for (int i = 0; i < c * h * w; ++i) xv.push_back(T(0.37f * static_cast<float>(i % 7) - 1.1f));
  for (int i = 0; i < c * oc * k * k; ++i)
    wv.push_back(T(0.29f * static_cast<float>(i % 5) - 0.6f));
  for (int i = 0; i < oc; ++i) bv.push_back(T(0.125f * static_cast<float>(i + 1)));
  Tensor x(dtype, 1, c, h, w), kw(dtype, c, oc, k, k), b(dtype, oc), y(dtype);
  fill(x, xv);
  fill(kw, wv);
  fill(b, bv);
  deconv({&x, &kw, &b}, y, ConvParam(1, 1, pad, pad, pad, pad, s, s));
  // Zero insertion, rotation and the channel swap by hand.
  const int eh = (h - 1) * s + 1, ew = (w - 1) * s + 1;
  // Three elements with stride 2 spread over (3 - 1) * 2 + 1 = 5, so each 5 x 5 plane holds 9
  // input values and 16 zeros.
  std::vector<T> xe(static_cast<size_t>(c * eh * ew), T(0));
  for (int ch = 0; ch < c; ++ch)
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) xe[(ch * eh + i * s) * ew + j * s] = xv[(ch * h + i) * w + j];
  // Reading the k * k taps backwards turns the kernel by 180 degrees: tap 0 takes tap 8. The two
  // channel indices trade places as well, because the transposed kernel is stored input channel
  // first and the plain one output channel first.
  std::vector<T> kr(wv.size());
  for (int ci = 0; ci < c; ++ci)
    for (int o = 0; o < oc; ++o)
      for (int t = 0; t < k * k; ++t)
        kr[(o * c + ci) * k * k + t] = wv[(ci * oc + o) * k * k + (k * k - 1 - t)];
  Tensor xt(dtype, 1, c, eh, ew), kt(dtype, oc, c, k, k), yt(dtype);
  fill(xt, xe);
  fill(kt, kr);
  // A transposed pad of 1 becomes 3 - 1 - 1 = 1 here. Both outputs then have side 5: (3 - 1) * 2 +
  // 3 - 2 for the transposed form and 5 + 2 - 3 + 1 for the plain one.
  const int cp = k - 1 - pad;
  conv({&xt, &kt, &b}, yt, ConvParam(1, 1, cp, cp, cp, cp, 1, 1));
  ASSERT_EQ(y.shape(), yt.shape());
  // Compared as raw 16-bit patterns, so even a zero of the other sign counts as a difference.
  EXPECT_EQ(values<uint16_t>(y), values<uint16_t>(yt));
}

TEST_F(VolumeOps, DeconvHalfTypesRoundOneOperationAtATime) {
  half_deconv_is_the_rotated_convolution<fp16>(FLOAT16);
  SetUp();
  half_deconv_is_the_rotated_convolution<bf16>(BF16);
}

// X and W have to be the element types that the case's xu and wu flags select for the tensors; the
// calling test picks the instantiation from the same flags.
template <typename X, typename W>
void run_deconv_v2(const voltest::Case& c) {
  const int groups = c.num("groups");
  Tensor x(c.num("xu") ? UINT8 : INT8, c.at("x").shape),
      w(c.num("wu") ? UINT8 : INT8, c.at("w").shape), b(INT32, c.at("b").shape), y(INT32);
  fill(x, ints<X>(c.at("x")));
  fill(w, ints<W>(c.at("w")));
  fill(b, ints<int32>(c.at("b")));
  // ValueParam is given the addresses of these vectors, so they are named locals that outlive the
  // deconv_v2 call.
  std::vector<int> izp = ints<int>(c.at("izp")), kzp = ints<int>(c.at("kzp"));
  ValueParam iz(&izp), kz(&kzp);
  const std::vector<int> st{c.num("sh"), c.num("sw")},
      pad{c.num("pt"), c.num("pb"), c.num("pl"), c.num("pr")}, dil{c.num("dh"), c.num("dw")};
  ConvV2Param p(groups, &st, &pad, &dil, &iz, &kz);
  p.has_bias = c.num("bias") != 0;
  std::vector<Tensor*> in{&x, &w};
  if (p.has_bias) in.push_back(&b);
  deconv_v2(in, y, p);
  EXPECT_EQ(y.shape(), c.at("y").shape);
  EXPECT_EQ(values<int32>(y), ints<int32>(c.at("y")));
}

TEST_F(VolumeOps, DeconvV2IsTheExactTransposedConvolutionOfShiftedValues) {
  VOLTEST_CASES(cases, "deconv_v2");
  for (const voltest::Case& c : cases) {
    SCOPED_TRACE(c.title());
    SetUp();
    // The four conditions cover every pair of flags without overlap, so exactly one instantiation
    // runs for each case.
    if (c.num("xu") && c.num("wu")) run_deconv_v2<uint8, uint8>(c);
    if (c.num("xu") && !c.num("wu")) run_deconv_v2<uint8, int8>(c);
    if (!c.num("xu") && c.num("wu")) run_deconv_v2<int8, uint8>(c);
    if (!c.num("xu") && !c.num("wu")) run_deconv_v2<int8, int8>(c);
  }
}

TEST_F(VolumeOps, Deconv3dWithDepthOneEqualsDeconvV2) {
  // UINT8 input with a constant zero point, INT8 kernel with a per-channel
  // one, groups, stride, pads and a bias.
  const int c = 4, ocg = 3, groups = 2, h = 3, w = 4, kh = 3, kw = 2;
  std::vector<uint8> xv;
  std::vector<int8> wv;
  std::vector<int32> bv;
  for (int i = 0; i < c * h * w; ++i) xv.push_back(static_cast<uint8>((i * 37 + 11) % 256));
  // The 72 weights start at -128 and step by 53 modulo 256, which spreads them over the whole int8
  // range, negative values included.
  for (int i = 0; i < c * ocg * kh * kw; ++i) wv.push_back(static_cast<int8>((i * 53) % 256 - 128));
  for (int i = 0; i < ocg * groups; ++i) bv.push_back(1000 * i - 2500);
  // One zero point for each of the c = 4 input channels, the first dimension of the kernel, and
  // not for each of the 6 output channels.
  std::vector<int> kzp{3, -7, 0, 100};
  ValueParam iz(129), kz(&kzp);
  Tensor x2(UINT8, 1, c, h, w), w2(INT8, c, ocg, kh, kw), b(INT32, ocg * groups), y2(INT32);
  fill(x2, xv);
  fill(w2, wv);
  fill(b, bv);
  // By the transposed size formula the height is (3 - 1) * 2 + 3 - 1 = 6 and the width, with a
  // dilated kernel extent of 3, is (4 - 1) * 1 + 3 - 1 = 5.
  const std::vector<int> st{2, 1}, pad{1, 0, 0, 1}, dil{1, 2};
  ConvV2Param p2(groups, &st, &pad, &dil, &iz, &kz);
  p2.has_bias = true;
  deconv_v2({&x2, &w2, &b}, y2, p2);
  Tensor x3(UINT8, {1, c, 1, h, w}), w3(INT8, {c, ocg, 1, kh, kw}), y3(INT32);
  // A depth of 1 does not change the element order, so the vectors of the 2-D tensors fill the 3-D
  // ones as they are.
  fill(x3, xv);
  fill(w3, wv);
  // The 2-D settings with a neutral depth in front: stride 1, no pad on either side and dilation
  // 1, which keep the output depth at 1.
  const std::vector<int> st3{1, 2, 1}, pad3{0, 0, 1, 0, 0, 1}, dil3{1, 1, 2};
  Conv3DV2Param p3(groups, &st3, &pad3, &dil3, &iz, &kz);
  p3.has_bias = true;
  deconv3d({&x3, &w3, &b}, y3, p3);
  const std::vector<int> s2 = y2.shape();
  EXPECT_EQ(y3.shape(), (std::vector<int>{s2[0], s2[1], 1, s2[2], s2[3]}));
  EXPECT_EQ(values<int32>(y3), values<int32>(y2));
}

TEST_F(VolumeOps, Conv3dAndDeconv3dFloatMatchTorch) {
  for (const char* op : {"conv3d", "deconv3d"}) {
    // The macro declares cases inside the loop body, so each operator reads its own list. A skip
    // here returns from the whole test, not just from this round.
    VOLTEST_CASES(cases, op);
    for (const voltest::Case& c : cases) {
      SCOPED_TRACE(c.title());
      SetUp();
      Tensor x(FLOAT32, c.at("x").shape), w(FLOAT32, c.at("w").shape), b(FLOAT32, c.at("b").shape),
          y(FLOAT32);
      fill(x, f32s(c.at("x")));
      fill(w, f32s(c.at("w")));
      fill(b, f32s(c.at("b")));
      std::vector<Tensor*> in{&x, &w};
      if (c.num("bias")) in.push_back(&b);
      if (std::string(op) == "conv3d") {
        const std::vector<int> st = c.list("stride"), pad = c.list("pad"), dil = c.list("dil");
        // Conv3dParam takes dilation, pads, stride in that order, while Conv3DV2Param takes
        // stride, pads, dilation. All are pointers to the same vector type, so a swap would still
        // compile.
        conv3d(in, y, Conv3dParam(c.num("groups"), &dil, &pad, &st));
      } else {
        deconv3d(in, y, params3d(c, c.num("bias") != 0));
      }
      EXPECT_EQ(y.shape(), c.at("y").shape);
      expect_near(values<float>(y), c.at("y"), 1e-5);
    }
  }
}

TEST_F(VolumeOps, Conv3dV2EqualsTheZeroPointModel) {
  VOLTEST_CASES(cases, "conv3d_v2");
  for (const voltest::Case& c : cases) {
    SCOPED_TRACE(c.title());
    SetUp();
    // The flags choose the tensor's data type and the element type of fill together; the two must
    // stay in step.
    const bool xu = c.num("xu") != 0, wu = c.num("wu") != 0;
    Tensor x(xu ? UINT8 : INT8, c.at("x").shape), w(wu ? UINT8 : INT8, c.at("w").shape),
        b(INT32, c.at("b").shape), y(INT32);
    if (xu) {
      fill(x, ints<uint8>(c.at("x")));
    } else {
      fill(x, ints<int8>(c.at("x")));
    }
    if (wu) {
      fill(w, ints<uint8>(c.at("w")));
    } else {
      fill(w, ints<int8>(c.at("w")));
    }
    fill(b, ints<int32>(c.at("b")));
    std::vector<int> izp = ints<int>(c.at("izp")), kzp = ints<int>(c.at("kzp"));
    ValueParam iz(&izp), kz(&kzp);
    const std::vector<int> st = c.list("stride"), pad = c.list("pad"), dil = c.list("dil");
    Conv3DV2Param p(c.num("groups"), &st, &pad, &dil, &iz, &kz);
    p.has_bias = c.num("bias") != 0;
    std::vector<Tensor*> in{&x, &w};
    if (p.has_bias) in.push_back(&b);
    conv3d_v2(in, y, p);
    EXPECT_EQ(y.shape(), c.at("y").shape);
    // Exact equality: the 32-bit sums are compared without any scale or tolerance.
    EXPECT_EQ(values<int32>(y), ints<int32>(c.at("y")));
  }
}

TEST_F(VolumeOps, Conv3dEightBitRequantises) {
  // One tap: 10 x 3 = 30, x 0.25 rounds to 8 (7.5 half away), plus bias 2.
  Tensor x(INT8, {1, 1, 1, 1, 2}), w(INT8, {1, 1, 1, 1, 1}), b(INT8, 1), y(INT8);
  fill<int8>(x, {10, -10});
  fill<int8>(w, {3});
  fill<int8>(b, {2});
  conv3d({&x, &w, &b}, y, Conv3dParam(1, nullptr, nullptr, nullptr, 0.25));
  // The expected values are those of adding the bias to the sum before scaling: (30 + 2) * 0.25 =
  // 8 and (-30 + 2) * 0.25 = -7.
  EXPECT_EQ(values<int8>(y), (std::vector<int8>{8, -7}));
}

// The lists k, p and s each need three entries, in the order depth, height, width.
Pool3dParam pool_param(const voltest::Case& c, bool avg) {
  const std::vector<int> k = c.list("k"), p = c.list("p"), s = c.list("s");
  Pool3dParam q;
  q.kernel_t = k[0], q.kernel_h = k[1], q.kernel_w = k[2];
  // The case gives one pad per dimension, which is used both before and after the data.
  q.pad_t = q.pad_t_after = p[0];
  q.pad_h = q.pad_h_after = p[1];
  q.pad_w = q.pad_w_after = p[2];
  q.stride_t = s[0], q.stride_h = s[1], q.stride_w = s[2];
  q.is_avg_pool = avg;
  return q;
}

TEST_F(VolumeOps, Pool3dMatchesTorch) {
  {
    // The inner block gives this list its own scope, so the average cases below can use the same
    // variable name.
    VOLTEST_CASES(cases, "pool3d_max");
    for (const voltest::Case& c : cases) {
      SCOPED_TRACE(c.title());
      SetUp();
      Tensor x(FLOAT32, c.at("x").shape), y(FLOAT32), idx(INT32);
      fill(x, f32s(c.at("x")));
      Pool3dParam q = pool_param(c, false);
      q.out_ceil_mode = c.num("ceil") ? 2 : 0;
      pool3d(x, {&y, &idx}, q);
      EXPECT_EQ(y.shape(), c.at("y").shape);
      // A maximum is one of the inputs and involves no arithmetic, so it must match exactly; the
      // averages below need a tolerance.
      EXPECT_EQ(values<float>(y), f32s(c.at("y")));
      EXPECT_EQ(values<int32>(idx), ints<int32>(c.at("idx")));
    }
  }
  VOLTEST_CASES(cases, "pool3d_ave");
  for (const voltest::Case& c : cases) {
    SCOPED_TRACE(c.title());
    SetUp();
    Tensor x(FLOAT32, c.at("x").shape), y(FLOAT32);
    fill(x, f32s(c.at("x")));
    Pool3dParam q = pool_param(c, true);
    q.avg_pooling_mode = c.num("mode");
    pool3d(x, {&y}, q);
    EXPECT_EQ(y.shape(), c.at("y").shape);
    expect_near(values<float>(y), c.at("y"), 1e-6);
  }
}

TEST_F(VolumeOps, Pool3dIntegerAveragesEqualThePythonModel) {
  VOLTEST_CASES(cases, "pool3d_int");
  for (const voltest::Case& c : cases) {
    SCOPED_TRACE(c.title());
    SetUp();
    Tensor x(INT8, c.at("x").shape), y(INT8);
    fill(x, ints<int8>(c.at("x")));
    Pool3dParam q = pool_param(c, true);
    q.quant_mode = c.num("qm");
    q.scale = c.num("scale");
    q.rshift = c.num("rshift");
    q.avg_pooling_mode = c.num("mode");
    pool3d(x, {&y}, q);
    EXPECT_EQ(y.shape(), c.at("y").shape);
    // The averages are already scaled back to int8, so a rounding that is off by one fails here.
    EXPECT_EQ(values<int8>(y), ints<int8>(c.at("y")));
  }
}

TEST_F(VolumeOps, Pool3dMaxOverEmptyWindowsGivesTheLowestValue) {
  // Pads of 1 around one element: the corner windows of a 1 x 1 x 1 kernel
  // hold no input.
  Tensor x(BF16, {1, 1, 1, 1, 1}), y(BF16), idx(INT32);
  fill(x, std::vector<bf16>{bf16(-3.0f)});
  Pool3dParam q;
  q.kernel_t = q.kernel_h = q.kernel_w = 1;
  q.pad_t = q.pad_t_after = q.pad_h = q.pad_h_after = q.pad_w = q.pad_w_after = 1;
  q.stride_t = q.stride_h = q.stride_w = 1;
  q.is_avg_pool = false;
  pool3d(x, {&y, &idx}, q);
  const std::vector<uint16_t> bits = values<uint16_t>(y);
  // Each dimension gives 1 + 2 - 1 + 1 = 3 windows, hence 27 in all. Only the middle one, 1 * 9 +
  // 1 * 3 + 1 = 13, covers the element.
  ASSERT_EQ(bits.size(), 27u);
  for (size_t i = 0; i < bits.size(); ++i) {
    // 0xFF7F is the most negative finite bf16; minus infinity would be 0xFF80. The index is 0 for
    // the padded windows as well as for the real one.
    EXPECT_EQ(bits[i], i == 13 ? bf16(-3.0f).get_bits() : 0xFF7F) << i;
    EXPECT_EQ(values<int32>(idx)[i], 0) << i;
  }
}

TEST_F(VolumeOps, NormalizationWorkedExamples) {
  Tensor x(FLOAT32, 1, 2), mean(FLOAT32, 2), var(FLOAT32, 2), y(FLOAT32), m(FLOAT32), v(FLOAT32);
  fill<float>(x, {1, 3});
  fill<float>(mean, {0, 1});
  fill<float>(var, {1, 4});
  NormParam p;
  p.use_global_stats = true;
  batch_norm({&x, &mean, &var}, {&y, &m, &v}, p);
  // The variance gets 1e-5 added before the root: (1 - 0) / sqrt(1.00001) is 0.999995 and (3 - 1)
  // / sqrt(4.00001) is 0.9999988.
  EXPECT_NEAR(values<float>(y)[0], 0.999995f, 1e-6);
  EXPECT_NEAR(values<float>(y)[1], 0.9999988f, 1e-6);
  EXPECT_EQ(values<float>(m), (std::vector<float>{0, 1}));
  // A factor of 0 zeroes the given statistics.
  p.scale = 0;
  SetUp();
  batch_norm({&x, &mean, &var}, {&y, &m, &v}, p);
  EXPECT_EQ(values<float>(m), (std::vector<float>{0, 0}));
  // With mean and variance both zeroed, only the added 1e-5 is left under the root, so 3 becomes
  // about 948.7; the tolerance is wider to suit that size.
  EXPECT_NEAR(values<float>(y)[1], 3 / std::sqrt(1e-5f), 1e-2);

  SetUp();
  Tensor g(FLOAT32, 1, 4, 1, 1), gy(FLOAT32);
  fill<float>(g, {1, 2, 3, 4});
  NormParam gp;
  gp.method = GROUP_NORM;
  group_norm({&g}, {&gy}, 2, gp);
  const std::vector<float> r = values<float>(gy);
  // The groups {1, 2} and {3, 4} have means 1.5 and 3.5 and a variance of 0.25, divided by the
  // count and not by the count less one. Each element is thus 0.5 / sqrt(0.25001) = 0.99998 from
  // zero, negative at even positions.
  for (size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], i % 2 ? 0.99998f : -0.99998f, 1e-5) << i;
}

TEST_F(VolumeOps, NormalizationsMatchTorch) {
  {
    VOLTEST_CASES(cases, "batch_norm");
    for (const voltest::Case& c : cases) {
      SCOPED_TRACE(c.title());
      SetUp();
      Tensor x(FLOAT32, c.at("x").shape), mean(FLOAT32, c.at("mean").shape),
          var(FLOAT32, c.at("var").shape), g(FLOAT32, c.at("g").shape), b(FLOAT32, c.at("b").shape),
          y(FLOAT32), m(FLOAT32), v(FLOAT32);
      fill(x, f32s(c.at("x")));
      fill(mean, f32s(c.at("mean")));
      fill(var, f32s(c.at("var")));
      fill(g, f32s(c.at("g")));
      fill(b, f32s(c.at("b")));
      // The operator tells its inputs apart by position: the statistics come right after x, and
      // the scale g and offset b follow as a pair or not at all.
      std::vector<Tensor*> in{&x, &mean, &var};
      if (c.num("affine")) {
        in.push_back(&g);
        in.push_back(&b);
      }
      NormParam p;
      p.use_global_stats = c.num("glob") != 0;
      batch_norm(in, {&y, &m, &v}, p);
      EXPECT_EQ(y.shape(), c.at("x").shape);
      expect_near(values<float>(y), c.at("y"), 1e-6);
      // The returned mean and variance are checked too, whether or not the case uses the given
      // statistics.
      expect_near(values<float>(m), c.at("m"), 1e-6);
      expect_near(values<float>(v), c.at("v"), 1e-6);
    }
  }
  VOLTEST_CASES(cases, "group_norm");
  for (const voltest::Case& c : cases) {
    SCOPED_TRACE(c.title());
    SetUp();
    Tensor x(FLOAT32, c.at("x").shape), g(FLOAT32, c.at("g").shape), b(FLOAT32, c.at("b").shape),
        y(FLOAT32);
    fill(x, f32s(c.at("x")));
    fill(g, f32s(c.at("g")));
    fill(b, f32s(c.at("b")));
    std::vector<Tensor*> in{&x};
    if (c.num("affine")) {
      in.push_back(&g);
      in.push_back(&b);
    }
    NormParam p;
    p.method = GROUP_NORM;
    // The group count is an argument of its own and not part of NormParam. Without statistics
    // among the inputs, the optional g and b follow x directly.
    group_norm(in, {&y}, c.num("groups"), p);
    expect_near(values<float>(y), c.at("y"), 1e-6);
  }
}

}  // namespace
