// The host convolution core: the chip's order of summation against a
// scalar emulation (numpy) and torch conv2d, the asymmetric 8-bit entry
// against a Python model of its steps, and the floating-point control that
// the core must hand back unchanged.
#include "conv_core.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>

#include "numerics_oracle.h"
#include "qylang_test_util.h"
#include "qylog.h"

using namespace qylang;
using numtest::bits_of_float;
using numtest::float_of_bits;

namespace {

// The geometry columns of the oracle's case lines.
struct Geometry {
  // The member order is the column order of the table, because geometry_of fills the struct by
  // position with 24 integers from n to ow. Swapping two members here changes what the tests pass
  // without any compile error.
  int n, c, h, w, oc, group, kh, kw, dh, dw, pt, pb, pl, pr, sh, sw, ins_h, ins_last_h, ins_w,
      ins_last_w, bias, add, oh, ow;
};

// Reads v[0] to v[23] without a bounds check. Both callers assert the word count of the head line
// first: 26 words less the first 2, or words 1 to 24 of 31.
Geometry geometry_of(const std::vector<long long>& v) {
  int g[24];
  for (int i = 0; i < 24; ++i) g[i] = static_cast<int>(v[i]);
  return Geometry{g[0],  g[1],  g[2],  g[3],  g[4],  g[5],  g[6],  g[7],
                  g[8],  g[9],  g[10], g[11], g[12], g[13], g[14], g[15],
                  g[16], g[17], g[18], g[19], g[20], g[21], g[22], g[23]};
}

template <typename T>
std::vector<T> typed(const std::vector<long long>& bits) {
  std::vector<T> out;
  for (long long b : bits) out.push_back(T(float_of_bits(static_cast<uint32_t>(b))));
  return out;
}

// The rows are input, weights, bias and starting output, in that order. The last one is used when
// g.add is set; otherwise the output starts as n * oc * oh * ow zero-filled elements. A case
// without bias passes a null pointer together with the zero flag.
template <typename T>
std::vector<uint32_t> run_conv(const Geometry& g, const std::vector<std::string>& rows) {
  std::vector<T> x = typed<T>(numtest::ints_of(rows[0]));
  std::vector<T> w = typed<T>(numtest::ints_of(rows[1]));
  std::vector<T> bias = typed<T>(numtest::ints_of(rows[2]));
  std::vector<T> y = g.add ? typed<T>(numtest::ints_of(rows[3]))
                           : std::vector<T>(static_cast<size_t>(g.n) * g.oc * g.oh * g.ow);
  compute_conv_core<T>(x.data(), w.data(), y.data(), g.bias ? bias.data() : nullptr, g.bias,
                       g.group, g.n, g.c, g.h, g.w, g.oc, g.oh, g.ow, g.kh, g.kw, g.dh, g.dw, g.pt,
                       g.pb, g.pl, g.pr, g.sh, g.sw, g.ins_h, g.ins_last_h, g.ins_w, g.ins_last_w,
                       g.add);
  std::vector<uint32_t> out;
  // Widening fp16 or bf16 to float is exact, so comparing float bits loses nothing and still tells
  // -0 from +0.
  for (const T& v : y) out.push_back(bits_of_float(static_cast<float>(v)));
  return out;
}

TEST(ConvCore, SummationOrderOfTheChip) {
  // N = 5: ((t0 + t1) + (t2 + t3)) + t4. Left to right would stay at 2048.
  fp16 hx[5] = {fp16(2048), fp16(1), fp16(1), fp16(1), fp16(1)};
  fp16 hw[5] = {fp16(1), fp16(1), fp16(1), fp16(1), fp16(1)};
  fp16 hy;
  // From 2048 on, fp16 values are 2 apart. 2048 + 1 ties back to 2048, 1 + 1 is 2, together 2050;
  // the last 1 gives 2051, a tie that goes to the even neighbour 2052, bits 0x6802.
  compute_conv_core<fp16>(hx, hw, &hy, nullptr, 0, 1, 1, 1, 1, 5, 1, 1, 1, 1, 5, 1, 1, 0, 0, 0, 0,
                          1, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(hy.get_bits(), 0x6802);
  float fx[5] = {16777216.0f, 1, 1, 1, 1}, fw[5] = {1, 1, 1, 1, 1}, fy = 0;
  // The same sum at the float limit 2^24: 16777216 + 2 = 16777218, and the last 1 ties up to
  // 16777220.
  compute_conv_core<float>(fx, fw, &fy, nullptr, 0, 1, 1, 1, 1, 5, 1, 1, 1, 1, 5, 1, 1, 0, 0, 0, 0,
                           1, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(fy, 16777220.0f);

  // N = 1 starts from +0: a -0 product gives +0.
  float neg = -1.0f, zero = 0.0f, out = 5.0f;
  // The 5.0 already in out must vanish, since the add flag is 0.
  compute_conv_core<float>(&neg, &zero, &out, nullptr, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0,
                           0, 0, 1, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(bits_of_float(out), 0u);
  // A window wholly in the padding gives the bias; int sums wrap.
  int ix[1] = {2}, iw[1] = {1 << 30}, ib[1] = {1 << 30}, iy[9];
  // A 1x1 kernel over a 1x1 input padded by one on each side gives 3x3 outputs, of which just the
  // centre, iy[4], touches the input. There 2 * 2^30 wraps to -2^31, and the bias brings it to
  // -2^30.
  compute_conv_core<int>(ix, iw, iy, ib, 1, 1, 1, 1, 1, 1, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
                         0, 0, 0, 0);
  EXPECT_EQ(iy[0], 1 << 30);
  EXPECT_EQ(iy[4], -2147483647 - 1 + (1 << 30));  // 2^31 + 2^30 wrapped
}

TEST(ConvCore, MatchesTheTermOrderEmulationAndTorch) {
  NUMTEST_TABLE(table, "conv.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  // A case is seven lines: head, four data rows, expected bits, and reference values. An
  // incomplete group at the end of the table is not run.
  for (size_t i = 0; i + 6 < lines.size(); i += 7) {
    const std::vector<std::string> head = numtest::words_of(lines[i]);
    ASSERT_EQ(head.size(), 26u) << lines[i];
    std::vector<long long> v;
    for (size_t k = 2; k < head.size(); ++k) v.push_back(std::stoll(head[k]));
    const Geometry g = geometry_of(v);
    const std::vector<std::string> rows(lines.begin() + i + 1, lines.begin() + i + 5);
    const std::vector<long long> expected = numtest::ints_of(lines[i + 5]);
    SCOPED_TRACE(lines[i]);
    std::vector<uint32_t> got;
    // The f32 cases are checked twice: against the reference values within a tolerance, then bit
    // for bit with the other types below.
    if (head[1] == "f32") {
      got = run_conv<float>(g, rows);
      const std::vector<std::string> ref = numtest::words_of(lines[i + 6]);
      ASSERT_EQ(ref.size(), got.size());
      for (size_t k = 0; k < got.size(); ++k) {
        const double r = std::strtod(ref[k].c_str(), nullptr);
        // The tolerance is absolute up to magnitude 1 and relative above it: a reference of 250
        // allows 0.0025.
        ASSERT_NEAR(float_of_bits(got[k]), r, 1e-5 * std::max(1.0, std::fabs(r))) << k;
      }
    } else if (head[1] == "f16") {
      got = run_conv<fp16>(g, rows);
    } else {
      got = run_conv<bf16>(g, rows);
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k], static_cast<uint32_t>(expected[k])) << "element " << k;
    }
    ++cases;
  }
  // Keeps an empty or cut-off table from passing with few or no comparisons.
  EXPECT_GE(cases, 3 * 10);
}

TEST(ConvCore, AsymmetricEightBitMatchesThePythonModel) {
  NUMTEST_TABLE(table, "asym.txt");
  const std::vector<std::string> lines = numtest::read_lines(table);
  int cases = 0;
  // Five lines per case: head, input, weights, bias and expected output. The 31 head words are one
  // leading word, 24 geometry columns, the scale, three zero points and two signs.
  for (size_t i = 0; i + 4 < lines.size(); i += 5) {
    const std::vector<std::string> head = numtest::words_of(lines[i]);
    ASSERT_EQ(head.size(), 31u) << lines[i];
    std::vector<long long> v;
    for (size_t k = 1; k < 25; ++k) v.push_back(std::stoll(head[k]));
    const Geometry g = geometry_of(v);
    const double scale = std::strtod(head[25].c_str(), nullptr);
    const int izp = std::stoi(head[26]), kzp = std::stoi(head[27]), ozp = std::stoi(head[28]);
    const int in_sign = std::stoi(head[29]), o_sign = std::stoi(head[30]);
    std::vector<int> x, w, bias;
    for (long long e : numtest::ints_of(lines[i + 1])) x.push_back(static_cast<int>(e));
    for (long long e : numtest::ints_of(lines[i + 2])) w.push_back(static_cast<int>(e));
    for (long long e : numtest::ints_of(lines[i + 3])) bias.push_back(static_cast<int>(e));
    const std::vector<long long> expected = numtest::ints_of(lines[i + 4]);
    const std::vector<int> caller_bias = bias;
    QuantizeParams params;
    params.Init(1);
    params.scale[0] = scale;
    // The filler -7 makes an element that the core leaves unwritten show up as a mismatch, unless
    // -7 is the expected value.
    std::vector<int> buff(expected.size(), -7);
    // The input and kernel zero points go in negated while the output zero point keeps its sign.
    // An empty bias row turns into a null pointer and a false flag.
    compute_conv_core_for_tpu_asym_fix8b(x.data(), w.data(), bias.empty() ? nullptr : bias.data(),
                                         buff.data(), !bias.empty(), g.group, g.n, g.c, g.h, g.w,
                                         g.oc, g.oh, g.ow, g.kh, g.kw, g.dh, g.dw, g.pt, g.pb, g.pl,
                                         g.pr, g.sh, g.sw, g.ins_h, g.ins_last_h, g.ins_w,
                                         g.ins_last_w, params, -izp, -kzp, ozp, in_sign, 1, o_sign);
    SCOPED_TRACE(lines[i]);
    for (size_t k = 0; k < buff.size(); ++k) ASSERT_EQ(buff[k], expected[k]) << "element " << k;
    EXPECT_EQ(bias, caller_bias);  // the working bias is a copy
    ++cases;
  }
  EXPECT_EQ(cases, 10);
}

TEST(ConvCore, SixteenBitSaturationIsLoggedOnce) {
  // Four 127 * 127 products with scale 1: 64516 saturates to 32767.
  for (const int value : {127, 10}) {
    // Each value runs in a child process, so its printed result and its log output can be searched
    // as one text. The 10s give 4 * 100 = 400, which fits in 16 bits and must not log the message.
    const qytest::ChildRun run = qytest::run_child(
        [value] {
          qylog::set_v(2);
          std::vector<int> x(4, value), w(4, value), buff(1, 0);
          QuantizeParams params;
          params.Init(1);
          params.scale[0] = 1.0;
          compute_conv_core_for_tpu_asym_fix8b(x.data(), w.data(), nullptr, buff.data(), false, 1,
                                               1, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0,
                                               0, 0, 0, params, 0, 0, 0, 1, 1, 1);
          printf("result %d\n", buff[0]);
        },
        true);
    EXPECT_EQ(run.status, 0);
    const bool saturated = value == 127;
    EXPECT_NE(run.out.find(saturated ? "result 32767\n" : "result 400\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(
        run.out.find("Saturate happened when HignPresionAsym conv compile.") != std::string::npos,
        saturated)
        << run.out;
  }
  // A scale whose shift is not a usable count is refused.
  const qytest::ChildRun refused = qytest::run_child([] {
    // The refusal ends the process, so this call too runs in a child; the parent then checks the
    // exit status and the reported text.
    std::vector<int> x(4, 1), w(4, 1), buff(1, 0);
    QuantizeParams params;
    params.Init(1);
    params.scale[0] = 3.0;
    compute_conv_core_for_tpu_asym_fix8b(x.data(), w.data(), nullptr, buff.data(), false, 1, 1, 4,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0,
                                         params, 0, 0, 0, 1, 1, 1);
  });
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(qytest::report_line(refused.out),
            qytest::error_prefix() +
                "Asymmetric 8-bit convolution: right shift -2 of scale 3 is outside 0..31\n");
}

TEST(ConvCore, LeavesTheCallersFloatingPointControlAsItWas) {
  const unsigned original = _mm_getcsr();
  // 0x8040 is the flush-to-zero bit (0x8000) and the denormals-are-zero bit (0x0040) of MXCSR. The
  // loop starts once with both clear and once with both set, so a core that leaves either state
  // behind is caught.
  for (const unsigned mode : {original & ~0x8040u, original | 0x8040u}) {
    _mm_setcsr(mode);
    float x[4] = {1e-39f, 2, 3, 4}, w[4] = {1, 1, 1, 1}, y = 0;
    compute_conv_core<float>(x, w, &y, nullptr, 0, 1, 1, 1, 2, 2, 1, 1, 1, 2, 2, 1, 1, 0, 0, 0, 0,
                             1, 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(_mm_getcsr(), mode);
    EXPECT_EQ(y, 9.0f);  // the subnormal input counts as zero inside
    fp16 h = fp16(1), hy;
    conv_mac<fp16>(&h, &h, 1, 0, hy, 0, hy);
    EXPECT_EQ(_mm_getcsr(), mode);
    int col[1] = {3};
    int out[1];
    col_conv<int>(col, col, out, nullptr, 1, 1, 1, 1, 1, 1, 0, 0);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(_mm_getcsr(), mode);
  }
  // Both bits must be clear for the next check, because the loop's last pass left them set.
  _mm_setcsr(original & ~0x8040u);
  // Subnormals survive host arithmetic after a convolution.
  volatile float tiny = 1e-39f;
  // The volatile variables make the multiplication happen at run time. 2e-39 is still subnormal,
  // so it would read as zero if either bit were set.
  volatile float doubled = tiny * 2.0f;
  EXPECT_NE(doubled, 0.0f);
  // Later tests in this process get the control word they would have had without this one. The
  // checks above are EXPECTs, which do not return early, so this line is reached after a failure
  // too.
  _mm_setcsr(original);
}

}  // namespace
